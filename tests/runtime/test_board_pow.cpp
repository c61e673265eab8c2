// MOD_POW and MOD_POW_BAT: mains and battery items as anomalies of the panel and the power-supply
// unit, on an installed database.
#include <gtest/gtest.h>
#include "engine/cen_env.h"
#include "runtime/board.h"
#include "runtime/psc.h"
#include "system/system.h"

namespace {
// Plays mains and battery readings into the two power modules and compares the anomalies and
// terminal indications that result. SetUp stores the panel and the supply unit as devices,
// installs both modules and discards the messages so far. item() then delivers a reading, and
// reports() turns the recorded messages into text in the order sent, emptying the recorder. Each
// case installs its module again, because the outcome depends on whether a reading is the first
// one and on what came before it.
class pow_env : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        system_hooks_install();                 // the terminal indications, as at start
        dev_add("ALA001", 1);
        dev_add("ALA101", 1);
        mod_pow(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_pow_bat(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        sent_take();
    }
    static void item(u32 mod, u8 code, std::vector<u8> d)
    {
        mod_psc_ind_t it = {};
        it.frame[0] = (u8)(d.size() + 2);
        it.frame[1] = code;
        it.frame[2] = (u8)d.size();
        memcpy(it.frame + 3, d.data(), d.size());
        // The module is chosen by mod and not by the item code, so the caller must pair them: 39
        // with MOD_POW, 40 with MOD_POW_BAT.
        if (mod == MOD_POW) mod_pow(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
        else mod_pow_bat(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
    }
    // "<subcategory> <kind> <on>" of each device activity, "T<kind>" of each terminal indication.
    static std::string reports(void)
    {
        std::string s;
        for (const auto &m : sent_take()) {
            if (!s.empty()) s += ' ';
            if (m.dest == MOD_TERM) { s += 'T' + std::to_string(m.ind_kind()); continue; }
            // "?" stands for a message of another kind and matches no expected text.
            if (m.dest != MOD_CEN || m.eve != MOD_EVE_CEN_DEV_ACT) { s += "?"; continue; }
            mod_cen_dev_act_t a;
            memcpy(&a, m.par.data(), sizeof(a));
            char b[64];
            snprintf(b, sizeof(b), "%s %X %u", a.dev.subcategory_str, a.eve_msk, a.on_flg);
            s += b;
        }
        return s;
    }
};
}

TEST_F(pow_env, mains_changes_raise_and_clear_the_supply_anomalies)
{
    // Readings 1 and 7 both end as state 1, reading 2 as state 2. A loss in the first reading
    // raises kind 2000, a loss after mains was present raises 800000. For {2, 7} the return clears
    // 800000 as well as 2000, though just 2000 had been raised. The T39 indication follows each
    // reading, even a repeated one.
    static const struct { const char *name; std::vector<u8> states; const char *want; u32 st; } cases[] = {
        {"first reading on: nothing to clear",       {1},       "T39", 1},
        {"lost at start-up: second anomaly kind",    {2},       "ALA101 2000 1 T39", 2},
        {"lost after on: main anomaly kind",         {1, 2},    "T39 ALA101 800000 1 T39", 2},
        {"second off raises nothing new",            {1, 2, 2}, "T39 ALA101 800000 1 T39 T39", 2},
        {"back: both kinds cleared",                 {2, 7},    "ALA101 2000 1 T39 ALA101 800000 0 ALA101 2000 0 T39", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the next value a first reading again; without it the case {2} would follow the
        // "on" state of the case before and give the other kind.
        mod_pow(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        for (u8 v : c.states) item(MOD_POW, 39, {v});
        EXPECT_EQ(reports(), c.want);
        EXPECT_EQ(mod_pow_st_rd(), c.st);
    }
}

TEST_F(pow_env, battery_levels_raise_and_clear_the_battery_anomalies)
{
    // Each item is a level and a charge in percent; level 1 is low, 2 and 3 are good. A low level
    // raises the panel's 20000 just when a good one came before, while a change to good clears
    // both the panel's 20000 and the unit's 4000. From {3, 90} to {3, 80} the level stays, so T40
    // alone is sent; an identical reading sends nothing.
    static const struct { const char *name; std::vector<std::vector<u8>> items; const char *want; u32 perc; } cases[] = {
        {"good first reading clears both",           {{3, 100}},            "ALA001 20000 0 ALA101 4000 0 T40", 100},
        {"low first reading raises nothing",         {{1, 10}},             "T40", 10},
        {"low after good: panel low battery",        {{3, 90}, {1, 20}},    "ALA001 20000 0 ALA101 4000 0 T40 ALA001 20000 1 T40", 20},
        {"good again clears panel and unit",         {{3, 90}, {1, 20}, {2, 50}},
         "ALA001 20000 0 ALA101 4000 0 T40 ALA001 20000 1 T40 ALA001 20000 0 ALA101 4000 0 T40", 50},
        {"same state and charge: nothing",           {{1, 10}, {1, 10}},    "T40", 10},
        {"charge only: indication only",             {{3, 90}, {3, 80}},    "ALA001 20000 0 ALA101 4000 0 T40 T40", 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_pow_bat(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        for (const auto &d : c.items) item(MOD_POW_BAT, 40, d);
        EXPECT_EQ(reports(), c.want);
        // The charge read back is that of the last item, also when no anomaly was raised for it.
        EXPECT_EQ(mod_pow_bat_perc_rd(), c.perc);
    }
}
