// Completing an entry a search returns: values kept in attribute lists,
// the operational attributes asked for, then the access check and the send.
#include "store/search/include/entry_assembly.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/rdbm_debug.h"

namespace {

// Completes an entry found by a search and passes it to the connection's sender. Stored values and
// password-policy state are merged into the entry as attributes, with stored times converted into
// temporary texts that are freed after the merge. The send step then adds restricted attributes,
// runs the access check over the requested types and hands the sender a list of denied names.
// Errors travel back as return codes, and the first one stops the remaining steps.
void free_texts(char** a, int n) {
  if (!a) return;
  for (int i = 0; i < n; ++i) free(a[i]);
  free(a);
}

// Adds texts as the values of one attribute in one call. 0 or the host's
// error.
int merge_texts(entry* e, const char* type, char** texts, int n) {
  // Sized once at the start, because ptrs keeps addresses of the elements and a growing vector
  // would move them.
  std::vector<berval> vals(static_cast<size_t>(n));
  std::vector<berval*> ptrs;
  for (int i = 0; i < n; ++i) {
    vals[static_cast<size_t>(i)] = {static_cast<ber_len_t>(strlen(texts[i])), texts[i]};
    ptrs.push_back(&vals[static_cast<size_t>(i)]);
  }
  ptrs.push_back(nullptr);
  return attr_merge(e, type, ptrs.data(), 0, 0, nullptr);
}

// A stored time as generalised time (new text), or null when not wanted
// or not stored; *rc the conversion's failure.
char* converted_time(int wanted, const char* stored, int* rc, const char* what) {
  // An error already in *rc turns the call into a no-op, so several conversions can follow each
  // other and the first failure is kept.
  if (!wanted || !stored || !*stored || *rc) return nullptr;
  char* out = static_cast<char*>(calloc(1, 30));
  if (!out) {
    *rc = RDBM_LDAP_NO_MEMORY;
    return nullptr;
  }
  // Passed by address, holding the size of the buffer allocated above.
  int len = 30;
  if (int r = removeDashesFromTimeFormat(const_cast<char*>(stored), out, &len)) {
    *rc = r;
    free(out);
    return nullptr;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GetAndPopulateOpAttrs: %s_tstamp: %s\n", what, out);
  return out;
}

// The stored times of one array converted (new array), or null.
char** converted_times(int wanted, char** stored, int n, int* rc, const char* what) {
  if (!wanted || !stored || n <= 0 || *rc) return nullptr;
  // Zero-filled, so after a failure halfway free_texts meets null for the texts not yet made.
  auto** out = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
  if (!out) {
    *rc = RDBM_LDAP_NO_MEMORY;
    return nullptr;
  }
  for (int i = 0; i < n && !*rc; ++i) out[i] = converted_time(1, stored[i], rc, what);
  if (*rc) {
    free_texts(out, n);
    return nullptr;
  }
  return out;
}

// The RDN separators of a DN: commas outside escapes and quotes.
std::vector<size_t> rdn_commas(const char* dn) {
  std::vector<size_t> out;
  bool quoted = false;
  for (size_t i = 0; dn[i]; ++i) {
    // An escaped character is skipped along with its backslash: cn=a\,b,o=c has one separator, at
    // index 7.
    if (dn[i] == '\\' && dn[i + 1]) {
      ++i;
    } else if (dn[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (dn[i] == ',' || dn[i] == ';')) {
      out.push_back(i);
    }
  }
  return out;
}

// An empty DN has no RDN; otherwise there is one more than there are separators.
int rdn_count(const char* dn) { return *dn ? static_cast<int>(rdn_commas(dn).size()) + 1 : 0; }

// Where the last n RDNs of dn begin (blanks after the separator skipped),
// or null when dn has fewer.
const char* raw_suffix_start(const char* dn, int n) {
  std::vector<size_t> commas = rdn_commas(dn);
  const int total = rdn_count(dn);
  if (n <= 0 || n > total) return nullptr;
  if (n == total) return dn;
  // For "cn=a, o=b, c=d" and n = 2, total is 3, so commas[0] is taken and the result starts at
  // "o=b".
  const char* p = dn + commas[static_cast<size_t>(total - n - 1)] + 1;
  while (*p == ' ') ++p;
  return p;
}

// True as soon as one of the listed flags is 1, false if none is.
bool is_all_ones(const int* f, std::initializer_list<int> idx) {
  for (int i : idx)
    if (f[i] == 1) return true;
  return false;
}

}  // namespace

// Returns a new string that the caller frees, or null if suffix is null or cannot be normalised.
char* rdbm_suffix_ndn(const char* suffix) {
  ldap_escDN* d = suffix ? dn_normalize_esc(suffix) : nullptr;
  char* out = d && d->errcode == 0 && d->ndn ? strdup(d->ndn) : nullptr;
  free_ldap_escDN(&d);
  return out;
}

// Clears the pointers without freeing what they refer to.
void rdbm_clear_opstate(rdbm_entry_opstate* s) {
  if (s) memset(s, 0, sizeof *s);
}

// Merges a list of name and value pairs into the entry. Values of one attribute must stand next to
// each other, as the counters start again whenever the name changes.
int PopulateEntry(entry* e, attrstruct* list) {
  if (!e) return 1;
  char previous[256] = "";
  int index = 0, count = 0, cap = 0;
  for (attrstruct* a = list; a; a = a->next) {
    if (!a->name || !a->value) continue;
    if (strcasecmp(previous, a->name) != 0) {
      snprintf(previous, sizeof previous, "%s", a->name);
      index = 0;
      count = 0;
      cap = 0;
    }
    berval v = {static_cast<ber_len_t>(strlen(a->value)), a->value};
    berval* vals[] = {&v, nullptr};
    // For mail, mail, cn the index runs 0, 1, 0, while count and cap carry the attribute's array
    // size from one value to the next. Values merged before an error stay in the entry.
    int rc = attr_merge_fast(e, a->name, vals, index, 1, &count, &cap, a->attrinfo);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - PopulateEntry: attr_merge_fast failed,rc=%d \n", rc);
      return rc;
    }
    ++index;
  }
  return 0;
}

// The value must not be null, as its length is taken here.
int PopulateEntryWithValue(entry* e, const char* attribute, const char* value) {
  berval v = {static_cast<ber_len_t>(strlen(value)), const_cast<char*>(value)};
  berval* vals[] = {&v, nullptr};
  return attr_merge(e, attribute, vals, 0, 0, nullptr);
}

// Adds the operational attributes whose value is given; null means not wanted or not stored.
// Password attributes need the policy switched on.
int PopulateOpAttrs(entry* e, const char* modifiersName, const char* modifyTimestamp, const char* creatorsName,
                    const char* createTimestamp, const char* pwdChangedTime, const char* pwdAccountLockedTime,
                    const char* pwdExpirationWarned, char** failureTimes, int failureCount, char** history,
                    int historyCount, char** graceTimes, int graceCount, const char* pwdReset,
                    const char* adminLocked) {
  const bool policy = pwdIsPolicyOn() != 0;
  struct Single {
    const char* name;
    const char* value;
    bool policyOnly;
  } singles[] = {{"modifiersName", modifiersName, false},
                 {"modifyTimestamp", modifyTimestamp, false},
                 {"creatorsName", creatorsName, false},
                 {"createTimestamp", createTimestamp, false},
                 {"pwdChangedTime", pwdChangedTime, true},
                 {"pwdAccountLockedTime", pwdAccountLockedTime, true},
                 {"pwdExpirationWarned", pwdExpirationWarned, true},
                 {"pwdReset", pwdReset, true},
                 {"orv-pwdAccountLocked", adminLocked, true}};
  for (const Single& s : singles) {
    // An attribute the entry already has is left alone, so it does not get a second value.
    if (!s.value || (s.policyOnly && !policy) || attr_find(e, s.name, 0, nullptr)) continue;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "PopulateOpAttrs: Op_attr %s \n", s.name);
    if (PopulateEntryWithValue(e, s.name, s.value) != 0) return RDBM_LDAP_NO_MEMORY;
  }
  if (!policy) return 0;
  struct Multi {
    const char* name;
    char** values;
    int count;
  } multis[] = {{"pwdFailureTime", failureTimes, failureCount},
                {"pwdHistory", history, historyCount},
                {"pwdGraceUseTime", graceTimes, graceCount}};
  for (const Multi& m : multis) {
    if (!m.values || m.count <= 0 || attr_find(e, m.name, 0, nullptr)) continue;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "PopulateOpAttrs: Op_attr %s \n", m.name);
    if (merge_texts(e, m.name, m.values, m.count) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - PopulateOpAttrs: malloc failed. Out of memory near line %d in file %s\n",
                 __LINE__, __FILE__);
      return RDBM_LDAP_NO_MEMORY;
    }
  }
  return 0;
}

