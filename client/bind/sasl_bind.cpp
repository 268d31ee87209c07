// sasl_bind.cpp - SASL binds: the public asynchronous and synchronous
// calls, the common worker that checks the mechanism and remembers the
// bind, the senders of the SASL request, and the one raw exchange that a
// client plug-in drives from inside the application's synchronous bind.
// Mechanisms that need a conversation go to the plug-in dispatch when the
// bind is synchronous; EXTERNAL and every asynchronous bind are sent here.
#include "client/bind/bind_request.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace dirclient;

namespace {

const char *shown(const char *s) { return s ? s : "<NULL>"; }
bool empty(const char *s) { return !s || !*s; }
bool is(const char *mech, const char *name) { return strcasecmp(mech, name) == 0; }

// The credentials' bytes as the password of a simple bind.
BindRequest simpleFromCred(const char *dn, const struct berval *cred, LDAPControl **sctrls) {
  BindRequest req;
  req.dn = dn;
  if (cred && cred->bv_val) {
    req.secret = cred->bv_val;
    req.secretLen = cred->bv_len;
  }
  req.sctrls = sctrls;
  return req;
}

int recorded(LDAP *ld, int rc) {
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

// Waits for an EXTERNAL bind's result. A server that wants the client's
// response (RFC 4422: EXTERNAL's initial response is optional) answers 14
// with an empty challenge; the response is then the empty authorisation
// identity: use the identity the server established.
int finishExternal(LDAP *ld, const char *dn, LDAPControl **sctrls, int msgid,
                   struct berval **servercredp) {
  struct berval *challenge = nullptr;
  int rc = finishSyncBind(ld, msgid, &challenge, "ldap_sasl_bind_s_int");
  bool emptyChallenge = !challenge || challenge->bv_len == 0;
  if (rc != LDAP_SASL_BIND_IN_PROGRESS || !emptyChallenge) {
    if (servercredp)
      *servercredp = challenge;
    else
      ber_bvfree(challenge);
    return rc;
  }
  ber_bvfree(challenge);
  char none[] = "";
  struct berval response = {0, none};
  rc = ldap_sasl_bind_encode_and_send(ld, dn, LDAP_SASL_EXTERNAL, &response, sctrls, &msgid,
                                      nullptr);
  if (rc != 0)
    return rc;
  return finishSyncBind(ld, msgid, servercredp, "ldap_sasl_bind_s_int");
}

} // namespace

extern "C" {

int ldap_sasl_bind_encode_and_send(LDAP *ld, const char *dn, const char *mechanism,
                                   const struct berval *cred, LDAPControl **serverctrls,
                                   int *msgidp, LDAPConn *conn) {
  LDAPConn *lc = conn ? conn : get_default_connection(ld);
  if (!lc)
    CL_DEBUG(kLevelTrace, "ldap_sasl_bind_encode_and_send: NULL server connection\n");
  BindRequest req;
  req.dn = dn;
  req.mechanism = mechanism ? mechanism : "";
  req.cred = cred;
  req.sctrls = serverctrls;
  int id = -1;
  int rc = sendBindRequest(ld, lc, req, &id);
  if (msgidp)
    *msgidp = id;
  return rc;
}

int ldap_sasl_bind_direct(LDAP *ld, const char *dn, const char *mechanism,
                          const struct berval *cred, LDAPControl **serverctrls, int *msgidp,
                          LDAPConn *conn) {
  CL_DEBUG(kLevelTrace, "ldap_sasl_bind_direct\n");
  if (msgidp)
    *msgidp = -1;
  int xlate = 0;
  int rc = ldap_get_option_direct(ld, LDAP_OPT_UTF8_PASSTHROUGH, &xlate);
  if (rc != 0)
    return recorded(ld, rc);
  int id = -1;
  if (empty(mechanism)) {
    rc = sendBindRequest(ld, conn, simpleFromCred(dn, cred, serverctrls), &id);
  } else if (is(mechanism, LDAP_SASL_EXTERNAL)) {
    if (cred) {
      CL_DEBUG(kLevelError, "ldap_sasl_bind_direct: credentials given for external bind\n");
      return recorded(ld, LDAP_PARAM_ERROR);
    }
    CL_DEBUG(kLevelTrace, "ldap_sasl_bind_direct: got mechanism %s\n", mechanism);
    rc = ldap_sasl_bind_encode_and_send(ld, dn, LDAP_SASL_EXTERNAL, nullptr, serverctrls, &id,
                                        conn);
  } else {
    CL_DEBUG(kLevelTrace, "ldap_sasl_bind_direct: got mechanism %s\n", mechanism);
    return recorded(ld, LDAP_PARAM_ERROR);
  }
  if (msgidp)
    *msgidp = id;
  return rc;
}

int ldap_sasl_bind_int(LDAP *ld, const char *dn, const char *mechanism,
                       const struct berval *cred, LDAPControl **serverctrls,
                       LDAPControl **clientctrls, struct berval **servercredp, int async,
                       int *msgidp) {
  CL_DEBUG(kLevelTrace,
           "ldap_sasl_bind_int: ld(%p) dn(%s) mechanism(%s) cred(%p), serverctrls(%p) "
           "clientctls(%p) servercredp(%p), async(%d), msgidp(%p)\n",
           static_cast<void *>(ld), shown(dn), shown(mechanism),
           static_cast<const void *>(cred), static_cast<void *>(serverctrls),
           static_cast<void *>(clientctrls), static_cast<void *>(servercredp), async,
           static_cast<void *>(msgidp));
  if (async) {
    if (!msgidp)
      return recorded(ld, LDAP_PARAM_ERROR);
    *msgidp = -1;
  }
  int xlate = 0;
  int rc = ldap_get_option_direct(ld, LDAP_OPT_UTF8_PASSTHROUGH, &xlate);
  if (rc != 0)
    return rc;
  int msgid = -1;
  if (empty(mechanism)) {
    rc = ldap_sasl_bind_direct(ld, dn, "", cred, serverctrls, &msgid, nullptr);
  } else {
    const char *mech = nullptr;
    if (is(mechanism, LDAP_SASL_GSSAPI)) {
      mech = LDAP_SASL_GSSAPI;
      rc = update_ld_with_bind_info(ld, kBindMethodSasl, mech, serverctrls, clientctrls, nullptr);
    } else if (is(mechanism, LDAP_SASL_EXTERNAL)) {
      if (!empty(dn) || cred)
        return recorded(ld, LDAP_PARAM_ERROR);
      mech = LDAP_SASL_EXTERNAL;
      rc = update_ld_with_bind_info(ld, kBindMethodSasl, mech, serverctrls, clientctrls, nullptr);
    } else if (is(mechanism, LDAP_SASL_DIGEST_MD5)) {
      mech = LDAP_SASL_DIGEST_MD5;
      rc = update_ld_with_bind_info(ld, kBindMethodSasl, mech, serverctrls, clientctrls, cred);
    } else if (is(mechanism, LDAP_SASL_CRAM_MD5)) {
      if (empty(dn) || !cred)
        return recorded(ld, LDAP_PARAM_ERROR);
      mech = LDAP_SASL_CRAM_MD5;
      rc = update_ld_with_bind_info(ld, kBindMethodSasl, mech, serverctrls, clientctrls, cred);
    } else {
      CL_DEBUG(kLevelTrace, "ldap_sasl_bind_int: bad mechanism (%s)\n", mechanism);
      return recorded(ld, LDAP_STRONG_AUTH_NOT_SUPPORTED);
    }
    if (rc != 0)
      return rc;
    if (!async && mech != std::string_view(LDAP_SASL_EXTERNAL)) {
      rc = ldap_sasl_bind_call_plugin(ld, dn, mech, cred, serverctrls, clientctrls, servercredp,
                                      xlate, async, msgidp);
      CL_DEBUG(kLevelTrace, "ldap_sasl_bind_call_plugin() returns rc = %d\n", rc);
      return recorded(ld, rc);
    }
    CL_DEBUG(kLevelTrace, "ldap_sasl_bind_int: Sending EXTERNAL Bind request\n");
    rc = ldap_sasl_bind_encode_and_send(ld, dn, mech, cred, serverctrls, &msgid, nullptr);
  }
  if (rc != 0)
    return recorded(ld, rc);
  if (async) {
    *msgidp = msgid;
    return 0;
  }
  if (!empty(mechanism))
    return finishExternal(ld, dn, serverctrls, msgid, servercredp);
  return finishSyncBind(ld, msgid, servercredp, "ldap_sasl_bind_s_int");
}

int ldap_sasl_bind(LDAP *ld, const char *dn, const char *mechanism, const struct berval *cred,
                   LDAPControl **serverctrls, LDAPControl **clientctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_sasl_bind \n");
  return framed(ld, LDAP_PARAM_ERROR, [&] {
    if (!msgidp) {
      CL_DEBUG(kLevelTrace, "ldap_sasl_bind: bad parameters ld(%p) msgidp(%p)\n",
               static_cast<void *>(ld), static_cast<void *>(msgidp));
      return recorded(ld, LDAP_PARAM_ERROR);
    }
    *msgidp = -1;
    LDAPControl **sctrls = serverctrls;
    LDAPControl **cctrls = clientctrls;
    int freeit = 0;
    int rc = verify_and_set_controls(ld, &sctrls, &cctrls, &freeit);
    if (rc != 0)
      return rc;
    rc = ldap_sasl_bind_int(ld, dn, mechanism, cred, sctrls, cctrls, nullptr, 1, msgidp);
    if (freeit)
      ldap_controls_free(sctrls);
    return rc;
  });
}

int ldap_sasl_bind_s(LDAP *ld, const char *dn, const char *mechanism, const struct berval *cred,
                     LDAPControl **serverctrls, LDAPControl **clientctrls,
                     struct berval **servercredp) {
  CL_DEBUG(kLevelTrace, "ldap_sasl_bind_s: entered\n");
  int rc = framed(ld, LDAP_PARAM_ERROR, [&] {
    return ldap_sasl_bind_int(ld, dn, mechanism, cred, serverctrls, clientctrls, servercredp, 0,
                              nullptr);
  });
  CL_DEBUG(kLevelTrace, "ldap_sasl_bind_s: returning rc=%d\n", rc);
  return rc;
}

int ldap_sasl_bind_s_direct(LDAP *ld, const char *dn, const char *mechanism,
                            const struct berval *cred, LDAPControl **serverctrls,
                            LDAPControl ** /*clientctrls: never sent*/,
                            struct berval **servercredp) {
  CL_DEBUG(kLevelTrace, "ldap_sasl_bind_s_direct \n");
  if (servercredp)
    *servercredp = nullptr;
  int msgid = -1;
  // No mechanism: the plug-in asks for a simple bind with the credentials.
  int rc = empty(mechanism)
               ? sendBindRequest(ld, nullptr, simpleFromCred(dn, cred, serverctrls), &msgid)
               : ldap_sasl_bind_encode_and_send(ld, dn, mechanism, cred, serverctrls, &msgid,
                                                nullptr);
  if (rc != 0)
    return rc;
  return finishSyncBind(ld, msgid, servercredp, "ldap_sasl_bind_encode_and_send");
}

int ldap_plugin_sasl_bind_s(LDAP *ld, const char *dn, const char *mechanism,
                            const struct berval *cred, LDAPControl **serverctrls,
                            LDAPControl **clientctrls, struct berval **servercredp) {
  if (!validHandle(ld))
    return LDAP_PARAM_ERROR;
  return ldap_sasl_bind_s_direct(ld, dn, mechanism, cred, serverctrls, clientctrls, servercredp);
}

} // extern "C"
