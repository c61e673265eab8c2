// Module framework: routing through MOD_SELF, timer coalescing, broadcast, ended modules, the
// overload warning, the watchdog report and shutdown, on real threads and pipes.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include "runtime/countdown.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/timer.h"
#include "test_env.h"
#include "system/system.h"

namespace {
struct rec_t {
    u32 mod, eve, from, word0, word1;
};
std::mutex rec_mx;
std::vector<rec_t> recs;
std::atomic<int> block_ms{0};       // a handler of MOD_CLOUD blocks this long on event 7
std::atomic<int> blocked{0};
std::atomic<int> block_hold{0};     // ... and past that until this is 0

std::atomic<int> misaligned{0};     // a parameter not 8-byte aligned reached a handler
std::atomic<int> ping_n{0};         // MOD_CEN and MOD_RF post this many event 9 to each other on event 8

int rec_handler(u32 eve, u32 from, void *par)
{
    if (par && reinterpret_cast<uintptr_t>(par) % 8) misaligned = 1;
    u32 w[2] = {0, 0};
    if (par) memcpy(w, par, sizeof(w));
    u32 self = mod_get_self_id();
    if (self == MOD_CLOUD && eve == 7 && block_ms > 0) {
        blocked = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(block_ms.load()));
        while (block_hold) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        blocked = 0;
    }
    if (self == MOD_SELF) return mod_self(eve, from, par);
    if ((self == MOD_CEN || self == MOD_RF) && eve == 8)
        for (int i = 0; i < ping_n; i++) mod_send(self == MOD_CEN ? MOD_RF : MOD_CEN, 9, &i);
    std::lock_guard<std::mutex> g(rec_mx);
    recs.push_back({self, eve, from, w[0], w[1]});
    return 1;
}

mod_desc_t test_tbl[MOD_NUM];

class mod_fw : public sim_env {
protected:
    void SetUp() override
    {
        sim_env::SetUp();
        for (u32 i = 0; i < MOD_NUM; i++) test_tbl[i] = {mod_desc_tbl_def[i].name, rec_handler, 4, MOD_PIPE_SIZE};
        mod_tbl_src_set(test_tbl);
        std::lock_guard<std::mutex> g(rec_mx);
        recs.clear();
    }
    void TearDown() override
    {
        block_ms = 0;
        block_hold = 0;
        ping_n = 0;
        mod_install(0);
        mod_tbl_src_set(nullptr);
        sim_env::TearDown();
    }
    // Waits until module `mod` has handled `n` messages of event `eve`.
    static std::vector<rec_t> wait_for(u32 mod, u32 eve, size_t n, int ms = 10000)
    {
        auto get = [mod, eve] {
            std::lock_guard<std::mutex> g(rec_mx);
            std::vector<rec_t> got;
            for (const auto &r : recs)
                if (r.mod == mod && r.eve == eve) got.push_back(r);
            return got;
        };
        test_wait_until([&] { return get().size() >= n; }, ms);
        return get();
    }
    // Sends an event from a module's own thread (so mod_get_self_id is that module).
    static int send_as(u32 from, u32 dest, u32 eve, u32 word)
    {
        return mod_send_from(dest, from, eve, &word);
    }
};
}

TEST_F(mod_fw, install_calls_every_handler_then_start_is_first_message)
{
    ASSERT_EQ(mod_install(1), 1);
    EXPECT_EQ(mod_thread_cnt_get(), MOD_NUM);
    {
        std::lock_guard<std::mutex> g(rec_mx);
        ASSERT_GE(recs.size(), MOD_NUM);
        for (u32 i = 0; i < MOD_NUM; i++) {     // install: on this thread, sender 46, in id order
            EXPECT_EQ(recs[i].eve, (u32)MOD_EVE_INSTALL);
            EXPECT_EQ(recs[i].from, (u32)MOD_NUM);
        }
    }
    send_as(MOD_NUM, MOD_TERM, 9, 1);
    mod_ena(MOD_TERM, 1);
    auto start = wait_for(MOD_TERM, MOD_EVE_START, 1);
    auto nine = wait_for(MOD_TERM, 9, 1);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(nine.size(), 1u);
    std::lock_guard<std::mutex> g(rec_mx);
    size_t si = 0, ni = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        if (recs[i].mod == MOD_TERM && recs[i].eve == MOD_EVE_START) si = i;
        if (recs[i].mod == MOD_TERM && recs[i].eve == 9) ni = i;
    }
    EXPECT_LT(si, ni);
}

