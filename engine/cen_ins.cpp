// cen_ins.cpp: arm and disarm requests into MOD_CEN: the checks before arming, the refusals, the
// area change, the event log, the notifications, the answers by origin and the status to the
// output modules; the tag and toggle rules that turn a tag read or a key into a request; the
// time-slot check of tags and keyfobs; the coercion window of a tag disarm.
//   MOD_EVE_CEN_INS_REQ, _DIS_REQ   {mod_cen_ins_dis_req_t} arm / disarm
//   MOD_EVE_CEN_RF_ANSW             {u32 area mask, u8 code, u8 origin, device record @8}
//   MOD_EVE_CEN_VOX_ST_PLAY         {u8 origin, device record @4}
//   MOD_EVE_CEN_TOGGLE              {device record} wired key: disarm when armed, else arm
//   MOD_EVE_CEN_RFID_TAG, _RFID_ARM {tag serial text} built-in reader, first and second read
//   MOD_EVE_CEN_TAGELOCK            {u8 code, char[10] serial, reader masks in words 5, 6, 7}
//   MOD_EVE_CEN_BUS_RFID, _BUS_VODREL {reporting device record, u8 code @480, char[10] serial @481}
//   MOD_EVE_COUNTDOWN_EXPIRED       slot 8 deferred arming, slot 9 end of the coercion window
#include <cstring>
#include <ctime>
#include <vector>
#include "engine/cen_eve.h"
#include "engine/cen_int.h"
#include "runtime/rtc.h"

// Rewrites a reader's hex text in the old stored form: each digit pair loses its leading zero, so
// "0A1B" becomes "A1B" and "00" becomes "0". The mapping loses information ("010A" and "1A" both
// give "1A"), so it can't be reversed. Empty, odd-length, overlong or non-hex text returns 0 and
// leaves out as an empty string; a null out or a zero out_len returns 0 with nothing written.
u32 mod_cen_tag_old_str(const char *tag, char *out, u32 out_len)
{
    static const char hex[] = "0123456789ABCDEF";
    const size_t n = strlen(tag);
    if (!out || out_len == 0) return 0;
    out[0] = 0;
    if (n == 0 || n % 2 || n >= out_len) return 0;           // room for the longest old form
    u32 o = 0;
    for (size_t i = 0; i < n; i += 2) {
        const char *a = strchr(hex, tag[i]), *b = strchr(hex, tag[i + 1]);
        if (!tag[i] || !tag[i + 1] || !a || !b) {       // upper-case hex digits only, as the reader gives
            out[0] = 0;
            return 0;
        }
        // strchr returned a pointer into hex, so a equal to hex means the high digit is '0'. The
        // low digit is written even when it is '0', so that each pair leaves at least one
        // character.
        if (a != hex) out[o++] = *a;                    // no leading zero
        out[o++] = *b;
    }
    out[o] = 0;
    return 1;
}

// Unpacks the terminal block by fixed byte offsets: answer flag at 0, request id at 4 (33 bytes),
// session id at 37 (64 bytes), user at 101. The copies take one byte less than each text field,
// and the memset supplies the terminator even if the sender filled the field. memcpy is needed
// because offsets such as 37 and 101 are not aligned.
void mod_cen_ins_dis_term_get(const mod_cen_ins_dis_req_t *req, mod_cen_ins_dis_term_t *out)
{
    memset(out, 0, sizeof(*out));
    const u8 *t = req->u.term;
    memcpy(&out->answ_flg, t, 4);
    memcpy(out->req_id, t + 4, 32);
    memcpy(out->ses_id, t + 37, 63);
    memcpy(&out->user, t + 101, sizeof(out->user));
}
// The inverse of mod_cen_ins_dis_term_get. Here the text fields are copied whole, terminator
// included; the offsets must stay equal in both functions.
void mod_cen_ins_dis_term_set(mod_cen_ins_dis_req_t *req, const mod_cen_ins_dis_term_t *in)
{
    u8 *t = req->u.term;
    memcpy(t, &in->answ_flg, 4);
    memcpy(t + 4, in->req_id, 33);
    memcpy(t + 37, in->ses_id, 64);
    memcpy(t + 101, &in->user, sizeof(in->user));
}

