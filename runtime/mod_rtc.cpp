// mod_rtc.cpp: MOD_RTC, the hardware real-time clock, the time zone and the application clock.
//   MOD_EVE_INSTALL          open the clock, read the clock device's values, set zone and clocks
//   MOD_EVE_START            bind software timer 13 (param 1), start it at 60000 ms, repeating
//   MOD_EVE_SYSTEM_TIMER     timer 13: the minute refresh of terminals, cloud and bus keypads
//   MOD_EVE_RTC_INIT         accepted and ignored
#include "runtime/rtc.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

int (*mod_rtc_cfg_hook)(mod_rtc_cfg_t *cfg);
void (*mod_rtc_minute_hook)(void) = nullptr;
int (*mod_rtc_tz_gmt_hook)(const char *zone_str, char *gmt_str, u32 size);
int (*mod_rtc_tz_name_hook)(const char *zone_str, char *name_str, u32 size);

namespace {
struct rtc_var_t {
    int open_flg;               // the clock device could be opened
    int fault_logged_flg;       // the clock fault was logged once
};
rtc_var_t rtc_var;
const char *const RTC_ZONE_DIR = "/usr/share/zoneinfo/";
constexpr int RTC_YEAR_MIN = 1970, RTC_YEAR_MAX = 2069;     // the chip's years 70..99, 00..69
}

int mod_rtc_hw_clock_ts_get(u32 *ts)
{
    sys_guard g(SYS_MUTEX_RTC);
    struct tm tm;
    if (!plat_get()->rtc_read(&tm)) return 0;
    time_t t = timegm(&tm);
    if (t < 0) return 0;
    if (ts) *ts = (u32)t;
    return 1;
}

int mod_rtc_get_current_ts(u32 *ts)
{
    u32 t = 0;
    int ok = mod_rtc_hw_clock_ts_get(&t);
    if (ts) *ts = ok ? t : 0;
    return ok;
}

// A clock that cannot be read would stop every due time: the system clock stands in for it.
u32 mod_rtc_ts_get(void)
{
    u32 t;
    // read from every thread: the flag is touched atomically
    if (mod_rtc_hw_clock_ts_get(&t)) {
        if (__atomic_load_n(&rtc_var.fault_logged_flg, __ATOMIC_RELAXED))
            __atomic_store_n(&rtc_var.fault_logged_flg, 0, __ATOMIC_RELAXED);
        return t;
    }
    if (!__atomic_exchange_n(&rtc_var.fault_logged_flg, 1, __ATOMIC_RELAXED)) {
        my_printf("[RTC ] mod_rtc_ts_get: clock read failure, system clock used\n");
    }
    return (u32)plat_get()->sys_time_get();
}

int mod_rtc_ts_to_local_tm(u32 ts, struct tm *tm)
{
    time_t t = (time_t)ts;
    return localtime_r(&t, tm) != nullptr;
}

u32 mod_rtc_ts_local_get(void)
{
    u32 ts = 0;
    if (!mod_rtc_get_current_ts(&ts)) my_printf("[RTC ] %s failure\n", "mod_rtc_ts_local_get");
    struct tm tm;
    if (!mod_rtc_ts_to_local_tm(ts, &tm)) return 0;
    return (u32)timegm(&tm);
}

u32 mod_rtc_ts_build_get(void) { return MOD_RTC_TS_BUILD; }

