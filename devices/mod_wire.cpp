// mod_wire.cpp: MOD_WIRE, the board's wired-line board. It keeps the wired interface ("ALA020")
// and its 19 children in the device store, configures the 22 lines, turns line changes into device
// activity for MOD_CEN and switches the six outputs (mod_wire_out.cpp).
//   MOD_EVE_COUNTDOWN_EXPIRED  {slot} slots 10..15: an output's on-time ended
//   MOD_EVE_PSC_IND_ITEM       item 48 (board information), item 52 (line change)
//   MOD_EVE_INSTALL            clear wire_var
//   MOD_EVE_WIRE_CFG           re-apply the outputs, send the line configuration (PDU 49)
//   MOD_EVE_WIRE_BOARD         {mod_wire_board_t} board present or absent
//   MOD_EVE_WIRE_SMS_ST        {0, 0, output, SMS sender} the output's state answered by SMS
//   MOD_EVE_WIRE_SIR           {u32 on} siren test of outputs 3 and 2
//   MOD_EVE_WIRE_LINE_FORCE    {mod_wire_line_force_t} an input's line type changed
//   MOD_EVE_WIRE_STATUS        {mod_wire_status_t} engine states and commands for the outputs
#include <cstdio>
#include <cstring>
#include "devices/mod_wire.h"
#include "devices/out_queue.h"
#include "engine/engine.h"
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/psc.h"
#include "runtime/sys.h"


// Links the wired-line board to the device store and the engine. A board item creates or updates
// the interface and its children through wire_board, which then posts the configuration event;
// line items go through wire_line, which compares them with wire_var.line_st and passes a change
// to the handler of that line. Those handlers report to MOD_CEN, mostly by wire_dev_act. Setting
// line_st to unknown makes a line's next report count as its first, which several handlers treat
// differently. The outputs are driven by the wire_out functions and share wire_var.
wire_var_t wire_var;

namespace {
// While this is null, wire_pdu_req uses mod_psc_pdu_req_cfm; once set, it takes the requests
// instead.
wire_pdu_fn_t wire_pdu_fn;

constexpr u8 WIRE_REQ_SRC_KEY = 7;                  // origin code of the wired key

// Wraps one change of a device for MOD_CEN. The line handlers pass mode 1 when the state was found
// at start-up, not seen to change.
void wire_dev_act(const app_db_dev_rec_t &dev, u32 kind, u32 on, u32 mode = 0)
{
    mod_cen_dev_act_t a = {};
    a.mode = mode;
    a.dev = dev;
    a.eve_msk = kind;
    a.on_flg = on;
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a))
        my_printf("[WIRE] wire_dev_act: device %u kind %08X not sent\n", dev.id, kind);
}

// An SMS state query of a relay output (ord 9, 10): "<name> ON OK" while on, else "<name> OFF OK".
struct wire_sms_st_t {
    // The event parameter is cast straight to this struct, so its layout must stay equal to the
    // sender's; the size check below catches a change in either record.
    u32 res0, res1;
    app_db_dev_rec_t dev;
    app_db_user_rec_t user;
};
static_assert(sizeof(wire_sms_st_t) == 676);
void wire_sms_st(const wire_sms_st_t *q)
{
    // Only relay outputs are answered; ord 9 is output 0 and ord 10 output 1.
    if (!app_info_dev_wire_relay_tst(&q->dev)) return;
    u32 on = 0;
    mod_wire_out_st_get(q->dev.ord - 9, &on, nullptr);
    if (!out_sms_st_answ(&q->dev, &q->user, on)) my_printf("[WIRE] wire_sms_st: answer not queued\n");
}

// The child's ord of line l: inputs 0..7 are ord 1..8, second zones 14..21 ord 12..19; 0 none.
u32 wire_line_ord(u32 l)
{
    if (l < 8) return l + 1;
    if (l >= 14 && l < WIRE_LINE_NUM) return l - 2;
    return 0;
}

// The high four bits are the major and the low four the minor number, both in decimal: 0x23 gives
// "2.3" and 0x1A gives "1.10".
u32 wire_fw_str(char *dst, u32 size, u8 fw) { return (u32)snprintf(dst, size, "%d.%d", fw >> 4, fw & 15); }

