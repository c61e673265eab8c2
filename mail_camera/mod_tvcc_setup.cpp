// mod_tvcc_setup.cpp: MOD_TVCC's set-up side: which camera sits in which slot, the address its
// HTTP context points to, discovery of DHCP cameras through MOD_FING, and the DHCP reservations
// of the cameras when the panel is the access point.
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "mail_camera/mod_tvcc.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

namespace {
// Binds cameras to the slots of tvcc_var.rec_tbl and gives each slot's acquire context the address
// to fetch from. Adding a camera takes a slot, then either builds the context at once or asks
// MOD_FING for the address, which comes back through tvcc_ip_found and is stored before the
// context is built. As a plain access point, tvcc_setup_exe instead hands out consecutive
// addresses and writes them to the reservation file, the records and the slots. setup_flg is the
// shared gate: it is lowered before a context changes and gets its new value once the context is
// filled.
enum : u32 { W_AP = 1, W_STA = 2, W_AP_CLONE = 4, W_STA_LAN = 5, W_CUR = 6 };

u32 wifi_mode_get(void)
{
    // A record that cannot be loaded gives 0, which is none of the W_ modes, so callers then act
    // as if the panel were not a station.
    mod_netman_wifi_dev_rec_t w = {};
    return mod_netman_wifi_dev_rec_load(&w, W_CUR) ? w.wifi_mode : 0;
}
bool sta_mode_tst(u32 m) { return m == W_STA || m == W_STA_LAN; }

void ip_str(u32 ip, char out[16])
{
    // ip is in host byte order: 0xC0A8010A prints as 192.168.1.10. The longest address, 15
    // characters and the terminator, just fills out.
    snprintf(out, 16, "%u.%u.%u.%u", ip >> 24 & 0xFF, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF);
}

// The first free slot for the camera (kind, device id, label); TVCC_SLOT_NUM when none is free.
u32 slot_take(const app_db_dev_rec_t *dev)
{
    u32 s = tvcc_ind_get(dev->id);
    // A camera that already has a slot gets the same one back, so adding it twice does not use up
    // two.
    if (s < TVCC_SLOT_NUM) return s;
    for (s = 0; s < TVCC_SLOT_NUM; s++) {
        mod_tvcc_rec_t &r = tvcc_var.rec_tbl[s];
        if (r.dev_id.load() != 0) continue;
        r.setup_flg = 0;
        r.kind = tvcc_kind_of(dev);
        {
            sys_guard g(&r.req_mx);             // the alarm thread reads it for its file names
            snprintf(r.label, sizeof(r.label), "%s", dev->tag_str);
        }
        // Stored last, because a non-zero dev_id is what marks the slot as taken; kind and label
        // are in place by then.
        r.dev_id = dev->id;
        return s;
    }
    return TVCC_SLOT_NUM;
}

// The result points into *d, so it is valid only as long as that record.
const char *mac_of(const app_db_dev_rec_t *d)
{
    return tvcc_kind_of(d) == TVCC_KIND_PIR ? d->par.sen.tvcc_mac_wifi : d->sn_str;
}

// The message goes out in each case. A serial number that is not a usable MAC only turns
// search_flg to 0, so MOD_FING still learns the slot and device id.
void fing_discovery(u32 search, u32 slot, const app_db_dev_rec_t *d)
{
    tvcc_fing_discovery_par_t f = {};
    f.slot = static_cast<u8>(slot);
    f.dev_id = d->id;
    char colon[18];
    if (search && !tvcc_mac_colon(d->sn_str, colon)) {
        my_printf("[TVCC] fing_discovery: camera %u has no valid MAC, not searched\n", d->id);
        search = 0;
    } else if (search) {
        // Only the 12 digits are copied, without a terminator; the strcmp below relies on the
        // zeroes f started with.
        memcpy(f.mac, d->sn_str, 12);
        if (!strcmp(f.mac, "000000000000")) search = 0;
    }
    f.search_flg = static_cast<u8>(search);
    mod_send(MOD_FING, MOD_EVE_FING_DISCOVERY, &f);
}

// The reservation block of camera n at ip; 1 written.
int rsv_block_wr(FILE *f, u32 n, const char *mac_colon, u32 ip)
{
    char a[16];
    ip_str(ip, a);
    // fprintf may only fill the buffer, so a full disk can show up as late as fclose; the callers
    // check that result too.
    return fprintf(f, "host tvcc%lu {\nhardware ethernet %s;\nfixed-address %s;\n}\n", static_cast<unsigned long>(n),
                   mac_colon, a) > 0;
}

// ok tells a failed query from one that matched nothing, since v is empty in both cases.
struct cam_list_t {
    std::vector<app_db_dev_rec_t> v;
    bool ok = true;
};
// The rows are copied out and the query is released before returning, so callers can update
// records while walking the list.
cam_list_t cams_read(const char *where)
{
    cam_list_t l;
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "id", 0, 0, &q)) {
        l.ok = false;
        return l;
    }
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) l.v.push_back(d);
    svc_db_qres_free(&q);
    return l;
}
const char *const CAM_IP_WHERE = "category_str = 'ALARM' AND subcategory_str = 'ALA017' AND del_flg = 0";
const char *const CAM_PIR_WHERE =
    "category_str = 'ALARM' AND (subcategory_str = 'ALA022' OR subcategory_str = 'ALA023') AND del_flg = 0";
}   // namespace

