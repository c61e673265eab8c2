// mod_tcp.cpp: MOD_TCP, the TCP servers. Six slots listen (0..5), each on its own thread, and a
// seventh listener takes the reverse tunnels' web clients at the tunnel address; slot 6 connects
// out to the cloud host (TLS, reconnected after a growing pause); every accepted
// connection gets a session with its own thread (the framing's receive loop, the TLS handshake
// on the app port) and a writer thread that drains the session's send queue, so that a slow
// client delays nobody else. A session's events go to MOD_COM's work on the session's own thread
// (tcp_ses_post), and MOD_COM queues the terminal's answers straight on the writers, with no pass
// through MOD_TCP's thread or its own. Sessions are named by id; a record is counted and freed by
// its last user. A LAN address holds at most TCP_SES_ADR_MAX sessions a slot, and a phone's
// session that has not proved itself by a PAIRING or INFO soon after its handshake is closed, so
// that silent clients cannot take the room of the others.
//   MOD_EVE_INSTALL             clear tcp_var, start the listener threads
//   MOD_EVE_EXIT                stop the listeners, close every session and wait for them
//   MOD_EVE_TCP_SERVER_ENA_REQ  {mod_tcp_server_ena_req_t} enable or disable a slot; answers 105
//   MOD_EVE_TCP_CLIENT_SEND     {mod_tcp_client_msg_t} queue a message on one session or a family
#include "transport/tcp_int.h"
#include <arpa/inet.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

tcp_var_t tcp_var;
u32 (*tcp_cloud_ena_hook)(void) = nullptr;

static constexpr u32 TCP_LSN_RETRY_MS = 500;        // an enabled slot that could not listen
static constexpr u32 TCP_ACCEPT_RETRY_MS = 100;     // after a failed accept of one connection
static constexpr u32 TCP_ACCEPT_FAIL_MAX = 50;      // in a row: the listening socket is re-made
static constexpr u32 TCP_EXIT_WAIT_MS = 5000;

std::atomic<u32> tcp_gen{0};                 // listeners of an older install end
std::atomic<u32> tcp_lsn_run_cnt{0};         // listener threads running
std::atomic<u32> tcp_ses_thr_cnt{0};         // session threads running

static void tcp_ms_sleep(u32 ms) { usleep(ms * 1000); }

// A listener whose slot is off sleeps until a slot, the tunnel address or the install changes.
// Never destroyed: listeners may still wait on them while the process exits.
static std::mutex &tcp_lsn_mx = *new std::mutex;
static std::condition_variable &tcp_lsn_cv = *new std::condition_variable;
static u32 tcp_lsn_seq;

void tcp_lsn_wake(void)
{
    {
        std::lock_guard<std::mutex> g(tcp_lsn_mx);
        tcp_lsn_seq++;
    }
    tcp_lsn_cv.notify_all();
}

static u32 tcp_lsn_seq_get(void)
{
    std::lock_guard<std::mutex> g(tcp_lsn_mx);
    return tcp_lsn_seq;
}

static void tcp_lsn_idle_wait(u32 seen, u32 gen)
{
    std::unique_lock<std::mutex> lk(tcp_lsn_mx);
    tcp_lsn_cv.wait_for(lk, std::chrono::seconds(TCP_LSN_IDLE_SEC),
                        [&] { return tcp_lsn_seq != seen || tcp_gen.load() != gen; });
}

struct tcp_slot_desc_t {
    tcp_handler_t handler;
    u32 family;
    u32 rx_cap;
};
static const tcp_slot_desc_t tcp_slot_desc_tbl[TCP_SERVER_NUM] = {
    {protocol_handler_ws, TCP_FAMILY_WEB, 524288},
    {protocol_handler_ws, TCP_FAMILY_WEB, 524288},
    {protocol_handler_apk, TCP_FAMILY_APK, 524288},
    {protocol_handler_ws, TCP_FAMILY_ZEL, 524288},
    {protocol_handler_zel_autom_alt, TCP_FAMILY_ZEL, 524288},
    {protocol_handler_zel_iot, TCP_FAMILY_IOT, 4096},
    {protocol_handler_apk, TCP_FAMILY_APK | TCP_FAMILY_CLOUD, 16777216},
    {protocol_handler_ws, TCP_FAMILY_WEB, 524288},
};

