// The password-policy entry cn=pwdpolicy: loaded into the host's settings
// at start (made with the defaults when missing), converted after every
// add or modify of it, and a modification of it validated first.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "store/access/ppolicy_sql.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"

// The position is the key that field(), DefaultMods and pwd_validate_attributes() work by: 3 to 16
// are numbers, 17 to 21 truth values, and 0 to 2 have no field in the settings. Moving a name
// means changing all of them.
const char* const attr_pwd_name[22] = {"objectclass",
                                       "cn",
                                       "pwdAttribute",
                                       "pwdMinAge",
                                       "pwdMaxAge",
                                       "pwdInHistory",
                                       "pwdCheckSyntax",
                                       "pwdMinLength",
                                       "pwdExpireWarning",
                                       "pwdGraceLoginLimit",
                                       "pwdLockoutDuration",
                                       "pwdMaxFailure",
                                       "pwdFailureCountInterval",
                                       "passwordMinAlphaChars",
                                       "passwordMinOtherChars",
                                       "passwordMaxRepeatedChars",
                                       "passwordMinDiffChars",
                                       "orv-pwdPolicy",
                                       "pwdLockout",
                                       "pwdAllowUserChange",
                                       "pwdMustChange",
                                       "pwdSafeModify"};

// Defaults of the five truth settings (orv-pwdPolicy, pwdLockout,
// pwdAllowUserChange, pwdMustChange, pwdSafeModify): 1 true, 0 false.
const char pwd_defaults[5] = {0, 0, 1, 1, 0};

namespace {

enum { kFirstInt = 3, kFirstText = 17, kCount = 22 };

// The field of the host's settings record that holds attr_pwd_name[i]
// (3 to 21).
int* field(pwdpolicy_info& p, int i) {
  // The indexes 0 to 2 give null. pwdSetPolicyInfoFromEntry() starts at kFirstInt and uses the
  // result without a test.
  switch (i) {
    case 3: return &p.pwdMinAge;
    case 4: return &p.pwdMaxAge;
    case 5: return &p.pwdInHistory;
    case 6: return &p.pwdCheckSyntax;
    case 7: return &p.pwdMinLength;
    case 8: return &p.pwdExpireWarning;
    case 9: return &p.pwdGraceLoginLimit;
    case 10: return &p.pwdLockoutDuration;
    case 11: return &p.pwdMaxFailure;
    case 12: return &p.pwdFailureCountInterval;
    case 13: return &p.pwdMinAlphaChars;
    case 14: return &p.pwdMinOtherChars;
    case 15: return &p.pwdMaxRepeatedChars;
    case 16: return &p.pwdMinDiffChars;
    case 17: return &p.pwdPolicy;
    case 18: return &p.pwdLockout;
    case 19: return &p.pwdAllowUserChange;
    case 20: return &p.pwdMustChange;
    case 21: return &p.pwdSafeModify;
    default: return nullptr;
  }
}

// Gives -1 for a null type or a name that is not in the table.
int index_of(const char* type) {
  for (int i = 0; i < kCount; ++i)
    if (type && strcasecmp(type, attr_pwd_name[i]) == 0) return i;
  return -1;
}

// Anything but "true" in any case, an empty text included, is false.
bool is_true(const std::string& v) { return strcasecmp(v.c_str(), "true") == 0; }

// The integer of a setting: its decimal value when it begins with a digit,
// else 0.
int int_value(const std::string& v) { return !v.empty() && isdigit(static_cast<unsigned char>(v[0])) ? atoi(v.c_str()) : 0; }

// The 22 add modifications of a new policy entry with the defaults.
struct DefaultMods {
  // Each vector points into the one before it: ptrs into the strings, mods into ptrs, array into
  // mods. None may grow once its addresses are taken, and the object must outlive the add and must
  // not be copied.
  std::vector<std::vector<std::string>> values;
  std::vector<std::vector<char*>> ptrs;
  std::vector<LDAPMod> mods;
  std::vector<LDAPMod*> array;
  DefaultMods() {
    values.push_back({"container", "pwdPolicy", "orv-pwdPolicyExt"});
    values.push_back({"pwdPolicy"});
    values.push_back({"userPassword"});
    // Three rows above, 14 zeros here and 5 truth values below make the 22 rows, in the order of
    // attr_pwd_name.
    for (int i = kFirstInt; i < kFirstText; ++i) values.push_back({"0"});
    for (char d : pwd_defaults) values.push_back({d ? "true" : "false"});
    // Both vectors get their full size before any address is taken, so nothing moves afterwards.
    ptrs.resize(values.size());
    mods.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      for (std::string& v : values[i]) ptrs[i].push_back(v.data());
      ptrs[i].push_back(nullptr);
      // Without LDAP_MOD_BVALUES the values are plain strings ended by a null pointer.
      mods[i].mod_op = LDAP_MOD_ADD;
      mods[i].mod_type = const_cast<char*>(attr_pwd_name[i]);
      mods[i].mod_values = ptrs[i].data();
      mods[i].mod_next = nullptr;
    }
    for (LDAPMod& m : mods) array.push_back(&m);
    array.push_back(nullptr);
  }
};

}  // namespace

