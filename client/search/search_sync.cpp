// search_sync.cpp - the synchronous searches: the request sent, then a
// wait for all its responses.
//
// The wait is bounded by the caller's time-out (a zero time-out sets no
// limit). When it runs out, the search is abandoned on the server, its
// row is given up so that late entries are thrown away, and the call
// returns LDAP_TIMEOUT: a replication or proxy thread waiting on a server
// that never answers must not hang for ever.
#include "client/include/ldap_search.h"

#include "client/session/session_internal.h"

using namespace dirclient;

// The abandon operation of the update calls, when the library has it.
extern "C" int ldap_abandon_ext_direct(LDAP *ld, int msgid, LDAPControl **serverctrls) __attribute__((weak));

namespace {

constexpr ber_tag_t kAbandonRequest = 0x50;

// Tells the server to stop working on msgid and drops the request's row.
// Without the abandon operation the request is written here: it has no
// response, so its own id is given back at once; the row is retired so
// that late entries are thrown away, and referral children are released
// once complete.
void abandonSearch(LDAP *ld, int msgid) {
  if (ldap_abandon_ext_direct) {
    ldap_abandon_ext_direct(ld, msgid, nullptr);
    return;
  }
  LDAPConn *lc = get_default_connection(ld);
  if (!lc || !lc->lconn_msgtable)
    return;
  LDAPMsgTable *t = lc->lconn_msgtable;
  int abandonId = -1;
  if (sendRequest(
          ld, kAbandonRequest, [&](BerElement *b) { return fber_printf(b, "i", msgid) == -1 ? -1 : 0; },
          &abandonId) == 0)
    ldap_msg_table_release_msgid(t, abandonId);
  set_flag(ld, msgid, kRowReleaseWhenDone);
  if (CL_LOCK(&t->mt_lock) == 0) {
    ldap_msg_table_retire_msgid_direct(t, msgid);
    CL_UNLOCK(&t->mt_lock);
  }
}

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
    CL_DEBUG(kLevelTrace, "ldap_search_ext_s: timed out, abandoning msgid %d\n", msgid);
    abandonSearch(ld, msgid);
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
