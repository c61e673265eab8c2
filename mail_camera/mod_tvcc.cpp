// mod_tvcc.cpp: MOD_TVCC, the camera module: four camera slots, each with an alarm thread (snapshot
// series) and a live thread (mod_tvcc_thr.cpp); the slots' set-up is in mod_tvcc_setup.cpp.
//   MOD_EVE_INSTALL             clear tvcc_var, the 28 picture buffers and their mutexes, 8 threads
//   MOD_EVE_EXIT                end the threads, free the buffers
//   MOD_EVE_START               SVC_HW_TIMER_TVCC every second
//   MOD_EVE_SYSTEM_TIMER        the pre-alarm countdown
//   MOD_EVE_TVCC_ACQUIRE        {tvcc_acquire_par_t} start a series in the camera's slot
//   MOD_EVE_TVCC_IP_FOUND, _SETUP_ENTRY, _SETUP_EXE, _FING_RESTART    the set-up
//   MOD_EVE_TVCC_PAUSE          {u32 flag} the e-mail senders pause the cameras
//   MOD_EVE_TVCC_ENA            {tvcc_ena_msg_t} a slot enabled or disabled by the network manager
#include "mail_camera/mod_tvcc.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "devices/devices.h"
#include "engine/engine.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/wake.h"

tvcc_var_t tvcc_var;

