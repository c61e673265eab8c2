// svc_dns.cpp: the DNS cache and its refresher thread.
// A lookup of a cached name never waits for the name server; a miss resolves at once. The
// refresher takes the flagged entries round-robin, so one name that keeps failing keeps its last
// good address and is retried without holding back the others.
#include "runtime/dns.h"
#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include "runtime/log.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"

svc_dns_t svc_dns;
static const svc_dns_ops_t *svc_dns_ops = &svc_dns_board_ops;

static u32 svc_dns_board_lookup(const char *name, u32 *adr_tbl, u32 max)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (max == 0 || getaddrinfo(name, nullptr, &hints, &res) != 0) return 0;
    u32 cnt = 0;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        u32 adr = reinterpret_cast<const struct sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
        adr_tbl[cnt < max ? cnt : max - 1] = adr;
        if (cnt < max) cnt++;
    }
    freeaddrinfo(res);
    return cnt;
}

const svc_dns_ops_t svc_dns_board_ops = {
    .lookup = svc_dns_board_lookup,
    .now = mod_rtc_ts_get,
    .refresh_ms = 1000,
};

void svc_dns_ops_set(const svc_dns_ops_t *ops)
{
    svc_dns_ops = ops ? ops : &svc_dns_board_ops;
}

// Chooses the entry for a name that just resolved (cache mutex held).
static u32 svc_dns_entry_choose(const char *name)
{
    for (u32 i = 0; i < SVC_DNS_ENTRY_NUM; i++)
        if (strcmp(svc_dns.entry[i].name, name) == 0) return i;
    for (u32 i = 0; i < SVC_DNS_ENTRY_NUM; i++)
        if (svc_dns.entry[i].name[0] == 0) return i;
    // All in use: the highest-numbered entry older than entry 0, else entry 0.
    for (u32 i = SVC_DNS_ENTRY_NUM - 1; i > 0; i--)
        if (svc_dns.entry[i].ts < svc_dns.entry[0].ts) return i;
    return 0;
}

// Resolves name now; a success enters it in the cache. SVC_DNS_ADR_NONE when it failed (the cache
// is then left as it was).
static u32 svc_dns_resolve_now(const char *name)
{
    u32 adr_tbl[SVC_DNS_ADR_TBL_MAX];
    u32 cnt;
    {
        sys_guard g(&svc_dns.res_mutex);
        cnt = svc_dns_ops->lookup(name, adr_tbl, SVC_DNS_ADR_TBL_MAX);
    }
    if (cnt == 0) return SVC_DNS_ADR_NONE;
    u32 adr = adr_tbl[cnt > SVC_DNS_ADR_TBL_MAX ? SVC_DNS_ADR_TBL_MAX - 1 : cnt - 1];
    if (adr == SVC_DNS_ADR_NONE) return SVC_DNS_ADR_NONE;
    sys_guard g(&svc_dns.mutex);
    svc_dns_entry_t &e = svc_dns.entry[svc_dns_entry_choose(name)];
    memcpy(e.name, name, strlen(name) + 1);
    e.adr = adr;
    e.ts = svc_dns_ops->now();
    e.refresh_flg = 0;
    return adr;
}

u32 svc_dns_ip_resolve(const char *name)
{
    if (!name || name[0] == 0 || strnlen(name, SVC_DNS_NAME_MAX + 1) > SVC_DNS_NAME_MAX) return SVC_DNS_ADR_NONE;
    {
        sys_guard g(&svc_dns.mutex);
        for (svc_dns_entry_t &e : svc_dns.entry) {
            if (strcmp(e.name, name) != 0) continue;
            e.refresh_flg = 1;
            if (e.adr != SVC_DNS_ADR_NONE) return e.adr;
            break;
        }
    }
    return svc_dns_resolve_now(name);
}

