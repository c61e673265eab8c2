// MOD_PSTN through its handler and its steps on an installed store, with a scripted co-processor:
// every request is recorded with the module's pauses between them, the tone detector's results
// and the dialler's confirmations come from a script, and each pause moves the panel clock. The
// voice menu is stood in for by the send hook (its result is scripted).
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>
#include "engine/cen_int.h"
#include "engine/engine.h"
#include "runtime/board.h"
#include "runtime/mod_int.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "telephony/app_notify.h"
#include "telephony/mod_pstn.h"
#include "telephony/mod_remote.h"
#include "telephony/telephony.h"
#include "vig_env.h"

namespace {
// Runs whole landline calls synchronously on the test's thread, with fakes in place of the
// module's requests, waits, mailbox clearing and pauses, and a hook in place of message sending. A
// test resets the global sc, scripts tones, answers and refusals in it, then calls mod_pstn or one
// of its steps directly. The fakes record what the module does in sc.trace and move the store's
// clock instead of waiting, so a long silence costs no real time. The checks then compare the
// trace with the queued rows, the event log and the module's flags. Tones, results and the pause
// count carry over, so sc needs a reset between calls.
constexpr u32 EVE_PSTN_INIT = 72, EVE_PSTN_LINE_CHANGE = 149;

// Holds both what a test scripts and what the fakes observe, so assigning script_t{} resets the
// two together. The defaults let a call go well once the tones are scripted: the line is there,
// dials are confirmed and the menu acknowledges. A test then sets only what differs.
struct script_t {
    std::vector<std::string> trace;         // "13", "16 010203", "sleep 2000", "post <dest> <eve>"
    std::deque<u8> tones;                   // mailbox 1, one a wait
    std::deque<std::vector<u8>> cid;        // mailbox 2
    u32 cid_clear = 0;                      // 1: emptying mailbox 2 drops what it holds
    std::vector<u8> cid_at_put;             // results put into mailbox 2 as message cid_put_n is confirmed
    u32 cid_put_n = 0;
    u8 line_st = 1;                         // request 13's byte
    u32 dial_ok = 1;                        // mailbox 0 holds 1 after a dial
    u32 dial_pending = 0;
    // Matched by code alone, so a code listed here is refused at each use in the call, whatever
    // its data. The request still appears in the trace.
    std::vector<u8> refused;                // request codes not confirmed
    // Adds up the module's pauses and the waits that timed out; a wait answered from the script
    // adds nothing.
    u32 ms = 0;                             // pauses so far
    u8 menu_res = REMOTE_RES_ACK;           // the menu's result once started
    u32 menu_hold = 0;                      // 1: the menu runs until a stop
    u32 abort_at_menu = 0;                  // areas aborted once the menu starts
    u32 run_seen = 0;                       // mod_pstn_vox_out_run_tst(1) when the menu started
    u32 line_busy_seen = 0;                 // the telephone line could not be taken by another thread then
    u32 ending_at_ms = 0;                   // the process told to end once the pauses reach this (0 never)
    u32 menu_forced = 0;                    // a call loop outlived ten minutes of pauses: the menu was ended here
    std::vector<mod_remote_start_t> starts;
};
script_t sc;

// Two upper-case digits a byte without separators: the bytes 1, 6, 0 become 010600, the form the
// expected traces use.
std::string hex(const u8 *d, u32 n)
{
    std::string s;
    char b[3];
    for (u32 i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02X", d[i]);
        s += b;
    }
    return s;
}

void clock_step(u32 ms)
{
    // The store's clock counts whole seconds, so it moves by the second boundaries crossed and the
    // remainder stays in sc.ms. From 900 ms, a step of 200 gives 1100 / 1000 - 0 = 1 second; from
    // 100 ms the same step gives none.
    const u32 before = sc.ms / 1000;
    sc.ms += ms;
    store_test::clock_ts += sc.ms / 1000 - before;
}

// Answers at once with a single byte. A refused request returns 0 before any side effect, so it
// leaves the output untouched, starts no dial and doesn't count towards cid_put_n.
int fake_req(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    sc.trace.push_back(std::to_string(code) + (n ? " " + hex(data, n) : ""));
    for (u8 r : sc.refused)
        if (r == code) return 0;
    u8 ans = code == PSTN_PDU_ST ? sc.line_st : 1;
    if (code == VIG_PDU_CID_PUT) ans = 1;
    // The countdown runs only while cid_at_put holds something. With cid_put_n at 2, the first
    // message takes it to 1 and the second to 0, which queues the results before that message's
    // confirmation returns. A test that fills cid_at_put must set the count to at least 1, because
    // the unsigned value would wrap from 0.
    if (code == VIG_PDU_CID_PUT && !sc.cid_at_put.empty() && --sc.cid_put_n == 0) sc.cid.push_back(sc.cid_at_put);
    // Only marks the dial as sent; the confirmation is given by the next wait on the dial mailbox.
    if (code == PSTN_PDU_DIAL) sc.dial_pending = 1;
    if (out && out_max) out[0] = ans;
    if (out_len) *out_len = 1;
    return 1;
}

// Returns 1 with scripted data at once, or 0 after moving the clock by the whole timeout. An empty
// script therefore looks like silence, and the module's own time limits run out on the simulated
// clock.
int fake_wait(u32 box, u8 *data, u32 timeout)
{
    memset(data, 0, MOD_IND_DATA_SIZE);
    if (box == MOD_IND_BOX_PSTN_DIAL && sc.dial_pending) {
        // Cleared whether or not the dial is confirmed, so each dial gets at most one
        // confirmation. With dial_ok at 0 the code falls through to the timeout below.
        sc.dial_pending = 0;
        if (sc.dial_ok) {
            data[0] = 1;
            return 1;
        }
    } else if (box == MOD_IND_BOX_PSTN_LINE && !sc.tones.empty()) {
        data[0] = sc.tones.front();
        sc.tones.pop_front();
        return 1;
    } else if (box == MOD_IND_BOX_VIG && !sc.cid.empty()) {
        memcpy(data, sc.cid.front().data(), sc.cid.front().size());
        sc.cid.pop_front();
        return 1;
    }
    // The timeout is in tenths of a second: a value of 10 moves the clock by 1000 ms.
    clock_step(timeout * 100);
    return 0;
}

// Does nothing by default, so results scripted before the call survive the module's emptying of
// the mailbox. A test about stale results turns cid_clear on to get the real effect.
void fake_clear(u32 box)
{
    if (box == MOD_IND_BOX_VIG && sc.cid_clear) sc.cid.clear();
}

void fake_sleep(u32 ms)
{
    sc.trace.push_back("sleep " + std::to_string(ms));
    clock_step(ms);
    // Setting this flag to 1 is the signal to end. It is raised only from a pause, although
    // timed-out waits also add to sc.ms, so the call under test must reach a pause after the
    // limit.
    if (sc.ending_at_ms && sc.ms >= sc.ending_at_ms) sys_flg_set(sys.stay_alive_flg, 1);
    // After 600000 ms of simulated time the held menu is ended once by force. A loop that ignores
    // the stop signal then fails on menu_forced instead of hanging the test run.
    if (sc.menu_hold && sc.ms > 600000 && !sc.menu_forced) {     // a loop that would never end
        sc.menu_forced = 1;
        remote_var.res = REMOTE_RES_NONE;
        remote_var.st = REMOTE_ST_END;
    }
}

// Plays the menu's side inside the send itself: the result is already in remote_var when the
// module's post returns. Every message is traced and reported as accepted.
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 /*len*/)
{
    if (dest == MOD_REMOTE && eve == MOD_EVE_REMOTE_START) {
        // Copied, because the checks read it after the call has ended, when the sender's parameter
        // may be gone.
        sc.starts.push_back(*static_cast<const mod_remote_start_t *>(par));
        sc.run_seen = mod_pstn_vox_out_run_tst(1) | mod_pstn_vox_in_run_tst(1);
        // The line's lock is recursive, so trying it on this thread would succeed even while the
        // call holds it. Another thread gets a nonzero result when the line is taken, and the join
        // makes the result ready before the call goes on.
        std::thread([] { sc.line_busy_seen = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_TEL_LINE]) != 0; }).join();
        if (sc.abort_at_menu) mod_pstn_vox_out_async_abort(sc.abort_at_menu);
        // With menu_hold set, the state is left unfinished, and the call loop has to post a stop,
        // which the branch below answers with no result.
        if (!sc.menu_hold) {
            remote_var.res = sc.menu_res;
            remote_var.st = REMOTE_ST_END;
        }
    } else if (dest == MOD_REMOTE && eve == MOD_EVE_REMOTE_STOP) {
        remote_var.res = REMOTE_RES_NONE;
        remote_var.st = REMOTE_ST_END;
    }
    sc.trace.push_back("post " + std::to_string(dest) + " " + std::to_string(eve));
    return 1;
}

