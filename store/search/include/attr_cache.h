/*
 * attr_cache.h - attribute caches and the parent lookaside.
 *
 * An attribute cache holds every (EID, value) pair of one configured
 * attribute type in two hashes (by EID and by the ELF hash of the value
 * text), so that AND, equality and presence filters on cached types are
 * answered without SQL. The parent lookaside maps every EID to its
 * parent's, so one-level and subtree scopes of such answers are tested
 * in memory. Both count against one memory budget (be_attr_cache_limit);
 * the least used cache goes first when it is exceeded.
 *
 * Locks: the cache lock is be_attr_cache_mutex with its condition (chain,
 * states, loading lists, use counts, bytes in use); the lookaside lock is
 * rdbminfo.attr_cache_mutex with attr_cache_cond. A cache or the
 * lookaside is read without its lock by the readers its state counts and
 * written by the one updater (state -1) or the loader.
 *
 * States: -2 configured, not loaded (updates are queued in order); -4 (-5
 * for the lookaside) the queue is being applied; 0 idle; n > 0 readers;
 * -1 one updater; -3 failed, to be freed.
 */
#ifndef WEV_STORE_SEARCH_ATTR_CACHE_H
#define WEV_STORE_SEARCH_ATTR_CACHE_H

#include "include/wev_export.h"
#include <pthread.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <unordered_map>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"
#include "store/search/include/eid_list.h"

enum {
  AC_NOT_LOADED = -2,
  AC_APPLYING = -4,
  PL_APPLYING = -5,
  AC_UPDATER = -1,
  AC_IDLE = 0,
  AC_FAILED = -3,
};

// A scope guard over a mutex and its condition; every return path of the
// code that locks releases it.
class CacheLocker {
 public:
  CacheLocker(pthread_mutex_t* m, pthread_cond_t* c) : m_(m), c_(c) {}
  ~CacheLocker() { unlockit(); }
  CacheLocker(const CacheLocker&) = delete;
  CacheLocker& operator=(const CacheLocker&) = delete;
  int lockit();
  int unlockit();
  int lockerwait();
  int condbroadcast();
  bool locked() const { return locked_; }

 private:
  pthread_mutex_t* m_;
  pthread_cond_t* c_;
  bool locked_ = false;
};

struct attrCacheIdentity {
  char* name;      // the schema's first name, null until resolved
  int32_t namelen;
  int32_t number;  // the schema's well-known number, -1 none
  int32_t usecount;
};

struct ac_node {
  uint32_t eid;
  berval value;  // owned, NUL-terminated; empty for types without a value column
};

struct ac_loading_list {
  int operation;  // 0 add, 1 delete (an empty value: every value of the EID)
  ac_node* record;
};

struct attrCache {
  attrCacheIdentity* identity;  // -> ident
  attrCacheIdentity ident;
  std::string name;             // as configured
  int state;
  long size;
  std::deque<ac_loading_list> loading;
  std::unordered_multimap<uint32_t, ac_node*> byEid;
  std::unordered_multimap<uint32_t, ac_node*> byValue;
  std::unordered_map<uint32_t, uint32_t> valueCounts;  // records per value key
  attrCache* next;
  attrCache* prev;
};

struct pl_update {
  int operation;  // 0 add, 1 delete, 2 move
  uint32_t parent, eid;
};

struct parentLookaside {
  int state;
  int users;  // searches relying on it for scope tests (pins)
  unsigned long bytes;
  bool outOfOrder;  // an entry with a smaller EID than its parent's was seen
  std::deque<pl_update> loading;
  // The parent of every entry, by EID (-1 none). Parents are kept by EID,
  // so a moved subtree's entries follow their parent without a rewrite.
  std::unordered_map<uint32_t, int64_t> parents;
};

// What one value costs the budget: its record and its two hash nodes.
enum { AC_VALUE_COST = 96, PL_NODE_COST = 32 };

// ---- Structures (10.211) ----
uint32_t ac_hash_value(const char* text);
attrCache* attr_cache_find(_Backend* be, asyntaxinfo* info);
int attr_cache_find_and_read_lock(_Backend* be, asyntaxinfo* info, attrCache** out);
int attr_cache_release_lock(_Backend* be, attrCache* c, int countUse);
int create_base_one_attr_cache(_Backend* be, const char* name);
// Unlinks a cache from the back end's chain; the caller holds the lock.
void unchain_attr_cache(_Backend* be, attrCache* c);
// Waits until the lookaside is idle, not loaded or failed, and marks it
// failed; *existed tells whether there was one. Takes the lookaside lock.
int fail_parentLookaside(rdbminfo* ri, bool* existed);
int attr_cache_set_to_failed(_Backend* be, CacheLocker* held, attrCache* c, int waitForUpdater, int print);
int attr_cache_lock_and_set_to_failed(_Backend* be, attrCache* c, bool unlink);
int ac_hash_put(attrCache** c, uint32_t eid, const berval* value, ac_node* record, _Backend* be, asyntaxinfo* info,
                int account);