// Works out which operational attributes the flags in f ask for and adds them. The texts come from
// s, apart from the two entry timestamps, which the entry itself holds.
int GetAndPopulateOpAttrs(entry* e, char** requestedAttrs, rdbm_entry_opstate* s, int* f, _Backend* be) {
  if (!requestedAttrs || !e || !f) return DBX_SUCCESS;
  if (!is_all_ones(f, {RQ_CREATORSNAME, RQ_MODIFIERSNAME, RQ_CREATETIMESTAMP, RQ_MODIFYTIMESTAMP,
                       RQ_SUBSCHEMASUBENTRY, RQ_PWDCHANGEDTIME, RQ_PWDACCOUNTLOCKEDTIME, RQ_PWDEXPIRATIONWARNED,
                       RQ_PWDFAILURETIME, RQ_PWDHISTORY, RQ_PWDGRACEUSETIME, RQ_PWDRESET,
                       RQ_CAPABILITIESSUBENTRY, RQ_PWDACCOUNTLOCKED}))
    return DBX_SUCCESS;
  // Stands in for a missing state with nothing stored, so attributes that do not depend on it are
  // still added.
  static rdbm_entry_opstate empty{};
  if (!s) s = &empty;
  int rc = 0;
  char* changed = converted_time(f[RQ_PWDCHANGEDTIME] == 1 && s->changed.present, s->changed.text, &rc, "ChangedTime");
  char* locked =
      converted_time(f[RQ_PWDACCOUNTLOCKEDTIME] == 1 && s->locked.present, s->locked.text, &rc, "AccountLocked");
  char* warned =
      converted_time(f[RQ_PWDEXPIRATIONWARNED] == 1 && s->warned.present, s->warned.text, &rc, "ExpireWarned");
  char** failures = converted_times(f[RQ_PWDFAILURETIME] == 1, s->failure_times, s->failure_count, &rc, "FailureTime");
  char** graces = converted_times(f[RQ_PWDGRACEUSETIME] == 1, s->grace_times, s->grace_count, &rc, "GraceUseTime");
  if (!rc) {
    // Turns an attribute that is not wanted or is empty into null, which PopulateOpAttrs skips.
    auto text = [](int wanted, const char* t) { return wanted && t && *t ? t : nullptr; };
    rc = PopulateOpAttrs(e, text(f[RQ_MODIFIERSNAME] == 1, s->modifier),
                         text(f[RQ_MODIFYTIMESTAMP] == 1, e->e_modify_ts),
                         text(f[RQ_CREATORSNAME] == 1, s->creator), text(f[RQ_CREATETIMESTAMP] == 1, e->e_create_ts),
                         changed, locked, warned, failures, failures ? s->failure_count : 0,
                         f[RQ_PWDHISTORY] == 1 ? s->history : nullptr, s->history_count, graces,
                         graces ? s->grace_count : 0, text(f[RQ_PWDRESET] == 1, s->reset),
                         text(f[RQ_PWDACCOUNTLOCKED] == 1, s->admin_locked));
  }
  // Reached on success and failure alike; converted texts that were never made are null.
  free(changed);
  free(locked);
  free(warned);
  free_texts(failures, s->failure_count);
  free_texts(graces, s->grace_count);
  if (!rc && f[RQ_SUBSCHEMASUBENTRY] == 1 && !attr_find(e, "subschemasubentry", 0, nullptr))
    rc = PopulateEntryWithValue(e, "subschemasubentry", "cn=schema") ? RDBM_LDAP_NO_MEMORY : 0;
  if (!rc && f[RQ_CAPABILITIESSUBENTRY] == 1 && be && e->e_ndn && e->e_dn) {
    const size_t nlen = strlen(e->e_ndn);
    for (char** sfx = be->be_suffix; sfx && *sfx; ++sfx) {
      char* norm = rdbm_suffix_ndn(*sfx);
      const size_t slen = norm ? strlen(norm) : 0;
      // The match must begin at an RDN boundary: o=x fits cn=a,o=x but not cn=a,foo=x, where the
      // character before the match is an o and not a comma.
      const bool at_end = norm && slen <= nlen && strcmp(e->e_ndn + nlen - slen, norm) == 0 &&
                          (slen == nlen || e->e_ndn[nlen - slen - 1] == ',');
      free(norm);
      if (!at_end) continue;
      // The suffix's place in the DN as the entry spells it: the same
      // number of RDNs from the end (the two forms differ in length).
      const char* tail = raw_suffix_start(e->e_dn, rdn_count(*sfx));
      std::string value = std::string("cn=orv-capabilities,") + (tail ? tail : *sfx);
      rc = PopulateEntryWithValue(e, "orv-capabilitiessubentry", value.c_str()) ? RDBM_LDAP_NO_MEMORY : 0;
      // The first suffix that matches decides, so at most one value is added.
      break;
    }
  }
  // Callers expect the database layer's codes, so the LDAP memory error is translated.
  if (rc == RDBM_LDAP_NO_MEMORY) return DBX_NO_MEMORY;
  return rc ? rc : DBX_SUCCESS;
}

