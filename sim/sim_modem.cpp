// sim_modem.cpp: the simulated modem. One thread reads the pseudo-terminal's modem end, runs the
// AT command set of the three kinds, keeps timed events (network answers, call progress, guard
// times) on the platform's monotonic clock, and bridges the transparent socket to a host socket.
// It sleeps until the terminal, the host socket or a control event (a line, a call from a test or
// the control socket) has something, or until its next timed event is due. Scripted faults spoil
// chosen answers.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "sim/sim_gpio.h"
#include "sim/sim_modem.h"
#include "sim/sim_psc.h"
#include "sim/sim_pty.h"

namespace {
using rclk = std::chrono::steady_clock;
// The co-processor's output request and the output that holds the modem in reset (kinds 2 and 3).
inline constexpr u8 SIM_PSC_OUT_SET = 23, SIM_PSC_OUT_GSM_RES = 8;
// In real milliseconds, after wait_ms has divided by the pace. A longer wait is cut to this and
// worked out again on the next pass of the loop.
inline constexpr int SIM_MODEM_WAIT_MAX_MS = 1000;  // longest sleep while a timed event waits
// Like a real modem, the socket bridge sends the data-mode bytes as one packet once the terminal
// has been silent this long, or once a packet is full; not a packet per read of the terminal.
inline constexpr u64 SIM_MODEM_PKT_IDLE_MS = 50;
// The size is tested once per pass of the loop, after the terminal was read empty, so a packet can
// be larger than this.
inline constexpr size_t SIM_MODEM_PKT_MAX = 300;
// Tested before bytes are added, so the record may end a little past it.
inline constexpr size_t SIM_MODEM_SENT_MAX = 65536;     // bytes of the socket traffic kept for the tests
// Sent in place of an answer by a JUNK fault; it holds neither OK nor ERROR, so it carries no
// final answer.
const char SIM_MODEM_JUNK[] = "\r\n\x01\xfe#%!~\x7f?\r\n";

// The mode tells in_byte what a byte from the terminal is: part of a command line in M_CMD, part
// of a text ended by 0x1A in the two TXT modes, raw data watched for the escape in M_MAIL_ATT and
// M_DATA.
enum mode_t_ : u32 { M_CMD = 0, M_SMS_TXT, M_MAIL_TXT, M_MAIL_ATT, M_DATA };
// An outgoing call goes from CALL_DIAL through CALL_ALERT to CALL_ACTIVE, an incoming one from
// CALL_IN_RING to CALL_ACTIVE; call_end brings either back to CALL_NONE.
enum call_st_t : u32 { CALL_NONE = 0, CALL_DIAL, CALL_ALERT, CALL_ACTIVE, CALL_IN_RING };

// Work put off by at() and run by timed_run in the loop's thread with the modem's lock held: fn
// may use modem_t directly and must not take the lock again.
struct timed_t {
    u64 due_ms;
    u32 gen;                            // power generation it belongs to
    std::function<void()> fn;
};

// The one state of the modem, shared by the loop's thread and the callers of the sim_modem_*
// functions. mx guards it and the loop holds it for a whole pass, so helpers that take a modem_t
// expect it held. The atomics are the exception: the line hooks run under another model's lock and
// may touch nothing else here, or the two locks could be taken in opposite orders and hang.
struct modem_t {
    std::mutex mx;
    std::condition_variable cv;
    sim_modem_cfg_t cfg;
    std::thread thread;
    std::atomic<bool> run{false};
    std::atomic<int> wake_fd{-1};       // eventfd: a control event for the loop (never closed)
    // Numbers of the last settle asked for and the last one served; a waiter is done when
    // settle_done reaches its own number.
    u64 settle_req = 0, settle_done = 0;
    // Last time bytes were read from or written to the terminal, in real time whatever the modem's
    // pace.
    rclk::time_point last_io = rclk::now();
    // lines
    std::atomic<u32> psc_reset{0};      // co-processor output 8 (reset of kinds 2 and 3)
    u32 powered = 0;                    // supply on and out of reset
    // In modem time, like the other _ms moments here. Terminal bytes that come earlier are read
    // and thrown away.
    u64 ready_ms = 0;                   // answers from then on
    // Raised at each power change and reset. Delayed work remembers the value it started with and
    // does nothing when it no longer matches.
    u32 gen = 0;
    // Cuts the terminal both ways, while power, calls and timers go on.
    u32 unplug = 0;
    // session
    u32 mode = M_CMD;
    u32 echo = 1;
    std::string line;
    std::string cs = "IRA";
    u32 cops_fmt = 0;
    u32 pin_state = 0;                  // 0 ready, 1 PIN, 2 PUK
    u32 pin_tries = 3;
    u32 autobnd = 1;
    // How many more AT+COPS? answers come without an operator, as if the network were still being
    // searched.
    u32 cops_search = 0;
    // SMS
    std::vector<sim_modem_sms_t> store;
    // What the network was given, added when the text ends and not when the answer goes out.
    std::vector<sim_modem_out_t> outbox;
    std::string sent_path;              // where the network's SMS are recorded ("" nowhere)
    // Filled in two steps: number and part numbers by the send command, text and coding once 0x1A
    // ends the text.
    sim_modem_out_t pending_out;
    u32 dcs = 0;                        // data coding of the last AT+CSMP
    u32 cmgf = 0;                       // SMS message format: 0 PDU (the power-on default), 1 text
    std::string txt;
    // USSD
    std::string ussd_last;
    // call
    u32 call_st = CALL_NONE;
    u32 call_dir = 0;                   // 0 outgoing, 1 incoming
    std::string call_num;
    std::vector<sim_modem_call_t> calls;
    // data
    u32 gprs = 0;
    std::string apn, user, pwd;
    int sock = -1;
    std::string sock_desc;
    std::string plus;                   // "+" of a possible escape
    std::string host_out;               // data mode bytes for the host socket
    std::string host_sent;              // every data-mode byte that reached the network, for the tests
    u32 pkt_call = 0;                   // a packet-data call (a PPP dial) is up
    // Moment of the last data-mode byte; both the guard silence before an escape and the packet's
    // idle time are measured from it.
    u64 last_rx_ms = 0;
    // Moment of the latest "+"; it ties the guard timer to the escape that started it.
    u64 plus_ms = 0;
    // mail
    u32 email_act = 0;
    // How many more AT#EMAILACT=1 are refused before one works.
    u32 mail_act_fail = 0;
    sim_modem_mail_t mail;
    std::vector<sim_modem_mail_t> mails;
    std::string mail_server, mail_user, mail_from, clk;
    // records
    std::vector<std::string> cmds;
    std::vector<timed_t> timed;
    // faults
    std::vector<sim_modem_fault_t> faults;
    u32 cap_flg = 0;                    // out() collects into cap instead of writing
    std::string cap;
};
modem_t &mv(void)
{
    static modem_t m;
    return m;
}

// The modem's pace: --sim-modem-fast N runs its clock N times faster than the platform's.
u64 time_div(void)
{
    // A platform without the hook, or one that gives 0, runs at pace 1, so wait_ms cannot divide
    // by zero.
    const auto f = plat_get()->modem_time_div;
    const u32 d = f ? f() : 1;
    return d ? d : 1;
}

// Modem time: the monotonic clock times the pace. At pace 10 one real second moves it by 10000 ms,
// so a guard time of 1000 ms is over in 100 real ms. Delays given to at() are in this time.
u64 now_ms(void)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    return (static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000) * time_div();
}

// ---- output ----
void wake(modem_t &m)
{
    u64 one = 1;
    int fd = m.wake_fd.load();
    // The result is dropped on purpose: a write to the non-blocking eventfd that would overflow
    // its counter means a wake is already waiting. Before the first start there is no descriptor
    // and nothing to wake.
    if (fd >= 0 && write(fd, &one, sizeof(one)) < 0) {}
}

