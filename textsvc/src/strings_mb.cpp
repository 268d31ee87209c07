/*
 * strings_mb.cpp - byte-string functions that step through a text character
 * by character in the code set of a handle, so that a match or a cut never
 * starts or ends inside a multibyte character (a trail byte equal to the
 * byte sought is never reported).
 */
#include <cstdlib>
#include <cstring>

#include "textsvc/include/tis_mbwc.h"
#include "textsvc/include/tis_string.h"

namespace {

constexpr size_t kMaxCharBytes = 4;

tis_cs_t resolve(tis_cs_t cs) { return cs ? cs : tis_get_def_cs(); }

// Length of the character at p by tis_mblen (an invalid one counts as one
// byte); 0 at the terminator.
size_t char_len(tis_cs_t cs, const char *p) {
  if (*p == '\0') return 0;
  const int n = tis_mblen(cs, p, kMaxCharBytes);
  return n <= 0 ? 1 : static_cast<size_t>(n);
}

// The same by tis_mbtowc, for the set functions.
size_t char_len_wc(tis_cs_t cs, const char *p) {
  if (*p == '\0') return 0;
  const int n = tis_mbtowc(cs, nullptr, p, kMaxCharBytes);
  return n <= 0 ? 1 : static_cast<size_t>(n);
}

bool in_set(tis_cs_t cs, const char *c, size_t len, const char *set) {
  for (const char *s = set; *s;) {
    const size_t l = char_len_wc(cs, s);
    if (l == len && std::memcmp(s, c, len) == 0) return true;
    s += l;
  }
  return false;
}

// Bytes at the start of text made only of characters in the set (want
// true) or only of characters outside it (want false).
size_t span(tis_cs_t cs, const char *text, const char *set, bool want) {
  cs = resolve(cs);
  const char *p = text;
  while (*p) {
    const size_t l = char_len_wc(cs, p);
    if (in_set(cs, p, l, set) != want) break;
    p += l;
  }
  return static_cast<size_t>(p - text);
}

bool single_byte(tis_cs_t cs) {
  return cs->kind == TIS_KIND_ASCII_SBCS || cs->kind == TIS_KIND_EBCDIC_SBCS;
}

} // namespace

char *tis_strncpy(tis_cs_t cs, char *dst, const char *src, size_t count) {
  cs = resolve(cs);
  if (single_byte(cs)) return std::strncpy(dst, src, count);
  const size_t len = std::strlen(src);
  if (len < count) return static_cast<char *>(std::memcpy(dst, src, len + 1));
  // Only whole characters fit: go through wide characters and back.
  auto *wide = static_cast<tis_wchar_t *>(std::malloc((len + 1) * sizeof(tis_wchar_t)));
  bool done = false;
  if (wide && tis_mbstowcs(cs, wide, src, len + 1) >= 0)
    done = tis_wcstombs(cs, dst, wide, count) >= 0;
  std::free(wide);
  if (!done) std::strncpy(dst, src, count);
  return dst;
}

char *tis_strncat(tis_cs_t cs, char *dst, const char *src, size_t count) {
  tis_strncpy(cs, dst + std::strlen(dst), src, count);
  return dst;
}

size_t tis_strnlen(tis_cs_t cs, const char *text, size_t count) {
  cs = resolve(cs);
  size_t pos = 0;
  while (pos < count && text[pos]) {
    const size_t l = char_len(cs, text + pos);
    if (l > count - pos) break;
    pos += l;
  }
  return pos;
}

char *tis_strchr(tis_cs_t cs, const char *text, int byte) {
  cs = resolve(cs);
  const char c = static_cast<char>(byte);
  for (const char *p = text;; p += char_len(cs, p)) {
    if (*p == c) return const_cast<char *>(p);
    if (*p == '\0') return nullptr;
  }
}

char *tis_strrchr(tis_cs_t cs, const char *text, int byte) {
  cs = resolve(cs);
  const char c = static_cast<char>(byte);
  const char *last = nullptr;
  for (const char *p = text;; p += char_len(cs, p)) {
    if (*p == c) last = p;
    if (*p == '\0') return const_cast<char *>(last);
  }
}

size_t tis_strcspn(tis_cs_t cs, const char *text, const char *set) {
  return span(cs, text, set, false);
}

size_t tis_strspn(tis_cs_t cs, const char *text, const char *set) {
  return span(cs, text, set, true);
}

char *tis_strpbrk(tis_cs_t cs, const char *text, const char *set) {
  const char *p = text + tis_strcspn(cs, text, set);
  return *p ? const_cast<char *>(p) : nullptr;
}

char *tis_strtok(tis_cs_t cs, char *text, const char *delimiters, char **save) {
  if (text == nullptr) text = *save;
  if (text == nullptr) return nullptr;
  text += tis_strspn(cs, text, delimiters);
  if (*text == '\0') {
    *save = text;
    return nullptr;
  }
  char *end = text + tis_strcspn(cs, text, delimiters);
  if (*end) {
    *end = '\0';
    *save = end + 1;
  } else {
    *save = end;
  }
  return text;
}

char *tis_strstr(tis_cs_t cs, const char *text, const char *pattern) {
  cs = resolve(cs);
  const size_t plen = std::strlen(pattern);
  for (const char *p = text;; p += char_len(cs, p)) {
    if (std::strncmp(p, pattern, plen) == 0) return const_cast<char *>(p);
    if (*p == '\0') return nullptr;
  }
}
