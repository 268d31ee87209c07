/*
 * utf8_codec.h - the one UTF-8 reader and writer every converter uses.
 *
 * The reader never decodes a malformed sequence: overlong forms (C0, C1,
 * E0 80-9F, F0 80-8F), a lead byte without its continuation bytes, a stray
 * continuation byte, F8-FF and values above U+10FFFF all come back as
 * kBadChar, so "C0 80" can never turn into NUL nor "C0 AF" into "/". A bad
 * sequence is consumed up to the first byte that cannot continue it, so a
 * following valid character is never swallowed. Surrogate code points in
 * three-byte form are accepted (UCS-2 text may carry lone surrogates).
 */
#ifndef TEXTSVC_SRC_UTF8_CODEC_H
#define TEXTSVC_SRC_UTF8_CODEC_H

#include <cstdint>

#include "textsvc/include/tis_converters.h"

namespace tis {

constexpr uint32_t kBadChar = 0xFFFFFFFFu;

struct Utf8Scan {
  int status; // TIS_UTF8_*
  int length; // bytes the sequence takes (valid or bad); 0 when short
  uint32_t value;
};

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Classifies the sequence at p (p < end).
inline Utf8Scan utf8_scan(const unsigned char *p, const unsigned char *end) {
  const unsigned b = p[0];
  if (b < 0x80) return {TIS_UTF8_VALID, 1, b};
  int n;
  uint32_t v;
  if (b < 0xC0 || b > 0xF7) return {TIS_UTF8_MALFORMED, 1, 0};
  if (b < 0xE0) {
    n = 2;
    v = b & 0x1F;
  } else if (b < 0xF0) {
    n = 3;
    v = b & 0x0F;
  } else {
    n = 4;
    v = b & 0x07;
  }
  for (int i = 1; i < n; ++i) {
    if (p + i >= end) return {TIS_UTF8_SHORT, 0, 0};
    if (!is_continuation(p[i])) return {TIS_UTF8_MALFORMED, i, 0};
    v = v << 6 | (p[i] & 0x3F);
  }
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n]) return {TIS_UTF8_OVERLONG, n, 0};
  if (v > 0x10FFFF) return {TIS_UTF8_MALFORMED, n, 0};
  return {TIS_UTF8_VALID, n, v};
}

// Reads one character: returns the bytes consumed (0: the input ends inside
// the character) and stores the value or kBadChar.
inline int utf8_read(const unsigned char *p, const unsigned char *end, uint32_t *value) {
  if (*p < 0x80) {
    *value = *p;
    return 1;
  }
  Utf8Scan s = utf8_scan(p, end);
  *value = s.status == TIS_UTF8_VALID ? s.value : kBadChar;
  return s.length;
}

inline int utf8_length(uint32_t v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; }

// Writes v (at most U+10FFFF) in its shortest form; 0 when it does not fit.
inline int utf8_write(uint32_t v, unsigned char *o, const unsigned char *end) {
  const int n = utf8_length(v);
  if (end - o < n) return 0;
  switch (n) {
  case 1:
    o[0] = static_cast<unsigned char>(v);
    break;
  case 2:
    o[0] = static_cast<unsigned char>(0xC0 | v >> 6);
    o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    break;
  case 3:
    o[0] = static_cast<unsigned char>(0xE0 | v >> 12);
    o[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    break;
  default:
    o[0] = static_cast<unsigned char>(0xF0 | v >> 18);
    o[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    break;
  }
  return n;
}

} // namespace tis

#endif
