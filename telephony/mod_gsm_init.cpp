// mod_gsm_init.cpp: MOD_GSM's bring-up of the modem: the device created or refreshed, the modem
// detected and connected, the carrier's defaults on a new SIM, the commands after a good start, and
// a failed start's follow-up (retried at once, then after a growing pause; a refused PIN switches
// the modem off; a mute modem counts towards the board's reboot). MOD_GSM's thread.
#include "telephony/mod_gsm_int.h"
#include <cstdio>
#include <cstring>
#include <mutex>
#include "engine/engine.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/telephony.h"
#include "telephony/svc_gsm.h"

namespace {
inline constexpr u8 GSM_PSC_MODEM_ST = 5;   // co-processor request 5: modem in use 0/1

struct carrier_def_t {
    const char *telnum, *cre, *apn;
};
// Index 0 other, 1..3 the known carriers (operator codes 22201, 22288, 22210). The access-point
// names are the carriers' own configuration data; these stand for them.
const carrier_def_t carrier_tbl[4] = {
    {"", "", ""},
    {"40916", "PRE CRE SIN", "apn.carrier1"},
    {"4242", "*037#", "apn.carrier2"},
    {"404", "", "apn.carrier3"},
};

void psc_modem_st(u8 on)
{
    u8 out[8], n = 0;
    mod_psc_pdu_req_cfm(GSM_PSC_MODEM_ST, &on, 1, out, sizeof(out), &n);
}

// The commands after a good bring-up: the ring-indicator pulse for SMS and the audio settings.
int post_init_cmds(void)
{
    static const char *const v4[] = {
        "AT+QCFG=\"urc/ri/smsincoming\",\"pulse\",200\r", "AT+QCFG=\"urc/ri/ring\",\"auto\"\r",
        "AT+QURCCFG=\"urcport\",\"uart1\"\r", "AT+VTD=0,0\r", "AT+QMIC=20000,2000\r", "AT+QCFG=\"nwscanmode\",0\r"};
    if (sys.gsm_hw_type == GSM_HW_V4) {
        for (const char *c : v4)
            if (!cmd_ok(c)) return 0;
        return 1;
    }
    return cmd_ok("AT#E2SMSRI=200\r");
}

void carrier_defaults(app_db_dev_rec_t *dev, u32 carrier, const char *ope)
{
    const carrier_def_t &c = carrier_tbl[carrier < 4 ? carrier : 0];
    auto &g = dev->par.gsm;
    snprintf(g.gsm_cre_telnum, sizeof(g.gsm_cre_telnum), "%s", c.telnum);
    snprintf(g.gsm_cre_sms, sizeof(g.gsm_cre_sms), "%s", c.cre);
    snprintf(g.gprs_apn, sizeof(g.gprs_apn), "%s", c.apn);
    g.gprs_ip_adr = 0;
    snprintf(g.gsm_ope, sizeof(g.gsm_ope), "%s", ope);
    g.gsm_carrier_id = carrier;
}

init_res_t connect_run(app_db_dev_rec_t *dev)
{
    u32 other = 0;
    for (;;) {
        u32 r = svc_gsm_connect(dev->par.gsm.gsm_pin);
        if (r == SVC_GSM_RES_RUN || r == SVC_GSM_RES_WAIT) {
            svc_gsm_step_pause();
            continue;
        }
        switch (r) {
        case SVC_GSM_RES_IMEI: gsm_status_update(7, 0); continue;
        case SVC_GSM_RES_REV: gsm_status_update(8, 0); continue;
        case SVC_GSM_RES_OK: {
            gsm_var.reset_cnt = GSM_RESET_CNT;
            u8 carrier = 0;
            char ope[17] = "";
            svc_gsm_ope_get(&carrier, ope);
            gsm_dev_get(dev);                       // with the identity just written
            if (gsm_var.first_init_flg && carrier != dev->par.gsm.gsm_carrier_id) {
                carrier_defaults(dev, carrier, ope);
                dev_write(dev);
            }
            {
                std::lock_guard<std::mutex> g(status_mx);
                snprintf(gsm_var.status.ope_str, sizeof(gsm_var.status.ope_str), "%s", dev->par.gsm.gsm_ope);
            }
            gsm_status_update(1, 0);
            return INIT_OK;
        }
        case SVC_GSM_RES_SIM_KO: case SVC_GSM_RES_SIM_KO_AGAIN: gsm_status_update(2, 0); return INIT_SIM_KO;
        case SVC_GSM_RES_PIN_KO: gsm_status_update(3, 0); return INIT_PIN_KO;
        case SVC_GSM_RES_BAND_SET: gsm_status_update(5, 0); return INIT_KO;
        case SVC_GSM_RES_NO_ANSWER:
            mute_count();
            return INIT_KO;
        default:
            if (++other >= 4) {
                gsm_status_update(5, 0);
                return INIT_KO;
            }
            svc_gsm.state = SVC_GSM_ST_OFF;         // the table again, without a power cycle
            continue;
        }
    }
}

// Logged once per change of outcome, so that a modem failing for hours leaves one line.
void outcome_log(u32 outcome, u32 res)
{
    if (gsm_var.last_outcome == outcome) return;
    gsm_var.last_outcome = outcome;
    if (outcome == 1) my_printf("[GSM ] gsm_init: modem ready\n");
    else my_printf("[GSM ] gsm_init: bring-up failed (%u), retried\n", res);
}

// The follow-up of a failed bring-up that is to be retried: at once for the first ones in a row,
// then after a pause that doubles up to its maximum. The pause runs on the board's monotonic
// clock: a clock set back or forward neither holds the modem off nor cuts the pause short.
void retry_plan(void)
{
    gsm_var.fail_cnt++;
    if (gsm_var.fail_cnt <= GSM_RETRY_AT_ONCE) {
        gsm_init_post(1);
        return;
    }
    u32 sh = gsm_var.fail_cnt - GSM_RETRY_AT_ONCE - 1;
    u32 pause = sh >= 5 ? GSM_RETRY_PAUSE_MAX_SEC : GSM_RETRY_PAUSE_MIN_SEC << sh;
    if (pause > GSM_RETRY_PAUSE_MAX_SEC) pause = GSM_RETRY_PAUSE_MAX_SEC;
    gsm_var.retry_tic = svc_tic_get();
    gsm_var.retry_pause_sec = pause;
    my_printf("[GSM ] gsm_init: next bring-up in %u s\n", pause);
}
}   // namespace

