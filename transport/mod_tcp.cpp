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
#include "transport/mod_tcp.h"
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
static constexpr u32 TCP_LSN_IDLE_SEC = 60;         // a disabled slot's listener sleeps at most
static constexpr u32 TCP_ACCEPT_RETRY_MS = 100;     // after a failed accept of one connection
static constexpr u32 TCP_ACCEPT_FAIL_MAX = 50;      // in a row: the listening socket is re-made
static constexpr u32 TCP_EXIT_WAIT_MS = 5000;

static std::atomic<u32> tcp_gen{0};                 // listeners of an older install end
static std::atomic<u32> tcp_lsn_run_cnt{0};         // listener threads running
static std::atomic<u32> tcp_ses_thr_cnt{0};         // session threads running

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

// ---- sessions ----

mod_tcp_ses_t *tcp_session_alloc(u32 type)
{
    auto *ses = static_cast<mod_tcp_ses_t *>(my_calloc(1, sizeof(mod_tcp_ses_t)));
    if (!ses) return nullptr;
    ses->type = static_cast<u8>(type);
    ses->family = tcp_slot_family_get(type);
    ses->handler = tcp_slot_handler_get(type);
    ses->rx_cap = tcp_slot_rx_cap_get(type);
    ses->send = tcp_socket_send;
    ses->sendv = tcp_socket_sendv;
    ses->recv = tcp_socket_recv;
    ses->tls_flg = type == TCP_SERVER_APK_WIFI;
    // a tunnel's or a phone's session hears no broadcast before its token or its phone is checked
    ses->bcast_hold_flg = type == TCP_SERVER_WS_CLOUD || type == TCP_SERVER_APK_WIFI;
    ses->rx_gate_flg = type == TCP_SERVER_WS_LOCAL || type == TCP_SERVER_WS_WIFI || type == TCP_SERVER_APK_WIFI ||
                       type == TCP_SERVER_WS_CLOUD;
    ses->hs_done_flg = !ses->tls_flg && ses->handler != protocol_handler_ws;
    ses->auth_done_flg = type != TCP_SERVER_APK_WIFI;      // only a phone's session must prove itself
    ses->ref_cnt = 1;
    socket_def_set(&ses->sock);
    pthread_mutex_init(&ses->tx_mx, nullptr);
    pthread_cond_init(&ses->tx_cv, nullptr);
    pthread_cond_init(&ses->rx_cv, nullptr);
    u32 id;
    do id = std::atomic_ref<u32>(tcp_var.ses_id_last).fetch_add(1) + 1;
    while (id == 0);
    ses->id = id;
    return ses;
}

void tcp_session_release(mod_tcp_ses_t *ses)
{
    if (!ses || std::atomic_ref<u32>(ses->ref_cnt).fetch_sub(1) != 1) return;
    socket_tcp_connect(0, &ses->sock, nullptr, 0, 0, 0);
    for (u32 i = 0; i < ses->tx_cnt; i++) tcp_tx_blk_release(ses->tx_q[(ses->tx_head + i) % TCP_TX_QUEUE_NUM]);
    pthread_mutex_destroy(&ses->tx_mx);
    pthread_cond_destroy(&ses->tx_cv);
    pthread_cond_destroy(&ses->rx_cv);
    my_free(ses);
}

int tcp_ses_sock_close(mod_tcp_ses_t *ses)
{
    {
        sys_guard g(&ses->tx_mx);
        ses->rx_end_flg = 1;
        pthread_cond_broadcast(&ses->rx_cv);
    }
    return socket_tcp_connect(0, &ses->sock, nullptr, 0, 0, 0) == SOCKET_RES_OK;
}

// A gated session's reader waits until its previous frame is done; 0 when the session is ending.
static int tcp_rx_room_take(mod_tcp_ses_t *ses)
{
    sys_guard g(&ses->tx_mx);
    while (ses->rx_busy && !ses->rx_end_flg) pthread_cond_wait(&ses->rx_cv, &ses->tx_mx);
    if (ses->rx_end_flg) return 0;
    ses->rx_busy++;
    return 1;
}

