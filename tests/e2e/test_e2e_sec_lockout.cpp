// e2e: wrong codes from many LAN addresses, through the real panel with real clients (WebSocket
// clients bound to their own loopback addresses, the simulated radio keypad, bus keypad and modem
// line). Seventeen addresses, sixteen with one wrong code each and one with three, lock only that
// one: the local screen, a radio keypad, a bus keypad, another LAN address and a caller of the voice
// menu each get in with their code at once. Wrong codes spread over many addresses then trip the
// bound of the network sources: a new LAN address and the automation port are refused even the
// right code, logged as a lock-out; the local screen and the keypads are not touched.
#include <regex>
#include <string>
#include <tuple>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *OWNER_CODE = "59371", *CALLER_CODE = "12345", *CALLER_TEL = "+39333111222", *WRONG = "00000";
constexpr const char *RF_KBD = "06000001", *BUS_KBD = "0000AB20";

class e2e_sec_lockout : public e2e::installed_panel {
protected:
    child_t peer;                           // the WebSocket clients, one connection per login
    int used = 0;                           // the voice menu's detection count at the last key
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, imq_ena_flg = 0, "
                                                     "coerc_ena_flg = 0, zel_automation_ena_flg = 1; "
                                                     "UPDATE tbl_user SET code_str = '48260', name_str = 'Inst' WHERE id = 1; "
                                                     "UPDATE tbl_user SET code_str = '") + OWNER_CODE +
                                            "', name_str = 'Owner', area_ins_msk = 1, area_dis_msk = 1 WHERE id = 2; "
                                            "UPDATE tbl_dev SET pair_data_a = 3 WHERE subcategory_str = 'ALA004'; "
                                            "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, direct_flg, "
                                            "reset_pwd_flg, role, area_ins_msk, area_dis_msk, area_grp_msk) VALUES (0, 1, '" +
                                            CALLER_CODE + "', 'Anna', '" + CALLER_TEL + "', 0, 0, 3, 1, 1, 1);"));
        // the radio keypad and the bus keypad, in area 1
        for (const auto &[sub, model, sn] : {std::tuple{"ALA006", "", RF_KBD}, std::tuple{"ALA055", "BS-KP1", BUS_KBD}}) {
            ASSERT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, "
                                                         "name_str, sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '") +
                                                sub + "', '" + model + "', 'kbd', '" + sn + "', 0, 1, 0); UPDATE tbl_dev SET "
                                                "parent_id = id WHERE sn_str = '" + sn + "';"));
        }
        dev_par_add(BUS_KBD, {{40, 1}});
        // the voice menu's prompts: 10 ms each
        std::string w = "RIFF";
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
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), std::string("bus ifa on fw 12\nbus add ") + BUS_KBD + " kbd\n");
    }
    void start(void)
    {
        p.start({"--sim-modem-fast", "10"});
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 90000)) << p.out();
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
        ASSERT_TRUE(p.wait_log("[BUS ] node table uploaded", 90000)) << p.out();
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 150000)) << p.out();
        ctl("radio cfg listen 0");                          // the keypad hears its answer however late it comes
        ctl(std::string("radio add ") + RF_KBD + " keypad");
        ASSERT_NO_FATAL_FAILURE(logins_up());
    }
    // The web clients' peer, and a login on the local screen and on the LAN address.
    void logins_up(void)
    {
        ASSERT_TRUE(peer.start(p.pid, {PY, PANEL_SOURCE_DIR "/tests/network/login_peer.py", "14001"}) && peer.wait_for("open\n", 20000))
            << peer.buf;
        // the web server up: the local screen logs in
        ASSERT_TRUE(e2e::wait_until([&] { return login("127.0.0.1", "127.0.0.1", OWNER_CODE) == "ACCEPTED 3"; }, 30000))
            << peer.buf << p.out();
        // and the network address's: a LAN client logs in
        ASSERT_TRUE(e2e::wait_until([&] { return lan(10, OWNER_CODE) == "ACCEPTED 3"; }, 60000)) << peer.buf << p.out();
    }
    // A USER LOGIN from the source address adr to host: "REFUSED 2", "INHIBITED 180", "ACCEPTED 3" ...
    std::string login(const std::string &host, const std::string &adr, const std::string &code)
    {
        const size_t from = peer.buf.size();
        peer.write_in("login " + host + " " + adr + " " + code + "\n");
        const std::string head = "verdict " + adr + " ";
        std::string v = "no verdict";
        e2e::wait_until([&] {
            peer.pump(10);
            const size_t a = peer.buf.find(head, from);
            const size_t e = a == std::string::npos ? a : peer.buf.find('\n', a);
            if (e == std::string::npos) return false;
            v = peer.buf.substr(a + head.size(), e - a - head.size());
            return true;
        }, 60000);
        return v;
    }
    std::string lan(int n, const std::string &code) { return login(LAN_ADR, "127.0.0." + std::to_string(n), code); }
    // A keypad's answer to a status request with code: "in" when it let the code in, else its type.
    std::string rf_kbd(const std::string &code)
    {
        ctl(std::string("radio ") + RF_KBD + " rx clear");
        ctl(std::string("keypad ") + RF_KBD + " code " + code + " status");
        std::smatch m;
        const std::regex re("code-answer [0-9A-F]{4} type ([0-9]+) ");
        std::string rx;
        if (!e2e::wait_until([&] { rx = e2e::ctl(p, std::string("radio ") + RF_KBD + " rx"); return std::regex_search(rx, m, re); }, 20000))
            return "no answer";
        const std::string t = m[1].str();
        return t == "1" || t == "4" || t == "5" || t == "6" ? "in" : "type " + t;
    }
    std::string bus_kbd(const std::string &code)
    {
        const std::regex re("answer ([0-9]+) type ([0-9]+) ");
        std::smatch m;
        std::string rx = e2e::ctl(p, std::string("bus ") + BUS_KBD + " rx");
        const int before = std::regex_search(rx, m, re) ? std::stoi(m[1].str()) : 0;
        ctl(std::string("bus kbd ") + BUS_KBD + " code " + code + " status");
        if (!e2e::wait_until([&] {
                rx = e2e::ctl(p, std::string("bus ") + BUS_KBD + " rx");
                return std::regex_search(rx, m, re) && std::stoi(m[1].str()) > before;
            }, 20000))
            return "no answer";
        const std::string t = m[2].str();
        return t == "1" || t == "4" || t == "5" || t == "6" ? "in" : "type " + t;
    }
    // The voice menu: a call from tel, the code typed; "in" when the menu went on to its commands.
    std::pair<bool, int> detect(void) { return e2e::dtmf_detect(p); }
    bool press(const std::string &keys) { return e2e::dtmf_press(p, used, keys); }
    std::string caller(const std::string &tel, const std::string &code)
    {
        const auto calls = [&] { return e2e::ctl(p, "modem calls"); };
        const int menu = p.count("[VOX ]app_vox_tel_play: par=10002\n");
        if (!e2e::wait_until([&] { auto d = detect(); used = d.second; return !d.first; }, 20000)) return "line busy";
        ctl("modem ring " + tel);
        if (!e2e::wait_until([&] { return calls().find(tel + " on") != std::string::npos; }, 60000)) return "not answered";
        std::string got = press(code + "#") && e2e::wait_until([&] { return p.count("[VOX ]app_vox_tel_play: par=10002\n") > menu; }, 20000)
                              ? "in"
                              : "not in";
        ctl("modem hangup");
        e2e::wait_until([&] { return calls().find(tel + " on") == std::string::npos; }, 30000);
        return got;
    }
};
}  // namespace

