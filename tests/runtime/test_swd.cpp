// test_swd.cpp: the co-processor flasher against the SWD target model of the simulated board: the
// debugger's commands, the transactions bit by bit (WAIT, FAULT, silent and foreign targets), and
// the whole flash sequence with its identity words, progress pictures, security and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "runtime/drivers/drv_hw.h"
#include "runtime/swd.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_swd.h"
#include "store/store_env.h"
#include "system/system.h"

namespace {
// The tests talk to the flasher through this one shared buffer: a command goes in from byte 1,
// commandExec() runs it in place, and the status comes back in byte 0 with the answer from byte 1
// on. The answer overwrites the request, so it must be read before the next command is built.
u8 *cb = swd_var.cmd_buf;

u8 run(std::initializer_list<u8> cmd)
{
    // Cleared first, so that bytes left from the previous answer cannot pass for parameters the
    // list leaves out.
    memset(cb, 0, SWD_CMD_BUF_SIZE);
    u32 i = 1;
    for (u8 b : cmd) cb[i++] = b;
    commandExec();
    return cb[0];
}

// Memory command: code, size, address, n bytes (data for writes).
u8 mem(u8 code, u8 size, u32 adr, const std::vector<u8> &data, u32 n)
{
    // The header is laid out by hand here: code, unit size, byte count, then the address with its
    // most significant byte first, so 0x00000810 goes out as 00 00 08 10.
    memset(cb, 0, SWD_CMD_BUF_SIZE);
    cb[1] = code;
    cb[2] = size;
    // The count travels in one byte, so n must stay below 256. It is passed apart from data
    // because a read has a count but no data.
    cb[3] = static_cast<u8>(n);
    cb[4] = static_cast<u8>(adr >> 24);
    cb[5] = static_cast<u8>(adr >> 16);
    cb[6] = static_cast<u8>(adr >> 8);
    cb[7] = static_cast<u8>(adr);
    if (!data.empty()) memcpy(cb + SWD_MEM_HDR, data.data(), data.size());
    commandExec();
    return cb[0];
}

// Records the shell commands with the number of longwords programmed when each was run.
struct shell_rec_t {
    // The operations in force before the recorder was put in; TearDown installs them again.
    const plat_ops_t *sim;
    std::vector<std::pair<std::string, u32>> cmds;
    // Handed back for every recorded command; a value other than 0 plays a failing shell.
    int status;
};
shell_rec_t shell_rec;
plat_ops_t rec_ops;
// Stands in for the shell: nothing is executed, the text is only kept. The programmed word count
// is taken at the moment of the call, which lets a test prove when a picture was shown and not
// just that it was.
int rec_shell(const char *cmd)
{
    shell_rec.cmds.emplace_back(cmd, sim_swd_st_get().prog_cnt);
    return shell_rec.status;
}

// Fixture that puts the flasher on top of the simulated pins and target, with a recording shell.
// Tests prepare the model and the files, run a command or the whole flash sequence, then compare
// the model's counters, flash and pins.
class swd_env : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        system_hooks_install();                 // the carrier identity of the engine, as at start
        // The current operations must be saved before plat_install() below; taken later, the
        // recorder itself would be saved and TearDown would leave it installed.
        shell_rec = {plat_get(), {}, 0};
        // A full copy with only the shell exchanged, so the other platform calls still reach the
        // simulator.
        rec_ops = *plat_get();
        rec_ops.shell = rec_shell;
        plat_install(&rec_ops);
        sim_gpio_reset();
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_hw_install(1);
        sim_swd_reset();
        svc_ldr_install(1);
        svc_ldr_run_wait_ms = 0;
    }
    void TearDown() override
    {
        sim_swd_reset();
        // Put back before the base class tears down, so that its clean-up does not run through the
        // recorder.
        plat_install(shell_rec.sim);
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    // Stores the identity that the flasher later patches into the image. An ASSERT in this helper
    // leaves only the helper, not the calling test, so a failure here is followed by further ones.
    void carrier(u32 mac, u32 mac_alt, u32 seed)
    {
        open_db(true);
        app_db_dev_rec_t car;
        ASSERT_EQ(app_db_dev_unique_info_get(&car, "ALARM", "ALA201"), 1u);
        car.par.carrier = {mac, mac_alt, seed};
        ASSERT_EQ(app_db_dev_rec_update(&car, nullptr), 1u);
    }
    // Makes n numbered pictures, 00 upwards, and two decoys. The decoys are there even for n = 0,
    // so the count is right only if the flasher checks both the length and the beginning of a
    // name.
    void pictures(u32 n)
    {
        std::string d = rpath(SVC_LDR_PIC_DIR);
        // The result is ignored, as the directory may already exist.
        mkdir(d.c_str(), 0755);
        for (u32 i = 0; i < n; i++) std::ofstream(d + "/FW_upd_" + (i < 10 ? "0" : "") + std::to_string(i) + ".png") << "p";
        std::ofstream(d + "/FW_upd_.png") << "too short";
        std::ofstream(d + "/other_01.png") << "other";
    }
    // Writes the firmware file and returns the same bytes for comparison. The stream is a
    // temporary, closed at the end of its statement, so the file is complete when the flasher
    // opens it.
    std::vector<u8> image(u32 size)
    {
        std::vector<u8> img(size);
        // The i >> 8 term keeps 256-byte blocks from being equal: byte 0 is 1 and byte 256 is 2,
        // so data landing one block off would be noticed.
        for (u32 i = 0; i < size; i++) img[i] = static_cast<u8>(i * 7 + (i >> 8) + 1);
        std::ofstream(rpath(SVC_LDR_FW_FILE), std::ios::binary).write(reinterpret_cast<const char *>(img.data()), size);
        return img;
    }
    std::vector<std::string> shown(void)
    {
        std::vector<std::string> v;
        for (const auto &c : shell_rec.cmds) v.push_back(c.first);
        return v;
    }
    // The model's three error counters must still be 0. This catches faults on the wire that the
    // flasher's own status would not show.
    static void expect_clean_link(void)
    {
        sim_swd_st_t st = sim_swd_st_get();
        EXPECT_EQ(st.contention_cnt, 0u);
        EXPECT_EQ(st.proto_err_cnt, 0u);
        EXPECT_EQ(st.wdata_err_cnt, 0u);
    }
};

