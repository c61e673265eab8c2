// test_info_env.h: a temporary application folder holding a copy of the panel data fixtures
// (data/catalog, data/language), made the working directory for the test, with captured log lines.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "sim/sim_platform.h"
#include "store/app_info.h"

struct info_log {
    std::mutex mx;
    std::vector<std::string> lines;
    static void sink(const char *line, void *ctx)
    {
        auto *l = static_cast<info_log *>(ctx);
        std::lock_guard<std::mutex> g(l->mx);
        l->lines.emplace_back(line);
    }
    int count(const std::string &part)
    {
        std::lock_guard<std::mutex> g(mx);
        int n = 0;
        for (const auto &s : lines) n += s.find(part) != std::string::npos;
        return n;
    }
};

class info_env : public ::testing::Test {
protected:
    std::string root, app, old_cwd;
    info_log log;
    void SetUp() override
    {
        char tmpl[] = "/tmp/panel-info-XXXXXX";
        root = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(root.c_str()));
        sys_ini();
        app = path_map(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::copy(std::string(PANEL_FIXTURES_DIR) + "/panel-data", app,
                              std::filesystem::copy_options::recursive);
        char buf[4096];
        old_cwd = getcwd(buf, sizeof(buf)) ? buf : "/";
        ASSERT_EQ(chdir(app.c_str()), 0);
        my_log_sink_set(info_log::sink, &log);
    }
    void TearDown() override
    {
        app_info_init(0, nullptr, 0, 0);
        my_log_sink_set(nullptr, nullptr);
        if (chdir(old_cwd.c_str()) != 0) {}
        std::filesystem::remove_all(root);
    }
    static void write(const std::string &path, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string tr(const char *key)
    {
        char buf[256];
        app_info_str_lang_translate(key, buf, sizeof(buf));
        return buf;
    }
};
