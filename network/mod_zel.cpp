// mod_zel.cpp: MOD_ZEL, the home-automation protocol: one session per port (0 on 5555 inside
// WebSocket messages, 1 on 5556 on the raw stream), each fed byte by byte to its frame parser; a
// complete request is dispatched and its answer, built in the session's transmit frame, goes out
// through MOD_TCP in one send. A new client that has not logged in within ZEL_LOGIN_SEC is
// dropped, so that nobody holds a port without a code; an open session (or one its client logged
// out of) after ZEL_IDLE_SEC without a valid frame or a login. A client that has logged in keeps
// its port and any newcomer is turned away; while the port's client has not, newcomers wait for
// their own login beside it (one per address, at most ZEL_WAIT_NUM), and the first to log in
// takes the port: a client without a code that reconnects at once cannot keep the real one out.
//   MOD_EVE_INSTALL                  clear zel_var
//   MOD_EVE_START                    timer 23, 1000 ms, periodic
//   MOD_EVE_SYSTEM_TIMER             timer 23: the idle and session counts
//   MOD_EVE_TCP_CLIENT_CONNECTED     {mod_tcp_client_msg_t} take the client, or close a second one
//   MOD_EVE_TCP_CLIENT_DISCONNECTED  {mod_tcp_client_msg_t} the session's client has gone
//   MOD_EVE_TCP_CLIENT_RECV          {mod_tcp_client_msg_t} received bytes (block freed here)
//   MOD_EVE_ZEL_ENA                  {u32} the enable value: shown status of both sessions
//   MOD_EVE_ZEL_EVE                  {mod_zel_eve_t} an alarm event as indications (mod_zel_ind.cpp)
#include "network/mod_zel.h"
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include "runtime/rtc.h"

zel_var_t zel_var;
// The client and shown status of both sessions, read by the terminal's thread (mod_zel_status_ind).
static std::mutex zel_st_mx;

void zel_st_set(zel_ses_t *s, u32 client_id, u32 shown)
{
    std::lock_guard<std::mutex> g(zel_st_mx);
    s->client_id = client_id;
    s->shown = shown;
}

static u16 zel_rand_real(void)
{
    static std::mt19937 gen{std::random_device{}()};
    return static_cast<u16>(gen());
}
int (*zel_login_fn)(mod_login_req_t *req, mod_login_res_t *res) = mod_login_req_cfm;
u32 (*zel_clock_fn)(void) = mod_rtc_ts_get;
u16 (*zel_rand_fn)(void) = zel_rand_real;
int (*zel_close_fn)(u32 ses_id) = mod_tcp_client_disconnect;
int (*zel_info_fn)(u32 ses_id, char *adr, u16 *port) = mod_tcp_client_info_get;

// ---- the transmit builder ----

void zel_tx_start(zel_ses_t *s, char head)
{
    s->sep = ZEL_TAB;
    s->tx_ovf = 0;
    s->tx[0] = static_cast<char>(ZEL_STX);
    s->tx[1] = head;
    s->tx_len = 2;
}

void zel_tx_add(zel_ses_t *s, const char *text)
{
    if (s->tx_ovf & 1) return;
    size_t n = strlen(text);
    if (s->tx_len + 1 + n > ZEL_TX_MAX) {
        s->tx_ovf |= 1;
        return;
    }
    s->tx[s->tx_len++] = static_cast<char>(s->sep);
    memcpy(s->tx + s->tx_len, text, n);
    s->tx_len = static_cast<u16>(s->tx_len + n);
}

void zel_tx_add_u32(zel_ses_t *s, u32 v)
{
    char t[12];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    zel_tx_add(s, t);
}

void zel_tx_end(zel_ses_t *s) { s->tx[s->tx_len++] = static_cast<char>(ZEL_ETX); }

void zel_tx_answer(zel_ses_t *s, char letter, char result)
{
    const char l[2] = {letter, 0}, r[2] = {result, 0};
    zel_tx_start(s, 'c');
    zel_tx_add_u32(s, s->rx_cnt);
    zel_tx_add(s, l);
    zel_tx_add(s, "C");
    zel_tx_add(s, r);
}

