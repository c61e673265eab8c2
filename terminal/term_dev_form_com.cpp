// term_dev_form_com.cpp: the device XML form of the built-in devices (display, clock, power unit),
// the communicators, the IP camera, the Wi-Fi interface with the live addresses of its station and
// LAN rows, and the automation and IoT devices.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "network/network.h"
#include "terminal/terminal.h"
#include "runtime/util.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"

namespace {
using namespace term_dev;


// Descriptor shorthands: a field of the record and its form.
#define E_DEC(N, F) {N, DF_DEC, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
// Adds flags and two limits to the plain decimal form, which leaves all three at 0. gsm_vol_msg
// uses it with DE_VAL, 1 and 4.
#define E_DECF(N, F, FLG, LO, HI) {N, DF_DEC, 0, FLG, TD_FLD(F), NO_FIELD, 0, LO, HI, nullptr, nullptr}
#define E_SIG(N, F) {N, DF_SIGNED, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define E_TXT(N, F, MAX) {N, DF_TEXT, 0, 0, TD_FLD(F), NO_FIELD, MAX, 0, 0, nullptr, nullptr}
// DE_LEN is always set here and the caller's flags are added to it, so LO and HI go in as limits
// of the text length. MAX is a separate slot: client_ssid has MAX 32 with lengths 1 to 32.
#define E_TXTL(N, F, MAX, FLG, LO, HI) {N, DF_TEXT, 0, static_cast<u16>(DE_LEN | (FLG)), TD_FLD(F), NO_FIELD, MAX, LO, HI, nullptr, nullptr}
#define E_IP(N, F) {N, DF_IPV4, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define E_AREA(N, F) {N, DF_AREA, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define E_FN(N, F, WR, RD) {N, DF_FN, 0, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, WR, RD}
// TD_FLD fills two slots; with no field behind the element both are written out as NO_FIELD and 0.
// The callbacks of such an element must reach their data through the record or the context and
// must not use d.off.
#define E_NONE(N, WR, RD) {N, DF_FN, 0, 0, NO_FIELD, 0, NO_FIELD, 0, 0, 0, WR, RD}
// with a row selector
#define W_DEC(SEL, N, F) {N, DF_DEC, SEL, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define W_TXT(SEL, N, F, MAX) {N, DF_TEXT, SEL, 0, TD_FLD(F), NO_FIELD, MAX, 0, 0, nullptr, nullptr}
// The selector goes into the third slot, which the E_ forms leave at 0. It is a bit of the mask
// that the kind's row selector, here wifi_sel, returns.
#define W_TXTL(SEL, N, F, MAX, FLG, LO, HI) {N, DF_TEXT, SEL, static_cast<u16>(DE_LEN | (FLG)), TD_FLD(F), NO_FIELD, MAX, LO, HI, nullptr, nullptr}
#define W_IP(SEL, N, F) {N, DF_IPV4, SEL, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, nullptr, nullptr}
#define W_FN(SEL, N, F, WR, RD) {N, DF_FN, SEL, 0, TD_FLD(F), NO_FIELD, 0, 0, 0, WR, RD}
#define W_RO(SEL, N, F, MAX) {N, DF_TEXT, SEL, DE_RO, TD_FLD(F), NO_FIELD, MAX, 0, 0, nullptr, nullptr}

// The compare covers the whole field and includes the terminator of a shorter code, so a stored
// "ALA10" does not match "ALA100". Bounding it by the field size also covers a code that fills the
// field with no terminator.
u32 sub_is(const app_db_dev_rec_t *r, const char *code) { return strncmp(r->subcategory_str, code, sizeof(r->subcategory_str)) == 0; }

// ---- display, clock, power unit ----
const el_t disp_els[] = {
    E_DEC("brightness_stdby_perc", par.disp.brightness_stdby_perc),
    E_DEC("brightness_run_perc", par.disp.brightness_run_perc),
    E_DEC("brightness_maint_perc", par.disp.brightness_maint_perc),
};

// Written empty on purpose: dt_rd takes an empty text as "no date", so a form sent back unchanged
// does not set the clock. The current time is shown by "localdt" and "ts" instead.
void dt_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *, ctx_t *) { term_page::text_add(p, d.name, ""); }
// The record is not touched. The checked date goes to ctx->in->dt_str for the caller, and
// returning 0 refuses the value.
u32 dt_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *, ctx_t *ctx)
{
    const char *v = app_xml_get_element_value(n);
    char *out = ctx->in->dt_str;
    // Cleared before the checks, so both an empty and a refused value leave an empty string and no
    // text from an earlier item can remain.
    out[0] = 0;
    if (!v[0]) return 1;                            // no date: the clock keeps running
    if (strlen(v) != 12) return 0;
    for (u32 i = 0; i < 12; i++)
        if (v[i] < '0' || v[i] > '9') return 0;     // only digits make a date text
    // Twelve digits are year, month, day, hour and minute: "203001020304" becomes "2030-01-02
    // 03:04:00". The seconds are fixed at 00 because the input carries none.
    snprintf(out, sizeof(ctx->in->dt_str), "%c%c%c%c-%c%c-%c%c %c%c:%c%c:00", v[0], v[1], v[2], v[3], v[4], v[5], v[6],
             v[7], v[8], v[9], v[10], v[11]);
    return 1;
}
// Shows the running clock, not the stored par.clk.ts, although the element is bound to that field.
// Only ts_rd uses the field, through d.off.
void ts_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *, ctx_t *) { dec_add(p, d.name, mod_rtc_ts_get()); }
u32 ts_rd(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    // Base 0 takes the radix from the prefix: "0x10" stores 16, "010" stores 8 and "10" stores 10.
    // A text without a number stores 0.
    fld_u32_set(r, d.off, static_cast<u32>(strtoul(app_xml_get_element_value(n), nullptr, 0)));    // "0x", leading 0
    return 1;
}
// The element has the opposite sense of the field: h12_flg 0 is written as 1, and any other value
// as 0. h24_rd must keep the same inversion, or each save would flip the clock format.
void h24_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *) { dec_add(p, d.name, r->par.clk.h12_flg ? 0 : 1); }
u32 h24_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    r->par.clk.h12_flg = dec_rd(app_xml_get_element_value(n)) == 0;
    return 1;
}
void localdt_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *, ctx_t *)
{
    char t[257];
    // A failed conversion is written as an empty element, so the uninitialised buffer never
    // reaches the XML.
    if (!prog_date_time_ts_to_local_dt(t, sizeof(t), mod_rtc_ts_get())) t[0] = 0;
    term_page::text_add(p, d.name, t);
}
// Three elements carry the time. "dt_str" is written empty and only brings a new date in,
// "localdt" has no reader and only goes out, and "ts" goes both ways but shows the clock rather
// than its field.
const el_t clk_els[] = {
    E_DEC("dst", par.clk.dst),
    E_TXT("tzone", par.clk.tzone, 48),
    E_NONE("dt_str", dt_wr, dt_rd),
    E_FN("ts", par.clk.ts, ts_wr, ts_rd),
    E_FN("h24", par.clk.h12_flg, h24_wr, h24_rd),
    E_NONE("localdt", localdt_wr, nullptr),
};
const el_t pow_els[] = {
    E_DEC("ena_flg", par.pow.ena_flg),
    E_DEC("delay", par.pow.delay),
};