namespace {
constexpr u16 VOX_ATTENTION = 20025, VOX_ATTENTION_DEF = 10010;
// Values for the first byte of the status that ins_arm, ins_disarm and ins_bus_tag send to sirens,
// readers and keypads.
constexpr u8 ST_ARMED = 101, ST_DISARMED = 102, ST_DOOR = 5, ST_REFUSED = 4, ST_DIS_NOTE = 6, ST_PART_NOTE = 3,
             ST_CHOOSE = 8;

// Working view of one request. ses and user point into term or into *req, so the struct must not
// be copied, and the request must outlive it.
struct ins_ctx_t {
    mod_cen_ins_dis_req_t *req;
    mod_cen_ins_dis_term_t term;        // origin 6
    const char *ses;                    // the session to answer, NULL: every session
    const app_db_user_rec_t *user;      // the user of origins 6, 2, 17, 10, else NULL
};
// src decides how req->u is read: as the packed terminal block, or directly as a user record. For
// the other origins user stays NULL, so callers test it before use unless the origin is already
// known to set it.
void ins_ctx_make(ins_ctx_t *c, mod_cen_ins_dis_req_t *req)
{
    c->req = req;
    c->ses = nullptr;
    c->user = nullptr;
    memset(&c->term, 0, sizeof(c->term));
    switch (req->src) {
    case CEN_SRC_TERM:
        mod_cen_ins_dis_term_get(req, &c->term);
        if (c->term.ses_id[0]) c->ses = c->term.ses_id;
        c->user = &c->term.user;
        break;
    case CEN_SRC_KBD_CODE: case CEN_SRC_VODREL_CODE: case CEN_SRC_ZEL: c->user = &req->u.user; break;
    default: break;
    }
}

u32 src_in(u32 src, std::initializer_list<u32> l)
{
    for (u32 v : l)
        if (v == src) return 1;
    return 0;
}

// Answers the requesting terminal, if the origin is one and it asked for an answer. The callers
// pass 0 for done, 1 for nothing done, and 2 (from ins_arm) when the user is offered a forced
// arming; ins_arm may add CEN_TERM_RES_MEMORY to a refusal.
void ins_term_answ(const ins_ctx_t *c, u32 res)
{
    if (c->req->src != CEN_SRC_TERM || !c->term.answ_flg) return;
    mod_term_apk_ins_dis_rsp_t a = {};
    memcpy(a.ses_id, c->term.ses_id, 63);
    memcpy(a.req_id, c->term.req_id, 32);
    a.result = cen_term_answ_res(c->term.answ_flg, res);
    mod_send(MOD_TERM, MOD_EVE_TERM_APK_INS_DIS_RSP, &a);
}

// The answers by origin: keyfob and tag e-lock codes, keypad answer types, the SMS answer.
void ins_answ(const ins_ctx_t *c, u8 code, u8 kbd_code_type, u8 kbd_tag_type, u32 msk, u32 chg, u32 arm_flg)
{
    const mod_cen_ins_dis_req_t *r = c->req;
    switch (r->src) {
    case CEN_SRC_REM: rem_rf_answ(code, msk, &r->dev); break;
    case CEN_SRC_TAGELOCK: tagelockreader_rf_answ(code, msk, &r->dev); break;
    case CEN_SRC_KBD_CODE: mod_cen_kbd_code_rf_answ(kbd_code_type, msk, chg, &r->dev, &r->u.user, 0x4211, arm_flg, 0); break;
    case CEN_SRC_KBD_TAG: mod_cen_kbd_rfid_rf_answ(kbd_tag_type, msk, chg, &r->dev, &r->u.tag, arm_flg); break;
    // The SMS origin gets no c->user, yet its u.user still supplies the telephone number to
    // answer.
    case CEN_SRC_SMS: mod_cen_remote_sms_req_answ(msk, r->u.user.telnum_str); break;
    default: break;
    }
}

mod_queue_status_t st_of(u8 b0, u8 b2 = 0) { return {{b0, 0, b2, 0, 0, 0}}; }

void ins_common_reset(u32 msk)
{
    app_cen_exe_vdev_eve_anom_cnt_flush(msk);
    app_cen_exe_vdev_eve_rapina_cnt_flush(msk);
}

// Arms in stages: work out the new areas, run the checks, decide between refusal, warning and
// plain arming, then change the areas and tell everyone. Only the areas in n are checked for doors
// and configuration and logged as armed; a refusal leaves the armed set as it was but is still
// answered and signalled.
void ins_arm(ins_ctx_t *c)
{
    mod_cen_ins_dis_req_t *req = c->req;
    const u32 src = req->src;
    // b0 is the set armed before, r the set after and n the areas that are new. With b0 = 0011 and
    // m = 0110, r is 0111 and n is 0100. n holds no bit outside m.
    const u32 b0 = app_cen_exe_area_get(1), m = req->area_msk, r = b0 | m, n = r ^ b0;
    cen_term_ind(TERM_IND_HOME, c->ses, nullptr, 0);
    mod_send(MOD_LOGIN, MOD_EVE_LOGIN_RESET, nullptr);
    // Every requested area is already armed, or the mask is empty. There is no check, area change
    // or log entry, but the status is sent again so that the origin and the output modules still
    // get a reply. An empty mask is not spoken, and a terminal hears 1 because nothing was done.
    if (!n) {                                       // nothing new to arm
        if (m) vox_area_ins_msk_play(r, 0, req, 0, src);
        ins_answ(c, 0, 0, 0, r, 0, 1);
        mod_queue_status_t st = st_of(ST_ARMED);
        mod_cen_busifa_area_notify();
        mod_cen_sir_cmd_send(7, &st, m);
        mod_cen_photopir_status_rf_send(&st, m);
        mod_cen_relay_status_send(8, r, &req->dev, 0);
        mod_cen_wire_status_send(9, r, &req->dev);
        mod_cen_tagreader_cmd_send(4, &st, m);
        mod_cen_concrf_cmd_send(4, &st, m);
        mod_cen_bus_vodrel_cmd_send(&st, m);
        ins_term_answ(c, 1);
        return;
    }
    app_cen_exe_door_freeze();
    const app_db_set_rec_t s = cen_set_get();
    const u32 imq = s.imq_ena_flg ? 1 : 0;
    u32 doors = 0, problems = 0, memory = 0;
    // The forced path leaves problems and memory at 0, so nothing below can refuse or warn. The
    // open doors still show in the status (ST_DOOR) and turn the log event into 37.
    if (req->flag) {                                // forced: arm despite open doors
        app_db_user_rec_t none = {};
        doors = app_cen_exe_door_log(n & m);
        app_cen_exe_door_vig_send(n & m, c->user ? c->user : &none);
    } else {
        if (imq) app_cen_exe_spv_check_notify_put(1200, n, 1);
        app_cen_exe_vdev_eve_bat_check_notify_put((req->dev.id & VDEV_DEV_ID_MSK) | VDEV_BAT_BIT);
        doors = app_cen_exe_door_check_notify_put(n, 1);
        u32 cfg = app_cen_exe_cfg_check_notify_put(n);
        // Counted over m, while the door and configuration checks look at n: a notification in a
        // requested area that is already armed is a problem too.
        u32 cnt = app_cen_exe_vdev_notify_cnt_get(VDEV_INS_CHECK_MSK, m);
        problems = doors || cfg || cnt;
        memory = cnt;
        if (imq && !problems && src_in(src, {CEN_SRC_KBD_TAG, CEN_SRC_KBD_CODE, CEN_SRC_REM, CEN_SRC_VODREL_CODE})) {
            // a low battery refuses the first press; a second one within 60 s arms
            const u32 v = (req->dev.id & VDEV_DEV_ID_MSK) | VDEV_BAT_BIT;
            // A set flag means the refusal is still due: this press clears it and is refused. The
            // next press finds it clear, sets it again for a later arming and goes on. This runs
            // only when no other problem was found, so a press refused for another reason does not
            // use up the warning.
            if (app_cen_exe_vdev_eve_bat_imq_inhibit_tst(v)) {
                app_cen_exe_vdev_eve_bat_imq_inhibit_set(v, 0);
                problems = 1;
            } else {
                app_cen_exe_vdev_eve_bat_imq_inhibit_set(v, 1);
            }
        }
    }
    u32 refused = 0, warn = 0, offer = 0, term_res = 0;
    u8 code = 0, kbd_tag = 0, kbd_code = 0;
    // These origins are neither refused nor warned: the arming goes through and the answer codes
    // stay 0. The problems still reach the voice message, and open doors still give ST_DOOR.
    const u32 quiet = src_in(src, {CEN_SRC_GSM_VOX, CEN_SRC_PSTN_VOX, CEN_SRC_SMS, CEN_SRC_SCENE, CEN_SRC_ZEL});
    if (problems && !quiet) {
        // The first matching case wins: with imq any problem refuses; otherwise open doors refuse
        // if door_lock_ena_flg is set, else they only warn; the remaining problems only warn. For
        // example, a configuration problem alone without imq arms with kbd_tag 3 and kbd_code 5,
        // while code stays 0, so a keyfob gets the plain answer.
        if (imq) {
            refused = 1;
            code = 4, kbd_tag = 4, kbd_code = 6;
            if (src == CEN_SRC_TERM) {
                // c->user is set here because the origin is a terminal. Only role 2 is offered the
                // forced arming when imq refuses; in the door-lock case below the offer does not
                // depend on the role.
                offer = c->user->role == 2;
                term_res = (offer ? 2 : 1) | (memory ? CEN_TERM_RES_MEMORY : 0);
            }
        } else if (doors && s.door_lock_ena_flg) {
            refused = 1;
            code = 4, kbd_tag = 4, kbd_code = 6;
            if (src == CEN_SRC_TERM) offer = 1, term_res = 2;
            else warn = 1;
        } else if (doors) {
            warn = 1;
            code = 5, kbd_tag = 2, kbd_code = 4;
        } else {
            warn = 1;
            kbd_tag = 3, kbd_code = 5;
        }
    }
    if (warn) mod_cen_notify_flush_refresh(c->ses, m);
    if (refused && imq) mod_cen_notify_refresh();
    if (offer) mod_cen_notify_force_refresh(c->ses, m, c->user ? c->user->code_str : "", "C00108", m);
    // The area change comes first, so that the status, the voice and the log describe a state
    // already in force. On a refusal only the voice speaks, with kind 2 and the old set b0.
    if (!refused) {
        app_cen_exe_area_change(r, n, m, req->dev.id, c->user ? c->user->id : 0);
        cen_status_cen_send();
        cen_term_ind(TERM_IND_AREA_REFRESH, nullptr, nullptr, 0);
        vox_area_ins_msk_play(r, 0, req, problems, src);
        eve_cen_ins_dis_log(7, req, n, doors);
    } else {
        vox_area_ins_msk_play(b0, 2, req, 1, src);
    }
    ins_common_reset(n);
    // The mask in the answer is the set really armed now: b0 after a refusal, r after an arming.
    ins_answ(c, code, kbd_code, kbd_tag, refused ? b0 : r, n, 1);
    mod_queue_status_t st = st_of(refused ? ST_REFUSED : doors ? ST_DOOR : ST_ARMED);
    if (!refused) {
        // The photopir devices get ST_ARMED even when doors are open; the sirens get st, which may
        // be ST_DOOR.
        mod_queue_status_t pir = st_of(ST_ARMED);
        mod_cen_busifa_area_notify();
        mod_cen_sir_cmd_send(7, &st, n);
        mod_cen_photopir_status_rf_send(&pir, n);
        mod_cen_relay_status_send(8, r, &req->dev, 0);
        mod_cen_wire_status_send(9, r, &req->dev);
    }
    // Sent after a refusal too, so that readers and keypads can show ST_REFUSED; sirens, relays
    // and wired outputs hear only of a real arming.
    mod_cen_tagreader_cmd_send(4, &st, n);
    mod_cen_concrf_cmd_send(4, &st, n);
    mod_cen_bus_vodrel_cmd_send(&st, n);
    ins_term_answ(c, refused ? term_res : 0);
}

// The time-slot mask of a tag, keyfob or tag e-lock: 1 when the request may go on. A table that
// cannot be read refuses (fails closed).
u32 ins_timeslot_ok(u32 t_msk)
{
    // An empty mask means no time restriction, so the table is not read at all.
    if (!t_msk) return 1;
    std::vector<app_db_timeslot_rec_t> rows;
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_timeslot_rec_select(0, "ena_flg = 1", "id ASC", 0, 0, &q);
    if (ok) {
        app_db_timeslot_rec_t r;
        while (app_db_timeslot_rec_fetch(&r, &q)) rows.push_back(r);
        // The fetch loop ends the same way at the last row and on a read error, so the error has
        // to be asked for separately; otherwise a partly read table would pass for a complete one.
        ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    if (!ok) {
        my_printf("[TSLT] ins_timeslot_ok: time slots not read, request refused\n");
        return 0;
    }
    const u32 now = cen_now();
    struct tm tm = {};
    if (!mod_rtc_ts_to_local_tm(now, &tm)) {
        my_printf("[TSLT] ins_timeslot_ok: local time not known, request refused\n");
        return 0;
    }
    // tm_wday counts from Sunday = 0, the slot mask from Monday = bit 0: Monday 1 becomes 0 and
    // Sunday 0 becomes 6.
    const u32 dow = static_cast<u32>((tm.tm_wday + 6) % 7);
    const u32 secofday = static_cast<u32>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    my_printf("[TSLT] ts_now_local: %d\n", static_cast<int>(now + tm.tm_gmtoff));
    my_printf("[TSLT]  now: %d\n", static_cast<int>(now));
    my_printf("[TSLT] dow_now_local: %d\n", static_cast<int>(dow));
    my_printf("[TSLT] secofday_now_local: %d\n", static_cast<int>(secofday));
    u32 named = 0;
    for (const auto &r : rows) {
        // Slot id 3 is bit 2 of the mask (0x4). The range test comes first because a shift by 32
        // or more is undefined.
        if (r.id < 1 || r.id > 32 || !(t_msk & (1u << (r.id - 1)))) continue;
        named = 1;
        my_printf("[TSLT] timeslot_rec.id: %d\n", static_cast<int>(r.id));
        my_printf("[TSLT] timeslot_rec.timer_dayofweek_msk: %d\n", static_cast<int>(r.timer_dayofweek_msk));
        my_printf("[TSLT] timeslot_rec.timer_secofday_ini: %d\n", static_cast<int>(r.timer_secofday_ini));
        my_printf("[TSLT] timeslot_rec.timer_secofday_end: %d\n", static_cast<int>(r.timer_secofday_end));
        // Both ends belong to the slot, in seconds since local midnight: 08:30:15 is 30615. The
        // comparison stays within one day, so a slot whose start lies after its end admits no
        // time.
        if ((r.timer_dayofweek_msk & (1u << dow)) && secofday >= r.timer_secofday_ini && secofday <= r.timer_secofday_end)
            return 1;
    }
    // No match refuses only if at least one enabled slot was named. A mask that names just
    // disabled or deleted slots counts as no restriction: mask 0x4 with slot 3 disabled lets the
    // request go on.
    return named ? 0 : 1;
}

// Valid for the three origins that ins_disarm checks; req->dev is then the keyfob or tag itself,
// and src tells which part of par applies.
u32 ins_timeslot_msk_of(const mod_cen_ins_dis_req_t *req)
{
    if (req->src == CEN_SRC_REM) return req->dev.par.rem.timeslot_msk;
    return req->dev.par.rfid.timeslot_msk;          // the tag's or the tag e-lock's record
}

// Disarms in stages: time-slot check, flush of alarms and calls, area change, outgoing messages,
// then answers and status. rm is what stays armed and d what is really disarmed: with b0 = 0111
// and m = 1010, rm is 0101 and d is 0010. With d empty the flush, the answer and the log entry
// still happen, but the ordinary disarm messages are not sent.
void ins_disarm(ins_ctx_t *c)
{
    mod_cen_ins_dis_req_t *req = c->req;
    const u32 src = req->src;
    if (src_in(src, {CEN_SRC_REM, CEN_SRC_TAG, CEN_SRC_TAGELOCK}) && !ins_timeslot_ok(ins_timeslot_msk_of(req))) {
        my_printf("[CEN ] ins_disarm: device %u outside its time slots, request dropped\n", req->dev.id);
        return;
    }
    // An accepted disarm ends a running coercion window and its silent alarm. ins_req drops
    // CEN_SRC_TAG and CEN_SRC_KBD_TAG requests during the window, so what gets here then comes
    // from another origin. The time-slot check stands above this, so a dropped request leaves the
    // window running.
    cen_var.coerc_flg = 0;
    mod_countdown_set(MOD_COUNTDOWN_CEN_WAIT, 0, MOD_CEN, 0);
    cen_term_ind(TERM_IND_HOME, c->ses, nullptr, 0);
    mod_send(MOD_LOGIN, MOD_EVE_LOGIN_RESET, nullptr);
    const app_db_set_rec_t s = cen_set_get();
    const u32 m = req->area_msk, b0 = app_cen_exe_area_get(1), rm = b0 & ~m, d = m & b0;
    // Read before the coercion branch sets req->flag itself; read later, an ordinary tag disarm
    // would also send the hold-up report near the end.
    const u32 duress = req->flag ? 1 : 0;          // set by the sender (a keypad's duress code)
    // Pre-alarm and chime notes are flushed before the count below, so that they don't make the
    // disarm look as if events were waiting.
    app_cen_exe_vdev_notify_flush(VDEV_PREALARM_BIT, m);
    app_cen_exe_vdev_notify_flush(VDEV_CHIME_BIT, m);
    const u32 p = app_cen_exe_vdev_notify_cnt_get(VDEV_EVE_MSK, m) ? 1 : 0;
    const u32 bt = app_cen_exe_vdev_notify_by_eve_and_dev_last_get((req->dev.id & VDEV_DEV_ID_MSK) | VDEV_BAT_BIT, nullptr);
    const u32 att = p || bt;
    // the call that carries the request goes on; a duress disarm keeps the receiving-centre calls
    cen_flush_rec_t f = {app_cen_exe_area_abort_flush_msk_eva(m), 1, 1, 1, src != CEN_SRC_PSTN_VOX ? 1u : 0u,
                         src != CEN_SRC_GSM_VOX ? 1u : 0u};
    if (duress) {
        // The two line flags are saved and then cleared, so that the general flush is not asked to
        // drop the lines. The voice, SMS and e-mail jobs are then aborted one by one, still
        // sparing the line that carries the request.
        const u32 gsm = f.gsm_flg, pstn = f.pstn_flg;
        f.gsm_flg = f.pstn_flg = 0;
        eve_cen_flush(&f);
        if (gsm) {
            cen_channel->gsm_vox_in_async_abort(f.abort_msk);
            cen_channel->gsm_vox_out_async_abort(f.abort_msk);
            cen_channel->gsm_sms_out_async_abort(f.abort_msk);
            cen_channel->gsm_email_out_async_abort(f.abort_msk);
        }
        if (pstn) {
            cen_channel->pstn_vox_in_async_abort(f.abort_msk);
            cen_channel->pstn_vox_out_async_abort(f.abort_msk);
        }
    } else {
        eve_cen_flush(&f);
    }
    // The change follows the flush because f.abort_msk was worked out with the areas as they stood
    // before it.
    app_cen_exe_area_change(rm, m, m, 0, 0);
    if (!rm && d) mod_cen_scene_trig(15);
    if (att && !s.imq_ena_flg) mod_cen_notify_flush_refresh(c->ses, m);
    else mod_cen_notify_refresh();
    cen_status_cen_send();
    cen_term_ind(TERM_IND_AREA_REFRESH, nullptr, nullptr, 0);
    // Nothing was armed: the disarm is only spoken, and not even that for an empty mask.
    if (!d) {
        if (m) vox_area_ins_msk_play(rm, 1, req, 0, src);
    } else {
        app_cen_exe_vdev_log_budget_reset();
        // Opens the coercion window of a tag disarm, if the option is on and a call or SMS of kind
        // 9 is defined for the device's areas. Unless another disarm arrives within 30 s, the
        // countdown hands the device id to ins_coerc_end.
        if ((src == CEN_SRC_TAG || src == CEN_SRC_KBD_TAG) && s.coerc_tag_ena_flg &&
            (cen_channel->vox_def_tst(9, req->dev.area_msk) || cen_channel->sms_def_tst(9, req->dev.area_msk))) {
            // Makes the messages below silent; duress was read earlier and stays 0.
            req->flag = 1;
            cen_var.coerc_flg = 1;
            mod_countdown_set(MOD_COUNTDOWN_CEN_WAIT, 30, MOD_CEN, req->dev.id);
        }
        if (att) app_cen_exe_led_new_eve(1);
        vox_area_ins_msk_play(rm, 1, req, att, src);
        const u32 silent = req->flag ? 1 : 0;
        cen_channel->sms_def_send(1, &req->dev, d, d, 0, silent, c->user);     // the SMS due no later than the call
        cen_channel->vox_def_send(1, &req->dev, d, d, 0, silent);
        cen_channel->vig_def_send(3, &req->dev, d, 0, silent, c->user);
        cen_channel->zel_def_send(8, &req->dev, c->user, d, src);
        cen_eve_out->cld(1, req->dev.id, d, 0, 0);
        ins_common_reset(d);
    }
    // Stands outside the branch on d and uses m: a duress disarm is reported even when none of the
    // areas was armed.
    if (duress) cen_channel->vig_def_send(7, &req->dev, m, 0, 1, c->user);     // the silent hold-up report
    // Without waiting notes each output gets ST_DISARMED, even if other areas stay armed. With
    // notes, a full disarm gives st 6 and p1 1 plus the special answer codes; a partial one gives
    // st 3, p1 3 and p2 12 and leaves the answer codes at 0.
    u8 st = ST_DISARMED, p1 = ST_DISARMED, p2 = 0, code = 0, kbd_code = 0, kbd_tag = 0;
    if (att && !rm) st = ST_DIS_NOTE, p1 = 1, kbd_code = 4, kbd_tag = 2, code = 6;
    else if (att) st = ST_PART_NOTE, p1 = 3, p2 = 12;
    ins_answ(c, code, kbd_code, kbd_tag, rm, d, 0);
    eve_cen_ins_dis_log(8, req, d, att);
    mod_queue_status_t sst = st_of(st), pir = {{p1, 0, p2, 0, 0, 0}};
    mod_cen_busifa_area_notify();
    mod_cen_sir_cmd_send(7, &sst, d);
    mod_cen_bus_vodrel_cmd_send(&sst, d);
    mod_cen_tagreader_cmd_send(4, &sst, d);
    mod_cen_concrf_cmd_send(4, &sst, d);
    mod_cen_photopir_status_rf_send(&pir, d);
    mod_cen_relay_status_send(9, d, &req->dev, 0);
    const u32 cap = app_cen_exe_area_capability_get();
    mod_cen_wire_status_send(10, d, &req->dev);
    mod_cen_wire_status_send(20, cap, nullptr);
    mod_cen_wire_status_send(22, cap, nullptr);
    // A disarm that ran to its end answers 0 even if nothing was armed, unlike ins_arm, which
    // answers 1 when there is nothing new.
    ins_term_answ(c, 0);
}

// Common entry of both requests. It works on its own copy because ins_disarm may set req.flag and
// the context keeps pointers into it. The mask is cut to the enabled areas here, so senders may
// post it raw.
void ins_req(u32 eve_id, const void *par)
{
    mod_cen_ins_dis_req_t req;
    memcpy(&req, par, sizeof(req));
    req.area_msk &= app_db_area_ena_get();
    // Dropped without an answer, so that showing a tag again can't cancel the silent alarm under
    // way. Tag e-lock requests are not held back.
    if (cen_var.coerc_flg && (req.src == CEN_SRC_TAG || req.src == CEN_SRC_KBD_TAG)) {
        my_printf("[CEN ] ins_req: coercion window running, tag request dropped\n");
        return;
    }
    ins_ctx_t c;
    ins_ctx_make(&c, &req);
    if (app_cen_exe_maint_tst()) {                  // nothing changes; a terminal hears "not done"
        ins_term_answ(&c, 1);
        return;
    }
    if (eve_id == MOD_EVE_CEN_INS_REQ) ins_arm(&c);
    else ins_disarm(&c);
}

// ---- the tag and toggle rules ----
void ins_req_post(u32 eve_id, u8 src, u32 msk, const app_db_dev_rec_t *dev, const app_db_dev_rec_t *tag)
{
    // Zeroed first, so flag is 0: a request from the tag and toggle rules starts neither forced
    // nor as duress. Going through an event means that ins_req applies the area and maintenance
    // rules to it.
    mod_cen_ins_dis_req_t r = {};
    r.area_msk = msk;
    r.src = src;
    r.dev = *dev;
    if (tag) r.u.tag = *tag;
    if (!mod_send(MOD_CEN, eve_id, &r)) my_printf("[CEN ] ins_req_post: request %u not posted\n", eve_id);
}

// Finds one enabled, undeleted tag by subcategory and serial and returns 1 if out was filled. With
// old_form_flg, "0A1B" is also looked for as "A1B"; "1A2B" has no zero to lose, so the plain query
// serves. If both forms are stored, the descending order on the comparison puts the exact text
// first.
u32 ins_tag_get(const char *sub, const char *sn, app_db_dev_rec_t *out, u32 old_form_flg = 0)
{
    char where[300], order[100] = "", old[sizeof(out->sn_str)];
    // a tag stored by an earlier installation in the old form of the built-in reader's text
    if (!old_form_flg || !mod_cen_tag_old_str(sn, old, sizeof(old)) || strcmp(old, sn) == 0) old_form_flg = 0;
    if (!old_form_flg && !my_sprintf(where, "category_str = '%q' AND subcategory_str = '%q' AND sn_str = '%q' AND del_flg = 0 "
                                            "AND ena_flg = 1", "ALARM", sub, sn))
        return 0;
    if (old_form_flg && (!my_sprintf(where, "category_str = '%q' AND subcategory_str = '%q' AND (sn_str = '%q' OR sn_str = '%q') "
                                            "AND del_flg = 0 AND ena_flg = 1", "ALARM", sub, sn, old) ||
                         !my_sprintf(order, "sn_str = '%q' DESC, id ASC", sn)))      // the text as read first
        return 0;
    svc_db_qres_t q = nullptr;
    u32 found = app_db_dev_rec_select(0, where, order[0] ? order : nullptr, 0, 1, &q) && app_db_dev_rec_fetch(out, &q);
    svc_db_qres_free(&q);
    return found;
}

// Holds the tag for 3 s while the second read is awaited. If it comes, ins_rfid_second arms
// area_ins; if not, the expiry in mod_cen_ins_dis_eve arms area_insp. There is one place only: a
// later tag replaces the earlier one and restarts the time.
void ins_defer(const app_db_dev_rec_t *tag)
{
    cen_var.ins_defer_dev_rec = *tag;
    cen_var.ins_defer_flg = 1;
    mod_countdown_set(MOD_COUNTDOWN_CEN_TAG, 3, MOD_CEN, 0);
}

// Decides what the first read means. With area_ins and area_dis 0011 and area_insp 0100: armed
// 0001 asks for a disarm, armed 0100 waits for arming because ap (0111) is not fully armed. If all
// of ap is armed and nothing of d is, the read has no effect.
void ins_rfid_first(const char *sn)
{
    app_db_dev_rec_t t;
    if (!ins_tag_get("ALA008", sn, &t, 1)) return;
    const u32 a = t.par.rfid.area_ins, d = t.par.rfid.area_dis, ap = a | t.par.rfid.area_insp;
    const u32 armed = app_cen_exe_area_get(1);
    if (!((ap | d) & armed)) {
        // With nothing armed, events waiting in the tag's disarm areas still turn the read into a
        // disarm, which flushes them.
        if (mod_cen_eve_pending_tst(d)) ins_req_post(MOD_EVE_CEN_DIS_REQ, CEN_SRC_TAG, d, &t, nullptr);
        else ins_defer(&t);
        return;
    }
    cen_var.ins_defer_flg = 0;
    if (d & armed) ins_req_post(MOD_EVE_CEN_DIS_REQ, CEN_SRC_TAG, d, &t, nullptr);
    else if ((ap & armed) != ap) ins_defer(&t);
}

// Has an effect only while a first read is waiting. Clearing the flag also disarms the countdown,
// whose expiry tests it, so that area_insp is not armed on top.
void ins_rfid_second(void)
{
    if (cen_var.ins_defer_flg) {
        const app_db_dev_rec_t t = cen_var.ins_defer_dev_rec;
        ins_req_post(MOD_EVE_CEN_INS_REQ, CEN_SRC_TAG, t.par.rfid.area_ins, &t, nullptr);
    }
    cen_var.ins_defer_flg = 0;
}

void ins_tagelock(const u8 *par)
{
    char sn[11] = {};
    memcpy(sn, par + 1, 10);
    u32 r_ins, r_dis, r_insp;
    memcpy(&r_ins, par + 20, 4);
    memcpy(&r_dis, par + 24, 4);
    memcpy(&r_insp, par + 28, 4);
    app_db_dev_rec_t t;
    if (!ins_tag_get("ALA028", sn, &t)) return;
    // The reader's mask limits the tag's. The intersection may be empty; the request is posted all
    // the same, and an empty arming is still answered by ins_arm.
    switch (par[0]) {
    case 2: ins_req_post(MOD_EVE_CEN_INS_REQ, CEN_SRC_TAGELOCK, r_ins & t.par.rfid.area_ins, &t, nullptr); break;
    case 3: ins_req_post(MOD_EVE_CEN_INS_REQ, CEN_SRC_TAGELOCK, r_insp & t.par.rfid.area_insp, &t, nullptr); break;
    case 4: ins_req_post(MOD_EVE_CEN_DIS_REQ, CEN_SRC_TAGELOCK, r_dis & t.par.rfid.area_dis, &t, nullptr); break;
    default: break;
    }
}

// A bus tag reader (event 182) or a bus keypad's tag (event 208): the reporting device's masks
// limit the tag's.
void ins_bus_tag(u32 eve_id, const u8 *par)
{
    app_db_dev_rec_t rd;
    memcpy(&rd, par, sizeof(rd));
    const u8 code = par[480];
    char sn[11] = {};
    memcpy(sn, par + 481, 10);
    app_db_dev_rec_t t;
    if (!ins_tag_get("ALA008", sn, &t)) return;
    // A bus keypad has a single area mask, which stands for all three reader masks.
    const u32 vodrel = eve_id == MOD_EVE_CEN_BUS_VODREL;
    const u32 r_ins = vodrel ? rd.par.vodrel.area_msk_cfg : rd.par.tagreader.area_ins;
    const u32 r_dis = vodrel ? rd.par.vodrel.area_msk_cfg : rd.par.tagreader.area_dis;
    const u32 r_insp = vodrel ? rd.par.vodrel.area_msk_cfg : rd.par.tagreader.area_insp;
    // Used for arming only. Disarms are posted as CEN_SRC_TAG with the tag as device, which brings
    // them under the time-slot check and the coercion window.
    const u8 arm_src = vodrel ? CEN_SRC_VODREL_TAG : CEN_SRC_BUS_TAG;
    const u32 a = t.par.rfid.area_ins, d = t.par.rfid.area_dis, p = t.par.rfid.area_insp;
    auto choose = [&] {                         // ask the user to choose the set to arm
        mod_queue_status_t st = st_of(ST_CHOOSE);
        const u32 cap = app_cen_exe_area_capability_get();
        if (vodrel) mod_cen_bus_vodrel_cmd_send(&st, cap);
        else mod_cen_tagreader_cmd_send(4, &st, cap);
    };
    switch (code) {
    // Follows the same order as ins_rfid_first, but where that waits for a second read, this asks
    // the user to choose; the choice arrives as code 2 or 3.
    case 239: {
        const u32 armed = app_cen_exe_area_get(1) & r_ins;
        if (!(armed & (a | p | d))) {
            if (mod_cen_eve_pending_tst(d)) ins_req_post(MOD_EVE_CEN_DIS_REQ, CEN_SRC_TAG, r_dis & d, &t, nullptr);
            else if ((a | p) & r_ins) choose();
            break;
        }
        cen_var.ins_defer_flg = 0;
        if (armed & d) ins_req_post(MOD_EVE_CEN_DIS_REQ, CEN_SRC_TAG, r_dis & d, &t, nullptr);
        else if (((a | p) & armed) != (a | p)) choose();
        break;
    }
    case 2: ins_req_post(MOD_EVE_CEN_INS_REQ, arm_src, r_ins & a, &t, &t); break;
    case 3: {
        // If reader and tag share no area_insp area, the common area_ins set is armed instead:
        // r_insp 0100 with p 0011 gives 0, so r_ins & a is used.
        const u32 msk = (r_insp & p) ? (r_insp & p) : (r_ins & a);
        ins_req_post(MOD_EVE_CEN_INS_REQ, arm_src, msk, &t, &t);
        break;
    }
    default: break;
    }
}

// One armed area is enough to make the key disarm: with areas 0011 and only 0001 armed, the
// request is a disarm of 0011.
void ins_toggle(const app_db_dev_rec_t *dev)
{
    const u32 msk = dev->area_msk & app_db_area_ena_get();
    const u32 eve = (app_cen_exe_area_get(1) & msk) ? MOD_EVE_CEN_DIS_REQ : MOD_EVE_CEN_INS_REQ;
    ins_req_post(eve, CEN_SRC_WIRE, dev->area_msk, dev, nullptr);
}

// End of the coercion window: the tag's hold-up alarm runs its course silently.
void ins_coerc_end(u32 dev_id)
{
    // Cleared before the checks below, so that tags are accepted again even if no alarm follows.
    cen_var.coerc_flg = 0;
    app_db_dev_rec_t d = {};
    d.id = dev_id;
    // The record is loaded afresh because it may have been deleted during the 30 s; the call and
    // SMS definitions are tested again for the same reason.
    if (!dev_id || !app_db_dev_load(&d) || d.del_flg) return;
    if (!cen_channel->vox_def_tst(9, d.area_msk) && !cen_channel->sms_def_tst(9, d.area_msk)) return;
    mod_cen_dev_act_t a = {};
    a.dev = d;
    a.eve_msk = VDEV_RAPINA_BIT;
    // The alarm is sent as an activation followed at once by its release, so that it does not stay
    // on.
    a.on_flg = 1;
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
    a.on_flg = 0;
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
}

void ins_rf_answ(const u8 *par)
{
    u32 msk;
    memcpy(&msk, par, 4);
    const u8 code = par[4], src = par[5];
    app_db_dev_rec_t d;
    memcpy(&d, par + 8, sizeof(d));
    if (src == CEN_SRC_REM) rem_rf_answ(code, msk, &d);
    else if (src == CEN_SRC_TAGELOCK_ST) tagelockreader_rf_answ(code, msk, &d);
}

void ins_vox_st_play(const u8 *par)
{
    const u8 src = par[0];
    app_db_dev_rec_t d;
    memcpy(&d, par + 4, sizeof(d));
    // Reports the present state without changing it. Kind 0 or 1 follows from whether something is
    // armed, and the null request means that no device name is spoken.
    const u32 armed = app_cen_exe_area_get(1);
    if (src == CEN_SRC_TAGELOCK_ST) tagelockreader_rf_answ(0, armed, &d);
    else vox_area_ins_msk_play(armed, armed ? 0 : 1, nullptr, 0, src);
}
}

void eve_cen_ins_dis_log(u32 kind, const mod_cen_ins_dis_req_t *req, u32 area_msk, u32 door_flg)
{
    const u32 src = req->src;
    if (src == CEN_SRC_TAGELOCK_ST || src == 13 || src > CEN_SRC_VODREL_CODE) return;
    char text[8] = {};
    u32 n = 0;
    // Lists the lowest areas by number, at most six: mask 0101 gives "13". The zeroed 8-byte
    // buffer keeps the text terminated.
    for (u32 i = 0; i < 32 && n < 6; i++)
        if (area_msk & (1u << i)) text[n++] = static_cast<char>('1' + i);
    // By default the entry names req->dev. For a keypad tag that would be the keypad, so the tag's
    // own id replaces it.
    u32 dev_id = req->dev.id, user_id = 0;
    if (src == CEN_SRC_KBD_TAG) dev_id = req->u.tag.id;
    else if (src == CEN_SRC_KBD_CODE || src == CEN_SRC_ZEL || src == CEN_SRC_VODREL_CODE) user_id = req->u.user.id;
    else if (src == CEN_SRC_TERM || src == CEN_SRC_SCENE) {    // a scene: the user who started it, else none
        mod_cen_ins_dis_term_t t;
        mod_cen_ins_dis_term_get(req, &t);
        user_id = t.user.id;
    }
    // Event 37 marks a forced arming with open doors. A disarm logs 8 whatever the flag says,
    // since there it means duress or coercion.
    const u32 eve = kind == 7 ? (req->flag && door_flg ? 37 : 7) : 8;
    app_db_log_save(eve, dev_id, user_id, 2, text, nullptr);
}

// Builds the list of messages to play. Kind 0 announces an arming, with the attention tone in
// front; kind 1 a disarming, with the tone behind; kind 2 a refusal, which is the tone alone. Each
// announcement prefers its 2xxxx message and falls back to a 100xx one when that is not present.
void vox_area_ins_msk_play(u32 area_msk, u32 kind, const mod_cen_ins_dis_req_t *req, u32 att, u32 src)
{
    std::vector<u16> list;
    auto has = [](u32 msg) { return app_info_aud_present_tst(msg, nullptr) != 0; };
    auto attention = [&] { list.push_back(has(VOX_ATTENTION) ? VOX_ATTENTION : VOX_ATTENTION_DEF); };
    if (kind == 0 && att) attention();
    if (kind != 2) {
        const u32 cap = app_cen_exe_area_capability_get();
        u32 head = 0;
        if (area_msk && area_msk == cap) {
            head = has(20001);
            list.push_back(head ? 20001 : 10007);
        } else if (area_msk) {
            // Area bit i has message 30001 + i, so mask 0101 plays 20003, 30001 and 30003; areas
            // without a message are skipped. The fallback 10008 names no areas.
            head = has(20003);
            if (head) {
                list.push_back(20003);
                for (u32 i = 0; i < 32; i++)
                    if ((area_msk & (1u << i)) && has(30001 + i)) list.push_back(static_cast<u16>(30001 + i));
            } else {
                list.push_back(10008);
            }
        } else {
            head = has(20002);
            list.push_back(head ? 20002 : 10009);
        }
        // The device id doubles as its message number, hence the limit of 0xFFFF for a u16 list.
        // It is added only after a 2xxxx announcement, not after a fallback.
        if (head && req && src_in(req->src, {0, 1, 3, 9, 12, 14, 15, 16}) && req->dev.id && req->dev.id <= 0xFFFF &&
            has(req->dev.id))
            list.push_back(static_cast<u16>(req->dev.id));
    }
    if ((kind == 1 || kind == 2) && att) attention();
    const u32 route = src == CEN_SRC_GSM_VOX || src == CEN_SRC_PSTN_VOX ? 1 : 0;
    cen_channel->vox_local_play(0, nullptr, 0, route);
    cen_channel->vox_local_play(1, list.data(), static_cast<u32>(list.size()), route);
}

// Sorts the events by what maintenance allows. Requests go first because ins_req tests maintenance
// itself and must still answer a terminal; radio answers, the spoken status and the coercion end
// run regardless. The layout of par depends on the event.
void mod_cen_ins_dis_eve(u32 eve_id, u32 /*from_id*/, const void *par)
{
    const u8 *p = static_cast<const u8 *>(par);
    if (eve_id == MOD_EVE_CEN_INS_REQ || eve_id == MOD_EVE_CEN_DIS_REQ) {
        ins_req(eve_id, par);
        return;
    }
    if (eve_id == MOD_EVE_CEN_RF_ANSW) {
        ins_rf_answ(p);
        return;
    }
    if (eve_id == MOD_EVE_CEN_VOX_ST_PLAY) {
        ins_vox_st_play(p);
        return;
    }
    if (eve_id == MOD_EVE_COUNTDOWN_EXPIRED) {
        mod_countdown_expired_t e;
        memcpy(&e, par, sizeof(e));
        // The flag is tested because a second read or a later first read may have settled the
        // waiting tag while the expiry was on its way.
        if (e.slot == MOD_COUNTDOWN_CEN_WAIT) ins_coerc_end(e.param);
        else if (e.slot == MOD_COUNTDOWN_CEN_TAG && cen_var.ins_defer_flg && !app_cen_exe_maint_tst()) {
            const app_db_dev_rec_t t = cen_var.ins_defer_dev_rec;
            cen_var.ins_defer_flg = 0;
            ins_req_post(MOD_EVE_CEN_INS_REQ, CEN_SRC_TAG, t.par.rfid.area_insp, &t, nullptr);
        }
        return;
    }
    if (app_cen_exe_maint_tst()) return;            // the tag and toggle rules rest during maintenance
    switch (eve_id) {
    case MOD_EVE_CEN_TOGGLE: {
        app_db_dev_rec_t d;
        memcpy(&d, par, sizeof(d));
        ins_toggle(&d);
        break;
    }
    case MOD_EVE_CEN_RFID_TAG: {
        // One byte longer than tag_str and zeroed, so the text ends properly even if the reader
        // filled the whole field.
        char sn[sizeof(mod_cen_rfid_tag_t::tag_str) + 1] = {};
        memcpy(sn, static_cast<const mod_cen_rfid_tag_t *>(par)->tag_str, sizeof(sn) - 1);
        ins_rfid_first(sn);
        break;
    }
    case MOD_EVE_CEN_RFID_ARM: ins_rfid_second(); break;
    case MOD_EVE_CEN_TAGELOCK: ins_tagelock(p); break;
    case MOD_EVE_CEN_BUS_RFID: case MOD_EVE_CEN_BUS_VODREL: ins_bus_tag(eve_id, p); break;
    default: break;
    }
}
