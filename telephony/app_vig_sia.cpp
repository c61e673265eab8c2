// app_vig_sia.cpp: SIA DC-09 over IP: the event-code table, the data part in its two forms, the
// frame (CRC-16, length, time stamp, optional AES-128-CBC with random pad), the answer parser and
// the exchange over a link the caller opened. One link carries every due report of the receiver.
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "runtime/log.h"
#include "runtime/util.h"
#include "telephony/app_vig.h"

namespace {
// Chooses the SIA event code and text of a report, and delivers a channel's queued reports over an
// opened link. The text is built from code, zone and user id, and the pack functions put the
// account in front of it. The exchange sends one frame, waits for one answer and deletes the row
// only on a matching acknowledgement, then moves to the channel's next row. Sequence numbers are
// written to the row before sending, so that every retry carries the same one.
u32 sia_event_text(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, const app_db_user_rec_t *user,
                   char *code, char *zone, char *uid)
{
    // A null entry means the code depends on the source or the areas and is chosen in the switch
    // below; kind 17 has no code at all.
    static const char *const simple[20] = {"BA", "BH", nullptr, nullptr, "TA", "MA", "PA", "HA", nullptr, nullptr,
                                           nullptr, "RP", "AT", "AR", nullptr, "XQ", "DL", nullptr, "ET", "ES"};
    if (kind >= 20 || kind == 17) return 0;
    u32 cen = dev && app_info_dev_cen_tst(dev);
    char areas[40];
    util_pnl_msk_to_area_str(areas, area_msk, 1);
    u32 all = area_msk == app_cen_exe_area_capability_get();
    if (simple[kind]) {
        strcpy(code, simple[kind]);
        // The caller has already put the device id in zone, so a code that must go without one has
        // to clear it.
        if (kind == VIG_POW_KO || kind == VIG_POW_OK) zone[0] = '\0';
        return 1;
    }
    switch (kind) {
    case VIG_INS:
    case VIG_DIS: {
        // Index 0 is all areas or an unmatched source, 1 some areas, 2 the panel, 3 a phone line
        // or GSM, 4 a wired device.
        static const char *const ins[] = {"CL", "CG", "CA", "CQ", "CS"}, *const dis[] = {"OP", "OG", "OA", "OQ", "OS"};
        const char *const *c = kind == VIG_INS ? ins : dis;
        // Tested before the device, so the user decides the code whenever one is known. User 3
        // arming every area gives "id3CL"; arming only some gives "id3CG" followed by the areas.
        if (user && user->id) {
            snprintf(uid, 16, "id%u", user->id);
            strcpy(code, all ? c[0] : c[1]);
            if (all) zone[0] = '\0';
            else strcpy(zone, areas);
        } else if (cen) {
            strcpy(code, c[2]);
            strcpy(zone, areas);
        } else if (dev && (app_info_dev_pstn_tst(dev) || app_info_dev_gsm_tst(dev))) {
            strcpy(code, c[3]);
        } else if (dev && app_info_dev_rem_tst(dev)) {
            strcpy(code, all ? c[0] : c[1]);
            if (!all) strcpy(zone, areas);
        } else if (dev && app_info_dev_wire_tst(dev)) {
            strcpy(code, c[4]);
        } else {
            strcpy(code, c[0]);
        }
        return 1;
    }
    case VIG_TECNO:
        if (!dev) return 0;
        if (!strcmp(dev->subcategory_str, "ALA013")) strcpy(code, "WA");
        else if (!strcmp(dev->subcategory_str, "ALA014")) strcpy(code, "FA");
        else if (!strcmp(dev->subcategory_str, "ALA021")) strcpy(code, "QA");
        else return 0;
        return 1;
    case VIG_BAT:
        if (!dev) return 0;
        strcpy(code, cen ? "YT" : "XT");
        if (cen) zone[0] = '\0';
        return 1;
    case VIG_ANOM:
        if (dev && (app_info_dev_gsm_tst(dev) || app_info_dev_pstn_tst(dev) || app_info_dev_wifi_tst(dev)))
            strcpy(code, "NT");
        else if (dev && app_info_dev_wire_tst(dev)) strcpy(code, "ET");
        else return 0;
        return 1;
    case VIG_SPV:
        strcpy(code, dev && app_info_dev_sen_smo_tst(dev) ? "FZ" : "BZ");
        return 1;
    default: return 0;
    }
}

// The exchange's receive: one frame from LF to CR into buf; its length, 0 when no byte came.
u32 sia_frame_recv(app_vig_sia_recv_fn_t recv, void *ctx, u8 *buf, u32 size, u32 enc)
{
    // Starting the clock here puts the first byte of an encrypted answer under the gap limit too.
    // For a plain answer only recv itself ends the wait.
    u32 n = 0, last = svc_db_clock_get();
    for (;;) {
        u8 c = 0;
        u32 got = 0;
        if (recv(ctx, &c, 1, &got) != 0 || got != 1) return 0;
        u32 now = svc_db_clock_get();
        if (enc && now - last > VIG_SIA_ENC_WAIT_SEC) return 0;
        last = now;
        if (n == 0 && c != '\n') continue;          // wait for the start
        // With n back at 0, the rest of the oversized frame is skipped until the next LF.
        if (n >= size) {
            n = 0;                                  // too long: not parsed, wait for the next
            continue;
        }
        buf[n++] = c;
        if (c == '\r') return n;
    }
}
}   // namespace

