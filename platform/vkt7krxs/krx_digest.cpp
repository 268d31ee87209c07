// krx_digest.cpp - digests of the crypto kit on OpenSSL EVP: look-up by
// name, digest contexts and the init/update/final steps.
//
// Each caller owns its digest contexts; only the shared kit context is
// common to threads, and these calls merely check it.
#include "platform/vkt7krxs/krx_internal.h"


extern "C" {

const KRX_Digest *KRX_EVP_get_digestbyname(KRX_Context *ctx, const char *name) {
  if (krx::badArg(ctx, name))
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
  if (krx::badArg(ctx, mdctx))
    return 0;
  EVP_MD_CTX_free(krx::evp(mdctx));
  krx::okStatus();
  return 1;
}

int KRX_EVP_MD_CTX_init(KRX_Context *ctx, KRX_DigestCtx *mdctx) {
  if (krx::badArg(ctx, mdctx))
    return 0;
  return krx::evpResult(EVP_MD_CTX_reset(krx::evp(mdctx)), "digest context reset failed");
}

int KRX_EVP_MD_CTX_cleanup(KRX_Context *ctx, KRX_DigestCtx *mdctx) {
  if (krx::badArg(ctx, mdctx))
    return 0;
  return krx::evpResult(EVP_MD_CTX_reset(krx::evp(mdctx)), "digest context reset failed");
}

int KRX_EVP_MD_block_size(KRX_Context *ctx, const KRX_Digest *md) {
  if (krx::badArg(ctx, md))
    return -1;
  krx::okStatus();
  return EVP_MD_get_block_size(krx::evp(md));
}

int KRX_EVP_DigestInit(KRX_Context *ctx, KRX_DigestCtx *mdctx, const KRX_Digest *md) {
  if (krx::badArg(ctx, mdctx) || krx::badArg(ctx, md))
    return 0;
  return krx::evpResult(EVP_DigestInit_ex(krx::evp(mdctx), krx::evp(md), nullptr), "digest init failed");
}

int KRX_EVP_DigestUpdate(KRX_Context *ctx, KRX_DigestCtx *mdctx, const void *data, size_t len) {
  if (krx::badArg(ctx, mdctx) || (!data && len))
    return 0;
  return krx::evpResult(EVP_DigestUpdate(krx::evp(mdctx), data, len), "digest update failed");
}

int KRX_EVP_DigestFinal(KRX_Context *ctx, KRX_DigestCtx *mdctx, unsigned char *out,
                        unsigned int *outLen) {
  if (krx::badArg(ctx, mdctx) || krx::badArg(ctx, out))
    return 0;
  return krx::evpResult(EVP_DigestFinal_ex(krx::evp(mdctx), out, outLen), "digest final failed");
}

} // extern "C"
