// sasl_pblock.cpp - the parameter-block side of the client SASL mechanisms.
#include "client/sasl/sasl_pblock.h"

namespace csasl {

namespace {

// Reads into a void pointer and casts only after success, so a failed read leaves *out as the
// caller had it.
template <typename T>
int get(LDAPPluginPBlock *pb, int key, T *out) {
  void *v = nullptr;
  int rc = ldap_plugin_pblock_get(pb, key, &v);
  if (rc == 0) *out = static_cast<T>(v);
  return rc;
}

// Frees the credentials the bind left in the block when the library drops it.
int cleanup(LDAPPluginPBlock *pb) {
  void *v = nullptr;
  // Null is stored after the free so that a later run finds nothing to free twice.
  if (ldap_plugin_pblock_get(pb, LDAP_PLUGIN_SASL_SERVER_CREDS, &v) == 0 && v) {
    ber_bvfree(static_cast<struct berval *>(v));
    ldap_plugin_pblock_set(pb, LDAP_PLUGIN_SASL_SERVER_CREDS, nullptr);
  }
  return 0;
}

}  // namespace

// Stops at the first failing read: fields before it are filled, later ones keep their values.
int read_bind_args(LDAPPluginPBlock *pb, BindArgs *a) {
  int rc;
  if ((rc = get(pb, LDAP_PLUGIN_LD, &a->ld)) != 0) return rc;
  if ((rc = get(pb, LDAP_PLUGIN_SASL_BIND_DN, &a->dn)) != 0) return rc;
  if ((rc = get(pb, LDAP_PLUGIN_SASL_MECHANISM, &a->mechanism)) != 0) return rc;
  if ((rc = get(pb, LDAP_PLUGIN_SASL_CREDENTIALS, &a->password)) != 0) return rc;
  if ((rc = get(pb, LDAP_PLUGIN_SERVER_CTRLS, &a->serverControls)) != 0) return rc;
  return get(pb, LDAP_PLUGIN_CLIENT_CTRLS, &a->clientControls);
}

int keep_server_creds(LDAPPluginPBlock *pb, struct berval *creds) {
  // The cleanup function goes in first, so credentials are not stored without something to free
  // them. If either step fails they are freed here, and the caller must not touch creds again.
  int rc = ldap_plugin_pblock_set(pb, LDAP_PLUGIN_CLEANUP_FN, reinterpret_cast<void *>(&cleanup));
  if (rc == 0) rc = ldap_plugin_pblock_set(pb, LDAP_PLUGIN_SASL_SERVER_CREDS, creds);
  if (rc != 0) ber_bvfree(creds);
  return rc;
}

}  // namespace csasl
