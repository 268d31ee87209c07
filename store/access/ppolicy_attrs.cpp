// Policy state attributes in entries, modification lists and search
// results: moved out of an add or a modify (the generic writers never
// store them), put back where the caller needs them, appended to the
// state-change list for replication, and read for a search.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/ppolicy_sql.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"

namespace {

// The time and history attributes moved as a group, in this order.
const char* const kGroup[] = {"pwdChangedTime", "pwdAccountLockedTime", "pwdExpirationWarned", "pwdReset",
                              "pwdFailureTime", "pwdHistory",           "pwdGraceUseTime"};

// A null type matches nothing. Case is ignored because the same attributes are written both as
// pwdFailureTime and as PWDFAILURETIME in this code.
bool in_group(const char* type) {
  for (const char* g : kGroup)
    if (type && strcasecmp(type, g) == 0) return true;
  return false;
}

// The administrator's lock is kept out of kGroup, so a caller can move it with or without the time
// and history attributes.
bool is_lock(const char* type) { return type && strcasecmp(type, "ORV-PWDACCOUNTLOCKED") == 0; }

// The walk goes over the links, not the nodes, so an empty list needs no case of its own: *list is
// then the link that gets set.
void append(LDAPMod** list, LDAPMod* m) {
  while (*list) list = &(*list)->mod_next;
  // The node may still carry the link of the list it came from. split() has read that link before
  // it calls here.
  m->mod_next = nullptr;
  *list = m;
}

// An add of a's values as a new modification, or null.
LDAPMod* add_of(const attr* a) {
  // This record on the stack only borrows the type and values of the attribute. The duplicate is
  // what goes into a list, so it has to be made before the caller deletes the attribute from the
  // entry.
  LDAPMod m{};
  m.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
  m.mod_type = a->a_type;
  m.mod_bvalues = a->a_vals;
  return duplicateBVMod(&m);
}

// Moves from *mods to the end of *out every modification that keep says.
template <class Pred>
int split(LDAPMod** out, LDAPMod** mods, Pred keep) {
  // The order of the moved and of the remaining modifications is kept. From A, G, B with only G
  // matching, *mods becomes A, B and G goes to the end of *out. The two must be different lists: a
  // node appended to the list being walked would be met again without end.
  if (!out || !mods) return RDBM_LDAP_OTHER;
  LDAPMod** p = mods;
  while (*p) {
    LDAPMod* m = *p;
    if (keep(m->mod_type)) {
      *p = m->mod_next;
      append(out, m);
    } else {
      // The step forward is taken only for a node that stays. After a move, *p already names the
      // next node, and stepping as well would skip it.
      p = &m->mod_next;
    }
  }
  return 0;
}

}  // namespace

// Moves the group from the entry into *out as add modifications, in the order of kGroup and not of
// the entry. On an error the attributes already moved stay in *out and are gone from the entry, so
// the caller still has that list to deal with.
int pwdCheckEntryForPWDAttributes(LDAPMod** out, entry* e) {
  if (!out || !e) return RDBM_LDAP_OTHER;
  for (const char* type : kGroup) {
    attr* a = attr_find(e, type, 0, nullptr);
    if (!a) continue;
    LDAPMod* m = add_of(a);
    if (!m) return RDBM_LDAP_NO_MEMORY;
    append(out, m);
    // The deletion comes after the copy is in the list, so a lack of memory in add_of() leaves
    // this attribute in the entry.
    int rc = attr_delete(e, type, 0);
    // Only a negative code counts as a failure here; other results let the loop go on.
    if (rc < 0) return rc;
  }
  return 0;
}

// Does for the administrator's lock what pwdCheckEntryForPWDAttributes() does for the group. An
// entry without the attribute gives 0 and leaves *out as it was.
int pwdCheckEntryForPWDLockAttribute(LDAPMod** out, entry* e) {
  if (!out || !e) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "pwdCheckEntryForPWDLockAttribute(): bad param:pwdmods=%p, e=%p\n", static_cast<void*>(out),
                static_cast<void*>(e));
    return RDBM_LDAP_OTHER;
  }
  attr* a = attr_find(e, "ORV-PWDACCOUNTLOCKED", 0, nullptr);
  if (!a) return 0;
  LDAPMod* m = add_of(a);
  if (!m) return RDBM_LDAP_NO_MEMORY;
  // The lock goes to the front of the list, where the group's attributes go to the end.
  m->mod_next = *out;
  *out = m;
  int rc = attr_delete(e, "ORV-PWDACCOUNTLOCKED", 0);
  return rc < 0 ? rc : 0;
}

