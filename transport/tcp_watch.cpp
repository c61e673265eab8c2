// tcp_watch.cpp: MOD_TCP's watches over new sessions: the handshake and a phone's PAIRING or INFO.
#include "transport/tcp_int.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// ---- the watches: an accepted client that has not finished its WebSocket upgrade or TLS
// handshake within TCP_HANDSHAKE_MS, and a phone's session without a successful PAIRING or INFO
// within TCP_AUTH_MS of its handshake (the app proves itself first), are closed, so that silent
// connections cannot hold the slots. One thread, asleep while nothing is watched. ----

struct tcp_hs_t {
    mod_tcp_ses_t *ses;             // one reference, the watch's
    std::chrono::steady_clock::time_point due;
    u32 auth_flg;                   // 0 the handshake, 1 the phone's PAIRING or INFO
};
std::mutex &tcp_hs_mx = *new std::mutex;
std::condition_variable &tcp_hs_cv = *new std::condition_variable;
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

void tcp_hs_watch(mod_tcp_ses_t *ses)
{
    if (!std::atomic_ref<u32>(ses->hs_done_flg).load()) tcp_watch_add(ses, 0, TCP_HANDSHAKE_MS);
}

void tcp_auth_watch(mod_tcp_ses_t *ses)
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

void *tcp_hs_thread(void *)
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
