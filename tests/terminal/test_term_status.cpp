// The STATUS request (device states, "Excluded", properties, the app's view, the refresh burst and
// the engine gate) and the STATE request (display commands from the local screen only, the speaker
// level, the anomaly acknowledgement).
#include <fstream>
#include "terminal/term_page_env.h"

namespace {
// The "Device" element of a tag in a STATUS answer ("" when absent).
std::string dev_of(const std::string &r, const std::string &tag)
{
    // The closing quote and bracket are part of the search, so a tag that is the start of a longer
    // one does not match it. The 9 below is the length of the closing tag.
    size_t a = r.find("<Device id=\"" + tag + "\">");
    if (a == std::string::npos) return "";
    return r.substr(a, r.find("</Device>", a) + 9 - a);
}
}  // namespace

class status_req : public page_env {
protected:
    void SetUp() override
    {
        page_env::SetUp();
        areas(2);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_st", nullptr), 1u);
    }
    // Adds one status row for a device. The key is the device id combined with the event bit, so
    // one device can have a row for each bit; flg is 1 for active and 0 for idle.
    static void st_row(u32 dev_id, u32 bit, u32 flg)
    {
        ASSERT_EQ(svc_db_ram_exec(("INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (" +
                                   std::to_string(dev_id | bit) + ", " + std::to_string(flg) + ", 0, 0)").c_str(),
                                  nullptr),
                  1u);
    }
    // Takes the State text from the panel's own function instead of writing it out here. It may be
    // empty for STATE_OK, and the answer then has no State element.
    static std::string code(u32 state, const char *sub) { return app_info_state_desc_get(state, "ALARM", sub); }
    // a paired phone PHONE1 of a user of its own, connected on session 6
    void phone_on_session_6(void)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        u.role = 3;
        u.app_ena_flg = 1;
        snprintf(u.code_str, sizeof(u.code_str), "13579");
        // The user goes in first because the phone's record needs the id that this insert gives.
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
        app_db_apk_rec_t a;
        app_db_apk_rec_getdef(&a);
        snprintf(a.sn_str, sizeof(a.sn_str), "PHONE1");
        a.user_id = u.id;
        ASSERT_EQ(app_db_apk_rec_insert(&a), 1u);
        // Opens the session; the loop below then finds it in term_var and links it to the phone's
        // record, since no pairing request is sent here.
        client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 6, "PHONE1");
        for (u32 i = 0; i < term_var.ses_cnt; i++)
            if (term_var.ses[i].ses_id == 6) term_var.ses[i].apk_id = a.id;     // as its PAIRING or INFO made it
    }
};

