// MOD_CEN's service events: deletions, the buzzer, the terminal message and the flush.
#include <algorithm>
#include <fstream>
#include <iterator>
#include "cen_env.h"
#include "devices/devices.h"
#include "network/network.h"
#include "engine/mod_login.h"

// Posts service events to the central module and checks what comes out: messages recorded for the
// other modules, rows in the file and RAM stores, and the radio log file. Tests that need devices
// add them before start(), then drain the recording with sent_take() so that the next take holds
// only what the posted event caused. Answers are read at fixed offsets inside the recorded
// messages. Some tests also change shared state, such as a renamed table or the channel hooks, and
// put it back before they end.
class cen_events : public cen_env {};

// Covers both owners of a deletion. The central module deletes a wired interface itself, then
// restarts and answers the terminal; for a radio detector it only passes the request on, and the
// row stays live.
TEST_F(cen_events, deleting_the_wired_interface_takes_its_channels_and_restarts)
{
    app_db_dev_rec_t wire = dev_add("ALA020", 0x1);
    dev_add("ALA020", 0x1, wire.id, 1);
    dev_add("ALA020", 0x1, wire.id, 2);
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    sent_take();
    post(MOD_EVE_CEN_DEV_DEL, wire);
    // Only two channels were added under the interface, so a count of 3 means that the interface's
    // own row also carries its id as parent_id and is matched by the same condition.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE parent_id = " + std::to_string(wire.id) + " AND del_flg = 1"), "3");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE del_flg = 0"), "1");
    // The low 12 bits of a vdev_id are the device id and the bits above them name the event, so
    // the mask 4095 catches every virtual device of the interface in one query.
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_st WHERE (vdev_id & 4095) = " + std::to_string(wire.id)), "0");
    auto v = sent_take();
    // trace() gives "module:event" pairs for the modules listed. The search accepts the restart
    // anywhere among them, because the central module may post itself other events too.
    EXPECT_NE(trace(v, {MOD_CEN}).find(std::to_string(MOD_CEN) + ":" + std::to_string(MOD_EVE_CEN_RESTART)), std::string::npos);
    std::string answ;
    for (const auto &m : v)
        if (m.dest == MOD_TERM && m.ind_kind() == TERM_IND_MENU_ACT_ANSW)
            answ = std::string(reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS + 34));
    EXPECT_EQ(answ, "DELETED");
    // a radio detector is the radio module's to delete
    post(MOD_EVE_CEN_DEV_DEL, det);
    // An exact comparison: one delete request to the radio module and nothing else for it. The
    // del_flg check below shows that the row is not marked before that module has acted.
    EXPECT_EQ(trace(sent_take(), {MOD_RF}), std::to_string(MOD_RF) + ":" + std::to_string(MOD_EVE_RF_DEV_DEL));
    EXPECT_EQ(qf("SELECT del_flg FROM tbl_dev WHERE id = " + std::to_string(det.id)), "0");
}

// The order matters because an app row points at its user. If detaching fails, the user must stay,
// or the app would keep the id of a deleted user.
TEST_F(cen_events, user_deletion_detaches_the_apps_first)
{
    static const struct { const char *name; bool apk_table; const char *answ, *users; } cases[] = {
        {"apps detached, user deleted", true, "DELETED", "0"},
        {"apps cannot be detached: user kept", false, "ERROR", "1"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_user", nullptr);
        app_db_user_rec_t u;
        app_db_user_factory_get(&u, 3);
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
        // Renaming the table makes the detach statement fail, which is how the second case gets
        // its ERROR. In the first case an app bound to this user is inserted instead.
        if (!c.apk_table) svc_db_exec("ALTER TABLE tbl_apk RENAME TO tbl_apk_old", nullptr);
        else svc_db_exec(("INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, 'x', 'p', " +
                          std::to_string(u.id) + ")").c_str(), nullptr);
        sent_take();
        post(MOD_EVE_CEN_USER_DEL, u.id);
        std::string answ;
        for (const auto &m : sent_take())
            if (m.dest == MOD_TERM && m.ind_kind() == TERM_IND_MENU_ACT_ANSW)
                answ = std::string(reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS + 34));
        EXPECT_EQ(answ, c.answ);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_user WHERE del_flg = 0 AND id = " + std::to_string(u.id)), c.users);
        if (c.apk_table) {
            // The app's row survives the deletion; only its link to the user is set to 0.
            EXPECT_EQ(qf("SELECT user_id FROM tbl_apk"), "0");
        }
        // The table gets its name back inside the loop, so the fixture and later code find it
        // again.
        if (!c.apk_table) svc_db_exec("ALTER TABLE tbl_apk_old RENAME TO tbl_apk", nullptr);
    }
}

