// term_cloud.cpp: the cloud exchange. The panel's four Requests to the cloud (INFO, REGISTER, FILE,
// DELETE), the handlers of the cloud's answers (the available versions, a downloaded component,
// the registration, the removal of unlinked phones, an update's failure), the client request
// FILE, and the Events addressed to the cloud and the apps: alarm pushes with snapshots, remote
// assistance, connected users, errors, the configuration. MOD_TERM's thread.
#include "terminal/term_cloud.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "terminal/term_page.h"

// images_append copies this limit into its running budget at the start of each call, so a changed
// value counts from the next push with snapshots.
u32 term_cloud_pic_max = TERM_CLOUD_PIC_MAX;
// The answer handlers report through this pointer: a component index 0..11 once its file is
// stored, or TERM_CLOUD_FILE_FAILED. app_term_file_rsp calls it exactly once on each of its paths.
void (*term_cloud_file_signal_fn)(u32 index) = mod_cloud_update_file_signal;
void (*term_cloud_registered_set_fn)(u32 flg) = mod_cloud_registered_set;

namespace {
using namespace term_page;

// One software component. Its row number in comp_tbl is the component number used everywhere else:
// in the FILE request, in sys.cloud_ver and in the signal after a download.
struct comp_desc_t {
    const char *file_type;          // FILE "Type"
    const char *info_el;            // element of the INFO answer
    char letter;                    // the downloaded file: letter, five digits, ext
    const char *ext;
};
// The row order is part of the interface, because the same index selects sys.cloud_ver.str and
// .num and arrives in the payload of event 111. Moving a row would store one component's version
// under another and give its file the wrong letter.
const comp_desc_t comp_tbl[TERM_CLOUD_COMP_NUM] = {
    {"CATALOG", "Catalog", 'd', ""},           {"LANGUAGE", "Language", 'l', ".tar.gz"},
    {"APPLICATION", "Application", 'a', ""},   {"UBOOT", "UBoot", 'b', ".bin"},
    {"CARRIER", "Carrier", 'c', ""},           {"GENERIC_PACKAGE", "Generic", 'g', ".tar.gz"},
    {"ROOTFS_PATCH", "RootFs", 'p', ".tar.gz"}, {"KERNEL", "Kernel", 'k', ""},
    {"QT", "QT", 'q', ""},                     {"LOADER", "Loader", 't', ""},
    {"VOCAL_PACKAGE", "Vocal", 'v', ".tar.gz"}, {"WEB", "Web", 'w', ".tar.gz"},
};

// The push kinds: the Event's "Type" and the event-log code of its message.
struct push_desc_t {
    const char *type;
    u32 log_code;
};
// Indexed by push kind, which is also the bit number tested in a user's cld_msk. Kind 6, for
// example, is sent as ALARM_TAMPER with the message of log code 19, to users with bit 64 set.
const push_desc_t push_tbl[TERM_CLOUD_PUSH_KIND_NUM] = {
    {"ALARM_GENERIC", 7},    {"ALARM_GENERIC", 8},   {"ALARM_GENERIC", 7},    {"ALARM_INTRUSION", 1},
    {"ALARM_INTRUSION", 1},  {"ALARM_INTRUSION", 1}, {"ALARM_TAMPER", 19},    {"ALARM_MEDICAL", 45},
    {"ALARM_PANIC", 46},     {"ALARM_ROBBERY", 47},  {"ALARM_GENERIC", 3},    {"ALARM_GENERIC", 13},
    {"ALARM_GENERIC", 21},   {"ALARM_GENERIC", 14},  {"ALARM_GENERIC", 32},   {"ALARM_DOMO_KO", 48},
    {"ALARM_GENERIC", 17},   {"ALARM_GENERIC", 145}, {"ALARM_GENERIC", 146},  {"ALARM_GENERIC", 15},
};

// A NULL first argument compares as different, so values from absent elements or attributes can be
// passed directly. The second argument must be a real string.
bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }
bool apk_kind(const char *kind) { return str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD"); }

// Reads one payload word in the machine's byte order. memcpy is used because the payload is raw
// bytes and off need not suit a u32's alignment; the caller must keep off + 4 within the payload.
u32 pay_u32(const mod_term_ind_t *ind, u32 off)
{
    u32 v = 0;
    memcpy(&v, ind->pay + off, 4);
    return v;
}

void web_del(mxml_node_t *eve) { mxmlElementDeleteAttr(eve, "__com_target_family_web"); }
void apk_add(mxml_node_t *eve) { app_xml_ElementSetAttr(eve, "__com_target_family_apk", ""); }
void cloud_add(mxml_node_t *eve) { app_xml_ElementSetAttr(eve, "__com_target_family_cloud", ""); }
// The Event is numbered with the next sequence value once sent: that is what the cloud checks.
void eve_auth(mxml_node_t *eve) { mod_cloud_event_auth_append(eve, term_var.seq + 1); }

// The last element name at any depth under top; NULL when none.
mxml_node_t *last_find(mxml_node_t *top, const char *name)
{
    // The search resumes from each match and stays under top, so the match left at the end is the
    // last one in document order.
    mxml_node_t *last = nullptr;
    for (mxml_node_t *n = find(top, name); n; n = mxmlFindElement(n, top, name, nullptr, nullptr, MXML_DESCEND))
        last = n;
    return last;
}

// The configuration document in Base64 as the text of el (empty when it cannot be built), also
// saved to its RAM-disk copy. users 0: without the users (personal data) and no copy saved.
void cfg_append(mxml_node_t *el, u32 for_app, u32 users, const char *who)
{
    char *cfg = nullptr;
    if (app_info_cfg_create(&cfg, for_app, users) && cfg) {
        const u32 len = static_cast<u32>(strlen(cfg));
        term_b64_append(el, cfg, len);
        // The text is already in el at this point, so a failed copy is only logged and the answer
        // or Event still carries the configuration.
        if (users && !app_info_save_configuration_ramdisk(cfg, len, for_app))
            my_printf("[TERM] %s: configuration copy not saved\n", who);
    } else {
        app_xml_NewText(el, 0, "");
    }
    // Placed after both branches so that a buffer left behind by a failed build is released as
    // well.
    if (cfg) my_free(cfg);
}

// 1 when name is a snapshot file inside the snapshot folder (no "..", no link leading out).
bool snap_path_ok(const char *name)
{
    const std::string f(name);
    // The test on the text comes first: the name must begin with the folder and hold no "..".
    // Links can't be seen in the text, so the resolved paths are compared below.
    if (f.rfind(APP_DB_LOG_IMA_DIR, 0) != 0 || f.find("..") != std::string::npos) return false;
    char dir[PATH_MAX], real[PATH_MAX];
    if (!realpath(APP_DB_LOG_IMA_DIR, dir) || !realpath(f.c_str(), real)) return true;   // unreadable: empty
    const size_t n = strlen(dir);
    // The character after the prefix must be a slash, otherwise a sibling folder would pass: with
    // the folder at /x/tvcc, the path /x/tvcc2/a.jpg shares the prefix but has '2' at that
    // position.
    return strncmp(real, dir, n) == 0 && real[n] == '/';
}

// Adds the snapshots of one log record in id order. A cam_id of 0 takes the pictures of every
// camera, another value only those of that device.
void images_append(mxml_node_t *eve, u32 log_id, u32 cam_id)
{
    mxml_node_t *ims = app_xml_NewElement(eve, "Images");
    // The longer of the two conditions takes 43 characters with two ten-digit numbers, so 64 bytes
    // hold either; a longer condition needs a larger buffer.
    char where[64];
    if (cam_id)
        snprintf(where, sizeof(where), "log_id = %lu AND dev_id = %lu", static_cast<unsigned long>(log_id),
                 static_cast<unsigned long>(cam_id));
    else
        snprintf(where, sizeof(where), "log_id = %lu", static_cast<unsigned long>(log_id));
    svc_db_qres_t q = nullptr;
    app_db_log_ima_rec_t im;
    u32 first = 1, budget = term_cloud_pic_max, cut = 0;
    if (app_db_log_ima_rec_select(0, where, "id ASC", 0, 0, &q))
        while (app_db_log_ima_rec_fetch(&im, &q)) {
            im.filename_str[sizeof(im.filename_str) - 1] = 0;
            // "idCamera" is set once, from the first row, even if that row's picture is then
            // skipped. It stays absent when the row has no device or the device can't be loaded.
            if (first) {
                first = 0;
                app_db_dev_rec_t cam = {};
                cam.id = im.dev_id;
                if (im.dev_id && app_db_dev_load(&cam)) app_xml_ElementSetAttr(ims, "idCamera", cam.tag_str);
            }
            if (!snap_path_ok(im.filename_str)) {
                my_printf("[TERM] app_term_cloud_alarm_dev_ind: snapshot \"%s\" outside tvcc/ skipped\n", im.filename_str);
                continue;
            }
            // budget and cut are passed by address, so the byte limit and the count of omitted
            // pictures apply to the whole push and not to one picture.
            term_file_b64_append(app_xml_NewElement(ims, "Image"), im.filename_str, &budget, &cut);
        }
    svc_db_qres_free(&q);
    if (cut)
        my_printf("[TERM] app_term_cloud_alarm_dev_ind: %lu pictures left out past %u bytes\n",
                  static_cast<unsigned long>(cut), term_cloud_pic_max);
}

// The names of the users to push to, joined by ",", within TERM_CLOUD_TARGETS_MAX characters.
std::string targets_get(u32 push_kind, u32 area_msk)
{
    char where[256];
    my_sprintf(where,
               "NOT ((cld_msk & %lu) = 0) AND NOT (((area_ins_msk | area_dis_msk) & %lu) = 0) AND del_flg = 0 AND "
               "ena_flg = 1 AND app_ena_flg = 1",
               static_cast<unsigned long>(1ul << push_kind), static_cast<unsigned long>(area_msk));
    std::string out;
    svc_db_qres_t q = nullptr;
    app_db_user_rec_t u;
    if (app_db_user_rec_select(0, where, "id ASC", 0, 0, &q))
        while (app_db_user_rec_fetch(&u, &q)) {
            u.name_str[sizeof(u.name_str) - 1] = 0;
            const size_t add = strlen(u.name_str) + (out.empty() ? 0 : 1);
            // add includes the comma. A name that doesn't fit is left out whole and the loop goes
            // on, since a shorter one may still fit: after 250 characters, a name of 10 would make
            // 261 and is skipped, while one of 5 makes exactly 256 and is taken.
            if (!u.name_str[0] || out.size() + add > TERM_CLOUD_TARGETS_MAX) continue;
            if (!out.empty()) out += ',';
            out += u.name_str;
        }
    svc_db_qres_free(&q);
    return out;
}

}  // namespace

