// socket_tls.cpp: the process's two TLS contexts. The client context verifies the server's
// certificate and host name; the server context uses the panel's certificate and key, made at
// first use when the file is missing (one key pair per panel, never a shipped one).
#include "runtime/socket.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include "runtime/platform.h"
#include "runtime/sys.h"

struct socket_var_t {
    SSL_CTX *client_ctx;        // verifies the peer against the trusted authorities
    SSL_CTX *server_ctx;        // the panel's certificate
};
static socket_var_t socket_var;

static constexpr long SOCKET_CERT_DAYS = 7300;          // validity of a generated certificate

SSL_CTX *socket_tls_ctx_get(u32 server)
{
    return server ? socket_var.server_ctx : socket_var.client_ctx;
}

int socket_tls_client_tst(void) { return socket_var.client_ctx != nullptr; }
int socket_tls_server_tst(void) { return socket_var.server_ctx != nullptr; }

static void socket_ctx_common(SSL_CTX *ctx)
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Writes may be retried with a moved buffer and complete in parts (see socket_tcp_send).
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

static SSL_CTX *socket_client_ctx_new(void)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    socket_ctx_common(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::string ca_file = path_map("/etc/ssl/certs/ca-certificates.crt");
    std::string ca_dir = path_map("/etc/ssl/certs");
    struct stat st;
    // Without any trusted authority every server is refused, which is the safe outcome.
    if (stat(ca_file.c_str(), &st) == 0) SSL_CTX_load_verify_file(ctx, ca_file.c_str());
    if (stat(ca_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) SSL_CTX_load_verify_dir(ctx, ca_dir.c_str());
    ERR_clear_error();
    return ctx;
}

// Writes a new key pair and self-signed certificate to path (mode 0600). 1 ok.
static int socket_cert_make(const char *path)
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos) {
        dir.resize(slash);
        for (size_t p = dir.find('/', 1); ; p = dir.find('/', p + 1)) {
            mkdir(dir.substr(0, p).c_str(), 0755);
            if (p == std::string::npos) break;
        }
    }
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    int ok = key && x;
    if (ok) {
        u64 serial = 0;
        RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof(serial));
        serial &= 0x7fffffffffffffffull;
        ok = X509_set_version(x, 2) && ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial | 1) &&
             X509_gmtime_adj(X509_getm_notBefore(x), -86400) &&
             X509_gmtime_adj(X509_getm_notAfter(x), SOCKET_CERT_DAYS * 86400) && X509_set_pubkey(x, key);
    }
    if (ok) {
        X509_NAME *name = X509_get_subject_name(x);
        const char *cn = sys.sn_str[0] ? sys.sn_str : "panel";
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1,
                                        -1, 0) &&
             X509_set_issuer_name(x, name) && X509_sign(x, key, EVP_sha256()) > 0;
    }
    if (ok) {
        std::string tmp = std::string(path) + ".tmp";
        unlink(tmp.c_str());
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!f && fd >= 0) close(fd);
        ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) && PEM_write_X509(f, x);
        if (f && fclose(f) != 0) ok = 0;
        if (ok) ok = rename(tmp.c_str(), path) == 0;
        if (!ok) unlink(tmp.c_str());
    }
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}

static SSL_CTX *socket_server_ctx_new(void)
{
    std::string path = path_map(SOCKET_CERT_FILE);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && !socket_cert_make(path.c_str())) return nullptr;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    socket_ctx_common(ctx);
    SSL_CTX_set_read_ahead(ctx, 1);         // a client's record in one read, not its header and then its body
    if (SSL_CTX_use_certificate_chain_file(ctx, path.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, path.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

int socket_install(u32 flag)
{
    SSL_CTX_free(socket_var.client_ctx);
    SSL_CTX_free(socket_var.server_ctx);
    socket_var = {};
    if (!flag) return SOCKET_RES_OK;
    signal(SIGPIPE, SIG_IGN);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    socket_var.client_ctx = socket_client_ctx_new();
    socket_var.server_ctx = socket_var.client_ctx ? socket_server_ctx_new() : nullptr;
    ERR_clear_error();
    if (socket_var.client_ctx && socket_var.server_ctx) return SOCKET_RES_OK;
    SSL_CTX_free(socket_var.client_ctx);
    SSL_CTX_free(socket_var.server_ctx);
    socket_var = {};
    return SOCKET_RES_CLOSED;
}
