// The engine tick: the gate (wizard, maintenance), the catch-up after a sleep, restart and the
// arming's end of exit time with its notifications.
#include "cen_env.h"
#include "sim/sim_platform.h"
#include "store/svc_db_int.h"

class cen_tick : public cen_env {};

// The settings row is read once per engine step, however many lookups the step makes, and again by
// the next step (a change the store did not make, from another process, is seen there); outside a
// step every lookup reads it.
TEST_F(cen_tick, a_step_reads_the_settings_once_and_the_next_step_again)
{
    static u32 reads;
    auto cb = [](unsigned, void *, void *, void *x) -> int {
        if (x && strstr(static_cast<const char *>(x), "tbl_set")) reads++;
        return 0;
    };
    dev_add("ALA009", 0x1);
    start();
    tick();
    sqlite3_trace_v2(svc_db_handle(SVC_DB_FILE), SQLITE_TRACE_STMT, cb, nullptr);
    for (u32 i = 0; i < 3; i++) {
        reads = 0;
        tick();
        EXPECT_EQ(reads, 1u) << "tick " << i;
    }
    sqlite3_trace_v2(svc_db_handle(SVC_DB_FILE), 0, nullptr, nullptr);
    set_sql("texit = 45");
    EXPECT_EQ(cen_set_get().texit, 45u);
}

TEST_F(cen_tick, gate_of_the_engine_step)
{
    static const struct { const char *name; u32 wizard_step, maint, left; } cases[] = {
        {"installed panel: 10 s of exit time pass", 16, 0, 20},
        {"wizard not finished: nothing advances", 3, 0, 30},
        {"maintenance: exit time stands still", 16, 1, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("wizard_step = " + std::to_string(c.wizard_step));
        sys.wizard_done_flg = 0;
        start();
        EXPECT_EQ(sys.wizard_done_flg, c.wizard_step == 16 ? 1u : 0u);     // set by the engine's install
        app_cen_exe_area_change(0, 0x7, 0, 0, 0);                           // all disarmed
        app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
        if (c.maint) snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
        tick(10);
        EXPECT_EQ(area(0).ins_sec, c.left);
        EXPECT_EQ(app_cen_exe_maint_tst(), c.maint);
        // the bridge state file is rewritten by every tick, also before the wizard is done
        std::ifstream f(rpath("/ramdisk/bridge_lsf.xml"));
        std::string all((std::istreambuf_iterator<char>(f)), {});
        EXPECT_NE(all.find(c.maint ? "<dato0>4</dato0>" : "<dato0>3</dato0>"), std::string::npos);
        cen_var.maint_owner_str[0] = 0;
    }
}

// The engine's seconds are the periods of its timer on the board's monotonic clock: a step of the
// main loop that comes late or a jump of the clock is caught up in the one tick the timer gives,
// while ticks that queued up behind a busy engine count one second each.
TEST_F(cen_tick, seconds_follow_the_timer_periods_on_the_board_clock)
{
    static const struct { const char *name; u32 steps, step_ms, drain_each; u32 left; int caught; } cases[] = {
        {"main loop every 100 ms: a second a tick", 100, 100, 1, 90, 0},
        {"the clock jumps 61 s: 61 s in one tick", 1, 61000, 1, 39, 1},
        {"main loop 5 s late, twice: 5 s each", 2, 5000, 1, 90, 2},
        {"engine 5 s behind, ticks queued: one second each", 50, 100, 0, 95, 0},
    };
    sim_mono_fake_set(1, 1000ull * 1000000000ull);
    set_sql("texit = 100");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        app_cen_exe_area_change(0, 0x7, 0, 0, 0);
        app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
        EXPECT_EQ(area(0).ins_sec, 100u);
        log.clear();
        for (u32 i = 0; i < c.steps; i++) {
            sim_mono_fake_add(static_cast<u64>(c.step_ms) * 1000000ull);
            drv_hw_timing_proc();                   // the main loop's step
            if (c.drain_each) drain();
        }
        drain();
        EXPECT_EQ(area(0).ins_sec, c.left);
        EXPECT_EQ(log.count("cen_tick: ") - log.count("engine step running"), c.caught) << log.all();
    }
}

