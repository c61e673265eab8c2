// mod_cloud_req.cpp: the cloud request (one HTTP GET with "Connection: close") shared by the
// tunnels, the pushes and the plant sharing; the checks of its answers; the shared secrets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "network/mod_cloud.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/socket.h"

namespace {
// 500 tries with a 10 ms pause give about 5 s to connect and 5 s of waiting for data, the roughly
// 10 s a caller may be blocked.
constexpr u32 CONNECT_TRIES = 500, READ_TRIES = 500, STEP_MS = 10;
}

std::string cloud_path_log(const char *path)
{
    // A null path gives an empty text; "/a?pwd=1" is logged as "/a?...", so the log still shows
    // that a query was there.
    std::string p = path ? path : "";
    const size_t q = p.find('?');
    return q == std::string::npos ? p : p.substr(0, q + 1) + "...";
}

int cloud_req(const char *host, u16 port, u32 tls, const char *path, const char *auth_b64, std::string *answ)
{
    answ->clear();
    socket_ses_t ses;
    socket_def_set(&ses);
    int r = SOCKET_RES_PENDING;
    // Each try calls connect again on the same session while it is pending; any other result ends
    // the loop at once.
    for (u32 i = 0; i < CONNECT_TRIES && r == SOCKET_RES_PENDING; i++) {
        r = socket_tcp_connect(1, &ses, host, port, 0, tls);
        if (r == SOCKET_RES_PENDING) usleep(STEP_MS * 1000);
    }
    if (r != SOCKET_RES_OK) {
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
        my_printf("[SSH ] cloud_req: %s:%u not reached for %s\n", host, (unsigned)port, cloud_path_log(path).c_str());
        return 0;
    }
    usleep(STEP_MS * 1000);
    std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (auth_b64) req += std::string("Authorization: Basic ") + auth_b64 + "\r\n";
    req += "Connection: close\r\n\r\n";
    if (socket_tcp_send(&ses, req.data(), static_cast<u32>(req.size())) != SOCKET_RES_OK) {
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
        my_printf("[SSH ] cloud_req: %s not sent\n", cloud_path_log(path).c_str());
        return 0;
    }
    char buf[CLOUD_ANSW_MAX];
    // idle counts only passes without data and is not reset when some arrives, so a slow server
    // cannot stretch the pauses beyond the budget.
    for (u32 idle = 0; idle < READ_TRIES && answ->size() < CLOUD_ANSW_MAX;) {
        u32 n = 0;
        // Asking only for the room left keeps buf from overflowing and the answer within
        // CLOUD_ANSW_MAX: with 1000 bytes held, at most 24 more are read.
        r = socket_tcp_recv(&ses, buf, CLOUD_ANSW_MAX - static_cast<u32>(answ->size()), &n);
        if (r == SOCKET_RES_OK && n > 0) {
            answ->append(buf, n);
            continue;
        }
        if (r == SOCKET_RES_CLOSED) break;
        idle++;
        usleep(STEP_MS * 1000);
    }
    socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    // A partial answer counts as success even when the tries ran out; judging its content is left
    // to the cloud_answ_ functions.
    if (answ->empty()) {
        my_printf("[SSH ] cloud_req: no answer to %s\n", cloud_path_log(path).c_str());
        return 0;
    }
    return 1;
}

void cloud_hex(const u8 *d, u32 len, char *out)
{
    // High nibble first: 0xa5 becomes "a5".
    static const char hx[] = "0123456789abcdef";
    for (u32 i = 0; i < len; i++) {
        out[2 * i] = hx[d[i] >> 4];
        out[2 * i + 1] = hx[d[i] & 15];
    }
    out[2 * len] = 0;
}

int cloud_secret_rd(const char *file, u32 len, char *out)
{
    // A caller finds an empty text after any failure.
    out[0] = 0;
    const int fd = open(path_map(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        my_printf("[CLD ] cloud_secret_rd: %s missing\n", file);
        return 0;
    }
    fchmod(fd, 0600);                       // a copied data set may have widened it
    char buf[128];
    const ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    // Counting stops at the first blank or control character, so a trailing newline is tolerated.
    // A failed read leaves k at 0, and a 51-character salt gives 51, not 50, and is refused rather
    // than cut.
    u32 k = 0;
    while (n > 0 && k < static_cast<u32>(n) && buf[k] > ' ') k++;
    if (k != len) {
        my_printf("[CLD ] cloud_secret_rd: %s not of %u characters\n", file, len);
        return 0;
    }
    memcpy(out, buf, len);
    out[len] = 0;
    return 1;
}
