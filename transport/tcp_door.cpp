// tcp_door.cpp: MOD_TCP's functions for other modules and threads: slot requests, the disconnect
// calls, client information, the local send, the tunnel address and the SIA socket adapters.
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <vector>
#include "transport/mod_tcp.h"

// Lets other modules and threads act on the TCP module's listeners and sessions without holding a
// session pointer of their own. Server starts travel as an event to MOD_TCP, while disconnects and
// session calls act directly on the shared tcp_var. The session calls look an id up through
// tcp_ses_find, work on the counted session and give the reference back. Local sends go to
// tcp_var.local alone, and the adapters at the end pass their arguments to the socket layer.
void mod_tcp_server_start(u32 ena_flg, u32 server_id, const char *adr, u16 port)
{
    mod_tcp_server_ena_req_t req = {};
    req.server_id = static_cast<u8>(server_id);
    if (port == 7001) my_printf("[IOT] %s ena_flg: %d\n", "mod_tcp_server_start", (int)ena_flg);
    // With ena_flg 0 the request keeps its zeroed host and port, so adr and port have no effect.
    if (ena_flg) {
        req.ena_flg = 1;
        if (adr) snprintf(req.host, sizeof(req.host), "%s", adr);
        req.port = port;
    }
    mod_send(MOD_TCP, MOD_EVE_TCP_SERVER_ENA_REQ, &req);
}

int mod_tcp_server_disconnect(u32 server_id)
{
    if (server_id >= TCP_SERVER_NUM) return 0;
    // The range check comes first; ids from here up to TCP_SERVER_NUM - 1 close by session type
    // and leave the lsn entries alone.
    if (server_id >= TCP_SERVER_APK_CLOUD) return tcp_ses_type_close(server_id);
    auto close = [](tcp_lsn_t &l) {
        std::atomic_ref<u32>(l.cycle_end_flg).store(1);
        return socket_tcp_listen(0, &l.sock, nullptr, 0, 0) == SOCKET_RES_OK;
    };
    int res = close(tcp_var.lsn[server_id]);
    // The tunnel listener goes down together with the local WebSocket one, but its result is not
    // part of the return value.
    if (server_id == TCP_SERVER_WS_LOCAL) close(tcp_var.lsn[TCP_LSN_TUNNEL]);
    return res;
}

// The live session of an id with one reference taken (release it), or NULL. local_out: it is the
// local session.
static mod_tcp_ses_t *tcp_ses_find(u32 ses_id, u32 *local_out)
{
    *local_out = 0;
    if (ses_id == 0) return nullptr;
    {
        sys_guard g(&tcp_var.local_mx);
        if (tcp_var.local && tcp_var.local->id == ses_id) {
            std::atomic_ref<u32>(tcp_var.local->ref_cnt).fetch_add(1);
            *local_out = 1;
            return tcp_var.local;
        }
    }
    // The local_mx guard ended with its block, so the two mutexes are never held together here.
    sys_guard g(&tcp_var.table_mx);
    for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
        if (s->id == ses_id) {
            std::atomic_ref<u32>(s->ref_cnt).fetch_add(1);
            return s;
        }
    return nullptr;
}

int mod_tcp_client_disconnect(u32 ses_id)
{
    u32 local;
    mod_tcp_ses_t *s = tcp_ses_find(ses_id, &local);
    if (!s) return 0;
    int res = 0;
    // The local session is closed only in gui_mode 2; otherwise it stays open and the call returns
    // 0.
    if (!local || sys_flg_get(sys.gui_mode) == 2) res = tcp_ses_sock_close(s);
    tcp_session_release(s);
    return res;
}

int mod_tcp_client_bcast_release(u32 ses_id)
{
    u32 local;
    mod_tcp_ses_t *s = tcp_ses_find(ses_id, &local);
    if (!s) return 0;
    std::atomic_ref<u32>(s->bcast_hold_flg).store(0);
    tcp_auth_done(s);
    tcp_session_release(s);
    return 1;
}

int mod_tcp_client_bcast_hold(u32 ses_id)
{
    u32 local;
    mod_tcp_ses_t *s = tcp_ses_find(ses_id, &local);
    if (!s) return 0;
    std::atomic_ref<u32>(s->bcast_hold_flg).store(1);
    tcp_session_release(s);
    return 1;
}

int mod_tcp_client_login_set(u32 ses_id, u32 login_flg)
{
    u32 local;
    mod_tcp_ses_t *s = tcp_ses_find(ses_id, &local);
    if (!s) return 0;
    // Any non-zero value is stored as 1.
    std::atomic_ref<u32>(s->login_flg).store(login_flg ? 1 : 0);
    tcp_session_release(s);
    return 1;
}

void mod_tcp_rx_done(u32 ses_id)
{
    u32 local;
    mod_tcp_ses_t *s = tcp_ses_find(ses_id, &local);
    if (!s) return;
    tcp_ses_rx_done(s);
    tcp_session_release(s);
}

