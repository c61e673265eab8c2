// mod_rf_kbd.cpp: the radio keypad decoder of MOD_RF: codes typed (0x4202, 0x4211), tags shown
// (0x4201) and the keypad's requests for texts, lists and commands (0x4999, answered on the radio
// FIFO). Runs on MOD_RF's thread, one attribute at a time.
#include <cstdio>
#include <cstring>
#include "devices/kbd_login.h"
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/util.h"

namespace {
// Serves radio keypads: typed codes and tags become arm and disarm requests for MOD_CEN, and
// requests for texts and lists are answered by radio. rf_kbd_act picks the handler by attribute
// id. kbd_code checks the code through the login function and kbd_tag looks the tag up among the
// enrolled devices, and both limit the areas to those of the keypad. kbd_pdu collects its answer
// as items in a kbd_answ_t and queues it on MOD_RF.
inline constexpr u32 KBD_ANSW_MAX = RF_TX_FRAME_MAX - 13 - 3;   // 0x4999 value bytes one frame carries

u32 kbd_armed(void) { return app_cen_exe_area_get(1); }

void kbd_test_act(const app_db_dev_rec_t *kbd)
{
    mod_cen_dev_act_t a = {};
    a.dev = *kbd;
    a.on_flg = 1;
    app_cen_exe_test_act(&a, 1);
}

// Callers pass either a user or a tag, never both, as the one on whose behalf the request is made.
void kbd_req_send(u32 eve, u8 src, u32 flag, u32 area_msk, const app_db_dev_rec_t *kbd, const app_db_user_rec_t *user,
                  const app_db_dev_rec_t *tag)
{
    mod_cen_ins_dis_req_t r = {};
    r.flag = flag;
    r.area_msk = area_msk;
    r.src = src;
    r.dev = *kbd;
    if (user) r.u.user = *user;
    if (tag) r.u.tag = *tag;
    if (!mod_send(MOD_CEN, eve, &r)) my_printf("[RF  ] kbd_req_send: request of keypad %u not sent\n", kbd->id);
}

// The code text of a code entry: {5 or 6, three bytes of packed digits} or five characters.
void kbd_code_text(const u8 *v, char *code)
{
    // Zeroing all 7 bytes also terminates the text after its five or six characters.
    memset(code, 0, 7);
    if (v[0] == 5 || v[0] == 6) {
        // Two digits share a byte, the high half first: {5, 0x12, 0x34, 0x50} gives "12345", and
        // the last half byte is not read.
        for (u32 i = 0; i < v[0]; i++) {
            u8 b = v[1 + i / 2];
            code[i] = char('0' + (i % 2 ? b & 15 : b >> 4));
        }
    } else {
        memcpy(code, v, 5);
    }
}

// Bytes 0 to 4 hold the code, byte 5 the request and byte 6 the areas asked for. Emergency and
// locate requests come first because they need no code, and they also work in maintenance. The
// other requests are not carried out in maintenance, and outside it they need a login.
void kbd_code(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (at->len < 7) return;
    const u8 *v = at->val;
    u8 req = v[5], area = v[6];
    auto answ = [&](u8 type, const app_db_user_rec_t *user, u8 value) {
        mod_cen_kbd_code_rf_answ(type, kbd_armed(), 0, kbd, user, at->id, 0, value);
    };
    // Indexed by req - 7, so the order of the bits must stay that of requests 7 to 10.
    static const u32 emergency[4] = {VDEV_MEDIC_BIT, VDEV_PANIC_BIT, VDEV_RAPINA_BIT, VDEV_TECNO_BIT};
    if (req >= 7 && req <= 10) {
        rf_pulse(kbd, emergency[req - 7], rx);
        answ(0, nullptr, 0);
        return;
    }
    if (req == 11 || req == 13) {
        u32 key = req == 11 ? 1 : 0;
        mod_send(MOD_CEN, MOD_EVE_CEN_LOCATE, &key);
        answ(0, nullptr, 0);
        return;
    }
    // Unknown requests are dropped before the code is checked and get no answer.
    if (req != 0 && req != 2 && req != 3 && req != 4 && req != 6) return;
    if (app_cen_exe_maint_tst()) {
        kbd_test_act(kbd);
        answ(8, nullptr, 0);
        return;
    }
    char typed[7];
    kbd_code_text(v, typed);
    const kbd_login_t l = kbd_login_req(rf_login_fn, MOD_LOGIN_KIND_RF_KBD, kbd->id, typed);
    memset(typed, 0, sizeof(typed));
    const mod_login_res_t &res = l.res;
    const u32 asked = l.asked, ok = l.ok;
    const app_db_user_rec_t *u = &res.user;
    // A duress login is accepted for status (0) and disarm (6) only. With the arm requests 2, 3
    // and 4 it falls through to the refusal below and the keypad gets answer 7.
    if (ok && (!res.duress_flg || req == 0 || req == 6)) {
        switch (req) {
        // Only areas allowed by the user, the keypad and the request together are armed: 0x07 &
        // 0x06 & 0x03 leaves 0x02. Request 3 differs from 2 just in its flag of 1.
        case 2: case 3:
            kbd_req_send(MOD_EVE_CEN_INS_REQ, CEN_SRC_KBD_CODE, req == 3, u->area_ins_msk & kbd->area_msk & area, kbd, u,
                         nullptr);
            break;
        case 4:
            kbd_req_send(MOD_EVE_CEN_INS_REQ, CEN_SRC_KBD_CODE, 0, u->area_grp_msk & kbd->area_msk & area, kbd, u, nullptr);
            break;
        // The area byte of the request is not used here: disarming covers all areas the user may
        // disarm on this keypad. Under duress it still goes ahead, with flag 1 and a
        // VDEV_RAPINA_BIT pulse after it.
        case 6:
            kbd_req_send(MOD_EVE_CEN_DIS_REQ, CEN_SRC_KBD_CODE, res.duress_flg ? 1 : 0, u->area_dis_msk & kbd->area_msk, kbd,
                         u, nullptr);
            if (res.duress_flg) rf_pulse(kbd, VDEV_RAPINA_BIT, rx);
            break;
        default: {
            // The state is taken over the armed areas of this keypad only, then translated into
            // the keypad's answer codes, with 1 for any state not listed.
            u32 st = mod_cen_kbd_cust_sys_st_get(kbd->area_msk & kbd_armed(), kbd);
            answ(st == 4 ? 8 : st == 1 ? 4 : st == 2 ? 5 : st == 3 ? 6 : 1, u, 0);
            break;
        }
        }
        return;
    }
    // Only a status request tells the keypad why the login failed: the tries left, or the wait in
    // seconds. The value is one byte, so a wait of 300 seconds goes out as 255.
    if (req == 0) {
        if (asked && (res.result == 2 || res.result == 7)) answ(2, nullptr, u8(res.tries_left));
        else if (asked && res.result == 3) answ(3, nullptr, u8(res.wait_sec > 255 ? 255 : res.wait_sec));
        else answ(0, nullptr, 0);
    } else {
        answ(req == 6 ? 0 : 7, nullptr, 0);
    }
}

// Byte 10 holds the request and byte 11 the areas asked for. No login is involved: an enrolled,
// enabled tag is enough.
void kbd_tag(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at)
{
    if (at->len < 12) return;
    const u8 *v = at->val;
    u8 req = v[10], area = v[11];
    if (req != 0 && req != 2 && req != 3 && req != 4) return;
    if (app_cen_exe_maint_tst()) {
        kbd_test_act(kbd);
        mod_cen_kbd_code_rf_answ(6, 0, 0, kbd, nullptr, ATTR_ALARM_KBD_TAG_4201_ID, 0, 0);
        return;
    }
    char text[RF_KBD_TAG_LEN + 1];
    app_db_dev_rec_t tag;
    u32 found = 0;
    if (!mod_rf_kbd_tag_str(v, text)) {
        MY_PRINTF_LIM("[RF  ] kbd_tag: tag of keypad %u with a digit above 15 refused\n", kbd->id);
    } else {
        char where[160];
        my_sprintf(where, "category_str = '%q' AND subcategory_str = '%q' AND sn_str = '%q' AND del_flg = 0 AND ena_flg = 1",
                   "ALARM", "ALA008", text);
        found = rf_dev_first_get(where, &tag);
    }
    // A disabled or deleted tag is answered just like an unknown one, or one with an invalid
    // digit.
    if (!found) {
        mod_cen_kbd_rfid_rf_answ(0, 0, 0, kbd, nullptr, 0);
        return;
    }
    const app_db_dev_par_rfid_t &t = tag.par.rfid;
    if (req == 0) {
        mod_cen_kbd_rfid_rf_answ(1, kbd_armed(), 0, kbd, &tag, 0);
    } else if (req == 4) {
        kbd_req_send(MOD_EVE_CEN_DIS_REQ, CEN_SRC_KBD_TAG, 0, t.area_dis & kbd->area_msk, kbd, nullptr, &tag);
    } else {
        // An arm request turns into a disarm when mod_cen_eve_pending_tst reports something for
        // the areas this tag may disarm within the request.
        u32 d = t.area_dis & kbd->area_msk & area;
        if (mod_cen_eve_pending_tst(d))
            kbd_req_send(MOD_EVE_CEN_DIS_REQ, CEN_SRC_KBD_TAG, 0, d, kbd, nullptr, &tag);
        else
            kbd_req_send(MOD_EVE_CEN_INS_REQ, CEN_SRC_KBD_TAG, 0, (req == 2 ? t.area_ins : t.area_insp) & kbd->area_msk & area,
                         kbd, nullptr, &tag);
    }
}

// ---- keypad requests (0x4999) ----

struct kbd_answ_t {
    // Byte 0 is the answer code, byte 1 the number echoed from the request, byte 2 the item count,
    // and the items follow from byte 3. The first three must be set before item() is called,
    // because it increments byte 2.
    u8 v[RF_DATA_MAX];
    u32 len = 0;
    u32 full = 0;                   // an item did not fit and was left out
    void item(u8 id, const void *p, u32 n)
    {
        // The limit is 216 - 13 - 3 = 200 bytes. len does not grow for an item left out, so a
        // shorter one after it can still go in.
        if (len + 2 + n > KBD_ANSW_MAX) {
            full = 1;
            return;
        }
        v[len] = id;
        v[len + 1] = u8(n);
        memcpy(v + len + 2, p, n);
        len += 2 + n;
        v[2]++;
    }
    void byte(u8 id, u32 b)
    {
        u8 x = u8(b);
        item(id, &x, 1);
    }
    // A long text is cut to the room left instead of being left out. The character conversion
    // works on the copy t, as s belongs to the caller.
    void text(u8 id, const char *s, u32 room)
    {
        char t[KBD_ANSW_MAX];
        u32 max = KBD_ANSW_MAX - 2 - len;
        if (room < max) max = room;
        size_t n = strnlen(s, max);
        memcpy(t, s, n);
        util_pnl_lat1_to_kpad(t, u32(n));
        item(id, t, u32(n));
    }
};

// Relays of the keypad's areas in automation mode (radio "ALA019" and bus "ALA037") and the board
// outputs "ALA020" (ord 9, 10) in automation mode: the n-th (from 0, id order) or the count.
u32 kbd_autom_walk(const app_db_dev_rec_t *kbd, u32 outputs, u32 n, app_db_dev_rec_t *hit)
{
    // With hit null the matches are counted, with hit set the n-th is fetched. Both go through the
    // same filter, so the counts given for request 5 fit the indexes used by requests 9 and 11.
    char where[200];
    if (outputs)
        my_sprintf(where, "category_str = '%q' AND subcategory_str = '%q' AND ord IN (9, 10) AND del_flg = 0", "ALARM",
                   "ALA020");
    else
        my_sprintf(where, "category_str = '%q' AND subcategory_str IN ('%q', '%q') AND del_flg = 0", "ALARM", "ALA019",
                   "ALA037");
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "id ASC", 0, 0, &q)) return 0;
    u32 cnt = 0;
    app_db_dev_rec_t r;
    while (app_db_dev_rec_fetch(&r, &q)) {
        // Relays must share an area with the keypad; for the board outputs the areas are not
        // looked at.
        u32 autom = outputs ? r.par.wire.wire_out_mode == 2 : (r.par.relay.mode == 2 && (r.area_msk & kbd->area_msk));
        if (!autom) continue;
        if (hit && cnt == n) {
            *hit = r;
            svc_db_qres_free(&q);
            return 1;
        }
        cnt++;
    }
    svc_db_qres_free(&q);
    // With hit set, getting here means there are n matches or fewer, so nothing was found.
    return hit ? 0 : cnt;
}

