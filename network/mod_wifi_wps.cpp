// mod_wifi_wps.cpp: MOD_WIFI's borrowed uses of the interface. The access-point scan loads the
// station driver when another interface is in use, collects the WPS access points and the
// wireless scan, and gives the interface back; the WPS push-button pairing learns a network's
// name and key (MOD_NETMAN passes them on, nothing is applied here); the clone switch moves a
// station that lost its router to the clone access point for the photo-PIRs and back.
// The tools run without a shell; their answers are written to the scan files by this code.
#include "network/mod_wifi_wps.h"
#include <strings.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "network/mod_fing.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "network/network.h"
#include "transport/transport.h"

namespace {
// Takes over wlan0 for a while and then restores the earlier setup. Scan and pairing both save the
// interface name, switch to wlan0, load the driver where needed and talk to a WPS supplicant
// through its command-line tool. The scan fills a table, guarded by tbl_mx, and a file, which the
// small query functions read later. The pairing holds the PPP and Wi-Fi locks throughout and sends
// its result to MOD_NETMAN. Two atomic flags show others that either is running. The clone switch
// only changes the saved mode and has it applied.
constexpr const char *WPA_CLI = "/usr/local/bin/wpa_cli_wps";
// With -B the supplicant goes into the background, so the command returns while it keeps running.
constexpr const char *WPA_CMD = "/usr/local/bin/wpa_supplicant_wps -Dwext -iwlan0 -cwpa_supplicant.conf -B";

std::mutex tbl_mx;                      // the WPS scan table: MOD_WIFI writes, the terminal reads
wifi_wps_entry_t wps_tbl[WIFI_WPS_SCAN_MAX];
u32 wps_cnt;

// Relaxed order is enough, as the flags only say busy or not and no other data is published
// through them.
void flg_set(u32 *f, u32 v) { __atomic_store_n(f, v, __ATOMIC_RELAXED); }

// args must not be empty, since its first word goes into the failure message. Each entry reaches
// the tool as one argument.
int cli(const std::vector<std::string> &args, std::string *out = nullptr)
{
    std::vector<std::string> a = {WPA_CLI};
    a.insert(a.end(), args.begin(), args.end());
    const int st = my_exec(a, nullptr, out);
    if (!wifi_res_ok(st)) {
        my_printf("[WIFI] %s %s res: %d\n", "wifi_system", (std::string("wpa_cli_wps ") + args[0]).c_str(), st);
        return 0;
    }
    return 1;
}

int file_wr(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        my_printf("[WIFI] file_wr: %s not written\n", path.c_str());
        return 0;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail to reach the file only at the close, so fclose counts as well, and it
    // runs even after a short write.
    return fclose(f) == 0 && ok;
}

// A missing file gives an empty string. Reading stops once 65536 bytes are held, which bounds the
// memory used.
std::string file_rd(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof(b), f)) > 0 && s.size() < 65536) s.append(b, n);
        fclose(f);
    }
    return s;
}

// The interface name, which the probe thread reads under SYS_MUTEX_WIFI (the scan holds no lock
// otherwise; the pairing holds it throughout, recursively).
void iface_set(const char *name)
{
    sys_guard g(SYS_MUTEX_WIFI);
    snprintf(sys.wifi_iface_str, sizeof(sys.wifi_iface_str), "%s", name);
}

// Up to 8 rounds of scan and scan_results, each listing read into the table.
void wps_scan(const char *fn)
{
    my_printf("%s WPS scan START\n", fn);
    {
        // The old result goes before the first round, so a scan that fails at once leaves an empty
        // table and not a stale one.
        std::lock_guard<std::mutex> g(tbl_mx);
        wps_cnt = 0;
    }
    for (int i = 0; i < 8; i++) {
        std::string out;
        // A failed tool ends the rounds, but entries from earlier rounds stay in the table.
        if (!cli({"scan"}) || !cli({"scan_results"}, &out)) break;
        file_wr(path_map(WIFI_WPS_SCAN_FILE), out);
        {
            std::lock_guard<std::mutex> g(tbl_mx);
            // The count is not reset between rounds, so the table carries over from one to the
            // next. The lock is taken only here, so readers do not wait for the tool or the
            // pauses.
            wifi_wps_scan_eva(out, wps_tbl, &wps_cnt, WIFI_WPS_SCAN_MAX);
        }
        wifi_pause_ms(250);
    }
    wifi_pause_ms(250);
    my_printf("%s WPS scan STOP\n", fn);
}

