// mod_bus_rep.cpp: the bus report decoder of MOD_BUS (item 69): each attribute of a well-formed
// report of a stored device becomes device activity (states, not pulses), tag and bus-radio reports
// for MOD_CEN, or a keypad request; and the bus-radio keyfob's rolling-code check the engine calls.
#include <cstdio>
#include <cstring>
#include <mutex>
#include "devices/mod_bus.h"
#include "runtime/log.h"
#include "runtime/psc.h"

namespace {
// Takes a raw bus report apart and turns its attributes into events for the rest of the panel.
// bus_report_proc checks the whole attribute list before it acts, then hands the attributes one by
// one to bus_attr, which finds the sender by serial number and chooses the handler by the kind of
// device and attribute id. Status bits become calls of bus_dev_act_send, while tags and bus-radio
// frames are sent on to other modules. The rolling-code check at the end is separate: it compares
// a keyfob's frame with the stored counter and keeps its own mutex-guarded table of candidates.
inline constexpr u32 BUS_REP_HDR_LEN = 6;           // kind, u32 serial, attr_len
inline constexpr u8 BUS_REP_KIND_DEV = 2;

struct bus_cen_tag_t {              // MOD_EVE_CEN_BUS_RFID, MOD_EVE_CEN_BUS_VODREL
    app_db_dev_rec_t dev;
    u8 code;
    char tag[10];
    u8 pad;
};
// The struct travels to MOD_CEN as an untyped pointer, so both ends must agree on its layout. A
// change to the device record that alters the size stops the build here.
static_assert(sizeof(bus_cen_tag_t) == 492);

// Sub-inputs are rows with the same parent_id as the main row and their own ord. Two ten-digit
// numbers make a text of 59 characters, which fits the buffer.
u32 bus_sub_get(const app_db_dev_rec_t *dev, u32 ord, app_db_dev_rec_t *sub)
{
    char where[80];
    my_sprintf(where, "parent_id = %lu AND ord = %lu AND del_flg = 0", (unsigned long)dev->parent_id, (unsigned long)ord);
    return bus_dev_first_get(where, sub);
}

// The alarm input of a row (main row or sub-input) as a state; 1 when it went on.
u32 bus_alarm_in(const app_db_dev_rec_t *d, u32 set)
{
    const u32 k = app_cen_exe_alarm_kind_of_mode(d->mode), ena = d->ena_flg, mode = d->par.sen.bus_alarm_mode;
    const u32 h24 = app_db_dev_alarm_mode_24h_tst(d->mode);
    // In mode 1 the off was already sent right after the on, so just mode 2 reports k as going off
    // here.
    if (!set) {
        if (mode == 2) bus_dev_act_send(d, k, 0);
        if (ena && !h24) bus_dev_act_send(d, VDEV_DOOR_BIT, 0);
        if (ena && d->chime) bus_dev_act_send(d, VDEV_CHIME_BIT, 0);
        return 0;
    }
    // k is reported even for a disabled row; door and chime need ena_flg. Mode 1 makes a pulse of
    // it, on and off at once, and mode 2 holds it until a report with the bit clear.
    bus_dev_act_send(d, k, 1);
    if (ena) {
        if (mode == 1) bus_dev_act_send(d, k, 0);
        if (mode == 2 && !h24) bus_dev_act_send(d, VDEV_DOOR_BIT, 1);
        if (d->chime) {
            bus_dev_act_send(d, VDEV_CHIME_BIT, 1);
            if (mode == 1) bus_dev_act_send(d, VDEV_CHIME_BIT, 0);
        }
    }
    return 1;
}

void bus_status(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at)
{
    if (at->len < 1) return;
    const u8 s = at->val[0];
    const u32 ena = dev->ena_flg;
    const u32 multi = !strcmp(dev->subcategory_str, "ALA039") || !strcmp(dev->subcategory_str, "ALA041");
    // The bits of byte 0 are alarm, tamper, antimask, shock and anomaly, from bit 0 up. A value of
    // 0x13 sets alarm, tamper and anomaly and reports antimask as off. Shock is sent as a pulse
    // when its bit is set, and nothing is sent when it is clear.
    u32 alarm_on = bus_alarm_in(dev, s & 1);
    if (ena) {
        bus_dev_act_send(dev, multi ? VDEV_TAMPER_A_BIT : VDEV_TAMPER_BIT, (s >> 1) & 1);
        bus_dev_act_send(dev, VDEV_ANTIMASK_BIT, (s >> 2) & 1);
        if (s & 0x08) {
            bus_dev_act_send(dev, VDEV_SHOCK_BIT, 1);
            bus_dev_act_send(dev, VDEV_SHOCK_BIT, 0);
        }
        bus_dev_act_send(dev, VDEV_ANOM_BIT, (s >> 4) & 1);
    }
    const u32 subs = !strcmp(dev->subcategory_str, "ALA036") ? 2 : multi ? 6 : 0;
    const u32 ala039 = !strcmp(dev->subcategory_str, "ALA039");
    for (u32 k = 1; k <= subs; k++) {
        app_db_dev_rec_t sub;
        if (!bus_sub_get(dev, k, &sub)) continue;
        // A report without these bytes reads as zeros, which reports the sub-inputs as off.
        const u8 b1 = at->len > 1 ? at->val[1] : 0, b2 = at->len > 2 ? at->val[2] : 0;
        alarm_on |= bus_alarm_in(&sub, (b1 >> (k - 1)) & 1);
        if (!sub.ena_flg) continue;
        // ALA039 splits the last byte: the low half is tamper and the high half antimask, for
        // sub-inputs 1 to 4. For sub-input 2 these are bits 1 and 5. Sub-inputs 5 and 6 have
        // neither. Other types use bit k - 1 for tamper throughout.
        if (!ala039 || k <= 4) bus_dev_act_send(&sub, VDEV_TAMPER_BIT, (b2 >> (k - 1)) & 1);
        if (ala039 && k <= 4) bus_dev_act_send(&sub, VDEV_ANTIMASK_BIT, (b2 >> (k + 3)) & 1);
    }
    // Called once per report, however many inputs are on.
    if (alarm_on) mod_cen_dev_test(dev);
}

void bus_busrf(const mod_rf_attr_t *at)
{
    if (at->len < 6) return;
    const u8 *v = at->val;
    mod_cen_bus_rf_dev_t r = {};
    r.model = v[2];
    r.brand = v[3];
    r.cnt[0] = v[0];
    r.cnt[1] = v[1];
    // The serial puts the model byte before the two counter bytes: 0x12, 0x34, 0x56 at the start
    // of the report give BUSRF_561234.
    snprintf(r.sn_str, sizeof(r.sn_str), "BUSRF_%02X%02X%02X", v[2], v[0], v[1]);
    r.code = v[4];
    r.data_len = v[5] <= 2 ? v[5] : 2;
    // The test uses the clipped length, so a frame that announces five data bytes passes if the
    // two that are kept are present.
    if (6u + r.data_len > at->len) {
        MY_PRINTF_LIM("[BUS ] bus_busrf: report of %s shorter than its data, refused\n", r.sn_str);
        return;
    }
    memcpy(r.data, v + 6, r.data_len);
    if (r.code == 1) mod_send(MOD_PNP, MOD_EVE_PNP_BUS_LEARN_ANSW, &r);
    else mod_send(MOD_CEN, MOD_EVE_CEN_BUS_RF_DEV, &r);
}

void bus_ifa_status(const app_db_dev_rec_t *ifa, const mod_rf_attr_t *at)
{
    if (at->len < 1) return;
    const u8 s = at->val[0];
    u8 res = 0;
    switch (s) {
    // These four states concern the interface itself and end in a terminal indication. States 5, 7
    // and 8 concern the device whose serial follows the state byte, and return without one.
    case 2: res = 11; break;
    case 4: res = 12; break;
    case 10: res = 13; break;
    case 11: res = 14; break;
    case 5: case 7: case 8: {
        if (at->len < 5) return;
        if (s == 5) my_printf("SOM RX: BUS_STATUS_UPLOAD_COMPLETED\n");
        app_db_dev_rec_t d;
        if (!app_db_dev_sn_rd(bus_be32(at->val + 1), &d)) return;
        if (s == 5) {
            char sql[64];
            snprintf(sql, sizeof(sql), "UPDATE tbl_dev SET cfg_flg = 0 WHERE id = %u", d.id);
            // The activity follows only a successful update, so the pending configuration is not
            // reported as finished while the table still has cfg_flg set.
            if (svc_db_exec(sql, nullptr)) bus_dev_act_send(&d, VDEV_CFG_BIT, 0);
        } else {
            bus_dev_act_send(&d, VDEV_ANOM2_BIT, s == 7);
        }
        return;
    }
    default: return;
    }
    // Two bytes of result, 18 bytes left at zero, then the interface's record at offset 20.
    u8 pay[2 + 18 + sizeof(app_db_dev_rec_t)] = {};
    pay[0] = 3;                     // DETECTION
    pay[1] = res;
    memcpy(pay + 20, ifa, sizeof(*ifa));
    cen_term_ind(49, nullptr, pay, sizeof(pay));
}

void bus_fw_ver(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at)
{
    if (at->len < 1) return;
    app_db_dev_rec_t d = *dev;
    // The upper four bits are the number before the point and the lower four the one after it:
    // 0x23 becomes "2.3".
    snprintf(d.fw_ver_str, sizeof(d.fw_ver_str), "%d.%d", at->val[0] >> 4, at->val[0] & 15);
    u32 changed = 0;
    if (!app_db_dev_rec_update(&d, &changed)) my_printf("[BUS ] bus_fw_ver: device %u not saved\n", d.id);
}

void bus_attr(u32 sn, const mod_rf_attr_t *at)
{
    // The row is read again for each attribute, so a later attribute of the same report sees what
    // an earlier one saved.
    app_db_dev_rec_t dev;
    char where[96];
    my_sprintf(where, "category_str = 'ALARM' AND sn_str = '%08X' AND ord = 0 AND del_flg = 0", sn);
    if (!bus_dev_first_get(where, &dev)) return;                  // unknown serial: ignored
    if (app_info_dev_bus_ifa_tst(&dev)) {
        if (at->id == 0x5999) bus_ifa_status(&dev, at);
        else if (at->id == 0x6888) bus_kbd_text_req(&dev, at);
        else if (at->id == 0xABCD) {
            char t[129] = {};
            memcpy(t, at->val, at->len < 128 ? at->len : 128);
            my_printf("DEBUG: %s\n", t);
        }
        return;
    }
    if (!app_info_dev_bus_devices_tst(&dev)) return;
    switch (at->id) {
    case ATTR_ALARM_STATUS_4203_ID:
        if (!app_info_dev_bus_vodrel_tst(&dev)) bus_status(&dev, at);
        break;
    case ATTR_ALARM_TAGELOCK_4212_ID: {
        if (at->len < 11) return;
        const u8 r = at->val[0];
        if (r != 239 && r != 2 && r != 3) return;
        bus_cen_tag_t t = {};
        t.dev = dev;
        t.code = r;
        memcpy(t.tag, at->val + 1, 10);
        mod_send(MOD_CEN, MOD_EVE_CEN_BUS_RFID, &t);
        break;
    }
    case 0x0103: bus_fw_ver(&dev, at); break;
    case 0x6789: bus_busrf(at); break;
    default:
        // The range is wider than the set of ids bus_kbd_attr handles; the others are dropped
        // there without an answer.
        if (at->id >= 0x6886 && at->id <= 0x688c && app_info_dev_bus_vodrel_tst(&dev)) bus_kbd_attr(&dev, at);
        break;
    }
}
}   // namespace

