// term_dev_form_out.cpp: the device XML form of the kinds that are no detectors: sirens (with the
// settings' shared "ala_eve_msk"), relays, the wired interface by row, keypads, remote controls with
// their keys, RFID tags, tag e-locks and their readers, the bus tag reader, the radio repeater with
// its routing list, the bus interface and the bus keypad with display.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>
#include "runtime/util.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"

namespace {
using namespace term_dev;

#define E_DEC(N, F) {N, DF_DEC, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define E_VAL(N, F, LO, HI) {N, DF_DEC, 0, DE_VAL, TD_FLD(F), NO_FIELD, 0, LO, HI, nullptr, nullptr}
#define E_SIG(N, F) {N, DF_SIGNED, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
// P names the flag field that goes with the value, stored as a second offset. Several values may
// share one flag, as the three siren volumes share vol_flg.
#define E_OPT(N, F, P) {N, DF_OPT, 0, 0, TD_FLD(F), TD_OFF(P), 0, 0, 0, nullptr, nullptr}
#define E_OPTB(N, F, P) {N, DF_OPT, 0, DE_BOOL, TD_FLD(F), TD_OFF(P), 0, 0, 0, nullptr, nullptr}
#define E_AREA(N, F) {N, DF_AREA, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
// CNT takes the slot that holds the maximum length in text elements; here it is the number of
// bits, 10 for the time slots.
#define E_BITS(N, F, CNT) {N, DF_BITS, 0, 0, TD_FLD(F), NO_FIELD, CNT, 0, 0, nullptr, nullptr}
#define E_FN(N, F, WR, RD) {N, DF_FN, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, WR, RD}
#define E_NONE(N, WR, RD) {N, DF_FN, 0, 0, NO_FIELD, 0, NO_FIELD, 0, 0, 0, WR, RD}
#define W_DEC(SEL, N, F) {N, DF_DEC, SEL, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define W_SIG(SEL, N, F) {N, DF_SIGNED, SEL, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}

u32 sub_is(const app_db_dev_rec_t *r, const char *code) { return strncmp(r->subcategory_str, code, sizeof(r->subcategory_str)) == 0; }

// ---- sirens ----
u32 talarm_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    const u32 v = dec_rd(app_xml_get_element_value(n));
    // The compare must come before the store below, or the old value would be lost. The counter
    // moves only on a real change, so saving the same form again triggers no reload.
    if (sub_is(r, "ALA034") && v != r->par.sir.talarm_fix_flg) r->par.sir.sir_cfg_cnt++;    // the bus siren reloads
    r->par.sir.talarm_fix_flg = v;
    return 1;
}
void talarm_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *) { dec_add(p, d.name, r->par.sir.talarm_fix_flg); }
// Shared by every siren: a settings column, written by the caller of the reading.
void ala_eve_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *, ctx_t *)
{
    list_cache_t &c = list_cache();
    // With the list cache on, the first siren loads the settings and the others reuse the text:
    // five sirens cost one load. With it off, set_flg stays 0 and each call loads afresh.
    if (!c.on || !c.set_flg) {
        app_db_set_rec_t s;
        // If the settings cannot be loaded, the text is empty and s, which is not initialised, is
        // not read.
        snprintf(c.ala_eve_msk, sizeof(c.ala_eve_msk), "%s", app_db_set_load(&s) ? s.zel_sir_ala_eve_msk_str : "");
        c.set_flg = c.on;
    }
    term_page::text_add(p, d.name, c.ala_eve_msk);
}
u32 ala_eve_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *, ctx_t *ctx)
{
    const char *v = app_xml_get_element_value(n);
    // A mask of up to 32 characters is taken, an empty one included if text_clean accepts it.
    // Anything else returns 0 before the context is touched.
    if (strlen(v) > 32 || !term_page::text_clean(v)) return 0;
    snprintf(ctx->in->ala_eve_msk, sizeof(ctx->in->ala_eve_msk), "%s", v);
    // The flag tells an empty mask that was sent from one that was not sent at all; the text alone
    // could not show the difference.
    ctx->in->ala_eve_msk_flg = 1;
    return 1;
}
const el_t sir_els[] = {
    E_OPT("reed_tamper", par.sir.reed_tamper, par.sir.reed_tamper_flg),
    E_OPT("shock_lev", par.sir.shock_lev, par.sir.shock_lev_flg),
    E_OPT("vol_msg", par.sir.vol_msg, par.sir.vol_flg),
    E_OPT("vol_armdis", par.sir.vol_armdis, par.sir.vol_flg),
    E_OPT("vol_prealarm", par.sir.vol_prealarm, par.sir.vol_flg),
    E_OPTB("flash_prealarm", par.sir.flash_prealarm, par.sir.flash_flg),
    E_OPTB("flash_onoff", par.sir.flash_onoff, par.sir.flash_flg),
    E_OPTB("flash_postalarm", par.sir.flash_postalarm, par.sir.flash_flg),
    E_FN("talarm_fix_flg", par.sir.talarm_fix_flg, talarm_wr, talarm_rd),
    E_DEC("chime", par.sir.chime),
    E_NONE("ala_eve_msk", ala_eve_wr, ala_eve_rd),
};

