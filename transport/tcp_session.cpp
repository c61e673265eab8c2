// tcp_session.cpp: MOD_TCP's sessions: the counted record, the gate of received frames, the send
// queue and its writer thread, the session table with its limits, and the session's thread.
#include "transport/tcp_int.h"
#include <atomic>
#include <cstring>
#include <vector>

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
    *b = {.ref_cnt = 1, .len = len, .data = data, .raw_flg = 0};
    return b;
}

void tcp_tx_blk_release(tcp_tx_blk_t *blk)
{
    if (!blk || std::atomic_ref<u32>(blk->ref_cnt).fetch_sub(1) != 1) return;
    my_free(blk->data);
    my_free(blk);
}

// tcp_ses_tx_put with tx_mx held.
static int tcp_ses_tx_queue(mod_tcp_ses_t *ses, tcp_tx_blk_t *blk)
{
    if (ses->tx_stop_flg) return 1;                     // ending: nothing more goes out
    if (ses->tx_cnt == TCP_TX_QUEUE_NUM || (ses->tx_cnt && ses->tx_bytes + blk->len > TCP_TX_QUEUE_BYTES)) return 0;
    std::atomic_ref<u32>(blk->ref_cnt).fetch_add(1);
    ses->tx_q[(ses->tx_head + ses->tx_cnt) % TCP_TX_QUEUE_NUM] = blk;
    ses->tx_cnt++;
    ses->tx_bytes += blk->len;
    pthread_cond_signal(&ses->tx_cv);
    return 1;
}

int tcp_ses_tx_put(mod_tcp_ses_t *ses, tcp_tx_blk_t *blk)
{
    sys_guard g(&ses->tx_mx);
    return tcp_ses_tx_queue(ses, blk);
}

int tcp_ses_tx_direct(mod_tcp_ses_t *ses, tcp_tx_blk_t *blk)
{
    const u32 n = blk->len + 2;                         // STX, the message, ETX: one record
    if (!ses->tls_flg || ses->handler != protocol_handler_apk || blk->raw_flg || n > SOCKET_TLS_RECORD_MAX)
        return tcp_ses_tx_put(ses, blk);
    {
        sys_guard g(&ses->tx_mx);
        if (ses->tx_stop_flg) return 1;                 // ending: nothing more goes out
        if (ses->tx_cnt || ses->tx_busy_flg) return tcp_ses_tx_queue(ses, blk);
        ses->tx_busy_flg = 1;                           // what is queued meanwhile waits for it
    }
    u8 *frame = static_cast<u8 *>(my_malloc(n));
    u32 done = 0;
    int r = SOCKET_RES_PENDING;
    if (frame) {
        frame[0] = TCP_STX;
        memcpy(frame + 1, blk->data, blk->len);
        frame[n - 1] = TCP_ETX;
        r = socket_tls_send_try(&ses->sock, frame, n, &done);
    }
    tcp_tx_blk_t *rest = nullptr;
    if (r == SOCKET_RES_PENDING) {
        if (!frame) {
            std::atomic_ref<u32>(blk->ref_cnt).fetch_add(1);
            rest = blk;                                 // the writer frames it
        } else {
            // the rest, as it is: a record begun is finished by writing the same bytes again
            if (done) memmove(frame, frame + done, n - done);
            rest = tcp_tx_blk_new(frame, n - done);
            if (rest) rest->raw_flg = 1;
            frame = nullptr;
        }
    }
    my_free(frame);
    sys_guard g(&ses->tx_mx);
    ses->tx_busy_flg = 0;
    int ok = 1;
    if (rest && !ses->tx_stop_flg && ses->tx_cnt < TCP_TX_QUEUE_NUM) {
        ses->tx_head = (ses->tx_head + TCP_TX_QUEUE_NUM - 1) % TCP_TX_QUEUE_NUM;    // ahead of the rest
        ses->tx_q[ses->tx_head] = rest;
        ses->tx_cnt++;
        ses->tx_bytes += rest->len;
    } else if (rest) {
        ok = ses->tx_stop_flg != 0;                     // full: the client does not read
        tcp_tx_blk_release(rest);
    }
    if (ses->tx_cnt || ses->tx_stop_flg) pthread_cond_signal(&ses->tx_cv);
    return ok;
}

