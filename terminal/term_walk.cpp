// term_walk.cpp: the TEST page of the MENU request: the installer's walk test (the test table
// rebuilt, a test mode switched on and off in the engine, the devices of a mode with what each
// reported, the recent battery reports) and the single tests (siren sounds through MOD_DEVCMD,
// relay commands through MOD_RELAY, test SMS, calls, receiving-centre reports and e-mails, a camera
// picture, the abort of every alarm and report). The results come back as the result and meter
// Events built here. MOD_TERM's thread.
#include "terminal/term_walk.h"
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>
#include "mail_camera/mail_camera.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/oswriter.h"
#include "runtime/rtc.h"
#include "telephony/telephony.h"
#include "terminal/term_page.h"

// The single tests of EXE go through this table, so replacing an entry redirects that test. The
// initialisers are positional and must keep the order of the struct's fields.
term_walk_fn_t term_walk_fn = {app_sms_test_send, app_vox_test_send, app_vig_test_send, app_email_test_send,
                               mod_tvcc_test};

namespace {
using namespace term_page;

constexpr u32 BEARER_PSTN = 1, BEARER_GSM = 2, BEARER_IP = 3;
constexpr u32 VOX_TEST_KIND = 3;                    // the test call's message kind
// Events to MOD_CEN and MOD_RELAY are posted as zeroed blocks of these fixed sizes, with the
// actual record placed inside.
constexpr u32 CEN_TEST_PAR_SIZE = 972, RELAY_TEST_PAR_SIZE = 668;
constexpr u32 BAT_MEAS_MAX = 5;                     // battery reports listed per device

// Treats a missing element and an empty one alike.
bool filled(const char *t) { return t && t[0]; }

// A failed post is only logged. The callers in this file ignore the result, so the answer to the
// request does not show it.
u32 post(u32 dest, u32 eve, const void *par, u32 len)
{
    if (mod_send_len(dest, eve, par, len)) return 1;
    my_printf("[TERM] test page: event %u to module %u not posted\n", static_cast<unsigned>(eve), static_cast<unsigned>(dest));
    return 0;
}

// ---- INIT, START, STOP ----
void test_ena(mxml_node_t *req, u32 on)
{
    // The text of "par" is the test mode. Without it nothing is posted, for START and STOP alike.
    const char *par = child_get(req, "par");
    if (!filled(par)) return;
    u8 buf[CEN_TEST_PAR_SIZE] = {};
    const cen_test_ena_rec_t r = {.ena_flg = on, .mode = util_adecstr_exact_to_ui(par)};
    memcpy(buf, &r, sizeof(r));
    post(MOD_CEN, MOD_EVE_CEN_TEST_ENA, buf, sizeof(buf));
}

// ---- LOAD ----
// The live alarm devices in the device page's order, with their numbers.
struct dev_list_t {
    // devs and idx run in parallel, and at gives the position of a device id in both. The vectors
    // must not change once at is filled, or positions and the pointers handed out by get go stale.
    std::vector<app_db_dev_rec_t> devs;
    std::vector<std::string> idx;
    std::unordered_map<u32, u32> at;                // device id -> index in devs
    u32 ok = 0;
    const app_db_dev_rec_t *get(u32 id) const
    {
        // find rather than operator[], which would insert an entry for an unknown id and is not
        // available on a const map.
        auto it = at.find(id);
        return it == at.end() ? nullptr : &devs[it->second];
    }
};

void dev_list_rd(dev_list_t *l)
{
    svc_db_qres_t q = nullptr;
    l->ok = app_db_dev_rec_select(0, "category_str = 'ALARM' AND del_flg = 0", "parent_id ASC, ord ASC", 0, 0, &q);
    app_db_dev_rec_t r;
    while (l->ok && app_db_dev_rec_fetch(&r, &q)) l->devs.push_back(r);
    // A fetch that fails ends the loop just as the last row does, so the error has to be asked for
    // separately, and before the result is freed. The rows read until then stay in the list.
    l->ok = l->ok && !svc_db_qres_err_tst(q);
    svc_db_qres_free(&q);
    // The numbering needs only three fields. The rows keep the order of devs, so number i belongs
    // to device i.
    std::vector<term_walk_idx_t> rows(l->devs.size());
    for (size_t i = 0; i < l->devs.size(); i++) {
        rows[i] = {l->devs[i].id, l->devs[i].parent_id, l->devs[i].ord};
        l->at[l->devs[i].id] = static_cast<u32>(i);
    }
    l->idx.resize(rows.size());
    term_walk_idx_number(rows.data(), static_cast<u32>(rows.size()), l->idx.data());
}

void area_text_add(mxml_node_t *parent, u32 msk)
{
    char t[UTIL_PNL_AREA_MAX + 1] = "";
    if (!util_pnl_msk_to_area_str(t, msk, 0)) t[0] = 0;
    text_add(parent, "areas", t);
}

// The item carries two ids: the attribute is the position in this list, the element the id of the
// device.
void test_item_add(mxml_node_t *par, u32 pos, const app_db_exe_test_rec_t &t, const app_db_dev_rec_t &d,
                   const std::string &idx)
{
    mxml_node_t *it = app_xml_NewElement(par, "item");
    char n[16];
    snprintf(n, sizeof(n), "%lu", static_cast<unsigned long>(pos));
    app_xml_ElementSetAttr(it, "id", n);
    app_xml_ElementSetAttr(it, "idx", idx.c_str());
    const struct { const char *name; u32 v; } flags[] = {
        {"spv", t.spv_flg}, {"bat", t.bat_flg}, {"ala", t.ala_flg}, {"tam", t.tam_flg}, {"rf", t.rf_flg},
    };
    // Flags go out as "0" or "1" whatever nonzero value is stored.
    for (const auto &f : flags) app_xml_ElementSetAttr(it, f.name, f.v ? "1" : "0");
    u32_add(it, "id", d.id);
    text_add(it, "tag", d.tag_str);
    u32_add(it, "parent_id", d.parent_id);
    u32_add(it, "ord", d.ord);
    text_add(it, "category", d.category_str);
    text_add(it, "subcategory", d.subcategory_str);
    u32_add(it, "room", d.room_id);
    text_add(it, "name", d.name_str);
    // Some device kinds keep their areas outside area_msk, so the mask is worked out by kind.
    area_text_add(it, term_walk_area_msk(d));
    if (app_info_dev_relay_tst(&d)) {
        u32_add(it, "mode", d.par.relay.mode);
        u32_add(it, "cfg_rele_mode", d.par.relay.cfg_rele_mode);
    }
}

// The rows of one test mode, newest result first. 0 when the table cannot be read.
u32 test_rows_add(mxml_node_t *par, u32 mode, const dev_list_t &l)
{
    char where[32];
    // The mode enters the condition as a printed number, never as the text of the request.
    snprintf(where, sizeof(where), "mode = %lu", static_cast<unsigned long>(mode));
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_exe_test_rec_select(0, where, "ts DESC, id ASC", 0, 0, &q), pos = 0;
    app_db_exe_test_rec_t t;
    while (ok && app_db_exe_test_rec_fetch(&t, &q)) {
        const app_db_dev_rec_t *d = l.get(t.dev_id);
        if (!d) continue;                           // no live device: not listed
        // get has just found this id, so at() cannot throw here. pos counts listed rows only,
        // which leaves no gaps for the skipped ones.
        test_item_add(par, ++pos, t, *d, l.idx[l.at.at(t.dev_id)]);
    }
    ok = ok && !svc_db_qres_err_tst(q);
    svc_db_qres_free(&q);
    return ok;
}

// "par2": the newest battery reports of every device that has some, by device id.
void bat_list_add(mxml_node_t *rsp, const dev_list_t &l)
{
    mxml_node_t *par2 = app_xml_NewElement(rsp, "par2");
    // All reports are collected first, so the query is finished and freed before single devices
    // are loaded below.
    std::vector<app_db_exe_bat_mon_rec_t> rows;
    svc_db_qres_t q = nullptr;
    // The grouping depends on this order: dev_id keeps the reports of one device together, and the
    // descending id puts the newest first.
    if (app_db_exe_bat_mon_rec_select(0, nullptr, "dev_id ASC, id DESC", 0, 0, &q)) {
        app_db_exe_bat_mon_rec_t r;
        while (app_db_exe_bat_mon_rec_fetch(&r, &q)) rows.push_back(r);
    }
    svc_db_qres_free(&q);
    u32 pos = 0;
    for (size_t i = 0; i < rows.size();) {
        const u32 dev_id = rows[i].dev_id;
        // end becomes the first row of the next device. With seven reports of one device at rows 0
        // to 6, i is 0 and end is 7; rows 0 to 4 are listed as 1 to 5, and the next round starts
        // at 7.
        size_t end = i;
        while (end < rows.size() && rows[end].dev_id == dev_id) end++;
        // Declared outside the branch below because d may point to it until the end of this round.
        app_db_dev_rec_t other = {};
        const app_db_dev_rec_t *d = l.get(dev_id);
        if (!d) {                                   // a device of another kind or deleted since
            other.id = dev_id;
            if (app_db_dev_load(&other)) d = &other;
        }
        // Reports of a device that cannot be loaded at all are left out, and pos does not count
        // them.
        if (d) {
            mxml_node_t *it = app_xml_NewElement(par2, "item");
            char n[16];
            snprintf(n, sizeof(n), "%lu", static_cast<unsigned long>(++pos));
            app_xml_ElementSetAttr(it, "id", n);
            app_xml_ElementSetAttr(it, "name", d->name_str);
            my_printf("ZEL_BAT_MONITOR dev_id_name = [%s]\n", d->name_str);
            for (size_t k = i; k < end && k - i < BAT_MEAS_MAX; k++) {
                mxml_node_t *m = app_xml_NewElement(it, "meas");
                char dt[32] = "";
                prog_date_time_ts_to_local_dt(dt, sizeof(dt), rows[k].ts_utc);
                snprintf(n, sizeof(n), "%lu", static_cast<unsigned long>(k - i + 1));
                app_xml_ElementSetAttr(m, "id", n);
                app_xml_ElementSetAttr(m, "value", rows[k].st_ok_flg ? "1" : "0");
                app_xml_ElementSetAttr(m, "localdt", dt);
                my_printf("ZEL_BAT_MONITOR id = %lu, st_ok_flg = %lu, localdt = [%s]\n",
                          static_cast<unsigned long>(rows[k].id), static_cast<unsigned long>(rows[k].st_ok_flg), dt);
            }
        }
        // Jumps over the whole group, including the reports beyond BAT_MEAS_MAX.
        i = end;
    }
}

// The battery list is sent in any case. The result is LOADED only when a mode was given and both
// the test rows and the device list were read without error.
void test_load(mxml_node_t *req, mxml_node_t *rsp)
{
    const char *mode = child_get(req, "par");
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    dev_list_t l;
    dev_list_rd(&l);
    u32 ok = 0;
    // The rows are read before l.ok is looked at, so those found are still listed when the device
    // list broke off, though the answer is then ERROR.
    if (mode) ok = test_rows_add(par, util_adecstr_exact_to_ui(mode), l) && l.ok;
    bat_list_add(rsp, l);
    res_add(rsp, ok ? "LOADED" : "ERROR");
}

// ---- EXE ----
// The siren command code of an action for a siren kind; NULL when the action is none of them.
const char *sir_code(const char *act, const char *sub)
{
    static const struct { const char *act, *tail; } acts[] = {
        {"SIR_START", "05"},     {"SIR_MSG_A_START", "01"}, {"SIR_MSG_B_START", "03"},
        {"SIR_STOP", "06"},      {"SIR_MSG_A_STOP", "06"},  {"SIR_MSG_B_STOP", "06"},
    };
    // The six codes follow the order of acts above, so a new action needs its column at the same
    // place in each row. Example: SIR_MSG_B_START has index 2, which for ALA015 gives C01503.
    static const struct { const char *sub, *code[6]; } subs[] = {
        {"ALA016", {"C01605", "C01601", "C01603", "C01606", "C01606", "C01606"}},
        {"ALA015", {"C01505", "C01501", "C01503", "C01506", "C01506", "C01506"}},
        {"ALA034", {"C03405", "C03401", "C03403", "C03406", "C03406", "C03406"}},
    };
    for (u32 a = 0; a < sizeof(acts) / sizeof(acts[0]); a++) {
        if (strcmp(act, acts[a].act) != 0) continue;
        // Without a siren kind the empty string only says that the action belongs to sirens;
        // test_exe asks this way before it loads the device. An unknown kind gives the same empty
        // string below.
        if (!sub) return "";
        for (const auto &s : subs)
            if (strncmp(sub, s.sub, 17) == 0) return s.code[a];
        return "";
    }
    return nullptr;
}

u32 dev_rd(u32 id, app_db_dev_rec_t *d)
{
    *d = {};
    // The id is the key for the load; everything else starts at zero.
    d->id = id;
    return app_db_dev_load(d);
}

void sir_send(u32 id, const char *act)
{
    app_db_dev_rec_t d;
    if (!dev_rd(id, &d)) return;
    const char *code = sir_code(act, d.subcategory_str);
    if (!code || !code[0]) return;                  // not one of the three siren kinds
    mod_devcmd_req_t r = {};
    // snprintf cuts an overlong text and terminates it, so neither field can overflow.
    snprintf(r.tag_str, sizeof(r.tag_str), "%s", d.tag_str);
    snprintf(r.cmd_str, sizeof(r.cmd_str), "%s", code);
    post(MOD_DEVCMD, MOD_EVE_DEVCMD_REQ, &r, sizeof(r));
}

void relay_send(u32 id, u8 cmd)
{
    // Byte 0 is the command, bytes 1 to 3 stay zero, and the device record starts at byte 4.
    u8 buf[RELAY_TEST_PAR_SIZE] = {};
    app_db_dev_rec_t d;
    if (!dev_rd(id, &d)) return;
    // Stops the build when the device record grows beyond the block, instead of letting the copy
    // below overrun it.
    static_assert(4 + sizeof(app_db_dev_rec_t) <= RELAY_TEST_PAR_SIZE);
    buf[0] = cmd;
    memcpy(buf + 4, &d, sizeof(d));                 // the relay module reads the id at byte 4
    post(MOD_RELAY, MOD_EVE_RELAY_TEST, buf, sizeof(buf));
}

void abort_send(void)
{
    u8 buf[CEN_TEST_PAR_SIZE] = {};
    // Asks for the abort in all areas of the panel's capability and sets the flag of each channel
    // named here; members not named are zero.
    const cen_flush_rec_t f = {.abort_msk = app_cen_exe_area_capability_get(), .email_flg = 1, .sms_flg = 1,
                               .vox_flg = 1, .pstn_flg = 1, .gsm_flg = 1};
    memcpy(buf, &f, sizeof(f));
    post(MOD_CEN, MOD_EVE_CEN_FLUSH, buf, sizeof(buf));
}

// The test of "par"; a result word for the answer, NULL for none.
const char *test_exe(mxml_node_t *par)
{
    const u32 id = util_adecstr_exact_to_ui(child_get(par, "id"));
    const char *act = child_get(par, "act");
    // Id and action are required for every test, even for those that do not use the device, such
    // as ABORT or the test SMS.
    if (!id || !filled(act)) return nullptr;
    const char *telnum = child_get(par, "telnum"), *content = child_get(par, "content");
    const char *adr = child_get(par, "email_adr");
    const u32 vig_id = util_adecstr_exact_to_ui(child_get(par, "vig_id"));
    // The only action answered with a result word. ACQUIRING means just that the picture was asked
    // for; the picture itself goes out later through app_term_menu_test_result_ind.
    if (strcmp(act, "SNAPSHOT") == 0) {
        app_db_dev_rec_t d;
        // dev_rd loads by id alone, so a device marked as deleted has to be turned away here.
        const u32 asked = dev_rd(id, &d) && !d.del_flg && term_walk_fn.tvcc_test(&d);
        return asked ? "ACQUIRING" : "ERROR";
    }
    // Any siren action gives a non-NULL string here, even if empty, and that is what counts as
    // true.
    if (sir_code(act, nullptr)) {
        sir_send(id, act);
    } else if (strcmp(act, "GSM_SMS_SEND") == 0) {
        if (filled(telnum) && filled(content)) term_walk_fn.sms_test(telnum, content, app_cen_exe_area_capability_get());
    } else if (strcmp(act, "GSM_VOX_SEND") == 0 || strcmp(act, "PSTN_VOX_SEND") == 0) {
        if (filled(telnum))
            term_walk_fn.vox_test(VOX_TEST_KIND, telnum, app_cen_exe_area_capability_get(), act[0] == 'G' ? BEARER_GSM : BEARER_PSTN);
    } else if (strcmp(act, "WIFI_VIG_SEND") == 0) {
        if (vig_id) term_walk_fn.vig_test(vig_id, nullptr, BEARER_IP);
    } else if (strcmp(act, "GSM_VIG_SEND") == 0) {
        // Channels 1 and 2 need a telephone number over GSM, 3 and 4 are tested without one, and
        // other ids do nothing.
        if ((vig_id == 1 || vig_id == 2) && filled(telnum)) term_walk_fn.vig_test(vig_id, telnum, BEARER_GSM);
        else if (vig_id == 3 || vig_id == 4) term_walk_fn.vig_test(vig_id, nullptr, BEARER_GSM);
    } else if (strcmp(act, "PSTN_VIG_SEND") == 0) {
        if (vig_id && filled(telnum)) term_walk_fn.vig_test(vig_id, telnum, BEARER_PSTN);
    } else if (strcmp(act, "GSM_EMAIL_SEND") == 0 || strcmp(act, "WIFI_EMAIL_SEND") == 0) {
        // The first letter tells the two actions apart: G for GSM, otherwise the IP bearer.
        if (filled(adr) && filled(content)) term_walk_fn.email_test(adr, content, act[0] == 'G' ? BEARER_GSM : BEARER_IP);
    } else if (strcmp(act, "RELE_ACT_A") == 0) {
        relay_send(id, 15);
    } else if (strcmp(act, "RELE_ACT_B") == 0) {
        relay_send(id, 17);
    } else if (strcmp(act, "RELE_ACT_C") == 0) {
        relay_send(id, 16);
    } else if (strcmp(act, "ABORT") == 0) {
        abort_send();
    }
    return nullptr;
}

}  // namespace

