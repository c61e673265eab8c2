// mod_ind.cpp: MOD_IND, three boxes in which the co-processor's answers to the landline and
// receiving-centre routines wait for the threads that poll for them.
//   MOD_EVE_INSTALL          empty the boxes
//   MOD_EVE_PSC_IND_ITEM     item 17 or 20 with one data byte, item 46 with fewer than 64: into its box
// A box is written here and read by one other thread at a time without a lock: the data are
// copied before the full flag is set (release), and the reader clears the flag.
#include "runtime/board.h"
#include <atomic>
#include <cstring>
#include <unistd.h>
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/timer.h"

namespace {
struct ind_box_t {
    std::atomic<u32> full_flg;          // 1 while the box holds an answer
    u8 data[MOD_IND_DATA_SIZE];
};
struct ind_var_t {
    ind_box_t box[MOD_IND_BOX_NUM];
};
ind_var_t ind_var;
}

static void ind_put(u32 box, const u8 *data, u32 n)
{
    ind_box_t &b = ind_var.box[box];
    memset(b.data, 0, sizeof(b.data));
    memcpy(b.data, data, n);
    b.full_flg.store(1, std::memory_order_release);
}

static void ind_item(const mod_psc_ind_t *it)
{
    const u8 code = it->frame[1], n = it->frame[2];
    const u8 *d = it->frame + 3;
    if ((code == 17 || code == 20) && n == 1) ind_put(code == 17 ? MOD_IND_BOX_PSTN_DIAL : MOD_IND_BOX_PSTN_LINE, d, 1);
    else if (code == 46 && n < MOD_IND_DATA_SIZE) ind_put(MOD_IND_BOX_VIG, d, n);
}

void mod_ind_clear(u32 box)
{
    if (box < MOD_IND_BOX_NUM) ind_var.box[box].full_flg.store(0, std::memory_order_release);
}

int mod_ind_get_wait(u32 box, u8 *data, u32 timeout)
{
    if (box >= MOD_IND_BOX_NUM) return 0;
    ind_box_t &b = ind_var.box[box];
    if (timeout) {
        const u32 t0 = svc_tic_get();
        while (!b.full_flg.load(std::memory_order_acquire) && svc_tic_get() - t0 < timeout) usleep(1000);
    }
    if (!b.full_flg.load(std::memory_order_acquire)) return 0;
    if (data) memcpy(data, b.data, sizeof(b.data));
    b.full_flg.store(0, std::memory_order_release);
    return 1;
}

int mod_ind(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        for (ind_box_t &b : ind_var.box) {
            b.full_flg.store(0);
            memset(b.data, 0, sizeof(b.data));
        }
        break;
    case MOD_EVE_PSC_IND_ITEM:
        if (par) ind_item(static_cast<const mod_psc_ind_t *>(par));
        break;
    default: break;
    }
    return 1;
}