class pstn_env : public vig_env {
protected:
    void SetUp() override
    {
        vig_env::SetUp();
        sc = script_t{};
        remote_var = {};
        // Static, so that the table outlives this function; the module is given its address.
        static const pstn_io_t io = {fake_req, fake_wait, fake_clear, fake_sleep};
        pstn_io_set(&io);
        // The message requests go through the same fakes, so the dialling and the report messages
        // of a call appear in one trace in the order they were made.
        static const app_vig_adem_io_t cid_io = {fake_req, fake_wait, fake_clear};
        app_vig_adem_io_set(&cid_io);
        mod_send_hook_set(hook);
        mod_pstn(MOD_EVE_INSTALL, 0, nullptr);
        pstn_var.line_ena_flg = 1;
        // Emptied after the install event, so that log_cnt counts only rows written by the test
        // itself.
        svc_db_exec("DELETE FROM tbl_log", nullptr);
    }
    void TearDown() override
    {
        // Cleared here as well as in the tests, since a failed assertion can leave a test before
        // it does so; a set flag would end the calls of later tests.
        sys_flg_set(sys.stay_alive_flg, 0);
        mod_send_hook_set(nullptr);
        pstn_io_set(nullptr);
        app_vig_adem_io_set(nullptr);
        vig_env::TearDown();
    }
    // Changes four parameters of the stored landline device by reading it, editing it and writing
    // it back, which keeps its other settings. An ASSERT leaves only this helper, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE to stop as well.
    static void pstn_par(u32 force, u32 pabx_ena, u32 pabx_val, u32 ring_answ = 4)
    {
        app_db_dev_rec_t d;
        ASSERT_EQ(app_db_dev_unique_info_get(&d, "ALARM", "ALA005"), 1u);
        d.par.pstn.force_flg = force;
        d.par.pstn.pabx_ena_flg = pabx_ena;
        d.par.pstn.pabx_val = pabx_val;
        d.par.pstn.ring_answ_cnt = ring_answ;
        u32 chg = 0;
        ASSERT_EQ(app_db_dev_rec_update(&d, &chg), 1u);
    }
    // The trace joined by ", ".
    static std::string trace(void)
    {
        std::string s;
        for (const auto &t : sc.trace) s += (s.empty() ? "" : ", ") + t;
        return s;
    }
    // The trace from the dial function on to its end.
    static std::string dial_trace(void)
    {
        std::string t = trace();
        const size_t a = t.find("14 010600");
        return a == std::string::npos ? "" : t.substr(a);
    }
    static u32 log_cnt(u32 eve, u32 res)
    {
        svc_db_qres_t q = nullptr;
        app_db_log_rec_t r;
        u32 n = 0;
        if (app_db_log_rec_select(0, nullptr, "id ASC", 0, 100, &q))
            while (app_db_log_rec_fetch(&r, &q)) n += r.eve == eve && r.res == res;
        svc_db_qres_free(&q);
        return n;
    }
    // Queues one alarm call on the landline with separate try counts for modem and landline, so
    // that a test can see which of them a failure uses up. It returns the id that the record holds
    // after the put.
    static u32 vox_put(const char *num, u32 gsm, u32 pstn, u32 type = SMS_TYPE_EVENT)
    {
        app_db_exe_vox_rec_t r = {};
        snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", num);
        r.dev = APP_DB_EXE_DEV_PSTN;
        r.user_id = 1;
        r.type = type;
        r.num = SMS_ALARM;
        r.gsm_live_cnt = gsm;
        r.pstn_live_cnt = pstn;
        // One second in the past, so the call is already due when the timer event looks for work.
        r.ts = svc_db_clock_get() - 1;
        // Area bit 0 in both masks, which is the area that the tests abort and ask about with the
        // value 1.
        r.abort_msk = 1;
        r.area_msk = 1;
        EXPECT_EQ(app_db_exe_vox_put(&r), 1u);
        return r.id;
    }
    static std::vector<app_db_exe_vox_rec_t> vox_rows(void)
    {
        std::vector<app_db_exe_vox_rec_t> v;
        svc_db_qres_t q = nullptr;
        app_db_exe_vox_rec_t r;
        if (app_db_exe_vox_rec_select(0, nullptr, "id ASC", 0, 0, &q))
            while (app_db_exe_vox_rec_fetch(&r, &q)) v.push_back(r);
        svc_db_qres_free(&q);
        return v;
    }
    // Two alarm reports of one receiver on the landline; their rows in ord order.
    std::vector<app_db_exe_vig_rec_t> reports(u32 gsm)
    {
        // A gsm of 0 sets up no modem, which leaves a failed landline report nothing to be handed
        // to.
        bearers(1, gsm, 0);
        channel_tel("1234", "0123", "");
        app_db_dev_rec_t d{};
        strcpy(d.subcategory_str, "ALA010");
        // Two devices, 15 and 16, give two separate reports for one receiver, so a single call has
        // two messages to deliver.
        for (u32 i = 0; i < 2; i++) {
            d.id = 15 + i;
            app_vig_def_send(VIG_ALARM, &d, 1, 0, 0, nullptr);
        }
        // Moves the clock past the moment of queuing, so that the rows are due when the test
        // starts the module.
        store_test::clock_ts += 1;
        return rows();
    }
    // Builds a mailbox result: a count byte, then for each report its order number in four bytes,
    // highest first, and a result byte. Orders 5 acknowledged and 6 not give 02 00000005 01
    // 00000006 00, which is 11 bytes.
    static std::vector<u8> kiss(const std::vector<std::pair<u32, u8>> &res)
    {
        std::vector<u8> b{static_cast<u8>(res.size())};
        for (const auto &r : res) {
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<u8>(r.first >> s));
            b.push_back(r.second);
        }
        return b;
    }
};
}   // namespace

