// sim_radio.h: the radio air behind the simulated co-processor, and the radio devices in it, keyed
// by serial. The air keeps the registry that the panel fills (PDU 44) and clears (PDU 33), the radio
// start (PDU 29), learn mode (PDU 30) with the accept of a learnt device (PDU 31, answered by item
// 32), and decodes each transmission (PDU 35) to the device it is for, directly or through a
// repeater, answering it with its result (item 54) once it has been on the air. Devices report as
// radio frames (item 34); the co-processor's jamming detection (PDU 42, item 43) and built-in tag
// reader (item 26) are here too. Every transmission a device heard is kept and can be read back.
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// What the panel's side leaves open about the radio: named here, configurable.
struct sim_radio_cfg_t {
    u32 air_ms = 20;                // PDU 35 to its item 54, PDU 31 to its item 32
    u32 listen_ms = 5000;           // a battery device (detector, contact, keyfob, keypad, tag
                                    // reader, photo-PIR) hears the panel this long after it sent; 0: always
    u32 need_start = 1;             // 1: no frame goes either way before the radio start
    u32 need_registry = 1;          // 1: only registered serials are heard and reached
    u8 level = 200;                 // signal level in a frame's radio word (low byte)
    u8 path = 0;                    // receive path number of a frame
    // Bytes 5-8 of a frame, which the panel does not read: a count of the transmissions
    // on the air (one per frame, so two presses of one key differ), or 0 when off.
    u32 frame_cnt_flg = 1;
    u8 brand = 6;                   // brand byte of a learn announcement
    u8 fail_result = 0;             // item 54's byte when the target did not acknowledge
    u8 kind_report = 2;             // frame kind of a device's event report
    // A motion detector (detector, photo-PIR) reports its rest this long after "alarm", as a real
    // PIR ends its pulse; 0: it stays in alarm until "close". A door contact follows open and close.
    u32 pir_pulse_ms = 5000;
    u8 kind_alive = 3;              // ... of its periodic sign of life
    u8 kind_keypad = 4;             // ... of a keypad's codes, tags and requests
    // A keypad takes its configuration as it wakes after its enrolment (the accept): it asks the
    // versions (request 3) kpad_ask_ms after the accept and once more kpad_ask2_ms after it (the
    // panel may not have stored it yet at the first); when they differ from those it took, it
    // reads its configuration (request 5) and says it took it (request 23). 0: it never asks.
    u32 kpad_ask_ms = 1500, kpad_ask2_ms = 8000;
    // The 868 MHz radio test of the production line: PDU 53 {4 start, 5 continue} enters a test
    // phase, answered {test_phase_ans}; then PDU 35 with the phase's test frame
    //   34 00 00 00 01 02 06 X 01 00      X 0x43 (start) / 0x86 (continue)
    // is answered {test_tx_ans} and, when that is 1, followed after the air time by item 54
    // {test_tx_result}; the frame of another phase, or one before any phase, is answered {0}.
    // Nothing of it reaches a device.
    u8 test_phase_ans = 1;
    u8 test_tx_ans = 1;
    u8 test_tx_result = 1;
};

enum sim_radio_type_t : u32 {
    SIM_RADIO_DOOR = 0,             // door contact with two sub-inputs
    SIM_RADIO_DETECTOR,             // motion detector with two sub-inputs
    SIM_RADIO_KEYFOB,
    SIM_RADIO_KEYPAD,
    SIM_RADIO_SIREN,
    SIM_RADIO_RELAY,
    SIM_RADIO_REPEATER,
    SIM_RADIO_PHOTOPIR,
    SIM_RADIO_TAGREADER,            // tag e-lock reader
    SIM_RADIO_TYPE_NUM
};

// Attribute ids the devices send and understand.
inline constexpr u16 SIM_ATTR_BRAND = 0x4001, SIM_ATTR_MODEL = 0x4002, SIM_ATTR_FW = 0x0103,
                     SIM_ATTR_MAC = 0x4040, SIM_ATTR_TEST = 0x4023, SIM_ATTR_PIR_IP = 0x4043,
                     SIM_ATTR_BAT = 0x4100, SIM_ATTR_DOOR = 0x4101, SIM_ATTR_KEY = 0x4200,
                     SIM_ATTR_KBD_TAG = 0x4201, SIM_ATTR_KBD_CODE = 0x4202, SIM_ATTR_STATUS = 0x4203,
                     SIM_ATTR_OUT_STATUS = 0x4204, SIM_ATTR_RELAY_CMD = 0x4210,
                     SIM_ATTR_KBD_CODE2 = 0x4211, SIM_ATTR_TAGELOCK = 0x4212, SIM_ATTR_REP_SRC = 0x4441,
                     SIM_ATTR_REP_DEV = 0x4442, SIM_ATTR_REP_JAM = 0x4445, SIM_ATTR_KPAD_PDU = 0x4999;

struct sim_radio_attr_t {
    u16 id;
    std::vector<u8> val;
};

