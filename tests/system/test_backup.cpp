// test_backup.cpp: MOD_UTILITY's backups onto the USB disk stand-in (a stick under the run's root)
// and into backup_zip/, driven tick by tick: the files that arrive, the database copy's
// integrity, the progress indications, the event log, failures, stopping; and the scan answers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/mod_int.h"
#include "runtime/oswriter.h"
#include "runtime/timer.h"
#include "system/system.h"
#include "terminal/terminal.h"
#include "runtime/utility.h"
#include "store/store_env.h"

namespace fs = std::filesystem;

namespace {
// One captured terminal indication: its kind, and the payload that follows the kind word. u32_at
// counts in words and text_at in bytes, both from the start of the payload, so text_at(16) begins
// right after u32_at(3).
struct ind_t {
    u32 kind;
    std::vector<u8> pay;
    u32 u32_at(u32 i) const
    {
        u32 v = 0;
        // Copied bytewise, since the payload is a byte buffer with no promise of u32 alignment.
        // The index must stay inside pay.
        memcpy(&v, pay.data() + 4 * i, 4);
        return v;
    }
    // Reads up to the first zero byte, so the field must end within the payload.
    std::string text_at(u32 off) const { return std::string(reinterpret_cast<const char *>(pay.data() + off)); }
};
std::mutex ind_mx;
std::vector<ind_t> inds;
// Records the terminal's indications and drops every other message. It answers 1 on both paths, so
// nothing sent while it is installed counts as refused by the hook.
int ind_hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    if (dest != MOD_TERM || eve != MOD_EVE_TERM_IND || len != MOD_TERM_IND_SIZE) return 1;
    const u8 *p = static_cast<const u8 *>(par);
    ind_t i;
    memcpy(&i.kind, p + MOD_TERM_IND_KIND_OFS, 4);
    // The payload runs from behind the 4-byte kind to the end of the fixed-size message, so unused
    // tail bytes are kept as well.
    i.pay.assign(p + MOD_TERM_IND_KIND_OFS + 4, p + MOD_TERM_IND_SIZE);
    std::lock_guard<std::mutex> g(ind_mx);
    inds.push_back(std::move(i));
    return 1;
}

const char *const NAME = "20250115120000";          // the clock below, UTC

// Returns what the command writes to standard output. The exit status and the error stream are not
// looked at, so a failed tar shows up as missing entries in the text.
std::string sh_out(const std::string &cmd)
{
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char b[512];
        while (fgets(b, sizeof(b), f)) out += b;
        pclose(f);
    }
    return out;
}

std::string integrity(const std::string &db)
{
    sqlite3 *h = nullptr;
    // This text also stays when the open works but the check cannot be prepared or gives no row.
    // Only a completed check can return "ok".
    std::string r = "<open failed>";
    // Read-only, so a missing file fails to open instead of being created empty and then found
    // sound.
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            r = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    // The statement is finalized first, because SQLite refuses to close a connection that still
    // has one. The handle is closed after a failed open too.
    sqlite3_close(h);
    return r;
}

