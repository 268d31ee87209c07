// What every operation shares: the requester test, the code-page
// conversion between the host's UTF-8 and the file's local code page, and
// the administrator DN a member entry of the administration group names.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "configstore/confstore_internal.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"

namespace {

// The host leaves a text unconverted (out null) until conversion is on;
// the callers always get a copy of their own.
int ownCopy(int rc, char* in, char** out, int* outlen) {
  // A converter error goes back unchanged, and a text the converter has already allocated is kept.
  // Only success with a null *out goes on to the copy.
  if (rc != 0 || *out) return rc;
  *out = strdup(in);
  if (!*out) return 90;
  // The length counts the terminating NUL: "abc" gives 4.
  if (outlen) *outlen = static_cast<int>(strlen(in)) + 1;
  return 0;
}

}  // namespace

bool confstore::isPasswordAttribute(const char* name) {
  static const char* const kNames[] = {"orv-slapdAdminPW",  "orv-slapdDbUserPW",
                                       "orv-slapdLdapCrlPassword", "orv-slapdMasterPW",
                                       "orv-slapdPeerPW",   "orv-slapdSslKeyDatabasePW",
                                       "orv-slapdProxyPw"};
  if (!name) return false;
  for (const char* n : kNames)
    if (strcasecmp(n, name) == 0) return true;
  return false;
}

extern "C" int config_requester_is_root(const Operation* op) {
  // The whole mask must be present, so further bits do no harm, while a flag of several bits is
  // not matched by one of them.
  return op && (op->o_user_type & CONN_USER_PRIMARY_ADMIN) == CONN_USER_PRIMARY_ADMIN;
}

// Only those named here pass: the root administrator, a member of the
// administration group and the host's own internal requests. Anything
// else (anonymous, users, global group members, unknown flags) is refused.
extern "C" int config_requester_allowed(const Operation* op) {
  if (!op) return 0;
  if (config_requester_is_root(op)) return 1;
  // The group mask alone is not enough, because either of the two low bits rules the requester
  // out: 0x15 & 0x3 is 1, so such a requester is refused.
  if ((op->o_user_type & CONN_USER_ADMIN_GROUP) == CONN_USER_ADMIN_GROUP &&
      (op->o_user_type & 0x3) == 0)
    return 1;
  // Exactly 1 is required here; another non-zero value does not make the request internal.
  return op->o_internal == 1;
}

extern "C" int has_search_authority(const Connection*, const Operation* op) {
  return config_requester_allowed(op) ? 0 : 50;
}

extern "C" int check_delete_authority(const Connection*, const Operation* op, const entry*) {
  // The refusal is 32 (no such object), where a search gets 50, so a refused delete looks the same
  // as a delete of an entry that does not exist.
  return config_requester_allowed(op) ? 0 : 32;
}

extern "C" int cfg_xlate_utf8_to_localcp(char* in, char** out, int* outlen) {
  constexpr unsigned long kId = 0x01050400;
  confstore::Scope<kId> scope;
  if (!in || !out) return static_cast<int>(scope.rc = 89);
  *out = nullptr;
  // The converter runs before the body of ownCopy, which therefore sees through out whether a text
  // was produced. *out is cleared first, so a stale pointer of the caller's is not taken for a
  // result.
  return static_cast<int>(scope.rc = ownCopy(xlate_utf8_to_localcp(in, out, outlen), in, out, outlen));
}

extern "C" int cfg_xlate_localcp_to_utf8(char* in, char** out, int* outlen) {
  constexpr unsigned long kId = 0x01050300;
  confstore::Scope<kId> scope;
  if (!in || !out) return static_cast<int>(scope.rc = 89);
  *out = nullptr;
  return static_cast<int>(scope.rc = ownCopy(xlate_localcp_to_utf8(in, out, outlen), in, out, outlen));
}

