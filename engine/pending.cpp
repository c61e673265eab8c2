// engine/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "engine/cen_int.h"



// The checks before arming find nothing: no supervision rows exist yet.
u32 app_cen_exe_spv_check_notify_put(u32 /*window_sec*/, u32 /*area_msk*/, u32 /*silent_flg*/) { return 0; }
// The status LED's new-event flash: the LED is not driven yet.
u32 app_cen_exe_led_new_eve(u32 x) { return x; }

// Radio module's needs: stand-ins until the engine builds them.
#include "engine/engine.h"
