// sys.h: the shared process record `sys`, its recursive mutexes, and the service and driver records.
#pragma once
#include <atomic>
#include <pthread.h>
#include "runtime/types.h"

// The 21 recursive mutexes of `sys`, in table order.
enum sys_mutex_id_t : u32 {
    SYS_MUTEX_HEAP = 0,         // heap count
    SYS_MUTEX_WIFI_EVE_ACT,     // activity of the IP dispatcher
    SYS_MUTEX_GSM_ACT,          // the cellular modem's jobs
    SYS_MUTEX_PSTN_ACT,         // landline jobs
    SYS_MUTEX_TEL_LINE,         // the telephone line (GSM voice call against landline call)
    SYS_MUTEX_RTC,              // the real-time clock
    SYS_MUTEX_TIMER,            // the 32 software timers
    SYS_MUTEX_SPARE,            // created only
    SYS_MUTEX_DB,               // configuration database connection
    SYS_MUTEX_DB_LOG,           // event-log insert (taken after SYS_MUTEX_DB)
    SYS_MUTEX_DB_EXE,           // runtime (in-memory) database connection
    SYS_MUTEX_REMOTE,           // MOD_REMOTE's state
    SYS_MUTEX_PSC,              // co-processor link: one request at a time
    SYS_MUTEX_VER,              // local_ver and the cloud versions
    SYS_MUTEX_PPP,              // PPP test state (taken before SYS_MUTEX_WIFI)
    SYS_MUTEX_WIFI,             // Wi-Fi test state
    SYS_MUTEX_AUD,              // the audio service
    SYS_MUTEX_LOG,              // one log line at a time
    SYS_MUTEX_USB,              // the USB stick mount
    SYS_MUTEX_FING,             // LAN discovery
    SYS_MUTEX_WIFI_INI,         // the Wi-Fi/PPP switch flag
    SYS_MUTEX_NUM
};
static_assert(SYS_MUTEX_NUM == 21);

// Start flags (`prog_flags_t`), from the second command-line argument.
inline constexpr u16 PROG_FLG_FACT_RESET = 0x0010;
inline constexpr u16 PROG_FLG_FACT_TEST = 0x0020;
inline constexpr u16 PROG_FLG_MIGRATION_MSK = 0x7fcf;
typedef u16 prog_flags_t;

inline constexpr u32 SYS_VER_NUM = 12;       // installed components, in the order below
enum sys_ver_id_t : u32 {
    SYS_VER_CATALOG = 0, SYS_VER_LANGUAGE, SYS_VER_APPLICATION, SYS_VER_UBOOT, SYS_VER_CARRIER,
    SYS_VER_GENERIC, SYS_VER_ROOTFS, SYS_VER_KERNEL, SYS_VER_QT, SYS_VER_LOADER, SYS_VER_VOCAL,
    SYS_VER_WEB
};
struct sys_ver_t {
    char str[SYS_VER_NUM][9];   // "%c.%c%c.%c%c", empty when unknown
    u32 num[SYS_VER_NUM];       // 1.02.03 -> 10203
};

// Language and catalogue state (filled by the catalogue loader of the store).
struct sys_info_t {
    u32 cfg_changed_flg;        // configuration changed
    u32 vig_seq_num;            // receiving-centre report sequence number
    char lang_str[8];           // current language code
    void *lang_tree;            // language XML tree (mxml_node_t *)
    void *catalog_tree;         // catalogue XML tree (mxml_node_t *)
    u32 cfg_ver;                // the settings' cfg_ver
    char cfg_ver_str[16];       // "0.%02d.%02d"
    u32 kbd_cfg_ver;            // keypad configuration version
    u32 lang_ver;               // language file version
};

// The links' status words, as their owners publish them for the floors that must not call them
// (the keypads' refresh of devices/, the terminal's run-time information): each word is written by
// its owner alone and read by any thread (sys_flg_get / sys_flg_set); all 0 until the owner runs.
struct sys_link_t {
    u32 gsm_st;                 // MOD_GSM: the status block's st (mod_gsm_st_id_t: 2 ready, 5 off, ...)
    u32 gsm_bars;               // MOD_GSM: the modem's signal bars, 0..5
    u32 wifi_online_flg;        // MOD_NETMAN: the Wi-Fi (or LAN) link is up, by the last status report
    u32 wifi_level;             // MOD_NETMAN: the signal level of the last status report
    u32 wifi_mode;              // MOD_NETMAN: the Wi-Fi mode in force (1 AP, 2 station, 3 off, 4 AP beside
                                // the station, 5 station over LAN; 0 before the first set-up)
    u32 wifi_clone_dhcp_ini;    // MOD_NETMAN (the camera set-up of a clone mode change): the DHCP pool
    u32 wifi_clone_dhcp_end;    // of the clone record (mode 4); ini == end: no pool
    u32 ssh_st[2];              // MOD_SSH: each tunnel's status as last shown to the terminals (0 idle,
                                // 1 checking the code, 2 starting or ended, 3 running, 4 none yet)
};

