// swd.h: the co-processor firmware flasher. A small debugger core drives the co-processor's
// Serial Wire Debug port bit by bit on the board's GPIO lines: the command interpreter
// (swd_cmd.cpp), the SWD transactions and the line driver (swd_dap.cpp), and the flash sequence
// that writes the firmware file cxyyzz into the target's flash (swd_ldr.cpp).
// Everything here runs on MOD_APP's thread during the start sequence, before the other modules
// are enabled; the debugger's buffer and state belong to that sequence alone.
#pragma once
#include "runtime/types.h"

// ---- the flash sequence (swd_ldr.cpp) ----
enum svc_ldr_res_id_t : u8 {
    SVC_LDR_RES_NONE = 0,           // no firmware file (or an empty one): nothing done
    SVC_LDR_RES_OK = 1,             // written, target started, carrier restarted
    SVC_LDR_RES_FAIL = 2,           // the upgrade failed (target erased or half written)
    SVC_LDR_RES_FILE = 3,           // the firmware file could not be opened
    SVC_LDR_RES_PIC = 4,            // no progress pictures
    SVC_LDR_RES_DEV = 5,            // no carrier device record
};
inline constexpr const char *SVC_LDR_FW_FILE = "/home/user/new/cxyyzz";
inline constexpr const char *SVC_LDR_PIC_DIR = "/home/user/new/image";
inline constexpr u32 SVC_LDR_PIC_MAX = 255;
// Image offsets of the carrier's identity words.
inline constexpr u32 SVC_LDR_ID_MAC_ADR = 0x810, SVC_LDR_ID_SEED_ADR = 0x814;

// Clears the service's state; returns 1 (start-up with 1, shutdown with 0).
int svc_ldr_install(u32 flag);
// Runs the whole flash sequence; the outcome (svc_ldr_res_id_t) goes to *res. Returns 1.
// MOD_APP's thread only, with the co-processor link idle.
int svc_ldr_proc(u8 *res);

// The carrier identity (MAC, alternate MAC, seed) comes from the engine through
// board_cen_carrier_id_get (runtime/cen_hooks.h).

// Pause before the target is started, ms (2000; tests lower it).
extern u32 svc_ldr_run_wait_ms;

// ---- the debugger core (swd_cmd.cpp) ----
// Command buffer: byte 0 the status on return, byte 1 the command code, bytes 2.. parameters.
// Memory commands: byte 2 access size (1, 2, 4), byte 3 byte count, bytes 4..7 the target
// address (most significant byte first), then the data in target memory order. Register values
// travel most significant byte first.
inline constexpr u32 SWD_CMD_BUF_SIZE = 272;
inline constexpr u32 SWD_MEM_HDR = 8;                   // status, code, size, count, address
inline constexpr u32 SWD_OPT_SIZE = 11;

enum swd_cmd_id_t : u8 {
    f_CMD_GET_COMMAND_STATUS = 0, f_CMD_SET_TARGET = 1, f_CMD_SET_VDD = 2, f_CMD_DEBUG = 3,
    f_CMD_GET_BDM_STATUS = 4, f_CMD_GET_CAPABILITIES = 5, f_CMD_SET_OPTIONS = 6, f_CMD_CONTROL_PINS = 8,
    f_CMD_SWD_CONNECT = 15, f_CMD_SWD_MASS_ERA = 16, f_CMD_SWD_TARGET_RUN = 18,
    f_CMD_SWD_DEBUG_FLA_RD = 20, f_CMD_SWD_DEBUG_FLA_WR = 21, f_CMD_SWD_TARGET_INIT = 22,
    f_CMD_SWD_TARGET_STEP = 23, f_CMD_SWD_TARGET_GO = 24, f_CMD_SWD_TARGET_HALT = 25,
    f_CMD_SWD_WRITE_REG = 26, f_CMD_SWD_READ_REG = 27, f_CMD_SWD_WRITE_CREG = 28, f_CMD_SWD_READ_CREG = 29,
    f_CMD_SWD_WRITE_DREG = 30, f_CMD_SWD_READ_DREG = 31, f_CMD_SWD_WRITE_MEM = 32, f_CMD_SWD_READ_MEM = 33,
};
inline constexpr u8 SWD_CMD_COMMON_LAST = 14, SWD_CMD_LAST = 33;

