// cen_spv.cpp: supervision (a device not heard for CEN_SPV_WINDOW_SEC is reported lost once, through
// the supervision queue) and the panel's status LED (red, green or orange, steady or blinking, driven
// through MOD_OUT). MOD_CEN's thread; the supervision checks also from the arm logic on that thread.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "engine/cen_eve.h"

inline constexpr u32 CEN_SPV_WINDOW_SEC = 7200;     // silence before a device is lost; check period
inline constexpr u32 CEN_LED_FLASH_SEC = 10;        // green blink after a new event
inline constexpr u32 CEN_LED_BLINK_MS = 500;

// ---- supervision ----

// The SPV rows of the virtual-device table, written out: the check reads them through a partial
// index of their own (one device in seven), and a bound value cannot select a partial index.
#define CEN_SPV_ROWS "(vdev_id & 262144) = 262144"
static_assert(VDEV_SPV_BIT == 262144);

// The check's indexes: the SPV rows in id order with what the check reads, and the queue by
// virtual device (its membership test); with them the rows of one device by its id (a one-device
// STATUS, the log switch of a device). The memory database is made anew at every start.
static void spv_index_make(void)
{
    if (!svc_db_ram_exec("CREATE INDEX IF NOT EXISTS idx_exe_vdev_st_spv ON tbl_exe_vdev_st(id, vdev_id, par) "
                         "WHERE " CEN_SPV_ROWS, nullptr) ||
        !svc_db_ram_exec("CREATE INDEX IF NOT EXISTS idx_exe_vdev_eve_spv ON tbl_exe_vdev_eve_spv(vdev_id)", nullptr) ||
        !svc_db_ram_exec("CREATE INDEX IF NOT EXISTS idx_exe_vdev_st_dev ON tbl_exe_vdev_st((vdev_id & 4095))", nullptr))
        my_printf("[CEN ] spv_index_make: index not made, the check scans the tables\n");
}

// What the check needs of a device row.
struct spv_dev_t {
    u32 ord, area_msk, ena_flg, del_flg;
};

// The rows of the devices of the virtual devices vdev_ids by device id, read in one statement
// (empty when unreadable).
static std::unordered_map<u32, spv_dev_t> spv_dev_rows(const std::vector<u32> &vdev_ids)
{
    std::unordered_map<u32, spv_dev_t> m;
    if (vdev_ids.empty()) return m;
    std::string sql = "SELECT id, ord, area_msk, ena_flg, del_flg FROM tbl_dev WHERE id IN (";
    for (size_t i = 0; i < vdev_ids.size(); i++) {
        if (i) sql += ',';
        sql += std::to_string(vdev_ids[i] & VDEV_DEV_ID_MSK);
    }
    sql += ")";
    svc_db_qres_t q = nullptr;
    if (svc_db_conn_query(SVC_DB_FILE, sql.c_str(), nullptr, 0, &q))
        while (svc_db_step(q))
            m[svc_db_col_u32(q, 0)] = {svc_db_col_u32(q, 1), svc_db_col_u32(q, 2), svc_db_col_flg(q, 3),
                                       svc_db_col_flg(q, 4)};
    svc_db_qres_free(&q);
    return m;
}

