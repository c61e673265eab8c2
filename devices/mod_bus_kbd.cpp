// mod_bus_kbd.cpp: the display keypads of the bus. Blocks to them (status, refresh, text, log
// line, automation item, code answer) go through MOD_BUS's command queue with 3 tries; their
// requests (a code, a tag, a page of the event log or of the automation list, a text) are answered
// here. A keypad's request is carried out for the user whose code was last accepted at that keypad,
// never for an identity named in the request. Runs on MOD_BUS's thread.
#include <cstdio>
#include <cstring>
#include <ctime>
#include "devices/kbd_login.h"
#include "devices/mod_bus.h"
#include "runtime/log.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// Builds the fixed-size blocks for the display keypads and answers what the keypads ask. On the
// way out, kbd_list reads the keypad rows, kbd_usable drops those that may not be written to, and
// the block is fitted to the keypad's area mask before it is queued. On the way in, bus_kbd_attr
// picks a handler by attribute id; the log, output and code handlers turn the request buffer into
// the answer in place. The two halves of a keypad session meet in bus_var.login: kbd_code records
// an accepted login there, and kbd_domo switches an output only while bus_kbd_login_get still
// finds it.
u32 bus_vodrel_status_send(const u8 *st6, u32 dev_id, u32 tries) { return bus_queue_put(dev_id, BUS_CMD_KBD_STATUS, tries, st6, 6); }
u32 bus_vodrel_msg_send(const u8 *b, u32 dev_id, u32 tries) { return bus_queue_put(dev_id, BUS_CMD_KBD_MSG, tries, b, 34); }
u32 bus_vodrel_log_send(const u8 *b, u32 dev_id, u32 tries) { return bus_queue_put(dev_id, BUS_CMD_KBD_LOG, tries, b, 48); }
u32 bus_vodrel_domo_send(const u8 *b, u32 dev_id, u32 tries) { return bus_queue_put(dev_id, BUS_CMD_KBD_DOMO, tries, b, 44); }
u32 bus_vodrel_alarm_send(const u8 *b, u32 dev_id, u32 tries) { return bus_queue_put(dev_id, BUS_CMD_KBD_ALARM, tries, b, 13); }

namespace {
const char *const BUS_KBD_MSG_OWNER = "VODREL_MSG_UPD";     // maintenance owner of a text download
const char *const KBD_WHERE = "category_str = 'ALARM' AND subcategory_str = 'ALA055' AND ord = 0 AND del_flg = 0";

// A keypad that may be sent blocks: no configuration pending, enabled, output on.
u32 kbd_usable(const app_db_dev_rec_t *k)
{
    // The pending test is made on the parent row, while the enable and output flags are read from
    // the keypad's own row.
    return !app_cen_exe_cfg_pending_tst(k->parent_id) && k->ena_flg && k->par.vodrel.output_flg;
}

// An id of 0 lists all keypads. Another id is added to the keypad filter, so the id of some other
// device gives an empty list. The rows are copied out and the query is freed before a caller
// starts queueing.
std::vector<app_db_dev_rec_t> kbd_list(u32 id)
{
    std::vector<app_db_dev_rec_t> v;
    char where[160];
    if (id) snprintf(where, sizeof(where), "%s AND id = %u", KBD_WHERE, id);
    else snprintf(where, sizeof(where), "%s", KBD_WHERE);
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) v.push_back(d);
    }
    svc_db_qres_free(&q);
    return v;
}

// The keypad's own entry wins even when an empty one was found earlier in the loop, so a keypad
// does not occupy two entries. Without either, the entry with the oldest time is overwritten and
// that keypad has to log in again.
void kbd_login_put(u32 kbd_id, const app_db_user_rec_t *u)
{
    bus_kbd_login_t *slot = nullptr, *oldest = &bus_var.login[0];
    for (auto &l : bus_var.login) {
        if (l.kbd_id == kbd_id || (!slot && !l.kbd_id)) slot = &l;
        if (l.ts < oldest->ts) oldest = &l;
    }
    if (!slot) slot = oldest;
    slot->kbd_id = kbd_id;
    slot->ts = mod_rtc_ts_get();
    slot->user = *u;
}
}   // namespace

u32 bus_kbd_login_get(u32 kbd_id, app_db_user_rec_t *user)
{
    const u32 now = mod_rtc_ts_get();
    for (const auto &l : bus_var.login)
        if (l.kbd_id && l.kbd_id == kbd_id && now - l.ts <= BUS_KBD_LOGIN_SEC) {
            if (user) *user = l.user;
            return 1;
        }
    return 0;
}

