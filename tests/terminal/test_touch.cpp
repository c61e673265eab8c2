// test_touch.cpp: MOD_TOUCH: the controller's detection, the reader's reports to MOD_POW, and the
// wake-up mode's requests. The controller is a name file and a FIFO in the test's root, made by
// the test or by the simulated board.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/test_env.h"
#include "terminal/terminal.h"
#include "sim/sim_touch.h"
#include "terminal/mod_touch.h"

namespace {
struct touch_sent_t {
    u32 dest, eve;
    std::vector<u8> par;
};
std::mutex sent_mx;
std::vector<touch_sent_t> sent;
bool touch_dispatch;                    // requests to MOD_TOUCH are handled at once

void reply_answer(const void *par)
{
    mod_pow_req_t r;
    memcpy(&r, par, sizeof(r));
    auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(r.reply));
    reply->result = 1;
    __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
}

int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    {
        std::lock_guard<std::mutex> g(sent_mx);
        const u8 *p = static_cast<const u8 *>(par);
        sent.push_back({dest, eve, p ? std::vector<u8>(p, p + len) : std::vector<u8>()});
    }
    // MOD_POW answers its touch requests as its handler does
    if (dest == MOD_POW && (eve == MOD_EVE_POW_TOUCH_DOWN || eve == MOD_EVE_POW_TOUCH_UP) && par) reply_answer(par);
    if (dest == MOD_TOUCH && touch_dispatch) {
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        if (par) memcpy(buf.data(), par, len);
        mod_touch(eve, MOD_POW, par ? buf.data() : nullptr);
    }
    return 1;
}

std::vector<touch_sent_t> sent_to(u32 dest)
{
    std::lock_guard<std::mutex> g(sent_mx);
    std::vector<touch_sent_t> v;
    for (const auto &m : sent)
        if (m.dest == dest) v.push_back(m);
    return v;
}

// The touch states reported to MOD_APP, in order.
std::vector<u32> app_reports(void)
{
    std::vector<u32> v;
    for (const auto &m : sent_to(MOD_APP)) {
        EXPECT_EQ(m.eve, MOD_EVE_APP_TOUCH_ST);
        u32 st = 0;
        if (m.par.size() >= sizeof(st)) memcpy(&st, m.par.data(), sizeof(st));
        v.push_back(st);
    }
    return v;
}

// The events sent to MOD_POW, as "66,67".
std::string pow_events(void)
{
    std::string s;
    for (const auto &m : sent_to(MOD_POW)) s.append(s.empty() ? "" : ",").append(std::to_string(m.eve));
    return s;
}
}   // namespace

