// store_hooks.cpp: what the runtime reads from the store through hooks, set by the start-up before
// the database start: the clock device's configuration and the number of areas (the rows of
// tbl_exe_area, which the installation makes before the central unit and the built-in devices).
// Also the hooks through which the store reaches the folders above (store.h).
#include <cstring>
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "runtime/util.h"
#include "store/store.h"

// The clock device ("ALARM" "ALA100"): earliest accepted time, zone text and zone kind; 1 read.
static int hooks_rtc_cfg_get(mod_rtc_cfg_t *cfg)
{
    app_db_dev_rec_t rec;
    if (!app_db_dev_unique_info_get(&rec, "ALARM", "ALA100")) return 0;
    const app_db_dev_par_clk_t &clk = rec.par.clk;
    cfg->earliest_ts = clk.ts;
    cfg->zone_kind = clk.dst;
    size_t n = strnlen(clk.tzone, sizeof(clk.tzone));
    if (n >= sizeof(cfg->zone_str)) n = sizeof(cfg->zone_str) - 1;
    memcpy(cfg->zone_str, clk.tzone, n);
    cfg->zone_str[n] = 0;
    return 1;
}

u32 (*app_db_scene_init_ena_hook)(u32 x) = nullptr;
u32 (*app_db_ppp_run_tst_hook)(void) = nullptr;
void (*app_db_email_out_log_hook)(u32 ok, const app_db_dev_rec_t *dev, u32 user_id, const char *text) = nullptr;
void (*app_db_vig_log_hook)(u32 result, u32 channel_id, u32 bearer) = nullptr;

void prog_db_hooks_install(void)
{
    mod_rtc_cfg_hook = hooks_rtc_cfg_get;
    util_pnl_area_cnt_hook_set(app_db_exe_area_rec_cnt_get);   // the rows of tbl_exe_area
}
