// smtp_reply.cpp: the SMTP client's command writer, reply reader and capability parser. A reply
// line is three digits, "-" or a blank, text and LF (a bare code before CR LF ends a reply too);
// a reply has at most SMTP_MAXLINES lines.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include "mail_camera/smtp.h"
#include "runtime/log.h"

// The buffer is wiped and emptied even when the write fails, so a failed flush cannot be repeated:
// the bytes are gone.
int smtp_flush(smtp_conn_t *conn, char **errstr)
{
    if (conn->tx_len == 0) return SMTP_EOK;
    // Success is 0 in both transports' codes; their failure codes differ and are folded into
    // SMTP_EIO.
    int res = tls_is_active(&conn->tls) ? tls_puts(&conn->tls, conn->tx, conn->tx_len, errstr)
                                        : net_puts(conn->fd, conn->tx, conn->tx_len, errstr);
    OPENSSL_cleanse(conn->tx, conn->tx_len);    // authentication commands carry secrets
    conn->tx_len = 0;
    return res == 0 ? SMTP_EOK : SMTP_EIO;
}

// Flushes only when more bytes need room, so a buffer filled exactly to the end stays waiting.
// With 16380 bytes held, adding 10 copies 4, writes all 16384, then keeps the other 6.
int smtp_put(smtp_conn_t *conn, const char *data, size_t len, char **errstr)
{
    while (len) {
        if (conn->tx_len == SMTP_TXBUF_SIZE) {
            int res = smtp_flush(conn, errstr);
            if (res != SMTP_EOK) return res;
        }
        size_t n = SMTP_TXBUF_SIZE - conn->tx_len;
        if (n > len) n = len;
        memcpy(conn->tx + conn->tx_len, data, n);
        conn->tx_len += static_cast<u32>(n);
        data += n;
        len -= n;
    }
    return SMTP_EOK;
}

int smtp_send_cmd(smtp_conn_t *conn, char **errstr, const char *fmt, ...)
{
    // Room for the longest command plus CR, LF and the terminator vsnprintf writes: 4094 + 3 =
    // 4097 bytes.
    char cmd[SMTP_MAXCMDLEN + 3];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(cmd, sizeof(cmd), fmt, ap);
    va_end(ap);
    int res;
    // vsnprintf returns the length the full text would have had, so a cut command is noticed here
    // and nothing of it reaches the send buffer.
    if (n < 0 || static_cast<u32>(n) > SMTP_MAXCMDLEN) {
        smtp_err_set(errstr, "Cannot send command because it is longer than %u characters. Increase SMTP_MAXCMDLEN.",
                     SMTP_MAXCMDLEN);
        res = SMTP_EINVAL;
    } else {
        // CR overwrites the terminator; from here the command is counted bytes, not a C string.
        cmd[n] = '\r';
        cmd[n + 1] = '\n';
        res = smtp_put(conn, cmd, static_cast<size_t>(n) + 2, errstr);
        // Also carries out whatever smtp_put left waiting, ahead of this command.
        if (res == SMTP_EOK) res = smtp_flush(conn, errstr);
    }
    OPENSSL_cleanse(cmd, sizeof(cmd));          // authentication commands carry secrets
    return res;
}

static int smtp_gets(smtp_conn_t *conn, char *line, size_t size, size_t *len, char **errstr)
{
    int res = tls_is_active(&conn->tls) ? tls_gets(&conn->tls, &conn->rx, line, size, len, errstr)
                                        : net_gets(conn->fd, &conn->rx, line, size, len, errstr);
    return res == 0 ? SMTP_EOK : SMTP_EIO;
}

// 1 when line (len bytes with its LF) is a reply line; *last_flg 1 when it ends the reply.
static int smtp_line_tst(const char *line, size_t len, int *last_flg)
{
    // The minimum of 4 makes line[3] readable below. A line cut off by a full buffer or a closing
    // peer has no LF and is refused here.
    if (len < 4 || line[len - 1] != '\n') return 0;
    for (int i = 0; i < 3; i++)
        if (!isdigit(static_cast<unsigned char>(line[i]))) return 0;
    char c = line[3];
    if ((c == '\n' && len == 4) || (c == '\r' && len == 5)) {    // "250" CR LF: a code without text
        *last_flg = 1;
        return 1;
    }
    if (c != '-' && c != ' ') return 0;
    *last_flg = c == ' ';
    return 1;
}