static void *tcp_writer_thread(void *arg)
{
    auto *ses = static_cast<mod_tcp_ses_t *>(arg);
    for (;;) {
        tcp_tx_blk_t *blk;
        {
            sys_guard g(&ses->tx_mx);
            // a message being written on another thread (tcp_ses_tx_direct) goes out first
            while ((ses->tx_cnt == 0 && !ses->tx_stop_flg) || ses->tx_busy_flg) pthread_cond_wait(&ses->tx_cv, &ses->tx_mx);
            if (ses->tx_cnt == 0) break;
            blk = ses->tx_q[ses->tx_head];
            ses->tx_head = (ses->tx_head + 1) % TCP_TX_QUEUE_NUM;
            ses->tx_cnt--;
            ses->tx_bytes -= blk->len;
            ses->tx_busy_flg = 1;
        }
        // A failed send closes the socket; the receive loop then ends the session.
        if (blk->raw_flg) ses->send(&ses->sock, blk->data, blk->len);
        else ses->handler(ses, blk->data, blk->len, 1);
        {
            sys_guard g(&ses->tx_mx);
            ses->tx_busy_flg = 0;
        }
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

// Whether a session of the type from adr fits (table_mx held): on a LAN slot within what one
// address may hold there, within the limits, and leaving every other type the room kept for it.
// Sessions that gave their place count no more.
static tcp_fit_t tcp_ses_fit_tst(u32 type, const char *adr)
{
    if (tcp_type_lan_tst(type)) {
        u32 same = 0;
        for (const mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
            same += !s->yield_flg && s->type == type && strcmp(s->peer_adr, adr) == 0;
        if (same >= TCP_SES_ADR_MAX) return TCP_FIT_ADR;
    }
    if (tcp_var.ses_cnt_all >= TCP_SES_ALL_MAX || tcp_var.ses_cnt[type] >= TCP_SES_SLOT_MAX) return TCP_FIT_FULL;
    u32 kept = 0;
    for (u32 t = 0; t < TCP_SERVER_NUM; t++)
        if (t != type && tcp_var.ses_cnt[t] < tcp_room_of(t)) kept += tcp_room_of(t) - tcp_var.ses_cnt[t];
    return tcp_var.ses_cnt_all + 1 + kept > TCP_SES_ALL_MAX ? TCP_FIT_FULL : TCP_FIT_OK;
}

// The slots whose clients the terminal vouches for: the LAN's web clients and phones.
static u32 tcp_type_yield_tst(u32 type) { return type == TCP_SERVER_WS_WIFI || type == TCP_SERVER_APK_WIFI; }

// 1 when the session may give its place to a newcomer (table_mx held): nobody is logged in on
// it, and a phone's has not passed PAIRING or INFO (its broadcasts are still held).
static u32 tcp_ses_yield_ok_tst(mod_tcp_ses_t *s)
{
    if (s->yield_flg || !tcp_type_yield_tst(s->type) || std::atomic_ref<u32>(s->login_flg).load()) return 0;
    return s->type != TCP_SERVER_APK_WIFI || std::atomic_ref<u32>(s->bcast_hold_flg).load();
}

// The session that gives its place to a newcomer of the type from adr, which does not fit
// (table_mx held), or NULL. Its candidates are those that may yield, of the newcomer's slot when
// that is full, else of both slots; among them, those of the hosts that hold the most (the
// newcomer counted with its own host), so that a host takes no more than its share and a
// reconnecting host takes its own places; and of those the one silent longest, so that an open
// page that talks goes last. A newcomer whose host already holds as many as any other takes only
// a place silent TCP_YIELD_SILENT_MS or more. *silent_ms: the victim's silence.
static mod_tcp_ses_t *tcp_ses_yield_pick(u32 type, const char *adr, u32 *silent_ms)
{
    const u32 slot_only = tcp_var.ses_cnt[type] >= TCP_SES_SLOT_MAX;
    auto cand = [&](mod_tcp_ses_t *s) { return tcp_ses_yield_ok_tst(s) && (!slot_only || s->type == type); };
    struct tally_t {
        const char *adr;
        u32 cnt;
    };
    tally_t tally[TCP_SES_ALL_MAX + 1];
    u32 n = 0;
    auto count_of = [&](const char *a) -> u32 * {
        for (u32 i = 0; i < n; i++)
            if (strcmp(tally[i].adr, a) == 0) return &tally[i].cnt;
        if (n == sizeof(tally) / sizeof(tally[0])) return nullptr;
        tally[n] = {a, 0};
        return &tally[n++].cnt;
    };
    *count_of(adr) = 1;                                 // the newcomer
    for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
        if (cand(s))
            if (u32 *c = count_of(s->peer_adr)) ++*c;
    u32 max = 0;
    for (u32 i = 0; i < n; i++) max = tally[i].cnt > max ? tally[i].cnt : max;
    const u32 now = drv_mono_ms_get();
    mod_tcp_ses_t *pick = nullptr;
    u32 pick_ms = 0;
    for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next) {
        const u32 *c = cand(s) ? count_of(s->peer_adr) : nullptr;
        if (!c || *c != max) continue;
        const u32 ms = now - std::atomic_ref<u32>(s->heard_ms).load();
        if (!pick || ms >= pick_ms) {               // the table is newest first: the oldest of a tie
            pick = s;
            pick_ms = ms;
        }
    }
    if (pick && tally[0].cnt >= max && pick_ms < TCP_YIELD_SILENT_MS) return nullptr;
    *silent_ms = pick_ms;
    return pick;
}

// Lists a new session (or makes it the local one). Anything but TCP_FIT_OK: not listed, a limit
// is reached. A newcomer to the full web or phone slot takes the place of a session that may give
// it (tcp_ses_yield_pick), which is closed.
tcp_fit_t tcp_ses_link(mod_tcp_ses_t *ses, u32 local_ok)
{
    mod_tcp_ses_t *gone = nullptr;
    u32 gone_ms = 0;
    std::atomic_ref<u32>(ses->heard_ms).store(drv_mono_ms_get());
    tcp_fit_t f;
    {
        sys_guard g(&tcp_var.table_mx);
        f = tcp_ses_fit_tst(ses->type, ses->peer_adr);
        if (f == TCP_FIT_FULL && tcp_type_yield_tst(ses->type) && (gone = tcp_ses_yield_pick(ses->type, ses->peer_adr, &gone_ms))) {
            gone->yield_flg = 1;
            tcp_var.ses_cnt_all--;
            tcp_var.ses_cnt[gone->type]--;
            std::atomic_ref<u32>(gone->ref_cnt).fetch_add(1);
            f = tcp_ses_fit_tst(ses->type, ses->peer_adr);
        }
        if (f == TCP_FIT_OK) {
            tcp_var.ses_cnt_all++;
            tcp_var.ses_cnt[ses->type]++;
        }
    }
    if (gone) {
        MY_PRINTF_LIM("[TCP ] tcp_ses_link: slot %lu full, session %lu of %s silent for %lu s gives its place to %s\n",
                      (unsigned long)gone->type, (unsigned long)gone->id, gone->peer_adr, (unsigned long)(gone_ms / 1000),
                      ses->peer_adr);
        tcp_ses_sock_close(gone);
        tcp_session_release(gone);
    }
    if (f != TCP_FIT_OK) return f;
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

void tcp_ses_unlink(mod_tcp_ses_t *ses)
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
    if (ses->yield_flg) return;                         // counted down when it gave its place
    tcp_var.ses_cnt_all--;
    tcp_var.ses_cnt[ses->type]--;
}

void tcp_ses_heard(mod_tcp_ses_t *ses) { std::atomic_ref<u32>(ses->heard_ms).store(drv_mono_ms_get()); }
void *tcp_client_thread(void *arg)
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
