// mod_touch.cpp: MOD_TOUCH, the touch controller of the local screen. At start it looks for the
// controller by its name, tells MOD_APP whether a touch screen is present, and runs a reader
// thread that passes every touch down and up to MOD_POW (the display's and board's wake-up).
//   MOD_EVE_INSTALL            clear touch_var, post MOD_EVE_TOUCH_START to itself
//   MOD_EVE_TOUCH_START        detect the controller, start the reader, report to MOD_APP
//   MOD_EVE_TOUCH_STOP         the reader is woken, ends and closes the device (MOD_EVE_EXIT too)
//   MOD_EVE_TOUCH_WAKEUP_DIS   {mod_pow_req_t} wake-up mode off, answered 1
//   MOD_EVE_TOUCH_WAKEUP_ENA   {mod_pow_req_t} wake-up mode on, answered 1
#include "terminal/mod_touch.h"
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "terminal/terminal.h"

touch_var_t touch_var;
static_assert(sizeof(touch_ev_t) == sizeof(struct input_event) &&
              offsetof(touch_ev_t, type) == offsetof(struct input_event, type) &&
              offsetof(touch_ev_t, value) == offsetof(struct input_event, value));

namespace {
constexpr u32 TOUCH_NAME_MAX = 64;          // bytes of the name file read
constexpr u32 TOUCH_PASS_MS = 10;         // the pause after a failed read
constexpr u32 TOUCH_REQ_WAIT_MS = 60000;    // a synchronous request gives up after this
constexpr u32 TOUCH_EV_BATCH = 16;          // records taken by one read

// One reader: its device and the eventfd that wakes it to end. The handler keeps the running
// reader's block and the thread its own, so the eventfd stays open while either can use it.
struct touch_reader_t {
    int fd = -1;
    int wake_fd = -1;
    u32 gen = 0;
    ~touch_reader_t()
    {
        if (wake_fd >= 0) close(wake_fd);
    }
};
using touch_reader_p = std::shared_ptr<touch_reader_t>;
touch_reader_p reader_cur;      // the handler's: the reader last started, until it is told to end

// Wakes the reader last started, which ends when it is no longer wanted (handler only).
void touch_reader_wake(void)
{
    if (!reader_cur) return;
    const u64 one = 1;
    if (write(reader_cur->wake_fd, &one, sizeof(one)) < 0) my_printf("[TS  ] reader wake failure\n");
    reader_cur.reset();
}

bool touch_reader_on(u32 gen)
{
    return touch_var.run_flg.load() && touch_var.run_gen.load() == gen && !sys_flg_get(sys.exit_flg) &&
           !sys_flg_get(sys.stay_alive_flg);
}

void touch_pow_req(u32 eve_id)
{
    mod_pow_req_t r = {};
    mod_pow_req_cfm(eve_id, &r);
}

void touch_ev_proc(const touch_ev_t &ev)
{
    if (ev.type == TOUCH_EV_KEY && ev.code == TOUCH_BTN_TOUCH) {
        if (ev.value == 1) touch_pow_req(MOD_EVE_POW_TOUCH_DOWN);
        else if (ev.value == 0) touch_pow_req(MOD_EVE_POW_TOUCH_UP);
    } else if (ev.type == TOUCH_EV_ABS) {
        const u32 v = static_cast<u32>(ev.value);
        if (ev.code == TOUCH_ABS_X) touch_var.x = v;
        else if (ev.code == TOUCH_ABS_Y) touch_var.y = v;
        else if (ev.code == TOUCH_ABS_PRESSURE) touch_var.pressure = v;
    }
}

// The reader: whole records are handled as they come (a part of one waits for its rest); an
// error or an empty read is skipped and the device polled again after 10 ms. Asleep until the
// device has input or the handler wakes it (a stop, the exit).
void *touch_thread(void *p)
{
    const touch_reader_p rd = *static_cast<touch_reader_p *>(p);
    delete static_cast<touch_reader_p *>(p);
    const touch_reader_t &arg = *rd;
    alignas(touch_ev_t) u8 buf[TOUCH_EV_BATCH * sizeof(touch_ev_t)];
    size_t fill = 0;
    while (touch_reader_on(arg.gen)) {
        struct pollfd pfd[2] = {{.fd = arg.fd, .events = POLLIN, .revents = 0},
                                {.fd = arg.wake_fd, .events = POLLIN, .revents = 0}};
        const int n = poll(pfd, 2, -1);
        if (n > 0 && pfd[1].revents) break;         // woken only to end
        if (n <= 0) {
            if (n < 0 && errno != EINTR) usleep(TOUCH_PASS_MS * 1000);
            continue;
        }
        const ssize_t got = (pfd[0].revents & POLLIN) ? read(arg.fd, buf + fill, sizeof(buf) - fill) : -1;
        if (got <= 0) {
            usleep(TOUCH_PASS_MS * 1000);
            continue;
        }
        fill += static_cast<size_t>(got);
        size_t used = 0;
        for (; fill - used >= sizeof(touch_ev_t) && touch_reader_on(arg.gen); used += sizeof(touch_ev_t)) {
            touch_ev_t ev;
            memcpy(&ev, buf + used, sizeof(ev));
            touch_ev_proc(ev);
        }
        memmove(buf, buf + used, fill - used);
        fill -= used;
    }
    close(arg.fd);
    touch_var.alive_cnt--;
    return nullptr;
}

// 1 when the name file names the accepted controller (logged otherwise).
int touch_name_tst(void)
{
    const int fd = open(path_map(TOUCH_NAME_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        my_printf("[TS  ] %s Open failure\n", TOUCH_NAME_FILE);
        return 0;
    }
    char name[TOUCH_NAME_MAX];
    const ssize_t n = read(fd, name, sizeof(name));
    close(fd);
    if (n < 0) {
        my_printf("[TS  ] %s Read failure\n", TOUCH_NAME_FILE);
        return 0;
    }
    const size_t len = strlen(TOUCH_NAME_STR);
    return static_cast<size_t>(n) >= len && memcmp(name, TOUCH_NAME_STR, len) == 0;
}

void touch_reader_start(void)
{
    const int fd = open(path_map(TOUCH_DEV_FILE).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        my_printf("[TS  ] %s Open device failure\n", TOUCH_DEV_FILE);
        return;
    }
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        my_printf("[TS  ] reader wake create failure\n");
        close(fd);
        return;
    }
    touch_reader_p *arg = nullptr;
    try {
        arg = new touch_reader_p(std::make_shared<touch_reader_t>());
    } catch (const std::bad_alloc &) {
        delete arg;
        close(wake_fd);
        close(fd);
        return;
    }
    (*arg)->wake_fd = wake_fd;
    (*arg)->fd = fd;
    (*arg)->gen = touch_var.run_gen.load() + 1;
    touch_reader_wake();                    // an older reader not yet told ends too
    reader_cur = *arg;
    touch_var.run_gen = reader_cur->gen;
    touch_var.run_flg = 1;
    touch_var.alive_cnt++;
    const int r = sys_thread_start(touch_thread, arg, nullptr, "MOD_TOUCH rd");
    if (r != 0) {
        my_printf("THREAD START ERROR %lu ON mod_touch \n", static_cast<unsigned long>(r));
        touch_var.run_flg = 0;
        touch_var.alive_cnt--;
        reader_cur.reset();
        delete arg;
        close(fd);
    }
}

void touch_start(void)
{
    if (touch_var.run_flg.load()) return;
    u32 st = TOUCH_ST_MISSING;
    if (touch_name_tst()) {
        touch_reader_start();
        st = TOUCH_ST_PRESENT;
    } else {
        my_printf("[TS  ] Open device missing\n");
    }
    mod_send(MOD_APP, MOD_EVE_APP_TOUCH_ST, &st);
}

void touch_wakeup_set(u32 flag, void *par)
{
    touch_var.wakeup_flg = flag;
    if (!par) return;
    const auto *req = static_cast<const mod_pow_req_t *>(par);
    auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(req->reply));
    if (!reply) return;
    reply->result = 1;
    __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
}
}   // namespace

