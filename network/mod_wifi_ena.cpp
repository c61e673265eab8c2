// mod_wifi_ena.cpp: MOD_WIFI's interface set-up: one configuration record applied as access
// point, station or wired LAN, with a start-and-stop function per auxiliary process. Names,
// passphrases and keys reach tools as single arguments, never through a shell; background
// programs are started with the spawn runner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "network/mod_wifi.h"
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/util.h"

// Applies one network record in stages: wifi_ena picks the path, ena_prepare writes the tool
// configuration and fills dev_rec_run and sys.wifi_iface_str, the interface comes up, and ena_ap,
// ena_lan or ena_sta starts what the mode needs. The start-and-stop functions take the mode from
// dev_rec_run, not from an argument, so that record must be in place before they are called. The
// run flags in wifi_var remember what was started, so that wifi_dis can take it down after the
// mode has changed. This mutex guards the address texts and the MAC in wifi_var.
std::mutex wifi_adr_mx;

// A b of 0 means no second mode, so WIFI_MODE_NONE can be tested only through a.
static bool run_mode_is(u32 a, u32 b = 0) { return wifi_var.dev_rec_run.wifi_mode == a || (b && wifi_var.dev_rec_run.wifi_mode == b); }
static bool lan_iface(void) { return strcmp(sys.wifi_iface_str, "eth1") == 0; }

// NULL is stored as an empty text, and anything over 15 characters is cut, so dst must hold 16
// bytes. The mutex is not recursive: a caller that already holds it would deadlock here.
void wifi_adr_set(char *dst, const char *src)
{
    std::lock_guard<std::mutex> g(wifi_adr_mx);
    snprintf(dst, 16, "%s", src ? src : "");
}

static std::string ip_str(u32 v)
{
    char b[16];
    util_pnl_ip_adr_bin_to_str(v, b);
    return b;
}

int wifi_text_ok(const char *text)
{
    // Quote and comma separate the fields of the AP_SET_CFG string in ap_init_hostapd_iwpriv, so
    // one inside a name would shift the fields after it. An empty text passes.
    for (const char *p = text; *p; p++) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative where char is
        // signed and would be refused as control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '"' || c == ',') return 0;
    }
    return 1;
}

std::string wifi_wep_key_eva(const char *pass)
{
    const size_t n = strlen(pass);
    // Other lengths pass through unchanged, so a key already typed as 10 or 26 hexadecimal digits
    // is not encoded a second time.
    if (n != 5 && n != 13 && n != 16 && n != 29) return pass;
    std::string k;
    char h[3];
    for (size_t i = 0; i < n; i++) {
        // Each byte gives two digits: "abcde" becomes "6162636465". The cast keeps bytes from 0x80
        // up from being sign-extended to more digits than h can hold.
        snprintf(h, sizeof(h), "%02X", static_cast<unsigned char>(pass[i]));
        k += h;
    }
    return k;
}

std::string wifi_hostapd_conf_build(const mod_netman_wifi_dev_rec_t *rec)
{
    const mod_netman_wifi_ap_t &ap = rec->ap;
    // The buffers are one byte longer than the record fields and start zeroed, so a field filled
    // to its last byte still ends in a terminator.
    char ssid[sizeof(ap.ap_ssid) + 1] = "", pass[sizeof(ap.ap_pass) + 1] = "";
    memcpy(ssid, ap.ap_ssid, sizeof(ap.ap_ssid));
    memcpy(pass, ap.ap_pass, sizeof(ap.ap_pass));
    // The file is read line by line, so a newline inside a name or passphrase would end its
    // setting and begin another one.
    for (const char *t : {ssid, pass})
        for (const char *p = t; *p; p++)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return "";
    if (!ssid[0]) return "";
    std::string s = "interface=wlan0\ndriver=nl80211\nssid=" + std::string(ssid) + "\nhw_mode=g\nchannel=" +
                    std::to_string(ap.ap_chan) + "\nmacaddr_acl=0\nignore_broadcast_ssid=0\n";
    // An ap_auth of 0 leaves this block out and gives an open network; every other value gives the
    // same WPA2 settings with the plain passphrase.
    if (ap.ap_auth) {
        const size_t n = strlen(pass);
        if (n < 8 || n > 63) return "";
        s += "auth_algs=1\nwpa=2\nwpa_passphrase=" + std::string(pass) +
             "\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=TKIP\nrsn_pairwise=CCMP\n";
    }
    return s + "\n";
}

