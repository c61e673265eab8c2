// MOD_WIRE: the wired-line board's interface in the device store, its line configuration, line
// changes as device activity, and the outputs with their on-times, on an installed database with
// the co-processor replaced by a recorder.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "devices/mod_wire.h"
#include "engine/cen_env.h"
#include "runtime/countdown.h"
#include "runtime/psc.h"
#include "runtime/sys.h"

namespace {
// One request to the co-processor as the recorder saw it, with its own copy of the payload so that
// it can be checked after the module's buffer is gone.
struct wire_pdu_t {
    u8 code;
    std::vector<u8> data;
};
// Requests pile up here in sending order until a test clears them, so tests clear the list just
// before the step whose requests they count.
std::vector<wire_pdu_t> pdus;
u8 pdu_status = 1;              // the board's answer status
u32 pdu_refuse_cnt = 0;         // requests refused before pdu_status applies
// Records the request first and answers afterwards, so refused requests are in pdus too and
// retries can be counted. A refusal is a status byte of 0 in the answer; the return value stays 1,
// meaning the exchange itself worked. The refusal counter only goes down when the caller gave room
// for an answer.
int pdu_rec(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    pdus.push_back({code, std::vector<u8>(data, data + n)});
    if (out && out_max) out[0] = pdu_refuse_cnt ? (pdu_refuse_cnt--, 0) : pdu_status;
    if (out_len) *out_len = 1;
    return 1;
}

// The tests call mod_wire() directly as the sender would and read what it posted with sent_take().
// Nothing is delivered by itself: a message MOD_WIRE posts to itself has no effect until
// wire_drain() hands it over.
class wire_env : public cen_env {
protected:
    // Filled by board_up(); child() looks up its records through the parent id in here, so
    // board_up() has to run first.
    app_db_dev_rec_t ifa = {};
    void SetUp() override
    {
        cen_env::SetUp();
        pdus.clear();
        pdu_status = 1;
        pdu_refuse_cnt = 0;
        wire_pdu_fn_set(pdu_rec);
        // Countdowns outlive a single test, and one left running would give an output a remaining
        // time it never got in this test.
        for (u32 s = MOD_COUNTDOWN_WIRE_OUT_0; s <= MOD_COUNTDOWN_WIRE_OUT_5; s++) mod_countdown_set(s, 0, MOD_NUM, 0);
        mod_wire(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    // The recorder and the board flag are global, so both are reset before the base class takes
    // its environment down.
    void TearDown() override
    {
        wire_pdu_fn_set(nullptr);
        sys.wire_board_flg = 0;
        cen_env::TearDown();
    }
    // Delivers MOD_WIRE's posts to itself (and those they cause) in order.
    static void wire_drain(std::vector<cen_sent_t> &seen)
    {
        // Messages posted during one round are delivered in the next. The limit of 64 rounds stops
        // a module that keeps posting to itself from hanging the test.
        for (size_t i = 0; i < 64; i++) {
            std::vector<cen_sent_t> v = sent_take();
            bool more = false;
            for (auto &m : v) {
                // Messages to other modules are kept for the checks but not delivered.
                seen.push_back(m);
                if (m.dest != MOD_WIRE) continue;
                // The recorded payload may be shorter than a message, so it is copied into a
                // zeroed buffer of full message size that the module can read as any event
                // structure.
                std::vector<u8> buf(MOD_MSG_SIZE, 0);
                if (!m.par.empty()) memcpy(buf.data(), m.par.data(), m.par.size());
                mod_wire(m.eve, MOD_WIRE, m.par.empty() ? nullptr : buf.data());
                more = true;
            }
            if (!more) return;
        }
    }
    // Wraps the payload as the co-processor frames it: a length that counts the two following
    // header bytes as well, the item code, the payload length, then the payload. For {0, 1} the
    // first byte is 4 and the third is 2. The lengths follow the data given, which lets tests send
    // items that are too short or too long.
    static void item(u8 code, std::vector<u8> d)
    {
        mod_psc_ind_t it = {};
        it.frame[0] = (u8)(d.size() + 2);
        it.frame[1] = code;
        it.frame[2] = (u8)d.size();
        memcpy(it.frame + 3, d.data(), d.size());
        mod_wire(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
    }
    // The board reports itself (model 0xF0, firmware 1.2); the interface is created and configured.
    std::vector<cen_sent_t> board_up(void)
    {
        std::vector<cen_sent_t> seen;
        // The first byte says whether the board is present, the third is its model and the fourth
        // holds the firmware version in two hex digits, 0x12 being read as 1.2.
        item(PSC_ITEM_WIRE_BOARD, {1, 0, 0xF0, 0x12});
        wire_drain(seen);
        EXPECT_EQ(app_db_dev_unique_info_get(&ifa, "ALARM", "ALA020"), 1u);
        return seen;
    }
    // A missing child only marks the test as failed and yields a zeroed record; the order number
    // in the message shows which one it was.
    app_db_dev_rec_t child(u32 ord)
    {
        app_db_dev_rec_t c = {};
        EXPECT_EQ(wire_child_get(ifa.parent_id, ord, &c), 1u) << ord;
        return c;
    }
    // Changes a child's class parameters and zone block in the store (no reprogramming events).
    void child_set(u32 ord, void (*fix)(app_db_dev_rec_t &))
    {
        app_db_dev_rec_t c = child(ord);
        fix(c);
        u32 ch = 0;
        ASSERT_EQ(app_db_dev_rec_update(&c, &ch), 1u);
        // Drops everything posted so far, not just what the update caused, so a test must check
        // earlier messages before it calls child_set().
        sent_take();
    }
    // "<ord> <kind> <on>[s]" of each device activity ("s" a state report), "T<kind>" of each
    // terminal indication, "A" / "D" / "X" arm, disarm and toggle requests.
    static std::string acts(const std::vector<cen_sent_t> &v)
    {
        // Messages that fit none of the forms are skipped, so an empty string means none of these
        // was posted, not that nothing was.
        std::string s;
        for (const auto &m : v) {
            std::string w;
            if (m.dest == MOD_TERM) w = "T" + std::to_string(m.ind_kind());
            else if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_INS_REQ) w = "A";
            else if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_DIS_REQ) w = "D";
            else if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_TOGGLE) w = "X";
            else if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_DEV_ACT) {
                mod_cen_dev_act_t a;
                // The payload is a plain byte vector, so it is copied into a real structure
                // instead of being read through a cast pointer.
                memcpy(&a, m.par.data(), sizeof(a));
                char b[48];
                snprintf(b, sizeof(b), "%u %X %u%s", a.dev.ord, a.eve_msk, a.on_flg, a.mode == 1 ? "s" : "");
                w = b;
            } else continue;
            s += (s.empty() ? "" : ", ") + w;
        }
        return s;
    }
    // Writes each output request as output number, + for on or - for off, and seconds. The on-time
    // is a big-endian count of milliseconds: 00 00 75 30 is 30000, so output 0 reads "0+30". Line
    // configurations are skipped, refused and repeated requests are not.
    static std::string out_pdus(void)
    {
        std::string s;
        for (const auto &p : pdus) {
            if (p.code != PSC_PDU_WIRE_OUT_SET) continue;
            const u32 ms = (u32)p.data[2] << 24 | (u32)p.data[3] << 16 | (u32)p.data[4] << 8 | p.data[5];
            s += (s.empty() ? "" : " ") + std::to_string(p.data[0]) + (p.data[1] ? "+" : "-") + std::to_string(ms / 1000);
        }
        return s;
    }
    // Without a device the record stays zeroed, as for an engine state that concerns areas;
    // commands for a single output pass that output's record.
    static void status(u32 type, u32 area_msk, const app_db_dev_rec_t *dev = nullptr)
    {
        mod_wire_status_t ev = {};
        ev.type = type;
        ev.area_msk = area_msk;
        if (dev) ev.dev = *dev;
        mod_wire(MOD_EVE_WIRE_STATUS, MOD_CEN, &ev);
    }
};
}   // namespace

