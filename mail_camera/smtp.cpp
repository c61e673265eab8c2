// smtp.cpp: the SMTP client's submission of one message: connection, greeting, EHLO (or HELO),
// STARTTLS and the certificate check, authentication, envelope, data, end of data and QUIT. Each
// step's small layer code becomes one sysexits-style result here, and the result line goes to
// the console. Nothing outlives the call.
#include <cstdlib>
#include "mail_camera/smtp.h"
#include "runtime/log.h"

// Drives one mail submission step by step and stops at the first failure. smtp_sendmail_buf_len
// checks the input, connects and reads the greeting, then smtp_dialogue runs the rest in a fixed
// order, repeating EHLO after the TLS handshake because capabilities announced in clear text no
// longer count. One reply list and one error text are passed through the steps; the error text
// ends up in the result line. The receive buffer must start empty, since the STARTTLS step judges
// by what is left in it.
int smtp_connect(smtp_conn_t *conn, const char *host, int port, int timeout, char **errstr)
{
    readbuf_init(&conn->rx);
    return net_open_socket(host, port, timeout, &conn->fd, errstr);
}

int smtp_get_greeting(smtp_conn_t *conn, smtp_list_t **reply, char **errstr)
{
    int res = smtp_get_msg(conn, reply, errstr);
    if (res != SMTP_EOK) return res;
    // A failed read was returned above with its own code; a readable reply other than 220 is a
    // protocol error.
    if (smtp_msg_status(*reply) == 220) return SMTP_EOK;
    smtp_err_set(errstr, "cannot get initial OK message from server");
    return SMTP_EPROTO;
}

// Sends "<verb> <domain>" and reads the reply; its code, or 0 after a failure (*res set).
static int smtp_hello(smtp_conn_t *conn, const char *verb, const char *domain, smtp_list_t **reply, int *res,
                      char **errstr)
{
    // The previous reply is released first, so at most one is held at a time.
    smtp_reply_free(reply);
    *res = smtp_send_cmd(conn, errstr, "%s %s", verb, domain);
    if (*res == SMTP_EOK) *res = smtp_get_msg(conn, reply, errstr);
    return *res == SMTP_EOK ? smtp_msg_status(*reply) : 0;
}

int smtp_init(smtp_conn_t *conn, const char *domain, smtp_list_t **reply, char **errstr)
{
    int res;
    // Emptied because HELO announces no capabilities: a server that accepts only HELO ends with 0
    // here, and smtp_dialogue then refuses an account that wants TLS or authentication.
    conn->cap_msk = 0;
    int status = smtp_hello(conn, "EHLO", domain, reply, &res, errstr);
    if (res != SMTP_EOK) return res;
    if (status == 250) {
        smtp_caps_parse(conn, *reply);
        return SMTP_EOK;
    }
    // Tried only when the server answered EHLO with something other than 250; after a failed send
    // or read the function has already returned.
    status = smtp_hello(conn, "HELO", domain, reply, &res, errstr);
    if (res != SMTP_EOK) return res;
    if (status == 250) return SMTP_EOK;
    smtp_err_set(errstr, "SMTP server does not accept EHLO or HELO commands");
    return SMTP_EPROTO;
}

// Only obtains the server's consent. The handshake is smtp_tls, which must come next, before
// another command is sent.
int smtp_tls_starttls(smtp_conn_t *conn, smtp_list_t **reply, char **errstr)
{
    smtp_reply_free(reply);
    int res = smtp_send_cmd(conn, errstr, "STARTTLS");
    if (res == SMTP_EOK) res = smtp_get_msg(conn, reply, errstr);
    if (res != SMTP_EOK) return res;
    // Bytes behind the 220 would be read as if they came through TLS: refused.
    if (smtp_msg_status(*reply) == 220 && readbuf_is_empty(&conn->rx)) return SMTP_EOK;
    smtp_err_set(errstr, "command %s failed", "STARTTLS");
    return SMTP_EPROTO;
}

int smtp_tls(smtp_conn_t *conn, const char *host, char **errstr)
{
    return tls_start(&conn->tls, conn->fd, host, errstr);
}