void out(modem_t &m, const std::string &s)
{
    // While answered() captures, nothing reaches the terminal, so a fault can hold back, replace
    // or cut the answer after the command has done its work.
    if (m.cap_flg) {
        m.cap += s;
        return;
    }
    int fd = sim_pty_master_fd();
    // Without power, or with the cable out, the text is lost and not kept for later.
    if (fd < 0 || s.empty() || !m.powered || m.unplug) return;
    size_t off = 0;
    // The terminal does not block: when it is full this waits 1 ms and tries again, at most 1000
    // rounds in all. What is still unwritten then is dropped, so a panel that stops reading cannot
    // hold the loop for good.
    for (int tries = 0; off < s.size() && tries < 1000; tries++) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n > 0) off += static_cast<size_t>(n);
        else usleep(1000);
    }
    m.last_io = rclk::now();
}
void final_ok(modem_t &m) { out(m, "\r\nOK\r\n"); }
void final_err(modem_t &m) { out(m, "\r\nERROR\r\n"); }
void info_ok(modem_t &m, const std::string &info) { out(m, "\r\n" + info + "\r\n\r\nOK\r\n"); }

// Runs fn after delay_ms of modem time, in the present power generation. It does not wake the
// loop: work queued from another thread needs a wake() as well, as sim_modem_ring does.
void at(modem_t &m, u32 delay_ms, std::function<void()> fn)
{
    m.timed.push_back({now_ms() + delay_ms, m.gen, std::move(fn)});
}

// ---- scripted faults ----
// Takes the fault armed for this command text, if any; 1 with it in *f.
int fault_take(modem_t &m, const std::string &key, sim_modem_fault_t *f)
{
    for (size_t i = 0; i < m.faults.size(); i++) {
        const auto &x = m.faults[i];
        // A trailing '*' makes the fault match by prefix: "AT+CMGS=*" takes every command that
        // starts with "AT+CMGS=". Without it the whole line must be equal. The first match in the
        // order of adding wins.
        bool any = !x.cmd.empty() && x.cmd.back() == '*';
        if (any ? key.compare(0, x.cmd.size() - 1, x.cmd, 0, x.cmd.size() - 1) != 0 : key != x.cmd) continue;
        *f = x;
        // A count of 2 spoils two answers and then the fault is gone. One armed with count 0 skips
        // the countdown and stays until it is cleared.
        if (x.cnt > 0 && --m.faults[i].cnt == 0) m.faults.erase(m.faults.begin() + static_cast<long>(i));
        return 1;
    }
    return 0;
}

// Runs what answers key (fn writes the answer), spoiled by the fault armed for it.
void answered(modem_t &m, const std::string &key, const std::function<void()> &fn)
{
    sim_modem_fault_t f;
    if (!fault_take(m, key, &f)) return fn();
    switch (f.kind) {
    case SIM_MODEM_FAULT_ERROR: return final_err(m);
    case SIM_MODEM_FAULT_CME: return out(m, "\r\n+CME ERROR: " + std::to_string(f.arg) + "\r\n");
    case SIM_MODEM_FAULT_URC:
        out(m, "\r\nRING\r\n");
        return fn();
    default: break;
    }
    m.cap_flg = 1;
    m.cap.clear();
    fn();
    m.cap_flg = 0;
    std::string a = std::move(m.cap);
    // A moved-from string may hold anything, so it is emptied before its next use.
    m.cap.clear();
    if (f.kind == SIM_MODEM_FAULT_SILENT) return;       // done, its answer lost on the line
    if (f.kind == SIM_MODEM_FAULT_JUNK) return out(m, SIM_MODEM_JUNK);
    if (f.kind == SIM_MODEM_FAULT_ANSWER) return out(m, f.text);
    // Half goes out now and the rest after f.arg ms: "\r\nOK\r\n" has 6 bytes and arrives as
    // "\r\nO" and "K\r\n". Kinds not handled above send the whole answer after that time.
    if (f.kind == SIM_MODEM_FAULT_SPLIT) {
        size_t half = a.size() / 2;
        out(m, a.substr(0, half));
        a = a.substr(half);
    }
    u32 g = m.gen;
    at(m, f.arg, [&m, g, a] { if (m.gen == g) out(m, a); });
}

