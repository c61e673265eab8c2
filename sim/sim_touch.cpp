// sim_touch.cpp: the simulated board's touch controller. Its name file
// (/sys/class/input/event0/device/name) names the controller; its event device
// (/dev/input/event0) is a FIFO that the board holds open for writing, into which touches go as the
// platform's input records (the simulated board's own definition of them):
//   time: two longs (seconds, microseconds) | u16 type | u16 code | s32 value
//   (16 bytes on the board's 32-bit ARM, 24 on x86-64)
//   touch down X Y     position, key 330 (touch) 1, sync; it also wakes a suspended board
//   touch move X Y     position, sync
//   touch up [X Y]     [position,] key 330 0, sync
//   touch controller ok|missing|other|trailing|no-device
//                      what the panel finds at its next detection (its start: sim-init.txt)
//   touch state        the controller, the records written, the backlight's level
#include "sim/sim_touch.h"
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_pow.h"

namespace {
struct sim_input_rec_t {
    unsigned long sec, usec;
    u16 type, code;
    s32 value;
};
static_assert(sizeof(sim_input_rec_t) == 2 * sizeof(unsigned long) + 8);
constexpr u16 IN_SYN = 0, IN_KEY = 1, IN_ABS = 3;
constexpr u16 IN_KEY_TOUCH = 330, IN_ABS_X = 0, IN_ABS_Y = 1;
constexpr const char *NAME_FILE = "/sys/class/input/event0/device/name", *DEV_FILE = "/dev/input/event0";

// The name file's text by sim_touch_ctl_t (NULL: no file).
const char *const ctl_name_tbl[] = {"SX8650 Touchscreen\n", nullptr, "ADS7846 Touchscreen\n",
                                    "SX8650 Touchscreen Controller rev 2\n", "SX8650 Touchscreen\n"};
const char *const ctl_word_tbl[] = {"ok", "missing", "other", "trailing", "no-device"};

std::mutex touch_mx;
int touch_fd = -1;                  // the board's end of the event FIFO (touch_mx)
std::string touch_root;             // the board's root folder (touch_mx)
sim_touch_ctl_t touch_ctl = SIM_TOUCH_OK;
u32 touch_rec_cnt = 0;              // records written

void rec_add(std::vector<sim_input_rec_t> *v, u16 type, u16 code, s32 value)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    v->push_back({static_cast<unsigned long>(t.tv_sec), static_cast<unsigned long>(t.tv_nsec / 1000), type, code, value});
}

int coord_parse(const std::string &s, s32 *out)
{
    char *end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < 0 || v > 65535) return 0;
    *out = static_cast<s32>(v);
    return 1;
}

int dirs_make(const std::string &path)
{
    for (size_t i = 1; (i = path.find('/', i)) != std::string::npos; i++) {
        if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return 0;
    }
    return 1;
}

