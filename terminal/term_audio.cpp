// term_audio.cpp: the AUDIO page of the MENU request: the panel's voice messages (one per alarm
// device, then the catalogue's event, area and system messages) with their recordings, and the
// recording, playback, stop, state and deletion of one message's custom recording. The audio
// service does the work on its own thread; only ST_GET waits, and at most TERM_AUD_ST_WAIT_MS, for
// the service to start. MOD_TERM's thread.
#include "terminal/term_audio.h"
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "runtime/log.h"
#include "runtime/timer.h"
#include "telephony/telephony.h"
#include "terminal/term_page.h"

static void term_aud_sleep(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
term_aud_fn_t term_aud_fn = {svc_aud_act, svc_aud_st_get, app_vox_local_play, term_aud_sleep};

namespace {
using namespace term_page;

// The audio service's commands and states (telephony/svc_aud.h).
constexpr u32 AUD_CMD_REC = 4, AUD_CMD_STOP = 5;
constexpr u32 AUD_ST_NOT_READY = 0, AUD_ST_IDLE = 1, AUD_ST_PLAYING = 2, AUD_ST_RECORDING = 3;
constexpr u32 AUD_LIST_MAX = 16;
constexpr const char *TERM_AUD_CUSTOM_DIR = "custom/audio/wav";    // the recordings, in the application folder


// One catalogue message as read under the catalogue's lock.
struct cat_msg_t {
    u32 id, sec_max, area_id;
    std::string desc;
};
enum cat_grp_t : u32 { GRP_EVENTS, GRP_AREAS, GRP_SYSTEMS, GRP_NUM };
struct cat_t {
    u32 loaded = 0;                     // the catalogue and its "VocalMessages"
    u32 has[GRP_NUM] = {};              // the group exists
    std::vector<cat_msg_t> msgs[GRP_NUM];
};

// The messages of the catalogue that carry every attribute their group needs.
cat_t cat_rd(void)
{
    static const struct { const char *grp, *item; u32 area; } grp_tbl[GRP_NUM] = {
        {"VocalMessagesEvents", "VocalMessagesEvent", 0},
        {"VocalMessagesAreas", "VocalMessagesArea", 1},
        {"VocalMessagesSystems", "VocalMessagesSystem", 0},
    };
    cat_t c;
    app_info_rd_lock();
    mxml_node_t *top = app_info_catalog_get();
    mxml_node_t *vm = top ? mxmlFindElement(top, top, "VocalMessages", nullptr, nullptr, MXML_DESCEND) : nullptr;
    c.loaded = vm != nullptr;
    for (u32 g = 0; vm && g < GRP_NUM; g++) {
        mxml_node_t *grp = mxmlFindElement(vm, vm, grp_tbl[g].grp, nullptr, nullptr, MXML_DESCEND_FIRST);
        if (!grp) continue;
        c.has[g] = 1;
        for (mxml_node_t *m = mxmlFindElement(grp, grp, grp_tbl[g].item, nullptr, nullptr, MXML_DESCEND_FIRST); m;
             m = mxmlFindElement(m, grp, grp_tbl[g].item, nullptr, nullptr, MXML_NO_DESCEND)) {
            const char *id = mxmlElementGetAttr(m, "id"), *sec = mxmlElementGetAttr(m, "sec_max");
            const char *desc = mxmlElementGetAttr(m, "desc"), *link = mxmlElementGetAttr(m, "area_id_link");
            if (!id || !sec || (grp_tbl[g].area ? !link : !desc)) continue;
            c.msgs[g].push_back({util_adecstr_exact_to_ui(id), util_adecstr_exact_to_ui(sec),
                                 grp_tbl[g].area ? util_adecstr_exact_to_ui(link) : 0, desc ? desc : ""});
        }
    }
    app_info_rd_unlock();
    return c;
}

u32 area_label_get(u32 id, char *out, u32 size)
{
    if (!id) return 0;
    svc_db_qres_t q = nullptr;
    app_db_area_rec_t a;
    const u32 ok = app_db_area_rec_select(id, nullptr, nullptr, 0, 1, &q) && app_db_area_rec_fetch(&a, &q) && a.id == id;
    svc_db_qres_free(&q);
    if (ok) snprintf(out, size, "%s", a.label_str);
    return ok;
}

void msg_item_add(mxml_node_t *par, u32 *pos, const char *type, u32 num, const char *name, u32 sec_max)
{
    mxml_node_t *it = app_xml_NewElement(par, "item");
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(++*pos));
    app_xml_ElementSetAttr(it, "id", t);
    app_xml_ElementSetAttr(it, "type", type);
    u32 sec = 0;
    const u32 present = app_info_aud_present_tst(num, &sec);
    u32_add(it, "id", num);
    text_add(it, "name", name);
    u32_add(it, "present", present);
    u32_add(it, "sec", sec);
    u32_add(it, "sec_max", sec_max);
}

void audio_load(mxml_node_t *req, mxml_node_t *rsp)
{
    char names[641] = {};
    u32 allowed = 0, excluded = 0, count = 0;
    const int filter = app_term_filter_eva(req, &allowed, &excluded, names, sizeof(names), &count);
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    u32 pos = 0;
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND ena_flg = 1 AND del_flg = 0", "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q))
            if (!filter || util_pnl_dev_filter_tst(allowed, names, count, d.subcategory_str))
                msg_item_add(par, &pos, "devices", d.id, d.name_str, TERM_AUD_DEV_SEC_MAX);
    }
    svc_db_qres_free(&q);
    const cat_t c = cat_rd();
    static const char *const type_tbl[GRP_NUM] = {"events", "areas", "system"};
    for (u32 g = 0; c.loaded && g < GRP_NUM; g++)
        for (const cat_msg_t &m : c.msgs[g]) {
            char name[161] = "";
            if (g == GRP_AREAS) {
                if (!area_label_get(m.area_id, name, sizeof(name))) continue;     // its area is gone
            } else {
                app_info_str_lang_translate(m.desc.c_str(), name, sizeof(name));
            }
            msg_item_add(par, &pos, type_tbl[g], m.id, name, m.sec_max);
        }
    const u32 all = c.loaded && c.has[GRP_EVENTS] && c.has[GRP_AREAS] && c.has[GRP_SYSTEMS];
    res_add(rsp, all ? "LOADED" : "ERROR");
    app_info_xml_lang_apply(par);
}

