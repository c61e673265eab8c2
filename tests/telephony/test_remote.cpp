// The voice menu driven through its handler on an installed store: the prompts of a notification
// call and of an incoming one, the code entry judged by the real MOD_LOGIN, the commands and the
// requests they send, the direct user, the entry window on a fake clock, and the stop. The audio
// is recorded instead of played; the co-processor confirms every request at once.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include "engine/engine.h"
#include "runtime/mod_int.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/timer.h"
#include "runtime/util.h"
#include "store/store_env.h"
#include "telephony/mod_remote.h"
#include "telephony/svc_aud.h"
#include "telephony/telephony.h"
#include "engine/mod_login.h"

namespace {
struct sent_t {
    u32 dest, eve;
    std::vector<u8> par;
};
std::mutex mx;
std::vector<sent_t> sent;                   // every post but the co-processor's and MOD_LOGIN's
std::deque<sent_t> self;                    // MOD_REMOTE's posts to itself, not yet delivered
std::vector<std::string> psc;               // "<code> <hex data>" of each co-processor request
std::vector<std::string> aud;               // "play 20005 12", "stop", "swi <requester> <mask> <on>", "vol <kind> <value>"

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

int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    if (dest == MOD_LOGIN && eve == MOD_EVE_LOGIN_REQ) {     // the real judge, on this thread
        const auto *req = static_cast<const mod_login_req_t *>(par);
        login_req_proc(req, reinterpret_cast<mod_login_res_t *>(static_cast<uintptr_t>(req->res_hdl)));
        return 1;
    }
    std::lock_guard<std::mutex> g(mx);
    if (dest == MOD_PSC && eve == MOD_EVE_PSC_PDU_REQ) {
        mod_psc_pdu_req_t req;
        memcpy(&req, par, sizeof(req));
        psc.push_back(std::to_string(req.frame[1]) + " " + hex(req.frame + 3, req.frame[2]));
        auto *res = reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(req.res_handle));
        res->ok = 1;
        res->frame[0] = 2;
        res->frame[1] = req.frame[1];
        res->frame[2] = 0;
        __atomic_store_n(&res->done, 1, __ATOMIC_RELEASE);
        return 1;
    }
    sent_t s{dest, eve, {}};
    if (par && len) s.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    if (dest == MOD_REMOTE) self.push_back(s);
    else sent.push_back(std::move(s));
    return 1;
}

int aud_play(u32 on, const u16 *list, u32 cnt)
{
    std::string s = on ? "play" : "stop";
    for (u32 i = 0; on && i < cnt; i++) s += " " + std::to_string(list[i]);
    aud.push_back(s);
    return 1;
}
int aud_busy(void) { return 0; }
int aud_swi(u32 req, u16 msk, u32 on)
{
    aud.push_back("swi " + std::to_string(req) + " " + std::to_string(msk) + " " + std::to_string(on));
    return 1;
}
int aud_vol(u32 kind, u32 value)
{
    aud.push_back("vol " + std::to_string(kind) + " " + std::to_string(value));
    return 1;
}
const remote_aud_ops_t aud_rec = {aud_play, aud_busy, aud_swi, aud_vol};

// The plays of a run, in order ("20005 12 40001|10004|10001").
std::string plays(void)
{
    std::string s;
    for (const auto &a : aud)
        if (a.rfind("play ", 0) == 0) s += (s.empty() ? "" : "|") + a.substr(5);
    return s;
}
bool has_aud(const std::string &line)
{
    for (const auto &a : aud)
        if (a == line) return true;
    return false;
}
}   // namespace

