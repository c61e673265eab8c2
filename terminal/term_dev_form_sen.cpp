// term_dev_form_sen.cpp: the device XML form of the detector class (radio detectors with the
// photo-PIR cameras, bus detectors, bus-radio detectors): one table of every detector element with
// the kinds that take it, the write order of each kind, and the camera-link list that every
// detector's element ends with.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include "runtime/util.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"

namespace {
using namespace term_dev;

// Returns 1 when the record's subcategory equals one of the codes. The comparison is bounded by
// the size of the record's field, so it cannot run past it. Each code is handed to strncmp, so
// none may be null; sen_write fills its unused places for this reason.
u32 sub_in(const app_db_dev_rec_t *r, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (strncmp(r->subcategory_str, c, sizeof(r->subcategory_str)) == 0) return 1;
    return 0;
}
// the bus devices of the detector class
u32 bus_tst(const app_db_dev_rec_t *r) { return app_info_dev_bus_tran_sensors_tst(r) || sub_in(r, {"ALA039", "ALA041"}); }
u32 radio_tst(const app_db_dev_rec_t *r) { return app_info_dev_sen_tst(r); }

// Who takes each element when it is read.
u32 t_all(const app_db_dev_rec_t *) { return 1; }
// This and the tests below gate reading only: sen_read asks them before it stores a value. What is
// written is decided by the l_ lists, so a new kind has to be entered in both places.
u32 t_reed(const app_db_dev_rec_t *r) { return radio_tst(r) || bus_tst(r); }
u32 t_led(const app_db_dev_rec_t *r)
{
    return sub_in(r, {"ALA009", "ALA010", "ALA011", "ALA012", "ALA013", "ALA021", "ALA022", "ALA023", "ALA024", "ALA025",
                      "ALA027"}) ||
           bus_tst(r);
}
u32 t_antimask(const app_db_dev_rec_t *r)
{
    return sub_in(r, {"ALA009", "ALA010", "ALA011", "ALA012", "ALA021", "ALA022", "ALA023", "ALA025", "ALA027"}) || bus_tst(r);
}
u32 t_pir_b(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA010", "ALA011", "ALA022", "ALA023", "ALA025", "ALA027"}); }
// Builds on t_pir_b: a detector that takes the pir_b elements takes the pir_a ones too, while a
// bus device gets only the pir_a ones through this pair of tests.
u32 t_pir_a(const app_db_dev_rec_t *r) { return t_pir_b(r) || bus_tst(r); }
u32 t_dir(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA010", "ALA022", "ALA023"}) || bus_tst(r); }
u32 t_mw(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA011", "ALA025", "ALA027"}) || bus_tst(r); }
u32 t_sens(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA012", "ALA024"}); }
u32 t_shock(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA009", "ALA021"}); }
u32 t_radio_alarm(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA009", "ALA012", "ALA021", "ALA024"}); }
u32 t_photopir(const app_db_dev_rec_t *r) { return sub_in(r, {"ALA022", "ALA023"}); }

// Pairs an element's description, which el_write and el_read work from, with the test that says
// whether a device accepts it on reading.
struct sen_el_t {
    el_t d;
    u32 (*taken)(const app_db_dev_rec_t *r);
};

// "alarm_mode" is a different field for radio, bus and bus-radio detectors.
void alarm_mode_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    const app_db_dev_par_sen_t &s = r->par.sen;
    // The radio test comes first, as in alarm_mode_rd, so both directions pick the same field.
    // Without its flag a radio detector is written as -1, whatever alarm_mode holds.
    if (t_radio_alarm(r)) signed_add(p, d.name, s.alarm_mode_flg ? static_cast<s32>(s.alarm_mode) : -1);
    else if (app_info_dev_busrf_riv_tst(r)) signed_add(p, d.name, static_cast<s32>(s.busrf_alarm_mode));
    else signed_add(p, d.name, static_cast<s32>(s.bus_alarm_mode));
}
u32 alarm_mode_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    app_db_dev_par_sen_t &s = r->par.sen;
    // A negative value is kept as its unsigned bit pattern: -1 becomes 4294967295, and the s32
    // cast in alarm_mode_wr turns it back into -1.
    const u32 v = static_cast<u32>(signed_rd(app_xml_get_element_value(n)));
    if (t_radio_alarm(r)) {
        // With the flag clear the value is dropped, so the -1 that alarm_mode_wr sends for such a
        // detector does not overwrite the field when it comes back.
        if (s.alarm_mode_flg) s.alarm_mode = v;
    } else if (app_info_dev_busrf_riv_tst(r)) {
        s.busrf_alarm_mode = v;
    } else if (bus_tst(r)) {
        s.bus_alarm_mode = v;
    }
    return 1;
}
// Lets the table route "tvccs" like the other elements. No l_ list holds SE_TVCCS or
// SE_TVCC_DELAY, because sen_write calls tvcc_write itself, which writes both; listing them would
// put them in the document twice.
void tvccs_wr(mxml_node_t *p, const el_t &, app_db_dev_rec_t *r, ctx_t *) { tvcc_write(p, r); }
u32 tvccs_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    tvcc_read(n, r);
    return 1;
}

// Row builders: N is the element name, F the record field, T the read test. TD_FLD supplies two
// initialisers, which is why the hand-written rows without a field spell out NO_FIELD, 0 in its
// place.
#define SD(N, F, T) {{N, DF_DEC, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}, T}
#define SB(N, F, T) {{N, DF_DEC, 0, DE_BOOL, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}, T}
// P is the flag field that accompanies F. Elements may share one, as mw_sensibility and mw_time do
// with mw_flg.
#define SO(N, F, P, T) {{N, DF_OPT, 0, 0, TD_FLD(F), TD_OFF(P), 0, 0, 0, nullptr, nullptr}, T}
#define SOB(N, F, P, T) {{N, DF_OPT, 0, DE_BOOL, TD_FLD(F), TD_OFF(P), 0, 0, 0, nullptr, nullptr}, T}

enum sen_el_id_t : u8 {
    // Each value is an index into sen_els, so both must keep the same order: SE_REED is 6 and
    // sen_els[6] must be "reed_tamper". The first six must also stay together, since sen_write
    // runs from SE_MODE to SE_SIR_MODE.
    SE_MODE, SE_MODE_DELAY, SE_MODE_MATCH_SEC, SE_MODE_MATCH_ID, SE_CHIME, SE_SIR_MODE, SE_REED, SE_LED, SE_ANTIMASK,
    SE_AND, SE_DIR, SE_MW_SENS, SE_MW_TIME, SE_SENS, SE_ALARM_MODE, SE_SHOCK, SE_PHY, SE_PULSE, SE_BLOCK,
    SE_PA0, SE_PA1, SE_PA2, SE_PA3, SE_PA4, SE_PA5, SE_PB0, SE_PB1, SE_PB2, SE_PB3, SE_PB4, SE_PB5,
    SE_HAS_CHILDREN, SE_CHILD_VALID, SE_MAC, SE_IP, SE_SNAP_CNT, SE_SNAP_DELAY, SE_WIFI_SYN, SE_PHOTOPIR_MAC,
    SE_TVCC_DELAY, SE_TVCCS, SE_NUM
};
// Names must be unique, as sen_read stops at the first match. SE_NUM fixes the size, so an id
// added without its row leaves a last entry with a null name, which sen_read would pass to strcmp.
// Both "tvcc_mac_wifi" and "photopir_mac" show the same field, the second marked DE_RO.
const sen_el_t sen_els[SE_NUM] = {
    SD("mode", mode, t_all),
    SD("mode_delay_sec", mode_delay_sec, t_all),
    SD("mode_match_sec", mode_match_sec, t_all),
    SD("mode_match_id", mode_match_id, t_all),
    SD("chime", chime, t_all),
    SD("sir_mode", sir_mode, t_all),
    SO("reed_tamper", par.sen.reed_tamper, par.sen.reed_tamper_flg, t_reed),
    SOB("led", par.sen.led, par.sen.led_flg, t_led),
    SOB("antimask", par.sen.antimask, par.sen.antimask_flg, t_antimask),
    SOB("and", par.sen.and_val, par.sen.and_flg, t_pir_a),
    SO("and_direzionale", par.sen.and_direzionale, par.sen.and_direzionale_flg, t_dir),
    SO("mw_sensibility", par.sen.mw_sensibility, par.sen.mw_flg, t_mw),
    SO("mw_time", par.sen.mw_time, par.sen.mw_flg, t_mw),
    SO("sensibility", par.sen.sensibility, par.sen.sensibility_flg, t_sens),
    {{"alarm_mode", DF_FN, 0, 0, NO_FIELD, 0, NO_FIELD, 0, 0, 0, alarm_mode_wr, alarm_mode_rd}, t_all},
    SO("shock_lev", par.sen.shock_lev, par.sen.shock_lev_flg, t_shock),
    SD("phy_mode", par.sen.phy_mode, t_shock),
    SD("pulse_n", par.sen.pulse_n, t_shock),
    SD("block_tx", par.sen.block_tx, t_radio_alarm),
    SB("pir_a_present", par.sen.pir_a_present, t_pir_a),
    SD("pir_a_sensibility", par.sen.pir_a_sensibility, t_pir_a),
    SD("pir_a_time_integration", par.sen.pir_a_time_integration, t_pir_a),
    SD("pir_a_temperature", par.sen.pir_a_temperature, t_pir_a),
    SD("pir_a_count_impulses", par.sen.pir_a_count_impulses, t_pir_a),
    SD("pir_a_block_tx", par.sen.pir_a_block_tx, t_pir_a),
    SB("pir_b_present", par.sen.pir_b_present, t_pir_b),
    SD("pir_b_sensibility", par.sen.pir_b_sensibility, t_pir_b),
    SD("pir_b_time_integration", par.sen.pir_b_time_integration, t_pir_b),
    SD("pir_b_temperature", par.sen.pir_b_temperature, t_pir_b),
    SD("pir_b_count_impulses", par.sen.pir_b_count_impulses, t_pir_b),
    SD("pir_b_block_tx", par.sen.pir_b_block_tx, t_pir_b),
    {{"has_children", DF_DEC, 0, DE_RO, TD_FLD(par.sen.has_children), NO_FIELD, 0, 0, 0, nullptr, nullptr}, t_all},
    SD("child_valid", par.sen.child_valid, bus_tst),
    {{"tvcc_mac_wifi", DF_TEXT, 0, DE_LEN, TD_FLD(par.sen.tvcc_mac_wifi), NO_FIELD, 12, 12, 12, nullptr, nullptr}, t_photopir},
    {{"ip", DF_IPV4, 0, 0, TD_FLD(par.sen.ip), NO_FIELD, 0, 0, 0, nullptr, nullptr}, t_photopir},
    SO("snapshot_frame_cnt", par.sen.snapshot_frame_cnt, par.sen.snapshot_flg, t_photopir),
    SO("snapshot_delay_sec", par.sen.snapshot_delay_sec, par.sen.snapshot_flg, t_photopir),
    SO("pir_wifi_syn", par.sen.pir_wifi_syn, par.sen.pir_wifi_syn_flg, t_photopir),
    {{"photopir_mac", DF_TEXT, 0, DE_RO, TD_FLD(par.sen.tvcc_mac_wifi), NO_FIELD, 15, 0, 0, nullptr, nullptr}, t_all},
    SD("tvccs_initial_delay_sec", tvccs_initial_delay_sec, t_all),
    {{"tvccs", DF_FN, 0, 0, NO_FIELD, 0, NO_FIELD, 0, 0, 0, tvccs_wr, tvccs_rd}, t_all},
};

// The write order of each kind after the six mode elements; the camera links end every list.
#define PIR_A SE_PA0, SE_PA1, SE_PA2, SE_PA3, SE_PA4, SE_PA5
#define PIR_B SE_PB0, SE_PB1, SE_PB2, SE_PB3, SE_PB4, SE_PB5
const u8 l_009[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_ALARM_MODE, SE_SHOCK, SE_PHY, SE_PULSE, SE_BLOCK, SE_HAS_CHILDREN};
const u8 l_024[] = {SE_REED, SE_LED, SE_ALARM_MODE, SE_BLOCK, SE_SENS, SE_HAS_CHILDREN};
const u8 l_010[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_AND, SE_DIR, PIR_A, PIR_B};
const u8 l_022[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_AND, SE_DIR, PIR_A, PIR_B,
                    SE_MAC, SE_IP, SE_SNAP_CNT, SE_SNAP_DELAY, SE_WIFI_SYN, SE_PHOTOPIR_MAC};
// Starts with the PIR blocks, unlike the other lists, and has no SE_DIR, in line with t_dir, which
// does not name these three codes.
const u8 l_011[] = {PIR_A, PIR_B, SE_REED, SE_LED, SE_ANTIMASK, SE_AND, SE_MW_SENS, SE_MW_TIME};
const u8 l_012[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_ALARM_MODE, SE_BLOCK, SE_SENS, SE_HAS_CHILDREN};
const u8 l_013[] = {SE_REED, SE_LED};
const u8 l_014[] = {SE_REED};
const u8 l_030[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_AND, SE_DIR, PIR_A, SE_ALARM_MODE};
const u8 l_031[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_AND, SE_DIR, PIR_A, PIR_B, SE_MW_SENS, SE_MW_TIME, SE_ALARM_MODE};
const u8 l_032[] = {SE_REED, SE_LED, SE_ANTIMASK, SE_AND, SE_DIR, PIR_A, PIR_B, SE_ALARM_MODE};
const u8 l_035[] = {SE_ALARM_MODE};
// SE_CHILD_VALID appears in this list alone; on reading it is accepted through bus_tst, which
// names ALA039 and ALA041 explicitly.
const u8 l_036[] = {SE_HAS_CHILDREN, SE_CHILD_VALID, SE_ALARM_MODE};

struct sen_kind_t {
    // Up to three subcategory codes share one list; unused places are null, but the first must be
    // set because sen_write substitutes it for them.
    const char *sub[3];
    const u8 *list;
    u32 cnt;
};
// The count is taken from the array itself, so L must be an array and not a pointer: l_022 gives 5
// + 6 + 6 + 6 = 23.
#define SK(A, B, C, L) {{A, B, C}, L, static_cast<u32>(std::size(L))}
const sen_kind_t sen_kinds[] = {
    SK("ALA009", "ALA021", nullptr, l_009), SK("ALA024", nullptr, nullptr, l_024),
    SK("ALA010", nullptr, nullptr, l_010),  SK("ALA022", "ALA023", nullptr, l_022),
    SK("ALA011", "ALA025", "ALA027", l_011), SK("ALA012", nullptr, nullptr, l_012),
    SK("ALA013", nullptr, nullptr, l_013),  SK("ALA014", nullptr, nullptr, l_014),
    SK("ALA030", nullptr, nullptr, l_030),  SK("ALA031", nullptr, nullptr, l_031),
    SK("ALA032", "ALA033", nullptr, l_032), SK("ALA035", "ALA043", "ALA044", l_035),
    SK("ALA036", "ALA039", "ALA041", l_036),
};

// The camera list of one device list: at most four cameras, the IP cameras first, each group by id.
struct cam_t {
    u32 id;
    char name[33];
};
// Only the first cnt entries are meaningful; on a cache hit the rest are left unset.
struct cam_list_t {
    cam_t cam[UTIL_PNL_TVCC_NUM];
    u32 cnt;
};
int cam_row(void *rec, u32 col_cnt, const char *const *, const char *const *text, const u32 *)
{
    auto *l = static_cast<cam_list_t *>(rec);
    // The room check must precede the cnt++ below, which would otherwise index past the array.
    if (col_cnt < 2 || l->cnt >= UTIL_PNL_TVCC_NUM) return 0;
    cam_t &c = l->cam[l->cnt++];
    c.id = dec_rd(text[0]);
    // A NULL name from the database becomes an empty string, as "%s" must not be given a null
    // pointer. Names are cut to 32 characters.
    snprintf(c.name, sizeof(c.name), "%s", text[1] ? text[1] : "");
    return 0;
}
void cam_list_rd(cam_list_t *l)
{
    list_cache_t &c = list_cache();
    // cam_flg, not the count, marks the cache as filled, so a panel without cameras is also
    // answered from it and not queried again.
    if (c.on && c.cam_flg) {
        l->cnt = c.cam_cnt;
        for (u32 i = 0; i < c.cam_cnt; i++) {
            l->cam[i].id = c.cam_id[i];
            // The two copies, here and when the cache is filled, each use the size of their
            // destination, so cam_t's name and the cached name must stay equally wide.
            memcpy(l->cam[i].name, c.cam_name[i], sizeof(l->cam[i].name));
        }
        return;
    }
    *l = {};
    svc_db_qres_t q = nullptr;
    // The first sort key is 0 for ALA017 and 1 for the others. With camera 9 as ALA017 and cameras
    // 3 and 5 as ALA022 and ALA023, the order is 9, 3, 5. Enabled or not is not asked, so a
    // disabled camera still takes a slot.
    if (svc_db_conn_query(SVC_DB_FILE,
                          "SELECT id, name_str FROM tbl_dev WHERE category_str = 'ALARM' AND del_flg = 0 AND subcategory_str "
                          "IN ('ALA017', 'ALA022', 'ALA023') ORDER BY subcategory_str <> 'ALA017', id LIMIT 4",
                          nullptr, 0, &q))
        while (l->cnt < UTIL_PNL_TVCC_NUM && svc_db_fetch(cam_row, l, &q)) {}
    svc_db_qres_free(&q);
    if (!c.on) return;
    c.cam_flg = 1;
    c.cam_cnt = l->cnt;
    for (u32 i = 0; i < l->cnt; i++) {
        c.cam_id[i] = l->cam[i].id;
        memcpy(c.cam_name[i], l->cam[i].name, sizeof(c.cam_name[i]));
    }
}

}   // namespace

namespace term_dev {

u32 sen_tst(const app_db_dev_rec_t *r) { return radio_tst(r) || bus_tst(r) || app_info_dev_busrf_riv_tst(r); }

// Appends in document order: the six mode elements, the list of the first matching kind, then the
// camera links. A detector that matches no row still gets the first and last parts.
void sen_write(mxml_node_t *parent, app_db_dev_rec_t *rec, ctx_t *ctx)
{
    for (u32 i = SE_MODE; i <= SE_SIR_MODE; i++) el_write(parent, sen_els[i].d, rec, ctx);
    // Unused codes are replaced by the row's first one, so ALA010 is simply compared three times
    // and sub_in never sees a null.
    for (const sen_kind_t &k : sen_kinds)
        if (sub_in(rec, {k.sub[0], k.sub[1] ? k.sub[1] : k.sub[0], k.sub[2] ? k.sub[2] : k.sub[0]})) {
            for (u32 i = 0; i < k.cnt; i++) el_write(parent, sen_els[k.list[i]].d, rec, ctx);
            break;
        }
    tvcc_write(parent, rec);
}

// Handles one element, found by its name. An unknown name is ignored, and so is a known one the
// device does not take: "shock_lev" sent for an ALA010 changes nothing.
void sen_read(mxml_node_t *n, const char *name, app_db_dev_rec_t *rec, ctx_t *ctx)
{
    for (const sen_el_t &e : sen_els)
        if (strcmp(e.d.name, name) == 0) {
            if (e.taken(rec)) el_read(n, e.d, rec, ctx);
            return;
        }
}

void tvcc_write(mxml_node_t *parent, const app_db_dev_rec_t *rec)
{
    cam_list_t l;
    cam_list_rd(&l);
    dec_add(parent, "tvccs_initial_delay_sec", rec->tvccs_initial_delay_sec);
    mxml_node_t *tv = app_xml_NewElement(parent, "tvccs");
    // Every slot is written, used or not. With two cameras, slots 3 and 4 carry id 0, an empty
    // name and ena 0.
    for (u32 k = 0; k < UTIL_PNL_TVCC_NUM; k++) {
        mxml_node_t *e = app_xml_NewElement(tv, "tvcc");
        char t[4];
        snprintf(t, sizeof(t), "%u", static_cast<unsigned>(k + 1));
        // The attribute is the slot number, counted from 1, whereas the child element of the same
        // name holds the camera's device id.
        app_xml_ElementSetAttr(e, "id", t);
        const cam_t *c = k < l.cnt ? &l.cam[k] : nullptr;
        u32 ena = 0;
        // Links are matched by camera id, not by position, so a link stored in tvccs[0] may appear
        // under another slot. A link to a camera that is no longer listed is not written.
        if (c)
            for (const app_db_dev_tvcc_t &link : rec->tvccs)
                if (link.id == c->id && link.ena) ena = 1;
        dec_add(e, "id", c ? c->id : 0);
        term_page::bounded_add(e, "name", c ? c->name : "", 0, 32);
        dec_add(e, "ena", ena);
    }
}

void tvcc_read(mxml_node_t *tvccs, app_db_dev_rec_t *rec)
{
    for (mxml_node_t *e = term_page::find(tvccs, "tvcc"); e; e = mxmlFindElement(e, tvccs, "tvcc", nullptr, nullptr, MXML_DESCEND)) {
        const char *k = app_xml_ElementGetAttr(e, "id");
        // A missing attribute gives 0, which the range check below rejects. Slot 1 goes to
        // tvccs[0].
        const u32 idx = k ? dec_rd(k) : 0;
        if (idx < 1 || idx > UTIL_PNL_TVCC_NUM) continue;
        // The slot's old link is replaced as a whole; slots the document does not mention keep
        // theirs.
        rec->tvccs[idx - 1].id = dec_rd(term_page::child_get(e, "id"));
        rec->tvccs[idx - 1].ena = dec_rd(term_page::child_get(e, "ena"));
    }
}

}   // namespace term_dev
