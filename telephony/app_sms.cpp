// app_sms.cpp: the SMS notification builder: one tbl_exe_sms row per subscribed user with the
// finished text, the app push of every notification, test and answer SMS, and the SMS lines of
// the event log.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "telephony/app_notify.h"
#include "telephony/notify_int.h"

namespace {
// Turns an event kind into queued SMS rows. The kind's bit and the areas select users through an
// SQL filter, the text is put together from a translated key, names and a local date, and each row
// carries its own try count and due time. The app push follows once per event, with or without a
// modem. Test and answer messages skip the user filter and take the caller's number and text. The
// replaceable data-link test is the only variable state kept here.
struct sms_kind_t {
    const char *key;
    u8 dev_flg;                         // the device's name is added
};
// Indexed by kind; kind 20 has no text.
constexpr sms_kind_t sms_kind_tbl[] = {
    {"@SMS_INS_ID", 1}, {"@SMS_DIS_ID", 1}, {"@SMS_INSP_ID", 1}, {"@SMS_ALARM_ID", 1},
    {"@SMS_ALARM_VOX_A_ID", 1}, {"@SMS_ALARM_VOX_B_ID", 1}, {"@SMS_TAMPER_ID", 1}, {"@SMS_24H_M_ID", 1},
    {"@SMS_24H_P_ID", 1}, {"@SMS_24H_R_ID", 1}, {"@SMS_24H_T_ID", 1}, {"@SMS_POW_KO_ID", 0},
    {"@SMS_POW_OK_ID", 0}, {"@SMS_BAT_ID", 1}, {"@SMS_ANOM_ID", 1}, {"@SMS_DOMO_KO_ID", 1},
    {"@SMS_SPV_ID", 0}, {"@SMS_PERIODIC_ID", 0}, {"@SMS_SIM_ID", 0}, {"@SMS_SCAN_RF_ID", 1},
    {nullptr, 0}, {"@SMS_TAMPER_A_WIRE_ID", 1}, {"@SMS_TAMPER_B_WIRE_ID", 1}, {"@SMS_TAMPER_C_WIRE_ID", 1},
    {"@SMS_ANOM_WIRE_ID", 1},
};
constexpr u32 SMS_KIND_NUM = sizeof(sms_kind_tbl) / sizeof(sms_kind_tbl[0]);
constexpr const char *SMS_TXT_UNKNOWN = "???";
constexpr u32 SMS_INSP_TXT_MAX = 153;   // partial arming text before its area list

// Null covers both a kind past the table's end and a slot without a key, so callers need one test.
const sms_kind_t *sms_kind_get(u32 kind)
{
    return kind < SMS_KIND_NUM && sms_kind_tbl[kind].key ? &sms_kind_tbl[kind] : nullptr;
}

// out = "???" and 0.
int sms_txt_unknown(char *out, u32 size)
{
    snprintf(out, size, "%s", SMS_TXT_UNKNOWN);
    return 0;
}

// Appends " " + part when the whole stays shorter than limit; 1 appended.
int sms_txt_add(char *out, u32 limit, const char *part)
{
    // add counts the space and the part; with limit 160 and 150 characters present, a part of 8
    // gives 159 and fits, while one of 9 gives 160 and is refused, leaving out unchanged.
    size_t len = strlen(out), add = 1 + strlen(part);
    if (len + add >= limit) return 0;
    out[len] = ' ';
    // Copying add bytes takes the part's terminator along, since the space was counted in its
    // place.
    memcpy(out + len + 1, part, add);
    return 1;
}

app_notify_ppp_run_fn_t ppp_run_fn = nullptr;
}   // namespace

void app_notify_ppp_run_fn_set(app_notify_ppp_run_fn_t fn) { ppp_run_fn = fn; }
u32 app_notify_ppp_run_tst(void) { return ppp_run_fn ? ppp_run_fn() : mod_ppp_run_tst(); }

u32 app_sms_kind_bit(u32 kind)
{
    if (kind >= SMS_TAMPER_A_WIRE && kind <= SMS_TAMPER_C_WIRE) return 1u << 6;
    // This is the bit SMS_ANOM (14) gets from the line below, so one subscription covers both
    // kinds.
    if (kind == SMS_ANOM_WIRE) return 1u << 14;
    // The range test is needed because shifting a 32-bit value by 32 or more is undefined.
    return kind < 32 ? 1u << kind : 0;
}

