// The simulated co-processor's 868 MHz radio test, driven at the level of SPI transfers as the
// panel drives it: the phase request (53) and the test frame (35) answered as set, the radio log's
// modes beside them, and the result item of a test frame that reaches no device.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "runtime/drivers/drv_spi.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"
#include "sim/sim_radio.h"

namespace {
class sim_868 : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_ini();
        sim_gpio_reset();
        sim_psc_reset();
        sim_radio_reset();
        sim_radio_cfg_t c = sim_radio_cfg_get();
        c.air_ms = 600000;              // delayed items leave only with sim_radio_flush
        sim_radio_cfg_set(c);
        ASSERT_EQ(sim_radio_start(), 1);
    }
    void TearDown() override
    {
        sim_radio_stop();
        sim_radio_reset();
        sim_psc_reset();
    }
    static std::vector<u8> xfer(const std::vector<u8> &tx)
    {
        std::vector<u8> rx(tx.size());
        EXPECT_EQ(drv_spi_sim_ops.xfer(tx.data(), rx.data(), static_cast<u32>(tx.size())), 1);
        return rx;
    }
    static std::vector<u8> exchange(u8 code, const std::vector<u8> &data)
    {
        u8 f[PSC_REQ_DATA_MAX + 7];
        u32 n = psc_frame_req_build(f, code, data.data(), static_cast<u32>(data.size()));
        xfer(std::vector<u8>(f, f + n));
        std::vector<u8> h = xfer(std::vector<u8>(5, 0));
        EXPECT_EQ(h[2], PSC_FRAME_CFM);
        return xfer(std::vector<u8>(h[3], 0));
    }
    // The confirmation's data bytes, as hex.
    static std::string cfm(u8 code, const std::vector<u8> &data)
    {
        std::vector<u8> p = exchange(code, data);
        if (p.size() < 2 || p[0] != code) return "bad answer";
        return sim_hex_str(p.data() + 2, static_cast<u32>(p.size() - 2));
    }
    // The items pending after the air time, "code data" each, " | " between.
    static std::string items(void)
    {
        sim_radio_flush();
        std::string s;
        if (!sim_psc_item_cnt_get()) return s;
        std::vector<u8> p = exchange(PSC_PDU_IND_RD, {});
        for (size_t i = 0; i + 2 <= p.size() && i + 2 + p[i + 1] <= p.size(); i += 2 + p[i + 1])
            s += (s.empty() ? "" : " | ") + std::to_string(p[i]) + " " + sim_hex_str(p.data() + i + 2, p[i + 1]);
        return s;
    }
    static std::string air(const std::string &word)
    {
        const std::string st = sim_radio_air_state();
        const size_t at = st.find("\n" + word + " ");
        return at == std::string::npos ? "" : st.substr(at + 1, st.find('\n', at + 1) - at - 1);
    }
};
const std::vector<u8> TX_START = {0x34, 0x00, 0x00, 0x00, 0x01, 0x02, 0x06, 0x43, 0x01, 0x00};
const std::vector<u8> TX_CONTINUE = {0x34, 0x00, 0x00, 0x00, 0x01, 0x02, 0x06, 0x86, 0x01, 0x00};
}   // namespace

TEST_F(sim_868, phase_then_its_test_frame)
{
    static const struct {
        const char *name, *cfg;                     // a control command first ("" none)
        u8 code;
        std::vector<u8> data;
        const char *ans, *items, *test;             // the answer, the items then, the air's "test" line
    } steps[] = {
        {"a test frame before any phase", "", 35, TX_START, "00", "", "test 0 tx 0"},
        {"the radio log's mode", "", 53, {2}, "01", "", "test 0 tx 0"},
        {"start phase", "", 53, {4}, "01", "", "test 4 tx 0"},
        {"the continue frame in the start phase", "", 35, TX_CONTINUE, "00", "", "test 4 tx 0"},
        {"the start frame", "", 35, TX_START, "01", "54 01", "test 4 tx 1"},
        {"continue phase", "", 53, {5}, "01", "", "test 5 tx 1"},
        {"the continue frame", "", 35, TX_CONTINUE, "01", "54 01", "test 5 tx 2"},
        {"an unknown phase byte", "", 53, {9}, "00", "", "test 0 tx 2"},
        {"two bytes", "", 53, {4, 4}, "00", "", "test 0 tx 2"},
        {"phase refused as set", "radio cfg test-phase 0", 53, {4}, "00", "", "test 4 tx 2"},
        {"a failed result as set", "radio cfg test-result 2", 35, TX_START, "01", "54 02", "test 4 tx 3"},
        {"frame refused as set: not sent", "radio cfg test-tx 0", 35, TX_START, "00", "", "test 4 tx 3"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        if (*s.cfg) {
            EXPECT_EQ(sim_ctl_exec(s.cfg), "ok\n");
        }
        EXPECT_EQ(cfm(s.code, s.data), s.ans);
        EXPECT_EQ(items(), s.items);
        EXPECT_EQ(air("test"), s.test);
    }
    EXPECT_EQ(air("log"), "log 2");
    // no test frame went to the air's transmit decoder
    EXPECT_EQ(air("tx"), "tx 0 ok 0 refused 0");
}
