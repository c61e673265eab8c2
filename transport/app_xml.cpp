// app_xml.cpp: the XML layer over Mini-XML that every terminal document passes through (the loader
// of client text is app_xml_load.cpp): saving in UTF-8 and the small element helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "runtime/util.h"
#include "transport/transport.h"

namespace {

constexpr size_t XML_WRITER_KEEP = 262144;          // the writer's buffer kept between documents

// Mini-XML's own writer, then the panel's character set to UTF-8.
char *xml_save_mxml(mxml_node_t *node, mxml_save_cb_t cb)
{
    mxmlSetWrapMargin(0);                   // the margin is per thread in Mini-XML
    char *s = mxmlSaveAllocString(node, cb);
    if (!s) return nullptr;
    size_t len = strlen(s);
    if (len == 0 || len > (0xFFFFFFFFu - 1) / 3) {
        free(s);
        return nullptr;
    }
    u32 size = static_cast<u32>(3 * len + 1);           // one panel byte is at most 3 UTF-8 bytes
    char *out = static_cast<char *>(my_malloc(size));
    if (!out) {
        free(s);
        return nullptr;
    }
    u32 n = 0;
    if (!util_pnl_str_to_utf8(out, size - 1, &n, s)) {
        my_printf("util_pnl_str_to_utf8: error UTF8 encode \n");
        n = 0;
    }
    out[n] = 0;
    free(s);
    return out;
}

// The bytes the writer treats apart: 1 escaped (& < > "), 2 changed by the conversion to UTF-8
// (every panel byte whose UTF-8 form is not the byte itself), 0 copied as they are.
struct xml_out_tbl_t {
    u8 cls[256];
    xml_out_tbl_t()
    {
        for (u32 c = 1; c < 256; c++) {
            const char in[2] = {static_cast<char>(c), 0};
            char out[4];
            u32 n = 0;
            cls[c] = util_pnl_str_to_utf8(out, sizeof(out), &n, in) && n == 1 && out[0] == in[0] ? 0 : 2;
        }
        cls[0] = 2;
        for (u8 c : {'&', '<', '>', '"'}) cls[c] = 1;
    }
};
const xml_out_tbl_t &xml_out_tbl(void)
{
    static const xml_out_tbl_t t;
    return t;
}

// Writes the text Mini-XML writes for a tree without a save callback or line wrapping, in one
// pass: elements with their attributes in order, an empty element as "<name />" (a name that
// begins with '?' or '!' as "<name>", never closed; a section's as "<![CDATA[...]]>"), a text
// node with its leading space when it has one, and & < > " as entities. 0 for a node kind it does not write (numbers, custom data).
struct xml_writer_t {
    std::string out;
    const xml_out_tbl_t &tbl = xml_out_tbl();
    bool wide = false;                      // a byte that the conversion to UTF-8 changes

    void esc(const char *s)
    {
        const char *run = s;
        for (;; s++) {
            const u8 c = static_cast<u8>(*s);
            const u8 k = tbl.cls[c];
            if (k == 0) continue;
            if (k == 2 && c != 0) {
                wide = true;
                continue;
            }
            out.append(run, static_cast<size_t>(s - run));
            if (c == 0) return;
            out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;";
            run = s + 1;
        }
    }
    void raw(const char *s)
    {
        for (const char *p = s; *p; p++)
            if (tbl.cls[static_cast<u8>(*p)] == 2) {
                wide = true;
                break;
            }
        out += s;
    }
    static bool open_only(const char *name) { return name[0] == '?' || name[0] == '!'; }
    bool head(mxml_node_t *n)
    {
        switch (mxmlGetType(n)) {
        case MXML_ELEMENT: {
            const char *name = mxmlGetElement(n);
            if (!name) return false;
            out += '<';
            raw(name);
            if (strncmp(name, "![CDATA[", 8) == 0) out += "]]";      // a section's end, then the rest
            for (int i = 0, cnt = mxmlElementGetAttrCount(n); i < cnt; i++) {
                const char *an = nullptr;
                const char *v = mxmlElementGetAttrByIndex(n, i, &an);
                if (!an) continue;
                out += ' ';
                raw(an);
                if (v) {
                    out += "=\"";
                    esc(v);
                    out += '"';
                }
            }
            if (mxmlGetFirstChild(n)) out += '>';
            else out += open_only(name) ? ">" : " />";
            return true;
        }
        case MXML_TEXT: {
            int ws = 0;
            const char *t = mxmlGetText(n, &ws);
            if (!t) return false;
            if (ws) out += ' ';
            esc(t);
            return true;
        }
        case MXML_OPAQUE: {
            const char *t = mxmlGetOpaque(n);
            if (!t) return false;
            esc(t);
            return true;
        }
        default: return false;
        }
    }
    void tail(mxml_node_t *n)
    {
        if (mxmlGetType(n) != MXML_ELEMENT || !mxmlGetFirstChild(n)) return;
        const char *name = mxmlGetElement(n);
        if (open_only(name)) return;
        out += "</";
        out += name;
        out += '>';
    }
    // The whole tree under top (an element), depth first without recursion.
    bool tree(mxml_node_t *top)
    {
        mxml_node_t *n = top;
        for (;;) {
            if (!head(n)) return false;
            if (mxml_node_t *c = mxmlGetFirstChild(n)) {
                n = c;
                continue;
            }
            for (;;) {
                tail(n);
                if (n == top) {
                    out += '\n';
                    return true;
                }
                if (mxml_node_t *s = mxmlGetNextSibling(n)) {
                    n = s;
                    break;
                }
                n = mxmlGetParent(n);
            }
        }
    }
};

}  // namespace