TEST_F(cen_events, buzzer_and_terminal_message)
{
    start();
    sent_take();
    post(MOD_EVE_CEN_BUZZER, static_cast<u16>(7));
    EXPECT_EQ(buzzer(sent_take()), "7");
    // The record is a session id in the first 64 bytes followed by the payload. The id must arrive
    // at the start of the terminal indication and the payload at MOD_TERM_IND_PAY_OFS; 0xA5 stands
    // out from the zeros around it and shows where the payload landed.
    u8 msg[64 + 212] = {};
    snprintf(reinterpret_cast<char *>(msg), 64, "%s", "ses42");
    msg[64] = 0xA5;
    post(MOD_EVE_CEN_TERM_MSG, msg);
    auto v = sent_take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].ind_kind(), static_cast<u32>(TERM_IND_LOGIN));
    EXPECT_STREQ(reinterpret_cast<const char *>(v[0].par.data()), "ses42");
    EXPECT_EQ(v[0].par[MOD_TERM_IND_PAY_OFS], 0xA5);
    // an event that needs its record and has none is ignored
    mod_cen(MOD_EVE_CEN_BUZZER, MOD_NUM, nullptr);
    EXPECT_TRUE(sent_take().empty());
}

namespace {
// The data bytes of every co-processor request of code in v.
std::string psc_reqs(const std::vector<cen_sent_t> &v, u8 code)
{
    // The request code is byte 1 and the first data byte is byte 3, so shorter messages are
    // skipped. Several matches are joined with spaces, which makes a repeated request fail an
    // exact comparison.
    std::string s;
    for (const auto &m : v)
        if (m.dest == MOD_PSC && m.eve == MOD_EVE_PSC_PDU_REQ && m.par.size() > 3 && m.par[1] == code)
            s += (s.empty() ? "" : " ") + std::to_string(m.par[3]);
    return s;
}
// Reads in binary so that the \r\n\n line ends are compared as written. A file that cannot be
// opened gives an empty string.
std::string file_text(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
}

// Follows one radio record to its two outputs: the log file, written only while the switch is on,
// and the terminal's test lines, sent in either state.
TEST_F(cen_events, radio_log_switch_and_lines)
{
    start();
    sent_take();
    const std::string log = path_map("/ramdisk/rf.txt");
    // A log left from an earlier run would shift the offsets checked below.
    std::filesystem::remove(log);
    // Posts one raw radio record with fixed serial, radio word and channel, so that only the
    // attribute and its value bytes differ between lines. Value bytes not given stay zero.
    auto raw = [](u16 attr, std::initializer_list<u8> val) {
        mod_cen_rf_raw_t r = {};
        r.sn = 0x0012ABCD;
        r.attr_id = attr;
        r.rf_word = 1234;
        r.chan = 1;
        u32 i = 0;
        for (u8 b : val) r.val[i++] = b;
        post(MOD_EVE_CEN_RF_RAW, r);
    };
    auto rf_test_lines = [](const std::vector<cen_sent_t> &v) {
        std::string s;
        for (const auto &m : v)
            if (m.dest == MOD_TERM && m.ind_kind() == TERM_IND_RF_TEST)
                s += reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS);
        return s;
    };

    post(MOD_EVE_CEN_RF_LOG, 1u);
    EXPECT_EQ(psc_reqs(sent_take(), 53), "2");          // on, standard mode
    raw(0x4100, {1, 0x5A});
    raw(0x4203, {0x01, 0x02, 0xFF});
    // For this attribute the first byte is a length and is not printed: {2, AB, 00} becomes
    // "AB,00". The 0x4203 record above has no length and prints all three bytes.
    raw(0x4101, {2, 0xAB, 0x00});
    raw(0x4101, {21});                                  // a length past the record: dropped
    std::string text = file_text(log);
    // The serial is printed as eight hex digits and the radio word as eight decimal ones: 1234
    // gives 00001234, where hex would give 000004D2.
    static const char *tails[] = {",0012ABCD,00001234,1,4100,1,5A\r\n\n", ",0012ABCD,00001234,1,4203,01,02,FF\r\n\n",
                                  ",0012ABCD,00001234,1,4101,AB,00\r\n\n"};
    // Walks the file line by line. The tails are 33, 37 and 34 characters long, each after a
    // 19-character clock, so at goes 0, 52, 108 and ends at 161.
    size_t at = 0;
    for (const char *t : tails) {
        SCOPED_TRACE(t);
        // each line: the panel clock "YYYY.MM.DD,hh:mm:ss" (19 characters), then the attribute
        ASSERT_GE(text.size(), at + 19 + strlen(t));
        EXPECT_EQ(text.substr(at + 19, strlen(t)), t);
        EXPECT_EQ(text[at + 4], '.');
        at += 19 + strlen(t);
    }
    // Nothing may follow the third line, which proves that the record with length 21 wrote
    // nothing.
    EXPECT_EQ(text.size(), at);
    std::string lines = rf_test_lines(sent_take());
    // A file line ends in two newlines, a terminal line in one, so three newlines here are three
    // lines.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);

