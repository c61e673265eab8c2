// mod_wifi_eve.h: inside MOD_WIFI_EVE, the IP dispatcher (mod_wifi_eve.cpp): its state record and
// the seams the tests set.
#pragma once
#include "transport/mod_tcp.h"

// The dispatcher's waits and the cloud link's registration time; NULL fields are not allowed.
struct wifi_eve_io_t {
    void (*sleep_ms)(u32 ms);                   // the gap between link tries
    u32 (*registered_ts)(void);                 // mod_cloud_registered_ts_get
};

struct wifi_eve_var_t {
    mod_tcp_ses_t tcp_ses;                      // the dispatcher's own session: closed, never opened
    const wifi_eve_io_t *io;                    // NULL: the real ones
    u32 vig_sec;                                // the clock second of the last report handled
};
extern wifi_eve_var_t wifi_eve_var;

void wifi_eve_io_set(const wifi_eve_io_t *io);  // NULL restores the real ones
void wifi_eve_step_run(void);                   // one one-second step, as timer 21 runs it
