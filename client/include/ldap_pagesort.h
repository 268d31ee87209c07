/*
 * ldap_pagesort.h - simple paged results (RFC 2696) and server-side
 * sorting (RFC 2891) on the client side: the control builders and parsers,
 * the sort-key text parser, and the small BER codec of lengths and
 * integers that the store also builds its response values with (its byte
 * output is part of the contract). Compiles as C.
 */
#ifndef WEV_CLIENT_LDAP_PAGESORT_H
#define WEV_CLIENT_LDAP_PAGESORT_H

#include "client/include/ldap_session.h"

WEV_EXTERN_C_BEGIN

#define LDAP_CONTROL_PAGEDRESULTS "1.2.840.113556.1.4.319"
#define LDAP_CONTROL_SORTREQUEST "1.2.840.113556.1.4.473"
#define LDAP_CONTROL_SORTRESPONSE "1.2.840.113556.1.4.474"

typedef struct LDAPsortkey {
  char *attributeType;
  char *orderingRule; /* or null */
  int reverseOrder;   /* 1 descending */
} LDAPSortKey;

/* Octets of a length field: 1 below 128, 3 below 65536, 4 below 2^24,
 * else 5 (no 2-octet form). */
WEV_EXPORT int getLength_len(int len);
/* Writes a length field of n octets at *out and advances *out. */
WEV_EXPORT void encode_len(unsigned char **out, int n, int len);
/* Octets of value in minimal two's complement (1 to 4). */
WEV_EXPORT int getLength_int(int value);
/* Writes the low n octets of value big-endian (n 1 to 4). */
WEV_EXPORT void encode_int(unsigned char **out, int n, int value);
/* Reads a length field and advances past it. */
WEV_EXPORT int decode_len(unsigned char **in);
/* Reads n octets big-endian, unsigned; n <= 0 gives 0. */
WEV_EXPORT int decode_int(unsigned char **in, int n);

/* Critical only when critical is 'T'. */
WEV_EXPORT int ldap_create_page_control(LDAP *ld, unsigned int pagesize, struct berval *cookie, char critical,
                                        LDAPControl **out);
WEV_EXPORT int ldap_parse_page_control(LDAP *ld, LDAPControl **ctrls, unsigned int *size,
                                       struct berval **cookie);

/* Keys separated by blanks: [-]type[:rule]. */
WEV_EXPORT int ldap_create_sort_keylist(LDAPSortKey ***out, const char *text);
WEV_EXPORT void ldap_free_sort_keylist(LDAPSortKey **keys);

/* 89 when the operation frame refuses the handle, else 0: the outcome
 * (0, 83, 89 or 90) is the session error, the control stored through out. */
WEV_EXPORT int ldap_create_sort_control(LDAP *ld, LDAPSortKey **keys, char critical, LDAPControl **out);
/* 0, 84, 89, 90 or 93 (no sort response), also stored as the session error. */
WEV_EXPORT int ldap_parse_sort_control(LDAP *ld, LDAPControl **ctrls, unsigned int *result, char **attribute);

WEV_EXTERN_C_END

#endif
