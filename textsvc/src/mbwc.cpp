/*
 * mbwc.cpp - one character at a time between a code set and UCS-2, built on
 * the _r conversions: the counterparts of the C library's mbtowc, wctomb,
 * mblen, mbstowcs and wcstombs, in the code set of a handle.
 *
 * The bulk converters substitute malformed UTF-8; here a malformed UTF-8
 * sequence is reported as -1, so that callers that validate text one
 * character at a time still see it.
 */
#include "textsvc/include/tis_mbwc.h"
#include "textsvc/src/kinds.h"
#include "textsvc/src/utf8_codec.h"

namespace {

constexpr size_t kMaxCharBytes = 4;

tis_cs_t resolve(tis_cs_t cs) { return cs ? cs : tis_get_def_cs(); }

int state_dependent(tis_cs_t cs) { return cs->kind == TIS_KIND_EBCDIC_DBCS ? 1 : 0; }

// Bytes a character at text may be decoded from: at most length and four,
// and none past the terminating NUL (a NUL first is decoded by itself).
int decodable(const char *text, size_t length) {
  const size_t lim = length < kMaxCharBytes ? length : kMaxCharBytes;
  size_t k = 0;
  while (k < lim && text[k] != '\0') ++k;
  return static_cast<int>(k == 0 && lim > 0 ? 1 : k);
}

// Decodes into up to room units; returns the bytes consumed and the units
// made (0 when nothing came out).
int decode(tis_cs_t cs, const char *text, int avail, int room, tis_wchar_t out[2], int *made) {
  const char *p = text;
  int left = avail;
  tis_wchar_t *o = out;
  int orem = room;
  tis_to_ucs2_r(cs, &p, &left, &o, &orem);
  *made = static_cast<int>(o - out);
  return static_cast<int>(p - text);
}

bool malformed_utf8(tis_cs_t cs, const char *text, int avail) {
  if (cs->kind != TIS_KIND_UTF8) return false;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const int s = tis::utf8_scan(p, p + avail).status;
  return s == TIS_UTF8_MALFORMED || s == TIS_UTF8_OVERLONG;
}

} // namespace

int tis_wctomb(tis_cs_t cs, char *buffer, tis_wchar_t wc) {
  cs = resolve(cs);
  if (buffer == nullptr) {
    cs->from_ucs_state = 0;
    return state_dependent(cs);
  }
  const tis_wchar_t *p = &wc;
  int left = 1, room = kMaxCharBytes;
  char *o = buffer;
  if (tis_from_ucs2_r(cs, &p, &left, &o, &room) != TIS_CONV_DONE || left != 0) return -1;
  return static_cast<int>(o - buffer);
}

int tis_mbtowc(tis_cs_t cs, tis_wchar_t *wc, const char *text, size_t length) {
  tis_wchar_t scratch;
  if (wc == nullptr) wc = &scratch;
  cs = resolve(cs);
  if (text == nullptr) {
    cs->to_ucs_state = 0;
    return state_dependent(cs);
  }
  if (length == 0) return -1;
  const unsigned char b = static_cast<unsigned char>(text[0]);
  if (b < 0x80 && tis::ascii_kind(cs->kind)) {
    *wc = b;
    return b ? 1 : 0;
  }
  const int avail = decodable(text, length);
  if (malformed_utf8(cs, text, avail)) return -1;
  tis_wchar_t out[2];
  int made;
  const int used = decode(cs, text, avail, 1, out, &made);
  if (made == 0) return -1;
  *wc = out[0];
  return out[0] == 0 ? 0 : used;
}

int tis_mbtowc32(tis_cs_t cs, uint32_t *wc, const char *text, size_t length) {
  uint32_t scratch;
  if (wc == nullptr) wc = &scratch;
  cs = resolve(cs);
  tis_wchar_t unit;
  const int r = tis_mbtowc(cs, &unit, text, length);
  if (r >= 0 || text == nullptr) {
    if (text != nullptr) *wc = unit;
    return r;
  }
  // Nothing came out: retry with room for a surrogate pair.
  const int avail = decodable(text, length);
  if (malformed_utf8(cs, text, avail)) return -1;
  tis_wchar_t out[2];
  int made;
  const int used = decode(cs, text, avail, 2, out, &made);
  if (made < 2) return -1;
  if (out[0] >= 0xD800 && out[0] < 0xDC00 && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    *wc = 0x10000 + ((uint32_t(out[0] & 0x3FF) << 10) | (out[1] & 0x3FF));
  } else {
    *wc = '?';
    ++cs->subs;
  }
  return used;
}

int tis_mblen(tis_cs_t cs, const char *text, size_t length) {
  if (text != nullptr && length > 0 && text[0] == '\0') return 0;
  cs = resolve(cs);
  if (text != nullptr && (cs->kind == TIS_KIND_ASCII_SBCS || cs->kind == TIS_KIND_EBCDIC_SBCS))
    return length > 0 ? 1 : -1;
  return tis_mbtowc32(cs, nullptr, text, length);
}

int tis_wcstombs(tis_cs_t cs, char *out, const tis_wchar_t *wide, size_t size) {
  cs = resolve(cs);
  cs->from_ucs_state = 0;
  int result = 0;
  if (out != nullptr) {
    char *o = out;
    int room = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    for (const tis_wchar_t *w = wide; *w; ++w) {
      const tis_wchar_t *p = w;
      int left = 1;
      const int rc = tis_from_ucs2_r(cs, &p, &left, &o, &room);
      if (rc == TIS_CONV_OUTPUT_FULL) break; // a character that does not fit is left out
      if (rc != TIS_CONV_DONE || left != 0) {
        cs->from_ucs_state = 0;
        return -1;
      }
    }
    tis_from_ucs2_r(cs, nullptr, nullptr, &o, &room);
    if (room > 0) *o = '\0';
    result = static_cast<int>(o - out);
  } else {
    char scratch[kMaxCharBytes];
    for (const tis_wchar_t *w = wide;; ++w) {
      const int n = tis_wctomb(cs, scratch, *w);
      if (n < 0) {
        result = -1;
        break;
      }
      if (*w == 0) {
        result += n - 1; // shift bytes before the terminator count, its own byte not
        break;
      }
      result += n;
    }
  }
  cs->from_ucs_state = 0;
  return result;
}

int tis_mbstowcs(tis_cs_t cs, tis_wchar_t *out, const char *text, size_t count) {
  cs = resolve(cs);
  cs->to_ucs_state = 0;
  int stored = 0;
  tis_wchar_t scratch;
  for (size_t i = 0; out == nullptr || i < count; ++i) {
    tis_wchar_t *slot = out ? &out[i] : &scratch;
    const int n = tis_mbtowc(cs, slot, text, kMaxCharBytes);
    if (n < 0) {
      stored = -1;
      break;
    }
    if (n == 0) break;
    text += n;
    ++stored;
  }
  cs->to_ucs_state = 0;
  return stored;
}