void zel_ts_str(u32 ts, char *out)
{
    struct tm tm = {};
    mod_rtc_ts_to_local_tm(ts, &tm);
    char t[40];
    snprintf(t, sizeof(t), "%04u%02u%02u%02u%02u%02u", static_cast<u32>(tm.tm_year + 1900) % 10000,
             static_cast<u32>(tm.tm_mon + 1) % 100, static_cast<u32>(tm.tm_mday) % 100, static_cast<u32>(tm.tm_hour) % 100,
             static_cast<u32>(tm.tm_min) % 100, static_cast<u32>(tm.tm_sec) % 100);
    memcpy(out, t, 15);
    out[14] = 0;
}

void zel_now_str(char *out) { zel_ts_str(zel_clock_fn(), out); }

void zel_tx_now(zel_ses_t *s)
{
    char t[16];
    zel_now_str(t);
    zel_tx_add(s, t);
}

void zel_tx_areas(zel_ses_t *s, u32 msk)
{
    char t[40];
    util_pnl_msk_to_area_str(t, msk, 1);
    zel_tx_add(s, t[0] ? t : "-");
}

// ---- fields ----

u32 zel_field(const char *pay, u32 len, u32 i, const char **f, u32 *flen)
{
    u32 start = 0, idx = 0;
    for (u32 k = 0; k <= len; k++) {
        if (k < len && pay[k] != static_cast<char>(ZEL_TAB)) continue;
        if (idx == i) {
            *f = pay + start;
            *flen = k - start;
            return 1;
        }
        idx++;
        start = k + 1;
    }
    return 0;
}

u64 zel_field_num(const char *f, u32 flen)
{
    constexpr u64 lim = 0xFFFFFFFFFFFFull;
    u64 v = 0;
    for (u32 i = 0; i < flen; i++)
        if (f[i] >= '0' && f[i] <= '9') {
            v = v * 10 + static_cast<u64>(f[i] - '0');
            if (v > lim) v = lim;
        }
    return v;
}

// ---- the parser ----

u32 zel_rx_byte(zel_ses_t *s, u8 b)
{
    auto error = [s]() {
        s->rx_state = 0;
        s->rx_err++;
        return 0u;
    };
    switch (s->rx_state) {
    case 0:
        if (b == ZEL_STX) s->rx_state = 1;
        return 0;
    case 1:
        if (b == 'R' || b == 'r') {
            s->rx_letter = b;
            s->rx_len = 0;
            s->rx_state = 2;
        } else {
            s->rx_state = 0;
        }
        return 0;
    case 2:
        if (b != ZEL_TAB) return error();
        s->rx_state = 3;
        return 0;
    case 3:
        if (b < '0' || b > '9') return error();
        s->rx_cnt = b - '0';
        s->rx_state = 4;
        return 0;
    case 4:
        if (b >= '0' && b <= '9') {
            s->rx_cnt = s->rx_cnt * 10 + (b - '0');
            return 0;
        }
        if (b == ZEL_TAB) {
            s->rx_state = 5;
            return 0;
        }
        if (b == ZEL_ETX) {
            s->rx_state = 0;
            return 1;
        }
        return error();
    default:
        if (b == ZEL_ETX) {
            s->rx_state = 0;
            s->rx_pay[s->rx_len] = 0;
            return 1;
        }
        if (s->rx_len >= ZEL_PAY_MAX) return error();
        s->rx_pay[s->rx_len++] = static_cast<char>(b);
        return 0;
    }
}

// ---- the dispatcher ----

// The host field: "H" and a decimal number of at most 1.
static u32 zel_host_ok(const char *f, u32 n)
{
    if (n < 2 || f[0] != 'H') return 0;
    u32 v = 0;
    for (u32 i = 1; i < n; i++) {
        if (f[i] < '0' || f[i] > '9') return 0;
        v = v * 10 + static_cast<u32>(f[i] - '0');
        if (v > 1) return 0;
    }
    return 1;
}

// The last frame goes out again; nothing when nothing was built since the connection.
static u32 zel_resend(zel_ses_t *s) { return s->tx_len != 0; }

