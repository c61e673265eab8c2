// e2e: who a code vouches for, through the real panel with real clients (WebSocket clients on
// 127.0.0.1, the local screen, and on the network address). Each attack of the table fails and the
// use next to it works: a scene with a made-up PIN raises nothing and arms nothing, with a user's
// PIN or a login it runs and the rows (arming, disarming, the medical alarm) name that user; a client neither logged in nor giving a code
// commands nothing, an installer logged in on the local screen arms and disarms without a PIN; the
// factory code during its window is refused from the network address and logs in on the local
// screen; three wrong codes from the network address lock that address and not the local screen.
// In the voice menu a stranger's three wrong codes lock the stranger's number, never the owner's.
#include <functional>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260", *OWNER_CODE = "59371", *MADE_UP = "00000", *FACTORY = "73519";
constexpr int LOG_EVE_INS = 7, LOG_EVE_DIS = 8, LOG_EVE_MEDIC = 45;      // event-log codes: armed, disarmed, medical

class e2e_sec_codes : public e2e::installed_panel {
protected:
    int seq = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        // every user off the factory code; the installer and the owner may arm and disarm area 1
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0, coerc_ena_flg = 0; UPDATE tbl_user SET code_str = '") +
                                            INST_CODE + "', name_str = 'Inst', area_ins_msk = 1, area_dis_msk = 1 WHERE id = 1; "
                                            "UPDATE tbl_user SET code_str = '" + OWNER_CODE +
                                            "', name_str = 'Owner', area_ins_msk = 1, area_dis_msk = 1 WHERE id = 2;"));
    }
    std::string q(const std::string &query)
    {
        std::string t = e2e::sql(db(), query);
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }
    std::string ask(client_t &c, const std::string &type, const std::string &body)
    {
        const std::string id = "q" + std::to_string(++seq);
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"" + type + "\">" + body +
                      "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    // "001" and the like for an ERROR, "ok" for a Response without one, "none" without an answer.
    static std::string verdict(const std::string &rsp)
    {
        if (rsp.empty()) return "none";
        const std::string e = elem(rsp, "ErrorCode");
        return e == "<none>" ? "ok" : e;
    }
    static std::string pin(const std::string &code)
    {
        return "<Arguments><Argument id=\"PIN\">" + code + "</Argument></Arguments>";
    }
    std::string scene(client_t &c, const std::string &tag, const std::string &code = "")
    {
        return verdict(ask(c, "SCENE_CMD", "<Command>START</Command><Scene>" + tag + "</Scene>" + (code.empty() ? "" : pin(code))));
    }
    std::string devcmd(client_t &c, const std::string &cmd, const std::string &code = "")
    {
        return verdict(ask(c, "DEVICE_CMD", "<Device>" + cen + "</Device><Command>" + cmd + "</Command>" + (code.empty() ? "" : pin(code))));
    }
    // The login's verdict Event: "ACCEPTED POWERUSER", "REFUSED 2", "INHIBITED 180" ...
    std::string login(client_t &c, const std::string &code)
    {
        if (elem(ask(c, "MENU", "<act>LOGIN</act><page>USER</page><par><type>CODE</type><code>" + code + "</code></par>"), "res") !=
            "ACCEPTING")
            return "no ACCEPTING";
        std::string e, res = "FLUSHED";
        while (res == "FLUSHED") {                          // a counter's reset, told to everybody
            e = c.next({"<Event", "<act>LOGIN</act>"});
            res = e.empty() ? "none" : elem(e, "res");
        }
        return res + " " + (res == "ACCEPTED" ? elem(e, "role") : elem(e, "desc"));
    }
    std::string rows(int eve) { return q("SELECT ifnull(group_concat(user_id, ' '), '') FROM tbl_log WHERE eve = " + std::to_string(eve)); }
    std::string cen;
};
}  // namespace

