// mod_wifi.cpp: MOD_WIFI, the network hardware: kernel drivers, module kind detection, the
// convention for running tools, and its events. The set-up is mod_wifi_ena.cpp, the link status
// mod_wifi_status.cpp.
//   MOD_EVE_INSTALL               clear wifi_var, set the first-initialisation flag
//   MOD_EVE_EXIT                  apply dev_rec again
//   MOD_EVE_START                 bind timer 0, neighbour table sizes
//   MOD_EVE_SYSTEM_TIMER          timer 0: status update
//   MOD_EVE_WIFI_INIT_REQ         {wifi_init_req_par_t} apply a configuration, answer 124
//   MOD_EVE_WIFI_DHCPD_RESTART    restart the access point's DHCP server
//   MOD_EVE_WIFI_WPS_REQ          {wifi_wps_req_par_t} the WPS pairing (mod_wifi_wps.cpp)
//   MOD_EVE_WIFI_AP_SCAN_REQ      {mod_wifi_ap_scan_req_t} the access-point scan (mod_wifi_wps.cpp)
#include "network/mod_wifi.h"
#include "network/mod_wifi_wps.h"
#include "network/mod_ppp.h"
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "network/network.h"
#include "transport/transport.h"

wifi_var_t wifi_var;

int wifi_ap_init_dhcpd(u32 flag);

static const wifi_if_ops_t *if_ops;

// A null argument picks the built-in set for the platform, simulated or board. wifi_if_ops relies
// on this at first use, so a set installed earlier stays in force.
void wifi_if_install(const wifi_if_ops_t *ops)
{
    if_ops = ops ? ops : (plat_is_sim() ? &wifi_if_sim_ops : &wifi_if_board_ops);
}

const wifi_if_ops_t *wifi_if_ops(void)
{
    if (!if_ops) wifi_if_install(nullptr);
    return if_ops;
}

static void (*pause_fn)(u32 ms);
void wifi_pause_fn_set(void (*fn)(u32 ms)) { pause_fn = fn; }

// Waits for at least ms rounded up to whole tics, unless a replacement function is installed,
// which then does all the waiting. The wait can end early at shutdown, so callers must not take
// the return as proof that the time has passed.
void wifi_pause_ms(u32 ms)
{
    if (pause_fn) {
        pause_fn(ms);
        return;
    }
    // 500 ms gives 5 tics, 1 ms gives 1, and 0 gives none and returns at once. The unsigned
    // difference from t0 stays right when the tic counter wraps.
    const u32 t0 = svc_tic_get(), tics = (ms + 99) / 100;
    for (u32 gone; (gone = svc_tic_get() - t0) < tics;) {
        // the process is ending (MOD_CEN's exit or a signal): the module threads do not wait
        if ((sys_flg_get(sys.exit_flg) || sys_flg_get(sys.stay_alive_flg)) && mod_get_self_id() != MOD_NUM) return;
        // a tic is 100 ms: the last one is awaited in 10 ms steps, the others a tic at a time
        usleep(tics - gone > 1 ? 100000 : 10000);
    }
}

// These are wait statuses with the exit code in the high byte: 256 is exit code 1 and 1792 is exit
// code 7. Both count as success along with 0, so a killall that finds no process, exit code 1,
// does not stop a sequence.
int wifi_res_ok(int status) { return status == 0 || status == 256 || status == 1792; }

static int wifi_res_log(const char *cmd, int st)
{
    if (wifi_res_ok(st)) return 1;
    my_printf("[WIFI] %s %s res: %d\n", "wifi_system", cmd, st);
    if (st < 0) my_printf("[WIFI] %s %s errno: %d\n", "wifi_system", cmd, errno);
    return 0;
}

int wifi_cmd_once(const char *cmd) { return wifi_res_log(cmd, my_system(cmd)); }

// Tries up to five times and pauses a second after each failure, the last one included, so a
// command that keeps failing holds the caller for about five seconds plus its own run time.
int wifi_cmd_retry(const char *cmd)
{
    for (int i = 0; i < 5; i++) {
        if (wifi_cmd_once(cmd)) return 1;
        wifi_pause_ms(1000);
    }
    return 0;
}

