// swd_ldr.cpp: the co-processor firmware upgrade over SWD: the firmware file cxyyzz is written
// word by word into the target's flash through its flash controller, with the carrier's identity
// words kept, progress pictures on the local screen, then the target is started and reset.
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/cen_hooks.h"
#include "runtime/platform.h"
#include "runtime/swd.h"

u32 svc_ldr_run_wait_ms = 2000;

namespace {
// The target's flash controller: status byte, then the command bytes (address, command, data).
constexpr u32 LDR_FSTAT = 0x40020000, LDR_FCCOB = 0x40020004, LDR_FCMD = 0x40020007;
constexpr u8 LDR_FSTAT_CCIF = 0x80, LDR_FSTAT_ACCERR = 0x20, LDR_FSTAT_FPVIOL = 0x10, LDR_FSTAT_MGSTAT0 = 0x01;
constexpr u8 LDR_FCMD_ERASE_ALL = 0x44, LDR_FCMD_PROGRAM_LONG = 0x06;
constexpr u32 LDR_POLL_MAX = 100000;            // status reads of one wait
constexpr u32 LDR_RESET_PULSE_US = 20000;

u32 ldr_pic_cnt(void)
{
    DIR *d = opendir(path_map(SVC_LDR_PIC_DIR).c_str());
    if (!d) return 0;
    u32 n = 0;
    while (struct dirent *e = readdir(d)) {
        size_t len = strlen(e->d_name);
        if (len >= 12 && !strncmp(e->d_name, "FW_upd_", 7) && !strcmp(e->d_name + len - 4, ".png") && n < SVC_LDR_PIC_MAX)
            n++;
    }
    closedir(d);
    return n;
}

// One memory command of the debugger; the data read lands in out.
u8 ldr_mem(u8 code, u32 size, u32 adr, const u8 *data, u32 n, u8 *out = nullptr)
{
    u8 *b = swd_var.cmd_buf;
    b[1] = code;
    b[2] = static_cast<u8>(size);
    b[3] = static_cast<u8>(n);
    b[4] = static_cast<u8>(adr >> 24);
    b[5] = static_cast<u8>(adr >> 16);
    b[6] = static_cast<u8>(adr >> 8);
    b[7] = static_cast<u8>(adr);
    if (data) memcpy(b + SWD_MEM_HDR, data, n);
    commandExec();
    if (b[0] == SWD_ST_OK && out) memcpy(out, b + 1, n);
    return b[0];
}

int ldr_fstat_rd(u8 *st) { return ldr_mem(f_CMD_SWD_DEBUG_FLA_RD, 1, LDR_FSTAT, nullptr, 1, st) == SWD_ST_OK; }
int ldr_fstat_wr(u8 v) { return ldr_mem(f_CMD_SWD_DEBUG_FLA_WR, 1, LDR_FSTAT, &v, 1) == SWD_ST_OK; }

// Waits for the command-complete flag, clearing access and protection errors on the way.
int ldr_idle_wait(void)
{
    for (u32 i = 0; i < LDR_POLL_MAX; i++) {
        u8 st = 0;
        if (!ldr_fstat_rd(&st)) return 0;
        if (st & (LDR_FSTAT_ACCERR | LDR_FSTAT_FPVIOL)) {
            if (!ldr_fstat_wr(LDR_FSTAT_ACCERR | LDR_FSTAT_FPVIOL)) return 0;
            continue;
        }
        if (st & LDR_FSTAT_CCIF) return 1;
    }
    return 0;
}

// Launches the loaded command and waits for it; 1 when it ended without an error flag.
int ldr_cmd_launch(void)
{
    if (!ldr_fstat_wr(LDR_FSTAT_CCIF)) return 0;
    for (u32 i = 0; i < LDR_POLL_MAX; i++) {
        u8 st = 0;
        if (!ldr_fstat_rd(&st)) return 0;
        if (st & LDR_FSTAT_CCIF) return !(st & (LDR_FSTAT_MGSTAT0 | LDR_FSTAT_FPVIOL | LDR_FSTAT_ACCERR));
    }
    return 0;
}

int ldr_erase_all(void)
{
    if (!ldr_idle_wait()) return 0;
    u8 cmd = LDR_FCMD_ERASE_ALL;
    if (ldr_mem(f_CMD_SWD_DEBUG_FLA_WR, 1, LDR_FCMD, &cmd, 1) != SWD_ST_OK) return 0;
    return ldr_cmd_launch();
}

int ldr_word_program(u32 adr, const u8 w[4])
{
    if (!ldr_idle_wait()) return 0;
    const u8 cmd[8] = {static_cast<u8>(adr), static_cast<u8>(adr >> 8), static_cast<u8>(adr >> 16),
                       LDR_FCMD_PROGRAM_LONG, w[0], w[1], w[2], w[3]};
    if (ldr_mem(f_CMD_SWD_DEBUG_FLA_WR, 4, LDR_FCCOB, cmd, sizeof(cmd)) != SWD_ST_OK) return 0;
    return ldr_cmd_launch();
}

// The carrier's identity in place of the image's words at 0x810 and 0x814.
void ldr_id_apply(u32 adr, u8 w[4], u32 mac, u32 seed)
{
    if (adr == SVC_LDR_ID_MAC_ADR)
        for (u32 i = 0; i < 4; i++) w[i] = static_cast<u8>((mac >> 1) >> (8 * i));
    if (adr == SVC_LDR_ID_SEED_ADR)
        for (u32 i = 0; i < 4; i++) w[i] = static_cast<u8>(seed >> (8 * (3 - i)));
}

int ldr_pic_show(u32 k)
{
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "fbv -i image/FW_upd_%02u.png &", static_cast<unsigned>(k));
    return my_system(cmd) == 0;
}

