// The bus frames and the command queue: a request is sent at once and answered with the
// interface's confirmation; queued commands go one at a time and are retried as their kind says.
#include "bus_env.h"

namespace {
mod_rf_tx_msg_cfm_t answer_of(const cen_sent_t &m)
{
    mod_rf_tx_msg_cfm_t c;
    memcpy(&c, m.par.data(), sizeof(c));
    return c;
}
}  // namespace

TEST_F(bus_env, transmit_request_answered_with_the_confirmation)
{
    mod_bus_tx_msg_req_t r = {};
    r.dev_id = 7;
    r.sn = 0x0000AB12;
    r.tag = 42;
    r.attr_cnt = 1;
    r.live_cnt = 3;
    r.len = 4;
    r.data[0] = 0x42, r.data[1] = 0x10, r.data[2] = 1, r.data[3] = 9;
    const struct { const char *name; std::vector<u8> cfm; u32 tx_ena; u32 ok; size_t frames; } cases[] = {
        {"confirmed with 1", {1}, 1, 1, 1},
        {"confirmed with 0", {0}, 1, 0, 1},
        {"two bytes are no confirmation", {1, 1}, 1, 0, 1},
        {"frames off: nothing sent, failed", {1}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rf_test::pdus.clear();
        rf_test::answers[BUS_PDU_TX] = c.cfm;
        bus_var.tx_ena = c.tx_ena;
        bus_post(MOD_EVE_BUS_TX_MSG_REQ, r, MOD_SIR);
        auto v = of(sent_take(), MOD_SIR, MOD_EVE_BUS_TX_MSG_CFM);
        ASSERT_EQ(v.size(), 1u);
        auto a = answer_of(v[0]);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.dev_id, 7u);
        EXPECT_EQ(a.tag, 42u);
        EXPECT_EQ(a.live_cnt, 3);
        ASSERT_EQ(frames().size(), c.frames);
        if (c.frames) {
            EXPECT_EQ(frames()[0], "0000AB12 42100109");
        }
    }
}

TEST_F(bus_env, queue_sends_one_command_at_a_time_in_order)
{
    const app_db_dev_rec_t kbd = rf_dev("ALA055", 0x0000AB20);
    const app_db_dev_rec_t relay = rf_dev("ALA037", 0x0000AB21);
    const u8 st[6] = {2, 30, 1, 0, 0, 9};
    ASSERT_EQ(bus_vodrel_status_send(st, kbd.id, 3), 1u);
    const u8 cmd = 1;
    ASSERT_EQ(bus_queue_put(relay.id, BUS_CMD_DEV, 3, &cmd, 1), 1u);
    ASSERT_EQ(bus_queue_put(0, BUS_CMD_DEV, 3, &cmd, 1), 1u);         // no device: dropped
    queue_tick();
    queue_tick();                                   // the first is in flight: nothing more
    bus_self_drain();
    EXPECT_EQ(frames(), std::vector<std::string>{"0000AB20 420406021E01000009"});
    EXPECT_EQ(bus_var.busy, 0u);                    // its answer came back
    queue_tick();
    bus_self_drain();
    queue_tick();
    bus_self_drain();
    EXPECT_EQ(frames(), (std::vector<std::string>{"0000AB20 420406021E01000009", "0000AB21 67880101"}));
    EXPECT_EQ(rows(), 0u);
    // without the interface fitted a device command yields no frame and is dropped
    sys.bus_kind_flg = 0;
    ASSERT_EQ(bus_queue_put(relay.id, BUS_CMD_DEV, 3, &cmd, 1), 1u);
    queue_tick();
    bus_self_drain();
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(bus_var.busy, 0u);
}

TEST_F(bus_env, failed_commands_retry_by_kind)
{
    const app_db_dev_rec_t kbd = rf_dev("ALA055", 0x0000AB20);
    const app_db_dev_rec_t det = rf_dev("ALA036", 0x0000AB22, [](app_db_dev_rec_t &r) {
        r.par.sen.reed_tamper_flg = 1;
        r.par.sen.reed_tamper = 1;
    });
    rf_test::answers[BUS_PDU_TX] = {0};
    // a keypad block: tried three times in all, then dropped
    const u8 st[6] = {2, 30, 1, 0, 0, 9};
    bus_vodrel_status_send(st, kbd.id, 3);
    for (int i = 0; i < 5; i++) {
        queue_tick();
        bus_self_drain();
    }
    EXPECT_EQ(frames().size(), 3u);
    EXPECT_EQ(rows(), 0u);
    // a retry waits when another block for the keypad is queued: that one goes, the failed one not again
    rf_test::pdus.clear();
    bus_vodrel_status_send(st, kbd.id, 3);
    queue_tick();                                   // popped and sent; its answer not yet delivered
    const u8 st2[6] = {1, 0, 0, 0, 0, 10};
    bus_vodrel_status_send(st2, kbd.id, 3);
    bus_self_drain();                               // the failure: another row waits, no retry
    EXPECT_EQ(rows(("bus_id = " + std::to_string(kbd.id)).c_str()), 1u);
    for (int i = 0; i < 5; i++) {
        queue_tick();
        bus_self_drain();
    }
    EXPECT_EQ(frames().size(), 4u);                 // 1 + the second block's 3 tries
    // a configuration: retried through the configuration event; the last failure marks it pending
    rf_test::pdus.clear();
    sent_take();
    mod_dev_cfg_req_t q = {};
    q.tries = 2;
    q.dev = det;
    bus_post(MOD_EVE_BUS_CFG, q);
    for (int i = 0; i < 4; i++) {
        queue_tick();
        bus_self_drain();
    }
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(acts(sent_take()), std::to_string(det.id) + ":cfg+");
}

