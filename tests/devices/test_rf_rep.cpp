// Radio device reports: a frame's attributes become raw records and device activity for MOD_CEN,
// keyfob requests and answers, relayed reports, jamming and the built-in tag reader.
#include <sstream>
#include <thread>
#include "rf_env.h"

// Feeds device frames and co-processor items to the radio modules and compares the messages they
// queue for MOD_CEN, MOD_PNP and MOD_RF_SCAN. SetUp starts the radio; each test then adds the
// devices it needs, since expected activity depends on their stored settings. Activity is compared
// as text such as "7:alarm+ 7:alarm-", in order, so an extra or swapped change fails too. A batch
// ends with sent_take(), which leaves the queue empty for the next step.
class rf_rep : public rf_env {
protected:
    void SetUp() override
    {
        rf_env::SetUp();
        rf_start();
    }
};

namespace {
// Mode 2 makes the alarm follow the status bit: on when it is set, off when it clears, with the
// door state alongside.
void state_mode(app_db_dev_rec_t &r)
{
    r.par.sen.alarm_mode_flg = 1;
    r.par.sen.alarm_mode = 2;
}
// Mode 1 reports a set bit as on and off at once and a clear bit not at all, so the detector is
// never left in alarm.
void pulse_mode(app_db_dev_rec_t &r)
{
    r.par.sen.alarm_mode_flg = 1;
    r.par.sen.alarm_mode = 1;
}
}  // namespace

// A device sending the same frame again (the radio's retransmissions, or a device stuck sending) is
// heard once; another frame of it, or the same frame once it paused, is heard again.
TEST_F(rf_rep, a_repeated_frame_is_taken_once)
{
    const app_db_dev_rec_t door = rf_dev("ALA009", 0x0A000011, state_mode);
    const app_db_dev_rec_t pir = rf_dev("ALA009", 0x0A000012, pulse_mode);
    const std::string d = std::to_string(door.id), q = std::to_string(pir.id);
    // A repeat is judged by device and attributes; the link word and path are left out, so 0x55 on
    // path 2 still counts as the same frame as 0xA0 on path 1. The last frame is remembered per
    // device, which is why the detector's frame in between does not let the door's repeat through.
    // Just the last frame counts: after closing, the same open frame is news again. In want, a
    // bare word belongs to the door and "p:" marks the other detector.
    static const struct { const char *name; u32 sn; u8 s; u32 word; u8 path; u32 pause_ms; const char *want; } cases[] = {
        {"first open",                          0x0A000011, 0x01, 0xA0, 1, 0, "alarm+ door+"},
        {"the same again: dropped",             0x0A000011, 0x01, 0xA0, 1, 0, ""},
        {"another level and path: dropped",     0x0A000011, 0x01, 0x55, 2, 0, ""},
        {"another device meanwhile",            0x0A000012, 0x01, 0xA0, 1, 0, "p:alarm+ p:alarm-"},
        {"still a repeat of the door's last",   0x0A000011, 0x01, 0xA0, 1, 0, ""},
        {"closes: another frame",               0x0A000011, 0x00, 0xA0, 1, 0, "alarm- door-"},
        {"opens again: taken",                  0x0A000011, 0x01, 0xA0, 1, 0, "alarm+ door+"},
        {"the same after a pause: taken",       0x0A000011, 0x01, 0xA0, 1, 400, "alarm+ door+"},
    };
    // The memory of last frames is global, so it is cleared to make the first case new whatever
    // was received before.
    memset(rf_var.rep, 0, sizeof(rf_var.rep));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));   // the clock is real
        frame(2, c.sn, {0x42, 0x03, 3, c.s, 0, 0}, c.word, c.path, true);
        std::string want = c.want, got = acts(sent_take());
        // Ids are known only at run time, so "p:" is replaced by the detector's id here. The new
        // text ends in a digit and a colon, never in "p:", so the search comes to an end.
        for (size_t at; (at = want.find("p:")) != std::string::npos;) want.replace(at, 2, q + ":");
        std::string exp;
        std::istringstream ws(want);
        // Each word without a colon gets the door's id in front: with id 7, "alarm+ door+" becomes
        // "7:alarm+ 7:door+". An empty want stays empty and demands that nothing was reported.
        for (std::string w; ws >> w;) {
            if (!exp.empty()) exp += ' ';
            if (w.find(':') == std::string::npos) exp += d + ':';
            exp += w;
        }
        EXPECT_EQ(got, exp);
    }
}

