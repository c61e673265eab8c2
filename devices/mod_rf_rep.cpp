// mod_rf_rep.cpp: the report decoders of MOD_RF: one attribute of a frame, already matched to an
// enrolled device, becomes device activity, arm and disarm requests and answers for MOD_CEN.
// Runs on MOD_RF's thread.
#include <cstdio>
#include <cstring>
#include "devices/mod_rf.h"
#include "runtime/log.h"

// Translates attributes reported by detectors, keyfobs, sirens, relays, repeaters and tag readers
// into messages for other modules. Each class handler takes one attribute, tests its length before
// reading it, and reports conditions as on and off activities, each with a copy of the device
// record and the frame's signal data. Conditions without a report of their end are sent as a
// pulse. Nothing is kept here between calls; the one lasting effect is on rx, where a repeater
// switches the serial that the following attributes belong to.
void rf_dev_act_send(const app_db_dev_rec_t *dev, u32 bit, u32 on, const rf_rx_t *rx)
{
    mod_cen_dev_act_t a = {};
    a.mode = 0;
    a.dev = *dev;
    a.eve_msk = bit;
    a.on_flg = on;
    if (rx) {
        a.rf_word = rx->fr.radio_word;
        a.signal = rx->fr.signal;
    }
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a))
        my_printf("[RF  ] rf_dev_act_send: activity %08X of device %u not sent\n", bit, dev->id);
}

// The off must come second, or the condition would stay set for an event that has no end report.
void rf_pulse(const app_db_dev_rec_t *dev, u32 bit, const rf_rx_t *rx)
{
    rf_dev_act_send(dev, bit, 1, rx);
    rf_dev_act_send(dev, bit, 0, rx);
}

// The battery rule: 0 low (on), 1 good (off), anything else off.
u32 rf_bat_on(u8 v) { return v <= 1 ? 1u - v : 0; }

// alarm_mode present with value 2 and not a 24-hour zone.
static u32 rf_state_tst(const app_db_dev_rec_t *d)
{
    return d->par.sen.alarm_mode_flg && d->par.sen.alarm_mode == 2 && !app_db_dev_alarm_mode_24h_tst(d->mode);
}
// Not the opposite of rf_state_tst: mode 2 in a 24-hour zone passes neither test, and rf_alarm_bit
// then sends its alarm on without an off.
static u32 rf_pulse_mode_tst(const app_db_dev_rec_t *d)
{
    return !d->par.sen.alarm_mode_flg || d->par.sen.alarm_mode == 1;
}

static u32 rf_sub_get(const app_db_dev_rec_t *dev, u32 ord, app_db_dev_rec_t *sub)
{
    char where[80];
    my_sprintf(where, "parent_id = %lu AND ord = %lu AND del_flg = 0", (unsigned long)dev->parent_id, (unsigned long)ord);
    return rf_dev_first_get(where, sub);
}

// The alarm bit of a main row or of "ALA012"'s contact sub-input (steps 2 and 3).
static u32 rf_alarm_bit(const app_db_dev_rec_t *d, u32 kind, u32 set, const rf_rx_t *rx)
{
    // ena holds back only the door and chime bits; the alarm bit is sent for a disabled device
    // too.
    u32 ena = d->ena_flg;
    if (set) {
        rf_dev_act_send(d, kind, 1, rx);
        if (ena && rf_state_tst(d)) rf_dev_act_send(d, VDEV_DOOR_BIT, 1, rx);
        // In pulse mode the off follows at once, so the later report with the bit clear sends
        // nothing.
        if (rf_pulse_mode_tst(d)) rf_dev_act_send(d, kind, 0, rx);
        if (ena && d->chime) {
            rf_dev_act_send(d, VDEV_CHIME_BIT, 1, rx);
            if (rf_pulse_mode_tst(d)) rf_dev_act_send(d, VDEV_CHIME_BIT, 0, rx);
        }
        return 1;
    }
    // Only a device followed by state is switched off by a clear bit. Alarm, chime and door are
    // all taken back here, matching what was sent when it was set.
    if (d->par.sen.alarm_mode_flg && !app_db_dev_alarm_mode_24h_tst(d->mode) && d->par.sen.alarm_mode == 2) {
        rf_dev_act_send(d, kind, 0, rx);
        if (ena && d->chime) rf_dev_act_send(d, VDEV_CHIME_BIT, 0, rx);
        if (ena) rf_dev_act_send(d, VDEV_DOOR_BIT, 0, rx);
    }
    return 0;
}