// ---- communicators and the IP camera ----
void country_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    // An empty country is shown as "IT" without changing the record. Once the form is sent back,
    // country_rd receives "IT" like any other value and copies it into the field.
    term_page::text_add(p, d.name, r->par.pstn.country[0] ? r->par.pstn.country : "IT");
}
// The result of fit_copy is handed on as the reader's own, so a copy that reports 0 refuses the
// value.
u32 country_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    return term_page::fit_copy(r->par.pstn.country, app_xml_get_element_value(n));
}
const el_t pstn_els[] = {
    E_FN("country", par.pstn.country, country_wr, country_rd),
    E_DEC("force_flg", par.pstn.force_flg),
    E_DEC("pabx_ena_flg", par.pstn.pabx_ena_flg),
    E_DEC("pabx_val", par.pstn.pabx_val),
    E_DEC("ring_answ_cnt", par.pstn.ring_answ_cnt),
};

// Reads through d.off, so the one writer serves sim_expire and both data-link flags. A new user
// must be bound to a field that fld_u32 can read.
void gsm_dec_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *) { dec_add(p, d.name, fld_u32(r, d.off)); }
u32 sim_expire_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *ctx)
{
    const u32 v = dec_rd(app_xml_get_element_value(n));
    // Must stay ahead of the reset below. The form sends this value on each save, and without the
    // test an unrelated change would restart the reminder.
    if (v == r->par.gsm.sim_expire) return 1;
    r->par.gsm.sim_expire = v;
    r->par.gsm.sim_expire_ts = 0;                   // the reminder starts again
    // The bit is added with |=, because other readers, such as gsm_data_rd, put their own bits
    // into the same chg_flg.
    ctx->in->chg_flg |= TERM_DEV_CHG_SIM_EXPIRE;
    return 1;
}
// The data-link flags count only with a modem of the PPP kind.
u32 gsm_data_rd(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *r, ctx_t *ctx)
{
    // With another modem the value is accepted and dropped: returning 1 lets the rest of the form
    // be saved, while 0 would refuse it.
    if (sys.gsm_hw_type != 3) return 1;
    const u32 v = dec_rd(app_xml_get_element_value(n));
    if (v == fld_u32(r, d.off)) return 1;
    fld_u32_set(r, d.off, v);
    // Two elements share this reader, so the offset tells which one is being read. A change of
    // data_sms_only_flg is stored but raises no change bit.
    if (d.off == TD_OFF(par.gsm.data_ena_flg)) ctx->in->chg_flg |= TERM_DEV_CHG_GSM_DATA;
    return 1;
}
// "hw_type" comes from pair_data_a of the record itself, outside par.gsm, while gsm_data_rd tests
// sys.gsm_hw_type. The password and the PIN carry DE_SECRET, so keep that flag when changing their
// lengths.
const el_t gsm_els[] = {
    E_FN("sim_expire", par.gsm.sim_expire, gsm_dec_wr, sim_expire_rd),
    E_TXTL("gprs_apn", par.gsm.gprs_apn, 32, 0, 0, 32),
    E_IP("gprs_ip_adr", par.gsm.gprs_ip_adr),
    E_TXTL("gprs_user", par.gsm.gprs_user, 32, 0, 0, 32),
    E_TXTL("gprs_pwd", par.gsm.gprs_pwd, 32, DE_SECRET, 0, 32),
    E_TXTL("gsm_cre_sms", par.gsm.gsm_cre_sms, 20, 0, 0, 20),
    E_TXTL("gsm_cre_telnum", par.gsm.gsm_cre_telnum, 32, 0, 0, 32),
    E_TXT("gsm_ope", par.gsm.gsm_ope, 16),
    E_TXTL("gsm_pin", par.gsm.gsm_pin, 4, DE_SECRET, 0, 4),
    E_DECF("gsm_vol_msg", par.gsm.gsm_vol_msg, DE_VAL, 1, 4),
    E_DEC("hw_type", pair_data_a),
    E_FN("data_ena_flg", par.gsm.data_ena_flg, gsm_dec_wr, gsm_data_rd),
    E_FN("data_sms_only_flg", par.gsm.data_sms_only_flg, gsm_dec_wr, gsm_data_rd),
};
// The two snapshot fields use the signed form, unlike the port beside them, so a negative number
// keeps its sign in the XML.
const el_t cam_els[] = {
    E_TXTL("user", par.cam.user, 32, 0, 0, 32),
    E_TXTL("pwd", par.cam.pwd, 32, DE_SECRET, 0, 32),
    E_TXTL("url", par.cam.url, 64, 0, 0, 64),
    E_DEC("port", par.cam.port),
    E_SIG("snapshot_frame_cnt", par.cam.snapshot_frame_cnt),
    E_SIG("snapshot_delay_sec", par.cam.snapshot_delay_sec),
    E_IP("ip", par.cam.ip),
    E_DEC("ip_address_mode_flg", par.cam.ip_address_mode_flg),
};

