// mod_zel_req.cpp: the requests of an automation session. Each decides its result, builds its
// answer in the session's transmit frame and then acts (arming, disarming, an output, the clock).
// The user codes go to MOD_LOGIN, counted per client address, and are never logged.
#include <cstring>
#include <ctime>
#include "devices/devices.h"
#include "network/mod_zel.h"
#include "runtime/rtc.h"

// Field i as a terminated text of at most cap - 1 characters; 0 when missing or longer.
static u32 zel_field_str(const char *pay, u32 len, u32 i, char *out, u32 cap)
{
    const char *f;
    u32 n;
    // A text that is too long is refused, not cut: with the 7-byte code buffer, 6 characters pass
    // and 7 fail, so a longer code can't match by its beginning.
    if (!zel_field(pay, len, i, &f, &n) || n >= cap) return 0;
    memcpy(out, f, n);
    out[n] = 0;
    return 1;
}

// A result of 1 means only that the field exists, not that it is a clean number: "1a2" reads as
// 12. When the field is missing, v keeps the caller's value.
static u32 zel_field_u64(const char *pay, u32 len, u32 i, u64 *v)
{
    const char *f;
    u32 n;
    if (!zel_field(pay, len, i, &f, &n)) return 0;
    *v = zel_field_num(f, n);
    return 1;
}

// An answer with the result and no further fields. The handlers give '5' for a missing or unusable
// field, a refused code or a failed action, and '7' for an index with no entry behind it.
static void zel_fail(zel_ses_t *s, char letter, char result)
{
    zel_tx_answer(s, letter, result);
    zel_tx_end(s);
}

// The code check of "X" (no role filter) and of "I"/"D" (user and power user only). 1 accepted.
static u32 zel_login(zel_ses_t *s, const char *code, u32 roles_flg, mod_login_res_t *res)
{
    mod_login_req_t q = {};
    q.kind = MOD_LOGIN_KIND_ZEL;
    // Relies on the callers having bounded the code through zel_field_str.
    memcpy(q.code_str, code, strlen(code) + 1);
    if (roles_flg) {
        q.role_filter_flg = 1;
        q.list_kind = 1;
        // Two names back to back, each with its terminator: 5 bytes for USER and 10 for POWERUSER
        // make the 15 copied.
        memcpy(q.role_names, "USER\0POWERUSER", 15);
        q.name_cnt = 2;
    }
    // Attempts are counted per source text, so clients whose address can't be read share the
    // source "ADR ?".
    char adr[SOCKET_ADR_STR_SIZE] = "";
    if (!mod_tcp_client_info_get(s->client_id, adr, nullptr)) adr[0] = 0;
    adr[sizeof(adr) - 1] = 0;
    snprintf(q.src_str, sizeof(q.src_str), "ADR %s", adr[0] ? adr : "?");
    *res = {};
    zel_login_fn(&q, res);
    return res->result == MOD_LOGIN_RES_ACCEPTED || res->result == MOD_LOGIN_RES_NOTIFY;
}

// The answer "1" with the clock and a new session id shown to the client.
static void zel_tx_ok_rnd(zel_ses_t *s, char letter)
{
    // Stored before the answer is built, so the id the client reads is the one the session holds.
    s->ses_rnd = zel_rand_fn();
    zel_tx_answer(s, letter, '1');
    zel_tx_now(s);
    zel_tx_add_u32(s, s->ses_rnd);
    zel_tx_end(s);
}

u32 zel_req_connect(zel_ses_t *s, const char *pay, u32 len)
{
    char code[ZEL_CODE_MAX + 1];
    mod_login_res_t res;
    u64 min = 0;
    // The code is checked before the minutes, so a request with a good code and a bad duration
    // still goes through the login. The limit of 65535 minutes keeps the product with 60 well
    // within 32 bits.
    if (!zel_field_str(pay, len, 3, code, sizeof(code)) || !zel_login(s, code, 0, &res) ||
        !zel_field_u64(pay, len, 4, &min) || min > 65535) {
        zel_fail(s, 'X', '5');
        return 0;
    }
    // 30 minutes become 1800 seconds; 0 asks for a session without a time limit.
    s->length_sec = min == 0 ? ZEL_LEN_UNLIMITED : static_cast<u32>(min) * 60;
    s->ses_rnd = zel_rand_fn();
    zel_tx_answer(s, 'X', '1');
    zel_tx_now(s);
    zel_tx_add(s, ZEL_VER_STR);
    zel_tx_add_u32(s, s->ses_rnd);
    zel_tx_end(s);
    zel_st_set(s, s->client_id, ZEL_SHOWN_OPEN);
    zel_status_report();
    return 1;
}

