// The Event builders: the maintenance gate, the families, and each body byte for byte with the
// data set's state codes; the area list with its alarm memory.
#include "terminal/term_env.h"

// Sends indications with hand-built binary payloads and compares the Event XML that comes out,
// mostly as whole strings. Most tests go through ev(), which sends one indication, takes the
// resulting document and cuts the clock part off its end. The payload comes from u32s() and
// text_at(), and area_set() changes the database rows from which the area lists are built.
// Whatever a preparing step sends has to be taken with sent_take() before the next ev(), which
// expects one document at most. Area flags and maintenance stay in force between the calls of a
// test, so the steps cannot be reordered freely.
class term_ind : public term_env {
public:
    // Filled anew by SetUp() for each test. The tests use the id as payload and the tag_str as the
    // expected <Device>.
    app_db_dev_rec_t det{}, rep{}, rel{}, wire{};

protected:
    // The base environment has to be up before devices can be added. The final sent_take() drops
    // what these steps may have sent, so that a test's first ev() sees its own document alone.
    void SetUp() override
    {
        term_env::SetUp();
        builtins();
        det = dev_add("ALA009", 0x1);           // a detector in area 1
        rep = dev_add("ALA018", 0x1);           // a repeater
        rel = dev_add("ALA019", 0x1);           // a relay
        wire = dev_add("ALA020", 0x1);          // a wired output
        sent_take();
    }
    static std::string tag(const app_db_dev_rec_t &d) { return d.tag_str; }
    // Looks up a built-in device's tag by its sub-type. The prefix picks the group: "IOT001" is
    // searched under "IOT", "ALA101" under "ALARM". A failed lookup is reported, but the test goes
    // on with the empty tag of the zeroed record.
    static std::string tag_of(const char *sub)
    {
        app_db_dev_rec_t d = {};
        EXPECT_EQ(app_db_dev_unique_info_get(&d, strncmp(sub, "IOT", 3) == 0 ? "IOT" : "ALARM", sub), 1u) << sub;
        return d.tag_str;
    }
    // One indication's Event after its id and source ("" when none), the clock shown empty.
    static std::string ev(u32 kind, const std::vector<u8> &pay = {}, const char *target = "")
    {
        ind(kind, pay.data(), static_cast<u32>(pay.size()), target);
        auto v = docs();
        // An indication stopped by the gate leaves no document. The empty string stands for that,
        // and gate_by_kind_and_maintenance relies on it.
        if (v.empty()) return "";
        EXPECT_EQ(v.size(), 1u);
        std::string t = eve_tail(v[0]);
        const std::string end = "<Timestamp/><localdt/></Event>";
        // The ending is cut only when it is there. An Event that ends in another way keeps its
        // tail and so fails the caller's comparison.
        if (t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0) t.resize(t.size() - end.size());
        return t;
    }
    // Packs the words one after another, lowest byte first: 0xABC becomes BC 0A 00 00.
    static std::vector<u8> u32s(std::initializer_list<u32> w)
    {
        std::vector<u8> v;
        for (u32 x : w)
            for (int i = 0; i < 4; i++) v.push_back(static_cast<u8>(x >> (8 * i)));
        return v;
    }
    static void text_at(std::vector<u8> &v, u32 off, const std::string &s)
    {
        // Grows the payload to hold the text and one zero after it; a gap before the offset is
        // filled with zeros too. "12345" at 12 makes a 12-byte payload 18 bytes long. A buffer
        // that is already long enough keeps its size, and then the byte after the text must
        // already be zero, because the copy below writes no terminator.
        if (v.size() < off + s.size() + 1) v.resize(off + s.size() + 1, 0);
        memcpy(v.data() + off, s.data(), s.size());
    }
    // Takes the database's area number, which starts at 0, while the Event counts from 1:
    // area_set(1, ...) changes <Area id="2">. A failed ASSERT leaves this helper alone; the
    // calling test runs on, marked as failed.
    static void area_set(u32 myid, const std::string &assign)
    {
        ASSERT_EQ(svc_db_ram_exec(("UPDATE tbl_exe_area SET " + assign + " WHERE myid = " + std::to_string(myid)).c_str(), nullptr), 1u);
    }
    static const char *W;       // the web family and the version, as every Event has them
};
// The blank at the end lets the type attribute follow directly. An Event without a type has no
// such blank, so alarm_event cuts it off again.
const char *term_ind::W = "__com_target_family_web=\"\" protocolVersion=\"1.0\" ";