// Uses its own reply and error text, so a failing QUIT changes neither the result of the mail nor
// the message reported for it.
int smtp_quit(smtp_conn_t *conn)
{
    char *err = nullptr;
    smtp_list_t *reply = nullptr;
    if (smtp_send_cmd(conn, &err, "QUIT") == SMTP_EOK) smtp_get_msg(conn, &reply, &err);
    smtp_reply_free(&reply);
    my_free(err);
    return SMTP_EOK;
}

void smtp_end_connection(smtp_conn_t *conn, int quit)
{
    if (quit) smtp_quit(conn);
    smtp_close(conn);
}

// The results of the layer codes.
static s32 smtp_net_exitcode(int res)
{
    switch (res) {
    case NET_ENOHOST: return SMTP_EX_NOHOST;
    case NET_ESOCKET: return SMTP_EX_OSERR;
    case NET_ECONNECT: return SMTP_EX_TEMPFAIL;
    default: return SMTP_EX_SOFTWARE;
    }
}

static s32 smtp_tls_exitcode(int res)
{
    switch (res) {
    case TLS_ELIBFAILED: return SMTP_EX_SOFTWARE;
    case TLS_ECERT: return SMTP_EX_UNAVAILABLE;
    case TLS_EIO: return SMTP_EX_IOERR;
    default: return SMTP_EX_SOFTWARE;
    }
}

static s32 smtp_exitcode(int res)
{
    switch (res) {
    case SMTP_EIO: return SMTP_EX_IOERR;
    case SMTP_EPROTO: return SMTP_EX_PROTOCOL;
    case SMTP_EINVAL: return SMTP_EX_DATAERR;
    case SMTP_EUNAVAIL: return SMTP_EX_UNAVAILABLE;
    case SMTP_EAUTHFAIL: return SMTP_EX_NOPERM;
    case SMTP_ENOMECH: return SMTP_EX_SOFTWARE;
    default: return SMTP_EX_SOFTWARE;
    }
}

// Everything after the greeting; the connection is open. *quit_flg set when QUIT is due.
static s32 smtp_dialogue(smtp_conn_t *conn, smtp_account_t *acc, smtp_list_t *rcpts, smtp_msg_buf_t *pieces[3],
                         int *quit_flg, smtp_list_t **reply, char **err)
{
    int res = smtp_init(conn, acc->domain, reply, err);
    if (res != SMTP_EOK) return smtp_exitcode(res);
    if (acc->tls) {
        // TLS is a demand, not a preference: without the offer the run ends before user name,
        // password or mail go out in clear text. The server is between commands here, so QUIT can
        // still be sent.
        if (!(conn->cap_msk & SMTP_CAP_STARTTLS)) {
            smtp_err_set(err, "the server does not support TLS via the STARTTLS command");
            *quit_flg = 1;
            return SMTP_EX_UNAVAILABLE;
        }
        res = smtp_tls_starttls(conn, reply, err);
        if (res != SMTP_EOK) return smtp_exitcode(res);
        res = smtp_tls(conn, acc->host, err);
        if (res != TLS_EOK) return smtp_tls_exitcode(res);
        res = smtp_init(conn, acc->domain, reply, err);
        if (res != SMTP_EOK) return smtp_exitcode(res);
    }
    if (acc->auth_mech) {
        // Tested after the TLS block, because many servers offer AUTH only on an encrypted
        // connection.
        if (!(conn->cap_msk & SMTP_CAP_AUTH)) {
            smtp_err_set(err, "the server does not support authentication");
            *quit_flg = 1;
            return SMTP_EX_UNAVAILABLE;
        }
        res = smtp_auth(conn, acc->username, acc->password, acc->auth_mech, reply, err);
        if (res != SMTP_EOK) return smtp_exitcode(res);
    }
    res = smtp_send_envelope(conn, acc->from, rcpts, reply, err);
    if (res != SMTP_EOK) return smtp_exitcode(res);
    u64 size = 0;
    // The three pieces go out in order as one message, and a null piece is skipped. size runs on
    // across the calls.
    for (int i = 0; i < 3; i++) {
        if (!pieces[i]) continue;
        // Only the two header pieces can lose Bcc lines. With remove_bcc_headers set, i 0 and 1
        // give 0, while the body gives 1, so a text line starting with "Bcc:" stays.
        int keep_bcc = i == 2 ? 1 : !acc->remove_bcc_headers;
        res = smtp_send_mail(conn, pieces[i], keep_bcc, &size, err);
        if (res != SMTP_EOK) return smtp_exitcode(res);
    }
    // The server takes the message only with the end of data, so a return before this point leaves
    // nothing submitted.
    res = smtp_end_mail(conn, reply, err);
    if (res != SMTP_EOK) return smtp_exitcode(res);
    *quit_flg = 1;
    return SMTP_EX_OK;
}

