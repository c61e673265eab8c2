// The configuration tables: layouts after installation, a second start, the migration of an old
// file, the settings row round trip, the configuration version bumps and the small tables' rules.
#include <cstring>
#include <thread>
#include "store_env.h"

namespace {
// Each test body starts with the databases open, because SetUp ends with open_db(true). Both
// helpers read through the service layer on every call and keep no copy, so they show what is
// stored at that moment.
class cfg_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db(true);
    }
    // Two calls around a write give the rise of the keypad counter by subtraction. A failed load
    // returns 0xffffffff instead of reading a record that was never filled.
    static u32 kbd_ver(void)
    {
        app_db_set_rec_t s;
        return app_db_set_load(&s) ? s.kbd_cfg_ver : 0xffffffffu;
    }
    // Every table's schema and rows, as one text.
    static std::string dump(void)
    {
        std::string out;
        svc_db_qres_t q = nullptr;
        // Ordering by name makes the text independent of the order in which the tables were
        // created. The list is read to its end and freed before the row queries below reuse q.
        svc_db_query("SELECT name, sql FROM sqlite_master ORDER BY name", &q);
        std::vector<std::string> tables;
        while (svc_db_step(q)) {
            // SQLite holds NULL in the sql column for indexes it creates itself, and a string
            // cannot be built from a null pointer, so ?: puts an empty text in its place.
            out += std::string(svc_db_col_text(q, 0, nullptr)) + ":" + (svc_db_col_text(q, 1, nullptr) ?: "") + "\n";
            tables.push_back(svc_db_col_text(q, 0, nullptr));
        }
        svc_db_qres_free(&q);
        for (const auto &t : tables) {
            // SQLite's own table for AUTOINCREMENT has only the columns name and seq, so ORDER BY
            // id would fail on it. Its schema is already in the text; its counters stay out of the
            // comparison.
            if (t == "sqlite_sequence") continue;
            svc_db_query(("SELECT * FROM " + t + " ORDER BY id").c_str(), &q);
            while (svc_db_step(q)) {
                // A NULL is written as a word, which keeps it apart from an empty string. The bar
                // after each value keeps the pair 1, 23 apart from 12, 3.
                for (u32 i = 0; i < svc_db_col_cnt(q); i++) out += std::string(svc_db_col_text(q, i, nullptr) ?: "NULL") + "|";
                out += "\n";
            }
            svc_db_qres_free(&q);
        }
        return out;
    }
};

