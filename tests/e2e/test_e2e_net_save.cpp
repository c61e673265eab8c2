// e2e: a settings save never leaves the LAN's services down. The installer saves settings on the
// local screen as the screen does (the automation and IoT flags, a cloud field, both flags off
// again, two saves back to back); once the network set-up that a save asks for is over, the LAN's
// web port and the phone port serve a client, and the automation and IoT ports listen as their
// flags say: on the simulated board's access point, and in the network harness on a wired LAN
// leased by a real DHCP server.
#include "e2e_net_harness.h"
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260", *OWNER_CODE = "59371", *PHONE = "PHONE-2";
constexpr int ANSWER_MS = 30000;        // generous: the machine is shared and the build sanitised

class e2e_net_save : public e2e::installed_panel {
protected:
    client_t screen;
    std::string udid, last;             // the panel's UDID; the last answer that failed a check
    std::string adr = LAN_ADR;          // the panel's address on the LAN
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, zel_automation_ena_flg = 0, "
                                                    "zel_iot_ena_flg = 0; UPDATE tbl_user SET code_str = '") + INST_CODE +
                                            "' WHERE id = 1; UPDATE tbl_user SET code_str = '" + OWNER_CODE +
                                            "', name_str = 'Owner', app_ena_flg = 1 WHERE id = 2; "
                                            "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, '" +
                                            PHONE + "', 'Phone', 2);"));
    }
    static std::string ask(client_t &c, const std::string &type, const std::string &id, const std::string &source,
                           const std::string &body = "", const std::string &target = "P")
    {
        c.send(framed(request(type, id, source, target, body)));
        return c.next({"<Response", "id=\"" + id + "\""}, ANSWER_MS);
    }
    static std::string menu(client_t &c, const std::string &id, const std::string &page, const std::string &act,
                            const std::string &body)
    {
        return ask(c, "MENU", id, "s", "<act>" + act + "</act><page>" + page + "</page><par>" + body + "</par>");
    }
    // A connection to a port of the LAN address is taken (something listens there).
    bool listens(int port)
    {
        child_t c;
        const std::string py = "import socket,sys\ntry:\n socket.create_connection(('" + adr + "', " +
                               std::to_string(port) + "), timeout=2).close(); print('yes')\nexcept OSError: print('no')\n";
        return c.start(p.pid, {PY, "-c", py}) && c.wait_for("yes\n", 5000);
    }
    // A web client of the LAN gets its STATUS answered, and the paired phone its INFO.
    bool web_served(int n)
    {
        client_t web;
        if (!web.ws(p.pid, adr)) return false;
        const std::string a = ask(web, "STATUS", "w" + std::to_string(n), "x");
        last = a.empty() ? web.c.buf.substr(0, 300) : a.substr(0, 300);
        return a != "" && elem(a, "ErrorCode") == "<none>";
    }
    bool phone_served(int n)
    {
        client_t phone;
        if (!phone.c.start(p.pid, {PY, PEER, "tls", adr, "3333"}) || !phone.c.wait_for("open\n", 20000)) return false;
        phone.mode = client_t::TLS_PY;
        const std::string a = ask(phone, "INFO", "p" + std::to_string(n), PHONE,
                                  std::string("<Authentication username=\"Owner\" password=\"") + OWNER_CODE + "\"/>", udid);
        last = a.empty() ? phone.c.buf.substr(0, 300) : a.substr(0, 300);
        return a != "" && elem(a, "ErrorCode") == "<none>";
    }
    void saves_leave_the_lan_served(void);
};
}  // namespace

