/*
 * ctype.cpp - character classes from the built-in property tables, and the
 * byte types of multibyte text.
 */
#include "textsvc/include/tis_ctype.h"
#include "textsvc/include/tis_mbwc.h"
#include "textsvc/src/unictype_data.h"

namespace {

// Stands in for codes past the Unicode range, so a lookup yields a record there too and callers
// need no null test.
constexpr UniCharType kNoType = {0, 0, 0, 0x10, 0xFFFF};
constexpr size_t kMaxCharBytes = 4;

} // namespace

// Codes below 0x200 have a direct index of their own; the others go through a page entry chosen by
// the high bits.
const UniCharType *uniQueryCharType(uint32_t c) {
  using namespace tis;
  if (c < 0x200) return &UniCharTypeTableB[UniCharTypeBase[c]];
  if (c >= 0x110000) return &kNoType;
  const uint32_t v = UniCharTypeIndex[c >> 8] & 0xFFFF;
  // An entry up to 255 is one record number shared by the whole page of 256 codes. A larger one is
  // a position biased by 0x1100: with entry 0x1200, code 0x4E2D reads UniCharTypeData at 0x100 +
  // 0x2D = 0x12D.
  if (v <= 255) return &UniCharTypeTable[v];
  return &UniCharTypeTable[UniCharTypeData[v - 0x1100 + (c & 0xFF)]];
}

int uniQueryChar(uint32_t c, uint32_t mask) {
  const UniCharType *t = uniQueryCharType(c);
  // With the top bit set, the mask is a field selector and a value, not a bit set: 0x80030007 asks
  // whether the digit field equals 7.
  if (mask & 0x80000000u) {
    const uint32_t value = mask & 0xFFFF;
    switch (mask >> 16) {
    case 0x8001:
      return t->category == value;
    case 0x8002:
      return t->bidi == value;
    case 0x8003:
      return t->digit == value;
    default:
      return 0;
    }
  }
  const uint32_t word = mask < 0x10000 ? t->mask : uint32_t(t->attributes) << 16 | t->mask;
  // All requested bits must be present, so a mask of 0 is true for any code.
  return (word & mask) == mask;
}

int tis_iswalnum(uint32_t c) { return uniQueryChar(c, TIS_CT_ALNUM); }
int tis_iswalpha(uint32_t c) { return uniQueryChar(c, TIS_CT_ALPHA); }
int tis_iswblank(uint32_t c) { return uniQueryChar(c, TIS_CT_BLANK); }
int tis_iswcntrl(uint32_t c) { return uniQueryChar(c, TIS_CT_CNTRL); }
int tis_iswdigit(uint32_t c) { return uniQueryChar(c, TIS_CT_DIGIT); }
int tis_iswgraph(uint32_t c) { return uniQueryChar(c, TIS_CT_GRAPH); }
int tis_iswlower(uint32_t c) { return uniQueryChar(c, TIS_CT_LOWER); }
int tis_iswprint(uint32_t c) { return uniQueryChar(c, TIS_CT_PRINT); }
int tis_iswpunct(uint32_t c) { return uniQueryChar(c, TIS_CT_PUNCT); }
int tis_iswspace(uint32_t c) { return uniQueryChar(c, TIS_CT_SPACE); }
int tis_iswupper(uint32_t c) { return uniQueryChar(c, TIS_CT_UPPER); }
int tis_iswxdigit(uint32_t c) { return uniQueryChar(c, TIS_CT_XDIGIT); }

// Steps from the start by character lengths; an invalid byte before the
// target counts as one byte, and the walk never passes the terminator.
int tis_mbsbtype(tis_cs_t cs, const char *text, size_t offset) {
  if (text == nullptr) return -1;
  size_t pos = 0;
  for (;;) {
    const int n = tis_mblen(cs, text + pos, kMaxCharBytes);
    // The byte at offset starts a character: 0 for a single byte, 1 for a longer one, -1 for the
    // terminator or an invalid byte.
    if (pos == offset) return n == 1 ? 0 : n >= 2 ? 1 : -1;
    if (text[pos] == '\0') return -1;
    const size_t len = n <= 0 ? 1 : static_cast<size_t>(n);
    // The offset falls inside this character: two bytes at position 0 give 2 for offset 1, while
    // offset 2 goes round again.
    if (pos + len > offset) return 2;
    pos += len;
  }
}

int tis_ismbs1st(tis_cs_t cs, const char *text, const char *position) {
  // The order test must precede the subtraction, whose negative result would become a huge size_t.
  if (text == nullptr || position == nullptr || position < text) return 0;
  return tis_mbsbtype(cs, text, static_cast<size_t>(position - text)) == 1 ? 1 : 0;
}
