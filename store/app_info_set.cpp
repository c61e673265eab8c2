// app_info_set.cpp: what the catalogue module keeps in the tables: the language file name and the
// version counters of the settings row, and the model counter rows of the catalogue's kinds.
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_info_int.h"
#include "store/store.h"

u32 app_info_lang_file_note(const char *name, u32 *ver)
{
    sys_guard g(SYS_MUTEX_DB);                  // one read-modify-write of the settings row
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) {
        my_printf("[INFO] app_info_lang_file_note: settings not read\n");
        return 0;
    }
    if (strcmp(set.lang_filename_str, name) != 0) set.kbd_lang_ver++;
    snprintf(set.lang_filename_str, sizeof(set.lang_filename_str), "%s", name);
    if (!app_db_set_save(&set)) {
        my_printf("[INFO] app_info_lang_file_note: settings not saved\n");
        return 0;
    }
    *ver = set.kbd_lang_ver;
    return 1;
}

u32 app_info_cfg_ver_bump(u32 kbd_too, u32 *cfg_ver, u32 *kbd_cfg_ver)
{
    sys_guard g(SYS_MUTEX_DB);
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) {
        my_printf("[INFO] app_info_cfg_all_upd: settings not read\n");
        return 0;
    }
    set.cfg_ver++;
    if (kbd_too) set.kbd_cfg_ver++;
    if (!app_db_set_save(&set)) {
        my_printf("[INFO] app_info_cfg_all_upd: settings not saved\n");
        return 0;
    }
    *cfg_ver = set.cfg_ver;
    *kbd_cfg_ver = set.kbd_cfg_ver;
    return 1;
}
