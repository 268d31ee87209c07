// The rules a modify passes before it is written: what an administration-
// group member may change (its own password, nothing of the root
// administrator's, no code or environment of the server), that identities
// the root administrator sets are unused and of the right form, that the
// Kerberos and Digest identities of the root administrator are changed by
// it alone, that no supplier gets an administrator's DN, and, with the
// administrator password policy on, that a new password passes it.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "configstore/confstore_internal.h"
#include "platform/pwtools/include/pwtools.h"

namespace {

using confstore::kAdminGroupDn;
using confstore::kConfigurationDn;

constexpr unsigned long kError = confstore::kLevelError;

// Masks out the flag that tells berval values from string values, so the comparison holds for both
// forms: LDAP_MOD_REPLACE | LDAP_MOD_BVALUES is 0x82, and what comes back is 0x02, plain
// LDAP_MOD_REPLACE.
int opOf(const LDAPMod* m) { return m->mod_op & ~LDAP_MOD_BVALUES; }

// A delete brings in no new value, so the checks built on this return early for it.
bool isUpdate(const LDAPMod* m) { return opOf(m) == LDAP_MOD_ADD || opOf(m) == LDAP_MOD_REPLACE; }

}  // namespace

// The result is a truth value, not a result code: 1 for present, 0 for absent. Null arguments also
// give 0, so a caller that must tell the two apart has to reject null first, as the checks below
// do.
int confstore::doesModAttributeExists(const char* name, LDAPMod* list) {
  Scope<0x01030700> scope;
  if (!name || !list) {
    CFS_DEBUG(0x01030700, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 0);
  }
  return static_cast<int>(scope.rc = findMod(name, list) ? 1 : 0);
}

LDAPMod* confstore::getModAttribute(const char* name, LDAPMod* list) {
  Scope<0x01030800> scope;
  if (!name || !list) {
    CFS_DEBUG(0x01030800, kError, "Invalid NULL pointer passed through.\n");
    return nullptr;
  }
  return findMod(name, list);
}

// A ladder in which the first matching rule decides: 0 allows, 50 refuses, 80 means the question
// could not be settled. config_back_modify calls it for requesters config_requester_is_root does
// not accept. The DN comparisons are case-sensitive, so dn must already be in normal form.
int confstore::checkIfAdminGroupCanModify(Connection* conn, const char* dn, const char* boundDn,
                                          LDAPMod* list) {
  constexpr unsigned long kId = 0x01030500;
  Scope<kId> scope;
  if (!conn || !dn || !list) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  // What the server loads and the environment it runs in.
  for (const char* t : {"orv-slapdPlugin", "orv-slapdSetenv"})
    if (doesModAttributeExists(t, list)) return static_cast<int>(scope.rc = 50);
  // These entries are closed whatever the change. The exact test on the group's DN has to precede
  // the strstr below, which also matches the group entry itself and would treat it as a member.
  if (strcmp(dn, kAdminGroupDn) == 0 || strcmp(dn, kAuditDn) == 0 || strcmp(dn, kAdminAuditDn) == 0 ||
      strcmp(dn, kPwdPolicyAdminDn) == 0)
    return static_cast<int>(scope.rc = 50);
  if (strcmp(dn, kConfigurationDn) == 0) {
    for (const char* t : {"orv-slapdAdminDN", "orv-slapdAdminPW", "orv-slapdAdminGroupEnabled"})
      if (doesModAttributeExists(t, list)) return static_cast<int>(scope.rc = 50);
    return static_cast<int>(scope.rc = 0);
  }
  if (strstr(dn, kAdminGroupDn)) {
    // The password must be the sole modification of the request. A list that replaces the password
    // and also adds a second attribute has mod_next set and gets 50 as a whole.
    if (list->mod_next || !list->mod_type || strcasecmp(list->mod_type, "orv-slapdAdminPW") != 0)
      return static_cast<int>(scope.rc = 50);
    // The string belongs to this function and is freed below. An owner that cannot be found ends
    // in 80, so the change is not let through on a guess.
    char* owner = getAdminGroupMemberDn(conn, dn);
    if (!owner) return static_cast<int>(scope.rc = 80);
    // A requester without a bound DN counts as a stranger and gets 50.
    int rc = boundDn && strcmp(owner, boundDn) == 0 ? 0 : 50;
    free(owner);
    return static_cast<int>(scope.rc = rc);
  }
  return static_cast<int>(scope.rc = 0);
}

