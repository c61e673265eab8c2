// app_info_model.cpp: the catalogue's device kinds and models as device records, the model counter
// rows of the catalogue's kinds, and the renaming of built-in things after a language change.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_info_int.h"
#include "store/store.h"

namespace {
// The Model of a device's commercial code in its category's group of all models.
mxml_node_t *cat_model_by_commercial(const char *category, const char *commercial)
{
    // The category names its group of models by id, and the commercial code is searched only
    // inside that group. The node returned belongs to the catalogue tree, so the caller must keep
    // the read lock while using it.
    mxml_node_t *cat = app_info_cat_item("Categories", "Category", "id", category);
    const char *grp = cat ? mxmlElementGetAttr(cat, "ModelsGroup") : nullptr;
    if (!grp) return nullptr;
    return app_info_cat_find(app_info_cat_item("ModelsGroups", "ModelsGroup", "id", grp), "Model", "Commercial", commercial);
}

// Fills rec with the defaults of the kind and the model's names.
u32 cat_dev_fill(app_db_dev_rec_t *rec, const char *category, const char *subcategory, mxml_node_t *model)
{
    const char *com = mxmlElementGetAttr(model, "Commercial");
    const char *name = mxmlElementGetAttr(model, "name");
    if (!com || !name) return 0;
    // Without a record the call only answers whether the model has both names.
    if (!rec) return 1;
    // The defaults go in first, so that the model's code and name written below are what remains
    // in the record.
    app_db_dev_rec_getdef(rec, category, subcategory);
    snprintf(rec->model_str, sizeof(rec->model_str), "%s", com);
    const char *text = app_info_cat_text(name);
    u32 n = static_cast<u32>(strlen(text));
    // The limit counts bytes, and the smaller of 32 and the field's room wins, leaving space for
    // the terminator.
    if (n > 32) n = 32;
    if (n > sizeof(rec->name_str) - 1) n = sizeof(rec->name_str) - 1;
    memcpy(rec->name_str, text, n);
    rec->name_str[n] = 0;
    return 1;
}
}  // namespace

// Finds the model by its Phy code in the category's own group, then works back to the subcategory:
// the model's commercial code is looked for in the other groups, and the kind that refers to the
// group found is the answer. Any missing link gives 0 and leaves rec untouched. rec may be NULL to
// ask only whether the model resolves.
u32 app_info_brand_model_to_dev(const char *category, app_db_dev_rec_t *rec, const char *phy, u32 brand,
                                u32 any_brand)
{
    if (brand != APP_INFO_BRAND_DEF && !any_brand) return 0;
    if (!category || !phy) return 0;
    // Held to the return, because the group ids and the commercial code used below are pointers
    // into the tree.
    info_rd_guard g;
    mxml_node_t *cat = app_info_cat_item("Categories", "Category", "id", category);
    const char *cat_grp = cat ? mxmlElementGetAttr(cat, "ModelsGroup") : nullptr;
    if (!cat_grp) return 0;
    mxml_node_t *groups = app_info_cat_find(app_info_cat_root(), "ModelsGroups");
    mxml_node_t *model = app_info_cat_find(app_info_cat_find(groups, "ModelsGroup", "id", cat_grp), "Model", "Phy", phy);
    const char *com = model ? mxmlElementGetAttr(model, "Commercial") : nullptr;
    if (!com || !mxmlElementGetAttr(model, "name")) return 0;
    // the first other group holding the same commercial model names the subcategory's group
    const char *sub_grp = nullptr;
    // The walk resumes after the last group and stays under groups; it ends as soon as sub_grp is
    // set, so document order decides when several groups hold the model.
    for (mxml_node_t *grp = app_info_cat_find(groups, "ModelsGroup", "id"); grp && !sub_grp;
         grp = mxmlFindElement(grp, groups, "ModelsGroup", "id", nullptr, MXML_DESCEND)) {
        const char *id = mxmlElementGetAttr(grp, "id");
        // The category's own group holds the model already and would match itself, which says
        // nothing about the kind.
        if (strcmp(id, cat_grp) == 0) continue;
        if (app_info_cat_find(grp, "Model", "Commercial", com)) sub_grp = id;
    }
    if (!sub_grp) return 0;
    // The search runs the reference backwards: from a group's id to the subcategory whose
    // ModelsGroup attribute names it.
    mxml_node_t *sub = app_info_cat_find(app_info_cat_find(cat, "Subcategories"), "Subcategory", "ModelsGroup", sub_grp);
    const char *sub_id = sub ? mxmlElementGetAttr(sub, "id") : nullptr;
    if (!sub_id) return 0;
    return cat_dev_fill(rec, category, sub_id, model);
}

