// e2e: the panel's data folder is a small file system of its own (a tmpfs mounted in a private
// mount namespace of the test, which the panel's own namespace copies) and it fills up while the
// panel runs. Two alarms come while it is full, their reports go to a strict receiving centre (the
// simulated one, which refuses a number it acknowledged for another report), and the disk is freed;
// also with a SIGKILL and a restart on the full disk, and with one once it is freed. Every report
// is acknowledged with a number of its own, later than the last: a number may be skipped, never
// given twice, and the configuration's counter ends on the last one.
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <climits>
#include <iostream>
#include <regex>
#include "e2e_panel.h"

namespace {
constexpr int PORT = 9143;
constexpr u_int32_t VDEV_ANOM2 = 0x00002000;        // the central unit's storage trouble

// One line of the centre's log.
struct frame_t {
    int seq;
    std::string data, answ, line;
};
std::vector<frame_t> frames_of(const std::string &log)
{
    static const std::regex re("^(tcp|udp) (\\S+) ([0-9]+) #(\\S+) (plain|enc) \\[([^\\]]*)\\] (\\S+) (\\S+)(.*)$");
    std::vector<frame_t> v;
    std::istringstream s(log);
    std::smatch m;
    for (std::string l; std::getline(s, l);)
        if (std::regex_match(l, m, re) && m[2] != "NULL") v.push_back({std::stoi(m[3]), m[6], m[8], l});
    return v;
}

// Where a SIGKILL and a restart come in: none, while the disk is full, once it is freed.
enum kill_t { KILL_NONE, KILL_FULL, KILL_FREED };

class e2e_full_disk : public e2e::installed_panel {
protected:
    int own_ns = -1;                    // the test's mount namespace before its private one
    std::string cwd, data, filler;
    int cen = 0;
    std::string ch;                     // the IP channel's id
    std::vector<std::string> sns;       // the detectors, one alarm each
    std::string frames;                 // the centre's log of every run so far
    void SetUp() override
    {
        if (!e2e::unshare_ok()) GTEST_SKIP() << "machine: needs root and private mount namespaces for a small data folder";
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        data = p.app("data");
        filler = data + "/filler";
        // a private mount namespace for this test: the panels it starts copy it, with the small
        // folder over their data folder; the test's own is taken back at the end
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        cwd = buf;
        own_ns = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own_ns, 0);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            close(own_ns);
            own_ns = -1;
            GTEST_SKIP() << "machine: no private mount namespace for the test";
        }
        ASSERT_EQ(mount("tmpfs", data.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24m,mode=0700"), 0) << strerror(errno);
        // the data set and the installed configuration: nothing has to be copied in later
        std::filesystem::copy(PANEL_DATA_DIR, data, std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(e2e::installed_db(), db());
        const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
        ASSERT_FALSE(wifi.empty());
        const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
        // armed from the start, standard mode; the Wi-Fi device in station mode is the IP path
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, texit = 0, area_ins_msk = 1, imq_ena_flg = 0; "
                                        "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO "
                                        "tbl_dev_par (dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '2');"));
        // a channel that reports the alarms alone (not the storage trouble)
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
            "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
            "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, 1, 255, 255, 255, "
            "1, '1234', 0, '', '', 0, 2130706433, " + std::to_string(PORT) + ", '', 0, 255, 'centre', 1, '', 0, 0);"));
        ch = one("SELECT MAX(id) FROM tbl_vigilanza");
        for (int i = 0; i < 5; i++) {
            char sn[9];
            snprintf(sn, sizeof(sn), "%08X", 0x5401 + i);
            sns.push_back(sn);
            ASSERT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, "
                                                        "name_str, sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', "
                                                        "'det', '") + sn + "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE "
                                                        "sn_str = '" + sn + "';"));
            dev_par_add(sn, {{58, 1}, {59, 2}});                        // instant
        }
        cen = std::atoi(one("SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0").c_str());
        ASSERT_GT(cen, 0);
        // the strict centre, started again by each start of the panel
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\nvig start " + std::to_string(PORT) + " " +
                                                             std::to_string(PORT) + "\nvig account 1234\nvig strict on\n");
    }
    void TearDown() override
    {
        if (!filler.empty()) unlink(filler.c_str());        // a panel stopped on a full disk would only take longer
        installed_panel::TearDown();
        if (own_ns >= 0) {
            // the small folder goes with the private namespace (and the panels' copies of it)
            umount2(data.c_str(), MNT_DETACH);
            EXPECT_EQ(setns(own_ns, CLONE_NEWNS), 0) << strerror(errno);
            EXPECT_EQ(chdir(cwd.c_str()), 0);
            close(own_ns);
        }
    }
    std::string one(const std::string &query)
    {
        std::string v = e2e::sql(db(), query);
        return v.substr(0, v.find('\n'));
    }
    std::string data_of(size_t det) { return "#1234|NBA" + one("SELECT id FROM tbl_dev WHERE sn_str = '" + sns[det] + "'"); }
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
        for (const auto &sn : sns) ctl("radio add " + sn + " detector");
    }
    // The run's centre log added to the earlier runs'.
    std::string log_all(void) { return frames + e2e::ctl(p, "vig log"); }
    // Detector det alarms; true once the centre has answered its report (any answer).
    bool alarm(size_t det)
    {
        ctl("radio " + sns[det] + " alarm");
        const std::string want = data_of(det);
        return e2e::wait_until([&] {
            for (const auto &f : frames_of(e2e::ctl(p, "vig log")))
                if (f.data == want) return true;
            return false;
        }, 60000);
    }
    void stop(int sig)
    {
        frames = log_all();
        p.signal(sig);
        ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    }
    // The folder filled to its last block; true when no block is left.
    bool fill(void)
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string block(65536, 'f');
        for (size_t n = block.size(); n >= 1; n /= 16)
            while (write(fd, block.data(), n) == static_cast<ssize_t>(n)) {
            }
        close(fd);
        struct statvfs st = {};
        return statvfs(data.c_str(), &st) == 0 && st.f_bfree == 0;
    }
    // A first report on a folder that takes writes, then two alarms on the full disk (the second
    // once the first's report was answered, its engine step over), the SIGKILL and restart where
    // kill says, the disk freed and one more alarm: each report acknowledged, its number later than
    // the one before, and the configuration's counter on the last number once the disk is freed.
    void run(kill_t kill, const char *name)
    {
        ASSERT_NO_FATAL_FAILURE(start());
        // the path works, the counter is stored
        ASSERT_TRUE(alarm(0)) << log_all() << p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return one("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + ch) != "0"; }, 30000));

        ASSERT_TRUE(fill());
        ASSERT_TRUE(alarm(1)) << log_all() << p.out();
        EXPECT_TRUE(p.wait_log("[CEN ] cen_store_proc: storage trouble raised", 30000)) << p.out();
        ASSERT_TRUE(alarm(2)) << log_all() << p.out();
        size_t next = 3;
        if (kill == KILL_FULL) {
            ASSERT_NO_FATAL_FAILURE(stop(SIGKILL));
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_TRUE(alarm(next++)) << log_all() << p.out();
        }
        ASSERT_EQ(unlink(filler.c_str()), 0);
        EXPECT_TRUE(e2e::wait_until([&] { return vdev(cen, VDEV_ANOM2) == 0; }, 30000)) << p.out();
        const std::vector<frame_t> sent = frames_of(log_all());
        const int last = sent.empty() ? 0 : sent.back().seq;
        EXPECT_TRUE(e2e::wait_until([&] { return one("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + ch) == std::to_string(last); },
                                    30000))
            << one("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + ch) << " " << log_all();
        if (kill == KILL_FREED) {
            ASSERT_NO_FATAL_FAILURE(stop(SIGKILL));
            ASSERT_NO_FATAL_FAILURE(start());
        }
        ASSERT_TRUE(alarm(next++)) << log_all() << p.out();

        const std::vector<frame_t> got = frames_of(log_all());
        std::string seqs;
        for (const auto &f : got) seqs += " " + std::to_string(f.seq);
        std::cout << "[ NUMBERS  ] " << name << ":" << seqs << "\n";
        ASSERT_EQ(got.size(), next) << log_all();
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(got[i].line);
            EXPECT_EQ(got[i].data, data_of(i));
            EXPECT_EQ(got[i].answ, "ack");
            EXPECT_EQ(got[i].line.find("fault"), std::string::npos);
            if (i) {
                EXPECT_GT(got[i].seq, got[i - 1].seq);
            }
        }
    }
};
}   // namespace

TEST_F(e2e_full_disk, two_alarms_on_a_full_disk_take_numbers_of_their_own)
{
    run(KILL_NONE, "no kill");
}

// the numbers given are in no database: a start on the full disk goes on after them
TEST_F(e2e_full_disk, a_kill_on_the_full_disk_gives_no_number_again)
{
    run(KILL_FULL, "killed on the full disk");
}

TEST_F(e2e_full_disk, a_kill_once_the_disk_is_freed_gives_no_number_again)
{
    run(KILL_FREED, "killed once it is freed");
}
