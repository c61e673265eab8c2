// term_ssid.cpp: the SSID page of the MENU request: the known Wi-Fi networks (tbl_ssid) listed,
// proposed, saved and deleted; the networks of the last access-point scan read from the wireless
// tool's scan file; the panel's access-point scan started and stopped through MOD_UTILITY; a WPS
// push-button pairing asked of MOD_WIFI, and the Event of its result. The Wi-Fi work itself is the
// network modules'. MOD_TERM's thread.
#include "terminal/term_ssid.h"
#include <cstdio>
#include <cstring>
#include <string_view>
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/utility.h"
#include "terminal/term_page.h"

namespace {
using namespace term_page;

constexpr u32 SSID_EVE_WIFI_WPS_REQ = 171;          // MOD_WIFI: {mod_wifi_wps_req_t}

struct ssid_wps_req_t {             // SSID_EVE_WIFI_WPS_REQ
    u32 zero;
    char mac[18];                   // the access point, "xx:xx:xx:xx:xx:xx"
    u8 pad[146];
};
// The sizes add up to 4 + 18 + 146 = 168 with no hidden padding, so a field that grows must take
// its bytes from pad or the build stops here.
static_assert(sizeof(ssid_wps_req_t) == 168);

bool hex_tst(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The stretch of the scan text from the header of cell n to the next header or the end; npos
// when cell n has no header.
size_t cell_find(std::string_view t, u32 n, size_t from)
{
    char head[32];
    // Numbers below ten get a leading zero, as in "Cell 07 - Address:", while 100 and above simply
    // grow longer, so the header's length depends on n.
    snprintf(head, sizeof(head), "Cell %02u - Address:", static_cast<unsigned>(n));
    // The result is just the offset of the header; the caller cuts the stretch itself from two
    // such offsets.
    return t.find(head, from);
}

// The authentication of a cell from its "IE:" lines: the first that names one decides.
u32 cell_auth(std::string_view cell)
{
    // Each stretch runs from one "IE:" to the next, or to the end of the cell, so the detail lines
    // below an "IE:" count as part of it. The results are 2 for WPA2, 1 for WPA, 3 for WEP and 0
    // when no stretch names any of them.
    for (size_t p = cell.find("IE:"); p != std::string_view::npos;) {
        const size_t next = cell.find("IE:", p + 3);
        const std::string_view line = cell.substr(p, next == std::string_view::npos ? std::string_view::npos : next - p);
        // WPA2 has to be tested before WPA, because the shorter word is also found inside the
        // longer one and would turn every 2 into a 1.
        if (line.find("WPA2") != std::string_view::npos) return 2;
        if (line.find("WPA") != std::string_view::npos) return 1;
        if (line.find("WEP") != std::string_view::npos) return 3;
        p = next;
    }
    return 0;
}

// One cell (its header at the start); false when it is skipped.
bool cell_rd(std::string_view cell, size_t head_len, term_ssid_cell_t *out)
{
    // The 18 is one blank plus the 17 characters of the address; checking it first keeps the index
    // and the substr below inside the cell.
    if (cell.size() < head_len + 18 || cell[head_len] != ' ') return false;
    const std::string_view mac = cell.substr(head_len + 1, 17);
    if (!app_term_ssid_mac_tst(mac.data(), mac.size())) return false;
    const size_t e = cell.find("ESSID:");
    if (e == std::string_view::npos) return false;
    // The 6 skips "ESSID:" itself, and the line ends at the newline or, without one, at the end of
    // the cell, so a quote from a later line cannot close the name.
    const std::string_view line = cell.substr(e + 6, cell.find('\n', e) == std::string_view::npos ? std::string_view::npos
                                                                                                : cell.find('\n', e) - e - 6);
    const size_t q1 = line.find('"');
    if (q1 == std::string_view::npos) return false;
    // For "Home" in quotes q1 is 0 and q2 is 5, giving 4 characters. A name as long as the field
    // is refused, because one byte must stay for the terminator; an empty name passes.
    const size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string_view::npos || q2 - q1 - 1 >= sizeof(out->essid)) return false;
    const std::string_view name = line.substr(q1 + 1, q2 - q1 - 1);
    // The cast to u8 matters: where char is signed, the bytes of a UTF-8 name are negative and
    // would be taken for control characters.
    for (char c : name)
        if (static_cast<u8>(c) < 0x20 || c == 0x7F) return false;
    *out = {};
    // No terminator is copied here; it comes from the zeroing of the whole record just before.
    memcpy(out->essid, name.data(), name.size());
    // The address is brought to lower case, so the LOAD answer and the WPS lookup both get one
    // spelling whatever the scan tool wrote.
    for (u32 i = 0; i < 17; i++) {
        const char c = mac[i];
        out->mac[i] = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out->auth = cell_auth(cell);
    return true;
}

std::string scan_text_rd(void)
{
    std::string t;
    FILE *f = fopen(path_map(TERM_SSID_SCAN_FILE).c_str(), "rb");
    if (!f) return t;
    // The text is sized to the limit first and then shrunk to what was really read. A longer file
    // is cut, and a last cell that lost its name or closing quote is dropped by cell_rd.
    t.resize(TERM_SSID_SCAN_FILE_MAX);
    t.resize(fread(t.data(), 1, t.size(), f));
    fclose(f);
    return t;
}
bool scan_file_tst(void)
{
    FILE *f = fopen(path_map(TERM_SSID_SCAN_FILE).c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

mxml_node_t *item_add(mxml_node_t *par, u32 n)
{
    // The id attribute is a running number within the answer, while the child element of the same
    // name holds the table's id. SAVE and DELETE want the attribute present but take the row from
    // the child.
    mxml_node_t *it = app_xml_NewElement(par, "item");
    app_xml_ElementSetAttr(it, "id", std::to_string(n).c_str());
    return it;
}

// The Wi-Fi interface's row; 0 when the panel has none.
u32 wifi_dev_get(app_db_dev_rec_t *d) { return app_db_dev_unique_info_get(d, "ALARM", "ALA102"); }

void ssid_ap(const char *act, mxml_node_t *rsp)
{
    app_db_dev_rec_t d = {};
    if (!wifi_dev_get(&d)) {
        res_add(rsp, "KO");
        return;
    }
    const u32 start = !strcmp(act, "START"), mode = d.par.wifi.wifi_mode;
    // Action 0 starts and 1 stops. The answer below is given without waiting for the scan, so it
    // reports the request and not an outcome.
    const mod_utility_ap_req_t r = {.action = start ? 0u : 1u, .wifi_flg = mode == 2 || mode == 3 || mode == 5};
    if (!mod_send(MOD_UTILITY, MOD_EVE_UTILITY_AP, &r)) my_printf("[TERM] app_term_menu_ssid_req_cfm: scan request not sent\n");
    text_add(rsp, "res", start ? "STARTING" : "STOPPING");
    text_add(rsp, "desc", start && mode == 2 ? "CL" : "");
}

void ssid_load(mxml_node_t *rsp)
{
    app_db_dev_rec_t d = {};
    if (!wifi_dev_get(&d)) {
        res_add(rsp, "KO");
        return;
    }
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    // One counter serves both lists: after three stored networks the first scanned one becomes
    // item 4. A network that is both stored and in range is listed twice.
    u32 n = 0;
    svc_db_qres_t q = nullptr;
    if (app_db_ssid_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_ssid_rec_t s;
        while (app_db_ssid_rec_fetch(&s, &q)) {
            mxml_node_t *it = item_add(par, ++n);
            u32_add(it, "id", s.id);
            bounded_add(it, "name", s.name_str, 0, 32);
            u32_add(it, "auth", s.auth);
            text_add(it, "custom", "1");
            text_add(it, "wps_ena", "0");
        }
    }
    svc_db_qres_free(&q);
    // In mode 2 the result of mod_wifi_ap_scan decides whether the file is read; in the other
    // modes a scan file that can be opened is enough, and it is used as it stands.
    if (d.par.wifi.wifi_mode == 2 ? mod_wifi_ap_scan() : scan_file_tst()) {
        const std::string t = scan_text_rd();
        for (const term_ssid_cell_t &c : app_term_ssid_scan_parse(t.data(), t.size())) {
            mxml_node_t *it = item_add(par, ++n);
            // A scanned network has no row yet, hence id 0. Sent back with custom 0 it would be
            // refused by SAVE; with custom 1 it is inserted.
            text_add(it, "id", "0");
            bounded_add(it, "name", c.essid, 0, 32);
            u32_add(it, "auth", c.auth);
            text_add(it, "custom", "0");
            text_add(it, "mac_adr", c.mac);
            text_add(it, "wps_ena", sta_wps_tst(c.mac) ? "1" : "0");
        }
    }
    res_add(rsp, "OK");
}

void ssid_new(mxml_node_t *rsp)
{
    // The proposal is filled from the defaults and nothing is written; it becomes a row through a
    // later SAVE.
    app_db_ssid_rec_t s = {};
    app_db_ssid_rec_getdef(&s);
    mxml_node_t *it = item_add(app_xml_NewElement(rsp, "par"), 1);
    u32_add(it, "id", s.id);
    bounded_add(it, "name", s.name_str, 0, 32);
    text_add(it, "auth", "0");
    text_add(it, "custom", "1");
    text_add(it, "wps_ena", "0");
    res_add(rsp, "CREATED");
}

// A number of an item, strictly decimal.
bool num_rd(const char *t, u32 *v)
{
    // Nine digits at most keep the value at 999999999 or less, well inside a u32. Null, empty,
    // signed or blank-padded text is refused, and v is then left untouched.
    if (!t || !t[0] || strlen(t) > 9 || strspn(t, "0123456789") != strlen(t)) return false;
    *v = num(t);
    return true;
}

// One SAVE item: the element refused ("" a failed write or no network of the panel's own), NULL
// when stored.
const char *ssid_item_save(mxml_node_t *item)
{
    // A returned element name points into the request tree, so it must be used while that tree
    // still exists.
    app_db_ssid_rec_t s = {};
    app_db_ssid_rec_getdef(&s);
    u32 children = 0, custom = 0;
    for (mxml_node_t *c = mxmlGetFirstChild(item); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        children++;
        const char *n = mxmlGetElement(c), *v = app_xml_get_element_value(c);
        u32 x = 0;
        if (!strcmp(n, "id")) {
            if (!num_rd(v, &x)) return n;
            // The id element replaces the whole record, so it has to come before name and auth, or
            // their values are lost. Id 0 keeps the defaults and leads to an insert; any other id
            // must load an existing row.
            app_db_ssid_rec_getdef(&s);
            s.id = x;
            if (x && !app_db_ssid_load(&s)) return n;
        } else if (!strcmp(n, "name")) {
            if (!fit_copy(s.name_str, v)) return n;
        } else if (!strcmp(n, "auth")) {
            if (!num_rd(v, &x)) return n;
            s.auth = x;
        } else if (!strcmp(n, "custom")) {
            if (!num_rd(v, &x)) return n;
            custom = x;
        }
    }
    if (!children) return "";
    // An item without a custom element ends here too, since custom starts at 0.
    if (!custom) return "custom";                       // only the panel's own networks are stored
    u32 chg = 0;
    return (s.id ? app_db_ssid_rec_update(&s, &chg) : app_db_ssid_rec_insert(&s)) ? nullptr : "";
}

bool ssid_item_delete(mxml_node_t *item)
{
    // The row is loaded before it is deleted, so an unknown id answers false, as do 0 and text
    // that is no number.
    app_db_ssid_rec_t s = {};
    if (!num_rd(child_get(item, "id"), &s.id) || !s.id || !app_db_ssid_load(&s)) return false;
    return app_db_ssid_rec_delete(&s);
}

template <typename F> void items_walk(mxml_node_t *req, mxml_node_t *rsp, const char *done, F one)
{
    // The walk stops at the first failure and undoes nothing: if the second of three items fails,
    // the first stays deleted, the third is not tried and the answer is ERROR. With no matching
    // item the answer is the done word.
    const char *res = done;
    for (mxml_node_t *it = find(req, "item"); it; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND))
        if (app_xml_ElementGetAttr(it, "id") && !one(it)) {
            res = "ERROR";
            break;
        }
    res_add(rsp, res);
}

void ssid_save(mxml_node_t *req, mxml_node_t *rsp)
{
    // This walk is separate from items_walk because the answer must name the refused element.
    // Items stored before the refused one stay stored.
    for (mxml_node_t *it = find(req, "item"); it; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND))
        if (app_xml_ElementGetAttr(it, "id"))
            if (const char *bad = ssid_item_save(it)) return refused_add(rsp, bad);
    res_add(rsp, "SAVED");
}

void ssid_wps_start(mxml_node_t *req, mxml_node_t *rsp)
{
    mxml_node_t *par = find(req, "par");
    const char *mac = par ? child_get(par, "mac_adr") : nullptr;
    if (!mac || !app_term_ssid_mac_tst(mac, strlen(mac))) {
        text_add(rsp, "res", "KO");
        return;
    }
    ssid_wps_req_t r = {};
    // The 18th byte stays zero from the initializer, which lets r.mac serve as a string in the
    // answer below.
    memcpy(r.mac, mac, 17);
    text_add(rsp, "res", "STARTING");
    text_add(rsp, "desc", r.mac);
    if (!mod_send(MOD_WIFI, SSID_EVE_WIFI_WPS_REQ, &r)) my_printf("[TERM] app_term_menu_ssid_req_cfm: WPS request not sent\n");
}

std::string adr_str(u32 a)
{
    char t[16] = "";
    if (!util_pnl_ip_adr_bin_to_str(a, t)) t[0] = 0;
    return t;
}

}  // namespace

u32 app_term_ssid_mac_tst(const char *text, size_t len)
{
    // The length is checked before any character is read, so the text needs no terminator; cell_rd
    // passes a piece of the scan text. Colons belong at positions 2, 5, 8, 11 and 14, hex digits
    // of either case elsewhere.
    if (!text || len != 17) return 0;
    for (size_t i = 0; i < 17; i++)
        if (i % 3 == 2 ? text[i] != ':' : !hex_tst(text[i])) return 0;
    return 1;
}

std::vector<term_ssid_cell_t> app_term_ssid_scan_parse(const char *text, size_t len)
{
    std::vector<term_ssid_cell_t> out;
    if (!text) return out;
    const std::string_view t(text, len);
    // Cells must be numbered from 1 without a gap, each header behind the previous one. If number
    // 3 is missing, the list ends with cell 2, whose stretch then runs to the end of the text.
    size_t at = cell_find(t, 1, 0);
    for (u32 n = 1; n <= TERM_SSID_CELL_MAX && at != std::string_view::npos; n++) {
        const size_t next = n < TERM_SSID_CELL_MAX ? cell_find(t, n + 1, at + 1) : std::string_view::npos;
        const std::string_view cell = t.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        char head[32];
        const size_t head_len = static_cast<size_t>(snprintf(head, sizeof(head), "Cell %02u - Address:", static_cast<unsigned>(n)));
        term_ssid_cell_t c;
        // A cell that cannot be read is left out, and the walk goes on with the next.
        if (cell_rd(cell, head_len, &c)) out.push_back(c);
        at = next;
    }
    return out;
}

int app_term_menu_ssid_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (!strcmp(act, "START") || !strcmp(act, "STOP")) ssid_ap(act, rsp);
    else if (!strcmp(act, "LOAD")) ssid_load(rsp);
    else if (!strcmp(act, "NEW")) ssid_new(rsp);
    else if (!strcmp(act, "SAVE")) ssid_save(req, rsp);
    else if (!strcmp(act, "DELETE")) items_walk(req, rsp, "DELETED", ssid_item_delete);
    else if (!strcmp(act, "WPS_START")) ssid_wps_start(req, rsp);
    // An act that matches none of the names also returns 1, with nothing added to the answer.
    return 1;
}

