// The enrolment requests: the requests each action sends to MOD_PNP and its answer, who may ask;
// the progress Event's items per step, the remote's key, the sounds and the result words.
#include <regex>
#include "devices/devices.h"
#include "terminal/term_page_env.h"
#include "terminal/term_dev.h"
#include "terminal/term_pnp.h"

// Two directions are tested here. A request goes in through ask(), whose returned text is the
// answer, and pnp_sent() then tells what reached MOD_PNP. An indication goes in through pnp_eve(),
// which returns the Event it caused. The requests collect in others, the sounds in log, so both
// have to be emptied between cases.
class pnp_req : public page_env {
protected:
    void SetUp() override
    {
        page_env::SetUp();
        // Starting requests are refused to the lower roles, so the tests begin as an installer;
        // only_an_installer_may_enrol changes the role itself.
        as(UTIL_PNL_USER_ROLE_INST);
        // Drops whatever the set-up left behind, otherwise the first pnp_sent() of a test could
        // list requests that the test did not cause.
        others.clear();
    }
    // The requests sent to MOD_PNP since the last call, one "eve kind medium store bus abort cmd
    // category/subcategory/model sn ord" each, joined by " | ".
    static std::string pnp_sent(void)
    {
        docs();
        std::string out;
        for (const auto &m : others) {
            if (m.dest != MOD_PNP) continue;
            // The size check does not stop the test, so the record starts as zeros and the copy
            // below takes the smaller of the two sizes. A short message is then reported and its
            // missing fields print as 0, without reading past its end.
            mod_pnp_req_t r = {};
            EXPECT_EQ(m.par.size(), sizeof(r));
            memcpy(&r, m.par.data(), std::min(m.par.size(), sizeof(r)));
            char t[200];
            snprintf(t, sizeof(t), "%u k%u m%u s%u b%u a%u c'%s' %s/%s/%s '%s' %u", m.eve, r.learn_kind, r.medium,
                     r.store_flg, r.bus_learn_mode, r.abort_flg, r.cmd, r.rec.category_str, r.rec.subcategory_str,
                     r.rec.model_str, r.rec.sn_str, r.rec.ord);
            out += (out.empty() ? "" : " | ") + std::string(t);
        }
        // Messages for other modules are skipped above but dropped here with the rest. Each call
        // therefore reports just what came after the previous one, which the case loops rely on.
        others.clear();
        return out;
    }
    // The text in more lands inside the opening tag right after the id, so it has to begin with a
    // space, as in " command=\"C3\"". All items have id 1, category ALARM and subcategory ALA009;
    // the sn is what tells them apart.
    static std::string item(const char *sn, const char *more = "")
    {
        return std::string("<item id=\"1\"") + more + "><category>ALARM</category><subcategory>ALA009</subcategory><sn>" +
               sn + "</sn></item>";
    }
    // The PNP Event of one indication.
    static std::string pnp_eve(u8 step, u8 result, const app_db_dev_rec_t &rec, const char *mac = "")
    {
        mod_pnp_ind_t p = {};
        p.step = step;
        p.result = result;
        // Without a mac the flag stays 0 and the Event's desc is expected empty; with one, desc
        // shows it.
        if (mac[0]) {
            p.mac_flg = 1;
            snprintf(p.mac, sizeof(p.mac), "%s", mac);
        }
        p.rec = rec;
        ind(TERM_IND_PNP, &p, sizeof(p));
        return eve_tail(one());
    }
    // ASSERT_EQ leaves just this helper when it fails; the calling test goes on and then fails on
    // the numbers it expects from the catalog.
    static void catalog_set(const char *sub, u32 n)
    {
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev_catalog SET ord = " + std::to_string(n) + " WHERE subcategory_str = '" + sub + "'").c_str(),
                              nullptr),
                  1u);
    }
};