TEST_F(wire_env, board_report_creates_the_interface_configures_it_and_clears_pending)
{
    std::vector<cen_sent_t> seen = board_up();
    EXPECT_EQ(sys.wire_board_flg, 1u);
    EXPECT_STREQ(ifa.fw_ver_str, "1.2");
    EXPECT_EQ(ifa.area_msk, 7u);                                    // all three areas
    u32 n = 0;
    ASSERT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", "ALA020", 0), 1u);
    // The interface is order 0 and its children go up to order 19.
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(child(1).par.wire.wire_type, 1u);
    EXPECT_EQ(child(1).par.wire.cfg_wire_in_mode, 6u);
    EXPECT_EQ(child(10).par.wire.wire_type, 5u);
    EXPECT_EQ(child(11).par.wire.wire_type, 3u);
    EXPECT_EQ(child(11).area_msk, 7u);
    EXPECT_NE(std::string(child(13).name_str).find(" 2a"), std::string::npos) << child(13).name_str;
    // the engine restarts, the board is no longer missing, the lines are configured once
    u32 restart = 0;
    for (auto &m : seen) restart += m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_RESTART;
    // One restart has to cover the whole group, however many records were created.
    EXPECT_EQ(restart, 1u);
    EXPECT_NE(acts(seen).find("0 2000 0"), std::string::npos) << acts(seen);
    ASSERT_EQ(pdus.size(), 1u);
    ASSERT_EQ(pdus[0].code, PSC_PDU_WIRE_LINE_CFG);
    // 22 lines with 7 bytes each, the line type being the first of the 7.
    ASSERT_EQ(pdus[0].data.size(), 154u);
    std::string types;
    for (u32 l = 0; l < WIRE_LINE_NUM; l++) types += std::to_string(pdus[0].data[7 * l]);
    EXPECT_EQ(types, "6666666634300066666666");
    // the lines' and the interface's pending configuration is cleared
    EXPECT_NE(acts(seen).find("1 8000000 0"), std::string::npos);
    EXPECT_NE(acts(seen).find("0 8000000 0"), std::string::npos);
    // a second report only renews the firmware text of the whole group
    pdus.clear();
    item(PSC_ITEM_WIRE_BOARD, {1, 0, 0xF0, 0x13});
    wire_drain(seen);
    ASSERT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", "ALA020", 0), 1u);
    // Still 20: a repeated report must not create a second group.
    EXPECT_EQ(n, 20u);
    // The last child is checked because the version text has to reach every record of the group,
    // not only the interface.
    EXPECT_STREQ(child(19).fw_ver_str, "1.3");
    // gone: the board is missing
    seen.clear();
    item(PSC_ITEM_WIRE_BOARD, {0, 0, 0xF0, 0x13});
    wire_drain(seen);
    EXPECT_EQ(acts(seen), "0 2000 1");
    EXPECT_EQ(sys.wire_board_flg, 0u);
}