    // off: the terminal still gets the lines, the file does not
    post(MOD_EVE_CEN_RF_LOG, 0u);
    EXPECT_EQ(psc_reqs(sent_take(), 53), "1");
    raw(0x4100, {0, 0x10});
    EXPECT_EQ(file_text(log).size(), at);
    EXPECT_NE(rf_test_lines(sent_take()).find(",4100,0,10\r\n"), std::string::npos);

    // on in certified mode
    set_sql("imq_ena_flg = 1");
    post(MOD_EVE_CEN_RF_LOG, 1u);
    EXPECT_EQ(psc_reqs(sent_take(), 53), "3");
}

// Leaving maintenance does the work and entering does almost none. The tamper is switched on
// before maintenance starts and stays on, so the restart has something to list.
TEST_F(cen_events, leaving_maintenance_restarts_and_lists_the_tampers_again)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    act(det, VDEV_TAMPER_BIT, 1);
    post(MOD_EVE_CEN_MAINT_CHG, 1u);
    auto enter = sent_take();
    EXPECT_TRUE(psc_reqs(enter, 56).empty());           // entering leaves test mode and meter alone
    for (const auto &m : enter) EXPECT_NE(m.dest, static_cast<u32>(MOD_PNP));

    // Empties the notice list by hand, so the row found after leaving can only come from the
    // restart.
    app_cen_exe_vdev_notify_purge();
    svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
    static const struct { const char *name; u32 cfg_changed; bool conf_ind; } cases[] = {
        {"configuration unchanged", 0, false},
        {"configuration changed during maintenance", 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly instead of through a configuration change. Leaving must send the
        // configuration indication only when it is 1, and must leave it at 0 in both cases.
        sys.info.cfg_changed_flg = c.cfg_changed;
        post(MOD_EVE_CEN_MAINT_CHG, 0u);
        auto v = sent_take();
        EXPECT_EQ(psc_reqs(v, 56), "0");                // meter off (test mode off, mode 8)
        bool pnp_stop = false, conf = false, restart_refresh = false;
        for (const auto &m : v) {
            if (m.dest == MOD_PNP && m.eve == MOD_EVE_PNP_STOP) pnp_stop = m.par.size() > 33 && m.par[33] == 1;
            if (m.dest == MOD_TERM && m.ind_kind() == TERM_IND_CONFIGURATION) conf = true;
            if (m.dest == MOD_SIR && m.eve == MOD_EVE_SIR_REFRESH) restart_refresh = true;
        }
        EXPECT_TRUE(pnp_stop);                          // an enrolment in progress is aborted
        EXPECT_EQ(conf, c.conf_ind);
        EXPECT_EQ(sys.info.cfg_changed_flg, 0u);
        EXPECT_TRUE(restart_refresh);                   // the engine restarted
        // the tamper that is still on is listed again for its areas
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_notify WHERE vdev_id = " + std::to_string(det.id | VDEV_TAMPER_BIT)), "1");
        EXPECT_EQ(st_flg(det.id | VDEV_TAMPER_BIT), 1u);
        // Enters maintenance again so that the next case has something to leave, and drops the
        // messages of entering.
        post(MOD_EVE_CEN_MAINT_CHG, 1u);
        sent_take();
    }
}

namespace {
// The hooks are plain function pointers and can capture nothing, so both recorders append to this
// shared list, in call order. The test has to clear it between cases.
std::vector<std::string> maint_hook_calls;
u32 pairing_rec(u32 flag)
{
    maint_hook_calls.push_back("pairing " + std::to_string(flag));
    return 1;
}
u32 update_rec(u32 start)
{
    maint_hook_calls.push_back("update " + std::to_string(start));
    return 1;
}
}  // namespace

