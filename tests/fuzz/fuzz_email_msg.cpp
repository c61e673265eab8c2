// Fuzzes the mail composer: six texts separated by zero bytes (from, to, subject, message, panel
// name, picture name), the rest the picture. Checks: the composer fills exactly its size or less,
// the message has only the six fixed headers, no CR, no line over 998 octets, the picture part
// only when it is attached, and the fixed end.
#include <cstring>
#include <string>
#include <vector>
#include "mail_camera/app_email.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 200000) return 0;
    std::vector<std::string> t;
    size_t i = 0;
    while (t.size() < 6) {
        size_t j = i;
        while (j < size && data[j] != 0) j++;
        t.emplace_back(reinterpret_cast<const char *>(data) + i, j - i);
        i = j < size ? j + 1 : j;
    }
    app_email_msg_t m = {t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(), t[5].c_str(),
                         data + i, static_cast<u32>(size - i), 1736942400};
    const u32 need = app_email_msg_size(&m);
    std::vector<char> buf(need + 16, '\x5A');
    const u32 n = app_email_msg_compose(buf.data(), need, &m);
    if (n == 0 || n > need) __builtin_trap();
    for (u32 k = need; k < buf.size(); k++)
        if (buf[k] != '\x5A') __builtin_trap();
    const std::string msg(buf.data(), n);
    if (msg.find('\r') != std::string::npos) __builtin_trap();
    static const char *const hdr[] = {"From: ", "To: ", "Subject: ", "Date: ", "MIME-Version: 1.0",
                                      "Content-type: multipart/mixed; boundary=\"gchygtr1736942400\""};
    size_t pos = 0, line = 0;
    bool in_head = true;
    while (pos < msg.size()) {
        size_t lf = msg.find('\n', pos);
        if (lf == std::string::npos) __builtin_trap();              // every line ends with LF
        const std::string l = msg.substr(pos, lf - pos);
        if (l.size() > 998) __builtin_trap();
        if (in_head) {
            if (l.empty()) {
                if (line != 6) __builtin_trap();
                in_head = false;
            } else if (line >= 6 || l.rfind(hdr[line], 0) != 0) {
                __builtin_trap();
            }
            line++;
        }
        pos = lf + 1;
    }
    const bool att = app_email_msg_attach_tst(&m);
    if ((msg.find("\nContent-Transfer-Encoding: base64\n") != std::string::npos) != att) __builtin_trap();
    const std::string end = "\n--gchygtr1736942400--\nFine messaggio\n";
    if (msg.size() < end.size() || msg.compare(msg.size() - end.size(), end.size(), end) != 0) __builtin_trap();
    return 0;
}