// Children 1..19 of a new interface, as the board carries them; stops at the first failed insert.
u32 wire_children_insert(const app_db_dev_rec_t &ifa)
{
    char in[33], out[33], key[33];
    app_info_str_lang_translate("@MSG_WIRE_IN_ID", in, sizeof(in));
    app_info_str_lang_translate("@MSG_WIRE_OUT_ID", out, sizeof(out));
    app_info_str_lang_translate("@MSG_WIRE_KEY_ID", key, sizeof(key));
    for (u32 ord = 1; ord <= 19; ord++) {
        app_db_dev_rec_t c;
        app_db_dev_rec_getdef(&c, "ALARM", "ALA020");
        memcpy(c.model_str, ifa.model_str, sizeof(c.model_str));
        memcpy(c.fw_ver_str, ifa.fw_ver_str, sizeof(c.fw_ver_str));
        c.ord = ord;
        // Children start without areas; only the key, ord 11, takes over those of the interface
        // below.
        c.area_msk = 0;
        char name[64];
        // Ords 1..8 are the inputs and 12..19 their second zones, named after the input they
        // belong to: ord 12 becomes "1a" and ord 19 "8a".
        if (ord <= 8 || ord >= 12) {
            c.par.wire.wire_type = 1;
            c.par.wire.cfg_wire_in_mode = 6;
            if (ord <= 8) snprintf(name, sizeof(name), "%s %u", in, ord);
            else snprintf(name, sizeof(name), "%s %ua", in, ord - 11);
        } else if (ord <= 10) {
            // Ords 9 and 10 are the outputs, numbered 1 and 2 in their names.
            c.par.wire.wire_type = 5;
            c.par.wire.wire_out_mode = 0;
            snprintf(name, sizeof(name), "%s %u", out, ord - 8);
        } else {
            c.par.wire.wire_type = 3;
            c.par.wire.pulse_flg = 0;
            // Mode 0 leaves the new key without effect, since wire_line_key ignores it until
            // another mode is set.
            c.par.wire.wire_key_mode = 0;
            c.area_msk = ifa.area_msk;
            snprintf(name, sizeof(name), "%s", key);
        }
        // A translated text may be longer than the name field, so it is ended at the field's size
        // before the copy.
        name[sizeof(c.name_str) - 1] = 0;
        memcpy(c.name_str, name, sizeof(c.name_str));
        if (!app_db_dev_rec_insert(&c, ifa.id)) {
            my_printf("[WIRE] wire_children_insert: child %u not inserted\n", ord);
            return 0;
        }
    }
    return 1;
}

void wire_board(const mod_wire_board_t *b)
{
    wire_var.present_flg = b->present_flg ? 1 : 0;
    app_db_dev_rec_t ifa;
    u32 have = wire_ifa_get(&ifa);
    // The store is changed only for a report that came from the board. A present board announced
    // without that flag just updates the present flags.
    if (wire_var.present_flg && b->from_psc_flg) {
        char fw[17];
        wire_fw_str(fw, sizeof(fw), b->fw);
        u32 done = 0;
        if (have) {
            char sql[160];
            // The condition is on parent_id, so the interface and its children get the firmware
            // text together.
            my_sprintf(sql, "UPDATE tbl_dev SET fw_ver_str = '%q' WHERE parent_id = %lu", fw, (unsigned long)ifa.parent_id);
            done = svc_db_exec(sql, nullptr);
            if (!done) my_printf("[WIRE] wire_board: firmware text not written\n");
        } else {
            // The catalogue is searched by the model byte as text, for example "0x05" for 5.
            char phy[8];
            snprintf(phy, sizeof(phy), "0x%02X", b->model);
            if (!app_info_brand_model_to_dev("ALARM", &ifa, phy, APP_INFO_BRAND_DEF, 0)) {
                my_printf("[WIRE] wire_board: no catalogue model %s, nothing created\n", phy);
            } else {
                snprintf(ifa.fw_ver_str, sizeof(ifa.fw_ver_str), "%s", fw);
                ifa.ord = 0;
                ifa.area_msk = app_cen_exe_area_capability_get();
                have = app_db_dev_rec_insert(&ifa, 0);
                if (!have) my_printf("[WIRE] wire_board: interface not inserted\n");
                // Children are created only under an interface that was itself inserted, and done
                // needs both to succeed.
                done = have && wire_children_insert(ifa);
            }
        }
        // Runs after a successful update or creation. The line states become unknown before the
        // configuration is posted, so the reports that follow are handled as first reports and not
        // dropped as unchanged.
        if (done) {
            mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
            memset(wire_var.line_st, WIRE_LINE_ST_UNKNOWN, sizeof(wire_var.line_st));
            mod_send(MOD_WIRE, MOD_EVE_WIRE_CFG, nullptr);
        }
        // The interface's second anomaly follows the board: cleared when it reports, set when it
        // is absent. Without a stored interface there is no device to report on.
        if (have) wire_dev_act(ifa, VDEV_ANOM2_BIT, 0);
    } else if (!wire_var.present_flg && have) {
        wire_dev_act(ifa, VDEV_ANOM2_BIT, 1);
    }
    sys_flg_set(sys.wire_board_flg, wire_var.present_flg);
}

