// Board drivers: the sysfs GPIO set-up on a fake sysfs tree, the line logic over the simulated
// lines, the backlight levels, the SPI receive buffer and the interrupt redirect, and the modem
// UART on a pseudo-terminal.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/mod_int.h"
#include "runtime/psc.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"
#include "sim/sim_pty.h"
#include "test_env.h"

namespace {
// Runs the board drivers through the operation tables that the drv_*_install calls select: the
// simulated tables answer from lines the test can set and read, while the board table works on
// plain files under the temporary root. The drivers keep their state between calls, so the
// fixtures put tables and ports back to a known state around each test. The SPI interrupt test
// catches posted messages with a send hook, and the UART tests talk to the driver from the master
// end of a pseudo-terminal. Data and edges can arrive late, so these tests poll for them before
// checking.
std::string rd_file(const std::string &p)
{
    std::ifstream f(p);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s;
}

class drv_env : public sim_env {
protected:
    // The base set-up comes first because it creates the root folder and the simulated platform. A
    // test that needs other tables replaces these afterwards.
    void SetUp() override
    {
        sim_env::SetUp();
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_pow_install(&drv_pow_sim_ops);
        sim_gpio_reset();
    }
    void TearDown() override
    {
        // Shut down while the table the test used is still in place; only then does the simulated
        // table come back for the next test.
        drv_hw_install(0);
        drv_gpio_install(&drv_gpio_sim_ops);
        sim_env::TearDown();
    }
};

TEST_F(drv_env, board_gpio_setup_on_sysfs)
{
    // The first three are the interrupt lines, the other seven the plain lines in the order of the
    // io table below.
    const u32 gpios[] = {167, 73, 79, 63, 64, 7, 204, 101, 9, 8};
    std::string base = rpath("/sys/class/gpio");
    std::filesystem::create_directories(base);
    // Plain files take the export writes but create no line folders, so the gpioN folders are made
    // by hand.
    std::ofstream(base + "/export").close();
    std::ofstream(base + "/unexport").close();
    for (u32 g : gpios) {
        std::string d = base + "/gpio" + std::to_string(g);
        std::filesystem::create_directories(d);
        // Created empty, so any text found in them later was written by the driver.
        for (const char *f : {"direction", "edge", "active_low", "value"}) std::ofstream(d + "/" + f).close();
    }
    std::filesystem::create_directories(rpath("/dev"));
    // Stays empty unless something writes to it, which the check after drv_hw_wifi_res_on(1)
    // relies on.
    std::ofstream(rpath("/dev/pnlGpio60")).close();
    drv_gpio_install(&drv_gpio_board_ops);
    ASSERT_EQ(hw_io_install(1), 1);
    // Returns the whole file, so the comparisons are exact: a trailing newline written by the
    // driver would fail them. A missing file reads as an empty string.
    auto f = [&](u32 g, const char *n) { return rd_file(base + "/gpio" + std::to_string(g) + "/" + n); };
    for (u32 g : {167u, 73u, 79u}) {
        EXPECT_EQ(f(g, "direction"), "in");
        EXPECT_EQ(f(g, "edge"), "rising");
        EXPECT_EQ(f(g, "active_low"), "1");
    }
    // The value is checked on inputs too, since a plain file keeps whatever the set-up wrote to
    // it.
    static const struct { u32 gpio; const char *dir, *val; } io[] = {
        {63, "out", "0"}, {64, "in", "1"}, {7, "out", "0"}, {204, "out", "0"}, {101, "in", "1"}, {9, "in", "0"}, {8, "in", "0"},
    };
    for (const auto &e : io) {
        SCOPED_TRACE(e.gpio);
        EXPECT_EQ(f(e.gpio, "direction"), e.dir);
        EXPECT_EQ(f(e.gpio, "active_low"), "0");
        EXPECT_EQ(f(e.gpio, "value"), e.val);
    }
    // The driver's line index is mapped to GPIO 63 here, and the input test reads the level back
    // from the same line.
    drv_hw_gpio_out_upd(DRV_HW_IO_GSM_POW, 1);
    EXPECT_EQ(f(63, "value"), "1");
    EXPECT_EQ(drv_hw_gpio_in_tst(DRV_HW_IO_GSM_POW), 1);
    drv_hw_wifi_res_on(1);
    EXPECT_EQ(rd_file(rpath("/dev/pnlGpio60")), "");    // not opened by hw_io_install
    EXPECT_EQ(hw_io_install(0), 1);
    // A missing line fails the set-up with its log line.
    std::filesystem::remove_all(base + "/gpio79");
    // 79 is the third interrupt line, index 2 counting from 0, which is the number in the expected
    // log line.
    EXPECT_EQ(hw_io_install(1), 0);
    EXPECT_EQ(log.count("GPIO err A 2"), 1);
    hw_io_install(0);
}

TEST_F(drv_env, lines_mask_and_resets)
{
    ASSERT_EQ(drv_hw_install(1), 1);
    EXPECT_EQ(drv_hw_out_msk_get(), DRV_HW_OUT_MSK_INI);
    EXPECT_EQ(sim_gpio_wifi_res_get(), 1);              // Wi-Fi reset released at install
    EXPECT_EQ(log.count("gpio_wifi_res_fd"), 0);

    drv_hw_gsm_pow_on(1);
    EXPECT_EQ(sim_gpio_io_get(DRV_HW_IO_GSM_POW), 1);
    // The CTS test reads this line while it is still an input. drv_hw_gsm_res_ins then turns the
    // same line into an output and adds bit 1 (value 2) to the output mask, so the order of the
    // two checks matters.
    sim_gpio_io_in_set(DRV_HW_IO_GSM_RES, 1);
    EXPECT_EQ(drv_hw_gsm_cts_off_tst(), 1);
    EXPECT_EQ(drv_hw_gsm_res_ins(1), 1);
    EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_GSM_RES), 1u);
    EXPECT_EQ(drv_hw_out_msk_get(), DRV_HW_OUT_MSK_INI | 2);

    // The external reset is held by driving the line low as an output. It is released by making
    // the line an input again and clearing its mask bit, not by driving it high.
    drv_hw_res_ext_ena(1);
    EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_PSC_RES), 1u);
    EXPECT_EQ(sim_gpio_io_get(DRV_HW_IO_PSC_RES), 0);
    drv_hw_res_ext_ena(0);
    EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_PSC_RES), 0u);
    EXPECT_EQ(drv_hw_out_msk_get() & (1u << DRV_HW_IO_PSC_RES), 0u);

    drv_hw_wifi_res_on(1);
    EXPECT_EQ(sim_gpio_wifi_res_get(), 0);              // "0": reset held
    EXPECT_EQ(log.count("[DHW ] drv_hw_wifi_res_on flg: 1, val_str: 0"), 1);
    drv_hw_wifi_res_on(0);
    EXPECT_EQ(sim_gpio_wifi_res_get(), 1);
}

