// store_env.h: a fresh simulated board for store tests: a temporary root, its application folder
// as the working directory, a cleared `sys`, an injected panel clock and counted retry pauses.
#pragma once
#include <sqlite3.h>
#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>
#include "runtime/test_env.h"
#include "store/app_db_pend.h"
#include "store/store.h"

namespace store_test {
inline std::atomic<u32> clock_ts{1736942400};       // 2025-01-15 12:00:00 UTC
inline u32 clock_get(void) { return clock_ts.load(); }
inline std::atomic<u32> sleep_cnt{0}, sleep_ms{0};
inline void (*sleep_hook)(void) = nullptr;
inline void sleep_fn(u32 ms)
{
    sleep_cnt++;
    sleep_ms += ms;
    if (sleep_hook) sleep_hook();
}
}

class store_env : public sim_env {
protected:
    std::string app_dir, old_cwd;
    void SetUp() override
    {
        sim_env::SetUp();
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        app_dir = rpath(PLAT_APP_DIR);
        std::filesystem::create_directories(app_dir);
        std::filesystem::create_directories(rpath("/ramdisk"));
        // the catalogue and language texts that the installation loads; not the voice messages,
        // which the tests that play them make for themselves
        std::filesystem::create_directories(app_dir + "/data");
        for (const auto &e : std::filesystem::directory_iterator(PANEL_DATA_DIR)) {
            if (e.path().filename() == "audio") continue;
            std::filesystem::copy(e.path(), app_dir + "/data/" + e.path().filename().string(),
                                  std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        }
        ASSERT_EQ(chdir(app_dir.c_str()), 0);
        store_test::clock_ts = 1736942400;
        store_test::sleep_cnt = 0;
        store_test::sleep_ms = 0;
        store_test::sleep_hook = nullptr;
        svc_db_clock_fn_set(store_test::clock_get);
        svc_db_sleep_fn_set(store_test::sleep_fn);
        svc_db_vfs_fault_set(0);
        svc_db_vfs_sync_fault_set(0);
        svc_db_cache_ena_set(1);
        app_db_pend_clear();
    }
    // Replaces the current language's text of key by text and reloads the language.
    void lang_text_set(const char *key, const std::string &text)
    {
        std::string lang = sys.info.lang_str, file = app_dir + "/data/language/language_" + lang + ".xml";
        std::ifstream in(file);
        ASSERT_TRUE(in.good()) << file;
        std::string s((std::istreambuf_iterator<char>(in)), {});
        std::regex re(std::string("(<Item id=\"") + key + "\" name=\")[^\"]*\"");
        std::string t = std::regex_replace(s, re, "$1" + text + "\"");
        ASSERT_NE(t, s);
        std::ofstream(file, std::ios::trunc) << t;
        ASSERT_EQ(app_info_init(1, lang.c_str(), sys.info.cfg_ver, sys.info.kbd_cfg_ver), 1u);
    }
    void TearDown() override
    {
        // the texts and the catalogue an installation loaded: the next test's cleared `sys` would lose them
        app_info_init(0, nullptr, 0, 0);
        svc_db_install(0, 1);
        svc_db_clock_fn_set(nullptr);
        svc_db_sleep_fn_set(nullptr);
        if (chdir(old_cwd.c_str()) != 0) {}
        sim_env::TearDown();
    }
    // Opens data/pnl.db and memory, with or without the tables of the installation.
    void open_db(bool install = false)
    {
        ASSERT_EQ(svc_db_install(1, 1), 1u);
        if (install) {
            ASSERT_EQ(app_db_install(1, nullptr), 1u);
        }
    }
    // The factory settings row, on a database opened without the installation.
    static void settings_add(void)
    {
        app_db_set_rec_t set;
        app_db_set_factory_get(&set);
        ASSERT_EQ(app_db_set_ini() && app_db_set_rec_insert(&set), 1u);
    }
    // The configuration version of the settings row (all ones when it cannot be read).
    static u32 cfg_ver(void)
    {
        app_db_set_rec_t s;
        return app_db_set_load(&s) ? s.cfg_ver : 0xFFFFFFFFu;
    }
    // One text value of the first row of a query on a connection ("" for none, "NULL" for NULL).
    static std::string q1(u32 conn, const std::string &sql)
    {
        svc_db_qres_t q = nullptr;
        if (!svc_db_conn_query(conn, sql.c_str(), nullptr, 0, &q)) return "<error>";
        std::string v;
        if (svc_db_step(q)) {
            const char *t = svc_db_col_text(q, 0, nullptr);
            v = t ? t : "NULL";
        }
        svc_db_qres_free(&q);
        return v;
    }
    static std::string qf(const std::string &sql) { return q1(SVC_DB_FILE, sql); }
    static std::string qr(const std::string &sql) { return q1(SVC_DB_RAM, sql); }
    // Column "name type" list of a table, in order.
    static std::vector<std::string> columns(u32 conn, const std::string &tbl)
    {
        std::vector<std::string> out;
        svc_db_qres_t q = nullptr;
        std::string sql = "PRAGMA table_info(" + tbl + ")";
        if (!svc_db_conn_query(conn, sql.c_str(), nullptr, 0, &q)) return out;
        while (svc_db_step(q))
            out.push_back(std::string(svc_db_col_text(q, 1, nullptr)) + " " + svc_db_col_text(q, 2, nullptr));
        svc_db_qres_free(&q);
        return out;
    }
    // Runs the sqlite3 shell on a file with a script; its exit status.
    static int shell(const std::string &file, const std::string &script)
    {
        std::string cmd = "sqlite3 '" + file + "' <<'EOF'\n" + script + "\nEOF\n";
        return system(cmd.c_str());
    }
    // A sqlite3 shell on a file that runs sql (a transaction it leaves open, keeping its lock),
    // then writes a marker file. Returns once the marker is there, nullptr when it never came: the
    // shell waits for locks we hold and stops at an error, so the marker means the lock is held.
    // End it with shell_lock_end.
    FILE *shell_lock(const std::string &file, const std::string &sql)
    {
        std::string mark = root + "/shell-lock.txt";
        std::filesystem::remove(mark);
        FILE *p = popen(("sqlite3 '" + file + "' > /dev/null").c_str(), "w");
        if (!p) return nullptr;
        std::string script = ".bail on\n.timeout 20000\n" + sql + "\n.output '" + mark + "'\n.print held\n.output\n";
        fputs(script.c_str(), p);
        fflush(p);
        for (int i = 0; i < 3000; i++) {                    // deadline 30 s
            std::ifstream f(mark);
            std::string w;
            if (f >> w && w == "held") return p;
            usleep(10000);
        }
        pclose(p);
        return nullptr;
    }
    static void shell_lock_end(FILE *p)
    {
        fputs("ROLLBACK;\n.quit\n", p);
        pclose(p);
    }
};
