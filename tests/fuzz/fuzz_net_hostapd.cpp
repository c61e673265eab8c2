// Fuzzes the access point's configuration writer with any network name, passphrase, channel and
// security: the file is refused or has exactly its fixed lines, the name and the passphrase each
// on their own one line (never a second line of theirs).
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "network/mod_wifi.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 6 || size > 512) return 0;
    mod_netman_wifi_dev_rec_t r = {};
    r.wifi_mode = 1;
    r.ap.ap_auth = data[0] & 1;
    r.ap.ap_chan = data[1];
    const size_t ssid_len = std::min<size_t>(data[2] % 33, size - 3);
    memcpy(r.ap.ap_ssid, data + 3, ssid_len);
    const size_t rest = size - 3 - ssid_len;
    memcpy(r.ap.ap_pass, data + 3 + ssid_len, std::min<size_t>(rest, sizeof(r.ap.ap_pass) - 1));
    const std::string conf = wifi_hostapd_conf_build(&r);
    if (conf.empty()) return 0;
    std::vector<std::string> lines;
    std::istringstream in(conf);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    static const char *const keys[] = {"interface=", "driver=", "ssid=", "hw_mode=", "channel=", "macaddr_acl=",
                                       "ignore_broadcast_ssid=", "auth_algs=", "wpa=", "wpa_passphrase=",
                                       "wpa_key_mgmt=", "wpa_pairwise=", "rsn_pairwise="};
    const size_t want = r.ap.ap_auth ? 13 : 7;
    if (lines.size() != want + 1 || !lines.back().empty()) __builtin_trap();
    for (size_t i = 0; i < want; i++)
        if (lines[i].rfind(keys[i], 0) != 0) __builtin_trap();
    if (lines[2] != std::string("ssid=") + r.ap.ap_ssid) __builtin_trap();
    if (r.ap.ap_auth && lines[9] != std::string("wpa_passphrase=") + r.ap.ap_pass) __builtin_trap();
    for (char c : conf)
        if (c == '\r' || c == 0) __builtin_trap();
    return 0;
}
