// app_vig_cid.cpp: Contact ID: the code table, the 16-digit message with its check digit, and the
// call procedure that hands one receiver's due messages to the co-processor (PDU 45) and takes
// the receiver's kiss-offs from indication mailbox 2. Only acknowledged rows leave the queue.
#include <cstdio>
#include <cstring>
#include <mutex>
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/psc.h"
#include "runtime/util.h"
#include "telephony/app_vig.h"

namespace {
// Builds the 16-character Contact ID message of a report and settles a receiver's queued messages
// through the co-processor. Within a call, app_vig_adem_proc is first called with reset, then
// polled: the first poll hands over all due rows in one go, and later polls look for the results
// until they come or time runs out. The remembered ords link the two phases, since results are
// matched to them and rows are deleted by them. One mutex guards this single state and the
// replaceable io table, so only one call can run at a time.
constexpr u32 CID_SENT_MAX = 64;            // messages of one call remembered

struct adem_proc_var_t {
    u32 step;                               // 0 send, 1 wait for results
    u32 start_ts;                           // panel clock at the reset
    u32 sent_cnt;
    u32 sent_ord[CID_SENT_MAX];             // ords handed over in this call
};
adem_proc_var_t adem_proc_var;
std::mutex adem_mx;                         // adem_proc_var and the io table

const app_vig_adem_io_t adem_io_def = {mod_psc_pdu_req_cfm, mod_ind_get_wait, mod_ind_clear};
app_vig_adem_io_t adem_io = adem_io_def;

// Indexed by digit value. Values 0 and 10 both print as '0', while 11 to 15 print as E, F, A, B,
// C, the same letters that app_vig_adem_chr_val turns back into 11 to 15.
const char CID_CHR[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'E', 'F', 'A', 'B', 'C'};

// Deletes the acknowledged rows of the call; the result of the call.
u8 adem_results(const u8 *box, app_db_exe_vig_rec_t *rec)
{
    u8 acked[CID_SENT_MAX] = {};
    // An unreadable box counts as a failed call: no row is deleted and the caller's row stays as
    // it was.
    if (!app_vig_adem_box_rd(box, MOD_IND_DATA_SIZE, adem_proc_var.sent_ord, adem_proc_var.sent_cnt, acked)) return 2;
    for (u32 k = 0; k < adem_proc_var.sent_cnt; k++) {
        if (!acked[k]) continue;
        char where[64];
        snprintf(where, sizeof(where), "DELETE FROM tbl_exe_vig WHERE ord = %u", adem_proc_var.sent_ord[k]);
        if (!svc_db_conn_exec(SVC_DB_RAM, where, nullptr, 0, nullptr))
            my_printf("[VIG ] adem_results: row of ord %u not deleted\n", adem_proc_var.sent_ord[k]);
    }
    // Every message of the call that was not acknowledged stays queued; the caller's row becomes
    // the lowest-ord one of them.
    u8 res = 1;
    // sent_ord was filled in rising order, so the first unacknowledged row that still loads is the
    // lowest. With ords 7, 8 and 9 sent and only 8 unacknowledged, 7 and 9 are deleted, rec
    // becomes 8 and the result is 2.
    for (u32 k = 0; k < adem_proc_var.sent_cnt; k++) {
        if (acked[k]) continue;
        res = 2;
        char where[32];
        snprintf(where, sizeof(where), "ord = %u", adem_proc_var.sent_ord[k]);
        svc_db_qres_t q = nullptr;
        app_db_exe_vig_rec_t r;
        if (app_db_exe_vig_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vig_rec_fetch(&r, &q)) {
            *rec = r;
            svc_db_qres_free(&q);
            break;
        }
        svc_db_qres_free(&q);
    }
    return res;
}

// Returns 1 when the call ends here with result 2, and 0 when every message was accepted and the
// wait for results begins. It deletes nothing, so after a refusal the rows already handed over
// stay queued too.
u32 adem_send_all(const app_db_exe_vig_rec_t *first, u8 *result)
{
    app_db_exe_vig_rec_t cur = *first;
    adem_proc_var.sent_cnt = 0;
    // Emptied before the first message, not after the last: a receiver that kisses off at once
    // answers while the last message is confirmed, and its results must not be dropped.
    adem_io.ind_clear(MOD_IND_BOX_VIG);
    for (;;) {
        u8 pdu[VIG_CID_PDU_LEN] = {};
        pdu[0] = adem_proc_var.sent_cnt ? 1 : 0;
        // Big-endian, the byte order in which app_vig_adem_box_rd reads the ords back.
        for (u32 i = 0; i < 4; i++) pdu[1 + i] = static_cast<u8>(cur.ord >> (24 - 8 * i));
        // A text that is not exactly 16 known characters fails here, and the short-circuit below
        // then keeps it from reaching the co-processor.
        u32 ok = strnlen(cur.message_str, sizeof(cur.message_str)) == VIG_CID_LEN;
        for (u32 i = 0; ok && i < VIG_CID_LEN; i++) {
            pdu[5 + i] = app_vig_adem_chr_val(cur.message_str[i]);
            ok = pdu[5 + i] != 0xFF;
        }
        u8 cfm[4] = {}, cfm_len = 0;
        ok = ok && adem_io.pdu_req_cfm(VIG_PDU_CID_PUT, pdu, sizeof(pdu), cfm, sizeof(cfm), &cfm_len) &&
             cfm_len == 1 && cfm[0] == 1;
        my_printf("################### ADEM PUT res: %u \n", ok ? 1u : 0u);
        if (!ok) {
            if (result) *result = 2;
            return 1;
        }
        // Remembered only once confirmed; a result for any other ord is ignored by the box reader.
        if (adem_proc_var.sent_cnt < CID_SENT_MAX) adem_proc_var.sent_ord[adem_proc_var.sent_cnt++] = cur.ord;
        app_db_exe_vig_rec_t next;
        // Searching from one past the current ord avoids handing over the same row twice. Stopping
        // at 64 keeps a slot in sent_ord for every message sent; later rows wait in the queue.
        if (adem_proc_var.sent_cnt >= CID_SENT_MAX || !app_db_exe_vig_rd(0, 0, cur.num, cur.ord + 1, &next)) break;
        cur = next;
    }
    adem_proc_var.step = 1;
    return 0;
}
}   // namespace

