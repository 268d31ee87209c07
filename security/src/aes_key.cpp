// aes_key.cpp - deriving the three AES keys of a key data record from an
// encryption seed and its salt, and making whole records.
//
// The derivation has the shape of PBKDF2 (20-byte blocks, a big-endian
// block counter, an iteration count, the XOR of the iterates) with a plain
// SHA-1 as its block function: U1 = H(salt || seed || INT(i)),
// Uj = H(Uj-1). It is deterministic, so a lost directory stash file can be
// made again from its seed and salt. Each shorter key is a prefix of each
// longer one, because all three use the same blocks.
#include "security/src/aes_key.h"
#include "security/include/aes_keygen.h"
#include "security/include/krx_crypto.h"
#include "security/src/sec_trace.h"

#include <cstdlib>
#include <cstring>

using namespace secutil;

namespace {
constexpr unsigned kIdGen = 0x50040100, kIdTmp = 0x50040200, kIdGrow = 0x50040300,
                   kIdPbkdf2 = 0x50040400, kIdF = 0x50040500, kIdInitialPrf = 0x50040600;
// The block counter has 32 bits, so at most 4294967295 blocks of 20 bytes, 85899345900 bytes, can
// be told apart; one more would wrap the counter to 0.
constexpr uint64_t kMaxDerived = 0xFFFFFFFFull * kDigestLen;
} // namespace

