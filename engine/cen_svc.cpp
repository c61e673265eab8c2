// cen_svc.cpp: the engine's services to the field modules and clients: status commands to the
// output modules (each a message to the owner), the radio answers to keypads, keyfobs and tag
// e-lock readers, the bus interface's armed map, the notification refreshes, the pending-report
// tests, the power-down veto and wake-up time, the keypads' system state, the SMS answer and the
// scene trigger. Any thread; records built on the stack.
#include <cstdlib>
#include <cstring>
#include "engine/cen_int.h"
#include "runtime/psc.h"

// Maintenance drops every status command but 16 (maintenance entered).
static u32 svc_gate(const mod_queue_status_t *st) { return st->b[0] == 16 || !app_cen_exe_maint_tst(); }

// Packing fixes the byte offsets of the message: here area_msk lies at 1 and st at 5, and without
// it area_msk would be padded to offset 4. The records below differ in what precedes the mask
// (svc_sel_rec_t has it at 5, svc_bus_rec_t at 4), so one cannot stand in for another.
struct __attribute__((packed)) svc_sir_rec_t {
    u8 target;
    u32 area_msk;
    mod_queue_status_t st;
};
struct __attribute__((packed)) svc_sel_rec_t {
    u32 res;
    u8 target;
    u32 area_msk;
    mod_queue_status_t st;
};
struct __attribute__((packed)) svc_msk_rec_t {
    u32 area_msk;
    mod_queue_status_t st;
};
struct __attribute__((packed)) svc_bus_rec_t {
    u32 res;
    u32 area_msk;
    mod_queue_status_t st;
};

// A result of 0 covers both a command dropped by the maintenance gate and a message that could not
// be sent; the caller cannot tell them apart. The tag reader, keypad and bus variants below work
// the same way.
int mod_cen_sir_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_sir_rec_t r = {target, area_msk, *st};
    return mod_send(MOD_SIR, MOD_EVE_SIR_STATUS, &r);
}
int mod_cen_tagreader_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_sel_rec_t r = {0, target, area_msk, *st};
    return mod_send(MOD_TAGREADER, MOD_EVE_TAGREADER_STATUS, &r);
}
int mod_cen_concrf_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_sel_rec_t r = {0, target, area_msk, *st};
    return mod_send(MOD_CONCRF, MOD_EVE_CONCRF_STATUS, &r);
}
int mod_cen_bus_vodrel_cmd_send(const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_bus_rec_t r = {0, area_msk, *st};
    return mod_send(MOD_BUS, MOD_EVE_BUS_VODREL_STATUS, &r);
}
int mod_cen_photopir_status_rf_send(const mod_queue_status_t *st, u32 area_msk)
{
    // Maintenance is tested directly instead of through svc_gate, so here even status 16 is
    // dropped.
    if (app_cen_exe_maint_tst()) return 0;
    svc_msk_rec_t r = {area_msk, *st};
    return mod_send(MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_STATUS, &r);
}

struct svc_relay_rec_t {
    u32 type, area_msk;
    app_db_dev_rec_t dev;
    u32 extra;
};
// The three words take 12 bytes, which leaves 480 for the device record. A change in the size of
// app_db_dev_rec_t stops the build here and at svc_wire_rec_t (16 + 480), before the message
// layout can shift unnoticed.
static_assert(sizeof(svc_relay_rec_t) == 492);
int mod_cen_relay_status_send(u32 type, u32 area_msk, const app_db_dev_rec_t *dev, u32 extra)
{
    svc_relay_rec_t r = {type, area_msk, {}, extra};
    // Without a device the record goes out zeroed, with device id 0.
    if (dev) r.dev = *dev;
    return mod_send(MOD_RELAY, MOD_EVE_RELAY_STATUS, &r);
}
struct svc_wire_rec_t {
    u32 res0, res1, type, area_msk;
    app_db_dev_rec_t dev;
};
static_assert(sizeof(svc_wire_rec_t) == 496);
int mod_cen_wire_status_send(u32 type, u32 area_msk, const app_db_dev_rec_t *dev)
{
    svc_wire_rec_t r = {0, 0, type, area_msk, {}};
    if (dev) r.dev = *dev;
    return mod_send(MOD_WIRE, MOD_EVE_WIRE_STATUS, &r);
}

