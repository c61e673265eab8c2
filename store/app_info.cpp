// app_info.cpp: loading the catalogue and the language file, the text-key index, translation of
// texts and of whole XML trees, and the configuration-version counters.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include "runtime/log.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/app_info_int.h"
#include "store/store.h"

namespace {
// The language texts by key (views into the language tree; first Item of a key wins).
typedef std::unordered_map<std::string_view, const char *> lang_index_t;
struct info_var_t {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;    // over both trees and the index
    lang_index_t *lang_index = nullptr;
};
info_var_t info_var;

mxml_node_t *info_lang_tree(void) { return static_cast<mxml_node_t *>(sys.info.lang_tree); }
mxml_node_t *info_catalog_tree(void) { return static_cast<mxml_node_t *>(sys.info.catalog_tree); }

// Converts one text of a loaded tree in place from UTF-8 to the panel's character set; a text that
// is not UTF-8 is emptied. 1 ok.
int info_text_conv(char *text)
{
    u32 len = static_cast<u32>(strlen(text));
    for (u32 i = 0; i < len; i++)
        if (static_cast<u8>(text[i]) >= 0x80) {
            if (util_pnl_utf8_to_str(text, len + 1, text, len)) return 1;
            text[0] = 0;
            return 0;
        }
    return 1;                                   // plain ASCII stays as it is
}

// Every opaque text and every attribute value of the tree, converted in place. The library keeps
// each value in its own heap block and a panel text is never longer than its UTF-8 form.
u32 info_tree_conv(mxml_node_t *top)
{
    u32 bad_cnt = 0;
    for (mxml_node_t *n = top; n; n = mxmlWalkNext(n, top, MXML_DESCEND)) {
        if (mxmlGetType(n) == MXML_OPAQUE) {
            const char *t = mxmlGetOpaque(n);
            if (t && !info_text_conv(const_cast<char *>(t))) bad_cnt++;
        } else if (mxmlGetType(n) == MXML_ELEMENT) {
            int cnt = mxmlElementGetAttrCount(n);
            for (int i = 0; i < cnt; i++) {
                const char *name;
                const char *v = mxmlElementGetAttrByIndex(n, i, &name);
                if (v && !info_text_conv(const_cast<char *>(v))) bad_cnt++;
            }
        }
    }
    return bad_cnt;
}

void info_xml_error(const char *msg) { my_printf("[INFO] xml: %s\n", msg); }

// Reads a whole file (size from the file system, one read) and parses it with opaque texts;
// the tree in the panel's character set, or NULL.
mxml_node_t *info_xml_file_load(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        my_printf("[INFO] info_xml_file_load: %s not opened\n", path.c_str());
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > (64 << 20)) {
        close(fd);
        my_printf("[INFO] info_xml_file_load: %s not a usable file\n", path.c_str());
        return nullptr;
    }
    u32 size = static_cast<u32>(st.st_size);
    char *buf = static_cast<char *>(my_malloc(size + 1));
    if (!buf) {
        close(fd);
        my_printf("[INFO] info_xml_file_load: no memory for %s\n", path.c_str());
        return nullptr;
    }
    ssize_t got = read(fd, buf, size);
    close(fd);
    if (got != static_cast<ssize_t>(size)) {
        my_free(buf);
        my_printf("[INFO] info_xml_file_load: %s not read\n", path.c_str());
        return nullptr;
    }
    buf[size] = 0;
    mxmlSetErrorCallback(info_xml_error);
    mxml_node_t *tree = mxmlLoadString(nullptr, buf, MXML_OPAQUE_CALLBACK);
    my_free(buf);
    if (!tree) {
        my_printf("[INFO] info_xml_file_load: %s refused, not XML\n", path.c_str());
        return nullptr;
    }
    if (u32 bad = info_tree_conv(tree))
        my_printf("[INFO] info_xml_file_load: %s: %u texts not UTF-8, emptied\n", path.c_str(), bad);
    return tree;
}

lang_index_t *info_lang_index_build(mxml_node_t *tree)
{
    auto *idx = new lang_index_t;
    for (mxml_node_t *n = mxmlFindElement(tree, tree, "Item", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, tree, "Item", nullptr, nullptr, MXML_DESCEND)) {
        const char *id = mxmlElementGetAttr(n, "id");
        const char *name = mxmlElementGetAttr(n, "name");
        if (id && name) idx->emplace(std::string_view(id), name);
    }
    return idx;
}

