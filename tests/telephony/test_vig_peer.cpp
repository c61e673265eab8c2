// The SIA exchange against a real receiving centre: the npm package's receiver (tests/peers/
// sia_peer.js, installed by scripts/test into <build>/peers), over the real TCP and UDP socket
// adapters on loopback. It answers NULL link tests with NAK, so link tests use the simulated centre.
#include <signal.h>
#include <sys/wait.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "vig_link_env.h"

namespace {
const char *const KEY = "2B7E151628AED2A6ABF7158809CF4F3C";

// <build>/peers: beside the tests/ folder of this program.
std::string peers_dir(void)
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (exe.parent_path().parent_path() / "peers").string();
}

class vig_peer_t : public vig_env {
protected:
    pid_t pid = -1;
    bool env_up = false;
    std::string out_path;
    u16 tcp_port = 0, udp_port = 0;
    void SetUp() override
    {
        const std::string js = peers_dir() + "/node_modules/iobroker.sia/build/lib/sia.js";
        if (!std::filesystem::exists(js))
            GTEST_SKIP() << "peer missing: the npm receiver is not installed at " << js << " (scripts/test installs it with npm)";
        if (system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "peer missing: no node to run the npm receiver";
        vig_env::SetUp();
        env_up = true;
        char tmpl[] = "/tmp/vig-peer-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        out_path = tmpl;
        const std::string script = std::string(PANEL_SOURCE_DIR) + "/tests/peers/sia_peer.js";
        const std::string enc = std::string("4321:") + KEY;
        pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("node", "node", script.c_str(), js.c_str(), "1234", enc.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fd);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for("listening tcp ")) << out();
        std::istringstream s(out().substr(out().find("listening tcp ")));
        std::string w1, w2, w3;
        s >> w1 >> w2 >> tcp_port >> w3 >> udp_port;
        ASSERT_TRUE(tcp_port && udp_port) << out();
        bearers(0, 0, 2);
    }
    // Queues through fn one second ago (so that the rows are due), then runs the exchange on the
    // real clock moved by shift_s, read as each frame is built: the receiver checks time stamps
    // against its own clock, and the rows' writes may take seconds on a loaded machine.
    static inline std::atomic<s32> shift{0};
    static u32 shifted_clock(void) { return static_cast<u32>(time(nullptr)) + static_cast<u32>(shift.load()); }
    template <class F> u8 queue_and_send(u32 udp, s32 shift_s, F &&fn)
    {
        shift = shift_s;
        store_test::clock_ts = shifted_clock() - 1;
        fn();
        svc_db_clock_fn_set(shifted_clock);
        const u8 res = vig_link::exchange(udp, udp ? udp_port : tcp_port);
        svc_db_clock_fn_set(store_test::clock_get);
        return res;
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!out_path.empty()) unlink(out_path.c_str());
        if (env_up) vig_env::TearDown();
    }
    std::string out(void) const
    {
        std::ifstream f(out_path);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
    // The receiver's lines of the frames it took ("sia ..." or "refused ...").
    std::vector<std::string> taken(void) const
    {
        std::vector<std::string> v;
        std::istringstream s(out());
        for (std::string l; std::getline(s, l);)
            if (l.rfind("sia ", 0) == 0 || l.rfind("refused ", 0) == 0) v.push_back(l);
        return v;
    }
    bool wait_for(const std::string &text, int ms = 20000) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits until the receiver has printed n lines of frames (it prints after it answered).
    std::vector<std::string> taken_wait(size_t n) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return taken();
    }
    void reset(void)
    {
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
    }
};
}   // namespace

TEST_F(vig_peer_t, plain_aes_and_contact_id_reports_are_acknowledged)
{
    const struct {
        const char *what;
        const char *acct;
        u32 prot, udp;
        const char *line;               // what the receiver took
    } cases[] = {
        {"plain SIA over TCP", "1234", APP_VIG_PROT_SIA, 0, "sia SIA-DCS 0001 1234 #1234|NBA "},
        {"AES SIA over TCP", "4321", APP_VIG_PROT_SIA, 0, "sia *SIA-DCS 0001 4321 #4321|NBA "},
        {"plain Contact ID data over TCP", "1234", APP_VIG_PROT_CID, 0, "sia ADM-CID 0001 1234 #1234|1130 01 000 "},
        {"plain SIA over UDP", "1234", APP_VIG_PROT_SIA, 1, "sia SIA-DCS 0001 1234 #1234|NBA "},
        {"AES Contact ID over UDP", "4321", APP_VIG_PROT_CID, 1, "sia *ADM-CID 0001 4321 #4321|1130 01 000 "},
    };
    size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        std::string key = std::string(c.acct) == "4321" ? KEY : "";
        channel_ip(c.acct, c.prot, key.c_str(), c.udp ? udp_port : tcp_port, c.udp);
        EXPECT_EQ(queue_and_send(c.udp, 0, [] { app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr); }), 1);
        EXPECT_TRUE(rows().empty());
        auto t = taken_wait(seen + 1);
        ASSERT_EQ(t.size(), seen + 1) << out();
        EXPECT_EQ(t[seen].rfind(c.line, 0), 0u) << t[seen];
        seen = t.size();
    }
}

