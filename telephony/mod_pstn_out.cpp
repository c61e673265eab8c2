// mod_pstn_out.cpp: MOD_PSTN's outgoing work, one item per second: a Contact ID report of bearer 1
// to its receiving centre, or else a voice call of bearer 1 to a user, each with its retries and
// its hand-over to the modem; and the steps they share: the line, the dial-tone wait, the dial.
// MOD_PSTN's thread, under the landline activity lock and the telephone-line lock.
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "runtime/utility.h"
#include "telephony/app_notify.h"
#include "telephony/app_vig.h"
#include "telephony/mod_pstn.h"
#include "telephony/mod_remote.h"
#include "telephony/telephony.h"

// Settles one queued record per call: an entry point reads it, tries the telephone-line lock,
// places the call through the shared steps, hangs up, then deletes the record, postpones it or
// moves it to the modem. Requests go out through pstn_req, and tone and dialling results come back
// in two separate mailboxes. pstn_call_place does not give the line back when it fails, so both
// entry points call pstn_off_hook(0) after success and failure alike. Aborts arrive in the masks
// of pstn_var, which the waiting loops read again at each poll. A connected report is polled
// through app_vig_adem_proc, an answered voice call through MOD_REMOTE's result.
void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 signal_flg);  // engine/: a communicator test result

namespace {
inline constexpr u16 PSTN_AUDIO_MSK_V1 = 268, PSTN_AUDIO_MSK = 30;

void monitor(u32 silent, const char *text)
{
    if (!silent) app_monitor_set(text, nullptr, nullptr);
}

void fact(const char *text) { mod_fact_test_ind_send(7, 0, text); }

// Voice calls and reports have separate abort masks. Loads the current value on each call, so a
// loop must call it again each time round to notice a new abort.
u32 abort_msk_get(u32 vox_flg) { return vox_flg ? pstn_var.vox_out_abort_msk.load() : pstn_var.vig_abort_msk.load(); }

// Waits for one tone result; 1 with *tone when one came. An abort of the areas ends the wait (0,
// *aborted 1); so do PSTN_TONE_WAIT_TIC tics without a result (0).
int tone_wait(u32 vox_flg, u32 areas, u8 *tone, u32 *aborted)
{
    *aborted = 0;
    for (u32 t = 0; t < PSTN_TONE_WAIT_TIC; t++) {
        // Tested before each one-tick wait, so an abort is seen within about a tick and wins over
        // a tone already in the mailbox.
        if (pstn_aborted_tst(areas, abort_msk_get(vox_flg))) {
            *aborted = 1;
            return 0;
        }
        u8 box[MOD_IND_DATA_SIZE] = {};
        if (pstn_io.ind_get_wait(MOD_IND_BOX_PSTN_LINE, box, 1)) {
            *tone = box[0];
            return 1;
        }
    }
    return 0;
}

void tone_detect(u32 on)
{
    const u8 b = on ? 1 : 0;
    // Emptied before detection starts, or a result left from an earlier wait would be taken for
    // the present state of the line.
    if (on) pstn_io.ind_clear(MOD_IND_BOX_PSTN_LINE);
    pstn_req(PSTN_PDU_TONE, &b, 1);
}

// Sends one group of codes and waits for mailbox 0 to report it dialled.
int dial_grp(const u8 *code, u32 len)
{
    // An empty group, as between the two P of "1PP2", counts as dialled; the caller still makes
    // the pause after it.
    if (len == 0) return 1;
    if (!pstn_req(PSTN_PDU_DIAL, code, len)) return 0;
    u8 box[MOD_IND_DATA_SIZE] = {};
    // Both a timeout and a first byte other than 1 count as not dialled.
    if (!pstn_io.ind_get_wait(MOD_IND_BOX_PSTN_DIAL, box, PSTN_DIAL_WAIT_TIC) || box[0] != 1) {
        my_printf("[PSTN] pstn_dial: digits not confirmed\n");
        return 0;
    }
    return 1;
}

void test_act(u32 on)
{
    mod_cen_dev_act_t a = {};
    // Without a landline device record there is nothing to report on, so the test result is
    // dropped.
    if (!pstn_dev_get(&a.dev)) return;
    a.mode = 0;
    a.on_flg = on ? 1 : 0;
    app_cen_exe_test_act(&a, 1);
}

struct line_lock_t {
    // Only tries the lock: if the modem holds it, the caller returns at once and the record stays
    // queued.
    bool held = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_TEL_LINE]) == 0;
    void release(void)
    {
        if (held) pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
        // Makes release repeatable: the entry points release early, and the destructor must not
        // unlock a second time.
        held = false;
    }
    ~line_lock_t() { release(); }
};