// The nodes themselves change lists and nothing is copied, so whoever holds *out afterwards holds
// the only link to them.
int pwdCheckModsForPWDAttributes(LDAPMod** out, LDAPMod** mods) { return split(out, mods, in_group); }

int pwdCheckModsForPWDLockAttribute(LDAPMod** out, LDAPMod** mods) { return split(out, mods, is_lock); }

// Merges the values of each modification into the entry, and leaves the list itself as it is. It
// ends at the first error, with the attributes merged before it still in the entry.
int pwdAddPWDAttributestoEntry(LDAPMod* list, entry* e) {
  for (LDAPMod* m = list; m; m = m->mod_next) {
    // mod_bvalues shares its storage with mod_values, so it is read only when the flag says that
    // it holds bervals. A modification without values, such as the valueless delete made by
    // pwdAddValuetoMods(), has nothing to merge.
    if (!(m->mod_op & LDAP_MOD_BVALUES) || !m->mod_bvalues) continue;
    if (int rc = attr_merge(e, m->mod_type, m->mod_bvalues, 0, 0, nullptr)) return rc;
  }
  return 0;
}

int pwdAddPWDAttributestoMods(LDAPMod* list, LDAPMod** mods) {
  if (!mods) return RDBM_LDAP_OTHER;
  if (list) append(mods, list);
  return 0;
}

// Appends a duplicate of each modification to *out and leaves the source list alone. If memory
// runs out, the copies made so far stay in *out for the caller to free.
int pwdCopyMod(LDAPMod* list, LDAPMod** out) {
  if (!out) return RDBM_LDAP_OTHER;
  for (LDAPMod* m = list; m; m = m->mod_next) {
    LDAPMod* d = duplicateBVMod(m);
    if (!d) return RDBM_LDAP_NO_MEMORY;
    append(out, d);
  }
  return 0;
}

// Appends one modification with at most one value. The value may be null: a delete then carries no
// values, which in LDAP removes the whole attribute, and any other operation gets one empty value.
int pwdAddValuetoMods(const char* type, const char* value, int op, LDAPMod** mods) {
  if (!type || !mods) return RDBM_LDAP_OTHER;
  LDAPMod m{};
  m.mod_op = op | LDAP_MOD_BVALUES;
  m.mod_type = const_cast<char*>(type);
  berval v{};
  berval* vals[2] = {&v, nullptr};
  if (value) {
    // A history value has its length worked out by pwdGetHistoryLength(); the other types are
    // measured as plain text. A negative answer falls back to strlen() below.
    int len = strcasecmp(type, "PWDHISTORY") == 0 ? pwdGetHistoryLength(value) : static_cast<int>(strlen(value));
    if (len < 0) len = static_cast<int>(strlen(value));
    v.bv_val = const_cast<char*>(value);
    v.bv_len = static_cast<ber_len_t>(len);
    m.mod_bvalues = vals;
  } else if (!((op & ~LDAP_MOD_BVALUES) == LDAP_MOD_DELETE)) {
    // The length is still 0 from the initialization. The test above masks out LDAP_MOD_BVALUES
    // because callers pass the operation with that flag already set.
    v.bv_val = const_cast<char*>("");
    m.mod_bvalues = vals;
  }
  // The value, its array and the record live on this stack frame, so the list gets the duplicate
  // and never m itself.
  LDAPMod* d = duplicateBVMod(&m);
  if (!d) return RDBM_LDAP_NO_MEMORY;
  append(mods, d);
  return 0;
}

// Stamps an entry that has a password but no change time. Without userPassword there is nothing to
// date, and a time already present is kept; both cases give 0.
int pwdCheckAndAddChangedTime(void*, entry* e, const char* time) {
  if (!e || !time) return RDBM_LDAP_OTHER;
  if (!pwdsql::first_value(e, "userPassword") || pwdsql::first_value(e, "pwdChangedTime")) return 0;
  berval v{static_cast<ber_len_t>(strlen(time)), const_cast<char*>(time)};
  berval* vals[2] = {&v, nullptr};
  return attr_merge(e, "PWDCHANGEDTIME", vals, 0, 0, nullptr);
}

