// aes_salt.h - the internal random draws of the key management: raw
// values from the crypto kit and the range draw that makes printable
// characters. A kit that fails to give random bytes ends the process.
#ifndef SECURITY_SRC_AES_SALT_H
#define SECURITY_SRC_AES_SALT_H

#include "platform/vkt7krxs/include/krx.h"

#include <cstdint>

namespace secutil {
uint32_t slapd_rand_uint(KRX_Context *krxCtx);
unsigned char *slapd_rand(KRX_Context *krxCtx, unsigned char *buf, int count);
// lo + (floor(u * (hi - lo + 1) / 4294967295) mod (hi - lo)) for a drawn u.
int slapd_rand_range(KRX_Context *krxCtx, int lo, int hi);
// The same computation for a given u (the draw itself is the kit's).
int randRangeOf(uint32_t u, int lo, int hi);
} // namespace secutil

#endif
