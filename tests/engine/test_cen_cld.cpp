// The cloud notifications: who gets a push and when a bearer can carry it, and the indications of
// connected users, troubles and remote assistance.
#include "cen_env.h"

// Checks what the panel hands to the cloud. The push tests lay down devices with bearers() and
// subscribers with user(), call app_cld_def_send and read the outcome back from tbl_exe_push. The
// last test looks at messages instead: it empties the outbox with sent_take, makes its calls and
// compares what they sent, down to the payload offsets. Users and devices sit in the stored
// database, pushes and notices in the RAM one, so a case that changes its set-up has to clear
// both.
class cen_cld : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        svc_db_exec("DELETE FROM tbl_user", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_push", nullptr);
        sys.gsm_hw_type = 0;
    }
    // A Wi-Fi interface in a mode (0: none) and a modem with data on or off.
    static void bearers(u32 wifi_mode, u32 gsm_data, u8 gsm_hw)
    {
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        // The lambdas below capture nothing, so the two values reach them through static members
        // instead of the function's parameters.
        mode = wifi_mode;
        data = gsm_data;
        if (wifi_mode) dev_add("ALA102", 0x1, 0, 0, [](app_db_dev_rec_t &r) { r.par.wifi.wifi_mode = mode; });
        // The modem is present in every set-up, so without cellular data it is the flag or the
        // hardware type that rules it out, not a missing device.
        dev_add("ALA004", 0x1, 0, 0, [](app_db_dev_rec_t &r) { r.par.gsm.data_ena_flg = data; });
        sys.gsm_hw_type = gsm_hw;
    }
    inline static u32 mode = 0, data = 0;
    static void user(u32 cld_msk, u32 area_msk, u32 app_ena, u32 ena = 1)
    {
        app_db_user_rec_t u;
        app_db_user_factory_get(&u, 3);
        u.cld_msk = cld_msk;
        u.area_ins_msk = area_msk;
        // Cleared so that area_ins_msk alone decides which areas the user follows, whatever the
        // factory record holds.
        u.area_dis_msk = 0;
        u.app_ena_flg = app_ena;
        u.ena_flg = ena;
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    }
    static std::string pushes()
    {
        return qr("SELECT group_concat(msg_eve_id || '/' || dev_id || '/' || abort_msk || '/' || area_msk || '/' || ts, ' ') "
                  "FROM tbl_exe_push");
    }
};

TEST_F(cen_cld, push_needs_a_bearer_and_a_subscriber)
{
    static const struct {
        const char *name;
        u32 wifi_mode, gsm_data;
        u8 gsm_hw;
        // A kind is a bit number in cld_msk: kind 8 needs 1 << 8 = 0x100, so a mask of 0x80 misses
        // it, and kind 40 lies beyond the 32 bits even when all are set.
        u32 cld_msk, user_areas, app_ena, kind;
        u32 pushed;
    } cases[] = {
        {"Wi-Fi station, subscribed", 2, 0, 0, 1u << 8, 0x1, 1, 8, 1},
        {"Wi-Fi station over LAN", 5, 0, 0, 1u << 8, 0x1, 1, 8, 1},
        {"Wi-Fi access point, no cellular data", 1, 0, 3, 1u << 8, 0x1, 1, 8, 0},
        {"no Wi-Fi, 4G modem with data", 0, 1, 3, 1u << 8, 0x1, 1, 8, 1},
        {"no Wi-Fi, older modem with data", 0, 1, 2, 1u << 8, 0x1, 1, 8, 0},
        {"kind not in the user's mask", 2, 0, 0, 1u << 7, 0x1, 1, 8, 0},
        {"user without the app", 2, 0, 0, 1u << 8, 0x1, 0, 8, 0},
        {"user of other areas", 2, 0, 0, 1u << 8, 0x2, 1, 8, 0},
        {"kind 40: no user can match", 2, 0, 0, 0xFFFFFFFF, 0x1, 1, 40, 0},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bearers(c.wifi_mode, c.gsm_data, c.gsm_hw);
        svc_db_exec("DELETE FROM tbl_user", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_push", nullptr);
        user(c.cld_msk, c.user_areas, c.app_ena);
        app_cld_def_send(c.kind, 5, 0x1, 0, 0);
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push"), std::to_string(c.pushed));
    }
}

TEST_F(cen_cld, one_row_for_every_user_and_armed_areas_as_abort_mask)
{
    bearers(2, 0, 0);
    start();
    user(1u << 3, 0x3, 1);
    user(1u << 3, 0x1, 1);
    user(1u << 3, 0x1, 1, 0);                       // disabled user: not counted, no harm
    // area 1 fully armed, area 2 still in its exit time
    svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 1, ins_sec = CASE myid WHEN 0 THEN 0 ELSE 20 END WHERE myid < 2",
                    nullptr);
    // Both enabled users match, yet one row is expected, holding the areas of the event (0x3) and
    // not those of a user. The abort mask is 0x1: the area with myid 0 has ins_sec 0, while myid 1
    // still has 20 seconds to run.
    app_cld_def_send(3, 7, 0x3, 0, 0);
    EXPECT_EQ(pushes(), "3/7/1/3/" + std::to_string(store_test::clock_ts.load()));
}

