// mod_countdown.cpp: MOD_COUNTDOWN, 20 one-second countdown slots for the other modules.
//   MOD_EVE_INSTALL          clear the slots, create the mutex
//   MOD_EVE_START            bind software timer 4 (param 1) and start it at 1000 ms, repeating
//   MOD_EVE_SYSTEM_TIMER     one second: every running slot counts down; at 0 its owner gets event 28
//   MOD_EVE_COUNTDOWN_SYNC   {mod_countdown_sync_t} catch up n seconds after a suspend
#include "runtime/countdown.h"
#include <cstring>
#include <unistd.h>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

namespace {
struct countdown_slot_t {
    u32 sec;                    // seconds left, 0 idle
    u32 mod_id;                 // owner to notify (0: runs down silently)
    u32 param;
};
struct countdown_var_t {
    pthread_mutex_t mutex;
    countdown_slot_t slot[MOD_COUNTDOWN_SLOT_NUM];
};
countdown_var_t countdown_var;
pthread_once_t countdown_mutex_once = PTHREAD_ONCE_INIT;
void countdown_mutex_make(void) { sys_mutex_create(&countdown_var.mutex); }
}

// Any thread may be the first to arm a slot.
static void countdown_mutex_ini(void)
{
    pthread_once(&countdown_mutex_once, countdown_mutex_make);
}

int mod_countdown_set(u32 slot, u32 sec, u32 mod_id, u32 param)
{
    if (slot >= MOD_COUNTDOWN_SLOT_NUM) return 0;
    countdown_mutex_ini();
    sys_guard g(&countdown_var.mutex);
    countdown_var.slot[slot] = {sec, mod_id, param};
    return 1;
}

u32 mod_countdown_get(u32 slot)
{
    if (slot >= MOD_COUNTDOWN_SLOT_NUM) return 0;
    countdown_mutex_ini();
    sys_guard g(&countdown_var.mutex);
    return countdown_var.slot[slot].sec;
}

u32 mod_countdown_req_cfm(u32 eve_id, mod_countdown_sync_t *par)
{
    if (!par) return 0;
    // the block outlives a wait that gives up; a module that has ended answers nothing more
    auto *reply = static_cast<mod_reply_t *>(mod_reply_alloc(sizeof(mod_reply_t)));
    if (!reply) return 0;
    par->reply = (u64)(uintptr_t)reply;
    u32 r = 0;
    if (!mod_send(MOD_COUNTDOWN, eve_id, par)) r = 0;
    else if (mod_reply_wait(reply, MOD_COUNTDOWN, 10000)) r = reply->result;
    else my_printf("app.mod %s: event %u not answered, given up\n", __func__, eve_id);
    mod_reply_free(reply);
    return r;
}

static void countdown_second_proc(void)
{
    for (u32 i = 0; i < MOD_COUNTDOWN_SLOT_NUM; i++) {
        countdown_slot_t &s = countdown_var.slot[i];
        if (s.sec == 0) continue;
        if (--s.sec == 0 && s.mod_id != 0) {
            mod_countdown_expired_t e = {i, s.param, 0, 0};
            mod_send(s.mod_id, MOD_EVE_COUNTDOWN_EXPIRED, &e);
        }
    }
}

static void countdown_sync(const mod_countdown_sync_t *p)
{
    {
        sys_guard g(&countdown_var.mutex);
        for (u32 n = 0; n < p->sec; n++) countdown_second_proc();
    }
    auto *reply = reinterpret_cast<mod_reply_t *>((uintptr_t)p->reply);
    if (!reply) return;
    reply->result = 1;
    __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
}

int mod_countdown(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_COUNTDOWN_SYNC:
        if (par) countdown_sync(static_cast<const mod_countdown_sync_t *>(par));
        break;
    case MOD_EVE_INSTALL:
        countdown_mutex_ini();
        {
            sys_guard g(&countdown_var.mutex);
            memset(countdown_var.slot, 0, sizeof(countdown_var.slot));
        }
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_COUNTDOWN, MOD_COUNTDOWN, MOD_COUNTDOWN, 1);
        svc_hw_timing_start(SVC_HW_TIMER_COUNTDOWN, 1000, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_COUNTDOWN) {
            sys_guard g(&countdown_var.mutex);
            countdown_second_proc();
        }
        break;
    default:
        break;
    }
    return 1;
}
