// The password-policy checks around a simple bind and a compare of
// userPassword: the lock test before the password is checked, and the
// failure or success bookkeeping after it (failure times, lockout, reset,
// expiry warning, grace logins).
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "store/access/ppolicy_sql.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"

namespace {

const int kInvalidCredentials = 49;
const int kCompareFalse = 5;

// now as text and as a structure. 0 or a code.
struct Now {
  char text[PWD_TIME_BUF] = {};
  TIMESTAMP_STRUCT* ts = nullptr;
  int rc = 0;
  // A constructor has no result, so the code is kept in rc. It must be tested before ts is used,
  // as ts may still be null.
  Now() { rc = pwdGetCurrentTime(text, &ts, 0); }
  ~Now() { free(ts); }
  // A copy would hold the same ts, and both destructors would free it.
  Now(const Now&) = delete;
  Now& operator=(const Now&) = delete;
};

// The policy queries give 0 for a row found and this code for none. Anything else is a real error,
// which is why callers test for all three.
bool absent(int rc) { return rc == PWD_RESULT_NO_ROW; }

// The lock test shared by bind, compare and the account status: 53 with
// code 4 when locked.
int lock_test(_RDBMRequest* req, unsigned long eid, int* code) {
  *code = PWD_CODE_NONE;
  // With lockout off neither lock is looked up.
  if (!pwdIsPasswordLockoutOn()) return 0;
  int locked = 0;
  int rc = pwdIsAccountLockedOn(req, eid, &locked);
  if (rc == 0) {
    // A row is the flag, whatever its value.
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "bind failed, account locked by the administrator...\n");
    *code = PWD_CODE_ACCOUNT_LOCKED;
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  // An error other than a missing row is passed on, so a state that could not be read is not taken
  // for unlocked.
  if (!absent(rc)) return rc;
  TIMESTAMP_STRUCT lockedAt{};
  rc = pwdGetTimeAttribute(req, eid, &lockedAt, "PWDACCOUNTLOCKEDTIME");
  if (absent(rc)) return 0;
  if (rc) return rc;
  Now now;
  if (now.rc) return RDBM_LDAP_OTHER;
  long elapsed = 0;
  pwdGetTimeDifference(now.ts, &lockedAt, &elapsed);
  const long duration = pwdGetLockoutDuration();
  // A duration of 0 keeps the lock without end. With 300, an elapsed time of 299 is still locked
  // and 300 is not. The lock time is only read here, so its row outlives the lock and
  // record_failure() has to expect it.
  if (duration != 0 && elapsed >= duration) return 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "bind failed, account locked...\n");
  *code = PWD_CODE_ACCOUNT_LOCKED;
  return RDBM_LDAP_UNWILLING_TO_PERFORM;
}

// Appends a state change when replicating; 0 or the list's error.
int note(int replicate, LDAPMod** mods, const char* type, const char* value, int op) {
  // Callers write the row first and note it afterwards, so the list holds only changes that were
  // stored.
  if (!replicate || !mods) return 0;
  return pwdAddValuetoMods(type, value, op, mods);
}

