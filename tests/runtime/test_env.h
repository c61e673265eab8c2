// test_env.h: a fresh simulated board for runtime tests: a temporary root folder, the sim platform,
// a cleared `sys`, captured log lines and an optional fake monotonic clock.
#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "sim/sim_platform.h"

// Polls cond every 10 ms until it holds; false once the deadline has passed. The deadline only
// bounds a failing test: a loaded sanitizer build may need much longer than an idle one.
template <class F>
bool test_wait_until(F cond, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct test_log {
    std::mutex mx;
    std::vector<std::string> lines;
    static void sink(const char *line, void *ctx)
    {
        auto *l = static_cast<test_log *>(ctx);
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
    std::string all()
    {
        std::lock_guard<std::mutex> g(mx);
        std::string s;
        for (const auto &l : lines) s += l;
        return s;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mx);
        lines.clear();
    }
};

class sim_env : public ::testing::Test {
protected:
    std::string root;
    test_log log;
    void SetUp() override
    {
        char tmpl[] = "/tmp/panel-test-XXXXXX";
        root = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(root.c_str()));
        sim_rtc_fail_set(0);
        sim_rtc_stop_set(0);
        sim_rtc_set((u32)time(nullptr));
        sim_mono_fake_set(0, 0);
        sim_commands_clear();
        sys_ini();
        my_log_lim_set(0);              // tests count the lines of their calls; log_lim turns it on
        my_log_sink_set(test_log::sink, &log);
    }
    void TearDown() override
    {
        my_log_sink_set(nullptr, nullptr);
        sim_mono_fake_set(0, 0);
        std::filesystem::remove_all(root);
    }
    std::string rpath(const std::string &board_path) { return path_map(board_path); }
};