// The virtual devices already in the supervision queue; ok 0 when they could not be read.
static std::unordered_set<u32> spv_queued(u32 *ok)
{
    std::unordered_set<u32> ids;
    svc_db_qres_t q = nullptr;
    *ok = svc_db_conn_query(SVC_DB_RAM, "SELECT vdev_id FROM tbl_exe_vdev_eve_spv", nullptr, 0, &q);
    if (*ok) {
        while (svc_db_step(q)) ids.insert(svc_db_col_u32(q, 0));
        *ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    return ids;
}

// The SPV virtual devices silent for more than window_sec (their last-heard time, par, before the
// panel clock less the window), in id order; with unqueued_flg only those not in the supervision
// queue. ok 0 when they could not be read.
static std::vector<u32> spv_silent_ids(u32 window_sec, u32 unqueued_flg, u32 *ok)
{
    std::vector<u32> ids;
    *ok = 1;
    const u32 now = cen_now();
    if (now <= window_sec) return ids;
    static const char sql[] = "SELECT vdev_id FROM tbl_exe_vdev_st WHERE " CEN_SPV_ROWS " AND par < ? ORDER BY id ASC";
    static const char sql_unqueued[] = "SELECT vdev_id FROM tbl_exe_vdev_st WHERE " CEN_SPV_ROWS " AND par < ? "
                                       "AND vdev_id NOT IN (SELECT vdev_id FROM tbl_exe_vdev_eve_spv) ORDER BY id ASC";
    const svc_db_bind_t b[1] = {svc_db_bind_u32(now - window_sec)};
    svc_db_qres_t q = nullptr;
    *ok = svc_db_conn_query(SVC_DB_RAM, unqueued_flg ? sql_unqueued : sql, b, 1, &q);
    if (*ok) {
        while (svc_db_step(q)) ids.push_back(svc_db_col_u32(q, 0));
        *ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    return ids;
}

// Puts every lost device of the areas (an SPV virtual device silent for more than window_sec whose
// device exists, is the main row and shares an area of area_msk) in the supervision queue and
// runs the queue at once; with count_flg the number of lost devices, else 0. One check reads the
// silent devices, the queue, the areas and the rows of the devices concerned once: without
// count_flg only the devices not queued yet (none are read when all are); a loss is logged when it
// enters the queue.
static u32 spv_lost_put(u32 window_sec, u32 area_msk, u32 silent_flg, u32 count_flg)
{
    u32 ids_ok = 0, queued_ok = 0, lost = 0;
    std::unordered_set<u32> queued;
    // without count_flg the devices not queued yet, in one statement (none when all are)
    std::vector<u32> ids = spv_silent_ids(window_sec, count_flg ? 0 : 1, &ids_ok);
    if (!count_flg && ids_ok) {
        if (ids.empty()) return 0;
        queued_ok = 1;                              // queued: none of ids
    } else {
        if (!ids_ok && !count_flg) ids = spv_silent_ids(window_sec, 0, &ids_ok);
        if (ids.empty()) return 0;
        queued = spv_queued(&queued_ok);
        if (!count_flg && queued_ok) {
            ids.erase(std::remove_if(ids.begin(), ids.end(), [&](u32 v) { return queued.count(v) != 0; }), ids.end());
            if (ids.empty()) return 0;
        }
    }
    const auto devs = spv_dev_rows(ids);
    const u32 eve_area_msk = app_cen_exe_area_capability_get() & app_db_area_ena_get();
    for (u32 v : ids) {
        const auto it = devs.find(v & VDEV_DEV_ID_MSK);
        if (it == devs.end()) continue;
        const spv_dev_t &d = it->second;
        if (d.ord != 0 || !(d.area_msk & area_msk)) continue;
        lost++;
        const u32 a = eve_area_msk & d.area_msk;
        if (d.del_flg || !d.ena_flg || !a) continue;
        app_db_exe_vdev_eve_spv_rec_t r;
        if (queued_ok ? queued.count(v) != 0 : app_db_exe_vdev_eve_spv_get(v, &r) != 0) continue;
        if (!cen_eve_spv_row_put(v, a, silent_flg)) continue;
        my_printf("[CEN ] spv_lost_put: device %u not heard for %u s\n", v & VDEV_DEV_ID_MSK, window_sec);
    }
    if (lost) app_cen_exe_vdev_eve_spv_proc(0);
    return count_flg ? lost : 0;
}

// The next check, a window from now (when supervision is on).
static void spv_arm(void)
{
    cen_var.spv_run_flg = cen_set_get().spv_ena_flg;
    cen_var.spv_sec = CEN_SPV_WINDOW_SEC;
}

void app_cen_exe_spv_init(void)
{
    spv_index_make();
    spv_arm();
}

void app_cen_exe_spv_proc(u32 sec)
{
    if (!cen_var.spv_run_flg || !cen_var.spv_sec) return;
    if (cen_var.spv_sec > sec) {
        cen_var.spv_sec -= sec;
        return;
    }
    if (!app_cen_exe_maint_tst()) spv_lost_put(CEN_SPV_WINDOW_SEC, app_cen_exe_area_capability_get(), 0, 0);
    spv_arm();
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
    return spv_lost_put(window_sec, area_msk, silent_flg, 1) ? 1 : 0;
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
    if (sys_flg_get(sys.gui_mode) == 2 && cen_var.led_st == CEN_LED_ST_OFF) led_first_run();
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
    if (sys_flg_get(sys.gui_mode) == 2) {
        cen_var.led_st = CEN_LED_ST_FLASH;
        cen_var.led_flash_sec = 0;
    }
    return x;
}
