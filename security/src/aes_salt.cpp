// aes_salt.cpp - random salts and texts drawn from the crypto kit as
// printable characters "!" to "}", so that they can be written into stash
// files, configuration files and entries as they are.
#include "security/src/aes_salt.h"
#include "security/include/aes_keygen.h"
#include "security/include/krx_crypto.h"
#include "security/src/sec_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace secutil;

namespace {
constexpr unsigned kIdSalt = 0x50010100;

[[noreturn]] void notSeeded() {
  fputs("The PRNG is not seeded!\n", stderr);
  abort();
}
} // namespace

namespace secutil {

unsigned char *slapd_rand(KRX_Context *krxCtx, unsigned char *buf, int count) {
  if (!pKRX_RAND_bytes || pKRX_RAND_bytes(krxCtx, buf, count) != 1)
    notSeeded();
  return buf;
}

uint32_t slapd_rand_uint(KRX_Context *krxCtx) {
  unsigned char b[4];
  slapd_rand(krxCtx, b, sizeof b);
  uint32_t u;
  memcpy(&u, b, sizeof u); // the machine's byte order
  return u;
}

int randRangeOf(uint32_t u, int lo, int hi) {
  uint64_t v = static_cast<uint64_t>(u) * static_cast<uint64_t>(hi - lo + 1) / 4294967295u;
  return lo + static_cast<int>(v % static_cast<uint64_t>(hi - lo));
}

int slapd_rand_range(KRX_Context *krxCtx, int lo, int hi) {
  if (hi <= lo)
    abort();
  return randRangeOf(slapd_rand_uint(krxCtx), lo, hi);
}

} // namespace secutil

extern "C" {

int slapd_rand_ascii(KRX_Context *krxCtx, char *buffer, int size) {
  if (!buffer || size < 1)
    return 0; // nothing to write into
  for (int i = 0; i < size - 1; ++i)
    buffer[i] = static_cast<char>(slapd_rand_range(krxCtx, 33, 126));
  buffer[size - 1] = '\0';
  return 0;
}

int genKeySaltVal(KRX_Context *krxCtx, aes_key_data *keyData) {
  FnScope<kIdSalt> scope;
  SEC_INFO(kIdSalt, "genKeySaltVal: Entering. krxCtx = %p, keyData = %p\n",
           static_cast<void *>(krxCtx), static_cast<void *>(keyData));
  int rc = 0;
  if (!krxCtx || !keyData || !keyData->cryptoSalt) {
    SEC_ERR(kIdSalt, "Error - genKeySaltVal: Invalid parameter. rc = %d\n", 1);
    rc = 1;
  } else {
    slapd_rand_ascii(krxCtx, keyData->cryptoSalt, keyData->cryptoSaltLen + 1);
  }
  SEC_INFO(kIdSalt, "genKeySaltVal: Leaving. rc = %d\n", rc);
  return scope.ret(rc);
}

} // extern "C"
