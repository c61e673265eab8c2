// mail_camera/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"

// MOD_TVCC: an enable or disable of a camera slot (119, {u32 on, u8 slot}) is confirmed at once
// to its sender with 120 {u32 state, u8 slot}; no camera runs.
#include <cstring>
#include "runtime/mod.h"
int mod_tvcc(u32 eve_id, u32 from_id, void *par)
{
    if (eve_id != 119 || !par || from_id >= MOD_NUM) return 1;
    struct {
        u32 st;
        u8 slot, pad[3];
    } cfm = {};
    memcpy(&cfm, par, sizeof(cfm));
    mod_send(from_id, 120, &cfm);
    return 1;
}
// The clone access point's address pool: no camera reservations yet, so no pool (first = last).
u32 mod_tvcc_ap_sta_clone_ip_upd(u32 /*ap_ip*/, u32 *pool_ini, u32 *pool_end)
{
    if (pool_ini) *pool_ini = 0;
    if (pool_end) *pool_end = 0;
    return 1;
}

// The cameras' set-up after an enrolment: nothing to tell while MOD_TVCC is not built.
void mod_tvcc_setup_refresh(const app_db_dev_rec_t *dev, u32 mode)
{
    MY_PRINTF_LIM("[TVCC] mod_tvcc_setup_refresh: not built, camera %u mode %u not set up\n", dev ? dev->id : 0, mode);
}

// Camera snapshot jobs of those areas dropped: none run yet.
void mod_tvcc_alarm_async_abort(u32 /*area_msk*/) {}

// Alarm snapshots and alarm mails: nothing is photographed or queued yet.
void mod_tvcc_alarm(const app_db_dev_rec_t * /*dev*/, u32 log_id, u32 kind, u32 area_msk)
{
    MY_PRINTF_LIM("[TVCC] mod_tvcc_alarm: not built, kind %u log %u areas %08X dropped\n", kind, log_id, area_msk);
}
// The camera pictures the terminal asks for: none is taken while MOD_TVCC is not built.
u32 mod_tvcc_rt_ima_get(const u32 * /*dev_id*/, char *dst, u32 dst_max, u32 *ts)
{
    if (dst && dst_max) dst[0] = 0;
    if (ts) *ts = 0;
    return 0;                               // no picture copied
}
u32 mod_tvcc_ondemand(const app_db_dev_rec_t * /*dev*/)
{
    return 0;                               // nothing asked: no picture will come
}
u32 mod_tvcc_alarm_ima_get(const app_db_dev_rec_t * /*dev*/, u32 /*idx*/, char *dst, u32 dst_max, u32 *ts)
{
    if (dst && dst_max) dst[0] = 0;
    if (ts) *ts = 0;
    return 0;
}

// The installer's single test of a camera: no test picture is asked while MOD_TVCC is not built.
u32 mod_tvcc_test(const app_db_dev_rec_t *dev)
{
    MY_PRINTF_LIM("[TVCC] mod_tvcc_test: not built, no test picture of %u\n", dev ? dev->id : 0);
    return 0;                               // nothing asked: no picture will come
}
