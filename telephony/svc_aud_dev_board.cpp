// svc_aud_dev_board.cpp: the board's sound card behind the audio device seam.
#include "telephony/svc_aud_dev.h"
#include <atomic>
#include "runtime/platform.h"

namespace {
constexpr const char *AUD_BOARD_PCM = "plughw:0,0";
std::atomic<const drv_aud_ops_t *> aud_dev_ops{nullptr};

// Mode 0 leaves out SND_PCM_NONBLOCK, so the stream's reads and writes wait for the card instead
// of returning -EAGAIN.
int board_pcm_open(snd_pcm_t **pcm, snd_pcm_stream_t stream) { return snd_pcm_open(pcm, AUD_BOARD_PCM, stream, 0); }
}   // namespace

const drv_aud_ops_t drv_aud_board_ops = {
    .pcm_open = board_pcm_open,
    .pcm_writei = snd_pcm_writei,
    .pcm_readi = snd_pcm_readi,
    .pcm_close = snd_pcm_close,
};

int drv_aud_install(const drv_aud_ops_t *ops)
{
    aud_dev_ops = ops ? ops : (plat_is_sim() ? &drv_aud_sim_ops : &drv_aud_board_ops);
    return 1;
}

const drv_aud_ops_t *drv_aud_ops_get(void)
{
    // Asking before any install chooses the table by profile, so the caller gets a table in either
    // case and never null.
    if (!aud_dev_ops) drv_aud_install(nullptr);
    return aud_dev_ops;
}
