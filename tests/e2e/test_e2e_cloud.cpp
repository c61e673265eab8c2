// e2e: the cloud link through the real process. In the panel's own network and mount namespaces
// (the tunnel and cloud hosts named in its hosts file) the test cloud service takes the cloud
// connection (TLS, the test CA as the root's trust anchor) and answers the plant-code check,
// the address registration, the share query, the pushes and the status log; sshd with a private
// configuration is the tunnel server, and the host's ssh is the panel's client (the simulated
// board's "ssh host on"). Through the tunnel's forwards a WebSocket client reaches the panel's
// tunnel listener and an HTTP client the test's web server on port 80; an alarm while the tunnel
// runs is pushed on both paths. The cloud exchange runs over the cloud connection alone (the
// service scripted, every sign checked); the tunnels' failures and the remote-management window
// use the simulated board's clock.
#include <sys/stat.h>
#include <filesystem>
#include "e2e_term_client.h"

namespace {
bool has_cmd(const char *c) { return system((std::string("command -v ") + c + " >/dev/null 2>&1").c_str()) == 0; }

std::string run_out(const std::string &cmd) { return e2e::cmd_out(cmd); }

class e2e_cloud : public e2e::installed_panel {
protected:
    std::string dir;
    void SetUp() override
    {
        installed_panel::SetUp();
        dir = p.root + "/peer";
        std::filesystem::create_directories(dir + "/www");
    }
    // The panel's tunnel clients (the host's ssh with a remote forward) in the namespace ns.
    static int tunnel_clients(const std::string &ns)
    {
        int n = 0;
        for (pid_t pid : e2e::net_ns_procs(ns)) {
            const std::string c = e2e::read_file("/proc/" + std::to_string(pid) + "/cmdline");
            n += c.rfind(std::string("/usr/bin/ssh\0", 13), 0) == 0 && c.find(std::string("\0-R\0", 4)) != std::string::npos;
        }
        return n;
    }
    // Lines of a log file that hold all of the parts.
    static int lines_with(const std::string &file, std::initializer_list<const char *> parts)
    {
        const std::string log = e2e::read_file(file);
        int n = 0;
        size_t at = 0;
        for (size_t nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string l = log.substr(at, nl - at);
            bool all = true;
            for (const char *x : parts) all = all && l.find(x) != std::string::npos;
            n += all;
        }
        return n;
    }
    // Lines of the service's log that hold all of the parts.
    int cloud_cnt(std::initializer_list<const char *> parts) { return lines_with(dir + "/cloud.log", parts); }
    // The cloud connection's TLS: a test CA as the root's trust anchor and the service's
    // certificate for the cloud's default host name, named in the namespace's hosts file.
    bool cloud_tls_setup(void)
    {
        e2e::write_file(dir + "/hosts", "127.0.0.1 localhost\n127.0.0.1 tunnel1.pnl-cloud.example cloud.pnl-cloud.example\n");
        if (system(("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
                    "-subj '/CN=Cloud Test CA' -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 && openssl req "
                    "-newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=cloud.pnl-cloud.example >/dev/null 2>&1 && "
                    "printf 'subjectAltName=DNS:cloud.pnl-cloud.example\\n' > ext.cnf && openssl x509 -req -in srv.csr -CA "
                    "ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2 -extfile ext.cnf >/dev/null 2>&1").c_str()) != 0)
            return false;
        std::filesystem::create_directories(p.path("/etc/ssl/certs"));
        std::filesystem::copy_file(dir + "/ca.crt", p.path("/etc/ssl/certs/ca-certificates.crt"));
        return true;
    }
    // The terminal side of the test service on the cloud port, with the panel's signing salt.
    std::string term_service(const std::string &extra)
    {
        return "(/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/network/cloud_service.py --term-port 8443 --cert '" + dir +
               "/srv.crt' --key '" + dir + "/srv.key' --log '" + dir + "/term.log' --salt-file '" + p.app("data/generic") +
               "/cloud_sign_salt' " + extra + " > '" + dir + "/term.out' 2>&1 &)";
    }
    // Lines of the terminal side's log holding all of the parts.
    int term_cnt(std::initializer_list<const char *> parts) { return lines_with(dir + "/term.log", parts); }
    // A document for the service to send on the cloud connection now.
    void term_push(const std::string &name, const std::string &doc)
    {
        e2e::write_file(dir + "/inbox/." + name, doc);
        std::filesystem::rename(dir + "/inbox/." + name, dir + "/inbox/" + name);
    }
    // Through the namespace of the panel (the process that started it is its first member).
    std::string in_ns(const std::string &cmd)
    {
        return run_out("nsenter -t " + std::to_string(p.pid) + " -n -- /bin/sh -c '" + cmd + "' 2>&1");
    }
};
}   // namespace