void bus_report_proc(const u8 *d, u32 n)
{
    // The order of the two tests matters: with fewer than six bytes the subtraction would wrap and
    // d[5] would lie outside the report. Bytes after attr_len are tolerated and ignored.
    if (n < BUS_REP_HDR_LEN || d[5] > n - BUS_REP_HDR_LEN) {
        MY_PRINTF_LIM("[BUS ] bus_report_proc: malformed report of %u bytes refused\n", n);
        return;
    }
    if (d[0] != BUS_REP_KIND_DEV) return;
    // The first loop just measures, so a report with a broken tail has no effect at all instead of
    // half of one. With attr_len 7, an attribute with one value byte (4) and one without (3) fit
    // exactly.
    const u32 end = BUS_REP_HDR_LEN + d[5];
    for (u32 p = BUS_REP_HDR_LEN; p < end;) {       // the attributes must fill attr_len exactly
        if (end - p < 3 || d[p + 2] > end - p - 3) {
            MY_PRINTF_LIM("[BUS ] bus_report_proc: malformed report of %u bytes refused\n", n);
            return;
        }
        p += 3u + d[p + 2];
    }
    const u32 sn = bus_be32(d + 1);
    for (u32 p = BUS_REP_HDR_LEN; p < end; p += 3u + d[p + 2]) {
        // The attribute points into the report buffer and is valid for the duration of the call,
        // so a handler must copy what it wants to keep.
        mod_rf_attr_t at = {u16(d[p] << 8 | d[p + 1]), d[p + 2], d + p + 3};
        bus_attr(sn, &at);
    }
}