// Sets the new time in the caller's copy and passes it on for the records of the same event
// number. The caller must still store its copy with app_db_exe_vig_rec_update.
void vig_due(app_db_exe_vig_rec_t *r, u32 sec)
{
    r->ts = svc_db_clock_get() + sec;
    app_db_exe_vig_recs_postdate(0, r->num, r->ts);
}

// Answer detection after the dial: 1 answered.
u32 answer_wait(const app_db_exe_vox_rec_t &r)
{
    tone_detect(1);
    u32 answered = 0, ringing = 0;
    for (;;) {
        u8 tone = 0;
        u32 aborted = 0;
        // Each tone result starts a full new wait, so the timeout measures time without any
        // result, not the length of the call.
        const int got = tone_wait(1, r.abort_msk, &tone, &aborted);
        if (aborted) break;
        if (!got) {
            answered = !ringing;                    // silence before a ring-back: taken as answered
            break;
        }
        // Ends the wait unanswered, even after a ring-back.
        if (tone == PSTN_TONE_BUSY || tone == PSTN_TONE_RELEASE) break;
        if (tone == PSTN_TONE_RINGBACK) ringing = 1;
        else if (tone == PSTN_TONE_NONE && ringing) {
            // The ring-back has stopped without a busy or release tone, so somebody picked up.
            answered = 1;
            break;
        }
    }
    tone_detect(0);
    return answered;
}

// The voice menu of the answered call; 1 confirmed (a key, or the alarm stopped with "#").
u32 menu_run(const app_db_exe_vox_rec_t &r)
{
    mod_remote_start_t s = {};
    s.tel_dev = 0;
    s.user_id = r.user_id;
    s.vox_mode_out_flg = 1;
    s.kind = r.num;
    s.dev_id = r.dev_id;
    s.test_flg = r.type == SMS_TYPE_TEST;
    if (!mod_send(MOD_REMOTE, MOD_EVE_REMOTE_START, &s)) {
        my_printf("[PSTN] menu_run: voice menu not started\n");
        return 0;
    }
    // Keeps watching for the release tone while the menu runs. It is not switched off on return;
    // pstn_off_hook(0) does that.
    tone_detect(1);
    u32 stopped = 0, stop_ms = 0;
    for (;;) {
        u8 res = 0, box[MOD_IND_DATA_SIZE] = {};
        u32 uid = 0;
        // Taking the result also sets the menu back to idle, so it can be read only once. It is
        // checked first, so a finished menu counts even if an abort or the process end comes at
        // the same time.
        if (mod_remote_res_get(&res, &uid)) return res == REMOTE_RES_ACK || res == REMOTE_RES_ALARM_STOP;
        if (pstn_ending()) {                        // the menu's module stops without a result
            my_printf("[PSTN] menu_run: process ending, call dropped\n");
            return 0;
        }
        // Sends the stop once only. The loop then goes on, because the stopped menu still delivers
        // its result, and a key pressed before the hang-up keeps the call confirmed.
        if (!stopped && (pstn_aborted_tst(r.abort_msk, pstn_var.vox_out_abort_msk) ||
                         (pstn_io.ind_get_wait(MOD_IND_BOX_PSTN_LINE, box, 0) && box[0] == PSTN_TONE_RELEASE))) {
            mod_send(MOD_REMOTE, MOD_EVE_REMOTE_STOP, nullptr);
            stopped = 1;
        }
        // Counts only after a stop was sent; a menu still running is limited by its own entry
        // window, not here.
        if (stopped && (stop_ms += PSTN_POLL_MS) > PSTN_REMOTE_WAIT_MS) {
            my_printf("[PSTN] menu_run: no result from the voice menu\n");
            return 0;
        }
        pstn_io.sleep_ms(PSTN_POLL_MS);
    }
}
}   // namespace