// No parameter of the record has to be tested here, so the query itself skips n rows and returns
// one.
u32 kbd_alarm_dev_nth(u32 n, app_db_dev_rec_t *hit)
{
    char where[64];
    my_sprintf(where, "category_str = '%q' AND del_flg = 0", "ALARM");
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "id ASC", n, 1, &q)) return 0;
    u32 ok = app_db_dev_rec_fetch(hit, &q);
    svc_db_qres_free(&q);
    return ok;
}

// The id goes out high byte first, the order in which kbd_switch reads one back.
void kbd_id_name(kbd_answ_t &a, u8 id_item, u8 name_item, const app_db_dev_rec_t &d)
{
    u8 b[4];
    rf_put32(b, d.id);
    a.item(id_item, b, 4);
    a.text(name_item, d.name_str, sizeof(d.name_str));
}

// The items after the request's header (4 bytes) that hold an id: 1 when found.
u32 kbd_req_item(const u8 *v, u32 len, u8 id, const u8 **val, u32 *n)
{
    // Items are {id, length, value}: with a 4-byte item at 3, the next starts at 3 + 2 + 4 = 9. A
    // length that runs past the attribute ends the search as not found.
    for (u32 pos = 3; pos + 2 <= len;) {
        u32 l = v[pos + 1];
        if (pos + 2 + l > len) return 0;
        if (v[pos] == id) {
            *val = v + pos + 2;
            *n = l;
            return 1;
        }
        pos += 2 + l;
    }
    return 0;
}

