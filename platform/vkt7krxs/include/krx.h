/*
 * krx.h - the operations of the crypto kit libvkt7krxs.
 *
 * The kit is never linked: the password and key library loads it by file
 * name and resolves every KRX_ operation by name. This header gives those
 * operations their C types, for the kit itself and for the function-pointer
 * variables of its callers. Every operation but KRX_Init takes the kit
 * context first; handles are opaque. Operations that report success do so
 * with 1, as the EVP style does; the context calls fill a status record.
 */
#ifndef VKT7KRXS_KRX_H
#define VKT7KRXS_KRX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status record exchanged with the context calls: 268 bytes. */
typedef struct KRX_Status {
  int majRC;      /* 0 success */
  int minRC;      /* detail; 15 means no memory */
  char desc[260]; /* NUL-terminated description */
} KRX_Status;

/* Minor codes the kit sets. */
#define KRX_MIN_NONE 0
#define KRX_MIN_BADPARAM 1
#define KRX_MIN_NOTFOUND 2
#define KRX_MIN_CRYPTO 3
#define KRX_MIN_NOMEM 15

/* Settings of KRX_SetValue / KRX_GetValue. */
#define KRX_SET_ENABLE 0  /* "on" or "off" */
#define KRX_SET_KITDIR 1  /* the kit directory */

typedef struct KRX_Context KRX_Context;
typedef struct KRX_Cipher KRX_Cipher;
typedef struct KRX_Digest KRX_Digest;
typedef struct KRX_CipherCtx KRX_CipherCtx;
typedef struct KRX_DigestCtx KRX_DigestCtx;

#ifndef KRX_API
#define KRX_API
#endif

/* Context and status. */
KRX_API int KRX_GetStatus(KRX_Context *ctx, KRX_Status *status);
KRX_API int KRX_SetValue(KRX_Context *ctx, KRX_Status *status, int id, const char *value);
KRX_API int KRX_GetValue(KRX_Context *ctx, KRX_Status *status, int id, char *buf, size_t size);
KRX_API KRX_Context *KRX_Init(KRX_Status *status, const char *kitDir);
KRX_API int KRX_Attach(KRX_Context *ctx, KRX_Status *status);
KRX_API int KRX_Cleanup(KRX_Context *ctx, KRX_Status *status);

/* Look-up by name. */
KRX_API const KRX_Cipher *KRX_EVP_get_cipherbyname(KRX_Context *ctx, const char *name);
KRX_API const KRX_Digest *KRX_EVP_get_digestbyname(KRX_Context *ctx, const char *name);

/* Digest contexts and digests. */
KRX_API KRX_DigestCtx *KRX_EVP_MD_CTX_new(KRX_Context *ctx);
KRX_API int KRX_EVP_MD_CTX_free(KRX_Context *ctx, KRX_DigestCtx *mdctx);
KRX_API int KRX_EVP_MD_CTX_init(KRX_Context *ctx, KRX_DigestCtx *mdctx);
KRX_API int KRX_EVP_MD_CTX_cleanup(KRX_Context *ctx, KRX_DigestCtx *mdctx);
KRX_API int KRX_EVP_MD_block_size(KRX_Context *ctx, const KRX_Digest *md);
KRX_API int KRX_EVP_DigestInit(KRX_Context *ctx, KRX_DigestCtx *mdctx, const KRX_Digest *md);
KRX_API int KRX_EVP_DigestUpdate(KRX_Context *ctx, KRX_DigestCtx *mdctx, const void *data, size_t len);
KRX_API int KRX_EVP_DigestFinal(KRX_Context *ctx, KRX_DigestCtx *mdctx, unsigned char *out,
                                unsigned int *outLen);

/* Cipher contexts and ciphers. */
KRX_API KRX_CipherCtx *KRX_EVP_CIPHER_CTX_new(KRX_Context *ctx);
KRX_API int KRX_EVP_CIPHER_CTX_free(KRX_Context *ctx, KRX_CipherCtx *cctx);
KRX_API int KRX_EVP_CIPHER_CTX_init(KRX_Context *ctx, KRX_CipherCtx *cctx);
KRX_API int KRX_EVP_CIPHER_CTX_cleanup(KRX_Context *ctx, KRX_CipherCtx *cctx);
KRX_API int KRX_EVP_CIPHER_CTX_set_key_length(KRX_Context *ctx, KRX_CipherCtx *cctx, int keyLen);
KRX_API int KRX_EVP_CIPHER_CTX_set_padding(KRX_Context *ctx, KRX_CipherCtx *cctx, int padding);
KRX_API int KRX_EVP_CIPHER_block_size(KRX_Context *ctx, const KRX_Cipher *cipher);
KRX_API int KRX_EVP_CIPHER_key_length(KRX_Context *ctx, const KRX_Cipher *cipher);
KRX_API int KRX_EVP_CIPHER_iv_length(KRX_Context *ctx, const KRX_Cipher *cipher);
KRX_API int KRX_EVP_EncryptInit(KRX_Context *ctx, KRX_CipherCtx *cctx, const KRX_Cipher *cipher,
                                const unsigned char *key, const unsigned char *iv);
KRX_API int KRX_EVP_EncryptUpdate(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out,
                                  int *outLen, const unsigned char *in, int inLen);
KRX_API int KRX_EVP_EncryptFinal(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out,
                                 int *outLen);
KRX_API int KRX_EVP_DecryptInit(KRX_Context *ctx, KRX_CipherCtx *cctx, const KRX_Cipher *cipher,
                                const unsigned char *key, const unsigned char *iv);
KRX_API int KRX_EVP_DecryptUpdate(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out,
                                  int *outLen, const unsigned char *in, int inLen);
KRX_API int KRX_EVP_DecryptFinal(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out,
                                 int *outLen);
KRX_API const KRX_Cipher *KRX_EVP_CIPHER_CTX_cipher(KRX_Context *ctx, const KRX_CipherCtx *cctx);

/* Random bytes. */
KRX_API int KRX_RAND_bytes(KRX_Context *ctx, unsigned char *buf, int num);
KRX_API int KRX_RAND_seed(KRX_Context *ctx, const void *buf, int num);
KRX_API int KRX_GenerateRandomSeed(KRX_Context *ctx, unsigned char *buf, int num);

#ifdef __cplusplus
}
#endif

#endif /* VKT7KRXS_KRX_H */
