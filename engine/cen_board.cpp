// cen_board.cpp: what the carrier board's modules (runtime/) need of the store and the engine,
// with runtime types only: device activity of the board's own devices and the settings they read.
#include <cstring>
#include "engine/engine.h"
#include "runtime/board.h"
#include "runtime/mod.h"

int app_board_dev_act_send(const char *subcat, u32 mode, u32 kind_bit, u32 on_flg)
{
    mod_cen_dev_act_t act = {};
    if (!app_db_dev_unique_info_get(&act.dev, "ALARM", subcat)) return 0;
    act.mode = mode;
    act.eve_msk = kind_bit;
    act.on_flg = on_flg ? 1 : 0;
    return mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &act);
}

int app_board_dev_tst(const char *subcat) { return app_db_dev_unique_info_get(nullptr, "ALARM", subcat) ? 1 : 0; }

u32 app_board_reed_tamper_ena_get(void)
{
    app_db_set_rec_t set;
    return app_db_set_load(&set) ? set.cen_reed_tamper_ena_flg : 0;
}
