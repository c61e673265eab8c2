// util.h: stateless conversions: digits and numbers, big-endian bytes, bit tables, calendar
// seconds, CRCs, texts, URL and base64 coding, and the panel's own text forms (masks, roles,
// addresses, versions, serial number and UDID, the panel character set).
// Results are 1 success, 0 failure unless a comment says otherwise. Nothing here locks; only
// util_str_replace and util_str_token_search allocate (counted heap). Re-entrant, any thread.
#pragma once
#include "runtime/types.h"

// ---- numbers and digits (no terminator is written unless said) ----
void util_ui_to_ahexstr(char *buf, u32 value, u32 n);           // n low hex digits, upper case
// Hex without leading zeros, at least min_digits, at most buf_max (the low ones); digit count.
u32 util_ui_to_ahexstr_par(char *buf, u32 buf_max, u32 value, u32 min_digits);
u32 util_ui_to_adecstr(char *buf, u32 value);                   // digit count (1 for 0)
// Exactly (width & 0x7f) digits with leading zeros; bit 0x80 makes leading zeros blanks.
void util_ui_to_adecstr_par(char *buf, u32 value, u32 width);
void util_itoa(char *buf, u32 value, u32 width, u32 blank_flg);
u32 util_num_digit_get(u32 value);                              // 1..5 (5 above 9999)
u32 util_adecstr_to_ui_deprecated(const char *text, u32 n);     // no digit check
u32 util_adecstr_to_ui(const char *text, u32 n);                // non-digits skipped
u32 util_adecstr_exact_to_ui(const char *text);                // 1 to 9 digits and nothing else; else 0
u32 util_ahexstr_to_ui(const char *text, u32 n);                // either case, no digit check
long util_atol(const char *text);                               // strtol base 10; 0 for NULL
int util_atoi(const char *text);
u32 util_ui_to_bcdui(u32 value);                                // 1234 -> 0x1234
int util_ui_to_bstr(u8 *buf, u32 value, u32 n);                 // n 0..4 low bytes, big-endian
int util_bstr_to_ui(u32 *value, const u8 *bytes, u32 n);        // n 0..4 big-endian bytes
char util_dtmf_to_asc(u8 code);                                 // 0..9, 14 '*', 15 '#'; else 0
u8 util_asc_to_dtmf(char c);                                    // the inverse; else 0xFF

// ---- bit tables: bit n is bit n % 8 of byte n / 8 ----
u32 util_bit_tbl_tst(const u8 *bytes, u32 n);
void util_bit_tbl_read(const u8 *bytes, u32 n, u8 *bit);
void util_bit_tbl_write(u8 *bytes, u32 n, u32 flag);
int util_bit_tbl_cnt_eva(u16 *count, const u8 *bytes, u32 len);

// ---- time: calendar seconds are Unix seconds (UTC) of 1970..2069; day and month zero-based,
// two-digit years 00..69 are 2000..2069, 70..99 are 1970..1999 ----
u32 util_time_to_sec(u32 hour, u32 min, u32 sec);
void util_sec_to_time(u8 *hour, u8 *min, u8 *sec, u32 seconds);
// 0 for mon0 above 11.
u32 util_sec_from(u32 mday0, u32 mon0, u32 year2, u32 hour, u32 min, u32 sec);
// Any time before 1972 gives 1 January 1972 (year2 72), 00:00:00.
void util_sec_to(u32 seconds, u8 *mday0, u8 *mon0, u8 *year2, u8 *hour, u8 *min, u8 *sec);
int util_rtc_date_valid_chk(u32 mday0, u32 mon0, u32 year);     // February 29 when year % 4 == 0
int util_rtc_time_valid_chk(u32 hour, u32 min, u32 sec);

// ---- checks and codes ----
u8 util_crc_7_eva(const u8 *data, u32 len, u8 crc);             // CRC-7/MMC continued from crc
u16 util_crc_16_rev_eva(const u8 *data, u32 len, u16 crc);      // reflected 0xA001 (ARC from 0)
// 1 for a dotted IPv4 address in len characters; leading zeros only with zeros_ok.
int util_tcp_ip_adr_valid_chk(const char *text, u32 len, u32 zeros_ok);

