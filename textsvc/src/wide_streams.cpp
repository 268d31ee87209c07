/*
 * wide_streams.cpp - reading and writing UCS-2 characters on byte streams in
 * the code set of a handle. A character is read byte by byte (four at most)
 * until the bytes so far decode; at end of file the bytes already read are
 * pushed back, so a later reader still sees them.
 */
#include "textsvc/include/tis_mbwc.h"

namespace {
constexpr int kMaxCharBytes = 4;
}

tis_wchar_t tis_fgetwc(tis_cs_t cs, FILE *stream) {
  char bytes[kMaxCharBytes];
  int n = 0;
  while (n < kMaxCharBytes) {
    const int c = getc(stream);
    if (c == EOF) {
      while (n > 0) ungetc(static_cast<unsigned char>(bytes[--n]), stream);
      return TIS_WEOF;
    }
    bytes[n++] = static_cast<char>(c);
    tis_wchar_t wc;
    if (tis_mbtowc(cs, &wc, bytes, static_cast<size_t>(n)) >= 0) return wc;
  }
  return TIS_WEOF;
}

tis_wchar_t *tis_fgetws(tis_cs_t cs, tis_wchar_t *buffer, int size, FILE *stream) {
  if (size <= 0 || buffer == nullptr) return nullptr;
  int i = 0;
  while (i < size - 1) {
    const tis_wchar_t wc = tis_fgetwc(cs, stream);
    if (wc == TIS_WEOF) {
      if (i == 0) return nullptr;
      break;
    }
    buffer[i++] = wc;
    if (wc == '\n') break;
  }
  buffer[i] = 0;
  return buffer;
}

tis_wchar_t tis_ungetwc(tis_cs_t cs, tis_wchar_t wc, FILE *stream) {
  if (wc == TIS_WEOF) return TIS_WEOF;
  char bytes[kMaxCharBytes];
  int n = tis_wctomb(cs, bytes, wc);
  if (n <= 0) return TIS_WEOF;
  while (n > 0)
    if (ungetc(static_cast<unsigned char>(bytes[--n]), stream) == EOF) return TIS_WEOF;
  return wc;
}

tis_wchar_t tis_fputwc(tis_cs_t cs, tis_wchar_t wc, FILE *stream) {
  char bytes[kMaxCharBytes];
  const int n = tis_wctomb(cs, bytes, wc);
  if (n < 0) return TIS_WEOF;
  for (int i = 0; i < n; ++i)
    if (fputc(static_cast<unsigned char>(bytes[i]), stream) == EOF) return TIS_WEOF;
  return wc;
}

int tis_fputws(tis_cs_t cs, const tis_wchar_t *wide, FILE *stream) {
  int n = 0;
  for (; wide[n]; ++n)
    if (tis_fputwc(cs, wide[n], stream) == TIS_WEOF && wide[n] != TIS_WEOF) return TIS_WEOF;
  return n;
}
