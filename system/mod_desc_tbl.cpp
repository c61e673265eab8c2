// mod_desc_tbl.cpp: the table of the 46 module descriptors, in module-id order; the start-up hands
// it to the framework (mod_tbl_set) before the modules install.
#include "devices/devices.h"
#include "engine/engine.h"
#include "mail_camera/mail_camera.h"
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/psc.h"
#include "runtime/utility.h"
#include "system/system.h"
#include "telephony/telephony.h"
#include "terminal/terminal.h"
#include "transport/transport.h"

// Constant data that ties each module id to its name, its event handler, a size and a pipe size.
// The position of a row is the module id, so a new module needs its row at the place of its MOD_
// constant; a shifted row would pair ids with the wrong handlers. More rows than MOD_NUM do not
// compile, but a missing one leaves a zeroed entry with a null handler at the end. The third
// figure agrees in bytes with the parameter blocks app_start_steps sends: 256 for MOD_GSM is 64
// words of 4 bytes, and MOD_WIRE has 676.
const mod_desc_t mod_desc_tbl_def[MOD_NUM] = {
    {"MOD_APP", mod_app, 4, MOD_PIPE_SIZE},
    {"MOD_CEN", mod_cen, 972, MOD_PIPE_SIZE},
    {"MOD_CLOUD", mod_cloud, 4, MOD_PIPE_SIZE},
    {"MOD_COM", mod_com, 88, MOD_PIPE_SIZE},
    {"MOD_COUNTDOWN", mod_countdown, 16, MOD_PIPE_SIZE},
    {"MOD_DEVCMD", mod_devcmd, 164, MOD_PIPE_SIZE},
    {"MOD_FING", mod_fing, 60, MOD_PIPE_SIZE},
    {"MOD_GSM", mod_gsm, 256, MOD_PIPE_SIZE},
    {"MOD_IN", mod_in, 1, MOD_PIPE_SIZE},
    {"MOD_IND", mod_ind, 1, MOD_PIPE_SIZE},
    {"MOD_LOGIN", mod_login, 248, MOD_PIPE_SIZE},
    {"MOD_NETMAN", mod_netman, 160, MOD_PIPE_SIZE},
    {"MOD_OUT", mod_out, 16, MOD_PIPE_SIZE},
    {"MOD_PNP", mod_pnp, 516, MOD_PIPE_SIZE},
    {"MOD_PERIODIC", mod_periodic, 1, MOD_PIPE_SIZE},
    {"MOD_PHOTOPIR", mod_photopir, 484, MOD_PIPE_SIZE},
    {"MOD_POW", mod_pow, 8, MOD_PIPE_SIZE},
    {"MOD_POW_BAT", mod_pow_bat, 1, MOD_PIPE_SIZE},
    {"MOD_PSC", mod_psc, 240, MOD_PIPE_SIZE},
    {"MOD_PSTN", mod_pstn, 4, MOD_PIPE_SIZE},
    {"MOD_REMOTE", mod_remote, 212, MOD_PIPE_SIZE},
    {"MOD_RELAY", mod_relay, 668, MOD_PIPE_SIZE},
    {"MOD_RF", mod_rf, 492, MOD_PIPE_SIZE},
    {"MOD_RF_SCAN", mod_rf_scan, 1, MOD_PIPE_SIZE},
    {"MOD_RFIA", mod_rfia, 1, MOD_PIPE_SIZE},
    {"MOD_RTC", mod_rtc, 1, MOD_PIPE_SIZE},
    {"MOD_SCENECMD", mod_scenecmd, 88, MOD_PIPE_SIZE},
    {"MOD_SIR", mod_sir, 484, MOD_PIPE_SIZE},
    {"MOD_TCP", mod_tcp, 264, MOD_PIPE_SIZE},
    {"MOD_TERM", mod_term, 568, MOD_PIPE_SIZE},
    {"MOD_TOUCH", mod_touch, 8, MOD_PIPE_SIZE},
    {"MOD_TVCC", mod_tvcc, 488, MOD_PIPE_SIZE},
    {"MOD_WIFI", mod_wifi, 168, MOD_PIPE_SIZE},
    {"MOD_WIRE", mod_wire, 676, MOD_PIPE_SIZE},
    {"MOD_SCENE", mod_scene, 8, MOD_PIPE_SIZE},
    {"MOD_REPEATER", mod_repeater, 488, MOD_PIPE_SIZE},
    {"MOD_WIFI_EVE", mod_wifi_eve, 1, MOD_PIPE_SIZE},
    {"MOD_UTILITY", mod_utility, 8, MOD_PIPE_SIZE},
    {"MOD_ZEL", mod_zel, 680, MOD_PIPE_SIZE},
    {"MOD_SSH", mod_ssh, 464, MOD_PIPE_SIZE},
    {"MOD_BUS", mod_bus, 488, MOD_PIPE_SIZE},
    {"MOD_TAGREADER", mod_tagreader, 484, MOD_PIPE_SIZE},
    {"MOD_CONCRF", mod_concrf, 484, MOD_PIPE_SIZE},
    {"MOD_PPP", mod_ppp, 4, MOD_PIPE_SIZE},
    {"MOD_IOT", mod_iot, 24, MOD_PIPE_SIZE},
    {"MOD_SELF", mod_self, 4, MOD_PIPE_SIZE},
};
