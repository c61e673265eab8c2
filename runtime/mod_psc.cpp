// mod_psc.cpp: MOD_PSC, the co-processor link. One exchange at a time over the SPI port: a
// request (from mod_psc_pdu_req_cfm) or the indication read (PDU 1), answered when the indication
// line rises. Requests that meet a busy link wait in order in psc_var.q.
//   MOD_EVE_COUNTDOWN_EXPIRED  {mod_countdown_expired_t} slot 3: the answer did not come in time
//   MOD_EVE_PSC_HW_IND         the line rose: the answer is ready, or items are pending
//   MOD_EVE_PSC_PDU_REQ        {mod_psc_pdu_req_t} send one request, complete its result block
//   MOD_EVE_PSC_IND_ST_REQ     {mod_psc_pdu_req_t} answers the indication-pending warning flag
//   MOD_EVE_INSTALL            clear psc_var, start the SPI interrupt thread
//   MOD_EVE_EXIT               fail the exchange in flight and the waiting requests
#include <cstring>
#include <unistd.h>
#include "runtime/mod_psc.h"
#include "runtime/countdown.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

psc_var_t psc_var;

namespace {
u32 psc_lock_held_flg;              // the lock variant's caller holds the link mutex

mod_psc_pdu_res_t *psc_res(u64 handle)
{
    return reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(handle));
}

// Completes a caller's block: frame and ok first, done last.
void psc_res_done(u64 handle, u32 ok, const u8 *payload, u32 len)
{
    mod_psc_pdu_res_t *res = psc_res(handle);
    if (!res) return;
    if (ok) {
        u32 cp = len < PSC_CFM_PAYLOAD_MAX ? len : PSC_CFM_PAYLOAD_MAX;
        res->frame[0] = static_cast<u8>(len);
        std::memcpy(res->frame + 1, payload, cp);
    } else {
        res->frame[0] = 0;
    }
    res->ok = ok;
    __atomic_store_n(&res->done, 1u, __ATOMIC_RELEASE);
}

void psc_busy_set(u8 code, u32 requester, u64 handle, u32 sec)
{
    psc_var.busy_flg = 1;
    psc_var.ind_wait_flg = 0;                   // slot 3 is the exchange's now
    psc_var.code = code;
    psc_var.requester = requester;
    psc_var.res_handle = handle;
    psc_var.seq++;
    mod_countdown_set(MOD_COUNTDOWN_PSC, sec, MOD_PSC, psc_var.seq);
}

void psc_busy_clear(void)
{
    psc_var.busy_flg = 0;
    mod_countdown_set(MOD_COUNTDOWN_PSC, 0, MOD_PSC, 0);
}

// The link's health, over every exchange: a failing link is logged once it has failed
// PSC_IND_TRY_MAX times in a row, then once a minute while it fails, and its recovery.
void psc_link_fail(const char *what)
{
    u32 now = svc_tic_get();
    psc_var.fail_cnt++;
    if (psc_var.fail_cnt == PSC_IND_TRY_MAX) {
        my_printf("[PSC ] link failing: %s, %u exchanges in a row\n", what, psc_var.fail_cnt);
        psc_var.fail_log_ts = now;
    } else if (psc_var.fail_cnt > PSC_IND_TRY_MAX && now - psc_var.fail_log_ts >= PSC_FAIL_LOG_TIC) {
        my_printf("[PSC ] link still failing: %s, %u exchanges in a row\n", what, psc_var.fail_cnt);
        psc_var.fail_log_ts = now;
    }
}

void psc_link_ok(void)
{
    if (psc_var.fail_cnt >= PSC_IND_TRY_MAX)
        my_printf("[PSC ] link recovered after %u failed exchanges\n", psc_var.fail_cnt);
    psc_var.fail_cnt = 0;
}

// 1 while indication reads wait: they failed PSC_IND_TRY_MAX times in a row and the wait after
// the last one is not over. New edges do not shorten it: a co-processor that keeps raising its
// line with an answer the panel cannot read is read once per PSC_IND_RETRY_SEC.
int psc_ind_held(void)
{
    return psc_var.ind_fail_cnt >= PSC_IND_TRY_MAX && static_cast<s32>(svc_tic_get() - psc_var.ind_next_ts) < 0;
}