// ---- the panel's Requests ----
int app_term_info_req(mxml_node_t *req)
{
    app_xml_ElementSetAttr(req, "type", "INFO");
    return 1;
}

int app_term_register_req(mxml_node_t *req)
{
    app_xml_ElementSetAttr(req, "type", "REGISTER");
    char sn[sizeof(sys.short_sn_str)];
    snprintf(sn, sizeof(sn), "%s", sys.short_sn_str);
    text_add(req, "SerialNumber", sn);
    char brand[8];
    // The number is sent with at least two digits, so 6 goes out as "06".
    snprintf(brand, sizeof(brand), "%02lu", 6ul);
    text_add(req, "Brand", brand);
    return 1;
}

int app_term_file_req(mxml_node_t *req, u32 comp)
{
    // comp can come straight from an event payload, so it is checked before it indexes the table.
    if (comp >= TERM_CLOUD_COMP_NUM) return 0;
    app_xml_ElementSetAttr(req, "type", "FILE");
    text_add(req, "Type", comp_tbl[comp].file_type);
    return 1;
}

// Lists the phones that no user owns. They stay selected until app_term_apk_del_rsp marks them as
// deleted, so a request whose answer never arrives is simply repeated with the same phones by the
// next one.
int app_term_apk_del_req(mxml_node_t *req)
{
    svc_db_qres_t q = nullptr;
    app_db_apk_rec_t a;
    mxml_node_t *ents = nullptr;
    if (app_db_apk_rec_select(0, "del_flg = 0 AND user_id = 0", "id ASC", 0, 0, &q))
        while (app_db_apk_rec_fetch(&a, &q)) {
            a.sn_str[sizeof(a.sn_str) - 1] = 0;
            // The type and the list are added only at the first phone. Without any phone the
            // request is left as it came and the result is 0.
            if (!ents) {
                app_xml_ElementSetAttr(req, "type", "DELETE");
                ents = app_xml_NewElement(req, "Entities");
                app_xml_ElementSetAttr(ents, "type", "DEVICE");
            }
            app_xml_ElementSetAttr(app_xml_NewElement(ents, "Entity"), "id", a.sn_str);
        }
    svc_db_qres_free(&q);
    return ents ? 1 : 0;
}

