// app_db_export.cpp: the files that clients read from /ramdisk: the configuration document (full
// and phone-app forms), bridge_lsf.xml (one number for the panel state) and revealcode.xml (the
// identity card for discovery). Files are written with mode 0644.
#include <fcntl.h>
#include <sys/stat.h>
#include <mxml.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "runtime/oswriter.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/app_info_int.h"
#include "store/store.h"

// Builds the XML texts that clients read and writes them out. The configuration document starts as
// a Mini-XML tree: catalogue sections are copied under the read lock, device, scene, room, user
// and area rows come from the database, and the tree is then serialised and converted to UTF-8 in
// a buffer handed to the caller. Saving that text is a separate call, which picks the file name by
// form. The panel state and the identity card are small fixed layouts, composed and written in one
// step. State kept between calls is the maintenance hook and the record of the last panel state
// file.
static constexpr mode_t EXPORT_FILE_MODE = 0644;

static const char *tf(u32 v) { return v ? "TRUE" : "FALSE"; }

static mxml_node_t *exp_elem(mxml_node_t *parent, const char *name, const char *text = nullptr)
{
    // Mini-XML copies both strings, so callers may pass temporaries such as the c_str() of a
    // returned std::string. Null or empty text gives an element with no child.
    mxml_node_t *n = mxmlNewElement(parent, name);
    if (text && *text) mxmlNewOpaque(n, text);
    return n;
}

// A text that is more than the layout blanks between elements.
static bool exp_text_tst(const char *s)
{
    // The cast matters for accented characters: isspace on a negative char is undefined.
    for (; s && *s; s++)
        if (!isspace(static_cast<unsigned char>(*s))) return true;
    return false;
}

// Copies every child element of src into dst, recursively: name, first text and attributes.
static void exp_copy_children(mxml_node_t *dst, mxml_node_t *src)
{
    // A null src has no first child in Mini-XML, so a section absent from the catalogue simply
    // leaves dst empty. Text is looked for in the first child alone; text after a nested element
    // is not carried over.
    for (mxml_node_t *c = mxmlGetFirstChild(src); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        mxml_node_t *n = mxmlNewElement(dst, mxmlGetElement(c));
        for (int i = 0; i < mxmlElementGetAttrCount(c); i++) {
            const char *name = nullptr;
            const char *v = mxmlElementGetAttrByIndex(c, i, &name);
            if (name) mxmlElementSetAttr(n, name, v ? v : "");
        }
        mxml_node_t *t = mxmlGetFirstChild(c);
        // Blank opaque text, such as the line break and tabs before a nested element, fails this
        // test and also the MXML_TEXT one below, so the catalogue's indentation does not reach the
        // export.
        if (t && mxmlGetType(t) == MXML_OPAQUE && exp_text_tst(mxmlGetOpaque(t))) mxmlNewOpaque(n, mxmlGetOpaque(t));
        else if (t && mxmlGetType(t) == MXML_TEXT) {
            int ws = 0;
            const char *s = mxmlGetText(t, &ws);
            if (s && *s) mxmlNewOpaque(n, s);
        }
        exp_copy_children(n, c);
    }
}

static mxml_node_t *exp_cat_first(mxml_node_t *cat, const char *name)
{
    // The search goes to full depth in document order, so the first element of that name wins at
    // whatever level it sits. The node still belongs to the catalogue tree: use it under the read
    // lock and do not delete it.
    return cat ? mxmlFindElement(cat, cat, name, nullptr, nullptr, MXML_DESCEND) : nullptr;
}

