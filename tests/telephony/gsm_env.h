// gsm_env.h: the modem service against the simulated modem on its pseudo-terminal, with the
// co-processor link running (reset line, line switching) and a simulated clock that the service's
// pauses and the step driver move. Close to modem traffic the clock runs at most 50 times faster
// than real time, so an answer in flight is never taken for silence.
#pragma once
#include <cstring>
#include <string>
#include <thread>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/board.h"
#include "runtime/mod_psc.h"
#include "runtime/countdown.h"
#include "runtime/timer.h"
#include "runtime/test_env.h"
#include "sim/sim_gpio.h"
#include "sim/sim_modem.h"
#include "sim/sim_psc.h"
#include "sim/sim_pty.h"
#include "store/store.h"
#include "telephony/svc_gsm.h"
#include "system/system.h"

namespace gsm_test {
// The stored mail account the modem's mail tests send through (smtp.example.net:587, panel/secret).
inline void mail_account_save(void)
{
    app_db_service_rec_t acc = {};
    app_db_service_load(&acc);
    snprintf(acc.email_smtp_str, sizeof(acc.email_smtp_str), "smtp.example.net");
    acc.email_port = 587;
    snprintf(acc.email_user_str, sizeof(acc.email_user_str), "panel");
    snprintf(acc.email_pwd_str, sizeof(acc.email_pwd_str), "secret");
    snprintf(acc.email_from_str, sizeof(acc.email_from_str), "panel@example.net");
    ASSERT_EQ(app_db_service_save(&acc), 1u);
}
// Sees every message a stand-in module takes (its thread), when set.
inline void (*stub_rec)(u32 mod_id, u32 eve, const void *par) = nullptr;
inline int stub_handler(u32 eve, u32 from, void *par)
{
    if (mod_get_self_id() == MOD_SELF) return mod_self(eve, from, par);
    if (auto rec = stub_rec) rec(mod_get_self_id(), eve, par);
    return 1;
}
inline mod_desc_t tbl[MOD_NUM];

// The fault tables run many operations: their clock runs up to 500 times faster than real time
// within 2 ms of traffic, in steps of 50 ms (the modem has settled before every step).
inline bool fast_flg = false;
inline bool near_traffic(void) { return sim_modem_idle_real_ms() < (fast_flg ? 2u : 100u); }
inline void clock_sleep(u32 ms)
{
    sim_modem_settle();
    if (near_traffic()) std::this_thread::sleep_for(std::chrono::microseconds(20 + ms * (fast_flg ? 2 : 20)));
    sim_mono_fake_add(static_cast<u64>(ms) * 1000000ull);
}
inline void no_sleep(u32) {}
}   // namespace gsm_test

class gsm_env : public sim_env {
protected:
    std::atomic<bool> tick_run{false};
    std::thread ticker;
    bool link_up = false;
    void SetUp() override
    {
        sim_env::SetUp();
        sim_mono_fake_set(1, 1000ull * 1000000000ull);
        for (u32 i = 0; i < MOD_NUM; i++) gsm_test::tbl[i] = {mod_desc_tbl_def[i].name, gsm_test::stub_handler, 240, MOD_PIPE_SIZE};
        gsm_test::tbl[MOD_PSC].handler = mod_psc;
        gsm_test::tbl[MOD_COUNTDOWN].handler = mod_countdown;
        gsm_test::tbl[MOD_IND].handler = mod_ind;      // the co-processor's Contact ID results
        mod_tbl_src_set(gsm_test::tbl);
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_spi_install(&drv_spi_sim_ops);
        drv_uart_install(&drv_uart_sim_ops);
        sim_gpio_reset();
        sim_psc_reset();
        sim_psc_start();
        drv_hw_install(1);
        ASSERT_EQ(drv_spia_install(1), 1);
        sys.prog_flags = PROG_FLG_FACT_TEST;        // no module watchdog: the clock jumps
        ASSERT_EQ(mod_install(1), 1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
        link_up = true;
        tick_run = true;
        ticker = std::thread([this] {
            while (tick_run) {
                drv_hw_timing_proc();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        sim_modem_reset();
        ASSERT_EQ(sim_pty_open(), 1);
        ASSERT_EQ(sim_modem_start(), 1);
        drv_rsc_install(1);
        svc_gsm_install(1);
        svc_gsm_sleep_fn_set(gsm_test::clock_sleep);
        drv_rsc_sleep_fn_set(gsm_test::clock_sleep);
    }
    void TearDown() override
    {
        gsm_test::fast_flg = false;
        gsm_test::stub_rec = nullptr;
        drv_rsc_sleep_fn_set(gsm_test::no_sleep);
        drv_rsc_init(0, 0);
        drv_rsc_sleep_fn_set(nullptr);
        svc_gsm_sleep_fn_set(nullptr);
        sim_modem_stop();
        sim_pty_close();
        tick_run = false;
        if (ticker.joinable()) ticker.join();
        if (link_up) mod_install(0);
        mod_tbl_src_set(nullptr);
        drv_spia_install(0);
        drv_hw_install(0);
        sim_psc_stop();
        sim_psc_reset();
        sim_env::TearDown();
    }
    // A modem of a kind at its speed, powered and ready, without detection.
    void modem_kind(u32 kind, u32 rate = 0)
    {
        sim_modem_cfg_t c = sim_modem_cfg_get();
        c.kind = kind;
        if (kind == 3) c.rate = rate ? rate : 460800;
        sim_modem_cfg_set(c);
        sys.gsm_hw_type = static_cast<u8>(kind);
        sys.gsm_break_mode = static_cast<u8>(kind);
        sys.gsm_rate = kind == 3 ? c.rate : 9600;
    }
    template <class F>
    u32 run(F step, u32 *calls = nullptr)
    {
        for (u32 n = 1;; n++) {
            u32 r = step();
            if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT) {
                if (calls) *calls = n;
                return r;
            }
            gsm_test::clock_sleep(gsm_test::fast_flg ? 50 : gsm_test::near_traffic() ? 1 : 20);
        }
    }
    // Bring-up to the end, the informational results passed over.
    u32 connect(const char *pin)
    {
        return run([pin] {
            u32 r = svc_gsm_connect(pin);
            return r == SVC_GSM_RES_IMEI || r == SVC_GSM_RES_REV ? static_cast<u32>(SVC_GSM_RES_RUN) : r;
        });
    }
    // Power cycle and bring-up, then one status poll: the service idle and registered.
    void ready(u32 kind, const char *pin = "4821")
    {
        modem_kind(kind);
        svc_gsm_init();
        ASSERT_EQ(connect(pin), 0u);
        ASSERT_EQ(run(svc_gsm_status), 0u);
        ASSERT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
    }
    static int count_cmd(const std::string &prefix)
    {
        int n = 0;
        for (const auto &c : sim_modem_cmds_get()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};
