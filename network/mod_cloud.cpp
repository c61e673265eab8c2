// mod_cloud.cpp: MOD_CLOUD, the cloud link's state: on or off, registered since when, the refresh
// every 300 s (REGISTER until registered, then DELETE, INFO and the error list), the window of a
// remote-management web connection and the download of new packages one by one. The Requests
// themselves are built by MOD_TERM (event 111); this module decides when and which.
//   MOD_EVE_INSTALL                 clear cloud_var, create its mutex
//   MOD_EVE_START                   bind SVC_HW_TIMER_CLOUD (not started)
//   MOD_EVE_CLOUD_ENA               {u32 on} with the setting cloud_ena_flg; server 6 follows
//   MOD_EVE_SYSTEM_TIMER            {mod_timer_par_t} the one-second step, once per second passed
//   MOD_EVE_CLOUD_TELEGEST_RETRIG   the remote-management window again
//   MOD_EVE_CLOUD_TELEGEST_ON/OFF   the remote-management flag, indication 19
#include <mxml.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "network/mod_cloud.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_eve.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/util.h"
#include "transport/transport.h"

cloud_var_t cloud_var;                      // MOD_CLOUD's thread; ena_flg under its mutex

namespace {
// The update state is written by MOD_CLOUD and by MOD_TERM's calls of the door functions.
u32 upd_st_get(void) { return __atomic_load_n(&cloud_var.upd_st, __ATOMIC_ACQUIRE); }
void upd_st_set(u32 st) { __atomic_store_n(&cloud_var.upd_st, st, __ATOMIC_RELEASE); }
constexpr u32 UTIL_PROGRESS_WORK = 0, UTIL_PROGRESS_OK = 1, UTIL_PROGRESS_KO = 2;

void cloud_term_req(u32 kind, u32 word0 = 0)
{
    mod_term_ind_t r = {};
    r.kind = kind;
    memcpy(r.pay, &word0, sizeof(word0));
    if (!mod_send(MOD_TERM, MOD_EVE_TERM_CLOUD_REQ, &r)) my_printf("[CLD ] cloud_term_req: kind %u not sent\n", kind);
}

void cloud_ind(u32 kind, const u32 *words, u32 n)
{
    mod_term_ind_t ind = {};
    ind.kind = kind;
    if (n) memcpy(ind.pay, words, n * sizeof(u32));
    term_ind_send(&ind);
}

// Indication 64: status, current, total, operation (0 the cloud download).
void cloud_progress_ind(u32 status, u32 cur = 0, u32 total = 0)
{
    const u32 w[4] = {status, cur, total, 0};
    cloud_ind(TERM_IND_UTILITY_PROGRESS_KIND, w, 4);
}

void cloud_ena(u32 flg)
{
    app_db_set_rec_t set;
    const u32 on = flg && app_db_set_load(&set) && set.cloud_ena_flg ? 1 : 0;
    {
        sys_guard g(&cloud_var.mutex);
        cloud_var.ena_flg = on;
    }
    if (on) {
        svc_hw_timing_start(SVC_HW_TIMER_CLOUD, 1000, 1);
        cloud_var.refresh_sec = CLOUD_REFRESH_SEC;
        mod_cloud_registered_set(0);
        cloud_term_req(CLOUD_REQ_REGISTER);
    } else {
        svc_hw_timing_start(SVC_HW_TIMER_CLOUD, 0, 0);
    }
    // the cloud connection (server 6) that the Requests and Events run over follows the link
    const u32 par[2] = {TCP_SERVER_APK_CLOUD, on};
    if (!mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &par)) my_printf("[CLD ] cloud_ena: server 6 not switched\n");
}

