// term_cloud.h: the cloud exchange of MOD_TERM (term_cloud.cpp): the panel's own Requests to the
// cloud (event 111), the handlers of the cloud's Responses, the client requests INFO and FILE and
// the Events of kinds 56, 58, 59, 61 and 62. MOD_TERM's thread; for the module and its tests.
#pragma once
#include "terminal/mod_term.h"

inline constexpr u32 TERM_CLOUD_COMP_NUM = 12;          // software components 0..11
inline constexpr u32 TERM_CLOUD_FILE_FAILED = 12;       // mod_cloud_update_file_signal: failure
inline constexpr u32 TERM_CLOUD_PUSH_KIND_NUM = 20;     // push kinds 0..19 (app_sms_eve_id_t)
inline constexpr u32 TERM_CLOUD_TARGETS_MAX = 256;      // "Targets" characters
inline constexpr u32 TERM_CLOUD_PIC_MAX = 4u << 20;     // picture bytes of one push
extern u32 term_cloud_pic_max;                          // TERM_CLOUD_PIC_MAX (tests lower it)
inline constexpr const char *TERM_CLOUD_DIR = "download/cloud";

// The cloud link's calls (tests replace them): mod_cloud_update_file_signal, mod_cloud_registered_set.
extern void (*term_cloud_file_signal_fn)(u32 index);
extern void (*term_cloud_registered_set_fn)(u32 flg);

// Request builders (the Request element with its envelope and "Authentication"): 1 built, 0
// nothing to send.
int app_term_info_req(mxml_node_t *req);
int app_term_register_req(mxml_node_t *req);
int app_term_file_req(mxml_node_t *req, u32 comp);      // comp outside 0..11: 0
int app_term_apk_del_req(mxml_node_t *req);             // no unlinked phone: 0
// The builder of event 111 by the record's kind (0 INFO, 1 REGISTER, 2 FILE with the component
// in the first payload word, 3 DELETE); 0 for another kind.
int term_cloud_req_build(mxml_node_t *req, const mod_term_ind_t *rec);

// The cloud's Responses (only from the cloud's connection; result not used).
int app_term_info_rsp(mxml_node_t *rsp);
int app_term_file_rsp(mxml_node_t *rsp);
int app_term_register_rsp(mxml_node_t *rsp);
int app_term_apk_del_rsp(mxml_node_t *rsp);
int app_term_error_rsp(mxml_node_t *rsp);

// The client request FILE: the configuration when asked, then the refresh burst of PAIRING.
int app_term_file_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
void term_pairing_burst(void);                          // term_pair.cpp

// The downloaded file of component comp for the version text ver ("d.dd.dd"): 1 and the name in
// dst, 0 when comp or ver is not valid.
u32 term_cloud_file_name(char *dst, u32 size, u32 comp, const char *ver);
// Decodes Base64 text into path (shorter than 256 characters; created or truncated, mode 0644,
// removed again when not every byte was written): 1 written, 0 failed.
int save_file_from_base64_str(const char *path, const char *b64);

// Event bodies (kinds 56, 58, 59, 61, 62); each 1.
int app_term_cloud_alarm_dev_ind(mxml_node_t *eve, u32 dev_id, u32 log_id, u32 push_kind, u32 area_msk, u32 cam_id);
int app_term_configuration_ind(mxml_node_t *eve);
int app_term_cloud_telegest_ind(mxml_node_t *eve, u32 start, u32 permanent, const char *token);
int app_term_cloud_users_connected_ind(mxml_node_t *eve, u32 local, u32 remote);
int app_term_cloud_errors_ind(mxml_node_t *eve, const s32 *codes, u32 count);
// The gate's dispatch: 1 when kind is one of the cloud Events built in every mode (58, 59, 61,
// 62) or only while no maintenance session is open (56), and its body was built; else 0.
int term_cloud_ind_always(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind);
int term_cloud_ind_idle(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind);
