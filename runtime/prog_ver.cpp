// prog_ver.cpp: the installed component versions, the package name, the composite version text,
// the factory-reset counter and the start flags.
#include "runtime/prog.h"
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

namespace {
// Byte offset in ver.txt of each component's five digits, in component order.
const u32 prog_ver_ofs[SYS_VER_NUM] = {25, 60, 4, 11, 18, 46, 67, 53, 74, 88, 95, 102};
// The highest offset is 102 and each component has five digits, so 102 + 5 = 107 is the smallest
// size that holds them all. A new component or a moved offset has to change this value too.
const u32 PROG_VER_FILE_SIZE = 107;
const char *const PROG_VER_FILE = "/home/user/new/ver.txt";
const char *const PROG_PACKAGE_FILE = "/home/user/new/data/generic/package_list.txt";
const char *const PROG_FACT_RST_FILE = "/home/user/new/fact_rst_cnt.txt";

// "d.dd.dd" to 10203-style numbers; 0 for anything else.
u32 prog_ver_num(const char *s)
{
    // The length test comes first, so the indexes up to 6 used here and below stay inside the
    // text.
    if (strlen(s) != 7 || s[1] != '.' || s[4] != '.') return 0;
    u32 v = 0;
    // These are the digit positions, skipping the dots at 1 and 4. "1.02.03" runs through 1, 10,
    // 102, 1020 and ends at 10203.
    for (int i : {0, 2, 3, 5, 6}) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + (u32)(s[i] - '0');
    }
    return v;
}
}

int prog_sys_local_ver_load(void)
{
    sys_guard g(SYS_MUTEX_VER);
    std::string path = path_map(PROG_VER_FILE);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        my_printf("%s not present\n", PROG_VER_FILE);
        return 0;
    }
    // Only the exact size is accepted, because the components are found by fixed offsets and not
    // by separators.
    if (st.st_size != (off_t)PROG_VER_FILE_SIZE) {
        my_printf("%s size error %ld %d\n", PROG_VER_FILE, (long)st.st_size, (int)PROG_VER_FILE_SIZE);
        return 0;
    }
    char buf[PROG_VER_FILE_SIZE];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf)) : -1;
    if (fd >= 0) close(fd);
    // A failed open also ends here, with n at -1, as does a read that returns fewer bytes than the
    // file size.
    if (n != (ssize_t)sizeof(buf)) {
        my_printf("Read file version ERROR %ld %d\n", (long)n, (int)PROG_VER_FILE_SIZE);
        return 0;
    }
    if (buf[0] != '0' || buf[1] != '5') {
        my_printf("ID match failure %c%c %s\n", buf[0], buf[1], "05");
        return 0;
    }
    // Nothing in sys.local_ver is written before this loop, so every failure above leaves the
    // earlier texts in place. The digits "10203" become "1.02.03"; characters that are not digits
    // are copied as they are and become 0 in prog_sys_local_ver_num_set.
    for (u32 i = 0; i < SYS_VER_NUM; i++) {
        const char *d = buf + prog_ver_ofs[i];
        snprintf(sys.local_ver.str[i], sizeof(sys.local_ver.str[i]), "%c.%c%c.%c%c", d[0], d[1], d[2], d[3], d[4]);
    }
    return 1;
}

// Step 7 of the start-up: version texts to numbers.
void prog_sys_local_ver_num_set(void)
{
    sys_guard g(SYS_MUTEX_VER);
    for (u32 i = 0; i < SYS_VER_NUM; i++) sys.local_ver.num[i] = prog_ver_num(sys.local_ver.str[i]);
}