// Every keypad block the module queues from its events is tried BUS_TRIES times in all when each
// try fails, the last of the table (the firmware version's request, tag 12) too.
TEST_F(bus_env, failed_keypad_blocks_of_every_event_are_retried)
{
    const app_db_dev_rec_t kbd = rf_dev("ALA055", 0x0000AB20);
    rf_test::answers[BUS_PDU_TX] = {0};
    static const struct { const char *name; u32 eve; u16 attr; u32 len; } cases[] = {
        {"log", MOD_EVE_BUS_VODREL_LOG, 0x6889, 48},
        {"home automation", MOD_EVE_BUS_VODREL_DOMO, 0x688a, 44},
        {"alarm", MOD_EVE_BUS_VODREL_ALARM, 0x688c, 13},
        {"firmware version", MOD_EVE_BUS_FW_VER_REQ, 0x0103, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rf_test::pdus.clear();
        u8 par[4 + 48] = {};
        memcpy(par, &kbd.id, 4);
        for (u32 i = 0; i < c.len; i++) par[4 + i] = u8(0x30 + i);
        bus_post(c.eve, par);
        for (int i = 0; i < 6; i++) {
            queue_tick();
            bus_self_drain();
        }
        const auto f = frames();
        ASSERT_EQ(f.size(), size_t(BUS_TRIES));
        char head[8];
        snprintf(head, sizeof(head), "%04X%02X", c.attr, c.len);
        for (const auto &x : f) EXPECT_EQ(x.substr(9, 6), head);
        EXPECT_EQ(rows(), 0u);
    }
}

// The node table has a byte for each node 0..127 (byte n + 1), from the last two digits of the
// serial number; a node beyond 127 has none.
TEST_F(bus_env, node_table_covers_nodes_0_to_127)
{
    auto kp = [](app_db_dev_rec_t &r) { snprintf(r.model_str, sizeof(r.model_str), "BS-KP1"); };     // type 0x4B
    rf_dev("ALA055", 0x0000AB00, kp);
    rf_dev("ALA055", 0x0000AB7F, kp);
    rf_dev("ALA055", 0x0000AB80, kp);
    u8 tbl[BUS_NODE_TBL_LEN];
    memset(tbl, 0xEE, sizeof(tbl));
    ASSERT_EQ(bus_node_tbl_build(tbl), 1u);
    EXPECT_EQ(tbl[1], 0x4Bu);
    EXPECT_EQ(tbl[128], 0x4Bu);                     // node 127: the table's last byte
    for (u32 i = 0; i < BUS_NODE_TBL_LEN; i++) {
        if (i != 1 && i != 128) {
            EXPECT_EQ(tbl[i], 0u) << "byte " << i;
        }
    }
}

TEST_F(bus_env, configuration_attributes_by_class)
{
    ASSERT_TRUE(svc_db_exec("UPDATE tbl_set SET talarm = 600, scan_sec = 7", nullptr));
    const app_db_dev_rec_t sir = rf_dev("ALA034", 0x0000AB30, [](app_db_dev_rec_t &r) {
        r.par.sir.vol_flg = 1, r.par.sir.vol_msg = 1, r.par.sir.vol_armdis = 2, r.par.sir.vol_prealarm = 3;
        r.par.sir.flash_flg = 0, r.par.sir.shock_lev_flg = 0, r.par.sir.talarm_fix_flg = 0;
    });
    const app_db_dev_rec_t kbd = rf_dev("ALA055", 0x0000AB31, [](app_db_dev_rec_t &r) {
        r.par.vodrel.light_sec = 10, r.par.vodrel.light_perc = 50, r.par.vodrel.volume = 4;
    });
    app_db_dev_rec_t sir_back = sir, kbd_back = kbd;
    ASSERT_EQ(app_db_dev_load(&sir_back), 1u);
    ASSERT_EQ(app_db_dev_load(&kbd_back), 1u);
    u8 out[64];
    u32 len = 0;
    // 600 s alarm time: 20 steps of 30 s, at most 8
    ASSERT_EQ(bus_cfg_build(&sir_back, out, sizeof(out), &len), 2u);
    EXPECT_EQ(hex(std::vector<u8>(out, out + len)), "40200301020340170108");
    ASSERT_EQ(bus_cfg_build(&kbd_back, out, sizeof(out), &len), 1u);
    EXPECT_EQ(hex(std::vector<u8>(out, out + 3)), "688604");
    EXPECT_EQ(out[3], 10);
    EXPECT_EQ(out[5], 4);
}
