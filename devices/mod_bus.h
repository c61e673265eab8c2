// mod_bus.h: MOD_BUS's state record and its internal parts, for the module files and their tests.
#pragma once
#include "devices/devices.h"
#include "engine/engine.h"

int mod_bus(u32 eve_id, u32 from_id, void *par);    // the handler (MOD_BUS's thread)

// Events of MOD_BUS that only its senders name.
inline constexpr u32 MOD_EVE_BUS_IFA_PRESENT = 176, MOD_EVE_BUS_SIR_REFRESH = 181,
                     MOD_EVE_BUS_IFA_WDOG_START = 192, MOD_EVE_BUS_DEV_CMD = 193;
inline constexpr u8 BUS_PDU_NODE_TBL = 64, BUS_PDU_DEL = 68, BUS_PDU_TX = 70, BUS_PDU_FW = 73, BUS_PDU_KBD_FW = 104;
inline constexpr u8 BUS_ITEM_HELLO = 63, BUS_ITEM_REPORT = 69;
inline constexpr u32 BUS_NODE_TBL_LEN = 129;        // byte 0 unused, byte n + 1 the type of node n
inline constexpr u32 BUS_HELLO_TOUT_MS = 10000;
inline constexpr u32 BUS_TICK_MS = 500;
inline constexpr u32 BUS_TRIES = 3;                 // keypad blocks and device commands
inline constexpr u32 BUS_HELLO_FW_TRIES = 3;        // interface updates tried on one hello
inline constexpr u32 BUS_KBD_LOGIN_SEC = 300;       // a code accepted at a keypad serves its requests this long
inline constexpr u32 BUS_ROLL_WINDOW = 16;          // keyfob counter steps accepted ahead of the stored one
inline constexpr u32 BUS_ROLL_RESYNC_MAX = 32768;   // ... and ahead by at most this for a two-frame resync
inline constexpr u32 BUS_KBD_MAX = 8;               // keypads whose login is remembered

// The keyfob counter step (16 bits, full period); the keyfobs step the same way.
inline constexpr u16 BUS_ROLL_MUL = 25173, BUS_ROLL_ADD = 13849;
inline u16 bus_roll_step(u16 x) { return static_cast<u16>(x * BUS_ROLL_MUL + BUS_ROLL_ADD); }

// Queue commands of tbl_exe_bus.
enum bus_cmd_t : u32 {
    BUS_CMD_CFG = 1, BUS_CMD_KBD_STATUS = 2, BUS_CMD_KBD_REFRESH = 3, BUS_CMD_KBD_MSG = 4, BUS_CMD_KBD_LOG = 5,
    BUS_CMD_KBD_DOMO = 6, BUS_CMD_KBD_ALARM = 7, BUS_CMD_KBD_FW_VER = 8, BUS_CMD_DEV = 9,
};

struct bus_kbd_login_t {            // the user whose code was last accepted at a keypad
    u32 kbd_id;                     // 0 free slot
    u32 ts;                         // panel clock of the acceptance
    app_db_user_rec_t user;
};

struct bus_var_t {
    u32 present;                    // the bus interface answered (last MOD_EVE_BUS_IFA_PRESENT)
    u32 tx_ena;                     // frames are sent only while set (from the start on)
    u32 busy;                       // a queued command is in flight
    u32 wdog_ena;                   // the hello watchdog may run (until the first hello)
    u32 tick_on;                    // the queue tick runs
    u8 status_seq;                  // keypad status sequence 1..255
    u8 refresh_cnt;                 // keypad refreshes still to repeat
    u8 pad[2];
    u32 fw_st;                      // keypad update: 0 idle, 1 first chunk, 2 further, 3 ending, 100 failed, 200 done
    u32 fw_chunks_left;             // chunks still to send
    u32 fw_chunks_sent;
    u32 fw_maint_flg;               // maintenance held for the keypad update
    char fw_path[160];              // the open image
    u32 fw_off;                     // next byte to send
    u32 fw_size;
    bus_kbd_login_t login[BUS_KBD_MAX];
};
extern bus_var_t bus_var;           // MOD_BUS's thread only

// Seams: the co-processor request, the user-code check, the waits of the firmware updates and the
// areas-armed test; tests replace them.
extern int (*bus_pdu_req_fn)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
extern int (*bus_login_fn)(mod_login_req_t *req, mod_login_res_t *res);
extern void (*bus_sleep_fn)(u32 ms);