// Writes the file directly, mode 0600 (it holds the passphrase); 1 ok.
static int conf_write(const char *path, const std::string &text)
{
    FILE *f = nullptr;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The mode given to open counts only when the file is created; this call also narrows the
        // rights of a file that was already there.
        fchmod(fd, 0600);
        f = fdopen(fd, "w");
    }
    // f is null when either open or fdopen failed; only in the second case is there a descriptor
    // left to close. After a successful fdopen, fclose closes it.
    if (!f) {
        if (fd >= 0) close(fd);
        my_printf("[WIFI] conf_write: %s not written\n", path);
        return 0;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may reach the file only then.
    return fclose(f) == 0 && ok;
}

static int spawn_bg(const std::vector<std::string> &argv) { return plat_get()->spawn(argv) > 0; }

// A flag of 0 stops hostapd, 1 stops it and starts it again with a freshly written configuration,
// and higher values do nothing. The start is skipped, with result 1, when dev_rec_run is not an
// access-point mode.
int ap_init_hostapd(u32 flag)
{
    const bool serves = run_mode_is(WIFI_MODE_AP, WIFI_MODE_AP_CLONE);
    int res = 1;
    if (flag <= 1 && wifi_var.ap_run_flg) {
        wifi_var.ap_run_flg = 0;
        wifi_cmd_once("killall -TERM hostapd");
    }
    if (flag == 1 && serves) {
        const std::string conf = wifi_hostapd_conf_build(&wifi_var.dev_rec_run);
        if (conf.empty()) {
            my_printf("[WIFI] ap_init_hostapd: network name or passphrase refused\n");
            return 0;
        }
        if (!conf_write(WIFI_HOSTAPD_CONF, conf)) return 0;
        sync();
        wifi_var.ap_run_flg = spawn_bg({"/usr/local/bin/hostapd", WIFI_HOSTAPD_CONF}) ? 1 : 0;
    }
    return res;
}

// Counterpart of ap_init_hostapd for module kind 1, with the same flag values: the access point is
// run through iwpriv commands, with no hostapd process.
int ap_init_hostapd_iwpriv(u32 flag)
{
    const bool serves = run_mode_is(WIFI_MODE_AP, WIFI_MODE_AP_CLONE);
    if (flag <= 1 && wifi_var.ap_run_flg) {
        wifi_var.ap_run_flg = 0;
        wifi_cmd_once("iwpriv wlan0 AP_BSS_STOP");
    }
    if (flag != 1 || !serves) return 1;
    const mod_netman_wifi_ap_t &ap = wifi_var.dev_rec_run.ap;
    char ssid[sizeof(ap.ap_ssid) + 1] = "";
    memcpy(ssid, ap.ap_ssid, sizeof(ap.ap_ssid));
    if (!wifi_text_ok(ssid) || !wifi_text_ok(wifi_var.psk_str)) {
        my_printf("[WIFI] ap_init_hostapd_iwpriv: network name or key refused\n");
        return 0;
    }
    char cfg[256];
    // An open network "cam" on channel 6 gives
    // ASCII_CMD=AP_CFG,SSID="cam",SEC="open",KEY=0,CHANNEL=6 and the fixed tail. The secured form
    // carries the hashed key that ena_prepare left in psk_str. The whole string goes out as one
    // argument, so its quotes reach the driver.
    snprintf(cfg, sizeof(cfg), "ASCII_CMD=AP_CFG,SSID=\"%s\",SEC=\"%s\",KEY=%s,CHANNEL=%lu,PREAMBLE=0,MAX_SCB=8,END", ssid,
             ap.ap_auth ? "wpa2-psk" : "open", ap.ap_auth ? wifi_var.psk_str : "0", (unsigned long)ap.ap_chan);
    if (!wifi_exec_retry({"/sbin/iwpriv", "wlan0", "AP_SET_CFG", cfg})) return 0;
    if (!wifi_cmd_retry("iwpriv wlan0 AP_BSS_START")) return 0;
    // Set only after both commands succeeded, so a later stop sends AP_BSS_STOP only for an access
    // point that was started.
    wifi_var.ap_run_flg = 1;
    return 1;
}

