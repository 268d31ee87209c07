// The password policy around add, modify, modify-DN and delete: the
// checks before the update (change after reset, safe modify, own change,
// minimum age, history, quality) and the bookkeeping after it (changed
// time, history, clears, reset and lock flags, explicit state, deletion).
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "security/include/pwd_format.h"
#include "store/access/ppolicy_sql.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"

using pwdsql::mod_first;
using pwdsql::mod_is_add;
using pwdsql::mod_is_delete;
using pwdsql::mod_is_replace;

namespace {

const int kConstraint = 19;
const int kUnwilling = RDBM_LDAP_UNWILLING_TO_PERFORM;
const int kBv = LDAP_MOD_BVALUES;

// Maps the store's "no row" result to a plain yes or no. Most callers treat a missing state row as
// a normal answer and not as a failure.
bool absent(int rc) { return rc == PWD_RESULT_NO_ROW; }
bool is_type(const LDAPMod* m, const char* t) { return m->mod_type && strcasecmp(m->mod_type, t) == 0; }
bool is_true(const std::string& v) { return strcasecmp(v.c_str(), "true") == 0; }

// The requester's EID (0 when the requester has no entry in the store).
int requester_eid(_RDBMRequest* req, unsigned long* eid) {
  *eid = 0;
  int rc = pwdGetEIDFromDN(pwdsql::requester_dn(req), req, eid);
  return absent(rc) ? 0 : rc;
}

// Whether the requester must change a reset password first. 0 or a code.
int requester_reset(_RDBMRequest* req, unsigned long eid, bool* reset) {
  *reset = false;
  // An EID of 0 means the requester has no entry here, so there can be no reset row to look up.
  if (eid == 0) return 0;
  int v = 0;
  int rc = pwdIsPasswordResetOn(req, eid, &v);
  // The presence of a row is the flag: a result of 0 sets reset, and the value returned in v is
  // not looked at. Clearing the flag elsewhere therefore means removing the row.
  if (rc == 0) *reset = true;
  return absent(rc) ? 0 : rc;
}

bool in_server(const _RDBMRequest* req) { return req->be && req->be->be_caller == BE_CALLER_SERVER; }

// The administrative control of the request.
bool admin_control(const _RDBMRequest* req) { return req->op && req->op->o_admin_group_mark != 0; }
// The request arrived from another server (its change carries an origin).
bool origin_restricted(const _RDBMRequest* req) {
  // A null connection, an empty origin and the word "local" in any letter case count as a local
  // request. Any other origin text makes the request restricted, which limits the explicit state
  // it may write.
  const char* o = req->conn ? req->conn->c_repl_origin : nullptr;
  return o && *o && strcasecmp(o, "local") != 0;
}

// Appends one state change to the list that goes out with the update, so that it mirrors what was
// done to the local rows. A null value together with LDAP_MOD_DELETE stands for removing the whole
// attribute. Without replication or without a list it does nothing and reports success.
int note(int replicate, LDAPMod** mods, const char* type, const char* value, int op) {
  if (!replicate || !mods) return 0;
  return pwdAddValuetoMods(type, value, op | kBv, mods);
}

// Removes every row of one state attribute; no row counts as done.
int remove_all(_RDBMRequest* req, unsigned long eid, int index) {
  int rc = pwdRemoveTimes(req, eid, index, 0, nullptr);
  return absent(rc) ? 0 : rc;
}

}  // namespace

// Decides from the user type bits whether the policy applies to the requester. Either of the two
// lowest bits is enough, while 0x20 and 0x04 count only together: 0x01 and 0x24 give true, 0x04 or
// 0x20 alone gives false. A null operation is not subject to the policy.
bool pwd_requester_subject(const Operation* op) {
  if (!op) return false;
  const int f = op->o_user_type;
  return (f & 0x3) != 0 || (f & 0x24) == 0x24;
}

// Walks the whole change list and sets found to 1 if any change names the password, whatever its
// operation. An empty list gives 0.
int pwdCheckForPassword(LDAPMod* mods, int* found) {
  if (!found) return RDBM_LDAP_OTHER;
  *found = 0;
  for (LDAPMod* m = mods; m; m = m->mod_next)
    if (is_type(m, "USERPASSWORD")) *found = 1;
  return 0;
}

int pwdCheckForPasswordInEntry(entry* e, int* found) {
  if (!found) return RDBM_LDAP_OTHER;
  *found = e && attr_find(e, "userPassword", 0, nullptr) ? 1 : 0;
  return 0;
}

