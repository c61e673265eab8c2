// sim_wifi.cpp: the simulated board's Wi-Fi module, its air and the USB Ethernet adapter. The
// panel's driver, wireless and interface tools are recorded by the platform and answered here; the
// interface requests (the seam wifi_if_ops_t) read this model.
//   module kind 1: "modprobe unifi_sdio" loads it; kind 2: "insmod mlan.ko" then "insmod
//   sd8801.ko"; kind 0: no module answers (the SDIO insmod fails). "wlan0" exists while its
//   driver is loaded and the module has not vanished; "eth1" while "asix.ko" is loaded.
//   Station: wpa_supplicant associates with the access point whose name and passphrase are in
//   wpa_supplicant.conf, and follows it out of range and back; "iwconfig wlan0 essid" associates
//   with an open (or WEP with the key set) network once, and must be given again after a loss.
//   Access point: hostapd (kind 2, from hostapd.conf) or "iwpriv AP_BSS_START" (kind 1) make the
//   module answer its own network name.
//   Without the network harness the interface carries a loopback address of its own
//   (SIM_WIFI_ADR), and a DHCP client gets a lease once associated.
// "route -n" lists a default route for each interface that is up with an address.
// The network harness (wifi host on, accepted only in a process that is alone in its pid
// namespace): on an interface that really exists, ifconfig, route, "killall -TERM udhcpc|dhcpd"
// udhcpc (its lease script writing resolv.conf under the root) and dhcpd (its files under the
// root) run as host programs, reaped by the model (a killall waits for them to end), and the
// address, hardware address and route requests read the real interface. The 4G data link's
// scripts "/etc/ppp/ins.sh" and "/etc/ppp/pon.sh", when the root holds them, run from the root
// (pon.sh for as long as it lasts), and "kill -15 <pid>" is sent: the pid namespace bounds it.
// Driver, iwconfig, iwpriv, hostapd and supplicant commands stay with the model.
// The WPS tools: "wpa_cli_wps scan", "scan_results" (the air's access points with their BSSIDs
// and flags), "wps_pbc BSSID" (an access point whose push button is pressed completes on the second
// status read; one that hangs never does), "status", "set update_config 1" and "save_config" (the
// learnt network written into wpa_supplicant.conf); "iwlist wlan0 scanning" lists the air. The
// supplicant must run for the wpa_cli commands, the driver be loaded for iwlist.
// The camera finder's fping and "arp -an" run as host programs only in the network harness;
// otherwise they are only recorded (no host answers, the ARP list is empty).
// Commands: wifi kind 0|1|2 | wifi ap SSID open|wep|wpa|wpa2 [KEY] SIGNAL | wifi gone SSID |
// wifi wps SSID on|off|hang | wifi vanish | wifi state.
// The air's access points (with their WPS buttons) are kept in <root>/sim/wifi-air.txt, so the
// panel finds its network again after a restart; the module's kind is the board's (sim-init.txt).
#include <errno.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include "network/mod_wifi.h"
#include "runtime/platform.h"
#include "sim/sim_ctl.h"
#include "sim/sim_keep.h"
#include "sim/sim_platform.h"
#include "sim/sim_wifi.h"