int wifi_ap_init_dhcpd(u32 flag)
{
    const bool serves = run_mode_is(WIFI_MODE_AP, WIFI_MODE_AP_CLONE) && wifi_var.dev_rec_run.ap.ap_dhcp_ena;
    // The run flag is tested besides the mode because wifi_ena loads the new record before it
    // calls wifi_dis. On a change from access point to station, serves is already 0 and only
    // dhcpd_run_flg still gets the old server stopped. The serves test also catches a server that
    // no flag records.
    if (flag <= 1 && (serves || wifi_var.dhcpd_run_flg)) {
        wifi_var.dhcpd_run_flg = 0;
        wifi_cmd_once("killall -TERM dhcpd");
        // TERM only asks the process to end; the pause gives it time to go before a new one may
        // start.
        wifi_pause_ms(500);
    }
    if (flag == 1 && serves) {
        wifi_var.dhcpd_run_flg = spawn_bg({"/usr/sbin/dhcpd", "wlan0"}) ? 1 : 0;
        return wifi_var.dhcpd_run_flg;
    }
    return 1;
}

// Runs the DHCP client udhcpc, not a server, for a station or wired LAN whose record asks for
// DHCP. The flag values and the stop rule are those of wifi_ap_init_dhcpd.
int wifi_sta_init_dhcpd(u32 flag)
{
    const mod_netman_wifi_dev_rec_t &r = wifi_var.dev_rec_run;
    const bool serves = (r.wifi_mode == WIFI_MODE_STA && r.client.client_dhcp_ena) ||
                        (r.wifi_mode == WIFI_MODE_STA_LAN && r.lan.lan_dhcp_ena);
    if (flag <= 1 && (serves || wifi_var.dhcpc_run_flg)) {
        wifi_var.dhcpc_run_flg = 0;
        wifi_cmd_once("killall -TERM udhcpc");
        wifi_pause_ms(500);
    }
    if (flag == 1 && serves) {
        // With -q the client exits once it has a lease, so dhcpc_run_flg says that it was started,
        // not that it is still running.
        wifi_var.dhcpc_run_flg = spawn_bg({"/sbin/udhcpc", "-q", "-i", sys.wifi_iface_str}) ? 1 : 0;
        return wifi_var.dhcpc_run_flg;
    }
    return 1;
}

// -B sends the supplicant to the background once it has initialised, so the command returns and
// wifi_cmd_retry can judge its exit code.
static const char *const WPA_CMD = "/usr/local/bin/wpa_supplicant_wps -Dwext -iwlan0 -cwpa_supplicant.conf -B";

int wifi_sta_init_wpa_supplicant(u32 flag)
{
    const bool serves = run_mode_is(WIFI_MODE_STA);
    if (flag <= 1 && (serves || wifi_var.wpa_run_flg)) {
        wifi_var.wpa_run_flg = 0;
        wifi_cmd_once("killall -TERM wpa_supplicant_wps");
        wifi_pause_ms(500);
    }
    if (flag == 1 && serves) {
        wifi_var.wpa_run_flg = wifi_cmd_retry(WPA_CMD);
        return wifi_var.wpa_run_flg;
    }
    return 1;
}

// Joins by name only, for open networks and as the last step of WEP; with WPA the supplicant does
// the joining instead.
static int essid_set(void)
{
    char ssid[sizeof(wifi_var.dev_rec_run.client.client_ssid) + 1] = "";
    memcpy(ssid, wifi_var.dev_rec_run.client.client_ssid, sizeof(wifi_var.dev_rec_run.client.client_ssid));
    if (!wifi_text_ok(ssid)) {
        my_printf("[WIFI] essid_set: network name refused\n");
        return 0;
    }
    return wifi_exec_retry({"/sbin/iwconfig", "wlan0", "essid", ssid});
}

int wifi_sta_essid_set(void) { return essid_set(); }

