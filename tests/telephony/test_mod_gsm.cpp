// MOD_GSM's handler called directly on the simulated modem with a fresh database: the bring-up
// (device, identity, carrier defaults, refused PIN, mute modem and its retry pauses), and the SMS
// of the queue with their coding, parts and retries.
#include <fcntl.h>
#include <atomic>
#include <thread>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include "gsm_env.h"
#include "engine/engine.h"
#include "runtime/platform.h"
#include "runtime/util.h"
#include "store/store.h"
#include "telephony/app_notify.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_remote.h"
#include "telephony/app_vig.h"
#include "sim/sim_vig.h"
#include "sim/sim_cid.h"
#include "store/db_stmt_log.h"
#include "terminal/terminal.h"

namespace {
struct posted_t {
    u32 mod, eve;
    std::vector<u8> par;
};
std::mutex posted_mx;
std::vector<posted_t> posted;
void rec(u32 mod, u32 eve, const void *par)
{
    std::lock_guard<std::mutex> g(posted_mx);
    posted_t p = {mod, eve, {}};
    if (par) p.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + 600);
    posted.push_back(p);
}
}   // namespace

class gsm_mod_env : public gsm_env {
protected:
    std::string old_cwd;
    void SetUp() override
    {
        gsm_env::SetUp();
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        std::string app = rpath(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(rpath("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chdir(app.c_str()), 0);
        ASSERT_EQ(svc_db_install(1, 1), 1u);
        ASSERT_EQ(app_db_install(1, nullptr), 1u);
        {
            std::lock_guard<std::mutex> g(posted_mx);
            posted.clear();
        }
        gsm_test::stub_rec = rec;
        // the terminal's indications, as the start-up routes them
        board_term_ind_hook = [](const void *ind) { return mod_term_ind_send(static_cast<const mod_term_ind_t *>(ind)); };
        sys.mod_gsm_present_flg = 0;
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        gsm_test::stub_rec = nullptr;
        board_term_ind_hook = nullptr;
        app_info_init(0, nullptr, 0, 0);
        svc_db_install(0, 1);
        if (chdir(old_cwd.c_str()) != 0) {}
        gsm_env::TearDown();
    }
    void init(u32 ena, u32 rev = 1)
    {
        mod_gsm_init_req_t r = {ena, rev};
        mod_gsm(MOD_EVE_GSM_INIT, MOD_APP, &r);
    }
    // The bring-up requests MOD_GSM sent itself since the last call: their enable flags.
    std::string init_posts(void)
    {
        sim_modem_settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> g(posted_mx);
        std::string s;
        std::vector<posted_t> rest;
        for (const auto &p : posted)
            if (p.mod == MOD_GSM && p.eve == MOD_EVE_GSM_INIT) s += p.par[0] ? '1' : '0';
            else rest.push_back(p);
        posted.swap(rest);
        return s;
    }
    static app_db_dev_rec_t gsm_dev(void)
    {
        app_db_dev_rec_t d = {};
        app_db_dev_unique_info_get(&d, "ALARM", "ALA004");
        return d;
    }
    // The status block; its state and bars as published for the keypads and the terminal with it.
    static mod_gsm_status_t status(void)
    {
        mod_gsm_status_t s;
        mod_gsm_status_rd(reinterpret_cast<u8 *>(&s));
        EXPECT_EQ(sys_flg_get(sys.link.gsm_st), s.st);
        EXPECT_EQ(sys_flg_get(sys.link.gsm_bars), s.bars);
        return s;
    }
    static u32 log_cnt(u32 eve, u32 res)
    {
        u32 n = 0;
        std::string w = "eve = " + std::to_string(eve) + " AND res = " + std::to_string(res);
        app_db_log_rec_cnt_get(&n, w.c_str(), 0);
        return n;
    }
    // A running modem of that kind with the GSM device in place.
    void up(u32 kind)
    {
        modem_kind(kind);
        sys.gsm_hw_type = 0;
        init(1, kind != 1);
        ASSERT_EQ(status().st, GSM_ST_READY);
        init_posts();
    }
    static std::string pnl(const char *utf8)
    {
        char b[400];
        EXPECT_EQ(util_pnl_utf8_to_str(b, sizeof(b), utf8, static_cast<u32>(strlen(utf8))), 1);
        return b;
    }
    static u32 sms_put(const std::string &text, u32 tries = 3, u32 type = SMS_TYPE_EVENT)
    {
        app_db_exe_sms_rec_t r = {};
        snprintf(r.telnum_str, sizeof(r.telnum_str), "+39333123456");
        snprintf(r.message_str, sizeof(r.message_str), "%s", text.c_str());
        r.type = type;
        r.num = SMS_ALARM;
        r.gsm_live_cnt = tries;
        r.ts = svc_db_clock_get() - 1;              // due: the queue takes rows older than now
        r.abort_msk = r.area_msk = 1;
        EXPECT_EQ(app_db_exe_sms_put(&r), 1u);
        return r.id;
    }
    // The mail account, a running 2G modem and one mail of the modem bearer due.
    void modem_mail_queued(void)
    {
        ASSERT_NO_FATAL_FAILURE(gsm_test::mail_account_save());
        ASSERT_NO_FATAL_FAILURE(up(2));
        app_db_exe_email_rec_t r = {};
        snprintf(r.to_str, sizeof(r.to_str), "user@example.net");
        snprintf(r.subject_str, sizeof(r.subject_str), "Allarme");
        snprintf(r.message_str, sizeof(r.message_str), "Zona 1");
        r.gsm_live_cnt = 3;
        r.dev = APP_DB_EXE_DEV_GSM;
        r.ts = svc_db_clock_get() - 1;
        r.abort_msk = r.area_msk = 1;
        ASSERT_EQ(app_db_exe_email_put(&r), 1u);
    }
    // An alarm call to the test number over the modem, due, into *r (its id set).
    static void vox_put(app_db_exe_vox_rec_t *r)
    {
        *r = {};
        snprintf(r->telnum_str, sizeof(r->telnum_str), "+39333123456");
        r->dev = APP_DB_EXE_DEV_GSM;
        r->num = SMS_ALARM;
        r->gsm_live_cnt = 3;
        r->ts = svc_db_clock_get() - 1;
        r->abort_msk = r->area_msk = 1;
        ASSERT_EQ(app_db_exe_vox_put(r), 1u);
    }
    static u32 sms_rows(void)
    {
        u32 n = 0;
        app_db_exe_sms_rec_cnt_get(&n);
        return n;
    }
};

TEST_F(gsm_mod_env, bring_up_creates_the_device_with_identity_and_carrier_defaults)
{
    static const struct { const char *name; u32 kind; const char *post_cmd; } cases[] = {
        {"4G modem", 3, "AT+QCFG=\"nwscanmode\",0"},
        {"2G modem", 2, "AT#E2SMSRI=200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t old = gsm_dev();
        if (old.id) {
            ASSERT_EQ(app_db_dev_rec_delete(&old), 1u);
        }
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        sim_modem_cmds_clear();
        up(c.kind);
        app_db_dev_rec_t d = gsm_dev();
        ASSERT_NE(d.id, 0u);
        EXPECT_STREQ(d.sn_str, "356938035643809");
        EXPECT_STREQ(d.fw_ver_str, c.kind == 3 ? "EG91EFBR06A05M4G" : "10.00.146");
        EXPECT_EQ(d.pair_data_a, c.kind);
        EXPECT_STREQ(d.par.gsm.gsm_cre_telnum, "4242");
        EXPECT_STREQ(d.par.gsm.gsm_cre_sms, "*037#");
        EXPECT_STREQ(d.par.gsm.gsm_ope, "SIMNET");
        EXPECT_EQ(d.par.gsm.gsm_carrier_id, 2u);
        EXPECT_STREQ(d.par.gsm.gprs_apn, "apn.carrier2");
        EXPECT_NE(d.name_str[0], 0);
        mod_gsm_status_t s = status();
        EXPECT_STREQ(s.imei_str, "356938035643809");
        EXPECT_STREQ(s.ope_str, "SIMNET");
        EXPECT_EQ(sys.mod_gsm_present_flg, 1u);
        EXPECT_EQ(count_cmd(c.post_cmd), 1);
        EXPECT_NE(d.id, old.id);                                // created anew
        // a good poll gives the signal bars (quality 20: 4)
        u32 ok = 0;
        EXPECT_EQ(gsm_status(&ok), 1u);
        EXPECT_EQ(status().bars, 4);
        // later bring-ups in the same run leave the carrier settings alone
        app_db_dev_rec_t e = gsm_dev();
        snprintf(e.par.gsm.gsm_cre_telnum, sizeof(e.par.gsm.gsm_cre_telnum), "555");
        ASSERT_EQ(app_db_dev_rec_update(&e, nullptr), 1u);
        init(1, c.kind != 1);
        EXPECT_STREQ(gsm_dev().par.gsm.gsm_cre_telnum, "555");
        EXPECT_EQ(init_posts(), "");
    }
}

// Rows queued while the first bring-up runs wait for it: the modem counts as coming from its
// start and as present from its end (an alarm in the first seconds after a start is not dropped).
TEST_F(gsm_mod_env, the_modem_takes_rows_while_its_first_bring_up_runs)
{
    modem_kind(2);
    sys.gsm_hw_type = 0;
    sim_modem_fault_add({"AT+CPIN?", SIM_MODEM_FAULT_DELAY, 1500, 1});
    ASSERT_EQ(__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE), 0);
    std::atomic<bool> done{false};
    std::thread up_thread([this, &done] {
        init(1);
        done = true;
    });
    bool asked = false;
    for (int i = 0; i < 400 && !asked; i++) {
        for (const auto &c : sim_modem_cmds_get()) asked = asked || c.rfind("AT+CPIN?", 0) == 0;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(asked);
    EXPECT_FALSE(done);                             // still on its delayed answer
    EXPECT_EQ(__atomic_load_n(&sys.mod_gsm_coming_flg, __ATOMIC_ACQUIRE), 1);
    EXPECT_EQ(__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE), 0);
    up_thread.join();
    EXPECT_EQ(status().st, GSM_ST_READY);
    EXPECT_EQ(sys.mod_gsm_coming_flg, 0u);
    EXPECT_EQ(sys.mod_gsm_present_flg, 1u);
}

TEST_F(gsm_mod_env, a_refused_pin_is_sent_once_logged_once_and_the_modem_goes_off)
{
    modem_kind(2);
    sim_modem_cfg_t c = sim_modem_cfg_get();
    c.pin = "1111";                                 // the device keeps the default PIN
    sim_modem_cfg_set(c);
    init(1);
    EXPECT_EQ(status().st, GSM_ST_PIN_KO);
    EXPECT_EQ(sim_modem_pin_tries_get(), 2u);
    EXPECT_EQ(log_cnt(LOG_EVE_GSM_FAIL, LOG_RES_KO), 1u);
    EXPECT_EQ(init_posts(), "0");                   // the follow-up switches it off
    init(0);
    EXPECT_EQ(status().st, GSM_ST_OFF);
    // the simulated modem reads its supply line on its own thread
    for (int i = 0; i < 500 && sim_modem_powered_get(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim_modem_powered_get(), 0u);
    EXPECT_EQ(sys.mod_gsm_present_flg, 0u);
    // enabled again by hand: the refused PIN is not sent again, nor logged again
    sim_modem_cmds_clear();
    init(1);
    EXPECT_EQ(count_cmd("AT+CPIN=1"), 0);
    EXPECT_EQ(count_cmd("AT+CPIN=4821"), 0);
    EXPECT_EQ(sim_modem_pin_tries_get(), 2u);
    EXPECT_EQ(log_cnt(LOG_EVE_GSM_FAIL, LOG_RES_KO), 1u);
}

TEST_F(gsm_mod_env, a_mute_modem_is_retried_at_once_then_after_growing_pauses)
{
    gsm_test::fast_flg = true;
    up(2);
    EXPECT_EQ(gsm_var.reset_cnt, GSM_RESET_CNT);
    sim_modem_unplug(1);
    // the pause before each retry: none for the first two failures, then 30 s doubling
    static const int pause[] = {0, 0, 30, 60};
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        init(1);
        EXPECT_EQ(status().st, GSM_ST_OFF);
        EXPECT_EQ(gsm_var.reset_cnt, GSM_RESET_CNT - 1 - i);
        EXPECT_EQ(init_posts(), pause[i] == 0 ? "1" : "");
        EXPECT_EQ(gsm_var.retry_pause_sec, static_cast<u32>(pause[i]));
    }
    // back: a good bring-up resets the count-down and the pauses
    sim_modem_unplug(0);
    init(1);
    EXPECT_EQ(status().st, GSM_ST_READY);
    EXPECT_EQ(gsm_var.reset_cnt, GSM_RESET_CNT);
    EXPECT_EQ(gsm_var.fail_cnt, 0u);
    EXPECT_EQ(gsm_var.retry_pause_sec, 0u);
}

// The pause before a retry runs on the board's monotonic clock: the wall clock set forward does
// not end it early, nor set back hold the modem off for as long.
TEST_F(gsm_mod_env, a_paused_retry_waits_on_the_board_clock_not_the_wall_clock)
{
    gsm_test::fast_flg = true;
    up(2);
    sim_modem_unplug(1);
    for (u32 i = 0; i < 3; i++) init(1);           // the third failure in a row: 30 s
    init_posts();
    ASSERT_EQ(gsm_var.retry_pause_sec, 30u);
    static const struct { const char *name; s64 wall_shift_sec; u32 board_ms; const char *posts; } steps[] = {
        {"the wall clock a day ahead, 1 s on the board: waiting", 86400, 1000, ""},
        {"28 s more on the board: still waiting", 0, 28000, ""},
        {"the wall clock two days back, 1 s more: the pause is over", -2 * 86400, 1000, "1"},
        {"another second: the retry asked for once", 0, 1000, ""},
    };
    const mod_timer_par_t t = {GSM_TIMER_IDX, 0};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        sim_rtc_set(static_cast<u32>(static_cast<s64>(sim_rtc_get()) + st.wall_shift_sec));
        sim_mono_fake_add(static_cast<u64>(st.board_ms) * 1000000ull);
        mod_gsm(MOD_EVE_SYSTEM_TIMER, MOD_GSM, const_cast<mod_timer_par_t *>(&t));
        // MOD_GSM's own thread takes the timer too and may be the one to post: a loaded machine
        // can delay its post past init_posts()'s settle
        std::string got = init_posts();
        for (int i = 0; i < 100 && got.size() < strlen(st.posts); i++) got += init_posts();
        EXPECT_EQ(got, st.posts);
    }
    EXPECT_EQ(gsm_var.retry_pause_sec, 0u);
}

// After a good bring-up the count-down starts again at five: four mute bring-ups leave the board
// running, the fifth reboots it (the simulated board ends the process with its reboot status).
TEST_F(gsm_mod_env, the_fifth_mute_bring_up_after_a_good_one_reboots_the_board)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");     // the child sets the modem up again itself
    gsm_test::fast_flg = true;
    up(2);
    sim_modem_unplug(1);
    EXPECT_EXIT({
        for (u32 i = 0; i + 1 < GSM_RESET_CNT; i++) init(1);
        fprintf(stderr, "running after %u mute bring-ups, %u left\n", GSM_RESET_CNT - 1, gsm_var.reset_cnt);
        init(1);
        _exit(0);
    }, ::testing::ExitedWithCode(PLAT_EXIT_REBOOT), "running after 4 mute bring-ups, 1 left");
}

TEST_F(gsm_mod_env, sms_coding_and_parts_follow_the_text_and_the_modem)
{
    std::string uni;
    for (int i = 0; i < 100; i++) uni += i % 10 == 0 ? "\xC3\xA8" : "a";       // 100 characters, some "è"
    std::string brace(150, 'x');
    brace += "{{{{{{{{{{";                                                    // 160 characters, 170 septets
    static const struct {
        const char *name;
        u32 kind;
        bool unicode_text, brace_text;
        const char *plain;
        std::vector<u32> lens;                      // characters of each part
        u32 tot, dcs;
    } cases[] = {
        {"4G, ASCII text first after the bring-up: coding 0", 3, false, false, "Allarme zona 1", {14}, 0, 0},
        {"4G, 100 Unicode characters: 67 + 33, total 2", 3, true, false, nullptr, {67, 33}, 2, 8},
        {"4G, 170 septets: parts of 153 at most", 3, false, true, nullptr, {151, 9}, 2, 0},
        {"2G, 100 Unicode characters: two single SMS", 2, true, false, nullptr, {70, 30}, 0, 8},
        {"2G, 170 septets: two single SMS", 2, false, true, nullptr, {155, 5}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        up(c.kind);
        size_t before = sim_modem_outbox_get().size();
        std::string text = c.unicode_text ? pnl(uni.c_str()) : c.brace_text ? brace : std::string(c.plain);
        u32 id = sms_put(text);
        EXPECT_EQ(gsm_sms_out(), 1u);
        auto out = sim_modem_outbox_get();
        ASSERT_EQ(out.size() - before, c.lens.size());
        std::string joined;
        for (size_t i = 0; i < c.lens.size(); i++) {
            const auto &o = out[before + i];
            EXPECT_EQ(o.number, "+39333123456");
            EXPECT_EQ(o.dcs, c.dcs);
            EXPECT_EQ(o.tot, c.tot);
            EXPECT_EQ(o.seq, c.tot ? i + 1 : 0);
            if (c.tot) {
                EXPECT_EQ(o.ref, id & 0xFF);
            }
            joined += o.text;
        }
        std::string want = c.unicode_text ? uni : text;
        EXPECT_EQ(joined, want);
        EXPECT_EQ(sms_rows(), 0u);
        EXPECT_EQ(log_cnt(LOG_EVE_SMS_OUT, LOG_RES_OK), 1u);
        svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
    }
}

TEST_F(gsm_mod_env, a_refused_sms_is_tried_three_times_3_s_apart_unless_aborted)
{
    up(3);
    sim_modem_cfg_t c = sim_modem_cfg_get();
    c.sms_refuse = 1;
    sim_modem_cfg_set(c);
    u32 id = sms_put("Allarme");
    for (u32 left = 3; left > 0; left--) {
        SCOPED_TRACE(left);
        app_db_exe_sms_rec_t r = {};
        ASSERT_EQ(app_db_exe_sms_rd(&r), 1u);
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.gsm_live_cnt, left);
        u32 now = svc_db_clock_get();
        EXPECT_EQ(gsm_sms_out(), 1u);
        if (left > 1) {
            svc_db_qres_t q = {};
            ASSERT_EQ(app_db_exe_sms_rec_select(id, nullptr, nullptr, 0, 1, &q), 1u);
            ASSERT_EQ(app_db_exe_sms_rec_fetch(&r, &q), 1u);
            svc_db_qres_free(&q);
            EXPECT_EQ(r.gsm_live_cnt, left - 1);
            EXPECT_GE(r.ts, now + 3);
            EXPECT_LE(r.ts, svc_db_clock_get() + 3);
            svc_db_ram_exec(("UPDATE tbl_exe_sms SET ts = 1 WHERE id = " + std::to_string(id)).c_str(), nullptr);
        }
    }
    EXPECT_EQ(sms_rows(), 0u);
    EXPECT_EQ(log_cnt(LOG_EVE_SMS_OUT, LOG_RES_KO), 3u);
    // a row whose areas were aborted while it failed is dropped at once
    sms_put("Allarme", 3);
    mod_gsm_sms_out_async_abort(1);
    gsm_var.sms_abort_msk = 0;                      // cleared when the item starts...
    EXPECT_EQ(gsm_sms_out(), 1u);
    EXPECT_EQ(sms_rows(), 1u);
    svc_db_ram_exec("UPDATE tbl_exe_sms SET ts = 1", nullptr);
    struct abort_during {                           // ...and set again while it runs
        std::thread t;
        std::atomic<bool> stop{false};
        abort_during()
        {
            t = std::thread([this] {
                while (!stop) {
                    mod_gsm_sms_out_async_abort(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        ~abort_during()
        {
            stop = true;
            t.join();
        }
    };
    {
        abort_during a;
        EXPECT_EQ(gsm_sms_out(), 1u);
    }
    EXPECT_EQ(sms_rows(), 0u);
}

TEST_F(gsm_mod_env, serving_cell_answers)
{
    static const struct { const char *answ; u32 ok, tech; } cases[] = {
        {"\r\n+QENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",222,88\r\n\r\nOK\r\n", 1, GSM_ACCESS_TECH_LTE},
        {"\r\n+QENG: \"servingcell\",\"CONNECT\",\"WCDMA\",222,88\r\n\r\nOK\r\n", 1, GSM_ACCESS_TECH_WCDMA},
        {"\r\n+QENG: \"servingcell\",\"LIMSRV\",\"GSM\",222\r\n\r\nOK\r\n", 1, GSM_ACCESS_TECH_GSM},
        {"\r\n+QENG: \"servingcell\",\"NOCONN\",\"NR5G\",1\r\nOK\r\n", 0, 0},
        {"\r\n+QENG: \"servingcell\",\"NOCONN\",LTE,1\r\nOK\r\n", 0, 0},
        {"\r\n+QENG: \"servingcell\",\"NOCONN\",\"LTE", 0, 0},
        {"\r\nERROR\r\n", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answ);
        u32 tech = 99;
        EXPECT_EQ(gsm_serving_cell_parse(c.answ, static_cast<u32>(strlen(c.answ)), &tech), c.ok);
        if (c.ok) {
            EXPECT_EQ(tech, c.tech);
        }
    }
}

namespace {
std::atomic<int> pending_at_start{-1};
// The voice menu stands in here as one that ends at once, unconfirmed.
void rec_pending(u32 mod, u32 eve, const void *par)
{
    if (mod == MOD_REMOTE && eve == MOD_EVE_REMOTE_START) {
        pending_at_start = static_cast<int>(mod_cen_eve_pending_tst(1));
        sys_guard g(SYS_MUTEX_REMOTE);
        remote_var.res = REMOTE_RES_NONE;
        remote_var.st = REMOTE_ST_END;
    }
    rec(mod, eve, par);
}
}   // namespace

TEST_F(gsm_mod_env, voice_calls_dialled_answered_and_retried)
{
    static const struct {
        const char *name;
        u32 answer_ms, busy, abort;
        u32 rows, live, retry_sec;          // rows left, its tries, due after
        const char *end;                    // how the call ended at the modem
        int remote;                         // the voice menu started (and the engine saw the call)
        u32 log_res;                        // event log 25: 5 answered, else KO
    } cases[] = {
        {"answered, menu unconfirmed: retried in 180 s", 3000, 0, 0, 1, 2, 180, "hung up", 1, 5},
        {"never answered: the 40 s window, retried", 0, 0, 0, 1, 2, 180, "hung up", 0, LOG_RES_KO},
        {"busy: retried", 3000, 1, 0, 1, 2, 180, nullptr, 0, LOG_RES_KO},
        {"disarmed while ringing: dropped, the call ended", 0, 0, 1, 0, 0, 0, "hung up", 0, LOG_RES_KO},
    };
    up(3);
    gsm_test::stub_rec = rec_pending;
    gsm_test::fast_flg = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_cfg_t m = sim_modem_cfg_get();
        m.call_answer_ms = c.answer_ms;
        m.call_busy = c.busy;
        sim_modem_cfg_set(m);
        size_t calls_before = sim_modem_calls_get().size();
        pending_at_start = -1;
        app_db_exe_vox_rec_t r;
        ASSERT_NO_FATAL_FAILURE(vox_put(&r));
        std::atomic<bool> stop{false};
        std::thread ab;
        if (c.abort)
            ab = std::thread([&stop, calls_before] {
                while (!stop && sim_modem_calls_get().size() == calls_before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                while (!stop) {
                    mod_gsm_vox_out_async_abort(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        u32 now = svc_db_clock_get();
        EXPECT_EQ(gsm_vox_out(), 1u);
        stop = true;
        if (ab.joinable()) ab.join();
        EXPECT_EQ(gsm_var.vox_out_run_msk.load(), 0u);
        auto calls = sim_modem_calls_get();
        ASSERT_EQ(calls.size(), calls_before + 1);
        EXPECT_EQ(calls.back().number, "+39333123456");
        if (c.end) {
            EXPECT_EQ(calls.back().end, c.end);
        }
        EXPECT_EQ(pending_at_start.load(), c.remote ? 1 : -1);
        u32 n = 0;
        app_db_exe_vox_rec_cnt_get(&n);
        EXPECT_EQ(n, c.rows);
        if (c.rows) {
            svc_db_qres_t q = {};
            ASSERT_EQ(app_db_exe_vox_rec_select(r.id, nullptr, nullptr, 0, 1, &q), 1u);
            ASSERT_EQ(app_db_exe_vox_rec_fetch(&r, &q), 1u);
            svc_db_qres_free(&q);
            EXPECT_EQ(r.gsm_live_cnt, c.live);
            EXPECT_GE(r.ts, now + c.retry_sec);
        }
        EXPECT_EQ(log_cnt(LOG_EVE_VOX_OUT_GSM, c.log_res), 1u);
        svc_db_ram_exec("DELETE FROM tbl_exe_vox", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
    }
}

// A due SMS goes before a due call, also when the call is the one the pass found (an SMS that came
// due once its look at the SMS queue was over): the call waits for the next pass.
TEST_F(gsm_mod_env, a_due_sms_goes_before_the_call_that_would_hold_the_modem)
{
    up(3);
    gsm_test::stub_rec = rec_pending;
    gsm_test::fast_flg = true;
    const size_t calls_before = sim_modem_calls_get().size(), sent_before = sim_modem_outbox_get().size();
    app_db_exe_vox_rec_t r;
    ASSERT_NO_FATAL_FAILURE(vox_put(&r));
    sms_put("Allarme");
    EXPECT_EQ(gsm_vox_out(), 1u);
    EXPECT_EQ(sim_modem_outbox_get().size(), sent_before + 1);
    EXPECT_EQ(sms_rows(), 0u);
    EXPECT_EQ(sim_modem_calls_get().size(), calls_before);
    u32 n = 0;
    app_db_exe_vox_rec_cnt_get(&n);
    EXPECT_EQ(n, 1u);                               // still queued
    EXPECT_EQ(gsm_vox_out(), 1u);                   // no SMS left: the call
    EXPECT_EQ(sim_modem_calls_get().size(), calls_before + 1);
    svc_db_ram_exec("DELETE FROM tbl_exe_vox", nullptr);
}

namespace {
// The alerts sent to the terminals since the last call: "target|text|time-out|show" each.
std::vector<std::string> alerts(void)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(posted_mx);
    std::vector<std::string> v;
    std::vector<posted_t> rest;
    for (const auto &p : posted) {
        u32 kind = 0;
        if (p.mod == MOD_TERM && p.par.size() >= 600) memcpy(&kind, p.par.data() + 64, 4);
        if (kind != 52) {
            rest.push_back(p);
            continue;
        }
        const u8 *pay = p.par.data() + 68;
        u32 tout = 0, show = 0;
        memcpy(&tout, pay + 164, 4);
        memcpy(&show, pay + 168, 4);
        v.push_back(std::string(reinterpret_cast<const char *>(p.par.data())) + "|" + reinterpret_cast<const char *>(pay) + "|" +
                    std::to_string(tout) + "|" + std::to_string(show));
    }
    posted.swap(rest);
    return v;
}
std::string tr(const char *key)
{
    char b[200] = "";
    app_info_str_lang_translate(key, b, sizeof(b));
    return b;
}
}   // namespace

TEST_F(gsm_mod_env, credit_check_by_ussd_sms_or_call)
{
    up(3);
    alerts();
    mod_gsm_cre_req_t req = {};
    snprintf(req.term_str, sizeof(req.term_str), "T1");
    // USSD (the carrier's default "*037#"): asked at the next tick, the answer to the terminal
    mod_gsm(MOD_EVE_GSM_CRE_REQ, MOD_TERM, &req);
    EXPECT_EQ(mod_gsm_cre_run_tst(), 1u);
    u32 reason = 0;
    EXPECT_EQ(mod_gsm_cre_preactions(&reason), 0u);
    EXPECT_EQ(reason, 102u);
    mod_gsm(MOD_EVE_GSM_CRE_REQ, MOD_TERM, &req);          // a second request is ignored
    EXPECT_EQ(gsm_cre_ussd_tick(), 1u);
    EXPECT_EQ(sim_modem_ussd_last_get(), "*037#");
    EXPECT_EQ(mod_gsm_cre_run_tst(), 0u);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"T1|" + tr("@MSG_SIM_CRE_REQ_ID") + "|60|1",
                                                   "T1|Credito residuo 5,20 EUR|0|0"}));
    // an SMS to the carrier, or a call when only its number is set
    static const struct { const char *name, *cre, *num; u32 sms, vox; } cases[] = {
        {"text and number: an SMS", "SALDO", "4242", 1, 0},
        {"number only: a call", "", "4242", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t d = gsm_dev();
        snprintf(d.par.gsm.gsm_cre_sms, sizeof(d.par.gsm.gsm_cre_sms), "%s", c.cre);
        snprintf(d.par.gsm.gsm_cre_telnum, sizeof(d.par.gsm.gsm_cre_telnum), "%s", c.num);
        ASSERT_EQ(app_db_dev_rec_update(&d, nullptr), 1u);
        EXPECT_EQ(mod_gsm_cre_preactions(&reason), 1u);
        mod_gsm(MOD_EVE_GSM_CRE_REQ, MOD_TERM, &req);
        EXPECT_EQ(mod_gsm_cre_run_tst(), 1u);
        EXPECT_EQ(sms_rows(), c.sms);
        u32 n = 0;
        app_db_exe_vox_rec_cnt_get(&n);
        EXPECT_EQ(n, c.vox);
        if (c.sms) {
            app_db_exe_sms_rec_t r = {};
            svc_db_ram_exec("UPDATE tbl_exe_sms SET ts = 1", nullptr);
            ASSERT_EQ(app_db_exe_sms_rd(&r), 1u);
            EXPECT_STREQ(r.telnum_str, "4242");
            EXPECT_STREQ(r.message_str, "SALDO");
            EXPECT_EQ(r.type, SMS_TYPE_REQ);
            EXPECT_EQ(r.num, SMS_REQ_CRE);
        }
        // no answer within 60 s
        mod_countdown_expired_t e = {GSM_SLOT_CRE, 0, 0, 0};
        mod_gsm(MOD_EVE_COUNTDOWN_EXPIRED, MOD_COUNTDOWN, &e);
        EXPECT_EQ(mod_gsm_cre_run_tst(), 0u);
        auto a = alerts();
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[1], "T1|" + tr("@MSG_SIM_CRE_REQ_TOUT_ID") + "|0|0");
        svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_vox", nullptr);
    }
    // nothing to ask with; the modem off
    app_db_dev_rec_t d = gsm_dev();
    d.par.gsm.gsm_cre_sms[0] = d.par.gsm.gsm_cre_telnum[0] = 0;
    ASSERT_EQ(app_db_dev_rec_update(&d, nullptr), 1u);
    EXPECT_EQ(mod_gsm_cre_preactions(&reason), 0u);
    EXPECT_EQ(reason, 100u);
    init(0);
    EXPECT_EQ(mod_gsm_cre_preactions(&reason), 0u);
    EXPECT_EQ(reason, 101u);
}

TEST_F(gsm_mod_env, sim_expiry_reminder_months_ahead)
{
    up(3);
    app_db_dev_rec_t d = gsm_dev();
    d.par.gsm.sim_expire = 12;
    d.par.gsm.sim_expire_ts = 0;
    ASSERT_EQ(app_db_dev_rec_update(&d, nullptr), 1u);
    const u32 now = svc_db_clock_get();
    mod_gsm(MOD_EVE_GSM_SIM_EXPIRE_UPDATE, MOD_GSM, nullptr);
    const u32 ts = gsm_dev().par.gsm.sim_expire_ts;
    EXPECT_GE(ts, now + 360u * 86400u);
    EXPECT_LE(ts, svc_db_clock_get() + 360u * 86400u);
    mod_gsm(MOD_EVE_GSM_SIM_EXPIRE_UPDATE, MOD_GSM, nullptr);      // not due: unchanged
    EXPECT_EQ(gsm_dev().par.gsm.sim_expire_ts, ts);
    // the terminal's question: whole months left
    alerts();
    u8 req[256] = {};
    snprintf(reinterpret_cast<char *>(req + 4), 64, "T2");
    mod_gsm(MOD_EVE_GSM_SIM_EXPIRE_REQ, MOD_TERM, req);
    auto a = alerts();
    ASSERT_EQ(a.size(), 1u);
    const std::string t = tr("@MSG_SIM_EXPIRE_ID");
    if (t.find('%') == std::string::npos) {
        EXPECT_EQ(a[0], "T2|" + t + "|0|0");                        // a text without the number
    } else {
        EXPECT_NE(a[0].find("11"), std::string::npos) << a[0];     // 359.99 days: 11 whole months
    }
    // past the reminder: the hourly check asks for the next one
    d = gsm_dev();
    d.par.gsm.sim_expire_ts = now - 1;
    ASSERT_EQ(app_db_dev_rec_update(&d, nullptr), 1u);
    {
        std::lock_guard<std::mutex> g(posted_mx);
        posted.clear();
    }
    mod_countdown_expired_t e = {GSM_SLOT_SIM, 0, 0, 0};
    mod_gsm(MOD_EVE_COUNTDOWN_EXPIRED, MOD_COUNTDOWN, &e);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(posted_mx);
    int upd = 0;
    for (const auto &p : posted) upd += p.mod == MOD_GSM && p.eve == MOD_EVE_GSM_SIM_EXPIRE_UPDATE;
    EXPECT_EQ(upd, 1);
}

TEST_F(gsm_mod_env, pause_lends_the_modem_and_a_bring_up_waits_for_its_end)
{
    static const struct { const char *name; u32 kind, tech; } cases[] = {
        {"4G: the serving cell is read", 3, GSM_ACCESS_TECH_LTE},
        {"2G: no serving cell, WCDMA kept", 2, GSM_ACCESS_TECH_WCDMA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        up(c.kind);
        mod_gsm_pause_reply_t reply;
        reply.done = 0;
        reply.result = 0;
        mod_gsm_pause_req_t req = {1, 0, reinterpret_cast<uintptr_t>(&reply)};
        mod_gsm(MOD_EVE_GSM_PAUSE, MOD_PPP, &req);
        EXPECT_EQ(reply.done.load(), 1u);
        EXPECT_EQ(reply.result.load(), 1u);
        EXPECT_EQ(gsm_var.paused_flg.load(), 1u);
        EXPECT_EQ(mod_gsm_access_tech_get(), c.tech);
        EXPECT_EQ(count_cmd("AT+CGDCONT=1,\"IP\",\"apn.carrier2\",\"0.0.0.0\",0,0"), 1);
        // a bring-up request meanwhile is kept for the end; a tick does nothing
        sim_modem_cmds_clear();
        init(1);
        mod_timer_par_t t = {};
        t.timer_idx = GSM_TIMER_IDX;
        mod_gsm(MOD_EVE_SYSTEM_TIMER, MOD_SELF, &t);
        EXPECT_TRUE(sim_modem_cmds_get().empty());
        EXPECT_EQ(init_posts(), "");
        req.flag = 0;
        reply.done = 0;
        mod_gsm(MOD_EVE_GSM_PAUSE, MOD_PPP, &req);
        EXPECT_EQ(reply.result.load(), 1u);
        EXPECT_EQ(gsm_var.paused_flg.load(), 0u);
        EXPECT_EQ(init_posts(), "1");                   // replayed
    }
    // a modem that is not registered is not lent
    sim_modem_cfg_t m = sim_modem_cfg_get();
    m.creg = 0;
    sim_modem_cfg_set(m);
    mod_gsm_pause_reply_t reply;
    reply.done = 0;
    reply.result = 1;
    mod_gsm_pause_req_t req = {1, 0, reinterpret_cast<uintptr_t>(&reply)};
    mod_gsm(MOD_EVE_GSM_PAUSE, MOD_PPP, &req);
    EXPECT_EQ(reply.done.load(), 1u);
    EXPECT_EQ(reply.result.load(), 0u);
    EXPECT_EQ(gsm_var.paused_flg.load(), 0u);
}

namespace {
// The modem lent to PPP (1) or taken back (0) as MOD_PPP asks; the result.
u32 pause(u32 flag)
{
    mod_gsm_pause_reply_t reply;
    reply.done = 0;
    reply.result = 0;
    mod_gsm_pause_req_t req = {flag, 0, reinterpret_cast<uintptr_t>(&reply)};
    mod_gsm(MOD_EVE_GSM_PAUSE, MOD_PPP, &req);
    EXPECT_EQ(reply.done.load(), 1u);
    return reply.result;
}
// A start script on the port the panel has closed: a packet-data dial, answered CONNECT; it ends
// without hanging up, the line left in data mode.
void script_dial(void)
{
    const int fd = open(sim_pty_slave_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ATD*99#\r", 8), 8);
    std::string got;
    for (int i = 0; i < 5000 && got.find("CONNECT") == std::string::npos; i++) {
        sim_modem_settle();
        char b[64];
        const ssize_t n = read(fd, b, sizeof(b));
        if (n > 0) got.append(b, static_cast<size_t>(n));
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
    ASSERT_NE(got.find("CONNECT"), std::string::npos) << got;
}
}   // namespace

// The port back from PPP: whether the start script's call left the line in data mode or not, the
// escape, the hang-up and an answered AT come before anything else; no command text reaches the
// PPP peer and the next SMS goes out.
TEST_F(gsm_mod_env, the_port_back_from_ppp_is_escaped_and_answers_at_before_any_command)
{
    static const struct { const char *name; bool dial; } cases[] = {
        {"the start script's call left in data mode", true},
        {"the line already in command mode", false},
    };
    up(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pause(1), 1u);
        if (c.dial) script_dial();
        sim_modem_cmds_clear();
        EXPECT_EQ(pause(0), 1u);
        EXPECT_EQ(gsm_var.paused_flg.load(), 0u);
        EXPECT_EQ(sim_modem_cmds_get(), (std::vector<std::string>{"ATH", "AT"}));
        EXPECT_EQ(status().st, GSM_ST_READY);
        const size_t before = sim_modem_outbox_get().size();
        sms_put("Allarme");
        EXPECT_EQ(gsm_sms_out(), 1u);
        ASSERT_EQ(sim_modem_outbox_get().size(), before + 1);
        EXPECT_EQ(sim_modem_outbox_get().back().text, "Allarme");
        EXPECT_EQ(sms_rows(), 0u);
    }
    EXPECT_EQ(sim_modem_sock_sent_get(), "");
    EXPECT_EQ(init_posts(), "");
}

// A modem that never answers AT after PPP is a mute bring-up: counted towards the reboot, its
// status off and a bring-up asked for; meanwhile a due SMS costs no command. The bring-up's power
// cycle gets it back.
TEST_F(gsm_mod_env, a_modem_mute_after_ppp_is_a_mute_bring_up_and_gets_no_command)
{
    gsm_test::fast_flg = true;
    up(3);
    ASSERT_EQ(pause(1), 1u);
    script_dial();
    sim_modem_fault_add({"AT", SIM_MODEM_FAULT_SILENT, 0, 0});
    sim_modem_cmds_clear();
    EXPECT_EQ(pause(0), 1u);
    EXPECT_EQ(gsm_var.paused_flg.load(), 0u);
    const std::vector<std::string> escapes = {"ATH", "AT", "ATH", "AT"};
    EXPECT_EQ(sim_modem_cmds_get(), escapes);
    EXPECT_EQ(status().st, GSM_ST_OFF);
    EXPECT_EQ(gsm_var.reset_cnt, GSM_RESET_CNT - 1);
    EXPECT_EQ(gsm_var.fail_cnt, 1u);
    EXPECT_EQ(init_posts(), "1");
    sms_put("Allarme");
    mod_timer_par_t t = {};
    t.timer_idx = GSM_TIMER_IDX;
    mod_gsm(MOD_EVE_SYSTEM_TIMER, MOD_SELF, &t);
    EXPECT_EQ(sim_modem_cmds_get(), escapes);
    EXPECT_EQ(sms_rows(), 1u);
    sim_modem_fault_clear("");
    init(1);
    EXPECT_EQ(status().st, GSM_ST_READY);
    EXPECT_EQ(gsm_sms_out(), 1u);
    const auto outbox = sim_modem_outbox_get();
    ASSERT_FALSE(outbox.empty());
    EXPECT_EQ(outbox.back().text, "Allarme");
    EXPECT_EQ(sim_modem_sock_sent_get(), "");
}

TEST_F(gsm_mod_env, dc09_report_over_the_2g_modem_socket)
{
    static const char *const KEY = "000102030405060708090A0B0C0D0E0F";
    ASSERT_EQ(sim_vig_start(0, 0), 1);
    struct vig_stop_t {
        ~vig_stop_t() { sim_vig_stop(); }
    } vig_stop;
    sim_vig_account_set("1234", "");
    sim_vig_account_set("4321", KEY);
    up(2);
    app_db_dev_rec_t w;
    ASSERT_EQ(app_db_dev_unique_info_get(&w, "ALARM", "ALA102"), 1u);
    w.par.wifi.wifi_mode = 3;                       // no station: the modem carries the report
    ASSERT_EQ(app_db_dev_rec_update(&w, nullptr), 1u);
    static const struct {
        const char *name, *acct;
        std::vector<u32> script;
        u32 frames, left, live;
    } cases[] = {
        {"plain, acknowledged", "1234", {}, 1, 0, 0},
        {"encrypted, acknowledged", "4321", {}, 1, 0, 0},
        {"silent receiver: one try gone, due again in 60 s", "1234", {SIM_VIG_SILENT}, 1, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_vigilanza", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_vig", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        sim_vig_frames_clear();
        sim_vig_script_clear();
        for (u32 a : c.script) sim_vig_script_push(a);
        app_db_vig_rec_t ch;
        app_db_vig_rec_getdef(&ch);
        ch.ena_flg = 1;
        ch.eve_msk = 0xFFFFFFFFu;
        ch.type = APP_VIG_TYPE_IP;
        ch.prot = APP_VIG_PROT_SIA;
        snprintf(ch.code_str, sizeof(ch.code_str), "%s", c.acct);
        snprintf(ch.ip.key_str, sizeof(ch.ip.key_str), "%s", std::string(c.acct) == "4321" ? KEY : "");
        ch.ip.ip_adr = 0x7F000001;
        ch.ip.ip_port = sim_vig_tcp_port();
        ASSERT_EQ(app_db_vig_rec_insert(&ch), 1u);
        app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
        svc_db_ram_exec("UPDATE tbl_exe_vig SET ts = 1", nullptr);
        app_db_exe_vig_rec_t r = {};
        ASSERT_EQ(app_db_exe_vig_rd(APP_DB_EXE_DEV_GSM, 1, 0, 0, &r), 1u);
        const u32 now = svc_db_clock_get();
        EXPECT_EQ(gsm_vig_sia(), 1u);
        EXPECT_EQ(sim_modem_sock_get(), "");       // closed again
        auto f = sim_vig_frames();
        ASSERT_EQ(f.size(), c.frames);
        for (const auto &x : f) {
            EXPECT_EQ(x.fault, "");
            EXPECT_EQ(x.token, "SIA-DCS");
            EXPECT_EQ(x.accnt, c.acct);
            EXPECT_EQ(x.enc, std::string(c.acct) == "4321");
        }
        u32 n = 0;
        {
            svc_db_qres_t q = nullptr;
            app_db_exe_vig_rec_t x;
            if (app_db_exe_vig_rec_select(0, nullptr, nullptr, 0, 0, &q))
                while (app_db_exe_vig_rec_fetch(&x, &q)) n++;
            svc_db_qres_free(&q);
        }
        EXPECT_EQ(n, c.left);
        if (c.left) {
            ASSERT_EQ(app_db_exe_vig_rd(0, 1, 0, 0, &r), 0u);         // not due yet
            svc_db_qres_t q = nullptr;
            ASSERT_EQ(app_db_exe_vig_rec_select(r.id, nullptr, nullptr, 0, 1, &q), 1u);
            ASSERT_EQ(app_db_exe_vig_rec_fetch(&r, &q), 1u);
            svc_db_qres_free(&q);
            EXPECT_EQ(r.gsm_live_cnt, c.live);
            EXPECT_GE(r.ts, now + 60);
        }
        EXPECT_EQ(log_cnt(LOG_EVE_VIG, c.left ? LOG_RES_KO : LOG_RES_OK), 1u);
    }
}

namespace {
// The application clock on the board's (fake) monotonic clock, so that due times follow the
// modem's pauses.
u32 mono_clock(void)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    return 1700000000u + static_cast<u32>(ts.tv_sec);
}
// When the centre takes a frame: the row burst_id becomes due burst_delay s later (once).
std::atomic<u32> burst_id{0}, burst_delay{0};
void burst_hook(const sim_vig_frame_t &)
{
    const u32 id = burst_id.exchange(0);
    if (!id) return;
    const std::string sql = "UPDATE tbl_exe_vig SET ts = " + std::to_string(svc_db_clock_get() + burst_delay.load()) +
                            " WHERE id = " + std::to_string(id);
    svc_db_ram_exec(sql.c_str(), nullptr);
}
u32 cmd_cnt(const std::string &prefix)
{
    u32 n = 0;
    for (const auto &c : sim_modem_cmds_get()) n += c.rfind(prefix, 0) == 0;
    return n;
}
}   // namespace

// A report that becomes due while the modem's link to the centre is being closed goes over that
// link: during the socket's guard silence over the same socket; during the context's pause before
// it is switched off over a socket of its own on the same context. One due after the close gets a
// link of its own. Each is acknowledged once, in the queue's order.
TEST_F(gsm_mod_env, a_report_due_before_the_link_is_closed_goes_over_it)
{
    ASSERT_EQ(sim_vig_start(0, 0), 1);
    struct restore_t {
        ~restore_t()
        {
            sim_vig_frame_hook_set(nullptr);
            sim_vig_stop();
            sim_vig_clock_set(0);
            svc_db_clock_fn_set(nullptr);
        }
    } restore;
    svc_db_clock_fn_set(mono_clock);
    sim_vig_frame_hook_set(burst_hook);
    sim_vig_account_set("1234", "");
    up(2);
    app_db_dev_rec_t w;
    ASSERT_EQ(app_db_dev_unique_info_get(&w, "ALARM", "ALA102"), 1u);
    w.par.wifi.wifi_mode = 3;                       // no station: the modem carries the reports
    ASSERT_EQ(app_db_dev_rec_update(&w, nullptr), 1u);
    svc_db_exec("DELETE FROM tbl_vigilanza", nullptr);
    app_db_vig_rec_t ch;
    app_db_vig_rec_getdef(&ch);
    ch.ena_flg = 1;
    ch.eve_msk = 0xFFFFFFFFu;
    ch.type = APP_VIG_TYPE_IP;
    ch.prot = APP_VIG_PROT_SIA;
    snprintf(ch.code_str, sizeof(ch.code_str), "1234");
    ch.ip.ip_adr = 0x7F000001;
    ch.ip.ip_port = sim_vig_tcp_port();
    ASSERT_EQ(app_db_vig_rec_insert(&ch), 1u);
    static const struct {
        const char *name;
        u32 delay_s;                                // the second row due so long after the first frame
        u32 links, sockets;
    } cases[] = {
        {"due in the socket's guard: the same socket", 1, 1, 1},
        {"due in the context's pause: a socket of its own on the same context", 6, 1, 2},
        {"due after the close: a link of its own", 25, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_ram_exec("DELETE FROM tbl_exe_vig", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        sim_vig_frames_clear();
        sim_modem_cmds_clear();
        app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
        app_vig_def_send(VIG_INS, nullptr, 1, 0, 0, nullptr);
        svc_db_ram_exec("UPDATE tbl_exe_vig SET ts = 4000000000", nullptr);
        std::vector<app_db_exe_vig_rec_t> rows;
        {
            svc_db_qres_t q = nullptr;
            app_db_exe_vig_rec_t x;
            if (app_db_exe_vig_rec_select(0, nullptr, "ord ASC", 0, 0, &q))
                while (app_db_exe_vig_rec_fetch(&x, &q)) rows.push_back(x);
            svc_db_qres_free(&q);
        }
        ASSERT_EQ(rows.size(), 2u);
        const app_db_exe_vig_rec_t first = rows[0], second = rows[1];
        svc_db_ram_exec(("UPDATE tbl_exe_vig SET ts = 1 WHERE id = " + std::to_string(first.id)).c_str(), nullptr);
        burst_delay = c.delay_s;
        burst_id = second.id;
        sim_vig_clock_set(svc_db_clock_get());
        EXPECT_EQ(gsm_vig_sia(), 1u);
        EXPECT_EQ(sim_modem_sock_get(), "");       // closed after the last
        if (c.links == 2) {
            EXPECT_EQ(sim_vig_frames().size(), 1u);
            sim_mono_fake_add(static_cast<u64>(c.delay_s + 2) * 1000000000ull);
            sim_vig_clock_set(svc_db_clock_get());
            EXPECT_EQ(gsm_vig_sia(), 1u);
        }
        const auto f = sim_vig_frames();
        ASSERT_EQ(f.size(), 2u);
        for (const auto &x : f) {
            EXPECT_EQ(x.fault, "");
            EXPECT_EQ(x.answ, static_cast<u32>(SIM_VIG_ACK));
        }
        EXPECT_EQ(f[0].data, "#1234|NBA");          // the queue's order: the alarm, then the arming
        EXPECT_EQ(f[1].data, "#1234|NCL");
        EXPECT_EQ(f[1].seq, f[0].seq + 1);
        app_db_exe_vig_rec_t x;
        EXPECT_EQ(app_db_exe_vig_rd(0, 1, 0, 0, &x), 0u);
        svc_db_ram_exec("UPDATE tbl_exe_vig SET ts = 1", nullptr);
        EXPECT_EQ(app_db_exe_vig_rd(0, 1, 0, 0, &x), 0u);     // none left, due or not
        EXPECT_EQ(cmd_cnt("AT#GPRS=1"), c.links);
        EXPECT_EQ(cmd_cnt("AT#GPRS=0"), c.links);
        EXPECT_EQ(cmd_cnt("AT#SKTD="), c.sockets);
        EXPECT_EQ(log_cnt(LOG_EVE_VIG, LOG_RES_OK), 2u);
    }
}

TEST_F(gsm_mod_env, failed_polls_restart_the_modem_and_a_day_restarts_it_too)
{
    gsm_test::fast_flg = true;
    up(2);
    sim_modem_unplug(1);
    u32 ok = 1;
    for (u32 i = 1; i < GSM_POLL_FAIL_MAX; i++) {
        EXPECT_EQ(gsm_status(&ok), 0u);
        EXPECT_EQ(ok, 1u);
    }
    EXPECT_EQ(init_posts(), "");
    EXPECT_EQ(gsm_status(&ok), 0u);                 // the 20th in a row
    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(init_posts(), "1");
    EXPECT_EQ(gsm_var.poll_fail_cnt, 0u);
    EXPECT_EQ(gsm_var.reinit_cnt, 1u);
    sim_modem_unplug(0);
    EXPECT_EQ(gsm_status(&ok), 1u);                 // a good poll clears both counts
    EXPECT_EQ(gsm_var.reinit_cnt, 0u);
    // 23 hours after the bring-up the tick asks for a new one
    gsm_var.reinit_sec = GSM_DAILY_SEC - 1;
    gsm_var.sms_poll_sec = 10;
    mod_timer_par_t t = {};
    t.timer_idx = GSM_TIMER_IDX;
    mod_gsm(MOD_EVE_SYSTEM_TIMER, MOD_SELF, &t);
    EXPECT_EQ(init_posts(), "1");
    EXPECT_EQ(gsm_var.reinit_sec, 0u);
}

TEST_F(gsm_mod_env, a_mail_of_the_modem_bearer_goes_through_its_mail_client)
{
    ASSERT_NO_FATAL_FAILURE(modem_mail_queued());
    EXPECT_EQ(gsm_email_out(), 1u);
    auto m = sim_modem_mails_get();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].server, "smtp.example.net");
    u32 n = 0;
    app_db_exe_email_rec_cnt_get(&n);
    EXPECT_EQ(n, 0u);                               // sent: the row is gone
}

// As for an SMS, a mail the modem sent leaves the queue (and its durable copy) before its "sent"
// log row, so that a stop between the two never sends it again after the restart.
TEST_F(gsm_mod_env, a_mail_the_modem_sent_leaves_the_queue_before_its_sent_log_row)
{
    ASSERT_NO_FATAL_FAILURE(modem_mail_queued());
    int del = -1, log = -1;
    std::string stmts;
    {
        db_stmt_log t;
        EXPECT_EQ(gsm_email_out(), 1u);
        del = t.first("DELETE FROM tbl_exe_email");
        log = t.first("INSERT INTO tbl_log");
        stmts = t.all();
    }
    ASSERT_EQ(sim_modem_mails_get().size(), 1u);
    ASSERT_GE(del, 0) << stmts;
    ASSERT_GE(log, 0) << stmts;
    EXPECT_LT(del, log) << stmts;
    EXPECT_EQ(log_cnt(LOG_EVE_EMAIL_GSM, LOG_RES_OK), 1u);
}

TEST_F(gsm_mod_env, report_retries_alternate_numbers_and_hand_off_to_ip)
{
    gsm_test::fast_flg = true;
    up(3);
    auto row_get = [](u32 id, app_db_exe_vig_rec_t *r) {
        svc_db_qres_t q = nullptr;
        u32 ok = app_db_exe_vig_rec_select(id, nullptr, nullptr, 0, 1, &q) && app_db_exe_vig_rec_fetch(r, &q);
        svc_db_qres_free(&q);
        return ok;
    };
    // a Contact ID call that finds the receiver busy: second number in 5 s, first again in 60 s
    sim_modem_cfg_t m = sim_modem_cfg_get();
    m.call_busy = 1;
    sim_modem_cfg_set(m);
    app_db_exe_vig_rec_t r = {};
    r.type = 0;
    r.dev = APP_DB_EXE_DEV_GSM;
    snprintf(r.telnum_a_str, sizeof(r.telnum_a_str), "+39111");
    snprintf(r.telnum_b_str, sizeof(r.telnum_b_str), "+39222");
    r.gsm_live_cnt = 3;
    r.area_msk = 1;
    r.ts = 1;
    ASSERT_EQ(app_db_exe_vig_put(&r), 1u);
    static const struct { const char *num; u32 bkup, live, due; } steps[] = {
        {"+39111", 1, 2, 5}, {"+39222", 0, 1, 60}, {"+39111", 0, 0, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.num);
        const size_t before = sim_modem_calls_get().size();
        const u32 now = svc_db_clock_get();
        EXPECT_EQ(gsm_vig_adem(), 1u);
        auto calls = sim_modem_calls_get();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().number, s.num);
        app_db_exe_vig_rec_t x = {};
        if (s.live == 0) {
            EXPECT_EQ(row_get(r.id, &x), 0u);           // no tries left: dropped
            continue;
        }
        ASSERT_EQ(row_get(r.id, &x), 1u);
        EXPECT_EQ(x.bkup_flg, s.bkup);
        EXPECT_EQ(x.gsm_live_cnt, s.live);
        EXPECT_GE(x.ts, now + s.due);
        EXPECT_LE(x.ts, svc_db_clock_get() + s.due);
        svc_db_ram_exec("UPDATE tbl_exe_vig SET ts = 1", nullptr);
    }
    EXPECT_EQ(gsm_var.vig_run_msk.load(), 0u);
    // a DC-09 report whose socket never connects, with IP tries left: to the IP dispatcher in 5 s
    app_db_exe_vig_rec_t ip = {};
    ip.type = 1;
    ip.dev = APP_DB_EXE_DEV_GSM;
    snprintf(ip.ip_adr_str, sizeof(ip.ip_adr_str), "127.0.0.1");
    ip.ip_port = 9;                                 // nothing listens
    ip.gsm_live_cnt = 3;
    ip.wifi_live_cnt = 3;
    ip.area_msk = 1;
    ip.ts = 1;
    ASSERT_EQ(app_db_exe_vig_put(&ip), 1u);
    const u32 now = svc_db_clock_get();
    EXPECT_EQ(gsm_vig_sia(), 1u);
    app_db_exe_vig_rec_t x = {};
    ASSERT_EQ(row_get(ip.id, &x), 1u);
    EXPECT_EQ(x.dev, static_cast<u32>(APP_DB_EXE_DEV_WIFI));
    EXPECT_EQ(x.gsm_live_cnt, 2u);
    EXPECT_GE(x.ts, now + 5);
    EXPECT_LE(x.ts, svc_db_clock_get() + 5);
}

TEST_F(gsm_mod_env, contact_id_over_a_gsm_call_reaches_the_receiver)
{
    sim_cid_reset();
    up(3);
    app_db_exe_vig_rec_t r = {};
    r.type = 0;
    r.dev = APP_DB_EXE_DEV_GSM;
    r.accnt = 1234;
    snprintf(r.telnum_a_str, sizeof(r.telnum_a_str), "+39111");
    ASSERT_EQ(app_vig_adem_pack(r.message_str, 0x1234, 1, 0x130, 0x01, 0x015), 1u);
    r.gsm_live_cnt = 3;
    r.area_msk = 1;
    r.ts = 1;
    ASSERT_EQ(app_db_exe_vig_put(&r), 1u);
    // the receiving centre acknowledges once the message has come
    std::atomic<bool> stop{false};
    std::vector<sim_cid_msg_t> m;
    std::thread centre([&stop, &m] {
        while (!stop && (m = sim_cid_msgs()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));     // the centre's kiss-off comes later
        if (!stop) sim_cid_result_send(1, 0);
    });
    EXPECT_EQ(gsm_vig_adem(), 1u);
    stop = true;
    centre.join();
    auto calls = sim_modem_calls_get();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().number, "+39111");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].fault, "");
    EXPECT_EQ(m[0].text, "1234 18 1130 01 015");
    svc_db_qres_t q = nullptr;
    app_db_exe_vig_rec_t x;
    u32 left = app_db_exe_vig_rec_select(r.id, nullptr, nullptr, 0, 1, &q) && app_db_exe_vig_rec_fetch(&x, &q);
    svc_db_qres_free(&q);
    EXPECT_EQ(left, 0u);                            // delivered: gone
    EXPECT_EQ(gsm_var.vig_run_msk.load(), 0u);
}
