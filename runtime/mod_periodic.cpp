// mod_periodic.cpp: MOD_PERIODIC, the periodic test report: every periodic_min minutes from the
// local second of the day periodic_ini_secofday, timed by countdown slot 6.
//   MOD_EVE_INSTALL            clear the next report time
//   MOD_EVE_PERIODIC_SCHED     {u8 anchor}: arm the next report (1: from today's anchor)
//   MOD_EVE_COUNTDOWN_EXPIRED  slot 6: the report is due; the next one is armed one interval later
#include "runtime/app.h"
#include "runtime/cen_hooks.h"
#include <atomic>
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"

namespace {
constexpr u32 DAY_SEC = 86400;
std::atomic<u32> periodic_var;          // local time of the next report

void periodic_sched(u32 anchor_flg)
{
    app_set_view_t set;
    board_cen_set_view_load(&set);
    if (set.periodic_min == 0) {
        periodic_var = 0;
        mod_countdown_set(MOD_COUNTDOWN_PERIODIC, 0, MOD_PERIODIC, 0);
        return;
    }
    const u32 now = mod_rtc_ts_local_get();
    const u32 next = periodic_next_eva(now, periodic_var.load(), anchor_flg, set.periodic_min, set.periodic_ini_secofday);
    periodic_var = next;
    const u32 sec = next > now ? next - now : 1;
    mod_countdown_set(MOD_COUNTDOWN_PERIODIC, sec, MOD_PERIODIC, 0);
    my_printf("[PERI] next periodic report in %lu s\n", (unsigned long)sec);
}
}   // namespace

u32 periodic_next_eva(u32 now_local, u32 prev, u32 anchor_flg, u32 interval_min, u32 ini_sec)
{
    if (interval_min == 0) return 0;
    u64 base = prev;
    if (anchor_flg) {
        const u64 anchor = (u64)(now_local - now_local % DAY_SEC) + ini_sec;
        if (anchor >= now_local) return (u32)anchor;
        base = anchor;
    }
    const u64 step = (u64)interval_min * 60;
    if (base > now_local) base += step;
    else base += ((now_local - base) / step + 1) * step;
    return base > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)base;
}

u32 mod_periodic_next_get(void) { return periodic_var.load(); }

int mod_periodic(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: periodic_var = 0; break;
    case MOD_EVE_PERIODIC_SCHED:
        periodic_sched(par ? static_cast<const mod_periodic_sched_t *>(par)->anchor_flg : 0);
        break;
    case MOD_EVE_COUNTDOWN_EXPIRED: {
        if (!par || static_cast<const mod_countdown_expired_t *>(par)->slot != MOD_COUNTDOWN_PERIODIC) break;
        const int sent = board_cen_periodic_report_send();
        my_printf("[PERI] periodic report %s\n", sent ? "queued" : "skipped in maintenance");
        const mod_periodic_sched_t next = {0};
        mod_send(MOD_PERIODIC, MOD_EVE_PERIODIC_SCHED, &next);
        break;
    }
    default: break;
    }
    return 1;
}
