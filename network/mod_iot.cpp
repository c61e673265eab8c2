// mod_iot.cpp: MOD_IOT, the IoT gateway link on port 7001. The gateway sends no credential, so the
// link is bound to its address: the first client that sends a complete message after the link is
// turned on is the gateway, and its address is kept (IOT_BOUND_PATH, synced to the storage) until
// the link is turned off; from then on, across restarts, a connection from any other address is
// closed at once, so that nobody can race the gateway after a reboot; while the link is off every
// client is closed. One gateway session at a
// time: a gateway that has spoken keeps the link and a second client is closed while it stays; a
// session that has sent nothing complete yet gives the link to a newcomer. The panel sends the
// gateway the bus frames of the IoT devices' commands (event 200, which also starts the device's
// scenes) and a keep-alive when it connects and after IOT_KEEPALIVE_SEC of quiet; a new client
// without a complete message within IOT_FIRST_SEC (the answer to that first keep-alive, or
// anything it sends first), or a gateway without one for IOT_SILENCE_SEC, is dropped, so that a
// silent client does not hold the port. Of what it sends, a "ZBM" bus frame with a right checksum
// starts the scenes of the IoT device its indicator names; those scenes run without disarming.
#include "network/mod_iot.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

iot_var_t iot_var;
// The gateway and the shown status, read by the terminal's thread (mod_iot_status_ind).
static std::mutex iot_st_mx;

static void iot_st_set(u32 client_id, u32 shown)
{
    std::lock_guard<std::mutex> g(iot_st_mx);
    iot_var.client_id = client_id;
    iot_var.shown = shown;
}
int (*iot_close_fn)(u32 ses_id) = mod_tcp_client_disconnect;
int (*iot_info_fn)(u32 ses_id, char *adr, u16 *port) = mod_tcp_client_info_get;

// ---- data-point messages ----

static u32 iot_hex_val(u8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 16;
}

u32 iot_dp_byte(iot_dp_t *d, u8 b)
{
    switch (d->state) {
    case 0:
        if (b != IOT_STX) return 0;
        *d = {};
        d->xr = b;
        d->state = 1;
        return 0;
    case 1:
        d->xr ^= b;
        if (b == IOT_GS) {
            d->state = strcmp(d->code, "zbm") == 0 ? 2 : 3;
        } else if (b == IOT_ETX) {
            d->state = 4;
        } else if (d->code_len < IOT_CODE_MAX) {
            d->code[d->code_len++] = static_cast<char>(b);
        }
        return 0;
    case 2:
        d->xr ^= b;
        if (b == IOT_GS) d->state = 3;
        else if (d->num_len < IOT_NUM_MAX) d->num[d->num_len++] = static_cast<char>(b);
        return 0;
    case 3:
        d->xr ^= b;
        if (b == IOT_ETX) d->state = 4;
        else if (d->pay_len < IOT_PAY_MAX) d->pay[d->pay_len++] = static_cast<char>(b);
        return 0;
    case 4: {
        u32 v = iot_hex_val(b);
        if (v > 15) {
            d->state = 0;
            return 0;
        }
        d->cks = static_cast<u8>(d->cks << 4 | v);
        if (++d->cks_cnt < 2) return 0;
        d->state = d->cks == static_cast<u8>(~d->xr) ? 5 : 0;
        return 0;
    }
    default:
        d->state = 0;
        return b == IOT_EOT;
    }
}

u32 iot_dp_build(u8 *out, const char *code, const char *num, const char *pay)
{
    u32 n = 0;
    auto put = [&](const char *t, u32 max) {
        for (u32 i = 0; t[i] && i < max && n < IOT_TX_SIZE - 4; i++) out[n++] = static_cast<u8>(t[i]);
    };
    out[n++] = IOT_STX;
    put(code, IOT_CODE_MAX);
    if (strcmp(code, "zbm") == 0 && pay[0]) {
        out[n++] = IOT_GS;
        put(num, IOT_NUM_MAX);
        out[n++] = IOT_GS;
    } else if (pay[0]) {
        out[n++] = IOT_GS;
    }
    put(pay, IOT_PAY_MAX);
    out[n++] = IOT_ETX;
    u8 x = 0;
    for (u32 i = 0; i < n; i++) x ^= out[i];
    snprintf(reinterpret_cast<char *>(out + n), 3, "%02X", static_cast<u8>(~x));
    n += 2;
    out[n++] = IOT_EOT;
    return n;
}

// ---- bus frames ----

u16 iot_bus_cks(const u8 *b, u32 n)
{
    u32 sum = 0;
    for (u32 i = 0; i < n; i++) sum += 255u - b[i];
    return static_cast<u16>(~sum);
}

