// test_socket_util.h: what the socket tests share: a temporary sim root, certificates made with
// OpenSSL, child processes (openssl s_server / s_client) with piped standard streams, and a
// scripted resolver for the DNS cache.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include "runtime/dns.h"
#include "runtime/platform.h"

namespace tsock {

// The data segments a TCP socket has sent so far (pure ACKs not counted); -1 when the kernel does
// not tell (test_socket_segs.cpp).
long tcp_data_segs_get(int fd);

// mkdtemp writes the chosen name over the X characters, hence the writable array. A failure is
// reported as an empty string.
inline std::string tmp_root_make(void)
{
    char tmpl[] = "/tmp/panel-sock-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void rm_rf(const std::string &dir)
{
    // Deletes nothing unless the path lies below /tmp/. An empty string from a failed
    // tmp_root_make, or "/tmp/" itself, is ignored.
    if (dir.size() > 5 && dir.compare(0, 5, "/tmp/") == 0) {
        pid_t p = fork();
        if (p == 0) {
            execl("/bin/rm", "rm", "-rf", dir.c_str(), (char *)nullptr);
            // Reached when exec fails. _exit ends the copy without running the test program's exit
            // handlers or flushing its buffers a second time.
            _exit(127);
        }
        int st;
        if (p > 0) waitpid(p, &st, 0);
    }
}

// Replaces the whole content. mode counts only when the file is created, and the umask still
// applies; an existing file keeps its permissions.
inline void file_put(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return;
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

// A file that cannot be opened gives the same empty string as an empty file.
inline std::string file_get(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, (size_t)n);
    close(fd);
    return out;
}

// A key and a certificate, as PEM texts.
struct cert_t {
    // Both pointers are owned here and freed by the destructor. Copying is forbidden because two
    // copies would free them twice.
    EVP_PKEY *key = nullptr;
    X509 *x = nullptr;
    std::string key_pem, cert_pem;
    cert_t() = default;
    cert_t(const cert_t &) = delete;
    cert_t &operator=(const cert_t &) = delete;
    ~cert_t()
    {
        X509_free(x);
        EVP_PKEY_free(key);
    }
};

inline std::string pem_key(EVP_PKEY *k)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char *p;
    long n = BIO_get_mem_data(b, &p);
    // The bytes at p belong to the BIO, so they are copied into the string before BIO_free
    // releases them.
    std::string s(p, (size_t)n);
    BIO_free(b);
    return s;
}

inline std::string pem_cert(X509 *x)
{
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *p;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, (size_t)n);
    BIO_free(b);
    return s;
}

inline void ext_add(X509 *x, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    // The value is parsed from OpenSSL's configuration syntax. If that fails the result is null,
    // and the certificate simply goes without the extension.
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (e) X509_add_ext(x, e, -1);
    // X509_add_ext stores a copy, so the original is freed here in either case; freeing null does
    // nothing.
    X509_EXTENSION_free(e);
}

// A certificate for cn valid from now + from_sec to now + to_sec, signed by ca (self-signed when
// NULL); san as "DNS:a,IP:127.0.0.1" or "".
inline void cert_make(cert_t *c, const char *cn, const char *san, const cert_t *ca, long from_sec, long to_sec,
                      bool is_ca)
{
    // Kept across calls so that certificates from the same issuer get different serial numbers,
    // starting at 1001.
    static long serial = 1000;
    c->key = EVP_EC_gen("P-256");
    c->x = X509_new();
    // Versions are stored counting from zero, so 2 means X.509 version 3, the one that allows
    // extensions.
    X509_set_version(c->x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c->x), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(c->x), from_sec);
    X509_gmtime_adj(X509_getm_notAfter(c->x), to_sec);
    X509_set_pubkey(c->x, c->key);
    X509_NAME *name = X509_get_subject_name(c->x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)cn, -1, -1, 0);
    X509_set_issuer_name(c->x, ca ? X509_get_subject_name(ca->x) : name);
    X509 *issuer = ca ? ca->x : c->x;
    if (is_ca) {
        ext_add(c->x, issuer, NID_basic_constraints, "critical,CA:TRUE");
        ext_add(c->x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ext_add(c->x, issuer, NID_basic_constraints, "CA:FALSE");
    }
    if (san && san[0]) ext_add(c->x, issuer, NID_subject_alt_name, san);
    // The signature covers the names, dates, key and extensions, so it must come after all of them
    // are set. The PEM text is taken last to include it.
    X509_sign(c->x, ca ? ca->key : c->key, EVP_sha256());
    c->key_pem = pem_key(c->key);
    c->cert_pem = pem_cert(c->x);
}

