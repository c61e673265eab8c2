// sim_pstn.h: the co-processor's landline as the telephone network sees it: the line plugged in or
// not (the answer to request 13 and bit 0x20 of the board's input word, item 21 {1, high, low}),
// the country set-up (27), the hook (10, 11), the prompt path (18), the DTMF dialler (14 with
// function 6, 16: the digits are recorded and item 17 {1} reports them sent), the tone detector
// (19: item 20 with the scripted tone of the moment) and incoming rings (item 12 {0, count}). The
// Contact ID sender (sim_cid) and the DTMF keys (sim_dtmf, line 0) serve the landline's calls.
//   pstn line on|off                     plug the line in or pull it
//   pstn dialtone on|off                 a dial tone when the panel takes the line
//   pstn far answer|noanswer|busy|release|silence   the far end of the next calls
//   pstn dialres ok|fail|mute            the dialler's answer (item 17 {1}, {0}, none)
//   pstn ring <n>                        an incoming call ringing n times
//   pstn hangup                          the far end hangs up (item 20 {3})
//   pstn tone <v>                        one tone result now (item 20 {v})
//   pstn calls [clear]                   the numbers dialled, one call a line, groups apart by " "
//   pstn state                           hook, line, country code, detector, dialler, prompt path
//   pstn log [clear]                     "<ms> <what>" of every landline request and item, and of
//                                        each Contact ID message (45) as "cid <ord>"
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// What the panel's side leaves open about the landline: named here, configurable.
struct sim_pstn_cfg_t {
    u32 tone_ms = 200;              // tone detection on to its first result
    u32 ringback_ms = 600;          // ring-back tone to the far end's answer
    u32 dial_ms = 50;               // dial request to its item 17
    u8 inputs_other = 0;            // the input word's other bits (low byte), sent with the line bit
    u8 ring_byte0 = 0;              // first data byte of a ring item (the count is the second)
};

enum sim_pstn_far_t : u32 {
    SIM_PSTN_FAR_ANSWER = 0,        // ring-back (4), then the answer (0)
    SIM_PSTN_FAR_NOANSWER,          // ring-back (4), nothing after it
    SIM_PSTN_FAR_BUSY,              // 2
    SIM_PSTN_FAR_RELEASE,           // 3
    SIM_PSTN_FAR_SILENCE,           // nothing at all
};

void sim_pstn_reset(void);          // no line, dial tone on, far end answers; watches the requests (once)
sim_pstn_cfg_t sim_pstn_cfg_get(void);
void sim_pstn_cfg_set(const sim_pstn_cfg_t &cfg);
void sim_pstn_line_set(u32 on);     // the answer to request 13 and the input word (item 21)
void sim_pstn_dial_tone_set(u32 on);
void sim_pstn_far_set(sim_pstn_far_t far);
std::vector<std::string> sim_pstn_calls(void);      // numbers dialled, one a call
std::vector<std::string> sim_pstn_log(void);
u32 sim_pstn_off_hook_get(void);    // 1 while the panel holds the line
u32 sim_pstn_country_get(void);     // the last country code set up (0xFFFFFFFF none)
