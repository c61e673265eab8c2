// e2e: the UTILITY page of the real panel, logged in as the installer from the local screen.
// Backups to the USB disk stand-in and their restore (the later 14-digit name, never one with a
// letter; no disk or no database: KO, nothing deleted, the event log's result); a remote backup's
// archive uploaded back and restored. Firmware uploads in 32 KiB chunks unpacked into
// download/cloud/, archives made by Python's tarfile that would write outside refused, a chunk too
// long, an abort that keeps the archive, two clients uploading at once. Statistics, the live status
// of the wired board's inputs and outputs, the tunnel refused without a port, everything refused
// before the login, and the reboot. A tunnel host or user that would be an option of the SSH client
// is refused at SAVE and, stored otherwise, opens no tunnel.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include "e2e_term_client.h"

namespace fs = std::filesystem;

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260";
constexpr size_t CHUNK = 32768;

using e2e::b64;

class e2e_utility : public e2e::installed_panel {
protected:
    client_t screen;
    int seq = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0; "
                                                     "UPDATE tbl_user SET code_str = '") + INST_CODE + "' WHERE id = 1;"));
    }
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    }
    std::string menu(client_t &c, const std::string &page, const std::string &act, const std::string &body = "")
    {
        const std::string id = "u" + std::to_string(++seq);
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                      "</act><page>" + page + "</page>" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    std::string util(client_t &c, const std::string &act, const std::string &par = "")
    {
        return elem(menu(c, "UTILITY", act, par.empty() ? "" : "<par>" + par + "</par>"), "res");
    }
    void login(client_t &c)
    {
        menu(c, "USER", "LOGIN", std::string("<par><type>CODE</type><code>") + INST_CODE + "</code></par>");
        ASSERT_NE(c.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << c.c.buf;
    }
    // START, the data in 32 KiB chunks, STOP how: the STOP's answer ("" when a step failed).
    std::string upload(client_t &c, const std::string &data, const std::string &how)
    {
        if (util(c, "FW_UPGRADE_START") != "OK") return "";
        for (size_t o = 0; o < data.size(); o += CHUNK)
            if (util(c, "FW_UPGRADE_CHUNK", b64(data.substr(o, CHUNK))) != "OK") return "";
        return util(c, "FW_UPGRADE_STOP", how);
    }
    std::string logs_152(void)
    {
        return e2e::sql(db(), "SELECT res FROM tbl_log WHERE eve = 152 ORDER BY id");
    }
    // The USB disk as the kernel shows it, under the root; false where nodes cannot be made.
    bool stick(void)
    {
        fs::create_directories(p.path("/sys/class/scsi_host/host0"));
        fs::create_directories(p.path("/sys/class/scsi_disk/0:0:0:0/device/block/sda/sda1"));
        fs::create_directories(p.path("/dev"));
        fs::create_directories(p.path("/mnt/PNL/backup"));
        return mknod(p.path("/dev/sda1").c_str(), S_IFBLK | 0600, makedev(8, 1)) == 0 || errno == EEXIST;
    }
};

}  // namespace

