// app_db_install.cpp: app_db_install, the one pass at every start that creates and migrates every
// table, writes the factory contents of the empty ones, loads the catalogue and the language
// texts, and creates the runtime tables. Main thread, before any module thread.
#include <mxml.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "store/store.h"

// Each step reports 1 or 0, and inst_run stops at the first 0 after inst_ko has logged the step's
// name. Most steps look first at what the database already holds and add rows only where a table
// is empty or a device is absent, so a later start leaves most stored data alone. The order
// matters: the tables come before the settings row, its language and versions feed the catalogue,
// and the catalogue supplies the device defaults, areas and rooms. The central unit must exist
// before the scenes, whose actions store its id. app_db_install wraps the whole run in one
// transaction.
static constexpr u32 INST_BRAND = 6;                // the maker's own models
static constexpr u32 INST_IOT_NUM = 16, INST_IOT_THERM_NUM = 5;

// Returning 0 lets a failing step be logged and abandoned in a single return statement.
static u32 inst_ko(const char *what)
{
    my_printf("[APDB] app_db_install: %s failed\n", what);
    return 0;
}

// ---- devices ----

// 1 and *missing when no live device of the kind with ord 0 exists.
static u32 inst_dev_missing(const char *cat, const char *sub, u32 *missing)
{
    u32 n = 0;
    if (!app_db_dev_alarm_rec_cnt_get(&n, cat, sub, 1)) return 0;
    *missing = n == 0;
    // The answer travels in *missing and the return value only says whether the count worked. A
    // failed query is thus never taken for an absent device, which would insert a second one.
    return 1;
}

// The catalogue default of the model with that Phy code, inserted as its own parent.
static u32 inst_dev_builtin(const char *cat, const char *phy, app_db_dev_rec_t *rec)
{
    if (!app_info_brand_model_to_dev(cat, rec, phy, INST_BRAND, 0)) {
        my_printf("[APDB] app_db_install: no catalogue model %s/%s\n", cat, phy);
        return 0;
    }
    // inst_wifi reads the id from this same record after the insert, to pass it on as the parent
    // of the three children.
    return app_db_dev_rec_insert(rec, 0);
}

static u32 inst_dev_builtin_if_missing(const char *cat, const char *sub, const char *phy)
{
    u32 missing = 0;
    if (!inst_dev_missing(cat, sub, &missing)) return 0;
    app_db_dev_rec_t rec;
    // A device already present gives 1 here without any catalogue lookup, so its stored values are
    // not touched.
    return !missing || inst_dev_builtin(cat, phy, &rec);
}

// A child of the Wi-Fi interface: a copy of the parent with its ord and one mode's factory values.
static u32 inst_wifi_child(const app_db_dev_rec_t *parent, u32 ord, u32 mode)
{
    app_db_dev_rec_t c = *parent;
    // The copy still carries the parent's id, which must not become the child's.
    c.id = 0;
    c.ord = ord;
    // Only the fields of the given mode are overwritten; everything else in the record remains as
    // copied from the parent.
    mod_netman_wifi_dev_rec_def_load(&c.par.wifi, mode);
    // The factory values loaded above contain no region, so it is filled in afterwards, for the
    // access point and the station only.
    u32 region = app_db_wifi_region_eva(0);
    if (mode == APP_DB_WIFI_MODE_AP) c.par.wifi.ap.ap_region = region;
    if (mode == APP_DB_WIFI_MODE_STA) c.par.wifi.client.client_region = region;
    return app_db_dev_rec_insert(&c, parent->id);
}

