/*
 * tis_converters.h - the converter functions behind the conversion API, and
 * the loading of conversion tables.
 *
 * Every converter has one shape: the handle, the address of the input
 * position, the input end, the address of the output position and the output
 * end. It advances both positions past what it consumed and produced and
 * returns TIS_CONV_DONE, TIS_CONV_OUTPUT_FULL (the next character does not
 * fit; nothing of it is written or consumed) or TIS_CONV_INCOMPLETE (the
 * input ends inside a character, whose bytes stay unconsumed). A null input
 * position ends the text: the converter resets its shift state.
 *
 * Malformed UTF-8 (overlong forms, bad continuation bytes, values above
 * U+10FFFF) is never decoded: each bad sequence becomes one "?", counted in
 * the handle, and the conversion goes on.
 */
#ifndef TEXTSVC_TIS_CONVERTERS_H
#define TEXTSVC_TIS_CONVERTERS_H

#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

typedef const unsigned char **tis_bytes_in;
typedef unsigned char **tis_bytes_out;
typedef const tis_wchar_t **tis_units_in;
typedef tis_wchar_t **tis_units_out;

#define TIS_DECLARE_CONVERTERS(family)                                                    \
  WEV_EXPORT int family##_to_ucs2_r(tis_cs_t, tis_bytes_in, const unsigned char *,        \
                                    tis_units_out, tis_wchar_t *);                        \
  WEV_EXPORT int family##_from_ucs2_r(tis_cs_t, tis_units_in, const tis_wchar_t *,        \
                                      tis_bytes_out, unsigned char *);                    \
  WEV_EXPORT int family##_to_utf8_r(tis_cs_t, tis_bytes_in, const unsigned char *,        \
                                    tis_bytes_out, unsigned char *);                      \
  WEV_EXPORT int family##_from_utf8_r(tis_cs_t, tis_bytes_in, const unsigned char *,      \
                                      tis_bytes_out, unsigned char *);

/* ASCII-based table converters: single-byte, double-byte, multi-byte. */
TIS_DECLARE_CONVERTERS(ascii_sbcs)
TIS_DECLARE_CONVERTERS(ascii_dbcs)
TIS_DECLARE_CONVERTERS(ascii_mbcs)
/* GB18030 (supplementary characters as surrogate pairs in UCS-2). */
TIS_DECLARE_CONVERTERS(ascii_gb18030)
/* EBCDIC single-byte, and double-byte with shift-out/shift-in; the
 * double-byte kind keeps its shift states in the handle. */
TIS_DECLARE_CONVERTERS(ebcdic_sbcs)
TIS_DECLARE_CONVERTERS(ebcdic_dbcs)
/* Operating-system pass-through (the built-in "OS" handle). */
TIS_DECLARE_CONVERTERS(os)

/* UTF-8 (the built-in "UTF8" handle); utf8_to_utf8_r serves both UTF-8
 * directions. */
WEV_EXPORT int utf8_to_ucs2_r(tis_cs_t, tis_bytes_in, const unsigned char *, tis_units_out,
                              tis_wchar_t *);
WEV_EXPORT int utf8_from_ucs2_r(tis_cs_t, tis_units_in, const tis_wchar_t *, tis_bytes_out,
                                unsigned char *);
WEV_EXPORT int utf8_to_utf8_r(tis_cs_t, tis_bytes_in, const unsigned char *, tis_bytes_out,
                              unsigned char *);

#undef TIS_DECLARE_CONVERTERS

/* UTF-8 sequence check at p (end bounds the input): 0 valid, 1 overlong
 * form, 2 malformed, 3 cut short by the end of the input. */
enum { TIS_UTF8_VALID = 0, TIS_UTF8_OVERLONG = 1, TIS_UTF8_MALFORMED = 2, TIS_UTF8_SHORT = 3 };
WEV_EXPORT int validate_utf8(const unsigned char *p, const unsigned char *end);

/* Conversion tables. get_table searches the table directories for a
 * normalised name (or uses a path as given) and returns a newly allocated
 * image (release with free) of *size bytes; load_table tries one directory
 * prefix, following link files. A file that is not a well-formed table of a
 * known layout yields null. cs_new builds a handle from a table. */
WEV_EXPORT unsigned char *get_table(const char *name, uint32_t *size);
WEV_EXPORT unsigned char *load_table(const char *dir, const char *name, uint32_t *size);
WEV_EXPORT tis_cs_t cs_new(const char *name);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_CONVERTERS_H */