int mod_cen_scene_trig(u32 trig) { return mod_send(MOD_SCENE, MOD_EVE_SCENE_TRIG, &trig); }
int mod_cen_scene_trig_remote(u32 trig)
{
    const u32 p[2] = {trig, 1};
    // &p keeps the type of the whole two-word array; plain p would decay to a pointer to a single
    // u32. The second word, 1, is what sets a remote trigger apart from the one-word message
    // above.
    return mod_send(MOD_SCENE, MOD_EVE_SCENE_TRIG, &p);
}

// Builds one byte per bus node from the devices that share an armed area, then sends the whole map
// to the bus interface in one request. Several device rows can resolve to the same node, so their
// bits are ORed into its byte. Without an interface device nothing is sent and the result is 0.
int mod_cen_busifa_area_notify(void)
{
    app_db_dev_rec_t ifa;
    if (!app_db_dev_unique_info_get(&ifa, "ALARM", "ALA050")) return 0;
    u8 map[128] = {};
    const u32 armed = app_cen_exe_area_get(1);
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND del_flg = 0", "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) {
            u8 node = 0;
            if (!app_info_dev_bus_devices_tst(&d) || !(d.area_msk & armed)) continue;
            // Nodes run from 1 to 128 and index the map as node - 1; node 0 or anything above 128
            // would fall outside it.
            if (!app_info_dev_bus_sn_str_to_node(&node, d.sn_str) || node == 0 || node > 128) continue;
            u8 &b = map[node - 1];
            const u32 multi = !strcmp(d.subcategory_str, "ALA039") || !strcmp(d.subcategory_str, "ALA041");
            // Children 1 and 2 of ALA036 take bits 1 and 2, which keeps bit 0 free for a row that
            // reaches the last branch. A valid child 2 gives 4, and together with bit 0 the byte
            // reads 5.
            if (!strcmp(d.subcategory_str, "ALA036") && (d.ord == 1 || d.ord == 2)) {
                if (d.par.sen.child_valid) b |= static_cast<u8>(1u << d.ord);
            } else if (multi) {
                u32 last = !strcmp(d.subcategory_str, "ALA039") ? 4 : 6;
                // These types have no bit for their main row (ord 0), so numbering starts one
                // lower: child 1 is bit 0 and child 4 is bit 3. ALA039 stops at 4 children, ALA041
                // at 6.
                if (d.ord >= 1 && d.ord <= last && d.par.sen.child_valid) b |= static_cast<u8>(1u << (d.ord - 1));
            } else if (app_info_dev_bus_vodrel_tst(&d)) {
                // This byte holds areas instead of inputs: armed areas 0101 and device areas 0110
                // give 0100. Only the lowest eight areas fit.
                b |= static_cast<u8>(armed & d.area_msk);
            } else {
                b |= 1;
            }
        }
    }
    svc_db_qres_free(&q);
    // 136 bytes are the 8-byte header and the 128-byte map; req[7] carries the map's length. The
    // two sizes have to change together.
    u8 req[136] = {};
    // The serial number is stored as hexadecimal text and goes out high byte first: "0012ABCD"
    // becomes 00 12 AB CD.
    u32 sn = static_cast<u32>(strtoul(ifa.sn_str, nullptr, 16));
    req[0] = static_cast<u8>(sn >> 24);
    req[1] = static_cast<u8>(sn >> 16);
    req[2] = static_cast<u8>(sn >> 8);
    req[3] = static_cast<u8>(sn);
    req[4] = 1;
    req[5] = 0x69;
    req[6] = 0x99;
    req[7] = 128;
    memcpy(req + 8, map, sizeof(map));
    u8 out[16] = {}, n = 0;
    return mod_psc_pdu_req_cfm(70, req, sizeof(req), out, sizeof(out), &n);
}