TEST_F(pnp_req, each_action_sends_its_requests_and_answers_its_word)
{
    const std::string two = "<par>" + item("0000D001") + item("0000D002") + "</par>";
    const std::string scan = "<par><category>GATE</category><subcategory>GAT001</subcategory><model>M1</model></par>";
    // 17 characters, refused as a model, where the two of M1 pass.
    static const std::string long17 = "ABCDEFGHIJKLMNOPQ";
    // Rows without desc expect an empty one; a refused scan names the first field at fault, so an
    // empty body gives category. STORE and VERIFY send one request per item in document order,
    // BIND a single one. A bind_mode of 3 arrives as 3 * 256 = 768 and 1 as 256, with or without
    // an item. ABORT sends two requests, and just the second has the abort flag. Events and kinds
    // are written as plain numbers, so renumbering them fails here.
    const struct { std::string act, body, res, sent, desc = ""; } cases[] = {
        {"START", "", "ACQUIRING", "53 k1 m0 s0 b1 a0 c'' // '' 0"},
        {"START_BUS_ONLY", "", "ACQUIRING", "53 k1 m1 s0 b1 a0 c'' // '' 0"},
        {"START_RF_ONLY", "", "ACQUIRING", "53 k1 m2 s0 b1 a0 c'' // '' 0"},
        {"START_AUTO", "", "ACQUIRING", "53 k1 m0 s0 b2 a0 c'' // '' 0"},
        {"NEW_TVCC", "", "ACQUIRING", "53 k2 m0 s0 b0 a0 c'' // '' 0"},
        {"GET_AUTO", "", "GETTING", "180 k0 m0 s0 b0 a0 c'' // '' 0"},
        {"NEW_AUTOMATION_SCAN", scan, "STARTING", "53 k3 m0 s0 b0 a0 c'' GATE/GAT001/M1 '' 0"},
        // all three are needed, each must fit: no scan with empty fields
        {"NEW_AUTOMATION_SCAN", "<par><category>GATE</category><model>M1</model></par>", "ERROR", "", "subcategory"},
        {"NEW_AUTOMATION_SCAN", "<par><category>GATE</category><subcategory>GAT001</subcategory><model>" + long17 +
                                    "</model></par>",
         "ERROR", "", "model"},
        {"NEW_AUTOMATION_SCAN", "<par><category></category><subcategory>GAT001</subcategory><model>M1</model></par>", "ERROR",
         "", "category"},
        {"NEW_AUTOMATION_SCAN", "", "ERROR", "", "category"},
        // the last item wins, the bind mode goes above the order word's low byte
        {"NEW_AUTOMATION_BIND", "<par>" + item("0000D001") + item("0000D002") + "<bind_mode>3</bind_mode></par>",
         "STARTING", "53 k4 m0 s0 b0 a0 c'' ALARM/ALA009/ '0000D002' 768"},
        {"NEW_AUTOMATION_BIND", "<par><bind_mode>1</bind_mode></par>", "STARTING", "53 k4 m0 s0 b0 a0 c'' // '' 256"},
        {"NEW_AUTOMATION_BIND", "<par></par>", "ERROR", ""},
        {"STORE", two, "STORING",
         "54 k0 m0 s0 b0 a0 c'' ALARM/ALA009/ '0000D001' 0 | 54 k0 m0 s0 b0 a0 c'' ALARM/ALA009/ '0000D002' 0"},
        {"STORE", "<par></par>", "ERROR", ""},
        {"STORE", "", "ERROR", ""},
        {"STORE", "<par><x>1</x></par>", "ERROR", ""},                        // content but no item
        {"NEW_AUTOMATION_STORE", "<par>" + item("0000D003") + "</par>", "STORING",
         "54 k0 m0 s1 b0 a0 c'' ALARM/ALA009/ '0000D003' 0"},
        {"VERIFY", "<par>" + item("0000D004", " command=\"C3\"") + item("0000D005") + "</par>",
         "VERIFYING", "150 k0 m0 s1 b0 a0 c'C3' ALARM/ALA009/ '0000D004' 0 | 150 k0 m0 s1 b0 a0 c'' ALARM/ALA009/ '0000D005' 0"},
        // a command too long refuses the request: no item is sent
        {"VERIFY", "<par>" + item("0000D004", " command=\"C3\"") + item("0000D005", " command=\"ABCDEFGHIJKLMNOPQRST\"") + "</par>",
         "ERROR", "", "command"},
        {"VERIFY", "<par></par>", "ERROR", ""},
        {"ABORT", "", "ABORTING", "51 k1 m0 s0 b0 a0 c'' // '' 0 | 52 k1 m0 s0 b0 a1 c'' // '' 0"},
        {"LEARN", "", "ERROR", ""},
        {"", "", "ERROR", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.act + " " + c.body);
        // The answer repeats the requested action even when it is unknown or empty, with the
        // result word beside it.
        EXPECT_EQ(ask("PNP", "<act>" + c.act + "</act>" + c.body),
                  (c.act.empty() ? std::string("<act></act>") : "<act>" + c.act + "</act>") + "<res>" + c.res + "</res><desc>" +
                      c.desc + "</desc>");
        // Called for the refused cases as well: an empty string proves that ERROR went with no
        // request, and the call empties the list for the next case.
        EXPECT_EQ(pnp_sent(), c.sent);
    }
}

