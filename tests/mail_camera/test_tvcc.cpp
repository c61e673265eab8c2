// MOD_TVCC: requests, the pre-alarm countdown, the alarm series (files, log links, mails, push),
// aborts, the photo-PIR's busy answers and missing ready report, live pictures and the getters,
// run through the handler and the threads' cycles with an injected clock and transfer.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include "terminal/terminal.h"
#include "tvcc_env.h"

namespace {
using tvcc_test::script;

class tvcc : public tvcc_env {};

std::string read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(tvcc, alarm_series_after_the_delay_files_links_mails_push)
{
    app_user();
    arm(ALL);
    const app_db_dev_rec_t a = cam_ip(0x0A000015, 3, 2), b = cam_ip(0x0A000016, 9, 0);
    ASSERT_EQ(slot_of(a), 0u);
    ASSERT_EQ(slot_of(b), 1u);
    const app_db_dev_rec_t det = detector({a.id, b.id}, 5);
    const u32 t0 = tvcc_test::now();
    mod_tvcc_alarm(&det, 77, 1, ALL);
    EXPECT_EQ(req(0).pre_sec.load(), 5u);
    tick(4);
    deliver();
    EXPECT_TRUE(tvcc_test::fetched.empty());
    EXPECT_EQ(req(0).act_flg.load(), 0u);
    tick(1);                                        // the delay is over: both series start
    deliver();
    ASSERT_EQ(req(0).act_flg.load(), 1u);
    ASSERT_EQ(req(1).act_flg.load(), 1u);
    EXPECT_EQ(req(0).ima_n, 3u);
    EXPECT_EQ(req(0).interval_ms, 2000u);
    EXPECT_EQ(req(1).ima_n, 5u);                    // nine asked, five at most
    EXPECT_EQ(req(0).ts, t0 + 5);
    for (int i = 0; i < 8; i++) script.push_back({1, 3000, 0});
    tvcc_alarm_cycle(0);
    tvcc_alarm_cycle(1);
    EXPECT_EQ(req(0).act_flg.load(), 0u);
    EXPECT_EQ(tvcc_test::fetched, std::vector<std::string>({"10.0.0.21", "10.0.0.21", "10.0.0.21", "10.0.0.22",
                                                             "10.0.0.22", "10.0.0.22", "10.0.0.22", "10.0.0.22"}));
    std::vector<std::string> f = files();
    ASSERT_EQ(f.size(), 8u);
    // label, number, count, local date and time; equal to what the camera gave
    const std::string la = a.tag_str, lb = b.tag_str;
    EXPECT_EQ(std::count_if(f.begin(), f.end(), [&](const std::string &n) { return n.rfind(la + "_", 0) == 0; }), 3);
    EXPECT_EQ(std::count_if(f.begin(), f.end(), [&](const std::string &n) { return n.rfind(lb + "_", 0) == 0; }), 5);
    EXPECT_NE(std::find_if(f.begin(), f.end(), [&](const std::string &n) { return n.rfind(la + "_3_3_", 0) == 0; }), f.end());
    EXPECT_NE(std::find_if(f.begin(), f.end(), [&](const std::string &n) { return n.rfind(lb + "_5_5_", 0) == 0; }), f.end());
    for (const auto &n : f) {
        EXPECT_EQ(read_file("tvcc/" + n).size(), 3000u) << n;
        EXPECT_EQ(n.size(), la.size() + std::string("_1_3_250115_120005.jpg").size()) << n;
    }
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log_ima WHERE log_id = 77"), "8");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log_ima WHERE dev_id = " + std::to_string(a.id)), "3");
    EXPECT_EQ(mails().size(), 8u);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push"), "2");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push WHERE dev_id = " + std::to_string(det.id) +
                 " AND dev_tvcc_filter_id = " + std::to_string(a.id) + " AND log_id = 77"), "1");
    // The IP camera's pause between pictures, then the short gap; none after the last picture.
    EXPECT_EQ(std::count(tvcc_test::sleeps.begin(), tvcc_test::sleeps.end(), 2000u), 2);
    EXPECT_EQ(std::count(tvcc_test::sleeps.begin(), tvcc_test::sleeps.end(), 100u), 2 + 4);
    // The terminal reads the series' pictures: base64 of the JPEG.
    std::vector<char> dst(8192);
    u32 ts = 0;
    EXPECT_EQ(mod_tvcc_alarm_ima_get(&a, 2, dst.data(), static_cast<u32>(dst.size()), &ts), 1u);
    u8 raw[4096];
    u32 n = 0;
    ASSERT_EQ(util_base64_decode(raw, sizeof(raw), &n, dst.data(), static_cast<u32>(strlen(dst.data()))), 1);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(raw[n - 1], 0xD9);
}