u32 svc_dns_refresh_proc(void)
{
    char name[SVC_DNS_NAME_MAX + 1];
    u32 idx = SVC_DNS_ENTRY_NUM;
    {
        sys_guard g(&svc_dns.mutex);
        for (u32 k = 0; k < SVC_DNS_ENTRY_NUM; k++) {
            u32 i = (svc_dns.next_idx + k) % SVC_DNS_ENTRY_NUM;
            if (svc_dns.entry[i].refresh_flg && svc_dns.entry[i].name[0]) {
                idx = i;
                break;
            }
        }
        if (idx == SVC_DNS_ENTRY_NUM) return idx;
        memcpy(name, svc_dns.entry[idx].name, sizeof(name));
        svc_dns.next_idx = (idx + 1) % SVC_DNS_ENTRY_NUM;
    }
    svc_dns_resolve_now(name);
    return idx;
}

// Waits refresh_ms, or less when the service is being closed. 1 while the refresher should go on.
static int svc_dns_pause(void)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    u64 ns = static_cast<u64>(until.tv_nsec) + static_cast<u64>(svc_dns_ops->refresh_ms) * 1000000u;
    until.tv_sec += static_cast<time_t>(ns / 1000000000u);
    until.tv_nsec = static_cast<long>(ns % 1000000000u);
    pthread_mutex_lock(&svc_dns.wait_mutex);
    while (__atomic_load_n(&svc_dns.run_flg, __ATOMIC_ACQUIRE))
        if (pthread_cond_timedwait(&svc_dns.wait_cond, &svc_dns.wait_mutex, &until) == ETIMEDOUT) break;
    pthread_mutex_unlock(&svc_dns.wait_mutex);
    return __atomic_load_n(&svc_dns.run_flg, __ATOMIC_ACQUIRE) != 0;
}

static void *svc_dns_thread(void *)
{
    while (svc_dns_pause()) svc_dns_refresh_proc();
    // Last touch of the service: the closer destroys the cache mutexes once it sees this.
    pthread_mutex_lock(&svc_dns.wait_mutex);
    svc_dns.done_flg = 1;
    pthread_cond_broadcast(&svc_dns.wait_cond);
    pthread_mutex_unlock(&svc_dns.wait_mutex);
    return nullptr;
}

// The pause's mutex and condition live as long as the process.
static void svc_dns_wait_ini(void)
{
    pthread_mutex_init(&svc_dns.wait_mutex, nullptr);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&svc_dns.wait_cond, &ca);
    pthread_condattr_destroy(&ca);
}
static pthread_once_t svc_dns_wait_once = PTHREAD_ONCE_INIT;

int svc_dns_install(u32 flag)
{
    if (flag) {
        if (svc_dns.thread_flg) return 1;
        memset(svc_dns.entry, 0, sizeof(svc_dns.entry));
        for (svc_dns_entry_t &e : svc_dns.entry) e.adr = SVC_DNS_ADR_NONE;
        svc_dns.next_idx = 0;
        sys_mutex_create(&svc_dns.mutex);
        sys_mutex_create(&svc_dns.res_mutex);
        pthread_once(&svc_dns_wait_once, svc_dns_wait_ini);
        svc_dns.done_flg = 0;
        __atomic_store_n(&svc_dns.run_flg, 1, __ATOMIC_RELEASE);
        int err = sys_thread_start(svc_dns_thread, nullptr, &svc_dns.thread, "svc_dns");
        if (err != 0) {
            my_printf("THREAD START ERROR %lu ON svc_dns_install \n", static_cast<unsigned long>(err));
            __atomic_store_n(&svc_dns.run_flg, 0, __ATOMIC_RELEASE);
            return 0;
        }
        svc_dns.thread_flg = 1;
        return 1;
    }
    if (!svc_dns.thread_flg) return 1;
    // The thread may be inside a host lookup: the mutexes go only after it has ended.
    pthread_mutex_lock(&svc_dns.wait_mutex);
    __atomic_store_n(&svc_dns.run_flg, 0, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&svc_dns.wait_cond);
    while (!svc_dns.done_flg) pthread_cond_wait(&svc_dns.wait_cond, &svc_dns.wait_mutex);
    pthread_mutex_unlock(&svc_dns.wait_mutex);
    svc_dns.thread_flg = 0;
    sys_mutex_delete(&svc_dns.res_mutex);
    sys_mutex_delete(&svc_dns.mutex);
    return 1;
}