tcp_handler_t tcp_slot_handler_get(u32 type)
{
    return type < TCP_SERVER_NUM ? tcp_slot_desc_tbl[type].handler : protocol_handler_void;
}
u32 tcp_slot_family_get(u32 type) { return type < TCP_SERVER_NUM ? tcp_slot_desc_tbl[type].family : 0; }
u32 tcp_slot_rx_cap_get(u32 type) { return type < TCP_SERVER_NUM ? tcp_slot_desc_tbl[type].rx_cap : 4096; }

// ---- listeners ----

static u32 tcp_lsn_ena_tst(const tcp_lsn_t &l)
{
    if (!std::atomic_ref<u32>(tcp_var.slot[l.slot_id].ena_flg).load()) return 0;
    if (l.ses_type != TCP_SERVER_WS_CLOUD) return 1;
    sys_guard g(&tcp_var.slot[0].slot_mx);
    return tcp_var.tunnel_adr[0] != 0;
}

// Ends the listener's current cycle from outside. 1 when its socket was open.
static int tcp_lsn_close(tcp_lsn_t &l)
{
    std::atomic_ref<u32>(l.cycle_end_flg).store(1);
    return socket_tcp_listen(0, &l.sock, nullptr, 0, 0) == SOCKET_RES_OK;
}

// One listening cycle: listen, accept until the socket is closed, close the slot's sessions.
static void tcp_lsn_cycle(tcp_lsn_t &l, u32 gen)
{
    tcp_slot_t &s = tcp_var.slot[l.slot_id];
    char adr[TCP_HOST_SIZE];
    u16 port;
    {
        sys_guard g(&s.slot_mx);
        if (l.ses_type == TCP_SERVER_WS_CLOUD) snprintf(adr, sizeof(adr), "%s", tcp_var.tunnel_adr);
        else memcpy(adr, s.host, sizeof(adr));
        adr[sizeof(adr) - 1] = 0;
        port = s.port;
    }
    std::atomic_ref<u32>(l.cycle_end_flg).store(0);
    if (socket_tcp_listen(1, &l.sock, adr, port, 1) != SOCKET_RES_OK) {
        my_printf("[TCP ] tcp_server_thread: listen on %s:%u failed\n", adr, (unsigned)port);
        return;
    }
    // listening once a connection can be taken: its session is there first
    mod_tcp_ses_t *spare = tcp_session_alloc(l.ses_type);
    std::atomic_ref<u32>(l.listening).store(1);
    u32 fails = 0;
    while (spare && std::atomic_ref<u32>(s.ena_flg).load() && tcp_gen.load() == gen) {
        if (socket_tcp_accept(&l.sock, &spare->sock, spare->peer_adr, nullptr, 1, 0) != SOCKET_RES_OK) {
            // A closed listening socket ends the cycle; a connection that failed alone does not.
            if (std::atomic_ref<u32>(l.cycle_end_flg).load() || ++fails >= TCP_ACCEPT_FAIL_MAX) break;
            tcp_ms_sleep(TCP_ACCEPT_RETRY_MS);
            continue;
        }
        fails = 0;
        if (tcp_fit_t f = tcp_ses_link(spare, l.ses_type == TCP_SERVER_WS_LOCAL); f != TCP_FIT_OK) {
            if (f == TCP_FIT_ADR)
                MY_PRINTF_LIM("[TCP ] tcp_server_thread: %s holds %lu sessions on slot %lu, connection closed\n",
                              spare->peer_adr, (unsigned long)TCP_SES_ADR_MAX, (unsigned long)l.ses_type);
            else
                MY_PRINTF_LIM("[TCP ] tcp_server_thread: connection limit on slot %lu, connection closed\n",
                              (unsigned long)l.ses_type);
            socket_tcp_connect(0, &spare->sock, nullptr, 0, 0, 0);
            continue;
        }
        tcp_hs_watch(spare);
        tcp_ses_thr_cnt.fetch_add(1);
        int r = sys_thread_start(tcp_client_thread, spare);     // the thread may free spare at once
        if (r != 0) {
            tcp_ses_thr_cnt.fetch_sub(1);
            my_printf("THREAD START ERROR %lu ON tcp_server_thread \n", (unsigned long)r);
            socket_tcp_connect(0, &spare->sock, nullptr, 0, 0, 0);
            tcp_hs_done(spare);
            tcp_ses_unlink(spare);
            break;
        }
        spare = tcp_session_alloc(l.ses_type);
    }
    tcp_session_release(spare);
    tcp_ses_type_close(l.ses_type);
    socket_tcp_listen(0, &l.sock, nullptr, 0, 0);
    std::atomic_ref<u32>(l.listening).store(0);
}

