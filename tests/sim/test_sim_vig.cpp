// The simulated receiving centre and Contact ID sender through their control commands: a test
// script starts the centre, sets accounts, scripts answers and reads back what came in, over a
// raw loopback client that frames reports by hand.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <ctime>
#include <sstream>
#include "sim/sim_ctl.h"
#include "sim/sim_vig.h"

namespace {
std::string frame(const std::string &body)
{
    unsigned c = 0;
    for (unsigned char x : body) {
        c ^= x;
        for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    char h[16];
    snprintf(h, sizeof(h), "%04X%04X", c, static_cast<unsigned>(body.size()));
    std::string f = "\n";
    f += h;
    f += body;
    f += '\r';
    return f;
}
std::string now_ts(s32 shift_s = 0)
{
    time_t t = time(nullptr) + shift_s;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char b[24];
    strftime(b, sizeof(b), "%H:%M:%S,%m-%d-%Y", &tm);
    return b;
}
// One frame over a new TCP link; the answer up to its CR ("" for none within 2 s).
std::string send_tcp(u16 port, const std::string &f)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string ans;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size())) {
        char c = 0;
        while (recv(fd, &c, 1, 0) == 1) {
            ans += c;
            if (c == '\r') break;
        }
    }
    close(fd);
    return ans;
}
// AES-128-CBC, zero IV, no padding of its own, under the key 00 01 .. 0F; upper-case hex.
std::string aes_hex(const std::string &plain)
{
    unsigned char key[16], iv[16] = {};
    for (int i = 0; i < 16; i++) key[i] = static_cast<unsigned char>(i);
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    std::string c(plain.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_EncryptInit_ex(x, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(x, 0);
    EVP_EncryptUpdate(x, reinterpret_cast<unsigned char *>(c.data()), &n, reinterpret_cast<const unsigned char *>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(x, reinterpret_cast<unsigned char *>(c.data()) + n, &m);
    EVP_CIPHER_CTX_free(x);
    c.resize(static_cast<size_t>(n + m));
    std::string h;
    char b[3];
    for (unsigned char v : c) {
        snprintf(b, sizeof(b), "%02X", v);
        h += b;
    }
    return h;
}
}   // namespace

TEST(sim_vig_ctl, scripted_answers_and_the_log_through_the_commands)
{
    std::string a = sim_ctl_exec("vig start");
    ASSERT_EQ(a.rfind("tcp ", 0), 0u) << a;
    unsigned tcp = 0, udp = 0;
    ASSERT_EQ(sscanf(a.c_str(), "tcp %u udp %u", &tcp, &udp), 2) << a;
    EXPECT_EQ(tcp, sim_vig_tcp_port());
    EXPECT_EQ(sim_ctl_exec("vig clear"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig account 1234"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig answer duh"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig answer nak 3600"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig answer bogus").rfind("error: ", 0), 0u);
    EXPECT_EQ(sim_ctl_exec("vig").rfind("error: use: vig", 0), 0u);
    const std::string ts = now_ts(), ahead = now_ts(3600);
    const std::string rep = frame("\"SIA-DCS\"0007R0L0#1234[#1234|NBA1]_" + ts);
    const struct {
        const char *what;
        std::string frame;
        const char *answer_head;        // the answer's body starts so
    } cases[] = {
        {"scripted DUH", rep, "\"DUH\"0007"},
        {"scripted NAK, an hour ahead", rep, "\"NAK\"0000"},
        {"then ACK of the frame on the centre's clock", frame("\"SIA-DCS\"0008R0L0#1234[#1234|NBA1]_" + ahead), "\"ACK\"0008"},
        {"unknown account: refused", frame("\"SIA-DCS\"0009R0L0#9999[#9999|NBA1]_" + ahead), "\"DUH\"0009"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string ans = send_tcp(static_cast<u16>(tcp), c.frame);
        ASSERT_GT(ans.size(), 10u) << ans;
        EXPECT_EQ(ans.substr(9, strlen(c.answer_head)), c.answer_head) << ans;
    }
    std::istringstream log(sim_ctl_exec("vig log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "tcp SIA-DCS 7 #1234 plain [#1234|NBA1] " + ts + " duh");
    EXPECT_EQ(lines[1], "tcp SIA-DCS 7 #1234 plain [#1234|NBA1] " + ts + " nak");
    EXPECT_EQ(lines[2], "tcp SIA-DCS 8 #1234 plain [#1234|NBA1] " + ahead + " ack");
    EXPECT_EQ(lines[3], "tcp SIA-DCS 9 #9999 plain [#9999|NBA1] " + ahead + " duh fault unknown account");
    EXPECT_EQ(lines[4], "ok");
    EXPECT_EQ(sim_ctl_exec("vig stop"), "ok\n");
}

// The receiver and line fields: "L" with 1 to 6 hex digits must be there, "R" may come before it;
// a strict centre also refuses a receiver field of value 0, and event data that does not begin
// with "#", the account and "|". The answer carries the frame's fields. Contact ID data is read as
// a receiver reads it.
TEST(sim_vig_ctl, receiver_and_line_fields_plain_and_strict)
{
    std::string a = sim_ctl_exec("vig start");
    unsigned tcp = 0, udp = 0;
    ASSERT_EQ(sscanf(a.c_str(), "tcp %u udp %u", &tcp, &udp), 2) << a;
    EXPECT_EQ(sim_ctl_exec("vig clear"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig account 1234"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig strict maybe").rfind("error: ", 0), 0u);
    const struct {
        const char *what, *rl, *data;
        bool strict;
        const char *answer_head, *log_tail;     // the answer's body starts so; the log line ends so
    } cases[] = {
        {"line only", "L0", "#1234|NBA1", false, "\"ACK\"0001L0#", " ack"},
        {"receiver 0 and line", "R0L0", "#1234|NBA1", false, "\"ACK\"0001R0L0#", " ack"},
        {"receiver and line", "R1AL3F", "#1234|NBA1", false, "\"ACK\"0001R1AL3F#", " ack"},
        {"no line", "R1", "#1234|NBA1", false, "\"DUH\"0001L0#", " duh fault receiver and line"},
        {"empty receiver", "RL0", "#1234|NBA1", false, "\"DUH\"0001L0#", " duh fault receiver and line"},
        {"line of 7 digits", "L1234567", "#1234|NBA1", false, "\"DUH\"0001L0#", " duh fault receiver and line"},
        {"lower-case line", "La", "#1234|NBA1", false, "\"DUH\"0001L0#", " duh fault receiver and line"},
        {"strict: line only", "L0", "#1234|NBA1", true, "\"ACK\"0001L0#", " ack"},
        {"strict: receiver 1", "R1L0", "#1234|NBA1", true, "\"ACK\"0001R1L0#", " ack"},
        {"strict: receiver 0", "R0L0", "#1234|NBA1", true, "\"DUH\"0001L0#", " duh fault receiver 0"},
        {"strict: receiver 000", "R000L0", "#1234|NBA1", true, "\"DUH\"0001L0#", " duh fault receiver 0"},
        {"strict: SIA data without its account", "L0", "NBA1", true, "\"DUH\"0001L0#", " duh fault data account"},
        {"strict: SIA data of another account", "L0", "#9876|NBA1", true, "\"DUH\"0001L0#", " duh fault data account"},
        {"Contact ID closing", "L0", "#1234|3401 01 003", true, "\"ACK\"0001L0#", " ack cid closing 401"},
        {"Contact ID opening", "L0", "#1234|1401 01 003", true, "\"ACK\"0001L0#", " ack cid opening 401"},
        {"Contact ID alarm", "L0", "#1234|1130 01 015", true, "\"ACK\"0001L0#", " ack cid event 130"},
        {"Contact ID data without the #", "L0", "1234|1130 01 015", false, "\"ACK\"0001L0#", " ack cid event 130"},
        {"strict: Contact ID data without the #", "L0", "1234|1130 01 015", true, "\"DUH\"0001L0#",
         " duh cid event 130 fault data account"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim_ctl_exec(c.strict ? "vig strict on" : "vig strict off"), "ok\n");
        sim_vig_frames_clear();
        const std::string tok = strstr(c.data, "|N") ? "SIA-DCS" : "ADM-CID";
        std::string ans = send_tcp(static_cast<u16>(tcp), frame("\"" + tok + "\"0001" + c.rl + "#1234[" + c.data + "]_" + now_ts()));
        ASSERT_GT(ans.size(), 10u) << ans;
        EXPECT_EQ(ans.substr(9, strlen(c.answer_head)), c.answer_head) << ans;
        std::string log = sim_ctl_exec("vig log");
        ASSERT_GT(log.size(), 4u);
        log = log.substr(0, log.size() - 4);        // without "ok\n" and the line's end
        if (!log.empty() && log.back() == '\n') log.pop_back();
        ASSERT_GE(log.size(), strlen(c.log_tail));
        EXPECT_EQ(log.substr(log.size() - strlen(c.log_tail)), c.log_tail) << log;
    }
    EXPECT_EQ(sim_ctl_exec("vig strict off"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig stop"), "ok\n");
}

// An encrypted frame's pad: a strict centre takes 1 to 16 bytes before the "|" (16 when the rest
// fills its last block) and refuses none or more; a lenient one strips whatever comes before it.
TEST(sim_vig_ctl, encrypted_pad_lengths_plain_and_strict)
{
    std::string a = sim_ctl_exec("vig start");
    unsigned tcp = 0, udp = 0;
    ASSERT_EQ(sscanf(a.c_str(), "tcp %u udp %u", &tcp, &udp), 2) << a;
    EXPECT_EQ(sim_ctl_exec("vig account 4321 000102030405060708090A0B0C0D0E0F"), "ok\n");
    const struct {
        u32 pad;
        bool strict;
        const char *answer_head, *log_tail;
    } cases[] = {
        {0, false, "\"*ACK\"0001L0#4321[", " ack"},
        {17, false, "\"*ACK\"0001L0#4321[", " ack"},
        {0, true, "\"DUH\"0001L0#4321[", " duh fault pad length"},
        {1, true, "\"*ACK\"0001L0#4321[", " ack"},
        {10, true, "\"*ACK\"0001L0#4321[", " ack"},
        {16, true, "\"*ACK\"0001L0#4321[", " ack"},
        {17, true, "\"DUH\"0001L0#4321[", " duh fault pad length"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pad) + (c.strict ? " strict" : " lenient"));
        EXPECT_EQ(sim_ctl_exec(c.strict ? "vig strict on" : "vig strict off"), "ok\n");
        sim_vig_frames_clear();
        // data "#4321|NBA" and digits, as many as make pad + "|" + data + "]_" + time stamp whole blocks
        std::string data = "#4321|NBA";
        while ((c.pad + data.size() + 22) % 16) data += '7';
        const std::string plain = std::string(c.pad, 'p') + "|" + data + "]_" + now_ts();
        ASSERT_EQ(plain.size() % 16, 0u);
        std::string ans = send_tcp(static_cast<u16>(tcp), frame("\"*SIA-DCS\"0001L0#4321[" + aes_hex(plain)));
        ASSERT_GT(ans.size(), 10u) << ans;
        EXPECT_EQ(ans.substr(9, strlen(c.answer_head)), c.answer_head) << ans;
        const std::string log = sim_ctl_exec("vig log");
        const std::string head = "tcp SIA-DCS 1 #4321 enc [" + data + "] ", tail = std::string(c.log_tail) + "\nok\n";
        EXPECT_EQ(log.rfind(head, 0), 0u) << log;
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    }
    EXPECT_EQ(sim_ctl_exec("vig strict off"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig stop"), "ok\n");
}

// A number acknowledged for one report and sent again with other data is another message under a
// number taken: a strict centre refuses it, a lenient one takes it; a repeat of the same report
// (its number and data, a later time stamp) is acknowledged by both, and so is the next number.
TEST(sim_vig_ctl, a_number_given_again_to_other_data_strict_and_lenient)
{
    std::string a = sim_ctl_exec("vig start");
    unsigned tcp = 0, udp = 0;
    ASSERT_EQ(sscanf(a.c_str(), "tcp %u udp %u", &tcp, &udp), 2) << a;
    EXPECT_EQ(sim_ctl_exec("vig account 1234"), "ok\n");
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        EXPECT_EQ(sim_ctl_exec(strict ? "vig strict on" : "vig strict off"), "ok\n");
        EXPECT_EQ(sim_ctl_exec("vig clear"), "ok\n");
        const struct {
            const char *seq, *data;
            bool ack;
        } cases[] = {
            {"0001", "#1234|NBA39", true},
            {"0001", "#1234|NBA40", !strict},
            {"0001", "#1234|NBA39", true},
            {"0002", "#1234|NBA40", true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.seq) + " " + c.data);
            const std::string ans = send_tcp(static_cast<u16>(tcp), frame("\"SIA-DCS\"" + std::string(c.seq) + "L0#1234[" +
                                                                          c.data + "]_" + now_ts()));
            ASSERT_GT(ans.size(), 10u) << ans;
            EXPECT_EQ(ans.substr(9, 6), c.ack ? "\"ACK\"0" : "\"DUH\"0") << ans;
        }
        const std::string log = sim_ctl_exec("vig log");
        EXPECT_EQ(log.find("fault sequence used") != std::string::npos, strict) << log;
    }
    EXPECT_EQ(sim_ctl_exec("vig strict off"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("vig stop"), "ok\n");
}

TEST(sim_cid_ctl, commands)
{
    const struct {
        const char *line;
        bool ok;
    } cases[] = {
        {"cid reset", true}, {"cid refuse on", true}, {"cid refuse off", true}, {"cid log", true},
        {"cid refuse", false}, {"cid result", false}, {"cid result some", false}, {"cid bogus", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string a = sim_ctl_exec(c.line);
        EXPECT_EQ(a == "ok\n", c.ok) << a;
    }
}