void iot_frame_build(u8 *f, u32 dest, u32 function, u32 v1, u32 v2, u32 indicator)
{
    const u8 h[7] = {0x78, 13, static_cast<u8>(dest), 1, static_cast<u8>((function & 0xF) << 4), 'R', 'E'};
    memcpy(f, h, sizeof(h));
    f[7] = static_cast<u8>(v1 >> 8);
    f[8] = static_cast<u8>(v1);
    f[9] = static_cast<u8>(v2 >> 8);
    f[10] = static_cast<u8>(v2);
    f[11] = static_cast<u8>(indicator);
    u16 c = iot_bus_cks(f, 12);
    f[12] = static_cast<u8>(c >> 8);
    f[13] = static_cast<u8>(c);
}

void iot_therm_build(u8 *f, u32 dest, u16 value)
{
    const u8 h[6] = {0x10, 9, static_cast<u8>(dest), 1, 0xC0, 'c'};
    memcpy(f, h, sizeof(h));
    f[6] = static_cast<u8>(value >> 8);
    f[7] = static_cast<u8>(value);
    u16 c = iot_bus_cks(f, 8);
    f[8] = static_cast<u8>(c >> 8);
    f[9] = static_cast<u8>(c);
}

u32 iot_zbm_parse(const char *pay, u32 len, u8 *frame)
{
    if (len < 2 * IOT_FRAME_LEN) return 0;
    for (u32 i = 0; i < IOT_FRAME_LEN; i++) {
        u32 h = iot_hex_val(static_cast<u8>(pay[2 * i])), l = iot_hex_val(static_cast<u8>(pay[2 * i + 1]));
        if (h > 15 || l > 15) return 0;
        frame[i] = static_cast<u8>(h << 4 | l);
    }
    u16 c = iot_bus_cks(frame, 12);
    return frame[0] == 0x78 && frame[1] == 13 && frame[5] == 'R' && frame[6] == 'E' && frame[12] == (c >> 8) &&
           frame[13] == (c & 0xFF);
}

// ---- the link ----

void mod_iot_status_ind(void)
{
    struct {
        u32 shown;
        char ip[16];
    } pay = {0, ""};
    u32 client;
    {
        std::lock_guard<std::mutex> g(iot_st_mx);
        pay.shown = iot_var.shown;
        client = iot_var.client_id;
    }
    if (!client || !mod_tcp_client_info_get(client, pay.ip, nullptr)) strcpy(pay.ip, "0.0.0.0");
    pay.ip[15] = 0;
    cen_term_ind(TERM_IND_STATUS_IOT_KIND, nullptr, &pay, sizeof(pay));
}

int mod_iot_ena(u32 flag)
{
    if (!mod_send(MOD_IOT, MOD_EVE_IOT_ENA, &flag)) my_printf("[IOT ] mod_iot_ena: not posted\n");
    return 1;
}

static int iot_tx_post(const mod_iot_tx_msg_t *m)
{
    if (!mod_send(MOD_IOT, MOD_EVE_IOT_TX_MSG, m)) {
        my_printf("[IOT ] iot_tx_post: frame not posted\n");
        return 0;
    }
    return 1;
}

int app_iot_def_send(u32 address, u32 code, u32 word1, u32 word2, u32 index)
{
    mod_iot_tx_msg_t m = {};
    iot_frame_build(m.frame, address, code, word1, word2, index);
    m.len = IOT_FRAME_LEN;
    m.scene_idx = index;
    return iot_tx_post(&m);
}

int app_iot_therm_send(u32 address, u16 value, u32 index)
{
    mod_iot_tx_msg_t m = {};
    iot_therm_build(m.frame, address, value);
    m.len = IOT_THERM_LEN;
    m.scene_idx = index;
    return iot_tx_post(&m);
}

static void iot_send(u32 len)
{
    if (!iot_var.client_id || !len) return;
    u8 *b = static_cast<u8 *>(my_malloc(len));
    if (!b) {
        my_printf("[IOT ] iot_send: no memory, message dropped\n");
        return;
    }
    memcpy(b, iot_var.tx, len);
    mod_tcp_client_msg_t m = {.ses_id = iot_var.client_id, .family_msk = TCP_FAMILY_IOT, .len = len, .data_hdl = tcp_data_hdl(b)};
    if (!mod_send(MOD_TCP, MOD_EVE_TCP_CLIENT_SEND, &m)) {
        my_printf("[IOT ] iot_send: message not posted\n");
        my_free(b);
    }
}

