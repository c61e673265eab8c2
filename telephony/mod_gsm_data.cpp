// mod_gsm_data.cpp: the GSM module's use of the modem's own IP services: the data context, the
// transparent socket of the receiving-centre reports (with their send and receive callbacks) and
// one mail through the modem's mail client. MOD_GSM's thread, under the GSM activity lock.
#include <cstdio>
#include <cstring>
#include <mutex>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "telephony/svc_gsm.h"

namespace {
struct gsm_sock_var_t {
    std::recursive_mutex mx;        // the socket lock: the flag and each byte in data mode
    u32 open_flg;                   // the socket is in data mode
    u32 nc_pos;                     // characters of "\r\nNO CARRIER\r\n" matched
};
gsm_sock_var_t &sock_var(void)
{
    static gsm_sock_var_t v;
    return v;
}
const char GSM_NO_CARRIER[] = "\r\nNO CARRIER\r\n";
inline constexpr u32 GSM_SOCK_GUARD_MS = 3000;      // silence before the escape of a socket
inline constexpr u32 GSM_KEEP_STEP_MS = 200;        // how often a closing link asks to be kept
inline constexpr u32 GSM_NO_CARRIER_LEN = sizeof(GSM_NO_CARRIER) - 1;

template <class F>
u32 run_steps(F step)
{
    for (;;) {
        u32 r = step();
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT) return r;
        svc_gsm_step_pause();
    }
}

int cmd_ok(const char *cmd, u32 sec)
{
    return gsm_cmd_put(cmd) && svc_gsm_wait_answ("OK", 2, sec, 1);
}

// A panel text as UTF-8 in hex, two upper-case digits a byte; 0 when it cannot be converted.
int utf8_hex(const char *text, std::string *o)
{
    char utf8[1024];
    u32 n = 0;
    o->clear();
    if (!util_pnl_str_to_utf8(utf8, sizeof(utf8), &n, text)) {
        my_printf("util_pnl_str_to_utf8: error UTF8 encode \n");
        return 0;
    }
    for (u32 i = 0; i < n; i++) {
        char h[3];
        snprintf(h, sizeof(h), "%02X", static_cast<u8>(utf8[i]));
        *o += h;
    }
    return 1;
}

// The mail command at its longest: the address, the subject and the panel name in hex of UTF-8
// (three bytes a character at most), the attachment's name, the fixed part and its terminator.
constexpr u32 gsm_utf8_hex_max(u32 field_size) { return (field_size - 1) * 3 * 2; }
inline constexpr u32 GSM_MAIL_CMD_SIZE =
    sizeof("AT#SMTPCL=\"\",\"20\",2,\"\",1\r") + sizeof(app_db_exe_email_rec_t::to_str) +
    gsm_utf8_hex_max(sizeof(app_db_exe_email_rec_t::subject_str)) + gsm_utf8_hex_max(sizeof(app_db_dev_rec_t::name_str)) +
    sizeof(app_db_exe_email_rec_t::attach_name_str);

void tvcc_pause(u32 flag)
{
    u32 par = flag;
    if (!mod_send(MOD_TVCC, MOD_EVE_TVCC_PAUSE, &par)) my_printf("[GSM ] gsm_email_send: cameras not told\n");
}

// Turns the mail client's context off; three tries with the recovery between them. 1 when off.
int email_ctx_off(void)
{
    for (u32 i = 0; i < 3; i++) {
        if (cmd_ok("AT#EMAILACT=0\r", 151)) return 1;
        svc_gsm_sleep_ms(10000);
        svc_gsm_str_put("\x1A", 1);
        svc_gsm_sleep_ms(2000);
        svc_gsm_str_put("+++", 3);
        svc_gsm_sleep_ms(2000);
    }
    return 0;
}