// Erases the target and writes the file; 1 when every word was written.
int ldr_flash(FILE *f, u32 size, u32 pic_n, u32 mac, u32 seed)
{
    if (!ldr_erase_all()) return 0;
    const u32 step = size / pic_n;
    u32 pic = 0;
    for (u32 adr = 0;; adr += 4) {
        while (pic < pic_n && adr >= pic * step)
            if (!ldr_pic_show(pic++)) return 0;
        u8 w[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        size_t got = fread(w, 1, 4, f);
        if (got == 0) break;
        ldr_id_apply(adr, w, mac, seed);
        if (!ldr_word_program(adr, w)) return 0;
        if (got < 4) break;
    }
    return 1;
}

void ldr_lines_off(void)
{
    swd_var.cmd_buf[1] = f_CMD_SET_TARGET;
    swd_var.cmd_buf[2] = SWD_TARGET_NONE;
    commandExec();
}

u8 ldr_proc(void)
{
    u32 pic_n = ldr_pic_cnt();
    if (pic_n == 0) {
        my_printf("[SLDR] view_n value failure\n");
        return SVC_LDR_RES_PIC;
    }
    std::string fw = path_map(SVC_LDR_FW_FILE);
    FILE *f = fopen(fw.c_str(), "rb");
    if (!f && access(fw.c_str(), F_OK) != 0) return SVC_LDR_RES_NONE;
    if (!f) {
        my_printf("[SLDR] Open file failure\n");
        return SVC_LDR_RES_FILE;
    }
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size == 0) {
        fclose(f);
        return SVC_LDR_RES_NONE;
    }
    if (size < 0 || size > 0x7FFFFFFF || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        my_printf("[SLDR] Open file failure\n");
        return SVC_LDR_RES_FILE;
    }
    u32 mac = 0, mac_alt = 0, seed = 0;
    if (!board_cen_carrier_id_get(&mac, &mac_alt, &seed)) {
        fclose(f);
        my_printf("[SLDR] Open DB failure\n");
        return SVC_LDR_RES_DEV;
    }
    swd_var = {};
    swd_opt_ini();
    ldr_lines_off();
    drv_hw_res_ext_ena(1);
    swd_var.reset_seen_flg = 1;
    u32 r = target_init_proc();
    drv_hw_res_ext_ena(0);
    if (r == SWD_ST_SECURED) {
        swd_var.cmd_buf[1] = f_CMD_SWD_MASS_ERA;
        commandExec();
        r = swd_var.cmd_buf[0] == SWD_ST_OK ? target_init_proc() : swd_var.cmd_buf[0];
    }
    int ok = r == 0 && ldr_flash(f, static_cast<u32>(size), pic_n, mac, seed);
    fclose(f);
    if (ok) {
        usleep(svc_ldr_run_wait_ms * 1000);
        swd_var.cmd_buf[1] = f_CMD_SWD_TARGET_RUN;
        commandExec();
        ok = swd_var.cmd_buf[0] == SWD_ST_OK;
    }
    ldr_lines_off();
    if (!ok) {
        my_printf("[SLDR] CARRIER upgrade failure\n");
        return SVC_LDR_RES_FAIL;
    }
    drv_hw_res_ext_ena(1);
    usleep(LDR_RESET_PULSE_US);
    drv_hw_res_ext_ena(0);
    my_printf("[SLDR] CARRIER reboot\n");
    return SVC_LDR_RES_OK;
}
}   // namespace

int svc_ldr_install(u32 /*flag*/)
{
    swd_var = {};
    return 1;
}

int svc_ldr_proc(u8 *res)
{
    u8 r = ldr_proc();
    if (res) *res = r;
    return 1;
}
