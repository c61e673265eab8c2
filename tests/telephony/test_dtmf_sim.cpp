// The simulated co-processor's DTMF detector over the real link: keys pressed on a line reach the
// panel as item 15 only while detection is on for that line; the switches and the prompt path are
// recorded.
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <thread>
#include "gsm_env.h"
#include "sim/sim_ctl.h"
#include "sim/sim_dtmf.h"
#include "runtime/util.h"

namespace {
std::mutex kx;
std::string keys_seen;                      // the codes of the items MOD_REMOTE got, as characters

void rec(u32 mod, u32 eve, const void *par)
{
    if (mod != MOD_REMOTE || eve != MOD_EVE_PSC_IND_ITEM) return;
    const auto *ind = static_cast<const mod_psc_ind_t *>(par);
    if (ind->frame[1] != 15 || ind->frame[2] != 1) return;
    std::lock_guard<std::mutex> g(kx);
    keys_seen += util_dtmf_to_asc(ind->frame[3]);
}
std::string seen(void)
{
    std::lock_guard<std::mutex> g(kx);
    return keys_seen;
}
int req(u8 code, std::initializer_list<u8> d)
{
    u8 b[8], n = 0;
    for (u8 x : d) b[n++] = x;
    return mod_psc_pdu_req_cfm(code, b, n, nullptr, 0, nullptr);
}
}   // namespace

class dtmf_sim_env : public gsm_env {
protected:
    void SetUp() override
    {
        gsm_env::SetUp();
        sim_dtmf_reset();
        keys_seen.clear();
        gsm_test::stub_rec = rec;
    }
    void TearDown() override
    {
        gsm_test::stub_rec = nullptr;
        gsm_env::TearDown();
    }
};

TEST_F(dtmf_sim_env, keys_heard_only_while_detection_is_on)
{
    EXPECT_EQ(sim_ctl_exec("dtmf 1 5"), "heard 0\nok\n");      // nobody listens yet
    ASSERT_EQ(req(14, {1, 5, 1}), 1);                           // detection on the modem line
    EXPECT_EQ(sim_ctl_exec("dtmf state"), "line 0 off 0\nline 1 on 1\nok\n");
    EXPECT_EQ(sim_ctl_exec("dtmf 0 7"), "heard 0\nok\n");      // the landline is not listened to
    {
        // as the panel does: each key taken switches detection off, and on again for the next one;
        // the keys go out at that pace, none while detection is off
        std::atomic<bool> done{false};
        std::thread panel([&] {
            size_t took = 0;
            while (!done)
                if (seen().size() > took && seen().size() < 4) {
                    took = seen().size();
                    req(14, {0, 5, 1});
                    req(14, {1, 5, 1});
                } else {
                    usleep(1000);
                }
        });
        EXPECT_EQ(sim_ctl_exec("dtmf 1 0*9#"), "heard 4\nok\n");
        ASSERT_TRUE(test_wait_until([] { return seen() == "0*9#"; })) << seen();
        done = true;
        panel.join();
    }
    ASSERT_EQ(req(18, {1}), 1);
    ASSERT_EQ(req(14, {0, 5, 1}), 1);
    ASSERT_EQ(req(14, {1, 6, 0}), 1);                           // tone dialling: not the detector
    EXPECT_EQ(sim_ctl_exec("dtmf 1 3"), "heard 0\nok\n");
    ASSERT_EQ(req(18, {0}), 1);
    EXPECT_EQ(seen(), "0*9#");
    std::string log;
    for (const auto &l : sim_dtmf_log_get()) log += l.substr(l.find(' ') + 1) + "|";
    EXPECT_EQ(log, "key 1 5 lost|detect on 1|key 0 7 lost|key 1 0 heard|detect off 1|detect on 1|key 1 * heard|detect off 1|"
                   "detect on 1|key 1 9 heard|detect off 1|detect on 1|key 1 # heard|"
                   "prompt 01|detect off 1|key 1 3 lost|prompt 00|");
    for (const char *bad : {"dtmf 1 5a", "dtmf 2 5", "dtmf 1", "dtmf x 1"})
        EXPECT_EQ(sim_ctl_exec(bad).rfind("error: ", 0), 0u) << bad;
}
