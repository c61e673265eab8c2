// oswriter.h: the writers of the operating system's network configuration (Wi-Fi supplicant and
// key, the access point's DHCP server, name servers, default routes), the shared USB stick mount
// and the local date text. Every path goes through path_map, every tool through my_exec with
// its arguments one by one; texts from the configuration never reach a shell. 1 ok, 0 failed.
#pragma once
#include "runtime/types.h"

// Users of the USB stick: bit numbers in sys.usb_mount_msk (the terminal passes its own number).
enum usb_user_id_t : u32 {
    USB_USER_TERM = 0,          // the terminal's utility page
    USB_USER_APP = 1,           // MOD_APP's debug-log check
    USB_USER_UTILITY = 2,       // MOD_UTILITY's backup
    USB_USER_CLOUD = 3,         // the cloud server override
    USB_USER_TELEGEST = 4,      // the remote-management server override
    USB_USER_NUM = 32
};
inline constexpr const char *PROG_USB_MOUNT_DIR = "/mnt/PNL";
inline constexpr const char *PROG_WPA_PASSPHRASE_BIN = "/usr/local/bin/wpa_passphrase";
inline constexpr const char *PROG_ROUTE_BIN = "/sbin/route";
inline constexpr const char *PROG_MOUNT_BIN = "/bin/mount";
inline constexpr const char *PROG_UMOUNT_BIN = "/bin/umount";
inline constexpr u32 PROG_ROUTE_WAIT_MS = 250, PROG_ROUTE_TEST_NUM = 16;

// wpa_passphrase.conf: the tool's output for ssid and passphrase (the passphrase goes to its
// standard input, never on a command line or into a log). 1 when the tool ended with 0 or 1.
int prog_wpa_passphrase_wr(const char *ssid, const char *passphrase);
// The hashed key of wpa_passphrase.conf (at most 64 characters, at most out_max - 1 copied; out
// may be NULL). 1 when a non-empty key was found.
int prog_wpa_passphrase_rd(char *out, u32 out_max);
// wpa_supplicant.conf in the application folder. auth_type 0: nothing, 1; 3 (WEP): not built, 1;
// 1 WPA, other WPA2. The SSID is written in hexadecimal; a passphrase must be 8 to 63 printable
// characters or 64 hex digits, an SSID at most 32 bytes, a BSSID "xx:xx:xx:xx:xx:xx": anything
// else is refused (0, the file left as it was).
int prog_wpa_supplicant_update(const char *bssid, const char *ssid, const char *passphrase, u32 auth_type);
// /etc/dhcpd.conf for the access point; addresses in host order.
int prog_dhcpd_update(u32 address, u32 range_start, u32 range_end, u32 netmask);
// The name servers given by DHCP on "wlan0" or "eth1" (host order; outputs not found untouched).
int prog_resolv_dhcp_read(const char *iface, u32 *dns_pri, u32 *dns_sec);
// /etc/resolv.conf: the DHCP copy of iface, or the two servers (8.8.8.8 and 8.8.4.4 when both 0).
int prog_resolv_update(const char *iface, u32 dns_pri, u32 dns_sec, u32 dhcp_flag, u32 debug_ind);
// Makes iface's default route current (gw_addr: dotted gateway or NULL); with wait_flag waits up to
// 15 x 250 ms for iface to have a route. 1 done, 0 no route (or a bad name or gateway). A "ppp0"
// update takes the Wi-Fi gateway from prog_iface_gw_hook; without one ("0.0.0.0", or no hook) the
// Wi-Fi default route is left as it is.
int prog_route_update(const char *iface, const char *gw_addr, u32 wait_flag, u32 debug_ind);
// The current gateway text of an interface (at most PROG_IFACE_ADR_SIZE bytes into gw, "0.0.0.0"
// when none): the network's, set by the start-up.
inline constexpr u32 PROG_IFACE_ADR_SIZE = 16;
extern void (*prog_iface_gw_hook)(const char *iface, char *gw);
// The live IPv4 address text of an interface (at most PROG_IFACE_ADR_SIZE bytes into adr), for the
// store's and the devices' readers: the network's, set by the start-up; unset, adr is left as it is.
extern void (*prog_iface_adr_hook)(const char *iface, char *adr);
// flag 1: user holds the stick (mounted on /mnt/PNL when it was the first); 1 when mounted.
// flag 0: user lets go (unmounted when it was the last); 1 when the release succeeded.
int prog_usb_mount(u32 flag, u32 user);
// The cloud / remote-management host override from the stick's upgrade/cloud.txt (line end
// removed). 1 when a non-empty text is in buf; 0 otherwise (buf empty when given).
int prog_cloud_ip_adr_str_get(char *buf, u32 buf_len);
int prog_telegest_ip_adr_str_get(char *buf, u32 buf_len);
// "%04d-%02d-%02d-%01d-%02d-%02d-%02d" (year, month, day, weekday, hour, minute, second) in local
// time; 1 when it and its terminator fit in fewer than buf_len bytes (buf may be NULL).
int prog_date_time_ts_to_local_dt(char *buf, u32 buf_len, u32 ts);
// The same text back (at most 128 characters); 1 and *ts set when it is a real local time.
int prog_date_time_local_dt_to_ts(u32 *ts, const char *text, u32 len);