TEST_F(tvcc, failed_pictures_leave_no_file_and_the_push_goes)
{
    app_user();
    arm(ALL);
    const app_db_dev_rec_t a = cam_ip(0x0A000015, 3, 0);
    slot_of(a);
    const app_db_dev_rec_t det = detector({a.id}, 0);
    mod_tvcc_alarm(&det, 5, 1, ALL);
    deliver();                                      // no delay: at once
    script = {{1, 500, 0}, {0, 0, 0}, {1, 600, 0}};
    std::vector<size_t> during;                     // the files there while each picture is fetched
    tvcc_test::on_fetch = [&] { during.push_back(files().size()); };
    tvcc_alarm_cycle(0);
    tvcc_test::on_fetch = nullptr;
    EXPECT_EQ(during, std::vector<size_t>({0, 1, 1}));     // a file only once its picture came
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log_ima"), "2");
    EXPECT_EQ(mails().size(), 2u);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push"), "1");
    std::vector<char> dst(4096);
    u32 ts = 7;
    EXPECT_EQ(mod_tvcc_alarm_ima_get(&a, 1, dst.data(), 4096, &ts), 0u);       // the failed one
    EXPECT_EQ(ts, 0u);
}

// A second alarm while the first waits: a longer delay keeps the first, a shorter or equal one
// replaces it; while a series runs every request is refused.
TEST_F(tvcc, second_request_during_the_delay_and_the_series)
{
    static const struct { const char *name; u32 first, second, left_after, log; } cases[] = {
        {"longer delay keeps the first", 5, 9, 4, 1},
        {"shorter delay replaces it", 5, 2, 2, 2},
        {"equal delay replaces it", 5, 4, 4, 2},
    };
    const app_db_dev_rec_t a = cam_ip(0x0A000015);
    slot_of(a);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        mod_tvcc_alarm_async_abort(ALL);            // nothing waits
        const app_db_dev_rec_t d1 = detector({a.id}, k.first), d2 = detector({a.id}, k.second);
        mod_tvcc_alarm(&d1, 1, 1, ALL);
        tick(1);
        mod_tvcc_alarm(&d2, 2, 1, ALL);
        EXPECT_EQ(req(0).pre_sec.load(), k.left_after);
        EXPECT_EQ(req(0).log_id, k.log);
        EXPECT_EQ(req(0).pre_flg.load(), 1u);
    }
    tick(4);
    deliver();
    ASSERT_EQ(req(0).act_flg.load(), 1u);
    EXPECT_EQ(mod_tvcc_test(&a), 0u);
    const app_db_dev_rec_t d3 = detector({a.id}, 0);
    mod_tvcc_alarm(&d3, 3, 1, ALL);
    EXPECT_EQ(req(0).log_id, 2u);
    EXPECT_TRUE(take(MOD_TVCC, MOD_EVE_TVCC_ACQUIRE).empty());
}

