// net_env.h: what the network tests share: the module framework with the real MOD_TCP (and, when
// asked, the real MOD_COM) and recording peers in place of MOD_COM, MOD_TERM, MOD_ZEL and MOD_IOT;
// free loopback ports; a plain TCP client that also speaks WebSocket by hand; the Python peers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <mxml.h>
#include "transport/mod_com.h"
#include "transport/mod_tcp.h"
#include "runtime/mod_int.h"
#include "runtime/test_env.h"
#include "runtime/test_socket_util.h"
#include "system/system.h"

namespace tnet {

inline constexpr const char *FW_VER = "1.02.03-test";

// One event seen by a recording peer.
struct rec_t {
    u32 mod, eve;
    u32 ses_id, ses_type;
    std::string data;           // 108: the frame; 24: the document as text
    std::string name;           // 22, 23: the client name
    u32 kind;                   // 22, 23
};

struct recorder_t {
    std::mutex mx;
    std::vector<rec_t> recs;
    // Called on MOD_TERM's thread with each received document (event 24) before it is freed;
    // may post event 25.
    std::function<void(mxml_node_t *doc)> on_doc;

    std::vector<rec_t> get(u32 mod, u32 eve)
    {
        std::lock_guard<std::mutex> g(mx);
        std::vector<rec_t> v;
        for (const auto &r : recs)
            if (r.mod == mod && (eve == 0 || r.eve == eve)) v.push_back(r);
        return v;
    }
    std::vector<rec_t> ses_get(u32 mod, u32 eve, u32 ses_id)
    {
        std::vector<rec_t> v;
        for (auto &r : get(mod, eve))
            if (r.ses_id == ses_id) v.push_back(r);
        return v;
    }
    size_t cnt(u32 mod, u32 eve) { return get(mod, eve).size(); }
    bool wait(u32 mod, u32 eve, size_t n, int ms = 10000)
    {
        return test_wait_until([&] { return cnt(mod, eve) >= n; }, ms);
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mx);
        recs.clear();
    }
};
inline recorder_t rec;

inline std::string doc_text(mxml_node_t *doc)
{
    char *s = mxmlSaveAllocString(doc, MXML_NO_CALLBACK);
    std::string t = s ? s : "";
    free(s);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

inline int rec_handler(u32 eve, u32 /*from*/, void *par)
{
    u32 self = mod_get_self_id();
    if (self == MOD_SELF) return mod_self(eve, 0, par);
    if (eve == MOD_EVE_INSTALL || eve == MOD_EVE_START || eve == MOD_EVE_EXIT || !par) return 1;
    rec_t r = {self, eve, 0, 0, "", "", 0};
    if (eve >= MOD_EVE_TCP_CLIENT_CONNECTED && eve <= MOD_EVE_TCP_CLIENT_RECV) {
        auto *m = static_cast<const mod_tcp_client_msg_t *>(par);
        r.ses_id = m->ses_id;
        r.ses_type = m->ses_type;
        if (eve == MOD_EVE_TCP_CLIENT_RECV) {
            r.data.assign(reinterpret_cast<const char *>(tcp_data_ptr(m->data_hdl)), m->len);
            my_free(tcp_data_ptr(m->data_hdl));
            if (self == MOD_COM) mod_tcp_rx_done(m->ses_id);       // the frame is handled
        }
    } else if (self == MOD_TERM && (eve == MOD_EVE_TERM_CLIENT_CONNECTED || eve == MOD_EVE_TERM_CLIENT_DISCONNECTED)) {
        auto *c = static_cast<const mod_com_term_client_t *>(par);
        r.name = c->name;
        r.kind = c->kind;
    } else if (self == MOD_TERM && eve == MOD_EVE_TERM_PDU_RX) {
        auto *d = static_cast<mod_com_doc_t *>(par);
        auto *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d->doc_hdl));
        r.ses_id = d->ses_id;
        r.data = doc_text(doc);
        if (rec.on_doc) rec.on_doc(doc);
        mxmlDelete(doc);
        if (d->rx_end_flg) mod_tcp_rx_done(d->ses_id);     // as MOD_TERM does
    } else if (self != MOD_TERM && self != MOD_COM && self != MOD_ZEL && self != MOD_IOT) {
        if (eve != MOD_EVE_TCP_SERVER_ENA_CFM) return 1;
        r.ses_id = static_cast<const mod_tcp_server_ena_req_t *>(par)->ena_flg;    // listening state
        r.ses_type = static_cast<const mod_tcp_server_ena_req_t *>(par)->server_id;
    }
    std::lock_guard<std::mutex> g(rec.mx);
    rec.recs.push_back(r);
    return 1;
}

