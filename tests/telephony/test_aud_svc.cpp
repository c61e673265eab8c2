// The audio service on real ALSA: the simulated board's PCM (plug over file over null, paced at
// the stream's rate) keeps every playback stream in a file of its own and records from a file the
// test provides. Sounds are made by sox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "runtime/test_env.h"
#include "telephony/svc_aud.h"
#include "telephony/svc_aud_dev.h"

namespace fs = std::filesystem;

namespace {
using bytes = std::string;

// A file that cannot be opened reads as empty, so callers check the size before they use the
// content.
bytes file_rd(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), {});
}
// The stream is a temporary, closed at the end of its statement, so the file is complete on disk
// before the function returns.
void file_wr(const std::string &p, const bytes &b)
{
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << b;
}
// Little-endian, as WAV wants it: 44100 is 0xAC44 and becomes 44 AC 00 00.
void put32(bytes &b, u32 v)
{
    for (int i = 0; i < 4; i++) b += static_cast<char>(v >> (8 * i));
}
void put16(bytes &b, u32 v)
{
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
}
// The bytes go through u8 because a plain char may be signed and would smear its sign over the
// upper bits. The top byte is widened to u32 before the shift by 24, which could overflow an int.
// The caller makes sure that four bytes exist at the offset.
u32 get32(const bytes &b, size_t at)
{
    return static_cast<u8>(b[at]) | static_cast<u8>(b[at + 1]) << 8 | static_cast<u8>(b[at + 2]) << 16 |
           static_cast<u32>(static_cast<u8>(b[at + 3])) << 24;
}
// The size field leaves out the pad byte: a body of 13 bytes is announced as 13 but takes 14, so
// the next chunk starts on an even offset.
bytes chunk(const char *id, const bytes &body)
{
    bytes b(id, 4);
    put32(b, static_cast<u32>(body.size()));
    b += body;
    if (body.size() & 1) b += '\0';
    return b;
}

// Raw samples of a tone made by sox.
bytes sox_raw(u32 rate, u32 bits, u32 ch, double sec)
{
    char tmpl[] = "/tmp/panel-sox-XXXXXX";
    // mkstemp fills in the name and creates the file; just the name is needed, as sox opens and
    // overwrites it by itself.
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    char cmd[256];
    // WAV keeps 8-bit samples unsigned and wider ones signed, so the raw samples must be made the
    // same way to be usable as a data chunk.
    snprintf(cmd, sizeof(cmd), "sox -q -n -r %u -b %u -e %s -c %u -t raw %s synth %.3f sine 300-900 2>/dev/null",
             rate, bits, bits == 8 ? "unsigned-integer" : "signed-integer", ch, tmpl, sec);
    const int r = system(cmd);
    // A failed sox run gives an empty result.
    bytes out = r == 0 ? file_rd(tmpl) : bytes();
    unlink(tmpl);
    return out;
}

// Describes the header to build. The field sec is for making the tone; wav_build ignores it and
// takes the length from the samples it is given.
struct layout_t {
    const char *name;
    u32 rate, bits, ch;
    double sec;
    bool chunk_first;           // an odd-sized chunk before "fmt "
    bool chunk_mid;             // an odd-sized chunk between "fmt " and "data"
};

// A WAV of the samples with the layout's extra chunks.
bytes wav_build(const layout_t &l, const bytes &data)
{
    // A 16-byte PCM format body: type 1, channels, rate, bytes per second, bytes per frame, bits.
    // For 44100 Hz, 16 bits, stereo that is 176400 bytes per second and 4 per frame.
    bytes fmt;
    put16(fmt, 1);
    put16(fmt, l.ch);
    put32(fmt, l.rate);
    put32(fmt, l.rate * l.ch * l.bits / 8);
    put16(fmt, l.ch * l.bits / 8);
    put16(fmt, l.bits);
    bytes body = "WAVE";
    if (l.chunk_first) body += chunk("LIST", bytes(13, 'x'));
    body += chunk("fmt ", fmt);
    if (l.chunk_mid) body += chunk("fact", bytes(5, 'y'));
    body += chunk("data", data);
    bytes b = "RIFF";
    // The RIFF size counts from "WAVE" on, so it is 8 less than the length of the file.
    put32(b, static_cast<u32>(body.size()));
    return b + body;
}

