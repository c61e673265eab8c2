// test_dev.cpp: the device store's writes: insert with ids and tags, update with its
// configuration marks and events (sent only after the commit), group delete and its clean-up,
// creation and migration of the tables.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include "dev_env.h"
#include "runtime/rtc.h"

namespace {
// Adds nothing to dev_env but a suite name of its own; plain dev_t is already a POSIX type.
class dev_t_ : public dev_env {};

// "dest:eve" of each message, and for MOD_CEN "+id" of its record.
std::string sent_str(const std::vector<dev_sent_t> &v)
{
    std::string s;
    for (const dev_sent_t &m : v) {
        if (!s.empty()) s += ' ';
        s += std::to_string(m.dest) + ":" + std::to_string(m.eve);
        // The payload checks sit in the formatter, so each test that compares a sent_str result
        // also verifies the layout of the central messages. The fixed offsets depend on
        // dev_cen_act_msg_t: a field added before them would move both.
        if (m.eve == MOD_EVE_CEN_DEV_ACT) {
            s += "+" + std::to_string(m.cen_dev()->id);
            EXPECT_EQ(m.par.size(), sizeof(dev_cen_act_msg_t));
            EXPECT_EQ(m.u32_at(0), 0u);                                 // mode 0
            EXPECT_EQ(m.u32_at(484), DEV_VDEV_CFG_BIT);
            EXPECT_EQ(m.u32_at(488), 1u);                               // on
        }
    }
    return s;
}
// The expected text for one central message. The literal 2 has to equal MOD_EVE_CEN_DEV_ACT,
// because sent_str prints that event's number; for id 3 the text ends in ":2+3".
std::string cen(u32 id) { return std::to_string(MOD_CEN) + ":2+" + std::to_string(id); }
// The same form without a record id, for messages to the other modules.
std::string ev(u32 dest, u32 eve) { return std::to_string(dest) + ":" + std::to_string(eve); }
}

TEST_F(dev_t_, insert_gives_ids_parents_and_tags)
{
    const u32 v0 = cfg_ver();
    app_db_dev_rec_t main = dev_add("ALARM", "ALA009");
    EXPECT_EQ(main.id, 1u);
    // A device inserted without a parent becomes its own parent, so a group can be found by
    // parent_id with its main row included.
    EXPECT_EQ(main.parent_id, 1u);
    EXPECT_STREQ(main.tag_str, "AL001");
    // The channel takes the main row's id as parent, but its tag comes from its own id: AL002.
    app_db_dev_rec_t ch = dev_add("ALARM", "ALA009", main.id, 1);
    EXPECT_EQ(ch.parent_id, main.id);
    EXPECT_EQ(qf("SELECT parent_id || ' ' || ord || ' ' || tag_str FROM tbl_dev WHERE id = 2"), "1 1 AL002");
    // One bump for each of the two inserts.
    EXPECT_EQ(cfg_ver(), v0 + 2);
    EXPECT_EQ(qf("SELECT kbd_cfg_ver FROM tbl_set") != "0", true);
    // Moves SQLite's AUTOINCREMENT counter so that the next row gets id 7. The tag is then GA007:
    // two letters of the category and the id padded to three digits.
    EXPECT_EQ(svc_db_exec("UPDATE sqlite_sequence SET seq = 6 WHERE name = 'tbl_dev'", nullptr), 1u);
    EXPECT_STREQ(dev_add("GATE", "GATE01").tag_str, "GA007");
    // The next id is 1234. Three digits is a minimum width, so the tag grows to AL1234 and is not
    // cut.
    EXPECT_EQ(svc_db_exec("UPDATE sqlite_sequence SET seq = 1233 WHERE name = 'tbl_dev'", nullptr), 1u);
    EXPECT_STREQ(dev_add("ALARM", "ALA010").tag_str, "AL1234");
    EXPECT_EQ(qf("SELECT eve || ' ' || dev_id || ' ' || res FROM tbl_log ORDER BY id LIMIT 1"), "108 1 2");
    // An insert announces nothing to the modules; the update tests below rely on messages coming
    // from the update.
    EXPECT_TRUE(sent_take().empty());
}

