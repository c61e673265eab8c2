// prog.h: process start-up, main loop and shutdown, and the process-level services.
#pragma once
#include "runtime/types.h"

int prog_main(int argc, char **argv);
[[noreturn]] void prog_reboot(void);
int prog_root_password_change(void);
int prog_identity_update(void);
int prog_sys_local_ver_load(void);
void prog_zel_ver_package_init(void);
int prog_zel_ver_get(char *buf);            // at most 143 characters + terminator
int prog_som_fact_res_cnt_rd(u16 *cnt);
int prog_som_fact_res_inc(void);
int prog_qt_install(u32 flag);
// Parses the start flags (four hex digits); 1 ok.
int prog_flags_parse(const char *arg, u16 *flags);
// The panel's root password (a setting; default from the build's configuration).
const char *prog_root_password_get(void);