enum swd_st_id_t : u8 {
    SWD_ST_OK = 0,                  // done
    SWD_ST_FAIL = 1,                // failed or invalid parameters
    SWD_ST_MASS_ERA_NAK = 2,        // mass erase not acknowledged
    SWD_ST_ILLEGAL = 4,             // illegal command
    SWD_ST_NO_ACK = 5,              // no valid acknowledge from the target
    SWD_ST_UNKNOWN_TARGET = 15,     // unknown target or wrong identification
    SWD_ST_WAIT = 30,               // the target kept answering "wait"
    SWD_ST_REG_NOT_READY = 48,      // core register not ready after 40 polls
    SWD_ST_SECURED = 50,            // the target is secured
    SWD_ST_FAULT = 52,              // the target answered "fault"
};

enum swd_target_id_t : u8 { SWD_TARGET_SWD = 9, SWD_TARGET_NONE = 255 };

struct swd_var_t {
    u8 cmd_buf[SWD_CMD_BUF_SIZE];   // the command, then its response
    u32 rsp_len;                    // length of the last response
    u8 target;                      // swd_target_id_t; 0 before any was selected
    u8 cmd_st;                      // status of the previous command
    u8 opt[SWD_OPT_SIZE];           // debugger options
    u8 csw_top;                     // top byte of the memory port's CSW
    u8 csw_top_flg;                 // csw_top learnt
    u8 reset_seen_flg;              // a target reset was made since the last status read
};
extern swd_var_t swd_var;

// Runs the command in swd_var.cmd_buf; stores the status in byte 0 and as the command status;
// returns the response length (1 after a failure).
u32 commandExec(void);
// f_CMD_SET_VDD, f_CMD_SET_TARGET 9, f_CMD_SWD_CONNECT, f_CMD_SWD_TARGET_INIT: 0 when all
// succeed, the status of the first that fails, 2 when a command could not be run.
u32 target_init_proc(void);
// Resets the options to their start values.
void swd_opt_ini(void);

// ---- the SWD transactions and the line driver (swd_dap.cpp) ----
// GPIO in/out lines: 3 SWDIO output value, 4 SWDIO output enable, 6 SWCLK, 7 SWDIO input.
inline constexpr u32 SWD_IO_DOUT = 3, SWD_IO_DOE = 4, SWD_IO_CLK = 6, SWD_IO_DIN = 7;
inline constexpr u32 SWD_WAIT_RETRY = 20;
inline constexpr u32 SWD_IDCODE_DESIGNER = 0x23B;       // bits 11..1 of IDCODE

void prog_dap_byte_out(u8 byte);    // 8 bits, least significant first
u8 prog_dap_byte_in(void);
void swd_lines_on(void);            // clock and SWDIO driven (SWD selected)
void swd_lines_off(void);           // SWDIO released, clock back to an input
void swd_dio_drive(u32 level);      // control pins: 0 low, 1 high
void swd_dio_release(void);

// Debug-port and access-port registers; 0 done or a swd_st_id_t.
enum swd_dp_reg_t : u8 { SWD_DP_IDCODE = 0x0, SWD_DP_ABORT = 0x0, SWD_DP_CTRL_STAT = 0x4, SWD_DP_SELECT = 0x8, SWD_DP_RDBUFF = 0xC };
u8 swd_connect(u32 *idcode);        // switch to SWD, line reset, IDCODE (designer checked)
u8 swd_dp_rd(u8 reg, u32 *val);
u8 swd_dp_wr(u8 reg, u32 val);
u8 swd_ap_rd(u32 select, u8 reg, u32 *val);     // SELECT, the AP read, RDBUFF
u8 swd_ap_wr(u32 select, u8 reg, u32 val);
u8 swd_sticky_clear(void);          // ABORT 0x1E
// Memory through the memory port: size 1, 2 or 4; n bytes in memory order, n a multiple of size.
u8 swd_mem_rd(u32 adr, u32 size, u8 *data, u32 n);
u8 swd_mem_wr(u32 adr, u32 size, const u8 *data, u32 n);
u8 swd_mem_word_rd(u32 adr, u32 *val);
u8 swd_mem_word_wr(u32 adr, u32 val);
