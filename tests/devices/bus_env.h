// bus_env.h: the bus module's test fixture, on the radio module's: an installed database, every
// module message recorded, the co-processor and the code check answered by the fakes of rf_env,
// the firmware waits recorded instead of slept, and MOD_BUS's own posts delivered on request.
#pragma once
#include "devices/mod_bus.h"
#include "rf_env.h"
#include "runtime/sys.h"

namespace bus_test {
inline std::vector<u32> sleeps;
inline void sleep_rec(u32 ms) { sleeps.push_back(ms); }
}

class bus_env : public rf_env {
protected:
    void SetUp() override
    {
        rf_env::SetUp();
        bus_test::sleeps.clear();
        bus_pdu_req_fn = rf_test::pdu;
        bus_login_fn = rf_test::login;
        bus_sleep_fn = bus_test::sleep_rec;
        mod_bus(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        bus_var.tx_ena = 1;
        sys.bus_kind_flg = 1;
    }
    void TearDown() override
    {
        bus_pdu_req_fn = mod_psc_pdu_req_cfm;
        bus_login_fn = mod_login_req_cfm;
        sys.bus_kind_flg = 0;
        rf_env::TearDown();
    }
    template <class T>
    static void bus_post(u32 eve, const T &par, u32 from = MOD_NUM)
    {
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &par, sizeof(T));
        mod_bus(eve, from, buf.data());
    }
    // A bus report {2, sn, attr_len, attributes} as item 69.
    static void report(u32 sn, const std::vector<u8> &attrs)
    {
        std::vector<u8> d = {2, u8(sn >> 24), u8(sn >> 16), u8(sn >> 8), u8(sn), u8(attrs.size())};
        d.insert(d.end(), attrs.begin(), attrs.end());
        bus_post(MOD_EVE_PSC_IND_ITEM, item(BUS_ITEM_REPORT, d), MOD_PSC);
    }
    static void bus_self_drain() { self_drain(MOD_BUS, mod_bus); }
    // A tick a second later (a row is due once the clock has passed its time).
    static void queue_tick()
    {
        store_test::clock_ts++;
        mod_timer_par_t t = {SVC_HW_TIMER_BUS, 0};
        bus_post(MOD_EVE_SYSTEM_TIMER, t);
    }
    // The frames sent with PDU 70, as "<sn hex> <attribute bytes hex>".
    static std::vector<std::string> frames()
    {
        std::vector<std::string> v;
        for (const auto &p : pdus_of(BUS_PDU_TX)) {
            if (p.data.size() < 5) continue;
            char sn[12];
            snprintf(sn, sizeof(sn), "%02X%02X%02X%02X", p.data[0], p.data[1], p.data[2], p.data[3]);
            v.push_back(std::string(sn) + " " + hex(std::vector<u8>(p.data.begin() + 5, p.data.end())));
        }
        return v;
    }
    static u32 rows(const char *cond = nullptr)
    {
        u32 n = 0;
        EXPECT_EQ(app_db_exe_bus_rec_cnt_get(&n, cond), 1u);
        return n;
    }
};