// Each module's thread carries its module's name (as /proc and top -H show it); the watchdog's its own.
TEST_F(mod_fw, module_threads_are_named_after_their_modules)
{
    ASSERT_EQ(mod_install(1), 1);
    auto names = [] {
        std::multiset<std::string> n;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::string c;
            std::getline(std::ifstream(e.path().string() + "/comm"), c);
            n.insert(c);
        }
        return n;
    };
    std::multiset<std::string> want;
    for (u32 i = 0; i < MOD_NUM; i++) want.insert(mod_desc_tbl_def[i].name);
    std::multiset<std::string> got;
    EXPECT_TRUE(test_wait_until([&] {
        got.clear();
        for (const auto &n : names())
            if (n.rfind("MOD_", 0) == 0) got.insert(n);
        return got == want;
    }, 10000));
    EXPECT_EQ(got, want);
    for (u32 i = 0; i < MOD_NUM; i++) EXPECT_LE(strlen(mod_desc_tbl_def[i].name), 15u) << mod_desc_tbl_def[i].name;
    EXPECT_GE(names().count("mod_wdog"), 1u);
}

TEST_F(mod_fw, message_to_itself_goes_through_mod_self_once_enabled)
{
    ASSERT_EQ(mod_install(1), 1);
    mod_ena(MOD_GSM, 1);
    send_as(MOD_GSM, MOD_GSM, 5, 11);           // MOD_SELF not enabled: straight back
    auto direct = wait_for(MOD_GSM, 5, 1);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].from, (u32)MOD_GSM);
    mod_ena(MOD_SELF, 1);
    send_as(MOD_GSM, MOD_GSM, 5, 12);
    auto via = wait_for(MOD_GSM, 5, 2);
    ASSERT_EQ(via.size(), 2u);
    EXPECT_EQ(via[1].from, (u32)MOD_SELF);
    EXPECT_EQ(via[1].word0, 12u);               // the parameter travels with it
    EXPECT_EQ(misaligned.load(), 0);            // records with 64-bit fields can be read in place
}

TEST_F(mod_fw, timer_ticks_coalesce_unless_param_set)
{
    ASSERT_EQ(mod_install(1), 1);
    // MOD_BUS not enabled yet: its ticks queue up.
    mod_timer_par_t t25 = {25, 0}, t28 = {28, 1};
    EXPECT_EQ(mod_send_from(MOD_BUS, MOD_NUM, MOD_EVE_SYSTEM_TIMER, &t28), 1);
    EXPECT_EQ(mod_send_from(MOD_BUS, MOD_NUM, MOD_EVE_SYSTEM_TIMER, &t25), 0);    // one queued: dropped
    EXPECT_EQ(mod_send_from(MOD_BUS, MOD_NUM, MOD_EVE_SYSTEM_TIMER, &t28), 1);    // param 1: queued
    mod_ena(MOD_BUS, 1);
    auto ticks = wait_for(MOD_BUS, MOD_EVE_SYSTEM_TIMER, 2);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].word0, 28u);
    EXPECT_EQ(ticks[1].word0, 28u);
    // Once read, a coalesced tick is queued again.
    EXPECT_EQ(mod_send_from(MOD_BUS, MOD_NUM, MOD_EVE_SYSTEM_TIMER, &t25), 1);
    EXPECT_EQ(wait_for(MOD_BUS, MOD_EVE_SYSTEM_TIMER, 3).size(), 3u);
}

TEST_F(mod_fw, broadcast_skips_sender_and_ended_module_refuses)
{
    ASSERT_EQ(mod_install(1), 1);
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    EXPECT_EQ(mod_send_from(MOD_NUM, MOD_RF, 77, nullptr), 1);
    for (u32 i : {0u, 1u, 21u, 23u, 44u}) EXPECT_EQ(wait_for(i, 77, 1).size(), 1u) << i;
    EXPECT_TRUE(wait_for(MOD_RF, 77, 1, 200).empty());
    EXPECT_EQ(mod_ena(46, 1), 0);
    // A module that handled the exit event has ended: messages to it are refused.
    mod_send_from(MOD_PPP, MOD_NUM, MOD_EVE_EXIT, nullptr);
    test_wait_until([] { return mod_thread_cnt_get() != MOD_NUM; });
    EXPECT_EQ(mod_run_tst(MOD_PPP), 0u);
    EXPECT_EQ(send_as(MOD_NUM, MOD_PPP, 5, 0), 0);
    EXPECT_EQ(mod_thread_cnt_get(), MOD_NUM - 1);
}

