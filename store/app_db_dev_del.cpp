// app_db_dev_del.cpp: the device store's group delete with its clean-up, the counts and
// enrolment limits, the automation ordinals, the automation-bus node status and the look-ups.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "store/app_db_dev_int.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

// Deletes a device group by setting del_flg on its tbl_dev rows rather than removing them, and
// answers counts, limits, ordinals and look-ups from stored device records. The delete runs as one
// atomic step on SVC_DB_FILE: it reads the group's ids, registers the rollback handler, marks and
// unlinks row after row, then leaves the file removal to a commit handler. The id and count
// queries share del_ids_get, which, like del_exec, feeds the thread's statement counter. The bus
// status joins two sources: a node's device record and its live state from tables in SVC_DB_RAM.
static u32 del_exec(const char *sql, const svc_db_bind_t *b, u32 n, u32 *changes)
{
    dev_stmt_cnt_inc();
    return svc_db_conn_exec(SVC_DB_FILE, sql, b, n, changes);
}

static u32 del_sub_in(const app_db_dev_rec_t *rec, std::initializer_list<const char *> codes)
{
    // The bound is the field's size, so a code that fills the field without a terminator still
    // compares, while a mere prefix fails on the terminator.
    for (const char *c : codes)
        if (strncmp(rec->subcategory_str, c, sizeof(rec->subcategory_str)) == 0) return 1;
    return 0;
}

// The ids of a query's first column.
static u32 del_ids_get(u32 conn, const char *sql, const svc_db_bind_t *b, u32 n, std::vector<u32> &ids)
{
    svc_db_qres_t q = nullptr;
    dev_stmt_cnt_inc();
    if (!svc_db_conn_query(conn, sql, b, n, &q)) return 0;
    while (svc_db_step(q)) ids.push_back(svc_db_col_u32(q, 0));
    // The error state belongs to the result, so it is taken before the free. A loop ended by an
    // error returns 0, though ids may already hold the rows read until then.
    u32 err = svc_db_qres_err_tst(q);
    svc_db_qres_free(&q);
    return !err;
}

// Clears every camera link to cam_id in the live detectors and re-saves those that had one.
static void del_tvcc_links_clear(u32 cam_id)
{
    // Changed records are collected first and saved after the select is freed, so no update runs
    // while the cursor is still walking the devices.
    std::vector<app_db_dev_rec_t> lost;
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, "del_flg = 0", nullptr, 0, 0, &q)) return;
    app_db_dev_rec_t r;
    while (app_db_dev_rec_fetch(&r, &q)) {
        if (!app_info_dev_sen_tst(&r) && !app_info_dev_busrf_riv_tst(&r)) continue;
        u32 hit = 0;
        for (app_db_dev_tvcc_t &t : r.tvccs)
            if (t.id == cam_id) {
                t = {0, 0};
                hit = 1;
            }
        if (hit) lost.push_back(r);
    }
    svc_db_qres_free(&q);
    for (app_db_dev_rec_t &d : lost) app_db_dev_rec_update(&d, nullptr);
}

// Removes the scene actions of a device and the scenes they leave empty.
static void del_scene_par_clear(u32 dev_id)
{
    const svc_db_bind_t b[1] = {svc_db_bind_u32(dev_id)};
    std::vector<u32> scenes;
    // The scene ids must be read before the delete below, because the rows that name them are gone
    // afterwards.
    if (!del_ids_get(SVC_DB_FILE, "SELECT DISTINCT scene_id FROM tbl_scene_par WHERE dev_id = ?", b, 1, scenes)) return;
    u32 changes = 0;
    if (!del_exec("DELETE FROM tbl_scene_par WHERE dev_id = ?", b, 1, &changes) || changes == 0) return;
    for (u32 id : scenes) {
        const svc_db_bind_t s[1] = {svc_db_bind_u32(id)};
        std::vector<u32> left;
        // COUNT(*) yields a row even for an empty scene, so an empty list means a failed read and
        // the scene is kept. A scene that had two actions and lost one counts 1 and stays; one
        // that lost its sole action counts 0 and goes.
        if (del_ids_get(SVC_DB_FILE, "SELECT COUNT(*) FROM tbl_scene_par WHERE scene_id = ?", s, 1, left) &&
            !left.empty() && left[0] == 0)
            del_exec("DELETE FROM tbl_scene WHERE id = ?", s, 1, nullptr);
    }
}