TEST_F(pstn_env, dial_requests_and_waits_by_number_prefix_and_flags)
{
    // In the wanted traces a dialled digit takes one byte after request 16, so +39# becomes 00 00
    // 03 09 0F. A P splits the number into two such requests with a pause between, while an
    // exchange prefix gets its own complete dial before the wait for the tone.
    static const struct {
        const char *name, *num;
        u32 force, pabx_ena, pabx_val;
        const char *want;               // the trace from the line taken ("10 01") on; "" nothing dialled
        int ok;
    } cases[] = {
        {"dial tone, then the number", "0123", 0, 0, 0,
         "10 01, 18 00, 19 01, 19 00, 14 010600, 16 00010203, 14 000600", 1},
        {"'*': dropped, 2 s instead of the dial tone", "*123", 0, 0, 0,
         "10 01, 18 00, sleep 2000, 14 010600, 16 010203, 14 000600", 1},
        {"force: 2 s instead of the dial tone", "123", 1, 0, 0,
         "10 01, 18 00, sleep 2000, 14 010600, 16 010203, 14 000600", 1},
        {"'P': the digits before it, 2 s, the rest", "12P34", 0, 0, 0,
         "10 01, 18 00, 19 01, 19 00, 14 010600, 16 0102, sleep 2000, 16 0304, 14 000600", 1},
        {"'+' as 00, '#' as 15", "+39#", 0, 0, 0,
         "10 01, 18 00, 19 01, 19 00, 14 010600, 16 000003090F, 14 000600", 1},
        {"exchange prefix first, after 4 s", "55", 0, 1, 9,
         "10 01, 18 00, sleep 4000, 14 010600, 16 09, 14 000600, 19 01, 19 00, 14 010600, 16 0505, 14 000600", 1},
        {"a letter: nothing dialled", "12A3", 0, 0, 0, "10 01, 18 00, 19 01, 19 00", 0},
        {"a space: nothing dialled", "12 3", 0, 0, 0, "10 01, 18 00, 19 01, 19 00", 0},
        {"only a pause: nothing dialled", "*P", 0, 0, 0, "10 01, 18 00, sleep 2000", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sc = script_t{};
        ASSERT_NO_FATAL_FAILURE(pstn_par(c.force, c.pabx_ena, c.pabx_val));
        // Two tones are scripted for every case; those that replace the wait by a fixed pause
        // leave them unread, which the check of the trace doesn't mind.
        sc.tones = {PSTN_TONE_DIAL, PSTN_TONE_DIAL};
        EXPECT_EQ(pstn_call_place(0, c.num, 0, 0), c.ok);
        const std::string t = trace();
        const size_t at = t.find("10 01");
        ASSERT_NE(at, std::string::npos) << t;
        // rfind at position 0 tests for a prefix: the line status is read before anything is
        // switched, and the line is taken only after that.
        EXPECT_EQ(t.rfind("13, 11 00, ", 0), 0u) << t;
        // Compared through to the end, so nothing may follow a refused number. None of the traces
        // holds the release 10 00 either: pstn_call_place leaves the line taken, and releasing it
        // is up to its caller.
        EXPECT_EQ(t.substr(at), c.want);
        EXPECT_EQ(t.find("16 FF"), std::string::npos);
    }
}

// Only a busy tone fails the wait outright; a report of no tone lets it go on to the next result.
// The no-line and unconfirmed cases still script a dial tone, so their failure can't come from the
// tone wait.
TEST_F(pstn_env, dial_tone_wait_outcomes)
{
    static const struct {
        const char *name;
        std::deque<u8> tones;
        u32 line_st, dial_ok;
        int ok;
    } cases[] = {
        {"dial tone", {PSTN_TONE_DIAL}, 1, 1, 1},
        {"no tone, then the dial tone", {PSTN_TONE_NONE, PSTN_TONE_DIAL}, 1, 1, 1},
        {"busy", {PSTN_TONE_BUSY}, 1, 1, 0},
        {"15 s of silence", {}, 1, 1, 0},
        {"no line", {PSTN_TONE_DIAL}, 0, 1, 0},
        {"digits not confirmed", {PSTN_TONE_DIAL}, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sc = script_t{};
        sc.tones = c.tones;
        sc.line_st = static_cast<u8>(c.line_st);
        sc.dial_ok = c.dial_ok;
        EXPECT_EQ(pstn_call_place(0, "0123", 0, 0), c.ok) << trace();
    }
    // a refused release of the dial function fails the dial
    sc = script_t{};
    sc.tones = {PSTN_TONE_DIAL};
    sc.refused = {PSTN_PDU_DTMF};
    EXPECT_EQ(pstn_call_place(0, "0123", 0, 0), 0);
}

TEST_F(pstn_env, report_delivered_handed_to_modem_or_retried)
{
    // GONE leaves no row, MODEM moves both to the modem, RETRY_60 keeps both on the landline for a
    // minute, and FIRST_GONE keeps only the unacknowledged one.
    enum { GONE, MODEM, RETRY_60, FIRST_GONE } ;
    static const struct {
        const char *name;
        u32 gsm;                                // the modem's kind (0 none)
        u32 dial_tone;
        int acked;                              // -1 no results; else reports acknowledged
        int outcome;
    } cases[] = {
        {"both acknowledged", 3, 1, 2, GONE},
        {"no dial tone, modem there", 3, 0, -1, MODEM},
        {"no dial tone, no modem", 0, 0, -1, RETRY_60},
        {"first acknowledged only", 3, 1, 1, FIRST_GONE},
        {"no kiss-off in 30 s", 3, 1, -1, RETRY_60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Queue, receivers and log are emptied for each case, because reports() sets up the
        // receiver again and the checks count rows exactly.
        svc_db_ram_exec("DELETE FROM tbl_exe_vig", nullptr);
        svc_db_exec("DELETE FROM tbl_vigilanza", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        sc = script_t{};
        auto v = reports(c.gsm);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0].dev, APP_DB_EXE_DEV_PSTN);
        if (c.dial_tone) sc.tones = {PSTN_TONE_DIAL};
        // Built after the reports are queued, because results are matched by the order numbers of
        // those rows. With acked at 1 the second report gets a 0; with -1 the mailbox stays empty
        // and the wait runs out.
        if (c.acked >= 0) sc.cid = {kiss({{v[0].ord, 1}, {v[1].ord, c.acked == 2 ? u8{1} : u8{0}}})};
        mod_timer_par_t t = {};
        t.timer_idx = PSTN_TIMER_IDX;
        // Taken before the call, as its waits move the clock. Retry times are set during the call,
        // so t0 plus the delay is only their lower bound.
        const u32 t0 = svc_db_clock_get();
        // The timer event carries out the complete call before it returns, so everything can be
        // checked straight afterwards.
        mod_pstn(MOD_EVE_SYSTEM_TIMER, 0, &t);
        const std::string tr = trace();
        EXPECT_EQ(pstn_var.vig_run_msk.load(), 0u);
        auto after = rows();
        switch (c.outcome) {
        case GONE:
            EXPECT_TRUE(after.empty());
            // One log row is expected for the call, not one for each of the two reports.
            EXPECT_EQ(log_cnt(LOG_EVE_VIG, LOG_RES_OK), 1u);
            EXPECT_NE(tr.find("45 00"), std::string::npos) << tr;
            EXPECT_NE(tr.find("45 01"), std::string::npos) << tr;     // the receiver's second, same call
            break;
        case MODEM:
            ASSERT_EQ(after.size(), 2u);
            EXPECT_EQ(after[0].dev, APP_DB_EXE_DEV_GSM);
            // The failed landline try is counted even though the modem takes over, leaving 2.
            EXPECT_EQ(after[0].pstn_live_cnt, 2u);
            for (const auto &r : after) {
                EXPECT_GE(r.ts, t0 + 5);
                EXPECT_LE(r.ts, svc_db_clock_get() + 5);
            }
            EXPECT_EQ(log_cnt(LOG_EVE_VIG, LOG_RES_KO), 1u);
            // The dial failed, so no report message may have been sent.
            EXPECT_EQ(tr.find("45 "), std::string::npos);
            break;
        case RETRY_60:
            ASSERT_EQ(after.size(), 2u);
            // This outcome covers two cases. With no kiss-off the rows stay on the landline
            // although a modem is there; only a missing dial tone hands them over.
            EXPECT_EQ(after[0].dev, APP_DB_EXE_DEV_PSTN);
            EXPECT_EQ(after[0].pstn_live_cnt, 2u);
            EXPECT_EQ(after[0].bkup_flg, 0u);
            for (const auto &r : after) EXPECT_GE(r.ts, t0 + 60);
            break;
        case FIRST_GONE:
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].ord, v[1].ord);
            EXPECT_EQ(after[0].pstn_live_cnt, 2u);
            EXPECT_GE(after[0].ts, t0 + 60);
            // A call that delivers only part of its reports is logged as failed.
            EXPECT_EQ(log_cnt(LOG_EVE_VIG, LOG_RES_KO), 1u);
            break;
        }
        // the line is always released, and the activity ends with the 3 s pause
        EXPECT_NE(tr.find("10 00, 11 01"), std::string::npos) << tr;
        // The text compared has 10 characters, so the last 10 of the trace are taken.
        EXPECT_EQ(tr.substr(tr.size() - 10), "sleep 3000") << tr;
    }
}

