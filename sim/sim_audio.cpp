// sim_audio.cpp: the simulated board's sound card and codec mixer.
// Sound card: every stream is a PCM of the simulated board's own ALSA configuration, written to
// <root>/ramdisk/sim-asound.conf and loaded from there alone (the machine's sound set-up is never
// read): plug over file over null. A playback stream's bytes land in their own file,
// <root>/ramdisk/sim-audio/play-NNNN.raw (numbered in order, raw as the panel wrote them); a
// capture stream reads <root>/ramdisk/sim-audio-in.raw (silence when there is none) and keeps
// what it gave in rec-NNNN.raw. Both are paced at the stream's rate, as the card would.
// Mixer: the panel's "amixer" lines are recorded by the shell runner; a control can be made to fail.
//   audio fail <numid> | none      every mixer line of that control fails from now on
//   audio streams                  "streams <n>": the number of the last stream file; "open 1"
//                                  while a stream is open, else "open 0"
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include "runtime/platform.h"
#include "sim/sim_ctl.h"
#include "sim/sim_platform.h"
#include "telephony/svc_aud_dev.h"

namespace {
std::mutex aud_mx;
u32 aud_stream_cnt;             // the number of the last stream file (aud_mx)
u32 aud_open_cnt;               // streams open now (aud_mx)

// The pace of the one running stream: frames moved since it started.
struct aud_pace_t {
    snd_pcm_t *pcm;
    struct timespec t0;
    u64 frames;
    unsigned rate;
};
aud_pace_t aud_pace;            // aud_mx

std::string conf_str(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

// The next free number of the stream files.
u32 aud_next_num(const std::string &dir)
{
    for (u32 n = aud_stream_cnt + 1;; n++) {
        char name[32];
        snprintf(name, sizeof(name), "/play-%04u.raw", static_cast<unsigned>(n));
        std::string a = dir + name;
        snprintf(name, sizeof(name), "/rec-%04u.raw", static_cast<unsigned>(n));
        std::string b = dir + name;
        if (access(a.c_str(), F_OK) != 0 && access(b.c_str(), F_OK) != 0) return n;
    }
}

int sim_pcm_open(snd_pcm_t **pcm, snd_pcm_stream_t stream)
{
    std::lock_guard<std::mutex> g(aud_mx);
    const std::string dir = path_map("/ramdisk/sim-audio");
    mkdir(path_map("/ramdisk").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const u32 n = aud_next_num(dir);
    const bool play = stream == SND_PCM_STREAM_PLAYBACK;
    char name[32];
    snprintf(name, sizeof(name), "/%s-%04u.raw", play ? "play" : "rec", static_cast<unsigned>(n));
    std::string file = "file " + conf_str(dir + name);
    if (!play) {
        const std::string in = path_map("/ramdisk/sim-audio-in.raw");
        file += " infile " + conf_str(access(in.c_str(), R_OK) == 0 ? in : "/dev/zero");
    }
    const std::string conf = "pcm.panel {\n  type plug\n  slave.pcm {\n    type file\n    slave.pcm { type null }\n    " +
                             file + "\n    format \"raw\"\n    perm 0644\n  }\n}\n";
    const std::string conf_path = path_map("/ramdisk/sim-asound.conf");
    FILE *f = fopen(conf_path.c_str(), "w");
    if (!f) return -EIO;
    fputs(conf.c_str(), f);
    fclose(f);
    snd_config_t *cfg = nullptr;
    snd_input_t *in = nullptr;
    int r = snd_config_top(&cfg);
    if (r >= 0) r = snd_input_stdio_open(&in, conf_path.c_str(), "r");
    if (r >= 0) {
        r = snd_config_load(cfg, in);
        snd_input_close(in);
    }
    if (r >= 0) r = snd_pcm_open_lconf(pcm, "panel", stream, 0, cfg);
    if (cfg) snd_config_delete(cfg);
    if (r >= 0) {
        aud_stream_cnt = n;
        aud_open_cnt++;
        aud_pace = {};
    }
    return r;
}

// Holds the caller until the frames moved so far have had their time at the stream's rate.
void sim_pace(snd_pcm_t *pcm, snd_pcm_sframes_t moved, bool fresh)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec until;
    {
        std::lock_guard<std::mutex> g(aud_mx);
        if (aud_pace.pcm != pcm || fresh) {
            snd_pcm_hw_params_t *hw;
            snd_pcm_hw_params_alloca(&hw);
            unsigned rate = 0;
            int dir = 0;
            if (snd_pcm_hw_params_current(pcm, hw) < 0 || snd_pcm_hw_params_get_rate(hw, &rate, &dir) < 0) rate = 0;
            aud_pace = {pcm, now, 0, rate};
        }
        if (moved <= 0 || !aud_pace.rate) return;
        aud_pace.frames += static_cast<u64>(moved);
        const u64 ns = aud_pace.frames * 1000000000ull / aud_pace.rate;
        const u64 t = static_cast<u64>(aud_pace.t0.tv_nsec) + ns % 1000000000ull;
        until.tv_sec = aud_pace.t0.tv_sec + static_cast<time_t>(ns / 1000000000ull + t / 1000000000ull);
        until.tv_nsec = static_cast<long>(t % 1000000000ull);
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

snd_pcm_sframes_t sim_pcm_writei(snd_pcm_t *pcm, const void *buf, snd_pcm_uframes_t frames)
{
    const bool fresh = snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING;
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, buf, frames);
    sim_pace(pcm, n, fresh);
    return n;
}

snd_pcm_sframes_t sim_pcm_readi(snd_pcm_t *pcm, void *buf, snd_pcm_uframes_t frames)
{
    const bool fresh = snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING;
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm, buf, frames);
    sim_pace(pcm, n, fresh);
    return n;
}

int sim_pcm_close(snd_pcm_t *pcm)
{
    {
        std::lock_guard<std::mutex> g(aud_mx);
        if (aud_pace.pcm == pcm) aud_pace = {};
        if (aud_open_cnt) aud_open_cnt--;
    }
    return snd_pcm_close(pcm);
}

std::string ctl_audio(const std::vector<std::string> &a, std::string &out)
{
    static const char *const usage = "usage: audio fail <numid>|none | streams";
    if (a.size() == 3 && a[1] == "fail") {
        if (a[2] == "none") {
            sim_shell_fail_set("");
            return "";
        }
        char *end = nullptr;
        const unsigned long id = strtoul(a[2].c_str(), &end, 10);
        if (a[2].empty() || *end || id == 0 || id > 999) return usage;
        sim_shell_fail_set("amixer -q cset numid=" + std::to_string(id) + " *");
        return "";
    }
    if (a.size() == 2 && a[1] == "streams") {
        std::lock_guard<std::mutex> g(aud_mx);
        out += "streams " + std::to_string(aud_stream_cnt) + "\nopen " + std::to_string(aud_open_cnt ? 1 : 0) + "\n";
        return "";
    }
    return usage;
}

const int ctl_audio_reg = [] {
    sim_ctl_cmd_add("audio", "audio fail <numid>|none | streams: a mixer control that fails; the last stream file, one open", ctl_audio);
    return 1;
}();
}   // namespace

const drv_aud_ops_t drv_aud_sim_ops = {
    .pcm_open = sim_pcm_open,
    .pcm_writei = sim_pcm_writei,
    .pcm_readi = sim_pcm_readi,
    .pcm_close = sim_pcm_close,
};
