// app_xml_load.cpp: the loader of client documents. One pass over the text checks it and builds the
// Mini-XML tree; a refused text leaves nothing allocated (the tree built so far is deleted), so a
// flood of bad documents cannot grow the heap. Values are decoded (entity and character
// references) into UTF-8 and then converted to the panel character set, both in place: a value
// never grows on the way (a reference is longer than its UTF-8, UTF-8 than its panel bytes), so
// each is rewritten over the bytes the reader has passed and handed to Mini-XML from there.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/util.h"
#include "transport/transport.h"

namespace {

struct xml_rd_t {
    char *p;                        // next byte
    char *end;
    u32 bad_utf8_flg;               // a value was emptied
};

constexpr bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// XML 1.0 forbids the other control characters everywhere.
constexpr bool xml_ctrl_bad(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

bool xml_name_start(unsigned char c) { return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool xml_name_char(unsigned char c)
{
    return xml_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void xml_skip_space(xml_rd_t *r)
{
    while (r->p < r->end && xml_space(*r->p)) r->p++;
}

bool xml_starts(const xml_rd_t *r, const char *s)
{
    size_t n = strlen(s);
    return static_cast<size_t>(r->end - r->p) >= n && memcmp(r->p, s, n) == 0;
}

bool xml_name_read(xml_rd_t *r, std::string *out)
{
    if (r->p >= r->end || !xml_name_start(static_cast<unsigned char>(*r->p))) return false;
    const char *s = r->p;
    while (r->p < r->end && xml_name_char(static_cast<unsigned char>(*r->p))) r->p++;
    out->assign(s, r->p - s);
    return true;
}

// cp in UTF-8 into out (4 bytes); the length.
u32 utf8_put(char *out, u32 cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// One reference after '&' up to ';', appended at *w in UTF-8 (*wide set for a character of 0x7F
// or above): the five predefined entities and decimal or hexadecimal character references of
// characters XML allows. *w lies at or before the '&', and a reference is longer than its UTF-8,
// so the bytes written are behind the reader.
bool xml_ref_read(xml_rd_t *r, char **w, bool *wide)
{
    const char *semi = static_cast<const char *>(memchr(r->p, ';', r->end - r->p));
    if (!semi || semi - r->p > 12) return false;
    const char *ref = r->p;
    const size_t n = semi - r->p;
    r->p += n + 1;
    static const struct { const char *name; char c; } ent_tbl[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''},
    };
    for (const auto &e : ent_tbl)
        if (strlen(e.name) == n && memcmp(ref, e.name, n) == 0) {
            *(*w)++ = e.c;
            return true;
        }
    if (n < 2 || ref[0] != '#') return false;
    u32 base = ref[1] == 'x' ? 16 : 10;
    size_t i = base == 16 ? 2 : 1;
    if (i >= n) return false;
    u32 cp = 0;
    for (; i < n; i++) {
        char c = ref[i];
        u32 d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        cp = cp * base + d;
        if (cp > 0x10FFFF) return false;
    }
    if (cp == 0 || (cp < 0x20 && xml_ctrl_bad(static_cast<unsigned char>(cp))) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp == 0xFFFE || cp == 0xFFFF)
        return false;
    char u[4];
    const u32 len = utf8_put(u, cp);
    if (cp >= 0x7F) *wide = true;
    memcpy(*w, u, len);
    *w += len;
    return true;
}

// The decoded UTF-8 value [s, e) converted in place to the panel character set and terminated
// at or before e (*e may be overwritten: the caller keeps what it still needs); emptied (and
// noted) when not valid UTF-8. The converted value. A value without bytes of 0x7F or above
// (!wide) is its own conversion: printable ASCII, tab, line feed and return.
const char *xml_value_conv(xml_rd_t *r, char *s, char *e, bool wide)
{
    if (!wide) {
        *e = 0;
        return s;
    }
    const u32 len = static_cast<u32>(e - s);
    if (!util_pnl_utf8_to_str(s, len + 1, s, len)) {
        r->bad_utf8_flg = 1;
        return "";
    }
    return s;
}

// Bytes that end a run of plain text: markup, references, and the control characters XML forbids.
struct xml_stop_tbl_t {
    bool text[256];
    constexpr xml_stop_tbl_t() : text()
    {
        for (u32 c = 0; c < 256; c++) text[c] = c == '<' || c == '&' || xml_ctrl_bad(static_cast<unsigned char>(c));
    }
};
constexpr xml_stop_tbl_t xml_stop_tbl;

// Word-wide tests on the bytes of a word.
using xml_word_t = uintptr_t;
constexpr xml_word_t XML_ONES = ~xml_word_t(0) / 255, XML_HIGH = XML_ONES * 0x80;
constexpr xml_word_t xml_word_zero(xml_word_t v) { return (v - XML_ONES) & ~v; }     // high bit: maybe 0, exact as a whole

// Moves the plain bytes from r->p on to *w (the same place until a reference or a section has
// shrunk the value) and stops at the first byte of xml_stop_tbl, `also` or the end. *wide is set
// when a byte taken is 0x7F or above (only then may the value change in conversion).
template <char also>
void xml_run_take(xml_rd_t *r, char **w, bool *wide)
{
    char *const s = r->p, *p = r->p;
    const char *const end = r->end;
    const xml_word_t lt = XML_ONES * '<', amp = XML_ONES * '&', q = XML_ONES * static_cast<unsigned char>(also);
    xml_word_t acc = 0;
    for (;;) {
        for (; static_cast<size_t>(end - p) >= sizeof(xml_word_t); p += sizeof(xml_word_t)) {
            xml_word_t x;
            memcpy(&x, p, sizeof(x));
            const xml_word_t stop = ((x - XML_ONES * 0x20) & ~x) | xml_word_zero(x ^ lt) | xml_word_zero(x ^ amp) |
                                    xml_word_zero(x ^ q);   // below 0x20, '<', '&', also
            if (stop & XML_HIGH) break;
            acc |= (x + XML_ONES) | x;                      // 0x7F and above (a carry only adds)
        }
        const char *lim = static_cast<size_t>(end - p) < sizeof(xml_word_t) ? end : p + sizeof(xml_word_t);
        for (; p < lim; p++) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (xml_stop_tbl.text[c] || c == static_cast<unsigned char>(also)) break;
            if (c >= 0x7F) acc |= XML_HIGH;
        }
        if (p < lim || p >= end) break;
    }
    if (acc & XML_HIGH) *wide = true;
    r->p = p;
    const size_t n = p - s;
    if (*w != s) memmove(*w, s, n);
    *w += n;
}

// An attribute value after its opening quote, up to the same quote: decoded in place, [*vs, *ve).
bool xml_attr_value_read(xml_rd_t *r, char quote, char **vs, char **ve, bool *wide)
{
    char *w = r->p;
    *vs = w;
    for (;;) {
        if (quote == '"') xml_run_take<'"'>(r, &w, wide);
        else xml_run_take<'\''>(r, &w, wide);
        if (r->p >= r->end) return false;
        unsigned char c = static_cast<unsigned char>(*r->p);
        if (c == quote) break;
        if (c != '&') return false;                 // '<' or a control character
        r->p++;
        if (!xml_ref_read(r, &w, wide)) return false;
    }
    r->p++;
    *ve = w;
    return true;
}

// Skips "<!--...-->" or "<?...?>" at r->p; false when unterminated or a comment holds "--".
bool xml_misc_skip(xml_rd_t *r)
{
    if (xml_starts(r, "<!--")) {
        r->p += 4;
        for (; r->p + 1 < r->end; r->p++)
            if (r->p[0] == '-' && r->p[1] == '-') {
                if (r->p + 2 < r->end && r->p[2] == '>') {
                    r->p += 3;
                    return true;
                }
                return false;
            }
        return false;
    }
    if (xml_starts(r, "<?")) {
        r->p += 2;
        std::string target;
        if (!xml_name_read(r, &target)) return false;
        for (; r->p + 1 < r->end; r->p++)
            if (r->p[0] == '?' && r->p[1] == '>') {
                r->p += 2;
                return true;
            }
        return false;
    }
    return false;
}

bool xml_misc_at(const xml_rd_t *r) { return xml_starts(r, "<!--") || xml_starts(r, "<?"); }

// Adds the decoded text [s, e) to the element: dropped when it is whitespace only. e may be the
// reader's next byte, which the terminator overwrites for the while.
void xml_text_add(xml_rd_t *r, mxml_node_t *parent, char *s, char *e, bool wide)
{
    bool blank = true;
    for (const char *c = s; c < e && blank; c++)
        if (!xml_space(*c)) blank = false;
    if (blank) return;
    const char keep = *e;
    mxmlNewOpaque(parent, xml_value_conv(r, s, e, wide));
    *e = keep;
}

// The start tag after '<': name, attributes, then '>' (open: *open true) or "/>".
mxml_node_t *xml_stag_read(xml_rd_t *r, mxml_node_t *parent, bool *open)
{
    std::string name;
    if (!xml_name_read(r, &name)) return nullptr;
    mxml_node_t *el = mxmlNewElement(parent ? parent : MXML_NO_PARENT, name.c_str());
    if (!el) return nullptr;
    for (u32 n = 0;; n++) {
        if (n > APP_XML_ATTR_MAX) break;                            // each is looked up in a list
        const char *before = r->p;
        xml_skip_space(r);
        if (r->p >= r->end) break;
        if (*r->p == '>') {
            r->p++;
            *open = true;
            return el;
        }
        if (*r->p == '/') {
            if (r->p + 1 < r->end && r->p[1] == '>') {
                r->p += 2;
                *open = false;
                return el;
            }
            break;
        }
        std::string an;
        char *vs, *ve;
        bool wide = false;
        if (r->p == before || !xml_name_read(r, &an)) break;      // attributes are set apart by blanks
        xml_skip_space(r);
        if (r->p >= r->end || *r->p != '=') break;
        r->p++;
        xml_skip_space(r);
        if (r->p >= r->end || (*r->p != '"' && *r->p != '\'')) break;
        char q = *r->p++;
        if (!xml_attr_value_read(r, q, &vs, &ve, &wide)) break;
        if (mxmlElementGetAttr(el, an.c_str())) break;             // duplicate attribute
        mxmlElementSetAttr(el, an.c_str(), xml_value_conv(r, vs, ve, wide));  // the terminator is at most on the quote
    }
    if (!parent) mxmlDelete(el);                                    // a child goes with its tree
    return nullptr;
}

// The content of the root element and its descendants; false when refused. The text since the
// last tag is gathered, decoded, at [ts, w).
bool xml_content_read(xml_rd_t *r, mxml_node_t *root)
{
    std::vector<mxml_node_t *> stack{root};
    char *ts = r->p, *w = r->p;
    bool wide = false;
    while (!stack.empty()) {
        xml_run_take<'<'>(r, &w, &wide);
        if (r->p >= r->end) return false;
        mxml_node_t *cur = stack.back();
        unsigned char c = static_cast<unsigned char>(*r->p);
        if (c == '&') {
            r->p++;
            if (!xml_ref_read(r, &w, &wide)) return false;
            continue;
        }
        if (c != '<') return false;                                 // a control character
        if (xml_starts(r, "<![CDATA[")) {
            r->p += 9;
            char *s = r->p;
            while (r->p + 2 < r->end && !(r->p[0] == ']' && r->p[1] == ']' && r->p[2] == '>')) {
                if (xml_ctrl_bad(static_cast<unsigned char>(*r->p))) return false;
                if (static_cast<unsigned char>(*r->p) >= 0x7F) wide = true;
                r->p++;
            }
            if (r->p + 2 >= r->end) return false;
            memmove(w, s, r->p - s);
            w += r->p - s;
            r->p += 3;
            continue;
        }
        if (xml_misc_at(r)) {
            if (!xml_misc_skip(r)) return false;
            continue;
        }
        xml_text_add(r, cur, ts, w, wide);
        if (xml_starts(r, "</")) {
            r->p += 2;
            std::string name;
            if (!xml_name_read(r, &name) || name != mxmlGetElement(cur)) return false;
            xml_skip_space(r);
            if (r->p >= r->end || *r->p != '>') return false;
            r->p++;
            stack.pop_back();
        } else {
            if (xml_starts(r, "<!")) return false;                  // no declarations inside
            r->p++;
            bool open = false;
            mxml_node_t *el = xml_stag_read(r, cur, &open);
            if (!el) return false;
            if (open) {
                if (stack.size() >= APP_XML_DEPTH_MAX) return false;
                stack.push_back(el);
            }
        }
        ts = w = r->p;
        wide = false;
    }
    return true;
}

}  // namespace

mxml_node_t *app_xml_LoadBuffer(mxml_node_t *top, char *text)
{
    if (!text) return nullptr;
    xml_rd_t r = {text, text + strlen(text), 0};
    xml_skip_space(&r);
    // the declaration, comments and processing instructions before the root; no document type
    while (xml_misc_at(&r)) {
        if (!xml_misc_skip(&r)) return nullptr;
        xml_skip_space(&r);
    }
    if (r.p >= r.end || *r.p != '<') return nullptr;
    r.p++;
    bool open = false;
    mxml_node_t *root = xml_stag_read(&r, nullptr, &open);
    if (!root) return nullptr;
    bool ok = !open || xml_content_read(&r, root);
    // after the root: only blanks, comments and processing instructions
    while (ok) {
        xml_skip_space(&r);
        if (r.p >= r.end) break;
        ok = xml_misc_at(&r) && xml_misc_skip(&r);
    }
    if (!ok) {
        mxmlDelete(root);
        return nullptr;
    }
    // any client can send bad UTF-8 at will: its line is counted per minute
    if (r.bad_utf8_flg) MY_PRINTF_LIM("util_pnl_utf8_to_str: error parsing UTF8 \n");
    if (top) mxmlAdd(top, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, root);
    return root;
}

mxml_node_t *app_xml_LoadString(mxml_node_t *top, const char *text, mxml_load_cb_t /*cb*/)
{
    if (!text) return nullptr;
    std::string copy(text);
    return app_xml_LoadBuffer(top, copy.data());
}