u32 mod_touch_req_cfm(u32 eve_id, void *par)
{
    if (!par) return 0;
    auto *req = static_cast<mod_pow_req_t *>(par);
    // the block outlives a wait that gives up
    auto *reply = static_cast<mod_reply_t *>(mod_reply_alloc(sizeof(mod_reply_t)));
    if (!reply) return 0;
    req->reply = static_cast<u64>(reinterpret_cast<uintptr_t>(reply));
    u32 r = 0;
    if (mod_send(MOD_TOUCH, eve_id, req)) {
        if (mod_reply_wait(reply, MOD_TOUCH, TOUCH_REQ_WAIT_MS)) r = reply->result;
        else my_printf("[TS  ] mod_touch_req_cfm: event %u not answered, given up\n", eve_id);
    }
    mod_reply_free(reply);
    return r;
}

int mod_touch(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: {
        const u32 alive = touch_var.alive_cnt.load();
        const u32 gen = touch_var.run_gen.load();
        for (auto *a : {&touch_var.run_flg, &touch_var.run_gen, &touch_var.alive_cnt, &touch_var.wakeup_flg,
                        &touch_var.x, &touch_var.y, &touch_var.pressure})
            a->store(0);
        touch_var.alive_cnt = alive;        // a reader still ending is counted until it has
        touch_var.run_gen = gen;            // and never taken for a new one
        touch_reader_wake();                // a reader still running ends
        mod_send(MOD_TOUCH, MOD_EVE_TOUCH_START, nullptr);
        break;
    }
    case MOD_EVE_TOUCH_START: touch_start(); break;
    case MOD_EVE_TOUCH_STOP:
    case MOD_EVE_EXIT:
        touch_var.run_flg = 0;
        touch_reader_wake();
        break;
    case MOD_EVE_TOUCH_WAKEUP_DIS: touch_wakeup_set(0, par); break;
    case MOD_EVE_TOUCH_WAKEUP_ENA: touch_wakeup_set(1, par); break;
    default: break;
    }
    return 1;
}
