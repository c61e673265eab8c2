// The device XML form: every kind of the catalogue read back from what it writes, and the reading
// rules element by element (read-only and other-kind elements, presence, texts, secrets, the lists).
#include <fstream>
#include <sstream>
#include "store/app_db_dev_int.h"
#include "terminal/term_dev.h"
#include "terminal/term_page_env.h"

namespace {

// A record's class fields filled with values of one seed (flags 1, so presence stays on).
// The network names as a text: the pattern's bytes would be control characters, which a SAVE refuses.
void ssid_text(app_db_dev_rec_t *r, u32 seed)
{
    // The round-trip test calls this after pattern(), so the texts replace whatever the descriptor
    // loop left in the two names. Seeds 1 and 2 give "ap1"/"cli1" and "ap2"/"cli2", so the two
    // stores of a row differ here too. Other kinds return before par.wifi is touched.
    if (strcmp(r->subcategory_str, "ALA102") != 0) return;
    snprintf(r->par.wifi.ap.ap_ssid, sizeof(r->par.wifi.ap.ap_ssid), "ap%u", seed);
    snprintf(r->par.wifi.client.client_ssid, sizeof(r->par.wifi.client.client_ssid), "cli%u", seed);
}

// Fills in three layers whose order matters: common fields first, then the class fields found
// through the descriptor table, last the few whose values must make sense and so overwrite the
// loop's. Remote keys take their types from 1 to 9 in turn: with seed 1, key 0 becomes type 2 with
// parameter 1, while key 5 becomes type 7 with parameter 45, since (5 + 1) % 9 is not below 6.
void pattern(app_db_dev_rec_t *r, u32 seed)
{
    const dev_cls_t *cls = dev_cls_get(r);
    r->area_msk = seed;
    r->room_id = 0;
    // Each field starts from its own ten, so two fields exchanged on the way through the form
    // would show: seed 1 gives 11, 21, 31 and 41.
    r->mode = 10 + seed, r->mode_match_id = 20 + seed, r->mode_delay_sec = 30 + seed, r->mode_match_sec = 40 + seed;
    r->sir_mode = seed, r->chime = seed;
    r->tvccs_initial_delay_sec = 50 + seed;
    r->zel_bus_node = seed;
    snprintf(r->fw_ver_str, sizeof(r->fw_ver_str), "v%u", seed);
    snprintf(r->model_str, sizeof(r->model_str), "m%u", seed);
    // Seed 1 gives 3, 4 and 5, seed 2 gives 6, 8 and 10, so the three differ from each other as
    // well as between the seeds.
    r->pair_data_a = 3 * seed, r->pair_data_b = 4 * seed, r->pair_seed = 5 * seed;
    // A record without a class has no descriptor table to walk. Its common fields are already set
    // at this point, so two seeds still give two different records.
    if (!cls) return;
    // Offsets in the table count bytes from the start of the record, so the loop writes through a
    // byte pointer and copies with memcpy instead of assigning to typed fields.
    u8 *b = reinterpret_cast<u8 *>(r);
    for (u32 i = 0; i < cls->cnt; i++) {
        const dev_par_desc_t &d = cls->desc[i];
        // The value lies between 2 and 61. Field 0 gets 9 for seed 1 and 16 for seed 2; for one
        // and the same field the two seeds are 7 apart modulo 60, so they never coincide.
        u32 v = 2 + (seed * 7 + i) % 60;
        switch (d.conv) {
        case DEV_PAR_F: v = 1; break;
        case DEV_PAR_T: {
            char t[64];
            // The text carries the seed, then the field's index: field 3 gets "t13" or "t23". Cut
            // to a limit of two characters these become "t1" and "t2", which still differ.
            snprintf(t, sizeof(t), "t%u%u", seed, i);
            // Clearing the whole field supplies the terminating zero, because the copy below takes
            // bare characters. Its length is the smallest of the text, the descriptor's aux and
            // the size less one, so the last byte stays zero.
            memset(b + d.off, 0, d.size);
            memcpy(b + d.off, t, std::min<size_t>(strlen(t), std::min<u32>(d.aux, d.size - 1)));
            // Goes on with the next descriptor, so the four-byte copy after the switch cannot
            // overwrite a text field that happens to be four bytes long.
            continue;
        }
        case DEV_PAR_S16: {
            // The value is at most 61, so nothing is lost in 16 bits. Two bytes are copied, which
            // leaves the neighbouring field alone.
            const u16 s = static_cast<u16>(v);
            memcpy(b + d.off, &s, 2);
            continue;
        }
        default: break;
        }
        // A field of another size that gets this far keeps its old value; a four-byte copy could
        // run into its neighbour.
        if (d.size == 4) memcpy(b + d.off, &v, 4);
    }
    // values that have a meaning of their own
    if (app_info_dev_rem_tst(r))
        for (u32 k = 0; k < 8; k++) r->par.rem.keys[k] = {1 + (k + seed) % 9, (k + seed) % 9 < 6 ? seed : 40 + k};
    // These are area masks: 3 - seed + 4 is 6 for seed 1, areas 2 and 3, and 5 for seed 2, areas 1
    // and 3. The loop's numbers go up to 61 and could name areas the panel lacks, which the reader
    // refuses.
    if (app_info_dev_rfid_tst(r) || app_info_dev_tagelock_tst(r) || app_info_dev_tagelockreader_tst(r))
        r->par.rfid.area_ins = seed, r->par.rfid.area_dis = 3 - seed + 4, r->par.rfid.area_insp = seed;
    // Here area_dis is 4 for either seed, so the second store changes the other two masks and
    // leaves this one as it was.
    if (app_info_dev_tagreader_tst(r))
        r->par.tagreader.area_ins = seed, r->par.tagreader.area_dis = 4, r->par.tagreader.area_insp = seed;
    if (app_info_dev_wifi_tst(r)) r->par.wifi.wifi_mode = 2;
    // Revision 2 is needed for the list to count: the reader ignores an automation list below it,
    // as a case further down checks.
    if (app_info_dev_automation_tst(r)) r->par.automation.automation_algo_rev = 2;
}

// The catalogue's kinds, by category.
std::vector<std::pair<std::string, std::string>> catalogue_kinds(void)
{
    // A catalogue that cannot be opened gives an empty text and so an empty list; the calling test
    // catches that with its check of the size.
    std::ifstream f(PANEL_SOURCE_DIR "/data/catalog/dxyyzz.xml");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string t = ss.str();
    std::vector<std::pair<std::string, std::string>> v;
    std::string current;
    // Matches opening tags that have id as their first attribute, made of capitals and digits. A
    // closing tag has a slash after the bracket and is passed over.
    static const std::regex re("<(Category|Subcategory) id=\"([A-Z0-9]+)\"");
    // Matches come in document order, and that order is what ties a subcategory to its category:
    // it takes the last Category tag seen before it.
    for (std::sregex_iterator i(t.begin(), t.end(), re), e; i != e; ++i) {
        if ((*i)[1] == "Category") current = (*i)[2];
        else v.push_back({current, (*i)[2]});
    }
    return v;
}

}  // namespace