int wifi_sta_init_wep(u32 flag)
{
    const bool serves = run_mode_is(WIFI_MODE_STA);
    if (flag <= 1 && (serves || wifi_var.wep_run_flg)) {
        wifi_var.wep_run_flg = 0;
        wifi_cmd_once("iwconfig wlan0 key off");
    }
    if (flag != 1 || !serves) return 1;
    char pass[sizeof(wifi_var.dev_rec_run.client.client_pass) + 1] = "";
    memcpy(pass, wifi_var.dev_rec_run.client.client_pass, sizeof(wifi_var.dev_rec_run.client.client_pass));
    if (!wifi_text_ok(pass)) {
        my_printf("[WIFI] wifi_sta_init_wep: key refused\n");
        return 0;
    }
    wifi_var.wep_run_flg = wifi_exec_retry({"/sbin/iwconfig", "wlan0", "key", wifi_wep_key_eva(pass)});
    // The key goes in before the name, because setting the name is what makes the interface look
    // for the network.
    return essid_set();
}

// With flag 0 the result is 1 only if the interface was marked up and has been taken down. With
// flag 1 it is taken down first if needed, and the result is that of bringing it up.
int wifi_wlan_init(u32 flag)
{
    char cmd[64];
    int res = 1;
    if (flag <= 1) {
        res = 0;
        if (wifi_var.iface_up_flg) {
            wifi_var.iface_up_flg = 0;
            snprintf(cmd, sizeof(cmd), "ifconfig %s down", sys.wifi_iface_str);
            wifi_cmd_once(cmd);
            res = 1;
        }
    }
    if (flag == 1) {
        // The lease file is emptied rather than removed, because dhcpd expects it to exist when it
        // starts; its backup goes too, so old leases are not carried into the new set-up.
        unlink(path_map("/var/state/dhcp/dhcpd.leases~").c_str());
        if (FILE *f = fopen(path_map("/var/state/dhcp/dhcpd.leases").c_str(), "w")) fclose(f);
        snprintf(cmd, sizeof(cmd), "ifconfig %s up", sys.wifi_iface_str);
        res = wifi_cmd_retry(cmd);
        wifi_var.iface_up_flg = res ? 1 : 0;
    }
    return res;
}

// Takes down whatever may be running, from the address services through the access point and
// supplicant to the interface itself. Step results are ignored so that one failure does not stop
// the rest. With an unknown module kind it acts only on the wired interface.
void wifi_dis(void)
{
    if (wifi_var.dev_id == 0 && !lan_iface()) return;
    svc_hw_timing_start(SVC_HW_TIMER_WIFI, 0, 0);
    wifi_sta_init_dhcpd(0);
    wifi_ap_init_dhcpd(0);
    if (wifi_var.dev_id == 1) ap_init_hostapd_iwpriv(0);
    else ap_init_hostapd(0);
    wifi_sta_init_wpa_supplicant(0);
    // Repeated without a condition, since the call above skips its kill when the mode is not
    // station and wpa_run_flg is 0; this one also ends a supplicant that the flag does not record.
    wifi_cmd_once("killall -TERM wpa_supplicant_wps");
    wifi_pause_ms(500);
    wifi_sta_init_wep(0);
    wifi_wlan_init(0);
}