static u32 inst_wifi(void)
{
    app_db_dev_rec_t w;
    if (!app_db_dev_unique_info_get(&w, "ALARM", "ALA102")) {
        // The parent goes in first because the children need its id. The chain stops at the first
        // insert that fails.
        return inst_dev_builtin("ALARM", "WIFI", &w) && inst_wifi_child(&w, 1, APP_DB_WIFI_MODE_AP) &&
               inst_wifi_child(&w, 2, APP_DB_WIFI_MODE_STA) && inst_wifi_child(&w, 3, APP_DB_WIFI_MODE_STA_LAN);
    }
    // Clone mode does not outlive a start: a stored wifi_mode of 4 is written back as 2 (station)
    // before the child check below.
    if (w.par.wifi.wifi_mode == APP_DB_WIFI_MODE_AP_CLONE) {
        w.par.wifi.wifi_mode = APP_DB_WIFI_MODE_STA;
        if (!app_db_dev_rec_update(&w, nullptr)) return 0;
        my_printf("[APDB] %s WIFI MODE STA RECOVERED\n", "app_db_install");
    }
    char where[96];
    // With the interface present only the child with ord 3 is looked for, and it is added when
    // absent. A row marked deleted counts as absent.
    snprintf(where, sizeof(where), "parent_id = %u AND ord = %u AND del_flg = 0", w.id, 3u);
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, nullptr, 0, 1, &q)) return 0;
    // No record is passed because only the existence of a row matters.
    u32 found = app_db_dev_rec_fetch(nullptr, &q);
    svc_db_qres_free(&q);
    return found || inst_wifi_child(&w, 3, APP_DB_WIFI_MODE_STA_LAN);
}

// Every live bus relay in blind mode becomes monostable (a mode the relay no longer offers).
static u32 inst_bus_relay_fix(void)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str = 'ALA037' AND del_flg = 0", nullptr, 0,
                               0, &q))
        return 0;
    u32 ok = 1;
    app_db_dev_rec_t d;
    while (ok && app_db_dev_rec_fetch(&d, &q)) {
        // Relays in other modes are skipped without a write. Since 3 is stored as 1, the next
        // start finds nothing left to change.
        if (d.par.relay.cfg_rele_mode != 3) continue;
        d.par.relay.cfg_rele_mode = 1;
        // A failed update ends the loop through ok, and the result set is still freed below.
        ok = app_db_dev_rec_update(&d, nullptr);
        if (ok) my_printf("[APDB] %s ZEL BUS_RELAY BLIND -> MONOSTABLE\n", "app_db_install");
    }
    svc_db_qres_free(&q);
    return ok;
}

static u32 inst_cen(void)
{
    u32 missing = 0;
    if (!inst_dev_missing("ALARM", "ALA001", &missing)) return 0;
    // The central unit's record tells an existing database from a new one: when it is there, only
    // the relay correction runs.
    if (!missing) return inst_bus_relay_fix();
    u32 ok = prog_root_password_change() != 0;
    app_db_dev_rec_t cen;
    // From here on ok chains the steps, so after one failure the later ones are skipped by short
    // circuit and 0 is returned.
    ok = ok && app_info_brand_model_to_dev("ALARM", &cen, "VORORADI", INST_BRAND, 0);
    char name[33] = "";
    ok = ok && app_info_cen_name_def_get(name, sizeof(name));
    // The default name replaces the one from the catalogue, cut to the size of name_str.
    if (ok) snprintf(cen.name_str, sizeof(cen.name_str), "%s", name);
    ok = ok && app_db_dev_rec_insert(&cen, 0);
    sys.new_install_flg = 1;
    return ok;
}

static u32 inst_carrier(const app_db_dev_rec_t *carrier)
{
    u32 missing = 0;
    if (!inst_dev_missing("ALARM", "ALA201", &missing)) return 0;
    if (!missing) return 1;
    app_db_dev_rec_t rec;
    // Without a record handed in by the caller, the carrier board starts from its catalogue
    // default.
    if (!carrier) return inst_dev_builtin("ALARM", "CARRIER", &rec);
    rec = *carrier;                 // the board's identity data survive a factory reset
    rec.id = 0;
    return app_db_dev_rec_insert(&rec, 0);
}

// A built-in device with some class parameters of its own (par_set fills them).
static u32 inst_dev_builtin_par(const char *sub, const char *phy, void (*par_set)(app_db_dev_rec_t *))
{
    u32 missing = 0;
    if (!inst_dev_missing("ALARM", sub, &missing)) return 0;
    if (!missing) return 1;
    app_db_dev_rec_t rec;
    if (!app_info_brand_model_to_dev("ALARM", &rec, phy, INST_BRAND, 0)) return 0;
    // par_set runs between the catalogue defaults and the insert, so its values win and are stored
    // with the new row. An existing device has already returned above, hence later changes to
    // these parameters survive a restart.
    par_set(&rec);
    return app_db_dev_rec_insert(&rec, 0);
}
static void inst_lcd_par(app_db_dev_rec_t *r)
{
    r->par.disp.brightness_stdby_perc = 70;     // parameter 6
    r->par.disp.brightness_bat_perc = 40;       // 98
    r->par.disp.brightness_run_perc = 70;       // 99
    r->par.disp.brightness_maint_perc = 90;     // 100
}
static void inst_pow_par(app_db_dev_rec_t *r)
{
    r->par.pow.ena_flg = 1;                     // parameter 39
    r->par.pow.delay = 30;                      // 33
}

