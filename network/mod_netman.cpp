// mod_netman.cpp: MOD_NETMAN, the network mode. A change takes the services down one confirmed
// step at a time (camera slots, servers 1 to 5, the camera finder), has MOD_WIFI apply the record
// (a change between two active modes passes through OFF), and brings the services back once the
// interface reports online.
//   MOD_EVE_INSTALL                  clear netman_var
//   MOD_EVE_START                    refresh the photo cameras' set-up
//   MOD_EVE_NETMAN_TCP_SERVER_ENA    {netman_server_ena_par_t} a server's wanted state
//   MOD_EVE_NETMAN_WIFI_CHANGE       {netman_wifi_change_par_t} a new record
//   MOD_EVE_TCP_SERVER_ENA_CFM       {mod_tcp_server_ena_req_t} a server step confirmed
//   MOD_EVE_TVCC_CLIENT_CFM          {tvcc_client_cfm_par_t} a camera slot step confirmed
//   MOD_EVE_WIFI_INIT_CFM            {wifi_init_cfm_par_t} a set-up's result
//   MOD_EVE_WIFI_STATUS              {wifi_status_par_t} the link's state
//   MOD_EVE_WIFI_STATUS_REQ          indication 55 now
//   MOD_EVE_NETMAN_WIFI_RESTART      re-apply the stored record
//   MOD_EVE_WIFI_WPS_CFM             {wifi_wps_cfm_par_t} to the terminals
//   MOD_EVE_EXIT                     ends the retry clock
#include <unistd.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include "network/mod_wifi.h"
#include "engine/engine.h"
#include "mail_camera/mail_camera.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "network/network.h"
#include "transport/transport.h"

// st names the one step under way: 0 none, 1 a Wi-Fi set-up, 2 a server step, 3 a camera slot
// step. Whatever the value, netman_proc starts nothing new until the matching confirmation has put
// it back to 0.
netman_var_t netman_var;

// Null until netman_reboot_fn_set() is called; netman_reboot() then calls prog_reboot().
static void (*reboot_fn)(void);
void netman_reboot_fn_set(void (*fn)(void)) { reboot_fn = fn; }

// Indexed by server id. netman_proc walks ids 1 to 5, so entry 0 just keeps the index equal to the
// id.
static const u16 netman_port[6] = {14001, 14001, 3333, 5555, 5556, 7001};

