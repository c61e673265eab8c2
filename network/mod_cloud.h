// mod_cloud.h: MOD_CLOUD (the cloud link's state), MOD_SSH (the reverse tunnels and the push
// thread) and the cloud request they share: records, module state and the seams the tests reach.
#pragma once
#include <pthread.h>
#include <string>
#include <vector>
#include "network/network.h"
#include "runtime/types.h"
#include "store/store.h"

struct _mxml_node_s;

// ---- the cloud request (mod_cloud_req.cpp) and its answers (mod_cloud_answ.cpp) ----
inline constexpr u32 CLOUD_ANSW_MAX = 1024;         // an answer is read up to this many bytes
// One GET with "Connection: close" to host:port (TLS when tls), with an "Authorization: Basic"
// line when auth_b64 is given; the answer (at most CLOUD_ANSW_MAX bytes, read until the server
// closes) into answ. 1 when the request was sent and some answer came, else 0. Blocks the
// caller (at most about 10 s); any thread.
int cloud_req(const char *host, u16 port, u32 tls, const char *path, const char *auth_b64, std::string *answ);
// Answer checks: the body after the header end is "OK" (or the chunked "2" CR LF "OK").
int cloud_answ_ok_tst(const char *answ, u32 len);
// Characters 9 to 13 (from 1) are " 200 " (status 200).
int cloud_answ_200_tst(const char *answ, u32 len);
// Characters 10 to 15 are "200 OK": a push delivered.
int cloud_answ_push_ok_tst(const char *answ, u32 len);
// The share query's answer: 0 or 1 (status 200 and a body starting so), else -1.
int cloud_answ_share_get(const char *answ, u32 len);
// The body after the header end ("\r\n\r\n"); NULL when there is none.
const char *cloud_answ_body(const char *answ, u32 len);
// The path with the query cut off, for the log (queries carry passwords).
std::string cloud_path_log(const char *path);
// Lower-case hexadecimal of len bytes into out (2 * len + 1 bytes).
void cloud_hex(const u8 *d, u32 len, char *out);

// The shared secrets of the cloud service (files of data/generic, mode 0600): the 50-character
// signing salt and the 27-letter share-request suffix. 1 and the text when the file holds one.
inline constexpr const char *CLOUD_SALT_FILE = "data/generic/cloud_sign_salt";
inline constexpr const char *CLOUD_SHARE_FILE = "data/generic/cloud_share_suffix";
inline constexpr u32 CLOUD_SALT_LEN = 50, CLOUD_SHARE_LEN = 27;
int cloud_secret_rd(const char *file, u32 len, char *out);      // out: len + 1 bytes

// ---- MOD_CLOUD (mod_cloud.cpp) ----
inline constexpr u32 CLOUD_REFRESH_SEC = 300, CLOUD_TELEGEST_SEC = 300, CLOUD_FILE_WAIT_SEC = 300;
inline constexpr u32 CLOUD_REQ_INFO = 0, CLOUD_REQ_REGISTER = 1, CLOUD_REQ_FILE = 2, CLOUD_REQ_DELETE = 3;
inline constexpr u32 TERM_IND_UTILITY_PROGRESS_KIND = 64;
inline constexpr u32 CLOUD_TOKEN_LEN = 28;

enum cloud_upd_st_t : u32 { CLOUD_UPD_IDLE = 0, CLOUD_UPD_ASK = 1, CLOUD_UPD_WAIT = 2, CLOUD_UPD_FAIL = 3 };

struct cloud_var_t {
    u32 ena_flg;                        // the cloud link is on (mutex)
    pthread_mutex_t mutex;
    u32 registered_ts;                  // panel clock, 0 not registered
    u32 refresh_sec;                    // countdown to the next refresh
    u32 telegest_sec;                   // remote-management window countdown
    u32 telegest_flg;
    char token[CLOUD_TOKEN_LEN + 37];
    u32 upd_st;                         // cloud_upd_st_t
    u32 wait_sec;                       // package wait countdown
    u32 done_flg[SYS_VER_NUM];
};
extern cloud_var_t cloud_var;

int mod_cloud(u32 eve_id, u32 from_id, void *par);
u32 mod_cloud_registered_ts_get(void);
void mod_cloud_registered_set(u32 flg);
void mod_cloud_status_ind(void);
void mod_cloud_conn_up(void);
int mod_cloud_event_auth_append(_mxml_node_s *el, u32 ts);
void mod_cloud_telegest_token_gen_get(u32 new_flg, char *out);   // out: CLOUD_TOKEN_LEN + 1
u32 mod_cloud_update_check(void);
u32 mod_cloud_update_start(u32 start);
void mod_cloud_update_file_signal(u32 index);
// The sign of a cloud Event's time stamp with the salt (28 characters and terminator); 1 ok.
int cloud_sign_make(u32 ts, const char *salt, char *out);
// The token of serial and time with 16 random bytes (28 characters and terminator); 1 ok.
int cloud_token_make(const char *short_sn, u32 ts, const u8 *rnd16, char *out);

// ---- MOD_SSH (mod_ssh.cpp, mod_ssh_push.cpp) ----
inline constexpr u32 MOD_EVE_SSH_START = 166, MOD_EVE_SSH_CFG = 167, MOD_EVE_SSH_RUN = 168, MOD_EVE_SSH_STOP = 169;
inline constexpr u32 SSH_TUNNEL_NUM = 2;
inline constexpr const char *SSH_PROG = "ssh_44p1";
inline constexpr const char *SSH_KEY_DIR = "/root/.ssh";
inline constexpr const char *SSH_NEW_KEY_DIR = "/home/user/new/data/generic";