// The order is the order of the columns in the table, and it matters twice: the layout checks
// compare position by position, and the migration test builds its old table from the first 26
// entries, id to imq_ena_flg. A column added among those would also change that old file.
const std::vector<std::string> SET_COLS = {
    "id INTEGER", "cfg_ver INTEGER", "kbd_cfg_ver INTEGER", "kbd_lang_ver INTEGER", "lang_filename_str VARCHAR(32)",
    "area_ins_msk INTEGER", "wizard_step INTEGER", "stdby_pow_sec INTEGER", "stdby_bat_sec INTEGER",
    "bat_status_sec INTEGER", "texit INTEGER", "tchime INTEGER", "talarm INTEGER", "door_lock_ena_flg INTEGER",
    "periodic_min INTEGER", "spv_ena_flg BOOLEAN", "scan_sec INTEGER", "lang_str VARCHAR(2)", "region_str VARCHAR(2)",
    "coerc_ena_flg BOOLEAN", "coerc_tag_ena_flg BOOLEAN", "wifi_min INTEGER", "gsm_priority_flg BOOLEAN",
    "vol_local INTEGER", "email_ena_flg BOOLEAN", "imq_ena_flg BOOLEAN", "periodic_ini_secofday INTEGER",
    "cloud_ena_flg INTEGER", "cloud_port INTEGER", "telegest_port INTEGER", "and_match_ena_flg BOOLEAN",
    "cen_sir_ena_flg BOOLEAN", "cen_reed_tamper_ena_flg BOOLEAN", "cloud_pwd_str VARCHAR(30)",
    "cloud_code_str VARCHAR(4)", "cloud_push_msk INTEGER", "zel_cloud_tunnel_url_str VARCHAR(64)",
    "zel_cloud_tunnel_user_str VARCHAR(64)", "zel_cloud_api_url_str VARCHAR(64)", "zel_cloud_api_port INTEGER",
    "zel_cloud_push_url_str VARCHAR(64)", "zel_cloud_push_port INTEGER", "zel_cloud_push_user_str VARCHAR(64)",
    "zel_cloud_push_pwd_str VARCHAR(64)", "zel_cloud_api_ssl_flg BOOLEAN", "zel_cloud_push_ssl_flg BOOLEAN",
    "zel_cloud_monitor_sec INTEGER", "maint_tout_sec INTEGER", "maint_tout_ena_flg BOOLEAN",
    "zel_cloud_telegest_tunnel_url_str VARCHAR(64)", "zel_sir_ala_eve_msk_str VARCHAR(32)",
    "zel_automation_ena_flg BOOLEAN", "zel_automation_st_ena_flg BOOLEAN", "cloud_pow_down_ena_flg BOOLEAN",
    "zel_iot_ena_flg BOOLEAN", "wifi_internet_reboot_ena_flg BOOLEAN", "wifi_gateway_reboot_ena_flg BOOLEAN",
    "cloud_code_rev_str VARCHAR(5)", "zel_iot_therm_mode INTEGER", "zel_tile_theme_type_id INTEGER",
};
// Whole vectors are compared, so a missing, extra or moved column fails just like a changed type.
// The same list serves a new file and a migrated one, which means that migration has to end with
// the same column order as installation.
const struct { const char *tbl; std::vector<std::string> cols; } LAYOUTS[] = {
    {"tbl_set", SET_COLS},
    {"tbl_apk", {"id INTEGER", "del_flg BOOLEAN", "ena_flg BOOLEAN", "sn_str VARCHAR(64)", "name_str VARCHAR(32)", "user_id INTEGER"}},
    {"tbl_area", {"id INTEGER", "tag_str VARCHAR(8)", "label_str VARCHAR(160)", "ena_flg BOOLEAN"}},
    {"tbl_room", {"id INTEGER", "tag_str VARCHAR(8)", "ena_flg BOOLEAN", "factory_flg BOOLEAN", "label_str VARCHAR(160)"}},
    {"tbl_expo", {"id INTEGER", "tag_str VARCHAR(8)", "factory_flg BOOLEAN", "label_str VARCHAR(160)"}},
    {"tbl_timeslot", {"id INTEGER", "tag_str VARCHAR(8)", "label_str VARCHAR(160)", "ena_flg BOOLEAN",
                      "timer_secofday_ini INTEGER", "timer_secofday_end INTEGER", "timer_dayofweek_msk INTEGER"}},
    {"tbl_ssid", {"id INTEGER", "name_str VARCHAR(32)", "auth INTEGER"}},
    {"tbl_service", {"id INTEGER", "email_smtp_str VARCHAR(48)", "email_port INTEGER", "email_ssl_ena_flg BOOLEAN",
                     "email_user_str VARCHAR(48)", "email_pwd_str VARCHAR(32)", "email_from_str VARCHAR(48)"}},
};

