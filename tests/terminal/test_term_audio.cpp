// The AUDIO page: LOAD's four groups (devices by filter, the catalogue's events, areas and system
// messages, a catalogue without system messages), the message actions with the audio service
// replaced, the recording bound, ST_GET's state and its bounded wait, and the rights.
#include <filesystem>
#include <fstream>
#include "terminal/term_audio.h"
#include "terminal/term_page_env.h"

namespace {
// State behind the replaced audio service. A test sets what the service reports and whether it
// takes a command (accept); the functions below fill in calls and polls, which the test then
// checks.
struct aud_fake_t {
    u32 st = 1, sec = 0, cnt = 0, accept = 1, polls = 0, ready_after = 0;
    u16 list[16] = {};
    std::vector<std::string> calls;
};
aud_fake_t aud;
// Writes the command and its whole list as one text, so recording message 30001 for 5 seconds
// reads "act 4 30001 5" and a missing or extra argument shows in the comparison.
int act_rec(u32 cmd, const u16 *list, u32 cnt)
{
    std::string s = "act " + std::to_string(cmd);
    for (u32 i = 0; i < cnt; i++) s.append(" ").append(std::to_string(list[i]));     // not " " + ...: GCC 12 -Wrestrict
    aud.calls.push_back(s);
    return static_cast<int>(aud.accept);
}
int st_rec(u32 *st, u32 *sec, u16 *list, u32 *cnt)
{
    aud.polls++;
    // The first ready_after polls report 0: with ready_after 50, poll 51 is the first to give
    // aud.st.
    if (st) *st = aud.polls > aud.ready_after ? aud.st : 0;
    if (sec) *sec = aud.sec;
    if (list) memcpy(list, aud.list, sizeof(aud.list));
    if (cnt) *cnt = aud.cnt;
    return 1;
}
// Reads list[0] whatever cnt says, so the caller must hand over at least one number.
int play_rec(u32 on, const u16 *list, u32 cnt, u32 route)
{
    aud.calls.push_back("play " + std::to_string(on) + " " + std::to_string(list[0]) + " " + std::to_string(cnt) + " " +
                        std::to_string(route));
    return static_cast<int>(aud.accept);
}
// Returns at once, so a wait that runs to its bound costs the test no real time.
void sleep_rec(u32) {}
}  // namespace

// Each test starts with the four service functions replaced, a fresh aud and three added devices:
// sir and det are enabled, off is disabled and must stay out of LOAD.
class audio_page : public page_env {
protected:
    term_aud_fn_t keep{};
    app_db_dev_rec_t sir{}, det{}, off{};
    void SetUp() override
    {
        page_env::SetUp();
        // The real functions are saved before the replacement, or TearDown would put the recorders
        // back.
        keep = term_aud_fn;
        term_aud_fn = {act_rec, st_rec, play_rec, sleep_rec};
        aud = {};
        ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
        sir = dev_add("ALA016", 0x1);
        det = dev_add("ALA009", 0x1);
        off = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &r) { r.ena_flg = 0; });
    }
    void TearDown() override
    {
        term_aud_fn = keep;
        page_env::TearDown();
    }
    // Expected text of one LOAD entry: pos is the running position across all groups, num the
    // message number. The order of the elements counts, because the tests compare the text as it
    // stands.
    static std::string item(const char *type, u32 pos, u32 num, const std::string &name, u32 present, u32 sec, u32 sec_max)
    {
        return "<item id=\"" + std::to_string(pos) + "\" type=\"" + type + "\"><id>" + std::to_string(num) + "</id><name>" + name +
               "</name><present>" + std::to_string(present) + "</present><sec>" + std::to_string(sec) + "</sec><sec_max>" +
               std::to_string(sec_max) + "</sec_max></item>";
    }
    static std::string msg(const std::string &act, const std::string &item)
    {
        return menu("AUDIO", act, "<par>" + item + "</par>");
    }
    static std::string one_item(u32 num, const std::string &extra = "")
    {
        return "<item id=\"1\"><id>" + std::to_string(num) + "</id>" + extra + "</item>";
    }
};

