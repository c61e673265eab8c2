// term_utility.cpp: the MENU page UTILITY, the installer's toolbox: backups (MOD_UTILITY),
// restores from the USB disk or an uploaded archive, the cloud update (MOD_CLOUD), firmware
// uploads in Base64 chunks (one file per session), the remote-management tunnel and its sharing
// (MOD_SSH), statistics and a live status of inputs and outputs; and the page's progress Event.
// MOD_TERM's thread.
#include "terminal/term_utility.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "devices/devices.h"
#include "network/network.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/oswriter.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "runtime/utility.h"
#include "telephony/telephony.h"
#include "terminal/term_cloud.h"
#include "terminal/term_page.h"

// Carries out the installer's maintenance requests: app_term_menu_utility_req_cfm compares the
// action word, does the work here or passes it to another module, and adds the result to the
// answer. An upload spans several requests: start opens a file for the session, each chunk appends
// decoded bytes, and stop closes it and unpacks it as an update or a backup. term_uploads keeps
// the descriptors between those requests. An unpacked upload or a finished cloud download sets
// term_cloud_ready_flg, without which CLOUD_REBOOT refuses to move the files and restart. USB and
// uploaded backups share the same restore routine.
void (*term_utility_reboot_fn)(void) = [] { prog_reboot(); };
int (*term_utility_stat_fn)(u64 *, u64 *, u64 *, u64 *, u32 *) = prog_stat_info_get;
// Set while a complete update is waiting in TERM_CLOUD_DIR. A new upload, a new download, a
// successful move and any cloud progress other than the final OK clear it.
u32 term_cloud_ready_flg;

namespace {
using namespace term_page;

// The position is the operation number of the progress indication; term_utility_ind relies on 0
// being the cloud download.
const char *const progress_op_tbl[3] = {"CLOUD_DOWNLOAD", "BACKUP", "BACKUP_REMOTE"};

// The uploads, one per session (closed: fd -1).
struct term_upload_t {
    u32 ses_id;
    int fd;
};
// An entry outlives its file: closing only sets fd to -1, the next start of the same session
// reuses the entry, and term_utility_ses_drop removes it.
std::vector<term_upload_t> term_uploads;

// The pointer leads into the vector, so it must not be kept across a push_back or an erase.
term_upload_t *upload_get(u32 ses_id)
{
    for (term_upload_t &u : term_uploads)
        if (u.ses_id == ses_id) return &u;
    return nullptr;
}
// The -1 makes a second close do nothing, and it tells later chunks and the stop that the upload
// is broken.
void upload_close(u32 ses_id)
{
    term_upload_t *u = upload_get(ses_id);
    if (u && u->fd >= 0) {
        close(u->fd);
        u->fd = -1;
    }
}

// NULL as the first text matches nothing, so a missing "par" can be passed in directly; the second
// text must exist.
bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }
bool dir_make(const char *d) { return mkdir(d, 0755) == 0 || errno == EEXIST; }

void res_only(mxml_node_t *rsp, const char *res) { text_add(rsp, "res", res); }

// ---- copies of a backup ----
// The tree src into dst (folders and regular files only; links are not followed).
u32 tree_copy(const std::string &src, const std::string &dst)
{
    if (!dir_make(dst.c_str())) return 0;
    DIR *dp = opendir(src.c_str());
    if (!dp) return 0;
    // One failed copy makes the result 0 but does not stop the loop, so as much of the tree as
    // possible arrives.
    u32 ok = 1;
    while (struct dirent *e = readdir(dp)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string s = src + "/" + e->d_name, d = dst + "/" + e->d_name;
        struct stat st;
        // lstat describes a link itself and not its target, so a link is neither folder nor
        // regular file below and is left out without counting as a failure.
        if (lstat(s.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) ok &= tree_copy(s, d);
        else if (S_ISREG(st.st_mode)) ok &= file_copy(s.c_str(), d.c_str(), 0) ? 1u : 0u;
    }
    closedir(dp);
    return ok;
}

// ---- restore ----
void restore_log(u32 ok)
{
    app_db_dev_rec_t cen = {};
    // The log entry needs the panel's own device id; if that record is not found, nothing is
    // logged.
    if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) return;
    app_db_log_save(LOG_EVE_UTILITY, cen.id, 0, ok ? 2 : 1, "", nullptr);
}

