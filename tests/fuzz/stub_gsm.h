// stub_gsm.h: the fuzz target's hold on the modem service's stand-in UART and tic source.
#pragma once
#include "runtime/types.h"

void fuzz_gsm_reset(void);                      // no input, the tic source at its start
void fuzz_gsm_feed(const u8 *data, u32 n);      // bytes the modem sends
void fuzz_gsm_tics_add(u32 tics);               // time passes (100 ms a tic)
u32 fuzz_gsm_rx_left(void);                     // bytes not read yet
