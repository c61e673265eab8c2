// swd_dap.cpp: the flasher's bit-level line driver and the SWD transactions over it: requests
// with their acknowledge (WAIT repeated), reads and writes of the debug port's and the access
// ports' registers, and memory accesses through the memory port.
#include "runtime/swd.h"
#include "runtime/drivers/drv_hw.h"

namespace {
// The three acknowledge bits arrive least significant first, so OK is the bit order 1, 0, 0 on the
// line.
constexpr u8 SWD_ACK_OK = 1, SWD_ACK_WAIT = 2, SWD_ACK_FAULT = 4;
constexpr u8 SWD_AP_CSW = 0x0, SWD_AP_TAR = 0x4, SWD_AP_DRW = 0xC;

void clk(u32 v) { drv_hw_gpio_out_upd(SWD_IO_CLK, v); }
void dout(u32 v) { drv_hw_gpio_out_upd(SWD_IO_DOUT, v); }
void doe(u32 v) { drv_hw_gpio_out_upd(SWD_IO_DOE, v); }

void bit_out(u32 b)
{
    // SWDIO changes while the clock is low and the target samples it on the rising edge. The clock
    // is left high, as the next bit expects.
    clk(0);
    dout(b & 1);
    clk(1);
}

u32 bit_in(void)
{
    clk(0);
    // Sampled before the rising edge, since that edge makes the target move on to its next bit.
    u32 b = drv_hw_gpio_in_tst(SWD_IO_DIN) ? 1 : 0;
    clk(1);
    return b;
}

// One clock while nobody drives SWDIO.
void turn(void)
{
    clk(0);
    clk(1);
}

u32 parity32(u32 v)
{
    return static_cast<u32>(__builtin_parity(v));
}

// The request byte: start, APnDP, RnW, A[3:2], parity, stop, park.
u8 req_byte(u32 ap_flg, u32 rd_flg, u8 adr)
{
    u32 a2 = (adr >> 2) & 1, a3 = (adr >> 3) & 1;
    // Parity covers the four bits between start and parity. Reading IDCODE has one of them set, so
    // parity is 1 and the byte is 0xA5; writing DRW sets three and gives 0xBB.
    u32 par = (ap_flg ^ rd_flg ^ a2 ^ a3) & 1;
    return static_cast<u8>(1 | ap_flg << 1 | rd_flg << 2 | a2 << 3 | a3 << 4 | par << 5 | 1 << 7);
}

// Request with wait: 0 with the line turned to the target after an OK, else the status.
u8 swd_req(u8 req)
{
    for (u32 n = 1;; n++) {
        prog_dap_byte_out(req);
        doe(0);
        turn();
        u32 ack = bit_in();
        ack |= bit_in() << 1;
        ack |= bit_in() << 2;
        // SWDIO is still released here. A read goes straight on with the data bits, while a write
        // needs a turnaround first.
        if (ack == SWD_ACK_OK) return SWD_ST_OK;
        // No data phase follows a refused request: one turnaround and the host drives the line
        // again, ready for a repeat or for the next request.
        turn();
        doe(1);
        if (ack == SWD_ACK_WAIT) {
            // The request is sent at most 20 times in all, the first one included.
            if (n >= SWD_WAIT_RETRY) return SWD_ST_WAIT;
            continue;
        }
        // Any other pattern counts as no acknowledge, for example 7 when the released line just
        // stays high.
        return ack == SWD_ACK_FAULT ? SWD_ST_FAULT : SWD_ST_NO_ACK;
    }
}

u8 swd_read(u8 req, u32 *val)
{
    u8 st = swd_req(req);
    if (st != SWD_ST_OK) return st;
    u32 v = 0;
    for (u32 i = 0; i < 32; i++) v |= bit_in() << i;
    bit_in();                                   // parity, not checked
    turn();
    doe(1);
    prog_dap_byte_out(0);                       // idle clocks, SWDIO low
    // A null val discards the word, which swd_ap_rd uses for the first half of a posted read.
    if (val) *val = v;
    return SWD_ST_OK;
}

u8 swd_write(u8 req, u32 val)
{
    u8 st = swd_req(req);
    if (st != SWD_ST_OK) return st;
    // The target drove the acknowledge, so one clock passes before the host takes the line back;
    // driving at once would put both on it.
    turn();
    doe(1);
    for (u32 i = 0; i < 32; i++) bit_out(val >> i);
    bit_out(parity32(val));
    // The extra low clocks let the port carry the write through before the clock stops.
    prog_dap_byte_out(0);
    return SWD_ST_OK;
}

u8 csw_size_code(u32 size)
{
    // The low bits are the access size and 0x10 makes the port advance TAR after each DRW access,
    // which is why TAR is written once per transfer.
    return size == 1 ? 0x50 : size == 2 ? 0x51 : 0x52;
}

// The memory port selected, its CSW for size and TAR at adr.
u8 mem_setup(u32 adr, u32 size)
{
    // Same one-time learning as in target initialisation, for a memory access that comes first.
    if (!swd_var.csw_top_flg) {
        u32 csw = 0;
        if (u8 st = swd_ap_rd(0, SWD_AP_CSW, &csw)) return st;
        swd_var.csw_top = static_cast<u8>(csw >> 24);
        swd_var.csw_top_flg = 1;
    }
    // CSW, TAR and DRW all lie in bank 0 of port 0, so this one SELECT serves the whole transfer
    // and the callers can use swd_read and swd_write directly.
    if (u8 st = swd_dp_wr(SWD_DP_SELECT, 0)) return st;
    if (u8 st = swd_write(req_byte(1, 0, SWD_AP_CSW), static_cast<u32>(swd_var.csw_top) << 24 | csw_size_code(size)))
        return st;
    return swd_write(req_byte(1, 0, SWD_AP_TAR), adr);
}

bool mem_args_ok(u32 adr, u32 size, u32 n)
{
    // Address 0x40020007 passes with size 1 and fails with size 4. A count of 0 passes, so the
    // callers deal with it. The size test comes first and keeps 0 out of the remainders.
    return (size == 1 || size == 2 || size == 4) && n % size == 0 && adr % size == 0;
}
}   // namespace

