// mod_bus_fw.cpp: firmware updates of the bus interface ("bus.bin", PDU 73) and of the display
// keypads ("vodrel_NN.bin", PDU 104), in 128-byte chunks, with the panel held in maintenance. An
// image is read whole and checked (size, trailer, chunk count) before its first chunk goes out, so
// a bad file never leaves a device erased. The interface update runs on MOD_BUS's thread, a keypad
// update on it or on the terminal's keypad-pairing worker, one at a time; each blocks its thread and
// every wait is bounded (each request by the co-processor link's time-out, the run by BUS_FW_RUN_MAX_MS). An
// update due while an area is armed waits until every area is disarmed (see bus_fw_pending_proc).
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <vector>
#include "devices/mod_bus.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/timer.h"

namespace {
inline constexpr u32 BUS_FW_MAX = 256 * 1024;       // larger images are refused
inline constexpr u32 BUS_FW_RUN_MAX_MS = 10 * 60 * 1000;
inline constexpr u32 BUS_FW_FIRST_WAIT_MS = 10000, BUS_FW_NEXT_WAIT_MS = 100, BUS_FW_VER_WAIT_MS = 4000;
const char *const BUS_FW_DIR = "/home/user/new/data/generic/";
const char *const BUS_FW_OWNER = "FW_UPD", *const BUS_KBD_FW_OWNER = "VODREL_FW_UPD";

// A keypad update runs on MOD_BUS's thread or on the terminal's pairing worker. Its state (the
// image, its start time and the fw_ fields of bus_var) belongs to the run that claimed it, from its
// start (op 0 or 1) to its log entry; a start while another run holds it is refused.
std::mutex kbd_mx;                  // guards kbd_run_flg; the claim orders the runs' state
u32 kbd_run_flg;
std::vector<u8> kbd_img;            // the keypad image of the run
u32 kbd_run_t0;

u32 kbd_run_claim(void)
{
    std::lock_guard<std::mutex> g(kbd_mx);
    if (kbd_run_flg) return 0;
    kbd_run_flg = 1;
    return 1;
}

void kbd_run_release(void)
{
    std::lock_guard<std::mutex> g(kbd_mx);
    kbd_run_flg = 0;
}

u32 fw_file_read(const std::string &path, std::vector<u8> *out)
{
    out->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    u8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        if (out->size() + n > BUS_FW_MAX) {
            fclose(f);
            my_printf("[BUS ] %s larger than %u bytes, refused\n", path.c_str(), BUS_FW_MAX);
            out->clear();
            return 0;
        }
        out->insert(out->end(), buf, buf + n);
    }
    fclose(f);
    return 1;
}

// PDU code with {op, length, data}; 1 when confirmed with {1}.
u32 fw_req(u8 code, u8 op, const u8 *data, u32 n)
{
    u8 b[2 + BUS_FW_CHUNK];
    b[0] = op;
    b[1] = u8(n);
    if (n) memcpy(b + 2, data, n);
    u8 out[8] = {}, got = 0;
    return bus_pdu_req_fn(code, b, 2 + n, out, sizeof(out), &got) && got == 1 && out[0] == 1;
}

u32 fw_chunks(u32 size) { return (size + BUS_FW_CHUNK - 1) / BUS_FW_CHUNK; }

// The pending updates waiting for every area to be disarmed.
u32 ifa_pending;                    // 1 + the version of the hello, or 0x100 + 1 forced; 0 none
u32 kbd_pending;
}   // namespace

u32 bus_fw_image_check(const u8 *img, u32 n, u32 kbd)
{
    if (!img || n <= BUS_FW_MIN || n > BUS_FW_MAX) return 0;
    static const u8 ifa_tr[4] = {0x00, 'C', '3', 'N'}, kbd_tr[4] = {0x10, 'T', 'H', 'N'};
    return memcmp(img + n - 4, kbd ? kbd_tr : ifa_tr, 4) == 0;
}

