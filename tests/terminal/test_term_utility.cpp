// test_term_utility.cpp: the UTILITY page called through MOD_TERM: the entry check and the
// unpacking of crafted archives, uploads per session, restores (the newest 14-digit folder, the
// database first), the cloud reboot's guard, statistics, the live status and the progress Event.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include <fstream>
#include "terminal/term_page_env.h"
#include "runtime/utility.h"
#include "terminal/term_cloud.h"
#include "terminal/term_utility.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, the same as an empty file, so tests that care about absence ask fs::exists
// instead.
std::string slurp(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Creates missing parent folders first and replaces a file that is already there.
void put(const std::string &p, const std::string &data)
{
    // A bare name such as "x.txt" has an empty parent path, which create_directories does not
    // accept, so "." stands in for it.
    fs::create_directories(fs::path(p).parent_path().empty() ? "." : fs::path(p).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // caller can read the file at once.
    std::ofstream(p, std::ios::binary) << data;
}

// One entry of a crafted tar: type 'f' file, 'd' folder, 's' symbolic link, 'h' hard link,
// 'c' character device, 'p' FIFO.
struct ent_t {
    char type;
    // data_or_link is the content of an 'f' entry and the target of an 's' or 'h' entry; the other
    // types ignore it.
    std::string path, data_or_link;
};
// Builds the archive in memory, with entries in the order given. That order matters to the tests:
// a link has to come before the file that is written through it. Paths go in as they are,
// including absolute ones and "..".
std::string tar_of(const std::vector<ent_t> &ents, bool gz = false)
{
    std::string out;
    struct archive *a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gz) archive_write_add_filter_gzip(a);
    // libarchive hands its output to this callback, which appends it to out. The callback must
    // return the number of bytes it took, since a smaller count would be read as a short write.
    archive_write_open(a, &out, nullptr,
                       [](struct archive *, void *o, const void *b, size_t n) -> la_ssize_t {
                           static_cast<std::string *>(o)->append(static_cast<const char *>(b), n);
                           return static_cast<la_ssize_t>(n);
                       },
                       nullptr);
    for (const ent_t &e : ents) {
        struct archive_entry *x = archive_entry_new();
        archive_entry_set_pathname(x, e.path.c_str());
        archive_entry_set_perm(x, 0644);
        switch (e.type) {
        case 'f':
            archive_entry_set_filetype(x, AE_IFREG);
            // A tar header carries the size of the data that follows, so it has to be set before
            // the header is written.
            archive_entry_set_size(x, static_cast<la_int64_t>(e.data_or_link.size()));
            break;
        case 'd': archive_entry_set_filetype(x, AE_IFDIR); break;
        case 's':
            archive_entry_set_filetype(x, AE_IFLNK);
            archive_entry_set_symlink(x, e.data_or_link.c_str());
            break;
        case 'h':
            // A hard link has the file type of a regular file and differs only by its link name.
            // This is why the entry check takes the link as an argument apart from the type.
            archive_entry_set_filetype(x, AE_IFREG);
            archive_entry_set_hardlink(x, e.data_or_link.c_str());
            break;
        case 'c':
            archive_entry_set_filetype(x, AE_IFCHR);
            archive_entry_set_rdev(x, makedev(1, 3));
            break;
        case 'p': archive_entry_set_filetype(x, AE_IFIFO); break;
        }
        archive_write_header(a, x);
        if (e.type == 'f') archive_write_data(a, e.data_or_link.data(), e.data_or_link.size());
        archive_entry_free(x);
    }
    // Closing writes the remaining blocks, the end of the archive and the gzip trailer through the
    // callback, so out is complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Base64 turns each started group of 3 bytes into 4 characters, so the output size is known
// beforehand: 3 bytes give 4, 4 bytes give 8, and a full chunk of 32768 bytes gives 4 * 10923 =
// 43692.
std::string b64(const std::string &s)
{
    std::string o(4 * ((s.size() + 2) / 3), '\0');
    u32 n = 0;
    util_base64_encode(o.data(), static_cast<u32>(o.size()), &n, s.data(), static_cast<u32>(s.size()));
    return o;
}

// Fixture for the page tests. It swaps the reboot function for a counter, so that REBOOT and
// CLOUD_REBOOT can run to their end inside the test process. Requests made through util belong to
// session 5; the upload test adds a session 6.
class term_utility : public page_env {
protected:
    // Static because the replacement is a lambda converted to a plain function pointer, which
    // cannot capture the fixture. It therefore outlives a test and SetUp has to clear it.
    static inline u32 reboots = 0;
    // The reboot function found at SetUp, put back by TearDown.
    void (*reboot_keep)(void) = nullptr;
    void SetUp() override
    {
        page_env::SetUp();
        reboot_keep = term_utility_reboot_fn;
        reboots = 0;
        term_utility_reboot_fn = [] { reboots++; };
        // This flag is global and would carry over from an earlier test. Cleared, it makes
        // CLOUD_REBOOT start out refused.
        term_cloud_ready_flg = 0;
    }
    void TearDown() override
    {
        term_utility_ses_drop(5);
        term_utility_ses_drop(6);
        term_utility_reboot_fn = reboot_keep;
        page_env::TearDown();
    }
    static std::string res(const std::string &body) { return el(body, "res"); }
    // Sends one act of the page and returns the result word of the answer. An empty par leaves the
    // element out of the request, unless with_par asks for an empty one.
    static std::string util(const std::string &act, const std::string &par = "", bool with_par = false)
    {
        return res(menu("UTILITY", act, with_par || !par.empty() ? "<par>" + par + "</par>" : ""));
    }
    // A whole upload of session 5: START, chunks of at most 32768 bytes, STOP how.
    static std::string upload(const std::string &data, const std::string &how)
    {
        EXPECT_EQ(util("FW_UPGRADE_START"), "OK");
        // substr cuts the last piece to what is left, so only that one may be shorter. Empty data
        // sends no chunk at all, just START and STOP.
        for (size_t o = 0; o < data.size(); o += TERM_UPLOAD_CHUNK_MAX)
            EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64(data.substr(o, TERM_UPLOAD_CHUNK_MAX))), "OK");
        // The word decides what happens to the archive: "1" unpacks it for the cloud reboot, "2"
        // restores it as a backup, and another word answers ABORT.
        return util("FW_UPGRADE_STOP", how);
    }
    // A backup folder under base: its database (a text standing for it), counter, snapshot, voice.
    static void backup_make(const std::string &base, const std::string &name, const std::string &tag)
    {
        // The tag goes into the contents and into the snapshot's name, so a test can tell which
        // backup a restored file came from.
        put(base + "/" + name + "/data/pnl.db", "db " + tag);
        put(base + "/" + name + "/fact_rst_cnt.txt", "cnt " + tag);
        put(base + "/" + name + "/tvcc/snap_" + tag + ".jpg", "jpg");
        put(base + "/" + name + "/custom/audio/wav/00001.wav", "wav " + tag);
    }
};

