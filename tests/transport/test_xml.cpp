// The XML layer: which client texts are refused whole, how values are decoded and converted to the
// panel character set, and what a saved tree looks like on the wire.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include "runtime/util.h"
#include "terminal/terminal.h"

namespace {
// The saved text of a tree (UTF-8), the tree deleted.
std::string save(mxml_node_t *t)
{
    char *s = app_xml_SaveAllocString(t, MXML_NO_CALLBACK);
    std::string r = s ? s : "(null)";
    my_free(s);
    if (!r.empty() && r.back() == '\n') r.pop_back();     // the serialiser ends with a line break
    mxmlDelete(t);
    return r;
}
// Load then save: what the panel makes of a client's text; "refused" when the loader said no.
std::string round(const std::string &text)
{
    mxml_node_t *t = app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
    return t ? save(t) : "refused";
}
// A panel byte whose character takes three bytes in UTF-8 (the mark of what cannot be shown).
unsigned char wide_byte(void)
{
    for (u32 b = 1; b < 256; b++)
        if (crt_to_unicode_custom_tbl[b] >= 0x800 &&
            util_pnl_unicode_to_crt_eva(crt_to_unicode_custom_tbl[b]) == b)
            return static_cast<unsigned char>(b);
    return 0;
}
// What Mini-XML writes for a tree, converted to UTF-8 afterwards: the writer's reference.
std::string mini(mxml_node_t *n)
{
    mxmlSetWrapMargin(0);
    char *s = mxmlSaveAllocString(n, MXML_NO_CALLBACK);
    std::string in = s ? s : "";
    free(s);
    std::string out(3 * in.size() + 1, '\0');
    u32 len = 0;
    EXPECT_EQ(util_pnl_str_to_utf8(out.data(), static_cast<u32>(out.size() - 1), &len, in.c_str()), 1);
    out.resize(len);
    return out;
}
}  // namespace

