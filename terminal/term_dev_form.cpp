// term_dev_form.cpp: the device XML form: the value forms, the two converters and the common
// elements of every device. The kinds' elements: the built-in devices, communicators, Wi-Fi and
// automation devices in term_dev_form_com.cpp, detectors in term_dev_form_sen.cpp, the other kinds
// in term_dev_form_out.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include "runtime/log.h"
#include "runtime/util.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"

namespace term_dev {

list_cache_t &list_cache(void)
{
    // One cache per thread, so it needs no lock, but list_begin, the element writers and list_end
    // must run on the same thread.
    thread_local list_cache_t c;
    return c;
}
// Assigning a fresh value also clears cam_flg and set_flg, so each list reads the cameras and
// settings anew.
void list_begin(void) { list_cache() = {.on = 1}; }
void list_end(void) { list_cache() = {}; }

u32 fld_u32(const app_db_dev_rec_t *rec, u16 off)
{
    // Copying the bytes avoids a cast to a u32 pointer at an arbitrary offset. The offset must be
    // that of a 4-byte field; nothing checks it here.
    u32 v;
    memcpy(&v, reinterpret_cast<const u8 *>(rec) + off, sizeof(v));
    return v;
}
void fld_u32_set(app_db_dev_rec_t *rec, u16 off, u32 v) { memcpy(reinterpret_cast<u8 *>(rec) + off, &v, sizeof(v)); }
char *fld_str(app_db_dev_rec_t *rec, u16 off) { return reinterpret_cast<char *>(rec) + off; }

u32 dec_rd(const char *t)
{
    if (!t) return 0;
    char *end = nullptr;
    // Reads through a 64-bit value and keeps the low 32 bits: "12abc" gives 12, "abc" gives 0 and
    // "-1" gives 4294967295, which signed_rd turns back into -1.
    const long long v = strtoll(t, &end, 10);
    return end == t ? 0 : static_cast<u32>(v);
}
s32 signed_rd(const char *t) { return static_cast<s32>(dec_rd(t)); }

void dec_add(mxml_node_t *parent, const char *name, u32 v) { term_page::u32_add(parent, name, v); }
void signed_add(mxml_node_t *parent, const char *name, s32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%ld", static_cast<long>(v));
    term_page::text_add(parent, name, t);
}
void area_add(mxml_node_t *parent, const char *name, u32 msk)
{
    char t[UTIL_PNL_AREA_MAX + 1] = "";
    // A mask that cannot be turned into text still yields the element, only empty.
    if (!util_pnl_msk_to_area_str(t, msk, 0)) t[0] = 0;
    term_page::text_add(parent, name, t);
}
u32 area_rd(const char *t)
{
    char b[UTIL_PNL_AREA_MAX + 1] = {};
    // The copy takes NULL as empty text and cuts at UTIL_PNL_AREA_MAX characters; el_read checks
    // the text before coming here.
    snprintf(b, sizeof(b), "%s", t ? t : "");
    u32 m = 0;
    util_pnl_area_str_to_msk(&m, b);
    return m;
}

static mxml_node_t *el_new(mxml_node_t *parent, const el_t &d)
{
    // Length bounds win if a descriptor carries both flags.
    if (d.flg & DE_LEN) return app_xml_new_element_with_len_bounds(parent, d.name, static_cast<u32>(d.lo), static_cast<u32>(d.hi));
    if (d.flg & DE_VAL) return app_xml_new_element_with_val_bounds(parent, d.name, d.lo, d.hi);
    return app_xml_NewElement(parent, d.name);
}

void el_write(mxml_node_t *parent, const el_t &d, app_db_dev_rec_t *rec, ctx_t *ctx)
{
    char t[24];
    const char *text = t;
    switch (d.form) {
    // Cases that append their own element return; the others leave their text in t or text and
    // share the append at the end.
    case DF_FN: d.wr(parent, d, rec, ctx); return;
    case DF_DEC: snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(fld_u32(rec, d.off))); break;
    case DF_SIGNED: snprintf(t, sizeof(t), "%ld", static_cast<long>(static_cast<s32>(fld_u32(rec, d.off)))); break;
    case DF_OPT:
        // A presence field of 0 shows as -1, whatever the value field holds.
        if (fld_u32(rec, d.pres)) snprintf(t, sizeof(t), "%ld", static_cast<long>(static_cast<s32>(fld_u32(rec, d.off))));
        else snprintf(t, sizeof(t), "-1");
        break;
    case DF_TEXT:
        text = fld_str(rec, d.off);
        // Only a secret that is set gets the mask; an empty one is written empty, so the reader
        // can tell that none is stored.
        if ((d.flg & DE_SECRET) && text[0]) text = TERM_SECRET_MASK;
        break;
    case DF_AREA: area_add(parent, d.name, fld_u32(rec, d.off)); return;
    case DF_IPV4:
        if (!util_pnl_ip_adr_bin_to_str(fld_u32(rec, d.off), t)) t[0] = 0;
        break;
    case DF_BITS: {
        // A mask may need 32 characters and a terminator, more than t holds.
        char b[33] = "";
        if (!util_pnl_msk_to_xml_msk_str(b, fld_u32(rec, d.off), d.max)) b[0] = 0;
        app_xml_NewText(el_new(parent, d), 0, b);
        return;
    }
    default: return;
    }
    app_xml_NewText(el_new(parent, d), 0, text);
}