u32 zel_dispatch(zel_ses_t *s)
{
    if (s->rx_letter == 'r') return zel_resend(s);
    const char *pay = s->rx_pay, *f0, *f1;
    u32 len = s->rx_len, n0, n1;
    if (!zel_field(pay, len, 0, &f0, &n0) || n0 != 1 || !zel_field(pay, len, 1, &f1, &n1) || !zel_host_ok(f1, n1))
        return zel_resend(s);
    char pdu = f0[0];
    // Outside an open session only a login keeps the client: a failed one, a logout or a
    // keep-alive does not, so nobody holds a port without a code.
    if (s->state == ZEL_ST_OPEN) s->idle_cnt = ZEL_IDLE_SEC;
    if (pdu == 'X') {
        s->left_sec = 0;
        if (zel_req_connect(s, pay, len)) {
            s->login_flg = 1;
            s->state = ZEL_ST_OPEN;
            s->left_sec = s->length_sec;
            s->idle_cnt = ZEL_IDLE_SEC;
        }
        return 1;
    }
    if (pdu == 'x') {
        zel_tx_answer(s, 'x', '1');
        zel_tx_now(s);
        zel_tx_end(s);
        s->state = ZEL_ST_CLOSED;
        return 1;
    }
    if (s->state != ZEL_ST_OPEN) return 0;
    u32 renew = 0;                      // a successful arm, disarm, output or clock request
    switch (pdu) {
    case '?':
        zel_tx_answer(s, '?', '1');
        zel_tx_end(s);
        return 1;
    case 'Q': zel_req_areas(s); break;
    case 'S': zel_req_status_a(s); break;
    case 's': zel_req_status_b(s); break;
    case 'l': zel_req_device(s, pay, len); break;
    case 'r': zel_req_relay_list(s, pay, len); break;
    case 'R': renew = zel_req_relay_set(s, pay, len); break;
    case 'L': zel_req_log(s, pay, len); break;
    case 'I': renew = zel_req_ins_dis(s, pay, len, 0); break;
    case 'D': renew = zel_req_ins_dis(s, pay, len, 1); break;
    case 'W': renew = zel_req_rtc(s, pay, len); break;
    default: return zel_resend(s);
    }
    if (renew) s->left_sec = s->length_sec;
    return 1;
}

// ---- sending, status ----

void zel_send(zel_ses_t *s, u32 idx)
{
    if (!s->client_id || s->tx_len == 0) return;
    u8 *b = static_cast<u8 *>(my_malloc(s->tx_len));
    if (!b) {
        my_printf("[ZEL ] zel_send: no memory, frame of session %lu dropped\n", static_cast<unsigned long>(idx));
        return;
    }
    memcpy(b, s->tx, s->tx_len);
    mod_tcp_client_msg_t m = {.ses_id = s->client_id, .family_msk = TCP_FAMILY_ZEL, .len = s->tx_len,
                              .data_hdl = tcp_data_hdl(b)};
    if (!mod_send(MOD_TCP, MOD_EVE_TCP_CLIENT_SEND, &m)) {
        my_printf("[ZEL ] zel_send: frame of session %lu not posted\n", static_cast<unsigned long>(idx));
        my_free(b);
    }
}

void zel_status_report(void)
{
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) {
        my_printf("[ZEL ] zel_status_report: settings not read\n");
        return;
    }
    struct blk_t {
        u32 state;
        char ip[16];
    } pay[ZEL_SES_NUM] = {};
    static_assert(sizeof(pay) == 40);
    for (u32 i = 0; i < ZEL_SES_NUM; i++) {
        u32 client, shown;
        {
            std::lock_guard<std::mutex> g(zel_st_mx);
            client = zel_var.ses[i].client_id;
            shown = zel_var.ses[i].shown;
        }
        pay[i].state = set.zel_automation_st_ena_flg ? shown : 4;
        if (!client || !mod_tcp_client_info_get(client, pay[i].ip, nullptr)) strcpy(pay[i].ip, "0.0.0.0");
        pay[i].ip[15] = 0;
    }
    cen_term_ind(TERM_IND_STATUS_ZEL_AUTOMATION_KIND, nullptr, pay, sizeof(pay));
}

void mod_zel_status_ind(void) { zel_status_report(); }

int mod_zel_ena(u32 flag)
{
    if (!mod_send(MOD_ZEL, MOD_EVE_ZEL_ENA, &flag)) my_printf("[ZEL ] mod_zel_ena: not posted\n");
    return 1;
}

static void zel_log(u32 eve, u32 res)
{
    if (!app_db_log_save(eve, 0, 0, res, "", nullptr)) my_printf("[ZEL ] zel_log: entry %lu not stored\n", static_cast<unsigned long>(eve));
}