// ---- RT_INFO_GET ----
// The kind bits of the device's active runtime states.
u32 vdev_bits(u32 dev_id)
{
    char where[96];
    // A vdev_id holds the device id and a kind bit together. The first mask picks the rows of this
    // device, and the second collects their kinds into one word.
    snprintf(where, sizeof(where), "(vdev_id & %lu) = %lu AND flg <> 0", static_cast<unsigned long>(VDEV_DEV_ID_MSK),
             static_cast<unsigned long>(dev_id));
    u32 bits = 0;
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t r;
    if (app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 0, &q))
        while (app_db_exe_vdev_st_rec_fetch(&r, &q)) bits |= r.vdev_id & VDEV_EVE_MSK;
    svc_db_qres_free(&q);
    return bits;
}
u32 input_st(u32 dev_id, bool out_of_service)
{
    // The order is the priority: out of service 3, tamper 2, alarm 1, otherwise 0. An input with
    // both tamper and alarm active therefore shows 2.
    if (out_of_service) return 3;
    const u32 bits = vdev_bits(dev_id);
    if (bits & (VDEV_TAMPER_BIT | VDEV_TAMPER_A_BIT | VDEV_TAMPER_B_BIT | VDEV_TAMPER_C_BIT)) return 2;
    if (bits & VDEV_ALARM_BIT) return 1;
    return 0;
}

template <typename F> void devs_each(const char *where, const char *order, F one)
{
    // The rows are gathered and the query freed before the first callback, because callbacks run
    // queries of their own, through input_st or a nested devs_each.
    std::vector<app_db_dev_rec_t> rows;
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t d;
    if (app_db_dev_rec_select(0, where, order, 0, 0, &q))
        while (app_db_dev_rec_fetch(&d, &q)) rows.push_back(d);
    svc_db_qres_free(&q);
    for (app_db_dev_rec_t &r : rows) {
        r.tag_str[sizeof(r.tag_str) - 1] = 0;
        r.name_str[sizeof(r.name_str) - 1] = 0;
        one(r);
    }
}
void attr_u32(mxml_node_t *el, const char *name, u32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    app_xml_ElementSetAttr(el, name, t);
}