void cloud_update_step(void)
{
    if (!mod_cloud_registered_ts_get() || upd_st_get() == CLOUD_UPD_FAIL) {
        upd_st_set(CLOUD_UPD_IDLE);
        cloud_progress_ind(UTIL_PROGRESS_KO);
        return;
    }
    if (upd_st_get() == CLOUD_UPD_ASK) {
        for (u32 i = 0; i < SYS_VER_NUM; i++) {
            if (__atomic_load_n(&cloud_var.done_flg[i], __ATOMIC_ACQUIRE)) continue;
            cloud_var.wait_sec = CLOUD_FILE_WAIT_SEC;
            upd_st_set(CLOUD_UPD_WAIT);
            cloud_term_req(CLOUD_REQ_FILE, i);
            cloud_progress_ind(UTIL_PROGRESS_WORK, i + 1, SYS_VER_NUM);
            return;
        }
        upd_st_set(CLOUD_UPD_IDLE);
        cloud_progress_ind(UTIL_PROGRESS_OK);
        return;
    }
    if (upd_st_get() == CLOUD_UPD_WAIT && cloud_var.wait_sec && --cloud_var.wait_sec == 0)
        upd_st_set(CLOUD_UPD_FAIL);
}

void cloud_second(void)
{
    if (cloud_var.refresh_sec && --cloud_var.refresh_sec == 0) {
        cloud_var.refresh_sec = CLOUD_REFRESH_SEC;
        if (mod_cloud_registered_ts_get()) {
            cloud_term_req(CLOUD_REQ_DELETE);
            cloud_term_req(CLOUD_REQ_INFO);
            app_cld_error_refresh();
        } else {
            cloud_term_req(CLOUD_REQ_REGISTER);
        }
    }
    if (cloud_var.telegest_sec && --cloud_var.telegest_sec == 0) {
        const u32 par[2] = {TCP_SERVER_WS_CLOUD, 0};
        if (!mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &par)) my_printf("[CLD ] cloud_second: server 7 not closed\n");
    }
    if (upd_st_get() != CLOUD_UPD_IDLE) cloud_update_step();
}

// The seconds a timer step stands for: one, and those its timer let pass without a step of their
// own (a late step, a tick dropped behind a busy module), at most one refresh period.
u32 cloud_steps(void)
{
    const u32 n = 1 + svc_hw_timing_lag_take(SVC_HW_TIMER_CLOUD);
    return n < CLOUD_REFRESH_SEC ? n : CLOUD_REFRESH_SEC;
}

void cloud_telegest(u32 on)
{
    cloud_var.telegest_flg = on;
    cloud_ind(TERM_IND_STATUS_TELEGEST, nullptr, 0);
}
}   // namespace

u32 mod_cloud_ena_tst(void)
{
    sys_guard g(&cloud_var.mutex);
    return cloud_var.ena_flg;
}

u32 mod_cloud_registered_ts_get(void) { return __atomic_load_n(&cloud_var.registered_ts, __ATOMIC_RELAXED); }

void mod_cloud_registered_set(u32 flg)
{
    __atomic_store_n(&cloud_var.registered_ts, flg ? svc_db_clock_get() : 0, __ATOMIC_RELAXED);
    my_printf_pri(MY_PRINTF_PRI_3, "[CLD ] %s flg: %d\n", "mod_cloud_registered_set", flg ? 1 : 0);
    mod_cloud_status_ind();
}

// A REGISTER sent while the cloud's connection was not there yet (the enabling opens it) is lost:
// each new connection of an enabled, unregistered link asks again. Any thread.
void mod_cloud_conn_up(void)
{
    if (mod_cloud_ena_tst() && !mod_cloud_registered_ts_get()) cloud_term_req(CLOUD_REQ_REGISTER);
}

void mod_cloud_status_ind(void) { cloud_ind(TERM_IND_STATUS_CLOUD, nullptr, 0); }

int cloud_sign_make(u32 ts, const char *salt, char *out)
{
    char txt[16 + CLOUD_SALT_LEN + 1];
    const int n = snprintf(txt, sizeof(txt), "%u%s", ts, salt);
    if (n <= 0 || static_cast<u32>(n) >= sizeof(txt)) return 0;
    u8 d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const u8 *>(txt), static_cast<size_t>(n), d);
    u32 len = 0;
    if (!util_base64_encode(out, CLOUD_TOKEN_LEN + 1, &len, d, sizeof(d))) return 0;
    out[len] = 0;
    return 1;
}