void ap_scan_file(const char *fn)
{
    my_printf("%s AP scan START\n", fn);
    std::string out;
    const int st = my_exec({"/sbin/iwlist", "wlan0", "scanning"}, nullptr, &out);
    if (!wifi_res_ok(st)) my_printf("[WIFI] %s %s res: %d\n", "wifi_system", "iwlist wlan0 scanning", st);
    // A failed scan writes an empty file over the old one, and mod_wifi_ap_scan then answers 0.
    file_wr(path_map(WIFI_AP_SCAN_FILE), wifi_res_ok(st) ? out : std::string());
    my_printf("%s AP scan STOP\n", fn);
}

bool header_only_supplicant(void) { return prog_wpa_supplicant_update(nullptr, nullptr, "", WIFI_AUTH_WPA2) != 0; }

// The configured record again (not stored), and its online state awaited.
void wps_reapply(const char *fn)
{
    const mod_netman_wifi_dev_rec_t rec = wifi_var.dev_rec;
    // If the record cannot be applied there is nothing to wait for.
    if (!wifi_ena(0, &rec)) return;
    // At most 20 rounds with a second's pause after each. With DHCP an associated station counts
    // as online only when its lease and address are there too, so each round asks for them again.
    for (int cnt = 0; cnt < 20; cnt++) {
        u32 online = 0, level = 0;
        int err = 0;
        wifi_status_get(&online, &level, &err, &rec);
        if (online && rec.wifi_mode == WIFI_MODE_STA && rec.client.client_dhcp_ena)
            online = wifi_sta_dhcp_proc() && wifi_ip_mac_rd(1);
        my_printf("%s Waiting for WLAN online status cnt: %d, online_flg: %d\n", fn, cnt, (int)online);
        if (online) return;
        wifi_pause_ms(1000);
    }
}

