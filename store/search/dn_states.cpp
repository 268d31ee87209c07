// The DN states on the DN cache: the request/wait/complete protocol of
// the updates' and readers' kinds, inside and outside transactions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_reads.h"

namespace {

// Grants, delays or refuses claims on DNs kept in a cache that requests share. A request looks its
// DN up under the cache lock, lets a state table decide, and after a wait starts again with a
// fresh lookup. A miss puts a placeholder in the table and reads the database without the lock. A
// granted update keeps a reference to its element until a completion, by DN, by group or by
// transaction, moves the state on and wakes the waiters. The cache lock guards the elements;
// state_mutex only orders sleeping and waking, and is taken after the cache lock.
inline bool is_map_kind(int kind) { return kind == MAP_EID || kind == MAP_ENTRY_LOCKED || kind == MAP_BASE_ENTRY; }

// Gives the address of the list head, not its value, so that adding and popping elements changes
// the connection's own list.
inline additional_dn_cache_struct** group_list(connection_entry* ce) {
  return reinterpret_cast<additional_dn_cache_struct**>(&ce->group_dn_list);
}

// Callers hold the write side of the cache lock. Taking state_mutex as well keeps the signal back
// until a request inside wait_for_change is really asleep.
void broadcast(rdbminfo* ri) {
  pthread_mutex_lock(&ri->dncache.state_mutex);
  pthread_cond_broadcast(&ri->dncache.state_cond);
  pthread_mutex_unlock(&ri->dncache.state_mutex);
}

void lock_cache(rdbminfo* ri, bool write) {
  if (write)
    _rdbm_wr_lock(&ri->dncache.lock);
  else
    _rdbm_rd_lock(&ri->dncache.lock);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Returned from lock request.\n");
}

// The write flag must name the side that lock_cache took.
void unlock_cache(rdbminfo* ri, bool write) {
  if (write)
    _rdbm_wr_unlock(&ri->dncache.lock);
  else
    _rdbm_rd_unlock(&ri->dncache.lock);
}

// Waits for the next state change. The caller holds the cache lock (side
// write) and a reference to e (or null); both are given up only once the
// waiters' mutex is held, so no completion can slip in between.
void wait_for_change(rdbminfo* ri, dn_entry* e, bool write) {
  pthread_mutex_lock(&ri->dncache.state_mutex);
  if (e) dn_cache_return_entry(e);
  unlock_cache(ri, write);
  // One condition serves the whole cache, so waking up says only that some DN changed. The
  // reference is already returned and the element may be gone, which is why callers look the DN up
  // again.
  pthread_cond_wait(&ri->dncache.state_cond, &ri->dncache.state_mutex);
  pthread_mutex_unlock(&ri->dncache.state_mutex);
}

// A request without an operation counts as outside any transaction.
int in_transaction(const _RDBMRequest* req) { return req && req->op && req->op->o_txn ? 1 : 0; }

void empty_result_buffer(_RDBMRequest* req) {
  if (req && req->hdbc_entry && req->be) reset_d2e_result_buffer(req->hdbc_entry, rdbm_info(req->be));
}

EntryCacheOptions entry_options(const DnCacheOptions& o) {
  EntryCacheOptions ec;
  ec.normalise = o.normalizeValues != 0;
  ec.decodeSecrets = o.decodePasswords != 0;
  ec.subordinatesAction = o.getSubordinates ? 4 : 5;
  return ec;
}

// An add writing membership values that name its own parent, which it
// holds as add_child_pending, must not wait for itself.
bool own_parent_of_add(const _RDBMRequest* req, const dn_entry* e) {
  if (!req || !req->op || req->op->o_tag != OP_TAG_ADD || !e->dn || !req->op->o_pb) return false;
  char* target = nullptr;
  if (slapi_pblock_get(req->op->o_pb, SLAPI_TARGET_DN, &target) != 0 || !target) return false;
  // Adding cn=a,o=x while holding o=x matches here when e is o=x. A null parent counts as
  // different, and free accepts it.
  char* parent = dn_parent_norm(req->be, target);
  const bool same = parent && strcmp(parent, e->dn) == 0;
  free(parent);
  return same;
}

// The element reused for a DN that this very transaction deleted.
void reset_as_new(dn_entry* e, int state) {
  e->cache_state = DN_CACHE_IN_TREE;
  e->flags |= DN_FLAG_COUNTED;
  // The count is set, not raised: it stands for the reference of the request now being granted.
  e->refcnt = 1;
  e->add_child_count = e->delete_child_count = 0;
  // A membership claim starts with its requester as the one holder; an add has no such holders.
  e->mbrgrp_count = state == map_mbrgrp ? 1 : 0;
  e->eid = DN_CACHE_NO_EID;
  e->state = state;
}

// The rows of the table for states idle and child_pending share most
// of their cells; idle says whether the element is idle.
int idle_or_child(dn_entry* e, int kind, int in_txn, bool idle_state) {
  switch (kind) {
    // The DN is already taken, so an add is refused with 68, LDAP's entryAlreadyExists.
    case add_pending: return 68;
    // Adds and deletes of children share one state and are told apart by their counters, so
    // several can run under one parent at the same time.
    case add_child_pending:
      ++e->add_child_count;
      e->state = child_pending;
      return DN_REQ_GRANTED;
    case delete_child_pending:
      ++e->delete_child_count;
      e->state = child_pending;
      return DN_REQ_GRANTED;
    // Child counters are left as they are here. When the modify completes, dn_cache_complete_state
    // uses them to go back to child_pending instead of idle.
    case modify_pending:
    case add_or_modify_pending: e->state = modify_pending; return DN_REQ_GRANTED;
    case delete_pending:
      // Outside a transaction, a parent cannot be deleted while children are still being added or
      // removed under it.
      if (!idle_state && !in_txn) return DN_REQ_WAIT;
      e->state = delete_pending;
      return DN_REQ_GRANTED;
    case map_mbrgrp:
      if (!idle_state && !in_txn) return DN_REQ_WAIT;
      ++e->mbrgrp_count;
      e->state = map_mbrgrp;
      return DN_REQ_GRANTED;
    default: return DN_REQ_GRANTED;  // the map kinds
  }
}

}  // namespace

