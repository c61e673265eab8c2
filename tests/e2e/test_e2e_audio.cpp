// e2e: the panel speaks through the simulated board's sound card. In one process: the audio
// service sets the mixer up at start; the touch screen found at start plays the start-up message
// 10009, and a touch on it reaches MOD_POW; an enrolment without a bus interface plays message 10012
// (with a mixer control failing, which the sim's control makes fail), a keyfob arming the arming
// message, a detector's alarm in the armed area the engine's alert message; each message reaches
// the card's sink byte for byte, with the loudspeaker route switched on and off in the mixer log.
#include <algorithm>
#include "e2e_panel.h"

namespace {
// The samples of a voice file and one second of silence at its own format: what the sink gets.
std::string wav_sink(const std::string &wav)
{
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0) return "";
    auto le = [&](size_t at, int n) {
        u_int32_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(wav[at + i]);
        return v;
    };
    u_int32_t ch = 2, rate = 44100, bits = 16;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const u_int32_t size = le(at + 4, 4);
        if (wav.compare(at, 4, "fmt ") == 0) {
            ch = le(at + 10, 2);
            rate = le(at + 12, 4);
            bits = le(at + 22, 2);
        } else if (wav.compare(at, 4, "data") == 0) {
            const size_t frame = ch * bits / 8;
            const std::string data = wav.substr(at + 8, size / frame * frame);
            return data + std::string(static_cast<size_t>(rate) * frame, bits == 8 ? '\x80' : '\0');
        }
        at += 8 + size + (size & 1);
    }
    return "";
}

class e2e_audio : public e2e::installed_panel {
protected:
    std::string lang;
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        // the voice data set is made from its texts when missing
        if (!std::filesystem::exists(std::string(PANEL_DATA_DIR) + "/audio/wav/en/10012.wav")) {
            ASSERT_EQ(system(PANEL_SOURCE_DIR "/scripts/voice-data >/dev/null"), 0) << "no voice data set";
        }
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0;"));
        lang = e2e::sql(db(), "SELECT lang_str FROM tbl_set");
        if (!lang.empty() && lang.back() == '\n') lang.pop_back();
        if (lang.empty()) lang = "it";
    }
    std::vector<std::string> streams()
    {
        std::vector<std::string> names, out;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(p.path("/ramdisk/sim-audio"), ec))
            if (e.path().filename().string().rfind("play-", 0) == 0) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        for (const auto &n : names) out.push_back(e2e::read_file(n));
        return out;
    }
    size_t next = 0;            // streams before this one have been matched
    // Waits until a stream from the next one on holds the whole of message num (the engine may
    // play an alert again while it lasts); the streams up to it count as matched.
    bool played(int num)
    {
        char rel[64];
        snprintf(rel, sizeof(rel), "data/audio/wav/%s/%05d.wav", lang.c_str(), num);
        const std::string want = wav_sink(e2e::read_file(p.app(rel)));
        if (want.empty()) {
            ADD_FAILURE() << "no voice file " << rel;
            return false;
        }
        return e2e::wait_until([&] {
            auto s = streams();
            for (size_t i = next; i < s.size(); i++)
                if (s[i] == want) {
                    next = i + 1;
                    return true;
                }
            return false;
        }, 20000) && p.has(std::string("_FD_ audio to play [") + rel + "]");
    }
    // Waits until no stream is open and none has been opened for a while.
    bool card_idle()
    {
        std::string last;
        int same = 0;
        return e2e::wait_until([&] {
            const std::string a = ctl("audio streams");
            same = a == last && a.find("open 0") != std::string::npos ? same + 1 : 0;
            last = a;
            return same >= 10;
        }, 20000);
    }
    // A radio device in area 1 with class parameters {id, value}; its device id.
    int device_add(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                        "ord, area_msk) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn + "', 0, 1);"
                                        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    // Messages MOD_POW has handled so far.
    unsigned pow_msg_cnt()
    {
        const std::string a = ctl("mod stat 16");
        const size_t at = a.find("msg ");
        return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(a.substr(at + 4)));
    }
    std::string mixer_log() { return e2e::read_file(p.path("/ramdisk/sim-commands.log")); }
    // How often a mixer line was run.
    int mixer_cnt(const std::string &line)
    {
        const std::string log = mixer_log(), l = "shell amixer -q cset numid=" + line + "\n";
        int n = 0;
        for (size_t at = log.find(l); at != std::string::npos; at = log.find(l, at + 1)) n++;
        return n;
    }
};
}   // namespace