// Counterpart of checkIfAdminGroupCanModify for the root administrator: it limits no attributes,
// but looks for clashes with identities already in use. The lookups run in turn and the first
// nonzero code stops the rest.
int confstore::checkRootAdminModify(CFG* cfg, const char* dn, LDAPMod* list) {
  constexpr unsigned long kId = 0x01030600;
  Scope<kId> scope;
  if (!cfg || !dn || !list) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (strcmp(dn, kConfigurationDn) != 0 && !strstr(dn, kAdminGroupDn)) return static_cast<int>(scope.rc = 0);
  int rc = 0;
  // The entry changed is left out of the comparisons: giving an entry the
  // identity it already holds is no clash.
  if (const char* v = setValue("orv-slapdAdminDN", list)) {
    rc = doesAdminGroupMemberDNExist(cfg, v, dn);
    if (rc == 0) rc = doesReplicationSupplierDNExist(cfg, v, dn);
  }
  if (rc == 0)
    if (const char* v = setValue("orv-slapdKrbAdminDN", list)) {
      // The form is tested before the lookup, so a malformed identity ends in 80 and is never
      // compared.
      if (!isKerberosForm(v)) {
        CFS_DEBUG(kId, kError, "Bad value for Kerberos Admin Group Member DN\n");
        rc = 80;
      } else {
        rc = doesKerberosIDExist(cfg, v, dn);
      }
    }
  if (rc == 0)
    if (const char* v = setValue("orv-slapdDigestAdminUser", list)) rc = doesDigestUserNameExist(cfg, v, dn);
  return static_cast<int>(scope.rc = rc);
}

// Called on every modify that got this far, so a different entry, or a change that does not touch
// the identity, must come back as 0.
int confstore::checkKerberosModify(Operation* op, CFG* cfg, const char* dn, LDAPMod* list) {
  constexpr unsigned long kId = 0x01030D00;
  Scope<kId> scope;
  if (!op || !cfg || !dn || !list) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (strcmp(dn, kKerberosDn) != 0 || !doesModAttributeExists("orv-slapdKrbAdminDN", list))
    return static_cast<int>(scope.rc = 0);
  // Decided before the value is read: a requester other than root gets 50 even if the modification
  // sets no value.
  if (!config_requester_is_root(op)) return static_cast<int>(scope.rc = 50);
  const char* v = setValue("orv-slapdKrbAdminDN", list);
  if (!v) return static_cast<int>(scope.rc = 0);
  if (!isKerberosForm(v)) {
    CFS_DEBUG(kId, kError, "Bad value for Kerberos Root Administrator DN\n");
    return static_cast<int>(scope.rc = 80);
  }
  return static_cast<int>(scope.rc = doesKerberosIDExist(cfg, v, dn));
}

// Same order as checkKerberosModify (entry, right, clash), but with no test of the value's form.
int confstore::checkDigestModify(Operation* op, CFG* cfg, const char* dn, LDAPMod* list) {
  constexpr unsigned long kId = 0x01030E00;
  Scope<kId> scope;
  if (!op || !cfg || !dn || !list) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (strcmp(dn, kDigestDn) != 0 || !doesModAttributeExists("orv-slapdDigestAdminUser", list))
    return static_cast<int>(scope.rc = 0);
  if (!config_requester_is_root(op)) return static_cast<int>(scope.rc = 50);
  const char* v = setValue("orv-slapdDigestAdminUser", list);
  return static_cast<int>(scope.rc = v ? doesDigestUserNameExist(cfg, v, dn) : 0);
}

int confstore::checkReplSupplierModify(CFG* cfg, const char* dn, LDAPMod* list) {
  constexpr unsigned long kId = 0x01030A00;
  Scope<kId> scope;
  if (!cfg || !dn || !list) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  const LDAPMod* m = findMod("orv-slapdMasterDN", list);
  if (!m || !isUpdate(m)) return static_cast<int>(scope.rc = 0);
  const char* v = modValue(m, 0);
  if (!v) {
    CFS_DEBUG(kId, kError, "Missing value for dn.\n");
    return static_cast<int>(scope.rc = 80);
  }
  // Unlike in checkRootAdminModify, the changed entry's DN is not passed along as one to leave
  // out.
  return static_cast<int>(scope.rc = doesAdminGroupMemberDNExist(cfg, v));
}

