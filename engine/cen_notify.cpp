// cen_notify.cpp: the notification lists (tbl_exe_vdev_notify): one entry per area and virtual
// device for everything signalled until a user acknowledges it. Any thread; each statement is
// serialised by the runtime database.
#include <cstring>
#include <string>
#include <vector>
#include "engine/cen_int.h"

// Areas are bit positions in a u32 mask, so the count is capped at 32 to keep the callers' 1u << i
// defined. An unreadable count gives 0, and the loops over the areas then do nothing.
static u32 notify_area_cnt(void)
{
    u32 n = 0;
    if (!app_db_exe_area_rec_cnt_get(&n)) return 0;
    return n > 32 ? 32 : n;
}

u32 app_cen_exe_vdev_notify_put(u32 vdev_id, u32 area_msk)
{
    cen_var.news_flg = 1;
    const u32 n = notify_area_cnt(), now = cen_now();
    for (u32 i = 0; i < n; i++) {
        if (!(area_msk & (1u << i))) continue;
        svc_db_bind_t b[3] = {svc_db_bind_u32(i), svc_db_bind_u32(vdev_id), svc_db_bind_u32(now)};
        u32 changes = 0;
        // A counted kind tries the UPDATE first: changes stays 0 when the area has no row yet, and
        // the INSERT below starts one at cnt 1. For ids with a VDEV_NOTIFY_NOCNT_MSK bit an
        // existing row only suppresses the INSERT, so its cnt and ts stay as they were.
        if (!(vdev_id & VDEV_NOTIFY_NOCNT_MSK))
            svc_db_conn_exec(SVC_DB_RAM, "UPDATE tbl_exe_vdev_notify SET cnt = cnt + 1, ts = ?3 WHERE area = ?1 AND vdev_id = ?2",
                             b, 3, &changes);
        else {
            svc_db_qres_t q = nullptr;
            if (svc_db_conn_query(SVC_DB_RAM, "SELECT id FROM tbl_exe_vdev_notify WHERE area = ?1 AND vdev_id = ?2", b, 2, &q) &&
                svc_db_step(q))
                changes = 1;
            svc_db_qres_free(&q);
        }
        if (changes) continue;
        svc_db_conn_exec(SVC_DB_RAM, "INSERT INTO tbl_exe_vdev_notify (area, cnt, ts, vdev_id) VALUES (?1, 1, ?3, ?2)", b, 3,
                         nullptr);
    }
    return 1;
}

// With device bits in vdev_id exactly that virtual device is removed; without them vdev_id is a
// mask of kinds, and every row of the area sharing a bit with it goes. A vdev_id of 0 therefore
// removes nothing. A failed area does not stop the others but makes the result 0.
u32 app_cen_exe_vdev_notify_flush(u32 vdev_id, u32 area_msk)
{
    const u32 n = notify_area_cnt();
    u32 ok = 1;
    for (u32 i = 0; i < n; i++) {
        if (!(area_msk & (1u << i))) continue;
        char sql[128];
        if (vdev_id & VDEV_DEV_ID_MSK)
            snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_notify WHERE area = %u AND vdev_id = %u", i, vdev_id);
        else
            snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_notify WHERE area = %u AND NOT ((vdev_id & %u) = 0)", i, vdev_id);
        if (!svc_db_ram_exec(sql, nullptr)) ok = 0;
    }
    if (!ok) my_printf("app_cen_exe_vdev_notify_flush: Attenzione DB in ALARM FLUSH!!!\n");
    return ok;
}

// NOT IN holds for every row while tbl_exe_vdev_st is empty, so the state table must be filled
// before this runs or the whole list is emptied.
u32 app_cen_exe_vdev_notify_purge(void)
{
    return svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify WHERE vdev_id NOT IN (SELECT vdev_id FROM tbl_exe_vdev_st)", nullptr);
}