int mod_cen_bus_vodrel_refresh_send(const u8 *blk46)
{
    // The struct gives the message its 46-byte type. blk46 must point to at least that many bytes;
    // a null pointer sends 46 zeros.
    struct { u8 b[46]; } r = {};
    if (blk46) memcpy(r.b, blk46, sizeof(r.b));
    return mod_send(MOD_BUS, MOD_EVE_BUS_VODREL_REFRESH, &r);
}
int mod_cen_bus_vodrel_msg_send(const u8 *blk34)
{
    struct { u8 b[34]; } r = {};
    if (blk34) memcpy(r.b, blk34, sizeof(r.b));
    return mod_send(MOD_BUS, MOD_EVE_BUS_VODREL_MSG, &r);
}
// {device id, the n words that follow the device record}
static int svc_bus_dev_words_send(u32 eve, const void *dev_and_words, u32 n)
{
    // Room for the device id and 12 words, so n must not exceed 12.
    u32 r[13] = {};
    if (!dev_and_words) return 0;
    const u8 *p = static_cast<const u8 *>(dev_and_words);
    memcpy(&r[0], p + offsetof(app_db_dev_rec_t, id), 4);
    // The words are read from directly behind the device record, so the caller must pass a block
    // that starts with an app_db_dev_rec_t and continues with at least n words without a gap.
    memcpy(&r[1], p + sizeof(app_db_dev_rec_t), n * 4);
    return mod_send_len(MOD_BUS, eve, r, (1 + n) * 4);
}
// The last argument is the number of words behind the record and so fixes the message length, (1 +
// n) * 4: 52 bytes here, then 48, 20 and 12 for the three senders below.
int mod_cen_bus_vodrel_log_send(const void *d) { return svc_bus_dev_words_send(MOD_EVE_BUS_VODREL_LOG, d, 12); }
int mod_cen_bus_vodrel_domo_send(const void *d) { return svc_bus_dev_words_send(MOD_EVE_BUS_VODREL_DOMO, d, 11); }
int mod_cen_bus_vodrel_alarm_send(const void *d) { return svc_bus_dev_words_send(MOD_EVE_BUS_VODREL_ALARM, d, 4); }
int mod_cen_bus_fw_ver_req_send(const void *d) { return svc_bus_dev_words_send(MOD_EVE_BUS_FW_VER_REQ, d, 2); }

// ---- radio answers ----
struct __attribute__((packed)) svc_rf_tx_req_t {   // MOD_RF's transmit request, 252 bytes
    // The leading words and bytes take 16 bytes, data 224 and the closing words 12, which makes
    // the 252 asserted below.
    u32 dev_id, sn, tag;
    u8 attr_cnt, kind, live_cnt, len;
    u8 data[224];
    u32 repeater_sn, repeater_attr, extra;
};
static_assert(sizeof(svc_rf_tx_req_t) == 252);

int cen_rf_attr_send(const app_db_dev_rec_t *dev, u8 kind, u16 attr_id, const u8 *val, u8 val_len)
{
    // data holds 224 bytes and each attribute starts with a 3-byte header, so 221 is the longest
    // value that fits.
    if (!dev || val_len > 221) return 0;
    svc_rf_tx_req_t r = {};
    r.dev_id = dev->id;
    r.sn = static_cast<u32>(strtoul(dev->sn_str, nullptr, 16));
    r.attr_cnt = 1;
    r.kind = kind;
    r.len = static_cast<u8>(3 + val_len);
    // The attribute is its id, high byte first, then the value's length, then the value: id 0x4212
    // with 13 bytes starts 42 12 0D, and r.len becomes 16.
    r.data[0] = static_cast<u8>(attr_id >> 8);
    r.data[1] = static_cast<u8>(attr_id);
    r.data[2] = val_len;
    if (val_len) memcpy(r.data + 3, val, val_len);
    // A device behind a repeater keeps its own id and serial number in the request; the repeater's
    // serial number is added and the kind is translated. If the repeater cannot be loaded, these
    // fields stay as for a direct transmission and the message still goes out.
    if (dev->send_via_repeater_id) {
        app_db_dev_rec_t rep = {};
        rep.id = dev->send_via_repeater_id;
        if (app_db_dev_load(&rep)) {
            r.repeater_sn = static_cast<u32>(strtoul(rep.sn_str, nullptr, 16));
            r.repeater_attr = 0x4441;
            r.kind = cen_rf_repeater_kind(kind);
        } else {
            my_printf("[CEN ] cen_rf_attr_send: repeater %u of device %u not found, sent directly\n",
                      dev->send_via_repeater_id, dev->id);
        }
    }
    return mod_send(MOD_RF, MOD_EVE_RF_TX_MSG_REQ, &r);
}