// Takes (1) or gives back (0) the line. audio_flg must be the same in both calls, or the audio
// route opened by the first stays on. Giving back returns 1 whatever the requests answer.
int pstn_off_hook(u32 take, u32 audio_flg)
{
    const u16 msk = sys.aud_variant == 1 ? PSTN_AUDIO_MSK_V1 : PSTN_AUDIO_MSK;
    static const u8 zero = 0, one = 1;
    if (take) {
        u8 st = 0;
        if (!pstn_req_st(&st) || !st) {
            my_printf("[PSTN] pstn_off_hook: no line\n");
            return 0;
        }
        if (!pstn_req(PSTN_PDU_LINE_OFF, &zero, 1) || !pstn_req(PSTN_PDU_LINE, &one, 1)) return 0;
        pstn_req(PSTN_PDU_PROMPT, &zero, 1);
        if (audio_flg) svc_audo_swi_set(AUDO_USER_LINE, msk, 1);
        return 1;
    }
    // Undoes everything a call may have switched on, including a detector left running by
    // menu_run, and reverses the order of the two line requests.
    const u8 dtmf_off[3] = {0, PSTN_DTMF_FUNC_DETECT, PSTN_DTMF_LINE};
    pstn_req(PSTN_PDU_DTMF, dtmf_off, 3);
    pstn_req(PSTN_PDU_TONE, &zero, 1);
    pstn_req(PSTN_PDU_PROMPT, &zero, 1);
    pstn_req(PSTN_PDU_LINE, &zero, 1);
    pstn_req(PSTN_PDU_LINE_OFF, &one, 1);
    if (audio_flg) svc_audo_swi_set(AUDO_USER_LINE, msk, 0);
    return 1;
}

int pstn_line_free_tst(u32 vox_flg, u32 areas)
{
    tone_detect(1);
    int free_flg = 0;
    for (;;) {
        u8 tone = 0;
        u32 aborted = 0;
        if (!tone_wait(vox_flg, areas, &tone, &aborted)) break;
        // No tone yet is no verdict: wait again. Any other tone decides, and only the dial tone
        // means free.
        if (tone == PSTN_TONE_NONE) continue;
        free_flg = tone == PSTN_TONE_DIAL;
        break;
    }
    tone_detect(0);
    if (!free_flg) my_printf("[PSTN] pstn_line_free_tst: no dial tone\n");
    return free_flg;
}

// Splits a number into groups at each P, with a pause between them. "+39P5" gives two groups: 0, 0
// and the codes of 3 and 9, then the code of 5. Returns 0 for an unknown character, too many
// groups or digits, or no digit at all, as in "P".
u32 pstn_num_plan(const char *num, pstn_dial_plan_t *plan)
{
    *plan = {};
    plan->cnt = 1;
    u32 digits = 0;
    for (const char *c = num; *c; c++) {
        u32 g = plan->cnt - 1;
        if (*c == 'P') {
            if (plan->cnt == PSTN_GRP_MAX) return 0;
            plan->cnt++;
            continue;
        }
        const u32 n = *c == '+' ? 2 : 1;
        const u8 code = *c == '+' ? 0 : util_asc_to_dtmf(*c);
        // Checks room for all the codes of this character before storing any: a "+" needs two
        // places.
        if (code == 0xFF || plan->len[g] + n > PSTN_DIGITS_MAX) return 0;
        for (u32 i = 0; i < n; i++) plan->code[g][plan->len[g]++] = code;
        digits += n;
    }
    return digits != 0;
}

int pstn_dial(u32 vox_flg, const char *num, u32 areas)
{
    pstn_dial_plan_t plan;
    if (!pstn_num_plan(num, &plan)) {
        my_printf("[PSTN] pstn_dial: number \"%s\" cannot be dialled\n", num);
        return 0;
    }
    const u8 on[3] = {1, PSTN_DTMF_FUNC_DIAL, PSTN_DTMF_LINE}, off[3] = {0, PSTN_DTMF_FUNC_DIAL, PSTN_DTMF_LINE};
    int ok = pstn_req(PSTN_PDU_DTMF, on, 3);
    // Cleared once before the first group, so an old confirmation cannot pass for this one; each
    // group then takes its own.
    pstn_io.ind_clear(MOD_IND_BOX_PSTN_DIAL);
    for (u32 g = 0; ok && g < plan.cnt; g++) {
        if (pstn_aborted_tst(areas, abort_msk_get(vox_flg))) {
            ok = 0;
            break;
        }
        ok = dial_grp(plan.code[g], plan.len[g]);
        if (ok && g + 1 < plan.cnt) pstn_io.sleep_ms(PSTN_P_PAUSE_MS);
    }
    // Sent after an abort or a failed group too, so the dialler is not left on; if this fails, the
    // whole dial counts as failed.
    if (!pstn_req(PSTN_PDU_DTMF, off, 3)) ok = 0;
    return ok;
}