namespace {
u32 ops_now(void) { return mod_rtc_ts_get(); }
void ops_sleep(u32 ms)
{
    // In 10 ms steps, so that an exit ends a long pause.
    for (u32 t = 0; t < ms && !tvcc_var.exit_flg.load(); t += 10) usleep(10000);
}
const tvcc_ops_t *ops_cur = &tvcc_ops_def;

// The slot threads sleep until the module has news for them (a message handled, its second while
// a request waits or runs, a live picture asked for, an abort, the exit), at most a few seconds.
sys_wake_t &wake = *new sys_wake_t;
constexpr u32 TVCC_IDLE_WAIT_MS = 5000;

void *tvcc_alarm_thread(void *arg)
{
    const u32 slot = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
    while (!tvcc_var.exit_flg.load()) {
        const u64 seen = wake.seen();
        const u32 idle = tvcc_var.rec_tbl[slot].alarm_idle_flg.load();
        tvcc_alarm_cycle(slot);
        if (idle != tvcc_var.rec_tbl[slot].alarm_idle_flg.load()) tvcc_wake();     // the live thread reads it
        wake.wait(seen, TVCC_IDLE_WAIT_MS);
    }
    tvcc_var.thread_cnt--;
    return nullptr;
}
void *tvcc_rt_thread(void *arg)
{
    const u32 slot = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
    while (!tvcc_var.exit_flg.load()) {
        const u64 seen = wake.seen();
        tvcc_rt_cycle(slot);
        wake.wait(seen, TVCC_IDLE_WAIT_MS);
    }
    tvcc_var.thread_cnt--;
    return nullptr;
}

void ima_ini(tvcc_ima_t *m)
{
    m->ts = 0;
    m->buf = static_cast<char *>(my_malloc(TVCC_IMA_BUF_SIZE));     // pages stay unbacked until used
    if (m->buf) m->buf[0] = 0;
    else my_printf("[TVCC] mod_tvcc: picture buffer not allocated\n");
    sys_mutex_create(&m->mx);
}
void ima_free(tvcc_ima_t *m)
{
    my_free(m->buf);
    m->buf = nullptr;
    sys_mutex_delete(&m->mx);
}

void tvcc_install(void)
{
    for (auto &r : tvcc_var.rec_tbl) {
        r.ena_flg = r.pause_flg = r.rt_act_flg = r.alarm_idle_flg = 0;
        r.kind = r.dev_id = 0;
        memset(r.label, 0, sizeof(r.label));
        tvcc_acquire_ctx_init(&r.ctx, nullptr, 0, nullptr, nullptr, nullptr);
        auto &q = r.act_req;
        q.pre_flg = q.act_flg = q.pre_sec = 0;
        q.ima_n = q.interval_ms = 0;
        q.ss_mode = SS_MODE_ALARM;
        q.alarm_dev_id = q.log_id = q.msg_eve_id = q.area_msk = q.ts = 0;
        q.abort_msk = q.cancel_flg = 0;
        r.rt_req_flg = r.rt_sel = r.setup_flg = 0;
        for (auto &m : r.alarm_ima) ima_ini(&m);
        for (auto &m : r.rt_ima) ima_ini(&m);
        sys_mutex_create(&r.req_mx);
        sys_mutex_create(&r.xfer_mx);
    }
    if (mkdir(TVCC_DIR, 0755) != 0 && errno != EEXIST) my_printf("[TVCC] mod_tvcc: folder %s not made\n", TVCC_DIR);
    tvcc_var.exit_flg = 0;
    tvcc_var.thread_cnt = 0;
    tvcc_var.install_flg = 1;
    if (!tvcc_ops()->threads_flg) return;
    for (u32 i = 0; i < TVCC_SLOT_NUM; i++) {
        void *arg = reinterpret_cast<void *>(static_cast<uintptr_t>(i));
        tvcc_var.thread_cnt++;
        int e = sys_thread_start(tvcc_rt_thread, arg, nullptr, "MOD_TVCC rt");
        if (e) {
            tvcc_var.thread_cnt--;
            my_printf("THREAD START ERROR %lu ON mod_tvcc rt \n", static_cast<unsigned long>(e));
        }
        tvcc_var.thread_cnt++;
        e = sys_thread_start(tvcc_alarm_thread, arg, nullptr, "MOD_TVCC alarm");
        if (e) {
            tvcc_var.thread_cnt--;
            my_printf("THREAD START ERROR %lu ON mod_tvcc alarm \n", static_cast<unsigned long>(e));
        }
    }
}

// The threads are told to end first: a buffer is freed only once no thread can reach it (a
// transfer under way may take its idle limit; then the buffers stay until the process ends).
void tvcc_exit(void)
{
    if (!tvcc_var.install_flg) return;
    tvcc_var.exit_flg = 1;
    tvcc_wake();
    for (u32 t = 0; t < 300 && tvcc_var.thread_cnt.load() != 0; t++) usleep(10000);
    if (tvcc_var.thread_cnt.load() != 0) {
        my_printf("[TVCC] mod_tvcc: %u camera threads still busy, buffers kept\n", tvcc_var.thread_cnt.load());
        return;
    }
    for (auto &r : tvcc_var.rec_tbl) {
        for (auto &m : r.alarm_ima) ima_free(&m);
        for (auto &m : r.rt_ima) ima_free(&m);
        sys_mutex_delete(&r.req_mx);
        sys_mutex_delete(&r.xfer_mx);
    }
    tvcc_var.install_flg = 0;
}

// The snapshot command of an alarm: an IP camera is fetched by this module, a photo-PIR is told
// to take its picture (it reports it ready by radio).
void tvcc_alarm_cmd(const app_db_dev_rec_t *cam)
{
    if (tvcc_kind_of(cam) == TVCC_KIND_PIR) {
        tvcc_snapshot_par_t s = {};
        s.cmd = 5;
        s.arg = 13;
        s.dev = *cam;
        mod_send(MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_SNAPSHOT_ALARM, &s);
    } else {
        tvcc_acquire_par_t a = {};
        a.ss_mode = SS_MODE_ALARM;
        a.dev = *cam;
        mod_send(MOD_TVCC, MOD_EVE_TVCC_ACQUIRE, &a);
    }
}

void req_fill(mod_tvcc_act_req_t *q, u8 mode, u32 alarm_dev_id, u32 log_id, u32 msg_eve_id, u32 area_msk)
{
    q->log_id = log_id;
    q->msg_eve_id = msg_eve_id;
    q->ss_mode = mode;
    q->alarm_dev_id = alarm_dev_id;
    q->area_msk = area_msk;
    q->ts = tvcc_ops()->now();
    q->cancel_flg = 0;
    q->pre_flg = 1;
}

// One request of a camera (alarm, test or on demand): 1 asked or kept, 0 refused.
u32 tvcc_req_ask(u8 mode, const app_db_dev_rec_t *cam, const app_db_dev_rec_t *alarm_dev, u32 log_id,
                 u32 msg_eve_id, u32 area_msk)
{
    const u32 slot = tvcc_ind_get(cam->id);
    if (slot >= TVCC_SLOT_NUM) return 0;
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    sys_guard g(&r.req_mx);
    mod_tvcc_act_req_t &q = r.act_req;
    if (q.act_flg) return 0;
    const u32 pir = tvcc_kind_of(cam) == TVCC_KIND_PIR;
    if (pir) mod_wifi_ap_sta_clone_tst_set(1);
    if (mode == SS_MODE_ALARM && alarm_dev) {
        const u32 delay = alarm_dev->tvccs_initial_delay_sec;
        if (q.pre_flg && q.pre_sec < delay) return 1;
        req_fill(&q, SS_MODE_ALARM, alarm_dev->id, log_id, msg_eve_id, area_msk);
        q.pre_sec = delay;
        if (delay == 0) tvcc_alarm_cmd(cam);
        return 1;
    }
    if (mode == SS_MODE_ALARM) {
        if (!q.pre_flg) req_fill(&q, SS_MODE_ALARM, 0, log_id, msg_eve_id, area_msk);
        return 1;
    }
    if (!q.pre_flg) req_fill(&q, mode, 0, 0, 0, area_msk);
    if (pir) {
        tvcc_snapshot_par_t s = {};
        s.cmd = mode == SS_MODE_TEST ? 3 : 4;
        s.arg = 14;
        s.dev = *cam;
        mod_send(MOD_PHOTOPIR, mode == SS_MODE_TEST ? MOD_EVE_PHOTOPIR_SNAPSHOT_TEST : MOD_EVE_PHOTOPIR_SNAPSHOT_ONDEMAND,
                 &s);
    } else {
        tvcc_acquire_par_t a = {};
        a.ss_mode = mode;
        a.dev = *cam;
        mod_send(MOD_TVCC, MOD_EVE_TVCC_ACQUIRE, &a);
    }
    return 1;
}

void tvcc_pause(const tvcc_pause_par_t *p)
{
    for (auto &r : tvcc_var.rec_tbl) r.pause_flg = p->flg;
    if (p->flg) return;
    mod_term_ind_t ind = {};
    ind.kind = TVCC_TERM_IND_RESUME;
    const u32 one = 1;
    memcpy(ind.pay, &one, 4);
    term_ind_send(&ind);
}

void tvcc_ena(const tvcc_ena_msg_t *p)
{
    if (p->slot < TVCC_SLOT_NUM) tvcc_var.rec_tbl[p->slot].ena_flg = p->ena_flg;
}
}   // namespace