// The retry clock of a module that still does not come up after its one reboot: one thread that
// posts event 163 when the pause has passed on the tic source.
namespace {
// Guards the three words below, which the module and the retry thread share. The thread leaves
// netman_var alone and reaches the module by posting an event.
std::mutex retry_mx;
std::condition_variable retry_cv;
std::thread retry_thr;
u32 retry_due_tic, retry_armed, retry_stop;

// Looks at the due tic every 100 ms instead of sleeping until it, because the pause is counted on
// svc_tic_get() and not on the condition variable's clock.
void retry_run(void)
{
    sys_thread_name_set("MOD_NETMAN rtry");
    std::unique_lock<std::mutex> lk(retry_mx);
    while (!retry_stop) {
        retry_cv.wait_for(lk, std::chrono::milliseconds(100));
        // The signed difference keeps the test right when the tic counter wraps: with the due tic
        // at 5 and the counter at 0xFFFFFFF0 it is -21, so not due yet.
        if (retry_armed && static_cast<s32>(svc_tic_get() - retry_due_tic) >= 0) {
            // Disarmed before posting, so one retry_arm() gives one event.
            retry_armed = 0;
            mod_send_from(MOD_NETMAN, MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
        }
    }
}

// Arms the clock or moves its due time; a second call replaces the first. A second is 10 tics, so
// 30 s is 300 tics. The thread is created on the first call and then stays, idle, between retries.
void retry_arm(u32 sec)
{
    std::lock_guard<std::mutex> g(retry_mx);
    retry_due_tic = svc_tic_get() + sec * 10;
    retry_armed = 1;
    if (!retry_thr.joinable()) {
        // Needed when a thread is started again after retry_end(): with the old stop request still
        // set it would end at once.
        retry_stop = 0;
        retry_thr = std::thread(retry_run);
    }
}

// The flag is set under the lock, but the join is done after releasing it: the thread must take
// retry_mx again to come out of its wait, so joining with the lock held would hang.
void retry_end(void)
{
    {
        std::lock_guard<std::mutex> g(retry_mx);
        retry_stop = 1;
        retry_armed = 0;
    }
    retry_cv.notify_all();
    if (retry_thr.joinable()) retry_thr.join();
}
}   // namespace

// Compares the records byte for byte, including whatever follows the end of a string. A record
// should therefore be copied whole, or two with the same settings count as a change.
static bool rec_eq(const mod_netman_wifi_dev_rec_t &a, const mod_netman_wifi_dev_rec_t &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// The modes that bring up an interface to serve on. OFF and NONE (never configured) are not among
// them.
static bool mode_active(u32 m) { return m == WIFI_MODE_AP || m == WIFI_MODE_STA || m == WIFI_MODE_AP_CLONE || m == WIFI_MODE_STA_LAN; }

// Asks for one server step and leaves the module in st 2. netman_tcp_cfm() goes on when the
// confirmation carries the id kept in tcp_last_id.
static void tcp_server_req(u32 ena, u32 id)
{
    my_printf("[NMAN] tcp_server_req id: %u, ena: %u\n", (unsigned)id, (unsigned)ena);
    mod_tcp_server_start(ena, id, netman_var.wifi_ip_addr_str, netman_port[id]);
    netman_var.tcp_last_id = id;
    netman_var.st = 2;
}

static void tvcc_req(u32 ena, u32 slot)
{
    tvcc_ena_par_t p = {};
    p.ena_flg = ena;
    p.slot = static_cast<u8>(slot);
    my_printf("[NMAN] tvcc_req slot: %u, ena: %u\n", (unsigned)slot, (unsigned)ena);
    netman_var.tvcc_last_slot = slot;
    // Set before the request goes out, so that the confirmation finds st 3 and the slot it belongs
    // to.
    netman_var.st = 3;
    mod_send(MOD_TVCC, MOD_EVE_TVCC_ENA, &p);
}

// Hands each top-level, undeleted ALARM device of the subcategory to mod_tvcc_setup_refresh(). If
// the query fails nothing is refreshed.
static void cameras_refresh(const char *sub)
{
    char where[128];
    snprintf(where, sizeof(where), "category_str = 'ALARM' AND subcategory_str = '%s' AND ord = 0 AND del_flg = 0", sub);
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "id", 0, 0, &q)) return;
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) mod_tvcc_setup_refresh(&d, 0);
    svc_db_qres_free(&q);
}

static u32 mask_bits(u32 m)
{
    u32 n = 0;
    for (; m; m &= m - 1) n++;
    return n;
}

