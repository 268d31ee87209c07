// dir_controls.cpp - the directory's own request controls: proxied
// authorisation, group membership, the chaining audit trail, the two
// group-update switches and transactions.
//
// Proxied authorisation is always critical: a server that ignored it would
// run the operation with the proxy's own rights (RFC 4370). Its value is
// the authorisation identity alone, as RFC 4370 gives it; the byte after
// the counted value is a NUL, so readers that take the value as a C text
// see the same identity.
#include "client/include/ldap_dircontrols.h"

#include "client/common/debug.h"
#include "client/controls/control_value.h"
#include "client/include/ldap_controls.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

using dirclient::kLevelError;
using dirclient::controls::newControl;

namespace {

// A control whose value is the flattened encoder; null on failure.
LDAPControl *controlFromBer(const char *oid, int critical, BerElement *ber) {
  // newControl copies the flattened bytes, so flat is freed whether or not it succeeds. The
  // encoder remains the caller's to free.
  struct berval *flat = nullptr;
  if (fber_flatten(ber, &flat) != 0)
    return nullptr;
  LDAPControl *c = newControl(oid, critical, flat->bv_val, flat->bv_len);
  ber_bvfree(flat);
  return c;
}

} // namespace

extern "C" {

// Gives a new string in *out that the caller frees. "cn=a" becomes "dn:cn=a", while "DN:cn=a" is
// copied unchanged because the prefix test ignores case.
int ldap_proxy_dn_prefix(char **out, const char *dn) {
  if (!out || !dn) {
    CL_DEBUG(kLevelError, "ldap_proxy_dn_prefix: Bad Parameters passed proxyDN(%p) parm(%p)\n",
             static_cast<const void *>(dn), static_cast<void *>(out));
    return 89;
  }
  size_t n = std::strlen(dn);
  bool prefixed = strncasecmp(dn, "dn:", 3) == 0;
  // Three bytes for "dn:" and one for the NUL: "cn=a" needs 4 + 4 = 8. Text that already has the
  // prefix leaves three bytes unused.
  char *text = static_cast<char *>(std::malloc(n + 4));
  if (!text)
    return 90;
  std::strcpy(text, prefixed ? "" : "dn:");
  std::strcat(text, dn);
  *out = text;
  return 0;
}

// The identity is stored exactly as given, so a prefix must already be in place;
// ldap_proxy_control adds it first. ld is only traced and may be null. A critical of 0 is refused
// with 89 instead of being raised to 1.
int ldap_create_proxyauth_control(LDAP *ld, const char *dn, int critical, LDAPControl **out) {
  CL_DEBUG(dirclient::kLevelTrace, "ldap_create_proxyauth_control ld(%p) proxyDN(%s), isCritical(%d), controlp(%p)\n",
           static_cast<void *>(ld), dn ? dn : "", critical, static_cast<void *>(out));
  if (!critical || !out || !dn)
    return 89;
  LDAPControl *c = newControl(LDAP_CONTROL_PROXYAUTH, 1, dn, std::strlen(dn));
  if (!c)
    return 90;
  *out = c;
  return 0;
}

// Once the prefixed text is made, *out belongs to the caller, even if a later step fails. On
// success the list owns the new control.
int ldap_proxy_control(char **out, const char *dn, LDAPControl ***list) {
  if (!out || !dn || !list)
    return 89;
  int rc = ldap_proxy_dn_prefix(out, dn);
  if (rc != 0)
    return rc;
  LDAPControl *c = nullptr;
  // The arguments are known to be good at this point, so what is left to fail is memory, hence 90.
  if (ldap_create_proxyauth_control(nullptr, *out, 1, &c) != 0)
    return 90;
  rc = ldap_insert_control(c, list);
  if (rc != 0)
    ldap_control_free(c);
  return rc;
}

LDAPControl *ldap_create_group_control(const struct berval *value) {
  if (!value)
    return nullptr;
  // A null bv_val is replaced by an empty string, so that newControl makes an empty value instead
  // of leaving the value out.
  LDAPControl *c = newControl(LDAP_CONTROL_GROUPS, 1, value->bv_val ? value->bv_val : "", value->bv_len);
  if (!c)
    CL_DEBUG(kLevelError, "ldap_create_group_control: failed to allocate space for the bv_val.\n");
  return c;
}

// The value is a sequence of the normalized flag, as an enumerated, and an inner sequence of group
// names. Null groups are allowed and give an empty inner sequence.
LDAPControl *ldap_create_group_control_from_list(char **groups, int normalized) {
  if (normalized != 0 && normalized != 1) {
    CL_DEBUG(kLevelError, "ldap_create_group_control_from_list: failed. Invalid Normalized Value:%i.\n", normalized);
    return nullptr;
  }
  BerElement *ber = fber_alloc();
  if (!ber) {
    CL_DEBUG(kLevelError, "ldap_create_group_control_from_list: failed in fber_alloc.\n");
    return nullptr;
  }
  bool ok = fber_printf(ber, "{e{", normalized) != -1;
  // Once a write fails, ok stops the loop and the closing write, and no control is built from the
  // partial encoding.
  for (char **g = groups; ok && g && *g; ++g)
    ok = fber_printf(ber, "s", *g) != -1;
  ok = ok && fber_printf(ber, "}}") != -1;
  if (!ok)
    CL_DEBUG(kLevelError, "ldap_create_group_control_from_list: failed in fber_printf.\n");
  LDAPControl *c = ok ? controlFromBer(LDAP_CONTROL_GROUPS, 1, ber) : nullptr;
  // Freed on both paths: the control holds its own copy of the bytes.
  fber_free(ber);
  return c;
}

// The value is an inner sequence of ids followed by the text: ids "a" and "b" with text "t" give {
// { "a", "b" }, "t" }. Unlike the group list, ids may not be null, though it may be empty.
// Criticality is the caller's choice.
LDAPControl *ldap_create_chaining_audit_control(char **ids, const char *text, int critical) {
  if (!ids || !text) {
    CL_DEBUG(kLevelError, "ldap_create_chaining_audit_control: NULL parameter.\n");
    return nullptr;
  }
  BerElement *ber = fber_alloc();
  if (!ber) {
    CL_DEBUG(kLevelError, "ldap_create_chaining_audit_control: failed in fber_alloc.\n");
    return nullptr;
  }
  bool ok = fber_printf(ber, "{{") != -1;
  for (char **id = ids; ok && *id; ++id)
    ok = fber_printf(ber, "s", *id) != -1;
  ok = ok && fber_printf(ber, "}s}", text) != -1;
  if (!ok)
    CL_DEBUG(kLevelError, "ldap_create_chaining_audit_control: failed in fber_printf.\n");
  LDAPControl *c = ok ? controlFromBer(LDAP_CONTROL_CHAINING_AUDIT, critical, ber) : nullptr;
  fber_free(ber);
  return c;
}

// The control has no value, its presence being the whole message, and the session argument is not
// used. When memory runs out, *out is set to null and 90 is returned.
int ldap_create_modify_groups_only_control(LDAP *, LDAPControl **out) {
  if (!out)
    return 89;
  return (*out = newControl(LDAP_CONTROL_MODIFY_GROUPS_ONLY, 1)) ? 0 : 90;
}

int ldap_create_omit_group_referential_integrity_control(LDAP *, LDAPControl **out) {
  if (!out)
    return 89;
  return (*out = newControl(LDAP_CONTROL_OMIT_GROUP_REFINT, 1)) ? 0 : 90;
}

LDAPControl *ldap_create_transaction_control(const char *id) {
  if (!id)
    return nullptr;
  // The id's bytes are the whole value, with no BER around them, and the NUL is not counted in the
  // length.
  LDAPControl *c = newControl(LDAP_CONTROL_TRANSACTION, 1, id, std::strlen(id));
  if (!c)
    CL_DEBUG(kLevelError, "ldap_create_transaction_control: failed to strdup the id.\n");
  return c;
}

} // extern "C"
