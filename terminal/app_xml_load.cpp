// app_xml_load.cpp: the loader of client documents. One pass over the text checks it and builds the
// Mini-XML tree; a refused text leaves nothing allocated (the tree built so far is deleted), so a
// flood of bad documents cannot grow the heap. Values are decoded (entity and character
// references) into UTF-8 and then converted to the panel character set.
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/util.h"
#include "terminal/terminal.h"

namespace {

struct xml_rd_t {
    const char *p;                  // next byte
    const char *end;
    u32 bad_utf8_flg;               // a value was emptied
};

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// XML 1.0 forbids the other control characters everywhere.
bool xml_ctrl_bad(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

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

void utf8_put(std::string *out, u32 cp)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One reference after '&' up to ';' into out (UTF-8). The five predefined entities and decimal or
// hexadecimal character references of characters XML allows.
bool xml_ref_read(xml_rd_t *r, std::string *out)
{
    const char *semi = static_cast<const char *>(memchr(r->p, ';', r->end - r->p));
    if (!semi || semi - r->p > 12) return false;
    std::string ref(r->p, semi - r->p);
    r->p = semi + 1;
    static const struct { const char *name; char c; } ent_tbl[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''},
    };
    for (const auto &e : ent_tbl)
        if (ref == e.name) {
            *out += e.c;
            return true;
        }
    if (ref.size() < 2 || ref[0] != '#') return false;
    u32 base = ref[1] == 'x' ? 16 : 10;
    size_t i = base == 16 ? 2 : 1;
    if (i >= ref.size()) return false;
    u32 cp = 0;
    for (; i < ref.size(); i++) {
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
    utf8_put(out, cp);
    return true;
}

// The decoded UTF-8 value in the panel character set; emptied (and noted) when not valid UTF-8.
std::string xml_value_conv(xml_rd_t *r, const std::string &utf8)
{
    std::vector<char> buf(utf8.size() + 1);
    if (!util_pnl_utf8_to_str(buf.data(), static_cast<u32>(buf.size()), utf8.data(), static_cast<u32>(utf8.size()))) {
        r->bad_utf8_flg = 1;
        return std::string();
    }
    return std::string(buf.data());
}

// An attribute value after its opening quote, up to the same quote.
bool xml_attr_value_read(xml_rd_t *r, char quote, std::string *out)
{
    while (r->p < r->end && *r->p != quote) {
        unsigned char c = static_cast<unsigned char>(*r->p);
        if (c == '<' || xml_ctrl_bad(c)) return false;
        if (c == '&') {
            r->p++;
            if (!xml_ref_read(r, out)) return false;
            continue;
        }
        *out += static_cast<char>(c);
        r->p++;
    }
    if (r->p >= r->end) return false;
    r->p++;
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

// Adds a text run to the element: dropped when it is whitespace only.
void xml_text_add(xml_rd_t *r, mxml_node_t *parent, const std::string &utf8)
{
    bool blank = true;
    for (char c : utf8)
        if (!xml_space(c)) blank = false;
    if (blank) return;
    mxmlNewOpaque(parent, xml_value_conv(r, utf8).c_str());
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
        std::string an, av;
        if (r->p == before || !xml_name_read(r, &an)) break;      // attributes are set apart by blanks
        xml_skip_space(r);
        if (r->p >= r->end || *r->p != '=') break;
        r->p++;
        xml_skip_space(r);
        if (r->p >= r->end || (*r->p != '"' && *r->p != '\'')) break;
        char q = *r->p++;
        if (!xml_attr_value_read(r, q, &av)) break;
        if (mxmlElementGetAttr(el, an.c_str())) break;             // duplicate attribute
        mxmlElementSetAttr(el, an.c_str(), xml_value_conv(r, av).c_str());
    }
    if (!parent) mxmlDelete(el);                                    // a child goes with its tree
    return nullptr;
}

// The content of the root element and its descendants; false when refused.
bool xml_content_read(xml_rd_t *r, mxml_node_t *root)
{
    std::vector<mxml_node_t *> stack{root};
    std::string text;
    while (!stack.empty()) {
        if (r->p >= r->end) return false;
        mxml_node_t *cur = stack.back();
        unsigned char c = static_cast<unsigned char>(*r->p);
        if (c == '&') {
            r->p++;
            if (!xml_ref_read(r, &text)) return false;
            continue;
        }
        if (c != '<') {
            if (xml_ctrl_bad(c)) return false;
            text += static_cast<char>(c);
            r->p++;
            continue;
        }
        if (xml_starts(r, "<![CDATA[")) {
            r->p += 9;
            const char *s = r->p;
            while (r->p + 2 < r->end && !(r->p[0] == ']' && r->p[1] == ']' && r->p[2] == '>')) {
                if (xml_ctrl_bad(static_cast<unsigned char>(*r->p))) return false;
                r->p++;
            }
            if (r->p + 2 >= r->end) return false;
            text.append(s, r->p - s);
            r->p += 3;
            continue;
        }
        if (xml_misc_at(r)) {
            if (!xml_misc_skip(r)) return false;
            continue;
        }
        xml_text_add(r, cur, text);
        text.clear();
        if (xml_starts(r, "</")) {
            r->p += 2;
            std::string name;
            if (!xml_name_read(r, &name) || name != mxmlGetElement(cur)) return false;
            xml_skip_space(r);
            if (r->p >= r->end || *r->p != '>') return false;
            r->p++;
            stack.pop_back();
            continue;
        }
        if (xml_starts(r, "<!")) return false;                      // no declarations inside
        r->p++;
        bool open = false;
        mxml_node_t *el = xml_stag_read(r, cur, &open);
        if (!el) return false;
        if (open) {
            if (stack.size() >= APP_XML_DEPTH_MAX) return false;
            stack.push_back(el);
        }
    }
    return true;
}

}  // namespace

mxml_node_t *app_xml_LoadString(mxml_node_t *top, const char *text, mxml_load_cb_t /*cb*/)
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
    if (r.bad_utf8_flg) my_printf("util_pnl_utf8_to_str: error parsing UTF8 \n");
    if (top) mxmlAdd(top, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, root);
    return root;
}