static std::string exp_ip_str(u32 ip)
{
    char b[PROG_IFACE_ADR_SIZE];
    snprintf(b, sizeof(b), "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return b;
}

// The live child row of the Wi-Fi interface with this ord (1 access point, 2 station, 3 LAN).
static u32 exp_wifi_child(const app_db_dev_rec_t *w, u32 ord, app_db_dev_rec_t *c)
{
    char where[96];
    snprintf(where, sizeof(where), "parent_id = %u AND ord = %u AND del_flg = 0", w->id, ord);
    svc_db_qres_t q = nullptr;
    // The fetch runs only after a good select, and the result is released on either outcome. When
    // this returns 0 the caller must not read c.
    u32 ok = app_db_dev_rec_select(0, where, "id ASC", 0, 1, &q) && app_db_dev_rec_fetch(c, &q);
    svc_db_qres_free(&q);
    return ok;
}

// The panel's address in the current Wi-Fi mode; with DHCP the live address, kept in the record.
static std::string exp_panel_ip(void)
{
    app_db_dev_rec_t w, c;
    if (!app_db_dev_unique_info_get(&w, "ALARM", "ALA102")) return "0.0.0.0";
    const u32 mode = w.par.wifi.wifi_mode;
    // In the access point modes the stored address is the answer; no live address is asked for.
    if (mode == APP_DB_WIFI_MODE_AP || mode == APP_DB_WIFI_MODE_AP_CLONE)
        return exp_wifi_child(&w, 1, &c) ? exp_ip_str(c.par.wifi.ap.ap_ip) : "0.0.0.0";
    if (mode != APP_DB_WIFI_MODE_STA && mode != APP_DB_WIFI_MODE_STA_LAN) return "0.0.0.0";
    const bool sta = mode == APP_DB_WIFI_MODE_STA;
    if (!exp_wifi_child(&w, sta ? 2 : 3, &c)) return "0.0.0.0";
    // A reference into c, not a copy: assigning ip further down changes the very record that
    // app_db_dev_rec_update then writes.
    u32 &ip = sta ? c.par.wifi.client.client_ip : c.par.wifi.lan.lan_ip;
    std::string stored = exp_ip_str(ip);
    if (!(sta ? c.par.wifi.client.client_dhcp_ena : c.par.wifi.lan.lan_dhcp_ena)) return stored;
    char live[PROG_IFACE_ADR_SIZE] = "0.0.0.0";
    if (prog_iface_adr_hook) prog_iface_adr_hook(sta ? "wlan0" : "eth1", live);
    live[sizeof(live) - 1] = 0;
    my_printf(sta ? "%s STA ip_str: [%s], ip_dhcp_str: [%s]\n" : "%s LAN ip_str: [%s], ip_dhcp_str: [%s]\n",
              "app_info_cfg_create", stored.c_str(), live);
    unsigned a, b, d, e;
    char tail;
    if (stored == live || !strcmp(live, "0.0.0.0") ||
        sscanf(live, "%u.%u.%u.%u%c", &a, &b, &d, &e, &tail) != 4 || a > 255 || b > 255 || d > 255 || e > 255)
        return stored;
    ip = a << 24 | b << 16 | d << 8 | e;
    // The update's result decides only the log line. The live address is returned even if the
    // record could not be stored.
    if (app_db_dev_rec_update(&c, nullptr)) {
        if (sta) my_printf("%s STA UPDATE nuovo ip_str: into DB\n", "app_info_cfg_create");
        else my_printf("%s LAN UPDATE nuovo ip_str: [%s] into DB\n", "app_info_cfg_create", live);
    }
    return live;
}

static void exp_central(mxml_node_t *central)
{
    app_db_dev_rec_t cen;
    // Without this row Central stays in the document with no attributes or children.
    if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) return;
    mxmlElementSetAttr(central, "desc", cen.name_str);
    mxmlElementSetAttr(central, "id", sys.udid_str);
    mxml_node_t *brand = exp_elem(central, "Brand", "06");
    mxmlElementSetAttr(brand, "black", sys_flg_get(sys.gui_mode) == 2 ? "1" : "0");
    exp_elem(central, "Type", cen.category_str);
    exp_elem(central, "SerialNumber", sys.short_sn_str);
    exp_elem(central, "ExtendedSerialNumber", sys.sn_str);
    mxml_node_t *adr = exp_elem(central, "Addresses");
    char local[32];
    // This call can write to the database: under DHCP, exp_panel_ip stores a changed address while
    // the document is being built.
    snprintf(local, sizeof(local), "%s:%u", exp_panel_ip().c_str(), 3333u);
    exp_elem(adr, "Local", local);
    char remote[128] = "";
    prog_cloud_ip_adr_str_get(remote, sizeof(remote));
    exp_elem(adr, "Remote", remote);
    mxml_node_t *ver = exp_elem(central, "Versions");
    exp_elem(ver, "tlc", sys.local_ver.str[SYS_VER_LOADER]);
    exp_elem(ver, "som", "V5.04.47");
    exp_elem(ver, "datesom", __DATE__ " " __TIME__);
    app_db_dev_rec_t car;
    if (app_db_dev_unique_info_get(&car, "ALARM", "ALA201")) exp_elem(ver, "carrier", car.fw_ver_str);
    exp_elem(ver, "kernel", sys.kernel_id);
    exp_elem(ver, "package", sys.package_str);
    // Three outcomes: an empty element with no GSM module, "INIT" when the module is present but
    // its row is missing or has no serial, otherwise the serial. The && binds before the ?:, so
    // gsm is read only after it was loaded.
    std::string imei;
    if (sys.mod_gsm_present_flg) {
        app_db_dev_rec_t gsm;
        imei = app_db_dev_unique_info_get(&gsm, "ALARM", "ALA004") && gsm.sn_str[0] ? gsm.sn_str : "INIT";
    }
    exp_elem(ver, "imei", imei.c_str());
}

