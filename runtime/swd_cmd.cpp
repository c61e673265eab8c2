// swd_cmd.cpp: the debugger's command interpreter: the common table (codes 0 to 14) and the SWD
// table (15 to 33, once the SWD target is selected), target initialisation, mass erase and run
// through the target's device-control access port.
#include <cstring>
#include "runtime/swd.h"

// Runs one debugger command at a time out of the shared buffer swd_var.cmd_buf. commandExec picks
// a handler by the code in byte 1; the handler reads its parameters from byte 2 on, drives the
// target through the swd_ functions and writes its response from byte 1, over the request. A
// status other than 0 cuts the response to the status byte. Commands 15 to 33 need the SWD target
// selected first, and target_init_proc issues the commands that select, connect and halt the
// target in the order they depend on.
swd_var_t swd_var;

namespace {
// A SELECT value holds the access port number in bits 31..24 and the register bank in bits 7..4,
// so these two address port 1, banks 0 and 0xF.
constexpr u32 SWD_SEL_MDM = 0x01000000, SWD_SEL_MDM_IDR = 0x010000F0;
constexpr u8 SWD_MDM_ST = 0x0, SWD_MDM_CTRL = 0x4, SWD_AP_IDR = 0xC;
constexpr u32 SWD_MDM_ST_ERASE_ACK = 1u << 0, SWD_MDM_ST_SECURE = 1u << 2, SWD_MDM_ST_RESET = 1u << 3;
constexpr u32 SWD_MDM_CTRL_ERASE = 1u << 0, SWD_MDM_CTRL_DBG_REQ = 1u << 2, SWD_MDM_CTRL_RESET = 1u << 3;
constexpr u32 SWD_DHCSR = 0xE000EDF0, SWD_DCRSR = 0xE000EDF4, SWD_DCRDR = 0xE000EDF8;
// The upper half 0xA05F is the key without which the core ignores a write to DHCSR. The low bits
// are debug enable (1), halt (2) and step (4), so halt is 1 + 2 = 3 and step is 1 + 4 = 5.
constexpr u32 SWD_DHCSR_RUN = 0xA05F0001, SWD_DHCSR_HALT = 0xA05F0003, SWD_DHCSR_STEP = 0xA05F0005;
constexpr u32 SWD_DHCSR_REGRDY = 1u << 16, SWD_DCRSR_WR = 1u << 16;
constexpr u32 SWD_REG_POLL_MAX = 40;
constexpr u32 SWD_MDM_POLL_MAX = 1000;          // device-control port polls of one wait
constexpr u8 SWD_BDM_ST = 68, SWD_BDM_ST_RESET = 70;
const u8 swd_caps[7] = {96, 32, 254, 0, 4, 10, 0};
const u8 swd_opt_def[SWD_OPT_SIZE] = {};

// The response overlays the parameters from byte 1 on, so a handler has to read its parameters
// before it stores a result.
u8 *buf = swd_var.cmd_buf;

u32 be32_get(const u8 *p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void be32_put(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

// Polls the device-control port's register until (value & msk) == want.
u8 mdm_wait(u8 reg, u32 msk, u32 want)
{
    for (u32 i = 0; i < SWD_MDM_POLL_MAX; i++) {
        u32 v = 0;
        // A failed transaction ends the wait at once with its own status; SWD_ST_FAIL means the
        // polls ran out while the link still worked.
        if (u8 st = swd_ap_rd(SWD_SEL_MDM, reg, &v)) return st;
        if ((v & msk) == want) return SWD_ST_OK;
    }
    return SWD_ST_FAIL;
}

// ---- the common table ----
u8 cmd_get_status(u32 *len)
{
    // commandExec stores cmd_st after the handler returns, so this is still the status of the
    // command before this one.
    buf[1] = swd_var.cmd_st;
    *len = 2;
    return SWD_ST_OK;
}

u8 cmd_set_target(u32 *)
{
    if (buf[2] == SWD_TARGET_SWD) {
        swd_lines_on();
        swd_var.target = SWD_TARGET_SWD;
        return SWD_ST_OK;
    }
    // Any other value, a wrong one included, releases the lines and leaves no SWD target selected,
    // so codes 15 to 33 are illegal until 9 is selected again.
    swd_lines_off();
    swd_var.target = SWD_TARGET_NONE;
    return buf[2] == SWD_TARGET_NONE ? SWD_ST_OK : SWD_ST_UNKNOWN_TARGET;
}

u8 cmd_set_vdd(u32 *) { return SWD_ST_OK; }

u8 cmd_debug(u32 *len)
{
    switch (buf[2]) {
    case 16: return SWD_ST_OK;
    case 18:
        if (swd_var.target != SWD_TARGET_SWD) return SWD_ST_FAIL;
        return swd_connect(nullptr);
    case 4:
        buf[1] = buf[2] = 0;
        *len = 3;
        return SWD_ST_OK;
    default: return SWD_ST_FAIL;
    }
}

u8 cmd_bdm_status(u32 *len)
{
    buf[1] = 0;
    buf[2] = swd_var.reset_seen_flg ? SWD_BDM_ST_RESET : SWD_BDM_ST;
    // Reading the status consumes the flag: a second read without a new reset in between reports
    // 68 instead of 70.
    swd_var.reset_seen_flg = 0;
    *len = 3;
    return SWD_ST_OK;
}

u8 cmd_capabilities(u32 *len)
{
    memcpy(buf + 1, swd_caps, sizeof(swd_caps));
    *len = 1 + sizeof(swd_caps);
    return SWD_ST_OK;
}

u8 cmd_set_options(u32 *)
{
    memcpy(swd_var.opt, buf + 2, SWD_OPT_SIZE);
    return SWD_ST_OK;
}

u8 cmd_control_pins(u32 *len)
{
    u32 req = static_cast<u32>(buf[2]) << 8 | buf[3];
    if (req == 0) {
        buf[1] = 0;
        buf[2] = 12;
        *len = 3;
        return SWD_ST_OK;
    }
    // Before any target was selected the request is checked for range and no line is touched.
    if (swd_var.target == 0) return req <= 15 ? SWD_ST_OK : SWD_ST_FAIL;
    if (swd_var.target != SWD_TARGET_SWD) return SWD_ST_FAIL;
    if (req & ~0x0C0Cu) return SWD_ST_FAIL;         // reset bits 2, 3 and SWDIO bits 10, 11 only
    // Bit 10 takes part in the SWDIO request and bit 11 tells how: 0x0800 drives low, 0x0C00
    // drives high, 0x0400 releases the line.
    switch (req & 0x0C00) {
    case 0x0800: swd_dio_drive(0); break;
    case 0x0C00: swd_dio_drive(1); break;
    case 0x0400: swd_dio_release(); break;
    default: break;
    }
    return SWD_ST_OK;
}

u8 cmd_illegal(u32 *) { return SWD_ST_ILLEGAL; }

// ---- the SWD table ----
u8 cmd_swd_connect(u32 *)
{
    if (u8 st = swd_connect(nullptr)) return st;
    // Errors left over in the debug port would make later access-port transactions fault, so they
    // are cleared as soon as the link is up.
    return swd_sticky_clear();
}

u8 cmd_swd_mass_era(u32 *)
{
    u32 ctrl = SWD_MDM_CTRL_RESET;
    if (u8 st = swd_ap_wr(SWD_SEL_MDM, SWD_MDM_CTRL, ctrl)) return st;
    if (u8 st = mdm_wait(SWD_MDM_ST, SWD_MDM_ST_RESET, SWD_MDM_ST_RESET)) return st;
    // The reset request stays set in the same word, so asking for the erase does not let go of the
    // reset.
    ctrl |= SWD_MDM_CTRL_ERASE;
    if (u8 st = swd_ap_wr(SWD_SEL_MDM, SWD_MDM_CTRL, ctrl)) return st;
    u32 v = 0;
    if (u8 st = swd_ap_rd(SWD_SEL_MDM, SWD_MDM_ST, &v)) return st;
    // The acknowledge is read once, right after the request; without it the wait for the end of
    // the erase is not entered.
    if (!(v & SWD_MDM_ST_ERASE_ACK)) return SWD_ST_MASS_ERA_NAK;
    // The erase bit reads back as 0 once the erase has ended, so the control register is polled
    // here and not the status register.
    if (u8 st = mdm_wait(SWD_MDM_CTRL, SWD_MDM_CTRL_ERASE, 0)) return st;
    if (u8 st = swd_ap_wr(SWD_SEL_MDM, SWD_MDM_CTRL, 0)) return st;
    return mdm_wait(SWD_MDM_ST, SWD_MDM_ST_RESET, 0);
}

u8 cmd_swd_target_run(u32 *len)
{
    // Drops the debug request that cmd_swd_target_init left set, before the core is told to run.
    if (u8 st = swd_ap_wr(SWD_SEL_MDM, SWD_MDM_CTRL, 0)) return st;
    if (u8 st = swd_mem_word_wr(SWD_DHCSR, SWD_DHCSR_RUN)) return st;
    u32 v = 0;
    if (u8 st = swd_ap_rd(SWD_SEL_MDM, SWD_MDM_ST, &v)) return st;
    be32_put(buf + 1, v);
    *len = 5;
    return SWD_ST_OK;
}

u8 cmd_swd_target_init(u32 *)
{
    // Bits 30 and 28 request power for the system and debug domains, which access-port
    // transactions depend on; this therefore comes before them.
    if (u8 st = swd_dp_wr(SWD_DP_CTRL_STAT, 0x50000000)) return st;
    u32 v = 0;
    if (u8 st = swd_dp_rd(SWD_DP_CTRL_STAT, &v)) return st;
    if (u8 st = swd_ap_rd(SWD_SEL_MDM_IDR, SWD_AP_IDR, &v)) return st;
    // The top byte of CSW is learnt once and put back by mem_setup in each CSW it writes, so
    // changing the access size keeps the port's own settings.
    if (!swd_var.csw_top_flg) {
        if (u8 st = swd_ap_rd(0, 0x0, &v)) return st;
        swd_var.csw_top = static_cast<u8>(v >> 24);
        swd_var.csw_top_flg = 1;
    }
    if (u8 st = swd_ap_rd(SWD_SEL_MDM, SWD_MDM_ST, &v)) return st;
    // Tested before the first memory access, so the caller gets SWD_ST_SECURED and can choose a
    // mass erase, not a failure from the memory port.
    if (v & SWD_MDM_ST_SECURE) return SWD_ST_SECURED;
    if (u8 st = swd_mem_word_wr(SWD_DHCSR, SWD_DHCSR_HALT)) return st;
    return swd_ap_wr(SWD_SEL_MDM, SWD_MDM_CTRL, SWD_MDM_CTRL_DBG_REQ);
}

u8 dhcsr_wr(u32 v) { return swd_mem_word_wr(SWD_DHCSR, v); }
u8 cmd_swd_target_step(u32 *) { return dhcsr_wr(SWD_DHCSR_STEP); }
u8 cmd_swd_target_go(u32 *) { return dhcsr_wr(SWD_DHCSR_RUN); }
u8 cmd_swd_target_halt(u32 *) { return dhcsr_wr(SWD_DHCSR_HALT); }

u8 reg_ready_wait(void)
{
    // Bounded to 40 reads, so a core that does not complete the transfer yields
    // SWD_ST_REG_NOT_READY and not an endless loop.
    for (u32 i = 0; i < SWD_REG_POLL_MAX; i++) {
        u32 v = 0;
        if (u8 st = swd_mem_word_rd(SWD_DHCSR, &v)) return st;
        if (v & SWD_DHCSR_REGRDY) return SWD_ST_OK;
    }
    return SWD_ST_REG_NOT_READY;
}

// {u8 register, u32 value}
u8 cmd_swd_write_reg(u32 *)
{
    // The value goes into DCRDR first, because the write to DCRSR starts the transfer into the
    // register.
    if (u8 st = swd_mem_word_wr(SWD_DCRDR, be32_get(buf + 3))) return st;
    if (u8 st = swd_mem_word_wr(SWD_DCRSR, SWD_DCRSR_WR | (buf[2] & 0x7F))) return st;
    return reg_ready_wait();
}

// {u8 register} -> {u32 value}
u8 cmd_swd_read_reg(u32 *len)
{
    if (u8 st = swd_mem_word_wr(SWD_DCRSR, buf[2] & 0x7Fu)) return st;
    // DCRDR holds the register's value only after the ready flag is set; reading it sooner could
    // return old data.
    if (u8 st = reg_ready_wait()) return st;
    u32 v = 0;
    if (u8 st = swd_mem_word_rd(SWD_DCRDR, &v)) return st;
    be32_put(buf + 1, v);
    *len = 5;
    return SWD_ST_OK;
}

// {u8 access port, u8 register address, u32 value}
u8 cmd_swd_write_creg(u32 *)
{
    // Port 1 with address 0xFC gives SELECT 0x010000F0 and register 0xC: the high digit chooses
    // the bank, bits 3..2 the register in it.
    u32 sel = static_cast<u32>(buf[2]) << 24 | (buf[3] & 0xF0u);
    return swd_ap_wr(sel, buf[3] & 0x0C, be32_get(buf + 4));
}

u8 cmd_swd_read_creg(u32 *len)
{
    u32 sel = static_cast<u32>(buf[2]) << 24 | (buf[3] & 0xF0u), v = 0;
    if (u8 st = swd_ap_rd(sel, buf[3] & 0x0C, &v)) return st;
    be32_put(buf + 1, v);
    *len = 5;
    return SWD_ST_OK;
}

// {u8 index: 0 ABORT or IDCODE, 1 CTRL/STAT, 2 SELECT, 3 RDBUFF; u32 value}
u8 cmd_swd_write_dreg(u32 *)
{
    if (buf[2] > 3) return SWD_ST_FAIL;
    // The index becomes the register address: 2 << 2 = 8 is SELECT. An index above 3 would run
    // past the two address bits of a request.
    return swd_dp_wr(static_cast<u8>(buf[2] << 2), be32_get(buf + 3));
}

u8 cmd_swd_read_dreg(u32 *len)
{
    if (buf[2] > 3) return SWD_ST_FAIL;
    u32 v = 0;
    if (u8 st = swd_dp_rd(static_cast<u8>(buf[2] << 2), &v)) return st;
    be32_put(buf + 1, v);
    *len = 5;
    return SWD_ST_OK;
}

u8 cmd_swd_write_mem(u32 *)
{
    // The count is one byte, so at most 8 + 255 = 263 bytes of the 272-byte buffer are used. Size
    // and alignment are checked in swd_mem_wr.
    u32 n = buf[3];
    return swd_mem_wr(be32_get(buf + 4), buf[2], buf + SWD_MEM_HDR, n);
}

u8 cmd_swd_read_mem(u32 *len)
{
    u32 n = buf[3];
    // Reading into a local array leaves the request in the buffer intact when the transfer fails
    // part way.
    u8 data[256];
    if (u8 st = swd_mem_rd(be32_get(buf + 4), buf[2], data, n)) return st;
    memcpy(buf + 1, data, n);
    *len = 1 + n;
    return SWD_ST_OK;
}

typedef u8 (*swd_cmd_fn_t)(u32 *len);      // status; the response data from buf[1], its length

const swd_cmd_fn_t swd_cmd_common_tbl[SWD_CMD_COMMON_LAST + 1] = {
    cmd_get_status, cmd_set_target, cmd_set_vdd, cmd_debug, cmd_bdm_status, cmd_capabilities,
    cmd_set_options, cmd_illegal, cmd_control_pins, cmd_illegal, cmd_illegal, cmd_illegal,
    cmd_illegal, cmd_illegal, cmd_illegal,
};
// Entry 0 is code 15, so the order must follow swd_cmd_id_t. Codes 20 and 21 share their handlers
// with 33 and 32.
const swd_cmd_fn_t swd_cmd_swd_tbl[SWD_CMD_LAST - SWD_CMD_COMMON_LAST] = {
    cmd_swd_connect, cmd_swd_mass_era, cmd_illegal, cmd_swd_target_run, cmd_illegal,
    cmd_swd_read_mem, cmd_swd_write_mem, cmd_swd_target_init, cmd_swd_target_step, cmd_swd_target_go,
    cmd_swd_target_halt, cmd_swd_write_reg, cmd_swd_read_reg, cmd_swd_write_creg, cmd_swd_read_creg,
    cmd_swd_write_dreg, cmd_swd_read_dreg, cmd_swd_write_mem, cmd_swd_read_mem,
};
}   // namespace

void swd_opt_ini(void)
{
    memcpy(swd_var.opt, swd_opt_def, SWD_OPT_SIZE);
}

u32 commandExec(void)
{
    u8 code = buf[1];
    u32 len = 1;
    u8 st = SWD_ST_ILLEGAL;
    bool swd_cmd = false;
    if (code <= SWD_CMD_COMMON_LAST) {
        st = swd_cmd_common_tbl[code](&len);
    } else if (code <= SWD_CMD_LAST && swd_var.target == SWD_TARGET_SWD) {
        swd_cmd = true;
        // Code 20 gives 20 - 14 - 1 = 5, the memory read.
        st = swd_cmd_swd_tbl[code - SWD_CMD_COMMON_LAST - 1](&len);
    }
    if (st != SWD_ST_OK) {
        len = 1;
        // A fault leaves sticky flags that would fail the next command too. The result of the
        // clearing is dropped so that the first error is the one reported.
        if (swd_cmd && st != SWD_ST_ILLEGAL) swd_sticky_clear();
    }
    buf[0] = st;
    swd_var.cmd_st = st;
    swd_var.rsp_len = len;
    return len;
}

u32 target_init_proc(void)
{
    static const u8 seq[][2] = {
        {f_CMD_SET_VDD, 0}, {f_CMD_SET_TARGET, SWD_TARGET_SWD}, {f_CMD_SWD_CONNECT, 0}, {f_CMD_SWD_TARGET_INIT, 0},
    };
    for (const auto &s : seq) {
        buf[1] = s[0];
        buf[2] = s[1];
        if (commandExec() == 0) return 2;
        // Stops at the first failure with the target still selected, so after SWD_ST_SECURED a
        // mass erase can be sent and the sequence run again.
        if (buf[0] != SWD_ST_OK) return buf[0];
    }
    return 0;
}
