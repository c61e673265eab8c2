// MOD_SIR: the engine's status commands become one status per siren, sent one at a time through
// a recording fake of MOD_RF and MOD_BUS, with the retries, the configuration and the guard.
#include "devices/out_env.h"
#include "runtime/timer.h"

namespace {
class sir_env : public out_env {
protected:
    void SetUp() override
    {
        out_env::SetUp();
        use(mod_sir, MOD_SIR, SVC_HW_TIMER_SIR);
    }
    static app_db_dev_rec_t siren(const char *sub, u32 area_msk, void (*fix)(app_db_dev_rec_t &) = nullptr)
    {
        static void (*f)(app_db_dev_rec_t &);
        f = fix;
        return dev_add(sub, area_msk, 0, 0, [](app_db_dev_rec_t &r) {
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x100000u + (u32)r.area_msk);
            r.par.sir.output_flg = 1;
            r.par.sir.talarm_fix_flg = 0;
            r.par.sir.chime = 0;
            if (f) f(r);
        });
    }
    void status(std::vector<u8> st, u32 area_msk, u8 target = 7)
    {
        mod_sir_status_t ev = {};
        ev.target = target;
        ev.area_msk = area_msk;
        memcpy(ev.st.b, st.data(), 6);
        post(MOD_EVE_SIR_STATUS, ev);
    }
    // Sends and confirms every queued row: "<dev id>:<status hex>" of each transmission, without
    // the sequence byte.
    std::string flush_all(void)
    {
        std::string s;
        while (tick_until_tx()) {
            if (!s.empty()) s += ' ';
            s += std::to_string(tx.front().dev_id) + ":" + tx.front().val().substr(0, 10);
            answer(1);
        }
        return s;
    }
};
}   // namespace

TEST_F(sir_env, status_is_derived_per_siren)
{
    static const struct {
        const char *name;
        u32 fix_118, chime, sir_areas;
        std::vector<u8> st;
        u32 area_msk;
        const char *want;           // status sent, or "" when none
    } cases[] = {
        {"alarm 300 s, fixed duration: 180",    1, 0, 1, {0, 0, 3, 0x01, 0x2C, 0}, 1, "00000300B4"},
        {"alarm 300 s, no fixed duration",      0, 0, 1, {0, 0, 3, 0x01, 0x2C, 0}, 1, "000003012C"},
        {"chime without the chime parameter",   0, 0, 1, {0, 0, 11, 0, 30, 0},     1, ""},
        {"chime with it: 10 s",                 0, 1, 1, {0, 0, 11, 0, 30, 0},     1, "00000B000A"},
        {"event sound for other areas",         0, 0, 1, {0, 0, 3, 0, 60, 0},      2, ""},
        {"recompute 101, nothing armed: none",  0, 0, 1, {101, 0, 0, 0, 0, 0},     0, ""},
        {"recompute 102, nothing armed: 1",     0, 0, 1, {102, 0, 0, 0, 0, 0},     0, "0100000000"},
        {"exit time: texit as level",           0, 0, 1, {5, 9, 2, 0, 0, 0},       1, "051E020000"},
        {"partly armed, no alert: sound 12",    0, 0, 1, {3, 0, 0, 0, 0, 0},       1, "03000C0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev WHERE subcategory_str = 'ALA016'", nullptr), 1u);
        static u32 f118, ch;
        f118 = c.fix_118, ch = c.chime;
        app_db_dev_rec_t r = siren("ALA016", c.sir_areas, [](app_db_dev_rec_t &d) {
            d.par.sir.talarm_fix_flg = f118;
            d.par.sir.chime = ch;
        });
        status(c.st, c.area_msk);
        EXPECT_EQ(flush_all(), *c.want ? std::to_string(r.id) + ":" + c.want : "");
    }
}

