// dev_env.h: the device store's test fixture: an installed configuration database with five
// areas, the scene tables, and every module message captured instead of posted.
#pragma once
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/mod_int.h"
#include "runtime/util.h"
#include "store/app_db_dev_int.h"
#include "store_env.h"

// Gives device store tests an installed database emptied of devices and scenes, and records the
// messages the store sends. SetUp puts a hook in the module send path, so a message sent through
// it becomes a dev_sent_t in one shared list under a mutex, and sent_take hands that list over and
// empties it. Tests create and load devices through the store's own record functions, while
// par_rows reads the parameter table directly.
struct dev_sent_t {
    u32 dest, eve;
    std::vector<u8> par;
    // Points into par past its first 4 bytes, so par must hold those and a whole record, and the
    // pointer lasts only while par is unchanged.
    const app_db_dev_rec_t *cen_dev() const             // MOD_EVE_CEN_DEV_ACT's record
    {
        return reinterpret_cast<const app_db_dev_rec_t *>(par.data() + 4);
    }
    // Gives 0 when fewer than 4 bytes remain at off: with 8 bytes in par, off 4 reads the last
    // four and off 5 gives 0. A 0 can thus also be a stored value.
    u32 u32_at(u32 off) const
    {
        u32 v = 0;
        if (off + 4 <= par.size()) memcpy(&v, par.data() + off, 4);
        return v;
    }
};

namespace dev_test {
inline std::mutex mx;
inline std::vector<dev_sent_t> sent;
inline int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    std::lock_guard<std::mutex> g(mx);
    dev_sent_t s{dest, eve, {}};
    // The bytes are copied because the sender's buffer may be gone when the test looks; a null or
    // empty parameter leaves par empty.
    if (par && len) s.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    sent.push_back(std::move(s));
    return 1;
}
inline u32 area_cnt(u32 *count)
{
    *count = 5;
    return 1;
}
}

class dev_env : public store_env {
protected:
    // Bits 0 to 4, one for each of the five areas that area_cnt reports; change both together.
    static constexpr u32 ALL_AREAS = 0x1F;
    void SetUp() override
    {
        store_env::SetUp();
        util_pnl_area_cnt_hook_set(dev_test::area_cnt);
        dev_test::sent.clear();
        // Set before the installation runs, so messages it sends are captured too.
        mod_send_hook_set(dev_test::hook);
        open_db(true);
        ASSERT_EQ(svc_db_exec("CREATE TABLE IF NOT EXISTS tbl_scene (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "tag_str VARCHAR(8), ena_flg BOOLEAN, lock_flg BOOLEAN, home_flg BOOLEAN, "
                              "name_str VARCHAR(64), timer_secofday INTEGER, timer_dayofweek_msk INTEGER, "
                              "trig_eve INTEGER, trig_par INTEGER, trig_eve_flg BOOLEAN DEFAULT 0, "
                              "iot_dev_id INTEGER DEFAULT 0);"
                              "CREATE TABLE IF NOT EXISTS tbl_scene_par (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "scene_id INTEGER, ord INTEGER, dev_id INTEGER, delay_sec INTEGER, "
                              "dev_cmd_str VARCHAR(255), dev_par_str VARCHAR(255))",
                              nullptr),
                  1u);
        // without the installation's built-in devices and scenes
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par; DELETE FROM tbl_scene; "
                              "DELETE FROM tbl_scene_par; DELETE FROM tbl_dev_catalog; DELETE FROM tbl_log; DELETE FROM sqlite_sequence WHERE name IN "
                              "('tbl_dev', 'tbl_dev_par', 'tbl_scene', 'tbl_scene_par', 'tbl_dev_catalog')", nullptr), 1u);
        // Drops what the set-up sent, so a test's first sent_take holds only later messages. With
        // the sqlite_sequence rows gone, new ids start at 1 again.
        sent_take();
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        util_pnl_area_cnt_hook_set(nullptr);
        store_env::TearDown();
    }
    static std::vector<dev_sent_t> sent_take()
    {
        std::lock_guard<std::mutex> g(dev_test::mx);
        std::vector<dev_sent_t> v;
        // Swapping under the lock returns each message once, even if another thread is sending.
        v.swap(dev_test::sent);
        return v;
    }
    // Hides the base class's cfg_ver: an unreadable row makes stoul throw here instead of giving
    // all ones.
    static u32 cfg_ver() { return static_cast<u32>(std::stoul(qf("SELECT cfg_ver FROM tbl_set"))); }
    // A new record of a kind with its defaults and a name.
    static app_db_dev_rec_t dev_new(const char *cat, const char *sub, const char *name = "dev")
    {
        app_db_dev_rec_t r;
        app_db_dev_rec_getdef(&r, cat, sub);
        snprintf(r.name_str, sizeof(r.name_str), "%s", name);
        return r;
    }
    static app_db_dev_rec_t dev_add(const char *cat, const char *sub, u32 parent = 0, u32 ord = 0, const char *name = "dev")
    {
        app_db_dev_rec_t r = dev_new(cat, sub, name);
        r.ord = ord;
        // A failed insert marks the test failed but still returns the record.
        EXPECT_EQ(app_db_dev_rec_insert(&r, parent), 1u);
        return r;
    }
    static app_db_dev_rec_t dev_rd(u32 id)
    {
        app_db_dev_rec_t r;
        memset(&r, 0, sizeof(r));
        r.id = id;
        EXPECT_EQ(app_db_dev_load(&r), 1u);
        return r;
    }
    // The parameter rows of a device, "par=val" in stored order, separated by spaces.
    static std::string par_rows(u32 dev_id)
    {
        std::string out;
        svc_db_qres_t q = nullptr;
        std::string sql = "SELECT par_id, par_val FROM tbl_dev_par WHERE dev_id = " + std::to_string(dev_id) + " ORDER BY id";
        if (!svc_db_conn_query(SVC_DB_FILE, sql.c_str(), nullptr, 0, &q)) return "<error>";
        while (svc_db_step(q)) {
            // Rows 1, 5 and 2, 7 give "1=5 2=7"; a device without rows gives "".
            if (!out.empty()) out += ' ';
            out += std::string(svc_db_col_text(q, 0, nullptr)) + "=" + svc_db_col_text(q, 1, nullptr);
        }
        svc_db_qres_free(&q);
        return out;
    }
};