static void *tcp_server_thread(void *arg)
{
    u32 gen = tcp_gen.load();
    tcp_lsn_t &l = tcp_var.lsn[static_cast<u32>(reinterpret_cast<uintptr_t>(arg))];
    while (tcp_gen.load() == gen) {
        const u32 seen = tcp_lsn_seq_get();
        if (tcp_lsn_ena_tst(l)) {
            tcp_lsn_cycle(l, gen);
            if (tcp_gen.load() == gen) tcp_ms_sleep(TCP_LSN_RETRY_MS);
        } else {
            tcp_lsn_idle_wait(seen, gen);
        }
    }
    tcp_lsn_run_cnt.fetch_sub(1);
    return nullptr;
}

// ---- the cloud connection (slot 6): connected out, not listened on ----

static constexpr u32 TCP_CLOUD_PAUSE_MIN_MS = 1000, TCP_CLOUD_PAUSE_MAX_MS = 60000;

// Waits ms or until a slot or the install changes.
static void tcp_cloud_pause(u32 ms, u32 seen, u32 gen)
{
    std::unique_lock<std::mutex> lk(tcp_lsn_mx);
    tcp_lsn_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return tcp_lsn_seq != seen || tcp_gen.load() != gen; });
}

// One connection to the cloud host: TLS with the certificate and the host name checked, then the
// session's framing on this thread until it closes. 1 when a session ran.
static int tcp_cloud_cycle(void)
{
    tcp_slot_t &s = tcp_var.slot[TCP_SERVER_APK_CLOUD];
    char host[TCP_HOST_SIZE];
    u16 port;
    {
        sys_guard g(&s.slot_mx);
        memcpy(host, s.host, sizeof(host));
        host[sizeof(host) - 1] = 0;
        port = s.port;
    }
    if (!host[0] || !port) {
        MY_PRINTF_LIM("[TCP ] tcp_cloud_thread: no cloud host or port\n");
        return 0;
    }
    mod_tcp_ses_t *ses = tcp_session_alloc(TCP_SERVER_APK_CLOUD);
    if (!ses) return 0;
    if (socket_tcp_connect(1, &ses->sock, host, port, 1, 1) != SOCKET_RES_OK) {
        MY_PRINTF_LIM("[TCP ] tcp_cloud_thread: %s:%u not connected\n", host, (unsigned)port);
        tcp_session_release(ses);
        return 0;
    }
    if (!std::atomic_ref<u32>(s.ena_flg).load() || tcp_ses_link(ses, 0) != TCP_FIT_OK) {
        tcp_session_release(ses);
        return 0;
    }
    my_printf("[TCP ] tcp_cloud_thread: connected to %s:%u, session %lu\n", host, (unsigned)port, (unsigned long)ses->id);
    tcp_ses_thr_cnt.fetch_add(1);
    tcp_client_thread(ses);                 // ends the session and counts it down
    my_printf("[TCP ] tcp_cloud_thread: %s:%u closed\n", host, (unsigned)port);
    return 1;
}

static void *tcp_cloud_thread(void *)
{
    const u32 gen = tcp_gen.load();
    u32 pause_ms = TCP_CLOUD_PAUSE_MIN_MS;
    while (tcp_gen.load() == gen) {
        const u32 seen = tcp_lsn_seq_get();
        if (!std::atomic_ref<u32>(tcp_var.slot[TCP_SERVER_APK_CLOUD].ena_flg).load()) {
            pause_ms = TCP_CLOUD_PAUSE_MIN_MS;
            tcp_lsn_idle_wait(seen, gen);
            continue;
        }
        if (!tcp_cloud_ena_hook || !tcp_cloud_ena_hook()) {         // only a panel with the cloud on connects to it
            pause_ms = TCP_CLOUD_PAUSE_MIN_MS;
            tcp_cloud_pause(TCP_CLOUD_PAUSE_MIN_MS, seen, gen);
            continue;
        }
        // a session that ran starts the pauses again; each failure doubles the next one
        pause_ms = tcp_cloud_cycle() ? TCP_CLOUD_PAUSE_MIN_MS : std::min(pause_ms * 2, TCP_CLOUD_PAUSE_MAX_MS);
        if (tcp_gen.load() == gen) tcp_cloud_pause(pause_ms, seen, gen);
    }
    tcp_lsn_run_cnt.fetch_sub(1);
    return nullptr;
}