// Overwrites *reply without freeing it, so callers release the old list first. After a failure
// *reply may hold the lines read so far, and the caller still has to free it.
int smtp_get_msg(smtp_conn_t *conn, smtp_list_t **reply, char **errstr)
{
    *reply = list_new();
    if (!*reply) {
        smtp_err_set(errstr, "cannot allocate a reply");
        return SMTP_EIO;
    }
    if (smtp_flush(conn, errstr) != SMTP_EOK) return SMTP_EIO;     // nothing waits behind a read
    smtp_list_t *tail = *reply;
    char line[SMTP_BUFSIZE];
    for (u32 n = 0;; n++) {
        // Checked before the read: 50 lines pass, and a reply whose 50th line is not its last is
        // refused without reading the next.
        if (n >= SMTP_MAXLINES) {
            smtp_err_set(errstr, "Rejecting server reply that is longer than %u lines. Increase SMTP_MAXLINES.",
                         SMTP_MAXLINES);
            return SMTP_EPROTO;
        }
        size_t len = 0;
        if (smtp_gets(conn, line, sizeof(line), &len, errstr) != SMTP_EOK) return SMTP_EIO;
        int last = 0;
        // Nothing at all before the first line means the peer closed. A close later in the reply
        // fails the line test instead.
        if (n == 0 && len == 0) {
            smtp_err_set(errstr, "the server sent an empty reply");
            return SMTP_EPROTO;
        }
        if (!smtp_line_tst(line, len, &last)) {
            smtp_err_set(errstr, "the server sent an invalid reply");
            return SMTP_EPROTO;
        }
        // Drops the LF and then a CR if there is one: "250 OK" with CR LF goes from 8 bytes to 6.
        line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        char *text = my_strdup(line);
        // On success the list owns the text; if the insert fails it is still ours and is freed
        // below.
        smtp_list_t *e = text ? list_insert(tail, text) : nullptr;
        if (!e) {
            my_free(text);
            smtp_err_set(errstr, "cannot allocate a reply");
            return SMTP_EIO;
        }
        tail = e;
        if (last) return SMTP_EOK;
    }
}

// Relies on smtp_line_tst having checked the three digits: "354" gives 300 + 50 + 4. An empty or
// missing reply gives 0, which matches no expected code.
int smtp_msg_status(const smtp_list_t *reply)
{
    if (!reply || list_is_empty(reply)) return 0;
    const char *line = static_cast<const char *>(reply->next->data);
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// 1 when text (upper case) begins with word.
static int smtp_word_tst(const char *text, const char *word)
{
    return strncmp(text, word, strlen(word)) == 0;
}

void smtp_caps_parse(smtp_conn_t *conn, const smtp_list_t *reply)
{
    static const struct {
        const char *name;
        u32 bit;
    } mech_tbl[] = {
        {"PLAIN", SMTP_CAP_AUTH_PLAIN},           {"CRAM-MD5", SMTP_CAP_AUTH_CRAM_MD5},
        {"DIGEST-MD5", SMTP_CAP_AUTH_DIGEST_MD5}, {"SCRAM-SHA-1", SMTP_CAP_AUTH_SCRAM_SHA1},
        {"GSSAPI", SMTP_CAP_AUTH_GSSAPI},         {"EXTERNAL", SMTP_CAP_AUTH_EXTERNAL},
        {"LOGIN", SMTP_CAP_AUTH_LOGIN},           {"NTLM", SMTP_CAP_AUTH_NTLM},
    };
    // Cleared first so that a second EHLO, as after STARTTLS, leaves nothing from the earlier
    // reply.
    conn->cap_msk = 0;
    conn->max_msg_size = 0;
    for (const smtp_list_t *e = reply->next; e->next != e; e = e->next) {
        const char *line = static_cast<const char *>(e->data);
        size_t len = strlen(line);
        // A bare code such as "250" has no text to examine.
        if (len < 4) continue;
        // Large enough for lines from smtp_get_msg, which are shorter than SMTP_BUFSIZE before the
        // 4 leading bytes are taken off.
        char text[SMTP_BUFSIZE];
        size_t n = len - 4;
        // Keywords may come in any case, while the comparisons below expect upper case.
        for (size_t i = 0; i < n; i++) text[i] = static_cast<char>(toupper(static_cast<unsigned char>(line[4 + i])));
        text[n] = '\0';
        if (smtp_word_tst(text, "STARTTLS")) conn->cap_msk |= SMTP_CAP_STARTTLS;
        else if (smtp_word_tst(text, "DSN")) conn->cap_msk |= SMTP_CAP_DSN;
        else if (smtp_word_tst(text, "PIPELINING")) conn->cap_msk |= SMTP_CAP_PIPELINING;
        else if (smtp_word_tst(text, "ETRN")) conn->cap_msk |= SMTP_CAP_ETRN;
        else if (smtp_word_tst(text, "SIZE")) {
            const char *p = text + 4;
            while (*p == ' ') p++;
            char *end = nullptr;
            errno = 0;
            // The digit test keeps strtol from accepting a sign and makes "SIZE" without a number
            // come out as -1, which sets nothing.
            long v = isdigit(static_cast<unsigned char>(*p)) ? strtol(p, &end, 10) : -1;
            // The value must fit the s32 field and end at a blank or the end of the line. "SIZE
            // 35882577" is stored; "SIZE 3000000000" exceeds INT_MAX and leaves both the bit and
            // the size unset.
            if (v >= 0 && v <= INT_MAX && errno == 0 && end && (*end == '\0' || *end == ' ')) {
                conn->cap_msk |= SMTP_CAP_SIZE;
                conn->max_msg_size = static_cast<s32>(v);
            }
        } else if (smtp_word_tst(text, "AUTH") && (text[4] == ' ' || text[4] == '=')) {
            // Accepts "AUTH PLAIN LOGIN" as well as the "AUTH=LOGIN" form; either way the
            // mechanism names start at offset 5.
            conn->cap_msk |= SMTP_CAP_AUTH;
            for (const auto &m : mech_tbl)
                if (strstr(text + 5, m.name)) conn->cap_msk |= m.bit;
        }
    }
}