// Item 48 names the device and item 56 the wanted state. Item 49 in the answer says only that the
// device was accepted and the command passed on, not that it has switched.
void kbd_switch(const app_db_dev_rec_t *kbd, const u8 *v, u32 len, kbd_answ_t &a)
{
    const u8 *idv = nullptr, *onv = nullptr;
    u32 idn = 0, onn = 0;
    app_db_dev_rec_t d = {};
    u32 found = 0;
    if (kbd_req_item(v, len, 48, &idv, &idn) && idn == 4 && kbd_req_item(v, len, 56, &onv, &onn) && onn == 1) {
        d.id = rf_be32(idv);
        found = app_db_dev_load(&d) && !strcmp(d.category_str, "ALARM");
    }
    if (found && (!strcmp(d.subcategory_str, "ALA019") || !strcmp(d.subcategory_str, "ALA037"))) {
        mod_cen_relay_status_send(onv[0] == 1 ? 13 : 14, kbd->area_msk, &d, 0);
    } else if (found && !strcmp(d.subcategory_str, "ALA020") && (d.ord == 9 || d.ord == 10)) {
        mod_cen_wire_status_send(onv[0] == 1 ? 12 : 13, kbd->area_msk, &d);
    } else {
        found = 0;
    }
    a.byte(49, found);
}

