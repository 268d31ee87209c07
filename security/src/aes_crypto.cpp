// aes_crypto.cpp - AES encryption of a text into base64 and back through
// the crypto kit: one cipher context per call, block padding on, the whole
// text in one update. The ECB ciphers take no initialisation vector; for a
// cipher that does, the vector is the IV source zero-filled to its length.
#include "security/include/aes_crypto.h"
#include "security/include/base64_blob.h"
#include "security/include/krx_crypto.h"
#include "security/src/sec_trace.h"

#include <cstdlib>
#include <cstring>

using namespace secutil;

namespace {
constexpr unsigned kIdEnc = 0x50050100, kIdDec = 0x50050200;

// The cipher context of one call and its vector, released on every path.
struct CipherCall {
  KRX_Context *ctx = nullptr;
  KRX_CipherCtx *cctx = nullptr;
  const KRX_Cipher *cipher = nullptr;
  unsigned char *iv = nullptr;
  ~CipherCall() {
    free(iv);
    if (cctx)
      freeKrxCipher(ctx, cctx);
  }
};

// Kit context, cipher context and vector; a name for the messages.
int setUp(CipherCall &c, const char *cipherName, const aes_key *ivSource, unsigned id, const char *fn) {
  int rc = initKrxCrypto(&c.ctx);
  if (rc != 0) {
    SEC_ERR(id, "Error - %s: initKrxCrypto() failed. rc = %d\n", fn, rc);
    return rc;
  }
  rc = initKrxCipher(c.ctx, &c.cctx, cipherName, &c.cipher);
  if (rc != 0) {
    SEC_ERR(id, "Error - %s: initKrxCipher() failed. rc = %d\n", fn, rc);
    return rc;
  }
  int ivLen = pKRX_EVP_CIPHER_iv_length(c.ctx, c.cipher);
  if (ivLen > 0) {
    c.iv = static_cast<unsigned char *>(calloc(static_cast<size_t>(ivLen), 1));
    if (!c.iv) {
      SEC_ERR(id, "Error - %s: calloc() failed.\n", fn);
      return 90;
    }
    if (ivSource && ivSource->key && ivSource->keyLen > 0)
      memcpy(c.iv, ivSource->key, static_cast<size_t>(ivSource->keyLen < ivLen ? ivSource->keyLen : ivLen));
  }
  return 0;
}

void freeWiped(unsigned char *p, size_t n) {
  if (p) {
    explicit_bzero(p, n);
    free(p);
  }
}
} // namespace

