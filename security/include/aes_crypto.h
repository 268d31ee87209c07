/*
 * aes_crypto.h - AES-ECB encryption of a text into base64 and back, with
 * one key of a key data record, through the crypto kit. Padding is always
 * on. Results: 0 success, 1 failure (also a wrong key or damaged text),
 * 90 no memory; on failure *outBuffer is NULL.
 */
#ifndef SECURITY_AES_CRYPTO_H
#define SECURITY_AES_CRYPTO_H

#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

WEV_EXTERN_C_BEGIN

WEV_EXPORT int aesEncryptBuffer(const char *inBuffer, char **outBuffer, const char *cipherName,
                                const aes_key *keyData, const aes_key *iv);
WEV_EXPORT int aesDecryptBuffer(const char *inBuffer, char **outBuffer, const char *cipherName,
                                const aes_key *keyData, const aes_key *iv);

WEV_EXTERN_C_END

#endif