// ---- character sets: the SIM's texts are UTF-8 here ----
std::string hex4(u32 v)
{
    char b[8];
    snprintf(b, sizeof(b), "%04X", v & 0xFFFF);
    return b;
}
// The lead byte gives the length and the top bits, each following byte adds six. C3 A9 gives 3 <<
// 6 | 29 hex = E9 hex. A sequence cut off by the end of the text yields what was there, without
// reading past it.
std::vector<u32> utf8_codes(const std::string &s)
{
    std::vector<u32> c;
    for (size_t i = 0; i < s.size();) {
        u8 b = static_cast<u8>(s[i]);
        u32 n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        u32 v = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (u32 k = 1; k < n && i + k < s.size(); k++) v = v << 6 | (static_cast<u8>(s[i + k]) & 0x3F);
        c.push_back(v);
        i += n;
    }
    return c;
}
// The callers pass at most FFFF hex (four hex digits or one byte), so three bytes are the longest
// form needed.
std::string utf8_of(u32 v)
{
    std::string o;
    if (v < 0x80) o += static_cast<char>(v);
    else if (v < 0x800) { o += static_cast<char>(0xC0 | v >> 6); o += static_cast<char>(0x80 | (v & 0x3F)); }
    else { o += static_cast<char>(0xE0 | v >> 12); o += static_cast<char>(0x80 | ((v >> 6) & 0x3F)); o += static_cast<char>(0x80 | (v & 0x3F)); }
    return o;
}
std::string ucs2_hex(const std::string &utf8)
{
    std::string o;
    for (u32 c : utf8_codes(utf8)) o += hex4(c);
    return o;
}
int hexv(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// 1 and the UTF-8 text of hex UCS2; 0 when it is not such hex.
int ucs2_unhex(const std::string &h, std::string *o)
{
    // Four digits make one character, so another length cannot be UCS2. Empty text passes and
    // gives empty text.
    if (h.size() % 4) return 0;
    o->clear();
    for (size_t i = 0; i < h.size(); i += 4) {
        u32 v = 0;
        for (u32 k = 0; k < 4; k++) {
            int d = hexv(h[i + k]);
            // *o may already hold the first characters here, so a caller must clear it when the
            // result is 0, as from_te does.
            if (d < 0) return 0;
            v = v << 4 | static_cast<u32>(d);
        }
        *o += utf8_of(v);
    }
    return 1;
}
// A text of the SIM (UTF-8) as the terminal character set shows it.
std::string te_text(const modem_t &m, const std::string &utf8)
{
    if (m.cs == "UCS2") return ucs2_hex(utf8);
    std::string o;
    // Character sets other than UCS2 are shown one byte per character; a code of 256 or more has
    // no byte and becomes '?'.
    for (u32 c : utf8_codes(utf8)) o += c < 256 ? static_cast<char>(c) : '?';
    return o;
}
// A text from the terminal into UTF-8.
std::string from_te(const modem_t &m, const std::string &t)
{
    std::string o;
    // Text that is not whole hex falls through even under UCS2 and is read byte by byte. There
    // byte E9 hex becomes U+00E9, which is C3 A9 in UTF-8.
    if (m.cs == "UCS2" && ucs2_unhex(t, &o)) return o;
    o.clear();
    for (char c : t) o += utf8_of(static_cast<u8>(c));
    return o;
}

// ---- lines and power ----
u32 port_rate(void)
{
    int fd = sim_pty_master_fd();
    struct termios t = {};
    if (fd < 0 || tcgetattr(fd, &t) != 0) return 0;
    static const struct { speed_t s; u32 b; } tbl[] = {{B9600, 9600}, {B19200, 19200}, {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    speed_t sp = cfgetispeed(&t);
    for (const auto &e : tbl)
        if (e.s == sp) return e.b;
    return 0;
}
// Kinds other than 3 answer at any rate when autobaud_2g is set, else at rate_2g. Kind 3 needs
// cfg.rate, which the panel itself can move with AT+IPR.
int speed_ok(const modem_t &m)
{
    if (m.cfg.kind != 3) return m.cfg.autobaud_2g || port_rate() == m.cfg.rate_2g;
    return port_rate() == m.cfg.rate;
}

// The session as it is after power-up; also used at power-off and by sim_modem_reset, so no call,
// socket or timer outlives a power change. The stored SMS and the PIN tries are kept, as a SIM
// keeps them.
void power_on_state(modem_t &m)
{
    m.mode = M_CMD;
    m.echo = 1;
    m.line.clear();
    m.cs = "IRA";
    m.dcs = 0;
    m.cmgf = 0;
    m.cops_fmt = 0;
    // With no SIM nothing is locked. With one, used-up tries ask for the PUK before pin_ena is
    // looked at, so a power cycle does not lift a PUK lock.
    m.pin_state = !m.cfg.sim_present ? 0 : m.pin_tries == 0 ? 2 : m.cfg.pin_ena ? 1 : 0;
    m.cops_search = m.cfg.cops_search_cnt;
    m.call_st = CALL_NONE;
    m.gprs = 0;
    m.email_act = 0;
    m.pkt_call = 0;
    if (m.sock >= 0) close(m.sock);
    m.sock = -1;
    m.sock_desc.clear();
    m.timed.clear();
    // Clearing the list drops the waiting events; the new generation also stops one that is
    // running or was copied out before.
    m.gen++;
}

// Works on changes, not levels: power-up work is done once when supply comes on with reset
// released, and the session is wiped once when either is lost. Called at the start of each pass,
// so terminal bytes are judged by the present lines.
void lines_update(modem_t &m)
{
    u32 supply = sim_gpio_io_get(DRV_HW_IO_GSM_POW) == 1;
    // Kind 1 is held in reset by a GPIO line, which counts only while it is driven as output and
    // high. The other kinds take reset from the co-processor output that modem_psc_hook notes.
    u32 reset = m.cfg.kind == 1 ? (sim_gpio_io_dir_get(DRV_HW_IO_GSM_RES) && sim_gpio_io_get(DRV_HW_IO_GSM_RES) == 1)
                                : m.psc_reset.load();
    u32 on = supply && !reset;
    if (on && !m.powered) {
        m.powered = 1;
        power_on_state(m);
        // Until this moment the modem is on but deaf, as while booting. The rate is tested when
        // the boot text is due, so the panel may still change it meanwhile.
        m.ready_ms = now_ms() + m.cfg.boot_ms;
        // the boot lines go out at the modem's own speed: at another the panel reads nothing
        at(m, m.cfg.boot_ms, [&m] { if (speed_ok(m)) out(m, m.cfg.boot_text); });
    } else if (!on && m.powered) {
        m.powered = 0;
        power_on_state(m);
    }
}

// ---- SMS ----
std::string cmgl_line(const modem_t &m, const sim_modem_sms_t &s)
{
    char head[48];
    snprintf(head, sizeof(head), "+CMGL: %u,\"%s\",\"", s.idx, s.read_flg ? "REC READ" : "REC UNREAD");
    return std::string(head) + te_text(m, s.sender) + "\",,\"26/12/15,12:00:00+04\"\r\n" + te_text(m, s.text);
}

void cmd_cmgl(modem_t &m, const std::string &arg)
{
    bool unread = arg.find("REC UNREAD") != std::string::npos;
    bool all = arg.find("ALL") != std::string::npos;
    std::string o;
    for (auto &s : m.store) {
        // "REC UNREAD" lists the unread, "ALL" everything, and any other filter the read ones:
        // with unread 0, a message whose read_flg is 0 makes both sides equal and is skipped.
        if (!all && (s.read_flg != 0) == unread) continue;
        o += "\r\n" + cmgl_line(m, s);
        // Marked after its line is built, so the first listing still shows REC UNREAD and the next
        // one REC READ.
        s.read_flg = 1;
    }
    out(m, o + (o.empty() ? "" : "\r\n") + "\r\nOK\r\n");
}

// Reads a number after optional blanks and leaves *pos on the first character behind it. No digits
// give 0, so callers treat 0 as no number.
u32 num_arg(const std::string &a, size_t *pos)
{
    u32 v = 0;
    while (*pos < a.size() && a[*pos] == ' ') (*pos)++;
    while (*pos < a.size() && a[*pos] >= '0' && a[*pos] <= '9') v = v * 10 + static_cast<u32>(a[(*pos)++] - '0');
    return v;
}

// Quoted fields and numbers of a command's arguments.
std::vector<std::string> args_split(const std::string &a)
{
    std::vector<std::string> v;
    std::string cur;
    bool q = false;
    for (char c : a) {
        if (c == '"') q = !q;
        else if (c == ',' && !q) {
            v.push_back(cur);
            cur.clear();
        } else cur += c;
    }
    v.push_back(cur);
    return v;
}

// The length of a UTF-8 text as the network counts it: UCS2 units, or septets of the GSM alphabet
// (its extension characters take two).
u32 sms_units(const std::string &t, u32 ucs2)
{
    u32 n = 0;
    for (size_t i = 0; i < t.size();) {
        u8 c = static_cast<u8>(t[i]);
        u32 len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        // A four-byte UTF-8 character needs two UCS2 units. In the GSM alphabet "a{" counts 3, one
        // for the letter and two for the brace. The test of c itself matters because strchr also
        // finds the terminating zero.
        if (ucs2) n += len == 4 ? 2 : 1;
        else if (len == 1) n += strchr("^{}\\[~]|", c) && c ? 2 : 1;
        else n += t.compare(i, len, "\xE2\x82\xAC") == 0 ? 2 : 1;      // the euro sign is an extension too
        i += len;
    }
    return n;
}

// One line for out appended to the record of the SMS the network took.
void sms_sent_record(const modem_t &m, const sim_modem_out_t &o)
{
    if (m.sent_path.empty()) return;
    // One line per message: number, character set, ref/seq/tot and the escaped text, for example
    // "123 IRA 0/0/0 Hello". Escaping turns a line break into \x0A, so a message cannot spread
    // over two lines.
    const std::string line = o.number + " " + o.cs + " " + std::to_string(o.ref) + "/" + std::to_string(o.seq) + "/" +
                             std::to_string(o.tot) + " " + sim_modem_text_esc(o.text) + "\n";
    const size_t slash = m.sent_path.rfind('/');
    // Makes the last folder of the path only. A slash at position 0 means the root folder, which
    // needs no making.
    if (slash != std::string::npos && slash > 0) mkdir(m.sent_path.substr(0, slash).c_str(), 0755);
    const int fd = open(m.sent_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The line goes out in one append write. A failure is logged and nothing more: the panel still
    // gets its OK.
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        my_printf("[SIM ] modem: %s not written\n", m.sent_path.c_str());
    if (fd >= 0) close(fd);
}

// Called when 0x1A ends an SMS text. The text is decoded with the character set in force now, so
// AT+CSCS has to come before the text.
void sms_sent(modem_t &m)
{
    static u32 mr = 0;
    m.pending_out.text = from_te(m, m.txt);
    m.pending_out.cs = m.cs;
    m.pending_out.dcs = m.dcs;
    // tot stays 0 for AT+CMGS and is set by AT+QCMGS, so it tells a part of a longer SMS from a
    // single one.
    const u32 multi = m.pending_out.tot != 0, ucs2 = m.dcs == 8;
    // A part has less room because the joining header takes some of it: 160 falls to 153 and 70 to
    // 67. A single GSM text of 159 letters and one '{' counts 161 and is too long.
    const u32 max = ucs2 ? (multi ? 67 : 70) : (multi ? 153 : 160);
    const u32 too_long = sms_units(m.pending_out.text, ucs2) > max;
    if (!too_long) m.outbox.push_back(m.pending_out);
    u32 g = m.gen;
    at(m, m.cfg.sms_answer_ms, [&m, multi, g, too_long, o = m.pending_out] {
        if (m.gen != g) return;
        // Looked up under its own key, not the command's, so a fault can hit the network's answer
        // and leave the "> " prompt alone. A fault that skips this function also skips the record
        // and the message number.
        answered(m, SIM_MODEM_SMS_ANSWER, [&m, multi, too_long, &o] {
            if (m.cfg.sms_refuse || too_long) return out(m, "\r\n+CMS ERROR: 500\r\n");
            sms_sent_record(m, o);
            // The reference counts up over all messages and wraps: the 255th gets 255, the 256th
            // gets 0.
            out(m, std::string(multi ? "\r\n+QCMGS: " : "\r\n+CMGS: ") + std::to_string(++mr % 256) + "\r\n\r\nOK\r\n");
        });
    });
}

// ---- sockets ----
void host_flush(modem_t &m, bool force);

// Ends the socket session and puts the terminal back in command mode. notify 1 also tells the
// panel by NO CARRIER.
void sock_close(modem_t &m, u32 notify)
{
    host_flush(m, true);                                // what the terminal sent before goes first
    if (m.sock >= 0) close(m.sock);
    m.sock = -1;
    m.sock_desc.clear();
    m.mode = M_CMD;
    m.plus.clear();
    if (notify) out(m, "\r\nNO CARRIER\r\n");
}

void cmd_sktd(modem_t &m, const std::string &arg)
{
    auto a = args_split(arg);
    // The arguments are protocol, port and host. Without an open data context (AT#GPRS=1) there is
    // no network to reach, so the dial fails in the same way as a refused connection.
    if (a.size() < 3 || !m.gprs) {
        out(m, "\r\nNO CARRIER\r\n");
        return;
    }
    u32 udp = a[0] == "1";
    std::string host = a[2];
    std::string port = a[1];
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    int fd = -1;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0 && res) {
        fd = socket(AF_INET, hints.ai_socktype | SOCK_CLOEXEC, 0);
        // The socket still blocks here, so CONNECT is sent once the result is known.
        if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
        freeaddrinfo(res);
    }
    if (fd < 0) {
        out(m, "\r\nNO CARRIER\r\n");
        return;
    }
    // From now on the loop reads and writes it while holding the lock and must not be held up by a
    // slow peer.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m.sock = fd;
    m.sock_desc = std::string(udp ? "udp " : "tcp ") + host + ":" + port;
    m.mode = M_DATA;
    m.plus.clear();
    // The guard silence of a first escape is counted from the start of the connection.
    m.last_rx_ms = now_ms();
    out(m, "\r\nCONNECT\r\n");
}

// Where data-mode bytes end up depends on the session: in the attachment, in the socket's pending
// packet, or in the record when a packet-data call has no real peer.
void data_to_host(modem_t &m, const std::string &d)
{
    if (m.mode == M_MAIL_ATT) {
        m.mail.att.insert(m.mail.att.end(), d.begin(), d.end());
        return;
    }
    if (m.sock >= 0) m.host_out += d;                   // sent as a packet (host_flush)
    else if (m.pkt_call && m.host_sent.size() < SIM_MODEM_SENT_MAX) m.host_sent += d;   // the PPP peer's
}

// The pending data-mode bytes as one packet: when forced, full, or after the terminal's silence.
void host_flush(modem_t &m, bool force)
{
    if (m.host_out.empty()) return;
    // Example: 120 bytes wait until 50 ms have passed without a new one, then go as one packet;
    // with 300 or more waiting they go at once.
    if (!force && m.host_out.size() < SIM_MODEM_PKT_MAX && now_ms() - m.last_rx_ms < SIM_MODEM_PKT_IDLE_MS) return;
    std::string pkt;
    // Emptied before send, because a failed send calls sock_close, which calls back here and must
    // find nothing pending.
    pkt.swap(m.host_out);
    if (m.sock < 0) return;
    if (send(m.sock, pkt.data(), pkt.size(), MSG_NOSIGNAL) < 0) sock_close(m, 1);
    else if (m.host_sent.size() < SIM_MODEM_SENT_MAX) m.host_sent += pkt;
}

// An escape: guard silence, "+++", guard silence. Out of a packet-data call the modem answers OK
// in command mode and the call stays up until ATH.
void escape_done(modem_t &m)
{
    if (m.mode == M_DATA && m.pkt_call) {
        m.mode = M_CMD;
        m.plus.clear();
        return final_ok(m);
    }
    if (m.mode == M_MAIL_ATT) {
        m.mails.push_back(m.mail);
        m.mode = M_CMD;
        m.plus.clear();
        out(m, "\r\nNO CARRIER\r\n");
        return;
    }
    sock_close(m, 1);
}

// Splits the escape from data. The first "+" counts only after guard_ms of silence; the next two
// need no pause. Then a timer waits for the closing silence, and another byte before it ends turns
// the held plus signs back into data.
void data_byte(modem_t &m, char c)
{
    u64 t = now_ms();
    if (c == '+' && (m.plus.empty() ? t - m.last_rx_ms >= m.cfg.guard_ms : m.plus.size() < 3)) {
        m.plus += c;
        m.plus_ms = t;
        m.last_rx_ms = t;
        if (m.plus.size() == 3) {
            u32 g = m.gen;
            at(m, m.cfg.guard_ms, [&m, g, t] {
                // plus_ms is compared because the same count of three may belong to a later
                // escape, which has its own timer.
                if (m.gen == g && m.plus.size() == 3 && m.plus_ms == t) escape_done(m);
            });
        }
        return;
    }
    if (!m.plus.empty()) {
        // "+++x" within the guard time arrives at the host as those four bytes: the held ones go
        // first so that the order is kept.
        data_to_host(m, m.plus);
        m.plus.clear();
    }
    m.last_rx_ms = t;
    data_to_host(m, std::string(1, c));
}

void sock_poll(modem_t &m)
{
    if (m.sock < 0 || m.mode != M_DATA) return;
    char b[512];
    ssize_t n = recv(m.sock, b, sizeof(b), 0);
    if (n > 0) out(m, std::string(b, static_cast<size_t>(n)));
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) sock_close(m, 1);
}

// ---- calls ----
void call_end(modem_t &m, const char *how, const char *urc)
{
    // The first reason stays: an end already noted is not written over.
    if (!m.calls.empty() && m.calls.back().end.empty()) m.calls.back().end = how;
    m.call_st = CALL_NONE;
    if (urc) out(m, urc);
}

void cmd_dial(modem_t &m, const std::string &num)
{
    if (m.call_st != CALL_NONE || m.pin_state) {
        final_err(m);
        return;
    }
    m.calls.push_back({num, ""});
    // Refused at once: the call is recorded, but call_st stays CALL_NONE, so the next dial is
    // accepted.
    if (m.cfg.call_busy == 1) {
        m.calls.back().end = "busy";
        out(m, "\r\nBUSY\r\n");
        return;
    }
    u32 g = m.gen;
    // The number of calls so far identifies this one in the delayed steps: a later call makes the
    // list longer, and steps of the old one then do nothing.
    size_t ci = m.calls.size();
    if (m.cfg.call_busy == 2) {                         // the network tells a moment later
        final_ok(m);
        m.call_st = CALL_DIAL;
        m.call_dir = 0;
        m.call_num = num;
        at(m, 1000, [&m, g, ci] {
            if (m.gen == g && m.calls.size() == ci && m.call_st == CALL_DIAL) call_end(m, "busy", "\r\nBUSY\r\n");
        });
        return;
    }
    m.call_st = CALL_DIAL;
    m.call_dir = 0;
    m.call_num = num;
    final_ok(m);
    // The step is taken only from CALL_DIAL, so a call answered after 200 ms is not put back from
    // active to alerting at 500 ms.
    at(m, 500, [&m, g, ci] { if (m.gen == g && m.calls.size() == ci && m.call_st == CALL_DIAL) m.call_st = CALL_ALERT; });
    // 0 means nobody answers, and the call ends at call_drop_ms.
    if (m.cfg.call_answer_ms)
        at(m, m.cfg.call_answer_ms, [&m, g, ci] {
            if (m.gen == g && m.calls.size() == ci && (m.call_st == CALL_DIAL || m.call_st == CALL_ALERT)) m.call_st = CALL_ACTIVE;
        });
    at(m, m.cfg.call_drop_ms, [&m, g, ci] {
        if (m.gen == g && m.calls.size() == ci && (m.call_st == CALL_DIAL || m.call_st == CALL_ALERT))
            call_end(m, "no answer", "\r\nNO ANSWER\r\n");
    });
}

// Rings once and books the next ring, so it repeats until the call is answered or ended, another
// call is recorded, or power goes.
void ring_urc(modem_t &m, u32 g, size_t ci)
{
    if (m.gen != g || m.calls.size() != ci || m.call_st != CALL_IN_RING) return;
    std::string clip = m.call_num.empty() ? "\"\",128,\"\",,\"\",0" : "\"" + m.call_num + "\",145,\"\",,\"\",0";
    out(m, "\r\nRING\r\n\r\n+CLIP: " + clip + "\r\n");
    at(m, m.cfg.ring_period_ms, [&m, g, ci] { ring_urc(m, g, ci); });
}

// A packet-data dial ("ATD*99#", "ATD*99***1#", a PPP start script's): CONNECT and data mode
// toward the PPP peer, which stays silent here; what the terminal sends is kept as the network got it.
void cmd_pkt_dial(modem_t &m)
{
    // Registration 1 is the home network and 5 roaming; with other values there is no network to
    // carry the call.
    if (m.pin_state || (m.cfg.creg != 1 && m.cfg.creg != 5)) return out(m, "\r\nNO CARRIER\r\n");
    m.pkt_call = 1;
    m.mode = M_DATA;
    m.plus.clear();
    m.last_rx_ms = now_ms();
    out(m, "\r\nCONNECT\r\n");
}

void cmd_clcc(modem_t &m)
{
    std::string o;
    if (m.call_st != CALL_NONE) {
        // The codes are those of AT+CLCC: 0 active, 2 dialling, 3 alerting, 4 incoming.
        u32 stat = m.call_st == CALL_ACTIVE ? 0 : m.call_st == CALL_DIAL ? 2 : m.call_st == CALL_ALERT ? 3 : 4;
        o = "\r\n+CLCC: 1," + std::to_string(m.call_dir) + "," + std::to_string(stat) + ",0,0,\"" + m.call_num + "\",129";
    }
    out(m, o + (o.empty() ? "" : "\r\n") + "\r\nOK\r\n");
}

// ---- the command set ----
bool kind_has(const modem_t &m, const std::string &c)
{
    // "#" commands belong to kinds 1 and 2 and "+Q" commands to kind 3. cmd_one asks this first,
    // so the shared set-up list further down cannot accept one on the wrong kind.
    if (c.rfind("#", 0) == 0) return m.cfg.kind != 3;
    if (c.rfind("+Q", 0) == 0) return m.cfg.kind == 3;
    return true;
}

void cmd_one(modem_t &m, const std::string &c);

void cmd_body(modem_t &m, const std::string &body);

void cmd_line(modem_t &m, const std::string &ln)
{
    m.cmds.push_back(ln);
    std::string body = ln.substr(2);
    // The fault key is the whole line with its "AT", as recorded in cmds, not the body without it.
    answered(m, ln, [&m, &body] { cmd_body(m, body); });
}

void cmd_body(modem_t &m, const std::string &body)
{
    if (body.empty()) {
        final_ok(m);
        return;
    }
    // Dialling comes before the split at ';', because the ';' that ends a voice dial belongs to
    // the number: "D123;" dials 123, while "D*99#" starts a packet call.
    if (body[0] == 'D' || body[0] == 'd') {
        std::string num = body.substr(1);
        if (num.rfind("*99", 0) == 0 && num.back() == '#') return cmd_pkt_dial(m);
        if (!num.empty() && num.back() == ';') num.pop_back();
        cmd_dial(m, num);
        return;
    }
    // "AT+IPR=460800;&W": several commands, one final answer
    std::vector<std::string> parts;
    std::string cur;
    bool q = false;
    for (char c : body) {
        if (c == '"') q = !q;
        if (c == ';' && !q) {
            parts.push_back(cur);
            cur.clear();
        } else cur += c;
    }
    parts.push_back(cur);
    if (parts.size() > 1) {
        for (const auto &p : parts) {
            if (p == "&W") continue;
            if (p.rfind("+IPR=", 0) == 0 && m.cfg.kind == 3) {
                size_t pos = 5;
                u32 r = num_arg(p, &pos);
                // Takes effect at once: speed_ok compares with the new rate from the next read on,
                // so the panel must change its own speed after the OK. 0 leaves the rate as it is.
                if (r) m.cfg.rate = r;
                continue;
            }
            // One part that is not known here fails the line, but a rate set by an earlier part
            // stays set.
            final_err(m);
            return;
        }
        final_ok(m);
        return;
    }
    cmd_one(m, body);
}

// The network's answer to a USSD request, in the coding it was configured with.
void ussd_answer(modem_t &m)
{
    std::string t;
    // Under 72, or with a UCS2 terminal, "A" is sent as 0041; under 68 as 41; under other codings
    // as plain text in the terminal's character set.
    if (m.cs == "UCS2" || m.cfg.ussd_dcs == 72) t = ucs2_hex(m.cfg.ussd_text);
    else if (m.cfg.ussd_dcs == 68) {
        char b[4];
        for (u32 ch : utf8_codes(m.cfg.ussd_text)) {
            snprintf(b, sizeof(b), "%02X", ch & 0xFF);
            t += b;
        }
    } else t = te_text(m, m.cfg.ussd_text);
    out(m, "\r\n+CUSD: 0,\"" + t + "\"," + std::to_string(m.cfg.ussd_dcs) + "\r\n");
}

void cmd_more(modem_t &m, const std::string &c);

// Tried in order, with the first match answering. An exact text is compared whole and a command
// with arguments by its prefix; what is not found here goes on to cmd_more.
void cmd_one(modem_t &m, const std::string &c)
{
    auto arg = [&](const char *p) { return c.substr(strlen(p)); };
    auto is = [&](const char *p) { return c.rfind(p, 0) == 0; };
    if (!kind_has(m, c)) return final_err(m);
    if (c == "E0") { m.echo = 0; return final_ok(m); }
    if (c == "E1") { m.echo = 1; return final_ok(m); }
    if (c == "Z") { m.echo = 1; m.cs = "IRA"; m.cmgf = 0; return final_ok(m); }
    if (c == "I") {
        if (m.cfg.kind == 3) return out(m, "\r\nQuectel\r\nEG91\r\nRevision: " + m.cfg.rev_4g + "\r\n\r\nOK\r\n");
        return info_ok(m, m.cfg.kind == 2 ? "SIMMODEM 2G-X" : "SIMMODEM 2G");
    }
    if (c == "+CGSN") return info_ok(m, m.cfg.imei);
    if (c == "+CGMR") return info_ok(m, m.cfg.kind == 3 ? m.cfg.rev_4g : m.cfg.rev_2g);
    if (c == "+CPIN?") {
        if (!m.cfg.sim_present) return out(m, "\r\n+CME ERROR: 10\r\n");
        static const char *const st[] = {"READY", "SIM PIN", "SIM PUK"};
        return info_ok(m, std::string("+CPIN: ") + st[m.pin_state]);
    }
    if (is("+CPIN=")) {
        auto a = args_split(arg("+CPIN="));
        if (!m.cfg.sim_present) return out(m, "\r\n+CME ERROR: 10\r\n");
        if (m.pin_state == 1) {
            if (a[0] == m.cfg.pin) {
                m.pin_state = 0;
                m.pin_tries = 3;
                return final_ok(m);
            }
            // Starting from 3 tries, the third wrong PIN brings the count to 0 and the state to
            // PUK. From then on a PIN alone is refused.
            if (m.pin_tries > 0 && --m.pin_tries == 0) m.pin_state = 2;
            return out(m, m.cfg.pin_err_plain ? "\r\nERROR\r\n" : "\r\n+CME ERROR: 16\r\n");
        }
        // The PUK comes with a new PIN, which replaces the configured one, so the next power-up
        // asks for the new one.
        if (m.pin_state == 2 && a.size() >= 2 && a[0] == m.cfg.puk) {
            m.cfg.pin = a[1];
            m.pin_state = 0;
            m.pin_tries = 3;
            return final_ok(m);
        }
        return out(m, "\r\n+CME ERROR: 16\r\n");
    }
    if (c == "+CREG?") return info_ok(m, "+CREG: 0," + std::to_string(m.cfg.creg));
    if (c == "+CGREG?") return info_ok(m, "+CGREG: 0," + std::to_string(m.cfg.creg));
    if (c == "+CSQ") return info_ok(m, "+CSQ: " + std::to_string(m.cfg.csq) + ",99");
    if (is("+COPS=")) {
        auto a = args_split(arg("+COPS="));
        if (a.size() >= 2) m.cops_fmt = static_cast<u32>(atoi(a[1].c_str()));
        return final_ok(m);
    }
    if (c == "+COPS?") {
        if (m.pin_state || m.cfg.creg == 0 || m.cfg.creg == 2 || m.cops_search > 0) {
            // With a search count of 2 the first two questions get the bare answer and the third
            // the operator, provided the SIM is open and the network registered.
            if (m.cops_search > 0) m.cops_search--;
            return info_ok(m, "+COPS: 0");
        }
        if (m.cops_fmt == 2) return info_ok(m, "+COPS: 0,2,\"" + m.cfg.ope_code + "\",7");
        return info_ok(m, "+COPS: 0,0,\"" + m.cfg.ope_name + "\",7");
    }
    if (c == "+QENG=\"servingcell\"")
        return info_ok(m, "+QENG: \"servingcell\",\"NOCONN\",\"" + m.cfg.serving_tech + "\",\"FDD\",222,88,1A2B3C4,123,1850,3,5,5,ABCD,-95,-10,-65,12,20");
    if (is("+CSMP=")) {
        auto a = args_split(arg("+CSMP="));
        // The fourth field is the data coding; 8 makes sms_sent count and limit the text as UCS2.
        if (a.size() >= 4) m.dcs = static_cast<u32>(atoi(a[3].c_str()));
        return final_ok(m);
    }
    if (c == "#AUTOBND?") return info_ok(m, "#AUTOBND: " + std::to_string(m.autobnd));
    if (c == "#AUTOBND=1") { m.autobnd = 1; return final_ok(m); }
    if (is("+CSCS=")) {
        std::string cs = args_split(arg("+CSCS="))[0];
        // The eight-bit set has another name by kind: GSM on kind 3, 8859-1 on the others. An
        // unknown name leaves the present set in force.
        if (cs != "IRA" && cs != "UCS2" && cs != (m.cfg.kind == 3 ? "GSM" : "8859-1")) return final_err(m);
        m.cs = cs;
        return final_ok(m);
    }
    // SMS: the commands below are the text mode's; in PDU mode a real modem would take the number
    // for a PDU length and the text for hex, so here they are refused ("invalid PDU mode parameter")
    if (c == "+CMGF?") return info_ok(m, "+CMGF: " + std::to_string(m.cmgf));
    if (is("+CMGF=")) {
        const std::string a = arg("+CMGF=");
        if (a != "0" && a != "1") return out(m, "\r\n+CMS ERROR: 303\r\n");
        m.cmgf = a == "1";
        return final_ok(m);
    }
    if (is("+CMGS=") || is("+QCMGS=")) {
        if (m.pin_state) return out(m, "\r\n+CMS ERROR: 311\r\n");
        if (!m.cmgf) return out(m, "\r\n+CMS ERROR: 304\r\n");
        auto a = args_split(arg(is("+CMGS=") ? "+CMGS=" : "+QCMGS="));
        // Emptied first, so part numbers of an earlier AT+QCMGS do not make this message look like
        // a part.
        m.pending_out = {};
        m.pending_out.number = from_te(m, a[0]);
        if (is("+QCMGS=")) {
            if (a.size() < 4) return final_err(m);
            m.pending_out.ref = static_cast<u32>(atoi(a[1].c_str()));
            m.pending_out.seq = static_cast<u32>(atoi(a[2].c_str()));
            m.pending_out.tot = static_cast<u32>(atoi(a[3].c_str()));
        }
        m.txt.clear();
        // From the next byte on the input is message text, neither echoed nor parsed, until 0x1A
        // sends it or 0x1B drops it.
        m.mode = M_SMS_TXT;
        return out(m, "\r\n> ");
    }
    if (is("+CMGL=")) return m.cmgf ? cmd_cmgl(m, arg("+CMGL=")) : out(m, "\r\n+CMS ERROR: 304\r\n");
    if (is("+CMGD=")) {
        std::string a = arg("+CMGD=");
        size_t pos = 0;
        u32 idx = num_arg(a, &pos);
        for (size_t i = 0; i < m.store.size(); i++)
            if (m.store[i].idx == idx) {
                m.store.erase(m.store.begin() + static_cast<long>(i));
                return final_ok(m);
            }
        return out(m, "\r\n+CMS ERROR: 321\r\n");
    }
    if (is("+CUSD=")) {
        auto a = args_split(arg("+CUSD="));
        if (a.size() < 2 || m.pin_state) return final_err(m);
        m.ussd_last = m.cfg.kind == 3 ? from_te(m, a[1]) : a[1];
        // OK only says that the request was taken; the network's text follows as +CUSD after
        // ussd_answer_ms.
        final_ok(m);
        u32 g = m.gen;
        at(m, m.cfg.ussd_answer_ms, [&m, g] {
            if (m.gen == g) answered(m, SIM_MODEM_USSD_ANSWER, [&m] { ussd_answer(m); });
        });
        return;
    }
    cmd_more(m, c);
}

// The rest of the command set: calls, the data link, the mail client and the set-up commands.
void cmd_more(modem_t &m, const std::string &c)
{
    auto arg = [&](const char *p) { return c.substr(strlen(p)); };
    auto is = [&](const char *p) { return c.rfind(p, 0) == 0; };
    // calls
    if (c == "+CLCC") return cmd_clcc(m);
    if (c == "A") {
        if (m.call_st != CALL_IN_RING) return out(m, "\r\nNO CARRIER\r\n");
        m.call_st = CALL_ACTIVE;
        return final_ok(m);
    }
    if (c == "H") {
        if (m.call_st != CALL_NONE) call_end(m, "hung up", nullptr);
        // Reached in command mode, so a packet-data call has to be left with the "+++" escape
        // before ATH can end it.
        m.pkt_call = 0;
        return final_ok(m);
    }
    // data link
    if (is("+CGDCONT=")) {
        auto a = args_split(arg("+CGDCONT="));
        if (a.size() >= 3) m.apn = a[2];
        return final_ok(m);
    }
    if (is("#USERID=")) { m.user = args_split(arg("#USERID="))[0]; return final_ok(m); }
    if (is("#PASSW=")) { m.pwd = args_split(arg("#PASSW="))[0]; return final_ok(m); }
    if (c == "#GPRS?") return info_ok(m, "#GPRS: " + std::to_string(m.gprs));
    if (c == "#GPRS=1") {
        // Like the packet dial, the context opens only when registered at home (1) or roaming (5).
        if (m.cfg.creg != 1 && m.cfg.creg != 5) return final_err(m);
        m.gprs = 1;
        return final_ok(m);
    }
    if (c == "#GPRS=0") { m.gprs = 0; return final_ok(m); }
    if (c == "+CGPADDR=1") return info_ok(m, "+CGPADDR: 1,\"" + (m.gprs ? m.cfg.pdp_adr : std::string("0.0.0.0")) + "\"");
    if (is("#SKTD=")) return cmd_sktd(m, arg("#SKTD="));
    // mail client
    if (is("+CCLK=")) { m.clk = args_split(arg("+CCLK="))[0]; return final_ok(m); }
    if (is("#ESMTP=")) { m.mail_server = args_split(arg("#ESMTP="))[0]; return final_ok(m); }
    if (is("#EUSER=")) { m.mail_user = args_split(arg("#EUSER="))[0]; return final_ok(m); }
    if (is("#EADDR=")) { m.mail_from = args_split(arg("#EADDR="))[0]; return final_ok(m); }
    if (c == "#EMAILACT?") return info_ok(m, "#EMAILACT: " + std::to_string(m.email_act));
    if (c == "#EMAILACT=1") {
        if (m.mail_act_fail > 0) {
            m.mail_act_fail--;
            return final_err(m);
        }
        m.email_act = 1;
        return final_ok(m);
    }
    if (c == "#EMAILACT=0") { m.email_act = 0; return final_ok(m); }
    if (is("#SMTPCL=")) {
        auto a = args_split(arg("#SMTPCL="));
        if (!m.email_act || a.size() < 4) return final_err(m);
        m.mail = {};
        m.mail.to = a[0];
        m.mail.subject = a[1];
        // An empty name later makes text_end finish the mail after its body instead of waiting for
        // an attachment.
        m.mail.att_name = a[2] == "0" ? "" : a[3];
        // Clock and account data are copied now, so later changes do not touch this mail.
        m.mail.date = m.clk;
        m.mail.server = m.mail_server;
        m.mail.user = m.mail_user;
        m.mail.from = m.mail_from;
        m.txt.clear();
        m.mode = M_MAIL_TXT;
        return out(m, "\r\n> ");
    }
    // the set-up commands whose effect nobody reads back; anything else is unknown
    static const char *const setup[] = {
        "V1", "&K0", "&K2", "&K3", "&D0", "+CLIP=", "#CAP=", "+FCLASS=", "#GAUTH=", "#AUTOATT=", "+CLVL=",
        "#HSMICG=", "#HFMICG=", "+QDAI=", "#E2SMSRI=", "+VTD=", "+QMIC=", "+QURCCFG=", "+IFC=", "+QCFG=", "#CODEC=", "#FRWL=", "#SKIPESC=", "#SKTCT=",
        "#SKTTO=", "#DSTO=", "#PKTSZ=", "#SMTPCFG=", "#EPASSW=", "#CPUMODE=", "+QIACT=",
    };
    // Compared by prefix and reached last, so a command with a real effect must be handled above
    // to keep it.
    for (const char *p : setup)
        if (is(p)) return final_ok(m);
    final_err(m);
}

void text_end(modem_t &m)
{
    if (m.mode == M_SMS_TXT) {
        m.mode = M_CMD;
        sms_sent(m);
        return;
    }
    m.mail.body = m.txt;
    // With no attachment the mail is complete and recorded now, and its OK comes a second later.
    if (m.mail.att_name.empty()) {
        m.mode = M_CMD;
        m.mails.push_back(m.mail);
        u32 g = m.gen;
        at(m, 1000, [&m, g] { if (m.gen == g) final_ok(m); });
        return;
    }
    // Data mode starts before CONNECT is sent, so bytes that come early are taken into the
    // attachment. The mail is recorded when the escape ends it.
    m.mode = M_MAIL_ATT;
    m.plus.clear();
    m.last_rx_ms = now_ms();
    u32 g = m.gen;
    at(m, 1000, [&m, g] {
        if (m.gen == g) answered(m, SIM_MODEM_MAIL_CONNECT, [&m] { out(m, "\r\nCONNECT\r\n"); });
    });
}

// Takes one terminal byte according to the mode. In command mode a line is gathered from its "AT"
// to the carriage return; line feeds are echoed and dropped.
void in_byte(modem_t &m, char c)
{
    switch (m.mode) {
    case M_DATA: case M_MAIL_ATT: return data_byte(m, c);
    case M_SMS_TXT: case M_MAIL_TXT:
        if (c == 0x1A) return text_end(m);
        if (c == 0x1B) {
            m.mode = M_CMD;
            return final_ok(m);
        }
        m.txt += c;
        return;
    default: break;
    }
    // Echoed before the byte is handled, so the panel sees its command ahead of the answer.
    if (m.echo) out(m, std::string(1, c));
    if (c == '\n') return;
    if (c == '\r') {
        std::string ln = m.line;
        m.line.clear();
        if (ln.size() >= 2) cmd_line(m, ln);
        return;
    }
    if (m.line.empty() && c != 'A' && c != 'a') return;        // waiting for "AT"
    // A wrong second letter starts the search again, but an 'A' may itself be the start: "AAT"
    // still ends up as "AT".
    if (m.line.size() == 1 && c != 'T' && c != 't') {
        m.line.clear();
        if (c == 'A' || c == 'a') m.line += 'A';
        return;
    }
    if (m.line.size() < 2) {
        // Lower-case "at" is stored as "AT", so recorded lines and fault keys have one form. The
        // rest of the line keeps its case.
        m.line += static_cast<char>(c == 'a' ? 'A' : c == 't' ? 'T' : c);
        return;
    }
    // Further bytes of an overlong line are dropped, and the line runs with what was kept.
    if (m.line.size() < 4096) m.line += c;
}

// Runs what is due, earliest first; events due at the same moment run in the order they were
// added.
void timed_run(modem_t &m)
{
    u64 t = now_ms();
    for (;;) {
        size_t best = m.timed.size();
        for (size_t i = 0; i < m.timed.size(); i++)
            if (m.timed[i].due_ms <= t && (best == m.timed.size() || m.timed[i].due_ms < m.timed[best].due_ms)) best = i;
        if (best == m.timed.size()) return;
        timed_t e = std::move(m.timed[best]);
        // Removed before it runs, because fn may add events or clear the list, which would move or
        // destroy the entry under it.
        m.timed.erase(m.timed.begin() + static_cast<long>(best));
        if (e.gen == m.gen) e.fn();
    }
}

// Milliseconds until the next timed event or the pending socket packet (at most SIM_MODEM_WAIT_MAX_MS), -1 when none waits.
int wait_ms(const modem_t &m)
{
    const bool pkt = !m.host_out.empty();
    if (!pkt && (!m.powered || m.timed.empty())) return -1;
    u64 due = pkt ? m.last_rx_ms + SIM_MODEM_PKT_IDLE_MS : m.timed[0].due_ms;
    if (m.powered)
        for (const auto &e : m.timed) due = e.due_ms < due ? e.due_ms : due;
    u64 t = now_ms();
    if (due <= t) return 0;
    // Rounded up: 50 ms of modem time at pace 4 give (50 + 3) / 4 = 13 real ms. With 12 the loop
    // would wake 2 ms of modem time too early and have to wait again.
    const u64 real = (due - t + time_div() - 1) / time_div();
    return real < static_cast<u64>(SIM_MODEM_WAIT_MAX_MS) ? static_cast<int>(real) : SIM_MODEM_WAIT_MAX_MS;
}

// Each pass sleeps in poll, then takes the lock and works in a fixed order: lines, terminal bytes,
// the host packet, the host's data, timed events, settle. Lines come first so that bytes sent
// after a power-up are not judged by the old state.
void modem_loop(void)
{
    auto &m = mv();
    while (m.run) {
        struct pollfd p[3] = {};
        int n = 0;
        int mfd = sim_pty_master_fd();
        p[n++] = {.fd = m.wake_fd, .events = POLLIN, .revents = 0};
        if (mfd >= 0) p[n++] = {.fd = mfd, .events = POLLIN, .revents = 0};
        int sfd, tmo;
        {
            std::lock_guard<std::mutex> g(m.mx);
            // Outside M_DATA sock_poll does not read the socket, and data waiting there would make
            // poll return again and again without a pause.
            sfd = m.mode == M_DATA ? m.sock : -1;
            tmo = wait_ms(m);
        }
        if (sfd >= 0) p[n++] = {.fd = sfd, .events = POLLIN, .revents = 0};
        poll(p, static_cast<nfds_t>(n), tmo);
        u64 ev;
        // Empties the event counter. When something else ended the poll there is nothing to read,
        // and the non-blocking descriptor returns at once.
        if (read(p[0].fd, &ev, sizeof(ev)) < 0) {}
        std::unique_lock<std::mutex> g(m.mx);
        // Taken before the terminal is read: a settle asked for while this pass runs has a higher
        // number and waits for the next one.
        u64 req = m.settle_req;
        lines_update(m);
        char b[512];
        ssize_t got;
        while (mfd >= 0 && (got = read(mfd, b, sizeof(b))) > 0) {
            m.last_io = rclk::now();
            bool live = m.powered && !m.unplug && now_ms() >= m.ready_ms && speed_ok(m);
            // Read and thrown away, so these bytes do not turn up as commands once the modem is
            // ready.
            if (!live) continue;                            // nobody listens, or at another speed
            for (ssize_t i = 0; i < got; i++) in_byte(m, b[i]);
        }
        host_flush(m, false);
        sock_poll(m);
        if (m.powered) timed_run(m);
        int pending = 0;
        if (mfd >= 0) ioctl(mfd, FIONREAD, &pending);
        // Bytes that arrived after the read loop leave the request open for another pass.
        if (pending == 0 && req > m.settle_done) {
            m.settle_done = req;
            m.cv.notify_all();
        }
    }
}
}   // namespace

// Back to a fresh modem with the default configuration. With powered at 0 the loop sees a power-up
// if the lines are on, and boots it again.
void sim_modem_reset(void)
{
    auto &m = mv();
    std::lock_guard<std::mutex> g(m.mx);
    m.cfg = {};
    m.powered = 0;
    m.unplug = 0;
    m.pin_tries = 3;
    m.autobnd = m.cfg.autobnd;
    m.store.clear();
    m.outbox.clear();
    m.sent_path.clear();
    m.host_sent.clear();
    m.mails.clear();
    m.calls.clear();
    m.cmds.clear();
    m.ussd_last.clear();
    m.apn.clear();
    m.mail_act_fail = 0;
    m.psc_reset = 0;
    m.faults.clear();
    // After the tries and the configuration are set, because the PIN state is worked out from
    // them.
    power_on_state(m);
    wake(m);
}

sim_modem_cfg_t sim_modem_cfg_get(void)
{
    std::lock_guard<std::mutex> g(mv().mx);
    return mv().cfg;
}

void sim_modem_cfg_set(const sim_modem_cfg_t &cfg)
{
    auto &m = mv();
    std::lock_guard<std::mutex> g(m.mx);
    m.cfg = cfg;
    m.autobnd = cfg.autobnd;
    m.mail_act_fail = cfg.mail_act_fail;
    // Only a waiting PIN is lifted; a PUK lock stays.
    if (!cfg.pin_ena && m.pin_state == 1) m.pin_state = 0;
    wake(m);
}

void sim_modem_fault_add(const sim_modem_fault_t &f)
{
    std::lock_guard<std::mutex> g(mv().mx);
    mv().faults.push_back(f);
}

void sim_modem_fault_clear(const std::string &cmd)
{
    auto &m = mv();
    std::lock_guard<std::mutex> g(m.mx);
    // From the end down, so erasing one does not shift those still to be looked at.
    for (size_t i = m.faults.size(); i-- > 0;)
        if (cmd.empty() || m.faults[i].cmd == cmd) m.faults.erase(m.faults.begin() + static_cast<long>(i));
}

u32 sim_modem_fault_cnt_get(void)
{
    std::lock_guard<std::mutex> g(mv().mx);
    return static_cast<u32>(mv().faults.size());
}

// Runs under the co-processor's lock, or the GPIO model's: only an atomic and the loop's event.
static void modem_psc_hook(u8 code, const u8 *data, u32 n)
{
    // data[0] is the output and data[1] its level. The length is tested first, so a short request
    // is not read past its end.
    if (code == SIM_PSC_OUT_SET && n >= 2 && data[0] == SIM_PSC_OUT_GSM_RES) {
        mv().psc_reset = data[1] ? 1 : 0;
        wake(mv());
    }
}

static void modem_gpio_hook(u32 /*idx*/)
{
    wake(mv());
}

int sim_modem_start(void)
{
    auto &m = mv();
    if (m.run) return 1;
    if (!sim_pty_open()) return 0;
    int mfd = sim_pty_master_fd();
    fcntl(mfd, F_SETFL, fcntl(mfd, F_GETFL) | O_NONBLOCK);       // the loop reads until empty
    // made once and kept: a line's hook still running after a stop never writes to a reused descriptor
    if (m.wake_fd < 0) m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m.wake_fd < 0) return 0;
    sim_psc_req_hook_set(modem_psc_hook);
    sim_gpio_io_watch_set(modem_gpio_hook);
    // Set before the thread starts, since the loop ends as soon as it reads false.
    m.run = true;
    m.thread = std::thread(modem_loop);
    return 1;
}