// Up to the activated context: the account, the clock of the event, then the context itself.
int email_prepare(const app_db_exe_email_rec_t *rec, const app_db_dev_rec_t &dev, const app_db_service_rec_t &acc,
                  u32 *act_flg)
{
    char adr[16];
    util_pnl_ip_adr_bin_to_str(dev.par.gsm.gprs_ip_adr, adr);
    u8 d0, m0, y2, h, mi, s;
    util_sec_to(rec->attach_ts, &d0, &m0, &y2, &h, &mi, &s);
    char cmds[8][160];
    snprintf(cmds[0], sizeof(cmds[0]), "AT+CGDCONT=1,\"IP\",\"%s\",\"%s\",0,0\r", dev.par.gsm.gprs_apn, adr);
    snprintf(cmds[1], sizeof(cmds[1]), "AT+CCLK=\"%02d/%02d/%02d,%02d:%02d:%02d+00\"\r", y2, m0 + 1, d0 + 1, h, mi, s);
    snprintf(cmds[2], sizeof(cmds[2]), "AT#SMTPCFG=%lu,%lu,0,1\r", static_cast<unsigned long>(acc.email_ssl_ena_flg ? 1 : 0),
             static_cast<unsigned long>(acc.email_port));
    snprintf(cmds[3], sizeof(cmds[3]), "AT#ESMTP=\"%s\"\r", acc.email_smtp_str);
    snprintf(cmds[4], sizeof(cmds[4]), "AT#EUSER=\"%s\"\r", acc.email_user_str);
    snprintf(cmds[5], sizeof(cmds[5]), "AT#EPASSW=\"%s\"\r", acc.email_pwd_str);
    snprintf(cmds[6], sizeof(cmds[6]), "AT#EADDR=\"%s\"\r", acc.email_from_str);
    snprintf(cmds[7], sizeof(cmds[7]), "AT#CPUMODE=3\r");
    for (const auto &c : cmds)
        if (!cmd_ok(c, 3)) return 0;
    if (!gsm_cmd_put("AT#EMAILACT?\r")) return 0;
    if (!svc_gsm_wait_answ("#EMAILACT: 0", 12, 5, 1)) {          // still up from before
        svc_gsm_sleep_ms(1000);
        if (!cmd_ok("AT#EMAILACT=0\r", 151)) return 0;
        svc_gsm_sleep_ms(5000);
    }
    for (u32 i = 0; i < 5; i++) {
        if (i) svc_gsm_sleep_ms(2000);
        if (cmd_ok("AT#EMAILACT=1\r", 151)) {
            *act_flg = 1;
            return 1;
        }
    }
    svc_gsm_sleep_ms(2000);
    return 0;
}
bool with_att_tst(const app_db_exe_email_rec_t *rec)
{
    return app_db_exe_email_attach_get(rec) && rec->attach_len && rec->attach_name_str[0];
}
}   // namespace

int gsm_tcp_ena(u32 udp_flg)
{
    app_db_dev_rec_t dev;
    if (!app_db_dev_unique_info_get(&dev, "ALARM", "ALA004")) return 0;
    char adr[16];
    util_pnl_ip_adr_bin_to_str(dev.par.gsm.gprs_ip_adr, adr);
    svc_gsm_gprs_par_set(dev.par.gsm.gprs_apn, adr, dev.par.gsm.gprs_user, dev.par.gsm.gprs_pwd, "", 0, 0, 0);
    for (u32 act = 0;; act++) {
        u32 r = run_steps(svc_gsm_tcp_ip_connect_tst_proc);
        if (r == 1) return 1;
        if (r != 0 || act >= 5) return 0;
        if (act) svc_gsm_sleep_ms(2000);
        if (run_steps(svc_gsm_tcp_ip_connect_proc) != 0) return 0;
        if (udp_flg && sys.gsm_hw_type != GSM_HW_V4 && !cmd_ok("AT#DSTO=10\r", 3)) return 0;
        cmd_ok(sys.gsm_hw_type == GSM_HW_V4 ? "AT+QIACT=1\r" : "AT#GPRS=1\r", 3);  // the test decides
    }
}

int gsm_socket_connect(u32 open_flg, const char *host, u16 port, u32 udp_flg)
{
    auto &v = sock_var();
    if (open_flg) {
        svc_gsm_gprs_par_set("", "", "", "", host, port, static_cast<u8>(udp_flg), 0);
        if (run_steps(svc_gsm_tcp_ip_socket_connect_proc) != 2) return 0;
        std::lock_guard<std::recursive_mutex> g(v.mx);
        v.open_flg = 1;
        v.nc_pos = 0;
        return 1;
    }
    return gsm_socket_close(nullptr);
}

