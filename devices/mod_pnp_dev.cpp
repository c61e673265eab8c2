// mod_pnp_dev.cpp: the device side of enrolment: the announcement a device sends in learn mode,
// the accept frame the panel answers it with, and the accept answer's default configuration and
// output attributes, applied to the new record and its sub-inputs.
#include <cstdio>
#include <cstring>
#include "devices/mod_pnp.h"
#include "devices/mod_rf.h"
#include "runtime/sys.h"

namespace {
// Unpacks what a device announces, builds the panel's accept frame, and stores the device's answer
// in its record. One attribute walker reads every attribute list here, whichever carrier or
// message it came in. The report list keeps only the announced ids that matter for the device
// class, and the accept frame embeds such a list. The answer's attributes go one by one to a
// single dispatcher, which writes them to the main record or to a sub-input. Sub-inputs start as
// copies of the main record, so the order of application matters and the configuration is walked
// in several passes.
u32 sub_in(const app_db_dev_rec_t *r, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (strncmp(r->subcategory_str, c, sizeof(r->subcategory_str)) == 0) return 1;
    return 0;
}

// Walks len bytes of {u16 id, u8 len, value} attributes; 0 when they do not fill len exactly.
template <class F>
u32 attrs_walk(const u8 *p, u32 len, F fn)
{
    // The bytes 40 01 01 06 give id 0x4001, l = 1 and a value pointer to 06, then i moves on to 4.
    // An empty list calls nothing and returns 1.
    u32 i = 0;
    while (i < len) {
        // Both length checks subtract from len, where i is known to be smaller, so a large l
        // cannot wrap the comparison. fn has already run for the attributes before a malformed
        // one, so a caller that gets 0 may hold partial results.
        if (len - i < 3) return 0;
        u32 l = p[i + 2];
        if (len - i - 3 < l) return 0;
        fn(u16(p[i] << 8 | p[i + 1]), p + i + 3, l);
        i += 3 + l;
    }
    return 1;
}

// These codes get the same report kinds as sirens and set the watch byte of the accept frame;
// adding a code here changes both.
const char *const PNP_SEN_WATCH[] = {"ALA009", "ALA024", "ALA021", "ALA010", "ALA011", "ALA027", "ALA025", "ALA014",
                                     "ALA013"};
u32 pnp_watch_sen_tst(const app_db_dev_rec_t *r)
{
    for (const char *c : PNP_SEN_WATCH)
        if (sub_in(r, {c})) return 1;
    return 0;
}
u32 pnp_photopir_tst(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA022", "ALA023"}); }

// The walk-test, reed-tamper and LED fields of the classes that have them (NULL: none).
u32 *walk_test_fld(app_db_dev_rec_t *r)
{
    // The first matching class decides, so the specific bus vodrel test stands before the general
    // bus-device test, which would otherwise send a device passing both to par.sen.
    if (app_info_dev_sir_tst(r)) return &r->par.sir.walk_test_flg;
    if (app_info_dev_relay_tst(r)) return &r->par.relay.walk_test_flg;
    if (app_info_dev_tagreader_tst(r)) return &r->par.tagreader.walk_test_flg;
    if (app_info_dev_concrf_tst(r)) return &r->par.concrf.walk_test_flg;
    if (app_info_dev_bus_vodrel_tst(r)) return &r->par.vodrel.walk_test_flg;
    if (app_info_dev_repeater_tst(r)) return &r->par.rep.walk_test_flg;
    if (app_info_dev_sen_tst(r) || app_info_dev_bus_devices_tst(r)) return &r->par.sen.walk_test_flg;
    return nullptr;
}

// The sub-input ord of main, made as a copy of main when create is set (NULL when absent).
app_db_dev_rec_t *sub_of(std::vector<app_db_dev_rec_t> *subs, const app_db_dev_rec_t *main, u32 ord, u32 create = 1)
{
    // The pointer returned leads into the vector and is valid only until the next push_back, so
    // use it before asking for another sub-input.
    for (auto &s : *subs)
        if (s.ord == ord) return &s;
    if (!create) return nullptr;
    // The copy is taken now: later changes to main do not reach it. The id is cleared so that the
    // sub-input does not carry the main record's id.
    app_db_dev_rec_t s = *main;
    s.id = 0;
    s.ord = ord;
    subs->push_back(s);
    return &subs->back();
}
}  // namespace

// Fills a from either carrier and returns 0 for another item, a bad header or a malformed list. On
// 0 the structure may be partly filled and must not be used.
u32 pnp_ann_parse(u8 item, const u8 *d, u32 n, pnp_ann_t *a)
{
    *a = {};
    // The key counts as acceptable until a key attribute says otherwise, so an announcement
    // without one leaves this at 1.
    a->key_ok = 1;
    const u8 *attrs;
    u32 len;
    if (item == PNP_ITEM_RF_FRAME) {
        mod_rf_frame_t fr;
        if (n < RF_FRAME_HDR_LEN || !mod_rf_frame_check(d, n, &fr) || fr.kind != 6) return 0;
        a->sn = fr.sn;
        attrs = d + RF_FRAME_HDR_LEN;
        len = d[14];
    } else if (item == PNP_ITEM_BUS_REPORT) {
        // The n < 6 test must come first: it keeps the header reads in bounds and n - 6 from
        // wrapping. The header is the value 6, a four-byte serial number and the attribute length;
        // bytes beyond that length are ignored.
        if (n < 6 || d[0] != 6 || d[5] > n - 6) return 0;
        a->sn = rf_be32(d + 1);
        attrs = d + 6;
        len = d[5];
    } else {
        return 0;
    }
    return attrs_walk(attrs, len, [a](u16 id, const u8 *v, u32 l) {
        // Every id is recorded in order of arrival, duplicates and unknown ones included. A known
        // id with an unexpected length is recorded too, but sets no field.
        a->attrs.push_back(id);
        if (id == 0x4001 && l == 1) {
            a->brand_flg = 1;
            a->brand = v[0];
        } else if (id == 0x4002 && l == 1) {
            a->model_flg = 1;
            a->model = v[0];
        } else if (id == 0x0103 && l == 1) {
            a->fw_flg = 1;
            a->fw = v[0];
        } else if (id == 0x4040 && l == 6) {
            a->mac_flg = 1;
            snprintf(a->mac, sizeof(a->mac), "%02X%02X%02X%02X%02X%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
        } else if (id == ATTR_ALARM_REM_KEY_4200_ID) {
            // The brand must already have been seen, because the walk is a single pass: a key
            // attribute that arrives before 0x4001 clears key_ok. Nothing sets it back to 1
            // afterwards.
            if (!(l == 3 && a->brand_flg && a->brand == APP_INFO_BRAND_DEF && v[0] == 0)) a->key_ok = 0;
        }
    });
}

u32 pnp_report_list_build(const app_db_dev_rec_t *rec, const std::vector<u16> &attrs, u8 *out, u32 max)
{
    // The first matching class chooses the ids worth reporting. A class without a branch leaves
    // the list empty, and the function returns 0 bytes.
    std::vector<u16> kind;
    if (pnp_photopir_tst(rec)) kind = {0x4100, 0x4203, 0x4040, 0x4043};
    else if (sub_in(rec, {"ALA012"})) kind = {0x4100, 0x4101, 0x4203};
    else if (pnp_watch_sen_tst(rec) || app_info_dev_sir_tst(rec)) kind = {0x4100, 0x4203};
    else if (app_info_dev_rem_tst(rec)) kind = {0x4200};
    else if (app_info_dev_kbd_tst(rec)) kind = {0x4202, 0x4211, 0x4201};
    else if (app_info_dev_relay_tst(rec)) kind = {0x4100};
    else if (app_info_dev_repeater_tst(rec)) kind = {0x4100, 0x4203, 0x4445};
    else if (app_info_dev_tagelockreader_tst(rec)) kind = {0x4212};
    else if (app_info_dev_bus_devices_tst(rec)) kind = {0x4203};
    u32 n = 0;
    // The output follows the announcement's order, not that of kind. For an ALA012 announcing
    // 0x4203, 0x4001, 0x4100, 0x4203 the result is 42 03 00 41 00 00 and n = 6: 0x4001 is not
    // wanted and the second 0x4203 is a duplicate.
    for (u16 id : attrs) {
        bool want = false;
        for (u16 k : kind) want = want || k == id;
        // An entry that would not fit whole is left out, so the list is never cut inside its three
        // bytes.
        if (!want || n + 3 > max) continue;
        bool dup = false;
        for (u32 i = 0; i < n; i += 3) dup = dup || (out[i] == u8(id >> 8) && out[i + 1] == u8(id));
        if (dup) continue;
        out[n] = u8(id >> 8);
        out[n + 1] = u8(id);
        out[n + 2] = 0;
        n += 3;
    }
    return n;
}

// Layout: watch byte, output byte, four bytes of serial number, list length, list, attribute
// length, attributes. The buffer must hold PNP_FRAME_MAX bytes, since that is the limit the
// attributes are checked against.
u32 pnp_accept_frame_build(const app_db_dev_rec_t *rec, u32 sn, const u8 *list, u32 list_len, u8 *out)
{
    u32 out_dev = app_info_dev_sir_tst(rec) || sub_in(rec, {"ALA019"}) || pnp_photopir_tst(rec);
    // Each output device is also a watched one, so the second byte is never 1 while the first is
    // 0.
    u32 watch = out_dev || pnp_watch_sen_tst(rec) || sub_in(rec, {"ALA012"}) || app_info_dev_repeater_tst(rec) ||
                app_info_dev_bus_devices_tst(rec);
    if (list_len > PNP_REPORT_LIST_MAX) list_len = PNP_REPORT_LIST_MAX;
    u32 i = 0;
    out[i++] = u8(watch);
    out[i++] = u8(out_dev);
    rf_put32(out + i, sn);
    i += 4;
    out[i++] = u8(list_len);
    memcpy(out + i, list, list_len);
    i += list_len;
    // The length byte is reserved here and filled in at the end, when it is known how many
    // attribute bytes were written.
    u32 m_at = i++;
    u32 m = 0;
    if (out_dev) {
        const u8 brand[] = {0x40, 0x01, 1, 6}, model[] = {0x40, 0x02, 1, 1};
        const u8 sir[] = {0x42, 0x04, 0}, rel[] = {0x42, 0x10, 0};
        auto add = [&](const u8 *a, u32 l) {
            // An attribute that does not fit is dropped whole and not counted in m, so the length
            // byte agrees with the bytes present.
            if (i + l > PNP_FRAME_MAX) return;
            memcpy(out + i, a, l);
            i += l;
            m += l;
        };
        // Brand, model and one empty output attribute make 4 + 4 + 3 = 11 bytes. With a six-byte
        // report list the frame is 7 + 6 + 1 + 11 = 25 bytes long. Devices that are not output
        // devices get a zero length and no attributes.
        add(brand, sizeof(brand));
        add(model, sizeof(model));
        if (sub_in(rec, {"ALA019"})) add(rel, sizeof(rel));
        else add(sir, sizeof(sir));
    }
    out[m_at] = u8(m);
    return i;
}

// Applies one attribute. One that does not suit the device class, or is too short, is silently
// ignored. Where a field has a companion _flg, that flag records that the device supplied the
// value.
void pnp_cfg_attr_apply(app_db_dev_rec_t *r, std::vector<app_db_dev_rec_t> *subs, u16 id, const u8 *v, u32 l)
{
    app_db_dev_par_sen_t &s = r->par.sen;
    app_db_dev_par_sir_t &sir = r->par.sir;
    const u32 sen = app_info_dev_sen_tst(r), sirn = app_info_dev_sir_tst(r), rep = app_info_dev_repeater_tst(r);
    const u32 bus_pir = sub_in(r, {"ALA030", "ALA031", "ALA032", "ALA033"});
    const u32 main3 = sub_in(r, {"ALA009", "ALA024", "ALA021"});
    // This makes v[0] readable in every case below; cases that read further check l themselves.
    if (l == 0) return;
    switch (id) {
    case 0x4010:
        if (sen || bus_pir) s.reed_tamper_flg = 1, s.reed_tamper = v[0];
        else if (sirn) sir.reed_tamper_flg = 1, sir.reed_tamper = v[0];
        else if (rep) r->par.rep.reed_tamper_flg = 1, r->par.rep.reed_tamper = v[0];
        break;
    case 0x4013:
        if (l < 2) break;
        if (main3) {
            s.alarm_mode_flg = 1;
            // Only 1 and 2 are kept as modes. Other values become 2 on these devices, but 0 on the
            // ALA012 sub-input below.
            s.alarm_mode = v[0] == 1 || v[0] == 2 ? v[0] : 2;
            s.block_tx = v[1];
        } else if (sub_in(r, {"ALA012"})) {
            app_db_dev_rec_t *c = sub_of(subs, r, 1);
            c->par.sen.alarm_mode_flg = 1;
            c->par.sen.alarm_mode = v[0] == 1 || v[0] == 2 ? v[0] : 0;
            c->par.sen.block_tx = v[1];
        }
        break;
    case 0x4014:
        if (main3) {
            s.shock_lev_flg = 1;
            // The scale is reversed: 1 is stored as 6 and 7 as 0, while values outside 1 to 7 stay
            // as received. Sirens do the same over 1 to 9, so 1 becomes 8, except ALA034, which
            // keeps the received value.
            s.shock_lev = v[0] >= 1 && v[0] <= 7 ? 7u - v[0] : v[0];
        } else if (sirn) {
            sir.shock_lev_flg = 1;
            sir.shock_lev = v[0] >= 1 && v[0] <= 9 && !sub_in(r, {"ALA034"}) ? 9u - v[0] : v[0];
        }
        break;
    case 0x4015:
        if (l < 6 || !sub_in(r, {"ALA010", "ALA022", "ALA023", "ALA011", "ALA027", "ALA025", "ALA030", "ALA031",
                                 "ALA032", "ALA033"}))
            break;
        // The first byte selects which of the two sets the other five bytes fill; another selector
        // changes nothing.
        if (v[0] == 1) {
            s.pir_a_present = 1, s.pir_a_sensibility = v[1], s.pir_a_time_integration = v[2];
            s.pir_a_temperature = v[3], s.pir_a_count_impulses = v[4], s.pir_a_block_tx = v[5];
        } else if (v[0] == 2) {
            s.pir_b_present = 1, s.pir_b_sensibility = v[1], s.pir_b_time_integration = v[2];
            s.pir_b_temperature = v[3], s.pir_b_count_impulses = v[4], s.pir_b_block_tx = v[5];
        }
        break;
    case 0x4016:
        if (l >= 2 && sub_in(r, {"ALA011", "ALA027", "ALA025", "ALA031"}))
            s.mw_flg = 1, s.mw_sensibility = v[0], s.mw_time = v[1];
        break;
    case 0x4017:
        // For sirens the sense is inverted: the flag becomes 1 when the received value is 0.
        if (sub_in(r, {"ALA012", "ALA024"})) s.sensibility_flg = 1, s.sensibility = v[0];
        else if (sirn) sir.talarm_fix_flg = v[0] == 0;
        break;
    case 0x4018:
        if (sub_in(r, {"ALA009", "ALA024", "ALA021", "ALA010", "ALA022", "ALA023", "ALA011", "ALA027", "ALA025",
                       "ALA030", "ALA031"}))
            s.antimask_flg = 1, s.antimask = v[0];
        else if (sub_in(r, {"ALA012"})) {
            if (app_db_dev_rec_t *c = sub_of(subs, r, 1, 0)) {  // only a sub-input 0x4013 described
                c->par.sen.antimask_flg = 1;
                c->par.sen.antimask = v[0];
            }
        }
        break;
    case 0x4019:
        if (l >= 5 && sub_in(r, {"ALA009", "ALA021"}) && (v[0] == 1 || v[0] == 2)) {
            // The first byte is the sub-input's number. The value 2, 1, 3, 0, 5 gives sub-input 2
            // phy_mode 1, pulse_n 3, alarm_mode 1 and block_tx 5. A received mode of 1 would be
            // stored as 2, and anything above 1 as 0.
            app_db_dev_rec_t *c = sub_of(subs, r, v[0]);
            c->par.sen.phy_mode = v[1];
            c->par.sen.pulse_n = v[2];
            c->par.sen.alarm_mode_flg = 1;
            c->par.sen.alarm_mode = v[3] == 0 ? 1 : v[3] == 1 ? 2 : 0;
            c->par.sen.block_tx = v[4];
        }
        break;
    case 0x4020:
        if (l >= 3 && sirn) sir.vol_flg = 1, sir.vol_msg = v[0], sir.vol_armdis = v[1], sir.vol_prealarm = v[2];
        break;
    case 0x4023:
        if (sen || app_info_dev_bus_devices_tst(r) || rep)
            if (u32 *w = walk_test_fld(r)) *w = v[0] == 1;
        break;
    case 0x4026:
        if (l >= 3 && sirn) {
            sir.flash_flg = 1;
            sir.flash_prealarm = v[0] == 1, sir.flash_onoff = v[1] == 1, sir.flash_postalarm = v[2] == 1;
        }
        break;
    case 0x4027:
        if (sen || bus_pir) s.led_flg = 1, s.led = v[0];
        else if (rep) r->par.rep.led_flg = 1, r->par.rep.led = v[0];
        else if (app_info_dev_tagreader_tst(r)) r->par.tagreader.led_flg = 1, r->par.tagreader.led = v[0];
        break;
    case 0x4028:
        if (sub_in(r, {"ALA010", "ALA022", "ALA023", "ALA011", "ALA027", "ALA025"})) s.and_flg = 1, s.and_val = v[0];
        break;
    case 0x4029:
        if (sub_in(r, {"ALA010", "ALA022", "ALA023"})) s.and_direzionale_flg = 1, s.and_direzionale = v[0];
        break;
    case 0x4033:
        if (l >= 3 && app_info_dev_relay_tst(r)) {
            app_db_dev_par_relay_t &rl = r->par.relay;
            rl.cfg_rele_mode_flg = 1;
            // The raw value is kept beside the translated one (0 becomes 2, 1 becomes 3, others 0)
            // because the relay module sends the raw value back to the device and derives the
            // starting state from it.
            rl.cfg_rele_mode_raw = v[0];
            rl.cfg_rele_mode = v[0] == 0 ? 2 : v[0] == 1 ? 3 : 0;
            rl.cfg_rele_cfm_exe_int = v[1];
            rl.cfg_rele_cfm_exe_ext = v[2];
        }
        break;
    case 0x4041:
        if (l >= 2 && pnp_photopir_tst(r)) s.snapshot_flg = 1, s.snapshot_frame_cnt = v[0], s.snapshot_delay_sec = v[1];
        break;
    case 0x4042:
        if (pnp_photopir_tst(r)) s.pir_wifi_syn_flg = 1, s.pir_wifi_syn = 0;
        break;
    case 0x6886:
        if (l >= 3 && app_info_dev_bus_vodrel_tst(r))
            r->par.vodrel.light_sec = v[0], r->par.vodrel.light_perc = v[1], r->par.vodrel.volume = v[2];
        break;
    default: break;
    }
}

// Returns 0 when either list is malformed. By then rec and subs may already hold part of the
// answer, so the caller must not treat them as unchanged.
u32 pnp_accept_apply(app_db_dev_rec_t *rec, std::vector<app_db_dev_rec_t> *subs, const u8 *cfg, u32 cfg_len,
                     const u8 *outp, u32 out_len)
{
    // record-wide settings first, so every sub-input (a copy of the main record) carries them
    std::vector<app_db_dev_rec_t> none;
    // This pass also validates cfg, which is why the two later walks over the same bytes ignore
    // their result. The attributes held back are those that concern sub-inputs, so none stays
    // empty.
    if (!attrs_walk(cfg, cfg_len, [&](u16 id, const u8 *v, u32 l) {
            if (id != 0x4019 && !(id == 0x4013 && sub_in(rec, {"ALA012"})) && !(id == 0x4018 && sub_in(rec, {"ALA012"})))
                pnp_cfg_attr_apply(rec, &none, id, v, l);
        }))
        return 0;
    attrs_walk(cfg, cfg_len, [&](u16 id, const u8 *v, u32 l) {      // the sub-inputs they describe
        if (id == 0x4019 || (id == 0x4013 && sub_in(rec, {"ALA012"}))) pnp_cfg_attr_apply(rec, subs, id, v, l);
    });
    // A separate pass makes the result independent of the order in the message: an ALA012 may send
    // 0x4018 before the 0x4013 that creates its sub-input.
    attrs_walk(cfg, cfg_len, [&](u16 id, const u8 *v, u32 l) {      // then what applies to them
        if (id == 0x4018 && sub_in(rec, {"ALA012"})) pnp_cfg_attr_apply(rec, subs, id, v, l);
    });
    u32 n_in = 0, mode = 0;
    if (sub_in(rec, {"ALA036"})) n_in = 2, mode = 1;
    else if (sub_in(rec, {"ALA039", "ALA041"})) n_in = 6, mode = 2;
    // These devices have a fixed number of inputs, so any sub-input still absent is created here.
    for (u32 o = 1; o <= n_in; o++) sub_of(subs, rec, o)->par.sen.bus_alarm_mode = mode;
    // This must follow every step that can create a sub-input, or a late one would miss the mark.
    if (!subs->empty()) {
        rec->par.sen.has_children = 1;
        for (auto &s : *subs) s.par.sen.has_children = 1;
    }
    // Only the presence of an output attribute counts, its value is not read. The device class
    // decides which record field notes it.
    if (!attrs_walk(outp, out_len, [&](u16 id, const u8 *, u32) {
            if (id == ATTR_ALARM_OUT_STATUS_4204_ID) {
                if (app_info_dev_sir_tst(rec)) rec->par.sir.output_flg = 1;
                else if (app_info_dev_tagreader_tst(rec)) rec->par.tagreader.output_flg = 1;
                else if (app_info_dev_concrf_tst(rec)) rec->par.concrf.output_flg = 1;
                else if (app_info_dev_bus_vodrel_tst(rec)) {
                    rec->par.vodrel.output_flg = 1;
                    sys.kbd_change_flg = 1;
                }
            } else if (id == ATTR_ALARM_RELAY_CMD_4210_ID && app_info_dev_relay_tst(rec)) {
                rec->par.relay.output_flg = 1;
            }
        }))
        return 0;
    // sub-inputs in ord order
    for (size_t i = 0; i < subs->size(); i++)
        for (size_t k = i + 1; k < subs->size(); k++)
            if ((*subs)[k].ord < (*subs)[i].ord) std::swap((*subs)[i], (*subs)[k]);
    return 1;
}
