// mod_iot.h: MOD_IOT's internals: the gateway link's state, the data-point message parser and the
// bus-frame builders, for the module and its tests.
#pragma once
#include "engine/engine.h"
#include "network/network.h"
#include "transport/transport.h"

inline constexpr u32 IOT_SILENCE_SEC = 50;          // a gateway silent this long is dropped
inline constexpr u32 IOT_FIRST_SEC = 5;             // a new client's first message, after the panel's keep-alive
inline constexpr u32 IOT_KEEPALIVE_SEC = 20;        // the panel's keep-alive after this much quiet
inline constexpr u32 IOT_CODE_MAX = 5, IOT_NUM_MAX = 3, IOT_PAY_MAX = 29;
inline constexpr u32 IOT_TX_SIZE = 41;
inline constexpr u32 IOT_FRAME_LEN = 14, IOT_THERM_LEN = 10;
inline constexpr u32 TERM_IND_STATUS_IOT_KIND = 67;                  // the terminal indication of the link
inline constexpr u8 IOT_STX = 0x02, IOT_ETX = 0x03, IOT_EOT = 0x04, IOT_GS = 0x1D;
inline constexpr const char *IOT_BOUND_PATH = "data/iot_gateway";   // the bound gateway's address, one
                                                                    // line; relative to the app folder

// MOD_EVE_IOT_TX_MSG: a bus frame for the gateway and the scene it triggers.
struct mod_iot_tx_msg_t {
    u8 frame[16];
    u32 len;                        // 14 or 10
    u32 scene_idx;                  // the IoT device's serial number as a number
};
static_assert(sizeof(mod_iot_tx_msg_t) == 24);

// A data-point message being parsed (dp_msg).
struct iot_dp_t {
    u8 state;                       // 0 idle, 1 code, 2 number, 3 payload, 4 checksum, 5 EOT
    u8 xr;                          // XOR of the bytes from STX
    u8 cks_cnt;                     // checksum digits read
    u8 cks;                         // the checksum digits' value
    char code[IOT_CODE_MAX + 1];
    char num[IOT_NUM_MAX + 1];
    char pay[IOT_PAY_MAX + 1];
    u8 code_len, num_len, pay_len;
};

enum iot_shown_t : u32 { IOT_SHOWN_OFF = 0, IOT_SHOWN_ON = 1, IOT_SHOWN_GATEWAY = 2 };

struct iot_var_t {
    u32 client_id;                  // the gateway's TCP session, 0 none (written under the status lock)
    u32 shown;                      // iot_shown_t (written under the status lock)
    u32 silence_cnt;                // seconds before the gateway is dropped
    u32 keepalive_cnt;              // seconds before the panel's keep-alive
    iot_dp_t rx;
    u8 tx[IOT_TX_SIZE];
    u32 ena;                        // enable value of event 199
    u32 valid_flg;                  // the gateway's session has sent a complete message
    char client_adr[SOCKET_ADR_STR_SIZE];   // the gateway's address
    // The address the link is bound to: the first gateway that spoke after the link was turned
    // on, kept in IOT_BOUND_PATH until it is turned off; "" none yet (the first to speak is
    // bound), "-" the file was unreadable (every host is refused).
    char bound_adr[SOCKET_ADR_STR_SIZE];
};
extern iot_var_t iot_var;           // MOD_IOT's thread

extern int (*iot_close_fn)(u32 ses_id);             // tests replace it
extern int (*iot_info_fn)(u32 ses_id, char *adr, u16 *port);      // the client's address

int mod_iot(u32 eve_id, u32 from_id, void *par);
void mod_iot_status_ind(void);

// One byte; 1 when a whole message is complete (code, number, payload in d), 0 otherwise (a
// message whose checksum or end is wrong is dropped and the parser is idle again).
u32 iot_dp_byte(iot_dp_t *d, u8 b);
// Builds a message in out (at most IOT_TX_SIZE): STX, code, for "zbm" GS num GS, else GS before a
// non-empty payload, the payload, ETX, the checksum, EOT. Its length.
u32 iot_dp_build(u8 *out, const char *code, const char *num, const char *pay);
// The bus-frame checksum of the n bytes: NOT of the sum of (255 - byte), 16 bits.
u16 iot_bus_cks(const u8 *b, u32 n);
// The 14-byte frame and the 10-byte thermostat frame with their checksums.
void iot_frame_build(u8 *f, u32 dest, u32 function, u32 v1, u32 v2, u32 indicator);
void iot_therm_build(u8 *f, u32 dest, u16 value);
// A received "ZBM" payload as a 14-byte frame: 1 with its indicator when its layout and checksum
// are right.
u32 iot_zbm_parse(const char *pay, u32 len, u8 *frame);