TEST_F(tvcc, abort_cancels_a_waiting_request_and_stops_a_series)
{
    app_user();
    arm(ALL);
    const app_db_dev_rec_t a = cam_ip(0x0A000015, 4, 0);
    slot_of(a);
    // during the delay, for areas of the alarm: nothing at all
    const app_db_dev_rec_t det = detector({a.id}, 5, 0x1);
    mod_tvcc_alarm(&det, 9, 1, 0x1);
    mod_tvcc_alarm_async_abort(0x6);                // other areas: still waiting
    EXPECT_EQ(req(0).pre_flg.load(), 1u);
    mod_tvcc_alarm_async_abort(0x1);
    tick(10);
    deliver();
    tvcc_alarm_cycle(0);
    EXPECT_TRUE(tvcc_test::fetched.empty());
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push"), "0");
    // with no delay the fetch command is already posted: it is dropped too
    const app_db_dev_rec_t now_det = detector({a.id}, 0, 0x1);
    mod_tvcc_alarm(&now_det, 10, 1, 0x1);
    mod_tvcc_alarm_async_abort(0x1);
    deliver();
    EXPECT_EQ(req(0).act_flg.load(), 0u);
    // during a series: stops before the next picture, the push still goes
    mod_tvcc_alarm(&now_det, 11, 1, 0x1);
    deliver();
    ASSERT_EQ(req(0).act_flg.load(), 1u);
    script = {{1, 800, 0}, {1, 800, 0}, {1, 800, 0}, {1, 800, 0}};
    tvcc_test::on_fetch = [] { mod_tvcc_alarm_async_abort(0x1); };
    tvcc_alarm_cycle(0);
    EXPECT_EQ(tvcc_test::fetched.size(), 1u);
    EXPECT_EQ(files().size(), 1u);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push WHERE log_id = 11"), "1");
    EXPECT_EQ(req(0).act_flg.load(), 0u);
}

// A photo-PIR: empty answers are asked again every 2 s without using its second attempt.
TEST_F(tvcc, photopir_busy_then_picture)
{
    static const struct { const char *name; std::vector<tvcc_test::xfer_t> xfers; u32 fetches, ok, waits; } cases[] = {
        {"three busy, then the picture", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 900, 0}}, 4, 1, 3},
        {"a failure, then the picture", {{0, 0, 0}, {1, 900, 0}}, 2, 1, 1},
        {"two failures: no picture", {{0, 0, 0}, {0, 0, 0}, {1, 900, 0}}, 2, 0, 1},
        {"busy, failure, busy, failure", {{0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 0}}, 4, 0, 3},
    };
    const app_db_dev_rec_t p = cam_pir(0xC0A80162);
    ASSERT_EQ(slot_of(p), 0u);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        tvcc_test::fetched.clear();
        tvcc_test::sleeps.clear();
        script.assign(k.xfers.begin(), k.xfers.end());
        log.clear();
        ASSERT_EQ(mod_tvcc_test(&p), 1u);
        EXPECT_EQ(take(MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_SNAPSHOT_TEST).size(), 1u);
        tvcc_acquire_par_t r = {};                  // its ready report, through the radio
        r.ss_mode = SS_MODE_UNKNOWN;
        r.dev = p;
        mod_tvcc(MOD_EVE_TVCC_ACQUIRE, MOD_RF, &r);
        tvcc_alarm_cycle(0);
        EXPECT_EQ(tvcc_test::fetched.size(), k.fetches);
        EXPECT_EQ(tvcc_test::fetched[0], "192.168.1.98");
        EXPECT_EQ(std::count(tvcc_test::sleeps.begin(), tvcc_test::sleeps.end(), 2000u), k.waits);
        EXPECT_EQ(tvcc_test::sleeps[0], 500u);      // the photo-PIR's first wait
        auto ind = take(MOD_TERM, MOD_EVE_TERM_IND);
        ASSERT_EQ(ind.size(), 1u);                  // the result, with or without picture
        u32 w[3];
        memcpy(w, ind[0].par.data() + offsetof(mod_term_ind_t, pay), sizeof(w));
        EXPECT_EQ(w[0], p.id);
        EXPECT_EQ(w[1], 3u);
        EXPECT_EQ(w[2], 100u);
        std::vector<char> dst(4096);
        EXPECT_EQ(mod_tvcc_alarm_ima_get(&p, 0, dst.data(), 4096, nullptr), k.ok);
        const auto used = k.xfers.begin() + k.fetches;
        EXPECT_EQ(log.count("photopir_busy_flg"),
                  std::count_if(k.xfers.begin(), used, [](const tvcc_test::xfer_t &x) { return x.empty != 0; }));
    }
}

