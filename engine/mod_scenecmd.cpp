// mod_scenecmd.cpp: MOD_SCENECMD, one scene at a time: its actions in `ord` order, each handed to
// MOD_DEVCMD after a pause (at least 2 s between radio commands), the next taken when MOD_DEVCMD is
// done. A run request that arrives while a scene runs, or while MOD_DEVCMD is busy, waits in
// scenecmd_var's queue; a 3000 ms guard (timer 14) ends a scene whose command never finished.
//   MOD_EVE_INSTALL           clear scenecmd_var
//   MOD_EVE_START             bind timer 14
//   MOD_EVE_DEVCMD_DONE       the command is over: next action
//   MOD_EVE_RF_TX_MSG_CFM, _IOT_TX_MSG_CFM  next action
//   MOD_EVE_SCENECMD_RUN      {mod_scenecmd_run_t} run a scene (or queue it)
//   MOD_EVE_SCENECMD_ABORT    end now; MOD_EVE_SCENECMD_DONE to the sender of this event
//   MOD_EVE_SYSTEM_TIMER      timer 14: the guard while running; the queue's retry while waiting
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include "engine/cen_int.h"

scenecmd_var_t scenecmd_var;

inline constexpr u32 SCENECMD_GUARD_MS = 3000;
inline constexpr u32 SCENECMD_GAP_MS = 2000;        // between two commands to radio devices
inline constexpr u32 SCENECMD_RETRY_MS = 500;       // a waiting request while MOD_DEVCMD is busy
inline constexpr u32 SCENECMD_QUEUE_MAX = 32;

static void scenecmd_sleep_real(u32 ms) { usleep(ms * 1000); }
void (*scenecmd_sleep_fn)(u32 ms) = scenecmd_sleep_real;

