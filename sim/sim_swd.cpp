// sim_swd.cpp: the SWD target model behind the simulated programming lines. The host's bits are
// taken at rising clock edges while it drives SWDIO (line 4 high); the target puts its bits on
// the input line (7) at falling edges. A released line reads high (pull-up).
#include "sim/sim_swd.h"
#include <deque>
#include <mutex>
#include "runtime/drivers/drv_hw.h"

namespace {
constexpr u32 DP_STICKYORUN = 1u << 1, DP_STICKYCMP = 1u << 4, DP_STICKYERR = 1u << 5, DP_WDATAERR = 1u << 7;
constexpr u32 DP_CDBGPWRUPREQ = 1u << 28, DP_CSYSPWRUPREQ = 1u << 30;
constexpr u32 MEM_IDR = 0x24770011;
constexpr u32 DHCSR = 0xE000EDF0, DCRSR = 0xE000EDF4, DCRDR = 0xE000EDF8;
constexpr u32 FTFx = 0x40020000;
constexpr u8 FS_CCIF = 0x80, FS_ACCERR = 0x20, FS_FPVIOL = 0x10, FS_MGSTAT0 = 0x01;
// Marks fault_after and prog_err_adr as unarmed. Zero could not do so, since 0 is a real address
// and fault_after 0 faults the next request.
constexpr u32 NONE = 0xFFFFFFFF;

struct swd_model_t {
    std::mutex mx;
    sim_swd_cfg_t cfg;
    // lines
    u32 clk;
    u32 res_low;
    // link layer
    u32 swd_flg, ready_flg, lockout_flg, idle_flg, need_id_flg;
    u32 ones, sr, seq_bits;             // clocks high; the last 16 bits; bits since a reset run
    u32 seq_err_cnt;                    // malformed requests among those bits
    u32 req, req_n;
    std::deque<int> slots;              // target slots: 0/1 driven, -1 released
    // The target's level since the last falling edge, 0 or 1; -1 when it has released the line.
    int tdrive;
    // A write passes from pending (acknowledged, slots still being clocked) to its phase (33 host
    // bits gathered in w_bits, w_n counting them).
    u32 wr_pend_flg, wr_phase_flg, w_ap, w_adr, w_n;
    u64 w_bits;
    // debug port
    u32 ctrl, select, rdbuff, sticky;
    // memory port
    u32 csw, tar;
    // device-control port
    u32 mdm_ctrl, erase_left, erase_ack;
    // core
    u32 dhcsr_ctl, dcrdr, regs[32];
    // flash controller and flash
    u8 fstat, fccob[8];
    // Status reads left until the running command shows as complete.
    u32 fbusy;
    std::vector<u8> flash;
    // injected faults
    u32 wait_n, fault_after, silent, prog_err_adr, erase_err, nak;
    sim_swd_st_t st;
};

swd_model_t &m(void);

// Has to set every plain field: the object from new starts with them indeterminate.
void model_reset(swd_model_t &s, const sim_swd_cfg_t &cfg)
{
    s.cfg = cfg;
    s.clk = 1;
    s.res_low = 0;
    s.swd_flg = s.ready_flg = s.lockout_flg = s.idle_flg = s.need_id_flg = 0;
    s.ones = s.sr = s.seq_err_cnt = 0;
    // 16 means no window is open, so a switch sequence counts only after a run of ones has ended.
    s.seq_bits = 16;
    s.req = s.req_n = 0;
    s.slots.clear();
    s.tdrive = -1;
    s.wr_pend_flg = s.wr_phase_flg = s.w_ap = s.w_adr = s.w_n = 0;
    s.w_bits = 0;
    s.ctrl = s.select = s.rdbuff = s.sticky = 0;
    s.csw = cfg.csw_reset;
    s.tar = 0;
    s.mdm_ctrl = s.erase_left = s.erase_ack = 0;
    s.dhcsr_ctl = s.dcrdr = 0;
    for (u32 &r : s.regs) r = 0;
    s.fstat = FS_CCIF;
    for (u8 &b : s.fccob) b = 0;
    s.fbusy = 0;
    s.flash.assign(cfg.flash_size, 0xFF);
    s.wait_n = s.silent = s.erase_err = s.nak = 0;
    s.fault_after = s.prog_err_adr = NONE;
    s.st = {};
}

swd_model_t &m(void)
{
    static swd_model_t *v = [] {
        auto *p = new swd_model_t;          // never destroyed: lines may move during exit
        model_reset(*p, sim_swd_cfg_t());
        return p;
    }();
    return *v;
}

// The bit that makes the number of ones even: 1 for a value with an odd count of them.
u32 parity(u32 v) { return static_cast<u32>(__builtin_parity(v)); }

// Queues a released turnaround slot, then the acknowledge with its low bit first: ack 1 gives -1,
// 1, 0, 0.
void push_ack(swd_model_t &s, u32 ack)
{
    s.slots.push_back(-1);
    for (u32 i = 0; i < 3; i++) s.slots.push_back((ack >> i) & 1);
}

// ---- the target's memory ----
void mass_erase_step(swd_model_t &s)
{
    // The erase advances only when the host polls the device-control port. With erase_left 3, two
    // reads still show it running; the third finishes it before its value is formed.
    if (s.erase_left && --s.erase_left == 0) {
        s.flash.assign(s.cfg.flash_size, 0xFF);
        s.st.secured_flg = 0;
        s.mdm_ctrl &= ~1u;
        s.st.mass_erase_cnt++;
    }
}

// The registers hold each word low byte first, so the command is byte 3. A word write of
// 0x06001234 to FTFx + 4 gives command 0x06 and address 0x1234.
void fcmd_run(swd_model_t &s)
{
    const u8 cmd = s.fccob[3];
    if (cmd == 0x44) {
        if (s.erase_err) {
            s.fstat |= FS_MGSTAT0;
            return;
        }
        // Unlike the mass erase, this leaves secured_flg as it is.
        s.flash.assign(s.cfg.flash_size, 0xFF);
        s.st.erase_all_cnt++;
        return;
    }
    if (cmd == 0x06) {
        u32 adr = static_cast<u32>(s.fccob[2]) << 16 | s.fccob[1] << 8 | s.fccob[0];
        // The address has 24 bits at most, so adding 4 cannot wrap.
        if ((adr & 3) || adr + 4 > s.cfg.flash_size) {
            s.fstat |= FS_ACCERR;
            return;
        }
        if (adr == s.prog_err_adr) {
            s.fstat |= FS_MGSTAT0;
            return;
        }
        for (u32 i = 0; i < 4; i++) {
            s.flash[adr + i] &= s.fccob[4 + i];             // programming clears bits only
            // Programming 0x3C over 0xF0 leaves 0x30, which differs from the data and so raises
            // the error. The remaining bytes are still programmed.
            if (s.flash[adr + i] != s.fccob[4 + i]) s.fstat |= FS_MGSTAT0;
        }
        s.st.prog_cnt++;
        return;
    }
    s.fstat |= FS_ACCERR;
}

// 1 read; 0 a bus error.
int byte_rd(swd_model_t &s, u32 a, u8 *b)
{
    if (a < s.cfg.flash_size) {
        *b = s.flash[a];
        return 1;
    }
    if (a == FTFx) {
        // Polling is what ends a command: with fbusy 2 the first read shows CCIF clear and the
        // second shows it set.
        if (s.fbusy && --s.fbusy == 0) s.fstat |= FS_CCIF;
        *b = s.fstat;
        return 1;
    }
    if (a > FTFx && a < FTFx + 4) {
        *b = 0;
        return 1;
    }
    if (a >= FTFx + 4 && a < FTFx + 12) {
        *b = s.fccob[a - FTFx - 4];
        return 1;
    }
    return 0;
}

// 1 written, 0 a bus error. The bytes FTFx + 1 to FTFx + 3 can be read but not written, so a word
// write to FTFx applies its first byte and then fails.
int byte_wr(swd_model_t &s, u32 a, u8 b)
{
    if (a == FTFx) {
        // Writing a one clears an error flag. This comes before the start check, so a single write
        // of 0xB0 can clear old errors and start a command.
        s.fstat = static_cast<u8>(s.fstat & ~(b & (FS_ACCERR | FS_FPVIOL)));
        if ((b & FS_CCIF) && (s.fstat & FS_CCIF) && !(s.fstat & (FS_ACCERR | FS_FPVIOL))) {
            // The old result is dropped here, so MGSTAT0 describes the latest command only.
            s.fstat = static_cast<u8>(s.fstat & ~(FS_CCIF | FS_MGSTAT0));
            fcmd_run(s);
            // The command has already taken effect; only its completion flag is delayed. With
            // fcmd_polls 0 it is complete at once.
            s.fbusy = s.cfg.fcmd_polls;
            if (!s.fbusy) s.fstat |= FS_CCIF;
        }
        return 1;
    }
    if (a >= FTFx + 4 && a < FTFx + 12) {
        if (!(s.fstat & FS_CCIF)) s.fstat |= FS_ACCERR;      // a command is running
        else s.fccob[a - FTFx - 4] = b;
        return 1;
    }
    return 0;                               // flash and unmapped addresses: bus error
}

// Bit 16 is always set because a register transfer finishes within the write to DCRSR. A halted
// core with control bits 3 reads 0x00030003.
u32 dhcsr_get(swd_model_t &s)
{
    return (s.dhcsr_ctl & 0xF) | 1u << 16 | (s.st.halted_flg ? 1u << 17 : 0);
}

// These answer whole-word accesses only; smaller ones go through the byte functions.
int word_reg(u32 a) { return a == DHCSR || a == DCRSR || a == DCRDR; }

int word_reg_rd(swd_model_t &s, u32 a, u32 *v)
{
    *v = a == DHCSR ? dhcsr_get(s) : a == DCRDR ? s.dcrdr : 0;
    return 1;
}

int word_reg_wr(swd_model_t &s, u32 a, u32 v)
{
    if (a == DHCSR) {
        if ((v >> 16) != 0xA05F) return 1;              // no key: ignored
        s.st.dhcsr_wr_cnt++;
        s.dhcsr_ctl = v & 0xF;
        s.st.debugen_flg = v & 1;
        // Halting needs bits 0 and 1 together: 0xA05F0003 halts the core, 0xA05F0001 lets it run.
        s.st.halted_flg = (v & 1) && (v & 2) ? 1 : 0;
    } else if (a == DCRSR) {
        // Bit 16 selects a write to the core register, so DCRDR must be loaded first. Without it
        // the register is copied to DCRDR for a later read.
        if (v & (1u << 16)) s.regs[v & 31] = s.dcrdr;
        else s.dcrdr = s.regs[v & 31];
    } else {
        s.dcrdr = v;
    }
    return 1;
}

// The memory port's data access at TAR with CSW's size; 1 done, 0 a bus error.
int drw_access(swd_model_t &s, u32 *v, int wr)
{
    const u32 code = s.csw & 7;
    if (code > 2) return 0;
    const u32 size = 1u << code, a = s.tar;
    if (a % size) return 0;
    int ok = 1;
    if (size == 4 && word_reg(a)) {
        ok = wr ? word_reg_wr(s, a, *v) : word_reg_rd(s, a, v);
    } else {
        u32 r = 0;
        // Stops at the first refused byte; bytes already written stay written.
        for (u32 k = 0; k < size && ok; k++) {
            // Data sits in the byte lanes of its address: a halfword at 0x102 uses shifts 16 and
            // 24, the upper half of the value.
            u32 sh = 8 * ((a + k) & 3);
            if (wr) {
                ok = byte_wr(s, a + k, static_cast<u8>(*v >> sh));
            } else {
                u8 b = 0;
                ok = byte_rd(s, a + k, &b);
                r |= static_cast<u32>(b) << sh;
            }
        }
        if (!wr) *v = r;
    }
    // TAR also advances after a refused byte, but not after the early returns for a bad size or
    // alignment.
    if (((s.csw >> 4) & 3) == 1) s.tar += size;
    return ok;
}

// ---- access ports ----
u32 ap_rd(swd_model_t &s, u32 apsel, u32 a)
{
    u32 v = 0;
    if (apsel == 0) {
        switch (a) {
        case 0x00: v = s.csw; break;
        case 0x04: v = s.tar; break;
        case 0x0C:
            // The acknowledge for this request is already queued as OK, so the host learns of the
            // error from the next request that is not exempt.
            if (!drw_access(s, &v, 0)) s.sticky |= DP_STICKYERR;
            break;
        case 0xFC: v = MEM_IDR; break;
        default: break;
        }
    } else if (apsel == 1) {
        switch (a) {
        case 0x00:
            mass_erase_step(s);
            v = (s.erase_ack ? SIM_SWD_MDM_ST_ERASE_ACK : 0) | SIM_SWD_MDM_ST_READY |
                (s.st.secured_flg ? SIM_SWD_MDM_ST_SECURE : 0) |
                ((s.mdm_ctrl & 8) || s.res_low ? SIM_SWD_MDM_ST_RESET : 0);
            break;
        case 0x04:
            mass_erase_step(s);
            v = s.mdm_ctrl;
            break;
        case 0xFC: v = s.cfg.mdm_idr; break;
        default: break;
        }
    }
    return v;
}

void ap_wr(swd_model_t &s, u32 apsel, u32 a, u32 v)
{
    if (apsel == 0) {
        switch (a) {
        case 0x00: s.csw = v; break;
        case 0x04: s.tar = v; break;
        case 0x0C:
            if (!drw_access(s, &v, 1)) s.sticky |= DP_STICKYERR;
            break;
        default: break;
        }
    } else if (apsel == 1 && a == 0x04) {
        // Bit 0 belongs to the model while an erase runs: the host can neither clear it nor
        // restart the countdown.
        const u32 erasing = s.erase_left ? 1u : 0u;
        const u32 start = (v & 1) && !erasing;
        s.mdm_ctrl = (v & 0x0E) | erasing;
        if (!(v & 8)) s.erase_ack = 0;
        if (start) {
            // An erase starts only with the target held in reset, by control bit 3 or by the reset
            // line. Otherwise the request is dropped without an acknowledge.
            const u32 in_reset = (v & 8) || s.res_low;
            if (!s.nak && in_reset) {
                s.erase_ack = 1;
                s.mdm_ctrl |= 1;
                // Zero polls still needs a count of 1, so that the step on the next line completes
                // the erase within this write.
                s.erase_left = s.cfg.erase_polls ? s.cfg.erase_polls : 1;
                if (!s.cfg.erase_polls) mass_erase_step(s);
            }
        }
    }
}

// ---- debug port ----
u32 dp_rd(swd_model_t &s, u32 a)
{
    switch (a) {
    case 0x0:
        s.need_id_flg = 0;
        return s.cfg.idcode;
    case 0x4:
        // Power-up requests are acknowledged at once, each in the bit above it: ctrl 0x50000000
        // reads as 0xF0000000 plus the sticky flags.
        return (s.ctrl & (DP_CDBGPWRUPREQ | DP_CSYSPWRUPREQ)) | (s.ctrl & DP_CDBGPWRUPREQ ? 1u << 29 : 0) |
               (s.ctrl & DP_CSYSPWRUPREQ ? 1u << 31 : 0) | s.sticky;
    case 0xC: return s.rdbuff;
    default: return 0;
    }
}

void dp_wr(swd_model_t &s, u32 a, u32 v)
{
    switch (a) {
    case 0x0:
        // The clear bits are not at the positions of the flags they clear; writing 0x1E clears all
        // four.
        if (v & 2) s.sticky &= ~DP_STICKYCMP;
        if (v & 4) s.sticky &= ~DP_STICKYERR;
        if (v & 8) s.sticky &= ~DP_WDATAERR;
        if (v & 16) s.sticky &= ~DP_STICKYORUN;
        break;
    case 0x4: s.ctrl = v & (DP_CDBGPWRUPREQ | DP_CSYSPWRUPREQ); break;
    case 0x8: s.select = v; break;
    default: break;
    }
}

// Neither data slots nor a write phase follow, so the host's next driven bits are read as a new
// request.
void fault(swd_model_t &s)
{
    s.st.ack_fault_cnt++;
    push_ack(s, 4);
    s.slots.push_back(-1);
}

// A well-formed request has arrived: queue the acknowledge and the data slots.
void request(swd_model_t &s, u32 r)
{
    // Bits arrive low first: start, port, read, two address bits, parity, stop, park. 0xA5 is thus
    // a debug port read of address 0.
    const u32 ap = (r >> 1) & 1, rd = (r >> 2) & 1, a2 = (r >> 3) & 1, a3 = (r >> 4) & 1;
    if (!(r & 1) || (r & 0x40) || !(r & 0x80) || ((r >> 5) & 1) != (ap ^ rd ^ a2 ^ a3)) {
        if (r != 0xFF) {                            // all ones: the start of a line reset
            s.st.proto_err_cnt++;
            if (s.seq_bits < 16) s.seq_err_cnt++;
        }
        s.lockout_flg = 1;                  // until the next line reset
        return;
    }
    const u32 adr = a2 << 2 | a3 << 3;
    // With nothing queued the target stays off the line, which reads high once the host lets go.
    if (s.silent) return;
    if (s.need_id_flg && (ap || !rd || adr != 0)) {
        s.st.proto_err_cnt++;
        s.lockout_flg = 1;
        return;
    }
    // Comes before the fault checks, so a wait uses up none of the fault_after count and even
    // exempt requests get it.
    if (s.wait_n) {
        s.wait_n--;
        s.st.ack_wait_cnt++;
        push_ack(s, 2);
        s.slots.push_back(-1);
        return;
    }
    // These pass despite a sticky error; without them the host could not read the status or clear
    // the error.
    const bool exempt = !ap && ((rd && (adr == 0x0 || adr == 0x4)) || (!rd && adr == 0x0));
    const u32 apsel = s.select >> 24;
    if (!exempt) {
        bool f = (s.sticky & (DP_STICKYERR | DP_WDATAERR)) != 0;
        // With fault_after 2, two requests that are not exempt pass, the third faults, and the
        // trigger is disarmed.
        if (s.fault_after == 0) {
            f = true;
            s.fault_after = NONE;
        }
        // the memory port needs the debug power; a secured target refuses memory accesses
        if (ap && apsel == 0 && !(s.ctrl & DP_CDBGPWRUPREQ)) f = true;
        // Only the data register is refused, so CSW and TAR stay usable on a secured target.
        if (ap && apsel == 0 && ((s.select & 0xF0) | adr) == 0x0C && s.st.secured_flg) f = true;
        if (f) {
            // A fault caused by DP_WDATAERR sets this flag too, so the host must then clear both.
            s.sticky |= DP_STICKYERR;
            fault(s);
            return;
        }
        if (s.fault_after != NONE) s.fault_after--;
    }
    push_ack(s, 1);
    if (rd) {
        u32 v;
        if (ap) {
            v = s.rdbuff;                   // posted: the previous access port read
            // The value is returned by the next access port read, or by reading debug port address
            // 0xC, which starts no new access.
            s.rdbuff = ap_rd(s, apsel, (s.select & 0xF0) | adr);
        } else {
            v = dp_rd(s, adr);
        }
        for (u32 i = 0; i < 32; i++) s.slots.push_back((v >> i) & 1);
        s.slots.push_back(static_cast<int>(parity(v)));
    } else {
        // The write is carried out only in wdata_done, once its 33 bits are in.
        s.wr_pend_flg = 1;
        s.w_ap = ap;
        s.w_adr = adr;
    }
    s.slots.push_back(-1);
}

void wdata_done(swd_model_t &s)
{
    s.wr_phase_flg = 0;
    const u32 v = static_cast<u32>(s.w_bits), p = static_cast<u32>(s.w_bits >> 32) & 1;
    // The value is dropped although the request was acknowledged; the sticky flag faults the next
    // request that is not exempt.
    if (p != parity(v)) {
        s.st.wdata_err_cnt++;
        s.sticky |= DP_WDATAERR;
        return;
    }
    if (s.w_ap) ap_wr(s, s.select >> 24, (s.select & 0xF0) | s.w_adr, v);
    else dp_wr(s, s.w_adr, v);
}

// Resets the link only: power requests, SELECT, sticky errors and memory keep their values.
// Ignored until the switch sequence has been seen.
void line_reset(swd_model_t &s)
{
    if (!s.swd_flg) return;
    s.ready_flg = 1;
    s.st.connected_flg = 1;
    s.st.line_reset_cnt++;
    s.lockout_flg = s.idle_flg = 0;
    s.need_id_flg = 1;
    s.req = s.req_n = 0;
    s.slots.clear();
    s.wr_pend_flg = s.wr_phase_flg = 0;
}

// One bit driven by the host, taken at a rising edge.
void host_bit(swd_model_t &s, u32 b)
{
    const u32 n = s.cfg.line_reset_ones;
    const bool run_end = !b && s.ones >= n;
    s.ones = b ? s.ones + 1 : 0;
    // Equality makes a long run count once: with n at 50, sixty ones give a single reset.
    if (b && s.ones == n) line_reset(s);
    s.sr = (s.sr >> 1) | b << 15;
    // The zero that ends the run is itself the first bit of the window, matching the low bit of
    // 0xE79E, which is sent first.
    if (run_end) s.seq_bits = s.seq_err_cnt = 0;
    if (s.seq_bits < 16 && ++s.seq_bits == 16 && s.sr == 0xE79E) {
        // the switch sequence: not requests (a line reset follows before the next one)
        s.swd_flg = 1;
        // Takes back the errors counted while the sequence's own bits were being parsed as
        // requests.
        s.st.proto_err_cnt -= s.seq_err_cnt;
        s.req = s.req_n = 0;
        s.lockout_flg = 1;
        return;
    }
    if (!s.ready_flg || s.lockout_flg) return;
    if (s.wr_phase_flg) {
        s.w_bits |= static_cast<u64>(b) << s.w_n;
        if (++s.w_n == 33) wdata_done(s);
        return;
    }
    // A low bit is required after a line reset, or the remaining ones of the run would be taken as
    // a start bit.
    if (!s.idle_flg) {
        s.idle_flg = !b;
        return;
    }
    if (s.req_n == 0 && !b) return;
    s.req |= b << s.req_n;
    if (++s.req_n == 8) {
        u32 r = s.req;
        s.req = s.req_n = 0;
        request(s, r);
    }
}

// Each rising edge uses up one slot while any are queued. The host's bits are not looked at then,
// so they add nothing to the count of ones.
void rise(swd_model_t &s, u32 doe, u32 dout)
{
    if (!s.slots.empty()) {
        if (doe && s.slots.front() >= 0) s.st.contention_cnt++;
        s.slots.pop_front();
        // The write phase opens after the final turnaround slot, so the next rising edge brings
        // data bit 0.
        if (s.slots.empty() && s.wr_pend_flg) {
            s.wr_pend_flg = 0;
            s.wr_phase_flg = 1;
            s.w_bits = 0;
            s.w_n = 0;
        }
        return;
    }
    if (doe) host_bit(s, dout);
}
}   // namespace

