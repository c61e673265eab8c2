// Receiving-centre channels: by-type reads and writes, the per-start fixes and the migration.
#include <cstring>
#include "store_env.h"

namespace {
// Prepares settings and the area table but not the channel table. Each test calls app_db_vig_ini
// itself, because the migration test must first create the table in its older form, and the
// defaults test reads the defaults before the table is set up.
class vig_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db();
        ASSERT_NO_FATAL_FAILURE(settings_add());
        ASSERT_EQ(app_db_exe_area_ini(), 1u);
    }
    // Inserts the four factory channels. The table must be new and empty, since the tests address
    // the channels by number and rely on the ids being 1 to 4.
    static void factory(void)
    {
        for (u32 n = 1; n <= 4; n++) {
            app_db_vig_rec_t r;
            app_db_vig_factory_get(&r, n);
            ASSERT_EQ(app_db_vig_rec_insert(&r), 1u);
            ASSERT_EQ(r.id, n);
        }
    }
    // Reads one channel by id. It uses EXPECT because the ASSERT macros need a function that
    // returns nothing; after a failed load the test goes on with the record as it stands.
    static app_db_vig_rec_t load(u32 id)
    {
        app_db_vig_rec_t r{};
        r.id = id;
        EXPECT_EQ(app_db_vig_load(&r), 1u);
        return r;
    }
};
}

TEST_F(vig_t, defaults_and_factory_channels)
{
    // Areas 0, 1 and 2 give the mask 0x7 that is checked in the defaults and again in the factory
    // channels.
    for (u32 i = 0; i < 3; i++) {
        app_db_exe_area_rec_t a;
        app_db_exe_area_rec_getdef(&a);
        a.myid = i;
        ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
    }
    app_db_vig_rec_t d;
    ASSERT_EQ(app_db_vig_rec_getdef(&d), 1u);
    EXPECT_EQ(d.eve_alarm_area_msk, 0x7u);
    EXPECT_EQ(d.eve_alarm_end_area_msk, 0x7u);
    EXPECT_EQ(d.eve_ins_area_msk, 0x7u);
    EXPECT_EQ(d.eve_dis_area_msk, 0x7u);
    // One check for three fields: the OR is 0 only if each of them is 0.
    EXPECT_EQ(d.ena_flg | d.eve_msk | d.type, 0u);
    EXPECT_EQ(d.inv_flg, 1u);                       // arming reported as a Contact ID closing
    ASSERT_EQ(app_db_vig_ini(), 1u);
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_vigilanza").size(), 23u);
    factory();
    // The protocol goes with the type: the two channels of type 0 have prot 1, and the two of type
    // 1 have prot 2. The restart test relies on the same pairs.
    static const struct { u32 id; const char *name; u32 type, prot; } want[] = {
        {1, "CONTACT-ID 1", 0, 1}, {2, "CONTACT-ID 2", 0, 1}, {3, "SIA 1", 1, 2}, {4, "SIA 2", 1, 2}};
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        app_db_vig_rec_t r = load(w.id);
        EXPECT_STREQ(r.name_str, w.name);
        EXPECT_EQ(r.type, w.type);
        EXPECT_EQ(r.prot, w.prot);
        EXPECT_EQ(r.ena_flg, 0u);                   // nothing reported until enabled
        EXPECT_EQ(r.eve_alarm_area_msk, 0x7u);
        EXPECT_EQ(r.inv_flg, 1u);
    }
}