void refuse(ctx_t *ctx, const el_t &d)
{
    ctx->fail = 1;
    // fail is set every time, but the name is kept from the first refusal only. When writing,
    // ctx->in is NULL.
    if (ctx->in && !ctx->in->refused) ctx->in->refused = d.name;
}

void el_read(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *rec, ctx_t *ctx)
{
    if (d.flg & DE_RO) return;
    const char *v = app_xml_get_element_value(n);
    switch (d.form) {
    case DF_FN:
        // A refusal by the element's own reader is recorded here under its name; a descriptor
        // without a reader ignores the element.
        if (d.rd && !d.rd(n, d, rec, ctx)) refuse(ctx, d);
        return;
    case DF_DEC: {
        const u32 x = dec_rd(v);
        fld_u32_set(rec, d.off, (d.flg & DE_BOOL) ? x != 0 : x);
        return;
    }
    case DF_SIGNED: fld_u32_set(rec, d.off, static_cast<u32>(signed_rd(v))); return;
    case DF_OPT:
        // The value counts only if the presence field is already set, by the stored device or by
        // an earlier element. Otherwise it is dropped without refusing the item.
        if (fld_u32(rec, d.pres)) {
            const u32 x = static_cast<u32>(signed_rd(v));
            fld_u32_set(rec, d.off, (d.flg & DE_BOOL) ? x != 0 : x);
        }
        return;
    case DF_TEXT: {
        // Keeping the field works because "id" has loaded the stored device before; a mask that
        // comes ahead of "id" meets only the defaults.
        if ((d.flg & DE_SECRET) && strcmp(v, TERM_SECRET_MASK) == 0) return;
        const size_t len = strlen(v);
        // The text must respect the descriptor's limit and leave room in the field for its
        // terminator: with a limit of 8, a text of 9 characters is refused. It is never cut, and
        // the field keeps its former value.
        if (len > d.max || len >= d.size || !term_page::text_clean(v)) return refuse(ctx, d);
        memcpy(fld_str(rec, d.off), v, len + 1);
        return;
    }
    case DF_AREA:
        if (!term_page::area_text_ok(v)) return refuse(ctx, d);
        fld_u32_set(rec, d.off, area_rd(v));
        return;
    case DF_IPV4: fld_u32_set(rec, d.off, util_pnl_ip_adr_str_to_bin(v)); return;
    case DF_BITS: {
        u32 m = 0;
        util_pnl_xml_msk_str_to_msk(&m, v);
        // Bits past the count are cut: a count of 8 gives the mask 255. A count of 32 skips the
        // shift, since shifting a 32-bit value by 32 is undefined.
        fld_u32_set(rec, d.off, d.max < 32 ? m & ((1u << d.max) - 1) : m);
        return;
    }
    default: return;
    }
}

}   // namespace term_dev