// Byte 0 is the device's own status, byte 1 the alarm bits of its sub-inputs and byte 2 their
// tamper bits. The later bytes are optional and are read only when at->len covers them.
static void rf_sen_status(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (at->len < 1) return;
    u8 s = at->val[0];
    u32 ena = dev->ena_flg, alarm_on = 0;
    u32 ala012 = strcmp(dev->subcategory_str, "ALA012") == 0;
    // On ALA012 bit 3 is the main alarm, while bit 0 belongs to the contact sub-input handled
    // further down. s is rebuilt so that the common code fits: 0x0A becomes 0x03 and 0x01 becomes
    // 0x00. Bits 2 and 3 are gone afterwards, so the main row sends no antimask or shock pulse.
    if (ala012) s = (s & 0x08) ? u8(1 | (s & 0x02)) : u8(s & 0x02);
    alarm_on |= rf_alarm_bit(dev, app_cen_exe_alarm_kind_of_mode(dev->mode), s & 1, rx);
    if ((s & 0x02) && ena) rf_pulse(dev, VDEV_TAMPER_BIT, rx);
    if ((s & 0x04) && ena) rf_pulse(dev, VDEV_ANTIMASK_BIT, rx);
    if ((s & 0x08) && ena) rf_pulse(dev, VDEV_SHOCK_BIT, rx);
    if (!strcmp(dev->subcategory_str, "ALA009") || !strcmp(dev->subcategory_str, "ALA024") ||
        !strcmp(dev->subcategory_str, "ALA021")) {
        for (u32 k = 1; k <= 2; k++) {
            app_db_dev_rec_t sub;
            if (!rf_sub_get(dev, k, &sub)) continue;
            u32 sena = sub.ena_flg;
            // Without an alarm mode the input's alarm bit is ignored, but its tamper bit below
            // still counts.
            if (sub.par.sen.alarm_mode_flg) {
                u32 kk = app_cen_exe_alarm_kind_of_mode(sub.mode);
                // Input k has bit k - 1: a byte of 0x02 sets input 2 alone. Without that byte the
                // input is taken as clear.
                u32 set = at->len > 1 && (at->val[1] >> (k - 1) & 1);
                if (!set) {
                    // Unlike rf_alarm_bit, the off is sent here whatever the input's mode.
                    rf_dev_act_send(&sub, kk, 0, rx);
                    if (sena && sub.chime) rf_dev_act_send(&sub, VDEV_CHIME_BIT, 0, rx);
                    if (sena && rf_state_tst(&sub)) rf_dev_act_send(&sub, VDEV_DOOR_BIT, 0, rx);
                } else {
                    rf_dev_act_send(&sub, kk, 1, rx);
                    // An input followed by state stays on until it is reported clear; otherwise
                    // mode 1 gets its off immediately.
                    if (sena && rf_state_tst(&sub)) rf_dev_act_send(&sub, VDEV_DOOR_BIT, 1, rx);
                    else if (sub.par.sen.alarm_mode == 1) rf_dev_act_send(&sub, kk, 0, rx);
                    if (sena && sub.chime) {
                        rf_dev_act_send(&sub, VDEV_CHIME_BIT, 1, rx);
                        if (sub.par.sen.alarm_mode == 1) rf_dev_act_send(&sub, VDEV_CHIME_BIT, 0, rx);
                    }
                    alarm_on = 1;
                }
            }
            if (at->len > 2 && (at->val[2] >> (k - 1) & 1) && sena) rf_pulse(&sub, VDEV_TAMPER_BIT, rx);
        }
    }
    if (ala012) {
        app_db_dev_rec_t sub;
        if (rf_sub_get(dev, 1, &sub)) {
            // The byte is read from the attribute again because s no longer holds the contact's
            // bit.
            alarm_on |= rf_alarm_bit(&sub, VDEV_ALARM_BIT, at->val[0] & 1, rx);
            if ((at->val[0] & 0x04) && sub.ena_flg) rf_pulse(&sub, VDEV_ANTIMASK_BIT, rx);
        }
    }
    // Called once for the whole report and with the main device, however many inputs are in alarm.
    if (alarm_on) mod_cen_dev_test(dev);
}

