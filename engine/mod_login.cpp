// mod_login.cpp: MOD_LOGIN, the one judge of typed user codes (screen, web, app, phone, keypads,
// automation). Three wrong codes in a row lock code entry for LOGIN_LOCK_SEC; the duress variant of
// a code (last digit one higher) is recognised when the settings allow it; ordinary users are held
// to their time slots; the factory code stands in for the first installer or power user during the
// first LOGIN_DEF_WINDOW_SEC after start, typed on the local screen or a keypad only; settings
// kinds open a maintenance session. Wrong codes
// are counted per source (the request's src_str): one client's guesses neither lock out another
// nor are forgiven by somebody else's arming; only the source's own accepted code or the end of
// its lock-out gives its tries back. Each kind of source (the local screen, keypads, voice-menu
// callers, network sources) has rows of its own, so the network can never lock the panel's own
// entry points; the network sources together are bounded as well (LOGIN_NET_TRIES), a bound that
// spares paired phones and sources that have just given a right code.
//   MOD_EVE_COUNTDOWN_EXPIRED  {mod_countdown_expired_t} slot 17: factory-code window closed;
//                              slot 7: the lock-outs that are over (the network's too) end,
//                              FLUSHED to every session
//   MOD_EVE_LOGIN_RESET        ignored: an arming or disarming elsewhere ends no lock-out
//   MOD_EVE_LOGIN_REQ          {mod_login_req_t} judge the code, fill the caller's result
//   MOD_EVE_INSTALL            clear login_var, every source free
//   MOD_EVE_START              open the factory-code window (countdown 17)
// Codes are never logged.
#include "engine/mod_login.h"
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/timer.h"
#include "runtime/util.h"

login_var_t login_var;

static u32 login_mono_sec(void) { return drv_mono_ms_get() / 1000; }
u32 (*login_clock_fn)(void) = login_mono_sec;