// Returns 20 as soon as a second password value exists, and 0 for no entry, no attribute or a
// single value.
int pwdCheckForMultiplePasswords(entry* e) {
  attr* a = e ? attr_find(e, "userPassword", 0, nullptr) : nullptr;
  return a && a->a_vals && a->a_vals[0] && a->a_vals[1] ? 20 : 0;
}

// Runs the reset check first and the quality check second. The return value is the LDAP result,
// while code carries the policy reason; both outputs are zeroed up front, so an early return of 0
// leaves no stale reason.
int pwdPreaddProcess(_RDBMRequest* req, entry* e, int* code, int* value) {
  if (!req || !code || !value) return RDBM_LDAP_OTHER;
  *code = *value = 0;
  if (!pwd_requester_subject(req->op)) return 0;
  // The requester's entry and reset row are read only when the policy demands a change after
  // reset, which saves the lookups otherwise.
  if (pwdMustReset()) {
    unsigned long eid = 0;
    bool reset = false;
    if (int rc = requester_eid(req, &eid)) return rc;
    if (int rc = requester_reset(req, eid, &reset)) return rc;
    if (reset) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "add failed, password must be changed after reset...\n");
      *code = PWD_CODE_CHANGE_AFTER_RESET;
      return kUnwilling;
    }
  }
  const berval* pw = pwdsql::first_value(e, "userPassword");
  if (!pw) return 0;
  const int mode = pwdIsSyntaxCheckingOn();
  if (!mode) return 0;
  // An add has no earlier password, so the old password argument is null with length 0, unlike the
  // call in pwdPremodifyProcess.
  return pwdValidatePassword(e, pw->bv_val, static_cast<int>(pw->bv_len), code, mode, 0, nullptr, 0);
}

