// sim_keep.cpp: the kept files of the simulated board's models (see sim_keep.h).
#include "sim/sim_keep.h"
#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include <sstream>

// Text is written whole to a side file that is then renamed into place, and sim_keep_read gives it
// back as words split at blanks. The hex pair packs a text with blanks into one such word; an
// empty text becomes "-", since the reader would otherwise lose the field.
int sim_keep_write(const std::string &path, const std::string &text)
{
    if (path.empty()) return 0;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) mkdir(path.substr(0, slash).c_str(), 0755);
    const std::string tmp = path + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) return 0;
    const bool put = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is tested too because buffered bytes may fail to reach the file only then; on failure
    // the side file goes and the old one stays.
    if (fclose(f) != 0 || !put || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return 0;
    }
    return 1;
}

std::vector<std::vector<std::string>> sim_keep_read(const std::string &path)
{
    std::vector<std::vector<std::string>> out;
    if (path.empty()) return out;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        if (!w.empty()) out.push_back(w);
    }
    return out;
}

std::string sim_keep_hex(const std::string &s)
{
    if (s.empty()) return "-";
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%02x", c);
        h += b;
    }
    return h;
}

std::string sim_keep_unhex(const std::string &h)
{
    std::string s;
    // An odd length cannot be whole bytes.
    if (h == "-" || h.size() % 2) return s;
    for (size_t i = 0; i < h.size(); i += 2) {
        const std::string two = h.substr(i, 2);
        // Checked first because stoul would throw on a pair without digits and accept a sign or
        // blank.
        if (two.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return "";
        s += static_cast<char>(std::stoul(two, nullptr, 16));
    }
    return s;
}