// A row written with integer columns NULL (by a tool or an older version): every read gives 0 for
// them and the rest as stored, and the row is logged once, not at every read.
TEST_F(dev_t_, row_with_null_integer_columns_read_as_0_and_logged_once)
{
    app_db_dev_rec_t d = dev_add("ALARM", "ALA009");
    // Five columns become NULL, while ord is set to a real 0. The log line expected below names
    // those five and not ord, so a stored 0 is told apart from a NULL.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET room_id = NULL, area_msk = NULL, pair_seed = NULL, send_via_repeater_id = NULL, "
                          "zel_bus_node = NULL, ord = 0, name_str = 'hall' WHERE id = 1", nullptr), 1u);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        // The load takes the id from the record it fills, so a zeroed record with just the id set
        // is enough.
        app_db_dev_rec_t r = {};
        r.id = d.id;
        ASSERT_EQ(app_db_dev_load(&r), 1u);
        EXPECT_EQ(r.area_msk, 0u);
        EXPECT_EQ(r.room_id, 0u);
        EXPECT_EQ(r.send_via_repeater_id, 0u);
        EXPECT_EQ(r.parent_id, d.parent_id);
        EXPECT_STREQ(r.name_str, "hall");
        EXPECT_STREQ(r.subcategory_str, "ALA009");
    }
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(app_db_dev_rec_select(0, nullptr, nullptr, 0, 0, &q), 1u);
    u32 n = 0;
    // The fetch returns 0 after the last row, which ends the loop. n counts the rows read with
    // area_msk 0, and with one device it must be 1.
    for (app_db_dev_rec_t r; app_db_dev_rec_fetch(&r, &q);) n += r.area_msk == 0;    // the list's reads too
    svc_db_qres_free(&q);
    EXPECT_EQ(n, 1u);
    // Reading a NULL column must not pass a null pointer on to my_strlen, which would log this
    // line.
    EXPECT_EQ(log.count("STRLEN con NULL_PTR"), 0);
    // Exactly one line after five loads and one list fetch, with the columns named in a single
    // entry.
    EXPECT_EQ(log.count("device 1: NULL in room_id, area_msk, pair_seed, send_via_repeater_id, zel_bus_node, read as 0"), 1);
    // a NULL measured elsewhere keeps its line
    EXPECT_EQ(my_strlen(nullptr), 0u);
    EXPECT_EQ(log.count("STRLEN con NULL_PTR"), 1);
}

TEST_F(dev_t_, insert_of_an_unknown_category_stores_nothing)
{
    const u32 v0 = cfg_ver();
    app_db_dev_rec_t r = dev_new("FOO", "FOO001");
    // A copy to compare with later: a refused insert must leave the caller's record as it was,
    // without an id or a tag filled in.
    const app_db_dev_rec_t before = r;
    EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 0u);
    EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev"), "0");
    EXPECT_EQ(cfg_ver(), v0);
    // The refused insert still leaves a trace: event 108 with result 1, where a stored one has
    // result 2.
    EXPECT_EQ(qf("SELECT eve || ' ' || res FROM tbl_log ORDER BY id DESC LIMIT 1"), "108 1");   // logged KO
}

