// cen_env.h: the engine's test fixture: an installed database on a fresh simulated board, MOD_CEN
// driven without threads (tick(n) posts the timer event n times, the clock one second further
// each time), and every module message recorded; MOD_CEN's own posts are fed back in order.
#pragma once
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include "engine/cen_eve.h"
#include "engine/cen_int.h"
#include "runtime/countdown.h"
#include "runtime/mod_int.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/rtc.h"
#include "runtime/util.h"
#include "store/store_env.h"
#include "system/system.h"

struct cen_sent_t {
    u32 dest, eve;
    std::vector<u8> par;
    u32 u32_at(u32 off) const
    {
        u32 v = 0;
        if (off + 4 <= par.size()) memcpy(&v, par.data() + off, 4);
        return v;
    }
    u32 ind_kind() const { return u32_at(MOD_TERM_IND_KIND_OFS); }      // MOD_EVE_TERM_IND
};

namespace cen_test {
inline std::mutex mx;
inline std::vector<cen_sent_t> sent;
inline std::deque<cen_sent_t> self;             // MOD_CEN's posts to itself, not yet delivered
// The monitor line and the cloud push, recorded as log lines ("<name>: called, ...").
inline void monitor_rec(const char *text, const char *, const app_db_dev_rec_t *)
{
    my_printf("[TEST] app_monitor_set: called, %s\n", text ? text : "");
}
inline void cld_rec(u32 kind, u32, u32 area_msk, u32, u32)
{
    my_printf("[TEST] app_cld_def_send: called, kind %u areas %08X\n", kind, area_msk);
}
inline cen_eve_out_t out_rec(void)
{
    cen_eve_out_t o = cen_eve_out_def;
    o.monitor_set = monitor_rec;
    o.cld = cld_rec;
    return o;
}
inline const cen_eve_out_t out_rec_tbl = out_rec();
inline int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    std::lock_guard<std::mutex> g(mx);
    cen_sent_t s{dest, eve, {}};
    if (par && len) s.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    if (dest == MOD_CEN) self.push_back(s);
    if (dest == MOD_PSC && eve == MOD_EVE_PSC_PDU_REQ && par) {
        // the co-processor confirms every request at once, with no data
        mod_psc_pdu_req_t req;
        std::memcpy(&req, par, sizeof(req));
        auto *res = reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(req.res_handle));
        res->ok = 1;
        res->frame[0] = 2;
        res->frame[1] = req.frame[1];
        res->frame[2] = 0;
        __atomic_store_n(&res->done, 1, __ATOMIC_RELEASE);
    }
    sent.push_back(std::move(s));
    return 1;
}
}

