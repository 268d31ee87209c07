// bind_info.cpp - what a SASL bind leaves in the session: its method,
// mechanism, credentials and controls, kept for binding again; the rebind
// procedure; what referral chasing may copy of the last bind; and the
// plug-in parameter block a connection keeps after a plug-in bind.
#include "client/bind/bind_internal.h"
#include "client/include/ldap_plugin.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// Replaces *slot by a copy of list when the copy can be made; an absent or
// empty list clears the slot.
void replaceControls(LDAPControl ***slot, LDAPControl **list) {
  LDAPControl **copy = nullptr;
  if (list && list[0]) {
    if (ldap_copy_controls(&copy, list) != 0)
      return;
  }
  ldap_controls_free(*slot);
  *slot = copy;
}

// Keeps a copy of the credentials in the session's record: every one of
// their bytes (they may hold zero bytes), plus a terminating zero byte
// that is not counted. False when out of memory.
bool keepCredentials(LDAP *ld, const struct berval *cred) {
  if (!ld->ld_bind_cred) {
    ld->ld_bind_cred = static_cast<struct berval *>(std::calloc(1, sizeof(struct berval)));
    if (!ld->ld_bind_cred)
      return false;
  }
  size_t len = cred->bv_val ? cred->bv_len : 0;
  char *bytes = static_cast<char *>(std::malloc(len + 1));
  if (!bytes)
    return false;
  if (len)
    std::memcpy(bytes, cred->bv_val, len);
  bytes[len] = '\0';
  if (ld->ld_bind_cred->bv_val) {
    explicit_bzero(ld->ld_bind_cred->bv_val, ld->ld_bind_cred->bv_len);
    std::free(ld->ld_bind_cred->bv_val);
  }
  ld->ld_bind_cred->bv_val = bytes;
  ld->ld_bind_cred->bv_len = static_cast<ber_len_t>(len);
  return true;
}

} // namespace

extern "C" {

int update_ld_with_bind_info(LDAP *ld, int method, const char *mechanism,
                             LDAPControl **serverctrls, LDAPControl **clientctrls,
                             const struct berval *cred) {
  if (CL_LOCK(&ld->ld_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  int rc = 0;
  ld->ld_bind_method = method;
  char *mech = mechanism ? strdup(mechanism) : nullptr;
  if (mechanism && !mech) {
    rc = LDAP_NO_MEMORY;
  } else {
    std::free(ld->ld_bind_mech);
    ld->ld_bind_mech = mech;
    if (cred && !keepCredentials(ld, cred))
      rc = LDAP_NO_MEMORY;
  }
  if (rc == 0) {
    replaceControls(&ld->ld_sctrls, serverctrls);
    replaceControls(&ld->ld_cctrls, clientctrls);
  }
  CL_UNLOCK(&ld->ld_lock);
  if (rc != 0)
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

void ldap_set_rebind_proc_direct(LDAP *ld, LDAP_REBINDPROC_CALLBACK proc) {
  ld->ld_rebind_proc = proc;
}

void ldap_set_rebind_proc(LDAP *ld, LDAP_REBINDPROC_CALLBACK proc) {
  if (!ld)
    return;
  if (!validHandle(ld))
    return;
  if (CL_LOCK(&ld->ld_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return;
  }
  ldap_set_rebind_proc_direct(ld, proc);
  CL_UNLOCK(&ld->ld_lock);
}

} // extern "C"

namespace dirclient {

int copyLastBind(LDAP *ld, int *method, char **mechanism) {
  *method = 0;
  *mechanism = nullptr;
  if (CL_LOCK(&ld->ld_lock) != 0)
    return LDAP_LOCK_ERROR;
  int rc = 0;
  *method = ld->ld_bind_method;
  if (ld->ld_bind_mech && !(*mechanism = strdup(ld->ld_bind_mech)))
    rc = LDAP_NO_MEMORY;
  CL_UNLOCK(&ld->ld_lock);
  return rc;
}

void dropPluginBlock(LDAPConn *lc) {
  auto *pb = static_cast<LDAPPluginPBlock *>(lc->lconn_pblock);
  if (!pb)
    return;
  lc->lconn_pblock = nullptr;
  void *fn = nullptr;
  if (ldap_plugin_pblock_get(pb, LDAP_PLUGIN_CLEANUP_FN, &fn) == 0 && fn)
    reinterpret_cast<LDAP_PLUGIN_FUNC>(fn)(pb);
  ldap_plugin_pblock_destroy(pb);
}

} // namespace dirclient
