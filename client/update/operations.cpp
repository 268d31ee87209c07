// operations.cpp - the workers of the update and compare requests: the
// protocol operation of each, written after the message id by the common
// sender, with the server controls after it.
#include "client/update/update_internal.h"

using namespace dirclient;

namespace {

constexpr ber_tag_t kModifyRequest = 0x66, kAddRequest = 0x68, kDeleteRequest = 0x4A,
                    kModDnRequest = 0x6C, kCompareRequest = 0x6E, kNewSuperior = 0x80;

// SEQUENCE { type, SET { value ... } } of one record: berval values by
// their length (so they may hold zero bytes), text values up to their
// first zero byte. A null value array gives an empty SET.
int putTypeAndValues(BerElement *ber, const LDAPMod *mod) {
  if (fber_printf(ber, "{s[", mod->mod_type) == -1)
    return -1;
  int rc = (mod->mod_op & LDAP_MOD_BVALUES) ? fber_printf(ber, "V", mod->mod_bvalues)
                                            : fber_printf(ber, "v", mod->mod_values);
  if (rc == -1)
    return -1;
  return fber_printf(ber, "]}");
}

// The modification or attribute SEQUENCE of a modify or add request.
int putRecords(BerElement *ber, LDAPMod **mods, bool withOperation) {
  if (fber_printf(ber, "{") == -1)
    return -1;
  for (LDAPMod **m = mods; *m; ++m) {
    if (withOperation) {
      if (fber_printf(ber, "{e", (*m)->mod_op & ~LDAP_MOD_BVALUES) == -1 ||
          putTypeAndValues(ber, *m) == -1 || fber_printf(ber, "}") == -1)
        return -1;
    } else if (putTypeAndValues(ber, *m) == -1) {
      return -1;
    }
  }
  return fber_printf(ber, "}");
}

} // namespace

extern "C" {

int ldap_modify_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, LDAPMod **mods,
                           LDAPControl **sctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_modify_ext_direct\n");
  return sendOperation(
      ld, lc, nullptr, kModifyRequest, sctrls,
      [&](BerElement *ber) {
        return fber_printf(ber, "{s", dn) == -1 || putRecords(ber, mods, true) == -1 ||
               fber_printf(ber, "}") == -1;
      },
      msgidp);
}

int ldap_add_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, LDAPMod **attrs,
                        LDAPControl **sctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_add_ext_direct\n");
  return sendOperation(
      ld, lc, "ldap_add_ext_direct, NULL server connection", kAddRequest, sctrls,
      [&](BerElement *ber) {
        return fber_printf(ber, "{s", dn) == -1 || putRecords(ber, attrs, false) == -1 ||
               fber_printf(ber, "}") == -1;
      },
      msgidp);
}

int ldap_delete_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, LDAPControl **sctrls,
                           int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_delete_ext_direct\n");
  return sendOperation(
      ld, lc, "ldap_delete_ext_direct: NULL server connection", kDeleteRequest, sctrls,
      [&](BerElement *ber) { return fber_printf(ber, "s", dn) == -1; }, msgidp);
}

int ldap_rename_direct(LDAP *ld, LDAPConn *lc, const char *dn, const char *newrdn,
                       const char *newparent, int deleteoldrdn, LDAPControl **sctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_rename_direct\n");
  return sendOperation(
      ld, lc, "ldap_rename_direct: NULL server connection", kModDnRequest, sctrls,
      [&](BerElement *ber) {
        if (fber_printf(ber, "{ssb", dn, newrdn, deleteoldrdn) == -1)
          return true;
        if (newparent && fber_printf(ber, "ts", kNewSuperior, newparent) == -1)
          return true;
        return fber_printf(ber, "}") == -1;
      },
      msgidp);
}

int ldap_compare_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, const char *attr,
                            const struct berval *value, LDAPControl **sctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_compare_ext_direct\n");
  return sendOperation(
      ld, lc, "ldap_compare_ext_direct: NULL server connection", kCompareRequest, sctrls,
      [&](BerElement *ber) {
        return fber_printf(ber, "{s{so}}", dn, attr, value->bv_val, value->bv_len) == -1;
      },
      msgidp);
}

} // extern "C"