// Looks up the package whose component numbers all equal the installed ones. It needs the numbers
// from prog_sys_local_ver_num_set. "Unknown" stays when the list cannot be opened, no line matches
// or the matching name is longer than 32 characters.
void prog_zel_ver_package_init(void)
{
    strcpy(sys.package_str, "Unknown");
    FILE *f = fopen(path_map(PROG_PACKAGE_FILE).c_str(), "r");
    if (!f) return;
    const u32 *v = sys.local_ver.num;
    char key[160];
    // The order of the numbers is the column order of the list. The closing '|' keeps a number
    // from matching a longer one that begins with the same digits. Each number is at most 99999,
    // so the key takes at most 12 * 6 = 72 characters.
    snprintf(key, sizeof(key), "%lu|%lu|%lu|%lu|%lu|%lu|%lu|%lu|%lu|%lu|%lu|%lu|", (unsigned long)v[SYS_VER_APPLICATION],
             (unsigned long)v[SYS_VER_UBOOT], (unsigned long)v[SYS_VER_CARRIER], (unsigned long)v[SYS_VER_CATALOG],
             (unsigned long)v[SYS_VER_GENERIC], (unsigned long)v[SYS_VER_KERNEL], (unsigned long)v[SYS_VER_LANGUAGE],
             (unsigned long)v[SYS_VER_ROOTFS], (unsigned long)v[SYS_VER_QT], (unsigned long)v[SYS_VER_LOADER],
             (unsigned long)v[SYS_VER_VOCAL], (unsigned long)v[SYS_VER_WEB]);
    size_t klen = strlen(key);
    std::string line;
    for (int c = 0;; ) {
        line.clear();
        // Reads the line to its end but keeps only 255 characters, so the rest of a long line is
        // not taken for a new one.
        while ((c = fgetc(f)) != EOF && c != '\n')
            if (c != '\r' && line.size() < 255) line += (char)c;
        if (line.compare(0, klen, key) == 0) {
            std::string name = line.substr(klen);
            if (name.size() <= 32) snprintf(sys.package_str, sizeof(sys.package_str), "%s", name.c_str());
            break;
        }
        // Tested after the comparison, so a last line without a newline is still looked at.
        if (c == EOF) break;
    }
    fclose(f);
}

int prog_zel_ver_get(char *buf)
{
    if (!buf) return 0;
    static const struct { const char *tag; u32 id; } order[] = {
        {"W", SYS_VER_WEB}, {"-A", SYS_VER_APPLICATION}, {"-C", SYS_VER_CARRIER}, {"-D", SYS_VER_CATALOG},
        {"-L", SYS_VER_LANGUAGE}, {"-Q", SYS_VER_QT}, {"-V", SYS_VER_VOCAL}, {"-T", SYS_VER_LOADER},
        {"-G", SYS_VER_GENERIC}, {"-B", SYS_VER_UBOOT}, {"-K", SYS_VER_KERNEL}, {"-P", SYS_VER_ROOTFS},
    };
    sys_guard g(SYS_MUTEX_VER);
    std::string s;
    for (const auto &o : order) {
        s += o.tag;
        s += sys.local_ver.str[o.id];
    }
    s += "-[";
    s += sys.package_str;
    s += "]";
    // The caller's buffer needs 144 bytes with the terminator. Full version texts and a
    // 32-character name give 84 + 23 (tags) + 3 (brackets and dash) + 32 = 142 characters, so such
    // a text is not cut.
    if (s.size() > 143) s.resize(143);
    memcpy(buf, s.c_str(), s.size() + 1);
    return 1;
}

int prog_som_fact_res_cnt_rd(u16 *cnt)
{
    if (!cnt) return 0;
    std::string path = path_map(PROG_FACT_RST_FILE);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A counter file that cannot be opened for reading is created with the value 1, and that
        // value is reported.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 0;
        int ok = write(fd, "1", 1) == 1;
        close(fd);
        if (!ok) return 0;
        *cnt = 1;
        return 1;
    }
    // One byte more than is read, all zero, so the text is always terminated. An empty file counts
    // as 0.
    char buf[33] = {};
    ssize_t n = read(fd, buf, 32);
    close(fd);
    if (n < 0) return 0;
    *cnt = (u16)strtoul(buf, nullptr, 10);
    return 1;
}

// Stores the count plus one; 65535 wraps to 0. When the file is missing, the read creates it with
// 1 and this then stores 2.
int prog_som_fact_res_inc(void)
{
    u16 cnt = 0;
    if (!prog_som_fact_res_cnt_rd(&cnt)) return 0;
    char buf[16];
    int len = snprintf(buf, sizeof(buf), "%u", (unsigned)(u16)(cnt + 1));
    int fd = open(path_map(PROG_FACT_RST_FILE).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    int ok = write(fd, buf, (size_t)len) == len;
    // The count is reported as stored only once the system has flushed it to the storage device.
    if (fsync(fd) != 0) ok = 0;
    close(fd);
    return ok;
}

// The first four characters, as hexadecimal digits; anything else is refused (flags stay 0).
int prog_flags_parse(const char *arg, u16 *flags)
{
    *flags = 0;
    if (!arg) return 1;
    u32 v = 0;
    for (int i = 0; i < 4; i++) {
        // A text shorter than four characters stops at its terminator, which is no hexadecimal
        // digit, so nothing behind it is read. Characters after the fourth are not looked at.
        char c = arg[i];
        u32 d;
        if (c >= '0' && c <= '9') d = (u32)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (u32)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (u32)(c - 'A' + 10);
        else return 0;
        // Each digit moves the earlier ones up four bits: "1a2F" gives 0x1, 0x1a, 0x1a2 and
        // 0x1a2f.
        v = v << 4 | d;
    }
    *flags = (u16)v;
    return 1;
}
