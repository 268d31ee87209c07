// modify_conflict.cpp - the decision on a replicated modify: apply,
// discard (the local entry is newer) or ask the supplier for the entry.
#include "store/update/include/modify_conflict.h"

#include <string.h>
#include <strings.h>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"

namespace {

// Decides whether a replicated modify must be checked for conflicts and, if so, what becomes of
// it, by comparing the operation's base and modify timestamps with the entry's own. One test
// exempts changes that touch nothing but the membership values of a group entry. The other orders
// the three times and answers apply, refresh or discard; both of its comparisons go through the
// same helper, whose sign is positive when the entry is the later one.
constexpr const char* kMemberClasses[] = {"groupofnames", "orv-staticGroup",      "accessGroup",
                                          "accessRole",   "orv-globalAdminGroup", "orv-proxyGroup"};
constexpr const char* kUniqueMemberClass = "groupOfUniqueNames";

bool class_is(const ldcf_objclass* have, const char* name) {
  // Classes are matched by the address of their schema record, so the spelling in the entry does
  // not matter. A name the schema does not know matches nothing, not even another unknown name.
  const ldcf_objclass* want = ldcf_api_objectclass_get_info(name);
  return have && want && have == want;
}

const char* shown(const char* s) { return s && *s ? s : "NULL"; }

bool type_is(const LDAPMod* m, const char* name) {
  const asyntaxinfo* a = ldcf_api_attr_get_info(m->mod_type, 0);
  const asyntaxinfo* b = ldcf_api_attr_get_info(name, 0);
  // The names themselves are compared only when the schema does not know the modified type.
  return a ? a == b : strcasecmp(m->mod_type, name) == 0;
}

}  // namespace

int compare_timestamp_strs(const char* op_timestamp, const char* entry_timestamp) {
  if (!op_timestamp || !*op_timestamp) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - compare_timestamp_strs: op_timestamp_str is NULL!\n");
    return 1;
  }
  // Only the first 14 characters count, so times that differ after them are equal. An entry
  // without a timestamp sorts before any operation time.
  return strncmp(entry_timestamp ? entry_timestamp : "", op_timestamp, 14);
}

int is_conflict_res_reqd(const entry* e, const LDAPMod* mods, int* all_replaced) {
  bool member = false, unique = false;
  if (const attr* oc = attr_find(e, "objectclass", 1, nullptr)) {
    for (berval** v = oc->a_vals; v && *v && !(member && unique); ++v) {
      const ldcf_objclass* c = ldcf_api_objectclass_get_info((*v)->bv_val);
      for (const char* name : kMemberClasses)
        if (class_is(c, name)) member = true;
      if (class_is(c, kUniqueMemberClass)) unique = true;
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "is_conflict_res_reqd: canHaveMember(%s), canHaveUnqMember(%s)\n",
             member ? "TRUE" : "FALSE", unique ? "TRUE" : "FALSE");
  if (all_replaced) *all_replaced = 0;
  // An entry of none of the listed classes, or an empty change list, needs resolution at once and
  // the loop is not entered.
  bool needed = (!member && !unique) || !mods;
  for (const LDAPMod* m = mods; m && !needed; m = m->mod_next) {
    // Each type needs its own class: a uniquemember change on an entry that is only a groupofnames
    // still needs resolution.
    const bool ok = (member && type_is(m, "member")) || (unique && type_is(m, "uniquemember"));
    if (!ok) {
      needed = true;
      break;
    }
    // One replace is enough to set this, and it stays set if a later change makes the result 1.
    if ((m->mod_op & LDAP_MOD_REPLACE) && all_replaced) *all_replaced = 1;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "is_conflict_res_reqd: rc = %s\n", needed ? "TRUE" : "FALSE");
  return needed ? 1 : 0;
}

int resolve_modify_conflict(_Backend* be, Connection* conn, Operation* op, const entry* e) {
  if (!be || !conn || !op || !e) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "resolve_modify_conflict: input params are NULL!\n");
    return 1;
  }
  const char* t0 = op->o_base_timestamp;
  const char* t1 = op->o_modify_timestamp;
  const char* t2 = e->e_modify_ts;
  const char* dn = e->e_dn ? e->e_dn : "";
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "resolve_modify_conflict: for entry %s. T0=%s. T1=%s. T2=%s.\n", dn, shown(t0),
             shown(t1), shown(t2));
  if (!t0 || !*t0 || op->o_skip_conflict) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "resolve_modify_conflict: don't resolve conflict for %s.\n", dn);
    return MODIFY_CONFLICT_APPLY;
  }
  const int vs_t0 = compare_timestamp_strs(t0, t2);  // > 0: T2 later than T0
  if (vs_t0 == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "resolve_modify_conflict: No conflicts.\n");
    return MODIFY_CONFLICT_APPLY;
  }
  // A missing T1 gives 1 here, so the entry counts as the later one and the refresh branches are
  // passed over.
  const int vs_t1 = compare_timestamp_strs(t1, t2);  // > 0: T2 later than T1
  // With T0=10, T2=20 and T1=30, vs_t0 is positive and vs_t1 negative: the entry changed after the
  // supplier's base, yet the operation is newer. T1 equal to T2 also lands here.
  if (vs_t1 <= 0 && vs_t0 > 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE,
               "resolve_modify_conflict:repl conflict(T1>=T2>T0) for entry %s. Request for refresh.\n", dn);
    PrintMessage(5, 8, 75, dn);
    return MODIFY_CONFLICT_REFRESH;
  }
  // Equality with T0 has already returned, so here T2 is earlier than T0: the entry is older than
  // the state the change was based on.
  if (vs_t1 <= 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "resolve_modify_conflict:repl conflict(T0>T2) for entry %s. Request for refresh.\n",
               dn);
    PrintMessage(5, 8, 76, dn);
    return MODIFY_CONFLICT_REFRESH;
  }
  const bool policy = strcasecmp(e->e_ndn ? e->e_ndn : "", "CN=PWDPOLICY") == 0 ||
                      strcasecmp(e->e_ndn ? e->e_ndn : "", "CN=ORVPOLICIES") == 0;
  // Equal creation and modify times mark a policy entry as unmodified since it was created, so the
  // older incoming change still wins over it.
  if (policy && strncmp(e->e_create_ts, t2, 14) == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE,
               "resolve_modify_conflict:repl conflict(T1<T2) for entry %s. Entry NOT discarded but replaced.\n", dn);
    return MODIFY_CONFLICT_APPLY;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "resolve_modify_conflict:repl conflict(T1<T2) for entry %s. Entry discarded.\n", dn);
  PrintMessage(5, 8, 74, dn);
  return MODIFY_CONFLICT_DISCARD;
}