// The failure path of a bind or compare; lockedRc is the result for a
// lock reached by this failure.
int record_failure(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int replicate, LDAPMod** mods,
                   int lockedRc) {
  // One reading of the clock serves the failure time and a lock time set by the same failure, so
  // the two agree.
  Now now;
  if (now.rc) return RDBM_LDAP_OTHER;
  int first = pwdSetTimeStamp(req, eid, "PWDFAILURETIME", now.text, PWD_TS_INSERT);
  if (first == 0) {
    if (int e = note(replicate, mods, "PWDFAILURETIME", now.text, LDAP_MOD_ADD | LDAP_MOD_BVALUES)) return e;
  }
  const int max = pwdGetMaxFailures();
  const long interval = pwdGetCountIntTime();
  TIMESTAMP_STRUCT* cutoff = nullptr;
  char cutoffText[PWD_TIME_BUF];
  // The interval is passed as a negative offset: with 60 the cutoff is the current time less 60.
  // With 0 there is no window and cutoff stays null.
  if (interval >= 1 && pwdGetCurrentTime(cutoffText, &cutoff, static_cast<int>(-interval))) return RDBM_LDAP_OTHER;
  // Frees the cutoff on each of the many returns below.
  struct Free {
    TIMESTAMP_STRUCT* p;
    ~Free() { free(p); }
  } freeCutoff{cutoff};

  // Removes the failure times that have left the window. The -1 selects the times to drop, where
  // the lockout count below passes 1 for those that still matter.
  auto prune = [&]() -> int {
    if (interval == 0) return 0;
    if (replicate && mods) {
      int n = 0;
      // The old values have to be read before the rows are removed, because the replication list
      // gets one delete for each value. This count sizes the array.
      int r = pwdGetNumberofAttributes(req, eid, &n, "PWDFAILURETIME", -1, cutoff);
      if (r && !absent(r)) return r;
      if (n > 0) {
        std::vector<char*> old(n + 1, nullptr);
        int got = 0;
        r = pwdGetMultipleTimeAttributeStrings(req, eid, "PWDFAILURETIME", old.data(), &got, 1, cutoff, n);
        if (r && !absent(r)) return r;
        int e = 0;
        for (int i = 0; i < got; ++i) {
          // After an error nothing more is added, but the loop runs on so that the remaining
          // strings are freed.
          if (!e) e = pwdAddValuetoMods("PWDFAILURETIME", old[i], LDAP_MOD_DELETE | LDAP_MOD_BVALUES, mods);
          free(old[i]);
        }
        if (e) return e;
      }
    }
    int r = pwdRemoveTimes(req, eid, PWD_IDX_FAILURETIME, -1, cutoff);
    // Having nothing to remove is a normal outcome.
    return absent(r) ? 0 : r;
  };

  // A maximum of 0 means that failures never lock the account.
  if (max != 0 && pwdIsPasswordLockoutOn()) {
    int n = 0;
    // With an interval only the failures inside the window count, without one all of them do. The
    // failure just stored is among them: with a maximum of 3 the third one gives n = 3 and locks.
    int r = interval >= 1 ? pwdGetNumberofAttributes(req, eid, &n, "PWDFAILURETIME", 1, cutoff)
                          : pwdGetNumberofAttributes(req, eid, &n, "PWDFAILURETIME", 0, nullptr);
    if (r && !absent(r)) return r;
    if (n >= max) {
      TIMESTAMP_STRUCT had{};
      // A lock time may be left from a lock that has run out. It is then updated and noted as a
      // replace; otherwise it is inserted and noted as an add, so the list matches what was done
      // to the row.
      r = pwdGetTimeAttribute(req, eid, &had, "PWDACCOUNTLOCKEDTIME");
      if (r && !absent(r)) return r;
      if (r == 0) {
        r = pwdSetTimeStamp(req, eid, "PWDACCOUNTLOCKEDTIME", now.text, PWD_TS_UPDATE_OR_INSERT);
        if (r) return r;
        if (int e = note(replicate, mods, "PWDACCOUNTLOCKEDTIME", now.text, LDAP_MOD_REPLACE | LDAP_MOD_BVALUES))
          return e;
      } else {
        r = pwdSetTimeStamp(req, eid, "PWDACCOUNTLOCKEDTIME", now.text, PWD_TS_INSERT);
        if (r) return r;
        if (int e = note(replicate, mods, "PWDACCOUNTLOCKEDTIME", now.text, LDAP_MOD_ADD | LDAP_MOD_BVALUES))
          return e;
      }
      // Pruning comes before the outcome is set, so an error here leaves *rc and *code as they
      // were.
      if (int p = prune()) return p;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "bind failed, account now locked...\n");
      *code = PWD_CODE_ACCOUNT_LOCKED;
      *rc = lockedRc;
      return 0;
    }
    return prune();
  }
  if (interval != 0) return prune();
  // With neither a lockout test nor an interval, the insert's own code is the result.
  return absent(first) ? 0 : first;
}