// mod_bus.cpp
// Sends one frame {u32 sn, attr_cnt, data} with PDU 70; 1 when the interface confirmed it with {1}.
u32 bus_frame_send(u32 sn, u8 attr_cnt, const u8 *data, u32 len);
// Appends a row of tbl_exe_bus (due now); the put's result.
u32 bus_queue_put(u32 dev_id, u32 cmd, u32 tries, const u8 *blob, u32 len);
// Pops and sends the oldest due row when none is in flight (the 500 ms tick).
void bus_queue_tick(void);
// The answer to one of MOD_BUS's own frames.
void bus_own_answer(const mod_rf_tx_msg_cfm_t *c);
// The configuration attributes of dev (cmd 1) into out; the attribute count, *len the bytes.
u32 bus_cfg_build(const app_db_dev_rec_t *dev, u8 *out, u32 max, u32 *len);
// The node table (PDU 64 payload, 129 bytes) of the stored bus devices; 1 when they were read.
u32 bus_node_tbl_build(u8 *tbl);
void bus_dev_act_send(const app_db_dev_rec_t *dev, u32 bit, u32 on);
u32 bus_dev_first_get(const char *where, app_db_dev_rec_t *rec);
u32 bus_sn_of(const app_db_dev_rec_t *dev, u32 *sn);
inline u32 bus_be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
inline void bus_put32(u8 *p, u32 v)
{
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

// mod_bus_rep.cpp: item 69. data holds n bytes {kind, u32 sn, attr_len, attributes}.
void bus_report_proc(const u8 *data, u32 n);

// mod_bus_kbd.cpp: the display keypads.
void bus_kbd_status(const u8 *par);                 // event 203 {u32 id, u32 areas, 6 bytes}
void bus_kbd_refresh_dist(const u8 *blk46);         // event 204
void bus_kbd_refresh_now(void);                     // timer 31, event 211
void bus_kbd_attr(const app_db_dev_rec_t *kbd, const mod_rf_attr_t *at);   // 0x6886..0x688c of a keypad
void bus_kbd_text_req(const app_db_dev_rec_t *ifa, const mod_rf_attr_t *at);  // 0x6888 of the interface
u32 bus_kbd_login_get(u32 kbd_id, app_db_user_rec_t *user);   // 1: a user logged in on that keypad lately
int cen_bus_vodrel_refresh_send(void);
// The 48-byte answer of a log request (in place); 1 when it was read.
u32 bus_kbd_log_answ(u8 *blk);
u32 bus_vodrel_status_send(const u8 *st6, u32 dev_id, u32 tries);
u32 bus_vodrel_msg_send(const u8 *blk34, u32 dev_id, u32 tries);
u32 bus_vodrel_log_send(const u8 *blk48, u32 dev_id, u32 tries);
u32 bus_vodrel_domo_send(const u8 *blk44, u32 dev_id, u32 tries);
u32 bus_vodrel_alarm_send(const u8 *blk13, u32 dev_id, u32 tries);

// mod_bus_fw.cpp: the firmware images and updates.
inline constexpr u32 BUS_FW_CHUNK = 128, BUS_FW_MIN = 1024;
// 1 when the image of n bytes is a valid one of its kind (kbd 0 interface, 1 keypads).
u32 bus_fw_image_check(const u8 *img, u32 n, u32 kbd);
// The interface update (cur: the running version, or -1 to force); 1 attempted (*ok its result).
u32 bus_fw_upgrade(u32 *ok, s32 cur);
// The keypad update: op 0 start when needed, 1 start anyway, 2 next chunk, 3 stop. One run at a
// time: a start while another thread's run is on answers 0; ops 2 and 3 belong to the started run.
u32 mod_bus_vodrel_fw_upgrade(u32 op, u32 *ok);
// The whole keypad update of a bus start: check, chunks, version requests (blocks the thread);
// deferred while an area is armed.
void bus_kbd_fw_run(void);
// Updates that wait for every area to be disarmed: the interface's (version v, -1 forced) and the keypads'.
void bus_ifa_fw_defer(s32 v);
u32 bus_ifa_fw_pending_get(s32 *v);                 // 1 with *v once, when one waits
u32 bus_kbd_fw_pending_tst(void);

// The walk-test bookkeeping of a device report in maintenance (engine).
void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 changed_flg);
