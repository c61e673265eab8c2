// db_stmt_log.h: the statements the two database connections start, in the order they start,
// recorded while one lives (trigger bodies left out).
#pragma once
#include <sqlite3.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "store/svc_db_int.h"

class db_stmt_log {
public:
    db_stmt_log()
    {
        for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) sqlite3_trace_v2(svc_db_handle(c), SQLITE_TRACE_STMT, cb, this);
    }
    ~db_stmt_log()
    {
        for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) sqlite3_trace_v2(svc_db_handle(c), 0, nullptr, nullptr);
    }
    db_stmt_log(const db_stmt_log &) = delete;
    db_stmt_log &operator=(const db_stmt_log &) = delete;
    // Index of the first statement that starts with head, -1 when none did.
    int first(const std::string &head) const
    {
        std::lock_guard<std::mutex> g(mx);
        for (size_t i = 0; i < stmts.size(); i++)
            if (stmts[i].compare(0, head.size(), head) == 0) return static_cast<int>(i);
        return -1;
    }
    std::string all(void) const
    {
        std::lock_guard<std::mutex> g(mx);
        std::string s;
        for (const auto &t : stmts) s += t + "\n";
        return s;
    }

private:
    mutable std::mutex mx;
    std::vector<std::string> stmts;
    static int cb(unsigned, void *ctx, void *, void *x)
    {
        const char *sql = static_cast<const char *>(x);
        if (!sql || strncmp(sql, "--", 2) == 0) return 0;
        auto *self = static_cast<db_stmt_log *>(ctx);
        std::lock_guard<std::mutex> g(self->mx);
        self->stmts.push_back(sql);
        return 0;
    }
};
