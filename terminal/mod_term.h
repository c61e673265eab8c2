// mod_term.h: MOD_TERM's state (term_var) and the core's internals, for the module and its tests.
#pragma once
#include <atomic>
#include "terminal/terminal.h"

inline constexpr u32 TERM_WORK_SIZE = 228;          // a request handler's scratch record
inline constexpr u32 TERM_SES_MAX = TCP_SES_ALL_MAX + 8;
// Requests taken from one document (a client sends one or two); the rest get one ERROR.
inline constexpr u32 TERM_DOC_REQ_MAX = 8;

struct term_var_t {
    u32 seq;                        // message ids of Events and the panel's Requests
    u32 cur_ses_id;                 // the session whose document is being handled, 0 none
    std::atomic<u32> total_cnt;     // connected terminal sessions
    std::atomic<u32> local_cnt;     // of them web and app clients on the LAN (WS_WIFI, APK_WIFI)
    std::atomic<u32> remote_cnt;    // never counted: 0
    term_ses_t ses[TERM_SES_MAX];   // the connected sessions, in no order
    u32 ses_cnt;
};
extern term_var_t term_var;         // MOD_TERM's thread; the counters any thread

// The request table (scanned in order; a row without a handler gets no answer) and the table of
// the cloud's answers to the panel's own Requests. Rows are filled as their Parts' handlers land.
typedef int (*term_req_proc_t)(void *work, mxml_node_t *req, mxml_node_t *rsp);
typedef int (*term_rsp_proc_t)(mxml_node_t *rsp);
struct term_req_desc_t {
    const char *type;
    term_req_proc_t proc;           // (work area, Request, Response): non-zero sends the Response
};
struct term_rsp_desc_t {
    const char *type;
    term_rsp_proc_t proc;           // result not used
};
inline constexpr u32 TERM_REQ_NUM = 18, TERM_RSP_NUM = 5;
extern term_req_desc_t pdu_req_cfm_desc_tbl[TERM_REQ_NUM];
extern term_rsp_desc_t pdu_rsp_desc_tbl[TERM_RSP_NUM];

// Builds one Event from an indication and sends it (nothing when the gate or a builder says no).
void term_ind_build(const mod_term_ind_t *ind);
// Hands a document to MOD_COM: routed on this thread while MOD_COM runs, else posted as event 25;
// freed here when it cannot be posted.
void term_doc_send(mxml_node_t *doc);
// A request handler's work that waits until its Response has been sent (once, then forgotten).
void term_after_rsp_set(void (*fn)(void));

// ---- sessions' logins and the rights table (term_rights.cpp); MOD_TERM's thread ----
inline constexpr u32 TERM_LOGIN_IDLE_SEC = 600;     // a login ends after this long without a request

// The clock of logins, in seconds (monotonic; tests replace it).
extern u32 (*term_clock_fn)(void);
// The record of the session whose request is being handled; NULL when none.
term_ses_t *term_ses_cur(void);
// Logs the session in as user (kind: the login's entry kind), or out. Logging out of a settings
// login also leaves the maintenance session it opened.
void term_ses_login(term_ses_t *s, const char *name, const app_db_user_rec_t *u, u8 kind, u32 duress);
void term_ses_logout(term_ses_t *s);
// Before a request of the session: ends its login after TERM_LOGIN_IDLE_SEC without a request or
// when its user was deleted, disabled or given another role; then notes the request's time.
void term_ses_req_note(term_ses_t *s);