TEST_F(term_ind, gate_by_kind_and_maintenance)
{
    // The columns idle and maint hold the type expected outside and during maintenance; "" means
    // that no Event may be sent. The start of repeater programming is the one kind here that
    // passes in maintenance alone. TERM_IND_KIND_NUM probes the first value past the valid kinds.
    static const struct { const char *name; u32 kind; const char *idle, *maint; } cases[] = {
        {"central unit", TERM_IND_STATUS_CEN, "STATE", ""},
        {"device tamper", TERM_IND_DEV_TAMPER, "STATE", ""},
        {"intrusion alarm", TERM_IND_ALARM_INTRUSION, "ALARM", ""},
        {"notification state", TERM_IND_STATUS_NOTIFY, "STATE", ""},
        {"wired output on", TERM_IND_DEV_WIRE_OUT_ON, "STATE", ""},
        {"GSM state", TERM_IND_STATUS_GSM, "STATE", "STATE"},
        {"mains", TERM_IND_STATUS_POW, "STATE", "STATE"},
        {"sessions", TERM_IND_STATUS_SESSION, "STATE", "STATE"},
        {"repeater programming ends", TERM_IND_DEV_REPEATER_PROG_EXIT, "STATE", "STATE"},
        {"repeater programming starts", TERM_IND_DEV_REPEATER_PROG_ENTRY, "", "STATE"},
        {"area refresh", TERM_IND_AREA_REFRESH, "", ""},
        {"cameras resume", TERM_IND_TVCC_RESUME, "", ""},
        {"beyond the kinds", TERM_IND_KIND_NUM, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 m = 0; m < 2; m++) {
            if (m) {
                // Without maintenance the second pass would repeat the first one, so a failure
                // here ends the test.
                ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_9", "WS_LOCAL", 1), 1u);
                sent_take();
            }
            // Every kind gets the same payload, even those that expect another layout. That is
            // enough because only the presence of the Event and its type are checked here.
            std::string e = ev(c.kind, u32s({rep.id}));
            // Maintenance ends before the results are checked, so the next kind starts its first
            // pass in the idle state.
            if (m) app_cen_exe_maint_set(0, "TCP_9", "WS_LOCAL", 0);
            sent_take();
            const char *want = m ? c.maint : c.idle;
            if (!want[0]) {
                EXPECT_EQ(e, "") << "maintenance " << m;
            } else {
                EXPECT_NE(e.find(std::string("type=\"") + want + "\""), std::string::npos) << "maintenance " << m << ": " << e;
            }
        }
    }
}