struct rf_tvcc_acquire_t {           // MOD_EVE_TVCC_ACQUIRE
    u8 mode;                        // 3: a photo-PIR's picture is ready
    u8 pad[3];
    app_db_dev_rec_t dev;
};
// The mode byte and its padding take 4 bytes ahead of the 480-byte device record.
static_assert(sizeof(rf_tvcc_acquire_t) == 484);
struct rf_tvcc_entry_t {            // MOD_EVE_TVCC_SETUP_ENTRY
    u32 ip;
    app_db_dev_rec_t dev;
    u8 mode;                        // 2: new IP address
    u8 pad[3];
};
static_assert(sizeof(rf_tvcc_entry_t) == 488);

// A photo-PIR has a picture at its address ip: in the Wi-Fi station modes the camera module
// learns the address first.
static void rf_photopir_ready(const app_db_dev_rec_t *dev, u32 ip)
{
    // The picture request below goes out in any case; a failed load only skips the address
    // message.
    mod_netman_wifi_dev_rec_t w = {};
    if (mod_netman_wifi_dev_rec_load(&w, 6) && (w.wifi_mode == 2 || w.wifi_mode == 5)) {
        rf_tvcc_entry_t e = {};
        e.ip = ip;
        e.dev = *dev;
        e.mode = 2;
        mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_ENTRY, &e);
    }
    rf_tvcc_acquire_t a = {};
    a.mode = 3;
    a.dev = *dev;
    mod_send(MOD_TVCC, MOD_EVE_TVCC_ACQUIRE, &a);
}

void rf_sen_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    switch (at->id) {
    case ATTR_ALARM_STATUS_4203_ID: rf_sen_status(dev, at, rx); break;
    case ATTR_ALARM_BAT_4100_ID:
        if (dev->ena_flg && at->len >= 1) rf_dev_act_send(dev, VDEV_BAT_BIT, rf_bat_on(at->val[0]), rx);
        break;
    case ATTR_ALARM_DOOR_4101_ID:
        if (at->len < 1) break;
        // This attribute only ever turns the door bit on. The off comes with a status report,
        // through rf_sen_status.
        if (dev->ena_flg && rf_state_tst(dev) && (at->val[0] & 1)) rf_dev_act_send(dev, VDEV_DOOR_BIT, 1, rx);
        for (u32 k = 1; k <= 2 && at->len > 1; k++) {
            app_db_dev_rec_t sub;
            if (rf_sub_get(dev, k, &sub) && sub.ena_flg && rf_state_tst(&sub) && (at->val[1] >> (k - 1) & 1))
                rf_dev_act_send(&sub, VDEV_DOOR_BIT, 1, rx);
        }
        break;
    case ATTR_ALARM_PIR_LOC_IP_4043_ID:
        if (dev->ena_flg && at->len >= 4) rf_photopir_ready(dev, rf_be32(at->val));
        break;
    default: break;
    }
}

static void rf_answ(const app_db_dev_rec_t *dev, u8 answ, u8 src)
{
    rf_cen_answ_t a = {};
    a.answ = answ;
    a.src = src;
    a.dev = *dev;
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_RF_ANSW, &a)) my_printf("[RF  ] rf_answ: answer to %u not sent\n", dev->id);
}

// answ_msk travels inside the copied device record, so the areas used for the answer can differ
// from those acted on, as with key type 3.
static void rf_ins_dis(u32 eve, const app_db_dev_rec_t *dev, u32 area_msk, u32 answ_msk)
{
    mod_cen_ins_dis_req_t r = {};
    r.area_msk = area_msk;
    r.src = CEN_SRC_REM;
    r.dev = *dev;
    r.dev.answ_area_msk = answ_msk;
    if (!mod_send(MOD_CEN, eve, &r)) my_printf("[RF  ] rf_ins_dis: request of keyfob %u not sent\n", dev->id);
}

struct rf_scenecmd_run_t {          // MOD_EVE_SCENECMD_RUN
    char ses_id_str[64];
    char code_str[7];
    char tag_str[9];
    u32 row_id;
    u32 code_check_flg;
};
static_assert(sizeof(rf_scenecmd_run_t) == 88);