// Same retry scheme for an argument list. argv must hold at least the program name, as argv[0] is
// read for the log.
int wifi_exec_retry(const std::vector<std::string> &argv)
{
    for (int i = 0; i < 5; i++) {
        if (wifi_res_log(argv[0].c_str(), my_exec(argv))) return 1;
        wifi_pause_ms(1000);
    }
    return 0;
}

int wifi_iface_check(void)
{
    char prot[WIFI_PROT_STR_SIZE] = "";
    if (!wifi_if_ops()->present(sys.wifi_iface_str, prot)) return 0;
    // An empty name leaves prot_str as it was. That is why the waiting loops clear it before each
    // check: otherwise the name of an earlier module could remain.
    if (prot[0]) {
        memcpy(wifi_var.prot_str, prot, sizeof(wifi_var.prot_str));
        my_printf("[WIFI] %s interface %s is wireless: %s\n", "network_iface_check", sys.wifi_iface_str, prot);
    }
    return 1;
}

// Waits for the interface to appear, or with present 0 to vanish. It makes 21 checks half a second
// apart, so it gives up after about 10.5 seconds.
int wifi_iface_wait(u32 present)
{
    for (int i = 0; i < 21; i++) {
        wifi_var.prot_str[0] = 0;
        if ((wifi_iface_check() != 0) == (present != 0)) return 1;
        wifi_pause_ms(500);
    }
    return 0;
}

static int iface_wait_sec(u32 n)
{
    for (u32 i = 0; i < n; i++) {
        wifi_var.prot_str[0] = 0;
        if (wifi_iface_check()) return 1;
        wifi_pause_ms(1000);
    }
    return 0;
}

static std::string mod_path(const char *file) { return std::string(WIFI_MOD_DIR) + file; }

static int insmod_sd8801(u32 sta_flg)
{
    std::string c = "insmod " + mod_path("sd8801.ko") +
                    (sta_flg ? " cfg80211_wext=0xf sta_name=wlan drv_mode=1" : " cfg80211_wext=0xf uap_name=wlan drv_mode=2");
    return wifi_cmd_once(c.c_str());
}

// The 13-channel test of the kind-1 module: an access point on channel 12 started and stopped.
static void wifi_dev_13_ch_tst(void)
{
    // The chain stops at the first command that still fails after its retries. The stop and down
    // commands below run in either case, so a half-started access point is not left up.
    int ok = wifi_cmd_retry("ifconfig wlan0 192.168.1.1 netmask 255.255.255.0") &&
             wifi_cmd_retry("iwpriv wlan0 AP_SET_CFG ASCII_CMD=AP_CFG,SSID=\"AP_TEST\",SEC=\"open\",KEY=0,CHANNEL=12,"
                            "PREAMBLE=0,MAX_SCB=8,END") &&
             wifi_cmd_retry("iwpriv wlan0 AP_BSS_START");
    wifi_cmd_once("iwpriv wlan0 AP_BSS_STOP");
    __atomic_store_n(&wifi_var.ch13_flg, ok ? 1u : 0u, __ATOMIC_RELAXED);
    wifi_cmd_once("ifconfig wlan0 down");
    my_printf("[WIFI] %s res: %ld\n", "wifi_dev_13_ch_tst", (long)ok);
}

// Finds the module kind by trying the drivers in turn. dev_id is set only once an interface has
// appeared; after a failure it stays 0, so the next install detects again.
static int install_detect(u32 sta_flg)
{
    // A driver that loads but brings up no interface within 11 checks also leads to the second
    // kind.
    if (wifi_cmd_once("modprobe unifi_sdio") && iface_wait_sec(11)) {
        wifi_var.dev_id = 1;
        wifi_dev_13_ch_tst();
        return 1;
    }
    // The first driver and its helper have to go before the second is tried, and if either cannot
    // be removed the detection ends here.
    if (!wifi_cmd_once("killall -TERM unifi_helper")) {
        wifi_pause_ms(500);
        return 0;
    }
    wifi_pause_ms(500);
    if (!wifi_cmd_once("rmmod -f unifi_sdio")) return 0;
    // mlan is loaded before sd8801.ko, and the removals run the other way round, sd8xxx before
    // mlan.
    if (!wifi_cmd_once(("insmod " + mod_path("mlan.ko")).c_str())) return 0;
    if (!insmod_sd8801(sta_flg)) return 0;
    if (!iface_wait_sec(11)) {
        wifi_cmd_once("rmmod -f sd8xxx");
        wifi_cmd_once("rmmod -f mlan");
        return 0;
    }
    wifi_var.dev_id = 2;
    // Kind 2 gets the 13-channel flag without a test; only kind 1 goes through wifi_dev_13_ch_tst.
    __atomic_store_n(&wifi_var.ch13_flg, 1u, __ATOMIC_RELAXED);
    return 1;
}