// The first item of the request that carries an "id" attribute; NULL when none.
mxml_node_t *item_get(mxml_node_t *req)
{
    for (mxml_node_t *it = find(req, "item"); it; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND))
        if (app_xml_ElementGetAttr(it, "id")) return it;
    return nullptr;
}

// The state of the audio service once it has started; AUD_ST_NOT_READY after the wait.
u32 st_wait(u32 *sec, u16 *list, u32 *cnt)
{
    const u32 t0 = drv_mono_ms_get();
    for (u32 i = 0;; i++) {
        u32 st = AUD_ST_NOT_READY;
        *cnt = 0;
        term_aud_fn.st_get(&st, sec, list, cnt);
        if (st != AUD_ST_NOT_READY) return st;
        if (i >= TERM_AUD_ST_WAIT_MS || drv_mono_ms_get() - t0 >= TERM_AUD_ST_WAIT_MS) {
            my_printf("[TERM] audio page: the audio service did not start in %u ms\n", TERM_AUD_ST_WAIT_MS);
            return AUD_ST_NOT_READY;
        }
        term_aud_fn.sleep_ms(1);
    }
}

// One message's action; the answer's result word (NULL: none).
const char *msg_act(const char *act, u32 num, mxml_node_t *req_item, mxml_node_t *it)
{
    const u16 n16 = static_cast<u16>(num);
    if (strcmp(act, "DELETE") == 0) {
        char path[48];
        snprintf(path, sizeof(path), "%s/%05lu.wav", TERM_AUD_CUSTOM_DIR, static_cast<unsigned long>(num));
        if (unlink(path) != 0 && errno != ENOENT) {
            my_printf("[TERM] audio page: %s not deleted (%d)\n", path, errno);
            return "ERROR";
        }
        return "DELETED";
    }
    if (strcmp(act, "PLAY") == 0) return term_aud_fn.play(1, &n16, 1, 0) ? "1" : "0";
    if (strcmp(act, "REC") == 0) {
        const u32 max = app_term_audio_sec_max_get(num);
        u32 sec = util_adecstr_exact_to_ui(child_get(req_item, "sec_max"));
        if (!sec || sec > max) sec = max;           // never longer than the message allows
        if (!sec) return "0";                       // no such message
        std::error_code ec;                         // a new panel has no custom recording yet
        std::filesystem::create_directories(TERM_AUD_CUSTOM_DIR, ec);
        const u16 list[2] = {n16, static_cast<u16>(sec)};
        return term_aud_fn.act(AUD_CMD_REC, list, 2) ? "1" : "0";
    }
    if (strcmp(act, "STOP") == 0) return term_aud_fn.act(AUD_CMD_STOP, nullptr, 0) ? "1" : "0";
    if (strcmp(act, "ST_GET") == 0) {
        u32 sec = 0, cnt = 0;
        u16 list[AUD_LIST_MAX] = {};
        u32 st = st_wait(&sec, list, &cnt);
        if (st == AUD_ST_PLAYING || st == AUD_ST_RECORDING) {
            u32 mine = 0;
            // a recording's list is {number, seconds}: only its first entry names a message
            const u32 n = st == AUD_ST_RECORDING ? (cnt ? 1 : 0) : (cnt < AUD_LIST_MAX ? cnt : AUD_LIST_MAX);
            for (u32 i = 0; i < n; i++) mine |= list[i] == num;
            if (!mine) st = AUD_ST_IDLE;
        }
        u32_add(it, "st", st);
        u32_add(it, "sec", sec);
        return "1";
    }
    return nullptr;
}

}  // namespace

u32 app_term_audio_sec_max_get(u32 num)
{
    if (!num) return 0;
    const cat_t c = cat_rd();
    for (u32 g = 0; g < GRP_NUM; g++)
        for (const cat_msg_t &m : c.msgs[g])
            if (m.id == num) return m.sec_max;
    app_db_dev_rec_t d = {};
    d.id = num;
    if (num < VDEV_DEV_ID_LIMIT && app_db_dev_load(&d) && !d.del_flg && strcmp(d.category_str, "ALARM") == 0)
        return TERM_AUD_DEV_SEC_MAX;
    return 0;
}

int app_term_menu_audio_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (strcmp(act, "LOAD") == 0) {
        audio_load(req, rsp);
        return 1;
    }
    mxml_node_t *req_item = item_get(req);
    if (!req_item) {
        text_add(rsp, "desc", "");
        return 1;
    }
    const u32 num = util_adecstr_exact_to_ui(child_get(req_item, "id"));
    mxml_node_t *it = app_xml_NewElement(app_xml_NewElement(rsp, "par"), "item");
    app_xml_ElementSetAttr(it, "id", "1");
    u32_add(it, "id", num);
    if (!num || num > TERM_AUD_MSG_MAX) return 1;   // no message: nothing is done
    const char *res = msg_act(act, num, req_item, it);
    if (res) text_add(rsp, "res", res);
    text_add(rsp, "desc", "");
    return 1;
}
