// app_info_cat.cpp: lookups in the device catalogue: device kinds and models, event-log names,
// error and keypad texts, regions, time zones, landline countries, the installation's name.
// Every lookup finds the first matching element in document order under its starting element.
#include <cstdio>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_info_int.h"
#include "store/store.h"

// Answers questions about the loaded device catalogue by walking its XML tree, then copying one
// attribute to the caller or parsing it as a number. A lookup takes the read guard, reaches an
// element through app_info_cat_item or app_info_cat_find, and usually hands it to
// app_info_cat_attr_copy. The app_info_cat_ helpers and cat_log_eve take no lock themselves, so
// their caller must hold the guard until the text is copied: app_info_init deletes the old trees
// when it replaces them. An absent catalogue, group or element travels down the chain as NULL and
// ends as result 0.
mxml_node_t *app_info_cat_root(void) { return static_cast<mxml_node_t *>(sys.info.catalog_tree); }

// A NULL top gives NULL, so calls can be nested without testing each step. The walk covers what
// lies below top, not top itself. A NULL value accepts any value of attr, so lookups must refuse a
// NULL key before coming here.
mxml_node_t *app_info_cat_find(mxml_node_t *top, const char *elem, const char *attr, const char *value)
{
    return top ? mxmlFindElement(top, top, elem, attr, value, MXML_DESCEND) : nullptr;
}

// The element <elem attr="value"> under <group> of the catalogue.
mxml_node_t *app_info_cat_item(const char *group, const char *elem, const char *attr, const char *value)
{
    return app_info_cat_find(app_info_cat_find(app_info_cat_root(), group), elem, attr, value);
}

// Copies text when shorter than size; dst "" otherwise.
u32 app_info_cat_copy(const char *text, char *dst, u32 size)
{
    // The size includes the terminator: a 15-character text fits a size of 16, a 16-character one
    // is refused whole rather than cut.
    if (!dst || !size) return 0;
    dst[0] = 0;
    if (!text || strlen(text) >= size) return 0;
    memcpy(dst, text, strlen(text) + 1);
    return 1;
}

// A catalogue text in the current language: a text key's translation, or the text itself (also a
// key the language does not know).
const char *app_info_cat_text(const char *text)
{
    if (!text) return nullptr;
    // app_info_text_get reads the language index without locking and its result points into the
    // language tree, so the caller's guard has to cover both this call and the copy.
    if (text[0] == '@')
        if (const char *t = app_info_text_get(text)) return t;
    return text;
}

// Translation comes before the copy, so the size test applies to the translated text, not to its
// key. A missing node or attribute reaches app_info_cat_copy as NULL, which empties dst and gives
// 0.
u32 app_info_cat_attr_copy(mxml_node_t *n, const char *attr, char *dst, u32 size, u32 translate)
{
    const char *v = n ? mxmlElementGetAttr(n, attr) : nullptr;
    return app_info_cat_copy(translate ? app_info_cat_text(v) : v, dst, size);
}

mxml_node_t *app_info_cat_subcategory(const char *category, const char *subcategory)
{
    mxml_node_t *cat = app_info_cat_item("Categories", "Category", "id", category);
    // The search starts inside the one category found, so an equal id under another category
    // cannot match.
    return app_info_cat_find(app_info_cat_find(cat, "Subcategories"), "Subcategory", "id", subcategory);
}


u32 app_info_subcategory_name_get(const char *category, const char *subcategory, char *dst, u32 size)
{
    // A NULL id would match the first element that has one, so it is stopped here; going through
    // app_info_cat_copy still leaves dst empty.
    if (!category || !subcategory) return app_info_cat_copy(nullptr, dst, size);
    info_rd_guard g;
    return app_info_cat_attr_copy(app_info_cat_subcategory(category, subcategory), "name", dst, size, 1);
}