void kbd_notify_list(const app_db_dev_rec_t *kbd, kbd_answ_t &a)
{
    // The order is the priority: the first kind with entries is sent alone. n is reset after each
    // miss, so with no entries at all item 54 goes out empty.
    static const u32 kinds[3] = {VDEV_ALARM_BIT, VDEV_TAMPER_MSK, VDEV_DOOR_BIT};
    u8 buf[200];
    u32 n = 0;
    for (u32 k : kinds) {
        n = 0;
        if (app_cen_exe_vdev_notify_list_get(kbd->area_msk, k, &n, buf, sizeof(buf)) && n > 0) break;
        n = 0;
    }
    a.item(54, buf, n > sizeof(buf) ? u32(sizeof(buf)) : n);
}

void kbd_area_tag(u32 n, kbd_answ_t &a)
{
    char where[48];
    // The keypad counts areas from 0 and tag_str from 1, so n = 0 looks for '1'.
    my_sprintf(where, "tag_str = '%lu'", (unsigned long)(n + 1));
    svc_db_qres_t q = nullptr;
    app_db_area_rec_t ar;
    if (!app_db_area_rec_select(0, where, nullptr, 0, 1, &q)) return;
    u32 ok = app_db_area_rec_fetch(&ar, &q);
    svc_db_qres_free(&q);
    if (!ok) return;
    a.text(43, ar.tag_str, sizeof(ar.tag_str));
    char label[161];
    if (!app_info_str_lang_translate(ar.label_str, label, sizeof(label))) snprintf(label, sizeof(label), "%s", ar.label_str);
    a.text(44, label, sizeof(label));
}

