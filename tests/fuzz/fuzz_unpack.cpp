// Fuzzes the unpacking of an uploaded archive: the bytes as a tar (plain or gzip) unpacked into a
// fresh folder inside a fenced one. Checks: nothing appears beside the target folder (the fence
// holds only the target), no link is written, and every path the entry check takes is relative
// and free of "..".
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "terminal/term_utility.h"

namespace {
std::string fence;

// 1 when the tree holds only folders and regular files.
bool tree_plain(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d) return true;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) ok = tree_plain(p) && ok;
        else if (!S_ISREG(st.st_mode)) ok = false;
    }
    closedir(d);
    return ok;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (fence.empty()) {
        char tmpl[] = "/tmp/panel-fuzz-unpack-XXXXXX";
        if (!mkdtemp(tmpl)) __builtin_trap();
        fence = tmpl;
        if (mkdir((fence + "/t").c_str(), 0755) != 0) __builtin_trap();
    }
    // the entry check alone, on the bytes as a path
    const std::string path(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    if (term_unpack_entry_tst(path.c_str(), AE_IFREG, 0)) {
        if (path[0] == '/' || path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
            (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
            __builtin_trap();
    }
    const std::string target = fence + "/t/x";
    term_dir_empty((fence + "/t").c_str());
    if (mkdir(target.c_str(), 0755) != 0) __builtin_trap();
    term_unpack_buf(data, size, target.c_str());
    // the fence holds the work folder only, the work folder the target only
    DIR *d = opendir(fence.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "t")) __builtin_trap();
    if (d) closedir(d);
    d = opendir((fence + "/t").c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "x")) __builtin_trap();
    if (d) closedir(d);
    if (!tree_plain(target)) __builtin_trap();
    return 0;
}