// Label of a room or exposition row by id ("" when not found).
template <class R, class SEL, class FETCH> static std::string exp_label(u32 id, SEL sel, FETCH fetch)
{
    // Id 0 means that nothing is assigned and saves the query. The select and fetch functions are
    // passed in so that rooms and expositions share this code; both row types need a label_str.
    if (!id) return "";
    svc_db_qres_t q = nullptr;
    R r;
    std::string out;
    if (sel(id, nullptr, nullptr, 0, 0, &q) && fetch(&r, &q)) out = r.label_str;
    svc_db_qres_free(&q);
    return out;
}

static bool exp_sub_in(const char *sub, std::initializer_list<const char *> list)
{
    for (const char *s : list)
        if (!strcmp(sub, s)) return true;
    return false;
}

// The linked cameras' tags: a counted link after a written tag always adds its "," (an unreadable
// camera row leaves an empty entry); before the first tag an unreadable row adds nothing.
static std::string exp_dev_cameras(const app_db_dev_rec_t &d)
{
    std::string out;
    bool written = false;
    // With links A, unreadable, C the result is "A,,C"; with unreadable, A it is "A". Links with
    // no id or not enabled are passed over and leave no gap.
    for (const app_db_dev_tvcc_t &t : d.tvccs) {
        if (!t.id || !t.ena) continue;
        if (written) out += ',';
        app_db_dev_rec_t cam{};
        cam.id = t.id;
        if (app_db_dev_load(&cam)) {
            out += cam.tag_str;
            written = true;
        }
    }
    return out;
}

// The second Areas and the Camera of an "ALARM" device.
static void exp_dev_alarm(mxml_node_t *n, const app_db_dev_rec_t &d)
{
    const char *sub = d.subcategory_str;
    // This Areas element comes in addition to the one exp_devices writes for each device from
    // area_msk, so these kinds carry two siblings of the same name and their order matters to a
    // reader. For ALA006 both hold the same mask.
    u32 msk = 0;
    // Kept apart from msk because a mask of 0 must still produce the second element for these
    // kinds.
    bool areas2 = true;
    if (exp_sub_in(sub, {"ALA008", "ALA026"})) msk = d.par.rfid.area_ins | d.par.rfid.area_dis;
    else if (!strcmp(sub, "ALA038")) msk = d.par.tagreader.area_ins | d.par.tagreader.area_dis;
    else if (exp_sub_in(sub, {"ALA007", "ALA042"})) msk = app_info_dev_rem_area_msk_get(10, &d);
    else if (!strcmp(sub, "ALA006")) msk = d.area_msk;
    else areas2 = false;
    if (areas2) {
        char a[40] = "";
        util_pnl_msk_to_area_str(a, msk, 0);
        exp_elem(n, "Areas", a);
    }
    // ALA020 rows get a Camera for ord 1 to 8 and 12 to 19. Ord 0, 9, 10 and 11 get none; 9 and 10
    // are the ones that exp_dev_commands may give a Commands element.
    const bool wired_in = !strcmp(sub, "ALA020") && ((d.ord >= 1 && d.ord <= 8) || (d.ord >= 12 && d.ord <= 19));
    if (wired_in || exp_sub_in(sub, {"ALA009", "ALA024", "ALA010", "ALA011", "ALA027", "ALA025", "ALA012", "ALA013",
                                     "ALA014", "ALA021", "ALA035", "ALA030", "ALA031", "ALA032", "ALA033", "ALA036",
                                     "ALA039", "ALA041", "ALA043", "ALA044"}))
        exp_elem(n, "Camera", exp_dev_cameras(d).c_str());
    else if (exp_sub_in(sub, {"ALA022", "ALA023"}))
        exp_elem(n, "Camera", d.tag_str);
}

