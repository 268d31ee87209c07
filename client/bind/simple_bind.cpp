// simple_bind.cpp - simple binds: the worker that sends one on a
// connection, the asynchronous and synchronous public calls, and the
// method-checking ldap_bind pair. The password never reaches the debug
// output.
#include "client/bind/bind_request.h"

#include <cstring>

using namespace dirclient;

namespace {

const char *shown(const char *s) { return s ? s : "<NULL>"; }

} // namespace

namespace dirclient {

int finishSyncBind(LDAP *ld, int msgid, struct berval **servercredp, const char *who) {
  LDAPMessage *res = nullptr;
  if (ldap_result_int(ld, msgid, LDAP_MSG_ALL, nullptr, &res) == -1)
    return ldap_get_errno_direct(ld);
  LDAPControl **ctrls = nullptr;
  int prc = ldap_parse_result(ld, res, nullptr, nullptr, nullptr, nullptr, &ctrls, 0);
  if (prc != 0) {
    CL_DEBUG(kLevelTrace, "%s: couldn't parse result for controls. rc = %d\n", who, prc);
    ctrls = nullptr;
  }
  ldap_set_bind_controls_direct(ld, ctrls);
  ldap_controls_free(ctrls);
  return ldap_parse_sasl_bind_result(ld, res, servercredp, 1);
}

} // namespace dirclient

extern "C" {

int ldap_simple_bind_direct(LDAP *ld, const char *dn, const char *passwd,
                            LDAPControl **serverctrls, int *msgidp, LDAPConn *conn) {
  CL_DEBUG(kLevelTrace,
           "ldap_simple_bind_direct: entering with ld(%p) dn(%s) pw(***) serverctrls(%p) "
           "clientctrls(%p) msgidp(%p) connection(%p)\n",
           static_cast<void *>(ld), shown(dn), static_cast<void *>(serverctrls), nullptr,
           static_cast<void *>(msgidp), static_cast<void *>(conn));
  LDAPConn *lc = conn ? conn : get_default_connection(ld);
  if (!lc)
    CL_DEBUG(kLevelTrace, "ldap_simple_bind_direct: found NULL server\n");
  BindRequest req;
  req.dn = dn;
  req.secret = passwd;
  req.secretLen = passwd ? std::strlen(passwd) : 0;
  req.sctrls = serverctrls;
  int id = -1;
  int rc = sendBindRequest(ld, lc, req, &id);
  if (msgidp)
    *msgidp = id;
  if (rc != 0)
    CL_DEBUG(kLevelTrace, "ldap_simple_bind_direct: returning rc=%d, error=%s\n", rc,
             ldap_err2string(rc));
  return rc;
}

int ldap_simple_bind(LDAP *ld, const char *dn, const char *passwd) {
  CL_DEBUG(kLevelTrace, "ldap_simple_bind: entering with ld(%p) dn(%s) pw(***)\n",
           static_cast<void *>(ld), shown(dn));
  int id = framed(ld, -1, [&] {
    int msgid = -1;
    return ldap_simple_bind_direct(ld, dn, passwd, nullptr, &msgid, nullptr) == 0 ? msgid : -1;
  });
  if (id == -1)
    CL_DEBUG(kLevelTrace, "ldap_simple_bind: returning rc=-1\n");
  else
    CL_DEBUG(kLevelTrace, "ldap_simple_bind: returning msgid=%d\n", id);
  return id;
}

int ldap_simple_bind_s(LDAP *ld, const char *dn, const char *passwd) {
  CL_DEBUG(kLevelTrace, "ldap_simple_bind_s: \n");
  int rc = framed(ld, LDAP_PARAM_ERROR, [&] {
    int msgid = -1;
    int r = ldap_simple_bind_direct(ld, dn, passwd, nullptr, &msgid, nullptr);
    if (r != 0)
      return r;
    LDAPMessage *res = nullptr;
    if (ldap_result_int(ld, msgid, LDAP_MSG_ALL, nullptr, &res) == -1)
      return ldap_get_errno_direct(ld);
    return ldap_result2error_direct(ld, res, 1);
  });
  CL_DEBUG(kLevelTrace, "ldap_simple_bind_s: returning rc(%d)\n", rc);
  return rc;
}

int ldap_bind(LDAP *ld, const char *dn, const char *cred, int method) {
  CL_DEBUG(kLevelTrace, "ldap_bind\n");
  return framed(ld, -1, [&] {
    if (method == LDAP_AUTH_SIMPLE)
      return ldap_simple_bind(ld, dn, cred);
    ldap_set_lderrno_direct(ld, LDAP_AUTH_UNKNOWN, nullptr, nullptr);
    return -1;
  });
}

int ldap_bind_s(LDAP *ld, const char *dn, const char *cred, int method) {
  CL_DEBUG(kLevelTrace, "ldap_bind_s\n");
  int rc;
  if (method == LDAP_AUTH_SIMPLE) {
    rc = ldap_simple_bind_s(ld, dn, cred);
  } else {
    rc = LDAP_AUTH_UNKNOWN;
    if (validHandle(ld))
      ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  }
  CL_DEBUG(kLevelTrace, "ldap_bind_s: returning rc=%d\n", rc);
  return rc;
}

} // extern "C"