// An automation key: the device of its parameter switched by the relay and wire modules.
static u8 rf_rem_domo(u32 dev_id)
{
    app_db_dev_rec_t t = {};
    t.id = dev_id;
    // Answer 8 stands for no such device, 7 for a command passed on.
    if (dev_id == 0 || !app_db_dev_load(&t)) return 8;
    // The command goes out through both calls without a look at the device's kind.
    mod_cen_relay_status_send(10, t.area_msk, &t, 0);
    mod_cen_wire_status_send(11, t.area_msk, &t);
    return 7;
}

static u8 rf_rem_scene(u32 scene_id)
{
    app_db_scene_rec_t sc = {};
    sc.id = scene_id;
    if (scene_id == 0 || !app_db_scene_load(&sc)) return 8;
    // tag_str has room for 8 characters and the terminator. A longer tag is not run, since a cut
    // one could name a different scene.
    if (strlen(sc.tag_str) <= 8) {
        rf_scenecmd_run_t r = {};
        snprintf(r.tag_str, sizeof(r.tag_str), "%s", sc.tag_str);
        mod_send(MOD_SCENECMD, MOD_EVE_SCENECMD_RUN, &r);
    }
    return 7;
}

void rf_rem_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (at->id != ATTR_ALARM_REM_KEY_4200_ID || !dev->ena_flg || at->len < 2) return;
    // Sent before the key is looked at, so a report without a usable key still updates the battery
    // state.
    rf_dev_act_send(dev, VDEV_BAT_BIT, rf_bat_on(at->val[1]), rx);
    u8 k = at->val[0];
    // k & (k - 1) removes the lowest set bit: 0x06 leaves 0x04 and is refused, 0x04 leaves 0 and
    // gives index 2. Zero must be ruled out first, because __builtin_ctz is undefined for it.
    if (k == 0 || (k & (k - 1))) return;            // no key, or two at once
    u32 idx = u32(__builtin_ctz(k));
    // In maintenance the press is only noted for the walk test and answered with 0; the key's
    // function is not carried out.
    if (app_cen_exe_maint_tst()) {
        mod_cen_dev_act_t a = {};
        a.dev = *dev;
        a.on_flg = 1;
        app_cen_exe_test_act(&a, 1);
        rf_answ(dev, 0, CEN_SRC_REM);
        return;
    }
    const app_db_dev_rem_key_t &key = dev->par.rem.keys[idx];
    // The meaning of key.par depends on the type: an area mask for 1 to 3, a device id for 7 and a
    // scene id for 8.
    switch (key.type) {
    case 1: rf_ins_dis(MOD_EVE_CEN_INS_REQ, dev, key.par, key.par); break;
    case 2: rf_ins_dis(MOD_EVE_CEN_DIS_REQ, dev, key.par, key.par); break;
    case 3: rf_ins_dis(MOD_EVE_CEN_INS_REQ, dev, key.par, app_info_dev_rem_area_msk_get(1, dev)); break;
    case 4: case 5: case 6:
        rf_pulse(dev, key.type == 4 ? VDEV_MEDIC_BIT : key.type == 5 ? VDEV_PANIC_BIT : VDEV_RAPINA_BIT, rx);
        rf_answ(dev, 7, CEN_SRC_REM);
        break;
    case 7: rf_answ(dev, rf_rem_domo(key.par), CEN_SRC_REM); break;
    case 8: rf_answ(dev, rf_rem_scene(key.par), CEN_SRC_REM); break;
    case 9:
        cen_channel->zel_def_send(157, dev, nullptr, 0, key.par);
        rf_answ(dev, 7, CEN_SRC_REM);
        break;
    default: rf_answ(dev, 0, CEN_SRC_REM); break;
    }
}

// Bits 1 and 3 mean tamper and shock, as in a detector's status; the other bits are not used for a
// siren.
void rf_sir_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (!dev->ena_flg || at->len < 1) return;
    if (at->id == ATTR_ALARM_STATUS_4203_ID) {
        if (at->val[0] & 0x02) rf_pulse(dev, VDEV_TAMPER_BIT, rx);
        if (at->val[0] & 0x08) rf_pulse(dev, VDEV_SHOCK_BIT, rx);
    } else if (at->id == ATTR_ALARM_BAT_4100_ID) {
        rf_dev_act_send(dev, VDEV_BAT_BIT, rf_bat_on(at->val[0]), rx);
    }
}

// The battery value is not read: the arrival of the report is enough to clear VDEV_SPV_BIT.
void rf_relay_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (dev->ena_flg && at->id == ATTR_ALARM_BAT_4100_ID) rf_dev_act_send(dev, VDEV_SPV_BIT, 0, rx);
}