// Steps 2 to 5 of the pairing: 0 paired (rec filled), 1 failed; *fatal when the interface could
// not be had (nothing is then given back).
u32 wps_pair(const char *mac, mod_netman_wifi_dev_rec_t *rec, bool *fatal)
{
    const char *fn = "sta_wps_proc";
    // True when a station already runs on wlan0 by both the configured and the running record. The
    // interface and its supplicant are then used as they are.
    const bool keep = strcmp(sys.wifi_iface_str, "wlan0") == 0 && wifi_var.dev_rec.wifi_mode == WIFI_MODE_STA &&
                      wifi_var.dev_rec_run.wifi_mode == WIFI_MODE_STA;
    if (!keep) {
        if (sys.wifi_iface_str[0] && wifi_var.dev_rec.wifi_mode != WIFI_MODE_OFF) {
            // Only a copy is set to off. wifi_var.dev_rec must keep the configured mode, because
            // sta_wps_proc applies it again afterwards.
            mod_netman_wifi_dev_rec_t off = wifi_var.dev_rec;
            off.wifi_mode = WIFI_MODE_OFF;
            if (!wifi_ena(0, &off)) {
                *fatal = true;
                return 1;
            }
        }
        iface_set("wlan0");
        // The driver is loaded only if wlan0 is not there yet.
        if (!wifi_iface_check() && !(wifi_module_install(1, 1) && wifi_iface_wait(1))) {
            *fatal = true;
            return 1;
        }
        header_only_supplicant();
        wifi_sta_init_wpa_supplicant_wps(1);
    }
    // From here on failures leave fatal unset, so the caller gives the interface back.
    if (!cli({"wps_pbc", mac})) return 1;
    const std::string status_path = WIFI_WPS_STATUS_FILE;
    bool done = false;
    // Up to 60 status polls with a second's pause between them, so the user has about a minute for
    // the button. A failed status call merely uses up one poll.
    for (int i = 0; i < 60 && !done; i++) {
        std::string out;
        if (cli({"status"}, &out)) {
            file_wr(status_path, out);
            done = wifi_wps_status_done(out);
        }
        if (!done) wifi_pause_ms(1000);
    }
    unlink(status_path.c_str());
    if (!done) {
        my_printf("%s WPS not completed\n", fn);
        return 1;
    }
    // The supplicant writes its configuration file only when update_config is 1, so this must come
    // before save_config. Neither result is checked, as reading the file back shows whether a
    // network was learned.
    cli({"set", "update_config", "1"});
    cli({"save_config"});
    // Sized like the record's fields, so the whole arrays can be copied below.
    char ssid[sizeof(rec->client.client_ssid)], psk[sizeof(rec->client.client_pass)];
    if (!wifi_wps_conf_read(file_rd(path_map(WIFI_WPS_CONF_FILE)), ssid, sizeof(ssid), psk, sizeof(psk))) {
        my_printf("%s network not read back\n", fn);
        return 1;
    }
    *rec = {};
    rec->wifi_mode = WIFI_MODE_STA;
    memcpy(rec->client.client_ssid, ssid, sizeof(ssid));
    memcpy(rec->client.client_pass, psk, sizeof(psk));
    // WPA2 and DHCP are filled in as fixed values; the pairing reads back only the name and the
    // key.
    rec->client.client_auth = WIFI_AUTH_WPA2;
    rec->client.client_dhcp_ena = 1;
    return 0;
}
}   // namespace

// Flag 0 stops the WPS supplicant, 1 stops it and starts a new one, and a higher value does
// nothing. The result is 0 only when the start failed.
int wifi_sta_init_wpa_supplicant_wps(u32 flag)
{
    if (flag <= 1) {
        wifi_var.wps_run_flg = 0;
        wifi_cmd_once("killall -TERM wpa_supplicant_wps");
        // Gives the old process time to end before another one is started on the same interface.
        wifi_pause_ms(500);
    }
    if (flag == 1) {
        wifi_var.wps_run_flg = wifi_cmd_retry(WPA_CMD);
        return wifi_var.wps_run_flg;
    }
    return 1;
}

