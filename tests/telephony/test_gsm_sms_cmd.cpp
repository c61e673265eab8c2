// The SMS command interpreter on an installed store with every message it sends captured: the
// sender check, the credit answer, arming and disarming with their area masks, remote management,
// the outputs by name, and the state answers of the wired output and the relay.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "devices/devices.h"
#include "devices/mod_wire.h"
#include "engine/engine.h"
#include "runtime/countdown.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/prog.h"
#include "runtime/util.h"
#include "store/store_env.h"
#include "system/system.h"
#include "telephony/app_notify.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_gsm_sms_in.h"

namespace {
// One captured message. The parameter is copied byte by byte, because the sender's memory need not
// exist any more when did() looks at it.
struct sent_t {
    u32 dest, eve;
    std::vector<u8> par;
};
// Filled by hook, read and emptied by did(). It is global because the hook is a plain function
// with no context argument.
std::vector<sent_t> sent;
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    sent_t s = {dest, eve, {}};
    // A null parameter leaves par empty whatever len says; par_of then yields an all-zero record.
    if (par) s.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    sent.push_back(s);
    return 1;
}
// Rebuilds a message's parameter as a T. Only the smaller of the two sizes is copied and the rest
// stays zero, so a short message cannot be read past its end. T must be trivially copyable and
// laid out as the sender's record; memcpy also avoids any alignment demand on the byte vector.
template <class T>
T par_of(const sent_t &s)
{
    T t{};
    memcpy(&t, s.par.data(), s.par.size() < sizeof(T) ? s.par.size() : sizeof(T));
    return t;
}
constexpr const char *ANN = "+393331112222";        // direct user: arms areas 1 and 3, disarms 1 and 2
}   // namespace

