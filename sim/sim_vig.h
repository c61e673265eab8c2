// sim_vig.h: a simulated alarm receiving centre for SIA DC-09 on loopback TCP and UDP. Each
// account is plain or has an AES-128 key. Every frame is checked (CRC, length, sequence rules,
// time stamp, pad, block size, receiver and line fields) and answered as scripted; what came in
// is recorded.
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

enum sim_vig_answ_id_t : u32 {
    SIM_VIG_ACK = 0,        // acknowledge (encrypted on an encrypted account)
    SIM_VIG_NAK,            // NAK with the centre's time stamp; the shift moves the centre's clock
    SIM_VIG_DUH,            // not understood
    SIM_VIG_SILENT,         // no answer
    SIM_VIG_BADCRC,         // an ACK with a wrong CRC
    SIM_VIG_OLDACK,         // an ACK of the sequence number before the frame's
    SIM_VIG_PLAINACK,       // a plain ACK, also on an encrypted account
    SIM_VIG_TOKEN,          // a valid frame with another token ("NULL")
};

struct sim_vig_frame_t {
    u32 udp;                // came over UDP
    std::string token;      // "SIA-DCS", "ADM-CID", "NULL"
    u32 seq;
    std::string rl;         // the receiver and line fields as sent ("L0", "R1L0", ...)
    std::string accnt;
    u32 enc;
    std::string data;       // between "[" and "]" (decrypted), without the pad
    std::string ts;         // the frame's time stamp, "" without one
    std::string cid;        // Contact ID data as a receiver reads it ("closing 401", ...), else ""
    std::string fault;      // "" when the frame passed every check, else what failed
    u32 answ;               // sim_vig_answ_id_t given
};

// The centre started from the control socket and its accounts are kept in path from now on, and
// what was kept there starts again ("" keeps nothing); called once at the board's start.
void sim_vig_keep(const std::string &path);
// Starts the TCP and UDP listeners on 127.0.0.1 (port 0: any free one); 1 ok.
int sim_vig_start(u16 tcp_port, u16 udp_port);
void sim_vig_stop(void);
u16 sim_vig_tcp_port(void);
u16 sim_vig_udp_port(void);
// key "" for a plain account, else 32 hexadecimal digits.
void sim_vig_account_set(const std::string &accnt, const std::string &key);
// The answers to the next frames, in order (then ACK); shift_s moves the NAK's clock.
void sim_vig_script_push(u32 answ, s32 shift_s = 0);
void sim_vig_script_clear(void);
std::vector<sim_vig_frame_t> sim_vig_frames(void);
void sim_vig_frames_clear(void);
// The centre's clock (Unix seconds); by default the host's, a test may set a fixed one.
void sim_vig_clock_set(u32 ts);                     // 0: the host's clock
// 1: the centre refuses (DUH), as well as a malformed receiver or line field, a frame whose
// receiver field is "R0", whose pad is not 1 to 16 bytes, whose event data does not begin with
// "#<account>|", or whose sequence number it acknowledged for other data of the account (a repeat
// keeps both); 0 (the default): only malformed fields (it strips any pad up to the "|").
void sim_vig_strict_set(u32 flag);
// Called on the centre's thread with each frame taken, before its answer goes out (tests); nullptr none.
void sim_vig_frame_hook_set(void (*fn)(const sim_vig_frame_t &));
