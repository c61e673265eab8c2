// Fuzzes the SMTP client's reply reader and capability parser: the input is what a server sends,
// read through a socket pair until the reader fails. Checks: every reply it accepts has 1 to 50
// lines, each at most 1022 bytes, starting with three digits and holding no LF; a failure always
// leaves an error text; the capability parse of an accepted reply stays within its bits.
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>
#include <cstring>
#include "mail_camera/smtp.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 32768) return 0;             // fits the socket pair's buffer
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    if (size && write(sv[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    shutdown(sv[1], SHUT_WR);
    smtp_conn_t *conn = smtp_new(SMTP_PROTO_SMTP);
    conn->fd = sv[0];
    for (;;) {
        smtp_list_t *reply = nullptr;
        char *err = nullptr;
        int res = smtp_get_msg(conn, &reply, &err);
        if (res != SMTP_EOK) {
            if (!err) __builtin_trap();
            my_free(err);
            smtp_reply_free(&reply);
            break;
        }
        if (err) __builtin_trap();
        u32 n = 0;
        for (const smtp_list_t *e = reply->next; e->next != e; e = e->next, n++) {
            const char *line = static_cast<const char *>(e->data);
            size_t len = strlen(line);
            if (len < 3 || len > SMTP_BUFSIZE - 2 || strchr(line, '\n')) __builtin_trap();
            for (int i = 0; i < 3; i++)
                if (!isdigit(static_cast<unsigned char>(line[i]))) __builtin_trap();
        }
        if (n == 0 || n > SMTP_MAXLINES) __builtin_trap();
        int status = smtp_msg_status(reply);
        if (status < 0 || status > 999) __builtin_trap();
        smtp_caps_parse(conn, reply);
        if (conn->cap_msk & ~0x3FFFu) __builtin_trap();
        if (conn->max_msg_size < 0) __builtin_trap();
        smtp_reply_free(&reply);
    }
    smtp_close(conn);
    close(sv[1]);
    return 0;
}
