// app_info_state.cpp: the state codes of the device kinds (state_desc_tbl). Every row is of
// category "ALARM"; a segment "ss:list" gives each subcategory ALAnnn of the list the code
// "S" nnn ss, a segment "=CODE:list" the code CODE. Rows keep table order (first match wins).
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "store/app_info.h"

namespace {
struct state_row_t {
    char subcategory[7];        // "ALAnnn"
    char code[7];               // "Snnnss", or a literal code
};

const char *const L0 = "009 024 021 010 022 023 011 027 025 012 013 014 020 035 030 031 032 033 036 039 041 043 044";
const char *const L13 = "006 007 009 024 021 010 022 023 011 027 025 012 013 014 015 016 019 020 018 035 030 031 032 033 "
                        "036 050 039 041 034 038 055";
const char *const L14 = "006 007 009 024 021 010 022 023 011 027 025 012 013 014 015 016 019 020 035 030 031 032 033 "
                        "036 050 039 041 034 038 055";

// One text per kind: segments separated by ';'.
const std::string state_src[STATE_NUM] = {
    /* STATE_PREALARM */ std::string("22:") + L0,
    /* STATE_ALARM */ std::string("02:") + L0,
    /* STATE_MEDIC */ "05:001;02:009 024 021 010 022 023 011 027 025 012 013 014;31:007;05:006;"
                      "02:035 030 031 032 033 036 039 041 043",
    /* STATE_PANIC */ "02:001 009 024 021 010 022 023 011 027 025 012 013 014;32:007;"
                      "02:006 035 030 031 032 033 036 039;32:041;02:043;32:020",
    /* STATE_RAPINA */ "33:001;02:009 024 021 010;=S22002:022 023;02:011 027 025 012 013 014;33:007 006 008 028;"
                       "02:035 030 031 032 033 036 039;33:041;02:043;33:020",
    /* STATE_TECNO */ "02:009 024 021 010 022 023 011 027 025 012 013 014;07:020;55:006;"
                      "02:035 030 031 032 033 036 039;07:041 043",
    /* STATE_TAMPER */ "04:006 009 024 021 010 022 023 011 027 025 012 013 014 015 016 020 018 026 035 030 031 032 "
                       "033 036 039 041 034 038 040 043 044 055",
    /* STATE_TAMPER_A */ "44:001 020 039 041",
    /* STATE_TAMPER_B */ "45:001 020",
    /* STATE_TAMPER_C */ "49:020",
    /* STATE_DOOR */ "03:009 024 021 012 020 036 039 041 044",
    /* STATE_SPV */ "05:009 024 021 010 022 023 011 027 025 012 013 014 015 016 019 018",
    /* STATE_BAT */ "06:001 006 007 009 024 021 010 022 023 011 027 025 012 013 014 015 016 104 019 018 026 034 "
                    "042 043 044",
    /* STATE_CFG_OK */ std::string("08:") + L13,
    /* STATE_CFG_KO */ std::string("12:") + L14,
    /* STATE_MAINT_ON */ "25:001",
    /* STATE_MAINT_OFF */ "24:001",
    /* STATE_HOME */ "26:001",
    /* STATE_INS_DENY */ "23:001",
    /* STATE_ANTIMASK */ "11:009 024 021 010 022 023 011 027 025 012 035 030 031 032 033 036 039 041",
    /* STATE_SHOCK */ "10:009 024 015 036 034",
    /* STATE_INS */ "20:001",
    /* STATE_DIS */ "21:001",
    /* STATE_INSP */ "22:001",
    /* STATE_ANOM */ "36:004 005 101 001 020 018 050 040",
    /* STATE_ANOM_PRESENCE */ "46:101 004 005 020 102 050 035 030 031 032 033 036 039 041 037 038 034 040 055",
    /* STATE_ANOM_B */ "56:101 004",
    /* STATE_ANOM_RESTORE */ "37:101",
    /* STATE_OK */ "01:001;02:101 100;01:021 020 018;02:017;01:008 006 007 009 024 021 010 022 023 011 027 025 "
                   "012 013 014 015 016 019 026 028 035 030 031 032 033 036 050 039 041 034 037 038 040 043 044 055",
    /* STATE_ACT_ON */ "41:019 020 037",
    /* STATE_ACT_OFF */ "42:019 020 037",
    /* STATE_TVCC_RESUME */ "37:001",
    /* STATE_KO */ "=S0:019 020 050 037 055",
    /* STATE_PGM */ "37:018",
    /* STATE_ACT_STOP */ "43:019",
    /* STATE_ACT_UP */ "44:019",
    /* STATE_ACT_DOWN */ "45:019",
    /* STATE_ACT_MIDDLE */ "46:019",
    /* STATE_KEEP_ALARM */ "27:001",
};

std::vector<state_row_t> state_tbl[STATE_NUM];
std::once_flag state_once;

void state_tbl_build(void)
{
    for (u32 k = 0; k < STATE_NUM; k++) {
        const std::string &src = state_src[k];
        size_t pos = 0;
        while (pos < src.size()) {
            size_t end = src.find(';', pos);
            if (end == std::string::npos) end = src.size();
            std::string seg = src.substr(pos, end - pos);
            size_t colon = seg.find(':');
            std::string head = seg.substr(0, colon);
            for (size_t i = colon + 1; i + 3 <= seg.size(); i += 4) {
                std::string num = seg.substr(i, 3);
                state_row_t r{};
                snprintf(r.subcategory, sizeof(r.subcategory), "ALA%s", num.c_str());
                if (head[0] == '=') snprintf(r.code, sizeof(r.code), "%s", head.c_str() + 1);
                else snprintf(r.code, sizeof(r.code), "S%s%s", num.c_str(), head.c_str());
                state_tbl[k].push_back(r);
            }
            pos = end + 1;
        }
    }
}
}  // namespace

const char *app_info_state_desc_get(u32 state_id, const char *category, const char *subcategory)
{
    if (state_id == STATE_KEEP_ALARM) return "S00127";
    if (state_id >= STATE_NUM || !category || !subcategory) return "";
    if (strcmp(category, "ALARM") != 0) return "";
    std::call_once(state_once, state_tbl_build);
    for (const state_row_t &r : state_tbl[state_id])
        if (strcmp(r.subcategory, subcategory) == 0) return r.code;
    return "";
}
