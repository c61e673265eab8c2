// The receive matchers, the answer window and the line wait of the modem service against a
// scripted byte source: the test writes the modem's bytes into the pseudo-terminal itself.
#include <algorithm>
#include <cstring>
#include <vector>
#include <thread>
#include <unistd.h>
#include "runtime/drivers/drv_rsc.h"
#include "runtime/test_env.h"
#include "runtime/timer.h"
#include "sim/sim_pty.h"
#include "telephony/svc_gsm.h"

namespace {
void fake_sleep(u32 ms)
{
    sim_mono_fake_add(static_cast<u64>(ms) * 1000000ull);
}
}   // namespace

class gsm_rx_env : public sim_env {
protected:
    void SetUp() override
    {
        sim_env::SetUp();
        sim_mono_fake_set(1, 5000ull * 1000000000ull);
        ASSERT_EQ(sim_pty_open(), 1);
        drv_uart_install(&drv_uart_sim_ops);
        drv_rsc_install(1);
        sys.gsm_break_mode = 2;
        ASSERT_EQ(drv_rsc_init(1, 9600), 1);
        svc_gsm_install(1);
        svc_gsm_sleep_fn_set(fake_sleep);
        drv_rsc_sleep_fn_set(fake_sleep);
    }
    void TearDown() override
    {
        drv_rsc_init(0, 0);
        drv_rsc_sleep_fn_set(nullptr);
        svc_gsm_sleep_fn_set(nullptr);
        sim_pty_close();
        sim_env::TearDown();
    }
    static u32 waiting(void)
    {
        u32 n = 0;
        while (n < DRV_RSC_RING_SIZE && gsm_rx_rd(nullptr, n)) n++;
        return n;
    }
    // The modem's bytes, there once the call returns.
    static void feed(const std::string &s)
    {
        u32 w0 = waiting();
        ASSERT_EQ(write(sim_pty_master_fd(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
        ASSERT_TRUE(test_wait_until([&] { return waiting() == w0 + s.size(); }));
    }
    static std::string rx_buf(void) { return std::string(reinterpret_cast<char *>(svc_gsm.rx_buf), svc_gsm.rx_len); }
    static void drop_all(void) { while (gsm_rx_get(nullptr)) {} }
};

TEST_F(gsm_rx_env, result_code_match_never_takes_a_partial_reply)
{
    static const struct { const char *name; std::string in; u32 res; u32 left; } cases[] = {
        {"OK",                     "\r\nOK\r\n", GSM_RES_OK, 0},
        {"OK not complete",        "\r\nOK\r", SVC_GSM_RES_RUN, 5},
        {"NO CARRIER, then OK",    "\r\nNO CARRIER\r\n\r\nOK\r\n", GSM_RES_NO_CARRIER, 6},
        {"RING",                   "\r\nRING\r\n", GSM_RES_RING, 0},
        {"BUSY",                   "\r\nBUSY\r\n", GSM_RES_BUSY, 0},
        {"NO ANSWER",              "\r\nNO ANSWER\r\n", GSM_RES_NO_ANSWER, 0},
        {"junk blocks the head",   "junk\r\nOK\r\n", SVC_GSM_RES_RUN, 10},
        {"256 bytes of junk",      std::string(256, 'j'), GSM_RES_OTHER, 256},
        {"255 bytes of junk",      std::string(255, 'j'), SVC_GSM_RES_RUN, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drop_all();
        gsm_rx_buf_clear();
        feed(c.in);
        EXPECT_EQ(gsm_str_get_match_modem(), c.res);
        EXPECT_EQ(waiting(), c.left);
    }
    drop_all();
    feed("\r\nOK\r");                                       // the rest comes later: matched then
    EXPECT_EQ(gsm_str_get_match_modem(), (u32)SVC_GSM_RES_RUN);
    feed("\n");
    EXPECT_EQ(gsm_str_get_match_modem(), (u32)GSM_RES_OK);
}

TEST_F(gsm_rx_env, head_tail_and_number_matchers)
{
    // head: exact bytes only, nothing taken until the whole text is there
    feed("\r\n+CP");
    EXPECT_EQ(gsm_match_all("\r\n+CPIN: "), (u32)SVC_GSM_RES_RUN);
    EXPECT_EQ(waiting(), 5u);
    feed("IN: READY");
    EXPECT_EQ(gsm_match_all("\r\n+CPIN: "), (u32)SVC_GSM_RES_OK);
    EXPECT_EQ(waiting(), 5u);
    drop_all();
    feed("\r\nERROR\r\n");
    EXPECT_EQ(gsm_match_all("\r\n+CPIN: "), (u32)SVC_GSM_RES_ERR);
    EXPECT_EQ(waiting(), 9u);
    drop_all();
    // tail: stops at the match, the bytes after it stay
    gsm_rx_buf_clear();
    feed("AT+CLIP=1\r\r\n+CLIP: \"+39\"");
    EXPECT_EQ(gsm_str_get_match_str("\r\n+CLIP:", 8, 1), (u32)SVC_GSM_RES_OK);
    EXPECT_EQ(rx_buf(), "\r\n+CLIP:");                      // the sliding window holds the text only
    EXPECT_EQ(waiting(), 6u);
    drop_all();
    // without sliding, more than 1024 bytes fill the buffer: a mismatch
    gsm_rx_buf_clear();
    feed(std::string(700, 'a'));
    EXPECT_EQ(gsm_match_tail("\r\nOK\r\n"), (u32)SVC_GSM_RES_RUN);
    feed(std::string(400, 'a'));
    EXPECT_EQ(gsm_match_tail("\r\nOK\r\n"), (u32)SVC_GSM_RES_ERR);
    drop_all();
    // the sliding form runs through any amount
    gsm_rx_buf_clear();
    for (int i = 0; i < 3; i++) {
        feed(std::string(700, 'b'));
        EXPECT_EQ(gsm_str_get_match_str("\r\n+CLIP:", 8, 1), (u32)SVC_GSM_RES_RUN);
    }
    feed("\r\n+CLIP:");
    EXPECT_EQ(gsm_str_get_match_str("\r\n+CLIP:", 8, 1), (u32)SVC_GSM_RES_OK);
    // numbers
    static const struct { const char *name; const char *in; u32 res; const char *num; u32 left; } nums[] = {
        {"blanks, digits, comma", "  123,", SVC_GSM_RES_OK, "123", 1},
        {"a letter first",        "x1", SVC_GSM_RES_ERR, "", 2},
        {"digits, still coming",  " 45", SVC_GSM_RES_RUN, "45", 0},
    };
    for (const auto &n : nums) {
        SCOPED_TRACE(n.name);
        drop_all();
        gsm_rx_buf_clear();
        gsm_num_start();
        feed(n.in);
        EXPECT_EQ(gsm_str_num_get(), n.res);
        EXPECT_EQ(rx_buf(), n.num);
        EXPECT_EQ(waiting(), n.left);
    }
    feed("\r");
    EXPECT_EQ(gsm_str_num_get(), (u32)SVC_GSM_RES_OK);
}

TEST_F(gsm_rx_env, answer_window_keeps_its_tail_and_times_out)
{
    std::string text;
    for (int i = 0; i < 80; i++) text += static_cast<char>('A' + i % 26);
    svc_gsm.answ_tout = 50;
    gsm_answ_clear();
    gsm_tic_restart();
    feed("\r\n" + text.substr(0, 40));
    EXPECT_EQ(gsm_cmd_proc(), 0);
    feed(text.substr(40) + "\r\nO");
    EXPECT_EQ(gsm_cmd_proc(), 0);
    feed("K\r\n");
    ASSERT_EQ(gsm_cmd_proc(), 1);
    EXPECT_EQ(svc_gsm.answ_res, GSM_CMD_RES_OK);
    std::string w(svc_gsm.answ_str, svc_gsm.answ_len);
    EXPECT_LE(w.size(), 64u);
    EXPECT_GE(w.size(), 32u);
    EXPECT_EQ(text.substr(text.size() - w.size()), w);     // the end of the text, line ends gone
    static const struct { const char *name; const char *in; u8 res; const char *txt; } ends[] = {
        {"ERROR",         "\r\nERROR\r\n", GSM_CMD_RES_ERROR, ""},
        {"CONNECT",       "\r\nCONNECT\r\n", GSM_CMD_RES_CONNECT, ""},
        {"text and OK",   "\r\n#GPRS: 1\r\n\r\nOK\r\n", GSM_CMD_RES_OK, "#GPRS: 1"},
        {"OK;",           "\r\nAT OK;", GSM_CMD_RES_OK_SEMI, "AT "},
        {"LINKED;",       "LINKED;", GSM_CMD_RES_LINKED, ""},
    };
    for (const auto &e : ends) {
        SCOPED_TRACE(e.name);
        gsm_answ_clear();
        gsm_tic_restart();
        feed(e.in);
        ASSERT_EQ(gsm_cmd_proc(), 1);
        EXPECT_EQ(svc_gsm.answ_res, e.res);
        EXPECT_STREQ(svc_gsm.answ_str, e.txt);
    }
    gsm_answ_clear();
    gsm_tic_restart();
    feed("\r\n+CGREG: 0,");
    EXPECT_EQ(gsm_cmd_proc(), 0);
    fake_sleep(5000);
    ASSERT_EQ(gsm_cmd_proc(), 1);
    EXPECT_EQ(svc_gsm.answ_res, GSM_CMD_RES_TOUT);
    EXPECT_EQ(svc_gsm.answ_len, 0u);
}

TEST_F(gsm_rx_env, line_wait_and_drain)
{
    static const struct { const char *name; std::string in; const char *pat; u32 exact; int res; } cases[] = {
        {"prompt without line end", "\r\n> ", ">", 0, 1},
        {"exact: first line decides", "\r\nERROR\r\n\r\nOK\r\n", "OK", 1, 0},
        {"exact OK", "\r\nOK\r\n", "OK", 1, 1},
        {"search past other lines", "\r\n+X: 1\r\n\r\nOK\r\n", "OK", 0, 1},
        {"search in a longer line", "\r\nQuectel\r\n", "Quectel", 0, 1},
        {"silence", "", "OK", 0, 0},
        {"line over 255", std::string(300, 'z'), "OK", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drop_all();
        if (!c.in.empty()) feed(c.in);
        u32 t0 = svc_tic_get();
        EXPECT_EQ(svc_gsm_wait_answ(c.pat, static_cast<u32>(strlen(c.pat)), 3, c.exact), c.res);
        if (c.in.empty()) {
            EXPECT_GE(svc_tic_get() - t0, 30u);
        }
    }
    // drain: quiet 1 s after the last byte, or 2 s when nothing came
    drop_all();
    gsm_rx_empty_start();
    u32 t0 = svc_tic_get();
    while (!gsm_rx_empty_tst(10, 20)) fake_sleep(100);
    EXPECT_EQ(svc_tic_get() - t0, 20u);
    gsm_rx_empty_start();
    feed("junk");
    t0 = svc_tic_get();
    while (!gsm_rx_empty_tst(10, 20)) fake_sleep(100);
    EXPECT_EQ(svc_tic_get() - t0, 10u);
    EXPECT_EQ(waiting(), 0u);
}

// The port's input wait and traffic count, and the pause between the steps of an operation: a
// step that moved on is followed at once (a 1 ms pause after 50 in a row), one that changed nothing
// waits on the port; no wait takes or drops a byte.
TEST_F(gsm_rx_env, step_pause_follows_progress_and_waits_on_the_port_otherwise)
{
    static std::vector<u32> pauses;
    svc_gsm_sleep_fn_set([](u32 ms) { pauses.push_back(ms); });
    EXPECT_EQ(drv_rsc_rx_wait(1), 0);                  // nothing sent
    const u32 io0 = drv_rsc_io_cnt_get();
    ASSERT_EQ(write(sim_pty_master_fd(), "AB", 2), 2);
    ASSERT_TRUE(test_wait_until([] { return drv_rsc_rx_wait(1) == 1; }));
    EXPECT_EQ(drv_rsc_io_cnt_get(), io0);              // waiting reads nothing
    u8 c = 0;
    ASSERT_EQ(gsm_rx_get(&c), 1);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(drv_rsc_io_cnt_get(), io0 + 3);          // two read, one taken
    EXPECT_EQ(drv_rsc_rx_wait(1), 0);                  // 'B' is in the ring, the port is empty
    svc_gsm_input_wait_set(1);
    // moving on: 49 pauses of none, then one of 1 ms
    pauses.clear();
    for (u32 i = 0; i < 50; i++) {
        svc_gsm.step = static_cast<u8>(i + 1);
        svc_gsm_step_pause();
    }
    EXPECT_EQ(pauses.size(), 50u);
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 0u), 49);
    EXPECT_EQ(pauses.back(), 1u);
    // nothing changed: a wait on the port, ended by the tic, then the exit check (a pause of none)
    pauses.clear();
    svc_gsm_step_pause();
    EXPECT_EQ(pauses, std::vector<u32>{0});
    EXPECT_EQ(waiting(), 1u);                          // 'B' still there
    ASSERT_EQ(gsm_rx_get(&c), 1);
    EXPECT_EQ(c, 'B');
    svc_gsm_input_wait_set(0);
    pauses.clear();
    svc_gsm_step_pause();                              // off: the plain 1 ms poll
    EXPECT_EQ(pauses, std::vector<u32>{1});
    drv_rsc_init(0, 0);
    EXPECT_EQ(drv_rsc_rx_wait(1), 0);                  // closed: a plain pause
}

TEST(gsm_at_msg, lengths_match_the_texts)
{
    for (u32 i = 0; i < GSM_AT_MSG_NUM; i++) EXPECT_EQ(at_msg_len_tbl[i], strlen(at_msg_ptr_tbl[i])) << i;
}