// ---- the Wi-Fi interface: rows by ord ----
enum : u8 { WF_ALL = 1, WF_0 = 2, WF_AP = 4, WF_CLI = 8, WF_LAN = 16 };
// Builds the mask of element groups that belong to a row. Ord 2 gives 1 | 8 = 9, which covers
// wifi_mode and the client_ elements; an ord above 3 gets wifi_mode alone.
u32 wifi_sel(const app_db_dev_rec_t *r)
{
    switch (r->ord) {
    case 0: return WF_ALL | WF_0;
    case 1: return WF_ALL | WF_AP;
    case 2: return WF_ALL | WF_CLI;
    case 3: return WF_ALL | WF_LAN;
    default: return WF_ALL;
    }
}
// The mode of the interface's ord 0 row, for the rows that follow it in the same list.
thread_local u32 wifi_list_mode = 0;

// One live address against the stored one; 1 when it replaced it.
u32 live_ip_upd(const char *who, const char *what, u32 *stored, const char *live)
{
    char st[16] = "";
    // An address that cannot be turned into text counts as empty, so it differs from any real live
    // address and gets replaced.
    if (!util_pnl_ip_adr_bin_to_str(*stored, st)) st[0] = 0;
    // The first letter of "what" only selects LAN or STA for the log, and the rest is the name:
    // "Lnetmask" is logged as LAN and "netmask".
    my_printf("%s %s %s_str: [%s], %s_dhcp_str: [%s]\n", who, what[0] == 'L' ? "LAN" : "STA", what + 1, st, what + 1, live);
    if (strcmp(st, live) == 0 || strcmp(live, "0.0.0.0") == 0 || !live[0]) return 0;
    *stored = util_pnl_ip_adr_str_to_bin(live);
    my_printf("%s %s UPDATE nuovo %s_str: [%s] into DB\n", who, what[0] == 'L' ? "LAN" : "STA", what + 1, live);
    return 1;
}
// The live addresses of the station (mode 2) or LAN (mode 5) row with DHCP on.
void wifi_live(app_db_dev_rec_t *r, ctx_t *ctx)
{
    static const char *who = "app_term_menu_dev_element_to_xml";
    u32 *ip, *nm, *gw, *dns_a, *dns_b;
    const char *iface, *tag;
    // Three conditions must hold together: the row is the station's, its DHCP is on, and the mode
    // noted from row 0 is 2. With DHCP off the addresses are the user's own and must not be
    // overwritten.
    if (r->ord == 2 && r->par.wifi.client.client_dhcp_ena && wifi_list_mode == 2) {
        mod_netman_wifi_client_t &c = r->par.wifi.client;
        ip = &c.client_ip, nm = &c.client_netmask, gw = &c.client_gateway, dns_a = &c.client_dns_a, dns_b = &c.client_dns_b;
        iface = "wlan0", tag = "S";
    } else if (r->ord == 3 && r->par.wifi.lan.lan_dhcp_ena && wifi_list_mode == 5) {
        mod_netman_wifi_lan_t &l = r->par.wifi.lan;
        ip = &l.lan_ip, nm = &l.lan_netmask, gw = &l.lan_gateway, dns_a = &l.lan_dns_a, dns_b = &l.lan_dns_b;
        iface = "eth1", tag = "L";
    } else {
        // The return is needed for more than speed: the pointers above are set only in the two
        // branches, and the code below writes through them.
        return;
    }
    char adr[16] = "0.0.0.0", msk[16] = "0.0.0.0", gwy[16] = "0.0.0.0";
    mod_wifi_ip_netmsk_gw_rd(iface, adr, msk, gwy);
    u32 chg = live_ip_upd(who, tag[0] == 'L' ? "Lip" : "Sip", ip, adr);
    // Joined with |= and not with ||, because each call also does the update. A short-circuit
    // would skip the netmask and the gateway as soon as the address had changed.
    chg |= live_ip_upd(who, tag[0] == 'L' ? "Lnetmask" : "Snetmask", nm, msk);
    chg |= live_ip_upd(who, tag[0] == 'L' ? "Lgateway" : "Sgateway", gw, gwy);
    u32 a = 0, b = 0;
    prog_resolv_dhcp_read(iface, &a, &b);
    my_printf("%s %s dns_a: [%08X], dns_b: [%08X], dhcp: [%08X] [%08X]\n", who, tag[0] == 'L' ? "LAN" : "STA", *dns_a, *dns_b, a, b);
    // The two DNS servers are replaced as a pair and only when both are known. If the lease gives
    // one server and b stays 0, both stored values are kept.
    if (a && b && (a != *dns_a || b != *dns_b)) {
        *dns_a = a, *dns_b = b;
        my_printf("%s %s UPDATE nuovo dns into DB\n", who, tag[0] == 'L' ? "LAN" : "STA");
        chg = 1;
    }
    // Only ever set here, never cleared, so a change noted earlier in the same context survives.
    // It tells the caller that the record now differs from what was loaded.
    if (chg) ctx->changed = 1;
}
void wifi_mode_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *ctx)
{
    // Row 0 has to be written before rows 2 and 3, and on the same thread. Otherwise wifi_live
    // judges those rows by the mode left from an earlier list.
    if (r->ord == 0) {
        wifi_list_mode = r->par.wifi.wifi_mode;
        my_printf("[FD] %s ORD = 0 ... wifi mode: %d\n", "app_term_menu_dev_element_to_xml", static_cast<int>(wifi_list_mode));
    }
    // Runs before the address elements are written, because wifi_mode stands first in wifi_els.
    // The new addresses therefore appear in the same answer. For rows that do not qualify it
    // returns at once.
    wifi_live(r, ctx);
    dec_add(p, d.name, r->par.wifi.wifi_mode);
}
u32 wifi_mode_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    r->par.wifi.wifi_mode = dec_rd(app_xml_get_element_value(n));
    return 1;
}
void recover_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *, ctx_t *)
{
    u32 sec = 0;
    // If the test reports nothing, the seconds are forced to 0, whatever the call may have left in
    // the variable.
    if (!mod_app_wifi_recover_tst(&sec)) sec = 0;
    dec_add(p, d.name, sec);
}
// Writes the region as evaluated by app_db_wifi_region_eva, while region_rd stores the number as
// it was sent. Both go through d.off and so serve the access point and the client.
void region_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *) { dec_add(p, d.name, app_db_wifi_region_eva(fld_u32(r, d.off))); }
u32 region_rd(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    fld_u32_set(r, d.off, dec_rd(app_xml_get_element_value(n)));
    return 1;
}
void pass_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    // The passphrase itself never goes out: the mask stands for a stored one and an empty text for
    // none. The limits 0 and 63 match the longest text that pass_rd takes.
    term_page::bounded_add(p, d.name, fld_str(r, d.off)[0] ? TERM_SECRET_MASK : "", 0, 63);
}
// A passphrase the Wi-Fi writers would refuse (control characters, 1 to 7 or more than 63
// characters) fails the item.
u32 pass_rd(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    const char *v = app_xml_get_element_value(n);
    // The mask coming back means "unchanged". It is tested first, so it is accepted whatever its
    // length, and it can never be stored as a passphrase.
    if (strcmp(v, TERM_SECRET_MASK) == 0) return 1;
    const size_t len = strlen(v);
    // Length 0 passes and clears the stored passphrase; 7 fails, while 8 and 63 pass.
    if (len > 63 || (len > 0 && len < 8)) return 0;
    // The cast to u8 matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
    // otherwise be negative and be refused as control characters.
    for (size_t i = 0; i < len; i++)
        if (static_cast<u8>(v[i]) < 0x20 || v[i] == 0x7f) return 0;
    // Copies the terminator too, up to 64 bytes in all, so a field bound to this reader must hold
    // at least 64.
    memcpy(fld_str(r, d.off), v, len + 1);
    return 1;
}
// wifi_mode must remain the first entry, since its writer refreshes the live addresses that the
// later entries print. Each other entry belongs to one row through its selector bit.
const el_t wifi_els[] = {
    W_FN(WF_ALL, "wifi_mode", par.wifi.wifi_mode, wifi_mode_wr, wifi_mode_rd),
    {"wifi_recover", DF_FN, WF_0, DE_RO, NO_FIELD, 0, NO_FIELD, 0, 0, 0, recover_wr, nullptr},
    W_TXTL(WF_AP, "ap_ssid", par.wifi.ap.ap_ssid, 32, 0, 1, 32),
    W_FN(WF_AP, "ap_pass", par.wifi.ap.ap_pass, pass_wr, pass_rd),
    W_DEC(WF_AP, "ap_chan", par.wifi.ap.ap_chan),
    W_IP(WF_AP, "ap_netmask", par.wifi.ap.ap_netmask),
    W_FN(WF_AP, "ap_region", par.wifi.ap.ap_region, region_wr, region_rd),
    W_DEC(WF_AP, "ap_auth", par.wifi.ap.ap_auth),
    W_RO(WF_AP, "ap_phy_prot", par.wifi.ap.ap_phy_prot, 19),
    W_IP(WF_AP, "ap_ip", par.wifi.ap.ap_ip),
    W_IP(WF_AP, "ap_dhcp_ini", par.wifi.ap.ap_dhcp_ini),
    W_IP(WF_AP, "ap_dhcp_end", par.wifi.ap.ap_dhcp_end),
    W_DEC(WF_AP, "ap_dhcp_ena", par.wifi.ap.ap_dhcp_ena),
    W_TXTL(WF_CLI, "client_ssid", par.wifi.client.client_ssid, 32, 0, 1, 32),
    W_FN(WF_CLI, "client_pass", par.wifi.client.client_pass, pass_wr, pass_rd),
    W_RO(WF_CLI, "client_phy_prot", par.wifi.client.client_phy_prot, 19),
    W_IP(WF_CLI, "client_ip", par.wifi.client.client_ip),
    W_IP(WF_CLI, "client_netmask", par.wifi.client.client_netmask),
    W_IP(WF_CLI, "client_gateway", par.wifi.client.client_gateway),
    W_IP(WF_CLI, "client_dns_a", par.wifi.client.client_dns_a),
    W_IP(WF_CLI, "client_dns_b", par.wifi.client.client_dns_b),
    W_FN(WF_CLI, "client_region", par.wifi.client.client_region, region_wr, region_rd),
    W_DEC(WF_CLI, "client_auth", par.wifi.client.client_auth),
    W_DEC(WF_CLI, "client_dhcp_ena", par.wifi.client.client_dhcp_ena),
    W_IP(WF_LAN, "lan_ip", par.wifi.lan.lan_ip),
    W_IP(WF_LAN, "lan_netmask", par.wifi.lan.lan_netmask),
    W_IP(WF_LAN, "lan_gateway", par.wifi.lan.lan_gateway),
    W_IP(WF_LAN, "lan_dns_a", par.wifi.lan.lan_dns_a),
    W_IP(WF_LAN, "lan_dns_b", par.wifi.lan.lan_dns_b),
    W_DEC(WF_LAN, "lan_dhcp_ena", par.wifi.lan.lan_dhcp_ena),
};