namespace {
using namespace term_dev;

// Descriptor shorthands: a field of the record and its form.
#define E_DEC(N, F) {N, DF_DEC, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
// LO and HI have an effect only if FLG holds DE_LEN or DE_VAL; E_TXTL adds DE_LEN by itself.
#define E_DECF(N, F, FLG, LO, HI) {N, DF_DEC, 0, FLG, TD_FLD(F), NO_FIELD, 0, LO, HI, nullptr, nullptr}
#define E_TXT(N, F, MAX) {N, DF_TEXT, 0, 0, TD_FLD(F), NO_FIELD, MAX, 0, 0, nullptr, nullptr}
#define E_TXTL(N, F, MAX, FLG, LO, HI) {N, DF_TEXT, 0, static_cast<u16>(DE_LEN | (FLG)), TD_FLD(F), NO_FIELD, MAX, LO, HI, nullptr, nullptr}
#define E_AREA(N, F) {N, DF_AREA, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}

u32 cat_is(const app_db_dev_rec_t *r, const char *code) { return strncmp(r->category_str, code, sizeof(r->category_str)) == 0; }

// ---- common elements ----
void ord_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    // For these devices only the written number is 0; the record keeps its ord.
    const u32 zero = app_info_dev_automation_tst(r) || app_info_dev_iot_def_tst(r) || app_info_dev_iot_therm_tst(r);
    dec_add(p, d.name, zero ? 0 : r->ord);
}
// Written in this order and, when reading, matched before the kind's table, so a kind element with
// one of these names would never be read. The read-only entries still match, which makes the
// reader drop a value sent for them.
const el_t common_els[] = {
    E_DEC("id", id),
    E_TXT("tag", tag_str, 8),
    E_TXT("fw_ver", fw_ver_str, 16),
    E_TXT("sn", sn_str, 17),
    E_DEC("ena", ena_flg),
    E_DECF("parent_id", parent_id, DE_RO, 0, 0),
    E_TXT("category", category_str, 16),
    E_TXT("subcategory", subcategory_str, 16),
    E_TXT("model", model_str, 16),
    E_DEC("room", room_id),
    E_DEC("expo", expo_id),
    E_TXTL("name", name_str, 32, 0, 0, 32),
    E_DECF("cfg_flg", cfg_flg, DE_RO, 0, 0),
    E_AREA("area_alarm", area_msk),
    E_DEC("bus_node", zel_bus_node),
    {"ord", DF_FN, 0, DE_RO, TD_FLD(ord), NO_FIELD, 0, 0, 0, ord_wr, nullptr},
};

// The element table of the record's kind at this moment; NULL for the detector class and kinds
// without elements.
const kind_t *kind_get(const app_db_dev_rec_t *r)
{
    // Among the ALARM kinds the first table with a match wins, so a device known to both would use
    // the one from kind_com_get.
    if (!cat_is(r, "ALARM")) return kind_other_get(r);
    const kind_t *k = kind_com_get(r);
    return k ? k : kind_out_get(r);
}

// The selector returns a bit set: with sel 2, a result of 3 lets the element through and a result
// of 1 does not. A kind without a selector takes only elements with sel 0.
bool applies(const kind_t &k, const el_t &d, const app_db_dev_rec_t *r) { return !d.sel || (k.sel && (k.sel(r) & d.sel)); }

void kind_write(mxml_node_t *el, app_db_dev_rec_t *rec, ctx_t *ctx)
{
    // Detectors must be caught before the tables, as kind_get has no entry for them.
    if (cat_is(rec, "ALARM") && sen_tst(rec)) return sen_write(el, rec, ctx);
    const kind_t *k = kind_get(rec);
    if (!k) return;
    for (u32 i = 0; i < k->cnt; i++)
        if (applies(*k, k->els[i], rec)) el_write(el, k->els[i], rec, ctx);
}