// The sequencer. Each call starts at most one step that needs a confirmation and returns; the
// confirmation's handler clears st and calls it again, and the scan restarts from the flags.
// Stopping comes first, then the set-up, then the services' return.
void netman_proc(void)
{
    netman_var_t &v = netman_var;
    if (v.st != 0) return;
    const bool changed = !rec_eq(v.wifi_dev_rec_cur, v.wifi_dev_rec_req);
    // Two reasons to take the services down: another record is wanted, or the link was lost and
    // svc_shutdown_flg is set with the record unchanged. In the second case no set-up follows.
    if (changed || v.svc_shutdown_flg) {
        if (v.tcp_server_shutdown_init_flg) {
            // Marks all five servers as running, whatever was last confirmed, so that each one
            // gets a stop request and a confirmation. Done once per shutdown; repeated on a later
            // pass it would undo the stops already confirmed.
            for (u32 i = 1; i <= 5; i++) v.tcp_run[i] = 1;
            v.tcp_server_shutdown_init_flg = 0;
        }
        for (u32 s = 0; s < 4; s++)
            if (v.tvcc_st[s]) {
                tvcc_req(0, s);
                return;
            }
        for (u32 i = 1; i <= 5; i++)
            if (v.tcp_run[i]) {
                tcp_server_req(0, i);
                return;
            }
        // Reached once no slot and no server is left running. The zeroed parameter switches the
        // camera finder off, and clearing the flag ends the shutdown.
        if (v.svc_shutdown_flg) {
            fing_ena_par_t f = {};
            mod_fing_req_cfm(MOD_EVE_FING_ENA, &f);
            v.svc_shutdown_flg = 0;
        }
        // During a retry pause the record still differs, but the set-up is held back until
        // netman_restart() clears retry_wait_flg.
        if (changed && !v.retry_wait_flg) {
            wifi_init_req_par_t r = {};
            r.rec = v.wifi_dev_rec_req;
            // The confirmation puts this copy in force, not wifi_dev_rec_req: on a retried set-up
            // busy_flg is clear, so a new change can replace the wanted record while this one is
            // still being applied.
            v.wifi_dev_rec_sent = v.wifi_dev_rec_req;
            v.st = 1;
            my_printf("[NMAN] MOD_EVE_WIFI_INIT_REQ mode: %d\n", (int)r.rec.wifi_mode);
            mod_send(MOD_WIFI, MOD_EVE_WIFI_INIT_REQ, &r);
            return;
        }
    }
    const u32 cur = v.wifi_dev_rec_cur.wifi_mode;
    // Services come up on an active mode that has reported online. After a set-up the flag is
    // still 0, so this waits for netman_status().
    if (!mode_active(cur) || v.wifi_dev_rec_req.wifi_mode == WIFI_MODE_OFF || !v.wifi_online_flg || v.svc_shutdown_flg)
        return;
    // Once per time the link comes online. The finder needs a network joined as a client, by Wi-Fi
    // or LAN, so the access point modes leave it off.
    if (v.fing_startup_flg) {
        v.fing_startup_flg = 0;
        if (cur == WIFI_MODE_STA || cur == WIFI_MODE_STA_LAN) {
            fing_ena_par_t f = {};
            f.ena_flg = 1;
            memcpy(f.adr, v.wifi_ip_addr_str, sizeof(f.adr));
            memcpy(f.gw, v.wifi_gw_ip_addr_str, sizeof(f.gw));
            f.mask_bits = mask_bits(v.wifi_netmask);
            mod_fing_req_cfm(MOD_EVE_FING_ENA, &f);
        }
        if (cur != WIFI_MODE_AP_CLONE) cameras_refresh("ALA017");
    }
    for (u32 s = 0; s < 4; s++)
        if (!v.tvcc_st[s]) {
            tvcc_req(1, s);
            return;
        }
    // Brings each server to its wanted state, so this also stops one switched off while the link
    // is up: tcp_run 1 with tcp_req 0 sends a stop.
    for (u32 i = 1; i <= 5; i++)
        if (v.tcp_run[i] != v.tcp_req[i]) {
            tcp_server_req(v.tcp_req[i], i);
            return;
        }
}

// Accepts a new record, or keeps it in pending while another change runs; a later one replaces it
// there. An unchanged record is dropped unless force is set.
static void netman_change(const netman_wifi_change_par_t *m)
{
    netman_var_t &v = netman_var;
    if (v.busy_flg) {
        // A request without a record (mode 0: it did not load) never replaces the change that
        // waits: that one brings the stored mode back after the pass through OFF.
        if (m->rec.wifi_mode == WIFI_MODE_NONE) {
            my_printf("[NMAN] change without a record while busy: ignored\n");
            return;
        }
        v.pending = *m;
        return;
    }
    // Must outlive the if block below, since m may point to it for the rest of the function.
    netman_wifi_change_par_t fact;
    if (m->rec.wifi_mode == WIFI_MODE_NONE) {
        // Never configured: the factory access point, open, so that the installation can begin.
        fact = *m;
        mod_netman_wifi_dev_rec_def_load(&fact.rec, WIFI_MODE_AP);
        my_printf("[NMAN] Wi-Fi not configured: factory access point\n");
        m = &fact;
    }
    if (rec_eq(m->rec, v.wifi_dev_rec_cur) && !m->force) return;
    v.online_fail_cnt = 0;
    v.busy_flg = 1;
    // the link of the record in force is no longer the one to serve on: online again only by a
    // report after the new set-up
    __atomic_store_n(&v.wifi_online_flg, 0u, __ATOMIC_RELAXED);
    sys_flg_set(sys.link.wifi_online_flg, 0);
    mod_netman_wifi_dev_rec_t req = m->rec;
    // From STA to AP, say, the first set-up is the new record with its mode set to OFF, and the AP
    // record waits in pending until netman_init_cfm() takes it up. Mode NONE after the install is
    // not OFF either, so the first set-up takes the same way.
    if (req.wifi_mode != WIFI_MODE_OFF && v.wifi_dev_rec_cur.wifi_mode != WIFI_MODE_OFF) {
        v.pending = *m;
        req.wifi_mode = WIFI_MODE_OFF;
        my_printf("[NMAN] Switch off before new setup\n");
    }
    v.wifi_dev_rec_req = req;
    // With a shutdown already running the servers are not marked again, so the stops confirmed so
    // far still count.
    if (!v.svc_shutdown_flg) v.tcp_server_shutdown_init_flg = 1;
    v.svc_shutdown_flg = 1;
    if (v.st == 0) netman_proc();
}