// A receiver that kisses off at once answers while the last message is confirmed: those are the
// call's results. A result left from an earlier call is not.
TEST_F(pstn_env, a_kiss_off_at_once_is_the_calls_result_a_stale_one_is_not)
{
    auto v = reports(3);
    ASSERT_EQ(v.size(), 2u);
    sc.tones = {PSTN_TONE_DIAL};
    // Without this the fake would keep the stale result through the module's emptying of the
    // mailbox, and the test couldn't tell the two results apart.
    sc.cid_clear = 1;
    // Says that both were acknowledged, so taking it by mistake would remove both rows and fail
    // the count below.
    sc.cid = {kiss({{v[0].ord, 1}, {v[1].ord, 1}})};                  // stale: before this call's messages
    sc.cid_at_put = kiss({{v[0].ord, 1}, {v[1].ord, 0}});              // this call: the second not acknowledged
    // The results arrive with the second and last message, before the module starts to wait for
    // them.
    sc.cid_put_n = 2;
    mod_timer_par_t t = {};
    t.timer_idx = PSTN_TIMER_IDX;
    mod_pstn(MOD_EVE_SYSTEM_TIMER, 0, &t);
    const std::string tr = trace();
    EXPECT_NE(tr.find("45 01"), std::string::npos) << tr;
    auto after = rows();
    ASSERT_EQ(after.size(), 1u);                                        // the second stays queued
    EXPECT_EQ(after[0].ord, v[1].ord);
    EXPECT_EQ(after[0].pstn_live_cnt, 2u);
}

