// sim_keep.h: what a model of the simulated board keeps in the root over a restart of the panel (the
// Wi-Fi air, the field bus, the receiving centre; the radio air keeps its own list the same way):
// one file of lines under <root>/sim/, written whole at every change (a new file renamed over the
// old one) and read back when the board starts. Texts that may hold blanks are kept in hex.
#pragma once
#include <string>
#include <vector>

// 1 written (the folder made when missing); 0 not, the old file left as it was. "" path: nothing.
int sim_keep_write(const std::string &path, const std::string &text);
// The words of each line of the file; none when it is missing.
std::vector<std::vector<std::string>> sim_keep_read(const std::string &path);
std::string sim_keep_hex(const std::string &s);             // "-" for ""
std::string sim_keep_unhex(const std::string &h);           // "" for "-" or bad hex
