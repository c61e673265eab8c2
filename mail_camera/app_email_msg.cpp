// app_email_msg.cpp: the MIME message of one mail: fixed headers, a text part and the picture as
// base64 in lines of 76 characters, written once into a buffer sized from the picture; and the
// RFC 2822 date of its Date header.
#include <cstdio>
#include <cstring>
#include <ctime>
#include "mail_camera/app_email.h"
#include "runtime/log.h"
#include "runtime/util.h"

namespace {
constexpr u32 B64_LINE_BYTES = EMAIL_B64_LINE / 4 * 3;     // 57 bytes make one line
// The longest texts taken, the queue's column sizes: every line stays below 998 octets and the
// whole text part within EMAIL_MSG_FIXED_SIZE.
constexpr u32 EMAIL_TEXT_MAX = 256, EMAIL_ADR_MAX = 64, EMAIL_NAME_MAX = 32;

// Writes into buf[0 .. size) from *pos; the texts never hold more than the fixed part allows, so
// a piece that does not fit is cut and the message stays well formed only in length.
struct out_t {
    char *buf;
    u32 size, pos;
    void raw(const char *s, u32 n)
    {
        if (n > size - pos) n = size - pos;
        memcpy(buf + pos, s, n);
        pos += n;
    }
    void str(const char *s) { raw(s, static_cast<u32>(strlen(s))); }
    // At most cap bytes of s, with CR and LF as blanks (and '"' as '_' when quote_flg): it stays
    // within its header line.
    void clean(const char *s, u32 cap, u32 quote_flg)
    {
        const u32 at = pos;
        raw(s ? s : "", s ? static_cast<u32>(strnlen(s, cap)) : 0);
        for (u32 i = at; i < pos; i++)
            if (buf[i] == '\r' || buf[i] == '\n') buf[i] = ' ';
            else if (quote_flg && buf[i] == '"') buf[i] = '_';
    }
    // At most cap characters of a text of the panel's set in UTF-8, cleaned as above; empty when
    // it does not fit.
    void utf8(const char *s, u32 cap)
    {
        char t[EMAIL_TEXT_MAX + 1];
        snprintf(t, sizeof(t), "%.*s", static_cast<int>(cap), s ? s : "");
        u32 n = 0;
        if (!util_pnl_str_to_utf8(buf + pos, size - pos, &n, t)) {
            my_printf("util_pnl_str_to_utf8: error UTF8 encode \n");
            return;
        }
        for (u32 i = pos; i < pos + n; i++)
            if (buf[i] == '\r' || buf[i] == '\n') buf[i] = ' ';
        pos += n;
    }
    void fmt(const char *f, unsigned long v)
    {
        char t[64];
        int n = snprintf(t, sizeof(t), f, v);
        if (n > 0) raw(t, static_cast<u32>(n) < sizeof(t) ? static_cast<u32>(n) : sizeof(t) - 1);
    }
};

}   // namespace

u32 app_email_b64_wrapped_len(u32 len)
{
    const u32 chars = (len + 2) / 3 * 4;
    return chars + (chars + EMAIL_B64_LINE - 1) / EMAIL_B64_LINE;
}

u32 app_email_b64_wrap(char *dst, const u8 *src, u32 len)
{
    char *d = dst;
    while (len) {
        const u32 n = len < B64_LINE_BYTES ? len : B64_LINE_BYTES;
        u32 chars = 0;
        util_base64_encode(d, 0, &chars, src, n);
        d += chars;
        *d++ = '\n';
        src += n;
        len -= n;
    }
    return static_cast<u32>(d - dst);
}

u32 print_time_rfc2822(u32 ts, char *out)
{
    static const char *const wday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    out[0] = '\0';
    const time_t t = static_cast<time_t>(ts);
    struct tm lt, ut;
    if (!localtime_r(&t, &lt) || !gmtime_r(&t, &ut)) return 0;
    // the local day against the UTC day: a year change counts as one day
    int days = lt.tm_year != ut.tm_year ? (lt.tm_year > ut.tm_year ? 1 : -1) : lt.tm_yday - ut.tm_yday;
    int off = days * 1440 + (lt.tm_hour - ut.tm_hour) * 60 + (lt.tm_min - ut.tm_min);
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    int oh = off / 60;
    if (oh > 99) oh = 99;
    snprintf(out, EMAIL_DATE_SIZE, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", wday[lt.tm_wday % 7], lt.tm_mday,
             mon[lt.tm_mon % 12], (lt.tm_year + 1900) % 10000, lt.tm_hour, lt.tm_min, lt.tm_sec, sign, oh, off % 60);
    return 1;
}

u32 app_email_msg_attach_tst(const app_email_msg_t *m)
{
    return m->attach_len != 0 && m->attach && m->attach_name && m->attach_name[0];
}

u32 app_email_msg_size(const app_email_msg_t *m)
{
    return EMAIL_MSG_FIXED_SIZE + (app_email_msg_attach_tst(m) ? app_email_b64_wrapped_len(m->attach_len) : 0);
}

u32 app_email_msg_compose(char *buf, u32 size, const app_email_msg_t *m)
{
    if (!buf || !m || size < app_email_msg_size(m)) return 0;
    out_t o{buf, size, 0};
    const unsigned long t = m->attach_ts;
    char date[EMAIL_DATE_SIZE];
    print_time_rfc2822(m->attach_ts, date);
    o.str("From: ");
    o.clean(m->from, EMAIL_ADR_MAX, 0);
    o.str("\nTo: ");
    o.clean(m->to, EMAIL_ADR_MAX, 0);
    o.str("\nSubject: ");
    o.utf8(m->subject, EMAIL_TEXT_MAX);
    o.str(" ");
    o.utf8(m->panel_name, EMAIL_NAME_MAX);
    o.str("\nDate: ");
    o.str(date);
    o.str("\nMIME-Version: 1.0\n");
    o.fmt("Content-type: multipart/mixed; boundary=\"gchygtr%lu\"\n\n", t);
    o.str("Se leggi questo il tuo client non supporta il MIME-Version: 1.0\n\n");
    o.fmt("--gchygtr%lu\n", t);
    o.str("Content-Type: text/plain; charset=UTF-8; format=flowed\nContent-Disposition: inline\n\n");
    o.utf8(m->message, EMAIL_TEXT_MAX);
    o.str(" ");
    o.utf8(m->panel_name, EMAIL_NAME_MAX);
    o.str("\n\n");
    if (app_email_msg_attach_tst(m)) {
        o.fmt("--gchygtr%lu\n", t);
        o.str("Content-Type: image/jpeg; name=\"");
        o.clean(m->attach_name, EMAIL_NAME_MAX, 1);
        o.str("\"\nContent-Disposition: attachment; filename=\"");
        o.clean(m->attach_name, EMAIL_NAME_MAX, 1);
        o.str("\"\nContent-Transfer-Encoding: base64\n\n");
        const u32 need = app_email_b64_wrapped_len(m->attach_len);
        if (need > o.size - o.pos) return 0;
        o.pos += app_email_b64_wrap(buf + o.pos, m->attach, m->attach_len);
        o.str("\n");
    }
    o.fmt("--gchygtr%lu--\n", t);
    o.str("Fine messaggio\n");
    return o.pos;
}
