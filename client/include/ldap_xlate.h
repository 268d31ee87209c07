/*
 * ldap_xlate.h - locale and code-page translation of the client library.
 *
 * LDAP v3 carries strings in UTF-8 while a client works in the code page of
 * its locale. These calls keep the process-wide locale and local code page,
 * cache one converter per direction, and convert between the local code
 * page and UTF-8 or UCS-2 in pieces of at most 2000 input bytes. The BER
 * codecs translate strings through xlate_local_to_utf8 and
 * xlate_utf8_to_local in sessions that ask for it.
 *
 * Results: 0, 82 local error, 83 encoding error, 84 decoding error, 89 bad
 * parameter, 90 no memory, 129 lock failure, 160 output buffer overflow,
 * 161 input truncated, 162 unusable input character, 163 no code point to
 * map to.
 */
#ifndef WEV_CLIENT_LDAP_XLATE_H
#define WEV_CLIENT_LDAP_XLATE_H

#include "include/wev_export.h"

#include <stddef.h>

WEV_EXTERN_C_BEGIN

/* Conversion modes of ldap_xlate_codepage. */
#define LDAP_XLATE_LOCAL_TO_UTF8 0
#define LDAP_XLATE_UTF8_TO_LOCAL 1
#define LDAP_XLATE_LOCAL_TO_UCS2 2
#define LDAP_XLATE_UCS2_TO_LOCAL 3

/* Pieces handed to a converter at once. */
#define LDAP_XLATE_PIECE 2000

/* Converts *len bytes of *text into a new buffer (3 x len bytes); on
 * success *text and *len describe the new buffer and the old one is freed
 * when free_old is set; on failure the caller's text is left in place. */
WEV_EXPORT int xlate_local_to_utf8(char **text, unsigned int *len, int free_old);
WEV_EXPORT int xlate_utf8_to_local(char **text, unsigned int *len, int free_old);
WEV_EXPORT int xlate_local_to_ascii(char **text, unsigned int *len, int free_old);
WEV_EXPORT int xlate_ascii_to_local(char **text, unsigned int *len, int free_old);

/* Conversion into the caller's buffer: on return *inlen holds the bytes not
 * consumed and *outspace the room left. */
WEV_EXPORT int ldap_xlate_local_to_utf8(char *in, size_t *inlen, char *out, size_t *outspace);
WEV_EXPORT int ldap_xlate_utf8_to_local(char *in, size_t *inlen, char *out, size_t *outspace);
WEV_EXPORT int ldap_xlate_local_to_unicode(char *in, size_t *inlen, char *out, size_t *outspace);
WEV_EXPORT int ldap_xlate_unicode_to_local(char *in, size_t *inlen, char *out, size_t *outspace);

WEV_EXPORT int ldap_is_locale_set(void);
WEV_EXPORT int ldap_is_codepage_set(void);
/* 1 when the session translates its strings (its UTF-8 pass-through option
 * is 0), else 0; a null session asks the process-wide defaults. */
struct ldap;
WEV_EXPORT int ldap_is_xlate_mode_set(struct ldap *ld);
WEV_EXPORT char *ldap_get_locale(void);
WEV_EXPORT int ldap_set_locale(const char *name);
WEV_EXPORT char *ldap_get_default_locale_path(void);
WEV_EXPORT int ldap_set_locale_path(void);
WEV_EXPORT char *ldap_get_iconv_compliant_codepage(const char *name);
WEV_EXPORT int ldap_set_iconv_local_codepage(const char *name);
WEV_EXPORT char *ldap_get_iconv_local_codepage(void);
WEV_EXPORT int ldap_set_iconv_local_charset(const char *charset);
WEV_EXPORT int ldap_char_size(const char *text);

/* The library's own converters between big-endian code units and UTF-8;
 * results are freed with convert_free. */
WEV_EXPORT int convert_UniCodetoUTF8(const unsigned char *units, size_t len, int width,
                                     unsigned char **out, size_t *outlen);
WEV_EXPORT int convert_UTF8toUniCode(const unsigned char *utf8, size_t len, unsigned char **out,
                                     size_t *outlen, int *width);
WEV_EXPORT int convert_alloc(void **out, size_t size);
WEV_EXPORT void convert_free(void *p);

WEV_EXTERN_C_END

#endif
