// des.cpp - FIPS 46 DES on one 8-byte block, and its key schedules.
//
// The block routine is straight-line: the initial and final permutations
// are done by exchanging bit groups between the halves, and the cipher
// function by eight look-ups in Spbox, which combines each S-box with P.
// Both halves stay rotated left by one bit through the rounds, which lets
// each 6-bit S-box input be taken from one byte of a rotated half.
//
// Subkeys are packed eight 6-bit groups to a round: the first word holds
// groups 0, 2, 4, 6 from its top byte down, the second groups 1, 3, 5, 7.
#include "security/include/des_cipher.h"

#include <array>
#include <cstring>

namespace {

constexpr unsigned char kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr unsigned char kTotrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
constexpr unsigned char kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr unsigned char kByteBit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

constexpr unsigned char kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Spbox[s][i]: P of S-box s+1's output for input i, rotated left by one.
constexpr std::array<std::array<uint32_t, 64>, 8> makeSpbox() {
  std::array<std::array<uint32_t, 64>, 8> t{};
  for (int s = 0; s < 8; ++s)
    for (int i = 0; i < 64; ++i) {
      int row = ((i >> 4) & 0x2) | (i & 0x1);
      int col = (i >> 1) & 0xf;
      uint32_t v = kSbox[s][row * 16 + col];
      uint32_t pre = v << (28 - 4 * s); // FIPS bits 4s+1 .. 4s+4
      uint32_t post = 0;
      for (int j = 0; j < 32; ++j)
        if (pre & (0x80000000u >> (kP[j] - 1)))
          post |= 0x80000000u >> j;
      t[s][i] = (post << 1) | (post >> 31);
    }
  return t;
}
constexpr auto kSpbox = makeSpbox();

// Packs the 48 subkey bits of a round (one 0/1 byte each) into two words.
void pack(uint32_t out[2], const unsigned char bits[48]) {
  unsigned char g[8] = {};
  for (int j = 0; j < 48; ++j)
    if (bits[j])
      g[j / 6] |= kByteBit[j % 6] >> 2;
  out[0] = uint32_t(g[0]) << 24 | uint32_t(g[2]) << 16 | uint32_t(g[4]) << 8 | g[6];
  out[1] = uint32_t(g[1]) << 24 | uint32_t(g[3]) << 16 | uint32_t(g[5]) << 8 | g[7];
  if (Asmversion) {
    out[0] <<= 2;
    out[1] <<= 2;
  }
}

void pc1Bits(unsigned char pc1m[56], const unsigned char *key) {
  for (int j = 0; j < 56; ++j) {
    int l = kPc1[j] - 1;
    pc1m[j] = (key[l >> 3] & kByteBit[l & 7]) ? 1 : 0;
  }
}

inline uint32_t load(const unsigned char *b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline void store(unsigned char *b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}

inline void round(uint32_t &l, uint32_t r, const uint32_t *k) {
  uint32_t w = ((r >> 4) | (r << 28)) ^ k[0];
  l ^= kSpbox[6][w & 0x3f] ^ kSpbox[4][(w >> 8) & 0x3f] ^ kSpbox[2][(w >> 16) & 0x3f] ^
       kSpbox[0][(w >> 24) & 0x3f];
  w = r ^ k[1];
  l ^= kSpbox[7][w & 0x3f] ^ kSpbox[5][(w >> 8) & 0x3f] ^ kSpbox[3][(w >> 16) & 0x3f] ^
       kSpbox[1][(w >> 24) & 0x3f];
}

} // namespace

extern "C" {

const uint32_t Spbox[8][64] = {
#define ROW(s)                                                                                     \
  {kSpbox[s][0],  kSpbox[s][1],  kSpbox[s][2],  kSpbox[s][3],  kSpbox[s][4],  kSpbox[s][5],        \
   kSpbox[s][6],  kSpbox[s][7],  kSpbox[s][8],  kSpbox[s][9],  kSpbox[s][10], kSpbox[s][11],       \
   kSpbox[s][12], kSpbox[s][13], kSpbox[s][14], kSpbox[s][15], kSpbox[s][16], kSpbox[s][17],       \
   kSpbox[s][18], kSpbox[s][19], kSpbox[s][20], kSpbox[s][21], kSpbox[s][22], kSpbox[s][23],       \
   kSpbox[s][24], kSpbox[s][25], kSpbox[s][26], kSpbox[s][27], kSpbox[s][28], kSpbox[s][29],       \
   kSpbox[s][30], kSpbox[s][31], kSpbox[s][32], kSpbox[s][33], kSpbox[s][34], kSpbox[s][35],       \
   kSpbox[s][36], kSpbox[s][37], kSpbox[s][38], kSpbox[s][39], kSpbox[s][40], kSpbox[s][41],       \
   kSpbox[s][42], kSpbox[s][43], kSpbox[s][44], kSpbox[s][45], kSpbox[s][46], kSpbox[s][47],       \
   kSpbox[s][48], kSpbox[s][49], kSpbox[s][50], kSpbox[s][51], kSpbox[s][52], kSpbox[s][53],       \
   kSpbox[s][54], kSpbox[s][55], kSpbox[s][56], kSpbox[s][57], kSpbox[s][58], kSpbox[s][59],       \
   kSpbox[s][60], kSpbox[s][61], kSpbox[s][62], kSpbox[s][63]}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7)
#undef ROW
};

int Asmversion = 0;

void deskey(des_key_schedule ks, const unsigned char *key, int decrypt) {
  unsigned char pc1m[56], pcr[56], bits[48];
  pc1Bits(pc1m, key);
  for (int i = 0; i < 16; ++i) {
    int rot = kTotrot[decrypt ? 15 - i : i];
    for (int j = 0; j < 56; ++j) {
      int l = j + rot;
      if (j < 28) {
        if (l >= 28)
          l -= 28;
      } else if (l >= 56) {
        l -= 28;
      }
      pcr[j] = pc1m[l];
    }
    for (int j = 0; j < 48; ++j)
      bits[j] = pcr[kPc2[j] - 1];
    pack(ks[i], bits);
  }
}

void deskey56(des_key_schedule ks, const unsigned char *key, int decrypt) { deskey(ks, key, decrypt); }

// The 40-bit schedule keeps the first 40 PC-1 outputs (the first half and
// 12 bits of the second) and only subkey bits 1-32. Four of those (PC-2
// sources 41, 47, 52, 55) fall outside the kept bits and are left 0.
void deskey40(des_key_schedule ks, const unsigned char *key, int decrypt) {
  unsigned char pc1m[56], pcr[40], bits[48];
  pc1Bits(pc1m, key);
  for (int i = 0; i < 16; ++i) {
    int rot = kTotrot[decrypt ? 15 - i : i];
    for (int j = 0; j < 28; ++j)
      pcr[j] = pc1m[(j + rot) % 28];
    for (int j = 28; j < 40; ++j) {
      int l = j + rot;
      pcr[j] = pc1m[l < 40 ? l : l - 28];
    }
    std::memset(bits, 0, sizeof bits);
    for (int j = 0; j < 32; ++j) {
      int src = kPc2[j] - 1;
      bits[j] = src < 40 ? pcr[src] : 0;
    }
    pack(ks[i], bits);
  }
}

void des3key(des3_key_schedule ks, const unsigned char *key, int decrypt) {
  if (!decrypt) {
    deskey(ks[0], key, 0);
    deskey(ks[1], key + 8, 1);
    deskey(ks[2], key + 16, 0);
  } else {
    deskey(ks[2], key, 1);
    deskey(ks[1], key + 8, 0);
    deskey(ks[0], key + 16, 1);
  }
}

void des(des_key_schedule ks, unsigned char *block) {
  uint32_t left = load(block), right = load(block + 4), work;

  // Initial permutation.
  work = ((left >> 4) ^ right) & 0x0f0f0f0f;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0xffff;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00ff00ff;
  left ^= work;
  right ^= work << 8;
  right = (right << 1) | (right >> 31);
  work = (left ^ right) & 0xaaaaaaaa;
  left ^= work;
  right ^= work;
  left = (left << 1) | (left >> 31);

  for (int i = 0; i < 16; i += 2) {
    round(left, right, ks[i]);
    round(right, left, ks[i + 1]);
  }

  // Inverse initial permutation, with the final swap of the halves.
  right = (right << 31) | (right >> 1);
  work = (left ^ right) & 0xaaaaaaaa;
  left ^= work;
  right ^= work;
  left = (left >> 1) | (left << 31);
  work = ((left >> 8) ^ right) & 0x00ff00ff;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0xffff;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0f0f0f0f;
  left ^= work;
  right ^= work << 4;
  store(block, right);
  store(block + 4, left);
}

} // extern "C"
