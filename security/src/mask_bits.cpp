// mask_bits.cpp - the bit-level steps of the masking encoder: deposit and
// extraction at mask positions, the carrier scatter and gather of data
// bytes, the 24-bit length field, the buffer sizes and the random values.
//
// A deposit puts the low bits of a value at a mask's positions, bit 0 at
// the lowest position, and leaves the byte's other bits as they were;
// extraction is its exact reverse. Every mask used has exactly as many bits
// as the value it carries.
#include "security/src/mask_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace secutil::mask {

int resetBits(unsigned char *byte, unsigned mask, int count) {
  int cleared = 0;
  for (int b = 0; b < 8 && (count == 0 || cleared < count); ++b)
    if (mask & (1u << b)) {
      *byte = static_cast<unsigned char>(*byte & ~(1u << b));
      ++cleared;
    }
  return cleared;
}

void expandOnBitPattern(unsigned value, unsigned char *byte, unsigned mask, int count) {
  int c = resetBits(byte, mask, count);
  int bit = c - 1;
  for (int b = 7; b >= 0 && bit >= 0; --b)
    if (mask & (1u << b)) {
      if (value & (1u << bit))
        *byte = static_cast<unsigned char>(*byte | (1u << b));
      --bit;
    }
}

unsigned collapseOnBitPattern(unsigned char byte, unsigned mask) {
  unsigned out = 0;
  int n = 0;
  for (int b = 0; b < 8; ++b)
    if (mask & (1u << b)) {
      if (byte & (1u << b))
        out |= 1u << n;
      ++n;
    }
  return out;
}

int findBinaryDataBufferSize(long n) {
  if (2 * n <= 96)
    return 96;
  return static_cast<int>(128 + 32 * ((2 * n - 97) / 32));
}

int determineTextSize(const char *s) { return findBinaryDataBufferSize(static_cast<long>(strlen(s)) + 1); }

int bitsPerCarrier(long n, int bufferSize) {
  if (8 * n <= bufferSize)
    return 1;
  if (4 * n <= bufferSize)
    return 2;
  return 4;
}

namespace {
unsigned char nextMask(const unsigned char *list, int *index) {
  unsigned char m = list[*index];
  if (m == 0) {
    *index = 0;
    m = list[0];
  }
  ++*index;
  return m;
}
} // namespace

void bitScatter(unsigned char data, unsigned char *carriers, int *index, int k) {
  const unsigned char *list = scatterList(k);
  for (int j = 0; j < 8 / k; ++j) {
    unsigned char m = nextMask(list, index);
    expandOnBitPattern(static_cast<unsigned>(data >> (j * k)) & ((1u << k) - 1), &carriers[j], m, k);
  }
}

int bitGather(const unsigned char *carriers, unsigned char *dest, int *index, int k) {
  const unsigned char *list = scatterList(k);
  if (!list)
    return kBadParam;
  unsigned v = 0;
  for (int j = 0; j < 8 / k; ++j)
    v |= collapseOnBitPattern(carriers[j], nextMask(list, index)) << (j * k);
  *dest = static_cast<unsigned char>(v);
  return kResultOk;
}

// Length bits 0-7 sit four to a byte in packet bytes 2-3 (masks 4 and 5 of
// the four-bit list), bits 8-23 two to a byte in bytes 4-11 (masks 6-13 of
// the two-bit list).
void scatterSize(long n, unsigned char *p) {
  int idx = 4;
  expandOnBitPattern(static_cast<unsigned>(n) & 0xf, &p[0], scatterArray4[idx++], 4);
  expandOnBitPattern(static_cast<unsigned>(n >> 4) & 0xf, &p[1], scatterArray4[idx++], 4);
  for (int b = 0; b < 8; ++b)
    expandOnBitPattern(static_cast<unsigned>(n >> (8 + 2 * b)) & 0x3, &p[2 + b],
                       scatterArray2[idx++], 2);
}

long gatherSize(const unsigned char *p) {
  long n = collapseOnBitPattern(p[0], scatterArray4[4]);
  n |= static_cast<long>(collapseOnBitPattern(p[1], scatterArray4[5])) << 4;
  for (int b = 0; b < 8; ++b)
    n |= static_cast<long>(collapseOnBitPattern(p[2 + b], scatterArray2[6 + b])) << (8 + 2 * b);
  return n;
}

int Rand::next() { return rand_r(&seed_); }

unsigned char Rand::nonZeroByte() {
  for (;;) {
    if (left_ == 0) {
      cur_ = static_cast<unsigned>(next());
      left_ = 4;
    }
    unsigned char b = static_cast<unsigned char>(cur_);
    cur_ >>= 8;
    --left_;
    if (b)
      return b;
  }
}

int selectEncoding() {
  Rand r(static_cast<unsigned>(clock()));
  return r.next() % encodingMax;
}

void setBackground(unsigned char *buf, size_t len) {
  Rand r(static_cast<unsigned>(time(nullptr)));
  for (size_t i = 0; i < len; ++i)
    buf[i] = r.nonZeroByte();
}

} // namespace secutil::mask