// What the sink must hold for samples: the samples and one second of silence.
bytes sink_want(const layout_t &l, const bytes &data)
{
    // A trailing partial frame is dropped before the silence is added. Unsigned 8-bit sound is
    // silent at its midpoint 0x80, signed formats at 0. At 44100 Hz, 16 bits, stereo the silence
    // is 44100 * 4 = 176400 bytes.
    const size_t frame = l.ch * l.bits / 8;
    return data.substr(0, data.size() / frame * frame) + bytes(static_cast<size_t>(l.rate) * frame, l.bits == 8 ? '\x80' : '\0');
}

u32 aud_state(void)
{
    // If the call wrote nothing, the 99 would show up in the failed comparison.
    u32 st = 99;
    svc_aud_st_get(&st, nullptr, nullptr, nullptr);
    return st;
}

// A seam over the simulated card whose writes fail as a test asks.
std::atomic<int> wr_err{0};             // the error of the next writes
std::atomic<int> wr_err_cnt{0};         // how many writes fail with it
snd_pcm_sframes_t fail_writei(snd_pcm_t *pcm, const void *buf, snd_pcm_uframes_t n)
{
    // A failed write takes no frames and returns the negative error code, as ALSA does. Once the
    // count is used up, writes reach the simulated card again.
    if (wr_err_cnt > 0) {
        wr_err_cnt--;
        return wr_err;
    }
    return drv_aud_sim_ops.pcm_writei(pcm, buf, n);
}
// Just the write is replaced; open, read and close stay those of the simulated card, so streams
// still end up in files.
const drv_aud_ops_t fail_ops = {
    .pcm_open = drv_aud_sim_ops.pcm_open,
    .pcm_writei = fail_writei,
    .pcm_readi = drv_aud_sim_ops.pcm_readi,
    .pcm_close = drv_aud_sim_ops.pcm_close,
};
}   // namespace

// A test puts its messages and microphone input in place, then calls start(), then gives commands.
// SetUp leaves the service off, so a test can install other card operations or set flags before it
// runs.
class aud_svc_env : public sim_env {
protected:
    std::string app, cwd_old;
    mode_t umask_old = 022;
    void SetUp() override
    {
        sim_env::SetUp();
        char b[4096];
        cwd_old = getcwd(b, sizeof(b)) ? b : "/";
        app = rpath("/home/user/new");
        fs::create_directories(app + "/data/audio/wav/en");
        fs::create_directories(app + "/custom/audio/wav");
        // The service opens its messages by relative paths such as data/audio/wav/en/20001.wav, so
        // the working directory has to be the application's.
        ASSERT_EQ(chdir(app.c_str()), 0);
        snprintf(sys.info.lang_str, sizeof(sys.info.lang_str), "en");
        sim_shell_fail_set("");
        drv_aud_install(nullptr);
        // A fixed umask makes the 0644 check on a recording independent of the shell that runs the
        // tests.
        umask_old = umask(022);
    }
    void TearDown() override
    {
        // The service goes first, while the card operations and the working directory it uses are
        // still in place.
        svc_aud_install(0);
        drv_aud_install(nullptr);
        sim_shell_fail_set("");
        umask(umask_old);
        // EXPECT and not ASSERT: a failure here must not skip the base class's tear-down.
        EXPECT_EQ(chdir(cwd_old.c_str()), 0);
        sim_env::TearDown();
    }
    // Commands are refused until the mixer set-up is done, hence the wait for IDLE. The log is
    // cleared afterwards so that mixer() does not return the set-up lines. A failed ASSERT in here
    // leaves this helper, not the calling test.
    void start()
    {
        ASSERT_EQ(svc_aud_install(1), 1);
        ASSERT_TRUE(test_wait_until([] { return aud_state() == AUD_ST_IDLE; })) << log.all();
        sim_commands_clear();
    }
    void msg_put(u32 num, const bytes &wav)
    {
        char p[64];
        snprintf(p, sizeof(p), "/data/audio/wav/en/%05u.wav", num);
        file_wr(app + p, wav);
    }
    // The stream files of the simulated card, oldest first.
    std::vector<bytes> streams(const char *kind = "play-")
    {
        std::vector<std::string> names;
        const std::string dir = rpath("/ramdisk/sim-audio");
        // With the error code a directory that does not exist yet gives an empty list instead of
        // an exception; tests poll this before the card has written anything.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir, ec))
            if (e.path().filename().string().rfind(kind, 0) == 0) names.push_back(e.path().string());
        // Directory iteration has no defined order, and the tests match streams to messages by
        // position.
        std::sort(names.begin(), names.end());
        std::vector<bytes> out;
        for (const auto &n : names) out.push_back(file_rd(n));
        return out;
    }
    // False means either refused or not finished within 60 seconds. The wait works because the
    // service has already left IDLE when svc_aud_act returns; otherwise it would end before the
    // playback began.
    bool play_done(u32 cmd, const std::vector<u16> &list)
    {
        if (!svc_aud_act(cmd, list.data(), static_cast<u32>(list.size()))) return false;
        return test_wait_until([] { return aud_state() == AUD_ST_IDLE; }, 60000);
    }
    // Leaves the log as it is, so a later call returns the earlier lines too.
    std::vector<std::string> mixer(void)
    {
        std::vector<std::string> out;
        const std::string pre = "shell amixer -q cset numid=";
        for (const auto &c : sim_commands_get())
            if (c.compare(0, pre.size(), pre) == 0) out.push_back(c.substr(pre.size()));
        return out;
    }
};

