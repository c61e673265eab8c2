// smtp_data.cpp: the envelope (MAIL FROM, RCPT TO, DATA; in batches when the server pipelines)
// and the message data: each piece goes out line by line with CR LF line ends and dot-stuffing,
// header pieces cleaned of their "Bcc:" fields, then the end of data.
#include <strings.h>
#include <cstring>
#include <vector>
#include "mail_camera/smtp.h"

namespace {

enum smtp_env_kind_t { ENV_MAIL, ENV_RCPT, ENV_DATA };

struct smtp_env_cmd_t {
    smtp_env_kind_t kind;
    const char *adr;            // MAIL and RCPT
};

int smtp_env_send(smtp_conn_t *conn, const smtp_env_cmd_t &c, char **errstr)
{
    switch (c.kind) {
    case ENV_MAIL:
        if (strcasecmp(c.adr, "MAILER-DAEMON") == 0) return smtp_send_cmd(conn, errstr, "MAIL FROM:<>");
        return smtp_send_cmd(conn, errstr, "MAIL FROM:<%s>", c.adr);
    case ENV_RCPT: return smtp_send_cmd(conn, errstr, "RCPT TO:<%s>", c.adr);
    default: return smtp_send_cmd(conn, errstr, "DATA");
    }
}

// Reads and checks the reply to one envelope command.
int smtp_env_check(smtp_conn_t *conn, const smtp_env_cmd_t &c, smtp_list_t **reply, char **errstr)
{
    smtp_reply_free(reply);
    int res = smtp_get_msg(conn, reply, errstr);
    if (res != SMTP_EOK) return res;
    int status = smtp_msg_status(*reply);
    switch (c.kind) {
    case ENV_MAIL:
        if (status == 250) return SMTP_EOK;
        smtp_err_set(errstr, "envelope from address %s not accepted by the server", c.adr);
        break;
    case ENV_RCPT:
        if (status == 250 || status == 251) return SMTP_EOK;
        smtp_err_set(errstr, "recipient address %s not accepted by the server", c.adr);
        break;
    default:
        if (status == 354) return SMTP_EOK;
        smtp_err_set(errstr, "the server does not accept mail data");
        break;
    }
    return status / 100 == 4 ? SMTP_EUNAVAIL : SMTP_EINVAL;
}

}  // namespace

int smtp_send_envelope(smtp_conn_t *conn, const char *from, const smtp_list_t *rcpts, smtp_list_t **reply,
                       char **errstr)
{
    std::vector<smtp_env_cmd_t> cmds;
    cmds.push_back({ENV_MAIL, from});
    for (const smtp_list_t *e = rcpts->next; e->next != e; e = e->next)
        cmds.push_back({ENV_RCPT, static_cast<const char *>(e->data)});
    cmds.push_back({ENV_DATA, nullptr});
    const size_t batch = (conn->cap_msk & SMTP_CAP_PIPELINING) ? SMTP_PIPELINE_MAX : 1;
    for (size_t first = 0; first < cmds.size(); first += batch) {
        size_t end = first + batch < cmds.size() ? first + batch : cmds.size();
        for (size_t i = first; i < end; i++) {
            int res = smtp_env_send(conn, cmds[i], errstr);
            if (res != SMTP_EOK) return res;
        }
        for (size_t i = first; i < end; i++) {
            int res = smtp_env_check(conn, cmds[i], reply, errstr);
            if (res != SMTP_EOK) return res;
        }
    }
    return SMTP_EOK;
}

int smtp_send_mail(smtp_conn_t *conn, smtp_msg_buf_t *piece, int keep_bcc, u64 *size, char **errstr)
{
    char line[1 + SMTP_MAXDATALEN + 2];         // a stuffing dot, the data, CR LF
    int cont = 0;                               // this read continues a line longer than one read
    int header = !keep_bcc;                     // cleaning: before the piece's first empty line
    int drop = 0;                               // inside a "Bcc:" field
    int res = SMTP_EOK;
    piece->pos = 0;
    while (piece->pos < piece->len) {
        const char *p = piece->data + piece->pos;
        u32 avail = piece->len - piece->pos;
        if (avail > SMTP_MAXDATALEN) avail = SMTP_MAXDATALEN;
        const char *lf = static_cast<const char *>(memchr(p, '\n', avail));
        u32 n = lf ? static_cast<u32>(lf - p) : avail;
        piece->pos += lf ? n + 1 : n;
        const int part = !lf && piece->pos < piece->len;    // no line end yet: more of it follows
        u32 cn = n;
        if (cn > 0 && p[cn - 1] == '\r') cn--;              // the CR of CR LF (or one ending a part)
        if (header) {
            if (!cont) {
                if (cn == 0) header = drop = 0;             // the empty line ends the header
                else if (cn >= 4 && strncasecmp(p, "Bcc:", 4) == 0) drop = 1;
                else if (!(drop && (p[0] == ' ' || p[0] == '\t'))) drop = 0;
            }
            if (drop) {
                cont = part;
                continue;
            }
        }
        u32 i = 0;
        if (!cont && cn > 0 && p[0] == '.') line[i++] = '.';
        memcpy(line + i, p, cn);
        i += cn;
        if (!part) {
            line[i++] = '\r';
            line[i++] = '\n';
        }
        res = smtp_put(conn, line, i, errstr);
        if (res != SMTP_EOK) break;
        if (size) *size += i;
        cont = part;
    }
    piece->pos = 0;
    return res;
}

int smtp_end_mail(smtp_conn_t *conn, smtp_list_t **reply, char **errstr)
{
    smtp_reply_free(reply);
    int res = smtp_send_cmd(conn, errstr, ".");
    if (res == SMTP_EOK) res = smtp_get_msg(conn, reply, errstr);
    if (res != SMTP_EOK) return res;
    if (smtp_msg_status(*reply) == 250) return SMTP_EOK;
    smtp_err_set(errstr, "the server did not accept the mail");
    return SMTP_EUNAVAIL;
}
