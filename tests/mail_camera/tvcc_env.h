// tvcc_env.h: MOD_TVCC on an installed configuration (email_env's devices, areas, users and
// clock) without its threads: an injected clock and sleep, a scripted transfer, and every post
// captured. The tests run the threads' cycles themselves.
#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "email_env.h"
#include "mail_camera/mod_tvcc.h"
#include "runtime/mod_int.h"
#include "runtime/timer.h"
#include "runtime/util.h"

namespace tvcc_test {
// One captured post. par is a copy of the payload bytes and stays empty when the sender passed a
// null pointer.
struct post_t {
    u32 dest, eve;
    std::vector<u8> par;
};
// hook(), take() and deliver() hold this while they work on posts. It is not recursive, so no
// handler that may post can be called under it.
inline std::mutex mx;
inline std::vector<post_t> posts;
// Copies the payload at once, because senders may pass a structure on their stack that is gone by
// the time a test looks at it.
inline int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    std::lock_guard<std::mutex> g(mx);
    const u8 *p = static_cast<const u8 *>(par);
    posts.push_back({dest, eve, p ? std::vector<u8>(p, p + len) : std::vector<u8>()});
    return 1;
}
// One scripted transfer: 1 a picture of n bytes, 0 a failure, with empty a Content-Length 0.
struct xfer_t {
    int ok;
    u32 n;
    u32 empty;
};
// Used from the front, one entry per transfer. Once it is empty, each further transfer fails.
inline std::deque<xfer_t> script;
inline std::vector<std::string> fetched;        // the host of every transfer
inline std::vector<u32> sleeps;
inline std::function<void()> on_fetch;          // runs after each transfer
inline u32 now(void) { return store_test::clock_ts.load(); }
// Does not wait: it notes the request and moves the test clock on by whole seconds. 1500 ms adds 1
// and 500 ms adds nothing.
inline void sleep_ms(u32 ms)
{
    sleeps.push_back(ms);
    store_test::clock_ts += ms / 1000;
}
// Fills n bytes with seed and puts the JPEG start and end markers, FF D8 and FF D9, around them. n
// must be at least 4, or the markers overlap or fall outside the buffer.
inline std::vector<u8> jpeg(u32 n, u8 seed)
{
    std::vector<u8> j(n, seed);
    j[0] = 0xFF, j[1] = 0xD8, j[n - 2] = 0xFF, j[n - 1] = 0xD9;
    return j;
}
// Stands in for the camera transfer. A scripted picture larger than dst_max counts as a failure
// and leaves dst and len untouched. The host is noted before the outcome is known, so fetched
// counts failed attempts too.
inline int fetch(tvcc_acquire_ctx_t *ctx, u8 *dst, u32 dst_max, u32 *len, u32 *empty)
{
    fetched.push_back(ctx->host);
    xfer_t x = {0, 0, 0};
    if (!script.empty()) {
        x = script.front();
        script.pop_front();
    }
    if (empty) *empty = x.empty;
    int res = 0;
    if (x.ok && x.n <= dst_max) {
        // fetched already includes this transfer, so the first picture is filled with 1, the
        // second with 2. Tests can thus tell which transfer a stored picture came from.
        std::vector<u8> j = jpeg(x.n, static_cast<u8>(fetched.size()));
        memcpy(dst, j.data(), x.n);
        if (len) *len = x.n;
        res = 1;
    }
    // Runs after the picture is written but before the caller sees the result, so a test can
    // change state in the middle of an acquisition.
    if (on_fetch) on_fetch();
    return res;
}
inline const tvcc_ops_t ops = {now, sleep_ms, fetch, 0};
}   // namespace tvcc_test