// ---------------------------------------------------------------- states

int handle_dn_found_in_cache(dn_entry* e, int kind, int in_txn, int* rc) {
  *rc = 0;
  const int T = in_txn ? 1 : 0;
  // Picks the answer from the pair of current state and requested kind: granted, wait, or an LDAP
  // code as refusal. A grant updates state and counters right here, so the caller needs the write
  // side for every pair that changes the element.
  switch (e->state) {
    // The placeholder's EID is not known yet, so a request in a transaction waits as well.
    case loading: return DN_REQ_WAIT;
    case add_pending:
      if (!T) return DN_REQ_WAIT;
      // In a transaction a DN with a pending add is treated as existing: a second add gets 68, a
      // modify or delete is granted.
      return idle_or_child(e, kind, T, true);
    case idle: return idle_or_child(e, kind, T, true);
    case child_pending:
      if (kind == add_child_pending) {
        ++e->add_child_count;
        return DN_REQ_GRANTED;
      }
      if (kind == delete_child_pending) {
        ++e->delete_child_count;
        return DN_REQ_GRANTED;
      }
      return idle_or_child(e, kind, T, false);
    case modify_pending:
      switch (kind) {
        case add_pending: return 68;
        // Child updates pass beside a modify. Only the counter moves; the state stays
        // modify_pending so that the modify still excludes others.
        case add_child_pending: ++e->add_child_count; return DN_REQ_GRANTED;
        case delete_child_pending: ++e->delete_child_count; return DN_REQ_GRANTED;
        case MAP_EID:
        case MAP_BASE_ENTRY: return DN_REQ_GRANTED;
        // Mapping to an EID is unaffected by a modify, but the locked entry itself has to wait
        // until the modify is done.
        case MAP_ENTRY_LOCKED: return DN_REQ_WAIT;
        case modify_pending:
        case add_or_modify_pending:
          // Outside a transaction modifies of one DN run one after another; within one, a repeated
          // modify is granted at once.
          if (!T) return DN_REQ_WAIT;
          e->state = modify_pending;
          return DN_REQ_GRANTED;
        case delete_pending:
          if (!T) return DN_REQ_WAIT;
          e->state = delete_pending;
          return DN_REQ_GRANTED;
        case map_mbrgrp:
          if (!T) return DN_REQ_WAIT;
          ++e->mbrgrp_count;
          e->state = map_mbrgrp;
          return DN_REQ_GRANTED;
      }
      return DN_REQ_GRANTED;
    case delete_pending:
      if (kind == add_pending || kind == add_or_modify_pending) {
        if (!T) return 68;
        // The transaction deleted this DN and now adds it again, so the element is reused with its
        // old counters and EID wiped.
        reset_as_new(e, add_pending);
        return DN_REQ_GRANTED;
      }
      if (!T) return DN_REQ_WAIT;
      // Membership upkeep is granted even on a DN deleted in the transaction. The 32, LDAP's
      // noSuchObject, travels through *rc beside the grant, so the claim still has to be
      // completed.
      if (kind == map_mbrgrp) {
        reset_as_new(e, map_mbrgrp);
        *rc = 32;
        return DN_REQ_GRANTED;
      }
      // For the remaining kinds the DN no longer exists within the transaction.
      return 32;
    case map_mbrgrp:
      if (kind == map_mbrgrp) {
        ++e->mbrgrp_count;
        return DN_REQ_GRANTED;
      }
      if (kind == add_pending || kind == add_or_modify_pending) {
        // A count of 0 in this state means that the holders have finished but the DN had no entry,
        // so the state was never set to idle. An add may then take the element over.
        if (e->mbrgrp_count != 0 && !T) return DN_REQ_WAIT;
        e->state = add_pending;
        return DN_REQ_GRANTED;
      }
      // Rule M: a DN mapped only for membership upkeep that has no entry.
      if (e->eid == DN_CACHE_NO_EID && e->mbrgrp_count == 0) return 32;
      if (!T) return DN_REQ_WAIT;
      switch (kind) {
        case add_child_pending: ++e->add_child_count; e->state = child_pending; break;
        case delete_child_pending: ++e->delete_child_count; e->state = child_pending; break;
        default: e->state = kind; break;  // 4, 5 and the map kinds
      }
      return DN_REQ_GRANTED;
    default: return DN_REQ_GRANTED;  // 6, 7, 8
  }
}

