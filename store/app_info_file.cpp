// app_info_file.cpp: small file services tied to the language: voice-message presence, removal of
// the custom voice files, and the newest backup directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_info.h"

// Works on recordings and backup folders straight from the file system and keeps no state between
// calls. A voice message is looked for first among the custom recordings and then in the folder of
// the current language, so a custom file hides the built-in one. Removal goes through the same
// custom folder, and the backup search compares directory names only.
static const char *const INFO_AUD_CUSTOM_DIR = "custom/audio/wav";

u32 app_info_aud_present_tst(u32 msg_num, u32 *sec)
{
    char path[96];
    struct stat st;
    // The number is padded to five digits: message 42 is custom/audio/wav/00042.wav.
    snprintf(path, sizeof(path), "%s/%05u.wav", INFO_AUD_CUSTOM_DIR, msg_num);
    int found = stat(path, &st) == 0;
    if (!found) {
        char lang[sizeof(sys.info.lang_str)];
        snprintf(lang, sizeof(lang), "%s", sys.info.lang_str);
        // the language code becomes a path part: only a plain code is accepted
        bool plain = lang[0] != 0;
        for (const char *p = lang; *p; p++)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || *p == '-')) plain = false;
        if (plain) {
            snprintf(path, sizeof(path), "data/audio/wav/%s/%05u.wav", lang, msg_num);
            found = stat(path, &st) == 0;
        }
    }
    // The division drops the remainder, so a recording shorter than one second gives 0 seconds
    // although it is found. st holds a file's size only after a successful stat, hence the test of
    // found.
    if (sec) *sec = found ? static_cast<u32>(st.st_size / APP_INFO_AUD_BYTES_PER_SEC) : 0;
    return found ? 1 : 0;
}

u32 app_info_audio_kill(void)
{
    DIR *d = opendir(INFO_AUD_CUSTOM_DIR);
    if (!d) return 1;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.find(".wav") == std::string::npos || name.size() < 4) continue;
        std::string num = name.substr(0, name.size() - 4);
        // 00042.wav gives 42 and is removed, 10500.wav stays. A name that does not start with a
        // number gives 0 and is removed too.
        long n = strtol(num.c_str(), nullptr, 10);
        if (n >= 10000 && n <= 19999) continue;         // the installer's own recordings stay
        std::string path = std::string(INFO_AUD_CUSTOM_DIR) + "/" + name;
        if (unlink(path.c_str()) != 0)
            my_printf("[INFO] app_info_audio_kill: %s not removed\n", name.c_str());
    }
    closedir(d);
    return 1;
}

u32 app_info_restore_best_dir_retrieve(const char *path, char *name, u32 size)
{
    if (!path || !name || !size) return 0;
    name[0] = 0;
    DIR *d = opendir(path);
    if (!d) return 0;
    std::string best = "00000000000000";
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // Names compare as text, which is order in time for stamps of equal length:
        // "20240102000000" beats "20231231235959". "." and ".." sort below the zeros and drop out
        // here.
        if (n <= best) continue;
        struct stat st;
        std::string full = std::string(path) + "/" + n;
        if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        best = n;
    }
    closedir(d);
    // A name needs room for its terminator, so 14 characters need size 15; otherwise name stays
    // empty.
    if (best == "00000000000000" || best.size() >= size) return 0;
    memcpy(name, best.c_str(), best.size() + 1);
    return 1;
}