// The group's rows, their log entries, the clean-ups and the version bump commit as one. A row
// whose mark fails is logged KO, the others are still deleted (that partial result is kept, with
// no bump); a transaction that rolls back logs every row KO afterwards. The voice files go once
// the deletion has committed.
u32 app_db_dev_rec_delete(app_db_dev_rec_t *rec)
{
    if (!rec || rec->id == 0) return 0;
    // Kept outside the lambda because the transaction may commit although a row failed; the final
    // return needs both results.
    u32 rows_ok = 1;
    const u32 res = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        std::vector<u32> group;
        // The group is found by parent_id, so passing any of its members deletes all of its rows,
        // the highest ord first.
        const svc_db_bind_t g[1] = {svc_db_bind_u32(rec->parent_id)};
        if (!del_ids_get(SVC_DB_FILE, "SELECT id FROM tbl_dev WHERE parent_id = ? ORDER BY ord DESC", g, 1, group)) {
            my_printf("[DEV ] app_db_dev_rec_delete: group of device %u not read\n", rec->id);
            return 0u;                                  // nothing deleted, no version bump
        }
        if (group.empty()) return 0u;                   // no such group: nothing was deleted
        // The handler runs after this lambda's locals are gone, so it holds its own copy of the
        // ids. KO entries written inside the transaction would be undone together with it.
        svc_db_conn_after_rollback(SVC_DB_FILE, [group] {
            for (u32 id : group) app_db_log_save(LOG_EVE_DEL, id, 0, LOG_RES_KO, nullptr, nullptr);
        });
        // Decided once from the record passed in and applied to each id of the group.
        const u32 cam = del_sub_in(rec, {"ALA017", "ALA022", "ALA023"});
        std::vector<u32> gone;
        for (u32 id : group) {
            const svc_db_bind_t b[1] = {svc_db_bind_u32(id)};
            u32 changes = 0;
            // An update that runs but matches no row counts as a failure too, hence the test on
            // changes.
            const u32 row_ok = del_exec("UPDATE tbl_dev SET del_flg = 1 WHERE id = ?", b, 1, &changes) && changes == 1;
            rows_ok = rows_ok && row_ok;
            // Collects the marked rows alone, so the voice file of a row that could not be marked
            // is left in place.
            if (row_ok) gone.push_back(id);
            app_db_log_save(LOG_EVE_DEL, id, 0, row_ok ? LOG_RES_OK : LOG_RES_KO, nullptr, nullptr);
            if (cam) del_tvcc_links_clear(id);
            del_scene_par_clear(id);                    // every row's own actions go with it
        }
        svc_db_conn_after_commit(SVC_DB_FILE, [gone] {
            for (u32 id : gone) {
                char wav[64];
                // Ids are padded to five digits: 42 gives custom/audio/wav/00042.wav. Longer ids
                // are not cut, and ten digits still fit the buffer.
                snprintf(wav, sizeof(wav), "custom/audio/wav/%05u.wav", id);
                file_remove(wav);
            }
        });
        if (app_info_dev_repeater_tst(rec)) {
            const svc_db_bind_t b[1] = {svc_db_bind_u32(rec->id)};
            // Devices routed through the deleted repeater fall back to 0. The statement stands
            // before rows_ok in the condition so that it runs even after a row has failed, and
            // changes is not checked because a repeater that no device used is no error.
            rows_ok = del_exec("UPDATE tbl_dev SET send_via_repeater_id = 0 WHERE send_via_repeater_id = ?", b, 1, nullptr) &&
                      rows_ok;
        }
        return rows_ok ? app_info_cfg_all_upd(1) : 1u;
    });
    return res && rows_ok;
}

static u32 del_cnt_get(const char *sql, const svc_db_bind_t *b, u32 n, u32 *count)
{
    // A null count is refused before the query runs. If the read fails, *count keeps its old
    // value.
    if (!count) return 0;
    std::vector<u32> v;
    if (!del_ids_get(SVC_DB_FILE, sql, b, n, v)) return 0;
    *count = v.empty() ? 0 : v[0];                      // dev_cnt_get_callback: 0 when missing
    return !v.empty();
}

