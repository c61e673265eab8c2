// e2e: the cloud link through the real process. In the panel's own network and mount namespaces
// (the tunnel and cloud hosts named in its hosts file) the test cloud service takes the cloud
// connection (TLS, the test CA as the root's trust anchor) and answers the plant-code check,
// the address registration, the share query, the pushes and the status log; sshd with a private
// configuration is the tunnel server, and the host's ssh is the panel's client (the simulated
// board's "ssh host on"). Through the tunnel's forwards a WebSocket client reaches the panel's
// tunnel listener and an HTTP client the test's web server on port 80; an alarm while the tunnel
// runs is pushed on both paths.
#include <sys/stat.h>
#include <filesystem>
#include "e2e_panel.h"

namespace {
bool has_cmd(const char *c) { return system((std::string("command -v ") + c + " >/dev/null 2>&1").c_str()) == 0; }

std::string run_out(const std::string &cmd)
{
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof(b), f)) > 0) out.append(b, n);
        pclose(f);
    }
    return out;
}

class e2e_cloud : public e2e::installed_panel {
protected:
    std::string dir;
    void SetUp() override
    {
        installed_panel::SetUp();
        dir = p.root + "/peer";
        std::filesystem::create_directories(dir + "/www");
    }
    void TearDown() override
    {
        installed_panel::TearDown();
        for (const char *f : {"/sshd.pid", "/cloud.pid", "/www.pid", "/term.pid"}) {
            const int pid = atoi(e2e::read_file(dir + f).c_str());
            if (pid > 1) kill(pid, SIGTERM);
        }
    }
    // Lines of the service's log that hold all of the parts.
    int cloud_cnt(std::initializer_list<const char *> parts)
    {
        const std::string log = e2e::read_file(dir + "/cloud.log");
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
    // Through the namespace of the panel (the process that started it is its first member).
    std::string in_ns(const std::string &cmd)
    {
        return run_out("nsenter -t " + std::to_string(p.pid) + " -n -- /bin/sh -c '" + cmd + "' 2>&1");
    }
};
}   // namespace

TEST_F(e2e_cloud, tunnel_registration_forwards_pushes_and_status_log)
{
    if (!e2e::unshare_ok()) GTEST_SKIP() << "the peers run in the panel's own namespaces (root only)";
    if (access("/usr/sbin/sshd", X_OK) != 0 || !has_cmd("ssh-keygen") ||
        system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssh-server or python3-websockets not installed";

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
    ASSERT_TRUE(e2e::sql_exec(db(),
        "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, cloud_ena_flg = 1, "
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
                 "(" + svc + " > '" + dir + "/cloud.out' 2>&1 & echo $! > '" + dir + "/cloud.pid') && "
                 "(/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/network/cloud_service.py --term-port 8443 --cert '" + dir +
                 "/srv.crt' --key '" + dir + "/srv.key' --log '" + dir + "/term.log' > /dev/null 2>&1 & echo $! > '" + dir +
                 "/term.pid') && "
                 "(/usr/bin/python3 -m http.server 80 --bind 127.0.0.1 --directory '" + dir + "/www' > /dev/null 2>&1 & "
                 "echo $! > '" + dir + "/www.pid')";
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
                        "root@tunnel1.pnl-cloud.example"),
              std::string::npos)
        << cmds;
    // the cloud connection of the enabled link: TLS to the cloud's default host
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/term.log").find("\"open\"") != std::string::npos; },
                                10000))
        << e2e::read_file(dir + "/term.log") << p.out();
    EXPECT_TRUE(p.has("[TCP ] tcp_cloud_thread: connected to cloud.pnl-cloud.example:8443")) << p.out();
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
    std::string ws;
    EXPECT_TRUE(e2e::wait_until([&] {
        ws = in_ns("(sleep 1) | timeout 10 /usr/bin/python3 " PANEL_SOURCE_DIR "/tests/network/net_peer.py ws ws://127.0.0.1:19029/");
        return ws.find("recv ") != std::string::npos;
    }, 15000)) << ws << e2e::read_file(dir + "/sshd.log");

    // the share query of the running tunnel, and the status log at its period
    EXPECT_TRUE(e2e::wait_until([&] { return cloud_cnt({"isPlantSharedWithEmail.php", "inst@example.test"}) >= 1; }, 10000))
        << e2e::read_file(dir + "/cloud.log");
    EXPECT_TRUE(e2e::wait_until([&] { return cloud_cnt({"/hxburglar/log.php", "BQ415_PLANTCODE:12345_MAC:", "\"ok\": true"}) >= 2; },
                                10000))
        << e2e::read_file(dir + "/cloud.log");

    // an alarm while the tunnel runs: pushed on both paths, blanks as "_", with the credentials
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 30000)) << p.out();
    ctl("radio add 5001 detector");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(false));
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ctl("radio 5001 alarm");
    ASSERT_TRUE(e2e::wait_until([&] { return cloud_cnt({"/pushbq415.php", "Room_00005001", "\"ok\": true"}) >= 1; }, 20000))
        << e2e::read_file(dir + "/cloud.log") << p.out();
    EXPECT_GE(cloud_cnt({"\"/pushbq.php\"", "Room_00005001", "\"ok\": true"}), 1);
    EXPECT_EQ(cloud_cnt({"push", "Room 00005001"}), 0) << "no blank left in a push text";
    EXPECT_EQ(cloud_cnt({"\"ok\": false"}), 0) << e2e::read_file(dir + "/cloud.log");
    EXPECT_EQ(p.out().find("password=secret"), std::string::npos) << "queries with passwords are not logged";
}