// ---- status and refresh ----

void bus_kbd_status(const u8 *par)
{
    // The parameter is a packed block: u32 keypad id (0 for all), u32 area mask, then six status
    // bytes. It is read with memcpy because a byte pointer need not be aligned for a u32.
    u32 id, msk;
    memcpy(&id, par, 4);
    memcpy(&msk, par + 4, 4);
    const u8 *st = par + 8;
    if (st[2] == 11) return;                        // a chime goes to no keypad
    const u8 st0 = st[0];
    // For codes 101 to 103 the mask in the request is ignored and the areas armed at this moment
    // are used instead.
    const u32 a = st0 >= 101 && st0 <= 103 ? app_cen_exe_area_get(1) : msk;
    app_db_set_rec_t set = {};
    app_db_set_load(&set);
    u32 sir = 0, vox = 0;
    app_cen_exe_area_alert(&sir, &vox, nullptr, nullptr);
    const u32 alert = sir | vox;
    for (const auto &k : kbd_list(id)) {
        if (!kbd_usable(&k)) continue;
        u8 b[6];
        memcpy(b, st, 6);
        const u32 km = k.area_msk;
        if (st0 == 5 || (st0 >= 101 && st0 <= 103)) {
            // Codes 101 to 103 become a code for this keypad: 2 when all its areas are in the
            // mask, 3 when some are, 1 when none is. With km 0b0110, a mask of 0b0110 gives 2,
            // 0b0010 gives 3 and 0b1000 gives 1. The extra test of km keeps a keypad without areas
            // from passing as fully armed; it gets 1.
            if (st0 != 5) b[0] = (km & a) == km && km ? 2 : !(km & a) ? 1 : 3;
            b[3] = b[4] = 0;
            b[1] = b[0] == 1 ? 0 : u8(set.texit);
        }
        // An alert in an area outside this keypad gives 12 here, the same as no alert at all.
        if (st0 == 3) b[2] = (alert & km) ? 0 : 12;
        // After 102 or 103 a keypad with none of its areas in the mask is still sent its 1; after
        // 101 it gets nothing.
        if (st0 == 101 && b[0] == 1) continue;
        // Codes 1, 2, 3 and 6 go out whatever the areas are; other codes need an area in common
        // with the keypad.
        if (b[0] != 1 && b[0] != 2 && b[0] != 3 && b[0] != 6 && !(km & a)) continue;
        if (b[2] == 255) continue;
        // The number runs from 1 to 255 and skips 0, so 255 is followed by 1. It advances for each
        // block queued, so two keypads get different numbers for the same event.
        bus_var.status_seq = u8(bus_var.status_seq + 1);
        if (bus_var.status_seq == 0) bus_var.status_seq = 1;
        b[5] = bus_var.status_seq;
        bus_vodrel_status_send(b, k.id, BUS_TRIES);
    }
}

int cen_bus_vodrel_refresh_send(void)
{
    u8 b[46] = {};
    struct tm tm = {};
    mod_rtc_ts_to_local_tm(mod_rtc_ts_get(), &tm);
    // tm_year counts from 1900, so 2025 is 125 and is sent as 25.
    b[0] = u8(tm.tm_year % 100);
    b[1] = u8(tm.tm_mon + 1);
    b[2] = u8(tm.tm_mday);
    b[3] = u8(tm.tm_hour);
    b[4] = u8(tm.tm_min);
    b[5] = u8(tm.tm_sec);
    // the links' status words, as their owners publish them
    b[6] = u8(sys_flg_get(sys.link.wifi_online_flg));
    b[7] = sys_flg_get(sys.link.ssh_st[0]) == 3;
    const u32 gsm[2] = {sys_flg_get(sys.link.gsm_st), sys_flg_get(sys.link.gsm_bars)};
    app_db_dev_rec_t g;
    // An anomaly on the GSM device outranks the link state and is sent as 2; otherwise the byte is
    // 1 for link states 1 and 2, and 0 for the rest.
    if (sys.mod_gsm_present_flg && app_db_dev_unique_info_get(&g, "ALARM", "ALA004") && app_cen_exe_vdev_eve_anom_check(g.id))
        b[8] = 2;
    else b[8] = gsm[0] == 1 || gsm[0] == 2;
    b[9] = gsm[1] <= 5 ? u8(gsm[1]) : 0;
    // The flag is handed over once: it is copied into this block and cleared, so the next block
    // carries 0 unless it is set again.
    b[12] = u8(sys.kbd_refresh_flg);
    sys.kbd_refresh_flg = 0;
    app_db_dev_rec_t cen;
    if (app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) {
        // The name starts at byte 14 and may take 32 bytes, which fills the block to its end at
        // 46. There is then no terminating zero, so a reader has to go by the length in b[13].
        size_t n = strnlen(cen.name_str, 32);
        b[13] = u8(n);
        memcpy(b + 14, cen.name_str, n);
    }
    my_printf("[TERM] %s VODREL_REFRESH DT:  20%02d-%02d-%02d-x-%02d-%02d-%02d\n", "cen_bus_vodrel_refresh_send", b[0], b[1],
              b[2], b[3], b[4], b[5]);
    // b[10] and b[11] are still 0 here because they depend on the keypad's areas;
    // bus_kbd_refresh_dist fills them in.
    return mod_cen_bus_vodrel_refresh_send(b);
}