// Returns 0 when the interface could not be had or given back. A scanning tool that fails does not
// change the result; it only shows in the table or the file.
int wifi_ap_scan(u32 ena_flg)
{
    if (!ena_flg) return 1;
    const char *fn = "wifi_ap_scan";
    // Nothing returns between here and the end, so the busy flag is cleared on each path.
    flg_set(&wifi_var.scan_ena_flg, 1);
    mod_fing_keep_alive_retrig();
    char saved[sizeof(sys.wifi_iface_str)];
    memcpy(saved, sys.wifi_iface_str, sizeof(saved));
    int res = 1;
    bool borrowed = false, scan = true;
    if (strcmp(sys.wifi_iface_str, "wlan0") != 0 || wifi_var.dev_rec.wifi_mode == WIFI_MODE_OFF) {
        iface_set("wlan0");
        // wlan0 may still be disappearing from its earlier use. It gets up to 60 seconds to go
        // before the driver is loaded anew, and if it is still there the scan is dropped with
        // result 0.
        for (int i = 0; i < 60 && wifi_iface_check(); i++) {
            my_printf("%s Waiting for WIFI IFA disappear (%d)\n", fn, i);
            wifi_pause_ms(1000);
        }
        if (wifi_iface_check()) {
            res = 0;
            scan = false;
        } else {
            const int ins = wifi_module_install(1, 1) && wifi_iface_wait(1);
            my_printf("%s STEP 01 (wlan_ifa_ins_flg = %d)\n", fn, ins);
            if (!ins) res = 0, scan = false;
            // Only a driver loaded here is unloaded again below.
            borrowed = ins;
        }
    }
    if (scan) {
        bool started = false;
        // A supplicant that is already running is used for the scan and left running; one is
        // started, and later stopped, only when there is none.
        if (!wifi_var.wpa_run_flg && !wifi_var.wps_run_flg) {
            header_only_supplicant();
            wifi_sta_init_wpa_supplicant_wps(1);
            my_printf("%s STEP 02\n", fn);
            started = true;
        }
        // The WPS scan needs the supplicant, so both scans come before it is stopped.
        wps_scan(fn);
        ap_scan_file(fn);
        if (started) {
            wifi_sta_init_wpa_supplicant_wps(0);
            my_printf("%s STEP 03\n", fn);
        }
        if (borrowed) {
            res = wifi_module_install(0, 0) && wifi_iface_wait(0);
            my_printf("%s STEP 04\n", fn);
        }
    }
    // Also reached when the driver could not be loaded, so the earlier name returns in every case.
    iface_set(saved);
    mod_fing_keep_alive_retrig();
    flg_set(&wifi_var.scan_ena_flg, 0);
    my_printf("[WIFI] %s flg: %d, res: %d\n", fn, 1, res);
    return res;
}

// Runs the whole pairing and always ends with one confirmation to MOD_NETMAN, also when the
// address was refused or the interface could not be had.
void sta_wps_proc(const wifi_wps_req_par_t *req)
{
    const char *fn = "sta_wps_proc";
    my_printf("[PPP ] MUTEX WIFI_WPS entering \n");
    // PPP is locked before Wi-Fi and released after it. Code that takes both must keep this order,
    // or two threads could block each other.
    sys_lock(SYS_MUTEX_PPP);
    sys_lock(SYS_MUTEX_WIFI);
    my_printf("[PPP ] MUTEX WIFI_WPS entered \n");
    mod_tcp_server_disconnect(TCP_SERVER_APK_CLOUD);
    mod_tcp_server_disconnect(TCP_SERVER_WS_CLOUD);
    app_db_set_rec_t set = {};
    mod_ssh_ena(app_db_set_load(&set) ? set.cloud_ena_flg : 0, 0, 0);
    mod_ssh_ena(0, 1, 0);
    mod_fing_keep_alive_retrig();
    flg_set(&wifi_var.wps_busy_flg, 1);
    char saved[sizeof(sys.wifi_iface_str)];
    memcpy(saved, sys.wifi_iface_str, sizeof(saved));
    char mac[WIFI_WPS_MAC_STR_SIZE] = "";
    // The last byte of the zeroed buffer is left out, so the text is terminated even if the
    // request's is not.
    memcpy(mac, req->mac, sizeof(mac) - 1);
    wifi_wps_cfm_par_t cfm = {};
    // Failure is the starting value and stands when the address is refused before any pairing.
    cfm.result = 1;
    bool fatal = false;
    if (!wifi_wps_mac_ok(mac)) {
        my_printf("%s access point MAC refused\n", fn);
    } else {
        cfm.result = wps_pair(mac, &cfm.rec, &fatal);
        if (!fatal) {
            int back = 1;
            // The driver is unloaded even if the station was in use before, because wps_reapply
            // brings the configured mode up again from the start.
            if (wifi_iface_check()) back = wifi_module_install(0, 0) && wifi_iface_wait(0);
            iface_set(saved);
            if (back && sys.wifi_iface_str[0] && wifi_var.dev_rec.wifi_mode != WIFI_MODE_OFF) wps_reapply(fn);
        }
    }
    // A failed pairing carries an empty record, so no network data goes out with it.
    if (cfm.result) cfm.rec = {};
    mod_fing_keep_alive_retrig();
    flg_set(&wifi_var.wps_busy_flg, 0);
    my_printf("%s STOP res: %d\n", fn, (int)cfm.result);
    mod_send(MOD_NETMAN, MOD_EVE_WIFI_WPS_CFM, &cfm);
    my_printf("[PPP ] MUTEX WIFI_WPS leaving \n");
    sys_unlock(SYS_MUTEX_WIFI);
    sys_unlock(SYS_MUTEX_PPP);
}

