// out_env.h: the fixture of the output-device modules: an installed database, the module's
// handler driven without threads, and a recording fake of MOD_RF and MOD_BUS: every transmit
// request is recorded and answered when the test says so.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "devices/out_queue.h"
#include "engine/cen_env.h"
#include "runtime/sys.h"

struct out_tx_t {                   // one transmit request the module posted
    u32 bus;                        // 1 to MOD_BUS
    u32 dev_id, tag, kind, live_cnt, extra, rep_attr;
    std::vector<u8> data;           // the attribute list
    // the value of the first attribute, as hex text
    std::string val(void) const
    {
        std::string s;
        char b[4];
        if (data.size() < 3) return s;
        for (u32 i = 0; i < data[2] && 3u + i < data.size(); i++) {
            snprintf(b, sizeof(b), "%02X", data[3 + i]);
            s += b;
        }
        return s;
    }
    u32 attr_id(void) const { return data.size() >= 2 ? (u32)data[0] << 8 | data[1] : 0; }
};

class out_env : public cen_env {
protected:
    mod_handler_t handler = nullptr;
    u32 self_id = MOD_NUM;
    u32 timer_idx = 0;
    std::vector<out_tx_t> tx;           // requests not answered yet, oldest first
    std::vector<cen_sent_t> other;      // every other message the module sent
    void SetUp() override
    {
        cen_env::SetUp();
        sys.bus_kind_flg = 1;
    }
    void TearDown() override
    {
        sys.bus_kind_flg = 0;
        cen_env::TearDown();
    }
    void use(mod_handler_t h, u32 id, u32 timer)
    {
        handler = h;
        self_id = id;
        timer_idx = timer;
        handler(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        handler(MOD_EVE_START, MOD_NUM, nullptr);
        sent_take();
    }
    // Takes the module's messages: requests into tx, posts to itself delivered, the rest kept.
    void collect(void)
    {
        for (u32 round = 0; round < 16; round++) {
            bool more = false;
            for (auto &m : sent_take()) {
                if ((m.dest == MOD_RF && m.eve == MOD_EVE_RF_TX_MSG_REQ) || (m.dest == MOD_BUS && m.eve == MOD_EVE_BUS_TX_MSG_REQ)) {
                    out_tx_t t = {};
                    t.bus = m.dest == MOD_BUS;
                    if (t.bus) {
                        mod_bus_tx_msg_req_t r;
                        memcpy(&r, m.par.data(), sizeof(r));
                        t.dev_id = r.dev_id, t.tag = r.tag, t.live_cnt = r.live_cnt, t.extra = r.extra;
                        t.data.assign(r.data, r.data + r.len);
                    } else {
                        mod_rf_tx_msg_req_t r;
                        memcpy(&r, m.par.data(), sizeof(r));
                        t.dev_id = r.dev_id, t.tag = r.tag, t.kind = r.kind, t.live_cnt = r.live_cnt, t.extra = r.extra;
                        t.rep_attr = r.repeater_attr;
                        t.data.assign(r.data, r.data + r.len);
                    }
                    tx.push_back(t);
                } else if (m.dest == self_id) {
                    deliver(m.eve, m.par);
                    more = true;
                } else {
                    other.push_back(m);
                }
            }
            if (!more) return;
        }
    }
    void deliver(u32 eve, const std::vector<u8> &par)
    {
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        if (!par.empty()) memcpy(buf.data(), par.data(), par.size());
        handler(eve, MOD_NUM, par.empty() ? nullptr : buf.data());
    }
    template <class T>
    void post(u32 eve, const T &par)
    {
        std::vector<u8> p(reinterpret_cast<const u8 *>(&par), reinterpret_cast<const u8 *>(&par) + sizeof(T));
        deliver(eve, p);
        collect();
    }
    void post0(u32 eve)
    {
        deliver(eve, {});
        collect();
    }
    // n ticks of the module's timer; the clock one second further every second tick.
    void tick(u32 n = 1)
    {
        for (u32 i = 0; i < n; i++) {
            static u32 half;
            if (++half % 2 == 0) store_test::clock_ts++;
            mod_timer_par_t t = {timer_idx, 0};
            post(MOD_EVE_SYSTEM_TIMER, t);
        }
    }
    // Answers the oldest request: ok 1 sent, 0 failed.
    void answer(u32 ok)
    {
        ASSERT_FALSE(tx.empty());
        out_tx_t t = tx.front();
        tx.erase(tx.begin());
        mod_rf_tx_msg_cfm_t c = {};
        c.dev_id = t.dev_id;
        c.tag = t.tag;
        c.ok = ok;
        c.live_cnt = (u8)t.live_cnt;
        c.len = (u8)t.data.size();
        memcpy(c.data, t.data.data(), t.data.size());
        c.extra = t.extra;
        post(t.bus ? MOD_EVE_BUS_TX_MSG_CFM : MOD_EVE_RF_TX_MSG_CFM, c);
    }
    // Ticks until a request is outstanding (at most n); true when one came.
    bool tick_until_tx(u32 n = 8)
    {
        for (u32 i = 0; i < n && tx.empty(); i++) tick();
        return !tx.empty();
    }
    // The configuration-pending reports sent: "<dev id> <on>[s]" each.
    std::string cfg_reports(void)
    {
        std::string s;
        for (auto &m : other) {
            if (m.dest != MOD_CEN || m.eve != MOD_EVE_CEN_DEV_ACT) continue;
            mod_cen_dev_act_t a;
            memcpy(&a, m.par.data(), sizeof(a));
            if (a.eve_msk != VDEV_CFG_BIT) continue;
            s += (s.empty() ? "" : " ") + std::to_string(a.dev.id) + " " + std::to_string(a.on_flg) + (a.mode == 1 ? "s" : "");
        }
        other.clear();
        return s;
    }
    static u32 cfg_flg(u32 id) { return std::stoul("0" + qf("SELECT cfg_flg FROM tbl_dev WHERE id = " + std::to_string(id))); }
};