void bus_kbd_refresh_now(void)
{
    cen_bus_vodrel_refresh_send();
    // A restart of the timer uses up one count, so the series of repeats ends by itself when
    // refresh_cnt reaches 0.
    if (bus_var.refresh_cnt) {
        bus_var.refresh_cnt--;
        svc_hw_timing_start(SVC_HW_TIMER_BUS_KBD_REFRESH, 20000, 0);
    }
}

void bus_kbd_refresh_dist(const u8 *blk46)
{
    const u32 doors = app_cen_exe_area_door_msk_get();
    for (const auto &k : kbd_list(0)) {
        if (!kbd_usable(&k)) continue;
        // A fresh copy per keypad, since bytes 10 and 11 differ from one keypad to the next.
        u8 b[46];
        memcpy(b, blk46, sizeof(b));
        b[11] = app_cen_exe_vdev_notify_cnt_get(VDEV_ALARM_BIT, k.area_msk) ||
                app_cen_exe_vdev_notify_cnt_get(0x189000, k.area_msk);
        b[10] = (doors & k.area_msk) != 0;
        bus_queue_put(k.id, BUS_CMD_KBD_REFRESH, BUS_TRIES, b, sizeof(b));
    }
}

// ---- requests ----

void bus_kbd_text_req(const app_db_dev_rec_t * /*ifa*/, const mod_rf_attr_t *at)
{
    // Layout of request and answer: text id, length, 32 characters. A payload shorter than that
    // leaves zeros, so an empty one is taken as a request for text 0.
    u8 b[34] = {};
    memcpy(b, at->val, at->len < sizeof(b) ? at->len : sizeof(b));
    const u8 id = b[0];
    // a download holds maintenance from text 0 to text 28; each text in between reloads its time-out
    if (id == 28) {
        app_cen_exe_maint_set(0, BUS_KBD_MSG_OWNER, "BUS", 0);
    } else if (!app_cen_exe_maint_access_tst(BUS_KBD_MSG_OWNER) && id == 0) {
        // The condition above calls app_cen_exe_maint_access_tst before it looks at the id, so the
        // call is made for all texts but 28. With the operands swapped it would be skipped for
        // texts 1 to 27 and could not reload the time-out.
        if (app_cen_exe_area_get(1)) my_printf("[BUS ] keypad text 0: maintenance refused while areas are armed\n");
        else app_cen_exe_maint_set(1, BUS_KBD_MSG_OWNER, "BUS", 0);
    }
    char t[64] = {};
    // Ids 0 to 5 are the labels of areas 1 to 6. A label starting with '@' is translated first,
    // and is sent as it stands if no translation is found.
    if (id <= 5) {
        app_db_area_rec_t ar;
        svc_db_qres_t q = nullptr;
        if (app_db_area_rec_select(id + 1u, nullptr, nullptr, 0, 1, &q) && app_db_area_rec_fetch(&ar, &q)) {
            char tr[161] = {};
            const char *src = ar.label_str[0] == '@' && app_info_str_lang_translate(ar.label_str, tr, sizeof(tr)) ? tr : ar.label_str;
            memcpy(t, src, strnlen(src, 32));
        }
        svc_db_qres_free(&q);
    } else {
        u8 n = 0;
        app_info_vodrel_pdu_msg_retrieve(id, t, &n, 33);
    }
    const size_t n = strnlen(t, 32);
    // The text field still holds bytes of the request, so it is cleared before a shorter text is
    // written over it.
    memset(b + 2, 0, 32);
    b[1] = u8(n);
    memcpy(b + 2, t, n);
    mod_cen_bus_vodrel_msg_send(b);
}