TEST_F(dev_t_, defaults_of_new_records)
{
    app_db_dev_rec_t r = dev_new("ALARM", "ALA010");
    EXPECT_STREQ(r.sn_str, "0000");
    EXPECT_EQ(r.ena_flg, 1u);
    EXPECT_EQ(r.area_msk, 0u);
    EXPECT_EQ(r.par.sen.pulse_n, 6u);
    EXPECT_EQ(r.mode_match_sec, 30u);
    // This kind starts in all areas, whereas the ALA010 detector above starts in none.
    r = dev_new("ALARM", "ALA014");
    EXPECT_EQ(r.area_msk, ALL_AREAS);
    EXPECT_EQ(r.mode, 6u);
    // The keys differ from each other by default: the third has type 0 with all areas, and the
    // fourth has no area at all.
    r = dev_new("ALARM", "ALA007");
    EXPECT_EQ(r.par.rem.keys[0].type, 1u);
    EXPECT_EQ(r.par.rem.keys[1].type, 2u);
    EXPECT_EQ(r.par.rem.keys[2].type, 0u);
    EXPECT_EQ(r.par.rem.keys[2].par, ALL_AREAS);
    EXPECT_EQ(r.par.rem.keys[3].par, 0u);
    // The camera starts with an empty serial instead of "0000".
    r = dev_new("ALARM", "ALA017");
    EXPECT_STREQ(r.sn_str, "");
    EXPECT_EQ(r.par.cam.port, 80u);
    r = dev_new("ALARM", "ALA004");
    EXPECT_STREQ(r.par.gsm.gsm_pin, "4821");
    EXPECT_EQ(r.par.gsm.gsm_vol_msg, 3u);
    r = dev_new("ALARM", "ALA044");
    EXPECT_EQ(r.par.sen.busrf_alarm_mode, 2u);
    r = dev_new("ALARM", "ALA036");
    EXPECT_EQ(r.par.sen.bus_alarm_mode, 2u);
    // A generic IoT device starts disabled; it gets its scene when an update enables it.
    r = dev_new("IOT", "IOT001");
    EXPECT_EQ(r.ena_flg, 0u);
    // The clock record starts at the build time, not at 0.
    r = dev_new("ALARM", "ALA100");
    EXPECT_EQ(r.par.clk.ts, mod_rtc_ts_build_get());
    // Without a subcategory the category is still filled in, but the defaults of a kind are not:
    // the serial stays empty and the device disabled.
    app_db_dev_rec_getdef(&r, "ALARM", nullptr);
    EXPECT_STREQ(r.category_str, "ALARM");
    EXPECT_STREQ(r.sn_str, "");
    EXPECT_EQ(r.ena_flg, 0u);
    EXPECT_EQ(app_db_dev_rec_getdef(nullptr, "ALARM", "ALA001"), 0u);
}