TEST_F(aud_svc_env, formats_reach_the_sink_byte_for_byte)
{
    const layout_t cases[] = {
        {"8-bit mono", 8000, 8, 1, 0.3, false, false},
        {"16-bit stereo", 44100, 16, 2, 0.3, false, false},
        {"24-bit mono", 22050, 24, 1, 0.3, false, false},
        {"16-bit mono, odd chunks before and after fmt", 16000, 16, 1, 0.3, true, true},
        {"24-bit stereo, odd chunk before fmt", 11025, 24, 2, 0.3, true, false},
    };
    std::vector<u16> list;
    std::vector<bytes> want;
    for (u32 i = 0; i < std::size(cases); i++) {
        const bytes data = sox_raw(cases[i].rate, cases[i].bits, cases[i].ch, cases[i].sec);
        // Guards against a missing or failing sox, which would otherwise leave nothing but silence
        // to compare.
        ASSERT_GT(data.size(), 1000u) << "sox made nothing for " << cases[i].name;
        msg_put(20001 + i, wav_build(cases[i], data));
        list.push_back(static_cast<u16>(20001 + i));
        want.push_back(sink_want(cases[i], data));
    }
    start();
    // Gives the level 100 expected in the route below.
    ASSERT_EQ(svc_audo_vol_set(AUDO_VOL_SPK_DEF, 60), 1);
    ASSERT_TRUE(play_done(AUD_CMD_LOCAL_PLAY, list)) << log.all();
    const auto got = streams();
    ASSERT_EQ(got.size(), std::size(cases)) << log.all();
    for (u32 i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(got[i].size(), want[i].size()) << cases[i].name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary content; the
        // size check before it tells whether bytes are missing or differ.
        EXPECT_TRUE(got[i] == want[i]) << cases[i].name;
    }
    // the loudspeaker route on with the speaker level, and off once, around the whole list
    const std::vector<std::string> route = {"47 on",  "46 100", "49 on",  "58 on",  "55 1",
                                            "49 off", "46 0",   "47 off", "55 0", "58 off"};
    EXPECT_EQ(mixer(), route);
    EXPECT_EQ(log.count("_FD_ audio to play [data/audio/wav/en/20001.wav]"), 1) << log.all();
}

TEST_F(aud_svc_env, a_two_second_message_plays_three_seconds_of_frames)
{
    const layout_t l = {"sox wav", 44100, 16, 2, 2.0, false, false};
    // sox writes this file with its own header, so the reader is also tried on a WAV that
    // wav_build did not make.
    ASSERT_EQ(system(("sox -q -n -r 44100 -b 16 -c 2 " + app + "/data/audio/wav/en/10009.wav synth 2 sine 440").c_str()), 0);
    start();
    u32 sec = 0;
    ASSERT_TRUE(svc_aud_act(AUD_CMD_LOCAL_PLAY, std::vector<u16>{10009}.data(), 1));
    // The elapsed seconds are polled while the sound plays, which takes about three seconds of
    // real time because the card is paced.
    EXPECT_TRUE(test_wait_until([&] {
        svc_aud_st_get(nullptr, &sec, nullptr, nullptr);
        return sec >= 1;
    }));
    ASSERT_TRUE(test_wait_until([] { return aud_state() == AUD_ST_IDLE; }, 60000));
    const auto got = streams();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 3u * 44100 * 4);           // 2 s of sound and 1 s of silence
    (void)l;
}