TEST_F(e2e_audio, arming_alarm_and_enrolment_messages_reach_the_sink)
{
    device_add("ALA007", "0A0B0C0D", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});    // key 1 arms area 1
    const int det = device_add("ALA009", "00C0FFEE", {{58, 1}, {59, 2}, {76, 1}});   // class A: a voice alert
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    // the mixer's start-up lines ran: the service is ready
    EXPECT_TRUE(e2e::wait_until([&] { return mixer_cnt("56 1") == 1; }, 20000)) << mixer_log();
    EXPECT_EQ(mixer_cnt("25 7,0"), 1);

    // the touch screen is present: the start-up message, its loudspeaker route on and off again
    EXPECT_TRUE(played(10009)) << p.out();
    for (const std::string id : {"47", "58"}) {
        SCOPED_TRACE(id);
        EXPECT_GE(mixer_cnt(id + " on"), 1) << mixer_log();
        EXPECT_TRUE(e2e::wait_until([&] { return mixer_cnt(id + " off") == mixer_cnt(id + " on"); }, 20000)) << mixer_log();
    }
    EXPECT_FALSE(p.has("[TS  ]")) << p.out();
    // a touch with movement: its down and up reach MOD_POW
    const unsigned pow0 = pow_msg_cnt();
    ctl("touch down 120 80");
    ctl("touch move 130 90");
    ctl("touch up");
    EXPECT_TRUE(e2e::wait_until([&] { return pow_msg_cnt() >= pow0 + 2; }, 20000)) << ctl("mod stat 16");

    ctl("radio add 0A0B0C0D keyfob");
    ctl("radio add 00C0FFEE detector");

    // an enrolment of bus devices without a bus interface: 10012, though one mixer control fails
    ctl("audio fail 58");
    ctl("pnp start bus mode 2");
    EXPECT_TRUE(played(10012)) << p.out();
    EXPECT_TRUE(p.wait_log("[AUD ] aud_swi user_ind: 1, swi_msk: 0x000C, flg: 1")) << p.out();
    ctl("audio fail none");
    ASSERT_TRUE(card_idle()) << ctl("audio streams");
    const int on47 = mixer_cnt("47 on"), off47 = mixer_cnt("47 off"), on58 = mixer_cnt("58 on"), off58 = mixer_cnt("58 off");

    // the keyfob arms its area: the arming message on the loudspeaker, its route on and off
    ctl("keyfob 0A0B0C0D press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    EXPECT_TRUE(played(20003)) << p.out();      // the areas armed (area names have no message)
    EXPECT_TRUE(e2e::wait_until([&] { return mixer_cnt("47 off") == off47 + 1; }, 20000)) << mixer_log();
    EXPECT_EQ(mixer_cnt("47 on"), on47 + 1);
    EXPECT_EQ(mixer_cnt("58 on"), on58 + 1);
    EXPECT_EQ(mixer_cnt("58 off"), off58 + 1);

    // the detector's alarm in the armed area: the alert message (its name message does not exist)
    ctl("radio 00C0FFEE alarm");
    EXPECT_TRUE(played(20006)) << p.out();
    char name[64];
    snprintf(name, sizeof(name), "data/audio/wav/%s/%05d.wav STAT failure", lang.c_str(), det);
    EXPECT_TRUE(p.wait_log(name)) << p.out();
}