TEST_F(audio_page, load_lists_devices_by_filter_then_the_catalogue_messages)
{
    // a recording of two seconds for the siren's name and the event message
    wav(sir.id);
    wav(20005);
    // The name is padded to five digits, so a number 7 gives 00007.wav; more than five digits
    // would make the padding length wrap. The size is 352810 bytes, and LOAD must report 2
    // seconds, the ten spare bytes adding nothing.
    for (u32 n : {sir.id, 20005u})
        std::filesystem::resize_file("custom/audio/wav/" + std::string(5 - std::to_string(n).size(), '0') + std::to_string(n) + ".wav",
                                     2 * 176400 + 10);
    // Positions do not restart with each group: after one device the event is 2, the areas 3 and
    // 4, the system message 5.
    auto at = [&](u32 pos) {
        return item("events", pos, 20005, "Alarm", 1, 2, 10) + item("areas", pos + 1, 30001, "", 0, 0, 5) +
               item("areas", pos + 2, 30002, "", 0, 0, 5) + item("system", pos + 3, 40003, "Welcome", 0, 0, 15);
    };
    const std::string r = menu("AUDIO", "LOAD", "<filter>ALA016</filter>");
    EXPECT_EQ(r, "<act>LOAD</act><page>AUDIO</page><par>" + item("devices", 1, sir.id, "ALA016", 1, 2, 10) + at(2) +
                     "</par><res>LOADED</res><desc></desc>");
    // unfiltered: every enabled alarm device, the central unit first; an area label is translated
    ASSERT_EQ(svc_db_exec("UPDATE tbl_area SET label_str = 'Garage' WHERE id = 2", nullptr), 1u);
    // Three devices now come first, so the event moves to position 4 and area message 30002 to
    // position 6.
    const std::string all = menu("AUDIO", "LOAD");
    EXPECT_NE(all.find(item("devices", 1, cen_dev.id, "ALA001", 0, 0, 10) + item("devices", 2, sir.id, "ALA016", 1, 2, 10) +
                       item("devices", 3, det.id, "ALA009", 0, 0, 10) + item("events", 4, 20005, "Alarm", 1, 2, 10)),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(item("areas", 6, 30002, "Garage", 0, 0, 5)), std::string::npos) << all;
    EXPECT_EQ(all.find("<id>" + std::to_string(off.id) + "</id>"), std::string::npos) << all;
    // an area message whose area was deleted is not listed
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_area WHERE id = 2", nullptr), 1u);
    // The three types cover every enabled device here, so the device group is empty and the event
    // gets position 1. Without area 2 the system message moves up to 3.
    const std::string gone = menu("AUDIO", "LOAD", "<filter_not>ALA001|ALA009|ALA016</filter_not>");
    EXPECT_EQ(gone, "<act>LOAD</act><page>AUDIO</page><par>" + item("events", 1, 20005, "Alarm", 1, 2, 10) +
                        item("areas", 2, 30001, "", 0, 0, 5) + item("system", 3, 40003, "Welcome", 0, 0, 15) +
                        "</par><res>LOADED</res><desc></desc>");
}

