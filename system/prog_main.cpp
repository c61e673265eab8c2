// prog_main.cpp: the start-up routine, the main loop and the shutdown of the process, and the
// process-level services (crash handler, root password, local screen, memory report; the reboot is
// runtime/platform.cpp's).
#include "runtime/prog.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include "runtime/countdown.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "store/store.h"
#include "telephony/telephony.h"
#include "transport/transport.h"
#include "system/system.h"

// Brings the process up in a fixed order, runs the timer loop on the main thread and takes
// everything down again. prog_main sets the signal handlers, reads settings and identity, installs
// drivers and services, then opens the databases and last enables the modules, each stage relying
// on those before it. The signal handler and the modules do not stop the process themselves: a
// flag in sys ends the loop, and the shutdown then runs on the main thread. A failed database or
// module start closes the services and returns 1.
void prog_sys_local_ver_num_set(void);     // prog_ver.cpp

namespace {
int prog_qt_pid;                            // the local screen program started by prog_qt_install
}

// Async-signal-safe pieces of the crash report.
static void crit_put(const char *s) { ssize_t r = write(STDOUT_FILENO, s, strlen(s)); (void)r; }
// Fills the buffer from its end, so no reversal is needed. The do loop gives a digit even for 0,
// and stopping at index 2 keeps room for the prefix: 255 in base 16 becomes 0xff.
static void crit_num(unsigned long v, unsigned base)
{
    char b[32];
    int i = 31;
    b[i] = 0;
    do {
        b[--i] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v && i > 2);
    if (base == 16) {
        b[--i] = 'x';
        b[--i] = '0';
    }
    crit_put(b + i);
}

// Runs on the thread that faulted, which may hold the heap or stdio lock at that moment. The text
// therefore goes out through write and not through my_printf, which could wait for such a lock for
// good.
static void crit_err_hdlr(int sig, siginfo_t *info, void *ctx)
{
    void *frames[100];
    int n = backtrace(frames, 100);
    // The program counter comes from the context saved at the fault, as the handler's own position
    // would say nothing. On other processors it stays null and prints as 0x0.
    void *pc = nullptr;
#if defined(__x86_64__)
    pc = (void *)static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs[REG_RIP];
#elif defined(__arm__)
    pc = (void *)static_cast<ucontext_t *>(ctx)->uc_mcontext.arm_pc;
#else
    (void)ctx;
#endif
    crit_put("[PROG] ************************** \n");
    crit_put("[PROG] Signal ");
    crit_num((unsigned long)sig, 10);
    crit_put(" (");
    crit_put(sigdescr_np(sig) ? sigdescr_np(sig) : "?");
    crit_put("), address is ");
    crit_num((unsigned long)(uintptr_t)(info ? info->si_addr : nullptr), 16);
    crit_put(" from ");
    crit_num((unsigned long)(uintptr_t)pc, 16);
    crit_put(" - Stacktrace size: ");
    crit_num((unsigned long)n, 10);
    crit_put("\n");
    for (int i = 0; i < n; i++) {
        crit_put("[PROG] [bt]: (");
        crit_num((unsigned long)i, 10);
        crit_put(") ");
        // Writes straight to the descriptor; backtrace_symbols would allocate its result on a heap
        // that may be damaged.
        backtrace_symbols_fd(&frames[i], 1, STDOUT_FILENO);
    }
    crit_put("[PROG] ************************** \n");
    // Returning would run the faulting instruction again. _exit also skips the exit handlers and
    // the stdio flush, which could hang or fault in this state.
    _exit(1);
}

// Only sets a flag and wakes the waiters, since little else may be done in a signal handler.
// Despite its name, stay_alive_flg ends the main loop just as exit_flg does.
static void prog_exit_sig(int)
{
    sys_flg_set(sys.stay_alive_flg, 1);
    sys_exit_wake();
}