int pstn_call_place(u32 vox_flg, const char *num, u32 areas, u32 audio_flg)
{
    app_db_dev_rec_t dev = {};
    pstn_dev_get(&dev);
    const auto &p = dev.par.pstn;
    if (!pstn_off_hook(1, audio_flg)) return 0;
    if (p.pabx_ena_flg) {
        pstn_io.sleep_ms(PSTN_PABX_MS);
        char pabx[12];
        // A 32-bit value has at most 10 digits, which fit with the terminator.
        snprintf(pabx, sizeof(pabx), "%u", p.pabx_val);
        // The exchange prefix is dialled after a fixed pause, without waiting for a dial tone; the
        // tone check below applies to the number itself.
        if (pstn_aborted_tst(areas, abort_msk_get(vox_flg)) || !pstn_dial(vox_flg, pabx, areas)) return 0;
    }
    // A leading "*" is not dialled: it asks for blind dialling of this one number, so "*0612"
    // dials 0612 after a fixed pause. force_flg does the same for all numbers.
    if (num[0] == '*') {
        num++;
        pstn_io.sleep_ms(PSTN_BLIND_MS);
    } else if (p.force_flg) {
        pstn_io.sleep_ms(PSTN_BLIND_MS);
    } else if (!pstn_line_free_tst(vox_flg, areas)) {
        return 0;
    }
    return pstn_dial(vox_flg, num, areas);
}

// Returns 1 when a report was handled, even if the call failed, and 0 when none was due or the
// line was taken.
u32 pstn_vig_out(void)
{
    sys_guard act(SYS_MUTEX_PSTN_ACT);
    app_db_exe_vig_rec_t r;
    if (!app_db_exe_vig_rd(APP_DB_EXE_DEV_PSTN, 0, 0, 0, &r)) return 0;
    line_lock_t line;
    if (!line.held) return 0;                       // the modem has the line: the next second
    pstn_var.vig_run_msk = r.area_msk;
    pstn_var.vig_abort_msk = 0;
    const u32 test = r.test_mode == 1 || r.test_mode == 2;
    if (!r.silent_flg) {
        monitor(0, "@ALERT_TEL_CONNECT_ID");
        fact("Chiamata in corso");
    }
    const char *num = r.bkup_flg ? r.telnum_b_str : r.telnum_a_str;
    const u32 areas = test ? r.area_msk : 0;        // only a test call gives way to a disarm
    // 1 deletes the report as sent, 6 deletes it as aborted, and any other value costs one
    // attempt.
    u8 res = 2;
    u32 early = 0;
    if (!pstn_call_place(0, num, areas, test)) {
        early = 1;
    } else {
        fact("Connesso");
        res = 6;
        u8 out = 6;
        app_vig_adem_proc(1, &r, &out);
        for (;;) {
            if (test && pstn_aborted_tst(r.area_msk, pstn_var.vig_abort_msk)) {
                res = 2;
                break;
            }
            // Nonzero once the report is over, with the outcome in out; until then it is polled
            // every PSTN_POLL_MS.
            if (app_vig_adem_proc(0, &r, &out)) {
                res = out;
                break;
            }
            pstn_io.sleep_ms(PSTN_POLL_MS);
        }
    }
    if (!r.silent_flg) {
        monitor(0, "@ALERT_TEL_DISCONNECT_ID");
        fact("Disconnessione");
    }
    pstn_off_hook(0, test);
    if (res == 1) {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_OK_ID");
        app_db_exe_vig_rec_delete(&r.id);
    } else if (res == 6) {
        monitor(r.silent_flg, "@ALERT_VIG_ABORTED_ID");
        app_db_exe_vig_rec_delete(&r.id);
    } else {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_KO_ID");
        if (r.pstn_live_cnt) r.pstn_live_cnt--;
        // Only a call that failed before dialling was complete moves to the modem, even if
        // landline attempts remain. A failure after that stays on the landline.
        if (early && !test && r.gsm_live_cnt) {
            r.dev = APP_DB_EXE_DEV_GSM;
            r.ts = svc_db_clock_get() + PSTN_VIG_HANDOFF_SEC;
            app_db_exe_vig_rec_update(&r);
            app_db_exe_vig_recs_postdate(0, r.num, r.ts);
            my_printf("[PSTN] pstn_vig_out: report %u handed to the modem\n", r.ord);
        } else if (!r.pstn_live_cnt) {
            app_db_exe_vig_rec_delete(&r.id);
        } else {
            // Alternates the two numbers, each try costing one attempt. With 3 attempts, a backup
            // number and no hand-over: first number (2 left), backup (1 left), first number (0
            // left), then the report is deleted.
            if (!r.bkup_flg && r.telnum_b_str[0]) {
                r.bkup_flg = 1;
                vig_due(&r, PSTN_VIG_BKUP_SEC);
            } else {
                r.bkup_flg = 0;
                vig_due(&r, PSTN_VIG_RETRY_SEC);
            }
            app_db_exe_vig_rec_update(&r);
        }
    }
    if (!test) app_vig_log_write(res, r.num, APP_DB_EXE_DEV_PSTN);
    fact("Idle");
    // A failed test with attempts left reports nothing yet, since its record waits for a retry.
    if ((test && res == 1) || r.pstn_live_cnt == 0) test_act(res == 1);
    // Released before the closing pause so the modem can use the line meanwhile; the activity lock
    // is held until return.
    line.release();
    pstn_io.sleep_ms(PSTN_END_MS);
    pstn_var.vig_run_msk = 0;
    return 1;
}

