// md5.cpp - MD5 (RFC 1321) over bit strings, in one call or in parts.
//
// The message is a number of bits taken most significant bit first from each
// byte, so a last byte may be partly used; the padding bit then follows the
// last used bit in that byte. Parts before the last must be whole 512-bit
// blocks: only whole blocks are processed for them. The current digest is
// written after every call.
#include "client/include/digest.h"

#include <cstdint>
#include <cstring>

namespace {

const dbl_ulong blk_size = {0, 512};

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MD5 words are little-endian whatever the machine's order.
inline uint32_t unscramble_intel_long(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void intel_word_reverse_m(uint32_t w, unsigned char *out) {
  out[0] = static_cast<unsigned char>(w);
  out[1] = static_cast<unsigned char>(w >> 8);
  out[2] = static_cast<unsigned char>(w >> 16);
  out[3] = static_cast<unsigned char>(w >> 24);
}

const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void process_md5_block(const unsigned char *block, md5_context *ctx) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = unscramble_intel_long(block + 4 * i);
  uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rol(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  ctx->a += a;
  ctx->b += b;
  ctx->c += c;
  ctx->d += d;
}

void clear_md5_block(unsigned char *block) { std::memset(block, 0, 64); }

void insert_msg_length(unsigned char *block, const dbl_ulong bits) {
  intel_word_reverse_m(bits[1], block + 56);
  intel_word_reverse_m(bits[0], block + 60);
}

// For a count of bits in the last partial block: the bits used in its last
// byte (0-7) and the number of whole bytes before that byte.
void compute_bit_position_info(unsigned bits, unsigned *bits_in_last_byte, unsigned *whole_bytes) {
  *bits_in_last_byte = bits % 8;
  *whole_bytes = bits / 8;
}

void process_last_md5_block(const unsigned char *data, unsigned remaining_bits,
                            const dbl_ulong total_bits, md5_context *ctx) {
  unsigned char block[64];
  clear_md5_block(block);
  unsigned partial, whole;
  compute_bit_position_info(remaining_bits, &partial, &whole);
  std::memcpy(block, data, whole + (partial ? 1 : 0));
  if (partial) {
    unsigned char keep = static_cast<unsigned char>(0xFF << (8 - partial));
    unsigned char padBit = static_cast<unsigned char>(0x80 >> partial);
    block[whole] = static_cast<unsigned char>((block[whole] & keep) | padBit);
  } else {
    block[whole] = 0x80;
  }
  if (remaining_bits >= 448) {
    process_md5_block(block, ctx);
    clear_md5_block(block);
  }
  insert_msg_length(block, total_bits);
  process_md5_block(block, ctx);
}

void init_context(md5_context *ctx, const dbl_ulong bits) {
  ctx->a = 0x67452301;
  ctx->b = 0xefcdab89;
  ctx->c = 0x98badcfe;
  ctx->d = 0x10325476;
  ctx->total_bits[0] = bits[0];
  ctx->total_bits[1] = bits[1];
}

// Processes the whole 512-bit blocks of bits; returns the bits left over.
unsigned process_whole_blocks(const unsigned char *&data, const dbl_ulong bits, md5_context *ctx) {
  dbl_ulong left = {bits[0], bits[1]};
  while (cmp_ge_dbl_ulong(left, blk_size)) {
    process_md5_block(data, ctx);
    data += 64;
    sub_dbl_ulong(left, blk_size);
  }
  return left[1];
}

} // namespace

extern "C" int md5_hash_message(const void *data, unsigned char digest[16],
                                const dbl_ulong bit_length, md5_context *ctx, int mode) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  int rc = 0;
  switch (mode) {
  case MD5_WHOLE_MESSAGE:
  case MD5_FIRST_PART:
    init_context(ctx, bit_length);
    break;
  case MD5_MIDDLE_PART:
  case MD5_LAST_PART:
    add_dbl_ulong(ctx->total_bits, bit_length);
    break;
  default:
    rc = 1;
    add_dbl_ulong(ctx->total_bits, bit_length);
    break;
  }
  unsigned rest = process_whole_blocks(p, bit_length, ctx);
  if (mode == MD5_WHOLE_MESSAGE || mode == MD5_LAST_PART) {
    process_last_md5_block(p, rest, ctx->total_bits, ctx);
    ctx->progress = MD5_PROGRESS_DONE;
  } else {
    ctx->progress = mode == MD5_FIRST_PART ? MD5_PROGRESS_FIRST : MD5_PROGRESS_MIDDLE;
  }
  intel_word_reverse_m(ctx->a, digest);
  intel_word_reverse_m(ctx->b, digest + 4);
  intel_word_reverse_m(ctx->c, digest + 8);
  intel_word_reverse_m(ctx->d, digest + 12);
  return rc;
}
