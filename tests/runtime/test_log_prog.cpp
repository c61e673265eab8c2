// Log lines, the formatter, the counted heap, file helpers, the sim command recorder, the version
// file, the package list, the composite version and the start flags.
#include <fstream>
#include "runtime/log.h"
#include "runtime/prog.h"
#include "test_env.h"

// Checks the logging, formatting, file and start-up helpers against files in the temporary root;
// the tests create files through rpath, while the helpers are given the board paths. The version
// test follows the order the code needs: loading fills the version strings in sys,
// prog_sys_local_ver_num_set turns them into numbers, and the package search compares those
// numbers with the list. Because sys is global, sys_ini is called again wherever an earlier case
// could leave values behind.
void prog_sys_local_ver_num_set(void);

namespace {
class logs : public sim_env {};
void write_file(const std::string &p, const std::string &data)
{
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // Binary mode keeps "\r\n" and the exact length, which the version and package checks depend
    // on. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << data;
}
// A version file: "05", then 15 records of a separator, a letter and five digits.
std::string ver_file(void)
{
    // One letter per record. With the two id characters and 15 records of 7 characters the file is
    // 107 bytes long.
    static const char letters[] = "ABCDGPKQTVWXYZE";
    std::string s = "05";
    for (int i = 0; i < 15; i++) {
        s += '|';
        s += letters[i];
        char d[6];
        // Five digits and the terminator fill d exactly: record 0 gives "10001" and record 14
        // gives "11415".
        snprintf(d, sizeof(d), "1%02d%02d", i, i + 1);
        s += d;
    }
    return s;
}
}

TEST_F(logs, line_prefix_length_limit_and_priority)
{
    my_printf("plain\n");
    my_printf("[TST ] tagged\n");
    // 1024 characters is the longest line accepted; one more and the line is dropped whole rather
    // than cut, so only four lines are captured.
    std::string long_line(1024, 'x'), too_long(1025, 'y');
    my_printf("%s", long_line.c_str());
    my_printf("%s", too_long.c_str());
    sys.debug_console_msg_pri = 1;
    my_printf_pri(3, "verbose\n");
    my_printf_pri(1, "important\n");
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], "plain\n");
    // Only the length is compared, because the time in the stamp varies. The untagged line above
    // gets no stamp.
    EXPECT_EQ(log.lines[1].size(), strlen("20250101 120000[TST ] tagged\n"));
    EXPECT_EQ(log.lines[1].substr(15), "[TST ] tagged\n");
    EXPECT_EQ(log.lines[2], long_line);
    EXPECT_EQ(log.lines[3], "important\n");
}

TEST_F(logs, formatter_quotes_and_bounds)
{
    char b[64];
    // %q doubles the quotes inside the text; %Q also puts quotes around it and turns a null
    // pointer into a bare NULL.
    EXPECT_STREQ(my_sprintf(b, "v='%q'", "it's"), "v='it''s'");
    EXPECT_STREQ(my_sprintf(b, "%Q,%Q", "a'b", (const char *)nullptr), "'a''b',NULL");
    // No size is passed, so the limit comes from the array itself: 8 bytes hold 7 characters and
    // the terminator.
    char small[8];
    EXPECT_STREQ(my_sprintf(small, "%s", "0123456789"), "0123456");
    EXPECT_EQ(my_strlen(nullptr), 0u);
    EXPECT_EQ(log.count("ATTENZIONE: STRLEN con NULL_PTR"), 1);
    // The counter holds the number of live blocks, not bytes, so two allocations add 2. Freeing
    // null must not lower it.
    u32 before = sys.heap_cnt;
    void *p = my_malloc(10);
    char *s = my_strdup("abc");
    EXPECT_EQ(sys.heap_cnt, before + 2);
    my_free(p);
    my_free(s);
    my_free(nullptr);
    EXPECT_EQ(sys.heap_cnt, before);
}

TEST_F(logs, file_copy_remove_and_clean)
{
    write_file(rpath("/home/user/new/a.txt"), "hello");
    // The last argument set to 1 refuses to overwrite, so the same call fails the second time;
    // with 0 the existing copy is replaced.
    EXPECT_EQ(file_copy("/home/user/new/a.txt", "/home/user/new/b.txt", 1), 1);
    EXPECT_EQ(file_copy("/home/user/new/a.txt", "/home/user/new/b.txt", 1), 0);   // exists
    EXPECT_EQ(log.count("file_copy FAILURE!!!"), 1);
    EXPECT_EQ(file_copy("/home/user/new/a.txt", "/home/user/new/b.txt", 0), 1);
    std::filesystem::create_directories(rpath("/home/user/new/d/sub"));
    write_file(rpath("/home/user/new/d/x"), "1");
    write_file(rpath("/home/user/new/d/sub/y"), "2");
    // Removes the files directly in the folder and leaves subfolders with their contents.
    prog_dir_clean("/home/user/new/d");
    EXPECT_FALSE(std::filesystem::exists(rpath("/home/user/new/d/x")));
    EXPECT_TRUE(std::filesystem::exists(rpath("/home/user/new/d/sub/y")));
    EXPECT_EQ(file_remove("/home/user/new/missing"), 1);
}

