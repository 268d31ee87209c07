/*
 * tis_mbwc.h - multibyte and wide characters in the code set of a handle
 * (null = the default code set), and wide-character streams.
 *
 * Wide characters are 16-bit UCS-2 units (tis_mbtowc32 alone gives 32-bit
 * values, joining surrogate pairs). A character is decoded from at most four
 * bytes and never from bytes past the text's terminating NUL. Shift states
 * live in the handle. Nothing here allocates.
 */
#ifndef TEXTSVC_TIS_MBWC_H
#define TEXTSVC_TIS_MBWC_H

#include <stdio.h>

#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

#define TIS_WEOF ((tis_wchar_t)0xFFFF)

WEV_EXPORT int tis_wctomb(tis_cs_t cs, char *buffer, tis_wchar_t wc);
WEV_EXPORT int tis_mbtowc(tis_cs_t cs, tis_wchar_t *wc, const char *text, size_t length);
WEV_EXPORT int tis_mbtowc32(tis_cs_t cs, uint32_t *wc, const char *text, size_t length);
WEV_EXPORT int tis_mblen(tis_cs_t cs, const char *text, size_t length);
WEV_EXPORT int tis_wcstombs(tis_cs_t cs, char *out, const tis_wchar_t *wide, size_t size);
WEV_EXPORT int tis_mbstowcs(tis_cs_t cs, tis_wchar_t *out, const char *text, size_t count);

WEV_EXPORT tis_wchar_t tis_fgetwc(tis_cs_t cs, FILE *stream);
WEV_EXPORT tis_wchar_t *tis_fgetws(tis_cs_t cs, tis_wchar_t *buffer, int size, FILE *stream);
WEV_EXPORT tis_wchar_t tis_ungetwc(tis_cs_t cs, tis_wchar_t wc, FILE *stream);
WEV_EXPORT tis_wchar_t tis_fputwc(tis_cs_t cs, tis_wchar_t wc, FILE *stream);
WEV_EXPORT int tis_fputws(tis_cs_t cs, const tis_wchar_t *wide, FILE *stream);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_MBWC_H */