// Devices of category "IOT": n from the default of the Phy code, serials "0001" ...
static u32 inst_iot(const char *sub, const char *phy, u32 n)
{
    u32 missing = 0;
    if (!inst_dev_missing("IOT", sub, &missing)) return 0;
    // missing is determined once, before the loop, so either all n devices are inserted or none.
    for (u32 i = 1; missing && i <= n; i++) {
        app_db_dev_rec_t rec;
        if (!app_info_brand_model_to_dev("IOT", &rec, phy, INST_BRAND, 0)) return 0;
        // The serial is hexadecimal: device 10 gets "000a" and device 16 gets "0010".
        snprintf(rec.sn_str, sizeof(rec.sn_str), "%04x", i);
        if (!app_db_dev_rec_insert(&rec, 0)) return 0;
    }
    return 1;
}

// ---- catalogue lists: Area, Room, Exposition, Timeslot elements in document order ----

template <class F> static u32 inst_cat_walk(const char *elem, F f)
{
    // The read lock is held over all calls of f, because id and desc point into the catalogue
    // tree. f must therefore not do anything that needs the catalogue's write lock.
    app_info_rd_lock();
    mxml_node_t *root = app_info_catalog_get();
    u32 ok = root != nullptr;
    // The first search starts at the root, each further one at the last hit with the root as its
    // limit. No matching element counts as success; f returning 0 ends the walk.
    for (mxml_node_t *n = ok ? mxmlFindElement(root, root, elem, nullptr, nullptr, MXML_DESCEND) : nullptr; ok && n;
         n = mxmlFindElement(n, root, elem, nullptr, nullptr, MXML_DESCEND)) {
        const char *id = mxmlElementGetAttr(n, "id"), *desc = mxmlElementGetAttr(n, "desc");
        // An absent attribute reaches f as an empty text, so the callbacks can format it without a
        // null test.
        ok = f(id ? id : "", desc ? desc : "");
    }
    app_info_rd_unlock();
    return ok;
}

static u32 inst_areas(u32 *area_cnt)
{
    u32 cnt = 0;
    if (!app_db_area_rec_cnt_get(&cnt)) return 0;
    if (cnt == 0 && !inst_cat_walk("Area", [](const char *id, const char *desc) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            snprintf(a.tag_str, sizeof(a.tag_str), "%s", id);
            snprintf(a.label_str, sizeof(a.label_str), "%s", desc);
            a.ena_flg = 1;
            return app_db_area_rec_insert(&a);
        }))
        return 0;
    // Counted again because the first count was taken before the table was filled.
    if (!app_db_area_rec_cnt_get(area_cnt)) return 0;
    // This runtime table is set up here and not in inst_exe_tables, since its rows depend on the
    // number of areas.
    if (!app_db_exe_area_ini()) return 0;
    for (u32 i = 0; i < *area_cnt; i++) {
        app_db_exe_area_rec_t a;
        app_db_exe_area_rec_getdef(&a);
        // The runtime rows are numbered from 0: three areas give myid 0, 1 and 2.
        a.myid = i;
        if (!app_db_exe_area_rec_insert(&a)) return 0;
    }
    return 1;
}

