// term_vig.cpp: the VIG page of the MENU request: the receiving-centre channels (tbl_vigilanza)
// listed and edited: enable, report kinds and their areas, bearer type, protocol, account code,
// and the telephone numbers or the receivers' addresses, ports and key. The key is shown masked.
// MOD_TERM's thread.
#include "terminal/term_vig.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "terminal/term_page.h"

namespace {
using namespace term_page;

constexpr u32 VIG_AESKEY_LEN = 32;

// A mask that cannot be converted gives an empty text.
std::string area_str(u32 msk)
{
    char t[UTIL_PNL_AREA_MAX + 1] = "";
    if (!util_pnl_msk_to_area_str(t, msk, 0)) t[0] = 0;
    return t;
}
std::string adr_str(u32 a)
{
    char t[16] = "";
    if (!util_pnl_ip_adr_bin_to_str(a, t)) t[0] = 0;
    return t;
}
// A strictly decimal number of at most 9 digits.
bool num_rd(const char *t, u32 *v)
{
    // Nine digits reach 999999999 at most, so the value fits a u32. A missing or empty text, a
    // sign or a blank is refused too, and v then keeps its value.
    if (!t || !t[0] || strlen(t) > 9 || strspn(t, "0123456789") != strlen(t)) return false;
    *v = num(t);
    return true;
}
// The area mask of kind 0..3 of the channel.
u32 *kind_area_msk(app_db_vig_rec_t *r, u32 kind)
{
    switch (kind) {
    case 0: return &r->eve_alarm_area_msk;
    case 1: return &r->eve_alarm_end_area_msk;
    case 2: return &r->eve_ins_area_msk;
    case 3: return &r->eve_dis_area_msk;
    // The remaining kinds have no areas of their own. vig_item_add then shows the panel's whole
    // area capability, and events_apply ignores the areas sent for them.
    default: return nullptr;
    }
}

// Takes the record by value, so that terminating its strings here leaves the caller's copy alone.
// Only the part that belongs to the channel's type, receivers or telephone numbers, is listed.
void vig_item_add(mxml_node_t *it, app_db_vig_rec_t r)
{
    r.name_str[sizeof(r.name_str) - 1] = 0;
    r.code_str[sizeof(r.code_str) - 1] = 0;
    u32_add(it, "id", r.id);
    u32_add(it, "ena_flg", r.ena_flg);
    u32_add(it, "inv_flg", r.inv_flg);
    text_add(it, "name", r.name_str);
    mxml_node_t *evs = app_xml_NewElement(it, "events");
    const std::string all = area_str(app_cen_exe_area_capability_get());
    for (u32 k = 0; k < TERM_VIG_EVE_NUM; k++) {
        mxml_node_t *e = app_xml_NewElement(evs, "event");
        app_xml_ElementSetAttr(e, "id", std::to_string(k).c_str());
        // Bit k of the mask enables kind k: a mask of 5 gives ena "1" to kinds 0 and 2 only.
        app_xml_ElementSetAttr(e, "ena", (r.eve_msk >> k) & 1 ? "1" : "0");
        const u32 *m = kind_area_msk(&r, k);
        app_xml_ElementSetAttr(e, "areas", m ? area_str(*m).c_str() : all.c_str());
    }
    u32_add(it, "type", r.type);
    u32_add(it, "prot", r.prot);
    bounded_add(it, "code", r.code_str, 4, 4);
    if (r.type == APP_VIG_TYPE_IP) {
        app_db_vig_ip_t &ip = r.ip;
        ip.key_str[sizeof(ip.key_str) - 1] = 0;
        text_add(it, "ip_adr", adr_str(ip.ip_adr).c_str());
        u32_add(it, "ip_port", ip.ip_port);
        text_add(it, "ip_adr_alt", adr_str(ip.ip_adr_alt).c_str());
        u32_add(it, "ip_port_alt", ip.ip_port_alt);
        u32_add(it, "udp_flg", ip.udp_flg);
        text_add(it, "aeskey", ip.key_str[0] ? TERM_SECRET_MASK : "");         // never sent back
    } else {
        r.tel.telnum_a_str[sizeof(r.tel.telnum_a_str) - 1] = 0;
        r.tel.telnum_b_str[sizeof(r.tel.telnum_b_str) - 1] = 0;
        bounded_add(it, "telnum_a", r.tel.telnum_a_str, 0, 32);
        bounded_add(it, "telnum_b", r.tel.telnum_b_str, 0, 32);
    }
}

void vig_load(mxml_node_t *rsp)
{
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    svc_db_qres_t q = nullptr;
    u32 n = 0;
    if (app_db_vig_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_vig_rec_t r;
        while (app_db_vig_rec_fetch(&r, &q)) {
            mxml_node_t *it = app_xml_NewElement(par, "item");
            // This attribute is the position in the list, counted from 1. The channel's own id is
            // the "id" element inside the item, and that is the one a SAVE goes by.
            app_xml_ElementSetAttr(it, "id", std::to_string(++n).c_str());
            vig_item_add(it, r);
        }
    }
    svc_db_qres_free(&q);
    res_add(rsp, "LOADED");
}

// An address element: empty stores 0, else it must be a dotted IPv4 address.
bool adr_rd(const char *t, u32 *adr)
{
    // A missing element leaves the address in the record as it was.
    if (!t) return true;
    if (!t[0]) {
        *adr = 0;
        return true;
    }
    if (!util_tcp_ip_adr_valid_chk(t, static_cast<u32>(strlen(t)), 1)) return false;
    *adr = util_pnl_ip_adr_str_to_bin(t);
    return true;
}
// An optional number element.
bool opt_num_rd(mxml_node_t *it, const char *name, u32 *v)
{
    const char *t = child_get(it, name);
    // A missing element is accepted and keeps the old value, but one that is present and empty is
    // refused by num_rd.
    return !t || num_rd(t, v);
}

// The "events" list; false when an event's values are refused.
bool events_apply(mxml_node_t *it, app_db_vig_rec_t *r)
{
    // Without this list the report kinds and their areas stay as they are. Changes go straight
    // into r, so after a refusal the record may hold some of the new values and must not be
    // written.
    mxml_node_t *evs = mxmlFindElement(it, it, "events", nullptr, nullptr, MXML_DESCEND_FIRST);
    for (mxml_node_t *e = evs ? mxmlFindElement(evs, evs, "event", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr; e;
         e = mxmlFindElement(e, evs, "event", nullptr, nullptr, MXML_NO_DESCEND)) {
        u32 k = 0, ena = 0;
        // An event whose id is missing or not a number is passed over as well, without refusing
        // the item.
        if (!num_rd(app_xml_ElementGetAttr(e, "id"), &k) || k >= TERM_VIG_EVE_NUM) continue;   // kinds above 16 ignored
        if (!num_rd(app_xml_ElementGetAttr(e, "ena"), &ena)) return false;
        // Sets or clears just bit k; any ena other than 0 sets it. From a mask of 5, kind 1 with
        // ena 1 gives 7, and kind 2 with ena 0 then gives 3.
        r->eve_msk = ena ? r->eve_msk | 1u << k : r->eve_msk & ~(1u << k);
        u32 *m = kind_area_msk(r, k);
        const char *areas = app_xml_ElementGetAttr(e, "areas");
        if (!m || !areas) continue;
        if (!area_text_ok(areas)) return false;
        char b[UTIL_PNL_AREA_MAX + 1] = {};
        // The copy has no bound of its own and relies on area_text_ok having limited the text to
        // the size of b.
        memcpy(b, areas, strlen(areas));
        u32 shown = 0;
        // Example for a panel of 4 areas: all is 0x0F, so a stored mask of 0xF3 with 0x05 in shown
        // becomes 0xF5. From 32 areas on the shift would be undefined, hence the separate ~0u.
        util_pnl_area_str_to_msk(&shown, b);
        // bits of areas the panel does not have cannot be shown: they stay as stored
        const u32 cnt = util_pnl_area_cnt_get(), all = cnt >= 32 ? ~0u : (1u << cnt) - 1;
        *m = (*m & ~all) | (shown & all);
    }
    return true;
}

// The IP channel's elements; the one refused, NULL when all were taken.
const char *ip_apply(mxml_node_t *it, app_db_vig_ip_t *ip)
{
    if (!adr_rd(child_get(it, "ip_adr"), &ip->ip_adr)) return "ip_adr";
    if (!adr_rd(child_get(it, "ip_adr_alt"), &ip->ip_adr_alt)) return "ip_adr_alt";
    if (!opt_num_rd(it, "ip_port", &ip->ip_port)) return "ip_port";
    if (!opt_num_rd(it, "ip_port_alt", &ip->ip_port_alt)) return "ip_port_alt";
    if (!opt_num_rd(it, "udp_flg", &ip->udp_flg)) return "udp_flg";
    // The key has to stay the last element handled, because the mask returns at once and would
    // skip whatever came after it.
    if (const char *k = child_get(it, "aeskey")) {
        // the mask keeps the stored key; anything else but no key or 32 hex digits is refused
        if (!strcmp(k, TERM_SECRET_MASK)) return nullptr;
        if (strlen(k) > VIG_AESKEY_LEN || !app_db_vig_key_usable(k)) {
            // Logs the length only, so the refused key text does not end up in the log.
            my_printf("[TERM] app_term_menu_vig_req_cfm: key of %u characters refused\n", static_cast<unsigned>(strlen(k)));
            return "aeskey";
        }
        // The terminator is copied too, so a shorter text, such as an empty one that clears the
        // key, fully replaces the old string.
        memcpy(ip->key_str, k, strlen(k) + 1);
    }
    return nullptr;
}

}  // namespace

const char *app_term_vig_item_apply(mxml_node_t *it, app_db_vig_rec_t *r)
{
    // Starts from the defaults; id 0 keeps them, while any other id must name a stored channel,
    // whose values then replace them. Elements missing from the item can so fall back on a
    // sensible value.
    app_db_vig_rec_getdef(r);
    u32 id = 0, type = 0, prot = 0;
    if (!num_rd(child_get(it, "id"), &id)) return "id";
    if (id) {
        r->id = id;
        if (!app_db_vig_load(r)) {
            my_printf("[TERM] app_term_menu_vig_req_cfm: channel %u not found\n", static_cast<unsigned>(id));
            return "id";
        }
    }
    // Type and protocol are required: num_rd refuses a missing element, unlike opt_num_rd further
    // down.
    if (!num_rd(child_get(it, "type"), &type) || type > APP_VIG_TYPE_IP) return "type";
    if (!num_rd(child_get(it, "prot"), &prot) || prot < 1 || prot > 3) return "prot";
    // Has to come before the new type is stored, as the comparison needs the old one.
    if (type != r->type) memset(&r->ip, 0, sizeof(r->ip));     // the other type's part means nothing here
    r->type = type;
    r->prot = prot;
    if (!events_apply(it, r)) return "events";
    if (!opt_num_rd(it, "ena_flg", &r->ena_flg)) return "ena_flg";
    if (!opt_num_rd(it, "inv_flg", &r->inv_flg)) return "inv_flg";
    if (!fit_copy(r->code_str, child_get(it, "code"))) return "code";
    // An IP channel ends here, so telephone numbers sent with it are not read.
    if (type == APP_VIG_TYPE_IP) return ip_apply(it, &r->ip);
    if (!fit_copy(r->tel.telnum_a_str, child_get(it, "telnum_a"))) return "telnum_a";
    if (!fit_copy(r->tel.telnum_b_str, child_get(it, "telnum_b"))) return "telnum_b";
    return nullptr;
}

int app_term_menu_vig_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (!strcmp(act, "LOAD")) {
        vig_load(rsp);
    } else if (!strcmp(act, "SAVE")) {
        const char *bad = find(req, "par") ? nullptr : "par";
        // Items are written one at a time and the loop stops at the first refusal, so the channels
        // saved before it stay saved.
        for (mxml_node_t *it = find(req, "item"); it && !bad; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND)) {
            // Only the presence of the attribute counts here; its value is not used.
            if (!app_xml_ElementGetAttr(it, "id")) continue;
            app_db_vig_rec_t r;
            u32 chg = 0;
            bad = app_term_vig_item_apply(it, &r);
            // The empty string is not NULL: it stops the loop and is answered as a refusal that
            // names no element, which tells a failed write from a bad value.
            if (!bad && !app_db_vig_rec_update(&r, &chg)) bad = "";
        }
        if (bad) refused_add(rsp, bad);
        else res_add(rsp, "SAVED");
    }
    return 1;
}
