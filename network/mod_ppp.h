// mod_ppp.h: inside MOD_PPP, the 4G modem's PPP data link and the internet probes (mod_ppp*.cpp):
// the state record, the seams the tests set and the steps the threads run.
#pragma once
#include "runtime/types.h"

inline constexpr u32 PPP_CYCLE_MS = 250;
inline constexpr u32 PPP_STEP_TICS = 50, PPP_WAIT_TICS = 300;     // 5 s and 30 s in 100 ms tics
inline constexpr const char *PPP_IFACE = "ppp0";
inline constexpr const char *PPP_PID_FILE = "/var/run/ppp0.pid";
inline constexpr const char *PPP_PON_SCRIPT = "/etc/ppp/pon.sh";
// The host the probes ask "GET /generate_204" on port 80: the first line of this file of the
// application's data, else PPP_PROBE_HOST_SIM (sim profile) or PPP_PROBE_HOST_BOARD.
inline constexpr const char *PPP_PROBE_HOST_FILE = "/home/user/new/data/generic/probe_host.txt";
inline constexpr const char *PPP_PROBE_HOST_SIM = "127.0.0.1";
inline constexpr const char *PPP_PROBE_HOST_BOARD = "connectivitycheck.gstatic.com";

enum ppp_st_id_t : u32 { PPP_ST_INI = 0, PPP_ST_IDLE = 1, PPP_ST_START = 2, PPP_ST_UP = 3, PPP_ST_STOP = 4 };

// What MOD_PPP reaches outside itself; the tests replace them (NULL fields are not allowed).
struct ppp_io_t {
    u32 (*tic_get)(void);                       // 100 ms tics
    void (*sleep_ms)(u32 ms);
    int (*shell)(const char *cmd);              // raw wait status
    u32 (*probe)(const char *iface);            // internet_connection_tst
    u32 (*iface_tst)(const char *name);         // the interface exists
    u32 (*script_tst)(void);                    // the start script is installed
    u32 (*pid_alive)(int pid);                  // a process of that id runs
    u32 (*gsm_pause)(u32 flag);                 // mod_gsm_pause_req_cfm
    u32 (*route_set)(const char *iface);        // default route and name servers to the interface
    void (*cloud_drop)(void);                   // the cloud's sessions and tunnels reconnect
    void (*wifi_restore)(void);                 // the Wi-Fi or LAN route and name servers back
};

struct ppp_var_t {
    u32 wifi_ok_flg;                            // the probe over the Wi-Fi/LAN interface passed
    u32 ppp_ok_flg;                             // the probe over "ppp0" passed
    u32 ena_flg;                                // the 4G modem is registered (185 / 186)
    u32 on_req_flg;                             // the start script is asked for
    u32 pppd_on_flg;                            // the start script runs
    u32 run_msk;                                // mod_ppp_run_msk_t: who wants the link
    u32 st;                                     // ppp_st_id_t
    u32 sub;                                    // step within st
    // the PPP thread's own
    u32 stamp;                                  // tic of the step's start
    u32 last_wifi_ok, last_ppp_ok;              // probe flags last seen
    u32 iface_last;                             // "ppp0" presence last logged
    u32 mutex_flg;                              // SYS_MUTEX_PPP and SYS_MUTEX_WIFI held
    int pid;                                    // the daemon named by the pid file, 0 none
    // the probe threads' own
    u32 wifi_fail_cnt, ppp_fail_cnt;
    const ppp_io_t *io;                         // NULL: the real ones (kept by the install)
};
extern ppp_var_t ppp_var;

void ppp_io_set(const ppp_io_t *io);            // NULL restores the real ones
const ppp_io_t *ppp_io(void);                   // the ones in use
// The threads' steps, callable one at a time: one cycle of the link thread; one turn of the
// start-script thread; one probe of each probe thread (the pause it asks before the next, ms).
void ppp_cycle(void);
void ppp_on_step(void);
u32 ppp_wifi_tst_step(void);
u32 ppp_ppp_tst_step(void);
// 1 when the modem is wanted for SMS, calls, reports or mails of its own, a credit check or
// another holder of its activity lock.
u32 gsm_busy_tst(void);
// The probe: "GET /generate_204" on port 80 of the probe host over iface; 1 when the answer
// begins "HTTP/1.1 204".
u32 internet_connection_tst(const char *iface);
// The probe host in use (ppp_probe_host_load reads the setting; the start-up calls it).
void ppp_probe_host_load(void);
const char *ppp_probe_host_get(void);
// A word the idle threads wait on changed (the start request, ena_flg, run_msk, a probe flag,
// sys.wifi_init_flg): the link thread and the start-script thread look at once. Any thread.
void ppp_wake(void);
// The daemon's id in the pid file: a positive decimal number of a live process, else 0.
int ppp_pid_rd(void);