void rt_info(mxml_node_t *rsp)
{
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    u32_add(app_xml_NewElement(par, "Pow"), "st", mod_pow_st_rd() == 1 ? 1 : 0);
    u32_add(app_xml_NewElement(par, "Bat"), "perc", mod_pow_bat_perc_rd());
    // the links' status words, as the modem, the network manager and the tunnels publish them
    u32_add(app_xml_NewElement(par, "Gsm"), "signal", sys_flg_get(sys.link.gsm_bars));
    mxml_node_t *w = app_xml_NewElement(par, "Wifi");
    u32_add(w, "mode", sys_flg_get(sys.link.wifi_mode));
    u32_add(w, "online", sys_flg_get(sys.link.wifi_online_flg) ? 1 : 0);
    u32_add(w, "signal", sys_flg_get(sys.link.wifi_level));
    mxml_node_t *c = app_xml_NewElement(par, "Cloud");
    u32_add(c, "persistent_st", sys_flg_get(sys.link.ssh_st[0]));
    u32_add(c, "ondemand_st", sys_flg_get(sys.link.ssh_st[1]));

    // the wire interface: inputs ord 1..8 and 12..19, outputs ord 9 and 10
    mxml_node_t *ins = app_xml_NewElement(par, "inputs");
    app_db_dev_rec_t outs[2] = {};
    u32 out_have[2] = {};
    // The first pass only remembers the two output devices, ord 9 in outs[0] and ord 10 in
    // outs[1]; they are written after the inputs.
    devs_each("subcategory_str = 'ALA020' AND del_flg = 0 AND ord > 0", nullptr, [&](const app_db_dev_rec_t &d) {
        if (d.ord == 9 || d.ord == 10) {
            outs[d.ord - 9] = d;
            out_have[d.ord - 9] = 1;
        }
    });
    devs_each("subcategory_str = 'ALA020' AND del_flg = 0 AND ((ord >= 1 AND ord <= 8) OR (ord >= 12 AND ord <= 19))",
              "ord ASC",
              [&](const app_db_dev_rec_t &d) {
                  mxml_node_t *in = app_xml_NewElement(ins, "input");
                  // The gap between the two ranges is closed: ord 1..8 become n 0..7 and ord
                  // 12..19 become n 8..15.
                  attr_u32(in, "n", d.ord <= 8 ? d.ord - 1 : d.ord - 4);
                  app_xml_ElementSetAttr(in, "devid", d.tag_str);
                  text_add(in, "label", d.name_str);
                  u32_add(in, "st", input_st(d.id, d.par.wire.cfg_wire_in_mode == 6));
              });
    static const char *const fixed_tbl[4] = {"Out ATT", "Out ALL", "Out V1", "Out V2"};
    mxml_node_t *os = app_xml_NewElement(par, "outputs");
    for (u32 n = 0; n < 6; n++) {
        mxml_node_t *o = app_xml_NewElement(os, "output");
        attr_u32(o, "n", n);
        // Outputs 0 and 1 are named by their device record, or left empty without one; outputs 2
        // to 5 have fixed names, so n = 3 takes fixed_tbl[1], "Out ALL".
        const char *id = n >= 2 ? fixed_tbl[n - 2] : out_have[n] ? outs[n].tag_str : "";
        const char *label = n >= 2 ? fixed_tbl[n - 2] : out_have[n] ? outs[n].name_str : "";
        app_xml_ElementSetAttr(o, "devid", id);
        text_add(o, "label", label);
        u32 st = 0, sec = 0;
        if (!mod_wire_out_st_get(n, &st, &sec)) st = 0;
        // This comes after the hardware state and overrides it: an output without a device, or
        // with mode 0, shows 2. The fixed outputs never do.
        if (n < 2 && (!out_have[n] || outs[n].par.wire.wire_out_mode == 0)) st = 2;
        u32_add(o, "st", st);
    }

    mxml_node_t *bus = app_xml_NewElement(par, "BusInputs");
    u32 bn = 0;
    devs_each("(subcategory_str = 'ALA039' OR subcategory_str = 'ALA041') AND ord = 0 AND del_flg = 0", "id ASC",
              [&](const app_db_dev_rec_t &d) {
                  mxml_node_t *b = app_xml_NewElement(bus, "BusInput");
                  attr_u32(b, "n", ++bn);
                  app_xml_ElementSetAttr(b, "devid", d.tag_str);
                  char where[96];
                  snprintf(where, sizeof(where), "parent_id = %lu AND ord > 0 AND del_flg = 0",
                           static_cast<unsigned long>(d.id));
                  // The children hang on the bus device through parent_id and are numbered by
                  // their own ord, not by a running count.
                  devs_each(where, "ord ASC", [&](const app_db_dev_rec_t &ch) {
                      mxml_node_t *it = app_xml_NewElement(b, "Item");
                      attr_u32(it, "ord", ch.ord);
                      app_xml_ElementSetAttr(it, "devid", ch.tag_str);
                      attr_u32(it, "st", input_st(ch.id, !ch.ena_flg || !ch.par.sen.child_valid));
                  });
              });
    mxml_node_t *sw = app_xml_NewElement(par, "BusRfSwis");
    u32 sn = 0;
    devs_each("subcategory_str = 'ALA044' AND ord = 0 AND del_flg = 0", "id ASC", [&](const app_db_dev_rec_t &d) {
        mxml_node_t *s = app_xml_NewElement(sw, "BusRfSwi");
        attr_u32(s, "n", ++sn);
        app_xml_ElementSetAttr(s, "devid", d.tag_str);
        text_add(s, "label", d.name_str);
        u32_add(s, "st", input_st(d.id, !d.ena_flg));
    });
    res_only(rsp, "OK");
}

void stat_info(mxml_node_t *rsp)
{
    u64 mt = 0, mf = 0, rt = 0, rf = 0;
    u32 up = 0;
    if (!term_utility_stat_fn(&mt, &mf, &rt, &rf, &up)) return res_only(rsp, "KO");
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    char t[24];
    // The sizes are 64 bits wide, since a memory above 4 GiB would not fit into a u32, so they are
    // written as text here and not with u32_add.
    const struct { const char *name; u64 v; } tbl[4] = {{"mmc_size", mt}, {"mmc_free", mf}, {"ram_size", rt}, {"ram_free", rf}};
    for (const auto &e : tbl) {
        snprintf(t, sizeof(t), "%llu", static_cast<unsigned long long>(e.v));
        text_add(par, e.name, t);
    }
    u32_add(par, "up_time", up);
    res_only(rsp, "OK");
}

