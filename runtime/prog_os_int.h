// prog_os_int.h: helpers shared by the configuration writers (not for callers).
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>
#include "runtime/types.h"

// Replaces the file at a mapped path: written beside it, then renamed over it. 1 ok.
int prog_os_file_wr(const std::string &path, const std::string &text, mode_t mode);
// Reads a whole file at a mapped path (at most max bytes, else 0). 1 ok.
int prog_os_file_rd(const std::string &path, std::string *text, size_t max);
std::string prog_os_ip_str(u32 adr);            // host order to "a.b.c.d"
u32 prog_os_ip_parse(const char *text);         // "a.b.c.d" to host order, 0 unless three dots
int prog_os_iface_valid_tst(const char *iface); // 1 to 15 of [A-Za-z0-9._-], not starting with '-'
