// sim_ctl_panel.cpp: control-socket commands that look into the running panel: the simulated
// real-time clock, per-module delivery counts, a probe timer and countdown, a stalled module,
// the configuration export, the heap in use, the board's reboot and its USB stick.
#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "store/store.h"
#include "sim/sim_ctl.h"
#include "sim/sim_platform.h"

namespace {
int num(const std::string &s, u32 *v)
{
    char *end = nullptr;
    unsigned long x = strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || x > 0xffffffffUL) return 0;
    *v = (u32)x;
    return 1;
}

// Free timer and countdown slots that the probes may use.
bool probe_timer_ok(u32 idx) { return idx == SVC_HW_TIMER_FREE; }
bool probe_slot_ok(u32 slot) { return slot == MOD_COUNTDOWN_FREE_2 || slot == MOD_COUNTDOWN_FREE_4 || slot == MOD_COUNTDOWN_FREE_5; }

std::string ctl_rtc(const std::vector<std::string> &a, std::string &out)
{
    if (a.size() == 1) {
        out += std::to_string(sim_rtc_get()) + "\n";
        return "";
    }
    u32 ts;
    if (a[1] == "set" && a.size() == 3 && num(a[2], &ts)) sim_rtc_set(ts);
    else if (a[1] == "flat" && a.size() == 2) sim_rtc_flat_set(1);
    else if (a[1] == "fail" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) sim_rtc_fail_set(a[2] == "on");
    else return "usage: rtc [set <unix time> | flat | fail on|off]";
    return "";
}

std::string ctl_mod(const std::vector<std::string> &a, std::string &out)
{
    u32 x, y, z;
    if (a.size() == 3 && a[1] == "stat" && num(a[2], &x) && x < MOD_NUM) {
        mod_stat_t st;
        mod_stat_get(x, &st);
        out += "msg " + std::to_string(st.msg_cnt) + " timer " + std::to_string(st.timer_cnt) + " countdown " +
               std::to_string(st.countdown_cnt) + "\n";
        return "";
    }
    if (a.size() == 5 && a[1] == "timer" && num(a[2], &x) && num(a[3], &y) && num(a[4], &z)) {
        if (!probe_timer_ok(x) || y >= MOD_NUM) return "only the free timer 29, to a module 0..45";
        svc_hw_timing_install(1, x, y, y, 1);
        if (!svc_hw_timing_start(x, z, 1)) return "timer not started";
        return "";
    }
    if (a.size() == 5 && a[1] == "countdown" && num(a[2], &x) && num(a[3], &y) && num(a[4], &z)) {
        // the periodic report's own slot may be moved, to its own module only
        const bool periodic = x == MOD_COUNTDOWN_PERIODIC && z == MOD_PERIODIC;
        if (!periodic && (!probe_slot_ok(x) || z >= MOD_NUM))
            return "only the free slots 2, 4, 5, to a module 0..45, or slot 6 to MOD_PERIODIC";
        mod_countdown_set(x, y, z, x);
        return "";
    }
    if (a.size() == 4 && a[1] == "stall" && num(a[2], &x) && num(a[3], &y) && x < MOD_NUM) {
        if (!mod_send_from(x, MOD_NUM, MOD_EVE_SIM_STALL, &y)) return "not sent";
        return "";
    }
    return "usage: mod stat <id> | mod timer 29 <id> <ms> | mod countdown <slot> <sec> <id> | mod stall <id> <ms>";
}

// Writes the configuration document to /ramdisk as the terminal's export does.
std::string ctl_export(const std::vector<std::string> &a, std::string &)
{
    if (a.size() > 2 || (a.size() == 2 && a[1] != "app")) return "usage: export [app]";
    u32 for_app = a.size() == 2;
    char *t = nullptr;
    if (!app_info_cfg_create(&t, for_app) || !t) return "configuration document not made";
    u32 ok = app_info_save_configuration_ramdisk(t, (u32)strlen(t), for_app);
    my_free(t);
    return ok ? "" : "configuration document not written";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
size_t heap_bytes(void) { return __sanitizer_get_current_allocated_bytes(); }
#else
size_t heap_bytes(void)
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}
#endif

// The heap in use: the panel's own blocks (my_malloc and its kin) and the bytes of every block.
std::string ctl_heap(const std::vector<std::string> &a, std::string &out)
{
    if (a.size() != 1) return "usage: heap";
    u32 blocks;
    {
        sys_guard g(SYS_MUTEX_HEAP);
        blocks = sys.heap_cnt;
    }
    out = "blocks " + std::to_string(blocks) + " bytes " + std::to_string(heap_bytes()) + "\n";
    return "";
}

std::string ctl_reboot(const std::vector<std::string> &, std::string &)
{
    prog_reboot();
}

// The USB stick as the kernel shows it under the root (its SCSI host and disk, the partition's
// block device node), or gone again; what a backup writes lands in /mnt/PNL, where the stick is
// mounted (the mount itself is recorded, not run).
std::string ctl_usb(const std::vector<std::string> &a, std::string &out)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string host = path_map("/sys/class/scsi_host/host0"), disk = path_map("/sys/class/scsi_disk/0:0:0:0"),
                      node = path_map("/dev/sda1");
    if (a.size() == 2 && a[1] == "insert") {
        fs::create_directories(host, ec);
        fs::create_directories(disk + "/device/block/sda/sda1", ec);
        fs::create_directories(path_map("/dev"), ec);
        fs::create_directories(path_map("/mnt/PNL"), ec);
        if (ec) return "the stick's folders cannot be made: " + ec.message();
        if (mknod(node.c_str(), S_IFBLK | 0600, makedev(8, 1)) != 0 && errno != EEXIST)
            return std::string("no block device node can be made here: ") + strerror(errno);
        return "";
    }
    if (a.size() == 2 && a[1] == "remove") {
        fs::remove_all(path_map("/sys/class/scsi_host/host0"), ec);
        fs::remove_all(disk, ec);
        fs::remove(node, ec);
        return "";
    }
    if (a.size() == 1) {
        struct stat st;
        out += stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && fs::is_directory(host, ec) ? "inserted\n" : "none\n";
        return "";
    }
    return "usage: usb [insert | remove]";
}

const int ctl_panel_reg = [] {
    sim_ctl_cmd_add("rtc", "rtc [set <unix time> | flat | fail on|off]: the real-time clock", ctl_rtc);
    sim_ctl_cmd_add("mod", "mod stat <id> | timer 29 <id> <ms> | countdown <slot> <sec> <id> | stall <id> <ms>", ctl_mod);
    sim_ctl_cmd_add("export", "export [app]: the configuration document into /ramdisk", ctl_export);
    sim_ctl_cmd_add("heap", "heap: the panel's heap blocks and the bytes in use", ctl_heap);
    sim_ctl_cmd_add("reboot", "reboot: the board reboots (the panel ends with status 42)", ctl_reboot);
    sim_ctl_cmd_add("usb", "usb [insert | remove]: the USB stick (a backup's disk) fitted or taken out", ctl_usb);
    return 1;
}();
}
