// Users: defaults by the number of areas, soft delete, version bumps and the matching of callers.
#include <cstring>
#include "store_env.h"

namespace {
// Prepares settings, the area table and the user table. Areas come before users because the
// default masks of a user are worked out from the areas present. No area is inserted, so a test
// that needs some calls areas().
class user_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db();
        // A fatal failure inside a helper ends just the helper; the wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(settings_add());
        ASSERT_EQ(app_db_exe_area_ini(), 1u);
        ASSERT_EQ(app_db_user_ini(), 1u);
    }
    // Inserts areas numbered from 0, so n areas stand for the mask bits 0 to n - 1.
    static void areas(u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            app_db_exe_area_rec_t a;
            app_db_exe_area_rec_getdef(&a);
            a.myid = i;
            ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
        }
    }
    // Inserts a user built from the defaults and returns the id that the insert put in the record,
    // or 0 if it failed. Callers test for 0 before they use the id.
    static u32 add(const char *telnum, u32 role, u32 ena = 1)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        strcpy(u.telnum_str, telnum);
        u.role = role;
        u.ena_flg = ena;
        return app_db_user_rec_insert(&u) ? u.id : 0;
    }
};
}

TEST_F(user_t, defaults_follow_the_areas)
{
    app_db_user_rec_t u;
    ASSERT_EQ(app_db_user_rec_getdef(&u), 1u);
    EXPECT_STREQ(u.name_str, "User");
    EXPECT_EQ(u.ena_flg, 1u);
    EXPECT_EQ(u.reset_pwd_flg, 1u);
    // The OR is 0 only if each of the four fields is 0, so one check covers them.
    EXPECT_EQ(u.area_ins_msk | u.area_dis_msk | u.area_grp_msk | u.area_grp_flg, 0u);   // no areas
    areas(3);
    // Asked again after the areas were added: the defaults follow the table at the time of the
    // call. Three areas give bits 0 to 2, which is 0x7.
    ASSERT_EQ(app_db_user_rec_getdef(&u), 1u);
    EXPECT_EQ(u.area_ins_msk, 0x7u);
    EXPECT_EQ(u.area_dis_msk, 0x7u);
    EXPECT_EQ(u.area_grp_msk, 0x7u);
    EXPECT_EQ(u.area_grp_flg, 1u);
    EXPECT_EQ(app_db_user_rec_getdef(nullptr), 0u);
    u32 max = 0;
    EXPECT_EQ(app_db_user_rec_max_get(&max), 1u);
    EXPECT_EQ(max, 64u);
}

TEST_F(user_t, rows_read_back_with_defaults_and_limits)
{
    u32 id = add("3331234567", 3);
    ASSERT_NE(id, 0u);
    // written by another program: a name of 33 characters, a NULL mask, a 7-digit code
    std::string sql = "UPDATE tbl_user SET name_str = '" + std::string(33, 'n') +
                      "', sms_msk = NULL, code_str = '1234567', area_ins_msk = '4294967295' WHERE id = " +
                      std::to_string(id);
    // Plain SQL gets past the checks of the user module, so the load has to cope with what it
    // finds. The overlong name falls back to "User", the overlong code to an empty text and the
    // NULL mask to 0, while the full 32-bit mask and the telephone number come through unchanged.
    ASSERT_EQ(svc_db_exec(sql.c_str(), nullptr), 1u);
    app_db_user_rec_t u{};
    u.id = id;
    ASSERT_EQ(app_db_user_load(&u), 1u);
    EXPECT_STREQ(u.name_str, "User");
    EXPECT_STREQ(u.code_str, "");
    EXPECT_EQ(u.sms_msk, 0u);
    EXPECT_EQ(u.area_ins_msk, 0xFFFFFFFFu);
    EXPECT_STREQ(u.telnum_str, "3331234567");
    app_db_user_rec_t none{};
    // Id 0 is refused just as an id without a row is.
    EXPECT_EQ(app_db_user_load(&none), 0u);
    none.id = 99;
    EXPECT_EQ(app_db_user_load(&none), 0u);
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_user").back(), "timeslot_msk INTEGER");
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_user").size(), 20u);
}

