// The simulated co-processor at the level of SPI transfers, its control commands and the control
// socket: requests parsed and recorded, answers and items clocked out, faults as asked.
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "sim/sim_board.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"

namespace {
// Drives the simulated SPI operations directly and watches the interrupt line. The timer thread is
// not started here, so a test that needs delayed events must start and stop it itself.
class sim_co : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_ini();
        sim_gpio_reset();
        sim_psc_reset();
    }
    void TearDown() override { sim_psc_reset(); }
    static std::vector<u8> xfer(const std::vector<u8> &tx)
    {
        std::vector<u8> rx(tx.size());
        EXPECT_EQ(drv_spi_sim_ops.xfer(tx.data(), rx.data(), static_cast<u32>(tx.size())), 1);
        return rx;
    }
    // Clocks out n bytes of the answer. SPI moves data both ways at once, so reading means sending
    // as many zeros.
    static std::vector<u8> zeros(u32 n) { return xfer(std::vector<u8>(n, 0)); }
    // Sends a whole request frame and returns what came in during it, which is not yet the answer;
    // the answer has to be read with later transfers.
    static std::vector<u8> request(u8 code, const std::vector<u8> &data)
    {
        u8 f[PSC_REQ_DATA_MAX + 7];
        u32 n = psc_frame_req_build(f, code, data.data(), static_cast<u32>(data.size()));
        return xfer(std::vector<u8>(f, f + n));
    }
    static int line(void) { return sim_gpio_irq_get(DRV_HW_IRQ_PSC); }
};

TEST_F(sim_co, request_answered_from_the_table_and_recorded)
{
    request(PSC_PDU_CFG_HW_RD, {});
    EXPECT_EQ(line(), 1);
    // The fourth byte is the payload length and the fifth its complement: 04 and FB add up to FF.
    EXPECT_EQ(zeros(5), (std::vector<u8>{0x02, 0x00, 0x63, 0x04, 0xFB}));
    EXPECT_EQ(line(), 0);                               // falls once the read begins
    // The payload is the request code, the number of data bytes and the data, so two data bytes
    // make four bytes.
    EXPECT_EQ(zeros(4), (std::vector<u8>{28, 2, 0x0B, 0x01}));
    EXPECT_EQ(zeros(3), (std::vector<u8>{0, 0, 0}));    // idle afterwards
    request(99, {7, 8});                                // no table entry: status 1
    // The head has to be clocked out first, or the next read would return it instead of the
    // payload.
    zeros(5);
    EXPECT_EQ(zeros(3), (std::vector<u8>{99, 1, 1}));
    auto log = sim_psc_log_get();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find(" req 28"), std::string::npos);
    // Comparing from the first space on leaves out the changing text at the start of the log line.
    // The request data follows the code as hex without separators.
    EXPECT_EQ(log[1].substr(log[1].find(' ')), " req 99 0708");
    EXPECT_EQ(sim_psc_req_cnt_get(99), 1u);
    // A frame with a wrong length complement is not a request.
    xfer({0x02, 0x00, 0x72, 0x02, 0xFC, 1, 0});
    // The complement of length 02 is FD, so FC spoils the frame. It is counted as bad and gets no
    // answer, hence the line stays low.
    EXPECT_EQ(sim_psc_bad_frame_cnt_get(), 1u);
    EXPECT_EQ(line(), 0);
    // The traffic log keeps the newest lines only.
    sim_psc_cfg_t cfg = sim_psc_cfg_get();
    cfg.log_max = 3;
    sim_psc_cfg_set(cfg);
    for (u8 c = 100; c < 105; c++) {
        request(c, {});
        // Five bytes of head and three of payload (code, length 1, status) take the whole answer
        // before the next request.
        zeros(8);
    }
    log = sim_psc_log_get();
    ASSERT_EQ(log.size(), 3u);
    // Five requests, 100 to 104, with room for three lines leave 102, 103 and 104.
    EXPECT_NE(log[0].find(" req 102"), std::string::npos);
}

