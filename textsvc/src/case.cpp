/*
 * case.cpp - case mapping of UCS-2 characters from the built-in delta
 * tables, applied to wide strings and to byte strings in a code set, and
 * case-insensitive comparison.
 *
 * Byte strings are mapped and compared character by character: ASCII bytes
 * directly in the ASCII-based kinds, anything else decoded with tis_mbtowc.
 * Comparison steps each text by the length of its own character, so it
 * never reads past either terminator.
 */
#include <cstring>

#include "textsvc/include/tis_case.h"
#include "textsvc/include/tis_mbwc.h"
#include "textsvc/src/kinds.h"
#include "textsvc/src/unicase_data.h"

namespace {

constexpr size_t kMaxCharBytes = 4;

// Deltas are added to the character: below 0x200 the table is indexed directly, above it the range
// list is searched. A character that falls in no range is returned unchanged.
tis_wchar_t map(const int8_t *table, const tis::UniCaseRange *ranges, tis_wchar_t c) {
  if (c < 0x200) return static_cast<tis_wchar_t>(c + table[c]);
  // The list ends at a range whose first is 0 and must ascend by first, because the search gives
  // up at the first range starting above c.
  for (const tis::UniCaseRange *r = ranges; r->first != 0 && c >= r->first; ++r)
    if (c <= r->last) return static_cast<tis_wchar_t>(c + r->delta[c - r->first]);
  return c;
}

tis_wchar_t upper(tis_wchar_t c) { return map(tis::UniUpperTable, tis::UniUpperRange, c); }
tis_wchar_t lower(tis_wchar_t c) { return map(tis::UniLowerTable, tis::UniLowerRange, c); }

// A null handle selects the process default; tis_get_def_cs runs the initialisation if it has not
// happened yet.
tis_cs_t resolve(tis_cs_t cs) { return cs ? cs : tis_get_def_cs(); }

char *map_text(tis_cs_t cs, char *text, tis_wchar_t (*fn)(tis_wchar_t)) {
  if (text == nullptr) return text;
  cs = resolve(cs);
  const bool ascii = tis::ascii_kind(cs->kind);
  for (char *p = text; *p;) {
    const unsigned char b = static_cast<unsigned char>(*p);
    if (ascii && b < 0x80) {
      *p++ = static_cast<char>(fn(b) & 0xFF);
      continue;
    }
    tis_wchar_t wc;
    const int n = tis_mbtowc(cs, &wc, p, kMaxCharBytes);
    // A character that does not decode ends the mapping: the text before it is already changed,
    // the rest stays as it was, and the caller gets no sign of it.
    if (n <= 0) break;
    const tis_wchar_t m = fn(wc);
    if (m != wc) {
      char buf[8];
      // The text is rewritten in place, so a mapping is stored only when it encodes to the same
      // number of bytes. A two-byte character whose counterpart takes one or three bytes keeps its
      // case.
      if (tis_wctomb(cs, buf, m) == n) std::memcpy(p, buf, static_cast<size_t>(n));
    }
    p += n;
  }
  return text;
}

tis_wchar_t *map_wide(tis_wchar_t *text, tis_wchar_t (*fn)(tis_wchar_t)) {
  if (text == nullptr) return text;
  for (tis_wchar_t *p = text; *p; ++p) *p = fn(*p);
  return text;
}

int wide_compare(const tis_wchar_t *a, const tis_wchar_t *b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Testing for the terminator before folding stops the loop inside both texts even when count
    // is SIZE_MAX. "ab" against "abc" gives 0 - 0x63 = -99 at index 2.
    if (a[i] == 0 || b[i] == 0) return int(a[i]) - int(b[i]);
    const int d = int(lower(a[i])) - int(lower(b[i]));
    if (d != 0) return d;
  }
  return 0;
}

// count limits the bytes compared of each text (SIZE_MAX: no limit).
int byte_compare(tis_cs_t cs, const char *a, const char *b, size_t count) {
  cs = resolve(cs);
  const bool ascii = tis::ascii_kind(cs->kind);
  // Separate positions, because two characters that fold to the same value may differ in byte
  // length.
  size_t ia = 0, ib = 0;
  while (ia < count && ib < count) {
    const int ca = static_cast<unsigned char>(a[ia]), cb = static_cast<unsigned char>(b[ib]);
    if (ca == 0 || cb == 0) return ca - cb;
    if (ascii && ca < 0x80 && cb < 0x80) {
      const int d = int(lower(static_cast<tis_wchar_t>(ca))) - int(lower(static_cast<tis_wchar_t>(cb)));
      if (d != 0) return d;
      ++ia;
      ++ib;
      continue;
    }
    tis_wchar_t wa, wb;
    // The decoder sees no byte beyond count: with count 5 and ia 3, la is 2.
    const size_t la = count - ia < kMaxCharBytes ? count - ia : kMaxCharBytes;
    const size_t lb = count - ib < kMaxCharBytes ? count - ib : kMaxCharBytes;
    const int na = tis_mbtowc(cs, &wa, a + ia, la), nb = tis_mbtowc(cs, &wb, b + ib, lb);
    // If either side fails to decode, the raw bytes decide. Equal bytes advance both texts by one,
    // so malformed input cannot stall the loop.
    if (na <= 0 || nb <= 0) {
      if (ca != cb) return ca - cb;
      ++ia;
      ++ib;
      continue;
    }
    const int d = int(lower(wa)) - int(lower(wb));
    if (d != 0) return d;
    ia += static_cast<size_t>(na);
    ib += static_cast<size_t>(nb);
  }
  return 0;
}

} // namespace

tis_wchar_t tis_towupper(const void *, tis_wchar_t wc) { return upper(wc); }
tis_wchar_t tis_towlower(const void *, tis_wchar_t wc) { return lower(wc); }
tis_wchar_t *tis_wcsupper(const void *, tis_wchar_t *text) { return map_wide(text, upper); }
tis_wchar_t *tis_wcslower(const void *, tis_wchar_t *text) { return map_wide(text, lower); }
char *tis_strupper(tis_cs_t cs, const void *, char *text) { return map_text(cs, text, upper); }
char *tis_strlower(tis_cs_t cs, const void *, char *text) { return map_text(cs, text, lower); }

int tis_wcsicmp(int, const void *, const tis_wchar_t *a, const tis_wchar_t *b) {
  return wide_compare(a, b, SIZE_MAX);
}
// count is in UCS-2 units; 0 compares equal without reading either text.
int tis_wcsnicmp(const void *, const tis_wchar_t *a, const tis_wchar_t *b, size_t count) {
  return wide_compare(a, b, count);
}
int tis_stricmp(tis_cs_t cs, const void *, const char *a, const char *b) {
  return byte_compare(cs, a, b, SIZE_MAX);
}
// count is in bytes, not characters, so the limit may fall inside a multi-byte character.
int tis_strnicmp(tis_cs_t cs, const void *, const char *a, const char *b, size_t count) {
  return byte_compare(cs, a, b, count);
}
