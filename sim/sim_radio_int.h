// sim_radio_int.h: the state of the radio air model, shared by the air (sim_radio.cpp) and the
// device models (sim_radio_dev.cpp). Lock order: the co-processor's lock, then this one; nothing
// calls into sim_psc while holding it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include "sim/sim_radio.h"

namespace sim_radio {
using clk = std::chrono::steady_clock;

struct air_dev_t {
    sim_radio_type_t type;
    u32 via_sn = 0;                 // the repeater that carries its frames; 0 direct
    u32 deaf = 0;                   // acknowledges nothing
    u8 level = 0;                   // 0: the setting's level
    u32 bat_low = 0;
    u8 open_msk = 0;                // bit 0 the device, bits 1 and 2 its sub-inputs
    clk::time_point listen_until;   // a battery device hears the panel until then
    std::vector<sim_radio_rx_t> rx;
    // what the outputs keep
    u8 relay_act = 2;               // 1 on, 2 off, 3 up, 4 down, 5 stop
    u32 relay_sec = 0;
    u8 relay_seq = 0;
    u32 relay_cmd_cnt = 0;
    std::vector<u8> out_status;     // last 6-byte status (siren, photo-PIR, tag reader)
    std::string answer;             // last answer decoded (keypad, keyfob, tag reader)
    // repeater: configurations held for the devices it serves, delivered at their next frame
    std::map<u32, sim_radio_rx_t> held;
    bool kept = false;              // read back from the kept list, not added since the start
    // keypad: the configuration and language versions it took last (items 35 and 36), empty none
    std::vector<u8> kpad_cfg_ver, kpad_taking;      // both versions (6 bytes); those being taken
    bool kpad_hand = false;         // a request typed by hand (keypad pdu) waits for its answer
};

struct reg_t {                      // pairing data registered by the panel
    u32 seed;
    u8 rx_mode, a, b;
};

struct item_t {
    clk::time_point at;
    u8 code;
    std::vector<u8> data;
};

struct var_t {
    u32 frame_cnt = 0;              // transmissions so far (bytes 5-8 of a frame)
    std::mutex mx;
    std::condition_variable cv;
    sim_radio_cfg_t cfg;
    clk::time_point t0 = clk::now();
    std::map<u32, air_dev_t> devs;
    std::map<u32, reg_t> reg;
    u32 started = 0;                // PDU 29 seen
    u32 learn = 0;                  // PDU 30 {1} .. {0}
    std::vector<u8> jam_cfg;        // last PDU 42
    std::vector<u8> ident;          // last PDU 38
    u8 log_mode = 0;                // the radio log's mode (PDU 53 {1..3}), 0 none yet
    u8 test_phase = 0;              // the 868 MHz test's phase (PDU 53): 4, 5, 0 none
    u32 test_tx_cnt = 0;            // its test frames answered {test_tx_ans}
    u32 tx_cnt = 0, tx_ok_cnt = 0, tx_bad_cnt = 0;
    std::deque<item_t> out;         // items due later
    std::thread thread;
    bool run = false;
    std::string keep_path;          // where the devices are kept over a restart; "" nowhere
};

var_t &rv(void);
// Under the lock: the devices (serial, type, repeater) written to the kept list.
void devs_keep(var_t &v);
u32 ms_get(var_t &v);
bool battery_type(sim_radio_type_t t);
// The item 34 data of a frame of sn; "" or the reason it cannot be sent.
std::string frame_build(var_t &v, u32 sn, u8 kind, u8 level, const std::vector<sim_radio_attr_t> &attrs,
                        std::vector<u8> *out);
// Under the lock: the frames (item 34 data) that a device's report puts on the air, through its
// repeater when it has one, with the held configuration the repeater then delivers and announces.
std::string report_frames(var_t &v, u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs,
                          std::vector<std::vector<u8>> *frames);
// Outside the lock: queues the frames as items 34; "" or the reason.
std::string frames_put(const std::vector<std::vector<u8>> &frames);
// Under the lock: a transmission heard by the device (recorded, state updated).
void dev_hear(var_t &v, u32 sn, air_dev_t &d, u8 kind, u32 via_sn, const std::vector<sim_radio_attr_t> &attrs);
// Under the lock: an item due at its time, in time order with the others (the air thread takes
// them from the front).
void out_put(var_t &v, clk::time_point at, u8 code, std::vector<u8> data);
// Under the lock: a frame of sn put on the air ms from now (a device's own answer to what it
// heard), in time order with the other items due.
void dev_frame_later(var_t &v, u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs, u32 ms);
// Under the lock: a keypad's request {req, 0, 0} put on the air ms from now.
void kpad_req_later(var_t &v, u32 sn, u8 req, u32 ms);
std::vector<sim_radio_attr_t> accept_defaults(sim_radio_type_t t, u32 outputs);
u8 model_code(sim_radio_type_t t);
void put_be32(std::vector<u8> &o, u32 v);
u32 get_be32(const u8 *p);
}   // namespace sim_radio
