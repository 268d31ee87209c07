// The DN cache: a hash table of normalised DNs with a recency list,
// reference counts and the additional lists of transactions and groups.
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

inline dn_entry* lru_head(dn_cache* c) { return static_cast<dn_entry*>(c->lru_head); }
inline dn_entry* lru_tail(dn_cache* c) { return static_cast<dn_entry*>(c->lru_tail); }

// The elements by normalised DN: a hash table keyed by a view of the
// element's own DN (set once, freed only after the element left the
// table). Finds run side by side under the read side of the cache lock;
// inserts and removals hold the write side.
using DnIndex = std::unordered_map<std::string_view, dn_entry*>;

DnIndex* index_of(dn_cache* c, bool make) {
  if (!c->index && make) c->index = new (std::nothrow) DnIndex();
  return static_cast<DnIndex*>(c->index);
}


// Wakes every waiter; called while the write side is held, so that a
// waiter, which takes the waiters' mutex before it lets the cache lock go,
// cannot miss it.

}  // namespace

// ---------------------------------------------------------------- options

DnCacheOptions::DnCacheOptions() : normalizeValues(0), decodePasswords(0), getSubordinates(0) {}

const DnCacheOptions& DnCacheOptions::Default() {
  static const DnCacheOptions d;
  return d;
}

// ---------------------------------------------------------------- the cache

int dn_cache_dn_cmp(const void* a, const void* b) {
  return strcmp(static_cast<const dn_entry*>(a)->dn, static_cast<const dn_entry*>(b)->dn);
}

void DN_LRU_ADD(dn_cache* c, dn_entry* e) {
  e->lru_prev = nullptr;
  e->lru_next = lru_head(c);
  if (e->lru_next) e->lru_next->lru_prev = e;
  c->lru_head = e;
  if (!c->lru_tail) c->lru_tail = e;
}

void DN_LRU_DELETE(dn_cache* c, dn_entry* e) {
  if (e->lru_prev)
    e->lru_prev->lru_next = e->lru_next;
  else if (c->lru_head == e)
    c->lru_head = e->lru_next;
  if (e->lru_next)
    e->lru_next->lru_prev = e->lru_prev;
  else if (c->lru_tail == e)
    c->lru_tail = e->lru_prev;
  e->lru_next = e->lru_prev = nullptr;
}

dn_entry* dn_cache_find_dn_entry_internal(dn_cache* c, const char* ndn, int take_ref) {
  DnIndex* index = index_of(c, false);
  if (!index || !ndn) return nullptr;
  auto it = index->find(std::string_view(ndn));
  if (it == index->end()) return nullptr;
  dn_entry* e = it->second;
  if (e->cache_state == DN_CACHE_REMOVED) return nullptr;
  // Finds run side by side under the read side: the count is atomic, the
  // recency list needs the mutex. A find that meets another one moving an
  // element leaves its own where it is; recency only orders eviction, and
  // a referenced element is never evicted.
  if (take_ref == 1) __atomic_add_fetch(&e->refcnt, 1, __ATOMIC_RELAXED);
  if (pthread_mutex_trylock(&c->mutex) == 0) {
    if (c->lru_head != e) {
      DN_LRU_DELETE(c, e);
      DN_LRU_ADD(c, e);
    }
    pthread_mutex_unlock(&c->mutex);
  }
  return e;
}

int dn_cache_add_dn_internal(rdbminfo* ri, dn_entry* e, int in_txn) {
  dn_cache* c = &ri->dncache;
  DnIndex* index = index_of(c, true);
  int rc = 0;
  if (!index || !e->dn) {
    rc = RDBM_LDAP_NO_MEMORY;
  } else {
    try {
      if (!index->emplace(std::string_view(e->dn), e).second) rc = -1;  // the DN is there already
    } catch (const std::bad_alloc&) {
      rc = RDBM_LDAP_NO_MEMORY;
    }
  }
  if (rc != 0) {
    e->flags &= ~DN_FLAG_COUNTED;
    return rc;
  }
  e->cache_state = DN_CACHE_IN_TREE;
  e->flags |= DN_FLAG_COUNTED;
  e->refcnt = 1;
  DN_LRU_ADD(c, e);
  ++c->count;
  cleanUpDNCache(ri, in_txn);
  return 0;
}

