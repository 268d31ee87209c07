/*
 * ldap_dn.h - distinguished names in the client library: a parser of DN
 * text (RFC 2253 and RFC 1779 forms) into RDNs and attribute-value pairs
 * with unescaped values, and the calls built on it that split a DN or an
 * RDN into texts, give its user-friendly form and treat names without "="
 * as DNS-style names. Compiles as C.
 *
 * Arrays handed out are NULL-terminated; each text and the array itself
 * are released with free() (or the library's value-array release).
 * A value may not hold a zero byte: an escaped or hex-coded zero byte makes
 * the DN bad, so that two different DNs never compare equal.
 */
#ifndef WEV_CLIENT_LDAP_DN_H
#define WEV_CLIENT_LDAP_DN_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* One attribute-value pair. */
typedef struct ldapRDN {
  char *type;  /* as written ("orv-kerberosname" becomes "orv-kn") */
  char *value; /* unescaped, NUL-terminated */
} ldapRDN;

/* One node of an RDN's pair list. */
typedef struct ldapRDN_elem {
  ldapRDN *pair;
  struct ldapRDN_elem *next;
} ldapRDN_elem;

/* One RDN. */
typedef struct ldapDN_elem {
  ldapRDN_elem *rdn_first;
  int rdn_count;
  struct ldapDN_elem *next;
} ldapDN_elem;

/* A parsed DN, its RDNs leftmost first. */
typedef struct ldap_escDN {
  ldapDN_elem *dn_first;
  int dn_count;
  int dn_reserved;     /* not set or read by the library */
  char *dn_extra;      /* not set by the library; released with the record */
  char *dn_canonical;  /* type=value pairs, escaped, no blanks */
  char *dn_upper;      /* the canonical text upper-cased */
} ldap_escDN;

/* Parse mode that sorts the pairs of each RDN by type, then value. */
#define LDAP_DN_SORT_PAIRS 99
/* The mode the library's own callers pass: pairs in the order written. */
#define LDAP_DN_KEEP_ORDER 98

/* Parses text; rc (set to 0 by the caller) receives 0 or an error code.
 * Null only when memory runs out at the start. */
WEV_EXPORT ldap_escDN *parseDN_esc(const char *text, int mode, void *unused, int *rc);
WEV_EXPORT void free_ldapDN_esc(ldap_escDN **dn);
WEV_EXPORT void free_ldapDN_elem_esc(ldapDN_elem *rdn);
WEV_EXPORT void free_ldapRDN_elem_esc(ldapRDN_elem *node);
WEV_EXPORT void free_ldapRDN_esc(ldapRDN *pair);
WEV_EXPORT ldap_escDN *new_ldapDN_esc(void);
WEV_EXPORT ldapDN_elem *new_ldapDN_elem_esc(void);
WEV_EXPORT ldapRDN_elem *new_ldapRDN_elem_esc(void);
WEV_EXPORT ldapRDN *new_ldapRDN_esc(const char *type, const char *value);

/* Texts built from a parsed DN: the canonical text of the whole DN, one
 * RDN's pairs (escaped values) joined by "+", one pair unescaped. rc
 * receives 90 when memory runs out. */
WEV_EXPORT char *BuildDNString_esc(const ldap_escDN *dn, int *rc);
WEV_EXPORT char *BuildRDNString_esc(const ldapRDN_elem *pairs, int *rc, int notypes);
WEV_EXPORT char *BuildSimpleRDNString(const ldapRDN *pair, int *rc, int notypes);

WEV_EXPORT char **ldap_explode_dn(const char *dn, int notypes);
WEV_EXPORT char **ldap_explode_dn2(const char *dn, int notypes);
WEV_EXPORT char **ldap_explode_rdn(const char *rdn, int notypes);
WEV_EXPORT char **ldap_explode_rdn2(const char *rdn, int notypes);
WEV_EXPORT char *ldap_dn2ufn(const char *dn);
WEV_EXPORT char *ldap_dn2ufn2(const char *dn);
WEV_EXPORT int ldap_is_dns_dn(const char *text);
WEV_EXPORT char **ldap_explode_dns(const char *text);
WEV_EXPORT char **ldap_explode_dns2(const char *text, char d1, char d2);

WEV_EXTERN_C_END

#endif
