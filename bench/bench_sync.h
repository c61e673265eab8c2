// bench_sync.h: what the store's benchmarks share: a count of the fdatasync calls the process
// makes (the engine's own calls land here, in the benchmark program, before the C library's),
// a clock for wall time, and the raw engine on a database file opened with the panel's pragmas.
// Include it in one file per benchmark program.
#pragma once
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include "runtime/types.h"

namespace bench_sync {
inline std::atomic<u64> fdatasync_cnt{0};
inline u64 now_ns(void)
{
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The raw engine: its own connection through the engine's standard file layer, the pragmas of
// the panel's configuration database, prepared statements kept for the whole run.
struct raw_db {
    sqlite3 *db = nullptr;
    explicit raw_db(const std::string &path)
    {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix") != SQLITE_OK)
            fprintf(stderr, "raw_db: %s does not open\n", path.c_str());
        exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    }
    ~raw_db() { sqlite3_close_v2(db); }
    void exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) fprintf(stderr, "raw_db: %s: %s\n", sql, err);
        sqlite3_free(err);
    }
    sqlite3_stmt *prep(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            fprintf(stderr, "raw_db: %s: %s\n", sql, sqlite3_errmsg(db));
        return st;
    }
    // Steps a statement to its end and resets it; 1 when it ran.
    static int run(sqlite3_stmt *st)
    {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        sqlite3_reset(st);
        return rc == SQLITE_DONE;
    }
};
}  // namespace bench_sync

// The engine calls fdatasync for every sync of a journal, a database file and a directory.
extern "C" int fdatasync(int fd)
{
    bench_sync::fdatasync_cnt.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
