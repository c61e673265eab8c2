// e2e: the service and factory tests from a terminal client, and the local screen's touch
// controller, on the real panel:
// - an installed panel with its touch screen: the screen started; a factory test left unanswered;
//   as the installer, the radio identity read (the simulated co-processor's words) and written (the
//   words it gets), the radio log with a detector's frame; a touch gives MOD_POW one down and one
//   up, movement nothing, and on battery it lights the dimmed backlight again;
// - a panel started for the factory test on a board without its touch controller: the Wi-Fi
//   recovery window instead of the screen; the steps from a client without a login: versions and
//   presence flags, the tamper inputs, the siren output, a call refused, and the 868 MHz test's
//   co-processor requests with the transmit result shown as step 6 while it continues.
#include "e2e_term_client.h"
#include "runtime/mod.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260";

std::string ask(client_t &c, const std::string &id, const std::string &type, const std::string &body)
{
    c.send(framed(request(type, id, "s", "P", body)));
    return c.next({"<Response", "id=\"" + id + "\""});
}
// "msg N timer N countdown N" of `mod stat <id>`: the field after word.
unsigned stat_of(const e2e::panel_proc &p, unsigned mod, const char *word)
{
    std::istringstream in(e2e::ctl(p, "mod stat " + std::to_string(mod)));
    std::string w;
    unsigned v = 0;
    while (in >> w)
        if (w == word && (in >> v)) return v;
    return 0;
}
std::string touch_line(const e2e::panel_proc &p, const std::string &word)
{
    std::istringstream in(e2e::ctl(p, "touch state"));
    for (std::string l; std::getline(in, l);)
        if (l.rfind(word + " ", 0) == 0) return l.substr(word.size() + 1);
    return "";
}
// A thread of process pid carries the name (as /proc shows it).
bool thread_named(pid_t pid, const std::string &name)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        if (e2e::read_file(e.path().string() + "/comm") == name + "\n") return true;
    return false;
}
bool doc_with_id(client_t &c, const std::string &id)
{
    for (const auto &d : c.all())
        if (d.find("id=\"" + id + "\"") != std::string::npos) return true;
    return false;
}

class e2e_term_test : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        // on battery only the display dims, after one second
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0, stdby_bat_sec = 1, cloud_pow_down_ena_flg = 1; "
                                                     "UPDATE tbl_user SET code_str = '") +
                                            INST_CODE + "', name_str = 'Inst' WHERE id = 1;"));
    }
};
}  // namespace

TEST_F(e2e_term_test, radio_tests_and_the_touch_screen_of_an_installed_panel)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    // the touch screen was found: MOD_APP started the local screen, no recovery window
    EXPECT_TRUE(e2e::wait_until([&] {
        return e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("spawn /home/user/new/rarivu") != std::string::npos;
    }, 20000)) << e2e::read_file(p.path("/ramdisk/sim-commands.log"));
    EXPECT_FALSE(p.has("[TS  ]")) << p.out();
    EXPECT_EQ(stat_of(p, MOD_APP, "timer"), 0u);

    // a touch with its position: MOD_POW gets two requests; movement none; a second touch two more
    // (counted once MOD_POW's own start is over, its power-down thread running: on a loaded machine
    // the start sequence may still run after the radio's start)
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return thread_named(p.pid, "MOD_POW pd"); }, 20000));
    const unsigned pow0 = stat_of(p, MOD_POW, "msg");
    ctl("touch down 120 80");
    ctl("touch up");
    ASSERT_TRUE(e2e::wait_until([&] { return stat_of(p, MOD_POW, "msg") >= pow0 + 2; }, 10000)) << ctl("mod stat 16");
    for (const char *m : {"touch move 130 90", "touch move 140 95", "touch move 150 99"}) ctl(m);
    ctl("touch down 150 99");
    ctl("touch up 151 99");
    ASSERT_TRUE(e2e::wait_until([&] { return stat_of(p, MOD_POW, "msg") >= pow0 + 4; }, 10000)) << ctl("mod stat 16");
    EXPECT_EQ(stat_of(p, MOD_POW, "msg"), pow0 + 4);

    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    // without the factory-test start a FACT_TEST gets no answer, not even a refusal; before the
    // login the identity write is refused
    screen.send(framed(request("FACT_TEST", "f0", "s", "P", "<type>test_3</type><act>start</act>")));
    const std::string early = ask(screen, "t0", "TEST", "<type>MAC</type><act>SAVE</act><par>1A</par><par2>FF</par2>");
    EXPECT_NE(early.find("type=\"ERROR\""), std::string::npos) << early;
    EXPECT_FALSE(doc_with_id(screen, "f0")) << screen.c.buf;

    screen.send(framed(request("MENU", "li", "s", "P",
                               "<act>LOGIN</act><page>USER</page><par><type>CODE</type><code>" + std::string(INST_CODE) + "</code></par>")));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;

    // the identity read: the co-processor's first and third words
    ctl("answer 37 01 11 22 33 44 00 00 00 00 AB CD EF 01");
    EXPECT_EQ(elem(ask(screen, "t1", "TEST", "<type>MAC</type><act>LOAD</act>"), "res"), "1");
    const std::string load = screen.next({"<Event", "type=\"TEST\"", "<act>LOAD</act>"});
    EXPECT_EQ(elem(load, "par"), "11223344") << load;
    EXPECT_EQ(elem(load, "par2"), "ABCDEF01") << load;
    EXPECT_EQ(elem(load, "res"), "LOADED") << load;
    // the identity write: the words 0x1A, 0, 0xFF, then SAVED
    ctl("log clear");
    EXPECT_EQ(elem(ask(screen, "t2", "TEST", "<type>MAC</type><act>SAVE</act><par>1A</par><par2>FF</par2>"), "res"), "1");
    EXPECT_EQ(elem(screen.next({"<Event", "type=\"TEST\"", "<act>SAVE</act>"}), "res"), "SAVED") << screen.c.buf;
    EXPECT_NE(ctl("log").find(" req 38 0000001A00000000000000FF"), std::string::npos) << ctl("log");
    // the radio log: a detector's frame comes as a TEST RF Event
    EXPECT_EQ(elem(ask(screen, "t3", "TEST", "<type>RF</type><act>START</act>"), "res"), "1");
    ctl("radio cfg registry 0");
    ctl("radio add 00C0FFEE detector");
    ctl("radio 00C0FFEE open");
    const std::string rf = screen.next({"<Event", "type=\"TEST\"", "<type>RF</type>"});
    EXPECT_NE(elem(rf, "content").find(",00C0FFEE,"), std::string::npos) << rf;

    // on battery the display dims; a touch lights it again
    ctl("mains off");
    ASSERT_TRUE(e2e::wait_until([&] { return touch_line(p, "backlight") == "0"; }, 20000)) << ctl("touch state") << p.out();
    ctl("touch down 10 10");
    ctl("touch up");
    EXPECT_TRUE(e2e::wait_until([&] {
        const std::string bl = touch_line(p, "backlight");
        return !bl.empty() && bl != "0";
    }, 20000)) << ctl("touch state") << p.out();
}