u32 app_db_dev_alarm_rec_cnt_get(u32 *count, const char *category, const char *subcategory, u32 ord0_only)
{
    // With either code missing, all live devices are counted and ord0_only has no effect.
    if (!category || !subcategory) return del_cnt_get("SELECT COUNT(*) FROM tbl_dev WHERE del_flg = 0", nullptr, 0, count);
    const u32 any = strcmp(subcategory, "*") == 0;
    char sql[160];
    snprintf(sql, sizeof(sql), "SELECT COUNT(*) FROM tbl_dev WHERE category_str = ?%s%s AND del_flg = 0",
             any ? "" : " AND subcategory_str = ?", ord0_only ? " AND ord = 0" : "");
    // Both values are bound in placeholder order. For "*" the text holds one placeholder, so the
    // call below passes a count of 1 and the second bind stays unused.
    const svc_db_bind_t b[2] = {svc_db_bind_text(category), svc_db_bind_text(subcategory)};
    return del_cnt_get(sql, b, any ? 1 : 2, count);
}

u32 app_db_dev_automation_rec_cnt_get(u32 *count, const char *extra)
{
    std::string sql = "SELECT COUNT(*) FROM tbl_dev WHERE NOT (category_str = 'ALARM')";
    if (extra) {
        sql += " AND ";
        sql += extra;                                   // callers' fixed texts only
    }
    return del_cnt_get(sql.c_str(), nullptr, 0, count);
}

u32 app_db_dev_rec_max_get(u32 *max, const app_db_dev_rec_t *rec)
{
    // The first matching branch decides, so the order of the tests matters where a device could
    // satisfy two of them. A null record or an unmatched device keeps 0, which is also stored in
    // *max and makes the function return 0; "ALA037" under "ALARM" stores 16 and returns 1.
    u32 lim = 0;
    if (rec) {
        if (app_info_dev_automation_tst(rec)) lim = 64;
        else if (strncmp(rec->category_str, "ALARM", sizeof(rec->category_str)) != 0) lim = 0;
        else if (del_sub_in(rec, {"ALA009", "ALA024", "ALA021", "ALA010", "ALA011", "ALA027", "ALA025", "ALA014",
                                  "ALA013", "ALA012"})) lim = 99;
        else if (del_sub_in(rec, {"ALA035", "ALA030", "ALA031", "ALA032", "ALA033", "ALA036", "ALA039", "ALA041"})) lim = 120;
        else if (del_sub_in(rec, {"ALA037"})) lim = 16;
        else if (app_info_dev_bus_vodrel_tst(rec)) lim = 2;
        else if (app_info_dev_tagreader_tst(rec)) lim = 16;
        else if (app_info_dev_kbd_tst(rec)) lim = 8;
        else if (del_sub_in(rec, {"ALA042", "ALA043", "ALA044"})) lim = 64;
        else if (app_info_dev_rem_tst(rec) || app_info_dev_rfid_tst(rec)) lim = 32;
        else if (app_info_dev_sir_tst(rec)) lim = 4;
        else if (app_info_dev_relay_tst(rec)) lim = 32;
        else if (del_sub_in(rec, {"ALA022", "ALA023", "ALA017"})) lim = 4;
        else if (app_info_dev_repeater_tst(rec)) lim = 4;
        else if (app_info_dev_tagelockreader_tst(rec) || app_info_dev_tagelock_tst(rec)) lim = 32;
        else if (app_info_dev_concrf_tst(rec)) lim = 2;
    }
    if (max) *max = lim;
    return lim != 0;
}