void rf_repeater_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, rf_rx_t *rx)
{
    if (!dev->ena_flg) return;
    switch (at->id) {
    case ATTR_ALARM_REPEATER_SRC_4441_ID:
        if (at->len != 4) break;
        // The attributes after this one belong to the device with this serial and no longer to the
        // repeater.
        rx->cur_sn = rf_be32(at->val);
        rx->relayed_flg = 1;
        rx->repeater_id = dev->id;
        break;
    case ATTR_ALARM_STATUS_4203_ID:
        if (at->len >= 1 && (at->val[0] & 0x02)) rf_pulse(dev, VDEV_TAMPER_BIT, rx);
        break;
    case ATTR_ALARM_BAT_4100_ID:
        if (at->len >= 1) rf_dev_act_send(dev, VDEV_BAT_BIT, rf_bat_on(at->val[0]), rx);
        break;
    case ATTR_ALARM_REPEATER_JAM_4445_ID:
        // The battery rule is used for this byte as well: 0 turns VDEV_ANOM_BIT on, any other
        // value turns it off.
        if (at->len >= 1) rf_dev_act_send(dev, VDEV_ANOM_BIT, rf_bat_on(at->val[0]), rx);
        break;
    case ATTR_ALARM_REPEATER_DEV_4442_ID: {
        if (at->len != 4) break;
        app_db_dev_rec_t t;
        u32 sn = rf_be32(at->val);
        if (!app_db_dev_sn_rd(sn, &t)) break;
        // Only the repeater a device is assigned to may confirm a delivery to it.
        if (t.send_via_repeater_id != dev->id) {
            MY_PRINTF_LIM("[RF  ] delivery notice for %08X from a repeater it is not assigned to, dropped\n", sn);
            break;
        }
        // The notice is turned into a confirmation and posted to MOD_RF itself, so it is not
        // handled in the middle of decoding this frame.
        mod_rf_tx_msg_cfm_t c = {};
        c.dev_id = t.id;
        c.tag = 1;
        c.ok = 1;
        if (!mod_send(MOD_RF, MOD_EVE_RF_TX_MSG_CFM, &c)) my_printf("[RF  ] delivery notice of %u not posted\n", t.id);
        break;
    }
    default: break;
    }
}

// Byte 0 is the request, bytes 1 to 10 the tag code and byte 11 the battery. The battery is
// reported whatever the request is.
void rf_tagelock_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx)
{
    if (at->id != ATTR_ALARM_TAGELOCK_4212_ID || !dev->ena_flg || at->len < 12) return;
    rf_dev_act_send(dev, VDEV_BAT_BIT, rf_bat_on(at->val[11]), rx);
    u8 r = at->val[0];
    rf_cen_src_dev_t sd = {};
    sd.src = CEN_SRC_TAGELOCK_ST;
    sd.dev = *dev;
    // Tested ahead of maintenance, so a code still reaches MOD_PNP while maintenance is on.
    if (r == 240) {
        rf_pnp_tagelock_t p = {};
        p.req = r;
        // code_str has 11 bytes and p is zeroed, so the 10 characters stay terminated.
        memcpy(p.code_str, at->val + 1, 10);
        mod_send(MOD_PNP, MOD_EVE_PNP_TAGELOCK, &p);
        mod_send(MOD_CEN, MOD_EVE_CEN_VOX_ST_PLAY, &sd);
    } else if (app_cen_exe_maint_tst()) {
        rf_answ(dev, 0, CEN_SRC_TAGELOCK_ST);
    } else if (r == 2 || r == 3 || r == 4) {
        rf_cen_tagelock_t t = {};
        t.code = r;
        // This field holds exactly 10 characters and no terminator, so it must not be read as a C
        // string.
        memcpy(t.tag, at->val + 1, 10);
        // The areas come from the reader's own record; the tag itself is not looked up here.
        t.area_ins = dev->par.rfid.area_ins;
        t.area_dis = dev->par.rfid.area_dis;
        t.area_insp = dev->par.rfid.area_insp;
        mod_send(MOD_CEN, MOD_EVE_CEN_TAGELOCK, &t);
    } else {
        mod_send(MOD_CEN, MOD_EVE_CEN_VOX_ST_PLAY, &sd);
    }
}