// The link is idle with a read held back: slot 3 brings the next one.
void psc_ind_wait_arm(void)
{
    if (psc_var.busy_flg || psc_var.ind_wait_flg || psc_var.ind_fail_cnt < PSC_IND_TRY_MAX) return;
    if (!psc_var.ind_retry_flg && !drv_spia_ind_pend_tst_set(0)) return;
    s32 left = static_cast<s32>(psc_var.ind_next_ts - svc_tic_get());
    u32 sec = left > 0 ? (static_cast<u32>(left) + 9) / 10 : 1;
    psc_var.ind_wait_flg = 1;
    psc_var.seq++;
    mod_countdown_set(MOD_COUNTDOWN_PSC, sec, MOD_PSC, psc_var.seq);
}

void psc_ind_rd_send(void)
{
    static const u8 frame[] = {0x02, 0x00, 0x72, 0x02, 0xFD, PSC_PDU_IND_RD, 0x00};
    psc_var.ind_warn_flg = 0;
    psc_var.ind_retry_flg = 0;
    psc_var.req_turn_flg = 1;
    drv_spia_str_put(frame, sizeof(frame));
    psc_busy_set(PSC_PDU_IND_RD, MOD_PSC, 0, PSC_RX_TOUT_SEC);
}

// 1 when the request went out (the link is busy), 0 when it was refused and completed.
int psc_req_send(const mod_psc_pdu_req_t *req, u32 from_id)
{
    u8 total = req->frame[0], code = req->frame[1], n = req->frame[2];
    if (total > PSC_REQ_TOTAL_MAX || total != n + 2u) {
        my_printf("[PSC ] PDU TX size failure\n");
        psc_res_done(req->res_handle, 0, nullptr, 0);
        return 0;
    }
    u8 frame[PSC_REQ_DATA_MAX + 7];
    u32 len = psc_frame_req_build(frame, code, req->frame + 3, n);
    if (!drv_spia_str_put(frame, len)) {
        my_printf("[PSC ] psc_req_send: SPI port closed\n");
        psc_res_done(req->res_handle, 0, nullptr, 0);
        return 0;
    }
    psc_busy_set(code, from_id, req->res_handle, code == PSC_PDU_MAC_RD ? PSC_RX_TOUT_MAC_SEC : PSC_RX_TOUT_SEC);
    return 1;
}

// Starts the next exchange when the link is idle: pending items first, then the oldest request;
// while items keep coming, reads and waiting requests take turns, so no request starves.
void psc_next(void)
{
    while (!psc_var.busy_flg) {
        if (!(psc_var.req_turn_flg && psc_var.q_cnt) && !psc_ind_held() &&
            (psc_var.ind_retry_flg || drv_spia_ind_pend_tst_set(0))) {
            psc_ind_rd_send();
            return;
        }
        psc_var.req_turn_flg = 0;
        if (psc_var.q_cnt == 0) {
            psc_ind_wait_arm();
            return;
        }
        psc_queue_ent_t &e = psc_var.q[psc_var.q_head];
        psc_var.q_head = (psc_var.q_head + 1) % PSC_QUEUE_NUM;
        psc_var.q_cnt--;
        psc_req_send(&e.req, e.from_id);
    }
}

// Clocks the answer in; 1 complete (rx->payload, rx->len), 0 malformed or no byte for 5 s.
int psc_answer_rd(psc_rx_t *rx)
{
    psc_rx_init(rx);
    drv_spia_str_put(nullptr, PSC_FRAME_HDR_LEN);
    psc_var.rx_ts = svc_tic_get();
    for (;;) {
        u8 b;
        int adv = 0;
        while (rx->st < PSC_RX_DONE && drv_spia_crt_get(&b))
            if (psc_rx_put(rx, b)) adv = 1;
        if (adv) psc_var.rx_ts = svc_tic_get();
        if (rx->st == PSC_RX_DONE) return 1;
        if (rx->st == PSC_RX_FAIL) return 0;
        if (!adv) {
            if (svc_tic_get() - psc_var.rx_ts >= PSC_RX_BYTE_TOUT_TIC) return 0;
            usleep(PSC_RX_POLL_MS * 1000);
        }
        drv_spia_str_put(nullptr, psc_rx_need(rx));
    }
}

int psc_post(u32 dest_id, u32 eve_id, const void *par, u32 par_len)
{
    return mod_send_from_len(dest_id, MOD_PSC, eve_id, par, par_len);
}