TEST(term_unpack, entry_check_refuses_what_could_leave_the_target)
{
    // Columns are the path, the libarchive file type, whether the entry has a link name, and the
    // expected answer. Two dots are refused only as a whole path component: "a..b/c" passes, while
    // "a/.." fails although it would end at the target itself.
    static const struct { const char *path; u32 type, link, ok; } cases[] = {
        {"a/b.bin", AE_IFREG, 0, 1},     {"./a", AE_IFREG, 0, 1},       {"dir/", AE_IFDIR, 0, 1},
        {"a..b/c", AE_IFREG, 0, 1},      {"/etc/passwd", AE_IFREG, 0, 0}, {"../x", AE_IFREG, 0, 0},
        {"a/../../x", AE_IFREG, 0, 0},   {"a/..", AE_IFDIR, 0, 0},      {"", AE_IFREG, 0, 0},
        {"lnk", AE_IFLNK, 1, 0},         {"hard", AE_IFREG, 1, 0},      {"null", AE_IFCHR, 0, 0},
        {"blk", AE_IFBLK, 0, 0},         {"fifo", AE_IFIFO, 0, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(term_unpack_entry_tst(c.path, c.type, c.link), c.ok) << c.path;
    // A missing path and one of 2000 characters are refused like a bad one, not cut short or
    // passed on.
    EXPECT_EQ(term_unpack_entry_tst(nullptr, AE_IFREG, 0), 0u);
    EXPECT_EQ(term_unpack_entry_tst(std::string(2000, 'a').c_str(), AE_IFREG, 0), 0u);
}

TEST_F(term_utility, bad_archives_fail_and_leave_nothing_outside_the_target)
{
    as(1);
    // Some cases put a good "ok.bin" before the bad entry, so the unpacking may already have
    // written something when it fails and has to clean up. "ABS" is a placeholder for an absolute
    // path that is known only at run time.
    static const struct { const char *name; std::vector<ent_t> ents; } cases[] = {
        {"absolute path", {{'f', "ok.bin", "1"}, {'f', "ABS", "evil"}}},
        {"dot-dot", {{'f', "../escaped.txt", "evil"}}},
        {"link then a file through it", {{'s', "lnk", ".."}, {'f', "lnk/escaped.txt", "evil"}}},
        {"hard link", {{'f', "ok.bin", "1"}, {'h', "hard", "../escaped.txt"}}},
        {"device", {{'c', "null", ""}}},
        {"fifo", {{'p', "fifo", ""}}},
        {"not an archive", {}},
    };
    // The archives are unpacked in download/cloud, so "../escaped.txt", and "lnk/escaped.txt"
    // through a link to "..", would both land here.
    const std::string outside = fs::absolute("download/escaped.txt").string();
    // Taken by value because the table is const and the placeholder is replaced in the copy.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        for (ent_t &e : c.ents)
            if (e.path == "ABS") e.path = fs::absolute("download/escaped.txt").string();
        // An empty entry list stands for plain junk. tar_of would turn it into a valid archive
        // with no entries, which is another case.
        const std::string t = c.ents.empty() ? std::string("junk that is no tar") : tar_of(c.ents);
        EXPECT_EQ(upload(t, "1"), "KO");
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists("escaped.txt"));
        EXPECT_TRUE(fs::is_empty(TERM_CLOUD_DIR));                  // nothing half unpacked stays
        EXPECT_FALSE(fs::exists(term_upload_path(5)));               // the archive went
        EXPECT_EQ(util("CLOUD_REBOOT"), "KO");                       // and nothing may move
    }
    EXPECT_EQ(reboots, 0u);
}