TEST_F(pstn_env, report_waits_while_the_modem_holds_the_line)
{
    auto v = reports(3);
    ASSERT_EQ(v.size(), 2u);
    // the same thread holds the recursive lock: take it on another one
    std::thread holder;
    // Steps the two threads through the test: 0 until the lock is taken, 1 while it is held, 2 to
    // let it go.
    std::atomic<int> st{0};
    holder = std::thread([&] {
        pthread_mutex_lock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
        st = 1;
        while (st == 1) std::this_thread::yield();
        pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
    });
    while (st == 0) std::this_thread::yield();
    // Queuing the reports may have traced messages; the trace has to be empty before the step
    // under test.
    sc = script_t{};
    // Must return at once with nothing done: waiting for the lock would hang here, since the
    // holder lets go only after this call.
    EXPECT_EQ(pstn_vig_out(), 0u);
    EXPECT_EQ(trace(), "");
    EXPECT_EQ(rows().size(), 2u);
    // Has to come before the join, as the holder spins until the value leaves 1.
    st = 2;
    holder.join();
}

TEST_F(pstn_env, voice_call_outcomes)
{
    enum { CONFIRMED, RETRY_180, MODEM, DELETED };
    static const struct {
        const char *name;
        // The first tone goes to the dial-tone wait and the rest to the answer detection.
        // Ring-back followed by a no-tone result is an answer, ring-back followed by nothing is
        // not, and no result at all after the dial counts as answered.
        std::deque<u8> tones;                   // dial tone, then the far end
        u8 menu_res;
        u32 abort;
        int outcome;
        u32 log_res;                            // event log 28
    } cases[] = {
        {"ring-back, answer, a key", {PSTN_TONE_DIAL, PSTN_TONE_RINGBACK, PSTN_TONE_NONE}, REMOTE_RES_ACK, 0, CONFIRMED, 4},
        {"answer, alarm stopped with #", {PSTN_TONE_DIAL, PSTN_TONE_RINGBACK, PSTN_TONE_NONE}, REMOTE_RES_ALARM_STOP, 0, CONFIRMED, 4},
        {"answer, no key", {PSTN_TONE_DIAL, PSTN_TONE_RINGBACK, PSTN_TONE_NONE}, REMOTE_RES_NONE, 0, RETRY_180, 5},
        {"ring-back, 15 s without answer", {PSTN_TONE_DIAL, PSTN_TONE_RINGBACK}, REMOTE_RES_ACK, 0, RETRY_180, 5},
        {"busy", {PSTN_TONE_DIAL, PSTN_TONE_BUSY}, REMOTE_RES_ACK, 0, RETRY_180, 5},
        {"silence after the dial: answered", {PSTN_TONE_DIAL}, REMOTE_RES_ACK, 0, CONFIRMED, 4},
        {"no dial tone: the modem", {PSTN_TONE_BUSY}, REMOTE_RES_ACK, 0, MODEM, LOG_RES_KO},
        {"disarmed during the menu", {PSTN_TONE_DIAL, PSTN_TONE_RINGBACK, PSTN_TONE_NONE}, REMOTE_RES_ACK, 1, DELETED, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_ram_exec("DELETE FROM tbl_exe_vox", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        sc = script_t{};
        sc.tones = c.tones;
        sc.menu_res = c.menu_res;
        sc.abort_at_menu = c.abort;
        // The aborted case also holds the menu, so its scripted result is never used and the call
        // loop has to notice the abort and stop the menu by itself.
        sc.menu_hold = c.abort;
        vox_put("0123", 3, 3);
        const u32 t0 = svc_db_clock_get();
        mod_timer_par_t t = {};
        t.timer_idx = PSTN_TIMER_IDX;
        mod_pstn(MOD_EVE_SYSTEM_TIMER, 0, &t);
        const std::string tr = trace();
        auto v = vox_rows();
        switch (c.outcome) {
        case CONFIRMED: case DELETED: EXPECT_TRUE(v.empty()); break;
        case RETRY_180:
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].dev, APP_DB_EXE_DEV_PSTN);
            EXPECT_EQ(v[0].pstn_live_cnt, 2u);
            // Only the landline's count goes down from 3; the modem's tries are untouched by a
            // landline failure.
            EXPECT_EQ(v[0].gsm_live_cnt, 3u);
            EXPECT_GE(v[0].ts, t0 + 180);
            // The retry time is set during the call, so it lies between 180 s after the start and
            // 180 s after the clock's present value.
            EXPECT_LE(v[0].ts, svc_db_clock_get() + 180);
            break;
        case MODEM:
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].dev, APP_DB_EXE_DEV_GSM);
            EXPECT_EQ(v[0].pstn_live_cnt, 2u);
            EXPECT_LE(v[0].ts, svc_db_clock_get() + 5);
            break;
        }
        EXPECT_EQ(log_cnt(LOG_EVE_VOX_OUT_PSTN, c.log_res), 1u) << tr;
        const bool answered = tr.find("post " + std::to_string(MOD_REMOTE) + " " + std::to_string(MOD_EVE_REMOTE_START)) != std::string::npos;
        // The menu must start in the confirmed cases, in the one without a key and in the aborted
        // one. For ring-back without answer, busy and no dial tone, a start would mean that the
        // alarm was played to nobody.
        EXPECT_EQ(answered, c.outcome == CONFIRMED || c.menu_res == REMOTE_RES_NONE || c.abort) << tr;
        if (answered) {
            ASSERT_EQ(sc.starts.size(), 1u);
            EXPECT_EQ(sc.starts[0].tel_dev, 0);
            EXPECT_EQ(sc.starts[0].user_id, 1u);
            EXPECT_EQ(sc.starts[0].vox_mode_out_flg, 1u);
            EXPECT_EQ(sc.starts[0].kind, static_cast<u32>(SMS_ALARM));
            EXPECT_EQ(sc.run_seen, 1u);              // the engine sees the call as pending
            EXPECT_EQ(sc.line_busy_seen, 1u);        // the modem could not take the line meanwhile
        }
        EXPECT_EQ(mod_pstn_vox_out_run_tst(1), 0u);
        EXPECT_NE(tr.find("10 00, 11 01"), std::string::npos) << tr;
        // The end message goes out before the closing pause of 3 s, so the menu module isn't kept
        // waiting for it.
        EXPECT_NE(tr.find("post " + std::to_string(MOD_REMOTE) + " " + std::to_string(MOD_EVE_REMOTE_END) + ", sleep 3000"),
                  std::string::npos) << tr;
    }
}

