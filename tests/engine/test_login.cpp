// MOD_LOGIN: wrong codes and the lock-out, duress codes, the factory-code window, time slots, the
// role filter, what each entry kind gets, and the synchronous request on real module threads.
#include <atomic>
#include <thread>
#include "engine/cen_env.h"
#include "runtime/countdown.h"
#include "engine/mod_login.h"
#include "system/system.h"

namespace {
struct login_out_t {
    u8 result;
    u32 user_id, sec, tries, duress;
};
}

class login : public cen_env {
protected:
    static inline u32 now_sec = 1000;                       // the lock-outs' clock
    u32 (*clock_keep)(void) = nullptr;
    void SetUp() override
    {
        clock_keep = login_clock_fn;
        now_sec = 1000;
        login_clock_fn = [] { return now_sec; };
        cen_env::SetUp();
        start();                                            // MOD_CEN installed (maintenance, areas)
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_login(MOD_EVE_START, MOD_NUM, nullptr);
        // the factory users got codes of their own, so that the factory code is only the stand-in
        code_set(1, "11111");
        code_set(2, "22222");
        sent_take();
    }
    void TearDown() override
    {
        login_clock_fn = clock_keep;
        mod_countdown_set(MOD_COUNTDOWN_LOGIN, 0, 0, 0);
        mod_countdown_set(MOD_COUNTDOWN_LOGIN_START, 0, 0, 0);
        mod_countdown_set(MOD_COUNTDOWN_CEN_WAIT, 0, 0, 0);
        cen_env::TearDown();
    }
    // Every source's count starts again (the module installed and started afresh).
    static void reset(void)
    {
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_login(MOD_EVE_START, MOD_NUM, nullptr);
    }
    static void code_set(u32 id, const char *code)
    {
        set_user(id, std::string("code_str = '") + code + "'");
    }
    static void set_user(u32 id, const std::string &assign)
    {
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET " + assign + " WHERE id = " + std::to_string(id)).c_str(), nullptr), 1u);
    }
    // A user of role with code, disarming areas dis_msk; its id.
    static u32 user_add(u32 role, const char *code, u32 dis_msk = 0x7, u32 tslot_msk = 0)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.code_str, sizeof(u.code_str), "%s", code);
        u.role = role;
        u.ena_flg = 1;
        u.area_dis_msk = dis_msk;
        u.timeslot_msk = tslot_msk;
        EXPECT_EQ(app_db_user_rec_insert(&u), 1u);
        return u.id;
    }
    static mod_login_req_t req(const char *code, u8 kind = MOD_LOGIN_KIND_CODE)
    {
        mod_login_req_t r = {};
        r.kind = kind;
        snprintf(r.code_str, sizeof(r.code_str), "%s", code);
        snprintf(r.ses_id_str, sizeof(r.ses_id_str), "ses1");
        snprintf(r.src_type_str, sizeof(r.src_type_str), "WS_LOCAL");
        snprintf(r.src_str, sizeof(r.src_str), "KIND WS_LOCAL");       // typed on the local screen
        return r;
    }
    // One request through the handler, as MOD_LOGIN's thread runs it.
    static login_out_t ask(mod_login_req_t r)
    {
        mod_login_res_t res = {};
        r.res_hdl = u64(uintptr_t(&res));
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &r, sizeof(r));
        mod_login(MOD_EVE_LOGIN_REQ, MOD_TERM, buf.data());
        EXPECT_EQ(res.done, 1u);
        return {res.result, res.user.id, res.wait_sec, res.tries_left, res.duress_flg};
    }
    static login_out_t ask(const char *code, u8 kind = MOD_LOGIN_KIND_CODE) { return ask(req(code, kind)); }
    static mod_login_req_t from(const std::string &src, const char *code, u8 kind = MOD_LOGIN_KIND_CODE)
    {
        mod_login_req_t r = req(code, kind);
        snprintf(r.src_str, sizeof(r.src_str), "%s", src.c_str());
        return r;
    }
    static std::string say(const login_out_t &o)
    {
        return "r" + std::to_string(o.result) + " u" + std::to_string(o.user_id) + " s" + std::to_string(o.sec) + " t" +
               std::to_string(o.tries) + (o.duress ? " duress" : "");
    }
    static void expire(u32 slot)
    {
        mod_countdown_expired_t e = {slot, 0, 0, 0};
        mod_login(MOD_EVE_COUNTDOWN_EXPIRED, MOD_COUNTDOWN, &e);
    }
    static u32 flushed_cnt(const std::vector<cen_sent_t> &v)
    {
        u32 n = 0;
        for (const auto &m : v)
            n += m.dest == MOD_TERM && m.ind_kind() == TERM_IND_LOGIN && m.par[MOD_TERM_IND_PAY_OFS + 4] == MOD_LOGIN_RES_FLUSHED;
        return n;
    }
    // The panel's local clock at a weekday (0 Monday) and second of the day.
    static void local_at(u32 dow, u32 secofday)
    {
        const u32 base = 1736726400;                        // 2025-01-13 00:00:00, a Monday
        sim_rtc_stop_set(1);
        sim_rtc_set(base + dow * 86400 + secofday);
        const s64 off = s64(mod_rtc_ts_local_get()) - s64(mod_rtc_ts_get());
        sim_rtc_set(u32(s64(base + dow * 86400 + secofday) - off));
    }
};

