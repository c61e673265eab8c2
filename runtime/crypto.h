// crypto.h: digests and the AES-128-CBC service, all through libcrypto (EVP).
#pragma once
#include <openssl/sha.h>        // SHA1 (data, length, 20-byte out): libcrypto's one-shot; returns out
#include "runtime/types.h"

// MD5 of len bytes: the 16 digest bytes in the standard order (hex them for the usual text).
// 1, or 0 when the digest could not be computed (out untouched).
int util_md5(const void *data, u32 len, u8 *out);
// HMAC-MD5 (RFC 2104) of len bytes keyed with key_len bytes: the 16 digest bytes. 1, or 0 (out
// untouched).
int util_hmac_md5(const void *key, u32 key_len, const void *data, u32 len, u8 *out);

// The process-wide AES-128 key. Every call below holds the service lock; a caller that sets the
// key and then encrypts holds svc_aes_guard across both so that no other thread's key slips in.
int svc_aes_install(u32 flag);                  // clears the key (start-up 1, shutdown 0); 1
// Key bytes start as 0, 1, ... 15 and the first len are replaced by key; len 0 means no key.
// 0 and the key unchanged for len above 16.
int svc_aes_pswd_set(const void *key, u32 len);
u32 svc_aes_pswd_get(void *out, u32 room);      // the key's length; 0 when room is smaller
// CBC with a zero-padded last block (no padding block, no mark); iv NULL means 16 zero bytes.
// out may be data (in place). Result: bytes produced; without out only the size; 0 for length 0,
// no key or room below the size.
u32 svc_aes_cbc_encrypt(void *out, u32 room, const void *data, u32 len, const u8 *iv);
// len must be a whole number of blocks (16 at least); the zero padding is kept.
u32 svc_aes_cbc_decrypt(void *out, u32 room, const void *data, u32 len, const u8 *iv);
// One 16-byte block with the current key (the key is expanded on every call; setup_flg is kept
// for the callers). 1, or 0 without a key.
int svc_aes_block_encrypt(u32 setup_flg, u8 *out, const u8 *in);
int svc_aes_block_decrypt(u32 setup_flg, u8 *out, const u8 *in);

void svc_aes_lock(void);                        // recursive
void svc_aes_unlock(void);
struct svc_aes_guard {
    svc_aes_guard() { svc_aes_lock(); }
    ~svc_aes_guard() { svc_aes_unlock(); }
    svc_aes_guard(const svc_aes_guard &) = delete;
    svc_aes_guard &operator=(const svc_aes_guard &) = delete;
};