class remote_env : public store_env {
protected:
    u32 user_a = 0, user_d = 0, inst = 0;   // a user (code 12345), a direct user (54321), an installer (99999)
    app_db_dev_rec_t gsm{}, pstn{};
    void SetUp() override
    {
        store_env::SetUp();
        prog_db_hooks_install();
        open_db(true);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_area; DELETE FROM sqlite_sequence WHERE name = 'tbl_area'", nullptr), 1u);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr), 1u);
        for (u32 i = 0; i < 3; i++) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            snprintf(a.tag_str, sizeof(a.tag_str), "A%u", i);
            a.ena_flg = 1;
            ASSERT_EQ(app_db_area_rec_insert(&a), 1u);
            app_db_exe_area_rec_t e;
            app_db_exe_area_rec_getdef(&e);
            e.myid = i;
            ASSERT_EQ(app_db_exe_area_rec_insert(&e), 1u);
        }
        builtin(&gsm, "ALA004", "GSM4G");
        builtin(&pstn, "ALA005", "PSTN");
        user_a = user_add("Anna", "12345", "+39333111222", 3, 0, 0x0F, 0x0F, 0x02);
        user_d = user_add("Dario", "54321", "+39333999888", 3, 1, 0x01, 0x01, 0x01);
        inst = user_add("Ivo", "99999", "+39333777666", 1, 0, 0x07, 0x07, 0x07);
        for (const char *m : {"20005", "00012", "40001", "40003"}) msg_file(m);
        sent.clear();
        self.clear();
        psc.clear();
        aud.clear();
        mod_send_hook_set(hook);
        remote_aud_ops = &aud_rec;
        sim_mono_fake_set(1, 5000ull * 1000000000ull);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_remote(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_remote(MOD_EVE_START, MOD_NUM, nullptr);
        sys.gsm_hw_type = GSM_HW_V4;
        sys.aud_variant = 0;
    }
    void TearDown() override
    {
        remote_aud_ops = &remote_aud_ops_def;
        mod_send_hook_set(nullptr);
        svc_hw_timing_start(SVC_HW_TIMER_REMOTE, 0, 0);
        util_pnl_area_cnt_hook_set(nullptr);
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    static void msg_file(const std::string &num)
    {
        std::filesystem::create_directories("custom/audio/wav");
        std::ofstream("custom/audio/wav/" + num + ".wav") << "RIFF";
    }
    static void builtin(app_db_dev_rec_t *rec, const char *sub, const char *model)
    {
        if (app_db_dev_unique_info_get(rec, "ALARM", sub)) return;
        ASSERT_EQ(app_info_brand_model_to_dev("ALARM", rec, model, APP_INFO_BRAND_DEF, 0), 1u);
        ASSERT_EQ(app_db_dev_rec_insert(rec, 0), 1u);
        ASSERT_EQ(app_db_dev_unique_info_get(rec, "ALARM", sub), 1u);
    }
    static u32 user_add(const char *name, const char *code, const char *telnum, u32 role, u32 direct, u32 ins, u32 dis,
                        u32 grp, u32 ena = 1)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.name_str, sizeof(u.name_str), "%s", name);
        snprintf(u.code_str, sizeof(u.code_str), "%s", code);
        snprintf(u.telnum_str, sizeof(u.telnum_str), "%s", telnum);
        u.role = role;
        u.direct_flg = direct;
        u.ena_flg = ena;
        u.area_ins_msk = ins;
        u.area_dis_msk = dis;
        u.area_grp_msk = grp;
        EXPECT_EQ(app_db_user_rec_insert(&u), 1u);
        return u.id;
    }
    static void start(u32 out, u32 user_id, u32 tel_dev = REMOTE_TEL_GSM, u32 kind = 3, u32 dev_id = 12, u32 test = 0)
    {
        mod_remote_start_t s = {};
        s.tel_dev = static_cast<u8>(tel_dev);
        s.user_id = user_id;
        s.vox_mode_out_flg = out;
        s.kind = kind;
        s.dev_id = dev_id;
        s.test_flg = test;
        mod_remote(MOD_EVE_REMOTE_START, MOD_NUM, &s);
    }
    // One timer step, the clock 100 ms on; then the menu's posts to itself.
    static void tick(void)
    {
        sim_mono_fake_add(100ull * 1000000ull);
        mod_timer_par_t t = {SVC_HW_TIMER_REMOTE, 0};
        mod_remote(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
        for (;;) {
            sent_t s;
            {
                std::lock_guard<std::mutex> g(mx);
                if (self.empty()) break;
                s = self.front();
                self.pop_front();
            }
            mod_remote(s.eve, MOD_REMOTE, s.par.empty() ? nullptr : s.par.data());
        }
    }
    static bool waiting(void)
    {
        return (remote_var.st == REMOTE_ST_LOGIN || remote_var.st == REMOTE_ST_CMD) && remote_var.step == 3;
    }
    // Steps until the menu waits for a key or is over; false when it does neither.
    static bool settle(void)
    {
        for (u32 i = 0; i < 1000; i++) {
            if (waiting() || remote_var.st == REMOTE_ST_END) return true;
            tick();
        }
        return false;
    }
    static void key_item(char k)
    {
        mod_psc_ind_t ind = {};
        ind.frame[0] = 3;
        ind.frame[1] = REMOTE_ITEM_DTMF;
        ind.frame[2] = 1;
        ind.frame[3] = util_asc_to_dtmf(k);
        mod_remote(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &ind);
    }
    static void keys(const std::string &ks)
    {
        for (char k : ks) {
            ASSERT_TRUE(waiting()) << "key " << k << " while st " << int(remote_var.st) << " step " << int(remote_var.step);
            key_item(k);
            ASSERT_TRUE(settle());
        }
    }
    // The requests to MOD_CEN: "<event> <areas> <origin> <user>" for arming and disarming,
    // "flush <areas>", "state <origin> <device>".
    static std::vector<std::string> cen_reqs(void)
    {
        std::vector<std::string> v;
        std::lock_guard<std::mutex> g(mx);
        for (const auto &s : sent) {
            if (s.dest != MOD_CEN) continue;
            if (s.eve == MOD_EVE_CEN_INS_REQ || s.eve == MOD_EVE_CEN_DIS_REQ) {
                mod_cen_ins_dis_req_t r;
                memcpy(&r, s.par.data(), sizeof(r));
                v.push_back(std::string(s.eve == MOD_EVE_CEN_INS_REQ ? "arm " : "disarm ") + std::to_string(r.area_msk) +
                            " " + std::to_string(r.src) + " " + std::to_string(r.u.user.id) + " " + r.dev.subcategory_str);
            } else if (s.eve == MOD_EVE_CEN_FLUSH) {
                cen_flush_rec_t f;
                memcpy(&f, s.par.data(), sizeof(f));
                v.push_back("flush " + std::to_string(f.abort_msk) + (f.email_flg && f.sms_flg && f.vox_flg && f.pstn_flg && f.gsm_flg ? " all" : ""));
            } else if (s.eve == MOD_EVE_CEN_VOX_ST_PLAY) {
                app_db_dev_rec_t d;
                memcpy(&d, s.par.data() + 4, sizeof(d));
                v.push_back("state " + std::to_string(s.par[0]) + " " + d.subcategory_str);
            }
        }
        return v;
    }
    static std::string join(const std::vector<std::string> &v)
    {
        std::string s;
        for (const auto &x : v) s += (s.empty() ? "" : "; ") + x;
        return s;
    }
    static u32 log_cnt(u32 eve, u32 user_id, const char *more = "")
    {
        u32 n = 0;
        std::string w = "eve = " + std::to_string(eve) + " AND user_id = " + std::to_string(user_id) + more;
        app_db_log_rec_cnt_get(&n, w.c_str(), 0);
        return n;
    }
    static bool sent_to(u32 dest, u32 eve)
    {
        std::lock_guard<std::mutex> g(mx);
        for (const auto &s : sent)
            if (s.dest == dest && s.eve == eve) return true;
        return false;
    }
};

