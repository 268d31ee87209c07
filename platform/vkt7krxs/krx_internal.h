// krx_internal.h - what the parts of the crypto kit share: the context
// record, the per-thread status, and the casts between the kit's opaque
// handles and the OpenSSL objects behind them.
#ifndef VKT7KRXS_KRX_INTERNAL_H
#define VKT7KRXS_KRX_INTERNAL_H

#define KRX_API __attribute__((visibility("default")))
#include "platform/vkt7krxs/include/krx.h"

#include <openssl/evp.h>

#include <cstdint>
#include <mutex>
#include <string>

struct KRX_Context {
  static constexpr uint32_t kLive = 0x4b525843; // "KRXC"
  uint32_t magic = kLive;
  std::mutex mu; // guards the settings below
  std::string kitDir;
  std::string enable = "off";
  bool attached = false;
};

namespace krx {

// A usable context: non-null and not cleaned up.
bool live(const KRX_Context *ctx);

// Records the outcome of the calling thread's last kit call; KRX_GetStatus
// reads it back. Every status-reporting entry point sets it.
void setStatus(int major, int minor, const char *desc);
void okStatus();
const KRX_Status &lastStatus();

// Copies the thread's last status into a caller's record when given.
void report(KRX_Status *out);

// True (and a bad-parameter status) when the context is not usable or a
// required argument is null.
bool badArg(const KRX_Context *ctx, const void *p);
// The kit's 1/0 result of an OpenSSL call that returns 1 on success, with
// its status.
int evpResult(int ok, const char *what);

inline const EVP_CIPHER *evp(const KRX_Cipher *c) { return reinterpret_cast<const EVP_CIPHER *>(c); }
inline const EVP_MD *evp(const KRX_Digest *d) { return reinterpret_cast<const EVP_MD *>(d); }
inline EVP_CIPHER_CTX *evp(KRX_CipherCtx *c) { return reinterpret_cast<EVP_CIPHER_CTX *>(c); }
inline const EVP_CIPHER_CTX *evp(const KRX_CipherCtx *c) {
  return reinterpret_cast<const EVP_CIPHER_CTX *>(c);
}
inline EVP_MD_CTX *evp(KRX_DigestCtx *c) { return reinterpret_cast<EVP_MD_CTX *>(c); }

} // namespace krx

#endif