namespace {

// Whether the attribute's base type (its name without options) is one the
// access check denied.
bool denied_base_type(const attr* a, const attrstruct* checks) {
  // For userCertificate;binary the base type is userCertificate.
  const char* semi = strchr(a->a_type, ';');
  const std::string base(a->a_type, semi ? static_cast<size_t>(semi - a->a_type) : strlen(a->a_type));
  const asyntaxinfo* info = ldcf_api_attr_get_info(base.c_str(), 0);
  for (const attrstruct* n = checks; n; n = n->next) {
    if (n->denied != 1 || !n->name) continue;
    // Comparing the schema entry as well catches an attribute denied under one name and stored
    // under another.
    if (strcasecmp(n->name, base.c_str()) == 0 || (info && n->attrinfo == info)) return true;
  }
  return false;
}

}  // namespace

// Checks access to one entry and sends it without the denied attributes. A non-zero result from
// ProcessAcls means that nothing is sent. The entry is changed on the way, as restricted
// attributes are merged into it; the caller's lists keep their length.
int send_search_entry_acl_chk(_RDBMRequest* req, entry* e, char** attrs, int attrsOnly, attrstruct* requested,
                              attrstruct* checkList, attrstruct* restrictedAttrs, accessrequestinfo* ari,
                              int* f, char** passThrough) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "send_search_entry_acl_chk: Entry ID=%d DN: %s\n", e->e_id, e->e_dn);
  // Works on a copy, because the values are filled in for this one entry.
  attrstruct* restricted = DupAttrStruct(restrictedAttrs);
  if (restrictedAttrs && !restricted) return RDBM_LDAP_NO_MEMORY;
  // The entry's own attribute types go in front of the caller's list for
  // this entry only; they are taken off again below.
  attrstruct* added = nullptr;
  int rc = 0;
  if (f && f[RQ_ALL_USER] == 1) {
    for (attr* a = e->e_attrs; a && !rc; a = a->a_next) {
      asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
      // The entry's UUID is not covered by a request for all user attributes; it has to be asked
      // for by its own flag.
      if (info && info->asi_wellknown == ATTR_WK_ENTRYUUID && f[RQ_ENTRYUUID] != 1) continue;
      // The first schema name is used, so the check sees one spelling whichever name the entry
      // stores.
      const char* name = info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : a->a_type;
      rc = AddAttribute(&added, name, nullptr, 0, info ? info->asi_access_class : ACCESS_NORMAL, info, 0);
    }
  }
  attrstruct* tail = nullptr;
  for (attrstruct* n = added; n; n = n->next) tail = n;
  if (tail) tail->next = checkList;
  attrstruct* checks = added ? added : checkList;
  if (!rc && restricted) {
    // Done before the access check, so that the check and the sender both see the restricted
    // values in the entry.
    rc = GetRestrictedAttribute(ari, &restricted, 0, e);
    if (!rc) rc = PopulateEntry(e, restricted);
  }
  // Sending names alone asks for the search right, sending values for the read right.
  if (!rc) rc = ProcessAcls(ari, attrsOnly ? ACL_OP_SEARCH : ACL_OP_READ, requested, checks, e);
  char** denied = nullptr;
  if (!rc) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "send_search_entry_acl_chk: Access allowed for Entry ID=%d\n", e->e_id);
    for (attrstruct* n = checks; n && !rc; n = n->next) {
      if (n->denied != 1 || !n->name) continue;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "send_search_entry_acl_chk: Access denied for attribute %s\n", n->name);
      char* copy = strdup(n->name);
      if (!copy || charray_add(&denied, copy) != 0) rc = RDBM_LDAP_NO_MEMORY;
    }
    // The sender matches whole type names: every spelling the entry holds
    // of a denied type (language-tagged, another name) is withheld too.
    for (attr* a = e->e_attrs; a && denied && !rc; a = a->a_next) {
      if (!a->a_type || charray_inlist(denied, a->a_type)) continue;
      if (denied_base_type(a, checks)) {
        char* copy = strdup(a->a_type);
        if (!copy || charray_add(&denied, copy) != 0) rc = RDBM_LDAP_NO_MEMORY;
      }
    }
    if (!rc) {
      Connection* c = req->conn;
      // Without a connection or a send function the entry cannot go out, and the caller gets an
      // error.
      rc = c && c->c_send_search_entry
               ? c->c_send_search_entry(req->be, c, req->op, e, attrs, attrsOnly, denied,
                                        passThrough ? 1 : 0, 0)
               : RDBM_LDAP_OTHER;
    }
  } else if (rc != RDBM_LDAP_NO_MEMORY && rc != 51) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "send_search_entry_acl_chk: Access denied for Entry ID=%d\n", e->e_id);
  }
  charray_free(denied);
  // Cut before freeing, or FreeAttrStruct would run on into the caller's checkList, which is
  // needed for the next entry.
  if (tail) tail->next = nullptr;
  FreeAttrStruct(added);
  FreeAttrStruct(restricted);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "send_search_entry_acl_chk: rc=%d\n", rc);
  return rc;
}
