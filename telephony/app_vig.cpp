// app_vig.cpp: the receiving-centre report queue. app_vig_def_send and app_vig_test_send only
// write rows of tbl_exe_vig; MOD_PSTN (bearer 1), MOD_GSM (2) and the IP dispatcher (3) drain
// them. Any thread may queue: ord is taken from one counter under its own lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include "engine/engine.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "telephony/app_vig.h"

namespace {
// Builds report rows for the receiving-centre channels and queues them. A send takes one snapshot
// of the usable bearers, then for each matching channel narrows the areas, picks a bearer with its
// try counts, packs the payload, numbers the row and inserts it. The payload comes before the
// number, so a kind without a code uses none up. A telephone report with no bearer, or a row that
// cannot be inserted, becomes a failed line in the event log. This lock guards the order counter
// that the queueing threads share.
std::mutex vig_ord_mx;                      // sys.info.vig_seq_num

// A snapshot for one send: the bearer modules may change the flags right after it is taken, so the
// row's try counts must cope with a bearer that has gone.
struct vig_avail_t {
    u32 pstn, gsm, ip;                      // the bearer can be used now
    u32 wifi_mode;                          // of the Wi-Fi device, 0 without one
    u32 gsm4g;                              // the modem is the 4G kind
    u32 gsm_coming;                         // gsm: in its first bring-up, a last choice
};

vig_avail_t vig_avail_get(void)
{
    vig_avail_t a{};
    // written by the bearer modules on their threads
    a.pstn = __atomic_load_n(&sys.pstn_present_flg, __ATOMIC_ACQUIRE) && __atomic_load_n(&sys.pstn_line_st, __ATOMIC_ACQUIRE);
    a.gsm = __atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE) != 0;
    // gsm_coming is set only while the modem is not yet present; gsm then becomes 1 too, so gsm
    // alone means present or coming.
    a.gsm_coming = !a.gsm && __atomic_load_n(&sys.mod_gsm_coming_flg, __ATOMIC_ACQUIRE) != 0;
    if (a.gsm_coming) a.gsm = 1;
    a.gsm4g = __atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE) == 3;
    app_db_dev_rec_t d;
    if (app_db_dev_unique_info_get(&d, "ALARM", "ALA102")) a.wifi_mode = d.par.wifi.wifi_mode;
    u32 data_ena = 0;
    if (app_db_dev_unique_info_get(&d, "ALARM", "ALA004")) data_ena = d.par.gsm.data_ena_flg;
    // Modes 2 and 5 are enough by themselves; mode 4 counts only with data enabled on a 4G modem.
    // A device record that is not found leaves its value at 0.
    a.ip = a.wifi_mode == 2 || a.wifi_mode == 5 || (a.wifi_mode == 4 && data_ena && a.gsm4g);
    return a;
}

void ip_str(char *out, u32 adr) { util_pnl_ip_adr_bin_to_str(adr, out); }

// The code is read as hexadecimal and cut to its low 16 bits: 12345 becomes 0x2345, and text that
// is not hexadecimal gives 0.
u32 vig_accnt(const app_db_vig_rec_t *ch) { return static_cast<u32>(strtoul(ch->code_str, nullptr, 16)) & 0xFFFF; }

// Must run before vig_ip_payload, which packs the accnt set here into the message.
void vig_ip_copy(app_db_exe_vig_rec_t *r, const app_db_vig_rec_t *ch)
{
    ip_str(r->ip_adr_str, ch->ip.ip_adr);
    r->ip_port = ch->ip.ip_port;
    ip_str(r->ip_adr_alt_str, ch->ip.ip_adr_alt);
    r->ip_port_alt = ch->ip.ip_port_alt;
    r->udp_flg = ch->ip.udp_flg;
    snprintf(r->key_str, sizeof(r->key_str), "%s", ch->ip.key_str);
    r->accnt = vig_accnt(ch);
}

// The payload of an IP channel's row; 0 when the kind has no code in its table.
u32 vig_ip_payload(app_db_exe_vig_rec_t *r, const app_db_vig_rec_t *ch, u32 kind, const app_db_dev_rec_t *dev,
                   u32 areas, const app_db_user_rec_t *user)
{
    if (ch->prot == APP_VIG_PROT_CID) {
        u8 q = 0, g = 0;
        u16 c = 0, z = 0;
        return app_vig_adem_par_build(ch->inv_flg, kind, dev, areas, user, &q, &c, &g, &z) &&
               app_vig_sia_adem_pack(r->message_str, sizeof(r->message_str), r->accnt, q, c, g, z);
    }
    char prefix[2], text[17];
    return app_vig_sia_dcs_par_build(kind, dev, areas, user, prefix, text, sizeof(text)) &&
           app_vig_sia_dcs_pack(r->message_str, sizeof(r->message_str), r->accnt, prefix, text);
}

