// mod_utility.cpp: MOD_UTILITY, the backup and Wi-Fi scan module of the terminal's utility pages.
// A backup copies the data folders, the event-log export and an online copy of the configuration
// database onto the USB disk (/mnt/PNL/backup/N) or packs them into backup_zip/N.tar.gz, one
// step per 250 ms tick, and reports its progress to the terminals (indication 64).
//   MOD_EVE_INSTALL          clear utility_var
//   MOD_EVE_START            bind timer 22
//   MOD_EVE_SYSTEM_TIMER     {mod_timer_par_t} timer 22: one step of the backup
//   MOD_EVE_UTILITY_BACKUP   {mod_utility_backup_req_t} start (from step 0) or stop a backup
//   MOD_EVE_UTILITY_AP       {mod_utility_ap_req_t} start or stop the access-point scan
// Every command is a program run without a shell, its arguments one by one; the only names in
// them are fixed paths and the backup name made here from the clock.
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include "engine/engine.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/oswriter.h"
#include "runtime/platform.h"
#include "runtime/rtc.h"
#include "runtime/timer.h"
#include "network/network.h"
#include "system/system.h"
#include "telephony/telephony.h"
#include "runtime/utility.h"

utility_var_t utility_var;

namespace {
constexpr const char *UTIL_MKDIR = "/bin/mkdir", *UTIL_CP = "/bin/cp", *UTIL_RM = "/bin/rm", *UTIL_TAR = "/bin/tar";
constexpr u16 UTIL_VOX_DEBUG_LOG = 10010;

struct util_state_t {
    u32 usb_flg;                    // the USB disk is held for the backup
    u32 log_copied_flg;             // the log folder reached the backup: it may be deleted
};
util_state_t util_st;

int run(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return utility_system(argv.data());
}

void progress_send(u32 state, u32 current)
{
    struct {
        u32 state, current, total, operation;
        char name[UTILITY_NAME_SIZE];
    } p = {};
    p.state = state;
    p.current = current;
    p.total = utility_var.sub_num;
    p.operation = utility_var.mode;
    if (state == UTILITY_IND_DONE && utility_var.mode == UTILITY_MODE_ZIP)
        memcpy(p.name, utility_var.name_str, sizeof(p.name));
    board_term_ind(UTILITY_TERM_IND_PROGRESS, &p, sizeof(p));
}

std::string usb_dir(void) { return std::string(UTILITY_USB_BACKUP_DIR) + "/" + utility_var.name_str; }
std::string zip_dir(void) { return std::string(UTILITY_TMP_DIR) + "/" + utility_var.name_str; }

// The log folder into dst; it is deleted later only when this copy succeeded.
void log_copy(const std::string &dst)
{
    util_st.log_copied_flg = run({UTIL_CP, "-r", UTILITY_LOG_DIR, dst.c_str()});
}

void log_delete(void)
{
    if (util_st.log_copied_flg) run({UTIL_RM, "-rf", UTILITY_LOG_DIR});
    util_st.log_copied_flg = 0;
}

int usb_sub_step(u32 sub)
{
    const std::string d = usb_dir();
    const char *dst = d.c_str();
    switch (sub) {
    case 0: return run({UTIL_MKDIR, "-p", dst});
    case 1: return run({UTIL_CP, "-r", "tvcc", dst});
    case 2: return run({UTIL_CP, "-r", "custom", dst});
    case 3: return run({UTIL_CP, "-r", "data", dst});
    case 4:
        app_utility_log_export(path_map(d + "/log_export.txt").c_str());
        return 1;
    case 5: return app_utility_db_backup(path_map(d + "/data/pnl.db").c_str());
    case 6: return run({UTIL_CP, "fact_rst_cnt.txt", dst});
    case 7:
        log_copy(d);
        log_delete();
        return 1;
    default: return 0;
    }
}

int zip_sub_step(u32 sub)
{
    const std::string d = zip_dir();
    const char *dst = d.c_str();
    switch (sub) {
    case 0: return run({UTIL_RM, "-rf", UTILITY_TMP_DIR}) && run({UTIL_RM, "-rf", UTILITY_ZIP_DIR});
    case 1: return run({UTIL_MKDIR, "-p", dst}) && run({UTIL_MKDIR, "-p", UTILITY_ZIP_DIR});
    case 2: return run({UTIL_CP, "-r", "tvcc", dst});
    case 3: return run({UTIL_CP, "-r", "custom", dst});
    case 4: return run({UTIL_CP, "-r", "data", dst});
    case 5:
        app_utility_log_export((d + "/log_export.txt").c_str());
        return 1;
    case 6: return app_utility_db_backup((d + "/data/pnl.db").c_str());
    case 7: return run({UTIL_CP, "fact_rst_cnt.txt", dst});
    case 8:
        log_copy(d);
        return 1;
    case 9: {
        const std::string archive = std::string(UTILITY_ZIP_DIR) + "/" + utility_var.name_str + ".tar.gz";
        // packed from the application folder: the entries begin "backup/N/", as a restore of the
        // uploaded archive (unpacked into backup/) expects them
        const std::string dir = zip_dir();
        if (!run({UTIL_TAR, "-czf", archive.c_str(), dir.c_str()})) return 0;
        // the archive holds the configuration with its codes: its owner's alone
        chmod(archive.c_str(), 0600);
        return 1;
    }
    case 10:
        if (!run({UTIL_RM, "-rf", UTILITY_TMP_DIR})) return 0;
        strcat(utility_var.name_str, ".tar.gz");
        log_delete();
        return 1;
    default: return 0;
    }
}

void usb_release(void)
{
    if (!util_st.usb_flg) return;
    prog_usb_mount(0, USB_USER_UTILITY);
    util_st.usb_flg = 0;
}

// 1 when the name was made from the clock.
int name_make(void)
{
    time_t ts = static_cast<time_t>(mod_rtc_ts_get());
    struct tm tm;
    if (!gmtime_r(&ts, &tm)) return 0;
    snprintf(utility_var.name_str, sizeof(utility_var.name_str), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return utility_name_tst(utility_var.name_str, 0);
}

void utility_backup_step(void)
{
    utility_var_t &u = utility_var;
    switch (u.step) {
    case 0:
        if (prog_debug_log_ena(0)) {
            app_vox_local_play(0, nullptr, 0, 0);
            app_vox_local_play(1, &UTIL_VOX_DEBUG_LOG, 1, 0);
        }
        u.res = 1;
        if (u.mode == UTILITY_MODE_USB) {
            util_st.usb_flg = prog_usb_mount(1, USB_USER_UTILITY) ? 1 : 0;
            u.res = util_st.usb_flg;
        }
        u.step = u.res ? 1 : 10;
        break;
    case 1:
        u.res = name_make();
        u.sub_step = 0;
        util_st.log_copied_flg = 0;
        u.step = u.res ? 2 : 9;
        break;
    case 2:
        u.res = u.mode == UTILITY_MODE_USB ? usb_sub_step(u.sub_step) : zip_sub_step(u.sub_step);
        if (!u.res) {
            u.step = 9;
            break;
        }
        if (u.sub_step + 1 < u.sub_num) progress_send(UTILITY_IND_PROGRESS, u.sub_step + 1);
        if (++u.sub_step >= u.sub_num) u.step = 9;
        break;
    case 9:
        if (u.mode == UTILITY_MODE_USB) usb_release();
        u.step = 10;
        break;
    case 10:
        app_utility_log_save(UTILITY_LOG_EVE_BACKUP, u.res ? UTILITY_LOG_RES_OK : UTILITY_LOG_RES_KO);
        progress_send(u.res ? UTILITY_IND_DONE : UTILITY_IND_FAILED, u.sub_step);
        svc_hw_timing_start(SVC_HW_TIMER_UTILITY, 0, 0);
        u.run_flg = 0;
        u.step = UTILITY_STEP_DONE;
        break;
    default: break;
    }
}

void utility_backup_req(const mod_utility_backup_req_t *r)
{
    if (!r->run) {
        svc_hw_timing_start(SVC_HW_TIMER_UTILITY, 0, 0);
        utility_var.run_flg = 0;
        usb_release();
        return;
    }
    if (r->mode != UTILITY_MODE_USB && r->mode != UTILITY_MODE_ZIP) {
        my_printf("[UTIL] mod_utility: backup mode %u refused\n", static_cast<unsigned>(r->mode));
        return;
    }
    if (utility_var.mode != r->mode) usb_release();
    utility_var.mode = r->mode;
    utility_var.step = 0;
    utility_var.sub_step = 0;
    utility_var.sub_num = r->mode == UTILITY_MODE_USB ? UTILITY_SUB_USB_NUM : UTILITY_SUB_ZIP_NUM;
    utility_var.run_flg = 1;
    svc_hw_timing_start(SVC_HW_TIMER_UTILITY, UTILITY_TICK_MS, 1);
}

void utility_ap_req(const mod_utility_ap_req_t *r)
{
    if (r->action > 1) {
        my_printf("[UTIL] mod_utility: scan action %u refused\n", static_cast<unsigned>(r->action));
        return;
    }
    const u32 start = r->action == 0;
    int ok = 1;
    if (r->wifi_flg) {
        mod_wifi_ap_scan_req_t req = {};
        req.enable = start;
        ok = mod_wifi_req_cfm(MOD_EVE_WIFI_AP_SCAN_REQ, &req) != 0;
    }
    struct {
        char act[17], page[17], res[32];
    } p = {};
    strcpy(p.act, start ? "START" : "STOP");
    strcpy(p.page, "SSID");
    strcpy(p.res, !ok ? "ERROR" : start ? "STARTED" : "STOPPED");
    board_term_ind(UTILITY_TERM_IND_SCAN_ANSW, &p, sizeof(p));
    utility_var.scan_flg = start;
}
}   // namespace

int utility_system(const char *const *argv)
{
    std::vector<std::string> a;
    std::string line;
    for (u32 i = 0; argv && argv[i]; i++) {
        a.emplace_back(argv[i]);
        line += (i ? " " : "") + a.back();
    }
    if (a.empty()) return 0;
    utility_var.cmd_str[0] = 0;
    strncat(utility_var.cmd_str, line.c_str(), sizeof(utility_var.cmd_str) - 1);
    int st = my_exec(a);
    my_printf("[UTIL] %s %s res: %d\n", "utility_system", line.c_str(), st);
    if (st < 0) my_printf("[UTIL] %s %s errno: %d\n", "utility_system", line.c_str(), errno);
    return st == 0;
}

int mod_utility(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        utility_var = {};
        util_st = {};
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_UTILITY, MOD_UTILITY, MOD_UTILITY, 0);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_UTILITY && utility_var.run_flg)
            utility_backup_step();
        break;
    case MOD_EVE_UTILITY_BACKUP:
        if (par) utility_backup_req(static_cast<const mod_utility_backup_req_t *>(par));
        break;
    case MOD_EVE_UTILITY_AP:
        if (par) utility_ap_req(static_cast<const mod_utility_ap_req_t *>(par));
        break;
    default: break;
    }
    return 1;
}
