// mod_ppp_probe.cpp: MOD_PPP's internet probes (an HTTP "generate_204" request over one
// interface), the two probe threads' steps with their failure counts, the probe host setting,
// the daemon's pid file and the modem's busy test.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include "network/mod_ppp.h"
#include "network/mod_wifi.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/socket.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "telephony/telephony.h"

namespace {
// The connect loop makes one call and up to 19 repeats, so it sleeps 19 x 100 ms = 1.9 s at most.
// 12 is the length of "HTTP/1.1 204" without its terminator.
constexpr u32 PROBE_TRIES = 20, PROBE_GAP_MS = 100, PROBE_ANSW_LEN = 12;
// A step returns one of these as the pause before its next probe. With 5 s after a failure, the
// Wi-Fi flag falls two pauses, about 10 s, after the first of three failures.
constexpr u32 WIFI_OK_SLEEP_MS = 30000, WIFI_KO_SLEEP_MS = 5000, PPP_OK_SLEEP_MS = 10000, PPP_KO_SLEEP_MS = 1000;
constexpr u32 PPP_OFF_SLEEP_MS = 2000, PROBE_FAIL_MAX = 3;
constexpr u32 PPP_HOST_MAX = 64;

char probe_host[PPP_HOST_MAX + 1];      // set at start, read by the probe threads
pthread_mutex_t host_mx = PTHREAD_MUTEX_INITIALIZER;

const ppp_io_t *io(void) { return ppp_io(); }

// Returns only with the mutex held: a lock error is logged and the lock tried again.
void mutex_take(u32 id)
{
    while (pthread_mutex_lock(&sys.mutex[id]) != 0) my_printf("MUTEX_ENTER ERROR\n");
}
void mutex_give(u32 id)
{
    while (pthread_mutex_unlock(&sys.mutex[id]) != 0) my_printf("MUTEX_LEAVE ERROR\n");
}
}   // namespace

void ppp_probe_host_load(void)
{
    std::ifstream f(path_map(PPP_PROBE_HOST_FILE));
    std::string h;
    // A missing file leaves h empty, which selects the default host without the "refused" message.
    std::getline(f, h);
    while (!h.empty() && (h.back() == '\r' || h.back() == ' ')) h.pop_back();
    bool ok = !h.empty() && h.size() <= PPP_HOST_MAX;
    // Letters, digits, '.' and '-' only, so the name can't bring a space or a line break into the
    // request's Host line.
    for (char c : h) ok &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!h.empty() && !ok) my_printf("[PPP ] ppp_probe_host_load: host refused\n");
    pthread_mutex_lock(&host_mx);
    snprintf(probe_host, sizeof(probe_host), "%s", ok ? h.c_str() : plat_is_sim() ? PPP_PROBE_HOST_SIM : PPP_PROBE_HOST_BOARD);
    pthread_mutex_unlock(&host_mx);
}

const char *ppp_probe_host_get(void)
{
    if (!probe_host[0]) ppp_probe_host_load();
    return probe_host;
}

u32 internet_connection_tst(const char *iface)
{
    // A copy made under the lock: connecting and asking take seconds, and a reload meanwhile must
    // not change the host between the two.
    char host[PPP_HOST_MAX + 1];
    pthread_mutex_lock(&host_mx);
    snprintf(host, sizeof(host), "%s", probe_host[0] ? probe_host : PPP_PROBE_HOST_SIM);
    pthread_mutex_unlock(&host_mx);
    socket_ses_t ses;
    socket_def_set(&ses);
    int r = socket_tcp_iface_connect(1, &ses, host, 80, 0, 0, iface);
    // The connect doesn't block: the same call on the same session is repeated while it reports
    // pending.
    for (u32 i = 1; r == SOCKET_RES_PENDING && i < PROBE_TRIES; i++) {
        io()->sleep_ms(PROBE_GAP_MS);
        r = socket_tcp_iface_connect(1, &ses, host, 80, 0, 0, iface);
    }
    if (r != SOCKET_RES_OK) {
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
        return 0;
    }
    io()->sleep_ms(PROBE_GAP_MS);
    char req[160];
    // The fixed text is 57 characters and the host 64 at most, so 121 fit the 160 bytes.
    const int n = snprintf(req, sizeof(req), "GET /generate_204 HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", host);
    if (n <= 0 || static_cast<u32>(n) >= sizeof(req) || socket_tcp_send(&ses, req, static_cast<u32>(n)) != SOCKET_RES_OK)
        return 0;                       // a failed send closed the session
    char answ[PROBE_ANSW_LEN];
    u32 got = 0;
    // The answer may arrive in pieces, each added behind the last. Reading stops at 12 bytes; an
    // error or too many tries leaves got short and the probe fails.
    for (u32 i = 0; i < PROBE_TRIES && got < PROBE_ANSW_LEN; i++) {
        u32 k = 0;
        r = socket_tcp_recv(&ses, answ + got, PROBE_ANSW_LEN - got, &k);
        if (r == SOCKET_RES_OK) {
            got += k;
            continue;
        }
        if (r != SOCKET_RES_PENDING) break;
        io()->sleep_ms(PROBE_GAP_MS);
    }
    socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    return got == PROBE_ANSW_LEN && memcmp(answ, "HTTP/1.1 204", PROBE_ANSW_LEN) == 0;
}