TEST_F(term_utility, upload_in_chunks_unpacks_and_cloud_reboot_moves_it)
{
    as(1);
    std::string big(100000, 'x');
    // 7 and 256 share no factor, so the bytes run through all 256 values before they repeat. Zero
    // bytes and line ends thus have to survive the base64 and the file writes.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
    const std::string t = tar_of({{'d', "pkg", ""}, {'f', "pkg/a12345", big}, {'f', "k10203", "kernel"}});
    // The 100000 bytes of content alone exceed 3 * 32768 = 98304, so the upload takes at least
    // four chunks. The test stops here if that ever ceases to hold, since it would no longer cover
    // joining them.
    ASSERT_GT(t.size(), 3 * TERM_UPLOAD_CHUNK_MAX);
    EXPECT_EQ(upload(t, "1"), "OK");
    EXPECT_EQ(slurp("download/cloud/pkg/a12345"), big);
    EXPECT_EQ(slurp("download/cloud/k10203"), "kernel");
    EXPECT_FALSE(fs::exists(term_upload_path(5)));
    EXPECT_EQ(util("CLOUD_REBOOT"), "<none>");
    EXPECT_EQ(reboots, 1u);
    EXPECT_EQ(slurp("download/k10203"), "kernel");
    // Folders move along with their contents, not just the files at the top level.
    EXPECT_TRUE(fs::exists("download/pkg/a12345"));
    EXPECT_TRUE(fs::is_empty(TERM_CLOUD_DIR));
    // The first reboot used up the ready state, so a second one is refused and the counter does
    // not matter any more.
    EXPECT_EQ(util("CLOUD_REBOOT"), "KO");                           // once only
}