// A loopback port nobody listens on (bound and released at once).
inline u16 port_free(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
}

// A plain TCP client; also builds WebSocket frames and reads the panel's.
struct client_t {
    int fd = -1;
    std::string in;             // received and not yet consumed
    client_t() = default;
    client_t(const client_t &) = delete;
    client_t &operator=(const client_t &) = delete;
    ~client_t() { shut(); }
    // src: the loopback address it connects from (a LAN host of its own), NULL the kernel's.
    bool open(u16 port, const char *adr = "127.0.0.1", int rcvbuf = 0, const char *src = nullptr)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);   // not inherited by the peers
        if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        if (src) {
            sockaddr_in b = {};
            b.sin_family = AF_INET;
            inet_pton(AF_INET, src, &b.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr *>(&b), sizeof(b)) != 0) return false;
        }
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, adr, &a.sin_addr);
        return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    }
    void shut(void)
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    bool put(const std::string &s)
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads what is there, waiting up to ms for something; false once the peer has closed.
    bool pull(int ms)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Waits until the received bytes hold at least n, or the deadline; true when they do.
    bool need(size_t n, int ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (in.size() < n && std::chrono::steady_clock::now() < end)
            if (!pull(50)) break;
        return in.size() >= n;
    }
    // True once the peer has closed (within ms).
    bool closed(int ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (!pull(50)) return true;
        return false;
    }
    // The upgrade request (with the header line given) and the answer up to its empty line.
    std::string ws_upgrade(const std::string &key_line = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
    {
        put("GET / HTTP/1.1\r\nHost: panel\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key_line +
            "Sec-WebSocket-Version: 13\r\n\r\n");
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t p;
        while ((p = in.find("\r\n\r\n")) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (!pull(50)) break;
        if (p == std::string::npos) return in;
        std::string ans = in.substr(0, p + 4);
        in.erase(0, p + 4);
        return ans;
    }
    // One panel frame's payload (unmasked, FIN set), or "<none>" by the deadline.
    std::string ws_msg(int ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (in.size() >= 2) {
                u64 len = static_cast<u8>(in[1]) & 0x7F;
                size_t h = 2;
                if (len == 126 && in.size() >= 4) {
                    len = (u64)(u8)in[2] << 8 | (u8)in[3];
                    h = 4;
                } else if (len == 127 && in.size() >= 10) {
                    len = 0;
                    for (int i = 2; i < 10; i++) len = len << 8 | (u8)in[i];
                    h = 10;
                }
                if ((len < 126 || h > 2) && in.size() >= h + len) {
                    std::string m = in.substr(h, len);
                    in.erase(0, h + len);
                    return m;
                }
            }
            if (std::chrono::steady_clock::now() >= end || !pull(50)) return "<none>";
        }
    }
};