// One transmission a device heard: its kind, the repeater it came through (0 direct), its
// attributes, and what the device made of them (one line, e.g. "relay on 0 s seq 3").
struct sim_radio_rx_t {
    u32 ms;                         // since the reset
    u8 kind;
    u32 via_sn;
    std::vector<sim_radio_attr_t> attrs;
    std::string text;
};

void sim_radio_reset(void);         // no devices, empty registry, radio stopped, settings by default
// The devices stay in the house while the panel restarts: the air keeps their list (serial, type,
// repeater) in the file path and reads it back here. Adding a device read back, with its type,
// finds it there ("" path: nothing kept).
void sim_radio_keep(const std::string &path);
sim_radio_cfg_t sim_radio_cfg_get(void);
void sim_radio_cfg_set(const sim_radio_cfg_t &cfg);
// Serves the radio requests of the simulated co-processor and starts the thread that puts the
// delayed items (transmit results, accept answers); stop undoes both.
int sim_radio_start(void);
void sim_radio_stop(void);
void sim_radio_flush(void);         // the delayed items go out now (tests)

int sim_radio_type_parse(const std::string &name, sim_radio_type_t *type);     // 1 known
const char *sim_radio_type_name(sim_radio_type_t type);
// Devices. Each returns "" when done, else the reason.
std::string sim_radio_dev_add(u32 sn, sim_radio_type_t type);
std::string sim_radio_dev_del(u32 sn);
std::string sim_radio_via_set(u32 sn, u32 repeater_sn);    // 0: direct again
std::string sim_radio_deaf_set(u32 sn, u32 flag);          // 1: acknowledges nothing
std::string sim_radio_level_set(u32 sn, u8 level);
// A frame of the device with these attributes (kind 0: its report kind); through its repeater when
// it has one. Refused before the radio start or for an unregistered serial (see the settings).
std::string sim_radio_send(u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs);
// A repeater's frame for another device (relayed attributes), whatever the air says of it.
std::string sim_radio_relay(u32 repeater_sn, u32 sn, const std::vector<sim_radio_attr_t> &attrs);

// What a device does: the attributes follow its model and its state.
//   what: open, close, alarm (pulse), tamper, mask, shock, alive, battery-low, battery-ok;
//   input: 0 the device itself, 1 or 2 a sub-input (open, close, alarm, tamper only).
std::string sim_radio_sensor(u32 sn, const std::string &what, u32 input);
std::string sim_radio_keyfob_press(u32 sn, u32 key);                   // key 1..8
// req: 0 status, 2 arm, 3 forced arm, 4 group arm, 6 disarm, 7..10 emergency, 11/13 locate.
std::string sim_radio_keypad_code(u32 sn, const std::string &code, u8 req, u8 area);
std::string sim_radio_keypad_tag(u32 sn, const std::vector<u8> &tag, u8 req, u8 area);
// A request {req, n, count, items}; each item {id, len, value}.
std::string sim_radio_keypad_pdu(u32 sn, u8 req, u8 n, const std::vector<sim_radio_attr_t> &items);
std::string sim_radio_repeater_jam(u32 sn, u32 jammed);
std::string sim_radio_picture(u32 sn, u32 ip);                         // photo-PIR, host order
std::string sim_radio_tagreader_tag(u32 sn, const std::vector<u8> &code10, u8 req);
std::string sim_radio_learn(u32 sn);                                   // learn announcement
// The co-processor itself: jamming {jammed, configure again}, and a tag at the built-in reader.
std::string sim_radio_jam(u32 jammed, u32 reconf);
std::string sim_radio_builtin_tag(const std::vector<u8> &tag, u32 arm);

std::vector<sim_radio_rx_t> sim_radio_rx_get(u32 sn);
void sim_radio_rx_clear(u32 sn);
// The device's state, one "name value" a line: type, registered, via, battery, inputs; relay
// output, siren status, the keypad's and keyfob's last answer, a repeater's held configurations.
std::string sim_radio_dev_state(u32 sn);
// The air: "started", "learn", "jam-cfg", "tx ...", "log <radio log mode>", "test <phase> tx <test
// frames taken>", the registry (one "reg <serial> <pairing hex>" a line)
// and the devices (one "dev <serial> <type>" a line).
std::string sim_radio_air_state(void);
u32 sim_radio_registered_tst(u32 sn);
u32 sim_radio_started_get(void);

// Decoding of what the panel sends (also used by the tests): one line for an attribute that the
// device of that type understands, "" for one it ignores.
std::string sim_radio_attr_text(sim_radio_type_t type, const sim_radio_attr_t &a);
// The attribute walk of a transmit frame's payload: 1 when cnt attributes fill exactly len bytes.
int sim_radio_attrs_parse(const u8 *p, u32 len, u32 cnt, std::vector<sim_radio_attr_t> *out);
int sim_radio_attrs_parse_text(const std::vector<std::string> &words, size_t from, std::vector<sim_radio_attr_t> *out);