int term_cloud_req_build(mxml_node_t *req, const mod_term_ind_t *rec)
{
    switch (rec->kind) {
    case 0: return app_term_info_req(req);
    case 1: return app_term_register_req(req);
    case 2: return app_term_file_req(req, pay_u32(rec, 0));
    case 3: return app_term_apk_del_req(req);
    default: return 0;
    }
}

// ---- the cloud's answers ----
int app_term_info_rsp(mxml_node_t *rsp)
{
    // The texts are gathered from the XML before the mutex is taken, so the lock covers only the
    // number conversion and the copying. An element that is missing or has 16 characters or more
    // leaves its entry blank.
    char txt[TERM_CLOUD_COMP_NUM][16] = {};
    for (u32 i = 0; i < TERM_CLOUD_COMP_NUM; i++) {
        const char *v = child_get(rsp, comp_tbl[i].info_el);
        if (v && strlen(v) < sizeof(txt[i])) snprintf(txt[i], sizeof(txt[i]), "%s", v);
    }
    sys_guard g(SYS_MUTEX_VER);
    for (u32 i = 0; i < TERM_CLOUD_COMP_NUM; i++) {
        u32 num = 0;
        // A component without a usable version keeps the values it had, so a partial answer never
        // erases what an earlier one stored.
        if (!txt[i][0] || !util_pnl_ver_str_to_ui(txt[i], &num)) continue;
        // Text and number change under the same lock, so a reader holding SYS_MUTEX_VER sees a
        // matching pair.
        memcpy(sys.cloud_ver.str[i], txt[i], sizeof(sys.cloud_ver.str[i]));     // 7 characters and the end
        sys.cloud_ver.num[i] = num;
    }
    return 1;
}