namespace {
// One probe's outcome into its flag: a success sets it, the third failure in a row clears it.
u32 probe_count(u32 ok, u32 *flg, u32 *fail_cnt, u32 ok_ms, u32 ko_ms)
{
    if (ok) {
        // The exchange returns the former value, so the waiting threads are woken by a change of
        // the flag and not by each probe.
        if (__atomic_exchange_n(flg, 1u, __ATOMIC_ACQ_REL) != 1) ppp_wake();
        *fail_cnt = 0;
        return ok_ms;
    }
    // Failures 1 and 2 leave the flag as it was and the third clears it. The count then stays at
    // 3, so a long outage can't overflow it.
    if (++*fail_cnt >= PROBE_FAIL_MAX) {
        *fail_cnt = PROBE_FAIL_MAX;
        if (__atomic_exchange_n(flg, 0u, __ATOMIC_ACQ_REL) != 0) ppp_wake();
    }
    return ko_ms;
}
}   // namespace

u32 ppp_wifi_tst_step(void)
{
    // Held for the copy and the whole probe, so a holder of this mutex elsewhere waits until the
    // probe ends.
    mutex_take(SYS_MUTEX_WIFI);
    char iface[sizeof(sys.wifi_iface_str)];
    snprintf(iface, sizeof(iface), "%s", sys.wifi_iface_str);
    // No interface name counts as a failure without a probe, a busy Wi-Fi module as a success
    // without one.
    const u32 ok = !iface[0] ? 0 : mod_wifi_busy_tst() ? 1 : io()->probe(iface);
    mutex_give(SYS_MUTEX_WIFI);
    return probe_count(ok, &ppp_var.wifi_ok_flg, &ppp_var.wifi_fail_cnt, WIFI_OK_SLEEP_MS, WIFI_KO_SLEEP_MS);
}

u32 ppp_ppp_tst_step(void)
{
    if (__atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE) != 3) {
        // With another modem type the flag falls at once, not after three failures, and the count
        // starts afresh.
        if (__atomic_exchange_n(&ppp_var.ppp_ok_flg, 0u, __ATOMIC_ACQ_REL) != 0) ppp_wake();
        ppp_var.ppp_fail_cnt = 0;
        return PPP_OFF_SLEEP_MS;
    }
    mutex_take(SYS_MUTEX_PPP);
    const u32 ok = mod_wifi_busy_tst() ? 1 : io()->probe(PPP_IFACE);
    mutex_give(SYS_MUTEX_PPP);
    return probe_count(ok, &ppp_var.ppp_ok_flg, &ppp_var.ppp_fail_cnt, PPP_OK_SLEEP_MS, PPP_KO_SLEEP_MS);
}

int ppp_pid_rd(void)
{
    const std::string path = path_map(PPP_PID_FILE);
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return 0;
    char b[32] = "";
    const size_t n = fread(b, 1, sizeof(b) - 1, f);
    fclose(f);
    b[n] = '\0';
    char *end = nullptr;
    errno = 0;
    const long v = strtol(b, &end, 10);
    while (end && (*end == '\n' || *end == '\r' || *end == ' ')) end++;
    // "1234\n" gives 1234; an empty file, "12ab" and "1" give 0. The upper limit keeps the value
    // within an int.
    if (errno || end == b || !end || *end || v <= 1 || v > 0x3FFFFFFF) {
        my_printf("[PPP ] ppp_pid_rd: %s holds no process id\n", PPP_PID_FILE);
        return 0;
    }
    // The file can outlive its daemon, so the number counts only while that process runs.
    return io()->pid_alive(static_cast<int>(v)) ? static_cast<int>(v) : 0;
}

u32 gsm_busy_tst(void)
{
    if (app_db_exe_sms_ready_to_send_tst()) {
        my_printf("[PPP ] GSM SMS PEND\n");
        return 1;
    }
    if (app_db_exe_vox_ready_to_send_tst(APP_DB_EXE_DEV_GSM)) {
        my_printf("[PPP ] GSM VOX PEND\n");
        return 1;
    }
    if (app_db_exe_vig_ready_to_send_tst(APP_DB_EXE_DEV_GSM, 2, 0) || app_db_exe_email_ready_to_send_tst(APP_DB_EXE_DEV_GSM, 0)) {
        my_printf("[PPP ] GSM VIG PEND\n");
        return 1;
    }
    if (mod_gsm_cre_run_tst()) {
        my_printf("[PPP ] GSM CRE PEND\n");
        return 1;
    }
    // A trial lock, given back at once: the result describes this moment and reserves nothing for
    // the caller.
    if (pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_GSM_ACT]) != 0) {
        my_printf("[PPP ] GSM_ACT PEND\n");
        return 1;
    }
    pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_GSM_ACT]);
    return 0;
}