// The answer code is the request plus one, so request 5 is answered with 6. An unknown request is
// answered too, with an empty value.
void kbd_pdu(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (at->len < 3) return;
    const u8 *v = at->val;
    u8 req = v[0], n = v[1];
    kbd_answ_t a;
    a.v[0] = u8(req + 1);
    a.v[1] = n;
    a.v[2] = 0;
    a.len = 3;
    u32 cfg_taken = 0;
    switch (req) {
    case 1: {
        char msg[217] = {};
        // The message number doubles as the item id.
        app_info_kbd_pdu_msg_retrieve(n, msg, sizeof(msg));
        a.text(n, msg, sizeof(msg) - 1);
        break;
    }
    case 3: {
        const u8 *bv = nullptr;
        u32 bn = 0;
        // The battery byte is taken only when the request declares exactly one item and that item
        // is number 55.
        if (v[2] == 1 && kbd_req_item(at->val, at->len, 55, &bv, &bn) && bn == 1)
            rf_dev_act_send(kbd, VDEV_BAT_BIT, rf_bat_on(bv[0]), rx);
        u8 ver[3];
        ver[0] = u8(sys.info.kbd_cfg_ver >> 16), ver[1] = u8(sys.info.kbd_cfg_ver >> 8), ver[2] = u8(sys.info.kbd_cfg_ver);
        a.item(35, ver, 3);
        ver[0] = u8(sys.info.lang_ver >> 16), ver[1] = u8(sys.info.lang_ver >> 8), ver[2] = u8(sys.info.lang_ver);
        a.item(36, ver, 3);
        break;
    }
    case 5: {
        u32 devs = 0;
        const app_db_dev_par_kbd_t &k = kbd->par.kbd;
        app_db_dev_alarm_rec_cnt_get(&devs, "ALARM", "*", 0);
        a.byte(37, util_pnl_area_cnt_get());
        a.byte(38, kbd->area_msk);
        a.byte(39, kbd_autom_walk(kbd, 0, 0, nullptr));
        a.byte(40, kbd_autom_walk(kbd, 1, 0, nullptr));
        a.byte(41, (k.rfid_ena_flg ? 1 : 0) | (k.rfid_insp_flg ? 2 : 0) | (k.m_flg ? 8 : 0) | (k.p_flg ? 16 : 0) |
                       (k.r_flg ? 32 : 0));
        a.byte(42, devs);
        break;
    }
    case 7: kbd_area_tag(n, a); break;
    case 9: case 11: {
        app_db_dev_rec_t d;
        if (kbd_autom_walk(kbd, req == 11, n, &d)) kbd_id_name(a, 46, 47, d);
        break;
    }
    case 13: {
        app_db_dev_rec_t d;
        if (kbd_alarm_dev_nth(n, &d)) kbd_id_name(a, 50, 51, d);
        break;
    }
    case 15: {
        u32 m = kbd_armed() & kbd->area_msk;
        const u8 st[2] = {u8(m), u8(mod_cen_kbd_cust_sys_st_get(m, kbd))};
        a.item(45, st, 2);
        break;
    }
    case 17: kbd_switch(kbd, at->val, at->len, a); break;
    case 19: kbd_notify_list(kbd, a); break;
    case 23: {
        char sql[64];
        my_sprintf(sql, "UPDATE tbl_dev SET cfg_flg = 0 WHERE id = %lu", (unsigned long)kbd->id);
        // Remembered for later: the change is reported only after the answer has been handled, and
        // only if the update worked.
        cfg_taken = svc_db_exec(sql, nullptr);
        if (!cfg_taken) my_printf("[RF  ] kbd_pdu: configuration of keypad %u not cleared\n", kbd->id);
        break;
    }
    default: a.len = 0; break;          // answered with no value bytes
    }
    if (a.full) my_printf("[RF  ] kbd_pdu: answer %u to keypad %u cut to what one frame carries\n", req + 1, kbd->id);
    mod_rf_tx_msg_req_t r = {};
    r.dev_id = kbd->id;
    u32 sn = 0;
    rf_sn_of(kbd, &sn);
    r.sn = sn;
    r.attr_cnt = 1;
    r.kind = 5;
    r.data[0] = u8(ATTR_ALARM_KPAD_PDU_4999_ID >> 8);
    r.data[1] = u8(ATTR_ALARM_KPAD_PDU_4999_ID);
    r.data[2] = u8(a.len);
    memcpy(r.data + 3, a.v, a.len);
    // At most 3 + 200 = 203, so the length fits its byte.
    r.len = u8(3 + a.len);
    // Unlike a configuration in mod_rf_sen_cfg, an answer whose repeater data cannot be added is
    // not sent directly but given up with a log line.
    if (!mod_rf_tx_msg_req_repeater_integrate(kbd, &r, ATTR_ALARM_REPEATER_SRC_4441_ID) ||
        !mod_send(MOD_RF, MOD_EVE_RF_TX_MSG_REQ, &r))
        my_printf("[RF  ] kbd_pdu: answer %u to keypad %u not queued\n", req + 1, kbd->id);
    if (cfg_taken) {
        // The caller's record still has the old flag, so a copy with it cleared goes out with the
        // activity.
        app_db_dev_rec_t k = *kbd;
        k.cfg_flg = 0;
        rf_dev_act_send(&k, VDEV_CFG_BIT, 0, rx);
    }
    // In maintenance a request also counts as the keypad's walk test, but is answered as usual.
    if (app_cen_exe_maint_tst()) kbd_test_act(kbd);
}
}  // namespace

// Both code attributes share one handler, which puts at->id into its answers so that they refer to
// the one received.
void rf_kbd_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    switch (at->id) {
    case ATTR_ALARM_KBD_CODE_4202_ID: case ATTR_ALARM_KBD_CODE_4211_ID: kbd_code(dev, at, rx); break;
    case ATTR_ALARM_KBD_TAG_4201_ID: kbd_tag(dev, at); break;
    case ATTR_ALARM_KPAD_PDU_4999_ID: kbd_pdu(dev, at, rx); break;
    default: break;
    }
}
