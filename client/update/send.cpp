// send.cpp - the steps every update, compare and abandon request shares:
// sending on a given or the default connection with the server controls
// after the operation, the checked layer's control handling, and the
// synchronous wait for the final response.
#include "client/update/update_internal.h"

using namespace dirclient;

namespace dirclient {

int withConnection(LDAP *ld, LDAPConn *lc, const std::function<int()> &fn) {
  LDAPConn *prev = get_default_connection(ld);
  if (!lc || lc == prev)
    return fn();
  int rc = set_default_connection(ld, lc);
  if (rc != 0)
    return rc;
  rc = fn();
  // Back to what the thread used before: its own override, or none.
  set_default_connection(ld, prev == ld->ld_defconn ? nullptr : prev);
  return rc;
}

int sendOperation(LDAP *ld, LDAPConn *lc, const char *who, ber_tag_t tag, LDAPControl **sctrls,
                  const std::function<int(BerElement *)> &body, int *msgidp) {
  if (!lc)
    lc = get_default_connection(ld);
  if (!lc || !lc->lconn_msgtable) {
    if (who)
      CL_DEBUG(kLevelError, "%s\n", who);
    ldap_set_lderrno_direct(ld, LDAP_ENCODING_ERROR, nullptr, nullptr);
    return LDAP_ENCODING_ERROR;
  }
  int id = -1;
  int rc = sendRequestOn(
      ld, lc, tag,
      [&](BerElement *ber) {
        if (body(ber) != 0)
          return LDAP_ENCODING_ERROR;
        return put_ctrls_into_ber(ber, sctrls);
      },
      &id);
  if (rc != 0)
    return rc;
  *msgidp = id;
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  return 0;
}

int missingArgument(LDAP *ld) {
  ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
  return LDAP_PARAM_ERROR;
}

int checkedRequest(LDAP *ld, LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp,
                   const std::function<int(LDAPControl **)> &worker) {
  *msgidp = -1;
  int freeit = 0;
  int rc = verify_and_set_controls(ld, &sctrls, &cctrls, &freeit);
  if (rc == 0)
    rc = worker(sctrls);
  if (freeit)
    ldap_controls_free(sctrls);
  return rc;
}

int waitForResult(LDAP *ld, const std::function<int(int *)> &send, const char *failText,
                  const char *waitText, bool minusOne) {
  int id = -1;
  int rc = send(&id);
  if (rc != 0) {
    CL_DEBUG(kLevelTrace, failText, rc);
    return minusOne ? -1 : rc;
  }
  LDAPMessage *res = nullptr;
  if (ldap_result_int(ld, id, LDAP_MSG_ALL, nullptr, &res) == -1) {
    rc = ldap_get_errno_direct(ld);
    CL_DEBUG(kLevelTrace, waitText, rc);
    return minusOne ? -1 : rc;
  }
  return ldap_result2error_direct(ld, res, 1);
}

} // namespace dirclient