// Leaving maintenance closes the app pairing window and stops a cloud update offer (through the
// hooks the start-up sets), and lists the standing tampers again unless certified mode is on and
// the last accepted login was a power user's.
TEST_F(cen_events, leaving_maintenance_closes_pairing_stops_the_update_offer_and_holds_tampers_for_a_power_user)
{
    // Kept to restore the real hooks at the end; the recorders would otherwise stay installed for
    // later tests.
    const cen_channel_ops_t channels = cen_channel_get();
    EXPECT_EQ(channels.pnp_apk_pairing_ena, &mod_pnp_apk_pairing_ena);       // as system_hooks_install sets them
    EXPECT_EQ(channels.cloud_update_start, &mod_cloud_update_start);
    // Starts from a copy so that the channel operations not replaced here keep their values.
    cen_channel_ops_t rec = channels;
    rec.pnp_apk_pairing_ena = pairing_rec;
    rec.cloud_update_start = update_rec;
    cen_channel_set(rec);
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    act(det, VDEV_TAMPER_BIT, 1);
    // an accepted code of the factory users (both have it), for the one role named
    auto login_as = [](const char *role, u32 role_id) {
        mod_login_req_t lr = {};
        lr.kind = MOD_LOGIN_KIND_REMOTE;
        snprintf(lr.code_str, sizeof(lr.code_str), "%s", "73519");
        lr.role_filter_flg = 1;
        lr.list_kind = 1;
        snprintf(lr.role_names, sizeof(lr.role_names), "%s", role);
        lr.name_cnt = 1;
        mod_login_res_t res = {};
        login_req_proc(&lr, &res);
        ASSERT_EQ(res.result, MOD_LOGIN_RES_ACCEPTED);
        ASSERT_EQ(mod_login_last_user_get()->role, role_id);
    };
    static const struct { const char *name; u32 imq, power_user; const char *listed; } cases[] = {
        {"standard mode", 0, 0, "1"},
        {"certified mode, the installer logged in last", 1, 0, "1"},
        {"standard mode, a power user logged in last", 0, 1, "1"},
        {"certified mode, a power user logged in last: held", 1, 1, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.power_user) login_as("POWERUSER", 2);
        else login_as("INST", 1);
        set_sql("imq_ena_flg = " + std::to_string(c.imq));
        post(MOD_EVE_CEN_MAINT_CHG, 1u);
        sent_take();
        EXPECT_TRUE(maint_hook_calls.empty()) << "entering changes neither";
        app_cen_exe_vdev_notify_purge();
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        post(MOD_EVE_CEN_MAINT_CHG, 0u);
        sent_take();
        // Compares the whole list, so it fixes the order, pairing first, and also that each hook
        // is called just once with 0.
        EXPECT_EQ(maint_hook_calls, (std::vector<std::string>{"pairing 0", "update 0"}));
        maint_hook_calls.clear();
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_notify WHERE vdev_id = " + std::to_string(det.id | VDEV_TAMPER_BIT)),
                  c.listed);
    }
    cen_channel_set(channels);
}

// The bus-radio detectors' reports: the pulse detector (ALA043) opens and closes at once and has
// no door state, the contact (ALA044) follows its door; both report their tamper as a pulse and
// their battery on (code 8) and off (code 9).
TEST_F(cen_events, bus_radio_detector_reports)
{
    const app_db_dev_rec_t pulse = dev_add("ALA043", 0x1, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "BUSRF_010203"); });
    const app_db_dev_rec_t contact = dev_add("ALA044", 0x1, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "BUSRF_010204"); });
    start();
    // Expected activations in order, as a letter for the event and 1 or 0 for on or off. Code 2 on
    // the contact gives "A1 D1", alarm on and door open, which code 3 reverses; the pulse detector
    // has already sent "A1 A0" on code 2 and ignores code 3. Empty strings are codes that must
    // cause nothing.
    static const struct { u32 contact; u8 code; const char *acts; } cases[] = {
        {0, 2, "A1 A0"}, {0, 3, ""},      {0, 7, "T1 T0"}, {0, 8, "B1"}, {0, 9, "B0"}, {0, 1, ""},
        {1, 2, "A1 D1"}, {1, 3, "A0 D0"}, {1, 7, "T1 T0"}, {1, 8, "B1"}, {1, 9, "B0"}, {1, 10, ""},
    };
    for (const auto &c : cases) {
        const app_db_dev_rec_t &det = c.contact ? contact : pulse;
        SCOPED_TRACE(std::string(det.subcategory_str) + " code " + std::to_string(c.code));
        sent_take();
        mod_cen_bus_rf_dev_t r = {};
        // Copies the 12 characters of the serial without a terminator; the zeroed record supplies
        // whatever follows.
        memcpy(r.sn_str, det.sn_str, 12);
        r.code = c.code;
        post(MOD_EVE_CEN_BUS_RF_DEV, r);
        std::string acts;
        for (const auto &m : sent_take()) {
            // The central module posts the activations to itself, so they are read from its own
            // messages. Those of other devices are skipped below.
            if (m.dest != MOD_CEN || m.eve != MOD_EVE_CEN_DEV_ACT) continue;
            mod_cen_dev_act_t a;
            memcpy(&a, m.par.data(), sizeof(a));
            if (a.dev.id != det.id) continue;
            const char k = a.eve_msk == VDEV_BAT_BIT ? 'B' : a.eve_msk == VDEV_DOOR_BIT ? 'D'
                         : a.eve_msk == VDEV_TAMPER_BIT ? 'T' : a.eve_msk == VDEV_CHIME_BIT ? 'C' : 'A';
            if (!acts.empty()) acts += ' ';
            acts += k;
            acts += std::to_string(a.on_flg);
        }
        EXPECT_EQ(acts, c.acts);
    }
}
