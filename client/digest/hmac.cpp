// hmac.cpp - HMAC-MD5 (RFC 2104, 64-byte block) and the hex form of a
// 16-byte digest. CRAM-MD5 on both the client and the server side computes
// its response with exactly these two functions.
#include "client/include/digest.h"

#include <cstdio>
#include <cstring>

namespace {
// From 2^29 bytes on, the bit count no longer fits in one word; the two-word shift carries it, so
// 0x20000000 bytes become {1, 0}.
void bytesToBits(unsigned int bytes, dbl_ulong bits) {
  bits[0] = 0;
  bits[1] = bytes;
  shift_left_dbl_ulong(bits, 3);
}
} // namespace

extern "C" int hmac_md5(const char *text, int text_length, const char *key, int key_length,
                        unsigned char digest[16]) {
  md5_context ctx;
  dbl_ulong bits;
  unsigned char keyDigest[16];
  const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
  unsigned int klen = key_length > 0 ? static_cast<unsigned int>(key_length) : 0;
  // Only a key longer than the block is replaced by its 16-byte digest; one of exactly 64 bytes is
  // used as it is.
  if (klen > 64) {
    bytesToBits(klen, bits);
    md5_hash_message(k, keyDigest, bits, &ctx, MD5_WHOLE_MESSAGE);
    k = keyDigest;
    klen = 16;
  }
  unsigned char ipad[64] = {}, opad[64] = {};
  if (klen)
    std::memcpy(ipad, k, klen);
  // Must come before the XOR loop, since both pads start from the zero-padded key.
  std::memcpy(opad, ipad, 64);
  for (int i = 0; i < 64; ++i) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5C;
  }
  unsigned char inner[16];
  bytesToBits(64, bits);
  // The pad fills one whole block, as a first part must. The state goes on in ctx; the digest
  // written here is overwritten by the last part.
  md5_hash_message(ipad, inner, bits, &ctx, MD5_FIRST_PART);
  bytesToBits(static_cast<unsigned int>(text_length), bits);
  md5_hash_message(text, inner, bits, &ctx, MD5_LAST_PART);
  bytesToBits(64, bits);
  md5_hash_message(opad, digest, bits, &ctx, MD5_FIRST_PART);
  bytesToBits(16, bits);
  return md5_hash_message(inner, digest, bits, &ctx, MD5_LAST_PART);
}

// out must have room for 33 characters, including the NUL.
extern "C" char *pt(char *out, const unsigned char digest[16]) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 0xF];
  }
  out[32] = '\0';
  return out;
}
