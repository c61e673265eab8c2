// svc_db_open.cpp: the database service's life: opening the two connections with their settings,
// closing them, the reopen of a read-only configuration connection and the write probe.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/svc_db_int.h"

static std::atomic<u32> db_open_cnt{0};             // opens of the databases since the process began

// Published with a release store: a thread that reads the handle sees the connection made.
static void db_handle_set(u32 conn, sqlite3 *db) { __atomic_store_n(&svc_db_var.db[conn], db, __ATOMIC_RELEASE); }

constexpr int DB_BUSY_WAIT_MS = 2000;

// Configuration connections replaced by a reopen: another thread may still step a query of one,
// so each stays open until the databases close.
static std::vector<sqlite3 *> db_old_file;

static u32 db_close_all(void)
{
    for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) svc_db_cache_clear(c);
    for (sqlite3 *old : db_old_file) sqlite3_close_v2(old);
    db_old_file.clear();
    if (sqlite3 *ram = svc_db_handle(SVC_DB_RAM)) {
        if (sqlite3_close(ram) != SQLITE_OK) return 0;
        db_handle_set(SVC_DB_RAM, nullptr);
    }
    if (sqlite3 *file = svc_db_handle(SVC_DB_FILE)) {
        if (sqlite3_close(file) != SQLITE_OK) return 0;
        db_handle_set(SVC_DB_FILE, nullptr);
    }
    return 1;
}

static int db_pragma_u32(sqlite3 *db, const char *sql, u32 *val)
{
    sqlite3_stmt *st = nullptr;
    int ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && st &&
             sqlite3_step(st) == SQLITE_ROW;
    if (ok && val) *val = static_cast<u32>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return ok;
}

// The settings of every configuration connection: extended codes, the wait for readers, the
// commit count, the journal; 1 when they took.
static int db_file_setup(sqlite3 *db)
{
    sqlite3_extended_result_codes(db, 1);
    // another process reading the file (the web server, a copy) holds a shared lock for a moment:
    // a write waits for it instead of failing
    sqlite3_busy_timeout(db, DB_BUSY_WAIT_MS);
    sqlite3_commit_hook(db, db_commit_hook, reinterpret_cast<void *>(static_cast<uintptr_t>(SVC_DB_FILE)));
    // rollback journal and full syncs: a power cut keeps every committed change
    return sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A configuration connection that the engine opened read-only (the folder or the file could not be
// written then) is opened again read-write once the file can be; 1 when it was.
static u32 db_file_reopen(void)
{
    sys_guard g(db_mutex(SVC_DB_FILE));     // no transaction of another thread is open now
    sqlite3 *old = svc_db_handle(SVC_DB_FILE);
    if (!old || svc_db_var.trans_depth[SVC_DB_FILE] || sqlite3_db_readonly(old, "main") != 1) return 0;
    const char *path = sqlite3_db_filename(old, "main");
    if (!path || !path[0] || access(path, W_OK) != 0) return 0;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_db_readonly(db, "main") != 0 || !db_file_setup(db)) {
        sqlite3_close(db);
        return 0;
    }
    svc_db_cache_clear(SVC_DB_FILE);
    db_old_file.push_back(old);
    db_handle_set(SVC_DB_FILE, db);
    my_printf("[DB  ] svc_db_write_probe: configuration database opened again for writing\n");
    return 1;
}

void svc_db_file_mode_tighten(const char *path)
{
    if (!path || !path[0]) return;
    // made by its owner alone: the engine gives a new file, and its journal, the mode of the file
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && (st.st_mode & 077)) fchmod(fd, 0600);
        close(fd);
    }
    for (const char *x : {"-journal", "-wal", "-shm"}) chmod((std::string(path) + x).c_str(), 0600);
}

u32 svc_db_open_path(const char *file_path)
{
    if (!file_path || !svc_db_vfs_install()) return 0;
    if ((svc_db_handle(SVC_DB_FILE) || svc_db_handle(SVC_DB_RAM)) && !db_close_all()) return 0;
    svc_db_file_mode_tighten(file_path);
    db_open_cnt.fetch_add(1);
    svc_db_var = {};
    db_storage_ko_flg.store(0);
    db_ram_file_fail_fn.store(nullptr);     // a new runtime connection has no file attached
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file_path, &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    u32 ver = 0;
    if (!db_file_setup(db) || !db_pragma_u32(db, "PRAGMA user_version;", &ver)) {
        sqlite3_close(db);
        return 0;
    }
    db_handle_set(SVC_DB_FILE, db);
    if (ver == 0) {
        sys_guard g(SYS_MUTEX_DB);
        if (sqlite3_exec(db, "PRAGMA user_version = 1;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            db_close_all();
            return 0;
        }
    }
    sqlite3 *ram = nullptr;
    if (sqlite3_open_v2(":memory:", &ram, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(ram);
        db_close_all();
        return 0;
    }
    sqlite3_extended_result_codes(ram, 1);
    sqlite3_commit_hook(ram, db_commit_hook, reinterpret_cast<void *>(static_cast<uintptr_t>(SVC_DB_RAM)));
    db_handle_set(SVC_DB_RAM, ram);
    return 1;
}

u32 svc_db_install(u32 open, u32 main_file)
{
    if (!open) return db_close_all();
    // the application folder: readable by the web server, writable by the panel only
    std::string app_dir = path_map(PLAT_APP_DIR);
    if (chmod(app_dir.c_str(), 0755) != 0)
        my_printf("[DB  ] svc_db_install: chmod %s failed\n", app_dir.c_str());
    if (main_file) {
        mkdir("data", 0755);                // a fresh application folder has none yet
        return svc_db_open_path(SVC_DB_FILE_PATH);
    }
    return svc_db_open_path(path_map(SVC_DB_FILE_TEST_PATH).c_str());
}

u32 svc_db_write_probe(void)
{
    db_file_reopen();
    sqlite3 *db = svc_db_handle(SVC_DB_FILE);
    u32 ver = 0;
    if (!db) return 0;
    sys_guard g(db_mutex(SVC_DB_FILE));
    if (!db_pragma_u32(db, "PRAGMA user_version;", &ver)) return 0;
    char sql[48];
    snprintf(sql, sizeof(sql), "PRAGMA user_version = %u;", ver);
    return svc_db_conn_exec(SVC_DB_FILE, sql, nullptr, 0, nullptr);
}

u32 svc_db_open_cnt_get(void) { return db_open_cnt.load(); }