TEST_F(e2e_cloud, tunnel_registration_forwards_pushes_and_status_log)
{
    if (!e2e::unshare_ok()) GTEST_SKIP() << "machine: the peers run in the panel's own namespaces (root only)";
    if (access("/usr/sbin/sshd", X_OK) != 0 || !has_cmd("ssh-keygen") ||
        system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "peer missing: openssh-server or python3-websockets not installed";

    // the key pair and the tunnel server's host key, delivered with the data set
    const std::string gen = p.app("data/generic");
    std::filesystem::create_directories(gen);
    ASSERT_EQ(system(("ssh-keygen -q -t ed25519 -N '' -f '" + gen + "/id_rsa' && ssh-keygen -q -t ed25519 -N '' -f '" + dir +
                      "/host_key' && cp '" + gen + "/id_rsa.pub' '" + dir + "/authorized_keys'").c_str()),
              0);
    e2e::write_file(gen + "/known_hosts", "tunnel1.pnl-cloud.example " + e2e::read_file(dir + "/host_key.pub"));
    e2e::write_file(dir + "/hosts", "127.0.0.1 localhost\n127.0.0.1 tunnel1.pnl-cloud.example cloud.pnl-cloud.example\n");
    // the cloud connection's TLS: a test CA as the root's trust anchor, the service's certificate
    // for the cloud's default host name
    ASSERT_EQ(system(("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
                      "-subj '/CN=Cloud Test CA' -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 && openssl req "
                      "-newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=cloud.pnl-cloud.example >/dev/null 2>&1 && "
                      "printf 'subjectAltName=DNS:cloud.pnl-cloud.example\\n' > ext.cnf && openssl x509 -req -in srv.csr -CA "
                      "ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2 -extfile ext.cnf >/dev/null 2>&1").c_str()),
              0);
    std::filesystem::create_directories(p.path("/etc/ssl/certs"));
    std::filesystem::copy_file(dir + "/ca.crt", p.path("/etc/ssl/certs/ca-certificates.crt"));
    e2e::write_file(dir + "/sshd_config",
                    "Port 22\nListenAddress 127.0.0.1\nHostKey " + dir + "/host_key\nPidFile " + dir +
                        "/sshd.pid\nAuthorizedKeysFile " + dir + "/authorized_keys\nStrictModes no\nUsePAM no\n"
                        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                        "AllowTcpForwarding remote\nGatewayPorts clientspecified\nPermitTTY no\nLogLevel VERBOSE\n");
    e2e::write_file(dir + "/www/index.html", "panel web page\n");
    // standard mode: the missing modem's trouble (some 16 s after the start) would refuse the
    // keyfob's arming in certified mode, and a loaded machine arms later than that
    ASSERT_TRUE(e2e::sql_exec(db(),
        "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, cloud_ena_flg = 1, imq_ena_flg = 0, "
        "cloud_code_rev_str = '12345', cloud_pwd_str = 'secret', cloud_push_msk = 4294967295, zel_cloud_tunnel_user_str = 'root', "
        "zel_cloud_api_url_str = '127.0.0.1', zel_cloud_api_port = 8080, zel_cloud_api_ssl_flg = 0, "
        "zel_cloud_push_url_str = '127.0.0.1', zel_cloud_push_port = 8080, zel_cloud_push_ssl_flg = 0, "
        "zel_cloud_push_user_str = 'pu', zel_cloud_push_pwd_str = 'pp', zel_cloud_monitor_sec = 3, cloud_port = 8443;"
        "UPDATE tbl_user SET email_str = 'inst@example.test' WHERE role = 1;"));
    for (const auto &[sub, sn, par] : std::vector<std::tuple<std::string, std::string, std::vector<std::pair<int, int>>>>{
             {"ALA009", "00005001", {{58, 1}, {59, 2}}}, {"ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}}}}) {
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                        "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'Room " + sn + "', '" + sn +
                                        "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        dev_par_add(sn, par);
    }
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\nssh host on\n");
    const std::string svc = "/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/network/cloud_service.py --port 8080 --log '" + dir +
                            "/cloud.log' --code 12345 --pwd secret --push-user pu --push-pwd pp --share-suffix-file '" + gen +
                            "/cloud_share_suffix' --answer split";
    p.ns_setup = "mount --bind '" + dir + "/hosts' /etc/hosts && mkdir -p /run/sshd && "
                 "(/usr/sbin/sshd -D -e -f '" + dir + "/sshd_config' > '" + dir + "/sshd.log' 2>&1 &) && "
                 "(" + svc + " > '" + dir + "/cloud.out' 2>&1 &) && "
                 "(/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/network/cloud_service.py --term-port 8443 --cert '" + dir +
                 "/srv.crt' --key '" + dir + "/srv.key' --log '" + dir + "/term.log' > /dev/null 2>&1 &) && "
                 "(/usr/bin/python3 -m http.server 80 --bind 127.0.0.1 --directory '" + dir + "/www' > /dev/null 2>&1 &)";
    // the share suffix the service checks: the panel's data set copied on its first start
    std::filesystem::copy_file(PANEL_DATA_DIR "/generic/cloud_share_suffix", gen + "/cloud_share_suffix");
    p.start();

    // code checked, the client started with the tunnel's arguments, the address registered once
    ASSERT_TRUE(p.wait_log("[SSH ] address registration", 40000))
        << p.out() << e2e::read_file(dir + "/sshd.log") << e2e::read_file(dir + "/cloud.log");
    EXPECT_GE(cloud_cnt({"checkCode.php", "\"code\": \"12345\"", "\"ok\": true"}), 1) << e2e::read_file(dir + "/cloud.log");
    EXPECT_EQ(cloud_cnt({"addMACAddress.php", "\"ok\": true"}), 1) << e2e::read_file(dir + "/cloud.log");
    const std::string cmds = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
    EXPECT_NE(cmds.find("spawn ssh_44p1 -N -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + p.path("/root/.ssh/known_hosts")),
              std::string::npos)
        << cmds;
    EXPECT_NE(cmds.find("-o ExitOnForwardFailure=yes -o ConnectTimeout=10 -o ConnectionAttempts=3 -o ServerAliveInterval=60 "
                        "-o ServerAliveCountMax=3 -R 0.0.0.0:9029:localhost:80 -R 0.0.0.0:19029:127.0.0.2:14001 "
                        "-- root@tunnel1.pnl-cloud.example"),
              std::string::npos)
        << cmds;
    // the cloud connection of the enabled link: TLS to the cloud's default host
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/term.log").find("\"open\"") != std::string::npos; },
                                10000))
        << e2e::read_file(dir + "/term.log") << p.out();
    // the panel's line follows its handshake, which the service may see done first
    EXPECT_TRUE(p.wait_log("[TCP ] tcp_cloud_thread: connected to cloud.pnl-cloud.example:8443", 10000)) << p.out();
    // the key pair moved out of the data set, the private key kept to its owner
    struct stat st = {};
    EXPECT_EQ(stat(p.path("/root/.ssh/id_rsa").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(gen + "/id_rsa"));

    // the forwards: 9029 to the web server on 80, 19029 to the tunnel listener (a WebSocket frame)
    std::string web;
    EXPECT_TRUE(e2e::wait_until([&] {
        web = in_ns("/usr/bin/python3 -c \"import urllib.request;print(urllib.request.urlopen(\\\"http://127.0.0.1:9029/\\\", "
                    "timeout=5).read().decode())\"");
        return web.find("panel web page") != std::string::npos;
    }, 15000)) << web << e2e::read_file(dir + "/sshd.log");
    // each try waits for the panel's first frame or the client's end, however long a loaded
    // machine takes to start the client and connect it
    std::string ws;
    EXPECT_TRUE(e2e::wait_until([&] {
        e2e_term::child_t c;
        if (!c.start(p.pid, {e2e_term::PY, e2e_term::PEER, "ws", "ws://127.0.0.1:19029/"})) return false;
        e2e::wait_until([&] {
            c.pump(10);
            return c.buf.find("recv ") != std::string::npos || c.buf.find("closed\n") != std::string::npos;
        }, 20000);
        ws = c.buf;
        return ws.find("recv ") != std::string::npos;
    }, 30000)) << ws << e2e::read_file(dir + "/sshd.log");

    // the share query of the running tunnel, and the status log at its period
    EXPECT_TRUE(e2e::wait_until([&] { return cloud_cnt({"isPlantSharedWithEmail.php", "inst@example.test"}) >= 1; }, 10000))
        << e2e::read_file(dir + "/cloud.log");
    EXPECT_TRUE(e2e::wait_until([&] { return cloud_cnt({"/hxburglar/log.php", "BQ415_PLANTCODE:12345_MAC:", "\"ok\": true"}) >= 2; },
                                10000))
        << e2e::read_file(dir + "/cloud.log");

    // an alarm while the tunnel runs: pushed on both paths, blanks as "_", with the credentials
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 30000)) << p.out();
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");
    ASSERT_TRUE(e2e::wait_until([&] { return cloud_cnt({"/pushbq415.php", "Room_00005001", "\"ok\": true"}) >= 1; }, 20000))
        << e2e::read_file(dir + "/cloud.log") << p.out();
    EXPECT_GE(cloud_cnt({"\"/pushbq.php\"", "Room_00005001", "\"ok\": true"}), 1);
    EXPECT_EQ(cloud_cnt({"push", "Room 00005001"}), 0) << "no blank left in a push text";
    EXPECT_EQ(cloud_cnt({"\"ok\": false"}), 0) << e2e::read_file(dir + "/cloud.log");
    EXPECT_EQ(p.out().find("password=secret"), std::string::npos) << "queries with passwords are not logged";

    // the tunnel client ends with the panel, killed without a chance to end it
    const std::string ns = e2e::net_ns_of(p.pid);     // held by p: its number is not given again
    ASSERT_EQ(tunnel_clients(ns), 1);
    p.signal(SIGKILL);
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_TRUE(e2e::wait_until([&] { return tunnel_clients(ns) == 0; }, 10000)) << "the tunnel client outlived the panel";
}

