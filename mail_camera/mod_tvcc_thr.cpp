// mod_tvcc_thr.cpp: the two threads of a camera slot: the alarm thread runs the snapshot series
// (files under tvcc/, the log link, one mail per picture, one cloud push), the live thread keeps
// the latest live picture; and the getters through which the terminal reads the pictures.
#include <cstdio>
#include <cstring>
#include <ctime>
#include "engine/engine.h"
#include "mail_camera/mod_tvcc.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/util.h"

namespace {
// Fetches JPEGs and keeps them as base64 text, one buffer per series picture and two for the live
// view. tvcc_alarm_cycle runs a series when act_flg is up; tvcc_rt_cycle fetches while live
// requests keep coming, and mod_tvcc_rt_ima_get raises those requests. A slot's xfer_mx lets one
// transfer run at a time, while each picture's mx keeps readers away from a half-written buffer.
// Enable, abort and exit flags are polled between steps, which is how work in progress is stopped.
constexpr u32 PIR_FIRST_WAIT_MS = 500, PIR_RETRY_MS = 2000, SERIES_GAP_MS = 100;

// The JPEG of one transfer into the upper half of the picture, then its base64 text from the start
// (with the JPEG bytes written to the file at path first when one is given: the file is made only
// once the picture has come, so no empty or partial file is left behind). 1 when a picture came.
int ima_fetch(mod_tvcc_rec_t &r, tvcc_ima_t &m, const char *path, u32 *empty_flg)
{
    if (!m.buf) return 0;
    // One buffer serves both forms. Base64 makes 4 characters from 3 bytes: with halves of 300
    // bytes, a 150-byte JPEG lies at 300 to 449 and its text ends before 200.
    u8 *jpeg = reinterpret_cast<u8 *>(m.buf) + TVCC_IMA_BUF_SIZE / 2;
    u32 len = 0;
    int ok;
    {
        // The lock covers the fetch alone, the one step that uses the context; tvcc_setup can
        // rebuild it while the file and the text are being written.
        sys_guard x(&r.xfer_mx);
        ok = tvcc_ops()->fetch(&r.ctx, jpeg, TVCC_JPEG_MAX, &len, empty_flg);
    }
    if (ok && path) {
        FILE *f = fopen(path, "wb");
        if (!f) my_printf("[TVCC] ima_fetch: %s not created\n", path);
        // A picture that came but could not be stored counts as not fetched, so the series neither
        // links nor mails it.
        ok = f && fwrite(jpeg, 1, len, f) == len && fflush(f) == 0;
        if (f && fclose(f) != 0) ok = 0;
        if (f && !ok) remove(path);
    }
    u32 out = 0;
    if (ok) ok = util_base64_encode(m.buf, TVCC_IMA_BUF_SIZE - 1, &out, jpeg, len);
    if (!ok) {
        // An empty text is what ima_copy takes for no picture.
        m.buf[0] = 0;
        return 0;
    }
    m.buf[out] = 0;
    return 1;
}

void term_ind(u32 kind, const u32 *w, u32 n)
{
    mod_term_ind_t ind = {};
    ind.kind = kind;
    memcpy(ind.pay, w, 4 * n);
    term_ind_send(&ind);
}

// Asked before each picture and each attempt; it does not itself cut short a sleep or a transfer
// under way.
bool series_go(const mod_tvcc_rec_t &r)
{
    return r.act_req.abort_msk.load() == 0 && r.ena_flg.load() != 0 && !tvcc_var.exit_flg.load();
}

// The mail of alarm picture k (0-based) of n.
void series_mail(mod_tvcc_rec_t &r, u32 k, u32 n, const char *name, const tvcc_ima_t &m, u32 ts)
{
    const mod_tvcc_act_req_t &q = r.act_req;
    app_db_dev_rec_t cam = {}, alarm_dev = {};
    cam.id = r.dev_id;
    if (!app_db_dev_load(&cam)) return;
    // With an alarm device only the areas shared with the camera remain: masks 0110 and 0011 leave
    // 0010. Without one, or when its record cannot be loaded, the camera's own areas stand.
    u32 mail_areas = cam.area_msk;
    if (q.alarm_dev_id) {
        alarm_dev.id = q.alarm_dev_id;
        if (app_db_dev_load(&alarm_dev)) mail_areas &= alarm_dev.area_msk;
        else alarm_dev = {};
    }
    char subject[161 + 1] = {};
    // A subject that cannot be built is sent empty rather than holding back the mail.
    if (!app_email_msg_eve_build(&cam, &alarm_dev, app_cen_exe_area_capability_get(), subject, 161, k, n, 0))
        subject[0] = 0;
    app_email_def_send(&cam, nullptr, subject, name, m.buf, ts, mail_areas & app_cen_exe_area_get(0), mail_areas);
}

// Picture k (0-based) of the series: one attempt for an IP camera, two for a photo-PIR, whose
// empty answers (still busy) are asked again every 2 s without counting.
int series_ima(mod_tvcc_rec_t &r, u32 k, const char *path)
{
    const u32 tries = r.kind.load() == TVCC_KIND_PIR ? 2 : 1;
    for (u32 t = 0; t < tries && series_go(r);) {
        u32 empty = 0;
        if (ima_fetch(r, r.alarm_ima[k], path, &empty)) return 1;
        if (r.kind.load() != TVCC_KIND_PIR) return 0;
        // A busy answer leaves t alone, so the loop ends with a picture, two real failures or a
        // stopped series.
        if (empty) my_printf("[PHOT] [Photopir] photopir_busy_flg \n");
        else t++;
        // After the last failure t equals tries, and no wait follows.
        if (t < tries) tvcc_ops()->sleep_ms(PIR_RETRY_MS);
    }
    return 0;
}

bool any_act(void)
{
    for (const auto &x : tvcc_var.rec_tbl)
        if (x.act_req.act_flg.load()) return true;
    return false;
}
}   // namespace