u32 term_cloud_file_name(char *dst, u32 size, u32 comp, const char *ver)
{
    if (comp >= TERM_CLOUD_COMP_NUM || !ver || !util_pnl_ver_str_to_ui(ver, nullptr)) return 0;
    // Takes the digits and drops the two dots: component 1 with version "1.02.03" gives 10203 and
    // the name download/cloud/l10203.tar.gz. The fixed positions are valid only because the
    // version check above has accepted the text. The array has no terminating zero, hence the
    // "%.5s" in the format.
    const char d[5] = {ver[0], ver[2], ver[3], ver[5], ver[6]};
    for (char c : d)
        if (c < '0' || c > '9') return 0;
    const int n = snprintf(dst, size, "%s/%c%.5s%s", TERM_CLOUD_DIR, comp_tbl[comp].letter, d, comp_tbl[comp].ext);
    // snprintf returns the length it needed, so a result of size or more means the name was cut,
    // and a cut name counts as a failure.
    return n > 0 && static_cast<u32>(n) < size;
}

int save_file_from_base64_str(const char *path, const char *b64)
{
    if (!path || !b64 || strlen(path) >= 256) return 0;
    const u32 src_len = static_cast<u32>(strlen(b64));
    u32 len = 0;
    // The first pass has no output buffer and only yields the decoded length, which sizes the
    // allocation for the second pass.
    if (!util_base64_decode(nullptr, 0, &len, b64, src_len)) {
        my_printf("[TERM] save_file_from_base64_str: %s: not Base64\n", path);
        return 0;
    }
    // At least one byte is requested, since an allocation of zero bytes may give NULL and would
    // then be taken for a lack of memory.
    u8 *buf = static_cast<u8 *>(my_malloc(len ? len : 1));
    if (!buf) return 0;
    int ok = util_base64_decode(buf, len, &len, b64, src_len);
    // The file is opened only after the decoding has succeeded. Opening truncates it, so bad text
    // must not get this far or it would empty a file already there.
    const int fd = ok ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    ok = fd >= 0;
    // write may accept only part of the data, so the loop continues from what was taken. An
    // interrupted call is repeated; a result of 0 counts as an error, otherwise the loop might
    // never end.
    for (u32 off = 0; ok && off < len;) {
        const ssize_t w = write(fd, buf + off, len - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = 0;
        else off += static_cast<u32>(w);
    }
    // Some file systems report a failed write only at close, so an error here also makes the file
    // invalid.
    if (fd >= 0 && close(fd) != 0) ok = 0;
    my_free(buf);
    if (!ok) {
        my_printf("[TERM] save_file_from_base64_str: %s not written\n", path);
        // fd still tells whether the open succeeded. If it did not, nothing was written and
        // whatever exists under that path is left alone.
        if (fd >= 0) unlink(path);
    }
    return ok;
}

// Stores a downloaded component and signals the outcome. The answer's type selects the component,
// but the version in the file name comes from sys.cloud_ver, so an INFO answer must have been
// handled before a FILE answer can be stored.
int app_term_file_rsp(mxml_node_t *rsp)
{
    const char *type = child_get(rsp, "Type");
    const char *file = child_get(rsp, "File");
    // The parent folder has to be made first. An existing folder is fine, and another error is
    // only logged because the open that follows will then fail and signal the failure.
    if ((mkdir("download", 0755) != 0 && errno != EEXIST) || (mkdir(TERM_CLOUD_DIR, 0755) != 0 && errno != EEXIST))
        my_printf("[TERM] app_term_file_rsp: %s not made\n", TERM_CLOUD_DIR);
    u32 comp = TERM_CLOUD_COMP_NUM;
    for (u32 i = 0; i < TERM_CLOUD_COMP_NUM; i++)
        if (str_is(type, comp_tbl[i].file_type)) comp = i;
    if (comp == TERM_CLOUD_COMP_NUM) {
        term_cloud_file_signal_fn(TERM_CLOUD_FILE_FAILED);
        return 1;
    }
    // The version is copied out so that the mutex isn't held while the file is decoded and
    // written.
    char ver[sizeof(sys.cloud_ver.str[0])];
    {
        sys_guard g(SYS_MUTEX_VER);
        snprintf(ver, sizeof(ver), "%s", sys.cloud_ver.str[comp]);
    }
    char path[64];
    if (!term_cloud_file_name(path, sizeof(path), comp, ver) || !save_file_from_base64_str(path, file ? file : "")) {
        my_printf("[TERM] app_term_file_rsp: %s (version \"%s\") not stored\n", comp_tbl[comp].file_type, ver);
        term_cloud_file_signal_fn(TERM_CLOUD_FILE_FAILED);
        return 1;
    }
    term_cloud_file_signal_fn(comp);
    return 1;
}

// The content isn't examined: the arrival of this answer is what marks the panel as registered.
int app_term_register_rsp(mxml_node_t * /*rsp*/)
{
    term_cloud_registered_set_fn(1);
    return 1;
}

// Marks the phones that the cloud confirms as removed. An answer without a list of type DEVICE
// changes nothing.
int app_term_apk_del_rsp(mxml_node_t *rsp)
{
    mxml_node_t *ents = find(rsp, "Entities");
    if (!ents || !str_is(app_xml_ElementGetAttr(ents, "type"), "DEVICE")) return 1;
    for (mxml_node_t *e = find(ents, "Entity"); e; e = mxmlFindElement(e, ents, "Entity", nullptr, nullptr, MXML_DESCEND)) {
        const char *id = app_xml_ElementGetAttr(e, "id");
        // An id longer than the column can't belong to a stored phone. Skipping it also keeps the
        // statement within the sql buffer.
        if (!id || strlen(id) >= sizeof(app_db_apk_rec_t::sn_str)) continue;
        char sql[256];
        // The user_id condition is repeated from the request, so a phone linked to a user in the
        // meantime is kept. %q doubles the quotes inside the id, which keeps it a single SQL
        // string.
        my_sprintf(sql, "UPDATE tbl_apk SET del_flg = 1 WHERE del_flg = 0 AND user_id = 0 AND sn_str='%q'", id);
        if (!svc_db_exec(sql, nullptr)) my_printf("[TERM] app_term_apk_del_rsp: phone not removed\n");
    }
    return 1;
}

// The answer isn't examined, so each error that reaches this handler is reported as a failed
// download.
int app_term_error_rsp(mxml_node_t * /*rsp*/)
{
    term_cloud_file_signal_fn(TERM_CLOUD_FILE_FAILED);
    return 1;
}

// ---- the client request FILE ----
int app_term_file_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    // The configuration is sent only if the last "Type" in the request asks for it. Its form
    // depends on whether the source is an app, and the users are included only if the current
    // session has the private right. The pairing burst follows for every type.
    mxml_node_t *t = last_find(req, "Type");
    if (t && str_is(app_xml_get_element_value(t), "CONFIGURATION"))
        cfg_append(app_xml_NewElement(rsp, "File"), apk_kind(app_xml_ElementGetAttr(req, "__com_source_type")),
                   term_right_private_tst(term_ses_cur()), "app_term_file_req_cfm");
    term_pairing_burst();
    return 1;
}

