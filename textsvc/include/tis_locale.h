/*
 * tis_locale.h - locale names and time conversion of the text services.
 *
 * Locale names arrive in many spellings (en_us.utf8, EN-US, japanese); the
 * canonical form is the language in lower case and the territory in upper
 * case. The canonical language is what message catalogs are found by. The
 * time functions run the C library's strftime and strptime on text in the
 * code set of a handle.
 *
 * The header compiles as C and as C++.
 */
#ifndef TEXTSVC_TIS_LOCALE_H
#define TEXTSVC_TIS_LOCALE_H

#include <stddef.h>
#include <time.h>

#include "include/wev_export.h"
#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

/* One row of a name table; a table ends with a row of two empty texts. */
typedef struct tis_name_pair {
  const char *name;
  const char *partner;
} tis_name_pair;

WEV_EXPORT extern const tis_name_pair to_canonical_loc[];
WEV_EXPORT extern const tis_name_pair to_canonical_lang[];
WEV_EXPORT extern const tis_name_pair to_os_loc[];

/* The partner of the first row whose name equals name, or null. */
WEV_EXPORT const char *map_string(const tis_name_pair *table, const char *name);

/* Each writes at most size - 1 characters and a NUL; returns 0. */
WEV_EXPORT int tis_os_lang_name(char *buffer, int size);
WEV_EXPORT int tis_canonical_loc(const char *name, char *buffer, int size);
WEV_EXPORT int tis_canonical_lang(const char *name, char *buffer, int size);

/* Sets the locale of category from name, trying operating-system spellings
 * of its canonical form; falls back to "C". A null name queries. Callers
 * serialise it with the other locale users. */
WEV_EXPORT const char *tis_setlocale(int category, const char *name);

/* A 32-byte buffer holding the canonical name (release with tis_loc_free). */
WEV_EXPORT char *tis_loc_new(const char *name);
WEV_EXPORT int tis_loc_free(char *loc);

/* strftime and strptime on text in the code set of cs (null: the default
 * code set). tis_strftime returns the bytes written without the NUL, 0 when
 * nothing was produced, -1 when memory runs out. tis_strptime returns the
 * position in text after the parsed part, or null. */
WEV_EXPORT int tis_strftime(tis_cs_t cs, void *reserved, char *buffer, size_t size,
                            const char *format, const struct tm *tm);
WEV_EXPORT char *tis_strptime(tis_cs_t cs, void *reserved, const char *text, const char *format,
                              struct tm *tm);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_LOCALE_H */