static u32 inst_rooms(void)
{
    u32 cnt = 0;
    if (!app_db_room_rec_cnt_get(&cnt)) return 0;
    if (cnt) return 1;
    // The 32 rows must exist before the walk below, which only updates rooms found by tag and
    // never inserts one.
    for (u32 i = 0; i < 32; i++) {
        app_db_room_rec_t r;
        app_db_room_rec_getdef(&r);
        if (!app_db_room_rec_insert(&r)) return 0;
    }
    return inst_cat_walk("Room", [](const char *id, const char *desc) {
        app_db_room_rec_t r;
        char where[40];
        snprintf(where, sizeof(where), "tag_str = '%.8s'", id);
        // A quote would end the SQL literal early, and a longer id would be cut to 8 characters
        // and could match another room: "R12345678" would look for "R1234567". Returning 1 skips
        // the element and lets the walk go on.
        if (strchr(id, '\'') || strlen(id) > 8) return 1u;       // names none of the rooms
        svc_db_qres_t q = nullptr;
        if (!app_db_room_rec_select(0, where, nullptr, 0, 1, &q)) return 0u;
        u32 found = app_db_room_rec_fetch(&r, &q);
        // A fetch that yields no row may mean no such room or a failed read. The error is asked
        // for before the result is freed, so that only the failure stops the walk.
        u32 err = svc_db_qres_err_tst(q);
        svc_db_qres_free(&q);
        if (err) return 0u;
        if (!found) return 1u;
        snprintf(r.label_str, sizeof(r.label_str), "%s", desc);
        r.ena_flg = 1;
        r.factory_flg = strcmp(r.tag_str, "R0") == 0;
        return app_db_room_rec_update(&r, nullptr);
    });
}

static u32 inst_expos(void)
{
    u32 cnt = 0;
    if (!app_db_expo_rec_cnt_get(&cnt)) return 0;
    // A table with rows gives 1 at once, without a walk through the catalogue.
    return cnt || inst_cat_walk("Exposition", [](const char *id, const char *desc) {
        app_db_expo_rec_t e;
        app_db_expo_rec_getdef(&e);
        snprintf(e.tag_str, sizeof(e.tag_str), "%s", id);
        snprintf(e.label_str, sizeof(e.label_str), "%s", desc);
        e.factory_flg = 1;
        return app_db_expo_rec_insert(&e);
    });
}

static u32 inst_timeslots(void)
{
    u32 cnt = 0;
    if (!app_db_timeslot_rec_cnt_get(&cnt)) return 0;
    return cnt || inst_cat_walk("Timeslot", [](const char *id, const char *desc) {
        app_db_timeslot_rec_t t;
        app_db_timeslot_rec_getdef(&t);
        // The row's id comes from the catalogue, while tag_str keeps the text as written: "07"
        // gives id 7 and tag "07".
        t.id = static_cast<u32>(strtoul(id, nullptr, 10));
        snprintf(t.tag_str, sizeof(t.tag_str), "%s", id);
        snprintf(t.label_str, sizeof(t.label_str), "%s", desc);
        return app_db_timeslot_rec_insert(&t);
    });
}

static u32 inst_users(void)
{
    u32 cnt = 0;
    if (!app_db_user_rec_cnt_get(&cnt)) return 0;
    if (cnt) return 1;
    app_db_user_rec_t u;
    app_db_user_factory_get(&u, 1);
    if (!app_db_user_rec_insert(&u)) return 0;
    app_db_user_factory_get(&u, 2);
    return app_db_user_rec_insert(&u);
}

// The built-in scenes S1..S3: made with their action when missing, their names reset otherwise.
// A scene recreated under another id keeps the built-in tag, so the next start finds it.
static u32 inst_scenes(void)
{
    for (u32 i = 0; i < APP_DB_SCENE_BUILTIN_NUM; i++) {
        char where[32];
        snprintf(where, sizeof(where), "tag_str = '%s'", APP_DB_SCENE_BUILTIN_TAG[i]);
        svc_db_qres_t q = nullptr;
        // Should several scenes share the tag, the one with the lowest id is taken.
        if (!app_db_scene_rec_select(0, where, "id ASC", 0, 1, &q)) return 0;
        app_db_scene_rec_t s;
        u32 found = app_db_scene_rec_fetch(&s, &q);
        u32 err = svc_db_qres_err_tst(q);
        svc_db_qres_free(&q);
        // A read error must not pass for a missing scene, or a duplicate would be created.
        if (err) return 0;
        if (found) {
            snprintf(s.name_str, sizeof(s.name_str), "%s", APP_DB_SCENE_BUILTIN_NAME[i]);
            if (!app_db_scene_rec_update(&s, nullptr)) return 0;
            continue;
        }
        app_db_scene_rec_getdef(&s);
        snprintf(s.name_str, sizeof(s.name_str), "%s", APP_DB_SCENE_BUILTIN_NAME[i]);
        s.home_flg = 1;
        if (!app_db_scene_rec_insert(&s)) return 0;
        // The insert may leave a tag other than the built-in one, which is then corrected by an
        // update.
        if (strcmp(s.tag_str, APP_DB_SCENE_BUILTIN_TAG[i]) != 0) {
            snprintf(s.tag_str, sizeof(s.tag_str), "%s", APP_DB_SCENE_BUILTIN_TAG[i]);
            if (!app_db_scene_rec_update(&s, nullptr)) return 0;
        }
        app_db_dev_rec_t cen;
        // The scene's only action is addressed to the central unit, so inst_cen has to run before
        // this step.
        if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) return 0;
        app_db_scene_par_rec_t p;
        app_db_scene_par_rec_getdef(&p);
        p.scene_id = s.id;
        p.ord = 1;
        p.dev_id = cen.id;
        snprintf(p.dev_cmd_str, sizeof(p.dev_cmd_str), "%s", APP_DB_SCENE_BUILTIN_CMD[i]);
        if (!app_db_scene_par_rec_insert(&p)) return 0;
    }
    return 1;
}