// Answer code 0: 1 none of the areas in the mask, 2 all, 3 some.
static u8 svc_answ_code(u8 code, u32 areas, u32 msk)
{
    // A code other than 0 is passed through unchanged. For code 0 and areas 0110, mask 1000 gives
    // 1, mask 0111 gives 2 and mask 0010 gives 3; a device with no areas gets 1.
    if (code) return code;
    if (!(areas & msk)) return 1;
    return (areas & msk) == areas ? 2 : 3;
}
int rem_rf_answ(u8 code, u32 armed_msk, const app_db_dev_rec_t *dev)
{
    if (!dev) return 0;
    // A nonzero answ_area_msk replaces the device's own areas when the answer is worked out.
    const u32 areas = dev->answ_area_msk ? dev->answ_area_msk : dev->area_msk;
    const u8 v[3] = {0, 0, svc_answ_code(code, areas, armed_msk)};
    return cen_rf_attr_send(dev, 5, 0x4200, v, sizeof(v));
}
int tagelockreader_rf_answ(u8 code, u32 armed_msk, const app_db_dev_rec_t *dev)
{
    if (!dev) return 0;
    u8 v[13] = {};
    // The areas compared here are those in the tag record's area_ins, not the device's area_msk.
    v[12] = svc_answ_code(code, dev->par.rfid.area_ins, armed_msk);
    return cen_rf_attr_send(dev, 5, 0x4212, v, sizeof(v));
}

int mod_cen_kbd_code_rf_answ(u8 type, u32 msk, u32 chg, const app_db_dev_rec_t *kbd, const app_db_user_rec_t *user,
                             u16 attr_id, u32 arm_flg, u8 value)
{
    if (!kbd) return 0;
    u8 v[14] = {};
    if (user) {
        const size_t len = strnlen(user->code_str, sizeof(user->code_str));
        if (len == 6) {                             // {6, digit pairs packed as nibbles}
            v[0] = 6;
            // Two digits share a byte, so "123456" is sent as 6, 0x12, 0x34, 0x56.
            for (u32 i = 0; i < 3; i++)
                v[1 + i] = static_cast<u8>(((user->code_str[2 * i] - '0') & 0xF) << 4 | ((user->code_str[2 * i + 1] - '0') & 0xF));
        } else {
            memcpy(v, user->code_str, len);         // the text and its terminator
        }
        v[9] = static_cast<u8>(user->area_ins_msk);
        v[10] = static_cast<u8>(user->area_dis_msk);
        v[11] = static_cast<u8>(user->area_grp_msk);
    }
    // The keypad is told only about areas it shares; the cast keeps the lowest eight.
    v[6] = static_cast<u8>(msk & kbd->area_msk);
    v[8] = type;
    // v[12] has two uses: type 3 puts value there, while types 0 and 4 put the exit time there,
    // and only when a user is given, the command arms, and both msk and chg are nonzero. Otherwise
    // it stays 0.
    if (type == 3) v[12] = value;
    else if ((type == 0 || type == 4) && user && arm_flg && msk && chg) v[12] = static_cast<u8>(cen_set_get().texit);
    if (type == 2) v[13] = value;
    return cen_rf_attr_send(kbd, 5, attr_id, v, sizeof(v));
}