// ---- the session events ----

// A new record for a client (the port's own or a waiting one): its login time, address and order.
static void zel_client_ini(zel_ses_t *s, u32 ses_id, const char *adr)
{
    {
        std::lock_guard<std::mutex> g(zel_st_mx);
        *s = {};
    }
    zel_st_set(s, ses_id, ZEL_SHOWN_CLIENT);
    s->idle_cnt = ZEL_LOGIN_SEC;
    s->seq = ++zel_var.seq;
    snprintf(s->adr, sizeof(s->adr), "%s", adr);
}

// The port's client from now on (its record copied in), shown and logged.
static void zel_port_take(u32 idx, const zel_ses_t *from)
{
    zel_ses_t &s = zel_var.ses[idx];
    {
        std::lock_guard<std::mutex> g(zel_st_mx);
        s = *from;
    }
    zel_st_set(&s, s.client_id, s.login_flg ? ZEL_SHOWN_OPEN : ZEL_SHOWN_CLIENT);
    zel_status_report();
    zel_log(LOG_EVE_ZEL_CONNECT, LOG_RES_OK);
}

// A newcomer while the port's client has not logged in: it waits for its own login in place of
// the waiting client of its address, else in a free place, else in place of the oldest.
static void zel_wait_add(u32 idx, u32 ses_id, const char *adr)
{
    zel_ses_t *w = nullptr, *oldest = nullptr;
    for (zel_ses_t &c : zel_var.wait[idx]) {
        if (c.client_id && adr[0] && strcmp(c.adr, adr) == 0) {
            w = &c;
            break;
        }
        if (!c.client_id && !w) w = &c;
        if (c.client_id && (!oldest || c.seq < oldest->seq)) oldest = &c;
    }
    if (!w) w = oldest;
    if (w->client_id) {
        MY_PRINTF_LIM("[ZEL ] zel_connected: session %lu, client %lu without a login gives its place to client %lu\n",
                      static_cast<unsigned long>(idx), static_cast<unsigned long>(w->client_id),
                      static_cast<unsigned long>(ses_id));
        zel_close_fn(w->client_id);
    }
    zel_client_ini(w, ses_id, adr);
}

static void zel_connected(const mod_tcp_client_msg_t *m)
{
    u32 idx = zel_ses_idx(m->ses_type);
    zel_ses_t &s = zel_var.ses[idx];
    char adr[SOCKET_ADR_STR_SIZE] = "";
    if (!zel_info_fn(m->ses_id, adr, nullptr)) adr[0] = 0;
    adr[sizeof(adr) - 1] = 0;
    if (s.client_id && s.login_flg) {
        MY_PRINTF_LIM("[ZEL ] zel_connected: session %lu busy, client %lu turned away\n", static_cast<unsigned long>(idx),
                      static_cast<unsigned long>(m->ses_id));
        zel_close_fn(m->ses_id);
        return;
    }
    if (s.client_id) {
        zel_wait_add(idx, m->ses_id, adr);
        return;
    }
    zel_ses_t c;
    zel_client_ini(&c, m->ses_id, adr);
    zel_port_take(idx, &c);
}

// Closes the waiting clients of the port but keep.
static void zel_wait_close(u32 idx, const zel_ses_t *keep)
{
    for (zel_ses_t &c : zel_var.wait[idx])
        if (&c != keep && c.client_id) {
            zel_close_fn(c.client_id);
            c = {};
        }
}

// The waiting client that has just logged in takes the port: the port's own client and the other
// waiting ones, none of them logged in, are closed.
static void zel_wait_login(u32 idx, zel_ses_t *w)
{
    zel_ses_t &s = zel_var.ses[idx];
    if (s.client_id) {
        my_printf("[ZEL ] zel_recv: session %lu taken by client %lu, client %lu without a login closed\n",
                  static_cast<unsigned long>(idx), static_cast<unsigned long>(w->client_id),
                  static_cast<unsigned long>(s.client_id));
        zel_close_fn(s.client_id);
        zel_log(LOG_EVE_ZEL_DISCONNECT, LOG_RES_KO);
    }
    zel_wait_close(idx, w);
    zel_port_take(idx, w);
    *w = {};
}