// Returns the number of users, or -1 when the select fails. mask_col is pasted into the SQL and so
// must be a fixed column name. A bit of 0 matches nobody. An area counts whether it is in the
// user's arming or disarming mask. Without out, one row is enough to answer whether someone
// matches.
int notify_users_get(const char *mask_col, u32 bit, u32 area_msk, u32 ena_only, std::vector<app_db_user_rec_t> *out)
{
    char where[256];
    snprintf(where, sizeof(where),
             "LENGTH(telnum_str) > 0 AND NOT ((%s & %u) = 0) AND NOT (((area_ins_msk | area_dis_msk) & %u) = 0) AND "
             "del_flg = 0%s",
             mask_col, bit, area_msk, ena_only ? " AND ena_flg = 1" : "");
    svc_db_qres_t q = nullptr;
    if (!app_db_user_rec_select(0, where, "id ASC", 0, out ? APP_DB_USER_MAX : 1, &q)) return -1;
    app_db_user_rec_t u;
    int n = 0;
    while (app_db_user_rec_fetch(&u, &q)) {
        if (out) out->push_back(u);
        n++;
    }
    svc_db_qres_free(&q);
    return n;
}

int app_sms_msg_eve_build(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, char *out, u32 size,
                          const app_db_user_rec_t *user, u32 local_ts)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    const sms_kind_t *k = sms_kind_get(kind);
    if (!k) return sms_txt_unknown(out, size);
    if (kind == SMS_INSP) {
        char areas[UTIL_PNL_AREA_MAX + 1];
        util_pnl_msk_to_area_str(areas, area_msk, 0);
        // The buffer size passed is at most 154, that is 153 characters and the terminator, to
        // keep room for the area list in a 160-character text.
        if (!app_info_str_lang_translate(k->key, out, size < SMS_INSP_TXT_MAX + 1 ? size : SMS_INSP_TXT_MAX + 1) ||
            !sms_txt_add(out, size, areas))
            return sms_txt_unknown(out, size);
    } else if (!app_info_str_lang_translate(k->key, out, size)) {
        return sms_txt_unknown(out, size);
    }
    u32 dev_named = k->dev_flg && dev && dev->id != 0;
    // Kinds 0 to 2 name the user who acted instead of the device; clearing dev_named also makes
    // the panel's name follow.
    if (kind <= SMS_INSP && user && user->id != 0) {
        if (!sms_txt_add(out, size < APP_SMS_TXT_MAX ? size : APP_SMS_TXT_MAX, user->name_str))
            return sms_txt_unknown(out, size);
        dev_named = 0;
    }
    if (dev_named && !sms_txt_add(out, size, dev->name_str)) return sms_txt_unknown(out, size);
    app_db_dev_rec_t panel;
    if (!app_db_dev_unique_info_get(&panel, "ALARM", "ALA001")) return sms_txt_unknown(out, size);
    // When the named device is the panel itself, its name is already in the text and is not added
    // twice.
    if (!(dev_named && dev->id == panel.id) && !sms_txt_add(out, size, panel.name_str))
        return sms_txt_unknown(out, size);
    time_t t = local_ts;
    struct tm tm;
    if (gmtime_r(&t, &tm)) {
        char date[32];
        // tm_year counts from 1900, so 2031 is 131, and 131 % 100 prints as 2031 after the fixed
        // 20.
        snprintf(date, sizeof(date), "%02d/%02d/20%02d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                 tm.tm_hour, tm.tm_min);
        sms_txt_add(out, size, date);       // only when it fits
    }
    return 1;
}

int app_sms_msg_eve_essential_build(u32 kind, char *out, u32 size)
{
    if (!out || size == 0) return 1;
    const sms_kind_t *k = sms_kind_get(kind);
    // A failure still leaves readable text and the result stays 1, so a caller that tests it goes
    // on to write its log row.
    if (!k || !app_info_str_lang_translate(k->key, out, size)) sms_txt_unknown(out, size);
    return 1;
}

