// The modem's data context, the transparent socket to a loopback receiver, and mails through the
// modem's mail client, with the GSM device and the mail account in a fresh database.
#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "gsm_env.h"
#include "store/store.h"

namespace {
// A receiving centre on loopback: answers each frame with "ACK " and the frame, or closes.
struct loop_rx {
    int lfd = -1;
    u16 port = 0;
    std::thread t;
    // Written by the receiver's thread without a lock, so read it through got_after_close, which
    // joins first.
    std::string got;
    bool close_at_once = false;
    // Binds to port 0 so that the system picks a free port, then reads it back with getsockname
    // for the test to dial. Listening begins before the thread starts, so a connection made right
    // after start() is queued even if accept has not run yet. One object serves one connection.
    void start()
    {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        socklen_t l = sizeof(a);
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        listen(lfd, 1);
        t = std::thread([this] {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0) return;
            if (!close_at_once) {
                char b[256];
                ssize_t n;
                // A frame may arrive in pieces. Reading stops at the carriage return that ends it,
                // or when the peer closes or an error makes recv return 0 or less.
                while (got.find('\r') == std::string::npos && (n = recv(fd, b, sizeof(b), 0)) > 0)
                    got.append(b, static_cast<size_t>(n));
                if (!got.empty()) {
                    std::string ans = "ACK " + got;
                    send(fd, ans.data(), ans.size(), 0);
                }
            }
            close(fd);
        });
    }
    // What the receiver got, once it has hung up (its thread ended).
    std::string got_after_close()
    {
        // Blocks until the thread ends, and that needs a connection to have come in: call it only
        // when the modem did connect. A second call returns the same text at once.
        if (t.joinable()) t.join();
        return got;
    }
    ~loop_rx()
    {
        // On Linux the shutdown wakes an accept that is still waiting. Without it the join below
        // would hang whenever nobody had connected.
        if (lfd >= 0) shutdown(lfd, SHUT_RDWR), close(lfd);
        if (t.joinable()) t.join();
    }
};

// Two upper-case digits a byte, so "Al" gives "416C". The loop variable is unsigned because a
// negative char would be widened: 0xE0 would print as FFFFFFE0 and be cut to "FF" by the
// three-byte buffer.
std::string hex_of(const std::string &s)
{
    std::string o;
    char h[3];
    for (unsigned char c : s) {
        snprintf(h, sizeof(h), "%02X", c);
        o += h;
    }
    return o;
}
}   // namespace