u32 app_info_dev_excluded_for_app_tst(const char *category, const char *subcategory)
{
    if (!category || !subcategory) return 0;
    info_rd_guard g;
    mxml_node_t *sub = app_info_cat_subcategory(category, subcategory);
    const char *v = sub ? mxmlElementGetAttr(sub, "excludeForApp") : nullptr;
    // Only the exact value "true" excludes; an unknown subcategory, or one without the attribute,
    // gives 0.
    return v && strcmp(v, "true") == 0;
}

u32 app_info_log_eve_str_to_id(const char *type, u32 *code, u32 for_app)
{
    if (!type || !code) return 0;
    info_rd_guard g;
    mxml_node_t *e = app_info_cat_find(app_info_cat_find(app_info_cat_root(), "LogEvents"), "LogEvent", "type", type);
    const char *id = e ? mxmlElementGetAttr(e, "id") : nullptr;
    // With for_app set, the mere presence of excludeForApp hides the event, whatever its value.
    if (!id || (for_app && mxmlElementGetAttr(e, "excludeForApp"))) return 0;
    char *end;
    unsigned long v = strtoul(id, &end, 10);
    // The id must be a number to its last character: "120" is taken as 120, while "" and "12a" are
    // refused and leave *code as it was.
    if (end == id || *end || v > 0xFFFFFFFFul) return 0;
    *code = static_cast<u32>(v);
    return 1;
}

// Ids are compared as text, so code 7 finds "7" and not "007". The node belongs to the catalogue
// tree and may be used only while the caller's guard lasts.
static mxml_node_t *cat_log_eve(u32 code)
{
    char id[16];
    snprintf(id, sizeof(id), "%u", code);
    return app_info_cat_find(app_info_cat_find(app_info_cat_root(), "LogEvents"), "LogEvent", "id", id);
}

u32 app_info_log_eve_id_to_type_str(char *dst, u32 size, u32 code, u32 for_app)
{
    info_rd_guard g;
    mxml_node_t *e = cat_log_eve(code);
    // Dropping the node makes a hidden event end like an unknown one: dst empty, result 0.
    if (e && for_app && mxmlElementGetAttr(e, "excludeForApp")) e = nullptr;
    return app_info_cat_attr_copy(e, "type", dst, size, 0);
}

u32 app_info_log_eve_id_to_desc_str(char *dst, u32 size, u32 code)
{
    info_rd_guard g;
    return app_info_cat_attr_copy(cat_log_eve(code), "desc", dst, size, 1);
}

u32 app_info_log_res_id_to_str(char *dst, u32 size, u32 res)
{
    char id[16];
    snprintf(id, sizeof(id), "%u", res);
    info_rd_guard g;
    return app_info_cat_attr_copy(app_info_cat_item("LogResults", "LogResult", "id", id), "type", dst, size, 0);
}

u32 app_info_err_id_to_str(char *dst, u32 size, u32 code)
{
    char id[16];
    // Error ids are sought with at least three digits: code 7 looks for "007", code 1234 for
    // "1234".
    snprintf(id, sizeof(id), "%03u", code);
    info_rd_guard g;
    return app_info_cat_attr_copy(app_info_cat_item("Errors", "Error", "id", id), "desc", dst, size, 0);
}

static u32 cat_msg_get(const char *group, const char *elem, u32 msg_id, char *dst, u32 size)
{
    char id[16];
    // The number is written as signed, so msg_id 0xFFFFFFFF looks for "-1".
    snprintf(id, sizeof(id), "%d", static_cast<int>(msg_id));
    info_rd_guard g;
    return app_info_cat_attr_copy(app_info_cat_item(group, elem, "id", id), "desc", dst, size, 1);
}

u32 app_info_kbd_pdu_msg_retrieve(u32 msg_id, char *dst, u32 size)
{
    if (!cat_msg_get("KpadMessages", "KpadMessage", msg_id, dst, size)) return 0;
    // Success implies that dst was given and is terminated, so its length can be read. A message
    // whose text is empty also returns 0, the same as a failure.
    return static_cast<u32>(strlen(dst));
}