TEST_F(cen_cld, errors_connected_users_and_remote_assistance)
{
    app_db_dev_rec_t cen = dev_add("ALA001", 0x1), det = dev_add("ALA009", 0x1);
    start();
    static const struct { const char *name; u32 vdev_a, vdev_b; std::vector<s32> codes; } cases[] = {
        {"nothing listed", 0, 0, {}},
        {"low battery and supervision loss", VDEV_BAT_BIT, VDEV_SPV_BIT, {1, 2}},
        {"panel trouble and low battery", VDEV_ANOM_BIT, VDEV_BAT_BIT, {0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        // A zero stands for no notice. Trouble is listed on the panel, the other kinds on the
        // detector.
        for (u32 v : {c.vdev_a, c.vdev_b})
            if (v) app_cen_exe_vdev_notify_put((v == VDEV_ANOM_BIT ? cen.id : det.id) | v, 0x1);
        sent_take();
        app_cld_error_refresh();
        auto m = sent_take();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].ind_kind(), static_cast<u32>(TERM_IND_CLOUD_ERRORS));
        const u32 o = MOD_TERM_IND_PAY_OFS;
        // The payload has three code slots at offsets 0, 4 and 8, then the count at 12. Codes come
        // in ascending order, not in order of listing: low battery (2) is put before supervision
        // loss (1), yet {1, 2} is expected.
        ASSERT_EQ(m[0].u32_at(o + 12), c.codes.size());
        for (size_t i = 0; i < c.codes.size(); i++) EXPECT_EQ(static_cast<s32>(m[0].u32_at(o + 4 * i)), c.codes[i]);
    }
    sent_take();
    EXPECT_EQ(app_cld_users_connected(2, 5), 1);
    auto m = sent_take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].ind_kind(), static_cast<u32>(TERM_IND_CLOUD_USERS_CONNECTED));
    EXPECT_EQ(m[0].u32_at(MOD_TERM_IND_PAY_OFS), 2u);
    EXPECT_EQ(m[0].u32_at(MOD_TERM_IND_PAY_OFS + 4), 5u);
    // remote assistance: the window restarted, the cloud told, the start and the end logged
    app_cld_telegest(1, 0);
    app_cld_telegest(0, 0);
    EXPECT_EQ(trace(sent_take(), {MOD_CLOUD, MOD_TERM}),
              std::to_string(MOD_CLOUD) + ":" + std::to_string(MOD_EVE_CLOUD_TELEGEST_RETRIG) + " T59 " +
                  std::to_string(MOD_CLOUD) + ":" + std::to_string(MOD_EVE_CLOUD_TELEGEST_ON) + " T59 " +
                  std::to_string(MOD_CLOUD) + ":" + std::to_string(MOD_EVE_CLOUD_TELEGEST_OFF));
    // Both entries belong to the panel's own device; event 108 is filtered out because it is not
    // part of this check.
    EXPECT_EQ(qf("SELECT group_concat(eve || '/' || res, ' ') FROM tbl_log WHERE eve <> 108 AND dev_id = " + std::to_string(cen.id)),
              "149/2 150/2");
}