// Verifies the new password against the stored one, then clears times recorded for the account.
// config_back_modify runs it after the other checks, so a change they refuse leaves that record
// alone. Null arguments give 1 here, not 80.
int confstore::checkAdminPolicyModify(Operation* op, CFG* cfg, const char* dn, LDAPMod* list) {
  constexpr unsigned long kId = 0x01030100;
  if (!op || !cfg || !dn || !list) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return 1;
  }
  // Selects the pair of attributes and the search used below: administrator password and DN, or
  // master password and DN.
  const bool admin = strcmp(dn, kConfigurationDn) == 0 || strstr(dn, kAdminGroupDn);
  LDAPMod* m = getModAttribute("orv-slapdAdminPW", list);
  if (!m) m = getModAttribute("orv-slapdMasterPW", list);
  if (!m || !isUpdate(m)) return 0;
  // The stored password in the clear, for the comparison with the new one;
  // it stays in this function's memory.
  cfg_set_option(cfg, CFG_OPT_STORED_PASSWORDS, nullptr);
  CFGMessage* res = nullptr;
  const char* pwAttr = admin ? "orv-slapdAdminPW" : "orv-slapdMasterPW";
  const char* dnAttr = admin ? "orv-slapdAdminDN" : "orv-slapdMasterDN";
  char* attrs[] = {const_cast<char*>(pwAttr), const_cast<char*>(dnAttr), nullptr};
  int rc = 0;
  if (admin) {
    char filter[] = "orv-slapdAdminPW";
    rc = cfg_search_s(cfg, dn, CFG_SCOPE_BASE, filter, attrs, 0, &res);
  } else {
    char repl[] = "objectclass=orv-slapdReplication";
    rc = cfg_search_s(cfg, dn, CFG_SCOPE_BASE, repl, attrs, 0, &res);
    if (rc == 0 && cfg_count_entries(cfg, res) < 1) {
      cfg_msgfree(res);
      // Keeps the later cfg_msgfree from freeing the first result again should the second search
      // leave res untouched.
      res = nullptr;
      char supplier[] = "objectclass=orv-slapdSupplier";
      rc = cfg_search_s(cfg, dn, CFG_SCOPE_BASE, supplier, attrs, 0, &res);
    }
  }
  // Nothing returns between the two option calls, so the handle is switched back even when a
  // search failed. An early return added there would leave it handing out clear passwords.
  cfg_set_option(cfg, CFG_OPT_STORED_PASSWORDS, reinterpret_cast<void*>(1));
  // A search can succeed and match nothing; the code below needs an entry to read from.
  if (rc == 0 && cfg_count_entries(cfg, res) < 1) rc = 32;
  char* stored = nullptr;
  char* identity = nullptr;
  char* newPw = nullptr;
  if (rc == 0) {
    CFGMessage* e = cfg_first_entry(cfg, res);
    char** pw = cfg_get_values(cfg, e, pwAttr);
    if (!pw) {
      CFS_DEBUG(kId, kError, "Error - no password value\n");
      rc = cfg_get_errno(cfg) ? cfg_get_errno(cfg) : 16;
    }
    char** who = rc == 0 ? cfg_get_values(cfg, e, dnAttr) : nullptr;
    if (rc == 0 && !who) {
      CFS_DEBUG(kId, kError, "Error - no dn value\n");
      rc = cfg_get_errno(cfg) ? cfg_get_errno(cfg) : 16;
    }
    if (rc == 0) {
      // Copies are taken because the value arrays are released before the password is verified. An
      // empty array counts as an empty string.
      stored = strdup(pw[0] ? pw[0] : "");
      identity = strdup(who[0] ? who[0] : "");
      if (!stored || !identity) rc = 90;
    }
    if (pw) {
      // explicit_bzero, since a compiler may drop a plain memset on memory about to be freed.
      for (char** p = pw; *p; ++p) explicit_bzero(*p, strlen(*p));
      cfg_value_free(pw);
    }
    cfg_value_free(who);
  }
  cfg_msgfree(res);
  const char* given = rc == 0 ? modValue(m, 0) : nullptr;
  // A private copy can be wiped afterwards without touching the request's own list, which
  // config_back_modify still has to write and free.
  if (rc == 0 && given && !(newPw = strdup(given))) rc = 90;
  if (rc == 0 && newPw) {
    rc = verify_admin_password(newPw, stored, op);
    if (rc == 0) {
      const bool lockout = pwdIsAdminPasswordLockoutOn() != 0;
      // An identity with no recorded state has nothing to clear, and rc stays 0.
      if (pwdAdminState* state = findAdminPWDPAttrib(identity)) {
        rc = pwdAdminRemoveTimes(1, state);
        if (rc == 0 || rc == PWD_ADMIN_NOTHING) {
          if (lockout) {
            int isLocked = 0;
            rc = pwdIsAdminAccountLocked(&isLocked, state);
            // The second removal happens just when lockout is on and the account is found locked.
            if ((rc == 0 || rc == PWD_ADMIN_NOTHING) && isLocked) rc = pwdAdminRemoveTimes(2, state);
          }
        }
        // Having nothing to remove is no failure. Left as it is, the code would make
        // config_back_modify skip the write.
        if (rc == PWD_ADMIN_NOTHING) rc = 0;
      }
    }
  }
  if (stored) explicit_bzero(stored, strlen(stored));
  if (newPw) explicit_bzero(newPw, strlen(newPw));
  free(stored);
  free(newPw);
  free(identity);
  return rc;
}