TEST_F(logs, sim_records_host_commands_and_runs_only_local_ones)
{
    EXPECT_EQ(my_system("echo 7 > /home/user/new/debug.ini"), 0);
    // Recorded and answered with 0, but not run. The caller sees the same success as for a command
    // that was executed.
    EXPECT_EQ(my_system("insmod /lib/modules/x.ko"), 0);
    EXPECT_EQ(my_system("echo 0 > /proc/sys/kernel/sysrq"), 0);
    EXPECT_EQ(my_exec({"/usr/bin/passwd", "root"}, "secret\nsecret\n"), 0);
    std::ifstream f(rpath("/home/user/new/debug.ini"));
    std::string v;
    f >> v;
    EXPECT_EQ(v, "7");                                  // run, inside the root
    EXPECT_FALSE(std::filesystem::exists(rpath("/proc/sys/kernel/sysrq")));
    auto cmds = sim_commands_get();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[1], "shell insmod /lib/modules/x.ko");
    EXPECT_EQ(cmds[3], "exec /usr/bin/passwd root");     // the password is never recorded
    std::ifstream lf(rpath("/ramdisk/sim-commands.log"));
    std::string all((std::istreambuf_iterator<char>(lf)), {});
    EXPECT_EQ(all.find("secret"), std::string::npos);
    EXPECT_NE(all.find("shell echo 0 > /proc/sys/kernel/sysrq"), std::string::npos);
}

TEST_F(logs, version_file_and_package_name)
{
    // The length must be exactly 107 and the id "05"; each of the other rows breaks just one of
    // these.
    static const struct { const char *name; std::string data; bool ok; } cases[] = {
        {"107 bytes", ver_file(), true},
        {"106 bytes", ver_file().substr(0, 106), false},
        {"108 bytes", ver_file() + "x", false},
        {"wrong id", "06" + ver_file().substr(2), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the versions of the previous case, so a failed load cannot show the earlier
        // strings.
        sys_ini();
        write_file(rpath("/home/user/new/ver.txt"), c.data);
        EXPECT_EQ(prog_sys_local_ver_load(), c.ok ? 1 : 0);
        prog_sys_local_ver_num_set();
        prog_zel_ver_package_init();
        char buf[160];
        prog_zel_ver_get(buf);
        if (!c.ok) {
            EXPECT_STREQ(buf, "W-A-C-D-L-Q-V-T-G-B-K-P-[Unknown]");
        }
    }
    // Application digits at offset 4: record 0 ("|A10001") holds "10001" -> "1.00.01".
    EXPECT_STREQ(sys.local_ver.str[SYS_VER_APPLICATION], "");
    sys_ini();
    write_file(rpath("/home/user/new/ver.txt"), ver_file());
    ASSERT_EQ(prog_sys_local_ver_load(), 1);
    prog_sys_local_ver_num_set();
    EXPECT_STREQ(sys.local_ver.str[SYS_VER_APPLICATION], "1.00.01");
    EXPECT_EQ(sys.local_ver.num[SYS_VER_APPLICATION], 10001u);
    const u32 *n = sys.local_ver.num;
    char key[200];
    // Builds the start of a package line from twelve version numbers, in the list's own order
    // rather than by index; the package name follows the last '|'.
    snprintf(key, sizeof(key), "%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|", n[2], n[3], n[4], n[0], n[5], n[7], n[1], n[6],
             n[8], n[9], n[10], n[11]);
    // The first line does not match the key. Of the two that do, the first wins, and its "\r\n"
    // must not end up in the name.
    write_file(rpath("/home/user/new/data/generic/package_list.txt"),
               std::string("1|2|3|\r\n") + key + "PKG-FULL-2\r\n" + key + "second\n");
    prog_zel_ver_package_init();
    EXPECT_STREQ(sys.package_str, "PKG-FULL-2");
    // The second line also matches and has a short name, which shows that a name of 33 characters
    // ends the search instead of being skipped.
    write_file(rpath("/home/user/new/data/generic/package_list.txt"), std::string(key) + std::string(33, 'n') + "\n" + key + "ok\n");
    prog_zel_ver_package_init();
    EXPECT_STREQ(sys.package_str, "Unknown");           // too long: the search stops there
}

TEST_F(logs, start_flags_and_factory_reset_counter)
{
    // The argument is read as hexadecimal and only its first four characters count: "00201" gives
    // 0x0020. Fewer than four characters or a non-hex digit is refused.
    static const struct { const char *arg; int ok; u16 flags; } cases[] = {
        {"0030", 1, 0x0030}, {"7fcf", 1, 0x7fcf}, {"00201", 1, 0x0020}, {"002", 0, 0}, {"zz10", 0, 0}, {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        // Preset to ones, so the check also shows that a refused argument writes 0 to the flags.
        u16 f = 0xffff;
        EXPECT_EQ(prog_flags_parse(c.arg, &f), c.ok);
        EXPECT_EQ(f, c.flags);
    }
    u16 cnt = 0;
    EXPECT_EQ(prog_som_fact_res_cnt_rd(&cnt), 1);       // missing: created with "1"
    EXPECT_EQ(cnt, 1);
    // Raises the stored counter from 1 to 2, which the next read takes from the file.
    EXPECT_EQ(prog_som_fact_res_inc(), 1);
    EXPECT_EQ(prog_som_fact_res_cnt_rd(&cnt), 1);
    EXPECT_EQ(cnt, 2);
    EXPECT_EQ(prog_som_fact_res_cnt_rd(nullptr), 0);
}
