/*
 * tis_case.h - upper- and lower-casing of 16-bit UCS-2 characters, of wide
 * strings and of byte strings in the code set of a handle (null = the
 * default code set), and case-insensitive comparison.
 *
 * The mapping is Unicode's simple case mapping where the partner lies
 * within -128..127 of the character, for U+0000-U+01FF, Greek, Cyrillic,
 * Latin Extended Additional, Greek Extended and the fullwidth letters; any
 * other character is its own partner. It is the same for every locale: the
 * locale arguments are not used (pass null).
 */
#ifndef TEXTSVC_TIS_CASE_H
#define TEXTSVC_TIS_CASE_H

#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

WEV_EXPORT tis_wchar_t tis_towupper(const void *locale, tis_wchar_t wc);
WEV_EXPORT tis_wchar_t tis_towlower(const void *locale, tis_wchar_t wc);
/* In place, up to the 0 terminator; the result is the text. */
WEV_EXPORT tis_wchar_t *tis_wcsupper(const void *locale, tis_wchar_t *text);
WEV_EXPORT tis_wchar_t *tis_wcslower(const void *locale, tis_wchar_t *text);
/* In place; a character whose mapped form has another byte length is left
 * as it is, and an invalid character ends the mapping. */
WEV_EXPORT char *tis_strupper(tis_cs_t cs, const void *locale, char *text);
WEV_EXPORT char *tis_strlower(tis_cs_t cs, const void *locale, char *text);

/* Differences of the lower-cased characters at the first mismatch (of the
 * units or bytes themselves where one text ends or a character is
 * invalid); 0 when equal. The n forms compare at most count units or
 * bytes. */
WEV_EXPORT int tis_wcsicmp(int reserved, const void *locale, const tis_wchar_t *a,
                           const tis_wchar_t *b);
WEV_EXPORT int tis_wcsnicmp(const void *locale, const tis_wchar_t *a, const tis_wchar_t *b,
                            size_t count);
WEV_EXPORT int tis_stricmp(tis_cs_t cs, const void *locale, const char *a, const char *b);
WEV_EXPORT int tis_strnicmp(tis_cs_t cs, const void *locale, const char *a, const char *b,
                            size_t count);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_CASE_H */
