// mod_fing.cpp: MOD_FING, the LAN camera finder. Cameras that take their address from the user's
// DHCP server are known by MAC only: the finder thread pings the LAN one 256-address block at a
// time and looks each wanted MAC up in the ARP list; a found address goes to the module that asked.
// Every 600 passes of 500 ms (about 300 s) it checks that each found camera still answers at its
// address with its MAC, and that the gateway answers.
//   MOD_EVE_INSTALL          clear fing_var
//   MOD_EVE_EXIT             the finder thread asked to end
//   MOD_EVE_START            start the finder thread, detached
//   MOD_EVE_FING_ENA         {fing_ena_msg_t} enable or disable; answered once the thread applied it
//   MOD_EVE_FING_DISCOVERY   {fing_discovery_par_t} start or stop the search for one camera
// Tools run without a shell: fping with its fixed arguments, "arp -an" read by the finder itself.
#include "network/mod_fing.h"
#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

fing_var_t fing_var;

namespace {
std::mutex item_mx;                     // item_tbl and discovery_upd_sync: handler against thread
u32 thread_exit_flg, thread_run_flg;
u32 pace_due_ms;                        // the finder thread's schedule of pauses (monotonic ms)
u32 tools_end_ms;                       // the end of its last tool run, or the start of a run without one
// The exit and an enable reach a sleeping finder thread (never destroyed: the detached thread may
// still wait when the process ends).
std::mutex &wake_mx = *new std::mutex;
std::condition_variable &wake_cv = *new std::condition_variable;

u32 ld(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void st(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

int def_fping(const std::vector<std::string> &argv) { return my_exec(argv); }

int def_arp_list(std::string *out)
{
    const int st = my_exec({"/usr/sbin/arp", "-an"}, nullptr, out);
    return st == 0;
}

// A pause on the monotonic clock, kept on a schedule: when the clock jumps forward (the simulated
// board's clock controls) the passes it skipped follow at once. At most two keep-alive periods
// are caught up; the schedule restarts where every run of the tools ended.
void def_pause_ms(u32 ms)
{
    const u32 now = drv_mono_ms_get();
    u32 due = pace_due_ms + ms;
    if (static_cast<s32>(now - due) > static_cast<s32>(2 * FING_KEEP_ALIVE_PASSES * 500) ||
        static_cast<s32>(due - now) > static_cast<s32>(ms))
        due = now + ms;
    pace_due_ms = due;
    // Asleep until due or the exit; a jump of the clock is seen when the time left has passed.
    std::unique_lock<std::mutex> g(wake_mx);
    for (s32 left; (left = static_cast<s32>(due - drv_mono_ms_get())) > 0 && !ld(&thread_exit_flg);)
        wake_cv.wait_for(g, std::chrono::milliseconds(left), [] { return ld(&thread_exit_flg) != 0; });
}

// Sets a word the finder thread waits for and wakes it.
void wake_st(u32 *p, u32 v)
{
    {
        std::lock_guard<std::mutex> g(wake_mx);
        st(p, v);
    }
    wake_cv.notify_all();
}

const fing_ops_t def_ops = {def_fping, def_arp_list, def_pause_ms};
const fing_ops_t *ops_cur = &def_ops;

void tools_mark(void) { tools_end_ms = drv_mono_ms_get(); }
int ops_fping(const std::vector<std::string> &argv)
{
    const int r = (ops_cur->fping ? ops_cur->fping : def_fping)(argv);
    tools_mark();
    return r;
}
int ops_arp(std::string *out)
{
    const int r = (ops_cur->arp_list ? ops_cur->arp_list : def_arp_list)(out);
    tools_mark();
    return r;
}
void ops_pause(u32 ms) { (ops_cur->pause_ms ? ops_cur->pause_ms : def_pause_ms)(ms); }

// The disabled thread: asleep until enabled or asked to end (tests' own pause keeps their clock).
void disabled_wait(void)
{
    if (ops_cur->pause_ms && ops_cur != &def_ops) {
        ops_cur->pause_ms(500);
        return;
    }
    std::unique_lock<std::mutex> g(wake_mx);
    wake_cv.wait(g, [] { return ld(&thread_exit_flg) != 0 || ld(&fing_var.ena) != 0; });
}

// The tools' run time is not caught up as passes; a clock jump after their end is, also one that
// comes before this thread gets to its restart (a found camera is told before then).
void pace_restart(void) { pace_due_ms = tools_end_ms; }

std::string dotted(u32 a)
{
    char b[16];
    snprintf(b, sizeof(b), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
    return b;
}

u32 adr_bin(const char *s)
{
    struct in_addr a;
    return inet_pton(AF_INET, s, &a) == 1 ? ntohl(a.s_addr) : 0;
}

// The ARP lookup of one MAC (12 digits): its address into ip (16 bytes); 1 found.
int arp_lookup(const char *mac12, char *ip)
{
    char mac[18];
    fing_mac_colon(mac12, mac);
    std::string list;
    if (!ops_arp(&list)) return 0;
    return fing_arp_find(list, mac, ip, FING_IP_STR_SIZE);
}

bool any_searching(void)
{
    for (const auto &it : fing_var.item_tbl)
        if (it.st == FING_ST_SEARCH) return true;
    return false;
}

void found_send(const fing_item_t &it, u32 slot)
{
    fing_ip_found_par_t f = {};
    f.slot = static_cast<u8>(slot);
    f.dev_id = it.dev_id;
    memcpy(f.ip_str, it.ip_str, sizeof(f.ip_str));
    if (!mod_send_from(it.from_id, MOD_FING, MOD_EVE_TVCC_IP_FOUND, &f))
        my_printf("[FING] found_send: slot %u not sent\n", (unsigned)slot);
}

// After a block's ping: every searched item looked up; 1 when one was found.
void sweep_eva(void)
{
    for (u32 i = 0; i < FING_ITEM_NUM; i++) {
        char mac[FING_MAC_STR_SIZE];
        {
            std::lock_guard<std::mutex> g(item_mx);
            if (fing_var.item_tbl[i].st != FING_ST_SEARCH) continue;
            memcpy(mac, fing_var.item_tbl[i].mac_str, sizeof(mac));
        }
        char ip[FING_IP_STR_SIZE] = "";
        if (!arp_lookup(mac, ip)) continue;
        std::lock_guard<std::mutex> g(item_mx);
        fing_item_t &it = fing_var.item_tbl[i];
        if (it.st != FING_ST_SEARCH || strcmp(it.mac_str, mac) != 0) continue;    // changed meanwhile
        it.st = FING_ST_FOUND;
        it.retry_cnt = 0;
        snprintf(it.ip_str, sizeof(it.ip_str), "%s", ip);
        my_printf("[FING] TVCC %u found: %s\n", (unsigned)i, ip);
        found_send(it, i);
    }
}

void sweep(void)
{
    tools_mark();
    fing_range_t r;
    u32 k;
    {
        std::lock_guard<std::mutex> g(item_mx);
        r = fing_range_eva(fing_var.netmask_val, adr_bin(fing_var.network_ip_str));
        k = fing_var.subnet_ind;
    }
    u32 scanned = 0;
    bool done = false, abandoned = false;
    while (ld(&fing_var.ena) && ld(&fing_var.discovery_run_flg)) {
        if (k >= r.blocks) {
            done = true;
            break;
        }
        u32 first, last;
        fing_block_eva(r, k, &first, &last);
        const int res = ops_fping({"/usr/bin/fping", "-c", "1", "-r", "1", "-g", "-q", dotted(first), dotted(last)});
        scanned = 1;
        if (res == 0 || res == 1 << 8) {
            sweep_eva();
            std::lock_guard<std::mutex> g(item_mx);
            const bool left = any_searching();
            st(&fing_var.discovery_run_flg, left ? 1 : 0);
            if (!left) done = true;
            if (fing_var.discovery_upd_sync != fing_var.thread_discovery_upd_sync) {
                my_printf("[FING] Restart scan\n");
                abandoned = true;
                break;
            }
        }
        k++;
    }
    std::unique_lock<std::mutex> lk(item_mx);
    if (done || abandoned) fing_var.subnet_ind = 0;
    else fing_var.subnet_ind = scanned && k > 0 ? k - 1 : k;
    if (done && ld(&fing_var.discovery_run_flg)) {
        for (u32 i = 0; i < FING_ITEM_NUM; i++) {
            fing_item_t &it = fing_var.item_tbl[i];
            if (it.st != FING_ST_SEARCH || it.retry_cnt == 0) continue;
            if (--it.retry_cnt == 0) {
                it.st = FING_ST_IDLE;
                my_printf("[FING] TVCC %u not found: given up\n", (unsigned)i);
            }
        }
        st(&fing_var.discovery_run_flg, any_searching() ? 1 : 0);
    }
    lk.unlock();
    {
        sys_guard g(SYS_MUTEX_FING);
        fing_var.keep_alive_cnt = 0;
    }
    pace_restart();
}

bool gateway_check_skip(void)
{
    if (mod_wifi_busy_tst()) return true;
    if (__atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE) != 3) return false;
    app_db_set_rec_t set = {};
    app_db_dev_rec_t gsm;
    return app_db_set_load(&set) && set.cloud_ena_flg && app_db_dev_unique_info_get(&gsm, "ALARM", "ALA004") &&
           gsm.par.gsm.data_ena_flg;
}

void keep_alive(void)
{
    for (u32 i = 0; i < FING_ITEM_NUM; i++) {
        char mac[FING_MAC_STR_SIZE], ip[FING_IP_STR_SIZE];
        {
            std::lock_guard<std::mutex> g(item_mx);
            const fing_item_t &it = fing_var.item_tbl[i];
            if (it.st != FING_ST_FOUND) continue;
            memcpy(mac, it.mac_str, sizeof(mac));
            memcpy(ip, it.ip_str, sizeof(ip));
        }
        // alive only when it answered at its address and that address still has its MAC
        const int res = ops_fping({"/usr/bin/fping", "-c", "1", "-r", "20", "-g", "-q", ip, ip});
        char now[FING_IP_STR_SIZE] = "";
        const bool alive = res == 0 && arp_lookup(mac, now) && strcmp(now, ip) == 0;
        if (alive) continue;
        my_printf("[FING] KEEP ALIVE TVCC unreachable %u: %s\n", (unsigned)i, ip);
        std::lock_guard<std::mutex> g(item_mx);
        fing_item_t &it = fing_var.item_tbl[i];
        if (it.st != FING_ST_FOUND || strcmp(it.mac_str, mac) != 0) continue;
        it.st = FING_ST_SEARCH;
        fing_var.discovery_upd_sync++;
    }
    if (gateway_check_skip()) return;
    char gw[FING_IP_STR_SIZE];
    {
        std::lock_guard<std::mutex> g(item_mx);
        memcpy(gw, fing_var.gw_ip_str, sizeof(gw));
    }
    my_printf("[FING]  KEEP ALIVE Gateway ...\n");
    if (ops_fping({"/usr/bin/fping", "-r", "5", "-q", gw}) == 0) return;
    app_db_set_rec_t set = {};
    if (app_db_set_load(&set) && set.wifi_gateway_reboot_ena_flg) {
        my_printf("[FING] Gateway unreachable ... Force WIFI module reboot\n");
        mod_send_from(MOD_NETMAN, MOD_FING, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
    }
}

void keep_alive_pass(void)
{
    ops_pause(500);
    sys_guard g(SYS_MUTEX_FING);
    fing_var.keep_alive_cnt = (fing_var.keep_alive_cnt + 1) % FING_KEEP_ALIVE_PASSES;
    if (fing_var.keep_alive_cnt != 0) return;
    tools_mark();
    keep_alive();
    pace_restart();
}

void fping_thread(void)
{
    sys_thread_name_set("MOD_FING fping");
    while (!ld(&thread_exit_flg)) {
        st(&fing_var.ena_run, ld(&fing_var.ena));
        st(&fing_var.discovery_run_flg, 0);
        if (!ld(&fing_var.ena_run)) {
            disabled_wait();
            continue;
        }
        while (ld(&fing_var.ena_run) && !ld(&thread_exit_flg)) {
            fing_thread_pass();
            ops_pause(1);
        }
    }
    st(&thread_run_flg, 0);
}

void fing_ena(const fing_ena_msg_t *m)
{
    const fing_ena_par_t &r = m->req;
    if (r.ena_flg) {
        {
            std::lock_guard<std::mutex> lk(item_mx);
            snprintf(fing_var.network_ip_str, sizeof(fing_var.network_ip_str), "%.15s", r.adr);
            snprintf(fing_var.gw_ip_str, sizeof(fing_var.gw_ip_str), "%.15s", r.gw);
            const u8 n = static_cast<u8>(r.mask_bits > 32 ? 32 : r.mask_bits);
            if (n != fing_var.netmask_val) {
                fing_var.subnet_ind = 0;
                fing_var.netmask_val = n;
            }
        }
        sys_guard g(SYS_MUTEX_FING);            // after item_mx is left: the thread takes them the other way
        fing_var.keep_alive_cnt = 0;
    } else {
        my_system("killall -TERM fping");
        std::lock_guard<std::mutex> g(item_mx);
        for (auto &it : fing_var.item_tbl)
            if (it.st == FING_ST_SEARCH) it.st = FING_ST_IDLE;
    }
    if (!r.ena_flg) mod_send_from(MOD_TVCC, MOD_FING, MOD_EVE_TVCC_FING_RESTART, nullptr);
    my_printf("[FING] ena: %u %s gw %s /%u\n", (unsigned)(r.ena_flg ? 1 : 0), fing_var.network_ip_str,
              fing_var.gw_ip_str, (unsigned)fing_var.netmask_val);
    wake_st(&fing_var.ena, r.ena_flg ? 1 : 0);
    while (ld(&fing_var.ena_run) != ld(&fing_var.ena)) {
        if (ops_cur != &def_ops && ops_cur->pause_ms) ops_cur->pause_ms(500);     // tests: their clock
        else usleep(500000);                    // the finder thread's schedule is its own
    }
    auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(m->reply_hdl));
    if (!reply) return;
    reply->result = 1;
    __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
}

void fing_discovery(const fing_discovery_par_t *d, u32 from_id)
{
    if (!ld(&fing_var.ena_run) || d->slot >= FING_ITEM_NUM) return;
    char mac[FING_MAC_STR_SIZE] = "";
    memcpy(mac, d->mac_str, sizeof(mac) - 1);
    if (d->ena_flg && !fing_mac_ok(mac)) {
        my_printf("[FING] fing_discovery: slot %u MAC refused\n", (unsigned)d->slot);
        return;
    }
    if (!fing_mac_ok(mac)) mac[0] = 0;
    std::lock_guard<std::mutex> g(item_mx);
    fing_item_t &it = fing_var.item_tbl[d->slot];
    it.from_id = from_id;
    it.dev_id = d->dev_id;
    if (d->ena_flg) {
        if (it.st == FING_ST_FOUND && strcasecmp(it.mac_str, mac) == 0) {
            found_send(it, d->slot);
        } else {
            it.st = FING_ST_SEARCH;
            it.ip_str[0] = 0;
        }
        it.retry_cnt = fing_retry_eva(fing_var.netmask_val);
    } else {
        it.st = FING_ST_IDLE;
        it.ip_str[0] = 0;
        it.retry_cnt = 0;
    }
    memcpy(it.mac_str, mac, sizeof(it.mac_str));
    fing_var.discovery_upd_sync++;
}

void fing_start(void)
{
    if (fing_var.thread_flg) return;
    st(&thread_exit_flg, 0);
    try {
        std::thread(fping_thread).detach();
        fing_var.thread_flg = 1;
        st(&thread_run_flg, 1);
    } catch (...) {
        my_printf("THREAD fping_thread START ERROR on mod_fing \n");
    }
}

void fing_stop(void)
{
    wake_st(&thread_exit_flg, 1);
    for (u32 waited = 0; ld(&thread_run_flg) && waited < 3000; waited += 10) usleep(10000);
}
}   // namespace

void fing_ops_set(const fing_ops_t *ops) { ops_cur = ops ? ops : &def_ops; }

void fing_thread_pass(void)
{
    {
        std::lock_guard<std::mutex> g(item_mx);
        if (fing_var.discovery_upd_sync != fing_var.thread_discovery_upd_sync) {
            fing_var.thread_discovery_upd_sync = fing_var.discovery_upd_sync;
            st(&fing_var.discovery_run_flg, any_searching() ? 1 : 0);
        }
    }
    if (!ld(&fing_var.discovery_run_flg)) keep_alive_pass();
    else sweep();
    st(&fing_var.ena_run, ld(&fing_var.ena));
}

void mod_fing_keep_alive_retrig(void)
{
    sys_guard g(SYS_MUTEX_FING);
    fing_var.keep_alive_cnt = 0;
}

u32 mod_fing_req_cfm(u32 eve_id, fing_ena_par_t *req)
{
    if (!req) return 1;
    auto *reply = static_cast<mod_reply_t *>(mod_reply_alloc(sizeof(mod_reply_t)));
    fing_ena_msg_t m = {};
    m.req = *req;
    m.reply_hdl = static_cast<u64>(reinterpret_cast<uintptr_t>(reply));
    if (!reply) return 1;
    if (!mod_send(MOD_FING, eve_id, &m)) my_printf("[FING] mod_fing_req_cfm: request %u not sent\n", eve_id);
    else if (!mod_reply_wait(reply, MOD_FING, 30000)) my_printf("[FING] mod_fing_req_cfm: request %u not applied in 30 s\n", eve_id);
    mod_reply_free(reply);
    return 1;
}

int mod_fing(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        fing_var = {};
        break;
    case MOD_EVE_EXIT:
        fing_stop();
        break;
    case MOD_EVE_START:
        fing_start();
        break;
    case MOD_EVE_FING_ENA:
        if (par) fing_ena(static_cast<const fing_ena_msg_t *>(par));
        break;
    case MOD_EVE_FING_DISCOVERY:
        if (par) fing_discovery(static_cast<const fing_discovery_par_t *>(par), from_id);
        break;
    default: break;
    }
    return 1;
}
