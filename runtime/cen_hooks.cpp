// cen_hooks.cpp: the engine calls of the runtime's modules, passed to the hooks the start-up sets.
#include "runtime/cen_hooks.h"
#include "runtime/app.h"

namespace {
// Forwards the runtime modules' calls into the engine through one table of function pointers. The
// table starts all null, and a null entry makes its call answer 0 or do nothing. Calls read the
// table without a lock, so board_cen_hooks_set must not run while another thread is making one.
board_cen_hooks_t cen_hooks = {};
}   // namespace

// Replaces the whole table by copy: an entry left null in hooks also drops the one set before.
void board_cen_hooks_set(const board_cen_hooks_t &hooks) { cen_hooks = hooks; }
const board_cen_hooks_t &board_cen_hooks_get(void) { return cen_hooks; }

int board_cen_dev_act_send(const char *subcat, u32 mode, u32 kind_bit, u32 on_flg)
{
    return cen_hooks.dev_act_send ? cen_hooks.dev_act_send(subcat, mode, kind_bit, on_flg) : 0;
}

int board_cen_dev_tst(const char *subcat) { return cen_hooks.dev_tst ? cen_hooks.dev_tst(subcat) : 0; }

u32 board_cen_reed_tamper_ena_get(void) { return cen_hooks.reed_tamper_ena_get ? cen_hooks.reed_tamper_ena_get() : 0; }

int board_cen_disp_brightness_get(u32 perc[4])
{
    return cen_hooks.disp_brightness_get ? cen_hooks.disp_brightness_get(perc) : 0;
}

int board_cen_set_view_load(app_set_view_t *v)
{
    if (cen_hooks.set_view_load) return cen_hooks.set_view_load(v);
    // Clearing needs the full type from runtime/app.h; the caller then reads zeros, not stale
    // values.
    if (v) *v = {};
    return 0;
}

int board_cen_periodic_report_send(void) { return cen_hooks.periodic_report_send ? cen_hooks.periodic_report_send() : 0; }

void board_cen_fact_install(void)
{
    if (cen_hooks.fact_cen_install) cen_hooks.fact_cen_install();
}

int board_cen_fact_vdev_rebuild(void) { return cen_hooks.fact_vdev_rebuild ? cen_hooks.fact_vdev_rebuild() : 0; }

int board_cen_fact_dev_act(const void *act, u32 *panel_flg, u32 *kind, u32 *on_flg)
{
    return cen_hooks.fact_dev_act ? cen_hooks.fact_dev_act(act, panel_flg, kind, on_flg) : 0;
}

int board_cen_carrier_id_get(u32 *mac, u32 *mac_alt, u32 *seed)
{
    return cen_hooks.carrier_id_get ? cen_hooks.carrier_id_get(mac, mac_alt, seed) : 0;
}