TEST_F(e2e_sec_codes, codes_vouch_for_their_user_and_count_against_their_source)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    cen = q("SELECT tag_str FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0");
    client_t screen, web, lan2;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return web.ws(p.pid, LAN_ADR); }, 30000)) << web.c.buf << p.out();
    ASSERT_TRUE(lan2.ws(p.pid, LAN_ADR)) << lan2.c.buf;
    // the owner's scenes: arm area 1, disarm area 1 (made from the local screen logged in as the owner)
    ASSERT_EQ(login(screen, OWNER_CODE), "ACCEPTED POWERUSER");
    for (const char *cmd : {"C00101", "C00102"})
        ask(screen, "SCENE_NEW", "<Scene id=\"\" desc=\"" + std::string(cmd) + "\"><Steps><Step deviceId=\"" + cen + "\" commandId=\"" +
                                     cmd + "\" value=\"1\"/></Steps></Scene>");
    ASSERT_EQ(q("SELECT group_concat(tag_str, ' ') FROM (SELECT tag_str FROM tbl_scene ORDER BY id)"), "S1 S2 S3 S4 S5");
    const auto armed = [&](bool on) { return armed_wait(on); };

    // the steps in order (the sources' counters carry from one to the next)
    const struct { const char *name; std::function<std::string()> run; const char *want; std::function<bool()> after; } steps[] = {
        {"attack: the medical scene with a made-up PIN from the network address", [&] { return scene(web, "S1", MADE_UP); }, "001",
         nullptr},
        {"attack: the arming scene with a made-up PIN", [&] { return scene(web, "S4", MADE_UP); }, "001", nullptr},
        {"use: the arming scene with the owner's PIN arms, logged as the owner", [&] { return scene(web, "S4", OWNER_CODE); }, "ok",
         [&] { return armed(true) && e2e::wait_until([&] { return rows(LOG_EVE_INS) == "2"; }, 20000); }},
        {"attack: the disarming scene with a made-up PIN stays armed", [&] { return scene(web, "S5", MADE_UP); }, "001", nullptr},
        {"attack: the disarming scene with neither a code nor a login", [&] { return scene(lan2, "S5"); }, "001", nullptr},
        {"use: the owner logs in on the network address", [&] { return login(web, OWNER_CODE); }, "ACCEPTED POWERUSER", nullptr},
        {"use: the disarming scene by the login disarms, logged as the owner", [&] { return scene(web, "S5"); }, "ok",
         [&] { return armed(false) && e2e::wait_until([&] { return rows(LOG_EVE_DIS) == "2"; }, 20000); }},
        {"attack: arming with neither a code nor a login", [&] { return devcmd(lan2, "C00101"); }, "001", nullptr},
        {"use: the installer logs in on the local screen", [&] { return login(screen, INST_CODE); }, "ACCEPTED INST", nullptr},
        {"use: the installer arms without a PIN", [&] { return devcmd(screen, "C00101"); }, "ok",
         [&] { return armed(true) && e2e::wait_until([&] { return rows(LOG_EVE_INS) == "2 1"; }, 20000); }},
        {"use: and disarms", [&] { return devcmd(screen, "C00102"); }, "ok", [&] { return armed(false); }},
        {"attack: the factory code from the network address", [&] { return login(lan2, FACTORY); }, "REFUSED 2", nullptr},
        {"attack: the factory code as a PIN from the network address", [&] { return devcmd(lan2, "C00101", FACTORY); }, "001", nullptr},
        {"use: the factory code in its window on the local screen", [&] { return login(screen, FACTORY); }, "ACCEPTED POWERUSER",
         nullptr},
        {"attack: a wrong PIN from the network address locks it", [&] { return devcmd(lan2, "C00101", "11111"); }, "001", nullptr},
        {"attack: the locked address is refused the right PIN", [&] { return devcmd(web, "C00101", OWNER_CODE); }, "001", nullptr},
        {"use: the local screen is not locked", [&] { return devcmd(screen, "C00101", OWNER_CODE); }, "ok",
         [&] { return armed(true); }},
        {"use: the medical scene with the owner's PIN raises the alarm, logged as the owner",
         [&] { return scene(screen, "S1", OWNER_CODE); }, "ok",
         [&] { return e2e::wait_until([&] { return rows(LOG_EVE_MEDIC) == "2"; }, 20000); }},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.run(), s.want);
        if (s.after) {
            EXPECT_TRUE(s.after()) << p.out();
        }
    }
    // nothing the made-up PINs asked for ran: the one medical alarm is the owner's scene
    EXPECT_EQ(rows(LOG_EVE_MEDIC), "2");
    // the network clients' own address (their loopback source address here), never a shared key
    EXPECT_EQ(p.count("wrong codes from ADR 127.0.0."), 1) << p.out();
    EXPECT_FALSE(p.has("wrong codes from KIND")) << p.out();
    for (client_t *c : {&screen, &web, &lan2})
        for (const auto &d : c->all())
            for (const char *code : {INST_CODE, OWNER_CODE, FACTORY}) EXPECT_EQ(d.find(code), std::string::npos) << code << " in " << d;
}