// The subcategory is given here, so its own group is searched directly and no commercial code is
// needed to find it. Only the default brand is accepted, with no way round it as in
// app_info_brand_model_to_dev.
u32 app_info_brand_model_subcat_to_dev(const char *category, const char *subcategory, app_db_dev_rec_t *rec,
                                       const char *phy, u32 brand)
{
    if (brand != APP_INFO_BRAND_DEF || !category || !subcategory || !phy) return 0;
    info_rd_guard g;
    mxml_node_t *sub = app_info_cat_subcategory(category, subcategory);
    const char *grp = sub ? mxmlElementGetAttr(sub, "ModelsGroup") : nullptr;
    if (!grp) return 0;
    mxml_node_t *model = app_info_cat_find(app_info_cat_item("ModelsGroups", "ModelsGroup", "id", grp), "Model", "Phy", phy);
    return model ? cat_dev_fill(rec, category, subcategory, model) : 0;
}

u32 app_info_brand_model_str_to_phy_str(const app_db_dev_rec_t *rec, char *dst, u32 size)
{
    if (!rec || !dst || !size) return 0;
    info_rd_guard g;
    // The final 0 copies the code as it stands in the catalogue; the description below passes 1 to
    // have its text in the current language.
    return app_info_cat_attr_copy(cat_model_by_commercial(rec->category_str, rec->model_str), "Phy", dst, size, 0);
}

u32 app_info_brand_model_str_to_description_str(const app_db_dev_rec_t *rec, char *dst, u32 size)
{
    if (!rec || !dst || !size) return 0;
    info_rd_guard g;
    return app_info_cat_attr_copy(cat_model_by_commercial(rec->category_str, rec->model_str), "description", dst, size, 1);
}

// Walks every kind of every category and makes sure each has its counter row. Rows already there
// count as success, so a repeated call adds only what is lacking. The first malformed entry or
// failed insert ends the walk with 0, and rows added before it are not taken back here.
u32 app_info_catalog_subcategory_to_dev_catalog(void)
{
    // The read lock spans the inserts as well, since cat_id and sub_id point into the tree.
    info_rd_guard g;
    mxml_node_t *cats = app_info_cat_find(app_info_cat_root(), "Categories");
    if (!cats) return 0;
    for (mxml_node_t *cat = app_info_cat_find(cats, "Category"); cat;
         cat = mxmlFindElement(cat, cats, "Category", nullptr, nullptr, MXML_DESCEND)) {
        const char *cat_id = mxmlElementGetAttr(cat, "id");
        mxml_node_t *subs = app_info_cat_find(cat, "Subcategories");
        if (!cat_id || !subs) {
            my_printf("[INFO] app_info_catalog_subcategory_to_dev_catalog: category without id or kinds\n");
            return 0;
        }
        for (mxml_node_t *sub = app_info_cat_find(subs, "Subcategory"); sub;
             sub = mxmlFindElement(sub, subs, "Subcategory", nullptr, nullptr, MXML_DESCEND)) {
            const char *sub_id = mxmlElementGetAttr(sub, "id");
            if (!sub_id) {
                my_printf("[INFO] app_info_catalog_subcategory_to_dev_catalog: kind without id in %s\n", cat_id);
                return 0;
            }
            if (!app_info_dev_catalog_add(cat_id, sub_id)) return 0;
        }
    }
    return 1;
}


u32 app_info_dev_catalog_add(const char *category, const char *subcategory)
{
    u32 n;
    // The count itself is not used; the call serves to learn whether the row exists.
    if (app_db_dev_catalog_cnt_get(category, subcategory, &n)) return 1;
    app_db_dev_catalog_rec_t rec;
    app_db_dev_catalog_rec_getdef(&rec);
    snprintf(rec.category_str, sizeof(rec.category_str), "%s", category);
    snprintf(rec.subcategory_str, sizeof(rec.subcategory_str), "%s", subcategory);
    if (!app_db_dev_catalog_rec_insert(&rec)) {
        my_printf("[INFO] app_info_dev_catalog_add: %s/%s not added\n", category, subcategory);
        return 0;
    }
    return 1;
}

// ---- renaming after a language change ----
namespace {
// The default name of a catalogue model (category ALARM, the maker's brand) into name (33 bytes).
u32 lang_model_name(const char *phy, char *name)
{
    app_db_dev_rec_t def;
    // def is filled only when this succeeds, so name is left unwritten on 0 and callers must test
    // the result first.
    if (!app_info_brand_model_to_dev("ALARM", &def, phy, APP_INFO_BRAND_DEF, 0)) return 0;
    memcpy(name, def.name_str, sizeof(def.name_str));
    return 1;
}

// Writes name into the device when it differs.
void lang_dev_rename(app_db_dev_rec_t &dev, const char *name)
{
    // An unchanged name costs no database write, so applying the same language again leaves the
    // row alone.
    if (strncmp(dev.name_str, name, sizeof(dev.name_str)) == 0) return;
    size_t n = strnlen(name, sizeof(dev.name_str) - 1);    // names are cut to the record's field
    memcpy(dev.name_str, name, n);
    dev.name_str[n] = 0;
    if (!app_db_dev_rec_update(&dev, nullptr))
        my_printf("[INFO] app_info_lang_apply: device %u not renamed\n", dev.id);
}

// The live devices of a group (the main row and its channels).
std::vector<app_db_dev_rec_t> lang_group_get(u32 parent_id)
{
    // An empty list stands for a failed query as well as for a group without live devices. The
    // rows are collected and the query freed before returning, so callers can update devices with
    // no query of this function open.
    std::vector<app_db_dev_rec_t> devs;
    char where[64];
    my_sprintf(where, "parent_id = %u AND del_flg = 0", parent_id);
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "ord ASC", 0, 0, &q)) return devs;
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) devs.push_back(d);
    svc_db_qres_free(&q);
    return devs;
}