TEST_F(swd_env, common_commands_and_the_swd_table_gate)
{
    EXPECT_EQ(run({f_CMD_SWD_CONNECT}), SWD_ST_ILLEGAL);         // no SWD target selected yet
    EXPECT_EQ(run({f_CMD_CONTROL_PINS, 0, 15}), SWD_ST_OK);       // before a target: up to 15 accepted
    EXPECT_EQ(run({f_CMD_CONTROL_PINS, 0, 16}), SWD_ST_FAIL);
    EXPECT_EQ(run({f_CMD_GET_COMMAND_STATUS}), SWD_ST_OK);
    // Byte 0 is the status of this query itself; byte 1 holds that of the command before it, here
    // the refused pin request.
    EXPECT_EQ(cb[1], SWD_ST_FAIL);                                  // the previous command's
    EXPECT_EQ(run({f_CMD_GET_CAPABILITIES}), SWD_ST_OK);
    // The length includes the status byte: 1 + 7 data bytes.
    EXPECT_EQ(swd_var.rsp_len, 8u);
    EXPECT_EQ(std::vector<u8>(cb + 1, cb + 8), (std::vector<u8>{96, 32, 254, 0, 4, 10, 0}));
    static const u8 illegal[] = {7, 9, 10, 11, 12, 13, 14, 34, 200};
    for (u8 code : illegal) EXPECT_EQ(run({code}), SWD_ST_ILLEGAL) << unsigned(code);
    EXPECT_EQ(run({f_CMD_SET_TARGET, 3}), SWD_ST_UNKNOWN_TARGET);
    EXPECT_EQ(run({f_CMD_CONTROL_PINS, 0x08, 0x00}), SWD_ST_FAIL);    // interface off: every request fails
    EXPECT_EQ(run({f_CMD_CONTROL_PINS, 0, 0}), SWD_ST_OK);            // 0 only answers
    EXPECT_EQ(swd_var.rsp_len, 3u);
    EXPECT_EQ(cb[2], 12);
    // The flag shows as the value 2 in the status byte, 68 + 2 = 70, and reading it clears it, so
    // the second query gives 68.
    swd_var.reset_seen_flg = 1;
    EXPECT_EQ(run({f_CMD_GET_BDM_STATUS}), SWD_ST_OK);
    EXPECT_EQ(cb[2], 70);
    EXPECT_EQ(run({f_CMD_GET_BDM_STATUS}), SWD_ST_OK);
    EXPECT_EQ(cb[2], 68);
    EXPECT_EQ(run({f_CMD_SET_OPTIONS, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), SWD_ST_OK);
    EXPECT_EQ(swd_var.opt[10], 11);

    EXPECT_EQ(run({f_CMD_SET_TARGET, SWD_TARGET_SWD}), SWD_ST_OK);
    EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_SWD_DIO), 1u);       // the clock line is driven
    EXPECT_EQ(run({f_CMD_SWD_TARGET_RUN - 1}), SWD_ST_ILLEGAL);   // 17 and 19 stay illegal
    EXPECT_EQ(run({f_CMD_SWD_TARGET_RUN + 1}), SWD_ST_ILLEGAL);
    // A level of -1 means the data pin is not compared, because it is not driven then. 0x0800
    // drives it low and 0x0C00 high, while 0x0400 alone leaves the driver off.
    static const struct { u16 req; u8 st; int level, driven; } pins[] = {
        {0x0800, SWD_ST_OK, 0, 1}, {0x0C00, SWD_ST_OK, 1, 1}, {0x0400, SWD_ST_OK, -1, 0},
        {0x000C, SWD_ST_OK, -1, 0}, {0x0001, SWD_ST_FAIL, -1, 0},
    };
    for (const auto &p : pins) {
        SCOPED_TRACE(p.req);
        EXPECT_EQ(run({f_CMD_CONTROL_PINS, static_cast<u8>(p.req >> 8), static_cast<u8>(p.req)}), p.st);
        EXPECT_EQ(sim_gpio_io_get(DRV_HW_IO_SWD_4), p.driven);
        if (p.level >= 0) { EXPECT_EQ(sim_gpio_io_get(DRV_HW_IO_SWD_3), p.level); }
    }
    EXPECT_EQ(run({f_CMD_SET_TARGET, SWD_TARGET_NONE}), SWD_ST_OK);
    EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_SWD_DIO), 0u);       // lines switched off
    EXPECT_EQ(sim_gpio_io_get(DRV_HW_IO_SWD_4), 0);
}