// ---- relays ----
void rele_mode_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    const app_db_dev_par_relay_t &x = r->par.relay;
    // A relay whose cfg_rele_mode_flg is 0 has no such setting, which the form shows as -1 instead
    // of a stale number.
    signed_add(p, d.name, x.cfg_rele_mode_flg ? static_cast<s32>(x.cfg_rele_mode) : -1);
}
u32 rele_mode_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    app_db_dev_par_relay_t &x = r->par.relay;
    // The counterpart of the -1 above: without the flag the value sent back is dropped, so -1
    // cannot end up in the unsigned field as a huge number.
    if (!x.cfg_rele_mode_flg) return 1;
    x.cfg_rele_mode = static_cast<u32>(signed_rd(app_xml_get_element_value(n)));
    // The raw value follows the mode and has to be updated with it: modes 1 and 2 give 0, mode 3
    // gives 1. Other modes leave the raw value as it was.
    if (x.cfg_rele_mode == 1 || x.cfg_rele_mode == 2) x.cfg_rele_mode_raw = 0;
    else if (x.cfg_rele_mode == 3) x.cfg_rele_mode_raw = 1;
    return 1;
}
// Both confirmation settings hang on cfg_rele_mode_flg as well, so a single flag decides for the
// mode and for its confirmations.
const el_t relay_els[] = {
    E_FN("cfg_rele_mode", par.relay.cfg_rele_mode, rele_mode_wr, rele_mode_rd),
    E_OPT("cfg_rele_cfm_exe_int", par.relay.cfg_rele_cfm_exe_int, par.relay.cfg_rele_mode_flg),
    E_OPT("cfg_rele_cfm_exe_ext", par.relay.cfg_rele_cfm_exe_ext, par.relay.cfg_rele_mode_flg),
    E_DEC("mode", par.relay.mode),
    E_DEC("mode_repeat_eve", par.relay.mode_repeat_eve),
    E_DEC("mode_repeat_par", par.relay.mode_repeat_par),
    E_DEC("mode_domo_sen_trigger_id", par.relay.mode_domo_sen_trigger_id),
    E_DEC("mode_domo_sen_a_id", par.relay.mode_domo_sen_a_id),
    E_DEC("mode_domo_sen_b_id", par.relay.mode_domo_sen_b_id),
    E_DEC("mode_domo_sen_c_id", par.relay.mode_domo_sen_c_id),
    E_DEC("mode_domo_mono_sec", par.relay.mode_domo_mono_sec),
    E_DEC("mode_domo_blind_sec", par.relay.mode_domo_blind_sec),
};

