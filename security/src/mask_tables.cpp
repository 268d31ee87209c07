// mask_tables.cpp - the built-in tables of the masking encoder: its 16
// base64 alphabets with their tags, the three mask lists, and the DES key
// table with the key builder.
//
// The tables are generated at compile time from fixed seeds, so they are
// the same in every build. They are keys built into the library: a masked
// text is obfuscated, not protected, and must be guarded by the file
// permissions of whatever holds it.
#include "security/src/mask_internal.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace secutil::mask {

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kTags[] = "0123456789abcdef";

constexpr uint64_t splitmix(uint64_t &s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Row 0 is the standard order; the others are fixed shuffles of it.
constexpr std::array<std::array<char, 65>, encodingMax> makeAlphabets() {
  std::array<std::array<char, 65>, encodingMax> t{};
  uint64_t seed = 0x6120A1F4ull;
  for (int r = 0; r < encodingMax; ++r) {
    for (int i = 0; i < 64; ++i)
      t[r][i] = kStdAlphabet[i];
    t[r][64] = '\0';
    if (r == 0)
      continue;
    for (int i = 63; i > 0; --i) {
      int j = static_cast<int>(splitmix(seed) % static_cast<uint64_t>(i + 1));
      char c = t[r][i];
      t[r][i] = t[r][j];
      t[r][j] = c;
    }
  }
  return t;
}
constexpr auto kAlphabets = makeAlphabets();

// The first `count` masks with `bits` bits set, in a scrambled order.
template <size_t N> constexpr std::array<unsigned char, N + 1> makeMasks(int bits, unsigned mul) {
  std::array<unsigned char, N + 1> t{};
  size_t n = 0;
  for (unsigned v = 0; v < 256 && n < N; ++v) {
    unsigned m = (v * mul + 29u) & 0xffu; // an odd multiplier visits every byte once
    if (std::popcount(m) == bits)
      t[n++] = static_cast<unsigned char>(m);
  }
  t[N] = 0;
  return t;
}

constexpr std::array<std::array<unsigned char, 8>, 78> makeKeyTable() {
  std::array<std::array<unsigned char, 8>, 78> t{};
  uint64_t seed = 0xDE5CE7AB1Eull;
  for (auto &row : t) {
    uint64_t v = splitmix(seed);
    for (int j = 0; j < 8; ++j)
      row[j] = static_cast<unsigned char>(v >> (8 * j));
  }
  return t;
}

constexpr auto kMasks4 = makeMasks<39>(4, 167);
constexpr auto kMasks2 = makeMasks<26>(2, 89);
constexpr auto kDesKeys = makeKeyTable();
constexpr int kKeyStep = 7;

} // namespace

const Encoding encodings[encodingMax + 1] = {
    {kAlphabets[0].data(), kTags[0]},   {kAlphabets[1].data(), kTags[1]},
    {kAlphabets[2].data(), kTags[2]},   {kAlphabets[3].data(), kTags[3]},
    {kAlphabets[4].data(), kTags[4]},   {kAlphabets[5].data(), kTags[5]},
    {kAlphabets[6].data(), kTags[6]},   {kAlphabets[7].data(), kTags[7]},
    {kAlphabets[8].data(), kTags[8]},   {kAlphabets[9].data(), kTags[9]},
    {kAlphabets[10].data(), kTags[10]}, {kAlphabets[11].data(), kTags[11]},
    {kAlphabets[12].data(), kTags[12]}, {kAlphabets[13].data(), kTags[13]},
    {kAlphabets[14].data(), kTags[14]}, {kAlphabets[15].data(), kTags[15]},
    {nullptr, '\0'}};

const unsigned char scatterArray4[40] = {
#define M(i) kMasks4[i]
    M(0),  M(1),  M(2),  M(3),  M(4),  M(5),  M(6),  M(7),  M(8),  M(9),
    M(10), M(11), M(12), M(13), M(14), M(15), M(16), M(17), M(18), M(19),
    M(20), M(21), M(22), M(23), M(24), M(25), M(26), M(27), M(28), M(29),
    M(30), M(31), M(32), M(33), M(34), M(35), M(36), M(37), M(38), 0};
#undef M
const unsigned char scatterArray2[27] = {
#define M(i) kMasks2[i]
    M(0),  M(1),  M(2),  M(3),  M(4),  M(5),  M(6),  M(7),  M(8),
    M(9),  M(10), M(11), M(12), M(13), M(14), M(15), M(16), M(17),
    M(18), M(19), M(20), M(21), M(22), M(23), M(24), M(25), 0};
#undef M
const unsigned char scatterArray1[13] = {0x08, 0x40, 0x02, 0x10, 0x80, 0x01, 0x20,
                                         0x04, 0x40, 0x02, 0x10, 0x08, 0};

const unsigned char *scatterList(int k) {
  return k == 1 ? scatterArray1 : k == 2 ? scatterArray2 : k == 4 ? scatterArray4 : nullptr;
}

unsigned char *makeKey(int selector) {
  auto *key = static_cast<unsigned char *>(malloc(8));
  if (!key)
    return nullptr;
  int idx = selector;
  for (int j = 0; j < 8; ++j, idx += kKeyStep) {
    int row = idx;
    while (row < 0 || row >= kKeyRows)
      row = row < 0 ? -1 - row : 2 * (kKeyRows - 1) + 1 - row; // 153 - row
    key[j] = kDesKeys[row][j];
  }
  return key;
}

void wipe(void *p, size_t n) {
  if (p)
    explicit_bzero(p, n);
}

} // namespace secutil::mask