TEST_F(swd_env, target_init_over_the_wire)
{
    // A wait of n makes the model answer WAIT n times; fault_after is the number of requests that
    // still succeed, so 2 fails the third and 0xFFFFFFFF none.
    static const struct {
        const char *name;
        u32 idcode, wait, fault_after, silent, secured;
        u32 res;
    } cases[] = {
        {"healthy target", 0x2BA01477, 0, 0xFFFFFFFF, 0, 0, 0},
        {"19 WAIT answers are waited out", 0x2BA01477, 19, 0xFFFFFFFF, 0, 0, 0},
        {"20 WAIT answers give up", 0x2BA01477, 20, 0xFFFFFFFF, 0, 0, SWD_ST_WAIT},
        {"FAULT on the third request", 0x2BA01477, 0, 2, 0, 0, SWD_ST_FAULT},
        {"another designer's port", 0x0BA01001, 0, 0xFFFFFFFF, 0, 0, SWD_ST_UNKNOWN_TARGET},
        {"nothing on the lines", 0x2BA01477, 0, 0xFFFFFFFF, 1, 0, SWD_ST_NO_ACK},
        {"secured target", 0x2BA01477, 0, 0xFFFFFFFF, 0, 1, SWD_ST_SECURED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_swd_cfg_t cfg;
        cfg.idcode = c.idcode;
        sim_swd_reset(cfg);
        sim_swd_silent_set(c.silent);
        sim_swd_secured_set(c.secured);
        sim_swd_wait_set(c.wait);
        sim_swd_fault_set(c.fault_after);
        // The flasher is installed anew together with the model, so a failed case leaves nothing
        // behind for the next.
        svc_ldr_install(1);
        EXPECT_EQ(target_init_proc(), c.res);
        sim_swd_st_t st = sim_swd_st_get();
        // Holds for the failing cases too: WAIT, FAULT, a foreign port and a secured target are
        // all found out after the model has seen the connection.
        if (!c.silent) { EXPECT_EQ(st.connected_flg, 1u); }
        if (c.res == 0) { expect_clean_link(); }
        EXPECT_EQ(st.halted_flg, c.res == 0 ? 1u : 0u);
        // The count pins down the retry limit: after 19 the next try succeeds, while at 20 the
        // flasher stops with SWD_ST_WAIT.
        if (c.wait) { EXPECT_EQ(st.ack_wait_cnt, c.wait); }
        if (c.res == SWD_ST_FAULT) {
            // the failed command cleared the sticky error: the port answers again
            sim_swd_fault_set(0xFFFFFFFF);
            EXPECT_EQ(run({f_CMD_SWD_TARGET_INIT}), SWD_ST_OK);
            EXPECT_EQ(sim_swd_st_get().halted_flg, 1u);
        }
    }
}

TEST_F(swd_env, memory_and_registers_through_the_ports)
{
    std::vector<u8> pat(64);
    // The value tells the address, 0xA0 + i, so a wrong byte shows at once where it was read from.
    for (u32 i = 0; i < pat.size(); i++) pat[i] = static_cast<u8>(0xA0 + i);
    sim_swd_flash_set(pat);
    ASSERT_EQ(target_init_proc(), 0u);
    // The first two reads start inside a word and cross into the next: 5 bytes from address 3
    // cover 3 to 7 and must give A3 to A7.
    static const struct { u8 size; u32 adr, n; } reads[] = {{1, 3, 5}, {2, 6, 6}, {4, 8, 12}, {4, 0, 4}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.adr);
        ASSERT_EQ(mem(f_CMD_SWD_READ_MEM, r.size, r.adr, {}, r.n), SWD_ST_OK);
        EXPECT_EQ(std::vector<u8>(cb + 1, cb + 1 + r.n), std::vector<u8>(pat.begin() + r.adr, pat.begin() + r.adr + r.n));
    }
    EXPECT_EQ(mem(f_CMD_SWD_READ_MEM, 4, 2, {}, 4), SWD_ST_FAIL);          // misaligned word
    EXPECT_EQ(mem(f_CMD_SWD_READ_MEM, 3, 0, {}, 3), SWD_ST_FAIL);
    // a write into the flash itself is a bus error: FAULT, then the port works again
    EXPECT_EQ(mem(f_CMD_SWD_WRITE_MEM, 4, 0, {1, 2, 3, 4}, 4), SWD_ST_OK);
    // The write before reported OK because writes through the access port are posted: the bus
    // error is known only afterwards, and the next command receives it.
    EXPECT_EQ(mem(f_CMD_SWD_READ_MEM, 1, 0, {}, 1), SWD_ST_FAULT);
    // Works again since the failed command cleared the sticky error; 0xA0 also shows that the
    // flash kept its content.
    EXPECT_EQ(mem(f_CMD_SWD_READ_MEM, 1, 0, {}, 1), SWD_ST_OK);
    EXPECT_EQ(cb[1], 0xA0);
    // core register through DCRDR and DCRSR
    EXPECT_EQ(run({f_CMD_SWD_WRITE_REG, 5, 0x12, 0x34, 0x56, 0x78}), SWD_ST_OK);
    // Another register is written in between, so the data register no longer holds the value of
    // register 5. Reading 5 back then proves a real transfer from the core.
    EXPECT_EQ(run({f_CMD_SWD_WRITE_REG, 6, 0, 0, 0, 1}), SWD_ST_OK);
    EXPECT_EQ(run({f_CMD_SWD_READ_REG, 5}), SWD_ST_OK);
    EXPECT_EQ(std::vector<u8>(cb + 1, cb + 5), (std::vector<u8>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(run({f_CMD_SWD_READ_DREG, 0}), SWD_ST_OK);                   // IDCODE
    EXPECT_EQ(std::vector<u8>(cb + 1, cb + 5), (std::vector<u8>{0x2B, 0xA0, 0x14, 0x77}));
    EXPECT_EQ(run({f_CMD_SWD_TARGET_GO}), SWD_ST_OK);
    EXPECT_EQ(sim_swd_st_get().halted_flg, 0u);
    EXPECT_EQ(run({f_CMD_SWD_TARGET_HALT}), SWD_ST_OK);
    EXPECT_EQ(sim_swd_st_get().halted_flg, 1u);
    expect_clean_link();
}

TEST_F(swd_env, image_flashed_with_identity_words_and_pictures)
{
    carrier(0x00C0FFEE, 0x11111111, 0xA1B2C3D4);
    pictures(10);
    std::vector<u8> img = image(4000);
    // Flash bits can be programmed only from 1 to 0, so old content of all zeros would spoil the
    // new image if the erase were left out.
    sim_swd_flash_set(std::vector<u8>(8192, 0x00));                 // an old firmware
    // A value that is none of the expected results, to show that the call really sets it.
    u8 res = 99;
    ASSERT_EQ(svc_ldr_proc(&res), 1);
    EXPECT_EQ(res, SVC_LDR_RES_OK) << log.all();
    std::vector<u8> want = img;
    for (u32 i = 0; i < 4; i++) {
        // 0x00C0FFEE >> 1 is 0x00607FF7, so F7 7F 60 00 is expected from 0x810, and A1 B2 C3 D4
        // from 0x814. The second carrier value, 0x11111111, must not appear.
        want[0x810 + i] = static_cast<u8>((0x00C0FFEEu >> 1) >> (8 * i));     // least significant first
        want[0x814 + i] = static_cast<u8>(0xA1B2C3D4u >> (8 * (3 - i)));      // most significant first
    }
    std::vector<u8> fl = sim_swd_flash_get();
    EXPECT_EQ(std::vector<u8>(fl.begin(), fl.begin() + 4000), want);
    EXPECT_EQ(fl[4000], 0xFF);                                       // erased beyond the image
    EXPECT_EQ(fl[8191], 0xFF);
    sim_swd_st_t st = sim_swd_st_get();
    // An open target takes the ordinary erase; the mass erase is kept for a secured one.
    EXPECT_EQ(st.erase_all_cnt, 1u);
    EXPECT_EQ(st.mass_erase_cnt, 0u);
    // One word per 4 bytes: 4000 / 4.
    EXPECT_EQ(st.prog_cnt, 1000u);
    EXPECT_EQ(st.reset_cnt, 2u);                                    // held for the connection, then pulsed
    EXPECT_EQ(st.halted_flg, 0u);                                   // started
    expect_clean_link();
    ASSERT_EQ(shell_rec.cmds.size(), 10u);
    for (u32 k = 0; k < 10; k++) {
        char want_cmd[64];
        snprintf(want_cmd, sizeof(want_cmd), "fbv -i image/FW_upd_%02u.png &", k);
        EXPECT_EQ(shell_rec.cmds[k].first, want_cmd);
        // Ten pictures over 1000 words give a step of 100 words, and the first is shown before
        // anything is programmed.
        EXPECT_EQ(shell_rec.cmds[k].second, k * 100) << k;           // picture k at address k * 400
    }
    EXPECT_EQ(log.count("[SLDR] CARRIER reboot"), 1);
    EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_PSC_RES), 0u);           // reset released
}