TEST_F(term_utility, upload_chunk_rules_and_sessions_apart)
{
    as(1);
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64("abc")), "KO");          // no START
    EXPECT_EQ(util("FW_UPGRADE_START"), "OK");
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64(std::string(TERM_UPLOAD_CHUNK_MAX, 'a'))), "OK");
    // The limit applies to the decoded bytes: 32768 pass and 32769 fail, although the base64 text
    // is longer than either.
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64(std::string(TERM_UPLOAD_CHUNK_MAX + 1, 'a'))), "KO");
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64("more")), "KO");          // the failed chunk closed it
    EXPECT_EQ(util("FW_UPGRADE_STOP", "1"), "KO");                    // a cut archive is never used
    EXPECT_EQ(util("FW_UPGRADE_START"), "OK");
    // The asterisk is not in the base64 alphabet. This also closes the upload, so the next step
    // begins with a new START.
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", "not*base64"), "KO");
    // STOP with another word: ABORT, the archive stays
    EXPECT_EQ(util("FW_UPGRADE_START"), "OK");
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64("kept")), "OK");
    // "12" begins with "1" but must not count as it: the whole word is compared.
    EXPECT_EQ(util("FW_UPGRADE_STOP", "12"), "ABORT");
    // Only the last chunk is in the file. Nothing of the full chunk of 'a' sent earlier remains,
    // so START begins an empty file.
    EXPECT_EQ(slurp(term_upload_path(5)), "kept");

    // a second session uploads at the same time: each file gets only its own chunks
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_LOCAL, 6);
    // Discards what the connection itself produced, so that from6 sees only the answers to its own
    // requests.
    docs();
    // The counterpart of util for session 6: it builds the request by hand with that client's name
    // and source, and takes the result from the last document that came back.
    auto from6 = [&](const std::string &act, const std::string &par) {
        rx(req("MENU", "TCP_6", "<act>" + act + "</act><page>UTILITY</page><par>" + par + "</par>"), COM_SOURCE_WS_LOCAL,
           "TCP_6", 6);
        std::string r;
        for (const auto &d : docs()) r = d;
        return el(r, "res");
    };
    EXPECT_EQ(from6("FW_UPGRADE_START", ""), "KO");                 // not logged in there
    // term_ses_cur finds the session through this global, so it is set to 6 just for the lookup
    // and put back to 0 before further requests run.
    term_var.cur_ses_id = 6;
    term_ses_t *s6 = term_ses_cur();
    term_var.cur_ses_id = 0;
    ASSERT_NE(s6, nullptr);
    app_db_user_rec_t u = {};
    u.id = user_add(1, "77123", "inst6");
    // Fills the rest of the record from the id. The login below needs a loaded user, hence the
    // assertion that stops the test.
    ASSERT_EQ(app_db_user_load(&u), 1u);
    term_ses_login(s6, "TCP_6", &u, MOD_LOGIN_KIND_CODE, 0);
    EXPECT_EQ(util("FW_UPGRADE_START"), "OK");
    EXPECT_EQ(from6("FW_UPGRADE_START", ""), "OK");
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64("five")), "OK");
    EXPECT_EQ(from6("FW_UPGRADE_CHUNK", b64("six")), "OK");
    // This chunk comes after one from session 6, so a shared file or a shared write position would
    // show in the contents below. START has also replaced the "kept" archive of session 5.
    EXPECT_EQ(util("FW_UPGRADE_CHUNK", b64("FIVE")), "OK");
    EXPECT_EQ(slurp(term_upload_path(5)), "fiveFIVE");
    EXPECT_EQ(slurp(term_upload_path(6)), "six");
    // a session that ends takes its file with it
    client(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_WS_LOCAL, 6);
    EXPECT_FALSE(fs::exists(term_upload_path(6)));
    EXPECT_TRUE(fs::exists(term_upload_path(5)));
}