void sim_modem_stop(void)
{
    auto &m = mv();
    if (!m.run) return;
    m.run = false;
    // Without this the loop could sleep in poll with no time limit, and join would not return.
    wake(m);
    // Joined without the lock, which the loop needs to finish its pass.
    m.thread.join();
    sim_psc_req_hook_set(nullptr);
    sim_gpio_io_watch_set(nullptr);
    std::lock_guard<std::mutex> g(m.mx);
    if (m.sock >= 0) close(m.sock);
    m.sock = -1;
}

// Waits until the loop has handled what was in the terminal when this was called. Events not yet
// due are not waited for, and after 2 seconds it returns in any case.
void sim_modem_settle(void)
{
    auto &m = mv();
    if (!m.run) return;
    std::unique_lock<std::mutex> g(m.mx);
    u64 req = ++m.settle_req;
    wake(m);
    m.cv.wait_for(g, std::chrono::seconds(2), [&] { return m.settle_done >= req || !m.run; });
}

u32 sim_modem_idle_real_ms(void)
{
    auto &m = mv();
    std::lock_guard<std::mutex> g(m.mx);
    // Real milliseconds, not divided or multiplied by the modem's pace.
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(rclk::now() - m.last_io).count());
}

namespace {
int sms_store(const std::string &sender, const std::string &text, u32 idx, bool free_flg)
{
    auto &m = mv();
    {
        std::lock_guard<std::mutex> g(m.mx);
        if (free_flg) {
            idx = 1;
            // The store is in order of arrival, not of index, so the search repeats until a whole
            // pass finds no clash: with 2 and 1 stored, the first pass moves to 2, the second to
            // 3, and the third confirms it.
            for (bool used = true; used; ) {
                used = false;
                for (const auto &s : m.store)
                    if (s.idx == idx) { used = true; idx++; }
            }
        }
        for (const auto &s : m.store)
            if (s.idx == idx) return 0;
        m.store.push_back({idx, 0, sender, text});
    }
    const u8 d[1] = {1};
    // Sent after the lock is released, so the modem's and the co-processor's locks are not held
    // together.
    sim_psc_item_put(72, d, 1);
    return 1;
}
}   // namespace