u32 app_vig_sia_dcs_par_build(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, const app_db_user_rec_t *user,
                              char *prefix, char *text, u32 size)
{
    // zone matches the size of the area string copied into it, and uid the 16 bytes that
    // sia_event_text assumes.
    char code[3] = {}, zone[40] = {}, uid[16] = {};
    if (dev) snprintf(zone, sizeof(zone), "%u", dev->id);
    if (!sia_event_text(kind, dev, area_msk, user, code, zone, uid)) return 0;
    char t[64];
    int n = snprintf(t, sizeof(t), "%s%s%s", uid, code, zone);
    // The joined text may hold 16 characters at most; a longer one fails as a whole, with prefix
    // and text untouched.
    if (n < 0 || n >= 17 || static_cast<u32>(n) >= size) return 0;
    strcpy(text, t);
    strcpy(prefix, "N");
    return 1;
}

// Account 0x1234, prefix "N" and text "BA5" give "#1234|NBA5". A result that does not fit returns
// 0, with a cut text left in out.
u32 app_vig_sia_dcs_pack(char *out, u32 size, u32 accnt, const char *prefix, const char *text)
{
    int n = snprintf(out, size, "#%04X|%s%s", accnt, prefix, text);
    return n >= 0 && static_cast<u32>(n) < size;
}

// The same account with qualifier 1, code 0x130, group 1 and zone 0x015 gives "1234|1130 01 015";
// the frame builder adds the "#".
u32 app_vig_sia_adem_pack(char *out, u32 size, u32 accnt, u8 qual, u16 code, u8 group, u16 zone)
{
    int n = snprintf(out, size, "%04X|%X%03X %02X %03X", accnt, qual & 0xF, code & 0xFFF, group, zone & 0xFFF);
    return n >= 0 && static_cast<u32>(n) < size;
}

// Returns 0 only when the channel cannot be loaded, else 1 with the outcome in result. Result 1
// needs the last due report acknowledged; any earlier stop gives 2, even if some rows were
// delivered and deleted. The caller's row is not changed, as the work is done on a copy.
u32 app_vig_sia(const app_db_exe_vig_rec_t *row, app_vig_sia_send_fn_t send, app_vig_sia_recv_fn_t recv, void *ctx,
                u8 *result)
{
    app_db_exe_vig_rec_t cur = *row;
    app_db_vig_rec_t ch{};
    ch.id = cur.num;
    if (!app_db_vig_load(&ch)) {
        if (result) *result = 2;
        return 0;
    }
    u32 offset = 0, tries = 0;
    u8 res = 2, key[16];
    u32 enc = cur.key_str[0] != '\0';
    // The value 2 keeps the loop below from running, so the result stays 2.
    if (enc && !app_vig_sia_key_get(cur.key_str, key)) enc = 2;             // a key that is not one: nothing is sent
    // The report's sequence number, the same at every try of its row (a link test: 0). A row
    // queued without one takes the channel's next number now and keeps it.
    auto number = [](app_db_exe_vig_rec_t &r, u32 *seq) {
        if (r.par == VIG_PAR_LINK_TEST || r.par == VIG_PAR_LINK_PERIODIC) {
            *seq = 0;
            return 1u;
        }
        if (!r.sia_seq) {
            u32 s = 0;
            if (!app_db_vig_seq_next(r.num, &s)) return 0u;
            r.sia_seq = s;
            if (!app_db_exe_vig_rec_update(&r)) my_printf("[VIG ] app_vig_sia: number of report %u not kept\n", r.id);
        }
        *seq = r.sia_seq;
        return 1u;
    };
    u32 fseq = 0;
    if (!number(cur, &fseq)) enc = 2;
    while (enc != 2) {
        if (tries >= VIG_SIA_TRIES) break;
        u8 frame[VIG_SIA_FRAME_MAX];
        // The stamp is the panel clock corrected to the receiver's time once an answer has given
        // it. Unsigned wrap-around serves both directions: for a receiver 10 s ahead, subtracting
        // the wrapped offset adds 10.
        u32 n = app_vig_sia_frame_build(frame, sizeof(frame), &cur, ch.prot, fseq, svc_db_clock_get() - offset, nullptr);
        if (!n || send(ctx, frame, n) != 0) break;
        tries++;
        u8 in[VIG_SIA_BODY_MAX + 12];
        u32 got = sia_frame_recv(recv, ctx, in, sizeof(in), enc);
        if (!got) break;                                        // no answer: not delivered
        vig_sia_answ_t a;
        // An unreadable answer has used up a try, as tries was raised at the send; the same report
        // is then built again with a fresh stamp.
        if (!app_vig_sia_answ_parse(in, got, enc ? key : nullptr, &a) || !a.crc_ok) continue;
        // This answer ends the exchange without retries; the current row and those after it stay
        // queued.
        if (a.tok == SIA_TOK_DUH) break;
        if (a.ts && (!enc || a.enc_flg || a.tok == SIA_TOK_NAK)) offset = svc_db_clock_get() - a.ts;
        // The acknowledgement must repeat the sequence number and be encrypted if the channel is;
        // an account may be missing but not different.
        u32 acked = a.tok == SIA_TOK_ACK && (!enc || a.enc_flg) && a.seq == fseq &&
                     (a.accnt == 0xFFFFFFFFu || a.accnt == cur.accnt);
        if (!acked) continue;                                   // NAK, a stray or another token: again
        app_db_exe_vig_rec_delete(&cur.id);
        // Each report gets its own three sends, while the clock offset carries over to the next.
        tries = 0;
        app_db_exe_vig_rec_t next;
        if (!app_db_exe_vig_rd(0, 1, cur.num, cur.ord + 1, &next)) {
            res = 1;
            break;
        }
        cur = next;
        if (!number(cur, &fseq)) break;
    }
    if (result) *result = res;
    return 1;
}
