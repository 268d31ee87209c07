// The audit log's file is its own: a modify that points another log of the
// server at it (by the same path, a link to it, a ".." step or the same
// path in other letter case) is refused with 53. Changes of the audit
// entry itself are not looked at here.
#include <errno.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "configstore/confstore_internal.h"

namespace {

constexpr unsigned long kError = confstore::kLevelError;
constexpr unsigned long kInfo = confstore::kLevelInfo;

}  // namespace

char* confstore::resolve_path(const char* path) {
  constexpr unsigned long kId = 0x01031000;
  Scope<kId> scope;
  if (!path) {
    CFS_DEBUG(kId, kError, "Error - resolve_path: input filespec is NULL\n");
    return nullptr;
  }
  // realpath's own allocation: no limit of a buffer of ours on the length.
  char* out = realpath(path, nullptr);
  if (!out) {
    int err = errno;
    if (err != ENOENT) {
      CFS_DEBUG(kId, kError, "Error - resolve_path: realpath failed for file name=[%s] errno=%d\n", path, err);
      return nullptr;
    }
    // A file that does not exist yet is compared by its name as given.
    CFS_DEBUG(kId, kError, "resolve_path: file name=[%s] errno=%d\n", path, err);
    out = strdup(path);
    if (!out) {
      CFS_DEBUG(kId, kError, "Error - resolve_path: allocation failed in file %s near line %d\n", "config_auditlog",
                __LINE__);
      return nullptr;
    }
  }
  CFS_DEBUG(kId, kInfo, "resolve_path: input file=[%s] resolved file=[%s]\n", path, out);
  return out;
}

char* confstore::get_audit_log_filename(CFG* cfg) {
  constexpr unsigned long kId = 0x01031100;
  Scope<kId> scope;
  if (!cfg) {
    CFS_DEBUG(kId, kError, "Error - get_audit_log_filename: invalid configuration session handel\n");
    return nullptr;
  }
  char filter[] = "(objectclass=orv-auditConfig)";
  char* attrs[] = {const_cast<char*>("orv-slapdLog"), nullptr};
  CFS_DEBUG(kId, kInfo, "get_audit_log_filename: base search dn=[%s] filter=[%s] for attribute=[%s]\n", kAuditDn,
            filter, attrs[0]);
  CFGMessage* res = nullptr;
  int rc = cfg_search_s(cfg, kAuditDn, CFG_SCOPE_BASE, filter, attrs, 0, &res);
  if (rc != 0) {
    CFS_DEBUG(kId, kError, "Error - get_audit_log_filename: missing entry for DN=%s\n", kAuditDn);
    cfg_msgfree(res);
    return nullptr;
  }
  char* copy = nullptr;
  CFGMessage* e = cfg_first_entry(cfg, res);
  char** values = e ? cfg_get_values(cfg, e, "orv-slapdLog") : nullptr;
  if (e && !values && cfg_get_errno(cfg) != 0 && cfg_get_errno(cfg) != 16) {
    rc = cfg_get_errno(cfg);
    CFS_DEBUG(kId, kError, "Error - get_audit_log_filename: failed to retrieve values for %s, rc=%d\n",
              "orv-slapdLog", rc);
  }
  if (values && values[0]) {
    char* utf8 = nullptr;
    int len = 0;
    if (cfg_xlate_localcp_to_utf8(values[0], &utf8, &len) == 0) {
      copy = utf8;
    } else {
      CFS_DEBUG(kId, kError, "Error - get_audit_log_filename: allocation failed in file %s near line %d\n",
                "config_auditlog", __LINE__);
      rc = 90;
    }
  }
  cfg_value_free(values);
  cfg_msgfree(res);
  if (rc != 0) {
    cfg_perror(cfg, nullptr);
    CFS_DEBUG(kId, kError, "Error - get_audit_log_filename: unable to retrieve attributes rc=%d\n", rc);
  }
  return copy;
}

int confstore::checkAuditLog(CFG* cfg, const char* dn, LDAPMod* list) {
  constexpr unsigned long kId = 0x01030F00;
  Scope<kId> scope;
  if (!dn) {
    CFS_DEBUG(kId, kError, "Error - checkAuditLog: invalid dn\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (strcmp(dn, kAuditDn) == 0) {
    CFS_DEBUG(kId, kInfo, "checkAuditLog: No check made for changes to entry DN=%s\n", dn);
    return static_cast<int>(scope.rc = 0);
  }
  if (!list) {
    CFS_DEBUG(kId, kError, "Error - checkAuditLog: invalid mods\n");
    return static_cast<int>(scope.rc = 80);
  }
  bool named = false;
  for (LDAPMod* m = list; m && !named; m = m->mod_next) {
    int op = m->mod_op & ~LDAP_MOD_BVALUES;
    named = (op == LDAP_MOD_ADD || op == LDAP_MOD_REPLACE) && m->mod_type &&
            strcasecmp(m->mod_type, "orv-slapdLog") == 0 && modValue(m, 0);
  }
  // Only a change of a log file needs the audit log's.
  if (!named) return static_cast<int>(scope.rc = 0);
  char* configured = get_audit_log_filename(cfg);
  if (!configured && !(configured = strdup(kDefaultAuditLog))) {
    CFS_DEBUG(kId, kError, "Error - checkAuditLog: allocation failed in file %s near line %d\n", "config_auditlog",
              __LINE__);
    return static_cast<int>(scope.rc = 90);
  }
  char* audit = resolve_path(configured);
  free(configured);
  if (!audit) {
    CFS_DEBUG(kId, kError, "Error - checkAuditLog: invalid audit log filename\n");
    return static_cast<int>(scope.rc = 80);
  }
  int rc = 0;
  for (LDAPMod* m = list; m; m = m->mod_next) {
    int op = m->mod_op & ~LDAP_MOD_BVALUES;
    if ((op != LDAP_MOD_ADD && op != LDAP_MOD_REPLACE) || !m->mod_type ||
        strcasecmp(m->mod_type, "orv-slapdLog") != 0 || !modValue(m, 0))
      continue;
    char* value = resolve_path(modValue(m, 0));
    if (!value) continue;
    CFS_DEBUG(kId, kInfo, "checkAuditLog: audit log filename=[%s] value=[%s] for attr=%s\n", audit, value,
              m->mod_type);
    if (strcasecmp(audit, value) == 0) {
      CFS_DEBUG(kId, kError, "Error - checkAuditLog: audit log filename %s cannot be used as a value for %s\n", audit,
                m->mod_type);
      rc = 53;
    }
    free(value);
  }
  free(audit);
  return static_cast<int>(scope.rc = rc);
}