void tcp_ses_rx_done(mod_tcp_ses_t *ses)
{
    sys_guard g(&ses->tx_mx);
    if (ses->rx_busy) ses->rx_busy--;
    pthread_cond_broadcast(&ses->rx_cv);
}

int tcp_ses_post(mod_tcp_ses_t *ses, u32 eve_id, u8 *data, u32 len)
{
    u32 gated = eve_id == MOD_EVE_TCP_CLIENT_RECV && std::atomic_ref<u32>(ses->rx_gate_flg).load();
    if (gated && !tcp_rx_room_take(ses)) {
        my_free(data);
        return 0;
    }
    mod_tcp_client_msg_t m = {.ses_id = ses->id, .len = len, .data_hdl = tcp_data_hdl(data), .ses_type = ses->type};
    // MOD_COM's work on this thread while it runs: no hand-over to its thread
    if (mod_com_ses_eve(eve_id, &m) || mod_send_from(MOD_COM, MOD_TCP, eve_id, &m)) return 1;
    if (gated) tcp_ses_rx_done(ses);
    my_printf("[TCP ] tcp_ses_post: event %lu of session %lu not posted\n", (unsigned long)eve_id,
              (unsigned long)ses->id);
    my_free(data);
    return 0;
}

tcp_tx_blk_t *tcp_tx_blk_new(u8 *data, u32 len)
{
    auto *b = static_cast<tcp_tx_blk_t *>(my_malloc(sizeof(tcp_tx_blk_t)));
    if (!b) {
        my_free(data);
        return nullptr;
    }
    *b = {.ref_cnt = 1, .len = len, .data = data};
    return b;
}

void tcp_tx_blk_release(tcp_tx_blk_t *blk)
{
    if (!blk || std::atomic_ref<u32>(blk->ref_cnt).fetch_sub(1) != 1) return;
    my_free(blk->data);
    my_free(blk);
}

int tcp_ses_tx_put(mod_tcp_ses_t *ses, tcp_tx_blk_t *blk)
{
    sys_guard g(&ses->tx_mx);
    if (ses->tx_stop_flg) return 1;                     // ending: nothing more goes out
    if (ses->tx_cnt == TCP_TX_QUEUE_NUM || (ses->tx_cnt && ses->tx_bytes + blk->len > TCP_TX_QUEUE_BYTES)) return 0;
    std::atomic_ref<u32>(blk->ref_cnt).fetch_add(1);
    ses->tx_q[(ses->tx_head + ses->tx_cnt) % TCP_TX_QUEUE_NUM] = blk;
    ses->tx_cnt++;
    ses->tx_bytes += blk->len;
    pthread_cond_signal(&ses->tx_cv);
    return 1;
}

static void *tcp_writer_thread(void *arg)
{
    auto *ses = static_cast<mod_tcp_ses_t *>(arg);
    for (;;) {
        tcp_tx_blk_t *blk;
        {
            sys_guard g(&ses->tx_mx);
            while (ses->tx_cnt == 0 && !ses->tx_stop_flg) pthread_cond_wait(&ses->tx_cv, &ses->tx_mx);
            if (ses->tx_cnt == 0) break;
            blk = ses->tx_q[ses->tx_head];
            ses->tx_head = (ses->tx_head + 1) % TCP_TX_QUEUE_NUM;
            ses->tx_cnt--;
            ses->tx_bytes -= blk->len;
        }
        // A failed send closes the socket; the receive loop then ends the session.
        ses->handler(ses, blk->data, blk->len, 1);
        tcp_tx_blk_release(blk);
    }
    return nullptr;
}

static int tcp_writer_start(mod_tcp_ses_t *ses)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SYS_THREAD_STACK_SIZE);
    int r = pthread_create(&ses->tx_tid, &attr, tcp_writer_thread, ses);
    pthread_attr_destroy(&attr);
    if (r == 0) ses->tx_run_flg = 1;
    return r;
}