TEST(app_xml, load_refuses_what_is_not_one_well_formed_element)
{
    static const struct { const char *name, *text, *out; } cases[] = {
        {"plain request", "<Request id=\"1\" type=\"STATUS\"/>", "<Request id=\"1\" type=\"STATUS\" />"},
        {"declaration, blanks and comments around",
         " <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><a b='x'><c>t</c></a>\n<!-- end -->", "<a b=\"x\"><c>t</c></a>"},
        {"blank runs between elements dropped", "<a>\n  <b>1</b>\n  <c/>\n</a>", "<a><b>1</b><c /></a>"},
        {"entities and character references", "<a v=\"&lt;&amp;&quot;&apos;&#65;&#x42;\">&gt;x</a>",
         "<a v=\"&lt;&amp;&quot;'AB\">&gt;x</a>"},
        {"CDATA is text", "<a><![CDATA[<no tag>]]></a>", "<a>&lt;no tag&gt;</a>"},
        {"duplicate attribute", "<Request a=\"1\" a=\"2\"/>", "refused"},
        {"duplicate attribute on a child", "<a><b c=\"1\" c=\"1\"/></a>", "refused"},
        {"attribute without quotes", "<a b=1/>", "refused"},
        {"attribute without value", "<a b/>", "refused"},
        {"attributes not set apart", "<a b=\"1\"c=\"2\"/>", "refused"},
        {"'<' in a value", "<a b=\"<\"/>", "refused"},
        {"unterminated value", "<a b=\"1/>", "refused"},
        {"undefined entity", "<a>&nbsp;</a>", "refused"},
        {"bare ampersand", "<a>fish & chips</a>", "refused"},
        {"reference to NUL", "<a>&#0;</a>", "refused"},
        {"reference to a surrogate", "<a>&#xD800;</a>", "refused"},
        {"reference beyond Unicode", "<a>&#x110000;</a>", "refused"},
        {"control character", "<a>\x01</a>", "refused"},
        {"mismatched close tag", "<a><b></a></b>", "refused"},
        {"unclosed root", "<a><b/>", "refused"},
        {"second root", "<a/><b/>", "refused"},
        {"text after the root", "<a/>x", "refused"},
        {"document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "refused"},
        {"declaration inside", "<a><!ENTITY e \"x\"></a>", "refused"},
        {"unterminated comment", "<a/><!-- ", "refused"},
        {"double hyphen in a comment", "<a/><!-- a -- b -->", "refused"},
        {"nothing", "", "refused"},
        {"only text", "hello", "refused"},
        {"name starting with a digit", "<1a/>", "refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round(c.text), c.out);
    }
}

// The limits keep the walk, the tree and the work per element bounded.
TEST(app_xml, nesting_and_attributes_beyond_the_limits_are_refused)
{
    auto nest = [](u32 n) {
        std::string s;
        for (u32 i = 0; i < n; i++) s += "<e>";
        for (u32 i = 0; i < n; i++) s += "</e>";
        return s;
    };
    EXPECT_NE(round(nest(APP_XML_DEPTH_MAX)), "refused");
    EXPECT_EQ(round(nest(APP_XML_DEPTH_MAX + 1)), "refused");
    // attributes are looked up one by one: their number on one element is bounded too
    auto attrs = [](u32 n) {
        std::string s = "<a>";
        for (u32 k = 0; k < 2; k++) {
            s += "<e";
            for (u32 i = 0; i < n; i++) s += " a" + std::to_string(i) + "=\"\"";
            s += "/>";
        }
        return s + "</a>";
    };
    EXPECT_NE(round(attrs(APP_XML_ATTR_MAX)), "refused");
    EXPECT_EQ(round(attrs(APP_XML_ATTR_MAX + 1)), "refused");
}

TEST(app_xml, invalid_utf8_values_are_emptied_and_the_rest_kept)
{
    unsigned char w = wide_byte();
    ASSERT_NE(w, 0);
    std::string wide_utf8;
    u32 cp = crt_to_unicode_custom_tbl[w];
    wide_utf8 += static_cast<char>(0xE0 | (cp >> 12));
    wide_utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    wide_utf8 += static_cast<char>(0x80 | (cp & 0x3F));

    static const struct { const char *name, *text, *out; } cases[] = {
        {"bad attribute emptied, element kept", "<Request id=\"\xff\" type=\"STATUS\"/>", "<Request id=\"\" type=\"STATUS\" />"},
        {"truncated sequence in text", "<a><b>\xc3</b><c>ok</c></a>", "<a><b></b><c>ok</c></a>"},
        {"overlong form", "<a v=\"\xc0\xaf\"/>", "<a v=\"\" />"},
        {"encoded surrogate", "<a v=\"\xed\xa0\x80\"/>", "<a v=\"\" />"},
        {"two-byte character kept", "<a v=\"\xc3\xa8\">\xc3\xa0</a>", "<a v=\"\xc3\xa8\">\xc3\xa0</a>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round(c.text), c.out);
    }
    // a three-byte character comes back as it went in, in the value and the text
    std::string doc = "<a v=\"" + wide_utf8 + "\">" + wide_utf8 + "</a>";
    mxml_node_t *t = app_xml_LoadString(nullptr, doc.c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(app_xml_ElementGetAttr(t, "v")), std::string(1, static_cast<char>(w)));
    EXPECT_EQ(std::string(app_xml_get_element_value(t)), std::string(1, static_cast<char>(w)));
    EXPECT_EQ(save(t), doc);
}

// Values are decoded over the text itself: a character split by a comment or a section, references
// that shrink the text ahead of the bytes moved behind them, a value whose terminator falls on the
// next tag or on its quote, and runs of every length around the references.
TEST(app_xml, values_decoded_in_place)
{
    static const struct { const char *name; std::string text, out; } cases[] = {
        {"character split by a comment", "<a>\xc3<!-- c -->\xa9</a>", "<a>\xc3\xa9</a>"},
        {"character split by a section", "<a>\xc3<![CDATA[\xa9]]>x</a>", "<a>\xc3\xa9x</a>"},
        {"character split by a tag is two bad halves", "<a>\xc3<b/>\xa9</a>", "<a><b /></a>"},
        {"text up to the next tag", "<a>abc<b>d</b>e</a>", "<a>abc<b>d</b>e</a>"},
        {"references, then plain bytes moved back", "<a>&lt;&#x41;xyz&#233;&amp;q</a>", "<a>&lt;Axyz\xc3\xa9&amp;q</a>"},
        {"values ending on their quotes", "<a v=\"abc\" w='d&amp;e' x=\"\"/>", "<a v=\"abc\" w=\"d&amp;e\" x=\"\" />"},
        {"blanks and line ends inside a run", "<a>x\ty\nz  w</a>", "<a>x\ty\nz  w</a>"},
        {"DEL is converted, in a value, a text or a reference", "<a v=\"x\x7f\">y\x7f&#127;&#x7E;</a>",
         "<a v=\"x\xef\xbf\xbd\">y\xef\xbf\xbd\xef\xbf\xbd~</a>"},
        {"a control character after a long run", "<a>" + std::string(37, 'k') + "\x01</a>", "refused"},
        {"'<' in a value after a long run", "<a v=\"" + std::string(19, 'k') + "<\"/>", "refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(round(c.text), c.out);
    }
    for (u32 k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        const std::string run(k, 'r'), in = "<a v=\"" + run + "&quot;" + run + "\">" + run + "&gt;" + run + "&#x15A;</a>";
        EXPECT_EQ(round(in), "<a v=\"" + run + "&quot;" + run + "\">" + run + "&gt;" + run + "\xc5\x9a</a>");
    }
}

// The loader of a given-up buffer builds what the copying loader builds, and writes nowhere else.
TEST(app_xml, load_buffer_as_load_string)
{
    static const char *const texts[] = {
        "<Request id=\"1\"><data>x&amp;y</data><e v='\xc3\xa8'/></Request>",
        "<?xml version=\"1.0\"?><a>\n  <b>t</b>\n</a><!-- end -->",
        "<a><b c=\"1\" c=\"1\"/></a>",
        "<a>\xff</a>",
        "",
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        std::string buf = std::string(t) + '\0' + "tail";
        mxml_node_t *n = app_xml_LoadBuffer(nullptr, buf.data());
        EXPECT_EQ(n ? save(n) : "refused", round(t));
        EXPECT_EQ(buf.substr(strlen(t)), std::string(1, '\0') + "tail");
    }
}

// A tree of panel text made only of three-byte characters still fits the saved buffer.
TEST(app_xml, save_sizes_for_three_bytes_a_character)
{
    unsigned char w = wide_byte();
    ASSERT_NE(w, 0);
    mxml_node_t *t = app_xml_NewElement(nullptr, "a");
    std::string v(200, static_cast<char>(w));
    app_xml_NewText(t, 0, v.c_str());
    std::string s = save(t);
    EXPECT_EQ(s.size(), std::string("<a></a>").size() + 3 * v.size());
    EXPECT_EQ(s.substr(0, 3), "<a>");
}

TEST(app_xml, helpers_write_empty_values_and_bounds)
{
    mxml_node_t *t = app_xml_NewElement(nullptr, "r");
    app_xml_ElementSetAttr(t, "a", nullptr);
    app_xml_ElementSetAttr(t, "b", "x");
    app_xml_ElementSetAttr(t, "b", "");
    mxml_node_t *e = app_xml_NewElement(t, "e");
    EXPECT_STREQ(app_xml_get_element_value(e), "");
    EXPECT_STREQ(app_xml_get_element_value(nullptr), "");
    app_xml_NewText(e, 0, nullptr);
    app_xml_SetText(e, 0, "v1");
    EXPECT_STREQ(app_xml_get_element_value(e), "v1");
    app_xml_SetText(e, 0, nullptr);
    EXPECT_STREQ(app_xml_get_element_value(e), "");
    mxml_node_t *l = app_xml_NewElement(t, "list");
    app_xml_NewElement(l, "item");
    EXPECT_STREQ(app_xml_get_element_value(l), "item");         // a list with content
    app_xml_new_element_with_len_bounds(t, "n", 1, 32);
    app_xml_new_element_with_val_bounds(t, "v", -5, 10);
    app_xml_new_element_with_len_bounds_val_bounds(t, "w", 0, 4, 0, 9999);
    EXPECT_EQ(save(t), "<r a=\"\" b=\"\"><e></e><list><item /></list><n minlength=\"1\" maxlength=\"32\" />"
                       "<v lbound=\"-5\" rbound=\"10\" /><w minlength=\"0\" maxlength=\"4\" lbound=\"0\" rbound=\"9999\" /></r>");
}

// The saver writes what Mini-XML's own writer writes (then converted to UTF-8), byte for byte, for
// every node kind a document holds; a node kind it does not write itself (a number) is left to
// Mini-XML.
TEST(app_xml, save_writes_what_mini_xml_writes)
{
    const unsigned char w = wide_byte();
    ASSERT_NE(w, 0);
    const std::string wide(3, static_cast<char>(w));
    static const struct { const char *name; std::function<mxml_node_t *(const std::string &)> make; } cases[] = {
        {"entities in attributes, text and opaque; an apostrophe as it is",
         [](const std::string &) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "Response");
             mxmlElementSetAttr(r, "id", "a&b<c>\"d'e");
             mxmlNewText(mxmlNewElement(r, "T"), 0, "x & y < z > \"q\" 'a'");
             mxmlNewOpaque(mxmlNewElement(r, "O"), "<&>\"\n\t two  spaces");
             return r;
         }},
        {"an attribute without a value, empty values, empty elements",
         [](const std::string &) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "r");
             mxmlElementSetAttr(r, "bare", nullptr);
             mxmlElementSetAttr(r, "empty", "");
             mxmlNewElement(r, "e");
             mxmlNewText(mxmlNewElement(r, "t"), 0, "");
             mxmlNewOpaque(mxmlNewElement(r, "o"), "");
             return r;
         }},
        {"text with and without its leading space",
         [](const std::string &) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "r");
             mxmlNewText(r, 1, "lead");
             mxmlNewText(r, 0, "glued");
             mxmlNewText(r, 1, "");
             mxmlNewOpaque(r, "x\n");
             mxmlNewText(r, 1, "after a line break");
             return r;
         }},
        {"declarations, comments and sections: opened, never closed",
         [](const std::string &) {
             mxml_node_t *x = mxmlNewXML("1.0");
             mxml_node_t *r = mxmlNewElement(x, "Event");
             mxmlNewElement(r, "!-- a comment --");
             mxmlNewCDATA(r, "raw <text>");
             mxmlElementSetAttr(mxmlNewCDATA(r, "ends]]"), "k", "v");
             mxml_node_t *p = mxmlNewElement(r, "?pi x");
             mxmlNewText(p, 1, "in it");
             mxmlNewElement(p, "child");
             return x;
         }},
        {"siblings and depth: every element closed in order",
         [](const std::string &) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "a");
             mxml_node_t *n = r;
             for (int i = 0; i < 20; i++) {
                 mxmlNewElement(n, "leaf");
                 n = mxmlNewElement(n, "b");
                 mxmlElementSetAttr(n, "i", std::to_string(i).c_str());
             }
             mxmlNewText(n, 0, "bottom");
             mxmlNewElement(r, "last");
             return r;
         }},
        {"panel bytes that UTF-8 widens, in names, attributes and text; control bytes",
         [](const std::string &wd) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, ("n" + wd).c_str());
             mxmlElementSetAttr(r, ("a" + wd).c_str(), ("v" + wd + "&").c_str());
             mxmlNewText(r, 0, ("t" + wd + "\x01\x7f").c_str());
             mxmlNewOpaque(mxmlNewElement(r, "o"), ("\x02" + wd).c_str());
             return r;
         }},
        {"a number node: written by Mini-XML",
         [](const std::string &) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "r");
             mxmlNewText(mxmlNewElement(r, "t"), 0, "before");
             mxmlNewInteger(mxmlNewElement(r, "i"), 42);
             mxmlNewReal(mxmlNewElement(r, "f"), 1.5);
             return r;
         }},
        {"a document past Mini-XML's first buffer",
         [](const std::string &) {
             mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "Devices");
             for (int i = 0; i < 2000; i++) {
                 mxml_node_t *d = mxmlNewElement(r, "Device");
                 mxmlElementSetAttr(d, "id", ("AL" + std::to_string(i)).c_str());
                 mxmlNewText(mxmlNewElement(d, "State"), 0, "OK");
             }
             return r;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mxml_node_t *t = c.make(wide);
        const std::string want = mini(t);
        ASSERT_FALSE(want.empty());
        char *s = app_xml_SaveAllocString(t, MXML_NO_CALLBACK);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), want);
        my_free(s);
        // a node inside a tree: that node alone, not its siblings after it
        if (mxml_node_t *first = mxmlGetFirstChild(t); first && mxmlGetType(first) == MXML_ELEMENT) {
            char *sub = app_xml_SaveAllocString(first, MXML_NO_CALLBACK);
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(std::string(sub), mini(first));
            my_free(sub);
        }
        mxmlDelete(t);
    }
}

// Every panel byte alone in a document (one converted byte converts the whole text, so together
// they would hide a byte the writer lets through raw): as Mini-XML writes it, then in UTF-8.
TEST(app_xml, save_converts_every_byte_alone)
{
    for (u32 c = 1; c < 256; c++) {
        SCOPED_TRACE(c);
        const char b[2] = {static_cast<char>(c), 0};
        mxml_node_t *r = mxmlNewElement(MXML_NO_PARENT, "r");
        mxmlElementSetAttr(r, "v", b);
        mxmlNewText(r, 0, b);
        char *s = app_xml_SaveAllocString(r, MXML_NO_CALLBACK);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), mini(r));
        my_free(s);
        mxmlDelete(r);
    }
}