static zel_ses_t *zel_wait_find(u32 idx, u32 ses_id)
{
    for (zel_ses_t &c : zel_var.wait[idx])
        if (ses_id && c.client_id == ses_id) return &c;
    return nullptr;
}

static void zel_disconnected(const mod_tcp_client_msg_t *m)
{
    const u32 idx = zel_ses_idx(m->ses_type);
    zel_ses_t &s = zel_var.ses[idx];
    if (zel_ses_t *w = zel_wait_find(idx, m->ses_id)) {
        *w = {};
        return;
    }
    if (!s.client_id || s.client_id != m->ses_id) return;
    zel_st_set(&s, 0, zel_var.ena ? ZEL_SHOWN_ON : ZEL_SHOWN_OFF);
    zel_status_report();
    zel_log(LOG_EVE_ZEL_DISCONNECT, s.state == ZEL_ST_TIMED_OUT ? LOG_RES_KO : LOG_RES_OK);
    // the client that has waited longest becomes the port's
    zel_ses_t *next = nullptr;
    for (zel_ses_t &c : zel_var.wait[idx])
        if (c.client_id && (!next || c.seq < next->seq)) next = &c;
    if (!next) return;
    zel_port_take(idx, next);
    *next = {};
}

static void zel_recv(const mod_tcp_client_msg_t *m)
{
    u8 *d = tcp_data_ptr(m->data_hdl);
    u32 idx = zel_ses_idx(m->ses_type);
    zel_ses_t *s = &zel_var.ses[idx], *w = nullptr;
    if (!s->client_id || s->client_id != m->ses_id) s = w = zel_wait_find(idx, m->ses_id);
    zel_var.cur = static_cast<u8>(idx);
    if (d && s)
        for (u32 i = 0; i < m->len; i++)
            if (zel_rx_byte(s, d[i]) && zel_dispatch(s)) {
                zel_send(s, idx);
                break;
            }
    if (w && w->login_flg) {
        zel_wait_login(idx, w);
    } else if (s && s->login_flg) {
        zel_wait_close(idx, nullptr);       // the port's own client has logged in: nobody waits
    }
    my_free(d);
}

static void zel_second(void)
{
    for (u32 i = 0; i < ZEL_SES_NUM; i++) {
        zel_ses_t &s = zel_var.ses[i];
        if (s.idle_cnt && --s.idle_cnt == 0 && s.client_id) {
            my_printf("[ZEL ] zel_second: session %lu silent, client dropped\n", static_cast<unsigned long>(i));
            s.state = ZEL_ST_TIMED_OUT;
            zel_close_fn(s.client_id);
        }
        if (s.left_sec != 0 && s.left_sec != ZEL_LEN_UNLIMITED) s.left_sec--;
        for (zel_ses_t &c : zel_var.wait[i])
            if (c.client_id && c.idle_cnt && --c.idle_cnt == 0) {
                MY_PRINTF_LIM("[ZEL ] zel_second: session %lu, waiting client %lu without a login dropped\n",
                              static_cast<unsigned long>(i), static_cast<unsigned long>(c.client_id));
                zel_close_fn(c.client_id);
                c = {};
            }
    }
}

static void zel_ena(u32 v)
{
    zel_var.ena = v;
    for (auto &s : zel_var.ses) zel_st_set(&s, s.client_id, v ? ZEL_SHOWN_ON : ZEL_SHOWN_OFF);
    zel_status_report();
}

void zel_eve(const mod_zel_eve_t *e);               // mod_zel_ind.cpp

int mod_zel(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: {
        std::lock_guard<std::mutex> g(zel_st_mx);
        zel_var = {};
        break;
    }
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_ZEL, MOD_ZEL, MOD_ZEL, 1);
        svc_hw_timing_start(SVC_HW_TIMER_ZEL, 1000, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_ZEL) zel_second();
        break;
    case MOD_EVE_TCP_CLIENT_CONNECTED:
        if (par) zel_connected(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    case MOD_EVE_TCP_CLIENT_DISCONNECTED:
        if (par) zel_disconnected(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    case MOD_EVE_TCP_CLIENT_RECV:
        if (par) zel_recv(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    case MOD_EVE_ZEL_ENA:
        if (par) zel_ena(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_ZEL_EVE:
        if (par) zel_eve(static_cast<const mod_zel_eve_t *>(par));
        break;
    default: break;
    }
    return 1;
}
