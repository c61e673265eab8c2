// sim_ctl.h: the control socket of the simulated board (<root>/ramdisk/sim.sock): one command a
// line, answered by zero or more lines and then "ok" or "error: <reason>". Device models add their
// commands with sim_ctl_cmd_add.
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

inline constexpr u32 SIM_CTL_CLIENT_MAX = 16;       // clients served at once; more get an error

// A command's work: args[0] is the command word. Lines of the answer go to out (each ending in
// "\n"); returns "" for ok or the reason of the error.
typedef std::string (*sim_ctl_fn_t)(const std::vector<std::string> &args, std::string &out);
// help_str: the usage line shown by "help". 1 added, 0 when the name is taken.
int sim_ctl_cmd_add(const char *name, const char *help_str, sim_ctl_fn_t fn);
// Splits a line into words (double quotes group words, backslash escapes the next character).
int sim_ctl_split(const std::string &line, std::vector<std::string> *args);
// Runs one command line; the whole answer, last line "ok" or "error: ...".
std::string sim_ctl_exec(const std::string &line);
int sim_ctl_start(const std::string &sock_path);   // the listening thread; 1 ok
void sim_ctl_stop(void);                            // returns once every client has ended