// Commands: the channel commands of a newer automation device, else the catalogue's list of the kind.
static void exp_dev_commands(mxml_node_t *n, const app_db_dev_rec_t &d, bool autom)
{
    std::string out;
    {
        // The braces limit the guard to the walk through the catalogue. The ids are copied into
        // out, so nothing points into the tree once the guard is gone.
        info_rd_guard g;
        mxml_node_t *sub = app_info_cat_subcategory(d.category_str, d.subcategory_str);
        mxml_node_t *cmds = nullptr;
        for (mxml_node_t *c = sub ? mxmlGetFirstChild(sub) : nullptr; c && !cmds; c = mxmlGetNextSibling(c))
            if (mxmlGetType(c) == MXML_ELEMENT && !strcmp(mxmlGetElement(c), "Commands")) cmds = c;
        // A kind without Commands in the catalogue gets no element at all, even when a newer
        // automation device has channel commands of its own.
        if (!cmds) return;
        // The order of the test keeps par.automation from being read for devices of other
        // categories.
        if (!autom || d.par.automation.automation_algo_rev <= 1) {
            for (mxml_node_t *c = mxmlGetFirstChild(cmds); c; c = mxmlGetNextSibling(c)) {
                if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "Command")) continue;
                const char *id = mxmlElementGetAttr(c, "id");
                if (!out.empty()) out += ',';
                out += id ? id : "";
            }
        }
    }
    if (autom && d.par.automation.automation_algo_rev > 1) {
        out.clear();
        // Channels with command 0 are skipped without a gap: commands 3, 0, 7 give "C3,C7".
        for (const app_db_dev_automation_ch_t &ch : d.par.automation.automation_list) {
            if (!ch.cmd) continue;
            char b[16];
            snprintf(b, sizeof(b), "C%d", static_cast<int>(ch.cmd));
            if (!out.empty()) out += ',';
            out += b;
        }
    }
    // An ALA020 row shows its commands only for ord 9 or 10 with wire_out_mode 2; ord 3 gets no
    // Commands element, whatever the catalogue lists. For other kinds an empty list still gives an
    // empty element.
    if (!strcmp(d.subcategory_str, "ALA020") && !((d.ord == 9 || d.ord == 10) && d.par.wire.wire_out_mode == 2)) return;
    exp_elem(n, "Commands", out.c_str());
}

static void exp_devices(mxml_node_t *devs, u32 for_app)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, nullptr, "id ASC", 0, 0, &q)) return;
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) {
        // The full form keeps deleted devices and flags them with the deleted attribute; the phone
        // form drops them here, before any element is made.
        if (for_app && (d.del_flg || app_info_dev_excluded_for_app_tst(d.category_str, d.subcategory_str))) continue;
        mxml_node_t *n = exp_elem(devs, "Device");
        mxmlElementSetAttr(n, "id", d.tag_str);
        mxmlElementSetAttr(n, "desc", d.name_str);
        if (strcmp(d.subcategory_str, "ALA020") == 0) mxmlElementSetAttrf(n, "type", "%u", d.par.wire.wire_type);
        mxmlElementSetAttr(n, "deleted", tf(d.del_flg));
        exp_elem(n, "Category", d.category_str);
        exp_elem(n, "Subcategory", d.subcategory_str);
        exp_elem(n, "Excluded", d.ena_flg ? "FALSE" : "TRUE");
        const bool alarm = strcmp(d.category_str, "ALARM") == 0;
        // Devices are only marked here. The full form keeps the mark as an attribute, while for
        // the phone form app_info_cfg_create removes the marked elements at the end. That removal
        // looks for the attribute, not its value, so it must not be written as "false".
        bool excl = !app_info_dev_valid_tst(&d);
        // Relays of these two kinds stay in the phone form only when their mode is 2, and then
        // only if the general validity test passed as well.
        if (alarm && (!strcmp(d.subcategory_str, "ALA019") || !strcmp(d.subcategory_str, "ALA037")))
            excl = excl || d.par.relay.mode != 2;
        if (alarm && ((!strcmp(d.subcategory_str, "ALA020") && d.ord == 0) || !strcmp(d.subcategory_str, "ALA021")))
            excl = true;
        if (excl) mxmlElementSetAttr(n, "excludeForApp", "true");
        char areas[40] = "";
        util_pnl_msk_to_area_str(areas, d.area_msk, 0);
        exp_elem(n, "Areas", areas);
        exp_elem(n, "Exposition", exp_label<app_db_expo_rec_t>(d.expo_id, app_db_expo_rec_select, app_db_expo_rec_fetch).c_str());
        exp_elem(n, "Room", exp_label<app_db_room_rec_t>(d.room_id, app_db_room_rec_select, app_db_room_rec_fetch).c_str());
        if (alarm) exp_dev_alarm(n, d);
        static const char *const automation[] = {"GATE", "SCREEN", "LIGHTING", "DOMOTIC", "DIMMERABLE"};
        bool autom = false;
        for (const char *a : automation)
            if (!strcmp(d.category_str, a)) autom = true;
        if (autom) exp_elem(n, "Stateless", tf(d.par.automation.stateless_flg));
        exp_dev_commands(n, d, autom);
    }
    svc_db_qres_free(&q);
}

