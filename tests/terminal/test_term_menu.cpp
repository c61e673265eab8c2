// The MENU request: the page table, the simple table pages (AREA, EXPO, ROOM, TIMESLOT, SERVICES)
// with their LOAD forms and SAVE rules, and the MENU Events of the late answer and the alignment.
#include "terminal/term_page_env.h"

// Sends MENU requests to the terminal and compares the XML replies, then reads the database back
// to see what a request really stored. The fixture fills the tables with fixed rows, so the tests
// can name rows by id and expect literal text. Within a test the case tables run in order on one
// database: a later case may expect what an earlier one saved, so cases cannot be reordered or
// dropped on their own. The last test sends no request; it hands indications to the terminal and
// checks the Events that come out.
class menu_pages : public page_env {
protected:
    void SetUp() override
    {
        page_env::SetUp();
        areas(4);
        // Each table is emptied first, so the ids and row counts used in the tests hold whatever
        // the base set-up left there. The timeslot is chosen to be readable in the LOAD form:
        // 27000 s is 7 h 30 min, 65100 s is 18 h 5 min, and the day mask 5 has bits 0 and 2 set,
        // which the page shows as Mo,We.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_timeslot; INSERT INTO tbl_timeslot (id, tag_str, label_str, ena_flg, "
                              "timer_secofday_ini, timer_secofday_end, timer_dayofweek_msk) VALUES "
                              "(1, 'T1', 'Mornings', 1, 27000, 65100, 5);"
                              "DELETE FROM tbl_room; INSERT INTO tbl_room (id, tag_str, ena_flg, factory_flg, label_str) "
                              "VALUES (1, 'R0', 1, 1, 'Hall'), (2, 'R1', 1, 0, 'Kitchen');"
                              "DELETE FROM tbl_expo; INSERT INTO tbl_expo (id, tag_str, factory_flg, label_str) "
                              "VALUES (1, 'E0', 1, 'Inside');"
                              "DELETE FROM tbl_service; INSERT INTO tbl_service (id, email_smtp_str, email_port, "
                              "email_ssl_ena_flg, email_user_str, email_pwd_str, email_from_str) VALUES "
                              "(1, 'smtp.example', 465, 1, 'alarm', 'Secret!9', 'alarm@example');",
                              nullptr),
                  1u);
    }
};

