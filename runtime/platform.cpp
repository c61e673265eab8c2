// platform.cpp: the installed platform table, the path-mapping helper, the exec runner and the
// board's reboot.
#include "runtime/platform.h"
#include <unistd.h>
#include <atomic>
#include <cstring>
#include "runtime/log.h"
#include "runtime/prog.h"

// Keeps the one platform table in use and sends path mapping and program runs through it. The
// board's table is there from the start, so calls made before plat_install already work;
// plat_install swaps the pointer without a lock, and so belongs before any other thread starts.
static const plat_ops_t *plat_ops = &plat_board_ops;
static std::string plat_root;
static std::atomic<plat_queue_rows_fn_t> plat_queue_rows_fn{nullptr};    // start-up; the control thread reads it

int plat_install(const plat_ops_t *ops)
{
    if (!ops) return 0;
    plat_ops = ops;
    return 1;
}

const plat_ops_t *plat_get(void) { return plat_ops; }
int plat_is_sim(void) { return plat_ops->profile == PLAT_PROFILE_SIM; }
const std::string &plat_root_get(void) { return plat_root; }
void plat_root_set(const std::string &root) { plat_root = root; }

void plat_queue_rows_set(plat_queue_rows_fn_t fn) { plat_queue_rows_fn = fn; }
int plat_queue_rows(const char *queue, std::string *out)
{
    // Loaded once, so the test and the call see the same pointer even if it is set meanwhile.
    plat_queue_rows_fn_t fn = plat_queue_rows_fn.load();
    return fn ? fn(queue, out) : 0;
}

std::string path_map(const std::string &board_path)
{
    return plat_ops->path_map(board_path);
}

int my_exec(const std::vector<std::string> &argv, const char *stdin_text, std::string *out)
{
    if (argv.empty()) return -1;
    // Output is collected only when the caller passed out.
    plat_exec_res_t r = plat_ops->exec(argv, stdin_text, out != nullptr);
    if (out) *out = std::move(r.out);
    if (r.status != 0) my_printf("[PROG] %s %s res: %d\n", "my_exec", argv[0].c_str(), r.status);
    return r.status;
}

[[noreturn]] void prog_reboot(void)
{
    my_system("reboot -f");
    // Reached only if the command above returns; the loop below keeps the promise never to return.
    plat_get()->reboot();
    for (;;) usleep(100000);                // the board restarts
}
