// app_info_model.cpp: the catalogue's device kinds and models as device records, the model counter
// rows of the catalogue's kinds, and the renaming of built-in things after a language change.
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_info_int.h"
#include "store/store.h"

namespace {
// The Model of a device's commercial code in its category's group of all models.
mxml_node_t *cat_model_by_commercial(const char *category, const char *commercial)
{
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
    if (!rec) return 1;
    app_db_dev_rec_getdef(rec, category, subcategory);
    snprintf(rec->model_str, sizeof(rec->model_str), "%s", com);
    const char *text = app_info_cat_text(name);
    u32 n = static_cast<u32>(strlen(text));
    if (n > 32) n = 32;
    if (n > sizeof(rec->name_str) - 1) n = sizeof(rec->name_str) - 1;
    memcpy(rec->name_str, text, n);
    rec->name_str[n] = 0;
    return 1;
}
}  // namespace

u32 app_info_brand_model_to_dev(const char *category, app_db_dev_rec_t *rec, const char *phy, u32 brand,
                                u32 any_brand)
{
    if (brand != APP_INFO_BRAND_DEF && !any_brand) return 0;
    if (!category || !phy) return 0;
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
    for (mxml_node_t *grp = app_info_cat_find(groups, "ModelsGroup", "id"); grp && !sub_grp;
         grp = mxmlFindElement(grp, groups, "ModelsGroup", "id", nullptr, MXML_DESCEND)) {
        const char *id = mxmlElementGetAttr(grp, "id");
        if (strcmp(id, cat_grp) == 0) continue;
        if (app_info_cat_find(grp, "Model", "Commercial", com)) sub_grp = id;
    }
    if (!sub_grp) return 0;
    mxml_node_t *sub = app_info_cat_find(app_info_cat_find(cat, "Subcategories"), "Subcategory", "ModelsGroup", sub_grp);
    const char *sub_id = sub ? mxmlElementGetAttr(sub, "id") : nullptr;
    if (!sub_id) return 0;
    return cat_dev_fill(rec, category, sub_id, model);
}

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
    return app_info_cat_attr_copy(cat_model_by_commercial(rec->category_str, rec->model_str), "Phy", dst, size, 0);
}

u32 app_info_brand_model_str_to_description_str(const app_db_dev_rec_t *rec, char *dst, u32 size)
{
    if (!rec || !dst || !size) return 0;
    info_rd_guard g;
    return app_info_cat_attr_copy(cat_model_by_commercial(rec->category_str, rec->model_str), "description", dst, size, 1);
}

u32 app_info_catalog_subcategory_to_dev_catalog(void)
{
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