namespace {
struct login_set_t {
    u32 coerc_flg;                  // duress codes on
    u32 imq_flg;                    // certified mode
};

// A typed code is 5 or 6 digits; code holds at most 7 bytes and need not be terminated.
u32 login_code_ok(const char *code)
{
    size_t n = strnlen(code, 7);
    if (n != 5 && n != 6) return 0;
    for (size_t i = 0; i < n; i++)
        if (code[i] < '0' || code[i] > '9') return 0;
    return 1;
}

// The first user of a role in table order: 1 and its code in code (7 bytes).
u32 login_role_code_get(u32 role, char *code)
{
    char where[32];
    my_sprintf(where, "role = %lu", (unsigned long)role);
    svc_db_qres_t q = nullptr;
    app_db_user_rec_t u;
    if (!app_db_user_rec_select(0, where, nullptr, 0, 1, &q)) return 0;
    u32 ok = app_db_user_rec_fetch(&u, &q);
    svc_db_qres_free(&q);
    if (!ok) return 0;
    memcpy(code, u.code_str, 7);
    code[6] = 0;
    return 1;
}

// 1 when the request's role filter refuses role.
u32 login_role_refused(const mod_login_req_t *req, u32 role)
{
    if (!req->role_filter_flg) return 0;
    char name[16] = {};
    u32 listed = 0;
    if (util_pnl_user_role_id_to_str(role, name, sizeof(name))) {
        const char *p = req->role_names, *end = req->role_names + sizeof(req->role_names);
        for (u32 i = 0; i < req->name_cnt && p < end && !listed; i++) {
            size_t n = strnlen(p, size_t(end - p));
            listed = n == strlen(name) && memcmp(p, name, n) == 0;
            p += n + 1;
        }
    }
    return req->list_kind == 1 ? !listed : listed;
}

// The live, enabled user of code (or of its duress variant when given), lowest id first. Users may
// share a code (the factory users do): the first one the role filter lets in wins; when it lets
// none in, *out is the first user and *refused 1. 0 when no user has the code.
u32 login_user_find(const mod_login_req_t *req, const char *code, const char *variant, app_db_user_rec_t *out,
                    u32 *refused)
{
    char where[128];
    if (variant)
        my_sprintf(where, "ena_flg = 1 AND (code_str = '%q' OR code_str = '%q') AND del_flg = 0", code, variant);
    else
        my_sprintf(where, "ena_flg = 1 AND code_str = '%q' AND del_flg = 0", code);
    svc_db_qres_t q = nullptr;
    if (!app_db_user_rec_select(0, where, "id ASC", 0, 0, &q)) return 0;
    u32 found = 0;
    *refused = 1;
    app_db_user_rec_t u;
    while (app_db_user_rec_fetch(&u, &q)) {
        if (!found) *out = u;
        found = 1;
        if (!login_role_refused(req, u.role)) {
            *out = u;
            *refused = 0;
            break;
        }
    }
    svc_db_qres_free(&q);
    return found;
}

// 1 when the user may enter a code now: none of their slots is enabled, or one holds this moment.
// A table that cannot be read refuses (fails closed, as the engine's own arming check does).
u32 login_tslot_ok(const app_db_user_rec_t *u)
{
    svc_db_qres_t q = nullptr;
    u32 read = app_db_timeslot_rec_select(0, "ena_flg = 1", "id ASC", 0, 0, &q);
    const u32 local = mod_rtc_ts_local_get();
    const u32 sec = local % 86400, dow = (local / 86400 + 3) % 7;     // 1970-01-01 was a Thursday
    u32 seen = 0, hit = 0;
    app_db_timeslot_rec_t t;
    while (read && !hit && app_db_timeslot_rec_fetch(&t, &q)) {
        if (t.id < 1 || t.id > 32 || !(u->timeslot_msk & (1u << (t.id - 1)))) continue;
        seen = 1;
        hit = (t.timer_dayofweek_msk & (1u << dow)) && sec >= t.timer_secofday_ini && sec <= t.timer_secofday_end;
    }
    if (read && !hit && svc_db_qres_err_tst(q)) read = 0;
    svc_db_qres_free(&q);
    if (!read) {
        my_printf("[LGN ] login_tslot_ok: time slots not read, user %lu refused\n", static_cast<unsigned long>(u->id));
        return 0;
    }
    return !seen || hit;
}

void login_flushed_send(void)
{
    mod_login_res_t r = {};
    app_db_user_rec_getdef(&r.user);
    r.done = 1;
    r.result = MOD_LOGIN_RES_FLUSHED;
    r.tries_left = LOGIN_TRIES;
    cen_term_ind(TERM_IND_LOGIN, nullptr, &r, sizeof(r));
}

static_assert(LOGIN_SRC_MAX == LOGIN_CLS_ROWS[0] + LOGIN_CLS_ROWS[1] + LOGIN_CLS_ROWS[2] + LOGIN_CLS_ROWS[3]);

const char *const login_cls_name[LOGIN_CLS_NUM] = {"the local screen", "keypads", "voice-menu callers",
                                                   "network sources"};

// The request's source key: its src_str, else "KIND <entry kind>".
void login_src_key(const mod_login_req_t *req, char (&key)[LOGIN_SRC_SIZE])
{
    memset(key, 0, sizeof(key));
    memcpy(key, req->src_str, sizeof(key) - 1);
    if (!key[0]) snprintf(key, sizeof(key), "KIND %u", static_cast<unsigned>(req->kind));
}

// The rows of a kind of source: [*lo, *hi).
void login_cls_rows(login_cls_t cls, login_src_t **lo, login_src_t **hi)
{
    u32 ofs = 0;
    for (u32 i = 0; i < cls; i++) ofs += LOGIN_CLS_ROWS[i];
    *lo = login_var.src + ofs;
    *hi = *lo + LOGIN_CLS_ROWS[cls];
}

// Seconds until the source's lock-out ends (0 when it is over).
u32 login_lock_left(const login_src_t *r)
{
    const u32 now = login_clock_fn();
    return r->lock_end_sec > now ? r->lock_end_sec - now : 0;
}

u32 login_row_locked(const login_src_t *r) { return r->locked_flg && login_lock_left(r) > 0; }

// A row that counts nothing: unused, all its tries, or a lock-out that is over.
u32 login_row_free(const login_src_t *r)
{
    return !r->key[0] || (!login_row_locked(r) && (r->tries_left == LOGIN_TRIES || r->locked_flg));
}

// A full table of a kind: logged once, then again only after LOGIN_LOCK_SEC.
u32 login_full_log_tst(login_cls_t cls)
{
    const u32 now = login_clock_fn();
    if (now < login_var.full_log_next_sec[cls]) return 0;
    login_var.full_log_next_sec[cls] = now + LOGIN_LOCK_SEC;
    return 1;
}

// The source's counter among the rows of its kind: its own row, else a free row, else the least
// recently used row that is not locked (its count is lost). nullptr when every row is locked.
login_src_t *login_src_get(const char *key, login_cls_t cls)
{
    login_src_t *lo, *hi;
    login_cls_rows(cls, &lo, &hi);
    const u32 seq = ++login_var.use_seq;
    login_src_t *free_row = nullptr, *lru = nullptr;
    for (login_src_t *r = lo; r < hi; r++) {
        if (r->key[0] && strcmp(r->key, key) == 0) {
            r->used_seq = seq;
            return r;
        }
        if (login_row_free(r)) {
            if (!free_row || (free_row->key[0] && !r->key[0])) free_row = r;     // an unused one first
        } else if (!login_row_locked(r) && (!lru || seq - r->used_seq > seq - lru->used_seq)) {
            lru = r;
        }
    }
    login_src_t *r = free_row;
    if (!r && lru) {
        // a table full of counting sources: guesses spread over many sources
        if (login_full_log_tst(cls))
            my_printf("[LGN ] login_src_get: the wrong-code table of %s is full (%u sources): %s takes the row of %s\n",
                      login_cls_name[cls], LOGIN_CLS_ROWS[cls], key, lru->key);
        r = lru;
    }
    if (!r) {
        if (login_full_log_tst(cls))
            my_printf("[LGN ] login_src_get: every row of %s is locked (%u sources): %s refused\n", login_cls_name[cls],
                      LOGIN_CLS_ROWS[cls], key);
        return nullptr;
    }
    *r = {};
    snprintf(r->key, sizeof(r->key), "%s", key);
    r->tries_left = LOGIN_TRIES;
    r->used_seq = seq;
    return r;
}

// Seconds until the first lock-out of a kind ends (a source refused for a table all locked).
u32 login_cls_wait(login_cls_t cls)
{
    login_src_t *lo, *hi;
    login_cls_rows(cls, &lo, &hi);
    u32 next = 0;
    for (login_src_t *r = lo; r < hi; r++)
        if (login_row_locked(r) && (!next || login_lock_left(r) < next)) next = login_lock_left(r);
    return next ? next : 1;
}

// 1 when the code was typed at the panel itself: the local screen ("KIND WS_LOCAL", the WebSocket
// client on 127.0.0.1 at the local port) or one of the panel's keypads ("DEV <id>"). Only there does
// the factory code stand in during its window: from the network, the tunnel, the phone port or the
// automation ports it would be a password everybody knows.
u32 login_src_local_tst(const mod_login_req_t *req)
{
    char key[LOGIN_SRC_SIZE];
    login_src_key(req, key);
    const login_cls_t cls = login_src_cls(key);
    return cls == LOGIN_CLS_SCREEN || cls == LOGIN_CLS_KBD;
}

// Seconds until the lock-out of every network source ends (0 when none runs).
u32 login_net_lock_left(void)
{
    const u32 now = login_clock_fn();
    return login_var.net_locked_flg && login_var.net_lock_end_sec > now ? login_var.net_lock_end_sec - now : 0;
}

// Countdown 7 to the earliest lock-out still running (cleared when none runs).
void login_countdown_arm(void)
{
    u32 next = 0;
    for (const login_src_t &r : login_var.src)
        if (r.locked_flg) {
            u32 left = login_lock_left(&r);
            if (left == 0) left = 1;
            if (!next || left < next) next = left;
        }
    if (login_var.net_locked_flg) {
        u32 left = login_net_lock_left();
        if (left == 0) left = 1;
        if (!next || left < next) next = left;
    }
    mod_countdown_set(MOD_COUNTDOWN_LOGIN, next, next ? static_cast<u32>(MOD_LOGIN) : 0u, 0);
}

void login_src_clear(login_src_t *r)
{
    r->tries_left = LOGIN_TRIES;
    r->locked_flg = 0;
    r->lock_end_sec = 0;
}

void login_net_clear(void)
{
    login_var.net_locked_flg = 0;
    login_var.net_lock_end_sec = 0;
    login_var.net_wrong_cnt = 0;
    login_var.net_wrong_idx = 0;
}

// The source's own accepted code: its tries back, announced.
void login_reset(login_src_t *r)
{
    const u32 was_locked = r->locked_flg;
    login_src_clear(r);
    if (was_locked) login_countdown_arm();
    login_flushed_send();
}

// Countdown 7: every lock-out that is over ends; FLUSHED once when any did.
void login_lock_expired(void)
{
    u32 ended = 0;
    for (login_src_t &r : login_var.src)
        if (r.locked_flg && login_lock_left(&r) <= 1) {
            login_src_clear(&r);
            ended = 1;
        }
    if (login_var.net_locked_flg && login_net_lock_left() <= 1) {
        login_net_clear();
        ended = 1;
    }
    login_countdown_arm();
    if (ended) login_flushed_send();
}

void login_last_user_set(const app_db_user_rec_t *u)
{
    login_var.last_idx = (login_var.last_idx + 1) % LOGIN_LAST_SLOTS;
    login_var.last_user[login_var.last_idx] = *u;
    login_var.last_user_ptr.store(&login_var.last_user[login_var.last_idx], std::memory_order_release);
}

void login_lock_log(const char *what)
{
    app_db_dev_rec_t cu = {};
    app_db_dev_unique_info_get(&cu, "ALARM", "ALA001");
    app_db_log_save(LOG_EVE_LOGIN_LOCK, cu.id, 0, LOG_RES_NONE, what, nullptr);
}

// The mark of a network source whose last code was accepted, when it is recent (nullptr else).
login_mark_t *login_ok_find(const char *key)
{
    const u32 now = login_clock_fn();
    for (login_mark_t &m : login_var.ok)
        if (m.key[0] && strcmp(m.key, key) == 0) return now - m.sec < LOGIN_LOCK_SEC ? &m : nullptr;
    return nullptr;
}

// A network source's accepted code: marked (its own row, else a free or stale one, else the oldest).
void login_ok_set(const char *key)
{
    const u32 now = login_clock_fn();
    login_mark_t *row = nullptr;
    for (login_mark_t &m : login_var.ok) {
        if (m.key[0] && strcmp(m.key, key) == 0) {
            row = &m;
            break;
        }
        if (!row || (row->key[0] && (!m.key[0] || now - m.sec > now - row->sec))) row = &m;
    }
    *row = {};
    snprintf(row->key, sizeof(row->key), "%s", key);
    row->sec = now;
}

// A network source's wrong code: its last code is no longer an accepted one.
void login_ok_drop(const char *key)
{
    for (login_mark_t &m : login_var.ok)
        if (m.key[0] && strcmp(m.key, key) == 0) m = {};
}

// 1 when the paired phone gave a wrong code within LOGIN_LOCK_SEC; also for a phone not marked
// while every row holds a recent wrong code (its own mark may have made way for another's).
u32 login_apk_wrong_tst(u32 apk_id)
{
    const u32 now = login_clock_fn();
    u32 recent = 0;
    for (const login_mark_t &m : login_var.apk_wrong) {
        if (m.apk_id == apk_id) return now - m.sec < LOGIN_LOCK_SEC;
        recent += m.apk_id && now - m.sec < LOGIN_LOCK_SEC;
    }
    return recent == LOGIN_APK_ROWS;
}

// The paired phone's code: a wrong one marks it (its own row, else a free or stale one, else the
// oldest), a right one clears its mark.
void login_apk_code(u32 apk_id, u32 wrong)
{
    if (!apk_id) return;
    const u32 now = login_clock_fn();
    login_mark_t *row = nullptr;
    for (login_mark_t &m : login_var.apk_wrong) {
        if (m.apk_id == apk_id) {
            row = &m;
            break;
        }
        if (!row || (row->apk_id && (!m.apk_id || now - m.sec > now - row->sec))) row = &m;
    }
    if (!wrong) {
        if (row->apk_id == apk_id) *row = {};
        return;
    }
    *row = {};
    row->apk_id = apk_id;
    row->sec = now;
}

// 1 when the lock-out of every network source spares this request's source: a paired phone without
// a recent wrong code, or a source whose last code was accepted within LOGIN_LOCK_SEC.
u32 login_net_spared(const mod_login_req_t *req, const char *key)
{
    return (req->apk_id && !login_apk_wrong_tst(req->apk_id)) || login_ok_find(key);
}

// A wrong code of a network source: counted with the others; 1 when it is the LOGIN_NET_TRIES-th
// within LOGIN_LOCK_SEC, which locks every network source. While that lock-out runs (a source it
// spares), the code neither counts nor lengthens it: the count starts afresh when it ends.
u32 login_net_wrong(const char *key)
{
    const u32 now = login_clock_fn();
    if (login_net_lock_left() > 0) return 0;
    login_var.net_wrong_sec[login_var.net_wrong_idx] = now;
    login_var.net_wrong_idx = (login_var.net_wrong_idx + 1) % LOGIN_NET_TRIES;
    if (login_var.net_wrong_cnt < LOGIN_NET_TRIES) login_var.net_wrong_cnt++;
    if (login_var.net_wrong_cnt < LOGIN_NET_TRIES) return 0;
    const u32 oldest = login_var.net_wrong_sec[login_var.net_wrong_idx];      // the slot written next
    if (now - oldest >= LOGIN_LOCK_SEC) return 0;
    login_net_clear();
    login_var.net_locked_flg = 1;
    login_var.net_lock_end_sec = now + LOGIN_LOCK_SEC;
    login_lock_log("NET");
    my_printf("[LGN ] login_wrong: %u wrong codes from the network sources within %u s (the last from %s), code entry "
              "locked for every network source for %u s\n",
              LOGIN_NET_TRIES, LOGIN_LOCK_SEC, key, LOGIN_LOCK_SEC);
    return 1;
}

// A wrong code: one try less; the last one locks the source's code entry, and a network source's
// may lock every network source (and spares it no longer). The result kind.
u8 login_wrong(const mod_login_req_t *req, login_src_t *src, login_cls_t cls, u32 *sec)
{
    *sec = 0;
    u8 result = MOD_LOGIN_RES_REFUSED;
    if (src->tries_left > 0) src->tries_left--;
    if (src->tries_left == 0) {
        src->locked_flg = 1;
        src->lock_end_sec = login_clock_fn() + LOGIN_LOCK_SEC;
        login_lock_log(src->key);
        my_printf("[LGN ] login_wrong: %u wrong codes from %s, code entry locked for %u s\n", LOGIN_TRIES, src->key,
                  LOGIN_LOCK_SEC);
        *sec = LOGIN_LOCK_SEC;
        result = MOD_LOGIN_RES_INHIBITED;
    }
    if (cls == LOGIN_CLS_NET) {
        login_ok_drop(src->key);
        login_apk_code(req->apk_id, 1);
        if (login_net_wrong(src->key)) {
            *sec = LOGIN_LOCK_SEC;
            result = MOD_LOGIN_RES_INHIBITED;
        }
    }
    if (result == MOD_LOGIN_RES_INHIBITED) login_countdown_arm();
    return result;
}

// A maintenance session for the requesting session (settings kinds).
u8 login_maint_open(const mod_login_req_t *req, const app_db_user_rec_t *u)
{
    char ses[sizeof(req->ses_id_str) + 1] = {}, src[sizeof(req->src_type_str) + 1] = {};
    memcpy(ses, req->ses_id_str, sizeof(req->ses_id_str));
    memcpy(src, req->src_type_str, sizeof(req->src_type_str));
    if (!app_cen_exe_maint_set(1, ses, src, u->id)) return MOD_LOGIN_RES_REFUSED;
    login_last_user_set(u);
    return MOD_LOGIN_RES_ACCEPTED;
}

// What an admitted user gets for the request's kind (step after the code matched).
u8 login_kind_eva(const mod_login_req_t *req, const app_db_user_rec_t *u, const login_set_t &set)
{
    char ses[sizeof(req->ses_id_str) + 1] = {};
    memcpy(ses, req->ses_id_str, sizeof(req->ses_id_str));
    switch (req->kind) {
    case MOD_LOGIN_KIND_SETTINGS:
        if (mod_cen_eve_pending_tst(app_cen_exe_area_capability_get()) || mod_countdown_get(MOD_COUNTDOWN_CEN_WAIT)) {
            login_last_user_set(u);
            return MOD_LOGIN_RES_PENDING;
        }
        if (set.imq_flg && u->role != UTIL_PNL_USER_ROLE_POWERUSER && u->role != UTIL_PNL_USER_ROLE_USER)
            return MOD_LOGIN_RES_REFUSED;
        return login_maint_open(req, u);
    case MOD_LOGIN_KIND_SETTINGS_INST:
        if (u->role != UTIL_PNL_USER_ROLE_INST) return MOD_LOGIN_RES_REFUSED;
        return login_maint_open(req, u);
    case MOD_LOGIN_KIND_CODE:
        if (!set.imq_flg) {
            mod_cen_notify_flush_refresh(ses, u->area_dis_msk);
        } else if (app_cen_exe_vdev_notify_cnt_get(VDEV_EVE_MSK, u->area_dis_msk) && app_cen_exe_area_get(1) == 0 &&
                   u->role == UTIL_PNL_USER_ROLE_POWERUSER) {
            mod_cen_notify_imq_view_refresh(ses, u->area_dis_msk, u->code_str);
            return MOD_LOGIN_RES_NOTIFY;
        }
        login_last_user_set(u);
        return MOD_LOGIN_RES_ACCEPTED;
    default:
        login_last_user_set(u);
        return MOD_LOGIN_RES_ACCEPTED;
    }
}
}  // namespace

