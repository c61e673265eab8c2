// term_utility.h: the MENU page UTILITY (term_utility.cpp: backups, restores, updates, firmware
// uploads, remote assistance, statistics and live status; term_utility_unpack.cpp: the archive
// unpacking with its entry check) and the page's progress Event (kind 64). MOD_TERM's thread.
#pragma once
#include <string>
#include "terminal/mod_term.h"

inline constexpr u32 TERM_IND_UTILITY_PROGRESS = 64;
inline constexpr u32 TERM_UPLOAD_CHUNK_MAX = 32768;     // decoded bytes of one FW_UPGRADE_CHUNK
inline constexpr const char *TERM_UPLOAD_DIR = "download";
inline constexpr const char *TERM_BACKUP_TMP_DIR = "backup";
inline constexpr const char *TERM_USB_BACKUP_DIR = "/mnt/PNL/backup";

// (request, response, act) -> 1.
int app_term_menu_utility_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// The progress Event: state 0 progress (current of total), 1 done (text), 2 failed. 1.
int app_term_menu_utility_update_progress_ind(mxml_node_t *eve, u32 state, u32 current, u32 total, u32 operation,
                                              const char *text);
// The gate's dispatch of kind 64: 1 when built, 0 for another kind. A cloud download that ended
// (operation 0, state 1) is what lets CLOUD_REBOOT move the files.
int term_utility_ind(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind);
// A session ended: its upload is closed and its file removed.
void term_utility_ses_drop(u32 ses_id);
// The upload file of a session ("download/zel_upgrade_<id>.tar").
std::string term_upload_path(u32 ses_id);

// The restore of the newest backup folder (exactly 14 digits) under base: the database to
// download/pnl.db first, then tvcc/ and custom/ replaced, then the factory-reset counter. 1 when
// the database and the counter were copied; nothing is deleted when the database copy fails.
u32 term_utility_restore(const char *base);
// The newest 14-digit folder name under base into name[15]; 0 when there is none.
u32 term_utility_best_dir(const char *base, char *name);

// The entry check of an archive: 1 when an entry of this path and file type (AE_IFREG or
// AE_IFDIR; links, devices and FIFOs are refused, as are absolute paths and ".." components)
// may be written under the target.
u32 term_unpack_entry_tst(const char *path, u32 filetype, u32 link_flg);
// Unpacks a tar archive (plain or gzip) into dir, which must exist: 1 when every entry passed
// the check and was written; 0 at the first refused or failed entry (nothing is written outside
// dir).
u32 term_unpack(const char *archive, const char *dir);
u32 term_unpack_buf(const void *data, size_t len, const char *dir);
// Removes everything inside dir (links are removed, never followed); dir stays. 1 when empty.
u32 term_dir_empty(const char *dir);

// Seams for the handlers' tests: the reboot (prog_reboot) and the statistics reader.
extern void (*term_utility_reboot_fn)(void);
extern int (*term_utility_stat_fn)(u64 *disk_total, u64 *disk_avail, u64 *ram_total, u64 *ram_free, u32 *uptime);
// 1 when CLOUD_REBOOT may move download/cloud/ into download/ (a download ended OK, or an upload
// "1" unpacked whole).
extern u32 term_cloud_ready_flg;
