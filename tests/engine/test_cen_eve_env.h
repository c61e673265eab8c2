// test_cen_eve_env.h: the kind queues' fixture: the engine fixture with the notification channels
// recorded in order beside the module messages, and a trace of what one step sent:
//   log45 mon:@ALERT_MEDIC_ID sms7 vox7s vig5 zel45 cld7 tvcc8 mail   the channel calls ("s": silent)
//   T3                 a terminal indication (the status ones 0 and 35 only where asked)
//   sir8/180 tag8 conc8 bus16   siren, tag-reader, concentrator and bus-keypad status: sound/duration
//   relay4 wire5 scene4         relay, wired-output and scene events by type
#pragma once
#include <string>
#include "cen_env.h"
#include "engine/cen_eve.h"

namespace cen_eve_test {
inline constexpr u32 CALL = 1000;               // pseudo destination of a recorded channel call
inline void rec(const std::string &s)
{
    std::lock_guard<std::mutex> g(cen_test::mx);
    cen_test::sent.push_back(cen_sent_t{CALL, 0, std::vector<u8>(s.begin(), s.end())});
}
inline std::string msk(u32 m) { return "/M" + std::to_string(m); }
inline u32 log_save(u32 eve, u32 dev_id, u32 user_id, u32 res, const char *message, u32 *log_id)
{
    rec("log" + std::to_string(eve) + (res ? "r" + std::to_string(res) : ""));
    return app_db_log_save(eve, dev_id, user_id, res, message, log_id);
}
inline void monitor_set(const char *text, const char *, const app_db_dev_rec_t *) { rec(std::string("mon:") + text); }
inline void sms(u32 kind, const app_db_dev_rec_t *dev, u32, u32 area_msk, u32, u32 silent_flg, const app_db_user_rec_t *)
{
    rec("sms" + std::to_string(kind) + (silent_flg ? "s" : "") + (dev ? "" : "-") + msk(area_msk));
}
inline void vox(u32 kind, const app_db_dev_rec_t *, u32, u32 area_msk, u32, u32 silent_flg)
{
    rec("vox" + std::to_string(kind) + (silent_flg ? "s" : "") + msk(area_msk));
}
inline void vig(u32 kind, const app_db_dev_rec_t *, u32 area_msk, u32, u32 silent_flg, const app_db_user_rec_t *)
{
    rec("vig" + std::to_string(kind) + (silent_flg ? "s" : "") + msk(area_msk));
}
inline void zel(u32 eve_id, const app_db_dev_rec_t *, const app_db_user_rec_t *, u32 value, u32)
{
    rec("zel" + std::to_string(eve_id) + msk(value));
}
inline void cld(u32 kind, u32, u32 area_msk, u32, u32) { rec("cld" + std::to_string(kind) + msk(area_msk)); }
inline void tvcc(const app_db_dev_rec_t *, u32 log_id, u32 kind, u32) { rec("tvcc" + std::to_string(kind) + (log_id ? "" : "-")); }
inline u32 email_build(const app_db_dev_rec_t *, const app_db_dev_rec_t *, u32, char *out, u32, u32, u32, u32 tecno_flg)
{
    snprintf(out, 16, "%s", tecno_flg ? "tecno" : "alarm");
    return 1;
}
inline void email(const app_db_dev_rec_t *, const void *, const char *subject, const char *, const char *, u32, u32, u32)
{
    rec(std::string("mail:") + subject);
}
inline const cen_eve_out_t out = {log_save, monitor_set, sms, vox, vig, zel, cld, tvcc, email_build, email};
}

