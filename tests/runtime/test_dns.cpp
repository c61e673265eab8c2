// test_dns.cpp: the DNS cache with a scripted resolver and clock.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <thread>
#include "runtime/dns.h"
#include "test_socket_util.h"

namespace {

using tsock::resolver;

// Drives the DNS cache against a scripted name table and a clock set by hand, and looks into its
// entries to see what changed. A first request resolves a name and enters it; a later one is
// answered from the cache and flags the entry, and a refresh step then looks the flagged name up
// again. Most cache tests call that step themselves, while the thread tests let the service's own
// refresher do it. The operations are set before the service is opened and withdrawn after it is
// closed, since the refresher uses them while it runs.
u32 ip(u32 a, u32 b, u32 c, u32 d) { return htonl(a << 24 | b << 16 | c << 8 | d); }

// 3600000 ms is one hour, far longer than a test takes, so the tests that use this set make the
// refresh steps themselves.
const svc_dns_ops_t dns_ops = {.lookup = tsock::resolver_lookup, .now = tsock::resolver_now, .refresh_ms = 3600000};

class svc_dns_cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script is shared by the tests; clearing it drops the names, call counts and clock of
        // the one before.
        resolver = {};
        svc_dns_ops_set(&dns_ops);
        ASSERT_EQ(svc_dns_install(1), 1);
    }
    void TearDown() override
    {
        svc_dns_install(0);
        svc_dns_ops_set(nullptr);
    }
    static int flagged(const char *name)
    {
        // Returns the entry's flag, 0 or 1, so that "cached but not flagged" can be told from "not
        // cached".
        for (const auto &e : svc_dns.entry)
            if (strcmp(e.name, name) == 0) return (int)e.refresh_flg;
        return -1;      // not cached
    }
};

TEST_F(svc_dns_cache, names_too_long_or_empty_are_not_looked_up)
{
    std::string n63(63, 'a'), n64(64, 'a');
    resolver.tbl[n63] = {ip(10, 0, 0, 63)};
    // The 64-letter name is known to the resolver too, so its failure can come just from the
    // length; 63 letters is the longest name accepted.
    resolver.tbl[n64] = {ip(10, 0, 0, 64)};
    EXPECT_EQ(svc_dns_ip_resolve(n64.c_str()), SVC_DNS_ADR_NONE);
    EXPECT_EQ(resolver.calls[n64], 0u);
    EXPECT_EQ(svc_dns_ip_resolve(""), SVC_DNS_ADR_NONE);
    EXPECT_EQ(svc_dns_ip_resolve(nullptr), SVC_DNS_ADR_NONE);
    EXPECT_EQ(svc_dns_ip_resolve(n63.c_str()), ip(10, 0, 0, 63));
}

TEST_F(svc_dns_cache, first_lookup_enters_then_cache_answers_and_refresher_renews)
{
    resolver.tbl["cloud.test"] = {ip(10, 1, 1, 1)};
    EXPECT_EQ(svc_dns_ip_resolve("cloud.test"), ip(10, 1, 1, 1));
    EXPECT_EQ(resolver.calls["cloud.test"], 1u);
    EXPECT_EQ(flagged("cloud.test"), 0);
    // The entry count, one past the last index, means that no entry was flagged; further down the
    // step returns 0, the index of the entry it renewed.
    EXPECT_EQ(svc_dns_refresh_proc(), SVC_DNS_ENTRY_NUM);     // nothing asked for since
    // The name server moves the name: the cache still answers the old address at once.
    resolver.tbl["cloud.test"] = {ip(10, 1, 1, 2)};
    resolver.clock = 2000;
    // This request returns the old address and sets the flag. The new one becomes visible after
    // the refresh step, so a caller can see an outdated address once more.
    EXPECT_EQ(svc_dns_ip_resolve("cloud.test"), ip(10, 1, 1, 1));
    EXPECT_EQ(resolver.calls["cloud.test"], 1u);
    EXPECT_EQ(flagged("cloud.test"), 1);
    EXPECT_EQ(svc_dns_refresh_proc(), 0u);
    EXPECT_EQ(resolver.calls["cloud.test"], 2u);
    EXPECT_EQ(flagged("cloud.test"), 0);
    // The renewed entry carries the time of the refresh, not that of its first lookup.
    EXPECT_EQ(svc_dns.entry[0].ts, 2000u);
    EXPECT_EQ(svc_dns_ip_resolve("cloud.test"), ip(10, 1, 1, 2));
}