TEST_F(sim_co, items_queued_raise_the_line_and_leave_with_a_whole_answer)
{
    const u8 a[] = {1, 2}, b[] = {9};
    ASSERT_EQ(sim_psc_item_put(39, a, 2), 1);
    // The first item raises the line by itself, before the panel has asked for anything.
    EXPECT_EQ(line(), 1);
    ASSERT_EQ(sim_psc_item_put(40, b, 1), 1);
    request(PSC_PDU_IND_RD, {});
    // Two items of 2 + 2 and 2 + 1 bytes make a payload of 7, and F8 is its complement.
    EXPECT_EQ(zeros(5), (std::vector<u8>{0x02, 0x00, 0x63, 0x07, 0xF8}));
    // Items stay queued while only the head has been read; they go when the last payload byte is
    // clocked out.
    EXPECT_EQ(sim_psc_item_cnt_get(), 2u);              // not yet out whole
    EXPECT_EQ(zeros(7), (std::vector<u8>{39, 2, 1, 2, 40, 1, 9}));
    EXPECT_EQ(sim_psc_item_cnt_get(), 0u);
    EXPECT_EQ(line(), 0);
    // Nothing pending: an empty answer.
    request(PSC_PDU_IND_RD, {});
    EXPECT_EQ(zeros(5), (std::vector<u8>{0x02, 0x00, 0x63, 0x00, 0xFF}));
    // One answer carries at most ind_payload_max bytes; the line rises again for the rest.
    sim_psc_cfg_t cfg = sim_psc_cfg_get();
    // With a limit of 6 the first item takes 4 bytes and the second would need 3 more, so the
    // second waits for another answer.
    cfg.ind_payload_max = 6;
    sim_psc_cfg_set(cfg);
    ASSERT_EQ(sim_psc_item_put(39, a, 2), 1);
    ASSERT_EQ(sim_psc_item_put(40, b, 1), 1);
    request(PSC_PDU_IND_RD, {});
    zeros(5);
    EXPECT_EQ(zeros(4), (std::vector<u8>{39, 2, 1, 2}));
    EXPECT_EQ(sim_psc_item_cnt_get(), 1u);
    EXPECT_EQ(line(), 1);
    const u8 big[10] = {};
    // Ten data bytes with code and length need 12, above the limit of 6, so the item is refused
    // when put.
    EXPECT_EQ(sim_psc_item_put(21, big, 10), 0);        // never fits an answer
}

TEST_F(sim_co, faults_per_request_code)
{
    // A fault belongs to one request code and is replaced by the next one set for it. The payload
    // of several answers below is left unread on purpose: a new request drops the rest and starts
    // a fresh answer.
    sim_psc_fault_set(2, SIM_PSC_FAULT_JUNK, 0);
    request(2, {});
    // Three junk bytes come before the head, so the head is split over this read and the next.
    EXPECT_EQ(zeros(5), (std::vector<u8>{0xA5, 0xA5, 0xA5, 0x02, 0x00}));
    EXPECT_EQ(zeros(3), (std::vector<u8>{0x63, 0x09, 0xF6}));

    sim_psc_fault_set(2, SIM_PSC_FAULT_BADLEN, 0);
    request(2, {});
    // The right complement of 09 is F6; the fault makes it F7.
    EXPECT_EQ(zeros(5), (std::vector<u8>{0x02, 0x00, 0x63, 0x09, 0xF7}));

    sim_psc_fault_set(2, SIM_PSC_FAULT_BADCODE, 0);
    request(2, {});
    zeros(5);
    // The answer carries the request code with its top bit set: 2 becomes 0x82.
    EXPECT_EQ(zeros(1), (std::vector<u8>{0x82}));

    sim_psc_fault_set(2, SIM_PSC_FAULT_SILENT, 0);
    request(2, {});
    EXPECT_EQ(line(), 0);
    EXPECT_EQ(zeros(5), std::vector<u8>(5, 0));

    sim_psc_fault_set(2, SIM_PSC_FAULT_TRUNCATE, 0);
    request(2, {});
    zeros(5);
    u8 rx[9];
    // The operation is called directly here because xfer() expects success. Nine is the payload
    // length announced in the heads above.
    const u8 tx[9] = {};
    EXPECT_EQ(drv_spi_sim_ops.xfer(tx, rx, 9), 0);      // the rest never comes
    // Once cut short, the answer keeps failing even for a single byte, until another request
    // comes.
    EXPECT_EQ(drv_spi_sim_ops.xfer(tx, rx, 1), 0);
    sim_psc_fault_set(2, SIM_PSC_FAULT_NONE, 0);
    request(2, {});                                     // a new request ends it
    EXPECT_EQ(line(), 1);
    // Junk, bad length, bad code, silent, truncate and none make six: a request is counted
    // whatever fault its answer has.
    EXPECT_EQ(sim_psc_req_cnt_get(2), 6u);
}

