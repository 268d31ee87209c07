// bounded_strings.cpp - string copy, append and comparison with explicit
// sizes. Copy and append always terminate what they write and return the
// length the whole text would have, so a result >= size means it was cut.
#include <string.h>
#include <strings.h>

#include "support/include/strfmt.h"

size_t wev_strlcpy(char *dst, const char *src, size_t size) {
  if (!src)
    return 0;
  size_t len = strlen(src);
  if (dst && size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return len;
}

size_t wev_strlcat(char *dst, const char *src, size_t size) {
  size_t srcLen = src ? strlen(src) : 0;
  if (!dst)
    return srcLen;
  // Never look past the buffer for the end of dst.
  size_t dstLen = size > 0 ? strnlen(dst, size) : strlen(dst);
  if (!src || size == 0 || dstLen >= size - 1)
    return dstLen + srcLen;
  size_t n = srcLen < size - 1 - dstLen ? srcLen : size - 1 - dstLen;
  memcpy(dst + dstLen, src, n);
  dst[dstLen + n] = '\0';
  return dstLen + srcLen;
}

int wev_strcasecmp(const char *a, const char *b) {
  if (!a || !b)
    return a == b ? 0 : (a ? 1 : -1);
  size_t la = strlen(a), lb = strlen(b);
  // The order is by length first; only texts of equal length are compared
  // character by character.
  if (la != lb)
    return la > lb ? 1 : -1;
  return strcasecmp(a, b);
}