// Starts the scenes of the enabled IoT device whose serial is the number as four digits.
static void iot_scene_trig(u32 idx, u32 remote_flg)
{
    if (!idx || idx > 9999) return;
    char where[128];
    if (!my_sprintf(where, "category_str = 'IOT' AND sn_str = '%04u' AND ena_flg = 1 AND del_flg = 0 AND ord = 0", idx))
        return;
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t d = {};
    u32 found = app_db_dev_rec_select(0, where, "id ASC", 0, 1, &q) && app_db_dev_rec_fetch(&d, &q);
    svc_db_qres_free(&q);
    if (!found) return;
    if (remote_flg) mod_cen_scene_trig_remote(d.id);
    else mod_cen_scene_trig(d.id);
}

// ---- the bound gateway ----

// Reads the bound address at install: none when the file is missing, "-" (every host refused)
// when it cannot be read or holds no address.
static void iot_bound_load(void)
{
    iot_var.bound_adr[0] = 0;
    int fd = open(IOT_BOUND_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return;
    char t[SOCKET_ADR_STR_SIZE + 2] = "";
    ssize_t n = fd < 0 ? -1 : read(fd, t, sizeof(t) - 1);
    if (fd >= 0) close(fd);
    struct in_addr a;
    if (n > 0) {
        t[n] = 0;
        t[strcspn(t, "\r\n")] = 0;
    }
    if (n <= 0 || inet_pton(AF_INET, t, &a) != 1) {
        my_printf("[IOT ] iot_bound_load: %s unreadable, every gateway refused until the link is turned off and on\n",
                  IOT_BOUND_PATH);
        strcpy(iot_var.bound_adr, "-");
        return;
    }
    memcpy(iot_var.bound_adr, t, sizeof(iot_var.bound_adr));       // a dotted address: it fits
    iot_var.bound_adr[sizeof(iot_var.bound_adr) - 1] = 0;
}

// Writes the bound address (the file and its folder synced, so that a power cut cannot lose it),
// or removes the file for "". 1 done.
static u32 iot_bound_store(const char *adr)
{
    const std::string path = IOT_BOUND_PATH, tmp = path + ".new";
    if (!adr[0]) return unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::string text = std::string(adr) + "\n";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    u32 ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return 0;
    }
    std::string dir = std::filesystem::path(path).parent_path().string();
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ok = fsync(dfd) == 0;
        close(dfd);
    }
    return ok;
}

// The link's first gateway has spoken: the link is bound to its address.
static void iot_bind(void)
{
    snprintf(iot_var.bound_adr, sizeof(iot_var.bound_adr), "%s", iot_var.client_adr);
    if (!iot_bound_store(iot_var.bound_adr))
        my_printf("[IOT ] iot_bind: %s not stored, the link is bound to it until the panel restarts\n", IOT_BOUND_PATH);
    my_printf("[IOT ] iot_bind: the link is bound to the gateway at %s\n", iot_var.bound_adr);
}

// ---- the link ----

static void iot_drop_state(void)
{
    iot_st_set(0, iot_var.ena ? IOT_SHOWN_ON : IOT_SHOWN_OFF);
    iot_var.keepalive_cnt = 0;
    iot_var.valid_flg = 0;
}

static void iot_connected(const mod_tcp_client_msg_t *m)
{
    char adr[SOCKET_ADR_STR_SIZE] = "";
    if (!iot_info_fn(m->ses_id, adr, nullptr)) adr[0] = 0;
    adr[sizeof(adr) - 1] = 0;
    // a host other than the bound gateway, or any while the link is off: nothing changes
    if (!iot_var.ena || !adr[0] || (iot_var.bound_adr[0] && strcmp(adr, iot_var.bound_adr) != 0)) {
        MY_PRINTF_LIM("[IOT ] iot_connected: %s is not the gateway of the link, client %lu closed\n", adr[0] ? adr : "?",
                      static_cast<unsigned long>(m->ses_id));
        iot_close_fn(m->ses_id);
        return;
    }
    if (iot_var.client_id && iot_var.valid_flg) {
        MY_PRINTF_LIM("[IOT ] iot_connected: a gateway is connected, client %lu turned away\n",
                      static_cast<unsigned long>(m->ses_id));
        iot_close_fn(m->ses_id);
        mod_iot_status_ind();
        return;
    }
    if (iot_var.client_id) {
        MY_PRINTF_LIM("[IOT ] iot_connected: client %lu has sent nothing, it gives the link to client %lu\n",
                      static_cast<unsigned long>(iot_var.client_id), static_cast<unsigned long>(m->ses_id));
        iot_close_fn(iot_var.client_id);
    }
    const u32 ena = iot_var.ena;
    char bound[SOCKET_ADR_STR_SIZE];
    memcpy(bound, iot_var.bound_adr, sizeof(bound));
    {
        std::lock_guard<std::mutex> g(iot_st_mx);
        iot_var = {};
    }
    iot_var.ena = ena;
    memcpy(iot_var.bound_adr, bound, sizeof(bound));
    memcpy(iot_var.client_adr, adr, sizeof(adr));
    iot_st_set(m->ses_id, IOT_SHOWN_GATEWAY);
    // a gateway answers a keep-alive: the first one asks it to speak now
    iot_var.silence_cnt = IOT_FIRST_SEC;
    iot_var.keepalive_cnt = IOT_KEEPALIVE_SEC;
    iot_send(iot_dp_build(iot_var.tx, "ping", "", ""));
    mod_iot_status_ind();
}

