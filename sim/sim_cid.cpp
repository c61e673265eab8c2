// sim_cid.cpp: the co-processor's Contact ID sender (see sim_cid.h), written from the Contact ID
// format: 16 digits ACCT 18 Q EEE GG CCC S, digit 0 sent as the value 10, the sum of all 16 values
// a multiple of 15. Value table of the request bytes: 0..9 and the letters' values 10..15.
#include "sim/sim_cid.h"
#include <mutex>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
constexpr u8 CID_REQ = 45, CID_ITEM = 46;
constexpr u32 CID_REQ_LEN = 21;

std::mutex cmx;
std::vector<sim_cid_msg_t> msgs;
u32 refuse = 0;
bool watching = false;

// The standard text of the 16 values; "" when a value is out of range. Sum: 0 counts as 10.
std::string cid_text(const u8 *v, std::string *fault)
{
    static const char DIG[] = "0123456789*#ABCD";       // 10 is "0" on the line, the others as sent
    u32 sum = 0;
    std::string t;
    for (u32 i = 0; i < 16; i++) {
        if (v[i] > 15) {
            *fault = "value";
            return "";
        }
        sum += v[i] ? v[i] : 10;
        char c = v[i] == 10 ? '0' : DIG[v[i]];
        t += c;
        if (i == 3 || i == 5 || i == 9 || i == 11) t += ' ';
    }
    if (v[4] != 1 || v[5] != 8) *fault = "message type";
    if (v[6] != 1 && v[6] != 3 && v[6] != 6) *fault = "qualifier";
    if (sum % 15) *fault = "check sum";
    return t.substr(0, t.size() - 1);                  // without the check digit
}

void cid_watch(u8 code, const u8 *d, u32 n)
{
    if (code != CID_REQ) return;
    sim_cid_msg_t m{};
    std::lock_guard<std::mutex> g(cmx);
    if (n != CID_REQ_LEN) m.fault = "length";
    else {
        m.first = d[0] == 0;
        if (d[0] > 1) m.fault = "byte 0";
        bool any = false;
        for (const auto &x : msgs) any = any || x.fault.empty();
        if (m.first && any) m.fault = "byte 0";       // a first message after others of the call
        if (!m.first && !any) m.fault = "byte 0";
        m.ord = static_cast<u32>(d[1]) << 24 | d[2] << 16 | d[3] << 8 | d[4];
        std::string f;
        m.text = cid_text(d + 5, &f);
        if (m.fault.empty()) m.fault = f;
    }
    if (refuse && m.fault.empty()) m.fault = "refused";
    msgs.push_back(m);
}

std::string ctl_cid(const std::vector<std::string> &a, std::string &out)
{
    const char *use = "use: cid reset | refuse on|off | log | result all|zero|some <k>";
    if (a.size() < 2) return use;
    if (a[1] == "reset") {
        sim_cid_reset();
        return "";
    }
    if (a[1] == "refuse" && a.size() == 3) {
        sim_cid_refuse_set(a[2] == "on");
        return "";
    }
    if (a[1] == "log") {
        for (const auto &m : sim_cid_msgs())
            out += std::to_string(m.ord) + (m.first ? " first " : " next ") + m.text +
                   (m.fault.empty() ? "" : " fault " + m.fault) + "\n";
        return "";
    }
    if (a[1] == "result" && a.size() >= 3) {
        int ok = a[2] == "all"    ? sim_cid_result_send(0xFFFFFFFFu, 0)
                 : a[2] == "zero" ? sim_cid_result_send(0, 1)
                 : a[2] == "some" && a.size() == 4 ? sim_cid_result_send(static_cast<u32>(atoi(a[3].c_str())), 0)
                                                   : -1;
        if (ok < 0) return use;
        return ok ? "" : "item refused";
    }
    return use;
}
const int ctl_cid_reg = [] {
    sim_ctl_cmd_add("cid", "cid reset | refuse on|off | log | result all|zero|some <k>: the Contact ID sender", ctl_cid);
    return 1;
}();
}   // namespace

// The co-processor model calls cid_watch under its own lock, which then takes cmx: its functions
// are called here with cmx released.
void sim_cid_reset(void)
{
    bool add = false;
    {
        std::lock_guard<std::mutex> g(cmx);
        msgs.clear();
        refuse = 0;
        add = !watching;
        watching = true;
    }
    if (add && sim_psc_req_watch_add(cid_watch) != 1) {
        std::lock_guard<std::mutex> g(cmx);
        watching = false;
    }
    sim_psc_answer_set(CID_REQ, {1});
}

void sim_cid_refuse_set(u32 flag)
{
    {
        std::lock_guard<std::mutex> g(cmx);
        refuse = flag;
    }
    sim_psc_answer_set(CID_REQ, {static_cast<u8>(flag ? 0 : 1)});   // the confirmation byte
}

std::vector<sim_cid_msg_t> sim_cid_msgs(void)
{
    std::lock_guard<std::mutex> g(cmx);
    return msgs;
}

int sim_cid_result_send(u32 acked, u32 zero)
{
    std::vector<u8> it{0};
    {
        std::lock_guard<std::mutex> g(cmx);
        u32 k = 0;
        for (const auto &m : msgs) {
            if (zero || !m.fault.empty()) continue;
            for (int s = 24; s >= 0; s -= 8) it.push_back(static_cast<u8>(m.ord >> s));
            it.push_back(k++ < acked ? 1 : 0);
            it[0]++;
        }
        msgs.clear();                                   // the call is over
    }
    return sim_psc_item_put(CID_ITEM, it.data(), static_cast<u32>(it.size()));
}
