// test_oswriter_wpa.cpp: wpa_supplicant.conf and wpa_passphrase.conf, compared with the expected
// text and read by the real tools (wpa_supplicant's parser in a network namespace, wpa_passphrase).
#include <gtest/gtest.h>
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "sim/sim_platform.h"
#include "test_oswriter_util.h"

namespace {

using tosw::osw_root;

const char HDR[] = "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=root\nupdate_config=1\n\n";

std::string block(const char *bssid_line, const char *ssid_hex, const char *psk, const char *proto)
{
    return std::string("network={\n") + bssid_line + "ssid=" + ssid_hex + "\npsk=" + psk +
           "\nscan_ssid=1\nkey_mgmt=WPA-PSK\nproto=" + proto +
           "\npairwise=CCMP TKIP\ngroup=CCMP TKIP\nauth_alg=OPEN\n}\n";
}

// What wpa_passphrase derives for ssid and passphrase (its psk= line), or "" without the tool.
std::string tool_psk(const std::string &ssid, const std::string &pass)
{
    tsock::child_t c;
    if (!tsock::tool_tst("wpa_passphrase") || !c.start({"wpa_passphrase", ssid, pass}) || !c.wait_for("}", 5000))
        return "";
    size_t p = c.out.find("\tpsk=");
    return p == std::string::npos ? "" : c.out.substr(p + 5, 64);
}

// wpa_supplicant reads the file (a copy with its control folder under the root) on the loopback
// interface of a new network namespace; its debug output, or "" when it cannot be run.
std::string supplicant_parse(const std::string &root, const std::string &conf)
{
    if (!tsock::tool_tst("wpa_supplicant") || !tsock::tool_tst("unshare")) return "";
    std::string copy = root + "/wpa-check.conf";
    tsock::file_put(copy, tsock::file_get(conf));
    tsock::child_t c;
    if (!c.start({"unshare", "-n", "wpa_supplicant", "-dd", "-c", copy, "-i", "lo", "-D", "wired", "-C",
                  root + "/wpa-ctrl"}))
        return "";
    for (int i = 0; i < 100; i++)
        if (c.wait_for("Added interface lo", 50) || c.out.find("Failed") != std::string::npos || c.out_fd < 0) break;
    c.stop();
    return c.out;
}

TEST_F(osw_root, supplicant_conf_text)
{
    std::string conf = root + "/home/user/new/wpa_supplicant.conf";
    std::string hostile_hex = "61225c6e0a7d3b6e6574776f726b3d7b";     // a"\n LF }; network={
    static const struct {
        const char *name, *bssid, *ssid, *pass;
        u32 auth;
        int res;
        std::string text;           // "" = the file is not written (auth 4: checked below)
    } cases[] = {
        {"WPA2 without BSSID", nullptr, "home", "secret123", 2, 1, HDR + block("", "686f6d65", "\"secret123\"", "WPA2")},
        {"WPA with BSSID", "00:11:22:aa:BB:cc", "home", "secret123", 1, 1,
         HDR + block("bssid=00:11:22:aa:BB:cc\n", "686f6d65", "\"secret123\"", "WPA")},
        {"hostile SSID stays one value", nullptr, "a\"\\n\n};network={", "pass word \"#x", 4, 1, ""},
        {"64 hex digits are the key itself", nullptr, "home",
         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 2, 1,
         HDR + block("", "686f6d65", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "WPA2")},
        {"no network name: header only", nullptr, nullptr, "whatever", 2, 1, HDR},
        {"auth 0 writes nothing", nullptr, "home", "secret123", 0, 1, ""},
        {"WEP writes nothing", nullptr, "home", "secret123", 3, 1, ""},
        {"passphrase of 7", nullptr, "home", "secret1", 2, 0, ""},
        {"passphrase of 64 non-hex", nullptr, "home", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 2, 0, ""},
        {"passphrase with a line feed", nullptr, "home", "secret12\npriority=9", 2, 0, ""},
        {"passphrase with a tab", nullptr, "home", "secret\t123", 2, 0, ""},
        {"SSID of 33 bytes", nullptr, "0123456789abcdef0123456789abcdef!", "secret123", 2, 0, ""},
        {"BSSID carrying a line", "00:11:22:33:44:5\n", "home", "secret123", 2, 0, ""},
    };
    bool tool_missing = false;          // the derived key's case was not checked
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsock::file_put(conf, "old\n");
        EXPECT_EQ(prog_wpa_supplicant_update(c.bssid, c.ssid, c.pass, c.auth), c.res);
        std::string got = tsock::file_get(conf);
        if (c.res == 0 || (c.text.empty() && c.auth != 4)) {
            EXPECT_EQ(got, "old\n");        // refused or nothing to do: the old file stays
            continue;
        }
        struct stat st;
        ASSERT_EQ(stat(conf.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.auth == 4) {
            // One hex SSID line; the passphrase with '"' then '#' becomes the derived key.
            if (!tsock::tool_tst("wpa_passphrase")) {
                tool_missing = true;
                continue;
            }
            std::string psk = tool_psk(c.ssid, c.pass);
            ASSERT_EQ(psk.size(), 64u);
            EXPECT_EQ(got, HDR + block("", hostile_hex.c_str(), psk.c_str(), "WPA2"));
            continue;
        }
        EXPECT_EQ(got, c.text);
    }
    if (tool_missing) GTEST_SKIP() << "peer missing: wpa_passphrase (wpasupplicant) not installed";
}

TEST_F(osw_root, supplicant_accepts_the_files)
{
    std::string conf = root + "/home/user/new/wpa_supplicant.conf";
    static const struct {
        const char *name, *ssid, *pass, *expect;
    } cases[] = {
        {"plain", "home", "secret123", "PSK (ASCII passphrase)"},
        {"hostile SSID", "a\"\\n\n};network={", "pass#word \"x", "PSK (ASCII passphrase)"},
        {"quote then hash", "a\"\\n\n};network={", "pass word \"#x", "PSK - hexdump(len=32)"},
        {"hex key", "home", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "PSK - hexdump(len=32)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(prog_wpa_supplicant_update(nullptr, c.ssid, c.pass, 2), 1);
        std::string out = supplicant_parse(root, conf);
        if (out.empty()) GTEST_SKIP() << (tsock::tool_tst("wpa_supplicant") ? "machine: wpa_supplicant cannot run here (unshare)" : "peer missing: wpa_supplicant (wpasupplicant) not installed");
        EXPECT_EQ(out.find("Failed to read or parse"), std::string::npos) << out;
        EXPECT_NE(out.find("Added interface lo"), std::string::npos) << out;
        EXPECT_NE(out.find(c.expect), std::string::npos) << out;
        EXPECT_NE(out.find("hexdump_ascii(len=" + std::to_string(strlen(c.ssid)) + ")"), std::string::npos) << out;
        EXPECT_EQ(out.find("   id=1 "), std::string::npos) << out;      // one network, nothing added
    }
}

TEST_F(osw_root, passphrase_tool_and_key_read_back)
{
    if (!tsock::tool_tst("wpa_passphrase")) GTEST_SKIP() << "peer missing: wpa_passphrase (wpasupplicant) not installed";
    std::string file = root + "/home/user/new/wpa_passphrase.conf";
    ASSERT_EQ(prog_wpa_passphrase_wr("home", "secret123"), 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char key[80] = "";
    ASSERT_EQ(prog_wpa_passphrase_rd(key, sizeof(key)), 1);
    EXPECT_EQ(std::string(key), tool_psk("home", "secret123"));
    EXPECT_EQ(strlen(key), 64u);
    char small[5];
    ASSERT_EQ(prog_wpa_passphrase_rd(small, sizeof(small)), 1);
    EXPECT_EQ(std::string(small), std::string(key, 4));
    EXPECT_EQ(prog_wpa_passphrase_rd(nullptr, 0), 1);
    // The passphrase went to the tool's standard input: not on the recorded command line.
    std::string log = tsock::file_get(root + "/ramdisk/sim-commands.log");
    EXPECT_NE(log.find("exec /usr/local/bin/wpa_passphrase home"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret123"), std::string::npos) << log;
    // Refused passphrases never reach the tool, and the old file stays.
    std::string before = tsock::file_get(file);
    EXPECT_EQ(prog_wpa_passphrase_wr("home", "short"), 0);
    EXPECT_EQ(prog_wpa_passphrase_wr("home", "secret12\nx"), 0);
    EXPECT_EQ(prog_wpa_passphrase_wr("", "secret123"), 0);
    EXPECT_EQ(tsock::file_get(file), before);
}

// Only the key reaches the file: the SSID as hex, no echoed passphrase, one network block; a
// 64-digit key is the key itself (the tool would read 63 of its characters), as in
// wpa_supplicant.conf.
TEST_F(osw_root, passphrase_file_holds_only_the_key)
{
    std::string file = root + "/home/user/new/wpa_passphrase.conf";
    std::string sup = root + "/home/user/new/wpa_supplicant.conf";
    const std::string hex_key = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    static const struct {
        const char *name, *ssid;
        std::string pass, ssid_hex;
        bool tool;                  // the key comes from the tool
    } cases[] = {
        {"plain", "home", "secret123", "686f6d65", true},
        {"SSID with a quote, a line and a block", "a\"\n}\nnetwork={", "pass word \"#x",
         "61220a7d0a6e6574776f726b3d7b", true},
        {"64-digit key", "home", hex_key, "686f6d65", false},
    };
    bool tool_missing = false;          // a case whose key comes from the tool was not checked
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tool && !tsock::tool_tst("wpa_passphrase")) {
            tool_missing = true;
            continue;
        }
        sim_commands_clear();
        ASSERT_EQ(prog_wpa_passphrase_wr(c.ssid, c.pass.c_str()), 1);
        std::string key = c.tool ? tool_psk(c.ssid, c.pass) : c.pass;
        ASSERT_EQ(key.size(), 64u);
        EXPECT_EQ(tsock::file_get(file), "network={\n\tssid=" + c.ssid_hex + "\n\tpsk=" + key + "\n}\n");
        char got[80] = "";
        ASSERT_EQ(prog_wpa_passphrase_rd(got, sizeof(got)), 1);
        EXPECT_EQ(std::string(got), key);
        EXPECT_EQ(sim_commands_get().empty(), !c.tool);             // a raw key needs no tool
        // The supplicant's file holds the same key (a raw key as given).
        ASSERT_EQ(prog_wpa_supplicant_update(nullptr, c.ssid, c.pass.c_str(), 2), 1);
        if (!c.tool) {
            EXPECT_NE(tsock::file_get(sup).find("\npsk=" + key + "\n"), std::string::npos);
        }
    }
    if (tool_missing) GTEST_SKIP() << "peer missing: wpa_passphrase (wpasupplicant) not installed";
}

TEST_F(osw_root, key_read_takes_the_key_line)
{
    std::string file = root + "/home/user/new/wpa_passphrase.conf";
    std::string k(64, 'a');
    static const struct {
        const char *name;
        std::string text;
        int res;
        std::string key;
    } cases[] = {
        {"tool output", "network={\n\tssid=\"x\"\n\t#psk=\"secret123\"\n\tpsk=" + k + "\n}\n", 1, k},
        {"SSID with a psk= line in it", "network={\n\tssid=\"x\npsk=evil\"\n\t#psk=\"secret123\"\n\tpsk=" + k + "\n}\n",
         1, k},
        {"longer than 64", "\tpsk=" + k + "bbbb\n", 1, k},
        {"cut at a blank", "\tpsk=abc def\n", 1, "abc"},
        {"only the comment", "\t#psk=\"secret123\"\n", 0, ""},
        {"empty key", "\tpsk=\n", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsock::file_put(file, c.text);
        char out[80] = "unchanged";
        EXPECT_EQ(prog_wpa_passphrase_rd(out, sizeof(out)), c.res);
        if (c.res) {
            EXPECT_EQ(std::string(out), c.key);
        }
    }
    unlink(file.c_str());
    EXPECT_EQ(prog_wpa_passphrase_rd(nullptr, 0), 0);
}

}