// The success path; withReset: the reset test of a bind. expiredRc is the
// result for an expired password.
int record_success(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int* value, int replicate,
                   LDAPMod** mods, bool withReset, int expiredRc) {
  // A correct password clears the whole failure history, so this call has no cutoff.
  int r = pwdRemoveTimes(req, eid, PWD_IDX_FAILURETIME, 0, nullptr);
  if (r == 0) {
    // The null value makes this a delete of the whole attribute, matching the removal of all its
    // rows.
    if (int e = note(replicate, mods, "pwdFailureTime", nullptr, LDAP_MOD_DELETE | LDAP_MOD_BVALUES)) return e;
  } else if (!absent(r)) {
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (withReset && pwdMustReset()) {
    int reset = 0;
    r = pwdIsPasswordResetOn(req, eid, &reset);
    if (r && !absent(r)) return r;
    if (r == 0) {
      // *rc stays 0: the bind succeeds, and the connection remembers that the password has to be
      // changed. Age and grace logins are not looked at in this case.
      if (req->conn) req->conn->c_pwd_reset = 1;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "bind succeeded, password must be changed after reset...\n");
      *code = PWD_CODE_CHANGE_AFTER_RESET;
      return 0;
    }
  }
  const long maxAge = pwdGetMaxAge();
  // A maximum age of 0 means that passwords do not expire.
  if (maxAge == 0) return 0;
  Now now;
  if (now.rc) return RDBM_LDAP_OTHER;
  const long warning = pwdGetExpireWarning();
  TIMESTAMP_STRUCT changed{};
  r = pwdGetTimeAttribute(req, eid, &changed, "PWDCHANGEDTIME");
  // A password without a change time starts to age now. The time is stored and also used as
  // changed, so the age below comes out as 0.
  if (absent(r)) {
    r = pwdSetTimeStamp(req, eid, "PWDCHANGEDTIME", now.text, PWD_TS_INSERT);
    if (r) return r;
    if (int e = note(replicate, mods, "PWDCHANGEDTIME", now.text, LDAP_MOD_ADD | LDAP_MOD_BVALUES)) return e;
    changed = *now.ts;
  } else if (r) {
    return r;
  }
  long age = 0;
  pwdGetTimeDifference(now.ts, &changed, &age);
  // An age below 1 also covers a change time ahead of this clock, which must not count as expired.
  if (age < 1 || age <= maxAge) {
    // With a maximum age of 100 and a warning of 10, an age of 90 passes silently, while 91 warns
    // with 9 left.
    if (warning == 0 || age <= maxAge - warning) return 0;
    TIMESTAMP_STRUCT warned{};
    r = pwdGetTimeAttribute(req, eid, &warned, "PWDEXPIRATIONWARNED");
    // Only the first warning is stored. Later binds in the warning period keep that time but still
    // report what is left.
    if (absent(r)) {
      r = pwdSetTimeStamp(req, eid, "PWDEXPIRATIONWARNED", now.text, PWD_TS_INSERT);
      if (r) return r;
      if (int e = note(replicate, mods, "PWDEXPIRATIONWARNED", now.text, LDAP_MOD_ADD | LDAP_MOD_BVALUES)) return e;
    } else if (r) {
      return r;
    }
    const long left = maxAge - age;
    if (left >= 0) {
      *code = PWD_CODE_TIME_BEFORE_EXPIRATION;
      *value = static_cast<int>(left);
    } else {
      *code = PWD_CODE_EXPIRED;
      *rc = expiredRc;
    }
    return 0;
  }
  const int grace = pwdGetGraceLogins();
  // A negative limit lets the expired password through with no code set.
  if (grace < 0) return 0;
  if (grace == 0) {
    *code = PWD_CODE_EXPIRED;
    *rc = expiredRc;
    return 0;
  }
  int used = 0;
  // The grace logins used so far are counted before this one is stored. With a limit of 3 and 1
  // used, this login is the second and the value reported is 3 - 1 - 1 = 1; with 3 used it is
  // refused.
  r = pwdGetNumberofAttributes(req, eid, &used, "PWDGRACEUSETIME", 0, nullptr);
  if (r && !absent(r)) return r;
  if (used >= grace) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "bind failed, password expired, no grace logins left...\n");
    *code = PWD_CODE_EXPIRED;
    *rc = expiredRc;
    return 0;
  }
  r = pwdSetTimeStamp(req, eid, "PWDGRACEUSETIME", now.text, PWD_TS_INSERT);
  if (r) return r;
  if (int e = note(replicate, mods, "PWDGRACEUSETIME", now.text, LDAP_MOD_ADD | LDAP_MOD_BVALUES)) return e;
  *code = PWD_CODE_GRACE_LOGINS;
  *value = grace - used - 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "returning (%d) grace logins left...\n", *value);
  return 0;
}