// Checks run in a fixed order: safe modify, change after reset, own change, minimum age, history,
// quality. The first one that fails sets code and ends the modify. A change that leaves the
// password alone stops after the reset check. The history step also trims surplus rows, so this is
// not a read-only test.
int pwdPremodifyProcess(_RDBMRequest* req, LDAPMod* mods, LDAPMod** historyMods, entry* e, int passwordModified,
                        int* code, int* value, int replicate) {
  if (!req || !code || !value || !e) return RDBM_LDAP_OTHER;
  *code = *value = 0;
  const bool self = pwdsql::same_dn(e->e_dn, pwdsql::requester_dn(req));
  if (!pwd_requester_subject(req->op)) return 0;
  unsigned long requester = 0;
  if (int rc = requester_eid(req, &requester)) return rc;
  attr* stored = attr_find(e, "userPassword", 0, nullptr);

  // Safe modify: the old password must be deleted by value.
  std::string oldPassword;
  bool haveOld = false;
  if (passwordModified) {
    const bool safe = pwdIsSafeModifyOn() != 0;
    // The code is preset to the failure and serves as a marker: only a matching old password in
    // the loop below sets it back to PWD_CODE_NONE. With safe modify off it stays 0.
    if (safe) *code = PWD_CODE_MUST_SUPPLY_OLD;
    // The search runs even when safe modify is off, because a verified old password is also handed
    // to the quality check at the end. It stops at the first match.
    for (LDAPMod* m = mods; m && !haveOld; m = m->mod_next) {
      if (!is_type(m, "USERPASSWORD") || !mod_is_delete(m) || !stored || !stored->a_vals) continue;
      bool has = false;
      const std::string given = mod_first(m, &has);
      if (!has) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "pwdPermodifyProcess() - current_mod value is NULL - Existing password not "
                                     "supplied.  mod_del failed\n");
        // A delete without a value names no old password, so it proves nothing. The loop goes on,
        // since a later change in the list may still supply one.
        continue;
      }
      // The supplied value is tried against each stored value, and verify_password answers 0 for a
      // match. Any one match is enough.
      for (berval** v = stored->a_vals; *v; ++v)
        if (verify_password(given.data(), static_cast<int>(given.size()), (*v)->bv_val,
                            static_cast<int>((*v)->bv_len), 0, g_DirKeyData) == 0) {
          *code = PWD_CODE_NONE;
          oldPassword = given;
          haveOld = true;
          break;
        }
    }
    if (safe && *code == PWD_CODE_MUST_SUPPLY_OLD) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "modify password failed, old password not supplied...\n");
      return kUnwilling;
    }
  }

  bool reset = false;
  // This is the flag of the requester, not of the entry being changed. It is kept for the minimum
  // age check further down.
  if (int rc = requester_reset(req, requester, &reset)) return rc;
  if (pwdMustReset() && reset) {
    // A requester under reset may do one thing only: change the password of their own entry.
    // Replacing userPassword there passes, but adding another attribute in the same request, or
    // touching another entry, gets the whole request refused.
    bool other = !self;
    for (LDAPMod* m = mods; m && !other; m = m->mod_next)
      if (!is_type(m, "USERPASSWORD")) other = true;
    if (other) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "modify failed, password must be changed after reset...\n");
      *code = PWD_CODE_CHANGE_AFTER_RESET;
      return kUnwilling;
    }
  }
  if (!passwordModified) return 0;
  if (!pwdIsAllowUserChangeOn() && self) {
    *code = PWD_CODE_MOD_NOT_ALLOWED;
    return kUnwilling;
  }

  // Minimum age.
  TIMESTAMP_STRUCT changed{};
  // The age is that of the target entry's password. A missing changed time means the age is
  // unknown, and the check is then skipped instead of failing the modify.
  int rc = pwdGetTimeAttribute(req, e->e_id, &changed, "PWDCHANGEDTIME");
  if (rc && !absent(rc)) return rc;
  const long minAge = pwdGetMinAge();
  // A requester who has been told to change a reset password is exempt, otherwise the minimum age
  // would block the very change the policy asks for.
  if (rc == 0 && minAge != 0 && !reset) {
    char now[PWD_TIME_BUF];
    TIMESTAMP_STRUCT* ts = nullptr;
    if (pwdGetCurrentTime(now, &ts, 0)) return RDBM_LDAP_OTHER;
    long age = 0;
    pwdGetTimeDifference(ts, &changed, &age);
    free(ts);
    // The limit itself is allowed: with a minimum of 600, an age of 599 is refused and 600 passes.
    if (age < minAge) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "modify password failed, password too young...\n");
      *code = PWD_CODE_TOO_YOUNG;
      return kConstraint;
    }
  }

  const berval* pw = pwdsql::new_password(mods);
  const std::string newPassword = pw ? std::string(pw->bv_val, pw->bv_len) : std::string();
  const int inHistory = pwdGetInHistory();
  if (inHistory > 0) {
    // Without a new value there is nothing to compare, and the quality check below would be
    // skipped for the same reason.
    if (!pw) return 0;
    // The current password is compared first, so setting the same password again counts as reuse
    // even when no history rows exist yet.
    for (berval** v = stored ? stored->a_vals : nullptr; v && *v; ++v)
      if (verify_password(newPassword.data(), static_cast<int>(newPassword.size()), (*v)->bv_val,
                          static_cast<int>((*v)->bv_len), 0, g_DirKeyData) == 0) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "modify password failed, password in history...\n");
        *code = PWD_CODE_IN_HISTORY;
        return kConstraint;
      }
    int n = 0;
    rc = pwdGetNumberofAttributes(req, e->e_id, &n, "PWDHISTORY", 0, nullptr);
    if (rc && !absent(rc)) return rc;
    std::vector<char> oldest(PWD_VALUE_BUF + 1);
    // Brings the stored rows down to the configured count before comparing, oldest first. With a
    // limit of 5 and 7 rows, two are removed and n ends at 5. A failure to read or delete a row
    // ends the trimming but not the modify.
    while (n > inHistory) {
      if (pwdGetOldestHistory(req, e->e_id, "PWDHISTORY", oldest.data(), n) != 0) break;
      // Each trimmed value is also recorded as a delete by value, so that the replicated history
      // loses the same row.
      if (replicate && historyMods) {
        if (int e2 = pwdAddValuetoMods("PWDHISTORY", oldest.data(), LDAP_MOD_DELETE | kBv, historyMods)) return e2;
      }
      if (pwdDeletePasswordHistoryEntry(req, e->e_id, "PWDHISTORY", oldest.data()) != 0) break;
      --n;
    }
    if (n > 0 && pwdCheckHistoryData(req, e->e_id, inHistory, nullptr, newPassword.data(),
                                     static_cast<int>(newPassword.size())) == kConstraint) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "modify password failed, password in history...\n");
      *code = PWD_CODE_IN_HISTORY;
      return kConstraint;
    }
  }
  const int mode = pwdIsSyntaxCheckingOn();
  // The old password is passed on only if it matched a stored value above; otherwise the check
  // gets null and length 0.
  if (mode && pw)
    return pwdValidatePassword(e, newPassword.data(), static_cast<int>(newPassword.size()), code, mode, 1,
                               haveOld ? oldPassword.data() : nullptr, static_cast<int>(oldPassword.size()));
  return 0;
}