// Every settings field a value of its own; strings at their full length.
void set_fill(app_db_set_rec_t *r, u32 id)
{
    // Clearing the whole record, padding included, is what lets the round trip test compare two
    // records with memcmp.
    memset(r, 0, sizeof(*r));
    r->id = id;
    u32 n = 1000;
    // The counter steps by one for each number or string, so neighbouring fields differ and two
    // swapped columns show up: cfg_ver gets 7000, kbd_cfg_ver 7007 and kbd_lang_ver 7014.
    auto num = [&](u32 &f) { f = n++ * 7; };
    // Fills cap - 1 characters and ends with NUL, the longest text the field can hold. The first
    // letter follows the counter: lang_filename_str is filled at 1003, and 1003 % 26 is 15, so it
    // starts with 'p'.
    auto str = [&](char *f, size_t cap) {
        for (size_t i = 0; i + 1 < cap; i++) f[i] = static_cast<char>('a' + (n + i) % 26);
        f[cap - 1] = 0;
        n++;
    };
#define N(F) num(r->F)
// The size has to be taken here, where the field is still an array; inside the lambda it is only a
// pointer.
#define S(F) str(r->F, sizeof(r->F))
    N(cfg_ver); N(kbd_cfg_ver); N(kbd_lang_ver); S(lang_filename_str); N(area_ins_msk); N(wizard_step);
    N(stdby_pow_sec); N(stdby_bat_sec); N(bat_status_sec); N(texit); N(tchime); N(talarm); N(door_lock_ena_flg);
    // Flags are set by hand to 0 or 1, because a multiple of 7 would not come back unchanged from
    // a field that is read as a flag.
    N(periodic_min); r->spv_ena_flg = 1; N(scan_sec); S(region_str); r->coerc_ena_flg = 1; r->coerc_tag_ena_flg = 0;
    N(wifi_min); r->gsm_priority_flg = 1; N(vol_local); r->email_ena_flg = 1; r->imq_ena_flg = 0;
    N(periodic_ini_secofday); N(cloud_ena_flg); N(cloud_port); S(cloud_pwd_str); S(cloud_code_str); N(cloud_push_msk);
    S(zel_cloud_tunnel_url_str); S(zel_cloud_tunnel_user_str); S(zel_cloud_api_url_str); N(zel_cloud_api_port);
    S(zel_cloud_push_url_str); N(zel_cloud_push_port); S(zel_cloud_push_user_str); S(zel_cloud_push_pwd_str);
    r->zel_cloud_api_ssl_flg = 1; r->zel_cloud_push_ssl_flg = 0; N(zel_cloud_monitor_sec); N(maint_tout_sec);
    r->maint_tout_ena_flg = 1; S(zel_cloud_telegest_tunnel_url_str); S(zel_sir_ala_eve_msk_str);
    r->zel_automation_ena_flg = 1; r->zel_automation_st_ena_flg = 0; r->zel_iot_ena_flg = 1; N(zel_iot_therm_mode);
    N(zel_tile_theme_type_id); r->wifi_internet_reboot_ena_flg = 1; r->wifi_gateway_reboot_ena_flg = 0;
    N(telegest_port); r->and_match_ena_flg = 1; r->cen_sir_ena_flg = 0; r->cen_reed_tamper_ena_flg = 1;
    r->cloud_pow_down_ena_flg = 1; S(lang_str);
#undef N
#undef S
}
}