namespace {
// The simulated board's own assumptions, named once.
// A /24: the camera finder sweeps the LAN block by block (only recorded without the harness).
constexpr const char *SIM_WIFI_ADR = "127.0.0.3", *SIM_WIFI_MASK = "255.255.255.0", *SIM_WIFI_GW = "127.0.0.1";
constexpr u8 SIM_WIFI_MAC[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, SIM_LAN_MAC[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f};
constexpr const char *SIM_WIFI_PROT = "IEEE 802.11bgn";
constexpr int SIM_FAIL = 2 << 8;         // exit code 2: not a success for the panel
constexpr int SIM_HOST_END_MS = 5000;    // a host program's longest end after "killall -TERM"

struct sim_ap_t {
    std::string ssid, sec, key;          // sec: open, wep, wpa, wpa2
    u32 signal;
    std::string bssid;                   // given when the access point first appears
    u32 wps = 0;                         // 0 no WPS, 1 push button completes, 2 never completes
};

struct sim_wifi_t {
    std::mutex mx;
    u32 kind = 2;
    bool unifi = false, mlan = false, sd8801 = false, asix = false, vanished = false;
    std::vector<sim_ap_t> aps;
    bool supplicant = false;             // running, with the file's network
    std::string sup_ssid, sup_psk;
    std::string essid_req, wep_key;      // iwconfig's association
    bool essid_assoc = false;
    bool hostapd = false, bss = false;
    std::string ap_ssid, bss_ssid;
    bool dhcpc_wlan = false, dhcpc_lan = false;
    bool host = false;                  // the network harness: host tools on real interfaces
    std::vector<std::pair<std::string, pid_t>> kids;    // host programs started: {name, pid}, reaped here
    u32 bssid_cnt = 0;
    std::string wps_bssid;               // the push button's access point ("" none)
    u32 wps_reads = 0;                   // status reads since wps_pbc
    std::string learnt_ssid, learnt_psk; // the network that WPS gave the supplicant
    std::string keep_path;               // where the access points are kept; "" nowhere
};
sim_wifi_t &wm(void)
{
    static sim_wifi_t *m = new sim_wifi_t;       // threads may ask during exit
    return *m;
}

bool wlan_up(const sim_wifi_t &m)
{
    if (m.vanished) return false;
    return (m.kind == 1 && m.unifi) || (m.kind == 2 && m.mlan && m.sd8801);
}

const sim_ap_t *ap_find(const sim_wifi_t &m, const std::string &ssid)
{
    for (const auto &a : m.aps)
        if (a.ssid == ssid) return &a;
    return nullptr;
}

// The network the station is associated with now ("" none).
std::string sta_assoc(sim_wifi_t &m)
{
    if (!wlan_up(m)) return "";
    if (m.supplicant) {
        const sim_ap_t *a = ap_find(m, m.sup_ssid);
        if (a && (a->sec == "wpa" || a->sec == "wpa2") && a->key == m.sup_psk) return a->ssid;
    }
    if (m.essid_assoc) {
        const sim_ap_t *a = ap_find(m, m.essid_req);
        if (a && (a->sec == "open" || (a->sec == "wep" && a->key == m.wep_key))) return a->ssid;
        m.essid_assoc = false;          // lost: iwconfig must ask again
    }
    return "";
}

std::string file_rd(const std::string &board_path)
{
    std::ifstream f(path_map(board_path));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string hex_text(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(strtoul(h.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// wpa_supplicant.conf: the network block's ssid (quoted or hexadecimal) and psk (quoted).
void supplicant_read(sim_wifi_t &m)
{
    m.sup_ssid.clear();
    m.sup_psk.clear();
    std::istringstream in(file_rd("/home/user/new/wpa_supplicant.conf"));
    for (std::string l; std::getline(in, l);) {
        size_t b = l.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        l = l.substr(b);
        auto val = [&](const char *k) -> std::string {
            std::string v = l.substr(strlen(k));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
            return hex_text(v);
        };
        if (l.rfind("ssid=", 0) == 0) m.sup_ssid = val("ssid=");
        else if (l.rfind("psk=", 0) == 0) m.sup_psk = l.size() > 5 && l[4] == '"' ? val("psk=") : l.substr(4);
    }
}

std::string hostapd_ssid(void)
{
    std::istringstream in(file_rd("/home/user/new/hostapd.conf"));
    for (std::string l; std::getline(in, l);)
        if (l.rfind("ssid=", 0) == 0) return l.substr(5);
    return "";
}

bool word_is(const std::string &c, const char *w) { return c == w || c.rfind(std::string(w) + " ", 0) == 0; }
std::string base(const std::string &p) { return p.substr(p.rfind('/') + 1); }

// In the network harness (the process alone in its network, mount and pid namespaces) an
// interface that really exists is served by the host's tools.
bool host_iface(const sim_wifi_t &m, const std::string &iface) { return m.host && if_nametoindex(iface.c_str()) != 0; }

int host_run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::vector<std::string> a = argv;
    const std::string b = base(a[0]);
    for (const char *d : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((std::string(d) + b).c_str(), X_OK) == 0) {
            a[0] = std::string(d) + b;
            break;
        }
    plat_exec_res_t r = plat_exec_direct(a, nullptr, out != nullptr);
    if (out) *out = r.out;
    return r.status;
}

std::vector<std::string> words(const std::string &c)
{
    std::vector<std::string> w;
    std::istringstream in(c);
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

int host_spawn(sim_wifi_t &m, const std::vector<std::string> &argv)
{
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        plat_child_bind(self);
        setsid();
        std::vector<char *> a;
        for (const auto &x : argv) a.push_back(const_cast<char *>(x.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    if (pid > 0) m.kids.push_back({base(argv[0]), pid});
    return pid > 0 ? static_cast<int>(pid) : 0;
}

// The panel is process 1 of the harness's pid namespace, where the board's init reaps the ended
// daemons: the host programs it started are reaped here, those named name awaited up to wait_ms
// (a "killall" then finds them gone: an ended dhcpd left a zombie behind its pid file, and the
// next one refused to start as "already running").
void host_reap(sim_wifi_t &m, const std::string &name, int wait_ms)
{
    for (int left = wait_ms;; left -= 10) {
        bool waiting = false;
        for (auto it = m.kids.begin(); it != m.kids.end();) {
            if (waitpid(it->second, nullptr, WNOHANG) != 0) {
                it = m.kids.erase(it);
                continue;
            }
            waiting |= it->first == name;
            ++it;
        }
        if (!waiting || left <= 0) return;
        usleep(10000);
    }
}

// The DHCP client's lease script: address, default route and name servers under the root.
std::string lease_script(void)
{
    const std::string root = plat_root_get(), path = root + "/ramdisk/udhcpc.script";
    if (FILE *f = fopen(path.c_str(), "w")) {
        fprintf(f, "#!/bin/sh\n"
                   "R='%s'\n"
                   "case \"$1\" in\n"
                   "deconfig) ifconfig \"$interface\" 0.0.0.0 ;;\n"
                   "bound|renew)\n"
                   "  ifconfig \"$interface\" \"$ip\" netmask \"${subnet:-255.255.255.0}\"\n"
                   "  while route del default dev \"$interface\" 2>/dev/null; do :; done\n"
                   "  for r in $router; do route add default gw \"$r\" dev \"$interface\"; break; done\n"
                   "  mkdir -p \"$R/etc\"; : > \"$R/etc/resolv.conf\"\n"
                   "  for d in $dns; do echo \"nameserver $d\" >> \"$R/etc/resolv.conf\"; done ;;\n"
                   "esac\n"
                   "exit 0\n",
                root.c_str());
        fclose(f);
        chmod(path.c_str(), 0700);
    }
    return path;
}

// The access point's DHCP server configuration for the host's dhcpd: the panel's file with its
// reservations include under the root, and the lease file made.
std::string dhcpd_host_conf(void)
{
    const std::string root = plat_root_get(), inc = "/etc/dhcpd-reservations.conf";
    std::string conf = file_rd("/etc/dhcpd.conf");
    for (size_t at = conf.find(inc); at != std::string::npos; at = conf.find(inc, at + root.size() + inc.size()))
        conf.replace(at, inc.size(), root + inc);
    if (access((root + inc).c_str(), F_OK) != 0)
        if (FILE *f = fopen((root + inc).c_str(), "w")) fclose(f);
    for (const char *d : {"/var", "/var/state", "/var/state/dhcp"}) mkdir((root + d).c_str(), 0755);
    const std::string leases = root + "/var/state/dhcp/dhcpd.leases";
    if (access(leases.c_str(), F_OK) != 0)
        if (FILE *f = fopen(leases.c_str(), "w")) fclose(f);
    const std::string path = root + "/ramdisk/dhcpd-host.conf";
    if (FILE *f = fopen(path.c_str(), "w")) {
        fputs(conf.c_str(), f);
        fclose(f);
    }
    return path;
}

int cmd_line(sim_wifi_t &m, const std::string &c, int *st)
{
    *st = 0;
    const std::vector<std::string> w = words(c);
    if (m.host && w.size() >= 2 && w[0] == "ifconfig" && host_iface(m, w[1])) {
        *st = host_run(w);
        return 1;
    }
    if (m.host && w.size() == 3 && w[0] == "killall" && (w[2] == "udhcpc" || w[2] == "dhcpd" || w[2] == "fping")) {
        *st = host_run(w);
        host_reap(m, w[2], SIM_HOST_END_MS);
        return 1;
    }
    if (c == "modprobe unifi_sdio") {
        if (m.kind != 1) *st = SIM_FAIL;
        else m.unifi = true, m.vanished = false;
    } else if (c == "modprobe asix.ko") {
        m.asix = true;
    } else if (word_is(c, "rmmod")) {
        if (c.find("unifi_sdio") != std::string::npos) m.unifi = false, m.vanished = false;
        if (c.find("sd8xxx") != std::string::npos) m.sd8801 = false, m.vanished = false;
        if (c.find("mlan") != std::string::npos && c.find("sd8xxx") == std::string::npos) m.mlan = false;
        if (c.find("asix") != std::string::npos) m.asix = false;
        if (!wlan_up(m)) m.hostapd = m.bss = m.supplicant = m.essid_assoc = false;
    } else if (word_is(c, "insmod")) {
        if (c.find("mlan.ko") != std::string::npos) m.mlan = true;
        else if (c.find("sd8801.ko") != std::string::npos) {
            if (m.kind == 2 && m.mlan) m.sd8801 = true;
            else *st = SIM_FAIL;
        }
    } else if (word_is(c, "killall")) {
        const std::string what = c.substr(c.rfind(' ') + 1);
        if (what == "hostapd") m.hostapd = false;
        else if (what == "wpa_supplicant_wps") m.supplicant = false;
        else if (what == "udhcpc") m.dhcpc_wlan = m.dhcpc_lan = false;
    } else if (word_is(c, "ifconfig")) {
        const bool lan = c.rfind("ifconfig eth1", 0) == 0;
        if (lan ? !m.asix : !wlan_up(m)) *st = SIM_FAIL;
    } else if (word_is(c, "iwpriv")) {
        if (!wlan_up(m) || m.kind != 1) *st = SIM_FAIL;
        else if (c == "iwpriv wlan0 AP_BSS_START") m.bss = true, m.ap_ssid = m.bss_ssid;
        else if (c == "iwpriv wlan0 AP_BSS_STOP") m.bss = false;
    } else if (c == "iwconfig wlan0 key off") {
        m.wep_key.clear();
    } else if (c.find("wpa_supplicant_wps") != std::string::npos && c.find(" -B") != std::string::npos) {
        if (!wlan_up(m)) *st = SIM_FAIL;
        else {
            supplicant_read(m);
            m.supplicant = true;
        }
    } else if (c.find("mlanutl") != std::string::npos || c.find("set_countrycode") != std::string::npos) {
        if (!wlan_up(m)) *st = SIM_FAIL;
    } else {
        return 0;
    }
    return 1;
}

// Under the lock: the access points written to the kept list, one a line
// "ap <ssid hex> <sec> <key hex> <signal> <wps>".
void aps_keep(const sim_wifi_t &m)
{
    if (m.keep_path.empty()) return;
    std::string t;
    for (const auto &a : m.aps)
        t += "ap " + sim_keep_hex(a.ssid) + " " + a.sec + " " + sim_keep_hex(a.key) + " " + std::to_string(a.signal) + " " +
             std::to_string(a.wps) + "\n";
    sim_keep_write(m.keep_path, t);
}

std::string lower(std::string s)
{
    for (char &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string ctl_wifi(const std::vector<std::string> &a, std::string &out)
{
    static const char *const usage =
        "usage: wifi kind 0|1|2 | wifi ap SSID open|wep|wpa|wpa2 [KEY] SIGNAL | wifi gone SSID | wifi wps SSID on|off|hang | "
        "wifi vanish | wifi state | wifi host on|off";
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (a.size() == 3 && a[1] == "kind") {
        if (a[2] != "0" && a[2] != "1" && a[2] != "2") return usage;
        m.kind = static_cast<u32>(a[2][0] - '0');
        return "";
    }
    if (a.size() >= 5 && a[1] == "ap") {
        const std::string sec = lower(a[3]);
        const bool keyed = sec != "open";
        if ((sec != "open" && sec != "wep" && sec != "wpa" && sec != "wpa2") || a.size() != (keyed ? 6u : 5u)) return usage;
        char *end = nullptr;
        const unsigned long sig = strtoul(a.back().c_str(), &end, 10);
        if (*end || sig > 255 || a[2].empty() || a[2].size() > 32) return usage;
        sim_ap_t ap = {a[2], sec, keyed ? a[4] : "", static_cast<u32>(sig)};
        for (auto &x : m.aps)
            if (x.ssid == ap.ssid) {
                ap.bssid = x.bssid;
                ap.wps = x.wps;
                x = ap;
                aps_keep(m);
                return "";
            }
        char b[18];
        snprintf(b, sizeof(b), "02:5e:a1:00:00:%02x", ++m.bssid_cnt & 0xff);
        ap.bssid = b;
        m.aps.push_back(ap);
        aps_keep(m);
        return "";
    }
    if (a.size() == 3 && a[1] == "gone") {
        for (size_t i = 0; i < m.aps.size(); i++)
            if (m.aps[i].ssid == a[2]) {
                m.aps.erase(m.aps.begin() + static_cast<long>(i));
                aps_keep(m);
                return "";
            }
        return "no such access point";
    }
    if (a.size() == 4 && a[1] == "wps" && (a[3] == "on" || a[3] == "off" || a[3] == "hang")) {
        for (auto &x : m.aps)
            if (x.ssid == a[2]) {
                x.wps = a[3] == "on" ? 1 : a[3] == "hang" ? 2 : 0;
                aps_keep(m);
                return "";
            }
        return "no such access point";
    }
    if (a.size() == 3 && a[1] == "host" && (a[2] == "on" || a[2] == "off")) {
        // only a process alone in its pid namespace (the harness) may touch real interfaces
        if (a[2] == "on" && getpid() != 1) return "not in the network harness";
        m.host = a[2] == "on";
        return "";
    }
    if (a.size() == 2 && a[1] == "vanish") {
        m.vanished = true;
        return "";
    }
    if (a.size() == 2 && a[1] == "state") {
        out += "kind " + std::to_string(m.kind) + "\n";
        out += std::string("wlan0 ") + (wlan_up(m) ? "present" : "absent") + "\n";
        out += std::string("eth1 ") + (m.asix ? "present" : "absent") + "\n";
        out += "station " + sta_assoc(m) + "\n";
        out += "ap " + std::string(m.hostapd || m.bss ? m.ap_ssid : "") + "\n";
        for (const auto &x : m.aps) out += "air " + x.ssid + " " + x.sec + " " + std::to_string(x.signal) + "\n";
        return "";
    }
    return usage;
}

// clock skip MS: the board's monotonic clock jumps forward (the panel's periodic work comes at once).
// clock hold on|off: it stands still but for skips, so that a count of its seconds does not take
// the host's; or runs on.
std::string ctl_clock(const std::vector<std::string> &a, std::string & /*out*/)
{
    if (a.size() == 3 && a[1] == "hold" && (a[2] == "on" || a[2] == "off")) {
        sim_mono_hold_set(a[2] == "on");
        return "";
    }
    char *end = nullptr;
    const unsigned long ms = a.size() == 3 && a[1] == "skip" ? strtoul(a[2].c_str(), &end, 10) : 0;
    if (!ms || *end || ms > 3600000) return "usage: clock skip <ms> (1..3600000) | clock hold on|off";
    sim_mono_skip(static_cast<u64>(ms) * 1000000ull);
    return "";
}

const int ctl_wifi_reg = [] {
    sim_ctl_cmd_add("clock", "clock skip <ms> | hold on|off: the monotonic clock jumps forward, stands still but for skips, runs on",
                    ctl_clock);
    sim_ctl_cmd_add("wifi", "wifi kind 0|1|2 | ap SSID open|wep|wpa|wpa2 [KEY] SIGNAL | gone SSID | wps SSID on|off|hang | vanish | state | host on|off: the Wi-Fi module and its air", ctl_wifi);
    return 1;
}();

// ---- the WPS tools and the wireless scan ----
std::string ap_flags(const sim_ap_t &a)
{
    std::string f = a.sec == "wpa2" ? "[WPA2-PSK-CCMP]" : a.sec == "wpa" ? "[WPA-PSK-CCMP+TKIP]" : a.sec == "wep" ? "[WEP]" : "";
    if (a.wps) f += "[WPS]";
    return f + "[ESS]";
}

// The signal byte as dBm (the byte is the level the driver reports, 0..255 as -100..-40 dBm).
int ap_dbm(const sim_ap_t &a) { return -100 + static_cast<int>(a.signal * 60 / 255); }

void supplicant_file_wr(const sim_wifi_t &m)
{
    std::string t = "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=root\nupdate_config=1\n\n";
    t += "network={\n\tssid=\"" + m.learnt_ssid + "\"\n\tpsk=\"" + m.learnt_psk + "\"\n\tkey_mgmt=WPA-PSK\n}\n";
    if (FILE *f = fopen(path_map("/home/user/new/wpa_supplicant.conf").c_str(), "w")) {
        fputs(t.c_str(), f);
        fclose(f);
    }
}

// wpa_cli's answers: the wait status (its text into out).
int wpa_cli(sim_wifi_t &m, const std::vector<std::string> &argv, std::string *out)
{
    std::string o;
    int st = 0;
    if (!m.supplicant || !wlan_up(m)) {
        o = "Failed to connect to non-global ctrl_ifname: wlan0  error: No such file or directory\n";
        st = 255 << 8;
    } else if (argv.size() == 2 && argv[1] == "scan") {
        o = "OK\n";
    } else if (argv.size() == 2 && argv[1] == "scan_results") {
        o = "bssid / frequency / signal level / flags / ssid\n";
        for (const auto &a : m.aps)
            o += a.bssid + "\t2437\t" + std::to_string(ap_dbm(a)) + "\t" + ap_flags(a) + "\t" + a.ssid + "\n";
    } else if (argv.size() == 3 && argv[1] == "wps_pbc") {
        m.wps_bssid = lower(argv[2]);
        m.wps_reads = 0;
        m.sup_ssid.clear();                  // the other networks are left for the run
        o = "OK\n";
    } else if (argv.size() == 2 && argv[1] == "status") {
        const sim_ap_t *ap = nullptr;
        for (const auto &a : m.aps)
            if (a.bssid == m.wps_bssid) ap = &a;
        if (ap && ap->wps == 1 && ++m.wps_reads >= 2) {
            m.learnt_ssid = ap->ssid, m.learnt_psk = ap->key;
            m.sup_ssid = ap->ssid, m.sup_psk = ap->key;
            m.wps_bssid.clear();
        }
        const sim_ap_t *cur = m.wps_bssid.empty() ? ap_find(m, sta_assoc(m)) : nullptr;   // a WPS run: scanning
        if (cur) o = "bssid=" + cur->bssid + "\nfreq=2437\nssid=" + cur->ssid + "\nid=0\nmode=station\n"
                     "pairwise_cipher=CCMP\ngroup_cipher=CCMP\nkey_mgmt=WPA2-PSK\nwpa_state=COMPLETED\n";
        else o = std::string("wpa_state=") + (m.wps_bssid.empty() ? "DISCONNECTED" : "SCANNING") + "\n";
        o += "address=00:1a:2b:3c:4d:5e\n";
    } else if (argv.size() == 4 && argv[1] == "set" && argv[2] == "update_config") {
        o = "OK\n";
    } else if (argv.size() == 2 && argv[1] == "save_config") {
        if (m.learnt_ssid.empty()) {
            o = "FAIL\n";
            st = 1 << 8;
        } else {
            supplicant_file_wr(m);
            o = "OK\n";
        }
    } else {
        o = "Unknown command\n";
        st = 1 << 8;
    }
    if (out) *out = o;
    return st;
}

std::string iwlist_text(const sim_wifi_t &m)
{
    std::string o = "wlan0     Scan completed :\n";
    int n = 0;
    for (const auto &a : m.aps) {
        char h[64];
        snprintf(h, sizeof(h), "          Cell %02d - Address: %s\n", ++n, lower(a.bssid).c_str());
        std::string mac = h;
        for (size_t i = mac.find("Address: ") + 9; i < mac.size(); i++) mac[i] = static_cast<char>(toupper(mac[i]));
        o += mac;
        o += "                    Channel:6\n                    Frequency:2.437 GHz (Channel 6)\n";
        o += "                    Quality=" + std::to_string(a.signal * 70 / 255) + "/70  Signal level=" +
             std::to_string(ap_dbm(a)) + " dBm\n";
        o += std::string("                    Encryption key:") + (a.sec == "open" ? "off" : "on") + "\n";
        o += "                    ESSID:\"" + a.ssid + "\"\n";
        if (a.sec == "wpa2") o += "                    IE: IEEE 802.11i/WPA2 Version 1\n";
        if (a.sec == "wpa") o += "                    IE: WPA Version 1\n";
    }
    return o;
}

// ---- the interface seam ----
int sim_present(const char *iface, char *prot)
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (prot) prot[0] = 0;
    if (iface && !strcmp(iface, "eth1")) return m.asix && (!m.host || host_iface(m, iface)) ? 1 : 0;
    if (!iface || strcmp(iface, "wlan0") != 0 || !wlan_up(m)) return 0;
    if (prot) snprintf(prot, WIFI_PROT_STR_SIZE, "%s", SIM_WIFI_PROT);
    return 1;
}

int sim_essid_get(const char *iface, char *essid, int *err)
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (!iface || strcmp(iface, "wlan0") != 0 || !wlan_up(m)) {
        if (err) *err = ENODEV;
        return 0;
    }
    std::string e = (m.hostapd || m.bss) ? m.ap_ssid : sta_assoc(m);
    snprintf(essid, 33, "%s", e.c_str());
    return 1;
}

int sim_level_get(const char *iface, u8 *level)
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (!iface || strcmp(iface, "wlan0") != 0 || !wlan_up(m)) return 0;
    const sim_ap_t *a = ap_find(m, sta_assoc(m));
    if (!a) return 0;
    *level = static_cast<u8>(a->signal);
    return 1;
}

bool iface_live(sim_wifi_t &m, const char *iface)
{
    if (!iface) return false;
    if (!strcmp(iface, "eth1")) return m.asix;
    return !strcmp(iface, "wlan0") && wlan_up(m);
}

int sim_adr_get(const char *iface, char *adr, char *netmask)
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (!iface_live(m, iface)) return 0;
    if (host_iface(m, iface)) return wifi_if_board_ops.adr_get(iface, adr, netmask);
    if (adr) snprintf(adr, 16, "%s", SIM_WIFI_ADR);
    if (netmask) snprintf(netmask, 16, "%s", SIM_WIFI_MASK);
    return 1;
}

int sim_mac_get(const char *iface, u8 mac[6])
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (!iface_live(m, iface)) return 0;
    if (host_iface(m, iface)) return wifi_if_board_ops.mac_get(iface, mac);
    memcpy(mac, strcmp(iface, "eth1") ? SIM_WIFI_MAC : SIM_LAN_MAC, 6);
    return 1;
}

// The lease's default route: once the DHCP client runs on a link that is up.
int sim_gw_get(const char *iface, char *gw)
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    if (!iface_live(m, iface)) return 0;
    if (host_iface(m, iface)) {
        std::ifstream f("/proc/net/route");            // the namespace's own table, not the root's
        std::stringstream ss;
        ss << f.rdbuf();
        return wifi_route_gw_parse(ss.str(), iface, gw);
    }
    const bool lan = !strcmp(iface, "eth1");
    if (lan ? !m.dhcpc_lan : !(m.dhcpc_wlan && !sta_assoc(m).empty())) return 0;
    snprintf(gw, 16, "%s", SIM_WIFI_GW);
    return 1;
}
}   // namespace

const wifi_if_ops_t wifi_if_sim_ops = {
    .present = sim_present,
    .essid_get = sim_essid_get,
    .level_get = sim_level_get,
    .adr_get = sim_adr_get,
    .mac_get = sim_mac_get,
    .gw_get = sim_gw_get,
};

namespace {
// The harness's share of the 4G data link's commands: 1 when cmd is one (its wait status in
// *status). Runs without the model's lock: the start script lasts as long as the link.
int ppp_host_cmd(const std::string &cmd, int *status)
{
    if (cmd == "/etc/ppp/ins.sh" || cmd == "/etc/ppp/pon.sh") {
        const std::string path = path_map(cmd);
        if (access(path.c_str(), X_OK) != 0) return 0;          // no stand-in: recorded only
        *status = plat_exec_direct({path}, nullptr, false).status;
        return 1;
    }
    const std::vector<std::string> w = words(cmd);
    if (w.size() == 3 && w[0] == "kill" && w[1] == "-15") {
        char *end = nullptr;
        const long pid = strtol(w[2].c_str(), &end, 10);
        if (*end || pid <= 1 || pid > 0x3FFFFFFF) return 0;
        *status = kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : SIM_FAIL;
        return 1;
    }
    return 0;
}
}   // namespace

int sim_wifi_shell(const std::string &cmd, int *status)
{
    sim_wifi_t &m = wm();
    std::unique_lock<std::mutex> g(m.mx);
    if (m.host) {
        g.unlock();
        if (ppp_host_cmd(cmd, status)) return 1;
        g.lock();
    }
    return cmd_line(m, cmd, status);
}

int sim_wifi_exec(const std::vector<std::string> &argv, int *status, std::string *out)
{
    if (argv.empty()) return 0;
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    const std::string b = base(argv[0]);
    *status = 0;
    if (b == "route" && m.host) {
        *status = host_run(argv, out);
        return 1;
    }
    if (b == "route") {
        // the table lists the interfaces that are up with an address; changes are only recorded
        if (argv.size() == 2 && argv[1] == "-n" && out) {
            *out = "Kernel IP routing table\nDestination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";
            if (wlan_up(m) && (m.hostapd || m.bss || !sta_assoc(m).empty()))
                *out += std::string("0.0.0.0         ") + SIM_WIFI_GW + "       0.0.0.0         UG    0      0        0 wlan0\n";
            if (m.asix) *out += std::string("0.0.0.0         ") + SIM_WIFI_GW + "       0.0.0.0         UG    0      0        0 eth1\n";
        }
        return 1;
    }
    if (b == "wpa_cli_wps") {
        *status = wpa_cli(m, argv, out);
        return 1;
    }
    if (b == "iwlist") {
        if (argv.size() != 3 || argv[1] != "wlan0" || argv[2] != "scanning" || !wlan_up(m)) *status = 255 << 8;
        else if (out) *out = iwlist_text(m);
        return 1;
    }
    if (b == "fping" || b == "arp") {
        if (m.host) *status = host_run(argv, out);          // the harness's own network only
        return 1;
    }
    if (b == "iwconfig" && argv.size() == 4 && argv[1] == "wlan0") {
        if (!wlan_up(m)) *status = SIM_FAIL;
        else if (argv[2] == "essid") m.essid_req = argv[3], m.essid_assoc = true;
        else if (argv[2] == "key") m.wep_key = argv[3];
        return 1;
    }
    if (b == "iwpriv" && argv.size() == 4 && argv[2] == "AP_SET_CFG") {
        if (!wlan_up(m) || m.kind != 1) {
            *status = SIM_FAIL;
            return 1;
        }
        const std::string &c = argv[3];
        const size_t s = c.find("SSID=\""), e = s == std::string::npos ? s : c.find('"', s + 6);
        if (e == std::string::npos) *status = SIM_FAIL;
        else m.bss_ssid = c.substr(s + 6, e - s - 6);
        return 1;
    }
    return 0;
}

int sim_wifi_spawn(const std::vector<std::string> &argv, int *pid)
{
    if (argv.empty()) return 0;
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    host_reap(m, "", 0);                    // those that ended on their own (udhcpc -q)
    const std::string b = base(argv[0]);
    if (b == "hostapd") {
        if (!wlan_up(m) || m.kind != 2) {
            *pid = 0;
            return 1;
        }
        m.ap_ssid = hostapd_ssid();
        m.hostapd = !m.ap_ssid.empty();
        *pid = m.hostapd ? 999998 : 0;
        return 1;
    }
    if (b == "udhcpc" && host_iface(m, argv.back())) {
        (argv.back() == "eth1" ? m.dhcpc_lan : m.dhcpc_wlan) = true;
        *pid = host_spawn(m, {"/usr/sbin/udhcpc", "-q", "-f", "-i", argv.back(), "-s", lease_script()});
        return 1;
    }
    if (b == "udhcpc") {
        const bool lan = argv.back() == "eth1";
        if (lan ? !m.asix : !wlan_up(m)) {
            *pid = 0;
            return 1;
        }
        (lan ? m.dhcpc_lan : m.dhcpc_wlan) = true;
        *pid = 999997;
        return 1;
    }
    if (b == "dhcpd" && host_iface(m, argv.back())) {
        const std::string root = plat_root_get(), conf = dhcpd_host_conf();
        *pid = host_spawn(m, {"/usr/sbin/dhcpd", "-f", "-q", "-4", "-cf", conf, "-lf", root + "/var/state/dhcp/dhcpd.leases",
                           "-pf", root + "/ramdisk/dhcpd.pid", argv.back()});
        return 1;
    }
    if (b == "dhcpd") {
        *pid = wlan_up(m) ? 999996 : 0;
        return 1;
    }
    return 0;
}

void sim_wifi_keep(const std::string &path)
{
    sim_wifi_t &m = wm();
    std::lock_guard<std::mutex> g(m.mx);
    m.keep_path = path;
    for (const auto &w : sim_keep_read(path)) {
        char *end = nullptr;
        const unsigned long sig = w.size() == 6 ? strtoul(w[4].c_str(), &end, 10) : 256;
        const std::string ssid = w.size() == 6 ? sim_keep_unhex(w[1]) : "";
        if (w[0] != "ap" || sig > 255 || *end || ssid.empty() || ssid.size() > 32 || ap_find(m, ssid) ||
            (w[2] != "open" && w[2] != "wep" && w[2] != "wpa" && w[2] != "wpa2") || (w[5] != "0" && w[5] != "1" && w[5] != "2"))
            continue;
        sim_ap_t ap = {ssid, w[2], sim_keep_unhex(w[3]), static_cast<u32>(sig)};
        ap.wps = static_cast<u32>(w[5][0] - '0');
        char b[18];
        snprintf(b, sizeof(b), "02:5e:a1:00:00:%02x", ++m.bssid_cnt & 0xff);
        ap.bssid = b;
        m.aps.push_back(ap);
    }
}
