// platform.h: the seams between the panel and the machine it runs on: profile, path mapping,
// command runners, the monotonic clock and the real-time clock. The board implementation lives in
// runtime/platform_board.cpp, the simulated one in sim/; one table is installed at start-up.
#pragma once
#include <ctime>
#include <string>
#include <vector>
#include "runtime/types.h"

enum plat_profile_t : u32 { PLAT_PROFILE_BOARD = 1, PLAT_PROFILE_SIM = 2 };

// Exit status of the process when the simulated board reboots ("reboot -f").
inline constexpr int PLAT_EXIT_REBOOT = 42;

struct plat_exec_res_t {
    int status;                 // raw wait status (0 success); -1 when the program could not start
    std::string out;            // what the program wrote on standard output (when asked for)
};

struct plat_ops_t {
    const char *name;                                   // "board" or "sim"
    plat_profile_t profile;
    // Maps an absolute board path to where it lives in this profile; relative paths stay as they are.
    std::string (*path_map)(const std::string &board_path);
    // Runs a fixed shell command line; returns the raw wait status.
    int (*shell)(const char *cmd);
    // Runs a program without a shell: argv[0] is the board path of the program. stdin_text (or
    // NULL) is written to its standard input and never logged; with want_out its output is kept.
    plat_exec_res_t (*exec)(const std::vector<std::string> &argv, const char *stdin_text, bool want_out);
    // Starts a program in the background without a shell; its process id, 0 when it failed.
    int (*spawn)(const std::vector<std::string> &argv);
    // Ends a program started by spawn; 1 ok.
    int (*spawn_kill)(int pid);
    // Ends the process the way the board's reboot does; never returns.
    void (*reboot)(void);                               // never returns
    // Monotonic clock.
    void (*mono_get)(struct timespec *ts);
    // Hardware real-time clock (UTC calendar fields as struct tm). 1 ok, 0 failed.
    int (*rtc_open)(void);
    int (*rtc_read)(struct tm *tm);
    int (*rtc_set)(const struct tm *tm);
    int (*rtc_alarm_set)(u32 ts);                      // wake-up alarm at Unix time ts
    // The system clock (settimeofday); 1 ok.
    int (*sys_time_set)(time_t ts);
    time_t (*sys_time_get)(void);
    // Applies the time zone linked at /etc/localtime to this process (tzset and what it needs).
    void (*tz_apply)(void);
    // The simulated board's own threads (co-processor model, control socket); NULL on the board.
    // board_start runs right after plat_install, board_stop after the services are closed.
    int (*board_start)(void);
    void (*board_stop)(void);
    // How many times faster than real time the simulated modem runs (a test option); the modem
    // service's pauses and time-outs keep pace with it. NULL on the board (1).
    u32 (*modem_time_div)(void);
};

extern const plat_ops_t plat_board_ops;                 // runtime/platform_board.cpp
const plat_ops_t *plat_sim_ops_get(const char *root);   // sim/sim_platform.cpp: sim ops for a root
int plat_install(const plat_ops_t *ops);                // once, before anything else runs
const plat_ops_t *plat_get(void);
int plat_is_sim(void);
const std::string &plat_root_get(void);                 // sim root folder ("" on the board)
void plat_root_set(const std::string &root);

// The rows of a runtime notification queue ("vig", "sms", "vox", "email") as text lines, for the
// simulated board's "queue" command: set by the start-up in the sim profile. 1 when the queue is
// known and was read; 0 otherwise (none set: 0).
typedef int (*plat_queue_rows_fn_t)(const char *queue, std::string *out);
void plat_queue_rows_set(plat_queue_rows_fn_t fn);
int plat_queue_rows(const char *queue, std::string *out);

// The one path-mapping helper: every absolute board path goes through it.
std::string path_map(const std::string &board_path);
inline std::string path_map(const char *board_path) { return path_map(std::string(board_path)); }

// The application folder on the board; main changes into its mapped location.
inline constexpr const char *PLAT_APP_DIR = "/home/user/new";

// The exec runner (no shell): arguments passed one by one. Returns the raw wait status.
int my_exec(const std::vector<std::string> &argv, const char *stdin_text = nullptr, std::string *out = nullptr);

// In a child just forked (before its exec): the child ends when the panel does, killed with SIGKILL
// when the thread that forked it ends (the panel's end, a crash and a SIGKILL included); parent is
// the panel's process id read before the fork (a panel already gone ends the child at once).
void plat_child_bind(pid_t parent);

// Runs argv directly (fork and execv, no shell); shared by the board and the simulated board.
plat_exec_res_t plat_exec_direct(const std::vector<std::string> &argv, const char *stdin_text, bool want_out);
