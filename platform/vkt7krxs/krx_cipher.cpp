// krx_cipher.cpp - ciphers of the crypto kit on OpenSSL EVP: look-up by
// name, cipher contexts, padding and the encrypt/decrypt steps.
//
// Each caller owns its cipher contexts; the shared kit context is only
// checked here, so any number of threads may encrypt at once.
#include "platform/vkt7krxs/krx_internal.h"


extern "C" {

const KRX_Cipher *KRX_EVP_get_cipherbyname(KRX_Context *ctx, const char *name) {
  if (krx::badArg(ctx, name))
    return nullptr;
  const EVP_CIPHER *c = EVP_get_cipherbyname(name);
  if (!c)
    krx::setStatus(1, KRX_MIN_NOTFOUND, "unknown cipher name");
  else
    krx::okStatus();
  return reinterpret_cast<const KRX_Cipher *>(c);
}

KRX_CipherCtx *KRX_EVP_CIPHER_CTX_new(KRX_Context *ctx) {
  if (!krx::live(ctx)) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context");
    return nullptr;
  }
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  if (!c)
    krx::setStatus(1, KRX_MIN_NOMEM, "out of memory creating a cipher context");
  else
    krx::okStatus();
  return reinterpret_cast<KRX_CipherCtx *>(c);
}

int KRX_EVP_CIPHER_CTX_free(KRX_Context *ctx, KRX_CipherCtx *cctx) {
  if (krx::badArg(ctx, cctx))
    return 0;
  EVP_CIPHER_CTX_free(krx::evp(cctx));
  krx::okStatus();
  return 1;
}

int KRX_EVP_CIPHER_CTX_init(KRX_Context *ctx, KRX_CipherCtx *cctx) {
  if (krx::badArg(ctx, cctx))
    return 0;
  return krx::evpResult(EVP_CIPHER_CTX_reset(krx::evp(cctx)), "cipher context reset failed");
}

int KRX_EVP_CIPHER_CTX_cleanup(KRX_Context *ctx, KRX_CipherCtx *cctx) {
  if (krx::badArg(ctx, cctx))
    return 0;
  return krx::evpResult(EVP_CIPHER_CTX_reset(krx::evp(cctx)), "cipher context reset failed");
}

int KRX_EVP_CIPHER_CTX_set_key_length(KRX_Context *ctx, KRX_CipherCtx *cctx, int keyLen) {
  if (krx::badArg(ctx, cctx))
    return 0;
  return krx::evpResult(EVP_CIPHER_CTX_set_key_length(krx::evp(cctx), keyLen), "key length refused");
}

int KRX_EVP_CIPHER_CTX_set_padding(KRX_Context *ctx, KRX_CipherCtx *cctx, int padding) {
  if (krx::badArg(ctx, cctx))
    return 0;
  return krx::evpResult(EVP_CIPHER_CTX_set_padding(krx::evp(cctx), padding), "padding switch failed");
}

int KRX_EVP_CIPHER_block_size(KRX_Context *ctx, const KRX_Cipher *cipher) {
  if (krx::badArg(ctx, cipher))
    return -1;
  krx::okStatus();
  return EVP_CIPHER_get_block_size(krx::evp(cipher));
}

int KRX_EVP_CIPHER_key_length(KRX_Context *ctx, const KRX_Cipher *cipher) {
  if (krx::badArg(ctx, cipher))
    return -1;
  krx::okStatus();
  return EVP_CIPHER_get_key_length(krx::evp(cipher));
}

int KRX_EVP_CIPHER_iv_length(KRX_Context *ctx, const KRX_Cipher *cipher) {
  if (krx::badArg(ctx, cipher))
    return -1;
  krx::okStatus();
  return EVP_CIPHER_get_iv_length(krx::evp(cipher));
}

int KRX_EVP_EncryptInit(KRX_Context *ctx, KRX_CipherCtx *cctx, const KRX_Cipher *cipher,
                        const unsigned char *key, const unsigned char *iv) {
  if (krx::badArg(ctx, cctx) || krx::badArg(ctx, cipher) || krx::badArg(ctx, key))
    return 0;
  return krx::evpResult(EVP_EncryptInit_ex(krx::evp(cctx), krx::evp(cipher), nullptr, key, iv),
                "encrypt init failed");
}

int KRX_EVP_EncryptUpdate(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out,
                          int *outLen, const unsigned char *in, int inLen) {
  if (krx::badArg(ctx, cctx) || krx::badArg(ctx, out) || krx::badArg(ctx, outLen) || (!in && inLen))
    return 0;
  return krx::evpResult(EVP_EncryptUpdate(krx::evp(cctx), out, outLen, in, inLen), "encrypt update failed");
}

int KRX_EVP_EncryptFinal(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out, int *outLen) {
  if (krx::badArg(ctx, cctx) || krx::badArg(ctx, out) || krx::badArg(ctx, outLen))
    return 0;
  return krx::evpResult(EVP_EncryptFinal_ex(krx::evp(cctx), out, outLen), "encrypt final failed");
}

int KRX_EVP_DecryptInit(KRX_Context *ctx, KRX_CipherCtx *cctx, const KRX_Cipher *cipher,
                        const unsigned char *key, const unsigned char *iv) {
  if (krx::badArg(ctx, cctx) || krx::badArg(ctx, cipher) || krx::badArg(ctx, key))
    return 0;
  return krx::evpResult(EVP_DecryptInit_ex(krx::evp(cctx), krx::evp(cipher), nullptr, key, iv),
                "decrypt init failed");
}

int KRX_EVP_DecryptUpdate(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out,
                          int *outLen, const unsigned char *in, int inLen) {
  if (krx::badArg(ctx, cctx) || krx::badArg(ctx, out) || krx::badArg(ctx, outLen) || (!in && inLen))
    return 0;
  return krx::evpResult(EVP_DecryptUpdate(krx::evp(cctx), out, outLen, in, inLen), "decrypt update failed");
}

int KRX_EVP_DecryptFinal(KRX_Context *ctx, KRX_CipherCtx *cctx, unsigned char *out, int *outLen) {
  if (krx::badArg(ctx, cctx) || krx::badArg(ctx, out) || krx::badArg(ctx, outLen))
    return 0;
  return krx::evpResult(EVP_DecryptFinal_ex(krx::evp(cctx), out, outLen),
                "decrypt final failed (bad padding, key or data)");
}

const KRX_Cipher *KRX_EVP_CIPHER_CTX_cipher(KRX_Context *ctx, const KRX_CipherCtx *cctx) {
  if (krx::badArg(ctx, cctx))
    return nullptr;
  krx::okStatus();
  return reinterpret_cast<const KRX_Cipher *>(EVP_CIPHER_CTX_get0_cipher(krx::evp(cctx)));
}

} // extern "C"