// LDAP_MOD_ADD is 0, so a modification left with only the LDAP_MOD_BVALUES bit is an add: 0x82, a
// replace with bervals, becomes 0x80. With the policy off the list is not touched.
int pwdAddModsForConflictResolution(LDAPMod* list) {
  if (!pwdIsPolicyOn()) return 0;
  // The state attributes: a replaced value of a conflicting add becomes an
  // added one.
  for (LDAPMod* m = list; m; m = m->mod_next)
    if (in_group(m->mod_type) || is_lock(m->mod_type)) m->mod_op &= LDAP_MOD_BVALUES;
  return 0;
}

// Turns the record filled by pwdGetPasswordAttributes() into nodes at the end of *list. The wanted
// values are gathered first and the nodes made from them afterwards.
int pwdAddPwdAttributesToAttr(attrstruct** list, const pwdSearchAttrs* a) {
  if (!list || !a) return RDBM_LDAP_OTHER;
  // The pairs hold pointers into the record, not copies, so the record must stay unchanged until
  // the nodes are made.
  std::vector<std::pair<const char*, const char*>> values;
  const std::pair<const char*, const char*> singles[] = {{"PWDCHANGEDTIME", a->changed_time},
                                                         {"PWDACCOUNTLOCKEDTIME", a->locked_time},
                                                         {"PWDEXPIRATIONWARNED", a->warned_time},
                                                         {"PWDRESET", a->reset}};
  // An empty text is how read_single() and read_flag() mark a value that is missing or was not
  // read.
  for (const auto& v : singles)
    if (v.second[0]) values.push_back(v);
  for (int i = 0; a->failure_times && i < a->failure_count; ++i) values.emplace_back("PWDFAILURETIME", a->failure_times[i]);
  for (int i = 0; a->grace_times && i < a->grace_count; ++i) values.emplace_back("PWDGRACEUSETIME", a->grace_times[i]);
  for (int i = 0; a->history && i < a->history_count; ++i) values.emplace_back("PWDHISTORY", a->history[i]);
  if (a->admin_lock[0]) values.emplace_back("ORV-PWDACCOUNTLOCKED", a->admin_lock);
  // The nodes go after the list's own, in the order above.
  attrstruct* added = nullptr;
  // The walk runs backwards so that the finished chain stands in the order of values.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    asyntaxinfo* info = attr_get_info(it->first);
    const unsigned cls = info ? static_cast<unsigned>(info->asi_access_class) : 0;
    // The nodes are collected in a chain of their own, so a failure can free just these and leave
    // the caller's list as it was.
    if (AddAttribute(&added, it->first, it->second, 0, cls, info, 0) != 0) {
      FreeAttrStruct(added);
      return RDBM_LDAP_NO_MEMORY;
    }
  }
  attrstruct** end = list;
  while (*end) end = &(*end)->next;
  *end = added;
  return 0;
}

// Switches on the indexes that pwdGetPasswordAttributes() tests, 11 to 17 and 25, so the array
// needs at least 26 elements. The checksum flag at 5 is left alone.
void pwdSetAllPwdAttrsOn(int* flags) {
  if (!flags) return;
  for (int i = 11; i <= 17; ++i) flags[i] = 1;
  flags[25] = 1;
}

namespace {

// Frees the three value arrays of the record and empties them.
void drop_arrays(pwdSearchAttrs* a) {
  // The parameters are references, so the record's own fields are reset. That lets the record be
  // filled again, and makes a second call harmless: a null array skips the loop and free() accepts
  // null.
  auto drop = [](char**& v, long*& lens, int& n) {
    for (int i = 0; v && i < n; ++i) free(v[i]);
    free(v);
    free(lens);
    v = nullptr;
    lens = nullptr;
    n = 0;
  };
  drop(a->failure_times, a->failure_lens, a->failure_count);
  drop(a->history, a->history_lens, a->history_count);
  drop(a->grace_times, a->grace_lens, a->grace_count);
}

}  // namespace

// The single times and flags are arrays inside the record and go with it; only the three value
// arrays need freeing on their own.
void free_pwdSearchAttrs(pwdSearchAttrs* a) {
  if (!a) return;
  drop_arrays(a);
  free(a);
}

