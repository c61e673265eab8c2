// store_start.cpp: the database steps of the start-up: open (a file that cannot be opened is
// renamed aside and a fresh one made), the restore from download/pnl.db, the wipe of a factory
// reset, the table installation, the settings migration, the start reasons in the event log,
// and the board identity kept in the central unit's device row.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/app_db_pend.h"
#include "store/store.h"
#include "store/svc_db_int.h"

void (*prog_db_keep_fail_hook)(u32 queue, const void *rec) = nullptr;

static constexpr const char *START_DB_DOWNLOAD = "download/pnl.db";
static constexpr const char *START_DB_NEW = "data/pnl.db.new";
static constexpr const char *START_DB_JOURNAL = "data/pnl.db-journal";

static int start_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Removes a file; a missing file is no failure.
static int start_unlink(const char *path)
{
    if (unlink(path) == 0 || errno == ENOENT) return 1;
    my_printf("[PROG] prog_db_start: rm %s failed (%s)\n", path, strerror(errno));
    return 0;
}

static void start_dir_sync(const char *dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// "<path>.bad-<YYYYMMDDHHMMSS>" of the panel clock, made unique with "-<n>".
static std::string start_bad_name(const char *path)
{
    time_t ts = mod_rtc_ts_get();
    struct tm tm;
    gmtime_r(&ts, &tm);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &tm);
    std::string base = std::string(path) + ".bad-" + stamp, name = base;
    for (u32 n = 1; start_exists(name.c_str()) && n < 1000; n++) name = base + "-" + std::to_string(n);
    return name;
}

// Moves a file (and its journal) aside, for a look later; 1 when nothing is left at path.
static int start_move_aside(const char *path)
{
    std::string bad = start_bad_name(path);
    if (rename(path, bad.c_str()) != 0 && errno != ENOENT) {
        my_printf("[PROG] prog_db_start: mv %s %s failed (%s)\n", path, bad.c_str(), strerror(errno));
        return 0;
    }
    std::string journal = std::string(path) + "-journal";
    if (start_exists(journal.c_str())) rename(journal.c_str(), (bad + "-journal").c_str());
    my_printf("[PROG] prog_db_start: %s kept as %s\n", path, bad.c_str());
    return 1;
}

// The configuration file's own check of its pages; 1 when it reports "ok".
static int start_db_check(void)
{
    svc_db_qres_t q = nullptr;
    std::string res = "no answer";
    if (svc_db_query("PRAGMA quick_check;", &q) && svc_db_step(q)) {
        const char *t = svc_db_col_text(q, 0, nullptr);
        res = t ? t : "NULL";
    }
    svc_db_qres_free(&q);
    if (res == "ok") return 1;
    my_printf("[PROG] prog_db_start: configuration database fails its check (%.120s)\n", res.c_str());
    return 0;
}

// The end of a start without a configuration: none could be read and no new one can be made.
static int start_db_none(void)
{
    my_printf("[PROG] prog_db_start: no configuration can be read from %s and the data folder takes no new one: "
              "the panel cannot start\n", SVC_DB_FILE_PATH);
    return 0;
}

// Opens the databases; a configuration file that does not open, opens with corrupt pages or is
// empty is renamed aside and made anew.
static int start_db_open(u32 main_file)
{
    app_db_pend_clear();                    // what was kept belonged to the file opened before
    // an empty file would open as a new database: a configuration lost, not a new installation
    struct stat st;
    if (main_file && stat(SVC_DB_FILE_PATH, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        my_printf("[PROG] prog_db_start: configuration database %s is empty (0 bytes)\n", SVC_DB_FILE_PATH);
        if (!start_move_aside(SVC_DB_FILE_PATH)) return start_db_none();
    }
    if (svc_db_install(1, main_file)) {
        if (start_db_check()) return 1;
        if (!svc_db_install(0, main_file)) return 0;
    } else {
        my_printf("[PROG] prog_db_start: configuration database does not open\n");
    }
    if (!main_file) return 0;               // the factory test's scratch file is not replaced
    if (!start_move_aside(SVC_DB_FILE_PATH)) return start_db_none();
    if (svc_db_install(1, main_file)) return 1;
    my_printf("[PROG] prog_db_start: new configuration database does not open\n");
    return start_db_none();
}

// Says at start-up when the configuration file cannot take writes (a read-only folder or file, a
// full disk): the panel runs on its configuration with the storage trouble raised, and keeps the
// settings and log entries it cannot write (app_db_pend_proc).
static void start_db_writable_check(u32 main_file)
{
    const std::string dir = main_file ? "data" : path_map("/ramdisk");
    const std::string probe = dir + "/.write-probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        static const char page[4096] = {};     // a journal needs at least a page
        if (write(fd, page, sizeof(page)) != static_cast<ssize_t>(sizeof(page)) || fsync(fd) != 0) err = errno ? errno : EIO;
        close(fd);
        unlink(probe.c_str());
    }
    if (err)
        my_printf("[PROG] prog_db_start: the data folder %s cannot be written (%s): the panel runs on its configuration "
                  "with the storage trouble, settings and log entries are kept until they can be stored\n",
                  dir.c_str(), strerror(err));
    sqlite3 *db = svc_db_handle(SVC_DB_FILE);
    if (db && sqlite3_db_readonly(db, "main") == 1)
        my_printf("[PROG] prog_db_start: the configuration database is open read-only\n");
    // the storage state the trouble follows, from a real write of the file
    if (err || (db && sqlite3_db_readonly(db, "main") == 1)) svc_db_write_probe();
}