u8 app_vig_adem_chr_val(char c)
{
    if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
    switch (c) {
    case 'A': return 13;
    case 'B': return 14;
    case 'C': return 15;
    case 'D': return 10;
    case 'E': return 11;
    case 'F': return 12;
    default: return 0xFF;
    }
}

// The zone is the device id, or 0 when the source is the panel itself, which also clears the
// group. Arming and disarming override this: the group is again the area mask, and a known user
// takes the zone.
u32 app_vig_adem_par_build(u32 inv_flg, u32 kind, const app_db_dev_rec_t *dev, u32 area_msk,
                           const app_db_user_rec_t *user, u8 *qual, u16 *code, u8 *group, u16 *zone)
{
    static const struct { u16 code; u8 qual; } tbl[20] = {
        {0x130, 1}, {0x130, 3}, {0x401, 1}, {0x401, 3}, {0x137, 1}, {0x100, 1}, {0x123, 1}, {0x122, 1},
        {0x150, 1}, {0x384, 1}, {0x141, 1}, {0x602, 1}, {0x301, 1}, {0x301, 3}, {0x381, 1}, {0x344, 1},
        {0x371, 1}, {0, 0},     {0x143, 1}, {0x145, 1}};
    // Kind 17 has no code; its table entry only keeps the later kinds at their index.
    if (kind >= 20 || kind == 17) return 0;
    u32 cen = dev && app_info_dev_cen_tst(dev);
    u32 z = dev && !cen ? dev->id : 0;
    u32 g = cen ? 0 : area_msk;
    u16 c = tbl[kind].code;
    u8 q = tbl[kind].qual;
    if (kind == VIG_INS || kind == VIG_DIS) {
        g = area_msk;
        // The user is tested first, so a user acting through a phone line still reports 0x401 with
        // the user's id as zone.
        if (user && user->id) {
            z = user->id;
            c = 0x401;
        } else if (cen) {
            c = 0x403;
        } else if (dev && (app_info_dev_pstn_tst(dev) || app_info_dev_gsm_tst(dev))) {
            c = 0x407;
        }
        // With inv_flg 0, arming gives 1 and disarming 3, as in the table; a non-zero inv_flg
        // swaps the two.
        q = (kind == VIG_INS) == (inv_flg != 0) ? 3 : 1;
    } else if (kind == VIG_BAT && cen) {
        c = 0x302;
    }
    *qual = q;
    *code = c;
    *group = static_cast<u8>(util_ui_to_bcdui(g & 0xFF) & 0xFF);
    *zone = static_cast<u16>(util_ui_to_bcdui(z & 0xFFFF) & 0xFFFF);
    return 1;
}