u32 pstn_vox_out(void)
{
    sys_guard act(SYS_MUTEX_PSTN_ACT);
    app_db_exe_vox_rec_t r;
    if (!app_db_exe_vox_rd(&r, APP_DB_EXE_DEV_PSTN)) return 0;
    line_lock_t line;
    if (!line.held) return 0;
    pstn_var.vox_out_run_msk = r.area_msk;
    pstn_var.vox_out_abort_msk = 0;
    const u32 test = r.type == SMS_TYPE_TEST;
    if (!r.silent_flg) {
        monitor(0, "@ALERT_TEL_CONNECT_ID");
        fact("Chiamata in corso");
    }
    u32 early = 0, confirmed = 0;
    if (!pstn_call_place(1, r.telnum_str, r.abort_msk, test)) {
        early = 1;
    } else {
        fact("Connesso");
        const u32 answered = answer_wait(r);
        monitor(r.silent_flg, answered ? "@ALERT_TEL_ANSW_ID" : "@ALERT_TEL_NO_ANSW_ID");
        if (!r.silent_flg) fact(answered ? "Risposto" : "Nessuna Risposta");
        if (answered) confirmed = menu_run(r);
    }
    if (!r.silent_flg) {
        monitor(0, "@ALERT_TEL_DISCONNECT_ID");
        fact("Disconnessione");
    }
    pstn_off_hook(0, test);
    if (confirmed) {
        monitor(r.silent_flg, "@ALERT_VOX_SENT_OK_ID");
        app_db_exe_vox_rec_delete(&r.id);
    } else {
        monitor(r.silent_flg, "@ALERT_VOX_SENT_KO_ID");
        const u32 now = svc_db_clock_get();
        // An aborted call is dropped without a retry or a hand-over, whatever attempts are left.
        if (pstn_aborted_tst(r.abort_msk, pstn_var.vox_out_abort_msk)) {
            app_db_exe_vox_rec_delete(&r.id);
        } else {
            if (r.pstn_live_cnt) r.pstn_live_cnt--;
            if (early && !test && r.gsm_live_cnt)
                app_db_exe_vox_rec_requeue_modify(r.id, r.gsm_live_cnt, r.pstn_live_cnt, now + PSTN_VOX_HANDOFF_SEC,
                                                  APP_DB_EXE_DEV_GSM);
            else if (!r.pstn_live_cnt) app_db_exe_vox_rec_delete(&r.id);
            else app_db_exe_vox_rec_requeue_modify(r.id, r.gsm_live_cnt, r.pstn_live_cnt, now + PSTN_VOX_RETRY_SEC,
                                                   APP_DB_EXE_DEV_PSTN);
        }
    }
    pstn_io.sleep_ms(1000);
    if (!test) {
        char text[161] = "";
        app_sms_msg_eve_essential_build(r.num, text, sizeof(text));
        // 3 the call was not placed, 2 confirmed, 1 placed but unanswered or not confirmed.
        app_vox_out_log_write(early ? 3 : confirmed ? 2 : 1, 0, r.user_id, text);
        fact("Idle");
    } else {
        fact("Idle");
        // Unlike a report, a voice test gives its result after each try.
        test_act(confirmed);
    }
    line.release();
    pstn_var.vox_out_run_msk = 0;
    // Forces the menu back to idle if menu_run gave up on it; otherwise the next start would be
    // refused. With no menu running it leaves the audio alone.
    mod_send(MOD_REMOTE, MOD_EVE_REMOTE_END, nullptr);
    pstn_io.sleep_ms(PSTN_END_MS);
    return 1;
}
