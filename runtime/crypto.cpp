// crypto.cpp: MD5 and the AES-128-CBC service over libcrypto's EVP interfaces. The AES state is
// this file's own record, guarded by its recursive mutex.
#include <cstring>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include "runtime/crypto.h"
#include "runtime/log.h"

// Computes MD5 and HMAC-MD5 digests and runs AES-128 over caller buffers with one process-wide
// key. svc_aes_pswd_set stores the key, and the CBC and single-block calls go through svc_aes_run,
// which builds a new cipher context from it each time. With no key set, they refuse to encrypt or
// decrypt. The digests share no state and take no lock.
static constexpr u32 AES_BLOCK = 16;

struct svc_aes_t {
    // Recursive because a caller may hold svc_aes_guard across svc_aes_pswd_set and an encrypt
    // call, which lock again on the same thread.
    std::recursive_mutex mutex;
    u8 key[AES_BLOCK];          // AES-128 key
    u32 key_len;                // length that was given; 0 = no key
};
static svc_aes_t svc_aes;

int util_md5(const void *data, u32 len, u8 *out)
{
    static const u8 empty = 0;
    u8 md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (out == nullptr || (data == nullptr && len != 0)) return 0;
    // A zero length is hashed from a dummy byte, so data may then be null. The digest lands in md
    // first, which leaves out untouched on failure.
    if (!EVP_Digest(len ? data : &empty, len, md, &n, EVP_md5(), nullptr) || n != 16) {
        my_printf("[MD5 ] util_md5: digest failed\n");
        return 0;
    }
    memcpy(out, md, 16);
    return 1;
}

int util_hmac_md5(const void *key, u32 key_len, const void *data, u32 len, u8 *out)
{
    static const u8 empty = 0;
    u8 md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (out == nullptr || (key == nullptr && key_len != 0) || (data == nullptr && len != 0)) return 0;
    if (!HMAC(EVP_md5(), key_len ? key : &empty, static_cast<int>(key_len), len ? static_cast<const u8 *>(data) : &empty,
              len, md, &n) || n != 16) {
        my_printf("[MD5 ] util_hmac_md5: digest failed\n");
        return 0;
    }
    memcpy(out, md, 16);
    return 1;
}

void svc_aes_lock(void)
{
    svc_aes.mutex.lock();
}

void svc_aes_unlock(void)
{
    svc_aes.mutex.unlock();
}

int svc_aes_install(u32 /*flag*/)
{
    svc_aes_guard g;
    OPENSSL_cleanse(svc_aes.key, sizeof svc_aes.key);
    svc_aes.key_len = 0;
    return 1;
}

int svc_aes_pswd_set(const void *key, u32 len)
{
    if (len > AES_BLOCK || (key == nullptr && len != 0)) return 0;
    svc_aes_guard g;
    // A short key keeps the tail of this pattern: with len 5, bytes 5 to 15 hold 5 to 15. With len
    // 0 the pattern stands, but key_len 0 marks it as no key.
    for (u32 i = 0; i < AES_BLOCK; i++) svc_aes.key[i] = static_cast<u8>(i);
    if (len) memcpy(svc_aes.key, key, len);
    svc_aes.key_len = len;
    return 1;
}

u32 svc_aes_pswd_get(void *out, u32 room)
{
    svc_aes_guard g;
    if (out == nullptr || room < svc_aes.key_len) return 0;
    memcpy(out, svc_aes.key, svc_aes.key_len);
    return svc_aes.key_len;
}

// Runs the cipher over n bytes of buf in place (n a multiple of 16), no padding. Lock held.
static int svc_aes_run(const EVP_CIPHER *cipher, int enc, u8 *buf, u32 n, const u8 *iv, const char *fn)
{
    static const u8 zero_iv[AES_BLOCK] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int out_n = 0, fin_n = 0;
    int ok = ctx != nullptr &&
             EVP_CipherInit_ex(ctx, cipher, nullptr, svc_aes.key, iv ? iv : zero_iv, enc) &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) &&
             EVP_CipherUpdate(ctx, buf, &out_n, buf, static_cast<int>(n)) &&
             EVP_CipherFinal_ex(ctx, buf + out_n, &fin_n) && static_cast<u32>(out_n + fin_n) == n;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) my_printf("[AES ] %s: cipher failed\n", fn);
    return ok;
}

u32 svc_aes_cbc_encrypt(void *out, u32 room, const void *data, u32 len, const u8 *iv)
{
    // Keeps len + 15 from wrapping in the rounding below, where 17 gives 32 and 16 stays 16.
    if (len > 0xFFFFFFFFu - (AES_BLOCK - 1)) return 0;
    u32 size = (len + AES_BLOCK - 1) / AES_BLOCK * AES_BLOCK;
    // The size query is answered before the key is looked at, so it works with no key set.
    if (out == nullptr) return size;
    svc_aes_guard g;
    if (len == 0 || data == nullptr || svc_aes.key_len == 0 || room < size) return 0;
    u8 *o = static_cast<u8 *>(out);
    // memmove, because out may overlap data without being equal to it.
    if (o != data) memmove(o, data, len);
    memset(o + len, 0, size - len);             // zero-padded last block
    return svc_aes_run(EVP_aes_128_cbc(), 1, o, size, iv, "svc_aes_cbc_encrypt") ? size : 0;
}

u32 svc_aes_cbc_decrypt(void *out, u32 room, const void *data, u32 len, const u8 *iv)
{
    if (len % AES_BLOCK != 0) return 0;
    if (out == nullptr) return len;
    svc_aes_guard g;
    // Length 0 passes the whole-block test above and is refused here.
    if (len < AES_BLOCK || data == nullptr || svc_aes.key_len == 0 || room < len) return 0;
    u8 *o = static_cast<u8 *>(out);
    if (o != data) memmove(o, data, len);
    return svc_aes_run(EVP_aes_128_cbc(), 0, o, len, iv, "svc_aes_cbc_decrypt") ? len : 0;
}

static int svc_aes_block(int enc, u8 *out, const u8 *in, const char *fn)
{
    svc_aes_guard g;
    if (out == nullptr || in == nullptr || svc_aes.key_len == 0) return 0;
    // Working on a copy lets in and out overlap and leaves out untouched on failure.
    u8 blk[AES_BLOCK];
    memcpy(blk, in, AES_BLOCK);
    if (!svc_aes_run(EVP_aes_128_ecb(), enc, blk, AES_BLOCK, nullptr, fn)) return 0;
    memcpy(out, blk, AES_BLOCK);
    return 1;
}

int svc_aes_block_encrypt(u32 /*setup_flg*/, u8 *out, const u8 *in)
{
    return svc_aes_block(1, out, in, "svc_aes_block_encrypt");
}

int svc_aes_block_decrypt(u32 /*setup_flg*/, u8 *out, const u8 *in)
{
    return svc_aes_block(0, out, in, "svc_aes_block_decrypt");
}