// users NULL: no user is listed.
static void exp_tables(mxml_node_t *users, mxml_node_t *scenes, mxml_node_t *rooms, mxml_node_t *expos,
                       mxml_node_t *areas, u32 for_app)
{
    // One result handle serves all five queries in turn, so each result is released before the
    // next select reuses q. A failed select leaves its section empty and the others still run.
    svc_db_qres_t q = nullptr;
    if (app_db_scene_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_scene_rec_t s;
        while (app_db_scene_rec_fetch(&s, &q)) {
            if (for_app && !s.home_flg) continue;
            mxml_node_t *n = exp_elem(scenes, "Scene");
            mxmlElementSetAttr(n, "id", s.tag_str);
            mxmlElementSetAttr(n, "desc", s.name_str);
            mxmlElementSetAttr(n, "lock", tf(s.lock_flg));
            mxmlElementSetAttr(n, "home", tf(s.home_flg));
            mxmlElementSetAttr(n, "scheduled", "FALSE");
            // The whole tag is compared, so "S1" is permanent and "S10" is not.
            bool perm = !strcmp(s.tag_str, "S1") || !strcmp(s.tag_str, "S2") || !strcmp(s.tag_str, "S3");
            mxmlElementSetAttr(n, "permanent", tf(perm));
        }
    }
    svc_db_qres_free(&q);
    if (app_db_room_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_room_rec_t r;
        while (app_db_room_rec_fetch(&r, &q)) {
            mxml_node_t *n = exp_elem(rooms, "Room");
            mxmlElementSetAttr(n, "id", r.tag_str);
            mxmlElementSetAttr(n, "desc", r.label_str);
        }
    }
    svc_db_qres_free(&q);
    if (app_db_expo_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_expo_rec_t e;
        while (app_db_expo_rec_fetch(&e, &q)) {
            mxml_node_t *n = exp_elem(expos, "Expo");
            mxmlElementSetAttr(n, "id", e.tag_str);
            mxmlElementSetAttr(n, "desc", e.label_str);
        }
    }
    svc_db_qres_free(&q);
    if (users && app_db_user_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_user_rec_t u;
        while (app_db_user_rec_fetch(&u, &q)) {
            // The phone form leaves out users with role 1. Deleted users stay in both forms and
            // carry the deleted attribute, unlike devices.
            if (for_app && u.role == 1) continue;
            mxml_node_t *n = exp_elem(users, "User");       // codes are never exported
            mxmlElementSetAttr(n, "login", u.name_str);
            char role[32] = "";
            util_pnl_user_role_id_to_str(u.role, role, sizeof(role));
            mxmlElementSetAttr(n, "role", role);
            mxmlElementSetAttr(n, "enabled", tf(u.ena_flg));
            mxmlElementSetAttr(n, "deleted", tf(u.del_flg));
            char a[40] = "";
            // An area is listed when it is in either of the user's two masks: 0b0011 and 0b0110
            // together give 0b0111.
            util_pnl_msk_to_area_str(a, u.area_ins_msk | u.area_dis_msk, 0);
            mxmlElementSetAttr(n, "areas", a);
        }
    }
    svc_db_qres_free(&q);
    if (app_db_area_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_area_rec_t a;
        while (app_db_area_rec_fetch(&a, &q)) {
            mxml_node_t *n = exp_elem(areas, "Area");
            mxmlElementSetAttr(n, "id", a.tag_str);
            mxmlElementSetAttr(n, "desc", a.label_str);
            mxmlElementSetAttr(n, "ena", tf(a.ena_flg));
        }
    }
    svc_db_qres_free(&q);
}