void prog_dap_byte_out(u8 byte)
{
    for (u32 i = 0; i < 8; i++) bit_out(byte >> i);
}

u8 prog_dap_byte_in(void)
{
    u8 v = 0;
    for (u32 i = 0; i < 8; i++) v = static_cast<u8>(v | bit_in() << i);
    return v;
}

void swd_lines_on(void)
{
    drv_hw_gpio_in_out_dir(SWD_IO_DOUT, 1);
    drv_hw_gpio_in_out_dir(SWD_IO_DOE, 1);
    // Set on both sides of the direction change so that the clock ends up high, the level from
    // which bit_out and bit_in start.
    clk(1);
    drv_hw_gpio_in_out_dir(SWD_IO_CLK, 1);
    clk(1);
    dout(1);
    doe(1);
}

void swd_lines_off(void)
{
    // SWDIO is released before its output value goes low, so the target does not see a driven low
    // level.
    doe(0);
    dout(0);
    drv_hw_gpio_in_out_dir(SWD_IO_CLK, 0);
}

void swd_dio_drive(u32 level)
{
    // The level is set before the output is enabled, so an old value does not reach the line.
    dout(level ? 1 : 0);
    doe(1);
}

void swd_dio_release(void)
{
    doe(0);
}

u8 swd_connect(u32 *idcode)
{
    for (u32 i = 0; i < 8; i++) prog_dap_byte_out(0xFF);      // line reset, 64 clocks high
    prog_dap_byte_out(0x9E);                                    // the switch sequence 0xE79E
    prog_dap_byte_out(0xE7);
    // A second line reset puts the port, now in SWD mode, into its start state; IDCODE has to be
    // the first register read after it.
    for (u32 i = 0; i < 8; i++) prog_dap_byte_out(0xFF);
    prog_dap_byte_out(0x00);
    u32 id = 0;
    if (u8 st = swd_dp_rd(SWD_DP_IDCODE, &id)) return st;
    // Handed out before the designer check, so a caller can see the code of a target that is
    // refused.
    if (idcode) *idcode = id;
    // An IDCODE ending in 0x477 gives 0x477 >> 1 = 0x23B and is accepted.
    return ((id >> 1) & 0x7FF) == SWD_IDCODE_DESIGNER ? SWD_ST_OK : SWD_ST_UNKNOWN_TARGET;
}

