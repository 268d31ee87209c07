/*
 * convert_alloc.cpp - conversions into buffers sized for the worst case of
 * the direction: a code-set byte gives at most 3 UTF-8 bytes, a UTF-8 byte
 * at most 2 code-set bytes, a UCS-2 unit at most 4 bytes.
 */
#include <cstdlib>
#include <cstring>

#include "textsvc/include/tis_codeset.h"

namespace {

// The caller's buffer when it has one, else a new one (stored for it).
char *buffer_for(char **buffer, size_t capacity) {
  if (buffer && *buffer) return *buffer;
  char *b = static_cast<char *>(std::malloc(capacity));
  if (b && buffer) *buffer = b;
  return b;
}

char *alloc_convert(int (*fn)(tis_cs_t, const char *, int, char *, int), int factor,
                    tis_cs_t cs, const char *in, int len, int *outlen) {
  if (len < 0) len = 0;
  const size_t cap = static_cast<size_t>(factor) * static_cast<size_t>(len) + 1;
  char *b = static_cast<char *>(std::malloc(cap));
  if (b == nullptr) return nullptr;
  const int n = fn(cs, in ? in : "", len, b, static_cast<int>(cap));
  if (outlen) *outlen = n;
  return b;
}

} // namespace

char *tis_fromu_alloc(tis_cs_t cs, const char *utf8, int len, int *outlen) {
  return alloc_convert(tis_from_utf8, 2, cs, utf8, len, outlen);
}

char *tis_tou_alloc(tis_cs_t cs, const char *text, int len, int *outlen) {
  return alloc_convert(tis_to_utf8, 3, cs, text, len, outlen);
}

char *tis_s2u(tis_cs_t cs, const char *text, char **buffer) {
  if (text == nullptr) text = "";
  const size_t len = std::strlen(text);
  char *b = buffer_for(buffer, 3 * len + 1);
  if (b) tis_to_utf8(cs, text, -1, b, static_cast<int>(3 * len + 1));
  return b;
}

char *tis_u2s(tis_cs_t cs, const char *utf8, char **buffer) {
  if (utf8 == nullptr) utf8 = "";
  const size_t len = std::strlen(utf8);
  char *b = buffer_for(buffer, 2 * len + 1);
  if (b) tis_from_utf8(cs, utf8, -1, b, static_cast<int>(2 * len + 1));
  return b;
}

char *tis_strconv(tis_cs_t from, tis_cs_t to, const char *text, char **buffer) {
  if (text == nullptr) text = "";
  const size_t len = std::strlen(text);
  auto *wide = static_cast<tis_wchar_t *>(std::malloc((len + 1) * sizeof(tis_wchar_t)));
  if (wide == nullptr) return nullptr;
  tis_to_ucs2(from, text, -1, wide, static_cast<int>(len + 1));
  char *b = buffer_for(buffer, 4 * len + 1);
  if (b) tis_from_ucs2(to, wide, -1, b, static_cast<int>(4 * len + 1));
  std::free(wide);
  return b;
}

void tis_free(void *p) { std::free(p); }