// ---- texts ----
void util_str_ucase(char *text);                                // ASCII letters, in place
void util_str_lcase(char *text);
// src into dst with every find replaced by repl; 1 when the result is shorter than dst_max,
// else 0 and dst untouched; 0 for a NULL or empty find, a NULL repl or a failed allocation.
int util_str_replace(char *dst, u32 dst_max, const char *src, const char *find, const char *repl);
// src (src_len characters) into dst, terminated, with ins_ch before (before_flg) or after each of
// the first max_cnt occurrences of match_ch; dst may be src. 0 and nothing written unless
// src_len + 1 < dst_max and the result with its insertions and terminator fits in dst_max.
int util_str_crt_ins(char *dst, u32 dst_max, const char *src, u32 src_len, char match_ch,
                     char ins_ch, u32 before_flg, u32 max_cnt);
// Text between start_token and the next end_pattern; unless case_flg (case-sensitive) the text
// and the token are upper-cased first (so end_pattern must be upper case and the copy is upper
// case). Copied and terminated when dst is given and it fits (n < dst_max); out_len = n.
int util_str_token_search(char *dst, u32 dst_max, u32 *out_len, const char *text, u32 text_len,
                          const char *start_token, const char *end_pattern, u32 case_flg);
// Percent coding. Without dst only the length is counted. No terminator. out_len may be NULL.
int util_url_encode(char *dst, u32 dst_max, u32 *out_len, const void *src, u32 src_len);
int util_url_decode(void *dst, u32 dst_max, u32 *out_len, const char *src, u32 src_len);
// Base64 (RFC 4648, "=" fill, no terminator). out_len (when given) = 4 * ceil(src_len / 3) always;
// 1 when dst_max is 0 (the caller sized dst) or at least that length, else 0 and nothing written.
int util_base64_encode(char *dst, u32 dst_max, u32 *out_len, const void *src, u32 src_len);
// Tab, CR, LF and "=" are skipped; a character outside the alphabet, data after "=" or a lone
// last character fail with 0. With dst, output beyond dst_max fails with 0. out_len is set only
// on success. Without dst only the bytes are counted.
int util_base64_decode(void *dst, u32 dst_max, u32 *out_len, const char *src, u32 src_len);

// ---- panel masks, roles and lists ----
inline constexpr u32 UTIL_PNL_AREA_MAX = 32;
inline constexpr u32 UTIL_PNL_EVE_NUM = 20;     // notification events "A".."T"
inline constexpr u32 UTIL_PNL_TVCC_NUM = 4;
inline constexpr u8 UTIL_PNL_DOW_ALL = 127;     // "Wk"
// The number of configured areas: 1 and the count, or 0 when it cannot be read. The store installs
// its area table's counter (app_db_exe_area_rec_cnt_get); without one the count is 0.
typedef u32 (*util_pnl_area_cnt_get_t)(u32 *count);
void util_pnl_area_cnt_hook_set(util_pnl_area_cnt_get_t fn);
u32 util_pnl_area_cnt_get(void);                                // 0..32
u32 util_pnl_area_msk_get(void);                                // bit n: area n + 1 is configured

int util_pnl_area_str_to_msk(u32 *mask, const char *text);      // text: 33 bytes
int util_pnl_msk_to_area_str(char *text, u32 mask, u32 compact);
int util_pnl_eve_str_to_msk(u32 *mask, const char *text);       // up to 20 characters
int util_pnl_msk_to_eve_str(char *text, u32 mask);              // text: 21 bytes
int util_pnl_msk_to_tvcc_str(char *text, u32 mask);             // text: 5 bytes
int util_pnl_tvcc_str_to_msk(u32 *mask, const char *text);
int util_pnl_dow_str_to_msk(u8 *mask, const char *text);
int util_pnl_msk_to_dow_str(char *text, u8 mask);               // text: 24 bytes
int util_pnl_xml_msk_str_to_msk(u32 *mask, const char *text);
int util_pnl_msk_to_xml_msk_str(char *text, u32 mask, u32 n);   // n < 256; text: n + 1 bytes