// Calls fn for every automation channel ordinal a live automation device occupies, until it
// returns 0. 0 when the select fails.
template <class F>
static u32 del_automation_ords_walk(F fn)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, "del_flg = 0", nullptr, 0, 0, &q)) return 0;
    app_db_dev_rec_t r;
    u32 go = 1;
    // go is tested before the fetch, so a callback that has its answer stops the walk without
    // reading another record.
    while (go && app_db_dev_rec_fetch(&r, &q)) {
        if (!app_info_dev_automation_tst(&r)) continue;
        const app_db_dev_par_automation_t &a = r.par.automation;
        // Up to revision 1 a device occupies its own ord. Later revisions occupy one ordinal for
        // each list entry with a non-zero cmd, and mac_ind counts from 0: mac_ind 3 is reported as
        // ordinal 4.
        if (a.automation_algo_rev <= 1) {
            go = fn(r.ord);
        } else {
            for (const app_db_dev_automation_ch_t &c : a.automation_list)
                if (go && c.cmd != 0) go = fn(c.mac_ind + 1);
        }
    }
    svc_db_qres_free(&q);
    // An early stop by the callback is a success as well.
    return 1;
}

u32 app_db_dev_automation_max_ord_get(u32 *max_ord)
{
    // Without any automation device the result is 0 and the call still succeeds.
    u32 m = 0;
    if (!del_automation_ords_walk([&m](u32 ord) { if (ord > m) m = ord; return 1u; })) return 0;
    if (max_ord) *max_ord = m;
    return 1;
}

u32 app_db_dev_automation_ord_get(u32 *used, u32 ordinal)
{
    u32 u = 0;
    // The callback returns 0 at the first match to end the walk. The function's own result tells
    // whether the select worked, and *used carries the answer.
    if (!del_automation_ords_walk([&u, ordinal](u32 ord) { if (ord == ordinal) u = 1; return u ? 0u : 1u; })) return 0;
    if (used) *used = u;
    return 1;
}

// ---- automation-bus node status ----

static u32 zel_node_eligible(const app_db_dev_rec_t *r)
{
    if (app_info_dev_sen_tst(r)) return 1;
    // A wired input within these ranges is decided by its mode alone. One with ord 10 falls
    // through to the subcategory test below.
    if (app_info_dev_wire_tst(r) && ((r->ord >= 1 && r->ord <= 8) || (r->ord >= 12 && r->ord <= 19)))
        return r->par.wire.cfg_wire_in_mode != 6;
    return del_sub_in(r, {"ALA041"});
}

static u32 zel_vdev_on_tst(u32 vdev_id)
{
    const svc_db_bind_t b[1] = {svc_db_bind_u32(vdev_id)};
    std::vector<u32> v;
    // A failed read counts as not set.
    return del_ids_get(SVC_DB_RAM, "SELECT vdev_id FROM tbl_exe_vdev_st WHERE vdev_id = ? AND flg = 1", b, 1, v) &&
           !v.empty();
}

static u32 zel_status_get(u32 dev_id)
{
    const svc_db_bind_t b[1] = {svc_db_bind_u32(dev_id)};
    std::vector<u32> vdevs;
    // The low 12 bits of vdev_id carry the device id and the higher bits the kind: 0x00200005 &
    // 4095 is 5. A dev_id above 4095 therefore matches nothing here.
    del_ids_get(SVC_DB_RAM, "SELECT vdev_id FROM tbl_exe_vdev_notify WHERE (vdev_id & 4095) = ?", b, 1, vdevs);
    u32 st = 0;
    for (u32 v : vdevs) {
        // Each row adds at most one status bit, the first that matches, so 0x80200005 gives 0x02
        // and not 0x04. Different rows accumulate through the OR.
        if (v & 0x80000000u) st |= 0x02;                        // pre-alarm marker
        else if (v & 0x00200000u) st |= 0x04;                   // VDEV_ALARM_BIT
        else if (v & 0x00040000u) st |= 0x10;                   // VDEV_SPV_BIT
        else if (v & 0x00020000u) st |= 0x20;                   // VDEV_BAT_BIT
        else if (v & 0x00806000u) st |= 0x40;                   // anomaly kinds
        else if (v & 0x00189000u) st |= 0x80;                   // tamper kinds
        else if (v & 0x01000000u) st |= 0x100;                  // VDEV_ANTIMASK_BIT
    }
    // These two bits come from the current state instead of the notifications. Device 5 is looked
    // up as 0x00200005, and an active alarm that is also notified gives 0x01 | 0x04 = 0x05.
    if (zel_vdev_on_tst(dev_id | 0x00200000u)) st |= 0x01;      // alarm active
    if (zel_vdev_on_tst(dev_id | 0x00010000u)) st |= 0x08;      // door open
    return st;
}

