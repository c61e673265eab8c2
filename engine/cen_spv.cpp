// cen_spv.cpp: supervision (a device not heard for CEN_SPV_WINDOW_SEC is reported lost once, through
// the supervision queue) and the panel's status LED (red, green or orange, steady or blinking, driven
// through MOD_OUT). MOD_CEN's thread; the supervision checks also from the arm logic on that thread.
#include <cstring>
#include <vector>
#include "engine/cen_int.h"

inline constexpr u32 CEN_SPV_WINDOW_SEC = 7200;     // silence before a device is lost; check period
inline constexpr u32 CEN_LED_FLASH_SEC = 10;        // green blink after a new event
inline constexpr u32 CEN_LED_BLINK_MS = 500;

// ---- supervision ----

// The SPV virtual devices silent for more than window_sec whose device loads, is the main row and
// shares an area of area_msk.
static std::vector<u32> spv_lost_get(u32 window_sec, u32 area_msk)
{
    char where[160];
    snprintf(where, sizeof(where), "(vdev_id & %u) = %u AND (%s - par) > %u", VDEV_SPV_BIT, VDEV_SPV_BIT,
             "strftime('%s', 'now')", window_sec);
    const std::vector<u32> ids = cen_vdev_st_ids(where);
    std::vector<u32> out;
    for (u32 v : ids) {
        app_db_dev_rec_t d = {};
        d.id = v & VDEV_DEV_ID_MSK;
        if (!app_db_dev_load(&d) || d.ord != 0 || !(d.area_msk & area_msk)) continue;
        out.push_back(v);
    }
    return out;
}

// Puts every lost device of the areas in the supervision queue and runs the queue at once; the
// number put.
static u32 spv_lost_put(u32 window_sec, u32 area_msk, u32 silent_flg)
{
    auto lost = spv_lost_get(window_sec, area_msk);
    for (u32 v : lost) {
        my_printf("[CEN ] spv_lost_put: device %u not heard for %u s\n", v & VDEV_DEV_ID_MSK, window_sec);
        app_cen_exe_vdev_eve_spv_put(v, silent_flg);
    }
    if (!lost.empty()) app_cen_exe_vdev_eve_spv_proc(0);
    return static_cast<u32>(lost.size());
}

void app_cen_exe_spv_init(void)
{
    cen_var.spv_run_flg = cen_set_get().spv_ena_flg;
    cen_var.spv_sec = CEN_SPV_WINDOW_SEC;
}

void app_cen_exe_spv_proc(u32 sec)
{
    if (!cen_var.spv_run_flg || !cen_var.spv_sec) return;
    if (cen_var.spv_sec > sec) {
        cen_var.spv_sec -= sec;
        return;
    }
    if (!app_cen_exe_maint_tst()) spv_lost_put(CEN_SPV_WINDOW_SEC, app_cen_exe_area_capability_get(), 0);
    app_cen_exe_spv_init();
}

u32 app_cen_exe_spv_check(u32 window_sec, u32 vdev_id)
{
    char where[160];
    snprintf(where, sizeof(where), "vdev_id = %u AND (%s - par) > %u", vdev_id, "strftime('%s', 'now')", window_sec);
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t st;
    u32 found = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(&st, &q);
    svc_db_qres_free(&q);
    return found ? 1 : 0;
}

u32 app_cen_exe_spv_check_notify_put(u32 window_sec, u32 area_msk, u32 silent_flg)
{
    return spv_lost_put(window_sec, area_msk, silent_flg) ? 1 : 0;
}

// ---- status LED ----

struct cen_led_out_t {          // MOD_EVE_OUT_SET
    u8 id, mode, pad[2];
    u32 on_ms, off_ms, cnt;
};
static_assert(sizeof(cen_led_out_t) == 16);

static void led_out(u8 id, u32 on_ms, u32 off_ms)
{
    cen_led_out_t o = {id, 0, {}, on_ms, off_ms, 0};
    if (!mod_send(MOD_OUT, MOD_EVE_OUT_SET, &o)) my_printf("[CEN ] led_out: output %u not set\n", id);
}

void cen_exe_led_set(u8 colour, u32 blink_flg)
{
    if (colour == cen_var.led_colour && blink_flg == cen_var.led_blink_flg) return;
    if (cen_var.led_colour != CEN_LED_NONE) led_out(cen_var.led_colour, 0, 1);
    if (colour != CEN_LED_NONE) led_out(colour, CEN_LED_BLINK_MS, blink_flg ? CEN_LED_BLINK_MS : 0);
    cen_var.led_colour = colour;
    cen_var.led_blink_flg = blink_flg;
}

// The power unit has an active mains failure or second anomaly.
static u32 led_pow_fault_tst(void)
{
    app_db_dev_rec_t pow = {};
    if (!app_db_dev_unique_info_get(&pow, "ALARM", "ALA101")) return 0;
    char where[128];
    snprintf(where, sizeof(where), "((vdev_id = %u) OR (vdev_id = %u)) AND (flg = 1)", pow.id | VDEV_ANOM_BIT,
             pow.id | VDEV_ANOM2_BIT);
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t st;
    u32 found = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(&st, &q);
    svc_db_qres_free(&q);
    return found ? 1 : 0;
}

static void led_first_run(void)
{
    cen_var.led_blink_flg = 0;
    cen_var.led_flash_sec = 0;
    cen_var.led_st = CEN_LED_ST_NORMAL;
    cen_var.led_colour = CEN_LED_NONE;
    mod_cen_busifa_area_notify();
    mod_queue_status_t st = {{103, 0, 0, 0, 0, 0}};
    mod_cen_sir_cmd_send(7, &st, 0);
    mod_cen_tagreader_cmd_send(4, &st, 0);
    mod_cen_concrf_cmd_send(4, &st, 0);
    mod_cen_photopir_status_rf_send(&st, 0);
}

void app_cen_exe_led_proc(u32 sec)
{
    if (sys.gui_mode == 2 && cen_var.led_st == CEN_LED_ST_OFF) led_first_run();
    if (cen_var.led_st == CEN_LED_ST_FLASH) {
        if (cen_var.led_flash_sec == 0) {
            cen_var.led_flash_sec = CEN_LED_FLASH_SEC;
            cen_exe_led_set(CEN_LED_GREEN, 1);
            return;
        }
        if (cen_var.led_flash_sec > sec) {
            cen_var.led_flash_sec -= sec;
            return;
        }
        cen_var.led_flash_sec = 0;
        cen_var.led_st = CEN_LED_ST_NORMAL;
    }
    if (cen_var.led_st != CEN_LED_ST_NORMAL) return;
    u8 colour;
    u32 blink = 0;
    if (app_cen_exe_maint_tst()) {
        colour = CEN_LED_ORANGE;
    } else {
        u32 armed = app_cen_exe_area_get(1);
        if (!armed) colour = CEN_LED_GREEN;
        else {
            colour = CEN_LED_RED;
            blink = armed != app_cen_exe_area_get(0);       // some area still counts its exit time
        }
    }
    if (led_pow_fault_tst()) blink = 1;
    cen_exe_led_set(colour, blink);
}

u32 app_cen_exe_led_new_eve(u32 x)
{
    if (sys.gui_mode == 2) {
        cen_var.led_st = CEN_LED_ST_FLASH;
        cen_var.led_flash_sec = 0;
    }
    return x;
}
