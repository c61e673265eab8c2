// mod_gsm_cell.cpp: the reader of the 4G modem's answer to AT+QENG="servingcell": after the
// line's second comma, the quoted field names the access technology.
#include <cstring>
#include "telephony/mod_gsm.h"

u32 gsm_serving_cell_parse(const char *answ, u32 len, u32 *tech)
{
    u32 commas = 0;
    for (u32 i = 0; i < len; i++) {
        if (answ[i] == '\n') commas = 0;            // each line on its own
        if (answ[i] != ',') continue;
        if (++commas != 2) continue;
        if (i + 1 >= len || answ[i + 1] != '"') return 0;
        u32 s = i + 2, e = s;
        while (e < len && answ[e] != '"' && answ[e] != '\r' && answ[e] != '\n') e++;
        if (e >= len || answ[e] != '"') return 0;
        static const struct { const char *name; u32 tech; } kinds[] = {
            {"GSM", GSM_ACCESS_TECH_GSM}, {"WCDMA", GSM_ACCESS_TECH_WCDMA}, {"LTE", GSM_ACCESS_TECH_LTE}};
        for (const auto &k : kinds)
            if (strlen(k.name) == e - s && memcmp(answ + s, k.name, e - s) == 0) {
                *tech = k.tech;
                return 1;
            }
        return 0;
    }
    return 0;
}