TEST_F(cen_tick, arming_ends_with_the_armed_notifications)
{
    static const struct { const char *name; u32 texit, armed, step, steps; const char *kind; u32 msk; } cases[] = {
        {"one of three areas: partly armed", 30, 0x1, 1, 30, "kind 2", 0x1},
        {"all three at once: armed", 30, 0x7, 1, 30, "kind 0", 0x7},
        {"exit time 0: armed at the next step", 0, 0x2, 1, 1, "kind 2", 0x2},
        {"exit 30 s ended by a 45 s catch-up", 30, 0x7, 45, 1, "kind 0", 0x7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("texit = " + std::to_string(c.texit));
        start();
        app_cen_exe_area_change(0, 0x7, 0, 0, 0);
        app_cen_exe_area_change(c.armed, c.armed, c.armed, 0, 0);
        EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), std::to_string(c.armed));
        EXPECT_EQ(app_cen_exe_area_get(1), c.armed);
        EXPECT_EQ(app_cen_exe_area_get(0), 0u);
        if (c.step == 1) tick(c.steps - 1);
        log.clear();
        sent_take();
        if (c.step == 1) tick();
        else catch_up(c.step);
        EXPECT_EQ(app_cen_exe_area_get(0), c.armed);
        char want[64];
        snprintf(want, sizeof(want), "%s areas %08X", c.kind, c.msk);
        EXPECT_EQ(log.count(std::string("mod_ssh_push_put: tunnel down, ") + want), 1) << log.all();
        EXPECT_EQ(log.count(std::string("app_vox_def_send: no voice bearer, ") + want), 1);
        EXPECT_EQ(log.count("app_vig_def_send: called, kind 2"), 1);
        auto v = sent_take();
        u32 zel = 0;
        for (const auto &m : v) zel += m.dest == MOD_ZEL && m.eve == MOD_EVE_ZEL_EVE && m.u32_at(0) == 7;
        EXPECT_EQ(zel, 1u);
        // the flush of the lists to itself, the scene triggers, then the terminals' state
        std::string t = trace(v, {MOD_CEN, MOD_SCENE, MOD_TERM});
        EXPECT_EQ(t.find(std::to_string(MOD_CEN) + ":" + std::to_string(MOD_EVE_CEN_NOTIFY_FLUSH)), 0u) << t;
        u32 scenes = 0;
        for (const auto &m : v)
            if (m.dest == MOD_SCENE && m.eve == MOD_EVE_SCENE_TRIG) scenes |= 1u << m.u32_at(0);
        u32 want_scenes = 1u << 8;
        for (u32 i = 0; i < 3; i++)
            if (c.msk & (1u << i)) want_scenes |= 1u << (9 + i);
        EXPECT_EQ(scenes, want_scenes);
        EXPECT_NE(t.find("T35 T0"), std::string::npos) << t;
        // the next step announces nothing more
        log.clear();
        tick();
        EXPECT_EQ(log.count("mod_ssh_push_put"), 0);
    }
}

// The state a catch-up test starts from: an exit time, a pre-alarm, an alarm and a chime running.
static void catch_up_state(u32 dev_id)
{
    app_cen_exe_vdev_notify_put(dev_id | VDEV_ALARM_BIT, 0x2);
    app_cen_exe_area_change(0, 0x7, 0, 0, 0);
    app_cen_exe_area_change(0x3, 0x3, 0x3, 0, 0);           // areas 0, 1 in exit time
    svc_db_ram_exec("UPDATE tbl_exe_area SET ins_sec = 0 WHERE myid = 1", nullptr);    // area 1 armed
    app_cen_exe_area_prealarm(0x2, 0x2, 20);
    app_cen_exe_area_alarm(0x2, 0x2);
    app_cen_exe_area_chime(0x4);
    app_cen_exe_area_tamper(0x4);
}