// The voice menu on the modem line (at ten times its pace): a stranger's three wrong codes lock the
// stranger's number, the owner calling from their own number still gets in with the code.
class e2e_sec_voice : public e2e::installed_panel {
protected:
    int used = 0;                           // detection switched on this often when the last key was pressed
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, imq_ena_flg = 0;"
                                        "UPDATE tbl_dev SET pair_data_a = 3 WHERE subcategory_str = 'ALA004';"
                                        "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, direct_flg, "
                                        "reset_pwd_flg, role, area_ins_msk, area_dis_msk, area_grp_msk) VALUES "
                                        "(0, 1, '12345', 'Anna', '+39333111222', 0, 0, 3, 1, 1, 1);"));
        std::string w = "RIFF";                                 // a 10 ms PCM file per prompt
        auto le = [&](u_int32_t v, int n) {
            for (int i = 0; i < n; i++) w += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        le(36 + 160, 4);
        w += "WAVEfmt ";
        for (auto [v, n] : std::initializer_list<std::pair<u_int32_t, int>>{{16, 4}, {1, 2}, {1, 2}, {8000, 4}, {16000, 4}, {2, 2}, {16, 2}})
            le(v, n);
        w += "data";
        le(160, 4);
        w += std::string(160, '\0');
        for (int n : {10001, 10002, 10003, 10004, 40001, 40003}) e2e::write_file(p.app("custom/audio/wav/" + std::to_string(n) + ".wav"), w);
    }
    std::pair<bool, int> detect(void) { return e2e::dtmf_detect(p); }
    bool press(const std::string &keys) { return e2e::dtmf_press(p, used, keys); }
    bool quiet(void)
    {
        return e2e::wait_until([&] {
            auto d = detect();
            used = d.second;
            return !d.first;
        }, 20000);
    }
    std::string calls(void) { return e2e::ctl(p, "modem calls"); }
    bool call_wait(const std::string &line) { return e2e::wait_until([&] { return calls().find(line) != std::string::npos; }, 60000); }
    int played(int num) { return p.count("[VOX ]app_vox_tel_play: par=" + std::to_string(num) + "\n"); }
};

TEST_F(e2e_sec_voice, a_strangers_wrong_codes_do_not_lock_the_owners_number)
{
    p.start({"--sim-modem-fast", "10"});
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 150000)) << p.out();
    const struct { const char *name, *from, *keys; bool in; } calls_tbl[] = {
        {"attack: a stranger's three wrong codes", "+39111222333", "11111#22222#33333#", false},
        {"attack: the stranger again, with the owner's code", "+39111222333", "12345#", false},
        {"use: the owner from their own number", "+39333111222", "12345#", true},
    };
    for (const auto &c : calls_tbl) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(quiet());
        const int ok = played(10002);
        ctl(std::string("modem ring ") + c.from);
        ASSERT_TRUE(call_wait(std::string(c.from) + " on")) << calls();
        ASSERT_TRUE(press(c.keys)) << e2e::ctl(p, "dtmf log") << p.out();
        if (c.in) {
            EXPECT_TRUE(e2e::wait_until([&] { return played(10002) > ok; }, 20000)) << p.out();
            ASSERT_TRUE(press("0*1#"));
            EXPECT_TRUE(armed_wait(true)) << p.out();
            ctl("modem hangup");
        } else {
            // locked out: the panel ends the menu and hangs up; the code was not accepted
            EXPECT_TRUE(call_wait(std::string(c.from) + " hung up")) << calls() << p.out();
            EXPECT_EQ(played(10002), ok);
        }
        ASSERT_TRUE(e2e::wait_until([&] { return calls().find(std::string(c.from) + " on") == std::string::npos; }, 30000)) << calls();
    }
    EXPECT_TRUE(p.has("3 wrong codes from TEL +39111222333, code entry locked")) << p.out();
    EXPECT_FALSE(p.has("wrong codes from KIND")) << p.out();
}