// Refuses what must not reach a command: a missing account or host, an address with a control
// character or angle bracket. 1 when the input may go out.
static int smtp_input_tst(const smtp_account_t *acc, const smtp_list_t *rcpts, char **err)
{
    if (!acc || !acc->host || !rcpts) {
        smtp_err_set(err, "no account, host or recipient list given");
        return 0;
    }
    if (!smtp_adr_tst(acc->from)) {
        smtp_err_set(err, "invalid envelope from address");
        return 0;
    }
    // The head carries no address, and the last node points to itself. In head, A, B, end the loop
    // tests A and B and stops at end.
    for (const smtp_list_t *e = rcpts->next; e->next != e; e = e->next)
        if (!smtp_adr_tst(static_cast<const char *>(e->data))) {
            smtp_err_set(err, "invalid recipient address");
            return 0;
        }
    // The domain goes into the EHLO line, where a line break would start a second command.
    if (!acc->domain || !smtp_adr_tst(acc->domain)) {
        smtp_err_set(err, "invalid domain");
        return 0;
    }
    return 1;
}

s32 smtp_sendmail_buf_len(smtp_account_t *acc, smtp_list_t *rcpts, smtp_msg_buf_t *hdr1, smtp_msg_buf_t *hdr2,
                          smtp_msg_buf_t *body)
{
    char *err = nullptr;
    smtp_list_t *reply = nullptr;
    smtp_conn_t *conn = nullptr;
    s32 result;
    int res;
    // Each condition below carries out its step, so the order of the chain is the order of the
    // work, and the first failure sets result through its own layer's mapping.
    if (!smtp_input_tst(acc, rcpts, &err)) result = SMTP_EX_DATAERR;
    else if (!(conn = smtp_new(acc->protocol))) {
        smtp_err_set(&err, "cannot allocate the connection");
        result = SMTP_EX_OSERR;
    } else if (acc->tls && (res = tls_init(&conn->tls, &err)) != TLS_EOK) {
        // The TLS set-up runs before connecting, so its failure shows without contacting the
        // server.
        result = smtp_tls_exitcode(res);
    } else if ((res = smtp_connect(conn, acc->host, acc->port, acc->timeout, &err)) != NET_EOK) {
        result = smtp_net_exitcode(res);
    } else if ((res = smtp_get_greeting(conn, &reply, &err)) != SMTP_EOK) {
        result = smtp_exitcode(res);
    } else {
        smtp_msg_buf_t *pieces[3] = {hdr1, hdr2, body};
        int quit = 0;
        result = smtp_dialogue(conn, acc, rcpts, pieces, &quit, &reply, &err);
        // Asked for only where the server expects a command; after other failures the dialogue may
        // have broken off in the middle of one or of the data.
        if (quit) smtp_quit(conn);
    }
    // All branches meet here, so connection, error text and reply are released in one place. err
    // must be freed after the result line, which prints it.
    smtp_close(conn);
    my_printf("######## EMAIL RESULT: %d - %s ######## \n", result,
              result == SMTP_EX_OK ? "OK" : (err ? err : "unknown error"));
    my_free(err);
    smtp_reply_free(&reply);
    return result;
}