// Telephone rows use this one format whatever the channel's prot says. The account is taken from
// the channel, because vig_ip_copy does not run for them.
u32 vig_tel_payload(app_db_exe_vig_rec_t *r, const app_db_vig_rec_t *ch, u32 kind, const app_db_dev_rec_t *dev,
                    u32 areas, const app_db_user_rec_t *user)
{
    u8 q = 0, g = 0;
    u16 c = 0, z = 0;
    return app_vig_adem_par_build(ch->inv_flg, kind, dev, areas, user, &q, &c, &g, &z) &&
           app_vig_adem_pack(r->message_str, static_cast<u16>(vig_accnt(ch)), q, c, g, z);
}

// A device the panel does not have counts as free of trouble.
u32 vig_dev_trouble(const char *subcat)
{
    app_db_dev_rec_t d;
    return app_db_dev_unique_info_get(&d, "ALARM", subcat) && app_cen_exe_vdev_eve_anom_check(d.id);
}

// Queues the row; a failed insert is tried once more, then logged and written as a failed report.
void vig_put(app_db_exe_vig_rec_t *r, u32 kind)
{
    // The insert takes a pointer it may write through, so the second try uses a copy made before
    // the first.
    app_db_exe_vig_rec_t again = *r;
    if (app_db_exe_vig_put(r) || app_db_exe_vig_put(&again)) {
        // Only an IP report bound for the dispatcher needs this wake; rows for the landline or the
        // modem are left to their own modules.
        if (r->dev == APP_DB_EXE_DEV_WIFI && r->type == 1) mod_wifi_eve_vig_wake();
        return;
    }
    my_printf("[VIG ] report of kind %u to channel %u not queued\n", kind, r->num);
    app_vig_log_write(0, r->num, r->dev);
}

// The bearer a telephone channel's failed row names when none can be used: the landline when
// the panel has one (its line is down), else the modem's, whichever device the panel has.
u32 vig_tel_log_bearer(void)
{
    app_db_dev_rec_t d;
    if (__atomic_load_n(&sys.pstn_present_flg, __ATOMIC_ACQUIRE)) return APP_DB_EXE_DEV_PSTN;
    return app_db_dev_unique_info_get(&d, "ALARM", "ALA004") ? APP_DB_EXE_DEV_GSM : APP_DB_EXE_DEV_PSTN;
}

// Alarm, arming and disarming use the channel's own area masks; other kinds use the areas the
// panel supports. With areas 0110 and an alarm mask of 0100, only 0100 is reported. A result of 0
// makes the caller skip the channel.
u32 vig_area_filter(u32 kind, const app_db_vig_rec_t *ch, u32 area_msk)
{
    switch (kind) {
    case VIG_ALARM: return area_msk & ch->eve_alarm_area_msk;
    case VIG_INS: return area_msk & ch->eve_ins_area_msk;
    case VIG_DIS: return area_msk & ch->eve_dis_area_msk;
    default: return area_msk & app_cen_exe_area_capability_get();
    }
}

