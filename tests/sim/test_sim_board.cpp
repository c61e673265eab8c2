// The simulated board's own view of the co-processor link against the panel's: its frame bytes and
// codes, and the wired board and the bus enrolment exchanged at the level of SPI transfers with the
// panel's frame builder and answer decoder, so that a byte or a code that differs on either side
// fails here.
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "sim/sim_bus.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_platform.h"
#include "sim/sim_pow.h"
#include "sim/sim_psc.h"
#include "sim/sim_wire.h"

namespace {
TEST(sim_codes, the_co_processor_table_matches_the_link_the_panel_speaks)
{
    static const struct { const char *name; u32 panel, sim; bool pdu; } cases[] = {
        {"start byte", PSC_FRAME_START, SIM_PSC_START, false},
        {"request type", PSC_FRAME_REQ, SIM_PSC_TYPE_REQ, false},
        {"confirmation type", PSC_FRAME_CFM, SIM_PSC_TYPE_CFM, false},
        {"header length", PSC_FRAME_HDR_LEN, SIM_PSC_HDR_LEN, false},
        {"item read", PSC_PDU_IND_RD, SIM_PDU_IND_RD, true},
        {"version", PSC_PDU_VER_RD, SIM_PDU_VER, true},
        {"power-down handshake", PSC_PDU_SOM_PD_ENA, SIM_PDU_PD_ENA, true},
        {"output", PSC_PDU_OUT_SET, SIM_PDU_OUT, true},
        {"carrier configuration", PSC_PDU_CFG_HW_RD, SIM_PDU_CFG_HW, true},
        {"identity", PSC_PDU_MAC_RD, SIM_PDU_ID, true},
        {"mains", PSC_PDU_POW_ST_RD, SIM_PDU_MAINS, true},
        {"battery", PSC_PDU_BAT_ST_RD, SIM_PDU_BAT, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.panel, c.sim);
        if (c.pdu) {
            EXPECT_NE(sim_psc_req_name(static_cast<u8>(c.sim)), nullptr);
        }
    }
    EXPECT_STREQ(sim_psc_req_name(SIM_PDU_CFG_HW), "carrier-cfg");
    EXPECT_EQ(sim_psc_req_name(99), nullptr);
    EXPECT_EQ(sim_psc_req_name(0), nullptr);
}

class sim_board : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_ini();
        sim_gpio_reset();
        sim_psc_reset();
        sim_wire_reset();
        sim_bus_reset();
    }
    void TearDown() override
    {
        sim_pow_board_set(0);
        sim_bus_stop();
        sim_bus_reset();
        sim_wire_reset();
        sim_psc_reset();
    }
    // One exchange as the panel makes it: its request frame, then the answer read through its
    // decoder; the confirmation's payload {code, n, data}, empty when it did not decode.
    static std::vector<u8> exchange(u8 code, const std::vector<u8> &data)
    {
        u8 f[PSC_REQ_DATA_MAX + 7];
        const u32 n = psc_frame_req_build(f, code, data.data(), static_cast<u32>(data.size()));
        std::vector<u8> rx(n);
        EXPECT_EQ(drv_spi_sim_ops.xfer(f, rx.data(), n), 1);
        EXPECT_EQ(sim_gpio_irq_get(0), 1) << "no answer to " << int(code);
        psc_rx_t d;
        psc_rx_init(&d);
        for (int i = 0; i < 300 && d.st != PSC_RX_DONE && d.st != PSC_RX_FAIL; i++) {
            const u8 z = 0;
            u8 b = 0;
            EXPECT_EQ(drv_spi_sim_ops.xfer(&z, &b, 1), 1);
            psc_rx_put(&d, b);
        }
        if (d.st != PSC_RX_DONE) return {};
        return std::vector<u8>(d.payload, d.payload + d.len);
    }
    // The pending items, read with the item request: "code:hex" each, joined by " ".
    static std::string items(void)
    {
        std::string out;
        if (!sim_gpio_irq_get(0)) return out;
        const std::vector<u8> p = exchange(PSC_PDU_IND_RD, {});
        for (size_t i = 0; i + 2 <= p.size() && i + 2 + p[i + 1] <= p.size(); i += 2 + p[i + 1]) {
            if (!out.empty()) out += ' ';
            out += std::to_string(p[i]);
            out += ':';
            out += sim_hex_str(p.data() + i + 2, p[i + 1]);
        }
        return out;
    }
    // Waits (deadline 5 s) for items that a model's thread queues.
    static std::string items_wait(void)
    {
        for (int i = 0; i < 500 && !sim_psc_item_cnt_get(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return items();
    }
    static std::string ctl(const std::string &line) { return sim_ctl_exec(line); }
};

TEST_F(sim_board, wired_board_sets_its_configuration_bit_and_reports_at_the_configuration_read)
{
    const std::vector<u8> before = sim_psc_answer_get(SIM_PDU_CFG_HW);
    ASSERT_GE(before.size(), 2u);
    // fitted before the panel runs: no report yet, the panel's configuration read brings it
    EXPECT_EQ(ctl("wire board"), "ok\n");
    EXPECT_EQ(sim_psc_item_cnt_get(), 0u);
    std::vector<u8> c = exchange(PSC_PDU_CFG_HW_RD, {});
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], PSC_PDU_CFG_HW_RD);
    EXPECT_EQ(c[2], before[0] | 0x04);                  // the other bits and the hardware byte kept
    EXPECT_EQ(c[3], before[1]);
    EXPECT_EQ(items(), "48:0100F010");
    // once the panel is up, a report goes at once
    EXPECT_EQ(ctl("wire board 0xF2 0x21"), "ok\n");
    EXPECT_EQ(items(), "48:0100F221");
    EXPECT_EQ(exchange(PSC_PDU_CFG_HW_RD, {})[2], before[0] | 0x04);
    EXPECT_EQ(items(), "48:0100F221");                  // each configuration read, as at power-on
    // removed: the bit clear, the board reports itself absent, and no further read brings a report
    EXPECT_EQ(ctl("wire board off"), "ok\n");
    EXPECT_EQ(items(), "48:00000000");
    EXPECT_EQ(exchange(PSC_PDU_CFG_HW_RD, {})[2], before[0] & ~0x04);
    EXPECT_EQ(items(), "");
    EXPECT_NE(ctl("wire board 300 1").find("error: usage"), std::string::npos);
    // a new start with the co-processor's timer running: the report comes a moment after the
    // read; held back, the line stays low; released, the report goes out
    sim_wire_reset();
    ASSERT_EQ(sim_psc_start(), 1);
    sim_psc_hold_set(1);
    EXPECT_EQ(ctl("wire board"), "ok\n");
    EXPECT_EQ(sim_psc_item_cnt_get(), 0u);
    EXPECT_EQ(exchange(PSC_PDU_CFG_HW_RD, {})[2], before[0] | 0x04);
    EXPECT_EQ(sim_psc_item_cnt_get(), 0u);
    EXPECT_EQ(sim_gpio_irq_get(0), 0);
    sim_psc_hold_set(0);
    EXPECT_EQ(items_wait(), "48:0100F010");
    sim_psc_stop();
}