namespace {

// Whether a granted request is recorded for completion at the end of its
// transaction or operation. A mapping holds nothing: recording it would let
// the transaction's end reset an element that another request holds (a
// mapping passes while an update outside the transaction holds the DN).
bool records_state(int kind, int in_txn, int group) { return !is_map_kind(kind) && (in_txn || group); }

// A transaction goes before a group: the element is put on one list only, and so is finished by
// dn_cache_complete_transaction or by dn_cache_complete_groups, not by both.
int handle_groups_and_transactions(rdbminfo* ri, dn_entry* e, int group, _RDBMRequest* req, int in_txn) {
  if (in_txn) return add_to_additional_dn_cache(dn_cache_tran_list(ri), e);
  if (group && req && req->hdbc_entry) return add_to_additional_dn_cache(group_list(req->hdbc_entry), e);
  return 0;
}

// Gives the lock back: map kinds (or drop) return the element, update
// kinds keep their reference for the completion.
void dn_cache_unlock_internal(int kind, dn_entry* e, rdbminfo* ri, int drop, bool escalated) {
  const bool map = is_map_kind(kind);
  if (e && (drop == 1 || map)) dn_cache_return_entry(e);
  // The side is worked out the same way as in the request loop: update kinds hold the write side,
  // map kinds only after escalating.
  unlock_cache(ri, !map || escalated);
}

// Removes a placeholder whose read failed and wakes its waiters.
void drop_placeholder(const char* ndn, rdbminfo* ri, int in_txn) {
  // Completing a delete with outcome 0 removes the element. It takes the write side itself, so the
  // cache lock must not be held here.
  dn_cache_complete_state(ndn, delete_pending, 0, 0, ri, in_txn);
}

// A miss, entered with the write side held. *held is set once the element
// was set up (update kinds keep their reference to it); *dup when another
// request inserted the DN first. The write side is released.
int handle_dn_not_found_in_cache(const char* ndn, uint32_t* eid, int kind, _RDBMRequest* req, char** matched,
                                 entry** ent, int group, int in_txn, const DnCacheOptions& opts,
                                 int* granted_state, bool* held, bool* dup) {
  rdbminfo* ri = rdbm_info(req->be);
  *held = false;
  *dup = false;
  auto* e = static_cast<dn_entry*>(calloc(1, sizeof(dn_entry)));
  if (!e) {
    unlock_cache(ri, true);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_dn_not_found_in_cache: dn_entry calloc failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  e->dn = strdup(ndn);
  if (!e->dn) {
    free(e);
    unlock_cache(ri, true);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_dn_not_found_in_cache: dn_entry strdup() failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  e->eid = DN_CACHE_NO_EID;
  // Set before the element enters the table, because other requests can find it as soon as the
  // lock is released.
  e->state = loading;
  if (int r = dn_cache_add_dn_internal(ri, e, in_txn); r != 0) {
    unlock_cache(ri, true);
    dn_cache_return_entry(e);  // never counted: freed
    if (r == -1) {
      *dup = true;
      return 0;
    }
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_dn_not_found_in_cache: dn_cache_add_dn_internal() failed.\n");
    return RDBM_LDAP_OTHER;
  }
  // The database is read without the lock; others find the DN loading.
  unlock_cache(ri, true);

  connection_entry* ce = request_connection(req);
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_dn_not_found_in_cache: getODBCConnectionForConnection() failed.\n");
    // Each way out after the insertion must remove or complete the placeholder, or requests
    // waiting on loading would sleep on.
    drop_placeholder(ndn, ri, in_txn);
    return RDBM_LDAP_OTHER;
  }

  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  LDAP_ENTRY -- going to database for %s.\n", ndn);
  uint32_t found = DN_CACHE_NO_EID;
  int rc;
  // Kinds that work on the entry read its whole row and take the EID from the connection's bound
  // column; the others only map the DN to an EID.
  switch (kind) {
    case modify_pending:
    case delete_pending:
    case MAP_ENTRY_LOCKED:
    case MAP_BASE_ENTRY:
    case add_or_modify_pending:
      rc = dn_cache_dn2entry(req, ndn, matched, nullptr, opts.normalizeValues, ce);
      if (rc == 0) found = ce->allOpInfo->d2e_eid;
      break;
    default:
      if (matched) {
        rc = dn_cache_dn2id_ext(req, ndn, matched, &found, ce);
      } else {
        rc = dn_cache_dn2id(req, ndn, &found, ce);
        // This lookup can succeed without finding an EID. Turning that into 32 gives the code
        // below one sign for a missing DN.
        if (rc == 0 && found == DN_CACHE_NO_EID) rc = 32;
      }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  LDAP_ENTRY -- back from database for %s with rc=%d.\n", ndn, rc);

  const bool absent = rc == 32;
  // A missing DN is a usable answer for an add, a membership claim and an add-or-modify; for other
  // kinds it ends the request, as does any other error.
  if ((absent && kind != add_pending && kind != map_mbrgrp && kind != add_or_modify_pending) ||
      (rc != 0 && !absent)) {
    drop_placeholder(ndn, ri, in_txn);
    return rc;
  }
  if (!absent && kind == add_pending) {
    // The DN turned out to exist, so the placeholder becomes an ordinary idle element with the EID
    // found. Passing 0 for the transaction matters: with 1, the state and the reference would be
    // left as they are.
    dn_cache_complete_state(ndn, add_pending, 0, found, ri, 0);
    empty_result_buffer(req);
    *eid = found;
    return 68;
  }
  if (!absent && (kind == MAP_ENTRY_LOCKED || kind == MAP_BASE_ENTRY)) {
    // The row just read by DN holds the entry: a miss of the entry cache
    // parses it instead of reading it again by its EID.
    EntryCacheOptions ec = entry_options(opts);
    allOpStruct* a = ce->allOpInfo;
    char cts[32], mts[32];
    if (a->d2e_result_buffer && *a->d2e_result_buffer) {
      // A NULL column leaves the bound buffer unwritten, so the indicator decides and an older
      // row's time is not picked up.
      snprintf(cts, sizeof cts, "%s", a->d2e_create_ind == SQL_NULL_DATA ? "" : a->d2e_create_ts);
      snprintf(mts, sizeof mts, "%s", a->d2e_modify_ind == SQL_NULL_DATA ? "" : a->d2e_modify_ts);
      ec.entryText = a->d2e_result_buffer;
      ec.createTimestamp = cts;
      ec.modifyTimestamp = mts;
    }
    entry* fetched = nullptr;
    rc = entry_cache_get_entry_with_buffer(found, req, &fetched, kind == MAP_ENTRY_LOCKED ? 1 : 0, ec);
    // Blanked after use, because the test above takes any text in this buffer for the current row.
    if (a->d2e_result_buffer) a->d2e_result_buffer[0] = 0;
    if (rc != 0) {
      drop_placeholder(ndn, ri, in_txn);
      return rc;
    }
    // With ent given, the entry passes to the caller, who must release it.
    if (ent)
      *ent = fetched;
    else
      entry_cache_release_entry_lock(ri, found, &fetched, 0);
  }

  // The element can still be used after the gap in the lock, because the placeholder kept this
  // request's reference.
  lock_cache(ri, true);
  if (kind == add_pending || (kind == add_or_modify_pending && absent)) {
    // The DN is free: an add is granted; a replicated add learns from 32
    // that it adds.
    e->eid = *eid;
    if (kind == add_pending) rc = 0;
  } else {
    e->eid = found;
    *eid = found;
  }
  if (kind == map_mbrgrp) {
    // Counted whether or not the DN exists, as on a hit: the completion
    // counts every holder down.
    rc = 0;
    ++e->mbrgrp_count;
  }
  if (is_map_kind(kind)) {
    // A mapping claims nothing, so the loaded DN is left free for the next request.
    e->state = idle;
  } else if (kind == add_child_pending) {
    ++e->add_child_count;
    e->state = child_pending;
  } else if (kind == delete_child_pending) {
    ++e->delete_child_count;
    e->state = child_pending;
  } else if (kind == add_or_modify_pending) {
    // The combined kind is settled here: add_pending if the DN is missing, otherwise
    // modify_pending. The caller learns which through granted_state.
    e->state = absent ? add_pending : modify_pending;
  } else {
    e->state = kind;
  }
  // Copied while the lock is held; afterwards another request may change the state.
  if (granted_state) *granted_state = e->state;
  if (records_state(kind, in_txn, group))
    if (int r = handle_groups_and_transactions(ri, e, group, req, in_txn); r != 0) rc = r;
  // Update kinds skip this and keep the reference from the creation of the element until they
  // complete.
  if (is_map_kind(kind)) dn_cache_return_entry(e);
  *held = true;
  // Requests that found the DN loading can now look again; they get in once the write side is
  // released below.
  broadcast(ri);
  unlock_cache(ri, true);
  return rc;
}

}  // namespace

// Loops until the request is granted, refused or fails. For an add that misses the cache, *eid is
// input, the EID of the new entry; otherwise it receives the DN's EID. matched, ent and
// granted_state may be null. A granted update kind leaves a claim that must be completed later,
// whereas a mapping leaves none.
int dn_cache_request_state_internal(const char* ndn, uint32_t* eid, int kind, _RDBMRequest* req, char** matched,
                                    entry** ent, int group, int in_txn, const DnCacheOptions& opts,
                                    int* granted_state) {
  if (!req || !req->be || !rdbm_info(req->be) || !ndn || !eid) return RDBM_LDAP_OTHER;
  rdbminfo* ri = rdbm_info(req->be);
  // Stays -2 unless a claim or mapping is granted. An add-or-modify of a missing DN returns 32
  // with add_pending here, which sets it apart from a plain refusal.
  if (granted_state) *granted_state = -2;
  bool escalated = false;
  int rc = 0;
  for (;;) {
    // Map kinds start on the shared side, so lookups of cached DNs do not hold each other up. Once
    // escalated, a request stays on the write side for all later rounds.
    const bool write = !is_map_kind(kind) || escalated;
    lock_cache(ri, write);
    dn_entry* e = dn_cache_find_dn_entry_internal(&ri->dncache, ndn, 1);
    if (e) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  The dn %s was found in the dn_cache.\n", ndn);
      if (!write && !(e->state == idle || e->state == modify_pending || e->state == child_pending ||
                      (e->state >= MAP_EID && e->state <= MAP_BASE_ENTRY))) {
        // Anything but a plain grant changes the element or waits: decide
        // on the write side.
        dn_cache_return_entry(e);
        // The read side is released, not upgraded, so the element may change in between; the next
        // round therefore repeats the lookup.
        unlock_cache(ri, false);
        escalated = true;
        continue;
      }
      int grant_rc = 0;
      int d = handle_dn_found_in_cache(e, kind, in_txn, &grant_rc);
      // Granted without changing state or count, so a child_pending parent stays as the add left
      // it.
      if (d == DN_REQ_WAIT && kind == map_mbrgrp && group && own_parent_of_add(req, e)) d = DN_REQ_GRANTED;
      if (d == DN_REQ_WAIT) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  We have to wait for dn %s.\n", ndn);
        wait_for_change(ri, e, write);
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Woke up when waiting for dn originally in cache.\n");
        continue;
      }
      if (d != DN_REQ_GRANTED) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request for dn %s not granted.  rc=%d.\n", ndn, d);
        *eid = d == 68 ? e->eid : DN_CACHE_NO_EID;
        // The 1 returns the reference even for an update kind, since a refused request has nothing
        // to complete.
        dn_cache_unlock_internal(kind, e, ri, 1, escalated);
        rc = d;
        break;
      }
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Our request for dn %s was granted.\n", ndn);
      // Can be 32 despite the grant, for a membership claim on a DN deleted in the same
      // transaction.
      rc = grant_rc;
      *eid = e->eid;
      if (granted_state) *granted_state = e->state;
      if (records_state(kind, in_txn, group))
        if (int r = handle_groups_and_transactions(ri, e, group, req, in_txn); r != 0) rc = r;
      // Some grants make new requests possible, so the waiters are told to look at the table
      // again.
      if (write && !is_map_kind(kind)) broadcast(ri);
      dn_cache_unlock_internal(kind, e, ri, 0, escalated);
      // The entry is fetched after the cache lock is released, so a slow read or a wait for the
      // entry does not block requests for other DNs.
      if (kind == MAP_ENTRY_LOCKED && rc == 0) {
        entry* fetched = nullptr;
        rc = entry_cache_get_entry(*eid, req, &fetched, 1, entry_options(opts));
        if (ent) *ent = fetched;
        else if (fetched) entry_cache_release_entry_lock(ri, *eid, &fetched, 0);
      } else {
        empty_result_buffer(req);
      }
      break;
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  The dn %s was not found in the dn_cache.\n", ndn);
    // Inserting a placeholder needs the write side, and the lookup is repeated there because
    // another request may have inserted the DN meanwhile.
    if (!write) {
      unlock_cache(ri, false);
      escalated = true;
      continue;
    }
    bool got = false, dup = false;
    rc = handle_dn_not_found_in_cache(ndn, eid, kind, req, matched, ent, group, in_txn, opts, granted_state, &got,
                                      &dup);
    // Both cases are settled: with 68 the existing DN was cached and *eid set, and with got the
    // claim stands even if rc is not 0. Neither may have *eid cleared below.
    if (rc == 68 || got) break;
    if (rc != 0) {
      empty_result_buffer(req);
      *eid = DN_CACHE_NO_EID;
      break;
    }
    if (dup) {
      // Another request is loading the DN: wait for it. The lock was let
      // go, so look again before waiting in case it already finished.
      lock_cache(ri, true);
      dn_entry* other = dn_cache_find_dn_entry_internal(&ri->dncache, ndn, 1);
      // wait_for_change gives back both the reference and the lock; the other branch has to do so
      // itself.
      if (other && other->state == loading) {
        wait_for_change(ri, other, true);
      } else {
        if (other) dn_cache_return_entry(other);
        unlock_cache(ri, true);
      }
      continue;
    }
    break;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Leaving dn_cache for %s with rc %d.\n", ndn, rc);
  return rc;
}

// ---------------------------------------------------------------- requests

int dn_cache_map_eid(const char* ndn, uint32_t* eid, char** matched, _RDBMRequest* req) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request to MAP_EID for norm_dn %s.\n", ndn);
  return dn_cache_request_state_internal(ndn, eid, MAP_EID, req, matched, nullptr, 0, in_transaction(req),
                                         DnCacheOptions::Default(), nullptr);
}