// The cloud host of slot 6 without a host override.
static constexpr const char *NETMAN_CLOUD_HOST_DEF = "cloud.pnl-cloud.example";

// Servers up to id 5 depend on the interface: their wanted state is noted and netman_proc()
// carries it out when it can. Ids 6 and 7 connect out to a host, so they are started and stopped
// here directly and take no part in the shutdown sequence.
static void netman_server_ena(const netman_server_ena_par_t *p)
{
    const u32 id = p->server_id, ena = p->ena_flg ? 1 : 0;
    if (id <= 5) {
        netman_var.tcp_req[id] = ena;
        if (netman_var.st == 0) netman_proc();
        return;
    }
    if (id > 7) return;
    char host[TCP_HOST_SIZE] = "";
    if (!ena) {
        mod_tcp_server_start(0, id, nullptr, 0);
        return;
    }
    app_db_set_rec_t set = {};
    app_db_set_load(&set);
    if (id == TCP_SERVER_APK_CLOUD) {
        if (prog_cloud_ip_adr_str_get(host, sizeof(host)) != 1) snprintf(host, sizeof(host), "%s", NETMAN_CLOUD_HOST_DEF);
        mod_tcp_server_start(1, id, host, static_cast<u16>(set.cloud_port));
    } else if (prog_telegest_ip_adr_str_get(host, sizeof(host)) == 1) {
        mod_tcp_server_start(1, id, host, static_cast<u16>(set.telegest_port));
    }
}

static void netman_tcp_cfm(const mod_tcp_server_ena_req_t *c)
{
    const u32 id = c->server_id;
    if (id > 5) return;
    // Recorded even when the confirmation is not the awaited one, so tcp_run follows the server's
    // real state; the sequence moves on just for the awaited id in st 2.
    netman_var.tcp_run[id] = c->ena_flg ? 1 : 0;
    if (id != netman_var.tcp_last_id || netman_var.st != 2) return;
    // The step did not take, and netman_proc() is about to ask again, so a second passes first.
    // Server 3 wanted on but confirmed off is started again after 1 s; during a shutdown the same
    // holds for a server that is still running.
    if (netman_var.tcp_run[id] != netman_var.tcp_req[id] && !netman_var.svc_shutdown_flg) wifi_pause_ms(1000);
    else if (netman_var.tcp_run[id] && netman_var.svc_shutdown_flg) wifi_pause_ms(1000);
    netman_var.st = 0;
    netman_proc();
}

static void netman_tvcc_cfm(const tvcc_client_cfm_par_t *c)
{
    if (c->slot > 3) return;
    netman_var.tvcc_st[c->slot] = c->st ? 1 : 0;
    if (c->slot != netman_var.tvcc_last_slot || netman_var.st != 3) return;
    netman_var.st = 0;
    netman_proc();
}

static void netman_reboot(void)
{
    if (reboot_fn) reboot_fn();
    else prog_reboot();
}