char *app_xml_SaveAllocString(mxml_node_t *node, mxml_save_cb_t cb)
{
    if (!node) return nullptr;
    if (cb != MXML_NO_CALLBACK || mxmlGetType(node) != MXML_ELEMENT) return xml_save_mxml(node, cb);
    thread_local xml_writer_t w;            // its buffer kept for the thread's next document
    w.out.clear();
    w.wide = false;
    if (!w.tree(node)) return xml_save_mxml(node, cb);
    const size_t len = w.out.size();
    char *out = nullptr;
    if (len <= (0xFFFFFFFFu - 1) / 3) {
        const u32 size = w.wide ? static_cast<u32>(3 * len + 1) : static_cast<u32>(len + 1);
        out = static_cast<char *>(my_malloc(size));
    }
    if (out && !w.wide) {
        memcpy(out, w.out.c_str(), len + 1);
    } else if (out) {
        u32 n = 0;
        if (!util_pnl_str_to_utf8(out, static_cast<u32>(3 * len), &n, w.out.c_str())) {
            my_printf("util_pnl_str_to_utf8: error UTF8 encode \n");
            n = 0;
        }
        out[n] = 0;
    }
    if (w.out.capacity() > XML_WRITER_KEEP) std::string().swap(w.out);     // a rare large document
    return out;
}

mxml_node_t *app_xml_NewElement(mxml_node_t *parent, const char *name)
{
    return name ? mxmlNewElement(parent ? parent : MXML_NO_PARENT, name) : nullptr;
}

int app_xml_NewText(mxml_node_t *parent, int whitespace, const char *text)
{
    return mxmlNewText(parent, whitespace, text && text[0] ? text : "") ? 1 : 0;
}

int app_xml_SetText(mxml_node_t *node, int whitespace, const char *text)
{
    if (!node) return 0;
    const char *t = text && text[0] ? text : "";
    if (mxmlGetType(node) == MXML_ELEMENT) {
        mxml_node_t *c = mxmlGetFirstChild(node);
        if (!c || (mxmlGetType(c) != MXML_TEXT && mxmlGetType(c) != MXML_OPAQUE)) return app_xml_NewText(node, whitespace, t);
        node = c;
    }
    if (mxmlGetType(node) == MXML_OPAQUE) return mxmlSetOpaque(node, t) == 0;
    return mxmlSetText(node, whitespace, t) == 0;
}

const char *app_xml_GetText(mxml_node_t *node, int *whitespace) { return mxmlGetText(node, whitespace); }

const char *app_xml_ElementGetAttr(mxml_node_t *node, const char *name)
{
    return node && name ? mxmlElementGetAttr(node, name) : nullptr;
}

void app_xml_ElementSetAttr(mxml_node_t *node, const char *name, const char *value)
{
    if (node && name) mxmlElementSetAttr(node, name, value && value[0] ? value : "");
}

const char *app_xml_get_element_value(mxml_node_t *node)
{
    mxml_node_t *c = node ? mxmlGetFirstChild(node) : nullptr;
    if (!c) return "";
    const char *v = nullptr;
    switch (mxmlGetType(c)) {
    case MXML_OPAQUE: v = mxmlGetOpaque(c); break;
    case MXML_TEXT: v = mxmlGetText(c, nullptr); break;
    case MXML_ELEMENT: v = mxmlGetElement(c); break;
    default: break;
    }
    return v ? v : "";
}

static void xml_attr_u32(mxml_node_t *el, const char *name, u32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    mxmlElementSetAttr(el, name, t);
}

static void xml_attr_s32(mxml_node_t *el, const char *name, s32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%ld", static_cast<long>(v));
    mxmlElementSetAttr(el, name, t);
}

mxml_node_t *app_xml_new_element_with_len_bounds(mxml_node_t *parent, const char *name, u32 min, u32 max)
{
    mxml_node_t *el = app_xml_NewElement(parent, name);
    if (!el) return nullptr;
    xml_attr_u32(el, "minlength", min);
    xml_attr_u32(el, "maxlength", max);
    return el;
}

mxml_node_t *app_xml_new_element_with_val_bounds(mxml_node_t *parent, const char *name, s32 low, s32 high)
{
    mxml_node_t *el = app_xml_NewElement(parent, name);
    if (!el) return nullptr;
    xml_attr_s32(el, "lbound", low);
    xml_attr_s32(el, "rbound", high);
    return el;
}

mxml_node_t *app_xml_new_element_with_len_bounds_val_bounds(mxml_node_t *parent, const char *name, u32 min,
                                                            u32 max, s32 low, s32 high)
{
    mxml_node_t *el = app_xml_new_element_with_len_bounds(parent, name, min, max);
    if (!el) return nullptr;
    xml_attr_s32(el, "lbound", low);
    xml_attr_s32(el, "rbound", high);
    return el;
}

mxml_node_t *app_xml_new_element_text(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *el = app_xml_NewElement(parent, name);
    if (el) app_xml_NewText(el, 0, text);
    return el;
}
