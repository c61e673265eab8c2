// app_db_vig.h: the receiving-centre channels (`tbl_vigilanza`): telephone channels (Contact ID
// over the landline or the modem) and IP channels (SIA DC-09). The record's by-type part is one
// of two overlaid layouts chosen by `type`; reads and writes touch only that type's columns.
#pragma once
#include "store/svc_db.h"

enum app_vig_type_id_t : u32 { APP_VIG_TYPE_TEL = 0, APP_VIG_TYPE_IP = 1 };
enum app_vig_prot_id_t : u32 { APP_VIG_PROT_SIA = 1, APP_VIG_PROT_CID = 2 };

struct app_db_vig_tel_t {               // type 0
    char telnum_a_str[33];
    char telnum_b_str[33];
};
struct app_db_vig_ip_t {                // type 1
    char key_str[33];                   // AES key of SIA DC-09 as 32 hex digits; "" = no encryption;
                                        // APP_DB_VIG_KEY_UNUSABLE: a stored key the panel cannot use
    u32 udp_flg;                        // UDP instead of TCP
    u32 connect_cnt;                    // SIA sequence number, 1..9999
    u32 ip_adr;                         // receiver address (32-bit number)
    u32 ip_port;
    u32 ip_adr_alt;                     // backup receiver
    u32 ip_port_alt;
};
struct app_db_vig_rec_t {
    u32 id;                             // channel number; 1..4 the factory channels
    char name_str[17];
    u32 ena_flg;
    u32 inv_flg;                        // swaps the Contact ID qualifiers of arming and disarming
    u32 eve_msk;                        // report kinds, one bit per app_vig_eve_id_t
    u32 eve_alarm_area_msk;
    u32 eve_alarm_end_area_msk;
    u32 eve_ins_area_msk;
    u32 eve_dis_area_msk;
    u32 type;                           // app_vig_type_id_t
    u32 prot;                           // app_vig_prot_id_t
    char code_str[5];                   // account code, at most 4 characters
    union {
        app_db_vig_tel_t tel;
        app_db_vig_ip_t ip;             // key_str shares the place of telnum_a_str
    };
};
static_assert(sizeof(app_db_vig_rec_t) == 136);

// A stored key that is neither empty nor 32 hexadecimal digits reads as this text: the channel
// sends nothing. Saved back, it leaves the stored key as it is.
inline constexpr const char *APP_DB_VIG_KEY_UNUSABLE = "?";
// 1 for a key the channel can use: "" (no encryption) or 32 hexadecimal digits.
u32 app_db_vig_key_usable(const char *key);

// Drops the old tbl_vig, creates and migrates tbl_vigilanza, and gives channels 1 to 4 their
// fixed names and protocols (at every start).
u32 app_db_vig_ini(void);
u32 app_db_vig_rec_cnt_get(u32 *cnt);
// All zero, the four area masks set to the existing areas (the rows of tbl_exe_area).
u32 app_db_vig_rec_getdef(app_db_vig_rec_t *rec);
u32 app_db_vig_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                          svc_db_qres_t *q);
u32 app_db_vig_rec_fetch(app_db_vig_rec_t *rec, svc_db_qres_t *q);
// Insert and update write the columns of the record's type only; another type fails (0), and so
// does a key that cannot be used (update: APP_DB_VIG_KEY_UNUSABLE keeps the stored key).
u32 app_db_vig_rec_insert(app_db_vig_rec_t *rec);
u32 app_db_vig_rec_update(app_db_vig_rec_t *rec, u32 *changed);
u32 app_db_vig_rec_delete(app_db_vig_rec_t *rec);
u32 app_db_vig_load(app_db_vig_rec_t *rec);         // by rec->id; 0 for id 0 or no such row
// The IP channel's next SIA sequence number (connect_cnt: 1..9999, then 1 again). Inside this
// thread's engine step it is written at the step's close (the queued report's row, in the queue
// copy, holds it meanwhile). On any other thread while the engine runs its steps
// (app_db_step_hand_ena_get), the number is kept in the counter file beside the configuration,
// synced before the call returns with no lock an engine step takes held, and the engine's thread
// writes it (app_db_vig_seq_hand_proc); with no engine running, it is written alone in one
// commit. A number whose commit fails is given all the same and kept taken until it is stored
// (app_db_vig_seq_pend_proc), in memory and in the counter file: a number may be skipped, never
// given twice. 0 when the channel is not there. Any thread.
u32 app_db_vig_seq_next(u32 id, u32 *seq);
// The store's own. seq_store writes the channel's last number into connect_cnt inside the caller's
// transaction (*seq: the number, 0 when none waits; 0 when the statement failed); seq_stored tells
// the outcome of that transaction (a number not stored stays taken). seq_restore takes up a number
// given before a stop (the queue copy's, the counter file's): the counter moves on to it, never back.
u32 app_db_vig_seq_store(u32 id, u32 *seq);
void app_db_vig_seq_stored(u32 id, u32 seq, u32 stored_flg);
u32 app_db_vig_seq_restore(u32 id, u32 seq);
// The numbers whose commit failed: their count, and one attempt to store them all (1 when none is
// left). The engine's thread, with the other kept writes (app_db_pend_proc).
u32 app_db_vig_seq_ko_cnt(void);
u32 app_db_vig_seq_pend_proc(void);
// The engine's thread, every second (app_db_pend_proc): the numbers other threads gave are put
// into this thread's open step, stored at its close (with no step open: one commit of their own);
// a slot of the counter file left to clear is cleared unless another thread is writing the file
// (then at a later call). Never waits on another thread's sync of the file.
void app_db_vig_seq_hand_proc(void);
// At the start, after the table installation: the numbers the counter file kept (given while the
// configuration took no writes, or not stored yet by the engine's thread) taken up, or the file
// made when missing. 1 when the file is there.
u32 app_db_vig_seq_file_take_up(void);
// Factory channel n (1..4): "CONTACT-ID 1/2" telephone, "SIA 1/2" IP, disabled.
void app_db_vig_factory_get(app_db_vig_rec_t *rec, u32 n);
