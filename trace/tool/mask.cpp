/*
 * mask.cpp - mask strings such as "1.50,51.*.*" and the six 256-bit sets
 * of the trace (products, events, components, classes, functions, trace
 * points) they stand for, both ways.
 */
#include <string.h>

#include <cstdio>

#include "trace/tool/tracectl.h"

namespace {

// Translates between mask text and six consecutive 256-bit sets, one per dot-separated level.
// Number n is bit n & 7 of byte n >> 3, so 10 is bit 2 of byte 1. Parsing goes through number and
// setBit, one item at a time; printing scans each set for runs of members and appends them through
// Out, which clips at the buffer size.
void setBit(unsigned char* set, int n) { set[n >> 3] |= static_cast<unsigned char>(1 << (n & 7)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a number of 0..255 at p; false when there is none or it is larger.
bool number(const char*& p, int* value) {
  if (!isDigit(*p)) return false;
  long v = 0;
  while (isDigit(*p)) {
    v = v * 10 + (*p++ - '0');
    // Checking after each digit keeps v small, so a long row of digits cannot overflow it.
    if (v > 255) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// Appends at most the room left; the text stays terminated.
struct Out {
  char* buf;
  size_t size, len = 0;
  void put(const char* s) {
    size_t n = strlen(s);
    // One byte is kept for the terminator: with size 10 and len 7, at most 2 more characters are
    // copied.
    if (len + n >= size) n = len + 1 < size ? size - len - 1 : 0;
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
};

}  // namespace

extern "C" {

// Fills the set of the current level and moves on at each dot. "1.50,51.*.*" sets bit 1 at level
// 0, bits 50 and 51 at level 1, and fills levels 2 and 3. After -1 the mask may be partly written,
// so it must not be used.
int trcStrToMask(const char* text, unsigned char* mask) {
  if (!text) return -1;
  memset(mask, 0, TRC_MASK_SIZE);
  const char* p = text;
  int level = 0;
  for (;;) {
    unsigned char* set = mask + level * TRC_SET_SIZE;
    if (*p == '*') {
      memset(set, 0xFF, TRC_SET_SIZE);
      ++p;
    } else {
      int a, b;
      if (!number(p, &a)) return -1;
      setBit(set, a);
      if (*p == '-') {
        ++p;
        if (!number(p, &b) || b < a) return -1;
        for (int n = a; n <= b; ++n) setBit(set, n);
      }
    }
    if (*p == ',') { ++p; continue; }
    if (*p == '.') {
      if (++level >= 6) return -1;
      ++p;
      continue;
    }
    if (*p == 0) break;
    return -1;
  }
  // Levels the text leaves out match everything; in the example above, these are levels 4 and 5.
  for (int l = level + 1; l < 6; ++l) memset(mask + l * TRC_SET_SIZE, 0xFF, TRC_SET_SIZE);
  return 0;
}

// The first field is checked for its characters and then dropped; the text after its dot fills the
// mask from level 0. "7.1.2" gives bit 1 at level 0 and bit 2 at level 1.
int trcCrashStrToMask(const char* text, unsigned char* mask) {
  if (!text) return -1;
  const char* p = text;
  while (*p && *p != '.') {
    if (!isDigit(*p) && *p != ',' && *p != '-' && *p != '*') return -1;
    ++p;
  }
  if (*p != '.') return -1;
  return trcStrToMask(p + 1, mask);
}

// Members 3, 4, 5 and 9 print as "3-5,9". A set without members prints nothing between its dots.
// The result is the text length without the terminator.
int trcMaskToStr(const unsigned char* mask, char* outBuf) {
  Out out{outBuf, TRC_MASK_TEXT_SIZE};
  outBuf[0] = 0;
  char num[16];
  for (int level = 0; level < 6; ++level) {
    const unsigned char* set = mask + level * TRC_SET_SIZE;
    if (level) out.put(".");
    bool first = true;
    for (int n = 0; n < 256;) {
      if (!trcSetHas(set, static_cast<unsigned>(n))) { ++n; continue; }
      int a = n;
      while (n < 256 && trcSetHas(set, static_cast<unsigned>(n))) ++n;
      int b = n - 1;
      if (!first) out.put(",");
      first = false;
      // A run reaching 255 is handled apart because a full set, 0 to 255, has the short form "*".
      if (b == 255) {
        if (a == 0) out.put("*");
        else if (a == 255) out.put("255");
        else { snprintf(num, sizeof num, "%d-255", a); out.put(num); }
      } else if (b > a) {
        snprintf(num, sizeof num, "%d-%d", a, b);
        out.put(num);
      } else {
        snprintf(num, sizeof num, "%d", a);
        out.put(num);
      }
    }
  }
  return static_cast<int>(out.len);
}

}  // extern "C"