// Node k + 1's first live device into rec; 1 when it counts on the automation bus.
static u32 zel_node_rd(u32 k, app_db_dev_rec_t *rec)
{
    const svc_db_bind_t b[1] = {svc_db_bind_u32(k + 1)};
    // When several live devices share a node, the lowest id wins.
    if (!dev_rec_first_get(rec, "zel_bus_node = ? AND del_flg = 0", b, 1, "id ASC")) {
        // The full scan reuses rec for each node, so an unoccupied node must leave it zeroed
        // rather than holding the previous device.
        memset(rec, 0, sizeof(*rec));
        return 0;
    }
    return zel_node_eligible(rec);
}

// Index -1: every node below n (at most 128), flags[k] for node k + 1, *count = min(n, 128), 1.
// Index k >= 0: node k + 1 only; its status in flags[k] when k < n; 1 when a device counts there.
u32 app_db_dev_zel_info_rd(s32 index, app_db_dev_rec_t *rec, u32 *flags, u32 n, u32 *count)
{
    if (!rec) return 0;
    if (index < 0) {
        const u32 end = n < 128 ? n : 128;
        for (u32 k = 0; k < end; k++) {
            const u32 ok = zel_node_rd(k, rec);
            if (flags) flags[k] = ok ? zel_status_get(rec->id) : 0;
        }
        if (count) *count = end;
        return 1;
    }
    const u32 k = static_cast<u32>(index);
    // For a single node the count is the index itself, capped at 128: index 5 stores 5, while 200
    // stores 128 and then returns 0.
    if (count) *count = k < 128 ? k : 128;
    if (k >= 128) return 0;
    const u32 ok = zel_node_rd(k, rec);
    if (flags && k < n) flags[k] = ok ? zel_status_get(rec->id) : 0;
    return ok;
}

// ---- parameter rows and look-ups ----

u32 app_db_dev_par_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *qres)
{
    dev_stmt_cnt_inc();
    return app_db_tbl_select(&dev_par_tbl, id, where, order, offset, count, qres);
}

u32 app_db_dev_par_rec_fetch(app_db_dev_par_rec_t *par_rec, svc_db_qres_t *qres)
{
    return app_db_tbl_fetch(&dev_par_tbl, par_rec, qres);
}

u32 app_db_dev_unique_info_get(app_db_dev_rec_t *rec, const char *category, const char *subcategory)
{
    if (!category || !subcategory) return 0;
    const svc_db_bind_t b[2] = {svc_db_bind_text(category), svc_db_bind_text(subcategory)};
    // Read into a local record first, so the caller's rec stays untouched when nothing is found.
    app_db_dev_rec_t r;
    if (!dev_rec_first_get(&r, "category_str = ? AND subcategory_str = ? AND ord = 0 AND del_flg = 0", b, 2, nullptr))
        return 0;
    if (rec) *rec = r;
    return 1;
}

u32 app_db_dev_sn_rd(u32 sn, app_db_dev_rec_t *rec)
{
    char sn_str[16];
    // The serial number is compared as text of eight uppercase hex digits with leading zeros:
    // 0x1A2B becomes "00001A2B".
    snprintf(sn_str, sizeof(sn_str), "%08X", sn);
    const svc_db_bind_t b[1] = {svc_db_bind_text(sn_str)};
    app_db_dev_rec_t r;
    if (!dev_rec_first_get(&r, "sn_str = ? AND ord = 0 AND del_flg = 0", b, 1, nullptr)) return 0;
    if (rec) *rec = r;
    return 1;
}

u32 app_db_dev_alarm_mode_24h_tst(u32 alarm_mode) { return alarm_mode >= 3 && alarm_mode <= 6; }

u32 app_db_dev_tvcc_cnt_get(void)
{
    u32 sum = 0;
    // The last argument restricts each count to ord 0, so a camera stored as several rows counts
    // once.
    for (const char *sub : {"ALA017", "ALA022", "ALA023"}) {
        u32 n = 0;
        if (!app_db_dev_alarm_rec_cnt_get(&n, "ALARM", sub, 1)) break;
        sum += n;
    }
    return sum;
}