// A delete has no code output for its caller, so the reason for a refusal is attached to the
// operation here as a response control. The rule applies only to requests whose backend caller is
// the server itself.
int pwdPreDeleteProcess(_RDBMRequest* req) {
  if (!req) return RDBM_LDAP_OTHER;
  if (!pwd_requester_subject(req->op) || !pwdMustReset() || !in_server(req)) return 0;
  unsigned long eid = 0;
  bool reset = false;
  if (int rc = requester_eid(req, &eid)) return rc;
  if (int rc = requester_reset(req, eid, &reset)) return rc;
  if (!reset) return 0;
  // Only a client that asked for the control gets one.
  if ((req->op && rdbm_find_control(req->op->o_ctrls, PWD_POLICY_CONTROL_OID))) {
    BerElement* ber = nullptr;
    if (pwdCreatePolicyBer(&ber, PWD_CODE_CHANGE_AFTER_RESET, 0) == 0) {
      pwdUpdateControlsInOp(req->op, &ber);
      // A buffer still set after the call above has not been taken over, so it is released here.
      if (ber) ber_free(ber, 1);
    }
  }
  return kUnwilling;
}

// Renaming follows the same rule as deleting: refused while the requester still has to change a
// reset password.
int pwdPreModRDNProcess(_RDBMRequest* req) { return pwdPreDeleteProcess(req); }

// ---- After updates ----

int pwdPostaddProcess(_RDBMRequest* req, unsigned long eid, int replicate, LDAPMod** mods) {
  char now[PWD_TIME_BUF];
  if (pwdGetCurrentTime(now, nullptr, 0)) return RDBM_LDAP_OTHER;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "set the pwdchangedtime...\n");
  // The row is written first and noted second, with the same time string, so the local and the
  // replicated changed time agree.
  if (int rc = pwdSetTimeStamp(req, eid, "PWDCHANGEDTIME", now, PWD_TS_INSERT)) return rc;
  if (int rc = note(replicate, mods, "PWDCHANGEDTIME", now, LDAP_MOD_ADD)) return rc;
  if (!pwdMustReset()) return 0;
  // Under this policy a password set by an add is treated like a reset one, so the new user has to
  // change it.
  if (int rc = pwdSetPasswordResetOn(req, eid, 1)) return rc;
  return note(replicate, mods, "PWDRESET", "true", LDAP_MOD_ADD);
}

namespace {

// Inserts the first (or every) value of m as times of attr.
int insert_times(_RDBMRequest* req, unsigned long eid, const char* attr, const LDAPMod* m, bool every) {
  // Values come in two layouts, told apart by the kBv bit of the operation: counted buffers or
  // plain strings. Each is turned into a string first, since the store calls take terminated text.
  // With every false, three values still give one row.
  const int n = pwdsql::mod_value_count(m);
  for (int i = 0; i < n && (every || i == 0); ++i) {
    std::string v = (m->mod_op & kBv) ? std::string(m->mod_bvalues[i]->bv_val, m->mod_bvalues[i]->bv_len)
                                      : std::string(m->mod_values[i]);
    if (int rc = pwdSetTimeStamp(req, eid, attr, v.c_str(), PWD_TS_INSERT)) return rc;
  }
  return 0;
}

int insert_history(_RDBMRequest* req, unsigned long eid, const LDAPMod* m) {
  const int n = pwdsql::mod_value_count(m);
  for (int i = 0; i < n; ++i) {
    std::string v = (m->mod_op & kBv) ? std::string(m->mod_bvalues[i]->bv_val, m->mod_bvalues[i]->bv_len)
                                      : std::string(m->mod_values[i]);
    // The first value that fails ends the loop; the ones before it are already inserted.
    if (int rc = pwdInsertPasswordHistory(req, eid, "PWDHISTORY", v.c_str(), nullptr, 1)) return rc;
  }
  return 0;
}

// The position found here is the PWD_IDX_ number the callers branch on. A null or unknown type
// gives -1, which matches no branch, so such a change is passed over without an error.
int index_of(const char* type) {
  for (int i = 0; i < PWD_ATTR_COUNT; ++i)
    if (type && strcasecmp(type, PWD_ATTR_NAMES[i]) == 0) return i;
  return -1;
}

}  // namespace