TEST_F(audio_page, a_catalogue_without_system_messages_answers_error_after_the_other_groups)
{
    const std::string path = "data/catalog/dxyyzz.xml";
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t a = text.find("<VocalMessagesSystems>"), b = text.find("</VocalMessagesSystems>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos);
    text.erase(a, b + strlen("</VocalMessagesSystems>") - a);
    // and a message without "sec_max" is not listed
    const size_t e = text.find(" sec_max=\"5\"");
    ASSERT_NE(e, std::string::npos);
    // Only the first match is removed. It belongs to message 30001, so 30002 takes position 3 in
    // the answer below.
    text.erase(e, strlen(" sec_max=\"5\""));
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before app_info_init reads the catalogue again.
    std::ofstream(path, std::ios::trunc) << text;
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    EXPECT_EQ(menu("AUDIO", "LOAD", "<filter>ALA016</filter>"),
              "<act>LOAD</act><page>AUDIO</page><par>" + item("devices", 1, sir.id, "ALA016", 0, 0, 10) +
                  item("events", 2, 20005, "Alarm", 0, 0, 10) + item("areas", 3, 30002, "", 0, 0, 5) +
                  "</par><res>ERROR</res><desc></desc>");
    EXPECT_EQ(app_term_audio_sec_max_get(40003), 0u);
}

TEST_F(audio_page, message_actions)
{
    as(1);
    wav(det.id);
    const std::string d = std::to_string(det.id);
    // answer is what follows the echoed item, call the command the service must get. An empty call
    // means that the service is not asked at all, an empty answer that the reply ends after the
    // item, without res and desc.
    const struct { const char *name, *act; std::string item; u32 accept; std::string answer, call; } cases[] = {
        {"play", "PLAY", one_item(det.id), 1, "<res>1</res><desc></desc>", "play 1 " + d + " 1 0"},
        {"play refused", "PLAY", one_item(det.id), 0, "<res>0</res><desc></desc>", "play 1 " + d + " 1 0"},
        {"record for less than the most", "REC", one_item(det.id, "<sec_max>4</sec_max>"), 1, "<res>1</res><desc></desc>",
         "act 4 " + d + " 4"},
        {"record a device: never over 10 s", "REC", one_item(det.id, "<sec_max>600</sec_max>"), 1, "<res>1</res><desc></desc>",
         "act 4 " + d + " 10"},
        {"record the system message: its catalogue bound", "REC", one_item(40003, "<sec_max>99</sec_max>"), 1,
         "<res>1</res><desc></desc>", "act 4 40003 15"},
        {"record without a time: the most", "REC", one_item(30001), 1, "<res>1</res><desc></desc>", "act 4 30001 5"},
        {"record while busy", "REC", one_item(det.id, "<sec_max>3</sec_max>"), 0, "<res>0</res><desc></desc>", "act 4 " + d + " 3"},
        {"record no message", "REC", one_item(3999, "<sec_max>3</sec_max>"), 1, "<res>0</res><desc></desc>", ""},
        {"stop", "STOP", one_item(det.id), 1, "<res>1</res><desc></desc>", "act 5"},
        {"stop refused", "STOP", one_item(det.id), 0, "<res>0</res><desc></desc>", "act 5"},
        {"id 0: its id alone", "PLAY", one_item(0), 1, "", ""},
        {"a number past the service's", "PLAY", one_item(65536), 1, "", ""},
        {"no number", "PLAY", "<item id=\"1\"><id>x1</id></item>", 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        aud.calls.clear();
        aud.accept = c.accept;
        // Cuts out the text between "<id>", four characters long, and its closing tag. The reply
        // echoes the number, even 65536, while text that is no number comes back as 0.
        const std::string num = c.item.substr(c.item.find("<id>") + 4, c.item.find("</id>") - c.item.find("<id>") - 4);
        const std::string shown = num == "x1" ? "0" : num;
        EXPECT_EQ(msg(c.act, c.item), std::string("<act>") + c.act + "</act><page>AUDIO</page><par><item id=\"1\"><id>" + shown +
                                          "</id></item></par>" + c.answer);
        EXPECT_EQ(aud.calls.empty() ? "" : aud.calls[0], c.call);
    }
    // the first item that carries an id attribute; none: only the description
    aud.calls.clear();
    // accept is still 1 from the last row, which the res of 1 needs. The reply numbers the item 1
    // although the request said 9.
    EXPECT_EQ(msg("PLAY", "<item><id>5</id></item><item id=\"9\"><id>" + d + "</id></item>"),
              "<act>PLAY</act><page>AUDIO</page><par><item id=\"1\"><id>" + d + "</id></item></par><res>1</res><desc></desc>");
    EXPECT_EQ(msg("PLAY", "<item><id>5</id></item>"), "<act>PLAY</act><page>AUDIO</page><desc></desc>");
    // DELETE removes the custom file; a missing one is no error
    const std::string file = "custom/audio/wav/" + std::string(5 - d.size(), '0') + d + ".wav";
    ASSERT_TRUE(std::filesystem::exists(file));
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(el(msg("DELETE", one_item(det.id)), "res"), "DELETED");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(audio_page, st_get_reports_the_state_of_this_message_and_waits_bounded)
{
    // Every row asks for message 12. While playing (2), the list holds messages and 12 may stand
    // anywhere in it. While recording (3), the first entry is the message and the second its
    // seconds, so {7, 12} is message 7 recorded for 12 seconds, and message 12 is idle.
    const struct { const char *name; u32 st, cnt; std::vector<u16> list; u32 ready_after; std::string want; } cases[] = {
        {"idle", 1, 0, {}, 0, "<st>1</st><sec>3</sec>"},
        {"message 12 while 7 plays: idle", 2, 2, {7, 9}, 0, "<st>1</st><sec>3</sec>"},
        {"playing in a list", 2, 3, {7, 12, 9}, 0, "<st>2</st><sec>3</sec>"},
        {"recording message 12", 3, 2, {12, 5}, 0, "<st>3</st><sec>3</sec>"},
        {"recording another for 12 s", 3, 2, {7, 12}, 0, "<st>1</st><sec>3</sec>"},
        {"busy with an empty list", 2, 0, {}, 0, "<st>1</st><sec>3</sec>"},
        {"ready after 50 polls", 1, 0, {}, 50, "<st>1</st><sec>3</sec>"},
        {"never ready: 0 after the bound", 1, 0, {}, 100000, "<st>0</st><sec>3</sec>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // polls must start at 0 in every row, or ready_after and the limit below would count the
        // polls of earlier rows.
        aud = {};
        aud.st = c.st;
        aud.sec = 3;
        aud.cnt = c.cnt;
        aud.ready_after = c.ready_after;
        for (size_t i = 0; i < c.list.size(); i++) aud.list[i] = c.list[i];
        EXPECT_EQ(msg("ST_GET", one_item(12)),
                  "<act>ST_GET</act><page>AUDIO</page><par><item id=\"1\"><id>12</id>" + c.want + "</item></par><res>1</res><desc></desc>");
        // Without a bound the last row would need 100001 polls before it saw a ready state.
        EXPECT_LE(aud.polls, TERM_AUD_ST_WAIT_MS + 1);
    }
}

TEST_F(audio_page, recording_and_deleting_need_the_installer)
{
    wav(det.id);
    // Role 0 means that nobody is logged in, as the expected description shows. Role 1 is left out
    // because message_actions records and deletes with it.
    for (u32 role : {0u, 2u, 3u}) {
        SCOPED_TRACE(role);
        as(role);
        aud.calls.clear();
        for (const char *act : {"REC", "DELETE"})
            EXPECT_EQ(msg(act, one_item(det.id, "<sec_max>2</sec_max>")),
                      std::string("<act>") + act + "</act><page>AUDIO</page><res>ERROR</res><desc>" +
                          (role ? "Not allowed for the role of the logged-in user" : "Log in first") + "</desc>");
        // Checked before PLAY and STOP, which do reach the service and would fill calls.
        EXPECT_TRUE(aud.calls.empty());
        EXPECT_TRUE(std::filesystem::exists("custom/audio/wav/" + std::string(5 - std::to_string(det.id).size(), '0') +
                                            std::to_string(det.id) + ".wav"));
        EXPECT_EQ(el(msg("PLAY", one_item(det.id)), "res"), "1");
        EXPECT_EQ(el(msg("STOP", one_item(det.id)), "res"), "1");
        EXPECT_EQ(el(menu("AUDIO", "LOAD"), "res"), "LOADED");
    }
}