// Fixture that runs the writer and the reader of the device element directly, with no page request
// around them. A test stores a record, writes it with xml_of() or builds an item for read(), then
// compares. A reading changes a record in memory; the row keeps its values until the test updates
// it, which lets several readings start from the same row.
class dev_form : public page_env {
protected:
    void SetUp() override
    {
        page_env::SetUp();
        // The modem type is a global that one test sets to other values. Resetting it before and
        // after a test keeps one test's modem from deciding how the next one's items are read.
        sys.gsm_hw_type = 0;
    }
    void TearDown() override
    {
        sys.gsm_hw_type = 0;
        page_env::TearDown();
    }
    // The element of a device as text, its tree freed.
    static std::string xml_of(app_db_dev_rec_t r, u32 *changed = nullptr)
    {
        // The record came in by value, so the writer works on a copy and the caller's record is
        // the same afterwards.
        mxml_node_t *it = app_xml_NewElement(nullptr, "item");
        u32 c = 0;
        // EXPECT and not ASSERT, because the ASSERT forms need a function that returns void. A
        // failure is noted and the text is still returned.
        EXPECT_EQ(app_term_menu_dev_element_to_xml(it, &r, &c), 1);
        if (changed) *changed = c;
        char *s = app_xml_SaveAllocString(it, MXML_NO_CALLBACK);
        // The text is copied before the allocated buffer is freed, and a null result becomes an
        // empty string.
        std::string t = s ? s : "";
        my_free(s);
        mxmlDelete(it);
        return t;
    }
    // An item read into a record; the reading's result.
    static int read(const std::string &item, app_db_dev_rec_t *r, term_dev_form_in_t *in = nullptr)
    {
        // The opaque callback keeps an element's text in one piece with its spaces; without it a
        // name such as "dev ALA009" would be split into words.
        mxml_node_t *doc = app_xml_LoadString(nullptr, item.c_str(), MXML_OPAQUE_CALLBACK);
        EXPECT_NE(doc, nullptr) << item;
        // -1 is neither the 1 of a reading that took the item nor the 0 of a refusal, so a badly
        // written test item fails whichever of the two a test expects.
        if (!doc) return -1;
        term_dev_form_in_t keep;
        const int res = app_term_menu_dev_element_from_xml(doc, r, in ? in : &keep);
        // dev_list points into the parsed tree, which the next line frees, so the pointer is
        // cleared for the caller. A test that needs the list calls the reader itself and keeps the
        // tree, as the routing test does.
        if (in) in->dev_list = nullptr;                     // the tree goes now
        mxmlDelete(doc);
        return res;
    }
    static app_db_dev_rec_t stored(u32 id)
    {
        // The id alone is set; the load finds the row by it and fills in the rest. A failing load
        // is reported with that id, and the nearly empty record is returned.
        app_db_dev_rec_t r = {};
        r.id = id;
        EXPECT_EQ(app_db_dev_load(&r), 1u) << id;
        return r;
    }
    // The values of the read-only elements blanked: what a reading cannot give back.
    static std::string writable(const std::string &x, bool pir_b = false)
    {
        // The back reference makes the closing tag repeat the opening name, so "<ord>9</ord>"
        // becomes "<ord/>". The element stays in its place, and one that is left out or moved
        // still shows in the comparison.
        static const std::regex ro("<(parent_id|cfg_flg|ord|has_children|ap_phy_prot|client_phy_prot|ts|localdt|"
                                   "wifi_recover)>[^<]*</\\1>"),
            b("<(pir_b_[a-z_]+)>[^<]*</\\1>");
        // the camera list names the cameras as stored, this one included
        static const std::regex cam("(<tvcc id=\"[0-9]\"><id>[0-9]+</id><name[^>]*>)[^<]*");
        // When the round-trip test writes out the record it has read, the stored name is already
        // "other", while the first text has "dev ALA017". Cutting the name's text, and keeping its
        // tag with the attributes, lets the two lists compare equal.
        const std::string t = std::regex_replace(std::regex_replace(x, ro, "<$1/>"), cam, "$1");
        return pir_b ? std::regex_replace(t, b, "<$1/>") : t;
    }
    // The id comes first on purpose: it loads the stored record, and the elements after it then
    // change that record.
    static std::string item(u32 id, const std::string &body) { return "<item id=\"1\"><id>" + std::to_string(id) + "</id>" + body + "</item>"; }
};