// Copies a text into a smaller field, cut to fit and terminated.
static void text_cut(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

static void scenecmd_timer(u32 ms) { svc_hw_timing_start(SVC_HW_TIMER_SCENECMD, ms, 0); }

static void scenecmd_end_to(u32 dest)
{
    mod_send(dest, MOD_EVE_SCENECMD_DONE, nullptr);
    scenecmd_var.acts.clear();
    scenecmd_var.act_idx = 0;
    scenecmd_var.run_flg = 0;
    scenecmd_timer(0);
}

// Reads the scene's actions; 0 when the queries cannot be opened (nothing is answered when the scene
// itself cannot be read: *answer 0).
static u32 scenecmd_load(const char *tag, app_db_scene_rec_t *scene, u32 *answer)
{
    char where[64];
    svc_db_qres_t q = nullptr;
    *answer = 0;
    if (!my_sprintf(where, "tag_str = '%q'", tag) || !app_db_scene_rec_select(0, where, nullptr, 0, 1, &q)) {
        svc_db_qres_free(&q);
        return 0;
    }
    u32 found = app_db_scene_rec_fetch(scene, &q);
    svc_db_qres_free(&q);
    *answer = 1;
    if (!found) return 0;
    snprintf(where, sizeof(where), "scene_id = %u", scene->id);
    if (!app_db_scene_par_rec_select(0, where, "ord ASC", 0, 0, &q)) {
        svc_db_qres_free(&q);
        return 0;
    }
    app_db_scene_par_rec_t a;
    while (app_db_scene_par_rec_fetch(&a, &q)) scenecmd_var.acts.push_back(a);
    svc_db_qres_free(&q);
    return 1;
}

static void scenecmd_start(u32 from_id, const mod_scenecmd_run_t *r)
{
    scenecmd_var.acts.clear();
    scenecmd_var.act_idx = 0;
    char tag[sizeof(r->tag_str) + 1] = {};
    memcpy(tag, r->tag_str, sizeof(r->tag_str));
    app_db_scene_rec_t scene = {};
    u32 answer = 0;
    if (!scenecmd_load(tag, &scene, &answer)) {
        if (answer) mod_send(from_id, MOD_EVE_SCENECMD_DONE, nullptr);
        else my_printf("[SCNC] scenecmd_start: scene %s not read\n", tag);
        scenecmd_var.acts.clear();
        return;
    }
    scenecmd_var.run_flg = 1;
    scenecmd_timer(SCENECMD_GUARD_MS);
    memcpy(scenecmd_var.ses_id_str, r->ses_id_str, sizeof(scenecmd_var.ses_id_str));
    scenecmd_var.ses_id_str[sizeof(scenecmd_var.ses_id_str) - 1] = 0;
    scenecmd_var.requester = from_id;
    memset(scenecmd_var.code_str, 0, sizeof(scenecmd_var.code_str));
    memcpy(scenecmd_var.code_str, r->code_str, sizeof(r->code_str));
    scenecmd_var.code_str[sizeof(r->code_str) - 1] = 0;
    // a user vouched for by the requester: every step acts for them (their areas, their name in the log)
    if (r->code_check_flg & SCENECMD_USER)
        scenecmd_var.code_flg = DEVCMD_CODE_USER | (r->code_check_flg & SCENECMD_DURESS ? DEVCMD_CODE_DURESS : 0);
    else
        scenecmd_var.code_flg = r->code_check_flg & SCENECMD_CODE_CHECK ? scene.lock_flg : 0;
    scenecmd_var.remote_flg = r->code_check_flg & SCENECMD_REMOTE ? 1 : 0;
    scenecmd_var.row_id = r->row_id;
    mod_send(MOD_SCENECMD, MOD_EVE_RF_TX_MSG_CFM, nullptr);
}

// The thermostat's set-point of an action ("a,b": a in the first thermostat mode, else b, in
// degrees), in tenths as decimal text; "" when the text has no comma.
static std::string scenecmd_therm_par(const char *par)
{
    const char *comma = strchr(par, ',');
    if (!comma) return "";
    const char *v = cen_set_get().zel_iot_therm_mode == 1 ? par : comma + 1;
    u16 tenths = static_cast<u16>(static_cast<u32>(strtoul(v, nullptr, 10)) * 10);
    return std::to_string(tenths);
}

static void scenecmd_next(void)
{
    if (scenecmd_var.act_idx >= scenecmd_var.acts.size()) {
        scenecmd_end_to(scenecmd_var.requester);
        return;
    }
    const app_db_scene_par_rec_t a = scenecmd_var.acts[scenecmd_var.act_idx++];
    app_db_dev_rec_t d = {};
    d.id = a.dev_id;
    if (!a.dev_id || !app_db_dev_load(&d)) {
        scenecmd_end_to(scenecmd_var.requester);    // a missing device ends the whole scene
        return;
    }
    if (scenecmd_var.remote_flg && app_info_dev_cen_tst(&d) &&
        (strcmp(a.dev_cmd_str, "C00102") == 0 || strcmp(a.dev_cmd_str, "C00192") == 0)) {
        my_printf("[SCNC] scenecmd_next: disarming of a scene started from outside refused\n");
        mod_send(MOD_SCENECMD, MOD_EVE_RF_TX_MSG_CFM, nullptr);     // the next action
        return;
    }
    mod_devcmd_req_t q = {};
    memcpy(q.ses_id_str, scenecmd_var.ses_id_str, sizeof(q.ses_id_str));
    memcpy(q.code_str, scenecmd_var.code_str, sizeof(q.code_str));
    q.code_str[sizeof(q.code_str) - 1] = 0;
    q.code_flg = scenecmd_var.code_flg;
    memcpy(q.tag_str, d.tag_str, sizeof(q.tag_str));
    static const struct { const char *from, *to; } renames[] = {{"C00101", "C00191"}, {"C00102", "C00192"}, {"C00103", "C00193"}};
    const char *cmd = a.dev_cmd_str;
    for (const auto &r : renames)
        if (strcmp(cmd, r.from) == 0) cmd = r.to;
    text_cut(q.cmd_str, sizeof(q.cmd_str), cmd);
    q.scene_run_id = scenecmd_var.row_id;
    const u32 iot = app_info_dev_iot_def_tst(&d) || app_info_dev_iot_therm_tst(&d);
    if (app_info_dev_iot_therm_tst(&d)) {
        snprintf(q.par_str, sizeof(q.par_str), "%s", scenecmd_therm_par(a.dev_par_str).c_str());
    } else {
        char area[33] = {};
        text_cut(area, sizeof(area), a.dev_par_str);
        u32 msk = 0;
        if (util_pnl_area_str_to_msk(&msk, area)) q.area_msk = msk;
    }
    scenecmd_timer(0);
    u32 wait_ms = iot ? 0 : SCENECMD_GAP_MS;
    if (a.delay_sec * 1000ull > wait_ms) wait_ms = a.delay_sec > 86400 ? 86400000 : a.delay_sec * 1000;
    if (wait_ms) scenecmd_sleep_fn(wait_ms);
    scenecmd_timer(SCENECMD_GUARD_MS);
    if (!mod_send(MOD_DEVCMD, MOD_EVE_DEVCMD_REQ, &q)) my_printf("[SCNC] scenecmd_next: command %s not sent\n", q.cmd_str);
}

// Starts a waiting request when neither a scene nor a device command runs; while MOD_DEVCMD is busy
// with another requester the timer looks again.
static void scenecmd_queue_run(void)
{
    if (scenecmd_var.run_flg || scenecmd_var.wait.empty()) return;
    if (mod_devcmd_run_tst()) {
        scenecmd_timer(SCENECMD_RETRY_MS);
        return;
    }
    auto w = scenecmd_var.wait.front();
    scenecmd_var.wait.pop_front();
    scenecmd_start(w.from_id, &w.run);
    if (!scenecmd_var.run_flg && !scenecmd_var.wait.empty()) scenecmd_timer(SCENECMD_RETRY_MS);
}

static void scenecmd_run(u32 from_id, const mod_scenecmd_run_t *r)
{
    if (scenecmd_var.wait.size() >= SCENECMD_QUEUE_MAX) {
        my_printf("[SCNC] scenecmd_run: %u runs wait, run of module %u dropped\n", SCENECMD_QUEUE_MAX, from_id);
        return;
    }
    scenecmd_var.wait.push_back({from_id, *r});
}

u32 mod_scenecmd_run_tst(void) { return __atomic_load_n(&scenecmd_var.run_flg, __ATOMIC_ACQUIRE); }

u32 mod_scenecmd_executable_tst(const char *tag)
{
    char where[64];
    svc_db_qres_t q = nullptr;
    app_db_scene_rec_t s;
    if (!tag || !my_sprintf(where, "tag_str = '%q'", tag)) return 1;
    u32 found = app_db_scene_rec_select(0, where, nullptr, 0, 1, &q) && app_db_scene_rec_fetch(&s, &q);
    svc_db_qres_free(&q);
    if (!found) return 1;
    snprintf(where, sizeof(where), "scene_id = %u", s.id);
    u32 pending = 0, decided = 0;
    if (app_db_scene_par_rec_select(0, where, "ord ASC", 0, 0, &q)) {
        app_db_scene_par_rec_t a;
        while (!decided && app_db_scene_par_rec_fetch(&a, &q)) {
            if (strcmp(a.dev_cmd_str, "C00102") != 0) continue;
            char area[33] = {};
            text_cut(area, sizeof(area), a.dev_par_str);
            u32 msk = 0;
            util_pnl_area_str_to_msk(&msk, area);
            pending = mod_cen_eve_pending_tst(msk) != 0;
            decided = 1;
        }
    }
    svc_db_qres_free(&q);
    return pending ? 0 : 1;
}

int mod_scenecmd(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        scenecmd_var.run_flg = 0;
        scenecmd_var.requester = scenecmd_var.code_flg = scenecmd_var.row_id = scenecmd_var.remote_flg = 0;
        memset(scenecmd_var.ses_id_str, 0, sizeof(scenecmd_var.ses_id_str));
        memset(scenecmd_var.code_str, 0, sizeof(scenecmd_var.code_str));
        scenecmd_var.acts.clear();
        scenecmd_var.act_idx = 0;
        scenecmd_var.wait.clear();
        break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_SCENECMD, MOD_SCENECMD, MOD_SCENECMD, 0); break;
    case MOD_EVE_DEVCMD_DONE: mod_send(MOD_SCENECMD, MOD_EVE_RF_TX_MSG_CFM, nullptr); break;
    case MOD_EVE_RF_TX_MSG_CFM: case MOD_EVE_IOT_TX_MSG_CFM:
        if (scenecmd_var.run_flg) scenecmd_next();
        break;
    case MOD_EVE_SCENECMD_RUN:
        if (par) scenecmd_run(from_id, static_cast<const mod_scenecmd_run_t *>(par));
        break;
    case MOD_EVE_SCENECMD_ABORT: scenecmd_end_to(from_id); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_SCENECMD && scenecmd_var.run_flg) {
            my_printf("[SCNC] mod_scenecmd: scene of module %u ended by its guard\n", scenecmd_var.requester);
            scenecmd_end_to(scenecmd_var.requester);
        }
        break;
    default: break;
    }
    scenecmd_queue_run();
    return 1;
}