// Result 0 puts the sent record in force, 1 counts a failure, anything else starts the count
// afresh. On a failure the record in force stays as it was, so netman_proc() at the end finds the
// difference again and repeats the set-up, unless a retry pause holds it.
static void netman_init_cfm(const wifi_init_cfm_par_t *c)
{
    netman_var_t &v = netman_var;
    if (c->result == 0) {
        memcpy(v.mac_addr_buf, c->mac, sizeof(v.mac_addr_buf));
        memcpy(v.phy_prot_str, c->prot_str, sizeof(v.phy_prot_str));
        v.phy_prot_str[sizeof(v.phy_prot_str) - 1] = 0;
        v.wifi_dev_rec_cur = v.wifi_dev_rec_sent;
        sys_flg_set(sys.link.wifi_mode, v.wifi_dev_rec_cur.wifi_mode);
        v.init_fail_cnt = 0;
        v.retry_wait_flg = 0;
        // A confirmed OFF does not count as the module working again: the reboot mark and the
        // pause length stay until an active mode comes up.
        if (mode_active(v.wifi_dev_rec_cur.wifi_mode)) {
            v.init_retry_sec = 0;
            unlink(NETMAN_REBOOT_MARK);
        }
    } else if (c->result == 1) {
        // Five failures in a row are counted, each with a module reset; the sixth lands here. The
        // count stays at 5, so later failures come here too until a set-up succeeds.
        if (v.init_fail_cnt > 4) {
            // The mark file outlives the reboot and so limits it to one: while it exists, further
            // failures go to the paused retries.
            if (access(NETMAN_REBOOT_MARK, F_OK) != 0) {
                if (FILE *f = fopen(NETMAN_REBOOT_MARK, "w")) fclose(f);
                // Puts the mark on disk before the reboot; if it were lost, the panel could reboot
                // again and again.
                sync();
                my_printf("WIFI MODULE COM FAILURE. FORCE SOM REBOOT!\n");
                netman_reboot();
                // Leaves st at 1, so no new step starts while the system goes down.
                return;
            }
            // The reboot did not bring the module back: retried with a growing pause, no reboot.
            if (!v.init_retry_sec && app_board_dev_tst("ALA102")) app_board_dev_act_send("ALA102", 0, BOARD_KIND_ANOM2, 1);
            // The pause doubles with each failure, from the first value to 2, 4 and 8 times that,
            // and stops growing at NETMAN_RETRY_MAX_SEC.
            v.init_retry_sec = v.init_retry_sec ? std::min(v.init_retry_sec * 2, NETMAN_RETRY_MAX_SEC) : NETMAN_RETRY_FIRST_SEC;
            my_printf("[NMAN] WIFI INIT_KO retry in %u s\n", (unsigned)v.init_retry_sec);
            sys_flg_set(sys.wifi_hw_reset_ena_flg, 1);
            v.retry_wait_flg = 1;
            retry_arm(v.init_retry_sec);
        } else {
            v.init_fail_cnt++;
            my_printf("[NMAN] WIFI INIT_KO Force module reboot (%d)\n", 5 - (int)v.init_fail_cnt);
            mod_send_from(MOD_NETMAN, MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
            sys_flg_set(sys.wifi_hw_reset_ena_flg, 1);
        }
    } else {
        my_printf("[NMAN] WIFI WIFI_MODE_STA WIFI_AUTH_NONE RESTART\n");
        my_printf("[NMAN] Force WIFI module reboot\n");
        mod_send_from(MOD_NETMAN, MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
        v.init_fail_cnt = 0;
    }
    v.st = 0;
    netman_proc();
    v.busy_flg = 0;
    if (v.pending.rec.wifi_mode != 0) {
        // Copied and cleared before the call, because netman_change() may store a new pending
        // record itself. After the pass through OFF this is where the wanted mode gets set up.
        netman_wifi_change_par_t m = v.pending;
        v.pending.rec.wifi_mode = 0;
        netman_change(&m);
    }
}

// Indication 55: u32 online, u8 current mode, u8 level.
static void netman_status_ind(void)
{
    u8 b[6];
    const u32 online = netman_var.wifi_online_flg ? 1 : 0;
    memcpy(b, &online, 4);
    b[4] = static_cast<u8>(netman_var.wifi_dev_rec_cur.wifi_mode);
    b[5] = netman_var.wifi_rssi_lev;
    board_term_ind(TERM_IND_STATUS_WIFI_KIND, b, sizeof(b));
}

// The MAC address into the Wi-Fi device and its children, the protocol name into the mode's child.
static void netman_wifi_dev_rec_update(void)
{
    char mac[13];
    const u8 *m = netman_var.mac_addr_buf;
    snprintf(mac, sizeof(mac), "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    app_db_dev_rec_t w;
    if (!app_db_dev_unique_info_get(&w, "ALARM", "ALA102")) return;
    const u32 cur = netman_var.wifi_dev_rec_cur.wifi_mode;
    // The order number of the child that describes the mode in force: 1 access point, 2 client, 3
    // for the others. The device itself is updated with 0, so it gets the MAC address but no
    // protocol name.
    const u32 prot_ord = cur == WIFI_MODE_AP ? 1 : cur == WIFI_MODE_STA ? 2 : 3;
    auto upd = [&](app_db_dev_rec_t *d, u32 ord) {
        snprintf(d->sn_str, sizeof(d->sn_str), "%s", mac);
        if (ord == prot_ord) {
            char *p = ord == 1 ? d->par.wifi.ap.ap_phy_prot : ord == 2 ? d->par.wifi.client.client_phy_prot
                                                                       : d->par.wifi.lan.lan_phy_prot;
            snprintf(p, sizeof(d->par.wifi.ap.ap_phy_prot), "%s", netman_var.phy_prot_str);
        }
        u32 ch = 0;
        app_db_dev_rec_update(d, &ch);
    };
    upd(&w, 0);
    for (u32 ord = 1; ord <= 3; ord++) {
        char where[96];
        snprintf(where, sizeof(where), "parent_id = %lu AND ord = %lu AND del_flg = 0", (unsigned long)w.id,
                 (unsigned long)ord);
        svc_db_qres_t q = nullptr;
        app_db_dev_rec_t c;
        if (!app_db_dev_rec_select(0, where, nullptr, 0, 1, &q)) continue;
        const u32 found = app_db_dev_rec_fetch(&c, &q);
        svc_db_qres_free(&q);
        if (found) upd(&c, ord);
    }
    app_info_revealcode_update();
}

// Takes over the link's addresses and reacts to the online flag changing. The old flag and level
// are needed for the comparisons, so the new ones are stored near the end, before netman_proc()
// reads them.
static void netman_status(const wifi_status_par_t *s)
{
    netman_var_t &v = netman_var;
    const u32 cur = v.wifi_dev_rec_cur.wifi_mode;
    // Until OFF is in force, a report during a change still speaks of the link being replaced and
    // would bring its services back.
    if (v.busy_flg && cur != WIFI_MODE_OFF) {
        my_printf("[NMAN] MOD_EVE_WIFI_STATUS busy\n");
        return;
    }
    memcpy(v.wifi_ip_addr_str, s->adr, sizeof(v.wifi_ip_addr_str));
    v.wifi_ip_addr_str[15] = 0;
    memcpy(v.wifi_gw_ip_addr_str, s->gw, sizeof(v.wifi_gw_ip_addr_str));
    v.wifi_gw_ip_addr_str[15] = 0;
    v.wifi_netmask = s->netmask;
    v.wifi_on_flg = s->on_flg;
    const u32 online = s->online_flg ? 1 : 0;
    const bool online_chg = online != v.wifi_online_flg, level_chg = s->level != v.wifi_rssi_lev;
    if (online_chg && mode_active(cur)) {
        if (online) {
            if (cur != WIFI_MODE_AP_CLONE) netman_wifi_dev_rec_update();
            v.fing_startup_flg = 1;
        } else {
            // Counts the losses since the last accepted change; coming online again does not reset
            // it. The first five take the services down, unless MOD_WIFI is busy, and the sixth
            // asks for the stored record to be applied again.
            v.online_fail_cnt++;
            if (v.online_fail_cnt < 6) {
                if (!mod_wifi_busy_tst()) {
                    if (!v.svc_shutdown_flg) v.tcp_server_shutdown_init_flg = 1;
                    v.fing_startup_flg = 0;
                    v.svc_shutdown_flg = 1;
                }
            } else if (v.online_fail_cnt == 6) {
                my_printf("[FING] Force WIFI module reboot\n");
                mod_send_from(MOD_NETMAN, MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
            } else {
                // Brings 7 back to 6, so the restart is not posted again at each further loss;
                // netman_change() sets the count to 0.
                v.online_fail_cnt--;
            }
        }
    }
    __atomic_store_n(&v.wifi_online_flg, online, __ATOMIC_RELAXED);
    __atomic_store_n(&v.wifi_rssi_lev, s->level, __ATOMIC_RELAXED);
    sys_flg_set(sys.link.wifi_online_flg, online);          // what the keypads and the terminal read
    sys_flg_set(sys.link.wifi_level, v.wifi_rssi_lev);
    if (online_chg || level_chg) netman_status_ind();
    if (v.st == 0) netman_proc();
}

// Ends a retry pause, or else posts the stored record as a forced change. With the mode OFF, or a
// change already running, the request is dropped.
static void netman_restart(void)
{
    if (netman_var.retry_wait_flg) {                    // the retry clock: the same record again
        netman_var.retry_wait_flg = 0;
        if (netman_var.st == 0) netman_proc();
        return;
    }
    if (netman_var.wifi_dev_rec_cur.wifi_mode == WIFI_MODE_OFF || netman_var.busy_flg) return;
    netman_wifi_change_par_t m = {};
    // The stored record is normally equal to the one in force, and without force netman_change()
    // would ignore it.
    m.force = 1;
    if (!mod_netman_wifi_dev_rec_load(&m.rec, WIFI_MODE_CUR)) return;
    mod_send_from(MOD_NETMAN, MOD_NETMAN, MOD_EVE_NETMAN_WIFI_CHANGE, &m);
}

// The indication is a u32, 1 for success, followed by the whole record. The sense is turned round:
// result 0 means success.
static void netman_wps_cfm(const wifi_wps_cfm_par_t *c)
{
    u8 b[4 + sizeof(mod_netman_wifi_dev_rec_t)];
    const u32 ok = c->result == 0 ? 1 : 0;
    memcpy(b, &ok, 4);
    memcpy(b + 4, &c->rec, sizeof(c->rec));
    board_term_ind(TERM_IND_WPS_KIND, b, sizeof(b));
}

int mod_netman(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        netman_var = {};
        sys_flg_set(sys.link.wifi_online_flg, 0);
        sys_flg_set(sys.link.wifi_level, 0);
        sys_flg_set(sys.link.wifi_mode, 0);
        sys_flg_set(sys.link.wifi_clone_dhcp_ini, 0);
        sys_flg_set(sys.link.wifi_clone_dhcp_end, 0);
        break;
    case MOD_EVE_EXIT:
        retry_end();
        break;
    case MOD_EVE_START:
        cameras_refresh("ALA022");
        cameras_refresh("ALA023");
        break;
    case MOD_EVE_NETMAN_TCP_SERVER_ENA:
        netman_server_ena(static_cast<const netman_server_ena_par_t *>(par));
        break;
    case MOD_EVE_NETMAN_WIFI_CHANGE:
        netman_change(static_cast<const netman_wifi_change_par_t *>(par));
        break;
    case MOD_EVE_TCP_SERVER_ENA_CFM:
        netman_tcp_cfm(static_cast<const mod_tcp_server_ena_req_t *>(par));
        break;
    case MOD_EVE_TVCC_CLIENT_CFM:
        netman_tvcc_cfm(static_cast<const tvcc_client_cfm_par_t *>(par));
        break;
    case MOD_EVE_WIFI_INIT_CFM:
        netman_init_cfm(static_cast<const wifi_init_cfm_par_t *>(par));
        break;
    case MOD_EVE_WIFI_STATUS:
        netman_status(static_cast<const wifi_status_par_t *>(par));
        break;
    case MOD_EVE_WIFI_STATUS_REQ:
        netman_status_ind();
        break;
    case MOD_EVE_NETMAN_WIFI_RESTART:
        netman_restart();
        break;
    case MOD_EVE_WIFI_WPS_CFM:
        netman_wps_cfm(static_cast<const wifi_wps_cfm_par_t *>(par));
        break;
    default: break;
    }
    return 1;
}
