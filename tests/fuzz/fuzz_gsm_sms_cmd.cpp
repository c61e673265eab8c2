// Fuzzes a modem's answer to the SMS listing through MOD_GSM's received-SMS reader into the SMS
// command interpreter, on an in-memory store with a direct user, a relay and the GSM device. The
// serial port is the simulated board's pseudo-terminal; this target answers the panel's commands
// on its other end: the unread listing with "OK", the read listing with the input, the delete with
// "OK" or "ERROR". The first byte picks the modem kind (bit 0: 4G), the character set (bit 1: UCS2)
// and whether the delete fails (bit 2); the listing is read twice. Checks: the reader ends with
// the service idle; a delete names the index the reader parsed, never a cut one, and the 2G modems
// never delete index 0; an SMS that stayed on the SIM does not run (log) again on the second read
// (another entry of the listing, at another index, may);
// the SMS remembered as run hold terminated texts.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "sim/sim_platform.h"
#include "sim/sim_pty.h"
#include "store/store.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_gsm_sms_in.h"
#include "telephony/svc_gsm.h"

namespace {
const u8 *listing = nullptr;                // the input's listing
size_t listing_len = 0;
bool del_fail = false;
std::string line;                           // the command the panel is writing
int del_cnt = 0;
long del_arg = -1;                          // index of the last delete

int hook(u32, u32, u32, const void *, u32) { return 1; }   // messages are dropped
void sink(const char *, void *) {}

void modem_write(const void *p, size_t n)
{
    const int fd = sim_pty_master_fd();
    const u8 *b = static_cast<const u8 *>(p);
    while (n) {
        ssize_t w = write(fd, b, n);
        if (w <= 0) break;
        b += w;
        n -= static_cast<size_t>(w);
    }
    struct pollfd q = {drv_rsc_fd_get(), POLLIN, 0};
    poll(&q, 1, 5);                         // the terminal side has it before the clock moves on
}

void modem_cmd(const std::string &c)
{
    static const char ok[] = "\r\nOK\r\n", err[] = "\r\nERROR\r\n";
    if (c.rfind("AT+CMGL=\"REC READ\"", 0) == 0) {
        modem_write(listing, listing_len);
    } else if (c.rfind("AT+CMGD=", 0) == 0) {
        del_cnt++;
        del_arg = strtol(c.c_str() + 8, nullptr, 10);
        if (del_fail) modem_write(err, sizeof(err) - 1);
        else modem_write(ok, sizeof(ok) - 1);
    } else {
        modem_write(ok, sizeof(ok) - 1);
    }
}

// Every pause of the modem service: the panel's command is answered, then the clock moves on.
void pause_fn(u32 ms)
{
    u8 b[256];
    ssize_t n;
    while ((n = read(sim_pty_master_fd(), b, sizeof(b))) > 0)
        for (ssize_t i = 0; i < n; i++) {
            if (b[i] == '\r') {
                modem_cmd(line);
                line.clear();
            } else if (line.size() < 512) {
                line += static_cast<char>(b[i]);
            }
        }
    // answers are on the terminal side before the clock moves: a step of 50 ms cannot cut one
    sim_mono_fake_add((static_cast<u64>(ms) + 50) * 1000000ull);
}

bool setup(void)
{
    char tmpl[] = "/tmp/panel-fuzz-XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (!root || !plat_install(plat_sim_ops_get(root))) return false;
    sys_ini();
    my_log_sink_set(sink, nullptr);
    std::string app = path_map(PLAT_APP_DIR);
    std::string cmd = "mkdir -p '" + app + "/data' && cp -r '" PANEL_DATA_DIR "/catalog' '" PANEL_DATA_DIR "/language' '" +
                      app + "/data/'";
    if (system(cmd.c_str()) != 0 || chdir(app.c_str()) != 0) return false;
    if (!svc_db_open_path(":memory:") || !app_db_install(1, nullptr)) return false;
    prog_db_hooks_install();
    mod_send_hook_set(hook);
    sim_mono_fake_set(1, 1000ull * 1000000000ull);
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    snprintf(u.telnum_str, sizeof(u.telnum_str), "+393331112222");
    u.ena_flg = u.direct_flg = 1;
    u.role = 3;
    u.area_ins_msk = u.area_dis_msk = 3;
    app_db_dev_rec_t gsm, relay;
    if (!app_db_user_rec_insert(&u) || !app_info_brand_model_to_dev("ALARM", &gsm, "GSM4G", APP_INFO_BRAND_DEF, 0) ||
        !app_db_dev_rec_insert(&gsm, 0))
        return false;
    app_db_dev_rec_getdef(&relay, "ALARM", "ALA019");
    snprintf(relay.name_str, sizeof(relay.name_str), "RELAY1");
    relay.par.relay.mode = 2;
    relay.area_msk = 1;
    if (!app_db_dev_rec_insert(&relay, 0)) return false;
    sys.mod_gsm_present_flg = 1;
    mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    sys.gsm_break_mode = 2;                 // the writer without the clear-to-send line
    if (!sim_pty_open() || !drv_uart_install(&drv_uart_sim_ops) || !drv_rsc_install(1) || !drv_rsc_init(1, 9600))
        return false;
    const int m = sim_pty_master_fd();
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    svc_gsm_sleep_fn_set(pause_fn);
    return true;
}
}   // namespace

