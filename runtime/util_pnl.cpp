// util_pnl.cpp: the panel's text forms of area, event, camera, day and XML masks; user roles,
// device filter lists, telephone numbers, IPv4 and MAC address texts and version texts.
#include <atomic>
#include <cstdio>
#include <cstring>
#include "runtime/board.h"
#include "runtime/util.h"

// Translates between bit masks and the short texts that show them, where bit n stands for item n +
// 1, and checks or reformats some other short texts. The area functions depend on shared state:
// the hook that counts configured areas, which has to be installed first, since without it area
// masks come out 0 and area texts empty. The other functions work from their arguments alone. The
// mask readers pass over characters they do not know instead of failing, so their result of 1 does
// not mean that the text was well formed.
static std::atomic<util_pnl_area_cnt_get_t> util_pnl_area_cnt_fn{nullptr};

void util_pnl_area_cnt_hook_set(util_pnl_area_cnt_get_t fn)
{
    util_pnl_area_cnt_fn.store(fn);
}

u32 util_pnl_area_cnt_get(void)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // hook meanwhile.
    util_pnl_area_cnt_get_t fn = util_pnl_area_cnt_fn.load();
    u32 cnt = 0;
    if (fn == nullptr || !fn(&cnt)) return 0;
    // The limit keeps the callers' shifts by an area index below 32.
    return cnt < UTIL_PNL_AREA_MAX ? cnt : UTIL_PNL_AREA_MAX;
}

u32 util_pnl_area_msk_get(void)
{
    u32 n = util_pnl_area_cnt_get();
    // Shifting a u32 by 32 is undefined, so a full set is given directly. Three areas give (1 <<
    // 3) - 1 = 7.
    return n >= UTIL_PNL_AREA_MAX ? 0xFFFFFFFFu : (1u << n) - 1;
}

int util_pnl_area_str_to_msk(u32 *mask, const char *text)
{
    u32 cnt = util_pnl_area_cnt_get(), m = 0;
    for (const char *p = text; p != nullptr && *p; p++) {
        // The character itself names the area, so order and repeats do not matter: "31" and "13"
        // both give 5. Areas above 9 go on through the ASCII codes, ":" for area 10 up to "P" for
        // 32. A "-" wraps to a huge number and fails the test below.
        u32 i = static_cast<u32>(static_cast<u8>(*p)) - '1';  // wraps for characters below "1"
        if (i < cnt) m |= 1u << i;
    }
    *mask = m;
    return 1;
}

int util_pnl_msk_to_area_str(char *text, u32 mask, u32 compact)
{
    // With three areas, mask 5 gives "1-3", or "13" when compact; util_pnl_area_str_to_msk reads
    // both back as 5. Bits of areas not configured are left out.
    u32 cnt = util_pnl_area_cnt_get(), o = 0;
    for (u32 i = 0; i < cnt; i++) {
        char c = static_cast<char>('1' + i);
        if (mask >> i & 1) text[o++] = c;
        else if (!compact) text[o++] = '-';
    }
    text[o] = '\0';
    return 1;
}

int util_pnl_eve_str_to_msk(u32 *mask, const char *text)
{
    u32 m = 0;
    // Unlike an area text, a letter counts only in its own place: "AB-D" gives 0xB, but "BA" gives
    // 0.
    for (u32 i = 0; text != nullptr && i < UTIL_PNL_EVE_NUM && text[i] != '\0'; i++)
        if (text[i] == static_cast<char>('A' + i)) m |= 1u << i;
    *mask = m;
    return 1;
}

int util_pnl_msk_to_eve_str(char *text, u32 mask)
{
    for (u32 i = 0; i < UTIL_PNL_EVE_NUM; i++) text[i] = mask >> i & 1 ? static_cast<char>('A' + i) : '-';
    text[UTIL_PNL_EVE_NUM] = '\0';
    return 1;
}

