// smtp_tls.cpp: the SMTP client's TLS on OpenSSL: a context per connection with the trust
// anchors, the handshake on the socket after STARTTLS, the certificate check (chain, then the
// host name or address by the library's matcher), reads and writes through the receive buffer,
// and the close notification.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include "mail_camera/smtp.h"
#include "runtime/log.h"
#include "runtime/platform.h"

// The system's trust store on the board, as the socket service's client uses it.
static constexpr const char *SMTP_CA_FILE = "/etc/ssl/certs/ca-certificates.crt";
static constexpr const char *SMTP_CA_DIR = "/etc/ssl/certs";

static std::mutex smtp_tls_ca_mutex;
static std::string smtp_tls_ca_file;            // empty: the system's

int smtp_tls_ca_set(const char *ca_file)
{
    std::lock_guard<std::mutex> g(smtp_tls_ca_mutex);
    smtp_tls_ca_file = ca_file ? ca_file : "";
    return 1;
}

// Loads the trust anchors into ctx; 1 when any were loaded.
static int tls_trust_load(SSL_CTX *ctx)
{
    std::string file, dir;
    {
        std::lock_guard<std::mutex> g(smtp_tls_ca_mutex);
        file = smtp_tls_ca_file;
    }
    if (file.empty()) {
        file = path_map(SMTP_CA_FILE);
        dir = path_map(SMTP_CA_DIR);
    }
    struct stat st;
    int ok = 0;
    if (stat(file.c_str(), &st) == 0 && SSL_CTX_load_verify_file(ctx, file.c_str()) == 1) ok = 1;
    if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        SSL_CTX_load_verify_dir(ctx, dir.c_str()) == 1)
        ok = 1;
    ERR_clear_error();
    return ok;      // without anchors every certificate fails the check, the safe outcome
}

// The reason of a failed TLS call that returned ret.
static std::string openssl_io_error(SSL *ssl, int ret, int err_no)
{
    int kind = SSL_get_error(ssl, ret);
    unsigned long e = ERR_peek_error();
    char text[256];
    switch (kind) {
    case SSL_ERROR_SSL:
        if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return "a protocol violating EOF occured";
        ERR_error_string_n(e, text, sizeof(text));
        return e ? text : "unknown error";
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return "the operation timed out";
    case SSL_ERROR_SYSCALL:
        if (e) {
            ERR_error_string_n(e, text, sizeof(text));
            return text;
        }
        if (ret == 0) return "a protocol violating EOF occured";
        return strerror(err_no);
    case SSL_ERROR_ZERO_RETURN:
        return "the connection was closed unexpectedly";
    default:
        return "unknown error";
    }
}

// Sets *errstr to "<what>: <reason>", or "operation aborted" for an interrupted call.
static void tls_io_error_set(SSL *ssl, int ret, int err_no, const char *what, char **errstr)
{
    int kind = SSL_get_error(ssl, ret);
    if ((kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_SYSCALL) && err_no == EINTR)
        smtp_err_set(errstr, "operation aborted");
    else smtp_err_set(errstr, "%s: %s", what, openssl_io_error(ssl, ret, err_no).c_str());
    ERR_clear_error();
}

static const char *tls_lib_error(void)
{
    static thread_local char text[256];
    unsigned long e = ERR_get_error();
    if (!e) return "unknown error";
    ERR_error_string_n(e, text, sizeof(text));
    return text;
}

void tls_clear(smtp_tls_state_t *tls)
{
    *tls = {};
}

static void tls_free(smtp_tls_state_t *tls)
{
    SSL_free(tls->ssl);
    SSL_CTX_free(tls->ctx);
    tls_clear(tls);
}

int tls_init(smtp_tls_state_t *tls, char **errstr)
{
    ERR_clear_error();
    const SSL_METHOD *method = TLS_client_method();
    if (!method) {
        smtp_err_set(errstr, "cannot set TLS method");
        return TLS_ELIBFAILED;
    }
    tls->ctx = SSL_CTX_new(method);
    if (!tls->ctx) {
        smtp_err_set(errstr, "cannot create TLS context: %s", tls_lib_error());
        return TLS_ELIBFAILED;
    }
    SSL_CTX_set_min_proto_version(tls->ctx, TLS1_VERSION);     // no SSLv3
    // The chain is checked after the handshake (tls_check_cert), so that a rejected certificate
    // is told apart from a failed handshake; nothing is sent before that check.
    SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_NONE, nullptr);
    tls->have_trust_file = tls_trust_load(tls->ctx);
    tls->ssl = SSL_new(tls->ctx);
    if (!tls->ssl) {
        smtp_err_set(errstr, "cannot create a TLS structure: %s", tls_lib_error());
        tls_free(tls);
        return TLS_ELIBFAILED;
    }
    return TLS_EOK;
}