// The fixture lays out small source files in the working folder. start() then hands MOD_UTILITY a
// request by direct call and ticks() plays its timer, so a whole backup runs on the test's own
// thread without real waiting.
class backup_env : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        system_hooks_install();                 // the terminal indications, as at start
        sim_rtc_set(1736942400);
        // The clock stands still at 12:00:00 on 15 January 2025, so the backup's name is NAME
        // however long the test takes.
        sim_rtc_stop_set(1);
        open_db(true);
        inds.clear();
        // Set before the module is installed and started, so whatever it sends from then on ends
        // in ind_hook.
        mod_send_hook_set(ind_hook);
        for (const char *d : {"tvcc", "custom/audio", "log"}) fs::create_directories(d);
        std::ofstream("tvcc/cam1.jpg") << "jpeg";
        std::ofstream("custom/audio/00001.wav") << "wav";
        std::ofstream("fact_rst_cnt.txt") << "3";
        std::ofstream("log/panel.log") << "a line";
        mod_utility(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_utility(MOD_EVE_START, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        app_info_init(0, nullptr, 0, 0);
        sim_rtc_stop_set(0);
        store_env::TearDown();
    }
    // A stick as the kernel shows it: sysfs entries and a block device node under the root.
    bool stick(void)
    {
        fs::create_directories(rpath("/sys/class/scsi_host/host0"));
        fs::create_directories(rpath("/sys/class/scsi_disk/0:0:0:0/device/block/sda/sda1"));
        fs::create_directories(rpath("/dev"));
        fs::create_directories(rpath("/mnt/PNL"));                 // the stick's contents
        // Major 8, minor 1 is the first partition of the first SCSI disk, matching sda1 above.
        // mknod fails without the privilege for it, and also when the node exists, so a test may
        // call stick() only once.
        return mknod(rpath("/dev/sda1").c_str(), S_IFBLK | 0600, makedev(8, 1)) == 0;
    }
    void start(u32 mode)
    {
        // The first field is 1 to start and 0 to stop.
        mod_utility_backup_req_t r = {1, mode};
        mod_utility(MOD_EVE_UTILITY_BACKUP, MOD_TERM, &r);
    }
    // Timer ticks until the backup has finished (at most n).
    u32 ticks(u32 n = 40)
    {
        u32 i = 0;
        mod_timer_par_t t = {SVC_HW_TIMER_UTILITY, 0};
        // The limit keeps a backup that never finishes from hanging the test. Once the step is
        // UTILITY_STEP_DONE no tick is sent, and the result is 0.
        while (i < n && utility_var.step != UTILITY_STEP_DONE) {
            mod_utility(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
            i++;
        }
        return i;
    }
    std::vector<ind_t> progress(void)
    {
        std::vector<ind_t> v;
        for (const auto &i : inds)
            if (i.kind == UTILITY_TERM_IND_PROGRESS) v.push_back(i);
        return v;
    }
    // "state/current/total/op" of each progress indication.
    std::vector<std::string> progress_txt(void)
    {
        std::vector<std::string> v;
        for (const auto &i : progress())
            v.push_back(std::to_string(i.u32_at(0)) + "/" + std::to_string(i.u32_at(1)) + "/" +
                        std::to_string(i.u32_at(2)) + "/" + std::to_string(i.u32_at(3)));
        return v;
    }
    std::string last_log_res(void) { return qf("SELECT res FROM tbl_log WHERE eve = 151 ORDER BY id DESC LIMIT 1"); }
    std::vector<std::string> mounts(void)
    {
        std::vector<std::string> v;
        // "umount" contains "mount", so this one search finds both commands, in the order they
        // ran.
        for (const auto &c : sim_commands_get())
            if (c.find("mount") != std::string::npos) v.push_back(c);
        return v;
    }
};

TEST_F(backup_env, local_archive_holds_the_files_and_a_sound_database)
{
    start(UTILITY_MODE_ZIP);
    ticks();
    ASSERT_EQ(utility_var.step, UTILITY_STEP_DONE);
    const std::string tgz = std::string("backup_zip/") + NAME + ".tar.gz";
    ASSERT_TRUE(fs::exists(tgz)) << log.all();
    std::string list = sh_out("tar tzf " + tgz);
    for (const char *f : {"/tvcc/cam1.jpg", "/custom/audio/00001.wav", "/data/pnl.db", "/data/catalog/",
                          "/log_export.txt", "/fact_rst_cnt.txt", "/log/panel.log"})
        EXPECT_NE(list.find(std::string("backup/") + NAME + f), std::string::npos) << f << "\n" << list;
    EXPECT_EQ(list.rfind(std::string("backup/") + NAME + "/", 0), 0u) << list;   // entries begin "backup/N/"
    fs::create_directories("x");
    sh_out("tar xzf " + tgz + " -C x");
    // The check runs on the database unpacked from the archive, so it covers the copying and the
    // packing together.
    EXPECT_EQ(integrity(std::string("x/backup/") + NAME + "/data/pnl.db"), "ok");
    EXPECT_FALSE(fs::exists("backup/" + std::string(NAME)));           // the work folder emptied
    EXPECT_FALSE(fs::exists("log"));                                   // the source log went with it
    // State 0 is a step done with more to come, 1 the end and 2 a failure. The last number is 1
    // for the USB disk and 2 for the archive. Ten running steps and the final one make the total
    // of 11.
    std::vector<std::string> want;
    for (u32 i = 1; i <= 10; i++) want.push_back("0/" + std::to_string(i) + "/11/2");
    want.push_back("1/11/11/2");
    EXPECT_EQ(progress_txt(), want);
    EXPECT_EQ(progress().back().text_at(16), std::string(NAME) + ".tar.gz");
    EXPECT_EQ(last_log_res(), "2");                                    // LOG_RES_OK
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_UTILITY].active, 0u);
    // a second backup replaces the first archive
    inds.clear();
    // One second later, so the second archive gets a name ending in 01 and cannot simply overwrite
    // the first.
    sim_rtc_set(1736942401);
    start(UTILITY_MODE_ZIP);
    ticks();
    EXPECT_FALSE(fs::exists(tgz));
    EXPECT_TRUE(fs::exists("backup_zip/20250115120001.tar.gz"));
    EXPECT_EQ(progress().back().u32_at(0), 1u);
}