TEST_F(pnp_req, only_an_installer_may_enrol)
{
    // The refusal has to hold for the power user too, not just for the plain user and role 0.
    const struct { u32 role; bool ok; } cases[] = {
        {0, false}, {UTIL_PNL_USER_ROLE_USER, false}, {UTIL_PNL_USER_ROLE_POWERUSER, false}, {UTIL_PNL_USER_ROLE_INST, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.role);
        as(c.role);
        const std::string r = ask("PNP", "<act>START_RF_ONLY</act>");
        // Compares presence with permission, so one line covers both outcomes and leaves the
        // wording of the refusal open. The next check ties the sending to it: refused means
        // nothing sent, accepted means something was.
        EXPECT_EQ(r.find("<res>ACQUIRING</res>") != std::string::npos, c.ok) << r;
        EXPECT_EQ(pnp_sent().empty(), !c.ok);
    }
}

TEST_F(pnp_req, detection_shows_the_candidate_its_description_and_next_number)
{
    // The prg expected below is 5, one above this catalog number of 4.
    catalog_set("ALA009", 4);
    app_db_dev_rec_t cand;
    app_db_dev_rec_getdef(&cand, "ALARM", "ALA009");
    snprintf(cand.sn_str, sizeof(cand.sn_str), "00C0FFEE");
    // the candidate as the DEV page's item shows a new radio detector (no model: no description)
    const std::string tvcc = "<name minlength=\"0\" maxlength=\"32\"></name><ena>0</ena></tvcc>";
    // The whole item is compared as text, so a field added, moved or given another default in the
    // Event fails here. The id of 0 is that of a record that has no row in tbl_dev.
    const std::string cand_item =
        "<id>0</id><tag></tag><fw_ver></fw_ver><sn>00C0FFEE</sn><ena>1</ena><parent_id>0</parent_id><category>ALARM</category>"
        "<subcategory>ALA009</subcategory><model></model><room>1</room><expo>1</expo><name minlength=\"0\" maxlength=\"32\"></name>"
        "<cfg_flg>0</cfg_flg><area_alarm>---</area_alarm><bus_node>0</bus_node><ord>0</ord><mode>0</mode><mode_delay_sec>0</mode_delay_sec>"
        "<mode_match_sec>30</mode_match_sec><mode_match_id>0</mode_match_id><chime>0</chime><sir_mode>0</sir_mode><reed_tamper>-1</reed_tamper>"
        "<led>-1</led><antimask>-1</antimask><alarm_mode>-1</alarm_mode><shock_lev>-1</shock_lev><phy_mode>0</phy_mode><pulse_n>6</pulse_n>"
        "<block_tx>0</block_tx><has_children>0</has_children><tvccs_initial_delay_sec>0</tvccs_initial_delay_sec><tvccs>"
        "<tvcc id=\"1\"><id>0</id>" + tvcc + "<tvcc id=\"2\"><id>0</id>" + tvcc + "<tvcc id=\"3\"><id>0</id>" + tvcc +
        "<tvcc id=\"4\"><id>0</id>" + tvcc + "</tvccs>";
    const std::string dev_cnt = qf("SELECT COUNT(*) FROM tbl_dev");
    // The candidate is listed for all four results, failures included. The sound differs: 10011
    // for the two good ones, 10012 for ERROR and TOO_MANY.
    const struct { u8 result; const char *res; const char *vox; } cases[] = {
        {PNP_RES_DETECTED, "DETECTED", "par=10011"},
        {PNP_RES_COMPLETED, "COMPLETED", "par=10011"},
        {PNP_RES_ERROR, "ERROR", "par=10012"},
        {PNP_RES_TOO_MANY, "TOO_MANY", "par=10012"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.res);
        // Emptied before the indication, so that the count of exactly 1 below belongs to this
        // result and not to an earlier case.
        log.clear();
        EXPECT_EQ(pnp_eve(PNP_STEP_DETECTION, c.result, cand, "A1B2C3D4E5F6"),
                  "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"PNP\"><act>DETECTION</act><par><item id=\"1\">" + cand_item + "<info>" +
                      "</info><prg>5</prg></item></par><res>" + c.res + "</res><desc>A1B2C3D4E5F6</desc>"
                      "<Timestamp/><localdt/></Event>");
        EXPECT_EQ(log.count(c.vox), 1) << log.all();
    }
    // the candidate is never stored by showing it
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev"), dev_cnt);
}