struct sys_t {
    u32 exit_flg;               // 1 ends the main loop (MOD_CEN); sys_flg_get/sys_flg_set
    u32 stay_alive_flg;         // 1 also ends the main loop (SIGINT, SIGTERM); sys_flg_get/set
    sys_info_t info;
    u32 heap_cnt;               // live allocations of the counted heap (SYS_MUTEX_HEAP)
    pthread_mutex_t mutex[SYS_MUTEX_NUM];
    u32 scene_flg;              // schedule ready (MOD_SCENE)
    u32 new_install_flg;        // central unit's row just created, or database restored
    u32 db_restored_flg;        // configuration database restored from download/ at this start
    u32 db_restored_rf_flg;     // the same, for the radio module
    u32 wizard_done_flg;        // installation wizard at its last step (or a first full STATUS); sys_flg_get/set
    u32 wire_board_flg;         // a wired-line board is present (MOD_APP, MOD_WIRE); sys_flg_get/set
    u32 bus_kind_flg;           // carrier configuration bit 4
    u32 mod_gsm_present_flg;    // a usable cellular modem is present
    u32 mod_gsm_coming_flg;     // the modem's first bring-up runs: rows for it are queued, as a last choice
    u32 pstn_present_flg;       // landline interface present
    u32 pstn_usable_flg;        // landline connected and usable
    u32 pstn_line_st;           // line-status word (MOD_PSTN)
    u32 rtc_valid_flg;          // the real-time clock holds a valid time
    u32 alarm_wakeup_flg;       // an alarm was queued: stay awake
    u32 wifi_ins_flg;           // Wi-Fi module installed and running
    u32 wifi_hw_reset_ena_flg;  // hardware reset of the Wi-Fi module at its next set-up
    u32 wifi_init_flg;          // set by MOD_WIFI, cleared by the PPP thread
    u32 wifi_ppp_switch_flg;    // Wi-Fi/PPP switch (SYS_MUTEX_WIFI_INI)
    u32 kbd_change_flg;         // a configuration change affects the bus keypads
    u32 kbd_refresh_flg;        // the bus keypads need a refresh
    u32 engine_run_flg;         // a STATUS request without "Device" was answered; sys_flg_get/set
    u8 gsm_hw_type;             // modem kind 1, 2, 3; 0 before detection
    u8 gsm_break_mode;          // modem serial flow kind (3: RTS/CTS)
    u8 debug_console_msg_pri;   // console log level, default 3
    u8 pd_ena_msk;              // power-down enable mask
    u8 pd_st;                   // power-down thread's second state byte
    u8 aud_variant;             // board audio-variant byte
    u32 usb_mount_msk;          // USB stick users holding the mount (SYS_MUTEX_USB)
    u32 gsm_rate;               // modem serial speed
    u32 gui_mode;               // 1 local screen present, 2 no screen; sys_flg_get/sys_flg_set
    char kernel_id[390];        // uname, version text with " SMP PREEMPT " made one blank
    prog_flags_t prog_flags;    // start flags
    u8 carrier_hw_ver;          // co-processor configuration answer byte 1
    sys_ver_t local_ver;        // installed component versions (SYS_MUTEX_VER)
    sys_ver_t cloud_ver;        // newest versions offered by the cloud (SYS_MUTEX_VER)
    u8 cpu_serial[8];           // from /proc/cpuinfo
    u8 id_bytes[6];             // zero
    u16 fact_rst_cnt;           // from fact_rst_cnt.txt
    u32 id_word;                // zero
    char udid_str[34];          // 33 symbols
    char short_sn_str[14];      // the serial's first 13 symbols
    char sn_str[34];            // the device serial, 33 symbols
    char fw_ver_str[160];       // the composite firmware version text
    int upgrade_fd;             // update file being received, -1 when none
    char package_str[33];       // "Unknown" or the package name
    char wifi_iface_str[17];    // active Wi-Fi/LAN interface ("wlan0", "eth1")
    char wifi_iface_save_str[17]; // saved during scans and WPS pairings
    u32 syslog_flg;             // 1 while log lines also go to the system log
    sys_link_t link;            // the links' status words (their owners write them)
};
extern sys_t sys;
// The flags that threads and signal handlers share without a mutex (exit_flg, stay_alive_flg).
inline u32 sys_flg_get(const u32 &flg) { return __atomic_load_n(&flg, __ATOMIC_ACQUIRE); }
inline void sys_flg_set(u32 &flg, u32 val) { __atomic_store_n(&flg, val, __ATOMIC_RELEASE); }
// The exit's wake-up: whoever sets exit_flg or stay_alive_flg calls sys_exit_wake() after it (safe
// in a signal handler), and a thread that waits in poll() on sys_exit_fd() beside its own files
// sees the exit at once instead of looking at the flags every few hundred ms. The descriptor is
// never read: once readable it stays so until the process ends. -1 when it could not be made.
void sys_exit_wake(void);
int sys_exit_fd(void);
// A wait of ms (or until the exit's wake-up) for a thread that has nothing else to wait on; 1 when
// the exit's wake-up ended it.
u32 sys_exit_wait_ms(u32 ms);
// A non-blocking eventfd kept in *slot, made by the first caller of any thread (safe in a signal
// handler once made); -1 when it could not be made.
int sys_eventfd_once(std::atomic<int> *slot);

