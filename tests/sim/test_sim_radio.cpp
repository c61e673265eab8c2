// The radio air behind the simulated co-processor, driven at the level of SPI transfers as the
// panel drives it: registry, radio start, learn and accept, device frames, the transmit decoder
// (direct, through a repeater, held configurations), the devices' decoding of what they hear, and
// the control commands.
#include <filesystem>
#include <gtest/gtest.h>
#include <functional>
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
// An item as the panel gets it: its code and its data bytes, without the length between them.
typedef std::pair<u8, std::vector<u8>> item_t;
constexpr u32 DOOR = 0x12345678, FOB = 0x0A0B0C0D, KPAD = 0x00C0FFEE, RELAY = 0x0000BEEF, SIREN = 0x00005155,
              REP = 0x00AB0001, PIR = 0x00D00001, READER = 0x00E10C00;

// Every test gets a running simulated air with an empty registry, but the radio start request (PDU
// 29) is left to the test, as frames are refused before it.
class sim_air : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_ini();
        sim_gpio_reset();
        sim_psc_reset();
        sim_radio_reset();
        sim_radio_cfg_t c = sim_radio_cfg_get();
        c.air_ms = 600000;              // delayed items leave only with sim_radio_flush
        // A detector hears the panel only for this long after its own frame; ten minutes keeps it
        // listening for the rest of a test.
        c.listen_ms = 600000;
        c.pir_pulse_ms = 0;             // detectors stay in alarm unless a test lets them fall back
        sim_radio_cfg_set(c);
        ASSERT_EQ(sim_radio_start(), 1);
    }
    void TearDown() override
    {
        // The radio is stopped first, so that nothing is working on the state when it is reset.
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
    // The answer payload to a request.
    static std::vector<u8> exchange(u8 code, const std::vector<u8> &data)
    {
        u8 f[PSC_REQ_DATA_MAX + 7];
        u32 n = psc_frame_req_build(f, code, data.data(), static_cast<u32>(data.size()));
        xfer(std::vector<u8>(f, f + n));
        // The head is always five bytes; its fourth byte tells how many payload bytes to clock out
        // next.
        std::vector<u8> h = xfer(std::vector<u8>(5, 0));
        EXPECT_EQ(h[2], PSC_FRAME_CFM);
        return xfer(std::vector<u8>(h[3], 0));
    }
    // The confirmation's data bytes.
    static std::vector<u8> cfm(u8 code, const std::vector<u8> &data)
    {
        std::vector<u8> p = exchange(code, data);
        EXPECT_GE(p.size(), 2u);
        EXPECT_EQ(p[0], code);
        // Drops the code and the length byte, which leaves the data alone.
        return std::vector<u8>(p.begin() + 2, p.end());
    }
    // The pending items, read as the panel reads them (PDU 1).
    static std::vector<item_t> items(void)
    {
        std::vector<item_t> r;
        // Without this a request would be sent just to fetch an empty answer.
        if (!sim_psc_item_cnt_get()) return r;
        // Reading takes the items off the queue, so a second call returns only what has come
        // since. Tests also call this just to empty the queue.
        std::vector<u8> p = exchange(PSC_PDU_IND_RD, {});
        // Each entry is code, length, data. The length is read only when both leading bytes are
        // there, and an entry running past the end stops the loop.
        for (size_t i = 0; i + 2 <= p.size() && i + 2 + p[i + 1] <= p.size(); i += 2 + p[i + 1])
            r.push_back({p[i], std::vector<u8>(p.begin() + i + 2, p.begin() + i + 2 + p[i + 1])});
        return r;
    }
    static std::string hex(const std::vector<u8> &b) { return sim_hex_str(b.data(), static_cast<u32>(b.size())); }
    // The attribute bytes of a frame (item 34 data after its 15-byte head).
    static std::string attrs_hex(const item_t &it)
    {
        EXPECT_EQ(it.first, 34);
        // The text matches no expected hex string, so a frame without a full head fails the
        // comparison instead of being read past its end.
        if (it.second.size() < 15) return "short";
        // The last byte of the head is the length of the attributes that follow.
        EXPECT_EQ(it.second[14], it.second.size() - 15);
        return hex(std::vector<u8>(it.second.begin() + 15, it.second.end()));
    }
    static void reg(u32 sn)
    {
        // Pairing data is 11 bytes: the serial, high byte first, and seven more that the registry
        // keeps.
        std::vector<u8> d = {(u8)(sn >> 24), (u8)(sn >> 16), (u8)(sn >> 8), (u8)sn, 0, 0, 0, 9, 1, 2, 3};
        EXPECT_EQ(cfm(44, d), (std::vector<u8>{1}));
    }
    // Puts a device in the air and, unless told otherwise, in the panel's registry. These are two
    // separate lists, and a device needs to be in both before its frames get through.
    static void add(u32 sn, sim_radio_type_t t, bool registered = true)
    {
        ASSERT_EQ(sim_radio_dev_add(sn, t), "");
        if (registered) reg(sn);
    }
    // PDU 35 to sn with the attributes given as hex bytes; its confirmation byte.
    static u8 transmit(u32 sn, u8 cnt, u8 kind, const std::string &attrs)
    {
        // The attribute count is taken from the caller and not worked out from the bytes, so that
        // a test can send a wrong one.
        std::vector<u8> a, d = {(u8)(sn >> 24), (u8)(sn >> 16), (u8)(sn >> 8), (u8)sn, cnt, kind};
        EXPECT_EQ(sim_hex_parse(attrs, &a), 1);
        d.insert(d.end(), a.begin(), a.end());
        std::vector<u8> c = cfm(35, d);
        // 0xEE stands for a confirmation that is not exactly one byte; it equals neither 0 nor 1,
        // so it fails either comparison.
        return c.size() == 1 ? c[0] : 0xEE;
    }
    // The result of the transmission in flight (item 54).
    static std::string result(void)
    {
        // The result is a delayed item, so it has to be flushed out before the queue is read.
        sim_radio_flush();
        std::string r;
        // Every pending item is listed as code:hex and a space, so an unexpected extra item breaks
        // the comparison too.
        for (const auto &it : items()) r += std::to_string(it.first) + ":" + hex(it.second) + " ";
        return r;
    }
};