void psc_answer(void)
{
    if (!drv_spia_ind_pend_tst_set(0)) {
        my_printf("[PSC ] Confirmation input level failure\n");
        return;
    }
    psc_busy_clear();
    psc_rx_t rx;
    int ok = psc_answer_rd(&rx);
    u64 handle = psc_var.res_handle;
    psc_var.res_handle = 0;
    const char *what = rx.st == PSC_RX_FAIL ? "malformed answer" : "answer cut short";
    if (psc_var.requester == MOD_PSC) {
        if (ok) {
            psc_var.ind_fail_cnt = 0;
            psc_link_ok();
            psc_ind_route(rx.payload, rx.len, psc_post);
        } else {
            psc_var.ind_fail_cnt++;                 // the items stay pending: read again
            psc_var.ind_retry_flg = 1;
            if (psc_var.ind_fail_cnt >= PSC_IND_TRY_MAX)
                psc_var.ind_next_ts = svc_tic_get() + PSC_IND_RETRY_SEC * 10;
            psc_link_fail(what);
        }
        return;
    }
    // A confirmation is {code, n, data[n]}: refuse one whose n runs past L.
    if (ok && (rx.len < 2 || rx.payload[1] > rx.len - 2)) {
        ok = 0;
        what = "malformed answer";
    }
    if (!ok) {
        my_printf("[PSC ] RX data failure\n");
        psc_link_fail(what);
        psc_res_done(handle, 0, nullptr, 0);
        return;
    }
    if (rx.payload[0] != psc_var.code) psc_link_fail("answer of another code");   // the caller gets 0
    else psc_link_ok();
    if (!handle) {
        my_printf("[PSC ] Unexpected Confirmation failure\n");
        return;
    }
    psc_res_done(handle, 1, rx.payload, rx.len);
}

void psc_hw_ind(void)
{
    if (psc_var.busy_flg) {
        psc_answer();
    } else if (drv_spia_ind_pend_tst_set(0) || psc_var.ind_warn_flg) {
        if (!psc_ind_held()) psc_ind_rd_send();     // else read when the wait is over
    } else {
        psc_var.ind_warn_flg = 1;                   // a stale edge, the first one
    }
    psc_next();
}

void psc_tout(const mod_countdown_expired_t *p)
{
    if (p->slot != MOD_COUNTDOWN_PSC || p->param != psc_var.seq) return;
    if (!psc_var.busy_flg) {
        if (!psc_var.ind_wait_flg) return;
        psc_var.ind_wait_flg = 0;                   // the wait before the next read is over
        psc_var.ind_next_ts = svc_tic_get();
        psc_next();
        return;
    }
    my_printf("[PSC ] RX tout failure\n");
    psc_link_fail("no answer");
    psc_var.busy_flg = 0;
    psc_res_done(psc_var.res_handle, 0, nullptr, 0);
    psc_var.res_handle = 0;
    psc_next();
}

void psc_pdu_req(const mod_psc_pdu_req_t *req, u32 from_id)
{
    if (psc_var.q_cnt >= PSC_QUEUE_NUM) {
        my_printf("[PSC ] psc_pdu_req: %u requests waiting, code %u refused\n", psc_var.q_cnt, req->frame[1]);
        psc_res_done(req->res_handle, 0, nullptr, 0);
        return;
    }
    psc_queue_ent_t &e = psc_var.q[(psc_var.q_head + psc_var.q_cnt) % PSC_QUEUE_NUM];
    e.req = *req;
    e.from_id = from_id;
    psc_var.q_cnt++;
    psc_next();
}

void psc_ind_st_req(const mod_psc_pdu_req_t *req)
{
    u8 payload[2] = {1, static_cast<u8>(psc_var.ind_warn_flg)};
    psc_res_done(req->res_handle, 1, payload, 2);
}

// Set once MOD_PSC has answered everything it will ever answer: a request still waiting then
// was posted after its exit and is never read.
static u32 psc_exited_flg;

void psc_exit(void)
{
    drv_spia_ena(0);        // the line thread ends before the framework's queues are torn down
    if (psc_var.busy_flg) psc_busy_clear();
    psc_res_done(psc_var.res_handle, 0, nullptr, 0);
    psc_var.res_handle = 0;
    for (; psc_var.q_cnt; psc_var.q_cnt--, psc_var.q_head = (psc_var.q_head + 1) % PSC_QUEUE_NUM)
        psc_res_done(psc_var.q[psc_var.q_head].req.res_handle, 0, nullptr, 0);
    __atomic_store_n(&psc_exited_flg, 1, __ATOMIC_RELEASE);
}