// Recursive mutexes with the program's retry-and-log convention.
void sys_mutex_create(pthread_mutex_t *m);      // "MUTEX_CREATE ERROR\n" and retry
void sys_mutex_enter(pthread_mutex_t *m);       // "MUTEX_ENTER ERROR\n" and retry
void sys_mutex_leave(pthread_mutex_t *m);       // "MUTEX_LEAVE ERROR\n" and retry
void sys_mutex_delete(pthread_mutex_t *m);      // "MUTEX_DELETE ERROR\n" and retry
inline void sys_lock(sys_mutex_id_t id) { sys_mutex_enter(&sys.mutex[id]); }
inline void sys_unlock(sys_mutex_id_t id) { sys_mutex_leave(&sys.mutex[id]); }
// Clears `sys` and creates its 21 mutexes (start-up, and tests).
void sys_ini(void);

struct sys_guard {              // RAII over one of the mutexes of `sys`
    explicit sys_guard(sys_mutex_id_t id) : m(&sys.mutex[id]) { sys_mutex_enter(m); }
    explicit sys_guard(pthread_mutex_t *mx) : m(mx) { sys_mutex_enter(m); }
    ~sys_guard() { sys_mutex_leave(m); }
    sys_guard(const sys_guard &) = delete;
    sys_guard &operator=(const sys_guard &) = delete;
    pthread_mutex_t *m;
};

// Starts a detached thread with the program's thread stack size (256 KiB: the board has little
// memory); 0 or the pthread error code.
inline constexpr u32 SYS_THREAD_STACK_SIZE = 256 * 1024;
inline constexpr const char *SYS_THREAD_NAME = "pnl";      // the name of an unnamed thread of the panel's own
// A detached thread named name (at most 15 characters, as /proc and top -H list it; a longer one is
// cut); pthread_create's result.
int sys_thread_start(void *(*fn)(void *), void *arg, pthread_t *tid = nullptr, const char *name = SYS_THREAD_NAME);
// Names the calling thread (cut to 15 characters).
void sys_thread_name_set(const char *name);

// The services record: tic stamps (other services keep their state in their own records).
inline constexpr u32 SVC_TIC_NUM = 17;
struct svc_t {
    u32 tic_stamp[SVC_TIC_NUM];
};
extern svc_t svc;

// The driver record: the 32 software timers and the last tic read.
inline constexpr u32 DRV_HW_TIMER_NUM = 32;
struct drv_hw_timer_t {
    u32 active;                 // 1 while started
    u32 repeat;                 // 1 periodic, 0 one-shot
    u32 param;                  // delivered with every tick
    u32 period;                 // tics
    u32 start;                  // tic of the current period
    u32 dest_mod;
    u32 from_mod;
    u32 lag;                    // periods passed without a tick of their own: atomic access only
};
struct drv_t {
    drv_hw_timer_t timer[DRV_HW_TIMER_NUM];
    u32 tic_last;               // written by every reader of the tic: atomic access only
};
extern drv_t drv;