// On success with e given, the caller owns the locked entry and releases it through
// entry_cache_release_entry_lock. Null opts means the default options.
int dn_cache_map_entry_locked(const char* ndn, uint32_t* eid, entry** e, char** matched, _RDBMRequest* req,
                              const DnCacheOptions* opts) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request to MAP_ENTRY_LOCKED for norm_dn %s.\n", ndn);
  return dn_cache_request_state_internal(ndn, eid, MAP_ENTRY_LOCKED, req, matched, e, 0, in_transaction(req),
                                         opts ? *opts : DnCacheOptions::Default(), nullptr);
}

// The entry is loaded only when the DN misses the cache. On a hit just the EID comes back and
// fetched stays null.
int dn_cache_map_base_entry(const char* ndn, uint32_t* eid, char** matched, _RDBMRequest* req) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request to MAP_BASE_ENTRY for norm_dn %s.\n", ndn);
  entry* fetched = nullptr;
  int rc = dn_cache_request_state_internal(ndn, eid, MAP_BASE_ENTRY, req, matched, &fetched, 0, in_transaction(req),
                                           DnCacheOptions::Default(), nullptr);
  // The fetch only loads the entry cache.
  if (fetched && req && req->be) entry_cache_release_entry_lock(rdbm_info(req->be), *eid, &fetched, 0);
  return rc;
}

