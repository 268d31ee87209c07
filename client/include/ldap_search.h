/*
 * ldap_search.h - searches: the asynchronous and synchronous search calls,
 * the encoder of string filters (the text form of RFC 4515) into a
 * request, the search given as an LDAP URL, and the DN of a search entry.
 * Compiles as C.
 *
 * Synchronous calls with a time-out wait at most that long: when it runs
 * out the search is abandoned on the server and the call returns
 * LDAP_TIMEOUT with no result.
 */
#ifndef WEV_CLIENT_LDAP_SEARCH_H
#define WEV_CLIENT_LDAP_SEARCH_H

#include "client/include/ldap_session.h"

WEV_EXTERN_C_BEGIN

struct LDAPConn;

#define LDAP_SCOPE_BASE 0
#define LDAP_SCOPE_ONELEVEL 1
#define LDAP_SCOPE_SUBTREE 2

#define LDAP_FILTER_ERROR 0x57

/* Message id, or -1 (the code recorded). */
WEV_EXPORT int ldap_search(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                           int attrsonly);
/* LDAP code; the message id through msgidp. */
WEV_EXPORT int ldap_search_ext(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                               int attrsonly, LDAPControl **serverctrls, LDAPControl **clientctrls,
                               struct timeval *timeout, int sizelimit, int *msgidp);
/* The request builder under the calls above, on the given connection (the
 * caller's default one when null): no frame and no control check. */
WEV_EXPORT int ldap_search_ext_direct(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                                      int attrsonly, LDAPControl **serverctrls, int sizelimit,
                                      struct timeval *timeout, int *msgidp, struct LDAPConn *conn);
/* LDAP code of the result; the result chain through res. */
WEV_EXPORT int ldap_search_ext_s(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                                 int attrsonly, LDAPControl **serverctrls, LDAPControl **clientctrls,
                                 struct timeval *timeout, int sizelimit, LDAPMessage **res);
WEV_EXPORT int ldap_search_s(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                             int attrsonly, LDAPMessage **res);
WEV_EXPORT int ldap_search_st(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                              int attrsonly, struct timeval *timeout, LDAPMessage **res);

/* Appends the BER form of a string filter: 0, or -1 for a bad filter or an
 * encoder failure. nested is 0 from outside. */
WEV_EXPORT int put_filter(BerElement *ber, const char *filter, int nested);

/* Searches given as LDAP URLs: the message id or -1 (session error set);
 * the synchronous forms return the LDAP code. */
WEV_EXPORT int ldap_url_search(LDAP *ld, const char *url, int attrsonly);
WEV_EXPORT int ldap_url_search_direct(LDAP *ld, const char *url, int attrsonly);
WEV_EXPORT int ldap_url_search_st(LDAP *ld, const char *url, int attrsonly, struct timeval *timeout,
                                  LDAPMessage **res);
WEV_EXPORT int ldap_url_search_s(LDAP *ld, const char *url, int attrsonly, LDAPMessage **res);

/* The DN of a search entry as a new text (freed with ldap_memfree), or
 * null with the session error set. */
WEV_EXPORT char *ldap_get_dn(LDAP *ld, LDAPMessage *entry);

WEV_EXTERN_C_END

#endif