TEST_F(status_req, excluded_is_shown_by_kind_order_and_mode)
{
    // An empty excluded means that the answer has no Excluded element, not that it is false. The
    // order number matters as much as the kind: with child_valid 0, ALA036 has no element at order
    // 2 but shows false at order 3. For ALA020 the input mode or the key mode decides as well. A
    // device with ena_flg 0 shows true.
    static const struct { const char *name, *sub; u32 ord; void (*fix)(app_db_dev_rec_t &); const char *excluded; } cases[] = {
        {"a door contact", "ALA010", 0, nullptr, "false"},
        {"an excluded door contact", "ALA010", 0, [](app_db_dev_rec_t &r) { r.ena_flg = 0; }, "true"},
        {"a siren", "ALA015", 0, nullptr, ""},
        {"a bus siren", "ALA034", 0, nullptr, ""},
        {"a relay", "ALA019", 0, nullptr, ""},
        {"the wire interface itself", "ALA020", 0, nullptr, ""},
        {"a wired output", "ALA020", 9, nullptr, ""},
        {"a wired input", "ALA020", 3, [](app_db_dev_rec_t &r) { r.par.wire.cfg_wire_in_mode = 1; }, "false"},
        {"a wired input of mode 6", "ALA020", 14, [](app_db_dev_rec_t &r) { r.par.wire.cfg_wire_in_mode = 6; }, ""},
        {"the key input, key mode 0", "ALA020", 11, [](app_db_dev_rec_t &r) { r.par.wire.wire_type = 3, r.par.wire.wire_key_mode = 0; }, ""},
        {"the key input, key mode 1", "ALA020", 11, [](app_db_dev_rec_t &r) { r.par.wire.wire_type = 3, r.par.wire.wire_key_mode = 1; }, "false"},
        {"a channel of physical mode 0", "ALA009", 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 0; }, ""},
        {"a channel of physical mode 1", "ALA021", 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 1; }, "false"},
        {"a main row of physical mode 0", "ALA024", 0, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 0; }, "false"},
        {"a channel of alarm mode 0", "ALA012", 2, [](app_db_dev_rec_t &r) { r.par.sen.alarm_mode = 0; }, ""},
        {"a sub-input not in use", "ALA036", 2, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 0; }, ""},
        {"a sub-input past the two", "ALA036", 3, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 0; }, "false"},
        {"a sub-input in use", "ALA039", 6, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 1; }, "false"},
        {"a sixth sub-input not in use", "ALA041", 6, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 0; }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const app_db_dev_rec_t d = dev_add(c.sub, 1, 0, c.ord, c.fix);
        const std::string r = ask("STATUS", "<Device>" + std::string(d.tag_str) + "</Device>");
        const std::string el = dev_of(r, d.tag_str);
        // A device missing from the answer would also have no Excluded element and would pass the
        // cases that expect none, so its presence is checked first.
        ASSERT_NE(el, "") << r;
        // The qualified name is needed because the local string el hides the method.
        EXPECT_EQ(page_env::el(el, "Excluded"), c.excluded[0] ? c.excluded : "<none>") << el;
    }
}

TEST_F(status_req, state_is_the_last_active_row_and_the_battery_a_property)
{
    // Rows are inserted in the order listed, and the last active one gives the state: tamper 1
    // then alarm 0 leaves tamper. The battery property is separate, so low battery then tamper
    // gives the tamper state and still Ko. An empty bat means no battery row and no property.
    static const struct { const char *name; std::vector<std::pair<u32, u32>> rows; u32 state; const char *bat; } cases[] = {
        {"no row: OK", {}, STATE_OK, ""},
        {"tamper then low battery: the battery", {{VDEV_TAMPER_BIT, 1}, {VDEV_BAT_BIT, 1}}, STATE_BAT, "Ko"},
        {"low battery then tamper: the tamper", {{VDEV_BAT_BIT, 1}, {VDEV_TAMPER_BIT, 1}}, STATE_TAMPER, "Ko"},
        {"an idle battery row: OK, battery good", {{VDEV_BAT_BIT, 0}}, STATE_OK, "Ok"},
        {"an idle row does not decide", {{VDEV_TAMPER_BIT, 1}, {VDEV_ALARM_BIT, 0}}, STATE_TAMPER, ""},
        {"a chime row leaves it", {{VDEV_ALARM_BIT, 1}, {VDEV_CHIME_BIT, 1}}, STATE_ALARM, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_st", nullptr), 1u);
        // The firmware version gives each device one property whatever its rows are, so the count
        // below is 1 without a battery row and 2 with one.
        const app_db_dev_rec_t d = dev_add("ALA010", 1, 0, 0, [](app_db_dev_rec_t &r) {
            snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "1.2.3");
        });
        for (const auto &row : c.rows) st_row(d.id, row.first, row.second);
        const std::string el = dev_of(ask("STATUS", "<Device>" + std::string(d.tag_str) + "</Device>"), d.tag_str);
        const std::string want = code(c.state, "ALA010");
        // An empty text is turned into an expected missing State below. For states other than OK
        // that would let a lost description pass, so it is ruled out here.
        ASSERT_TRUE(c.state == STATE_OK || !want.empty());
        EXPECT_EQ(page_env::el(el, "State"), want.empty() ? "<none>" : want) << el;     // no empty "State"
        EXPECT_NE(el.find("<Properties><Property name=\""), std::string::npos) << el;
        EXPECT_NE(el.find(" 1.2.3\" value=\"\" />"), std::string::npos) << el;      // firmware, then the battery
        size_t props = 0;
        for (size_t p = el.find("<Property "); p != std::string::npos; p = el.find("<Property ", p + 1)) props++;
        EXPECT_EQ(props, c.bat[0] ? 2u : 1u) << el;
        if (c.bat[0]) {
            char t[129] = "";
            // The label is looked up by its key, so the test does not fix its wording. The closing
            // tag in the search below requires the battery to be the last property.
            app_info_str_lang_translate(c.bat[0] == 'K' ? "@PropertyBatteryLevelKo" : "@PropertyBatteryLevelOk", t, sizeof(t));
            EXPECT_NE(el.find(std::string("<Property name=\"") + t + "\" value=\"\" /></Properties>"), std::string::npos) << el;
        }
    }
    // the mixed row: alarm and technical is technical
    EXPECT_EQ(app_term_status_state_of(STATE_OK, 5 | VDEV_ALARM_BIT | VDEV_TECNO_BIT, 1), static_cast<u32>(STATE_TECNO));
    EXPECT_EQ(app_term_status_state_of(STATE_DOOR, 5 | VDEV_CFG_BIT, 1), static_cast<u32>(STATE_DOOR));
}

