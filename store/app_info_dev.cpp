// app_info_dev.cpp: the device-kind predicates (exact comparisons of the catalogue codes of a
// device record), the channel-in-use test, a remote's key areas and the bus node of a serial.
#include <cstring>
#include <initializer_list>
#include "store/app_db_dev.h"

// Sorts device records by their catalogue codes and reads a few kind-dependent settings from them,
// without using the catalogue tree, a lock or shared state. The predicates hand lists of codes to
// dev_sub_in or dev_cat_is, which answer 0 for a NULL record, so callers need no test of their
// own. The kinds overlap, so one record can satisfy several predicates and a chain of tests
// depends on its order. app_info_dev_valid_tst builds on them to choose which part of par to read.
static u32 dev_sub_in(const app_db_dev_rec_t *rec, std::initializer_list<const char *> codes)
{
    if (!rec) return 0;
    // The comparison is bounded by the field's size, so a code that fills the field without a
    // terminator is not read past its end.
    for (const char *c : codes)
        if (strncmp(rec->subcategory_str, c, sizeof(rec->subcategory_str)) == 0) return 1;
    return 0;
}
static u32 dev_cat_is(const app_db_dev_rec_t *rec, const char *cat)
{
    return rec && strncmp(rec->category_str, cat, sizeof(rec->category_str)) == 0;
}

u32 app_info_dev_cen_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA001"}); }
u32 app_info_dev_gsm_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA004"}); }
u32 app_info_dev_pstn_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA005"}); }
u32 app_info_dev_kbd_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA006"}); }
// ALA042 also satisfies app_info_dev_busrf_tst; code that tells the two apart must use
// app_info_dev_busrf_riv_tst, which leaves it out.
u32 app_info_dev_rem_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA007", "ALA042"}); }
u32 app_info_dev_rfid_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA008"}); }
u32 app_info_dev_sen_tst(const app_db_dev_rec_t *rec)
{
    return dev_sub_in(rec, {"ALA009", "ALA024", "ALA010", "ALA011", "ALA027", "ALA025", "ALA012", "ALA013",
                            "ALA014", "ALA021", "ALA022", "ALA023"});
}
u32 app_info_dev_sen_smo_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA014"}); }
u32 app_info_dev_sir_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA016", "ALA015", "ALA034"}); }
u32 app_info_dev_repeater_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA018"}); }
u32 app_info_dev_relay_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA019", "ALA037"}); }
u32 app_info_dev_wire_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA020"}); }
u32 app_info_dev_wire_relay_tst(const app_db_dev_rec_t *rec)
{
    // The kind test comes first because it is 0 for a NULL record, which keeps rec->ord from being
    // read through NULL.
    return app_info_dev_wire_tst(rec) && (rec->ord == 9 || rec->ord == 10);
}
u32 app_info_dev_tagelockreader_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA026"}); }
u32 app_info_dev_tagelock_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA028"}); }
u32 app_info_dev_bus_tran_sensors_tst(const app_db_dev_rec_t *rec)
{
    return dev_sub_in(rec, {"ALA030", "ALA031", "ALA032", "ALA033", "ALA036", "ALA035"});
}
u32 app_info_dev_tagreader_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA038"}); }
u32 app_info_dev_concrf_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA040"}); }
u32 app_info_dev_busrf_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA042", "ALA043", "ALA044"}); }
u32 app_info_dev_busrf_riv_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA043", "ALA044"}); }
// Together the two lists cover ALA030 to ALA041 without a gap, plus ALA055. ALA042 to ALA044 and
// ALA050 are not among them, so they need their own predicates.
u32 app_info_dev_bus_devices_tst(const app_db_dev_rec_t *rec)
{
    return app_info_dev_bus_tran_sensors_tst(rec) ||
           dev_sub_in(rec, {"ALA039", "ALA041", "ALA034", "ALA037", "ALA038", "ALA040", "ALA055"});
}
u32 app_info_dev_bus_ifa_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA050"}); }
u32 app_info_dev_bus_vodrel_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA055"}); }
u32 app_info_dev_wifi_tst(const app_db_dev_rec_t *rec) { return dev_sub_in(rec, {"ALA102"}); }
u32 app_info_dev_automation_tst(const app_db_dev_rec_t *rec)
{
    // Only the category counts here; the subcategory is not looked at, unlike in the IOT tests
    // below, which require both to match.
    return dev_cat_is(rec, "GATE") || dev_cat_is(rec, "SCREEN") || dev_cat_is(rec, "LIGHTING") ||
           dev_cat_is(rec, "DOMOTIC") || dev_cat_is(rec, "DIMMERABLE");
}
u32 app_info_dev_iot_def_tst(const app_db_dev_rec_t *rec) { return dev_cat_is(rec, "IOT") && dev_sub_in(rec, {"IOT001"}); }
u32 app_info_dev_iot_therm_tst(const app_db_dev_rec_t *rec) { return dev_cat_is(rec, "IOT") && dev_sub_in(rec, {"IOT002"}); }

