// krx_rand.cpp - the random source of the crypto kit: OpenSSL's DRBG,
// which seeds itself from the operating system.
#include "platform/vkt7krxs/krx_internal.h"

#include <openssl/rand.h>

extern "C" {

int KRX_RAND_bytes(KRX_Context *ctx, unsigned char *buf, int num) {
  if (!krx::live(ctx) || !buf || num < 0) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context or buffer");
    return 0;
  }
  if (RAND_bytes(buf, num) != 1) {
    krx::setStatus(1, KRX_MIN_CRYPTO, "the random generator is not seeded");
    return 0;
  }
  krx::okStatus();
  return 1;
}

// Adds caller entropy to the generator; it never replaces the system's.
int KRX_RAND_seed(KRX_Context *ctx, const void *buf, int num) {
  if (!krx::live(ctx) || !buf || num < 0) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context or buffer");
    return 0;
  }
  RAND_add(buf, num, 0.0);
  krx::okStatus();
  return 1;
}

// Fresh seed material drawn from the operating system's source.
int KRX_GenerateRandomSeed(KRX_Context *ctx, unsigned char *buf, int num) {
  if (!krx::live(ctx) || !buf || num < 0) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context or buffer");
    return 0;
  }
  if (RAND_priv_bytes(buf, num) != 1) {
    krx::setStatus(1, KRX_MIN_CRYPTO, "no seed material available");
    return 0;
  }
  krx::okStatus();
  return 1;
}

} // extern "C"
