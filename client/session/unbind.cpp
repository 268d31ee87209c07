// unbind.cpp - ending a session: wait until no call is running on the
// handle, refuse new ones, and free the handle with its connections.
#include "client/session/session_internal.h"

using namespace dirclient;

extern "C" {

int ldap_unbind(LDAP *ld) {
  if (!validHandle(ld))
    return LDAP_PARAM_ERROR;
  if (CL_LOCK(&ld->ld_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  while (ld->ld_active_ops > 0) {
    int rc = pthread_cond_wait(&ld->ld_op_cond, &ld->ld_lock);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "ldap_unbind: pthread_cond_wait failed. errno %d\n", rc);
      CL_UNLOCK(&ld->ld_lock);
      return LDAP_LOCK_ERROR;
    }
  }
  ld->ld_unbinding = 1;
  CL_UNLOCK(&ld->ld_lock);
  ldap_ld_free(ld);
  return 0;
}

int ldap_unbind_s(LDAP *ld) {
  CL_DEBUG(kLevelTrace, "ldap_unbind_s\n");
  return ldap_unbind(ld);
}

int ldap_unbind_ext(LDAP *ld, LDAPControl **, LDAPControl **) {
  CL_DEBUG(kLevelTrace, "ldap_unbind_ext\n");
  return ldap_unbind(ld);
}

} // extern "C"