int mod_cen_kbd_rfid_rf_answ(u8 type, u32 msk, u32 chg, const app_db_dev_rec_t *kbd, const app_db_dev_rec_t *tag,
                             u32 arm_flg)
{
    if (!kbd) return 0;
    u8 v[18] = {};
    if (tag) {
        // Each hexadecimal digit of the serial number gets a byte of its own, up to ten: "1A"
        // becomes 1, 10. Other characters become 0, and a shorter serial number leaves the rest 0.
        for (u32 i = 0; i < 10 && tag->sn_str[i]; i++) {
            const char ch = tag->sn_str[i];
            v[i] = static_cast<u8>(ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                   : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : 0);
        }
        v[14] = static_cast<u8>(tag->par.rfid.area_ins);
        v[15] = static_cast<u8>(tag->par.rfid.area_dis);
        v[16] = static_cast<u8>(tag->par.rfid.area_insp);
    }
    v[11] = static_cast<u8>(msk & kbd->area_msk);
    v[13] = type;
    // The exit time follows the same conditions as in the code answer, but for types 0 and 2 and
    // without needing a tag.
    if ((type == 0 || type == 2) && arm_flg && msk && chg) v[17] = static_cast<u8>(cen_set_get().texit);
    return cen_rf_attr_send(kbd, 5, 0x4201, v, sizeof(v));
}

int mod_cen_dev_test(const app_db_dev_rec_t *d)
{
    // Answers only in maintenance with the test running in mode 1. The checks below then limit it
    // to the main row of an ALARM sensor that has walk_test_flg set, is not marked cfg_flg and is
    // not reached through a repeater.
    if (!d || !app_cen_exe_maint_tst() || !cen_var.test_flg || cen_var.test_mode != 1) return 0;
    if (d->ord != 0 || strcmp(d->category_str, "ALARM") || !app_info_dev_sen_tst(d)) return 0;
    if (d->cfg_flg || d->send_via_repeater_id || !d->par.sen.walk_test_flg) return 0;
    const u8 v[2] = {1, static_cast<u8>(cen_imq_tst())};
    const u8 kind = !strcmp(d->subcategory_str, "ALA026") || !strcmp(d->model_str, "4386") ? 16 : 2;
    return cen_rf_attr_send(d, kind, 0x4023, v, sizeof(v));
}

// ---- power-down veto and wake-up time ----
static u32 svc_lock_held(sys_mutex_id_t id)
{
    // Probes the lock without waiting: if it can be taken it is free and is released at once. The
    // result holds only for the moment of the call.
    if (pthread_mutex_trylock(&sys.mutex[id]) != 0) return 1;
    sys_mutex_leave(&sys.mutex[id]);
    return 0;
}

// The first condition that applies decides: queued work, areas not idle, a held channel lock,
// audio not in state 1, Wi-Fi recovery. Only when none applies does busy become 0. hold drops to 0
// only for the Wi-Fi and GSM locks.
u32 mod_cen_busy_tst(u32 *wake, u32 *hold)
{
    u32 busy = 1, h = 1, w = 0, n = 0;
    // n is shared by all the queue counts, so a count is used only if its read succeeded; a failed
    // read is taken as an empty queue.
    auto rows = [&n](u32 ok) { return ok && n > 0; };
    if (rows(app_db_exe_sms_rec_cnt_get(&n)) || rows(app_db_exe_email_rec_cnt_get(&n)) ||
        rows(app_db_exe_vox_rec_cnt_get(&n)) || rows(app_db_exe_sir_rec_cnt_get(&n, nullptr)) ||
        rows(app_db_exe_photopir_rec_cnt_get(&n, nullptr)) || rows(app_db_exe_relay_rec_cnt_get(&n, nullptr)) ||
        rows(app_db_exe_rf_rec_cnt_get(&n))) {
        h = 1;
    } else if (!app_cen_exe_area_idle_tst()) {
        h = 1;
    } else if (svc_lock_held(SYS_MUTEX_WIFI_EVE_ACT)) {
        h = 0;
    } else if (svc_lock_held(SYS_MUTEX_GSM_ACT)) {
        h = 0;
    } else if (svc_lock_held(SYS_MUTEX_PSTN_ACT)) {
        h = 1;
    } else {
        u32 st = 0;
        cen_channel->aud_st_get(&st, nullptr, nullptr, nullptr);
        if (st != 1) h = 1;
        else if (mod_app_wifi_recover_tst(nullptr)) h = 1, w = 1;
        else busy = 0, h = 1;
    }
    // The exchange reads and clears the flag in one step, so each alarm wake-up is reported to one
    // call only. It comes after the chain because it must override a busy of 0.
    if (__atomic_exchange_n(&sys.alarm_wakeup_flg, 0u, __ATOMIC_ACQ_REL)) busy = 1, w = 1;
    if (wake) *wake = w;
    if (hold) *hold = h;
    return busy;
}