// The photo-PIR that alarmed and never reports its picture: dropped after 30 s as a station,
// fetched anyway in the access-point modes.
TEST_F(tvcc, photopir_ready_report_missing)
{
    static const struct { const char *name; u32 wifi_mode, fetched; } cases[] = {
        {"station: dropped", 2, 0},
        {"access point: fetched anyway", 1, 1},
        {"access point beside the station: fetched anyway", 4, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(bearers(0, 0, k.wifi_mode));
        const app_db_dev_rec_t p = cam_pir(0xC0A80162, "0200DEADBEEF", 2);
        const u32 s = slot_of(p);
        ASSERT_LT(s, TVCC_SLOT_NUM);
        tvcc_test::fetched.clear();
        log.clear();
        mod_tvcc_alarm(&p, 3, 1, ALL);              // photographs itself: no command, waits
        EXPECT_EQ(req(s).pre_flg.load(), 1u);
        EXPECT_TRUE(take(MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_SNAPSHOT_ALARM).empty());
        store_test::clock_ts += 29;
        tvcc_alarm_cycle(s);
        EXPECT_EQ(req(s).pre_flg.load(), 1u);
        store_test::clock_ts += 1;
        tvcc_alarm_cycle(s);
        EXPECT_EQ(req(s).pre_flg.load(), 0u);
        EXPECT_EQ(log.count("RECOVER 4043 NOT RECEIVED"), 1);
        deliver();
        script = {{1, 700, 0}, {1, 700, 0}};
        tvcc_alarm_cycle(s);
        EXPECT_EQ(tvcc_test::fetched.size(), k.fetched * 2);
        tvcc_setup_entry_par_t e = {};
        e.dev = p;
        e.mode = TVCC_SETUP_REMOVE;
        mod_tvcc(MOD_EVE_TVCC_SETUP_ENTRY, MOD_NUM, &e);
    }
}

// The getters serve a picture at most 60 s old and shorter than the room; the live getter asks
// the live thread for a new one every time.
TEST_F(tvcc, getters_freshness_and_room)
{
    const app_db_dev_rec_t a = cam_ip(0x0A000015);
    const u32 s = slot_of(a);
    static const struct { const char *name; u32 age, room, copied, ts_kept; } cases[] = {
        {"fresh", 0, 8192, 1, 1},
        {"60 s old", 60, 8192, 1, 1},
        {"61 s old: not served, forgotten", 61, 8192, 0, 0},
        {"longer than the room", 10, 100, 0, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        tvcc_var.rec_tbl[s].rt_req_flg = 0;
        script = {{1, 3000, 0}};
        tvcc_var.rec_tbl[s].rt_req_flg = 1;
        const u32 t = tvcc_test::now();
        tvcc_var.rec_tbl[s].setup_flg = 1;
        tvcc_test::script.push_back({0, 0, 0});     // the live thread's later pictures fail
        for (int i = 0; i < 5; i++) tvcc_test::script.push_back({0, 0, 0});
        tvcc_rt_cycle(s);
        script.clear();
        store_test::clock_ts += k.age;
        std::vector<char> dst(k.room);
        u32 ts = 1;
        EXPECT_EQ(mod_tvcc_rt_ima_get(&a.id, dst.data(), k.room, &ts), k.copied);
        EXPECT_EQ(ts, k.ts_kept ? t : 0u);
        if (k.copied) {
            EXPECT_EQ(strlen(dst.data()), 4000u);   // base64 of 3000 bytes
        } else {
            EXPECT_EQ(dst[0], 0);
        }
        EXPECT_EQ(tvcc_var.rec_tbl[s].rt_req_flg.load(), 1u);
    }
    // paused or disabled: nothing, not even the request
    tvcc_var.rec_tbl[s].rt_req_flg = 0;
    tvcc_var.rec_tbl[s].pause_flg = 1;
    char d[16];
    EXPECT_EQ(mod_tvcc_rt_ima_get(&a.id, d, sizeof(d), nullptr), 0u);
    EXPECT_EQ(tvcc_var.rec_tbl[s].rt_req_flg.load(), 0u);
    const u32 none = 999;
    EXPECT_EQ(mod_tvcc_rt_ima_get(&none, d, sizeof(d), nullptr), 0u);
    EXPECT_EQ(mod_tvcc_alarm_ima_get(&a, 5, d, sizeof(d), nullptr), 0u);
}

// The live thread: one request yields pictures until five in a row were taken without a new one;
// it tells the network manager when the slot becomes active and idle again.
TEST_F(tvcc, live_pictures_and_slot_state)
{
    const app_db_dev_rec_t a = cam_ip(0x0A000015);
    const u32 s = slot_of(a);
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[s];
    tvcc_rt_cycle(s);
    auto cfm = take(MOD_NETMAN, MOD_EVE_TVCC_CLIENT_CFM_EVE);
    ASSERT_EQ(cfm.size(), 1u);
    EXPECT_EQ(cfm[0].par[0], 1u);
    EXPECT_EQ(cfm[0].par[4], s);
    r.rt_req_flg = 1;
    int n = 0;
    tvcc_test::on_fetch = [&] {
        if (++n == 2) r.rt_req_flg = 1;             // a client asks again during the second
    };
    for (int i = 0; i < 10; i++) script.push_back({1, 100, 0});
    tvcc_rt_cycle(s);
    EXPECT_EQ(tvcc_test::fetched.size(), 2u + 5u);
    EXPECT_EQ(r.rt_req_flg.load(), 0u);
    // not set up: no picture
    r.setup_flg = 0;
    r.rt_req_flg = 1;
    tvcc_test::fetched.clear();
    tvcc_rt_cycle(s);
    EXPECT_TRUE(tvcc_test::fetched.empty());
    // disabled: reported idle once the alarm thread is idle
    tvcc_ena_msg_t off = {0, static_cast<u8>(s), {}};
    mod_tvcc(MOD_EVE_TVCC_ENA_EVE, MOD_NETMAN, &off);
    tvcc_rt_cycle(s);
    EXPECT_TRUE(take(MOD_NETMAN, MOD_EVE_TVCC_CLIENT_CFM_EVE).empty());
    tvcc_alarm_cycle(s);
    tvcc_rt_cycle(s);
    cfm = take(MOD_NETMAN, MOD_EVE_TVCC_CLIENT_CFM_EVE);
    ASSERT_EQ(cfm.size(), 1u);
    EXPECT_EQ(cfm[0].par[0], 0u);
}

TEST_F(tvcc, pause_and_resume)
{
    tvcc_pause_par_t p = {1};
    mod_tvcc(MOD_EVE_TVCC_PAUSE, MOD_WIFI_EVE, &p);
    for (auto &r : tvcc_var.rec_tbl) EXPECT_EQ(r.pause_flg.load(), 1u);
    EXPECT_TRUE(take(MOD_TERM, MOD_EVE_TERM_IND).empty());
    p.flg = 0;
    mod_tvcc(MOD_EVE_TVCC_PAUSE, MOD_WIFI_EVE, &p);
    for (auto &r : tvcc_var.rec_tbl) EXPECT_EQ(r.pause_flg.load(), 0u);
    auto ind = take(MOD_TERM, MOD_EVE_TERM_IND);
    ASSERT_EQ(ind.size(), 1u);
    u32 kind = 0;
    memcpy(&kind, ind[0].par.data() + offsetof(mod_term_ind_t, kind), 4);
    EXPECT_EQ(kind, 60u);
}

TEST(tvcc_names, file_names_and_labels)
{
    struct tm t = {};
    t.tm_year = 125, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 9, t.tm_min = 3, t.tm_sec = 7;
    static const struct { const char *label; u32 k, n; const char *name; } cases[] = {
        {"AL017", 1, 3, "AL017_1_3_250105_090307.jpg"},
        {"AL017", 5, 5, "AL017_5_5_250105_090307.jpg"},
        {"../x", 1, 1, "___x_1_1_250105_090307.jpg"},
        {"a/b.c", 2, 4, "a_b_c_2_4_250105_090307.jpg"},
        {"", 1, 1, "_1_1_250105_090307.jpg"},
    };
    for (const auto &k : cases) {
        char out[96];
        tvcc_file_name(out, sizeof(out), k.label, k.k, k.n, &t);
        EXPECT_EQ(std::string(out), k.name) << k.label;
    }
}
}   // namespace
