// svc_aud.cpp: the audio service. Its worker thread, every 100 ms or when a command arrives:
//   starting            on to the mixer set-up
//   mixer set-up        the mixer's start-up lines; a failure is logged once and tried again
//                       every AUD_MIXER_RETRY_MS, and the service stays not ready until they run
//   busy, play 1..3     routes on, each message of the list until a stop, routes off
//   busy, record 4      route on, the periods of list[1] seconds into the file, header, route off
// Stream and files are the worker's alone; state, command, list, stop flag and routes are shared
// under the audio lock.
#include "telephony/svc_aud.h"
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/svc_aud_dev.h"
#include "telephony/svc_aud_wav.h"

namespace {
enum aud_int_st_t : u8 { AUD_INT_START = 0, AUD_INT_MIXER = 1, AUD_INT_READY = 2, AUD_INT_BUSY = 3 };

constexpr u32 AUD_LATENCY_US = 500000;          // playback latency asked of the device
constexpr u32 AUD_REC_RATE = 44100, AUD_REC_CHANNELS = 2;
constexpr u32 AUD_REC_PERIOD_US = 92879, AUD_REC_BUFFER_US = 371516;
constexpr u32 AUD_REC_TRIES = 3;
constexpr u64 AUD_CHUNK_MAX = 1u << 20;         // bytes of 100 ms of sound, far above 192 kHz 8 channels
constexpr const char *AUD_FACT_TEST_FILE = "/ramdisk/fact_test.wav";

struct aud_var_t {
    u32 run_flg;                // cleared to end the worker
    pthread_t tid;              // the worker
    u32 tid_valid;
    u8 st;                      // aud_int_st_t
    u8 list_n;                  // entries of list
    u32 cmd;                    // svc_aud_cmd_id_t while busy, 0 idle
    u32 stop_flg;               // a stop was asked
    u16 list[AUD_LIST_MAX];
    aud_route_t route;          // route bits per requester and the speaker levels
    u32 sec_run;                // 1 while the seconds of a message or recording count
    u32 sec_start_ms;           // monotonic ms of its start
    u32 sec;                    // seconds elapsed, kept when the count stops
    u32 sec_max;                // the message's or recording's length in seconds
};
aud_var_t aud_var;              // SYS_MUTEX_AUD
// The worker's wake-up (never held with the audio lock); never destroyed, as the worker may still
// wait on it when the process ends.
std::mutex &aud_wake_mx = *new std::mutex;
std::condition_variable &aud_wake_cv = *new std::condition_variable;
u32 aud_wake_flg;

void aud_wake(void)
{
    {
        std::lock_guard<std::mutex> g(aud_wake_mx);
        aud_wake_flg = 1;
    }
    aud_wake_cv.notify_one();
}

// ms, or until aud_wake(); 0: until aud_wake() alone.
void aud_wait(u32 ms)
{
    std::unique_lock<std::mutex> g(aud_wake_mx);
    if (ms) aud_wake_cv.wait_for(g, std::chrono::milliseconds(ms), [] { return aud_wake_flg != 0; });
    else aud_wake_cv.wait(g, [] { return aud_wake_flg != 0; });
    aud_wake_flg = 0;
}

u32 aud_run_tst(void)
{
    sys_guard g(SYS_MUTEX_AUD);
    return aud_var.run_flg && !aud_var.stop_flg;
}

void aud_sec_start(u32 sec_max)
{
    sys_guard g(SYS_MUTEX_AUD);
    aud_var.sec_run = 1;
    aud_var.sec_start_ms = drv_mono_ms_get();
    aud_var.sec = 0;
    aud_var.sec_max = sec_max;
}

u32 aud_sec_now(void)                           // under the audio lock
{
    if (!aud_var.sec_run) return aud_var.sec;
    const u32 s = (drv_mono_ms_get() - aud_var.sec_start_ms) / 1000;
    return s < aud_var.sec_max ? s : aud_var.sec_max;
}

void aud_sec_stop(void)
{
    sys_guard g(SYS_MUTEX_AUD);
    aud_var.sec = aud_sec_now();
    aud_var.sec_run = 0;
}

// The worker's own route switches (taken while busy).
void aud_swi(u32 requester, u32 on)
{
    sys_guard g(SYS_MUTEX_AUD);
    const u16 msk = aud_route_user_msk(requester, __atomic_load_n(&sys.aud_variant, __ATOMIC_ACQUIRE));
    if (!aud_route_swi(&aud_var.route, requester, msk, on, __atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE)))
        my_printf("[AUD ] %s user_ind: %d, swi_msk: 0x%04X, flg: %d, svc.aud.st= %d failure\n", "aud_swi",
                  static_cast<int>(requester), static_cast<unsigned>(msk), static_cast<int>(on), aud_var.st);
}

