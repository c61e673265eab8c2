// sim_modem.h: the simulated cellular modem on the far end of the modem's pseudo-terminal. It
// speaks AT commands as the panel expects of its three modem kinds: power and reset lines (GPIO,
// or co-processor output 8), speed, echo, SIM with PIN and PUK, registration and signal, SMS store
// and outbox, USSD, calls, a transparent socket bridged to a real host socket, a packet-data dial
// (a PPP start script's) into data mode, and the mail client. Its clock is the platform's
// monotonic clock, so tests move it with the panel's. Scripted faults spoil chosen answers
// (sim_modem_fault_add, "modem fault ..." on the control socket).
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// What the panel's side leaves open about the modem: named here, configurable.
struct sim_modem_cfg_t {
    u32 kind = 3;                       // 1 old 2G, 2 2G with the socket and mail extensions, 3 4G
    u32 rate = 460800;                  // the 4G modem's stored speed (AT+IPR=...;&W changes it)
    u32 rate_2g = 9600;                 // the 2G kinds' fixed speed
    u32 autobaud_2g = 0;                // 1: the 2G kinds answer at whatever speed the port runs
    u32 boot_ms = 3000;                 // reset released (or supply on) to the first answer
    std::string boot_text = "\r\nRDY\r\n";  // sent unasked when the modem is up ("" none)
    u32 guard_ms = 1000;                // silence before and after "+++"
    std::string imei = "356938035643809";
    std::string rev_2g = "10.00.146";
    std::string rev_4g = "EG91EFBR06A05M4G";
    u32 sim_present = 1;
    u32 pin_ena = 1;                    // the SIM asks for its PIN at power-on
    std::string pin = "4821";           // a new communicator's default PIN
    u32 pin_err_plain = 0;              // 1: a wrong PIN is answered "ERROR", not "+CME ERROR: 16"
    std::string puk = "12345678";
    u32 creg = 1;                       // registration status (1 home, 5 roaming, 0/2/3 not)
    u32 csq = 20;                       // signal quality 0..31, 99 unknown
    std::string ope_name = "SIMNET";
    std::string ope_code = "22288";
    u32 cops_search_cnt = 0;            // "AT+COPS?" answers without operator before it is found
    u32 autobnd = 1;                    // automatic band selection already on
    u32 sms_answer_ms = 800;            // network acknowledgement of a sent SMS
    u32 sms_refuse = 0;                 // 1: sending answers "+CMS ERROR: 500"
    // The network's limits of one SMS: 160 septets (an extension character counts two) with data
    // coding 0, 70 UCS2 units with 8; a part of a concatenated SMS 153 and 67. Over them sending
    // answers "+CMS ERROR: 500" and nothing is sent.
    std::string serving_tech = "LTE";   // the 4G modem's access technology (AT+QENG="servingcell")
    std::string ussd_text = "Credito residuo 5,20 EUR";
    u32 ussd_dcs = 15;                  // 15 default alphabet, 68 8-bit, 72 UCS2
    u32 ussd_answer_ms = 1500;
    u32 call_answer_ms = 3000;          // dial: the called party answers after (0: never)
    u32 call_busy = 0;                  // dial: 1 answered with BUSY, 2 OK and then BUSY
    u32 call_drop_ms = 45000;           // an unanswered call is dropped by the network after
    u32 ring_period_ms = 4000;          // incoming call: RING and +CLIP repeated
    std::string pdp_adr = "10.64.1.7";
    u32 mail_act_fail = 0;              // "AT#EMAILACT=1" refused this many times
};

// A scripted fault: the next cnt command lines equal to cmd (without the CR; a final '*' makes it
// a prefix: "AT+CPIN=*", "*" every line) are answered wrongly. Three names stand for answers that follow no command: SIM_MODEM_SMS_ANSWER (the
// network's answer to a sent SMS text), SIM_MODEM_USSD_ANSWER (the "+CUSD:" line) and SIM_MODEM_MAIL_CONNECT.
enum sim_modem_fault_id_t : u32 {
    SIM_MODEM_FAULT_ERROR = 1,          // "ERROR", the command not done
    SIM_MODEM_FAULT_CME,                // "+CME ERROR: arg", not done
    SIM_MODEM_FAULT_SILENT,             // done, but no answer (an SMS prompt lost: in text mode)
    SIM_MODEM_FAULT_JUNK,               // done, junk bytes instead of the answer
    SIM_MODEM_FAULT_URC,                // a RING line before the answer (or the SMS prompt)
    SIM_MODEM_FAULT_SPLIT,              // the answer in two writes, arg ms apart
    SIM_MODEM_FAULT_DELAY,              // the answer arg ms late
    SIM_MODEM_FAULT_ANSWER              // done, text sent instead of the answer (a listing of the fault's own)
};
inline constexpr const char *SIM_MODEM_SMS_ANSWER = "sms-answer";
inline constexpr const char *SIM_MODEM_USSD_ANSWER = "ussd-answer";
inline constexpr const char *SIM_MODEM_MAIL_CONNECT = "mail-connect";   // the mail client's CONNECT before the attachment
struct sim_modem_fault_t {
    std::string cmd;
    u32 kind = 0;                       // sim_modem_fault_id_t
    u32 arg = 0;                        // the error code, or milliseconds
    u32 cnt = 1;                        // commands it takes, 0 every one until cleared
    std::string text;                   // SIM_MODEM_FAULT_ANSWER: the bytes sent
};
void sim_modem_fault_add(const sim_modem_fault_t &f);
void sim_modem_fault_clear(const std::string &cmd);     // of that command; "" every fault
u32 sim_modem_fault_cnt_get(void);                      // faults still armed

