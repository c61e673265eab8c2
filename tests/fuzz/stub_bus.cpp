// stub_bus.cpp: the store, messages and keypad handlers around the bus report decoder, for its
// fuzz target only. A serial's low two bits give the kind of the stored device it names (none,
// the interface, a keypad, a detector); the handlers a report reaches read every byte they are
// given, so that the sanitizer sees any attribute that passes its report.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "devices/mod_bus.h"
#include "runtime/log.h"
#include "runtime/mod.h"

u32 fuzz_bus_sink;                  // seen from outside: the reads are kept
namespace {
u32 kind_of(const app_db_dev_rec_t *d) { return d->id & 3; }
void touch(const mod_rf_attr_t *at)
{
    for (u32 i = 0; i < at->len; i++) fuzz_bus_sink += at->val[i];
}
}   // namespace

char *my_sprintf_n(char *buf, u32 size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return buf;
}
int mod_send_len(u32, u32, const void *par, u32 par_len)
{
    const u8 *p = static_cast<const u8 *>(par);
    for (u32 i = 0; p && i < par_len; i++) fuzz_bus_sink += p[i];
    return 1;
}
u32 svc_db_exec(const char *, u32 *) { return 1; }
int cen_term_ind(u32, const char *, const void *, u32) { return 1; }
int mod_cen_dev_test(const app_db_dev_rec_t *) { return 0; }

// "... sn_str = '%08X' ...": the serial from the query.
u32 bus_dev_first_get(const char *where, app_db_dev_rec_t *rec)
{
    const char *p = strstr(where, "sn_str = '");
    unsigned sn = 0;
    if (!p || sscanf(p + 10, "%8X", &sn) != 1 || (sn & 3) == 0) return 0;
    *rec = {};
    rec->id = sn;
    snprintf(rec->sn_str, sizeof(rec->sn_str), "%08X", sn);
    snprintf(rec->category_str, sizeof(rec->category_str), "ALARM");
    snprintf(rec->subcategory_str, sizeof(rec->subcategory_str), (sn & 4) ? "ALA039" : "ALA030");
    rec->ena_flg = (sn >> 3) & 1;
    rec->chime = (sn >> 4) & 1;
    rec->par.sen.bus_alarm_mode = static_cast<u8>((sn >> 5) & 3);
    return 1;
}
u32 app_db_dev_sn_rd(u32 sn, app_db_dev_rec_t *rec)
{
    char where[32];
    snprintf(where, sizeof(where), "sn_str = '%08X'", sn);
    return bus_dev_first_get(where, rec);
}
u32 app_db_dev_rec_update(app_db_dev_rec_t *, u32 *changed)
{
    if (changed) *changed = 1;
    return 1;
}
u32 app_info_dev_bus_ifa_tst(const app_db_dev_rec_t *d) { return kind_of(d) == 1; }
u32 app_info_dev_bus_vodrel_tst(const app_db_dev_rec_t *d) { return kind_of(d) == 2; }
u32 app_info_dev_bus_devices_tst(const app_db_dev_rec_t *d) { return kind_of(d) >= 2; }
u32 app_db_dev_alarm_mode_24h_tst(u32 mode) { return mode & 1; }
u32 app_cen_exe_alarm_kind_of_mode(u32 mode) { return mode % 8; }
void bus_dev_act_send(const app_db_dev_rec_t *dev, u32 bit, u32 on) { fuzz_bus_sink += dev->id + bit + on; }
void bus_kbd_attr(const app_db_dev_rec_t *, const mod_rf_attr_t *at) { touch(at); }
void bus_kbd_text_req(const app_db_dev_rec_t *, const mod_rf_attr_t *at) { touch(at); }