// ---- the bus-radio keyfob's rolling code (MOD_CEN's thread) ----

namespace {
struct bus_roll_cand_t {            // a frame beyond the window, waiting for its successor
    u32 dev_id;
    u16 val;
};
std::mutex bus_roll_mx;
bus_roll_cand_t bus_roll_cand[BUS_KBD_MAX];

// Steps from c forward to v: 1..max, 0 when v is not within max steps (v == c included).
u32 bus_roll_dist(u16 c, u16 v, u32 max)
{
    for (u32 k = 1; k <= max; k++) {
        c = bus_roll_step(c);
        if (c == v) return k;
    }
    return 0;
}

u32 bus_roll_store(u32 dev_id, u16 v)
{
    // Both rows must be written for a 1. An update that touches no row means the parameter does
    // not exist yet, and it is inserted.
    const u32 vals[2][2] = {{202, 1}, {201, v}};
    for (const auto &pv : vals) {
        char sql[128];
        u32 ch = 0;
        snprintf(sql, sizeof(sql), "UPDATE tbl_dev_par SET par_val = %u WHERE dev_id = %u AND par_id = %u", pv[1], dev_id, pv[0]);
        if (!svc_db_exec(sql, &ch)) return 0;
        if (ch) continue;
        snprintf(sql, sizeof(sql), "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (%u, %u, '%u')", dev_id, pv[0], pv[1]);
        if (!svc_db_exec(sql, nullptr)) return 0;
    }
    return 1;
}
}   // namespace