TEST_F(pstn_env, incoming_call_answered_after_the_rings)
{
    static const struct {
        const char *name;
        u32 ring_answ, rings, maint;
        int answered;
    } cases[] = {
        {"3 rings, 4 to answer", 4, 3, 0, 0},
        {"4 rings, 4 to answer", 4, 4, 0, 1},
        {"never answer", 0, 9, 0, 0},
        {"maintenance", 4, 4, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sc = script_t{};
        // Read by the call loop while the menu is held; the loop has to post the stop that ends
        // the menu. Cases that don't answer leave it unread.
        sc.tones = {PSTN_TONE_RELEASE};             // the caller hangs up during the menu
        sc.menu_hold = 1;
        pstn_var.ring_answ_cnt = c.ring_answ;
        if (c.maint) snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "inst");
        mod_psc_ind_t ind = {};
        ind.frame[0] = 4;
        ind.frame[1] = PSTN_ITEM_RING;
        ind.frame[2] = 2;
        for (u32 k = 1; k <= c.rings; k++) {
            // The running number of the ring. The module gets one event for each ring, and with 4
            // to answer it handles the whole call inside the fourth event.
            ind.frame[4] = static_cast<u8>(k);
            mod_pstn(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &ind);
        }
        // Cleared before the checks, so that a failing one can't leave maintenance on for whatever
        // runs next.
        cen_var.maint_owner_str[0] = 0;
        const std::string tr = trace();
        if (!c.answered) {
            // An unanswered ring must not cause even a status request.
            EXPECT_EQ(tr, "");
            continue;
        }
        EXPECT_EQ(tr.rfind("13, 11 00, 10 01, 18 00, post ", 0), 0u) << tr;
        ASSERT_EQ(sc.starts.size(), 1u);
        EXPECT_EQ(sc.starts[0].tel_dev, 0);
        // No queued record stands behind an incoming call, so the menu starts with user 0 and the
        // outgoing flag off.
        EXPECT_EQ(sc.starts[0].user_id, 0u);
        EXPECT_EQ(sc.starts[0].vox_mode_out_flg, 0u);
        EXPECT_EQ(sc.run_seen, 1u);
        EXPECT_NE(tr.find("post " + std::to_string(MOD_REMOTE) + " " + std::to_string(MOD_EVE_REMOTE_STOP)), std::string::npos) << tr;
        EXPECT_NE(tr.find("10 00, 11 01, post " + std::to_string(MOD_REMOTE) + " " + std::to_string(MOD_EVE_REMOTE_END)),
                  std::string::npos) << tr;
        // The log isn't emptied between cases; the count is 1 because a single case is answered.
        EXPECT_EQ(log_cnt(LOG_EVE_VOX_IN_PSTN, 0), 1u);             // answered
        EXPECT_EQ(mod_pstn_vox_in_run_tst(1), 0u);
    }
}