TEST(e2e_term_test_fact, factory_steps_from_a_client_on_a_board_without_touch_controller)
{
    e2e::panel_proc p;
    std::filesystem::create_directories(p.path("/ramdisk"));
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "touch controller missing\n");
    p.start({"x", "0020"});
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    // no controller: MOD_APP opens the Wi-Fi recovery window (its one-second timer) instead of the screen
    EXPECT_TRUE(p.wait_log("[TS  ] Open device missing")) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return stat_of(p, MOD_APP, "timer") >= 1; }, 20000)) << e2e::ctl(p, "mod stat 0");
    EXPECT_EQ(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("rarivu"), std::string::npos);
    EXPECT_NE(e2e::ctl(p, "touch down 1 1").find("no touch controller"), std::string::npos);

    client_t c;
    ASSERT_TRUE(e2e::wait_until([&] { return c.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    // versions and the presence flags the board's modules reported (landline, modem, mains, battery)
    const std::string t0 = ask(c, "s0", "FACT_TEST", "<type>test_0</type><act>start</act>");
    EXPECT_EQ(elem(t0, "som_ver"), "V5.04.47") << t0;
    EXPECT_NE(elem(t0, "ker_ver"), "<none>") << t0;
    for (const char *f : {"gsm_present_flg", "pstn_present_flg", "pow_present_flg", "bat_present_flg"}) EXPECT_EQ(elem(t0, f), "1") << f;
    EXPECT_EQ(elem(t0, "res"), "1") << t0;

    // the tamper inputs: B (step 1) and A (step 2) from the board's input word
    static const struct { const char *word, *b, *a; } tampers[] = {
        {"01 00 00", "0", "0"},
        {"01 00 02", "0", "1"},
        {"01 00 00", "0", "0"},
    };
    int n = 0;
    for (const auto &t : tampers) {
        SCOPED_TRACE(t.word);
        e2e::ctl(p, std::string("item 21 ") + t.word);
        EXPECT_TRUE(e2e::wait_until([&] {
            const std::string id = std::to_string(n++);
            return elem(ask(c, "b" + id, "FACT_TEST", "<type>test_1</type><act>start</act>"), "st") == t.b &&
                   elem(ask(c, "a" + id, "FACT_TEST", "<type>test_2</type><act>start</act>"), "st") == t.a;
        }, 10000));
    }

    // the siren output switched on; a call to a one-character number refused
    e2e::ctl(p, "log clear");
    EXPECT_EQ(elem(ask(c, "o1", "FACT_TEST", "<type>test_5</type><act>on</act>"), "res"), "1");
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "log").find(" req 23 00010010F3D8") != std::string::npos; }, 10000))
        << e2e::ctl(p, "log");
    const std::string call = ask(c, "c1", "FACT_TEST", "<type>test_7</type><act>call</act><par_a>0</par_a>");
    EXPECT_EQ(elem(call, "gsm_present_flg"), "1") << call;
    EXPECT_EQ(elem(call, "res"), "0") << call;

    // the 868 MHz test: phase 4 and its frame, the result as step 5; phase 5 and its frame, the
    // result as step 6
    EXPECT_EQ(elem(ask(c, "r1", "FACT_TEST", "<type>test_9</type><act>start</act>"), "res"), "1");
    const std::string r5 = c.next({"<Event", "type=\"FACT_TEST\"", "<act>5</act>"});
    EXPECT_EQ(elem(r5, "par_dw"), "1") << c.c.buf;
    EXPECT_EQ(elem(ask(c, "r2", "FACT_TEST", "<type>test_9</type><act>continue</act>"), "res"), "1");
    const std::string r6 = c.next({"<Event", "type=\"FACT_TEST\"", "<act>6</act>"});
    EXPECT_EQ(elem(r6, "par_dw"), "1") << c.c.buf;
    const std::string log = e2e::ctl(p, "log");
    const size_t a = log.find(" req 53 04\n"), b = log.find(" req 35 34000000010206430100\n"),
                 d = log.find(" req 53 05\n"), e = log.find(" req 35 34000000010206860100\n");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && d != std::string::npos && e != std::string::npos) << log;
    EXPECT_TRUE(a < b && b < d && d < e) << log;

    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}
