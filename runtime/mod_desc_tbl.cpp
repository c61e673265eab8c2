// mod_desc_tbl.cpp: the table of the 46 module descriptors, in module-id order.
#include "runtime/mod.h"

// The handlers live in the folders of their subsystems.
int mod_app(u32 eve_id, u32 from_id, void *par);
// These declarations share the shape of mod_handler_t, so the table can take their addresses; a
// handler defined with other parameter types would be a different overload and fail at link. In
// factory-test mode mod_fact_test handles module 1 in place of mod_cen.
int mod_cen(u32 eve_id, u32 from_id, void *par);
int mod_cloud(u32 eve_id, u32 from_id, void *par);
int mod_com(u32 eve_id, u32 from_id, void *par);
// Runs on the one thread that answers the sync request, so calling mod_countdown_req_cfm from
// inside it would wait out the full 10000 ms. Catching up replays single seconds: a slot with 5
// left and a sync of 7 expires on the fifth pass and is skipped as idle on the last two.
int mod_countdown(u32 eve_id, u32 from_id, void *par);
int mod_devcmd(u32 eve_id, u32 from_id, void *par);
int mod_fing(u32 eve_id, u32 from_id, void *par);
int mod_gsm(u32 eve_id, u32 from_id, void *par);
// Install must come before the first input word: it clears seen_flg, which makes that word a
// baseline. Later words are XORed with the stored one, and an equal word sends nothing.
int mod_in(u32 eve_id, u32 from_id, void *par);
int mod_ind(u32 eve_id, u32 from_id, void *par);
int mod_login(u32 eve_id, u32 from_id, void *par);
int mod_netman(u32 eve_id, u32 from_id, void *par);
int mod_out(u32 eve_id, u32 from_id, void *par);
int mod_pnp(u32 eve_id, u32 from_id, void *par);
int mod_periodic(u32 eve_id, u32 from_id, void *par);
int mod_photopir(u32 eve_id, u32 from_id, void *par);
int mod_pow(u32 eve_id, u32 from_id, void *par);
int mod_pow_bat(u32 eve_id, u32 from_id, void *par);
int mod_psc(u32 eve_id, u32 from_id, void *par);
// mod_in posts the line change here without a parameter, after sending the matching device
// activity, so the message itself does not tell the new line state.
int mod_pstn(u32 eve_id, u32 from_id, void *par);
int mod_remote(u32 eve_id, u32 from_id, void *par);
int mod_relay(u32 eve_id, u32 from_id, void *par);
int mod_rf(u32 eve_id, u32 from_id, void *par);
int mod_rf_scan(u32 eve_id, u32 from_id, void *par);
int mod_rfia(u32 eve_id, u32 from_id, void *par);
int mod_rtc(u32 eve_id, u32 from_id, void *par);
int mod_scenecmd(u32 eve_id, u32 from_id, void *par);
int mod_sir(u32 eve_id, u32 from_id, void *par);
int mod_tcp(u32 eve_id, u32 from_id, void *par);
int mod_term(u32 eve_id, u32 from_id, void *par);
int mod_touch(u32 eve_id, u32 from_id, void *par);
int mod_tvcc(u32 eve_id, u32 from_id, void *par);
int mod_wifi(u32 eve_id, u32 from_id, void *par);
int mod_wire(u32 eve_id, u32 from_id, void *par);
int mod_scene(u32 eve_id, u32 from_id, void *par);
int mod_repeater(u32 eve_id, u32 from_id, void *par);
int mod_wifi_eve(u32 eve_id, u32 from_id, void *par);
int mod_utility(u32 eve_id, u32 from_id, void *par);
int mod_zel(u32 eve_id, u32 from_id, void *par);
int mod_ssh(u32 eve_id, u32 from_id, void *par);
int mod_bus(u32 eve_id, u32 from_id, void *par);
int mod_tagreader(u32 eve_id, u32 from_id, void *par);
int mod_concrf(u32 eve_id, u32 from_id, void *par);
int mod_ppp(u32 eve_id, u32 from_id, void *par);
int mod_iot(u32 eve_id, u32 from_id, void *par);
// Holds the last id, 45. MOD_NUM has no row, being only the broadcast destination and the "no
// sender" mark, so it must not be used as an index here.
int mod_self(u32 eve_id, u32 from_id, void *par);

// A row carries no id; its position is the id, so MOD_COUNTDOWN = 4 must stay the fifth row. The
// bound rejects a surplus row, but a missing one compiles: later rows move down by one and the
// last is left with a null name and handler. A pipe of 262144 bytes holds at most 204 whole
// messages of 1280 bytes.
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
