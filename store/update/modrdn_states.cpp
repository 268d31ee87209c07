// The DN states of a modify-DN: reserved in a fixed order, released with
// the outcome.
#include "store/update/include/modrdn_states.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <utility>

#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"

namespace {

// A null at any step of the chain counts as "no transaction", so a request without an operation
// gives 0.
int in_txn(const _RDBMRequest* req) { return req && req->op && req->op->o_txn ? 1 : 0; }

// Null is equal to nothing, not even to another null: an absent old parent does not match an
// absent new parent, and the shortcuts in request_dn_state stay off.
bool same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// Nulls the pointer after the free, so the same variable can go straight into the next cache
// request without a stale address.
void drop_matched(char** matched) {
  free(*matched);
  *matched = nullptr;
}

// One debug line per missing required argument; true when all are there.
bool all_given(const char* fn, std::initializer_list<std::pair<const char*, const void*>> args) {
  // The loop carries on past the first null, so one call logs all the missing arguments together.
  bool ok = true;
  for (const auto& [name, p] : args)
    if (!p) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: %s is NULL.\n", fn, name);
      ok = false;
    }
  return ok;
}

// The "no EID" marker has to be mapped by hand: widening a 32-bit value to a 64-bit unsigned long
// fills the upper half with zeros and would not give the all-ones -1 that the callers' fields use.
unsigned long to_ulong(uint32_t eid) {
  return eid == DN_CACHE_NO_EID ? static_cast<unsigned long>(-1) : static_cast<unsigned long>(eid);
}

}  // namespace

// Reserves the target for deletion, then its parent for losing a child. Only the target decides
// the result. Each locked flag is set right after its own reservation succeeds, so the flags tell
// complete_target_state what to give back.
int request_target_state(_RDBMRequest* req, char** matched, char** failed_norm_dn, char* target_norm_dn,
                         unsigned long* target_eid, bool* target_locked, char* target_parent_norm_dn,
                         unsigned long* target_parent_eid, bool* target_parent_locked) {
  // target_parent_norm_dn is left out of the list because null is allowed there and means that no
  // parent is to be reserved.
  if (!all_given("request_target_state", {{"req", req},
                                          {"matched", matched},
                                          {"failed_norm_dn", failed_norm_dn},
                                          {"target_norm_dn", target_norm_dn},
                                          {"target_eid", target_eid},
                                          {"target_locked", target_locked},
                                          {"target_parent_eid", target_parent_eid},
                                          {"target_parent_locked", target_parent_locked}}))
    return RDBM_LDAP_OTHER;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "request_target_state: locking target %s\n", target_norm_dn);
  uint32_t eid = DN_CACHE_NO_EID;
  int rc = dn_cache_request_state(target_norm_dn, &eid, delete_pending, req, matched, nullptr);
  // On failure matched keeps whatever the cache stored, for the caller to use and free. The failed
  // DN is only a second pointer to the caller's string, not a copy.
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - request_target_state: failed to lock target rc=%d.\n", rc);
    *failed_norm_dn = target_norm_dn;
    return rc;
  }
  *target_eid = to_ulong(eid);
  // The target was found, so a matched DN has no use, and the parent request below reuses the same
  // pointer.
  drop_matched(matched);
  *target_locked = true;
  if (target_parent_norm_dn) {
    uint32_t peid = DN_CACHE_NO_EID;
    int prc = dn_cache_request_state(target_parent_norm_dn, &peid, delete_child_pending, req, matched, nullptr);
    // A failed parent request still ends in return 0. Its locked flag is not set, so the parent is
    // skipped at completion.
    if (prc == 0) {
      *target_parent_eid = to_ulong(peid);
      *target_parent_locked = true;
    } else {
      // The rename does not need the old parent's count to be exact.
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - request_target_state: locking target parent failed (ignored) rc=%d.\n",
                 prc);
      *target_parent_eid = static_cast<unsigned long>(-1);
    }
    drop_matched(matched);
  }
  return 0;
}