// ---- automation and IoT devices ----
void auto_list_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    const app_db_dev_par_automation_t &a = r->par.automation;
    // Before revision 2 the list is left out altogether, and auto_list_rd ignores one that is
    // sent, so the stored slots stay untouched.
    if (a.automation_algo_rev < 2) return;
    mxml_node_t *l = app_xml_NewElement(p, d.name);
    for (const app_db_dev_automation_ch_t &c : a.automation_list) {
        // A cmd of 0 marks a free slot. Skipping it closes the gaps: if slots 0 and 2 are in use,
        // two entries are written, and reading them back puts them into slots 0 and 1.
        if (!c.cmd) continue;
        mxml_node_t *e = app_xml_NewElement(l, "automation");
        char t[16];
        snprintf(t, sizeof(t), "C%d", static_cast<int>(c.cmd));
        term_page::text_add(e, "cmd", t);
        dec_add(e, "mac_ind", c.mac_ind);
        dec_add(e, "key", c.key);
    }
}
// Undoes the "C%d" of the writer: "C12" gives 12. A missing text, "C" alone, "12" or "C1x" gives
// 0, which is the mark of a free slot.
u32 cmd_rd(const char *t)
{
    if (!t || t[0] != 'C' || !t[1]) return 0;
    for (const char *c = t + 1; *c; c++)
        if (*c < '0' || *c > '9') return 0;
    return dec_rd(t + 1);
}
u32 auto_list_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    app_db_dev_par_automation_t &a = r->par.automation;
    if (a.automation_algo_rev < 2) return 1;
    u32 i = 0;
    // The index moves on only for "automation" elements, so white space between them uses up no
    // slot. A fifth entry is ignored, as the loop stops at four.
    for (mxml_node_t *c = mxmlGetFirstChild(n); c && i < 4; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "automation") != 0) continue;
        a.automation_list[i].cmd = cmd_rd(term_page::child_get(c, "cmd"));
        a.automation_list[i].mac_ind = dec_rd(term_page::child_get(c, "mac_ind"));
        a.automation_list[i].key = dec_rd(term_page::child_get(c, "key"));
        i++;
    }
    // The list sent replaces the whole stored one: slots without an entry are cleared, and an
    // empty list clears all four.
    for (; i < 4; i++) a.automation_list[i] = {};
    return 1;
}
// The serial number shown as "automation_sn" is the record's own ord, and the pairing values also
// lie outside par.automation.
const el_t automation_els[] = {
    E_DEC("automation_sn", ord),
    E_DEC("automation_msg", par.automation.automation_msg),
    E_DEC("automation_rnd", par.automation.automation_rnd),
    E_DEC("automation_algo_rev", par.automation.automation_algo_rev),
    E_DEC("pair_data_a", pair_data_a),
    E_DEC("pair_data_b", pair_data_b),
    E_DEC("pair_seed", pair_seed),
    E_NONE("automation_list", auto_list_wr, auto_list_rd),
};
void address_wr(mxml_node_t *p, const el_t &d, app_db_dev_rec_t *r, ctx_t *)
{
    char t[16];
    snprintf(t, sizeof(t), "%02x", static_cast<unsigned>(r->par.iot_therm.address));
    // The text is two-digit hexadecimal, so 26 is written as "1a" and the upper limit 239 would be
    // "ef".
    app_xml_NewText(app_xml_new_element_with_val_bounds(p, d.name, 1, 239), 0, t);
}
u32 address_rd(mxml_node_t *n, const el_t &, app_db_dev_rec_t *r, ctx_t *)
{
    const char *v = app_xml_get_element_value(n);
    // Anything but exactly two hex digits leaves the stored address as it is, and the item still
    // succeeds. The casts keep isxdigit within its defined range for bytes above 0x7f.
    if (strlen(v) == 2 && isxdigit(static_cast<u8>(v[0])) && isxdigit(static_cast<u8>(v[1])))
        r->par.iot_therm.address = util_ahexstr_to_ui(v, 2);
    return 1;
}
const el_t iot_therm_els[] = {
    E_NONE("address", address_wr, address_rd),
};