// Returns nonzero on success. Stopping when no program was started counts as success, so the call
// at shutdown needs no check beforehand.
int prog_qt_install(u32 flag)
{
    // MOD_APP starts the local screen program and the main thread ends it at exit
    static std::mutex qt_mx;
    std::lock_guard<std::mutex> g(qt_mx);
    int ok;
    if (flag) {
        std::vector<std::string> argv = {"/home/user/new/rarivu", "-platform", "linuxfb:fb=/dev/fb0", "-plugin",
                                         "tslib:/dev/input/event0"};
        if (sys.prog_flags & PROG_FLG_FACT_TEST) argv.push_back("http://127.0.0.1/fact_test/");
        // A program still known from an earlier call is ended first, so that two of them do not
        // draw on the same frame buffer.
        if (prog_qt_pid > 0) plat_get()->spawn_kill(prog_qt_pid);
        prog_qt_pid = plat_get()->spawn(argv);
        ok = prog_qt_pid > 0;
    } else {
        ok = prog_qt_pid > 0 ? plat_get()->spawn_kill(prog_qt_pid) : 1;
        // The pid is forgotten even if the kill failed, so a later call does not signal a number
        // that the system may have given to another process.
        prog_qt_pid = 0;
    }
    if (!ok) my_printf("[PROG] %s flg: %d failure", "prog_qt_install", (int)flag);
    return ok;
}

static void *debug_freeze_thread(void *)
{
    for (;;) {
        // a minute between reports; the exit's wake-up ends the wait
        const u32 end = drv_mono_ms_get() + 60000;
        // The wait may return early, so the time left is worked out anew each round. The signed
        // difference holds across the 32-bit wrap: from 4294967040 the end lies at 59744, and end
        // minus now is still 60000.
        for (u32 now = drv_mono_ms_get(); !sys_flg_get(sys.stay_alive_flg) && !sys_flg_get(sys.exit_flg) &&
                                          static_cast<int32_t>(end - now) > 0;
             now = drv_mono_ms_get())
            sys_exit_wait_ms(end - now);
        if (sys_flg_get(sys.stay_alive_flg) || sys_flg_get(sys.exit_flg)) return nullptr;
        my_printf("******************************************** \n");
        u32 ms;
        {
            // The inner block ends the guard before the log call, so SYS_MUTEX_RTC is not held
            // while printing.
            sys_guard g(SYS_MUTEX_RTC);
            ms = drv_mono_ms_get();
        }
        my_printf("clock monotonic %lu \n", (unsigned long)ms);
        my_system("free");
        u64 ram_free = 0;
        // The sync comes first because the kernel drops only clean cache pages; those not yet
        // written would stay in memory.
        if (prog_stat_info_get(nullptr, nullptr, nullptr, &ram_free, nullptr) && ram_free < 200000000ull)
            my_system("sync && sysctl -w vm.drop_caches=1 && printf '\\n%s\\n' 'Ram-cache and Swap Cleared' && free");
        char cmd[96];
        snprintf(cmd, sizeof(cmd), "cat /proc/%lu/status", (unsigned long)getpid());
        my_system(cmd);
        my_printf("handle cnt = [\n");
        // Counts the entries of the process's descriptor folder; a number that grows from report
        // to report points to handles that are not closed.
        snprintf(cmd, sizeof(cmd), "ls /proc/%lu/fd/ -1 | wc -l", (unsigned long)getpid());
        my_system(cmd);
        my_printf("] \n");
    }
}

// Only the first character counts: "5" gives 5, "12" gives 1, and an empty file or a letter gives
// 0. Without the file the level is 3, and a file with that value is created for the next start.
static void prog_debug_ini_read(void)
{
    std::string path = path_map("/home/user/new/debug.ini");
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        my_system("echo 3 > /home/user/new/debug.ini");
        sys.debug_console_msg_pri = 3;
    } else {
        int c = fgetc(f);
        fclose(f);
        sys.debug_console_msg_pri = (c >= '0' && c <= '9') ? (u8)(c - '0') : 0;
    }
    my_printf("%s sys.debug_console_msg_pri: %d\n", "prog_main", (int)sys.debug_console_msg_pri);
}

