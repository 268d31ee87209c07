// search_sync.cpp - the synchronous searches: the request sent, then a
// wait for all its responses.
//
// The wait is bounded by the caller's time-out (a zero time-out sets no
// limit). When it runs out, the search is abandoned on the server, its
// row is given up so that late entries are thrown away, and the call
// returns LDAP_TIMEOUT: a replication or proxy thread waiting on a server
// that never answers must not hang for ever.
#include "client/include/ldap_search.h"

#include "client/include/ldap_update.h"
#include "client/session/session_internal.h"

using namespace dirclient;

namespace {

int searchAndWait(LDAP *ld, const char *base, int scope, const char *filter, char **attrs, int attrsonly,
                  LDAPControl **serverctrls, LDAPControl **clientctrls, struct timeval *timeout, int sizelimit,
                  LDAPMessage **res) {
  if (!res)
    return LDAP_PARAM_ERROR;
  *res = nullptr;
  int msgid = -1;
  int rc = ldap_search_ext(ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls, timeout,
                           sizelimit, &msgid);
  if (rc != 0)
    return rc;
  bool limited = timeout && (timeout->tv_sec > 0 || timeout->tv_usec > 0);
  struct timeval left = limited ? *timeout : timeval{0, 0};
  int type = ldap_result_int(ld, msgid, LDAP_MSG_ALL, limited ? &left : nullptr, res);
  if (type == 0) {
    // The server stops, and late entries are thrown away.
    CL_DEBUG(kLevelTrace, "ldap_search_ext_s: timed out, abandoning msgid %d\n", msgid);
    ldap_abandon(ld, msgid);
    *res = nullptr;
    ldap_set_lderrno_direct(ld, LDAP_TIMEOUT, nullptr, nullptr);
    return LDAP_TIMEOUT;
  }
  if (type == -1) {
    int err = ldap_get_errno_direct(ld);
    if (err != 0)
      return err;
  }
  return ldap_result2error_direct(ld, *res, 0);
}

} // namespace

extern "C" {

int ldap_search_ext_s(LDAP *ld, const char *base, int scope, const char *filter, char **attrs, int attrsonly,
                      LDAPControl **serverctrls, LDAPControl **clientctrls, struct timeval *timeout, int sizelimit,
                      LDAPMessage **res) {
  CL_DEBUG(kLevelTrace, "ldap_search_ext_s\n");
  int rc = ldap_start_operation(ld);
  if (rc != 0)
    return rc;
  rc = searchAndWait(ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls, timeout, sizelimit, res);
  ldap_end_operation(ld);
  return rc;
}

int ldap_search_s(LDAP *ld, const char *base, int scope, const char *filter, char **attrs, int attrsonly,
                  LDAPMessage **res) {
  CL_DEBUG(kLevelTrace, "ldap_search_s\n");
  int rc = ldap_search_ext_s(ld, base, scope, filter, attrs, attrsonly, nullptr, nullptr, nullptr, 0, res);
  CL_DEBUG(kLevelTrace, "ldap_search_s: returning rc=%d\n", rc);
  return rc;
}

int ldap_search_st(LDAP *ld, const char *base, int scope, const char *filter, char **attrs, int attrsonly,
                   struct timeval *timeout, LDAPMessage **res) {
  CL_DEBUG(kLevelTrace, "ldap_search_st\n");
  int rc = ldap_search_ext_s(ld, base, scope, filter, attrs, attrsonly, nullptr, nullptr, timeout, 0, res);
  CL_DEBUG(kLevelTrace, "ldap_search_st: returning rc=%d\n", rc);
  return rc;
}

} // extern "C"