// Claims a group for modification and records it, so that dn_cache_complete_groups, or the end of
// the transaction, finishes it without being given the DN.
int dn_cache_request_group_state(const char* ndn, uint32_t* eid, _RDBMRequest* req) {
  // Group entries are read with their normalised values. Built once, safely
  // from any number of threads.
  static const DnCacheOptions cacheOptions = [] {
    DnCacheOptions o;
    o.normalizeValues = 1;
    return o;
  }();
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request group state for norm_dn %s.\n", ndn);
  return dn_cache_request_state_internal(ndn, eid, modify_pending, req, nullptr, nullptr, 1, in_transaction(req),
                                         cacheOptions, nullptr);
}

// A DN that has no entry is no error on a cache miss: the result is 0 with *eid set to
// DN_CACHE_NO_EID, and the claim counts all the same.
int dn_cache_map_membergroup(const char* ndn, uint32_t* eid, _RDBMRequest* req) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Map membergroup for norm_dn %s.\n", ndn);
  return dn_cache_request_state_internal(ndn, eid, map_mbrgrp, req, nullptr, nullptr, 1, in_transaction(req),
                                         DnCacheOptions::Default(), nullptr);
}

// Nothing is recorded for this request outside a transaction, so its caller must end a granted
// update with dn_cache_complete_state.
int dn_cache_request_state(const char* ndn, uint32_t* eid, int kind, _RDBMRequest* req, char** matched,
                           int* granted_state) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request state of %d for norm_dn %s.\n", kind, ndn);
  return dn_cache_request_state_internal(ndn, eid, kind, req, matched, nullptr, 0, in_transaction(req),
                                         DnCacheOptions::Default(), granted_state);
}