// Reloads the driver of a module kind already found. Failed removals do not stop it, they merely
// skip the pause; the result comes from the loading commands alone.
static int install_known(u32 sta_flg)
{
    my_printf("[WIFI] %s REMOVE DRIVER BEFORE INS\n", "wifi_module_install");
    if (wifi_var.dev_id == 1) {
        if (wifi_cmd_once("killall -TERM unifi_helper")) wifi_pause_ms(500);
        if (wifi_cmd_once("rmmod -f unifi_sdio")) wifi_pause_ms(500);
        // For kind 1 the hardware reset happens only on request, and the flag is cleared so that
        // one request gives one reset. Kind 2 is reset on each pass.
        if (sys_flg_get(sys.wifi_hw_reset_ena_flg)) {
            sys_flg_set(sys.wifi_hw_reset_ena_flg, 0);
            svc_hw_wifi_res_on(1);
            wifi_pause_ms(1000);
            svc_hw_wifi_res_on(0);
        }
        return wifi_cmd_once("modprobe unifi_sdio");
    }
    if (wifi_cmd_once("rmmod -f sd8xxx")) wifi_pause_ms(500);
    if (wifi_cmd_once("rmmod -f mlan")) wifi_pause_ms(500);
    sys_flg_set(sys.wifi_hw_reset_ena_flg, 0);
    my_printf("[WIFI] %s APPLY HW RESET ini\n", "wifi_module_install");
    svc_hw_wifi_res_on(1);
    wifi_pause_ms(2000);
    svc_hw_wifi_res_on(0);
    my_printf("[WIFI] %s APPLY HW RESET end\n", "wifi_module_install");
    return wifi_cmd_once(("insmod " + mod_path("mlan.ko")).c_str()) && insmod_sd8801(sta_flg);
}

// Loads or removes the driver of the configured interface. eth1 takes the asix driver and skips
// the module kinds altogether. wifi_ins_flg changes only on success, so after a failure it still
// shows the previous state.
int wifi_module_install(u32 ins_flg, u32 sta_flg)
{
    my_printf("[WIFI] %s flag: %d, hw_reset: %d, dev_id: %d\n", "wifi_module_install", (int)ins_flg,
              (int)sys_flg_get(sys.wifi_hw_reset_ena_flg), (int)wifi_var.dev_id);
    const bool lan = strcmp(sys.wifi_iface_str, "eth1") == 0;
    int res;
    if (ins_flg) {
        if (lan) res = wifi_cmd_once("modprobe asix.ko");
        else if (wifi_var.dev_id == 0) res = install_detect(sta_flg);
        else res = install_known(sta_flg);
        if (res) {
            sys_flg_set(sys.wifi_ins_flg, 1);
            // The country code is set after each successful load of kind 2, by the script if it
            // exists, otherwise as EU. The outcome of these commands does not alter res.
            if (!lan && wifi_var.dev_id == 2) {
                if (access(path_map("/home/user/new/set_countrycode.sh").c_str(), F_OK) == 0) {
                    my_printf("%s Run set_countrycode.sh\n", "wifi_module_install");
                    wifi_cmd_once("/home/user/new/set_countrycode.sh");
                } else {
                    wifi_cmd_once("/home/user/new/mlanutl wlan0 countrycode EU");
                }
                my_system("/home/user/new/mlanutl wlan0 countrycode");
            }
        }
    } else if (lan) {
        res = wifi_cmd_once("rmmod -f asix.ko");
        if (res) sys_flg_set(sys.wifi_ins_flg, 0);
    } else {
        res = 1;
        // With dev_id 0 the kind is unknown, so both this block and the next one run, and res then
        // holds the outcome of the second. Kind 1 runs just this one, kind 2 just the next.
        if (wifi_var.dev_id <= 1) {
            res = wifi_cmd_once("killall -TERM unifi_helper");
            if (!res) {
                wifi_pause_ms(500);
            } else {
                wifi_pause_ms(500);
                res = wifi_cmd_once("rmmod -f unifi_sdio");
            }
        }
        if (wifi_var.dev_id == 0 || wifi_var.dev_id == 2) {
            res = wifi_cmd_once("rmmod -f sd8xxx");
            if (res) res = wifi_cmd_once("rmmod -f mlan");
        }
        if (res) sys_flg_set(sys.wifi_ins_flg, 0);
    }
    my_printf("[WIFI] %s END wifi_var.dev_id: %d\n", "wifi_module_install", (int)wifi_var.dev_id);
    my_printf("[WIFI] %s res: %d\n", "wifi_module_install", res);
    return res;
}