// Stores state values that came explicitly with an add. The changed time and a true reset flag are
// always taken, while the warning, lock, failure, grace and history values depend on permitted.
int pwdPostaddProcessPWDMods(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods) {
  if (!req) return RDBM_LDAP_OTHER;
  const bool restricted = origin_restricted(req);
  bool changedSent = false;
  // The list is scanned once in advance because the changed time may stand after the attributes
  // whose acceptance depends on it.
  for (LDAPMod* m = stateMods; m; m = m->mod_next)
    if (is_type(m, "PWDCHANGEDTIME")) changedSent = true;
  // A restricted request may set the other attributes only with the administrative control or when
  // it also brings a changed time. Without either they are skipped silently and the call still
  // succeeds.
  const bool permitted = !restricted || admin_control(req) || changedSent;
  for (LDAPMod* m = stateMods; m; m = m->mod_next) {
    int rc = 0;
    const int i = index_of(m->mod_type);
    if (i == PWD_IDX_CHANGEDTIME) {
      rc = insert_times(req, eid, "PWDCHANGEDTIME", m, false);
    } else if ((i == PWD_IDX_EXPIRATIONWARNED || i == PWD_IDX_ACCOUNTLOCKEDTIME) && permitted) {
      rc = insert_times(req, eid, PWD_ATTR_NAMES[i], m, false);
    } else if ((i == PWD_IDX_FAILURETIME || i == PWD_IDX_GRACEUSETIME) && permitted) {
      rc = insert_times(req, eid, PWD_ATTR_NAMES[i], m, true);
    } else if (i == PWD_IDX_HISTORY && permitted) {
      rc = insert_history(req, eid, m);
    } else if (i == PWD_IDX_RESET && is_true(mod_first(m))) {
      rc = pwdSetPasswordResetOn(req, eid, 1);
    }
    if (rc) return rc;
  }
  // A local add that sent no changed time gets the current one, but only if no row exists, so a
  // time already written by pwdPostaddProcess is kept.
  if (!restricted && !changedSent) {
    TIMESTAMP_STRUCT t{};
    int rc = pwdGetTimeAttribute(req, eid, &t, "PWDCHANGEDTIME");
    if (absent(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "creating pwdchangedtime if none exists...\n");
      char now[PWD_TIME_BUF];
      if (pwdGetCurrentTime(now, nullptr, 0)) return RDBM_LDAP_OTHER;
      return pwdSetTimeStamp(req, eid, "PWDCHANGEDTIME", now, PWD_TS_INSERT);
    }
    return rc;
  }
  return 0;
}

int pwdPostaddProcessPWDLockMod(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods) {
  // Only a true value acts. A new entry has no lock row, so there is nothing to undo for any other
  // value.
  for (LDAPMod* m = stateMods; m; m = m->mod_next)
    if (is_type(m, "ORV-PWDACCOUNTLOCKED") && is_true(mod_first(m)))
      if (int rc = pwdSetAccountLockedOn(req, eid)) return rc;
  return 0;
}