class cen_eve_env : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        cen_eve_out = &cen_eve_test::out;
        sys.alarm_wakeup_flg = 0;
    }
    void TearDown() override
    {
        cen_eve_out = &cen_eve_out_def;
        cen_env::TearDown();
    }
    // Areas of the mask fully armed (exit time over), the others disarmed.
    static void arm(u32 area_msk)
    {
        char sql[160];
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET ins_flg = ((%u >> myid) & 1), ins_sec = 0", area_msk);
        ASSERT_EQ(svc_db_ram_exec(sql, nullptr), 1u);
    }
    static std::string sound(const cen_sent_t &m, u32 st_ofs)
    {
        if (m.par.size() < st_ofs + 6) return "?";
        const u8 *s = m.par.data() + st_ofs;
        return std::to_string(s[2]) + "/" + std::to_string((s[3] << 8) | s[4]);
    }
    // The trace of the messages and calls (see the head of the file); with_status adds T0 and T35.
    static std::string eve_trace(const std::vector<cen_sent_t> &v, bool with_status = true, bool with_msk = false)
    {
        std::string s;
        auto add = [&](const std::string &t) { s += (s.empty() ? "" : " ") + t; };
        auto mk = [&](u32 m) { return with_msk ? cen_eve_test::msk(m) : std::string(); };
        for (const auto &m : v) {
            if (m.dest == cen_eve_test::CALL) {
                std::string t(m.par.begin(), m.par.end());
                if (!with_msk) t = t.substr(0, t.find("/M"));
                add(t);
            } else if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) {
                u32 k = m.ind_kind();
                if (k == TERM_IND_TOAST) add("toast");
                else if ((k != TERM_IND_STATUS_CEN && k != TERM_IND_STATUS_NOTIFY) || with_status) add("T" + std::to_string(k));
            } else if (m.dest == MOD_SIR && m.eve == MOD_EVE_SIR_STATUS) {
                add("sir" + sound(m, 5) + mk(m.par.size() >= 5 ? m.par[1] | m.par[2] << 8 | m.par[3] << 16 | m.par[4] << 24 : 0));
            } else if (m.dest == MOD_TAGREADER && m.eve == MOD_EVE_TAGREADER_STATUS) {
                add("tag" + sound(m, 9));
            } else if (m.dest == MOD_CONCRF && m.eve == MOD_EVE_CONCRF_STATUS) {
                add("conc" + sound(m, 9));
            } else if (m.dest == MOD_BUS && m.eve == MOD_EVE_BUS_VODREL_STATUS) {
                add("bus" + sound(m, 8).substr(0, sound(m, 8).find('/')));
            } else if (m.dest == MOD_RELAY && m.eve == MOD_EVE_RELAY_STATUS) {
                add("relay" + std::to_string(m.u32_at(0)) + mk(m.u32_at(4)));
            } else if (m.dest == MOD_WIRE && m.eve == MOD_EVE_WIRE_STATUS) {
                add("wire" + std::to_string(m.u32_at(8)) + mk(m.u32_at(12)));
            } else if (m.dest == MOD_SCENE && m.eve == MOD_EVE_SCENE_TRIG) {
                add("scene" + std::to_string(m.u32_at(0)));
            }
        }
        return s;
    }
    // Rows of a kind table as "st/sec/cnt" (id order); tables without cnt give "st/sec".
    static std::string rows(const std::string &tbl, bool with_cnt = true)
    {
        std::string s;
        svc_db_qres_t q = nullptr;
        std::string sql = "SELECT st, sec" + std::string(with_cnt ? ", cnt" : "") + " FROM tbl_exe_vdev_eve_" + tbl + " ORDER BY id";
        if (!svc_db_conn_query(SVC_DB_RAM, sql.c_str(), nullptr, 0, &q)) return "<error>";
        while (svc_db_step(q)) {
            if (!s.empty()) s += " ";
            s += std::string(svc_db_col_text(q, 0, nullptr)) + "/" + svc_db_col_text(q, 1, nullptr);
            if (with_cnt) s += std::string("/") + svc_db_col_text(q, 2, nullptr);
        }
        svc_db_qres_free(&q);
        return s;
    }
    static std::string log_codes(u32 dev_id)
    {
        std::string s;
        svc_db_qres_t q = nullptr;
        // (108 is the device's enrolment, written by the store)
        std::string sql = "SELECT eve FROM tbl_log WHERE eve <> 108 AND dev_id = " + std::to_string(dev_id) + " ORDER BY id";
        if (!svc_db_conn_query(SVC_DB_FILE, sql.c_str(), nullptr, 0, &q)) return "<error>";
        while (svc_db_step(q)) {
            if (!s.empty()) s += ' ';
            const char *t = svc_db_col_text(q, 0, nullptr);
            s += t ? t : "NULL";
        }
        svc_db_qres_free(&q);
        return s;
    }
    static std::string notify_rows(u32 vdev_id)
    {
        return qr("SELECT COALESCE(group_concat(area || ':' || cnt, ' '), '') FROM (SELECT area, cnt FROM tbl_exe_vdev_notify WHERE vdev_id = " +
                  std::to_string(vdev_id) + " ORDER BY area)");
    }
};