TEST_F(dev_t_, unchanged_update_writes_nothing_but_the_clock)
{
    app_db_dev_rec_t d = dev_add("ALARM", "ALA010");
    app_db_dev_rec_t clk = dev_add("ALARM", "ALA100");
    const u32 v0 = cfg_ver();
    // The 7 is a marker: it shows that the update really wrote changed, and further down that a
    // failed one did not.
    u32 changed = 7;
    EXPECT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
    EXPECT_EQ(changed, 0u);
    changed = 7;
    // The clock device is written even when the record is identical, so changed is 1, but the
    // configuration version stays the same.
    EXPECT_EQ(app_db_dev_rec_update(&clk, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(cfg_ver(), v0);
    EXPECT_TRUE(sent_take().empty());
    // a copy carrying a never-stored field is written, without a version bump
    d.via_repeater_flg = 1;
    EXPECT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(cfg_ver(), v0);
    // The write succeeded, yet the field reads back as 0, because it is not kept in the database.
    EXPECT_EQ(dev_rd(d.id).via_repeater_flg, 0u);
    EXPECT_EQ(app_db_dev_rec_update(nullptr, &changed), 0u);
    app_db_dev_rec_t none = dev_new("ALARM", "ALA010");
    // No row has id 99. The update fails and leaves changed at 7, so a caller must check the
    // result before using changed.
    none.id = 99;
    changed = 7;
    EXPECT_EQ(app_db_dev_rec_update(&none, &changed), 0u);
    EXPECT_EQ(changed, 7u);
}

TEST_F(dev_t_, changes_bump_the_version_and_mark_the_configuration)
{
    // bump is the expected rise of the configuration version and mark the expected cfg_flg; the
    // two are independent. A keypad name gives 1 and 1, a siren volume 0 and 1, and a detector's
    // walk test 0 and 0 although it is stored. When adding a field to the record, add a row here
    // for its group.
    static const struct {
        const char *name, *sub;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*edit)(app_db_dev_rec_t &);
        u32 bump, mark;
        const char *kind_dest;      // module:event of the reprogramming event, "" none
    } cases[] = {
        {"detector name", "ALA010", [](auto &r) { snprintf(r.name_str, 33, "hall"); }, 1, 0, ""},
        {"detector pulse count", "ALA010", [](auto &r) { r.par.sen.pulse_n = 2; }, 0, 1, ""},
        {"detector camera link", "ALA010", [](auto &r) { r.tvccs[0] = {5, 1}; }, 1, 0, ""},
        {"detector walk test (no group)", "ALA010", [](auto &r) { r.par.sen.walk_test_flg = 1; }, 0, 0, ""},
        {"keypad name", "ALA006", [](auto &r) { snprintf(r.name_str, 33, "door"); }, 1, 1, ""},
        {"keypad medical key", "ALA006", [](auto &r) { r.par.kbd.m_flg = 0; }, 1, 1, ""},
        {"siren volume", "ALA015", [](auto &r) { r.par.sir.vol_msg = 3; }, 0, 1, "SIR"},
        {"bus siren volume", "ALA034", [](auto &r) { r.par.sir.vol_msg = 3; }, 0, 1, "BUS"},
        {"siren chime (no group)", "ALA015", [](auto &r) { r.par.sir.chime = 1; }, 0, 0, ""},
        {"relay configuration", "ALA019", [](auto &r) { r.par.relay.cfg_rele_mode_raw = 4; }, 0, 1, "RELAY"},
        {"relay function", "ALA019", [](auto &r) { r.par.relay.mode = 1; }, 1, 0, ""},
        {"bus relay configuration", "ALA037", [](auto &r) { r.par.relay.cfg_rele_cfm_exe_int = 4; }, 0, 1, "RELAY"},
        {"photo-PIR pictures", "ALA022", [](auto &r) { r.par.sen.snapshot_frame_cnt = 4; }, 0, 1, "PHOTOPIR"},
        {"repeater LED", "ALA018", [](auto &r) { r.par.rep.led = 1; }, 0, 1, "REPEATER"},
        {"bus tag reader LED", "ALA038", [](auto &r) { r.par.tagreader.led_flg = 1; }, 0, 1, "BUS"},
        {"bus interface flag", "ALA050", [](auto &r) { r.par.bus_ifa.ombil = 1; }, 0, 1, "BUS"},
        {"bus transponder mode", "ALA031", [](auto &r) { r.par.sen.alarm_mode = 2; }, 0, 1, "BUS"},
        {"bus input siren class (no group)", "ALA039", [](auto &r) { r.sir_mode = 1; }, 0, 0, ""},
        {"vodrel keypad areas", "ALA055", [](auto &r) { r.area_msk = 3; }, 1, 1, "BUS"},
        {"vodrel keypad volume", "ALA055", [](auto &r) { r.par.vodrel.volume = 4; }, 0, 1, "BUS"},
        {"battery exposition", "ALA104", [](auto &r) { r.expo_id = 9; }, 1, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t r = dev_add("ALARM", c.sub);
        // The configured mask is first stored equal to area_msk, so that the edit under test is
        // what makes the two differ. This has to happen before the messages are dropped and v0 is
        // read.
        if (strcmp(c.sub, "ALA055") == 0) {
            r.par.vodrel.area_msk_cfg = r.area_msk;     // as programmed
            ASSERT_EQ(app_db_dev_rec_update(&r, nullptr), 1u);
        }
        sent_take();
        const u32 v0 = cfg_ver();
        c.edit(r);
        u32 changed = 0;
        ASSERT_EQ(app_db_dev_rec_update(&r, &changed), 1u);
        // Holds in all rows, also where neither the version nor the mark moves: the field is still
        // written.
        EXPECT_EQ(changed, 1u);
        EXPECT_EQ(cfg_ver() - v0, c.bump);
        // The update sets the mark in the caller's record as well as in the row, so the caller
        // need not read the device again.
        EXPECT_EQ(r.cfg_flg, c.mark);
        EXPECT_EQ(dev_rd(r.id).cfg_flg, c.mark);
        std::string want;
        // Without a mark nothing may be sent, so want stays empty.
        if (c.mark) {
            // The central message comes first and the module's event second. A siren gives cen(id)
            // followed by MOD_SIR with MOD_EVE_SIR_CFG; a keypad has an empty kind_dest, matches
            // no entry and gets the central message alone.
            want = cen(r.id);
            static const struct { const char *k; u32 dest, eve; } kinds[] = {
                {"SIR", MOD_SIR, MOD_EVE_SIR_CFG}, {"BUS", MOD_BUS, MOD_EVE_BUS_CFG},
                {"RELAY", MOD_RELAY, MOD_EVE_RELAY_CFG}, {"PHOTOPIR", MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_CFG},
                {"REPEATER", MOD_REPEATER, MOD_EVE_REPEATER_CFG}};
            for (const auto &k : kinds)
                if (strcmp(k.k, c.kind_dest) == 0) want += " " + ev(k.dest, k.eve);
        }
        std::vector<dev_sent_t> s = sent_take();
        EXPECT_EQ(sent_str(s), want);
        for (const dev_sent_t &m : s)
            if (m.eve != MOD_EVE_CEN_DEV_ACT) {
                // Stops the test before the reads below could run past a payload of the wrong
                // size. The record starts at byte 4, after the tries field.
                ASSERT_EQ(m.par.size(), sizeof(dev_cfg_msg_t));
                EXPECT_EQ(m.par[0], 0u);                                // tries: the receiver's default
                EXPECT_EQ(memcmp(m.par.data() + 4, &r, sizeof(r)), 0);  // the record as stored
            }
        // the next identical write changes nothing, yet a pending configuration is announced again
        ASSERT_EQ(app_db_dev_rec_update(&r, &changed), 1u);
        // cfg_flg is still 1 in the stored row, so the messages go out again although nothing was
        // written. For unmarked rows want is empty and the second write is silent too.
        EXPECT_EQ(changed, 0u);
        EXPECT_EQ(sent_str(sent_take()), want);
    }
}

TEST_F(dev_t_, sub_input_change_resaves_its_main_row)
{
    app_db_dev_rec_t main = dev_add("ALARM", "ALA009");
    app_db_dev_rec_t sub = dev_add("ALARM", "ALA009", main.id, 1);
    sent_take();
    sub.par.sen.phy_mode = 3;
    ASSERT_EQ(app_db_dev_rec_update(&sub, nullptr), 1u);
    // The main row is announced before and after its channel, and the order counts: the strings
    // are compared whole.
    EXPECT_EQ(sent_str(sent_take()), cen(main.id) + " " + cen(sub.id) + " " + cen(main.id));
    // The main row carries the mark although the caller changed just the channel, so the whole
    // unit is seen as pending.
    EXPECT_EQ(dev_rd(main.id).cfg_flg, 1u);
    EXPECT_EQ(dev_rd(sub.id).cfg_flg, 1u);
}

TEST_F(dev_t_, detector_behind_a_repeater_gets_its_main_record_sent_to_the_radio)
{
    app_db_dev_rec_t rep = dev_add("ALARM", "ALA018");
    app_db_dev_rec_t d = dev_new("ALARM", "ALA011");
    // The route is set before the insert, so the update below changes the LED flag and not the
    // route.
    d.send_via_repeater_id = rep.id;
    ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
    sent_take();
    d.par.sen.led_flg = 1;
    ASSERT_EQ(app_db_dev_rec_update(&d, nullptr), 1u);
    std::vector<dev_sent_t> s = sent_take();
    // The central message is s[0] and the radio message s[1]; the size is asserted first because
    // both are indexed.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(ev(s[1].dest, s[1].eve), ev(MOD_RF, MOD_EVE_RF_SEN_CFG));
    // This payload is the bare record, without the leading tries field of dev_cfg_msg_t.
    ASSERT_EQ(s[1].par.size(), sizeof(app_db_dev_rec_t));
    app_db_dev_rec_t sent_rec;
    // Copied out because the payload is a byte buffer, which need not be aligned for the record
    // type.
    memcpy(&sent_rec, s[1].par.data(), sizeof(sent_rec));
    EXPECT_EQ(sent_rec.id, d.id);
    EXPECT_EQ(sent_rec.par.sen.led_flg, 1u);                            // read after the write
}

TEST_F(dev_t_, wired_input_line_type_change_forces_the_line)
{
    app_db_dev_rec_t main = dev_add("ALARM", "ALA020");
    static const struct { u32 ord, line; } cases[] = {{1, 0}, {8, 7}, {12, 14}, {19, 21}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ord);
        app_db_dev_rec_t in = dev_new("ALARM", "ALA020");
        in.ord = c.ord;
        in.par.wire.wire_type = 1;
        in.par.wire.cfg_wire_in_mode = 1;
        ASSERT_EQ(app_db_dev_rec_insert(&in, main.id), 1u);
        sent_take();
        // Changes the line type from 1 to 6, the type that takes an input out of use.
        in.par.wire.cfg_wire_in_mode = 6;
        ASSERT_EQ(app_db_dev_rec_update(&in, nullptr), 1u);
        std::vector<dev_sent_t> s = sent_take();
        // One force message comes ahead of the three that any channel change causes, and all four
        // are indexed below.
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(ev(s[0].dest, s[0].eve), ev(MOD_WIRE, MOD_EVE_WIRE_LINE_FORCE));
        // The payload carries the line at offset 8, the new type at 12 and a 1 at 16.
        EXPECT_EQ(s[0].u32_at(8), c.line);
        EXPECT_EQ(s[0].u32_at(12), 6u);
        EXPECT_EQ(s[0].u32_at(16), 1u);
        EXPECT_EQ(sent_str({s[1], s[2], s[3]}), cen(main.id) + " " + cen(in.id) + " " + cen(main.id));
    }
    // an output row is never checked
    app_db_dev_rec_t out = dev_new("ALARM", "ALA020");
    // Ordinal 9 is an output. Its changed field is stored, but it must set no configuration mark.
    out.ord = 9;
    out.par.wire.wire_type = 5;
    ASSERT_EQ(app_db_dev_rec_insert(&out, main.id), 1u);
    out.par.wire.wire_out_mode_repeat_eve = 3;
    ASSERT_EQ(app_db_dev_rec_update(&out, nullptr), 1u);
    EXPECT_EQ(dev_rd(out.id).cfg_flg, 0u);
}

// A second connection holds a read lock, so the store's COMMIT cannot take its write lock.
class dev_commit_fail_t : public dev_env {
protected:
    // The shell process that holds the lock, or null while there is none; lock_off relies on that.
    FILE *reader = nullptr;
    void lock_on()
    {
        // BEGIN alone takes no lock in SQLite, since a plain transaction is deferred. The SELECT
        // is what takes the read lock and keeps it until the shell ends.
        reader = shell_lock(app_dir + "/data/pnl.db", "BEGIN; SELECT COUNT(*) FROM tbl_dev;");
        ASSERT_NE(reader, nullptr) << "the shell did not take its lock";
    }
    void lock_off()
    {
        // Makes a second call harmless: the test releases the lock itself and TearDown calls this
        // again.
        if (!reader) return;
        shell_lock_end(reader);
        reader = nullptr;
    }
    void TearDown() override
    {
        // Releases the lock before the base class cleans up, also when a failed ASSERT left the
        // test early.
        lock_off();
        dev_env::TearDown();
    }
};

TEST_F(dev_commit_fail_t, failed_commit_leaves_no_device_and_sends_nothing)
{
    app_db_dev_rec_t sir = dev_add("ALARM", "ALA015");
    sent_take();
    const u32 v0 = cfg_ver();
    // Taken after the siren is stored and v0 is read, because from here on the store cannot
    // commit.
    lock_on();
    app_db_dev_rec_t r = dev_new("ALARM", "ALA010");
    const app_db_dev_rec_t before = r;
    EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 0u);
    // The insert fails at the COMMIT, when the new id and tag are already known, yet none of that
    // may reach the caller's record.
    EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0);
    app_db_dev_rec_t s2 = sir;
    s2.par.sir.vol_msg = 4;
    u32 changed = 7;
    EXPECT_EQ(app_db_dev_rec_update(&s2, &changed), 0u);
    // As with a missing device, a failed update leaves changed alone.
    EXPECT_EQ(changed, 7u);
    EXPECT_EQ(s2.cfg_flg, 0u);                                          // the caller's record as it was
    lock_off();
    EXPECT_TRUE(sent_take().empty());
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev"), "1");
    // The siren is device 1, so any other dev_id here would be a parameter row left over from the
    // failed insert.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev_par WHERE dev_id <> 1"), "0");
    EXPECT_EQ(dev_rd(sir.id).par.sir.vol_msg, 0u);
    EXPECT_EQ(dev_rd(sir.id).cfg_flg, 0u);
    EXPECT_EQ(cfg_ver(), v0);
    // no success entry outlived the rolled-back writes
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE res = 2 AND (eve = 127 OR dev_id <> " + std::to_string(sir.id) + ")"), "0");
}

