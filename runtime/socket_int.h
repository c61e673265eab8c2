// socket_int.h: helpers shared by the socket files (not for callers).
#pragma once
#include "runtime/socket.h"

inline constexpr u32 SOCKET_CHUNK_MAX = 2147483646u;  // one system call (a 32-bit ssize_t)
inline constexpr u32 SOCKET_TLS_CHUNK_MAX = 65536;  // bounds how long one SSL_write holds tls_lock

enum socket_tls_op_t : u32 { SOCKET_TLS_READ, SOCKET_TLS_WRITE, SOCKET_TLS_HANDSHAKE };
enum socket_tls_io_res_t : int { SOCKET_TLS_DONE, SOCKET_TLS_WANT_READ, SOCKET_TLS_WANT_WRITE, SOCKET_TLS_FAIL };

int socket_ses_enter(socket_ses_t *ses);            // 0 when the session is being closed
void socket_ses_leave(socket_ses_t *ses);
int socket_ses_close(socket_ses_t *ses, u32 own);   // own: the caller is counted in busy_cnt
int socket_ses_close_req(socket_ses_t *ses);        // open 0: 0 was open, 1 had no socket
void socket_tls_lock(socket_ses_t *ses);
void socket_tls_unlock(socket_ses_t *ses);
u32 socket_tls_tst(socket_ses_t *ses);             // 1 when the session has a TLS object
u32 socket_tls_pending_tst(socket_ses_t *ses);     // 1 when its TLS object holds bytes not yet read
// Waits (poll) for what a TLS call wants, until the deadline; 1 when it may be tried again.
int socket_tls_want_wait(socket_ses_t *ses, int want, u64 deadline);
int socket_tls_io(socket_ses_t *ses, socket_tls_op_t op, void *buf, u32 len, u32 *done);
int socket_tls_start(socket_ses_t *ses, struct ssl_ctx_st *ctx, const char *host);
// A new socket of type on ses (ses->fd) and in ses->adr the address it binds to: bind_adr, any
// when empty, and port. 0 when the socket or the address failed.
int socket_ses_bind_adr_set(socket_ses_t *ses, int type, const char *bind_adr, u16 port);
int socket_fd_block_set(int fd, u32 blocking);
int socket_fd_wait(int fd, short events, u64 deadline_ms);
u64 socket_deadline_get(u32 ms);
