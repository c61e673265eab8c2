// kbd_login.h: the code check of the panel's own keypads (radio and bus), for their decoders and tests.
#pragma once
#include "engine/engine.h"

struct kbd_login_t {
    u32 asked;                      // 1 when MOD_LOGIN answered
    u32 ok;                         // 1 when the code was accepted (ACCEPTED or NOTIFY)
    mod_login_res_t res;            // the result; on acceptance its user carries the typed code
};
// The code typed at keypad kbd_id (up to 6 digits, NUL-terminated) checked for the users and power
// users, counted against that keypad. The accepted user's record carries the typed code in place
// of the stored one: a keypad's answer shows what was typed, never the code of the user that the
// factory code or a duress code stood for. Never on MOD_LOGIN's thread.
kbd_login_t kbd_login_req(int (*login_fn)(mod_login_req_t *req, mod_login_res_t *res), u8 kind, u32 kbd_id,
                          const char *code);