// ---- the wired interface: rows by ord. The row's fields share their places in the record, so
// each row takes only the elements of its own kind of line.
enum : u8 { WR_ALL = 1, WR_IN = 2, WR_OUT = 4, WR_KEY = 8 };
u32 wire_sel(const app_db_dev_rec_t *r)
{
    const u32 o = r->ord;
    if ((o >= 1 && o <= 8) || (o >= 12 && o <= 19)) return WR_ALL | WR_IN;
    if (o == 9 || o == 10) return WR_ALL | WR_OUT;
    if (o == 11) return WR_ALL | WR_KEY;
    return WR_ALL;
}
// Only adapts tvcc_write to the shape of a table callback; the element's name is not passed on.
void tvccs_wr(mxml_node_t *p, const el_t &, app_db_dev_rec_t *r, ctx_t *) { tvcc_write(p, r); }
// The alarm settings of an input, from "mode" to "sir_mode", are fields of the record itself,
// while the remaining values lie in par.wire.
const el_t wire_els[] = {
    W_SIG(WR_ALL, "wire_type", par.wire.wire_type),
    W_DEC(WR_IN, "mode", mode),
    W_DEC(WR_IN, "mode_delay_sec", mode_delay_sec),
    W_DEC(WR_IN, "mode_match_sec", mode_match_sec),
    W_DEC(WR_IN, "mode_match_id", mode_match_id),
    W_DEC(WR_IN, "chime", chime),
    W_DEC(WR_IN, "sir_mode", sir_mode),
    W_SIG(WR_IN, "cfg_wire_in_mode", par.wire.cfg_wire_in_mode),
    W_SIG(WR_IN, "cfg_wire_in_pulse_n", par.wire.cfg_wire_in_pulse_n),
    W_SIG(WR_IN, "cfg_wire_in_alarm_mode", par.wire.cfg_wire_in_alarm_mode),
    {"tvccs", DF_FN, WR_IN, DE_RO, NO_FIELD, 0, NO_FIELD, 0, 0, 0, tvccs_wr, nullptr},     // read for every device
    W_DEC(WR_OUT, "wire_out_mode", par.wire.wire_out_mode),
    W_DEC(WR_OUT, "wire_out_mode_repeat_eve", par.wire.wire_out_mode_repeat_eve),
    W_DEC(WR_OUT, "wire_out_mode_repeat_par", par.wire.wire_out_mode_repeat_par),
    W_DEC(WR_OUT, "wire_out_mode_domo_par", par.wire.wire_out_mode_domo_par),
    W_DEC(WR_KEY, "wire_key_mode", par.wire.wire_key_mode),
    W_DEC(WR_KEY, "pulse_flg", par.wire.pulse_flg),
};

// ---- keypads, remote controls, tags and readers ----
const el_t kbd_els[] = {
    E_DEC("rfid_ena_flg", par.kbd.rfid_ena_flg), E_DEC("rfid_insp_flg", par.kbd.rfid_insp_flg),
    E_DEC("info_flg", par.kbd.info_flg),         E_DEC("m_flg", par.kbd.m_flg),
    E_DEC("p_flg", par.kbd.p_flg),               E_DEC("r_flg", par.kbd.r_flg),
};