// Written with one set of values, stored over with another, read back: the form gives back every
// value it shows, for each kind of the catalogue and each row kind of the wired and Wi-Fi interfaces.
TEST_F(dev_form, every_catalogue_kind_reads_back_what_it_writes)
{
    auto kinds = catalogue_kinds();
    // Without this floor an unreadable catalogue would leave a handful of rows, and the test would
    // pass having tried next to nothing.
    ASSERT_GT(kinds.size(), 50u);
    struct row_t {
        std::string cat, sub;
        u32 ord;
    };
    std::vector<row_t> rows;
    // Kinds from the catalogue run with ord 0. The two interfaces get further rows below, because
    // the place in the interface also decides what kind of row it is.
    for (const auto &k : kinds) rows.push_back({k.first, k.second, 0});
    for (u32 ord : {1u, 9u, 11u, 12u}) rows.push_back({"ALARM", "ALA020", ord});
    for (u32 ord : {1u, 2u, 3u}) rows.push_back({"ALARM", "ALA102", ord});
    for (const row_t &k : rows) {
        SCOPED_TRACE(k.cat + "/" + k.sub + " ord " + std::to_string(k.ord));
        app_db_dev_rec_t s;
        app_db_dev_rec_getdef(&s, k.cat.c_str(), k.sub.c_str());
        s.ord = k.ord;
        // For ALA020, ord 9 takes wire type 5 and ord 11 type 3; the rest, here 0, 1 and 12, take
        // type 1.
        if (k.sub == "ALA020") s.par.wire.wire_type = k.ord == 9 ? 5 : k.ord == 11 ? 3 : 1;
        snprintf(s.name_str, sizeof(s.name_str), "dev %s", k.sub.c_str());
        s.ena_flg = 1;
        pattern(&s, 1);
        // Set a second time because the descriptor loop in pattern() can overwrite it, and the
        // type has to fit ord.
        if (k.sub == "ALA020") s.par.wire.wire_type = k.ord == 9 ? 5 : k.ord == 11 ? 3 : 1;
        ssid_text(&s, 1);
        ASSERT_EQ(app_db_dev_rec_insert(&s, 0), 1u);
        // Written from the stored row and not from s, so that whatever the insert adjusts is
        // already part of the expected text.
        const std::string x1 = xml_of(stored(s.id));
        // the same row holding other values
        app_db_dev_rec_t t = stored(s.id);
        pattern(&t, 2);
        ssid_text(&t, 2);
        // The wire type keeps its first value: the row must stay the same kind of row, or its
        // elements would no longer be those of x1.
        if (k.sub == "ALA020") t.par.wire.wire_type = s.par.wire.wire_type;
        t.ena_flg = 0;
        snprintf(t.name_str, sizeof(t.name_str), "other");
        u32 chg = 0;
        ASSERT_EQ(app_db_dev_rec_update(&t, &chg), 1u);
        // Proves that the second store changed what the form shows. If the two texts were equal, a
        // reader that did nothing would pass the comparisons below.
        ASSERT_NE(writable(xml_of(stored(s.id))), writable(x1)) << x1;
        app_db_dev_rec_t r;
        term_dev_form_in_t in;
        // x1 carries the values of seed 1 while the row holds those of seed 2. The id loads seed
        // 2, and the elements after it must bring seed 1 back.
        ASSERT_EQ(read(x1, &r, &in), 1) << (in.refused ? in.refused : "") << " in " << x1;
        // bus detectors show their second sensor's values without taking them
        const bool bus = app_info_dev_bus_tran_sensors_tst(&s);
        // Compared before the record is stored: a difference here lies in the writing or the
        // reading, one that appears only at the last check lies in the update.
        EXPECT_EQ(writable(xml_of(r), bus), writable(x1, bus));
        // and the store keeps all of it
        ASSERT_EQ(app_db_dev_rec_update(&r, &chg), 1u);
        EXPECT_EQ(writable(xml_of(stored(s.id)), bus), writable(x1, bus));
    }
}

