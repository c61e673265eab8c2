// prog_os_file.cpp: file, tool and address helpers of the configuration writers.
#include "runtime/prog_os_int.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"

// Writes and reads whole files, converts IPv4 addresses between numbers and text, checks interface
// names and sets the root password. A write goes to a sibling ".new" file that replaces the target
// only after the data, mode and sync have succeeded, so a failure before the rename leaves the old
// file as it was.
static int prog_os_fd_wr(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 1;
}

int prog_os_file_wr(const std::string &path, const std::string &text, mode_t mode)
{
    std::string tmp = path + ".new";
    unlink(tmp.c_str());
    // O_EXCL needs the name to be free, hence the unlink of a leftover from an interrupted write.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return 0;
    // The umask can strip bits from the mode given to open, so fchmod sets it exactly; fsync comes
    // before the rename so that the new name does not point to unwritten data.
    int ok = prog_os_fd_wr(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

int prog_os_file_rd(const std::string &path, std::string *text, size_t max)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    text->clear();
    char buf[4096];
    int ok = 1;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = 0;
        if (n <= 0) break;
        // Tested before appending, so text never grows beyond max; after a failure it still holds
        // the part read so far.
        if (text->size() + static_cast<size_t>(n) > max) {
            ok = 0;
            break;
        }
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

std::string prog_os_ip_str(u32 adr)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "%u.%u.%u.%u", (adr >> 24) & 0xff, (adr >> 16) & 0xff, (adr >> 8) & 0xff, adr & 0xff);
    return buf;
}

u32 prog_os_ip_parse(const char *text)
{
    struct in_addr a;
    if (!text || inet_pton(AF_INET, text, &a) != 1) return 0;
    return ntohl(a.s_addr);
}

int prog_os_iface_valid_tst(const char *iface)
{
    // A leading '-' could be taken for an option when the name is passed to a command.
    if (!iface || !iface[0] || iface[0] == '-') return 0;
    size_t n = 0;
    for (const char *p = iface; *p; p++, n++) {
        char c = *p;
        if (n >= 15 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-'))
            return 0;
    }
    return 1;
}

namespace {
const char *const PROG_ROOT_PASSWORD_DEFAULT = "Pnl#2024!root";     // the build's configuration value
const char *const PROG_ROOT_PASSWORD_FILE = "/home/user/new/data/generic/root_password.txt";
}   // namespace

const char *prog_root_password_get(void)
{
    static char pw[128];
    FILE *f = fopen(path_map(PROG_ROOT_PASSWORD_FILE).c_str(), "r");
    if (f) {
        if (fgets(pw, sizeof(pw), f)) pw[strcspn(pw, "\r\n")] = 0;
        fclose(f);
        if (pw[0]) return pw;
    }
    return PROG_ROOT_PASSWORD_DEFAULT;
}

int prog_root_password_change(void)
{
    std::string pw = prog_root_password_get();
    // passwd asks for the new password and then its repetition, so it is sent as two lines.
    std::string in = pw + "\n" + pw + "\n";
    return my_exec({"/usr/bin/passwd", "root"}, in.c_str()) == 0;
}