// Main rows (ord 0) are numbered 1, 2, 3 in list order, and children get the number of their main
// row plus a letter. Main rows 7 and 9 followed by two children of 7 with ord 1 and 2 give "1",
// "2", "1a", "1b". out must have room for n strings.
void term_walk_idx_number(const term_walk_idx_t *rows, u32 n, std::string *out)
{
    std::unordered_map<u32, u32> top_no;            // main row id -> its number
    u32 top = 0, last = 0;
    // A pass of its own, because a child may stand before its main row in the list.
    for (u32 i = 0; i < n; i++)
        if (rows[i].ord == 0) top_no[rows[i].id] = ++top;
    for (u32 i = 0; i < n; i++) {
        char t[24];
        if (rows[i].ord == 0) {
            last = top_no[rows[i].id];
            snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(last));
        } else {
            // a child carries its main row's number wherever it stands; without a listed main row,
            // the number before it, as the device page shows it
            auto it = top_no.find(rows[i].parent_id);
            const u32 no = it != top_no.end() ? it->second : last;
            // The letter comes from ord, not from a count: ord 1 is a, ord 26 is z, and ord 27
            // starts again at a.
            snprintf(t, sizeof(t), "%lu%c", static_cast<unsigned long>(no), static_cast<char>('a' + (rows[i].ord - 1) % 26));
        }
        out[i] = t;
    }
}