// Resets the policy state after a password change. Each step alters the local rows and then notes
// the same change in stateList, and the first real error ends the run with the earlier steps
// already applied.
int pwdPostmodifyProcess(_RDBMRequest* req, LDAPMod* mods, entry* e, int replicate, LDAPMod** stateList) {
  if (!req || !e) return RDBM_LDAP_OTHER;
  const unsigned long eid = e->e_id;
  const bool self = pwdsql::same_dn(e->e_dn, pwdsql::requester_dn(req));
  const berval* pw = pwdsql::new_password(mods);
  char now[PWD_TIME_BUF];
  if (pwdGetCurrentTime(now, nullptr, 0)) return RDBM_LDAP_OTHER;
  const long maxAge = pwdGetMaxAge(), minAge = pwdGetMinAge();
  int rc;
  if (!pw) {
    // The password was deleted.
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "removed pwdchangedtime for deleted password...\n");
    if ((rc = remove_all(req, eid, PWD_IDX_CHANGEDTIME))) return rc;
    if ((rc = note(replicate, stateList, "PWDCHANGEDTIME", nullptr, LDAP_MOD_DELETE))) return rc;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "set or update pwdchangedtime for password...\n");
  TIMESTAMP_STRUCT changed{};
  rc = pwdGetTimeAttribute(req, eid, &changed, "PWDCHANGEDTIME");
  if (absent(rc)) {
    if ((rc = pwdSetTimeStamp(req, eid, "PWDCHANGEDTIME", now, PWD_TS_INSERT))) return rc;
    if ((rc = note(replicate, stateList, "PWDCHANGEDTIME", now, LDAP_MOD_ADD))) return rc;
  } else if (rc) {
    return rc;
  } else if (minAge != 0 || maxAge != 0) {
    if ((rc = pwdSetTimeStamp(req, eid, "PWDCHANGEDTIME", now, PWD_TS_UPDATE_OR_INSERT))) return rc;
    if ((rc = note(replicate, stateList, "PWDCHANGEDTIME", now, LDAP_MOD_REPLACE))) return rc;
  }
  if (const int inHistory = pwdGetInHistory()) {
    rc = pwdUpdateHistory(req, eid, e, inHistory, replicate, stateList);
    if (rc && !absent(rc)) return rc;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "removing pwdfailuretimes...\n");
  if ((rc = remove_all(req, eid, PWD_IDX_FAILURETIME))) return rc;
  if ((rc = note(replicate, stateList, "PWDFAILURETIME", nullptr, LDAP_MOD_DELETE))) return rc;
  // Someone else setting a new password puts the entry under reset; a change by the owner lifts
  // it. The row is inserted only if none exists, but the flag is noted for replication either way.
  if (!self && pw && pwdMustReset()) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "setting password reset flag...\n");
    int v = 0;
    rc = pwdIsPasswordResetOn(req, eid, &v);
    if (absent(rc)) rc = pwdSetPasswordResetOn(req, eid, 1);
    if (rc) return rc;
    if ((rc = note(replicate, stateList, "PWDRESET", "true", LDAP_MOD_ADD))) return rc;
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "removing password reset flag...\n");
    if ((rc = remove_all(req, eid, PWD_IDX_RESET))) return rc;
    if (req->conn) req->conn->c_pwd_reset = 0;
    if ((rc = note(replicate, stateList, "PWDRESET", nullptr, LDAP_MOD_DELETE))) return rc;
  }
  // Each row pairs the index used for the local removal with the name used for replication, so the
  // two must be kept in step. The administrative lock is not listed: a password change does not
  // lift it.
  const struct {
    int index;
    const char* name;
    const char* line;
  } clears[] = {{PWD_IDX_ACCOUNTLOCKEDTIME, "PWDACCOUNTLOCKEDTIME", "clear account locked time...\n"},
                {PWD_IDX_GRACEUSETIME, "PWDGRACEUSETIME", "remove pwdGraceUseTimes...\n"},
                {PWD_IDX_EXPIRATIONWARNED, "PWDEXPIRATIONWARNED", "remove pwdExpirationWarned times...\n"}};
  for (const auto& c : clears) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s", c.line);
    if ((rc = remove_all(req, eid, c.index))) return rc;
    if ((rc = note(replicate, stateList, c.name, nullptr, LDAP_MOD_DELETE))) return rc;
  }
  return 0;
}

namespace {

// The values of a delete converted to timestamps; false with rc set when
// one does not convert.
bool each_time(const LDAPMod* m, std::vector<TIMESTAMP_STRUCT>* out, int* rc) {
  const int n = pwdsql::mod_value_count(m);
  for (int i = 0; i < n; ++i) {
    std::string v = (m->mod_op & kBv) ? std::string(m->mod_bvalues[i]->bv_val, m->mod_bvalues[i]->bv_len)
                                      : std::string(m->mod_values[i]);
    pwdsql::TimeValue t(v.c_str());
    // A missing timestamp is the sign of failure. The conversion's own code may still be 0, so
    // RDBM_LDAP_OTHER stands in to keep the caller from seeing success.
    if (!t.ts) {
      *rc = t.rc ? t.rc : RDBM_LDAP_OTHER;
      return false;
    }
    out->push_back(*t.ts);
  }
  return true;
}

// Delete, replace and add of a time attribute; every: all values count
// (failure and grace times), else the first.
int apply_time_mod(_RDBMRequest* req, unsigned long eid, int index, const LDAPMod* m, bool every) {
  const char* attr = PWD_ATTR_NAMES[index];
  bool has = false;
  const std::string first = mod_first(m, &has);
  int rc = 0;
  if (mod_is_delete(m)) {
    // A delete without values means the whole attribute, as in any LDAP modify.
    if (!has) return remove_all(req, eid, index);
    std::vector<TIMESTAMP_STRUCT> times;
    // All values are converted before the first row is removed. If the second of two is malformed,
    // the first is not deleted either.
    if (!each_time(m, &times, &rc)) return rc;
    for (size_t i = 0; i < times.size() && (every || i == 0); ++i) {
      rc = pwdRemoveTimes(req, eid, index, 1, &times[i]);
      // A time that is not stored counts as already removed, so repeating the same delete
      // succeeds.
      if (rc && !absent(rc)) return rc;
    }
    return 0;
  }
  if (mod_is_replace(m)) {
    // Replacing with no values is LDAP's way of removing an attribute, so it ends like a delete
    // without values.
    if (!has) return remove_all(req, eid, index);
    return pwdSetTimeStamp(req, eid, attr, first.c_str(), PWD_TS_UPDATE_OR_INSERT);
  }
  if (!has) return 0;
  return insert_times(req, eid, attr, m, every);
}

}  // namespace