TEST_F(e2e_utility, backups_to_the_disk_and_remote_restore)
{
    // standard mode: every result is logged (certified mode's per-device budget would drop some)
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET imq_ena_flg = 0"));
    start();
    login(screen);
    // no disk: KO and result 1
    EXPECT_EQ(util(screen, "RESTORE"), "KO");
    EXPECT_EQ(logs_152(), "1\n");
    if (!stick()) GTEST_SKIP() << "machine: block device nodes cannot be made here";
    const std::string usb = p.path("/mnt/PNL/backup");
    e2e::write_file(usb + "/20000101000000/data/pnl.db", "old");
    e2e::write_file(usb + "/20000101000000/fact_rst_cnt.txt", "0");
    e2e::write_file(usb + "/2999010100000a/data/pnl.db", "letter");
    e2e::write_file(usb + "/2999010100000a/fact_rst_cnt.txt", "0");
    e2e::write_file(p.app("tvcc/snap1.jpg"), "snapshot");
    e2e::write_file(p.app("custom/audio/wav/00001.wav"), "voice1");
    std::string big(100000, '\0');                                      // a picture that packs badly
    uint32_t x = 2463534242u;
    for (char &c : big) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    e2e::write_file(p.app("tvcc/big.jpg"), big);

    // a backup to the disk, then its restore: the later digit name, never the one with a letter
    EXPECT_EQ(util(screen, "BACKUP"), "BACKING_UP");
    ASSERT_NE(screen.next({"<Event", "<act>BACKUP</act>", "<res>OK</res>"}, 30000), "") << p.out();
    std::string made;
    for (const auto &e : fs::directory_iterator(usb))
        if (e.path().filename() != "20000101000000" && e.path().filename() != "2999010100000a") made = e.path().filename();
    ASSERT_EQ(made.size(), 14u) << made;
    EXPECT_EQ(util(screen, "RESTORE"), "OK");
    EXPECT_EQ(logs_152(), "1\n2\n");                   // the KO row, then the OK row
    EXPECT_EQ(e2e::read_file(p.app("download/pnl.db")), e2e::read_file(usb + "/" + made + "/data/pnl.db"));
    EXPECT_NE(e2e::read_file(p.app("download/pnl.db")), "letter");
    EXPECT_EQ(e2e::read_file(p.app("tvcc/snap1.jpg")), "snapshot");       // it was in the backup too

    // a newer backup without a readable database: KO, no snapshot or voice deleted
    e2e::write_file(usb + "/29990101000000/fact_rst_cnt.txt", "0");
    e2e::write_file(p.app("tvcc/snap2.jpg"), "later");
    e2e::write_file(p.app("custom/audio/wav/00003.wav"), "voice");
    EXPECT_EQ(util(screen, "RESTORE"), "KO");
    EXPECT_EQ(e2e::read_file(p.app("tvcc/snap2.jpg")), "later");
    EXPECT_EQ(e2e::read_file(p.app("custom/audio/wav/00003.wav")), "voice");

    // a remote backup: its archive uploaded back and restored with STOP "2"
    EXPECT_EQ(util(screen, "BACKUP_REMOTE"), "BACKING_UP");
    const std::string done = screen.next({"<Event", "<act>BACKUP_REMOTE</act>", "<res>OK</res>"}, 30000);
    ASSERT_NE(done, "") << p.out();
    const std::string tgz = e2e::read_file(p.app("backup_zip/" + elem(done, "desc")));
    ASSERT_GT(tgz.size(), 2 * CHUNK) << elem(done, "desc");
    fs::remove(p.app("download/pnl.db"));
    fs::remove(p.app("tvcc/snap2.jpg"));
    EXPECT_EQ(upload(screen, tgz, "2"), "OK") << p.out();
    EXPECT_EQ(e2e::read_file(p.app("tvcc/snap2.jpg")), "later");          // back from the archive
    EXPECT_EQ(e2e::read_file(p.app("tvcc/big.jpg")), big);
    EXPECT_EQ(e2e::sql(p.app("download/pnl.db"), "SELECT count(*) FROM tbl_set"), "1\n");
    EXPECT_TRUE(fs::is_empty(p.app("backup")));
}

