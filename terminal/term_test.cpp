// term_test.cpp: the TEST request of service work: a voice sample on the speaker, reading and
// writing the radio identity words (answered later by MOD_RF's MAC Events) and the radio log on
// and off (its frames come later as RF Events). MOD_TERM's thread.
#include "terminal/term_test.h"
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/util.h"
#include "telephony/telephony.h"
#include "terminal/term_page.h"

namespace {
inline constexpr u16 TEST_VOX_SAMPLE = 10000;
inline constexpr u32 TEST_RF_ID_PAR_SIZE = 492, TEST_RF_LOG_PAR_SIZE = 972;

const char *str_or_empty(const char *s) { return s ? s : ""; }
// An absent parameter reads as 0, so the caller needs no check of its own.
u32 hex_rd(const char *t) { return t ? util_ahexstr_to_ui(t, static_cast<u32>(strlen(t))) : 0; }
// A result of 1 means only that the message was queued; what the receiving module does with it is
// not known here.
u32 post(u32 dest, u32 eve, const void *par, u32 len)
{
    if (mod_send_len(dest, eve, par, len)) return 1;
    my_printf("[TERM] test: event %u to module %u not posted\n", static_cast<unsigned>(eve), static_cast<unsigned>(dest));
    return 0;
}
}  // namespace

// When the element occurs more than once the last one wins, and null means that there is none.
const char *term_test_last_text(mxml_node_t *req, const char *name)
{
    const char *v = nullptr;
    for (mxml_node_t *n = mxmlFindElement(req, req, name, nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, req, name, nullptr, nullptr, MXML_DESCEND))
        v = app_xml_get_element_value(n);
    return v;
}

// The return value is 1 even for an unknown type or act; the client learns of a failure from
// "res", which stays "0" unless a branch sets done.
int app_term_test_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *type = str_or_empty(term_test_last_text(req, "type")), *act = str_or_empty(term_test_last_text(req, "act"));
    const char *par = term_test_last_text(req, "par"), *par2 = term_test_last_text(req, "par2");
    u32 done = 0;
    if (strcmp(type, "SIR") == 0) {
        if (par && strcmp(par, "VOX") == 0) done = app_vox_local_play(1, &TEST_VOX_SAMPLE, 1, 0) ? 1 : 0;
    } else if (strcmp(type, "MAC") == 0) {
        u8 buf[TEST_RF_ID_PAR_SIZE] = {};
        // LOAD sends the buffer all zero; only SAVE fills part of it.
        if (strcmp(act, "LOAD") == 0) {
            done = post(MOD_RF, MOD_EVE_RF_ID_RD, buf, sizeof(buf));
        } else if (strcmp(act, "SAVE") == 0) {
            const u32 w[3] = {hex_rd(par), 0, hex_rd(par2)};
            // The three words take bytes 480 to 491, the very end of the 492-byte message, with
            // the middle one kept at 0.
            memcpy(buf + 480, w, sizeof(w));
            done = post(MOD_RF, MOD_EVE_RF_ID_WR, buf, sizeof(buf));
        }
    } else if (strcmp(type, "RF") == 0) {
        // An act other than START or STOP posts nothing, so a mistyped one cannot switch the log
        // off.
        const bool on = strcmp(act, "START") == 0;
        if (on || strcmp(act, "STOP") == 0) {
            u8 buf[TEST_RF_LOG_PAR_SIZE] = {};
            const u32 v = on ? 1 : 0;
            memcpy(buf, &v, sizeof(v));
            done = post(MOD_CEN, MOD_EVE_CEN_RF_LOG, buf, sizeof(buf));
        }
    }
    // The request's act and type are echoed, empty when absent, so the client can match the
    // answer.
    term_page::text_add(rsp, "act", act);
    term_page::text_add(rsp, "type", type);
    term_page::text_add(rsp, "res", done ? "1" : "0");
    return 1;
}
