/*
 * ldap_charconv.h - the small, stable text interface of libcharconv: a
 * converter between UTF-8 and one other code set, the code set of the
 * process locale, message catalogs, and the process-wide locale mutex that
 * every caller of setlocale and of catalogs takes.
 *
 * The header compiles as C and as C++.
 */
#ifndef TEXTSVC_LDAP_CHARCONV_H
#define TEXTSVC_LDAP_CHARCONV_H

#include <pthread.h>
#include <stddef.h>

#include "include/wev_export.h"
#include "textsvc/include/tis_catalog.h"
#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

typedef struct ldap_iconv_s {
  char *from_code;
  char *to_code;
  tis_cs_t cs; /* the side that is not UTF-8; null: the default code set */
} *ldap_iconv_t;

typedef struct ldap_catd_s {
  char *path;
  tis_catd_t catalog; /* null when the catalog could not be opened */
} *ldap_catd_t;

/* Taken around setlocale and catalog access; initLocaleMutex first. */
WEV_EXPORT extern pthread_mutex_t set_locale_mutex;
WEV_EXPORT int initLocaleMutex(void);

/* One of the codes is "UTF-8" (ignoring case): with to_code UTF-8 the
 * converter reads from_code, otherwise it writes to_code. Null when memory
 * runs out. */
WEV_EXPORT ldap_iconv_t ldap_iconv_open(const char *to_code, const char *from_code);
/* Converts as much of the input as fits, advancing both positions and
 * counts. 0 when all input was consumed; (size_t)-1 with errno E2BIG when
 * the output is full (the rest of the input is kept for the next call) or
 * EINVAL when the input ends inside a character. */
WEV_EXPORT size_t ldap_iconv(ldap_iconv_t cd, char **in, size_t *inleft, char **out,
                             size_t *outleft);
WEV_EXPORT int ldap_iconv_close(ldap_iconv_t cd);

/* The normalised code-set name of the process locale (release with free),
 * at most 32 characters; null on failure. */
WEV_EXPORT char *ldap_nl_langinfo(void);

/* A record even when the catalog cannot be opened (then reported on
 * standard output); null only when memory runs out. flags bit 0: the
 * language comes from LC_ALL or LC_MESSAGES. */
WEV_EXPORT ldap_catd_t ldap_catopen(const char *name, int flags);
/* Null for a null record; the default text itself when the message is not
 * there. The text belongs to the catalog cache. */
WEV_EXPORT const char *ldap_catgets(ldap_catd_t cd, int set, int number, const char *deftext);
WEV_EXPORT int ldap_catclose(ldap_catd_t cd);

WEV_EXTERN_C_END

#endif /* TEXTSVC_LDAP_CHARCONV_H */