int dev_write(app_db_dev_rec_t *dev)
{
    u32 changed = 0;
    if (!app_db_dev_rec_update(dev, &changed)) {
        my_printf("[GSM ] gsm_init: GSM device not written\n");
        return 0;
    }
    return 1;
}

int cmd_ok(const char *cmd)
{
    return gsm_cmd_put(cmd) && svc_gsm_wait_answ("OK", 2, 3, 1);
}

// A modem that answers nothing: counted towards the board's reboot, its status off.
void mute_count(void)
{
    if (gsm_var.reset_cnt != 0) {
        gsm_var.reset_cnt--;
        my_printf("[DGSM] %s -------------------> reset_cnt: %d\n", "gsm_init", static_cast<int>(gsm_var.reset_cnt));
        if (gsm_var.reset_cnt == 0) prog_reboot();
    }
    gsm_status_update(6, 0);
}

// A failed bring-up: logged, the device's anomaly raised, the modem off (refused PIN) or retried.
void init_failed(const app_db_dev_rec_t &dev, init_res_t res)
{
    outcome_log(2, res);
    if (dev.id) gsm_cen_anom(&dev, res == INIT_SIM_KO ? VDEV_ANOM3_BIT : VDEV_ANOM_BIT, 1);
    if (res == INIT_PIN_KO) gsm_init_post(0);
    else retry_plan();
}

