// dns.h: the DNS cache. Lookups answer from 8 cached names at once; a refresher thread resolves
// again, one flagged name per step, the names that were asked for.
#pragma once
#include <pthread.h>
#include "runtime/types.h"

inline constexpr u32 SVC_DNS_ENTRY_NUM = 8;
inline constexpr u32 SVC_DNS_NAME_MAX = 63;
inline constexpr u32 SVC_DNS_ADR_NONE = 0xFFFFFFFFu;
inline constexpr u32 SVC_DNS_ADR_TBL_MAX = 16;          // addresses taken from one lookup

// The resolver seam: the board one uses the system's getaddrinfo (IPv4); tests script it.
struct svc_dns_ops_t {
    // Writes up to max IPv4 addresses (network order) of name; returns how many (0: failed). When
    // there are more, the last slot holds the last address of the list.
    u32 (*lookup)(const char *name, u32 *adr_tbl, u32 max);
    u32 (*now)(void);           // time stamps of the entries (application clock)
    u32 refresh_ms;             // pause between two refresher steps
};
extern const svc_dns_ops_t svc_dns_board_ops;
// Before svc_dns_install; NULL restores the board ops.
void svc_dns_ops_set(const svc_dns_ops_t *ops);

struct svc_dns_entry_t {
    char name[SVC_DNS_NAME_MAX + 1];    // empty: a free entry
    u32 refresh_flg;            // asked for since its last resolution
    u32 adr;                    // IPv4, network order; SVC_DNS_ADR_NONE when none
    u32 ts;                     // last successful resolution (application clock)
};

struct svc_dns_t {
    u32 run_flg;                // the refresher goes on while set
    u32 thread_flg;             // 1 while the refresher thread exists
    u32 done_flg;               // set by the refresher as it ends (under wait_mutex)
    pthread_t thread;           // detached
    pthread_mutex_t mutex;      // the entries (recursive)
    pthread_mutex_t res_mutex;  // one host lookup at a time (recursive)
    pthread_mutex_t wait_mutex; // the refresher's pause, cut short at shutdown
    pthread_cond_t wait_cond;
    u32 next_idx;               // round-robin start of the next refresher step
    svc_dns_entry_t entry[SVC_DNS_ENTRY_NUM];
};
extern svc_dns_t svc_dns;

// 1: clears the cache, creates the mutexes, starts the refresher (detached); 1 ok, 0 when the
// thread could not be started. 0: stops the refresher, waits until it has ended (a host lookup in
// progress is finished first), then destroys the mutexes; returns 1.
int svc_dns_install(u32 flag);
// The address of name in network order, or SVC_DNS_ADR_NONE. Any thread.
u32 svc_dns_ip_resolve(const char *name);
// One refresher step: resolves the next flagged entry, round-robin from the last one tried.
// Returns the index tried, or SVC_DNS_ENTRY_NUM when none was flagged.
u32 svc_dns_refresh_proc(void);
