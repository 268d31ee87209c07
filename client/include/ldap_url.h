/*
 * ldap_url.h - LDAP URLs (scheme, host and port, DN, attributes, scope,
 * filter) parsed into a record, the test whether a text is one, and the
 * release of the record. Compiles as C.
 */
#ifndef WEV_CLIENT_LDAP_URL_H
#define WEV_CLIENT_LDAP_URL_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef struct ldap_url_desc {
  char *lud_scheme;  /* "ldap" or "ldaps" in the URL's letter case */
  char *lud_host;    /* %-decoded, or null */
  int lud_port;      /* -1 absent for ldap, -2 absent for ldaps */
  char *lud_dn;      /* %-decoded, or null */
  char **lud_attrs;  /* NULL-terminated, each %-decoded, or null */
  int lud_scope;     /* 0 base, 1 one level, 2 subtree, -1 absent */
  char *lud_filter;  /* %-decoded, or null */
  char *lud_string;  /* working copy while parsing; null afterwards */
} LDAPURLDesc;

#define LDAP_URL_ERR_NOTLDAP 96
#define LDAP_URL_ERR_BADSCOPE 98
#define LDAP_URL_ERR_MEM 99
#define LDAP_URL_ERR_SYNTAX 21 /* also a malformed %-escape or extension */
#define LDAP_URL_ERR_CRITICAL_EXT 12 /* a critical extension, which is not supported */

/* 0 and a new record through out, or an error code and null. Defaults
 * filled in: port 389 or 636, scope base, filter "(objectClass=*)". */
WEV_EXPORT int ldap_url_parse(const char *url, LDAPURLDesc **out);
/* The same with absent parts left marked as absent. */
WEV_EXPORT int ldap_url_parse_internal(const char *url, LDAPURLDesc **out);
WEV_EXPORT int ldap_is_ldap_url(const char *text);
WEV_EXPORT void ldap_free_urldesc(LDAPURLDesc *desc);

WEV_EXTERN_C_END

#endif