TEST_F(status_req, central_unit_camera_tag_and_a_filter_naming_nothing)
{
    const app_db_dev_rec_t cam = dev_add("ALA017", 1, 0, 0, [](app_db_dev_rec_t &r) {
        snprintf(r.sn_str, sizeof(r.sn_str), "00:11:22:33:44:55");
        r.par.cam.ip = util_pnl_ip_adr_str_to_bin("192.168.1.20");
    });
    const app_db_dev_rec_t tag = dev_add("ALA008", 1);
    const std::string r = ask("STATUS", "");
    const std::string cu = dev_of(r, cen_dev.tag_str);
    // The status table is empty, yet the central unit shows STATE_DIS and not OK as a door contact
    // without rows does. It also lists the two areas SetUp made.
    EXPECT_EQ(page_env::el(cu, "State"), code(STATE_DIS, "ALA001"));
    EXPECT_NE(cu.find("<Areas><Area id=\"1\" st=\"0\" /><Area id=\"2\" st=\"0\" /></Areas>"), std::string::npos) << cu;
    const std::string c = dev_of(r, cam.tag_str);
    EXPECT_NE(c.find(" 00:11:22:33:44:55\" value=\"\" />"), std::string::npos) << c;
    EXPECT_NE(c.find(" 192.168.1.20\" value=\"\" />"), std::string::npos) << c;
    EXPECT_NE(dev_of(r, tag.tag_str).find("<Properties><Property name=\"\" value=\"\" /></Properties>"), std::string::npos);
    // the devices in id order
    EXPECT_LT(r.find(cam.tag_str), r.find(tag.tag_str));
    // a filter naming no device: an empty list
    EXPECT_EQ(ask("STATUS", "<Device>ZZ999</Device>"), "<Devices />");
}

