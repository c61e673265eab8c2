// The rate-limited log lines: first of a minute printed, repeats counted, the count printed once
// the minute is over; on the fake monotonic clock, so the minutes pass without waiting.
#include <thread>
#include "runtime/log.h"
#include "runtime/timer.h"
#include "test_env.h"

namespace {
// Sends lines through the limiter while the fake clock is moved by hand, then compares the
// captured output. Each my_log_lim_t stands for one logging site with its own minute and count; a
// site's pending count comes out either at a flush or ahead of its next line, once the minute is
// over. The clock has to be set before a line is logged, because that moment opens the site's
// minute.
class log_lim : public sim_env {
protected:
    void SetUp() override
    {
        sim_env::SetUp();
        // Must follow the base set-up, which turns the limiter off.
        my_log_lim_set(1);
    }
    // One tic is 100 ms, or 100000000 ns, so 600 tics make a minute. The base of 10000 tics keeps
    // the clock away from zero, and the ull constant makes the sum 64-bit before it is multiplied.
    void tic_to(u32 tic0, u32 tic) { sim_mono_fake_set(1, (10000ull + tic0 + tic) * 100000000ull); }
    // The captured lines without their time stamps.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(log.mx);
        std::vector<std::string> v;
        // A stamp such as "20250101 120000" takes 15 characters, so a stamped line has its '[' at
        // index 15. The length test guards that index, and other lines are kept whole.
        for (const auto &l : log.lines) v.push_back(l.size() > 15 && l[15] == '[' ? l.substr(15) : l);
        return v;
    }
};
using strs = std::vector<std::string>;
}

TEST_F(log_lim, first_printed_repeats_counted_count_after_the_minute)
{
    // 'a' and 'b' log at two sites (value v), 'f' is the main loop's flush, each at tic t of the case.
    struct ev_t { u32 t; char op; u32 v; };
    // In the last case site a opens its minute at tic 0 and b at tic 5. The flush at 600 prints
    // only a's count; b's line at 604 is 599 tics after its first and is still counted, the flush
    // at 605 prints that count, and 606 opens a new minute.
    static const struct { const char *name; std::vector<ev_t> evs; strs out; } cases[] = {
        {"first line printed as it is", {{0, 'a', 1}}, {"[TST ] a 1\n"}},
        {"repeats within the minute only counted",
         {{0, 'a', 1}, {1, 'a', 2}, {300, 'a', 3}, {599, 'a', 4}, {599, 'f', 0}}, {"[TST ] a 1\n"}},
        {"count printed by the flush once the minute is over",
         {{0, 'a', 1}, {10, 'a', 2}, {20, 'a', 3}, {600, 'f', 0}, {601, 'f', 0}},
         {"[TST ] a 1\n", "[TST ] a 1 (and 2 more in the last minute)\n"}},
        {"after the count, the next line opens a new minute",
         {{0, 'a', 1}, {5, 'a', 2}, {600, 'f', 0}, {650, 'a', 3}, {660, 'a', 4}, {1250, 'f', 0}},
         {"[TST ] a 1\n", "[TST ] a 1 (and 1 more in the last minute)\n", "[TST ] a 3\n",
          "[TST ] a 3 (and 1 more in the last minute)\n"}},
        {"no flush: the next line prints the count first",
         {{0, 'a', 1}, {5, 'a', 2}, {7, 'a', 3}, {900, 'a', 4}},
         {"[TST ] a 1\n", "[TST ] a 1 (and 2 more in the last minute)\n", "[TST ] a 4\n"}},
        {"a quiet minute ends without a count", {{0, 'a', 1}, {600, 'f', 0}, {601, 'a', 2}},
         {"[TST ] a 1\n", "[TST ] a 2\n"}},
        {"sites are independent",
         {{0, 'a', 1}, {5, 'b', 1}, {6, 'a', 2}, {7, 'a', 3}, {599, 'f', 0}, {600, 'f', 0}, {604, 'b', 2},
          {605, 'f', 0}, {606, 'b', 3}},
         {"[TST ] a 1\n", "[TST ] b 1\n", "[TST ] a 1 (and 2 more in the last minute)\n",
          "[TST ] b 1 (and 1 more in the last minute)\n", "[TST ] b 3\n"}},
    };
    // One pair per case, index 0 for 'a' and 1 for 'b'. Static because the flush takes no site
    // argument: the limiter has to remember the sites itself, so they must outlive the loop.
    static my_log_lim_t lims[std::size(cases)][2];
    u32 tic0 = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        tic0 += 100000;
        // The second case ends with three repeats still uncounted in the output. Switching the
        // limiter on again and clearing the log keeps them out of the next case's result.
        my_log_lim_set(1);
        log.clear();
        for (const auto &e : cases[i].evs) {
            tic_to(tic0, e.t);
            if (e.op == 'f') my_log_lim_flush();
            else my_printf_lim(&lims[i][e.op == 'b'], "[TST ] %c %u\n", e.op, e.v);
        }
        EXPECT_EQ(lines(), cases[i].out);
    }
}