enum mod_ssh_st_id_t : u32 { SSH_ST_START = 0, SSH_ST_IDLE = 1, SSH_ST_LOGIN = 2, SSH_ST_RUN = 3 };

struct mod_ssh_cfg_t {
    u16 webserver_port;
    u16 websocket_port;
    u16 ssh_port;
    char code_str[6];                   // the plant code
    char pwd_str[32];                   // its password
    u32 push_msk;
    char user_str[65];                  // tunnel user
    char host_str[65];                  // tunnel host
    char api_host_str[65];
    u16 api_port;
    u32 api_tls_flg;
    char push_url_str[65];
    u16 push_port;
    u32 push_tls_flg;
    char push_user_str[65];
    char push_pwd_str[65];
    u32 monitor_sec;                    // status-log period, 0 none
};
static_assert(sizeof(mod_ssh_cfg_t) == 460);
struct mod_ssh_cfg_par_t {              // MOD_EVE_SSH_CFG
    u32 idx;
    mod_ssh_cfg_t cfg;
};
static_assert(sizeof(mod_ssh_cfg_par_t) == 464);

struct ssh_tunnel_t {
    u32 run_bit;
    u32 run_req_bit;                    // a restart wanted while running
    u32 st;                             // mod_ssh_st_id_t
    u32 status;                         // 0 idle, 1 checking the code, 2 starting or ended, 3 running
    u32 ind_status;                     // last sent to the terminals, 4 none yet
    mod_ssh_cfg_t cfg;
    // the thread's own
    mod_ssh_cfg_t cfg_run;              // the configuration of the current attempt
    int pid;                            // the client, 0 none
    u32 kill_flg;                       // SIGKILL sent
    u32 run_flg;                        // status 3 reached for this client
    u32 start_ms;                       // the client's start
    u32 check_ms;                       // its last check
    u32 wait_ms;                        // a pause ends at this tic (0 none)
};
struct ssh_var_t {
    ssh_tunnel_t tun[SSH_TUNNEL_NUM];
    pthread_t tid[3];                   // tunnel 0, tunnel 1, push
    u32 share_st;                       // 2 not asked, 0 not shared, 1 shared
    // the push thread's own
    u32 monitor_cnt;                    // seconds since the last status log
};
extern ssh_var_t ssh_var;

// The SSH client's child process: board (fork and exec on the search path) and simulated board.
struct ssh_child_ops_t {
    int (*start)(const std::vector<std::string> &argv);     // its pid, 0 failed
    int (*alive)(int pid);                                  // 1 running, 0 ended (reaped)
    void (*kill)(int pid);                                  // SIGKILL
};
extern const ssh_child_ops_t ssh_child_board_ops;           // mod_ssh.cpp
extern const ssh_child_ops_t ssh_child_sim_ops;             // sim/sim_ssh.cpp

// What the tunnel and push steps reach outside: the seam of the tests.
struct ssh_io_t {
    u32 (*ms_get)(void);                                    // monotonic milliseconds
    u32 (*now)(void);                                       // panel clock
    int (*req)(const char *host, u16 port, u32 tls, const char *path, const char *auth_b64, std::string *answ);
    const ssh_child_ops_t *child;
};
void ssh_io_set(const ssh_io_t *io);                        // NULL: the real ones
const ssh_io_t *ssh_io_get(void);

int mod_ssh(u32 eve_id, u32 from_id, void *par);
int mod_ssh_ena(u32 flag, u32 inst, u32 port_base);
int mod_ssh_status_ind(u32 idx);
int mod_ssh_push_put(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                     u32 silent_flg, const app_db_user_rec_t *user);
u32 mod_ssh_share_by_mail_set(u32 add);
void mod_ssh_share_by_mail_refresh(void);

// Tunnel configuration from the settings (tunnel 0, or 1 with port_base); 0 when the plant code
// or the ports cannot make a tunnel (logged), and then no tunnel starts.
int ssh_cfg_build(const app_db_set_rec_t *set, u32 idx, u32 port_base, mod_ssh_cfg_t *cfg);
// A copy of a tunnel's configuration (any thread).
void ssh_cfg_get(u32 idx, mod_ssh_cfg_t *cfg);
// The SSH client's arguments for a tunnel.
std::vector<std::string> ssh_argv_build(const mod_ssh_cfg_t *cfg, const char *tunnel_adr);
// Ends the tunnel clients a previous run of the panel left (a client with a remote forward and this
// root's known-hosts file that is not this process's child); the number ended.
u32 ssh_stale_end(void);
// One 100 ms step of a tunnel's thread; one second of the push thread.
void ssh_tunnel_step(u32 idx);
void ssh_push_second(void);
// The MAC text "aa:bb:..." from the 12-digit text (all zeros otherwise): 18 bytes.
void ssh_mac_fmt(const char *mac12, char *out);
// The push URL setting split into host and path ("" when none; with "?" appended).
void ssh_push_url_split(const char *url, std::string *host, std::string *path);
// Address registration path; share paths.
std::string ssh_reg_path(const mod_ssh_cfg_t *cfg, const char *local_adr, const char *mac12);
std::string ssh_share_path(const char *code, const char *pwd, const char *email, u64 ts_ms, const char *suffix,
                           u32 add);
std::string ssh_push_path(const char *path, const char *code, const char *pwd, const char *text);
