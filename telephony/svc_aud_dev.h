// svc_aud_dev.h: the audio device seam. The audio service opens its one playback or capture
// stream and moves frames through it: the sound card's "plughw:0,0" on the board
// (svc_aud_dev_board.cpp), a PCM of the simulated board's own ALSA configuration in sim/.
#pragma once
#include <alsa/asoundlib.h>
#include "runtime/types.h"

struct drv_aud_ops_t {
    // Opens the stream blocking; 0 or a negative ALSA error code.
    int (*pcm_open)(snd_pcm_t **pcm, snd_pcm_stream_t stream);
    // snd_pcm_writei / snd_pcm_readi: frames moved or a negative ALSA error code.
    snd_pcm_sframes_t (*pcm_writei)(snd_pcm_t *pcm, const void *buf, snd_pcm_uframes_t frames);
    snd_pcm_sframes_t (*pcm_readi)(snd_pcm_t *pcm, void *buf, snd_pcm_uframes_t frames);
    int (*pcm_close)(snd_pcm_t *pcm);
};
extern const drv_aud_ops_t drv_aud_board_ops;       // svc_aud_dev_board.cpp
extern const drv_aud_ops_t drv_aud_sim_ops;         // sim/sim_audio.cpp
int drv_aud_install(const drv_aud_ops_t *ops);      // NULL: by profile
const drv_aud_ops_t *drv_aud_ops_get(void);
