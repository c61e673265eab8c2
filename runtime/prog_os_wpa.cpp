// prog_os_wpa.cpp: the Wi-Fi station's key (wpa_passphrase.conf) and supplicant configuration
// (wpa_supplicant.conf). Both files hold the key and are written with mode 0600.
// No configuration text can add a line or an option to either file: the SSID is written
// in hexadecimal, the passphrase is checked first, and a passphrase that the supplicant's reader
// would cut at a "#" (one after a double quote) is written as its derived 256-bit key instead.
#include "runtime/oswriter.h"
#include "runtime/prog_os_int.h"
#include <cstring>
#include <string>
#include <openssl/evp.h>
#include "runtime/log.h"
#include "runtime/platform.h"

static constexpr u32 PROG_WPA_SSID_MAX = 32;
static constexpr u32 PROG_WPA_PSK_HEX_LEN = 64;

static std::string prog_wpa_path(const char *name)
{
    return path_map(std::string(PLAT_APP_DIR) + "/" + name);
}

static int prog_wpa_hex_tst(const char *text, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
    }
    return 1;
}

// 1: 8 to 63 printable ASCII characters; 2: a 64-digit hexadecimal key; 0: refused.
static int prog_wpa_passphrase_kind(const char *pass)
{
    if (!pass) return 0;
    size_t len = strnlen(pass, PROG_WPA_PSK_HEX_LEN + 1);
    if (len == PROG_WPA_PSK_HEX_LEN) return prog_wpa_hex_tst(pass, len) ? 2 : 0;
    if (len < 8 || len > 63) return 0;
    for (size_t i = 0; i < len; i++)
        if (pass[i] < 0x20 || pass[i] > 0x7e) return 0;
    return 1;
}

static int prog_wpa_bssid_tst(const char *bssid)
{
    if (strlen(bssid) != 17) return 0;
    for (u32 i = 0; i < 17; i++) {
        if (i % 3 == 2) {
            if (bssid[i] != ':') return 0;
        } else if (!prog_wpa_hex_tst(bssid + i, 1)) {
            return 0;
        }
    }
    return 1;
}

static std::string prog_wpa_hex_str(const char *data, size_t len)
{
    static const char hex[] = "0123456789abcdef";
    std::string v;
    for (size_t i = 0; i < len; i++) {
        v += hex[static_cast<u8>(data[i]) >> 4];
        v += hex[static_cast<u8>(data[i]) & 15];
    }
    return v;
}

// The derived key of the tool's output: the value of its line "\tpsk=", 64 hexadecimal digits.
static std::string prog_wpa_tool_key(const std::string &out)
{
    for (size_t ls = 0; ls < out.size();) {
        size_t le = out.find('\n', ls);
        if (le == std::string::npos) le = out.size();
        if (out.compare(ls, 5, "\tpsk=") == 0 && le - ls - 5 == PROG_WPA_PSK_HEX_LEN &&
            prog_wpa_hex_tst(out.data() + ls + 5, PROG_WPA_PSK_HEX_LEN))
            return out.substr(ls + 5, PROG_WPA_PSK_HEX_LEN);
        ls = le + 1;
    }
    return "";
}

// The file is written here, in the tool's layout, from the key alone: the tool echoes the SSID
// raw and the passphrase in a comment, and neither may reach the file. The SSID is written in
// hexadecimal; a 64-digit key is the key itself, as in wpa_supplicant.conf.
int prog_wpa_passphrase_wr(const char *ssid, const char *passphrase)
{
    size_t ssid_len = ssid ? strnlen(ssid, PROG_WPA_SSID_MAX + 1) : 0;
    int kind = prog_wpa_passphrase_kind(passphrase);
    if (ssid_len == 0 || ssid_len > PROG_WPA_SSID_MAX || !kind) {
        my_printf("[PROG] %s failure\n", "prog_wpa_passphrase_wr");
        return 0;
    }
    std::string key;
    if (kind == 2) {
        key = passphrase;
    } else {
        // The passphrase goes on the tool's standard input, one line.
        std::string line = std::string(passphrase) + "\n";
        std::string out;
        int st = my_exec({PROG_WPA_PASSPHRASE_BIN, ssid}, line.c_str(), &out);
        if (st == 0 || st == 256) key = prog_wpa_tool_key(out);
    }
    std::string text = "network={\n\tssid=" + prog_wpa_hex_str(ssid, ssid_len) + "\n\tpsk=" + key + "\n}\n";
    if (key.empty() || !prog_os_file_wr(prog_wpa_path("wpa_passphrase.conf"), text, 0600)) {
        my_printf("[PROG] %s failure\n", "prog_wpa_passphrase_wr");
        return 0;
    }
    return 1;
}