// Fills the 48-byte request in place and returns 1 if it is to be sent back. 'C' asks for the
// newest record id and the number of records, 'I' for one record as a line of text; other requests
// get no answer.
u32 bus_kbd_log_answ(u8 *b)
{
    if (b[1] == 'C') {
        svc_db_qres_t q = nullptr;
        app_db_log_rec_t r = {};
        u32 got = app_db_log_rec_select(0, nullptr, "id DESC", 0, 1, &q) && app_db_log_rec_fetch(&r, &q);
        svc_db_qres_free(&q);
        u32 cnt = 0;
        app_db_log_rec_cnt_get(&cnt, nullptr, 0);
        bus_put32(b + 2, got ? r.id : 0);
        b[6] = u8(cnt >> 8);
        b[7] = u8(cnt);
        return 1;
    }
    if (b[1] != 'I') return 0;
    // The record is addressed backwards from the id in the request: id 1000 with an offset of 3
    // reads record 997. New records arriving meanwhile do not shift what the keypad is paging
    // through.
    const u32 id = bus_be32(b + 2) - (u32(b[6]) << 8 | b[7]);
    svc_db_qres_t q = nullptr;
    app_db_log_rec_t r = {};
    char where[32];
    snprintf(where, sizeof(where), "id = %u", id);
    u32 got = app_db_log_rec_select(0, where, nullptr, 0, 1, &q) && app_db_log_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    char type[64] = {};
    // The length is zeroed before the checks, so a missing record or an event without a type
    // string is answered with an empty line instead of silence.
    b[8] = 0;
    if (!got || !app_info_log_eve_id_to_type_str(type, sizeof(type), r.eve, 0)) return 1;
    struct tm tm = {};
    mod_rtc_ts_to_local_tm(r.ts, &tm);
    char line[256], desc[96] = {}, who[80] = {};
    app_info_log_eve_id_to_desc_str(desc, sizeof(desc), r.eve);
    if (r.user_id) {
        app_db_user_rec_t u;
        svc_db_qres_t uq = nullptr;
        u32 ok = app_db_user_rec_select(r.user_id, nullptr, nullptr, 0, 1, &uq) && app_db_user_rec_fetch(&u, &uq);
        svc_db_qres_free(&uq);
        snprintf(who, sizeof(who), "%s", ok ? u.name_str : "???");
    } else {
        app_db_dev_rec_t d = {};
        d.id = r.dev_id;
        snprintf(who, sizeof(who), "%s [%u]", app_db_dev_load(&d) ? d.name_str : "???", r.dev_id);
    }
    int n = snprintf(line, sizeof(line), "%02d.%02d.%02d %02d:%02d %s %s%s%s", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                     tm.tm_hour, tm.tm_min, desc, r.message_str, r.message_str[0] ? " " : "", who);
    if (r.res) {
        char res[40] = {};
        app_info_log_res_id_to_str(res, sizeof(res), r.res);
        n += snprintf(line + n, sizeof(line) - size_t(n), " %s", res);
    }
    // The text starts at byte 9 of 48, which leaves 39 characters; the rest of the line is cut
    // off.
    const size_t len = strnlen(line, 39);
    b[8] = u8(len);
    memset(b + 9, 0, 39);
    memcpy(b + 9, line, len);
    return 1;
}