// A text of the current language cut to the 32 characters of a device name.
std::string lang_text32(const char *key)
{
    char buf[33];
    app_info_str_lang_translate(key, buf, sizeof(buf));
    return buf;
}
}  // namespace

// Each step stands alone: a device or text that is not found leaves its old name and the next step
// goes on. Failed device updates are only logged, and the result is 1 in either case.
u32 app_info_lang_apply(void)
{
    // 1. the built-in scenes (first scene of each tag)
    static const char *const scene_tag[3] = {"S1", "S2", "S3"};
    // Paired by index with scene_tag above; both must keep the same order and length.
    static const char *const scene_key[3] = {"@SCENE_S1_MEDIC_ID", "@SCENE_S2_PANIC_ID", "@SCENE_S3_RAPINA_ID"};
    for (u32 i = 0; i < 3; i++) {
        char label[65];
        if (!app_info_str_lang_translate(scene_key[i], label, sizeof(label))) continue;
        // The order matters: the first ? takes the label and the second the tag, while ?1 at the
        // end of the statement uses the label again.
        svc_db_bind_t b[2] = {svc_db_bind_text(label), svc_db_bind_text(scene_tag[i])};
        u32 n = 0;
        // The comparison with the label makes n 0 when the name is already right, so
        // app_info_cfg_all_upd runs only after a real change.
        if (svc_db_conn_exec(SVC_DB_FILE, "UPDATE tbl_scene SET name_str = ? WHERE id = (SELECT id FROM tbl_scene "
                             "WHERE tag_str = ? ORDER BY id LIMIT 1) AND name_str <> ?1", b, 2, &n) && n == 1)
            app_info_cfg_all_upd(0);
    }
    char name[33];
    app_db_dev_rec_t dev;
    // 2. the landline and the modem
    if (app_db_dev_unique_info_get(&dev, "ALARM", "ALA005") && lang_model_name("PSTN", name)) lang_dev_rename(dev, name);
    // Type 3 takes the model GSM4G, every other value GSM.
    if (app_db_dev_unique_info_get(&dev, "ALARM", "ALA004") && lang_model_name(sys.gsm_hw_type == 3 ? "GSM4G" : "GSM", name))
        lang_dev_rename(dev, name);
    // 3. the Wi-Fi interface and its children
    if (app_db_dev_unique_info_get(&dev, "ALARM", "ALA102") && lang_model_name("WIFI", name))
        for (app_db_dev_rec_t &d : lang_group_get(dev.parent_id)) lang_dev_rename(d, name);
    // 4. the wired interface and its lines
    if (app_db_dev_unique_info_get(&dev, "ALARM", "ALA020")) {
        char board[33];
        // Kept as a flag because only the row with ord 0 needs the board's name; the lines are
        // still renamed when the model is not found.
        u32 board_ok = lang_model_name("0xF0", board);
        // The texts are fetched once as own copies, before the loop over the group.
        std::string in = lang_text32("@MSG_WIRE_IN_ID"), out = lang_text32("@MSG_WIRE_OUT_ID");
        std::string key = lang_text32("@MSG_WIRE_KEY_ID");
        for (app_db_dev_rec_t &d : lang_group_get(dev.parent_id)) {
            char n[64];
            if (d.ord == 0) {
                if (!board_ok) continue;
                snprintf(n, sizeof(n), "%s", board);
            } else if (d.ord >= 1 && d.ord <= 8) {
                // The first eight inputs carry their ord as number: ord 3 becomes the input text
                // followed by 3.
                snprintf(n, sizeof(n), "%s %u", in.c_str(), d.ord);
            } else if (d.ord >= 12 && d.ord <= 19) {
                // The second set of inputs repeats the numbers 1 to 8 with a "b": ord 12 gives 1b,
                // ord 19 gives 8b.
                snprintf(n, sizeof(n), "%s %ub", in.c_str(), d.ord - 11);
            } else if (d.ord == 9 || d.ord == 10) {
                // The two outputs lie between the input ranges: ord 9 gives 1, ord 10 gives 2.
                snprintf(n, sizeof(n), "%s %u", out.c_str(), d.ord - 8);
            } else if (d.ord == 11) {
                snprintf(n, sizeof(n), "%s", key.c_str());
            } else {
                // An ord outside 0 to 19 has no built-in name and keeps what it has.
                continue;
            }
            // A text of 32 characters plus " 8b" makes 35, which fits n before the cut. On a
            // shorter name this writes behind the terminator and changes nothing.
            n[32] = 0;                          // the 32 characters of name_str
            lang_dev_rename(d, n);
        }
    }
    // 5. the bus interface
    if (app_db_dev_unique_info_get(&dev, "ALARM", "ALA050") && lang_model_name("0xF1", name)) lang_dev_rename(dev, name);
    return 1;
}
