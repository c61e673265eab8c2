// mod_scene.cpp: MOD_SCENE, the week's schedule of timed scenes (tbl_exe_scene: one planned row per
// scene and weekday, in the local calendar), the start of the due ones and of the scenes bound to
// engine events, the failed runs and the dashboard state.
//   MOD_EVE_COUNTDOWN_EXPIRED  {mod_countdown_expired_t} slot 16 the due occurrence, 18 the purge
//   MOD_EVE_INSTALL            the schedule needs a rebuild
//   MOD_EVE_START              the purge countdown (eight days)
//   MOD_EVE_SCENE_REBUILD      rebuild the schedule when flagged
//   MOD_EVE_SCENE_TRIG         {u32 trigger, u32 remote} run the scenes bound to it
//   MOD_EVE_SCENE_RESULT       {u32 result, u32 schedule row} result 0: the run failed
//   MOD_EVE_SCENE_ST_IND       the dashboard indication
#include <cstring>
#include <ctime>
#include <vector>
#include "engine/cen_int.h"

// Keeps a rolling week of scene occurrences as table rows, with one countdown armed for the
// earliest planned row. A rebuild drops the future rows and writes them anew from the enabled
// scenes; after that scene_due settles one row per expiry, plans the same weekday a week later and
// arms the countdown again. Scenes are not executed here: a run request goes to MOD_SCENECMD, and
// a failure comes back as a result event that marks the row. The rebuild flag is the state shared
// with callers outside the event handler.
scene_var_t scene_var;

inline constexpr u32 SCENE_PURGE_SEC = 691200;      // eight days
inline constexpr u32 SCENE_WEEK_SEC = 604800;
inline constexpr u32 SCENE_LATE_SEC = 60;           // an occurrence found this late is cancelled

// Works on the local calendar rather than adding 86400 per day, so a scene set for 07:30 (secofday
// 27000) stays at 07:30 across a clock change. mktime normalizes a day past the month's end. If
// either conversion fails, ts comes back unchanged.
u32 ts_utc_sum_day_set_time(u32 ts, s32 days, u32 secofday)
{
    struct tm tm = {};
    if (!mod_rtc_ts_to_local_tm(ts, &tm)) return ts;
    tm.tm_mday += days;
    tm.tm_hour = static_cast<int>(secofday / 3600 % 24);
    tm.tm_min = static_cast<int>(secofday / 60 % 60);
    tm.tm_sec = static_cast<int>(secofday % 60);
    tm.tm_isdst = -1;                               // the zone's rules for that date decide
    time_t t = mktime(&tm);
    return t == static_cast<time_t>(-1) ? ts : static_cast<u32>(t);
}

// Mode 0 drops old history, mode 1 clears the way for a rebuild at ts. Either way the purge
// countdown is armed again, so each purge schedules the next; a failed statement is only logged.
u32 mod_scene_exe_rec_purge(u32 mode, u32 ts)
{
    char sql[128];
    if (mode == 0) {
        u32 lim = ts / 60 * 60;
        // Guards the unsigned subtraction near zero. With ts 1000000 the minute starts at 999960
        // and lim is 395161; a row at exactly lim is kept.
        lim = lim > SCENE_WEEK_SEC - 1 ? lim - (SCENE_WEEK_SEC - 1) : 0;
        snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_scene WHERE ts < %u", lim);
        if (!svc_db_ram_exec(sql, nullptr)) my_printf("[SCN ] mod_scene_exe_rec_purge: old rows not deleted\n");
    } else if (mode == 1) {
        // past occurrences still waiting were not run; a run (or failed) row keeps its state
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_scene SET st = %u WHERE ts < %u AND (st = %u OR st = %u)",
                 SCENE_EXE_ST_CANCELLED, ts, SCENE_EXE_ST_PLANNED, SCENE_EXE_ST_PAUSED);
        if (!svc_db_ram_exec(sql, nullptr)) my_printf("[SCN ] mod_scene_exe_rec_purge: past rows not cancelled\n");
        snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_scene WHERE ts >= %u", ts);
        if (!svc_db_ram_exec(sql, nullptr)) my_printf("[SCN ] mod_scene_exe_rec_purge: future rows not deleted\n");
    }
    return static_cast<u32>(mod_countdown_set(MOD_COUNTDOWN_SCENE_PURGE, SCENE_PURGE_SEC, MOD_SCENE, 0));
}

// Only raises the flag, and hands x back untouched; the work waits for MOD_EVE_SCENE_REBUILD. The
// release store pairs with the exchange in scene_rebuild.
u32 mod_scene_init_ena(u32 x)
{
    __atomic_store_n(&scene_var.rebuild_flg, 1, __ATOMIC_RELEASE);
    return x;
}