// Tells whether the last scan left any text: 1 if the file has at least one byte, 0 if it is
// missing or empty.
u32 mod_wifi_ap_scan(void)
{
    FILE *f = fopen(path_map(WIFI_AP_SCAN_FILE).c_str(), "r");
    if (!f) return 0;
    const int c = fgetc(f);
    fclose(f);
    return c != EOF;
}

// Upper and lower case hexadecimal digits compare as equal. The answer comes from the last scan's
// table, which may still be filling.
u32 sta_wps_tst(const char *mac)
{
    if (!mac) return 0;
    std::lock_guard<std::mutex> g(tbl_mx);
    for (u32 i = 0; i < wps_cnt; i++)
        if (strcasecmp(wps_tbl[i].mac, mac) == 0) return 1;
    return 0;
}

u32 wifi_wps_tbl_cnt(void)
{
    std::lock_guard<std::mutex> g(tbl_mx);
    return wps_cnt;
}

// A new scan can empty the table after the caller asked for the count, so the index is checked
// again under the lock and the entry is copied out.
int wifi_wps_tbl_get(u32 i, wifi_wps_entry_t *out)
{
    std::lock_guard<std::mutex> g(tbl_mx);
    if (i >= wps_cnt) return 0;
    *out = wps_tbl[i];
    return 1;
}

// Takes no lock, so it answers at once even while the pairing holds the Wi-Fi mutex for a minute.
u32 mod_wifi_busy_tst(void)
{
    const u32 res = __atomic_load_n(&wifi_var.scan_ena_flg, __ATOMIC_RELAXED) ||
                    __atomic_load_n(&wifi_var.wps_busy_flg, __ATOMIC_RELAXED);
    my_printf_pri(3, "[WIFI] %s res: %d\n", "mod_wifi_busy_tst", (int)res);
    return res;
}

// Flag 0 acts only in clone mode and a set flag only in station mode, so other modes are left
// alone and a repeated call changes nothing.
void mod_wifi_ap_sta_clone_tst_set(u32 flag)
{
    const char *fn = "mod_wifi_ap_sta_clone_tst_set";
    u32 change = 0;
    mod_netman_wifi_dev_rec_t rec = {};
    if (mod_netman_wifi_dev_rec_load(&rec, WIFI_MODE_CUR)) {
        if (!flag && rec.wifi_mode == WIFI_MODE_AP_CLONE) {
            my_printf("[WIFI] %s DISABLE WIFI CLONE\n", fn);
            mod_netman_wifi_mode_change_save(WIFI_MODE_STA);
            mod_app_wifi_update(1);
            change = 1;
        } else if (flag && rec.wifi_mode == WIFI_MODE_STA) {
            app_db_set_rec_t set = {};
            // The settings are loaded only when the power state is not 1. If they cannot be
            // loaded, the switch is not allowed.
            const bool power = mod_pow_st_rd() == 1 || (app_db_set_load(&set) && set.cloud_pow_down_ena_flg);
            // Starts as online, so only a definite offline answer leads to the clone mode.
            u32 online = 1, level = 0;
            int err = 0;
            if (power && wifi_status_get(&online, &level, &err, &rec) && !online) {
                my_printf("[WIFI] %s ENABLE WIFI CLONE\n", fn);
                mod_netman_wifi_mode_change_save(WIFI_MODE_AP_CLONE);
                mod_app_wifi_update(1);
                change = 1;
            }
        }
    }
    my_printf("[WIFI] %s change_flg: %d\n", fn, (int)change);
}
