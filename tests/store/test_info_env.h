// test_info_env.h: the store test board with a copy of the panel data fixtures (data/catalog,
// data/language) in its application folder and the settings table with its factory row.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include "store/store_env.h"

class info_env : public store_env {
protected:
    std::string app;
    void SetUp() override
    {
        store_env::SetUp();
        app = app_dir;
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        open_db(false);
        ASSERT_EQ(app_db_set_ini(), 1u);
        app_db_set_rec_t set;
        app_db_set_factory_get(&set);
        ASSERT_EQ(app_db_set_rec_insert(&set), 1u);
    }
    void TearDown() override
    {
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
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
    static app_db_set_rec_t settings(void)
    {
        app_db_set_rec_t s{};
        app_db_set_load(&s);
        return s;
    }
};