TEST_F(login, three_wrong_codes_lock_entry_until_its_lock_out_ends)
{
    static const struct { const char *name, *code; u32 later; const char *out; } steps[] = {
        {"first wrong code", "99999", 0, "r2 u0 s0 t2"},
        {"second wrong code", "99998", 0, "r2 u0 s0 t1"},
        {"third: locked for 180 s", "99997", 0, "r3 u0 s180 t0"},
        {"the right code 83 s later", "22222", 83, "r3 u0 s97 t0"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        now_sec += s.later;
        EXPECT_EQ(say(ask(s.code)), s.out);
    }
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_LOGIN), 180u);              // armed when it began
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 126"), "1");      // logged once, when it began
    EXPECT_TRUE(log.count("code entry locked") == 1);
    EXPECT_EQ(log.count("99999") + log.count("22222"), 0);                  // codes never logged

    sent_take();
    now_sec += 97;
    expire(MOD_COUNTDOWN_LOGIN);                            // the lock-out ends: tries back, announced
    EXPECT_EQ(flushed_cnt(sent_take()), 1u);
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_LOGIN), 0u);
    EXPECT_EQ(say(ask("22222")), "r1 u2 s0 t3");

    for (int i = 0; i < 3; i++) ask("99999");               // locked again; an arming elsewhere does not open it
    mod_login(MOD_EVE_LOGIN_RESET, MOD_CEN, nullptr);
    EXPECT_NE(mod_countdown_get(MOD_COUNTDOWN_LOGIN), 0u);
    EXPECT_EQ(say(ask("22222")), "r3 u0 s180 t0");
    now_sec += 180;                                         // over, before its countdown was seen
    EXPECT_EQ(say(ask("22222")), "r1 u2 s0 t3");

    ask("99999");                                           // a matching code gives the tries back
    EXPECT_EQ(say(ask("22222")), "r1 u2 s0 t3");
    EXPECT_EQ(say(ask("2222")), "r2 u0 s0 t2");             // not 5 or 6 digits: a wrong code
}

TEST_F(login, wrong_codes_are_counted_per_source)
{
    const auto from = [](const char *src, const char *code) {
        mod_login_req_t r = req(code);
        snprintf(r.src_str, sizeof(r.src_str), "%s", src);
        return say(ask(r));
    };
    static const struct { const char *name, *src, *code, *out; } steps[] = {
        {"LAN client A: first", "ADR 10.0.0.1", "99999", "r2 u0 s0 t2"},
        {"LAN client A: second", "ADR 10.0.0.1", "99998", "r2 u0 s0 t1"},
        {"LAN client A: locked", "ADR 10.0.0.1", "99997", "r3 u0 s180 t0"},
        {"LAN client B is not locked", "ADR 10.0.0.2", "22222", "r1 u2 s0 t3"},
        {"B's code does not open A", "ADR 10.0.0.1", "22222", "r3 u0 s180 t0"},
        {"B's own count", "ADR 10.0.0.2", "99999", "r2 u0 s0 t2"},
        {"the local screen", "KIND WS_LOCAL", "99999", "r2 u0 s0 t2"},
        {"a keypad", "DEV 7", "99999", "r2 u0 s0 t2"},
        {"no source: the entry kind's count", "", "99999", "r2 u0 s0 t2"},
        {"again without a source", "", "99999", "r2 u0 s0 t1"},
        {"B's code gives B its tries back", "ADR 10.0.0.2", "22222", "r1 u2 s0 t3"},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(from(st.src, st.code), st.out);
    }
}

// Seventeen LAN addresses, sixteen with one wrong code each and the last with three: the sources
// without a row of their own once shared one counter, which the local screen, the keypads and the
// callers fell into. Now each kind of source keeps its own rows and each source its own count.
TEST_F(login, many_network_sources_lock_none_but_themselves)
{
    for (u32 i = 0; i < 16; i++) {
        const std::string src = "ADR 127.0.0." + std::to_string(20 + i);
        EXPECT_EQ(say(ask(from(src, "99999"))), "r2 u0 s0 t2") << src;
    }
    for (const char *out : {"r2 u0 s0 t2", "r2 u0 s0 t1", "r3 u0 s180 t0"}) EXPECT_EQ(say(ask(from("ADR 127.0.0.36", "99999"))), out);
    EXPECT_EQ(log.count("3 wrong codes from ADR 127.0.0.36, code entry locked"), 1) << log.all();
    EXPECT_EQ(qf("SELECT message_str FROM tbl_log WHERE eve = 126"), "ADR 127.0.0.36");
    static const struct { const char *name, *src; u8 kind; } others[] = {
        {"the local screen", "KIND WS_LOCAL", MOD_LOGIN_KIND_CODE},
        {"a radio keypad", "DEV 7", MOD_LOGIN_KIND_RF_KBD},
        {"a bus keypad", "DEV 9", MOD_LOGIN_KIND_BUS_KBD},
        {"another LAN address", "ADR 127.0.0.37", MOD_LOGIN_KIND_CODE},
        {"a caller of the voice menu", "TEL +39333111222", MOD_LOGIN_KIND_REMOTE},
        {"the automation port from one of the sixteen", "ADR 127.0.0.20", MOD_LOGIN_KIND_ZEL},
    };
    for (const auto &o : others) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(say(ask(from(o.src, "22222", o.kind))), "r1 u2 s0 t3");
    }
    EXPECT_EQ(say(ask(from("ADR 127.0.0.36", "22222"))), "r3 u0 s180 t0");     // the guesser stays locked
    EXPECT_EQ(say(ask(from("ADR 127.0.0.21", "99999"))), "r2 u0 s0 t1");       // the others keep their count
}