// Takes exactly 12 hex digits and writes 17 characters and a terminator: "A1B2C3D4E5F6" becomes
// "a1:b2:c3:d4:e5:f6". When it returns 0, out has not been written.
u32 tvcc_mac_colon(const char *mac, char out[18])
{
    if (!mac || strlen(mac) != 12) return 0;
    for (u32 i = 0; i < 12; i++)
        if (!isxdigit(static_cast<unsigned char>(mac[i]))) return 0;
    char *o = out;
    for (u32 i = 0; i < 12; i += 2) {
        if (i) *o++ = ':';
        *o++ = static_cast<char>(tolower(static_cast<unsigned char>(mac[i])));
        *o++ = static_cast<char>(tolower(static_cast<unsigned char>(mac[i + 1])));
    }
    *o = 0;
    return 1;
}

// Rebuilds a slot's context from the stored record. An ip of 0 means the address in the record;
// setup_val becomes setup_flg, so a disabled camera gets a context but stays marked as not set up.
// With set 0 the slot is only marked as not set up.
void tvcc_setup(u32 set, u32 slot, u32 setup_val, u32 ip)
{
    if (slot >= TVCC_SLOT_NUM) return;
    mod_tvcc_rec_t &r = tvcc_var.rec_tbl[slot];
    // Lowered first, so that each early return below leaves the slot marked as not set up.
    r.setup_flg = 0;
    if (!set) return;
    app_db_dev_rec_t d = {};
    d.id = r.dev_id;
    if (d.id == 0 || !app_db_dev_load(&d)) return;
    char a[16];
    sys_guard x(&r.xfer_mx);                    // a transfer under way ends first
    if (!strcmp(d.subcategory_str, "ALA017")) {
        ip_str(ip ? ip : d.par.cam.ip, a);
        tvcc_acquire_ctx_init(&r.ctx, a, static_cast<u16>(d.par.cam.port), d.par.cam.url, d.par.cam.user,
                              d.par.cam.pwd);
    } else if (tvcc_kind_of(&d) == TVCC_KIND_PIR) {
        ip_str(ip ? ip : d.par.sen.ip, a);
        tvcc_acquire_ctx_init(&r.ctx, a, TVCC_PIR_PORT, TVCC_PIR_URL, nullptr, nullptr);
    } else return;
    // Raised only after the context is filled, because tvcc_rt_cycle tests this flag before it
    // fetches.
    r.setup_flg = setup_val;
}

void tvcc_setup_entry(const tvcc_setup_entry_par_t *p)
{
    const app_db_dev_rec_t *d = &p->dev;
    const u32 kind = tvcc_kind_of(d), wm = wifi_mode_get();
    if (p->mode == TVCC_SETUP_ADDRESS) {
        const u32 s = tvcc_ind_get(d->id);
        // Only a camera that already sits in a slot is touched; for others the event has no
        // effect.
        if (s < TVCC_SLOT_NUM) tvcc_setup(1, s, d->ena_flg, p->ip);
        return;
    }
    if (p->mode == TVCC_SETUP_REMOVE) {
        const u32 s = tvcc_ind_get(d->id);
        if (s >= TVCC_SLOT_NUM) return;
        mod_tvcc_rec_t &r = tvcc_var.rec_tbl[s];
        // The slot stops being set up before dev_id 0 offers it to slot_take for another camera.
        r.setup_flg = 0;
        r.dev_id = 0;
        // Searches are started only for IP cameras in the station modes, so the message with
        // search 0 has the same condition.
        if (kind == TVCC_KIND_IP && sta_mode_tst(wm)) fing_discovery(0, s, d);
        return;
    }
    if (p->mode != TVCC_SETUP_ADD || !tvcc_cam_tst(d)) return;
    const u32 s = slot_take(d);
    if (s >= TVCC_SLOT_NUM) return;
    if (kind == TVCC_KIND_PIR) tvcc_setup(1, s, d->ena_flg, 0);
    else if (sta_mode_tst(wm) && !d->par.cam.ip_address_mode_flg) {
        tvcc_var.rec_tbl[s].setup_flg = 0;      // set up once MOD_FING finds it
        fing_discovery(1, s, d);
    } else tvcc_setup(1, s, d->ena_flg, 0);
}