void rn_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *) { dec_add(p, d.name, r->par.rem.busrf_rn); }
u32 rn_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    // The field has 16 bits, so the cast keeps only the low 16 of the number read.
    r->par.rem.busrf_rn = static_cast<u16>(dec_rd(app_xml_get_element_value(n)));
    return 1;
}
// The position is the code stored in key.type, so the order must not change and a new name belongs
// at the end. Codes 1 to 6 take a set of areas as parameter, 7 to 9 a plain number.
const char *const key_types[] = {"VOID", "INS", "DIS", "INSP", "M", "P", "R", "DOMO", "SCENE", "AUTOM"};
constexpr u32 KEY_TYPE_NUM = static_cast<u32>(std::size(key_types));
void keys_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    mxml_node_t *keys = app_xml_NewElement(p, d.name);
    // All eight keys are written, unused ones too, with ids counted from 1 while the array counts
    // from 0.
    for (u32 k = 0; k < 8; k++) {
        const app_db_dev_rem_key_t &key = r->par.rem.keys[k];
        mxml_node_t *e = app_xml_NewElement(keys, "key");
        char t[4];
        snprintf(t, sizeof(t), "%u", static_cast<unsigned>(k + 1));
        app_xml_ElementSetAttr(e, "id", t);
        // A stored code beyond the table is shown as "VOID", which also keeps the index into
        // key_types within range.
        const u32 type = key.type < KEY_TYPE_NUM ? key.type : 0;
        term_page::text_add(e, "type", key_types[type]);
        // A key without function shows the full area capability instead of its stored parameter.
        // keys_rd ignores that text and stores 0 for such a key.
        if (type == 0) area_add(e, "par", app_cen_exe_area_capability_get());
        else if (type <= 6) area_add(e, "par", key.par);
        else dec_add(e, "par", key.par);
    }
}
u32 keys_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    // The search goes on from the last match but stays below n. Keys that are not in the XML keep
    // their stored function, so a partial list is accepted.
    for (mxml_node_t *e = term_page::find(n, "key"); e; e = mxmlFindElement(e, n, "key", nullptr, nullptr, MXML_DESCEND)) {
        const char *a = app_xml_ElementGetAttr(e, "id");
        const u32 k = a ? dec_rd(a) : 0;
        // A missing id counts as 0 and is skipped here. The test has to come before keys[k - 1] is
        // used, since 0 or 9 would fall outside the array.
        if (k < 1 || k > 8) continue;
        const char *type = term_page::child_get(e, "type");
        // KEY_TYPE_NUM is one past the last valid code and stands for "not found", also when the
        // type element is missing.
        u32 code = KEY_TYPE_NUM;
        for (u32 i = 0; type && i < KEY_TYPE_NUM; i++)
            if (strcmp(type, key_types[i]) == 0) code = i;
        if (code == KEY_TYPE_NUM) continue;         // an unknown type keeps the stored key
        app_db_dev_rem_key_t &key = r->par.rem.keys[k - 1];
        const char *par = term_page::child_get(e, "par");
        key.type = code;
        // The code selects how the text is read: "INS" is 1 and goes through area_rd, "SCENE" is 8
        // and goes through dec_rd, "VOID" is 0 and stores 0. The ranges must match those in
        // keys_wr.
        key.par = code == 0 ? 0 : code <= 6 ? area_rd(par) : dec_rd(par);
    }
    return 1;
}
const el_t rem_els[] = {
    E_DEC("busrf_rn_flg", par.rem.busrf_rn_flg),
    E_FN("busrf_rn", par.rem.busrf_rn, rn_wr, rn_rd),
    E_DEC("insp_def_flg", par.rem.insp_def_flg),
    E_NONE("keys", keys_wr, keys_rd),
    E_BITS("timeslot_msk", par.rem.timeslot_msk, 10),
};
// Used for RFID tags and for tag e-locks alike, so a change here alters both forms.
const el_t rfid_els[] = {
    E_AREA("area_ins", par.rfid.area_ins),   E_AREA("area_dis", par.rfid.area_dis),
    E_AREA("area_insp", par.rfid.area_insp), E_DEC("insp_def_flg", par.rfid.insp_def_flg),
    E_BITS("timeslot_msk", par.rfid.timeslot_msk, 10),
};
// The readers keep their areas in the same par.rfid fields as the tags, but their form has no time
// slots.
const el_t tagelockreader_els[] = {
    E_AREA("area_ins", par.rfid.area_ins),   E_AREA("area_dis", par.rfid.area_dis),
    E_AREA("area_insp", par.rfid.area_insp), E_DEC("insp_def_flg", par.rfid.insp_def_flg),
};
const el_t tagreader_els[] = {
    E_AREA("area_ins", par.tagreader.area_ins),   E_AREA("area_dis", par.tagreader.area_dis),
    E_AREA("area_insp", par.tagreader.area_insp), E_DEC("insp_def_flg", par.tagreader.insp_def_flg),
    E_OPT("led", par.tagreader.led, par.tagreader.led_flg),
};

