// sim_bus.h: the simulated field bus behind the co-processor: the bus interface (its hello, item
// 63, the node table it is given, PDU 64, its firmware, PDU 73), and the bus devices keyed by their
// serial: detectors and input devices with sub-inputs, sirens and relays that record the frames
// they get (PDU 70), tag readers, display keypads that decode the panel's blocks and send codes,
// and bus-radio keyfobs with a rolling counter relayed by a bus node. Device reports go out as
// item 69 {2, serial, attr_len, attributes}. Enrolment: learn mode (PDU 65), a device's
// announcement (item 69 of kind 6 with its brand, model and firmware) and the accept of a learnt
// device (PDU 66, answered by item 67 {result, u32 seed, rx mode, a, b, 0, 0}).
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// What the panel's side leaves open about the bus: named here, configurable.
struct sim_bus_cfg_t {
    bool ifa_present = false;           // an interface is fitted (carrier configuration bit 4)
    bool auto_hello = true;             // it says hello once the panel has read the carrier configuration
    u8 ifa_model = 0xF1;                // its model code (catalogue Phy "0xF1")
    u8 ifa_fw = 0x10;                   // its firmware 1.0
    u8 ifa_b1 = 0x01;                   // byte 1 of the hello
    u32 ifa_sn = 0x00B05001;
    u32 hello_ms = 300;                 // from the configuration read (or a flash's end) to the hello
    u32 accept_ms = 50;                 // PDU 66 to its item 67
    u8 brand = 6;                       // brand byte of an announcement
};

// The keyfob counter step (16 bits); the panel checks it the same way.
inline u16 sim_bus_roll_step(u16 x) { return static_cast<u16>(x * 25173u + 13849u); }

void sim_bus_reset(void);
// The bus is kept in path from now on, and what was kept there is on the bus again ("" keeps
// nothing); called once at the board's start, after the reset.
void sim_bus_keep(const std::string &path);
int sim_bus_start(void);                // the thread that sends deferred items
void sim_bus_stop(void);
sim_bus_cfg_t sim_bus_cfg_get(void);
void sim_bus_cfg_set(const sim_bus_cfg_t &cfg);
// Kinds: detector, input (six sub-inputs), input2 (two), siren, relay, tagreader, kbd, node (a
// radio concentrator that relays keyfobs). 1 added; *err the reason otherwise.
int sim_bus_dev_add(u32 sn, const std::string &kind, std::string *err);
int sim_bus_dev_del(u32 sn);
// A report of a device (or of the interface, sn 0) with the attribute bytes; 0 when refused.
int sim_bus_report(u32 sn, const std::vector<u8> &attrs);
int sim_bus_hello(void);
// The announcement of a device on the bus while learn mode is on; 1 sent, *err the reason otherwise.
int sim_bus_learn(u32 sn, std::string *err);
// Status bits of a device: bit 0 alarm, 1 tamper, 2 mask, 3 shock (a pulse), 4 jamming; sub-input
// k (1..6): alarm bit k-1 of byte 1, tamper bit k-1 of byte 2. Sends the 0x4203 report.
int sim_bus_dev_status(u32 sn, int sub, const std::string &what, bool on, std::string *err);
// Keypad: a code {5 characters, request, area}; a tag; a log or automation request (raw bytes).
int sim_bus_kbd_req(u32 sn, u16 attr, const std::vector<u8> &val, std::string *err);
// Keyfobs: added with their 16-bit number and the node that relays them; press sends the next
// counter, replay sends the key's last frame again, nocode a frame without a code.
int sim_bus_keyfob_add(u16 id, u32 node_sn, u16 counter, std::string *err);
int sim_bus_keyfob_send(u16 id, const std::string &how, u8 code, std::string *err);
// Lines describing the model (interface, node table, devices, flashes) and one device's record.
std::string sim_bus_state(void);
std::string sim_bus_dev_rx(u32 sn, bool clear, std::string *err);
std::string sim_bus_fw_state(void);