static void iot_disconnected(const mod_tcp_client_msg_t *m)
{
    if (!iot_var.client_id || iot_var.client_id != m->ses_id) return;
    iot_drop_state();
    iot_var.silence_cnt = 0;
    mod_iot_status_ind();
}

static void iot_msg(const iot_dp_t *d)
{
    iot_var.silence_cnt = IOT_SILENCE_SEC;
    if (!iot_var.valid_flg) {
        iot_var.valid_flg = 1;
        if (!iot_var.bound_adr[0]) iot_bind();
    }
    if (strcmp(d->code, "ZBM") != 0) return;
    u8 f[IOT_FRAME_LEN];
    if (!iot_zbm_parse(d->pay, d->pay_len, f)) {
        my_printf("[IOT ] ZB_MSG: frame refused\n");
        return;
    }
    my_printf("[IOT ] ZB_MSG: from %u to %u function %02X indicator %u\n", f[3], f[2], f[4], f[11]);
    if (f[11]) iot_scene_trig(f[11], 1);
}

static void iot_recv(const mod_tcp_client_msg_t *m)
{
    u8 *data = tcp_data_ptr(m->data_hdl);
    if (data && iot_var.client_id && iot_var.client_id == m->ses_id)
        for (u32 i = 0; i < m->len; i++)
            if (iot_dp_byte(&iot_var.rx, data[i])) iot_msg(&iot_var.rx);
    my_free(data);
}

static void iot_second(void)
{
    if (!iot_var.client_id) return;
    if (iot_var.silence_cnt && --iot_var.silence_cnt == 0) {
        my_printf("[IOT ] iot_second: gateway silent, dropped\n");
        iot_close_fn(iot_var.client_id);
        iot_drop_state();
        mod_iot_status_ind();
        return;
    }
    if (iot_var.keepalive_cnt && --iot_var.keepalive_cnt == 0) {
        iot_send(iot_dp_build(iot_var.tx, "ping", "", ""));
        iot_var.keepalive_cnt = IOT_KEEPALIVE_SEC;
    }
}

static void iot_tx_msg(const mod_iot_tx_msg_t *m)
{
    if (!iot_var.client_id) return;
    char hex[2 * 16 + 1] = "";
    u32 len = m->len > 16 ? 16 : m->len;
    for (u32 i = 0; i < len; i++) snprintf(hex + 2 * i, 3, "%02X", m->frame[i]);
    iot_send(iot_dp_build(iot_var.tx, "zbm", "1", hex));
    iot_var.keepalive_cnt = IOT_KEEPALIVE_SEC;
    iot_scene_trig(m->scene_idx, 0);
}

static void iot_ena(u32 v)
{
    iot_var.ena = v;
    // turned off: the gateway is forgotten, and the next one to speak after the link is turned on
    // again is bound
    if (!v && iot_var.bound_adr[0]) {
        my_printf("[IOT ] iot_ena: the link is off, the gateway at %s is forgotten\n", iot_var.bound_adr);
        iot_var.bound_adr[0] = 0;
        if (!iot_bound_store("")) my_printf("[IOT ] iot_ena: %s not removed\n", IOT_BOUND_PATH);
    }
    iot_st_set(iot_var.client_id, v ? IOT_SHOWN_ON : IOT_SHOWN_OFF);
    mod_iot_status_ind();
}

int mod_iot(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: {
        {
            std::lock_guard<std::mutex> g(iot_st_mx);
            iot_var = {};
        }
        iot_bound_load();
        break;
    }
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_IOT, MOD_IOT, MOD_IOT, 1);
        svc_hw_timing_start(SVC_HW_TIMER_IOT, 1000, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_IOT) iot_second();
        break;
    case MOD_EVE_TCP_CLIENT_CONNECTED:
        if (par) iot_connected(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    case MOD_EVE_TCP_CLIENT_DISCONNECTED:
        if (par) iot_disconnected(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    case MOD_EVE_TCP_CLIENT_RECV:
        if (par) iot_recv(static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    case MOD_EVE_IOT_ENA:
        if (par) iot_ena(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_IOT_TX_MSG:
        if (par) iot_tx_msg(static_cast<const mod_iot_tx_msg_t *>(par));
        break;
    default: break;
    }
    return 1;
}