TEST_F(term_utility, restore_takes_the_newest_digit_name_and_the_database_first)
{
    const std::string base = rpath(TERM_USB_BACKUP_DIR);
    backup_make(base, "20240101000000", "old");
    backup_make(base, "20250101000000", "new");
    // This name and the next would both sort above the 2025 folder. The first has 14 characters
    // but one is a letter, the second is all digits but has 15, so neither may be chosen.
    backup_make(base, "2099010100000a", "letter");
    backup_make(base, "209901010000001", "long");
    // Live files that are in no backup. They must be gone afterwards, because a restore replaces
    // these folders and does not merge into them.
    put("tvcc/live.jpg", "live");
    put("custom/audio/wav/00002.wav", "mine");
    // Room for the 14 digits and the terminating zero.
    char name[15];
    ASSERT_EQ(term_utility_best_dir(base.c_str(), name), 1u);
    EXPECT_STREQ(name, "20250101000000");
    EXPECT_EQ(term_utility_restore(base.c_str()), 1u);
    EXPECT_EQ(slurp("download/pnl.db"), "db new");
    EXPECT_EQ(slurp("fact_rst_cnt.txt"), "cnt new");
    EXPECT_TRUE(fs::exists("tvcc/snap_new.jpg"));
    EXPECT_FALSE(fs::exists("tvcc/live.jpg"));
    EXPECT_EQ(slurp("custom/audio/wav/00001.wav"), "wav new");
    EXPECT_FALSE(fs::exists("custom/audio/wav/00002.wav"));

    // a newer backup whose database cannot be read: nothing is deleted, the restore fails
    backup_make(base, "20260101000000", "broken");
    fs::remove(base + "/20260101000000/data/pnl.db");
    // With the live database removed as well, a file at this path after the call could only have
    // come from the restore.
    fs::remove("download/pnl.db");
    // The choice goes by name alone: 20260101000000 is taken, and its missing database fails the
    // restore without falling back to the complete 2025 folder. As the database comes first, the
    // snapshots and voice files are still untouched.
    EXPECT_EQ(term_utility_restore(base.c_str()), 0u);
    EXPECT_TRUE(fs::exists("tvcc/snap_new.jpg"));
    EXPECT_EQ(slurp("custom/audio/wav/00001.wav"), "wav new");
    EXPECT_FALSE(fs::exists("download/pnl.db"));
    // no digit name at all
    EXPECT_EQ(term_utility_restore(rpath("/nowhere").c_str()), 0u);
}

TEST_F(term_utility, usb_restore_without_disk_answers_ko_and_logs_it)
{
    as(1);
    EXPECT_EQ(util("RESTORE"), "KO");
    svc_db_qres_t q = nullptr;
    app_db_log_rec_t r;
    std::string got;
    // Each matching row adds "device/result ", so the comparison below fails if the entry is
    // missing, is written twice or names another device.
    if (app_db_log_rec_select(0, "eve = 152", "id ASC", 0, 0, &q))
        while (app_db_log_rec_fetch(&r, &q)) got += std::to_string(r.dev_id) + "/" + std::to_string(r.res) + " ";
    svc_db_qres_free(&q);
    EXPECT_EQ(got, std::to_string(cen_dev.id) + "/1 ");
}

