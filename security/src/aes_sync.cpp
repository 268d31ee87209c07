// aes_sync.cpp - the synchronisation value of a key data record: a check
// value of its seed and salt, stored in clear beside the data the keys
// protect (the configuration file, the directory's crypto entry) and
// compared with the one in a stash file.
//
// The stored form is as every reader expects it: base64 of as many derived
// bytes as the seed has characters. It must not be a short cut to the
// keys, so it comes from the derivation under a salt of its own (the
// record's salt followed by a fixed label) and at an iteration count no
// lower than the keys'. Its blocks then share nothing with the key blocks,
// and testing a guessed seed against it costs at least as much as deriving
// the keys.
#include "security/include/aes_keygen.h"
#include "security/include/base64_blob.h"
#include "security/src/aes_key.h"
#include "security/src/sec_trace.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace secutil;

namespace {
constexpr unsigned kIdSync = 0x50020100;
constexpr uint32_t kSyncIterations = 16000;
static_assert(kSyncIterations >= kKeyIterations, "the check value is never cheaper than the keys");
constexpr char kSyncLabel[] = "orv-slapdCryptoSync";
} // namespace

extern "C" int genKeySyncVal(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                             const char *cryptoSeed, aes_key_data *keyData) {
  FnScope<kIdSync> scope;
  SEC_INFO(kIdSync,
           "genKeySyncVal: Entering. krxCtx = %p, digestCtx = %p, digest = %p,cryptoSeed = %p, "
           "keyData = %p\n",
           static_cast<void *>(krxCtx), static_cast<void *>(digestCtx),
           static_cast<const void *>(digest), static_cast<const void *>(cryptoSeed),
           static_cast<void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdSync, "genKeySyncVal: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!krxCtx || !digestCtx || !digest || !cryptoSeed || !keyData || !keyData->cryptoSalt) {
    SEC_ERR(kIdSync, "Error - genKeySyncVal: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  const size_t n = strlen(cryptoSeed);
  auto *raw = static_cast<unsigned char *>(calloc(n + 1, 1));
  if (!raw) {
    SEC_ERR(kIdSync, "Error - genKeySyncVal: calloc(cryptoSync) returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  std::string salt(keyData->cryptoSalt, static_cast<size_t>(keyData->cryptoSaltLen));
  salt += kSyncLabel;
  int rc = slapd_pbkdf2(krxCtx, digestCtx, digest, reinterpret_cast<const unsigned char *>(cryptoSeed),
                        static_cast<uint32_t>(n), reinterpret_cast<const unsigned char *>(salt.data()),
                        salt.size(), kSyncIterations, raw, n);
  if (rc != 0) {
    free(raw);
    SEC_ERR(kIdSync, "Error - genKeySyncVal: slapd_pbkdf2() failed. rc = %d\n", rc);
    return leave(rc);
  }
  char *text = binaryBlobToBase64(raw, static_cast<int>(n));
  free(raw);
  if (!text) {
    SEC_ERR(kIdSync, "Error - genKeySyncVal: binaryBlobToBase64() returned NULL. rc = %d\n", 1);
    return leave(1);
  }
  free(keyData->cryptoSync);
  keyData->cryptoSync = text;
  keyData->cryptoSyncLen = static_cast<int32_t>(strlen(text));
  return leave(0);
}