// ---------------------------------------------------------------- completions

int dn_cache_complete_state(const char* ndn, int kind, int outcome, uint32_t eid, rdbminfo* ri, int in_txn) {
  // Ends one claim made on ndn. Except for child updates, the reference and the idle state wait
  // for dn_cache_complete_transaction when in_txn is set.
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Request to complete state for %s.\n", ndn);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  State to complete=%d, complete type=%d.\n", kind, outcome);
  lock_cache(ri, true);
  // The 0 asks for no new reference, so the single return below gives back the one kept since the
  // request was granted.
  dn_entry* e = dn_cache_find_dn_entry_internal(&ri->dncache, ndn, 0);
  if (!e) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DN_CACHE:  dn %s was not found in the cache when completing state!\n", ndn);
    unlock_cache(ri, true);
    return RDBM_LDAP_OTHER;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  dn %s was found in the cache when completing state.\n", ndn);
  int rc = 0;
  bool removed = false;
  auto to_idle_and_drop = [&] {
    if (!in_txn) {
      e->state = idle;
      dn_cache_return_entry(e);
    }
  };
  switch (kind) {
    case delete_pending:
      // For a delete, outcome 0 means it took place and the element goes; otherwise the DN lives
      // on.
      if (outcome == 0) {
        dn_cache_delete_dn_internal(ri, e, 1, in_txn);
        removed = true;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Deleted the entry from the cache with rc=%d.\n", 0);
      } else {
        to_idle_and_drop();
      }
      break;
    case add_pending:
      // The mirror image of a delete: outcome 1 removes the DN that was never added, any other
      // keeps it under the given EID.
      if (outcome == 1) {
        dn_cache_delete_dn_internal(ri, e, 1, in_txn);
        removed = true;
      } else {
        e->eid = eid;
        to_idle_and_drop();
      }
      break;
    case add_child_pending:
    case delete_child_pending: {
      int& count = kind == add_child_pending ? e->add_child_count : e->delete_child_count;
      --count;
      // Outcome 0 passes on 1 for an added child and 2 for a deleted one, outcome 1 passes 3, and
      // any other outcome leaves the entry cache alone.
      const int action = outcome == 0 ? (kind == add_child_pending ? 1 : 2) : outcome == 1 ? 3 : -1;
      if (action >= 0) rc = entry_cache_set_subordinates(e->eid, ri, action, in_txn);
      // With two adds under one parent, the first completion leaves a count of 1 and
      // child_pending, the second reaches 0 and sets idle. A parent in modify_pending keeps that
      // state for its own completion.
      if (e->add_child_count <= 0 && e->delete_child_count <= 0 && e->state == child_pending) e->state = idle;
      dn_cache_return_entry(e);
      break;
    }
    default:
      // Children were added or removed beside the modify and are still counted, so the parent must
      // not look idle yet.
      if (kind == modify_pending && (e->add_child_count >= 1 || e->delete_child_count >= 1)) {
        e->state = child_pending;
        dn_cache_return_entry(e);
      } else {
        to_idle_and_drop();
      }
  }
  // A removed element may already be freed, so it is not read for the log.
  if (!removed)
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  State completed.  Leaving cache with entry %s, eid %d, state %d, refcnt %d.\n",
               e->dn, e->eid, e->state, e->refcnt);
  broadcast(ri);
  unlock_cache(ri, true);
  return rc;
}