u32 bus_fw_upgrade(u32 *ok, s32 cur)
{
    *ok = 0;
    if (cur >= 0) my_printf("[DEBUG_BUS_PROG] %s current ver: %d\n", "bus_fw_upgrade", (int)cur);
    else my_printf("[DEBUG_BUS_PROG] %s force upgrade\n", "bus_fw_upgrade");
    std::vector<u8> img;
    if (!fw_file_read(path_map(std::string(BUS_FW_DIR) + "bus.bin"), &img)) return 0;
    if (!bus_fw_image_check(img.data(), u32(img.size()), 0)) {
        my_printf("[BUS ] bus.bin of %u bytes is not a valid image, not flashed\n", u32(img.size()));
        return 0;
    }
    if (cur >= 0 && img[16] == u32(cur)) return 0;
    u32 good = 0;
    if (app_cen_exe_maint_set(1, BUS_FW_OWNER, "BUS", 0)) {
        const u32 t0 = drv_mono_ms_get();
        const u32 n = fw_chunks(u32(img.size()));
        u32 sent = 0;
        for (; sent < n && drv_mono_ms_get() - t0 < BUS_FW_RUN_MAX_MS; sent++) {
            const u32 off = sent * BUS_FW_CHUNK, len = u32(img.size()) - off < BUS_FW_CHUNK ? u32(img.size()) - off : BUS_FW_CHUNK;
            if (!fw_req(BUS_PDU_FW, sent == 0 ? 1 : 2, img.data() + off, len)) break;
        }
        good = fw_req(BUS_PDU_FW, 3, nullptr, 0) && sent == n;
        app_cen_exe_maint_set(0, BUS_FW_OWNER, "BUS", 0);
    } else {
        my_printf("[BUS ] bus_fw_upgrade: maintenance refused\n");
    }
    app_db_dev_rec_t ifa;
    if (app_db_dev_unique_info_get(&ifa, "ALARM", "ALA050")) app_db_log_save(LOG_EVE_BUS_FW_UPD, ifa.id, 0, good ? 2 : 1, "", nullptr);
    *ok = good;
    return 1;
}

namespace {
// The lowest installed keypad version (1.5 reads 15); 255 without keypads, *cnt their number.
u32 kbd_installed(u32 *cnt)
{
    u32 low = 255;
    *cnt = 0;
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str = 'ALA055' AND del_flg = 0", "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) {
            (*cnt)++;
            u32 v = 0;
            for (const char *p = d.fw_ver_str; *p; p++)
                if (*p >= '0' && *p <= '9') v = v * 10 + u32(*p - '0');
            if (v < low) low = v;
        }
    }
    svc_db_qres_free(&q);
    return low;
}

// The newest "vodrel_NN.bin" (its NN, -1 none); up to 4 other such files are deleted.
int kbd_image_pick(std::string *path)
{
    const std::string dir = path_map(BUS_FW_DIR);
    DIR *d = opendir(dir.c_str());
    if (!d) return -1;
    std::vector<std::pair<int, std::string>> found;
    while (dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (strlen(n) != 13 || strncmp(n, "vodrel_", 7) != 0 || strcmp(n + 9, ".bin") != 0) continue;
        if (n[7] < '0' || n[7] > '9' || n[8] < '0' || n[8] > '9') continue;
        found.push_back({(n[7] - '0') * 10 + (n[8] - '0'), n});
    }
    closedir(d);
    if (found.empty()) return -1;
    size_t best = 0;
    for (size_t i = 1; i < found.size(); i++)
        if (found[i].first > found[best].first) best = i;
    u32 del = 0;
    for (size_t i = 0; i < found.size() && del < 4; i++)
        if (i != best) {
            remove((dir + found[i].second).c_str());
            del++;
        }
    *path = dir + found[best].second;
    return found[best].first;
}

u32 kbd_fw_end(u32 *ok)
{
    my_printf("[DEBUG_VODREL_PROG] %s STOP\n", "mod_bus_vodrel_fw_upgrade");
    const u32 end_ok = fw_req(BUS_PDU_KBD_FW, 3, nullptr, 0);
    app_cen_exe_maint_set(0, BUS_KBD_FW_OWNER, "BUS", 0);
    bus_var.fw_maint_flg = 0;
    *ok = end_ok && bus_var.fw_chunks_left == 0;
    return 1;
}

u32 kbd_fw_log(u32 good)
{
    app_db_dev_rec_t k;
    if (bus_dev_first_get("category_str = 'ALARM' AND subcategory_str = 'ALA055' AND del_flg = 0", &k))
        app_db_log_save(LOG_EVE_BUS_FW_UPD, k.id, 0, good ? 2 : 1, "", nullptr);
    kbd_img.clear();
    bus_var.fw_st = 200;
    kbd_run_release();
    return 1;
}