namespace {
// The controllable outputs in a keypad's areas: relays, then the board's relay outputs.
std::vector<app_db_dev_rec_t> kbd_outputs(u32 area_msk, u32 *relays)
{
    // The order matters to the keypad: 'C' reports the relay count and the remainder, and 'I'
    // indexes this same list, which is rebuilt for each request. Changing the sort or the order of
    // the two passes would renumber the outputs.
    std::vector<app_db_dev_rec_t> v;
    *relays = 0;
    const char *const where[2] = {
        "category_str = 'ALARM' AND (subcategory_str = 'ALA019' OR subcategory_str = 'ALA037') AND ord = 0 AND del_flg = 0",
        "category_str = 'ALARM' AND subcategory_str = 'ALA020' AND (ord = 9 OR ord = 10) AND del_flg = 0"};
    for (u32 i = 0; i < 2; i++) {
        svc_db_qres_t q = nullptr;
        if (app_db_dev_rec_select(0, where[i], "id ASC", 0, 0, &q)) {
            app_db_dev_rec_t d;
            while (app_db_dev_rec_fetch(&d, &q)) {
                const u32 mode = i == 0 ? d.par.relay.mode : d.par.wire.wire_out_mode;
                if (!(d.area_msk & area_msk) || mode != 2) continue;
                v.push_back(d);
                if (i == 0) (*relays)++;
            }
        }
        svc_db_qres_free(&q);
    }
    return v;
}

void kbd_domo(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at)
{
    u8 b[44] = {};
    memcpy(b, at->val, at->len < sizeof(b) ? at->len : sizeof(b));
    u32 relays = 0;
    const auto outs = kbd_outputs(kbd->area_msk, &relays);
    if (b[1] == 'C') {
        b[2] = u8(relays);
        b[3] = u8(outs.size() - relays);
        bus_put32(b + 4, kbd->id);
    } else if (b[1] == 'I') {
        // The index is saved first because b[2] becomes the found flag of the answer and the index
        // moves to b[3]. An index past the end is answered with b[2] at 0.
        const u32 i = b[2];
        if (i < outs.size()) {
            b[2] = 1;
            b[3] = u8(i);
            bus_put32(b + 4, outs[i].id);
            const size_t n = strnlen(outs[i].name_str, 35);
            b[8] = u8(n);
            memset(b + 9, 0, 35);
            memcpy(b + 9, outs[i].name_str, n);
        } else {
            b[2] = 0;
        }
    } else if (b[1] == 'A') {
        const u32 id = bus_be32(b + 2);
        const u32 on = b[6] == 1;
        app_db_user_rec_t u;
        // The id is looked up in this keypad's own list, so an output outside its areas or in
        // another mode is not switched even if its id exists. The pointer leads into outs, which
        // must stay unchanged while it is used.
        const app_db_dev_rec_t *dev = nullptr;
        for (const auto &o : outs)
            if (o.id == id) dev = &o;
        b[2] = 0;
        if (dev && bus_kbd_login_get(kbd->id, &u)) {
            // The user's rights narrow the keypad's areas. With keypad 0b0111, ins 0b0010 and dis
            // 0b0100, m is 0b0110, and an output in area 0b0001 is refused although the keypad
            // lists it.
            const u32 m = kbd->area_msk & (u.area_ins_msk | u.area_dis_msk);
            if (m & dev->area_msk) {
                if (!strcmp(dev->subcategory_str, "ALA020")) mod_cen_wire_status_send(on ? 25 : 26, m, dev);
                else mod_cen_relay_status_send(on ? 25 : 26, m, dev, 0);
                b[2] = 1;
                bus_put32(b + 3, dev->id);
            }
        } else if (dev) {
            my_printf("[BUS ] keypad %u: output %u not switched, nobody logged in there\n", kbd->id, id);
        }
    } else {
        return;
    }
    bus_vodrel_domo_send(b, kbd->id, BUS_TRIES);
}

void kbd_code(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at)
{
    if (at->len < 7) return;
    u8 b[13] = {};
    memcpy(b, at->val, at->len < sizeof(b) ? at->len : sizeof(b));
    const u8 req = b[5], area = b[6];
    if (req != 0 && req != 1 && req != 2 && req != 3 && req != 5) return;
    // A type of -1 means no answer is queued here. It stays so after an accepted arm or disarm
    // request, which is passed on to MOD_CEN.
    int type = -1;
    const u32 km = kbd->area_msk;
    // During maintenance the code is not checked at all: the key press counts as a test of the
    // keypad and is answered with 8.
    if (app_cen_exe_maint_tst()) {
        mod_cen_dev_act_t a = {};
        a.dev = *kbd;
        a.on_flg = 1;
        app_cen_exe_test_act(&a, 1);
        type = 8;
    } else {
        // Room for six digits and a terminating zero. Packed digits are read high half first, so
        // 5, 0x12, 0x34, 0x50 becomes "12345".
        char typed[7] = {};
        if (b[0] == 5 || b[0] == 6)         // {5 or 6, three bytes of packed digits}, else five characters
            for (u32 i = 0; i < b[0]; i++) typed[i] = char('0' + ((b[1 + i / 2] >> (i % 2 ? 0 : 4)) & 15));
        else
            memcpy(typed, b, 5);
        const kbd_login_t l = kbd_login_req(bus_login_fn, MOD_LOGIN_KIND_CODE, kbd->id, typed);
        memset(typed, 0, sizeof(typed));
        const mod_login_res_t &res = l.res;
        const u32 asked = l.asked, ok = l.ok;
        const app_db_user_rec_t *u = &res.user;
        // A duress code is accepted for the state query and for disarming. For requests 1 to 3 it
        // is refused with type 7, like a wrong code, and no login is recorded.
        if (ok && (!res.duress_flg || req == 0 || req == 5)) {
            kbd_login_put(kbd->id, u);
            mod_cen_ins_dis_req_t r = {};
            r.src = CEN_SRC_VODREL_CODE;
            r.dev = *kbd;
            r.u.user = *u;
            switch (req) {
            case 0: {
                // Request 0 sends nothing to the engine: it reports the state of the keypad's
                // areas and the user's three area masks, cut down to those areas.
                const u32 st = mod_cen_vodrel_cust_sys_st_get(app_cen_exe_area_get(1) & km, kbd);
                type = st == 4 ? 8 : st == 1 ? 4 : st == 2 ? 5 : st == 3 ? 6 : 1;
                b[8] = u8(km & u->area_ins_msk);
                b[9] = u8(km & u->area_dis_msk);
                b[10] = u8(km & u->area_grp_msk);
                break;
            }
            case 1: case 2: case 3:
                // The request can narrow the areas but not widen them: ins 0b0111, keypad 0b0011
                // and requested 0b0110 leave 0b0010.
                r.area_msk = (req == 3 ? u->area_grp_msk : u->area_ins_msk) & km & area;
                mod_send(MOD_CEN, MOD_EVE_CEN_INS_REQ, &r);
                break;
            case 5:
                // The area byte of the request is not used for disarming; the user's dis areas at
                // this keypad go together.
                r.area_msk = u->area_dis_msk & km;
                r.flag = res.duress_flg ? 1 : 0;
                mod_send(MOD_CEN, MOD_EVE_CEN_DIS_REQ, &r);
                if (res.duress_flg) {
                    bus_dev_act_send(kbd, VDEV_RAPINA_BIT, 1);
                    bus_dev_act_send(kbd, VDEV_RAPINA_BIT, 0);
                }
                break;
            default: break;
            }
        } else if (req == 0) {
            // Just request 0 is told why it failed: tries left for results 2 and 7, or the waiting
            // time for result 3, held at 255 to fit its byte, so 300 seconds is sent as 255.
            if (asked && (res.result == 2 || res.result == 7)) {
                type = 2;
                b[12] = u8(res.tries_left);
            } else if (asked && res.result == 3) {
                type = 3;
                b[11] = u8(res.wait_sec > 255 ? 255 : res.wait_sec);
            } else {
                type = 0;
            }
        } else {
            type = req == 5 ? 0 : 7;
        }
    }
    if (type < 0) return;
    // b[6] held the requested areas, which were saved in area above; from here it carries the
    // areas that are armed.
    b[6] = u8(app_cen_exe_area_get(1));
    b[7] = u8(type);
    bus_vodrel_alarm_send(b, kbd->id, BUS_TRIES);
}
}   // namespace

void bus_kbd_attr(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at)
{
    switch (at->id) {
    case 0x6889: {
        u8 b[48] = {};
        memcpy(b, at->val, at->len < sizeof(b) ? at->len : sizeof(b));
        if (bus_kbd_log_answ(b)) bus_vodrel_log_send(b, kbd->id, BUS_TRIES);
        break;
    }
    case 0x688a: kbd_domo(kbd, at); break;
    case 0x688b: {
        if (at->len < 11) return;
        const u8 r = at->val[0];
        if (r != 239 && r != 2 && r != 3) return;
        // This has to keep the layout of bus_cen_tag_t in mod_bus_rep.cpp, which is declared for
        // the same event. The ten tag bytes are copied without a terminating zero.
        struct {
            app_db_dev_rec_t dev;
            u8 code;
            char tag[10];
            u8 pad;
        } t = {};
        t.dev = *kbd;
        t.code = r;
        memcpy(t.tag, at->val + 1, 10);
        mod_send(MOD_CEN, MOD_EVE_CEN_BUS_VODREL, &t);
        break;
    }
    case 0x688c: kbd_code(kbd, at); break;
    default: break;
    }
}