TEST_F(svc_dns_cache, failures_keep_the_cache_as_it_was)
{
    EXPECT_EQ(svc_dns_ip_resolve("nowhere.test"), SVC_DNS_ADR_NONE);
    EXPECT_EQ(flagged("nowhere.test"), -1);                 // a failed name is not entered
    resolver.tbl["mail.test"] = {ip(10, 2, 2, 2)};
    EXPECT_EQ(svc_dns_ip_resolve("mail.test"), ip(10, 2, 2, 2));
    resolver.tbl.erase("mail.test");                        // the name server stops answering
    EXPECT_EQ(svc_dns_ip_resolve("mail.test"), ip(10, 2, 2, 2));
    for (int i = 0; i < 3; i++) {
        svc_dns_refresh_proc();
        EXPECT_EQ(flagged("mail.test"), 1);                 // retried at every step
        EXPECT_EQ(svc_dns_ip_resolve("mail.test"), ip(10, 2, 2, 2));
    }
    // One lookup when the name was entered plus three failed refresh steps; the requests in
    // between were answered by the cache.
    EXPECT_EQ(resolver.calls["mail.test"], 4u);
}

// A name that keeps failing does not hold back the flagged names behind it.
TEST_F(svc_dns_cache, failing_name_does_not_starve_the_others)
{
    const char *names[] = {"bad.test", "a.test", "b.test"};
    for (const char *n : names) resolver.tbl[n] = {ip(10, 3, 0, 1)};
    for (const char *n : names) svc_dns_ip_resolve(n);
    resolver.tbl.erase("bad.test");
    // Forgets the lookups that filled the cache, so the counts at the end are those of the refresh
    // steps.
    resolver.calls.clear();
    for (int round = 0; round < 2; round++) {
        for (const char *n : names) svc_dns_ip_resolve(n);  // all three flagged
        // Three steps for three flagged names: each gets one attempt. If a step began again at the
        // first flagged entry, bad.test would take them all, as its flag stays set after a
        // failure.
        for (u32 step = 0; step < 3; step++) svc_dns_refresh_proc();
        EXPECT_EQ(flagged("a.test"), 0);
        EXPECT_EQ(flagged("b.test"), 0);
        EXPECT_EQ(flagged("bad.test"), 1);
    }
    // Two rounds with one attempt each give 2 for the failing name as well; it is neither skipped
    // nor tried twice in a round.
    EXPECT_EQ(resolver.calls["a.test"], 2u);
    EXPECT_EQ(resolver.calls["b.test"], 2u);
    EXPECT_EQ(resolver.calls["bad.test"], 2u);
}

TEST_F(svc_dns_cache, several_addresses_yield_the_last)
{
    resolver.tbl["multi.test"] = {ip(10, 4, 0, 1), ip(10, 4, 0, 2), ip(10, 4, 0, 3)};
    EXPECT_EQ(svc_dns_ip_resolve("multi.test"), ip(10, 4, 0, 3));
    std::vector<u32> many;
    for (u32 i = 1; i <= 40; i++) many.push_back(ip(10, 5, 0, i));
    resolver.tbl["many.test"] = many;
    EXPECT_EQ(svc_dns_ip_resolve("many.test"), ip(10, 5, 0, 40));
}