TEST_F(swd_env, short_images_and_a_secured_target)
{
    carrier(0x00C0FFEE, 0, 0xA1B2C3D4);
    pictures(3);
    // 10 bytes: three words, the last one padded with 0xFF; no identity words below 0x810
    std::vector<u8> img = image(10);
    sim_swd_secured_set(1);
    sim_swd_flash_set(std::vector<u8>(16, 0x55));
    u8 res = 99;
    ASSERT_EQ(svc_ldr_proc(&res), 1);
    EXPECT_EQ(res, SVC_LDR_RES_OK) << log.all();
    std::vector<u8> fl = sim_swd_flash_get();
    // Two bytes fill the 10 up to 12, the three whole words counted below.
    img.push_back(0xFF);
    img.push_back(0xFF);
    EXPECT_EQ(std::vector<u8>(fl.begin(), fl.begin() + 12), img);
    sim_swd_st_t st = sim_swd_st_get();
    EXPECT_EQ(st.mass_erase_cnt, 1u);                                // unlocked first
    EXPECT_EQ(st.secured_flg, 0u);
    EXPECT_EQ(st.prog_cnt, 3u);
    EXPECT_EQ(shown().size(), 3u);                                    // 3 pictures for 10 bytes
    expect_clean_link();
}

TEST_F(swd_env, failures_and_their_results)
{
    // The defaults describe a run that would succeed, so a case names only what it breaks.
    // 0xFFFFFFFF means no file for size and no failing address for prog_err.
    struct setup_t {
        u32 pics = 3, size = 64, carrier = 1, secured = 0, nak = 0, silent = 0, erase_err = 0;
        u32 prog_err = 0xFFFFFFFF, shell_fail = 0, wait = 0;
    };
    static const struct {
        const char *name;
        setup_t s;
        u8 res;
        // nullptr demands an empty log: having no firmware to flash is not an error.
        const char *line;
    } cases[] = {
        {"no progress pictures", {.pics = 0}, SVC_LDR_RES_PIC, "[SLDR] view_n value failure"},
        {"no firmware file", {.size = 0xFFFFFFFF}, SVC_LDR_RES_NONE, nullptr},
        {"an empty firmware file", {.size = 0}, SVC_LDR_RES_NONE, nullptr},
        {"no carrier record", {.carrier = 0}, SVC_LDR_RES_DEV, "[SLDR] Open DB failure"},
        {"mass erase refused", {.secured = 1, .nak = 1}, SVC_LDR_RES_FAIL, "[SLDR] CARRIER upgrade failure"},
        {"no target", {.silent = 1}, SVC_LDR_RES_FAIL, "[SLDR] CARRIER upgrade failure"},
        {"erase fails", {.erase_err = 1}, SVC_LDR_RES_FAIL, "[SLDR] CARRIER upgrade failure"},
        {"a word fails to program", {.prog_err = 0x20}, SVC_LDR_RES_FAIL, "[SLDR] CARRIER upgrade failure"},
        {"picture command fails", {.shell_fail = 1}, SVC_LDR_RES_FAIL, "[SLDR] CARRIER upgrade failure"},
        {"the target keeps waiting", {.wait = 1000}, SVC_LDR_RES_FAIL, "[SLDR] CARRIER upgrade failure"},
    };
    // Opened once for all cases, so a case that changes the record has to change it back.
    open_db(true);
    app_db_dev_rec_t car;
    ASSERT_EQ(app_db_dev_unique_info_get(&car, "ALARM", "ALA201"), 1u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        shell_rec.cmds.clear();
        shell_rec.status = c.s.shell_fail ? 256 : 0;
        // Pictures and firmware of the previous case must go first, or they would hide a missing
        // one here.
        std::filesystem::remove_all(rpath(SVC_LDR_PIC_DIR));
        std::filesystem::remove(rpath(SVC_LDR_FW_FILE));
        pictures(c.s.pics);
        if (c.s.size != 0xFFFFFFFF) image(c.s.size);
        // Renaming the subcategory hides the record from the flasher's look-up without deleting
        // it; the opposite update after the run restores it for the next cases.
        if (!c.s.carrier) { ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET subcategory_str = 'ALA299' WHERE subcategory_str = 'ALA201'", nullptr), 1u); }
        // The reset comes before the settings below, so that they are made on a fresh model and
        // faults of the last case do not linger.
        sim_swd_reset();
        sim_swd_secured_set(c.s.secured);
        sim_swd_mass_erase_nak_set(c.s.nak);
        sim_swd_silent_set(c.s.silent);
        sim_swd_erase_err_set(c.s.erase_err);
        sim_swd_prog_err_set(c.s.prog_err);
        sim_swd_wait_set(c.s.wait);
        u8 res = 99;
        // The call returns 1 for failures as well; only res tells how the run ended.
        EXPECT_EQ(svc_ldr_proc(&res), 1);
        EXPECT_EQ(res, c.res);
        if (c.line) { EXPECT_EQ(log.count(c.line), 1) << log.all(); }
        else EXPECT_EQ(log.all(), "");
        if (!c.s.carrier) { ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET subcategory_str = 'ALA201' WHERE subcategory_str = 'ALA299'", nullptr), 1u); }
        // Wherever the sequence broke off, the lines must end up released, or the flasher would go
        // on holding the target.
        EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_SWD_DIO), 0u);      // lines left switched off
        EXPECT_EQ(sim_gpio_io_dir_get(DRV_HW_IO_PSC_RES), 0u);
    }
}
TEST_F(swd_env, control_socket_command_drives_the_model)
{
    // The command text is handed over directly, with no socket, and acts on the same model the
    // flasher talks to, as the next check shows.
    EXPECT_EQ(sim_ctl_exec("swd secure on"), "ok\n");
    EXPECT_EQ(target_init_proc(), (u32)SWD_ST_SECURED);
    std::string st = sim_ctl_exec("swd state");
    EXPECT_NE(st.find("connected 1\n"), std::string::npos) << st;
    EXPECT_NE(st.find("secured 1\n"), std::string::npos) << st;
    sim_swd_flash_set({0x12, 0xAB});
    // Only two bytes were set, so the third reads as erased flash, ff.
    EXPECT_EQ(sim_ctl_exec("swd flash 0 3"), "12abff\nok\n");
    EXPECT_EQ(sim_ctl_exec("swd new"), "ok\n");
    // More than the 20 WAIT answers at which the flasher gives up.
    EXPECT_EQ(sim_ctl_exec("swd wait 25"), "ok\n");
    EXPECT_EQ(target_init_proc(), (u32)SWD_ST_WAIT);
    // Missing or unreadable words, a length of 5000, and 2 bytes from 0x1FFFF, which would reach
    // 0x20000, must all be refused with a reply that starts with the error mark.
    for (const char *bad : {"swd", "swd secure maybe", "swd flash 0 5000", "swd flash 0x1FFFF 2", "swd wait x"})
        EXPECT_EQ(sim_ctl_exec(bad).find("error: "), 0u) << bad;
}
}   // namespace