namespace secutil {

// Makes the first iterate. buf is the salt and seed already joined by slapd_pkcs5_F; adding the
// counter in a second update gives the same digest as hashing one buffer with all three. outBuff
// must hold a whole digest.
int slapd_pkcs5_initial_prf(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                            const unsigned char *buf, uint64_t len, uint32_t i,
                            unsigned char *outBuff, unsigned int *outLen) {
  FnScope<kIdInitialPrf> scope;
  SEC_INFO(kIdInitialPrf,
           "slapd_pkcs5_initial_prf: Entering. krxCtx = %p, digestCtx = %p, salt = %p, outBuff = %p\n",
           static_cast<void *>(krxCtx), static_cast<void *>(digestCtx),
           static_cast<const void *>(buf), static_cast<void *>(outBuff));
  int rc = 0;
  if (!krxCtx || !digestCtx || !digest || !buf || !outBuff || !outLen) {
    SEC_ERR(kIdInitialPrf, "Error - slapd_pkcs5_initial_prf: Invalid parameter. rc = %d\n", 1);
    rc = 1;
  } else {
    // Most significant byte first: block 2 is hashed as 00 00 00 02. Another order would change
    // every derived key.
    const unsigned char index[4] = {static_cast<unsigned char>(i >> 24),
                                    static_cast<unsigned char>(i >> 16),
                                    static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
    pKRX_EVP_DigestInit(krxCtx, digestCtx, digest);
    pKRX_EVP_DigestUpdate(krxCtx, digestCtx, buf, len);
    pKRX_EVP_DigestUpdate(krxCtx, digestCtx, index, sizeof index);
    pKRX_EVP_DigestFinal(krxCtx, digestCtx, outBuff, outLen);
  }
  SEC_INFO(kIdInitialPrf, "slapd_pkcs5_initial_prf: Leaving. rc = %d\n", rc);
  return scope.ret(rc);
}

// Runs c - 1 times for each block, 9999 times with kKeyIterations, so it logs errors only;
// entering and leaving lines would flood the trace.
int slapd_pkcs5_subsequent_prf(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx,
                               const KRX_Digest *digest, const unsigned char *in, uint64_t len,
                               unsigned char *outBuff, unsigned int *outLen) {
  if (!krxCtx || !digestCtx || !digest || !in || !outBuff || !outLen) {
    SEC_DEBUG(0, kLevelError,
              "Error - slapd_pkcs5_subsequent_prf: Invalid parameter. rc = %d\n", 1);
    return 1;
  }
  pKRX_EVP_DigestInit(krxCtx, digestCtx, digest);
  pKRX_EVP_DigestUpdate(krxCtx, digestCtx, in, len);
  pKRX_EVP_DigestFinal(krxCtx, digestCtx, outBuff, outLen);
  return 0;
}

// Computes block i into outBuff, which receives 20 bytes however few the caller needs. A count c
// of 0 or 1 gives the first iterate alone. Each iterate starts the digest context afresh, so one
// context serves all blocks in turn, but two threads must not share it.
int slapd_pkcs5_F(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                  const unsigned char *P, uint32_t pLen, const unsigned char *S, uint64_t sLen,
                  uint32_t c, uint32_t i, unsigned char *outBuff) {
  FnScope<kIdF> scope;
  SEC_INFO(kIdF,
           "slapd_pkcs5_F: Entering. krxCtx = %p, digestCtx = %p, seed = %p, salt = %p, outBuff = %p\n",
           static_cast<void *>(krxCtx), static_cast<void *>(digestCtx),
           static_cast<const void *>(P), static_cast<const void *>(S), static_cast<void *>(outBuff));
  auto leave = [&](int rc) {
    SEC_INFO(kIdF, "slapd_pkcs5_F: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!krxCtx || !digestCtx || !digest || !P || !S || !outBuff) {
    SEC_ERR(kIdF, "Error - slapd_pkcs5_F: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  const size_t bLen = static_cast<size_t>(sLen) + pLen;
  auto *B = static_cast<unsigned char *>(calloc(bLen ? bLen : 1, 1));
  if (!B) {
    SEC_ERR(kIdF, "Error - slapd_pkcs5_F: calloc() failed. rc = %d\n", 90);
    return leave(90);
  }
  // Salt first, then seed. The other order would give other keys, and existing stash files could
  // no longer be made again.
  memcpy(B, S, static_cast<size_t>(sLen));
  memcpy(B + sLen, P, pLen);
  unsigned char u[kDigestLen] = {}, next[kDigestLen];
  unsigned int n = 0;
  int rc = slapd_pkcs5_initial_prf(krxCtx, digestCtx, digest, B, bLen, i, u, &n);
  // B holds the seed in the clear. It is wiped before the rc check, so the failure path is covered
  // too, and with explicit_bzero because a plain memset just before free may be optimised away.
  explicit_bzero(B, bLen);
  free(B);
  if (rc != 0) {
    SEC_ERR(kIdF, "Error - slapd_pkcs5_F: slapd_pkcs5_initial_prf() failed. rc = %d\n", rc);
    return leave(rc);
  }
  memset(outBuff, 0, kDigestLen);
  // Each pass XORs in the iterate at hand and then makes the next, so the last one is left for the
  // loop below. With c = 3, j = 2 adds U1 and makes U2, j = 3 adds U2 and makes U3, and the loop
  // below adds U3.
  for (uint32_t j = 2; j <= c; ++j) {
    for (int b = 0; b < kDigestLen; ++b)
      outBuff[b] ^= u[b];
    rc = slapd_pkcs5_subsequent_prf(krxCtx, digestCtx, digest, u, kDigestLen, next, &n);
    if (rc != 0) {
      SEC_ERR(kIdF, "Error - slapd_pkcs5_F: slapd_pkcs5_subsequent_prf() failed. rc = %d\n", rc);
      explicit_bzero(u, sizeof u);
      return leave(rc);
    }
    memcpy(u, next, kDigestLen);
  }
  for (int b = 0; b < kDigestLen; ++b)
    outBuff[b] ^= u[b];
  explicit_bzero(u, sizeof u);
  explicit_bzero(next, sizeof next);
  return leave(0);
}

} // namespace secutil

extern "C" {

// Lays blocks 1, 2 and so on end to end in derivedKey, which must hold dkLen bytes, and cuts the
// last to fit. A dkLen of 0 writes nothing and returns 0. After an error the earlier blocks may
// already be filled in.
int slapd_pbkdf2(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                 const unsigned char *P, uint32_t pLen, const unsigned char *S, uint64_t sLen,
                 uint32_t c, unsigned char *derivedKey, uint64_t dkLen) {
  FnScope<kIdPbkdf2> scope;
  SEC_INFO(kIdPbkdf2, "slapd_pbkdf2: Entering. seed = %p, salt = %p, derivedKey = %p\n",
           static_cast<const void *>(P), static_cast<const void *>(S),
           static_cast<void *>(derivedKey));
  auto leave = [&](int rc) {
    SEC_INFO(kIdPbkdf2, "slapd_pbkdf2: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!krxCtx || !digestCtx || !digest || !P || !S || !derivedKey) {
    SEC_ERR(kIdPbkdf2, "Error - slapd_pbkdf2: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  if (dkLen > kMaxDerived) {
    SEC_ERR(kIdPbkdf2, "Error - slapd_pbkdf2: derivedKeyLen too long. rc = %d\n", 1);
    return leave(1);
  }
  // Whole blocks and the remainder: 16 bytes give l = 0, r = 16; 24 give l = 1, r = 4; 32 give l =
  // 1, r = 12.
  const uint64_t l = dkLen / kDigestLen, r = dkLen % kDigestLen;
  // Blocks count from 1, so block i lands at offset (i - 1) * 20. i has 64 bits so that the loop
  // still ends at l = 0xFFFFFFFF, where a 32-bit counter would wrap to 0.
  for (uint64_t i = 1; i <= l; ++i) {
    int rc = slapd_pkcs5_F(krxCtx, digestCtx, digest, P, pLen, S, sLen, c, static_cast<uint32_t>(i),
                           derivedKey + (i - 1) * kDigestLen);
    if (rc != 0) {
      SEC_ERR(kIdPbkdf2, "Error - slapd_pbkdf2: slapd_pkcs5_F() failed. rc = %d\n", rc);
      return leave(rc);
    }
  }
  if (r > 0) {
    // slapd_pkcs5_F writes 20 bytes, more than derivedKey has left, so the tail goes through a
    // local block: a 32-byte key takes 12 of them at offset 20.
    unsigned char last[kDigestLen] = {};
    int rc = slapd_pkcs5_F(krxCtx, digestCtx, digest, P, pLen, S, sLen, c,
                           static_cast<uint32_t>(l + 1), last);
    if (rc != 0) {
      SEC_ERR(kIdPbkdf2, "Error - slapd_pbkdf2: slapd_pkcs5_F() failed. rc = %d\n", rc);
      return leave(rc);
    }
    memcpy(derivedKey + l * kDigestLen, last, static_cast<size_t>(r));
    explicit_bzero(last, sizeof last);
  }
  return leave(0);
}

// Every key is derived anew from block 1, which is what makes the shorter ones prefixes. The three
// take 1 + 2 + 2 = 5 blocks, or 50000 digests a record. The salt must already be in keyData;
// slapd_pbkdf2 refuses a null one.
int growKeysFromSeed(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                     const char *cryptoSeed, aes_key_data *keyData) {
  FnScope<kIdGrow> scope;
  SEC_INFO(kIdGrow,
           "growKeysFromSeed: Entering. krxCtx = %p, digestCtx = %p, digest = %p, cryptoSeed = %p, "
           "keyData = %p\n",
           static_cast<void *>(krxCtx), static_cast<void *>(digestCtx),
           static_cast<const void *>(digest), static_cast<const void *>(cryptoSeed),
           static_cast<void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdGrow, "growKeysFromSeed: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!krxCtx || !digestCtx || !digest || !cryptoSeed || !keyData) {
    SEC_ERR(kIdGrow, "Error - growKeysFromSeed: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  for (auto &k : keyData->aesKeys) {
    int rc = slapd_pbkdf2(krxCtx, digestCtx, digest, reinterpret_cast<const unsigned char *>(cryptoSeed),
                          static_cast<uint32_t>(strlen(cryptoSeed)),
                          reinterpret_cast<const unsigned char *>(keyData->cryptoSalt),
                          static_cast<uint64_t>(keyData->cryptoSaltLen), kKeyIterations, k.key,
                          static_cast<uint64_t>(k.keyLen));
    if (rc != 0) {
      SEC_ERR(kIdGrow, "Error - growKeysFromSeed: slapd_pbkdf2() failed. rc = %d\n", rc);
      return leave(rc);
    }
  }
  return leave(0);
}

// A null seed or salt is not an error but asks for a random one. On success the caller owns the
// record and releases it with freeAesKeyData; once the parameters are accepted, a failure leaves
// *keyData null.
int genKeyDataVal(KRX_Context *krxCtx, KRX_DigestCtx *digestCtx, const KRX_Digest *digest,
                  const char *userCryptoSeed, const char *userCryptoSalt, aes_key_data **keyData) {
  FnScope<kIdGen> scope;
  SEC_INFO(kIdGen,
           "genKeyDataVal: Entering. krxCtx = %p, digestCtx = %p, digest = %p, userCryptoSeed = %p, "
           "keyData = %p\n",
           static_cast<void *>(krxCtx), static_cast<void *>(digestCtx),
           static_cast<const void *>(digest), static_cast<const void *>(userCryptoSeed),
           static_cast<void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdGen, "genKeyDataVal: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!krxCtx || !digestCtx || !digest || !keyData) {
    SEC_ERR(kIdGen, "Error - genKeyDataVal: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  *keyData = nullptr;
  // Without a seed, one is drawn for this call only and wiped at the end,
  // so the keys made from it exist nowhere but in the record.
  char drawn[13];
  const char *seed = userCryptoSeed;
  if (!seed) {
    // The size of 13 includes the terminator, so the seed has 12 characters, the shortest that
    // validateCryptoString accepts.
    slapd_rand_ascii(krxCtx, drawn, sizeof drawn);
    seed = drawn;
  }
  // From here on, return through finish and not leave, or a drawn seed would stay behind on the
  // stack.
  auto finish = [&](int rc) {
    explicit_bzero(drawn, sizeof drawn);
    return leave(rc);
  };
  aes_key_data *kd = nullptr;
  int rc = initAesKeyData(&kd);
  if (rc != 0) {
    SEC_ERR(kIdGen, "Error - genKeyDataVal: initAesKeyData() failed. rc = %d\n", rc);
    return finish(rc);
  }
  if (!userCryptoSalt) {
    rc = genKeySaltVal(krxCtx, kd);
    if (rc != 0)
      SEC_ERR(kIdGen, "Error - genKeyDataVal: genKeySaltVal() failed. rc = %d\n", rc);
  } else {
    // The copy is made before the old buffer is freed, so if strdup fails kd still owns a valid
    // salt for freeAesKeyData.
    char *salt = strdup(userCryptoSalt);
    if (!salt) {
      SEC_ERR(kIdGen, "Error - genKeyDataVal: strdup() returned NULL. rc = %d\n", 90);
      rc = 90;
    } else {
      free(kd->cryptoSalt);
      kd->cryptoSalt = salt;
      kd->cryptoSaltLen = static_cast<int32_t>(strlen(salt));
    }
  }
  // rc carries through the steps: the first failure skips the rest and ends in the single cleanup
  // below. The salt has to be settled by now, because growKeysFromSeed reads it from kd.
  if (rc == 0 && (rc = genKeySyncVal(krxCtx, digestCtx, digest, seed, kd)) != 0)
    SEC_ERR(kIdGen, "Error - genKeyDataVal: genKeySyncVal() failed. rc = %d\n", rc);
  if (rc == 0 && (rc = growKeysFromSeed(krxCtx, digestCtx, digest, seed, kd)) != 0)
    SEC_ERR(kIdGen, "Error - genKeyDataVal: growKeysFromSeed() failed. rc = %d\n", rc);
  if (rc != 0) {
    freeAesKeyData(kd);
    return finish(rc);
  }
  *keyData = kd;
  return finish(0);
}

// Derives a record in memory without touching a stash file, with a digest context set up for this
// one call. Seed and salt are both required here, so nothing is drawn for them and the same pair
// gives the same keys each time.
int genTmpKeyDataVal(const char *userCryptoSeed, const char *userCryptoSalt, aes_key_data **keyData) {
  FnScope<kIdTmp> scope;
  SEC_INFO(kIdTmp, "genTmpKeyDataVal: Entering. userCryptoSeed = %p, userCryptoSalt = %p, keyData = %p\n",
           static_cast<const void *>(userCryptoSeed), static_cast<const void *>(userCryptoSalt),
           static_cast<void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdTmp, "genTmpKeyDataVal: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!userCryptoSeed || !userCryptoSalt || !keyData) {
    SEC_ERR(kIdTmp, "Error - genTmpKeyDataVal: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  *keyData = nullptr;
  KRX_Context *ctx = nullptr;
  int rc = initKrxCrypto(&ctx);
  if (rc != 0) {
    SEC_ERR(kIdTmp, "Error - genTmpKeyDataVal: initKrxCrypto() failed. rc = %d\n", rc);
    return leave(rc);
  }
  KRX_DigestCtx *dctx = nullptr;
  const KRX_Digest *md = nullptr;
  rc = initKrxDigest(ctx, &dctx, "SHA1", &md);
  if (rc != 0) {
    SEC_ERR(kIdTmp, "Error - genTmpKeyDataVal: initKrxDigest() failed. rc = %d\n", rc);
    return leave(rc);
  }
  rc = genKeyDataVal(ctx, dctx, md, userCryptoSeed, userCryptoSalt, keyData);
  if (rc != 0)
    SEC_ERR(kIdTmp, "Error - genTmpKeyDataVal: genKeyDataVal() failed. rc = %d\n", rc);
  // Reached whether genKeyDataVal succeeded or not; a return added before this point would have to
  // free dctx itself.
  freeKrxDigest(ctx, dctx);
  return leave(rc);
}

} // extern "C"