// Reads address and MAC from the interface; the result reflects the MAC alone. A failed address
// read leaves the earlier text in place. With upd_flg set, the address values are also copied into
// dev_rec_run.
int wifi_ip_mac_rd(u32 upd_flg)
{
    const bool lan = run_mode_is(WIFI_MODE_STA_LAN);
    char adr[16] = "";
    if (wifi_if_ops()->adr_get(sys.wifi_iface_str, adr, nullptr)) wifi_adr_set(lan ? wifi_var.lan_adr_str : wifi_var.adr_str, adr);
    u8 mac[6];
    const int ok = wifi_if_ops()->mac_get(sys.wifi_iface_str, mac);
    if (ok) {
        {
            std::lock_guard<std::mutex> g(wifi_adr_mx);
            memcpy(wifi_var.mac, mac, 6);
        }
        my_printf("[WIFI] %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
    if (upd_flg) {
        // The texts are copied under the lock and converted after it is released, so it is not
        // held during app_info_cfg_all_upd. Gateway and netmask are not read from the interface
        // here: they are what wifi_sta_dhcp_proc or the static set-up last stored.
        std::string a, g, m;
        {
            std::lock_guard<std::mutex> lk(wifi_adr_mx);
            a = lan ? wifi_var.lan_adr_str : wifi_var.adr_str;
            g = lan ? wifi_var.lan_gw_str : wifi_var.gw_str;
            m = lan ? wifi_var.lan_netmask_str : wifi_var.netmask_str;
        }
        const u32 ia = util_pnl_ip_adr_str_to_bin(a.c_str()), ig = util_pnl_ip_adr_str_to_bin(g.c_str()),
                  im = util_pnl_ip_adr_str_to_bin(m.c_str());
        mod_netman_wifi_dev_rec_t &r = wifi_var.dev_rec_run;
        if (lan) {
            r.lan.lan_ip = ia, r.lan.lan_gateway = ig, r.lan.lan_netmask = im;
        } else {
            r.client.client_ip = ia, r.client.client_gateway = ig, r.client.client_netmask = im;
        }
        u32 &pub = lan ? wifi_var.lan_adr_pub : wifi_var.adr_pub;
        // Wired and wireless keep separate published values, and the update runs only when the
        // address differs from the last one published.
        if (ia != pub) {
            pub = ia;
            app_info_cfg_all_upd(0);
        }
    }
    return ok;
}

// Collects what the DHCP client has obtained. It returns 0 while the interface has no default
// gateway or no netmask, so it can be called again until the lease has taken effect. A gateway
// already found stays stored even if the netmask is still absent.
int wifi_sta_dhcp_proc(void)
{
    const bool lan = lan_iface();
    char gw[16] = "", mask[16] = "";
    if (!wifi_if_ops()->gw_get(sys.wifi_iface_str, gw) || util_pnl_ip_adr_str_to_bin(gw) == 0) {
        my_printf(lan ? "[WIFI] %s LAN Get gateway: [%s]\n" : "[WIFI] %s Get gateway: [%s]\n", "sta_dhcp_proc", "");
        return 0;
    }
    wifi_adr_set(lan ? wifi_var.lan_gw_str : wifi_var.gw_str, gw);
    my_printf(lan ? "[WIFI] %s LAN Get gateway: [%s]\n" : "[WIFI] %s Get gateway: [%s]\n", "sta_dhcp_proc", gw);
    if (!wifi_if_ops()->adr_get(sys.wifi_iface_str, nullptr, mask) || util_pnl_ip_adr_str_to_bin(mask) == 0) return 0;
    wifi_adr_set(lan ? wifi_var.lan_netmask_str : wifi_var.netmask_str, mask);
    my_printf("[WIFI] %s netmask: [%s]\n", "sta_dhcp_proc", mask);
    const std::string resolv = path_map("/etc/resolv.conf");
    // Keeps a copy of the name servers per interface, for example /etc/resolv.conf.wlan0.dhcp. A
    // missing source file does not change the result.
    if (access(resolv.c_str(), F_OK) == 0)
        file_copy(resolv.c_str(), path_map(std::string("/etc/resolv.conf.") + sys.wifi_iface_str + ".dhcp").c_str(), 0);
    return 1;
}

static void flags_clear(void)
{
    wifi_var.on_flg = wifi_var.online_flg = 0;
    wifi_var.level = 0;
    wifi_var.online_wait_sec_cnt = 0;
}

static int ena_ap(void)
{
    const mod_netman_wifi_ap_t &ap = wifi_var.dev_rec_run.ap;
    // The address is set before the DHCP server starts, because dhcpd serves only an interface
    // whose address lies in a configured subnet.
    const std::string cmd = "ifconfig wlan0 " + ip_str(ap.ap_ip) + " netmask " + ip_str(ap.ap_netmask);
    if (!wifi_cmd_retry(cmd.c_str())) return 0;
    // Stays 0 for a module kind other than 1 or 2, so the set-up fails without starting a DHCP
    // server.
    int res = 0;
    if (wifi_var.dev_id == 2) res = ap_init_hostapd(1);
    else if (wifi_var.dev_id == 1) res = ap_init_hostapd_iwpriv(1);
    if (res) res = wifi_ap_init_dhcpd(1);
    my_printf("[WIFI] %s res: %ld\n", "wifi_ap_init", (long)res);
    return res;
}

static int ena_lan(void)
{
    const mod_netman_wifi_lan_t &l = wifi_var.dev_rec_run.lan;
    int res;
    if (l.lan_dhcp_ena) {
        res = wifi_sta_init_dhcpd(1);
        // The lease is not known yet, so values from an earlier connection are cleared;
        // wifi_sta_dhcp_proc fills in the gateway and netmask, and wifi_ip_mac_rd the address.
        for (char *t : {wifi_var.lan_adr_str, wifi_var.lan_gw_str, wifi_var.lan_netmask_str}) wifi_adr_set(t, "");
    } else {
        wifi_adr_set(wifi_var.lan_adr_str, ip_str(l.lan_ip).c_str());
        wifi_adr_set(wifi_var.lan_gw_str, ip_str(l.lan_gateway).c_str());
        wifi_adr_set(wifi_var.lan_netmask_str, ip_str(l.lan_netmask).c_str());
        const std::string cmd = "ifconfig eth1 " + ip_str(l.lan_ip) + " netmask " + ip_str(l.lan_netmask);
        res = wifi_cmd_retry(cmd.c_str());
        my_printf("[WIFI] %s route SETUP default gateway: %s\n", "wifi_sta_lan_init", ip_str(l.lan_gateway).c_str());
    }
    my_printf("[WIFI] %s res: %ld\n", "wifi_sta_lan_init", (long)res);
    return res;
}

static int ena_sta(void)
{
    const mod_netman_wifi_client_t &c = wifi_var.dev_rec_run.client;
    int res;
    // WEP (3) needs its key set by iwconfig, WPA and WPA2 (1 and 2) go through the supplicant, and
    // an open network (0) needs only the name. Addressing follows only if this step succeeded.
    if (c.client_auth == WIFI_AUTH_WEP) res = wifi_sta_init_wep(1);
    else if (c.client_auth != WIFI_AUTH_NONE) res = wifi_sta_init_wpa_supplicant(1);
    else res = essid_set();
    if (res) {
        if (c.client_dhcp_ena) {
            res = wifi_sta_init_dhcpd(1);
            for (char *t : {wifi_var.adr_str, wifi_var.gw_str, wifi_var.netmask_str}) wifi_adr_set(t, "");
        } else {
            wifi_adr_set(wifi_var.adr_str, ip_str(c.client_ip).c_str());
            wifi_adr_set(wifi_var.gw_str, ip_str(c.client_gateway).c_str());
            wifi_adr_set(wifi_var.netmask_str, ip_str(c.client_netmask).c_str());
            const std::string cmd = "ifconfig wlan0 " + ip_str(c.client_ip) + " netmask " + ip_str(c.client_netmask);
            res = wifi_cmd_retry(cmd.c_str());
        }
    }
    my_printf("[WIFI] %s res: %ld\n", "wifi_sta_init", (long)res);
    return res;
}

// Must run before any start function, since these read dev_rec_run and sys.wifi_iface_str. Returns
// 0 when the supplicant or DHCP server configuration could not be updated, and wifi_ena then
// leaves the interface untouched.
static int ena_prepare(const mod_netman_wifi_dev_rec_t *rec)
{
    const u32 mode = rec->wifi_mode;
    flags_clear();
    snprintf(sys.wifi_iface_str, sizeof(sys.wifi_iface_str), "%s", mode == WIFI_MODE_STA_LAN ? "eth1" : "wlan0");
    wifi_var.dev_rec_run = *rec;
    if (mode == WIFI_MODE_STA) {
        const mod_netman_wifi_client_t &c = rec->client;
        char ssid[sizeof(c.client_ssid) + 1] = "", pass[sizeof(c.client_pass) + 1] = "";
        memcpy(ssid, c.client_ssid, sizeof(c.client_ssid));
        memcpy(pass, c.client_pass, sizeof(c.client_pass));
        if (!prog_wpa_supplicant_update(nullptr, ssid, pass, c.client_auth)) return 0;
    } else if (mode == WIFI_MODE_AP || mode == WIFI_MODE_AP_CLONE) {
        const mod_netman_wifi_ap_t &ap = rec->ap;
        // Cleared first so that a key from an earlier record cannot remain. Only the iwpriv path
        // uses this hashed key; the hostapd file takes the plain passphrase.
        wifi_var.psk_str[0] = 0;
        if (ap.ap_auth >= 1 && ap.ap_auth <= 3) {
            char ssid[sizeof(ap.ap_ssid) + 1] = "", pass[sizeof(ap.ap_pass) + 1] = "";
            memcpy(ssid, ap.ap_ssid, sizeof(ap.ap_ssid));
            memcpy(pass, ap.ap_pass, sizeof(ap.ap_pass));
            if (prog_wpa_passphrase_wr(ssid, pass)) prog_wpa_passphrase_rd(wifi_var.psk_str, sizeof(wifi_var.psk_str));
        }
        my_printf("[WIFI] %s %s %d, %d, %d, %d, %d\n", "wifi_ena", mode == WIFI_MODE_AP ? "AP" : "AP_STA_CLONE",
                  (int)ap.ap_chan, (int)ap.ap_auth, (int)ap.ap_dhcp_ena, (int)(ap.ap_dhcp_ini & 0xff),
                  (int)(ap.ap_dhcp_end & 0xff));
        if (ap.ap_dhcp_ena && !prog_dhcpd_update(ap.ap_ip, ap.ap_dhcp_ini, ap.ap_dhcp_end, ap.ap_netmask)) return 0;
    }
    return 1;
}

// Stops the services before the driver module is removed, then waits for the interface to
// disappear. An interface that is not listed counts as already off.
static int ena_off(void)
{
    flags_clear();
    if (wifi_var.dev_id != 0 || lan_iface()) wifi_dis();
    if (!wifi_iface_check()) return 1;
    if (!wifi_module_install(0, 0)) return 0;
    return wifi_iface_wait(0);
}

int wifi_ena(u32 store_flg, const mod_netman_wifi_dev_rec_t *rec)
{
    // dev_rec keeps the last record passed with store_flg set, while dev_rec_run holds the one
    // being applied; with store_flg 0 the two can differ.
    if (store_flg) wifi_var.dev_rec = *rec;
    const u32 mode = rec->wifi_mode;
    int res;
    // Every other mode value, including WIFI_MODE_NONE, WIFI_MODE_OFF and WIFI_MODE_CUR, switches
    // the interface off.
    if (mode != WIFI_MODE_AP && mode != WIFI_MODE_STA && mode != WIFI_MODE_AP_CLONE && mode != WIFI_MODE_STA_LAN) {
        res = ena_off();
    } else if (!ena_prepare(rec)) {
        res = 0;
    } else {
        wifi_var.prot_str[0] = 0;
        // An interface that is not listed needs its module installed first; one that is listed may
        // still carry the previous mode, which is taken down before the new one starts.
        if (!wifi_iface_check()) {
            res = wifi_module_install(1, mode == WIFI_MODE_STA) && wifi_iface_wait(1);
        } else {
            wifi_dis();
            res = 1;
        }
        if (res) {
            res = wifi_wlan_init(1);
            my_printf("[WIFI] %s res: %d\n", "wifi_init", res);
        }
        if (res) {
            if (mode == WIFI_MODE_AP || mode == WIFI_MODE_AP_CLONE) res = ena_ap();
            else if (mode == WIFI_MODE_STA_LAN) res = ena_lan();
            else res = ena_sta();
        }
        if (res) {
            if (wifi_ip_mac_rd(0)) svc_hw_timing_start(SVC_HW_TIMER_WIFI, WIFI_STATUS_MS, 1);
            wifi_var.on_flg = 1;
            // In station mode the first association retry is two status periods away, 2 x 5000 ms
            // = 10 s, which gives the join just begun time to succeed. On a failed set-up this
            // block is skipped and on_flg keeps the 0 from flags_clear.
            wifi_var.online_wait_sec_cnt = mode == WIFI_MODE_STA ? 2 : 0;
        }
    }
    my_printf("[WIFI] %s dev_rec.mode: %d, wifi_var.dev_rec.mode: %d, wifi_var.dev_rec_run.mode: %d\n", "wifi_ena",
              (int)mode, (int)wifi_var.dev_rec.wifi_mode, (int)wifi_var.dev_rec_run.wifi_mode);
    return res;
}
