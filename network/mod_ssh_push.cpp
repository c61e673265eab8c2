// mod_ssh_push.cpp: MOD_SSH's push thread: the queued app pushes (sent twice, on the two push
// paths, then removed whatever the answers), the periodic status log to the push service, and
// the plant-sharing state asked of the cloud web service; the share request of the utility page.
#include <openssl/sha.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include "engine/engine.h"
#include "network/mod_cloud.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "runtime/util.h"
#include "telephony/telephony.h"

namespace {
// The encoder is called twice: with a null buffer it only reports the needed length in n, then it
// fills a string of that size. If the second call fails the result is an empty string, so a
// parameter built from it goes out with no value.
std::string url_enc(const std::string &s)
{
    u32 n = 0;
    util_url_encode(nullptr, 0, &n, s.data(), static_cast<u32>(s.size()));
    std::string o(n, '\0');
    if (!util_url_encode(o.data(), n, &n, s.data(), static_cast<u32>(s.size()))) return "";
    return o;
}

// Joins user and password as "user:password" and encodes them in base64, the credential form of
// HTTP basic authentication. It uses the same measure-then-fill pair of calls as url_enc.
std::string basic_auth(const mod_ssh_cfg_t &c)
{
    const std::string up = std::string(c.push_user_str) + ":" + c.push_pwd_str;
    u32 n = 0;
    util_base64_encode(nullptr, 0, &n, up.data(), static_cast<u32>(up.size()));
    std::string o(n, '\0');
    if (!util_base64_encode(o.data(), n, &n, up.data(), static_cast<u32>(up.size()))) return "";
    return o;
}

u32 tunnel0_running(void) { return __atomic_load_n(&ssh_var.tun[0].status, __ATOMIC_ACQUIRE) == 3; }

// The first user of role 1 (the installer); 1 when read.
u32 installer_get(app_db_user_rec_t *u)
{
    // Starts as null and is freed on both outcomes, so a failed select and a failed fetch leave
    // through the same release.
    svc_db_qres_t q = nullptr;
    const u32 ok = app_db_user_rec_select(0, "role = 1", "id ASC", 0, 1, &q) && app_db_user_rec_fetch(u, &q);
    svc_db_qres_free(&q);
    return ok;
}

// Sends one queued row twice. With no path in the configured URL the requests go to the two
// default scripts in turn; with a configured path, both go to that same path.
void push_send(const mod_ssh_cfg_t &c, const app_db_exe_zel_push_rec_t &row)
{
    std::string text = row.message_str;
    // Works on a copy, so the row keeps its spaces. "ZONE 1 OPEN" is sent as "ZONE_1_OPEN", and
    // the URL encoder then meets no spaces.
    for (char &ch : text)
        if (ch == ' ') ch = '_';
    std::string host, path;
    ssh_push_url_split(c.push_url_str, &host, &path);
    const std::string auth = basic_auth(c);
    for (const char *def : {"/pushbq.php?", "/pushbq415.php?"}) {
        const std::string p = ssh_push_path(path.empty() ? def : path.c_str(), c.code_str, c.pwd_str, text.c_str());
        std::string answ;
        const int ok = ssh_io_get()->req(host.c_str(), c.push_port, c.push_tls_flg, p.c_str(), auth.c_str(), &answ);
        const bool sent = ok && cloud_answ_push_ok_tst(answ.data(), static_cast<u32>(answ.size()));
        // The path carries the plant code and password in its query, so it passes through
        // cloud_path_log before it is printed.
        my_printf("[SSH ] push %u on %s: %s\n", row.id, cloud_path_log(p.c_str()).c_str(), sent ? "delivered" : "lost");
    }
    if (!row.silent_flg) app_monitor_set("@ALERT_PUSH_SENT_OK_ID", nullptr, nullptr);
    // Removal does not depend on sent: a lost push is not tried again, and the next call of
    // ssh_push_second can move on to another row.
    app_db_exe_zel_push_rec_delete(&row.id);
}

void status_log(const mod_ssh_cfg_t &c)
{
    u64 disk = 0, disk_free = 0, ram = 0, ram_free = 0;
    u32 up = 0;
    char ver[160] = "";
    // If the system figures or the version cannot be read, nothing is sent this time; the caller
    // has already restarted its counter, so the next try comes a full period later.
    if (!prog_stat_info_get(&disk, &disk_free, &ram, &ram_free, &up) || !prog_zel_ver_get(ver)) return;
    char info[400], mac[18];
    snprintf(info, sizeof(info), "MMC_SIZE: %llu, MMC_FREE: %llu, RAM_SIZE: %llu, RAM_FREE: %llu, UP_TIME: %lu, VERSION: %s",
             static_cast<unsigned long long>(disk), static_cast<unsigned long long>(disk_free),
             static_cast<unsigned long long>(ram), static_cast<unsigned long long>(ram_free),
             static_cast<unsigned long>(up), ver);
    app_db_dev_rec_t w;
    ssh_mac_fmt(app_db_dev_unique_info_get(&w, "ALARM", "ALA102") ? w.sn_str : "", mac);
    const std::string p = std::string("/hxburglar/log.php?name=BQ415_PLANTCODE:") + c.code_str + "_MAC:" + mac +
                          "&info=" + url_enc(info);
    std::string host, path, answ;
    // Just the host is used from the push URL here. The path from the split is ignored, because
    // the log script has its own fixed path.
    ssh_push_url_split(c.push_url_str, &host, &path);
    ssh_io_get()->req(host.c_str(), c.push_port, c.push_tls_flg, p.c_str(), basic_auth(c).c_str(), &answ);
}

// Resolves the pending share state 2 into the cloud's answer. Each early return leaves the state
// at 2, which makes ssh_push_second call this again.
void share_query(const mod_ssh_cfg_t &c)
{
    app_db_user_rec_t u;
    if (!installer_get(&u)) return;
    const std::string p = std::string("/velstra2.0/API/isPlantSharedWithEmail.php?plantcode=") + url_enc(c.code_str) +
                          "&email=" + url_enc(u.email_str);
    std::string answ;
    if (!ssh_io_get()->req(c.api_host_str, c.api_port, c.api_tls_flg, p.c_str(), nullptr, &answ)) return;
    const int sh = cloud_answ_share_get(answ.data(), static_cast<u32>(answ.size()));
    if (sh < 0) return;                     // asked again next second
    const u32 st = static_cast<u32>(sh);
    // The exchange hands back the previous state, so the status indication goes out only on a
    // change. With 2 stored and an answer of 1, the old value 2 differs from 1 and the indication
    // is sent.
    if (__atomic_exchange_n(&ssh_var.share_st, st, __ATOMIC_ACQ_REL) != st) mod_ssh_status_ind(1);
}
}   // namespace