TEST_F(dev_t_, group_delete_marks_every_row_and_keeps_them)
{
    app_db_dev_rec_t main = dev_add("ALARM", "ALA009");
    app_db_dev_rec_t c1 = dev_add("ALARM", "ALA009", main.id, 1);
    app_db_dev_rec_t c2 = dev_add("ALARM", "ALA009", main.id, 2);
    app_db_dev_rec_t other = dev_add("ALARM", "ALA010");
    const u32 v0 = cfg_ver();
    // Deletes through a channel, not the main row: the group is found by parent_id, so rows 1, 2
    // and 3 are all marked.
    ASSERT_EQ(app_db_dev_rec_delete(&c1), 1u);
    EXPECT_EQ(qf("SELECT group_concat(id) FROM (SELECT id FROM tbl_dev WHERE del_flg = 1 ORDER BY id)"), "1,2,3");
    EXPECT_EQ(qf("SELECT del_flg FROM tbl_dev WHERE id = " + std::to_string(other.id)), "0");
    // The delete sets a flag and keeps the rows; the parameters of the deleted devices stay as
    // well.
    EXPECT_NE(qf("SELECT COUNT(*) FROM tbl_dev_par WHERE dev_id = 2"), "0");
    // One bump for the whole group, not one for each of its three rows.
    EXPECT_EQ(cfg_ver(), v0 + 1);
    // Each row has its own entry, and the channels are logged before their main row.
    EXPECT_EQ(qf("SELECT group_concat(dev_id) FROM (SELECT dev_id FROM tbl_log WHERE eve = 109 ORDER BY id)"), "3,2,1");
    // deleting again marks the rows again
    ASSERT_EQ(app_db_dev_rec_delete(&main), 1u);
    EXPECT_EQ(cfg_ver(), v0 + 2);
    app_db_dev_rec_t none = dev_new("ALARM", "ALA010");
    // A record that was never inserted belongs to no stored group, so the delete fails.
    EXPECT_EQ(app_db_dev_rec_delete(&none), 0u);
    none.id = 77;                                       // a group that does not exist
    none.parent_id = 77;
    EXPECT_EQ(app_db_dev_rec_delete(&none), 0u);
    EXPECT_EQ(cfg_ver(), v0 + 2);
    (void)c2;
}