// Takes the current levels and directions of the lines and returns the level of the input line. At
// most one clock edge is seen per call, so both clock levels need their own call.
u32 sim_swd_lines_upd(const u32 *io_val, const u32 *io_dir)
{
    swd_model_t &s = m();
    std::lock_guard<std::mutex> g(s.mx);
    const u32 doe = io_dir[DRV_HW_IO_SWD_4] && io_val[DRV_HW_IO_SWD_4];
    const u32 dout = io_val[DRV_HW_IO_SWD_3] ? 1 : 0;
    const u32 res_low = io_dir[DRV_HW_IO_PSC_RES] && !io_val[DRV_HW_IO_PSC_RES];
    if (res_low && !s.res_low) s.st.reset_cnt++;
    if (!res_low && s.res_low && (s.mdm_ctrl & 4)) s.st.halted_flg = 1;     // held by the debug request
    s.res_low = res_low;
    if (io_dir[DRV_HW_IO_SWD_DIO]) {
        const u32 clk = io_val[DRV_HW_IO_SWD_DIO] ? 1 : 0;
        if (clk != s.clk) {
            s.clk = clk;
            // The slot is shown here and removed at the rising edge, but tdrive holds until the
            // next fall, so the host may sample on either side of the rise.
            if (!clk) s.tdrive = !s.slots.empty() && s.slots.front() >= 0 ? s.slots.front() : -1;
            else rise(s, doe, dout);
        }
    }
    if (s.tdrive >= 0) return static_cast<u32>(s.tdrive);
    return doe ? dout : 1;
}

