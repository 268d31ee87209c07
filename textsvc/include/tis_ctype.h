/*
 * tis_ctype.h - classification of Unicode characters, independent of the
 * process locale, from a built-in property table; and whether a byte of a
 * multibyte text in the code set of a handle (null = the default code set)
 * starts a character.
 *
 * Classes follow the Unicode character database: digit and xdigit are the
 * ASCII digits (and A-F, a-f) only, blank is TAB and SPACE, alnum is the
 * letters and every script's decimal digits, punct holds punctuation,
 * symbols, non-decimal numbers and modifier letters, graph every visible
 * character, print graph and the space separators. Code points up to
 * U+E01EF are classified; others are in no class.
 */
#ifndef TEXTSVC_TIS_CTYPE_H
#define TEXTSVC_TIS_CTYPE_H

#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

/* Class mask bits. */
enum {
  TIS_CT_UPPER = 0x001,
  TIS_CT_LOWER = 0x002,
  TIS_CT_DIGIT = 0x004,
  TIS_CT_SPACE = 0x008,
  TIS_CT_PUNCT = 0x010,
  TIS_CT_CNTRL = 0x020,
  TIS_CT_BLANK = 0x040,
  TIS_CT_XDIGIT = 0x080,
  TIS_CT_ALPHA = 0x100,
  TIS_CT_ALNUM = 0x200,
  TIS_CT_GRAPH = 0x400,
  TIS_CT_PRINT = 0x800
};

/* High attribute bits: 0x01 mark, 0x02 number, 0x04 format, 0x08 private
 * use, 0x10 unassigned, 0x20 surrogate, 0x40 title case, 0x80 symbol,
 * 0x100 punctuation, 0x200 separator. */
/* The three property values: the general category (0 Cn, 1 Lu, 2 Ll, 3 Lt,
 * 4 Lm, 5 Lo, 6 Mn, 7 Mc, 8 Me, 9 Nd, 10 Nl, 11 No, 12 Pc, 13 Pd, 14 Ps,
 * 15 Pe, 16 Pi, 17 Pf, 18 Po, 19 Sm, 20 Sc, 21 Sk, 22 So, 23 Zs, 24 Zl,
 * 25 Zp, 26 Cc, 27 Cf, 28 Cs, 29 Co), the bidirectional class (1 L, 2 R,
 * 3 AL, 4 EN, 5 ES, 6 ET, 7 AN, 8 CS, 9 NSM, 10 BN, 11 B, 12 S, 13 WS,
 * 14 ON, 15 LRE, 16 LRO, 17 RLE, 18 RLO, 19 PDF, 20 LRI, 21 RLI, 22 FSI,
 * 23 PDI) and the decimal digit value (0xFFFF for none). */
typedef struct UniCharType {
  uint16_t mask;       /* TIS_CT_ bits */
  uint8_t category;    /* property value 1 */
  uint8_t bidi;        /* property value 2 */
  uint16_t attributes; /* high attribute bits */
  uint16_t digit;      /* property value 3 */
} UniCharType;

/* Query kinds of uniQueryChar (bit 31 set, kind in the high half, the value
 * to compare in the low half). */
#define TIS_CQ_CATEGORY 0x80010000u
#define TIS_CQ_BIDI 0x80020000u
#define TIS_CQ_DIGIT 0x80030000u

WEV_EXPORT const UniCharType *uniQueryCharType(uint32_t c);
/* 1 when all bits of mask are set in the class mask (a mask from 0x10000
 * up: in attributes << 16 | class mask), or, for a query kind, when the
 * property equals the low 16 bits; else 0. */
WEV_EXPORT int uniQueryChar(uint32_t c, uint32_t mask);

WEV_EXPORT int tis_iswalnum(uint32_t c);
WEV_EXPORT int tis_iswalpha(uint32_t c);
WEV_EXPORT int tis_iswblank(uint32_t c);
WEV_EXPORT int tis_iswcntrl(uint32_t c);
WEV_EXPORT int tis_iswdigit(uint32_t c);
WEV_EXPORT int tis_iswgraph(uint32_t c);
WEV_EXPORT int tis_iswlower(uint32_t c);
WEV_EXPORT int tis_iswprint(uint32_t c);
WEV_EXPORT int tis_iswpunct(uint32_t c);
WEV_EXPORT int tis_iswspace(uint32_t c);
WEV_EXPORT int tis_iswupper(uint32_t c);
WEV_EXPORT int tis_iswxdigit(uint32_t c);

/* Type of the byte at text + offset: 0 a single-byte character, 1 the first
 * byte of a multibyte character, 2 a following byte, -1 invalid (also the
 * terminator, and any offset past it). */
WEV_EXPORT int tis_mbsbtype(tis_cs_t cs, const char *text, size_t offset);
/* 1 when position starts a multibyte character of text, else 0. */
WEV_EXPORT int tis_ismbs1st(tis_cs_t cs, const char *text, const char *position);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_CTYPE_H */