// The whole answer over a fixture of every kind the answer reads differently (class parameters,
// outputs, the central unit, a camera, a tag, a deleted device, status and battery rows), for the
// local screen and for an app, against the answer the panel gave before STATUS read every device's
// parameters in one pass (status_mixed.xml, two lines: the local screen's and the app's).
TEST_F(status_req, whole_answer_of_mixed_devices_is_unchanged)
{
    // The order of this table is part of the test: status rows are attached by index (0, 1 and 10,
    // the ALA009 main row), the last entry is the one deleted, and the stored answers were made
    // from these devices. Adding or moving an entry that is listed means new lines in
    // status_mixed.xml.
    static const struct { const char *sub; u32 ord; void (*fix)(app_db_dev_rec_t &); } devs[] = {
        {"ALA010", 0, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "1.2.3"); }},
        {"ALA010", 0, [](app_db_dev_rec_t &r) { r.ena_flg = 0; }},
        {"ALA015", 0, nullptr},
        {"ALA019", 0, nullptr},
        {"ALA037", 0, nullptr},
        {"ALA020", 0, nullptr},
        {"ALA020", 9, nullptr},
        {"ALA020", 3, [](app_db_dev_rec_t &r) { r.par.wire.cfg_wire_in_mode = 1; }},
        {"ALA020", 14, [](app_db_dev_rec_t &r) { r.par.wire.cfg_wire_in_mode = 6; }},
        {"ALA020", 11, [](app_db_dev_rec_t &r) { r.par.wire.wire_type = 3, r.par.wire.wire_key_mode = 1; }},
        {"ALA009", 0, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 1; }},
        {"ALA009", 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 0; }},
        {"ALA021", 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 1; }},
        {"ALA024", 2, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 0; }},
        {"ALA012", 2, [](app_db_dev_rec_t &r) { r.par.sen.alarm_mode = 0; }},
        {"ALA012", 3, [](app_db_dev_rec_t &r) { r.par.sen.alarm_mode = 2; }},
        {"ALA036", 1, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 1; }},
        {"ALA036", 2, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 0; }},
        {"ALA039", 6, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 1; }},
        {"ALA041", 5, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 0; }},
        {"ALA017", 0, [](app_db_dev_rec_t &r) {
             snprintf(r.sn_str, sizeof(r.sn_str), "00:11:22:33:44:55");
             r.par.cam.ip = util_pnl_ip_adr_str_to_bin("192.168.1.20");
         }},
        {"ALA008", 0, nullptr},
        {"ALA010", 0, nullptr},
    };
    std::vector<app_db_dev_rec_t> added;
    for (const auto &d : devs) added.push_back(dev_add(d.sub, 1, 0, d.ord, d.fix));
    // a deleted device is left out
    ASSERT_TRUE(svc_db_conn_exec(SVC_DB_FILE, ("UPDATE tbl_dev SET del_flg = 1 WHERE id = " +
                                               std::to_string(added.back().id)).c_str(), nullptr, 0, nullptr));
    st_row(added[0].id, VDEV_TAMPER_BIT, 1);
    st_row(added[0].id, VDEV_BAT_BIT, 0);
    st_row(added[1].id, VDEV_BAT_BIT, 1);
    st_row(added[10].id, VDEV_ALARM_BIT, 1);
    // Each answer must be a single line of the file, as getline takes one line for each source. If
    // the file cannot be opened, both strings stay empty and the comparisons fail.
    std::ifstream in(PANEL_FIXTURES_DIR "/status_mixed.xml");
    std::string local, app;
    std::getline(in, local);
    std::getline(in, app);
    EXPECT_EQ(ask("STATUS", ""), local);
    EXPECT_EQ(ask("STATUS", "", COM_SOURCE_APK_WIFI), app);
}