// ---- the Events ----
int app_term_cloud_alarm_dev_ind(mxml_node_t *eve, u32 dev_id, u32 log_id, u32 push_kind, u32 area_msk, u32 cam_id)
{
    cloud_add(eve);
    eve_auth(eve);
    if (push_kind >= TERM_CLOUD_PUSH_KIND_NUM) return 1;
    app_db_dev_rec_t d = {};
    d.id = dev_id;
    // A dev_id of 0 stands for the panel itself, which is looked up as ALARM / ALA001.
    if (dev_id ? !app_db_dev_load(&d) : !app_db_dev_unique_info_get(&d, "ALARM", "ALA001")) return 1;
    const push_desc_t &p = push_tbl[push_kind];
    app_xml_ElementSetAttr(eve, "type", "ALARM");
    text_add(eve, "Device", d.tag_str);
    text_add(eve, "Type", p.type);
    if (log_id) {
        images_append(eve, log_id, cam_id);
        return 1;
    }
    const std::string targets = targets_get(push_kind, area_msk);
    // With nobody to notify, the Event keeps its device and type but gets no "PushNotification".
    if (targets.empty()) return 1;
    char desc[257] = "", tr[257] = "";
    // If the translation fails, the untranslated description is kept. desc and tr must stay the
    // same size, because the whole array is copied.
    if (app_info_log_eve_id_to_desc_str(desc, sizeof(desc), p.log_code) &&
        app_info_str_lang_translate(desc, tr, sizeof(tr)))
        memcpy(desc, tr, sizeof(desc));
    app_db_dev_rec_t cen = {};
    // The panel's name ends the message, as in "description - name". When it can't be loaded, the
    // part after the dash stays blank.
    if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) cen.name_str[0] = 0;
    cen.name_str[sizeof(cen.name_str) - 1] = 0;
    const std::string msg = std::string(desc) + " - " + cen.name_str;
    mxml_node_t *pn = app_xml_NewElement(eve, "PushNotification");
    text_add(pn, "Message", msg.c_str());
    text_add(pn, "Targets", targets.c_str());
    return 1;
}