TEST_F(vig_t, type_switch_keeps_the_other_columns)
{
    ASSERT_EQ(app_db_vig_ini(), 1u);
    factory();
    app_db_vig_rec_t r = load(2);
    strcpy(r.code_str, "12AB");
    strcpy(r.tel.telnum_a_str, "0212345678");
    strcpy(r.tel.telnum_b_str, "0287654321");
    u32 v0 = cfg_ver(), changed = 0;
    ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(cfg_ver(), v0 + 1);
    // Saving an identical record reports changed as 0 and leaves the version alone, so a save
    // without an edit is not announced as a new configuration.
    ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);        // unchanged
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(cfg_ver(), v0 + 1);

    // r still carries the telephone part filled in above. It is cleared before the IP fields are
    // set, so that a field not set here cannot bring old bytes along.
    memset(&r.ip, 0, sizeof(r.ip));                             // to IP: rebuild the by-type part
    r.type = 1;
    strcpy(r.ip.key_str, "00112233445566778899AABBCCDDEEFF");
    r.ip.ip_adr = 0x0A000001;
    r.ip.ip_port = 9000;
    r.ip.connect_cnt = 17;
    ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
    app_db_vig_rec_t ip = load(2);
    EXPECT_EQ(ip.type, 1u);
    EXPECT_STREQ(ip.ip.key_str, "00112233445566778899AABBCCDDEEFF");   // no telephone number in its place
    EXPECT_EQ(ip.ip.ip_port, 9000u);
    EXPECT_EQ(ip.ip.connect_cnt, 17u);
    // The update to type 1 left the telephone column as it was. In SQL a NULL in a concatenation
    // makes the whole result NULL, so "0212345678//0" also shows that the other two columns hold
    // an empty text and 0, not NULL.
    EXPECT_EQ(qf("SELECT telnum_a_str || '/' || sms_telnum_str || '/' || periodic_min FROM tbl_vigilanza WHERE id = 2"),
              "0212345678//0");

    // The type alone is changed, by SQL. The load picks the by-type columns from the stored type,
    // so both telephone numbers are back although the channel was an IP one in between.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_vigilanza SET type = 0 WHERE id = 2", nullptr), 1u);   // and back
    app_db_vig_rec_t tel = load(2);
    EXPECT_STREQ(tel.tel.telnum_a_str, "0212345678");
    EXPECT_STREQ(tel.tel.telnum_b_str, "0287654321");
    EXPECT_STREQ(tel.code_str, "12AB");

    r.type = 5;                                                 // unknown type: refused, table untouched
    // Taken again because the updates above have moved the version; the two refused calls must not
    // move it.
    v0 = cfg_ver();
    EXPECT_EQ(app_db_vig_rec_update(&r, &changed), 0u);
    EXPECT_EQ(app_db_vig_rec_insert(&r), 0u);
    EXPECT_EQ(cfg_ver(), v0);
    // A row like this can come from outside the module. The load still succeeds: the
    // five-character code reads as empty and the by-type part stays empty, while the name, which
    // every type has, is read as usual.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_vigilanza SET type = 5, code_str = '12345' WHERE id = 2", nullptr), 1u);
    app_db_vig_rec_t odd = load(2);
    EXPECT_STREQ(odd.code_str, "");
    EXPECT_STREQ(odd.tel.telnum_a_str, "");
    EXPECT_STREQ(odd.name_str, "CONTACT-ID 2");
}

// A channel's page reads the record, a report takes numbers, then the page saves what it read:
// the counter stays where the reports left it, so no number is given twice.
TEST_F(vig_t, a_save_of_an_older_record_never_moves_the_report_number_back)
{
    ASSERT_EQ(app_db_vig_ini(), 1u);
    factory();
    app_db_vig_rec_t r = load(1);
    memset(&r.ip, 0, sizeof(r.ip));
    r.type = 1;
    strcpy(r.ip.key_str, "00112233445566778899AABBCCDDEEFF");
    r.ip.ip_adr = 0x0A000001;
    r.ip.ip_port = 9000;
    u32 changed = 0;
    ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
    r = load(1);                                                // the page's LOAD
    // Written behind the page's back: r keeps the count it loaded before, while the table now
    // holds 7.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_vigilanza SET connect_cnt = 7 WHERE id = 1", nullptr), 1u);   // numbers taken
    strcpy(r.name_str, "centre");
    ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_STREQ(load(1).name_str, "centre");
    // The name from r was stored but its older count was not, so a save does not write the record
    // back blindly. The next save brings 9, which is ahead of 7, and that one is taken.
    EXPECT_EQ(load(1).ip.connect_cnt, 7u);
    r.ip.connect_cnt = 9;                                       // forward is taken
    ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
    EXPECT_EQ(load(1).ip.connect_cnt, 9u);
}