// ---- uploads ----
const char *fw_start(u32 ses)
{
    // An upload this session left open is closed first, before its file is removed and created
    // again under the same name.
    upload_close(ses);
    // The cloud folder is emptied just below, so an update waiting there is gone and must no
    // longer be offered for the reboot.
    term_cloud_ready_flg = 0;
    if (!dir_make(TERM_UPLOAD_DIR) || !dir_make(TERM_CLOUD_DIR)) return "KO";
    prog_dir_clean(TERM_CLOUD_DIR);
    const std::string path = term_upload_path(ses);
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "KO";
    if (term_upload_t *u = upload_get(ses)) u->fd = fd;
    else term_uploads.push_back({ses, fd});
    return "OK";
}

const char *fw_chunk(u32 ses, const char *b64)
{
    term_upload_t *u = upload_get(ses);
    if (!u || u->fd < 0) return "KO";
    // The buffer is static to keep it off the stack; it is shared by all sessions, which works
    // because chunks are handled on a single thread, one at a time.
    static u8 buf[TERM_UPLOAD_CHUNK_MAX];
    u32 len = 0;
    // A chunk that cannot be decoded, or is too big for the buffer, ends the whole upload.
    // Otherwise the following chunks would be appended behind a hole.
    if (!b64 || !util_base64_decode(buf, sizeof(buf), &len, b64, static_cast<u32>(strlen(b64)))) {
        upload_close(ses);
        return "KO";
    }
    // write may take less than it was given: if 4000 of 6000 bytes go out, the next round
    // continues at 4000. An interrupted call is repeated, and an empty chunk writes nothing and is
    // "OK".
    for (u32 off = 0; off < len;) {
        const ssize_t w = write(u->fd, buf + off, len - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            upload_close(ses);
            return "KO";
        }
        off += static_cast<u32>(w);
    }
    return "OK";
}

const char *fw_stop(u32 ses, const char *how)
{
    term_upload_t *u = upload_get(ses);
    // This has to be read before upload_close, which sets fd to -1 and would make every upload
    // look broken.
    const bool whole = u && u->fd >= 0;             // no chunk failed since the start
    upload_close(ses);
    const std::string path = term_upload_path(ses);
    if (str_is(how, "1")) {
        const u32 ok = whole && term_unpack(path.c_str(), TERM_CLOUD_DIR);
        unlink(path.c_str());
        // A partly unpacked update is cleared away, so CLOUD_REBOOT cannot pick up half of one.
        if (!ok) term_dir_empty(TERM_CLOUD_DIR);
        term_cloud_ready_flg = ok;
        return ok ? "OK" : "KO";
    }
    if (str_is(how, "2")) {
        // "2" marks a backup archive. The temporary folder is emptied first, so that
        // term_utility_restore cannot choose a backup left over from an earlier attempt.
        u32 ok = dir_make(TERM_BACKUP_TMP_DIR) && term_dir_empty(TERM_BACKUP_TMP_DIR);
        ok = ok && whole && term_unpack(path.c_str(), TERM_BACKUP_TMP_DIR);
        ok = ok && term_utility_restore((std::string(TERM_BACKUP_TMP_DIR) + "/backup").c_str());
        // The folder is emptied whether or not the restore worked, and a failure to do so turns
        // the answer into "KO".
        if (!term_dir_empty(TERM_BACKUP_TMP_DIR)) ok = 0;
        unlink(path.c_str());
        return ok ? "OK" : "KO";
    }
    // Any other value gives the upload up. The file is closed, but it stays on disk until the
    // session's next start or its drop removes it.
    return "ABORT";
}

// Every file of download/cloud/ into download/; 1 when all moved.
u32 cloud_move(void)
{
    DIR *dp = opendir(TERM_CLOUD_DIR);
    if (!dp) return 0;
    u32 ok = 1;
    while (struct dirent *e = readdir(dp)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string s = std::string(TERM_CLOUD_DIR) + "/" + e->d_name, d = std::string(TERM_UPLOAD_DIR) + "/" + e->d_name;
        // A file of the same name in the target is replaced. A failure does not stop the loop, so
        // some files may have moved even when the result is 0.
        if (rename(s.c_str(), d.c_str()) != 0) ok = 0;
    }
    closedir(dp);
    return ok;
}