// Applies explicit state changes in list order. Changes that are not permitted are skipped without
// an error, and a missing row counts as success.
int pwdPostmodifyProcessPWDMods(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods, int passwordModified) {
  if (!req) return RDBM_LDAP_OTHER;
  const bool restricted = origin_restricted(req);
  // In a restricted request a changed time in the list is taken as proof that the password changed
  // at the origin, even if this request holds no password change.
  if (restricted)
    for (LDAPMod* m = stateMods; m; m = m->mod_next)
      if (is_type(m, "PWDCHANGEDTIME")) passwordModified = 1;
  // Deleting state is allowed more widely than writing it. If a restricted request without the
  // control brings a changed time, a delete of PWDFAILURETIME is applied, but an add of
  // PWDGRACEUSETIME is passed over.
  const bool deletePermitted = !restricted || passwordModified || admin_control(req);
  const bool writePermitted = !restricted || admin_control(req);
  for (LDAPMod* m = stateMods; m; m = m->mod_next) {
    const int i = index_of(m->mod_type);
    const bool del = mod_is_delete(m);
    bool has = false;
    const std::string first = mod_first(m, &has);
    int rc = 0;
    switch (i) {
      case PWD_IDX_CHANGEDTIME: rc = apply_time_mod(req, eid, i, m, false); break;
      case PWD_IDX_EXPIRATIONWARNED:
      case PWD_IDX_ACCOUNTLOCKEDTIME:
        if (del ? deletePermitted : writePermitted) rc = apply_time_mod(req, eid, i, m, false);
        break;
      case PWD_IDX_FAILURETIME:
      case PWD_IDX_GRACEUSETIME:
        if (del ? deletePermitted : writePermitted) rc = apply_time_mod(req, eid, i, m, true);
        break;
      case PWD_IDX_HISTORY:
        if (del) {
          if (!has) {
            rc = remove_all(req, eid, i);
          } else {
            const int n = pwdsql::mod_value_count(m);
            for (int k = 0; k < n && !rc; ++k) {
              std::string v = (m->mod_op & kBv) ? std::string(m->mod_bvalues[k]->bv_val, m->mod_bvalues[k]->bv_len)
                                                : std::string(m->mod_values[k]);
              rc = pwdDeletePasswordHistoryEntry(req, eid, "PWDHISTORY", v.c_str());
              // A history value that is already gone must not end the loop, so the result is
              // cleared and the remaining values are still deleted.
              if (absent(rc)) rc = 0;
            }
          }
        } else if (mod_is_add(m) && writePermitted) {
          rc = insert_history(req, eid, m);
        }
        break;
      case PWD_IDX_RESET: {
        // Reduces the three operations to setting or clearing the flag. A replace always decides:
        // true sets it, anything else or no value clears it. An add without a value counts as
        // true, and an add of another value leaves the flag as it is.
        bool set;
        if (del) {
          set = false;
          if (has && !is_true(first)) break;  // deleting the value "false" leaves the flag
        } else if (mod_is_replace(m)) {
          set = has && is_true(first);
        } else {
          set = !has || is_true(first);
          if (!set) break;
        }
        if (set) {
          int v = 0;
          rc = pwdIsPasswordResetOn(req, eid, &v);
          // Inserted only when no row exists, so setting the flag twice does not store it twice.
          if (absent(rc)) rc = pwdSetPasswordResetOn(req, eid, 1);
        } else {
          rc = remove_all(req, eid, i);
        }
        break;
      }
      default: break;
    }
    if (rc && !absent(rc)) return rc;
  }
  return 0;
}