login_cls_t login_src_cls(const char *key)
{
    if (strcmp(key, "KIND WS_LOCAL") == 0) return LOGIN_CLS_SCREEN;
    if (strncmp(key, "DEV ", 4) == 0) return LOGIN_CLS_KBD;
    if (strncmp(key, "TEL ", 4) == 0) return LOGIN_CLS_TEL;
    return LOGIN_CLS_NET;
}

void login_req_proc(const mod_login_req_t *req, mod_login_res_t *res)
{
    login_set_t set = {};
    {
        app_db_set_rec_t s;
        if (app_db_set_load(&s)) set = {s.coerc_ena_flg, s.imq_ena_flg};
    }
    char code[8] = {};
    memcpy(code, req->code_str, sizeof(req->code_str));
    if (login_var.def_window_flg && login_src_local_tst(req)) {
        char def[8] = {};
        app_db_user_code_def_get(def);
        if (!strcmp(code, def)) {
            u32 role = set.imq_flg ? (req->kind == MOD_LOGIN_KIND_SETTINGS_INST ? 1 : 2)
                                   : (req->kind == MOD_LOGIN_KIND_SETTINGS ? 1 : 2);
            char stand_in[8] = {};
            if (login_role_code_get(role, stand_in)) memcpy(code, stand_in, sizeof(code));
        }
    }
    app_db_user_rec_t user;
    app_db_user_rec_getdef(&user);
    u8 result = MOD_LOGIN_RES_REFUSED;
    u32 sec = 0, duress = 0;
    char key[LOGIN_SRC_SIZE];
    login_src_key(req, key);
    const login_cls_t cls = login_src_cls(key);
    login_src_t *src = login_src_get(key, cls);
    if (src && src->locked_flg && login_lock_left(src) == 0) {
        login_src_clear(src);                               // over, its countdown not yet seen
        login_countdown_arm();
        login_flushed_send();
    }
    if (cls == LOGIN_CLS_NET && login_var.net_locked_flg && login_net_lock_left() == 0) {
        login_net_clear();
        login_countdown_arm();
        login_flushed_send();
    }
    if (!src) {
        result = MOD_LOGIN_RES_INHIBITED;                   // no row to count it in: not judged
        sec = login_cls_wait(cls) & 0xFFFF;
    } else if (src->locked_flg) {
        result = MOD_LOGIN_RES_INHIBITED;
        sec = login_lock_left(src) & 0xFFFF;
    } else if (cls == LOGIN_CLS_NET && login_var.net_locked_flg && !login_net_spared(req, key)) {
        result = MOD_LOGIN_RES_INHIBITED;
        sec = login_net_lock_left() & 0xFFFF;
    } else {
        char variant[8] = {};
        const u32 duress_try = set.coerc_flg && req->kind != MOD_LOGIN_KIND_SETTINGS &&
                               req->kind != MOD_LOGIN_KIND_SETTINGS_INST;
        u32 found = 0, refused = 1;
        if (login_code_ok(code)) {
            if (duress_try) {
                memcpy(variant, code, sizeof(variant));
                char &last = variant[strlen(variant) - 1];
                last = last == '0' ? '9' : char(last - 1);
            }
            found = login_user_find(req, code, duress_try ? variant : nullptr, &user, &refused);
        }
        if (!found || refused) {
            if (!found) app_db_user_rec_getdef(&user);
            result = login_wrong(req, src, cls, &sec);
        } else if (req->kind == MOD_LOGIN_KIND_CODE && (user.area_dis_msk & app_cen_exe_area_get(1)) &&
                   user.role == UTIL_PNL_USER_ROLE_USER && user.timeslot_msk && !login_tslot_ok(&user)) {
            result = MOD_LOGIN_RES_REFUSED_TSLOT;
        } else {
            login_reset(src);
            if (cls == LOGIN_CLS_NET) {
                login_ok_set(key);
                login_apk_code(req->apk_id, 0);
            }
            duress = duress_try && !strcmp(user.code_str, variant);
            res->imq_flg = set.imq_flg;
            result = login_kind_eva(req, &user, set);
        }
    }
    res->duress_flg = duress;
    res->user = user;
    res->result = result;
    res->wait_sec = sec;
    res->tries_left = src ? src->tries_left : 0;
    __atomic_store_n(&res->done, 1u, __ATOMIC_RELEASE);
}

