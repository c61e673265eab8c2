// sim_ctl_line.cpp: the words of a control line and the hex bytes of its commands; no state,
// so that the fuzz targets take this file alone.
#include <string>
#include <vector>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

// Splits a control line into words and turns bytes into hex text and back. Both parsers clear
// their output first and return 0 on bad input, when the output may still hold what was read
// before the error, so callers must test the result. Hex text from sim_hex_str has no separators
// and can be read back by sim_hex_parse.
int sim_ctl_split(const std::string &line, std::vector<std::string> *args)
{
    args->clear();
    std::string cur;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        // Works inside quotes too, so \" does not end them; a lone backslash at the line's end is
        // kept.
        if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
            in_word = true;
        } else if (c == '"') {
            quoted = !quoted;
            // Makes "" an empty argument instead of nothing.
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (in_word) args->push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (quoted) return 0;
    if (in_word) args->push_back(cur);
    return 1;
}

std::string sim_hex_str(const u8 *data, u32 n)
{
    static const char dig[] = "0123456789ABCDEF";
    std::string s;
    for (u32 i = 0; i < n; i++) {
        s += dig[data[i] >> 4];
        s += dig[data[i] & 15];
    }
    return s;
}

int sim_hex_parse(const std::string &txt, std::vector<u8> *out)
{
    out->clear();
    int hi = -1;
    for (char c : txt) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c == ' ' || c == ',' || c == ':' || c == '\t') {
            if (hi >= 0) return 0;                      // an odd digit before a separator
            continue;
        } else return 0;
        if (hi < 0) hi = d;
        else {
            out->push_back(static_cast<u8>(hi << 4 | d));
            hi = -1;
        }
    }
    // Empty text succeeds with no bytes.
    return hi < 0;
}
