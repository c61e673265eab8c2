// rf_env.h: the radio module's test fixture: an installed database (the engine's fixture), every
// module message recorded, the co-processor requests answered by a fake that records them, the
// user-code check answered by a fake, and MOD_RF's own posts delivered on request.
#pragma once
#include <functional>
#include <map>
#include "devices/mod_rf.h"
#include "engine/cen_env.h"
#include "runtime/psc.h"

struct rf_pdu_t {
    u8 code;
    std::vector<u8> data;
};

namespace rf_test {
inline std::vector<rf_pdu_t> pdus;
inline std::map<u8, std::vector<u8>> answers;       // the confirmation of a code (default {1})
inline std::map<u8, int> fails;                     // codes whose request fails
inline int pdu(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    pdus.push_back({code, std::vector<u8>(data, data + n)});
    if (fails.count(code)) return 0;
    auto it = answers.find(code);
    std::vector<u8> a = it != answers.end() ? it->second : std::vector<u8>{1};
    if (out_len) *out_len = u8(a.size());
    if (out && a.size() <= out_max) memcpy(out, a.data(), a.size());
    return 1;
}
inline mod_login_res_t login_res;
inline std::string login_code;
inline int login(mod_login_req_t *req, mod_login_res_t *res)
{
    login_code = req->code_str;
    *res = login_res;
    res->done = 1;
    return 1;
}
}