// Keeps path separators and dots out of file names: "Front door/1" becomes "Front_door_1". The
// text is cut to size - 1 characters, and a null label gives an empty one.
void tvcc_label_safe(const char *label, char *out, u32 size)
{
    u32 i = 0;
    for (; label && label[i] && i + 1 < size; i++) {
        const char c = label[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out[i] = ok ? c : '_';
    }
    if (size) out[i] = 0;
}

// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2403. The label is cut to 15
// characters.
void tvcc_file_name(char *out, u32 size, const char *label, u32 k, u32 n, const struct tm *tm)
{
    char safe[16];
    tvcc_label_safe(label, safe, sizeof(safe));
    snprintf(out, size, "%s_%lu_%lu_%02d%02d%02d_%02d%02d%02d.jpg", safe, static_cast<unsigned long>(k),
             static_cast<unsigned long>(n), tm->tm_year % 100, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
             tm->tm_sec);
}

void tvcc_series_run(u32 slot)
{
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    mod_tvcc_act_req_t &q = r.act_req;
    if (r.kind.load() == TVCC_KIND_PIR) tvcc_ops()->sleep_ms(PIR_FIRST_WAIT_MS);
    // Bits left from an earlier request would end this series at its first series_go.
    q.abort_msk = 0;
    u32 n, mode, got = 0;
    char label[sizeof(r.label)];
    {
        // Count, mode and label are copied together under the lock, so a request or label written
        // meanwhile does not change them halfway through the series.
        sys_guard g(&r.req_mx);
        n = q.ima_n;
        mode = q.ss_mode;
        memcpy(label, r.label, sizeof(label));
    }
    // k counts from 1 for the file name; the buffers and the mail take k - 1.
    for (u32 k = 1; k <= n && series_go(r); k++) {
        // Read once before the fetch, so file name, picture time and mail agree; retries therefore
        // count towards the picture's age.
        const u32 now = tvcc_ops()->now();
        const time_t tt = now;
        struct tm lt = {};
        localtime_r(&tt, &lt);
        my_printf_pri(MY_PRINTF_PRI_3, "[MAIL] tvcc_var.rec_tbl[%d].alarm_ima.act_req.ss_mode: %d\n",
                      static_cast<int>(slot), static_cast<int>(mode));
        tvcc_ima_t &m = r.alarm_ima[k - 1];
        if (mode != SS_MODE_ALARM) {
            {
                // Held through the fetch and its retries: a reader waits instead of seeing half a
                // text.
                sys_guard g(&m.mx);
                if (series_ima(r, k - 1, nullptr)) {
                    m.ts = now;
                    got++;
                } else if (m.buf) m.buf[0] = 0;
            }
            // A stopped series sends no result, whereas a failed picture in a running one still
            // does.
            if (!series_go(r)) break;
            if (mode == SS_MODE_TEST) {
                const u32 w[3] = {r.dev_id.load(), 3, 100};
                term_ind(TVCC_TERM_IND_TEST_RESULT, w, 3);
            } else {
                const u32 w[2] = {r.dev_id.load(), 1};
                term_ind(TVCC_TERM_IND_ONDEMAND_RESULT, w, 2);
            }
        } else {
            char name[96], path[128];
            tvcc_file_name(name, sizeof(name), label, k, n, &lt);
            snprintf(path, sizeof(path), "%s/%s", TVCC_DIR, name);
            sys_guard g(&m.mx);
            if (series_ima(r, k - 1, path)) {
                // A picture that cannot be linked to the log is still kept and mailed.
                if (!app_db_log_ima_save(q.log_id, r.dev_id, path))
                    my_printf("[TVCC] tvcc_series_run: picture %s not linked to log %u\n", name, q.log_id);
                m.ts = now;
                got++;
                series_mail(r, k - 1, n, name, m, now);
            } else if (m.buf) {
                m.buf[0] = 0;
            }
        }
        if (k < n) {
            // An IP camera with interval_ms 1000 pauses 1100 ms between pictures, a photo-PIR only
            // 100 ms.
            if (r.kind.load() == TVCC_KIND_IP && q.interval_ms) tvcc_ops()->sleep_ms(q.interval_ms);
            tvcc_ops()->sleep_ms(SERIES_GAP_MS);
        }
    }
    if (mode == SS_MODE_ALARM) {
        const u32 cam_id = r.dev_id;
        // Sent once per alarm series, even when no picture came or the series was stopped. The
        // camera stands in when there is no alarm device.
        app_cld_def_send(q.msg_eve_id, q.alarm_dev_id ? q.alarm_dev_id : cam_id, q.area_msk, q.log_id, cam_id);
    }
    my_printf("[TVCC] tvcc_series_run: camera %u mode %u: %u of %u pictures\n", r.dev_id.load(), mode, got, n);
    // Must come before any_act, which would otherwise find this slot busy and leave the clone test
    // flag set.
    q.act_flg = 0;
    if (!any_act()) mod_wifi_ap_sta_clone_tst_set(0);
}

void tvcc_alarm_cycle(u32 slot)
{
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    if (!r.ena_flg.load()) {
        // Tells the live thread that no series is running in this slot; tvcc_rt_cycle waits for it
        // before confirming the closing.
        r.alarm_idle_flg = 1;
        return;
    }
    r.alarm_idle_flg = 0;
    mod_tvcc_act_req_t &q = r.act_req;
    if (r.kind.load() == TVCC_KIND_PIR && q.pre_flg.load() && q.pre_sec.load() == 0 && !q.act_flg.load()) {
        u32 late;
        {
            // The test above ran without the lock, so it is repeated under it. Lowering pre_flg in
            // the same hold makes the recovery run once per request.
            sys_guard g(&r.req_mx);
            late = q.pre_flg.load() && q.pre_sec.load() == 0 && tvcc_ops()->now() - q.ts >= TVCC_PIR_READY_SEC;
            if (late) q.pre_flg = 0;
        }
        if (late) {
            my_printf("[PHOT] [Photopir] RECOVER 4043 NOT RECEIVED \n");
            mod_netman_wifi_dev_rec_t w = {};
            app_db_dev_rec_t cam = {};
            cam.id = r.dev_id;
            // 6, 1 and 4 are the values of W_CUR, W_AP and W_AP_CLONE in mod_tvcc_setup.cpp: the
            // pictures are requested again only while the panel is an access point.
            if (mod_netman_wifi_dev_rec_load(&w, 6) && (w.wifi_mode == 1 || w.wifi_mode == 4) && app_db_dev_load(&cam)) {
                tvcc_acquire_par_t a = {};
                a.ss_mode = SS_MODE_UNKNOWN;
                a.dev = cam;
                mod_send(MOD_TVCC, MOD_EVE_TVCC_ACQUIRE, &a);
            } else if (!any_act()) {
                mod_wifi_ap_sta_clone_tst_set(0);
            }
        }
    }
    if (q.act_flg.load()) tvcc_series_run(slot);
}

void tvcc_rt_cycle(u32 slot)
{
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    if (r.ena_flg.load()) {
        // rt_act_flg remembers the last confirmation, so MOD_NETMAN hears of a change once and not
        // in each cycle.
        if (!r.rt_act_flg.load()) {
            r.rt_act_flg = 1;
            tvcc_client_cfm_t c = {1, static_cast<u8>(slot), {}};
            mod_send(MOD_NETMAN, MOD_EVE_TVCC_CLIENT_CFM_EVE, &c);
        }
    } else if (r.rt_act_flg.load() && r.alarm_idle_flg.load()) {
        r.rt_act_flg = 0;
        tvcc_client_cfm_t c = {0, static_cast<u8>(slot), {}};
        mod_send(MOD_NETMAN, MOD_EVE_TVCC_CLIENT_CFM_EVE, &c);
    }
    if (!r.rt_req_flg.load()) return;
    // A request raises left to 5 and a pass without one lowers it. A single request thus gives six
    // fetch attempts, and polling readers keep the loop going.
    for (u32 left = 1; left != 0;) {
        if (!r.setup_flg.load() || r.pause_flg.load() || !r.ena_flg.load() || tvcc_var.exit_flg.load()) {
            // The request is dropped too, so none is left over when the slot works again.
            r.rt_req_flg = 0;
            return;
        }
        // The new picture goes into the buffer not selected, and rt_sel moves only after success,
        // so readers keep the last complete one.
        const u32 into = r.rt_sel.load() == 1 ? 0 : 1;
        tvcc_ima_t &m = r.rt_ima[into];
        {
            sys_guard g(&m.mx);
            if (ima_fetch(r, m, nullptr, nullptr)) {
                m.ts = tvcc_ops()->now();
                r.rt_sel = into;
            }
        }
        if (r.rt_req_flg.exchange(0)) left = 5;
        else left--;
    }
}

namespace {
// A picture copied into dst when it is at most 60 s old, not empty and shorter than dst_max; else
// a stale one forgets its time. 1 copied.
u32 ima_copy(tvcc_ima_t &m, char *dst, u32 dst_max, u32 *ts, const char *who)
{
    sys_guard g(&m.mx);
    if (dst && dst_max) dst[0] = 0;
    const u32 now = tvcc_ops()->now(), t = m.ts.load();
    u32 res = 0;
    // The subtraction is unsigned: if the clock was set back from 1005 to 1000, the age wraps to a
    // huge number and the picture counts as stale.
    if (t != 0 && now - t <= TVCC_IMA_FRESH_SEC && m.buf && m.buf[0]) {
        const size_t n = strlen(m.buf);
        // n must stay below dst_max to leave room for the terminator. A picture that is too large
        // keeps its time, so the caller gets 0 with a non-zero ts.
        if (dst && n < dst_max) {
            memcpy(dst, m.buf, n + 1);
            res = 1;
        }
        my_printf("[PHOT] [Photopir] %s: picture of %u bytes, %s\n", who, static_cast<unsigned>(n),
                  res ? "copied" : "larger than the room");
    } else {
        m.ts = 0;
        my_printf("[PHOT] [Photopir] %s: no fresh picture\n", who);
    }
    if (ts) *ts = m.ts.load();
    return res;
}
}   // namespace

u32 mod_tvcc_rt_ima_get(const u32 *dev_id, char *dst, u32 dst_max, u32 *ts)
{
    if (ts) *ts = 0;
    const u32 slot = dev_id && tvcc_var.install_flg ? tvcc_ind_get(*dev_id) : TVCC_SLOT_NUM;
    if (slot >= TVCC_SLOT_NUM) {
        my_printf("[PHOT] [Photopir] mod_tvcc_rt_ima_get: camera in no slot\n");
        return 0;
    }
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    if (r.pause_flg.load() || !r.ena_flg.load()) {
        my_printf("[PHOT] [Photopir] mod_tvcc_rt_ima_get: slot %u paused or disabled\n", slot);
        return 0;
    }
    // Hands out what is there without waiting for a transfer. The request is raised even when
    // nothing was copied, which is how the first picture gets fetched.
    const u32 res = ima_copy(r.rt_ima[r.rt_sel.load() & 1], dst, dst_max, ts, "mod_tvcc_rt_ima_get");
    r.rt_req_flg = 1;
    tvcc_wake();
    return res;
}

// Copies what a series left behind; unlike the live getter, it asks for no transfer.
u32 mod_tvcc_alarm_ima_get(const app_db_dev_rec_t *dev, u32 idx, char *dst, u32 dst_max, u32 *ts)
{
    if (ts) *ts = 0;
    const u32 slot = dev && tvcc_var.install_flg ? tvcc_ind_get(dev->id) : TVCC_SLOT_NUM;
    if (slot >= TVCC_SLOT_NUM || idx >= TVCC_ALARM_IMA_NUM) {
        my_printf("[PHOT] [Photopir] mod_tvcc_alarm_ima_get: no such picture\n");
        if (dst && dst_max) dst[0] = 0;
        return 0;
    }
    return ima_copy(tvcc_var.rec_tbl[slot].alarm_ima[idx], dst, dst_max, ts, "mod_tvcc_alarm_ima_get");
}