u8 swd_dp_rd(u8 reg, u32 *val) { return swd_read(req_byte(0, 1, reg), val); }
u8 swd_dp_wr(u8 reg, u32 val) { return swd_write(req_byte(0, 0, reg), val); }

u8 swd_ap_rd(u32 select, u8 reg, u32 *val)
{
    // SELECT is written on each call and not remembered, so callers may switch between ports
    // freely.
    if (u8 st = swd_dp_wr(SWD_DP_SELECT, select)) return st;
    if (u8 st = swd_read(req_byte(1, 1, reg), nullptr)) return st;      // posted: the value follows
    return swd_dp_rd(SWD_DP_RDBUFF, val);
}

u8 swd_ap_wr(u32 select, u8 reg, u32 val)
{
    if (u8 st = swd_dp_wr(SWD_DP_SELECT, select)) return st;
    return swd_write(req_byte(1, 0, reg), val);
}

u8 swd_sticky_clear(void)
{
    // Bits 1 to 4 clear the sticky compare, sticky error, write data error and overrun flags; bit
    // 0, which would abort a running transfer, stays 0.
    return swd_dp_wr(SWD_DP_ABORT, 0x0000001E);
}

u8 swd_mem_wr(u32 adr, u32 size, const u8 *data, u32 n)
{
    if (!mem_args_ok(adr, size, n) || (n && !data)) return SWD_ST_FAIL;
    if (u8 st = mem_setup(adr, size)) return st;
    for (u32 i = 0; i < n; i += size) {
        u32 v = 0;
        // Each byte goes into the lane given by its address: a single byte for 0x40020007 travels
        // in bits 31..24, because 7 & 3 = 3.
        for (u32 k = 0; k < size; k++) v |= static_cast<u32>(data[i + k]) << (8 * ((adr + i + k) & 3));
        if (u8 st = swd_write(req_byte(1, 0, SWD_AP_DRW), v)) return st;
    }
    return SWD_ST_OK;
}

u8 swd_mem_rd(u32 adr, u32 size, u8 *data, u32 n)
{
    if (!mem_args_ok(adr, size, n) || (n && !data)) return SWD_ST_FAIL;
    // Without this return the final put would be called with 0 - size, far outside data.
    if (n == 0) return SWD_ST_OK;
    if (u8 st = mem_setup(adr, size)) return st;
    // Reads are posted: each DRW read returns the element before it, RDBUFF the last one.
    auto put = [&](u32 i, u32 v) {
        for (u32 k = 0; k < size; k++) data[i + k] = static_cast<u8>(v >> (8 * ((adr + i + k) & 3)));
    };
    for (u32 i = 0; i < n; i += size) {
        u32 v = 0;
        if (u8 st = swd_read(req_byte(1, 1, SWD_AP_DRW), &v)) return st;
        // With n = 8 and size 4 the first DRW result is stale and dropped, the second gives bytes
        // 0..3, and RDBUFF gives bytes 4..7 without starting another access.
        if (i) put(i - size, v);
    }
    u32 v = 0;
    if (u8 st = swd_dp_rd(SWD_DP_RDBUFF, &v)) return st;
    put(n - size, v);
    return SWD_ST_OK;
}

u8 swd_mem_word_rd(u32 adr, u32 *val)
{
    u8 b[4] = {};
    u8 st = swd_mem_rd(adr, 4, b, 4);
    // On failure *val keeps its old value, so the caller has to look at the status.
    if (st == SWD_ST_OK && val) *val = b[0] | b[1] << 8 | b[2] << 16 | static_cast<u32>(b[3]) << 24;
    return st;
}

u8 swd_mem_word_wr(u32 adr, u32 val)
{
    // Least significant byte first matches the lanes of swd_mem_wr, so val reaches DRW unchanged;
    // an address that is not a multiple of 4 is refused there.
    const u8 b[4] = {static_cast<u8>(val), static_cast<u8>(val >> 8), static_cast<u8>(val >> 16),
                     static_cast<u8>(val >> 24)};
    return swd_mem_wr(adr, 4, b, 4);
}