void app_sms_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                      u32 silent_flg, const app_db_user_rec_t *user)
{
    // The longer delay also reaches the push at the end, because the parameter itself is changed.
    if (app_notify_ppp_run_tst()) delay_sec += APP_SMS_PPP_DELAY_SEC;
    // A modem still coming up is enough here, whereas test and answer messages need one that is
    // present.
    if (__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE) || __atomic_load_n(&sys.mod_gsm_coming_flg, __ATOMIC_ACQUIRE)) {
        std::vector<app_db_user_rec_t> users;
        // A failed read is only logged: the list stays empty and the push still goes out.
        if (notify_users_get("sms_msk", app_sms_kind_bit(kind), area_msk, 1, &users) < 0)
            my_printf("[SMS ] app_sms_def_send: users of kind %u not read\n", kind);
        const u32 due = svc_db_clock_get() + delay_sec;
        struct tm tm;
        // The local calendar time is turned back into seconds as if it were UTC, because the text
        // builder uses gmtime_r. At UTC+1, a message due at 12:00 UTC shows 13:00. If the
        // conversion fails, the text shows UTC.
        const u32 local_due = mod_rtc_ts_to_local_tm(due, &tm) ? static_cast<u32>(timegm(&tm)) : due;
        for (const app_db_user_rec_t &u : users) {
            app_db_exe_sms_rec_t r = {};
            snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", u.telnum_str);
            // The result is not tested: a text that could not be built is queued as the unknown
            // marker.
            app_sms_msg_eve_build(kind, dev, area_msk, r.message_str, sizeof(r.message_str), user, local_due);
            r.silent_flg = silent_flg;
            r.user_id = u.id;
            r.type = SMS_TYPE_EVENT;
            r.num = kind;
            r.gsm_live_cnt = 3;
            r.ts = due;
            r.abort_msk = abort_msk;
            r.area_msk = area_msk;
            if (!app_db_exe_sms_put(&r))
                my_printf("[SMS ] app_sms_def_send: SMS of kind %u to user %u not queued\n", kind, u.id);
        }
    }
    mod_ssh_push_put(kind, dev, abort_msk, area_msk, delay_sec, silent_flg, user);
}

int app_sms_def_tst(u32 kind, u32 area_msk)
{
    // A failed read gives -1, which counts as nobody.
    return notify_users_get("sms_msk", app_sms_kind_bit(kind), area_msk, 0, nullptr) > 0;
}

void app_sms_test_send(const char *telnum, const char *text, u32 area_msk)
{
    if (!__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE)) return;
    app_db_exe_sms_rec_t r = {};
    snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", telnum ? telnum : "");
    snprintf(r.message_str, sizeof(r.message_str), "%s", text ? text : "");
    r.type = SMS_TYPE_TEST;
    r.gsm_live_cnt = 1;
    r.ts = svc_db_clock_get();
    r.abort_msk = area_msk;
    r.area_msk = area_msk;
    if (!app_db_exe_sms_put(&r)) my_printf("[SMS ] app_sms_test_send: not queued\n");
}

int app_sms_req_send(u32 kind, const char *telnum, const char *text, u32 area_msk)
{
    if (!__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE)) return 0;
    app_db_exe_sms_rec_t r = {};
    snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", telnum ? telnum : "");
    snprintf(r.message_str, sizeof(r.message_str), "%s", text ? text : "");
    app_db_user_rec_t u;
    // A number that belongs to no user leaves user_id at 0, and the row is queued all the same.
    if (telnum && app_db_cli_to_user_id_eva(telnum, &u)) r.user_id = u.id;
    r.type = SMS_TYPE_REQ;
    r.num = kind;
    r.gsm_live_cnt = 3;
    r.ts = svc_db_clock_get();
    r.abort_msk = area_msk;
    r.area_msk = area_msk;
    return app_db_exe_sms_put(&r) ? 1 : 0;
}

void app_sms_out_log_write(u32 sent, u32 user_id, const char *text)
{
    app_db_log_save(LOG_EVE_SMS_OUT, 0, user_id, sent ? LOG_RES_OK : LOG_RES_KO, text, nullptr);
}

void app_sms_in_log_write(u32 ok, u32 user_id, const char *text)
{
    app_db_log_save(LOG_EVE_SMS_IN, 0, user_id, ok ? LOG_RES_OK : LOG_RES_KO, text, nullptr);
}