// A filter reads its one device by its own queries (its tag, its status rows, its parameters): the
// device's element is the one the full answer holds, for every kind of the mixed fixture, on the
// local screen and for an app, with status rows of its own and of its neighbours.
TEST_F(status_req, one_device_answer_is_its_element_of_the_full_answer)
{
    // The full answer is the reference here, so a kind added at the end needs no stored text. The
    // status rows below go by index, so an entry put in between would shift them.
    static const struct { const char *sub; u32 ord; void (*fix)(app_db_dev_rec_t &); } devs[] = {
        {"ALA010", 0, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "1.2.3"); }},
        {"ALA010", 0, [](app_db_dev_rec_t &r) { r.ena_flg = 0; }},
        {"ALA019", 0, nullptr},
        {"ALA020", 9, nullptr},
        {"ALA020", 3, [](app_db_dev_rec_t &r) { r.par.wire.cfg_wire_in_mode = 1; }},
        {"ALA020", 14, [](app_db_dev_rec_t &r) { r.par.wire.cfg_wire_in_mode = 6; }},
        {"ALA020", 11, [](app_db_dev_rec_t &r) { r.par.wire.wire_type = 3, r.par.wire.wire_key_mode = 1; }},
        {"ALA009", 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 0; }},
        {"ALA021", 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 1; }},
        {"ALA012", 3, [](app_db_dev_rec_t &r) { r.par.sen.alarm_mode = 2; }},
        {"ALA036", 2, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 0; }},
        {"ALA039", 6, [](app_db_dev_rec_t &r) { r.par.sen.child_valid = 1; }},
        {"ALA017", 0, [](app_db_dev_rec_t &r) { r.par.cam.ip = util_pnl_ip_adr_str_to_bin("192.168.1.20"); }},
        {"ALA008", 0, nullptr},
    };
    std::vector<app_db_dev_rec_t> added;
    for (const auto &d : devs) added.push_back(dev_add(d.sub, 1, 0, d.ord, d.fix));
    // status rows on several devices, some of them idle
    st_row(added[0].id, VDEV_TAMPER_BIT, 1);
    st_row(added[0].id, VDEV_BAT_BIT, 0);
    st_row(added[1].id, VDEV_BAT_BIT, 1);
    st_row(added[1].id, VDEV_ALARM_BIT, 0);
    st_row(added[7].id, VDEV_ALARM_BIT, 1);
    st_row(added[8].id, VDEV_TAMPER_BIT, 0);
    // a paired phone of its own on session 6
    ASSERT_NO_FATAL_FAILURE(phone_on_session_6());
    docs();
    // Asks as the phone on session 6 and returns the inside of the Response, without its opening
    // and closing tags, so it compares like the result of ask(). Other documents sent along are
    // passed over; with no Response the result is empty.
    const auto app_ask = [](const std::string &body) {
        rx(req("STATUS", "PHONE1", body), COM_SOURCE_APK_WIFI, "PHONE1", 6);
        std::string r;
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d.substr(d.find('>') + 1);
        return r.substr(0, r.rfind("</Response>"));
    };
    for (const bool app : {false, true}) {
        SCOPED_TRACE(app ? "app" : "local screen");
        const std::string full = app ? app_ask("") : ask("STATUS", "");
        // If the full answer were empty or wrong, no device would be found in it and an empty list
        // would be expected for each one, so its start is checked before it serves as the
        // reference.
        ASSERT_EQ(full.rfind("<Devices>", 0), 0u) << full;
        for (const auto &d : added) {
            SCOPED_TRACE(d.subcategory_str);
            const std::string el = dev_of(full, d.tag_str);      // "": a kind an app is not shown
            const std::string one = "<Device>" + std::string(d.tag_str) + "</Device>";
            EXPECT_EQ(app ? app_ask(one) : ask("STATUS", one), el.empty() ? "<Devices />" : "<Devices>" + el + "</Devices>");
        }
    }
}

