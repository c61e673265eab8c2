// mod_tvcc.h: MOD_TVCC's state, messages and seams, for the module's files and its tests.
#pragma once
#include <pthread.h>
#include <atomic>
#include "mail_camera/mail_camera.h"
#include "mail_camera/tvcc_http.h"
#include "store/store.h"

inline constexpr u32 TVCC_SLOT_NUM = 4;
inline constexpr u32 TVCC_ALARM_IMA_NUM = 5;            // pictures of a series
inline constexpr u32 TVCC_RT_IMA_NUM = 2;               // live pictures
inline constexpr u32 TVCC_IMA_BUF_SIZE = 3145728;       // one picture buffer: base64 text + terminator
inline constexpr u32 TVCC_JPEG_MAX = 1572864;           // the JPEG, received into the upper half
inline constexpr u32 TVCC_IMA_FRESH_SEC = 60;           // a getter serves pictures this young
inline constexpr u32 TVCC_PIR_READY_SEC = 30;           // a photo-PIR's ready report is awaited so long
inline constexpr u16 TVCC_PIR_PORT = 2001;
inline constexpr const char *TVCC_PIR_URL = "/image.jpg";
inline constexpr const char *TVCC_DIR = "tvcc";         // the snapshot folder (application folder)
inline constexpr const char *TVCC_RSV_TMP = "/ramdisk/dhcpd-reservations.conf";
inline constexpr const char *TVCC_RSV_FILE = "/etc/dhcpd-reservations.conf";

// Events of this module and the ones it sends (owned by their receivers).
inline constexpr u32 MOD_EVE_TVCC_IP_FOUND = 117, MOD_EVE_TVCC_ENA_EVE = 119, MOD_EVE_TVCC_CLIENT_CFM_EVE = 120,
                     MOD_EVE_TVCC_FING_RESTART = 142, MOD_EVE_FING_DISCOVERY = 34, MOD_EVE_WIFI_DHCPD_RESTART_EVE = 127;
inline constexpr u32 TVCC_TERM_IND_ONDEMAND_RESULT = 46, TVCC_TERM_IND_TEST_RESULT = 48, TVCC_TERM_IND_RESUME = 60;

enum mod_tvcc_ss_mode_id_t : u8 { SS_MODE_ALARM = 0, SS_MODE_TEST = 1, SS_MODE_ONDEMAND = 2, SS_MODE_UNKNOWN = 3 };
enum : u32 { TVCC_KIND_IP = 0, TVCC_KIND_PIR = 1 };
enum : u32 { TVCC_SETUP_ADD = 0, TVCC_SETUP_REMOVE = 1, TVCC_SETUP_ADDRESS = 2 };

struct tvcc_acquire_par_t {             // MOD_EVE_TVCC_ACQUIRE
    u8 ss_mode;                         // mod_tvcc_ss_mode_id_t
    u8 pad[3];
    app_db_dev_rec_t dev;               // the camera
};
static_assert(sizeof(tvcc_acquire_par_t) == 484);
struct tvcc_setup_entry_par_t {         // MOD_EVE_TVCC_SETUP_ENTRY
    u32 ip;                             // mode 2: the camera's new address
    app_db_dev_rec_t dev;
    u8 mode;                            // TVCC_SETUP_ADD, _REMOVE, _ADDRESS
    u8 pad[3];
};
static_assert(sizeof(tvcc_setup_entry_par_t) == 488);
struct tvcc_pause_par_t {               // MOD_EVE_TVCC_PAUSE
    u32 flg;
};
struct tvcc_ena_msg_t {                 // MOD_EVE_TVCC_ENA
    u32 ena_flg;
    u8 slot;
    u8 pad[3];
};
static_assert(sizeof(tvcc_ena_msg_t) == 8);
struct tvcc_client_cfm_t {              // MOD_EVE_TVCC_CLIENT_CFM to MOD_NETMAN
    u32 rt_act_flg;
    u8 slot;
    u8 pad[3];
};
static_assert(sizeof(tvcc_client_cfm_t) == 8);
struct tvcc_ip_found_par_t {            // MOD_EVE_TVCC_IP_FOUND from MOD_FING
    u8 slot;
    u8 pad[3];
    u32 dev_id;
    char adr[16];                       // dotted address
};
static_assert(sizeof(tvcc_ip_found_par_t) == 24);
struct tvcc_fing_discovery_par_t {      // MOD_EVE_FING_DISCOVERY to MOD_FING
    u8 search_flg;                      // 1 search, 0 stop
    u8 slot;
    u8 pad[2];
    u32 dev_id;
    char mac[13];                       // 12 hex digits
    u8 mac_pad[3];
};
static_assert(sizeof(tvcc_fing_discovery_par_t) == 24);
struct tvcc_snapshot_par_t {            // MOD_EVE_PHOTOPIR_SNAPSHOT_* to MOD_PHOTOPIR
    u8 cmd;                             // 3 test, 4 on demand, 5 alarm
    u8 arg;                             // 14 test and on demand, 13 alarm
    u8 pad[2];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(tvcc_snapshot_par_t) == 484);

// One picture: the base64 text of its JPEG (empty: first byte 0), under its own recursive mutex.
struct tvcc_ima_t {
    std::atomic<u32> ts;                // Unix seconds the picture was asked for
    char *buf;                          // TVCC_IMA_BUF_SIZE bytes, from install to exit
    pthread_mutex_t mx;
};