// A zone name must stay inside the zone database and name one of its zone files: the database
// also holds tables (zone.tab, tzdata.zi, leapseconds) that the C library would read as UTC.
static int rtc_zone_name_ok(const std::string &name)
{
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return 0;
    for (char c : name)
        if ((unsigned char)c < 0x21 || c == '\\') return 0;
    int fd = open(path_map(RTC_ZONE_DIR + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    char magic[4] = {};
    int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, magic, sizeof(magic)) == (ssize_t)sizeof(magic) &&
             memcmp(magic, "TZif", sizeof(magic)) == 0;
    close(fd);
    return ok;
}

// The zone file name of a zone text: with kind 0 its fixed GMT offset zone; with kind 1 the text
// itself when it names a zone file, else the zone whose rules a catalogue zone id stands for.
static int rtc_zone_name_get(const char *zone_str, u32 zone_kind, std::string *name)
{
    if (zone_kind == 0) {
        char gmt[32] = "";
        if (!mod_rtc_tz_gmt_hook || !mod_rtc_tz_gmt_hook(zone_str, gmt, sizeof(gmt)) || !gmt[0]) return 0;
        *name = std::string("Etc/") + gmt;
        return rtc_zone_name_ok(*name);
    }
    *name = zone_str;
    if (rtc_zone_name_ok(*name)) return 1;
    char zone[64] = "";
    if (!mod_rtc_tz_name_hook || !mod_rtc_tz_name_hook(zone_str, zone, sizeof(zone)) || !zone[0]) return 0;
    *name = zone;
    return rtc_zone_name_ok(*name);
}

// /etc/localtime linked to the zone file name (inside the zone database); 1 when linked.
static int rtc_zone_link(const std::string &name)
{
    std::string link = path_map("/etc/localtime");
    if (unlink(link.c_str()) != 0 && errno != ENOENT) {
        my_printf("[RTC ] mod_rtc_tz_set: localtime not removed\n");
        return 0;
    }
    if (symlink((RTC_ZONE_DIR + name).c_str(), link.c_str()) != 0) {
        my_printf("[RTC ] mod_rtc_tz_set: localtime not linked\n");
        return 0;
    }
    plat_get()->tz_apply();
    return 1;
}

int mod_rtc_tz_set(const char *zone_str, u32 zone_kind)
{
    if (!zone_str || !*zone_str) return 1;
    std::string name;
    if (!rtc_zone_name_get(zone_str, zone_kind, &name)) {
        my_printf("[RTC ] mod_rtc_tz_set: zone refused (kind %u)\n", zone_kind);
        return 0;
    }
    return rtc_zone_link(name);
}

// A zone that cannot be applied leaves the local time on UTC: the old link would be a zone nobody
// chose, and no link at all reads as UTC too.
static void rtc_zone_utc(void)
{
    if (rtc_zone_name_ok("UTC") && rtc_zone_link("UTC")) return;
    unlink(path_map("/etc/localtime").c_str());
    plat_get()->tz_apply();
}

static int rtc_hw_write(u32 ts)
{
    time_t t = (time_t)ts;
    struct tm tm;
    gmtime_r(&t, &tm);
    sys_guard g(SYS_MUTEX_RTC);
    return plat_get()->rtc_set(&tm);
}

int mod_rtc_ts_init(u32 earliest_ts, const char *zone_str, u32 zone_kind)
{
    // a stored zone that cannot be applied never keeps the clocks from being set
    if (!mod_rtc_tz_set(zone_str, zone_kind)) {
        my_printf("[RTC ] mod_rtc_ts_init: stored zone not applied, local time on UTC\n");
        rtc_zone_utc();
    }
    u32 hw = 0;
    if (mod_rtc_hw_clock_ts_get(&hw) && hw >= earliest_ts) return plat_get()->sys_time_set((time_t)hw);
    if (!plat_get()->sys_time_set((time_t)earliest_ts)) return 0;
    int res = rtc_hw_write(earliest_ts);
    if (res) plat_get()->sys_time_set((time_t)earliest_ts);
    return res;
}

static int rtc_digits(const char *s, u32 n, int *out)
{
    int v = 0;
    for (u32 i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return 1;
}

// Calendar fields as read from the text (year in full, month 1..12): each within its range, and
// the year within the clock chip's two-digit century, 1970 to 2069.
static int rtc_fields_ok(const struct tm &f)
{
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.tm_year < RTC_YEAR_MIN || f.tm_year > RTC_YEAR_MAX || f.tm_mon < 1 || f.tm_mon > 12) return 0;
    int leap = (f.tm_year % 4 == 0 && f.tm_year % 100 != 0) || f.tm_year % 400 == 0;
    int dim = mdays[f.tm_mon - 1] + (f.tm_mon == 2 && leap);
    return f.tm_mday >= 1 && f.tm_mday <= dim && f.tm_hour < 24 && f.tm_min < 60 && f.tm_sec < 60;
}

int mod_rtc_date_time_put(u32 *ts, const char *date_time_str, const char *zone_str, u32 zone_kind)
{
    int res = 1;
    u32 out = 0;
    if (zone_str && *zone_str) res = mod_rtc_tz_set(zone_str, zone_kind);
    if (res && date_time_str && *date_time_str) {
        struct tm tm = {};
        if (strlen(date_time_str) < 19 || !rtc_digits(date_time_str, 4, &tm.tm_year) ||
            !rtc_digits(date_time_str + 5, 2, &tm.tm_mon) || !rtc_digits(date_time_str + 8, 2, &tm.tm_mday) ||
            !rtc_digits(date_time_str + 11, 2, &tm.tm_hour) || !rtc_digits(date_time_str + 14, 2, &tm.tm_min) ||
            !rtc_digits(date_time_str + 17, 2, &tm.tm_sec)) {
            my_printf("[RTC ] mod_rtc_date_time_put: date text refused\n");
            if (ts) *ts = 0;
            return 0;
        }
        if (!rtc_fields_ok(tm)) {
            my_printf("[RTC ] mod_rtc_date_time_put: date out of range refused\n");
            if (ts) *ts = 0;
            return 0;
        }
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        struct tm now_tm;
        mod_rtc_ts_to_local_tm(mod_rtc_ts_get(), &now_tm);
        int asked = now_tm.tm_isdst > 0;
        struct tm a = tm;
        a.tm_isdst = asked;
        time_t t = mktime(&a);
        if ((a.tm_isdst > 0) != asked) {
            struct tm b = tm;
            b.tm_isdst = !asked;
            time_t t2 = mktime(&b);
            if ((b.tm_isdst > 0) == !asked) t = t2;
        }
        if (t < 0 || (u64)t > 0xFFFFFFFFull) {
            my_printf("[RTC ] mod_rtc_date_time_put: date out of range refused\n");
            if (ts) *ts = 0;
            return 0;
        }
        res = rtc_hw_write((u32)t);
        if (res) plat_get()->sys_time_set(t);
        out = (u32)t;
    }
    if (ts) *ts = out;
    return res;
}

int mod_rtc_hw_clock_alarm_set(u32 sec)
{
    if (sec <= 1) return 0;
    u32 now = 0;
    if (!mod_rtc_hw_clock_ts_get(&now)) return 0;
    sys_guard g(SYS_MUTEX_RTC);
    return plat_get()->rtc_alarm_set(now + sec);
}

static void rtc_install(void)
{
    rtc_var = {};
    {
        sys_guard g(SYS_MUTEX_RTC);
        rtc_var.open_flg = plat_get()->rtc_open();
    }
    mod_rtc_cfg_t cfg = {MOD_RTC_TS_BUILD, 1, ""};
    if (!mod_rtc_cfg_hook || !mod_rtc_cfg_hook(&cfg)) return;
    sys.rtc_valid_flg = (u32)mod_rtc_ts_init(cfg.earliest_ts, cfg.zone_str, cfg.zone_kind);
}

static void rtc_minute_proc(void)
{
    board_term_ind(50, nullptr, 0);             // clock state, no payload
    if (mod_rtc_minute_hook) mod_rtc_minute_hook();
    my_printf("[RTC] %s VODREL_REFRESH SYNC\n", "mod_rtc");
    mod_send(MOD_BUS, MOD_EVE_BUS_VODREL_REFRESH_SYNC, nullptr);
}

int mod_rtc(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_RTC_INIT:
        break;
    case MOD_EVE_INSTALL:
        rtc_install();
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_RTC, MOD_RTC, MOD_RTC, 1);
        svc_hw_timing_start(SVC_HW_TIMER_RTC, 60000, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_RTC) rtc_minute_proc();
        break;
    default:
        break;
    }
    return 1;
}