u32 app_info_cfg_create(char **out, u32 for_app, u32 users_flg)
{
    if (!out) return 0;
    *out = nullptr;
    // Read once, so that lastModified and the Rtc element always hold the same value.
    u32 ts = mod_rtc_ts_get();
    mxml_node_t *doc = mxmlNewXML("1.0");
    mxml_node_t *root = mxmlNewElement(doc, "Configuration");
    mxmlElementSetAttr(root, "version", sys.info.cfg_ver_str);
    mxmlElementSetAttrf(root, "lastModified", "%u", ts);
    // The sections are created up front because creation order is document order. They can then be
    // filled in a different sequence, as below, where the devices are done before Central.
    mxml_node_t *central = exp_elem(root, "Central");
    mxml_node_t *cats = exp_elem(root, "Categories"), *cmds = exp_elem(root, "Commands");
    mxml_node_t *users = exp_elem(root, "Users"), *devs = exp_elem(root, "Devices"), *scenes = exp_elem(root, "Scenes");
    mxml_node_t *rooms = exp_elem(root, "Rooms"), *expos = exp_elem(root, "Expositions"), *areas = exp_elem(root, "Areas");
    mxml_node_t *system = exp_elem(root, "System");
    static const char *const full[] = {"Languages", "Regions", "Logs", "VocalMessages", "Errors", "Timezones", "MsgEvents",
                                       "WifiRegions", "PstnCountries", "ReleModeRepeatEvents", "WireModeRepeatEvents",
                                       "SceneTriggerEvents", "VigEvents"};
    static const char *const app[] = {"Logs", "Errors", "MsgEvents"};
    // The lock covers just the copying out of the shared catalogue. It is released before the
    // database work, during which exp_dev_commands takes its own read guard for each device.
    app_info_rd_lock();
    mxml_node_t *cat = app_info_catalog_get();
    exp_copy_children(cats, exp_cat_first(cat, "Categories"));
    exp_copy_children(cmds, exp_cat_first(cat, "Commands"));
    const char *const *names = for_app ? app : full;
    size_t names_n = for_app ? std::size(app) : std::size(full);
    for (size_t i = 0; i < names_n; i++) {
        const char *name = names[i];
        mxml_node_t *n = exp_elem(root, name);
        exp_copy_children(n, exp_cat_first(cat, name));
    }
    app_info_rd_unlock();
    exp_devices(devs, for_app);
    exp_central(central);
    // Without users_flg the Users element is still there, but empty.
    exp_tables(users_flg ? users : nullptr, scenes, rooms, expos, areas, for_app);
    app_db_set_rec_t set;
    exp_elem(system, "Language", app_db_set_load(&set) && set.lang_str[0] ? set.lang_str : "it");
    char tsbuf[16];
    snprintf(tsbuf, sizeof(tsbuf), "%u", ts);
    exp_elem(system, "Rtc", tsbuf);
    if (for_app)        // the parts marked for leaving out of the phone app, with their subtrees
        for (mxml_node_t *n; (n = mxmlFindElement(doc, doc, nullptr, "excludeForApp", nullptr, MXML_DESCEND));)
            mxmlDelete(n);
    app_info_xml_lang_apply(root);
    // The filter below deletes line breaks outright. Mini-XML wraps by putting a line break where
    // the space between two attributes would be, so with wrapping on the attributes would end up
    // joined together.
    mxmlSetWrapMargin(0);                       // no added line breaks (per thread in Mini-XML)
    char *text = mxmlSaveAllocString(doc, MXML_NO_CALLBACK);
    mxmlDelete(doc);
    if (!text) {
        my_printf("[INFO] app_info_cfg_create: document not serialised\n");
        return 0;
    }
    // Compacts in place: n never gets ahead of p. The filter sees plain characters, so a line
    // break or tab written raw inside a value goes too.
    size_t n = 0;
    for (const char *p = text; *p; p++)
        if (*p != '\n' && *p != '\r' && *p != '\t') text[n++] = *p;
    text[n] = 0;
    // the tree holds the panel's character set; the file and the wire carry UTF-8
    u32 max = static_cast<u32>(n * 3 + 1), len = 0;
    *out = static_cast<char *>(my_malloc(max));
    // On a failed conversion the buffer is released and *out goes back to null, so the caller
    // holds a buffer exactly when 1 is returned.
    if (*out && !util_pnl_str_to_utf8(*out, max - 1, &len, text)) {
        my_free(*out);
        *out = nullptr;
    }
    // The serialised text comes from Mini-XML's malloc and goes back with free, while *out comes
    // from my_malloc and pairs with my_free. Do not mix the two.
    free(text);
    if (!*out) {
        my_printf("[INFO] app_info_cfg_create: document not converted\n");
        return 0;
    }
    (*out)[len] = 0;
    return 1;
}