// Under touch_mx: the name file and the event device as ctl asks.
int ctl_make(sim_touch_ctl_t ctl)
{
    const std::string name = touch_root + NAME_FILE, dev = touch_root + DEV_FILE;
    if (touch_fd >= 0) close(touch_fd);
    touch_fd = -1;
    unlink(name.c_str());
    unlink(dev.c_str());
    touch_ctl = ctl;
    if (!ctl_name_tbl[ctl]) return 1;
    if (!dirs_make(name) || !dirs_make(dev)) {
        my_printf("[SIM ] sim_touch: folders not made\n");
        return 0;
    }
    FILE *f = fopen(name.c_str(), "w");
    if (!f) {
        my_printf("[SIM ] sim_touch: %s not written\n", name.c_str());
        return 0;
    }
    fputs(ctl_name_tbl[ctl], f);
    fclose(f);
    if (ctl == SIM_TOUCH_NO_DEV) return 1;
    if (mkfifo(dev.c_str(), 0644) != 0) {
        my_printf("[SIM ] sim_touch: %s not made\n", dev.c_str());
        return 0;
    }
    // read-write: the panel's read-only open finds a writer, and writes never wait for a reader
    touch_fd = open(dev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (touch_fd < 0) {
        my_printf("[SIM ] sim_touch: %s not opened\n", dev.c_str());
        return 0;
    }
    return 1;
}

std::string ctl_touch(const std::vector<std::string> &a, std::string &out)
{
    static const char *const usage = "usage: touch down|move X Y | touch up [X Y] | touch controller "
                                     "ok|missing|other|trailing|no-device | touch state";
    if (a.size() < 2) return usage;
    const std::string &what = a[1];
    if (what == "state" && a.size() == 2) {
        out += sim_touch_state();
        return "";
    }
    if (what == "controller" && a.size() == 3) {
        for (u32 i = 0; i < sizeof(ctl_word_tbl) / sizeof(ctl_word_tbl[0]); i++)
            if (a[2] == ctl_word_tbl[i])
                return sim_touch_controller_set(static_cast<sim_touch_ctl_t>(i)) ? "" : "controller not made";
        return usage;
    }
    const bool pos = a.size() == 4;
    if (what != "down" && what != "move" && what != "up") return usage;
    if ((what != "up" && !pos) || (!pos && a.size() != 2)) return usage;
    s32 x = 0, y = 0;
    if (pos && (!coord_parse(a[2], &x) || !coord_parse(a[3], &y))) return usage;
    return sim_touch_put(what.c_str(), pos ? 1 : 0, x, y);
}

const int ctl_touch_reg = [] {
    sim_ctl_cmd_add("touch", "touch down|move X Y | touch up [X Y] | touch controller <kind> | touch state: "
                             "the local screen's touch controller", ctl_touch);
    return 1;
}();
}   // namespace

int sim_touch_start(const char *root)
{
    std::lock_guard<std::mutex> g(touch_mx);
    touch_root = root ? root : ".";
    touch_rec_cnt = 0;
    return ctl_make(SIM_TOUCH_OK);
}

void sim_touch_stop(void)
{
    std::lock_guard<std::mutex> g(touch_mx);
    if (touch_fd >= 0) close(touch_fd);
    touch_fd = -1;
}

int sim_touch_controller_set(sim_touch_ctl_t ctl)
{
    if (ctl > SIM_TOUCH_NO_DEV) return 0;
    std::lock_guard<std::mutex> g(touch_mx);
    if (touch_root.empty()) return 0;
    return ctl_make(ctl);
}

std::string sim_touch_put(const char *what, u32 pos_flg, s32 x, s32 y)
{
    const bool down = strcmp(what, "down") == 0, up = strcmp(what, "up") == 0;
    std::vector<sim_input_rec_t> recs;
    if (pos_flg) {
        rec_add(&recs, IN_ABS, IN_ABS_X, x);
        rec_add(&recs, IN_ABS, IN_ABS_Y, y);
    }
    if (down || up) rec_add(&recs, IN_KEY, IN_KEY_TOUCH, down ? 1 : 0);
    rec_add(&recs, IN_SYN, 0, 0);
    {
        std::lock_guard<std::mutex> g(touch_mx);
        if (touch_fd < 0) return "no touch controller";
        const size_t len = recs.size() * sizeof(sim_input_rec_t);  // below PIPE_BUF: written whole
        const ssize_t n = write(touch_fd, recs.data(), len);
        if (n != static_cast<ssize_t>(len)) return n < 0 && errno == EAGAIN ? "event buffer full" : "write failed";
        touch_rec_cnt += static_cast<u32>(recs.size());
    }
    if (down) sim_pow_wake("touch", 0);
    return "";
}

std::string sim_touch_state(void)
{
    std::lock_guard<std::mutex> g(touch_mx);
    return std::string("controller ") + ctl_word_tbl[touch_ctl] + "\nrecords " + std::to_string(touch_rec_cnt) +
           "\nbacklight " + std::to_string(sim_bl_level_get()) + "\n";
}