// What a request needs: nothing, a logged-in user, an installer or power user, an installer; or,
// for personal data, nothing on the local screen and a logged-in user from every other source.
enum term_right_t : u8 { TERM_RIGHT_OPEN = 0, TERM_RIGHT_USER, TERM_RIGHT_POWER, TERM_RIGHT_INST, TERM_RIGHT_PRIVATE };
// One row of the rights table: the request type, for MENU the page and action, for STATE its
// "type"; NULL matches anything. The first matching row decides.
struct term_right_desc_t {
    const char *type, *page, *act;
    term_right_t need;
};
term_right_t term_right_need(const char *type, const char *page, const char *act);
// 1 when a session logged in with role (0: nobody) may do what need asks, from any source but the
// local screen.
u32 term_right_role_tst(term_right_t need, u32 role);
// The same for a session of client kind (mod_com_source_type_t).
u32 term_right_src_tst(term_right_t need, u32 kind, u32 role);
// 1 when the session may read personal data (the local screen, or logged in).
u32 term_right_private_tst(const term_ses_t *s);
// 1 when the request may be dispatched; else the refusal is written into rsp and 0: the MENU
// page's failure answer with the reason as "desc", ERROR for the others; the reason is
// TERM_ERR_LOGIN without a login, TERM_ERR_RIGHT when the session's role lacks the right.
u32 term_right_tst(mxml_node_t *req, mxml_node_t *rsp, const term_ses_t *s);