// The saves of the table from the local screen, the panel up with its LAN address adr.
void e2e_net_save::saves_leave_the_lan_served(void)
{
    ASSERT_TRUE(e2e::wait_until([&] { return listens(14001) && listens(3333); }, ANSWER_MS)) << p.out();
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    const std::string st = ask(screen, "STATUS", "t0", "x");
    udid = attr(st, "source");
    ASSERT_EQ(udid.size(), 33u) << st;
    ask(screen, "MENU", "i0", "s", std::string("<act>LOGIN</act><page>USER</page><par><type>CODE</type><code>") + INST_CODE +
                                       "</code></par>");
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}, ANSWER_MS), "") << screen.c.buf;
    static const struct {
        const char *name;
        std::vector<const char *> saves;        // SET SAVEs, one after the other, each answered
        bool zel, iot;                          // the automation and IoT ports listen afterwards
    } cases[] = {
        {"the first save of the automation and IoT flags", {"<zel_automation_ena>1</zel_automation_ena><zel_iot_ena>1</zel_iot_ena>"},
         true, true},
        {"a cloud field", {"<zel_cloud_api_port>8443</zel_cloud_api_port>"}, true, true},
        {"both flags off", {"<zel_automation_ena>0</zel_automation_ena><zel_iot_ena>0</zel_iot_ena>"}, false, false},
        {"the automation flag, then the IoT flag at once", {"<zel_automation_ena>1</zel_automation_ena>", "<zel_iot_ena>1</zel_iot_ena>"},
         true, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // the set-up a save asks for: the servers come up again once it is over
        const int up_before = p.count("tcp_server_req id: 1, ena: 1");
        for (const char *s : c.saves) {
            const std::string r = menu(screen, "s" + std::to_string(++n), "SET", "SAVE", s);
            ASSERT_EQ(elem(r, "res"), "SAVED") << r;
        }
        EXPECT_TRUE(e2e::wait_until([&] { return p.count("tcp_server_req id: 1, ena: 1") > up_before; }, ANSWER_MS)) << p.out();
        EXPECT_TRUE(e2e::wait_until([&] { return web_served(n); }, ANSWER_MS)) << last;
        EXPECT_TRUE(e2e::wait_until([&] { return phone_served(n); }, ANSWER_MS)) << last;
        EXPECT_TRUE(e2e::wait_until([&] { return listens(5556) == c.zel && listens(7001) == c.iot; }, ANSWER_MS)) << p.out();
        EXPECT_NE(ask(screen, "STATUS", "t" + std::to_string(n), "x"), "") << "the local screen";
    }
}

TEST_F(e2e_net_save, on_the_access_point)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    saves_leave_the_lan_served();
}

TEST_F(e2e_net_save, harness_on_a_wired_lan_leased_by_dhcp)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    const auto wifi_par = [&](int ord, const std::vector<std::pair<int, std::string>> &par) {
        for (const auto &x : par)
            ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE par_id = " + std::to_string(x.first) +
                                                " AND dev_id = (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = " +
                                                std::to_string(ord) + " AND del_flg = 0); INSERT INTO tbl_dev_par (dev_id, par_id, "
                                                "par_val) SELECT id, " + std::to_string(x.first) + ", '" + x.second + "' FROM tbl_dev "
                                                "WHERE subcategory_str = 'ALA102' AND ord = " + std::to_string(ord) + " AND del_flg = 0;"));
    };
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{5, "5"}, {22, "1"}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\n");
    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    const std::string dir = p.root + "/peer";
    e2e::write_file(dir + "/dhcpd.conf", "authoritative;\ndefault-lease-time 600;\nmax-lease-time 7200;\n"
                                         "subnet 10.77.0.0 netmask 255.255.255.0 {\n  range 10.77.0.50 10.77.0.60;\n"
                                         "  option routers 10.77.0.1;\n}\n");
    e2e::write_file(dir + "/dhcpd.leases", "");
    ASSERT_TRUE(net_harness::start(p, peer, "eth1", "lan0")) << p.out();
    ASSERT_EQ(peer.run("ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up"), 0);
    peer.bg({"/usr/sbin/dhcpd", "-f", "-q", "-4", "-cf", dir + "/dhcpd.conf", "-lf", dir + "/dhcpd.leases", "-pf",
             dir + "/dhcpd.pid", "lan0"});
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    std::string a;
    ASSERT_TRUE(e2e::wait_until([&] {
        a = net_harness::in_panel(p, "ip -4 -o addr show dev eth1");
        return a.find("inet 10.77.0.") != std::string::npos;
    }, 60000)) << a << p.out();
    const size_t at = a.find("inet 10.77.0.");
    adr = a.substr(at + 5, a.find('/', at) - at - 5);
    saves_leave_the_lan_served();
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}