void tvcc_ip_found(const tvcc_ip_found_par_t *p)
{
    app_db_dev_rec_t d = {};
    d.id = p->dev_id;
    // The record is loaded afresh, because the camera may have been deleted or had its
    // ip_address_mode_flg set while the search ran; the answer is then dropped.
    if (!app_db_dev_load(&d) || strcmp(d.subcategory_str, "ALA017") != 0 || d.par.cam.ip_address_mode_flg) return;
    char a[16];
    memcpy(a, p->adr, sizeof(a));
    // The text may fill all 16 bytes, so a terminator is forced before inet_pton reads it.
    a[15] = 0;
    in_addr in = {};
    if (inet_pton(AF_INET, a, &in) != 1) {
        my_printf("[TVCC] tvcc_ip_found: camera %u: bad address\n", d.id);
        return;
    }
    // inet_pton gives network byte order, while the records hold host order, as ip_str expects.
    d.par.cam.ip = ntohl(in.s_addr);
    u32 changed = 0;
    if (!app_db_dev_rec_update(&d, &changed)) {
        my_printf("[TVCC] tvcc_ip_found: camera %u: address not stored\n", d.id);
        return;
    }
    const u32 s = tvcc_ind_get(d.id);
    // An ip of 0 makes tvcc_setup read the address just stored, so the context and the record
    // agree.
    if (s < TVCC_SLOT_NUM) tvcc_setup(1, s, d.ena_flg, 0);
}

// Leaves contexts and stored addresses as they are; the flag comes back with the next tvcc_setup,
// for instance from tvcc_ip_found.
void tvcc_fing_restart(void)
{
    if (!sta_mode_tst(wifi_mode_get())) return;
    for (auto &r : tvcc_var.rec_tbl)
        if (r.kind.load() == TVCC_KIND_IP) r.setup_flg = 0;
}

// A pool starting at .100 puts the first camera at .96. A pool from .5 to .50 would give .1 that
// way, so the cameras start behind it, at .51.
u32 tvcc_rsv_first(u32 pool_ini, u32 pool_end) { return (pool_ini & 0xFF) > 5 ? pool_ini - 4 : pool_end + 1; }

// TVCC_RSV_FILE is replaced only after all blocks have been written. A failure on the way drops
// the temporary file, but records and slots already given an address keep it.
void tvcc_setup_exe(void)
{
    mod_netman_wifi_dev_rec_t w = {};
    if (!mod_netman_wifi_dev_rec_load(&w, W_CUR) || w.wifi_mode != W_AP) return;
    u32 ip = tvcc_rsv_first(w.ap.ap_dhcp_ini, w.ap.ap_dhcp_end);
    const std::string tmp = path_map(TVCC_RSV_TMP);
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        my_printf("[TVCC] tvcc_setup_exe: %s not created\n", TVCC_RSV_TMP);
        file_remove(TVCC_RSV_TMP);
        return;
    }
    bool ok = true;
    u32 n = 1;
    for (const char *where : {CAM_IP_WHERE, CAM_PIR_WHERE}) {
        cam_list_t l = cams_read(where);
        // A failed query fails the whole run, since a file made from half the cameras would drop
        // the others' reservations.
        ok = ok && l.ok;
        for (app_db_dev_rec_t &d : l.v) {
            if (!ok) break;
            char mac[18];
            // A skipped camera uses up neither number nor address: the next one gets both.
            if (!tvcc_mac_colon(mac_of(&d), mac)) {
                my_printf("[TVCC] tvcc_setup_exe: camera %u has no valid MAC, no reservation\n", d.id);
                continue;
            }
            if (!rsv_block_wr(f, n, mac, ip)) ok = false;
            const u32 s = ok ? slot_take(&d) : TVCC_SLOT_NUM;
            if (ok && s >= TVCC_SLOT_NUM) {
                my_printf("[TVCC] tvcc_setup_exe: no free slot for camera %u\n", d.id);
                ok = false;
            }
            if (!ok) break;
            if (tvcc_kind_of(&d) == TVCC_KIND_PIR) d.par.sen.ip = ip;
            else d.par.cam.ip = ip;
            u32 changed = 0;
            if (!app_db_dev_rec_update(&d, &changed)) {
                my_printf("[TVCC] tvcc_setup_exe: camera %u: address not stored\n", d.id);
                ok = false;
                break;
            }
            tvcc_setup(1, s, d.ena_flg, ip);
            n++;
            ip++;
        }
    }
    // fclose stands first so that the file is closed even when ok is already false.
    ok = fclose(f) == 0 && ok;
    if (ok && file_copy(TVCC_RSV_TMP, TVCC_RSV_FILE, 0)) {
        file_remove(TVCC_RSV_TMP);
        mod_send(MOD_WIFI, MOD_EVE_WIFI_DHCPD_RESTART_EVE, nullptr);
        return;
    }
    if (ok) my_printf("[TVCC] tvcc_setup_exe: %s not written\n", TVCC_RSV_FILE);
    file_remove(TVCC_RSV_TMP);
}