int aud_lang_plain(const char *lang)
{
    if (!lang[0]) return 0;
    for (const char *p = lang; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || *p == '-')) return 0;
    return 1;
}

// ---- playback ----

snd_pcm_format_t aud_pcm_format(u32 bits)
{
    switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;    // packed 3-byte samples, as the file holds them
    case 32: return SND_PCM_FORMAT_S32_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// Reads the whole file; nullptr with the log line when it is missing or unreadable.
std::unique_ptr<u8[]> aud_file_read(const char *path, u32 *len)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        my_printf("[AUD ] %s STAT failure\n", path);
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || st.st_size > 0x7FFFFFFF) {
        if (fd >= 0) close(fd);
        my_printf("[AUD ] %s FILE_OPEN_READ failure\n", path);
        return nullptr;
    }
    const u32 want = static_cast<u32>(st.st_size);
    std::unique_ptr<u8[]> buf(new (std::nothrow) u8[want ? want : 1]);
    u32 got = 0;
    while (buf && got < want) {
        const ssize_t n = read(fd, buf.get() + got, want - got);
        if (n <= 0) break;
        got += static_cast<u32>(n);
    }
    close(fd);
    if (!buf) {
        my_printf("[AUD ] %s FILE_OPEN_READ failure\n", path);
        return nullptr;
    }
    *len = got;                                 // a file cut short while read: its bytes as they are
    return buf;
}

// Writes frames until all are written, a stop, or an error that one recovery does not mend.
// 1 all written, 0 stopped or failed.
int aud_play_frames(const drv_aud_ops_t *ops, snd_pcm_t *pcm, const u8 *p, u32 frames, u32 frame_len, u32 chunk,
                    const char *path)
{
    u32 recovered = 0;                          // a recovery since the last write that moved frames
    while (frames) {
        if (!aud_run_tst()) return 0;
        const snd_pcm_sframes_t n = ops->pcm_writei(pcm, p, frames < chunk ? frames : chunk);
        if (n == -EAGAIN) continue;
        if (n < 0) {
            if (recovered || snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                my_printf("[AUD ] %s write failure: %s\n", path, snd_strerror(static_cast<int>(n)));
                return 0;
            }
            recovered = 1;
            continue;
        }
        recovered = 0;
        p += static_cast<u32>(n) * frame_len;
        frames -= static_cast<u32>(n);
    }
    return 1;
}

