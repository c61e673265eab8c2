// stub_smtp.cpp: the path map that the SMTP client's TLS file calls, for the fuzz targets only
// (the program's own lives in runtime/platform.cpp). Board paths stay as they are.
#include "runtime/platform.h"

std::string path_map(const std::string &board_path) { return board_path; }
