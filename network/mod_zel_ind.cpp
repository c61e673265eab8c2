// mod_zel_ind.cpp: the automation indications: an alarm event handed over by the engine or the
// radio module (app_zel_def_send, event 170) becomes one frame on every open session whose time
// lasts and that has a client; each session counts its own indications.
#include <cstring>
#include "network/mod_zel.h"

namespace {

// Picks what zel_ind_build appends after the device name: nothing, the device's areas cut to those
// the panel supports, or the value of app_cen_exe_area_texit_get.
enum zel_ind_tail_t : u8 { TAIL_NONE, TAIL_AREAS, TAIL_TEXIT };

// Several event codes share a row, so one letter stands for them all: codes 2, 18, 19, 22, 23 and
// 163 all go out as 'T', and zel_dev_field tells them apart by a suffix.
struct zel_ind_row_t {
    u8 code[6];                     // event codes of the row, 0 ends
    char letter;
    // Only 159, 160 and 163 change how zel_dev_field builds its text; 160 also makes zel_ind_build
    // send 0 in place of the extra value.
    u8 dev_code;                    // device-field code
    u8 tail;                        // zel_ind_tail_t
};

const zel_ind_row_t zel_ind_tbl[] = {
    {{1, 166}, 'A', 166, TAIL_AREAS},
    {{2, 18, 19, 22, 23, 163}, 'T', 163, TAIL_AREAS},
    {{7, 159}, 'I', 159, TAIL_TEXIT},
    {{8, 160}, 'D', 160, TAIL_NONE},
    {{13, 172}, 'P', 172, TAIL_NONE},
    {{16, 164}, 'M', 164, TAIL_AREAS},
    {{17, 169}, 'V', 169, TAIL_AREAS},
    {{21, 171}, 'P', 171, TAIL_NONE},
    {{31, 170}, 'C', 170, TAIL_AREAS},
    {{38, 175}, 'i', 175, TAIL_NONE},
    {{114, 168}, 'a', 168, TAIL_AREAS},
    {{117, 161}, 'Z', 161, TAIL_NONE},
    {{118, 162}, 'z', 162, TAIL_NONE},
    {{157, 177}, 'd', 177, TAIL_NONE},
    {{165}, 'N', 165, TAIL_AREAS},
    {{167}, 'B', 167, TAIL_AREAS},
    {{176}, 'c', 176, TAIL_AREAS},
};

const zel_ind_row_t *zel_ind_row(u32 code)
{
    // The first match wins, so a code belongs in one row only. The test for c keeps the zero
    // padding of short rows from matching event code 0, which would otherwise come out as 'A'.
    for (const auto &r : zel_ind_tbl)
        for (u8 c : r.code)
            if (c && c == code) return &r;
    return nullptr;
}

struct zel_letter_t {
    const char *sub;
    char letter;
};
const zel_letter_t zel_letter_tbl[] = {
    {"ALA001", 'C'}, {"ALA004", 'g'}, {"ALA005", 'p'}, {"ALA006", 'k'}, {"ALA007", 'R'}, {"ALA008", 'N'},
    {"ALA028", 'N'}, {"ALA009", 'S'}, {"ALA010", 'S'}, {"ALA011", 'S'}, {"ALA012", 'S'}, {"ALA013", 'S'},
    {"ALA014", 'S'}, {"ALA021", 'S'}, {"ALA022", 'S'}, {"ALA023", 'S'}, {"ALA024", 'S'}, {"ALA025", 'S'},
    {"ALA027", 'S'}, {"ALA030", 'S'}, {"ALA031", 'S'}, {"ALA032", 'S'}, {"ALA033", 'S'}, {"ALA035", 'S'},
    {"ALA036", 'S'}, {"ALA037", 'S'}, {"ALA039", 'S'}, {"ALA041", 'S'}, {"ALA015", 'U'}, {"ALA016", 'U'},
    {"ALA017", 'V'}, {"ALA018", 'X'}, {"ALA019", 'O'}, {"ALA020", 'F'}, {"ALA050", 'B'}, {"ALA102", 'Y'},
    {"ALA103", 'K'}, {"ALA105", 'Z'},
};

char zel_dev_letter(const app_db_dev_rec_t *d)
{
    // An event without a device has a zero-filled record, so id 0 means there is nothing to
    // classify.
    if (!d->id) return '?';
    char sub[sizeof(d->subcategory_str)];
    memcpy(sub, d->subcategory_str, sizeof(sub));
    sub[sizeof(sub) - 1] = 0;
    for (const auto &l : zel_letter_tbl)
        if (strcmp(sub, l.sub) == 0) return l.letter;
    // Reached only when the subcategory is not in the table, so a table entry takes precedence
    // over the tag reader test.
    return app_info_dev_tagreader_tst(d) ? 'S' : '?';
}

}