// One message: read, check, open the stream, the data and a second of silence, drain (or drop
// on a stop). A missing or malformed file is skipped with its log line.
void aud_play_one(const char *path)
{
    u32 len = 0;
    std::unique_ptr<u8[]> file = aud_file_read(path, &len);
    if (!file) return;
    aud_wav_t w;
    const aud_wav_res_t res = aud_wav_parse(file.get(), len, &w);
    if (res != AUD_WAV_OK) {
        my_printf("[AUD ] %s %s failure\n", path, aud_wav_res_str(res));
        return;
    }
    const snd_pcm_format_t fmt = aud_pcm_format(w.bits);
    if (fmt == SND_PCM_FORMAT_UNKNOWN) {
        my_printf("[AUD ] %s bit_depth failure\n", path);
        return;
    }
    const u32 frame_len = w.channels * (w.bits / 8);
    const u32 data_frames = w.data_len / frame_len;
    const u32 chunk = w.rate / 10 ? w.rate / 10 : 1;    // a stop is seen within 100 ms of sound
    const u64 chunk_len = static_cast<u64>(chunk) * frame_len;
    if (chunk_len > AUD_CHUNK_MAX) {                    // a rate or channel count no card plays
        my_printf("[AUD ] %s format failure\n", path);
        return;
    }
    std::unique_ptr<u8[]> silence(new (std::nothrow) u8[static_cast<size_t>(chunk_len)]);
    const drv_aud_ops_t *ops = drv_aud_ops_get();
    snd_pcm_t *pcm = nullptr;
    if (!silence || ops->pcm_open(&pcm, SND_PCM_STREAM_PLAYBACK) < 0) {
        my_printf("[AUD ] %s failure\n", path);
        return;
    }
    if (snd_pcm_set_params(pcm, fmt, SND_PCM_ACCESS_RW_INTERLEAVED, w.channels, w.rate, 1, AUD_LATENCY_US) < 0) {
        my_printf("[AUD ] %s failure\n", path);
        ops->pcm_close(pcm);
        return;
    }
    memset(silence.get(), aud_wav_silence_byte(&w), static_cast<size_t>(chunk_len));
    aud_sec_start(aud_wav_sec(&w));
    int done = aud_play_frames(ops, pcm, file.get() + w.data_ofs, data_frames, frame_len, chunk, path);
    for (u32 left = w.rate; done && left;) {
        const u32 n = left < chunk ? left : chunk;
        done = aud_play_frames(ops, pcm, silence.get(), n, frame_len, chunk, path);
        left -= n;
    }
    aud_sec_stop();
    if (done) snd_pcm_drain(pcm);
    else snd_pcm_drop(pcm);                     // a stop ends the sound at once
    ops->pcm_close(pcm);
}

void aud_play_list(u32 cmd, const u16 *list, u32 n)
{
    if (cmd == AUD_CMD_LOCAL_PLAY_TEL) {
        aud_swi(AUDO_USER_TEL_PLAY, 1);
        mod_remote_audo_vol_set(1);
    }
    if (cmd == AUD_CMD_LOCAL_PLAY || cmd == AUD_CMD_LOCAL_PLAY_TEL) aud_swi(AUDO_USER_LOCAL, 1);
    for (u32 i = 0; i < n && aud_run_tst(); i++) {
        char path[256];
        if (!svc_aud_msg_path(list[i], 0, path, sizeof(path))) continue;
        my_printf("_FD_ audio to play [%s]\n", path);
        aud_play_one(path);
    }
    if (cmd == AUD_CMD_LOCAL_PLAY || cmd == AUD_CMD_LOCAL_PLAY_TEL) aud_swi(AUDO_USER_LOCAL, 0);
    if (cmd == AUD_CMD_LOCAL_PLAY_TEL) {
        aud_swi(AUDO_USER_TEL_PLAY, 0);
        mod_remote_audo_vol_set(0);
    }
}

// ---- recording ----