static u32 inst_service(void)
{
    u32 cnt = 0;
    if (!app_db_service_rec_cnt_get(&cnt)) return 0;
    if (cnt) return 1;
    app_db_service_rec_t s;
    app_db_service_rec_getdef(&s);
    // 25 is the standard SMTP port.
    s.email_port = 25;
    return app_db_service_rec_insert(&s);
}

static u32 inst_vig(void)
{
    u32 cnt = 0;
    if (!app_db_vig_rec_cnt_get(&cnt)) return 0;
    // cnt does not change in the loop, so an empty table gets channels 1 to 4 and any other is
    // left as it is.
    for (u32 n = 1; cnt == 0 && n <= 4; n++) {
        app_db_vig_rec_t v;
        app_db_vig_factory_get(&v, n);
        if (!app_db_vig_rec_insert(&v)) return 0;
    }
    return 1;
}

static u32 inst_exe_tables(void)
{
    static u32 (*const ini[])(void) = {
        app_db_exe_vig_ini, app_db_exe_sms_ini, app_db_exe_zel_push_ini, app_db_exe_email_ini,
        app_db_exe_push_ini, app_db_exe_vox_ini, app_db_exe_vdev_st_ini, app_db_exe_vdev_eve_alarm_ini,
        app_db_exe_vdev_eve_bat_ini, app_db_exe_vdev_eve_tamper_ini, app_db_exe_vdev_eve_antimask_ini,
        app_db_exe_vdev_eve_chime_ini, app_db_exe_vdev_eve_medic_ini, app_db_exe_vdev_eve_panic_ini,
        app_db_exe_vdev_eve_rapina_ini, app_db_exe_vdev_eve_tecno_ini, app_db_exe_vdev_eve_spv_ini,
        app_db_exe_vdev_eve_anom_ini, app_db_exe_vdev_notify_ini, app_db_exe_vdev_eve_shock_ini,
        app_db_exe_relay_ini, app_db_exe_relay_act_ini, app_db_exe_rf_ini, app_db_exe_sir_ini,
        app_db_exe_tagreader_ini, app_db_exe_concrf_ini, app_db_exe_bus_ini, app_db_exe_repeater_ini,
        app_db_exe_photopir_ini, app_db_exe_test_ini, app_db_exe_scene_ini, app_db_exe_bat_mon_ini,
    };
    for (auto f : ini)
        if (!f()) return 0;
    return 1;
}

