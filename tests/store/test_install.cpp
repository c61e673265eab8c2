// The installation: a fresh database against the golden dump of its tables and factory rows, a
// second start that changes nothing, a factory reset, and the migration of older layouts.
#include <fstream>
#include <regex>
#include <sstream>
#include "store_env.h"

namespace {
class install_t : public store_env {
protected:
    void TearDown() override
    {
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    // `sqlite3 .dump` of the configuration file with the time stamps of the event log masked.
    std::string dump(void)
    {
        std::string out = app_dir + "/dump.txt";
        std::string cmd = "sqlite3 '" + app_dir + "/data/pnl.db' .dump > '" + out + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::ifstream f(out);
        std::stringstream ss;
        ss << f.rdbuf();
        return std::regex_replace(ss.str(), std::regex("(INSERT INTO tbl_log VALUES\\([0-9]+,[0-9]+,[0-9]+,[0-9]+,[0-9]+,('[^']*'|NULL),)[0-9]+\\)"),
                                  "$1<ts>)");
    }
    static std::string golden(void)
    {
        std::ifstream f(std::string(PANEL_FIXTURES_DIR) + "/../store/golden/install_fresh.dump");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};
}

TEST_F(install_t, fresh_database_is_the_golden_dump)
{
    open_db(true);
    svc_db_install(0, 1);
    std::string d = dump();
    if (getenv("INST_DUMP_OUT")) std::ofstream(getenv("INST_DUMP_OUT")) << d;
    EXPECT_EQ(d, golden());
}
