// mod_wire_out.cpp: the six outputs of the wired-line board (MOD_WIRE's thread, but the readers
// at the end): switching with PDU 50 and countdown slots 10..15 for the on-times, the engine's
// states and the commands of event 133, the siren test, and the app protocol's view.
#include <cstring>
#include "devices/mod_wire.h"
#include "engine/engine.h"
#include "runtime/countdown.h"
#include "runtime/log.h"

namespace {
// Outputs 0 and 1 are the relay outputs, with their own records as children ord 9 and 10; these
// four are the siren outputs, which wire_out_ind leaves out.
constexpr u32 WIRE_OUT_SIR_A = 2, WIRE_OUT_SIR_B = 3, WIRE_OUT_SIR_C = 4, WIRE_OUT_SIR_D = 5;

// Sends indication 13 (on) or 14 (off) with the device id of relay output 0 or 1. Nothing goes out
// when the interface or the output's record cannot be read.
void wire_out_ind(u32 out)
{
    app_db_dev_rec_t ifa, d;
    if (out > 1 || !wire_ifa_get(&ifa) || !wire_child_get(ifa.parent_id, 9 + out, &d)) return;
    u32 st;
    {
        // The state is copied so that mx is released before cen_term_ind runs.
        std::lock_guard<std::mutex> g(wire_var.mx);
        st = wire_var.out[out].st;
    }
    const u32 id = d.id;
    cen_term_ind(st ? 13 : 14, nullptr, &id, sizeof(id));
}

// Alarm time from the settings, passed on as seconds; 0 when they cannot be loaded, which
// wire_out_set treats as no limit.
u32 wire_talarm(void)
{
    app_db_set_rec_t s;
    return app_db_set_load(&s) ? s.talarm : 0;
}

// The relay outputs' part of event 133.
void wire_status_relay(const app_db_dev_rec_t &ifa, const mod_wire_status_t *ev)
{
    // Indexed by event type 1..9, giving the trigger number to compare with
    // wire_out_mode_repeat_eve. Types 2 and 3 share trigger 2, so from there on the trigger is the
    // type less one: type 5 gives 4.
    static const u8 trig_of_type[10] = {0, 1, 2, 2, 3, 4, 5, 6, 7, 8};
    for (u32 out = 0; out < 2; out++) {
        app_db_dev_rec_t o;
        if (!wire_child_get(ifa.parent_id, 9 + out, &o) || !(o.area_msk & ev->area_msk)) continue;
        const app_db_dev_par_wire_t &w = o.par.wire;
        const u32 t = ev->type;
        if (w.wire_out_mode == 1) {
            if (t >= 1 && t <= 9 && w.wire_out_mode_repeat_eve == trig_of_type[t]) {
                wire_out_set(out, 1, w.wire_out_mode_repeat_par);
            } else if (t == 10 && w.wire_out_mode_repeat_eve >= 1 && w.wire_out_mode_repeat_eve <= 8 &&
                       !(app_cen_exe_area_get(1) & o.area_msk)) {
                wire_out_set(out, 0, w.wire_out_mode_repeat_eve == 8 ? w.wire_out_mode_repeat_par : 0);
            }
        } else if (w.wire_out_mode == 2 && ev->dev.id == o.id) {
            // In mode 2 only the output the event names by device id reacts; sharing an area is
            // not enough.
            const u32 sec = w.wire_out_mode_domo_par;
            switch (t) {
            case 12: case 14: case 17: case 23: case 25: wire_out_set(out, 1, sec); break;
            case 13: case 15: case 18: case 24: case 26: wire_out_set(out, 0, 0); break;
            case 11:
                // Type 11 toggles only an output without a configured on-time. With one, it
                // switches on again each time and so restarts the time.
                if (sec) {
                    wire_out_set(out, 1, sec);
                } else {
                    u32 st, s;
                    mod_wire_out_st_get(out, &st, &s);
                    wire_out_set(out, !st, 0);
                }
                break;
            case 16: wire_out_ind(out); break;
            default: break;
            }
        }
    }
}

// The n-th remote-controlled relay output (ord 9, 10 with function 2): its output index.
u32 wire_zel_find(u32 n, app_db_dev_rec_t *rec, u32 *out)
{
    app_db_dev_rec_t ifa;
    if (!wire_ifa_get(&ifa)) return 0;
    for (u32 o = 0; o < 2; o++) {
        app_db_dev_rec_t d;
        if (!wire_child_get(ifa.parent_id, 9 + o, &d) || d.par.wire.wire_out_mode != 2) continue;
        // n counts only outputs in mode 2: when output 0 has another mode and output 1 has mode 2,
        // n = 0 gives index 1 and n = 1 finds nothing.
        if (n-- == 0) {
            if (rec) *rec = d;
            if (out) *out = o;
            return 1;
        }
    }
    return 0;
}
}   // namespace

// Asks the board first and changes the record and the countdown only once it has accepted, so
// after a refusal both still describe the last accepted switch. The indication goes out in either
// case and then reports that recorded state.
u32 wire_out_set(u32 out, u32 on, u32 sec)
{
    if (out >= WIRE_OUT_NUM) return 0;
    const u32 ms = sec * 1000;
    // The on-time travels in milliseconds, high byte first: 180 s is 180000, sent as 00 02 BF 20.
    const u8 d[6] = {(u8)out, (u8)(on ? 1 : 0), (u8)(ms >> 24), (u8)(ms >> 16), (u8)(ms >> 8), (u8)ms};
    u32 ok = 0;
    for (u32 i = 0; i < WIRE_OUT_TRY_NUM && !ok; i++) {
        u8 ans[8] = {}, n = 0;
        // An answered request is not enough: the first answer byte must be 1, otherwise the loop
        // tries again.
        ok = wire_pdu_req(PSC_PDU_WIRE_OUT_SET, d, sizeof(d), ans, sizeof(ans), &n) && n >= 1 && ans[0] == 1;
    }
    if (ok) {
        {
            // The inner block ends the lock before wire_out_ind, which takes the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> g(wire_var.mx);
            wire_var.out[out] = {on ? 1u : 0u, sec};
        }
        mod_countdown_set(MOD_COUNTDOWN_WIRE_OUT_0 + out, sec, MOD_WIRE, MOD_COUNTDOWN_WIRE_OUT_0 + out);
    } else {
        my_printf("[WIRE] wire_out_set: output %u refused %u times\n", out, WIRE_OUT_TRY_NUM);
    }
    wire_out_ind(out);
    return ok;
}

