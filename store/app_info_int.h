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
