// smtp_list.cpp: the SMTP client's small records: the account, the connection record, the linked
// lists of recipients and reply lines, and the error texts. All of them live on the counted heap.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "mail_camera/smtp.h"
#include "runtime/log.h"

// The record owns copies of id and conffile, either of which may be NULL. Returns NULL when out of
// memory, with nothing left allocated.
smtp_account_t *account_new(const char *conffile, const char *id)
{
    auto *acc = static_cast<smtp_account_t *>(my_malloc(sizeof(smtp_account_t)));
    if (!acc) return nullptr;
    *acc = {};
    acc->id = id ? my_strdup(id) : nullptr;
    acc->conffile = conffile ? my_strdup(conffile) : nullptr;
    acc->domain = my_strdup("localhost");
    acc->protocol = SMTP_PROTO_SMTP;
    acc->remove_bcc_headers = 1;
    // A NULL copy is an error only where there was something to copy; an absent id or conffile is
    // valid.
    if ((id && !acc->id) || (conffile && !acc->conffile) || !acc->domain) {
        account_free(acc);
        return nullptr;
    }
    return acc;
}

void account_free(smtp_account_t *acc)
{
    if (!acc) return;
    my_free(acc->id);
    my_free(acc->conffile);
    my_free(acc->domain);
    my_free(acc);
}

// The bytes of rx.buf and tx stay uninitialized, as the zero counts keep them from being read.
// With fd at -1 the record can go to smtp_close before any connection was made.
smtp_conn_t *smtp_new(s32 protocol)
{
    auto *conn = static_cast<smtp_conn_t *>(my_malloc(sizeof(smtp_conn_t)));
    if (!conn) return nullptr;
    conn->fd = -1;
    tls_clear(&conn->tls);
    readbuf_init(&conn->rx);
    conn->protocol = protocol;
    conn->cap_msk = 0;
    conn->max_msg_size = 0;
    conn->tx_len = 0;
    return conn;
}

// TLS is closed first because its close notification still needs the socket. Bytes waiting in tx
// are dropped, not flushed.
void smtp_close(smtp_conn_t *conn)
{
    if (!conn) return;
    tls_close(&conn->tls);
    net_close_socket(conn->fd);
    my_free(conn);
}

static smtp_list_t *list_elem_new(void *data)
{
    auto *e = static_cast<smtp_list_t *>(my_malloc(sizeof(smtp_list_t)));
    if (e) *e = {data, nullptr};
    return e;
}

// An empty list is a head without data and a sentinel that points to itself. Walks start at
// head->next and stop at the element where e->next == e, so they never meet a NULL link.
smtp_list_t *list_new(void)
{
    smtp_list_t *head = list_elem_new(nullptr), *end = list_elem_new(nullptr);
    if (!head || !end) {
        my_free(head);
        my_free(end);
        return nullptr;
    }
    head->next = end;
    end->next = end;
    return head;
}

// Stores the pointer, not a copy. Passing the returned element as the next after appends in order
// without a walk. On NULL the data still belongs to the caller.
smtp_list_t *list_insert(smtp_list_t *after, void *data)
{
    if (!after || after->next == after) return nullptr;     // never behind the sentinel
    smtp_list_t *e = list_elem_new(data);
    if (!e) return nullptr;
    e->next = after->next;
    after->next = e;
    return e;
}

int list_is_empty(const smtp_list_t *list)
{
    return list->next->next == list->next;
}

// Calls release on the data of real elements only, not on the head or the sentinel.
void list_xfree(smtp_list_t *list, void (*release)(void *))
{
    if (!list) return;
    smtp_list_t *e = list;
    while (e->next != e) {
        smtp_list_t *next = e->next;
        if (release && e != list) release(e->data);
        my_free(e);
        e = next;
    }
    my_free(e);                                             // the sentinel
}

void list_free(smtp_list_t *list)
{
    list_xfree(list, nullptr);
}

// Measures first, then prints into an exact allocation. The measuring pass uses up its argument
// list, so it works on a copy.
static char *smtp_err_vfmt(const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (n < 0) n = 0;
    auto *text = static_cast<char *>(my_malloc(static_cast<size_t>(n) + 1));
    if (text) vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap);
    return text;
}

char *smtp_err_fmt(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = smtp_err_vfmt(fmt, ap);
    va_end(ap);
    return text;
}

void smtp_err_set(char **errstr, const char *fmt, ...)
{
    if (!errstr) return;
    va_list ap;
    va_start(ap, fmt);
    char *text = smtp_err_vfmt(fmt, ap);
    va_end(ap);
    // Freed only after formatting, so the arguments may point into the old text.
    my_free(*errstr);
    *errstr = text;
}

void smtp_reply_free(smtp_list_t **reply)
{
    if (!reply) return;
    list_xfree(*reply, my_free);
    *reply = nullptr;
}

// A CR or LF in an address would end the command early and start another, and "<" or ">" would
// break the brackets around it.
int smtp_adr_tst(const char *adr)
{
    if (!adr) return 0;
    for (const char *p = adr; *p; p++) {
        // Where char is signed, a byte such as 0xC3 would be negative and look like a control
        // character; as unsigned it is 195 and passes.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return 0;
    }
    return 1;
}