TEST_F(rf_rep, detector_status_bits_by_alarm_mode_and_zone_mode)
{
    const app_db_dev_rec_t door = rf_dev("ALA009", 0x0A000001, state_mode);
    const app_db_dev_rec_t pir = rf_dev("ALA009", 0x0A000002, pulse_mode);
    const app_db_dev_rec_t h24 = rf_dev("ALA009", 0x0A000003, [](app_db_dev_rec_t &r) {
        state_mode(r);
        r.mode = 4;                                     // panic, a 24-hour zone
    });
    const app_db_dev_rec_t off = rf_dev("ALA009", 0x0A000004, [](app_db_dev_rec_t &r) {
        state_mode(r);
        r.ena_flg = 0;
    });
    const app_db_dev_rec_t shock = rf_dev("ALA012", 0x0A000005, pulse_mode);
    auto id = [](const app_db_dev_rec_t &d) { return std::to_string(d.id); };
    // The status byte is a bit set: 0x01 alarm, 0x02 tamper, 0x04 anti-masking, 0x08 shock. So
    // 0x06 gives two pulses, tamper before anti-masking, and 0x03 from the disabled detector loses
    // its tamper bit and the door but keeps the alarm. The table is not static because its texts
    // hold ids of devices added in this run.
    const struct { const char *name; u32 sn; u8 s; std::string want; } cases[] = {
        {"door opens: alarm and door on", 0x0A000001, 0x01, id(door) + ":alarm+ " + id(door) + ":door+"},
        {"door closes: alarm and door off", 0x0A000001, 0x00, id(door) + ":alarm- " + id(door) + ":door-"},
        {"pulse detector: on and off, no door", 0x0A000002, 0x01, id(pir) + ":alarm+ " + id(pir) + ":alarm-"},
        {"pulse detector clear: nothing", 0x0A000002, 0x00, ""},
        {"tamper and anti-masking pulse", 0x0A000002, 0x06,
         id(pir) + ":tamper+ " + id(pir) + ":tamper- " + id(pir) + ":antimask+ " + id(pir) + ":antimask-"},
        {"24-hour zone: its kind, never a door, never off", 0x0A000003, 0x01, id(h24) + ":panic+"},
        {"24-hour zone clear: nothing", 0x0A000003, 0x00, ""},
        {"disabled detector: the alarm only", 0x0A000004, 0x03, id(off) + ":alarm+"},
        {"shock sensor: the shock bit is its alarm", 0x0A000005, 0x08,
         id(shock) + ":alarm+ " + id(shock) + ":alarm-"},
        {"unknown serial: nothing", 0x0A0000FF, 0x01, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frame(2, c.sn, {0x42, 0x03, 3, c.s, 0, 0});
        auto v = sent_take();
        EXPECT_EQ(acts(v), c.want);
        auto raw = of(v, MOD_CEN, MOD_EVE_CEN_RF_RAW);
        // This holds for the unknown serial and the disabled detector as well: the raw record does
        // not depend on the device being known or enabled.
        ASSERT_EQ(raw.size(), 1u);                      // every attribute is also forwarded raw
        mod_cen_rf_raw_t r;
        memcpy(&r, raw[0].par.data(), sizeof(r));
        EXPECT_EQ(r.sn, c.sn);
        // The two id bytes 0x42 0x03 are joined high byte first. The link word and path below are
        // those frame() uses when a call gives none.
        EXPECT_EQ(r.attr_id, 0x4203);
        EXPECT_EQ(r.rf_word, 0xA0u);
        EXPECT_EQ(r.chan, 1);
        EXPECT_EQ(r.val[0], c.s);
    }
    // the activity carries the frame's link word and path
    frame(2, 0x0A000002, {0x42, 0x03, 1, 1}, 0x123456C8, 3);
    auto v = of(sent_take(), MOD_CEN, MOD_EVE_CEN_DEV_ACT);
    // Stops the test here when there is no activity, as the next lines read v[0].
    ASSERT_FALSE(v.empty());
    mod_cen_dev_act_t a;
    memcpy(&a, v[0].par.data(), sizeof(a));
    EXPECT_EQ(a.rf_word, 0x123456C8u);
    EXPECT_EQ(a.signal, 3);
    EXPECT_EQ(a.mode, 0u);
}

TEST_F(rf_rep, malformed_enrolment_and_empty_frames_produce_nothing)
{
    rf_dev("ALA009", 0x0A000001, pulse_mode);
    // In the second case the first attribute is complete and would raise an alarm alone, yet
    // nothing may come out: the frame has to be checked to its end before an attribute is acted
    // on. The hello has a valid attribute too, but its kind 6 keeps it from being taken as a
    // report.
    static const struct { const char *name; u8 kind; std::vector<u8> attrs; } cases[] = {
        {"attribute longer than the frame", 2, {0x42, 0x03, 4, 1}},
        {"second attribute cut", 2, {0x42, 0x03, 1, 1, 0x41, 0x00}},
        {"no attributes", 2, {}},
        {"enrolment hello", 6, {0x42, 0x03, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frame(c.kind, 0x0A000001, c.attrs);
        EXPECT_TRUE(sent_take().empty());
    }
    // This item is built by hand and ends after five bytes, too short for a frame, to show that
    // the length is checked before the header is read.
    mod_psc_ind_t shortie = item(RF_ITEM_FRAME, {2, 0x0A, 0, 0, 1});
    rf_post(MOD_EVE_PSC_IND_ITEM, shortie, MOD_PSC);
    EXPECT_TRUE(sent_take().empty());
    // A lower bound, so the test does not fix which of the bad inputs are logged under this text.
    EXPECT_GE(log.count("malformed frame"), 2);
}

TEST_F(rf_rep, repeater_relays_only_for_its_own_devices)
{
    const app_db_dev_rec_t rep = rf_dev("ALA018", 0x0B000001);
    // A second known repeater that does not serve the detector. Being known matters: its frames
    // must be dropped for the wrong assignment and not for an unknown serial.
    const app_db_dev_rec_t other = rf_dev("ALA018", 0x0B000002);
    const app_db_dev_rec_t pir = rf_dev("ALA009", 0x0B000010, [&](app_db_dev_rec_t &r) {
        pulse_mode(r);
        r.send_via_repeater_id = rep.id;
    });
    // Attribute 0x4441 names the device whose report this is, by its serial 0B000010; the
    // attributes behind it are then credited to that device and not to the repeater that sent the
    // frame.
    const std::vector<u8> relayed = {0x44, 0x41, 4, 0x0B, 0x00, 0x00, 0x10, 0x42, 0x03, 1, 0x01};
    frame(2, 0x0B000001, relayed);
    auto v = sent_take();
    EXPECT_EQ(acts(v), std::to_string(pir.id) + ":alarm+ " + std::to_string(pir.id) + ":alarm-");
    mod_cen_dev_act_t a;
    memcpy(&a, of(v, MOD_CEN, MOD_EVE_CEN_DEV_ACT).at(0).par.data(), sizeof(a));
    EXPECT_EQ(a.dev.via_repeater_flg, 1u);
    EXPECT_TRUE(of(v, MOD_RF, MOD_EVE_RF_TX_MSG_REQ).empty());     // served by a repeater: no configuration here
    // the same frame from a repeater the detector is not assigned to
    frame(2, 0x0B000002, relayed);
    EXPECT_EQ(acts(sent_take()), "");
    EXPECT_EQ(log.count("which does not serve it: dropped"), 1);
    // the repeater's own reports, and a delivery notice for its device
    frame(2, 0x0B000001, {0x42, 0x03, 1, 0x02, 0x44, 0x45, 1, 0x00, 0x41, 0x00, 1, 0x01});
    EXPECT_EQ(acts(sent_take()), std::to_string(rep.id) + ":tamper+ " + std::to_string(rep.id) + ":tamper- " +
                                     std::to_string(rep.id) + ":anom+ " + std::to_string(rep.id) + ":bat-");
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET cfg_flg = 1 WHERE id = " + std::to_string(pir.id)).c_str(), nullptr), 1u);
    // The delivery notice 0x4442 counts only from the repeater the detector is assigned to: this
    // one leaves cfg_flg at 1, and the same bytes from the right repeater then clear it.
    frame(2, 0x0B000002, {0x44, 0x42, 4, 0x0B, 0x00, 0x00, 0x10});
    rf_self_drain();
    EXPECT_EQ(qf("SELECT cfg_flg FROM tbl_dev WHERE id = " + std::to_string(pir.id)), "1");
    frame(2, 0x0B000001, {0x44, 0x42, 4, 0x0B, 0x00, 0x00, 0x10});
    rf_self_drain();
    EXPECT_EQ(qf("SELECT cfg_flg FROM tbl_dev WHERE id = " + std::to_string(pir.id)), "0");
    // The queue was not taken between the two notices, so a single cfg- also proves that the wrong
    // repeater's notice reported nothing.
    EXPECT_EQ(acts(sent_take()), std::to_string(pir.id) + ":cfg-");
    (void)other;
}

TEST_F(rf_rep, keyfob_keys)
{
    const app_db_dev_rec_t fob = rf_dev("ALA007", 0x0C000001, [](app_db_dev_rec_t &r) {
        // Each entry is a function and its area mask. The frame's key byte is a bit set with bit n
        // standing for keys[n], so 0x04 is keys[2] and 0x20 is keys[5].
        r.par.rem.keys[0] = {1, 0x3};                   // INS areas 1, 2
        r.par.rem.keys[1] = {2, 0x1};                   // DIS area 1
        r.par.rem.keys[2] = {3, 0x2};                   // INSP area 2
        r.par.rem.keys[3] = {4, 0};                     // M
        r.par.rem.keys[4] = {0, 0};                     // VOID
        r.par.rem.keys[5] = {7, 0};                     // DOMO without a device
    });
    const std::string f = std::to_string(fob.id);
    // The partial arm asks for area 0x2 but carries the answer mask 0x3, taken from the INS key,
    // so the two masks must be kept apart. In answ, -1 means no direct answer, because 0 is a real
    // one, the VOID key's. Two bits at once, 0x03, select no key at all, though the battery byte
    // is still used.
    static const struct { const char *name; u8 key; u32 eve; u32 areas, answ_areas; int answ; const char *acts; } cases[] = {
        {"INS arms its areas", 0x01, MOD_EVE_CEN_INS_REQ, 0x3, 0x3, -1, ""},
        {"DIS disarms", 0x02, MOD_EVE_CEN_DIS_REQ, 0x1, 0x1, -1, ""},
        {"INSP arms, answered against the INS keys", 0x04, MOD_EVE_CEN_INS_REQ, 0x2, 0x3, -1, ""},
        {"M: medical pulse, answer 7", 0x08, 0, 0, 0, 7, "medic"},
        {"VOID: answer 0", 0x10, 0, 0, 0, 0, ""},
        {"DOMO without a device: answer 8", 0x20, 0, 0, 0, 8, ""},
        {"two keys at once: battery only", 0x03, 0, 0, 0, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frame(2, 0x0C000001, {0x42, 0x00, 2, c.key, 0x01});
        auto v = sent_take();
        // The last byte of the attribute is 1, a good battery, so each case reports bat- first,
        // whatever the key does.
        std::string want = f + ":bat-";
        if (c.acts[0]) want += " " + f + ":" + c.acts + "+ " + f + ":" + c.acts + "-";
        EXPECT_EQ(acts(v), want);
        auto ins = of(v, MOD_CEN, MOD_EVE_CEN_INS_REQ), dis = of(v, MOD_CEN, MOD_EVE_CEN_DIS_REQ);
        // Without an expected request this picks the DIS list, which is harmless: the list is read
        // only when eve is set.
        auto &r = c.eve == MOD_EVE_CEN_INS_REQ ? ins : dis;
        EXPECT_EQ(ins.size() + dis.size(), c.eve ? 1u : 0u);
        if (c.eve) {
            mod_cen_ins_dis_req_t q;
            memcpy(&q, r.at(0).par.data(), sizeof(q));
            EXPECT_EQ(q.area_msk, c.areas);
            EXPECT_EQ(q.src, CEN_SRC_REM);
            EXPECT_EQ(q.dev.id, fob.id);
            EXPECT_EQ(q.dev.answ_area_msk, c.answ_areas);
        }
        auto answ = of(v, MOD_CEN, MOD_EVE_CEN_RF_ANSW);
        EXPECT_EQ(answ.size(), c.answ >= 0 ? 1u : 0u);
        if (c.answ >= 0) {
            rf_cen_answ_t a;
            memcpy(&a, answ.at(0).par.data(), sizeof(a));
            EXPECT_EQ(a.answ, c.answ);
            EXPECT_EQ(a.src, CEN_SRC_REM);
        }
    }
}

TEST_F(rf_rep, tag_e_lock_reader_requests)
{
    const app_db_dev_rec_t rd = rf_dev("ALA026", 0x0D000001, [](app_db_dev_rec_t &r) {
        r.par.rfid.area_ins = 1;
        r.par.rfid.area_dis = 3;
        r.par.rfid.area_insp = 2;
    });
    // Length 12 is the code byte, ten tag characters and a battery byte.
    std::vector<u8> v = {0x42, 0x12, 12, 4, 'T', 'A', 'G', '0', '0', '0', '0', '0', '0', '1', 0x01};
    frame(2, 0x0D000001, v);
    auto s = sent_take();
    auto t = of(s, MOD_CEN, MOD_EVE_CEN_TAGELOCK);
    ASSERT_EQ(t.size(), 1u);
    rf_cen_tagelock_t te;
    memcpy(&te, t[0].par.data(), sizeof(te));
    EXPECT_EQ(te.code, 4);
    // The length is given explicitly, so the check does not depend on a terminating zero after the
    // ten characters.
    EXPECT_EQ(std::string(te.tag, 10), "TAG0000001");
    // The areas are not in the frame; they come from the reader's stored settings.
    EXPECT_EQ(te.area_dis, 3u);
    EXPECT_EQ(acts(s), std::to_string(rd.id) + ":bat-");
    // Index 3 is the code byte, behind two id bytes and the length. Just this byte changes, so it
    // alone sends the tag to MOD_PNP.
    v[3] = 240;                                         // enrolment read: the code text to enrolment
    frame(2, 0x0D000001, v);
    s = sent_take();
    auto p = of(s, MOD_PNP, MOD_EVE_PNP_TAGELOCK);
    ASSERT_EQ(p.size(), 1u);
    // The text starts at the second byte of the message and must end with a zero, as it is
    // compared as a C string.
    EXPECT_STREQ(reinterpret_cast<const char *>(p[0].par.data() + 1), "TAG0000001");
    EXPECT_EQ(of(s, MOD_CEN, MOD_EVE_CEN_VOX_ST_PLAY).size(), 1u);
}

TEST_F(rf_rep, jamming_configuration_and_reports)
{
    // The last byte is one less than the setting, 30 giving 0x1D or 29, but 1 stays 1 and does not
    // fall to 0. A setting of 0 also clears the first byte. The order matters: the last entry
    // leaves scan_sec at 0, which the reports below rely on for detection being off.
    static const struct { u32 scan_sec; const char *cfg; } cfgs[] = {{30, "0180501D"}, {1, "01805001"}, {0, "00805000"}};
    for (const auto &c : cfgs) {
        SCOPED_TRACE(c.scan_sec);
        set_sql("scan_sec = " + std::to_string(c.scan_sec));
        rf_test::pdus.clear();
        mod_rf_scan(MOD_EVE_RF_SCAN_REFRESH, MOD_CEN, nullptr);
        auto p = pdus_of(42);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(hex(p[0].data), c.cfg);
    }
    // detection off: a jamming report only clears
    const app_db_dev_rec_t cen = rf_dev("ALA001", 0);
    const std::string c = std::to_string(cen.id);
    sent_take();
    mod_psc_ind_t jam = item(43, {1, 0}), over = item(43, {0, 1});
    mod_rf_scan(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &jam);
    mod_rf_scan(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &over);
    // Both reports are taken together: the pair may give one anom- and one refresh request in all,
    // and no anom+.
    auto v = sent_take();
    EXPECT_EQ(acts(v), c + ":anom-");
    EXPECT_EQ(of(v, MOD_RF_SCAN, MOD_EVE_RF_SCAN_REFRESH).size(), 1u);       // asked to configure again
    // The new setting is followed by a refresh before the same report is played again, so the
    // single difference to the first one is that detection is on.
    set_sql("scan_sec = 30");
    mod_rf_scan(MOD_EVE_RF_SCAN_REFRESH, MOD_CEN, nullptr);
    mod_rf_scan(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &jam);
    EXPECT_EQ(acts(sent_take()), c + ":anom+");
}

TEST_F(rf_rep, built_in_tag_reader)
{
    // An item holds a kind, a length and the tag bytes, which are passed on as upper-case hex:
    // 0x0A 0x01 becomes "0A01". Eight bytes make 16 characters, the longest accepted. A ninth byte
    // has the tag refused, as a shortened text could match another tag. Kind 'A' goes to the
    // engine and to enrolment, 'a' to the engine alone.
    static const struct { const char *name; std::vector<u8> d; u32 tag_eve; const char *text; } cases[] = {
        {"toggle read: engine and enrolment", {'A', 2, 0x0A, 0x01}, MOD_EVE_CEN_RFID_TAG, "0A01"},
        {"arming read", {'a', 2, 0xA0, 0x10}, MOD_EVE_CEN_RFID_ARM, "A010"},
        {"other kind: nothing", {'x', 1, 0x01}, 0, ""},
        {"empty tag: nothing", {'A', 0}, 0, ""},
        {"length past the item: refused", {'A', 5, 1, 2}, 0, ""},
        {"8 bytes: the longest that fits a device serial", {'A', 8, 1, 2, 3, 4, 5, 6, 7, 0xFF}, MOD_EVE_CEN_RFID_TAG,
         "01020304050607FF"},
        {"9 bytes: refused, never cut short", {'A', 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, ""},
        {"17 bytes: refused", {'A', 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_psc_ind_t it = item(26, c.d);
        mod_rfia(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
        auto v = sent_take();
        auto t = c.tag_eve ? of(v, MOD_CEN, c.tag_eve) : std::vector<cen_sent_t>{};
        // The two events are added up, so a read reported as the other kind, or as both, fails the
        // case.
        EXPECT_EQ(of(v, MOD_CEN, MOD_EVE_CEN_RFID_TAG).size() + of(v, MOD_CEN, MOD_EVE_CEN_RFID_ARM).size(),
                  c.tag_eve ? 1u : 0u);
        if (c.tag_eve) {
            EXPECT_STREQ(reinterpret_cast<const char *>(t.at(0).par.data()), c.text);
        }
        EXPECT_EQ(of(v, MOD_PNP, MOD_EVE_PNP_TAG).size(), c.tag_eve == MOD_EVE_CEN_RFID_TAG ? 1u : 0u);
    }
}
