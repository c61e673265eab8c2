// sim_wire.h: the simulated wired-line board behind the co-processor (sim_wire.cpp).
#pragma once

void sim_wire_reset(void);      // not fitted, outputs off, logs and configuration cleared