// Only the record is cleared and reported; no request goes to the board, which was given the
// on-time with the switch. Slot 12 means output 2, and slots outside the range are ignored.
void wire_out_expired(u32 slot)
{
    if (slot < MOD_COUNTDOWN_WIRE_OUT_0 || slot > MOD_COUNTDOWN_WIRE_OUT_5) return;
    const u32 out = slot - MOD_COUNTDOWN_WIRE_OUT_0;
    {
        std::lock_guard<std::mutex> g(wire_var.mx);
        wire_var.out[out] = {0, 0};
    }
    wire_out_ind(out);
}

// Outputs still on are switched again with the seconds their countdown has left.
void wire_out_reapply(void)
{
    for (u32 out = 0; out < WIRE_OUT_NUM; out++) {
        u32 st, sec;
        mod_wire_out_st_get(out, &st, &sec);
        // The countdown's remainder is used, not the recorded sec, which is the full on-time: with
        // 50 s of 180 left, the output gets 50 s and not another 180.
        if (st) wire_out_set(out, 1, mod_countdown_get(MOD_COUNTDOWN_WIRE_OUT_0 + out));
    }
}

void wire_status(const mod_wire_status_t *ev)
{
    app_db_dev_rec_t ifa;
    if (!wire_ifa_get(&ifa) || app_cen_exe_cfg_pending_tst(ifa.id) || !(ifa.area_msk & ev->area_msk)) return;
    const u32 both = ifa.area_msk & ev->area_msk;
    switch (ev->type) {
    case 2: wire_out_set(WIRE_OUT_SIR_C, 1, wire_talarm()); break;
    case 3: wire_out_set(WIRE_OUT_SIR_D, 1, wire_talarm()); break;
    case 9: wire_out_set(WIRE_OUT_SIR_A, 1, 0); break;
    case 10:
        // Checked against all areas of the interface, not just those of the event, so one area
        // still in the set keeps the output on.
        if (!(app_cen_exe_area_get(1) & ifa.area_msk)) wire_out_set(WIRE_OUT_SIR_A, 0, 0);
        break;
    case 19: wire_out_set(WIRE_OUT_SIR_B, 1, wire_talarm()); break;
    case 20: {
        u32 sir = 0, vox = 0;
        app_cen_exe_area_alert(&sir, &vox, nullptr, nullptr);
        if (!(both & (sir | vox))) wire_out_set(WIRE_OUT_SIR_B, 0, 0);
        // Outputs C and D depend on vox alone, while B above also stays on for sir.
        if (!(both & vox)) {
            wire_out_set(WIRE_OUT_SIR_C, 0, 0);
            wire_out_set(WIRE_OUT_SIR_D, 0, 0);
        }
        break;
    }
    case 21: wire_out_set(WIRE_OUT_SIR_A, 1, wire_talarm()); break;
    case 22: {
        u32 sir = 0, vox = 0;
        app_cen_exe_area_alert(&sir, &vox, nullptr, nullptr);
        if (!(both & (sir | vox))) wire_out_set(WIRE_OUT_SIR_A, 0, 0);
        break;
    }
    default: break;
    }
    // Runs for every event type, including those that switch no siren output above.
    wire_status_relay(ifa, ev);
}

void wire_sir_test(u32 on)
{
    const u32 sec = on ? wire_talarm() : 0;
    wire_out_set(WIRE_OUT_SIR_B, on, sec);
    wire_out_set(WIRE_OUT_SIR_A, on, sec);
}

// Callable from other threads. sec is the on-time given at the last switch, not the time left;
// either pointer may be null, and an invalid output leaves both untouched.
u32 mod_wire_out_st_get(u32 out, u32 *st, u32 *sec)
{
    if (out >= WIRE_OUT_NUM) return 0;
    std::lock_guard<std::mutex> g(wire_var.mx);
    if (st) *st = wire_var.out[out].st;
    if (sec) *sec = wire_var.out[out].sec;
    return 1;
}

u32 mod_wire_zel_st_rd(u32 n, u32 *st)
{
    u32 out = 0;
    if (!wire_zel_find(n, nullptr, &out)) return 0;
    u32 on = 0;
    mod_wire_out_st_get(out, &on, nullptr);
    if (st) *st = on ? 2 : 3;
    return 1;
}

// Switches nothing itself: it sends status type 23 for st 2 and type 24 for any other value, the
// types wire_status_relay acts on. A return of 1 means the status was sent, not that the board
// switched.
u32 mod_wire_zel_st_wr(u32 n, u32 st)
{
    app_db_dev_rec_t d;
    if (!wire_zel_find(n, &d, nullptr)) return 0;
    return mod_cen_wire_status_send(st == 2 ? 23 : 24, d.area_msk, &d) ? 1 : 0;
}

u32 mod_wire_zel_info_rd(u32 n, app_db_dev_rec_t *rec) { return wire_zel_find(n, rec, nullptr); }