// A client frame: FIN and opcode, masked with a fixed key.
inline std::string ws_frame(u32 opcode, const std::string &payload, bool mask = true, bool fin = true)
{
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    u8 m = mask ? 0x80 : 0;
    if (payload.size() < 126) {
        f += static_cast<char>(m | payload.size());
    } else if (payload.size() < 65536) {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    } else {
        f += static_cast<char>(m | 127);
        for (int i = 7; i >= 0; i--) f += static_cast<char>((static_cast<u64>(payload.size()) >> (8 * i)) & 0xFF);
    }
    const u8 key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (mask) f.append(reinterpret_cast<const char *>(key), 4);
    for (size_t i = 0; i < payload.size(); i++) f += mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

inline std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

inline std::string unhex(const std::string &h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// A Python peer (net_peer.py): "open", "recv HEX", "closed" lines.
struct peer_t {
    tsock::child_t c;
    size_t seen = 0;            // output consumed by next_recv
    bool start_ws(const std::string &url)
    {
        return c.start({"/usr/bin/python3", PANEL_SOURCE_DIR "/tests/network/net_peer.py", "ws", url});
    }
    bool start_tls(u16 port)
    {
        return c.start({"/usr/bin/python3", PANEL_SOURCE_DIR "/tests/network/net_peer.py", "tls", "127.0.0.1",
                        std::to_string(port)});
    }
    bool opened(void) { return c.wait_for("open\n", 20000); }
    void send(const std::string &bytes) { c.write_in("send " + hex(bytes) + "\n"); }
    // The next "recv" payload after what was consumed, or "<none>".
    std::string next_recv(int ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t p = c.out.find("recv ", seen);
            size_t e = p == std::string::npos ? p : c.out.find('\n', p);
            if (e != std::string::npos) {
                seen = e + 1;
                return unhex(c.out.substr(p + 5, e - p - 5));
            }
            if (std::chrono::steady_clock::now() >= end) return "<none>";
            c.wait_for("\n\x01", 50);       // reads more output for up to 50 ms
        }
    }
    // Everything received so far and by ms, joined (TLS reads split at will).
    std::string recv_all(size_t want, int ms = 10000)
    {
        std::string all;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (all.size() < want && std::chrono::steady_clock::now() < end) {
            std::string r = next_recv(100);
            if (r != "<none>") all += r;
        }
        return all;
    }
    // What is received until it holds `what` (or the deadline), joined.
    std::string recv_until(const std::string &what, int ms = 10000)
    {
        std::string all;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (all.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::string r = next_recv(100);
            if (r != "<none>") all += r;
        }
        return all;
    }
    bool closed(int ms = 10000) { return c.wait_for("closed\n", ms); }
};

// The framework with MOD_TCP real and recording peers; MOD_COM real when com_real.
class net_env : public sim_env {
protected:
    std::string old_cwd;
    mod_desc_t tbl[MOD_NUM];
    bool com_real = false;
    u32 heap0 = 0;

    void SetUp() override
    {
        sim_env::SetUp();
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
        ASSERT_EQ(chdir(rpath("/home/user/new").c_str()), 0);
        ASSERT_EQ(socket_install(1), SOCKET_RES_OK);
        snprintf(sys.fw_ver_str, sizeof(sys.fw_ver_str), "%s", FW_VER);
        sys.gui_mode = 1;
        rec.clear();
        rec.on_doc = nullptr;
    }
    // Installs the framework; call once per test, after choosing com_real.
    void start(void)
    {
        for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, rec_handler, 4, MOD_PIPE_SIZE};
        tbl[MOD_TCP].handler = mod_tcp;
        if (com_real) tbl[MOD_COM].handler = mod_com;
        mod_tbl_src_set(tbl);
        ASSERT_EQ(mod_install(1), 1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    }
    void TearDown() override
    {
        rec.on_doc = nullptr;
        mod_install(0);
        mod_tbl_src_set(nullptr);
        socket_install(0);
        if (chdir(old_cwd.c_str()) != 0) {}
        sim_env::TearDown();
    }
    // Enables a slot on a free loopback port and waits until it listens (slot 0 with the tunnel
    // listener that follows it, while a tunnel address is set); the port.
    u16 listen(u32 slot, const char *adr = "127.0.0.1")
    {
        u16 port = port_free();
        mod_tcp_server_start(1, slot, adr, port);
        EXPECT_TRUE(test_wait_until([&] { return std::atomic_ref<u32>(tcp_var.lsn[slot].listening).load() == 1; }));
        char tunnel[sizeof(tcp_var.tunnel_adr)];
        mod_tcp_tunnel_adr_get(tunnel);
        if (slot == TCP_SERVER_WS_LOCAL && tunnel[0]) {
            EXPECT_TRUE(test_wait_until([] { return std::atomic_ref<u32>(tcp_var.lsn[TCP_LSN_TUNNEL].listening).load() == 1; }));
        }
        return port;
    }
    static u32 heap_get(void)
    {
        sys_guard g(SYS_MUTEX_HEAP);
        return sys.heap_cnt;
    }
    // The id of the newest listed session (0 none).
    static u32 newest_ses(void)
    {
        sys_guard g(&tcp_var.table_mx);
        return tcp_var.table ? tcp_var.table->id : 0;
    }
    static u32 local_ses(void)
    {
        sys_guard g(&tcp_var.local_mx);
        return tcp_var.local ? tcp_var.local->id : 0;
    }
    static u32 ses_cnt(void)
    {
        sys_guard g(&tcp_var.table_mx);
        return tcp_var.ses_cnt_all;
    }
    // Posts event 109 as MOD_COM would, with a copy of text.
    static void send_109(u32 ses_id, u32 except_id, u32 mask, const std::string &text)
    {
        u8 *b = static_cast<u8 *>(my_malloc(text.size()));
        memcpy(b, text.data(), text.size());
        mod_tcp_client_msg_t m = {.ses_id = ses_id, .except_id = except_id, .family_msk = mask,
                                  .len = static_cast<u32>(text.size()), .data_hdl = tcp_data_hdl(b)};
        mod_tcp_ws_local_send(&m);
        mod_send_from(MOD_TCP, MOD_COM, MOD_EVE_TCP_CLIENT_SEND, &m);
    }
};

}