void vig_def_channel(const app_db_vig_rec_t *ch, const vig_avail_t &a, u32 kind, const app_db_dev_rec_t *dev,
                     u32 area_msk, u32 delay_s, const app_db_user_rec_t *user, u32 now)
{
    u32 areas = vig_area_filter(kind, ch, area_msk);
    if (!areas) return;
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) return;
    app_db_exe_vig_rec_t r;
    app_db_exe_vig_rec_getdef(&r);
    r.type = ch->type == APP_VIG_TYPE_IP ? 1 : 0;
    u32 extra = 0;
    if (ch->type == APP_VIG_TYPE_IP) {
        // A 4G modem is tested before the Wi-Fi state, so the dispatcher gets the row even when ip
        // is 0. The data link is requested if no connection runs, and the 5 seconds give it time
        // to come up; they are added even when it already runs.
        if (a.gsm4g) {
            if (!mod_ppp_internet_run_tst(1)) mod_ppp_run_set(PPP_RUN_VIG, 1);
            extra = 5;
            r.dev = APP_DB_EXE_DEV_WIFI;
            r.wifi_live_cnt = 3;
        } else if (a.ip) {
            r.dev = APP_DB_EXE_DEV_WIFI;
            r.wifi_live_cnt = 3;
        } else if (a.gsm) {
            r.dev = APP_DB_EXE_DEV_GSM;
        } else {
            // no path now: the IP dispatcher counts its tries as unanswered and logs it failed
            r.dev = APP_DB_EXE_DEV_WIFI;
            r.wifi_live_cnt = 3;
        }
        // The modem gets its tries even when the row starts at the dispatcher, so the count does
        // not depend on the bearer chosen above.
        r.gsm_live_cnt = a.gsm ? 3 : 0;
        r.par = kind == VIG_PERIODIC ? VIG_PAR_LINK_PERIODIC : VIG_PAR_REPORT;
        vig_ip_copy(&r, ch);
        if (!vig_ip_payload(&r, ch, kind, dev, areas, user)) return;
    } else {
        // With both bearers usable, the setting names the preferred one and trouble on that one
        // moves the report to the other. A modem still coming up loses its preference, but is
        // still taken when the landline is preferred and in trouble.
        if (a.pstn && a.gsm) {
            if (!set.gsm_priority_flg) r.dev = vig_dev_trouble("ALA005") ? APP_DB_EXE_DEV_GSM : APP_DB_EXE_DEV_PSTN;
            else r.dev = a.gsm_coming || vig_dev_trouble("ALA004") ? APP_DB_EXE_DEV_PSTN : APP_DB_EXE_DEV_GSM;
        } else if (a.pstn) {
            r.dev = APP_DB_EXE_DEV_PSTN;
        } else if (a.gsm) {
            r.dev = APP_DB_EXE_DEV_GSM;
        } else {
            // no line to dial on: failed now, never dropped without its row
            my_printf("[VIG ] report of kind %u to channel %u failed: no telephone bearer\n", kind, ch->id);
            app_vig_log_write(0, ch->id, vig_tel_log_bearer());
            return;
        }
        snprintf(r.telnum_a_str, sizeof(r.telnum_a_str), "%s", ch->tel.telnum_a_str);
        snprintf(r.telnum_b_str, sizeof(r.telnum_b_str), "%s", ch->tel.telnum_b_str);
        // Three tries for each number: 3 with one number, 6 with two. Each usable bearer gets the
        // full count, not just the one chosen.
        u32 tries = r.telnum_b_str[0] ? 6 : 3;
        r.gsm_live_cnt = a.gsm ? tries : 0;
        r.pstn_live_cnt = a.pstn ? tries : 0;
        if (!vig_tel_payload(&r, ch, kind, dev, areas, user)) return;
    }
    r.num = ch->id;
    // A report delayed by 10 seconds is due at now + 15 over a 4G modem and at now + 10 on a
    // telephone channel.
    r.ts = now + delay_s + extra;
    r.area_msk = areas;
    r.ord = app_vig_ord_next();
    // an SIA report is numbered once, here: its tries, on any bearer, carry that number (a failed
    // step leaves 0, numbered by its first exchange)
    if (r.type == 1 && r.par == VIG_PAR_REPORT && !app_db_vig_seq_next(ch->id, &r.sia_seq)) r.sia_seq = 0;
    vig_put(&r, kind);
}
}   // namespace

u32 app_vig_eve_bit(u32 kind)
{
    // The two special kinds are tested first because they borrow the bits of kinds 10 and 4. A
    // result of 0 means no channel can subscribe, and app_vig_def_send stops there.
    if (kind == VIG_EXP_KO) return 1u << 10;
    if (kind == VIG_EXP_TAMPER) return 1u << 4;
    if (kind >= 32 || kind == 17) return 0;
    return 1u << kind;
}

u32 app_vig_ord_next(void)
{
    // The lock covers both the increment and the read of its result, so two threads cannot take
    // the same number.
    std::lock_guard<std::mutex> g(vig_ord_mx);
    return ++sys.info.vig_seq_num;
}

void app_vig_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, u32 delay_s, u32 silent_flg,
                      const app_db_user_rec_t *user)
{
    my_printf("[VIG ] app_vig_def_send: called, kind %u areas %08X (silent %u)\n", kind, area_msk, silent_flg);
    vig_avail_t a = vig_avail_get();
    u32 bit = app_vig_eve_bit(kind);
    if (!bit) return;
    char where[64];
    snprintf(where, sizeof(where), "ena_flg AND NOT ((eve_msk & %u) = 0)", bit);
    // The channels are read first: a row's insert must not run inside the walk.
    std::vector<app_db_vig_rec_t> chs;
    // Starts as null because the free below also runs when the select has failed.
    svc_db_qres_t q = nullptr;
    app_db_vig_rec_t ch;
    if (app_db_vig_rec_select(0, where, "id ASC", 0, 0, &q))
        while (app_db_vig_rec_fetch(&ch, &q)) chs.push_back(ch);
    svc_db_qres_free(&q);
    // Read once, so the channels' rows share the same base time.
    u32 now = svc_db_clock_get();
    for (const auto &c : chs) vig_def_channel(&c, a, kind, dev, area_msk, delay_s, user, now);
}

