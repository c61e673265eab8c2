// app_email.h: inside the e-mail queue (app_email*.cpp): the message composer and its date, for
// the IP sender, the tests, the fuzz target and the bench.
#pragma once
#include "runtime/types.h"

inline constexpr u32 EMAIL_MSG_FIXED_SIZE = 4096;   // the message without the picture's base64
inline constexpr u32 EMAIL_B64_LINE = 76;           // characters of one base64 line
inline constexpr u32 EMAIL_DATE_SIZE = 32;

// One message. Texts of the panel's character set: subject, message, panel_name (converted to
// UTF-8); from, to and attach_name are copied as they are; each is taken up to its column size in
// the queue (256, 64, 32). A CR or LF of any of them becomes a
// blank, a double quote of attach_name an underscore. The picture is attached when attach_len is
// not 0, attach is given and attach_name is not empty.
struct app_email_msg_t {
    const char *from, *to, *subject, *message, *panel_name, *attach_name;
    const u8 *attach;
    u32 attach_len;
    u32 attach_ts;              // the Date header and the boundary
};

// 1 when the picture of m goes into the message.
u32 app_email_msg_attach_tst(const app_email_msg_t *m);
// The buffer size the composer needs for m: the fixed part plus the wrapped base64.
u32 app_email_msg_size(const app_email_msg_t *m);
// Composes m into buf (LF line ends, no terminator); the byte count, 0 when size is below
// app_email_msg_size(m). Any thread.
u32 app_email_msg_compose(char *buf, u32 size, const app_email_msg_t *m);
// "Sun, 05 Jan 2025 13:04:05 +0100" of ts in the process's local time zone into out (32 bytes).
// 0 and out "" when the time cannot be broken down.
u32 print_time_rfc2822(u32 ts, char *out);
// The base64 (RFC 4648, "=" fill) of src in lines of EMAIL_B64_LINE characters, each ended by LF,
// into dst: the byte count (app_email_b64_wrapped_len). dst must hold that many.
u32 app_email_b64_wrap(char *dst, const u8 *src, u32 len);
u32 app_email_b64_wrapped_len(u32 len);