// The first row of the schedule in the states of where (one row, earliest first); 1 when found.
static u32 scene_first_get(const char *where, app_db_exe_scene_rec_t *r)
{
    svc_db_qres_t q = nullptr;
    u32 found = app_db_exe_scene_rec_select(0, where, "ts ASC", 0, 1, &q) && app_db_exe_scene_rec_fetch(r, &q);
    svc_db_qres_free(&q);
    return found;
}

// Looks at planned rows only. With none left, the countdown is not touched.
static void scene_countdown_arm(u32 now)
{
    char where[32];
    snprintf(where, sizeof(where), "st = %u", SCENE_EXE_ST_PLANNED);
    app_db_exe_scene_rec_t r;
    if (!scene_first_get(where, &r)) return;
    // A row already due gets 1 second, since r.ts - now would wrap around as unsigned.
    mod_countdown_set(MOD_COUNTDOWN_SCENE, r.ts > now ? r.ts - now : 1, MOD_SCENE, 0);
}

static void scene_rebuild(void)
{
    // The flag is taken and cleared before the work, so a request made during the rebuild stays
    // set for the next rebuild event. Without a request the existing rows stay, and scene_flg is
    // still set.
    if (!__atomic_exchange_n(&scene_var.rebuild_flg, 0, __ATOMIC_ACQ_REL)) {
        sys_flg_set(sys.scene_flg, 1);
        return;
    }
    const u32 now = svc_db_clock_get();
    mod_scene_exe_rec_purge(1, now);
    struct tm tm = {};
    mod_rtc_ts_to_local_tm(now, &tm);
    // tm_wday counts from Sunday 0: Sunday gives 6, Monday (1) gives 0, matching bit 0 of
    // timer_dayofweek_msk.
    const u32 today = static_cast<u32>(tm.tm_wday + 6) % 7;     // Monday 0, local calendar
    std::vector<app_db_scene_rec_t> scenes;
    svc_db_qres_t q = nullptr;
    if (app_db_scene_rec_select(0, "ena_flg = 1 AND NOT(timer_dayofweek_msk = 0)", "id ASC", 0, 0, &q)) {
        app_db_scene_rec_t s;
        while (app_db_scene_rec_fetch(&s, &q)) scenes.push_back(s);
    } else {
        my_printf("[SCN ] scene_rebuild: scenes not read\n");
    }
    svc_db_qres_free(&q);
    for (const auto &s : scenes)
        for (u32 k = 0; k < 7; k++) {
            const u32 d = (today + k) % 7;
            if (!(s.timer_dayofweek_msk & (1u << d))) continue;
            app_db_exe_scene_rec_t r = {};
            r.st = SCENE_EXE_ST_PLANNED;
            r.scene_id = s.id;
            r.dow = d;
            r.secofday = s.timer_secofday;
            r.ts = ts_utc_sum_day_set_time(now, static_cast<s32>(k), s.timer_secofday);
            // Today's time may have passed already: on Wednesday at 10:00, a 07:00 Wednesday scene
            // moves to next Wednesday. A time equal to now is kept.
            if (r.ts < now) r.ts = ts_utc_sum_day_set_time(r.ts, 7, s.timer_secofday);
            if (!app_db_exe_scene_rec_insert(&r)) my_printf("[SCN ] scene_rebuild: row of scene %u not written\n", s.id);
        }
    sys_flg_set(sys.scene_flg, 1);
    scene_countdown_arm(now);
}

static void scene_run_send(const char *tag, u32 row_id, u32 remote_flg = 0)
{
    mod_scenecmd_run_t run = {};
    memcpy(run.tag_str, tag, strnlen(tag, sizeof(run.tag_str) - 1));      // zero-filled: stays terminated
    run.row_id = row_id;
    if (remote_flg) run.code_check_flg = SCENECMD_REMOTE;
    if (!mod_send(MOD_SCENECMD, MOD_EVE_SCENECMD_RUN, &run)) my_printf("[SCN ] scene_run_send: %s not sent\n", tag);
}

