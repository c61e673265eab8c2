// MOD_TCP's cloud connection (slot 6) against the terminal side of the test cloud service: none
// while the cloud is off, TLS with the test CA as the trust anchor, the session of type 6 with its frames both ways, a
// reconnection after the service drops it, and a server whose certificate the CA did not sign
// refused. The real MOD_TCP with recording peers (net_env).
#include <filesystem>
#include <fstream>
#include "transport/net_env.h"
#include "network/mod_cloud.h"

using namespace tnet;

namespace {
bool has_openssl(void) { return system("command -v openssl >/dev/null 2>&1") == 0; }
}

class cloud_conn : public net_env {
protected:
    std::string dir;
    void SetUp() override
    {
        net_env::SetUp();
        tcp_cloud_ena_hook = mod_cloud_ena_tst;     // as the start-up sets it
        dir = rpath("/peer");
        std::filesystem::create_directories(dir);
    }
    // A test CA and two server certificates for 127.0.0.1: srv (signed by the CA) and rogue
    // (self-signed); the CA becomes the trust anchor of the panel's TLS client.
    bool certs(void)
    {
        const std::string cmd =
            "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
            "-subj '/CN=Cloud Test CA' -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key "
            "-CAcreateserial -out srv.crt -days 2 -extfile ext.cnf >/dev/null 2>&1 && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.crt -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) return false;
        std::filesystem::create_directories(rpath("/etc/ssl/certs"));
        std::filesystem::copy_file(dir + "/ca.crt", rpath("/etc/ssl/certs/ca-certificates.crt"),
                                   std::filesystem::copy_options::overwrite_existing);
        socket_install(0);
        return socket_install(1) == SOCKET_RES_OK;
    }
    bool service(tsock::child_t &c, u16 port, const char *cert, const std::string &log, int drop)
    {
        return c.start({"/usr/bin/python3", PANEL_SOURCE_DIR "/tests/network/cloud_service.py", "--term-port",
                        std::to_string(port), "--cert", dir + "/" + cert + ".crt", "--key", dir + "/" + cert + ".key",
                        "--log", log, "--term-send", "<Response type=\"HELLO\"/>", "--term-drop", std::to_string(drop)}) &&
               c.wait_for("ready", 20000);
    }
    static std::vector<rec_t> type6(u32 eve)
    {
        std::vector<rec_t> v;
        for (const auto &r : rec.get(MOD_COM, eve))
            if (r.ses_type == TCP_SERVER_APK_CLOUD) v.push_back(r);
        return v;
    }
};

TEST_F(cloud_conn, tls_session_both_ways_reconnected_after_a_drop_and_rogue_certificate_refused)
{
    if (!has_openssl()) GTEST_SKIP() << "peer missing: openssl not installed";
    ASSERT_TRUE(certs());
    start();
    const u16 port = port_free();
    tsock::child_t svc;
    const std::string log = dir + "/term.log";
    ASSERT_TRUE(service(svc, port, "srv", log, 1)) << svc.out;
    mod_tcp_server_start(1, TCP_SERVER_APK_CLOUD, "127.0.0.1", port);
    // with the cloud off, no connection
    EXPECT_FALSE(test_wait_until([&] { return !type6(MOD_EVE_TCP_CLIENT_CONNECTED).empty(); }, 1500));
    cloud_var = {};
    sys_mutex_create(&cloud_var.mutex);
    cloud_var.ena_flg = 1;

    // connected: the service's first frame reaches MOD_COM from a session of type 6
    ASSERT_TRUE(test_wait_until([&] { return !type6(MOD_EVE_TCP_CLIENT_RECV).empty(); }, 15000));
    const rec_t first = type6(MOD_EVE_TCP_CLIENT_RECV).front();
    EXPECT_NE(first.data.find("<Response type=\"HELLO\"/>"), std::string::npos) << first.data;
    EXPECT_EQ(type6(MOD_EVE_TCP_CLIENT_CONNECTED).size(), 1u);

    // a CLOUD-family document goes out framed; the service then drops the connection, and the
    // panel connects again a pause later with a new session
    send_109(0, 0, TCP_FAMILY_CLOUD, "<Request type=\"REGISTER\"/>");
    ASSERT_TRUE(test_wait_until([&] { return type6(MOD_EVE_TCP_CLIENT_CONNECTED).size() >= 2; }, 15000));
    const auto conns = type6(MOD_EVE_TCP_CLIENT_CONNECTED);
    EXPECT_NE(conns[0].ses_id, conns[1].ses_id);
    std::ifstream in(log);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("<Request type=\\\"REGISTER\\\"/>"), std::string::npos) << all;

    // a server whose certificate the CA did not sign: no session
    const u16 rport = port_free();
    tsock::child_t rogue;
    const std::string rlog = dir + "/rogue.log";
    ASSERT_TRUE(service(rogue, rport, "rogue", rlog, 0)) << rogue.out;
    mod_tcp_server_start(1, TCP_SERVER_APK_CLOUD, "127.0.0.1", rport);
    mod_tcp_server_disconnect(TCP_SERVER_APK_CLOUD);
    const size_t before = type6(MOD_EVE_TCP_CLIENT_CONNECTED).size();
    EXPECT_TRUE(test_wait_until([&] {
        std::ifstream r(rlog);
        const std::string t((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
        return t.find("handshake") != std::string::npos;
    }, 15000));
    EXPECT_EQ(type6(MOD_EVE_TCP_CLIENT_CONNECTED).size(), before);
    mod_tcp_server_start(0, TCP_SERVER_APK_CLOUD, nullptr, 0);
    cloud_var.ena_flg = 0;
}