int util_pnl_msk_to_tvcc_str(char *text, u32 mask)
{
    for (u32 i = 0; i < UTIL_PNL_TVCC_NUM; i++) text[i] = mask >> i & 1 ? static_cast<char>('1' + i) : '-';
    text[UTIL_PNL_TVCC_NUM] = '\0';
    return 1;
}

int util_pnl_tvcc_str_to_msk(u32 *mask, const char *text)
{
    u32 m = 0;
    // By place, as with events: "1-3-" gives 5, while "3" alone gives 0.
    for (u32 i = 0; text != nullptr && i < UTIL_PNL_TVCC_NUM && text[i] != '\0'; i++)
        if (text[i] == static_cast<char>('1' + i)) m |= 1u << i;
    *mask = m;
    return 1;
}

static const char *const dow_str_tbl[8] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su", "Wk"};

int util_pnl_dow_str_to_msk(u8 *mask, const char *text)
{
    u8 m = 0;
    if (text != nullptr) {
        // "Wk" anywhere outweighs single days. The search is case-sensitive and needs no
        // particular separator or order.
        if (strstr(text, dow_str_tbl[7]) != nullptr) {
            m = UTIL_PNL_DOW_ALL;
        } else {
            for (u32 i = 0; i < 7; i++)
                if (strstr(text, dow_str_tbl[i]) != nullptr) m |= static_cast<u8>(1u << i);
        }
    }
    *mask = m;
    return 1;
}

int util_pnl_msk_to_dow_str(char *text, u8 mask)
{
    u32 o = 0;
    text[0] = '\0';
    if (mask == UTIL_PNL_DOW_ALL) {
        strcpy(text, dow_str_tbl[7]);
        return 1;
    }
    // Bit 7 is written as an eighth name, so 0xFF gives the longest text: eight names, seven
    // commas and the terminator fill the 24 bytes. Mask 5 gives "Mo,We".
    for (u32 i = 0; i < 8; i++) {
        bool set = i < 7 ? (mask >> i & 1) : (mask >> 7) != 0;
        if (!set) continue;
        if (o) text[o++] = ',';
        text[o++] = dow_str_tbl[i][0];
        text[o++] = dow_str_tbl[i][1];
    }
    text[o] = '\0';
    return 1;
}

int util_pnl_xml_msk_str_to_msk(u32 *mask, const char *text)
{
    u32 m = 0;
    // The first character is bit 0, so "101" gives 5 and "01" gives 2; anything other than "1"
    // leaves its bit clear.
    for (u32 i = 0; text != nullptr && i < 32 && text[i] != '\0'; i++)
        if (text[i] == '1') m |= 1u << i;
    *mask = m;
    return 1;
}

int util_pnl_msk_to_xml_msk_str(char *text, u32 mask, u32 n)
{
    if (n > 255) return 0;
    // Places from 32 on have no bit in the mask and are filled with "0".
    for (u32 i = 0; i < n; i++) text[i] = i < 32 && (mask >> i & 1) ? '1' : '0';
    text[n] = '\0';
    return 1;
}

// The index is the role id, so the order must follow util_pnl_user_role_id_t.
static const char *const user_role_str_tbl[4] = {"VOID", "INST", "POWERUSER", "USER"};

int util_pnl_user_role_str_to_id(const char *text, u32 *role)
{
    if (text == nullptr) return 0;
    for (u32 i = 0; i < 4; i++)
        if (strcmp(text, user_role_str_tbl[i]) == 0) {
            *role = i;
            return 1;
        }
    return 0;
}

int util_pnl_user_role_id_to_str(u32 role, char *buf, u32 buf_max)
{
    // The range test comes first because role indexes the table; the + 1 is for the terminator.
    if (role > 3 || buf == nullptr || strlen(user_role_str_tbl[role]) + 1 > buf_max) return 0;
    strcpy(buf, user_role_str_tbl[role]);
    return 1;
}

