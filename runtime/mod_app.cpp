// mod_app.cpp: services of MOD_APP, the start-up module, to the other modules.
#include "runtime/board.h"
#include "runtime/util.h"

int app_area_msk_to_buf_eva(char *buf, u32 buf_len, u32 *out_len, u32 area_msk)
{
    u32 n = util_pnl_area_cnt_get();
    if (n > 32) n = 32;
    if (!buf || buf_len < n) return 0;
    u32 len = 0;
    for (u32 i = 0; i < n; i++)
        if (area_msk & (1u << i)) buf[len++] = (char)('1' + i);
    if (out_len) *out_len = len;
    return 1;
}