void kind_read(mxml_node_t *n, const char *name, app_db_dev_rec_t *rec, ctx_t *ctx)
{
    if (cat_is(rec, "ALARM") && sen_tst(rec)) return sen_read(n, name, rec, ctx);
    const kind_t *k = kind_get(rec);
    // A name may stand in the table more than once with different sel values; the first entry that
    // applies to the record as read so far takes the value.
    if (k)
        for (u32 i = 0; i < k->cnt; i++)
            if (strcmp(k->els[i].name, name) == 0 && !(k->els[i].flg & DE_RO) && applies(*k, k->els[i], rec))
                return el_read(n, k->els[i], rec, ctx);
    // the camera links are taken from every device
    if (strcmp(name, "tvccs_initial_delay_sec") == 0) rec->tvccs_initial_delay_sec = dec_rd(app_xml_get_element_value(n));
    else if (strcmp(name, "tvccs") == 0) tvcc_read(n, rec);
}

void rec_clear(app_db_dev_rec_t *rec)
{
    app_db_dev_rec_getdef(rec, nullptr, nullptr);
}

}   // namespace

int app_term_menu_dev_element_to_xml(mxml_node_t *el, app_db_dev_rec_t *rec, u32 *changed)
{
    ctx_t ctx = {};
    // Every device gets the common elements; a category outside the test below gets nothing more.
    for (const el_t &d : common_els) el_write(el, d, rec, &ctx);
    if (cat_is(rec, "ALARM") || app_info_dev_automation_tst(rec) || app_info_dev_iot_def_tst(rec) ||
        app_info_dev_iot_therm_tst(rec))
        kind_write(el, rec, &ctx);
    if (changed) *changed = ctx.changed;
    return 1;
}

int app_term_menu_dev_element_from_xml(mxml_node_t *el, app_db_dev_rec_t *rec, term_dev_form_in_t *in)
{
    term_dev_form_in_t keep = {};
    // A caller that wants no details may pass NULL; the local form then collects them.
    if (!in) in = &keep;
    *in = {};
    ctx_t ctx = {};
    ctx.in = in;
    rec_clear(rec);
    // Until an "id" arrives, the defaults are the state that the enable change is measured
    // against.
    u32 ena_before = rec->ena_flg;
    for (mxml_node_t *c = mxmlGetFirstChild(el); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        const char *name = mxmlGetElement(c);
        if (strcmp(name, "id") == 0) {
            // values before the id are lost: the stored device is the base
            const u32 id = dec_rd(app_xml_get_element_value(c));
            rec_clear(rec);
            const char *refused = in->refused;      // a refusal before it still refuses the item
            *in = {};
            in->refused = refused;
            rec->id = id;
            // A device that cannot be loaded does not refuse the item: the defaults are used under
            // the requested id. ctx.fail is not reset either, so an earlier refusal holds.
            if (id && !app_db_dev_load(rec)) {
                rec_clear(rec);
                rec->id = id;
            }
            ena_before = rec->ena_flg;
            continue;
        }
        bool common = false;
        for (const el_t &d : common_els)
            if (strcmp(d.name, name) == 0) {
                el_read(c, d, rec, &ctx);
                common = true;
                break;
            }
        if (!common) kind_read(c, name, rec, &ctx);
    }
    // Compared once all children are read, so only the final state counts: stored 1 and sent 0
    // gives TERM_DEV_CHG_DIS, stored 1 and sent 1 gives neither flag.
    if (!ena_before && rec->ena_flg) in->chg_flg |= TERM_DEV_CHG_ENA;
    if (ena_before && !rec->ena_flg) in->chg_flg |= TERM_DEV_CHG_DIS;
    // Tested on the finished record, because a later element may have changed the kind after the
    // list was met. The pointer leads into the request's tree and is valid only as long as that
    // is.
    if (!app_info_dev_repeater_tst(rec)) in->dev_list = nullptr;
    return ctx.fail ? 0 : 1;
}