// A full table of a kind: a new source takes the row of the least recently used source that is not
// locked (logged once, rate-limited); when every row of the kind is locked, the new source alone is
// refused, without its code being judged.
TEST_F(login, full_table_evicts_the_least_recently_used_row_or_refuses_the_new_source_alone)
{
    const u32 net_rows = LOGIN_CLS_ROWS[LOGIN_CLS_NET];
    // network sources, one wrong code each, slow enough not to trip the bound of the network
    for (u32 i = 0; i < net_rows; i++) {
        now_sec += LOGIN_LOCK_SEC / LOGIN_NET_TRIES + 1;
        EXPECT_EQ(say(ask(from("ADR 10.0.1." + std::to_string(i), "99999"))), "r2 u0 s0 t2") << i;
    }
    EXPECT_EQ(say(ask(from("ADR 10.0.1.0", "99998"))), "r2 u0 s0 t1");        // the first used again
    EXPECT_EQ(log.count("is full"), 0);
    now_sec += 7;
    EXPECT_EQ(say(ask(from("ADR 10.0.2.1", "99999"))), "r2 u0 s0 t2");        // takes 10.0.1.1's row
    EXPECT_EQ(log.count("the wrong-code table of network sources is full (64 sources): ADR 10.0.2.1 takes the row of ADR "
                        "10.0.1.1"), 1) << log.all();
    now_sec += 7;
    EXPECT_EQ(say(ask(from("ADR 10.0.2.2", "99999"))), "r2 u0 s0 t2");        // 10.0.1.2's
    EXPECT_EQ(log.count("is full"), 1);                                         // logged once
    EXPECT_EQ(say(ask(from("ADR 10.0.1.1", "99999"))), "r2 u0 s0 t2");        // counts afresh
    EXPECT_EQ(say(ask(from("ADR 10.0.1.0", "99997"))), "r3 u0 s180 t0");      // kept its own count
    now_sec += LOGIN_LOCK_SEC - 1;                                              // 10.0.1.0 still locked
    EXPECT_EQ(say(ask(from("ADR 10.0.2.3", "99999"))), "r2 u0 s0 t2");
    EXPECT_EQ(log.count("is full"), 2);                                         // again after the pause

    // callers of the voice menu: every row locked, a new caller is refused; nobody else is
    reset();
    const u32 tel_rows = LOGIN_CLS_ROWS[LOGIN_CLS_TEL];
    for (u32 i = 0; i < tel_rows; i++) {
        now_sec += 1;
        for (int k = 0; k < 3; k++) ask(from("TEL +3900" + std::to_string(i), "99999", MOD_LOGIN_KIND_REMOTE));
    }
    const u32 first_left = LOGIN_LOCK_SEC - (tel_rows - 1);                     // the first caller's lock-out
    EXPECT_EQ(say(ask(from("TEL +39777", "22222", MOD_LOGIN_KIND_REMOTE))), "r3 u0 s" + std::to_string(first_left) + " t0");
    EXPECT_EQ(log.count("every row of voice-menu callers is locked (16 sources): TEL +39777 refused"), 1) << log.all();
    EXPECT_EQ(mod_login_last_user_get()->id, 0u);                               // not judged
    for (const char *src : {"KIND WS_LOCAL", "DEV 3", "ADR 10.0.0.1", "KIND WS_CLOUD"}) EXPECT_EQ(say(ask(from(src, "22222"))), "r1 u2 s0 t3") << src;
    now_sec += first_left;
    expire(MOD_COUNTDOWN_LOGIN);                                                // the first lock-out ends
    EXPECT_EQ(say(ask(from("TEL +39777", "22222", MOD_LOGIN_KIND_REMOTE))), "r1 u2 s0 t3");
    EXPECT_EQ(say(ask(from("TEL +39002", "22222", MOD_LOGIN_KIND_REMOTE))), "r3 u0 s2 t0");      // still locked
}

