/*
 * tis_string.h - byte-string functions that step through text character
 * by character in the code set of a handle (null = the default code set),
 * never splitting a multibyte character, and the C library's wide-string
 * functions on 0-terminated 16-bit UCS-2 strings.
 */
#ifndef TEXTSVC_TIS_STRING_H
#define TEXTSVC_TIS_STRING_H

#include "textsvc/include/tis_codeset.h"

/* Declares two independent sets of string calls. The first takes a code set handle, because only
   the code set tells where a character of a byte string ends. The second needs no handle, since
   its text is made of fixed 16-bit units. */
WEV_EXTERN_C_BEGIN

WEV_EXPORT char *tis_strncpy(tis_cs_t cs, char *dst, const char *src, size_t count);
WEV_EXPORT char *tis_strncat(tis_cs_t cs, char *dst, const char *src, size_t count);
WEV_EXPORT size_t tis_strnlen(tis_cs_t cs, const char *text, size_t count);
/* In a code set such as Shift_JIS the second byte of a character can equal an ASCII byte like
   0x5C, so a plain byte search would report a backslash that is not there. */
WEV_EXPORT char *tis_strchr(tis_cs_t cs, const char *text, int byte);
WEV_EXPORT char *tis_strrchr(tis_cs_t cs, const char *text, int byte);
WEV_EXPORT size_t tis_strcspn(tis_cs_t cs, const char *text, const char *set);
WEV_EXPORT size_t tis_strspn(tis_cs_t cs, const char *text, const char *set);
WEV_EXPORT char *tis_strpbrk(tis_cs_t cs, const char *text, const char *set);
WEV_EXPORT char *tis_strtok(tis_cs_t cs, char *text, const char *delimiters, char **save);
WEV_EXPORT char *tis_strstr(tis_cs_t cs, const char *text, const char *pattern);

/* The C library's own wide functions work on wchar_t, which has 32 bits on Linux, so they cannot
   read these strings. Lengths here count units: a surrogate pair is two. */
WEV_EXPORT size_t tis_wcslen(const tis_wchar_t *text);
WEV_EXPORT size_t tis_wcsnlen(const tis_wchar_t *text, size_t count);
WEV_EXPORT tis_wchar_t *tis_wcscpy(tis_wchar_t *dst, const tis_wchar_t *src);
WEV_EXPORT tis_wchar_t *tis_wcscat(tis_wchar_t *dst, const tis_wchar_t *src);
WEV_EXPORT tis_wchar_t *tis_wcsncat(tis_wchar_t *dst, const tis_wchar_t *src, size_t count);
/* As with wcsncpy, a source of count or more units leaves dst without a terminator. */
WEV_EXPORT tis_wchar_t *tis_wcsncpy(tis_wchar_t *dst, const tis_wchar_t *src, size_t count);
WEV_EXPORT int tis_wcsncmp(const tis_wchar_t *a, const tis_wchar_t *b, size_t count);
WEV_EXPORT tis_wchar_t *tis_wcschr(const tis_wchar_t *text, tis_wchar_t unit);
WEV_EXPORT tis_wchar_t *tis_wcsrchr(const tis_wchar_t *text, tis_wchar_t unit);
WEV_EXPORT size_t tis_wcscspn(const tis_wchar_t *text, const tis_wchar_t *set);
WEV_EXPORT size_t tis_wcsspn(const tis_wchar_t *text, const tis_wchar_t *set);
WEV_EXPORT tis_wchar_t *tis_wcspbrk(const tis_wchar_t *text, const tis_wchar_t *set);
WEV_EXPORT tis_wchar_t *tis_wcstok(tis_wchar_t *text, const tis_wchar_t *delimiters,
                                   tis_wchar_t **save);
WEV_EXPORT tis_wchar_t *tis_wcswcs(const tis_wchar_t *text, const tis_wchar_t *pattern);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_STRING_H */
