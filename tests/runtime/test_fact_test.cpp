// test_fact_test.cpp: the factory-test handler in MOD_CEN's row: the page's indications (tampers,
// tags, audio), the runtime state rows it mirrors device activity into, and what it leaves aside.
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <string>
#include <vector>
#include "engine/engine.h"
#include "runtime/board.h"
#include "runtime/mod_int.h"
#include "runtime/timer.h"
#include "telephony/telephony.h"
#include "runtime/utility.h"
#include "store/store_env.h"
#include "system/system.h"

namespace {
// Calls the factory-test handler mod_fact_test directly with hand-built messages, and a send hook
// stores whatever it posts in `sent`. From there inds() decodes the indications meant for the
// page, and feed_back() hands the handler the messages it addressed to its own module, as the
// message loop would. State rows are read back from the RAM database. `sent` is shared by all of
// this, so the tests clear it between steps to see only the messages of the latest one.
struct msg_t {
    u32 dest, eve;
    std::vector<u8> par;
};
std::vector<msg_t> sent;
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    msg_t m{dest, eve, {}};
    // Copies the payload, since the sender's buffer need not outlive the call. A null pointer or
    // zero length leaves par empty.
    if (par && len) m.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    sent.push_back(std::move(m));
    return 1;
}

struct fact_ind_t {
    u32 item, value;
    std::string text;
};

class fact_env : public store_env {
protected:
    // Id of the panel's own device. Combined with a VDEV_*_BIT it gives the key of the panel's row
    // in the state table.
    u32 cen_id = 0;
    void SetUp() override
    {
        store_env::SetUp();
        system_hooks_install();                 // the indications and the audio state, as at start
        open_db(true);
        // Cleared just before the hook goes in, so the tests start with an empty list. The device
        // lookup below needs the database already open.
        sent.clear();
        mod_send_hook_set(hook);
        // Without this flag mod_fact_test_ind_send returns 0 and posts nothing.
        sys.prog_flags = PROG_FLG_FACT_TEST;
        app_db_dev_rec_t cen;
        ASSERT_EQ(app_db_dev_unique_info_get(&cen, "ALARM", "ALA001"), 1u);
        cen_id = cen.id;
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        app_info_init(0, nullptr, 0, 0);
        sys.prog_flags = 0;
        store_env::TearDown();
    }
    static std::vector<fact_ind_t> inds(void)
    {
        std::vector<fact_ind_t> v;
        for (const auto &m : sent) {
            if (m.dest != MOD_TERM || m.eve != MOD_EVE_TERM_IND) continue;
            u32 kind = 0;
            // Copied with memcpy because the field's offset in the byte buffer need not be aligned
            // for a u32.
            memcpy(&kind, m.par.data() + MOD_TERM_IND_KIND_OFS, 4);
            if (kind != FACT_TEST_TERM_IND) continue;
            // After the kind come the item (4 bytes), the value (4 bytes) and the text. strnlen
            // limits the text to 64 bytes even if no terminator is found.
            const u8 *p = m.par.data() + MOD_TERM_IND_KIND_OFS + 4;
            fact_ind_t i;
            memcpy(&i.item, p, 4);
            memcpy(&i.value, p + 4, 4);
            i.text.assign(reinterpret_cast<const char *>(p + 8), strnlen(reinterpret_cast<const char *>(p + 8), 64));
            v.push_back(i);
        }
        return v;
    }
    // Delivers what the handler sent to module 1 (itself in this mode).
    static void feed_back(void)
    {
        // Collected into a separate list first: the handler posts while it runs, and the hook
        // would then grow `sent` in the middle of a loop over it.
        std::vector<msg_t> own;
        for (const auto &m : sent)
            if (m.dest == MOD_CEN) own.push_back(m);
        sent.clear();
        for (auto &m : own) {
            // Padded with zeros to the full message size, so the handler can read a whole message
            // even when fewer bytes were sent. The payload must not exceed MOD_MSG_SIZE.
            std::vector<u8> buf(MOD_MSG_SIZE, 0);
            memcpy(buf.data(), m.par.data(), m.par.size());
            mod_fact_test(m.eve, MOD_CEN, buf.data());
        }
    }
    // Builds the activity message as if it came from the input module. `kind` is a single
    // VDEV_*_BIT, used as the event mask.
    void act(u32 dev_id, u32 kind, u32 on)
    {
        mod_cen_dev_act_t a = {};
        a.dev.id = dev_id;
        a.eve_msk = kind;
        a.on_flg = on;
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &a, sizeof(a));
        mod_fact_test(MOD_EVE_CEN_DEV_ACT, MOD_IN, buf.data());
    }
    // Gives the flag as text, hence the comparisons with "0" and "1".
    std::string st_flg(u32 vdev) { return q1(SVC_DB_RAM, "SELECT flg FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(vdev)); }
};

TEST_F(fact_env, indication_only_in_factory_test_and_cut_to_63)
{
    const std::string long_text(100, 'x');
    sys.prog_flags = 0;
    EXPECT_EQ(mod_fact_test_ind_send(7, 1, "Connesso"), 0);
    EXPECT_TRUE(inds().empty());
    sys.prog_flags = PROG_FLG_FACT_TEST;
    // 100 characters arrive as 63, which with the terminator fill a 64-byte text field.
    EXPECT_EQ(mod_fact_test_ind_send(7, 2, long_text.c_str()), 1);
    // A null text is allowed and reaches the page as an empty string.
    EXPECT_EQ(mod_fact_test_ind_send(5, 0x42, nullptr), 1);
    auto v = inds();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].item, 7u);
    EXPECT_EQ(v[0].value, 2u);
    EXPECT_EQ(v[0].text, std::string(63, 'x'));
    EXPECT_EQ(v[1].item, 5u);
    EXPECT_EQ(v[1].text, "");
    // a tag read of 100 characters reaches the page cut to 63
    sent.clear();
    std::vector<char> tag(MOD_MSG_SIZE, 0);
    memcpy(tag.data(), long_text.c_str(), long_text.size());
    // Same cut, but through the handler: the tag's text is taken from the message and sent on
    // under the tag item.
    mod_fact_test(MOD_EVE_CEN_RFID_TAG, MOD_RFIA, tag.data());
    v = inds();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].item, (u32)FACT_TEST_ITEM_TAG);
    EXPECT_EQ(v[0].text, std::string(63, 'x'));
}