TEST_F(wire_env, unknown_model_creates_nothing_and_bad_items_are_refused)
{
    std::vector<cen_sent_t> seen;
    item(PSC_ITEM_WIRE_BOARD, {1, 0, 0x77, 0x12});
    // The model byte is a known one, so the interface would be created if the missing firmware
    // byte were overlooked.
    item(PSC_ITEM_WIRE_BOARD, {1, 0, 0xF0});                       // short
    wire_drain(seen);
    EXPECT_EQ(app_db_dev_unique_info_get(nullptr, "ALARM", "ALA020"), 0u);
    EXPECT_EQ(sys.wire_board_flg, 1u);                              // present, without devices
    EXPECT_TRUE(pdus.empty());
    item(PSC_ITEM_WIRE_LINE, {0, 1, 0});                            // 3 bytes
    // Valid line numbers end at 21.
    item(PSC_ITEM_WIRE_LINE, {22, 1});                              // no such line
    EXPECT_EQ(acts(sent_take()), "");
}

TEST_F(wire_env, line_configuration_carries_types_and_pulse_values)
{
    board_up();
    // All three inputs get a pulse count of 9, but only the one in mode 2 may send it; in modes 1
    // and 5 the remaining bytes must be 0.
    child_set(2, [](app_db_dev_rec_t &c) { c.par.wire.cfg_wire_in_mode = 2; c.par.wire.cfg_wire_in_pulse_n = 9; });
    child_set(3, [](app_db_dev_rec_t &c) { c.par.wire.cfg_wire_in_mode = 1; c.par.wire.cfg_wire_in_pulse_n = 9; });
    child_set(12, [](app_db_dev_rec_t &c) { c.par.wire.cfg_wire_in_mode = 5; c.par.wire.cfg_wire_in_pulse_n = 9; });
    pdus.clear();
    mod_wire(MOD_EVE_WIRE_CFG, MOD_CEN, nullptr);
    ASSERT_EQ(pdus.size(), 1u);
    // Refers into pdus, so it is valid only until another request is recorded or the list is
    // cleared.
    const std::vector<u8> &d = pdus[0].data;
    EXPECT_EQ(std::vector<u8>(d.begin() + 7, d.begin() + 14), (std::vector<u8>{2, 9, 117, 48, 7, 208, 0}));
    EXPECT_EQ(std::vector<u8>(d.begin() + 14, d.begin() + 21), (std::vector<u8>{1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<u8>(d.begin() + 98, d.begin() + 105), (std::vector<u8>{5, 0, 0, 0, 0, 0, 0}));  // line 14
    EXPECT_NE(acts(sent_take()).find("12 8000000 0"), std::string::npos);
    // refused: the lines stay pending
    pdu_status = 0;
    mod_wire(MOD_EVE_WIRE_CFG, MOD_CEN, nullptr);
    EXPECT_EQ(acts(sent_take()), "");
}

TEST_F(wire_env, input_changes_follow_alarm_and_report_modes)
{
    // With rep 2 the alarm kind follows the line: on at state 1, off at state 0. With rep 1 state
    // 1 gives on and off at once, and the return to 0 only repeats the cleared tamper (8000 0).
    // Mode 4 replaces kind 200000 with 4000000 and has no 10000 door entry.
    static const struct {
        const char *name;
        u32 mode, rep, chime;
        std::vector<u8> states;
        const char *want;
    } cases[] = {
        {"intrusion, both edges: alarm, door, then back",   0, 2, 0, {1, 0},
         "1 200000 1, 1 10000 1, 1 8000 0, 1 200000 0, 1 10000 0, 1 8000 0"},
        {"pulse: on and off back to back, rest only tamper", 0, 1, 0, {1, 0},
         "1 200000 1, 1 200000 0, 1 8000 0, 1 8000 0"},
        {"panic: its kind, no door",                        4, 2, 0, {1},
         "1 4000000 1, 1 8000 0"},
        {"chime on a pulse input",                          0, 1, 1, {1},
         "1 200000 1, 1 200000 0, 1 400000 1, 1 400000 0, 1 8000 0"},
        {"fault state: line tamper on, then rest clears",   0, 1, 0, {2, 0},
         "1 8000 1, 1 8000 0"},
        {"the same state twice: once",                      0, 1, 0, {1, 1},
         "1 200000 1, 1 200000 0, 1 8000 0"},
    };
    board_up();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_wire(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        // child_set() takes a plain function pointer, so the case's values reach the lambda
        // through statics.
        static u32 mode, rep, chime;
        mode = c.mode, rep = c.rep, chime = c.chime;
        child_set(1, [](app_db_dev_rec_t &d) { d.mode = mode; d.par.wire.cfg_wire_in_alarm_mode = rep; d.chime = chime; });
        for (u8 st : c.states) item(PSC_ITEM_WIRE_LINE, {0, st});
        EXPECT_EQ(acts(sent_take()), c.want);
    }
}

TEST_F(wire_env, board_lines_found_active_at_start_are_reported_as_states)
{
    // The trailing s marks a state report, which only the first report after an unknown state may
    // give; later changes are live activity. A contact at rest at the start is silent, except for
    // the cover reed, which reports its rest state too.
    static const struct { const char *name; u8 line; std::vector<u8> states; const char *want; } cases[] = {
        {"tamper active at start: state report, then live", 10, {1, 0, 1}, "0 80000 1s, 0 80000 0, 0 80000 1"},
        {"tamper at rest at start: silent",                 10, {0, 1},    "0 80000 1"},
        {"fault line",                                      8,  {1, 0},    "0 800000 1s, 0 800000 0"},
        {"input tamper line 11 active at start",            11, {1, 0},    "1 8000 1s, 1 8000 0"},
        {"cover reed",                                      13, {0, 1},    "0 100000 0s, 0 100000 1"},
    };
    board_up();
    child_set(1, [](app_db_dev_rec_t &d) { d.par.wire.cfg_wire_in_mode = 1; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its line to be unknown first, because the handling of that first report
        // is what is checked.
        memset(wire_var.line_st, WIRE_LINE_ST_UNKNOWN, sizeof(wire_var.line_st));
        for (u8 st : c.states) item(PSC_ITEM_WIRE_LINE, {c.line, st});
        EXPECT_EQ(acts(sent_take()), c.want);
    }
}

TEST_F(wire_env, key_arms_disarms_or_toggles_and_its_tamper_blocks_it)
{
    board_up();
    child_set(11, [](app_db_dev_rec_t &d) { d.par.wire.wire_key_mode = 1; });
    memset(wire_var.line_st, WIRE_LINE_ST_UNKNOWN, sizeof(wire_var.line_st));
    item(PSC_ITEM_WIRE_LINE, {9, 1});                   // closed at start: no arming
    EXPECT_EQ(acts(sent_take()), "");
    item(PSC_ITEM_WIRE_LINE, {9, 0});                   // was unknown: stored silently
    EXPECT_EQ(acts(sent_take()), "");
    // Closing from a known open state arms; the cleared tamper is reported before the request.
    item(PSC_ITEM_WIRE_LINE, {9, 1});
    std::vector<cen_sent_t> v = sent_take();
    EXPECT_EQ(acts(v), "11 1000 0, A");
    for (auto &m : v)
        if (m.eve == MOD_EVE_CEN_INS_REQ) {
            // The request carries a full-size parameter block, with the area mask at offset 4 and
            // the origin at offset 8.
            EXPECT_EQ(m.par.size(), (size_t)MOD_CEN_PAR_SIZE);
            EXPECT_EQ(m.u32_at(4), 7u);                 // the key's areas
            EXPECT_EQ(m.par[8], 7u);                    // origin: wired key
        }
    item(PSC_ITEM_WIRE_LINE, {9, 0});
    EXPECT_EQ(acts(sent_take()), "11 1000 0, D");
    // State 2 is the line fault: it raises the key's tamper and requests nothing.
    item(PSC_ITEM_WIRE_LINE, {9, 2});
    EXPECT_EQ(acts(sent_take()), "11 1000 1");
    // a tamper of the key waiting in the engine blocks the requests
    app_db_exe_vdev_eve_tamper_rec_t t = {};
    // The engine's entry is found by the device id with the tamper bit added, so both parts must
    // match for the block to work.
    t.vdev_id = child(11).id | VDEV_TAMPER_C_BIT;
    ASSERT_EQ(app_db_exe_vdev_eve_tamper_rec_insert(&t), 1u);
    item(PSC_ITEM_WIRE_LINE, {9, 1});
    // The line's own tamper is still reported as cleared; only the arming request is held back.
    EXPECT_EQ(acts(sent_take()), "11 1000 0");
    // The entry would also block the toggle checked next.
    ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_tamper", nullptr), 1u);
    // impulse key: closing toggles, opening does nothing more
    child_set(11, [](app_db_dev_rec_t &d) { d.par.wire.pulse_flg = 1; });
    item(PSC_ITEM_WIRE_LINE, {9, 0});
    item(PSC_ITEM_WIRE_LINE, {9, 1});
    // The line was last closed, so opening it is a real change and gives the first entry; the
    // toggle comes only with the closing.
    EXPECT_EQ(acts(sent_take()), "11 1000 0, 11 1000 0, X");
}

TEST_F(wire_env, outputs_switch_with_their_on_times_and_countdowns)
{
    board_up();
    // Children 9 and 10 are outputs 0 and 1. Mode 2 is switched by command with a 30 s on-time;
    // mode 1 follows event type 1 for 60 s.
    child_set(9, [](app_db_dev_rec_t &d) {
        d.par.wire.wire_out_mode = 2;
        d.par.wire.wire_out_mode_domo_par = 30;
        d.area_msk = 1;
    });
    child_set(10, [](app_db_dev_rec_t &d) {
        d.par.wire.wire_out_mode = 1;
        d.par.wire.wire_out_mode_repeat_eve = 1;
        d.par.wire.wire_out_mode_repeat_par = 60;
        d.area_msk = 1;
    });
    // Read back after both changes, because status() sends the record itself along with the
    // command.
    app_db_dev_rec_t o9 = child(9), o10 = child(10);
    pdus.clear();
    status(12, 1, &o9);                                 // radio keypad "on": 30 s
    u32 st = 0, sec = 0;
    EXPECT_EQ(mod_wire_out_st_get(0, &st, &sec), 1u);
    EXPECT_EQ(st, 1u);
    EXPECT_EQ(sec, 30u);
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_WIRE_OUT_0), 30u);
    EXPECT_EQ(acts(sent_take()), "T13");
    // its time runs out: off without a further request
    mod_countdown_expired_t x = {MOD_COUNTDOWN_WIRE_OUT_0, MOD_COUNTDOWN_WIRE_OUT_0, 0, 0};
    mod_wire(MOD_EVE_COUNTDOWN_EXPIRED, MOD_COUNTDOWN, &x);
    EXPECT_EQ(mod_wire_out_st_get(0, &st, &sec), 1u);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(acts(sent_take()), "T14");
    status(1, 1);                                       // an intrusion alarm: output 1 follows it
    status(1, 2);                                       // another area: not this output
    status(12, 1, &o10);                                // a command for an output that follows events
    // Two requests for the whole test: no off for output 0 when its time ran out, nothing for the
    // other area, and nothing for the command to output 1.
    EXPECT_EQ(out_pdus(), "0+30 1+60");
    // Outputs are numbered 0 to 5.
    EXPECT_EQ(mod_wire_out_st_get(6, &st, &sec), 0u);
}

TEST_F(wire_env, toggle_without_on_time_inverts_and_refusals_are_retried)
{
    board_up();
    child_set(9, [](app_db_dev_rec_t &d) { d.par.wire.wire_out_mode = 2; d.area_msk = 1; });
    app_db_dev_rec_t o9 = child(9);
    pdus.clear();
    status(11, 1, &o9);
    status(11, 1, &o9);
    // An on-time of 0 means no limit. The second toggle must start from the state stored by the
    // first.
    EXPECT_EQ(out_pdus(), "0+0 0-0");
    // refused twice, then accepted: stored as on; refused three times: left off
    pdus.clear();
    pdu_refuse_cnt = 2;
    status(11, 1, &o9);
    u32 st = 0;
    mod_wire_out_st_get(0, &st, nullptr);
    EXPECT_EQ(st, 1u);
    // Three tries in all, each with the same request.
    EXPECT_EQ(out_pdus(), "0+0 0+0 0+0");
    // Uses up all three tries, so the stored state must stay as it was before the toggle.
    pdu_refuse_cnt = 3;
    status(11, 1, &o9);
    mod_wire_out_st_get(0, &st, nullptr);
    EXPECT_EQ(st, 1u);                                   // the off was refused: still on
    // the app protocol sees the one remote-controlled output
    u32 zst = 0;
    EXPECT_EQ(mod_wire_zel_st_rd(0, &zst), 1u);
    // An output that is on reads as 2 here. Index 1 has no entry because only output 0 is in mode
    // 2.
    EXPECT_EQ(zst, 2u);
    EXPECT_EQ(mod_wire_zel_st_rd(1, &zst), 0u);
}

TEST_F(wire_env, siren_outputs_follow_engine_states)
{
    board_up();
    // The alarm time is set before any siren event, since outputs 3 to 5 take their on-time from
    // it.
    set_sql("talarm = 120");
    pdus.clear();
    status(9, 1);                                       // armed: output 2 without limit
    status(19, 1);                                      // siren request: output 3 for the alarm time
    status(2, 1);
    status(3, 1);
    // The interface has areas 0 to 2 (mask 7), and 7 & 8 is 0.
    status(21, 8);                                      // an area the interface does not have
    EXPECT_EQ(out_pdus(), "2+0 3+120 4+120 5+120");
    pdus.clear();
    status(20, 1);                                      // no alert runs: 3, 4 and 5 off
    status(10, 1);                                      // nothing armed: 2 off
    EXPECT_EQ(out_pdus(), "3-0 4-0 5-0 2-0");
    pdus.clear();
    u32 on = 1;
    mod_wire(MOD_EVE_WIRE_SIR, MOD_CEN, &on);
    // The direct siren command switches output 3 before output 2 and gives both the alarm time,
    // unlike the arming state, which leaves output 2 without a limit.
    EXPECT_EQ(out_pdus(), "3+120 2+120");
    // outputs still on are switched again with what their countdown has left
    pdus.clear();
    // Stands for 75 of the 120 s having passed on output 3; output 2 keeps its full time. Sending
    // 120 again would lengthen the siren with each reconfiguration.
    mod_countdown_set(MOD_COUNTDOWN_WIRE_OUT_0 + 3, 45, MOD_WIRE, 0);
    mod_wire(MOD_EVE_WIRE_CFG, MOD_CEN, nullptr);
    EXPECT_EQ(out_pdus(), "2+120 3+45");
}

TEST_F(wire_env, line_type_change_forces_the_next_report)
{
    board_up();
    child_set(1, [](app_db_dev_rec_t &d) { d.par.wire.cfg_wire_in_alarm_mode = 1; });
    item(PSC_ITEM_WIRE_LINE, {0, 1});
    // Discards the first alarm so that only the forced one is checked.
    sent_take();
    mod_wire_line_force_t f = {0, 0, 0, 2, 6};
    mod_wire(MOD_EVE_WIRE_LINE_FORCE, MOD_NUM, &f);
    EXPECT_EQ(wire_var.line_st[0], WIRE_LINE_ST_UNKNOWN);     // a state, never the line type
    item(PSC_ITEM_WIRE_LINE, {0, 1});
    // The line reports the same state 1 as before. Normally that is dropped as a repeat, but with
    // the stored state back at unknown it gives the whole pulse again.
    EXPECT_EQ(acts(sent_take()), "1 200000 1, 1 200000 0, 1 8000 0");
}
