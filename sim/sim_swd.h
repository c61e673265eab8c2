// sim_swd.h: the co-processor's Serial Wire Debug port on the simulated GPIO lines, bit by bit:
// the debug port (line reset, the switch sequence, requests, acknowledges, turnarounds, parity,
// posted access-port reads, sticky errors), a memory port over the target's flash, its flash
// controller and the core's debug registers, and a device-control port with security and mass
// erase. Faults can be injected: WAIT and FAULT answers, flash errors, a refused mass erase.
#pragma once
#include <vector>
#include "runtime/types.h"

// The assumptions about the target that the flasher leaves open, in one place.
struct sim_swd_cfg_t {
    u32 idcode = 0x2BA01477;            // designer 0x23B in bits 11..1
    u32 flash_size = 128 * 1024;
    u32 csw_reset = 0x23000040;         // memory port CSW after reset (top byte learnt by the flasher)
    u32 mdm_idr = 0x00A10000;           // identification of the device-control port
    u32 erase_polls = 3;                // device-control reads while a mass erase runs
    u32 fcmd_polls = 2;                 // status reads while a flash command runs
    u32 line_reset_ones = 50;           // clocks with SWDIO high that reset the line
};

// Device-control port: status bits and control bits as the model implements them.
inline constexpr u32 SIM_SWD_MDM_ST_ERASE_ACK = 1u << 0, SIM_SWD_MDM_ST_READY = 1u << 1,
                     SIM_SWD_MDM_ST_SECURE = 1u << 2, SIM_SWD_MDM_ST_RESET = 1u << 3;   // 1: held in reset

struct sim_swd_st_t {
    u32 line_reset_cnt;                 // line resets seen after the switch to SWD
    u32 connected_flg;                  // switch sequence seen and the line reset
    u32 contention_cnt;                 // clocks at which both sides drove SWDIO
    u32 proto_err_cnt;                  // malformed requests (start, parity, stop, park)
    u32 wdata_err_cnt;                  // write data with a wrong parity
    u32 ack_wait_cnt, ack_fault_cnt;    // WAIT and FAULT answers given
    u32 mass_erase_cnt;                 // mass erases done
    u32 erase_all_cnt;                  // erase-all commands of the flash controller done
    u32 prog_cnt;                       // longwords programmed
    u32 reset_cnt;                      // external reset assertions
    u32 halted_flg;                     // the core is halted
    u32 debugen_flg;                    // DHCSR debug enable
    u32 secured_flg;
    u32 dhcsr_wr_cnt;                   // DHCSR writes with the key
};

void sim_swd_reset(const sim_swd_cfg_t &cfg = sim_swd_cfg_t());     // a new target: flash erased (0xFF)
void sim_swd_secured_set(u32 on);           // security set until a mass erase
void sim_swd_flash_set(const std::vector<u8> &data);    // flash contents from address 0
std::vector<u8> sim_swd_flash_get(void);
void sim_swd_wait_set(u32 n);               // the next n requests are answered WAIT
void sim_swd_fault_set(u32 after);          // the request after `after` more OK ones: FAULT (sticky)
void sim_swd_silent_set(u32 on);            // nothing answers on the lines
void sim_swd_prog_err_set(u32 adr);         // programming this longword fails (0xFFFFFFFF: none)
void sim_swd_erase_err_set(u32 on);         // erase-all fails
void sim_swd_mass_erase_nak_set(u32 on);    // mass erase not acknowledged
sim_swd_st_t sim_swd_st_get(void);

// The hook of sim_gpio.cpp: called under its lock after a write or direction change of the
// programming lines with every line's value and direction; returns the level of SWDIO as seen
// on the input line.
u32 sim_swd_lines_upd(const u32 *io_val, const u32 *io_dir);
