// tcp_int.h: what MOD_TCP's files share among themselves (mod_tcp.cpp, tcp_session.cpp,
// tcp_watch.cpp): the install generation, the thread counts, the session table's links, the
// session thread and the watches.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include "transport/mod_tcp.h"

inline constexpr u32 TCP_LSN_IDLE_SEC = 60;         // a disabled slot's listener sleeps at most

extern std::atomic<u32> tcp_gen;                    // listeners of an older install end
extern std::atomic<u32> tcp_lsn_run_cnt;            // listener threads running
extern std::atomic<u32> tcp_ses_thr_cnt;            // session threads running

// Sessions (tcp_session.cpp).
enum tcp_fit_t : u32 { TCP_FIT_OK = 0, TCP_FIT_FULL, TCP_FIT_ADR };
tcp_fit_t tcp_ses_link(mod_tcp_ses_t *ses, u32 local_ok);
void tcp_ses_unlink(mod_tcp_ses_t *ses);
void *tcp_client_thread(void *arg);                 // runs a listed session to its end; takes its reference

// Watches (tcp_watch.cpp).
extern std::mutex &tcp_hs_mx;
extern std::condition_variable &tcp_hs_cv;
void tcp_hs_watch(mod_tcp_ses_t *ses);              // closes it unless its handshake ends in time
void tcp_auth_watch(mod_tcp_ses_t *ses);            // closes a phone's session without PAIRING or INFO
void *tcp_hs_thread(void *);