TEST_F(dev_t_, delete_whose_group_cannot_be_read_fails_without_a_bump)
{
    app_db_dev_rec_t d = dev_add("ALARM", "ALA010");
    const u32 v0 = cfg_ver();
    // Takes the table away so that reading the group fails. The delete must report that and not
    // treat it as a group without rows.
    ASSERT_EQ(svc_db_exec("ALTER TABLE tbl_dev RENAME TO tbl_dev_old", nullptr), 1u);
    EXPECT_EQ(app_db_dev_rec_delete(&d), 0u);
    EXPECT_EQ(cfg_ver(), v0);
    // The table has to be back before dev_rd can look at the row.
    ASSERT_EQ(svc_db_exec("ALTER TABLE tbl_dev_old RENAME TO tbl_dev", nullptr), 1u);
    EXPECT_EQ(dev_rd(d.id).del_flg, 0u);
}

TEST_F(dev_t_, delete_cleans_up_camera_links_repeater_routes_and_scenes)
{
    app_db_dev_rec_t cam = dev_add("ALARM", "ALA017");
    app_db_dev_rec_t rep = dev_add("ALARM", "ALA018");
    app_db_dev_rec_t d = dev_new("ALARM", "ALA010");
    d.tvccs[0] = {cam.id, 1};
    // Links to an id other than the camera's, to show that the clean-up clears matching slots and
    // not the whole list.
    d.tvccs[2] = {cam.id + 100, 1};
    d.send_via_repeater_id = rep.id;
    ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
    app_db_dev_rec_t dead = dev_new("ALARM", "ALA010");                // a deleted detector keeps its link
    dead.tvccs[1] = {cam.id, 1};
    ASSERT_EQ(app_db_dev_rec_insert(&dead, 0), 1u);
    // Sets the flag by SQL, without the store's delete, so none of the clean-up runs for this row.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE id = " + std::to_string(dead.id)).c_str(), nullptr), 1u);
    // scene 1: only an action on the camera; scene 2: camera and detector; scene 3: nothing of it
    const std::string c = std::to_string(cam.id), x = std::to_string(d.id);
    // The scenes get ids 1 to 3 in the order of the VALUES, and the action rows below refer to
    // them by those numbers.
    ASSERT_EQ(svc_db_exec(("INSERT INTO tbl_scene(name_str) VALUES ('a'), ('b'), ('c');"
                           "INSERT INTO tbl_scene_par(scene_id, ord, dev_id, dev_cmd_str) VALUES "
                           "(1, 1, " + c + ", 'C1'), (2, 1, " + c + ", 'C1'), (2, 2, " + x + ", 'C1')").c_str(), nullptr), 1u);
    ASSERT_EQ(app_db_dev_rec_delete(&cam), 1u);
    app_db_dev_rec_t back = dev_rd(d.id);
    // Both the id and the enable flag of the slot are cleared, so no enabled link without a camera
    // remains.
    EXPECT_EQ(back.tvccs[0].id, 0u);
    EXPECT_EQ(back.tvccs[0].ena, 0u);
    EXPECT_EQ(back.tvccs[2].id, cam.id + 100);
    EXPECT_EQ(dev_rd(dead.id).tvccs[1].id, cam.id);
    // Scene 1 lost its last action and is removed. Scene 2 keeps the detector's action. Scene 3
    // had no action to begin with and stays, so being empty is not by itself a reason for removal.
    EXPECT_EQ(qf("SELECT group_concat(id) FROM tbl_scene"), "2,3");
    EXPECT_EQ(qf("SELECT group_concat(dev_id) FROM tbl_scene_par"), x);
    ASSERT_EQ(app_db_dev_rec_delete(&rep), 1u);
    // Deleting the repeater resets the route to 0, so the detector no longer points at a deleted
    // device.
    EXPECT_EQ(dev_rd(d.id).send_via_repeater_id, 0u);
}