TEST_F(log_lim, flood_of_a_thousand_a_second_for_a_minute_leaves_two_lines)
{
    static my_log_lim_t lim;
    for (u32 t = 0; t < 600; t++) {
        tic_to(0, t);
        // 600 tics of 100 lines make 60000: one is printed and 59999 are counted. The flush inside
        // the loop prints nothing because the minute is not over yet.
        for (int k = 0; k < 100; k++) my_printf_lim(&lim, "[TST ] malformed frame of %u bytes refused\n", 3u);
        my_log_lim_flush();
    }
    tic_to(0, 600);
    my_log_lim_flush();
    EXPECT_EQ(lines(), (strs{"[TST ] malformed frame of 3 bytes refused\n",
                             "[TST ] malformed frame of 3 bytes refused (and 59999 more in the last minute)\n"}));
}

TEST_F(log_lim, threads_lose_no_count)
{
    static my_log_lim_t lim;
    // The clock stands still while the threads run, so no minute can end among them. Of 4 x 5000
    // lines one is printed and 19999 are counted, whatever the flusher does in between.
    tic_to(0, 0);
    std::vector<std::thread> th;
    for (int i = 0; i < 4; i++)
        th.emplace_back([] {
            for (int k = 0; k < 5000; k++) my_printf_lim(&lim, "[TST ] refused\n");
        });
    std::thread flusher([] {
        for (int k = 0; k < 1000; k++) my_log_lim_flush();
    });
    for (auto &t : th) t.join();
    flusher.join();
    tic_to(0, 600);
    my_log_lim_flush();
    EXPECT_EQ(lines(), (strs{"[TST ] refused\n", "[TST ] refused (and 19999 more in the last minute)\n"}));
}

TEST_F(log_lim, long_first_line_kept_cut_and_site_macro)
{
    std::string long_text(400, 'x');
    tic_to(0, 0);       // on the test's clock: the machine's would end the minute early near some uptimes
    // One call site run three times, so all three calls share the macro's limiter state.
    for (int k = 0; k < 3; k++) MY_PRINTF_LIM("[TST ] %s\n", long_text.c_str());
    tic_to(0, 600);
    my_log_lim_flush();
    strs v = lines();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "[TST ] " + long_text + "\n");
    // The copy kept for the count line is cut to MY_LOG_LIM_STR_MAX - 1 characters, which drops
    // the newline here, while the first line itself is printed in full.
    std::string kept = ("[TST ] " + long_text).substr(0, MY_LOG_LIM_STR_MAX - 1);
    EXPECT_EQ(v[1], kept + " (and 2 more in the last minute)\n");
}

TEST_F(log_lim, line_above_the_level_neither_printed_nor_counted)
{
    static my_log_lim_t lim;
    sys.debug_console_msg_pri = 1;
    tic_to(0, 0);
    // Had this line opened the minute, "important 2" would have been counted instead of printed.
    // The return value is 1 only for a printed line: the last call returns 0 although it is
    // counted.
    EXPECT_EQ(my_printf_pri_lim(3, &lim, "[TST ] verbose %u\n", 1u), 0);
    EXPECT_EQ(my_printf_pri_lim(1, &lim, "[TST ] important %u\n", 2u), 1);
    EXPECT_EQ(my_printf_pri_lim(3, &lim, "[TST ] verbose %u\n", 3u), 0);
    EXPECT_EQ(my_printf_pri_lim(1, &lim, "[TST ] important %u\n", 4u), 0);
    tic_to(0, 600);
    my_log_lim_flush();
    EXPECT_EQ(lines(), (strs{"[TST ] important 2\n", "[TST ] important 2 (and 1 more in the last minute)\n"}));
}