namespace {
using e2e::b64;
constexpr const char *INST_CODE = "48260";
}   // namespace

// The cloud exchange over the cloud's own connection: the panel's REGISTER (unanswered, then
// answered at the next refresh), DELETE of the unlinked phones and INFO once registered, FILE
// "KERNEL" of an update answered with the component, and an ERROR answer failing the next update;
// every Request signed with its sequence value. The same Responses from a LAN client change
// nothing. The 300 s refreshes come with the simulated board's clock.
TEST_F(e2e_cloud, exchange_over_the_cloud_connection_only)
{
    using namespace e2e_term;
    if (!e2e::unshare_ok()) GTEST_SKIP() << "machine: the service runs in the panel's own namespaces (root only)";
    ASSERT_TRUE(cloud_tls_setup());
    std::filesystem::create_directories(dir + "/inbox");
    std::filesystem::create_directories(p.app("data/generic"));
    std::filesystem::copy_file(PANEL_DATA_DIR "/generic/cloud_sign_salt", p.app("data/generic/cloud_sign_salt"));
    ASSERT_TRUE(e2e::sql_exec(db(), std::string(
        "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, cloud_ena_flg = 1, cloud_code_rev_str = '', cloud_port = 8443;"
        "UPDATE tbl_user SET code_str = '") + INST_CODE + "' WHERE id = 1;"
        "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, 'PH_FREE', 'Unlinked', 0), "
        "(0, 1, 'PH_USER', 'Linked', 1), (1, 1, 'PH_GONE', 'Removed', 0);"));
    // the service's answers (REGISTER answered by the test): the first FILE none, the second an ERROR
    const std::string rsp = "<Response id=\\\"{id}\\\" source=\\\"CLOUD\\\" target=\\\"{source}\\\" type=";
    std::string info;
    for (const char *el : {"Catalog", "Language", "Application", "UBoot", "Carrier", "Generic", "RootFs", "Kernel", "QT",
                           "Loader", "Vocal", "Web"})
        info += std::string("<") + el + ">" + (std::string(el) == "Kernel" ? "1.02.03" : "0.00.00") + "</" + el + ">";
    e2e::write_file(dir + "/script.json",
                    "{\"DELETE\": [\"" + rsp + "\\\"DELETE\\\"><Entities type=\\\"DEVICE\\\"><Entity id=\\\"PH_FREE\\\"/>"
                    "<Entity id=\\\"PH_USER\\\"/></Entities></Response>\"],"
                    " \"INFO\": [\"" + rsp + "\\\"INFO\\\">" + info + "</Response>\"],"
                    " \"FILE\": [\"\", \"" + rsp + "\\\"ERROR\\\"><ErrorCode>012</ErrorCode></Response>\"]}");
    p.ns_setup = "mount --bind '" + dir + "/hosts' /etc/hosts && " +
                 term_service("--term-script '" + dir + "/script.json' --term-inbox '" + dir + "/inbox'");
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();

    // REGISTER at the enabling (or at the connection it opens), over the cloud connection, signed
    auto registers = [&] { return term_cnt({"type=\\\"REGISTER\\\""}); };
    ASSERT_TRUE(e2e::wait_until([&] { return registers() >= 1; }, 20000)) << e2e::read_file(dir + "/term.log") << p.out();
    EXPECT_EQ(term_cnt({"<Request id=\\\"", "target=\\\"CLOUD\\\"", "protocolVersion=\\\"1.0\\\" type=\\\"REGISTER\\\"",
                        "<SerialNumber>", "<Brand>06</Brand>", "<Timestamp>", "\"sign_ok\": true"}),
              registers())
        << e2e::read_file(dir + "/term.log");
    EXPECT_EQ(term_cnt({"<SerialNumber></SerialNumber>"}), 0);

    // the cloud's Responses from the local screen: each dropped
    auto screen = std::make_unique<client_t>(), web = std::make_unique<client_t>();
    int seq = 0;
    auto menu = [&](const std::string &act) {
        const std::string id = "u" + std::to_string(++seq);
        screen->send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" +
                            act + "</act><page>UTILITY</page></Request>"));
        return elem(screen->next({"<Response", "id=\"" + id + "\""}), "res");
    };
    auto screen_login = [&] {
        ASSERT_TRUE(e2e::wait_until([&] { return screen->ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
        screen->send(framed(std::string("<Request id=\"l") + std::to_string(++seq) + "\" source=\"s\" target=\"P\" "
                            "protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act><page>USER</page><par><type>CODE</type><code>" +
                            INST_CODE + "</code></par></Request>"));
        ASSERT_NE(screen->next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen->c.buf;
    };
    // a Request after the documents: once answered, those before it were handled
    auto send_then_ask = [&](client_t &c, const std::string &docs) {
        const std::string id = "b" + std::to_string(++seq);
        c.send(docs + framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"INFO\"/>"));
        return c.next({"<Response", "id=\"" + id + "\""}) != "";
    };
    const std::string lan_rsp = "<Response id=\"1\" source=\"CLOUD\" target=\"P\" type=";
    std::string lan_info;
    for (const char *el : {"Catalog", "Language", "Application", "UBoot", "Carrier", "Generic", "RootFs", "Kernel", "QT",
                           "Loader", "Vocal", "Web"})
        lan_info += std::string("<") + el + ">1.09.09</" + el + ">";
    screen_login();
    ASSERT_TRUE(send_then_ask(*screen, framed(lan_rsp + "\"REGISTER\"/>") + framed(lan_rsp + "\"INFO\">" + lan_info + "</Response>") +
                                           framed(lan_rsp + "\"DELETE\"><Entities type=\"DEVICE\"><Entity id=\"PH_FREE\"/>"
                                                            "</Entities></Response>")))
        << screen->c.buf;
    for (const char *t : {"REGISTER", "INFO", "DELETE"})
        EXPECT_TRUE(p.has(std::string("[TERM] term_rsp_rx: Response \"") + t + "\" from session")) << t << "\n" << p.out();
    EXPECT_FALSE(p.has("mod_cloud_registered_set flg: 1")) << p.out();
    EXPECT_EQ(menu("CLOUD_CHECK"), "NONE") << "no versions taken from the screen";
    EXPECT_EQ(e2e::sql(db(), "SELECT del_flg FROM tbl_apk WHERE sn_str = 'PH_FREE'"), "0\n");
    screen = std::make_unique<client_t>();        // the session ends before the clock moves on

    // 300 s on: still unregistered, REGISTER again; the cloud's answer to it registers the panel
    const int reg0 = registers();
    ctl("clock skip 300000");
    ASSERT_TRUE(e2e::wait_until([&] { return registers() > reg0; }, 10000)) << e2e::read_file(dir + "/term.log");
    EXPECT_EQ(term_cnt({"type=\\\"REGISTER\\\"", "<Brand>06</Brand>", "\"sign_ok\": true"}), registers());
    std::smatch m;
    const std::string tlog = e2e::read_file(dir + "/term.log");
    const size_t last = tlog.rfind("type=\\\"REGISTER\\\"");
    const std::string line = tlog.substr(tlog.rfind('\n', last) + 1, last - tlog.rfind('\n', last));
    ASSERT_TRUE(std::regex_search(line, m, std::regex("<Request id=\\\\\"([0-9]+)\\\\\""))) << line;
    term_push("register", "<Response id=\"" + m[1].str() + "\" source=\"CLOUD\" target=\"P\" type=\"REGISTER\"/>");
    ASSERT_TRUE(p.wait_log("mod_cloud_registered_set flg: 1", 10000)) << e2e::read_file(dir + "/term.log") << p.out();

    // 300 s on, registered: DELETE of the unlinked phone only, then INFO; their answers taken
    ctl("clock skip 300000");
    ASSERT_TRUE(e2e::wait_until([&] { return term_cnt({"\"answer\": \"INFO\""}) == 1; }, 20000))
        << e2e::read_file(dir + "/term.log") << p.out();
    EXPECT_EQ(term_cnt({"type=\\\"DELETE\\\"><Authentication", "<Entities type=\\\"DEVICE\\\"><Entity id=\\\"PH_FREE\\\" /></Entities>",
                        "\"sign_ok\": true"}),
              1)
        << e2e::read_file(dir + "/term.log");
    EXPECT_EQ(term_cnt({"type=\\\"INFO\\\"><Authentication", "\"sign_ok\": true"}), 1) << e2e::read_file(dir + "/term.log");
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT sn_str, del_flg FROM tbl_apk ORDER BY sn_str") ==
                                             "PH_FREE|1\nPH_GONE|1\nPH_USER|0\n"; }, 10000))
        << e2e::sql(db(), "SELECT sn_str, del_flg FROM tbl_apk ORDER BY sn_str");

    // an update: FILE "KERNEL" asked; a LAN ERROR fails nothing; the cloud's answer writes the file
    screen_login();
    ASSERT_TRUE(e2e::wait_until([&] { return menu("CLOUD_CHECK") == "OK"; }, 10000)) << "Kernel 1.02.03 offered";
    ASSERT_EQ(menu("CLOUD_DOWNLOAD_START"), "OK");
    ASSERT_TRUE(e2e::wait_until([&] { return term_cnt({"type=\\\"FILE\\\"><Authentication", "<Type>KERNEL</Type>"}) == 1; }, 10000))
        << e2e::read_file(dir + "/term.log");
    EXPECT_EQ(term_cnt({"type=\\\"FILE\\\"", "\"sign_ok\": true"}), 1) << "only the newer component asked";
    // a web client on the LAN once its server listens
    ASSERT_TRUE(e2e::wait_until([&] {
        return in_ns("/usr/bin/python3 -c \"import socket;socket.create_connection((\\\"" + std::string(LAN_ADR) +
                     "\\\", 14001), 1);print(\\\"up\\\")\"").find("up") != std::string::npos;
    }, 30000)) << p.out();
    ASSERT_TRUE(web->ws(p.pid, LAN_ADR)) << web->c.buf;
    ASSERT_TRUE(send_then_ask(*web, framed(lan_rsp + "\"ERROR\"><ErrorCode>012</ErrorCode></Response>")));
    std::string kernel("KRN\0\x01\x02\xfe\xff\n\r<&>", 13);
    for (unsigned i = 0; i < 40000; i++) kernel += static_cast<char>((i * 2654435761u) >> 24);
    term_push("file1", "<Response id=\"0\" source=\"CLOUD\" target=\"P\" type=\"FILE\"><Type>KERNEL</Type><File>" + b64(kernel) +
                           "</File></Response>");
    EXPECT_NE(screen->next({"<Event", "<act>CLOUD_DOWNLOAD</act><res>OK</res>"}), "") << screen->c.buf << p.out();
    const std::string kfile = p.app("download/cloud/k10203");
    EXPECT_EQ(e2e::read_file(kfile), kernel);
    struct stat st = {};
    EXPECT_EQ(stat(kfile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // the same answer with other bytes from the LAN: the file stays
    ASSERT_TRUE(send_then_ask(*web, framed(lan_rsp + "\"FILE\"><Type>KERNEL</Type><File>" + b64("not from the cloud") + "</File></Response>")));
    EXPECT_TRUE(p.has("[TERM] term_rsp_rx: Response \"FILE\" from session")) << p.out();
    EXPECT_TRUE(p.has("[TERM] term_rsp_rx: Response \"ERROR\" from session")) << p.out();
    EXPECT_EQ(e2e::read_file(kfile), kernel);

    // the next update: the cloud's ERROR answer to its FILE fails it
    ASSERT_EQ(menu("CLOUD_DOWNLOAD_START"), "OK");
    EXPECT_NE(screen->next({"<Event", "<act>CLOUD_DOWNLOAD</act><res>KO</res>"}), "") << screen->c.buf << p.out();
    EXPECT_EQ(term_cnt({"\"answer\": \"FILE\""}), 1) << e2e::read_file(dir + "/term.log");
    int ko = 0;
    for (const auto &d : screen->all()) ko += d.find("<act>CLOUD_DOWNLOAD</act><res>KO</res>") != std::string::npos;
    EXPECT_EQ(ko, 1) << "the first update ended OK only";

    // every signed document of the panel (Requests and its cloud Events) carried the right sign
    EXPECT_EQ(term_cnt({"\"sign_ok\": false"}), 0) << e2e::read_file(dir + "/term.log");
    EXPECT_EQ(term_cnt({"<Authentication"}), term_cnt({"\"sign_ok\": true"}));
}

// The tunnels' failures through the real process, sshd the tunnel server: a changed host key
// (the client refuses it and ends; asked again after a new code check, never accepted), then the
// key put right and the tunnel running, shown by a bus keypad; remote management from 5012 with a
// forward port taken (the client ends and is not reopened), then with the port free (5012, 15012
// and 25012 forwarded); the remote-management session closed 300 s after its last document,
// with the simulated board's clock.
TEST_F(e2e_cloud, host_key_keypad_taken_port_and_remote_management_window)
{
    using namespace e2e_term;
    if (!e2e::unshare_ok()) GTEST_SKIP() << "machine: the peers run in the panel's own namespaces (root only)";
    if (access("/usr/sbin/sshd", X_OK) != 0 || !has_cmd("ssh-keygen") ||
        system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "peer missing: openssh-server or python3-websockets not installed";
    const std::string gen = p.app("data/generic");
    std::filesystem::create_directories(gen);
    ASSERT_EQ(system(("ssh-keygen -q -t ed25519 -N '' -f '" + gen + "/id_rsa' && ssh-keygen -q -t ed25519 -N '' -f '" + dir +
                      "/host_key' && ssh-keygen -q -t ed25519 -N '' -f '" + dir + "/old_key' && cp '" + gen + "/id_rsa.pub' '" +
                      dir + "/authorized_keys'").c_str()),
              0);
    // the server's key changed since the known-hosts file was made
    e2e::write_file(gen + "/known_hosts", "tunnel1.pnl-cloud.example " + e2e::read_file(dir + "/old_key.pub"));
    e2e::write_file(dir + "/hosts", "127.0.0.1 localhost\n127.0.0.1 tunnel1.pnl-cloud.example cloud.pnl-cloud.example\n");
    e2e::write_file(dir + "/sshd_config",
                    "Port 22\nListenAddress 127.0.0.1\nHostKey " + dir + "/host_key\nPidFile " + dir +
                        "/sshd.pid\nAuthorizedKeysFile " + dir + "/authorized_keys\nStrictModes no\nUsePAM no\n"
                        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                        "AllowTcpForwarding remote\nGatewayPorts clientspecified\nPermitTTY no\nLogLevel VERBOSE\n");
    e2e::write_file(dir + "/www/index.html", "panel web page\n");
    ASSERT_TRUE(e2e::sql_exec(db(), std::string(
        "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, cloud_ena_flg = 1, cloud_code_rev_str = '12345', "
        "cloud_pwd_str = 'secret', zel_cloud_tunnel_user_str = 'root', zel_cloud_telegest_tunnel_url_str = 'tunnel1.pnl-cloud.example', "
        "zel_cloud_api_url_str = '127.0.0.1', zel_cloud_api_port = 8080, zel_cloud_api_ssl_flg = 0, "
        "zel_cloud_push_url_str = '127.0.0.1', zel_cloud_push_port = 8080, zel_cloud_push_ssl_flg = 0, zel_cloud_monitor_sec = 0;"
        "UPDATE tbl_user SET code_str = '") + INST_CODE + "' WHERE id = 1;"
        "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, sn_str, ord, area_msk, cfg_flg) "
        "VALUES (0, 1, 'ALARM', 'ALA055', 'BS-KP1', 'Hall keypad', '0000AB20', 0, 1, 0);"
        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0000AB20';"));
    dev_par_add("0000AB20", {{40, 1}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\nssh host on\nbus ifa on fw 12\nbus add 0000AB20 kbd\n");
    p.ns_setup = "mount --bind '" + dir + "/hosts' /etc/hosts && mkdir -p /run/sshd && "
                 "(/usr/sbin/sshd -D -e -f '" + dir + "/sshd_config' > '" + dir + "/sshd.log' 2>&1 &) && "
                 "(/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/network/cloud_service.py --port 8080 --log '" + dir +
                 "/cloud.log' --code 12345 --pwd secret > '" + dir + "/cloud.out' 2>&1 &) && "
                 "(/usr/bin/python3 -m http.server 80 --bind 127.0.0.1 --directory '" + dir + "/www' > /dev/null 2>&1 &)";
    p.start();
    // the tunnel's checks run on the board's clock: moved on while waiting
    auto wait_skip = [&](const std::function<bool()> &cond, int ms, int skip_ms = 1000) {
        return e2e::wait_until([&] {
            if (cond()) return true;
            e2e::ctl(p, "clock skip " + std::to_string(skip_ms));
            return false;
        }, ms);
    };
    // a client's end, the board's clock held and moved on only once the client has given up, so
    // that the first check after the start, 5 s on the board's clock, finds it ended, never running
    // early, however long a loaded machine takes to refuse the key (an ended client's code check
    // and the next start wait for no clock)
    auto wait_end = [&](int tun, const char *why, int n) {
        const std::string end = "[SSH ] tunnel " + std::to_string(tun) + ": client ended";
        ctl("clock hold on");
        const bool ok = e2e::wait_until([&] {
            const int ended = p.count(end);
            if (ended >= n) return true;
            if (p.count(why) > ended) e2e::ctl(p, "clock skip 1000");
            return false;
        }, 60000);
        ctl("clock hold off");
        return ok;
    };
    auto kbd_cloud = [&](const char *on) {
        const std::regex re(std::string("refresh [1-9][0-9]* 20[0-9-]+ [0-9:]+ wifi [0-9]+ cloud ") + on + " ");
        return std::regex_search(ctl("bus 0000AB20 rx"), re);
    };
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();

    // the changed host key: refused, the client ends; a new code check before the next try
    ASSERT_TRUE(wait_end(0, "Host key verification failed", 2)) << p.out() << e2e::read_file(dir + "/sshd.log");
    EXPECT_GE(cloud_cnt({"checkCode.php", "\"ok\": true"}), 2);
    EXPECT_FALSE(p.has("[SSH ] address registration")) << "never running with the changed key";
    EXPECT_EQ(e2e::read_file(dir + "/sshd.log").find("Accepted publickey"), std::string::npos);
    EXPECT_EQ(e2e::read_file(p.path("/root/.ssh/known_hosts")).find(e2e::read_file(dir + "/host_key.pub").substr(0, 60)),
              std::string::npos) << "the offered key is not taken on first use";
    EXPECT_TRUE(e2e::wait_until([&] { return kbd_cloud("0"); }, 20000)) << ctl("bus 0000AB20 rx") << p.out();

    // the key put right: the tunnel runs; the keypad's next refresh shows the cloud on
    e2e::write_file(p.path("/root/.ssh/known_hosts"), "tunnel1.pnl-cloud.example " + e2e::read_file(dir + "/host_key.pub"));
    ASSERT_TRUE(wait_skip([&] { return p.has("[SSH ] address registration"); }, 20000))
        << p.out() << e2e::read_file(dir + "/sshd.log");
    EXPECT_TRUE(wait_skip([&] { return kbd_cloud("1"); }, 30000, 20000)) << ctl("bus 0000AB20 rx") << p.out();

    // remote management from 5012 with 5012 taken on the tunnel server: the client ends, not reopened
    in_ns("(/usr/bin/python3 -m http.server 5012 --bind 127.0.0.1 --directory " + dir + "/www > /dev/null 2>&1 & echo $! > " + dir +
          "/block.pid)");
    ASSERT_TRUE(e2e::wait_until([&] {
        return in_ns("/usr/bin/python3 -c \"import socket;socket.create_connection((\\\"127.0.0.1\\\", 5012), 1);print(\\\"up\\\")\"")
                   .find("up") != std::string::npos;
    }, 10000));
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    int seq = 0;
    auto menu = [&](const std::string &page, const std::string &act, const std::string &par) {
        const std::string id = "u" + std::to_string(++seq);
        screen.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                           "</act><page>" + page + "</page><par>" + par + "</par></Request>"));
        return screen.next({"<Response", "id=\"" + id + "\""});
    };
    menu("USER", "LOGIN", std::string("<type>CODE</type><code>") + INST_CODE + "</code>");
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    const std::string fwd1 = "-R 0.0.0.0:5012:localhost:80 -R 0.0.0.0:15012:127.0.0.2:14001 -R 25012:localhost:22 "
                             "-- root@tunnel1.pnl-cloud.example";
    auto starts1 = [&] {
        const std::string cmds = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
        int n = 0;
        for (size_t at = cmds.find(fwd1); at != std::string::npos; at = cmds.find(fwd1, at + 1)) n++;
        return n;
    };
    ASSERT_EQ(elem(menu("UTILITY", "TELEGEST_START", "5012"), "res"), "OK");
    ASSERT_TRUE(wait_end(1, "remote port forwarding failed for listen port 5012", 1)) << p.out() << e2e::read_file(dir + "/sshd.log");
    EXPECT_NE(e2e::read_file(dir + "/sshd.log").find("5012"), std::string::npos) << e2e::read_file(dir + "/sshd.log");
    const int ended0 = p.count("[SSH ] tunnel 0: client ended");
    ctl("clock skip 6000");
    ctl("clock skip 6000");
    EXPECT_EQ(starts1(), 1) << "not reopened";
    EXPECT_EQ(p.count("[SSH ] tunnel 0: client ended"), ended0) << "tunnel 0 holds";
    p.ns_kill(dir + "/block.pid", SIGTERM);

    // again with the port free: the three forwards
    ASSERT_TRUE(e2e::wait_until([&] {
        return in_ns("/usr/bin/python3 -c \"import socket;socket.create_connection((\\\"127.0.0.1\\\", 5012), 1)\"")
                   .find("Error") != std::string::npos;
    }, 10000));
    ASSERT_EQ(elem(menu("UTILITY", "TELEGEST_START", "5012"), "res"), "OK");
    std::string web, banner;
    EXPECT_TRUE(wait_skip([&] {
        web = in_ns("/usr/bin/python3 -c \"import urllib.request;print(urllib.request.urlopen(\\\"http://127.0.0.1:5012/\\\", "
                    "timeout=3).read().decode())\"");
        return web.find("panel web page") != std::string::npos;
    }, 20000)) << web << e2e::read_file(dir + "/sshd.log");
    EXPECT_EQ(starts1(), 2);
    // the third forward is bound after the first, and the server's banner comes from a new process
    EXPECT_TRUE(e2e::wait_until([&] {
        banner = in_ns("/usr/bin/python3 -c \"import socket;s=socket.create_connection((\\\"127.0.0.1\\\", 25012), 10);"
                       "s.settimeout(10);print(s.recv(64))\"");
        return banner.find("SSH-2.0") != std::string::npos;
    }, 30000)) << banner;

    // a remote-management client through 15012: a WS_CLOUD session; its document (a cloud
    // Response, dropped as from no cloud connection) opens the window; closed 300 s later. The
    // board's clock is held from before the document, so that the window counts the skipped
    // seconds only, never the host's however long a step of the test takes
    child_t rm;
    ASSERT_TRUE(rm.start(p.pid, {PY, PEER, "ws", "ws://127.0.0.1:15012/"}));
    ASSERT_TRUE(rm.wait_for("recv ", 20000)) << rm.buf;
    ctl("clock hold on");
    struct held_t {
        const e2e::panel_proc &p;
        ~held_t() { e2e::ctl(p, "clock hold off"); }
    } held{p};
    rm.write_in("send " + hex(framed("<Response id=\"r1\" source=\"CLOUD\" target=\"P\" type=\"REGISTER\"/>")) + "\n");
    ASSERT_TRUE(p.wait_log("[TERM] term_rsp_rx: Response \"REGISTER\" from session", 10000)) << p.out();
    ctl("clock skip 298000");               // the window counts whole one-second steps: 299 or 300 s
    rm.pump(200);
    EXPECT_EQ(rm.buf.find("closed"), std::string::npos) << rm.buf;
    ctl("clock skip 2000");
    EXPECT_TRUE(rm.wait_for("closed", 10000)) << rm.buf << p.out();
    EXPECT_FALSE(p.has("mod_cloud_registered_set flg: 1"));
    EXPECT_EQ(p.count("[SSH ] tunnel 0: client ended"), ended0) << "the cloud's tunnel stays";
}
