// prog_os_date.cpp: the local date text of the terminal protocol and back,
// "%04d-%02d-%02d-%01d-%02d-%02d-%02d" = year, month, day, weekday (Sunday 0), hour, minute, second.
#include "runtime/oswriter.h"
#include <cstdio>
#include <cstring>
#include <ctime>

// Converts a Unix timestamp to local date text and parses such text back into a timestamp. Both
// directions use the C library's local time zone, so the results depend on the zone the process
// runs with. The parser accepts a date only if its timestamp converts back to the same date and
// time; on failure it returns 0 and leaves *ts untouched.
static constexpr u32 PROG_DT_TEXT_MAX = 128;
static constexpr u32 PROG_DT_FIELD_NUM = 7;

int prog_date_time_ts_to_local_dt(char *buf, u32 buf_len, u32 ts)
{
    time_t t = static_cast<time_t>(ts);
    struct tm tm;
    if (!localtime_r(&t, &tm)) return 0;
    char text[64];
    int n = snprintf(text, sizeof(text), "%04d-%02d-%02d-%01d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n < 0 || static_cast<u32>(n) + 1 >= buf_len) return 0;
    if (buf) memcpy(buf, text, static_cast<size_t>(n) + 1);
    return 1;
}

int prog_date_time_local_dt_to_ts(u32 *ts, const char *text, u32 len)
{
    if (!ts || !text || len > PROG_DT_TEXT_MAX) return 0;
    u64 field[PROG_DT_FIELD_NUM] = {};
    u32 cnt = 0;
    u64 val = 0;
    // The text (up to len or its terminator) gets a final "-"; every "-" ends a field.
    u32 n = static_cast<u32>(strnlen(text, len));
    for (u32 i = 0; i <= n; i++) {
        char c = i < n ? text[i] : '-';
        if (c == '-') {
            if (cnt >= PROG_DT_FIELD_NUM) return 0;
            field[cnt++] = val;
            val = 0;
        } else if (c >= '0' && c <= '9') {
            val = val * 10 + static_cast<u64>(c - '0');
            // The cap is tested after each digit, so val cannot overflow and the later casts to
            // int fit.
            if (val > 1000000) return 0;
        }
    }
    if (cnt != PROG_DT_FIELD_NUM) return 0;
    // field[3], the weekday, is neither checked nor used.
    if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[4] >= 24 || field[5] >= 60 ||
        field[6] >= 60)
        return 0;
    struct tm tm = {};
    tm.tm_year = static_cast<int>(field[0]) - 1900;
    tm.tm_mon = static_cast<int>(field[1]) - 1;
    tm.tm_mday = static_cast<int>(field[2]);
    tm.tm_hour = static_cast<int>(field[4]);
    tm.tm_min = static_cast<int>(field[5]);
    tm.tm_sec = static_cast<int>(field[6]);
    // -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    // mktime normalizes tm in place, so the entered values are kept for the comparison: 2023-02-30
    // becomes 2 March and is refused below.
    struct tm want = tm;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1) || t < 0 || static_cast<u64>(t) > 0xFFFFFFFFull) return 0;
    struct tm back;
    if (!localtime_r(&t, &back)) return 0;
    if (back.tm_year != want.tm_year || back.tm_mon != want.tm_mon || back.tm_mday != want.tm_mday ||
        back.tm_hour != want.tm_hour || back.tm_min != want.tm_min || back.tm_sec != want.tm_sec)
        return 0;
    *ts = static_cast<u32>(t);
    return 1;
}
