// rtc.h: MOD_RTC, the hardware real-time clock and the application clock (Unix seconds, UTC, read
// from the clock at every call).
#pragma once
#include "runtime/types.h"

inline constexpr u32 MOD_RTC_TS_BUILD = 1721992120;     // 2024-07-26 11:08:40 UTC

u32 mod_rtc_ts_get(void);                   // the application clock; see rtc.cpp for the fallback
int mod_rtc_get_current_ts(u32 *ts);
int mod_rtc_hw_clock_ts_get(u32 *ts);
u32 mod_rtc_ts_local_get(void);
u32 mod_rtc_ts_build_get(void);
int mod_rtc_ts_init(u32 earliest_ts, const char *zone_str, u32 zone_kind);
int mod_rtc_date_time_put(u32 *ts, const char *date_time_str, const char *zone_str, u32 zone_kind);
int mod_rtc_hw_clock_alarm_set(u32 sec);
int mod_rtc_tz_set(const char *zone_str, u32 zone_kind);     // the zone step of both setters
int mod_rtc(u32 eve_id, u32 from_id, void *par);

// The clock device's configuration (device store, subcategory ALA100), reached through hooks that
// the store sets when its tables are ready: 1 when read.
struct mod_rtc_cfg_t {
    u32 earliest_ts;            // earliest accepted time, Unix seconds
    u32 zone_kind;              // 1 zone name, 0 text converted to a GMT offset zone
    char zone_str[64];
};
extern int (*mod_rtc_cfg_hook)(mod_rtc_cfg_t *cfg);
// Zone text to its GMT offset zone name (at most 17 characters); 1 ok.
extern int (*mod_rtc_tz_gmt_hook)(const char *zone_str, char *gmt_str, u32 size);
// A zone id of the catalogue to the zone database name whose rules, summer time included, it
// stands for (at most 63 characters); 1 ok.
extern int (*mod_rtc_tz_name_hook)(const char *zone_str, char *name_str, u32 size);
// The minute refresh's report of the connected terminal sessions to the cloud link, set by the
// start-up; unset, nothing is reported.
extern void (*mod_rtc_minute_hook)(void);

// Local calendar fields of a Unix time (the zone linked at /etc/localtime).
int mod_rtc_ts_to_local_tm(u32 ts, struct tm *tm);