enum util_pnl_user_role_id_t : u32 {
    UTIL_PNL_USER_ROLE_VOID = 0, UTIL_PNL_USER_ROLE_INST = 1, UTIL_PNL_USER_ROLE_POWERUSER = 2,
    UTIL_PNL_USER_ROLE_USER = 3
};
int util_pnl_user_role_str_to_id(const char *text, u32 *role);  // role untouched on 0
int util_pnl_user_role_id_to_str(u32 role, char *buf, u32 buf_max);
// list: count terminated names one after another. include_flg: 1 when listed; 0: when not.
int util_pnl_dev_filter_tst(u32 include_flg, const char *list, u32 count, const char *name);
// Only "0".."9", "*", "#", "+" of len bytes (len < 256, else 0); no terminator.
int util_pnl_telnum_buf_copy(const char *src, u32 len, char *dst, u8 *out_len);

// ---- addresses and versions ----
// Host order, first part in the high byte; 0 unless four parts 0..255 with three dots (the scan
// ends at a character that is neither a digit nor "."). "0.0.0.0" also gives 0.
u32 util_pnl_ip_adr_str_to_bin(const char *text);
int util_pnl_ip_adr_bin_to_str(u32 addr, char *buf);            // buf: 16 bytes
// "xx:xx:xx:xx:xx:xx" of 12 characters (case kept); buf 18 bytes; 0 for a shorter text.
int util_pnl_mac_adr_str_to_mac_dot_str(char *buf, const char *hex12);
// "d.dd.dd" (exactly 7 characters) -> d * 10000 + dd * 100 + dd; value may be NULL (check only).
int util_pnl_ver_str_to_ui(const char *text, u32 *value);

// ---- device serial number and UDID: 33 symbols of a 32-symbol alphabet, 34 bytes ----
inline constexpr u32 UTIL_PNL_SN_LEN = 33;
inline constexpr u32 UTIL_PNL_SHORT_SN_LEN = 13;
int util_pnl_sn_encode(char *buf, const u8 *cpu_serial8, const u8 *identity6, u16 count16, u32 word32);
int util_pnl_sn_decode(const char *text, u8 *cpu_serial8, u8 *identity6, u16 *count16, u32 *word32);
int util_pnl_sn_to_udid(char *buf, const char *serial);

// ---- the panel character set (one byte a character; 0x01 marks what cannot be shown) ----
inline constexpr u8 UTIL_PNL_CRT_UNKNOWN = 0x01;
extern const u16 crt_to_unicode_custom_tbl[256];
// Code point to panel byte; 0x01 and "util_pnl_unicode_to_crt_eva -> WARNING: Unsupported
// character found!\n" for a code outside the set.
u8 util_pnl_unicode_to_crt_eva(u32 code);
// UCS-2 in the processor's byte order (little-endian on the panel); sizes in bytes.
int util_pnl_str_to_ucs2(void *buf, u32 buf_max, u32 *out_len, const char *text);
// A surrogate pair counts as one character that cannot be shown (0x01).
int util_pnl_ucs2_to_str(char *buf, u32 buf_max, const void *ucs2, u32 byte_len);
// UTF-8 of 1 to 3 bytes a character; no terminator; out_len may be NULL.
int util_pnl_str_to_utf8(char *buf, u32 buf_max, u32 *out_len, const char *text);
// Strict UTF-8 (no overlong forms, no encoded surrogates); a valid 4-byte sequence becomes 0x01.
// buf may be utf8 itself. On 0 buf is partly written and not terminated.
int util_pnl_utf8_to_str(char *buf, u32 buf_max, const char *utf8, u32 byte_len);
int util_pnl_lat1_to_kpad(char *buf, u32 len);                  // in place, for radio keypads