TEST_F(sim_air, registry_and_radio_start_gate_the_frames)
{
    add(DOOR, SIM_RADIO_DOOR, false);
    // The radio start is checked before the registration: the same call gives a different refusal
    // once PDU 29 has been sent.
    EXPECT_EQ(sim_radio_sensor(DOOR, "open", 0), "radio not started");
    EXPECT_EQ(cfm(29, {3}), (std::vector<u8>{1}));
    EXPECT_EQ(sim_radio_started_get(), 1u);
    EXPECT_EQ(sim_radio_sensor(DOOR, "open", 0), "not registered");
    reg(DOOR);
    EXPECT_NE(sim_radio_air_state().find("reg 12345678 00000009 01 02 03"), std::string::npos) << sim_radio_air_state();
    ASSERT_EQ(sim_radio_sensor(DOOR, "open", 0), "");
    auto it = items();
    ASSERT_EQ(it.size(), 1u);
    // kind 2, serial, the air's transmission count (bytes the panel does not read), radio word with
    // the level, path, attribute length
    EXPECT_EQ(hex(it[0].second), "02" "12345678" "00000001" "000000C8" "00" "06" "420303010000");
    // one serial forgotten, then every serial (serial 0)
    reg(FOB);
    // The serial was registered one line earlier, before the device existed: the registry accepts
    // serials that are not in the air.
    sim_radio_dev_add(FOB, SIM_RADIO_KEYFOB);
    EXPECT_EQ(cfm(33, {0x12, 0x34, 0x56, 0x78}), (std::vector<u8>{1}));
    EXPECT_EQ(sim_radio_registered_tst(DOOR), 0u);
    EXPECT_EQ(sim_radio_registered_tst(FOB), 1u);
    // The device is still in the air, but with its registration gone its frames are refused again.
    EXPECT_EQ(sim_radio_sensor(DOOR, "close", 0), "not registered");
    EXPECT_EQ(cfm(33, {0, 0, 0, 0}), (std::vector<u8>{1}));
    EXPECT_EQ(sim_radio_registered_tst(FOB), 0u);
    EXPECT_EQ(cfm(44, {1, 2, 3}), (std::vector<u8>{0}));     // pairing data is 11 bytes
}