int app_term_menu_ssid_wps_ind(mxml_node_t *eve, u32 ok, const mod_netman_wifi_dev_rec_t *rec)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "page", "WPS_PAGE");
    text_add(eve, "act", "WPS_RESULT");
    if (!ok || !rec) {
        text_add(eve, "res", "KO");
        return 1;
    }
    text_add(eve, "res", "OK");
    // The record is const, so a copy is taken in which the last byte of each text can be forced to
    // zero; a field filled to its end would otherwise be read past its bounds.
    mod_netman_wifi_client_t c = rec->client;
    c.client_ssid[sizeof(c.client_ssid) - 1] = 0;
    c.client_pass[sizeof(c.client_pass) - 1] = 0;
    c.client_phy_prot[sizeof(c.client_phy_prot) - 1] = 0;
    mxml_node_t *par = app_xml_NewElement(eve, "par");
    text_add(par, "client_ssid", c.client_ssid);
    text_add(par, "client_pass", c.client_pass[0] ? TERM_SECRET_MASK : "");       // never sent
    text_add(par, "client_phy_prot", c.client_phy_prot);
    text_add(par, "client_ip", adr_str(c.client_ip).c_str());
    text_add(par, "client_netmask", adr_str(c.client_netmask).c_str());
    text_add(par, "client_gateway", adr_str(c.client_gateway).c_str());
    text_add(par, "client_dns_a", adr_str(c.client_dns_a).c_str());
    text_add(par, "client_dns_b", adr_str(c.client_dns_b).c_str());
    u32_add(par, "client_region", c.client_region);
    u32_add(par, "client_auth", c.client_auth);
    u32_add(par, "client_dhcp_ena", c.client_dhcp_ena);
    return 1;
}
