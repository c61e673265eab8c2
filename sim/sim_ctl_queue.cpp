// sim_ctl_queue.cpp: "queue vig|sms|vox|email|push": the rows of a runtime notification queue of the
// running panel, one a line ("column=value ..."), read through the platform's queue seam that
// the panel's start-up sets.
#include <string>
#include <vector>
#include "runtime/platform.h"
#include "sim/sim_ctl.h"

namespace {
std::string ctl_queue(const std::vector<std::string> &a, std::string &out)
{
    const char *use = "use: queue vig|sms|vox|email|push";
    if (a.size() != 2) return use;
    if (a[1] != "vig" && a[1] != "sms" && a[1] != "vox" && a[1] != "email" && a[1] != "push") return use;
    std::string rows;
    if (!plat_queue_rows(a[1].c_str(), &rows)) return "queue not readable";
    out += rows;
    return "";
}
const int ctl_queue_reg = [] {
    sim_ctl_cmd_add("queue", "queue vig|sms|vox|email|push: the rows of a runtime notification queue", ctl_queue);
    return 1;
}();
}   // namespace