// Keys of an incoming call from an unknown number, in the code entry and then the commands.
TEST_F(remote_env, incoming_key_sequences)
{
    static const struct {
        const char *name, *keys;
        u8 st;                              // the state after the keys
        u32 res;                            // the result once over
        const char *reqs;                   // the requests to MOD_CEN
        const char *last_play;              // the last prompt played
    } cases[] = {
        {"the right code", "12345#", REMOTE_ST_CMD, 0, "", "10002"},
        {"a wrong code: another try", "11111#", REMOTE_ST_LOGIN, 0, "", "10003"},
        {"a wrong code, then the right one", "11111#12345#", REMOTE_ST_CMD, 0, "", "10002"},
        {"an installer's code is not let in", "99999#", REMOTE_ST_LOGIN, 0, "", "10003"},
        {"'#' alone ends the entry", "#", REMOTE_ST_END, 0, "", "10001"},
        {"'*' in the code entry only clears it", "*12345#", REMOTE_ST_CMD, 0, "", "10002"},
        {"a '*' inside a code makes it wrong", "1*2345#", REMOTE_ST_LOGIN, 0, "", "10003"},
        {"a ninth symbol is dropped: too long a code", "123451234#", REMOTE_ST_LOGIN, 0, "", "10003"},
        {"three wrong codes lock the entry out", "11111#22222#33333#", REMOTE_ST_END, 0, "", "10001"},
        {"'#' stops the alarm", "12345##", REMOTE_ST_END, 2, "flush 7 all", "10001"},
        {"'0#' speaks the arm state", "12345#0#", REMOTE_ST_CMD, 0, "state 4 ALA004", "10001"},
        {"'0*0#' disarms the user's areas", "12345#0*0#", REMOTE_ST_CMD, 0, "disarm 7 4 A ALA004", "10001"},
        {"'0*1#' arms them", "12345#0*1#", REMOTE_ST_CMD, 0, "arm 7 4 A ALA004", "10001"},
        {"'0*2#' arms the partial areas", "12345#0*2#", REMOTE_ST_CMD, 0, "arm 2 4 A ALA004", "10001"},
        {"an unknown command: a new entry", "12345#0*3#0*0#", REMOTE_ST_CMD, 0, "disarm 7 4 A ALA004", "10001"},
        {"eight symbols and '#': no command", "12345#0*00*0*0#0#", REMOTE_ST_CMD, 0, "state 4 ALA004", "10001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        sent.clear();
        aud.clear();
        start(0, 0);
        ASSERT_TRUE(settle());
        EXPECT_EQ(plays(), "40003|10004");
        keys(c.keys);
        EXPECT_EQ(remote_var.st, c.st);
        std::string want = c.reqs;          // A: the user whose code was typed
        for (size_t at; (at = want.find(" A ")) != std::string::npos;) want.replace(at, 3, std::string(" ").append(std::to_string(user_a)).append(" "));
        EXPECT_EQ(join(cen_reqs()), want);
        const std::string p = plays();
        EXPECT_EQ(p.substr(p.rfind('|') + 1), c.last_play);
        EXPECT_FALSE(sent_to(MOD_LOGIN, MOD_EVE_LOGIN_RESET));
        mod_remote(MOD_EVE_REMOTE_STOP, MOD_NUM, nullptr);
        u8 res = 9;
        u32 uid = 0;
        ASSERT_EQ(mod_remote_res_get(&res, &uid), 1u);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(mod_remote_busy_tst(), 0);
    }
}

// Wrong codes count against the calling number: a stranger's three wrong codes lock the stranger
// out, never the owner calling from their own number; withheld numbers share one key per line, and
// the landline (which shows no number) its own.
TEST_F(remote_env, wrong_codes_count_against_the_calling_number)
{
    static const struct { const char *name; u8 line; const char *tel, *keys; u8 st; const char *src; } calls[] = {
        {"a stranger's three wrong codes", REMOTE_TEL_GSM, "+39999000111", "11111#22222#33333#", REMOTE_ST_END,
         "TEL +39999000111"},
        {"the stranger again, even with the right code", REMOTE_TEL_GSM, "+39999000111", "12345#", REMOTE_ST_END,
         "TEL +39999000111"},
        {"the owner from their number", REMOTE_TEL_GSM, "+39333111222", "12345#", REMOTE_ST_CMD, "TEL +39333111222"},
        {"three wrong codes from a withheld number", REMOTE_TEL_GSM, "", "11111#22222#33333#", REMOTE_ST_END,
         "TEL WITHHELD GSM"},
        {"another withheld caller shares that key", REMOTE_TEL_GSM, "", "12345#", REMOTE_ST_END, "TEL WITHHELD GSM"},
        {"the landline has a key of its own", 0, "", "12345#", REMOTE_ST_CMD, "TEL WITHHELD PSTN"},
        {"the owner again", REMOTE_TEL_GSM, "+39333111222", "12345#", REMOTE_ST_CMD, "TEL +39333111222"},
    };
    mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        mod_remote_start_t s = {};
        s.tel_dev = c.line;
        snprintf(s.tel_str, sizeof(s.tel_str), "%s", c.tel);
        mod_remote(MOD_EVE_REMOTE_START, MOD_NUM, &s);
        ASSERT_TRUE(settle());
        char src[40] = {};
        remote_login_src_get(src, sizeof(src));
        EXPECT_STREQ(src, c.src);
        keys(c.keys);
        EXPECT_EQ(remote_var.st, c.st);
        mod_remote(MOD_EVE_REMOTE_END, MOD_NUM, nullptr);
    }
    // a notification call counts against the called user's number
    mod_remote_start_t s = {};
    s.vox_mode_out_flg = 1;
    s.user_id = user_a;
    mod_remote(MOD_EVE_REMOTE_START, MOD_NUM, &s);
    ASSERT_TRUE(settle());
    char src[40] = {};
    remote_login_src_get(src, sizeof(src));
    EXPECT_STREQ(src, "TEL +39333111222");
    mod_remote(MOD_EVE_REMOTE_END, MOD_NUM, nullptr);
}

