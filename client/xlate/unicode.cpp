// unicode.cpp - the library's own converters between big-endian code units
// (UCS-2 or wider) and UTF-8, in the original up-to-31-bit UTF-8 form (one to
// six bytes, and a seventh form led by 0xFE for the top bits).
//
// Both measure their output first and allocate it once at its exact size.
#include "client/include/ldap_xlate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Must match what putUtf8 writes, because the output buffer is sized from it. Each limit is the
// first value needing one more byte: 0x7FF takes 2, 0x800 takes 3.
int utf8Length(uint32_t cp) {
  if (cp < 0x80)
    return 1;
  if (cp < 0x800)
    return 2;
  if (cp < 0x10000)
    return 3;
  if (cp < 0x200000)
    return 4;
  if (cp < 0x4000000)
    return 5;
  if (cp < 0x80000000u)
    return 6;
  return 7;
}

unsigned char *putUtf8(unsigned char *p, uint32_t cp) {
  int n = utf8Length(cp);
  if (n == 1) {
    *p++ = static_cast<unsigned char>(cp);
    return p;
  }
  // The byte after 0xFE carries the top two bits and the five that follow carry six each, 32 in
  // all: 0x80000000 becomes FE 82 80 80 80 80 80.
  if (n == 7) {
    *p++ = 0xFE;
    *p++ = static_cast<unsigned char>(0x80 | (cp >> 30));
    for (int i = 4; i >= 0; --i)
      *p++ = static_cast<unsigned char>(0x80 | ((cp >> (6 * i)) & 0x3F));
    return p;
  }
  // Indexed by length. For 0x20AC, n is 3: the lead is E0 | 2 = E2, then the loop adds 82 and AC.
  static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  *p++ = static_cast<unsigned char>(lead[n] | (cp >> (6 * (n - 1))));
  for (int i = n - 2; i >= 0; --i)
    *p++ = static_cast<unsigned char>(0x80 | ((cp >> (6 * i)) & 0x3F));
  return p;
}

// Decodes one sequence; false for a continuation byte as lead or a
// sequence cut short.
bool getUtf8(const unsigned char *&p, const unsigned char *end, uint32_t &cp, int &width) {
  unsigned char c = *p;
  int n;
  uint32_t v;
  if (c == 0xFE) {
    if (end - p < 7)
      return false;
    v = (p[1] & 0x03u) << 30;
    for (int i = 0; i < 5; ++i)
      v |= (p[2 + i] & 0x3Fu) << (6 * (4 - i));
    p += 7;
    cp = v;
    width = 4;
    return true;
  }
  // Longest form first. Leads 0x80 to 0xBF and 0xFF match no pattern and end in the last branch.
  if ((c & 0xFE) == 0xFC) {
    n = 6;
    v = c & 0x01;
  } else if ((c & 0xFC) == 0xF8) {
    n = 5;
    v = c & 0x03;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    v = c & 0x07;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    v = c & 0x0F;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    v = c & 0x1F;
  } else if ((c & 0x80) == 0) {
    n = 1;
    v = c;
  } else {
    return false;
  }
  if (end - p < n)
    return false;
  for (int i = 1; i < n; ++i)
    v = (v << 6) | (p[i] & 0x3Fu);
  p += n;
  cp = v;
  // Bytes needed to hold the value: up to three UTF-8 bytes carry 16 bits, four carry 21, and
  // longer forms get four bytes.
  width = n <= 3 ? 2 : (n == 4 ? 3 : 4);
  return true;
}

} // namespace

extern "C" {

// Asking for at least one byte keeps an empty result from coming back as null, which would read as
// a failure.
int convert_alloc(void **out, size_t size) {
  *out = std::malloc(size ? size : 1);
  return *out ? 0 : 90;
}

void convert_free(void *p) { std::free(p); }

int convert_UniCodetoUTF8(const unsigned char *units, size_t len, int width, unsigned char **out,
                          size_t *outlen) {
  *out = nullptr;
  *outlen = 0;
  if (width < 1 || width > 4 || len % static_cast<size_t>(width) != 0)
    return 83;
  // High byte first: with width 2, the bytes 20 AC give 0x20AC.
  auto unitAt = [&](size_t i) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k)
      v = (v << 8) | units[i + static_cast<size_t>(k)];
    return v;
  };
  size_t total = 0;
  for (size_t i = 0; i < len; i += static_cast<size_t>(width))
    total += static_cast<size_t>(utf8Length(unitAt(i)));
  void *buf;
  if (convert_alloc(&buf, total) != 0)
    return 90;
  unsigned char *p = static_cast<unsigned char *>(buf);
  for (size_t i = 0; i < len; i += static_cast<size_t>(width))
    p = putUtf8(p, unitAt(i));
  *out = static_cast<unsigned char *>(buf);
  *outlen = total;
  return 0;
}

int convert_UTF8toUniCode(const unsigned char *utf8, size_t len, unsigned char **out,
                          size_t *outlen, int *width) {
  *out = nullptr;
  *outlen = 0;
  *width = 2;
  size_t count = 0;
  int w = 2;
  const unsigned char *p = utf8, *end = utf8 + len;
  while (p < end) {
    uint32_t cp;
    int cw;
    // The first pass checks the input and finds the widest character. Nothing is allocated yet, so
    // failing here needs no cleanup.
    if (!getUtf8(p, end, cp, cw))
      return 84;
    if (cw > w)
      w = cw;
    ++count;
  }
  void *buf;
  if (convert_alloc(&buf, count * static_cast<size_t>(w)) != 0)
    return 90;
  // Each unit gets the same width w. The letter A followed by U+1F600 has widths 2 and 3, so the
  // result is 00 00 41 01 F6 00.
  unsigned char *o = static_cast<unsigned char *>(buf);
  for (p = utf8; p < end;) {
    uint32_t cp;
    int cw;
    // Cannot fail, as the first pass already decoded the same bytes.
    getUtf8(p, end, cp, cw);
    for (int k = w - 1; k >= 0; --k)
      *o++ = static_cast<unsigned char>(cp >> (8 * k));
  }
  *out = static_cast<unsigned char *>(buf);
  *outlen = count * static_cast<size_t>(w);
  *width = w;
  return 0;
}

} // extern "C"
