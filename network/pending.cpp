// network/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "store/store.h"

int mod_fing(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

#include <cstring>
#include <initializer_list>
#include "runtime/log.h"
#include "runtime/upcalls.h"
#include "network/mod_wifi.h"

// The access-point scan of MOD_WIFI (ena 1 on, 0 off): not built, every scan fails.
int wifi_ap_scan(u32 ena_flg)
{
    if (ena_flg) MY_PRINTF_LIM("[WIFI] wifi_ap_scan: not built, no scan\n");
    return 0;
}
// The camera finder is not built: a request to it is done at once.
u32 mod_fing_req_cfm(u32 /*eve_id*/, fing_ena_par_t * /*req*/) { return 1; }


#include "network/network.h"

// ---- the SSID page's readers of the Wi-Fi module (terminal/term_ssid.cpp) ----
// MOD_WIFI's scan and WPS are not built: the scan file counts when it is there and not empty; no
// WPS scan was made.
#include <sys/stat.h>
u32 mod_wifi_ap_scan(void)
{
    struct stat st;
    return stat(path_map("/ramdisk/ap_scan.txt").c_str(), &st) == 0 && st.st_size > 0;
}
u32 sta_wps_tst(const char * /*mac*/) { return 0; }
