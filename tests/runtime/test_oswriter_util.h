// test_oswriter_util.h: the writers' fixture: a temporary root under the sim platform, whose exec
// runner is the sim's (commands recorded, file tools run) with "route -n", mount and umount
// answered by the test.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "sim/sim_platform.h"
#include "test_socket_util.h"

namespace tosw {

struct fake_t {
    const plat_ops_t *sim = nullptr;
    std::vector<std::string> tables;    // successive "route -n" outputs; the last one stays
    u32 route_n_cnt = 0;
    int mount_status = 0, umount_status = 0;
};
inline fake_t fake;
inline plat_ops_t ops;

inline plat_exec_res_t fake_exec(const std::vector<std::string> &argv, const char *stdin_text, bool want_out)
{
    plat_exec_res_t r = fake.sim->exec(argv, stdin_text, want_out);
    if (argv[0] == "/sbin/route" && argv.size() == 2 && argv[1] == "-n") {
        u32 i = fake.route_n_cnt++;
        r.out = fake.tables.empty() ? "" : fake.tables[i < fake.tables.size() ? i : fake.tables.size() - 1];
    }
    if (argv[0] == "/bin/mount") r.status = fake.mount_status;
    if (argv[0] == "/bin/umount") r.status = fake.umount_status;
    return r;
}

// The recorded commands but the "route -n" listings, without the "exec " in front.
inline std::vector<std::string> cmds_get(void)
{
    std::vector<std::string> out;
    for (const std::string &c : sim_commands_get())
        if (c != "exec /sbin/route -n" && c.compare(0, 5, "exec ") == 0) out.push_back(c.substr(5));
    return out;
}

inline void mkdir_p(const std::string &path)
{
    for (size_t p = path.find('/', 1);; p = path.find('/', p + 1)) {
        mkdir(path.substr(0, p).c_str(), 0755);
        if (p == std::string::npos) break;
    }
}

class osw_root : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override
    {
        root = tsock::tmp_root_make();
        ASSERT_FALSE(root.empty());
        fake = {};
        fake.sim = plat_sim_ops_get(root.c_str());
        ops = *fake.sim;
        ops.exec = fake_exec;
        plat_install(&ops);
        sim_commands_clear();
        sys_ini();
    }
    void TearDown() override { tsock::rm_rf(root); }
};

}