TEST_F(sim_air, device_reports_follow_the_model_and_its_state)
{
    cfm(29, {3});
    add(DOOR, SIM_RADIO_DOOR);
    add(FOB, SIM_RADIO_KEYFOB);
    add(SIREN, SIM_RADIO_SIREN);
    add(PIR, SIM_RADIO_PHOTOPIR);
    add(READER, SIM_RADIO_TAGREADER);
    add(KPAD, SIM_RADIO_KEYPAD);
    add(REP, SIM_RADIO_REPEATER);
    // The rows run in order and the door's rows build on each other. In its 4203 value the first
    // byte is the contact, the second the sub-inputs and the third their tampers, one bit each:
    // sub-input 2 gives 02. A contact left open stays in later reports, while a tamper shows only
    // in its own report.
    static const struct {
        const char *name;
        // A function, so that the action happens when its row is reached and not while the table
        // is built.
        std::function<std::string()> act;
        // The first byte of the item's data.
        u8 kind;
        // Id, length and value in hex. Keyfob keys are bits, so key 3 is 04. A five-digit code is
        // packed two digits to a byte and filled with a zero, 12 34 50, after its digit count 05;
        // a four-digit code goes as text, 31 32 33 34.
        const char *attrs;
    } cases[] = {
        {"contact opens", [] { return sim_radio_sensor(DOOR, "open", 0); }, 2, "4203030100" "00"},
        {"sub-input 1 opens, contact still open", [] { return sim_radio_sensor(DOOR, "open", 1); }, 2, "4203030101" "00"},
        {"contact closes, sub-input open", [] { return sim_radio_sensor(DOOR, "close", 0); }, 2, "4203030001" "00"},
        {"sub-input 2 tamper", [] { return sim_radio_sensor(DOOR, "tamper", 2); }, 2, "4203030001" "02"},
        {"sign of life: battery and door states", [] { return sim_radio_sensor(DOOR, "alive", 0); }, 3, "41000101" "4101020001"},
        {"sub-input 1 closes", [] { return sim_radio_sensor(DOOR, "close", 1); }, 2, "4203030000" "00"},
        {"tamper of the device", [] { return sim_radio_sensor(DOOR, "tamper", 0); }, 2, "4203030200" "00"},
        {"battery low", [] { return sim_radio_sensor(DOOR, "battery-low", 0); }, 2, "41000100"},
        {"keyfob key 3", [] { return sim_radio_keyfob_press(FOB, 3); }, 2, "4200020401"},
        {"siren tamper: one status byte", [] { return sim_radio_sensor(SIREN, "tamper", 0); }, 2, "42030102"},
        {"photo-PIR alarm", [] { return sim_radio_sensor(PIR, "alarm", 0); }, 2, "4203030100" "00"},
        {"photo-PIR picture ready", [] { return sim_radio_picture(PIR, 0xC0A80164); }, 2, "404304C0A80164"},
        {"tag reader disarm", [] { return sim_radio_tagreader_tag(READER, {0xAB, 0xCD}, 4); }, 2, "42120C04ABCD" "0000000000000000" "01"},
        {"keypad 6-digit code, disarm", [] { return sim_radio_keypad_code(KPAD, "123456", 6, 1); }, 4, "42110706123456000601"},
        {"keypad 5-digit code", [] { return sim_radio_keypad_code(KPAD, "12345", 2, 0xFF); }, 4, "421107051234500002FF"},
        {"keypad 4-digit code as text", [] { return sim_radio_keypad_code(KPAD, "1234", 0, 3); }, 4, "42110731323334000003"},
        {"keypad tag", [] { return sim_radio_keypad_tag(KPAD, {0x0A, 0x01}, 2, 1); }, 4, "42010C0A01" "0000000000000000" "0201"},
        {"keypad request 3 with its battery", [] { return sim_radio_keypad_pdu(KPAD, 3, 0, {{55, {1}}}); }, 4, "49990603000137" "0101"},
        {"repeater jammed", [] { return sim_radio_repeater_jam(REP, 1); }, 2, "44450100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.act(), "");
        auto it = items();
        // One action makes one frame; the photo-PIR's alarm adds no rest report here because SetUp
        // set the pulse to 0.
        ASSERT_EQ(it.size(), 1u);
        EXPECT_EQ(it[0].second[0], c.kind);
        EXPECT_EQ(attrs_hex(it[0]), c.attrs);
    }
    // refused: wrong device kinds and ranges
    EXPECT_NE(sim_radio_keyfob_press(FOB, 9), "");
    // Key 9 is outside 1 to 8; the rows below try a door as a keyfob, a siren as a contact and a
    // code of seven digits.
    EXPECT_NE(sim_radio_keyfob_press(DOOR, 1), "");
    EXPECT_NE(sim_radio_sensor(SIREN, "open", 0), "");
    EXPECT_NE(sim_radio_keypad_code(KPAD, "1234567", 6, 1), "");
    // A refused call must leave nothing in the queue.
    EXPECT_EQ(sim_psc_item_cnt_get(), 0u);
}

TEST_F(sim_air, transmissions_direct_and_through_a_repeater)
{
    cfm(29, {3});
    add(RELAY, SIM_RADIO_RELAY);
    add(SIREN, SIM_RADIO_SIREN);
    add(REP, SIM_RADIO_REPEATER);
    add(DOOR, SIM_RADIO_DOOR);
    add(PIR, SIM_RADIO_DETECTOR);
    // From here on the door is reached only through the repeater, which the lost and relayed cases
    // below rely on.
    ASSERT_EQ(sim_radio_via_set(DOOR, REP), "");
    // a relay command: taken, then the result once it has been on the air; the relay keeps it
    EXPECT_EQ(transmit(RELAY, 1, 3, "4210 05 01000A0007"), 1);
    // The confirmation 1 only says the frame was taken. Whether the device acknowledged it comes
    // later as item 54: 01 for yes, 00 for no.
    EXPECT_EQ(result(), "54:01 ");
    // The value starts with 01 for on, then 000A is 10 seconds, and 07 at the end is the sequence
    // number.
    EXPECT_NE(sim_radio_dev_state(RELAY).find("output on sec 10 seq 7 commands 1"), std::string::npos) << sim_radio_dev_state(RELAY);
    EXPECT_EQ(transmit(RELAY, 1, 3, "4210 05 0200000008"), 1);
    // Called to let the transmission finish and to take its item 54 out of the queue; the value
    // itself was checked above.
    result();
    EXPECT_NE(sim_radio_dev_state(RELAY).find("output off sec 0 seq 8 commands 2"), std::string::npos);
    EXPECT_EQ(transmit(SIREN, 1, 9, "4204 06 0203030005 09"), 1);
    EXPECT_EQ(result(), "54:01 ");
    auto rx = sim_radio_rx_get(SIREN);
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].kind, 9);
    // 02, 03 and 03 are state, level and sound, 0005 is five seconds and 09 the sequence number.
    EXPECT_EQ(rx[0].text, "status state 2 level 3 sound 3 sec 5 seq 9");
    // nobody there, a deaf device, a device behind a repeater reached directly, a detector that has
    // not sent (it is not listening): no acknowledgement
    static const struct { const char *name; u32 sn; } lost[] = {
        {"unknown serial", 0x0BADBEEF}, {"behind a repeater", DOOR}, {"detector not listening", PIR}};
    for (const auto &c : lost) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transmit(c.sn, 1, 2, "4023 02 0100"), 1);
        EXPECT_EQ(result(), "54:00 ");
    }
    // The relay answered before, so the missing acknowledgement can come only from this setting.
    sim_radio_deaf_set(RELAY, 1);
    EXPECT_EQ(transmit(RELAY, 1, 3, "4210 05 0100000009"), 1);
    EXPECT_EQ(result(), "54:00 ");
    // the detector listens right after its own frame
    ASSERT_EQ(sim_radio_sensor(PIR, "alarm", 0), "");
    // Removes the detector's own alarm frame, which would otherwise appear in the result string
    // below.
    items();
    EXPECT_EQ(transmit(PIR, 1, 2, "4023 02 0100"), 1);
    EXPECT_EQ(result(), "54:01 ");
    EXPECT_EQ(sim_radio_rx_get(PIR).back().text, "walk-test 1 certified 0");
    // relayed at once for 0x4441
    EXPECT_EQ(transmit(REP, 2, 1, "4441 04 12345678 4023 02 0101"), 1);
    // The first attribute names the target serial and the second is what the repeater passes on,
    // which makes a count of 2.
    EXPECT_EQ(result(), "54:01 ");
    rx = sim_radio_rx_get(DOOR);
    // One entry only: the direct transmission to the door in the lost cases never reached it.
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].via_sn, REP);
    EXPECT_EQ(rx[0].text, "walk-test 1 certified 1");
    // held for 0x4442 until the device's next frame, then delivered and announced
    EXPECT_EQ(transmit(REP, 2, 2, "4442 04 12345678 4013 02 0200"), 1);
    // This acknowledgement is the repeater's. The door has not heard anything yet, as the next
    // line shows.
    EXPECT_EQ(result(), "54:01 ");
    // One attribute is held, since the 4442 that carries the address is not part of the message
    // for the door.
    EXPECT_NE(sim_radio_dev_state(REP).find("held 12345678 kind 2 attrs 1"), std::string::npos);
    ASSERT_EQ(sim_radio_sensor(DOOR, "open", 0), "");
    auto it = items();
    // The door's single frame brings two items: the frame itself, relayed, and then the repeater's
    // announcement that the held message was delivered.
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(hex(std::vector<u8>(it[0].second.begin() + 1, it[0].second.begin() + 5)), "00AB0001");   // sent by the repeater
    // The relayed frame carries the repeater's serial in its head, so the door can be known only
    // from the leading 4441 attribute.
    EXPECT_EQ(attrs_hex(it[0]), "44410412345678" "420303010000");
    EXPECT_EQ(attrs_hex(it[1]), "44420412345678");
    EXPECT_EQ(sim_radio_rx_get(DOOR).back().text, "cfg 4013=0200");
    // Delivery empties the hold, so the next frame of the door would not deliver it again.
    EXPECT_EQ(sim_radio_dev_state(REP).find("held"), std::string::npos);
    // malformed transmit frames are refused at once, without a result
    static const struct { const char *name; u8 cnt; const char *attrs; } bad[] = {
        {"value runs past the end", 1, "4210 06 0100000009"},
        {"fewer attributes than counted", 2, "4210 05 0100000009"},
        {"bytes after the last attribute", 1, "4210 05 0100000009 00"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transmit(RELAY, c.cnt, 3, c.attrs), 0);
        // A refused frame never goes on the air, so no item 54 may follow it.
        EXPECT_EQ(result(), "");
    }
}

