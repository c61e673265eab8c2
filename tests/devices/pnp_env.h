// pnp_env.h: the enrolment module's test fixture: the radio fixture's database, message record and
// fake co-processor, with MOD_PNP installed and its switch-off pauses instant.
#pragma once
#include "devices/mod_pnp.h"
#include "rf_env.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// Drives the enrolment handler directly on the test's thread: each helper builds a message, hands
// it to mod_pnp and returns when the handler does. Requests to the co-processor go to the fake of
// rf_test, and what the module sends is recorded by the base fixture. A test typically calls
// start, feeds announcements through pnp_item, then reads the outcome with take_inds and ind_text.
// The hooks, the sys flags and the module itself are global, so SetUp sets them again for each
// test.
class pnp_env : public rf_env {
protected:
    void SetUp() override
    {
        rf_env::SetUp();
        pnp_pdu_req_fn = rf_test::pdu;
        pnp_sleep_ms_fn = [](u32) {};
        sys.bus_kind_flg = 0;
        sys.kbd_change_flg = 0;
        // Installed last, so that a request made during the installation already meets the fake
        // hooks and the cleared flags.
        mod_pnp(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        svc_hw_timing_start(SVC_HW_TIMER_PNP_STEP, 0, 0);
        svc_hw_timing_start(SVC_HW_TIMER_PNP, 0, 0);
        pnp_pdu_req_fn = mod_psc_pdu_req_cfm;
        sys.bus_kind_flg = 0;
        rf_env::TearDown();
    }
    static void pnp_post(u32 eve, const mod_pnp_req_t &r)
    {
        // The request is copied into a zeroed buffer of full message size, so the handler sees
        // zeros behind a short record.
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &r, sizeof(r));
        mod_pnp(eve, MOD_NUM, buf.data());
    }
    static void pnp_item(u8 code, const std::vector<u8> &data)
    {
        mod_psc_ind_t it = item(code, data);
        mod_pnp(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
    }
    static void start(u32 medium = 2, u8 bus_mode = 0)
    {
        mod_pnp_req_t r = {};
        r.learn_kind = PNP_LEARN_DEV;
        r.medium = medium;
        r.bus_learn_mode = bus_mode;
        pnp_post(MOD_EVE_PNP_START, r);
    }
    static void store(const app_db_dev_rec_t &rec, u32 store_flg = 0)
    {
        mod_pnp_req_t r = {};
        r.rec = rec;
        r.store_flg = store_flg;
        pnp_post(MOD_EVE_PNP_STORE, r);
    }
    // A radio announcement (kind 6) of sn with the attribute bytes, as item 34.
    static std::vector<u8> ann(u32 sn, const std::vector<u8> &attrs, u8 kind = 6)
    {
        // Same 15-byte head as rf_env's frame, but with signal 0: serial big-endian in bytes 1 to
        // 4, radio word 000000A0 in bytes 9 to 12, attribute length in byte 14. item() stores the
        // data size plus 2 in one byte, so attrs must stay within 238 bytes.
        const u8 head[] = {kind, u8(sn >> 24), u8(sn >> 16), u8(sn >> 8), u8(sn), 0, 0, 0, 0, 0, 0, 0, 0xA0, 0,
                           u8(attrs.size())};
        std::vector<u8> d(sizeof(head) + attrs.size());
        std::copy(std::begin(head), std::end(head), d.begin());
        std::copy(attrs.begin(), attrs.end(), d.begin() + sizeof(head));
        return d;
    }
    // brand 6, model m, firmware fw.
    static std::vector<u8> ident(u8 m, u8 fw = 0x12) { return {0x40, 0x01, 1, 6, 0x40, 0x02, 1, m, 0x01, 0x03, 1, fw}; }
    // The TERM_IND_PNP indications sent since the last take.
    static std::vector<mod_pnp_ind_t> inds(const std::vector<cen_sent_t> &v)
    {
        std::vector<mod_pnp_ind_t> r;
        for (const auto &m : v)
            if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND && m.ind_kind() == TERM_IND_PNP) {
                mod_pnp_ind_t i;
                // Copied out because the payload lies at an offset in a byte vector, which
                // guarantees no alignment for the struct.
                memcpy(&i, m.par.data() + MOD_TERM_IND_PAY_OFS, sizeof(i));
                r.push_back(i);
            }
        return r;
    }
    // "<step> <result>" of each indication, space-separated pairs joined by ", ".
    static std::string ind_text(const std::vector<mod_pnp_ind_t> &v)
    {
        static const char *const steps[] = {"START", "ABORT", "STORE", "DETECTION", "VERIFY"};
        static const char *const res[] = {"STARTED", "ERROR", "ABORTED", "STORED", "EXISTING", "DETECTED", "TOO_MANY",
                                          "DETECTION", "NO_WIFI", "VERIFIED", "KEY_PRESSED", "COMPLETED", "EMPTY",
                                          "BIND_ENTRY_FULL", "BIND_STORE_FULL"};
        std::string s;
        for (const auto &i : v) {
            if (!s.empty()) s += ", ";
            // The limits 5 and 15 are the table lengths and must grow with them; step 0 with
            // result 0 gives "START STARTED".
            s += std::string(i.step < 5 ? steps[i.step] : "?") + " " + (i.result < 15 ? res[i.result] : "?");
        }
        return s;
    }
    // Takes the whole record, so messages of other kinds are lost; a test that needs both calls
    // sent_take itself and passes the result to inds.
    std::vector<mod_pnp_ind_t> take_inds() { return inds(sent_take()); }
    // The accept time-out as timer 9 delivers it.
    static void accept_tout(u32 param)
    {
        mod_timer_par_t t = {SVC_HW_TIMER_PNP_STEP, param};
        mod_pnp(MOD_EVE_SYSTEM_TIMER, MOD_PNP, &t);
    }
};