// Each kind keeps its in-use mark in a different field, so the kind is settled before par is read.
// A kind or ord without a rule of its own counts as in use.
u32 app_info_dev_valid_tst(const app_db_dev_rec_t *rec)
{
    if (!rec) return 0;
    const u32 ord = rec->ord;
    if (app_info_dev_wire_tst(rec)) {
        const app_db_dev_par_wire_t &w = rec->par.wire;
        // Ords 1 to 8 and 12 to 19 share one rule: ord 12 with cfg_wire_in_mode 6 is not in use,
        // with any other mode it is.
        if ((ord >= 1 && ord <= 8) || (ord >= 12 && ord <= 19)) return w.cfg_wire_in_mode != 6;
        if (ord == 9 || ord == 10) return w.wire_out_mode == 2;
        if (ord == 11) return w.wire_key_mode != 0;
        return 1;
    }
    // Ord 0 is in use whatever its mode; for other ords a zero phy_mode means not in use.
    if (dev_sub_in(rec, {"ALA009", "ALA024", "ALA021"})) return ord == 0 || rec->par.sen.phy_mode != 0;
    if (dev_sub_in(rec, {"ALA012"})) return ord == 0 || rec->par.sen.alarm_mode != 0;
    if (app_info_dev_relay_tst(rec)) return rec->par.relay.mode == 2;
    // Only the listed ords depend on child_valid. For ALA036, ord 2 reads it, while ord 0 or 3
    // falls through to the final 1.
    if ((dev_sub_in(rec, {"ALA036"}) && (ord == 1 || ord == 2)) || (dev_sub_in(rec, {"ALA039"}) && ord >= 1 && ord <= 6))
        return rec->par.sen.child_valid != 0;
    if (dev_sub_in(rec, {"ALA041"})) return (ord >= 1 && ord <= 6) ? rec->par.sen.child_valid != 0 : 1;
    return 1;
}

u32 app_info_dev_rem_area_msk_get(u32 key_type, const app_db_dev_rec_t *rec)
{
    if (!rec) return 0;
    u32 msk = 0;
    // Keys whose type is outside 1 to 6 are skipped even for key_type 10, which takes the other
    // six types together. With keys (type 1, par 0x1) and (type 2, par 0x4), key_type 2 gives 0x4
    // and 10 gives 0x5. The record's kind is not checked, so the caller must pass one whose
    // par.rem is in use.
    for (const app_db_dev_rem_key_t &k : rec->par.rem.keys)
        if (k.type >= 1 && k.type <= 6 && (key_type == 10 || k.type == key_type)) msk |= k.par;
    return msk;
}

static u32 dev_hex_nibble(char c)
{
    if (c >= '0' && c <= '9') return static_cast<u32>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<u32>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<u32>(c - 'a' + 10);
    // Any other character counts as 0, so a malformed serial still yields a node.
    return 0;
}

u32 app_info_dev_bus_sn_str_to_node(u8 *node, const char *sn_str)
{
    if (!node) return 1;
    *node = 0;
    // *node is already 0 here, so a missing serial reads as node 0. The result is 1 on every path
    // and cannot tell this case from a serial that holds 00.
    if (!sn_str) return 1;
    // characters 7 and 8 (1-based); a shorter text yields what is there
    size_t len = strnlen(sn_str, 18);
    u32 v = 0;
    // A missing character still shifts in a zero, so the digit present keeps its place: "0123453C"
    // gives 0x3C, or 60, and "0123453" gives 0x30, or 48.
    for (size_t i = 6; i < 8; i++) v = (v << 4) | (i < len ? dev_hex_nibble(sn_str[i]) : 0);
    *node = static_cast<u8>(v);
    return 1;
}