TEST_F(pstn_env, set_up_line_change_and_drop)
{
    app_db_dev_rec_t d;
    ASSERT_EQ(app_db_dev_unique_info_get(&d, "ALARM", "ALA005"), 1u);
    ASSERT_EQ(app_db_dev_rec_delete(&d), 1u);
    // All three flags start at 0, so the ones found set below come from the set-up event and not
    // from the fixture.
    sys.pstn_present_flg = sys.pstn_usable_flg = sys.pstn_line_st = 0;
    // The set-up event takes a pointer to this value: 1 brings the landline up, 0 drops it.
    u32 on = 1;
    mod_pstn(EVE_PSTN_INIT, 0, &on);
    // the device made from the catalogue, its country from the settings; the engine restarted to
    // build the new device's virtual devices
    ASSERT_EQ(pstn_dev_get(&d), 1u);
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    EXPECT_STREQ(d.par.pstn.country, s.region_str);
    u32 phy = 0;
    ASSERT_EQ(app_info_pstn_country_id_to_phy_id_eva(s.region_str, &phy), 1u);
    char want[64];
    // The country's id is the last byte of request 27, so the expected trace is built from the
    // settings in force and not from a fixed country.
    snprintf(want, sizeof(want), "13, post %u %u, 27 010001%02X, 11 01", static_cast<unsigned>(MOD_CEN),
             static_cast<unsigned>(MOD_EVE_CEN_RESTART), phy);
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(pstn_var.ring_answ_cnt, d.par.pstn.ring_answ_cnt);
    EXPECT_EQ(sys.pstn_present_flg, 1u);
    EXPECT_EQ(sys.pstn_usable_flg, 1u);
    EXPECT_EQ(sys.pstn_line_st, 1u);
    // set up again on the device now there: no second restart
    sc = script_t{};
    mod_pstn(EVE_PSTN_INIT, 0, &on);
    EXPECT_EQ(trace().find("post"), std::string::npos) << trace();
    // the line input changed: the status is read, not assumed
    sc = script_t{};
    sc.line_st = 0;
    mod_pstn(EVE_PSTN_LINE_CHANGE, 0, nullptr);
    EXPECT_EQ(trace(), "13");
    EXPECT_EQ(sys.pstn_line_st, 0u);
    sc.line_st = 1;
    mod_pstn(EVE_PSTN_LINE_CHANGE, 0, nullptr);
    EXPECT_EQ(sys.pstn_line_st, 1u);
    // a refused set-up keeps the rings
    sc = script_t{};
    sc.refused = {PSTN_PDU_CFG};
    // A value set by hand, to show that the refused set-up doesn't load the device's ring count
    // over it.
    pstn_var.ring_answ_cnt = 7;
    mod_pstn(EVE_PSTN_INIT, 0, &on);
    EXPECT_EQ(pstn_var.ring_answ_cnt, 7u);
    EXPECT_EQ(sys.pstn_present_flg, 1u);
    // dropped: the line trouble to the engine
    sc = script_t{};
    u32 off = 0;
    mod_pstn(EVE_PSTN_INIT, 0, &off);
    EXPECT_EQ(trace(), "post " + std::to_string(MOD_CEN) + " " + std::to_string(MOD_EVE_CEN_DEV_ACT));
    EXPECT_EQ(sys.pstn_present_flg, 0u);
    // nothing of bearer 1 goes out while dropped
    reports(3);
    // Set again after reports(), so the check doesn't depend on what the queuing helpers leave in
    // the flag. Two due reports are waiting, and an empty trace shows that the flag holds them
    // back.
    sys.pstn_present_flg = 0;
    sc = script_t{};
    mod_timer_par_t t = {};
    t.timer_idx = PSTN_TIMER_IDX;
    mod_pstn(MOD_EVE_SYSTEM_TIMER, 0, &t);
    EXPECT_EQ(trace(), "");
}