// Before the first input, so that the store's installation is not taken for the first input's
// coverage.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!setup()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 700) return 0;       // one listing fits the port's receive ring
    const u8 pick = data[0];
    listing = data + 1;
    listing_len = size - 1;
    del_fail = pick & 4;
    gsm_sms_in_install();                       // each input from the same start
    sys.gsm_hw_type = (pick & 1) ? GSM_HW_V4 : GSM_HW_V3;
    // read twice: the second read meets the SMS that stayed (a refused delete, index 0 on 2G)
    u32 logs[2] = {0, 0};
    bool stayed = false;
    u32 stayed_idx = 0;
    for (int pass = 0; pass < 2; pass++) {
        line.clear();
        del_cnt = 0;
        del_arg = -1;
        pause_fn(0);                            // nothing left over from before
        drv_rsc_rx_flush();
        svc_gsm_install(1);
        svc_gsm.state = SVC_GSM_ST_IDLE;
        svc_gsm.cs_want = svc_gsm.cs_cur = (pick & 2) ? GSM_CS_UCS2 : GSM_CS_IRA;
        const u32 read = gsm_sms_in();
        pause_fn(0);
        if (svc_gsm.state != SVC_GSM_ST_IDLE) __builtin_trap();
        if (del_cnt && (!read || del_arg != static_cast<long>(svc_gsm.sms_idx))) __builtin_trap();
        if (read && svc_gsm.sms_idx == 0 && sys.gsm_hw_type != GSM_HW_V4 && del_cnt) __builtin_trap();
        app_db_log_rec_cnt_get(&logs[pass], "eve = 40", 0);
        // the second read may run another entry of the listing, never again the one that stayed
        if (pass == 0) {
            stayed = read && (del_fail || (svc_gsm.sms_idx == 0 && sys.gsm_hw_type != GSM_HW_V4));
            stayed_idx = svc_gsm.sms_idx;
        } else if (stayed && logs[1] != logs[0] && svc_gsm.sms_idx == stayed_idx) {
            __builtin_trap();
        }
        for (u32 i = 0; i < GSM_SMS_RUN_MAX; i++) {
            const gsm_sms_in_t &s = gsm_sms_in_var.run[i];
            if (gsm_sms_in_var.run_used[i] && (strnlen(s.num, sizeof(s.num)) == sizeof(s.num) ||
                                               strnlen(s.text, sizeof(s.text)) == sizeof(s.text)))
                __builtin_trap();
        }
    }
    svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
    svc_db_exec("DELETE FROM tbl_log", nullptr);
    return 0;
}