// Splits "host/p.php" into "host" and "/p.php?". A URL without a slash gives an empty path, which
// push_send takes as the sign to use its defaults; a null URL empties both parts.
void ssh_push_url_split(const char *url, std::string *host, std::string *path)
{
    const std::string u = url ? url : "";
    const size_t s = u.find('/');
    *host = u.substr(0, s);
    path->clear();
    if (s == std::string::npos) return;
    *path = u.substr(s);
    // ssh_push_path appends "code=" directly, so the path needs the question mark. A path that
    // already has one is left as it is.
    if (path->find('?') == std::string::npos) *path += "?";
    // The limit of 64 counts the added question mark, so a 64-character path without one is
    // dropped.
    if (path->size() > 64) path->clear();   // too long: the default paths
}

std::string ssh_push_path(const char *path, const char *code, const char *pwd, const char *text)
{
    return std::string(path) + "code=" + url_enc(code) + "&password=" + url_enc(pwd) + "&m=" + url_enc(text);
}

// Builds the signed share request. The hex SHA-256 of code and password is hashed again with the
// time and the suffix, so the URL carries the final hash and not the password. Both inputs are
// lowercased: code "Ab1" with password "Xy" is hashed as "ab1xy". The ts parameter must be the
// same number that went into the hash.
std::string ssh_share_path(const char *code, const char *pwd, const char *email, u64 ts_ms, const char *suffix, u32 add)
{
    auto lower = [](std::string s) {
        for (char &ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    auto sha256_hex = [](const std::string &s) {
        u8 d[SHA256_DIGEST_LENGTH];
        char h[2 * SHA256_DIGEST_LENGTH + 1];
        SHA256(reinterpret_cast<const u8 *>(s.data()), s.size(), d);
        cloud_hex(d, sizeof(d), h);
        return std::string(h);
    };
    const std::string first = sha256_hex(lower(std::string(code) + pwd));
    const std::string hash = sha256_hex(lower(first + "|" + std::to_string(ts_ms) + "|" + suffix));
    return std::string("/velstra2.0/API/getinfoAPP.php?command=") +
           (add ? "share-with-user-by-plantcode" : "remove-share-with-user-by-plantcode") +
           "&plantcode=" + url_enc(code) + "&ts=" + std::to_string(ts_ms) + "&share-with-user-email=" + url_enc(email) +
           "&hash=" + hash;
}

int mod_ssh_push_put(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                     u32 silent_flg, const app_db_user_rec_t *user)
{
    if (!tunnel0_running()) {
        const u32 n = util_pnl_area_cnt_get();
        // Three areas give (1 << 3) - 1 = 7, one bit per area. The count of 32 has its own case
        // because shifting a 32-bit value by 32 is undefined.
        app_db_exe_zel_push_flush(n >= 32 ? 0xffffffffu : (1u << n) - 1);     // every existing area
        MY_PRINTF_LIM("[SSH ] mod_ssh_push_put: tunnel down, kind %u areas %08X dropped (silent %u)\n", kind, area_msk,
                      silent_flg);
        return 0;
    }
    mod_ssh_cfg_t c;
    ssh_cfg_get(0, &c);
    if (!(app_sms_kind_bit(kind) & c.push_msk)) {
        my_printf_pri(MY_PRINTF_PRI_3, "[SSH ] mod_ssh_push_put: kind %u not in the push mask %08X\n", kind, c.push_msk);
        return 0;
    }
    const u32 due = ssh_io_get()->now() + delay_sec;
    struct tm tm;
    // The local time is turned back into seconds as if it were UTC, and serves the message text
    // alone. The queue keeps the unshifted due time in r.ts. If the conversion fails, the text
    // uses due as well.
    const u32 local_due = mod_rtc_ts_to_local_tm(due, &tm) ? static_cast<u32>(timegm(&tm)) : due;
    app_db_exe_zel_push_rec_t r = {};
    app_sms_msg_eve_build(kind, dev, area_msk, r.message_str, sizeof(r.message_str), user, local_due);
    r.silent_flg = silent_flg;
    r.ts = due;
    r.abort_msk = abort_msk;
    r.area_msk = area_msk;
    if (!app_db_exe_zel_push_put(&r)) {
        my_printf("[SSH ] mod_ssh_push_put: kind %u not queued\n", kind);
        return 0;
    }
    my_printf_pri(MY_PRINTF_PRI_3, "[SSH ] mod_ssh_push_put: kind %u queued as %u, due %u\n", kind, r.id, r.ts);
    return 1;
}

// Handles at most one queued push per call, so ten waiting rows need ten calls. Pushes and the
// share query wait for the tunnel; the status log does not.
void ssh_push_second(void)
{
    mod_ssh_cfg_t c;
    ssh_cfg_get(0, &c);
    app_db_exe_zel_push_rec_t row;
    if (tunnel0_running() && app_db_exe_zel_push_rd(&row)) push_send(c, row);
    // A period of 0 turns the log off and also stops the counter, as the second half is then not
    // evaluated. With a period of 60, the log goes out on the 60th call.
    if (c.monitor_sec && ++ssh_var.monitor_cnt >= c.monitor_sec) {
        ssh_var.monitor_cnt = 0;
        status_log(c);
    }
    if (tunnel0_running() && __atomic_load_n(&ssh_var.share_st, __ATOMIC_ACQUIRE) == 2) share_query(c);
    memset(&c, 0, sizeof(c));
}

u32 mod_ssh_share_by_mail_set(u32 add)
{
    mod_ssh_cfg_t c;
    ssh_cfg_get(0, &c);
    app_db_user_rec_t u;
    char suffix[CLOUD_SHARE_LEN + 1];
    if (!installer_get(&u) || !cloud_secret_rd(CLOUD_SHARE_FILE, CLOUD_SHARE_LEN, suffix)) return 0;
    // Widened to 64 bits before the multiplication, since the present time in milliseconds does
    // not fit in 32 bits.
    const u64 ts = static_cast<u64>(ssh_io_get()->now()) * 1000u;
    const std::string p = ssh_share_path(c.code_str, c.pwd_str, u.email_str, ts, suffix, add);
    memset(suffix, 0, sizeof(suffix));
    std::string answ;
    const int ok = ssh_io_get()->req(c.api_host_str, c.api_port, c.api_tls_flg, p.c_str(), nullptr, &answ);
    memset(&c, 0, sizeof(c));
    // Set whether or not the request worked, so ssh_push_second asks the cloud for the real state
    // instead of assuming the change took effect.
    __atomic_store_n(&ssh_var.share_st, 2u, __ATOMIC_RELEASE);
    const u32 len = static_cast<u32>(answ.size());
    return ok && cloud_answ_200_tst(answ.data(), len) && cloud_answ_ok_tst(answ.data(), len);
}

// Sends nothing itself: it marks the state as unknown, and the query follows from ssh_push_second
// once the tunnel is up.
void mod_ssh_share_by_mail_refresh(void) { __atomic_store_n(&ssh_var.share_st, 2u, __ATOMIC_RELEASE); }
