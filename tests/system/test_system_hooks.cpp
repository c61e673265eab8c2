// The hooks the start-up sets: after system_hooks_install() every one of them is set (a hook left
// unset is silent: its caller just does nothing). A hook added to system_hooks_install() gets its
// line in the table below. The store's scene hook reaches MOD_SCENE: the scenes a disabled IoT
// device takes away leave the schedule at its next rebuild.
#include <gtest/gtest.h>
#include <cstring>
#include "devices/devices.h"
#include "engine/cen_env.h"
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

// cen_env installs the hooks as the start-up does.
class system_hooks_scene : public cen_env {};

TEST_F(system_hooks_scene, scenes_a_disabled_iot_device_takes_away_leave_the_schedule)
{
    app_db_dev_rec_t iot;
    ASSERT_EQ(app_db_dev_rec_getdef(&iot, "IOT", "IOT001"), 1u);
    snprintf(iot.name_str, sizeof(iot.name_str), "lamp");
    ASSERT_EQ(app_db_dev_rec_insert(&iot, 0), 1u);
    iot.ena_flg = 1;
    ASSERT_EQ(app_db_dev_rec_update(&iot, nullptr), 1u);            // its scene made
    const std::string dev = std::to_string(iot.id), own = qf("SELECT id FROM tbl_scene WHERE iot_dev_id = " + dev);
    ASSERT_NE(own, "");
    // its scene timed every day, a scene whose only action is on it, and one on something else
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_scene SET ena_flg = 1, timer_dayofweek_msk = 127, timer_secofday = 25200 WHERE id = " + own +
                           "; INSERT INTO tbl_scene (id, tag_str, ena_flg, name_str, timer_secofday, timer_dayofweek_msk, trig_eve) "
                           "VALUES (50, 'S50', 1, 'only', 28800, 127, 0), (51, 'S51', 1, 'other', 28800, 127, 0); "
                           "INSERT INTO tbl_scene_par (scene_id, ord, dev_id, dev_cmd_str) VALUES (50, 1, " + dev + ", 'C2'), "
                           "(51, 1, 99, 'C2')").c_str(), nullptr), 1u);
    const auto planned = [&](const std::string &scene) { return qr("SELECT COUNT(*) FROM tbl_exe_scene WHERE scene_id = " + scene); };
    mod_scene(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_scene(MOD_EVE_SCENE_REBUILD, MOD_CEN, nullptr);
    ASSERT_EQ(planned(own) + planned("50") + planned("51"), "777");

    iot.ena_flg = 0;
    ASSERT_EQ(app_db_dev_rec_update(&iot, nullptr), 1u);
    ASSERT_EQ(qf("SELECT group_concat(id) FROM tbl_scene WHERE id IN (" + own + ", 50, 51)"), "51");
    // the rebuild the engine asks for (at the end of maintenance, say), flagged by the store alone
    mod_scene(MOD_EVE_SCENE_REBUILD, MOD_CEN, nullptr);
    EXPECT_EQ(planned(own) + planned("50") + planned("51"), "007");
}