// Counterpart of request_target_state for the new name: the new DN is reserved for an add, then
// its parent for gaining a child. Either DN may be null and is then skipped. Unlike the old
// parent, a failing new parent fails the call.
int request_new_state(_RDBMRequest* req, char** matched, char** failed_norm_dn, char* new_norm_dn,
                      bool* new_dn_locked, char* new_parent_norm_dn, unsigned long* new_parent_eid,
                      bool* new_parent_locked) {
  if (!all_given("request_new_state", {{"req", req},
                                       {"matched", matched},
                                       {"failed_norm_dn", failed_norm_dn},
                                       {"new_dn_locked", new_dn_locked},
                                       {"new_parent_eid", new_parent_eid},
                                       {"new_parent_locked", new_parent_locked}}))
    return RDBM_LDAP_OTHER;
  if (new_norm_dn) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "request_new_state: locking new dn %s\n", new_norm_dn);
    uint32_t scratch = DN_CACHE_NO_EID;
    // The EID goes to a scratch variable, since a renamed entry keeps its own. No matched pointer
    // is passed, so a missing new DN leaves no matched DN behind.
    int rc = dn_cache_request_state(new_norm_dn, &scratch, add_pending, req, nullptr, nullptr);
    // 32 (no such object) is the normal answer for a name that is about to be created, and counts
    // as reserved just like 0.
    if (rc != 0 && rc != 32) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - request_new_state: locking new_norm_dn failed rc=%d.\n", rc);
      *failed_norm_dn = new_norm_dn;
      return rc;
    }
    *new_dn_locked = true;
  }
  if (new_parent_norm_dn) {
    uint32_t peid = DN_CACHE_NO_EID;
    int rc = dn_cache_request_state(new_parent_norm_dn, &peid, add_child_pending, req, matched, nullptr);
    // If this fails, new_dn_locked may already be true. That reservation is not undone here; it
    // stays held until complete_new_state runs.
    if (rc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - request_new_state: locking new_parent failed rc=%d.\n", rc);
      *failed_norm_dn = new_parent_norm_dn;
      return rc;
    }
    *new_parent_eid = to_ulong(peid);
    drop_matched(matched);
    *new_parent_locked = true;
  }
  return 0;
}

// Works out which of the four DNs need a state of their own, then requests the target side and the
// new side in an order that depends only on the two names. A failure undoes nothing: the locked
// flags show what is held, and complete_dn_state must be called with them.
int request_dn_state(_RDBMRequest* req, char** matched, char** failed_norm_dn, char* target_norm_dn,
                     unsigned long* target_eid, bool* target_locked, char* target_parent_norm_dn,
                     unsigned long* target_parent_eid, bool* target_parent_locked, char* new_norm_dn,
                     bool* new_dn_locked, char* new_parent_norm_dn, unsigned long* new_parent_eid,
                     bool* new_parent_locked) {
  if (!all_given("request_dn_state", {{"req", req},
                                      {"matched", matched},
                                      {"failed_norm_dn", failed_norm_dn},
                                      {"target_norm_dn", target_norm_dn},
                                      {"target_eid", target_eid},
                                      {"target_locked", target_locked},
                                      {"target_parent_eid", target_parent_eid},
                                      {"target_parent_locked", target_parent_locked},
                                      {"new_dn_locked", new_dn_locked},
                                      {"new_parent_eid", new_parent_eid},
                                      {"new_parent_locked", new_parent_locked}}))
    return RDBM_LDAP_OTHER;
  *failed_norm_dn = nullptr;
  *target_locked = *target_parent_locked = *new_dn_locked = *new_parent_locked = false;

  const bool renamed_to_self = same(target_norm_dn, new_norm_dn);
  // Example: "cn=a,ou=p,o=x" renamed to "ou=p,o=x", where the new name is the old parent itself.
  const bool new_is_old_parent = same(target_parent_norm_dn, new_norm_dn);
  // Example: "cn=a,o=x" renamed to "cn=b,cn=a,o=x", where the new parent is the entry being moved.
  const bool below_itself = same(target_norm_dn, new_parent_norm_dn);
  const bool same_parent = same(target_parent_norm_dn, new_parent_norm_dn);

  char* new_dn = new_norm_dn;
  char* old_parent = target_parent_norm_dn;
  char* new_parent = new_parent_norm_dn;
  if (renamed_to_self) {
    // Only the target remains. With both of its DNs null, request_new_state reserves nothing and
    // returns 0.
    new_dn = old_parent = new_parent = nullptr;
  } else if (same_parent || new_is_old_parent || below_itself) {
    // With the same parent no child count changes. In the other two cases a parent is also the
    // target or the new DN, and would be requested a second time in another state.
    old_parent = new_parent = nullptr;
  }

  // The longer DN first; at equal length the one that sorts first.
  bool new_first = false;
  if (new_dn) {
    const size_t ln = strlen(new_dn), lt = strlen(target_norm_dn);
    // Two opposite renames thus pick the same first DN and cannot each hold what the other waits
    // for. For "cn=a,o=x" to "cn=b,o=x" both lengths are 8 and the new name sorts later, so the
    // target "cn=a,o=x" goes first; in the reverse rename "cn=a,o=x" is the new name and again
    // goes first.
    new_first = ln > lt || (ln == lt && strcmp(new_dn, target_norm_dn) <= 0);
  }
  // The lambdas capture by reference, so they pass the parent and new DN pointers as trimmed
  // above, not the original arguments.
  auto target_side = [&] {
    return request_target_state(req, matched, failed_norm_dn, target_norm_dn, target_eid, target_locked,
                                old_parent, target_parent_eid, target_parent_locked);
  };
  auto new_side = [&] {
    return request_new_state(req, matched, failed_norm_dn, new_dn, new_dn_locked, new_parent, new_parent_eid,
                             new_parent_locked);
  };
  int rc;
  if (new_first) {
    rc = new_side();
    // The second side is requested only after the first succeeded, so its flags stay false
    // otherwise.
    if (rc == 0) rc = target_side();
  } else {
    rc = target_side();
    if (rc == 0) rc = new_side();
  }

  // An entry cannot move below itself, so this case ends in an error even when all reservations
  // succeeded; they remain held and still have to be completed as failed.
  if (below_itself) {
    if (rc == 68) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "modrdn - Tried to rename to child and child already exists.\n");
      // 68 (already exists) means that the target has a child of that name, so the answer becomes
      // 66, not allowed on a non-leaf.
      rc = 66;
    } else if (rc == 0) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "modrdn - Tried to rename to child and child did not exist.\n");
      *failed_norm_dn = target_norm_dn;
      // The new parent would vanish with the rename, so the target is reported as the object that
      // does not exist.
      rc = 32;
    }
  }
  return rc;
}