TEST_F(svc_dns_cache, ninth_name_replaces_by_time_stamp)
{
    // In these cases the entry replaced is the highest-numbered one with a stamp below that of
    // entry 0, or entry 0 itself if there is none. With {300, 400, 100, 400, ...} just entry 2 is
    // below 300, so it goes.
    static const struct {
        const char *name;
        u32 ts[SVC_DNS_ENTRY_NUM];
        u32 replaced;
    } cases[] = {
        {"none older than entry 0: entry 0", {100, 200, 200, 200, 200, 200, 200, 200}, 0},
        {"all older: the highest-numbered", {300, 200, 200, 200, 200, 200, 200, 200}, 7},
        {"only entry 2 older", {300, 400, 100, 400, 400, 400, 400, 400}, 2},
        {"equal stamps are not older", {300, 300, 300, 300, 300, 300, 300, 300}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Closing and opening again empties the cache for the next case; the script is reset in
        // between, while the service is closed.
        svc_dns_install(0);
        resolver = {};
        svc_dns_install(1);
        for (u32 i = 0; i < SVC_DNS_ENTRY_NUM; i++) {
            std::string n = "host" + std::to_string(i) + ".test";
            resolver.tbl[n] = {ip(10, 6, 0, i + 1)};
            // The clock is set before the lookup because the new entry takes its stamp from it;
            // the names fill the entries in order, which the assertions in this loop confirm.
            resolver.clock = c.ts[i];
            ASSERT_EQ(svc_dns_ip_resolve(n.c_str()), ip(10, 6, 0, i + 1));
            ASSERT_EQ(svc_dns.entry[i].ts, c.ts[i]);
        }
        resolver.tbl["ninth.test"] = {ip(10, 6, 0, 9)};
        resolver.clock = 500;
        EXPECT_EQ(svc_dns_ip_resolve("ninth.test"), ip(10, 6, 0, 9));
        EXPECT_STREQ(svc_dns.entry[c.replaced].name, "ninth.test");
        EXPECT_EQ(svc_dns.entry[c.replaced].ts, 500u);
        // Counting the remaining host names shows that the ninth name pushed out exactly one
        // entry.
        u32 left = 0;
        for (const auto &e : svc_dns.entry) left += strncmp(e.name, "host", 4) == 0;
        EXPECT_EQ(left, SVC_DNS_ENTRY_NUM - 1);
    }
}

// The refresher thread itself: a flagged name is resolved again without any call from the test.
TEST(svc_dns_thread, refresher_renews_flagged_names)
{
    static const svc_dns_ops_t fast = {.lookup = tsock::resolver_lookup, .now = tsock::resolver_now, .refresh_ms = 5};
    resolver = {};
    resolver.tbl["fast.test"] = {ip(10, 7, 0, 1)};
    svc_dns_ops_set(&fast);
    ASSERT_EQ(svc_dns_install(1), 1);
    EXPECT_EQ(svc_dns_ip_resolve("fast.test"), ip(10, 7, 0, 1));
    resolver.tbl["fast.test"] = {ip(10, 7, 0, 2)};
    // Nobody has asked for the name since it was entered, so it was not flagged and the refresher
    // left it alone. This request flags it.
    EXPECT_EQ(svc_dns_ip_resolve("fast.test"), ip(10, 7, 0, 1));
    u32 adr = 0;
    // Polls at most 1000 times with a pause of 2 ms, about 2 s in all, so a refresher that never
    // renews the name fails the check below instead of hanging the test.
    for (int i = 0; i < 1000 && (adr = svc_dns_ip_resolve("fast.test")) != ip(10, 7, 0, 2); i++)
        std::this_thread::yield(), poll(nullptr, 0, 2);
    EXPECT_EQ(adr, ip(10, 7, 0, 2));
    svc_dns_install(0);
    svc_dns_ops_set(nullptr);
}

// Closing the service while the refresher is inside a host lookup waits for the lookup to end.
std::atomic<int> slow_stop_called{0}, slow_stop_done{0}, slow_in_lookup{0}, slow_done_early{-1};
// Answers at once until slow_stop_called is set, so the name can enter the cache first. After that
// a lookup of slow.test announces itself, stays busy for a while and notes whether the closing
// call had already returned.
u32 slow_lookup(const char *name, u32 *adr_tbl, u32 max)
{
    if (strcmp(name, "slow.test") != 0 || !slow_stop_called.load()) {
        adr_tbl[0] = ip(10, 8, 0, 1);
        return 1;
    }
    slow_in_lookup = 1;
    // Bounded: 200 ms during which the closer must still be waiting.
    for (int i = 0; i < 100; i++) poll(nullptr, 0, 2);
    slow_done_early = slow_stop_done.load();
    adr_tbl[0] = ip(10, 8, 0, 2);
    return 1;
}

TEST(svc_dns_thread, close_waits_for_lookup_in_progress)
{
    static const svc_dns_ops_t slow = {.lookup = slow_lookup, .now = tsock::resolver_now, .refresh_ms = 1};
    svc_dns_ops_set(&slow);
    ASSERT_EQ(svc_dns_install(1), 1);
    svc_dns_ip_resolve("slow.test");
    // Set before the next request, so that the lookup the refresher makes for the flagged name is
    // the slow one.
    slow_stop_called = 1;
    svc_dns_ip_resolve("slow.test");                        // flagged: the refresher takes it
    while (!slow_in_lookup.load()) std::this_thread::yield();
    svc_dns_install(0);
    // Set just after the close has returned. If the close did not wait, this would become 1 while
    // the lookup is still in its loop, and the lookup would record 1.
    slow_stop_done = 1;
    // The variable starts at -1, so 0 also shows that the slow lookup ran to its end before the
    // close returned.
    EXPECT_EQ(slow_done_early.load(), 0);
    EXPECT_EQ(svc_dns.thread_flg, 0u);
    svc_dns_ops_set(nullptr);
}

}