class rf_env : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        rf_test::pdus.clear();
        rf_test::answers.clear();
        rf_test::fails.clear();
        rf_test::login_res = {};
        rf_test::login_code.clear();
        rf_pdu_req_fn = rf_test::pdu;
        rf_login_fn = rf_test::login;
        mod_rf(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        rf_pdu_req_fn = mod_psc_pdu_req_cfm;
        rf_login_fn = mod_login_req_cfm;
        mod_countdown_set(RF_COUNTDOWN_SLOT, 0, MOD_NUM, 0);
        cen_env::TearDown();
    }
    // MOD_RF started (no devices registered) and the start's traffic forgotten.
    void rf_start()
    {
        mod_rf(MOD_EVE_START, MOD_NUM, nullptr);
        ASSERT_EQ(rf_var.start_flg, 1u);
        rf_test::pdus.clear();
        sent_take();
    }
    template <class T>
    static void rf_post(u32 eve, const T &par, u32 from = MOD_NUM)
    {
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &par, sizeof(T));
        mod_rf(eve, from, buf.data());
    }
    static mod_psc_ind_t item(u8 code, const std::vector<u8> &data)
    {
        mod_psc_ind_t it = {};
        it.frame[0] = u8(data.size() + 2);
        it.frame[1] = code;
        it.frame[2] = u8(data.size());
        memcpy(it.frame + 3, data.data(), data.size());
        return it;
    }
    // A radio frame of kind from serial sn with the attribute bytes, as item 34. Each is a new
    // transmission (the radio's memory of repeats is forgotten) unless repeat is set.
    static void frame(u8 kind, u32 sn, const std::vector<u8> &attrs, u32 radio_word = 0x000000A0, u8 signal = 1,
                      bool repeat = false)
    {
        if (!repeat) memset(rf_var.rep, 0, sizeof(rf_var.rep));
        std::vector<u8> d = {kind, u8(sn >> 24), u8(sn >> 16), u8(sn >> 8), u8(sn), 0, 0, 0, 0,
                             u8(radio_word >> 24), u8(radio_word >> 16), u8(radio_word >> 8), u8(radio_word), signal,
                             u8(attrs.size())};
        d.insert(d.end(), attrs.begin(), attrs.end());
        rf_post(MOD_EVE_PSC_IND_ITEM, item(RF_ITEM_FRAME, d), MOD_PSC);
    }
    static void tx_result(u8 r) { rf_post(MOD_EVE_PSC_IND_ITEM, item(RF_ITEM_TX_RES, {r}), MOD_PSC); }
    // Delivers the messages module mod posted to itself (and those they cause) to its handler, in order.
    static void self_drain(u32 mod, int (*handler)(u32, u32, void *))
    {
        for (;;) {
            cen_sent_t m;
            bool got = false;
            {
                std::lock_guard<std::mutex> g(cen_test::mx);
                for (auto it = cen_test::sent.begin(); it != cen_test::sent.end(); ++it)
                    if (it->dest == mod) {
                        m = *it;
                        cen_test::sent.erase(it);
                        got = true;
                        break;
                    }
            }
            if (!got) return;
            std::vector<u8> buf(MOD_MSG_SIZE, 0);
            memcpy(buf.data(), m.par.data(), m.par.size());
            handler(m.eve, mod, m.par.empty() ? nullptr : buf.data());
        }
    }
    void rf_self_drain() { self_drain(MOD_RF, mod_rf); }
    // A radio device of a kind with serial sn, enabled, in areas 1 and 2.
    static app_db_dev_rec_t rf_dev(const char *sub, u32 sn, std::function<void(app_db_dev_rec_t &)> fix = nullptr,
                                   u32 parent = 0, u32 ord = 0)
    {
        app_db_dev_rec_t r;
        app_db_dev_rec_getdef(&r, "ALARM", sub);
        snprintf(r.name_str, sizeof(r.name_str), "%s", sub);
        snprintf(r.sn_str, sizeof(r.sn_str), "%08X", sn);
        r.area_msk = 3;
        r.ena_flg = 1;
        r.ord = ord;
        if (fix) fix(r);
        EXPECT_EQ(app_db_dev_rec_insert(&r, parent), 1u);
        EXPECT_EQ(svc_db_exec(("UPDATE tbl_dev SET cfg_flg = " + std::to_string(r.cfg_flg) + " WHERE id = " +
                               std::to_string(r.id)).c_str(), nullptr), 1u);
        return r;
    }
    // The device activity MOD_RF sent to MOD_CEN: "<device id>:<kind name><+|->" each.
    static std::string acts(const std::vector<cen_sent_t> &v)
    {
        static const std::map<u32, const char *> names = {
            {VDEV_ALARM_BIT, "alarm"}, {VDEV_DOOR_BIT, "door"}, {VDEV_TAMPER_BIT, "tamper"}, {VDEV_BAT_BIT, "bat"},
            {VDEV_CHIME_BIT, "chime"}, {VDEV_ANTIMASK_BIT, "antimask"}, {VDEV_SHOCK_BIT, "shock"},
            {VDEV_MEDIC_BIT, "medic"}, {VDEV_PANIC_BIT, "panic"}, {VDEV_RAPINA_BIT, "holdup"},
            {VDEV_TECNO_BIT, "tecno"}, {VDEV_ANOM_BIT, "anom"}, {VDEV_SPV_BIT, "spv"}, {VDEV_CFG_BIT, "cfg"}};
        std::string s;
        for (const auto &m : v) {
            if (m.dest != MOD_CEN || m.eve != MOD_EVE_CEN_DEV_ACT) continue;
            mod_cen_dev_act_t a;
            memcpy(&a, m.par.data(), sizeof(a));
            auto it = names.find(a.eve_msk);
            if (!s.empty()) s += ' ';
            s += std::to_string(a.dev.id) + ":" + (it != names.end() ? it->second : "?") + (a.on_flg ? "+" : "-");
        }
        return s;
    }
    static std::vector<cen_sent_t> of(const std::vector<cen_sent_t> &v, u32 dest, u32 eve)
    {
        std::vector<cen_sent_t> r;
        for (const auto &m : v)
            if (m.dest == dest && m.eve == eve) r.push_back(m);
        return r;
    }
    static std::vector<rf_pdu_t> pdus_of(u8 code)
    {
        std::vector<rf_pdu_t> r;
        for (const auto &p : rf_test::pdus)
            if (p.code == code) r.push_back(p);
        return r;
    }
    static std::string hex(const std::vector<u8> &v)
    {
        std::string s;
        char b[4];
        for (u8 x : v) {
            snprintf(b, sizeof(b), "%02X", x);
            s += b;
        }
        return s;
    }
};