int mod_tcp_client_info_get(u32 ses_id, char *adr, u16 *port)
{
    u32 local;
    mod_tcp_ses_t *s = tcp_ses_find(ses_id, &local);
    if (!s) return 0;
    char a[SOCKET_ADR_STR_SIZE];
    u16 p;
    // Reads into locals, so the caller's buffers stay untouched on failure. A non-null adr must
    // hold SOCKET_ADR_STR_SIZE bytes.
    int res = socket_info_get(&s->sock, nullptr, nullptr, a, &p) == SOCKET_RES_OK;
    tcp_session_release(s);
    if (!res) return 0;
    if (adr) memcpy(adr, a, sizeof(a));
    if (port) *port = p;
    return 1;
}

int tcp_local_tx_put(const mod_tcp_client_msg_t *msg, tcp_tx_blk_t *blk)
{
    mod_tcp_ses_t *full = nullptr;
    u32 named = 0;
    {
        sys_guard g(&tcp_var.local_mx);
        mod_tcp_ses_t *l = tcp_var.local;
        named = l && msg->ses_id && l->id == msg->ses_id;
        // A named session ignores except_id. With ses_id 0 and except_id 7, local session 5 gets
        // the message and local session 7 does not. The family mask applies in both cases.
        u32 ok = l && (l->family & msg->family_msk) && (msg->ses_id ? named : l->id != msg->except_id);
        if (ok && !tcp_ses_tx_put(l, blk)) {
            // The extra reference keeps the session valid after the guard ends, so the close below
            // runs without local_mx.
            std::atomic_ref<u32>(l->ref_cnt).fetch_add(1);
            full = l;
        }
    }
    if (full) {
        my_printf("[TCP ] mod_tcp_ws_local_send: session %lu does not read, closed\n", (unsigned long)full->id);
        tcp_ses_sock_close(full);
        tcp_session_release(full);
    }
    // Tells whether the id named the local session, not whether the message was queued: it is 1
    // even if the mask excluded it or the put failed.
    return named;
}

void mod_tcp_ws_local_send(const mod_tcp_client_msg_t *msg)
{
    if (!msg || !msg->data_hdl || msg->len == 0) return;
    u8 *copy = static_cast<u8 *>(my_malloc(msg->len));
    if (!copy) return;
    // The block gets its own copy of the payload, independent of the message's data handle.
    memcpy(copy, tcp_data_ptr(msg->data_hdl), msg->len);
    tcp_tx_blk_t *blk = tcp_tx_blk_new(copy, msg->len);
    if (!blk) return;
    tcp_local_tx_put(msg, blk);
    tcp_tx_blk_release(blk);
}

int mod_tcp_tunnel_adr_set(const char *adr)
{
    struct in_addr a;
    if (!adr || inet_pton(AF_INET, adr, &a) != 1 || (ntohl(a.s_addr) >> 24) != 127 ||
        ntohl(a.s_addr) == INADDR_LOOPBACK)
        return 0;
    {
        // The mutex of slot 0 also guards tunnel_adr; the getter takes the same one. The wake
        // comes after it is released.
        sys_guard g(&tcp_var.slot[0].slot_mx);
        snprintf(tcp_var.tunnel_adr, sizeof(tcp_var.tunnel_adr), "%s", adr);
    }
    tcp_lsn_wake();
    return 1;
}

void mod_tcp_tunnel_adr_get(char *adr)
{
    sys_guard g(&tcp_var.slot[0].slot_mx);
    // Copies the whole array, so adr needs room for sizeof(tcp_var.tunnel_adr) bytes whatever the
    // text length.
    memcpy(adr, tcp_var.tunnel_adr, sizeof(tcp_var.tunnel_adr));
}

// ---- SIA adapters ----

int tcp_socket_send(socket_ses_t *ses, const void *data, u32 len) { return socket_tcp_send(ses, data, len); }

int tcp_socket_sendv(socket_ses_t *ses, const struct iovec *iov, u32 cnt) { return socket_tcp_sendv(ses, iov, cnt); }

int tcp_socket_recv(socket_ses_t *ses, void *buf, u32 len, u32 *received)
{
    return socket_tcp_recv(ses, buf, len, received);
}

int udp_socket_send(udp_socket_peer_t *peer, const void *data, u32 len)
{
    return socket_udp_send(peer->ses, data, len, peer->adr, peer->port);
}

int udp_socket_recv(udp_socket_peer_t *peer, void *buf, u32 len, u32 *received)
{
    char from[SOCKET_ADR_STR_SIZE] = {};
    u16 port = 0;
    int r = socket_udp_recv(peer->ses, buf, len, received, nullptr, from, &port);
    // A datagram from any other address or port is reported as SOCKET_RES_CLOSED. Addresses are
    // compared as text, so peer->adr must be written just as socket_udp_recv writes it.
    if (r == SOCKET_RES_OK && (strcmp(from, peer->adr) != 0 || port != peer->port)) return SOCKET_RES_CLOSED;
    return r;
}