struct mod_tvcc_act_req_t {             // a slot's snapshot request (fields guarded by the slot's req_mx)
    std::atomic<u32> pre_flg;           // waiting: the pre-alarm delay or the photo-PIR's ready report
    std::atomic<u32> act_flg;           // a series runs in the alarm thread
    std::atomic<u32> pre_sec;           // seconds left of the pre-alarm delay
    u32 ima_n;                          // pictures in the series (at most 5)
    u32 interval_ms;                    // pause between an IP camera's pictures
    u8 ss_mode;                         // mod_tvcc_ss_mode_id_t
    u32 alarm_dev_id;                   // the alarming device, 0 for a photo-PIR itself or a test
    u32 log_id, msg_eve_id, area_msk;
    std::atomic<u32> abort_msk;         // non-zero stops the running series
    std::atomic<u32> cancel_flg;        // an abort cancelled the waiting request
    u32 ts;                             // Unix seconds of the request or of the photo-PIR command
};

struct mod_tvcc_rec_t {                 // one camera slot
    std::atomic<u32> ena_flg;           // MOD_EVE_TVCC_ENA: both threads idle while 0
    std::atomic<u32> pause_flg;         // an e-mail goes out
    std::atomic<u32> rt_act_flg;        // the live thread reported the slot active
    std::atomic<u32> alarm_idle_flg;    // the alarm thread saw ena_flg 0
    std::atomic<u32> kind;              // TVCC_KIND_PIR or TVCC_KIND_IP
    std::atomic<u32> dev_id;            // 0: free slot
    char label[9];                      // the camera's tag (under req_mx)
    tvcc_acquire_ctx_t ctx;             // guarded by xfer_mx
    tvcc_ima_t alarm_ima[TVCC_ALARM_IMA_NUM];
    mod_tvcc_act_req_t act_req;
    tvcc_ima_t rt_ima[TVCC_RT_IMA_NUM];
    std::atomic<u32> rt_req_flg;        // a client asked for a live picture
    std::atomic<u32> rt_sel;            // the latest complete live picture (0 or 1)
    std::atomic<u32> setup_flg;         // set up: live pictures allowed
    pthread_mutex_t req_mx;             // the request fields, between callers, module and alarm thread
    pthread_mutex_t xfer_mx;            // one transfer at a time on ctx (and the set-up of ctx)
};

struct tvcc_var_t {
    mod_tvcc_rec_t rec_tbl[TVCC_SLOT_NUM];
    std::atomic<u32> install_flg;       // buffers and mutexes exist
    std::atomic<u32> exit_flg;          // the threads end
    std::atomic<u32> thread_cnt;        // threads running
};
extern tvcc_var_t tvcc_var;

// The seams: clocks, sleeping, the transfer and the threads; tests install their own.
struct tvcc_ops_t {
    u32 (*now)(void);                   // application clock, Unix seconds
    void (*sleep_ms)(u32 ms);
    int (*fetch)(tvcc_acquire_ctx_t *ctx, u8 *dst, u32 dst_max, u32 *len, u32 *empty_flg);
    u32 threads_flg;                    // 1: install starts the 8 threads
};
extern const tvcc_ops_t tvcc_ops_def;
void tvcc_ops_set(const tvcc_ops_t *ops);       // NULL: tvcc_ops_def
const tvcc_ops_t *tvcc_ops(void);

int mod_tvcc(u32 eve_id, u32 from_id, void *par);

// mod_tvcc.cpp
u32 tvcc_ind_get(u32 dev_id);                   // the slot of a camera, TVCC_SLOT_NUM when none
u32 tvcc_kind_of(const app_db_dev_rec_t *dev);  // TVCC_KIND_PIR for "ALA022"/"ALA023", else IP
u32 tvcc_cam_tst(const app_db_dev_rec_t *dev);  // 1 for "ALA017", "ALA022", "ALA023"
bool tvcc_timer_proc(void);                          // true while a request waits or runs
void tvcc_acquire(const tvcc_acquire_par_t *p);
void tvcc_wake(void);                           // the slot threads look at their slots again
// mod_tvcc_thr.cpp: one cycle of a slot's threads (the threads loop over them).
void tvcc_alarm_cycle(u32 slot);
void tvcc_rt_cycle(u32 slot);
void tvcc_series_run(u32 slot);
void tvcc_label_safe(const char *label, char *out, u32 size);       // letters, digits, '-', '_'
// The file name of picture k of n taken at local time tm.
void tvcc_file_name(char *out, u32 size, const char *label, u32 k, u32 n, const struct tm *tm);
// mod_tvcc_setup.cpp
void tvcc_setup(u32 set, u32 slot, u32 setup_val, u32 ip);
void tvcc_setup_entry(const tvcc_setup_entry_par_t *p);
void tvcc_ip_found(const tvcc_ip_found_par_t *p);
void tvcc_fing_restart(void);
void tvcc_setup_exe(void);
// First reserved address of an access-point pool F..L: F - 4 when F's host is above 5, else L + 1.
u32 tvcc_rsv_first(u32 pool_ini, u32 pool_end);
// The clone pool: the longest run of free hosts 1..255 in used (first wins), at most 4. 0 when none.
u32 tvcc_clone_pool(const u8 used[256], u32 net, u32 *ini, u32 *end);
// 1 when mac is exactly 12 hex digits; its lower-case colon form into out (18 bytes).
u32 tvcc_mac_colon(const char *mac, char out[18]);