// The network sources together: LOGIN_NET_TRIES wrong codes within LOGIN_LOCK_SEC lock every
// network source (logged as a lock-out), never the local screen, a keypad or a caller.
TEST_F(login, wrong_codes_spread_over_network_sources_lock_the_network_only)
{
    // spread over more than the lock-out's time: no lock
    for (u32 i = 0; i < LOGIN_NET_TRIES; i++) {
        if (i == 1) now_sec += LOGIN_LOCK_SEC;
        EXPECT_EQ(say(ask(from("ADR 10.0.3." + std::to_string(i), "99999"))), "r2 u0 s0 t2") << i;
    }
    reset();
    // a web client, a phone, the tunnel and the automation port among them
    const auto src_of = [](u32 i) {
        static const char *const fixed[] = {"KIND WS_CLOUD", "APK 3", "KIND APK_CLOUD", "KIND 6"};
        return i < 4 ? std::string(fixed[i]) : "ADR 10.0.4." + std::to_string(i);
    };
    for (u32 i = 0; i + 1 < LOGIN_NET_TRIES; i++) EXPECT_EQ(say(ask(from(src_of(i), "99999"))), "r2 u0 s0 t2") << i;
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 126"), "0");
    EXPECT_EQ(say(ask(from("ADR 10.0.5.1", "99999"))), "r3 u0 s180 t2");       // the last one trips it
    EXPECT_EQ(qf("SELECT message_str FROM tbl_log WHERE eve = 126"), "NET");
    EXPECT_EQ(log.count("30 wrong codes from the network sources within 180 s (the last from ADR 10.0.5.1), code entry "
                        "locked for every network source"), 1) << log.all();
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_LOGIN), 180u);
    now_sec += 20;
    static const struct { const char *name, *src; u8 kind; const char *out; } after[] = {
        {"a new LAN address, the right code", "ADR 10.0.6.1", MOD_LOGIN_KIND_CODE, "r3 u0 s160 t3"},
        {"the tunnel", "KIND WS_CLOUD", MOD_LOGIN_KIND_CODE, "r3 u0 s160 t2"},
        {"the automation port", "ADR 10.0.6.2", MOD_LOGIN_KIND_ZEL, "r3 u0 s160 t3"},
        {"the local screen", "KIND WS_LOCAL", MOD_LOGIN_KIND_CODE, "r1 u2 s0 t3"},
        {"a radio keypad", "DEV 7", MOD_LOGIN_KIND_RF_KBD, "r1 u2 s0 t3"},
        {"a caller", "TEL +39333111222", MOD_LOGIN_KIND_REMOTE, "r1 u2 s0 t3"},
    };
    for (const auto &c : after) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(say(ask(from(c.src, "22222", c.kind))), c.out);
    }
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 126"), "1");        // logged once, when it began
    sent_take();
    now_sec += 160;
    expire(MOD_COUNTDOWN_LOGIN);
    EXPECT_EQ(flushed_cnt(sent_take()), 1u);
    EXPECT_EQ(say(ask(from("ADR 10.0.6.1", "22222"))), "r1 u2 s0 t3");
    EXPECT_EQ(say(ask(from("ADR 10.0.6.3", "99999"))), "r2 u0 s0 t2");        // counting starts again
}