int dn_cache_delete_dn_internal(rdbminfo* ri, dn_entry* e, int drop_ref, int) {
  dn_cache* c = &ri->dncache;
  DnIndex* index = index_of(c, false);
  auto it = index && e->dn ? index->find(std::string_view(e->dn)) : DnIndex::iterator();
  if (!index || !e->dn || it == index->end() || it->second != e)
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "dn_cache_delete_entry_internal() failed, dn is [%s],eid=%d\n", e->dn, e->eid);
  else
    index->erase(it);
  DN_LRU_DELETE(c, e);
  --c->count;
  e->cache_state = DN_CACHE_REMOVED;
  // An element out of the cache has nothing left for the transaction's end
  // to do, and it may be trimmed or freed by a request outside the
  // transaction: the list must never keep a node that points at it.
  delete_from_additional_dn_cache(dn_cache_tran_list(ri), e);
  if (drop_ref == 1) --e->refcnt;
  if (e->refcnt < 1) dn_entry_free(e);
  return 0;
}

int cleanUpDNCache(rdbminfo* ri, int in_txn) {
  dn_cache* c = &ri->dncache;
  const int limit = c->count;
  int rc = 0;
  for (int visited = 0; lru_tail(c) && c->count > c->max_size && c->count != 0 && visited < limit; ++visited) {
    dn_entry* e = lru_tail(c);
    if (e->refcnt == 0) {
      const uint32_t eid = e->eid;
      int r = dn_cache_delete_dn_internal(ri, e, 0, in_txn);
      if (r != 0) {
        rc = r;
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - cleanUpDNCache: delete cache dn_entry [%s] failed, eid is %d\n",
                   e->dn, eid);
      }
    } else {
      DN_LRU_DELETE(c, e);
      DN_LRU_ADD(c, e);
    }
  }
  return rc;
}

void dn_entry_free(dn_entry* e) {
  if (!e) return;
  free(e->dn);
  free(e);
}

void dn_cache_return_entry(dn_entry* e) {
  if (!e) return;
  if (!(e->flags & DN_FLAG_COUNTED)) {
    dn_entry_free(e);
    return;
  }
  // Returns run side by side under the read side; removal (the only way
  // to state 1) needs the write side.
  if (__atomic_sub_fetch(&e->refcnt, 1, __ATOMIC_ACQ_REL) <= 0 && e->cache_state == DN_CACHE_REMOVED)
    dn_entry_free(e);
}

int add_to_additional_dn_cache(additional_dn_cache_struct** head, dn_entry* e) {
  additional_dn_cache_struct** tail = head;
  for (; *tail; tail = &(*tail)->next)
    if ((*tail)->element == e) return 0;
  auto* n = static_cast<additional_dn_cache_struct*>(malloc(sizeof(additional_dn_cache_struct)));
  if (!n) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_to_additional_dn_cache: malloc failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  n->element = e;
  n->next = nullptr;
  *tail = n;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Added dn %s to transaction or group dn cache.\n", e->dn);
  return 0;
}

void delete_from_additional_dn_cache(additional_dn_cache_struct** head, dn_entry* e) {
  for (additional_dn_cache_struct** p = head; *p; p = &(*p)->next) {
    if ((*p)->element == e) {
      additional_dn_cache_struct* n = *p;
      *p = n->next;
      free(n);
      return;
    }
  }
}

void setDNCacheMaxSize(rdbminfo* ri, int max) {
  _rdbm_wr_lock(&ri->dncache.lock);
  ri->dncache.max_size = max < RDBM_MIN_DN_CACHE ? RDBM_MIN_DN_CACHE : max;
  cleanUpDNCache(ri, 0);
  _rdbm_wr_unlock(&ri->dncache.lock);
}

void dn_cache_clear(rdbminfo* ri) {
  while (auto* n = *dn_cache_tran_list(ri)) {
    *dn_cache_tran_list(ri) = n->next;
    free(n);
  }
  if (DnIndex* index = index_of(&ri->dncache, false)) {
    for (auto& [dn, e] : *index) dn_entry_free(e);
    delete index;
  }
  ri->dncache.index = nullptr;
  ri->dncache.lru_head = ri->dncache.lru_tail = nullptr;
  ri->dncache.count = 0;
}
