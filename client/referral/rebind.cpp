// rebind.cpp - the bind on a referred server's connection before a
// request is sent there. Only the application's rebind procedure supplies
// credentials for it: without one the request goes anonymously, and the
// credentials of the session's own last bind are never sent to a server a
// referral names.
#include "client/referral/referral_internal.h"

#include "client/bind/bind_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr int kAuthSimple = 0x80;

} // namespace

extern "C" {

int send_referral_bind_request(LDAP *ld, LDAPMsgTable *target) {
  LDAPRebindProc proc = nullptr;
  int version = 3;
  int rc = ldap_get_option(ld, LDAP_OPT_REBIND_PROC, &proc);
  if (rc == 0)
    rc = ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc != 0)
    return rc;
  char *dn = nullptr, *pw = nullptr;
  int method = kAuthSimple;
  if (proc) {
    // The procedure runs with the referred server's connection as the
    // session's current one, so that it can ask whom it would bind to.
    rc = withConnection(ld, target->mt_conn, [&] { return proc(ld, &dn, &pw, &method, 0); });
    if (rc != 0) {
      ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
      return rc;
    }
  } else if (version != 2) {
    CL_DEBUG(kLevelTrace, "send_referral_bind_request: no rebind proc specified. Anonymous bind is "
                          "implicit for LDAPV3\n");
    return 0;
  }
  bool empty = (!dn || !*dn) && (!pw || !*pw);
  if (version != 2 && method == kAuthSimple && empty) {
    CL_DEBUG(kLevelTrace,
             "send_referral_bind_request: bind supressed, rebindproc specified anonymous bind\n");
  } else {
    // The session's last bind decides the mechanism, never the secret.
    int lastMethod = 0;
    char *mech = nullptr;
    rc = copyLastBind(ld, &lastMethod, &mech);
    if (rc == LDAP_NO_MEMORY) {
      // Only a SASL bind's mechanism is wanted here.
      if (lastMethod == kBindMethodSasl)
        CL_DEBUG(kLevelError, "send_referral_bind_request: Failed to alloc cred\n");
      else
        rc = 0;
    }
    bool sasl = rc == 0 && lastMethod == kBindMethodSasl && mech;
    if (rc == 0) {
      rc = withConnection(ld, target->mt_conn, [&] {
        if (sasl) {
          if (std::strcmp(mech, "EXTERNAL") == 0)
            return ldap_sasl_bind_s(ld, nullptr, mech, nullptr, nullptr, nullptr, nullptr);
          struct berval cred = {static_cast<ber_len_t>(pw ? std::strlen(pw) : 0), pw};
          LDAPControl **sctrls = nullptr, **cctrls = nullptr;
          ldap_get_option(ld, LDAP_OPT_SERVER_CONTROLS, &sctrls);
          ldap_get_option(ld, LDAP_OPT_CLIENT_CONTROLS, &cctrls);
          int brc = ldap_sasl_bind_s(ld, dn, mech, &cred, sctrls, cctrls, nullptr);
          ldap_controls_free(sctrls);
          ldap_controls_free(cctrls);
          return brc;
        }
        return ldap_bind_s(ld, dn ? dn : "", pw ? pw : "", method);
      });
    }
    std::free(mech);
  }
  if (proc)
    proc(ld, &dn, &pw, &method, 1);
  CL_DEBUG(kLevelTrace, "send_referral_bind_request: Bind returned rc=%d\n", rc);
  return rc;
}

} // extern "C"