// The lock-out of every network source spares a paired phone that gave no wrong code within
// LOGIN_LOCK_SEC and a source whose last code was accepted within LOGIN_LOCK_SEC; each still has its
// own count, and each loses the spare at its first wrong code. A guesser over many addresses, also
// one naming paired phones, stays held: LOGIN_NET_TRIES judged codes, one more a phone it names.
TEST_F(login, network_lock_out_spares_paired_phones_and_sources_just_let_in)
{
    const auto phone = [](const std::string &src, u32 apk, const char *code) {
        mod_login_req_t r = from(src, code, MOD_LOGIN_KIND_TERM_CODE_FORCE);
        r.apk_id = apk;
        return say(ask(r));
    };
    EXPECT_EQ(say(ask(from("ADR 10.0.9.1", "22222"))), "r1 u2 s0 t3");       // let in 185 s before the checks
    now_sec += 170;
    EXPECT_EQ(say(ask(from("ADR 10.0.9.2", "22222"))), "r1 u2 s0 t3");       // 15 s before
    EXPECT_EQ(say(ask(from("ADR 10.0.9.3", "22222"))), "r1 u2 s0 t3");       // let in, then a wrong code
    EXPECT_EQ(say(ask(from("ADR 10.0.9.3", "99999"))), "r2 u0 s0 t2");
    EXPECT_EQ(phone("ADR 10.0.9.4", 6, "99999"), "r2 u0 s0 t2");             // phone 6: a wrong code
    EXPECT_EQ(phone("APK 7", 7, "99999"), "r2 u0 s0 t2");                     // phone 7 through the cloud: one,
    EXPECT_EQ(phone("APK 7", 7, "22222"), "r1 u2 s0 t3");                     // then its right code
    // the guesser trips the bound (the three wrong codes above count)
    for (u32 i = 0; i + 4 < LOGIN_NET_TRIES; i++) EXPECT_EQ(say(ask(from("ADR 10.1.0." + std::to_string(i), "99999"))), "r2 u0 s0 t2") << i;
    EXPECT_EQ(say(ask(from("ADR 10.1.1.0", "99999"))), "r3 u0 s180 t2");
    now_sec += 15;
    static const struct { const char *name, *src; u32 apk; const char *code, *out; } cases[] = {
        {"a new LAN address, the right code", "ADR 10.0.9.9", 0, "22222", "r3 u0 s165 t3"},
        {"a source let in 15 s before", "ADR 10.0.9.2", 0, "22222", "r1 u2 s0 t3"},
        {"again: its last code was accepted", "ADR 10.0.9.2", 0, "22222", "r1 u2 s0 t3"},
        {"a source let in 185 s before", "ADR 10.0.9.1", 0, "22222", "r3 u0 s165 t3"},
        {"a source whose last code was wrong", "ADR 10.0.9.3", 0, "22222", "r3 u0 s165 t2"},
        {"a paired phone from an address never seen", "ADR 10.0.9.5", 5, "22222", "r1 u2 s0 t3"},
        {"a paired phone through the cloud", "APK 8", 8, "22222", "r1 u2 s0 t3"},
        {"the phone that gave a wrong code", "ADR 10.0.9.6", 6, "22222", "r3 u0 s165 t3"},
        {"the phone whose right code followed its wrong one", "APK 7", 7, "22222", "r1 u2 s0 t3"},
        {"a paired phone's wrong code is judged", "ADR 10.0.9.7", 9, "99999", "r2 u0 s0 t2"},
        {"then that phone is held, its right code too", "ADR 10.0.9.8", 9, "22222", "r3 u0 s165 t3"},
        {"a let-in source's wrong code is judged", "ADR 10.0.9.2", 0, "99999", "r2 u0 s0 t2"},
        {"then it is held, its right code too", "ADR 10.0.9.2", 0, "22222", "r3 u0 s165 t2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.apk ? phone(c.src, c.apk, c.code) : say(ask(from(c.src, c.code))), c.out);
    }
    // the guesser goes on over many addresses, naming paired phones as well: judged only once a phone
    // it names while fewer than LOGIN_APK_ROWS phones are held
    u32 judged = 0;
    for (u32 i = 0; i < 400; i++) {
        const u32 apk = i % 2 ? 100 + (i / 2) % 40 : 0;
        const std::string src = "ADR 10.2." + std::to_string(i / 200) + "." + std::to_string(i % 200);
        const std::string o = apk ? phone(src, apk, "99999") : say(ask(from(src, "99999")));
        judged += o.rfind("r2 ", 0) == 0;
        EXPECT_TRUE(o.rfind("r2 ", 0) == 0 || o.rfind("r3 u0 s165 ", 0) == 0) << i << " " << o;
    }
    EXPECT_EQ(judged, LOGIN_APK_ROWS - 2);                  // phones 6 and 9 hold a row already
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 126"), "1");
    // the network's lock-out ends: everybody counts afresh
    now_sec += 165;
    expire(MOD_COUNTDOWN_LOGIN);
    EXPECT_EQ(say(ask(from("ADR 10.0.9.9", "22222"))), "r1 u2 s0 t3");
    EXPECT_EQ(phone("ADR 10.0.9.6", 6, "22222"), "r1 u2 s0 t3");
}

TEST_F(login, duress_code_is_the_last_digit_one_up_only_where_allowed)
{
    const u32 a = user_add(2, "24681"), b = user_add(1, "13579");
    static const struct { const char *name; u32 coerc; u8 kind; const char *code; u32 who; const char *out; } cases[] = {
        {"own code", 1, MOD_LOGIN_KIND_CODE, "24681", 0, "r1 s0 t3"},
        {"last digit one up: duress", 1, MOD_LOGIN_KIND_CODE, "24682", 0, "r1 s0 t3 duress"},
        {"9 becomes 0", 1, MOD_LOGIN_KIND_RF_KBD, "13570", 1, "r1 s0 t3 duress"},
        {"not for the user's settings", 1, MOD_LOGIN_KIND_SETTINGS, "24682", 2, "r2 s0 t2"},
        {"not for the installer's settings", 1, MOD_LOGIN_KIND_SETTINGS_INST, "13570", 2, "r2 s0 t2"},
        {"duress codes off: a wrong code", 0, MOD_LOGIN_KIND_CODE, "24682", 2, "r2 s0 t2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        set_sql("coerc_ena_flg = " + std::to_string(c.coerc));
        login_out_t o = ask(c.code, c.kind);
        EXPECT_EQ(o.user_id, c.who == 0 ? a : c.who == 1 ? b : 0u);
        o.user_id = 0;
        EXPECT_EQ(say(o).replace(3, 3, ""), c.out);
    }
    // both the typed code and its variant belong to users: the lowest id wins
    const u32 c2 = user_add(3, "24682");
    set_sql("coerc_ena_flg = 1");
    reset();
    login_out_t o = ask("24682");
    EXPECT_EQ(o.user_id, a);
    EXPECT_EQ(o.duress, 1u);
    EXPECT_LT(a, c2);
}

TEST_F(login, factory_code_stands_in_for_the_first_installer_or_power_user_during_the_window)
{
    static const struct { const char *name; u32 imq; u8 kind; u32 user_id; u8 result; } cases[] = {
        {"screen code: the power user", 0, MOD_LOGIN_KIND_CODE, 2, MOD_LOGIN_RES_ACCEPTED},
        {"user's settings: the installer", 0, MOD_LOGIN_KIND_SETTINGS, 1, MOD_LOGIN_RES_ACCEPTED},
        {"certified, user's settings: the power user", 1, MOD_LOGIN_KIND_SETTINGS, 2, MOD_LOGIN_RES_ACCEPTED},
        {"certified, installer's settings: the installer", 1, MOD_LOGIN_KIND_SETTINGS_INST, 1, MOD_LOGIN_RES_ACCEPTED},
        {"installer's settings: the power user is no installer", 0, MOD_LOGIN_KIND_SETTINGS_INST, 2, MOD_LOGIN_RES_REFUSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_cen_exe_maint_set(0, "ses1", "WS_LOCAL", 0);
        set_sql("imq_ena_flg = " + std::to_string(c.imq));
        login_out_t o = ask(APP_DB_USER_CODE_DEF, c.kind);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.user_id, c.user_id);
        EXPECT_EQ(o.tries, 3u);
    }
    app_cen_exe_maint_set(0, "ses1", "WS_LOCAL", 0);
    set_sql("imq_ena_flg = 0");
    expire(MOD_COUNTDOWN_LOGIN_START);                      // 300 s after the start
    EXPECT_EQ(say(ask(APP_DB_USER_CODE_DEF)), "r2 u0 s0 t2");
    EXPECT_EQ(log.count(APP_DB_USER_CODE_DEF), 0);
}

// The factory code is a recovery for someone at the panel: from anywhere else it is a password that
// everybody knows, and a wrong code of that source.
TEST_F(login, factory_code_window_holds_on_the_local_screen_and_keypads_only)
{
    static const struct { const char *name, *src; u32 user_id; const char *out; } cases[] = {
        {"local screen", "KIND WS_LOCAL", 2, "r1 s0 t3"},
        {"radio keypad", "DEV 17", 2, "r1 s0 t3"},
        {"web client on the network address", "ADR 127.0.0.3", 0, "r2 s0 t2"},
        {"phone on the app port", "ADR 192.168.1.40", 0, "r2 s0 t2"},
        {"tunnel", "KIND WS_CLOUD", 0, "r2 s0 t2"},
        {"phone through the cloud", "APK 3", 0, "r2 s0 t2"},
        {"automation port", "ADR 10.0.0.8", 0, "r2 s0 t2"},
        {"caller of the voice menu", "TEL +393331112222", 0, "r2 s0 t2"},
        {"no source given", "", 0, "r2 s0 t2"},
        {"a key that only starts like the screen's", "KIND WS_LOCALX", 0, "r2 s0 t2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();                                            // the window open again
        mod_login_req_t r = req(APP_DB_USER_CODE_DEF);
        snprintf(r.src_str, sizeof(r.src_str), "%s", c.src);
        login_out_t o = ask(r);
        EXPECT_EQ(o.user_id, c.user_id);
        o.user_id = 0;
        EXPECT_EQ(say(o).replace(3, 3, ""), c.out);
    }
}

TEST_F(login, factory_code_is_a_setting)
{
    std::filesystem::create_directories(rpath("/home/user/new/data/generic"));
    static const struct { const char *name, *file, *expect; } cases[] = {
        {"set", "48213\n", "48213"},
        {"not five digits: the default", "4821\n", APP_DB_USER_CODE_DEF},
        {"letters: the default", "48a13", APP_DB_USER_CODE_DEF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(rpath(APP_DB_USER_CODE_FILE)) << c.file;
        char code[8] = {};
        app_db_user_code_def_get(code);
        EXPECT_STREQ(code, c.expect);
    }
    std::ofstream(rpath(APP_DB_USER_CODE_FILE)) << "48213\n";
    EXPECT_EQ(ask("48213").user_id, 2u);                    // the module admits the setting's code
    EXPECT_EQ(ask(APP_DB_USER_CODE_DEF).result, MOD_LOGIN_RES_REFUSED);
}

TEST_F(login, ordinary_user_held_to_time_slots_while_their_areas_are_armed)
{
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_timeslot; INSERT INTO tbl_timeslot (id, tag_str, label_str, ena_flg, "
                          "timer_secofday_ini, timer_secofday_end, timer_dayofweek_msk) VALUES "
                          "(1, 'T1', 'T1', 1, 28800, 64800, 1), (2, 'T2', 'T2', 0, 0, 86399, 127), "
                          "(3, 'T3', 'T3', 1, 0, 86399, 127)", nullptr), 1u);
    const u32 u = user_add(3, "35791", 0x1, 0x3);           // slots 1 and 2 (2 is disabled)
    static const struct { const char *name; u32 armed, dow, sec; u8 kind; u32 mask; u8 result; } cases[] = {
        {"Monday 18:00:00, the end second", 1, 0, 64800, MOD_LOGIN_KIND_CODE, 0x3, MOD_LOGIN_RES_ACCEPTED},
        {"Monday 08:00:00, the first second", 1, 0, 28800, MOD_LOGIN_KIND_CODE, 0x3, MOD_LOGIN_RES_ACCEPTED},
        {"Monday 18:00:01", 1, 0, 64801, MOD_LOGIN_KIND_CODE, 0x3, MOD_LOGIN_RES_REFUSED_TSLOT},
        {"Tuesday noon", 1, 1, 43200, MOD_LOGIN_KIND_CODE, 0x3, MOD_LOGIN_RES_REFUSED_TSLOT},
        {"nothing of theirs armed", 0, 0, 64801, MOD_LOGIN_KIND_CODE, 0x3, MOD_LOGIN_RES_ACCEPTED},
        {"a radio keypad is not held", 1, 0, 64801, MOD_LOGIN_KIND_RF_KBD, 0x3, MOD_LOGIN_RES_ACCEPTED},
        {"only a disabled slot: no restriction", 1, 0, 64801, MOD_LOGIN_KIND_CODE, 0x2, MOD_LOGIN_RES_ACCEPTED},
        {"a second slot that holds", 1, 0, 64801, MOD_LOGIN_KIND_CODE, 0x5, MOD_LOGIN_RES_ACCEPTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_ram_exec(("UPDATE tbl_exe_area SET ins_flg = " + std::to_string(c.armed) + " WHERE myid = 0").c_str(),
                                  nullptr), 1u);
        set_user(u, "timeslot_msk = " + std::to_string(c.mask));
        local_at(c.dow, c.sec);
        login_out_t o = ask("35791", c.kind);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.tries, 3u);                             // a time-slot refusal is no wrong code
    }
}

// A time-slot table that cannot be read refuses the user it would hold (not a wrong code); the
// users it does not hold are let in as before.
TEST_F(login, time_slots_that_cannot_be_read_refuse_the_user)
{
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_timeslot", nullptr), 1u);
    const u32 u = user_add(3, "35791", 0x1, 0x1);
    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 1 WHERE myid = 0", nullptr), 1u);
    ASSERT_EQ(svc_db_exec("ALTER TABLE tbl_timeslot RENAME TO tbl_timeslot_away", nullptr), 1u);
    const login_out_t held = ask("35791");
    const login_out_t free_user = ask("22222");             // the power user: no time slots
    ASSERT_EQ(svc_db_exec("ALTER TABLE tbl_timeslot_away RENAME TO tbl_timeslot", nullptr), 1u);
    EXPECT_EQ(held.result, MOD_LOGIN_RES_REFUSED_TSLOT);
    EXPECT_EQ(held.tries, 3u);
    EXPECT_EQ(log.count("login_tslot_ok: time slots not read, user " + std::to_string(u) + " refused"), 1) << log.all();
    EXPECT_EQ(free_user.result, MOD_LOGIN_RES_ACCEPTED);
    EXPECT_EQ(ask("35791").result, MOD_LOGIN_RES_ACCEPTED); // the table back, empty: no slot holds them
}

TEST_F(login, role_filter_refusal_counts_as_a_wrong_code)
{
    static const char roles[] = "USER\0POWERUSER";
    static const struct { const char *name; u32 list_kind; const char *names; u32 cnt; const char *code, *out; } cases[] = {
        {"installer not among the allowed", 1, roles, 2, "11111", "r2 u1 s0 t2"},
        {"power user allowed", 1, roles, 2, "22222", "r1 u2 s0 t3"},
        {"installer excluded", 0, "INST", 1, "11111", "r2 u1 s0 t2"},
        {"power user not excluded", 0, "INST", 1, "22222", "r1 u2 s0 t3"},
        {"a count past the names reads no further", 1, "USER", 200, "22222", "r2 u2 s0 t2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        mod_login_req_t r = req(c.code);
        r.role_filter_flg = 1;
        r.list_kind = c.list_kind;
        memcpy(r.role_names, c.names, c.names == roles ? sizeof(roles) : strlen(c.names) + 1);
        if (c.cnt == 200) memset(r.role_names + 5, 'X', sizeof(r.role_names) - 5);
        r.name_cnt = u16(c.cnt);
        EXPECT_EQ(say(ask(r)), c.out);
    }
    // the factory users share their code: the first user the filter lets in is the one
    code_set(1, "22222");
    reset();
    mod_login_req_t r = req("22222", MOD_LOGIN_KIND_RF_KBD);
    r.role_filter_flg = 1;
    r.list_kind = 1;
    memcpy(r.role_names, roles, sizeof(roles));
    r.name_cnt = 2;
    EXPECT_EQ(say(ask(r)), "r1 u2 s0 t3");
    EXPECT_EQ(say(ask("22222")), "r1 u1 s0 t3");            // no filter: the lowest id
}

TEST_F(login, certified_power_user_with_notifications_gets_notify_without_becoming_last_user)
{
    const u32 u = user_add(3, "46802", 0x1);
    EXPECT_EQ(ask("46802").result, MOD_LOGIN_RES_ACCEPTED);
    EXPECT_EQ(mod_login_last_user_get()->id, u);

    set_sql("imq_ena_flg = 1");
    ASSERT_EQ(app_cen_exe_vdev_notify_put(VDEV_ALARM_BIT | 5, 0x1), 1u);
    sent_take();
    login_out_t o = ask("22222");
    EXPECT_EQ(o.result, MOD_LOGIN_RES_NOTIFY);
    EXPECT_EQ(o.user_id, 2u);
    EXPECT_EQ(mod_login_last_user_get()->id, u);            // still the previous user

    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 1 WHERE myid = 1", nullptr), 1u);
    EXPECT_EQ(ask("22222").result, MOD_LOGIN_RES_ACCEPTED); // an armed area: accepted
    EXPECT_EQ(mod_login_last_user_get()->id, 2u);
    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 0", nullptr), 1u);
    EXPECT_EQ(ask("46802").result, MOD_LOGIN_RES_ACCEPTED); // an ordinary user sees no list first
}

TEST_F(login, user_settings_wait_for_pending_reports_and_open_maintenance)
{
    static const struct { const char *name; u32 run_msk, wait_sec, imq; const char *code; u8 result; u32 maint; } cases[] = {
        {"an alarm report still running", 0x1, 0, 0, "22222", MOD_LOGIN_RES_PENDING, 0},
        {"the engine's wait running", 0, 5, 0, "22222", MOD_LOGIN_RES_PENDING, 0},
        {"nothing pending: maintenance", 0, 0, 0, "22222", MOD_LOGIN_RES_ACCEPTED, 1},
        {"certified: the installer may not", 0, 0, 1, "11111", MOD_LOGIN_RES_REFUSED, 0},
        {"certified: the power user may", 0, 0, 1, "22222", MOD_LOGIN_RES_ACCEPTED, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_cen_exe_maint_set(0, "ses1", "WS_LOCAL", 0);
        cen_var.area_eve_run_msk = c.run_msk;
        mod_countdown_set(MOD_COUNTDOWN_CEN_WAIT, c.wait_sec, 0, 0);
        set_sql("imq_ena_flg = " + std::to_string(c.imq));
        login_out_t o = ask(c.code, MOD_LOGIN_KIND_SETTINGS);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.tries, 3u);
        EXPECT_EQ(app_cen_exe_maint_access_tst("ses1"), c.maint);
    }
    cen_var.area_eve_run_msk = 0;
    app_cen_exe_maint_set(0, "ses1", "WS_LOCAL", 0);
    ASSERT_EQ(app_cen_exe_maint_set(1, "other", "WS_LOCAL", 1), 1u);     // another session holds maintenance
    set_sql("imq_ena_flg = 0");
    EXPECT_EQ(ask("22222", MOD_LOGIN_KIND_SETTINGS).result, MOD_LOGIN_RES_REFUSED);
    app_cen_exe_maint_set(0, "other", "WS_LOCAL", 1);
}

// ---- the synchronous request on the framework's threads ----
namespace {
std::atomic<int> own_thread_ret{-1};
std::atomic<u32> own_thread_result{0};
inline constexpr u32 EVE_ASK_SELF = 250;            // a test event: MOD_LOGIN asks itself
int login_on_thread(u32 eve_id, u32 from_id, void *par)
{
    if (eve_id == EVE_ASK_SELF) {
        mod_login_req_t r = {};
        snprintf(r.code_str, sizeof(r.code_str), "22222");
        mod_login_res_t res = {};
        own_thread_ret = mod_login_req_cfm(&r, &res);
        own_thread_result = res.result;
        return 1;
    }
    return mod_login(eve_id, from_id, par);
}
int idle(u32, u32, void *) { return 1; }
mod_desc_t login_tbl[MOD_NUM];
}

class login_threads : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db(true);
        for (u32 i = 0; i < MOD_NUM; i++) login_tbl[i] = {mod_desc_tbl_def[i].name, idle, 248, MOD_PIPE_SIZE};
        login_tbl[MOD_LOGIN].handler = login_on_thread;
        mod_tbl_src_set(login_tbl);
        ASSERT_EQ(mod_install(1), 1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    }
    void TearDown() override
    {
        mod_install(0);
        mod_tbl_src_set(nullptr);
        mod_countdown_set(MOD_COUNTDOWN_LOGIN_START, 0, 0, 0);
        app_info_init(0, nullptr, 0, 0);                   // the installation's texts and catalogue freed
        store_env::TearDown();
    }
};

TEST_F(login_threads, answers_other_threads_refuses_its_own_and_after_the_module_stopped)
{
    mod_login_req_t r = {};
    snprintf(r.code_str, sizeof(r.code_str), "%s", APP_DB_USER_CODE_DEF);
    mod_login_res_t res = {};
    EXPECT_EQ(mod_login_req_cfm(&r, &res), 1);
    EXPECT_EQ(res.result, MOD_LOGIN_RES_ACCEPTED);
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(mod_login_last_user_get()->id, res.user.id);

    ASSERT_EQ(mod_send_len(MOD_LOGIN, EVE_ASK_SELF, nullptr, 0), 1);
    ASSERT_TRUE(test_wait_until([] { return own_thread_ret.load() != -1; }, 60000));
    EXPECT_EQ(own_thread_ret.load(), 0);                    // refused, not dead-locked
    EXPECT_EQ(own_thread_result.load(), MOD_LOGIN_RES_REFUSED);
    EXPECT_EQ(mod_login_req_cfm(&r, nullptr), 1);           // and the module still answers

    mod_install(0);                                         // shut down: refused at once
    res = {};
    EXPECT_EQ(mod_login_req_cfm(&r, &res), 0);
    EXPECT_EQ(res.result, MOD_LOGIN_RES_REFUSED);
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(mod_login_req_cfm(nullptr, &res), 0);
}