TEST_F(pnp_req, each_step_lists_its_items)
{
    catalog_set("ALA019", 7);
    app_db_dev_rec_t main = dev_add("ALA019", 1);
    app_db_dev_rec_t ch1 = dev_add("ALA019", 1, main.id, 1);
    app_db_dev_rec_t gone = dev_add("ALA019", 1, main.id, 2);
    // The row stays in the table and is just marked, so the group lists below have to leave it out
    // by its flag: they name main and ch1 but not this channel.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE id = " + std::to_string(gone.id)).c_str(), nullptr), 1u);
    ASSERT_EQ(app_db_dev_load(&main), 1u);
    ASSERT_EQ(app_db_dev_load(&ch1), 1u);
    // each item by its own fields, read back from the Event: "<item id>:<id>/<parent_id>/<info>/<prg>"
    const std::string m = std::to_string(main.id), c1 = std::to_string(ch1.id);
    // Item ids count from 1 by position. "-" means the element is absent, nothing between the
    // slashes means it is there but empty. The group items carry no info, and their prg is the
    // catalog number 7 as it stands.
    const std::string group = "1:" + m + "/" + m + "/-/7 2:" + c1 + "/" + m + "/-/7";   // the group head is its own parent
    // ABORT and VERIFY list main alone, without its channel. ABORT shows it as a detection does,
    // with an empty info and the next number, 7 + 1 = 8; VERIFY has neither element.
    const struct { u8 step, result; std::string act, items, res; } cases[] = {
        {PNP_STEP_STORE, PNP_RES_STORED, "STORE", group, "STORED"},
        {PNP_STEP_START, PNP_RES_STARTED, "START", group, "STARTED"},
        {PNP_STEP_START, 15, "START", group, ""},                            // unknown result: empty word
        {7, PNP_RES_EXISTING, "", group, "EXISTING"},                       // unknown step: the group
        {PNP_STEP_ABORT, PNP_RES_ABORTED, "ABORT", "1:" + m + "/" + m + "//8", "ABORTED"},
        {PNP_STEP_VERIFY, PNP_RES_VERIFIED, "VERIFY", "1:" + m + "/" + m + "/-/-", "VERIFIED"},
    };
    auto items_of = [](const std::string &eve) {
        std::string v;
        // The lazy match ends at the first closing tag; a greedy one would join two items into
        // one. The expression is a named object because the iterator below keeps a pointer to it.
        const std::regex item_re("<item id=\"([0-9]+)\">(.*?)</item>");
        // The search takes the first match, so "id" gives the item's own id and not those of the
        // tvcc elements further inside.
        auto field = [](const std::string &it, const char *name) {
            std::smatch f;
            const std::regex re(std::string("<") + name + ">([^<]*)</" + name + ">|<" + name + " ?/>");
            // For a self-closed element the second alternative matches and group 1 stays unset,
            // which reads as an empty string. So "<info/>" and "<info></info>" are the same here,
            // and "-" is left for a missing element.
            return std::regex_search(it, f, re) ? f[1].str() : std::string("-");
        };
        for (auto i = std::sregex_iterator(eve.begin(), eve.end(), item_re); i != std::sregex_iterator(); ++i) {
            const std::string it = (*i)[2].str();
            v += (v.empty() ? "" : " ") + (*i)[1].str() + ":" + field(it, "id") + "/" + field(it, "parent_id") + "/" +
                 field(it, "info") + "/" + field(it, "prg");
        }
        return v;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.act + " " + c.res);
        log.clear();
        const std::string act = c.act.empty() ? "<act></act>" : "<act>" + c.act + "</act>";
        const std::string res = c.res.empty() ? "<res></res>" : "<res>" + c.res + "</res>";
        const std::string eve = pnp_eve(c.step, c.result, main);
        EXPECT_EQ(items_of(eve), c.items);
        // The items were checked above, so the greedy match folds everything from the first par to
        // the last into one mark and leaves the frame to compare. An Event without items writes
        // "<par />" with a space, which is not folded and would fail.
        EXPECT_EQ(std::regex_replace(eve, std::regex("<par>.*</par>"), "<par/>"),
                  "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"PNP\">" + act + "<par/>" + res +
                      "<desc></desc><Timestamp/><localdt/></Event>");
        EXPECT_EQ(log.count("app_vox_local_play: par="), 0);              // only a detection sounds
    }
    // a candidate without a stored group lists nothing
    app_db_dev_rec_t none;
    // This record was never added to tbl_dev, so the Event gets an empty par rather than an item
    // full of zeros.
    app_db_dev_rec_getdef(&none, "ALARM", "ALA009");
    EXPECT_EQ(pnp_eve(PNP_STEP_STORE, PNP_RES_ERROR, none),
              "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"PNP\"><act>STORE</act><par /><res>ERROR</res><desc></desc><Timestamp/><localdt/></Event>");
}