const tvcc_ops_t tvcc_ops_def = {ops_now, ops_sleep, tvcc_acquire_ima_get, 1};
void tvcc_ops_set(const tvcc_ops_t *ops) { ops_cur = ops ? ops : &tvcc_ops_def; }
const tvcc_ops_t *tvcc_ops(void) { return ops_cur; }

u32 tvcc_ind_get(u32 dev_id)
{
    if (dev_id == 0) return TVCC_SLOT_NUM;
    for (u32 i = 0; i < TVCC_SLOT_NUM; i++)
        if (tvcc_var.rec_tbl[i].dev_id.load() == dev_id) return i;
    return TVCC_SLOT_NUM;
}
u32 tvcc_kind_of(const app_db_dev_rec_t *dev)
{
    return !strcmp(dev->subcategory_str, "ALA022") || !strcmp(dev->subcategory_str, "ALA023") ? TVCC_KIND_PIR
                                                                                               : TVCC_KIND_IP;
}
u32 tvcc_cam_tst(const app_db_dev_rec_t *dev)
{
    return dev && (!strcmp(dev->subcategory_str, "ALA017") || tvcc_kind_of(dev) == TVCC_KIND_PIR);
}

bool tvcc_timer_proc(void)
{
    bool busy = false;
    for (auto &r : tvcc_var.rec_tbl) {
        sys_guard g(&r.req_mx);
        mod_tvcc_act_req_t &q = r.act_req;
        busy |= q.pre_flg.load() || q.act_flg.load() || q.pre_sec.load();
        if (q.pre_sec.load() == 0 || --q.pre_sec != 0) continue;
        app_db_dev_rec_t cam = {};
        cam.id = r.dev_id;
        if (!app_db_dev_load(&cam)) continue;
        q.ts = tvcc_ops()->now();
        tvcc_alarm_cmd(&cam);
    }
    return busy;
}

void tvcc_acquire(const tvcc_acquire_par_t *p)
{
    const u32 slot = tvcc_ind_get(p->dev.id);
    if (slot >= TVCC_SLOT_NUM) return;
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    sys_guard g(&r.req_mx);
    mod_tvcc_act_req_t &q = r.act_req;
    if (q.act_flg) return;                      // a series runs: its request is not rewritten
    if (q.cancel_flg) {                         // aborted while it waited
        q.pre_flg = 0;
        return;
    }
    const u8 mode = p->ss_mode == SS_MODE_UNKNOWN ? q.ss_mode : p->ss_mode;
    u32 n = 1, interval_ms = 0;
    if (mode == SS_MODE_ALARM) {
        if (!strcmp(p->dev.subcategory_str, "ALA017")) {
            n = p->dev.par.cam.snapshot_frame_cnt;
            interval_ms = 1000 * p->dev.par.cam.snapshot_delay_sec;
        } else if (tvcc_kind_of(&p->dev) == TVCC_KIND_PIR) {
            n = p->dev.par.sen.snapshot_frame_cnt;
            interval_ms = 1000 * p->dev.par.sen.snapshot_delay_sec;
        } else return;
    }
    q.ima_n = n > TVCC_ALARM_IMA_NUM ? TVCC_ALARM_IMA_NUM : n;
    q.interval_ms = interval_ms;
    q.ss_mode = mode;
    q.pre_flg = 0;
    q.act_flg = 1;
}