TEST_F(sim_air, transmit_before_the_radio_start_is_refused)
{
    // Registering works without the radio start; only the transmission needs it.
    add(RELAY, SIM_RADIO_RELAY);
    EXPECT_EQ(transmit(RELAY, 1, 3, "4210 05 0100000001"), 0);
    EXPECT_EQ(result(), "");
    // Answers set by hand come before the radio's own, so PDU 35 is confirmed although the radio
    // has not been started.
    sim_psc_answer_set(35, {1});                    // an answer set by hand still wins
    EXPECT_EQ(transmit(RELAY, 1, 3, "4210 05 0100000001"), 1);
}

TEST_F(sim_air, devices_decode_what_they_hear)
{
    // The decoder is tested alone, without any transmission. The type decides which attributes are
    // understood: the relay gives an empty text for the siren's 4204.
    static const struct {
        const char *name;
        sim_radio_type_t type;
        u16 id;
        // In the 14-byte code answer byte 6 holds the areas, byte 8 the type and bytes 9 to 11 the
        // masks. In the first row byte 12 is 0x12, shown in decimal as b12 18.
        const char *val;
        // A known attribute of the wrong length gives "bad", its id and the length. Within a
        // request answer the item codes are shown in decimal, 0x23 as 35, and an item whose length
        // runs past the end is shown as bad-item.
        const char *text;
    } cases[] = {
        {"keypad code answer, 6 digits", SIM_RADIO_KEYPAD, 0x4211, "06123456000001000401010112 00",
         "code-answer 4211 type 4 areas 01 code 123456 masks 01 01 01 b12 18 b13 0"},
        {"keypad code answer, text code", SIM_RADIO_KEYPAD, 0x4202, "31323334000003000001030300 00",
         "code-answer 4202 type 0 areas 03 code 1234 masks 01 03 03 b12 0 b13 0"},
        {"keypad code answer without user", SIM_RADIO_KEYPAD, 0x4211, "00000000000000000200000000 02",
         "code-answer 4211 type 2 areas 00 code - masks 00 00 00 b12 0 b13 2"},
        {"keypad code answer, short", SIM_RADIO_KEYPAD, 0x4211, "0000", "bad 4211 length 2"},
        {"keypad tag answer", SIM_RADIO_KEYPAD, 0x4201, "000A0001000000000000" "00" "01" "00" "01" "010101" "1E",
         "tag-answer type 1 areas 01 tag 0A01000000 masks 01 01 01 texit 30"},
        {"keypad request answer", SIM_RADIO_KEYPAD, 0x4999, "04000223030100002403010000",
         "pdu-answer req 4 n 0 count 2 35=010000 36=010000"},
        {"keypad request answer, item past the end", SIM_RADIO_KEYPAD, 0x4999, "0400012305", "pdu-answer req 4 n 0 count 1 bad-item"},
        {"keyfob answer", SIM_RADIO_KEYFOB, 0x4200, "000002", "key-answer 2"},
        {"tag reader answer", SIM_RADIO_TAGREADER, 0x4212, "00000000000000000000000003", "reader-answer 3"},
        {"relay command", SIM_RADIO_RELAY, 0x4210, "0300140003", "relay up sec 20 seq 3"},
        {"relay configuration", SIM_RADIO_RELAY, 0x4033, "010203", "relay-cfg mode 1 int 2 ext 3"},
        {"siren status, wrong length", SIM_RADIO_SIREN, 0x4204, "0102", "bad 4204 length 2"},
        {"relay ignores a siren status", SIM_RADIO_RELAY, 0x4204, "010203040506", ""},
        {"detector configuration", SIM_RADIO_DETECTOR, 0x4015, "010302010200", "cfg 4015=010302010200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The value starts empty and is filled from the row's hex text; spaces between the digits
        // are allowed.
        sim_radio_attr_t a = {c.id, {}};
        ASSERT_EQ(sim_hex_parse(c.val, &a.val), 1);
        EXPECT_EQ(sim_radio_attr_text(c.type, a), c.text);
    }
}

TEST_F(sim_air, learn_announcement_and_accept)
{
    cfm(29, {3});
    // Neither device is registered, because learning and accepting are meant for devices the panel
    // does not know yet.
    add(FOB, SIM_RADIO_KEYFOB, false);
    add(SIREN, SIM_RADIO_SIREN, false);
    EXPECT_EQ(sim_radio_learn(FOB), "learn mode is off");
    // PDU 30 switches the learn mode on with 1 and off with 0; the announcement and the accept
    // both depend on it.
    EXPECT_EQ(cfm(30, {1}), (std::vector<u8>{1}));
    ASSERT_EQ(sim_radio_learn(FOB), "");
    auto it = items();
    ASSERT_EQ(it.size(), 1u);
    // Kind 6 sets a learn announcement apart from the ordinary reports.
    EXPECT_EQ(it[0].second[0], 6);
    EXPECT_EQ(attrs_hex(it[0]), "40010106" "40020131" "01030110" "420003000100");
    // accept frame {watch, out_flg, serial, L, list, M, outputs}
    std::vector<u8> acc = {1, 1, 0, 0, 0x51, 0x55, 3, 0x41, 0x00, 0, 8, 0x40, 0x01, 1, 6, 0x42, 0x04, 0, 0};
    // Seven bytes now follow a count of 8, so the lengths no longer add up and the whole frame is
    // refused.
    acc.resize(acc.size() - 1);                                 // M counts 8 bytes: drop one to break it
    EXPECT_EQ(cfm(31, acc), (std::vector<u8>{0}));
    acc = {1, 1, 0, 0, 0x51, 0x55, 3, 0x41, 0x00, 0, 7, 0x40, 0x01, 1, 6, 0x42, 0x04, 0};
    EXPECT_EQ(cfm(31, acc), (std::vector<u8>{1}));
    // The accept is confirmed at once and its outcome comes later as item 32. Two attribute lists
    // in it carry their own lengths: 10 hex covers 4 + 6 + 6 = 16 bytes, and 09 covers the id, the
    // length and six value bytes of 4204.
    EXPECT_EQ(result(), "32:01" "A5A5F4F0" "01" "55" "51" "10" "40100101" "402003020101" "402603010101" "09" "4204" "06" "000000000000 ");
    // The accept itself registers the siren; no PDU 44 was sent for it.
    EXPECT_EQ(sim_radio_registered_tst(SIREN), 1u);
    EXPECT_EQ(cfm(31, {0, 0, 0x0B, 0xAD, 0, 0, 0, 0}), (std::vector<u8>{0}));     // not in the air
    cfm(30, {0});
    // The same bytes were accepted above, so only the learn mode can be the reason for the
    // refusal.
    EXPECT_EQ(cfm(31, acc), (std::vector<u8>{0}));                                  // not learning
}

// The house keeps its devices while the panel restarts: serial, type and repeater are read back;
// the installer adding one again with its type finds it, another type or a second add is refused;
// a device taken away stays away.
TEST_F(sim_air, devices_kept_over_a_restart)
{
    char tmpl[] = "/tmp/sim-air-XXXXXX";
    // Only the directory itself exists at this point; its sim subdirectory has to be made by the
    // code that keeps the list.
    const std::string dir = mkdtemp(tmpl), path = dir + "/sim/radio-air.txt";
    // Set before the first add, so that all the changes below reach the file.
    sim_radio_keep(path);
    for (const char *c : {"radio add AB0001 repeater", "radio add 77 door via AB0001", "radio add 0A0B0C0D keyfob",
                          "radio add 1001 detector", "radio del 1001"})
        ASSERT_EQ(sim_ctl_exec(c), "ok\n") << c;
    sim_radio_stop();
    sim_radio_reset();                                  // the board restarts
    // The reset forgets the devices and the path alike; they come back only when the path is given
    // again.
    EXPECT_EQ(sim_ctl_exec("radio 77 rx"), "error: no such device\n");
    sim_radio_keep(path);
    ASSERT_EQ(sim_radio_start(), 1);
    const std::string air = sim_radio_air_state();
    for (const char *d : {"dev 00AB0001 repeater", "dev 00000077 door", "dev 0A0B0C0D keyfob"})
        EXPECT_NE(air.find(d), std::string::npos) << d << "\n" << air;
    // The detector was deleted before the restart, so it must not be read back.
    EXPECT_EQ(air.find("00001001"), std::string::npos) << air;
    EXPECT_NE(sim_radio_dev_state(0x77).find("via 00AB0001"), std::string::npos) << sim_radio_dev_state(0x77);
    // The order matters. The first add of 77 claims the kept device and the second is then a
    // duplicate. The refused siren does not use up the keyfob's claim, so the right type still
    // succeeds afterwards, even with a repeater it did not have before.
    static const struct { const char *cmd, *answer; } cases[] = {
        {"radio add 77 door", "ok\n"},                         // found where it was
        {"radio add 77 door", "error: serial already in the air\n"},
        {"radio add 0A0B0C0D siren", "error: serial already in the air\n"},
        {"radio add 0A0B0C0D keyfob via AB0001", "ok\n"},
        {"radio 1001 rx", "error: no such device\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(sim_ctl_exec(c.cmd), c.answer);
    }
    // a list not kept: nothing comes back
    sim_radio_stop();
    // This time no path is given after the reset, so the air stays empty although the file still
    // exists.
    sim_radio_reset();
    EXPECT_EQ(sim_radio_air_state().find("dev "), std::string::npos);
    ASSERT_EQ(sim_radio_start(), 1);
    std::filesystem::remove_all(dir);
}

TEST_F(sim_air, control_commands)
{
    cfm(29, {3});
    // The rows build on each other: a serial has to be added before it can be a duplicate, a
    // repeater or deleted. Key 0 and the bad attribute are reported although neither device is
    // registered yet, so the arguments are checked before the registration.
    static const struct { const char *cmd; const char *answer; } cases[] = {
        {"radio add 12345678 door", "ok\n"},
        {"radio add 12345678 door", "error: serial already in the air\n"},
        {"radio add 0 door", "error: usage: radio add <sn> door|detector|keyfob|keypad|siren|relay|repeater|photopir|tagreader [via <repeater>]\n"},
        {"radio add 1 toaster", "error: usage: radio add <sn> door|detector|keyfob|keypad|siren|relay|repeater|photopir|tagreader [via <repeater>]\n"},
        {"radio 12345678 open", "error: not registered\n"},
        {"radio add AB0001 repeater", "ok\n"},
        {"radio add 77 door via 12345678", "error: no such repeater\n"},
        {"radio add 77 door via AB0001", "ok\n"},
        {"keyfob 0A0B0C0D press 1", "error: no such device\n"},
        {"radio add 0A0B0C0D keyfob", "ok\n"},
        {"keyfob 0A0B0C0D press 0", "error: key 1..8\n"},
        {"keypad 0A0B0C0D code 1234 disarm", "error: not a keypad\n"},
        {"radio 12345678 report 4203=01,00,00 zz", "error: attributes: <hex id>=<hex bytes>\n"},
        {"radio 12345678 sub 3 open", "error: unknown radio command: sub\n"},
        {"radio 12345678 rx", "ok\n"},
        {"radio 99 rx", "error: no such device\n"},
        {"radio jam maybe", "error: usage: radio add|del|state|jam|tag ... | radio <sn> <what> ...\n"},
        {"radio del 77", "ok\n"},
        {"radio del 77", "error: no such device\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        // The full answer is compared here, so a command that prints anything more than expected
        // fails.
        EXPECT_EQ(sim_ctl_exec(c.cmd), c.answer);
    }
    // Registered only now, because a row above needs the door unregistered.
    reg(DOOR);
    reg(FOB);
    EXPECT_EQ(sim_ctl_exec("radio 12345678 report 4203=01,00,00 4100=01"), "ok\n");
    // Nothing after the equals sign is a valid, empty value: the frame below has id 4100 with
    // length 00.
    EXPECT_EQ(sim_ctl_exec("radio 12345678 report kind 3 4100="), "ok\n");
    EXPECT_EQ(sim_ctl_exec("keyfob 0A0B0C0D press 8"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("radio jam on reconf"), "ok\n");
    EXPECT_EQ(sim_ctl_exec("radio tag 0A01 arm"), "ok\n");
    auto it = items();
    // The five commands were sent without reading in between, so their items wait in the order of
    // the commands.
    ASSERT_EQ(it.size(), 5u);
    EXPECT_EQ(attrs_hex(it[0]), "420303010000" "41000101");
    EXPECT_EQ(it[1].second[0], 3);
    EXPECT_EQ(attrs_hex(it[1]), "410000");
    // Key 8 is the highest bit of the key byte, 80.
    EXPECT_EQ(attrs_hex(it[2]), "4200028001");
    EXPECT_EQ(it[3], (item_t{43, {1, 1}}));
    // The tag item holds the letter for arming, the number of tag bytes and the tag itself.
    EXPECT_EQ(it[4], (item_t{26, {'a', 2, 0x0A, 0x01}}));
    // what a device heard, one line a transmission
    ASSERT_EQ(transmit(FOB, 1, 2, "4200 03 000007"), 1);
    result();
    std::string rx = sim_ctl_exec("radio 0A0B0C0D rx");
    // The start of the line is left out of the comparison; what counts is the kind, the decoded
    // text and the closing ok.
    EXPECT_NE(rx.find(" kind 2: key-answer 7\nok\n"), std::string::npos) << rx;
    EXPECT_NE(sim_ctl_exec("radio 0A0B0C0D state").find("answer key-answer 7\n"), std::string::npos);
    EXPECT_NE(sim_ctl_exec("radio state").find("dev 0A0B0C0D keyfob\n"), std::string::npos);
}
}   // namespace

// A motion detector's alarm is a pulse: its rest follows by itself; a door contact stays as it is.
TEST_F(sim_air, a_motion_detector_falls_back_to_rest_after_its_pulse)
{
    constexpr u32 DET = 0x00D00002;
    sim_radio_cfg_t c = sim_radio_cfg_get();
    // SetUp turned the fall back off with 0. A long pulse turns it on again but keeps it waiting
    // until the flush, so the test does not depend on time.
    c.pir_pulse_ms = 600000;                            // leaves only with sim_radio_flush
    sim_radio_cfg_set(c);
    cfm(29, {3});
    add(DET, SIM_RADIO_DETECTOR);
    add(PIR, SIM_RADIO_PHOTOPIR);
    add(DOOR, SIM_RADIO_DOOR);
    for (u32 sn : {DET, PIR}) {
        SCOPED_TRACE(sn);
        // The alarm is reported at once and only the return to rest is delayed.
        ASSERT_EQ(sim_radio_sensor(sn, "alarm", 0), "");
        auto it = items();
        ASSERT_EQ(it.size(), 1u);
        EXPECT_EQ(attrs_hex(it[0]), "4203030100" "00");
        EXPECT_TRUE(items().empty());                   // not before its pulse is over
        sim_radio_flush();
        it = items();
        ASSERT_EQ(it.size(), 1u);
        // The same attribute with its first byte back at 00: the rest report.
        EXPECT_EQ(attrs_hex(it[0]), "4203030000" "00");
    }
    ASSERT_EQ(sim_radio_sensor(DOOR, "alarm", 0), "");
    EXPECT_EQ(items().size(), 1u);
    sim_radio_flush();
    // The flush would have brought out a waiting rest report, so an empty queue shows that none
    // was planned for the door.
    EXPECT_TRUE(items().empty());
}