TEST_F(term_utility, remote_backup_archive_restores_with_stop_2)
{
    as(1);
    const std::string data = slurp("fact_rst_cnt.txt");
    // The same layout as a folder on the USB disk, but below backup/ and compressed with gzip.
    // STOP "2" unpacks it into a work folder and restores from there.
    const std::string t = tar_of({{'f', "backup/20250101000000/data/pnl.db", "remote db"},
                                  {'f', "backup/20250101000000/fact_rst_cnt.txt", "cnt remote"},
                                  {'f', "backup/20250101000000/tvcc/r.jpg", "r"}},
                                 true);
    EXPECT_EQ(upload(t, "2"), "OK");
    EXPECT_EQ(slurp("download/pnl.db"), "remote db");
    EXPECT_EQ(slurp("fact_rst_cnt.txt"), "cnt remote");
    EXPECT_TRUE(fs::exists("tvcc/r.jpg"));
    EXPECT_TRUE(fs::is_empty(TERM_BACKUP_TMP_DIR));
    EXPECT_FALSE(fs::exists(term_upload_path(5)));
    // entries not under backup/: nothing to restore, and the work folder is emptied anyway
    EXPECT_EQ(upload(tar_of({{'f', "20250101000000/data/pnl.db", "x"}}, true), "2"), "KO");
    EXPECT_TRUE(fs::is_empty(TERM_BACKUP_TMP_DIR));
    (void)data;
}

TEST_F(term_utility, rights_tunnel_cloud_and_statistics)
{
    // before a login: only the two readers, and those need a user
    for (const char *act : {"BACKUP", "RESTORE", "FW_UPGRADE_START", "TELEGEST_START", "REBOOT", "CLOUD_REBOOT",
                            "STAT_INFO_GET", "RT_INFO_GET"})
        EXPECT_EQ(util(act, "5000"), "KO") << act;
    EXPECT_EQ(reboots, 0u);
    as(3);
    EXPECT_EQ(util("STAT_INFO_GET"), "OK");
    EXPECT_EQ(util("RT_INFO_GET"), "OK");
    // This user may read both reports but may not reboot; the acts that change something are tried
    // again below as user 1.
    EXPECT_EQ(util("REBOOT"), "KO");
    as(1);
    // Act, parameter and expected result, run in this order. The order of the three backup acts
    // fixes the order of the messages checked further down.
    static const struct { const char *act, *par, *res; } cases[] = {
        {"TELEGEST_START", "0", "KO"},       {"TELEGEST_START", "", "KO"},      {"TELEGEST_START", "6000", "OK"},
        {"TELEGEST_STOP", "", "OK"},         {"TELEGEST_SHARE_ENA", "", "OK"},  {"TELEGEST_SHARE_DIS", "", "OK"},
        {"TELEGEST_SHARE_REFRESH", "", "OK"}, {"CLOUD_CHECK", "", "NONE"},      {"CLOUD_DOWNLOAD_START", "", "KO"},
        {"CLOUD_DOWNLOAD_ABORT", "", "OK"},  {"BACKUP_REMOTE_ABORT", "", "OK"}, {"BACKUP", "", "BACKING_UP"},
        {"BACKUP_REMOTE", "", "BACKING_UP"}, {"NO_SUCH_ACT", "", "<none>"},
    };
    for (const auto &c : cases) EXPECT_EQ(util(c.act, c.par), c.res) << c.act << " " << c.par;
    // the backups went to MOD_UTILITY: USB disk, archive, and the archive's stop
    std::string b;
    for (const auto &m : others)
        if (m.dest == MOD_UTILITY && m.eve == MOD_EVE_UTILITY_BACKUP) {
            mod_utility_backup_req_t r;
            // The parameter is held as raw bytes, so it is copied into a proper structure before
            // its fields are read.
            memcpy(&r, m.par.data(), sizeof(r));
            b += std::to_string(r.run) + "/" + std::to_string(r.mode) + " ";
        }
    // Pairs of run and mode in the order sent: BACKUP_REMOTE_ABORT gives 0/2, BACKUP gives 1/1 and
    // BACKUP_REMOTE gives 1/2.
    EXPECT_EQ(b, "0/2 1/1 1/2 ");

    // statistics as 64-bit decimals
    term_utility_stat_fn = [](u64 *a, u64 *b2, u64 *c, u64 *d, u32 *up) {
        *a = 8000000000ull, *b2 = 5000000000ull, *c = 536870912ull, *d = 1048576ull, *up = 3600;
        return 1;
    };
    const std::string st = menu("UTILITY", "STAT_INFO_GET");
    EXPECT_EQ(el(st, "mmc_size"), "8000000000");
    EXPECT_EQ(el(st, "mmc_free"), "5000000000");
    EXPECT_EQ(el(st, "ram_size"), "536870912");
    EXPECT_EQ(el(st, "ram_free"), "1048576");
    EXPECT_EQ(el(st, "up_time"), "3600");
    term_utility_stat_fn = [](u64 *, u64 *, u64 *, u64 *, u32 *) { return 0; };
    EXPECT_EQ(util("STAT_INFO_GET"), "KO");
    term_utility_stat_fn = prog_stat_info_get;
    EXPECT_EQ(util("REBOOT"), "<none>");
    EXPECT_EQ(reboots, 1u);
}