TEST_F(e2e_sec_lockout, lan_addresses_lock_only_themselves_and_their_sum_only_the_network)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // sixteen addresses with one wrong code each, a seventeenth with three
    for (int n = 20; n < 36; n++) EXPECT_EQ(lan(n, WRONG), "REFUSED 2") << n;
    for (const char *want : {"REFUSED 2", "REFUSED 1", "INHIBITED 180"}) EXPECT_EQ(lan(36, WRONG), want);
    EXPECT_TRUE(p.has("3 wrong codes from ADR 127.0.0.36, code entry locked")) << p.out();
    EXPECT_FALSE(p.has("wrong codes from , ")) << p.out();

    // then everybody else, with their own code, at once
    const struct { const char *name; std::function<std::string()> run; const char *want; } cases[] = {
        {"the local screen", [&] { return login("127.0.0.1", "127.0.0.1", OWNER_CODE); }, "ACCEPTED 3"},
        {"a radio keypad", [&] { return rf_kbd(OWNER_CODE); }, "in"},
        {"a bus keypad", [&] { return bus_kbd(OWNER_CODE); }, "in"},
        {"another LAN address", [&] { return lan(37, OWNER_CODE); }, "ACCEPTED 3"},
        {"one of the sixteen", [&] { return lan(20, OWNER_CODE); }, "ACCEPTED 3"},
        {"a caller of the voice menu", [&] { return caller(CALLER_TEL, CALLER_CODE); }, "in"},
        {"the seventeenth stays locked", [&] { return lan(36, OWNER_CODE).substr(0, 10); }, "INHIBITED "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.want) << p.out();
    }

    // wrong codes spread over many more addresses, one each: the bound of the network sources trips
    int tripped = 0;
    for (int n = 40; n < 80 && !tripped; n++) {
        const std::string v = lan(n, WRONG);
        if (v == "INHIBITED 180") tripped = n;
        else EXPECT_EQ(v, "REFUSED 2") << n;
    }
    ASSERT_NE(tripped, 0) << p.out();
    EXPECT_TRUE(p.has("wrong codes from the network sources within 180 s (the last from ADR 127.0.0." + std::to_string(tripped) +
                      "), code entry locked for every network source")) << p.out();
    EXPECT_EQ(e2e::sql(db(), "SELECT message_str FROM tbl_log WHERE eve = 126 ORDER BY id"), "ADR 127.0.0.36\nNET\n");
    // the automation port on the network address, with the owner's code
    child_t zel;
    ASSERT_TRUE(e2e::wait_until([&] {
        zel.stop();
        zel.buf.clear();
        return zel.start(p.pid, {PY, PANEL_SOURCE_DIR "/tests/network/zel_peer.py", "raw", LAN_ADR, "5556"}) && zel.wait_for("open", 3000);
    }, 30000)) << zel.buf;
    zel.write_in(std::string("req 2 X|H0||") + OWNER_CODE + "|0\n");
    EXPECT_TRUE(zel.wait_for("frame c|2|X|C|", 20000)) << zel.buf;
    EXPECT_EQ(zel.buf.find("frame c|2|X|C|1"), std::string::npos) << zel.buf;
    const struct { const char *name; std::function<std::string()> run; const char *want; } after[] = {
        {"a new LAN address, the right code", [&] { return lan(90, OWNER_CODE).substr(0, 10); }, "INHIBITED "},
        {"the local screen", [&] { return login("127.0.0.1", "127.0.0.1", OWNER_CODE); }, "ACCEPTED 3"},
        {"a radio keypad", [&] { return rf_kbd(OWNER_CODE); }, "in"},
        {"a bus keypad", [&] { return bus_kbd(OWNER_CODE); }, "in"},
    };
    for (const auto &c : after) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.want) << p.out();
    }
    for (const char *code : {OWNER_CODE, CALLER_CODE}) EXPECT_FALSE(p.has(code)) << "a code in the console log";
}

