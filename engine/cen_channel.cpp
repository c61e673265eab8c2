// cen_channel.cpp: the channel record the engine and devices/ call through (engine.h). A field
// left NULL by the start-up is logged and answers 0 without doing anything.
#include "engine/engine.h"
#include "runtime/log.h"

namespace {
// The do-nothing of one field's type: no effect, 0 (or nothing) returned.
template <class F>
struct ch_none;
template <class R, class... A>
struct ch_none<R (*)(A...)> {
    static R fn(A...) { return R(); }
};

// Every field of cen_channel_ops_t, once.
#define CEN_CHANNEL_FIELDS(X)                                                                       \
    X(sms_def_send) X(sms_def_tst) X(sms_req_send) X(vox_def_send) X(vox_def_tst) X(vig_def_send)   \
    X(vox_local_play) X(vox_local_play_tst) X(aud_st_get) X(audo_vol_set) X(remote_busy_tst)        \
    X(gsm_sms_out_async_abort) X(gsm_email_out_async_abort) X(gsm_vox_out_async_abort)              \
    X(gsm_vox_in_async_abort) X(gsm_vig_out_async_abort) X(gsm_vox_out_run_tst)                     \
    X(gsm_vox_in_run_tst) X(gsm_vig_out_run_tst) X(pstn_vox_out_async_abort)                        \
    X(pstn_vox_in_async_abort) X(pstn_vig_out_async_abort) X(pstn_vox_out_run_tst)                  \
    X(pstn_vox_in_run_tst) X(pstn_vig_out_run_tst) X(zel_def_send) X(iot_def_send)                  \
    X(iot_therm_send) X(netman_wifi_mode_change_save)                                              \
    X(cloud_telegest_token_gen_get) X(cloud_registered_set) X(cloud_update_start)                   \
    X(email_msg_eve_build) X(email_def_send) X(tvcc_alarm) X(tvcc_alarm_async_abort)                \
    X(tvcc_setup_refresh) X(com_client_disconnect) X(bus_dev_rem_roll_algo) X(pnp_apk_pairing_ena)

#define CH_ONE(f) +1
static_assert(sizeof(cen_channel_ops_t) == (0 CEN_CHANNEL_FIELDS(CH_ONE)) * sizeof(void (*)(void)),
              "a field of cen_channel_ops_t is missing from CEN_CHANNEL_FIELDS");
#undef CH_ONE

constexpr cen_channel_ops_t ch_filled(cen_channel_ops_t r)
{
#define CH_FILL(f) if (!r.f) r.f = ch_none<decltype(r.f)>::fn;
    CEN_CHANNEL_FIELDS(CH_FILL)
#undef CH_FILL
    return r;
}

cen_channel_ops_t ch_given = {};                        // as set
constinit cen_channel_ops_t ch_rec = ch_filled({});     // what is called
}  // namespace

const cen_channel_ops_t *const cen_channel = &ch_rec;

void cen_channel_set(const cen_channel_ops_t &ops)
{
#define CH_LOG(f) if (!ops.f) my_printf("[CEN ] cen_channel_set: " #f " not set, does nothing\n");
    CEN_CHANNEL_FIELDS(CH_LOG)
#undef CH_LOG
    ch_given = ops;
    ch_rec = ch_filled(ops);
}

const cen_channel_ops_t &cen_channel_get(void) { return ch_given; }