// Loads the settings when the entry exists and adds the entry when it doesn't. The result is that
// of the load, of the add, or of the failed lookup.
int build_pwdpolicy_info(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!be || !ri || !ri->connections) return RDBM_LDAP_OTHER;
  Operation op;
  op.initialize();
  _RDBMRequest req{be, nullptr, &op, &ri->connections[0], 0};
  uint32_t eid = 0;
  entry* e = nullptr;
  int rc = dn_cache_map_entry_locked("CN=PWDPOLICY", &eid, &e, nullptr, &req, &DnCacheOptions::Default());
  if (rc == 0) {
    rc = pwdSetPolicyInfoFromEntry(e);
    // The lookup left the entry locked in the cache, so the lock is released whether or not the
    // settings could be taken.
    entry_cache_release_entry_lock(ri, eid, &e, 0);
  } else if (rc == 32) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "cn=pwdpolicy didn't exist -- need to add it\n");
    // The add runs on another connection of the pool: attribute tables the
    // start made on the first one (still holding the table-list mutex)
    // are committed first, or the add would wait on them for ever.
    connection_entry* first = req.hdbc_entry;
    // The flag is cleared and the mutex released only if the commit worked.
    if (first->attr_table_flag == 1 && dbx_ok(DBXTransact(ri->henv, first->hdbc, SQL_COMMIT))) {
      set_attr_table_flag(ri, 1);
      first->attr_table_flag = 0;
      pthread_mutex_unlock(&ri->tableList_Mutex);
    }
    DefaultMods d;
    slapi_pblock* result = slapi_add_internal("cn=pwdpolicy", d.array.data(), nullptr, 0);
    // Stays the result when the add hands back no block to read a code from.
    rc = RDBM_LDAP_OTHER;
    if (result) {
      slapi_pblock_get_int(result, SLAPI_PLUGIN_INTOP_RESULT, &rc);
      slapi_pblock_destroy(result);
    }
  } else {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "A bad thing happened tryig to retrieve cn=pwdpolicy from the dn cache.  rc = %d\n",
               rc);
  }
  op.cleanUp();
  return rc;
}

// Builds a complete new record and does not patch the old one, so a number missing from the entry
// becomes 0 whatever it was before.
int pwdSetPolicyInfoFromEntry(entry* policyEntry) {
  if (!policyEntry) return RDBM_LDAP_OTHER;
  pwdpolicy_info p{};
  // A truth setting the entry lacks: off, but for the own-password change,
  // which the validation also takes as allowed when absent.
  p.pwdAllowUserChange = 1;
  for (int i = kFirstInt; i < kCount; ++i) {
    const berval* v = pwdsql::first_value(policyEntry, attr_pwd_name[i]);
    if (!v) continue;
    // The text is built from the length, because a berval need not end in a zero byte.
    std::string text(v->bv_val ? v->bv_val : "", v->bv_len);
    *field(p, i) = i < kFirstText ? int_value(text) : (is_true(text) ? 1 : 0);
  }
  // The DN is copied before the host's settings are replaced, so a lack of memory leaves the old
  // ones in force.
  if (policyEntry->e_dn && !(p.pwdPolicyDn = strdup(policyEntry->e_dn))) return RDBM_LDAP_NO_MEMORY;
  pwdSetPolicyInfo(&p);  // takes the text over
  return 0;
}

