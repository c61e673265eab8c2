// The bus-radio keyfob's rolling code: accepted only a little ahead of the stored counter, never
// twice, never without a code; far ahead it takes two frames in sequence to resynchronise.
#include "bus_env.h"

namespace {
u16 ahead(u16 c, u32 k)
{
    while (k--) c = bus_roll_step(c);
    return c;
}
mod_cen_bus_rf_dev_t fob_frame(u16 v, u8 n = 2)
{
    mod_cen_bus_rf_dev_t r = {};
    snprintf(r.sn_str, sizeof(r.sn_str), "BUSRF_351234");
    r.code = 5;
    r.data_len = n;
    r.data[0] = u8(v >> 8);
    r.data[1] = u8(v);
    return r;
}
}  // namespace

TEST_F(bus_env, keyfob_rolling_code_window)
{
    const u16 c0 = 0x1000;
    const app_db_dev_rec_t f = rf_dev("ALA042", 0, [&](app_db_dev_rec_t &r) { r.par.rem.busrf_rn = c0; });
    // each case runs against the stored counter the case before left
    const struct { const char *name; u16 v; u8 n; int ok; u16 stored; } cases[] = {
        {"the next counter", ahead(c0, 1), 2, 1, ahead(c0, 1)},
        {"the same frame again (replay)", ahead(c0, 1), 2, 0, ahead(c0, 1)},
        {"an older frame", c0, 2, 0, ahead(c0, 1)},
        {"16 ahead: within the window", ahead(c0, 17), 2, 1, ahead(c0, 17)},
        {"17 ahead: beyond it, not stored", ahead(c0, 34), 2, 0, ahead(c0, 17)},
        {"no code once enrolled", 0, 0, 0, ahead(c0, 17)},
        {"one data byte is no code", ahead(c0, 18), 1, 0, ahead(c0, 17)},
        {"far ahead, then not its successor: still refused", ahead(c0, 200), 2, 0, ahead(c0, 17)},
        {"far ahead once more", ahead(c0, 300), 2, 0, ahead(c0, 17)},
        {"... and its successor: resynchronised", ahead(c0, 301), 2, 1, ahead(c0, 301)},
        {"the pair replayed: refused", ahead(c0, 301), 2, 0, ahead(c0, 301)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t d = f;
        ASSERT_EQ(app_db_dev_load(&d), 1u);
        const mod_cen_bus_rf_dev_t r = fob_frame(c.v, c.n);
        EXPECT_EQ(mod_bus_dev_rem_roll_algo(&d, &r), c.ok);
        app_db_dev_rec_t back = f;
        ASSERT_EQ(app_db_dev_load(&back), 1u);
        EXPECT_EQ(back.par.rem.busrf_rn, c.stored);
        if (c.ok) {
            EXPECT_EQ(back.par.rem.busrf_rn_flg, 1u);
        }
    }
}

TEST_F(bus_env, keyfob_step_has_full_period)
{
    // every counter value comes round once: no value is reachable twice within the window
    u16 c = 0;
    u32 n = 0;
    do {
        c = bus_roll_step(c);
        n++;
    } while (c != 0 && n <= 65536);
    EXPECT_EQ(n, 65536u);
}