// A command queued while the queue is idle goes out at once, with the queue's tick started; the
// commands behind it wait for the ticks, one a tick, in queue order; the tick stops once nothing is
// left (no row, nothing outstanding) and the next command goes out at once again.
TEST_F(sir_env, an_idle_queue_sends_at_once_and_its_tick_runs_only_while_there_is_work)
{
    const app_db_dev_rec_t a = siren("ALA016", 1), b = siren("ALA016", 2), c = siren("ALA016", 4);
    EXPECT_EQ(sir_var.tick_run_flg, 0u);
    status({0, 0, 3, 0, 60, 0}, 7);
    ASSERT_EQ(tx.size(), 1u);                           // without a tick
    EXPECT_EQ(tx.front().dev_id, a.id);
    EXPECT_EQ(sir_var.tick_run_flg, 1u);
    EXPECT_EQ(sir_var.tick_first_flg, 1u);              // the first period is the longer one
    answer(1);
    EXPECT_TRUE(tx.empty());                            // the next waits for the tick
    static const u32 *order[] = {&b.id, &c.id};
    for (const u32 *id : order) {
        tick();
        ASSERT_EQ(tx.size(), 1u);
        EXPECT_EQ(tx.front().dev_id, *id);
        EXPECT_EQ(sir_var.tick_first_flg, 0u);
        answer(1);
    }
    tick();                                             // nothing left: the tick stops
    EXPECT_TRUE(tx.empty());
    EXPECT_EQ(sir_var.tick_run_flg, 0u);
    // unconfirmed, the tick runs on for the guard
    status({0, 0, 3, 0, 60, 0}, 1);
    ASSERT_EQ(tx.size(), 1u);
    tick(3);
    EXPECT_EQ(sir_var.tick_run_flg, 1u);
    answer(1);
    tick();
    EXPECT_EQ(sir_var.tick_run_flg, 0u);
}

TEST_F(sir_env, targets_filter_and_disabled_sirens)
{
    app_db_dev_rec_t a = siren("ALA015", 1), b = siren("ALA016", 1), bus = siren("ALA034", 1);
    app_db_dev_rec_t off = siren("ALA016", 1, [](app_db_dev_rec_t &d) { d.par.sir.output_flg = 0; });
    app_db_dev_rec_t excl = siren("ALA016", 1, [](app_db_dev_rec_t &d) { d.ena_flg = 0; });
    (void)off, (void)excl;
    status({0, 0, 3, 0, 60, 0}, 1, 3);                  // radio sirens only
    status({0, 0, 3, 0, 60, 0}, 1, 4);                  // bus sirens only
    std::vector<std::string> got;
    while (tick_until_tx()) {
        got.push_back(std::to_string(tx.front().dev_id) + (tx.front().bus ? " bus" : " rf") + " " + tx.front().val().substr(0, 10));
        answer(1);
    }
    // "33333333": the alarm sound of the ALA015 siren is left as it is
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(a.id) + " rf 000003003C", std::to_string(b.id) + " rf 000003003C",
                                             std::to_string(bus.id) + " bus 000003003C"}));
    // the filter's second character silences the alarm of ALA015 sirens only; '2' marks another
    set_sql("zel_sir_ala_eve_msk_str = '30233333'");
    status({0, 0, 3, 0, 60, 0}, 1, 3);
    status({0, 0, 4, 0, 60, 0}, 1, 3);
    got.clear();
    while (tick_until_tx()) {
        got.push_back(std::to_string(tx.front().dev_id) + " " + tx.front().val().substr(0, 10));
        answer(1);
    }
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(b.id) + " 000003003C", std::to_string(a.id) + " 000024003C",
                                             std::to_string(b.id) + " 000004003C"}));
}