TEST_F(vig_peer_t, due_reports_of_one_receiver_share_one_link)
{
    u32 ch = channel_ip("4321", APP_VIG_PROT_SIA, KEY, tcp_port);
    app_db_vig_rec_t c = channel(ch);
    c.ip.connect_cnt = 41;
    u32 changed = 0;
    ASSERT_EQ(app_db_vig_rec_update(&c, &changed), 1u);
    EXPECT_EQ(queue_and_send(0, 0, [] {
        for (u32 k : {VIG_ALARM, VIG_TAMPER, VIG_PANIC}) app_vig_def_send(k, nullptr, 1, 0, 0, nullptr);
    }), 1);
    auto t = taken_wait(3);
    ASSERT_EQ(t.size(), 3u) << out();
    EXPECT_EQ(t[0].rfind("sia *SIA-DCS 0042 4321 #4321|NBA ", 0), 0u) << t[0];
    EXPECT_EQ(t[1].rfind("sia *SIA-DCS 0043 4321 #4321|NTA ", 0), 0u) << t[1];
    EXPECT_EQ(t[2].rfind("sia *SIA-DCS 0044 4321 #4321|NPA ", 0), 0u) << t[2];
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(channel(ch).ip.connect_cnt, 44u);
}

TEST_F(vig_peer_t, a_clock_two_hours_off_draws_a_nak_and_the_resend_is_acknowledged)
{
    // over UDP: the receiver ends a TCP link after its NAK
    channel_ip("1234", APP_VIG_PROT_SIA, "", udp_port, 1);
    EXPECT_EQ(queue_and_send(1, -7200, [] { app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr); }), 1);
    const u32 real = static_cast<u32>(time(nullptr));
    auto t = taken_wait(2);
    ASSERT_EQ(t.size(), 2u) << out();
    EXPECT_EQ(t[0].rfind("refused ", 0), 0u) << t[0];              // the NAK, with the receiver's clock
    EXPECT_EQ(t[1].rfind("sia SIA-DCS 0001 1234 #1234|NBA ", 0), 0u) << t[1];     // the same sequence
    // the resend carries the receiver's time, not the panel's
    const std::string ts = t[1].substr(t[1].rfind(' ') + 1);
    const u32 got = app_vig_sia_ts_parse(ts.c_str());
    EXPECT_LT(got > real ? got - real : real - got, 20u) << ts;
    EXPECT_TRUE(rows().empty());
}

// A frame that reaches the receiver in two pieces, as a modem may forward it after a pause in the
// panel's bytes, is taken whole and acknowledged.
TEST_F(vig_peer_t, a_frame_in_two_pieces_is_taken_whole)
{
    channel_ip("1234", APP_VIG_PROT_SIA, "", tcp_port);
    store_test::clock_ts = static_cast<u32>(time(nullptr)) - 1;
    app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
    store_test::clock_ts += 1;
    app_db_exe_vig_rec_t r;
    ASSERT_EQ(app_db_exe_vig_rd(0, 1, 0, 0, &r), 1u);
    socket_ses_t ses;
    socket_def_set(&ses);
    ASSERT_EQ(socket_tcp_connect(1, &ses, "127.0.0.1", tcp_port, 1, 0), 0);
    const auto halves = [](void *ctx, const void *d, u32 n) {
        auto *ses = static_cast<socket_ses_t *>(ctx);
        if (tcp_socket_send(ses, d, n / 2) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return tcp_socket_send(ses, static_cast<const u8 *>(d) + n / 2, n - n / 2);
    };
    u8 res = 0;
    EXPECT_EQ(app_vig_sia(&r, halves, vig_link::tcp_recv, &ses, &res), 1u);
    socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    EXPECT_EQ(res, 1);
    auto t = taken_wait(1);
    ASSERT_EQ(t.size(), 1u) << out();
    EXPECT_EQ(t[0].rfind("sia SIA-DCS 0001 1234 #1234|NBA ", 0), 0u) << t[0];
    EXPECT_TRUE(rows().empty());
}