u32 term_walk_area_msk(const app_db_dev_rec_t &d)
{
    if (app_info_dev_rem_tst(&d)) return app_info_dev_rem_area_msk_get(10, &d);
    // These readers hold three separate masks; an area set in any of them is shown. Masks 1, 2 and
    // 2 give 3.
    if (app_info_dev_rfid_tst(&d) || app_info_dev_tagelockreader_tst(&d))
        return d.par.rfid.area_ins | d.par.rfid.area_dis | d.par.rfid.area_insp;
    if (app_info_dev_tagreader_tst(&d)) return d.par.tagreader.area_ins | d.par.tagreader.area_dis | d.par.tagreader.area_insp;
    return d.area_msk;
}

int app_term_menu_test_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (strcmp(act, "INIT") == 0) {
        app_cen_exe_test_init();
    } else if (strcmp(act, "START") == 0 || strcmp(act, "STOP") == 0) {
        // The third letter tells the two apart: A in START, O in STOP.
        test_ena(req, act[2] == 'A' ? 1 : 0);
    } else if (strcmp(act, "LOAD") == 0) {
        test_load(req, rsp);
    } else if (strcmp(act, "EXE") == 0) {
        mxml_node_t *par = find(req, "par");
        // Most tests return no word, and the response then carries no result; their outcome is
        // reported by a later Event.
        const char *res = par ? test_exe(par) : nullptr;
        if (res) res_add(rsp, res);
    }
    return 1;
}