void aud_put16(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
void aud_put32(u8 *p, u32 v)
{
    aud_put16(p, v);
    aud_put16(p + 2, v >> 16);
}

// The 44-byte header of a recording of frames 16-bit stereo frames at 44100 Hz.
void aud_rec_hdr(u8 *h, u32 frames)
{
    const u32 data = frames * 4;
    memcpy(h, "RIFF", 4);
    aud_put32(h + 4, data + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    aud_put32(h + 16, 16);
    aud_put16(h + 20, 1);
    aud_put16(h + 22, AUD_REC_CHANNELS);
    aud_put32(h + 24, AUD_REC_RATE);
    aud_put32(h + 28, AUD_REC_RATE * 4);
    aud_put16(h + 32, 4);
    aud_put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    aud_put32(h + 40, data);
}

// The capture stream: interleaved 16-bit stereo at exactly 44100 Hz, periods near 4096 frames.
// 1 with the stream, its period in frames and its period time.
int aud_rec_setup(const drv_aud_ops_t *ops, snd_pcm_t **out, snd_pcm_uframes_t *period, u32 *period_us)
{
    snd_pcm_t *pcm = nullptr;
    if (ops->pcm_open(&pcm, SND_PCM_STREAM_CAPTURE) < 0) return 0;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = AUD_REC_RATE, per_us = AUD_REC_PERIOD_US, buf_us = AUD_REC_BUFFER_US;
    int dir = 0;
    int ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
             snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
             snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
             snd_pcm_hw_params_set_channels(pcm, hw, AUD_REC_CHANNELS) >= 0 &&
             snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0 && rate == AUD_REC_RATE &&
             snd_pcm_hw_params_set_period_time_near(pcm, hw, &per_us, &dir) >= 0 &&
             snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buf_us, &dir) >= 0 &&
             snd_pcm_hw_params(pcm, hw) >= 0 && snd_pcm_hw_params_get_period_size(hw, period, &dir) >= 0 &&
             snd_pcm_hw_params_get_period_time(hw, &per_us, &dir) >= 0 && *period > 0 && per_us > 0;
    if (!ok) {
        ops->pcm_close(pcm);
        return 0;
    }
    *out = pcm;
    *period_us = per_us;
    return 1;
}

void aud_rec(u32 num, u32 sec)
{
    aud_swi(AUDO_USER_REC, 1);
    char path[256];
    const drv_aud_ops_t *ops = drv_aud_ops_get();
    snd_pcm_t *pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    u32 period_us = 0, ok = 0;
    if (svc_aud_msg_path(num, 1, path, sizeof(path))) {
        for (u32 i = 0; i < AUD_REC_TRIES && !ok; i++) ok = aud_rec_setup(ops, &pcm, &period, &period_us);
        if (!ok) my_printf("[AUD ] %s aud_rec_setup failure\n", path);
    }
    // the stream first: a recording that cannot start leaves the old message as it was
    const int fd = ok ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (ok && fd < 0) my_printf("[AUD ] %s FILE_OPEN_WRITE failure\n", path);
    const size_t period_len = static_cast<size_t>(period) * AUD_REC_CHANNELS * 2;
    std::unique_ptr<u8[]> buf(fd >= 0 ? new (std::nothrow) u8[period_len] : nullptr);
    if (fd >= 0 && buf && lseek(fd, AUD_WAV_HDR_LEN, SEEK_SET) == AUD_WAV_HDR_LEN) {
        const u64 periods = static_cast<u64>(sec) * 1000000 / period_us;
        u32 frames = 0, recovered = 0;
        aud_sec_start(sec);
        for (u64 i = 0; i < periods && aud_run_tst();) {
            const snd_pcm_sframes_t n = ops->pcm_readi(pcm, buf.get(), period);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                my_printf("[AUD] A Recording (%s) failure\n", snd_strerror(static_cast<int>(n)));
                if (recovered || snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                    my_printf("[AUD] B Recording (%s) failure\n", snd_strerror(static_cast<int>(n)));
                    break;
                }
                recovered = 1;
                continue;
            }
            recovered = 0;
            const size_t bytes = static_cast<size_t>(n) * AUD_REC_CHANNELS * 2;
            if (write(fd, buf.get(), bytes) != static_cast<ssize_t>(bytes)) {
                my_printf("[AUD ] %s write failure\n", path);
                break;
            }
            frames += static_cast<u32>(n);
            i++;
        }
        aud_sec_stop();
        u8 hdr[AUD_WAV_HDR_LEN];
        aud_rec_hdr(hdr, frames);
        if (pwrite(fd, hdr, sizeof(hdr), 0) != static_cast<ssize_t>(sizeof(hdr)))
            my_printf("[AUD ] %s header failure\n", path);
    }
    if (pcm) ops->pcm_close(pcm);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    aud_swi(AUDO_USER_REC, 0);
}

// ---- the worker ----

void aud_busy_run(void)
{
    u32 cmd, n;
    u16 list[AUD_LIST_MAX];
    {
        sys_guard g(SYS_MUTEX_AUD);
        cmd = aud_var.cmd;
        n = aud_var.list_n;
        memcpy(list, aud_var.list, sizeof(list));
    }
    if (cmd == AUD_CMD_REC) aud_rec(list[0], list[1]);
    else aud_play_list(cmd, list, n);
    sys_guard g(SYS_MUTEX_AUD);
    aud_var.cmd = 0;
    aud_var.stop_flg = 0;
    aud_var.route.spk_level = aud_var.route.spk_def;
    aud_var.st = AUD_INT_READY;
}