// Line configuration of the 22 lines (7 bytes each) from the interface's children.
void wire_line_cfg_build(const app_db_dev_rec_t &ifa, u8 *d)
{
    memset(d, 0, WIRE_LINE_CFG_LEN);
    for (u32 l = 0; l < WIRE_LINE_NUM; l++) {
        u8 *r = d + 7 * l;
        if (l == 8 || l == 10) { r[0] = 3; continue; }
        if (l == 9) { r[0] = 4; continue; }
        if (l >= 11 && l <= 13) continue;
        app_db_dev_rec_t c;
        // A line whose child is missing gets type 6, the same value a newly created input carries.
        if (!wire_child_get(ifa.parent_id, wire_line_ord(l), &c)) { r[0] = 6; continue; }
        r[0] = (u8)c.par.wire.cfg_wire_in_mode;
        // Only inputs 0..7 in mode 2 or 5 carry parameters: the child's pulse count, then four
        // fixed bytes. Second zones send just their type.
        if (l < 8 && (r[0] == 2 || r[0] == 5)) {
            r[1] = (u8)c.par.wire.cfg_wire_in_pulse_n;
            r[2] = 117;
            r[3] = 48;
            r[4] = 7;
            r[5] = 208;
        }
    }
}

// Clears the pending configuration of the interface and its lines once the board confirmed it.
void wire_cfg_done(const app_db_dev_rec_t &ifa)
{
    svc_db_qres_t q = nullptr;
    char where[96];
    snprintf(where, sizeof(where), "parent_id = %u AND del_flg = 0", ifa.parent_id);
    // The rows are collected and the query is freed first, because the loop below updates the same
    // table.
    std::vector<app_db_dev_rec_t> devs;
    if (app_db_dev_rec_select(0, where, "ord ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) devs.push_back(d);
    }
    svc_db_qres_free(&q);
    for (auto &d : devs) {
        // Outputs and the key, ords 9..11, are not part of the line configuration, so their
        // pending flag is left alone.
        const u32 line = (d.ord >= 1 && d.ord <= 8) || (d.ord >= 12 && d.ord <= 19);
        if (!line && d.ord != 0) continue;
        char sql[64];
        snprintf(sql, sizeof(sql), "UPDATE tbl_dev SET cfg_flg = 0 WHERE id = %u", d.id);
        if (!svc_db_exec(sql, nullptr)) my_printf("[WIRE] wire_cfg_done: device %u still pending\n", d.id);
        // The record is sent along with the activity, so its copy of the flag has to agree with
        // the row.
        d.cfg_flg = 0;
        wire_dev_act(d, VDEV_CFG_BIT, 0);
    }
}

void wire_cfg(void)
{
    // Comes first because the outputs are to be re-applied even when no interface is stored.
    wire_out_reapply();
    app_db_dev_rec_t ifa;
    if (!wire_ifa_get(&ifa)) return;
    u8 d[WIRE_LINE_CFG_LEN];
    wire_line_cfg_build(ifa, d);
    u8 ans[8] = {}, n = 0;
    // Success needs an answer whose first byte is 1; the length is tested before that byte is
    // read. Otherwise cfg_flg stays set, so the configuration remains pending.
    if (wire_pdu_req(PSC_PDU_WIRE_LINE_CFG, d, sizeof(d), ans, sizeof(ans), &n) && n >= 1 && ans[0] == 1)
        wire_cfg_done(ifa);
    else
        my_printf("[WIRE] wire_cfg: line configuration refused, left pending\n");
}

// An input or second zone changed: its kind by the alarm mode, door, chime and line tamper.
void wire_line_in(const app_db_dev_rec_t &ifa, u32 l, u8 st)
{
    app_db_dev_rec_t c;
    if (!wire_child_get(ifa.parent_id, wire_line_ord(l), &c)) return;
    // Until the board has confirmed the interface's configuration, line changes are not passed on.
    if (app_cen_exe_cfg_pending_tst(ifa.id)) return;
    const u32 kind = app_cen_exe_alarm_kind_of_mode(c.mode);
    // This value shapes the alarm: 1 sends on and at once off, 2 keeps it on until the line leaves
    // state 1, and others send only the on.
    const u32 rep = c.par.wire.cfg_wire_in_alarm_mode;
    const u32 h24 = app_db_dev_alarm_mode_24h_tst(c.mode);
    if (st == 1) {
        wire_dev_act(c, kind, 1);
        if (rep == 1) wire_dev_act(c, kind, 0);
        // The door follows the line only where its end is also reported, and not for 24-hour alarm
        // modes.
        if (rep == 2 && !h24) wire_dev_act(c, VDEV_DOOR_BIT, 1);
        if (c.chime) {
            wire_dev_act(c, VDEV_CHIME_BIT, 1);
            if (rep == 1) wire_dev_act(c, VDEV_CHIME_BIT, 0);
        }
        // State 1 is a plain alarm, so a tamper left from state 2 or higher ends here.
        wire_dev_act(c, VDEV_TAMPER_BIT, 0);
        return;
    }
    // Any state other than 1 gets here, so going from alarm to tamper also ends the held alarm,
    // door and chime before the tamper is set.
    if (rep == 2) {
        wire_dev_act(c, kind, 0);
        if (!h24) wire_dev_act(c, VDEV_DOOR_BIT, 0);
        if (c.chime) wire_dev_act(c, VDEV_CHIME_BIT, 0);
    }
    wire_dev_act(c, VDEV_TAMPER_BIT, st >= 2);
}

// The wired key: closing arms (key mode 0) or toggles, opening disarms, a fault is its tamper.
void wire_line_key(const app_db_dev_rec_t &ifa, u8 st, u8 old)
{
    app_db_dev_rec_t k;
    // Mode 0 means the key is not in use. The choice between toggling and arming or disarming is
    // made by pulse_flg further down.
    if (!wire_child_get(ifa.parent_id, 11, &k) || !k.par.wire.wire_key_mode) return;
    if (old == WIRE_LINE_ST_UNKNOWN && st == 1) {
        // Undoes the store made by wire_line. A key found closed stays unknown; opening it then
        // stores 0 without disarming, and only the next closing arms or toggles.
        wire_var.line_st[9] = WIRE_LINE_ST_UNKNOWN;     // no arming from the state found at start-up
        return;
    }
    wire_var.line_st[9] = st;
    if (old == WIRE_LINE_ST_UNKNOWN && st == 0) return;
    if (st >= 2) {
        wire_dev_act(k, VDEV_TAMPER_C_BIT, 1, old == WIRE_LINE_ST_UNKNOWN);
        return;
    }
    wire_dev_act(k, VDEV_TAMPER_C_BIT, 0);
    app_db_exe_vdev_eve_tamper_rec_t t;
    // While a tamper of the key is still recorded, its movement neither arms nor disarms.
    if (app_db_exe_vdev_eve_tamper_get(k.id | VDEV_TAMPER_C_BIT, &t)) return;
    if (st == 1 && k.par.wire.pulse_flg) {
        if (!mod_send(MOD_CEN, MOD_EVE_CEN_TOGGLE, &k)) my_printf("[WIRE] wire_line_key: toggle not sent\n");
        return;
    }
    // A pulse key acts on closing alone, so its opening ends here.
    if (k.par.wire.pulse_flg) return;
    static mod_cen_ins_dis_req_t r;                        // MOD_WIRE's thread only; too large for its stack
    // Being static, the request still holds the previous one and must be cleared.
    memset(&r, 0, sizeof(r));
    r.area_msk = k.area_msk;
    r.src = WIRE_REQ_SRC_KEY;
    r.dev = k;
    // Only states 0 and 1 reach this point: 1 requests arming, 0 disarming of the key's areas.
    if (!mod_send(MOD_CEN, st == 1 ? MOD_EVE_CEN_INS_REQ : MOD_EVE_CEN_DIS_REQ, &r))
        my_printf("[WIRE] wire_line_key: request not sent\n");
}

// Tamper lines of four inputs each (11: ord 1..4, 12: ord 5..8).
void wire_line_in_tamper(const app_db_dev_rec_t &ifa, u32 l, u8 st, u32 mode)
{
    const u32 first = l == 11 ? 1 : 5;
    for (u32 ord = first; ord < first + 4; ord++) {
        app_db_dev_rec_t c;
        // Inputs with a mode above 2 do not take part in the shared tamper line; a missing child
        // is passed over without stopping the others.
        if (!wire_child_get(ifa.parent_id, ord, &c) || c.par.wire.cfg_wire_in_mode > 2) continue;
        if (app_cen_exe_cfg_pending_tst(c.id)) continue;
        wire_dev_act(c, VDEV_TAMPER_BIT, st == 1, mode);
    }
}

void wire_line(const mod_psc_ind_t *it)
{
    // The item has two data bytes after its length: the line number and its state.
    if (it->frame[1] != PSC_ITEM_WIRE_LINE || it->frame[2] != 2) {
        my_printf("[WIRE] wire_line: item of %u bytes refused\n", it->frame[2]);
        return;
    }
    const u32 l = it->frame[3];
    const u8 st = it->frame[4];
    // The range test must stay in front, as the line number indexes line_st. A repeated state ends
    // here and causes no second event.
    if (l >= WIRE_LINE_NUM || st == wire_var.line_st[l]) return;
    const u8 old = wire_var.line_st[l];
    wire_var.line_st[l] = st;
    app_db_dev_rec_t ifa;
    if (!wire_ifa_get(&ifa)) return;
    const u32 boot = old == WIRE_LINE_ST_UNKNOWN;       // first report since the board came up
    switch (l) {
    case 8:
    case 10:
        // a fault or tamper already active at start-up is reported as the state found
        if (boot && st == 0) return;
        wire_dev_act(ifa, l == 8 ? VDEV_ANOM_BIT : VDEV_TAMPER_A_BIT, st != 0, boot);
        return;
    case 9:
        wire_line_key(ifa, st, old);
        return;
    case 11:
    case 12:
        // Only state 1 is a tamper on these two lines, so a first report of anything else has
        // nothing to announce.
        if (boot && st != 1) return;
        wire_line_in_tamper(ifa, l, st, boot);
        return;
    case 13: {
        app_db_set_rec_t s;
        if (!app_db_set_load(&s) || !s.cen_reed_tamper_ena_flg) return;
        wire_dev_act(ifa, VDEV_TAMPER_B_BIT, st == 1, boot);
        return;
    }
    default:
        // Inputs and second zones have no start-up exception: a first report in state 1 raises the
        // alarm like a later one.
        wire_line_in(ifa, l, st);
        return;
    }
}

void wire_item(const mod_psc_ind_t *it)
{
    if (it->frame[1] == PSC_ITEM_WIRE_LINE) {
        wire_line(it);
    } else if (it->frame[1] == PSC_ITEM_WIRE_BOARD) {
        if (it->frame[2] != 4) {
            my_printf("[WIRE] wire_item: board item of %u bytes refused\n", it->frame[2]);
            return;
        }
        // The report is posted to this module as an event and handled by wire_board in its own
        // turn. from_psc_flg is what allows that handler to create or update devices.
        mod_wire_board_t b = {};
        b.present_flg = it->frame[3] ? 1 : 0;
        b.model = it->frame[5];
        b.fw = it->frame[6];
        b.from_psc_flg = 1;
        if (!mod_send(MOD_WIRE, MOD_EVE_WIRE_BOARD, &b)) my_printf("[WIRE] wire_item: board report not posted\n");
    }
}

// A line's type changed: its next report is taken afresh and its runtime flags are cleared.
void wire_line_force(const mod_wire_line_force_t *f)
{
    if (f->line >= WIRE_LINE_NUM || f->type_new == f->type_old) return;
    // Done before the lookups, so it also takes effect for lines that have no child.
    wire_var.line_st[f->line] = WIRE_LINE_ST_UNKNOWN;
    const u32 ord = wire_line_ord(f->line);
    app_db_dev_rec_t ifa, c;
    if (!ord || !wire_ifa_get(&ifa) || !wire_child_get(ifa.parent_id, ord, &c)) return;
    char sql[128];
    // A vdev_id is the device id combined with a kind bit, so masking the kind away matches all
    // the device's entries.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_st SET flg = 0 WHERE (vdev_id & %u) = %u", VDEV_DEV_ID_MSK, c.id);
    u32 ok = svc_db_ram_exec(sql, nullptr);
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_notify WHERE (vdev_id & %u) = %u", VDEV_DEV_ID_MSK, c.id);
    // The call stands in front of ok so that the delete runs even if the update failed.
    ok = svc_db_ram_exec(sql, nullptr) && ok;
    if (!ok) my_printf("[WIRE] wire_line_force: runtime flags of device %u not cleared\n", c.id);
}
}   // namespace