// Adds to the base fixture a fresh database holding the modem's access data and a mail account,
// and leaves the modem ready. Tests that need other access data call gsm_dev again.
class gsm_data_env : public gsm_env {
protected:
    std::string old_cwd;
    void SetUp() override
    {
        gsm_env::SetUp();
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        std::string app = rpath(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(rpath("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chdir(app.c_str()), 0);
        ASSERT_EQ(svc_db_install(1, 1), 1u);
        ASSERT_EQ(app_db_install(1, nullptr), 1u);
        gsm_dev("internet.sim", "user1", "pw1");
        // A failed ASSERT inside a helper only leaves the helper; this wrapper makes it end SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(gsm_test::mail_account_save());
        ready(GSM_HW_V3);
    }
    void TearDown() override
    {
        app_info_init(0, nullptr, 0, 0);
        svc_db_install(0, 1);
        if (chdir(old_cwd.c_str()) != 0) {}
        gsm_env::TearDown();
    }
    // Updates the GSM device record if there is one, and otherwise inserts one made from the
    // defaults, so it can be called repeatedly within a test. Texts longer than their field are
    // cut by snprintf.
    void gsm_dev(const char *apn, const char *user, const char *pwd)
    {
        app_db_dev_rec_t d;
        bool have = app_db_dev_unique_info_get(&d, "ALARM", "ALA004");
        if (!have) {
            ASSERT_EQ(app_db_dev_rec_getdef(&d, "ALARM", "ALA004"), 1u);
        }
        snprintf(d.par.gsm.gprs_apn, sizeof(d.par.gsm.gprs_apn), "%s", apn);
        snprintf(d.par.gsm.gprs_user, sizeof(d.par.gsm.gprs_user), "%s", user);
        snprintf(d.par.gsm.gprs_pwd, sizeof(d.par.gsm.gprs_pwd), "%s", pwd);
        if (have) {
            ASSERT_EQ(app_db_dev_rec_update(&d, nullptr), 1u);
        } else {
            ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        }
    }
};

// Follows one frame through the whole path: context on, socket open, frame out, answer back, the
// receiver's hang-up noticed, context off.
TEST_F(gsm_data_env, sia_frame_through_the_modem_socket)
{
    loop_rx rx;
    rx.start();
    sim_modem_cmds_clear();
    ASSERT_EQ(gsm_tcp_ena(0), 1);
    EXPECT_EQ(sim_modem_apn_get(), "internet.sim");
    EXPECT_EQ(count_cmd("AT#USERID=\"user1\""), 1);
    EXPECT_EQ(count_cmd("AT#GPRS=1"), 1);
    u8 adr[4];
    svc_gsm_pdp_adr_get(adr);
    EXPECT_EQ(adr[0], 10);
    EXPECT_EQ(adr[3], 7);
    ASSERT_EQ(gsm_socket_connect(1, "127.0.0.1", rx.port, 0), 1);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_SOCKET_RUN);
    // The closing carriage return matters: loop_rx reads until it sees one before it answers.
    const std::string frame = "\n9A2B0042\"SIA-DCS\"0001L0#1234[#1234|Nri1/BA01]\r";
    ASSERT_EQ(gsm_socket_send(nullptr, reinterpret_cast<const u8 *>(frame.data()), static_cast<u32>(frame.size())), SOCKET_RES_OK);
    std::string ans;
    u8 buf[128];
    u32 got = 0;
    // The answer can come in several reads, so they are joined until the four characters of "ACK "
    // and the echoed frame are there. A failed read also ends the loop, and the comparison below
    // then shows what is missing.
    while (ans.size() < frame.size() + 4 && gsm_socket_recv(nullptr, buf, sizeof(buf), &got, 5000) == SOCKET_RES_OK)
        ans.append(reinterpret_cast<char *>(buf), got);
    EXPECT_EQ(ans, "ACK " + frame);
    // the receiver hung up: the modem's NO CARRIER ends the socket
    EXPECT_EQ(gsm_socket_recv(nullptr, buf, sizeof(buf), &got, 5000), SOCKET_RES_CLOSED);
    EXPECT_EQ(rx.got_after_close(), frame);
    EXPECT_EQ(gsm_socket_recv(nullptr, buf, sizeof(buf), &got, 5000), SOCKET_RES_CLOSED);   // closed: no read
    // Closing a socket that the far end has already closed still succeeds.
    EXPECT_EQ(gsm_socket_connect(0, nullptr, 0, 0), 1);
    EXPECT_EQ(run([] { return svc_gsm_tcp_ip_disconnect_proc(1); }), 0u);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
    EXPECT_EQ(count_cmd("AT#GPRS=0"), 1);
}

TEST_F(gsm_data_env, socket_closed_by_escape_and_context_reused)
{
    loop_rx rx;
    rx.start();
    ASSERT_EQ(gsm_tcp_ena(0), 1);
    ASSERT_EQ(gsm_socket_connect(1, "127.0.0.1", rx.port, 0), 1);
    EXPECT_EQ(gsm_socket_connect(0, nullptr, 0, 0), 1);          // "+++", then NO CARRIER
    EXPECT_EQ(sim_modem_sock_get(), "");
    EXPECT_EQ(run([] { return svc_gsm_tcp_ip_disconnect_proc(1); }), 0u);
    // a context still active costs only the test and the address
    sim_modem_cmds_clear();
    ASSERT_EQ(run([] { return svc_gsm_tcp_ip_connect_tst_proc(); }), 0u);     // off after "#GPRS=0"
    // This call switches the context on again after the disconnect. Its commands are cleared, so
    // that the next call shows what an already active context costs.
    ASSERT_EQ(gsm_tcp_ena(0), 1);
    sim_modem_cmds_clear();
    ASSERT_EQ(gsm_tcp_ena(0), 1);
    EXPECT_EQ(sim_modem_cmds_get(), (std::vector<std::string>{"AT#GPRS?", "AT+CGPADDR=1"}));
    // a refused dial leaves the driver idle
    EXPECT_EQ(gsm_socket_connect(1, "127.0.0.1", 1, 0), 0);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
}

// The socket dial's answer lost (silence, or junk) while the modem did connect: the service escapes
// and sees the modem answer AT before anything else, so the disconnect is a command again and no
// command text reaches the receiver; the next dial goes through. A refusal costs no escape.
TEST_F(gsm_data_env, a_lost_socket_dial_answer_is_escaped_before_the_next_command)
{
    // The last column is the number of bare "AT" commands expected, one for each escape.
    static const struct { const char *name; u32 kind; long escapes; } cases[] = {
        {"silence", SIM_MODEM_FAULT_SILENT, 1},
        {"junk", SIM_MODEM_FAULT_JUNK, 1},
        {"ERROR", SIM_MODEM_FAULT_ERROR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        loop_rx rx;
        rx.start();
        ASSERT_EQ(gsm_tcp_ena(0), 1);
        sim_modem_fault_add({"AT#SKTD=*", c.kind, 0, 1});
        // Cleared after the context is up, so that the counts below cover only the dial and what
        // follows it.
        sim_modem_cmds_clear();
        EXPECT_EQ(gsm_socket_connect(1, "127.0.0.1", rx.port, 0), 0);
        EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        EXPECT_EQ(sim_modem_sock_get(), "");
        EXPECT_EQ(run([] { return svc_gsm_tcp_ip_disconnect_proc(1); }), 0u);
        const auto cmds = sim_modem_cmds_get();
        // Compares whole commands, so "AT#GPRS=0" does not count as an "AT".
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT"), c.escapes);
        EXPECT_EQ(cmds.back(), "AT#GPRS=0");
        // Asked only where the modem did connect. After a refusal nobody connects, so joining the
        // receiver's thread here would wait for ever; the destructor wakes it instead.
        if (c.escapes) {
            EXPECT_EQ(rx.got_after_close(), "");
        }
    }
    // Checked over all three cases together: nothing at all went out through a socket whose dial
    // had failed.
    EXPECT_EQ(sim_modem_sock_sent_get(), "");
    // Each receiver takes a single connection, so the closing dial needs a new one.
    loop_rx rx;
    rx.start();
    ASSERT_EQ(gsm_tcp_ena(0), 1);
    ASSERT_EQ(gsm_socket_connect(1, "127.0.0.1", rx.port, 0), 1);
    const std::string frame = "\n9A2B0042\"SIA-DCS\"0002L0#1234[#1234|Nri1/BA01]\r";
    ASSERT_EQ(gsm_socket_send(nullptr, reinterpret_cast<const u8 *>(frame.data()), static_cast<u32>(frame.size())), SOCKET_RES_OK);
    u8 buf[128];
    u32 got = 0;
    EXPECT_EQ(gsm_socket_recv(nullptr, buf, sizeof(buf), &got, 5000), SOCKET_RES_OK);
    EXPECT_EQ(rx.got_after_close(), frame);
}

// A registration answer other than "1" makes the service ask once more after a pause and then go
// on, so the context still comes up. The call tests measure 20 s as 200 ticks, so the 50 ticks
// here are 5 s.
TEST_F(gsm_data_env, registration_late_delays_once)
{
    sim_modem_cfg_t c = sim_modem_cfg_get();
    c.creg = 5;                                                  // roaming: not "1"
    sim_modem_cfg_set(c);
    sim_modem_cmds_clear();
    u32 t0 = svc_tic_get();
    ASSERT_EQ(gsm_tcp_ena(0), 1);
    EXPECT_EQ(count_cmd("AT+CGREG?"), 2);
    EXPECT_GE(svc_tic_get() - t0, 50u);
}

TEST_F(gsm_data_env, configuration_text_with_a_quote_is_refused)
{
    gsm_dev("inter\"net", "u", "p");
    sim_modem_cmds_clear();
    log.clear();
    EXPECT_EQ(gsm_tcp_ena(0), 0);
    EXPECT_EQ(count_cmd("AT+CGDCONT"), 0);
    // The refused text itself must not appear in the log, which only says that something was not
    // sent.
    EXPECT_EQ(log.count("inter\"net"), 0);
    EXPECT_GE(log.count("not sent"), 1);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
    app_db_exe_email_rec_t m = {};
    snprintf(m.to_str, sizeof(m.to_str), "a\"@b");
    snprintf(m.subject_str, sizeof(m.subject_str), "s");
    gsm_email_res_t r = gsm_email_send(&m);
    EXPECT_EQ(r.sent_flg, 0u);
    // The quote in the recipient stops the mail before its client is given any command of this
    // kind.
    EXPECT_EQ(count_cmd("AT#SMTPCL"), 0);
}

TEST_F(gsm_data_env, mail_with_and_without_attachment)
{
    app_db_dev_rec_t cen;
    // The panel's name comes from this record and is appended to both subject and body, so the
    // expected texts are built from it.
    ASSERT_EQ(app_db_dev_unique_info_get(&cen, "ALARM", "ALA001"), 1u);
    std::string name = hex_of(cen.name_str);
    static const struct { const char *name; u32 att_len; } cases[] = {{"no attachment", 0}, {"a picture", 3000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_exe_email_rec_t m = {};
        snprintf(m.to_str, sizeof(m.to_str), "owner@example.net");
        snprintf(m.subject_str, sizeof(m.subject_str), "Allarme");
        snprintf(m.message_str, sizeof(m.message_str), "%s", std::string(250, 'x').c_str());
        m.attach_ts = 1736942400;                                    // 2025-01-15 12:00:00
        std::vector<u8> pic(c.att_len);
        // Since 7 is odd, i * 7 modulo 256 takes every byte value once in each 256 bytes. The
        // picture therefore holds carriage returns, escapes and zeros, which must all pass as
        // plain data.
        for (u32 i = 0; i < c.att_len; i++) pic[i] = static_cast<u8>(i * 7);
        if (c.att_len) {
            snprintf(m.attach_name_str, sizeof(m.attach_name_str), "cam1.jpg");
            // The record holds the address as a number and not a copy, so pic must outlive the
            // send.
            m.attach = reinterpret_cast<uintptr_t>(pic.data());
            m.attach_len = c.att_len;
        }
        // The simulated modem keeps the mails of earlier cases, so each case checks for exactly
        // one more.
        size_t before = sim_modem_mails_get().size();
        sim_modem_cmds_clear();
        gsm_email_res_t r = gsm_email_send(&m);
        EXPECT_EQ(r.sent_flg, 1u);
        EXPECT_EQ(r.restart_flg, 0u);
        auto mails = sim_modem_mails_get();
        ASSERT_EQ(mails.size(), before + 1);
        const auto &got = mails.back();
        EXPECT_EQ(got.to, "owner@example.net");
        // The texts travel in hex: "Allarme" is 416C6C61726D65, and 20 is the space before the
        // panel's name.
        EXPECT_EQ(got.subject, hex_of("Allarme") + "20" + name);
        EXPECT_EQ(got.body, hex_of(std::string(250, 'x')) + "20" + name);     // 500 hex digits
        EXPECT_EQ(got.att_name, c.att_len ? "cam1.jpg" : "");
        EXPECT_EQ(got.att, pic);
        EXPECT_EQ(got.date, "25/01/15,12:00:00+00");
        EXPECT_EQ(got.server, "smtp.example.net");
        EXPECT_EQ(count_cmd("AT#EMAILACT=0"), 1);                   // the context goes off again
        EXPECT_EQ(count_cmd("AT&K0"), 1);
        EXPECT_EQ(count_cmd("AT#CPUMODE=0"), 1);
    }
}

// Any control character (below 0x20, or 0x7F) in a text placed in a command could edit or end the
// command line: such texts are refused before anything is sent.
// The mail client's CONNECT before the attachment lost: the mail fails, and the line is escaped
// before the clean-up, whose commands reach the modem as commands and not as the attachment.
TEST_F(gsm_data_env, a_lost_mail_connect_is_escaped_before_the_clean_up)
{
    // Filled with the letter Z, so an "AT" found in a received attachment can only be command text
    // that leaked into it.
    std::vector<u8> pic(1000, 0x5A);
    app_db_exe_email_rec_t m = {};
    snprintf(m.to_str, sizeof(m.to_str), "owner@example.net");
    snprintf(m.subject_str, sizeof(m.subject_str), "Allarme");
    snprintf(m.message_str, sizeof(m.message_str), "intrusion");
    snprintf(m.attach_name_str, sizeof(m.attach_name_str), "cam1.jpg");
    m.attach = reinterpret_cast<uintptr_t>(pic.data());
    m.attach_len = static_cast<u32>(pic.size());
    sim_modem_fault_add({SIM_MODEM_MAIL_CONNECT, SIM_MODEM_FAULT_SILENT, 0, 1});
    sim_modem_cmds_clear();
    gsm_email_res_t r = gsm_email_send(&m);
    EXPECT_EQ(r.sent_flg, 0u);
    const auto cmds = sim_modem_cmds_get();
    // The first bare "AT" marks the end of the escape. Searching for the clean-up commands from
    // there on proves their order as well as their presence.
    const auto at = std::find(cmds.begin(), cmds.end(), "AT");
    ASSERT_NE(at, cmds.end());
    EXPECT_NE(std::find(at, cmds.end(), "AT#EMAILACT=0"), cmds.end());
    EXPECT_NE(std::find(at, cmds.end(), "AT#CPUMODE=0"), cmds.end());
    // Passes also when no mail was recorded; what matters is that none contains command text.
    for (const auto &mail : sim_modem_mails_get()) EXPECT_EQ(std::string(mail.att.begin(), mail.att.end()).find("AT"), std::string::npos);
    EXPECT_EQ(r.restart_flg, 0u);
}

TEST_F(gsm_data_env, at_texts_with_control_characters_are_refused)
{
    // Literals such as "a\x1b" "b" are split because a hex escape takes in every hex digit that
    // follows, and the b would become part of the number. The letter 0xE0 must pass: only values
    // below 0x20, 0x7F and the quote are refused.
    static const struct { const char *name; std::string text; int ok; } cases[] = {
        {"plain",                    "internet.sim", 1},
        {"panel-set letters",        "citt\xe0", 1},
        {"backspaces and a dial",    "\b\b\b\b\b\b\b\bD+390212345;", 0},
        {"escape",                   "a\x1b" "b", 0},
        {"delete",                   "a\x7f" "b", 0},
        {"start of heading",         "\x01", 0},
        {"tab",                      "a\tb", 0},
        {"quote",                    "a\"b", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gsm_at_quote_ok(c.text.c_str()), c.ok);
    }
    gsm_dev("\b\b\b\b\b\b\b\bD+390212345;", "u", "p");
    sim_modem_cmds_clear();
    EXPECT_EQ(gsm_tcp_ena(0), 0);
    EXPECT_EQ(count_cmd("AT+CGDCONT"), 0);
    // The dial hidden behind the backspaces was never carried out.
    EXPECT_TRUE(sim_modem_calls_get().empty());
    // The length of 4 covers "+39" and the backspace, so the refused character lies inside the
    // number. The code request below is refused for its 0x7F in the same way.
    EXPECT_EQ(svc_gsm_sms_send_ini("+39\x08" "1", 4, "x", 1, 0, 0, 0), 0);
    EXPECT_EQ(svc_gsm_cusd_send_ini("*1\x7f#", 4), 0);
}

// The longest subject and panel name, in hex of their UTF-8 (three bytes a character here), go
// out whole in the mail command.
TEST_F(gsm_data_env, mail_with_the_longest_subject_and_name)
{
    app_db_dev_rec_t cen;
    ASSERT_EQ(app_db_dev_unique_info_get(&cen, "ALARM", "ALA001"), 1u);
    // 0x01 would be refused in a quoted text, but the name and the subject are sent in hex. It
    // comes out as U+FFFD, whose three UTF-8 bytes make this the longest form.
    memset(cen.name_str, 0x01, sizeof(cen.name_str) - 1);
    cen.name_str[sizeof(cen.name_str) - 1] = 0;
    ASSERT_EQ(app_db_dev_rec_update(&cen, nullptr), 1u);
    app_db_exe_email_rec_t m = {};
    snprintf(m.to_str, sizeof(m.to_str), "owner@example.net");
    memset(m.subject_str, 0x01, sizeof(m.subject_str) - 1);
    snprintf(m.message_str, sizeof(m.message_str), "body");
    m.attach_ts = 1736942400;
    std::string rep;
    // Six hex digits a character: 256 for the subject make 1536, the space adds 2 and the 32 of
    // the name add 192, so 1730 digits must arrive uncut.
    for (u32 i = 0; i < 256; i++) rep += "EFBFBD";                    // U+FFFD
    std::string name_hex;
    for (u32 i = 0; i < 32; i++) name_hex += "EFBFBD";
    gsm_email_res_t r = gsm_email_send(&m);
    EXPECT_EQ(r.sent_flg, 1u);
    auto mails = sim_modem_mails_get();
    ASSERT_FALSE(mails.empty());
    EXPECT_EQ(mails.back().subject, rep + "20" + name_hex);
    EXPECT_EQ(mails.back().to, "owner@example.net");
}