// ---- the repeater and its routing list ----
struct dev_row_t {
    u32 id, via;
};
int dev_row(void *rec, u32 col_cnt, const char *const *, const char *const *text, const u32 *)
{
    // A row with fewer than two columns is skipped, because text[1] would not exist.
    if (col_cnt < 2) return 0;
    // rec is the vector that dev_list_wr hands to svc_db_fetch. The columns are taken by position,
    // so the order in the SELECT must stay id, then repeater id.
    static_cast<std::vector<dev_row_t> *>(rec)->push_back({dec_rd(text[0]), dec_rd(text[1])});
    return 0;
}
void dev_list_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    mxml_node_t *l = app_xml_NewElement(p, d.name);
    // radio detectors, remote controls, sirens not on the bus, relays and tag e-lock readers not
    // routed through another repeater
    std::vector<dev_row_t> rows;
    // The single bound value fills the "?" of the query, so devices already routed through this
    // repeater are listed along with the free ones.
    const svc_db_bind_t b[1] = {svc_db_bind_u32(r->id)};
    svc_db_qres_t q = nullptr;
    if (svc_db_conn_query(SVC_DB_FILE,
                          "SELECT id, send_via_repeater_id FROM tbl_dev WHERE del_flg = 0 AND ord = 0 AND category_str = "
                          "'ALARM' AND subcategory_str IN ('ALA009', 'ALA010', 'ALA011', 'ALA012', 'ALA013', 'ALA014', "
                          "'ALA021', 'ALA022', 'ALA023', 'ALA024', 'ALA025', 'ALA027', 'ALA007', 'ALA042', 'ALA015', "
                          "'ALA016', 'ALA019', 'ALA037', 'ALA026') AND (send_via_repeater_id = 0 OR send_via_repeater_id = ?) "
                          "ORDER BY id",
                          b, 1, &q))
        while (svc_db_fetch(dev_row, &rows, &q)) {}
    // Reached whether the query succeeded or not, which is why q starts as nullptr.
    svc_db_qres_free(&q);
    for (const dev_row_t &row : rows) {
        mxml_node_t *e = app_xml_NewElement(l, "dev");
        char t[16];
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(row.id));
        app_xml_ElementSetAttr(e, "id", t);
        // The query lets through only 0 or this repeater's own id, so any non-zero value means
        // that the device is routed through this repeater.
        app_xml_ElementSetAttr(e, "selected", row.via ? "1" : "0");
    }
}
u32 dev_list_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *, ctx_t *ctx)
{
    // Only the node pointer is kept, nothing is copied, so the XML tree must stay alive until the
    // list has been applied.
    ctx->in->dev_list = n;                          // the DEV page applies it with the repeater
    return 1;
}
const el_t rep_els[] = {
    E_OPT("reed_tamper", par.rep.reed_tamper, par.rep.reed_tamper_flg),
    E_OPT("led", par.rep.led, par.rep.led_flg),
    E_NONE("dev_list", dev_list_wr, dev_list_rd),
};

// ---- bus interface and the bus keypad with display ----
const el_t bus_ifa_els[] = {
    E_SIG("ombil", par.bus_ifa.ombil),
};
// Each value carries its own limits together with DE_VAL: volume 0 to 10, light time 0 to 180,
// light level 0 to 100.
const el_t vodrel_els[] = {
    E_VAL("volume", par.vodrel.volume, 0, 10),
    E_VAL("light_sec", par.vodrel.light_sec, 0, 180),
    E_VAL("light_perc", par.vodrel.light_perc, 0, 100),
};

#define KIND(NAME, MATCH, ELS, SEL) {NAME, MATCH, ELS, static_cast<u32>(std::size(ELS)), SEL}
// The first matching entry decides the form, so the order counts wherever two tests could accept
// the same device. Only the wired interface has a row selector.
const kind_t out_kinds[] = {
    KIND("sirens", app_info_dev_sir_tst, sir_els, nullptr),
    KIND("relays", app_info_dev_relay_tst, relay_els, nullptr),
    KIND("wired interface", app_info_dev_wire_tst, wire_els, wire_sel),
    KIND("keypads", app_info_dev_kbd_tst, kbd_els, nullptr),
    KIND("remote controls", app_info_dev_rem_tst, rem_els, nullptr),
    KIND("RFID tags", app_info_dev_rfid_tst, rfid_els, nullptr),
    KIND("tag e-locks", app_info_dev_tagelock_tst, rfid_els, nullptr),
    KIND("tag e-lock readers", app_info_dev_tagelockreader_tst, tagelockreader_els, nullptr),
    KIND("bus tag reader", app_info_dev_tagreader_tst, tagreader_els, nullptr),
    KIND("repeater", app_info_dev_repeater_tst, rep_els, nullptr),
    KIND("bus interface", app_info_dev_bus_ifa_tst, bus_ifa_els, nullptr),
    KIND("bus keypad with display", app_info_dev_bus_vodrel_tst, vodrel_els, nullptr),
};

}   // namespace

// Returns an entry of the static table, not to be freed, or nullptr when the device belongs to
// none of these kinds.
const term_dev::kind_t *term_dev::kind_out_get(const app_db_dev_rec_t *rec)
{
    for (const kind_t &k : out_kinds)
        if (k.match(rec)) return &k;
    return nullptr;
}
