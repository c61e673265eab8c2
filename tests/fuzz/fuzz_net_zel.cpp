// Fuzzes the home-automation frame parser with its field extraction and the answer builder (first
// byte even), and the IoT gateway's data-point message parser with the bus-frame reader and the
// message builder (first byte odd). Every field lies inside its payload, every frame built stays
// within its buffer, and a message built from what was parsed parses back the same.
#include <cstring>
#include "network/mod_iot.h"
#include "network/mod_zel.h"

static void zel_run(const u8 *data, size_t size)
{
    zel_ses_t s = {};
    for (size_t i = 0; i < size; i++) {
        if (!zel_rx_byte(&s, data[i])) continue;
        if (s.rx_len > ZEL_PAY_MAX) __builtin_trap();
        for (u32 k = 0; k < ZEL_FIELD_MAX; k++) {
            const char *f;
            u32 n;
            if (!zel_field(s.rx_pay, s.rx_len, k, &f, &n)) break;
            if (f < s.rx_pay || f + n > s.rx_pay + s.rx_len) __builtin_trap();
            zel_field_num(f, n);
            char t[ZEL_PAY_MAX + 1];
            memcpy(t, f, n);
            t[n] = 0;
            // every field of the request, echoed into an answer: the frame is cut, never overrun
            if (k == 0) zel_tx_start(&s, 'c');
            zel_tx_add(&s, t);
            if (s.tx_len > ZEL_TX_MAX) __builtin_trap();
        }
        if (s.tx_len) {
            zel_tx_end(&s);
            if (s.tx_len > ZEL_TX_SIZE || s.tx[s.tx_len - 1] != ZEL_ETX) __builtin_trap();
        }
    }
}

static void iot_run(const u8 *data, size_t size)
{
    iot_dp_t d = {};
    for (size_t i = 0; i < size; i++) {
        if (!iot_dp_byte(&d, data[i])) continue;
        if (d.code_len > IOT_CODE_MAX || d.num_len > IOT_NUM_MAX || d.pay_len > IOT_PAY_MAX) __builtin_trap();
        if (strlen(d.code) > d.code_len || strlen(d.pay) > d.pay_len) __builtin_trap();
        u8 f[IOT_FRAME_LEN];
        iot_zbm_parse(d.pay, d.pay_len, f);
        // built again from what was read: within the buffer, and read back the same when its texts
        // hold no byte that ends a part
        u8 out[IOT_TX_SIZE + 8];
        memset(out, 0xA5, sizeof(out));
        u32 n = iot_dp_build(out, d.code, d.num, d.pay);
        if (n > IOT_TX_SIZE || out[IOT_TX_SIZE] != 0xA5) __builtin_trap();
        bool plain = true;
        for (const char *t : {d.code, d.num, d.pay})
            for (const char *c = t; *c; c++) plain = plain && *c != IOT_GS && *c != IOT_ETX;
        plain = plain && strcmp(d.code, "zbm") != 0 && d.num_len == 0 && strlen(d.code) == d.code_len &&
                strlen(d.pay) == d.pay_len && d.code_len + d.pay_len + 6 <= IOT_TX_SIZE;
        if (!plain) continue;
        iot_dp_t e = {};
        u32 done = 0;
        for (u32 k = 0; k < n; k++) done += iot_dp_byte(&e, out[k]);
        if (done != 1 || strcmp(e.code, d.code) != 0 || strcmp(e.pay, d.pay) != 0) __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    if (data[0] & 1) iot_run(data + 1, size - 1);
    else zel_run(data + 1, size - 1);
    return 0;
}