u32 app_info_vodrel_pdu_msg_retrieve(u32 msg_id, char *dst, u8 *len, u32 size)
{
    u32 ok = cat_msg_get("BusVodrelMessages", "BusVodrelMessage", msg_id, dst, size);
    if (len) *len = ok ? static_cast<u8>(strlen(dst)) : 0;
    return ok;
}

u32 app_info_bus_vodrel_pdu_msg_retrieve(u32 msg_id, char *dst, u32 size)
{
    if (!cat_msg_get("BusVodrelMessages", "BusVodrelMessage", msg_id, dst, size)) return 0;
    return static_cast<u32>(strlen(dst));
}

// A defaults lookup: <group>/<elem id="key"> attribute attr; dst "" on failure.
static u32 cat_def_eva(const char *group, const char *elem, const char *key, const char *attr, char *dst, u32 size)
{
    // The early return for an empty key bypasses app_info_cat_attr_copy, so dst has to be emptied
    // here first.
    if (dst && size) dst[0] = 0;
    if (!key || !key[0]) return 0;
    info_rd_guard g;
    return app_info_cat_attr_copy(app_info_cat_item(group, elem, "id", key), attr, dst, size, 0);
}

u32 app_info_lang_to_region_def_eva(const char *lang, char *dst, u32 size)
{
    return cat_def_eva("Languages", "Language", lang, "region_id", dst, size);
}

u32 app_info_region_to_timezone_def_eva(const char *region, char *dst, u32 size)
{
    return cat_def_eva("Regions", "Region", region, "timezone_id", dst, size);
}

u32 app_info_region_to_wifi_region_def_eva(const char *region, char *dst, u32 size)
{
    return cat_def_eva("Regions", "Region", region, "wifiregion_id", dst, size);
}

u32 app_info_timezone_to_gmt(const char *timezone, char *dst, u32 size)
{
    return cat_def_eva("Timezones", "Timezone", timezone, "gmt", dst, size);
}

// app_info_init installs this as mod_rtc_tz_gmt_hook. The lookup takes the read lock, so a thread
// holding the write lock must not call it.
int app_info_tz_gmt_hook(const char *zone_str, char *gmt_str, u32 size)
{
    return app_info_timezone_to_gmt(zone_str, gmt_str, size) ? 1 : 0;
}

u32 app_info_timezone_to_zone(const char *timezone, char *dst, u32 size)
{
    return cat_def_eva("Timezones", "Timezone", timezone, "zone", dst, size);
}

int app_info_tz_name_hook(const char *zone_str, char *name_str, u32 size)
{
    return app_info_timezone_to_zone(zone_str, name_str, size) ? 1 : 0;
}

u32 app_info_pstn_country_id_to_phy_id_eva(const char *country, u32 *phy_id)
{
    if (!country || !country[0] || !phy_id) return 0;
    info_rd_guard g;
    mxml_node_t *c = app_info_cat_item("PstnCountries", "PstnCountry", "id", country);
    const char *v = c ? mxmlElementGetAttr(c, "phy_id") : nullptr;
    // strtoul turns an empty text into 0 with end at the terminator, which the test of *end would
    // accept, so it is refused here.
    if (!v || !v[0]) return 0;
    char *end;
    unsigned long n = strtoul(v, &end, 10);
    if (*end || n > 0xFFFFFFFFul) return 0;
    *phy_id = static_cast<u32>(n);
    return 1;
}

u32 app_info_cen_name_def_get(char *dst, u32 size)
{
    info_rd_guard g;
    // The name comes from the fixed entry I0; if its desc is a text key, the result follows the
    // current language.
    return app_info_cat_attr_copy(app_info_cat_item("Installations", "Installation", "id", "I0"), "desc", dst, size, 1);
}