class cen_env : public store_env {
protected:
    static constexpr u32 T0 = 1736942400;
    void SetUp() override
    {
        store_env::SetUp();
        cen_test::sent.clear();
        cen_test::self.clear();
        mod_send_hook_set(cen_test::hook);
        // no countdown an earlier test left running (they are process-wide)
        for (u32 i = 0; i < MOD_COUNTDOWN_SLOT_NUM; i++) mod_countdown_set(i, 0, MOD_NUM, 0);
        prog_db_hooks_install();                    // as the start-up does
        system_hooks_install();                     // the terminal indications, as the start-up does
        open_db(true);
        // no devices but those a test adds; the settings of an installed panel in standard mode
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par; DELETE FROM sqlite_sequence WHERE name IN "
                              "('tbl_dev', 'tbl_dev_par')", nullptr), 1u);
        set_sql("wizard_step = 16, texit = 30, talarm = 180, tchime = 10, imq_ena_flg = 0, and_match_ena_flg = 0, "
                "cen_sir_ena_flg = 1, area_ins_msk = 0");
        areas(3);
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        cen_eve_out = &cen_eve_out_def;
        util_pnl_area_cnt_hook_set(nullptr);
        mod_rtc_cfg_hook = nullptr;
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    // The channels that are built are recorded instead of run (cen_test::out_rec).
    static void record_channels() { cen_eve_out = &cen_test::out_rec_tbl; }
    static void set_sql(const std::string &assign)
    {
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_set SET " + assign).c_str(), nullptr), 1u);
    }
    // n areas, all enabled, with their runtime rows.
    static void areas(u32 n)
    {
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_area; DELETE FROM sqlite_sequence WHERE name = 'tbl_area'", nullptr), 1u);
        for (u32 i = 0; i < n; i++) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            snprintf(a.tag_str, sizeof(a.tag_str), "A%u", i % 32);
            a.ena_flg = 1;
            ASSERT_EQ(app_db_area_rec_insert(&a), 1u);
        }
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr), 1u);
        for (u32 i = 0; i < n; i++) {
            app_db_exe_area_rec_t a;
            app_db_exe_area_rec_getdef(&a);
            a.myid = i;
            ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
        }
    }
    // Install and start MOD_CEN as the framework does; the tick's timer start from MOD_APP.
    void start()
    {
        mod_cen(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_cen(MOD_EVE_START, MOD_NUM, nullptr);
        mod_cen(MOD_EVE_CEN_TIMER_START, MOD_APP, nullptr);
        drain();
    }
    // Delivers MOD_CEN's own posts (and those they cause) in order.
    static void drain()
    {
        for (;;) {
            cen_sent_t m;
            {
                std::lock_guard<std::mutex> g(cen_test::mx);
                if (cen_test::self.empty()) return;
                m = cen_test::self.front();
                cen_test::self.pop_front();
            }
            std::vector<u8> buf(MOD_MSG_SIZE, 0);
            if (!m.par.empty()) memcpy(buf.data(), m.par.data(), m.par.size());
            mod_cen(m.eve, MOD_CEN, m.par.empty() ? nullptr : buf.data());
        }
    }
    // Feeds what module mod posted to itself back to its handler, in order, until nothing more
    // comes (20 rounds at most); every other message, as say() puts it, joined by spaces.
    static std::string pump_self(u32 mod, int (*handler)(u32, u32, void *), std::string (*say)(const cen_sent_t &))
    {
        std::string s;
        for (int guard = 0; guard < 20; guard++) {
            auto v = sent_take();
            if (v.empty()) break;
            for (const auto &m : v) {
                if (m.dest == mod) {
                    std::vector<u8> buf(MOD_MSG_SIZE, 0);
                    if (!m.par.empty()) memcpy(buf.data(), m.par.data(), m.par.size());
                    handler(m.eve, mod, m.par.empty() ? nullptr : buf.data());
                    continue;
                }
                if (!s.empty()) s += ' ';
                s += say(m);
            }
        }
        return s;
    }
    template <class T>
    static void post(u32 eve, const T &par)
    {
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &par, sizeof(T));
        mod_cen(eve, MOD_NUM, buf.data());
        drain();
    }
    static void tick(u32 n = 1)
    {
        for (u32 i = 0; i < n; i++) {
            store_test::clock_ts++;
            mod_timer_par_t t = {SVC_HW_TIMER_CEN, 1};
            post(MOD_EVE_SYSTEM_TIMER, t);
        }
    }
    static void catch_up(u32 sec)
    {
        store_test::clock_ts += sec;
        post(MOD_EVE_CEN_TIMER_SYNC, sec);
    }
    static std::vector<cen_sent_t> sent_take()
    {
        std::lock_guard<std::mutex> g(cen_test::mx);
        std::vector<cen_sent_t> v;
        v.swap(cen_test::sent);
        return v;
    }
    // "dest:eve" of every message, for the messages of interest (terminal indications as "T<kind>").
    static std::string trace(const std::vector<cen_sent_t> &v, std::initializer_list<u32> dests)
    {
        std::string s;
        for (const auto &m : v) {
            bool want = dests.size() == 0;
            for (u32 d : dests) want |= d == m.dest;
            if (!want) continue;
            if (!s.empty()) s += ' ';
            if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) s += 'T' + std::to_string(m.ind_kind());
            else s += std::to_string(m.dest) + ":" + std::to_string(m.eve);
        }
        return s;
    }
    // A device of a kind with its defaults, in areas, inserted.
    static app_db_dev_rec_t dev_add(const char *sub, u32 area_msk, u32 parent = 0, u32 ord = 0,
                                    void (*fix)(app_db_dev_rec_t &) = nullptr)
    {
        app_db_dev_rec_t r;
        app_db_dev_rec_getdef(&r, "ALARM", sub);
        snprintf(r.name_str, sizeof(r.name_str), "%s", sub);
        r.area_msk = area_msk;
        r.ena_flg = 1;
        r.ord = ord;
        if (fix) fix(r);
        EXPECT_EQ(app_db_dev_rec_insert(&r, parent), 1u);
        return r;
    }
    // A voice message file of the panel's own set (custom/audio/wav in the application folder).
    static void wav(u32 msg)
    {
        std::filesystem::create_directories("custom/audio/wav");
        char p[64];
        snprintf(p, sizeof(p), "custom/audio/wav/%05u.wav", msg);
        std::ofstream(p) << "RIFF";
    }
    static void act(const app_db_dev_rec_t &d, u32 kind, u32 on, u32 mode = 0)
    {
        mod_cen_dev_act_t a = {};
        a.mode = mode;
        a.dev = d;
        a.eve_msk = kind;
        a.on_flg = on;
        post(MOD_EVE_CEN_DEV_ACT, a);
    }
    static app_db_exe_area_rec_t area(u32 myid)
    {
        app_db_exe_area_rec_t a = {};
        svc_db_qres_t q = nullptr;
        std::string w = "myid = " + std::to_string(myid);
        EXPECT_EQ(app_db_exe_area_rec_select(0, w.c_str(), nullptr, 0, 1, &q), 1u);
        EXPECT_EQ(app_db_exe_area_rec_fetch(&a, &q), 1u);
        svc_db_qres_free(&q);
        return a;
    }
    static u32 st_flg(u32 vdev_id) { return std::stoul("0" + qr("SELECT flg FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(vdev_id))); }
    // The buzzer commands MOD_OUT received: "on" seconds per command (1111 on, 0 off).
    static std::string buzzer(const std::vector<cen_sent_t> &v)
    {
        std::string s;
        for (const auto &m : v)
            if (m.dest == MOD_OUT && m.eve == MOD_EVE_OUT_SET) {
                if (!s.empty()) s += ' ';
                s += std::to_string(m.u32_at(4) / 1000);
            }
        return s;
    }
};