// Writes a letter and a number, such as "p12" for device 12 of subcategory ALA005. The longest
// result is a letter, ten digits and a suffix, which fits the 24 bytes.
void zel_dev_field(const mod_zel_eve_t *e, u32 dev_code, char *out)
{
    char letter = zel_dev_letter(&e->dev);
    u32 num = e->dev.id;
    // These two codes name the user instead of the device. For 160 the letter becomes 'E' only for
    // the listed origins: user 3 with extra 6 gives "E3", while another origin keeps the device's
    // letter before the 3.
    if (dev_code == 159 || dev_code == 160) {
        u32 x = e->extra;
        if (dev_code == 159 || x == 2 || x == 6 || x == 8 || x == 10 || x == 17) letter = 'E';
        num = e->user.id;
    }
    if (num) snprintf(out, 24, "%c%lu", letter, static_cast<unsigned long>(num));
    else snprintf(out, 24, "%c", letter);
    // Event 23 from the device above gives "p12W"; codes 19 and 163 take the fallback 'T'.
    if (dev_code == 163) {
        u32 code = e->code & 0xFF;
        const char *t = code == 2 ? "A" : code == 18 ? "B" : code == 22 ? "C" : code == 23 ? "W" : "T";
        strcat(out, t);
    }
}

u32 zel_ind_build(zel_ses_t *s, const mod_zel_eve_t *e)
{
    const zel_ind_row_t *row = zel_ind_row(e->code & 0xFF);
    // Leaves before zel_tx_start, so an unknown code changes neither the transmit frame nor the
    // counter.
    if (!row) return 0;
    char dev[24], name[sizeof(e->dev.name_str)];
    const char l[2] = {row->letter, 0};
    zel_dev_field(e, row->dev_code, dev);
    memcpy(name, e->dev.name_str, sizeof(name));
    name[sizeof(name) - 1] = 0;
    zel_tx_start(s, 'I');
    zel_tx_add_u32(s, s->ind_cnt);
    zel_tx_add(s, l);
    zel_tx_add(s, dev);
    zel_tx_add(s, "1");
    // the event record
    zel_tx_now(s);
    zel_tx_add(s, "0");
    zel_tx_add_u32(s, e->dev.id);
    zel_tx_add(s, e->dev.ena_flg && !e->dev.del_flg ? "1" : "0");
    // For 160 the extra value is the disarm origin, already used to choose the letter.
    zel_tx_add_u32(s, row->dev_code == 160 ? 0 : e->extra);
    zel_tx_areas(s, e->value);
    zel_tx_add_u32(s, e->dev.zel_bus_node);
    zel_tx_add(s, name);
    if (row->tail == TAIL_AREAS) zel_tx_areas(s, e->dev.area_msk & app_cen_exe_area_capability_get());
    else if (row->tail == TAIL_TEXIT) zel_tx_add_u32(s, app_cen_exe_area_texit_get());
    // Counts frames built, whether or not sending succeeds; the frame carries the value before the
    // increment.
    s->ind_cnt++;
    zel_tx_end(s);
    return 1;
}

void zel_eve(const mod_zel_eve_t *e)
{
    for (u32 i = 0; i < ZEL_SES_NUM; i++) {
        zel_ses_t &s = zel_var.ses[i];
        // A session whose time has run out stays open but gets no indications, and its counter
        // stands still meanwhile.
        if (s.state != ZEL_ST_OPEN || s.left_sec == 0 || !s.client_id) continue;
        zel_var.cur = static_cast<u8>(i);
        // The result depends on the event code alone, so a code refused for one session would be
        // refused for the next too.
        if (!zel_ind_build(&s, e)) return;
        zel_send(&s, i);
    }
}

void app_zel_def_send(u32 eve_id, const app_db_dev_rec_t *dev, const app_db_user_rec_t *user, u32 value, u32 extra)
{
    // Starts zeroed so that a null dev or user leaves id 0, which zel_dev_field shows as '?' or as
    // a letter without a number. No session is touched here, as zel_var belongs to MOD_ZEL's
    // thread.
    mod_zel_eve_t e = {};
    e.code = eve_id;
    if (dev) e.dev = *dev;
    if (user) e.user = *user;
    e.value = value;
    e.extra = extra;
    if (!mod_send(MOD_ZEL, MOD_EVE_ZEL_EVE, &e)) MY_PRINTF_LIM("[ZEL ] app_zel_def_send: event %lu not posted\n", static_cast<unsigned long>(eve_id));
}