void sim_modem_reset(void);                     // default configuration and state, stores emptied
sim_modem_cfg_t sim_modem_cfg_get(void);
void sim_modem_cfg_set(const sim_modem_cfg_t &cfg);
int sim_modem_start(void);                      // the modem thread on the pseudo-terminal; 1 ok
void sim_modem_stop(void);
// Waits (real time, bounded) until the modem has taken every byte the panel wrote and has sent
// whatever is due at the current clock.
void sim_modem_settle(void);
// Real milliseconds since the modem last read or wrote a byte.
u32 sim_modem_idle_real_ms(void);

// Events from outside.
// Stores a received SMS (unread) at the first free index or at idx; the ring line pulses (item
// 72 of the co-processor). 1 stored.
int sim_modem_sms_in(const std::string &sender, const std::string &text, u32 idx = 0);
// The same at exactly idx, 0 included (a SIM that numbers its store from 0).
int sim_modem_sms_in_at(const std::string &sender, const std::string &text, u32 idx);
// Incoming call; an empty number is withheld. The co-processor reports the ring (item 6).
void sim_modem_ring(const std::string &number);
void sim_modem_remote_hang_up(void);            // the other party ends the call
void sim_modem_unplug(u32 flag);                // 1 the modem is gone (no answer at all)

struct sim_modem_sms_t {
    u32 idx;
    u32 read_flg;
    std::string sender, text;
};
struct sim_modem_out_t {                        // one sent SMS (or part)
    std::string number, text;                   // as given, decoded from UCS2 hex in that set
    std::string cs;                             // the character set it was sent in
    u32 ref, seq, tot;                          // 0 for a single SMS
    u32 dcs;                                    // data coding of the last AT+CSMP (0 7-bit, 8 UCS2)
};
struct sim_modem_mail_t {
    std::string to, subject, body, att_name;    // as given (the panel sends hex texts)
    std::vector<u8> att;
    std::string date, server, user, from;
};
struct sim_modem_call_t {
    std::string number;
    std::string end;                            // how it ended ("" while it lasts)
};

std::vector<std::string> sim_modem_cmds_get(void);  // every command line received, in order
void sim_modem_cmds_clear(void);
std::vector<sim_modem_sms_t> sim_modem_store_get(void);
std::vector<sim_modem_out_t> sim_modem_outbox_get(void);
// Every SMS (or part) the network took (answered +CMGS) is also appended to path as the line
// `modem outbox` prints for it, before the answer leaves: the recipients' side, which outlives a
// kill of the panel. "" (and sim_modem_reset) records nothing.
void sim_modem_sent_file_set(const std::string &path);
std::string sim_modem_text_esc(const std::string &s);  // printable ASCII as it is, others (and \) as \xHH
std::vector<sim_modem_mail_t> sim_modem_mails_get(void);
std::vector<sim_modem_call_t> sim_modem_calls_get(void);
std::string sim_modem_cs_get(void);             // the character set in use
u32 sim_modem_pin_tries_get(void);              // tries left before the SIM asks for its PUK
std::string sim_modem_ussd_last_get(void);      // the last USSD code, decoded
u32 sim_modem_rate_get(void);                   // the 4G modem's stored speed
u32 sim_modem_powered_get(void);                // 1 while supplied and out of reset
std::string sim_modem_apn_get(void);
std::string sim_modem_sock_get(void);           // "tcp host:port" of the open socket, "" none
// The data-mode bytes that reached the network (over the sockets or a packet-data call) since the
// reset, 64 KiB at most.
std::string sim_modem_sock_sent_get(void);