int app_term_configuration_ind(mxml_node_t *eve)
{
    web_del(eve);
    apk_add(eve);
    cloud_add(eve);
    app_xml_ElementSetAttr(eve, "type", "CONFIGURATION");
    char ver[16];
    {
        sys_guard g(SYS_MUTEX_VER);
        snprintf(ver, sizeof(ver), "%s", sys.info.cfg_ver_str);
    }
    text_add(eve, "Version", ver);
    // Both flags are fixed at 1, unlike in the FILE answer, where they depend on who asks: the
    // apps and the cloud receive one and the same document, users included.
    cfg_append(app_xml_NewElement(eve, "File"), 1, 1, "app_term_configuration_ind");
    return 1;
}

int app_term_cloud_telegest_ind(mxml_node_t *eve, u32 start, u32 permanent, const char *token)
{
    web_del(eve);
    cloud_add(eve);
    eve_auth(eve);
    // The end of a remote access is told by the type alone; firmware, pin, token and permanence
    // belong only to the start.
    if (!start) {
        app_xml_ElementSetAttr(eve, "type", "REMOTE_ACCESS_END");
        return 1;
    }
    app_xml_ElementSetAttr(eve, "type", "REMOTE_ACCESS_START");
    char fw[16], pin[sizeof(sys.short_sn_str)];
    {
        sys_guard g(SYS_MUTEX_VER);
        snprintf(fw, sizeof(fw), "%s", sys.local_ver.str[SYS_VER_WEB]);
    }
    snprintf(pin, sizeof(pin), "%s", sys.short_sn_str);
    text_add(eve, "Firmware", fw);
    text_add(eve, "Pin", pin);
    text_add(eve, "Token", token ? token : "");
    text_add(eve, "Permanent", permanent ? "true" : "false");
    return 1;
}