// Each row starts from a kind's defaults, sets the values to be there before the reading, reads an
// item with one body and takes one number from the result. An ignored element has to leave the
// stored value; a taken one has to replace it.
TEST_F(dev_form, elements_apply_only_to_their_kind_and_presence)
{
    static const struct {
        // An asterisk marks a category: "*GATE" means category GATE with subcategory GAT001. Names
        // that begin with IOT belong to category IOT, the others to ALARM.
        const char *name, *sub;
        // Null where the kind's defaults will do as the starting values.
        void (*fix)(app_db_dev_rec_t &);
        const char *body;                                   // after the "id"
        // The lambdas capture nothing, so they convert to plain function pointers. Several values
        // are packed into decimal places: the camera row gives 7 * 1000 + 9 * 100 + 8 * 10 + 1 =
        // 7981, which shows links 1 and 3 untouched and link 2 set.
        u32 (*field)(const app_db_dev_rec_t &);
        // Compared as unsigned, so -2 is 0xFFFFFFFE. In a timeslot text the first character is bit
        // 0: ones at places 1, 3 and 10 give 1 + 4 + 512 = 0x205. The area text "1-3" is mask 5,
        // so the INS key of type 1 gives 1 * 100 + 5 = 105.
        u32 want;
    } cases[] = {
        {"reed switch absent: value ignored", "ALA009", [](app_db_dev_rec_t &r) { r.par.sen.reed_tamper_flg = 0, r.par.sen.reed_tamper = 4; },
         "<reed_tamper>9</reed_tamper>", [](const app_db_dev_rec_t &r) { return r.par.sen.reed_tamper; }, 4},
        {"reed switch present: taken", "ALA009", [](app_db_dev_rec_t &r) { r.par.sen.reed_tamper_flg = 1, r.par.sen.reed_tamper = 4; },
         "<reed_tamper>9</reed_tamper>", [](const app_db_dev_rec_t &r) { return r.par.sen.reed_tamper; }, 9},
        {"led stored as 0/1", "ALA010", [](app_db_dev_rec_t &r) { r.par.sen.led_flg = 1; }, "<led>5</led>",
         [](const app_db_dev_rec_t &r) { return r.par.sen.led; }, 1},
        {"led not taken by a smoke detector", "ALA014", [](app_db_dev_rec_t &r) { r.par.sen.led_flg = 1, r.par.sen.led = 0; }, "<led>1</led>",
         [](const app_db_dev_rec_t &r) { return r.par.sen.led; }, 0},
        {"pir_b shown but not taken on a bus detector", "ALA031", [](app_db_dev_rec_t &r) { r.par.sen.pir_b_sensibility = 3; },
         "<pir_b_sensibility>7</pir_b_sensibility>", [](const app_db_dev_rec_t &r) { return r.par.sen.pir_b_sensibility; }, 3},
        {"pir_a taken on a bus detector", "ALA031", [](app_db_dev_rec_t &r) { r.par.sen.pir_a_sensibility = 3; },
         "<pir_a_sensibility>7</pir_a_sensibility>", [](const app_db_dev_rec_t &r) { return r.par.sen.pir_a_sensibility; }, 7},
        {"alarm_mode of a bus detector", "ALA035", nullptr, "<alarm_mode>2</alarm_mode>",
         [](const app_db_dev_rec_t &r) { return r.par.sen.bus_alarm_mode; }, 2},
        {"alarm_mode of a bus-radio detector", "ALA043", nullptr, "<alarm_mode>2</alarm_mode>",
         [](const app_db_dev_rec_t &r) { return r.par.sen.busrf_alarm_mode; }, 2},
        {"read-only has_children", "ALA009", [](app_db_dev_rec_t &r) { r.par.sen.has_children = 0; }, "<has_children>1</has_children>",
         [](const app_db_dev_rec_t &r) { return r.par.sen.has_children; }, 0},
        {"read-only cfg_flg", "ALA009", [](app_db_dev_rec_t &r) { r.cfg_flg = 0; }, "<cfg_flg>1</cfg_flg>",
         [](const app_db_dev_rec_t &r) { return r.cfg_flg; }, 0},
        {"another kind's element: keys on a keypad", "ALA006", [](app_db_dev_rec_t &r) { r.par.kbd.m_flg = 1; },
         "<wire_out_mode>0</wire_out_mode><m_flg>0</m_flg><keys><key id=\"1\"><type>INS</type><par>1</par></key></keys>",
         [](const app_db_dev_rec_t &r) { return r.par.kbd.m_flg; }, 0},
        {"an output row does not take an input's mode", "ALA020", [](app_db_dev_rec_t &r) { r.ord = 9, r.par.wire.wire_type = 5, r.par.wire.wire_out_mode_repeat_eve = 6; },
         "<cfg_wire_in_mode>2</cfg_wire_in_mode>", [](const app_db_dev_rec_t &r) { return r.par.wire.wire_out_mode_repeat_eve; }, 6},
        {"an input row takes its mode", "ALA020", [](app_db_dev_rec_t &r) { r.ord = 3, r.par.wire.cfg_wire_in_mode = 1; },
         "<cfg_wire_in_mode>-2</cfg_wire_in_mode>", [](const app_db_dev_rec_t &r) { return r.par.wire.cfg_wire_in_mode; }, 0xFFFFFFFEu},
        {"a 32-character name is taken", "ALA009", nullptr, "<name>12345678901234567890123456789012</name>",
         [](const app_db_dev_rec_t &r) { return static_cast<u32>(strlen(r.name_str)); }, 32},
        {"ipv4 with two dots stores 0", "ALA004", [](app_db_dev_rec_t &r) { r.par.gsm.gprs_ip_adr = 5; }, "<gprs_ip_adr>10.0.1</gprs_ip_adr>",
         [](const app_db_dev_rec_t &r) { return r.par.gsm.gprs_ip_adr; }, 0},
        {"ipv4", "ALA017", nullptr, "<ip>10.0.0.7</ip>", [](const app_db_dev_rec_t &r) { return r.par.cam.ip; }, 0x0A000007},
        {"h24 1 stores the 12-hour flag 0", "ALA100", [](app_db_dev_rec_t &r) { r.par.clk.h12_flg = 1; }, "<h24>1</h24>",
         [](const app_db_dev_rec_t &r) { return r.par.clk.h12_flg; }, 0},
        {"ts in hexadecimal", "ALA100", nullptr, "<ts>0x10</ts>", [](const app_db_dev_rec_t &r) { return r.par.clk.ts; }, 16},
        {"ts with a leading 0 is octal", "ALA100", nullptr, "<ts>010</ts>", [](const app_db_dev_rec_t &r) { return r.par.clk.ts; }, 8},
        {"a decimal that is no number gives 0", "ALA101", [](app_db_dev_rec_t &r) { r.par.pow.delay = 5; }, "<delay>x</delay>",
         [](const app_db_dev_rec_t &r) { return r.par.pow.delay; }, 0},
        {"siren without volume control", "ALA015", [](app_db_dev_rec_t &r) { r.par.sir.vol_flg = 0, r.par.sir.vol_msg = 2; }, "<vol_msg>5</vol_msg>",
         [](const app_db_dev_rec_t &r) { return r.par.sir.vol_msg; }, 2},
        {"chime of a siren is its own field", "ALA015", [](app_db_dev_rec_t &r) { r.par.sir.chime = 0, r.chime = 0; }, "<chime>1</chime>",
         [](const app_db_dev_rec_t &r) { return r.par.sir.chime * 10 + r.chime; }, 10},
        {"bus siren: a new talarm_fix_flg reloads it", "ALA034", [](app_db_dev_rec_t &r) { r.par.sir.talarm_fix_flg = 0, r.par.sir.sir_cfg_cnt = 4; },
         "<talarm_fix_flg>1</talarm_fix_flg>", [](const app_db_dev_rec_t &r) { return r.par.sir.sir_cfg_cnt; }, 5},
        {"bus siren: the same talarm_fix_flg does not", "ALA034", [](app_db_dev_rec_t &r) { r.par.sir.talarm_fix_flg = 1, r.par.sir.sir_cfg_cnt = 4; },
         "<talarm_fix_flg>1</talarm_fix_flg>", [](const app_db_dev_rec_t &r) { return r.par.sir.sir_cfg_cnt; }, 4},
        {"relay blind mode sets its raw mode", "ALA019", [](app_db_dev_rec_t &r) { r.par.relay.cfg_rele_mode_flg = 1, r.par.relay.cfg_rele_mode_raw = 0; },
         "<cfg_rele_mode>3</cfg_rele_mode>", [](const app_db_dev_rec_t &r) { return r.par.relay.cfg_rele_mode * 10 + r.par.relay.cfg_rele_mode_raw; }, 31},
        {"relay without the mode setting", "ALA019", [](app_db_dev_rec_t &r) { r.par.relay.cfg_rele_mode_flg = 0, r.par.relay.cfg_rele_mode = 1; },
         "<cfg_rele_mode>3</cfg_rele_mode>", [](const app_db_dev_rec_t &r) { return r.par.relay.cfg_rele_mode * 10 + r.par.relay.cfg_rele_mode_raw; }, 10},
        {"mode of a relay", "ALA019", nullptr, "<mode>2</mode>", [](const app_db_dev_rec_t &r) { return r.par.relay.mode; }, 2},
        {"bus keypad volume", "ALA055", nullptr, "<volume>7</volume>", [](const app_db_dev_rec_t &r) { return r.par.vodrel.volume; }, 7},
        {"thermostat address in hexadecimal", "IOT002", nullptr, "<address>1f</address>",
         [](const app_db_dev_rec_t &r) { return r.par.iot_therm.address; }, 31},
        {"thermostat address of three characters ignored", "IOT002", [](app_db_dev_rec_t &r) { r.par.iot_therm.address = 5; },
         "<address>01f</address>", [](const app_db_dev_rec_t &r) { return r.par.iot_therm.address; }, 5},
        {"remote key of type SCENE", "ALA007", nullptr, "<keys><key id=\"4\"><type>SCENE</type><par>12</par></key></keys>",
         [](const app_db_dev_rec_t &r) { return r.par.rem.keys[3].type * 100 + r.par.rem.keys[3].par; }, 812},
        {"remote key of unknown type keeps the stored one", "ALA007", [](app_db_dev_rec_t &r) { r.par.rem.keys[4] = {2, 3}; },
         "<keys><key id=\"5\"><type>X</type><par>1</par></key></keys>",
         [](const app_db_dev_rec_t &r) { return r.par.rem.keys[4].type * 100 + r.par.rem.keys[4].par; }, 203},
        {"remote key with areas", "ALA007", nullptr, "<keys><key id=\"1\"><type>INS</type><par>1-3</par></key></keys>",
         [](const app_db_dev_rec_t &r) { return r.par.rem.keys[0].type * 100 + r.par.rem.keys[0].par; }, 105},
        {"timeslot bits", "ALA008", nullptr, "<timeslot_msk>1010000001</timeslot_msk>",
         [](const app_db_dev_rec_t &r) { return r.par.rfid.timeslot_msk; }, 0x205},
        {"area text", "ALA026", nullptr, "<area_dis>-2-</area_dis>", [](const app_db_dev_rec_t &r) { return r.par.rfid.area_dis; }, 2},
        {"automation list ignored below revision 2", "*GATE", [](app_db_dev_rec_t &r) { r.par.automation.automation_algo_rev = 1; },
         "<automation_list><automation><cmd>C5</cmd><mac_ind>1</mac_ind><key>2</key></automation></automation_list>",
         [](const app_db_dev_rec_t &r) { return r.par.automation.automation_list[0].cmd; }, 0},
        {"camera links positional: only link 2", "ALA009", [](app_db_dev_rec_t &r) { r.tvccs[0] = {7, 1}, r.tvccs[2] = {8, 1}; },
         "<tvccs><tvcc id=\"2\"><id>9</id><ena>1</ena></tvcc></tvccs>",
         [](const app_db_dev_rec_t &r) { return r.tvccs[0].id * 1000 + r.tvccs[1].id * 100 + r.tvccs[2].id * 10 + r.tvccs[1].ena; }, 7981},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t d;
        if (c.sub[0] == '*') app_db_dev_rec_getdef(&d, c.sub + 1, "GAT001");
        else app_db_dev_rec_getdef(&d, strncmp(c.sub, "IOT", 3) == 0 ? "IOT" : "ALARM", c.sub);
        snprintf(d.name_str, sizeof(d.name_str), "%s", c.sub);
        if (c.fix) c.fix(d);
        // The starting values must be in the store and not merely in d, because the id in the item
        // loads the row, and that is what the following elements meet.
        ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        app_db_dev_rec_t r;
        // The result is 1 for ignored elements too, and for a number that cannot be parsed:
        // leaving a value out is not a refusal of the item.
        ASSERT_EQ(read(item(d.id, c.body), &r), 1);
        EXPECT_EQ(c.field(r), c.want);
    }
}