// Replaces everything: flash goes back to 0xFF, injected faults are disarmed and the counters
// start again.
void sim_swd_reset(const sim_swd_cfg_t &cfg)
{
    swd_model_t &s = m();
    std::lock_guard<std::mutex> g(s.mx);
    model_reset(s, cfg);
}

void sim_swd_secured_set(u32 on)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().st.secured_flg = on ? 1 : 0;
}

// Loads from address 0 without the rule that programming only clears bits. Data beyond the flash
// is ignored, and bytes after short data keep their values.
void sim_swd_flash_set(const std::vector<u8> &data)
{
    std::lock_guard<std::mutex> g(m().mx);
    for (size_t i = 0; i < data.size() && i < m().flash.size(); i++) m().flash[i] = data[i];
}

std::vector<u8> sim_swd_flash_get(void)
{
    std::lock_guard<std::mutex> g(m().mx);
    return m().flash;
}

void sim_swd_wait_set(u32 n)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().wait_n = n;
}

// The number of requests to let through first; 0 faults the next one, 0xFFFFFFFF disarms. It fires
// once.
void sim_swd_fault_set(u32 after)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().fault_after = after;
}

void sim_swd_silent_set(u32 on)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().silent = on;
}

// Stays armed until changed. It must be the word address of the program command, as it is compared
// whole.
void sim_swd_prog_err_set(u32 adr)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().prog_err_adr = adr;
}

void sim_swd_erase_err_set(u32 on)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().erase_err = on;
}

// While on, requests to start a mass erase get no acknowledge and change no flash.
void sim_swd_mass_erase_nak_set(u32 on)
{
    std::lock_guard<std::mutex> g(m().mx);
    m().nak = on;
}

sim_swd_st_t sim_swd_st_get(void)
{
    std::lock_guard<std::mutex> g(m().mx);
    return m().st;
}