static int tls_adr_literal_tst(const char *host)
{
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

int tls_check_cert(smtp_tls_state_t *tls, const char *host, char **errstr)
{
    static const char *prefix = "TLS certificate verification failed";
    X509 *cert = SSL_get1_peer_certificate(tls->ssl);
    if (!cert) {
        smtp_err_set(errstr, "%s: no certificate was sent", prefix);
        return TLS_ECERT;
    }
    long res = SSL_get_verify_result(tls->ssl);
    int match = 0;
    if (res == X509_V_OK) {
        if (tls_adr_literal_tst(host)) match = X509_check_ip_asc(cert, host, 0) == 1;
        else
            match = X509_check_host(cert, host, 0,
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT,
                                    nullptr) == 1;
    }
    X509_free(cert);
    ERR_clear_error();
    if (res != X509_V_OK) {
        smtp_err_set(errstr, "%s: %s", prefix, X509_verify_cert_error_string(res));
        return TLS_ECERT;
    }
    if (!match) {
        smtp_err_set(errstr, "%s: the certificate owner does not match hostname %s", prefix, host);
        return TLS_ECERT;
    }
    return TLS_EOK;
}

int tls_start(smtp_tls_state_t *tls, int fd, const char *host, char **errstr)
{
    if (!tls->ssl) {
        smtp_err_set(errstr, "cannot set the file descriptor for TLS: %s", "TLS not prepared");
        return TLS_ELIBFAILED;
    }
    ERR_clear_error();
    if (SSL_set_fd(tls->ssl, fd) != 1) {
        smtp_err_set(errstr, "cannot set the file descriptor for TLS: %s", tls_lib_error());
        tls_free(tls);
        return TLS_ELIBFAILED;
    }
    if (host && host[0] && !tls_adr_literal_tst(host)) SSL_set_tlsext_host_name(tls->ssl, host);
    int ret = SSL_connect(tls->ssl);
    if (ret != 1) {
        tls_io_error_set(tls->ssl, ret, errno, "TLS handshake failed", errstr);
        tls_free(tls);
        return TLS_EIO;
    }
    int res = tls_check_cert(tls, host ? host : "", errstr);
    if (res != TLS_EOK) {
        tls_free(tls);
        return res;
    }
    tls->is_active = 1;
    return TLS_EOK;
}

int tls_is_active(const smtp_tls_state_t *tls)
{
    return tls->is_active;
}

// Refills rx with one read; 0 or TLS_EIO (a close by the peer counts as a failure here).
static int tls_readbuf_read(smtp_tls_state_t *tls, smtp_rxbuf_t *rx, char **errstr)
{
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(tls->ssl, rx->buf, sizeof(rx->buf));
    if (n <= 0) {
        tls_io_error_set(tls->ssl, n, errno, "cannot read from TLS connection", errstr);
        return TLS_EIO;
    }
    rx->count = n;
    rx->ptr = rx->buf;
    return TLS_EOK;
}

int tls_gets(smtp_tls_state_t *tls, smtp_rxbuf_t *rx, char *line, size_t size, size_t *len, char **errstr)
{
    size_t i = 0;
    while (i + 1 < size) {
        if (rx->count == 0 && tls_readbuf_read(tls, rx, errstr) != TLS_EOK) return TLS_EIO;
        char c = *rx->ptr++;
        rx->count--;
        line[i++] = c;
        if (c == '\n') break;
    }
    line[i] = '\0';
    *len = i;
    return TLS_EOK;
}

int tls_puts(smtp_tls_state_t *tls, const char *data, size_t len, char **errstr)
{
    if (len == 0) return TLS_EOK;
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(tls->ssl, data, static_cast<int>(len));
    if (n <= 0 || static_cast<size_t>(n) != len) {
        tls_io_error_set(tls->ssl, n, errno, "cannot write to TLS connection", errstr);
        return TLS_EIO;
    }
    return TLS_EOK;
}

void tls_close(smtp_tls_state_t *tls)
{
    if (tls->is_active && tls->ssl) {
        ERR_clear_error();
        SSL_shutdown(tls->ssl);
        ERR_clear_error();
    }
    tls_free(tls);
}