int util_pnl_dev_filter_tst(u32 include_flg, const char *list, u32 count, const char *name)
{
    bool found = false;
    for (u32 i = 0; list != nullptr && name != nullptr && i < count && !found; i++) {
        found = strcmp(list, name) == 0;
        // Steps over the name and its terminator, so count must not exceed the names really
        // present in list.
        list += strlen(list) + 1;
    }
    // A NULL list or name counts as not found, which gives 1 when include_flg is 0.
    return include_flg ? found : !found;
}

int util_pnl_telnum_buf_copy(const char *src, u32 len, char *dst, u8 *out_len)
{
    // The limit of 255 also keeps the u8 counter o from wrapping.
    if (len > 255 || (len != 0 && (src == nullptr || dst == nullptr))) return 0;
    u8 o = 0;
    for (u32 i = 0; i < len; i++) {
        char c = src[i];
        // Other characters are dropped without failing: "+49 (30) 1" gives "+49301".
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+') dst[o++] = c;
    }
    *out_len = o;
    return 1;
}

u32 util_pnl_ip_adr_str_to_bin(const char *text)
{
    if (text == nullptr) return 0;
    u32 adr = 0, part = 0, digits = 0, dots = 0;
    for (const char *p = text;; p++) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<u32>(c - '0');
            // Tested after each digit, so part cannot overflow however long the text is.
            if (part > 255) return 0;
            digits++;
        } else if (c == '.') {
            if (digits == 0 || ++dots > 3) return 0;
            adr = adr << 8 | part;
            part = digits = 0;
        } else {
            break;                              // the end of the scan
        }
    }
    if (dots != 3 || digits == 0) return 0;
    return adr << 8 | part;
}

int util_pnl_ip_adr_bin_to_str(u32 addr, char *buf)
{
    snprintf(buf, 16, "%d.%d.%d.%d", static_cast<int>(addr >> 24), static_cast<int>(addr >> 16 & 0xff),
             static_cast<int>(addr >> 8 & 0xff), static_cast<int>(addr & 0xff));
    return 1;
}

int util_pnl_mac_adr_str_to_mac_dot_str(char *buf, const char *hex12)
{
    // Only the length is checked, not that the characters are hex digits; characters after the
    // twelfth are ignored. On failure buf becomes an empty text.
    if (hex12 == nullptr || strnlen(hex12, 12) < 12) {
        buf[0] = '\0';
        return 0;
    }
    u32 o = 0;
    for (u32 i = 0; i < 12; i += 2) {
        if (i) buf[o++] = ':';
        buf[o++] = hex12[i];
        buf[o++] = hex12[i + 1];
    }
    buf[o] = '\0';
    return 1;
}

int util_pnl_ver_str_to_ui(const char *text, u32 *value)
{
    // The length test comes before the fixed positions are read.
    if (text == nullptr || strlen(text) != 7 || text[1] != '.' || text[4] != '.') return 0;
    static const u32 pos[5] = {0, 2, 3, 5, 6};
    for (u32 p : pos)
        if (text[p] < '0' || text[p] > '9') return 0;
    // The digits are already checked, so util_adecstr_to_ui skips nothing here. "1.02.03" gives
    // 10000 + 200 + 3 = 10203, and a later version gives a larger number.
    if (value != nullptr)
        *value = static_cast<u32>(text[0] - '0') * 10000 + util_adecstr_to_ui(text + 2, 2) * 100 +
                 util_adecstr_to_ui(text + 5, 2);
    return 1;
}

int app_area_msk_to_buf_eva(char *buf, u32 buf_len, u32 *out_len, u32 area_msk)
{
    u32 n = util_pnl_area_cnt_get();
    if (n > 32) n = 32;
    // Room is needed for all configured areas, even if the mask has fewer bits set. With four
    // areas, mask 0xA writes "24" without a terminator and sets the length to 2.
    if (!buf || buf_len < n) return 0;
    u32 len = 0;
    for (u32 i = 0; i < n; i++)
        if (area_msk & (1u << i)) buf[len++] = (char)('1' + i);
    if (out_len) *out_len = len;
    return 1;
}
