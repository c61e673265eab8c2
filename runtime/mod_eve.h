// mod_eve.h: the one enumeration of module events. Each id belongs to the module that receives it;
// a subsystem adds its ids here, in numeric order, with the receiving module in the comment.
#pragma once
#include "runtime/types.h"

enum mod_eve_id_t : u32 {
    MOD_EVE_CEN_DEV_ACT = 2,            // MOD_CEN: device activity {mod_cen_dev_act_t}
    MOD_EVE_TERM_CLIENT_CONNECTED = 22, // MOD_TERM: a terminal session opened {mod_com_term_client_t}
    MOD_EVE_TERM_CLIENT_DISCONNECTED = 23, // MOD_TERM: a terminal session ended {mod_com_term_client_t}
    MOD_EVE_TERM_PDU_RX = 24,           // MOD_TERM: a received document {mod_com_doc_t}
    MOD_EVE_COM_SEND = 25,              // MOD_COM: a document to route {mod_com_doc_t}
    MOD_EVE_COUNTDOWN_EXPIRED = 28,     // slot owner: {u32 slot, u32 param, u32 0, u32 0}
    MOD_EVE_COUNTDOWN_SYNC = 29,        // MOD_COUNTDOWN: {u32, u32, u32 seconds, u64 reply handle}
    MOD_EVE_PHOTOPIR_CFG = 45,          // MOD_PHOTOPIR: {u8 tries, device record at byte 4}
    MOD_EVE_PSC_IRQ = 68,               // MOD_PSC: the indication line was raised
    MOD_EVE_PSC_IND = 69,               // an indication item {mod_psc_ind_t} for its module
    MOD_EVE_PSC_HW_IND = 68,            // the same ids under the link's own names
    MOD_EVE_PSC_IND_ITEM = 69,
    MOD_EVE_PSC_PDU_REQ = 70,           // MOD_PSC: one request {mod_psc_pdu_req_t}
    MOD_EVE_PSC_IND_ST_REQ = 71,        // MOD_PSC: indication-pending warning {mod_psc_pdu_req_t}
    MOD_EVE_RELAY_CFG = 73,             // MOD_RELAY: {u8 tries, device record at byte 4}
    MOD_EVE_RTC_INIT = 91,              // MOD_RTC: accepted and ignored
    MOD_EVE_SIR_CFG = 96,               // MOD_SIR: {u8 tries, device record at byte 4}
    MOD_EVE_TVCC_PAUSE = 118,           // MOD_TVCC: {u32 1 pause the cameras, 0 resume}
    MOD_EVE_INSTALL = 100,              // every module: called directly on the main thread
    MOD_EVE_EXIT = 101,                 // every module: the thread ends after it
    MOD_EVE_START = 102,                // every module: first message in every pipe
    MOD_EVE_SYSTEM_TIMER = 103,         // timer owner: {mod_timer_par_t}
    MOD_EVE_TCP_SERVER_ENA_REQ = 104,   // MOD_TCP: enable or disable a server slot {mod_tcp_server_ena_req_t}
    MOD_EVE_TCP_SERVER_ENA_CFM = 105,   // the sender of 104: the slot's listening state {mod_tcp_server_ena_req_t}
    MOD_EVE_TCP_CLIENT_CONNECTED = 106, // MOD_COM (then MOD_ZEL, MOD_IOT): a session opened {mod_tcp_client_msg_t}
    MOD_EVE_TCP_CLIENT_DISCONNECTED = 107, // the same: a session ended {mod_tcp_client_msg_t}
    MOD_EVE_TCP_CLIENT_RECV = 108,      // the same: one received frame {mod_tcp_client_msg_t}
    MOD_EVE_TCP_CLIENT_SEND = 109,      // MOD_TCP: send to one session or a family {mod_tcp_client_msg_t}
    MOD_EVE_WIRE_LINE_FORCE = 132,      // MOD_WIRE: {u32, u32, u32 line, u32 new type, u32 old type}
    MOD_EVE_REPEATER_CFG = 143,         // MOD_REPEATER: {u8 tries, device record at byte 4}
    MOD_EVE_RF_SEN_CFG = 147,           // MOD_RF: the main device record of a detector behind a repeater
    MOD_EVE_BUS_CFG = 177,              // MOD_BUS: {u8 tries, device record at byte 4}
    MOD_EVE_BUS_VODREL_REFRESH_SYNC = 211, // MOD_BUS: refresh the clock of the bus keypads
    MOD_EVE_SIM_STALL = 255,            // any module, sim profile only: the simulated board's
                                        // handler holds the module's thread {u32 ms} as a hung one would
};