TEST_F(cfg_t, install_gives_the_layouts_and_a_second_start_changes_nothing)
{
    // SCOPED_TRACE adds the table's name to a failure, and EXPECT lets the loop go on to the
    // remaining tables.
    for (const auto &l : LAYOUTS) {
        SCOPED_TRACE(l.tbl);
        EXPECT_EQ(columns(SVC_DB_FILE, l.tbl), l.cols);
    }
    EXPECT_EQ(qf("PRAGMA user_version"), "1");
    EXPECT_EQ(qf("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(qf("PRAGMA synchronous"), "2");                    // full
    EXPECT_EQ(svc_db_retry_ena_get(), 1u);
    // one factory settings row, and the e-mail account on port 25
    app_db_set_rec_t s, f;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    // The comparison starts from the factory record and takes over only the five fields that
    // installation itself changes. Every other byte must match, so a factory value lost on the way
    // into or out of the table is found without naming its field.
    app_db_set_factory_get(&f);
    f.id = s.id;
    f.cfg_ver = s.cfg_ver;
    f.kbd_cfg_ver = s.kbd_cfg_ver;                              // the installation's own writes
    f.kbd_lang_ver = s.kbd_lang_ver;                            // and its language file
    memcpy(f.lang_filename_str, s.lang_filename_str, sizeof(f.lang_filename_str));
    EXPECT_EQ(memcmp(&s, &f, sizeof(s)), 0);
    EXPECT_GE(s.cfg_ver, 1u);
    EXPECT_STREQ(s.zel_cloud_tunnel_url_str, APP_DB_SET_HOST_TUNNEL_DEF);
    EXPECT_STREQ(s.region_str, "IT");
    EXPECT_EQ(s.zel_tile_theme_type_id, 2u);
    app_db_service_rec_t svc;
    ASSERT_EQ(app_db_service_load(&svc), 1u);
    EXPECT_EQ(svc.email_port, 25u);

    // The second start must leave both schema and rows as they were. A factory row inserted again,
    // or a version counter raised by the start itself, would change this text.
    std::string before = dump();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    open_db(true);
    EXPECT_EQ(dump(), before);
}

// The fixture has already made a current file, so the test replaces it with one of an older layout
// and then starts again. What is checked is both the shape of the tables and what became of the
// old values.
TEST_F(cfg_t, old_layout_is_migrated)
{
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    // The relative path here and the path under app_dir below must name the same file. If the
    // current one stayed in place, the CREATE TABLE statements would meet tables that already
    // exist.
    ASSERT_EQ(remove("data/pnl.db"), 0);
    // an older panel's file: settings up to cloud_code_str, areas without ena_flg, apps without user_id
    std::string create = "CREATE TABLE tbl_set (";
    // Joins the first 26 columns with commas; the empty string at i = 0 keeps a comma from
    // standing before id.
    for (size_t i = 0; i < 26; i++) create += (i ? ", " : "") + SET_COLS[i];
    // The layout list holds only name and type, so the key is put in afterwards. The 10 is the
    // length of "id INTEGER", and find stops at the first match, which is the id column itself.
    create.replace(create.find("id INTEGER"), 10, "id INTEGER PRIMARY KEY AUTOINCREMENT");
    create += ");\n";
    // The remaining old columns are added with their defaults before the row is inserted. The
    // INSERT names only five columns, so telegest_port becomes 5012 and cen_sir_ena_flg 1 from the
    // defaults, while cloud_pwd_str, which has none, is NULL.
    ASSERT_EQ(shell(app_dir + "/data/pnl.db", create +
        "ALTER TABLE tbl_set ADD periodic_ini_secofday INTEGER DEFAULT 0;\n"
        "ALTER TABLE tbl_set ADD cloud_ena_flg INTEGER DEFAULT 0;\n"
        "ALTER TABLE tbl_set ADD cloud_port INTEGER DEFAULT 0;\n"
        "ALTER TABLE tbl_set ADD telegest_port INTEGER DEFAULT 5012;\n"
        "ALTER TABLE tbl_set ADD and_match_ena_flg BOOLEAN DEFAULT 0;\n"
        "ALTER TABLE tbl_set ADD cen_sir_ena_flg BOOLEAN DEFAULT 1;\n"
        "ALTER TABLE tbl_set ADD cen_reed_tamper_ena_flg BOOLEAN DEFAULT 1;\n"
        "ALTER TABLE tbl_set ADD cloud_pwd_str VARCHAR(30);\n"
        "ALTER TABLE tbl_set ADD cloud_code_str VARCHAR(4);\n"
        "INSERT INTO tbl_set(cfg_ver, texit, region_str, lang_str, cloud_code_str) VALUES (41, 45, 'DE', 'de', '1234');\n"
        "CREATE TABLE tbl_area (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_str VARCHAR(8), label_str VARCHAR(160));\n"
        "INSERT INTO tbl_area(tag_str, label_str) VALUES ('A1', 'Home');\n"
        "INSERT INTO tbl_area(tag_str, label_str) VALUES ('A2', 'Garage');\n"
        "CREATE TABLE tbl_apk (id INTEGER PRIMARY KEY AUTOINCREMENT, del_flg BOOLEAN, ena_flg BOOLEAN, sn_str VARCHAR(64), name_str VARCHAR(32));\n"
        "INSERT INTO tbl_apk(del_flg, ena_flg, sn_str, name_str) VALUES (0, 1, 'phone-1', 'Anna');\n"), 0);
    open_db(true);
    for (const auto &l : LAYOUTS) {
        SCOPED_TRACE(l.tbl);
        EXPECT_EQ(columns(SVC_DB_FILE, l.tbl), l.cols);
    }
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_set"), "1");           // no factory row on top
    // In SQL, joining with || gives NULL as soon as one part is NULL, so a match also proves that
    // all three columns are filled. The old code was copied to the new column, and the tunnel
    // address is APP_DB_SET_HOST_RM_DEF, where a new installation has APP_DB_SET_HOST_TUNNEL_DEF.
    EXPECT_EQ(qf("SELECT cloud_code_rev_str || '/' || telegest_port || '/' || zel_cloud_tunnel_url_str FROM tbl_set"),
              std::string("1234/5012/") + APP_DB_SET_HOST_RM_DEF);
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    EXPECT_STREQ(s.cloud_code_str, "1234");
    EXPECT_EQ(s.texit, 45u);
    EXPECT_GT(s.cfg_ver, 41u);                                    // kept, then raised by the factory rows of the empty tables
    EXPECT_EQ(s.cen_sir_ena_flg, 1u);                             // the ALTER's default
    // the code is written to the new column only
    strcpy(s.cloud_code_str, "98765");
    ASSERT_EQ(app_db_set_save(&s), 1u);
    // The old column keeps 1234, which the fallback below relies on.
    EXPECT_EQ(qf("SELECT cloud_code_str || '/' || cloud_code_rev_str FROM tbl_set"), "1234/98765");
    // a code of 6 characters in the new column reads the old one
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET cloud_code_rev_str = '123456'", nullptr), 1u);
    ASSERT_EQ(app_db_set_load(&s), 1u);
    EXPECT_STREQ(s.cloud_code_str, "1234");
    // every old area enabled, the app's owner the ALTER's default
    EXPECT_EQ(app_db_area_ena_get(), 0x3u);
    EXPECT_EQ(qf("SELECT user_id FROM tbl_apk"), "-1");
    // the next start runs the ALTERs again and changes nothing
    std::string once = qf("SELECT cloud_code_str || '/' || cloud_code_rev_str FROM tbl_set");
    // At this point the two columns hold 1234 and 123456. If the copy from the old column ran
    // again on each start, the second would turn back into 1234 and a code changed by the user
    // would be lost.
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    open_db(true);
    EXPECT_EQ(qf("SELECT cloud_code_str || '/' || cloud_code_rev_str FROM tbl_set"), once);
}

TEST_F(cfg_t, settings_round_trip_every_field)
{
    app_db_set_rec_t s, w, r;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    set_fill(&w, s.id);
    // A changed language raises the configuration version, which lives in the same row, so cfg_ver
    // would come back different from the value filled in.
    memcpy(w.lang_str, s.lang_str, sizeof(w.lang_str));           // no version bump in the way
    // The starting value 9 is neither of the two results, so an output that is not written is
    // noticed.
    u32 changed = 9;
    ASSERT_EQ(app_db_set_rec_update(&w, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    ASSERT_EQ(app_db_set_load(&r), 1u);
    // One comparison covers all fields, since both records were filled over their full size.
    EXPECT_EQ(memcmp(&w, &r, sizeof(r)), 0);
    EXPECT_STREQ(r.zel_cloud_push_pwd_str, w.zel_cloud_push_pwd_str);
    // the same record again writes nothing
    ASSERT_EQ(app_db_set_rec_update(&w, &changed), 1u);
    EXPECT_EQ(changed, 0u);
    // one character more than a field holds reads as empty
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET region_str = 'ITA', zel_sir_ala_eve_msk_str = "
                          "'123456789012345678901234567890123'", nullptr), 1u);
    ASSERT_EQ(app_db_set_load(&r), 1u);
    EXPECT_STREQ(r.region_str, "");
    EXPECT_STREQ(r.zel_sir_ala_eve_msk_str, "");
    // the armed-area mask survives as an unsigned 32-bit number
    ASSERT_EQ(app_db_set_area_ins_msk_put(0x80000001u), 1u);
    ASSERT_EQ(app_db_set_load(&r), 1u);
    EXPECT_EQ(r.area_ins_msk, 0x80000001u);
}

// The settings' generation moves after each write of the row (readers keeping a copy compare it)
// and stays when a save finds nothing to change.
TEST_F(cfg_t, settings_generation_moves_with_each_write)
{
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    // The rows build on each other: the second saves the 77 that the first has stored, and the
    // third needs a value other than 77. The moves column is used only as yes or no, so the size
    // of a step is left open.
    static const struct { const char *name; u32 texit, moves; } cases[] = {
        {"a changed field", 77, 1},
        {"the same row again", 77, 0},
        {"another change", 78, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken directly before the save, so the comparison sees this one write only.
        const u32 gen = app_db_set_gen_get();
        s.texit = c.texit;
        ASSERT_EQ(app_db_set_save(&s), 1u);
        EXPECT_EQ(app_db_set_gen_get() != gen, c.moves != 0);
    }
    const u32 gen = app_db_set_gen_get();
    // The mask has a writer of its own that does not go through app_db_set_save, and it has to
    // move the generation too, or readers would keep an old mask.
    ASSERT_EQ(app_db_set_area_ins_msk_put(0x5), 1u);
    EXPECT_NE(app_db_set_gen_get(), gen);
}

// The records live outside the loop because the steps share them: an insert fills in the id that
// the later update and delete use. Steps can therefore not be reordered freely; "area delete", for
// example, needs the row of "area insert".
TEST_F(cfg_t, each_configuration_write_raises_the_version_once)
{
    app_db_area_rec_t area;
    app_db_room_rec_t room;
    app_db_apk_rec_t apk;
    app_db_timeslot_rec_t ts;
    app_db_ssid_rec_t ssid;
    app_db_service_rec_t svc;
    app_db_set_rec_t set;
    // cfg and kbd are the expected rises of the two version counters, res the expected return
    // value. Areas and timeslots raise both counters, rooms, apps and networks only the first, and
    // the e-mail account neither. An update without a change returns 1 but raises nothing.
    static const struct { const char *name; u32 cfg, kbd, res; } steps[] = {
        {"area insert", 1, 1, 1}, {"area update", 1, 1, 1}, {"area update unchanged", 0, 0, 1},
        {"area delete", 1, 1, 1}, {"room insert", 1, 0, 1}, {"app insert", 1, 0, 1}, {"app delete", 1, 0, 1},
        {"timeslot insert", 1, 1, 1}, {"ssid insert", 1, 0, 1}, {"ssid update", 1, 0, 1}, {"ssid delete", 1, 0, 1},
        {"service insert", 0, 0, 1}, {"service update", 0, 0, 1}, {"settings texit", 0, 0, 1},
        {"settings language", 1, 0, 1}, {"area update of id 0", 0, 0, 0}, {"delete of a missing row", 0, 0, 0},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        // No call returns 9, so a step whose name matches none of the branches fails at the check
        // of res.
        u32 c0 = cfg_ver(), k0 = kbd_ver(), res = 9;
        std::string n = st.name;
        if (n == "area insert") {
            app_db_area_rec_getdef(&area);
            strcpy(area.tag_str, "A9");
            res = app_db_area_rec_insert(&area);
        } else if (n == "area update") {
            strcpy(area.label_str, "Cellar");
            res = app_db_area_rec_update(&area, nullptr);
        } else if (n == "area update unchanged") {
            u32 changed = 9;
            res = app_db_area_rec_update(&area, &changed);
            EXPECT_EQ(changed, 0u);
        } else if (n == "area delete") {
            res = app_db_area_rec_delete(&area);
        } else if (n == "room insert") {
            app_db_room_rec_getdef(&room);
            res = app_db_room_rec_insert(&room);
        } else if (n == "app insert") {
            app_db_apk_rec_getdef(&apk);
            strcpy(apk.sn_str, "phone");
            res = app_db_apk_rec_insert(&apk);
        } else if (n == "app delete") {
            res = app_db_apk_rec_delete(&apk);
        } else if (n == "timeslot insert") {
            app_db_timeslot_rec_getdef(&ts);
            // The timeslot insert keeps an id chosen by the caller, so the row is stored as number
            // 7.
            ts.id = 7;
            res = app_db_timeslot_rec_insert(&ts);
            EXPECT_EQ(ts.id, 7u);
        } else if (n == "ssid insert") {
            app_db_ssid_rec_getdef(&ssid);
            strcpy(ssid.name_str, "home");
            res = app_db_ssid_rec_insert(&ssid);
        } else if (n == "ssid update") {
            ssid.auth = 3;
            res = app_db_ssid_rec_update(&ssid, nullptr);
        } else if (n == "ssid delete") {
            res = app_db_ssid_rec_delete(&ssid);
        } else if (n == "service insert") {
            app_db_service_rec_getdef(&svc);
            res = app_db_service_rec_insert(&svc);
        } else if (n == "service update") {
            svc.email_port = 587;
            res = app_db_service_save(&svc);
        } else if (n == "settings texit") {
            // Loaded again because the steps before have raised the counters kept in this row, and
            // a record read earlier would carry the old ones.
            app_db_set_load(&set);
            set.texit = 33;
            res = app_db_set_save(&set);
        } else if (n == "settings language") {
            app_db_set_load(&set);
            strcpy(set.lang_str, "en");
            res = app_db_set_save(&set);
        } else if (n == "area update of id 0") {
            app_db_area_rec_getdef(&area);
            res = app_db_area_rec_update(&area, nullptr);
        } else if (n == "delete of a missing row") {
            // The room was inserted above and is otherwise valid; only the id points to no row,
            // and that must give 0 without raising a version.
            room.id = 999;
            res = app_db_room_rec_delete(&room);
        }
        EXPECT_EQ(res, st.res);
        EXPECT_EQ(cfg_ver() - c0, st.cfg);
        EXPECT_EQ(kbd_ver() - k0, st.kbd);
    }
    // The text is "0.", then the hundreds and the remainder, each padded to two digits: version 7
    // gives 0.00.07 and version 123 gives 0.01.23.
    EXPECT_STREQ(sys.info.cfg_ver_str, ("0." + std::string(cfg_ver() / 100 < 10 ? "0" : "") + std::to_string(cfg_ver() / 100) + "." +
                                        (cfg_ver() % 100 < 10 ? "0" : "") + std::to_string(cfg_ver() % 100)).c_str());
}

TEST_F(cfg_t, settings_writers_do_not_overwrite_each_other)
{
    // the armed-area saver and the version counter read, change and write the same row
    u32 c0 = cfg_ver();
    // The lambdas can use n without capturing it because it is a constant known at compile time. A
    // value computed at run time would need a capture.
    const u32 n = 150;
    std::thread a([] {
        for (u32 i = 1; i <= n; i++) EXPECT_EQ(app_db_set_area_ins_msk_put(i), 1u);
    });
    std::thread b([] {
        for (u32 i = 1; i <= n; i++) EXPECT_EQ(app_info_cfg_all_upd(0), 1u);
    });
    a.join();
    b.join();
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    // Each of the 150 calls must count. If both threads read the row and then wrote it whole, one
    // could put back an older counter, and the sum would fall short of c0 + 150.
    EXPECT_EQ(s.cfg_ver, c0 + n);
    // The last mask written is 150. A version update working from an older copy of the row could
    // bring back 149.
    EXPECT_EQ(s.area_ins_msk, n);
}

TEST_F(cfg_t, small_table_rules)
{
    // without the installation's rooms and areas
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_room; DELETE FROM tbl_area; "
                          "DELETE FROM sqlite_sequence WHERE name IN ('tbl_room', 'tbl_area')", nullptr), 1u);
    // a room takes its tag from its id, whatever the caller's tag
    app_db_room_rec_t room;
    app_db_room_rec_getdef(&room);
    strcpy(room.tag_str, "R9");
    ASSERT_EQ(app_db_room_rec_insert(&room), 1u);
    EXPECT_EQ(room.id, 1u);
    EXPECT_STREQ(room.tag_str, "R0");
    // The record still carries id 1 from the first insert. Unlike a timeslot, the room is given a
    // new id, and the tag follows as id - 1: R0 for 1, R1 for 2.
    ASSERT_EQ(app_db_room_rec_insert(&room), 1u);
    EXPECT_STREQ(room.tag_str, "R1");
    EXPECT_EQ(qf("SELECT group_concat(tag_str) FROM tbl_room"), "R0,R1");

    // enabled areas 1, 2 and 5 (areas 3 and 4 disabled)
    for (u32 i = 1; i <= 5; i++) {
        app_db_area_rec_t a;
        app_db_area_rec_getdef(&a);
        a.ena_flg = (i == 1 || i == 2 || i == 5);
        ASSERT_EQ(app_db_area_rec_insert(&a), 1u);
        EXPECT_EQ(a.id, i);
    }
    // Area id i stands at bit i - 1, so 1, 2 and 5 give 0x01 + 0x02 + 0x10 = 0x13. The row count
    // below includes the disabled areas.
    EXPECT_EQ(app_db_area_ena_get(), 0x13u);
    u32 cnt = 0;
    EXPECT_EQ(app_db_area_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 5u);

    // a tag of 8 characters is read, one of 9 written by another program reads as empty
    ASSERT_EQ(svc_db_exec("UPDATE tbl_area SET tag_str = '12345678' WHERE id = 1; "
                          "UPDATE tbl_area SET tag_str = '123456789', label_str = '@NO_SUCH_TEXT_ID' WHERE id = 2", nullptr), 1u);
    app_db_area_rec_t a;
    a.id = 1;
    svc_db_qres_t q = nullptr;
    // A select by id leaves its result in q, each fetch takes one row from it and returns 0 when
    // none is left, and the caller frees it before using q again.
    ASSERT_EQ(app_db_area_rec_select(1, nullptr, nullptr, 0, 0, &q), 1u);
    ASSERT_EQ(app_db_area_rec_fetch(&a, &q), 1u);
    EXPECT_STREQ(a.tag_str, "12345678");
    svc_db_qres_free(&q);
    ASSERT_EQ(app_db_area_rec_select(2, nullptr, nullptr, 0, 0, &q), 1u);
    ASSERT_EQ(app_db_area_rec_fetch(&a, &q), 1u);
    EXPECT_STREQ(a.tag_str, "");
    EXPECT_STREQ(a.label_str, "@NO_SUCH_TEXT_ID");                // no language text: the key stays
    EXPECT_EQ(app_db_area_rec_fetch(&a, &q), 0u);
    svc_db_qres_free(&q);

    // phone apps: soft delete, still counted; loads by id
    app_db_apk_rec_t apk;
    app_db_apk_rec_getdef(&apk);
    EXPECT_EQ(apk.ena_flg, 1u);
    EXPECT_STREQ(apk.name_str, "Smartphone");
    ASSERT_EQ(app_db_apk_rec_insert(&apk), 1u);
    ASSERT_EQ(app_db_apk_rec_delete(&apk), 1u);
    EXPECT_EQ(app_db_apk_rec_delete(&apk), 1u);                   // marking again still changes one row
    EXPECT_EQ(app_db_apk_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 1u);
    app_db_apk_rec_t loaded;
    loaded.id = apk.id;
    ASSERT_EQ(app_db_apk_load(&loaded), 1u);
    EXPECT_EQ(loaded.del_flg, 1u);
    // The pattern shows whether a refused load writes to the record. The id is set afterwards,
    // since memset overwrites it as well.
    memset(&loaded, 0x5a, sizeof(loaded));
    loaded.id = 0;
    EXPECT_EQ(app_db_apk_load(&loaded), 0u);
    EXPECT_EQ(loaded.user_id, 0x5a5a5a5au);                       // untouched
    loaded.id = 77;
    EXPECT_EQ(app_db_apk_load(&loaded), 0u);

    // quotes and the like are values, never SQL
    app_db_ssid_rec_t ssid;
    app_db_ssid_rec_getdef(&ssid);
    // The text has 27 characters and fits the 32 of the column, so the length rule does not
    // interfere and it must come back exactly as written.
    strcpy(ssid.name_str, "x'); DROP TABLE tbl_set; --");
    ASSERT_EQ(app_db_ssid_rec_insert(&ssid), 1u);
    app_db_ssid_rec_t back;
    back.id = ssid.id;
    ASSERT_EQ(app_db_ssid_load(&back), 1u);
    EXPECT_STREQ(back.name_str, ssid.name_str);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_set"), "1");
}

TEST_F(cfg_t, wifi_region_from_the_argument_or_the_catalogue)
{
    // A region other than 0 is returned as it is; 0 asks for the one from the catalogue.
    EXPECT_EQ(app_db_wifi_region_eva(7), 7u);
    EXPECT_EQ(app_db_wifi_region_eva(0), 0u);                     // no catalogue loaded
}