TEST_F(pnp_req, a_pressed_remote_shows_its_key)
{
    // For GATE the key is the position of the one bit set in the low byte: 16 is bit 4, 128 is bit
    // 7. Two bits (3), none (0) or a bit above the byte (256) give 8. For DIMMERABLE the word is
    // the key itself, so 16 stays 16.
    const struct { const char *category; u32 word; const char *key; } cases[] = {
        {"GATE", 1, "0"}, {"GATE", 16, "4"}, {"GATE", 128, "7"}, {"GATE", 3, "8"}, {"GATE", 0, "8"}, {"GATE", 256, "8"},
        {"DIMMERABLE", 37, "37"}, {"DIMMERABLE", 16, "16"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.category) + " " + std::to_string(c.word));
        // The conversion is tested on its own first, then through the Event below, so a failure
        // shows which of the two is wrong.
        EXPECT_EQ(std::to_string(app_term_pnp_key_get(c.category, c.word)), c.key);
        app_db_dev_rec_t r;
        app_db_dev_rec_getdef(&r, c.category, nullptr);
        // Each field gets its own value so that a mix-up shows: sn_str becomes rem_mac, ord
        // mac_ind, pair_seed the key, automation_msg the mode and automation_rnd the rnd. No mac
        // is passed to pnp_eve, so rem_mac can come just from the record.
        snprintf(r.sn_str, sizeof(r.sn_str), "00ABCDEF");
        r.ord = 9;
        r.pair_seed = c.word;
        r.par.automation.automation_msg = 2;
        r.par.automation.automation_rnd = 4660;
        log.clear();
        const std::string e = pnp_eve(PNP_STEP_DETECTION, PNP_RES_KEY_PRESSED, r);
        // The match includes the item's end and the end of par, which pins the remote block
        // between them, after the item and still inside par.
        EXPECT_NE(e.find(std::string("</item><remote><rem_mac>00ABCDEF</rem_mac><mac_ind>9</mac_ind><key>") + c.key +
                         "</key><mode>2</mode><rnd>4660</rnd></remote></par><res>KEY_PRESSED</res>"),
                  std::string::npos)
            << e;
        EXPECT_EQ(log.count("par=10011"), 1) << log.all();
    }
    // no remote for another result
    app_db_dev_rec_t r;
    app_db_dev_rec_getdef(&r, "GATE", nullptr);
    // The same category as above with another result, so the block depends on KEY_PRESSED and not
    // on the kind of device.
    EXPECT_EQ(pnp_eve(PNP_STEP_DETECTION, PNP_RES_DETECTED, r).find("<remote>"), std::string::npos);
}
