// wifi_env.h: MOD_NETMAN and MOD_WIFI called directly: every post goes to a recorder, pauses move
// the fake monotonic clock instead of waiting, and the simulated Wi-Fi module answers the tools.
#pragma once
#include <mxml.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "../store/store_env.h"
#include "network/mod_wifi.h"
#include "runtime/mod_int.h"
#include "sim/sim_ctl.h"
#include "system/system.h"

namespace wifi_test {
// Swaps the outside effects of the network modules for test doubles and gives each test a freshly
// installed pair of modules. Posts land in one shared list through the send hook, a pause moves
// the fake clock forward, and a reboot request just raises a counter. SetUp puts the doubles in
// place before the modules get their install event, and TearDown takes them out after the exit
// event. A test acts on a module, empties the list with take() and reads a payload with par_as();
// the record builders start from the defaults of a mode and change the fields under test.
struct post_t {
    u32 dest, eve;
    std::vector<u8> par;
};
inline std::mutex mx;
inline std::vector<post_t> posts;
inline int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    std::lock_guard<std::mutex> g(mx);
    const u8 *p = static_cast<const u8 *>(par);
    // The payload is copied, so the record stays valid after the caller's buffer is gone. A null
    // par gives an empty vector, whatever len says.
    posts.push_back({dest, eve, p ? std::vector<u8>(p, p + len) : std::vector<u8>()});
    return 1;
}
// Milliseconds become nanoseconds: 1500 ms adds 1500000000. The cast comes first so that the
// product is formed in 64 bits.
inline void pause(u32 ms) { sim_mono_fake_add(static_cast<u64>(ms) * 1000000ull); }
inline int reboots = 0;
inline void reboot(void) { reboots++; }
template <class T>
T par_as(const post_t &p)
{
    T t = {};
    // Copying the smaller of the two sizes over a zeroed T keeps a short payload from being read
    // past its end; the fields it does not reach stay zero. T must be trivially copyable.
    memcpy(&t, p.par.data(), std::min(sizeof(T), p.par.size()));
    return t;
}
}   // namespace wifi_test

class wifi_env : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        system_hooks_install();                 // the terminal indications, as at start
        sim_mono_fake_set(1, 1000ull * 1000000000ull);
        wifi_test::posts.clear();
        wifi_test::reboots = 0;
        // From here on the doubles catch what the install events below send or ask for.
        mod_send_hook_set(wifi_test::hook);
        wifi_pause_fn_set(wifi_test::pause);
        netman_reboot_fn_set(wifi_test::reboot);
        wifi_if_install(&wifi_if_sim_ops);
        mod_netman(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_wifi(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        for (const char *c : {"wifi kind 2", "wifi gone home", "wifi gone cafe"}) sim_ctl_exec(c);
        my_system("rmmod -f sd8xxx");
        my_system("rmmod -f mlan");
        my_system("rmmod -f unifi_sdio");
        my_system("rmmod -f asix.ko");
    }
    void TearDown() override
    {
        mod_netman(MOD_EVE_EXIT, MOD_NUM, nullptr);
        mod_send_hook_set(nullptr);
        wifi_pause_fn_set(nullptr);
        netman_reboot_fn_set(nullptr);
        for (void **t : {&sys.info.catalog_tree, &sys.info.lang_tree})
            if (*t) {
                // mxmlDelete frees the whole tree; the null that follows keeps the next TearDown
                // from freeing it again.
                mxmlDelete(static_cast<mxml_node_t *>(*t));
                *t = nullptr;
            }
        store_env::TearDown();
    }
    static std::vector<wifi_test::post_t> take(void)
    {
        std::lock_guard<std::mutex> g(wifi_test::mx);
        std::vector<wifi_test::post_t> v;
        // The swap under the lock returns and empties the list in one step, so a post made
        // meanwhile lands either in this result or in the next.
        v.swap(wifi_test::posts);
        return v;
    }
    static mod_netman_wifi_dev_rec_t ap_rec(void)
    {
        mod_netman_wifi_dev_rec_t r = {};
        mod_netman_wifi_dev_rec_def_load(&r, WIFI_MODE_AP);
        return r;
    }
    static mod_netman_wifi_dev_rec_t sta_rec(const char *ssid, const char *pass, u32 auth, u32 dhcp)
    {
        mod_netman_wifi_dev_rec_t r = {};
        mod_netman_wifi_dev_rec_def_load(&r, WIFI_MODE_STA);
        snprintf(r.client.client_ssid, sizeof(r.client.client_ssid), "%s", ssid);
        snprintf(r.client.client_pass, sizeof(r.client.client_pass), "%s", pass);
        r.client.client_auth = auth;
        r.client.client_dhcp_ena = dhcp;
        if (!dhcp) {
            // Address fields are filled just for a static set-up, as numbers with the first octet
            // on top: C0 A8 01 32 is 192 168 1 50.
            r.client.client_ip = 0xC0A80132;            // 192.168.1.50
            r.client.client_gateway = 0xC0A80101;
        }
        return r;
    }
    static mod_netman_wifi_dev_rec_t lan_rec(u32 dhcp)
    {
        mod_netman_wifi_dev_rec_t r = {};
        mod_netman_wifi_dev_rec_def_load(&r, WIFI_MODE_STA_LAN);
        r.lan.lan_dhcp_ena = dhcp;
        return r;
    }
};