int gsm_socket_close(u32 (*keep)(void))
{
    auto &v = sock_var();
    {
        std::lock_guard<std::recursive_mutex> g(v.mx);
        if (!v.open_flg) return 1;
    }
    // The guard silence before the escape: nothing is written; what the far end sends is read, so
    // that its close ("NO CARRIER") is seen and the link is not kept.
    for (u32 t = 0; t < GSM_SOCK_GUARD_MS; t += GSM_KEEP_STEP_MS) {
        u8 b[64];
        u32 got = 0;
        if (gsm_socket_recv(nullptr, b, sizeof(b), &got, 0) == SOCKET_RES_CLOSED) return 1;
        if (keep && keep()) return 2;
        svc_gsm_sleep_ms(GSM_KEEP_STEP_MS);
    }
    {
        std::lock_guard<std::recursive_mutex> g(v.mx);
        if (!v.open_flg) return 1;
        v.open_flg = 0;
        v.nc_pos = 0;
    }
    svc_gsm_str_put("+++", 3);
    const int closed = svc_gsm_wait_answ("NO CARRIER", 10, 20, 1);
    if (!closed) gsm_data_escape(nullptr);          // the line is in command mode before the next command
    return closed;
}

u32 gsm_tcp_dis(u32 (*keep)(void))
{
    u32 last = 0;
    for (;;) {
        const u32 r = svc_gsm_tcp_ip_disconnect_proc(1);
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT) return r;
        // in the pause before "AT#GPRS=0" (row 2): asked once a step of GSM_KEEP_STEP_MS
        if (keep && svc_gsm.op == GSM_OP_DISCONNECT && svc_gsm.step == 2) {
            const u32 now = gsm_tic_get();
            if (now - last >= GSM_KEEP_STEP_MS / 100 && (last = now, keep())) {
                gsm_op_end(0);
                return 2;
            }
        }
        svc_gsm_step_pause();
    }
}

socket_res_t gsm_socket_send(void * /*ses*/, const u8 *data, u32 len)
{
    auto &v = sock_var();
    std::lock_guard<std::recursive_mutex> g(v.mx);
    if (!v.open_flg || !data) return SOCKET_RES_CLOSED;
    return svc_gsm_str_put(reinterpret_cast<const char *>(data), len) ? SOCKET_RES_OK : SOCKET_RES_CLOSED;
}

// Bytes of the data stream, the modem's "NO CARRIER" watched for inside it. Nothing within
// wait_ms: SOCKET_RES_PENDING with nothing received.
socket_res_t gsm_socket_recv(void * /*ses*/, u8 *buf, u32 cnt, u32 *got, u32 wait_ms)
{
    auto &v = sock_var();
    if (got) *got = 0;
    if (cnt == 0 || !buf) return SOCKET_RES_CLOSED;
    u32 n = 0, waited = 0;
    for (;;) {
        u8 c;
        int have;
        {
            std::lock_guard<std::recursive_mutex> g(v.mx);
            if (!v.open_flg) {
                v.nc_pos = 0;
                return SOCKET_RES_CLOSED;
            }
            have = svc_gsm_crt_get(&c);
            if (have) {
                buf[n++] = c;
                if (c == static_cast<u8>(GSM_NO_CARRIER[v.nc_pos])) v.nc_pos++;
                else v.nc_pos = c == '\r' ? 1 : 0;
                if (v.nc_pos == GSM_NO_CARRIER_LEN) {
                    // closed; data that came before the modem's line is still handed over
                    v.open_flg = 0;
                    v.nc_pos = 0;
                    n -= GSM_NO_CARRIER_LEN < n ? GSM_NO_CARRIER_LEN : n;
                    if (n == 0) return SOCKET_RES_CLOSED;
                    if (got) *got = n;
                    return SOCKET_RES_OK;
                }
            }
        }
        if (have) {
            if (n == cnt) break;
            continue;
        }
        if (n) break;
        if (waited >= wait_ms) return SOCKET_RES_PENDING;
        svc_gsm_sleep_ms(100);
        waited += 100;
    }
    if (got) *got = n;
    return SOCKET_RES_OK;
}

int mod_gsm_tcp_ws_send(const char * /*doc*/)
{
    return 0;
}

