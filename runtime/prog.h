// prog.h: process start-up, main loop and shutdown, and the process-level services.
#pragma once
#include "runtime/types.h"

// Reboots the board ("reboot -f", then the platform's reboot: the simulated board ends the process
// with PLAT_EXIT_REBOOT); never returns. Any thread, any floor (runtime/platform.cpp).
[[noreturn]] void prog_reboot(void);
int prog_root_password_change(void);
int prog_identity_update(void);
int prog_sys_local_ver_load(void);
void prog_zel_ver_package_init(void);
int prog_zel_ver_get(char *buf);            // at most 143 characters + terminator
int prog_som_fact_res_cnt_rd(u16 *cnt);
int prog_som_fact_res_inc(void);
// Parses the start flags (four hex digits); 1 ok.
int prog_flags_parse(const char *arg, u16 *flags);
// The panel's root password (a setting; default from the build's configuration).
const char *prog_root_password_get(void);


// Driver and service installs of the start-up, in their order (1 at start, 0 at shutdown);
// each is defined by the driver or service that it installs.
int drv_hw_install(u32 flag);       // GPIO lines and the software timers
int drv_rsc_install(u32 flag);      // modem UART
int drv_spia_install(u32 flag);     // co-processor SPI
int svc_hw_install(u32 flag);       // hardware service
int socket_install(u32 flag);       // sockets and TLS
int svc_dns_install(u32 flag);      // DNS cache
int svc_ldr_install(u32 flag);      // co-processor firmware flasher
// Flashes the firmware file into the co-processor; *result 1 written and restarted, 0 no file,
// 2 failed, 3 file unreadable, 4 no progress pictures, 5 no carrier record. Returns 1.
int svc_ldr_proc(u8 *result);
int svc_aes_install(u32 flag);      // AES service
