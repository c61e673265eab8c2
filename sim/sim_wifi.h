// sim_wifi.h: the simulated board's Wi-Fi module and its air (sim_wifi.cpp).
#pragma once
#include <string>

// The access points are kept in path from now on, and those kept there are in the air again;
// "" keeps nothing. Called once at the board's start.
void sim_wifi_keep(const std::string &path);