TEST_F(status_req, full_status_sends_the_burst_in_order_and_lets_the_engine_run)
{
    const app_db_dev_rec_t rel = dev_add("ALA019", 1);
    // Both flags are cleared so that the change to 1 after the full request can be seen; the
    // filtered request before it must leave engine_run_flg at 0.
    sys.engine_run_flg = 0;
    sys.wizard_done_flg = 0;
    others.clear();
    ask("STATUS", "<Device>" + std::string(rel.tag_str) + "</Device>");
    EXPECT_TRUE(others.empty());                                    // a filter: no burst
    EXPECT_EQ(sys.engine_run_flg, 0u);
    ask("STATUS", "");
    // Writes the messages as one string in sending order: an indication to the terminal module as
    // ind and its kind, the rest as module:event.
    std::string seq;
    for (const auto &m : others) {
        if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) seq += "ind" + std::to_string(m.ind_kind()) + " ";
        else seq += std::to_string(m.dest) + ":" + std::to_string(m.eve) + " ";
    }
    const std::string want = std::to_string(MOD_SCENE) + ":156 " + std::to_string(MOD_POW) + ":63 " +
                             std::to_string(MOD_POW_BAT) + ":60 " + std::to_string(MOD_NETMAN) + ":126 " +
                             std::to_string(MOD_GSM) + ":39 ind18 ind19 ind20 ind67 ind0 ind22 ind50 ind51 ";
    // Only the beginning is compared, so messages after the burst do not matter, but an extra one
    // before or inside it does.
    EXPECT_EQ(seq.substr(0, want.size()), want) << seq;
    EXPECT_EQ(sys.engine_run_flg, 1u);
    EXPECT_EQ(sys.wizard_done_flg, 1u);
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_TERM), 0u);           // not an app: no output states later
    // the answer leaves first: the burst and what it builds come after it
    docs();
    // The request goes in through rx and the messages are taken with sent_take, because docs()
    // separates documents from the other messages and the order between them would be lost.
    rx(req("STATUS", "TCP_5", ""), COM_SOURCE_WS_LOCAL, "TCP_5", 5);
    std::string order;
    for (const auto &m : sent_take()) {
        if (m.dest == MOD_COM && m.eve == MOD_EVE_COM_SEND) {
            // The payload is a byte buffer, so it is copied into the struct before use. doc_hdl
            // carries the pointer to the document tree; the test has taken the message and must
            // delete the tree itself, once the name is copied.
            mod_com_doc_t d;
            memcpy(&d, m.par.data(), sizeof(d));
            auto *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d.doc_hdl));
            order += std::string(mxmlGetElement(doc)) + " ";
            mxmlDelete(doc);
        } else if (order.find("burst") == std::string::npos) {
            // One word stands for the whole run of messages. If one of them left before the
            // answer, the string would start with burst and the check below would fail.
            order += "burst ";
        }
    }
    EXPECT_EQ(order.rfind("Response burst ", 0), 0u) << order;
}

TEST_F(status_req, an_app_sees_no_device_excluded_for_apps_and_gets_output_states)
{
    const app_db_dev_rec_t rtc = dev_add("ALA100", 0);
    const app_db_dev_rec_t rel = dev_add("ALA019", 1);
    ASSERT_NO_FATAL_FAILURE(phone_on_session_6());
    docs();
    others.clear();
    rx(req("STATUS", "PHONE1", "<Authentication/>"), COM_SOURCE_APK_WIFI, "PHONE1", 6);
    std::string r;
    for (const auto &d : docs())
        if (d.rfind("<Response", 0) == 0) r = d;
    EXPECT_EQ(dev_of(r, rtc.tag_str), "") << r;
    EXPECT_NE(dev_of(r, rel.tag_str), "");
    EXPECT_NE(dev_of(ask("STATUS", ""), rtc.tag_str), "");         // the local screen lists it
    u32 relay_asks = 0;
    for (const auto &m : others) relay_asks += m.dest == MOD_RELAY && m.eve == MOD_EVE_RELAY_STATUS;
    EXPECT_EQ(relay_asks, 1u);
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_TERM), 2u);
    others.clear();
    // The expiry is handed to the module as a message, so the test does not wait. The count
    // restarted from 0 shows that the relay is asked once more.
    mod_countdown_expired_t e = {MOD_COUNTDOWN_TERM, 0, 0, 0};
    mod_term(MOD_EVE_COUNTDOWN_EXPIRED, MOD_COUNTDOWN, &e);         // 2 s later: the relay again
    docs();
    relay_asks = 0;
    for (const auto &m : others) relay_asks += m.dest == MOD_RELAY && m.eve == MOD_EVE_RELAY_STATUS;
    EXPECT_EQ(relay_asks, 1u);
    // Sets the countdown back to 0 so that none is left running; the burst test expects to read 0
    // from it.
    mod_countdown_set(MOD_COUNTDOWN_TERM, 0, 0, 0);
}

