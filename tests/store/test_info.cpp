// test_info.cpp: loading the catalogue and language fixtures, text-key translation, translation
// of XML trees, state codes and the catalogue lookups.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <string>
#include "runtime/rtc.h"
#include "store/store.h"
#include "test_info_env.h"

namespace fs = std::filesystem;

// A first argument of 1 loads and 0 unloads. The others are published in sys.info: "it" as
// lang_str, 5 as cfg_ver with its text 0.00.05, and 7 as kbd_cfg_ver.
TEST_F(info_env, loads_fixtures_and_translates)
{
    ASSERT_EQ(app_info_init(1, "it", 5, 7), 1u);
    EXPECT_STREQ(sys.info.lang_str, "it");
    EXPECT_NE(app_info_catalog_get(), nullptr);
    EXPECT_EQ(log.count("app_info_init BBB 1.00.07"), 1);
    EXPECT_EQ(tr("@SCENE_S1_MEDIC_ID"), "Soccorso");
    EXPECT_EQ(tr("@MSG_WIRE_IN_ID"), "Ingresso");
    // UTF-8 of the file is the panel's one-byte set in memory (a grave a is 0xE0)
    EXPECT_EQ(tr("@LOG_EVE_UTILITY_ID"), "Utilit\xE0");
    EXPECT_EQ(sys.info.cfg_ver, 5u);
    EXPECT_EQ(sys.info.kbd_cfg_ver, 7u);
    EXPECT_STREQ(sys.info.cfg_ver_str, "0.00.05");
    // the clock's zone hook is set once the catalogue is there
    ASSERT_NE(mod_rtc_tz_gmt_hook, nullptr);
    char gmt[18];
    EXPECT_EQ(mod_rtc_tz_gmt_hook("TZ_ROME", gmt, sizeof(gmt)), 1);
    // The sign follows the POSIX TZ convention, positive to the west of Greenwich: Rome, one hour
    // ahead, is GMT-1, and New York is GMT+5.
    EXPECT_STREQ(gmt, "GMT-1");
    EXPECT_EQ(mod_rtc_tz_gmt_hook("TZ_NOWHERE", gmt, sizeof(gmt)), 0);
}

// Every time zone of the catalogue, and every region's default zone, is one the clock can apply in
// both kinds: the zone's rules (its "zone") and its fixed GMT offset.
TEST_F(info_env, every_catalogue_zone_applies_in_both_kinds)
{
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    ASSERT_NE(mod_rtc_tz_name_hook, nullptr);
    std::vector<std::string> ids, regions;
    // The nodes belong to the loaded catalogue, which a reload replaces, so the walk holds the
    // read lock. The ids are copied into strings because the attribute pointers lead into the tree
    // and must not be used after the unlock.
    app_info_rd_lock();
    mxml_node_t *cat = app_info_catalog_get();
    // Each search resumes from the node found last, with the catalogue as the top, so the loop
    // meets the zones at any depth in document order and ends on null.
    for (mxml_node_t *n = mxmlFindElement(cat, cat, "Timezone", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, cat, "Timezone", nullptr, nullptr, MXML_DESCEND))
        ids.push_back(mxmlElementGetAttr(n, "id"));
    for (mxml_node_t *n = mxmlFindElement(cat, cat, "Region", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, cat, "Region", nullptr, nullptr, MXML_DESCEND))
        regions.push_back(mxmlElementGetAttr(n, "id"));
    app_info_rd_unlock();
    // Guards the loops below: with an empty list the zone loop would pass without checking
    // anything.
    ASSERT_GE(ids.size(), 4u);
    for (const std::string &r : regions) {
        char z[49] = "";
        // The region's default has to be one of the ids gathered above, so a zone that is misspelt
        // in the catalogue shows up here with the region's name.
        EXPECT_EQ(app_info_region_to_timezone_def_eva(r.c_str(), z, sizeof(z)), 1u) << r;
        EXPECT_NE(std::find(ids.begin(), ids.end(), z), ids.end()) << r << " " << z;
    }
    for (const std::string &id : ids) {
        SCOPED_TRACE(id);
        for (u32 kind : {1u, 0u}) EXPECT_EQ(mod_rtc_tz_set(id.c_str(), kind), 1) << "kind " << kind;
    }
    char name[64];
    EXPECT_EQ(mod_rtc_tz_name_hook("TZ_LONDON", name, sizeof(name)), 1);
    EXPECT_STREQ(name, "Europe/London");
    EXPECT_EQ(mod_rtc_tz_name_hook("TZ_NOWHERE", name, sizeof(name)), 0);
}

