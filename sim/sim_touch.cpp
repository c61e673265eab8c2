// sim_touch.cpp: the simulated board's touch controller. Its name file
// (/sys/class/input/event0/device/name) names the controller; its event device
// (/dev/input/event0) is a FIFO that the board holds open for writing, into which touches go as the
// board's 16-byte input records (laid out below, the simulated board's own definition):
//   0 sec u32 | 4 usec u32 | 8 type u16 | 10 code u16 | 12 value s32
//   touch down X Y     position, key 330 (touch) 1, sync; it also wakes a suspended board
//   touch move X Y     position, sync
//   touch up [X Y]     [position,] key 330 0, sync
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
#include "sim/sim_pow.h"
#include "sim/sim_touch.h"

namespace {
struct sim_input_rec_t {
    u32 sec, usec;
    u16 type, code;
    s32 value;
};
static_assert(sizeof(sim_input_rec_t) == 16);
constexpr u16 IN_SYN = 0, IN_KEY = 1, IN_ABS = 3;
constexpr u16 IN_KEY_TOUCH = 330, IN_ABS_X = 0, IN_ABS_Y = 1;
constexpr const char *SIM_TOUCH_NAME = "SX8650 Touchscreen\n";

std::mutex touch_mx;
int touch_fd = -1;                  // the board's end of the event FIFO (touch_mx)

void rec_add(std::vector<sim_input_rec_t> *v, u16 type, u16 code, s32 value)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    v->push_back({static_cast<u32>(t.tv_sec), static_cast<u32>(t.tv_nsec / 1000), type, code, value});
}

int coord_parse(const std::string &s, s32 *out)
{
    char *end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < 0 || v > 65535) return 0;
    *out = static_cast<s32>(v);
    return 1;
}

std::string ctl_touch(const std::vector<std::string> &a, std::string & /*out*/)
{
    static const char *const usage = "usage: touch down|move X Y | touch up [X Y]";
    if (a.size() < 2) return usage;
    const std::string &what = a[1];
    const bool pos = a.size() == 4;
    if ((what == "down" || what == "move") && !pos) return usage;
    if (what != "down" && what != "move" && what != "up") return usage;
    if (!pos && a.size() != 2) return usage;
    s32 x = 0, y = 0;
    if (pos && (!coord_parse(a[2], &x) || !coord_parse(a[3], &y))) return usage;
    std::vector<sim_input_rec_t> recs;
    if (pos) {
        rec_add(&recs, IN_ABS, IN_ABS_X, x);
        rec_add(&recs, IN_ABS, IN_ABS_Y, y);
    }
    if (what != "move") rec_add(&recs, IN_KEY, IN_KEY_TOUCH, what == "down" ? 1 : 0);
    rec_add(&recs, IN_SYN, 0, 0);
    {
        std::lock_guard<std::mutex> g(touch_mx);
        if (touch_fd < 0) return "no touch controller";
        const size_t len = recs.size() * sizeof(sim_input_rec_t);  // below PIPE_BUF: written whole
        const ssize_t n = write(touch_fd, recs.data(), len);
        if (n != static_cast<ssize_t>(len)) return n < 0 && errno == EAGAIN ? "event buffer full" : "write failed";
    }
    if (what == "down") sim_pow_wake("touch", 0);
    return "";
}

const int ctl_touch_reg = [] {
    sim_ctl_cmd_add("touch", "touch down|move X Y | touch up [X Y]: a touch on the local screen", ctl_touch);
    return 1;
}();

int dirs_make(const std::string &path)
{
    for (size_t i = 1; (i = path.find('/', i)) != std::string::npos; i++) {
        if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return 0;
    }
    return 1;
}
}   // namespace

int sim_touch_start(const char *root)
{
    const std::string base = root ? root : ".";
    const std::string name = base + "/sys/class/input/event0/device/name", dev = base + "/dev/input/event0";
    if (!dirs_make(name) || !dirs_make(dev)) {
        my_printf("[SIM ] sim_touch_start: folders not made\n");
        return 0;
    }
    if (FILE *f = fopen(name.c_str(), "w")) {
        fputs(SIM_TOUCH_NAME, f);
        fclose(f);
    } else {
        my_printf("[SIM ] sim_touch_start: %s not written\n", name.c_str());
        return 0;
    }
    struct stat st;
    if (lstat(dev.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) unlink(dev.c_str());
    if (mkfifo(dev.c_str(), 0644) != 0 && errno != EEXIST) {
        my_printf("[SIM ] sim_touch_start: %s not made\n", dev.c_str());
        return 0;
    }
    std::lock_guard<std::mutex> g(touch_mx);
    if (touch_fd >= 0) close(touch_fd);
    // read-write: the panel's read-only open finds a writer, and writes never wait for a reader
    touch_fd = open(dev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (touch_fd < 0) {
        my_printf("[SIM ] sim_touch_start: %s not opened\n", dev.c_str());
        return 0;
    }
    return 1;
}

void sim_touch_stop(void)
{
    std::lock_guard<std::mutex> g(touch_mx);
    if (touch_fd >= 0) close(touch_fd);
    touch_fd = -1;
}