void backup_send(u32 run, u32 mode)
{
    const mod_utility_backup_req_t r = {.run = run, .mode = mode};
    if (!mod_send(MOD_UTILITY, MOD_EVE_UTILITY_BACKUP, &r))
        my_printf("[TERM] app_term_menu_utility_req_cfm: backup request not sent\n");
}

}  // namespace

std::string term_upload_path(u32 ses_id)
{
    // The session id keeps simultaneous uploads apart: session 7 writes to "zel_upgrade_7.tar".
    return std::string(TERM_UPLOAD_DIR) + "/zel_upgrade_" + std::to_string(ses_id) + ".tar";
}

void term_utility_ses_drop(u32 ses_id)
{
    for (size_t i = 0; i < term_uploads.size(); i++)
        if (term_uploads[i].ses_id == ses_id) {
            if (term_uploads[i].fd >= 0) close(term_uploads[i].fd);
            unlink(term_upload_path(ses_id).c_str());
            // The erase shifts the later entries, so the loop must not go on; fw_start keeps a
            // single entry per session, so nothing is missed.
            term_uploads.erase(term_uploads.begin() + static_cast<long>(i));
            return;
        }
}

u32 term_utility_best_dir(const char *base, char *name)
{
    // The caller provides at least 15 bytes. Starting from an empty name, any valid one is
    // greater, and an empty name at the end means that none was found.
    name[0] = 0;
    DIR *dp = opendir(base);
    if (!dp) return 0;
    while (struct dirent *e = readdir(dp)) {
        // Accepted names have 14 digits each, so text order is also number order and the greatest
        // one wins.
        if (!utility_name_tst(e->d_name, 0) || strcmp(e->d_name, name) <= 0) continue;
        struct stat st;
        if (stat((std::string(base) + "/" + e->d_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        memcpy(name, e->d_name, 15);                // 14 digits and the end
    }
    closedir(dp);
    return name[0] != 0;
}

u32 term_utility_restore(const char *base)
{
    char name[15];
    if (!term_utility_best_dir(base, name)) return 0;
    const std::string b = std::string(base) + "/" + name;
    // The database comes first: if it cannot be copied, the function ends before the present tvcc
    // and audio files are touched.
    if (!dir_make(TERM_UPLOAD_DIR) || !file_copy((b + "/data/pnl.db").c_str(), "download/pnl.db", 0)) {
        my_printf("[TERM] term_utility_restore: %s: database not copied\n", name);
        return 0;
    }
    // The folders are cleaned before copying so that old files do not mix with the restored ones.
    // The two tree copies do not affect the result; the database and fact_rst_cnt.txt decide it.
    prog_dir_clean("tvcc");
    tree_copy(b + "/tvcc", "tvcc");
    prog_dir_clean("custom/audio/wav");
    tree_copy(b + "/custom", "custom");
    return file_copy((b + "/fact_rst_cnt.txt").c_str(), "fact_rst_cnt.txt", 0) ? 1 : 0;
}

int app_term_menu_utility_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    const char *par = child_get(req, "par");
    const u32 ses = term_var.cur_ses_id;
    if (str_is(act, "BACKUP") || str_is(act, "BACKUP_REMOTE")) {
        backup_send(1, str_is(act, "BACKUP") ? UTILITY_MODE_USB : UTILITY_MODE_ZIP);
        res_add(rsp, "BACKING_UP");
    } else if (str_is(act, "BACKUP_REMOTE_ABORT")) {
        backup_send(0, UTILITY_MODE_ZIP);
        res_add(rsp, "OK");
    } else if (str_is(act, "RESTORE")) {
        u32 ok = 0;
        if (prog_usb_mount(1, USB_USER_TERM)) {
            // The disk is released again whatever the restore returned. A failed mount leaves ok
            // at 0 and is logged as a failed restore too.
            ok = term_utility_restore(path_map(TERM_USB_BACKUP_DIR).c_str());
            prog_usb_mount(0, USB_USER_TERM);
        }
        restore_log(ok);
        res_only(rsp, ok ? "OK" : "KO");
    } else if (str_is(act, "CLOUD_CHECK")) {
        res_only(rsp, mod_cloud_update_check() ? "OK" : "NONE");
    } else if (str_is(act, "CLOUD_DOWNLOAD_START") || str_is(act, "CLOUD_DOWNLOAD_ABORT")) {
        const u32 start = str_is(act, "CLOUD_DOWNLOAD_START");
        // Only a start makes the waiting update invalid; an abort leaves the flag as it is.
        if (start) term_cloud_ready_flg = 0;
        res_only(rsp, mod_cloud_update_start(start) ? "OK" : "KO");
    } else if (str_is(act, "CLOUD_REBOOT")) {
        // The move is tried only when an update is ready. If it fails, the flag stays set and the
        // request can be repeated. The comma sends the answer and then returns 1.
        if (!term_cloud_ready_flg || !cloud_move()) return res_only(rsp, "KO"), 1;
        term_cloud_ready_flg = 0;
        term_utility_reboot_fn();
    } else if (str_is(act, "TELEGEST_START")) {
        const u32 port = num(par);
        // Port 0, which also stands for a missing number, is refused without calling the tunnel
        // module.
        res_only(rsp, port && mod_ssh_ena(1, 1, port) ? "OK" : "KO");
    } else if (str_is(act, "TELEGEST_STOP")) {
        mod_ssh_ena(0, 1, 0);
        res_only(rsp, "OK");
    } else if (str_is(act, "TELEGEST_SHARE_ENA") || str_is(act, "TELEGEST_SHARE_DIS")) {
        mod_ssh_share_by_mail_set(str_is(act, "TELEGEST_SHARE_ENA"));
        res_only(rsp, "OK");
    } else if (str_is(act, "TELEGEST_SHARE_REFRESH")) {
        mod_ssh_share_by_mail_refresh();
        res_only(rsp, "OK");
    } else if (str_is(act, "FW_UPGRADE_START")) {
        res_only(rsp, fw_start(ses));
    } else if (str_is(act, "FW_UPGRADE_CHUNK")) {
        res_only(rsp, fw_chunk(ses, par));
    } else if (str_is(act, "FW_UPGRADE_STOP")) {
        res_only(rsp, fw_stop(ses, par));
    } else if (str_is(act, "STAT_INFO_GET")) {
        stat_info(rsp);
    } else if (str_is(act, "RT_INFO_GET")) {
        rt_info(rsp);
    } else if (str_is(act, "REBOOT")) {
        term_utility_reboot_fn();
    }
    return 1;
}

int app_term_menu_utility_update_progress_ind(mxml_node_t *eve, u32 state, u32 current, u32 total, u32 operation,
                                              const char *text)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "page", "UTILITY");
    // An operation number beyond the table gives an empty "act" instead of a read past its end.
    text_add(eve, "act", operation < 3 ? progress_op_tbl[operation] : "");
    // State 0 carries the two counters, 1 the closing text and 2 just "KO"; any other state leaves
    // "res" out.
    if (state == 0) {
        text_add(eve, "res", "PROGRESS");
        mxml_node_t *par = app_xml_NewElement(eve, "par");
        u32_add(par, "current", current);
        u32_add(par, "total", total);
    } else if (state == 1) {
        text_add(eve, "res", "OK");
        text_add(eve, "desc", text ? text : "");
    } else if (state == 2) {
        text_add(eve, "res", "KO");
    }
    return 1;
}

int term_utility_ind(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind)
{
    if (kind != TERM_IND_UTILITY_PROGRESS) return 0;
    u32 v[4];
    // The payload starts with four u32: state, current, total and operation. The text follows from
    // byte 16.
    memcpy(v, ind->pay, sizeof(v));
    char text[MOD_TERM_IND_PAY_SIZE - 16 + 1];
    // The precision limits the read to the rest of the payload, so the text may fill it completely
    // without a terminating zero.
    snprintf(text, sizeof(text), "%.*s", static_cast<int>(sizeof(text) - 1), reinterpret_cast<const char *>(ind->pay + 16));
    // Only operation 0 touches the flag: state 1 sets it and every other state, plain progress
    // included, clears it. Backup progress, operations 1 and 2, leaves a waiting update alone.
    if (v[3] == 0 && v[0] == 1) term_cloud_ready_flg = 1;               // the cloud's download ended OK
    else if (v[3] == 0) term_cloud_ready_flg = 0;
    return app_term_menu_utility_update_progress_ind(eve, v[0], v[1], v[2], v[3], text);
}