// The size counts the terminating null, while the returned length does not. "Panic" therefore
// fails with 5 and fits with 6, returning 5. A text that doesn't fit is not cut short: the result
// is 0 and an empty buffer.
TEST_F(info_env, translate_sizes_and_missing_keys)
{
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    char buf[32] = "x";
    const char *key = "@SCENE_S2_PANIC_ID";               // "Panic", 5 characters
    EXPECT_EQ(app_info_str_lang_translate(key, buf, 5), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(app_info_str_lang_translate(key, buf, 6), 5);
    EXPECT_STREQ(buf, "Panic");
    EXPECT_EQ(app_info_str_lang_translate(key, nullptr, 6), 5);     // measures only
    // The buffer is filled again before each failing call, so that the empty string afterwards
    // proves that the call itself cleared it.
    strcpy(buf, "x");
    EXPECT_EQ(app_info_str_lang_translate("@NO_SUCH_KEY_ID", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "x");
    EXPECT_EQ(app_info_str_lang_translate(nullptr, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(info_env, language_choice_and_fallback)
{
    const std::string dir = app + "/data/language/";
    // greatest name in byte order among names holding "LANGUAGE_IT" that end in ".xml"
    write(dir + "language_it_2.xml", "<?xml version=\"1.0\"?><L><Item id=\"@K_ID\" name=\"two\"/></L>");
    // This name would sort after language_it_2.xml, so it would win if the ending were not
    // checked.
    write(dir + "language_it_9.xml.bak", "<?xml version=\"1.0\"?><L><Item id=\"@K_ID\" name=\"bak\"/></L>");
    // Letter case is ignored when matching the language but counts when sorting: 'I' is 0x49 and
    // 'i' is 0x69, so this file loses to language_it_2.xml in spite of its higher number.
    write(dir + "language_IT_3.xml", "<?xml version=\"1.0\"?><L><Item id=\"@K_ID\" name=\"upper\"/></L>");
    // 'w' sorts after '2', so this file would be chosen if names beyond the length limit were not
    // passed over.
    write(dir + "language_it_with_a_name_far_too_long.xml", "<?xml version=\"1.0\"?><L><Item id=\"@K_ID\" name=\"long\"/></L>");
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    EXPECT_EQ(tr("@K_ID"), "two");
    app_info_init(0, nullptr, 0, 0);
    // no French file: Italian, and the language becomes "it"
    fs::remove(dir + "language_it_2.xml");
    ASSERT_EQ(app_info_init(1, "fr", 0, 0), 1u);
    EXPECT_STREQ(sys.info.lang_str, "it");
    EXPECT_EQ(tr("@SCENE_S1_MEDIC_ID"), "Soccorso");
    // language_IT_3.xml is still there and holds the key, but language_it.xml sorts after it and
    // is the one loaded, so the key has no text.
    EXPECT_EQ(tr("@K_ID"), "");
}

// Italian is the fallback for the other languages, so with the directory gone nothing is left to
// try: the load returns 0 and logs the failure once.
TEST_F(info_env, no_language_at_all_fails)
{
    fs::remove_all(app + "/data/language");
    EXPECT_EQ(app_info_init(1, "it", 0, 0), 0u);
    EXPECT_EQ(log.count("Impossibile caricare LANG_DEF_STR"), 1);
}

// Unloading drops both the catalogue and the texts, so until the next load a key translates to an
// empty string.
TEST_F(info_env, switching_language)
{
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    EXPECT_EQ(tr("@SCENE_S3_RAPINA_ID"), "Rapina");
    app_info_init(0, nullptr, 0, 0);
    EXPECT_EQ(app_info_catalog_get(), nullptr);
    EXPECT_EQ(tr("@SCENE_S3_RAPINA_ID"), "");
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    EXPECT_STREQ(sys.info.lang_str, "en");
    EXPECT_EQ(tr("@SCENE_S3_RAPINA_ID"), "Hold-up");
}

// The steps build on each other: each one breaks one more file and checks what stays in use from
// the loads before it, so their order matters.
TEST_F(info_env, malformed_files_are_refused_and_texts_kept)
{
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    write(app + "/data/language/language_de.xml", "<?xml version=\"1.0\"?><L><Item id=\"@K_ID\" name=\"x\"></L>");
    // German does not parse and Italian stands in
    ASSERT_EQ(app_info_init(1, "de", 0, 0), 1u);
    EXPECT_STREQ(sys.info.lang_str, "it");
    EXPECT_GE(log.count("refused, not XML"), 1);
    // a broken Italian file too: the English texts loaded before stay
    write(app + "/data/language/language_it.xml", "<L><Item id=\"@A_ID\" name=\"a\"></Group></L>");
    // Neither file parses now, yet the call returns 1 because texts are still in memory. They are
    // those of the Italian file, read by the previous call before it was overwritten.
    EXPECT_EQ(app_info_init(1, "de", 0, 0), 1u);
    EXPECT_EQ(tr("@SCENE_S2_PANIC_ID"), "Panico");       // the Italian tree loaded above
    // a broken catalogue: 0, the catalogue loaded before stays in use
    write(app + "/data/catalog/dxyyzz.xml", "<Catalog version=\"9\"><Categories></Catalog>");
    // The language file is sound here, but a catalogue that can't be read is enough to make the
    // load return 0.
    EXPECT_EQ(app_info_init(1, "en", 0, 0), 0u);
    char buf[32];
    EXPECT_EQ(app_info_timezone_to_gmt("TZ_ROME", buf, sizeof(buf)), 1u);
    // no catalogue loaded at all: every lookup fails softly
    app_info_init(0, nullptr, 0, 0);
    EXPECT_EQ(app_info_init(1, "en", 0, 0), 0u);
    EXPECT_EQ(app_info_catalog_get(), nullptr);
    EXPECT_EQ(app_info_timezone_to_gmt("TZ_ROME", buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "");
    // The load above returned 0 for want of a catalogue, but the English texts were taken all the
    // same, so translation works without one.
    EXPECT_EQ(tr("@SCENE_S2_PANIC_ID"), "Panic");
}

// An attribute or text is replaced only when the whole of it is a known key. Unknown keys, an @
// inside a word and a key after other words stay as they are.
TEST_F(info_env, xml_tree_translation)
{
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    const char *msg =
        "<?xml version=\"1.0\"?><Event type=\"STATUS\" title=\"@SCENE_S1_MEDIC_ID\">"
        "<Device name=\"@MSG_WIRE_IN_ID\" other=\"@NOT_A_KEY_ID\" plain=\"x@y\">@MSG_WIRE_OUT_ID</Device>"
        "<List><Item><Text>@MSG_WIRE_KEY_ID</Text><Keep>@UNKNOWN_ID</Keep><Mid>a @SCENE_S1_MEDIC_ID</Mid></Item></List>"
        "</Event><Event2 t=\"@SCENE_S2_PANIC_ID\"/>";
    // The opaque callback keeps each text as one string. The library's default splits text into
    // words, which would turn "a @SCENE_S1_MEDIC_ID" into two nodes, the second of them a key by
    // itself.
    mxml_node_t *tree = mxmlLoadString(nullptr, msg, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(tree, nullptr);
    app_info_xml_lang_apply(tree);
    auto el = [&](const char *name) { return mxmlFindElement(tree, tree, name, nullptr, nullptr, MXML_DESCEND); };
    auto text = [&](const char *name) { return std::string(mxmlGetOpaque(mxmlGetFirstChild(el(name)))); };
    EXPECT_STREQ(mxmlElementGetAttr(el("Event"), "title"), "Medical");
    EXPECT_STREQ(mxmlElementGetAttr(el("Event"), "type"), "STATUS");
    EXPECT_STREQ(mxmlElementGetAttr(el("Device"), "name"), "Input");
    EXPECT_STREQ(mxmlElementGetAttr(el("Device"), "other"), "@NOT_A_KEY_ID");
    EXPECT_STREQ(mxmlElementGetAttr(el("Device"), "plain"), "x@y");
    EXPECT_EQ(text("Device"), "Output");
    EXPECT_EQ(text("Text"), "Key line");
    EXPECT_EQ(text("Keep"), "@UNKNOWN_ID");
    EXPECT_EQ(text("Mid"), "a @SCENE_S1_MEDIC_ID");
    EXPECT_STREQ(mxmlElementGetAttr(el("Event2"), "t"), "Panic");       // a following sibling
    // from a node down: its siblings before it are left alone
    mxml_node_t *t2 = mxmlLoadString(nullptr, "<?xml version=\"1.0\"?><A k=\"@MSG_WIRE_IN_ID\"/><B k=\"@MSG_WIRE_IN_ID\"/>",
                                     MXML_OPAQUE_CALLBACK);
    ASSERT_NE(t2, nullptr);
    // Translation starts at the node passed in and goes on to what follows it, so A, which stands
    // before B, keeps its key.
    app_info_xml_lang_apply(mxmlFindElement(t2, t2, "B", nullptr, nullptr, MXML_DESCEND));
    EXPECT_STREQ(mxmlElementGetAttr(mxmlFindElement(t2, t2, "A", nullptr, nullptr, MXML_DESCEND), "k"), "@MSG_WIRE_IN_ID");
    EXPECT_STREQ(mxmlElementGetAttr(mxmlFindElement(t2, t2, "B", nullptr, nullptr, MXML_DESCEND), "k"), "Input");
    mxmlDelete(t2);
    mxmlDelete(tree);
}

TEST_F(info_env, state_codes)
{
    // Many codes are an S, the three digits of the kind and two digits for the state: ALA044 in
    // pre-alarm is S04422. The table also holds the exceptions, such as S22002 for ALA022 and the
    // S00127 that both categories share. The last two rows show that the category has to match and
    // that the kind is compared whole, so ALA0090 isn't taken for ALA009.
    static const struct { u32 kind; const char *cat, *sub, *code; } cases[] = {
        {STATE_KEEP_ALARM, "ALARM", "ALA009", "S00127"},
        {STATE_KEEP_ALARM, "IOT", "IOT001", "S00127"},
        {39, "ALARM", "ALA009", ""},
        {STATE_ALARM, "ALARM", "ALA001", ""},
        {STATE_PREALARM, "ALARM", "ALA009", "S00922"},
        {STATE_PREALARM, "ALARM", "ALA044", "S04422"},
        {STATE_ALARM, "ALARM", "ALA043", "S04302"},
        {STATE_MEDIC, "ALARM", "ALA001", "S00105"},
        {STATE_MEDIC, "ALARM", "ALA007", "S00731"},
        {STATE_PANIC, "ALARM", "ALA020", "S02032"},
        {STATE_RAPINA, "ALARM", "ALA022", "S22002"},
        {STATE_RAPINA, "ALARM", "ALA028", "S02833"},
        {STATE_TECNO, "ALARM", "ALA006", "S00655"},
        {STATE_TAMPER, "ALARM", "ALA055", "S05504"},
        {STATE_CFG_OK, "ALARM", "ALA018", "S01808"},
        {STATE_CFG_KO, "ALARM", "ALA018", ""},
        {STATE_CFG_KO, "ALARM", "ALA055", "S05512"},
        {STATE_OK, "ALARM", "ALA021", "S02101"},
        {STATE_OK, "ALARM", "ALA100", "S10002"},
        {STATE_KO, "ALARM", "ALA050", "S0"},
        {STATE_ACT_MIDDLE, "ALARM", "ALA019", "S01946"},
        {STATE_BAT, "ALARM", "ALA104", "S10406"},
        {STATE_PREALARM, "IOT", "ALA009", ""},
        {STATE_PREALARM, "ALARM", "ALA0090", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.sub);
        EXPECT_STREQ(app_info_state_desc_get(c.kind, c.cat, c.sub), c.code);
    }
    // A null category gives an empty string rather than a null pointer, so the result can be
    // compared without a check.
    EXPECT_STREQ(app_info_state_desc_get(STATE_ALARM, nullptr, "ALA009"), "");
}

// The lookups fail alike, with 0, but succeed differently: some return 1, while others return the
// length of the text. Take care which one is called before testing its result against 1.
TEST_F(info_env, catalogue_lookups)
{
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    char buf[64];
    u32 n = 0;
    EXPECT_EQ(app_info_log_eve_id_to_type_str(buf, sizeof(buf), 1, 0), 1u);
    EXPECT_STREQ(buf, "ALARM");
    EXPECT_EQ(app_info_log_eve_id_to_desc_str(buf, sizeof(buf), 7), 1u);
    EXPECT_STREQ(buf, "Armed");
    // excludeForApp present at all hides an event from the app, "false" as well as "true"
    EXPECT_EQ(app_info_log_eve_id_to_type_str(buf, sizeof(buf), 125, 0), 1u);
    EXPECT_EQ(app_info_log_eve_id_to_type_str(buf, sizeof(buf), 125, 1), 0u);
    EXPECT_EQ(app_info_log_eve_id_to_type_str(buf, sizeof(buf), 21, 1), 0u);
    EXPECT_EQ(app_info_log_eve_id_to_type_str(buf, sizeof(buf), 999, 0), 0u);
    // The buffer held a text from an earlier call, so an unknown id has to clear it rather than
    // leave the old text behind.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(app_info_log_eve_id_to_type_str(buf, 5, 1, 0), 0u);        // "ALARM" needs 6
    EXPECT_EQ(app_info_log_eve_str_to_id("SMS_OUT", &n, 1), 1u);
    EXPECT_EQ(n, 24u);
    EXPECT_EQ(app_info_log_eve_str_to_id("START_0001", &n, 1), 0u);
    EXPECT_EQ(app_info_log_res_id_to_str(buf, sizeof(buf), 2), 1u);
    EXPECT_STREQ(buf, "OK");
    EXPECT_EQ(app_info_err_id_to_str(buf, sizeof(buf), 2), 1u);
    EXPECT_STREQ(buf, "Access denied");
    // Returns the length, 10 for "Wrong code". The similar lookup below returns 1 and hands the
    // length back through len, which it sets to 0 for an unknown id.
    EXPECT_EQ(app_info_kbd_pdu_msg_retrieve(2, buf, sizeof(buf)), 10u);
    EXPECT_STREQ(buf, "Wrong code");
    u8 len = 0;
    EXPECT_EQ(app_info_vodrel_pdu_msg_retrieve(8, buf, &len, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "Alarm");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(app_info_bus_vodrel_pdu_msg_retrieve(9, buf, sizeof(buf)), 7u);
    EXPECT_EQ(app_info_vodrel_pdu_msg_retrieve(99, buf, &len, sizeof(buf)), 0u);
    EXPECT_EQ(len, 0);
    // These lookups form a chain from the language to the clock's zone: "en" gives the region GB,
    // and GB gives TZ_LONDON.
    EXPECT_EQ(app_info_lang_to_region_def_eva("en", buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "GB");
    EXPECT_EQ(app_info_region_to_timezone_def_eva("GB", buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "TZ_LONDON");
    EXPECT_EQ(app_info_region_to_wifi_region_def_eva("US", buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "FCC");
    EXPECT_EQ(app_info_timezone_to_gmt("TZ_NEW_YORK", buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "GMT+5");
    // "GMT+5" needs 6 bytes with its terminator, so 5 is refused and the buffer is emptied.
    EXPECT_EQ(app_info_timezone_to_gmt("TZ_NEW_YORK", buf, 5), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(app_info_lang_to_region_def_eva("", buf, sizeof(buf)), 0u);
    EXPECT_EQ(app_info_region_to_timezone_def_eva(nullptr, buf, sizeof(buf)), 0u);
    EXPECT_EQ(app_info_pstn_country_id_to_phy_id_eva("FR", &n), 1u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(app_info_pstn_country_id_to_phy_id_eva("", &n), 0u);
    EXPECT_EQ(app_info_cen_name_def_get(buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "Home");
    EXPECT_EQ(app_info_subcategory_name_get("ALARM", "ALA016", buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "Indoor siren");
    // The kind exists, but under ALARM: category and kind have to match together.
    EXPECT_EQ(app_info_subcategory_name_get("IOT", "ALA016", buf, sizeof(buf)), 0u);
    EXPECT_EQ(app_info_dev_excluded_for_app_tst("ALARM", "ALA100"), 1u);
    EXPECT_EQ(app_info_dev_excluded_for_app_tst("ALARM", "ALA009"), 0u);
}

TEST_F(info_env, cfg_ver_text)
{
    // The last part is the version modulo 100 and the middle one is the version divided by 100,
    // kept to 8 bits. 1234 gives 12 and 34; 25612 gives 256, which wraps to 00, and 12; 25599
    // gives 255 and 99, the highest before the wrap. Both parts have at least two digits.
    static const struct { u32 ver; const char *text; } cases[] = {
        {0, "0.00.00"}, {99, "0.00.99"}, {1234, "0.12.34"}, {256 * 100 + 12, "0.00.12"}, {25599, "0.255.99"},
    };
    for (const auto &c : cases) {
        char buf[16];
        app_info_cfg_ver_str_build(buf, sizeof(buf), c.ver);
        EXPECT_STREQ(buf, c.text) << c.ver;
    }
}

TEST_F(info_env, voice_files_and_backup_dirs)
{
    sys.info.lang_str[0] = 0;
    // This test doesn't load a language, so it is set by hand; the standard voice files are looked
    // up in a directory named after it.
    snprintf(sys.info.lang_str, sizeof(sys.info.lang_str), "it");
    // The number is padded to five digits to make the file name. The length is the size in whole
    // seconds: this file gives 2, while the custom one of 100 bytes rounds down to 0 and still
    // counts as present.
    write(app + "/data/audio/wav/it/00042.wav", std::string(2 * APP_INFO_AUD_BYTES_PER_SEC, 'a'));
    write(app + "/custom/audio/wav/00007.wav", std::string(100, 'a'));
    u32 sec = 9;
    EXPECT_EQ(app_info_aud_present_tst(42, &sec), 1u);
    EXPECT_EQ(sec, 2u);
    EXPECT_EQ(app_info_aud_present_tst(7, &sec), 1u);
    EXPECT_EQ(sec, 0u);
    EXPECT_EQ(app_info_aud_present_tst(43, &sec), 0u);
    // The names lie on both sides of the range that survives, 10000 to 19999 with both ends
    // included. Numbered files outside it are deleted, and a name that isn't a numbered wav is
    // left alone.
    for (const char *f : {"09999.wav", "10000.wav", "19999.wav", "20000.wav", "notes.txt"})
        write(app + "/custom/audio/wav/" + f, "x");
    EXPECT_EQ(app_info_audio_kill(), 1u);
    for (const auto &[f, stays] : std::vector<std::pair<std::string, bool>>{
             {"09999.wav", false}, {"10000.wav", true}, {"19999.wav", true}, {"20000.wav", false},
             {"00007.wav", false}, {"notes.txt", true}})
        EXPECT_EQ(fs::exists(app + "/custom/audio/wav/" + f), stays) << f;

    const std::string bk = app + "/backup_zip";
    char name[32];
    // A directory named with zeros only doesn't count as a backup, so the search still finds
    // nothing.
    fs::create_directories(bk + "/00000000000000");
    EXPECT_EQ(app_info_restore_best_dir_retrieve(bk.c_str(), name, sizeof(name)), 0u);
    fs::create_directories(bk + "/20240101120000");
    fs::create_directories(bk + "/20250101120000");
    // The name is the greatest of all, so it would be chosen if plain files were not skipped.
    // Names made of date and time sort in order of age, which makes the greatest directory the
    // newest backup.
    write(bk + "/20990101120000", "a file, not a backup");
    EXPECT_EQ(app_info_restore_best_dir_retrieve(bk.c_str(), name, sizeof(name)), 1u);
    EXPECT_STREQ(name, "20250101120000");
}

TEST_F(info_env, language_file_name_and_keypad_version)
{
    const std::string dir = app + "/data/language/";
    write(dir + "language_it_2.xml", "<?xml version=\"1.0\"?><L><Item id=\"@K_ID\" name=\"two\"/></L>");
    // Read before the first load, because that load already raises the counter: v0 + 1 for the
    // first file found, the same at a restart with nothing changed, and v0 + 2 once the file in
    // use is gone.
    u32 v0 = settings().kbd_lang_ver;
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    EXPECT_STREQ(settings().lang_filename_str, "language_it_2.xml");
    EXPECT_EQ(settings().kbd_lang_ver, v0 + 1);
    EXPECT_EQ(sys.info.lang_ver, v0 + 1);
    // the same directory at the next start: unchanged
    app_info_init(0, nullptr, 0, 0);
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    EXPECT_EQ(settings().kbd_lang_ver, v0 + 1);
    // the second file removed: one more
    app_info_init(0, nullptr, 0, 0);
    fs::remove(dir + "language_it_2.xml");
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    EXPECT_STREQ(settings().lang_filename_str, "language_it.xml");
    EXPECT_EQ(settings().kbd_lang_ver, v0 + 2);
}

// With 0 only the configuration version goes up; with 1 the keypad version goes up too. After both
// calls the first has risen by 2 and the second by 1, in the settings row as well as in sys.info.
TEST_F(info_env, configuration_change_counts)
{
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    app_db_set_rec_t s = settings();
    sys.info.cfg_changed_flg = 0;
    ASSERT_EQ(app_info_cfg_all_upd(0), 1u);
    EXPECT_EQ(settings().cfg_ver, s.cfg_ver + 1);
    EXPECT_EQ(settings().kbd_cfg_ver, s.kbd_cfg_ver);
    ASSERT_EQ(app_info_cfg_all_upd(1), 1u);
    EXPECT_EQ(settings().cfg_ver, s.cfg_ver + 2);
    EXPECT_EQ(settings().kbd_cfg_ver, s.kbd_cfg_ver + 1);
    EXPECT_EQ(sys.info.cfg_changed_flg, 1u);
    EXPECT_EQ(sys.info.cfg_ver, s.cfg_ver + 2);
    EXPECT_EQ(sys.info.kbd_cfg_ver, s.kbd_cfg_ver + 1);
    char text[16];
    app_info_cfg_ver_str_build(text, sizeof(text), s.cfg_ver + 2);
    EXPECT_STREQ(sys.info.cfg_ver_str, text);
    // the version published at load never goes down
    app_info_init(0, nullptr, 0, 0);
    // The two versions are treated differently: the 1 passed in loses to the higher version
    // already published, while the keypad version comes out as the 4 passed in.
    ASSERT_EQ(app_info_init(1, "it", 1, 4), 1u);
    EXPECT_EQ(sys.info.cfg_ver, s.cfg_ver + 2);
    EXPECT_EQ(sys.info.kbd_cfg_ver, 4u);
    // no settings row: 0, nothing published
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_set", nullptr), 1u);
    // Cleared by hand, so that finding it still 0 shows that the failed call did not announce a
    // change.
    sys.info.cfg_changed_flg = 0;
    EXPECT_EQ(app_info_cfg_all_upd(1), 0u);
    EXPECT_EQ(sys.info.cfg_changed_flg, 0u);
}

TEST_F(info_env, models_to_device_records)
{
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    app_db_dev_rec_t rec;
    ASSERT_EQ(app_info_brand_model_to_dev("ALARM", &rec, "0x10", APP_INFO_BRAND_DEF, 0), 1u);
    EXPECT_STREQ(rec.category_str, "ALARM");
    EXPECT_STREQ(rec.subcategory_str, "ALA009");
    EXPECT_STREQ(rec.model_str, "RF-PIR1");
    EXPECT_STREQ(rec.name_str, "PIR detector");
    // A null record is allowed: the call then only tells whether the model exists.
    EXPECT_EQ(app_info_brand_model_to_dev("ALARM", nullptr, "GSM4G", APP_INFO_BRAND_DEF, 0), 1u);
    EXPECT_EQ(app_info_brand_model_to_dev("ALARM", &rec, "0x10", 3, 0), 0u);      // another brand
    EXPECT_EQ(app_info_brand_model_to_dev("ALARM", &rec, "0x10", 3, 1), 1u);      // any brand
    EXPECT_EQ(app_info_brand_model_to_dev("ALARM", &rec, "0x7E", APP_INFO_BRAND_DEF, 0), 0u);
    EXPECT_EQ(app_info_brand_model_to_dev("IOT", &rec, "0x10", APP_INFO_BRAND_DEF, 0), 0u);
    ASSERT_EQ(app_info_brand_model_to_dev("IOT", &rec, "IOT_THERM", APP_INFO_BRAND_DEF, 0), 1u);
    EXPECT_STREQ(rec.subcategory_str, "IOT002");
    // every built-in model the installation asks for is there
    for (const char *phy : {"RTC", "VORORADI", "CARRIER", "LCD", "POW", "WIFI", "SESSION", "BAT", "CLOUD", "TELEGEST",
                            "ZEL_AUTOMATION", "DASH", "PSTN", "GSM", "0xF0", "0xF1"})
        EXPECT_EQ(app_info_brand_model_to_dev("ALARM", nullptr, phy, APP_INFO_BRAND_DEF, 0), 1u) << phy;
    EXPECT_EQ(app_info_brand_model_to_dev("IOT", nullptr, "IOT", APP_INFO_BRAND_DEF, 0), 1u);

    // This variant also takes the kind, so a model is found only below it: 0x21 belongs to ALA016,
    // while 0x20 is refused there.
    ASSERT_EQ(app_info_brand_model_subcat_to_dev("ALARM", "ALA016", &rec, "0x21", APP_INFO_BRAND_DEF), 1u);
    EXPECT_STREQ(rec.model_str, "RF-SI1");
    EXPECT_EQ(app_info_brand_model_subcat_to_dev("ALARM", "ALA016", &rec, "0x20", APP_INFO_BRAND_DEF), 0u);
    EXPECT_EQ(app_info_brand_model_subcat_to_dev("ALARM", "ALA016", &rec, "0x21", 3), 0u);

    char buf[64];
    ASSERT_EQ(app_info_brand_model_to_dev("ALARM", &rec, "0x10", APP_INFO_BRAND_DEF, 0), 1u);
    // The way back: the model in the record leads to its physical code. "0x10" needs 5 bytes with
    // the terminator, so the call with 4 fails.
    EXPECT_EQ(app_info_brand_model_str_to_phy_str(&rec, buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "0x10");
    EXPECT_EQ(app_info_brand_model_str_to_phy_str(&rec, buf, 4), 0u);
    EXPECT_EQ(app_info_brand_model_str_to_description_str(&rec, buf, sizeof(buf)), 1u);
    EXPECT_STREQ(buf, "PIR detector (RF-PIR1)");
    snprintf(rec.model_str, sizeof(rec.model_str), "NOPE");
    EXPECT_EQ(app_info_brand_model_str_to_description_str(&rec, buf, sizeof(buf)), 0u);
}

TEST_F(info_env, catalogue_kinds_into_the_counter_table)
{
    ASSERT_EQ(app_db_dev_catalog_ini(), 1u);
    EXPECT_EQ(app_info_catalog_subcategory_to_dev_catalog(), 0u);           // no catalogue loaded
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    ASSERT_EQ(app_info_catalog_subcategory_to_dev_catalog(), 1u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev_catalog"), "62");
    // The changed ord is a marker: a second run that rewrote existing rows would lose the 9, and
    // one that added them again would raise the count of 62.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev_catalog SET ord = 9 WHERE subcategory_str = 'ALA009'", nullptr), 1u);
    ASSERT_EQ(app_info_catalog_subcategory_to_dev_catalog(), 1u);           // only missing pairs are added
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev_catalog"), "62");
    EXPECT_EQ(qf("SELECT ord FROM tbl_dev_catalog WHERE subcategory_str = 'ALA009'"), "9");
    // a category without kinds stops the walk
    app_info_init(0, nullptr, 0, 0);
    write(app + "/data/catalog/dxyyzz.xml", "<?xml version=\"1.0\"?><Catalog><Categories><Category id=\"X\"/></Categories></Catalog>");
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    // The catalogue is well formed and loads, so the 0 comes from the walk, which meets a category
    // with no kinds in it.
    EXPECT_EQ(app_info_catalog_subcategory_to_dev_catalog(), 0u);
}

TEST_F(info_env, renaming_after_a_language_change)
{
    ASSERT_EQ(app_db_dev_ini(), 1u);
    ASSERT_EQ(svc_db_exec("CREATE TABLE IF NOT EXISTS tbl_scene (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_str VARCHAR(8), "
                          "name_str VARCHAR(64))", nullptr), 1u);
    // The tag S3 occurs twice, once with a key as its name and once with a name of its own. Only
    // the first may be renamed; the other must come through the language change unaltered.
    ASSERT_EQ(svc_db_exec("INSERT INTO tbl_scene (tag_str, name_str) VALUES ('S1', '@SCENE_S1_MEDIC_ID'), "
                          "('S3', '@SCENE_S3_RAPINA_ID'), ('S3', 'second S3')", nullptr), 1u);
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    // The name taken from the catalogue is overwritten with "old" and the ord, so any row that the
    // renaming doesn't touch can be recognised afterwards.
    auto add = [](const char *phy, u32 parent, u32 ord) {
        app_db_dev_rec_t d;
        EXPECT_EQ(app_info_brand_model_to_dev("ALARM", &d, phy, APP_INFO_BRAND_DEF, 0), 1u);
        d.ord = ord;
        snprintf(d.name_str, sizeof(d.name_str), "old %u", ord);
        EXPECT_EQ(app_db_dev_rec_insert(&d, parent), 1u);
        return d;
    };
    app_db_dev_rec_t pstn = add("PSTN", 0, 0);
    app_db_dev_rec_t wire = add("0xF0", 0, 0);
    // The first wired record shares its parent_id with these rows, so the query below returns it
    // too, ahead of them. The ords are the edges of the ranges that are named differently.
    for (u32 ord : {1u, 9u, 10u, 11u, 12u, 19u, 20u}) add("0xF0", wire.parent_id, ord);
    app_db_dev_rec_t wifi = add("WIFI", 0, 0);
    add("WIFI", wifi.parent_id, 1);
    app_info_init(0, nullptr, 0, 0);
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    ASSERT_EQ(app_info_lang_apply(), 1u);
    EXPECT_EQ(qf("SELECT name_str FROM tbl_dev WHERE id = " + std::to_string(pstn.id)), "Landline");
    // By ord: 0 is the board, 1 the first input, 9 and 10 the two outputs, and 11 the key line.
    // From 12 on the second group of inputs counts from ord - 11, so 12 is Input 1b and 19 is
    // Input 8b. 20 is past the last range and keeps its old name.
    EXPECT_EQ(qf("SELECT group_concat(name_str, '|') FROM (SELECT name_str FROM tbl_dev WHERE parent_id = " +
                 std::to_string(wire.parent_id) + " ORDER BY ord)"),
              "Wired board|Input 1|Output 1|Output 2|Key line|Input 1b|Input 8b|old 20");
    EXPECT_EQ(qf("SELECT group_concat(name_str, '|') FROM tbl_dev WHERE parent_id = " + std::to_string(wifi.parent_id)),
              "Wi-Fi|Wi-Fi");
    EXPECT_EQ(qf("SELECT group_concat(name_str, '|') FROM tbl_scene ORDER BY id"), "Medical|Hold-up|second S3");
}

// Three threads translate without pause while the main thread unloads and reloads the texts ten
// times, so a reader that used a tree being replaced would show up as a wrong text or a crash.
TEST_F(info_env, lookups_during_a_language_change)
{
    ASSERT_EQ(app_info_init(1, "it", 0, 0), 1u);
    std::atomic<bool> stop{false};
    std::atomic<u32> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            while (!stop) {
                char buf[64];
                u32 n = app_info_str_lang_translate("@SCENE_S2_PANIC_ID", buf, sizeof(buf));
                // An empty result is accepted, because a reader can arrive between the unload and
                // the next load. A text that is there has to be one of the two complete ones.
                if (n && strcmp(buf, "Panico") != 0 && strcmp(buf, "Panic") != 0) bad++;
                app_info_timezone_to_gmt("TZ_ROME", buf, sizeof(buf));
                // Each reader builds and deletes a tree of its own, so the loaded texts are the
                // only thing shared here.
                mxml_node_t *t2 = mxmlNewElement(MXML_NO_PARENT, "E");
                mxmlElementSetAttr(t2, "a", "@MSG_WIRE_IN_ID");
                app_info_xml_lang_apply(t2);
                mxmlDelete(t2);
            }
        });
    for (int i = 0; i < 10; i++) {
        app_info_init(0, nullptr, 0, 0);
        ASSERT_EQ(app_info_init(1, i % 2 ? "it" : "en", 0, 0), 1u);
    }
    // Set before the joins, since the readers leave their loop only when they see it. The count is
    // read after the joins, when no thread can change it any more.
    stop = true;
    for (auto &th : readers) th.join();
    EXPECT_EQ(bad.load(), 0u);
}