// Creates or truncates the file (0644) and writes all of text; 1 when every byte went out.
static u32 exp_file_write(const char *board_path, const char *text, size_t len)
{
    std::string path = path_map(board_path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, EXPORT_FILE_MODE);
    if (fd < 0) return 0;
    struct stat st;                             // an older file may have had other bits
    // The mode given to open applies only to a new file and is reduced by the umask: with umask
    // 077 a new file would be 0600. This sets the exact bits in both cases.
    if (fstat(fd, &st) != 0 || (st.st_mode & 07777) != EXPORT_FILE_MODE) fchmod(fd, EXPORT_FILE_MODE);
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, text + done, len - done);
        // A short write goes round again with the rest; zero or an error ends the loop, and done
        // below len makes the result 0.
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(fd);
    return done == len;
}

u32 app_info_save_configuration_ramdisk(const char *text, u32 len, u32 for_app)
{
    // Null text is accepted only with length 0, which leaves an empty file. The length rules, so
    // text needs no terminator.
    if (!text && len) return 0;
    return exp_file_write(for_app ? "/ramdisk/configuration_apk.xml" : "/ramdisk/configuration.xml", text ? text : "", len);
}

// Writes text to a new file beside the board path and renames it over the old one, so a reader
// sees the old content or the new, never a part; 1 when it is in place.
static u32 exp_file_replace(const char *board_path, const char *text, size_t len)
{
    const std::string path = path_map(board_path);
    // The six X must end the name. mkostemp replaces them inside tmp, which then holds the real
    // name for rename and unlink. Being in the same directory keeps both names on one file system,
    // as rename requires.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, text + done, len - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // mkostemp creates the file as 0600, so the mode has to be set before the rename or other
    // users could not open the new file.
    u32 ok = done == len && fchmod(fd, EXPORT_FILE_MODE) == 0;
    // An error reported only at close also counts as a failed write, and the old file then stays
    // in place.
    if (close(fd) != 0) ok = 0;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return 1;
    unlink(tmp.c_str());
    return 0;
}

static u32 exp_maint_none(void) { return 0; }
static u32 (*exp_maint_tst)(void) = exp_maint_none;
// Null brings back the default, so exp_maint_tst can be called without a test.
void app_info_maint_tst_hook_set(u32 (*fn)(void)) { exp_maint_tst = fn ? fn : exp_maint_none; }

