// mod_fing.h: MOD_FING, the LAN camera finder: its messages, state record, the seam of its tools
// and the pure helpers the tests and fuzzers reach.
#pragma once
#include <string>
#include <vector>
#include "network/mod_wifi.h"

inline constexpr u32 MOD_EVE_FING_DISCOVERY = 34, MOD_EVE_TVCC_IP_FOUND = 117, MOD_EVE_TVCC_FING_RESTART = 142;
inline constexpr u32 FING_ITEM_NUM = 4;             // one per camera slot
inline constexpr u32 FING_KEEP_ALIVE_PASSES = 600;  // 500 ms passes: about 300 s
inline constexpr u32 FING_MAC_STR_SIZE = 13, FING_IP_STR_SIZE = 16;

// MOD_EVE_FING_DISCOVERY {u8 enable, u8 slot, u32 device id, MAC text of 12 hexadecimal digits};
// the sender is the module that gets the address.
struct fing_discovery_par_t {
    u8 ena_flg;
    u8 slot;                            // 0..FING_ITEM_NUM-1
    u8 pad[2];
    u32 dev_id;
    char mac_str[FING_MAC_STR_SIZE];
    u8 pad2[3];
};
static_assert(sizeof(fing_discovery_par_t) == 24);

// MOD_EVE_TVCC_IP_FOUND {u8 slot, u32 device id, dotted address}.
struct fing_ip_found_par_t {
    u8 slot;
    u8 pad[3];
    u32 dev_id;
    char ip_str[FING_IP_STR_SIZE];
};
static_assert(sizeof(fing_ip_found_par_t) == 24);

// MOD_EVE_FING_ENA as it travels: the request and the reply slot of mod_fing_req_cfm.
struct fing_ena_msg_t {
    fing_ena_par_t req;
    u64 reply_hdl;                      // mod_reply_t *
};
static_assert(sizeof(fing_ena_msg_t) <= 60);

enum fing_item_st_t : u8 { FING_ST_IDLE = 0, FING_ST_SEARCH = 1, FING_ST_FOUND = 2 };

struct fing_item_t {
    u32 dev_id;
    u8 st;                              // fing_item_st_t
    u8 retry_cnt;                       // full sweeps left; 0 while searching: no limit
    u32 from_id;                        // the module that asked
    char mac_str[FING_MAC_STR_SIZE];    // 12 hexadecimal digits
    char ip_str[FING_IP_STR_SIZE];
};

struct fing_var_t {
    u32 ena, ena_run;                   // requested state (handler), applied state (thread)
    u32 discovery_run_flg;              // a sweep is wanted
    u32 discovery_upd_sync, thread_discovery_upd_sync;
    u32 keep_alive_cnt;                 // 0..FING_KEEP_ALIVE_PASSES-1 (SYS_MUTEX_FING)
    u32 subnet_ind;                     // next block of the sweep
    char network_ip_str[16], gw_ip_str[16];
    u8 netmask_val;                     // one bits of the netmask
    u32 thread_flg;                     // the finder thread was started
    fing_item_t item_tbl[FING_ITEM_NUM];
};
extern fing_var_t fing_var;             // handler and finder thread (single words between them)

// The seam of the finder's tools; NULL members take the platform's.
struct fing_ops_t {
    int (*fping)(const std::vector<std::string> &argv);     // raw wait status
    int (*arp_list)(std::string *out);                       // "arp -an"'s output: 1 ran and exited 0
    void (*pause_ms)(u32 ms);                               // a pause of the finder thread
};
void fing_ops_set(const fing_ops_t *ops);                   // NULL: the platform's

int mod_fing(u32 eve_id, u32 from_id, void *par);
void mod_fing_keep_alive_retrig(void);

// One pass of the finder thread while it is enabled (tests call it in place of the thread).
void fing_thread_pass(void);

// ---- pure helpers (mod_fing_parse.cpp) ----
// The sweep's blocks of 256 addresses for a netmask of n one bits and the panel's address:
// blocks B, host part h of a block's last byte, base address (host order).
struct fing_range_t {
    u32 blocks, h, base;
};
fing_range_t fing_range_eva(u32 n, u32 adr);
// The first and last address of block k.
void fing_block_eva(const fing_range_t &r, u32 k, u32 *first, u32 *last);
// The retry budget of a search: 10 from /24 up, 3 from /16, 2 below.
u8 fing_retry_eva(u32 n);
// 1 when text is exactly 12 hexadecimal digits.
int fing_mac_ok(const char *text);
// 12 digits into lower-case colon form (18 bytes).
void fing_mac_colon(const char *mac12, char *out);
// The address of the first line of an "arp -an" listing that holds the lower-case colon MAC: the
// text between the line's first "(" and the next ")", 1 to 15 characters of digits and dots
// (only the line's first 256 bytes count). 1 found.
int fing_arp_find(const std::string &list, const char *mac_colon, char *ip, u32 ip_size);