TEST_F(fact_env, start_shows_both_tampers_on_until_the_inputs_tell)
{
    mod_fact_test(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_fact_test(MOD_EVE_START, MOD_NUM, nullptr);
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_FACT_TEST].active, 1u);
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_FACT_TEST].dest_mod, (u32)MOD_CEN);
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_FACT_TEST].period, 5u);
    EXPECT_EQ(drv.timer[SVC_HW_TIMER_FACT_TEST].repeat, 1u);
    const u32 vdev_a = VDEV_TAMPER_A_BIT | cen_id, vdev_b = VDEV_TAMPER_B_BIT | cen_id;
    // Confirms the row starts at 0, so the "1" found later must come from the activities fed back
    // below.
    ASSERT_EQ(st_flg(vdev_a), "0") << "the panel's tamper rows after the rebuild";
    // At start the handler only posts the two tamper activities to its own module. Rows and page
    // change when these are delivered, so nothing would show without this call.
    feed_back();                                                   // the two activities sent to itself
    auto v = inds();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].item, (u32)FACT_TEST_ITEM_TAMPER_A);
    EXPECT_EQ(v[0].value, 1u);
    EXPECT_EQ(v[1].item, (u32)FACT_TEST_ITEM_TAMPER_B);
    EXPECT_EQ(v[1].value, 1u);
    EXPECT_EQ(st_flg(vdev_a), "1");
    EXPECT_EQ(st_flg(vdev_b), "1");
    // the board's input word then reports the cover closed
    sent.clear();
    // Only tamper B is reported, so exactly one indication is expected and tamper A is not sent
    // again.
    act(cen_id, VDEV_TAMPER_B_BIT, 0);
    v = inds();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].item, (u32)FACT_TEST_ITEM_TAMPER_B);
    EXPECT_EQ(v[0].value, 0u);
    EXPECT_EQ(st_flg(vdev_b), "0");
}

TEST_F(fact_env, device_activity_mirrored_only_where_a_row_exists)
{
    mod_fact_test(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_st", nullptr), 1u);
    // 2097191 is 2097152 + 39, that is bit 21 combined with device id 39, the same key as
    // VDEV_ALARM_BIT | 39 in the checks below.
    ASSERT_EQ(svc_db_ram_exec("INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (2097191, 0, 0, 3)",
                              nullptr), 1u);                       // device 39, alarm kind
    // A snapshot of all ids and flags, so the next check catches an added row as well as a changed
    // one.
    const std::string before = q1(SVC_DB_RAM, "SELECT group_concat(vdev_id || ':' || flg) FROM tbl_exe_vdev_st");
    act(39, VDEV_TAMPER_BIT, 1);                                   // no such row
    EXPECT_EQ(q1(SVC_DB_RAM, "SELECT group_concat(vdev_id || ':' || flg) FROM tbl_exe_vdev_st"), before);
    act(39, VDEV_ALARM_BIT, 1);
    EXPECT_EQ(st_flg(VDEV_ALARM_BIT | 39), "1");
    act(39, VDEV_ALARM_BIT, 0);
    EXPECT_EQ(st_flg(VDEV_ALARM_BIT | 39), "0");
    EXPECT_TRUE(inds().empty());                                   // not the panel: nothing to the page
}

TEST_F(fact_env, audio_state_every_tick_and_engine_events_ignored)
{
    // Stops the audio service in its destructor, so it also ends when a failed assert leaves the
    // test early.
    struct aud_run {
        aud_run() { svc_aud_install(1); }
        ~aud_run() { svc_aud_install(0); }
    } aud;
    // The tick reports the service's state of that moment, so the value 1 expected below needs the
    // service to be ready first.
    ASSERT_TRUE(test_wait_until([] {
        u32 st = 0;
        svc_aud_st_get(&st, nullptr, nullptr, nullptr);
        return st == 1;                                             // the service ready
    }));
    mod_fact_test(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_timer_par_t t = {SVC_HW_TIMER_FACT_TEST, 0};
    mod_fact_test(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
    auto v = inds();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].item, (u32)FACT_TEST_ITEM_AUDIO);
    EXPECT_EQ(v[0].value, 1u);                                     // the audio service idle
    EXPECT_EQ(v[0].text, "0");
    sent.clear();
    // A tick of another timer must not produce an audio indication, although the event is the
    // same.
    t.timer_idx = SVC_HW_TIMER_CEN;
    mod_fact_test(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
    std::vector<u8> zero(MOD_MSG_SIZE, 0);
    // Each of these is accepted with 1 but has no effect: nothing is posted, and even the exit
    // request leaves sys.exit_flg at 0.
    for (u32 eve : {(u32)MOD_EVE_CEN_INS_REQ, (u32)MOD_EVE_CEN_DIS_REQ, (u32)MOD_EVE_CEN_RESTART,
                    (u32)MOD_EVE_CEN_TIMER_START, (u32)MOD_EVE_CEN_SYS_EXIT})
        EXPECT_EQ(mod_fact_test(eve, MOD_TERM, zero.data()), 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(sys.exit_flg, 0u);
}
}   // namespace