// Passing null returns wire_pdu_req to the normal board request.
void wire_pdu_fn_set(wire_pdu_fn_t fn) { wire_pdu_fn = fn; }

int wire_pdu_req(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    if (wire_pdu_fn) return wire_pdu_fn(code, data, n, out, out_max, out_len);
    return mod_psc_pdu_req_cfm(code, data, n, out, out_max, out_len);
}

u32 wire_ifa_get(app_db_dev_rec_t *ifa) { return app_db_dev_unique_info_get(ifa, "ALARM", "ALA020"); }

u32 wire_child_get(u32 parent_id, u32 ord, app_db_dev_rec_t *rec)
{
    // Parent 0 names no interface, so it is refused before the query.
    if (!parent_id) return 0;
    char where[96];
    snprintf(where, sizeof(where), "parent_id = %u AND ord = %u AND del_flg = 0", parent_id, ord);
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_dev_rec_select(0, where, nullptr, 0, 1, &q) && app_db_dev_rec_fetch(rec, &q);
    // Freed on both paths, whether or not the select or the fetch succeeded.
    svc_db_qres_free(&q);
    return ok;
}

int mod_wire(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_COUNTDOWN_EXPIRED:
        wire_out_expired(static_cast<const mod_countdown_expired_t *>(par)->slot);
        break;
    case MOD_EVE_PSC_IND_ITEM:
        wire_item(static_cast<const mod_psc_ind_t *>(par));
        break;
    case MOD_EVE_INSTALL: {
        // The reset is made under the lock, so another holder of wire_var.mx cannot see the
        // outputs half cleared.
        std::lock_guard<std::mutex> g(wire_var.mx);
        wire_var.present_flg = 0;
        // 0 is a known state, not unknown: until wire_board marks the lines, a report of 0 counts
        // as unchanged and a report of 1 as a real change.
        memset(wire_var.line_st, 0, sizeof(wire_var.line_st));
        memset(wire_var.out, 0, sizeof(wire_var.out));
        break;
    }
    case MOD_EVE_WIRE_CFG:
        wire_cfg();
        break;
    case MOD_EVE_WIRE_BOARD:
        wire_board(static_cast<const mod_wire_board_t *>(par));
        break;
    case MOD_EVE_WIRE_SMS_ST:
        wire_sms_st(static_cast<const wire_sms_st_t *>(par));
        break;
    case MOD_EVE_WIRE_SIR:
        wire_sir_test(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_WIRE_LINE_FORCE:
        wire_line_force(static_cast<const mod_wire_line_force_t *>(par));
        break;
    case MOD_EVE_WIRE_STATUS:
        wire_status(static_cast<const mod_wire_status_t *>(par));
        break;
    default: break;
    }
    return 1;
}