TEST_F(aud_svc_env, a_missing_or_broken_message_is_skipped_and_the_list_goes_on)
{
    const layout_t l = {"8-bit mono", 8000, 8, 1, 0.2, false, false};
    // The two sounds differ in length, 0.2 and 0.25 s, so a stream also shows which message it
    // came from.
    const bytes a = sox_raw(8000, 8, 1, 0.2), b = sox_raw(8000, 8, 1, 0.25);
    msg_put(20001, wav_build(l, a));
    msg_put(20003, wav_build(l, b));
    bytes cut = wav_build(l, a);
    // The header still announces the full 1600 bytes of sound while 10 of them are gone.
    cut.resize(cut.size() - 10);                        // its data chunk runs past the end
    msg_put(20004, cut);
    const layout_t huge = {"a rate no card plays", 0xF0000000u, 16, 2, 0, false, false};
    msg_put(20005, wav_build(huge, a));
    start();
    // The three bad messages stand between the two good ones, so the second stream proves that the
    // list survived each kind of failure.
    ASSERT_TRUE(play_done(AUD_CMD_LOCAL_PLAY, {20001, 20002, 20004, 20005, 20003})) << log.all();
    const auto got = streams();
    ASSERT_EQ(got.size(), 2u) << log.all();
    EXPECT_TRUE(got[0] == sink_want(l, a));
    EXPECT_TRUE(got[1] == sink_want(l, b));
    EXPECT_EQ(log.count("data/audio/wav/en/20002.wav STAT failure"), 1) << log.all();
    EXPECT_EQ(log.count("data/audio/wav/en/20004.wav chunk_size failure"), 1) << log.all();
    EXPECT_EQ(log.count("data/audio/wav/en/20005.wav format failure"), 1) << log.all();
}

TEST_F(aud_svc_env, stop_ends_a_playback_at_once_and_a_busy_service_refuses)
{
    // Five seconds per message keep the service busy through the checks that follow.
    const layout_t l = {"16-bit mono", 16000, 16, 1, 5.0, false, false};
    const bytes data = sox_raw(16000, 16, 1, 5.0);
    msg_put(20005, wav_build(l, data));
    msg_put(20006, wav_build(l, data));
    start();
    const std::vector<u16> list = {20005, 20006};
    ASSERT_EQ(app_vox_local_play(1, list.data(), 2, 0), 1) << log.all();
    EXPECT_EQ(app_vox_local_play_tst(), 1);
    // No capacity is passed along with the array, so it is sized for the longest list.
    u16 cur[AUD_LIST_MAX] = {};
    u32 cnt = 0;
    svc_aud_st_get(nullptr, nullptr, cur, &cnt);
    EXPECT_EQ(cnt, 2u);
    EXPECT_EQ(cur[1], 20006);
    // busy: a second play or a recording is refused, and so is an outside route switch
    EXPECT_EQ(svc_aud_act(AUD_CMD_LOCAL_PLAY, list.data(), 1), 0);
    EXPECT_EQ(app_vox_local_play(1, list.data(), 1, 0), 0);
    EXPECT_EQ(svc_aud_act(AUD_CMD_REC, std::vector<u16>{100, 2}.data(), 2), 0);
    // Both refused plays log this same line, since app_vox_local_play ends in svc_aud_act with the
    // same command; the refused recording has another command number and is not counted.
    EXPECT_EQ(log.count("[AUD ] svc_aud_act cmd: 2, st: 3, req: 20005, par_n: 1 failure"), 2) << log.all();
    EXPECT_EQ(svc_audo_swi_set(AUDO_USER_LINE, 30, 1), 0);
    // Waits for sound in the sink, so that the stop hits a stream that is really playing.
    ASSERT_TRUE(test_wait_until([&] {
        const auto s = streams();
        return !s.empty() && s[0].size() > 1000;
    }));
    ASSERT_EQ(app_vox_local_play(0, nullptr, 0, 0), 1);
    // Checked without waiting: the stop returns after the playback has ended.
    EXPECT_EQ(aud_state(), AUD_ST_IDLE);
    const auto got = streams();
    ASSERT_EQ(got.size(), 1u);                          // the list ends with the stop
    // Shorter than the sound alone, 160000 bytes, so the stop cut the sound and added no second of
    // silence.
    EXPECT_LT(got[0].size(), data.size());
    EXPECT_EQ(mixer().back(), "58 off");                // the route went off
    // ready again: the next command runs, routes switch from outside
    EXPECT_EQ(svc_audo_swi_set(AUDO_USER_LINE, 30, 1), 1);
    EXPECT_EQ(svc_aud_act(AUD_CMD_STOP, nullptr, 0), 1);   // a stop while idle is taken
    // The service is idle and message 20005 exists, so the refusal is down to the 17 entries.
    EXPECT_EQ(svc_aud_act(AUD_CMD_LOCAL_PLAY, std::vector<u16>(17, 20005).data(), 17), 0);
}

