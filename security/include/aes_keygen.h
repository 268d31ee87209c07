/*
 * aes_keygen.h - making AES key data: random salts and texts, the key
 * derivation from an encryption seed and a salt, and the key stash files
 * that keep key data on disk.
 *
 * Drawing, deriving and writing stash files need the crypto kit; without
 * it they fail with 1. Validating strings and reading stash files do not.
 * Results: 0 success, 1 null argument, file or kit failure, 19 a refused
 * seed or salt, 90 no memory.
 */
#ifndef SECURITY_AES_KEYGEN_H
#define SECURITY_AES_KEYGEN_H

#include "include/wev_export.h"
#include "platform/vkt7krxs/include/krx.h"
#include "security/include/aes_keydata.h"

#include <stdint.h>

WEV_EXTERN_C_BEGIN

/* size - 1 random characters "!" to "}" and a NUL; always 0. */
WEV_EXPORT int slapd_rand_ascii(KRX_Context *krxCtx, char *buffer, int size);
WEV_EXPORT int genKeySaltVal(KRX_Context *krxCtx, aes_key_data *keyData);

WEV_EXPORT int slapd_pbkdf2(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                            const unsigned char *password, uint32_t passwordLen,
                            const unsigned char *salt, uint64_t saltLen, uint32_t iterations,
                            unsigned char *derivedKey, uint64_t derivedKeyLen);
WEV_EXPORT int growKeysFromSeed(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx,
                                const KRX_Digest *digest, const char *cryptoSeed,
                                aes_key_data *keyData);
WEV_EXPORT int genKeySyncVal(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                             const char *cryptoSeed, aes_key_data *keyData);
/* A new filled record; a NULL seed or salt is drawn at random. */
WEV_EXPORT int genKeyDataVal(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                             const char *userCryptoSeed, const char *userCryptoSalt,
                             aes_key_data **keyData);
WEV_EXPORT int genTmpKeyDataVal(const char *userCryptoSeed, const char *userCryptoSalt,
                                aes_key_data **keyData);

/* Type 0 encryption seed (12-1016 characters), type 1 salt (12); the
 * characters "!" to "~". */
WEV_EXPORT int validateCryptoString(const char *cryptoString, int type);
WEV_EXPORT int createKeyStashFiles(const char *cfgKeyStashFile, const char *dirKeyStashFile,
                                   const char *dirCryptoSeed, char **cryptoSyncStr);
WEV_EXPORT int restoreKeyStashFile(const char *keyStashFile, const char *cryptoSeed,
                                   const char *cryptoSalt);
WEV_EXPORT int readKeyStashFile(const char *keyStashFile, aes_key_data *keyData);

WEV_EXTERN_C_END

#endif