namespace {

// Positions in the caller's flags array.
enum { kChecksum = 5, kChanged = 11, kLocked = 12, kWarned = 13, kFailure = 14, kHistory = 15, kGrace = 16,
       kReset = 17, kAdminLock = 25 };

void read_single(_RDBMRequest* req, unsigned long eid, const char* attr, char* buf, SQLINTEGER* len, int convert) {
  buf[0] = 0;
  *len = 0;
  // A missing row and a failed read end alike, with an empty text and length 0.
  if (pwdGetTimeAttributeString(req, eid, buf, len, attr) != 0) {
    buf[0] = 0;
    *len = 0;
    return;
  }
  if (convert) {
    int n = 0;
    // The text is changed in place. The length follows only when the conversion worked; otherwise
    // the one from the read stays.
    if (removeDashesFromTimeFormat(buf, nullptr, &n) == 0) *len = n;
  }
}

// Expects arrays already emptied by drop_arrays(), since the early return for no values leaves
// them untouched.
void read_multi(_RDBMRequest* req, unsigned long eid, const char* attr, char**& vals, long*& lens, int& count,
                int convert) {
  int n = 0;
  if (pwdGetNumberofAttributes(req, eid, &n, attr, 0, nullptr) != 0 || n <= 0) return;
  // The count is taken first to size both arrays. The extra zeroed element keeps the value array
  // ended by a null.
  vals = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  lens = static_cast<long*>(calloc(n + 1, sizeof(long)));
  if (!vals || !lens || pwdGetHistoryData(req, eid, attr, vals, &count, lens, n) != 0) {
    free(vals);
    free(lens);
    vals = nullptr;
    lens = nullptr;
    count = 0;
    return;
  }
  // History values are left as read; only the plain times lose their dashes.
  if (convert && strcasecmp(attr, "PWDHISTORY") != 0)
    for (int i = 0; i < count; ++i) {
      int l = 0;
      if (removeDashesFromTimeFormat(vals[i], nullptr, &l) == 0) lens[i] = l;
    }
}

// The row's presence is the flag, so v is not looked at. The 5 bytes hold "true" and its
// terminator.
void read_flag(_RDBMRequest* req, unsigned long eid, int index, char* out) {
  int v = 0;
  int rc = index == PWD_IDX_RESET ? pwdIsPasswordResetOn(req, eid, &v) : pwdIsAccountLockedOn(req, eid, &v);
  snprintf(out, 5, "%s", rc == 0 ? "true" : "");
}

}  // namespace

// Gives 0 on each path, so a caller learns what was found from the record and not from the result.
int pwdGetPasswordAttributes(_RDBMRequest* req, int* flags, int convert) {
  if (!req || !flags || pwd_request_connection(req)) return 0;
  allOpStruct* op = req->hdbc_entry->allOpInfo;
  if (!op) return 0;
  // The record is made on first use and then kept in the operation, so one search uses it again
  // for entry after entry.
  if (!op->pwd_attrs) {
    op->pwd_attrs = static_cast<pwdSearchAttrs*>(calloc(1, sizeof(pwdSearchAttrs)));
    if (!op->pwd_attrs) return 0;
  }
  pwdSearchAttrs* a = op->pwd_attrs;
  // The entry to read is the one whose id stands in the record; it is not a parameter.
  const unsigned long eid = a->eid;
  // The reads below depend on the flags, so the previous entry's values are cleared first or they
  // would show up under this one.
  a->changed_time[0] = a->locked_time[0] = a->warned_time[0] = 0;
  a->changed_time_len = a->locked_time_len = a->warned_time_len = 0;
  // The checksum flag forces the change time, the reset flag and the administrator's lock to be
  // read even when they were not asked for.
  if (flags[kChanged] == 1 || flags[kChecksum])
    read_single(req, eid, "PWDCHANGEDTIME", a->changed_time, &a->changed_time_len, convert);
  if (flags[kLocked] == 1)
    read_single(req, eid, "PWDACCOUNTLOCKEDTIME", a->locked_time, &a->locked_time_len, convert);
  if (flags[kWarned] == 1)
    read_single(req, eid, "PWDEXPIRATIONWARNED", a->warned_time, &a->warned_time_len, convert);
  // The arrays of the previous entry go first.
  drop_arrays(a);
  if (flags[kFailure] == 1)
    read_multi(req, eid, "PWDFAILURETIME", a->failure_times, a->failure_lens, a->failure_count, convert);
  if (flags[kHistory] == 1) read_multi(req, eid, "PWDHISTORY", a->history, a->history_lens, a->history_count, convert);
  if (flags[kGrace] == 1)
    read_multi(req, eid, "PWDGRACEUSETIME", a->grace_times, a->grace_lens, a->grace_count, convert);
  a->reset[0] = a->admin_lock[0] = 0;
  if (flags[kReset] == 1 || flags[kChecksum]) read_flag(req, eid, PWD_IDX_RESET, a->reset);
  if (flags[kAdminLock] == 1 || flags[kChecksum]) read_flag(req, eid, PWD_IDX_ADMINLOCK, a->admin_lock);
  return 0;
}