u32 mod_cen_wakeup_sec_cnt_get(void)
{
    u32 best = 0;
    // Keeps the smallest nonzero time: 0, 300 and 120 give 120. Zero means not running, so a final
    // 0 tells the caller that nothing is due.
    auto take = [&best](u32 v) {
        if (v && (!best || v < best)) best = v;
    };
    take(mod_countdown_get(MOD_COUNTDOWN_PERIODIC));
    take(mod_countdown_get(MOD_COUNTDOWN_CEN_TAG));
    take(mod_countdown_get(MOD_COUNTDOWN_SCENE));
    // the engine step's own jobs only while the step runs: a closed gate never wakes the board
    if (sys_flg_get(sys.wizard_done_flg) && !app_cen_exe_maint_tst()) {
        take(app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get());
        if (cen_var.spv_run_flg) take(cen_var.spv_sec);
    }
    return best;
}

// ---- the keypads' system state ----
static u32 svc_sys_st(u32 armed_flg, u32 k, u32 plain)
{
    if (app_cen_exe_maint_tst()) return 4;
    const u32 memory = app_cen_exe_area_alarm_tst() || app_cen_exe_area_tamper_tst();
    const u32 doors = app_cen_exe_vdev_notify_cnt_get(VDEV_DOOR_BIT, k);
    const u32 cnt = app_cen_exe_vdev_notify_cnt_get(VDEV_EVE_MSK, k);
    // In the plain form armed_flg plays no part. Doors give 1 only while they are all there is: 2
    // doors of 2 notifications give 1, 2 of 3 give 2.
    if (plain) {
        if (memory) return 1;
        if (doors) return doors == cnt ? 1 : 2;
        return cnt ? 2 : 0;
    }
    // An open door raises the state to 3 only while disarmed; when armed, only alarm or tamper
    // memory does.
    if (armed_flg) return memory ? 3 : cnt ? 2 : 0;
    return memory || doors ? 3 : cnt ? 2 : 0;
}
u32 mod_cen_kbd_cust_sys_st_get(u32 armed_flg, const app_db_dev_rec_t *kbd)
{
    if (!kbd) return 0;
    return svc_sys_st(armed_flg, kbd->area_msk, kbd->par.kbd.info_flg || !cen_imq_tst());
}
u32 mod_cen_vodrel_cust_sys_st_get(u32 armed_flg, const app_db_dev_rec_t *kbd)
{
    if (!kbd) return 0;
    return svc_sys_st(armed_flg, kbd->area_msk, !cen_imq_tst());
}

// ---- the SMS answer ----
int mod_cen_remote_sms_req_answ(u32 armed_msk, const char *telnum)
{
    char text[48];
    const u32 cap = app_cen_exe_area_capability_get();
    u32 n = 0;
    if (armed_msk & cap) {
        n = static_cast<u32>(snprintf(text, sizeof(text), "ON "));
        // Area bit 0 is written as 1, so areas 0101 read "ON 13 OK". The four bytes kept free are
        // for " OK" and the terminator.
        for (u32 i = 0; i < 32 && n + 4 < sizeof(text); i++)
            if (armed_msk & cap & (1u << i)) text[n++] = static_cast<char>('1' + i);
        // The digits have overwritten the terminator left by snprintf, and strncat below needs
        // one.
        text[n] = 0;
    } else {
        snprintf(text, sizeof(text), "OFF");
    }
    strncat(text, " OK", sizeof(text) - strlen(text) - 1);
    return cen_channel->sms_req_send(2, telnum ? telnum : "", text, armed_msk);
}