int app_term_cloud_users_connected_ind(mxml_node_t *eve, u32 local, u32 remote)
{
    web_del(eve);
    apk_add(eve);
    cloud_add(eve);
    eve_auth(eve);
    app_xml_ElementSetAttr(eve, "type", "USERS_CONNECTED");
    u32_add(eve, "Local", local);
    u32_add(eve, "Remote", remote);
    return 1;
}

int app_term_cloud_errors_ind(mxml_node_t *eve, const s32 *codes, u32 count)
{
    web_del(eve);
    cloud_add(eve);
    eve_auth(eve);
    app_xml_ElementSetAttr(eve, "type", "ERRORS");
    mxml_node_t *errs = app_xml_NewElement(eve, "Errors");
    // Three is the size of the array that term_cloud_ind_always passes. The count comes from the
    // payload, so a larger one must not lead the loop past the array.
    for (u32 i = 0; i < count && i < 3; i++) {
        mxml_node_t *e = app_xml_NewElement(errs, "Error");
        char c[16];
        // Codes have at least two digits, so 5 becomes "05". A negative code is printed as its
        // unsigned 32-bit value, -1 as 4294967295, which still fits the buffer.
        snprintf(c, sizeof(c), "%02lu", static_cast<unsigned long>(static_cast<u32>(codes[i])));
        app_xml_ElementSetAttr(e, "code", c);
        app_xml_ElementSetAttr(e, "msg", "@MSG_CLOUD_WARN_ID");     // translated before sending
    }
    return 1;
}

int term_cloud_ind_always(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind)
{
    switch (kind) {
    case TERM_IND_CONFIGURATION: return app_term_configuration_ind(eve);
    case TERM_IND_CLOUD_TELEGEST: {
        // The token takes the payload from byte 8 to its end and may fill it without a terminating
        // zero. The precision stops the read at the payload's end, and the extra byte holds the
        // terminator.
        char token[MOD_TERM_IND_PAY_SIZE - 8 + 1];
        snprintf(token, sizeof(token), "%.*s", static_cast<int>(sizeof(token) - 1),
                 reinterpret_cast<const char *>(ind->pay + 8));
        return app_term_cloud_telegest_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4), token);
    }
    case TERM_IND_CLOUD_USERS_CONNECTED: return app_term_cloud_users_connected_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4));
    case TERM_IND_CLOUD_ERRORS: {
        // The three codes occupy bytes 0 to 11 and their count follows at byte 12; the sender has
        // to use the same layout.
        s32 codes[3];
        memcpy(codes, ind->pay, sizeof(codes));
        return app_term_cloud_errors_ind(eve, codes, pay_u32(ind, 12));
    }
    default: return 0;
    }
}

int term_cloud_ind_idle(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind)
{
    if (kind != TERM_IND_CLOUD_PUSH) return 0;
    // The payload holds five words in the order of the parameters: device, log record, push kind,
    // area mask and camera.
    return app_term_cloud_alarm_dev_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4), pay_u32(ind, 8), pay_u32(ind, 12),
                                        pay_u32(ind, 16));
}