// The entry as the keys arrive: detection on only while a key is awaited, the beep with the prompt
// path open, the code accepted logged once on the line's device, and each key stored.
TEST_F(remote_env, detection_only_while_a_key_is_awaited)
{
    start(0, 0);
    key_item('1');                          // during the greeting: not detected
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_var.st, REMOTE_ST_LOGIN);
    EXPECT_STREQ(remote_var.dtmf_buf, "");
    EXPECT_EQ(join(psc), "14 010501");
    psc.clear();
    keys("1234");
    EXPECT_STREQ(remote_var.dtmf_buf, "1234");
    keys("5#");
    EXPECT_EQ(remote_var.st, REMOTE_ST_CMD);
    // each key: detection off, the beep in the prompt path, detection on again; the code's verdict
    // in the prompt path too
    std::string want;
    for (int i = 0; i < 5; i++) want += "14 000501; 18 01; 18 00; 14 010501; ";
    want += "14 000501; 18 01; 18 00; 18 01; 18 00; 14 010501";
    EXPECT_EQ(join(psc), want);
    EXPECT_EQ(log_cnt(LOG_EVE_REMOTE, user_a), 1u);
    EXPECT_EQ(log_cnt(LOG_EVE_REMOTE, user_a, (" AND res = 2 AND dev_id = " + std::to_string(gsm.id)).c_str()), 1u);
}