int psc_req_cfm_do(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    // The block outlives a wait that gives up: a late answer lands in the pool, not on this stack.
    auto *res = static_cast<mod_psc_pdu_res_t *>(mod_reply_alloc(sizeof(mod_psc_pdu_res_t)));
    if (!res) return 0;
    struct blk_free_t {
        mod_psc_pdu_res_t *r;
        ~blk_free_t() { mod_reply_free(r); }
    } blk_free{res};
    mod_psc_pdu_req_t req = {};
    req.frame[0] = static_cast<u8>(n + 2);
    req.frame[1] = code;
    req.frame[2] = static_cast<u8>(n);
    if (n && data) std::memcpy(req.frame + 3, data, n);
    req.res_handle = reinterpret_cast<uintptr_t>(res);
    if (!mod_send(MOD_PSC, MOD_EVE_PSC_PDU_REQ, &req)) {
        my_printf("[PSC ] mod_psc_pdu_req_cfm: request %u not posted\n", code);
        return 0;
    }
    u32 start = svc_tic_get();
    while (!__atomic_load_n(&res->done, __ATOMIC_ACQUIRE)) {
        if (__atomic_load_n(&psc_exited_flg, __ATOMIC_ACQUIRE) && !__atomic_load_n(&res->done, __ATOMIC_ACQUIRE)) {
            my_printf("[PSC ] mod_psc_pdu_req_cfm: request %u after the link's exit\n", code);   // shutdown
            return 0;
        }
        // The link answers or times out every exchange itself; this bound only guards against a
        // link module that no longer runs its queue.
        if (svc_tic_get() - start >= PSC_REQ_CFM_TOUT_TIC) {
            my_printf("[PSC ] mod_psc_pdu_req_cfm: request %u not answered in %u s, given up\n", code,
                      PSC_REQ_CFM_TOUT_TIC / 10);
            return 0;
        }
        usleep(PSC_RX_POLL_MS * 1000);
    }
    if (!res->ok || res->frame[1] != code) return 0;
    u8 rn = res->frame[2];
    if (out && out_len) {
        if (rn > out_max || rn > PSC_FRAME_SIZE - 3) return 0;
        std::memcpy(out, res->frame + 3, rn);
        *out_len = rn;
    }
    return 1;
}

int psc_thread_tst(void)
{
    u32 self = mod_get_self_id();
    if (self != MOD_PSC && self != MOD_COUNTDOWN) return 1;
    my_printf("[PSC ] mod_psc_pdu_req_cfm: called on the link's own thread\n");
    return 0;
}
}   // namespace

static thread_local int (*psc_wait_abort)(void) = nullptr;

void mod_psc_wait_abort_set(int (*abort_fn)(void)) { psc_wait_abort = abort_fn; }

int mod_psc_pdu_req_cfm(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len)
{
    if (n > PSC_REQ_CFM_DATA_MAX || !psc_thread_tst()) return 0;
    if (psc_wait_abort) {
        while (pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_PSC]) != 0) {
            if (psc_wait_abort()) return 0;
            usleep(10000);
        }
        const int r = psc_req_cfm_do(code, data, n, out, out_max, out_len);
        sys_unlock(SYS_MUTEX_PSC);
        return r;
    }
    sys_guard g(SYS_MUTEX_PSC);
    return psc_req_cfm_do(code, data, n, out, out_max, out_len);
}

int mod_psc_pdu_req_cfm_lock(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len, u32 keep)
{
    if (!keep && psc_lock_held_flg) {
        psc_lock_held_flg = 0;
        sys_unlock(SYS_MUTEX_PSC);
    }
    if (n > PSC_REQ_CFM_DATA_MAX || !psc_thread_tst()) return 0;
    sys_lock(SYS_MUTEX_PSC);
    int r = psc_req_cfm_do(code, data, n, out, out_max, out_len);
    if (keep && !psc_lock_held_flg) psc_lock_held_flg = 1;      // held once across the calls
    else sys_unlock(SYS_MUTEX_PSC);
    return r;
}

int mod_psc(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_COUNTDOWN_EXPIRED:
        if (par) psc_tout(static_cast<const mod_countdown_expired_t *>(par));
        break;
    case MOD_EVE_PSC_HW_IND:
        psc_hw_ind();
        break;
    case MOD_EVE_PSC_PDU_REQ:
        if (par) psc_pdu_req(static_cast<const mod_psc_pdu_req_t *>(par), from_id);
        break;
    case MOD_EVE_PSC_IND_ST_REQ:
        if (par) psc_ind_st_req(static_cast<const mod_psc_pdu_req_t *>(par));
        break;
    case MOD_EVE_INSTALL:
        psc_var = {};
        __atomic_store_n(&psc_exited_flg, 0, __ATOMIC_RELEASE);
        drv_spia_ena(1);
        break;
    case MOD_EVE_EXIT:
        psc_exit();
        break;
    default: break;
    }
    return 1;
}