TEST_F(term_utility, live_status_without_and_with_a_wire_interface)
{
    as(1);
    std::string r = menu("UTILITY", "RT_INFO_GET");
    EXPECT_NE(r.find("<inputs />"), std::string::npos) << r;
    // The six outputs are listed even when no device stands behind them; without one they have an
    // empty devid and state 2.
    for (int n = 0; n < 6; n++) EXPECT_NE(r.find("<output n=\"" + std::to_string(n) + "\""), std::string::npos) << r;
    EXPECT_NE(r.find("<output n=\"0\" devid=\"\"><label></label><st>2</st></output>"), std::string::npos) << r;
    EXPECT_NE(r.find("<output n=\"1\" devid=\"\"><label></label><st>2</st></output>"), std::string::npos) << r;
    EXPECT_NE(r.find("<output n=\"2\" devid=\"Out ATT\"><label>Out ATT</label>"), std::string::npos) << r;

    // the wire interface: inputs ord 1 and 12, an out-of-service input, output 9 in mode 1
    app_db_dev_rec_t ifa = dev_add("ALA020", 0x1);
    // Makes a child device from a copy of the interface. The id is cleared so that the copy does
    // not carry its parent's, and set runs last so that a caller can override what was filled in.
    // The record is returned after the insert because the checks need its id and tag_str.
    auto child = [&](u32 ord, auto set) {
        app_db_dev_rec_t c = ifa;
        c.id = 0;
        c.ord = ord;
        c.parent_id = ifa.id;
        snprintf(c.name_str, sizeof(c.name_str), "line%u", ord);
        set(c);
        EXPECT_EQ(app_db_dev_rec_insert(&c, 0), 1u);
        return c;
    };
    const app_db_dev_rec_t in1 = child(1, [](app_db_dev_rec_t &) {});
    const app_db_dev_rec_t in12 = child(12, [](app_db_dev_rec_t &) {});
    // Inserted after ord 12 on purpose to the order check: the list must follow ord as a number,
    // not the order of insertion, nor text order, where "12" comes before "2".
    child(2, [](app_db_dev_rec_t &c) { c.par.wire.cfg_wire_in_mode = 6; });
    const app_db_dev_rec_t out9 = child(9, [](app_db_dev_rec_t &c) { c.par.wire.wire_type = 5, c.par.wire.wire_out_mode = 1; });
    child(10, [](app_db_dev_rec_t &c) { c.par.wire.wire_type = 5, c.par.wire.wire_out_mode = 0; });
    auto vst = [](u32 dev, u32 bit) {
        app_db_exe_vdev_st_rec_t s = {};
        // The condition is a bit joined to the device id, so one device can have separate rows for
        // tamper and alarm, as in1 does below.
        s.vdev_id = dev | bit;
        s.flg = 1;
        EXPECT_EQ(app_db_exe_vdev_st_rec_insert(&s), 1u);
    };
    vst(in1.id, VDEV_TAMPER_BIT);
    vst(in1.id, VDEV_ALARM_BIT);
    vst(in12.id, VDEV_ALARM_BIT);
    r = menu("UTILITY", "RT_INFO_GET");
    // in1 has both rows and shows 2 for the tamper, whereas in12 with only the alarm shows 1.
    EXPECT_NE(r.find(std::string("<input n=\"0\" devid=\"") + in1.tag_str + "\"><label>line1</label><st>2</st></input>"),
              std::string::npos) << r;                               // tamper wins over the alarm
    // The "<" after the name keeps "line1" from matching inside "line12" or "line10".
    EXPECT_LT(r.find("line1<"), r.find("line2<"));
    EXPECT_LT(r.find("line2<"), r.find("line12<"));                  // in ascending ord
    EXPECT_NE(r.find("<label>line2</label><st>3</st>"), std::string::npos) << r;
    // The position is not simply ord minus one: ord 12 appears as input 8, and the output with ord
    // 9 as output 0.
    EXPECT_NE(r.find(std::string("<input n=\"8\" devid=\"") + in12.tag_str + "\"><label>line12</label><st>1</st>"),
              std::string::npos) << r;
    EXPECT_NE(r.find(std::string("<output n=\"0\" devid=\"") + out9.tag_str + "\"><label>line9</label><st>0</st>"),
              std::string::npos) << r;
    // An output in mode 0 shows state 2, the same as one with no device, while the one in mode 1
    // shows 0.
    EXPECT_NE(r.find("<label>line10</label><st>2</st>"), std::string::npos) << r;
    EXPECT_EQ(el(r, "res"), "OK");
}