TEST_F(dev_t_, tables_are_created_and_older_ones_migrated)
{
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_dev").size(), 22u);
    // The last column is checked by name because migration appends: a new table and a migrated one
    // must end alike.
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_dev").back(), "zel_bus_node INTEGER");
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_dev_par"),
              (std::vector<std::string>{"id INTEGER", "dev_id INTEGER", "par_id INTEGER", "par_val VARCHAR(255)"}));
    EXPECT_EQ(qf("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_dev', 'idx_dev_par')"), "2");
    // an old table with 20 columns and a row
    ASSERT_EQ(svc_db_exec("DROP TABLE tbl_dev; CREATE TABLE tbl_dev (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "del_flg BOOLEAN, fw_ver_str VARCHAR(16), sn_str VARCHAR(17), tag_str VARCHAR(8), "
                          "ena_flg BOOLEAN, category_str VARCHAR(16), subcategory_str VARCHAR(16), "
                          "model_str VARCHAR(16), name_str VARCHAR(32), room_id INTEGER, expo_id INTEGER, "
                          "parent_id INTEGER, ord INTEGER, area_msk INTEGER, pair_seed INTEGER, "
                          "pair_rx_mode INTEGER, pair_data_a INTEGER, pair_data_b INTEGER, cfg_flg BOOLEAN);"
                          "INSERT INTO tbl_dev VALUES (1, 0, '', '0000ABCD', 'AL001', 1, 'ALARM', 'ALA010', '', "
                          "'old', 1, 1, 1, 0, 3, 0, 0, 0, 0, 0)", nullptr), 1u);
    // Adds the two missing columns to the existing table and keeps its row.
    ASSERT_EQ(app_db_dev_ini(), 1u);
    std::vector<std::string> cols = columns(SVC_DB_FILE, "tbl_dev");
    ASSERT_EQ(cols.size(), 22u);
    // Index 20 is the first column after the old twenty, so the order of the old ones is
    // untouched.
    EXPECT_EQ(cols[20], "send_via_repeater_id INTEGER");
    app_db_dev_rec_t r;
    // The look-up takes the serial as a number: 0xABCD finds the text "0000ABCD".
    ASSERT_EQ(app_db_dev_sn_rd(0xABCD, &r), 1u);
    EXPECT_STREQ(r.name_str, "old");
    EXPECT_EQ(r.send_via_repeater_id, 0u);
    EXPECT_EQ(r.zel_bus_node, 0u);
    ASSERT_EQ(app_db_dev_ini(), 1u);                                   // again: nothing changes
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_dev").size(), 22u);
}