static u32 inst_run(const app_db_dev_rec_t *carrier)
{
    // 1. the configuration tables, in this order
    static const struct { const char *name; u32 (*ini)(void); } tbl[] = {
        {"tbl_set", app_db_set_ini}, {"tbl_service", app_db_service_ini}, {"tbl_dev", app_db_dev_ini},
        {"tbl_log", app_db_log_ini}, {"tbl_log_ima", app_db_log_ima_ini}, {"tbl_area", app_db_area_ini},
        {"tbl_room", app_db_room_ini}, {"tbl_expo", app_db_expo_ini}, {"tbl_user", app_db_user_ini},
        {"tbl_apk", app_db_apk_ini}, {"tbl_scene", app_db_scene_ini}, {"tbl_scene_par", app_db_scene_par_ini},
        {"tbl_vigilanza", app_db_vig_ini}, {"tbl_ssid", app_db_ssid_ini}, {"tbl_timeslot", app_db_timeslot_ini},
    };
    for (const auto &t : tbl)
        if (!t.ini()) return inst_ko(t.name);
    // 2. the settings row
    u32 cnt = 0;
    app_db_set_rec_t set;
    if (!app_db_set_rec_cnt_get(&cnt)) return inst_ko("settings count");
    if (cnt == 0) {
        app_db_set_factory_get(&set);
        if (!app_db_set_rec_insert(&set)) return inst_ko("settings");
    }
    // The settings are read back even right after the insert, so the catalogue below is loaded
    // with the stored language and versions.
    if (!app_db_set_load(&set)) return inst_ko("settings read");
    // 3. language texts and catalogue; 4. the catalogue counters
    if (!app_info_init(1, set.lang_str, set.cfg_ver, set.kbd_cfg_ver) || !app_info_catalog_get())
        return inst_ko("catalogue");
    if (!app_db_dev_catalog_ini() || !app_info_catalog_subcategory_to_dev_catalog()) return inst_ko("tbl_dev_catalog");
    // 5. real-time clock; 6, 7. areas and their runtime rows; 8..10. rooms, expositions, users
    if (!inst_dev_builtin_if_missing("ALARM", "ALA100", "RTC")) return inst_ko("clock device");
    u32 area_cnt = 0;
    if (!inst_areas(&area_cnt)) return inst_ko("areas");
    if (!inst_rooms()) return inst_ko("rooms");
    if (!inst_expos()) return inst_ko("expositions");
    if (!inst_users()) return inst_ko("users");
    // 11. central unit (or the corrections of an existing database)
    if (!inst_cen()) return inst_ko("central unit");
    // 12. identity: without a serial the panel cannot work; restart the board
    if (!prog_identity_update()) {
        my_printf("[PROG] PNL Serial Number failure\n");
        sleep(1);
        my_printf("[PROG] PNL Serial Number failure\n");
        sleep(1);
        prog_reboot();
    }
    // 13. built-in devices
    if (!inst_carrier(carrier)) return inst_ko("carrier board");
    if (!inst_dev_builtin_par("ALA003", "LCD", inst_lcd_par)) return inst_ko("display");
    if (!inst_dev_builtin_par("ALA101", "POW", inst_pow_par)) return inst_ko("power supply");
    if (!inst_wifi()) return inst_ko("Wi-Fi interface");
    static const struct { const char *sub, *phy; } builtin[] = {
        {"ALA103", "SESSION"}, {"ALA104", "BAT"}, {"ALA105", "CLOUD"},
        {"ALA106", "TELEGEST"}, {"ALA108", "ZEL_AUTOMATION"}, {"ALA107", "DASH"},
    };
    // The Phy code doubles as the step's name in the log: a failure on the third entry prints
    // "CLOUD failed".
    for (const auto &b : builtin)
        if (!inst_dev_builtin_if_missing("ALARM", b.sub, b.phy)) return inst_ko(b.phy);
    // 14..19. scenes, e-mail account, receiving centres, IoT devices, time slots, thermostats
    if (!inst_scenes()) return inst_ko("built-in scenes");
    if (!inst_service()) return inst_ko("e-mail account");
    if (!inst_vig()) return inst_ko("receiving-centre channels");
    if (!inst_iot("IOT001", "IOT", INST_IOT_NUM)) return inst_ko("IoT devices");
    if (!inst_timeslots()) return inst_ko("time slots");
    if (!inst_iot("IOT002", "IOT_THERM", INST_IOT_THERM_NUM)) return inst_ko("IoT thermostats");
    // 20. the runtime tables; 21. retries from now on
    if (!inst_exe_tables()) return inst_ko("runtime tables");
    // Reached only when every step has succeeded; an early return leaves the retry setting as it
    // was.
    svc_db_retry_ena_set(1);
    return 1;
}

u32 app_db_install(u32 /*mode*/, const app_db_dev_rec_t *carrier)
{
    // One transaction: a new root is written in one commit, not in hundreds. What ran before a
    // failed step is committed all the same, as it was step by step.
    const u32 trans = svc_db_conn_transaction_start(SVC_DB_FILE);
    const u32 ok = inst_run(carrier);
    // stopped also when its BEGIN failed (the statements then ran one by one)
    if (!svc_db_conn_transaction_stop(SVC_DB_FILE, 1) && trans) my_printf("[DB  ] app_db_install: commit failed\n");
    if (ok) return 1;
    my_printf("APP DB INSTALL KO failure!\n");
    return 0;
}
