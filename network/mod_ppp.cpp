// mod_ppp.cpp: MOD_PPP, the 4G modem's PPP data link. The link thread (one cycle each 250 ms)
// watches the two probes and runs the link's states: idle, starting (the modem lent by MOD_GSM,
// the start script running, "ppp0" up and routed), up, and stopping (the daemon ended by its pid,
// the Wi-Fi or LAN route back, the modem given back). The start-script thread runs pon.sh, which
// lasts as long as the daemon; the probe threads keep the internet flags.
//   MOD_EVE_INSTALL          clear ppp_var (the seams kept)
//   MOD_EVE_EXIT             the threads asked to end, waited for
//   MOD_EVE_START            start the four threads, detached
//   MOD_EVE_PPP_GSM_REG      the 4G modem is registered: the link may run
//   MOD_EVE_PPP_GSM_UNREG    it is not
#include <errno.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "network/mod_ppp.h"
#include "network/mod_wifi.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/oswriter.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/telephony.h"
#include "transport/transport.h"
#include "store/store.h"

ppp_var_t ppp_var;                      // single words shared by MOD_PPP's threads (atomics)

#define PPP_MARK "[PPP ] ##################################"

namespace {
constexpr u32 GSM_HW_4G = 3;

u32 ld(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void st_(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// The threads end at the exit. The board's pause ends at once then (never destroyed: a thread may
// still wait when the process ends); a test's pause is cut into slices that look at the flag.
// wake_gen counts ppp_wake(): a thread with nothing to do waits for it to move.
u32 exit_flg, run_cnt;
u64 wake_gen;                           // under exit_mx
std::mutex &exit_mx = *new std::mutex;
std::condition_variable &exit_cv = *new std::condition_variable;
void def_sleep_ms(u32 ms)
{
    std::unique_lock<std::mutex> g(exit_mx);
    exit_cv.wait_for(g, std::chrono::milliseconds(ms), [] { return ld(&exit_flg) != 0; });
}
u64 wake_gen_get(void)
{
    std::lock_guard<std::mutex> g(exit_mx);
    return wake_gen;
}
// Until ppp_wake() has been called since gen was read, or the exit.
void wake_wait(u64 gen)
{
    std::unique_lock<std::mutex> g(exit_mx);
    exit_cv.wait(g, [gen] { return ld(&exit_flg) != 0 || wake_gen != gen; });
}

u32 def_route_set(const char *iface)
{
    if (!prog_route_update(iface, nullptr, 0, 0)) return 0;
    prog_resolv_update(iface, 0, 0, 0, 0);
    return 1;
}

void def_cloud_drop(void)
{
    mod_tcp_server_disconnect(6);
    mod_tcp_server_disconnect(7);
    app_db_set_rec_t s;
    const u32 cloud = app_db_set_load(&s) && s.cloud_ena_flg;
    mod_ssh_ena(0, 0, 0);
    if (cloud) mod_ssh_ena(1, 0, 0);
    mod_ssh_ena(0, 1, 0);
}

void def_wifi_restore(void)
{
    mod_netman_wifi_dev_rec_t rec = {};
    if (!mod_netman_wifi_dev_rec_load(&rec, 6)) {
        my_printf("[PPP ] %s mod_netman_wifi_dev_rec_load FAILURE\n", __func__);
        return;
    }
    if (rec.wifi_mode != 2 && rec.wifi_mode != 5) return;
    const char *iface = rec.wifi_mode == 2 ? "wlan0" : "eth1";
    char adr[16] = "", msk[16] = "", gw[16] = "";
    mod_wifi_ip_netmsk_gw_rd(iface, adr, msk, gw);
    prog_route_update(iface, gw[0] && strcmp(gw, "0.0.0.0") ? gw : nullptr, 0, 0);
    if (rec.wifi_mode == 2) prog_resolv_update(iface, rec.client.client_dns_a, rec.client.client_dns_b, rec.client.client_dhcp_ena, 0);
    else prog_resolv_update(iface, rec.lan.lan_dns_a, rec.lan.lan_dns_b, rec.lan.lan_dhcp_ena, 0);
}

const ppp_io_t ppp_io_def = {
    .tic_get = drv_tic_get,
    .sleep_ms = def_sleep_ms,
    .shell = my_system,
    .probe = internet_connection_tst,
    .iface_tst = [](const char *name) -> u32 { return if_nametoindex(name) != 0; },
    .script_tst = []() -> u32 { return access(path_map(PPP_PON_SCRIPT).c_str(), X_OK) == 0; },
    .pid_alive = [](int pid) -> u32 { return pid > 1 && (kill(pid, 0) == 0 || errno == EPERM); },
    .gsm_pause = mod_gsm_pause_req_cfm,
    .route_set = def_route_set,
    .cloud_drop = def_cloud_drop,
    .wifi_restore = def_wifi_restore,
};

int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

void st_set(u32 st)
{
    st_(&ppp_var.st, st);
    ppp_var.sub = 0;
}
void stamp(void) { ppp_var.stamp = ppp_io()->tic_get(); }
u32 elapsed(u32 tics) { return ppp_io()->tic_get() - ppp_var.stamp >= tics; }

void mutex_take(u32 id)
{
    while (pthread_mutex_lock(&sys.mutex[id]) != 0) my_printf("MUTEX_ENTER ERROR\n");
}
void mutex_give(u32 id)
{
    while (pthread_mutex_unlock(&sys.mutex[id]) != 0) my_printf("MUTEX_LEAVE ERROR\n");
}
void link_lock(const char *what)
{
    if (ppp_var.mutex_flg) return;
    my_printf("[PPP ] MUTEX %s entering \n", what);
    mutex_take(SYS_MUTEX_PPP);
    mutex_take(SYS_MUTEX_WIFI);
    ppp_var.mutex_flg = 1;
    my_printf("[PPP ] MUTEX %s entered \n", what);
}
void link_unlock(const char *what)
{
    if (!ppp_var.mutex_flg) return;
    my_printf("[PPP ] MUTEX %s leaving \n", what);
    mutex_give(SYS_MUTEX_WIFI);
    mutex_give(SYS_MUTEX_PPP);
    ppp_var.mutex_flg = 0;
    my_printf("[PPP ] MUTEX %s leaved \n", what);
}

u32 iface_up(void)
{
    const u32 res = ppp_io()->iface_tst(PPP_IFACE);
    if (res != ppp_var.iface_last) {
        ppp_var.iface_last = res;
        my_printf("[PPP ] %s res: %d, ppp_var.st: %d\n", "ppp_iface_tst", static_cast<int>(res), static_cast<int>(ppp_var.st));
    }
    return res;
}

void fail(const char *what)
{
    my_printf(PPP_MARK " %s\n", what);
    st_set(PPP_ST_STOP);
}

// The cloud users' bit from the settings, the modem's data setting and the LAN's internet.
void cloud_bit_upd(u32 wifi_ok)
{
    app_db_set_rec_t s;
    app_db_dev_rec_t g;
    const u32 on = app_db_set_load(&s) && s.cloud_ena_flg && app_db_dev_unique_info_get(&g, "ALARM", "ALA004") &&
                   g.par.gsm.data_ena_flg && !wifi_ok;
    mod_ppp_run_set(PPP_RUN_CLOUD, on);
}

// MOD_WIFI's reconfiguration flag (under SYS_MUTEX_WIFI_INI, as MOD_WIFI sets it); clear_flg
// clears it. Its value before.
u32 wifi_init_tst(u32 clear_flg)
{
    sys_guard g(SYS_MUTEX_WIFI_INI);
    const u32 v = sys.wifi_init_flg;
    if (clear_flg) sys.wifi_init_flg = 0;
    return v;
}

void probes_watch(void)
{
    if (wifi_init_tst(0)) {
        if (ppp_var.last_wifi_ok == 0) wifi_init_tst(1);
        else st_(&ppp_var.wifi_ok_flg, 0);      // the Wi-Fi internet must be proven again
    }
    const u32 wifi_ok = ld(&ppp_var.wifi_ok_flg), ppp_ok = ld(&ppp_var.ppp_ok_flg);
    if (wifi_ok == ppp_var.last_wifi_ok && ppp_ok == ppp_var.last_ppp_ok) return;
    my_printf("[PPP ] ############ WIFI OK FLG: %lu, PPP OK FLG: %lu, sys.pd_ena_msk: 0x%02x\n",
              static_cast<unsigned long>(wifi_ok), static_cast<unsigned long>(ppp_ok),
              __atomic_load_n(&sys.pd_ena_msk, __ATOMIC_ACQUIRE));
    if (__atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE) == GSM_HW_4G) cloud_bit_upd(wifi_ok);
    if (wifi_init_tst(1)) {
        my_printf("[PPP ] %s WIFI reinit. Reboot disabled\n", __func__);
    } else if (ppp_var.last_wifi_ok && !wifi_ok && __atomic_load_n(&sys.pd_ena_msk, __ATOMIC_ACQUIRE) == 0) {
        app_db_set_rec_t s;
        if (app_db_set_load(&s) && s.wifi_internet_reboot_ena_flg) {
            my_printf("[PPP ] %s Force WIFI module reboot\n", __func__);
            mod_send(MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
        } else {
            my_printf("[PPP ] %s WIFI Internet connection missing. Reboot disabled\n", __func__);
        }
    }
    ppp_var.last_wifi_ok = wifi_ok;
    ppp_var.last_ppp_ok = ppp_ok;
}

// The reasons to stop a running link, each logged; 1 when there is one.
u32 stop_reason(void)
{
    u32 stop = 0;
    if (!iface_up()) {
        my_printf("[PPP ] STOP REQ: ppp_iface_tst\n");
        stop = 1;
    }
    if (!ld(&ppp_var.pppd_on_flg)) {
        my_printf("[PPP ] STOP REQ: pppd_on_flg\n");
        stop = 1;
    }
    if (app_db_exe_vig_ready_to_send_tst(APP_DB_EXE_DEV_WIFI, 2, 1) ||
        app_db_exe_email_ready_to_send_tst(APP_DB_EXE_DEV_WIFI, 1)) {
        my_printf("[PPP ] PPP_ACT PEND\n");
        return stop;
    }
    if (gsm_busy_tst()) {
        my_printf("[PPP ] STOP REQ: gsm_busy_tst\n");
        stop = 1;
    }
    if (!ld(&ppp_var.ena_flg)) {
        my_printf("[PPP ] STOP REQ: ena_flg\n");
        stop = 1;
    }
    if (!ld(&ppp_var.run_msk)) {
        my_printf("[PPP ] STOP REQ: run_msk\n");
        stop = 1;
    }
    return stop;
}

void st_start(void)
{
    switch (ppp_var.sub) {
    case 0:
        link_lock("PPP_ENA");
        st_(&ppp_var.on_req_flg, 1);
        ppp_wake();
        stamp();
        ppp_var.sub = 1;
        break;
    case 1:
        if (ld(&ppp_var.pppd_on_flg)) {
            ppp_var.sub = 2;
            stamp();
        } else if (elapsed(PPP_STEP_TICS)) {
            fail("PPP ON FAILURE A");
        }
        break;
    case 2:
        if (iface_up()) {
            ppp_var.sub = 3;
            stamp();
        } else if (!ld(&ppp_var.pppd_on_flg)) {
            fail("PPP ON FAILURE B");
        } else if (elapsed(PPP_WAIT_TICS)) {
            fail("PPP ON TIMEOUT A");
        }
        break;
    case 3:
        if (ppp_io()->route_set(PPP_IFACE)) {
            link_unlock("PPP_ENA");
            st_set(PPP_ST_UP);
        } else if (!iface_up()) {
            fail("PPP ON FAILURE X");
        } else if (!ld(&ppp_var.pppd_on_flg)) {
            fail("PPP ON FAILURE Y");
        } else if (elapsed(PPP_WAIT_TICS)) {
            fail("PPP ON TIMEOUT Z");
        }
        break;
    default: st_set(PPP_ST_STOP); break;
    }
}

void st_stop(void)
{
    switch (ppp_var.sub) {
    case 0: {
        my_printf(PPP_MARK " PPP_OFF AAA\n");
        const int pid = ppp_pid_rd();
        if (pid > 0) {
            ppp_var.pid = pid;
            char cmd[32];
            snprintf(cmd, sizeof(cmd), "kill -15 %d", pid);
            if (status_of(ppp_io()->shell(cmd)) != 0) my_printf("[PPP ] %s poff.sh FAILURE\n", __func__);
        } else {
            my_printf("[PPP ] %s kill pppd skipped!!!\n", __func__);
        }
        my_printf(PPP_MARK " PPP_OFF BBB\n");
        stamp();
        ppp_var.sub = 1;
        break;
    }
    case 1:
        if (!ld(&ppp_var.pppd_on_flg)) {
            ppp_var.sub = 2;
            stamp();
        } else if (elapsed(PPP_WAIT_TICS)) {
            my_printf(PPP_MARK " PPP ON FAILURE C\n");
            ppp_var.sub = 0;
        }
        break;
    case 2:
        if (!iface_up()) {
            ppp_var.sub = 3;
            stamp();
        } else if (elapsed(PPP_WAIT_TICS)) {
            my_printf(PPP_MARK " PPP ON FAILURE D\n");
            ppp_var.sub = 0;
        }
        break;
    case 3: {
        // the daemon the pid file named, not any process called so
        const u32 running = ppp_var.pid > 0 && ppp_io()->pid_alive(ppp_var.pid);
        my_printf("[PPP ] %s pid %d running: %d\n", __func__, ppp_var.pid, static_cast<int>(running));
        if (!running) {
            ppp_io()->sleep_ms(PPP_CYCLE_MS);
            ppp_var.pid = 0;
            ppp_var.sub = 4;
        } else if (elapsed(PPP_WAIT_TICS)) {
            my_printf(PPP_MARK " PPP ON FAILURE D\n");
            ppp_var.sub = 0;
        }
        break;
    }
    case 4:
        if (!ppp_io()->gsm_pause(0)) break;         // the modem is taken back next cycle
        ppp_io()->wifi_restore();
        link_unlock("PPP_DIS");
        st_set(PPP_ST_IDLE);
        break;
    default: ppp_var.sub = 0; break;
    }
}

u32 cycle_thread_step(void);
u32 on_thread_step(void);
u32 cycle_idle_tst(void);
u32 on_idle_tst(void);
struct thread_t {
    const char *name;
    u32 (*step)(void);              // one turn; the pause before the next, ms
    u32 (*idle_tst)(void);          // 1: the next turn would find nothing to do until ppp_wake()
};
const thread_t ppp_threads[] = {{"ppp_thread", cycle_thread_step, cycle_idle_tst},
                                {"ppp_on_thread", on_thread_step, on_idle_tst},
                                {"wifi_tst_thread", ppp_wifi_tst_step, nullptr},
                                {"ppp_tst_thread", ppp_ppp_tst_step, nullptr}};
constexpr u32 PPP_SLICE_MS = 250, PPP_EXIT_WAIT_MS = 6000;
void *thread_loop(void *arg)
{
    const thread_t *t = static_cast<const thread_t *>(arg);
    sys_thread_name_set(t->name);
    while (!ld(&exit_flg)) {
        const u64 gen = wake_gen_get();     // before the turn: a change during it is not missed
        const u32 ms = t->step();
        const u32 def = ppp_io()->sleep_ms == def_sleep_ms;
        // with the real pause, a thread whose turns would find nothing to do sleeps until woken
        if (def && t->idle_tst && t->idle_tst()) {
            wake_wait(gen);
            continue;
        }
        const u32 slice = def ? ms : PPP_SLICE_MS;
        for (u32 slept = 0; slept < ms && !ld(&exit_flg); slept += slice)
            ppp_io()->sleep_ms(ms - slept < slice ? ms - slept : slice);
    }
    __atomic_sub_fetch(&run_cnt, 1, __ATOMIC_ACQ_REL);
    return nullptr;
}
// At the exit: the threads asked to end and waited for (a start script still running keeps its
// thread; it ends with the process).
void threads_stop(void)
{
    {
        std::lock_guard<std::mutex> g(exit_mx);
        st_(&exit_flg, 1);
    }
    exit_cv.notify_all();
    auto left = [] { return ld(&run_cnt) - (ld(&run_cnt) && ld(&ppp_var.pppd_on_flg) ? 1 : 0); };
    for (u32 waited = 0; left() > 0 && waited < PPP_EXIT_WAIT_MS; waited += 10) usleep(10000);
    if (left()) my_printf("[PPP ] mod_ppp: %u threads still running at the exit\n", ld(&run_cnt));
}
u32 cycle_thread_step(void)
{
    ppp_cycle();
    return PPP_CYCLE_MS;
}
u32 on_thread_step(void)
{
    ppp_on_step();
    return PPP_CYCLE_MS;
}
// Idle: no start request (st_start sets it and wakes).
u32 on_idle_tst(void) { return !ld(&ppp_var.on_req_flg); }
// Idle: the link down and not wanted, and nothing for the probe watch: no reconfiguration of
// MOD_WIFI's to look at, the probe flags as last seen. Each of these words wakes when it changes.
u32 cycle_idle_tst(void)
{
    if (ld(&ppp_var.st) != PPP_ST_IDLE) return 0;
    if (ld(&ppp_var.ena_flg) && ld(&ppp_var.run_msk)) return 0;
    if (ld(&ppp_var.wifi_ok_flg) != ppp_var.last_wifi_ok || ld(&ppp_var.ppp_ok_flg) != ppp_var.last_ppp_ok) return 0;
    return !wifi_init_tst(0);
}
}   // namespace

const ppp_io_t *ppp_io(void) { return ppp_var.io ? ppp_var.io : &ppp_io_def; }
void ppp_io_set(const ppp_io_t *io) { ppp_var.io = io; }

void ppp_cycle(void)
{
    probes_watch();
    switch (ppp_var.st) {
    case PPP_ST_INI:
        if (status_of(ppp_io()->shell("/etc/ppp/ins.sh")) != 0) my_printf("[PPP ] %s ins.sh FAILURE\n", __func__);
        st_set(PPP_ST_IDLE);
        break;
    case PPP_ST_IDLE:
        if (!ld(&ppp_var.ena_flg) || !ld(&ppp_var.run_msk)) break;
        // without its start script the link cannot come up: the modem is not taken for nothing
        if (!ppp_io()->script_tst()) {
            MY_PRINTF_LIM("[PPP ] %s no start script: link not started\n", __func__);
            break;
        }
        if (!gsm_busy_tst() && ppp_io()->gsm_pause(1)) st_set(PPP_ST_START);
        break;
    case PPP_ST_START: st_start(); break;
    case PPP_ST_UP:
        if (ppp_var.sub == 0) {
            my_printf(PPP_MARK " PPP SOCKET (wifi) CLOUD DISCONNECT\n");
            ppp_io()->cloud_drop();
            ppp_var.sub = 1;
        } else if (stop_reason()) {
            link_lock("PPP_DIS");
            my_printf(PPP_MARK " PPP SOCKET (ppp0) CLOUD DISCONNECT\n");
            ppp_io()->cloud_drop();
            st_set(PPP_ST_STOP);
        }
        break;
    case PPP_ST_STOP: st_stop(); break;
    default: st_set(PPP_ST_STOP); break;
    }
}

void ppp_on_step(void)
{
    if (!ld(&ppp_var.on_req_flg)) return;
    st_(&ppp_var.on_req_flg, 0);
    st_(&ppp_var.pppd_on_flg, 1);
    my_printf(PPP_MARK " PPP_ON\n");
    ppp_io()->shell("rm /etc/ppp/log.txt");
    const int res = ppp_io()->shell(PPP_PON_SCRIPT);
    my_printf("[PPP ] %s pon.sh sys_res: %d\n", __func__, res);
    st_(&ppp_var.pppd_on_flg, 0);
}

void mod_ppp_run_set(u32 msk, u32 on)
{
    const u32 old = on ? __atomic_fetch_or(&ppp_var.run_msk, msk, __ATOMIC_ACQ_REL)
                       : __atomic_fetch_and(&ppp_var.run_msk, ~msk, __ATOMIC_ACQ_REL);
    const u32 now = on ? old | msk : old & ~msk;
    if (now == old) return;
    my_printf("[PPP ] run_msk SET %lu => %lu \n", static_cast<unsigned long>(old), static_cast<unsigned long>(now));
    ppp_wake();
}
void ppp_wake(void)
{
    {
        std::lock_guard<std::mutex> g(exit_mx);
        wake_gen++;
    }
    exit_cv.notify_all();
}
u32 mod_ppp_internet_run_tst(u32 flag) { return flag ? ld(&ppp_var.wifi_ok_flg) : ld(&ppp_var.ppp_ok_flg); }
u32 mod_ppp_start_tst(void) { return ld(&ppp_var.ena_flg) && ppp_io()->script_tst(); }
u32 mod_ppp_idle_tst(void) { return ld(&ppp_var.st) == PPP_ST_IDLE; }
u32 mod_ppp_run_tst(void) { return ld(&ppp_var.st) == PPP_ST_UP; }

int mod_ppp(u32 eve_id, u32 /*from_id*/, void * /*par*/)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: {
        const ppp_io_t *keep = ppp_var.io;
        ppp_var = {};
        ppp_var.io = keep;
        ppp_probe_host_load();
        break;
    }
    case MOD_EVE_START: {
        st_(&exit_flg, 0);
        for (const thread_t &t : ppp_threads) {
            __atomic_add_fetch(&run_cnt, 1, __ATOMIC_ACQ_REL);
            pthread_t tid;
            pthread_attr_t a;
            pthread_attr_init(&a);
            pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
            const int err = pthread_create(&tid, &a, thread_loop, const_cast<thread_t *>(&t));
            pthread_attr_destroy(&a);
            if (err) {
                __atomic_sub_fetch(&run_cnt, 1, __ATOMIC_ACQ_REL);
                my_printf("THREAD %s START ERROR %lu ON mod_ppp \n", t.name, static_cast<unsigned long>(err));
                break;
            }
        }
        break;
    }
    case MOD_EVE_EXIT: threads_stop(); break;
    case MOD_EVE_PPP_GSM_REG:
        st_(&ppp_var.ena_flg, 1);
        ppp_wake();
        break;
    case MOD_EVE_PPP_GSM_UNREG:
        st_(&ppp_var.ena_flg, 0);
        ppp_wake();
        break;
    default: break;
    }
    return 1;
}