// Looks for fragments of the written text instead of reading it back. A round trip would not
// reveal the substitutes the writer shows for an absent or empty value.
TEST_F(dev_form, written_forms)
{
    app_db_dev_rec_t d = dev_add("ALA009", 5, 0, 0, [](app_db_dev_rec_t &r) { r.par.sen.reed_tamper_flg = 0; });
    std::string x = xml_of(stored(d.id));
    EXPECT_NE(x.find("<reed_tamper>-1</reed_tamper>"), std::string::npos) << x;
    // Mask 5 stands for areas 1 and 3; the text has one place for each area, with a dash where
    // area 2 is not chosen.
    EXPECT_NE(x.find("<area_alarm>1-3</area_alarm>"), std::string::npos) << x;
    EXPECT_NE(x.find("<name minlength=\"0\" maxlength=\"32\">ALA009</name>"), std::string::npos) << x;
    // no camera: four empty links, in the list's place at the end
    EXPECT_NE(x.find("<tvccs_initial_delay_sec>0</tvccs_initial_delay_sec><tvccs><tvcc id=\"1\"><id>0</id><name minlength=\"0\" "
                     "maxlength=\"32\"></name><ena>0</ena></tvcc>"),
              std::string::npos) << x;
    EXPECT_NE(x.find("<tvcc id=\"4\">"), std::string::npos);
    while (!x.empty() && x.back() == '\n') x.pop_back();
    // The two closing tags are 8 and 7 characters long, 15 together, so this compares the very end
    // of the item once the line breaks are dropped.
    EXPECT_EQ(x.substr(x.size() - 15), "</tvccs></item>");
    // the six mode elements open the kind's part, after "ord"
    EXPECT_NE(x.find("<ord>0</ord><mode>0</mode><mode_delay_sec>"), std::string::npos) << x;

    app_db_dev_rec_t clk = dev_add("ALA100", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.clk.h12_flg = 0; });
    x = xml_of(stored(clk.id));
    // The record stores the 12-hour flag and the element says the opposite, so the stored 0 is
    // written as 1.
    EXPECT_NE(x.find("<h24>1</h24>"), std::string::npos) << x;
    // The clock is read again after the item was written, so both readings must give the same
    // value for the texts to match.
    EXPECT_NE(x.find("<dt_str></dt_str><ts>" + std::to_string(mod_rtc_ts_get()) + "</ts>"), std::string::npos) << x;

    app_db_dev_rec_t rem = dev_add("ALA007", 1, 0, 0, [](app_db_dev_rec_t &r) { r.par.rem.keys[0] = {0, 0}; r.par.rem.keys[1] = {7, 12}; });
    x = xml_of(stored(rem.id));
    // Type 0 is written as VOID and shows "123" although its stored parameter is 0. Key 2 has type
    // 7, DOMO, whose 12 is written as a plain number and not as an area text.
    EXPECT_NE(x.find("<key id=\"1\"><type>VOID</type><par>123</par></key><key id=\"2\"><type>DOMO</type><par>12</par></key>"),
              std::string::npos) << x;

    // A zero in the first byte makes the stored country empty; the writer then shows IT in its
    // place.
    app_db_dev_rec_t pstn = dev_add("ALA005", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.pstn.country[0] = 0; });
    EXPECT_NE(xml_of(stored(pstn.id)).find("<country>IT</country>"), std::string::npos);

    app_db_dev_rec_t th;
    app_db_dev_rec_getdef(&th, "IOT", "IOT002");
    th.par.iot_therm.address = 10;
    th.ord = 4;
    ASSERT_EQ(app_db_dev_rec_insert(&th, 0), 1u);
    x = xml_of(stored(th.id));
    // The item shows ord 0 in spite of the 4 set above, and the address follows it directly,
    // without the mode elements that the detector's item has there. Address 10 comes out as two
    // hexadecimal digits, 0a.
    EXPECT_NE(x.find("<ord>0</ord><address lbound=\"1\" rbound=\"239\">0a</address>"), std::string::npos) << x;
}