TEST_F(sim_co, delayed_answer_and_glitch_from_the_timer_thread)
{
    ASSERT_EQ(sim_psc_start(), 1);
    // Held, the delayed events wait whatever the load; released, the timer thread sends them.
    sim_psc_fault_set(2, SIM_PSC_FAULT_DELAY, 100);
    // Holding before the request keeps a slow test run from seeing the line rise before it is
    // checked low.
    sim_psc_hold_set(1);
    request(2, {});
    EXPECT_EQ(line(), 0);
    sim_psc_hold_set(0);
    // Polls for at most 1000 times 5 ms, about five seconds, and stops as soon as the line is
    // high.
    for (int i = 0; i < 1000 && !line(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(line(), 1);

    // glitch: one edge with the line low, then the answer's edge.
    sim_psc_fault_set(2, SIM_PSC_FAULT_GLITCH, 0);
    // The edge of the delayed answer above would otherwise satisfy the first wait below.
    drv_gpio_sim_ops.install(1);                        // forget the edges so far
    sim_psc_hold_set(1);
    request(2, {});
    EXPECT_EQ(drv_gpio_sim_ops.irq_wait(DRV_HW_IRQ_PSC, 5000), 1);
    // The edge has been seen but the line is low again, so a reader trusting the edge alone would
    // find no answer.
    EXPECT_EQ(line(), 0);
    sim_psc_hold_set(0);
    EXPECT_EQ(drv_gpio_sim_ops.irq_wait(DRV_HW_IRQ_PSC, 5000), 1);
    EXPECT_EQ(line(), 1);
    // The thread started by this test is stopped before TearDown resets the state it works on.
    sim_psc_stop();
}

TEST(sim_ctl, commands)
{
    sys_ini();
    sim_psc_reset();
    // The rows run in order and share one state. Only the end of an answer is compared, because a
    // command may print lines before its closing ok or error.
    static const struct { const char *line; const char *answer_end; } cases[] = {
        {"item 34 02 12345678", "ok\n"},
        {"item 0x22 02,12,34", "ok\n"},
        {"item 34 0", "error: bad hex bytes\n"},
        {"item 300 00", "error: usage: item <code> <hex bytes>\n"},
        {"item", "error: usage: item <code> <hex bytes>\n"},
        {"answer 2 31 2E 30", "ok\n"},
        {"fault 2 silent", "ok\n"},
        {"fault 2 delay 250", "ok\n"},
        {"fault 2 delay", "error: usage: fault <code> delay <ms>\n"},
        {"fault 2 delay x", "error: bad delay\n"},
        {"fault 2 none extra", "error: too many words\n"},
        {"fault 2 wobble", "error: unknown fault: wobble\n"},
        {"log clear", "ok\n"},
        {"log now", "error: usage: log | log clear\n"},
        {"  ", "error: empty command\n"},
        {"item \"34", "error: unbalanced quotes\n"},
        {"warp 1 report", "error: unknown command: warp\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string a = sim_ctl_exec(c.line);
        ASSERT_GE(a.size(), strlen(c.answer_end));
        EXPECT_EQ(a.substr(a.size() - strlen(c.answer_end)), c.answer_end);
    }
    // Two of the item rows are well formed; the refused ones must queue nothing.
    EXPECT_EQ(sim_psc_item_cnt_get(), 2u);
    EXPECT_EQ(sim_psc_answer_get(2), (std::vector<u8>{0x31, 0x2E, 0x30}));
    std::string help = sim_ctl_exec("help");
    for (const char *w : {"help\n", "item <code> <hex bytes>\n", "answer <code>", "fault <code>", "log | log clear\n"})
        EXPECT_NE(help.find(w), std::string::npos) << w;
    std::vector<std::string> args;
    // Quotes keep two words together, and a backslash takes the next space as part of the word, so
    // four arguments result.
    ASSERT_EQ(sim_ctl_split("sms +39123 \"two words\" a\\ b", &args), 1);
    EXPECT_EQ(args, (std::vector<std::string>{"sms", "+39123", "two words", "a b"}));
    // These tests have no fixture, so the items, answer and fault set above are cleared by hand.
    sim_psc_reset();
}

// Shows what a command handler has to do: its text goes to out, an empty return value ends the
// answer with ok, and any other is sent after "error: ". The first argument is the command's own
// name, so "probe 1" has two.
std::string test_cmd(const std::vector<std::string> &a, std::string &out)
{
    out += "args " + std::to_string(a.size()) + "\n";
    return a.size() > 1 ? "" : "needs an argument";
}

TEST(sim_ctl, socket_lines_and_added_commands)
{
    sys_ini();
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/panel-sim-test-XXXXXX";
    std::string root = mkdtemp(tmpl);
    ASSERT_EQ(sim_board_start(root.c_str()), 1);
    sim_ctl_cmd_add("probe", "probe <x>", test_cmd);
    // A name already taken is refused with 0 and the first handler stays.
    EXPECT_EQ(sim_ctl_cmd_add("probe", "probe <x>", test_cmd), 0);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::string path = root + "/ramdisk/sim.sock";
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
    // Three commands in one write: the server has to split the stream at the newlines and answer
    // in order.
    std::string req = "probe 1\nprobe\nlog\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string want = "args 2\nok\nargs 1\nerror: needs an argument\nok\n", got;
    char buf[256];
    // A stream socket may deliver the answers in pieces, so reading goes on until the expected
    // length is there. A closed socket or an error ends the loop and the comparison then fails.
    while (got.size() < want.size()) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, want);
    close(fd);
    sim_board_stop();
    // Checked before the directory is deleted, since stopping the board must itself remove the
    // socket file.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(root);
}
}   // namespace
