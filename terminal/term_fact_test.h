// term_fact_test.h: the FACT_TEST request of the production line and its Event; MOD_TERM's thread
// (the presence flags any thread).
#pragma once
#include "terminal/terminal.h"
#include "terminal/mod_term.h"

inline constexpr u32 TERM_IND_FACT_TEST = 57;       // {u32 step, u32 value, char[64] text}
// The hardware types of the presence flags (app_term_fact_test_ind without an Event).
inline constexpr u32 FACT_HW_PSTN = 1, FACT_HW_GSM = 2, FACT_HW_MAINS = 3, FACT_HW_BAT = 4;
inline constexpr u32 FACT_STEP_RF_TX = 5, FACT_STEP_RF_TX_868 = 6;     // the Event's "act" of a transmit result

// The 868 MHz radio test's co-processor requests: the test phase {4 start, 5 continue}, then the
// test transmission (FACT_RF_TX_LEN bytes, byte FACT_RF_TX_PHASE_AT by the phase).
inline constexpr u8 FACT_PDU_RF_TEST = 53, FACT_PDU_RF_TX = 35;
inline constexpr u8 FACT_RF_PHASE_START = 4, FACT_RF_PHASE_CONTINUE = 5;
inline constexpr u32 FACT_RF_TX_LEN = 10, FACT_RF_TX_PHASE_AT = 7;
inline constexpr u8 FACT_RF_TX_START = 0x43, FACT_RF_TX_CONTINUE = 0x86;

// FACT_TEST: nothing (0) outside factory-test mode or without a "type" and an "act"; otherwise the
// echoes, the step's elements and "res", and 1.
int app_term_fact_test_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
// One step ("test_0" ... "test_10") into rsp; its result, 1 or 0.
int fact_test_req_cfm(const char *type, const char *act, const char *par_a, mxml_node_t *rsp);
// The presence flag of a hardware type (0 for another type), and the 868 MHz flag.
u32 fact_test_presence_get(u32 type);
u32 fact_test_868_flg_get(void);
// Clears the presence flags and the 868 MHz flag (tests).
void fact_test_reset(void);