// Gives back what request_target_state reserved, with failed telling the cache which outcome to
// record. States whose locked flag is false are left alone.
void complete_target_state(_RDBMRequest* req, int failed, char* target_norm_dn, unsigned long target_eid,
                           bool target_locked, char* target_parent_norm_dn, unsigned long target_parent_eid,
                           bool target_parent_locked) {
  if (!req) return;
  rdbminfo* ri = rdbm_info(req->be);
  const int txn = in_txn(req);
  if (target_locked) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "complete_target_state: complete state for delete_pending target_norm_dn %s\n",
               target_norm_dn);
    dn_cache_complete_state(target_norm_dn, delete_pending, failed, static_cast<uint32_t>(target_eid), ri, txn);
  }
  // Runs whether or not the target was locked, and between the target and its parent.
  dn_cache_complete_groups(req, failed);
  if (target_parent_locked) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE,
               "complete_target_state: complete state for delete_child_pending target_parent_norm_dn %s\n",
               target_parent_norm_dn);
    dn_cache_complete_state(target_parent_norm_dn, delete_child_pending, failed,
                            static_cast<uint32_t>(target_parent_eid), ri, txn);
  }
}

// Gives back what request_new_state reserved. It takes the target's EID, since no separate one was
// kept for the new DN.
void complete_new_state(_RDBMRequest* req, int failed, char* new_norm_dn, unsigned long target_eid,
                        bool new_dn_locked, char* new_parent_norm_dn, unsigned long new_parent_eid,
                        bool new_parent_locked) {
  if (!req) return;
  rdbminfo* ri = rdbm_info(req->be);
  const int txn = in_txn(req);
  if (new_dn_locked) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "complete_new_state: complete state for add_pending new_norm_dn %s.\n",
               new_norm_dn);
    // The new DN enters the cache with the entry's unchanged EID.
    dn_cache_complete_state(new_norm_dn, add_pending, failed, static_cast<uint32_t>(target_eid), ri, txn);
  }
  // Inside a transaction the new parent's state is not completed here, which is why the call below
  // can pass a constant 0 for the transaction argument.
  if (new_parent_locked && !txn) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "complete_new_state: complete state for add_child_pending %s.\n",
               new_parent_norm_dn);
    dn_cache_complete_state(new_parent_norm_dn, add_child_pending, failed, static_cast<uint32_t>(new_parent_eid),
                            ri, 0);
  }
}

void complete_dn_state(_RDBMRequest* req, int failed, unsigned long target_eid, char* target_norm_dn,
                       bool target_locked, char* target_parent_norm_dn, unsigned long target_parent_eid,
                       bool target_parent_locked, char* new_norm_dn, bool new_dn_locked, char* new_parent_norm_dn,
                       unsigned long new_parent_eid, bool new_parent_locked) {
  // In a transaction the whole target side is skipped, including the group completion, and
  // complete_new_state then handles the new DN alone.
  if (!in_txn(req))
    complete_target_state(req, failed, target_norm_dn, target_eid, target_locked, target_parent_norm_dn,
                          target_parent_eid, target_parent_locked);
  complete_new_state(req, failed, new_norm_dn, target_eid, new_dn_locked, new_parent_norm_dn, new_parent_eid,
                     new_parent_locked);
}

// Passes the addresses of the fields of s, so the EIDs and held flags land where the matching
// complete_dn_state reads them. The same object must be kept between the two calls.
int request_dn_state(_RDBMRequest* req, ModrdnStates& s) {
  return request_dn_state(req, &s.matched, &s.failed, s.target, &s.target_eid, &s.target_held, s.target_parent,
                          &s.target_parent_eid, &s.target_parent_held, s.new_dn, &s.new_dn_held, s.new_parent,
                          &s.new_parent_eid, &s.new_parent_held);
}

// Expects s as request_dn_state left it; the held flags are not cleared here.
void complete_dn_state(_RDBMRequest* req, int failed, ModrdnStates& s) {
  complete_dn_state(req, failed, s.target_eid, s.target, s.target_held, s.target_parent, s.target_parent_eid,
                    s.target_parent_held, s.new_dn, s.new_dn_held, s.new_parent, s.new_parent_eid,
                    s.new_parent_held);
}