TEST_F(term_utility, progress_event_and_the_cloud_download_it_reports)
{
    // The bytes of this structure are sent as the indication's parameter, so the field order and
    // sizes must match what the page reads: four u32 and then 32 characters.
    struct pay_t {
        // As the cases show, state 0 reports PROGRESS with the two counts, 1 is OK and 2 is KO;
        // operation 0 is the cloud download, 1 the backup and 2 the remote backup. A state outside
        // these, such as 7, gives an event with no result.
        u32 state, current, total, operation;
        // Sent as the description when it is filled; an empty text leaves that element out.
        char text[32];
    };
    static const struct { pay_t p; const char *body; } cases[] = {
        {{0, 3, 11, 2, ""}, "<page>UTILITY</page><act>BACKUP_REMOTE</act><res>PROGRESS</res><par><current>3</current><total>11</total></par>"},
        {{1, 11, 11, 2, "20250101000000.tar.gz"}, "<page>UTILITY</page><act>BACKUP_REMOTE</act><res>OK</res><desc>20250101000000.tar.gz</desc>"},
        {{2, 4, 8, 1, ""}, "<page>UTILITY</page><act>BACKUP</act><res>KO</res>"},
        {{7, 0, 0, 0, ""}, "<page>UTILITY</page><act>CLOUD_DOWNLOAD</act>"},
    };
    for (const auto &c : cases) {
        ind(TERM_IND_UTILITY_PROGRESS, &c.p, sizeof(c.p));
        const std::string e = one();
        EXPECT_NE(e.find("__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"MENU\">"), std::string::npos) << e;
        // The body is matched together with the end of the tag before it and the Timestamp after
        // it, so an extra or missing element fails the check.
        EXPECT_NE(e.find(std::string(">") + c.body + "<Timestamp"), std::string::npos) << e;
    }
    // a cloud download that ended OK lets CLOUD_REBOOT move the files; a failed one does not
    as(1);
    fs::create_directories(TERM_CLOUD_DIR);
    // No download runs here. The file is put in place by hand, and only the indications decide
    // whether CLOUD_REBOOT accepts it.
    put("download/cloud/w10203.tar.gz", "web");
    pay_t failed = {2, 0, 0, 0, ""}, done = {1, 12, 12, 0, ""};
    ind(TERM_IND_UTILITY_PROGRESS, &failed, sizeof(failed));
    EXPECT_EQ(util("CLOUD_REBOOT"), "KO");
    ind(TERM_IND_UTILITY_PROGRESS, &done, sizeof(done));
    docs();
    EXPECT_EQ(util("CLOUD_REBOOT"), "<none>");
    EXPECT_EQ(reboots, 1u);
    EXPECT_EQ(slurp("download/w10203.tar.gz"), "web");
}

}  // namespace