void *aud_worker(void *)
{
    u32 mixer_next_ms = 0, mixer_logged = 0;
    for (;;) {
        u8 st;
        {
            sys_guard g(SYS_MUTEX_AUD);
            if (!aud_var.run_flg) break;
            st = aud_var.st;
        }
        switch (st) {
        case AUD_INT_START: {
            sys_guard g(SYS_MUTEX_AUD);
            aud_var.st = AUD_INT_MIXER;
            continue;
        }
        case AUD_INT_MIXER:
            if (mixer_logged && static_cast<s32>(drv_mono_ms_get() - mixer_next_ms) < 0) break;
            if (aud_route_mixer_init()) {
                sys_guard g(SYS_MUTEX_AUD);
                aud_var.st = AUD_INT_READY;
                if (mixer_logged) my_printf("[SAUD ] Init done\n");
                continue;
            }
            if (!mixer_logged) my_printf("[SAUD ] Init failure\n");
            mixer_logged = 1;
            mixer_next_ms = drv_mono_ms_get() + AUD_MIXER_RETRY_MS;
            break;
        case AUD_INT_BUSY:
            aud_busy_run();
            continue;
        default: break;
        }
        // a command or the stop wakes it at once (ready, nothing else can change: it waits for them
        // alone); the mixer's retry is due in seconds
        aud_wait(st == AUD_INT_READY ? 0 : st == AUD_INT_MIXER ? AUD_IDLE_WAIT_MS : 100);
    }
    return nullptr;
}

void aud_refuse(const char *fn, u32 cmd, const u16 *list, u32 cnt)
{
    my_printf("[AUD ] %s cmd: %d, st: %d, req: %d, par_n: %d failure\n", fn, static_cast<int>(cmd), aud_var.st,
              list && cnt ? list[0] : 0, static_cast<int>(cnt));
}
}   // namespace

int svc_aud_install(u32 flag)
{
    pthread_t old = {};
    u32 joined = 0;
    {
        sys_guard g(SYS_MUTEX_AUD);
        aud_var.run_flg = 0;
        if (aud_var.tid_valid) {
            old = aud_var.tid;
            joined = 1;
            aud_var.tid_valid = 0;
        }
    }
    if (joined) {
        aud_wake();
        pthread_join(old, nullptr);
    }
    if (!flag) return 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SYS_THREAD_STACK_SIZE);
    sys_guard g(SYS_MUTEX_AUD);
    aud_var = {};
    aud_var.run_flg = 1;
    const int r = pthread_create(&aud_var.tid, &attr, aud_worker, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        aud_var.run_flg = 0;
        my_printf("THREAD START ERROR %lu ON svc_aud_install \n", static_cast<unsigned long>(r));
        return 0;
    }
    pthread_setname_np(aud_var.tid, "svc_aud");
    aud_var.tid_valid = 1;
    return 1;
}

int svc_aud_act(u32 cmd, const u16 *list, u32 cnt)
{
    {
        sys_guard g(SYS_MUTEX_AUD);
        if (cmd == AUD_CMD_STOP) {
            if (aud_var.st == AUD_INT_BUSY) aud_var.stop_flg = 1;
            else if (aud_var.st != AUD_INT_READY) {
                aud_refuse("svc_aud_act", cmd, list, cnt);
                return 0;
            }
        } else {
            const u32 need = cmd == AUD_CMD_REC ? 2 : 1;
            if (cmd < AUD_CMD_TEL_PLAY || cmd > AUD_CMD_REC || aud_var.st != AUD_INT_READY || !list || cnt < need ||
                cnt > AUD_LIST_MAX) {
                aud_refuse("svc_aud_act", cmd, list, cnt);
                return 0;
            }
            aud_var.cmd = cmd;
            aud_var.list_n = static_cast<u8>(cnt);
            memset(aud_var.list, 0, sizeof(aud_var.list));
            memcpy(aud_var.list, list, cnt * sizeof(u16));
            aud_var.stop_flg = 0;
            aud_var.sec = 0;
            aud_var.sec_run = 0;
            aud_var.st = AUD_INT_BUSY;
        }
    }
    aud_wake();
    return 1;
}