static void tcp_writer_stop(mod_tcp_ses_t *ses)
{
    {
        sys_guard g(&ses->tx_mx);
        ses->tx_stop_flg = 1;
        pthread_cond_signal(&ses->tx_cv);
    }
    if (ses->tx_run_flg) pthread_join(ses->tx_tid, nullptr);
    ses->tx_run_flg = 0;
}

static u32 tcp_room_of(u32 type)
{
    switch (type) {
    case TCP_SERVER_WS_LOCAL: return TCP_ROOM_LOCAL;
    case TCP_SERVER_WS_CLOUD: return TCP_ROOM_TUNNEL;
    case TCP_SERVER_APK_CLOUD: return TCP_ROOM_CLOUD;
    default: return 0;
    }
}

// The slots a LAN host reaches; their sessions count against its address.
static u32 tcp_type_lan_tst(u32 type) { return type >= TCP_SERVER_WS_WIFI && type <= TCP_SERVER_ZEL_IOT; }

enum tcp_fit_t : u32 { TCP_FIT_OK = 0, TCP_FIT_FULL, TCP_FIT_ADR };

// Whether a session of the type from adr fits (table_mx held): within the limits, leaving every
// other type the room kept for it, and on a LAN slot within what one address may hold there.
static tcp_fit_t tcp_ses_fit_tst(u32 type, const char *adr)
{
    if (tcp_var.ses_cnt_all >= TCP_SES_ALL_MAX || tcp_var.ses_cnt[type] >= TCP_SES_SLOT_MAX) return TCP_FIT_FULL;
    u32 kept = 0;
    for (u32 t = 0; t < TCP_SERVER_NUM; t++)
        if (t != type && tcp_var.ses_cnt[t] < tcp_room_of(t)) kept += tcp_room_of(t) - tcp_var.ses_cnt[t];
    if (tcp_var.ses_cnt_all + 1 + kept > TCP_SES_ALL_MAX) return TCP_FIT_FULL;
    if (!tcp_type_lan_tst(type)) return TCP_FIT_OK;
    u32 same = 0;
    for (const mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
        same += s->type == type && strcmp(s->peer_adr, adr) == 0;
    return same < TCP_SES_ADR_MAX ? TCP_FIT_OK : TCP_FIT_ADR;
}

// Lists a new session (or makes it the local one). Anything but TCP_FIT_OK: not listed, a limit
// is reached.
static tcp_fit_t tcp_ses_link(mod_tcp_ses_t *ses, u32 local_ok)
{
    {
        sys_guard g(&tcp_var.table_mx);
        if (tcp_fit_t f = tcp_ses_fit_tst(ses->type, ses->peer_adr); f != TCP_FIT_OK) return f;
        tcp_var.ses_cnt_all++;
        tcp_var.ses_cnt[ses->type]++;
    }
    if (local_ok) {
        sys_guard g(&tcp_var.local_mx);
        if (!tcp_var.local_taken_flg) {
            tcp_var.local = ses;
            tcp_var.local_taken_flg = 1;
            ses->local_flg = 1;
            std::atomic_ref<u32>(ses->rx_gate_flg).store(0);     // the screen's frames never wait
            return TCP_FIT_OK;
        }
    }
    sys_guard g(&tcp_var.table_mx);
    ses->next = tcp_var.table;
    ses->prev = nullptr;
    if (tcp_var.table) tcp_var.table->prev = ses;
    tcp_var.table = ses;
    return TCP_FIT_OK;
}

static void tcp_ses_unlink(mod_tcp_ses_t *ses)
{
    if (ses->local_flg) {
        sys_guard g(&tcp_var.local_mx);
        tcp_var.local = nullptr;
        tcp_var.local_taken_flg = 0;
    } else {
        sys_guard g(&tcp_var.table_mx);
        if (ses->prev) ses->prev->next = ses->next;
        else if (tcp_var.table == ses) tcp_var.table = ses->next;
        if (ses->next) ses->next->prev = ses->prev;
        ses->next = ses->prev = nullptr;
    }
    sys_guard g(&tcp_var.table_mx);
    tcp_var.ses_cnt_all--;
    tcp_var.ses_cnt[ses->type]--;
}

static void tcp_auth_watch(mod_tcp_ses_t *ses);

static void *tcp_client_thread(void *arg)
{
    auto *ses = static_cast<mod_tcp_ses_t *>(arg);
    int ok = 1;
    // The TLS handshake runs here: a client that fails or stalls it costs only its own session.
    if (ses->tls_flg && socket_tcp_tls_accept(&ses->sock) != SOCKET_RES_OK) {
        MY_PRINTF_LIM("[TCP ] tcp_client_thread: session %lu TLS handshake failed\n", (unsigned long)ses->id);
        ok = 0;
    }
    if (ses->tls_flg) tcp_hs_done(ses);
    if (ok) tcp_auth_watch(ses);
    int r = ok ? tcp_writer_start(ses) : 0;
    if (r != 0) {
        my_printf("THREAD START ERROR %lu ON tcp_client_thread \n", (unsigned long)r);
        ok = 0;
    }
    if (ok) ses->handler(ses, nullptr, 0, 0);
    tcp_hs_done(ses);
    tcp_auth_done(ses);
    socket_tcp_connect(0, &ses->sock, nullptr, 0, 0, 0);
    tcp_ses_unlink(ses);
    tcp_writer_stop(ses);
    tcp_session_release(ses);
    tcp_ses_thr_cnt.fetch_sub(1);
    return nullptr;
}

// Closes the socket of every listed session of a type (outside the table lock). The result of
// the last close: 1 when it closed an open socket.
int tcp_ses_type_close(u32 type)
{
    std::vector<mod_tcp_ses_t *> v;
    {
        sys_guard g(&tcp_var.table_mx);
        for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
            if (s->type == type) {
                std::atomic_ref<u32>(s->ref_cnt).fetch_add(1);
                v.push_back(s);
            }
    }
    int res = 0;
    for (mod_tcp_ses_t *s : v) {
        res = tcp_ses_sock_close(s);
        tcp_session_release(s);
    }
    return res;
}

// ---- the watches: an accepted client that has not finished its WebSocket upgrade or TLS
// handshake within TCP_HANDSHAKE_MS, and a phone's session without a successful PAIRING or INFO
// within TCP_AUTH_MS of its handshake (the app proves itself first), are closed, so that silent
// connections cannot hold the slots. One thread, asleep while nothing is watched. ----

struct tcp_hs_t {
    mod_tcp_ses_t *ses;             // one reference, the watch's
    std::chrono::steady_clock::time_point due;
    u32 auth_flg;                   // 0 the handshake, 1 the phone's PAIRING or INFO
};
static std::mutex &tcp_hs_mx = *new std::mutex;
static std::condition_variable &tcp_hs_cv = *new std::condition_variable;
static std::vector<tcp_hs_t> &tcp_hs_list = *new std::vector<tcp_hs_t>;
static u32 tcp_hs_seq;                              // changes at every new watch (tcp_hs_mx)

static u32 tcp_watch_over_tst(const tcp_hs_t &h)
{
    return std::atomic_ref<u32>(h.auth_flg ? h.ses->auth_done_flg : h.ses->hs_done_flg).load();
}

static void tcp_watch_add(mod_tcp_ses_t *ses, u32 auth_flg, u32 ms)
{
    std::atomic_ref<u32>(ses->ref_cnt).fetch_add(1);
    {
        std::lock_guard<std::mutex> g(tcp_hs_mx);
        tcp_hs_list.push_back({ses, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), auth_flg});
        tcp_hs_seq++;
    }
    tcp_hs_cv.notify_all();
}