int sim_modem_sms_in(const std::string &sender, const std::string &text, u32 idx)
{
    return sms_store(sender, text, idx, idx == 0);
}

int sim_modem_sms_in_at(const std::string &sender, const std::string &text, u32 idx)
{
    return sms_store(sender, text, idx, false);
}

void sim_modem_ring(const std::string &number)
{
    auto &m = mv();
    {
        std::lock_guard<std::mutex> g(m.mx);
        if (m.call_st != CALL_NONE || !m.powered) return;
        m.calls.push_back({number, ""});
        m.call_st = CALL_IN_RING;
        m.call_dir = 1;
        m.call_num = number;
        ring_urc(m, m.gen, m.calls.size());
        // ring_urc has booked the next ring from this thread; the loop may be asleep without a
        // time limit and has to work out its wait anew.
        wake(m);
    }
    const u8 d[1] = {1};
    sim_psc_item_put(6, d, 1);
}

void sim_modem_remote_hang_up(void)
{
    auto &m = mv();
    std::lock_guard<std::mutex> g(m.mx);
    // Works for a ringing call too: the next booked ring finds the state changed and stops.
    if (m.call_st != CALL_NONE) call_end(m, "remote", "\r\nNO CARRIER\r\n");
}

void sim_modem_unplug(u32 flag)
{
    std::lock_guard<std::mutex> g(mv().mx);
    mv().unplug = flag;
    wake(mv());
}

