// bench_sms_cmd: an "OFF" SMS from a direct user at the simulated modem until the engine has
// disarmed: MOD_GSM's SMS item (locks, listing, read, interpreter, delete) and MOD_CEN's disarm
// request on an installed database, against a raw AT client that lists and deletes the same SMS on
// the same modem and port. Both on the simulated clock (the modem service's pauses move it), the
// sides alternately, 50 rounds, once. Counters: median and p99 of each side (microseconds, wall),
// their ratio of medians, and the simulated milliseconds of one round of each side. The modem
// service's quiet waits (1 s after the unread listing, 0.2 s after the read one, 1 s before the
// delete) are simulated time, paced in wall time by the clock's steps; "cmd_*" is the interpreter
// and the engine's disarm alone on the same SMS, without the modem.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "engine/engine.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/mod_int.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "sim/sim_gpio.h"
#include "sim/sim_modem.h"
#include "sim/sim_platform.h"
#include "sim/sim_pty.h"
#include "store/store.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_gsm_sms_in.h"
#include "telephony/svc_gsm.h"
#include "bench_env.h"

namespace {
constexpr u32 ROUNDS = 50;
constexpr const char *ANN = "+393331112222";
u32 clock_ts = 1736942400;
u32 bench_clock(void) { return clock_ts; }

void clock_sleep(u32 ms)
{
    sim_modem_settle();
    if (sim_modem_idle_real_ms() < 100) std::this_thread::sleep_for(std::chrono::microseconds(20 + ms * 20));
    sim_mono_fake_add(static_cast<u64>(ms) * 1000000ull);
}

// The engine's requests are carried out at once; every other message is dropped.
std::vector<mod_cen_ins_dis_req_t> cen_reqs;
std::vector<u32> cen_eves;
int hook(u32 dest, u32, u32 eve, const void *par, u32 len)
{
    if (dest == MOD_CEN && (eve == MOD_EVE_CEN_DIS_REQ || eve == MOD_EVE_CEN_INS_REQ) && len == sizeof(mod_cen_ins_dis_req_t)) {
        cen_reqs.push_back(*static_cast<const mod_cen_ins_dis_req_t *>(par));
        cen_eves.push_back(eve);
    }
    return 1;
}
void cen_run(void)
{
    for (size_t i = 0; i < cen_reqs.size(); i++) mod_cen(cen_eves[i], MOD_GSM, &cen_reqs[i]);
    cen_reqs.clear();
    cen_eves.clear();
}

struct env_t {
    std::string dir, old_cwd;
    app_db_user_rec_t ann = {};
    bool ok = false;
    env_t()
    {
        dir = bench::sim_root("/dev/shm/panel-bench-sms-XXXXXX", bench_clock);
        mod_send_hook_set(hook);
        std::string app = path_map("/home/user/new");
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_SOURCE_DIR "/data", app + "/data", std::filesystem::copy_options::recursive);
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        if (chdir(app.c_str()) != 0) return;
        prog_db_hooks_install();
        svc_db_install(1, 1);
        app_db_install(1, nullptr);
        svc_db_exec("UPDATE tbl_set SET wizard_step = 16, imq_ena_flg = 0", nullptr);
        app_db_user_rec_getdef(&ann);
        snprintf(ann.telnum_str, sizeof(ann.telnum_str), "%s", ANN);
        ann.ena_flg = ann.direct_flg = 1;
        ann.role = 3;
        ann.area_ins_msk = ann.area_dis_msk = 1;
        app_db_user_rec_insert(&ann);
        app_db_dev_rec_t gsm;
        app_info_brand_model_to_dev("ALARM", &gsm, "GSM", APP_INFO_BRAND_DEF, 0);
        app_db_dev_rec_insert(&gsm, 0);
        mod_cen(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_cen(MOD_EVE_START, MOD_NUM, nullptr);
        sys.mod_gsm_present_flg = 1;
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        gsm_var.ena_flg = 1;
        // the old 2G modem (its reset line is a GPIO line: no co-processor link needed), ready
        sim_mono_fake_set(1, 1000ull * 1000000000ull);
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_uart_install(&drv_uart_sim_ops);
        sim_gpio_reset();
        drv_hw_install(1);
        sim_pty_open();
        drv_rsc_install(1);
        svc_gsm_install(1);
        sim_modem_reset();
        sim_modem_cfg_t c = sim_modem_cfg_get();
        c.kind = 1;
        sim_modem_cfg_set(c);
        sim_modem_start();
        svc_gsm_sleep_fn_set(clock_sleep);
        drv_rsc_sleep_fn_set(clock_sleep);
        sys.gsm_hw_type = sys.gsm_break_mode = GSM_HW_V2;
        sys.gsm_rate = 9600;
        drv_hw_gsm_res_ins(1);
        svc_gsm_init();
        u32 r;
        while ((r = svc_gsm_connect("4821")) == SVC_GSM_RES_RUN || r == SVC_GSM_RES_IMEI || r == SVC_GSM_RES_REV)
            clock_sleep(sim_modem_idle_real_ms() < 100 ? 1 : 20);
        ok = r == SVC_GSM_RES_OK && gsm_run(svc_gsm_status) == SVC_GSM_RES_OK;
    }
    ~env_t()
    {
        sim_modem_stop();
        drv_rsc_sleep_fn_set([](u32) {});
        drv_rsc_init(0, 0);
        drv_rsc_sleep_fn_set(nullptr);
        svc_gsm_sleep_fn_set(nullptr);
        sim_pty_close();
        drv_hw_install(0);
        sim_mono_fake_set(0, 0);
        svc_db_install(0, 1);
        mod_send_hook_set(nullptr);
        if (chdir(old_cwd.c_str()) != 0) {}
        std::filesystem::remove_all(dir);
    }
};

u64 sim_ms_now(void) { return svc_tic_get() * 100ull; }

// The panel's side: area 1 armed first (not timed), then the SMS item until the engine disarmed.
double panel_round(env_t &e, u64 *sim_ms)
{
    mod_cen_ins_dis_req_t arm = {};
    arm.flag = 1;
    arm.area_msk = 1;
    arm.src = CEN_SRC_SMS;
    arm.u.user = e.ann;
    mod_cen(MOD_EVE_CEN_INS_REQ, MOD_GSM, &arm);
    if (!(app_cen_exe_area_get(1) & 1)) return -1;
    sim_modem_sms_in(ANN, "OFF");
    mod_psc_ind_t ind = {};
    ind.frame[0] = 3;
    ind.frame[1] = GSM_IND_SMS;
    ind.frame[2] = 1;
    ind.frame[3] = 1;
    const u64 s0 = sim_ms_now();
    auto t0 = std::chrono::steady_clock::now();
    mod_gsm(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &ind);
    cen_run();
    const bool done = (app_cen_exe_area_get(1) & 1) == 0;
    auto t1 = std::chrono::steady_clock::now();
    *sim_ms += sim_ms_now() - s0;
    svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
    return done ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1;
}

// The interpreter and the disarm alone.
double cmd_round(env_t &e)
{
    mod_cen_ins_dis_req_t arm = {};
    arm.flag = 1;
    arm.area_msk = 1;
    arm.src = CEN_SRC_SMS;
    arm.u.user = e.ann;
    mod_cen(MOD_EVE_CEN_INS_REQ, MOD_GSM, &arm);
    gsm_sms_in_t sms = {};
    snprintf(sms.num, sizeof(sms.num), "%s", ANN);
    snprintf(sms.text, sizeof(sms.text), "OFF");
    auto t0 = std::chrono::steady_clock::now();
    gsm_sms_in_eva(&sms);
    cen_run();
    const bool done = (app_cen_exe_area_get(1) & 1) == 0;
    auto t1 = std::chrono::steady_clock::now();
    svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
    return done ? std::chrono::duration<double, std::micro>(t1 - t0).count() : -1;
}

// Reads the port until the text ends with "OK\r\n" (or "ERROR\r\n"), moving the clock while idle.
bool raw_wait_ok(std::string *got)
{
    const int fd = drv_rsc_fd_get();
    for (u32 idle = 0; idle < 5000;) {
        char b[256];
        ssize_t n = read(fd, b, sizeof(b));
        if (n > 0) {
            got->append(b, static_cast<size_t>(n));
            idle = 0;
            if (got->size() >= 4 && got->compare(got->size() - 4, 4, "OK\r\n") == 0) return true;
            if (got->find("ERROR\r\n") != std::string::npos) return false;
            continue;
        }
        clock_sleep(1);
        idle++;
    }
    return false;
}
bool raw_put(const std::string &cmd)
{
    return write(drv_rsc_fd_get(), cmd.data(), cmd.size()) == static_cast<ssize_t>(cmd.size());
}

// The raw client: list the unread SMS, take the first index, delete it.
double raw_round(u64 *sim_ms)
{
    sim_modem_sms_in(ANN, "OFF");
    drv_rsc_rx_flush();
    const u64 s0 = sim_ms_now();
    auto t0 = std::chrono::steady_clock::now();
    std::string l, d;
    if (!raw_put("AT+CMGL=\"REC UNREAD\"\r") || !raw_wait_ok(&l)) return -1;
    const size_t at = l.find("+CMGL: ");
    if (at == std::string::npos) return -1;
    const long idx = strtol(l.c_str() + at + 7, nullptr, 10);
    if (!raw_put("AT+CMGD=" + std::to_string(idx) + "\r") || !raw_wait_ok(&d)) return -1;
    auto t1 = std::chrono::steady_clock::now();
    *sim_ms += sim_ms_now() - s0;
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double pct(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

void BM_sms_off_until_disarmed(benchmark::State &state)
{
    env_t e;
    if (!e.ok) {
        state.SkipWithError("the modem did not come up");
        return;
    }
    std::vector<double> panel, raw, cmd;
    u64 panel_sim = 0, raw_sim = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < ROUNDS; i++) {
            const double p = panel_round(e, &panel_sim), r = raw_round(&raw_sim);
            if (p < 0 || r < 0) {
                state.SkipWithError(p < 0 ? "the SMS did not disarm" : "the raw client failed");
                return;
            }
            panel.push_back(p);
            raw.push_back(r);
            cmd.push_back(cmd_round(e));
        }
    }
    state.counters["panel_med_us"] = pct(panel, 0.5);
    state.counters["panel_p99_us"] = pct(panel, 0.99);
    state.counters["raw_med_us"] = pct(raw, 0.5);
    state.counters["raw_p99_us"] = pct(raw, 0.99);
    state.counters["ratio"] = pct(panel, 0.5) / pct(raw, 0.5);
    state.counters["cmd_med_us"] = pct(cmd, 0.5);
    state.counters["cmd_p99_us"] = pct(cmd, 0.99);
    state.counters["panel_sim_ms"] = static_cast<double>(panel_sim) / ROUNDS;
    state.counters["raw_sim_ms"] = static_cast<double>(raw_sim) / ROUNDS;
}
BENCHMARK(BM_sms_off_until_disarmed)->Unit(benchmark::kMillisecond)->Iterations(1);
}   // namespace

BENCHMARK_MAIN();
