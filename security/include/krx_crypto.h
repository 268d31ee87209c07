/*
 * krx_crypto.h - the binding to the crypto kit libvkt7krxs: loading it by
 * file name, the process-wide kit context, cipher and digest contexts, and
 * the kit status as an LDAP result code.
 *
 * The kit is never linked. It is looked for at "/usr/lib/libvkt7krxs.so",
 * then under the installation's library directory in "krx/krxlib"; all 35
 * operations must be found. Results are 0 for success and 1 for a failure
 * unless stated.
 */
#ifndef SECURITY_KRX_CRYPTO_H
#define SECURITY_KRX_CRYPTO_H

#include "include/wev_export.h"
#include "platform/vkt7krxs/include/krx.h"

WEV_EXTERN_C_BEGIN

/* The kit's operations as resolved from the loaded library. */
#define SECUTIL_KRX_POINTER(name) WEV_EXPORT extern __typeof__(KRX_##name) *pKRX_##name;
#define SECUTIL_KRX_OPERATIONS(X)                                                                  \
  X(GetStatus) X(SetValue) X(GetValue) X(Init) X(Attach) X(Cleanup) X(EVP_get_cipherbyname)        \
  X(EVP_get_digestbyname) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_MD_CTX_init)                  \
  X(EVP_MD_CTX_cleanup) X(EVP_MD_block_size) X(EVP_DigestInit) X(EVP_DigestUpdate)                 \
  X(EVP_DigestFinal) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_init)           \
  X(EVP_CIPHER_CTX_cleanup) X(EVP_CIPHER_CTX_set_key_length) X(EVP_CIPHER_CTX_set_padding)         \
  X(EVP_CIPHER_block_size) X(EVP_CIPHER_key_length) X(EVP_CIPHER_iv_length) X(EVP_EncryptInit)     \
  X(EVP_EncryptUpdate) X(EVP_EncryptFinal) X(EVP_DecryptInit) X(EVP_DecryptUpdate)                 \
  X(EVP_DecryptFinal) X(EVP_CIPHER_CTX_cipher) X(RAND_bytes) X(RAND_seed) X(GenerateRandomSeed)
SECUTIL_KRX_OPERATIONS(SECUTIL_KRX_POINTER)

/* The shared kit context, loading the kit and creating it on first use. */
WEV_EXPORT int initKrxCrypto(KRX_Context **ctx);
/* Loads the kit and resolves its operations; *kitDir receives the kit
 * directory of the location that loaded (caller frees). */
WEV_EXPORT int loadKrxCrypto(char **kitDir);
/* Cleans up the context and unloads the kit (run at process exit). */
WEV_EXPORT void unloadKrxCrypto(void);
/* Cleans up a context; always 0. */
WEV_EXPORT int freeKrxCrypto(KRX_Context *ctx);
/* The first (mode 1: library file, mode 2: kit directory) and second
 * candidate locations; new texts, or null. */
WEV_EXPORT char *getKrxInstallLibPath(int mode);
WEV_EXPORT char *getWevInstallLibPath(int mode);

WEV_EXPORT int initKrxCipher(KRX_Context *ctx, KRX_CipherCtx **cipherCtx, const char *cipherName,
                             const KRX_Cipher **cipher);
WEV_EXPORT int freeKrxCipher(KRX_Context *ctx, KRX_CipherCtx *cipherCtx);
WEV_EXPORT int initKrxDigest(KRX_Context *ctx, KRX_DigestCtx **digestCtx, const char *digestName,
                             const KRX_Digest **digest);
WEV_EXPORT int freeKrxDigest(KRX_Context *ctx, KRX_DigestCtx *digestCtx);

/* 0 for a status of major code 0; else prints it and gives 90 (minor 15)
 * or 1. A null status asks the kit for the context's last one. */
WEV_EXPORT int krxStatusToLdap(KRX_Context *ctx, KRX_Status *status);

WEV_EXTERN_C_END

#endif
