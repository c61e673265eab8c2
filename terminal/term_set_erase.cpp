// term_set_erase.cpp: the factory erase of the SET page. It runs on a thread of its own so that
// its answer leaves first: the factory-reset counter, the co-processor told to forget every radio
// and bus device, one second, then the configuration database, the custom voices (but the
// installer's 10000-19999) and the camera pictures removed by the program itself, and the reboot.
#include <dirent.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "terminal/term_set.h"

namespace {

constexpr u8 PSC_PDU_RF_DEV_DEL_ALL = 33, PSC_PDU_BUS_DEV_DEL_ALL = 68;

std::atomic<u32> erase_flg;         // an erase was started: the panel is going down

// The erase's steps on the board.
void erase_thread_start(void)
{
    try {
        std::thread(app_term_set_erase_run).detach();
    } catch (...) {
        my_printf("[TERM] app_term_menu_set_req_cfm: erase thread not started\n");
        erase_flg = 0;
    }
}
int erase_psc_req(u8 code, const u8 *data, u32 n) { return mod_psc_pdu_req_cfm(code, data, n, nullptr, 0, nullptr); }
void erase_wait_ms(u32 ms) { usleep(ms * 1000); }
void erase_reboot(void) { prog_reboot(); }

// Every file in dir removed; 1 when none is left behind (a missing folder has none).
u32 dir_files_kill(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d) return 1;
    u32 ok = 1;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string p = std::string(dir) + "/" + e->d_name;
        if (unlink(p.c_str()) != 0) ok = 0;
    }
    closedir(d);
    return ok;
}

}  // namespace

const term_set_erase_ops_t term_set_erase_board_ops = {
    .start = erase_thread_start, .fact_res_inc = prog_som_fact_res_inc, .psc_req = erase_psc_req,
    .wait_ms = erase_wait_ms, .reboot = erase_reboot,
};
const term_set_erase_ops_t *term_set_erase_ops = &term_set_erase_board_ops;

int app_term_set_erase_run(void)
{
    const term_set_erase_ops_t *ops = term_set_erase_ops;
    if (!ops->fact_res_inc()) {
        my_printf("[TERM] app_term_set_erase_run: factory-reset counter not raised, nothing erased\n");
        erase_flg = 0;
        return 0;
    }
    const u8 rf[4] = {0, 0, 0, 0}, bus[5] = {0, 0, 0, 0, 1};
    if (!ops->psc_req(PSC_PDU_RF_DEV_DEL_ALL, rf, sizeof(rf))) my_printf("[TERM] app_term_set_erase_run: radio devices not forgotten\n");
    if (!ops->psc_req(PSC_PDU_BUS_DEV_DEL_ALL, bus, sizeof(bus))) my_printf("[TERM] app_term_set_erase_run: bus devices not forgotten\n");
    ops->wait_ms(1000);
    // a journal must never be played into the fresh database of the next start
    for (const char *f : {"data/pnl.db-journal", SVC_DB_FILE_PATH})
        if (unlink(f) != 0 && access(f, F_OK) == 0) my_printf("[TERM] app_term_set_erase_run: %s not removed\n", f);
    app_info_audio_kill();
    if (!dir_files_kill("tvcc")) my_printf("DIR TVCC NOT ERASED!\n");
    my_printf("[TERM] app_term_set_erase_run: factory erase done, rebooting\n");
    ops->reboot();
    erase_flg = 0;                  // only a test's reboot returns
    return 1;
}

void app_term_set_erase_req(void)
{
    if (!erase_flg.exchange(1)) term_set_erase_ops->start();
}