// Three different bits are used, so an abort stored in the wrong mask would show up in the checks.
TEST_F(pstn_env, aborts_and_run_tests_by_area)
{
    mod_pstn_vox_out_async_abort(1);
    mod_pstn_vox_in_async_abort(2);
    mod_pstn_vig_out_async_abort(4);
    EXPECT_EQ(pstn_var.vox_out_abort_msk.load(), 1u);
    EXPECT_EQ(pstn_var.vox_in_abort_msk.load(), 2u);
    EXPECT_EQ(pstn_var.vig_abort_msk.load(), 4u);
    // 6 is bits 1 and 2: asking about 2 finds a match, asking about 1 doesn't.
    pstn_var.vig_run_msk = 6;
    EXPECT_EQ(mod_pstn_vig_out_run_tst(2), 1u);
    EXPECT_EQ(mod_pstn_vig_out_run_tst(1), 0u);
    EXPECT_EQ(mod_cen_eve_pending_tst(2), 1u);
    pstn_var.vig_run_msk = 0;
    // The call's areas come first, then the aborted ones. For a call of areas 3, an abort of 1
    // leaves bit 1 running and gives 0, while 7 covers both bits and gives 1.
    EXPECT_EQ(pstn_aborted_tst(3, 1), 0u);          // an abort covers every area of the call
    EXPECT_EQ(pstn_aborted_tst(3, 7), 1u);
    // A call without areas is not aborted, even though an empty mask would pass a plain test for
    // being covered.
    EXPECT_EQ(pstn_aborted_tst(0, 7), 0u);
}

// The stop signal during a call whose menu never gives a result (its module has stopped): the call
// loop ends, the line is released and the menu ended, so that the module's thread can end too.
TEST_F(pstn_env, a_call_in_its_menu_ends_when_the_process_ends)
{
    for (const u32 incoming : {1u, 0u}) {
        SCOPED_TRACE(incoming ? "incoming call" : "outgoing voice call");
        svc_db_ram_exec("DELETE FROM tbl_exe_vox", nullptr);
        sc = script_t{};
        // With the menu held and, for the incoming call, no release tone scripted, the stop signal
        // is what has to end the call.
        sc.menu_hold = 1;
        sc.ending_at_ms = 2000;                     // the pauses count from the call's start
        if (incoming) {
            pstn_var.ring_answ_cnt = 1;
            mod_psc_ind_t ind = {};
            ind.frame[0] = 4;
            ind.frame[1] = PSTN_ITEM_RING;
            ind.frame[2] = 2;
            ind.frame[4] = 1;
            mod_pstn(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &ind);
        } else {
            sc.tones = {PSTN_TONE_DIAL, PSTN_TONE_RINGBACK, PSTN_TONE_NONE};
            vox_put("0123", 3, 3);
            mod_timer_par_t t = {};
            t.timer_idx = PSTN_TIMER_IDX;
            mod_pstn(MOD_EVE_SYSTEM_TIMER, 0, &t);
        }
        // Lowered before the checks and the next round, since the outgoing call would otherwise
        // begin with the stop signal already up.
        sys_flg_set(sys.stay_alive_flg, 0);
        const std::string tr = trace();
        ASSERT_EQ(sc.starts.size(), 1u) << tr;
        EXPECT_EQ(sc.menu_forced, 0u) << "the call outlived the stop signal";
        EXPECT_NE(tr.find("10 00, 11 01"), std::string::npos) << tr;        // the line released
        EXPECT_NE(tr.find("post " + std::to_string(MOD_REMOTE) + " " + std::to_string(MOD_EVE_REMOTE_END)), std::string::npos) << tr;
        // Both run tests must give 0, or the engine would go on seeing a call as pending in the
        // area.
        EXPECT_EQ(mod_pstn_vox_in_run_tst(1) | mod_pstn_vox_out_run_tst(1), 0u);
        if (!incoming) {
            EXPECT_EQ(vox_rows().size(), 1u);       // not confirmed: the call stays queued
        }
    }
}