// Picks the longest run of free host numbers and takes at most its first four. With only 1 and 50
// used, the runs are 2 to 49 and 51 to 255, so the pool is .51 to .54. Equal runs leave the lower
// one chosen; with no free number both ends are 0.
u32 tvcc_clone_pool(const u8 used[256], u32 net, u32 *ini, u32 *end)
{
    u32 best = 0, best_len = 0;
    for (u32 h = 1; h <= 255;) {
        if (used[h]) {
            h++;
            continue;
        }
        u32 e = h;
        while (e <= 255 && !used[e]) e++;
        if (e - h > best_len) best = h, best_len = e - h;
        h = e;
    }
    if (best_len == 0) {
        *ini = *end = 0;
        return 0;
    }
    *ini = net | best;
    *end = net | (best + (best_len < 4 ? best_len : 4) - 1);
    return 1;
}

// Cameras keep the addresses they have, a photo-PIR without one gets the lowest free number, and
// the pool is cut from what is left. Slots are not written here but through messages to MOD_TVCC.
u32 mod_tvcc_ap_sta_clone_ip_upd(u32 ap_ip, u32 *pool_ini, u32 *pool_end)
{
    const std::string tmp = path_map(TVCC_RSV_TMP);
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        file_remove(TVCC_RSV_TMP);
        return 0;
    }
    const u32 net = ap_ip & 0xFFFFFF00u;
    u8 used[256] = {};
    used[ap_ip & 0xFF] = 1;
    cam_list_t ipc = cams_read(CAM_IP_WHERE), pir = cams_read(CAM_PIR_WHERE);
    // Known addresses are all marked before a new one is given out, so a photo-PIR cannot receive
    // the address of a camera later in the list.
    for (const auto &d : ipc.v) used[d.par.cam.ip & 0xFF] = 1;
    for (const auto &d : pir.v)
        if (d.par.sen.ip) used[d.par.sen.ip & 0xFF] = 1;
    bool ok = ipc.ok && pir.ok;
    u32 n = 1;
    for (const auto *l : {&ipc, &pir}) {
        for (const app_db_dev_rec_t &d : l->v) {
            if (!ok) break;
            char mac[18];
            if (!tvcc_mac_colon(mac_of(&d), mac)) {
                my_printf("[TVCC] mod_tvcc_ap_sta_clone_ip_upd: camera %u has no valid MAC, no reservation\n", d.id);
                continue;
            }
            u32 ip = 0;
            if (l == &ipc) ip = d.par.cam.ip;
            else if (d.par.sen.ip) ip = d.par.sen.ip;
            else
                for (u32 h = 1; h <= 255 && !ip; h++)
                    if (!used[h]) {
                        // Marked at once, to keep the number from the next photo-PIR and from the
                        // pool computed below.
                        used[h] = 1;
                        ip = net | h;
                    }
            if (!ip || !rsv_block_wr(f, n, mac, ip)) {
                ok = false;
                break;
            }
            tvcc_setup_entry_par_t e = {};
            // A newly picked address is not written to the record here, so the event must carry
            // it; tvcc_setup prefers a non-zero ip to the stored one.
            e.ip = ip;
            e.dev = d;
            e.mode = TVCC_SETUP_ADDRESS;
            mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_ENTRY, &e);
            n++;
        }
    }
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        file_remove(TVCC_RSV_TMP);
        return 0;
    }
    u32 a = 0, b = 0;
    tvcc_clone_pool(used, net, &a, &b);
    // the pool is read by other modules' threads (the clone record's load)
    if (pool_ini) __atomic_store_n(pool_ini, a, __ATOMIC_RELAXED);
    if (pool_end) __atomic_store_n(pool_end, b, __ATOMIC_RELAXED);
    const int copied = file_copy(TVCC_RSV_TMP, TVCC_RSV_FILE, 0);
    file_remove(TVCC_RSV_TMP);
    return copied ? 1 : 0;
}

// e.ip stays 0, so the context is built with the address in the stored record.
void mod_tvcc_setup_refresh(const app_db_dev_rec_t *dev, u32 mode)
{
    if (!dev) return;
    tvcc_setup_entry_par_t e = {};
    e.dev = *dev;
    e.mode = static_cast<u8>(mode);
    mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_ENTRY, &e);
}