int prog_wpa_passphrase_rd(char *out, u32 out_max)
{
    std::string text;
    size_t key_pos = std::string::npos;
    if (prog_os_file_rd(prog_wpa_path("wpa_passphrase.conf"), &text, 65536)) {
        // The key is the last line that starts with "psk=" (blanks before it allowed): the tool
        // writes the SSID and the commented passphrase before it.
        for (size_t ls = 0; ls < text.size();) {
            size_t le = text.find('\n', ls);
            if (le == std::string::npos) le = text.size();
            size_t p = text.find_first_not_of(" \t", ls);
            if (p < le && text.compare(p, 4, "psk=") == 0) key_pos = p + 4;
            ls = le + 1;
        }
    }
    size_t n = 0;
    if (key_pos != std::string::npos)
        while (n < PROG_WPA_PSK_HEX_LEN && key_pos + n < text.size() &&
               !strchr(" \t\r\n", text[key_pos + n]))
            n++;
    if (n == 0) {
        my_printf("[PROG] %s failure\n", "prog_wpa_passphrase_rd");
        return 0;
    }
    if (out && out_max > 0) {
        size_t c = n < out_max - 1 ? n : out_max - 1;
        memcpy(out, text.data() + key_pos, c);
        out[c] = 0;
    }
    return 1;
}

// The psk= value for a checked passphrase.
static std::string prog_wpa_psk_value(const char *ssid, const char *pass)
{
    if (prog_wpa_passphrase_kind(pass) == 2) return pass;
    const char *quote = strchr(pass, '"');
    if (!quote || !strchr(quote, '#')) return std::string("\"") + pass + "\"";
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC_SHA1(pass, static_cast<int>(strlen(pass)), reinterpret_cast<const unsigned char *>(ssid),
                               static_cast<int>(strlen(ssid)), 4096, sizeof(key), key) != 1)
        return "";
    return prog_wpa_hex_str(reinterpret_cast<const char *>(key), sizeof(key));
}

int prog_wpa_supplicant_update(const char *bssid, const char *ssid, const char *passphrase, u32 auth_type)
{
    if (auth_type == 0) return 1;
    if (auth_type == 3) {
        my_printf("[PROG] AUTH WEP not implemented\n");
        return 1;
    }
    int res = 0;
    std::string text =
        "ctrl_interface=/var/run/wpa_supplicant\n"
        "ctrl_interface_group=root\n"
        "update_config=1\n"
        "\n";
    int has_ssid = ssid && ssid[0];
    size_t ssid_len = has_ssid ? strnlen(ssid, PROG_WPA_SSID_MAX + 1) : 0;
    if (has_ssid && (ssid_len > PROG_WPA_SSID_MAX || !prog_wpa_passphrase_kind(passphrase) ||
                     (bssid && bssid[0] && !prog_wpa_bssid_tst(bssid)))) {
        my_printf("[PROG] %s: network name, passphrase or BSSID refused\n", "prog_wpa_supplicant_update");
    } else {
        std::string psk = has_ssid ? prog_wpa_psk_value(ssid, passphrase) : "";
        if (has_ssid) {
            std::string ssid_hex = prog_wpa_hex_str(ssid, ssid_len);
            text += "network={\n";
            if (bssid && bssid[0]) text += std::string("bssid=") + bssid + "\n";
            text += "ssid=" + ssid_hex + "\n";
            text += "psk=" + psk + "\n";
            text += "scan_ssid=1\n"
                    "key_mgmt=WPA-PSK\n";
            text += std::string("proto=") + (auth_type == 1 ? "WPA" : "WPA2") + "\n";
            text += "pairwise=CCMP TKIP\n"
                    "group=CCMP TKIP\n"
                    "auth_alg=OPEN\n"
                    "}\n";
        }
        if (!has_ssid || !psk.empty()) res = prog_os_file_wr(prog_wpa_path("wpa_supplicant.conf"), text, 0600);
    }
    my_printf("%s res: %d\n", "prog_wpa_supplicant_update", res);
    return res;
}