u32 app_info_bridge_lsf_update(void)
{
    // 4 when the maintenance hook answers nonzero, which skips the area query; 1 when a fully
    // armed area has its alarm running; 2 when areas are fully armed without alarm; 3 when none
    // is, or when the select fails.
    u32 v = 3;
    if (exp_maint_tst()) v = 4;
    else {
        // fully armed areas (armed, exit time over) and whether one of them has its alarm running
        svc_db_qres_t q = nullptr;
        if (app_db_exe_area_rec_select(0, "ins_flg = 1 AND ins_sec = 0", nullptr, 0, 0, &q)) {
            app_db_exe_area_rec_t a;
            while (app_db_exe_area_rec_fetch(&a, &q)) {
                // Only 3 is raised to 2, so a later quiet area cannot hide an alarm: rows with
                // alarm 1 then 0 take v from 3 to 2 to 1, and it stays 1.
                if (v == 3) v = 2;
                if (a.alarm_flg) v = 1;
            }
        }
        svc_db_qres_free(&q);
    }
    char buf[320];
    int n = snprintf(buf, sizeof(buf),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n\t<comando>lsf</comando>\r\n\t<parametri>\r\n"
                     "\t</parametri>\r\n\t<records>\r\n\t\t<record>\r\n\t\t\t<dato0>%u</dato0>\r\n\t\t\t<dato1>0</dato1>\r\n"
                     "\t\t</record>\r\n\t</records>\r\n</root>",
                     v);
    // snprintf returns the length it needed, so a value of 320 or more means a cut text, which
    // must not be written. Past this test n is the exact byte count.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return 0;
    // renewed at every tick: a reader takes the file's time as the panel's heartbeat. A new text is
    // a whole new file renamed over the old one; the same text as the file this call put in place
    // (the same file, its size) only moves that file's time. One writer at a time.
    static std::mutex mx;
    static std::string last;                    // the text in place, "" none or unknown
    static dev_t last_dev;
    static ino_t last_ino;
    std::lock_guard<std::mutex> g(mx);
    const std::string path = path_map("/ramdisk/bridge_lsf.xml");
    struct stat st;
    // The device and inode show whether another file has taken the path, and the size shows a
    // change of length. If any test fails, the whole file is written again. The null times
    // argument sets the file's times to now.
    if (last.size() == static_cast<size_t>(n) && last.compare(0, last.size(), buf, static_cast<size_t>(n)) == 0 &&
        stat(path.c_str(), &st) == 0 && st.st_dev == last_dev && st.st_ino == last_ino &&
        st.st_size == static_cast<off_t>(n) && utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0)
        return 1;
    // Cleared before the attempt, so that after a failure the next call writes the file in full
    // instead of trusting an old record.
    last.clear();
    if (!exp_file_replace("/ramdisk/bridge_lsf.xml", buf, static_cast<size_t>(n))) return 0;
    // The inode is read after the rename because each replacement is a new file. If stat fails the
    // call still succeeds, but last stays empty and the next call replaces the file again.
    if (stat(path.c_str(), &st) == 0) {
        last.assign(buf, static_cast<size_t>(n));
        last_dev = st.st_dev;
        last_ino = st.st_ino;
    }
    return 1;
}

u32 app_info_revealcode_update(void)
{
    char mac[18] = "00:00:00:00:00:00";
    app_db_dev_rec_t w;
    // Exactly 12 characters are needed, which also keeps the index up to 11 in range.
    // "A1B2C3D4E5F6" becomes "a1:b2:c3:d4:e5:f6", the colons being those of the initial text. Any
    // other length leaves the all-zero address.
    if (app_db_dev_unique_info_get(&w, "ALARM", "ALA102") && strlen(w.sn_str) == 12) {
        for (int i = 0; i < 6; i++) {
            mac[i * 3] = static_cast<char>(tolower(static_cast<unsigned char>(w.sn_str[i * 2])));
            mac[i * 3 + 1] = static_cast<char>(tolower(static_cast<unsigned char>(w.sn_str[i * 2 + 1])));
        }
    }
    app_db_set_rec_t s;
    const char *plant = "NN";
    // plant may point into s, so s has to live until the text is composed. "NN" stays when the
    // settings cannot be loaded, the cloud is off or the code is empty.
    if (app_db_set_load(&s) && s.cloud_ena_flg && s.cloud_code_str[0]) plant = s.cloud_code_str;
    char ver[160] = "";
    prog_zel_ver_get(ver);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<devinfo>\r\n";
    text += "\t<devtype>BQ415</devtype>\r\n";
    text += std::string("\t<macaddress>") + mac + "</macaddress>\r\n";
    text += std::string("\t<plantcode>") + plant + "</plantcode>\r\n";
    text += std::string("\t<version>") + ver + "</version>\r\n";
    text += "</devinfo>";
    return exp_file_write("/ramdisk/revealcode.xml", text.data(), text.size());
}