// Op 0 or 1 under the run's claim; 1 when a run is ready (its state then stays claimed).
u32 kbd_fw_open(u32 op)
{
    bus_var.fw_st = 0;
    bus_var.fw_chunks_left = bus_var.fw_chunks_sent = 0;
    bus_var.fw_off = bus_var.fw_size = 0;
    kbd_img.clear();
    u32 cnt = 0;
    const u32 inst = kbd_installed(&cnt);
    if (!cnt && op == 0) return 0;
    std::string path;
    const int nn = kbd_image_pick(&path);
    if (nn < 0) return 0;
    if (op == 0 && u32(nn) == inst) return 0;
    if (!fw_file_read(path, &kbd_img) || !bus_fw_image_check(kbd_img.data(), u32(kbd_img.size()), 1)) {
        my_printf("[BUS ] %s is not a valid keypad image, not flashed\n", path.c_str());
        kbd_img.clear();
        return 0;
    }
    snprintf(bus_var.fw_path, sizeof(bus_var.fw_path), "%s", path.c_str());
    bus_var.fw_size = u32(kbd_img.size());
    bus_var.fw_chunks_left = fw_chunks(bus_var.fw_size);
    bus_var.fw_st = 1;
    kbd_run_t0 = drv_mono_ms_get();
    return 1;
}
}   // namespace

u32 mod_bus_vodrel_fw_upgrade(u32 op, u32 *ok)
{
    *ok = 0;
    if (op == 0 || op == 1) {
        if (!kbd_run_claim()) {
            my_printf("[BUS ] keypad firmware update already running\n");
            return 0;
        }
        if (kbd_fw_open(op)) return 1;
        kbd_run_release();
        return 0;
    }
    // the steps below only by the run that holds the claim
    if (bus_var.fw_st != 1 && bus_var.fw_st != 2) return 1;
    if (op == 3) {
        u32 good = 0;
        kbd_fw_end(&good);
        return kbd_fw_log(good);
    }
    if (op != 2) return 1;
    if (bus_var.fw_st == 1) {
        if (!app_cen_exe_maint_set(1, BUS_KBD_FW_OWNER, "BUS", 0)) {
            my_printf("[BUS ] mod_bus_vodrel_fw_upgrade: maintenance refused\n");
            bus_var.fw_st = 100;
            return kbd_fw_log(0);
        }
        bus_var.fw_maint_flg = 1;
    }
    const u32 left = bus_var.fw_size - bus_var.fw_off;
    if (left == 0 || drv_mono_ms_get() - kbd_run_t0 > BUS_FW_RUN_MAX_MS) {
        kbd_fw_end(ok);
        return kbd_fw_log(*ok);
    }
    const u32 len = left < BUS_FW_CHUNK ? left : BUS_FW_CHUNK;
    if (!fw_req(BUS_PDU_KBD_FW, bus_var.fw_st == 1 ? 1 : 2, kbd_img.data() + bus_var.fw_off, len)) {
        kbd_fw_end(ok);
        return kbd_fw_log(*ok);
    }
    bus_sleep_fn(bus_var.fw_st == 1 ? BUS_FW_FIRST_WAIT_MS : BUS_FW_NEXT_WAIT_MS);
    bus_var.fw_off += len;
    bus_var.fw_chunks_sent++;
    bus_var.fw_chunks_left--;
    bus_var.fw_st = 2;
    return 0;
}

void bus_kbd_fw_run(void)
{
    if (app_cen_exe_area_get(1)) {
        kbd_pending = 1;
        my_printf("[BUS ] keypad firmware check waits until every area is disarmed\n");
        return;
    }
    kbd_pending = 0;
    u32 ok = 0;
    if (!mod_bus_vodrel_fw_upgrade(0, &ok)) return;
    while (!mod_bus_vodrel_fw_upgrade(2, &ok)) {}
    my_printf("[BUS ] keypad firmware update %s\n", ok ? "done" : "failed");
    if (!ok) return;
    bus_sleep_fn(BUS_FW_VER_WAIT_MS);
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str = 'ALA055' AND ord = 0 AND del_flg = 0", "id ASC", 0,
                              0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) {
            u8 b[sizeof(app_db_dev_rec_t) + 8] = {};
            memcpy(b, &d, sizeof(d));
            u32 sn = 0;
            bus_sn_of(&d, &sn);
            bus_put32(b + sizeof(d), sn);
            mod_cen_bus_fw_ver_req_send(b);
        }
    }
    svc_db_qres_free(&q);
}

// The interface update of a hello (version v), or the forced one (v < 0) after a silent start.
void bus_ifa_fw_defer(s32 v) { ifa_pending = v < 0 ? 0x101 : u32(v) + 1; }
u32 bus_ifa_fw_pending_get(s32 *v)
{
    if (!ifa_pending) return 0;
    *v = ifa_pending == 0x101 ? -1 : s32(ifa_pending - 1);
    ifa_pending = 0;
    return 1;
}
u32 bus_kbd_fw_pending_tst(void) { return kbd_pending; }