// Store, users, areas and devices for the interpreter tests. A test feeds an SMS with eva() and
// compares what did() returns, one string holding every recognised effect, so an unexpected extra
// message or answer fails the comparison as surely as a missing one.
class sms_cmd_env : public store_env {
protected:
    // Kept as inserted, so their ids can be compared with those found in the messages.
    app_db_dev_rec_t gsm{}, relay{}, onda{}, far{}, plain{};
    u32 ann = 0;
    void SetUp() override
    {
        store_env::SetUp();
        prog_db_hooks_install();
        system_hooks_install();                 // the engine's channels (its SMS answers), as at start
        open_db(true);
        // Clearing sqlite_sequence restarts the automatic ids, so the three areas inserted below
        // become 1, 2 and 3 and match the mask bits: bit 0 is area 1, so 0x5 means areas 1 and 3.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_area; DELETE FROM sqlite_sequence WHERE name = 'tbl_area'", nullptr), 1u);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr), 1u);
        for (u32 i = 0; i < 3; i++) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            snprintf(a.tag_str, sizeof(a.tag_str), "A%u", i);
            a.ena_flg = 1;
            ASSERT_EQ(app_db_area_rec_insert(&a), 1u);
            app_db_exe_area_rec_t e;
            app_db_exe_area_rec_getdef(&e);
            // Run-time rows count from 0, like the mask bits, while the area ids start at 1.
            e.myid = i;
            ASSERT_EQ(app_db_exe_area_rec_insert(&e), 1u);
        }
        ASSERT_EQ(app_info_brand_model_to_dev("ALARM", &gsm, "GSM4G", APP_INFO_BRAND_DEF, 0), 1u);
        // The carrier's number: an SMS from it counts as the credit answer while a check waits.
        snprintf(gsm.par.gsm.gsm_cre_telnum, sizeof(gsm.par.gsm.gsm_cre_telnum), "40916");
        gsm.par.gsm.gsm_cre_sms[0] = 0;                             // a credit check by call
        ASSERT_EQ(app_db_dev_rec_insert(&gsm, 0), 1u);
        // The second argument picks the kind: 0 makes a relay, anything else a wired output with
        // that ord. The last one is the mode; 2 is an output the user can switch by name, 1 one
        // that follows the engine and refuses.
        relay = dev_add("ALA019", 0, "Relay1", 0x1, 2);
        onda = dev_add("ALA020", 9, "ONDA", 0x1, 2);
        far = dev_add("ALA020", 10, "Garden", 0x2, 2);              // area 2 only
        plain = dev_add("ALA019", 0, "Siren box", 0x1, 1);          // follows the engine
        // May arm areas 1 and 3 (0x5) and disarm 1 and 2 (0x3). The masks differ on purpose, so a
        // test sees which one a command used.
        ann = user_add(ANN, 0x5, 0x3, 1, 1);
        user_add("+393334445555", 0x7, 0x7, 0, 1);                  // not direct
        user_add("+393336667777", 0x7, 0x7, 1, 0);                  // disabled
        sys.mod_gsm_present_flg = 1;
        mod_gsm(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        // The module is installed before the hook is set and the list emptied in between, so the
        // first did() of a test shows nothing of the setup or of an earlier test.
        sent.clear();
        mod_send_hook_set(hook);
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        // Stops a credit check still waiting: other_senders_and_the_carrier ends with one, and its
        // countdown would reach into the next test.
        mod_countdown_set(GSM_SLOT_CRE, 0, MOD_GSM, 0);
        util_pnl_area_cnt_hook_set(nullptr);
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    // Adds a user and returns the id the insert wrote into the record. The name is "U" and what
    // follows the ninth character of the number, so "+393331112222" gives "U2222"; a shorter
    // number would read past its end.
    static u32 user_add(const char *telnum, u32 ins, u32 dis, u32 direct, u32 ena)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.name_str, sizeof(u.name_str), "U%s", telnum + 9);
        snprintf(u.telnum_str, sizeof(u.telnum_str), "%s", telnum);
        u.area_ins_msk = ins;
        u.area_dis_msk = dis;
        u.direct_flg = direct;
        u.ena_flg = ena;
        u.role = 3;
        EXPECT_EQ(app_db_user_rec_insert(&u), 1u);
        return u.id;
    }
    static app_db_dev_rec_t dev_add(const char *sub, u32 ord, const char *name, u32 areas, u32 mode)
    {
        app_db_dev_rec_t d;
        app_db_dev_rec_getdef(&d, "ALARM", sub);
        d.ord = ord;
        d.ena_flg = 1;
        d.area_msk = areas;
        snprintf(d.name_str, sizeof(d.name_str), "%s", name);
        // The parameters of both kinds sit side by side under par, so the mode has to go into the
        // member that fits the device: wire for an ord above 0, relay for 0.
        if (ord) {
            d.par.wire.wire_type = 5;
            d.par.wire.wire_out_mode = mode;
        } else {
            d.par.relay.mode = mode;
        }
        EXPECT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
        return d;
    }
    static std::string hex(u32 v)
    {
        char b[12];
        snprintf(b, sizeof(b), "%x", v);
        return b;
    }
    // What the interpreter did, in order: messages, then the SMS queued.
    std::string did(void)
    {
        // Drains both records of what happened, first the messages and then the queued SMS, joined
        // by " | "; an empty string means that nothing was recognised. A message of a kind not
        // listed below leaves no trace in it. Because it empties as it reads, tests also call it
        // just to discard what a preparing step produced.
        std::string s;
        auto add = [&s](const std::string &t) { s += (s.empty() ? "" : " | ") + t; };
        for (const auto &m : sent) {
            // Both requests use the same record. Source, device and user must be the same for
            // every command, so they are checked here, and only the flag and the area mask go into
            // the string: "arm:1:5".
            if (m.dest == MOD_CEN && (m.eve == MOD_EVE_CEN_INS_REQ || m.eve == MOD_EVE_CEN_DIS_REQ)) {
                auto r = par_of<mod_cen_ins_dis_req_t>(m);
                EXPECT_EQ(r.src, CEN_SRC_SMS);
                EXPECT_EQ(r.dev.id, gsm.id);
                EXPECT_EQ(r.u.user.id, ann);
                add(std::string(m.eve == MOD_EVE_CEN_INS_REQ ? "arm" : "disarm") + ":" + std::to_string(r.flag) + ":" + hex(r.area_msk));
            } else if (m.dest == MOD_GSM && m.eve == MOD_EVE_GSM_CRE_REQ) {
                auto r = par_of<mod_gsm_cre_req_t>(m);
                add("credit:" + std::to_string(r.user.id == ann) + ":" + r.term_str);
            } else if (m.dest == MOD_NETMAN && m.eve == MOD_EVE_NETMAN_TCP_SERVER_ENA) {
                struct srv_t {
                    u32 id, ena;
                };
                auto r = par_of<srv_t>(m);
                add("server:" + std::to_string(r.id) + ":" + std::to_string(r.ena));
            } else if (m.dest == MOD_RELAY && m.eve == MOD_EVE_RELAY_SMS_ST) {
                struct q_t {
                    app_db_dev_rec_t dev;
                    app_db_user_rec_t user;
                };
                auto r = par_of<q_t>(m);
                add(std::string("relay?:") + r.dev.name_str + ":" + std::to_string(r.user.id == ann));
            } else if (m.dest == MOD_RELAY && m.eve == MOD_EVE_RELAY_STATUS) {
                auto r = par_of<mod_relay_status_t>(m);
                add("relay:" + std::to_string(r.type) + ":" + hex(r.area_msk) + ":" + r.dev.name_str);
            } else if (m.dest == MOD_WIRE && m.eve == MOD_EVE_WIRE_SMS_ST) {
                // Unlike the relay's request, this one starts with two extra words. They are ORed
                // into the last digit, so "wire?:ONDA:10" reads as the right user (1) and both
                // words zero (0).
                struct q_t {
                    u32 z[2];
                    app_db_dev_rec_t dev;
                    app_db_user_rec_t user;
                };
                auto r = par_of<q_t>(m);
                add(std::string("wire?:") + r.dev.name_str + ":" + std::to_string(r.user.id == ann) + std::to_string(r.z[0] | r.z[1]));
            } else if (m.dest == MOD_WIRE && m.eve == MOD_EVE_WIRE_STATUS) {
                auto r = par_of<mod_wire_status_t>(m);
                add("wire:" + std::to_string(r.type) + ":" + hex(r.area_msk) + ":" + r.dev.name_str);
            }
        }
        sent.clear();
        svc_db_qres_t q = nullptr;
        app_db_exe_sms_rec_t r;
        // Ordered by id, so the SMS appear in the order they were queued.
        if (app_db_exe_sms_rec_select(0, nullptr, "id ASC", 0, 0, &q))
            while (app_db_exe_sms_rec_fetch(&r, &q))
                add("sms:" + std::to_string(r.num) + ":" + r.telnum_str + ":" + r.message_str + ":" + hex(r.area_msk));
        svc_db_qres_free(&q);
        svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr);
        return s;
    }
    // Counts the log rows with event 40, which the interpreter writes for a command it accepts a
    // sender for.
    static u32 sms_in_logs(void)
    {
        u32 n = 0;
        app_db_log_rec_cnt_get(&n, "eve = 40", 0);
        return n;
    }
    // Hands an SMS straight to the interpreter, with no modem involved. Number and text are cut to
    // the size of their fields.
    static void eva(const char *num, const char *text)
    {
        gsm_sms_in_t s = {};
        snprintf(s.num, sizeof(s.num), "%s", num);
        snprintf(s.text, sizeof(s.text), "%s", text);
        gsm_sms_in_eva(&s);
    }
};