static void prog_kernel_id_read(void)
{
    struct utsname u;
    if (uname(&u) != 0) return;
    std::string v = u.version;
    size_t p = v.find(" SMP PREEMPT ");
    if (p != std::string::npos) v.erase(p + 1, 12);    // " SMP PREEMPT " -> " "
    snprintf(u.version, sizeof(u.version), "%s", v.c_str());
    static_assert(sizeof(u) >= sizeof(sys.kernel_id));
    // Copies the leading bytes of the structure as they lie in memory, fixed-size fields included,
    // so a reader of kernel_id depends on that layout. The assertion above keeps the copy from
    // reading past the end.
    memcpy(sys.kernel_id, &u, sizeof(sys.kernel_id));
}

// Takes 16 hex digits as 8 bytes, so "0123..." starts with 0x01, 0x23. Only the first 2048 bytes
// of the file are searched.
static void prog_cpu_serial_read(void)
{
    FILE *f = fopen(path_map("/proc/cpuinfo").c_str(), "r");
    if (!f) return;
    char buf[2049];
    size_t n = fread(buf, 1, 2048, f);
    fclose(f);
    buf[n] = 0;
    const char *p = strstr(buf, "Serial\t\t: ");
    if (!p) return;
    p += strlen("Serial\t\t: ");
    u8 sn[8];
    for (int i = 0; i < 8; i++) {
        unsigned v;
        if (sscanf(p + 2 * i, "%2x", &v) != 1) return;
        sn[i] = (u8)v;
    }
    // Copied only after all eight bytes were parsed; a damaged serial leaves the stored one as it
    // was.
    memcpy(sys.cpu_serial, sn, sizeof(sn));
    // Reached only with a valid serial, since each early return above skips it. When the counter
    // can be read, the stored identity is cleared.
    if (prog_som_fact_res_cnt_rd(&sys.fact_rst_cnt)) {
        memset(sys.id_bytes, 0, sizeof(sys.id_bytes));
        sys.id_word = 0;
    }
}

// Closes in the reverse order of the installation in prog_main, so that a service goes before what
// was set up ahead of it. The failed starts use it as well as the normal exit.
static void prog_services_close(void)
{
    svc_aes_install(0);
    svc_ldr_install(0);
    svc_dns_install(0);
    svc_aud_install(0);
    socket_install(0);
    drv_spia_install(0);
    my_printf("[PROG] Process closed!!!\n");
}

static void prog_cmd(const char *cmd)
{
    int r = my_system(cmd);
    (void)r;                                // my_system logs a failure; start-up goes on
}

// The folders of the application folder that the panel writes into later (the snapshots, the
// recorded voice messages) and a backup copies, as the board's image has them;
// a new application folder gets them here. Relative to the application folder, the current one.
static void prog_app_dirs_make(void)
{
    // Parents stand before their children, because mkdir makes one level only. A folder that
    // already exists is no error, and any other failure is logged without stopping the start.
    for (const char *d : {"tvcc", "custom", "custom/audio", "custom/audio/wav"})
        if (mkdir(d, 0755) != 0 && errno != EEXIST) my_printf("[PROG] prog_app_dirs_make: %s not made: %s\n", d, strerror(errno));
}