// *rc goes in as the outcome of the password check, 0 for a match, and picks the path. It may come
// out changed by the policy. The function's own result tells only whether the bookkeeping worked.
int post_process(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int* value, int replicate, LDAPMod** mods,
                 bool bind) {
  if (!req || !rc || !code || !value) return RDBM_LDAP_OTHER;
  *code = PWD_CODE_NONE;
  *value = 0;
  if (*rc != 0)
    return record_failure(req, eid, rc, code, replicate, mods,
                          bind ? RDBM_LDAP_UNWILLING_TO_PERFORM : kCompareFalse);
  // A compare skips the reset test and reports an expired password as a false compare, where a
  // bind reports invalid credentials.
  return record_success(req, eid, rc, code, value, replicate, mods, bind, bind ? kInvalidCredentials : kCompareFalse);
}

}  // namespace

int pwdPrebindProcess(_RDBMRequest* req, unsigned long eid, int* code) {
  if (!req || !code) return RDBM_LDAP_OTHER;
  return lock_test(req, eid, code);
}

int pwdPostbindProcess(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int* value, int replicate,
                       LDAPMod** mods) {
  return post_process(req, eid, rc, code, value, replicate, mods, true);
}

int pwdPrecompareProcess(_RDBMRequest* req, unsigned long eid, int* code) {
  if (!req || !code) return RDBM_LDAP_OTHER;
  *code = PWD_CODE_NONE;
  // The reset test is on the requester, not on the entry being compared, so its id has to be found
  // from its DN first. A requester without an entry goes straight to the lock test.
  const char* dn = pwdsql::requester_dn(req);
  if (pwdMustReset() && req->be && req->be->be_caller == BE_CALLER_SERVER && dn) {
    unsigned long requester = 0;
    int rc = pwdGetEIDFromDN(dn, req, &requester);
    if (rc && !absent(rc)) return rc;
    if (rc == 0) {
      int reset = 0;
      rc = pwdIsPasswordResetOn(req, requester, &reset);
      if (rc && !absent(rc)) return rc;
      if (rc == 0) {
        *code = PWD_CODE_CHANGE_AFTER_RESET;
        return RDBM_LDAP_UNWILLING_TO_PERFORM;
      }
    }
  }
  int rc = lock_test(req, eid, code);
  // A locked account shows up as a false compare, with the reason left in *code. Other errors pass
  // through unchanged.
  return rc == RDBM_LDAP_UNWILLING_TO_PERFORM ? kCompareFalse : rc;
}

int pwdPostcompareProcess(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int* value, int replicate,
                          LDAPMod** mods) {
  return post_process(req, eid, rc, code, value, replicate, mods, false);
}
