// bench_env.h: the benchmarks' simulated platform on a fresh folder of their own, the console
// discarded and the store on the benchmark's clock.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/svc_db.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace bench {
inline void log_discard(const char *, void *) {}

// A new folder made from tmpl (ending in XXXXXX), with the simulated platform installed on it.
inline std::string sim_root(const char *tmpl, u32 (*clock)(void))
{
    std::string t = tmpl;
    if (!mkdtemp(t.data())) {
        perror(tmpl);
        exit(1);
    }
    plat_install(plat_sim_ops_get(t.c_str()));
    sys_ini();
    my_log_sink_set(log_discard, nullptr);
    svc_db_clock_fn_set(clock);
    return t;
}
}   // namespace bench