class touch_env : public sim_env {
protected:
    int wr_fd = -1;                     // the board's end of the event FIFO
    void SetUp() override
    {
        sim_env::SetUp();
        {
            std::lock_guard<std::mutex> g(sent_mx);
            sent.clear();
        }
        touch_dispatch = false;
        mod_send_hook_set(hook);
        mod_touch(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        mod_touch(MOD_EVE_TOUCH_STOP, MOD_NUM, nullptr);
        EXPECT_TRUE(test_wait_until([] { return touch_var.alive_cnt.load() == 0; }));
        if (wr_fd >= 0) close(wr_fd);
        mod_send_hook_set(nullptr);
        sim_env::TearDown();
    }
    void name_put(const std::string &text)
    {
        const std::string p = rpath(TOUCH_NAME_FILE);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void dev_make(void)
    {
        const std::string p = rpath(TOUCH_DEV_FILE);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
        wr_fd = open(p.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(wr_fd, 0);
    }
    void ev_put(const std::vector<touch_ev_t> &evs, size_t split = 0)
    {
        const u8 *p = reinterpret_cast<const u8 *>(evs.data());
        const size_t len = evs.size() * sizeof(touch_ev_t);
        if (split) {
            ASSERT_EQ(write(wr_fd, p, split), static_cast<ssize_t>(split));
            // the rest only once the reader has taken the first part
            ASSERT_TRUE(test_wait_until([this] {
                int n = 0;
                return ioctl_fionread(&n) && n == 0;
            }));
        }
        ASSERT_EQ(write(wr_fd, p + split, len - split), static_cast<ssize_t>(len - split));
    }
    bool ioctl_fionread(int *n) { return ioctl(wr_fd, FIONREAD, n) == 0; }
    static touch_ev_t key(s32 v) { return {0, 0, TOUCH_EV_KEY, TOUCH_BTN_TOUCH, v}; }
    static touch_ev_t abs(u16 code, s32 v) { return {0, 0, TOUCH_EV_ABS, code, v}; }
    static touch_ev_t syn(void) { return {0, 0, 0, 0, 0}; }
};

TEST_F(touch_env, install_posts_the_start_to_itself)
{
    const auto v = sent_to(MOD_TOUCH);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].eve, MOD_EVE_TOUCH_START);
    EXPECT_EQ(touch_var.run_flg.load(), 0u);
}

TEST_F(touch_env, controller_detected_by_the_start_of_its_name)
{
    static const struct {
        const char *name;
        const char *file;               // nullptr: no name file; "<dir>": a folder in its place
        bool dev;                       // the event device exists
        u32 st;
        u32 running;
        const char *log;
    } cases[] = {
        {"exact name with its newline", "SX8650 Touchscreen\n", true, TOUCH_ST_PRESENT, 1, ""},
        {"name followed by more text", "SX8650 Touchscreen Controller rev B\n", true, TOUCH_ST_PRESENT, 1, ""},
        {"name one byte short", "SX8650 Touchscree", true, TOUCH_ST_MISSING, 0, "[TS  ] Open device missing\n"},
        {"another controller", "Generic Touchscreen\n", true, TOUCH_ST_MISSING, 0, "[TS  ] Open device missing\n"},
        {"empty name file", "", true, TOUCH_ST_MISSING, 0, "[TS  ] Open device missing\n"},
        {"no name file", nullptr, true, TOUCH_ST_MISSING, 0,
         "[TS  ] /sys/class/input/event0/device/name Open failure\n"},
        {"name file unreadable", "<dir>", true, TOUCH_ST_MISSING, 0,
         "[TS  ] /sys/class/input/event0/device/name Read failure\n"},
        {"name but no event device", "SX8650 Touchscreen\n", false, TOUCH_ST_PRESENT, 0,
         "[TS  ] /dev/input/event0 Open device failure\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.file && !strcmp(c.file, "<dir>")) std::filesystem::create_directories(rpath(TOUCH_NAME_FILE));
        else if (c.file) name_put(c.file);
        if (c.dev) dev_make();
        log.clear();
        mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
        EXPECT_EQ(app_reports(), std::vector<u32>{c.st});
        EXPECT_EQ(touch_var.run_flg.load(), c.running);
        EXPECT_EQ(touch_var.alive_cnt.load(), c.running);
        if (*c.log) {
            EXPECT_EQ(log.count(c.log), 1) << log.all();
        }
        EXPECT_EQ(log.count("[TS  ] Open device missing\n"), c.st == TOUCH_ST_MISSING ? 1 : 0);
    }
}

TEST_F(touch_env, a_touch_sends_one_down_and_one_up)
{
    name_put("SX8650 Touchscreen\n");
    dev_make();
    mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
    ASSERT_EQ(touch_var.run_flg.load(), 1u);
    // down with its position, movement, a key repeat and another key, then up
    ev_put({abs(TOUCH_ABS_X, 100), abs(TOUCH_ABS_Y, 200), abs(TOUCH_ABS_PRESSURE, 50), key(1), syn()});
    ASSERT_TRUE(test_wait_until([] { return pow_events() == "66"; })) << pow_events();
    EXPECT_EQ(touch_var.x.load(), 100u);
    EXPECT_EQ(touch_var.y.load(), 200u);
    EXPECT_EQ(touch_var.pressure.load(), 50u);
    std::vector<touch_ev_t> moves;
    for (s32 i = 1; i <= 20; i++) {
        moves.push_back(abs(TOUCH_ABS_X, 100 + i));
        moves.push_back(abs(TOUCH_ABS_Y, 200 + i));
        moves.push_back(syn());
    }
    moves.push_back(key(2));                                // a repeat is no new touch
    moves.push_back({0, 0, TOUCH_EV_KEY, 331, 1});          // another key
    moves.push_back({0, 0, 2, TOUCH_ABS_X, 7});             // a relative axis: not a position
    ev_put(moves);
    // up arrives split inside a record: it is taken once whole
    ev_put({abs(TOUCH_ABS_X, 333), key(0), syn()}, 20);
    ASSERT_TRUE(test_wait_until([] { return pow_events() == "66,67"; })) << pow_events();
    EXPECT_EQ(touch_var.x.load(), 333u);
    EXPECT_EQ(touch_var.y.load(), 220u);
    // what MOD_POW got carries a reply slot that it answered
    for (const auto &m : sent_to(MOD_POW)) {
        ASSERT_EQ(m.par.size(), sizeof(mod_pow_req_t));
        mod_pow_req_t r;
        memcpy(&r, m.par.data(), sizeof(r));
        EXPECT_NE(r.reply, 0u);
    }
}

TEST_F(touch_env, start_again_keeps_one_reader_and_stop_ends_it)
{
    name_put("SX8650 Touchscreen\n");
    dev_make();
    mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
    mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
    EXPECT_EQ(app_reports(), std::vector<u32>{TOUCH_ST_PRESENT});          // the second start did nothing
    EXPECT_EQ(touch_var.alive_cnt.load(), 1u);
    mod_touch(MOD_EVE_TOUCH_STOP, MOD_NUM, nullptr);
    ASSERT_TRUE(test_wait_until([] { return touch_var.alive_cnt.load() == 0; }));
    // stopped and started at once: the old reader never takes the new one's place
    mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
    mod_touch(MOD_EVE_TOUCH_STOP, MOD_NUM, nullptr);
    mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
    ASSERT_TRUE(test_wait_until([] { return touch_var.alive_cnt.load() == 1; }));
    EXPECT_EQ(app_reports().size(), 3u);
    ev_put({key(1), syn(), key(0), syn()});
    ASSERT_TRUE(test_wait_until([] { return pow_events() == "66,67"; })) << pow_events();
}

TEST_F(touch_env, the_exit_and_a_new_install_end_an_idle_reader)
{
    name_put("SX8650 Touchscreen\n");
    dev_make();
    for (const u32 eve : {MOD_EVE_EXIT, MOD_EVE_INSTALL}) {
        SCOPED_TRACE(eve);
        mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
        ASSERT_EQ(touch_var.alive_cnt.load(), 1u);
        mod_touch(eve, MOD_NUM, nullptr);
        ASSERT_TRUE(test_wait_until([] { return touch_var.alive_cnt.load() == 0; }));
    }
}

TEST_F(touch_env, wake_up_mode_requests_are_answered)
{
    touch_dispatch = true;
    static const struct {
        u32 eve;
        u32 mode;
    } steps[] = {
        {MOD_EVE_TOUCH_WAKEUP_ENA, 1},
        {MOD_EVE_TOUCH_WAKEUP_ENA, 1},      // twice: answered 1 both times
        {MOD_EVE_TOUCH_WAKEUP_DIS, 0},
        {MOD_EVE_TOUCH_WAKEUP_DIS, 0},
        {MOD_EVE_TOUCH_WAKEUP_ENA, 1},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.eve);
        mod_pow_req_t r = {};
        EXPECT_EQ(mod_touch_req_cfm(s.eve, &r), 1u);
        EXPECT_EQ(touch_var.wakeup_flg.load(), s.mode);
    }
    // without a parameter nothing is sent
    const size_t n = sent_to(MOD_TOUCH).size();
    EXPECT_EQ(mod_touch_req_cfm(MOD_EVE_TOUCH_WAKEUP_ENA, nullptr), 0u);
    EXPECT_EQ(sent_to(MOD_TOUCH).size(), n);
    // the handler answers in the reply pair the request carries
    alignas(8) mod_reply_t reply = {0, 0};
    mod_pow_req_t r = {.val = 0, .res0 = 0, .reply = static_cast<u64>(reinterpret_cast<uintptr_t>(&reply))};
    mod_touch(MOD_EVE_TOUCH_WAKEUP_DIS, MOD_POW, &r);
    EXPECT_EQ(reply.done, 1u);
    EXPECT_EQ(reply.result, 1u);
    EXPECT_EQ(touch_var.wakeup_flg.load(), 0u);
}

TEST_F(touch_env, wake_up_request_gives_up_when_the_module_does_not_run)
{
    // nobody answers, and MOD_TOUCH's thread does not run here: no wait for ever
    mod_pow_req_t r = {};
    log.clear();
    EXPECT_EQ(mod_touch_req_cfm(MOD_EVE_TOUCH_WAKEUP_ENA, &r), 0u);
    ASSERT_EQ(sent_to(MOD_TOUCH).size(), 2u);                      // the start of SetUp, then this one
    EXPECT_EQ(sent_to(MOD_TOUCH)[1].eve, MOD_EVE_TOUCH_WAKEUP_ENA);
    EXPECT_EQ(log.count("mod_touch_req_cfm: event 115 not answered, given up"), 1) << log.all();
}

// The simulated board's controller of each kind, as MOD_TOUCH finds it, and its touches.
TEST_F(touch_env, simulated_controller_of_each_kind)
{
    static const struct {
        sim_touch_ctl_t ctl;
        u32 st, running;
        const char *log, *put;          // what a touch written to the board's device gives
    } cases[] = {
        {SIM_TOUCH_OK, TOUCH_ST_PRESENT, 1, "", ""},
        {SIM_TOUCH_TRAILING, TOUCH_ST_PRESENT, 1, "", ""},
        {SIM_TOUCH_OTHER, TOUCH_ST_MISSING, 0, "[TS  ] Open device missing\n", ""},
        {SIM_TOUCH_MISSING, TOUCH_ST_MISSING, 0, "[TS  ] /sys/class/input/event0/device/name Open failure\n",
         "no touch controller"},
        {SIM_TOUCH_NO_DEV, TOUCH_ST_PRESENT, 0, "[TS  ] /dev/input/event0 Open device failure\n", "no touch controller"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ctl);
        TearDown();
        SetUp();
        ASSERT_EQ(sim_touch_start(root.c_str()), 1);
        ASSERT_EQ(sim_touch_controller_set(c.ctl), 1);
        log.clear();
        mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
        EXPECT_EQ(app_reports(), std::vector<u32>{c.st});
        EXPECT_EQ(touch_var.run_flg.load(), c.running);
        if (*c.log) {
            EXPECT_EQ(log.count(c.log), 1) << log.all();
        }
        if (c.ctl == SIM_TOUCH_OK || c.ctl == SIM_TOUCH_TRAILING) {
            // a touch with movement: one down and one up, the positions kept
            EXPECT_EQ(sim_touch_put("down", 1, 120, 80), "");
            EXPECT_EQ(sim_touch_put("move", 1, 130, 90), "");
            EXPECT_EQ(sim_touch_put("move", 1, 140, 95), "");
            EXPECT_EQ(sim_touch_put("up", 0, 0, 0), "");
            EXPECT_TRUE(test_wait_until([] { return pow_events() == "66,67"; })) << pow_events();
            EXPECT_EQ(touch_var.x.load(), 140u);
            EXPECT_EQ(touch_var.y.load(), 95u);
            EXPECT_NE(sim_touch_state().find("records 12\n"), std::string::npos) << sim_touch_state();
        } else {
            EXPECT_EQ(sim_touch_put("down", 1, 1, 2), c.put);     // no reader runs to take it
        }
        EXPECT_EQ(pow_events(), c.running ? "66,67" : "");
        sim_touch_stop();
    }
}