TEST_F(status_req, state_commands_by_source)
{
    as(3);
    // sent lists the expected messages: bl with the profile and level, or flush with the area mask
    // and a 1. The value of ANOM_ACK is a row of area digits, its sign ignored: -2 gives mask 2,
    // and 12 gives 1 + 2 = 3. A result of 1 does not mean that something was sent: BRIGHT from the
    // LAN answers 1 and sends nothing.
    static const struct { const char *name, *body; u32 kind; const char *res; const char *sent; } cases[] = {
        {"HOME from the screen", "<type>HOME</type>", COM_SOURCE_WS_LOCAL, "1", "bl 1 0"},
        {"STDBY", "<type>STDBY</type>", COM_SOURCE_WS_LOCAL, "1", "bl 2 0"},
        {"MAINT", "<type>MAINT</type>", COM_SOURCE_WS_LOCAL, "1", "bl 3 0"},
        {"BRIGHT 70", "<type>BRIGHT</type><value>70</value>", COM_SOURCE_WS_LOCAL, "1", "bl 4 70"},
        {"BRIGHT past 100 is 100", "<type>BRIGHT</type><value>300</value>", COM_SOURCE_WS_LOCAL, "1", "bl 4 100"},
        {"BRIGHT from the LAN: nothing", "<type>BRIGHT</type><value>70</value>", COM_SOURCE_WS_WIFI, "1", ""},
        {"BRIGHT without a value", "<type>BRIGHT</type>", COM_SOURCE_WS_LOCAL, "0", ""},
        {"the last type wins", "<type>FOO</type><x><type>STDBY</type></x>", COM_SOURCE_WS_LOCAL, "1", "bl 2 0"},
        {"an unknown type", "<type>FOO</type>", COM_SOURCE_WS_LOCAL, "0", ""},
        {"ANOM_ACK of area 2", "<type>ANOM_ACK</type><value>-2</value>", COM_SOURCE_WS_WIFI, "1", "flush 2 1"},
        {"ANOM_ACK of areas 1 and 2", "<type>ANOM_ACK</type><value>12</value>", COM_SOURCE_WS_WIFI, "1", "flush 3 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        others.clear();
        EXPECT_EQ(ask("STATE", c.body, c.kind), std::string("<res>") + c.res + "</res>");
        std::string sent;
        // Collects just the two kinds of message the table names. The display command has its
        // values in single bytes, the flush in 32-bit words.
        for (const auto &m : others) {
            if (m.dest == MOD_POW && m.eve == MOD_EVE_POW_BL_SET)
                sent += "bl " + std::to_string(m.par[0]) + " " + std::to_string(m.par[1]);
            if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_NOTIFY_FLUSH)
                sent += "flush " + std::to_string(m.u32_at(0)) + " " + std::to_string(m.u32_at(4));
        }
        EXPECT_EQ(sent, c.sent);
    }
    // WELCOME_EXIT from the screen: profile 1, the bus interface and the outputs' status command
    others.clear();
    EXPECT_EQ(ask("STATE", "<type>WELCOME_EXIT</type>"), "<res>1</res>");
    std::string dests;
    // Just the receiving modules are noted, so neither the events nor their order are checked
    // here.
    for (const auto &m : others) dests += std::to_string(m.dest) + " ";
    EXPECT_NE(dests.find(std::to_string(MOD_POW) + " "), std::string::npos) << dests;
    EXPECT_NE(dests.find(std::to_string(MOD_SIR) + " "), std::string::npos) << dests;
    // VOL_LOCAL: the level times ten and the sample message
    log.clear();
    // Unlike BRIGHT, this command also takes effect from Wi-Fi. The log was cleared first, so the
    // count shows that this request played the sample once.
    EXPECT_EQ(ask("STATE", "<type>VOL_LOCAL</type><value>5</value>", COM_SOURCE_WS_WIFI), "<res>1</res>");
    EXPECT_EQ(log.count("app_vox_local_play: par="), 1) << log.all();
}