static std::string area_dump(void)
{
    std::string s;
    svc_db_qres_t q = nullptr;
    svc_db_ram_query("SELECT * FROM tbl_exe_area ORDER BY myid", &q);
    while (svc_db_step(q)) {
        for (u32 i = 1; i < svc_db_col_cnt(q); i++) {
            const char *t = svc_db_col_text(q, i, nullptr);
            s += t ? t : "-";
            s += ',';
        }
        s += '\n';
    }
    svc_db_qres_free(&q);
    return s;
}

TEST_F(cen_tick, catch_up_of_an_hour_equals_3600_ticks)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x2);
    start();
    catch_up_state(det.id);
    log.clear();
    tick(3600);
    std::string by_ticks = area_dump();
    int sms_ticks = log.count("mod_ssh_push_put");
    EXPECT_EQ(buzzer(sent_take()), "1111 0");        // the alarm's siren, off when its time ran out
    EXPECT_EQ(app_cen_exe_area_get(0), 0x3u);
    EXPECT_EQ(app_cen_exe_area_alarm_msk_get(), 0u);

    store_test::clock_ts = T0;
    start();
    catch_up_state(det.id);
    log.clear();
    sent_take();
    catch_up(3600);
    EXPECT_EQ(area_dump(), by_ticks);
    EXPECT_EQ(log.count("mod_ssh_push_put"), sms_ticks);
    EXPECT_EQ(cen_var.buzzer_flg, 0u);
    auto v = sent_take();
    EXPECT_EQ(trace(v, {MOD_POW}), std::to_string(MOD_POW) + ":" + std::to_string(MOD_EVE_CEN_TIMER_SYNC));
}

TEST_F(cen_tick, catch_up_confirmed_also_before_the_wizard)
{
    set_sql("wizard_step = 2");
    start();
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    sent_take();
    catch_up(100);
    EXPECT_EQ(area(0).ins_sec, 30u);
    EXPECT_EQ(trace(sent_take(), {MOD_POW}), std::to_string(MOD_POW) + ":" + std::to_string(MOD_EVE_CEN_TIMER_SYNC));
}

TEST_F(cen_tick, restart_restores_the_armed_areas_and_refreshes_the_modules)
{
    set_sql("area_ins_msk = 5");
    sent_take();
    start();
    EXPECT_EQ(app_cen_exe_area_get(1), 0x5u);
    EXPECT_EQ(sent_take().size() > 0, true);
    mod_cen(MOD_EVE_CEN_RESTART, MOD_NUM, nullptr);
    auto v = sent_take();
    EXPECT_EQ(trace(v, {MOD_RF_SCAN, MOD_SIR, MOD_RELAY, MOD_PHOTOPIR, MOD_SCENE, MOD_REPEATER, MOD_TAGREADER, MOD_CONCRF, MOD_TERM}),
              "23:85 27:97 21:74 15:46 34:137 35:144 41:183 42:188 T35");
}

TEST_F(cen_tick, meter_levels)
{
    static const struct { u8 raw; u32 floor; u16 lev; } cases[] = {
        {90, 90, 19}, {89, 90, 0}, {64, 64, 0}, {63, 64, 0}, {200, 90, 100}, {201, 90, 100}, {255, 64, 100},
    };
    for (const auto &c : cases) EXPECT_EQ(cen_meter_level(c.raw, c.floor), c.lev) << int(c.raw);
}

