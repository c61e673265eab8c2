// smtp_auth.cpp: authentication of the SMTP client: the choice of mechanism from what the server
// offers, and the PLAIN, LOGIN and CRAM-MD5 exchanges. Without TLS the best choice is CRAM-MD5
// only; PLAIN or LOGIN go over a plain connection only when the account names them.
#include <strings.h>
#include <cstring>
#include <string>
#include <vector>
#include <openssl/crypto.h>
#include "mail_camera/smtp.h"
#include "runtime/crypto.h"
#include "runtime/util.h"

namespace {

// A text that is wiped when it goes.
struct smtp_secret_t {
    // Holds credentials in clear or base64 form. It may contain NUL bytes, so its length comes
    // from s.size() rather than from strlen.
    std::string s;
    // Runs on each return path of the exchanges below, so an early return after a failed command
    // still wipes the text. The empty test skips a string that has nothing to wipe.
    ~smtp_secret_t()
    {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
};

// Pairs a mechanism name, as an account may give it, with the capability bit that smtp_caps_parse
// sets when the server offers it.
struct smtp_mech_t {
    const char *name;
    u32 bit;
};
// Also lists mechanisms that have no exchange here. Naming one of them that the server does offer
// ends in SMTP_ENOMECH, while a name missing from this table ends in SMTP_EUNAVAIL.
const smtp_mech_t smtp_mech_tbl[] = {
    {"PLAIN", SMTP_CAP_AUTH_PLAIN},           {"LOGIN", SMTP_CAP_AUTH_LOGIN},
    {"CRAM-MD5", SMTP_CAP_AUTH_CRAM_MD5},     {"DIGEST-MD5", SMTP_CAP_AUTH_DIGEST_MD5},
    {"SCRAM-SHA-1", SMTP_CAP_AUTH_SCRAM_SHA1}, {"GSSAPI", SMTP_CAP_AUTH_GSSAPI},
    {"EXTERNAL", SMTP_CAP_AUTH_EXTERNAL},     {"NTLM", SMTP_CAP_AUTH_NTLM},
};

// Encodes in two passes: the first call has no buffer and only yields the length in n, the second
// fills the string sized to it. Whatever out held before is replaced.
void smtp_b64(smtp_secret_t *out, const void *data, size_t len)
{
    u32 n = 0;
    util_base64_encode(nullptr, 0, &n, data, static_cast<u32>(len));
    out->s.assign(n, '\0');
    util_base64_encode(out->s.data(), n, &n, data, static_cast<u32>(len));
}

// Sends a command and reads its reply; the SMTP code of the step, the reply's code in *status.
int smtp_auth_cmd(smtp_conn_t *conn, smtp_list_t **reply, int *status, char **errstr, const char *fmt,
                  const char *arg)
{
    // The reply of the previous step goes first, so pointers into its lines are dead after this
    // call. On return *reply holds the latest reply only.
    smtp_reply_free(reply);
    // User data must arrive through arg and never as fmt, because fmt is interpreted by vsnprintf.
    int res = smtp_send_cmd(conn, errstr, fmt, arg);
    if (res == SMTP_EOK) res = smtp_get_msg(conn, reply, errstr);
    *status = res == SMTP_EOK ? smtp_msg_status(*reply) : 0;
    return res;
}

// Sends the credentials together with the command, so a single reply decides: 235 is success, 504
// counts as a refused command, and other codes count as refused credentials.
int smtp_auth_plain(smtp_conn_t *conn, const char *user, const char *password, smtp_list_t **reply, char **errstr)
{
    smtp_secret_t raw, b64;
    // The message is an empty authorization identity, NUL, user, NUL, password. User "al" with
    // password "pw" gives 6 bytes, which become 8 base64 characters. The NULs need push_back,
    // since appending "\0" as a C string would add nothing.
    raw.s.push_back('\0');
    raw.s += user;
    raw.s.push_back('\0');
    raw.s += password;
    smtp_b64(&b64, raw.s.data(), raw.s.size());
    int status;
    int res = smtp_auth_cmd(conn, reply, &status, errstr, "AUTH PLAIN %s", b64.s.c_str());
    if (res != SMTP_EOK) return res;
    if (status == 235) return SMTP_EOK;
    if (status == 504) {
        smtp_err_set(errstr, "command %s failed", "AUTH PLAIN");
        return SMTP_EPROTO;
    }
    smtp_err_set(errstr, "authentication failed (method %s)", "PLAIN");
    return SMTP_EAUTHFAIL;
}

// Takes three round trips: the bare command, the user name, the password. The last two each go out
// as a base64 line of their own.
int smtp_auth_login(smtp_conn_t *conn, const char *user, const char *password, smtp_list_t **reply, char **errstr)
{
    int status;
    int res = smtp_auth_cmd(conn, reply, &status, errstr, "%s", "AUTH LOGIN");
    if (res != SMTP_EOK) return res;
    if (status != 334) {
        smtp_err_set(errstr, "command %s failed", "AUTH LOGIN");
        return SMTP_EPROTO;
    }
    smtp_secret_t b64;
    smtp_b64(&b64, user, strlen(user));
    res = smtp_auth_cmd(conn, reply, &status, errstr, "%s", b64.s.c_str());
    if (res != SMTP_EOK) return res;
    // The password is sent only if the server asks for more after the user name. Any other code
    // falls through to the authentication failure below.
    if (status == 334) {
        smtp_b64(&b64, password, strlen(password));
        res = smtp_auth_cmd(conn, reply, &status, errstr, "%s", b64.s.c_str());
        if (res != SMTP_EOK) return res;
        if (status == 235) return SMTP_EOK;
    }
    smtp_err_set(errstr, "authentication failed (method %s)", "LOGIN");
    return SMTP_EAUTHFAIL;
}

// Proves knowledge of the password without sending it: the server's challenge is keyed with the
// password through HMAC-MD5, and the answer is the user name, a blank and the digest in hex.
int smtp_auth_cram_md5(smtp_conn_t *conn, const char *user, const char *password, smtp_list_t **reply,
                       char **errstr)
{
    int status;
    int res = smtp_auth_cmd(conn, reply, &status, errstr, "%s", "AUTH CRAM-MD5");
    if (res != SMTP_EOK) return res;
    if (status != 334) {
        smtp_err_set(errstr, "command %s failed", "AUTH CRAM-MD5");
        return SMTP_EPROTO;
    }
    const char *line = static_cast<const char *>((*reply)->next->data);
    // Skips the code and its separator: "334 PDE4" leaves "PDE4". A bare "334" is a valid reply
    // line too and has nothing at offset 4, hence the length test.
    const char *b64 = strlen(line) > 4 ? line + 4 : "";
    u32 b64_len = static_cast<u32>(strlen(b64)), n = 0;
    // Four base64 characters carry three bytes, and the extra 3 covers an incomplete last group:
    // 10 characters give 2 * 3 + 3 = 9 bytes of room. It also keeps the buffer from being empty
    // when the challenge is.
    std::vector<u8> challenge(b64_len / 4 * 3 + 3);
    if (!util_base64_decode(challenge.data(), static_cast<u32>(challenge.size()), &n, b64, b64_len)) {
        smtp_err_set(errstr, "authentication method CRAM-MD5: server sent invalid challenge");
        return SMTP_EPROTO;
    }
    u8 mac[16];
    if (!util_hmac_md5(password, static_cast<u32>(strlen(password)), challenge.data(), n, mac)) {
        smtp_err_set(errstr, "authentication method CRAM-MD5: cannot compute the answer");
        return SMTP_EPROTO;
    }
    static const char hex[] = "0123456789abcdef";
    smtp_secret_t answer, answer_b64;
    answer.s = user;
    answer.s.push_back(' ');
    for (u8 b : mac) {
        // High nibble first, in lower case: 0x3A becomes "3a", so the 16 digest bytes give 32
        // characters.
        answer.s.push_back(hex[b >> 4]);
        answer.s.push_back(hex[b & 15]);
    }
    OPENSSL_cleanse(mac, sizeof(mac));
    smtp_b64(&answer_b64, answer.s.data(), answer.s.size());
    res = smtp_auth_cmd(conn, reply, &status, errstr, "%s", answer_b64.s.c_str());
    if (res != SMTP_EOK) return res;
    if (status == 235) return SMTP_EOK;
    smtp_err_set(errstr, "authentication failed (method %s)", "CRAM-MD5");
    return SMTP_EAUTHFAIL;
}

}  // namespace

// Settles the mechanism before anything is sent, then runs its exchange. Needs cap_msk from the
// EHLO reply on the current connection.
int smtp_auth(smtp_conn_t *conn, const char *user, const char *password, const char *mech, smtp_list_t **reply,
              char **errstr)
{
    const int tls = tls_is_active(&conn->tls);
    const u32 cap = conn->cap_msk;
    if (!mech) mech = "";
    if (!mech[0]) {                                     // the best the server offers
        // CRAM-MD5 wins even under TLS; PLAIN and LOGIN are considered only when TLS is active.
        if (cap & SMTP_CAP_AUTH_CRAM_MD5) mech = "CRAM-MD5";
        else if (tls && (cap & SMTP_CAP_AUTH_PLAIN)) mech = "PLAIN";
        else if (tls && (cap & SMTP_CAP_AUTH_LOGIN)) mech = "LOGIN";
        else {
            smtp_err_set(errstr, tls ? "cannot find a usable authentication method"
                                     : "cannot use a secure authentication method");
            return SMTP_EUNAVAIL;
        }
    } else {
        u32 bit = 0;
        for (const auto &m : smtp_mech_tbl)
            if (strcasecmp(m.name, mech) == 0) bit = m.bit;
        // A name not in the table leaves bit at 0 and is refused in the same way as one the server
        // did not offer.
        if (!(cap & bit) || bit == 0) {
            smtp_err_set(errstr, "the server does not support authentication method %s", mech);
            return SMTP_EUNAVAIL;
        }
    }
    if (!user) {
        smtp_err_set(errstr, "authentication method %s needs a user name", mech);
        return SMTP_EUNAVAIL;
    }
    // The exchanges call strlen on the password, so a missing one becomes the empty text.
    if (!password) password = "";
    if (strcasecmp(mech, "CRAM-MD5") == 0) return smtp_auth_cram_md5(conn, user, password, reply, errstr);
    if (strcasecmp(mech, "PLAIN") == 0) return smtp_auth_plain(conn, user, password, reply, errstr);
    if (strcasecmp(mech, "LOGIN") == 0) return smtp_auth_login(conn, user, password, reply, errstr);
    smtp_err_set(errstr, "authentication method %s not supported", mech);
    return SMTP_ENOMECH;
}