int mod_cloud_event_auth_append(mxml_node_t *el, u32 ts)
{
    char salt[CLOUD_SALT_LEN + 1], sign[CLOUD_TOKEN_LEN + 1];
    if (!el || !cloud_secret_rd(CLOUD_SALT_FILE, CLOUD_SALT_LEN, salt) || !cloud_sign_make(ts, salt, sign)) {
        my_printf("[CLD ] mod_cloud_event_auth_append: no sign\n");
        return 0;
    }
    memset(salt, 0, sizeof(salt));
    mxml_node_t *a = mxmlNewElement(el, "Authentication");
    if (!a) return 0;
    mxmlElementSetAttr(a, "sign", sign);
    return 1;
}

int cloud_token_make(const char *short_sn, u32 ts, const u8 *rnd16, char *out)
{
    std::string txt = std::string(short_sn) + std::to_string(ts);
    txt.append(reinterpret_cast<const char *>(rnd16), 16);
    u8 d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const u8 *>(txt.data()), txt.size(), d);
    u32 len = 0;
    if (!util_base64_encode(out, CLOUD_TOKEN_LEN + 1, &len, d, sizeof(d))) return 0;
    out[len] = 0;
    return 1;
}

void mod_cloud_telegest_token_gen_get(u32 new_flg, char *out)
{
    sys_guard g(&cloud_var.mutex);
    if (new_flg) {
        u8 rnd[16];
        if (RAND_bytes(rnd, sizeof(rnd)) != 1 ||
            !cloud_token_make(sys.short_sn_str, svc_db_clock_get(), rnd, cloud_var.token)) {
            cloud_var.token[0] = 0;             // no token: no remote-management connection passes
            my_printf("[CLD ] mod_cloud_telegest_token_gen_get: no token\n");
        }
    }
    if (out) {
        memcpy(out, cloud_var.token, CLOUD_TOKEN_LEN);
        out[CLOUD_TOKEN_LEN] = 0;
    }
}

u32 mod_cloud_update_check(void)
{
    sys_guard g(&sys.mutex[SYS_MUTEX_VER]);
    u32 newer = 0;
    for (u32 i = 0; i < SYS_VER_NUM; i++) {
        if (!sys.cloud_ver.str[i][0]) return 0;
        if (sys.cloud_ver.num[i] > sys.local_ver.num[i]) newer = 1;
    }
    return newer;
}

u32 mod_cloud_update_start(u32 start)
{
    if (!start) {
        upd_st_set(CLOUD_UPD_IDLE);
        return 1;
    }
    if (!mod_cloud_registered_ts_get() || !mod_cloud_update_check() || upd_st_get() != CLOUD_UPD_IDLE) return 0;
    prog_dir_clean("download/cloud");
    {
        sys_guard g(&sys.mutex[SYS_MUTEX_VER]);
        for (u32 i = 0; i < SYS_VER_NUM; i++)
            __atomic_store_n(&cloud_var.done_flg[i], sys.local_ver.num[i] >= sys.cloud_ver.num[i] ? 1u : 0u, __ATOMIC_RELEASE);
    }
    upd_st_set(CLOUD_UPD_ASK);
    return 1;
}

void mod_cloud_update_file_signal(u32 index)
{
    if (upd_st_get() == CLOUD_UPD_IDLE) return;
    if (index < SYS_VER_NUM) {
        __atomic_store_n(&cloud_var.done_flg[index], 1u, __ATOMIC_RELEASE);
        upd_st_set(CLOUD_UPD_ASK);
    } else {
        upd_st_set(CLOUD_UPD_FAIL);
    }
}

int mod_cloud(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        cloud_var = {};
        sys_mutex_create(&cloud_var.mutex);
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_CLOUD, MOD_CLOUD, MOD_CLOUD, 1);
        break;
    case MOD_EVE_CLOUD_ENA:
        if (par) cloud_ena(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_CLOUD)
            for (u32 n = cloud_steps(); n; n--) cloud_second();
        break;
    case MOD_EVE_CLOUD_TELEGEST_RETRIG:
        cloud_var.telegest_sec = CLOUD_TELEGEST_SEC;
        break;
    case MOD_EVE_CLOUD_TELEGEST_ON:
        cloud_telegest(1);
        break;
    case MOD_EVE_CLOUD_TELEGEST_OFF:
        cloud_telegest(0);
        break;
    default: break;
    }
    return 1;
}