TEST_F(drv_env, backlight_levels_and_sleep)
{
    // Mode 0 passes the value through. The mode 1 rows fit a percentage of 248 with a floor of 20:
    // 50 gives 124, while 5 would come to about 12 and is raised to 20, as is 0.
    static const struct { u32 mode, value, level; } cases[] = {
        {1, 5, 20}, {1, 100, 248}, {0, 7, 7}, {1, 50, 124}, {1, 0, 20}, {0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(svc_hw_lcd_bl_perc_set(c.mode, c.value), 1);
        EXPECT_EQ(sim_bl_level_get(), c.level);
    }
    // Taken before the first sleep, as the reference for both checks: a sleep of 1 leaves the
    // alarm alone, one of 30 moves it. The suspend count adds up over the two calls.
    u32 alarm = sim_rtc_alarm_get();
    EXPECT_EQ(svc_hw_sleep_awake(1), 1);
    EXPECT_EQ(sim_suspend_cnt_get(), 1u);
    EXPECT_EQ(sim_rtc_alarm_get(), alarm);              // 1 s: no wake-up alarm
    EXPECT_EQ(svc_hw_sleep_awake(30), 1);
    EXPECT_EQ(sim_suspend_cnt_get(), 2u);
    EXPECT_NE(sim_rtc_alarm_get(), alarm);
}

TEST_F(drv_env, spi_receive_buffer)
{
    drv_spi_install(&drv_spi_sim_ops);
    sim_psc_reset();
    u8 b;
    EXPECT_EQ(drv_spia_str_put(nullptr, 5), 0);         // closed
    EXPECT_EQ(drv_spia_crt_get(&b), 0);
    ASSERT_EQ(drv_spia_install(1), 1);
    // A null source is accepted. SPI shifts a byte in for each byte shifted out, so five sent
    // leave five to read.
    ASSERT_EQ(drv_spia_str_put(nullptr, 5), 1);
    int n = 0;
    while (drv_spia_crt_get(&b)) n++;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(drv_spia_crt_get(&b), 0);
    EXPECT_EQ(drv_spia_str_put(nullptr, 0), 1);
    drv_spia_install(0);
}

// Atomic because the test polls them while the hook may run on another thread. MOD_NUM stands for
// "nothing posted yet".
std::atomic<u32> hook_dest{MOD_NUM};
std::atomic<u32> hook_eve{0};
int hook(u32 dest, u32 /*from*/, u32 eve, const void *, u32)
{
    // Stored before hook_dest, the value the test waits on, so the event is already in place once
    // the destination changes.
    hook_eve = eve;
    hook_dest = dest;
    return 1;
}

TEST_F(drv_env, edges_posted_to_the_link_or_redirected)
{
    drv_spi_install(&drv_spi_sim_ops);
    ASSERT_EQ(drv_hw_install(1), 1);
    ASSERT_EQ(drv_spia_install(1), 1);
    mod_send_hook_set(hook);
    ASSERT_EQ(drv_spia_ena(1), 1);
    // Each pass clears the last destination and picks the redirect before raising the line, then
    // lowers it so that the next pass gets a new rising edge.
    for (u32 redirect : {0u, 1u}) {
        hook_dest = MOD_NUM;
        drv_spia_int_hw_ind_pow_redirect(redirect);
        sim_gpio_irq_set(DRV_HW_IRQ_PSC, 1);
        // The result is not checked here: after a timeout hook_dest is still MOD_NUM and the next
        // check fails.
        test_wait_until([&] { return hook_dest != MOD_NUM; });
        EXPECT_EQ(hook_dest.load(), redirect ? MOD_POW : MOD_PSC);
        EXPECT_EQ(hook_eve.load(), MOD_EVE_PSC_HW_IND);
        sim_gpio_irq_set(DRV_HW_IRQ_PSC, 0);
    }
    drv_spia_int_hw_ind_pow_redirect(0);
    hook_dest = MOD_NUM;
    EXPECT_EQ(drv_spia_ind_pend_tst_set(1), 0);         // line low: nothing posted
    sim_gpio_irq_set(DRV_HW_IRQ_PSC, 1);
    drv_spia_ena(0);
    // Cleared again after the interrupt is disabled, to wipe a post made by the edge above. The
    // destination is then checked without waiting, so drv_spia_ind_pend_tst_set has to post before
    // it returns.
    hook_dest = MOD_NUM;
    EXPECT_EQ(drv_spia_ind_pend_tst_set(1), 1);
    EXPECT_EQ(hook_dest.load(), MOD_PSC);
    mod_send_hook_set(nullptr);
    drv_spia_install(0);
}

class uart_env : public sim_env {
protected:
    // Borrowed from the simulated pty, which sim_pty_close ends; the tests do not close it
    // themselves.
    int peer = -1;
    void SetUp() override
    {
        sim_env::SetUp();
        ASSERT_EQ(sim_pty_open(), 1);
        peer = sim_pty_master_fd();
        drv_uart_install(&drv_uart_sim_ops);
        // Puts the driver in the closed state, without which drv_rsc_init refuses to open the
        // port.
        drv_rsc_install(1);
    }
    void TearDown() override
    {
        // The driver lets go of its end before the pty is closed.
        drv_rsc_install(1);
        sim_pty_close();
        sim_env::TearDown();
    }
    void peer_wr(const std::string &s) { ASSERT_EQ(write(peer, s.data(), s.size()), (ssize_t)s.size()); }
    // Waits until the driver sees byte n (the port delivers a pty write a little later).
    static int wait_rd(u8 *b, u32 n)
    {
        // drv_rsc_crt_rd only peeks, so polling takes nothing out. The index counts from 0:
        // waiting for byte 2 means waiting for three bytes.
        return test_wait_until([&] { return drv_rsc_crt_rd(b, n) == 1; });
    }
};

TEST_F(uart_env, bytes_peeked_and_taken)
{
    ASSERT_EQ(drv_rsc_init(1, 115200), 1);
    peer_wr("ABC");
    u8 b = 0;
    ASSERT_EQ(wait_rd(&b, 2), 1);
    EXPECT_EQ(drv_rsc_crt_rd(&b, 0), 1);
    EXPECT_EQ(b, 'A');
    EXPECT_EQ(drv_rsc_crt_rd(&b, 3), 0);                // three bytes: no fourth
    EXPECT_EQ(drv_rsc_crt_get(&b), 1);
    EXPECT_EQ(b, 'A');
    // Takes 'B' without storing it, which is why the next byte is 'C'.
    EXPECT_EQ(drv_rsc_crt_get(nullptr), 1);             // dropped
    EXPECT_EQ(drv_rsc_crt_get(&b), 1);
    EXPECT_EQ(b, 'C');
    EXPECT_EQ(drv_rsc_crt_get(&b), 0);
    peer_wr("xy");
    ASSERT_EQ(wait_rd(&b, 1), 1);
    drv_rsc_rx_flush();
    EXPECT_EQ(drv_rsc_crt_get(&b), 0);

    EXPECT_EQ(drv_rsc_crt_put('Z'), 1);
    char c = 0;
    test_wait_until([&] { return read(peer, &c, 1) == 1; });
    EXPECT_EQ(c, 'Z');
    u32 empty = 0;
    EXPECT_EQ(drv_rsc_tx_empty_tst(&empty), 1);
    EXPECT_EQ(empty, 1u);
}

TEST_F(uart_env, baud_rate_and_flow_control_applied_to_the_tty)
{
    // The last two rows are not supported rates and fall back to 9600.
    static const struct { u32 baud; speed_t speed; } cases[] = {
        {115200, B115200}, {460800, B460800}, {9600, B9600}, {12345, B9600}, {0, B9600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baud);
        // Closes the port left open by the previous round; a second drv_rsc_init on an open port
        // returns 0, as checked after the loop.
        drv_rsc_install(1);
        ASSERT_EQ(drv_rsc_init(1, c.baud), 1);
        struct termios t = {};
        ASSERT_EQ(tcgetattr(drv_rsc_fd_get(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    }
    EXPECT_EQ(drv_rsc_init(1, 9600), 0);                // already open
    EXPECT_EQ(log.count("[DGSM] Open_port RSC failure"), 1);
    drv_rsc_install(1);
    // Set before the port is opened, because drv_rsc_init is what turns on hardware flow control
    // for this mode.
    sys.gsm_break_mode = 3;
    ASSERT_EQ(drv_rsc_init(1, 460800), 1);
    struct termios t = {};
    tcgetattr(drv_rsc_fd_get(), &t);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(log.count("[DGSM] CTS FLOW CTRL ACTIVATE"), 1);
    EXPECT_EQ(drv_rsc_dig_brk_set(1), 1);
    tcgetattr(drv_rsc_fd_get(), &t);
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_EQ(drv_rsc_dig_brk_set(0), 1);
    tcgetattr(drv_rsc_fd_get(), &t);
    EXPECT_EQ(t.c_iflag & IXON, 0u);
    EXPECT_EQ(drv_rsc_init(0, 0), 1);                   // drains and closes
    EXPECT_EQ(drv_rsc_fd_get(), -1);
    EXPECT_EQ(drv_rsc_dig_brk_set(1), 0);
    EXPECT_EQ(drv_rsc_init(0, 0), 0);
}

TEST_F(uart_env, burst_larger_than_the_ring_read_back_whole)
{
    // A burst of several rings' worth: first left until the ring is full, then read byte by byte.
    // Whatever the ring cannot hold waits in the tty for a later top-up.
    ASSERT_EQ(drv_rsc_init(1, 115200), 1);
    std::minstd_rand gen(7);                            // no period a lost stretch could hide in
    std::string s;
    for (int i = 0; i < 3000; i++) s += static_cast<char>(gen() & 0xff);
    peer_wr(s);
    u8 b;
    // With one slot free the ring holds DRV_RSC_RING_SIZE - 1 bytes, so the last valid index is
    // DRV_RSC_RING_SIZE - 2.
    ASSERT_EQ(wait_rd(&b, DRV_RSC_RING_SIZE - 2), 1);  // full: one slot is kept free
    EXPECT_EQ(drv_rsc_crt_rd(&b, DRV_RSC_RING_SIZE - 1), 0);
    for (size_t i = 0; i < s.size(); i++) {
        // Waits for each byte because the ring may be empty until the next top-up from the tty.
        // The asserts stop at the first lost or wrong byte and print its position.
        ASSERT_TRUE(test_wait_until([&] { return drv_rsc_crt_get(&b) == 1; })) << i;
        ASSERT_EQ(b, static_cast<u8>(s[i])) << i;
    }
    EXPECT_EQ(drv_rsc_crt_rd(&b, 0), 0);                // nothing more than was written
}
}   // namespace