namespace {
// The co-processor's meter answer (request 57): {1, four raw levels}; other requests as cen_env.
u8 meter_answ[5] = {1, 0, 0, 0, 0};
int meter_hook(u32 dest, u32 from, u32 eve, const void *par, u32 len)
{
    const int r = cen_test::hook(dest, from, eve, par, len);
    mod_psc_pdu_req_t req;
    if (dest != MOD_PSC || eve != MOD_EVE_PSC_PDU_REQ || !par) return r;
    std::memcpy(&req, par, sizeof(req));
    if (req.frame[1] != 57) return r;
    auto *res = reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(req.res_handle));
    res->frame[2] = sizeof(meter_answ);
    std::memcpy(res->frame + 3, meter_answ, sizeof(meter_answ));
    return r;
}
std::vector<u16> meter_sent(const std::vector<cen_sent_t> &v)
{
    for (const auto &m : v)
        if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND && m.ind_kind() == TERM_IND_TEST_METER) {
            u16 got[4];
            std::memcpy(got, m.par.data() + MOD_TERM_IND_PAY_OFS + 1, sizeof(got));
            return std::vector<u16>(got, got + 4);
        }
    return {};
}
}

// The meter's channels: 0 and 1 read nothing below 90, 2 and 3 below 64, from the co-processor's
// answer and from a radio frame's level alike.
TEST_F(cen_tick, meter_channel_floors)
{
    start();
    mod_send_hook_set(meter_hook);
    cen_var.test_flg = 1;
    cen_var.meter_flg = 1;
    sent_take();
    // each channel once just below its floor and once at it or above
    static const struct { u8 raw[4]; std::vector<u16> lev; } answs[] = {
        {{89, 90, 63, 89}, {0, 19, 0, 18}},
        {{90, 89, 89, 63}, {19, 0, 18, 0}},
    };
    for (const auto &a : answs) {
        std::memcpy(meter_answ + 1, a.raw, sizeof(a.raw));
        post(MOD_EVE_SYSTEM_TIMER, mod_timer_par_t{SVC_HW_TIMER_CEN_RF_METER, 1});
        EXPECT_EQ(meter_sent(sent_take()), a.lev) << int(a.raw[0]) << " " << int(a.raw[1]);
    }
    static const struct { u8 chan, raw; u16 lev; } cases[] = {
        {0, 89, 0}, {0, 90, 19}, {1, 89, 0}, {1, 90, 19}, {2, 63, 0}, {2, 89, 18}, {3, 63, 0}, {3, 89, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.chan) + " level " + std::to_string(c.raw));
        mod_cen_rf_raw_t r = {};
        r.sn = 0x12345678;
        r.attr_id = 0x4100;
        r.rf_word = c.raw;
        r.chan = c.chan;
        post(MOD_EVE_CEN_RF_RAW, r);
        std::vector<u16> want(4, 0xFFFF);
        want[c.chan] = c.lev;
        EXPECT_EQ(meter_sent(sent_take()), want);
    }
    cen_var.test_flg = cen_var.meter_flg = 0;
}

TEST_F(cen_tick, storage_trouble_raised_while_a_write_is_kept_and_cleared_once_stored)
{
    const app_db_dev_rec_t panel = dev_add("ALA001", 0x7);
    start();
    const u32 trouble = panel.id | VDEV_ANOM2_BIT;
    tick();
    EXPECT_EQ(st_flg(trouble), 0u);
    svc_db_vfs_fault_set(1000000);                          // the storage takes no write
    EXPECT_EQ(app_db_set_area_ins_msk_put(0x1), 0u);
    log.clear();
    tick(2);
    EXPECT_EQ(st_flg(trouble), 1u);
    EXPECT_EQ(log.count("[CEN ] cen_store_proc: storage trouble raised"), 1) << log.all();
    // notified like every trouble of a device: the standard kinds
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 14 areas 00000007"), 1) << log.all();
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 10 areas 00000007"), 1);
    svc_db_vfs_fault_set(0);
    tick(5);
    EXPECT_EQ(st_flg(trouble), 0u);
    EXPECT_EQ(log.count("[CEN ] cen_store_proc: storage trouble cleared"), 1) << log.all();
    EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), "1");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 39 AND dev_id = " + std::to_string(panel.id)), "1");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_eve_anom"), "0");
    tick(10);
    EXPECT_EQ(log.count("storage trouble"), 2);             // nothing more while all is stored
}