std::vector<std::string> sim_modem_cmds_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().cmds; }
void sim_modem_cmds_clear(void) { std::lock_guard<std::mutex> g(mv().mx); mv().cmds.clear(); }
std::vector<sim_modem_sms_t> sim_modem_store_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().store; }
std::vector<sim_modem_out_t> sim_modem_outbox_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().outbox; }
void sim_modem_sent_file_set(const std::string &path)
{
    std::lock_guard<std::mutex> g(mv().mx);
    mv().sent_path = path;
}

// The backslash is escaped as well, so \x in the result always starts an escape. A blank stays,
// and the two bytes of a UTF-8 é become \xC3\xA9.
std::string sim_modem_text_esc(const std::string &s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string o;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') o += static_cast<char>(c);
        else {
            o += "\\x";
            o += d[c >> 4];
            o += d[c & 15];
        }
    }
    return o;
}
std::vector<sim_modem_mail_t> sim_modem_mails_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().mails; }
std::vector<sim_modem_call_t> sim_modem_calls_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().calls; }
std::string sim_modem_cs_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().cs; }
u32 sim_modem_pin_tries_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().pin_tries; }
std::string sim_modem_ussd_last_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().ussd_last; }
// The rate kind 3 listens at, as configured or as last set by AT+IPR.
u32 sim_modem_rate_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().cfg.rate; }
u32 sim_modem_powered_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().powered; }
std::string sim_modem_apn_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().apn; }
std::string sim_modem_sock_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().sock_desc; }
std::string sim_modem_sock_sent_get(void) { std::lock_guard<std::mutex> g(mv().mx); return mv().host_sent; }