// A guesser cycling over many LAN addresses trips the bound of the network sources and stays held
// (its codes are not judged once it tripped); meanwhile the paired phone's INFO, each on a new
// connection as the app sends it, and a LAN user who logged in shortly before are served. A new
// address is held even with the right code, and so is the phone once it gave a wrong code: its
// INFO is then told the lock-out with the seconds left (ERROR 010, res INHIBITED), not "001".
TEST_F(e2e_sec_lockout, a_guesser_over_many_addresses_keeps_neither_the_paired_phone_nor_a_user_just_let_in_out)
{
    constexpr const char *PHONE = "PHONE-2";
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_user SET app_ena_flg = 1 WHERE id = 2; INSERT INTO tbl_apk (del_flg, "
                                                 "ena_flg, sn_str, name_str, user_id) VALUES (0, 1, '") + PHONE + "', 'Phone', 2);"));
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 90000)) << p.out();
    ASSERT_NO_FATAL_FAILURE(logins_up());
    client_t screen;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    screen.send(framed(request("STATUS", "s0", "x", "P")));
    const std::string udid = attr(screen.next({"<Response", "id=\"s0\""}, 30000), "source");
    ASSERT_EQ(udid.size(), 33u);
    // the phone's INFO on a connection of its own: its ErrorCode ("<none>" served), and the answer
    int n = 0;
    std::string last;
    const auto info = [&](const std::string &code) {
        client_t ph;
        if (!ph.tls_py(p.pid)) return std::string("no connection");
        const std::string id = "p" + std::to_string(++n);
        ph.send(framed(request("INFO", id, PHONE, udid, "<Authentication username=\"Owner\" password=\"" + code + "\"/>")));
        last = ph.next({"<Response", "id=\"" + id + "\""}, 30000);
        return last.empty() ? std::string("no answer") : elem(last, "ErrorCode");
    };
    // the guesser: one wrong code an address; the bound trips at its LOGIN_NET_TRIES-th judged code
    int refused = 0, held = 0, adr = 100;
    const auto guess = [&](int count) {
        for (int i = 0; i < count; i++, adr++) {
            const std::string v = login(LAN_ADR, "127.0.1." + std::to_string(adr), WRONG);
            if (v == "REFUSED 2") refused++;
            else if (v.rfind("INHIBITED ", 0) == 0) held++;
            else ADD_FAILURE() << v;
        }
    };
    guess(29);
    EXPECT_EQ(refused, 29);
    EXPECT_EQ(lan(10, OWNER_CODE), "ACCEPTED 3");          // the LAN user logs in, then the bound trips
    guess(1);
    EXPECT_EQ(held, 1);
    ASSERT_TRUE(p.has("wrong codes from the network sources within 180 s (the last from ADR 127.0.1.129)")) << p.out();
    const struct { const char *name; std::function<std::string()> run; const char *want; } cases[] = {
        {"the paired phone's INFO", [&] { return info(OWNER_CODE); }, "<none>"},
        {"the LAN user just let in", [&] { return lan(10, OWNER_CODE); }, "ACCEPTED 3"},
        {"a new LAN address, the right code", [&] { return lan(11, OWNER_CODE).substr(0, 10); }, "INHIBITED "},
        {"the paired phone again", [&] { return info(OWNER_CODE); }, "<none>"},
        {"the phone's wrong code is judged", [&] { return info(WRONG); }, "001"},
        {"then the phone is held, and told so", [&] { return info(OWNER_CODE); }, "010"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.want) << p.out();
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(last, m, std::regex("<res>INHIBITED</res><desc>([0-9]+)</desc>"))) << last;
    EXPECT_GT(std::stoi(m[1].str()), 0);
    EXPECT_LE(std::stoi(m[1].str()), 180);
    // the guesser goes on over new addresses: none of its codes is judged
    guess(15);
    EXPECT_EQ(refused, 29);
    EXPECT_EQ(held, 16);
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 126 AND message_str = 'NET'"), "1\n");
    for (const char *code : {OWNER_CODE}) EXPECT_FALSE(p.has(code)) << "a code in the console log";
}