// ---- the request handlers (term_status.cpp, term_menu.cpp, term_user.cpp) ----
int app_term_status_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_state_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_menu_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
void term_apk_domo_st_ind_trig(void);
// STATUS: the state kind after one status row (a row whose flag is clear changes nothing).
u32 app_term_status_state_of(u32 state, u32 vdev_id, u32 flg);
// STATUS: 1 when the device's answer carries "Excluded".
u32 app_term_status_excluded_shown(const app_db_dev_rec_t *d);
// The answer of a refused MENU action: "act", "page", "res" with the page's failure word, "desc"
// with the catalogue's text of the reason (an app_term_error_id_t).
void app_term_menu_refuse(mxml_node_t *req, mxml_node_t *rsp, u32 why);
// Page handlers: (request, response, act) -> 1.
int app_term_menu_area_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
int app_term_menu_expo_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
int app_term_menu_room_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
int app_term_menu_timeslot_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
int app_term_menu_service_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
int app_term_menu_user_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// 1 when role passes the filter names (include: one of them; else none of them).
int app_term_menu_user_filter_tst(u32 include_flg, const char *names, u32 count, u32 role);
// The code check of USER LOGIN (mod_login_req_cfm; tests replace it).
extern int (*term_login_fn)(mod_login_req_t *req, mod_login_res_t *res);
// The wrong-code source of the current session into lr->src_str (term_devcmd.cpp), one for every
// code a terminal session gives (USER LOGIN, an app's authentication, a command's PIN): the peer's
// address for LAN web clients and apps; for a phone through the cloud "APK <row id>" of the paired
// phone the request's source names; else "KIND <session kind>" ("KIND WS_LOCAL" the local screen).
// lr->apk_id: the live paired phone an app session's source names, else 0.
void term_code_src_set(mod_login_req_t *lr, const char *source);
// The PIN of a command (DEVICE_CMD, SCENE_CMD) from the request's source, judged once for the
// current session's source (kind 4, users and power users): MOD_LOGIN's result; *user (code
// cleared) and *duress filled when it is ACCEPTED or NOTIFY, else zero.
u8 term_code_judge(const char *pin, const char *source, app_db_user_rec_t *user, u32 *duress);
// The session's logged-in user, live and enabled, into *user (code cleared); 1 found.
u32 term_ses_user_get(const term_ses_t *s, app_db_user_rec_t *user);
// The MENU Events (kinds 41, 44, 45, 63).
int app_term_menu_act_answ_ind(mxml_node_t *eve, const char *act, const char *page, const char *res);
int app_term_menu_dev_align_ind(mxml_node_t *eve, u32 dev_id, u32 aligned_flg);
int app_term_menu_user_login_ind(mxml_node_t *eve, const mod_login_res_t *res);
int app_term_menu_user_pairing_done(mxml_node_t *eve, const char *user_name, const char *udid);
// ---- phone apps, device commands and the event log (term_pair.cpp, term_devcmd.cpp, term_log.cpp) ----
int app_term_pairing_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_info_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
// An app request's authentication (pairing 1: the pairing rules): 0 accepted, the session then
// speaks as the phone's user; else the ERROR code. Wrong codes count for the session's source.
u32 app_term_authen(mxml_node_t *req, u32 pairing_flg);
// A tunnelled web session's id against the remote-assistance token: 0, or 7 and the
// remote-management server slot switched off.
u32 app_term_telegest_authen(mxml_node_t *req);
// 1 when the app session may be served: a phone authenticated on it and is still paired, enabled
// and linked to a live user with app access (the session logged in as that user); else 0.
u32 term_apk_ses_tst(term_ses_t *s, const char *source);
// Every session whose phone no longer passes that test (deleted, disabled, detached, its user
// deleted, disabled or without app access) loses its login and its name at once: it hears nothing
// more meant for the phone. Called after the users and phones were written.
void term_apk_ses_sweep(void);
// Opens (20 s) or closes the phone-app pairing window; a close holds at once.
void term_pairing_window_set(u32 open);
// Appends len bytes in Base64 as the element's text (the empty text when out of memory); 1 done.
u32 term_b64_append(mxml_node_t *el, const char *data, u32 len);
// Appends the whole file in Base64 as the element's text, the empty text when it cannot be read;
// a file larger than what is left of *budget is left out and ends the budget (*cut counted).
void term_file_b64_append(mxml_node_t *el, const char *name, u32 *budget, u32 *cut);
int app_term_devcmd_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_devchg_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_alarm_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_logs_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
int app_term_menu_log_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// The late answer to an app's or a web client's arming command (event 136): 1 sent, 0 not (result
// above 2). A web client gets ERROR 502 for every refusal, an app the open zones for result 2.
int term_pdu_apk_ins_dis_rsp(const char *ses, const char *req_id, u32 result);
// The camera's picture into rsp (retry 1: a worker's later try); 1 when tag names a camera,
// *need_wait 1 when no picture came.
u32 tvcc_req_cfm(const char *tag, const char *cmd, mxml_node_t *rsp, u32 retry, u32 *need_wait);
// The worker of an app's camera command: up to TERM_CAM_TRIES tries a second apart, then the
// Response to MOD_COM (without a picture after the last). Takes the record (my_malloc'd).
inline constexpr u32 TERM_CAM_TRIES = 60, TERM_CAM_WORKER_MAX = 2;
inline constexpr u32 TERM_SNAP_BUF_SIZE = 1572864;  // one picture's text, counted heap
struct term_cam_job_t {
    char tag[9], cmd[17], req_id[33], ses[64];
};
void *term_pdu_apk_tvcc_photopir_rsp_thread(void *rec);
extern std::atomic<u32> term_cam_worker_cnt;      // workers running
// The camera module's readers (tests replace them) and the workers' pause.
struct term_tvcc_fn_t {
    u32 (*rt_ima_get)(const u32 *dev_id, char *dst, u32 dst_max, u32 *ts);
    u32 (*ondemand)(const app_db_dev_rec_t *dev);
    u32 (*alarm_ima_get)(const app_db_dev_rec_t *dev, u32 idx, char *dst, u32 dst_max, u32 *ts);
};
extern term_tvcc_fn_t term_tvcc_fn;
extern void (*term_cam_sleep_fn)(u32 ms);
extern u32 (*term_gsm_cre_fn)(u32 *reason);         // mod_gsm_cre_preactions
// The Events of kinds 46, 52 and 54.
int app_term_devcmd_photopir_ondemand_result_ind(mxml_node_t *eve, u32 dev_id, u32 ok);
int app_term_alert_ind(mxml_node_t *eve, const char *text, u32 tout_sec, u32 tout_str_flg);
int app_term_toast_ind(mxml_node_t *eve, const char *text, u32 persistent_flg);
// LOGS: a row's "Msg" (description, message, user or device, result) within 160 characters.
u32 term_logs_msg_build(char *dst, u32 size, const app_db_log_rec_t *r, const char *desc, const char *user,
                        const app_db_dev_rec_t *dev, const char *res_str);
inline constexpr u32 TERM_LOG_PIC_MAX = 4u << 20;   // picture bytes of one FETCH
extern u32 term_log_pic_max;                        // TERM_LOG_PIC_MAX (tests lower it)
// Drops the LOG snapshot of a session that ended; of every session (installation).
void term_log_ses_drop(u32 ses_id);
void term_log_snap_clear(void);
// What a masked secret reads as in answers; a SAVE that gives it back keeps the stored value.
inline constexpr const char *TERM_SECRET_MASK = "******";