// std::size takes the count from the array itself, so adding an element needs no second edit. ELS
// must be a real array, not a pointer.
#define KIND(NAME, MATCH, ELS, SEL) {NAME, MATCH, ELS, static_cast<u32>(std::size(ELS)), SEL}
// Searched from the top and the first match wins, so a kind with a narrow test has to stand before
// one whose test would also accept it.
const kind_t kinds[] = {
    KIND("display", [](const app_db_dev_rec_t *r) { return sub_is(r, "ALA003"); }, disp_els, nullptr),
    KIND("clock", [](const app_db_dev_rec_t *r) { return sub_is(r, "ALA100"); }, clk_els, nullptr),
    KIND("power unit", [](const app_db_dev_rec_t *r) { return sub_is(r, "ALA101"); }, pow_els, nullptr),
    KIND("landline", app_info_dev_pstn_tst, pstn_els, nullptr),
    KIND("modem", app_info_dev_gsm_tst, gsm_els, nullptr),
    KIND("IP camera", [](const app_db_dev_rec_t *r) { return sub_is(r, "ALA017"); }, cam_els, nullptr),
    KIND("Wi-Fi", app_info_dev_wifi_tst, wifi_els, wifi_sel),
};
const kind_t other_kinds[] = {
    KIND("automation", app_info_dev_automation_tst, automation_els, nullptr),
    KIND("IoT thermostat", app_info_dev_iot_therm_tst, iot_therm_els, nullptr),
};

}   // namespace

// Returns a pointer into the static table, valid for the whole run and not to be freed, or nullptr
// when none of these kinds fits. The caller must test for that.
const term_dev::kind_t *term_dev::kind_com_get(const app_db_dev_rec_t *rec)
{
    for (const kind_t &k : kinds)
        if (k.match(rec)) return &k;
    return nullptr;
}

// Same search over the second table. The two are separate, so a nullptr from kind_com_get does not
// rule out a match here.
const term_dev::kind_t *term_dev::kind_other_get(const app_db_dev_rec_t *rec)
{
    for (const kind_t &k : other_kinds)
        if (k.match(rec)) return &k;
    return nullptr;
}
