// MOD_TVCC's set-up: slots by mode and Wi-Fi mode, discovery requests and found addresses, the
// access point's reservation file and the clone pool.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include "network/mod_wifi.h"
#include "tvcc_env.h"

namespace {
// Fixture for the set-up tests. Events go straight into mod_tvcc(), so their effect on tvcc_var,
// the database and the reservation file can be read as soon as the call returns. What the module
// sends to other modules is found among the captured posts instead.
class tvcc_setup_t : public tvcc_env {
protected:
    // Runs one set-up entry synchronously. The ip travels beside the device record, so a test can
    // report an address that differs from the one stored in d.
    static void entry(const app_db_dev_rec_t &d, u8 mode, u32 ip = 0)
    {
        tvcc_setup_entry_par_t e = {};
        e.ip = ip;
        e.dev = d;
        e.mode = mode;
        mod_tvcc(MOD_EVE_TVCC_SETUP_ENTRY, MOD_NUM, &e);
    }
    // Takes the captured discovery requests out of the queue, so a second call returns only those
    // posted since the first. The payload is held as plain bytes and is therefore copied into a
    // real structure before its fields are read.
    static std::vector<tvcc_fing_discovery_par_t> discoveries(void)
    {
        std::vector<tvcc_fing_discovery_par_t> v;
        for (auto &p : take(MOD_FING, MOD_EVE_FING_DISCOVERY)) {
            tvcc_fing_discovery_par_t f;
            memcpy(&f, p.par.data(), sizeof(f));
            v.push_back(f);
        }
        return v;
    }
    // Loads the access-point record before changing it, so that fields not set here keep their
    // values. A failing ASSERT leaves only this helper, which is why the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE.
    void ap_mode(u32 pool_ini, u32 pool_end)
    {
        mod_netman_wifi_dev_rec_t r = {};
        ASSERT_EQ(mod_netman_wifi_dev_rec_load(&r, WIFI_MODE_AP), 1);
        r.wifi_mode = WIFI_MODE_AP;
        r.ap.ap_ip = 0xC0A80101;
        r.ap.ap_dhcp_ini = pool_ini;
        r.ap.ap_dhcp_end = pool_end;
        ASSERT_EQ(mod_netman_wifi_dev_rec_save(&r), 1);
    }
    // Returns the whole reservation file as text. A file that cannot be opened gives an empty
    // string, just as an empty file does.
    std::string rsv(void)
    {
        std::ifstream f(rpath(TVCC_RSV_FILE));
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Reads the record back from the database by its id, because the copy a test got from cam_ip()
    // or cam_pir() does not follow later changes.
    static app_db_dev_rec_t load(u32 id)
    {
        app_db_dev_rec_t d = {};
        d.id = id;
        EXPECT_EQ(app_db_dev_load(&d), 1u);
        return d;
    }
};

// Each case adds one camera, checks its slot and the posted request, then removes it again. Only
// the DHCP cameras outside access-point mode have to wait with setup_flg 0; search says whether
// the request carries a MAC worth looking for.
TEST_F(tvcc_setup_t, ip_camera_by_wifi_mode_and_address_flag)
{
    static const struct {
        const char *name;
        u32 wifi_mode, fixed;
        const char *mac;
        u32 setup, discovery, search;
    } cases[] = {
        {"station, DHCP camera: waits for discovery", 2, 0, "A0B1C2D3E4F5", 0, 1, 1},
        {"LAN, DHCP camera: waits for discovery", 5, 0, "A0B1C2D3E4F5", 0, 1, 1},
        {"station, fixed address: set up at once", 2, 1, "A0B1C2D3E4F5", 1, 0, 0},
        {"access point: set up at once", 1, 0, "A0B1C2D3E4F5", 1, 0, 0},
        {"station, MAC of zeros: not searched", 2, 0, "000000000000", 0, 1, 0},
        {"station, MAC not 12 hex digits: not searched", 2, 0, "A0B1C2D3E4", 0, 1, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(bearers(0, 0, k.wifi_mode));
        const app_db_dev_rec_t c = cam_ip(0x0A000015, 1, 0, k.fixed, k.mac);
        entry(c, TVCC_SETUP_ADD);
        const u32 s = tvcc_ind_get(c.id);
        // tvcc_ind_get() answers TVCC_SLOT_NUM for a device without a slot, so this must stop the
        // test before s is used as an index into rec_tbl.
        ASSERT_LT(s, TVCC_SLOT_NUM);
        EXPECT_EQ(tvcc_var.rec_tbl[s].setup_flg.load(), k.setup);
        EXPECT_EQ(std::string(tvcc_var.rec_tbl[s].label), c.tag_str);
        if (k.setup) {
            EXPECT_EQ(std::string(tvcc_var.rec_tbl[s].ctx.host), "10.0.0.21");
        }
        auto d = discoveries();
        ASSERT_EQ(d.size(), k.discovery);
        if (k.discovery) {
            EXPECT_EQ(d[0].search_flg, k.search);
            EXPECT_EQ(d[0].slot, s);
            EXPECT_EQ(d[0].dev_id, c.id);
            if (k.search) {
                EXPECT_EQ(std::string(d[0].mac), k.mac);
            }
        }
        entry(c, TVCC_SETUP_REMOVE);
        EXPECT_EQ(tvcc_ind_get(c.id), TVCC_SLOT_NUM);
        d = discoveries();
        // Outside access-point mode a removal posts one request with search_flg 0. This includes
        // the fixed-address camera, which posted none when it was added.
        ASSERT_EQ(d.size(), k.wifi_mode == 1 ? 0u : 1u);
        if (!d.empty()) {
            EXPECT_EQ(d[0].search_flg, 0u);
        }
    }
}

TEST_F(tvcc_setup_t, found_address_stored_and_later_reports)
{
    const app_db_dev_rec_t c = cam_ip(0, 1, 0, 0);
    entry(c, TVCC_SETUP_ADD);
    const u32 s = tvcc_ind_get(c.id);
    ASSERT_EQ(tvcc_var.rec_tbl[s].setup_flg.load(), 0u);
    tvcc_ip_found_par_t f = {};
    f.slot = static_cast<u8>(s);
    f.dev_id = c.id;
    snprintf(f.adr, sizeof(f.adr), "10.1.2.3");
    mod_tvcc(MOD_EVE_TVCC_IP_FOUND, MOD_FING, &f);
    EXPECT_EQ(load(c.id).par.cam.ip, 0x0A010203u);
    EXPECT_EQ(tvcc_var.rec_tbl[s].setup_flg.load(), 1u);
    EXPECT_EQ(std::string(tvcc_var.rec_tbl[s].ctx.host), "10.1.2.3");
    // discovery switched off: DHCP cameras wait again
    mod_tvcc(MOD_EVE_TVCC_FING_RESTART, MOD_FING, nullptr);
    EXPECT_EQ(tvcc_var.rec_tbl[s].setup_flg.load(), 0u);
    // a fixed-address camera ignores the finder; a bad address text is refused
    const app_db_dev_rec_t x = cam_ip(0x0A000016, 1, 0, 1);
    entry(x, TVCC_SETUP_ADD);
    f.dev_id = x.id;
    mod_tvcc(MOD_EVE_TVCC_IP_FOUND, MOD_FING, &f);
    EXPECT_EQ(load(x.id).par.cam.ip, 0x0A000016u);
    f.dev_id = c.id;
    snprintf(f.adr, sizeof(f.adr), "10.1.2.300");
    mod_tvcc(MOD_EVE_TVCC_IP_FOUND, MOD_FING, &f);
    EXPECT_EQ(load(c.id).par.cam.ip, 0x0A010203u);
    // a photo-PIR's reported address: the context only, the record unchanged
    const app_db_dev_rec_t p = cam_pir(0xC0A80105);
    entry(p, TVCC_SETUP_ADD);
    entry(p, TVCC_SETUP_ADDRESS, 0xC0A80109);
    const u32 ps = tvcc_ind_get(p.id);
    EXPECT_EQ(std::string(tvcc_var.rec_tbl[ps].ctx.host), "192.168.1.9");
    EXPECT_EQ(tvcc_var.rec_tbl[ps].ctx.port, 2001);
    EXPECT_EQ(std::string(tvcc_var.rec_tbl[ps].ctx.url), "/image.jpg");
    EXPECT_EQ(load(p.id).par.sen.ip, 0xC0A80105u);
}

// The PIR is inserted first but expected last: IP cameras are numbered before photo-PIRs.
// Addresses start at .96, four below the pool's .100, and rise by one per host, which gives .96,
// .97 and .98. MACs come out in lower case with colons, whichever case was stored.
TEST_F(tvcc_setup_t, access_point_reservations)
{
    ASSERT_NO_FATAL_FAILURE(ap_mode(0xC0A80164, 0xC0A801C8));      // .100 .. .200
    const app_db_dev_rec_t p = cam_pir(0, "0200DEADBEEF");
    const app_db_dev_rec_t a = cam_ip(0, 1, 0, 0, "A0B1C2D3E4F5"), b = cam_ip(0, 1, 0, 0, "a0b1c2d3e4f6");
    mod_tvcc(MOD_EVE_TVCC_SETUP_EXE, MOD_NUM, nullptr);
    EXPECT_EQ(rsv(), "host tvcc1 {\nhardware ethernet a0:b1:c2:d3:e4:f5;\nfixed-address 192.168.1.96;\n}\n"
                     "host tvcc2 {\nhardware ethernet a0:b1:c2:d3:e4:f6;\nfixed-address 192.168.1.97;\n}\n"
                     "host tvcc3 {\nhardware ethernet 02:00:de:ad:be:ef;\nfixed-address 192.168.1.98;\n}\n");
    EXPECT_FALSE(std::filesystem::exists(rpath(TVCC_RSV_TMP)));
    EXPECT_EQ(take(MOD_WIFI, MOD_EVE_WIFI_DHCPD_RESTART).size(), 1u);
    // The reserved address is also written back to the records, in par.cam.ip for an IP camera and
    // par.sen.ip for a PIR. With the address known, no camera has to wait for discovery.
    EXPECT_EQ(load(a.id).par.cam.ip, 0xC0A80160u);
    EXPECT_EQ(load(p.id).par.sen.ip, 0xC0A80162u);
    for (const auto *d : {&a, &b, &p}) {
        const u32 s = tvcc_ind_get(d->id);
        ASSERT_LT(s, TVCC_SLOT_NUM);
        EXPECT_EQ(tvcc_var.rec_tbl[s].setup_flg.load(), 1u);
    }
    // A camera without a valid MAC gets no reservation; the others keep theirs.
    cam_ip(0, 1, 0, 0, "nomac");
    mod_tvcc(MOD_EVE_TVCC_SETUP_EXE, MOD_NUM, nullptr);
    EXPECT_NE(rsv().find("host tvcc3"), std::string::npos);
    EXPECT_EQ(rsv().find("host tvcc4"), std::string::npos);
    EXPECT_EQ(log.count("has no valid MAC"), 1);
    // a fifth camera: no slot, the run fails and the previous file stays
    const std::string before = rsv();
    // Empties the queue of restart requests from the earlier runs; otherwise the check for none
    // after the failed run would find those.
    take(MOD_WIFI, MOD_EVE_WIFI_DHCPD_RESTART);
    cam_ip(0, 1, 0, 0, "A0B1C2D3E4F7");
    cam_pir(0, "0200DEADBEF0");
    mod_tvcc(MOD_EVE_TVCC_SETUP_EXE, MOD_NUM, nullptr);
    EXPECT_EQ(rsv(), before);
    EXPECT_TRUE(take(MOD_WIFI, MOD_EVE_WIFI_DHCPD_RESTART).empty());
    // A failed run must clear away its temporary file too, not only leave the real one untouched.
    EXPECT_FALSE(std::filesystem::exists(rpath(TVCC_RSV_TMP)));
    // only in access-point mode
    ASSERT_NO_FATAL_FAILURE(bearers(0, 0, 2));
    mod_tvcc(MOD_EVE_TVCC_SETUP_EXE, MOD_NUM, nullptr);
    EXPECT_EQ(rsv(), before);
}

// With the unit itself at .1, the two cameras get .2 and .3 and the pool follows as .4 to .7. The
// 9s in a and b are no possible result, so an output left unwritten shows up.
TEST_F(tvcc_setup_t, clone_reservations_and_pool)
{
    cam_pir(0, "0200DEADBEE1");
    cam_pir(0, "0200DEADBEE2");
    u32 a = 9, b = 9;
    ASSERT_EQ(mod_tvcc_ap_sta_clone_ip_upd(0xC0A80101, &a, &b), 1u);
    EXPECT_EQ(rsv(), "host tvcc1 {\nhardware ethernet 02:00:de:ad:be:e1;\nfixed-address 192.168.1.2;\n}\n"
                     "host tvcc2 {\nhardware ethernet 02:00:de:ad:be:e2;\nfixed-address 192.168.1.3;\n}\n");
    EXPECT_EQ(a, 0xC0A80104u);
    EXPECT_EQ(b, 0xC0A80107u);
    // The new addresses are posted to MOD_TVCC as ADDRESS entries, one per camera. Nothing
    // delivers them here, so they are still in the queue; the second one must carry .3.
    auto e = take(MOD_TVCC, MOD_EVE_TVCC_SETUP_ENTRY);
    ASSERT_EQ(e.size(), 2u);
    tvcc_setup_entry_par_t x;
    memcpy(&x, e[1].par.data(), sizeof(x));
    EXPECT_EQ(x.ip, 0xC0A80103u);
    EXPECT_EQ(x.mode, TVCC_SETUP_ADDRESS);
}

// A plain TEST without the fixture: these functions work on their arguments alone and need neither
// the database nor an installed module.
TEST(tvcc_setup_addr, first_reserved_address_and_clone_pool)
{
    // The reservations go four addresses below the pool, as .100 gives .96. From .5 that would be
    // .1, so they move to the address after the pool's end, here .80 + 1 = .81.
    static const struct { u32 ini, end, first; } first[] = {
        {0xC0A80164, 0xC0A801C8, 0xC0A80160},   // .100: .96
        {0xC0A80106, 0xC0A80150, 0xC0A80102},   // .6: .2
        {0xC0A80105, 0xC0A80150, 0xC0A80151},   // .5: behind the pool
        {0xC0A80102, 0xC0A80110, 0xC0A80111},
    };
    for (const auto &k : first) EXPECT_EQ(tvcc_rsv_first(k.ini, k.end), k.first) << std::hex << k.ini;
    // hosts: the taken ones, or with free_list the only free ones
    static const struct { const char *name; bool free_list; std::vector<u32> hosts; u32 ini, end; } pools[] = {
        {"all free: .1 .. .4", false, {}, 1, 4},
        {"access point at .1, cameras .2 .3", false, {1, 2, 3}, 4, 7},
        {"the longest run wins", true, {2, 3, 20, 21, 22, 40, 41}, 20, 22},
        {"the first run wins a tie", true, {10, 11, 30, 31}, 10, 11},
        {"one free host", true, {200}, 200, 200},
        {"none free", true, {}, 0, 0},
    };
    for (const auto &k : pools) {
        SCOPED_TRACE(k.name);
        u8 used[256] = {};
        // Fills the table with the opposite of what the hosts list means, then flips the listed
        // ones. Host 0 is left at 0, which reads as free, yet "none free" must still fail, so the
        // search may not count it.
        for (u32 h = 1; h <= 255; h++) used[h] = k.free_list;
        for (u32 h : k.hosts) used[h] = !k.free_list;
        // Starts at 7 so that the last case proves both outputs are set to 0 when there is no
        // pool.
        u32 a = 7, b = 7;
        EXPECT_EQ(tvcc_clone_pool(used, 0x0A000000, &a, &b), k.ini ? 1u : 0u);
        EXPECT_EQ(a, k.ini ? 0x0A000000u | k.ini : 0u);
        EXPECT_EQ(b, k.ini ? 0x0A000000u | k.end : 0u);
    }
    // 12 digits, 5 colons and the terminating zero make 18.
    char out[18];
    EXPECT_EQ(tvcc_mac_colon("A0B1C2D3E4F5", out), 1u);
    EXPECT_EQ(std::string(out), "a0:b1:c2:d3:e4:f5");
    // Covers the empty text, 11 and 13 digits, a G among the digits, and a text that already has
    // colons.
    for (const char *bad : {"", "A0B1C2D3E4F", "A0B1C2D3E4F5A", "A0B1C2D3E4G5", "A0:B1:C2:D3"})
        EXPECT_EQ(tvcc_mac_colon(bad, out), 0u) << bad;
}
}   // namespace