extern "C" {

int aesEncryptBuffer(const char *inBuffer, char **outBuffer, const char *cipherName,
                     const aes_key *keyData, const aes_key *iv) {
  FnScope<kIdEnc> scope;
  SEC_INFO(kIdEnc, "aesEncryptBuffer: Entering. inBuffer = %p, outBuffer = %p, cipherName = %p, keyData = %p\n",
           static_cast<const void *>(inBuffer), static_cast<void *>(outBuffer),
           static_cast<const void *>(cipherName), static_cast<const void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdEnc, "aesEncryptBuffer: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!inBuffer || !outBuffer || !cipherName || !keyData || !keyData->key) {
    SEC_ERR(kIdEnc, "Error - aesEncryptBuffer: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  *outBuffer = nullptr;
  CipherCall c;
  int rc = setUp(c, cipherName, iv, kIdEnc, "aesEncryptBuffer");
  if (rc != 0)
    return leave(rc);
  const int block = pKRX_EVP_CIPHER_block_size(c.ctx, c.cipher);
  const size_t inLen = strlen(inBuffer);
  const size_t size = static_cast<size_t>(block > 0 ? block : 16) + inLen + 1;
  auto *bin = static_cast<unsigned char *>(calloc(size, 1));
  if (!bin) {
    SEC_ERR(kIdEnc, "Error - aesEncryptBuffer: calloc() returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  auto fail = [&](const char *step) {
    SEC_ERR(kIdEnc, "Error - aesEncryptBuffer: %s() failed. rc = %d\n", step, 1);
    freeWiped(bin, size);
    return leave(1);
  };
  if (pKRX_EVP_EncryptInit(c.ctx, c.cctx, c.cipher, keyData->key, c.iv) != 1)
    return fail("KRX_EVP_EncryptInit");
  if (pKRX_EVP_CIPHER_CTX_set_padding(c.ctx, c.cctx, 1) != 1)
    return fail("KRX_EVP_CIPHER_CTX_set_padding");
  int n1 = 0, n2 = 0;
  if (inLen > 0 && pKRX_EVP_EncryptUpdate(c.ctx, c.cctx, bin, &n1,
                                          reinterpret_cast<const unsigned char *>(inBuffer),
                                          static_cast<int>(inLen)) != 1)
    return fail("KRX_EVP_EncryptUpdate");
  if (pKRX_EVP_EncryptFinal(c.ctx, c.cctx, bin + n1, &n2) != 1)
    return fail("KRX_EVP_EncryptFinal");
  char *text = binaryBlobToBase64(bin, n1 + n2);
  freeWiped(bin, size);
  if (!text) {
    SEC_ERR(kIdEnc, "Error - aesEncryptBuffer: binaryBlobToBase64() returned NULL. rc = %d\n", 1);
    return leave(1);
  }
  *outBuffer = text;
  return leave(0);
}

int aesDecryptBuffer(const char *inBuffer, char **outBuffer, const char *cipherName,
                     const aes_key *keyData, const aes_key *iv) {
  FnScope<kIdDec> scope;
  SEC_INFO(kIdDec, "aesDecryptBuffer: Entering. inBuffer = %p, outBuffer = %p, cipherName = %p, keyData = %p\n",
           static_cast<const void *>(inBuffer), static_cast<void *>(outBuffer),
           static_cast<const void *>(cipherName), static_cast<const void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdDec, "aesDecryptBuffer: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!inBuffer || !outBuffer || !cipherName || !keyData || !keyData->key) {
    SEC_ERR(kIdDec, "Error - aesDecryptBuffer: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  *outBuffer = nullptr;
  int binLen = 0;
  unsigned char *bin = base64ToBinaryBlob(inBuffer, &binLen);
  if (!bin) {
    SEC_ERR(kIdDec, "Error - aesDecryptBuffer: base64ToBinaryBlob() returned NULL. rc = %d\n", 1);
    return leave(1);
  }
  struct Owned {
    unsigned char *p;
    ~Owned() { free(p); }
  } binOwner{bin};
  CipherCall c;
  int rc = setUp(c, cipherName, iv, kIdDec, "aesDecryptBuffer");
  if (rc != 0)
    return leave(rc);
  const int block = pKRX_EVP_CIPHER_block_size(c.ctx, c.cipher);
  const size_t size = static_cast<size_t>(binLen) + 1 + static_cast<size_t>(block > 0 ? block : 16);
  auto *out = static_cast<unsigned char *>(calloc(size, 1));
  if (!out) {
    SEC_ERR(kIdDec, "Error - aesDecryptBuffer: calloc(outBuffer) returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  auto fail = [&](const char *step) {
    SEC_ERR(kIdDec, "Error - aesDecryptBuffer: %s() failed. rc = %d\n", step, 1);
    freeWiped(out, size);
    return leave(1);
  };
  if (pKRX_EVP_DecryptInit(c.ctx, c.cctx, c.cipher, keyData->key, c.iv) != 1)
    return fail("KRX_EVP_DecryptInit");
  if (pKRX_EVP_CIPHER_CTX_set_padding(c.ctx, c.cctx, 1) != 1)
    return fail("KRX_EVP_CIPHER_CTX_set_padding");
  int n1 = 0, n2 = 0;
  if (pKRX_EVP_DecryptUpdate(c.ctx, c.cctx, out, &n1, bin, binLen) != 1)
    return fail("KRX_EVP_DecryptUpdate");
  if (pKRX_EVP_DecryptFinal(c.ctx, c.cctx, out + n1, &n2) != 1)
    return fail("KRX_EVP_DecryptFinal");
  out[n1 + n2] = '\0';
  *outBuffer = reinterpret_cast<char *>(out);
  return leave(0);
}

} // extern "C"
