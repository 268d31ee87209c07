// krx_digest.cpp - digests of the crypto kit on OpenSSL EVP: look-up by
// name, digest contexts and the init/update/final steps.
//
// Each caller owns its digest contexts; only the shared kit context is
// common to threads, and these calls merely check it.
#include "platform/vkt7krxs/krx_internal.h"

namespace {
bool bad(KRX_Context *ctx, const void *p) {
  if (!krx::live(ctx) || !p) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context or argument");
    return true;
  }
  return false;
}
int result(int ok, const char *what) {
  if (ok == 1)
    krx::okStatus();
  else
    krx::setStatus(1, KRX_MIN_CRYPTO, what);
  return ok == 1 ? 1 : 0;
}
} // namespace

extern "C" {

const KRX_Digest *KRX_EVP_get_digestbyname(KRX_Context *ctx, const char *name) {
  if (bad(ctx, name))
    return nullptr;
  const EVP_MD *md = EVP_get_digestbyname(name);
  if (!md)
    krx::setStatus(1, KRX_MIN_NOTFOUND, "unknown digest name");
  else
    krx::okStatus();
  return reinterpret_cast<const KRX_Digest *>(md);
}

KRX_DigestCtx *KRX_EVP_MD_CTX_new(KRX_Context *ctx) {
  if (!krx::live(ctx)) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context");
    return nullptr;
  }
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  if (!c)
    krx::setStatus(1, KRX_MIN_NOMEM, "out of memory creating a digest context");
  else
    krx::okStatus();
  return reinterpret_cast<KRX_DigestCtx *>(c);
}

int KRX_EVP_MD_CTX_free(KRX_Context *ctx, KRX_DigestCtx *mdctx) {
  if (bad(ctx, mdctx))
    return 0;
  EVP_MD_CTX_free(krx::evp(mdctx));
  krx::okStatus();
  return 1;
}

int KRX_EVP_MD_CTX_init(KRX_Context *ctx, KRX_DigestCtx *mdctx) {
  if (bad(ctx, mdctx))
    return 0;
  return result(EVP_MD_CTX_reset(krx::evp(mdctx)), "digest context reset failed");
}

int KRX_EVP_MD_CTX_cleanup(KRX_Context *ctx, KRX_DigestCtx *mdctx) {
  if (bad(ctx, mdctx))
    return 0;
  return result(EVP_MD_CTX_reset(krx::evp(mdctx)), "digest context reset failed");
}

int KRX_EVP_MD_block_size(KRX_Context *ctx, const KRX_Digest *md) {
  if (bad(ctx, md))
    return -1;
  krx::okStatus();
  return EVP_MD_get_block_size(krx::evp(md));
}

int KRX_EVP_DigestInit(KRX_Context *ctx, KRX_DigestCtx *mdctx, const KRX_Digest *md) {
  if (bad(ctx, mdctx) || bad(ctx, md))
    return 0;
  return result(EVP_DigestInit_ex(krx::evp(mdctx), krx::evp(md), nullptr), "digest init failed");
}

int KRX_EVP_DigestUpdate(KRX_Context *ctx, KRX_DigestCtx *mdctx, const void *data, size_t len) {
  if (bad(ctx, mdctx) || (!data && len))
    return 0;
  return result(EVP_DigestUpdate(krx::evp(mdctx), data, len), "digest update failed");
}

int KRX_EVP_DigestFinal(KRX_Context *ctx, KRX_DigestCtx *mdctx, unsigned char *out,
                        unsigned int *outLen) {
  if (bad(ctx, mdctx) || bad(ctx, out))
    return 0;
  return result(EVP_DigestFinal_ex(krx::evp(mdctx), out, outLen), "digest final failed");
}

} // extern "C"