TEST_F(vig_t, restart_fixes_names_and_missing_protocols)
{
    ASSERT_EQ(app_db_vig_ini(), 1u);
    factory();
    // Three deviations at once: a changed name with the wrong protocol on a type 0 channel, a
    // different but valid protocol on a type 1 channel, and a missing protocol with a changed name
    // on the other type 1 channel.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_vigilanza SET name_str = 'Mine', prot = 2 WHERE id = 1;"
                          "UPDATE tbl_vigilanza SET prot = 1 WHERE id = 3;"
                          "UPDATE tbl_vigilanza SET prot = 0, name_str = 'x' WHERE id = 4", nullptr), 1u);
    // The second call on a filled table plays the part of a restart. Channel 1 goes from prot 2
    // back to 1, channel 3 keeps its 1, and channel 4 goes from 0 to 2. The names are set back by
    // channel number.
    ASSERT_EQ(app_db_vig_ini(), 1u);
    EXPECT_STREQ(load(1).name_str, "CONTACT-ID 1");
    EXPECT_EQ(load(1).prot, 1u);
    EXPECT_EQ(load(3).prot, 1u);                                // a user's choice stays
    EXPECT_EQ(load(4).prot, 2u);                                // only 0 is corrected
    EXPECT_STREQ(load(4).name_str, "SIA 2");
}