// The language file for lang: among the names of data/language/ that end in ".xml", hold
// "LANGUAGE_<LANG>" in any case and are at most 32 characters, the greatest in byte order.
std::string info_lang_file_choose(const char *lang)
{
    std::string pat = std::string("language_") + lang;
    for (char &c : pat) c = static_cast<char>(toupper(static_cast<u8>(c)));
    std::string best;
    DIR *d = opendir(APP_INFO_LANG_DIR);
    if (!d) return best;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > APP_INFO_LANG_NAME_MAX || name.size() < 4) continue;
        if (name.compare(name.size() - 4, 4, ".xml") != 0) continue;
        std::string up = name;
        for (char &c : up) c = static_cast<char>(toupper(static_cast<u8>(c)));
        if (up.find(pat) == std::string::npos) continue;
        if (name > best) best = name;
    }
    closedir(d);
    return best;
}

// Loads the language file for lang, recording its name and the keypad language version in the
// settings. The tree, or NULL.
mxml_node_t *info_lang_load(const char *lang)
{
    std::string name = info_lang_file_choose(lang);
    if (name.empty()) {
        my_printf("[INFO] info_lang_load: no language file for %s\n", lang);
        return nullptr;
    }
    std::string path = std::string(APP_INFO_LANG_DIR) + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;
    u32 ver;
    if (app_info_lang_file_note(name.c_str(), &ver)) sys.info.lang_ver = ver;
    return info_xml_file_load(path);
}

int info_catalog_present(void)
{
    DIR *d = opendir(APP_INFO_CATALOG_DIR);
    if (!d) return 0;
    int found = 0;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, APP_INFO_CATALOG_NAME) == 0) found = 1;
    closedir(d);
    return found;
}
}  // namespace

void app_info_rd_lock(void) { pthread_rwlock_rdlock(&info_var.lock); }
void app_info_rd_unlock(void) { pthread_rwlock_unlock(&info_var.lock); }

mxml_node_t *app_info_catalog_get(void)
{
    info_rd_guard g;
    return info_catalog_tree();
}

void app_info_cfg_ver_str_build(char *dst, u32 size, u32 cfg_ver)
{
    snprintf(dst, size, "0.%02u.%02u", (cfg_ver / 100) % 256, cfg_ver % 100);
}

u32 app_info_init(u32 load, const char *lang, u32 cfg_ver, u32 kbd_cfg_ver)
{
    if (!load) {
        pthread_rwlock_wrlock(&info_var.lock);
        if (info_lang_tree()) mxmlDelete(info_lang_tree());
        if (info_catalog_tree()) mxmlDelete(info_catalog_tree());
        sys.info.lang_tree = nullptr;
        sys.info.catalog_tree = nullptr;
        delete info_var.lang_index;
        info_var.lang_index = nullptr;
        pthread_rwlock_unlock(&info_var.lock);
        return 1;
    }
    // 1. the language (parsed outside the lock; the swap is one step under it)
    std::string code = lang ? lang : "";
    mxml_node_t *lang_tree = nullptr;
    if (!code.empty()) lang_tree = info_lang_load(code.c_str());
    if (!lang_tree && (!code.empty() || !info_lang_tree())) {
        lang_tree = info_lang_load(APP_INFO_LANG_DEF_STR);
        code = APP_INFO_LANG_DEF_STR;
    }
    if (!lang_tree && !info_lang_tree()) {
        my_printf("Impossibile caricare LANG_DEF_STR\n");
        return 0;
    }
    lang_index_t *idx = lang_tree ? info_lang_index_build(lang_tree) : nullptr;
    pthread_rwlock_wrlock(&info_var.lock);
    if (lang_tree) {
        if (info_lang_tree()) mxmlDelete(info_lang_tree());
        delete info_var.lang_index;
        sys.info.lang_tree = lang_tree;
        info_var.lang_index = idx;
        // 2. the code of the texts now loaded ("" keeps texts loaded before under no name)
        snprintf(sys.info.lang_str, sizeof(sys.info.lang_str), "%s", code.c_str());
    } else {
        my_printf("[INFO] app_info_init: language %s not loaded, texts kept\n", code.c_str());
    }
    pthread_rwlock_unlock(&info_var.lock);
    // 3. versions
    if (cfg_ver > sys.info.cfg_ver) sys.info.cfg_ver = cfg_ver;
    app_info_cfg_ver_str_build(sys.info.cfg_ver_str, sizeof(sys.info.cfg_ver_str), sys.info.cfg_ver);
    sys.info.kbd_cfg_ver = kbd_cfg_ver;
    mod_rtc_tz_gmt_hook = app_info_tz_gmt_hook;
    mod_rtc_tz_name_hook = app_info_tz_name_hook;
    // 4.-5. the catalogue
    if (!info_catalog_present()) {
        my_printf("[INFO] app_info_init: no catalogue %s%s\n", APP_INFO_CATALOG_DIR, APP_INFO_CATALOG_NAME);
        return 0;
    }
    mxml_node_t *cat = info_xml_file_load(std::string(APP_INFO_CATALOG_DIR) + APP_INFO_CATALOG_NAME);
    if (!cat) return 0;                        // a catalogue loaded before stays
    pthread_rwlock_wrlock(&info_var.lock);
    if (info_catalog_tree()) mxmlDelete(info_catalog_tree());
    sys.info.catalog_tree = cat;
    pthread_rwlock_unlock(&info_var.lock);
    mxml_node_t *c = mxmlFindElement(cat, cat, "Catalog", nullptr, nullptr, MXML_DESCEND);
    const char *ver = c ? mxmlElementGetAttr(c, "version") : nullptr;
    {
        sys_guard g(SYS_MUTEX_VER);
        my_printf("%s BBB %s %s\n", "app_info_init", ver ? ver : "", sys.local_ver.str[SYS_VER_CATALOG]);
    }
    return sys.info.lang_tree && sys.info.catalog_tree ? 1 : 0;
}