TEST_F(backup_env, usb_disk_backup_and_its_release)
{
    if (!stick()) GTEST_SKIP() << "machine: block device nodes cannot be made here";
    start(UTILITY_MODE_USB);
    ticks();
    ASSERT_EQ(utility_var.step, UTILITY_STEP_DONE);
    const std::string dir = rpath("/mnt/PNL/backup/") + NAME;
    for (const char *f : {"/tvcc/cam1.jpg", "/custom/audio/00001.wav", "/data/catalog", "/log_export.txt",
                          "/fact_rst_cnt.txt", "/log/panel.log"})
        EXPECT_TRUE(fs::exists(dir + f)) << f << "\n" << log.all();
    // On the disk the files lie unpacked, so the database is opened in place.
    EXPECT_EQ(integrity(dir + "/data/pnl.db"), "ok");
    EXPECT_FALSE(fs::exists("log"));
    std::vector<std::string> want;
    // The disk backup has 8 steps against the archive's 11: seven running ones, then the final
    // 1/8/8/1.
    for (u32 i = 1; i <= 7; i++) want.push_back("0/" + std::to_string(i) + "/8/1");
    want.push_back("1/8/8/1");
    EXPECT_EQ(progress_txt(), want);
    EXPECT_EQ(progress().back().text_at(16), "");                      // a name only for downloads
    EXPECT_EQ(mounts(), (std::vector<std::string>{"exec /bin/mount /dev/sda1 /mnt/PNL", "exec /bin/umount /mnt/PNL"}));
    // Each user of the disk has a bit in this mask. Zero means MOD_UTILITY has given its own back.
    EXPECT_EQ(sys.usb_mount_msk, 0u);
    EXPECT_EQ(last_log_res(), "2");
}

TEST_F(backup_env, failures_end_at_once_and_keep_the_log)
{
    // On failure the count stays at the last step completed: "2/0/8/1" fails before any step,
    // "2/2/8/1" after two.
    static const struct {
        const char *name;
        u32 mode;
        bool stick, no_custom;
        std::vector<std::string> progress;
    } cases[] = {
        {"missing USB disk", UTILITY_MODE_USB, false, false, {"2/0/8/1"}},
        {"copy onto the disk fails", UTILITY_MODE_USB, true, true, {"0/1/8/1", "0/2/8/1", "2/2/8/1"}},
        {"copy into the archive fails", UTILITY_MODE_ZIP, false, true, {"0/1/11/2", "0/2/11/2", "0/3/11/2", "2/3/11/2"}},
    };
    // The rows share one fixture and depend on their order. The missing disk must come before
    // stick() creates one, and the folder removed in the second row is still gone in the third.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        inds.clear();
        // Cleared in each round, so the two mount commands expected below belong to this case
        // alone.
        sim_commands_clear();
        if (c.stick && !stick()) GTEST_SKIP() << "machine: block device nodes cannot be made here";
        if (c.no_custom) fs::remove_all("custom");
        start(c.mode);
        ticks();
        EXPECT_EQ(utility_var.step, UTILITY_STEP_DONE);
        EXPECT_EQ(progress_txt(), c.progress);
        EXPECT_EQ(last_log_res(), "1");                                // LOG_RES_KO
        EXPECT_TRUE(fs::exists("log/panel.log"));                      // not copied: not deleted
        EXPECT_EQ(sys.usb_mount_msk, 0u);
        if (c.stick) { EXPECT_EQ(mounts().size(), 2u); }                   // mounted and released
    }
}

