/*
 * dn_cache.h - the DN cache and the DN states.
 *
 * The DN cache maps normalised DNs to entry identifiers and carries, for
 * every DN an operation is working on, its update state. Every operation
 * that names a DN requests a state for it: the request resolves the DN,
 * reserves it for an update, is refused with an LDAP result, or waits
 * until a concurrent update of the same DN completes. Updates complete
 * their states once their database work is committed or has failed; that
 * wakes the waiters.
 *
 * Locks: the cache's read-write lock "rdbm_dn_cache_lock" (read side for
 * map look-ups that hit, write side for every change), then the waiters'
 * mutex (only to wait or broadcast), and inside look-ups the recency mutex.
 * The database is never read while the cache lock is held.
 */
#ifndef WEV_STORE_SEARCH_DN_CACHE_H
#define WEV_STORE_SEARCH_DN_CACHE_H

#include <stdint.h>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// Request kinds (the numbers are part of the interface) and DN states.
enum {
  child_pending = -1,  // state only: child holders alone
  loading = 0,         // state only: being read by the request that made it
  idle = 1,            // state only
  add_pending = 2,
  add_child_pending = 3,
  modify_pending = 4,
  delete_pending = 5,
  MAP_EID = 6,
  MAP_ENTRY_LOCKED = 7,
  MAP_BASE_ENTRY = 8,
  map_mbrgrp = 9,
  delete_child_pending = 10,
  add_or_modify_pending = 11,
};

#define DN_CACHE_NO_EID 0xffffffffu

// dn_entry.cache_state and dn_entry.flags.
enum { DN_CACHE_REMOVED = 1, DN_CACHE_IN_TREE = 2 };
enum { DN_FLAG_COUNTED = 0x01 };

// One cached DN; owned by the tree while it is in it.
struct dn_entry {
  char* dn;  // normalised, owned; the tree key
  uint32_t eid;
  int32_t state;
  int32_t add_child_count;
  int32_t delete_child_count;
  int32_t mbrgrp_count;
  unsigned char cache_state;
  unsigned char flags;
  int32_t refcnt;  // held by requests; never evicted while above 0
  dn_entry* lru_next;  // towards the tail (least recently used)
  dn_entry* lru_prev;  // towards the head
};

using dn_cache = dn_cache_group;

// A node of a transaction or group DN list: points at an element without
// owning it.
struct additional_dn_cache_struct {
  dn_entry* element;
  additional_dn_cache_struct* next;
};

// What the entry cache does for an entry fetched by a request.
struct WEV_EXPORT DnCacheOptions {
  DnCacheOptions();
  static const DnCacheOptions& Default();
  unsigned char normalizeValues;
  unsigned char decodePasswords;
  unsigned char getSubordinates;
};

// ---- The cache (the caller holds "rdbm_dn_cache_lock" as stated) ----
int dn_cache_dn_cmp(const void* a, const void* b);
// Read or write side.
dn_entry* dn_cache_find_dn_entry_internal(dn_cache* c, const char* ndn, int take_ref);
// Write side. 0, or the tree's insert result (-1 for a duplicate).
int dn_cache_add_dn_internal(rdbminfo* ri, dn_entry* e, int in_txn);
// Write side. Always 0.
int dn_cache_delete_dn_internal(rdbminfo* ri, dn_entry* e, int drop_ref, int in_txn);
// Write side. 0, or the last failed removal's result.
int cleanUpDNCache(rdbminfo* ri, int in_txn);
// Drops one reference (either side).
void dn_cache_return_entry(dn_entry* e);
void dn_entry_free(dn_entry* e);
void DN_LRU_ADD(dn_cache* c, dn_entry* e);
void DN_LRU_DELETE(dn_cache* c, dn_entry* e);
// The list of DN elements a client transaction holds.
inline additional_dn_cache_struct** dn_cache_tran_list(rdbminfo* ri) {
  return reinterpret_cast<additional_dn_cache_struct**>(&ri->tran_dn_list);
}
// 0 or 90.
int add_to_additional_dn_cache(additional_dn_cache_struct** head, dn_entry* e);
void delete_from_additional_dn_cache(additional_dn_cache_struct** head, dn_entry* e);

// ---- The transition table ----
// What a request of kind finds on an element: DN_REQ_GRANTED (the element
// changed as the request asks), DN_REQ_WAIT, or a refusal code (68, 32).
// A request in a transaction may also get DN_REQ_GRANTED with *rc 32 (a DN
// this transaction deleted, reset for membership upkeep).
enum { DN_REQ_GRANTED = 0, DN_REQ_WAIT = -1 };
int handle_dn_found_in_cache(dn_entry* e, int kind, int in_txn, int* rc);

WEV_EXTERN_C_BEGIN

// ---- Requests: each returns an LDAP result; see the kinds above ----
WEV_EXPORT int dn_cache_map_eid(const char* ndn, uint32_t* eid, char** matched, _RDBMRequest* req);
WEV_EXPORT int dn_cache_map_entry_locked(const char* ndn, uint32_t* eid, entry** e, char** matched,
                                         _RDBMRequest* req, const DnCacheOptions* opts);
WEV_EXPORT int dn_cache_map_base_entry(const char* ndn, uint32_t* eid, char** matched, _RDBMRequest* req);
WEV_EXPORT int dn_cache_request_group_state(const char* ndn, uint32_t* eid, _RDBMRequest* req);
WEV_EXPORT int dn_cache_map_membergroup(const char* ndn, uint32_t* eid, _RDBMRequest* req);
WEV_EXPORT int dn_cache_request_state(const char* ndn, uint32_t* eid, int kind, _RDBMRequest* req, char** matched,
                                      int* granted_state);

// ---- Completions (outcome 0 success, 1 failure) ----
WEV_EXPORT int dn_cache_complete_state(const char* ndn, int kind, int outcome, uint32_t eid, rdbminfo* ri,
                                       int in_txn);
WEV_EXPORT int dn_cache_complete_groups(_RDBMRequest* req, int failed);
// mode 0 commit, 1 rollback.
WEV_EXPORT int dn_cache_complete_transaction(int mode, rdbminfo* ri);

WEV_EXTERN_C_END

// The engine behind the request functions.
int dn_cache_request_state_internal(const char* ndn, uint32_t* eid, int kind, _RDBMRequest* req, char** matched,
                                    entry** e, int group, int in_txn, const DnCacheOptions& opts,
                                    int* granted_state);

// Sets the limit (never below 150) and trims at once; takes the lock.
void setDNCacheMaxSize(rdbminfo* ri, int max);
// Frees every element and the transaction list (the back end's close).
void dn_cache_clear(rdbminfo* ri);

#endif
