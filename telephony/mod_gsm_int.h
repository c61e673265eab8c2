// mod_gsm_int.h: what MOD_GSM's event file (mod_gsm.cpp) and its bring-up (mod_gsm_init.cpp)
// share: the status block's lock, the device write, a bring-up's outcome and its steps.
#pragma once
#include <mutex>
#include "telephony/mod_gsm.h"

extern std::mutex status_mx;                // the status block against mod_gsm_status_rd

// Outcome of one bring-up.
enum init_res_t : u32 { INIT_OK = 0, INIT_KO, INIT_SIM_KO, INIT_PIN_KO };

int dev_write(app_db_dev_rec_t *dev);       // the GSM device updated; 1 written (a failure logged)
int cmd_ok(const char *cmd);                // a command sent and answered OK; 1 when it was
void mute_count(void);                      // a mute modem: towards the board's reboot, status off
void init_failed(const app_db_dev_rec_t &dev, init_res_t res);     // logged, then off or retried
void init_req(const mod_gsm_init_req_t *req);   // MOD_EVE_GSM_INIT: bring the modem up or switch it off
