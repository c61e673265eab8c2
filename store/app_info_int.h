// app_info_int.h: internals of the catalogue and language module (store/ only, and tests).
#pragma once
#include <pthread.h>
#include "store/app_info.h"

struct info_rd_guard {              // the trees' read lock for one lookup
    info_rd_guard() { app_info_rd_lock(); }
    ~info_rd_guard() { app_info_rd_unlock(); }
    info_rd_guard(const info_rd_guard &) = delete;
    info_rd_guard &operator=(const info_rd_guard &) = delete;
};

// The current language's text of a key, NULL when unknown; caller holds the read lock.
const char *app_info_text_get(const char *key);

// Settings side (app_info_set.cpp). Records the language file name loaded and raises the keypad
// language version when it differs from the last one; *ver the version (1 when read and saved).
u32 app_info_lang_file_note(const char *name, u32 *ver);
// Adds 1 to the settings' cfg_ver (and kbd_cfg_ver when kbd_too) and saves; the new values.
u32 app_info_cfg_ver_bump(u32 kbd_too, u32 *cfg_ver, u32 *kbd_cfg_ver);
// Adds the model counter row of a catalogue kind when the counter table lacks it; 1 ok.
u32 app_info_dev_catalog_add(const char *category, const char *subcategory);

// Catalogue helpers (app_info_cat.cpp); the caller holds the read lock.
mxml_node_t *app_info_cat_root(void);
// The first <elem> (with attr, equal to value when given) under top, in document order.
mxml_node_t *app_info_cat_find(mxml_node_t *top, const char *elem, const char *attr = nullptr,
                               const char *value = nullptr);
mxml_node_t *app_info_cat_item(const char *group, const char *elem, const char *attr, const char *value);
mxml_node_t *app_info_cat_subcategory(const char *category, const char *subcategory);
u32 app_info_cat_copy(const char *text, char *dst, u32 size);       // dst "" when it does not fit
// A catalogue text in the current language: a known key's text, else the text itself.
const char *app_info_cat_text(const char *text);
u32 app_info_cat_attr_copy(mxml_node_t *n, const char *attr, char *dst, u32 size, u32 translate);