// Checks a modification against the settings as they would be afterwards: the locals start with
// the current values, the loop puts the changes over them, and the comparisons come last. That way
// the order of the modifications doesn't matter to the comparisons.
int pwd_validate_attributes(LDAPMod* mods, int* policyOn) {
  if (!mods || !policyOn) return RDBM_LDAP_OTHER;
  *policyOn = 0;
  pwdpolicy_info cur{};
  int rc = pwdGetPolicyInfo(&cur);
  // Only the numbers are needed, so the DN text that came with the record is freed at once.
  free(cur.pwdPolicyDn);
  long minLength = cur.pwdMinLength, minAlpha = cur.pwdMinAlphaChars, minOther = cur.pwdMinOtherChars;
  long maxAge = cur.pwdMaxAge, minAge = cur.pwdMinAge, minDiff = cur.pwdMinDiffChars, warning = cur.pwdExpireWarning;
  bool mustChange = cur.pwdMustChange != 0, allowUserChange = cur.pwdAllowUserChange != 0;
  auto refuse = [](const char* why) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s\n", why);
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  };
  for (LDAPMod* m = mods; m; m = m->mod_next) {
    const int i = index_of(m->mod_type);
    // Attributes outside the table are not judged here.
    if (i < 0) continue;
    bool has = false;
    const std::string v = pwdsql::mod_first(m, &has);
    const bool del = pwdsql::mod_is_delete(m);
    if (i >= kFirstInt && i < kFirstText) {
      const long n = has ? atol(v.c_str()) : 0;
      // A negative number is refused in a delete too, while the upper limits below apply only to
      // values being set.
      if (has && n < 0) return refuse("Invalid password option setting!");
      if (i == 5 && !del && n > 30) return refuse("Invalid pwdInHistory option setting!");
      if (i == 6 && !del && n > 2) return refuse("Invalid pwdCheckSyntax option setting!");
      // A deleted setting counts as 0, the value that pwdSetPolicyInfoFromEntry() gives a missing
      // number.
      const long value = del ? 0 : n;
      switch (i) {
        case 7: minLength = value; break;
        case 13: minAlpha = value; break;
        case 14: minOther = value; break;
        case 8: warning = value; break;
        case 4: maxAge = value; break;
        case 3: minAge = value; break;
        case 16: minDiff = value; break;
        default: break;
      }
    } else if (i == 17) {
      // The policy switch may be changed but not removed. *policyOn becomes 1 only if this
      // modification itself sets it to true.
      if (del || !has) return refuse("Invalid orv-pwdPolicy option setting!");
      *policyOn = is_true(v) ? 1 : 0;
    } else if (i == 2) {
      if (del || !has || strcasecmp(v.c_str(), "userPassword") != 0)
        return refuse("Invalid pwdAttribute option setting!");
    } else if (i == 20) {
      mustChange = !del && has && is_true(v);
    } else if (i == 19) {
      // Absent means allowed, as when the entry is loaded, while a missing pwdMustChange above
      // means false.
      allowUserChange = del || !has || is_true(v);
    } else if (i == 0) {
      // Here each value is checked, not just the first, since an entry has several object classes.
      const int n = pwdsql::mod_value_count(m);
      for (int k = 0; k < n; ++k) {
        // The flag tells which of the two value forms the modification holds.
        std::string oc = (m->mod_op & LDAP_MOD_BVALUES)
                             ? std::string(m->mod_bvalues[k]->bv_val, m->mod_bvalues[k]->bv_len)
                             : std::string(m->mod_values[k]);
        const char* ok[] = {"container", "top", "orv-pwdpolicyext", "pwdpolicy"};
        bool known = false;
        for (const char* o : ok) known = known || strcasecmp(oc.c_str(), o) == 0;
        if (!known) return refuse("Invalid objectclass option setting!");
      }
    }
  }
  // A minimum length of 0 sets no minimum and skips the test. Otherwise the required characters
  // must fit: with 5 alphabetic and 4 others, a length of 8 is refused and 9 passes.
  if (minLength != 0 && (minLength < minAlpha || minLength < minOther || minLength < minAlpha + minOther))
    return refuse("Invalid password option setting!");
  if (minLength != 0 && minLength < minDiff) return refuse("Invalid password option setting!");
  if (maxAge != 0 && maxAge < minAge) return refuse("Invalid password option setting!");
  // Unlike the test above, this one has no exception for a maximum age of 0: any warning time then
  // leads to a refusal.
  if (maxAge < warning) return refuse("Invalid password option setting!");
  // A forced change that users are not allowed to make could not be met.
  if (mustChange && !allowUserChange) return refuse("Invalid password option setting!");
  // The code from reading the current settings comes out only here, after the checks have passed.
  return rc;
}
