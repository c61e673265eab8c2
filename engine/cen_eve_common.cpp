// cen_eve_common.cpp: what the kind queues share: the channel table, the event areas of a device,
// the activation counts, the siren command, the paired terminal indications, the failure lines,
// the flush of a kind table and the five notification channels of an event.
#include <cstring>
#include "engine/cen_eve.h"

namespace {
// A field of cen_channel as a plain function: calls the channel set at the time of the call.
template <auto M>
struct via_channel;
// Matches a pointer to a function-pointer field and deduces R and A from it, so fn has exactly
// that field's signature and its address fits the matching slot of cen_eve_out_t.
template <class R, class... A, R (*cen_channel_ops_t::*M)(A...)>
struct via_channel<M> {
    static R fn(A... a) { return (cen_channel->*M)(a...); }
};
}  // namespace

// The entries are positional and must stay in the field order of cen_eve_out_t.
const cen_eve_out_t cen_eve_out_def = {
    app_db_log_save, app_monitor_set, via_channel<&cen_channel_ops_t::sms_def_send>::fn,
    via_channel<&cen_channel_ops_t::vox_def_send>::fn, via_channel<&cen_channel_ops_t::vig_def_send>::fn,
    via_channel<&cen_channel_ops_t::zel_def_send>::fn, app_cld_def_send, via_channel<&cen_channel_ops_t::tvcc_alarm>::fn,
    via_channel<&cen_channel_ops_t::email_msg_eve_build>::fn, via_channel<&cen_channel_ops_t::email_def_send>::fn,
};
const cen_eve_out_t *cen_eve_out = &cen_eve_out_def;

// A deleted device counts as not loaded, even though its row can still be read.
u32 cen_eve_dev_load(u32 vdev_id, app_db_dev_rec_t *dev)
{
    memset(dev, 0, sizeof(*dev));
    dev->id = vdev_id & VDEV_DEV_ID_MSK;
    if (app_db_dev_load(dev) && !dev->del_flg) return 1;
    // Clears what the load filled in, so a caller that goes on after a 0 sees only the id;
    // h24_proc still prints it.
    memset(dev, 0, sizeof(*dev));
    dev->id = vdev_id & VDEV_DEV_ID_MSK;
    return 0;
}

// h24_proc deletes the queue row on a 1, so every doubtful outcome has to answer 0.
u32 cen_eve_dev_gone_tst(u32 vdev_id)
{
    char where[32];
    snprintf(where, sizeof(where), "id = %u", vdev_id & VDEV_DEV_ID_MSK);
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t d;
    u32 gone = 0;
    if (app_db_dev_rec_select(0, where, nullptr, 0, 1, &q)) {
        if (app_db_dev_rec_fetch(&d, &q)) gone = d.del_flg ? 1 : 0;
        else gone = svc_db_qres_err_tst(q) ? 0 : 1;
    }
    svc_db_qres_free(&q);
    return gone;
}

// With capability 0x0F, enabled areas 0x07 and a device in 0x0C the result is 0x04. On 0 the put
// functions queue nothing.
u32 cen_eve_area_get(const app_db_dev_rec_t *dev)
{
    return app_cen_exe_area_capability_get() & app_db_area_ena_get() & dev->area_msk;
}

u32 cen_eve_act_cnt_get(u32 vdev_id)
{
    char where[32];
    snprintf(where, sizeof(where), "vdev_id = %u", vdev_id);
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t st = {};
    u32 ok = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(&st, &q);
    svc_db_qres_free(&q);
    // A failed read also gives 0, so h24_signal then still logs a hold-up, as its count is below
    // 4.
    return ok ? st.par : 0;
}

u32 cen_eve_act_cnt_flush(u32 kind_msk, u32 area_msk)
{
    char where[48];
    snprintf(where, sizeof(where), "NOT ((vdev_id & %u) = 0)", kind_msk);
    u32 ok = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_st_rec_select, app_db_exe_vdev_st_rec_fetch, where, &ok);
    // The rows were all collected and the query freed before the first update. A failed update
    // clears ok, but the remaining rows are still tried.
    for (const auto &st : rows) {
        app_db_dev_rec_t d;
        if (!cen_eve_dev_load(st.vdev_id, &d) || !(d.area_msk & area_msk)) continue;
        char sql[64];
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_st SET par = 0 WHERE id = %u", st.id);
        if (!svc_db_ram_exec(sql, nullptr)) ok = 0;
    }
    return ok;
}

void cen_eve_sir_send(u8 sir_target, u8 sound, u32 sec, u32 area_msk)
{
    // The time travels as two bytes: 300 s is 0x012C, sent as 1 and 44. Bits above 65535 are
    // dropped.
    mod_queue_status_t st = {{0, 0, sound, static_cast<u8>(sec >> 8), static_cast<u8>(sec), 0}};
    mod_cen_sir_cmd_send(sir_target, &st, area_msk);
    mod_cen_tagreader_cmd_send(4, &st, area_msk);
    mod_cen_concrf_cmd_send(4, &st, area_msk);
}

void cen_eve_term_ind2(u32 kind_a, u32 kind_b, u32 dev_id)
{
    cen_term_ind(kind_a, nullptr, &dev_id, sizeof(dev_id));
    cen_term_ind(kind_b, nullptr, &dev_id, sizeof(dev_id));
}

void cen_eve_notify(u32 vdev_id, u32 area_msk)
{
    app_cen_exe_vdev_notify_put(vdev_id, area_msk);
    mod_cen_notify_refresh();
}

u32 cen_eve_sec_count(const char *tbl, u32 sec)
{
    char sql[96];
    // The clamp makes a late tick land on 0 (3 left, 5 elapsed), which the "sec = 0" selections
    // rely on. Every row is counted down whatever its state, so the proc functions call this
    // before giving new rows their full time.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_eve_%s SET sec = MAX(sec - %u, 0)", tbl, sec);
    return svc_db_ram_exec(sql, nullptr);
}

void cen_eve_db_err(const char *fn, const char *word, const char *step)
{
    my_printf("%s: Attenzione DB in %s %s!!!\n", fn, word, step);
}

void cen_eve_flush(const char *tbl, u32 area_msk, const char *fn, const char *word)
{
    char sql[80];
    // One shared area is enough to delete the whole row: a row of areas 0x3 goes with a flush of
    // 0x1.
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_%s WHERE (area_msk & %u) > 0", tbl, area_msk);
    if (!svc_db_ram_exec(sql, nullptr)) cen_eve_db_err(fn, word, "FLUSH");
}

void cen_eve_channels(const app_db_dev_rec_t *dev, u32 area_msk, u32 sms, u32 vox, u32 vig, u32 zel, u32 cld,
                      u32 silent_flg)
{
    // The event's areas serve as both the abort mask and the area mask.
    cen_eve_out->sms(sms, dev, area_msk, area_msk, 0, silent_flg, nullptr);
    cen_eve_out->vox(vox, dev, area_msk, area_msk, 0, silent_flg);
    cen_eve_out->vig(vig, dev, area_msk, 0, silent_flg, nullptr);
    cen_eve_out->zel(zel, dev, nullptr, area_msk, 0);
    cen_eve_out->cld(cld, dev->id, area_msk, 0, 0);
}