const app_db_user_rec_t *mod_login_last_user_get(void)
{
    const app_db_user_rec_t *u = login_var.last_user_ptr.load(std::memory_order_acquire);
    return u ? u : &login_var.last_user[0];
}

int mod_login_req_cfm(mod_login_req_t *req, mod_login_res_t *res)
{
    mod_login_res_t r = {};
    int ok = 0;
    if (!req) {
        my_printf("[LGN ] mod_login_req_cfm: no request\n");
    } else if (mod_get_self_id() == MOD_LOGIN) {
        my_printf("[LGN ] mod_login_req_cfm: called on MOD_LOGIN's own thread, refused\n");
    } else if (auto *blk = static_cast<mod_login_res_t *>(mod_reply_alloc(sizeof(mod_login_res_t)))) {
        // the block outlives a wait that gives up: a late answer lands there, not on this stack
        req->res_hdl = u64(uintptr_t(blk));
        if (!mod_send(MOD_LOGIN, MOD_EVE_LOGIN_REQ, req)) {
            my_printf("[LGN ] mod_login_req_cfm: MOD_LOGIN not running, refused\n");
        } else if (mod_reply_wait(blk, MOD_LOGIN, LOGIN_REQ_CFM_TOUT_MS)) {
            r = *blk;
            ok = 1;
        } else if (!mod_run_tst(MOD_LOGIN)) {
            my_printf("[LGN ] mod_login_req_cfm: MOD_LOGIN ended before it answered, refused\n");
        } else {
            my_printf("[LGN ] mod_login_req_cfm: MOD_LOGIN did not answer in %u s, refused\n",
                      LOGIN_REQ_CFM_TOUT_MS / 1000);
        }
        mod_reply_free(blk);
    }
    if (!ok) {
        r = {};
        app_db_user_rec_getdef(&r.user);
        r.result = MOD_LOGIN_RES_REFUSED;
        r.done = 1;
    }
    if (res) *res = r;
    return ok;
}