// A client that sends a form back unchanged returns the mask in place of the secret, so the reader
// has to take the mask as "keep what is stored" and not as a new password.
TEST_F(dev_form, secrets_are_masked_and_the_mask_keeps_them)
{
    app_db_dev_rec_t g = dev_add("ALA004", 0, 0, 0, [](app_db_dev_rec_t &r) {
        snprintf(r.par.gsm.gprs_pwd, sizeof(r.par.gsm.gprs_pwd), "apnsecret");
        snprintf(r.par.gsm.gsm_pin, sizeof(r.par.gsm.gsm_pin), "1234");
    });
    app_db_dev_rec_t cam = dev_add("ALA017", 0, 0, 0, [](app_db_dev_rec_t &r) { snprintf(r.par.cam.pwd, sizeof(r.par.cam.pwd), "campw"); });
    app_db_dev_rec_t ap = dev_add("ALA102", 0, 0, 1, [](app_db_dev_rec_t &r) {
        snprintf(r.par.wifi.ap.ap_pass, sizeof(r.par.wifi.ap.ap_pass), "appassword");
    });
    // Joined into one text, so that one search for each secret covers the three items. The digits
    // 1234 must not turn up in some other element either.
    const std::string all = xml_of(stored(g.id)) + xml_of(stored(cam.id)) + xml_of(stored(ap.id));
    for (const char *s : {"apnsecret", "1234", "campw", "appassword"}) EXPECT_EQ(all.find(s), std::string::npos) << s << " in " << all;
    // Six stars for a four-digit PIN: the mask does not follow the secret's length and is longer
    // than the element's own maxlength. The reader accepts it all the same, while five digits are
    // refused, so the mask has to be recognised apart from the length rule.
    EXPECT_NE(all.find("<gsm_pin minlength=\"0\" maxlength=\"4\">******</gsm_pin>"), std::string::npos) << all;

    // id_of picks the device: 0 the modem, 1 the camera, 2 the Wi-Fi row. A null want marks an
    // item that must fail, whereas an empty one is a real expectation, the empty passphrase.
    static const struct { const char *name; u32 id_of; const char *body; int res; const char *want; } cases[] = {
        {"mask keeps the APN password", 0, "<gprs_pwd>******</gprs_pwd><gsm_pin>******</gsm_pin>", 1, "apnsecret/1234"},
        {"a new APN password", 0, "<gprs_pwd>newpw</gprs_pwd><gsm_pin>9876</gsm_pin>", 1, "newpw/9876"},
        {"a PIN of five digits fails the item", 0, "<gsm_pin>98765</gsm_pin>", 0, nullptr},
        {"mask keeps the camera password", 1, "<pwd>******</pwd>", 1, "campw"},
        {"mask keeps the passphrase", 2, "<ap_pass>******</ap_pass>", 1, "appassword"},
        {"a passphrase of eight", 2, "<ap_pass>abcdefgh</ap_pass>", 1, "abcdefgh"},
        {"an empty passphrase: an open network", 2, "<ap_pass></ap_pass>", 1, ""},
        {"a passphrase of seven fails the item", 2, "<ap_pass>abcdefg</ap_pass>", 0, nullptr},
        {"a control character fails the item", 2, "<ap_pass>abcd&#9;efgh</ap_pass>", 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const u32 id = c.id_of == 0 ? g.id : c.id_of == 1 ? cam.id : ap.id;
        app_db_dev_rec_t r;
        ASSERT_EQ(read(item(id, c.body), &r), c.res);
        if (!c.want) continue;
        // The modem's two secrets are joined by a slash, so "apnsecret/1234" checks in one
        // comparison that both were kept.
        std::string got = c.id_of == 0 ? std::string(r.par.gsm.gprs_pwd) + "/" + r.par.gsm.gsm_pin
                          : c.id_of == 1 ? std::string(r.par.cam.pwd) : std::string(r.par.wifi.ap.ap_pass);
        EXPECT_EQ(got, c.want);
    }
}

// The order of elements matters: the id replaces the whole record by the stored one, and what
// stood before it is gone. In the first row ena 0 is read, then the id brings back the stored 1,
// and no change flag is left over.
TEST_F(dev_form, id_reloads_and_new_devices_take_their_kind_in_order)
{
    app_db_dev_rec_t d = dev_add("ALA009", 1, 0, 0, [](app_db_dev_rec_t &r) { r.ena_flg = 1; });
    static const struct { const char *name, *item; u32 ena, flg; } cases[] = {
        {"ena before id is lost", "<item id=\"1\"><ena>0</ena><id>%u</id></item>", 1, 0},
        {"ena after id: disabled", "<item id=\"1\"><id>%u</id><ena>0</ena></item>", 0, TERM_DEV_CHG_DIS},
        {"the same ena: no flag", "<item id=\"1\"><id>%u</id><ena>1</ena></item>", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char t[128];
        // The row's item is itself the format; its one %u takes the id of the device just added.
        snprintf(t, sizeof(t), c.item, static_cast<unsigned>(d.id));
        app_db_dev_rec_t r;
        term_dev_form_in_t in;
        ASSERT_EQ(read(t, &r, &in), 1);
        EXPECT_EQ(r.ena_flg, c.ena);
        // The flag reports a difference from the stored row and not the mere presence of the
        // element: 1 read over a stored 1 gives 0.
        EXPECT_EQ(in.chg_flg, c.flg);
    }
    // a disabled device enabled
    app_db_dev_rec_t off = dev_add("ALA010", 1, 0, 0, [](app_db_dev_rec_t &r) { r.ena_flg = 0; });
    // The row has to be off in the store, since the flag for enabling depends on what the id loads
    // and not on this local record.
    off.ena_flg = 0;
    u32 chg = 0;
    ASSERT_EQ(app_db_dev_rec_update(&off, &chg), 1u);
    app_db_dev_rec_t r;
    term_dev_form_in_t in;
    ASSERT_EQ(read(item(off.id, "<ena>1</ena>"), &r, &in), 1);
    EXPECT_EQ(in.chg_flg, TERM_DEV_CHG_ENA);

    // a new device: its kind's elements count only after its subcategory
    ASSERT_EQ(read("<item id=\"1\"><id>0</id><category>ALARM</category><mode>3</mode><subcategory>ALA009</subcategory>"
                   "<phy_mode>2</phy_mode></item>",
                   &r),
              1);
    EXPECT_EQ(r.id, 0u);
    // The mode of 3 came before the subcategory and was dropped, whereas the phy_mode of 2 came
    // after it and stayed. A client that creates a device therefore has to send the kind first.
    EXPECT_EQ(r.mode, 0u);
    EXPECT_EQ(r.par.sen.phy_mode, 2u);
}

// The rows share one stored modem, and a reading is not saved, so each starts again from expiry 2,
// reminder time 99 and data off. The 99 expected in the third row depends on this, as the second
// row clears the time in its own record.
TEST_F(dev_form, modem_flags_and_clock_date)
{
    app_db_dev_rec_t g = dev_add("ALA004", 0, 0, 0, [](app_db_dev_rec_t &r) {
        r.par.gsm.sim_expire = 2, r.par.gsm.sim_expire_ts = 99, r.par.gsm.data_ena_flg = 0;
    });
    static const struct { const char *name; u8 hw; const char *body; u32 flg, data, expire_ts; } cases[] = {
        {"the same expiry: nothing", 3, "<sim_expire>2</sim_expire>", 0, 0, 99},
        {"a new expiry clears the reminder", 3, "<sim_expire>3</sim_expire>", TERM_DEV_CHG_SIM_EXPIRE, 0, 0},
        {"data flag with a PPP modem", 3, "<data_ena_flg>1</data_ena_flg>", TERM_DEV_CHG_GSM_DATA, 1, 99},
        {"data flag with another modem: ignored", 2, "<data_ena_flg>1</data_ena_flg>", 0, 0, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the reading: type 3 lets data_ena_flg through, while with type 2
        // the element is ignored and the item still accepted.
        sys.gsm_hw_type = c.hw;
        app_db_dev_rec_t r;
        term_dev_form_in_t in;
        ASSERT_EQ(read(item(g.id, c.body), &r, &in), 1);
        EXPECT_EQ(in.chg_flg, c.flg);
        EXPECT_EQ(r.par.gsm.data_ena_flg, c.data);
        EXPECT_EQ(r.par.gsm.sim_expire_ts, c.expire_ts);
    }
    app_db_dev_rec_t clk = dev_add("ALA100", 0);
    // only the 12 digits make a date; no text sets none; any other refuses the item, naming dt_str
    static const struct { const char *dt, *want; int ok; } dates[] = {
        {"202612160930", "2026-12-16 09:30:00", 1}, {"", "", 1}, {"20261216093", "", 0}, {"2026121609301", "", 0},
        {"2026121609x0", "", 0}, {"2026-12-16 09:30", "", 0},
    };
    for (const auto &c : dates) {
        SCOPED_TRACE(c.dt);
        app_db_dev_rec_t r;
        term_dev_form_in_t in;
        ASSERT_EQ(read(item(clk.id, std::string("<dt_str>") + c.dt + "</dt_str>"), &r, &in), c.ok);
        // The reader puts in separators and seconds of 00: 202612160930 becomes 2026-12-16
        // 09:30:00. For an empty or a refused text dt_str stays empty, so no date is handed to the
        // caller.
        EXPECT_STREQ(in.dt_str, c.want);
        EXPECT_STREQ(in.refused ? in.refused : "", c.ok ? "" : "dt_str");
    }
}

TEST_F(dev_form, lists_cameras_keys_automation_and_routing)
{
    // five cameras: the IP cameras first, then the photo-PIRs, four in all
    app_db_dev_rec_t p1 = dev_add("ALA022", 1), c1 = dev_add("ALA017", 0), p2 = dev_add("ALA023", 1), c2 = dev_add("ALA017", 0);
    // The fifth camera: the list ends after four places, so this one must not appear in it.
    dev_add("ALA022", 1);
    app_db_dev_rec_t d = dev_add("ALA009", 1, 0, 0, [](app_db_dev_rec_t &) {});
    d.tvccs[1] = {c2.id, 1};
    // The links are stored in another order than the list shows them, p2 in the first slot and c2
    // in the second. The list goes by camera and finds the link by id, so the 1 of c2 appears at
    // place 2 and the 0 of p2 at place 4.
    d.tvccs[0] = {p2.id, 0};
    u32 chg = 0;
    ASSERT_EQ(app_db_dev_rec_update(&d, &chg), 1u);
    std::string x = xml_of(stored(d.id));
    std::string ids;
    static const std::regex tv("<tvcc id=\"([0-9])\"><id>([0-9]+)</id><name[^>]*>[^<]*</name><ena>([01])</ena>");
    // Each match is shortened to place:id/ena and a space, so one string comparison covers the
    // order, the links and the number of places.
    for (std::sregex_iterator i(x.begin(), x.end(), tv), e; i != e; ++i)
        ids += (*i)[1].str() + ":" + (*i)[2].str() + "/" + (*i)[3].str() + " ";
    EXPECT_EQ(ids, "1:" + std::to_string(c1.id) + "/0 2:" + std::to_string(c2.id) + "/1 3:" + std::to_string(p1.id) + "/0 4:" +
                       std::to_string(p2.id) + "/0 ");

    // the automation list
    app_db_dev_rec_t a;
    app_db_dev_rec_getdef(&a, "GATE", "GAT001");
    a.par.automation.automation_algo_rev = 2;
    // A leftover in the third entry. The item brings two entries, so the reading has to clear what
    // lies behind them and not merge with it.
    a.par.automation.automation_list[2] = {9, 9, 9};
    ASSERT_EQ(app_db_dev_rec_insert(&a, 0), 1u);
    app_db_dev_rec_t r;
    ASSERT_EQ(read(item(a.id, "<automation_list><automation><cmd>C5</cmd><mac_ind>1</mac_ind><key>2</key></automation>"
                              "<automation><cmd>X5</cmd><mac_ind>3</mac_ind><key>4</key></automation></automation_list>"),
                   &r),
              1);
    const auto &l = r.par.automation.automation_list;
    // cmd, mac_ind and key are packed into decimal places: 5, 1 and 2 give 512.
    EXPECT_EQ(l[0].cmd * 100 + l[0].mac_ind * 10 + l[0].key, 512u);
    // 0, 3 and 4 give 34: the unknown command becomes 0, but the entry's other two values are
    // still taken.
    EXPECT_EQ(l[1].cmd * 100 + l[1].mac_ind * 10 + l[1].key, 34u);      // "X5" is no command
    EXPECT_EQ(l[2].cmd + l[3].cmd + l[2].key, 0u);
    x = xml_of(r);
    // The second entry has command 0 and is not written, so the list's closing tag follows
    // directly on the first.
    EXPECT_NE(x.find("<automation_list><automation><cmd>C5</cmd><mac_ind>1</mac_ind><key>2</key></automation></automation_list>"),
              std::string::npos) << x;

    // the routing list: devices that may go through a repeater, not those of another one
    app_db_dev_rec_t rep = dev_add("ALA018", 0), other = dev_add("ALA018", 0);
    app_db_dev_rec_t mine = dev_add("ALA010", 1, 0, 0, [](app_db_dev_rec_t &) {});
    app_db_dev_rec_t theirs = dev_add("ALA010", 1), bus = dev_add("ALA030", 1), sir = dev_add("ALA015", 1), kbd = dev_add("ALA006", 1);
    // mine goes through the repeater under test and theirs through the other one. That is what
    // makes the first appear as selected and keeps the second out of the list.
    mine.send_via_repeater_id = rep.id;
    theirs.send_via_repeater_id = other.id;
    ASSERT_EQ(app_db_dev_rec_update(&mine, &chg), 1u);
    ASSERT_EQ(app_db_dev_rec_update(&theirs, &chg), 1u);
    x = xml_of(stored(rep.id));
    EXPECT_NE(x.find("<dev id=\"" + std::to_string(mine.id) + "\" selected=\"1\" />"), std::string::npos) << x;
    // The siren is tied to no repeater, so it is offered but not selected.
    EXPECT_NE(x.find("<dev id=\"" + std::to_string(sir.id) + "\" selected=\"0\" />"), std::string::npos) << x;
    // The search text stops before the selected attribute, so an entry with either value would
    // fail the check. The repeater itself is among the ids that must not be listed.
    for (u32 id : {theirs.id, bus.id, kbd.id, rep.id}) EXPECT_EQ(x.find("<dev id=\"" + std::to_string(id) + "\""), std::string::npos) << id;
    // reading hands the list over, for a repeater only
    mxml_node_t *doc = app_xml_LoadString(nullptr, item(rep.id, "<dev_list><dev id=\"3\" selected=\"1\"/></dev_list>").c_str(),
                                          MXML_OPAQUE_CALLBACK);
    term_dev_form_in_t in;
    // The reader is called directly because dev_list points into doc; read() would have freed the
    // tree and cleared the pointer before it could be looked at.
    ASSERT_EQ(app_term_menu_dev_element_from_xml(doc, &r, &in), 1);
    EXPECT_NE(in.dev_list, nullptr);
    mxmlDelete(doc);
    doc = app_xml_LoadString(nullptr, item(kbd.id, "<dev_list><dev id=\"3\" selected=\"1\"/></dev_list>").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_EQ(app_term_menu_dev_element_from_xml(doc, &r, &in), 1);
    // in went into this reading still holding the pointer into the first tree, already freed. Null
    // here shows that a reading resets the pointer itself, so a caller may use the struct again.
    EXPECT_EQ(in.dev_list, nullptr);
    mxmlDelete(doc);
}

// A text too long or with a control character, or an area text of other characters, refuses
// the item, naming the element; the record read is not to be stored.
TEST_F(dev_form, a_text_or_area_it_cannot_take_refuses_the_item)
{
    app_db_dev_rec_t d = dev_add("ALA009", 1);
    static const struct { const char *name, *body, *refused; } cases[] = {
        {"a 33-character name", "<name>123456789012345678901234567890123</name>", "name"},
        {"a name with a line break", "<name>a&#13;&#10;b</name>", "name"},
        {"an area the panel lacks", "<area_alarm>9</area_alarm>", "area_alarm"},
        {"an area text of letters", "<area_alarm>ab</area_alarm>", "area_alarm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t r;
        term_dev_form_in_t in;
        // EXPECT, so that after a wrong result the check of the named element still runs.
        EXPECT_EQ(read(item(d.id, c.body), &r, &in), 0);
        EXPECT_STREQ(in.refused ? in.refused : "", c.refused);
    }
    app_db_dev_rec_t r;
    // The same limits from the accepted side: 32 characters fit, and an area text of two places is
    // taken although the writer gives three.
    EXPECT_EQ(read(item(d.id, "<name>12345678901234567890123456789012</name><area_alarm>1-</area_alarm>"), &r), 1);
}

// The mask belongs to the panel's settings and not to the siren's row. The reader hands the text
// over in ala_eve_msk together with a flag, and storing it is left to its caller.
TEST_F(dev_form, siren_event_mask_is_handed_over_not_written)
{
    // A value unlike the masks sent below, so that a write to the settings would show in the last
    // check.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET zel_sir_ala_eve_msk_str = 'ABC'", nullptr), 1u);
    app_db_dev_rec_t s = dev_add("ALA016", 1);
    EXPECT_NE(xml_of(stored(s.id)).find("<ala_eve_msk>ABC</ala_eve_msk>"), std::string::npos);
    // 32 characters are taken, 33 refuse the item. The flg column serves both as the expected flag
    // and as the expected result of the reading.
    static const struct { const char *v; u32 flg; } cases[] = {
        {"11110000111100001111000011110000", 1}, {"111100001111000011110000111100001", 0},
    };
    for (const auto &c : cases) {
        app_db_dev_rec_t r;
        term_dev_form_in_t in;
        ASSERT_EQ(read(item(s.id, std::string("<ala_eve_msk>") + c.v + "</ala_eve_msk>"), &r, &in), c.flg ? 1 : 0);
        EXPECT_EQ(in.ala_eve_msk_flg, c.flg) << c.v;
        if (c.flg) {
            EXPECT_STREQ(in.ala_eve_msk, c.v);
        }
    }
    app_db_set_rec_t set;
    ASSERT_EQ(app_db_set_load(&set), 1u);
    EXPECT_STREQ(set.zel_sir_ala_eve_msk_str, "ABC");       // a reading never writes the settings
}