// ---- the module ----

static void tcp_install(void)
{
    tcp_gen.fetch_add(1);       // listeners of an earlier install (tests) end on their own
    tcp_lsn_wake();
    {
        std::lock_guard<std::mutex> g(tcp_hs_mx);
    }
    tcp_hs_cv.notify_all();
    memset(&tcp_var, 0, sizeof(tcp_var));
    sys_mutex_create(&tcp_var.table_mx);
    sys_mutex_create(&tcp_var.local_mx);
    snprintf(tcp_var.tunnel_adr, sizeof(tcp_var.tunnel_adr), "%s", TCP_TUNNEL_ADR_DEF);
    for (u32 i = 0; i < TCP_SERVER_NUM; i++) {
        tcp_var.slot[i].server_id = static_cast<u8>(i);
        sys_mutex_create(&tcp_var.slot[i].slot_mx);
    }
    for (u32 i = 0; i < TCP_LSN_NUM; i++) {
        tcp_lsn_t &l = tcp_var.lsn[i];
        socket_def_set(&l.sock);
        l.slot_id = i == TCP_LSN_TUNNEL ? TCP_SERVER_WS_LOCAL : i;
        l.ses_type = i == TCP_LSN_TUNNEL ? TCP_SERVER_WS_CLOUD : i;
        tcp_lsn_run_cnt.fetch_add(1);
        int r = sys_thread_start(tcp_server_thread, reinterpret_cast<void *>(static_cast<uintptr_t>(i)));
        if (r != 0) {
            tcp_lsn_run_cnt.fetch_sub(1);
            my_printf("THREAD START ERROR %lu ON mod_tcp \n", (unsigned long)r);
        }
    }
    tcp_lsn_run_cnt.fetch_add(1);
    if (int r = sys_thread_start(tcp_cloud_thread, nullptr)) {
        tcp_lsn_run_cnt.fetch_sub(1);
        my_printf("THREAD START ERROR %lu ON mod_tcp \n", (unsigned long)r);
    }
    tcp_lsn_run_cnt.fetch_add(1);
    if (int r = sys_thread_start(tcp_hs_thread, nullptr)) {
        tcp_lsn_run_cnt.fetch_sub(1);
        my_printf("THREAD START ERROR %lu ON mod_tcp \n", (unsigned long)r);
    }
    tcp_var.installed_flg = 1;
}

// The process ends: listeners stop, sessions are closed, and their threads are waited for (a
// bounded time) so that nothing runs on after the module.
static void tcp_exit(void)
{
    tcp_gen.fetch_add(1);
    tcp_lsn_wake();
    {
        std::lock_guard<std::mutex> g(tcp_hs_mx);
    }
    tcp_hs_cv.notify_all();
    for (auto &l : tcp_var.lsn) tcp_lsn_close(l);
    for (u32 t = 0; t < TCP_SERVER_NUM; t++) tcp_ses_type_close(t);
    {
        sys_guard g(&tcp_var.local_mx);
        if (tcp_var.local) tcp_ses_sock_close(tcp_var.local);
    }
    for (u32 ms = 0; ms < TCP_EXIT_WAIT_MS; ms += 10) {
        if (tcp_ses_thr_cnt.load() == 0 && tcp_lsn_run_cnt.load() == 0) break;
        tcp_ms_sleep(10);
    }
}