// ---- direct calls (the callers' threads) ----

void tvcc_wake(void)
{
    wake.wake();
}

void mod_tvcc_alarm(const app_db_dev_rec_t *dev, u32 log_id, u32 kind, u32 area_msk)
{
    my_printf("[TVCC] mod_tvcc_alarm: called, kind %u log %u areas %08X\n", kind, log_id, area_msk);
    if (!dev || !tvcc_var.install_flg) return;
    if (tvcc_kind_of(dev) == TVCC_KIND_PIR) {
        tvcc_req_ask(SS_MODE_ALARM, dev, nullptr, log_id, kind, area_msk);
        return;
    }
    for (const app_db_dev_tvcc_t &l : dev->tvccs) {
        if (!l.ena || !l.id) continue;
        app_db_dev_rec_t cam = {};
        cam.id = l.id;
        if (!app_db_dev_load(&cam) || cam.del_flg || !tvcc_cam_tst(&cam)) continue;
        tvcc_req_ask(SS_MODE_ALARM, &cam, dev, log_id, kind, area_msk);
    }
}

u32 mod_tvcc_test(const app_db_dev_rec_t *dev)
{
    if (!tvcc_cam_tst(dev) || !tvcc_var.install_flg) return 0;
    return tvcc_req_ask(SS_MODE_TEST, dev, nullptr, 0, 0, app_cen_exe_area_capability_get());
}

u32 mod_tvcc_ondemand(const app_db_dev_rec_t *dev)
{
    if (!dev || tvcc_kind_of(dev) != TVCC_KIND_PIR || !tvcc_var.install_flg) return 0;
    return tvcc_req_ask(SS_MODE_ONDEMAND, dev, nullptr, 0, 0, app_cen_exe_area_capability_get());
}

// The engine flushed the alarms of area_msk: a running series stops before its next picture; a
// request still waiting for its delay or its photo-PIR is cancelled.
void mod_tvcc_alarm_async_abort(u32 area_msk)
{
    if (!tvcc_var.install_flg) return;
    bool pir_cancel = false;
    for (auto &r : tvcc_var.rec_tbl) {
        sys_guard g(&r.req_mx);
        mod_tvcc_act_req_t &q = r.act_req;
        const u32 hit = area_msk & q.area_msk;
        if (q.act_flg) q.abort_msk = hit;
        else if (q.pre_flg && hit) {
            q.pre_flg = 0;
            q.pre_sec = 0;
            q.cancel_flg = 1;
            pir_cancel |= r.kind.load() == TVCC_KIND_PIR;
        }
    }
    bool act = false;
    for (const auto &r : tvcc_var.rec_tbl) act |= r.act_req.act_flg.load() != 0;
    if (pir_cancel && !act) mod_wifi_ap_sta_clone_tst_set(0);
    tvcc_wake();
}

int mod_tvcc(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: tvcc_install(); break;
    case MOD_EVE_EXIT: tvcc_exit(); break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_TVCC, MOD_TVCC, MOD_TVCC, 1);
        svc_hw_timing_start(SVC_HW_TIMER_TVCC, 1000, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        // the second's tick is news to the threads only while a request waits or runs
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_TVCC && !tvcc_timer_proc())
            return 1;
        break;
    case MOD_EVE_TVCC_ACQUIRE:
        if (par) tvcc_acquire(static_cast<const tvcc_acquire_par_t *>(par));
        break;
    case MOD_EVE_TVCC_IP_FOUND:
        if (par) tvcc_ip_found(static_cast<const tvcc_ip_found_par_t *>(par));
        break;
    case MOD_EVE_TVCC_PAUSE:
        if (par) tvcc_pause(static_cast<const tvcc_pause_par_t *>(par));
        break;
    case MOD_EVE_TVCC_ENA_EVE:
        if (par) tvcc_ena(static_cast<const tvcc_ena_msg_t *>(par));
        break;
    case MOD_EVE_TVCC_SETUP_ENTRY:
        if (par) tvcc_setup_entry(static_cast<const tvcc_setup_entry_par_t *>(par));
        break;
    case MOD_EVE_TVCC_SETUP_EXE: tvcc_setup_exe(); break;
    case MOD_EVE_TVCC_FING_RESTART: tvcc_fing_restart(); break;
    default: break;
    }
    tvcc_wake();
    return 1;
}