u32 app_cen_exe_vdev_notify_cnt_get(u32 kind_msk, u32 area_msk)
{
    char where[320];
    // The 48 bytes held back are for the kind clause: with a ten-digit mask it takes 37 characters
    // and the terminator.
    if (!app_db_where_area_build(where, sizeof(where) - 48, area_msk)) return 0;
    size_t len = strlen(where);
    snprintf(where + len, sizeof(where) - len, " AND NOT ((vdev_id & %u) = 0)", kind_msk);
    // DISTINCT makes a virtual device signalled in three areas count once.
    std::string sql = "SELECT COUNT(DISTINCT vdev_id) FROM tbl_exe_vdev_notify WHERE ";
    sql += where;
    svc_db_qres_t q = nullptr;
    u32 n = 0;
    if (svc_db_ram_query(sql.c_str(), &q) && svc_db_step(q)) n = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return n;
}

static u32 notify_last(const char *where, const char *order, u32 *vdev_id)
{
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_notify_rec_t r;
    u32 found = app_db_exe_vdev_notify_rec_select(0, where, order, 0, 1, &q) && app_db_exe_vdev_notify_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    // Without a match the caller's variable keeps its old value; a null vdev_id turns the call
    // into an existence test.
    if (found && vdev_id) *vdev_id = r.vdev_id;
    return found;
}

u32 app_cen_exe_vdev_notify_by_eve_last_get(u32 kind_msk, u32 *vdev_id)
{
    char where[64];
    snprintf(where, sizeof(where), "NOT ((vdev_id & %u) = 0)", kind_msk & VDEV_EVE_MSK);
    // ts leads because a repeated signal renews ts but not id: row 5 renewed at time 200 comes
    // before row 9 of time 100.
    return notify_last(where, "ts DESC, id DESC", vdev_id);
}

u32 app_cen_exe_vdev_notify_by_dev_last_get(u32 dev_id, u32 *vdev_id)
{
    char where[64];
    snprintf(where, sizeof(where), "((vdev_id & %u) = %u)", VDEV_DEV_ID_MSK, dev_id);
    // By id the row inserted last wins, even when an older one has been renewed since.
    return notify_last(where, "id DESC", vdev_id);
}

u32 app_cen_exe_vdev_notify_by_eve_and_dev_last_get(u32 vdev_id, u32 *out_vdev_id)
{
    char where[48];
    snprintf(where, sizeof(where), "(vdev_id = %u)", vdev_id);
    return notify_last(where, "id DESC", out_vdev_id);
}

u32 app_cen_exe_vdev_notify_list_get(u32 area_msk, u32 kind_msk, u32 *len, u8 *buf, u32 buf_len)
{
    if (len) *len = 0;
    if (!len || !buf) return 1;
    const u32 n = notify_area_cnt();
    std::string where;
    for (u32 i = 0; i < n; i++)
        if (area_msk & (1u << i)) where += (where.empty() ? "area = " : " OR area = ") + std::to_string(i);
    if (where.empty()) return 1;
    where += " GROUP BY vdev_id";
    std::vector<u32> rows;
    svc_db_qres_t q = nullptr;
    if (app_db_exe_vdev_notify_rec_select(0, where.c_str(), nullptr, 0, 0, &q)) {
        app_db_exe_vdev_notify_rec_t r;
        while (app_db_exe_vdev_notify_rec_fetch(&r, &q)) rows.push_back(r.vdev_id);
    }
    svc_db_qres_free(&q);
    u32 pos = 0;
    for (u32 v : rows) {
        app_db_dev_rec_t d = {};
        d.id = v & VDEV_DEV_ID_MSK;
        if (!app_db_dev_load(&d)) continue;
        u32 k = kind_msk & v;
        // Each virtual device gets one code, door before tamper before alarm: with door and alarm
        // both set and asked for, it is 29.
        u8 code = (k & VDEV_DOOR_BIT) ? 29 : (k & VDEV_TAMPER_MSK) ? 28 : (k & VDEV_ALARM_BIT) ? 27 : 0;
        if (!code || pos + 5 >= buf_len) continue;
        // High byte first: device 300 goes out as 0, 0, 1, 44.
        buf[pos] = static_cast<u8>(d.id >> 24);
        buf[pos + 1] = static_cast<u8>(d.id >> 16);
        buf[pos + 2] = static_cast<u8>(d.id >> 8);
        buf[pos + 3] = static_cast<u8>(d.id);
        buf[pos + 4] = code;
        pos += 5;
    }
    *len = pos;
    return 1;
}
