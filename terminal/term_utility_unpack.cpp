// term_utility_unpack.cpp: the unpacking of uploaded archives (libarchive reads and writes) behind
// an entry check of our own: only regular files and folders with relative paths free of ".."
// are written, each under the target folder; the first other entry ends the unpacking. Any thread.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "terminal/term_utility.h"

namespace {

// The bound counts the terminator, so the longest path taken has 1023 characters.
constexpr u32 UNPACK_PATH_MAX = 1024;       // an entry's path

// Frees the reader on every return path; a failed archive_read_new leaves a null handle, which the
// callers test before use.
struct archive_rd_t {
    struct archive *a = archive_read_new();
    ~archive_rd_t() { archive_read_free(a); }
};
struct archive_wr_t {
    struct archive *a = archive_write_disk_new();
    ~archive_wr_t() { archive_write_free(a); }
};

// Copies entry by entry from an already opened reader to disk. The check comes before the header
// write, because that write already creates the file or folder. Entries written before a failure
// stay in dir; nothing here takes them back.
u32 unpack_run(struct archive *rd, const char *dir)
{
    archive_wr_t wr;
    if (!wr.a) return 0;
    // libarchive's own guards as well, behind ours
    archive_write_disk_set_options(wr.a, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    // The joined path passes through the libarchive guards set above, so dir itself has to be
    // relative and free of "..".
    const std::string base = std::string(dir) + "/";
    struct archive_entry *e = nullptr;
    u32 n = 0;
    for (;;) {
        const int r = archive_read_next_header(rd, &e);
        if (r == ARCHIVE_EOF) return n ? 1 : 0;                     // an archive without entries is no upload
        if (r != ARCHIVE_OK) {
            my_printf("[TERM] term_unpack: %s\n", archive_error_string(rd) ? archive_error_string(rd) : "bad archive");
            return 0;
        }
        const char *path = archive_entry_pathname(e);
        // A hard link can carry the file type of a regular file, so the type alone would not
        // reveal it.
        const u32 link = archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr;
        if (!term_unpack_entry_tst(path, archive_entry_filetype(e), link)) {
            my_printf("[TERM] term_unpack: entry \"%.64s\" refused\n", path ? path : "");
            return 0;
        }
        const std::string full = base + path;
        archive_entry_set_pathname(e, full.c_str());
        // Modes stored in the archive are dropped, so no execute or setuid bit of an uploaded file
        // reaches the disk.
        archive_entry_set_perm(e, archive_entry_filetype(e) == AE_IFDIR ? 0755 : 0644);
        if (archive_write_header(wr.a, e) != ARCHIVE_OK) {
            my_printf("[TERM] term_unpack: %s not written\n", full.c_str());
            return 0;
        }
        if (archive_entry_filetype(e) == AE_IFREG && archive_entry_size(e) > 0) {
            const void *buf;
            size_t len;
            la_int64_t off;
            int d;
            while ((d = archive_read_data_block(rd, &buf, &len, &off)) == ARCHIVE_OK)
                if (archive_write_data_block(wr.a, buf, len, off) != ARCHIVE_OK) {
                    d = ARCHIVE_FATAL;
                    break;
                }
            // Only ARCHIVE_EOF means the data came through whole; a read error and a failed write
            // both end the loop with another value.
            if (d != ARCHIVE_EOF) {
                my_printf("[TERM] term_unpack: %s cut short\n", full.c_str());
                return 0;
            }
        }
        if (archive_write_finish_entry(wr.a) != ARCHIVE_OK) return 0;
        n++;
    }
}

// Has to run before the archive is opened. Other formats and compressions stay unknown to the
// reader and fail as a bad archive.
void rd_formats(struct archive *a)
{
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
}

}  // namespace

u32 term_unpack_entry_tst(const char *path, u32 filetype, u32 link_flg)
{
    if (!path || !path[0] || path[0] == '/' || strlen(path) >= UNPACK_PATH_MAX || link_flg) return 0;
    if (filetype != AE_IFREG && filetype != AE_IFDIR) return 0;
    // Compares whole components: "a/../b" is refused at its second one, while "a..b" and "..."
    // pass. A folder's trailing slash, as in "tvcc/", leaves p on the terminator and ends the
    // loop.
    for (const char *p = path; *p;) {
        const char *end = strchr(p, '/');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return 0;
        if (!end) break;
        p = end + 1;
    }
    return 1;
}

u32 term_unpack(const char *archive, const char *dir)
{
    archive_rd_t rd;
    if (!rd.a || !archive || !dir) return 0;
    rd_formats(rd.a);
    if (archive_read_open_filename(rd.a, archive, 65536) != ARCHIVE_OK) {
        my_printf("[TERM] term_unpack: %s not opened\n", archive);
        return 0;
    }
    return unpack_run(rd.a, dir);
}

u32 term_unpack_buf(const void *data, size_t len, const char *dir)
{
    archive_rd_t rd;
    if (!rd.a || !data || !dir) return 0;
    rd_formats(rd.a);
    // The reader works on the caller's buffer directly, which has to stay unchanged until the
    // return.
    if (archive_read_open_memory(rd.a, data, len) != ARCHIVE_OK) return 0;
    return unpack_run(rd.a, dir);
}

u32 term_dir_empty(const char *dir)
{
    // A folder that cannot be opened, for instance because it does not exist, counts as empty.
    DIR *dp = opendir(dir);
    if (!dp) return 1;
    u32 ok = 1;
    while (struct dirent *e = readdir(dp)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string p = std::string(dir) + "/" + e->d_name;
        struct stat st;
        // lstat describes a link itself, so a link to a folder goes to unlink and its target keeps
        // its content. An entry that has vanished meanwhile is no failure.
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Depth first, as rmdir takes only an empty folder. A failure is remembered and the
            // remaining entries are still removed.
            if (!term_dir_empty(p.c_str()) || rmdir(p.c_str()) != 0) ok = 0;
        } else if (unlink(p.c_str()) != 0) {
            ok = 0;
        }
    }
    closedir(dp);
    return ok;
}