TEST_F(menu_pages, dispatch_echoes_act_and_page_only_for_known_words)
{
    as(1);
    // Without a page, or with an empty act, the reply is empty. Otherwise both words come back
    // even if nothing handles them, but with no res element. The page name is matched with its
    // case, so "area" gets the bare echo and not the area list. The last body has page ahead of
    // act, yet the reply still puts act first.
    static const struct { const char *name, *body, *out; } cases[] = {
        {"no page", "<act>LOAD</act>", ""},
        {"empty act", "<act></act><page>AREA</page>", ""},
        {"lower-case page: no page", "<act>LOAD</act><page>area</page>", "<act>LOAD</act><page>area</page>"},
        {"a page not built", "<act>LOAD</act><page>UTILITY</page>", "<act>LOAD</act><page>UTILITY</page>"},
        {"an action the page does not know", "<act>FOO</act><page>AREA</page>", "<act>FOO</act><page>AREA</page>"},
        {"found at any depth", "<x><page>EXPO</page></x><y><act>FOO</act></y>", "<act>FOO</act><page>EXPO</page>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole reply is compared, so a stray par or res element fails the case too.
        EXPECT_EQ(ask("MENU", c.body), c.out);
    }
}

TEST_F(menu_pages, load_forms_of_every_simple_page)
{
    // The expected texts are fragments. One that begins with the opening par pins its item as the
    // first, one that runs on into res pins it as the last, and the EXPO fragment does both, so
    // its list holds exactly one item. The flags are not written alike: AREA and TIMESLOT send
    // TRUE, while ROOM sends 1 or 0.
    static const struct { const char *page, *out; } cases[] = {
        {"AREA", "<par><item id=\"1\"><id>1</id><name>A0</name><desc minlength=\"1\" maxlength=\"160\"></desc>"
                 "<ena>TRUE</ena></item>"},
        {"EXPO", "<par><item id=\"1\"><id>1</id><name>E0</name><desc minlength=\"1\" maxlength=\"160\">Inside</desc>"
                 "<factory_flg>1</factory_flg></item></par><res>LOADED</res><desc></desc>"},
        {"ROOM", "<item id=\"2\"><id>2</id><name>R1</name><desc minlength=\"1\" maxlength=\"160\">Kitchen</desc>"
                 "<factory>0</factory><ena>1</ena></item></par><res>LOADED</res>"},
        {"TIMESLOT", "<item id=\"1\"><id>1</id><name>T1</name><desc minlength=\"1\" maxlength=\"160\">Mornings</desc>"
                     "<ena>TRUE</ena><hour_ini>7</hour_ini><minutes_ini>30</minutes_ini><hour_end>18</hour_end>"
                     "<minutes_end>5</minutes_end><days>Mo,We</days></item>"},
        // the mail password never goes back
        {"SERVICES", "<par><email><smtp minlength=\"0\" maxlength=\"48\">smtp.example</smtp><port>465</port><ssl>1</ssl>"
                     "<user minlength=\"0\" maxlength=\"48\">alarm</user><password minlength=\"0\" maxlength=\"32\">******"
                     "</password><from minlength=\"0\" maxlength=\"48\">alarm@example</from></email></par>"
                     "<res>LOADED</res><desc></desc>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        const std::string r = menu(c.page, "LOAD");
        EXPECT_NE(r.find(c.out), std::string::npos) << r;
        // Looks for the start of the stored password "Secret!9" in the reply of whichever page is
        // being loaded, not just in that of SERVICES.
        EXPECT_EQ(r.find("Secret"), std::string::npos);
    }
    // the four areas in id order, numbered from 1
    const std::string a = menu("AREA", "LOAD");
    EXPECT_NE(a.find("<item id=\"4\"><id>4</id><name>A3</name>"), std::string::npos) << a;
    // a list that cannot be read
    ASSERT_EQ(svc_db_exec("ALTER TABLE tbl_expo RENAME TO tbl_expo_gone", nullptr), 1u);
    // A failed list still carries an empty par before the ERROR, whereas SERVICES, whose one row
    // is deleted below, answers ERROR with no par at all.
    EXPECT_EQ(menu("EXPO", "LOAD"), "<act>LOAD</act><page>EXPO</page><par /><res>ERROR</res><desc></desc>");
    ASSERT_EQ(svc_db_exec("ALTER TABLE tbl_expo_gone RENAME TO tbl_expo", nullptr), 1u);
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_service", nullptr), 1u);
    EXPECT_EQ(menu("SERVICES", "LOAD"), "<act>LOAD</act><page>SERVICES</page><res>ERROR</res><desc></desc>");
}

TEST_F(menu_pages, save_rules_of_the_table_pages)
{
    as(1);
    // The item's id attribute is fixed at 1 while the id child varies. Cases that change row 2
    // through it show that the child picks the row, not the attribute.
    const auto item = [](const std::string &id, const std::string &kids) {
        return "<par><item id=\"1\">" + (id.empty() ? "" : "<id>" + id + "</id>") + kids + "</item></par>";
    };
    // a value refused, or an element the item needs left out: ERROR naming it, the row unchanged
    static const struct { const char *name, *page, *id, *kids, *res, *query, *after, *desc = ""; } cases[] = {
        {"AREA: TRUE enables", "AREA", "2", "<name>A1</name><desc>Garage</desc><ena>TRUE</ena>", "SAVED",
         "SELECT ena_flg FROM tbl_area WHERE id = 2", "1"},
        {"AREA: \"true\" is not TRUE", "AREA", "2", "<name>A1</name><desc>Shed</desc><ena>true</ena>", "ERROR",
         "SELECT ena_flg || label_str FROM tbl_area WHERE id = 2", "1Garage", "ena"},
        {"AREA: a 9-character name", "AREA", "3", "<name>ABCDEFGHI</name><desc>x</desc><ena>TRUE</ena>",
         "ERROR", "SELECT tag_str FROM tbl_area WHERE id = 3", "A2", "name"},
        {"AREA: a label with a line break", "AREA", "2", "<name>A1</name><desc>Ga&#13;&#10;rage</desc><ena>TRUE</ena>",
         "ERROR", "SELECT label_str FROM tbl_area WHERE id = 2", "Garage", "desc"},
        {"AREA: an item without ena", "AREA", "1", "<name>Z</name><desc>y</desc>", "ERROR",
         "SELECT tag_str FROM tbl_area WHERE id = 1", "A0", "ena"},
        {"AREA: an item without name", "AREA", "1", "<desc>y</desc><ena>TRUE</ena>", "ERROR",
         "SELECT tag_str FROM tbl_area WHERE id = 1", "A0", "name"},
        {"AREA: an id naming no row", "AREA", "9", "<name>Z</name><desc>y</desc><ena>TRUE</ena>", "ERROR",
         "SELECT COUNT(*) FROM tbl_area", "4", "id"},
        {"EXPO: name and desc", "EXPO", "1", "<name>E9</name><desc>Outside</desc>", "SAVED",
         "SELECT tag_str || label_str FROM tbl_expo WHERE id = 1", "E9Outside"},
        {"ROOM: ena as a number", "ROOM", "2", "<name>R1</name><desc>Kitchen</desc><ena>1</ena>", "SAVED",
         "SELECT ena_flg FROM tbl_room WHERE id = 2", "1"},
        {"TIMESLOT: times and days", "TIMESLOT", "1",
         "<name>T1</name><desc>Work</desc><ena>TRUE</ena><hour_ini>8</hour_ini><minutes_ini>15</minutes_ini>"
         "<hour_end>17</hour_end><minutes_end>45</minutes_end><days>Tu,Fr</days>",
         "SAVED", "SELECT timer_secofday_ini || '-' || timer_secofday_end || '-' || timer_dayofweek_msk FROM tbl_timeslot",
         "29700-63900-18"},
        {"TIMESLOT: Wk is every day", "TIMESLOT", "1",
         "<name>T1</name><desc>Work</desc><ena>FALSE</ena><hour_ini>0</hour_ini><minutes_ini>0</minutes_ini>"
         "<hour_end>23</hour_end><minutes_end>59</minutes_end><days>Wk</days>",
         "SAVED", "SELECT ena_flg || '-' || timer_secofday_end || '-' || timer_dayofweek_msk FROM tbl_timeslot", "0-86340-127"},
        {"TIMESLOT: hour 24 refused", "TIMESLOT", "1",
         "<name>T1</name><desc>Late</desc><ena>TRUE</ena><hour_ini>24</hour_ini><minutes_ini>0</minutes_ini>"
         "<hour_end>23</hour_end><minutes_end>0</minutes_end><days>Wk</days>",
         "ERROR", "SELECT label_str FROM tbl_timeslot", "Work", "hour_ini"},
        {"TIMESLOT: minute 60 refused", "TIMESLOT", "1",
         "<name>T1</name><desc>Late</desc><ena>TRUE</ena><hour_ini>1</hour_ini><minutes_ini>0</minutes_ini>"
         "<hour_end>2</hour_end><minutes_end>60</minutes_end><days>Wk</days>",
         "ERROR", "SELECT label_str FROM tbl_timeslot", "Work", "minutes_end"},
        {"TIMESLOT: an item lacking days", "TIMESLOT", "1",
         "<name>T1</name><desc>Late</desc><ena>TRUE</ena><hour_ini>1</hour_ini><minutes_ini>0</minutes_ini>"
         "<hour_end>2</hour_end><minutes_end>0</minutes_end>",
         "ERROR", "SELECT label_str FROM tbl_timeslot", "Work", "days"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string r = menu(c.page, "SAVE", item(c.id, c.kids));
        EXPECT_EQ(r, std::string("<act>SAVE</act><page>") + c.page + "</page><res>" + c.res + "</res><desc>" + c.desc + "</desc>");
        // The row is read after refusals as well. For "true" the query joins flag and label, and
        // "1Garage" shows that the acceptable new label "Shed" was not stored ahead of the bad
        // ena.
        EXPECT_EQ(qf(c.query), c.after);
    }
    // items before a failing one stay stored; those after it are not tried
    EXPECT_EQ(menu("AREA", "SAVE",
                   "<par><item id=\"1\"><id>1</id><name>Q1</name><desc>d</desc><ena>TRUE</ena></item>"
                   "<item id=\"2\"><id>77</id><name>Q2</name><desc>d</desc><ena>TRUE</ena></item>"
                   "<item id=\"3\"><id>4</id><name>Q4</name><desc>d</desc><ena>TRUE</ena></item></par>"),
              "<act>SAVE</act><page>AREA</page><res>ERROR</res><desc>id</desc>");
    // Item 1 renames area 1 to Q1, item 2 names row 77, which does not exist, and the save stops
    // there without undoing Q1. Area 4 therefore keeps A3 although its own item was valid. The
    // other names are still the seeded ones because no case above saved a different area name.
    EXPECT_EQ(qf("SELECT group_concat(tag_str) FROM tbl_area"), "Q1,A1,A2,A3");
    // no item with an "id" attribute: SAVED, nothing changed
    EXPECT_EQ(menu("AREA", "SAVE", "<par><item><id>2</id><name>N</name><desc>d</desc><ena>TRUE</ena></item></par>"),
              "<act>SAVE</act><page>AREA</page><res>SAVED</res><desc></desc>");
    EXPECT_EQ(qf("SELECT tag_str FROM tbl_area WHERE id = 2"), "A1");
}

TEST_F(menu_pages, area_label_asks_for_a_keypad_refresh_and_a_room_disabled_is_emptied)
{
    as(1);
    // Cleared first, so that a 1 further down can only come from the saves made here.
    sys.kbd_refresh_flg = 0;
    // Carries the name, empty label and enabled state that area 1 already has, so this save is
    // accepted but changes nothing.
    const std::string same = "<par><item id=\"1\"><id>1</id><name>A0</name><desc></desc><ena>TRUE</ena></item></par>";
    EXPECT_NE(menu("AREA", "SAVE", same).find("SAVED"), std::string::npos);
    EXPECT_EQ(sys.kbd_refresh_flg, 0u);                     // the label did not change
    EXPECT_NE(menu("AREA", "SAVE", "<par><item id=\"1\"><id>1</id><name>A0</name><desc>Hall</desc><ena>TRUE</ena></item>"
                                   "</par>").find("SAVED"), std::string::npos);
    EXPECT_EQ(sys.kbd_refresh_flg, 1u);

    // One device goes into the room about to be disabled and one into another room; the second is
    // the control that shows the clearing is limited to the disabled room.
    const app_db_dev_rec_t d = dev_add("ALA010", 1, 0, 0, [](app_db_dev_rec_t &r) { r.room_id = 2; });
    const app_db_dev_rec_t e = dev_add("ALA010", 1, 0, 0, [](app_db_dev_rec_t &r) { r.room_id = 1; });
    EXPECT_NE(menu("ROOM", "SAVE", "<par><item id=\"1\"><id>2</id><name>R1</name><desc>Kitchen</desc><ena>0</ena></item>"
                                   "</par>").find("SAVED"), std::string::npos);
    // Room 0 is what a device is left with once its room is disabled; the device itself stays in
    // the table.
    EXPECT_EQ(qf("SELECT room_id FROM tbl_dev WHERE id = " + std::to_string(d.id)), "0");
    EXPECT_EQ(qf("SELECT room_id FROM tbl_dev WHERE id = " + std::to_string(e.id)), "1");
}

TEST_F(menu_pages, services_save_refuses_what_does_not_fit_and_keeps_the_masked_password)
{
    as(1);
    // The text is pasted between the email tags unchecked by the helper, which lets a case close
    // email early and open it again to place an element outside it.
    const auto save = [](const std::string &email) {
        return menu("SERVICES", "SAVE", "<par><email>" + email + "</email></par>");
    };
    // Joins six columns into one string, so a case also notices a change in a field it did not
    // send.
    const std::string q = "SELECT email_smtp_str || '|' || email_port || '|' || email_ssl_ena_flg || '|' || email_user_str "
                          "|| '|' || email_pwd_str || '|' || email_from_str FROM tbl_service";
    // a text that does not fit: ERROR naming it, nothing of the account stored
    static const struct { const char *name, *email, *after, *res = "SAVED", *desc = ""; } cases[] = {
        {"the masked password given back", "<smtp>mail.example</smtp><password>******</password>",
         "mail.example|465|1|alarm|Secret!9|alarm@example"},
        {"a new password", "<password>N3w</password><port>25</port><ssl>0</ssl>", "mail.example|25|0|alarm|N3w|alarm@example"},
        {"too long: refused", "<port>26</port><user>0123456789012345678901234567890123456789012345678</user>",
         "mail.example|25|0|alarm|N3w|alarm@example", "ERROR", "user"},
        {"only children of email", "<from>x@y</from></email><smtp>other</smtp><email>",
         "mail.example|25|0|alarm|N3w|x@y"},
        {"a sender with a header behind: refused", "<from>z@y\r\nBcc: all@z</from><smtp>mail.example\n</smtp>",
         "mail.example|25|0|alarm|N3w|x@y", "ERROR", "from"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.email), std::string("<act>SAVE</act><page>SERVICES</page><res>") + c.res + "</res><desc>" + c.desc + "</desc>");
        EXPECT_EQ(qf(q), c.after);
    }
}

TEST_F(menu_pages, menu_events_of_the_late_answer_and_the_alignment)
{
    // Three fixed-width text fields back to back: act at offset 0, page at 17, result at 34.
    // Zeroing the buffer fills the unused bytes, and each snprintf is bounded by its field's
    // width, so a longer word would be cut and not run into the next field.
    char pay[17 + 17 + 16] = {};
    snprintf(pay, 17, "DELETE");
    snprintf(pay + 17, 17, "USER");
    snprintf(pay + 34, 16, "DELETED");
    ind(TERM_IND_MENU_ACT_ANSW, pay, sizeof(pay));
    EXPECT_EQ(eve_tail(one()), "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"MENU\"><act>DELETE</act>"
                               "<page>USER</page><res>DELETED</res><desc></desc><Timestamp/><localdt/></Event>");
    // The first word is the outcome and the second the device id: {1, 42} gives ALIGNED for device
    // 42, and {0, 7} below gives MISALIGNED for device 7.
    const u32 al[2] = {1, 42};
    ind(TERM_IND_DEV_ALIGN, al, sizeof(al));
    // Here page comes before act, the reverse of the late answer's Event, and the comparison fixes
    // that order.
    EXPECT_EQ(eve_tail(one()), "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"MENU\"><page>DEV</page>"
                               "<act>ALIGNED</act><par><id>42</id></par><Timestamp/><localdt/></Event>");
    const u32 mis[2] = {0, 7};
    ind(TERM_IND_DEV_ALIGN, mis, sizeof(mis));
    // A fragment is enough here, as the text around it was compared in full for the aligned case.
    EXPECT_NE(one().find("<act>MISALIGNED</act><par><id>7</id></par>"), std::string::npos);
}