TEST_F(vig_t, older_layout_is_migrated)
{
    // The older table has 17 columns and lacks name_str and prot, among others. The first two rows
    // leave inv_flg out and so hold NULL, the third stores 0 and the fourth 1; the checks at the
    // end need these three states.
    ASSERT_EQ(svc_db_exec("CREATE TABLE tbl_vig (id INTEGER);"
                          "CREATE TABLE tbl_vigilanza (id INTEGER PRIMARY KEY AUTOINCREMENT, ena_flg BOOLEAN, inv_flg BOOLEAN, "
                          "eve_msk INTEGER, eve_alarm_area_msk INTEGER, eve_ins_area_msk INTEGER, eve_dis_area_msk INTEGER, "
                          "type INTEGER, code_str VARCHAR(10), connect_cnt INTEGER, telnum_a_str VARCHAR(32), "
                          "telnum_b_str VARCHAR(32), udp_flg BOOLEAN, ip_adr INTEGER, ip_port INTEGER, "
                          "sms_telnum_str VARCHAR(32), periodic_min INTEGER);"
                          "INSERT INTO tbl_vigilanza (ena_flg, type, code_str, telnum_a_str) VALUES (1, 0, '1234', '0299');"
                          "INSERT INTO tbl_vigilanza (ena_flg, type, code_str, ip_adr) VALUES (1, 1, '5678', 7);"
                          "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, type, code_str) VALUES (1, 0, 0, '4444');"
                          "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, type, code_str) VALUES (1, 1, 0, '5555');", nullptr), 1u);
    ASSERT_EQ(app_db_vig_ini(), 1u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tbl_vig'"), "0");
    auto cols = columns(SVC_DB_FILE, "tbl_vigilanza");
    // Six columns are added to the 17, and they go at the end: index 17 is the first new one and
    // index 22 the last.
    ASSERT_EQ(cols.size(), 23u);
    EXPECT_EQ(cols[17], "eve_alarm_end_area_msk INTEGER");
    EXPECT_EQ(cols[22], "ip_port_alt INTEGER");
    app_db_vig_rec_t a = load(1), b = load(2);
    // The stored values survive the change of layout, and the missing name and protocol are filled
    // in from the channel number and type.
    EXPECT_STREQ(a.tel.telnum_a_str, "0299");
    EXPECT_STREQ(a.name_str, "CONTACT-ID 1");
    EXPECT_EQ(a.prot, 1u);
    EXPECT_EQ(b.ip.ip_adr, 7u);
    EXPECT_STREQ(b.code_str, "5678");
    EXPECT_EQ(b.ena_flg, 1u);
    // a stored flag is kept, 0 and none alike (a centre set up for them): only new channels get 1
    EXPECT_EQ(a.inv_flg, 0u);
    EXPECT_EQ(load(3).inv_flg, 0u);
    EXPECT_EQ(load(4).inv_flg, 1u);
}

// Keys as they are stored (a settings file or an older panel may hold any text): only "" and 32
// hexadecimal digits read as themselves; anything else reads as the unusable mark, which an update
// leaves in the table as it was. Writing a key that cannot be used is refused.
TEST_F(vig_t, a_stored_key_is_usable_or_marked_never_read_as_none)
{
    ASSERT_EQ(app_db_vig_ini(), 1u);
    factory();
    const std::string k32 = "00112233445566778899aabbccddeeff";
    // Besides the empty text and a proper key there are keys of 64, 48 and 31 digits, one of 32
    // characters ending in g, which is no hexadecimal digit, and a lone question mark. A long key
    // must not be cut to its first 32 digits, as that would pass for a valid one.
    static const struct { std::string stored, read; } cases[] = {
        {"", ""},
        {k32, k32},
        {k32 + k32, APP_DB_VIG_KEY_UNUSABLE},
        {k32 + k32.substr(0, 16), APP_DB_VIG_KEY_UNUSABLE},
        {k32.substr(0, 31), APP_DB_VIG_KEY_UNUSABLE},
        {k32.substr(0, 31) + "g", APP_DB_VIG_KEY_UNUSABLE},
        {"?", APP_DB_VIG_KEY_UNUSABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        // Written by SQL because the module refuses such keys. The count is set to 5 in each
        // round, so the next number is known to be 6.
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_vigilanza SET key_str = '" + c.stored + "', connect_cnt = 5 WHERE id = 3").c_str(),
                              nullptr), 1u);
        app_db_vig_rec_t r = load(3);
        EXPECT_EQ(std::string(r.ip.key_str), c.read);
        // saved back with another port: the stored text stays
        r.ip.ip_port = 9100;
        u32 changed = 0;
        ASSERT_EQ(app_db_vig_rec_update(&r, &changed), 1u);
        // The new port proves that the update was carried out, so the unchanged key is the result
        // of a real write and not of a skipped one. Storing the mark here would destroy the text
        // in the table.
        EXPECT_EQ(qf("SELECT key_str || '/' || ip_port FROM tbl_vigilanza WHERE id = 3"), c.stored + "/9100");
        // the sequence number is written alone
        u32 seq = 0;
        // Takes 5 + 1 = 6 and stores it. The key is read back with it, since writing the whole
        // record would put an unusable key at risk.
        ASSERT_EQ(app_db_vig_seq_next(3, &seq), 1u);
        EXPECT_EQ(seq, 6u);
        EXPECT_EQ(qf("SELECT key_str || '/' || connect_cnt FROM tbl_vigilanza WHERE id = 3"), c.stored + "/6");
    }
    app_db_vig_rec_t r = load(3);
    // The 31 digits are too short, and the second text has the right length but ends in Z. Both
    // are refused by update and insert; the question mark is tried on insert alone.
    for (const std::string &bad : {k32.substr(0, 31), k32.substr(0, 31) + "Z", std::string("?")}) {
        SCOPED_TRACE(bad);
        snprintf(r.ip.key_str, sizeof(r.ip.key_str), "%s", bad.c_str());
        u32 changed = 0;
        if (bad != "?") {
            EXPECT_EQ(app_db_vig_rec_update(&r, &changed), 0u);
        }
        EXPECT_EQ(app_db_vig_rec_insert(&r), 0u);
    }
    // Still the four factory channels: none of the refused inserts left a row.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_vigilanza"), "4");
    // the counter: 9999 is followed by 1, as is a value out of its range; no channel, no number
    u32 seq = 0;
    // Each pair holds the stored count and the number expected next. 12000 gives 1 and not 12001,
    // so a damaged count returns to the range 1 to 9999 at the next report.
    for (const auto &w : std::vector<std::pair<u32, u32>>{{9998, 9999}, {9999, 1}, {0, 1}, {12000, 1}}) {
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_vigilanza SET connect_cnt = " + std::to_string(w.first) + " WHERE id = 3").c_str(),
                              nullptr), 1u);
        ASSERT_EQ(app_db_vig_seq_next(3, &seq), 1u);
        EXPECT_EQ(seq, w.second) << w.first;
    }
    EXPECT_EQ(app_db_vig_seq_next(99, &seq), 0u);
}