TEST_F(term_ind, device_states_and_families)
{
    const std::string D = tag(det), R = tag(rep), L = tag(wire);
    // The attributes of an Event that also carries the app and cloud families. Both endings
    // include the ">" that closes the opening tag, because the body follows directly in the
    // comparison.
    const std::string all = "__com_target_family_apk=\"\" __com_target_family_cloud=\"\">";
    const std::string web_end = ">";
    // The devices are pointers to members, since a static table cannot hold records that each test
    // creates again. In these rows the detector's states carry the web family alone, while outputs
    // and repeater carry all three. The empty state of the failed repeater programming still
    // yields a <State> element, with nothing in it.
    static const struct { u32 kind; const app_db_dev_rec_t term_ind::*dev; const char *state; bool all; } cases[] = {
        {TERM_IND_DEV_PREALARM, &term_ind::det, "S00922", false},
        {TERM_IND_DEV_TAMPER, &term_ind::det, "S00904", false},
        {TERM_IND_DEV_ANTIMASK, &term_ind::det, "S00911", false},
        {TERM_IND_DEV_WIRE_OUT_ON, &term_ind::wire, "S02041", true},
        {TERM_IND_DEV_WIRE_OUT_OFF, &term_ind::wire, "S02042", true},
        {TERM_IND_DEV_REPEATER_PROG_KO, &term_ind::rep, "", true},
        {TERM_IND_DEV_REPEATER_PROG_EXIT, &term_ind::rep, "S01801", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const app_db_dev_rec_t &d = this->*c.dev;
        std::string want = std::string(W) + "type=\"STATE\" __com_target_except=\"\"" + (c.all ? " " + all : web_end) +
                           "<Device>" + tag(d) + "</Device><State>" + c.state + "</State>";
        EXPECT_EQ(ev(c.kind, u32s({d.id})), want);
    }
    // a device that cannot be read: the envelope alone
    EXPECT_EQ(ev(TERM_IND_DEV_TAMPER, u32s({999})), std::string(W) + "type=\"STATE\" __com_target_except=\"\">");
    // in maintenance, the start of the repeater's programming
    ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_9", "WS_LOCAL", 1), 1u);
    sent_take();
    EXPECT_EQ(ev(TERM_IND_DEV_REPEATER_PROG_ENTRY, u32s({rep.id})),
              std::string(W) + "type=\"STATE\" __com_target_except=\"\" " + all + "<Device>" + R + "</Device><State>S01837</State>");
}

// The central unit's state and the full area list, with the alarm memory written back.
TEST_F(term_ind, central_unit_areas_and_alarm_memory)
{
    const std::string C = tag(cen_dev);
    auto cen = [&]() { return ev(TERM_IND_STATUS_CEN); };
    // The start shared by the central unit's Events, up to the area list; only the state code
    // varies.
    auto head = [&](const char *st) {
        return std::string(W) + "type=\"STATE\" __com_target_except=\"\" __com_target_family_apk=\"\" "
                                "__com_target_family_cloud=\"\"><Device>" + C + "</Device><State>" + st + "</State>";
    };
    EXPECT_EQ(cen(), head("S00121") + "<Areas><Area id=\"1\" st=\"0\" /><Area id=\"2\" st=\"0\" /><Area id=\"3\" st=\"0\" /></Areas>");
    // Area 1 is armed and has no exit time left, so it shows 2. Area 2 is armed with 12 seconds to
    // run and shows 1 with texit="12". Area 3 is untouched and stays 0.
    area_set(0, "ins_flg = 1");
    area_set(1, "ins_flg = 1, ins_sec = 12");
    EXPECT_EQ(cen(), head("S00122") + "<Areas><Area id=\"1\" st=\"2\" /><Area id=\"2\" st=\"1\" texit=\"12\" />"
                                      "<Area id=\"3\" st=\"0\" /></Areas>");
    // exit time while the setting is 0 shows armed
    set_sql("texit = 0");
    // Area 2 still has ins_sec = 12 from above, yet shows 2 now that the setting is 0. Area 3 is
    // armed and tampered, and the tamper wins: 4 instead of 2.
    area_set(2, "ins_flg = 1, tamper_flg = 1");
    EXPECT_EQ(cen(), head("S00120") + "<Areas><Area id=\"1\" st=\"2\" /><Area id=\"2\" st=\"2\" /><Area id=\"3\" st=\"4\" /></Areas>");
    // Takes the tamper away again, so that area 3 shows a plain 2 in the lists below.
    area_set(2, "tamper_flg = 0");
    // an alarm: shown 3 and kept
    area_set(0, "alarm_flg = 1");
    EXPECT_EQ(cen(), head("S00127") + "<Areas><Area id=\"1\" st=\"3\" /><Area id=\"2\" st=\"2\" /><Area id=\"3\" st=\"2\" /></Areas>");
    // Building the Event has a side effect: it writes the alarm into keep_alarm_flg of the area.
    // The next step depends on this.
    EXPECT_EQ(area(0).keep_alarm_flg, 1u);
    // The alarm itself is over, but area 1 goes on showing 3 and the unit S00127, because the kept
    // flag counts as long as the area is armed.
    area_set(0, "alarm_flg = 0");
    EXPECT_EQ(cen(), head("S00127") + "<Areas><Area id=\"1\" st=\"3\" /><Area id=\"2\" st=\"2\" /><Area id=\"3\" st=\"2\" /></Areas>");
    // disarmed: the memory cleared by the first state shown
    area_set(0, "ins_flg = 0");
    area_set(1, "ins_flg = 0");
    area_set(2, "ins_flg = 0");
    EXPECT_EQ(cen(), head("S00121") + "<Areas><Area id=\"1\" st=\"0\" /><Area id=\"2\" st=\"0\" /><Area id=\"3\" st=\"0\" /></Areas>");
    // The Event just built has also reset the flag in the database, not merely left it out of the
    // list.
    EXPECT_EQ(area(0).keep_alarm_flg, 0u);
    // Arming again must not bring the old alarm back. With a flag left over from before, the state
    // would be S00127 again.
    area_set(0, "ins_flg = 1");
    EXPECT_EQ(cen().find("S00127"), std::string::npos);
    // a device alarm shows the kept-alarm state and the full list too
    EXPECT_EQ(ev(TERM_IND_DEV_ALARM, u32s({det.id})),
              std::string(W) + "type=\"STATE\" __com_target_except=\"\"><Device>" + tag(det) + "</Device><State>S00127</State>"
                               "<Areas><Area id=\"1\" st=\"2\" /><Area id=\"2\" st=\"0\" /><Area id=\"3\" st=\"0\" /></Areas>");
}

TEST_F(term_ind, alarm_event)
{
    char type1[64] = "", type114[64] = "";
    // The expected type text is read from the catalogue, so the test does not depend on its
    // wording.
    ASSERT_EQ(app_info_log_eve_id_to_type_str(type1, sizeof(type1), 1, 0), 1u);
    // the catalogue has no type for the pre-alarm's code: no type and no body
    ASSERT_EQ(app_info_log_eve_id_to_type_str(type114, sizeof(type114), 114, 0), 0u);
    // The area is in alarm, yet the list below shows st="2": the short list used by alarm Events
    // tells armed from disarmed and does not show the alarm as 3.
    area_set(0, "ins_flg = 1, alarm_flg = 1");
    const std::string body = "<Device>" + tag(det) + "</Device><Type>" + type1 +
                             "</Type><imq>0</imq><Areas><Area id=\"1\" st=\"2\" /><Area id=\"2\" st=\"0\" /><Area id=\"3\" st=\"0\" /></Areas>";
    EXPECT_EQ(ev(TERM_IND_ALARM_INTRUSION, u32s({det.id})),
              std::string(W) + "type=\"ALARM\" __com_target_family_apk=\"\" __com_target_family_cloud=\"\">" + body);
    EXPECT_EQ(area(0).keep_alarm_flg, 0u);                          // the short list writes nothing
    // With no catalogue type, the type attribute, the families and the body are all missing. What
    // remains is W without its final blank, closed by ">".
    EXPECT_EQ(ev(TERM_IND_ALARM_PREALARM, u32s({det.id})), std::string(W).substr(0, strlen(W) - 1) + ">");
    // The setting turns <imq>0</imq> into <imq>1</imq>; nothing in the payload changes for it.
    set_sql("imq_ena_flg = 1");
    EXPECT_NE(ev(28, u32s({det.id})).find("</Type><imq>1</imq>"), std::string::npos);
    // A device that cannot be read costs the body alone. The type and the families stay, unlike
    // the case without a catalogue type above.
    EXPECT_EQ(ev(TERM_IND_ALARM_INTRUSION, u32s({999})), std::string(W) + "type=\"ALARM\" __com_target_family_apk=\"\" "
                                                                          "__com_target_family_cloud=\"\">");
}

TEST_F(term_ind, notification_state)
{
    const u32 T = 1736942400;
    // Inserts one notification. The vdev value packs the device id in the low bits and the kind of
    // anomaly in the bits above.
    auto notify = [&](u32 vdev, u32 area, u32 ts, u32 cnt) {
        app_db_exe_vdev_notify_rec_t r = {0, area, cnt, ts, vdev};
        ASSERT_EQ(app_db_exe_vdev_notify_rec_insert(&r), 1u);
    };
    // The two rows for this detector differ in area and are merged: the Event shows time T + 5 and
    // count 2 as inserted here, not the sum 3. The relay and the missing device are newer than the
    // door, so they must be dropped before the rows are numbered; the door is still Anom 1.
    notify(det.id | 0x200000, 0, T + 5, 2);         // alarm
    notify(det.id | 0x200000, 1, T + 3, 1);         // the same in another area: one row
    notify(wire.id | 0x10000, 0, T + 9, 1);         // door, newest
    notify(rel.id | 0x400000, 0, T + 20, 1);        // chime only: not shown
    notify(999 | 0x8000, 0, T + 30, 1);             // a device that is gone
    // The first two words turn on the warning and the list. The third is the mask of flushed
    // areas: 0x5 has bits 0 and 2 set, which prints as "1-3", one place per area with a dash where
    // the bit is clear.
    std::vector<u8> pay = u32s({1, 1, 0x5});
    // The five digits must not appear in the Event; login_code shows six stars instead.
    text_at(pay, 12, "12345");
    text_at(pay, 19, "C00108");
    // Makes room for the last word at offset 36. The zeros also end the command text.
    pay.resize(40, 0);
    // Bit 1 alone stands for area 2 and prints as "-2-".
    const u32 cmd_msk = 0x2;
    memcpy(pay.data() + 36, &cmd_msk, 4);
    // Both alarm flags are set, but this Event uses the short list as well, so area 1 shows 2.
    area_set(0, "ins_flg = 1, alarm_flg = 1, keep_alarm_flg = 1");
    char dt5[32], dt9[32];
    // The expected local times come from the same conversion as the Event's, so the test holds in
    // any time zone.
    prog_date_time_ts_to_local_dt(dt5, sizeof(dt5), T + 5);
    prog_date_time_ts_to_local_dt(dt9, sizeof(dt9), T + 9);
    EXPECT_EQ(ev(TERM_IND_STATUS_NOTIFY, pay),
              std::string(W) + "type=\"STATE\"><Device>" + tag(cen_dev) + "</Device><State>S00122</State>"
              "<Areas><Area id=\"1\" st=\"2\" /><Area id=\"2\" st=\"0\" /><Area id=\"3\" st=\"0\" /></Areas>"
              "<Anoms warning=\"1\" flush_area=\"1-3\" login_code=\"******\" command=\"C00108\" cmd_area=\"-2-\">"
              "<Anom id=\"1\"><id>" + tag(wire) + "</id><Timestamp>" + std::to_string(T + 9) + "</Timestamp><localdt>" + dt9 +
              "</localdt><State>S02003</State><cnt>1</cnt></Anom>"
              "<Anom id=\"2\"><id>" + tag(det) + "</id><Timestamp>" + std::to_string(T + 5) + "</Timestamp><localdt>" + dt5 +
              "</localdt><State>S00902</State><cnt>2</cnt></Anom></Anoms>");
    // without the list, no code and no masks
    std::vector<u8> bare = u32s({0, 0, 0});
    // Zeros in place of both texts and the last mask: each gives an empty attribute. An empty mask
    // prints as "", not as three dashes.
    bare.resize(40, 0);
    // The notifications are still in the database; it is the payload that leaves the list out, and
    // <Anoms> closes itself.
    EXPECT_EQ(ev(TERM_IND_STATUS_NOTIFY, bare),
              std::string(W) + "type=\"STATE\"><Device>" + tag(cen_dev) + "</Device><State>S00122</State>"
              "<Areas><Area id=\"1\" st=\"2\" /><Area id=\"2\" st=\"0\" /><Area id=\"3\" st=\"0\" /></Areas>"
              "<Anoms warning=\"0\" flush_area=\"\" login_code=\"\" command=\"\" cmd_area=\"\" />");
}

TEST_F(term_ind, vdev_kind_bit_order)
{
    // Where several kind bits are set, one wins: door over alarm, tamper over alarm, STATE_MEDIC
    // over pre-alarm. STATE_NUM means that there is no state to show, as for 0x400000, the bit of
    // the chime row that notification_state expects to be left out.
    static const struct { u32 bits; u32 state; } cases[] = {
        {0x10000, STATE_DOOR},   {0x10000 | 0x200000, STATE_DOOR},   {0x200000, STATE_ALARM},
        {0x8000 | 0x200000, STATE_TAMPER}, {0x1000, STATE_TAMPER_C}, {0x2000, STATE_ANOM_PRESENCE},
        {0x4000, STATE_ANOM_B},  {0x8000000, STATE_CFG_KO},          {0x80000000, STATE_PREALARM},
        {0x80000000 | 0x40000000, STATE_MEDIC},                      {0x400000, STATE_NUM},
        {0, STATE_NUM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        // 0x123 stands for a device id in the low bits and must not change the result.
        EXPECT_EQ(app_term_vdev_state_get(c.bits | 0x123), c.state);
    }
}

TEST_F(term_ind, built_in_device_states)
{
    auto st = [&](const char *sub, const std::string &body, const char *type = "STATE") {
        return std::string(W) + "type=\"" + type + "\"><Device>" + tag_of(sub) + "</Device>" + body;
    };
    // Layout of the GSM payload: a state byte, a second byte, the operator at 2 and the IMEI at
    // 19. The 15 digits end at 33, so byte 34 is the terminating zero and 35 bytes are just
    // enough.
    std::vector<u8> gsm(35, 0);
    gsm[0] = 2;
    gsm[1] = 3;
    text_at(gsm, 2, "OPER");
    text_at(gsm, 19, "123456789012345");
    // Differs in the state byte alone. The operator's name is still in the payload, but the Event
    // has to show NO SIM.
    std::vector<u8> nosim = gsm;
    nosim[0] = 3;
    // Six words, then the address at 24. The last word is the one set to 2, for the second block.
    std::vector<u8> zel = u32s({1, 0, 0, 0, 0, 2});
    text_at(zel, 24, "192.168.1.9");
    std::vector<u8> iot = u32s({1});
    text_at(iot, 4, "10.0.0.9");
    std::vector<u8> rf;
    text_at(rf, 0, "12345678 4203 01");
    static const u8 bat[2] = {2, 55};
    // A pay value of 0 or more is sent as one word; a negative one picks a payload built above.
    // Unknown values do not all end alike: the cloud shows "?", the dashboard an empty state.
    static const struct { const char *name; u32 kind; int pay; const char *sub, *body; } cases[] = {
        {"mains on", TERM_IND_STATUS_POW, 1, "ALA101", "<State>S10102</State>"},
        {"mains off", TERM_IND_STATUS_POW, 0, "ALA101", "<State>S10101</State>"},
        {"battery", TERM_IND_STATUS_POW_BAT, -1, "ALA104", "<Info>55%</Info><State>S10404</State>"},
        {"clock", TERM_IND_STATUS_RTC, 0, "ALA100", "<State>S10002</State>"},
        {"no session", TERM_IND_STATUS_SESSION, 0, "ALA103", "<State>S10301</State>"},
        {"sessions", TERM_IND_STATUS_SESSION, 2, "ALA103", "<State>S10302</State>"},
        {"cloud off", TERM_IND_STATUS_CLOUD, 1, "ALA105", "<State>1</State>"},
        {"cloud on, no mobile link", TERM_IND_STATUS_CLOUD, 3, "ALA105", "<State>3</State>"},
        {"cloud unknown", TERM_IND_STATUS_CLOUD, 7, "ALA105", "<State>?</State>"},
        {"dashboard", TERM_IND_STATUS_DASH, 1, "ALA107", "<State>S10766</State>"},
        {"dashboard unknown", TERM_IND_STATUS_DASH, 5, "ALA107", "<State></State>"},
        {"GSM on air", TERM_IND_STATUS_GSM, -2, "ALA004", "<Info>OPER</Info><State>S00404</State><IMEI>123456789012345</IMEI>"},
        {"GSM no SIM", TERM_IND_STATUS_GSM, -3, "ALA004", "<Info>NO SIM</Info><State>S00400</State><IMEI>123456789012345</IMEI>"},
        {"automation, second block", TERM_IND_STATUS_ZEL_AUTOMATION, -4, "ALA108", "<State>S10803</State><ip>192.168.1.9</ip>"},
        {"IoT gateway", TERM_IND_STATUS_IOT, -5, "IOT001", "<State>S10902</State><ip>10.0.0.9</ip>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> p;
        switch (c.pay) {
        case -1: p.assign(bat, bat + 2); break;
        case -2: p = gsm; break;
        case -3: p = nosim; break;
        case -4: p = zel; break;
        case -5: p = iot; break;
        default: p = u32s({static_cast<u32>(c.pay)}); break;
        }
        // The mains payload is a single byte. The word was packed lowest byte first, so the byte
        // that stays holds the value.
        if (c.kind == TERM_IND_STATUS_POW) p.resize(1);
        EXPECT_EQ(ev(c.kind, p), st(c.sub, c.body));
    }
    EXPECT_EQ(ev(TERM_IND_STATUS_TELEGEST, u32s({2, 1})), st("ALA106", "<State>2</State><ShareStatus>1</ShareStatus>"));
    // A share status of 7 is not a known one and is shown as -1, while the state 0 passes
    // unchanged.
    EXPECT_EQ(ev(TERM_IND_STATUS_TELEGEST, u32s({0, 7})), st("ALA106", "<State>0</State><ShareStatus>-1</ShareStatus>"));
    // The first word gives the result, the second and fourth are printed as eight hex digits;
    // 0x22, the third, does not appear.
    EXPECT_EQ(ev(TERM_IND_MAC_LOAD, u32s({1, 0x11, 0x22, 0xABC})),
              std::string(W) + "type=\"TEST\"><act>LOAD</act><par>00000011</par><par2>00000ABC</par2><res>LOADED</res>");
    // The payload ends after the result word, and the missing parameters read as zero.
    EXPECT_EQ(ev(TERM_IND_MAC_SAVE, u32s({0})),
              std::string(W) + "type=\"TEST\"><act>SAVE</act><par>00000000</par><par2>00000000</par2><res>ERROR</res>");
    EXPECT_EQ(ev(TERM_IND_RF_TEST, rf), std::string(W) + "type=\"TEST\"><type>RF</type><content>12345678 4203 01</content>");
    // The value 5 gives a plain state and a different extended one; with 2, below, both are
    // S01941.
    EXPECT_EQ(ev(TERM_IND_STATUS_RELAY, u32s({rel.id, 5})),
              std::string(W) + "type=\"STATE\" __com_target_except=\"\" __com_target_family_apk=\"\" __com_target_family_cloud=\"\">"
                               "<Device>" + tag(rel) + "</Device><State>S01942</State><ExtendedState>S01946</ExtendedState>");
    EXPECT_EQ(ev(TERM_IND_STATUS_RELAY, u32s({rel.id, 2})).find("<State>S01941</State><ExtendedState>S01941</ExtendedState>") !=
                  std::string::npos, true);
    // the GSM device removed: the most recent deleted one, without its details
    app_db_dev_rec_t g = {};
    ASSERT_EQ(app_db_dev_unique_info_get(&g, "ALARM", "ALA004"), 1u);
    // Kept before the deletion, to compare with the tag found afterwards.
    const std::string gtag = g.tag_str;
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE id = " + std::to_string(g.id)).c_str(), nullptr), 1u);
    // The payload still reports a network, an operator and an IMEI. With the device deleted none
    // of them is shown, and the state falls back to S00400.
    EXPECT_EQ(ev(TERM_IND_STATUS_GSM, gsm),
              std::string(W) + "type=\"STATE\"><Device>" + gtag + "</Device><Info></Info><State>S00400</State><IMEI></IMEI>");
}

TEST_F(term_ind, wifi_state)
{
    // Offline gives S10200 whatever the mode. Modes 1 and 4 ignore the level, and mode 5 needs
    // level 3 for S10206. In mode 2 levels 1 to 3 give S10202 to S10204, while 0 and the
    // out-of-range 9 both give S10201.
    static const struct { u32 online; u8 mode, level; const char *st; } cases[] = {
        {0, 2, 3, "S10200"}, {1, 1, 0, "S10205"}, {1, 4, 2, "S10205"}, {1, 5, 3, "S10206"}, {1, 5, 2, "S10200"},
        {1, 2, 1, "S10202"}, {1, 2, 2, "S10203"}, {1, 2, 3, "S10204"}, {1, 2, 0, "S10201"}, {1, 2, 9, "S10201"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.st) + " " + std::to_string(c.mode) + "/" + std::to_string(c.level));
        std::vector<u8> p = u32s({c.online});
        p.push_back(c.mode);
        p.push_back(c.level);
        EXPECT_EQ(ev(TERM_IND_STATUS_WIFI, p), std::string(W) + "type=\"STATE\"><Device>" + tag_of("ALA102") +
                                                   "</Device><State>" + c.st + "</State>");
    }
}

TEST_F(term_ind, maintenance_and_home_states)
{
    const std::string C = tag(cen_dev);
    ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_9", "WS_LOCAL", 1), 1u);
    sent_take();
    // The payload is the on/off word followed by the session's name, which comes back in
    // __com_target_except.
    std::vector<u8> p = u32s({1});
    text_at(p, 4, "TCP_9");
    EXPECT_EQ(ev(TERM_IND_STATUS_MAINT, p), std::string(W) + "type=\"STATE\" __com_target_except=\"TCP_9\"><Device>" + C +
                                                "</Device><State>S00125</State><maint_ip></maint_ip>");
    app_cen_exe_maint_set(0, "TCP_9", "WS_LOCAL", 0);
    sent_take();
    // Built anew, because text_at() never shortens a payload.
    p = u32s({0});
    text_at(p, 4, "TCP_9");
    EXPECT_EQ(ev(TERM_IND_STATUS_MAINT, p), std::string(W) + "type=\"STATE\" __com_target_except=\"TCP_9\"><Device>" + C +
                                                "</Device><State>S00124</State>");
    // home for one session reaches that session alone
    ind(TERM_IND_HOME, nullptr, 0, "TCP_3");
    auto v = docs();
    // Stops here when nothing was sent, before v[0] is read.
    ASSERT_EQ(v.size(), 1u);
    // __com_target stands between the family and the version, so the shared prefix W cannot be
    // used.
    EXPECT_EQ(eve_tail(v[0]), "__com_target_family_web=\"\" __com_target=\"TCP_3\" protocolVersion=\"1.0\" type=\"STATE\" "
                              "__com_target_except=\"\"><Device>" + C + "</Device><State>S00126</State><Timestamp/><localdt/></Event>");
}