TEST_F(sms_cmd_env, commands_of_a_direct_user)
{
    const std::string all = "ffffffff", ann_num = ANN;
    // Trace of the first case: "12" asks for areas 1 and 2, mask 0x3; with the user's arm mask 0x5
    // only 0x1 is left, hence "arm:1:1". Without digits the whole mask is used. An output's
    // message carries the user's mask, 5 for ON and 3 for OFF, while the SMS that confirms it ends
    // with the output's own areas: 1 for ONDA, 2 for Garden.
    static const struct { const char *text, *want; } cases[] = {
        {"on 12", "arm:1:1"},                               // areas 1, 2 asked; the user may arm 1 and 3
        {"ON", "arm:1:5"},
        {"ON 3,1", "arm:1:5"},
        {"ON1", "arm:1:0"},                                 // the digits start after the separator
        {"ONX39", "arm:1:4"},                               // any separator; no area 9 configured
        {"OFF", "disarm:0:3"},
        {"off", "disarm:0:3"},
        {"OFF 1", ""},                                      // neither a disarm nor an output
        {"C?", "sms:2:+393331112222:OFF OK:0"},
        {"?", "credit:1:"},
        {"TLG OFF", "server:7:0 | sms:4:+393331112222:TLG OFF OK:ffffffff"},
        {"relay1 ?", "relay?:Relay1:1"},
        {"RELAY1 ON", "relay:21:5:Relay1 | sms:1:+393331112222:Relay1 ON OK:1"},
        {"Relay1 off", "relay:22:3:Relay1 | sms:1:+393331112222:Relay1 OFF OK:1"},
        {"RELAY1?", ""},                                    // no separator: "RELAY" is looked up
        {"ONDA ON", "wire:17:5:ONDA | sms:1:+393331112222:ONDA ON OK:1"},
        {"onda OFF", "wire:18:3:ONDA | sms:1:+393331112222:ONDA OFF OK:1"},
        {"Onda ?", "wire?:ONDA:10"},
        {"GARDEN ON", ""},                                  // outside the areas the user arms: not switched
        {"GARDEN OFF", "wire:18:3:Garden | sms:1:+393331112222:Garden OFF OK:2"},   // one the user disarms
        {"GARDEN ?", "wire?:Garden:10"},
        {"SIREN BOX ON", ""},                               // a relay that follows the engine
        {"NOBODY ON", ""},
        {"' OR 1=1 -- ON", ""},                             // the name is a value, never SQL
        {" ON", ""},                                        // no name
        {"HELLO", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        eva(ANN, c.text);
        EXPECT_EQ(did(), c.want);
    }
    // One row per SMS, also for those that did nothing, such as "HELLO": the log depends on the
    // sender, not on the command.
    EXPECT_EQ(sms_in_logs(), sizeof(cases) / sizeof(cases[0]));
    // remote management on only where the settings allow the cloud
    for (u32 cloud : {0u, 1u}) {
        SCOPED_TRACE(cloud);
        app_db_set_rec_t set = {};
        ASSERT_EQ(app_db_set_load(&set), 1u);
        set.cloud_ena_flg = cloud;
        ASSERT_EQ(app_db_set_rec_update(&set, nullptr), 1u);
        eva(ANN, "tlg on");
        // With the cloud off, the server message must be missing altogether and only the KO answer
        // go out.
        EXPECT_EQ(did(), cloud ? "server:7:1 | sms:4:" + ann_num + ":TLG ON OK:" + all : "sms:4:" + ann_num + ":TLG ON KO:" + all);
    }
}

TEST_F(sms_cmd_env, other_senders_and_the_carrier)
{
    static const struct { const char *name, *num; } ignored[] = {
        {"unknown", "+393339990000"},
        {"not direct", "+393334445555"},
        {"disabled", "+393336667777"},
        {"too few digits of the user's", "2222"},
        {"withheld", ""},
        {"the carrier, no check waiting", "40916"},
    };
    // Two commands that a direct user gets a reaction to: "OFF" disarms and "C?" is answered. From
    // these senders neither may have any effect, and the count below shows they are not logged
    // either.
    for (const auto &c : ignored) {
        SCOPED_TRACE(c.name);
        eva(c.num, "OFF");
        eva(c.num, "C?");
        EXPECT_EQ(did(), "");
    }
    EXPECT_EQ(sms_in_logs(), 0u);
    // a credit check of the user waits: the carrier's SMS is its answer, whatever it says
    mod_gsm_cre_req_t req = {};
    req.user.id = ann;
    ASSERT_EQ(app_db_user_load(&req.user), 1u);
    gsm_var.ena_flg = 1;
    // Called directly, in place of the message that "?" sends. The did() after it throws away
    // whatever starting the check produced, so the next one shows the carrier's answer alone.
    gsm_cre_req(&req);
    ASSERT_EQ(mod_gsm_cre_run_tst(), 1u);
    did();
    eva("40916", "OFF");
    // "OFF" would disarm if taken as a command. Here it is passed on as text to the user who
    // asked, the wait ends, and no command is logged.
    EXPECT_EQ(did(), "sms:3:" + std::string(ANN) + ":OFF:ffffffff");
    EXPECT_EQ(mod_gsm_cre_run_tst(), 0u);
    EXPECT_EQ(sms_in_logs(), 0u);
    // and the number only: "+40916" is not the carrier
    gsm_cre_req(&req);
    did();
    eva("+40916", "Credit 5");
    EXPECT_EQ(did(), "");
    // Still waiting: the number is compared whole, so the plus sign alone makes it another sender
    // and the check is not used up.
    EXPECT_EQ(mod_gsm_cre_run_tst(), 1u);
}

TEST_F(sms_cmd_env, state_answers_of_the_wired_output_and_the_relay)
{
    // Loaded in full, because the answer goes to the telephone number in this record.
    app_db_user_rec_t u = {};
    u.id = ann;
    ASSERT_EQ(app_db_user_load(&u), 1u);
    // the relay: on (2) and raising (4) answer ON, any other state and no row OFF
    static const struct { u32 st; const char *want; } relay_cases[] = {
        {0, "Relay1 OFF OK"}, {RELAY_ST_ON, "Relay1 ON OK"}, {RELAY_ST_UP, "Relay1 ON OK"},
        {RELAY_ST_OFF, "Relay1 OFF OK"}, {RELAY_ST_STOP, "Relay1 OFF OK"},
    };
    for (const auto &c : relay_cases) {
        SCOPED_TRACE(c.st);
        // The row of the turn before must go, or it would answer for this one. State 0 in the
        // table inserts none and so stands for a relay without a row.
        svc_db_ram_exec("DELETE FROM tbl_exe_relay_act", nullptr);
        if (c.st) {
            app_db_exe_relay_act_rec_t r = {};
            r.relay_id = relay.id;
            r.st = c.st;
            ASSERT_EQ(app_db_exe_relay_act_rec_insert(&r), 1u);
        }
        // Same layout as the request did() decodes: the device record, directly followed by the
        // user record.
        struct {
            app_db_dev_rec_t dev;
            app_db_user_rec_t user;
        } q = {relay, u};
        mod_relay(MOD_EVE_RELAY_SMS_ST, MOD_GSM, &q);
        EXPECT_EQ(did(), "sms:1:" + std::string(ANN) + ":" + c.want + ":1");
    }
    // the wired output: its own state
    for (u32 on : {1u, 0u}) {
        SCOPED_TRACE(on);
        {
            // The output states are shared under this mutex. The inner block releases it before
            // mod_wire is called, which would otherwise wait for ever if it takes the same lock.
            std::lock_guard<std::mutex> g(wire_var.mx);
            wire_var.out[0].st = on;
        }
        // Two zero words come before the device here, as in the request the interpreter sends;
        // without them the module would read both records shifted.
        struct {
            u32 z[2];
            app_db_dev_rec_t dev;
            app_db_user_rec_t user;
        } q = {{0, 0}, onda, u};
        mod_wire(MOD_EVE_WIRE_SMS_ST, MOD_GSM, &q);
        EXPECT_EQ(did(), "sms:1:" + std::string(ANN) + (on ? ":ONDA ON OK:1" : ":ONDA OFF OK:1"));
    }
}