const char *app_info_text_get(const char *key)
{
    if (!key || !info_var.lang_index) return nullptr;
    auto it = info_var.lang_index->find(std::string_view(key));
    return it == info_var.lang_index->end() ? nullptr : it->second;
}

u32 app_info_str_lang_translate(const char *key, char *dst, u32 size)
{
    info_rd_guard g;
    const char *text = app_info_text_get(key);
    u32 len = text ? static_cast<u32>(strlen(text)) : 0;
    if (!text || len >= size) {
        if (dst && size) dst[0] = 0;
        return 0;
    }
    if (dst) memcpy(dst, text, len + 1);
    return static_cast<u8>(len);           // the length as one byte
}

static void info_node_apply(mxml_node_t *n)
{
    if (mxmlGetType(n) != MXML_ELEMENT) return;
    mxml_node_t *child = mxmlGetFirstChild(n);
    if (child) {
        if (mxmlGetType(child) == MXML_OPAQUE) {
            const char *t = mxmlGetOpaque(child);
            if (t && t[0] == '@')
                if (const char *text = app_info_text_get(t)) mxmlSetOpaque(child, text);
        } else if (mxmlGetType(child) == MXML_TEXT) {
            int ws;
            const char *t = mxmlGetText(child, &ws);
            if (t && t[0] == '@')
                if (const char *text = app_info_text_get(t)) mxmlSetText(child, ws, text);
        }
    }
    int cnt = mxmlElementGetAttrCount(n);
    for (int i = 0; i < cnt; i++) {
        const char *name;
        const char *v = mxmlElementGetAttrByIndex(n, i, &name);
        if (v && v[0] == '@')
            if (const char *text = app_info_text_get(v)) mxmlElementSetAttr(n, name, text);
    }
}

void app_info_xml_lang_apply(mxml_node_t *node)
{
    info_rd_guard g;
    if (!info_var.lang_index) return;
    // iterative: a deep tree from a client cannot exhaust the stack
    for (mxml_node_t *s = node; s; s = mxmlGetNextSibling(s)) {
        info_node_apply(s);
        for (mxml_node_t *n = mxmlWalkNext(s, s, MXML_DESCEND); n; n = mxmlWalkNext(n, s, MXML_DESCEND))
            info_node_apply(n);
    }
}

u32 app_info_cfg_all_upd(u32 kbd_too)
{
    u32 cfg_ver, kbd_cfg_ver;
    if (!app_info_cfg_ver_bump(kbd_too, &cfg_ver, &kbd_cfg_ver)) return 0;
    sys.info.cfg_changed_flg = 1;
    sys.info.cfg_ver = cfg_ver;
    app_info_cfg_ver_str_build(sys.info.cfg_ver_str, sizeof(sys.info.cfg_ver_str), cfg_ver);
    sys.info.kbd_cfg_ver = kbd_cfg_ver;
    return 1;
}