ac_node* ac_hash_get_by_eid(attrCache* c, uint32_t eid);
ac_node* ac_hash_get_by_eid_value(attrCache* c, uint32_t eid, const berval* value);
unsigned long ac_hash_get_count_by_value(attrCache* c, const berval* value);
unsigned long ac_hash_get_hash_count(attrCache* c);
int ac_hash_delete_all_values(_Backend* be, attrCache* c, uint32_t eid, asyntaxinfo* info, int account);
int ac_hash_delete_one_value(_Backend* be, attrCache* c, uint32_t eid, const berval* value, asyntaxinfo* info,
                             int account);
void ac_hash_flush(attrCache* c);
int add_to_loading_list(attrCache* c, uint32_t eid, const berval* value, int operation);
// The form a value is hashed in: booleans "1"/"0" (21 for other texts),
// times as the table's timestamp text, integers as given (empty out),
// other strings as the value tables normalise them. *out is new or null.
int attr_cache_normalize_for_hash(const berval* in, berval** out, unsigned syntax);
int attr_cache_increment_and_check_size(_Backend* be, long n, int* reduced, attrCache** own);
int attr_cache_decrement_size(_Backend* be, long n);

// ---- Parent lookaside (10.210) ----
int create_parentLookaside(_Backend* be);
int load_parentLookaside(_Backend* be, int* removed);
int free_parentLookaside(_Backend* be, int wait);
int update_parentLookaside(_Backend* be, unsigned long parent, unsigned long eid, int operation);
int pl_isDescendantOf(_Backend* be, unsigned long base, unsigned long eid, int* match);
int pl_isChildOf(_Backend* be, unsigned long base, unsigned long eid, int* match);
// Whether a loaded lookaside can answer scope tests now.
bool pl_ready(rdbminfo* ri);
// Drops the pin a search took when the caches answered its filter.
void pl_release_user(_Backend* be);

// ---- Loading and configuration (10.212) ----
extern "C" WEV_EXPORT int rdbm_update_attr_cache_config(_Backend* be);
void* rdbm_attr_cache_loader_thread(void* be);
int get_attr_cache_config(_Backend* be, int* off, CacheLocker* held);
// Steps 3 and 4 of reading the configuration: the size text (null when
// absent) and the configured types. The caller holds the cache lock.
int apply_attr_cache_config(_Backend* be, const char* sizeText, char** types, int* off, CacheLocker* held);
int load_attribute_caching(_Backend* be);
int load_all_attr_caches(_Backend* be);
int attr_cache_reduce_memory_used(_Backend* be, attrCache** own);
int free_one_attr_cache(_Backend* be, attrCache* c, int wait, attrCache** own);
int free_all_attr_caches(_Backend* be, int wait);
int remove_attribute_caching(_Backend* be);
int attr_cache_update_candidates(rdbminfo* ri, asyntaxinfo* used, attrCacheIdentity* freed);
// The candidate use count of a type (tests, monitor); -1 when none.
int attr_cache_candidate_count(rdbminfo* ri, const char* name);

// ---- Filter resolution (10.213) ----
int attr_cache_check_filter(filter* f, int* ok);
int attr_cache_get_count(_Backend* be, const char* type, const berval* value, unsigned long* count);
// The candidates of the filter from the caches (null for none) with *used
// 1, or null with *used 0 when the search must use SQL. For base scope the
// caller gives the base's EID (dereferenced when it asks so); the answer
// is that EID or nothing. With *used 1 the caller holds a pin on the
// lookaside until its scope tests end (pl_release_user).
vec_base* resolve_filter_using_attr_cache(_RDBMRequest* req, rdbminfo* ri, filter* f, int* used, int* rc, int scope,
                                          unsigned long baseEid);

// ---- Upkeep (10.214) ----
// One change of a modify or modify-DN, in the order applied: kind 0 add,
// 1 delete, 2 replace, -1 skip; normalized parallels values (entries may
// be null: normalised here); rdnValue is a modify-DN's new RDN value.
struct attr_cache_change {
  asyntaxinfo* info;
  int kind;
  berval** values;
  berval** normalized;
  const char* rdnValue;
  attr_cache_change* next;
};
// After the update was written: operation 0 add, 1 delete, 2 modify,
// 3 modify-DN (e is the entry after the change). 0 or an LDAP code.
int update_attr_caches(_Backend* be, rdbminfo* ri, entry* e, attr_cache_change* mods, unsigned operation);
// The parent lookaside and the attribute caches after a written update of
// e under parent: operation 0 an added entry, 1 a deleted one, 2 an entry
// whose place and values changed (its old values go, its present ones
// come in), 3 the same in place. 0 or the first failure (the failed cache
// is no longer used).
int attr_caches_follow_entry(_Backend* be, entry* e, unsigned long parent, int operation);
// (declared in entry_reads.h for the DN cache's group completion)
int update_attr_cache_groups(_RDBMRequest* req, uint32_t eid);
int attr_cache_add(_Backend* be, asyntaxinfo* info, uint32_t eid, berval** values, AttrvalsNorm* tree,
                   int operation);
int attr_cache_delete(_Backend* be, asyntaxinfo* info, uint32_t eid, berval** values, AttrvalsNorm* tree,
                      int operation);
int attr_cache_delete_by_eid(_Backend* be, asyntaxinfo* info, uint32_t eid);
int attr_cache_delete_by_value(_Backend* be, asyntaxinfo* info, uint32_t eid, berval** values);
int attr_cache_free_corrupt_cache(_Backend* be, asyntaxinfo* info);

#endif