static void tcp_hs_watch(mod_tcp_ses_t *ses)
{
    if (!std::atomic_ref<u32>(ses->hs_done_flg).load()) tcp_watch_add(ses, 0, TCP_HANDSHAKE_MS);
}

static void tcp_auth_watch(mod_tcp_ses_t *ses)
{
    if (!std::atomic_ref<u32>(ses->auth_done_flg).load()) tcp_watch_add(ses, 1, TCP_AUTH_MS);
}

static void tcp_watch_wake(void)
{
    { std::lock_guard<std::mutex> g(tcp_hs_mx); }       // the watcher is waiting or will look
    tcp_hs_cv.notify_all();
}

void tcp_hs_done(mod_tcp_ses_t *ses)
{
    if (!std::atomic_ref<u32>(ses->hs_done_flg).exchange(1)) tcp_watch_wake();
}

void tcp_auth_done(mod_tcp_ses_t *ses)
{
    if (!std::atomic_ref<u32>(ses->auth_done_flg).exchange(1)) tcp_watch_wake();
}

// 1 while a received frame of the session is in MOD_COM's or MOD_TERM's hands.
static u32 tcp_ses_rx_busy_tst(mod_tcp_ses_t *ses)
{
    sys_guard g(&ses->tx_mx);
    return ses->rx_busy != 0;
}