TEST_F(aud_svc_env, write_errors_get_one_recovery)
{
    const layout_t l = {"8-bit mono", 8000, 8, 1, 0.2, false, false};
    const bytes data = sox_raw(8000, 8, 1, 0.2);
    msg_put(20001, wav_build(l, data));
    msg_put(20002, wav_build(l, data));
    drv_aud_install(&fail_ops);
    start();
    // The failures are used up by the first message: with -EPIPE once, the retry succeeds; with
    // -EPIPE twice, the retry fails as well; -EIO gets no retry. The second message then meets a
    // working card in each case.
    const struct {
        int err, cnt;
        size_t streams_full;    // streams that reach the sink whole
        const char *line;
    } cases[] = {
        {-EPIPE, 1, 2, nullptr},                        // an underrun: recovered, the message whole
        {-EPIPE, 2, 1, "20001.wav write failure"},      // fails again at once: the message ends
        {-EIO, 1, 1, "20001.wav write failure"},        // not recoverable: the message ends
    };
    for (const auto &c : cases) {
        std::error_code ec;
        // Removes the streams of the case before, so that positions 0 and 1 belong to this one.
        fs::remove_all(rpath("/ramdisk/sim-audio"), ec);
        log.clear();
        // The error is set before the count, so a write that sees the count also finds the right
        // error.
        wr_err = c.err;
        wr_err_cnt = c.cnt;
        ASSERT_TRUE(play_done(AUD_CMD_TEL_PLAY, {20001, 20002})) << log.all();
        const auto got = streams();
        ASSERT_EQ(got.size(), 2u) << c.err;             // the list goes on
        EXPECT_TRUE(got[1] == sink_want(l, data)) << c.err;
        // Compares two truths: the first stream must be whole when two full streams are expected,
        // and must not be when one is.
        EXPECT_EQ(got[0] == sink_want(l, data), c.streams_full == 2) << c.err;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << log.all();
        }
    }
    EXPECT_TRUE(mixer().empty());                       // the telephone play leaves the routes to its caller
}