TEST_F(backup_env, stop_halts_and_releases_then_a_start_begins_again)
{
    if (!stick()) GTEST_SKIP() << "machine: block device nodes cannot be made here";
    start(UTILITY_MODE_USB);
    // Three ticks are enough to have the disk mounted and leave the backup unfinished.
    ticks(3);
    EXPECT_EQ(sys.usb_mount_msk, 1u << USB_USER_UTILITY);
    mod_utility_backup_req_t stop = {0, UTILITY_MODE_USB};
    mod_utility(MOD_EVE_UTILITY_BACKUP, MOD_TERM, &stop);
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_UTILITY].active, 0u);
    EXPECT_EQ(sys.usb_mount_msk, 0u);                                  // the disk let go
    u32 step = utility_var.step;
    ticks(2);                                                          // a tick already queued does nothing
    EXPECT_EQ(utility_var.step, step);
    inds.clear();
    start(UTILITY_MODE_USB);
    // The new start goes back to step 0 and does not resume where the stop left off.
    EXPECT_EQ(utility_var.step, 0u);
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_UTILITY].active, 1u);
    ticks();
    // A full run of 8 indications, counted from the clear above, shows that no step was skipped
    // after the restart.
    EXPECT_EQ(progress().size(), 8u);
    EXPECT_EQ(progress().back().u32_at(0), 1u);
    // Mode 3 is neither the disk nor the archive. The step is still done from the run before,
    // where an accepted request would have set it to 0.
    mod_utility_backup_req_t bad = {1, 3};
    mod_utility(MOD_EVE_UTILITY_BACKUP, MOD_TERM, &bad);
    EXPECT_EQ(utility_var.step, UTILITY_STEP_DONE);                    // an unknown mode starts nothing
}

TEST(utility_name, only_time_stamps_are_backup_names)
{
    // tgz tells whether the ".tar.gz" ending is required: with it the bare name needs the ending,
    // without it the ending is refused. "../../etc/pass" and "2025/115120000" are 14 characters
    // long like a real stamp, so a test of length alone would let them through.
    static const struct { const char *name; u32 tgz; int ok; } cases[] = {
        {"20250115120000", 0, 1}, {"20250115120000.tar.gz", 1, 1}, {"20250115120000.tar.gz", 0, 0},
        {"2025011512000", 0, 0},  {"202501151200001", 0, 0},     {"../../etc/pass", 0, 0},
        {"2025/115120000", 0, 0}, {"", 0, 0},                     {"20250115120000/..", 1, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(utility_name_tst(c.name, c.tgz), c.ok) << c.name;
    EXPECT_EQ(utility_name_tst(nullptr, 0), 0);
}

TEST_F(backup_env, access_point_scan_answers)
{
    // Here action 0 starts and 1 stops, the reverse of the backup request. scan_flg follows the
    // action even when the answer is "ERROR": a failed start still leaves it at 1.
    static const struct { u32 action, wifi; const char *act, *res; u32 scan_flg; } cases[] = {
        {0, 0, "START", "STARTED", 1},
        {1, 0, "STOP", "STOPPED", 0},
        {0, 1, "START", "ERROR", 1},              // no Wi-Fi module answers yet: the request fails
        {1, 1, "STOP", "ERROR", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.act) + (c.wifi ? " with Wi-Fi" : ""));
        inds.clear();
        mod_utility_ap_req_t r = {c.action, c.wifi};
        mod_utility(MOD_EVE_UTILITY_AP, MOD_TERM, &r);
        // The answer is sent within the call itself, so exactly one indication is there without
        // any tick.
        ASSERT_EQ(inds.size(), 1u);
        EXPECT_EQ(inds[0].kind, UTILITY_TERM_IND_SCAN_ANSW);
        EXPECT_EQ(inds[0].text_at(0), c.act);
        // The three texts begin 17 bytes apart, at 0, 17 and 34, which leaves each of the first
        // two 16 characters and its closing zero.
        EXPECT_EQ(inds[0].text_at(17), "SSID");
        EXPECT_EQ(inds[0].text_at(34), c.res);
        EXPECT_EQ(utility_var.scan_flg, c.scan_flg);
    }
}
}   // namespace