static void tcp_server_ena_req(u32 from_id, const mod_tcp_server_ena_req_t *req)
{
    u32 id = req->server_id;
    if (id >= TCP_SERVER_NUM) {
        my_printf("[TCP ] Warning Invalid SERVER ID! \n");
        return;
    }
    tcp_slot_t &s = tcp_var.slot[id];
    if (req->ena_flg) {
        {
            sys_guard g(&s.slot_mx);
            memcpy(s.host, req->host, sizeof(s.host));
            s.host[sizeof(s.host) - 1] = 0;
            s.port = req->port;
        }
        std::atomic_ref<u32>(s.ena_flg).store(1);
        tcp_lsn_wake();
    } else {
        // The flag first: a listener about to listen sees it before it accepts.
        std::atomic_ref<u32>(s.ena_flg).store(0);
        if (id >= TCP_SERVER_APK_CLOUD) {
            tcp_ses_type_close(id);
        } else {
            tcp_lsn_close(tcp_var.lsn[id]);
            if (id == TCP_SERVER_WS_LOCAL) tcp_lsn_close(tcp_var.lsn[TCP_LSN_TUNNEL]);
        }
    }
    if (id >= TCP_SERVER_APK_CLOUD || from_id >= MOD_NUM) return;   // no module asked: no answer
    mod_tcp_server_ena_req_t cfm = *req;
    cfm.ena_flg = std::atomic_ref<u32>(tcp_var.lsn[id].listening).load();
    mod_send(from_id, MOD_EVE_TCP_SERVER_ENA_CFM, &cfm);
}

// Queues blk (a reference each) on the listed sessions a message is for.
static void tcp_client_tx_put(const mod_tcp_client_msg_t *msg, tcp_tx_blk_t *blk)
{
    std::vector<mod_tcp_ses_t *> full;
    if (msg->ses_id) {
        // one session: found under the table lock, written outside it (tcp_ses_tx_direct)
        mod_tcp_ses_t *one = nullptr;
        {
            sys_guard g(&tcp_var.table_mx);
            for (mod_tcp_ses_t *s = tcp_var.table; s && !one; s = s->next)
                if (s->id == msg->ses_id && (s->family & msg->family_msk)) {
                    std::atomic_ref<u32>(s->ref_cnt).fetch_add(1);
                    one = s;
                }
        }
        if (one && !tcp_ses_tx_direct(one, blk)) full.push_back(one);
        else if (one) tcp_session_release(one);
    } else {
        sys_guard g(&tcp_var.table_mx);
        for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next) {
            if (std::atomic_ref<u32>(s->bcast_hold_flg).load()) continue;
            if ((s->family & msg->family_msk) && s->id != msg->except_id && !tcp_ses_tx_put(s, blk)) {
                std::atomic_ref<u32>(s->ref_cnt).fetch_add(1);
                full.push_back(s);
            }
        }
    }
    // A client that does not read its messages is dropped rather than let the queue grow.
    for (mod_tcp_ses_t *s : full) {
        my_printf("[TCP ] tcp_client_send: session %lu does not read, closed\n", (unsigned long)s->id);
        tcp_ses_sock_close(s);
        tcp_session_release(s);
    }
}

// Queues a message on the listed sessions it is for, then lets the block go.
void mod_tcp_client_send(const mod_tcp_client_msg_t *msg)
{
    tcp_tx_blk_t *blk = tcp_tx_blk_new(tcp_data_ptr(msg->data_hdl), msg->len);
    if (!blk) return;
    tcp_client_tx_put(msg, blk);
    tcp_tx_blk_release(blk);
}

void mod_tcp_client_route(const mod_tcp_client_msg_t *msg)
{
    tcp_tx_blk_t *blk = tcp_tx_blk_new(tcp_data_ptr(msg->data_hdl), msg->len);
    if (!blk) return;
    if (!tcp_local_tx_put(msg, blk)) tcp_client_tx_put(msg, blk);     // one session by id: found
    tcp_tx_blk_release(blk);
}

int mod_tcp(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        tcp_install();
        break;
    case MOD_EVE_EXIT:
        tcp_exit();
        break;
    case MOD_EVE_TCP_SERVER_ENA_REQ:
        if (par) tcp_server_ena_req(from_id, static_cast<const mod_tcp_server_ena_req_t *>(par));
        break;
    case MOD_EVE_TCP_CLIENT_SEND:
        if (par) mod_tcp_client_send(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    default: break;
    }
    return 1;
}
