// mod_wifi_wps_parse.cpp: readers of the WPS tools' answers, free of module state (the fuzzers
// build this file alone).
#include <cctype>
#include <cstring>
#include <string_view>
#include "network/mod_wifi_wps.h"

namespace {
// Calls fn for each line of text without its line end.
template <class F>
void lines_each(const std::string &text, F fn)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t n = end - at;
        if (n && text[at + n - 1] == '\r') n--;
        if (!fn(std::string_view(text).substr(at, n))) return;
        at = end + 1;
    }
}

// The text after key and a double quote, up to the closing double quote; false when there is
// none, it does not fit size or it holds a NUL byte.
bool quoted(std::string_view line, const char *key, char *out, u32 size)
{
    const std::string k = std::string(key) + "\"";
    const size_t p = line.find(k);
    if (p == std::string_view::npos) return false;
    const size_t b = p + k.size(), e = line.find('"', b);
    if (e == std::string_view::npos || e - b >= size) return false;
    if (memchr(line.data() + b, 0, e - b)) return false;        // a text with a NUL byte would be cut short
    memcpy(out, line.data() + b, e - b);
    out[e - b] = 0;
    return true;
}
}   // namespace

void wifi_wps_scan_eva(const std::string &text, wifi_wps_entry_t *tbl, u32 *cnt, u32 max)
{
    lines_each(text, [&](std::string_view l) {
        if (*cnt >= max) return false;
        const size_t s = l.find("]\t");
        if (s == std::string_view::npos || s + 2 >= l.size() || l.size() < 17) return true;
        if (l.find("[WPS") == std::string_view::npos || l.find('\0') != std::string_view::npos) return true;
        wifi_wps_entry_t e = {};
        const std::string_view ssid = l.substr(s + 2, std::min<size_t>(l.size() - s - 2, WIFI_WPS_SSID_STR_SIZE - 1));
        memcpy(e.ssid, ssid.data(), ssid.size());
        for (u32 i = 0; i < 17; i++) e.mac[i] = static_cast<char>(tolower(static_cast<unsigned char>(l[i])));
        for (u32 i = 0; i < *cnt; i++)
            if (strcmp(tbl[i].ssid, e.ssid) == 0) return true;
        tbl[(*cnt)++] = e;
        return true;
    });
}

int wifi_wps_status_done(const std::string &text)
{
    int done = 0;
    lines_each(text, [&](std::string_view l) {
        done = l.find("wpa_state=COMPLETED") != std::string_view::npos;
        return !done;
    });
    return done;
}

int wifi_wps_conf_read(const std::string &text, char *ssid, u32 ssid_size, char *psk, u32 psk_size)
{
    if (!ssid || !psk || !ssid_size || !psk_size) return 0;
    ssid[0] = psk[0] = 0;
    bool have_ssid = false, have_psk = false;
    lines_each(text, [&](std::string_view l) {
        if (!have_ssid) {
            // "ssid=" not as the tail of "bssid="
            const size_t p = l.find("ssid=\"");
            if (p != std::string_view::npos && (p == 0 || l[p - 1] != 'b'))
                have_ssid = quoted(l, "ssid=", ssid, ssid_size) && ssid[0];        // a network has a name
            return true;
        }
        have_psk = quoted(l, "psk=", psk, psk_size);
        return !have_psk;
    });
    if (!have_ssid || !have_psk) {
        ssid[0] = psk[0] = 0;
        return 0;
    }
    return 1;
}

int wifi_wps_mac_ok(const char *text)
{
    if (!text) return 0;
    for (u32 i = 0; i < 17; i++) {
        const bool colon = i % 3 == 2;
        if (colon ? text[i] != ':' : !isxdigit(static_cast<unsigned char>(text[i]))) return 0;
    }
    return text[17] == 0;
}
