/*
 * strings_wide.cpp - the C library's wide-string functions on 0-terminated
 * strings of 16-bit UCS-2 units.
 */
#include "textsvc/include/tis_string.h"

size_t tis_wcslen(const tis_wchar_t *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The count is tested before the unit is read, so s needs no terminator within the first count
// units.
size_t tis_wcsnlen(const tis_wchar_t *s, size_t count) {
  size_t n = 0;
  while (n < count && s[n]) ++n;
  return n;
}

tis_wchar_t *tis_wcscpy(tis_wchar_t *dst, const tis_wchar_t *src) {
  size_t i = 0;
  // The test follows the copy, so the terminator is copied too and dst needs room for
  // tis_wcslen(src) + 1 units.
  do dst[i] = src[i];
  while (src[i++]);
  return dst;
}

tis_wchar_t *tis_wcscat(tis_wchar_t *dst, const tis_wchar_t *src) {
  tis_wcscpy(dst + tis_wcslen(dst), src);
  return dst;
}

tis_wchar_t *tis_wcsncat(tis_wchar_t *dst, const tis_wchar_t *src, size_t count) {
  tis_wchar_t *d = dst + tis_wcslen(dst);
  size_t i = 0;
  for (; i < count && src[i]; ++i) d[i] = src[i];
  // The terminator comes on top of count, so up to count + 1 units are written after the old text.
  d[i] = 0;
  return dst;
}

tis_wchar_t *tis_wcsncpy(tis_wchar_t *dst, const tis_wchar_t *src, size_t count) {
  size_t i = 0;
  for (; i < count && src[i]; ++i) dst[i] = src[i];
  // A short source is filled up with zeros, but one of count or more units leaves dst without a
  // terminator.
  for (; i < count; ++i) dst[i] = 0;
  return dst;
}

int tis_wcsncmp(const tis_wchar_t *a, const tis_wchar_t *b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    if (a[i] == 0) break;
  }
  return 0;
}

tis_wchar_t *tis_wcschr(const tis_wchar_t *s, tis_wchar_t unit) {
  for (;; ++s) {
    // Testing for the unit before the end lets a search for 0 return the terminator itself.
    if (*s == unit) return const_cast<tis_wchar_t *>(s);
    if (*s == 0) return nullptr;
  }
}

tis_wchar_t *tis_wcsrchr(const tis_wchar_t *s, tis_wchar_t unit) {
  const tis_wchar_t *last = nullptr;
  for (;; ++s) {
    if (*s == unit) last = s;
    if (*s == 0) return const_cast<tis_wchar_t *>(last);
  }
}

namespace {
// Never true for 0, so tis_wcscspn must test for the end of its text itself.
bool has(const tis_wchar_t *set, tis_wchar_t u) {
  for (; *set; ++set)
    if (*set == u) return true;
  return false;
}
} // namespace

size_t tis_wcscspn(const tis_wchar_t *s, const tis_wchar_t *set) {
  size_t n = 0;
  while (s[n] && !has(set, s[n])) ++n;
  return n;
}

size_t tis_wcsspn(const tis_wchar_t *s, const tis_wchar_t *set) {
  size_t n = 0;
  while (s[n] && has(set, s[n])) ++n;
  return n;
}

tis_wchar_t *tis_wcspbrk(const tis_wchar_t *s, const tis_wchar_t *set) {
  s += tis_wcscspn(s, set);
  return *s ? const_cast<tis_wchar_t *>(s) : nullptr;
}

tis_wchar_t *tis_wcstok(tis_wchar_t *s, const tis_wchar_t *delimiters, tis_wchar_t **save) {
  if (s == nullptr) s = *save;
  if (s == nullptr) return nullptr;
  // Skipping leading delimiters means no empty tokens: "a,,b" split at "," gives "a", then "b". At
  // the end *save rests on the terminator, so the next call returns null.
  s += tis_wcsspn(s, delimiters);
  if (*s == 0) {
    *save = s;
    return nullptr;
  }
  tis_wchar_t *end = s + tis_wcscspn(s, delimiters);
  if (*end) {
    *end = 0;
    *save = end + 1;
  } else {
    *save = end;
  }
  return s;
}

tis_wchar_t *tis_wcswcs(const tis_wchar_t *s, const tis_wchar_t *pattern) {
  const size_t plen = tis_wcslen(pattern);
  for (;; ++s) {
    // An empty pattern matches at once, at s. The comparison stops at the first difference, so it
    // does not read past the end of s.
    if (tis_wcsncmp(s, pattern, plen) == 0) return const_cast<tis_wchar_t *>(s);
    if (*s == 0) return nullptr;
  }
}