int app_term_menu_test_result_ind(mxml_node_t *eve, u32 dev_id, u32 kind, u32 eve_id)
{
    // Indexed by kind, so the order of the words is fixed.
    static const char *const act_tbl[] = {"OK", "KO", "CHECKED", "ACQUIRED", "ERROR"};
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "page", "TEST");
    // An unknown kind still gives a complete Event, with an empty act and no "par".
    if (kind >= sizeof(act_tbl) / sizeof(act_tbl[0])) {
        text_add(eve, "act", "");
        return 1;
    }
    app_db_dev_rec_t d;
    // The device is read only for kinds 2 and 3. For the others d stays uninitialised, so it may
    // be used only when known is set.
    const u32 known = (kind == 2 || kind == 3) && dev_rd(dev_id, &d);
    if (kind == 3) {
        // The buffer is freed on every way out. The allocation may fail, which is then reported as
        // ERROR like a missing picture.
        std::unique_ptr<char, void (*)(void *)> buf(static_cast<char *>(my_malloc(TERM_SNAP_BUF_SIZE)), my_free);
        u32 ts = 0, got = 0;
        if (buf && known) {
            // Terminated before the call and again after it, so that the text is a valid string
            // however much the reader wrote.
            buf.get()[0] = 0;
            got = term_tvcc_fn.alarm_ima_get(&d, 0, buf.get(), TERM_SNAP_BUF_SIZE, &ts);
            buf.get()[TERM_SNAP_BUF_SIZE - 1] = 0;
            const u32 now = mod_rtc_ts_get();
            // A picture without a time, from the future or too old does not count. now >= ts has
            // to be tested first: with ts 1000 and now 990 the unsigned difference would wrap to
            // 4294967286.
            got = got && ts && now >= ts && now - ts <= TERM_WALK_PIC_AGE_SEC;
        }
        text_add(eve, "act", got ? "ACQUIRED" : "ERROR");
        mxml_node_t *par = app_xml_NewElement(eve, "par");
        u32_add(par, "id", dev_id);
        text_add(par, "image", got ? buf.get() : "");
        return 1;
    }
    text_add(eve, "act", act_tbl[kind]);
    mxml_node_t *par = app_xml_NewElement(eve, "par");
    u32_add(par, "id", dev_id);
    if (kind == 2) {
        u32_add(par, "eve_id", eve_id);
        // When the device cannot be loaded, the Event still goes out, with an empty tag.
        text_add(par, "dev_id", known ? d.tag_str : "");
    } else if (kind == 4) {
        // Gives ERROR the same shape as a kind 3 that found no usable picture.
        text_add(par, "image", "");
    }
    return 1;
}

int app_term_menu_test_meter_ind(mxml_node_t *eve, u32 cnt, const s16 *levels)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "page", "TEST");
    text_add(eve, "act", "METER");
    mxml_node_t *par = app_xml_NewElement(eve, "par");
    // Channels count from 1 while levels starts at 0, so channel 1 shows levels[0]. Without levels
    // the Event goes out with an empty "par", whatever cnt says.
    for (u32 i = 1; levels && i <= cnt; i++) {
        mxml_node_t *it = app_xml_NewElement(par, "item");
        char t[16];
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(i));
        app_xml_ElementSetAttr(it, "id", t);
        text_add(it, "chan", t);
        // Printed as a signed number, since a level may be negative.
        snprintf(t, sizeof(t), "%d", static_cast<int>(levels[i - 1]));
        text_add(it, "value", t);
    }
    return 1;
}