u32 zel_req_areas(zel_ses_t *s)
{
    zel_tx_answer(s, 'Q', '1');
    zel_tx_now(s);
    zel_tx_areas(s, app_db_area_ena_get());
    zel_tx_end(s);
    return 1;
}

// ---- node tables and outputs ----

void zel_node_tbl_str(const u32 *flags, u32 n, u32 bit, char *out)
{
    u8 tbl[16] = {};
    // Node k is bit k % 8 of byte k / 8: node 10 alone sets 0x04 in byte 1, so the text begins
    // "0004". Nodes from 128 up have no place in the table.
    for (u32 k = 0; k < n && k < 128; k++)
        if (flags[k] >> bit & 1) tbl[k / 8] |= static_cast<u8>(1u << (k % 8));
    // Each pair's terminator is overwritten by the next pair, and the last one lands in byte 33 of
    // out.
    for (u32 i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02X", tbl[i]);
}

// States 2 and 3, which zel_req_relay_set writes for on and off, show as '1' and '0'.
char zel_out_st_chr(u32 st)
{
    switch (st) {
    case 3: return '0';
    case 2: return '1';
    case 1: return '2';
    case 4: return '3';
    case 6: return '4';
    case 5: return '5';
    default: return '?';
    }
}

// Counts up to the first index that can't be read. The total is also where the radio relays'
// numbers begin, so relay list and relay set must both use it to address the same output.
u32 zel_out_wire_cnt(void)
{
    u32 n = 0, st;
    while (n < 64 && mod_wire_zel_st_rd(n, &st)) n++;
    return n;
}

// The node flags of the automation bus; 0 when the device table cannot be read.
static u32 zel_nodes_rd(u32 *flags)
{
    app_db_dev_rec_t rec;
    u32 cnt = 0;
    memset(flags, 0, 128 * sizeof(u32));
    return app_db_dev_zel_info_rd(-1, &rec, flags, 128, &cnt);
}

u32 zel_req_status_a(zel_ses_t *s)
{
    u32 flags[128];
    u32 ok = zel_nodes_rd(flags);
    zel_tx_answer(s, 'S', '1');
    zel_tx_now(s);
    zel_tx_areas(s, app_cen_exe_area_get(0));
    zel_tx_areas(s, app_cen_exe_area_alarm_msk_get());
    zel_tx_areas(s, app_cen_exe_area_prealarm_msk_get());
    zel_tx_areas(s, app_cen_exe_area_alarm_notify_msk_get());
    // Flag bits 0 to 3 go out here as one table each, and zel_req_status_b sends bits 4 to 8.
    for (u32 bit = 0; bit < 4; bit++) {
        char t[33];
        if (ok) zel_node_tbl_str(flags, 128, bit, t);
        // The "-" keeps the later fields in their positions when the device table can't be read.
        zel_tx_add(s, ok ? t : "-");
    }
    zel_tx_areas(s, app_cen_exe_area_door_msk_get());
    zel_tx_end(s);
    return 1;
}

u32 zel_req_status_b(zel_ses_t *s)
{
    u32 flags[128];
    u32 ok = zel_nodes_rd(flags);
    zel_tx_answer(s, 's', '1');
    zel_tx_now(s);
    for (u32 bit = 4; bit < 9; bit++) {
        char t[33];
        if (ok) zel_node_tbl_str(flags, 128, bit, t);
        zel_tx_add(s, ok ? t : "-");
    }
    // Sixteen slots, wired outputs first and radio relays after them. Each holds the state's
    // character code, so an output that is on reads "31", while an unused slot stays "00".
    u8 out[16] = {};
    u32 k = 0, st = 0, wired = 0;
    for (; k < 16 && mod_wire_zel_st_rd(k, &st); k++) out[k] = static_cast<u8>(zel_out_st_chr(st));
    wired = k;
    // Relay numbers restart at 0 behind the wired outputs: with 3 wired, slot 3 shows relay 0.
    for (; k < 16 && mod_relay_zel_st_rd(k - wired, &st); k++) out[k] = static_cast<u8>(zel_out_st_chr(st));
    char t[33];
    for (u32 i = 0; i < 16; i++) snprintf(t + 2 * i, 3, "%02X", out[i]);
    zel_tx_add(s, t);
    zel_tx_end(s);
    return 1;
}

u32 zel_req_device(zel_ses_t *s, const char *pay, u32 len)
{
    u64 n = 0;
    app_db_dev_rec_t d = {};
    // The range test must come first: it makes the cast exact and keeps the node from becoming -1,
    // which zel_nodes_rd uses to read the whole table.
    if (!zel_field_u64(pay, len, 2, &n) || n >= 128 || !app_db_dev_zel_info_rd(static_cast<s32>(n), &d, nullptr, 0, nullptr)) {
        zel_fail(s, 'l', '5');
        return 0;
    }
    zel_tx_answer(s, 'l', '1');
    zel_tx_now(s);
    zel_tx_add_u32(s, d.id);
    zel_tx_add(s, d.model_str);
    zel_tx_areas(s, d.area_msk);
    zel_tx_add_u32(s, d.room_id);
    zel_tx_add(s, d.name_str);
    zel_tx_end(s);
    return 1;
}

u32 zel_req_relay_list(zel_ses_t *s, const char *pay, u32 len)
{
    u64 k = 0;
    if (!zel_field_u64(pay, len, 2, &k)) {
        zel_fail(s, 'r', '5');
        return 0;
    }
    u32 wired = zel_out_wire_cnt();
    app_db_dev_rec_t d = {};
    u32 kind = 2, sec = 0, found;
    if (k < wired) {
        found = mod_wire_zel_info_rd(static_cast<u32>(k), &d);
        // A wired output with a time is reported as kind 0 with its seconds, and one without as
        // kind 1. Relays follow the same scheme from their mode, with kind 2 for modes that are
        // neither monostable nor bistable.
        sec = d.par.wire.wire_out_mode_domo_par;
        kind = sec == 0 ? 1 : 0;
    } else {
        // Bounded before the cast, as a large 64-bit index would otherwise wrap onto an existing
        // relay.
        found = k - wired < 0xFFFFFFFFull && mod_relay_zel_info_rd(static_cast<u32>(k - wired), &d);
        if (d.par.relay.cfg_rele_mode == RELAY_MODE_MONOSTABLE) {
            kind = 0;
            sec = d.par.relay.mode_domo_mono_sec;
        } else {
            kind = d.par.relay.cfg_rele_mode == RELAY_MODE_BISTABLE ? 1 : 2;
        }
    }
    if (!found) {
        zel_fail(s, 'r', '7');
        return 0;
    }
    zel_tx_answer(s, 'r', '1');
    zel_tx_now(s);
    zel_tx_add_u32(s, d.id);
    zel_tx_add_u32(s, kind);
    zel_tx_add_u32(s, sec);
    zel_tx_add(s, d.name_str);
    zel_tx_end(s);
    return 1;
}

u32 zel_req_relay_set(zel_ses_t *s, const char *pay, u32 len)
{
    u64 k = 0, v = 0;
    u32 ok = zel_field_u64(pay, len, 3, &k) && zel_field_u64(pay, len, 4, &v) && k < 0xFFFFFFFFull;
    if (ok) {
        u32 wired = zel_out_wire_cnt(), st = v ? 2 : 3;
        // With 3 wired outputs, index 4 goes to relay 1. The output is written before the answer
        // is built, so the answer carries the outcome.
        ok = k < wired ? mod_wire_zel_st_wr(static_cast<u32>(k), st) : mod_relay_zel_st_wr(static_cast<u32>(k - wired), st);
    }
    if (!ok) {
        zel_fail(s, 'R', '5');
        return 0;
    }
    zel_tx_ok_rnd(s, 'R');
    return 1;
}

u32 zel_req_log(zel_ses_t *s, const char *pay, u32 len)
{
    u64 idx = 0;
    u32 top = 0, cnt = 0;
    if (!zel_field_u64(pay, len, 2, &idx) || !app_db_log_snap_get(&top, &cnt)) {
        zel_fail(s, 'L', '5');
        return 0;
    }
    app_db_log_rec_t r = {};
    // Indexes run from 0 to cnt - 1 within the snapshot; one beyond it gets '7', which sets it
    // apart from a log that can't be read.
    if (idx >= cnt || !app_db_log_snap_rd(top, static_cast<u32>(idx), &r)) {
        zel_fail(s, 'L', '7');
        return 0;
    }
    r.message_str[sizeof(r.message_str) - 1] = 0;
    char t[16];
    zel_ts_str(r.ts, t);
    zel_tx_answer(s, 'L', '1');
    // The date here is the record's own, where the other answers carry the current time.
    zel_tx_add(s, t);
    zel_tx_add_u32(s, r.eve);
    zel_tx_add_u32(s, r.dev_id);
    zel_tx_add(s, "1");
    zel_tx_add_u32(s, r.res);
    zel_tx_add(s, r.message_str);
    zel_tx_add_u32(s, r.user_id);
    zel_tx_add(s, r.message_str);
    zel_tx_end(s);
    return 1;
}

u32 zel_req_ins_dis(zel_ses_t *s, const char *pay, u32 len, u32 dis_flg)
{
    const char letter = dis_flg ? 'D' : 'I';
    char code[ZEL_CODE_MAX + 1], areas[33];
    mod_login_res_t res;
    // The login comes before the area list is looked at, so a missing list still uses up a code
    // check.
    if (!zel_field_str(pay, len, 3, code, sizeof(code)) || !zel_login(s, code, 1, &res) ||
        !zel_field_str(pay, len, 4, areas, sizeof(areas))) {
        zel_fail(s, letter, '5');
        return 0;
    }
    u32 msk = 0;
    util_pnl_area_str_to_msk(&msk, areas);
    // The answer is built before the request is posted: '1' says that the code was accepted, not
    // that the areas have changed state.
    zel_tx_ok_rnd(s, letter);
    mod_cen_ins_dis_req_t q = {};
    q.flag = dis_flg ? res.duress_flg : 1;
    // Areas beyond the user's rights are dropped silently: a request for mask 7 by a user allowed
    // 5 goes on as 5. Arming and disarming have separate rights.
    q.area_msk = msk & (dis_flg ? res.user.area_dis_msk : res.user.area_ins_msk);
    q.src = 10;
    if (!app_db_dev_unique_info_get(&q.dev, "ALARM", "ALA001")) my_printf("[ZEL ] zel_req_ins_dis: central unit not read\n");
    q.u.user = res.user;
    if (!mod_send(MOD_CEN, dis_flg ? MOD_EVE_CEN_DIS_REQ : MOD_EVE_CEN_INS_REQ, &q))
        my_printf("[ZEL ] zel_req_ins_dis: request not posted\n");
    return 1;
}

u32 zel_req_rtc(zel_ses_t *s, const char *pay, u32 len)
{
    const char *f;
    u32 n;
    // A missing or short date still answers '1' with the current time, so a client can read the
    // clock this way.
    if (!zel_field(pay, len, 3, &f, &n) || n < 14) {            // nothing to set
        zel_tx_ok_rnd(s, 'W');
        return 1;
    }
    u32 v[6] = {}, w[6] = {4, 2, 2, 2, 2, 2}, p = 0, ok = 1;
    // Every character must be a digit, including those past the 14 that are used, which are
    // otherwise ignored.
    for (u32 i = 0; i < n; i++) ok = ok && f[i] >= '0' && f[i] <= '9';
    // Cuts the text by the widths in w: "20240315083000" gives 2024, 3, 15, 8, 30, 0. The test of
    // ok keeps non-digits out of the sums.
    for (u32 i = 0; ok && i < 6; i++)
        for (u32 j = 0; j < w[i]; j++) v[i] = v[i] * 10 + static_cast<u32>(f[p++] - '0');
    // The date check takes day and month counted from 0, so 15 March is passed as 14 and 2.
    ok = ok && v[0] >= 1970 && util_rtc_date_valid_chk(v[2] - 1, v[1] - 1, v[0]) && util_rtc_time_valid_chk(v[3], v[4], v[5]);
    if (ok) {
        char text[64];                         // room for any u32, as the compiler counts
        snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", v[0], v[1], v[2], v[3], v[4], v[5]);
        mod_rtc_cfg_t cfg = {0, 1, ""};
        // The configured zone is read so that it can be handed back along with the new time; the
        // hook may be unset.
        if (!mod_rtc_cfg_hook || !mod_rtc_cfg_hook(&cfg)) cfg.zone_str[0] = 0;
        cfg.zone_str[sizeof(cfg.zone_str) - 1] = 0;
        ok = mod_rtc_date_time_put(nullptr, text, cfg.zone_str, cfg.zone_kind);
    }
    if (!ok) {
        zel_fail(s, 'W', '5');
        return 0;
    }
    // Built after the clock was set, so the time in the answer is already the new one.
    zel_tx_ok_rnd(s, 'W');
    return 1;
}