// Chooses the failure code for the confirmation, where 0 means success. A station with an open
// network or DHCP gives 2, one with a key and a fixed address gives 1, LAN mode gives 2, and the
// other modes give 1.
u32 wifi_init_fail_res(const mod_netman_wifi_dev_rec_t *run)
{
    if (run->wifi_mode == WIFI_MODE_STA_LAN) return 2;
    if (run->wifi_mode == WIFI_MODE_STA)
        return run->client.client_auth == WIFI_AUTH_NONE || run->client.client_dhcp_ena ? 2 : 1;
    return 1;
}

// Applies a configuration from start to end under the PPP and WIFI locks, then confirms to
// MOD_NETMAN. The confirmation is sent on failure too, with the code from wifi_init_fail_res.
static void wifi_init_req(const wifi_init_req_par_t *req)
{
    {
        // The flag is raised before ppp_wake, so a thread woken by it can already see that an
        // initialisation is waiting.
        sys_guard g(SYS_MUTEX_WIFI_INI);
        sys.wifi_init_flg = 1;
    }
    ppp_wake();
    my_printf("[PPP ] MUTEX WIFI_INI entering \n");
    // PPP is taken before WIFI and released after it. Code that needs both must keep this order,
    // or two threads could each hold one lock and wait for the other.
    sys_lock(SYS_MUTEX_PPP);
    sys_lock(SYS_MUTEX_WIFI);
    my_printf("[PPP ] MUTEX WIFI_INI entered \n");
    // Cloud connections and both SSH entries are dealt with before wifi_ena changes the network
    // under them.
    mod_tcp_server_disconnect(TCP_SERVER_APK_CLOUD);
    mod_tcp_server_disconnect(TCP_SERVER_WS_CLOUD);
    app_db_set_rec_t set = {};
    // If the settings cannot be loaded, the cloud flag is passed as 0.
    mod_ssh_ena(app_db_set_load(&set) ? set.cloud_ena_flg : 0, 0, 0);
    mod_ssh_ena(0, 1, 0);
    // the first configuration to apply (an OFF on the way to it does not count)
    if (wifi_var.first_ini_flg && req->rec.wifi_mode != WIFI_MODE_OFF) {
        wifi_var.first_ini_flg = 0;
        if (req->rec.wifi_mode != WIFI_MODE_STA) {
            wifi_ap_scan(1);
            wifi_ap_scan(0);
        }
    }
    const int ok = wifi_ena(1, &req->rec);
    wifi_init_cfm_par_t cfm = {};
    cfm.result = ok ? 0 : wifi_init_fail_res(&wifi_var.dev_rec_run);
    memcpy(cfm.mac, wifi_var.mac, sizeof(cfm.mac));
    memcpy(cfm.prot_str, wifi_var.prot_str, sizeof(cfm.prot_str));
    cfm.prot_str[sizeof(cfm.prot_str) - 1] = 0;
    mod_send(MOD_NETMAN, MOD_EVE_WIFI_INIT_CFM, &cfm);
    wifi_status_upd(1);
    my_printf("[PPP ] MUTEX WIFI_INI leaving \n");
    sys_unlock(SYS_MUTEX_WIFI);
    sys_unlock(SYS_MUTEX_PPP);
    my_printf("[PPP ] MUTEX WIFI_INI leaved \n");
}