TEST_F(user_t, writes_bump_the_version_once_and_delete_marks_the_row)
{
    // The version is compared with this starting value, since the preparation may already have
    // moved it.
    u32 v0 = cfg_ver();
    u32 id = add("3331234567", 3);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(cfg_ver(), v0 + 1);
    app_db_user_rec_t u{};
    u.id = id;
    ASSERT_EQ(app_db_user_load(&u), 1u);
    // Starts at 7, so the 0 after an unchanged update is known to be written by the call.
    u32 changed = 7;
    EXPECT_EQ(app_db_user_rec_update(&u, &changed), 1u);      // unchanged: nothing written
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(cfg_ver(), v0 + 1);
    strcpy(u.name_str, "Anna");
    EXPECT_EQ(app_db_user_rec_update(&u, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(cfg_ver(), v0 + 2);
    EXPECT_EQ(qf("SELECT name_str FROM tbl_user WHERE id = " + std::to_string(id)), "Anna");

    EXPECT_EQ(app_db_user_rec_delete(&u), 1u);
    EXPECT_EQ(cfg_ver(), v0 + 3);
    EXPECT_EQ(qf("SELECT del_flg FROM tbl_user WHERE id = " + std::to_string(id)), "1");
    EXPECT_EQ(app_db_user_rec_delete(&u), 0u);                // already deleted
    EXPECT_EQ(cfg_ver(), v0 + 3);
    u32 cnt = 0;
    EXPECT_EQ(app_db_user_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 1u);                                        // the row stays
    app_db_user_rec_t zero{};
    EXPECT_EQ(app_db_user_rec_update(&zero, &changed), 0u);
}

TEST_F(user_t, factory_users)
{
    app_db_user_rec_t a, b;
    app_db_user_factory_get(&a, 1);
    app_db_user_factory_get(&b, 2);
    EXPECT_STREQ(a.code_str, "73519");
    EXPECT_STREQ(a.name_str, "");
    EXPECT_EQ(a.reset_pwd_flg, 0u);
    EXPECT_EQ(b.reset_pwd_flg, 1u);
    EXPECT_EQ(b.role, 2u);
    EXPECT_EQ(a.ena_flg & b.ena_flg, 1u);
}

TEST_F(user_t, caller_matching)
{
    // in table order: the first live, enabled user of role 2 or 3 whose significant number ends the caller's
    u32 inst = add("3331234567", 1);               // the installer is never matched
    u32 off = add("3331234567", 3, 0);             // disabled
    u32 blank = add("+39 3331234567", 3);          // the blank is compared too
    u32 lead0 = add("03331234567", 2);
    u32 plus0 = add("+03331234567", 3);
    u32 shrt = add("12345", 3);                    // too short to identify anyone
    // With plus and zeros stripped nothing is left, and an empty ending would fit any caller; such
    // a number must not match.
    u32 zeros = add("+000", 3);                    // no significant digit
    u32 dashed = add("333-123-4567", 3);
    u32 gone = add("0223456789", 3);
    u32 other = add("0223456789", 2);
    ASSERT_TRUE(inst && off && blank && lead0 && plus0 && shrt && zeros && dashed && gone && other);
    app_db_user_rec_t del{};
    del.id = gone;
    ASSERT_EQ(app_db_user_rec_delete(&del), 1u);
    // want is an index into ids below, and 0 means no match. In the deleted-user case gone and
    // other share one number, so index 4 shows that the search goes on past the deleted row.
    static const struct { const char *name; const char *cli; u32 lead0_off; u32 want; } cases[] = {
        {"+39 prefix and the number", "+393331234567", 0, 1},
        {"plain number", "3331234567", 0, 1},
        {"caller shorter than the significant part", "331234567", 0, 0},
        {"only the short stored number would match", "+3912345", 0, 0},
        {"dashes match a caller written the same way", "0039333-123-4567", 0, 3},
        {"deleted user skipped, the next one matches", "0223456789", 0, 4},
        {"empty caller", "", 0, 0},
        {"unknown caller", "+391111111111", 0, 0},
        {"lead0 disabled: the next one matches", "+393331234567", 1, 2},
    };
    const u32 ids[] = {0, lead0, plus0, dashed, other};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The change is stored and not undone, so this case has to stay last: cases after it would
        // find lead0 disabled.
        if (c.lead0_off) {
            app_db_user_rec_t u{};
            u.id = lead0;
            ASSERT_EQ(app_db_user_load(&u), 1u);
            u.ena_flg = 0;
            ASSERT_EQ(app_db_user_rec_update(&u, nullptr), 1u);
        }
        app_db_user_rec_t out;
        // A pattern that a cleared or filled record would not have, so the check on a miss can
        // tell that out was left alone.
        memset(&out, 0xA5, sizeof(out));
        u32 res = app_db_cli_to_user_id_eva(c.cli, &out);
        EXPECT_EQ(res, c.want ? 1u : 0u);
        if (c.want) EXPECT_EQ(out.id, ids[c.want]);
        else EXPECT_EQ(reinterpret_cast<const u8 *>(&out)[0], 0xA5);     // untouched
    }
    app_db_user_rec_t out;
    EXPECT_EQ(app_db_cli_to_user_id_eva(nullptr, &out), 0u);
}