// A synchronous request whose module ends before it answers returns a failure instead of
// leaving its caller waiting for ever (a stop during a power-down's catch-up).
TEST_F(mod_fw, sync_request_to_a_module_that_ends_fails)
{
    ASSERT_EQ(mod_install(1), 1);
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    std::atomic<int> result{-1};
    std::thread caller([&] {
        mod_countdown_sync_t cs = {};
        result = (int)mod_countdown_req_cfm(MOD_EVE_COUNTDOWN_SYNC, &cs);
    });
    ASSERT_EQ(wait_for(MOD_COUNTDOWN, MOD_EVE_COUNTDOWN_SYNC, 1).size(), 1u);    // taken, never answered
    EXPECT_EQ(result.load(), -1);
    mod_send_from(MOD_COUNTDOWN, MOD_NUM, MOD_EVE_EXIT, nullptr);
    EXPECT_TRUE(test_wait_until([&] { return result.load() != -1; }));
    caller.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(mod_fw, overload_logged_above_half_the_pipe)
{
    ASSERT_EQ(mod_install(1), 1);
    // MOD_TVCC is not enabled: 1 start message is queued, then 101 more stay below the limit.
    for (int i = 0; i < 101; i++) ASSERT_EQ(send_as(MOD_NUM, MOD_TVCC, 9, (u32)i), 1);
    EXPECT_EQ(log.count("Attenzione PIPE overload!"), 0);
    send_as(MOD_NUM, MOD_TVCC, 9, 101);
    EXPECT_EQ(log.count("Attenzione PIPE overload! MOD_ID=31, FROM_ID=46, EVE_ID=9 MSG_CNT=103 PIPE_SIZE:262144"), 1);
    EXPECT_EQ(mod_msg_cnt_get(MOD_TVCC), 103u);
    mod_ena(MOD_TVCC, 1);
    EXPECT_EQ(wait_for(MOD_TVCC, 9, 102).size(), 102u);
}

// Two modules flooding each other: each fills the other's queue while it cannot read its own. No
// post may wait for ever; both floods arrive whole and in order.
TEST_F(mod_fw, modules_posting_to_each_other_with_full_queues_end_with_every_message)
{
    ASSERT_EQ(mod_install(1), 1);
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    const int n = 3000;                         // beyond what pipe and waiting room hold
    ping_n = n;
    send_as(MOD_NUM, MOD_CEN, 8, 0);
    send_as(MOD_NUM, MOD_RF, 8, 0);
    auto at_cen = wait_for(MOD_CEN, 9, n, 60000);
    auto at_rf = wait_for(MOD_RF, 9, n, 60000);
    ASSERT_EQ(at_cen.size(), (size_t)n);
    ASSERT_EQ(at_rf.size(), (size_t)n);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(at_cen[i].word0, (u32)i);
        ASSERT_EQ(at_rf[i].word0, (u32)i);
    }
    EXPECT_EQ(log.count("app.mod SEND ERROR!"), 0);
}

