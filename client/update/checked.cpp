// checked.cpp - the checked layer of each update and compare request: the
// required arguments, then the controls, then the worker on the caller's
// default connection. Runs inside the caller's operation frame.
#include "client/update/update_internal.h"

using namespace dirclient;

extern "C" {

int ldap_modify_ext_int(LDAP *ld, const char *dn, LDAPMod **mods, LDAPControl **sctrls,
                        LDAPControl **cctrls, int *msgidp) {
  CL_DEBUG(
      kLevelTrace,
      "ldap_modify_ext_int: ld(%p) dn(%s) mods(%p) serverctrls(%p) clientctrls(%p) msgidp(%p\n",
      static_cast<void *>(ld), dn ? dn : "", static_cast<void *>(mods), static_cast<void *>(sctrls),
      static_cast<void *>(cctrls), static_cast<void *>(msgidp));
  int rc;
  // msgidp is checked here because checkedRequest writes -1 through it first thing. An empty list,
  // whose first pointer is null, passes; only a missing array is refused.
  if (!dn || !mods || !msgidp)
    rc = missingArgument(ld);
  else
    rc = checkedRequest(ld, sctrls, cctrls, msgidp, [&](LDAPControl **sc) {
      // The null connection makes the sender take the session's default one. The worker gets sc,
      // the list left by the control check, and not the caller's sctrls, which may have been
      // replaced by the session's defaults.
      return ldap_modify_ext_direct(ld, nullptr, dn, mods, sc, msgidp);
    });
  CL_DEBUG(kLevelTrace, "ldap_modify_ext_int: returning rc=%d\n", rc);
  return rc;
}

int ldap_add_ext_int(LDAP *ld, const char *dn, LDAPMod **attrs, LDAPControl **sctrls,
                     LDAPControl **cctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_add_ext_int\n");
  // Refusing before checkedRequest leaves the caller's id untouched: a variable holding 77 still
  // holds 77 afterwards.
  if (!dn || !attrs || !msgidp)
    return missingArgument(ld);
  return checkedRequest(ld, sctrls, cctrls, msgidp, [&](LDAPControl **sc) {
    return ldap_add_ext_direct(ld, nullptr, dn, attrs, sc, msgidp);
  });
}

int ldap_delete_ext_int(LDAP *ld, const char *dn, LDAPControl **sctrls, LDAPControl **cctrls,
                        int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_delete_ext_int\n");
  int rc;
  // In the synchronous path msgidp points to a local of waitForResult, so a null id can come just
  // from the asynchronous callers.
  if (!dn || !msgidp)
    rc = missingArgument(ld);
  else
    rc = checkedRequest(ld, sctrls, cctrls, msgidp, [&](LDAPControl **sc) {
      return ldap_delete_ext_direct(ld, nullptr, dn, sc, msgidp);
    });
  CL_DEBUG(kLevelTrace, "ldap_delete_ext_int: returning rc=%d\n", rc);
  return rc;
}

int ldap_rename_int(LDAP *ld, const char *dn, const char *newrdn, const char *newparent,
                    int deleteoldrdn, LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp) {
  // newparent is left out of the check because null is a valid choice: the entry then keeps its
  // superior.
  if (!dn || !newrdn || !msgidp)
    return missingArgument(ld);
  return checkedRequest(ld, sctrls, cctrls, msgidp, [&](LDAPControl **sc) {
    return ldap_rename_direct(ld, nullptr, dn, newrdn, newparent, deleteoldrdn, sc, msgidp);
  });
}

int ldap_compare_ext_int(LDAP *ld, const char *dn, const char *attr, const struct berval *value,
                         LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp) {
  if (!dn || !attr || !value || !msgidp)
    return missingArgument(ld);
  return checkedRequest(ld, sctrls, cctrls, msgidp, [&](LDAPControl **sc) {
    // The value is passed as a berval, so its length counts and zero bytes inside it reach the
    // server.
    return ldap_compare_ext_direct(ld, nullptr, dn, attr, value, sc, msgidp);
  });
}

} // extern "C"