// Handles just the earliest waiting row. If more are due, the countdown armed at the end brings
// the next planned one a second later.
static void scene_due(void)
{
    const u32 now = svc_db_clock_get();
    char where[48];
    snprintf(where, sizeof(where), "st = %u OR st = %u", SCENE_EXE_ST_PLANNED, SCENE_EXE_ST_PAUSED);
    app_db_exe_scene_rec_t r;
    if (!scene_first_get(where, &r)) return;
    if (now < r.ts) {                               // woken early (the clock went back): wait again
        scene_countdown_arm(now);
        return;
    }
    const u32 maint = app_cen_exe_maint_tst();
    u32 plan_next = 1;
    // A late or paused row, or one that falls in maintenance, is cancelled, yet its next week is
    // still planned below.
    if (now < r.ts + SCENE_LATE_SEC && !maint && r.st == SCENE_EXE_ST_PLANNED) {
        char tag[16];
        snprintf(tag, sizeof(tag), "S%u", r.scene_id);
        if (!mod_scenecmd_executable_tst(tag)) {
            // With ts 1000, the first postponement stores delay_ts 1000 and moves ts to 1060; the
            // next moves ts to 1120 and leaves delay_ts alone. No successor is planned until the
            // row is run or cancelled.
            if (!r.delay_ts) r.delay_ts = r.ts;     // postponed minute by minute, first time kept
            r.ts += SCENE_LATE_SEC;
            plan_next = 0;
        } else {
            scene_run_send(tag, r.id);
            r.st = SCENE_EXE_ST_RUN;
        }
    } else {
        r.st = SCENE_EXE_ST_CANCELLED;
    }
    if (!app_db_exe_scene_rec_update(&r)) my_printf("[SCN ] scene_due: row %u not written\n", r.id);
    if (plan_next) {
        app_db_exe_scene_rec_t n = r;
        n.id = 0;
        n.st = SCENE_EXE_ST_PLANNED;
        // Counts from the first planned time: a Monday 23:59 scene postponed past midnight would
        // otherwise land on Tuesday next week.
        n.ts = ts_utc_sum_day_set_time(r.delay_ts ? r.delay_ts : r.ts, 7, r.secofday);
        n.delay_ts = 0;
        if (!app_db_exe_scene_rec_insert(&n)) my_printf("[SCN ] scene_due: next week of scene %u not planned\n", r.scene_id);
    }
    if (!maint) mod_send(MOD_SCENE, MOD_EVE_SCENE_ST_IND, nullptr);
    scene_countdown_arm(now);
}

// Sends row id 0 because no schedule row stands behind these runs; scene_result ignores that id,
// so their failures mark nothing.
static void scene_trig(u32 trig, u32 remote_flg)
{
    char where[64];
    snprintf(where, sizeof(where), "trig_eve_flg = 1 AND trig_eve = %u", trig);
    std::vector<app_db_scene_rec_t> scenes;
    svc_db_qres_t q = nullptr;
    if (app_db_scene_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_scene_rec_t s;
        while (app_db_scene_rec_fetch(&s, &q)) scenes.push_back(s);
    }
    svc_db_qres_free(&q);
    for (const auto &s : scenes) scene_run_send(s.tag_str, 0, remote_flg);
}

static void scene_result(const mod_scene_result_t *res)
{
    app_db_exe_scene_rec_t r = {};
    r.id = res->row_id;
    // A non-zero result leaves the row in the state scene_due gave it.
    if (!r.id || !app_db_exe_scene_load(&r) || res->result != 0) return;
    r.st = SCENE_EXE_ST_FAILED;
    if (!app_db_exe_scene_rec_update(&r)) my_printf("[SCN ] scene_result: row %u not written\n", r.id);
    mod_send(MOD_SCENE, MOD_EVE_SCENE_ST_IND, nullptr);
}

static void scene_st_ind(void)
{
    char where[32];
    snprintf(where, sizeof(where), "st = %u", SCENE_EXE_ST_FAILED);
    svc_db_qres_t q = nullptr;
    if (!app_db_exe_scene_rec_select(0, where, "ts ASC", 0, 1, &q)) {
        svc_db_qres_free(&q);
        return;
    }
    app_db_exe_scene_rec_t r;
    // One failed row is enough for state 2, hence the limit of one; a query that cannot be opened
    // sends no indication rather than a false 0.
    u32 st = app_db_exe_scene_rec_fetch(&r, &q) ? 2 : 0;
    svc_db_qres_free(&q);
    cen_term_ind(TERM_IND_STATUS_DASH, nullptr, &st, sizeof(st));
}

int mod_scene(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_COUNTDOWN_EXPIRED: {
        if (!par) break;
        u32 slot = static_cast<const mod_countdown_expired_t *>(par)->slot;
        if (slot == MOD_COUNTDOWN_SCENE) scene_due();
        else if (slot == MOD_COUNTDOWN_SCENE_PURGE) mod_scene_exe_rec_purge(0, svc_db_clock_get());
        break;
    }
    case MOD_EVE_INSTALL: scene_var.rebuild_flg = 1; break;
    case MOD_EVE_START: mod_countdown_set(MOD_COUNTDOWN_SCENE_PURGE, SCENE_PURGE_SEC, MOD_SCENE, 0); break;
    case MOD_EVE_SCENE_REBUILD: scene_rebuild(); break;
    case MOD_EVE_SCENE_TRIG:
        // Reads two words, so the sender must pass both the trigger and the remote flag.
        if (par) scene_trig(static_cast<const u32 *>(par)[0], static_cast<const u32 *>(par)[1]);
        break;
    case MOD_EVE_SCENE_RESULT:
        if (par) scene_result(static_cast<const mod_scene_result_t *>(par));
        break;
    case MOD_EVE_SCENE_ST_IND: scene_st_ind(); break;
    default: break;
    }
    return 1;
}