TEST_F(sim_board, bus_learn_mode_announcement_and_accept)
{
    sim_bus_cfg_t cfg = sim_bus_cfg_get();
    cfg.ifa_present = true;
    cfg.accept_ms = 0;
    sim_bus_cfg_set(cfg);
    ASSERT_EQ(sim_bus_start(), 1);
    std::string err;
    ASSERT_EQ(sim_bus_dev_add(0x0000AB12, "input2", &err), 1);
    EXPECT_EQ(sim_bus_learn(0x0000AB12, &err), 0);
    EXPECT_EQ(err, "learn mode is off");
    EXPECT_EQ(exchange(65, {1}), (std::vector<u8>{65, 1, 1}));
    ASSERT_EQ(sim_bus_learn(0x0000AB12, &err), 1) << err;
    // a report of kind 6: serial, then brand, model (a two-input device) and firmware
    EXPECT_EQ(items(), "69:060000AB120C" "40010106" "40020145" "01030110");
    EXPECT_EQ(sim_bus_learn(0x0000CD00, &err), 0);      // not on the bus
    static const struct { const char *name; std::vector<u8> frame; const char *answer; } cases[] = {
        {"accepted: its pairing", {1, 0, 0, 0, 0xAB, 0x12, 3, 0x42, 0x03, 0, 0}, "67:015A5AF148" "01" "12" "AB" "0000"},
        {"an output list that runs short", {1, 0, 0, 0, 0xAB, 0x12, 3, 0x42, 0x03, 0, 3, 0x40}, "67:00"},
        {"a serial not on the bus", {1, 0, 0, 0, 0xCD, 0x00, 0, 0}, "67:00"},
        {"too short", {1, 0, 0, 0}, "67:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(66, c.frame).size(), 3u);
        EXPECT_EQ(items_wait(), c.answer);
    }
    EXPECT_NE(sim_bus_state().find("accepted 0000AB12\n"), std::string::npos) << sim_bus_state();
    // learn mode off (after an abort, too): neither announcements nor accepts
    EXPECT_EQ(exchange(65, {5}).size(), 3u);
    EXPECT_EQ(sim_bus_learn(0x0000AB12, &err), 0);
    EXPECT_EQ(exchange(66, cases[0].frame).size(), 3u);
    EXPECT_EQ(items_wait(), "67:00");
}

// The board's own wake-ups end a suspend without a wake-up alarm; outside a running board (a
// driver's test) such a suspend resumes at once.
TEST_F(sim_board, a_suspend_without_alarm_lasts_until_the_board_wakes_it)
{
    ASSERT_LE(sim_rtc_alarm_get(), sim_rtc_get());
    EXPECT_EQ(drv_pow_sim_ops.suspend(), 1);
    EXPECT_NE(sim_pow_suspend_state().find(" wake none"), std::string::npos) << sim_pow_suspend_state();
    sim_pow_board_set(1);
    static const struct { const char *name; const char *wake; const char *reason; u32 slept; } cases[] = {
        {"a touch after a minute", "wake touch 60", " wake touch", 60},
        {"the co-processor's line", nullptr, " wake line", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_gpio_irq_set(0, 0);
        std::thread t([] { drv_pow_sim_ops.suspend(); });
        bool asleep = false;
        for (int i = 0; i < 500 && !asleep; i++) {
            asleep = sim_pow_suspend_state().rfind("asleep", 0) == 0;
            if (!asleep) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(asleep);
        const u32 t0 = sim_rtc_get();
        if (c.wake) EXPECT_EQ(ctl(c.wake), "ok\n");
        else sim_gpio_irq_set(0, 1);
        t.join();
        EXPECT_NE(sim_pow_suspend_state().find(c.reason), std::string::npos) << sim_pow_suspend_state();
        EXPECT_GE(sim_rtc_get(), t0 + c.slept);
    }
    sim_gpio_irq_set(0, 0);
}
}   // namespace