// Digit order: account (4), the fixed 18, qualifier, code (3), group (2), zone (3), check digit.
u32 app_vig_adem_pack(char *out, u16 accnt, u8 qual, u16 code, u8 group, u16 zone)
{
    u8 d[VIG_CID_LEN];
    for (u32 i = 0; i < 4; i++) d[i] = accnt >> (12 - 4 * i) & 0xF;
    d[4] = 1;
    d[5] = 8;
    d[6] = qual & 0xF;
    for (u32 i = 0; i < 3; i++) d[7 + i] = code >> (8 - 4 * i) & 0xF;
    d[10] = group >> 4 & 0xF;
    d[11] = group & 0xF;
    for (u32 i = 0; i < 3; i++) d[12 + i] = zone >> (8 - 4 * i) & 0xF;
    u32 sum = 0;
    // A zero digit counts as 10, and the check digit brings the sum to a multiple of 15. Account
    // 1234, qualifier 1, code 130, group 01 and zone 015 sum to 61; 61 % 15 is 1, so the check is
    // 14, printed 'B': 123418113001015B.
    for (u32 i = 0; i < 15; i++) sum += d[i] ? d[i] : 10;
    d[15] = static_cast<u8>(sum % 15 == 0 ? 15 : 15 - sum % 15);
    for (u32 i = 0; i < VIG_CID_LEN; i++) out[i] = CID_CHR[d[i]];
    out[VIG_CID_LEN] = '\0';
    return 1;
}

u32 app_vig_adem_proc(u32 reset, app_db_exe_vig_rec_t *rec, u8 *result)
{
    std::lock_guard<std::mutex> g(adem_mx);
    if (reset) {
        adem_proc_var = {};
        // The 30 seconds run from the reset, so the time spent sending counts as well.
        adem_proc_var.start_ts = svc_db_clock_get();
        return 0;
    }
    if (adem_proc_var.step == 0) return adem_send_all(rec, result);
    u8 box[MOD_IND_DATA_SIZE] = {};
    // Timeout 0 keeps the 10 ms poll from blocking. The box is read before the deadline is tested,
    // so results already there win over a timeout.
    if (adem_io.ind_get_wait(MOD_IND_BOX_VIG, box, 0)) {
        u8 res = adem_results(box, rec);
        if (result) *result = res;
        return 1;
    }
    if (svc_db_clock_get() - adem_proc_var.start_ts > VIG_CID_WAIT_SEC) {
        if (result) *result = 3;
        return 1;
    }
    return 0;
}

void app_vig_adem_io_set(const app_vig_adem_io_t *io)
{
    std::lock_guard<std::mutex> g(adem_mx);
    // Starting from the defaults means that a replacement from an earlier call does not survive
    // one that leaves its pointer NULL.
    adem_io = adem_io_def;
    if (!io) return;
    if (io->pdu_req_cfm) adem_io.pdu_req_cfm = io->pdu_req_cfm;
    if (io->ind_get_wait) adem_io.ind_get_wait = io->ind_get_wait;
    if (io->ind_clear) adem_io.ind_clear = io->ind_clear;
}
