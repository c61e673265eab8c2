// main.cpp: the process entry. Takes the profile options out of the argument list, installs the
// platform, changes into the application folder and runs the start-up routine.
#include <fcntl.h>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "system/system.h"

// Turns the command line into a running panel. main strips its own options, installs the board or
// simulated platform, takes the lock for the root, and only then initialises the system state,
// enters the application folder and hands the remaining arguments to prog_main. The simulator
// options are applied after the simulated platform is installed and are ignored on the board. A
// bad command line ends with 2, a failed start with 1, and otherwise the result of prog_main is
// the exit code.
int sim_rtc_option(const char *value);      // sim/: the simulated clock's start state
int sim_modem_fast_option(const char *value);   // sim/: the simulated modem's pace (1..100)

static const char PANEL_USAGE[] =
    "usage: panel [--profile sim|board] [--root DIR] [--sim-rtc flat|fail|TS] [--sim-modem-fast N] [x FLAGS]\n";

static int usage(const char *msg)
{
    fprintf(stderr, "panel: %s\n%s", msg, PANEL_USAGE);
    return 2;
}

// One panel a root: the lock is held by the open descriptor until the process ends.
static int root_lock(void)
{
    std::string path = path_map("/ramdisk/panel.lock");
    // Opened without O_TRUNC, so a second panel does not wipe the pid of the one holding the lock.
    // O_CLOEXEC keeps executed child programs from inheriting the descriptor and with it the lock.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "panel: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "panel: another panel is running on this root (%s is locked)\n", path.c_str());
        close(fd);
        return 0;
    }
    char pid[24];
    int n = snprintf(pid, sizeof(pid), "%ld\n", (long)getpid());
    // Emptied first, since a shorter pid would leave the old tail: 99 written over 12345 would
    // read as 99 and then 45.
    if (ftruncate(fd, 0) != 0 || write(fd, pid, (size_t)n) != n) { /* the pid is only a hint */ }
    return 1;
}

int main(int argc, char **argv)
{
    std::string profile = "sim", root = "./var/panel-root", sim_rtc, sim_modem_fast;
    std::vector<char *> args = {argv[0]};
    // A pass of its own, so help wins wherever it stands, even in the place of an option's value.
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {        // before any folder is made
            fputs(PANEL_USAGE, stdout);
            return 0;
        }
    // When an option is repeated the last value wins. Unknown arguments are kept in order: "panel
    // --root d x 5" leaves panel, x and 5 for prog_main.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--profile" || a == "--root" || a == "--sim-rtc" || a == "--sim-modem-fast") && i + 1 >= argc)
            return usage("option without value");
        if (a == "--profile") profile = argv[++i];
        else if (a == "--root") root = argv[++i];
        else if (a == "--sim-rtc") sim_rtc = argv[++i];
        else if (a == "--sim-modem-fast") sim_modem_fast = argv[++i];
        else args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    umask(022);
    if (profile == "board") {
        plat_install(&plat_board_ops);
    } else if (profile == "sim") {
        // An existing folder is fine. mkdir makes one level only, so the parent folder must
        // already be there.
        if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return usage("root folder cannot be made");
        char real[4096];
        // The root is made absolute because the later chdir would change what a relative path
        // means.
        if (!realpath(root.c_str(), real)) return usage("root folder not found");
        plat_install(plat_sim_ops_get(real));
        if (!sim_rtc.empty() && !sim_rtc_option(sim_rtc.c_str())) return usage("bad --sim-rtc value");
        if (!sim_modem_fast.empty() && !sim_modem_fast_option(sim_modem_fast.c_str()))
            return usage("bad --sim-modem-fast value");
    } else {
        return usage("unknown profile");
    }
    if (!root_lock()) return 1;
    sys_ini();
    std::string app = path_map(PLAT_APP_DIR);
    if (chdir(app.c_str()) != 0) {
        fprintf(stderr, "panel: cannot enter %s\n", app.c_str());
        return 1;
    }
    plat_get()->tz_apply();
    // board_start and board_stop are optional, so both are tested for null before the call.
    if (plat_get()->board_start && !plat_get()->board_start()) {
        fprintf(stderr, "panel: simulated board did not start\n");
        return 1;
    }
    my_system("insmod /lib/modules/3.0.35-2666-gbdde708/misc/modexample.ko");
    my_system("insmod /lib/modules/3.0.35-2666-gbdde708/misc/pnl_gpio_mod.ko");
    my_printf("DATE STRING %s\n", __DATE__);
    my_printf("TIME STRING %s\n", __TIME__);
    // The closing null entry is part of the vector but not of the argument count.
    int rc = prog_main((int)args.size() - 1, args.data());
    if (plat_get()->board_stop) plat_get()->board_stop();
    sleep(1);
    return rc;
}