int mod_cen_notify_refresh(void)
{
    cen_notify_status_send();
    return 1;
}

// TERM_IND_STATUS_NOTIFY: u32 list flag @0, u32 warning @4, u32 flush areas @8, char[7] login
// code @12, char[17] command @19, u32 command areas @36.
static int svc_notify_send(const char *session, u32 area_msk, const char *code, const char *cmd, u32 cmd_msk)
{
    // Areas are added to those already noted, so a second call does not lose the areas of the
    // first.
    cen_var.notify_flush_msk |= area_msk;
    u8 pay[40] = {};
    const u32 w[3] = {1, cen_imq_tst(), area_msk};
    memcpy(pay, w, sizeof(w));
    // The sizes include the terminator: the code is cut to 6 characters and the command to 16,
    // which keeps each inside its field.
    if (code) snprintf(reinterpret_cast<char *>(pay + 12), 7, "%s", code);
    if (cmd) snprintf(reinterpret_cast<char *>(pay + 19), 17, "%s", cmd);
    memcpy(pay + 36, &cmd_msk, 4);
    return cen_term_ind(TERM_IND_STATUS_NOTIFY, session, pay, sizeof(pay));
}
int mod_cen_notify_flush_refresh(const char *session, u32 area_msk)
{
    return svc_notify_send(session, area_msk, nullptr, nullptr, 0);
}
int mod_cen_notify_imq_view_refresh(const char *session, u32 area_msk, const char *text)
{
    // The text travels in the login code field, so only its first 6 characters arrive.
    return svc_notify_send(session, area_msk, text, nullptr, 0);
}
int mod_cen_notify_force_refresh(const char *session, u32 area_msk, const char *user_code, const char *cmd,
                                 u32 cmd_area_msk)
{
    return svc_notify_send(session, area_msk, user_code, cmd, cmd_area_msk);
}

// Covers everything the two narrower tests below look at, plus the areas in area_eve_run_msk. A
// new report channel has to be added here as well as in the narrower test it belongs to. Calls in
// progress are checked as well as queued rows.
u32 mod_cen_eve_pending_tst(u32 area_msk)
{
    if (cen_var.area_eve_run_msk & area_msk) return 1;
    if (cen_channel->gsm_vox_out_run_tst(area_msk) || cen_channel->gsm_vox_in_run_tst(area_msk) || cen_channel->gsm_vig_out_run_tst(area_msk)) return 1;
    if (cen_channel->pstn_vox_out_run_tst(area_msk) || cen_channel->pstn_vox_in_run_tst(area_msk) || cen_channel->pstn_vig_out_run_tst(area_msk)) return 1;
    return app_db_exe_vox_present_tst(area_msk) || app_db_exe_sms_present_tst(area_msk) ||
           app_db_exe_zel_push_present_tst(area_msk) || app_db_exe_vig_present_tst(area_msk);
}

u32 mod_cen_vig_pending_tst(u32 area_msk)
{
    if (cen_channel->gsm_vig_out_run_tst(area_msk) || cen_channel->pstn_vig_out_run_tst(area_msk)) return 1;
    return app_db_exe_vig_present_tst(area_msk) ? 1 : 0;
}
u32 mod_cen_sms_vox_pending_tst(u32 area_msk)
{
    if (cen_channel->gsm_vox_out_run_tst(area_msk) || cen_channel->gsm_vox_in_run_tst(area_msk)) return 1;
    if (cen_channel->pstn_vox_out_run_tst(area_msk) || cen_channel->pstn_vox_in_run_tst(area_msk)) return 1;
    return app_db_exe_vox_present_tst(area_msk) || app_db_exe_sms_present_tst(area_msk) ||
           app_db_exe_zel_push_present_tst(area_msk);
}

// Unlike mod_cen_dev_test, this holds in whatever test_mode is set.
u32 mod_cen_photopir_test_tst(void) { return app_cen_exe_maint_tst() && cen_var.test_flg ? 1 : 0; }
