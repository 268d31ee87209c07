/*
 * conv_gb18030.cpp - the GB18030 converters (kind 10): ASCII bytes,
 * two-byte codes and four-byte codes, in four directions.
 *
 * Two- and four-byte codes of the Basic Multilingual Plane are numbered
 * (1 to 24066 two-byte, then the four-byte linear index plus 24067) and
 * mapped through the table's range lists; the four-byte codes of the
 * supplementary planes are computed. A lead byte followed by bytes that
 * cannot continue a code (a second byte outside 0x30-0x39 and 0x40-0xFE
 * but 0x7F, a third byte outside 0x81-0xFE, a fourth outside 0x30-0x39)
 * becomes one "?" for the lead byte alone, so the bytes after it, often
 * ASCII, are read again and never taken for part of another character.
 */
#include "textsvc/src/conv_loops.h"
#include "textsvc/src/gb18030_ranges.h"

using namespace tis;

namespace {

constexpr uint32_t kFourByteBase = 24067;
constexpr uint32_t kLastTwoByte = 24066;
constexpr uint32_t kSupplementaryFirst = 213067, kSupplementaryLast = 1261642;
constexpr uint32_t kSupplementaryOffset = 147531;
// Linear four-byte index of U+10000 is 189000.
constexpr uint32_t kSupplementaryIndex = 123464;

inline bool digit(unsigned char c) { return c >= 0x30 && c <= 0x39; }
inline bool high(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

struct Gb18030Decoder {
  static int read(tis_cs_t cs, const unsigned char *p, const unsigned char *end, uint32_t *v) {
    *v = kBadChar;
    const unsigned lead = p[0];
    if (!high(p[0])) return 1;
    if (end - p < 2) return 0;
    const unsigned second = p[1];
    uint32_t g;
    int used;
    if (digit(p[1])) {
      if (end - p >= 3 && !high(p[2])) return 1;
      if (end - p < 4) return 0;
      if (!digit(p[3])) return 1;
      g = (lead - 0x81) * 12600 + (second - 0x30) * 1260 + (p[2] - 0x81u) * 10 + (p[3] - 0x30u) +
          kFourByteBase;
      used = 4;
    } else if (second >= 0x40 && second != 0x7F && second != 0xFF) {
      g = (lead - 0x81) * 191 + (second - 0x40) + 1;
      used = 2;
    } else {
      return 1;
    }
    if (g > 0xFFFE) {
      if (g >= kSupplementaryFirst && g <= kSupplementaryLast) *v = g - kSupplementaryOffset;
      return used;
    }
    const gb::Hit h = gb::lookup(gb::list(cs->table, gb::kToUcs), g);
    if (h.computed) *v = value_or_bad(h.result);
    return used;
  }
};

struct Gb18030Encoder {
  static int put(tis_cs_t cs, uint32_t v, unsigned char *o, const unsigned char *end) {
    uint32_t l; // four-byte linear index
    if (v >= 0x10000 && v < 0x110000) {
      l = v + kSupplementaryIndex;
    } else if (v < 0xFFFF) {
      const gb::Hit h = gb::lookup(gb::list(cs->table, gb::kFromUcs), v);
      if (!h.found) return put_substitute(cs, o);
      const uint32_t n = h.computed ? h.result : 0;
      if (n == 0) {
        *o = static_cast<unsigned char>(v - h.first + h.value);
        return 1;
      }
      if (n <= kLastTwoByte) {
        if (end - o < 2) return 0;
        o[0] = static_cast<unsigned char>((n - 1) / 191 + 0x81);
        o[1] = static_cast<unsigned char>((n - 1) % 191 + 0x40);
        return 2;
      }
      l = n - kFourByteBase;
    } else {
      return put_substitute(cs, o); // bad input, U+FFFF, beyond U+10FFFF
    }
    if (end - o < 4) return 0;
    o[0] = static_cast<unsigned char>(l / 12600 + 0x81);
    o[1] = static_cast<unsigned char>(l / 1260 % 10 + 0x30);
    o[2] = static_cast<unsigned char>(l / 10 % 126 + 0x81);
    o[3] = static_cast<unsigned char>(l % 10 + 0x30);
    return 4;
  }
};

} // namespace

TIS_DEFINE_CONVERTERS(ascii_gb18030, Gb18030Decoder, Gb18030Encoder, Ucs2PairSource, true)