int mod_login(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_COUNTDOWN_EXPIRED: {
        const auto *e = static_cast<const mod_countdown_expired_t *>(par);
        if (!e) break;
        if (e->slot == MOD_COUNTDOWN_LOGIN_START) login_var.def_window_flg = 0;
        else if (e->slot == MOD_COUNTDOWN_LOGIN) login_lock_expired();
        break;
    }
    case MOD_EVE_LOGIN_RESET:
        break;
    case MOD_EVE_LOGIN_REQ: {
        const auto *req = static_cast<const mod_login_req_t *>(par);
        auto *res = req ? reinterpret_cast<mod_login_res_t *>(uintptr_t(req->res_hdl)) : nullptr;
        if (res) login_req_proc(req, res);
        break;
    }
    case MOD_EVE_INSTALL:
        for (login_src_t &r : login_var.src) {
            r = {};
            r.tries_left = LOGIN_TRIES;
        }
        login_var.use_seq = 0;
        login_net_clear();
        memset(login_var.net_wrong_sec, 0, sizeof(login_var.net_wrong_sec));
        for (login_mark_t &m : login_var.ok) m = {};
        for (login_mark_t &m : login_var.apk_wrong) m = {};
        memset(login_var.full_log_next_sec, 0, sizeof(login_var.full_log_next_sec));
        login_var.def_window_flg = 0;
        memset(login_var.last_user, 0, sizeof(login_var.last_user));
        login_var.last_idx = 0;
        login_var.last_user_ptr.store(nullptr, std::memory_order_release);
        break;
    case MOD_EVE_START:
        login_var.def_window_flg = 1;
        mod_countdown_set(MOD_COUNTDOWN_LOGIN_START, LOGIN_DEF_WINDOW_SEC, MOD_LOGIN, 0);
        break;
    default: break;
    }
    return 1;
}