// Under overload a repeat of the newest queued report of the same kind and sender is merged, an
// interleaved other report keeps both; beyond the hard limit only display events are dropped.
TEST_F(mod_fw, overload_merges_repeats_and_drops_only_display_events)
{
    ASSERT_EQ(mod_install(1), 1);
    // MOD_TVCC is not enabled: nothing is read while the queue is built.
    const u32 cap = MOD_PIPE_SIZE / sizeof(mod_msg_t);
    for (u32 i = 1; i < cap * MOD_Q_SOFT_PIPES; i++) ASSERT_EQ(send_as(MOD_RF, MOD_TVCC, 9, i), 1);
    u32 a = 0xA, b = 0xB;
    for (int i = 0; i < 50; i++) ASSERT_EQ(mod_send_from(MOD_TVCC, MOD_PSC, MOD_EVE_PSC_IND_ITEM, &a), 1);
    ASSERT_EQ(mod_send_from(MOD_TVCC, MOD_PSC, MOD_EVE_PSC_IND_ITEM, &b), 1);
    ASSERT_EQ(mod_send_from(MOD_TVCC, MOD_PSC, MOD_EVE_PSC_IND_ITEM, &a), 1);   // not the newest: kept
    ASSERT_EQ(mod_send_from(MOD_TVCC, MOD_PSC, MOD_EVE_PSC_IND_ITEM, &a), 1);   // merged
    ASSERT_EQ(mod_send_from(MOD_TVCC, MOD_SIR, MOD_EVE_PSC_IND_ITEM, &a), 1);   // another sender: kept
    for (int i = 0; i < 3; i++) ASSERT_EQ(send_as(MOD_RF, MOD_TVCC, 9, 7), 1);  // not mergeable: kept
    u32 queued = mod_msg_cnt_get(MOD_TVCC);
    EXPECT_EQ(queued, cap * MOD_Q_SOFT_PIPES + 4 + 3);
    while (mod_msg_cnt_get(MOD_TVCC) < cap * MOD_Q_HARD_PIPES) ASSERT_EQ(send_as(MOD_RF, MOD_TVCC, 9, 8), 1);
    EXPECT_EQ(mod_send_from(MOD_TVCC, MOD_CEN, MOD_EVE_TERM_IND, &a), 0);       // dropped
    EXPECT_EQ(mod_send_from(MOD_TVCC, MOD_CEN, MOD_EVE_CEN_DIS_REQ, &a), 1);    // never dropped
    u32 total = mod_msg_cnt_get(MOD_TVCC);
    mod_ena(MOD_TVCC, 1);
    auto items = wait_for(MOD_TVCC, MOD_EVE_PSC_IND_ITEM, 4, 60000);
    test_wait_until([&] { std::lock_guard<std::mutex> g(rec_mx); return recs.size() >= MOD_NUM + total; }, 60000);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].word0, 0xAu);
    EXPECT_EQ(items[1].word0, 0xBu);
    EXPECT_EQ(items[2].word0, 0xAu);
    EXPECT_EQ(items[3].from, (u32)MOD_SIR);
    EXPECT_TRUE(wait_for(MOD_TVCC, MOD_EVE_TERM_IND, 1, 100).empty());
    EXPECT_EQ(wait_for(MOD_TVCC, MOD_EVE_CEN_DIS_REQ, 1).size(), 1u);
    // one overload line, with the exact first form, however many posts were overloaded
    EXPECT_EQ(log.count("Attenzione PIPE overload! MOD_ID=31, FROM_ID=22, EVE_ID=9 MSG_CNT=103"), 1);
    EXPECT_EQ(log.count("Attenzione PIPE overload!"), 1);
}

TEST_F(mod_fw, hanging_handler_reported_once_with_dump)
{
    ASSERT_EQ(mod_install(1), 1);
    mod_wdog_limit_set(MOD_CLOUD, 1000, 0);
    mod_ena(MOD_CLOUD, 1);
    // The handler stays blocked past the limit until the report is out, however late the
    // watchdog's one-second check comes.
    const std::string report_end = std::string(30, '*') + " \n";
    block_ms = 1;
    block_hold = 1;
    u32 word = 0xA5A55A5A;
    mod_send_from(MOD_CLOUD, MOD_IOT, 7, &word);
    // The report is several lines: wait for its last one.
    EXPECT_TRUE(test_wait_until([&] { return log.count(report_end) >= 1; }, 30000));
    EXPECT_EQ(log.count("MOD \"MOD_CLOUD\" Never Returned!"), 1);
    EXPECT_EQ(log.count("MOD ID: 2, EVE ID: 7, FROM ID: 44,"), 1);
    EXPECT_EQ(log.count("DUMP \"/ramdisk/mod_dump.bin\" OK!"), 1);
    std::ifstream f(rpath("/ramdisk/mod_dump.bin"), std::ios::binary);
    std::string dump((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(dump.size(), MOD_MSG_SIZE);
    u32 got;
    memcpy(&got, dump.data(), 4);
    EXPECT_EQ(got, word);
    EXPECT_EQ(std::filesystem::status(rpath("/ramdisk/mod_dump.bin")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));      // two more checks, still blocked
    EXPECT_EQ(log.count("Never Returned"), 1);   // one report per stall
    block_hold = 0;
    EXPECT_TRUE(test_wait_until([] { return !blocked; }));
    // A stall on an event without a parameter: the dump is KO.
    block_hold = 1;
    mod_send_from(MOD_CLOUD, MOD_IOT, 7, nullptr);
    EXPECT_TRUE(test_wait_until([&] { return log.count(report_end) >= 2; }, 30000));
    EXPECT_EQ(log.count("DUMP \"/ramdisk/mod_dump.bin\" KO!"), 1);
    block_hold = 0;
}

TEST_F(mod_fw, shutdown_before_install_and_with_modules_never_enabled)
{
    EXPECT_EQ(mod_install(0), 0);
    ASSERT_EQ(mod_install(1), 1);
    mod_ena(MOD_APP, 1);                        // the others are never enabled
    EXPECT_EQ(mod_install(0), 1);
    EXPECT_EQ(mod_thread_cnt_get(), 0u);
    EXPECT_EQ(wait_for(MOD_APP, MOD_EVE_EXIT, 1).size(), 1u);
}
