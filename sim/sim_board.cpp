// sim_board.cpp: starts and stops the parts of the simulated board.
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "runtime/log.h"
#include "sim/sim_board.h"
#include "sim/sim_bus.h"
#include "sim/sim_ctl.h"
#include "sim/sim_dtmf.h"
#include "sim/sim_gpio.h"
#include "sim/sim_modem.h"
#include "sim/sim_pow.h"
#include "sim/sim_pstn.h"
#include "sim/sim_psc.h"
#include "sim/sim_pty.h"
#include "sim/sim_radio.h"
#include "sim/sim_touch.h"
#include "sim/sim_vig.h"
#include "sim/sim_wifi.h"
#include "sim/sim_wire.h"

// Control commands to apply before the panel starts (the board as it is at power-on: what is
// fitted, answers, faults), one a line, from <root>/ramdisk/sim-init.txt when present. They run
// after the kept devices, access points and centre (<root>/sim/) are back.
static void sim_init_run(const std::string &path)
{
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string res = sim_ctl_exec(line);
        if (res.size() < 3 || res.compare(res.size() - 3, 3, "ok\n") != 0)
            my_printf("[SIM ] sim-init: %s: %s", line.c_str(), res.c_str());
    }
}

// The modem's port at its board path under the root, for the scripts that dial on it while the
// panel has it closed (the PPP start script).
static void sim_modem_port_link(const std::string &root)
{
    const std::string dev = root + "/dev", link = dev + "/ttymxc2";
    mkdir(dev.c_str(), 0755);
    unlink(link.c_str());
    if (symlink(sim_pty_slave_name().c_str(), link.c_str()) != 0) my_printf("[SIM ] %s not linked to the modem\n", link.c_str());
}

int sim_board_start(const char *root)
{
    std::string dir = std::string(root ? root : ".") + "/ramdisk";
    mkdir(dir.c_str(), 0755);
    sim_gpio_reset();
    sim_psc_reset();
    sim_mod_stall_install(1);
    sim_modem_reset();
    sim_radio_reset();
    const std::string kept = std::string(root ? root : ".") + "/sim/";     // what the house has fitted
    sim_radio_keep(kept + "radio-air.txt");
    sim_bus_reset();
    sim_bus_keep(kept + "bus.txt");
    sim_wifi_keep(kept + "wifi-air.txt");
    sim_vig_keep(kept + "vig.txt");
    sim_modem_sent_file_set(kept + "sms-sent.txt");    // the recipients' phones
    sim_wire_reset();
    sim_dtmf_reset();
    sim_pstn_reset();
    sim_pow_board_set(1);
    sim_touch_start(root);                  // a board without it shows no touch screen
    sim_init_run(dir + "/sim-init.txt");
    if (!sim_psc_start() || !sim_radio_start() || !sim_bus_start() || !sim_pty_open() || !sim_modem_start()) return 0;
    sim_modem_port_link(root ? root : ".");
    if (!sim_ctl_start(dir + "/sim.sock")) {
        sim_psc_stop();
        return 0;
    }
    return 1;
}

void sim_board_stop(void)
{
    sim_dtmf_stop();                        // a control client pressing keys ends at once
    sim_ctl_stop();
    sim_pow_board_set(0);
    sim_modem_stop();
    sim_vig_stop();
    sim_radio_stop();
    sim_bus_stop();
    sim_psc_stop();
    sim_pty_close();
    sim_touch_stop();
    sim_mod_stall_install(0);
}