int svc_aud_st_get(u32 *st, u32 *sec, u16 *list, u32 *cnt)
{
    sys_guard g(SYS_MUTEX_AUD);
    u32 s = AUD_ST_NOT_READY;
    if (aud_var.st == AUD_INT_READY) s = AUD_ST_IDLE;
    else if (aud_var.st == AUD_INT_BUSY) s = aud_var.cmd == AUD_CMD_REC ? AUD_ST_RECORDING : AUD_ST_PLAYING;
    if (st) *st = s;
    if (sec) *sec = aud_sec_now();
    const u32 busy = aud_var.st == AUD_INT_BUSY;
    if (list && busy) memcpy(list, aud_var.list, sizeof(aud_var.list));
    if (cnt) *cnt = busy ? aud_var.list_n : 0;
    return 1;
}

int svc_audo_swi_set(u32 requester, u16 mask, u32 on)
{
    sys_guard g(SYS_MUTEX_AUD);
    const u32 worker = aud_var.tid_valid && pthread_equal(aud_var.tid, pthread_self());
    int r = aud_var.st == AUD_INT_READY || (aud_var.st == AUD_INT_BUSY && worker);
    if (r) r = aud_route_swi(&aud_var.route, requester, mask, on, __atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE));
    if (!r)
        my_printf("[AUD ] %s user_ind: %d, swi_msk: 0x%04X, flg: %d, svc.aud.st= %d failure\n", "svc_audo_swi_set",
                  static_cast<int>(requester), static_cast<unsigned>(mask), static_cast<int>(on), aud_var.st);
    return r;
}

int svc_audo_vol_set(u32 kind, u32 value)
{
    sys_guard g(SYS_MUTEX_AUD);
    return aud_route_vol_set(&aud_var.route, kind, value);
}

int svc_aud_msg_path(u32 num, u32 rec_flg, char *out, u32 size)
{
    if (sys.prog_flags & PROG_FLG_FACT_TEST) {
        const std::string p = path_map(AUD_FACT_TEST_FILE);
        return snprintf(out, size, "%s", p.c_str()) < static_cast<int>(size);
    }
    snprintf(out, size, "custom/audio/wav/%05u.wav", static_cast<unsigned>(num));
    struct stat st;
    if (rec_flg || stat(out, &st) == 0) return 1;
    char lang[sizeof(sys.info.lang_str)];
    snprintf(lang, sizeof(lang), "%s", sys.info.lang_str);
    if (!aud_lang_plain(lang)) {                // the code becomes a path part
        my_printf("[AUD ] svc_aud_msg_path: no language for message %05u\n", static_cast<unsigned>(num));
        return 0;
    }
    snprintf(out, size, "data/audio/wav/%s/%05u.wav", lang, static_cast<unsigned>(num));
    return 1;
}

// ---- the playback requests ----

namespace {
u32 aud_st(void)
{
    u32 st = AUD_ST_NOT_READY;
    svc_aud_st_get(&st, nullptr, nullptr, nullptr);
    return st;
}

// Starts (on) or stops a playback and reads the state every 100 ms, at most 20 times.
int vox_play(u32 on, u32 cmd, const u16 *list, u32 cnt)
{
    if (!svc_aud_act(on ? cmd : static_cast<u32>(AUD_CMD_STOP), list, cnt)) return 0;
    const u32 want = on ? AUD_ST_PLAYING : AUD_ST_IDLE;
    for (u32 i = 0; i < 20; i++) {
        if (aud_st() == want) return 1;
        usleep(100000);
    }
    return aud_st() == want;
}
}   // namespace

int app_vox_local_play(u32 on, const u16 *list, u32 cnt, u32 route_flg)
{
    const u32 cmd = route_flg ? AUD_CMD_LOCAL_PLAY_TEL : AUD_CMD_LOCAL_PLAY;
    if (on) my_printf("[VOX ]app_vox_local_play: par=%d, cmd=%d\n", list && cnt ? list[0] : 0, static_cast<int>(cmd));
    return vox_play(on, cmd, list, cnt);
}

int app_vox_local_play_tst(void) { return aud_st() == AUD_ST_PLAYING; }

int app_vox_tel_play(u32 on, const u16 *list, u32 cnt)
{
    if (on) my_printf("[VOX ]app_vox_tel_play: par=%d\n", list && cnt ? list[0] : 0);
    return vox_play(on, AUD_CMD_TEL_PLAY, list, cnt);
}

int app_vox_tel_play_tst(void) { return aud_st() == AUD_ST_PLAYING; }