gsm_email_res_t gsm_email_send(const app_db_exe_email_rec_t *rec)
{
    gsm_email_res_t res = {0, 0};
    app_db_dev_rec_t dev, cen;
    app_db_service_rec_t acc;
    if (!rec || !app_db_dev_unique_info_get(&dev, "ALARM", "ALA004") || !app_db_service_load(&acc)) {
        my_printf("[GSM ] gsm_email_send: no modem device or mail account\n");
        return res;
    }
    const char *texts[] = {dev.par.gsm.gprs_apn, acc.email_smtp_str, acc.email_user_str, acc.email_pwd_str,
                           acc.email_from_str, rec->to_str, rec->attach_name_str};
    for (const char *t : texts)
        if (!gsm_at_quote_ok(t)) {
            my_printf("[GSM ] gsm_email_send: a text holds a quote or a control character, mail not sent\n");
            return res;
        }
    std::string subj, body, name;
    if (!utf8_hex(rec->subject_str, &subj) || !utf8_hex(rec->message_str, &body) ||
        (app_db_dev_unique_info_get(&cen, "ALARM", "ALA001") && !utf8_hex(cen.name_str, &name))) {
        my_printf("[GSM ] gsm_email_send: a text cannot be converted, mail not sent\n");
        return res;
    }
    char cmd[GSM_MAIL_CMD_SIZE];
    int cmd_len;
    if (with_att_tst(rec))
        cmd_len = snprintf(cmd, sizeof(cmd), "AT#SMTPCL=\"%s\",\"%s20%s\",2,\"%s\",1\r", rec->to_str, subj.c_str(),
                           name.c_str(), rec->attach_name_str);
    else
        cmd_len = snprintf(cmd, sizeof(cmd), "AT#SMTPCL=\"%s\",\"%s20%s\",0,\"\",0\r", rec->to_str, subj.c_str(), name.c_str());
    if (cmd_len < 0 || static_cast<u32>(cmd_len) >= sizeof(cmd)) {
        my_printf("[GSM ] gsm_email_send: the mail command does not fit, mail not sent\n");
        return res;
    }
    tvcc_pause(1);
    const u8 *att = app_db_exe_email_attach_get(rec);
    bool with_att = with_att_tst(rec);
    u32 act = 0, brk = 0, keep_ctx = 0;
    if (email_prepare(rec, dev, acc, &act) && cmd_ok(sys.gsm_break_mode == 1 ? "AT&K2\r" : "AT&K3\r", 3) &&
        svc_gsm_dig_brk_set(1)) {
        brk = 1;
        std::string text = body + "20" + name;
        if (gsm_cmd_put(cmd) && svc_gsm_wait_answ(">", 1, 3, 0) &&
            svc_gsm_str_put(text.data(), static_cast<u32>(text.size()))) {
            svc_gsm_sleep_ms(2000);
            svc_gsm_str_put("\x1A", 1);
            if (!with_att) {
                res.sent_flg = svc_gsm_wait_answ("OK", 2, 60, 1);
            } else if (svc_gsm_wait_answ("CONNECT", 7, 60, 1)) {
                svc_gsm_sleep_ms(1000);
                u32 empty = 0;
                bool put = svc_gsm_str_put(reinterpret_cast<const char *>(att), rec->attach_len);
                for (u32 i = 0; put && i < 900; i++) {
                    if (svc_gsm_tx_empty_tst(&empty) && empty) break;
                    svc_gsm_sleep_ms(100);
                }
                if (!put || !empty) {
                    my_printf("[GSM ] gsm_email_send: attachment not written, modem to restart\n");
                    res.restart_flg = 1;
                    keep_ctx = 1;
                } else {
                    svc_gsm_sleep_ms(3000);
                    svc_gsm_str_put("+++", 3);
                    res.sent_flg = svc_gsm_wait_answ("NO CARRIER", 10, 60, 1);
                }
            } else {
                gsm_data_escape(nullptr);           // the attachment's data mode may have begun unseen
            }
        }
    }
    if (act && !keep_ctx && !email_ctx_off()) {
        svc_gsm_sleep_ms(10000);
        svc_gsm_str_put("\x1A", 1);
        svc_gsm_sleep_ms(2000);
        svc_gsm_str_put("+++", 3);
        svc_gsm_sleep_ms(2000);
        res.restart_flg = 1;
    }
    if (brk && cmd_ok("AT&K0\r", 3)) svc_gsm_dig_brk_set(0);
    else if (brk) svc_gsm_dig_brk_set(0);
    cmd_ok("AT#CPUMODE=0\r", 3);
    tvcc_pause(0);
    return res;
}