// A child process with piped standard input and output (standard error joins the output).
struct child_t {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1;
    // Everything read so far; it is not trimmed, so wait_for can find text that arrived during an
    // earlier wait.
    std::string out;
    child_t() = default;
    child_t(const child_t &) = delete;
    child_t &operator=(const child_t &) = delete;
    ~child_t() { stop(); }

    // Returns true once the fork has worked. A program that cannot be executed shows up later,
    // when its output ends and wait_for finds nothing.
    bool start(const std::vector<std::string> &argv)
    {
        int in[2], outp[2];
        if (pipe(in) != 0) return false;
        if (pipe(outp) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(outp[1], 1);
            dup2(outp[1], 2);
            close(in[1]);
            close(outp[0]);
            std::vector<char *> a;
            for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        close(in[0]);
        // The parent must give up its copy of the write end, or reading would not see the end of
        // output after the child exits.
        close(outp[1]);
        in_fd = in[1];
        out_fd = outp[0];
        return pid > 0;
    }
    // Reads output until it contains what, or ms passed; true when found.
    bool wait_for(const std::string &what, int ms)
    {
        struct timespec t0, t;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            if (out.find(what) != std::string::npos) return true;
            clock_gettime(CLOCK_MONOTONIC, &t);
            // Whole seconds and nanoseconds are combined, so a negative nanosecond part is
            // harmless: from 1.900 s to 2.100 s is 1000 - 800 = 200 ms.
            long left = ms - ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
            if (left <= 0 || out_fd < 0) return false;
            struct pollfd p = {out_fd, POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_fd, buf, sizeof(buf));
            // The child has closed its output. The text read before that is searched once more,
            // and later calls can search it but will not read again.
            if (n <= 0) {
                close(out_fd);
                out_fd = -1;
                return out.find(what) != std::string::npos;
            }
            out.append(buf, (size_t)n);
        }
    }
    void write_in(const std::string &text)
    {
        ssize_t n = write(in_fd, text.data(), text.size());
        (void)n;
    }
    void close_in(void)
    {
        if (in_fd >= 0) close(in_fd);
        in_fd = -1;
    }
    // May be called repeatedly, and the destructor calls it too. Resetting pid after the wait
    // keeps a later call from signalling an unrelated process that got the same number.
    void stop(void)
    {
        close_in();
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
            pid = -1;
        }
        if (out_fd >= 0) close(out_fd);
        out_fd = -1;
    }
};

inline bool tool_tst(const char *name)
{
    // Looks in fixed system directories and not in PATH, although child_t starts programs through
    // PATH.
    for (const char *d : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (access((std::string(d) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// The scripted resolver: names and their address lists; every lookup is counted.
struct resolver_t {
    std::map<std::string, std::vector<u32>> tbl;
    std::map<std::string, u32> calls;
    u32 clock = 1000;
};
// An inline variable is one object for the whole program, so a test and the callbacks below see
// the same table.
inline resolver_t resolver;

inline u32 resolver_lookup(const char *name, u32 *adr_tbl, u32 max)
{
    // Counted before the search, so lookups of unknown names, which return 0 addresses, are
    // counted as well.
    resolver.calls[name]++;
    auto it = resolver.tbl.find(name);
    if (it == resolver.tbl.end()) return 0;
    u32 n = 0;
    for (u32 a : it->second) adr_tbl[n < max ? n++ : max - 1] = a;
    return n;
}

inline u32 resolver_now(void) { return resolver.clock; }

}
