// The hooks the start-up sets: after system_hooks_install() every one of them is set (a hook left
// unset is silent: its caller just does nothing). A hook added to system_hooks_install() gets its
// line in the table below.
#include <gtest/gtest.h>
#include <cstring>
#include "devices/devices.h"
#include "engine/engine.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include "runtime/oswriter.h"
#include "runtime/rtc.h"
#include "runtime/utility.h"
#include "store/store.h"
#include "system/system.h"
#include "transport/transport.h"

namespace {
// Every function pointer of a record of function pointers is set.
template <class T>
bool all_set(const T &rec)
{
    static_assert(sizeof(T) % sizeof(void (*)(void)) == 0);
    void (*fn[sizeof(T) / sizeof(void (*)(void))])(void);
    memcpy(fn, &rec, sizeof(T));
    for (auto f : fn)
        if (!f) return false;
    return true;
}
}   // namespace

// A plain hook: cleared, then set by the start-up.
#define HOOK(h) {#h, [] { h = nullptr; }, [] { return h != nullptr; }}
// A record of hooks set in one call: every member.
#define HOOK_REC(set, get) {#set, [] { set({}); }, [] { return all_set(get()); }}

TEST(system_hooks, every_hook_is_set_by_the_start_up)
{
    static const struct { const char *name; void (*clear)(void); bool (*set)(void); } hooks[] = {
        HOOK(board_term_ind_hook),
        HOOK(board_fact_test_ind_hook),
        HOOK(pow_pd_start_hook),
        HOOK(mod_rtc_minute_hook),
        HOOK(fact_test_aud_st_hook),
        HOOK(prog_iface_gw_hook),
        HOOK(prog_iface_adr_hook),
        HOOK_REC(mod_app_wifi_hooks_set, mod_app_wifi_hooks_get),
        HOOK(tcp_cloud_ena_hook),
        HOOK(prog_db_keep_fail_hook),
        HOOK(app_db_scene_init_ena_hook),
        HOOK(app_db_ppp_run_tst_hook),
        HOOK(app_db_email_out_log_hook),
        HOOK(app_db_vig_log_hook),
        HOOK_REC(cen_channel_set, cen_channel_get),
        HOOK_REC(board_cen_hooks_set, board_cen_hooks_get),
    };
    for (const auto &h : hooks) h.clear();
    system_hooks_install();
    for (const auto &h : hooks) EXPECT_TRUE(h.set()) << h.name << " not set";
}
