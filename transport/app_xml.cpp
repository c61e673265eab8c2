// app_xml.cpp: the XML layer over Mini-XML that every terminal document passes through (the loader
// of client text is app_xml_load.cpp): saving in UTF-8 and the small element helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "runtime/log.h"
#include "runtime/util.h"
#include "transport/transport.h"

char *app_xml_SaveAllocString(mxml_node_t *node, mxml_save_cb_t cb)
{
    if (!node) return nullptr;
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
