// aes_key.h - the internal steps of the key derivation: one 20-byte block
// and its first and later iterates.
#ifndef SECURITY_SRC_AES_KEY_H
#define SECURITY_SRC_AES_KEY_H

#include "platform/vkt7krxs/include/krx.h"

#include <cstdint>

namespace secutil {
// Size of a SHA-1 digest. Block buffers and key offsets are built on it, so a change of digest
// needs a matching value here.
constexpr int kDigestLen = 20;
// Part of what defines a key: with another count, the same seed and salt no longer give the keys
// in existing stash files.
constexpr uint32_t kKeyIterations = 10000;

// outBuff takes kDigestLen bytes; i counts from 1.
int slapd_pkcs5_F(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                  const unsigned char *P, uint32_t pLen, const unsigned char *S, uint64_t sLen,
                  uint32_t c, uint32_t i, unsigned char *outBuff);
int slapd_pkcs5_initial_prf(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                            const unsigned char *buf, uint64_t len, uint32_t i,
                            unsigned char *outBuff, unsigned int *outLen);
int slapd_pkcs5_subsequent_prf(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx,
                               const KRX_Digest *digest, const unsigned char *in, uint64_t len,
                               unsigned char *outBuff, unsigned int *outLen);
} // namespace secutil

#endif