TEST_F(sir_env, failures_are_retried_unless_newer_waits_and_the_guard_frees_the_module)
{
    app_db_dev_rec_t r = siren("ALA016", 1);
    status({0, 0, 3, 0, 60, 0}, 1);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().kind, 9u);
    EXPECT_EQ(tx.front().tag, 4u);
    EXPECT_EQ(tx.front().attr_id(), 0x4204u);
    EXPECT_EQ(tx.front().rep_attr, 0u);                 // served directly
    // three tries in all, then nothing more
    std::vector<u32> tries;
    while (tick_until_tx()) {
        tries.push_back(tx.front().live_cnt);
        EXPECT_EQ(tx.front().kind, tx.front().live_cnt == 3 ? 9u : 11u);
        answer(0);
    }
    EXPECT_EQ(tries, (std::vector<u32>{3, 2, 1}));
    // two commands queued: the first fails, its retry is dropped, the second goes out
    status({0, 0, 3, 0, 60, 0}, 1);
    status({1, 0, 0, 0, 0, 0}, 1);
    ASSERT_TRUE(tick_until_tx());
    const std::string first = tx.front().val();
    answer(0);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().val().substr(0, 2), "01");
    answer(1);
    EXPECT_FALSE(tick_until_tx());
    EXPECT_EQ(first.substr(0, 2), "00");
    // one at a time: a second row waits for the first's result; a lost result is failed by the guard
    status({0, 0, 3, 0, 60, 0}, 1);
    status({1, 0, 0, 0, 0, 0}, 1);
    ASSERT_TRUE(tick_until_tx());
    tick(20);
    EXPECT_EQ(tx.size(), 1u);
    tx.clear();                                         // the result never comes
    tick(OUT_QUEUE_GUARD_TICKS);
    EXPECT_EQ(sir_var.busy_flg, 1u);                    // the second row went out after the guard
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx.front().val().substr(0, 2), "01");
    (void)r;
}

TEST_F(sir_env, sequence_wraps_to_one)
{
    siren("ALA016", 1);
    sir_var.seq = 254;
    std::string seqs;
    for (int i = 0; i < 3; i++) {
        status({0, 0, 3, 0, 60, 0}, 1);
        ASSERT_TRUE(tick_until_tx());
        seqs += tx.front().val().substr(10, 2) + " ";
        answer(1);
    }
    EXPECT_EQ(seqs, "FF 01 02 ");
}

TEST_F(sir_env, configuration_sends_the_set_attributes_and_clears_pending)
{
    app_db_dev_rec_t r = siren("ALA016", 1, [](app_db_dev_rec_t &d) {
        d.par.sir.reed_tamper_flg = 1, d.par.sir.reed_tamper = 1;
        d.par.sir.shock_lev_flg = 1, d.par.sir.shock_lev = 2;
        d.par.sir.vol_flg = 0;
        d.par.sir.flash_flg = 1, d.par.sir.flash_prealarm = 1, d.par.sir.flash_onoff = 0, d.par.sir.flash_postalarm = 1;
        d.cfg_flg = 1;
    });
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET cfg_flg = 1 WHERE id = " + std::to_string(r.id)).c_str(), nullptr), 1u);
    post0(MOD_EVE_SIR_REFRESH);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().tag, 3u);
    EXPECT_EQ(tx.front().kind, 6u);
    EXPECT_EQ(tx.front().data, (std::vector<u8>{0x40, 0x10, 1, 1, 0x40, 0x14, 1, 7, 0x40, 0x26, 3, 1, 0, 1}));
    answer(0);                                          // fails: again with one try less, kind 8
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().kind, 8u);
    EXPECT_EQ(tx.front().live_cnt, 2u);
    answer(1);
    EXPECT_EQ(cfg_flg(r.id), 0u);
    EXPECT_EQ(cfg_reports(), std::to_string(r.id) + " 0");
    // a configuration that keeps failing stays pending
    mod_dev_cfg_req_t c = {};
    c.tries = 2;
    c.dev = r;
    post(MOD_EVE_SIR_CFG, c);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(tick_until_tx());
        answer(0);
    }
    EXPECT_FALSE(tick_until_tx());
    EXPECT_EQ(cfg_reports(), std::to_string(r.id) + " 1s");
}