int prog_main(int argc, char **argv)
{
    struct sigaction sa = {};
    sa.sa_sigaction = crit_err_hdlr;
    // SA_SIGINFO is what makes the system pass the fault address and the saved context that the
    // handler prints.
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(SIGSEGV, &sa, nullptr) != 0) {
        fprintf(stderr, "Error setting signal handler for %lu (%s)\n", 11ul, strsignal(SIGSEGV));
        exit(1);
    }
    struct sigaction se = {};
    se.sa_handler = prog_exit_sig;
    sigaction(SIGINT, &se, nullptr);
    sigaction(SIGTERM, &se, nullptr);
    // Without this, writing to a connection closed by the other side would end the process; now
    // the write fails with EPIPE and the caller can deal with it.
    signal(SIGPIPE, SIG_IGN);

    sys.wifi_hw_reset_ena_flg = 1;          // sys_ini ran in main, before the simulated board
    my_printf("%s init_flg: %d\n", "prog_main", 1);
    sys.upgrade_fd = -1;
    // Holds for messages printed before the file is read; prog_debug_ini_read then replaces it.
    sys.debug_console_msg_pri = 3;
    prog_debug_ini_read();

    if (argc > 2 && !prog_flags_parse(argv[2], &sys.prog_flags))
        my_printf("[PROG] start flags %s refused\n", argv[2]);
    my_printf("[PROG] start flags: %04X\n", (unsigned)sys.prog_flags);
    prog_kernel_id_read();
    prog_cmd("echo 0 > /proc/sys/kernel/sysrq");

    prog_sys_local_ver_load();
    prog_sys_local_ver_num_set();
    prog_zel_ver_package_init();
    prog_zel_ver_get(sys.fw_ver_str);
    my_printf("[PROG] version %s\n", sys.fw_ver_str);

    prog_cmd("mount -t debugfs none /sys/kernel/debug");
    usleep(100000);
    // insmod does not load dependencies by itself, so compat.ko has to go in before cfg80211.ko.
    prog_cmd("insmod /lib/modules/3.0.35-2666-gbdde708/updates/compat/compat.ko");
    usleep(100000);
    prog_cmd("insmod /lib/modules/3.0.35-2666-gbdde708/updates/net/wireless/cfg80211.ko");
    usleep(100000);

    prog_cpu_serial_read();
    srand((unsigned)time(nullptr));

    drv_hw_install(1);
    drv_tic_install(1);
    drv_rsc_install(1);
    drv_spia_install(1);
    svc_hw_install(1);
    svc_tic_install(1);
    socket_install(1);
    svc_aud_install(1);
    svc_dns_install(1);
    svc_gsm_install(1);
    svc_ldr_install(1);
    svc_aes_install(1);
    my_printf("[PROG] drivers and services installed\n");

    // If both are asked for, the reset wins. This has to happen before MOD_APP is enabled below,
    // because prog_qt_install looks at the test flag when it starts the screen program.
    if ((sys.prog_flags & PROG_FLG_FACT_RESET) && (sys.prog_flags & PROG_FLG_FACT_TEST)) {
        sys.prog_flags &= (u16)~PROG_FLG_FACT_TEST;
        my_printf("[PROG] factory reset: factory test cleared\n");
    }

    // The report is only a diagnostic aid, so a thread that cannot be started is logged and the
    // start goes on.
    int r = sys_thread_start(debug_freeze_thread, nullptr, nullptr, "prog_freeze");
    if (r != 0) my_printf("THREAD START ERROR %lu ON prog DEBUG_SOM_FREEZED \n", (unsigned long)r);

    prog_app_dirs_make();
    prog_db_hooks_install();
    system_hooks_install();
    if (plat_is_sim()) plat_queue_rows_set(app_vig_queue_rows);     // the simulated board's "queue" command
    if (!prog_db_start()) {
        my_printf("[PROG] database start-up failed, shutting down\n");
        prog_services_close();
        return 1;
    }
    my_printf("[PROG] databases ready\n");
    // The table has to be in place before mod_install works with it. The chain below stops at the
    // first failure, so MOD_APP, which starts the local screen, is enabled only after MOD_PSC and
    // MOD_COUNTDOWN.
    mod_tbl_set(mod_desc_tbl_def);
    if (!mod_install(1) || !mod_ena(MOD_PSC, 1) || !mod_ena(MOD_COUNTDOWN, 1) || !mod_ena(MOD_APP, 1)) {
        my_printf("[PROG] module framework failure\n");
        prog_services_close();
        return 1;
    }
    my_printf("[PROG] %lu modules installed\n", (unsigned long)mod_thread_cnt_get());
    prog_db_start_log();
    my_printf("[PROG] main loop\n");

    // the timer step every 100 ms, less the steps in which no timer falls due
    while (!sys_flg_get(sys.exit_flg) && !sys_flg_get(sys.stay_alive_flg)) {
        drv_hw_timing_proc();
        my_log_lim_flush();
        drv_hw_timing_wait(1000);
    }

    my_printf("[PROG] Application exit\n");
    pow_pd_thread_end_wait(10000);          // it still talks to the modules until it sees the flags
    prog_qt_install(0);
    // The modules end before the services and drivers they work with are closed.
    mod_install(0);
    prog_services_close();
    return 0;
}
