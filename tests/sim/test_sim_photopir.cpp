// The photo-PIR's camera side in the simulated air: a snapshot command it hears (0x4204 with 13
// or 14 in its third byte) is answered after its delay by the picture-ready report 0x4043 with its
// address; a status without a snapshot, a silent detector or another detector report nothing.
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
typedef std::pair<u8, std::vector<u8>> item_t;
constexpr u32 CAM = 0x00D00071, DET = 0x00D00072;

// Each test starts with the GPIO, co-processor and radio states reset and the radio running. The
// helpers reach the co-processor through SPI transfers alone, so a test sees what the panel would
// see.
class sim_photopir : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_ini();
        sim_gpio_reset();
        sim_psc_reset();
        sim_radio_reset();
        sim_radio_cfg_t c = sim_radio_cfg_get();
        c.air_ms = 600000;              // delayed items leave only with sim_radio_flush
        c.listen_ms = 0;                // every device hears the panel
        sim_radio_cfg_set(c);
        // If the start fails, gtest skips the test body but still runs TearDown.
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
    // Sends one request, then reads the answer in two steps: a five-byte head whose fourth byte is
    // the payload length, then the payload. The payload starts with the request code and the data
    // length, and both are dropped.
    static std::vector<u8> cfm(u8 code, const std::vector<u8> &data)
    {
        u8 f[PSC_REQ_DATA_MAX + 7];
        u32 n = psc_frame_req_build(f, code, data.data(), static_cast<u32>(data.size()));
        xfer(std::vector<u8>(f, f + n));
        std::vector<u8> h = xfer(std::vector<u8>(5, 0));
        std::vector<u8> p = xfer(std::vector<u8>(h[3], 0));
        // A payload without those two bytes gives an empty vector, since begin() + 2 would
        // otherwise lie past its end.
        return p.size() >= 2 ? std::vector<u8>(p.begin() + 2, p.end()) : std::vector<u8>();
    }
    // The frames' attribute bytes (item 34 after its 15-byte head) of the pending items, in hex.
    static std::vector<std::string> reports(void)
    {
        // The flush comes first because air_ms holds delayed items back; without it the picture
        // report would not be in the queue yet.
        sim_radio_flush();
        std::vector<std::string> r;
        if (!sim_psc_item_cnt_get()) return r;
        u8 f[PSC_REQ_DATA_MAX + 7];
        u32 n = psc_frame_req_build(f, PSC_PDU_IND_RD, nullptr, 0);
        xfer(std::vector<u8>(f, f + n));
        std::vector<u8> h = xfer(std::vector<u8>(5, 0));
        std::vector<u8> p = xfer(std::vector<u8>(h[3], 0));
        // Items lie back to back as code, length, data, so the step is 2 plus the length. Both
        // bounds are tested before an item is used, and a cut-off last item ends the walk.
        for (size_t i = 0; i + 2 <= p.size() && i + 2 + p[i + 1] <= p.size(); i += 2 + p[i + 1])
            if (p[i] == 34 && p[i + 1] > 15)
                r.push_back(sim_hex_str(p.data() + i + 2 + 15, p[i + 1] - 15u));
        return r;
    }
    static void add(u32 sn, sim_radio_type_t t)
    {
        ASSERT_EQ(sim_radio_dev_add(sn, t), "");
        // The serial goes high byte first, followed by seven more bytes of pairing data, 11 in
        // all.
        std::vector<u8> d = {(u8)(sn >> 24), (u8)(sn >> 16), (u8)(sn >> 8), (u8)sn, 0, 0, 0, 9, 1, 2, 3};
        EXPECT_EQ(cfm(44, d), (std::vector<u8>{1}));
    }
    static void status(u32 sn, u8 arg)
    {
        // One attribute in a frame of kind 15: id 0x4204, length 6, then the value, in which arg
        // is the third byte.
        std::vector<u8> d = {(u8)(sn >> 24), (u8)(sn >> 16), (u8)(sn >> 8), (u8)sn, 1, 15, 0x42, 0x04, 6, 0, 0, arg, 0, 0, 7};
        EXPECT_EQ(cfm(35, d), (std::vector<u8>{1}));
    }
    static std::string ctl(const std::string &line) { return sim_ctl_exec(line); }
};

TEST_F(sim_photopir, snapshot_commands_answered_with_the_ready_report)
{
    cfm(29, {3});
    add(CAM, SIM_RADIO_PHOTOPIR);
    add(DET, SIM_RADIO_SIREN);
    ASSERT_EQ(ctl("photopir 00D00071 ip 192.168.1.98"), "ok\n");
    ASSERT_EQ(ctl("photopir 00D00071 delay 1500"), "ok\n");
    // Emptying the queue here keeps earlier items out of the first case's count.
    reports();                                          // the transmit results
    static const struct { const char *name; u32 sn; u8 arg; u32 reported; } cases[] = {
        {"alarm snapshot", CAM, 13, 1},
        {"test or on-demand snapshot", CAM, 14, 1},
        {"a plain status", CAM, 12, 0},
        {"a siren's status with 13", DET, 13, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        status(k.sn, k.arg);
        std::vector<std::string> r = reports();
        u32 ready = 0;
        for (const auto &a : r) ready += a == "404304C0A80162";
        EXPECT_EQ(ready, k.reported) << ::testing::PrintToString(r);
    }
    const std::string st = ctl("photopir 00D00071 state");
    // Only the two snapshot cases count as commands; the status with 12 and the siren's leave both
    // counters alone.
    EXPECT_NE(st.find("ip 192.168.1.98\ndelay 1500\nsilent 0\ncommands 2\nreports 2\n"), std::string::npos) << st;
    ASSERT_EQ(ctl("photopir 00D00071 silent on"), "ok\n");
    status(CAM, 13);
    std::vector<std::string> r = reports();
    for (const auto &a : r) EXPECT_NE(a, "404304C0A80162");
    // A silent camera still counts the command, 2 to 3, while its reports stay at 2.
    EXPECT_NE(ctl("photopir 00D00071 state").find("commands 3\nreports 2\n"), std::string::npos);
    // refused: not a photo-PIR, a bad address
    EXPECT_NE(ctl("photopir 00D00072 ip 1.2.3.4").find("error: no such photo-PIR"), std::string::npos);
    // 400 does not fit an address byte, so the line is refused as a usage error.
    EXPECT_NE(ctl("photopir 00D00071 ip 1.2.3.400").find("error: usage"), std::string::npos);
}
}   // namespace
