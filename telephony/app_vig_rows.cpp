// app_vig_rows.cpp: the rows of the runtime notification queues as text, for the simulated
// board's "queue" command (installed by the start-up through plat_queue_rows_set). One line a row,
// "column=value" by column order; a value with a space, a quotation mark or a backslash, or an
// empty one, is quoted ("..." with \" and \\), other bytes outside printable ASCII as \xNN.
#include <cstdio>
#include <cstring>
#include <string>
#include "telephony/telephony.h"
#include "store/store.h"

namespace {
struct rows_queue_t {
    const char *name;           // the command's word
    const char *sql;            // fixed text: no outside input reaches it
};
const rows_queue_t ROWS_QUEUE_TBL[] = {
    {.name = "vig", .sql = "SELECT * FROM tbl_exe_vig ORDER BY ord ASC, id ASC"},
    {.name = "sms", .sql = "SELECT * FROM tbl_exe_sms ORDER BY id ASC"},
    {.name = "vox", .sql = "SELECT * FROM tbl_exe_vox ORDER BY id ASC"},
    {.name = "email", .sql = "SELECT * FROM tbl_exe_email ORDER BY id ASC"},
    {.name = "push", .sql = "SELECT * FROM tbl_exe_push ORDER BY id ASC"},
};

void rows_value_put(std::string *out, const char *v, u32 len)
{
    bool quote = len == 0;
    for (u32 i = 0; i < len && !quote; i++) quote = v[i] == ' ' || v[i] == '"' || v[i] == '\\';
    if (quote) *out += '"';
    for (u32 i = 0; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char h[5];
            snprintf(h, sizeof(h), "\\x%02X", c);
            *out += h;
        } else {
            *out += static_cast<char>(c);
        }
    }
    if (quote) *out += '"';
}

int rows_line_cb(void *rec, u32 col_cnt, const char *const *name, const char *const *text, const u32 *len)
{
    std::string *out = static_cast<std::string *>(rec);
    for (u32 i = 0; i < col_cnt; i++) {
        if (i) *out += ' ';
        *out += name[i] ? name[i] : "?";
        *out += '=';
        if (text[i]) rows_value_put(out, text[i], len[i]);
        else *out += "NULL";
    }
    *out += '\n';
    return 1;
}
}   // namespace

int app_vig_queue_rows(const char *queue, std::string *out)
{
    if (!queue || !out) return 0;
    const rows_queue_t *q = nullptr;
    for (const auto &x : ROWS_QUEUE_TBL)
        if (strcmp(x.name, queue) == 0) q = &x;
    if (!q) return 0;
    // one transaction: the rows as they were at one moment, while the modules go on queueing
    if (!svc_db_ram_transaction_start()) return 0;
    svc_db_qres_t res = nullptr;
    u32 ok = svc_db_ram_query(q->sql, &res);
    while (ok && svc_db_ram_fetch(rows_line_cb, out, &res)) {}
    if (ok && svc_db_qres_err_tst(res)) ok = 0;
    svc_db_qres_free(&res);
    return svc_db_ram_transaction_stop(ok) && ok;
}