// Applies changes to the administrative lock, which is kept apart from the lock time set through
// PWDACCOUNTLOCKEDTIME.
int pwdPostmodifyProcessPWDLockMod(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods) {
  if (!req) return RDBM_LDAP_OTHER;
  // Only a requester outside the policy who also sends the administrative control clears the lock
  // time along with the administrative lock.
  const bool clearTime = !pwd_requester_subject(req->op) && admin_control(req);
  for (LDAPMod* m = stateMods; m; m = m->mod_next) {
    if (!is_type(m, "ORV-PWDACCOUNTLOCKED")) continue;
    bool has = false;
    const std::string first = mod_first(m, &has);
    int rc = 0;
    auto unlock = [&]() {
      int r = remove_all(req, eid, PWD_IDX_ADMINLOCK);
      if (!r && clearTime) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "clear account locked time...\n");
        r = remove_all(req, eid, PWD_IDX_ACCOUNTLOCKEDTIME);
      }
      return r;
    };
    // An existing lock row is left alone, and a read error is returned instead of being taken for
    // "not locked".
    auto lock = [&]() {
      int v = 0;
      int r = pwdIsAccountLockedOn(req, eid, &v);
      return absent(r) ? pwdSetAccountLockedOn(req, eid) : r;
    };
    if (mod_is_delete(m)) {
      // Deleting the attribute, or its value "true", unlocks the account. Deleting another value
      // leaves the administrative lock and at most clears the lock time.
      if (!has || is_true(first)) {
        rc = unlock();
      } else if (clearTime) {
        rc = remove_all(req, eid, PWD_IDX_ACCOUNTLOCKEDTIME);
      }
    } else if (mod_is_replace(m)) {
      if (has) rc = is_true(first) ? lock() : unlock();
    } else if (has && is_true(first)) {
      rc = lock();
    }
    if (rc && !absent(rc)) return rc;
  }
  return 0;
}

int pwdDeleteEntryProcess(_RDBMRequest* req, unsigned long eid) {
  // Covers the administrative lock too, since no state row may outlive its entry and be left under
  // its EID.
  static const int order[] = {PWD_IDX_CHANGEDTIME,     PWD_IDX_HISTORY,           PWD_IDX_FAILURETIME,
                              PWD_IDX_RESET,           PWD_IDX_GRACEUSETIME,      PWD_IDX_EXPIRATIONWARNED,
                              PWD_IDX_ACCOUNTLOCKEDTIME, PWD_IDX_ADMINLOCK};
  for (int i : order) {
    int rc = pwdRemoveTimes(req, eid, i, 0, nullptr);
    // A result of 92 is passed over like a missing row, so the remaining attributes are still
    // cleared.
    if (rc && !absent(rc) && rc != 92) return rc;
  }
  return 0;
}

// Gives every entry that has a password but no changed time the current time, in a single
// statement. Running it again leaves existing times alone.
int pwdInitChangedTimes(_Backend* be, _RDBMRequest* req) {
  if (!be || !req) return RDBM_LDAP_OTHER;
  if (pwd_request_connection(req)) return RDBM_LDAP_OTHER;
  pwdsql::AttrTable pw, ct;
  // Running out of memory is reported as such; any other failure to resolve either attribute ends
  // in 92.
  if (pwdsql::resolve("USERPASSWORD", &pw) == RDBM_LDAP_NO_MEMORY) return RDBM_LDAP_NO_MEMORY;
  if (!pw.info || pwdsql::resolve("PWDCHANGEDTIME", &ct)) return 92;
  char now[PWD_TIME_BUF];
  TIMESTAMP_STRUCT* ts = nullptr;
  if (pwdGetCurrentTime(now, &ts, 0)) return RDBM_LDAP_OTHER;
  // One changed time per entry, however many password values it has.
  pwdsql::Stmt s(req);
  // Table and column names come from the resolved attributes, and only the time is a bound value.
  // If the password table holds EIDs 5, 5 and 9, and 9 already has a changed time, one row is
  // inserted, for 5.
  int rc = s.prepare("INSERT INTO " + ct.table + " (EID, " + ct.column + ") SELECT DISTINCT EID, CAST(? AS TIMESTAMP) AS " +
                     ct.column + " FROM " + pw.table + " WHERE (" + pw.table + ".EID NOT IN (SELECT " + ct.table +
                     ".EID FROM " + ct.table + "))");
  if (dbx_ok(rc)) {
    s.addTime(*ts);
    rc = s.execute();
  }
  // Reached whether or not the statement was prepared, so the time is released on both paths.
  free(ts);
  if (dbx_ok(rc)) return 0;
  // "No data" keeps its own translation and so can be told from a real database failure, which
  // becomes RDBM_LDAP_CONFIG_ERROR.
  if (rc == DBX_NO_DATA) return dbx_to_ldap(rc);
  return RDBM_LDAP_CONFIG_ERROR;
}