void init_req(const mod_gsm_init_req_t *req)
{
    sys_guard lock(SYS_MUTEX_GSM_ACT);
    if (gsm_var.paused_flg) {
        gsm_var.init_pending_flg = 1;
        my_printf("[FD] %s gsm_init request during pause\n", "mod_gsm");
        return;
    }
    gsm_var.ena_flg = req->ena_flg ? 1 : 0;
    gsm_var.rev_flg = req->rev_flg ? 1 : 0;
    gsm_var.retry_pause_sec = 0;
    app_db_dev_rec_t dev = {};
    int have = gsm_dev_get(&dev);
    if (!gsm_var.ena_flg) {
        if (have) gsm_cen_anom(&dev, VDEV_ANOM2_BIT, 1);
        svc_hw_gsm_pow_on(0);
        gsm_status_update(6, 0);
    } else {
        // rows queued during the first bring-up wait for it: an alarm in the first seconds after a
        // start is queued, not dropped (the bearers that are up now come first)
        if (!sys_flg_get(sys.mod_gsm_present_flg)) sys_flg_set(sys.mod_gsm_coming_flg, 1);
        init_res_t res = INIT_KO;
        bool created = false, ok = true;
        if (!have) {
            memset(&dev, 0, sizeof(dev));
            ok = app_info_brand_model_to_dev("ALARM", &dev, sys.gsm_hw_type == GSM_HW_V4 ? "GSM4G" : "GSM", APP_INFO_BRAND_DEF, 0) &&
                 (dev.sn_str[0] = 0, app_db_dev_rec_insert(&dev, 0)) && gsm_dev_get(&dev);
            if (!ok) my_printf("[GSM ] gsm_init: GSM device not created\n");
            else {
                created = true;
                {
                    std::lock_guard<std::mutex> g(status_mx);
                    gsm_var.status.imei_str[0] = 0;
                }
                mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
            }
        } else if (gsm_var.first_init_flg) {
            if (dev.par.gsm.gsm_vol_msg == 0) dev.par.gsm.gsm_vol_msg = 3;
            dev.sn_str[0] = 0;
            {
                std::lock_guard<std::mutex> g(status_mx);
                gsm_var.status.imei_str[0] = 0;
            }
            dev_write(&dev);
        }
        if (ok) {
            gsm_status_update(0, 0);
            psc_modem_st(0);
            if (sys.gsm_hw_type == 0) svc_gsm_hw_detect(gsm_var.rev_flg, dev.pair_data_a);
            else svc_gsm_init();
            dev.pair_data_a = sys.gsm_hw_type;
            if (sys.gsm_hw_type != GSM_HW_V4) dev.par.gsm.data_ena_flg = dev.par.gsm.data_sms_only_flg = 0;
            dev_write(&dev);
            res = connect_run(&dev);
            gsm_dev_get(&dev);                              // with the identity just written
            if (res == INIT_OK) {
                if (post_init_cmds()) {
                    svc_gsm_cs_set(GSM_CS_UCS2);
                    psc_modem_st(1);
                } else res = INIT_KO;
                if (created) {
                    app_db_dev_rec_t def = {};
                    if (app_info_brand_model_to_dev("ALARM", &def, sys.gsm_hw_type == GSM_HW_V4 ? "GSM4G" : "GSM",
                                                    APP_INFO_BRAND_DEF, 0)) {
                        memcpy(dev.name_str, def.name_str, sizeof(dev.name_str));
                        dev_write(&dev);
                    }
                }
            }
        }
        if (res == INIT_OK) {
            outcome_log(1, 0);
            gsm_var.fail_cnt = 0;
            mod_send(MOD_GSM, MOD_EVE_GSM_SIM_EXPIRE_UPDATE, nullptr);
            gsm_cen_anom(&dev, VDEV_ANOM2_BIT, 0);
            gsm_cen_anom(&dev, VDEV_ANOM3_BIT, 0);
        } else {
            init_failed(dev, res);
        }
    }
    sys_flg_set(sys.mod_gsm_present_flg, gsm_var.ena_flg);
    sys_flg_set(sys.mod_gsm_coming_flg, 0);
    gsm_var.first_init_flg = 0;
    if (gsm_var.ena_flg) gsm_var.reinit_sec = 0;
}
