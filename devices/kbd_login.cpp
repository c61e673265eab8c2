// kbd_login.cpp: the code check of the panel's own keypads (radio and bus); runs on the thread of
// the keypad's module (MOD_RF, MOD_BUS).
#include "devices/kbd_login.h"
#include <cstdio>
#include <cstring>

kbd_login_t kbd_login_req(int (*login_fn)(mod_login_req_t *req, mod_login_res_t *res), u8 kind, u32 kbd_id,
                          const char *code)
{
    mod_login_req_t lr = {};
    lr.kind = kind;
    snprintf(lr.code_str, sizeof(lr.code_str), "%s", code);
    lr.role_filter_flg = 1;
    lr.list_kind = 1;
    static const char roles[] = "USER\0POWERUSER";
    memcpy(lr.role_names, roles, sizeof(roles));
    lr.name_cnt = 2;
    snprintf(lr.src_str, sizeof(lr.src_str), "DEV %u", kbd_id);     // counted per keypad
    kbd_login_t l = {};
    l.asked = login_fn(&lr, &l.res) ? 1 : 0;
    l.ok = l.asked && (l.res.result == MOD_LOGIN_RES_ACCEPTED || l.res.result == MOD_LOGIN_RES_NOTIFY);
    static_assert(sizeof(l.res.user.code_str) == sizeof(lr.code_str));
    if (l.ok) memcpy(l.res.user.code_str, lr.code_str, sizeof(lr.code_str));
    else memset(l.res.user.code_str, 0, sizeof(l.res.user.code_str));
    memset(lr.code_str, 0, sizeof(lr.code_str));
    return l;
}