extern "C" char* getAdminGroupMemberDn(Connection* conn, const char* memberDn) {
  constexpr unsigned long kId = 0x01030900;
  constexpr unsigned long kLevel = confstore::kLevelStartup;
  confstore::Scope<kId> scope;
  // The handle is the one init_cfg_ld put on the connection, so the caller must still be between
  // init_cfg_ld and config_end.
  CFG* h = conn ? static_cast<CFG*>(conn->c_cfg_handle) : nullptr;
  if (!h || !memberDn) {
    CFS_DEBUG(kId, confstore::kLevelError, "Invalid NULL pointer passed through.\n");
    return nullptr;
  }
  char filter[] = "objectclass=*";
  CFGMessage* res = nullptr;
  int rc = cfg_search_s(h, memberDn, CFG_SCOPE_BASE, filter, nullptr, 0, &res);
  // A base-scope search names one entry, so a count other than 1 is treated as "no such member".
  if (rc != 0 || cfg_count_entries(h, res) != 1) {
    cfg_msgfree(res);
    return nullptr;
  }
  CFGMessage* e = cfg_first_entry(h, res);
  if (!e || cfg_get_errno(h) != 0) {
    cfg_perror(h, "cfg_first_entry");
    cfg_msgfree(res);
    return nullptr;
  }
  char* dn = nullptr;
  bool failed = false;
  void* cursor = nullptr;
  char* name = cfg_first_attribute(h, e, &cursor);
  if (!name && cfg_get_errno(h) != 0) {
    CFS_DEBUG(kId, kLevel, "cfg_first_attribute error ! \n");
    failed = true;
  }
  // name and values are freed on every pass before the loop is left or moves on, so a failure
  // inside the body sets failed instead of returning.
  while (name && !failed) {
    CFS_DEBUG(kId, kLevel, "Retrieving values for attribute %s ! \n", name);
    char** values = cfg_get_values(h, e, name);
    if (!values && cfg_get_errno(h) != 0) {
      CFS_DEBUG(kId, kLevel, "Problems retrieving values for %s ! \n", name);
      failed = true;
    }
    // No password value of any kind goes into a debug record.
    if (!confstore::isPasswordAttribute(name))
      for (char** v = values; v && *v; ++v) CFS_DEBUG(kId, kLevel, "%s: %s\n", name, *v);
    // The !dn test makes the first usable value win. Skipping this step after a failed read keeps
    // the error from being covered by a later success.
    if (!failed && strcasecmp(name, "orv-slapdAdminDN") == 0 && values && values[0] && !dn) {
      int len = 0;
      // dn may already be allocated when replace_DN fails; it is freed after the loop, together
      // with the other failure cases.
      if (cfg_xlate_localcp_to_utf8(values[0], &dn, &len) != 0 || replace_DN(&dn, 1) != 0) failed = true;
    }
    cfg_value_free(values);
    cfg_memfree(name);
    if (failed) break;
    name = cfg_next_attribute(h, e, cursor);
    if (!name && cfg_get_errno(h) != 0) {
      CFS_DEBUG(kId, kLevel, "cfg_first_attribute error ! \n");
      failed = true;
    }
  }
  cfg_ber_free(cursor);
  cfg_msgfree(res);
  if (failed) {
    free(dn);
    return nullptr;
  }
  // Still null when the entry has no orv-slapdAdminDN; otherwise the caller frees the text.
  return dn;
}

extern "C" int check_add_authority(const Connection*, const Operation* op, const entry*) {
  return config_requester_allowed(op) ? 0 : 32;
}

void confstore::sendUpdateResult(Connection* conn, Operation* op, int rc, const char* text) {
  if (conn && op && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, rc, nullptr, text ? text : "", nullptr);
}

const char* confstore::modValue(const LDAPMod* m, int i) {
  if (!m || !m->mod_values) return nullptr;
  if (m->mod_op & LDAP_MOD_BVALUES) {
    // Walks up to i so that nothing past the terminating null is read: with one value and i = 2,
    // the null at index 1 ends the walk.
    for (int k = 0; k < i; ++k)
      if (!m->mod_bvalues[k]) return nullptr;
    const berval* v = m->mod_bvalues[i];
    // A value that is present without bytes becomes "", which keeps it apart from null, meaning no
    // such value.
    return v ? (v->bv_val ? v->bv_val : "") : nullptr;
  }
  for (int k = 0; k < i; ++k)
    if (!m->mod_values[k]) return nullptr;
  return m->mod_values[i];
}

LDAPMod* confstore::findMod(const char* type, LDAPMod* list) {
  for (LDAPMod* m = list; type && m; m = m->mod_next)
    if (m->mod_type && strcasecmp(m->mod_type, type) == 0) return m;
  return nullptr;
}

const char* confstore::setValue(const char* type, LDAPMod* list) {
  const LDAPMod* m = findMod(type, list);
  if (!m) return nullptr;
  // The berval flag only tells how the values are stored, so it is masked off before the operation
  // is compared.
  int op = m->mod_op & ~LDAP_MOD_BVALUES;
  if (op != LDAP_MOD_ADD && op != LDAP_MOD_REPLACE) return nullptr;
  // A replace without values yields null here, the same as a type that is not named.
  return modValue(m, 0);
}