void app_vig_test_send(u32 channel_id, const char *telnum, u32 bearer)
{
    vig_avail_t a = vig_avail_get();
    if (bearer == APP_DB_EXE_DEV_GSM) {
        if (!a.gsm) return;
    } else if (bearer == APP_DB_EXE_DEV_PSTN) {
        if (!a.pstn) return;
    } else if (bearer == APP_DB_EXE_DEV_WIFI) {
        // Narrower than the ip flag: mode 4 is refused here. A test over the modem's data link is
        // asked for with the modem as bearer and redirected further down.
        if (a.wifi_mode != 2 && a.wifi_mode != 5) return;
    } else {
        return;
    }
    char where[48];
    snprintf(where, sizeof(where), "id = %u AND ena_flg", channel_id);
    app_db_vig_rec_t ch;
    svc_db_qres_t q = nullptr;
    // At most one row is wanted, and the result is freed before the queue insert. An unknown or
    // disabled channel ends the test without a row.
    u32 found = app_db_vig_rec_select(0, where, nullptr, 0, 1, &q) && app_db_vig_rec_fetch(&ch, &q);
    svc_db_qres_free(&q);
    if (!found) return;
    u32 all = app_cen_exe_area_capability_get();
    app_db_exe_vig_rec_t r;
    app_db_exe_vig_rec_getdef(&r);
    r.test_mode = 1;
    r.type = ch.type == APP_VIG_TYPE_IP ? 1 : 0;
    r.num = ch.id;
    r.dev = bearer;
    if (ch.type != APP_VIG_TYPE_IP) {
        if (bearer == APP_DB_EXE_DEV_WIFI) {
            my_printf("[VIG ] test of telephone channel %u over IP refused\n", ch.id);
            return;
        }
        // The caller's number replaces only the first one; the second stays the channel's own.
        snprintf(r.telnum_a_str, sizeof(r.telnum_a_str), "%s", telnum && telnum[0] ? telnum : ch.tel.telnum_a_str);
        snprintf(r.telnum_b_str, sizeof(r.telnum_b_str), "%s", ch.tel.telnum_b_str);
        // One try for each number, and only on the bearer under test, so the result speaks for
        // that bearer alone.
        u32 tries = r.telnum_b_str[0] ? 2 : 1;
        if (bearer == APP_DB_EXE_DEV_GSM) r.gsm_live_cnt = tries;
        else r.pstn_live_cnt = tries;
        if (!vig_tel_payload(&r, &ch, VIG_PERIODIC, nullptr, all, nullptr)) return;
    } else {
        r.par = VIG_PAR_LINK_TEST;
        vig_ip_copy(&r, &ch);
        // A 4G modem carries the IP test over its data link, so the row goes to the dispatcher,
        // and test_mode 2 tells it from a plain Wi-Fi test. This must follow the assignment of
        // r.dev above.
        if (a.gsm4g && bearer == APP_DB_EXE_DEV_GSM) {
            mod_ppp_run_set(PPP_RUN_VIG, 1);
            r.dev = APP_DB_EXE_DEV_WIFI;
            r.test_mode = 2;
        }
        // A UDP channel keeps the try count that app_db_exe_vig_rec_getdef gave it.
        if (!r.udp_flg) r.wifi_live_cnt = 1;
        if (!a.gsm4g && bearer == APP_DB_EXE_DEV_GSM) r.gsm_live_cnt = 1;
        if (!vig_ip_payload(&r, &ch, VIG_PERIODIC, nullptr, all, nullptr)) return;
    }
    r.ts = svc_db_clock_get() + (a.gsm4g ? 5 : 0);
    r.area_msk = all;
    r.ord = app_vig_ord_next();
    vig_put(&r, VIG_PERIODIC);
}

void app_vig_log_write(u32 result, u32 channel_id, u32 bearer)
{
    // Indexed by bearer, from 1 to 3; slot 0 only fills the gap, and the range test below keeps
    // other values out of the table.
    static const char *const subcat[] = {nullptr, "ALA005", "ALA004", "ALA102"};
    my_printf("[VIG ] app_vig_log_write: channel %u bearer %u result %u\n", channel_id, bearer, result);
    if (bearer < 1 || bearer > 3) return;
    app_db_vig_rec_t ch{};
    ch.id = channel_id;
    app_db_dev_rec_t d;
    // The channel gives the line its name and the bearer's device gives it its id; if either
    // cannot be loaded, no event is saved and only the printed trace remains.
    if (!app_db_vig_load(&ch) || !app_db_dev_unique_info_get(&d, "ALARM", subcat[bearer])) return;
    // Only a result of exactly 1 is logged as a success.
    app_db_log_save(LOG_EVE_VIG, d.id, 0, result == 1 ? LOG_RES_OK : LOG_RES_KO, ch.name_str, nullptr);
}