// A notification call: the event message, the device's name and 40001 twice, then the menu prompt;
// any key confirms, and the confirmation stands however the code entry ends; commands need a code.
TEST_F(remote_env, notification_call_confirmed_then_code_for_commands)
{
    static const struct {
        const char *name, *keys;
        u32 wait_window;                    // then 60 s without keys
        u8 st;
        u32 res;
        const char *reqs;
    } cases[] = {
        {"no key: unconfirmed when the window ends", "", 1, REMOTE_ST_END, 0, ""},
        {"'5' confirms; the call module stops the menu", "5", 0, REMOTE_ST_LOGIN, 1, ""},
        {"'5', then the window ends: still confirmed", "5", 1, REMOTE_ST_END, 1, ""},
        {"'#' alone confirms and ends", "#", 0, REMOTE_ST_END, 1, ""},
        {"'0*0#' is a wrong code, not a disarm", "0*0#", 0, REMOTE_ST_LOGIN, 1, ""},
        {"a locked-out entry keeps the confirmation", "11111#22222#33333#", 0, REMOTE_ST_END, 1, ""},
        {"'5', a refused '0*0#', the code, then '0*0#' disarms", "50*0#12345#0*0#", 0, REMOTE_ST_CMD, 1, "disarm 7 4 A ALA004"},
        {"the direct user is asked a code too", "0*1#", 0, REMOTE_ST_LOGIN, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        sent.clear();
        aud.clear();
        start(1, strstr(c.name, "direct") ? user_d : user_a);
        key_item('5');                      // while the message plays: not heard
        ASSERT_TRUE(settle());
        EXPECT_EQ(plays(), "20005 12 40001|20005 12 40001|10004");
        EXPECT_EQ(remote_var.st, REMOTE_ST_LOGIN);
        EXPECT_EQ(remote_var.res, 0u);
        keys(c.keys);
        if (c.wait_window) {
            for (u32 i = 0; i < REMOTE_WINDOW_TIC + 5 && remote_var.st != REMOTE_ST_END; i++) tick();
        }
        EXPECT_EQ(remote_var.st, c.st);
        std::string want = c.reqs;          // A: the user whose code was typed
        for (size_t at; (at = want.find(" A ")) != std::string::npos;) want.replace(at, 3, " " + std::to_string(user_a) + " ");
        EXPECT_EQ(join(cen_reqs()), want);
        mod_remote(MOD_EVE_REMOTE_STOP, MOD_NUM, nullptr);
        u8 res = 9;
        u32 uid = 0;
        ASSERT_EQ(mod_remote_res_get(&res, &uid), 1u);
        EXPECT_EQ(res, c.res);
    }
    u32 n = 9;
    app_db_log_rec_cnt_get(&n, "eve = 107", 0);
    EXPECT_EQ(n, 0u);                       // the menu's log line is for incoming calls only
}

// Who skips the code: a direct, enabled user calling in on the modem line, found by the caller
// module; never on the landline or for nobody (a withheld number).
TEST_F(remote_env, direct_user_only_on_an_incoming_modem_call)
{
    const u32 off = user_add("Olga", "24680", "+39333555444", 3, 1, 1, 1, 1, 0);
    const struct {
        const char *name;
        u32 user_id, tel_dev;
        u8 st;
        u32 res;
    } cases[] = {
        {"direct user on the modem", user_d, REMOTE_TEL_GSM, REMOTE_ST_CMD, 1},
        {"nobody (a withheld number)", 0, REMOTE_TEL_GSM, REMOTE_ST_LOGIN, 0},
        {"an ordinary user", user_a, REMOTE_TEL_GSM, REMOTE_ST_LOGIN, 0},
        {"a disabled direct user", off, REMOTE_TEL_GSM, REMOTE_ST_LOGIN, 0},
        {"direct user on the landline", user_d, 0, REMOTE_ST_LOGIN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        sent.clear();
        start(0, c.user_id, c.tel_dev);
        ASSERT_TRUE(settle());
        EXPECT_EQ(remote_var.st, c.st);
        EXPECT_EQ(remote_var.res, c.res);
        EXPECT_EQ(log_cnt(LOG_EVE_REMOTE, user_d), c.st == REMOTE_ST_CMD ? 1u : 0u);
        EXPECT_FALSE(sent_to(MOD_LOGIN, MOD_EVE_LOGIN_RESET));     // a caller id never ends a lock-out
        if (c.st == REMOTE_ST_CMD) {
            keys("0*1#");
            EXPECT_EQ(join(cen_reqs()), "arm 1 4 " + std::to_string(user_d) + " ALA004");
            for (u32 i = 0; i < REMOTE_WINDOW_TIC + 5 && remote_var.st != REMOTE_ST_END; i++) tick();
            EXPECT_EQ(remote_var.st, REMOTE_ST_END);        // 60 s without keys in the commands
            EXPECT_EQ(remote_var.res, 1u);
        } else if (c.tel_dev == 0) {
            keys("12345#0*0#");
            EXPECT_EQ(join(cen_reqs()), "disarm 7 5 " + std::to_string(user_a) + " ALA005");
        }
        mod_remote(MOD_EVE_REMOTE_END, MOD_NUM, nullptr);
        EXPECT_EQ(mod_remote_busy_tst(), 0);
    }
}

// "*" alone in the commands switches listening in, on the route of the board variant; "1*" does
// not; a stop switches everything off; a test call never listens in.
TEST_F(remote_env, listen_in_toggles_and_ends_with_the_call)
{
    static const struct {
        const char *name;
        u8 variant;
        u32 test;
        const char *sw, *vol;               // the routes "*" switched, the last level set
    } cases[] = {
        {"listen-in", 0, 0, "swi 2 672 1", "vol 0 114"},
        {"speaker route on variant 1", 1, 0, "swi 3 932 1", "vol 0 120"},
        {"test call", 0, 1, "", "vol 0 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sys.aud_variant = c.variant;
        start(1, user_a, REMOTE_TEL_GSM, 3, 12, c.test);
        ASSERT_TRUE(settle());
        keys("12345#");
        ASSERT_EQ(remote_var.st, REMOTE_ST_CMD);
        aud.clear();
        keys("1*#");                        // not alone: an unknown command
        EXPECT_EQ(remote_var.ambient_monitor_ena_flg + remote_var.vv_ena_flg, 0u);
        keys("*");
        std::string sw;
        for (const auto &a : aud)
            if (a.rfind("swi 2 ", 0) == 0 || a.rfind("swi 3 ", 0) == 0) sw += a;
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(aud.back(), c.vol);
        EXPECT_EQ(remote_var.ambient_monitor_ena_flg + remote_var.vv_ena_flg, c.test ? 0u : 1u);
        aud.clear();
        mod_remote(MOD_EVE_REMOTE_STOP, MOD_NUM, nullptr);
        EXPECT_TRUE(has_aud("swi 2 672 0"));
        EXPECT_TRUE(has_aud(c.variant == 1 ? "swi 3 932 0" : "swi 3 694 0"));
        EXPECT_EQ(aud.back(), "vol 0 0");
        EXPECT_EQ(remote_var.ambient_monitor_ena_flg + remote_var.vv_ena_flg, 0u);
        u8 res = 9;
        EXPECT_EQ(mod_remote_res_get(&res, nullptr), 1u);
        EXPECT_EQ(res, 1u);
    }
}

// A start is taken only while idle; the end of a call without a menu touches no audio; the result
// is given once.
TEST_F(remote_env, one_menu_at_a_time)
{
    start(0, 0);
    ASSERT_TRUE(settle());
    log.clear();
    start(1, user_a);
    EXPECT_EQ(log.count("[RMT ] START st: 2 failure"), 1);
    EXPECT_EQ(remote_var.vox_mode_out_flg, 0u);
    u8 res = 9;
    EXPECT_EQ(mod_remote_res_get(&res, nullptr), 0u);
    mod_remote(MOD_EVE_REMOTE_STOP, MOD_NUM, nullptr);
    EXPECT_EQ(mod_remote_res_get(&res, nullptr), 1u);
    EXPECT_EQ(mod_remote_res_get(&res, nullptr), 0u);
    aud.clear();
    mod_remote(MOD_EVE_REMOTE_END, MOD_NUM, nullptr);
    EXPECT_TRUE(aud.empty());
    start(1, user_a);
    EXPECT_EQ(remote_var.st, REMOTE_ST_PLAY);
}

// The call audio level of a prompt and after it, by line, modem kind and the GSM device's setting.
TEST_F(remote_env, prompt_levels)
{
    static const struct {
        u8 tel_dev, kind;
        u32 vol_msg, listen, on, level;
    } cases[] = {
        {1, GSM_HW_V4, 1, 0, 1, 75},  {1, GSM_HW_V4, 2, 0, 1, 80}, {1, GSM_HW_V4, 4, 0, 1, 95},
        {1, GSM_HW_V4, 3, 0, 1, 85},  {1, GSM_HW_V3, 1, 0, 1, 90}, {1, GSM_HW_V2, 4, 0, 1, 120},
        {1, GSM_HW_V3, 3, 0, 1, 110}, {0, GSM_HW_V4, 1, 0, 1, 114}, {1, GSM_HW_V4, 1, 1, 0, 114},
        {0, GSM_HW_V4, 1, 1, 0, 127}, {1, GSM_HW_V4, 1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << int(c.tel_dev) << " kind " << int(c.kind) << " setting " << c.vol_msg);
        gsm.par.gsm.gsm_vol_msg = c.vol_msg;
        u32 changed = 0;
        ASSERT_EQ(app_db_dev_rec_update(&gsm, &changed), 1u);
        sys.gsm_hw_type = c.kind;
        remote_var.tel_dev = c.tel_dev;
        remote_var.ambient_monitor_ena_flg = c.listen;
        aud.clear();
        EXPECT_EQ(mod_remote_audo_vol_set(c.on), 1);
        ASSERT_EQ(aud.size(), 1u);
        EXPECT_EQ(aud[0], "vol 0 " + std::to_string(c.level));
    }
}
