// mod_app.cpp: MOD_APP, the start-up module. It checks the co-processor (identity, firmware
// version, a firmware file to flash), enables every module, starts them in their fixed order,
// and later takes the touch controller's report and runs the Wi-Fi recovery mode.
//   MOD_EVE_INSTALL          clear the state
//   MOD_EVE_START            post MOD_EVE_APP_INIT to itself; bind timers 19 and 20
//   MOD_EVE_SYSTEM_TIMER     timer 19: the recovery clock
//   MOD_EVE_APP_INIT         the start sequence
//   MOD_EVE_APP_TOUCH_ST     debug-log key, announcement, local screen or recovery window
#include "runtime/app.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/oswriter.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "network/network.h"
#include "system/system.h"
#include "terminal/terminal.h"
#include "transport/transport.h"
#include "runtime/util.h"

namespace {
// Events of the modules MOD_APP starts.
constexpr u32 MOD_EVE_SSH_START = 166, MOD_EVE_PSTN_INIT = 72, MOD_EVE_WIRE_BOARD = 129,
              MOD_EVE_BUS_IFA_WDOG_START = 192, MOD_EVE_BUS_IFA_PRESENT = 176,
              MOD_EVE_POW_START = 61, MOD_EVE_POW_BAT_START = 59;
constexpr u8 PSC_PDU_START_NOTE = 3, PSC_PDU_CFG_A = 25, PSC_PDU_CFG_B = 41;
// app_req passes this size as the capacity of every answer buffer, so a caller's own buffer must
// be at least this large.
constexpr u32 APP_ANS_SIZE = 224;
constexpr u32 APP_VER_MAX = 16;
constexpr u32 APP_RETRY_MS = 1000;          // pacing of the repeated start steps
// A relative name, looked up in the application folder that main has entered.
const char *const APP_FW_FILE = "cxyyzz";

// One counter serves two phases: with active_flg 0 it counts down the window in which recovery may
// begin, with active_flg 1 the recovery itself.
struct app_var_t {
    std::atomic<u32> sec_left;              // recovery seconds left
    std::atomic<u32> active_flg;            // 1 while the recovery mode runs
};
app_var_t app_var;

// Most significant byte first: the bytes 0, 0, 1, 2 give 258.
u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

bool app_stop_tst(void) { return sys_flg_get(sys.exit_flg) || sys_flg_get(sys.stay_alive_flg); }

// Waits ms in 100 ms steps; false when the process is ending.
bool app_pause(u32 ms)
{
    // The wait is rounded up to whole steps, so 250 takes 300 ms, and an ending process is noticed
    // after about one step. A wait of 0 only tests the flags.
    for (u32 t = 0; t < ms; t += 100) {
        if (app_stop_tst()) return false;
        usleep(100000);
    }
    return !app_stop_tst();
}

// Callers that only need to know whether the request was confirmed pass null for ans and ans_n;
// the scratch variables then take the answer.
int app_req(u8 code, const u8 *data, u32 n, u8 *ans, u8 *ans_n)
{
    u8 scratch[APP_ANS_SIZE];
    u8 scratch_n = 0;
    return mod_psc_pdu_req_cfm(code, data, n, ans ? ans : scratch, APP_ANS_SIZE, ans_n ? ans_n : &scratch_n);
}

// The co-processor's firmware version text (at most 16 bytes); 0 undetermined.
int app_ver_rd(char *ver)
{
    u8 ans[APP_ANS_SIZE], n = 0;
    // ver must hold APP_VER_MAX + 1 bytes. A longer answer is refused, because the terminator
    // added below would land outside the buffer.
    if (!app_req(PSC_PDU_VER_RD, nullptr, 0, ans, &n) || n > APP_VER_MAX) return 0;
    memcpy(ver, ans, n);
    ver[n] = 0;
    return 1;
}

void app_carrier_ver_recorded(char *out)
{
    // The text is copied under the mutex, so the caller can compare and print it without holding
    // the lock. out must be as large as one entry of sys.local_ver.str.
    sys_guard g(SYS_MUTEX_VER);
    snprintf(out, sizeof(sys.local_ver.str[0]), "%s", sys.local_ver.str[SYS_VER_CARRIER]);
}

bool file_tst(const char *path) { return access(path, F_OK) == 0; }

// A newer co-processor: its version is recorded by a version script and the board reboots. A
// missing or failing script leaves the recorded version and the start goes on.
void app_ver_newer(const char *cur, const char *rec)
{
    u32 a = 0, b = 0;
    // If either text does not convert to a number, no script is run and the start continues.
    if (!util_pnl_ver_str_to_ui(rec, &a) || !util_pnl_ver_str_to_ui(cur, &b)) return;
    char cmd[96];
    // The script that takes both the old and the new version is preferred; the other gets only the
    // new one. Numbers are padded to five digits, so 123 is passed as c00123.
    if (file_tst("ver_carrier_set.sh")) {
        my_printf("%s PATCH NEW dw_a: %lu dw_b: %lu\n", "mod_app", (unsigned long)a, (unsigned long)b);
        snprintf(cmd, sizeof(cmd), "./ver_carrier_set.sh c%05lu c%05lu", (unsigned long)a, (unsigned long)b);
    } else if (file_tst("ver_upd.sh")) {
        my_printf("%s PATCH dw: %lu\n", "mod_app", (unsigned long)b);
        snprintf(cmd, sizeof(cmd), "./ver_upd.sh c%05lu", (unsigned long)b);
    } else {
        my_printf("[APP ] %s no version script, carrier %s kept for %s failure\n", "mod_app", rec, cur);
        return;
    }
    if (my_system(cmd) != 0) {
        my_printf("[APP ] %s version script failure, carrier %s kept for %s\n", "mod_app", rec, cur);
        return;
    }
    // Flushes what the script wrote before the board goes down.
    my_system("sync");
    prog_reboot();
}

// Flashes the firmware file; on success the board reboots. 0 when the flash failed (the file
// is kept for the next start).
int app_fw_flash(void)
{
    const u8 out[14] = {6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    app_req(PSC_PDU_OUT_SET, out, sizeof(out), nullptr, nullptr);
    // Only 1 counts as success, so a loader that leaves res untouched is treated as a failure.
    u8 res = 0;
    svc_ldr_proc(&res);
    if (res != 1) {
        my_printf("[APP ] CARRIER upgrade failure\n");
        app_carrier_upgrade_log(0);
        return 0;
    }
    app_carrier_upgrade_log(1);
    // The image is removed before the reboot, so that the next start does not find it again.
    my_system("rm -f /home/user/new/upgrade/c*");
    my_system("rm -f /home/user/new/cxyyzz");
    my_system("sync");
    prog_reboot();
}

// Steps 9 to 18 of the start sequence; 0 when a step failed (the caller repeats them).
int app_start_steps(void)
{
    char ver[APP_VER_MAX + 1];
    if (!app_ver_rd(ver) || !app_carrier_ver_set(ver)) return 0;
    // A retry begins at the top of this function, so these events are posted again each time a
    // later step fails.
    mod_send(MOD_POW, MOD_EVE_POW_START, nullptr);
    mod_send(MOD_POW_BAT, MOD_EVE_POW_BAT_START, nullptr);
    mod_send(MOD_CEN, MOD_EVE_CEN_TIMER_START, nullptr);
    mod_send(MOD_SSH, MOD_EVE_SSH_START, nullptr);

    u8 ans[APP_ANS_SIZE], n = 0;
    // Both the first and the second byte are used below, so a shorter answer counts as a failed
    // step.
    if (!app_req(PSC_PDU_CFG_HW_RD, nullptr, 0, ans, &n) || n < 2) return 0;
    // Each bit steers one part. For 0x13, bits 0, 1 and 4 are set: pstn is 1, gsm[0] is 1 and
    // gsm[1] is 0. As bit 2 is clear, wire_board_flg becomes 0 and MOD_WIRE gets its event, and
    // bus_kind_flg becomes 1.
    const u8 cfg = ans[0];
    my_printf("%s PSC_PDU_CFG_HW_RD val: 0x%02x\n", "mod_app", (unsigned)cfg);
    app_term_fact_test_ind(nullptr, 1, cfg & 0x01, nullptr);
    app_term_fact_test_ind(nullptr, 2, (cfg >> 1) & 0x01, nullptr);

    const u32 pstn = cfg & 0x01;
    mod_send(MOD_PSTN, MOD_EVE_PSTN_INIT, &pstn);
    __atomic_store_n(&sys.gsm_hw_type, static_cast<u8>(0), __ATOMIC_RELEASE);     // read by other threads
    // 64 words are 256 bytes, the figure in the MOD_GSM row of mod_desc_tbl_def. The zero blocks
    // for MOD_WIRE and MOD_BUS match their rows in the same way.
    u32 gsm[64] = {};
    gsm[0] = (cfg >> 1) & 0x01;
    gsm[1] = (cfg >> 3) & 0x01;
    mod_send(MOD_GSM, MOD_EVE_GSM_INIT, &gsm);
    if (cfg & 0x04) {
        sys_flg_set(sys.wire_board_flg, 1);
    } else {
        sys_flg_set(sys.wire_board_flg, 0);
        static const u8 wire[676] = {};
        mod_send(MOD_WIRE, MOD_EVE_WIRE_BOARD, &wire);
    }
    if (cfg & 0x10) {
        sys.bus_kind_flg = 1;
        mod_send(MOD_BUS, MOD_EVE_BUS_IFA_WDOG_START, nullptr);
    } else {
        sys.bus_kind_flg = 0;
        static const u8 bus[488] = {};
        mod_send(MOD_BUS, MOD_EVE_BUS_IFA_PRESENT, &bus);
    }
    sys.carrier_hw_ver = ans[1];

    const u8 a[3] = {1, 3, 232}, b[6] = {2, 0, 0, 66, 17, 66};
    if (!app_req(PSC_PDU_CFG_A, a, sizeof(a), nullptr, nullptr)) return 0;
    if (!app_req(PSC_PDU_CFG_B, b, sizeof(b), nullptr, nullptr)) return 0;

    const int st = my_system("apachectl stop");
    // The result is a wait status, so the exit code has to be unpacked first. Exit code 1 from the
    // stop is accepted; any other failure makes the caller repeat the steps.
    if (st != 0 && !(WIFEXITED(st) && WEXITSTATUS(st) == 1)) return 0;
    return my_system("apachectl start") == 0;
}

void app_init(void)
{
    // 1. identity
    u8 ans[APP_ANS_SIZE], n = 0;
    int id_ok = 0;
    if (app_req(PSC_PDU_MAC_RD, nullptr, 0, ans, &n)) {
        // After a database restore the identity is passed with a store flag of 0.
        const u32 store_flg = sys.db_restored_flg ? 0 : 1;
        // The first byte of the answer is skipped. 5 bytes carry one number and 13 bytes carry
        // three; with any other length id_ok stays 0.
        if (n == 5) id_ok = app_carrier_id_set(be32(ans + 1), 0, 0, 1, store_flg);
        else if (n == 13) id_ok = app_carrier_id_set(be32(ans + 1), be32(ans + 5), be32(ans + 9), 3, store_flg);
    }
    if (!id_ok) my_printf("[APP ] %s failure\n", "mod_app");

    // 2. version: an older co-processor, or one whose version cannot be read, wants an upgrade
    int upgrade_flg = 1;
    if (id_ok) {
        char cur[APP_VER_MAX + 1], rec[sizeof(sys.local_ver.str[0])];
        if (app_ver_rd(cur)) {
            app_carrier_ver_recorded(rec);
            // The comparison is textual and agrees with the numeric order when both texts have the
            // same width: c00099 sorts before c00123.
            const int c = strcmp(cur, rec);
            upgrade_flg = c < 0;
            if (c > 0) app_ver_newer(cur, rec);
        }
    }

    // 3. the firmware file
    struct stat st;
    if (stat(APP_FW_FILE, &st) == 0) {
        // An empty file is never flashed; it falls into the other branch and is removed.
        if (upgrade_flg && st.st_size > 0) {
            if (!app_fw_flash()) {
                // With a known identity a failed flash is survivable and the start goes on with
                // the present firmware. Without one there is nothing to start, so the sequence
                // ends here.
                if (!id_ok) {
                    my_printf("[APP ]CARRIER missing failure\n");
                    return;
                }
            }
        } else {
            my_printf("[APP ] CARRIER upgrade skipped\n");
            my_system("rm -f /home/user/new/upgrade/c*");
            my_system("rm -f /home/user/new/cxyyzz");
            my_system("sync");
        }
    }

    // 4. no co-processor: nothing else starts
    if (!id_ok) {
        // Repeats the message about every 100 ms until the process is ending. app_init does not
        // return before that, so the modules are never enabled.
        do my_printf("[APP ]CARRIER missing failure\n");
        while (app_pause(100));
        return;
    }

    // 5 to 8
    if (my_system("rm -f download/*") == 0) {
        my_printf("download directory flushed!\n");
        my_system("sync");
    }
    app_req(PSC_PDU_START_NOTE, nullptr, 0, nullptr, nullptr);
    // Every module is enabled before the first start event is sent.
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    mod_send(MOD_RTC, MOD_EVE_RTC_INIT, nullptr);

    // 9 to 18, repeated until they all pass
    while (!app_start_steps())
        if (!app_pause(APP_RETRY_MS)) return;

    // 19 to 24
    mod_tcp_server_start(1, 0, "127.0.0.1", 14001);
    app_netman_server_ena(6, 1);
    app_wifi_update(1);
    {
        app_set_view_t set;                 // the cloud link follows its setting from the start
        // If the settings cannot be read the cloud link is told 0, so the event is sent in either
        // case.
        const u32 cloud = app_set_view_load(&set) ? set.cloud_ena_flg : 0;
        mod_send(MOD_CLOUD, MOD_EVE_CLOUD_ENA, &cloud);
    }
    app_start_log();
    app_start_settings_apply();
    my_printf("[APP ] start sequence done\n");
}

void app_recover_stop_clock(void)
{
    app_var.sec_left = 0;
    svc_hw_timing_start(SVC_HW_TIMER_APP_WIFI_RECOVER, 0, 0);
}

void app_touch_st(u32 st)
{
    // The key is mounted only to look for the request file and is released again before the log is
    // switched on.
    const int usb = prog_usb_mount(1, 1);
    my_printf("[APP ] USB key present: %d\n", usb);
    if (usb) {
        const int req = file_tst(path_map("/mnt/PNL/upgrade/l").c_str());
        my_printf("[APP ] DEBUG_LOG request: %d\n", req);
        prog_usb_mount(0, 1);
        if (req) my_system("mkdir -p /home/user/new/log");
    }
    const int syslog_on = prog_debug_log_ena(1);
    app_touch_announce(syslog_on ? 1 : 0);
    if (st == 1) {
        prog_qt_install(1);
        svc_hw_timing_start(SVC_HW_TIMER_APP_WIFI_RECOVER, 0, 0);
        sys_flg_set(sys.gui_mode, 1);
    } else if (st == 2) {
        // Set before the timer starts, because a tick that finds 0 seconds returns without doing
        // anything.
        app_var.sec_left = APP_WIFI_RECOVER_WIN_SEC;
        svc_hw_timing_start(SVC_HW_TIMER_APP_WIFI_RECOVER, 1000, 1);
        // Cleared first, so a failed load leaves wizard_step at 0 and the wizard counts as not
        // done.
        app_set_view_t set = {};
        app_set_view_load(&set);
        sys_flg_set(sys.wizard_done_flg, set.wizard_step == 16 ? 1 : 0);
        sys_flg_set(sys.gui_mode, 2);
    } else {
        sys_flg_set(sys.gui_mode, st);
    }
}

void app_recover_tick(void)
{
    // Runs once a second. From 3, two ticks leave 2 and 1 and may start the recovery; the third
    // reaches 0 and ends whichever phase is running without looking at the device again.
    u32 left = app_var.sec_left.load();
    if (left == 0) return;
    app_var.sec_left = --left;
    if (left > 0) {
        // Starting the recovery reloads sec_left with APP_WIFI_RECOVER_SEC, so the rest of the
        // window is dropped.
        if (!app_var.active_flg && app_board_vdev_flg_tst("ALA101", BOARD_KIND_ANOM2)) app_wifi_recover_set(1);
        return;
    }
    if (app_var.active_flg) app_wifi_recover_set(0);
    // Needed for a window that ran out without a recovery, where app_wifi_recover_set was not
    // called to stop the timer.
    app_recover_stop_clock();
}
}   // namespace

void app_wifi_recover_set(u32 flag)
{
    if (flag) {
        app_set_view_t set;
        app_set_view_load(&set);
        app_netman_server_ena(1, 1);
        app_netman_server_ena(2, 1);
        app_netman_server_ena(3, set.zel_automation_ena_flg);
        app_netman_server_ena(4, set.zel_automation_ena_flg);
        app_netman_server_ena(5, set.zel_iot_ena_flg);
        app_netman_server_ena(6, 0);
        app_netman_server_ena(7, 0);
        app_netman_wifi_change(1, 1, "mod_app_wifi_recover_set");
        // Stored before active_flg, so that app_wifi_recover_tst, which reads the flag first, does
        // not report the seconds left over from the window.
        app_var.sec_left = APP_WIFI_RECOVER_SEC;
        app_var.active_flg = 1;
        svc_hw_timing_start(SVC_HW_TIMER_APP_WIFI_RECOVER, 1000, 1);
        return;
    }
    // The normal Wi-Fi set-up is restored only if a recovery was running. Called with 0 during the
    // window, the function just closes the window.
    if (app_var.active_flg) app_wifi_update(1);
    app_var.active_flg = 0;
    app_recover_stop_clock();
}

u32 app_wifi_recover_tst(u32 *sec)
{
    const u32 active = app_var.active_flg.load();
    // *sec is written only while the recovery runs; otherwise the caller's variable keeps its
    // value. sec may be null.
    if (active && sec) *sec = app_var.sec_left.load();
    return active;
}

int app_wifi_update(u32 force)
{
    if (app_netman_wifi_mode_get() != 2 && app_board_dev_tst("ALA102")) {
        my_printf("[WIFI] ANOM B *********************************************************\n");
        app_board_dev_act_send("ALA102", 0, BOARD_KIND_ANOM2, 0);
    }
    app_netman_server_ena(1, 1);
    app_netman_server_ena(2, 1);
    if (force) app_netman_server_ena(6, 0);
    app_set_view_t set = {};            // a settings read that fails leaves the automation servers off
    // When the settings cannot be read and force is 0, server 6 stays as it was.
    if (app_set_view_load(&set)) app_netman_server_ena(6, 0);
    app_netman_server_ena(3, set.zel_automation_ena_flg);
    app_netman_server_ena(4, set.zel_automation_ena_flg);
    // The module follows the same setting as its servers 3 and 4, so they are switched together;
    // server 5 and MOD_IOT are paired likewise.
    mod_zel_ena(set.zel_automation_ena_flg);
    app_netman_server_ena(5, set.zel_iot_ena_flg);
    mod_iot_ena(set.zel_iot_ena_flg);
    app_netman_server_ena(7, 0);
    return app_netman_wifi_change(force, 6, "mod_app_wifi_update");
}

int mod_app(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        app_var.sec_left = 0;
        app_var.active_flg = 0;
        break;
    case MOD_EVE_START:
        // Posted to the module's own queue and not called directly, so both timers are installed
        // before the long start sequence runs.
        mod_send(MOD_APP, MOD_EVE_APP_INIT, nullptr);
        svc_hw_timing_install(1, SVC_HW_TIMER_APP_WIFI_RECOVER, MOD_APP, MOD_APP, 1);
        svc_hw_timing_install(1, SVC_HW_TIMER_APP, MOD_APP, MOD_APP, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        // Ticks of the other timer, SVC_HW_TIMER_APP, are ignored here.
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_APP_WIFI_RECOVER)
            app_recover_tick();
        break;
    case MOD_EVE_APP_INIT: app_init(); break;
    case MOD_EVE_APP_TOUCH_ST:
        if (par) app_touch_st(*static_cast<const u32 *>(par));
        break;
    default: break;
    }
    // The result is 1 for every event, including those that are not handled.
    return 1;
}