int mod_bus_dev_rem_roll_algo(const app_db_dev_rec_t *dev, const mod_cen_bus_rf_dev_t *rep)
{
    if (!dev || !rep) return 0;
    if (rep->data_len < 2) {
        MY_PRINTF_LIM("[BUS ] keyfob %u: frame without a rolling code refused\n", dev->id);
        return 0;
    }
    const u16 v = u16(rep->data[0] << 8 | rep->data[1]);
    // The counter comes from the caller's record, while bus_roll_store writes to the table. The
    // record must therefore be reloaded between frames, or an accepted code would still look new.
    const u16 c = dev->par.rem.busrf_rn;
    const u32 d = bus_roll_dist(c, v, BUS_ROLL_RESYNC_MAX);
    std::lock_guard<std::mutex> g(bus_roll_mx);
    bus_roll_cand_t *slot = nullptr;
    for (auto &x : bus_roll_cand)
        if (x.dev_id == dev->id) slot = &x;
    u32 ok = d >= 1 && d <= BUS_ROLL_WINDOW;
    // A keyfob pressed many times out of range lands beyond the window. Its first frame is
    // remembered and refused, and the next is accepted if it is the direct successor. Repeating
    // the remembered frame does not pass.
    if (!ok && d && slot && v == bus_roll_step(slot->val)) ok = 1;          // two in sequence: resynchronised
    if (ok) {
        if (slot) *slot = {};
        // If the new counter cannot be stored, the frame is refused, because the same code would
        // otherwise be accepted again.
        if (!bus_roll_store(dev->id, v)) {
            my_printf("[BUS ] keyfob %u: counter not stored, frame refused\n", dev->id);
            return 0;
        }
        return 1;
    }
    if (d) {                        // ahead beyond the window: remember it, refuse it
        if (!slot)
            for (auto &x : bus_roll_cand)
                if (!x.dev_id) slot = &x;
        // With the table full, another keyfob's candidate may be overwritten; that keyfob then
        // needs two fresh frames in sequence again.
        if (!slot) slot = &bus_roll_cand[dev->id % BUS_KBD_MAX];
        *slot = {dev->id, v};
    }
    MY_PRINTF_LIM("[BUS ] keyfob %u: rolling code %04X refused (stored %04X)\n", dev->id, v, c);
    return 0;
}