// Ends the group claims listed on the request's connection. An error stops the loop after the
// current element has been taken off; those behind it stay listed.
int dn_cache_complete_groups(_RDBMRequest* req, int failed) {
  if (!req || !req->hdbc_entry || !req->hdbc_entry->group_dn_list) return 0;
  rdbminfo* ri = rdbm_info(req->be);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Completing a group.\n");
  lock_cache(ri, true);
  additional_dn_cache_struct** head = group_list(req->hdbc_entry);
  int rc = 0;
  while (rc == 0 && *head) {
    dn_entry* e = (*head)->element;
    if (e->state == modify_pending) {
      // Child updates that ran beside the modify may still be open, and then keep the parent in
      // child_pending.
      e->state = e->add_child_count < 1 && e->delete_child_count < 1 ? idle : child_pending;
      if (!failed) rc = update_attr_cache_groups(req, e->eid);
      entry_cache_release_entry_lock(ri, e->eid, nullptr, failed);
    } else if (e->state == map_mbrgrp) {
      // Only the last holder frees the element. A DN without an EID keeps map_mbrgrp with a count
      // of 0, which handle_dn_found_in_cache reads as having no entry.
      if (--e->mbrgrp_count <= 0 && e->eid != DN_CACHE_NO_EID) e->state = idle;
    } else {
      // A parent granted to its own add arrives here: its state was never changed for membership,
      // so only the reference is returned.
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "DN_CACHE:  Complete entry %s, eid %d, state %d, refcnt %d.  Original state must be modify_pending "
                 "or map_mbrgrp\n",
                 e->dn, e->eid, e->state, e->refcnt);
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Complete entry %s, eid %d, state %d, refcnt %d.\n", e->dn, e->eid,
               e->state, e->refcnt - 1);
    // The node is unlinked before the reference goes back, as that may free the element it points
    // to.
    additional_dn_cache_struct* n = *head;
    *head = n->next;
    free(n);
    dn_cache_return_entry(e);
  }
  broadcast(ri);
  unlock_cache(ri, true);
  return rc;
}

int dn_cache_complete_transaction(int mode, rdbminfo* ri) {
  if (!*dn_cache_tran_list(ri)) return 0;
  lock_cache(ri, true);
  int rc = 0;
  additional_dn_cache_struct** head = dn_cache_tran_list(ri);
  while (rc == 0 && *head) {
    additional_dn_cache_struct* n = *head;
    dn_entry* e = n->element;
    *head = n->next;
    free(n);
    // Elements leave the list when they leave the table, so each is cached.
    if (mode == 1 || (mode == 0 && e->state == delete_pending)) {
      // Cleared outright instead of counted down, because completions inside a transaction leave
      // their references standing.
      e->refcnt = 0;
      rc = dn_cache_delete_dn_internal(ri, e, 0, 1);
      continue;
    }
    // Counters still open at this point belong to child updates of the transaction, and the entry
    // cache is told before they are cleared.
    if (e->delete_child_count > 0 || e->add_child_count > 0) rc = entry_cache_set_subordinates(e->eid, ri, 0, 1);
    e->add_child_count = e->delete_child_count = 0;
    e->state = idle;
    e->refcnt = 0;
  }
  broadcast(ri);
  unlock_cache(ri, true);
  return rc;
}
