// store_hooks.cpp: what the runtime reads from the store through hooks, set by the start-up before
// the database start: the clock device's configuration and the number of areas (the rows of
// tbl_exe_area, which the installation makes before the central unit and the built-in devices).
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

void prog_db_hooks_install(void)
{
    mod_rtc_cfg_hook = hooks_rtc_cfg_get;
    util_pnl_area_cnt_hook_set(app_db_exe_area_rec_cnt_get);   // the rows of tbl_exe_area
}
