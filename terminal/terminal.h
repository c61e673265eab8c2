// terminal.h: the door of terminal/ (MOD_TERM, the terminal message core and its Events; MOD_LOGIN,
// the code judge, is engine/'s; the XML layer of the documents is transport/'s).
#pragma once
#include <mxml.h>
#include "engine/engine.h"
#include "network/network.h"
#include "transport/transport.h"
#include "runtime/board.h"

// ---- MOD_TERM (mod_term.cpp) ----
// The indication record (mod_term_ind_t) and its kinds are engine/engine.h's: the floors below the
// terminal send theirs through board_term_ind_hook (term_ind_send), which the start-up sets to
// mod_term_ind_send.


// MOD_EVE_TERM_APK_INS_DIS_RSP (136): mod_term_apk_ins_dis_rsp_t, which its sender declares
// (engine/engine.h).

// The ERROR codes of app_term_error_cfm.
enum app_term_error_id_t : u32 {
    TERM_ERR_AUTH = 1, TERM_ERR_STATE = 4, TERM_ERR_NOT_ALLOWED = 7, TERM_ERR_BRAND = 8, TERM_ERR_MALFORMED = 9,
    TERM_ERR_LOGIN = 5,             // refused: nobody is logged in on the session
    TERM_ERR_RIGHT = 6,             // refused: the logged-in user's role lacks the right
    TERM_ERR_LOCKED = 10,           // an app's code not judged: code entry locked for its source
    TERM_ERR_CRE_CFG = 100, TERM_ERR_CRE_GSM = 101, TERM_ERR_CRE_BUSY = 102, TERM_ERR_INS_DIS = 502
};
// The ErrorMsg of an ERROR 502 whose arming the alarm memory refused (certified mode).
inline constexpr const char *TERM_ERR_MEMORY_MSG =
    "Arming refused: the alarm memory holds alarms or troubles; the owner acknowledges them first";

int mod_term(u32 eve_id, u32 from_id, void *par);
// A phone's STATUS document (the whole of its frame) handled on its session's thread as event 24
// would be, under MOD_TERM's lock, when MOD_TERM is idle with nothing queued: the answer leaves
// with no hand-over to MOD_TERM's thread. 1 handled; 0 nothing done (post it). The start-up sets
// it as com_term_rx_hook.
int mod_term_rx_here(const mod_com_doc_t *d);
// Checks one Request, dispatches it and sends its Response; the handler's result (0: nothing sent).
// MOD_TERM's thread.
int term_pdu_req_cfm(mxml_node_t *req);
// On MOD_TERM's thread builds the Event at once; elsewhere posts event 110. The post's result.
int mod_term_ind_send(const mod_term_ind_t *ind);
int mod_term_home(const char *ses_id);                  // TERM_IND_HOME for one session (NULL: all)
u32 mod_term_local_ses_cnt_get(void);
u32 mod_term_remote_ses_cnt_get(void);
u32 mod_term_total_ses_cnt_get(void);
// Makes the element an ERROR answer with the catalogue's text for code; 1.
int app_term_error_cfm(mxml_node_t *rsp, u32 code);
// The "filter" / "filter_not" lists of a request (names separated by "|") into buf as consecutive
// terminated names; 1 when either is present and not empty ("filter_not" wins), else 0. A list
// that does not fit gives *count 0 with the flags set.
int app_term_filter_eva(mxml_node_t *req, u32 *allowed_flg, u32 *excluded_flg, char *buf, u32 buf_size,
                        u32 *count);
// The session record of a connected terminal client; 1 and a copy when known. MOD_TERM's thread.
struct term_ses_t {
    u32 ses_id;
    u32 kind;                       // mod_com_source_type_t
    char adr[SOCKET_ADR_STR_SIZE];  // the peer's address, "" when unknown
    // The session's login (USER LOGIN); user_id 0 when nobody is logged in.
    u32 user_id;
    u32 role;                       // the user's own role (util_pnl_user_role_id_t)
    u8 login_kind;                  // MOD_LOGIN_KIND_CODE, _SETTINGS or _SETTINGS_INST
    u8 duress_flg;                  // logged in with the duress code
    u8 pad[2];
    u32 login_sec;                  // term_clock_fn second of the login
    u32 last_req_sec;               // of the session's last request
    char name[64];                  // the "source" it logged in with (the maintenance owner)
    u32 apk_id;                     // the phone that authenticated on this connection, 0 none
};
int mod_term_ses_get(u32 ses_id, term_ses_t *out);

// The event-log snapshot of the automation protocol (term_log.cpp), apart from every terminal
// session's; any thread. freeze: a copy of the whole log, newest first, and its count (0 when the
// log cannot be read). fetch: row index of it (0 newest); 0 when there is none.

// ---- the Event builders (term_ind.cpp, term_state.cpp): MOD_TERM's thread ----
// Gate A: 1 when it built the body of kind; 0 when kind is not one of its kinds.
int eve_ind_always(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind);
int eve_ind_idle_only(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind);
// The maintenance gate in front of both: 1 when the Event has a body to send.
int term_ind_gate(mxml_node_t *eve, const mod_term_ind_t *ind);
int app_term_state_dev_ind(mxml_node_t *eve, u32 dev_id, u32 state, const char *except);
int app_term_state_relay_ind(mxml_node_t *eve, u32 dev_id, u32 relay_st, const char *except);
int app_term_state_notify_ind(mxml_node_t *eve, u32 flush_msk, const char *login_code, const char *cmd,
                              u32 cmd_area_msk, u32 list_flg, u32 warning, u32 state);
int app_term_alarm_dev_ind(mxml_node_t *eve, u32 dev_id, u32 log_code);
int app_term_mac_ind(mxml_node_t *eve, const char *act, const char *res, u32 word1, u32 word2);
int app_term_test_rf_ind(mxml_node_t *eve, const char *text);
// Appends "Areas": full 1 writes the kept-alarm marker back and shows alarms (3) and tampers (4).
int app_term_area_list_append(mxml_node_t *parent, u32 full);
// The state kind of a notification row's virtual-device id (kind bit table); STATE_NUM when none.
u32 app_term_vdev_state_get(u32 vdev_id);
// The central unit's state kind from the areas (STATE_INS, STATE_INSP or STATE_DIS).
u32 app_term_cen_state_get(void);

// ---- the factory-test page (term_fact_test.cpp) and MOD_TOUCH (mod_touch.cpp) ----
// The factory-test page's presence flags (eve NULL: type 1 landline, 2 modem, 3 mains, 4 battery;
// value 1 present); 1.
int app_term_fact_test_ind(void *eve, u32 type, u32 value, const char *text);
// Synchronous request to MOD_TOUCH (115 wake-up mode on, 114 off); its result.
u32 mod_touch_req_cfm(u32 eve_id, void *par);

// ---- the module handlers, for the start-up's module table (system/mod_desc_tbl.cpp) ----
int mod_touch(u32 eve_id, u32 from_id, void *par);

// ---- called by the channels (telephony/, network/, mail_camera/): nothing. The terminal stands above
// them and calls their doors; their indications reach it through board_term_ind_hook (term_ind_send
// of engine/engine.h), which the start-up sets to mod_term_ind_send ----