TEST_F(aud_svc_env, a_recording_has_the_header_sox_reads)
{
    // the microphone: a pattern the recording must hold from its first frame
    bytes mic;
    // Left counts up and right holds its complement, so a lost frame, a shift or swapped channels
    // would show. Three seconds of input leave a surplus over the two that are recorded.
    for (u32 i = 0; i < 44100 * 3; i++) {
        put16(mic, i & 0xFFFF);
        put16(mic, ~i & 0xFFFF);
    }
    file_wr(rpath("/ramdisk/sim-audio-in.raw"), mic);
    start();
    const std::vector<u16> rec = {12345, 2};
    ASSERT_EQ(svc_aud_act(AUD_CMD_REC, rec.data(), 2), 1);
    u32 st = 0;
    svc_aud_st_get(&st, nullptr, nullptr, nullptr);
    EXPECT_EQ(st, static_cast<u32>(AUD_ST_RECORDING));
    ASSERT_TRUE(test_wait_until([] { return aud_state() == AUD_ST_IDLE; }, 60000)) << log.all();
    const std::string path = app + "/custom/audio/wav/12345.wav";
    const bytes f = file_rd(path);
    ASSERT_GT(f.size(), 44u) << log.all();
    const u32 data = static_cast<u32>(f.size() - 44);
    // The recording is made of whole periods: 2000000 / 92879 is 21, so about 21 * 4096 = 86016
    // frames, or 1.95 s, slightly less than the two seconds asked for.
    const u32 periods = 2 * 1000000 / 92879;            // of about 4096 frames at 44100 Hz
    EXPECT_EQ(data % (periods * 4), 0u);
    // The card may settle on a slightly different period size, hence the tolerance of 2 frames.
    EXPECT_NEAR(data / 4 / periods, 4096u, 2u);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    // The header has 44 bytes, and the RIFF size leaves out the first 8: 44 - 8 = 36.
    EXPECT_EQ(get32(f, 4), data + 36);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(get32(f, 24), 44100u);
    EXPECT_EQ(get32(f, 40), data);
    EXPECT_TRUE(f.substr(44) == mic.substr(0, data));
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    // sox reads it as 2-channel 44100 Hz sound of the recorded length
    std::string info;
    // These options print the rate, the channels and the samples per channel, one line each. With
    // 2>&1 an error message from sox ends up in the comparison instead of getting lost.
    for (const char *opt : {"-r", "-c", "-s"}) {
        FILE *p = popen(("sox --i " + std::string(opt) + " " + path + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[256] = {};
        info.append(out, fread(out, 1, sizeof(out) - 1, p));
        pclose(p);
    }
    EXPECT_EQ(info, "44100\n2\n" + std::to_string(data / 4) + "\n");
    const std::vector<std::string> route = {"87 on", "81 on", "6 5", "1 off,on", "1 off,off", "6 0", "81 off", "87 off"};
    EXPECT_EQ(mixer(), route);
}

TEST_F(aud_svc_env, the_factory_test_records_and_plays_its_own_file)
{
    bytes mic(44100 * 4 * 2, '\x11');
    file_wr(rpath("/ramdisk/sim-audio-in.raw"), mic);
    sys.prog_flags |= PROG_FLG_FACT_TEST;
    start();
    // The number 34463 has no effect here: the recording goes to the factory-test file.
    ASSERT_EQ(svc_aud_act(AUD_CMD_REC, std::vector<u16>{34463, 1}.data(), 2), 1);
    ASSERT_TRUE(test_wait_until([] { return aud_state() == AUD_ST_IDLE; }, 60000)) << log.all();
    const std::string fact = rpath("/ramdisk/fact_test.wav");
    const bytes f = file_rd(fact);
    ASSERT_GT(f.size(), 44u) << log.all();
    EXPECT_FALSE(fs::exists(app + "/custom/audio/wav/34463.wav"));
    // every message is the factory-test file
    ASSERT_TRUE(play_done(AUD_CMD_LOCAL_PLAY, {20005})) << log.all();
    EXPECT_EQ(log.count("_FD_ audio to play [" + fact + "]"), 1) << log.all();
    const auto got = streams();
    ASSERT_EQ(got.size(), 1u);
    // The recorded samples after the 44-byte header, then one second of silence at 4 bytes per
    // frame.
    EXPECT_TRUE(got[0] == f.substr(44) + bytes(44100 * 4, '\0'));
}

TEST_F(aud_svc_env, a_failing_mixer_set_up_is_logged_once_and_tried_again)
{
    sim_mono_fake_set(1, 1000000000ull);
    sim_shell_fail_set("amixer -q cset numid=64 *");
    // start() is of no use here, as it waits for an IDLE that cannot come while the set-up fails.
    ASSERT_EQ(svc_aud_install(1), 1);
    ASSERT_TRUE(test_wait_until([&] { return log.count("[SAUD ] Init failure") == 1; })) << log.all();
    // not ready: commands and routes refused; the set-up is not run again before its time
    EXPECT_EQ(svc_aud_act(AUD_CMD_LOCAL_PLAY, std::vector<u16>{10009}.data(), 1), 0);
    EXPECT_EQ(log.count("[AUD ] svc_aud_act cmd: 2, st: 1, req: 10009, par_n: 1 failure"), 1) << log.all();
    EXPECT_EQ(svc_audo_swi_set(AUDO_USER_LINE, 30, 1), 0);
    // The fake clock stops at 9000 of the 10000 steps after which the set-up is tried again.
    sim_mono_fake_add(9000ull * 1000000);
    // Real time for the service to run, so that an early retry would be seen.
    usleep(300000);
    EXPECT_EQ(aud_state(), static_cast<u32>(AUD_ST_NOT_READY));
    const auto tries = [] {
        int n = 0;
        // A failing command is recorded too, so this counts attempts and not successes.
        for (const auto &c : sim_commands_get()) n += c == "shell amixer -q cset numid=64 1";
        return n;
    };
    EXPECT_EQ(tries(), 1);
    // Completes the 10000 steps: the second attempt comes now, and its failure adds no second log
    // line.
    sim_mono_fake_add(1000ull * 1000000);
    ASSERT_TRUE(test_wait_until([&] { return tries() == 2; }));
    EXPECT_EQ(log.count("[SAUD ] Init failure"), 1);
    sim_shell_fail_set("");
    sim_mono_fake_add(10000ull * 1000000);
    EXPECT_TRUE(test_wait_until([] { return aud_state() == AUD_ST_IDLE; })) << log.all();
}
