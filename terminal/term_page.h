// term_page.h: the small document helpers the MENU pages share: finding elements, adding texts
// and numbers, the result pair, and the field copies and numbers read from items.
#pragma once
#include <cstdio>
#include <cstring>
#include "runtime/util.h"
#include "terminal/mod_term.h"

namespace term_page {
inline mxml_node_t *find(mxml_node_t *top, const char *name)
{
    return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}
// The text of the element's direct child name; NULL when it has none.
inline const char *child_get(mxml_node_t *el, const char *name)
{
    mxml_node_t *c = mxmlFindElement(el, el, name, nullptr, nullptr, MXML_DESCEND_FIRST);
    return c ? app_xml_get_element_value(c) : nullptr;
}
inline void text_add(mxml_node_t *parent, const char *name, const char *text) { app_xml_new_element_text(parent, name, text); }
inline void u32_add(mxml_node_t *parent, const char *name, u32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    text_add(parent, name, t);
}
inline void bounded_add(mxml_node_t *parent, const char *name, const char *text, u32 min, u32 max)
{
    app_xml_NewText(app_xml_new_element_with_len_bounds(parent, name, min, max), 0, text);
}
// The answer's result word and its empty description.
inline void res_add(mxml_node_t *rsp, const char *res)
{
    text_add(rsp, "res", res);
    text_add(rsp, "desc", "");
}
// 1 when a text a client saves holds no control character (CR and LF would forge lines in the
// console log, an SMS, a mail header or a file it is written to); bytes above 0x7F (UTF-8) pass.
inline bool text_clean(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; p++)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}
// A text copied into a field only when it fits and is clean; false when it was given and refused
// (the field unchanged), true when copied or not given.
template <size_t N> [[nodiscard]] bool fit_copy(char (&field)[N], const char *text)
{
    if (!text) return true;
    if (strlen(text) >= N || !text_clean(text)) return false;
    snprintf(field, N, "%s", text);
    return true;
}
// A notification-kind text as the pages show it: at most UTIL_PNL_EVE_NUM characters, each the
// letter of its position ('A' first) or '-'.
inline bool eve_text_ok(const char *text)
{
    if (!text || strlen(text) > UTIL_PNL_EVE_NUM) return false;
    for (u32 i = 0; text[i]; i++)
        if (text[i] != '-' && text[i] != static_cast<char>('A' + i)) return false;
    return true;
}
// An area text: at most UTIL_PNL_AREA_MAX characters, each '-' or the digit of one of the
// panel's areas ('1' first).
inline bool area_text_ok(const char *text)
{
    if (!text || strlen(text) > UTIL_PNL_AREA_MAX) return false;
    const u32 cnt = util_pnl_area_cnt_get();
    for (const char *p = text; *p; p++)
        if (*p != '-' && (*p < '1' || static_cast<u32>(*p - '1') >= cnt)) return false;
    return true;
}
// A SAVE or a start that refused what it was given: ERROR, with the element refused as "desc".
inline void refused_add(mxml_node_t *rsp, const char *name)
{
    text_add(rsp, "res", "ERROR");
    text_add(rsp, "desc", name ? name : "");
}
inline u32 num(const char *text) { return text ? util_adecstr_to_ui_deprecated(text, static_cast<u32>(strlen(text))) : 0; }
}   // namespace term_page