TEST_F(e2e_utility, firmware_uploads_and_archives_that_would_write_outside)
{
    const std::string work = p.root + "/tars";
    fs::create_directories(work);
    // the archives, made by Python's tarfile
    const std::string py =
        "import io, sys, tarfile\n"
        "d = sys.argv[1]\n"
        "def mk(name, items):\n"
        "    with tarfile.open(d + '/' + name, 'w', format=tarfile.GNU_FORMAT) as t:\n"
        "        for kind, path, data in items:\n"
        "            i = tarfile.TarInfo(path)\n"
        "            if kind == 'f':\n"
        "                i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
        "            else:\n"
        "                i.type = {'s': tarfile.SYMTYPE, 'h': tarfile.LNKTYPE, 'c': tarfile.CHRTYPE, 'd': tarfile.DIRTYPE}[kind]\n"
        "                i.linkname = data if isinstance(data, str) else data.decode(); i.devmajor, i.devminor = 1, 3\n"
        "                t.addfile(i)\n"
        "big = bytes((i * 7) % 256 for i in range(200000))\n"
        "mk('good.tar', [('d', 'pkg', b''), ('f', 'pkg/a10203', big), ('f', 'k10203', b'kernel')])\n"
        "mk('abs.tar', [('f', 'ok', b'1'), ('f', d + '/escaped_abs', b'evil')])\n"
        "mk('dotdot.tar', [('f', '../../escaped_dd', b'evil')])\n"
        "mk('link.tar', [('s', 'lnk', d), ('f', 'lnk/escaped_link', b'evil')])\n"
        "mk('hard.tar', [('f', 'ok', b'1'), ('h', 'hard', d + '/victim')])\n"
        "mk('dev.tar', [('c', 'null', b'')])\n";
    e2e::write_file(work + "/mk.py", py);
    ASSERT_EQ(system(("/usr/bin/python3 " + work + "/mk.py " + work).c_str()), 0);
    e2e::write_file(work + "/victim", "victim");
    start();

    // before the login nothing is taken
    EXPECT_EQ(util(screen, "FW_UPGRADE_START"), "KO");
    login(screen);
    const std::string good = e2e::read_file(work + "/good.tar");
    ASSERT_GT(good.size(), 6 * CHUNK);
    EXPECT_EQ(upload(screen, good, "1"), "OK") << p.out();
    EXPECT_EQ(e2e::read_file(p.app("download/cloud/k10203")), "kernel");
    EXPECT_EQ(e2e::read_file(p.app("download/cloud/pkg/a10203")).size(), 200000u);

    static const char *const bad_tbl[] = {"abs.tar", "dotdot.tar", "link.tar", "hard.tar", "dev.tar"};
    for (const char *bad : bad_tbl) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(upload(screen, e2e::read_file(work + "/" + bad), "1"), "KO");
        EXPECT_TRUE(fs::is_empty(p.app("download/cloud")));
    }
    for (const char *f : {"escaped_abs", "escaped_link"}) EXPECT_FALSE(fs::exists(work + "/" + f)) << f;
    EXPECT_FALSE(fs::exists(p.app("escaped_dd")));
    EXPECT_FALSE(fs::exists(p.root + "/home/user/escaped_dd"));
    EXPECT_EQ(e2e::read_file(work + "/victim"), "victim");
    EXPECT_EQ(util(screen, "CLOUD_REBOOT"), "KO");                       // nothing unpacked whole since

    // a chunk over 32768 bytes; an abort keeps the archive
    EXPECT_EQ(util(screen, "FW_UPGRADE_START"), "OK");
    EXPECT_EQ(util(screen, "FW_UPGRADE_CHUNK", b64(std::string(CHUNK + 1, 'x'))), "KO");
    EXPECT_EQ(util(screen, "FW_UPGRADE_START"), "OK");
    EXPECT_EQ(util(screen, "FW_UPGRADE_CHUNK", b64("kept")), "OK");
    EXPECT_EQ(util(screen, "FW_UPGRADE_STOP", "12"), "ABORT");
    bool kept = false;
    for (const auto &e : fs::directory_iterator(p.app("download")))
        kept = kept || (e.path().filename().string().rfind("zel_upgrade", 0) == 0 && e2e::read_file(e.path()) == "kept");
    EXPECT_TRUE(kept);

    // two clients at once: each archive gets only its own chunks and unpacks whole
    client_t web;
    ASSERT_TRUE(web.ws(p.pid, "127.0.0.1"));
    login(web);
    EXPECT_EQ(util(screen, "FW_UPGRADE_START"), "OK");
    EXPECT_EQ(util(web, "FW_UPGRADE_START"), "OK");
    for (size_t o = 0; o < good.size(); o += CHUNK) {
        EXPECT_EQ(util(screen, "FW_UPGRADE_CHUNK", b64(good.substr(o, CHUNK))), "OK");
        EXPECT_EQ(util(web, "FW_UPGRADE_CHUNK", b64(std::string(1000, 'z'))), "OK");
    }
    EXPECT_EQ(util(screen, "FW_UPGRADE_STOP", "1"), "OK");
    EXPECT_EQ(e2e::read_file(p.app("download/cloud/k10203")), "kernel");
    EXPECT_EQ(util(web, "FW_UPGRADE_STOP", "1"), "KO");                  // its bytes were no archive
}