// Fixture for MOD_TVCC without its threads. Tests put records in with cam_ip(), cam_pir() or
// detector(), send events directly, and move time with tick(). What the module posts lands in
// tvcc_test::posts, where take() picks it out for checking and deliver() feeds the module's own
// posts back to it.
class tvcc_env : public email_env {
protected:
    void SetUp() override
    {
        email_env::SetUp();
        tvcc_test::posts.clear();
        tvcc_test::script.clear();
        tvcc_test::fetched.clear();
        tvcc_test::sleeps.clear();
        tvcc_test::on_fetch = nullptr;
        std::filesystem::create_directories("tvcc");
        tvcc_ops_set(&tvcc_test::ops);
        // The operations and the hook must be in place before INSTALL, so that the module runs on
        // the test clock from the start and its posts are captured.
        mod_send_hook_set(tvcc_test::hook);
        ASSERT_NO_FATAL_FAILURE(bearers(0, 0, 2));         // a station: mails and pushes go over IP
        mod_tvcc(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        // EXIT comes first, while the hook and the scripted operations are still set, so that
        // shutting down posts nothing to real modules.
        mod_tvcc(MOD_EVE_EXIT, MOD_NUM, nullptr);
        mod_send_hook_set(nullptr);
        tvcc_ops_set(nullptr);
        tvcc_test::on_fetch = nullptr;
        email_env::TearDown();
    }
    // Returns the matching posts in the order they were sent and removes them; the others stay
    // queued in their order.
    static std::vector<tvcc_test::post_t> take(u32 dest, u32 eve)
    {
        std::lock_guard<std::mutex> g(tvcc_test::mx);
        std::vector<tvcc_test::post_t> out, rest;
        for (auto &p : tvcc_test::posts) (p.dest == dest && p.eve == eve ? out : rest).push_back(p);
        tvcc_test::posts.swap(rest);
        return out;
    }
    // Posts to MOD_TVCC itself handed to its handler (as its thread would), until none is left.
    static void deliver(void)
    {
        // The batch is swapped out under the lock and handled after it is released, since a
        // handler that posts enters hook(), which takes the same mutex. The loop repeats because
        // handling may queue new posts; it ends only when a pass finds none.
        for (;;) {
            std::vector<tvcc_test::post_t> mine;
            {
                std::lock_guard<std::mutex> g(tvcc_test::mx);
                std::vector<tvcc_test::post_t> rest;
                for (auto &p : tvcc_test::posts) (p.dest == MOD_TVCC ? mine : rest).push_back(p);
                tvcc_test::posts.swap(rest);
            }
            if (mine.empty()) return;
            for (auto &p : mine) mod_tvcc(p.eve, MOD_TVCC, p.par.empty() ? nullptr : p.par.data());
        }
    }
    static void tick(u32 n = 1)
    {
        for (u32 i = 0; i < n; i++) {
            // The clock moves before the timer event, so the handler already sees the new second.
            store_test::clock_ts++;
            mod_timer_par_t t = {};
            t.timer_idx = SVC_HW_TIMER_TVCC;
            mod_tvcc(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
        }
    }
    // Inserts an enabled IP camera and returns the record, whose id the tests then use. The
    // address is a number with the first octet highest: 0x0A000015 is 10.0.0.21. The MAC is kept
    // in sn_str.
    static app_db_dev_rec_t cam_ip(u32 ip, u32 frames = 3, u32 gap = 1, u32 fixed = 1, const char *mac = "A0B1C2D3E4F5",
                                   u32 areas = ALL)
    {
        app_db_dev_rec_t d;
        app_db_dev_rec_getdef(&d, "ALARM", "ALA017");
        snprintf(d.name_str, sizeof(d.name_str), "cam %08X", ip);
        snprintf(d.sn_str, sizeof(d.sn_str), "%s", mac);
        snprintf(d.par.cam.url, sizeof(d.par.cam.url), "/snap.jpg");
        d.par.cam.port = 80;
        d.par.cam.ip = ip;
        d.par.cam.snapshot_frame_cnt = frames;
        d.par.cam.snapshot_delay_sec = gap;
        d.par.cam.ip_address_mode_flg = fixed;
        d.area_msk = areas;
        d.ena_flg = 1;
        EXPECT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        return d;
    }
    // Like cam_ip(), but a photo-PIR keeps its address, MAC and frame count in par.sen, so checks
    // must read that part of the record.
    static app_db_dev_rec_t cam_pir(u32 ip, const char *mac = "0200DEADBEEF", u32 frames = 1)
    {
        app_db_dev_rec_t d;
        app_db_dev_rec_getdef(&d, "ALARM", "ALA022");
        snprintf(d.name_str, sizeof(d.name_str), "pir %08X", ip);
        snprintf(d.par.sen.tvcc_mac_wifi, sizeof(d.par.sen.tvcc_mac_wifi), "%s", mac);
        d.par.sen.ip = ip;
        d.par.sen.snapshot_frame_cnt = frames;
        d.area_msk = ALL;
        d.ena_flg = 1;
        EXPECT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        return d;
    }
    static app_db_dev_rec_t detector(const std::vector<u32> &cams, u32 delay, u32 areas = ALL)
    {
        app_db_dev_rec_t d;
        app_db_dev_rec_getdef(&d, "ALARM", "ALA009");
        snprintf(d.name_str, sizeof(d.name_str), "hall");
        d.area_msk = areas;
        d.ena_flg = 1;
        d.tvccs_initial_delay_sec = delay;
        // Links up to four cameras; further entries in cams are ignored without a failure.
        for (size_t i = 0; i < cams.size() && i < 4; i++) d.tvccs[i] = {cams[i], 1};
        EXPECT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        return d;
    }
    // The camera in a slot, set up and enabled (as the network manager's set-up does).
    static u32 slot_of(const app_db_dev_rec_t &cam)
    {
        tvcc_setup_entry_par_t e = {};
        e.dev = cam;
        mod_tvcc(MOD_EVE_TVCC_SETUP_ENTRY, MOD_NUM, &e);
        const u32 s = tvcc_ind_get(cam.id);
        if (s < TVCC_SLOT_NUM) {
            tvcc_ena_msg_t m = {1, static_cast<u8>(s), {}};
            mod_tvcc(MOD_EVE_TVCC_ENA_EVE, MOD_NUM, &m);
        }
        return s;
    }
    // Bit n of areas stands for the area with myid n, so 6 arms areas 1 and 2. Areas outside the
    // mask keep their state; this does not disarm them.
    static void arm(u32 areas)
    {
        char sql[128];
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET ins_flg = 1, ins_sec = 0 WHERE (1 << myid) & %u", areas);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, sql, nullptr, 0, nullptr), 1u);
    }
    static u32 app_user(u32 areas = ALL)
    {
        const u32 id = user("owner@example.test", 1, areas);
        // The record is loaded before the update so that what user() stored is written back
        // unchanged, apart from the two fields set here.
        app_db_user_rec_t u = {};
        u.id = id;
        EXPECT_EQ(app_db_user_load(&u), 1u);
        u.app_ena_flg = 1;
        u.cld_msk = 0xFFFFFFFFu;
        EXPECT_EQ(app_db_user_rec_update(&u, nullptr), 1u);
        return id;
    }
    static std::vector<std::string> files(void)
    {
        std::vector<std::string> v;
        for (const auto &e : std::filesystem::directory_iterator("tvcc")) v.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to let tests compare
        // whole lists.
        std::sort(v.begin(), v.end());
        return v;
    }
    static u32 rows(u32 conn, const char *tbl)
    {
        std::string n = q1(conn, std::string("SELECT COUNT(*) FROM ") + tbl);
        return static_cast<u32>(atoi(n.c_str()));
    }
    // A reference into the module's live table: writing through it changes the module's state.
    // slot is not checked here and must be below TVCC_SLOT_NUM.
    static mod_tvcc_act_req_t &req(u32 slot) { return tvcc_var.rec_tbl[slot].act_req; }
};
