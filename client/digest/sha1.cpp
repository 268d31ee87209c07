// sha1.cpp - SHA-1 (FIPS 180-1) of a whole message in one call.
//
// The digest record holds the five result words in big-endian byte order so
// that its bytes are the digest as the standard prints it; the password
// formats and the user-information file compare and store those bytes.
#include "client/include/digest.h"

#include <cstdint>
#include <cstring>

namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void compress(uint32_t h[5], const unsigned char *block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i)
    w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

} // namespace

extern "C" {

void sha1_init_words(unsigned int h[5]) {
  static const uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(h, kInit, sizeof kInit);
}

void sha1_blocks(unsigned int h[5], const unsigned char *data, unsigned int blocks) {
  for (unsigned int i = 0; i < blocks; ++i)
    compress(h, data + 64 * i);
}

void sha1_last(unsigned int h[5], const unsigned char *rest, unsigned int rest_bits,
               unsigned long long total_bits, sha_digest *digest) {
  unsigned char tail[128] = {};
  rest_bits &= 511;
  unsigned int bytes = rest_bits / 8, bits = rest_bits % 8;
  if (bytes + (bits ? 1 : 0))
    std::memcpy(tail, rest, bytes + (bits ? 1 : 0));
  // The 1 bit follows the message's last bit; what follows it is cleared.
  if (bits)
    tail[bytes] = static_cast<unsigned char>((tail[bytes] & (0xFF00u >> bits)) | (0x80u >> bits));
  else
    tail[bytes] = 0x80;
  unsigned int tailLen = rest_bits < 448 ? 64 : 128;
  for (int i = 0; i < 8; ++i)
    tail[tailLen - 1 - i] = static_cast<unsigned char>(total_bits >> (8 * i));
  compress(h, tail);
  if (tailLen == 128)
    compress(h, tail + 64);
  unsigned char *out = reinterpret_cast<unsigned char *>(digest->word);
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
}

void SHA(const unsigned char *message, unsigned int length, sha_digest *digest) {
  unsigned int h[5];
  sha1_init_words(h);
  sha1_blocks(h, message, length / 64);
  unsigned int done = length / 64 * 64;
  sha1_last(h, message + done, (length - done) * 8, static_cast<unsigned long long>(length) * 8, digest);
}

} // extern "C"
