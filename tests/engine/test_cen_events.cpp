// MOD_CEN's service events: deletions, the buzzer, the terminal message and the flush.
#include "cen_env.h"

class cen_events : public cen_env {};

TEST_F(cen_events, deleting_the_wired_interface_takes_its_channels_and_restarts)
{
    app_db_dev_rec_t wire = dev_add("ALA020", 0x1);
    dev_add("ALA020", 0x1, wire.id, 1);
    dev_add("ALA020", 0x1, wire.id, 2);
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    sent_take();
    post(MOD_EVE_CEN_DEV_DEL, wire);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE parent_id = " + std::to_string(wire.id) + " AND del_flg = 1"), "3");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE del_flg = 0"), "1");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_st WHERE (vdev_id & 4095) = " + std::to_string(wire.id)), "0");
    auto v = sent_take();
    EXPECT_NE(trace(v, {MOD_CEN}).find(std::to_string(MOD_CEN) + ":" + std::to_string(MOD_EVE_CEN_RESTART)), std::string::npos);
    std::string answ;
    for (const auto &m : v)
        if (m.dest == MOD_TERM && m.ind_kind() == TERM_IND_MENU_ACT_ANSW)
            answ = std::string(reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS + 34));
    EXPECT_EQ(answ, "DELETED");
    // a radio detector is the radio module's to delete
    post(MOD_EVE_CEN_DEV_DEL, det);
    EXPECT_EQ(trace(sent_take(), {MOD_RF}), std::to_string(MOD_RF) + ":" + std::to_string(MOD_EVE_RF_DEV_DEL));
    EXPECT_EQ(qf("SELECT del_flg FROM tbl_dev WHERE id = " + std::to_string(det.id)), "0");
}

TEST_F(cen_events, user_deletion_detaches_the_apps_first)
{
    static const struct { const char *name; bool apk_table; const char *answ, *users; } cases[] = {
        {"apps detached, user deleted", true, "DELETED", "0"},
        {"apps cannot be detached: user kept", false, "ERROR", "1"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_user", nullptr);
        app_db_user_rec_t u;
        app_db_user_factory_get(&u, 3);
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
        if (!c.apk_table) svc_db_exec("ALTER TABLE tbl_apk RENAME TO tbl_apk_old", nullptr);
        else svc_db_exec(("INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, 'x', 'p', " +
                          std::to_string(u.id) + ")").c_str(), nullptr);
        sent_take();
        post(MOD_EVE_CEN_USER_DEL, u.id);
        std::string answ;
        for (const auto &m : sent_take())
            if (m.dest == MOD_TERM && m.ind_kind() == TERM_IND_MENU_ACT_ANSW)
                answ = std::string(reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS + 34));
        EXPECT_EQ(answ, c.answ);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_user WHERE del_flg = 0 AND id = " + std::to_string(u.id)), c.users);
        if (c.apk_table) {
            EXPECT_EQ(qf("SELECT user_id FROM tbl_apk"), "0");
        }
        if (!c.apk_table) svc_db_exec("ALTER TABLE tbl_apk_old RENAME TO tbl_apk", nullptr);
    }
}

TEST_F(cen_events, buzzer_and_terminal_message)
{
    start();
    sent_take();
    post(MOD_EVE_CEN_BUZZER, static_cast<u16>(7));
    EXPECT_EQ(buzzer(sent_take()), "7");
    u8 msg[64 + 212] = {};
    snprintf(reinterpret_cast<char *>(msg), 64, "%s", "ses42");
    msg[64] = 0xA5;
    post(MOD_EVE_CEN_TERM_MSG, msg);
    auto v = sent_take();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].ind_kind(), static_cast<u32>(TERM_IND_LOGIN));
    EXPECT_STREQ(reinterpret_cast<const char *>(v[0].par.data()), "ses42");
    EXPECT_EQ(v[0].par[MOD_TERM_IND_PAY_OFS], 0xA5);
    // an event that needs its record and has none is ignored
    mod_cen(MOD_EVE_CEN_BUZZER, MOD_NUM, nullptr);
    EXPECT_TRUE(sent_take().empty());
}