// Copies a database file page by page into dst (new) and checks it; 1 when dst is a sound copy.
static int start_db_copy_checked(const char *src, const char *dst)
{
    start_unlink(dst);
    svc_db_file_mode_tighten(dst);
    sqlite3 *in = nullptr, *out = nullptr;
    int ok = sqlite3_open_v2(src, &in, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
             sqlite3_open_v2(dst, &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup *bk = sqlite3_backup_init(out, "main", in, "main");
        ok = bk && sqlite3_backup_step(bk, -1) == SQLITE_DONE;
        if (bk && sqlite3_backup_finish(bk) != SQLITE_OK) ok = 0;
    }
    if (ok) {
        sqlite3_stmt *st = nullptr;
        ok = sqlite3_prepare_v2(out, "PRAGMA integrity_check;", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW &&
             strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0;
        sqlite3_finalize(st);
    }
    sqlite3_close(in);
    if (sqlite3_close(out) != SQLITE_OK) ok = 0;
    if (!ok) start_unlink(dst);
    return ok;
}

// The restore from download/pnl.db: the file replaces data/pnl.db only when it is a sound
// database; otherwise the previous file stays and the download is moved aside.
static int start_db_restore(u32 main_file)
{
    if (!svc_db_install(0, main_file)) {
        my_printf("[PROG] prog_db_start: databases do not close for the restore\n");
        return 0;
    }
    if (start_db_copy_checked(START_DB_DOWNLOAD, START_DB_NEW)) {
        // a journal left by the previous file must never be played into the restored one
        if (!start_unlink(START_DB_JOURNAL)) return 0;
        if (rename(START_DB_NEW, SVC_DB_FILE_PATH) != 0) {
            my_printf("[PROG] prog_db_start: mv %s %s failed (%s)\n", START_DB_NEW, SVC_DB_FILE_PATH, strerror(errno));
            return 0;
        }
        start_dir_sync("data");
        start_unlink(START_DB_DOWNLOAD);
        sys.db_restored_flg = 1;
        sys.db_restored_rf_flg = 1;
        my_printf("[PROG] prog_db_start: configuration database restored from %s\n", START_DB_DOWNLOAD);
    } else {
        my_printf("[PROG] prog_db_start: %s is not a sound database, previous one kept\n", START_DB_DOWNLOAD);
        start_move_aside(START_DB_DOWNLOAD);
    }
    return start_db_open(main_file);
}

// Factory reset: count it, keep the carrier board's identity device, empty tvcc/, wipe the file.
static int start_db_wipe(u32 main_file, app_db_dev_rec_t *carrier, u32 *carrier_flg)
{
    prog_som_fact_res_inc();
    *carrier_flg = app_db_dev_unique_info_get(carrier, "ALARM", "ALA201");
    if (!svc_db_install(0, main_file)) {
        my_printf("[PROG] prog_db_start: databases do not close for the factory reset\n");
        return 0;
    }
    if (my_system("rm -f tvcc/*") != 0) my_printf("DIR TVCC NOT ERASED!\n");
    if (!start_unlink(START_DB_JOURNAL) || !start_unlink(SVC_DB_FILE_PATH)) return 0;
    // the queued notifications go with the configuration and the log they belong to
    for (const char *x : {"", "-wal", "-shm"}) start_unlink((std::string(APP_DB_EXE_KEEP_PATH) + x).c_str());
    return start_db_open(main_file);
}

// Settings fixed at a start with a start-reason bit: the tile theme and the old tunnel host.
static int start_set_migrate(void)
{
    app_db_set_rec_t r;
    if (!app_db_set_load(&r)) {
        my_printf("[PROG] prog_db_start: settings not read for the migration\n");
        return 0;
    }
    u32 changed = 0;
    if (r.zel_tile_theme_type_id != 2) {
        r.zel_tile_theme_type_id = 2;
        changed = 1;
    }
    if (strcmp(r.zel_cloud_tunnel_url_str, APP_DB_SET_HOST_RM_DEF) == 0) {
        snprintf(r.zel_cloud_tunnel_url_str, sizeof(r.zel_cloud_tunnel_url_str), "%s", APP_DB_SET_HOST_TUNNEL_DEF);
        changed = 1;
    }
    if (changed && !app_db_set_save(&r)) {
        my_printf("[PROG] prog_db_start: settings not saved for the migration\n");
        return 0;
    }
    return 1;
}

int prog_db_start(void)
{
    if (sys.prog_flags & PROG_FLG_FACT_RESET) sys.prog_flags &= static_cast<u16>(~PROG_FLG_FACT_TEST);
    u32 main_file = (sys.prog_flags & PROG_FLG_FACT_TEST) ? 0 : 1;
    if (!start_db_open(main_file)) return 0;
    app_db_dev_rec_t carrier;
    u32 carrier_flg = 0;
    if (start_exists(START_DB_DOWNLOAD)) {
        if (!start_db_restore(main_file)) return 0;
    } else if (sys.prog_flags & PROG_FLG_FACT_RESET) {
        if (!start_db_wipe(main_file, &carrier, &carrier_flg)) return 0;
    }
    start_db_writable_check(main_file);
    if (!app_db_install(1, carrier_flg ? &carrier : nullptr)) return 0;
    if ((sys.prog_flags & PROG_FLG_MIGRATION_MSK) && !start_set_migrate()) return 0;
    // the report numbers given while the configuration took no writes, beside it
    app_db_vig_seq_file_take_up();
    // the notifications queued before the stop (not those of a factory test's scratch database):
    // a copy that cannot be written leaves the queues in memory alone, with the storage trouble,
    // and is tried again every few seconds (app_db_pend_proc)
    if (main_file) app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, prog_db_keep_fail_hook, nullptr);
    return 1;
}

void prog_db_start_log(void)
{
    static const struct { u16 bit; u32 eve; } reasons[] = {
        {0x0001, 125}, {0x0002, 129}, {0x0008, 130}, {0x0080, 131}, {0x0400, 132},
        {0x0800, 133}, {0x1000, 134}, {0x0200, 135}, {0x4000, 136},
    };
    static constexpr u32 LOG_RES_OK = 2;
    if (!(sys.prog_flags & PROG_FLG_MIGRATION_MSK)) return;
    app_db_dev_rec_t cen;
    u32 dev_id = app_db_dev_unique_info_get(&cen, "ALARM", "ALA001") ? cen.id : 0;
    for (const auto &r : reasons)
        if (sys.prog_flags & r.bit) app_db_log_save(r.eve, dev_id, 0, LOG_RES_OK, nullptr, nullptr);
}

int prog_identity_update(void)
{
    char sn[UTIL_PNL_SN_LEN + 1];
    if (!util_pnl_sn_encode(sn, sys.cpu_serial, sys.id_bytes, sys.fact_rst_cnt, sys.id_word)) return 0;
    memcpy(sys.sn_str, sn, sizeof(sys.sn_str));
    app_db_dev_rec_t cen;
    if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) return 0;
    char *stored = cen.par.cen.cen_sn_str;
    if (strnlen(stored, sizeof(cen.par.cen.cen_sn_str)) == UTIL_PNL_SN_LEN) {
        // the serial once stored stays the panel's serial, whatever the board data say now
        memcpy(sys.sn_str, stored, UTIL_PNL_SN_LEN + 1);
    } else {
        memset(stored, 0, sizeof(cen.par.cen.cen_sn_str));
        memcpy(stored, sys.sn_str, UTIL_PNL_SN_LEN);
        if (!app_db_dev_rec_update(&cen, nullptr)) {
            my_printf("[PROG] prog_identity_update: serial not stored in the central unit's row\n");
            return 0;
        }
    }
    memcpy(sys.short_sn_str, sys.sn_str, UTIL_PNL_SHORT_SN_LEN);
    sys.short_sn_str[UTIL_PNL_SHORT_SN_LEN] = 0;
    return util_pnl_sn_to_udid(sys.udid_str, sys.sn_str);
}