// Without enable no scan takes place and the result is 1. With it, wifi_ap_scan(0) follows the
// scan whether or not it succeeded.
static void wifi_scan_req(mod_wifi_ap_scan_req_t *req)
{
    u32 res = req->enable ? static_cast<u32>(wifi_ap_scan(1)) : 1;
    if (req->enable) wifi_ap_scan(0);
    // The handle is the address of the requester's reply block, carried as a 64-bit number; 0
    // means that nobody waits for an answer.
    auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(req->reply_hdl));
    if (!reply) return;
    reply->result = res;
    // The result is written first and done is released last, so a waiter that sees done through an
    // acquiring read also sees the result.
    __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
}

static void wifi_neigh_set(void)
{
    static const char *const f[3][2] = {{"gc_thresh1", "2048"}, {"gc_thresh2", "4096"}, {"gc_thresh3", "8192"}};
    for (const auto &e : f) {
        std::string p = path_map(std::string("/proc/sys/net/ipv4/neigh/default/") + e[0]);
        // An entry that cannot be opened is skipped silently, and the remaining limits are still
        // written.
        if (FILE *fp = fopen(p.c_str(), "w")) {
            fputs(e[1], fp);
            fclose(fp);
        }
    }
}

int mod_wifi(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        // Also puts dev_id back to 0, so the first module install detects the kind again.
        wifi_var = {};
        wifi_var.first_ini_flg = 1;
        break;
    case MOD_EVE_EXIT:
        wifi_ena(1, &wifi_var.dev_rec);
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_WIFI, MOD_WIFI, MOD_WIFI, 1);
        wifi_neigh_set();
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_WIFI) wifi_status_upd(0);
        break;
    case MOD_EVE_WIFI_INIT_REQ:
        wifi_init_req(static_cast<const wifi_init_req_par_t *>(par));
        break;
    case MOD_EVE_WIFI_DHCPD_RESTART:
        wifi_ap_init_dhcpd(1);
        break;
    case MOD_EVE_WIFI_WPS_REQ:
        if (par) sta_wps_proc(static_cast<const wifi_wps_req_par_t *>(par));
        break;
    case MOD_EVE_WIFI_AP_SCAN_REQ:
        wifi_scan_req(static_cast<mod_wifi_ap_scan_req_t *>(par));
        break;
    default: break;
    }
    return 1;
}

// Sends a request to MOD_WIFI and blocks until its reply block is filled. It returns 0 for a null
// request, a failed allocation, a failed send or no answer, so a caller cannot tell these from a
// result of 0. The event must be one whose handler fills the reply, as wifi_scan_req does.
u32 mod_wifi_req_cfm(u32 eve_id, mod_wifi_ap_scan_req_t *req)
{
    if (!req) return 0;
    auto *reply = static_cast<mod_reply_t *>(mod_reply_alloc(sizeof(mod_reply_t)));
    if (!reply) return 0;
    req->reply_hdl = static_cast<u64>(reinterpret_cast<uintptr_t>(reply));
    u32 res = 0;
    if (!mod_send(MOD_WIFI, eve_id, req)) my_printf("[WIFI] mod_wifi_req_cfm: request %u not sent\n", eve_id);
    else if (mod_reply_wait(reply, MOD_WIFI, 300000)) res = reply->result;
    else my_printf("[WIFI] mod_wifi_req_cfm: request %u not answered\n", eve_id);
    mod_reply_free(reply);
    return res;
}

// Reads 0 after a failed channel test, and also before any module kind has been detected.
u32 mod_wifi_dev_13_ch_tst(void) { return __atomic_load_n(&wifi_var.ch13_flg, __ATOMIC_RELAXED); }