static void *tcp_hs_thread(void *)
{
    const u32 gen = tcp_gen.load();
    std::vector<tcp_hs_t> late;
    std::vector<mod_tcp_ses_t *> over;
    std::unique_lock<std::mutex> lk(tcp_hs_mx);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const bool end = tcp_gen.load() != gen;
        auto next = now + std::chrono::seconds(TCP_LSN_IDLE_SEC);
        for (size_t i = 0; i < tcp_hs_list.size();) {
            tcp_hs_t &h = tcp_hs_list[i];
            const bool done = tcp_watch_over_tst(h);
            if (done || end || h.due <= now) {
                if (done || end) over.push_back(h.ses);
                else late.push_back(h);
                h = tcp_hs_list.back();
                tcp_hs_list.pop_back();
                continue;
            }
            next = std::min(next, h.due);
            i++;
        }
        lk.unlock();
        for (const tcp_hs_t &h : late) {
            mod_tcp_ses_t *s = h.ses;
            if (!h.auth_flg) {
                MY_PRINTF_LIM("[TCP ] tcp_hs_thread: session %lu did not finish its handshake in %lu ms, closed\n",
                              (unsigned long)s->id, (unsigned long)TCP_HANDSHAKE_MS);
            } else if (tcp_ses_rx_busy_tst(s)) {
                // its request may be the PAIRING or INFO the terminal has not answered yet
                tcp_watch_add(s, 1, TCP_AUTH_BUSY_MS);
                tcp_session_release(s);
                continue;
            } else {
                MY_PRINTF_LIM("[TCP ] tcp_hs_thread: session %lu had no successful PAIRING or INFO in %lu ms, closed\n",
                              (unsigned long)s->id, (unsigned long)TCP_AUTH_MS);
            }
            tcp_ses_sock_close(s);
            tcp_session_release(s);
        }
        for (mod_tcp_ses_t *s : over) tcp_session_release(s);
        late.clear();
        over.clear();
        lk.lock();
        if (end) break;
        const u32 seen = tcp_hs_seq;
        tcp_hs_cv.wait_until(lk, next, [&] {
            if (tcp_gen.load() != gen || tcp_hs_seq != seen) return true;
            for (const tcp_hs_t &h : tcp_hs_list)
                if (tcp_watch_over_tst(h) || h.due <= std::chrono::steady_clock::now()) return true;
            return false;
        });
    }
    lk.unlock();
    tcp_lsn_run_cnt.fetch_sub(1);
    return nullptr;
}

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
    std::atomic_ref<u32>(l.listening).store(1);
    mod_tcp_ses_t *spare = tcp_session_alloc(l.ses_type);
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
    {
        sys_guard g(&tcp_var.table_mx);
        for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next) {
            if (msg->ses_id && s->id != msg->ses_id) continue;
            if (!msg->ses_id && std::atomic_ref<u32>(s->bcast_hold_flg).load()) continue;
            if ((s->family & msg->family_msk) && (msg->ses_id || s->id != msg->except_id) && !tcp_ses_tx_put(s, blk)) {
                std::atomic_ref<u32>(s->ref_cnt).fetch_add(1);
                full.push_back(s);
            }
            if (msg->ses_id) break;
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