TEST_F(e2e_utility, statistics_live_status_tunnel_refusals_and_reboot)
{
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wire board\n");      // the wired board is fitted
    start();
    // before the login: every action refused, the reboot too
    for (const char *act : {"STAT_INFO_GET", "RT_INFO_GET", "TELEGEST_START", "BACKUP", "RESTORE", "REBOOT"})
        EXPECT_EQ(util(screen, act, "6000"), "KO") << act;
    ASSERT_EQ(p.pid > 0 && waitpid(p.pid, nullptr, WNOHANG) == 0, true);

    // the live status lists the wired interface's sixteen inputs (none in use: 3) and six outputs
    login(screen);
    std::string rt;
    EXPECT_TRUE(e2e::wait_until([&] {
        rt = menu(screen, "UTILITY", "RT_INFO_GET");
        return rt.find("<input n=\"15\" ") != std::string::npos;
    }, 20000)) << rt;
    EXPECT_TRUE(std::regex_search(rt, std::regex("<input n=\"0\" devid=\"AL[0-9]+\"><label>[^<]*</label><st>3</st></input>")))
        << rt;
    for (int n = 0; n < 6; n++) EXPECT_NE(rt.find("<output n=\"" + std::to_string(n) + "\" "), std::string::npos) << rt;
    EXPECT_NE(rt.find("<output n=\"5\" devid=\"Out V2\"><label>Out V2</label>"), std::string::npos) << rt;
    EXPECT_EQ(elem(rt, "res"), "OK");

    const std::string st = menu(screen, "UTILITY", "STAT_INFO_GET");
    EXPECT_EQ(elem(st, "res"), "OK") << st;
    EXPECT_GT(std::stoull("0" + elem(st, "mmc_size")), 0ull) << st;
    EXPECT_GT(std::stoull("0" + elem(st, "ram_size")), 0ull) << st;
    EXPECT_EQ(util(screen, "TELEGEST_START", "0"), "KO");
    EXPECT_EQ(util(screen, "TELEGEST_START"), "KO");

    // the reboot: the process ends with the reboot's status
    screen.send(framed("<Request id=\"rb\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>REBOOT</act>"
                       "<page>UTILITY</page></Request>"));
    ASSERT_TRUE(p.wait_exit(15000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 42) << p.status;
}

// A tunnel host or user starting with '-' would be an option of the SSH client: a SAVE with one is
// refused whole (nothing stored), and one stored otherwise opens no tunnel; the client's recorded
// command ends its options with "--" before the destination.
TEST_F(e2e_utility, tunnel_host_or_user_starting_with_a_dash_never_reaches_the_client)
{
    const std::string bad = "-oProxyCommand=touch pwned";
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 30, zel_cloud_tunnel_user_str = 'tun', "
                                    "zel_cloud_telegest_tunnel_url_str = 'rm.test';"));
    start();
    login(screen);
    const std::string stored = "SELECT texit || ' ' || zel_cloud_tunnel_url_str || ' ' || zel_cloud_tunnel_user_str || ' ' || "
                               "zel_cloud_telegest_tunnel_url_str FROM tbl_set";
    const std::string before = e2e::sql(db(), stored);
    for (const char *name : {"zel_cloud_telegest_tunnel_url", "zel_cloud_tunnel_user", "zel_cloud_tunnel_url"}) {
        SCOPED_TRACE(name);
        const std::string r = menu(screen, "SET", "SAVE",
                                   "<par><texit>40</texit><" + std::string(name) + ">" + bad + "</" + name + "></par>");
        EXPECT_EQ(elem(r, "res"), "ERROR") << r;
        EXPECT_EQ(e2e::sql(db(), stored), before) << "nothing of the SAVE stored";
    }
    const std::string ok = menu(screen, "SET", "SAVE", "<par><zel_cloud_telegest_tunnel_url>rm-2.test</zel_cloud_telegest_tunnel_url></par>");
    EXPECT_EQ(elem(ok, "res"), "SAVED") << ok;
    EXPECT_EQ(util(screen, "TELEGEST_START", "5012"), "OK");
    const std::string cmds = p.path("/ramdisk/sim-commands.log");
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(cmds).find("-R 25012:localhost:22 -- tun@rm-2.test\n") != std::string::npos; },
                                20000))
        << e2e::read_file(cmds) << p.out();
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));

    // stored past the SAVE's check (an older database, a restored backup): no tunnel, and the
    // start says so
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET zel_cloud_telegest_tunnel_url_str = '" + bad + "';"));
    e2e::panel_proc q;
    q.share_root(p);
    q.start();
    ASSERT_TRUE(q.wait_log("[APP ] start sequence done", 60000)) << q.out();
    client_t c;
    ASSERT_TRUE(e2e::wait_until([&] { return c.ws(q.pid, "127.0.0.1"); }, 30000)) << q.out();
    login(c);
    EXPECT_EQ(util(c, "TELEGEST_START", "5012"), "KO");
    EXPECT_TRUE(q.wait_log("host or user starting with '-' makes no tunnel", 10000)) << q.out();
    EXPECT_EQ(e2e::read_file(cmds).find("ProxyCommand"), std::string::npos) << e2e::read_file(cmds);
    q.signal(SIGTERM);
    ASSERT_TRUE(q.wait_exit(60000));
}

// A new panel's backup: the start made the folders a backup copies (no snapshot, no recording yet),
// so the remote backup's archive is made.
TEST_F(e2e_utility, a_backup_of_a_new_panel_is_made)
{
    ASSERT_FALSE(fs::exists(p.app("tvcc")));
    ASSERT_FALSE(fs::exists(p.app("custom")));
    start();
    login(screen);
    EXPECT_TRUE(fs::is_directory(p.app("tvcc")));
    EXPECT_TRUE(fs::is_directory(p.app("custom/audio/wav")));
    EXPECT_EQ(util(screen, "BACKUP_REMOTE"), "BACKING_UP");
    std::string done;
    for (int i = 0; i < 40 && (done.empty() || done.find("<res>PROGRESS</res>") != std::string::npos); i++)
        done = screen.next({"<Event", "<act>BACKUP_REMOTE</act>", "<res>"}, 30000);
    ASSERT_NE(done.find("<res>OK</res>"), std::string::npos) << done << p.out();
    EXPECT_GT(e2e::read_file(p.app("backup_zip/" + elem(done, "desc"))).size(), 0u) << elem(done, "desc");
}
