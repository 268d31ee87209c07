// The three ACL caches: AVL tree by entry ID plus a recency list threaded
// through the cached records, each under its own mutex.
#include <stdint.h>
#include <stdlib.h>

#include <type_traits>

#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/core/include/rdbm_debug.h"

namespace {

// What differs between the three caches.
template <typename T>
struct Kind;

// ACL and owner records are keyed by srceid, source records by eid. find() and remove() must fill
// that same field in their probe, or the tree search compares the wrong number.
template <>
struct Kind<aclinfostruct> {
  static constexpr const char* name = "acl";
  static int key(const aclinfostruct* r) { return r->srceid; }
  static void release(aclinfostruct* r) { FreeAclInfoStruct(r); }
};
template <>
struct Kind<ownerinfostruct> {
  static constexpr const char* name = "owner";
  static int key(const ownerinfostruct* r) { return r->srceid; }
  static void release(ownerinfostruct* r) { FreeOwnerInfoStruct(r); }
};
template <>
struct Kind<sourcestruct> {
  static constexpr const char* name = "Source";
  static int key(const sourcestruct* r) { return r->eid; }
  static void release(sourcestruct* r) { FreeSourceInfoStruct(r); }
};

// Orders tree records by ascending ID alone, so a probe with nothing but its key filled in
// compares equal to the cached record of that ID.
template <typename T>
int idCmp(const void* a, const void* b) {
  return isSame(Kind<T>::key(static_cast<const T*>(a)), Kind<T>::key(static_cast<const T*>(b)));
}

// A missing neighbour means r stood at that end, so head or tail moves instead. With the list A, B
// and r = B, A->next becomes null and tail becomes A. r must be on this list: a record with both
// links null would empty head and tail.
template <typename T>
void lruUnlink(aclcache* c, T* r) {
  if (r->prev) r->prev->next = r->next;
  else c->head = r->next;
  if (r->next) r->next->prev = r->prev;
  else c->tail = r->prev;
  r->next = r->prev = nullptr;
}

// Puts r at the most recently used end. r must be off the list already, because its links are
// overwritten without mending its old neighbours; find() therefore unlinks first.
template <typename T>
void lruPush(aclcache* c, T* r) {
  r->prev = nullptr;
  r->next = static_cast<T*>(c->head);
  if (r->next) r->next->prev = r;
  c->head = r;
  // Only a push onto an empty list sets the tail; later pushes leave it, so the tail stays the
  // oldest record.
  if (!c->tail) c->tail = r;
}

// Removes the least recently used records down to three quarters of the
// maximum; the caller holds the mutex. 0, or 80 when the list and the
// tree disagree.
template <typename T>
int trim(aclcache* c) {
  // With max_size 100 and 100 records cached this is 100 - 75 = 25, so one trim makes room for 25
  // inserts.
  int count = LRUTrimSize(c);
  if (count <= 0) return 0;
  // A positive count means cur_size is above zero, so an empty list here contradicts the counter.
  if (!c->tail) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "TrimAclCache(): LRU empty, but %d cache entries present\n", c->cur_size);
    return 80;
  }
  for (int i = 0; i < count; ++i) {
    T* victim = static_cast<T*>(c->tail);
    if (!victim) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "TrimAclCache(): LRU end, but still %d cache entries present\n", c->cur_size);
      return 80;
    }
    // Unlinking reads the victim's links and the tree delete compares its key, so both come before
    // the release.
    lruUnlink(c, victim);
    if (avl_delete(&c->root, victim, idCmp<T>)) {
      Kind<T>::release(victim);
      --c->cur_size;
    } else {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "TrimAclCache():Couldn't find %d in cache\n", Kind<T>::key(victim));
    }
  }
  return 0;
}

// Inserts copy (taken over) under the mutex. A duplicate keeps the cached
// record and frees the copy.
template <typename T>
int add(aclcache* c, T* copy) {
  pthread_mutex_lock(&c->mutex);
  // Looking for a duplicate before trimming means that a repeated add to a full cache evicts
  // nothing.
  if (avl_find(c->root, copy, idCmp<T>)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Error inserting into %s cache rc = %d Continuing\n", Kind<T>::name, -1);
    pthread_mutex_unlock(&c->mutex);
    // The copy was never reachable through the cache, so it can be freed after the mutex is
    // dropped.
    Kind<T>::release(copy);
    return 0;
  }
  if (c->cur_size >= c->max_size) trim<T>(c);
  int rc = avl_insert(&c->root, copy, idCmp<T>, avl_dup_error);
  if (rc != 0) {
    pthread_mutex_unlock(&c->mutex);
    Kind<T>::release(copy);
    return 0;
  }
  // The counter and the list change only once the tree has taken the copy, which keeps the three
  // in agreement.
  ++c->cur_size;
  lruPush(c, copy);
  pthread_mutex_unlock(&c->mutex);
  return 0;
}

// The cached record of eid moved to the head, handed to give() under the
// mutex; 32 when not cached.
template <typename T, typename Give>
int find(aclcache* c, int eid, Give give) {
  T probe{};
  // The record types name their key field differently; if constexpr discards the branch that would
  // not compile for T.
  if constexpr (std::is_same_v<T, sourcestruct>) probe.eid = eid;
  else probe.srceid = eid;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ACL:Finding %d in %s cache\n", eid, Kind<T>::name);
  pthread_mutex_lock(&c->mutex);
  T* r = static_cast<T*>(avl_find(c->root, &probe, idCmp<T>));
  int rc = 32;
  if (r) {
    // give() runs under the mutex so that no other thread can evict and free the record while it
    // is read. Its result becomes the return code, and the record moves to the head even when
    // give() fails.
    rc = give(r);
    lruUnlink(c, r);
    lruPush(c, r);
  }
  pthread_mutex_unlock(&c->mutex);
  return rc;
}

// An ID that is not cached is no error and also yields 0, which lets DeleteEntryFromAllAclCaches()
// go on to the next cache.
template <typename T>
int remove(aclcache* c, int eid) {
  T probe{};
  if constexpr (std::is_same_v<T, sourcestruct>) probe.eid = eid;
  else probe.srceid = eid;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ACL:Deleting %d from %s cache\n", eid, Kind<T>::name);
  pthread_mutex_lock(&c->mutex);
  // The tree hands back the stored record, not the probe; that record is the one to unlink and
  // free.
  T* r = static_cast<T*>(avl_delete(&c->root, &probe, idCmp<T>));
  if (r) {
    lruUnlink(c, r);
    Kind<T>::release(r);
    --c->cur_size;
  }
  pthread_mutex_unlock(&c->mutex);
  return 0;
}

template <typename T>
void releaseNode(void* p) {
  Kind<T>::release(static_cast<T*>(p));
}

template <typename T>
int invalidate(aclcache* c) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Invalidating %s cache \n", Kind<T>::name);
  pthread_mutex_lock(&c->mutex);
  // Freeing the tree releases the records themselves, so the list ends would dangle; root, counter
  // and both ends are reset before the mutex is dropped.
  avl_free(c->root, reinterpret_cast<AVL_FREE>(releaseNode<T>));
  c->root = nullptr;
  c->cur_size = 0;
  c->head = c->tail = nullptr;
  pthread_mutex_unlock(&c->mutex);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s tree gone \n", Kind<T>::name);
  return 0;
}

// The low bits of a record's address, as the list dump shows them.
inline unsigned addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Lists the most recently used record first. The tail is printed on its own so that it can be
// compared with the last record reached through the next links.
template <typename T>
void printList(aclcache* c, const char* label) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ACL:Printing  %sLRU list from head, curSize=%d\n", label, c->cur_size);
  for (T* r = static_cast<T*>(c->head); r; r = r->next) RDBM_DEBUG(RDBM_LEVEL_TRACE, " %x:%d\n", addr(r), Kind<T>::key(r));
  if (T* t = static_cast<T*>(c->tail)) RDBM_DEBUG(RDBM_LEVEL_TRACE, "%sLRU tail is %x:%d\n", label, addr(t), Kind<T>::key(t));
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "%sLRU list printed\n", label);
}

}  // namespace

// Comparing instead of subtracting keeps the sign right for IDs so far apart that a - b would
// overflow.
int isSame(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

// The number of records above three quarters of the maximum, which is rounded down: max_size 10
// gives a mark of 7, so 10 records yield 3 and 6 yield 0.
int LRUTrimSize(const aclcache* c) {
  int n = c->cur_size - c->max_size * 3 / 4;
  return n < 0 ? 0 : n;
}

int AclInfoCacheIdCmp(const void* a, const void* b) { return idCmp<aclinfostruct>(a, b); }
int OwnerInfoCacheIdCmp(const void* a, const void* b) { return idCmp<ownerinfostruct>(a, b); }
int SourceInfoCacheIdCmp(const void* a, const void* b) { return idCmp<sourcestruct>(a, b); }

// The LRU add and delete calls touch the list alone: the tree and cur_size stay as they are, and
// no mutex is taken.
int AclLRUAdd(aclcache* c, aclinfostruct* r) {
  lruPush(c, r);
  return 0;
}
int OwnerLRUAdd(aclcache* c, ownerinfostruct* r) {
  lruPush(c, r);
  return 0;
}
int SourceLRUAdd(aclcache* c, sourcestruct* r) {
  lruPush(c, r);
  return 0;
}
void AclLRUDelete(aclcache* c, aclinfostruct* r) { lruUnlink(c, r); }
void OwnerLRUDelete(aclcache* c, ownerinfostruct* r) { lruUnlink(c, r); }
void SourceLRUDelete(aclcache* c, sourcestruct* r) { lruUnlink(c, r); }

// Caches a duplicate, so the caller keeps info. The key is set on the duplicate, which files it
// under eid whatever srceid info carries. A duplicate that comes back null without an error code
// is reported as 90.
int AclCacheAddEntry(int eid, aclinfostruct* info, gatstruct* gat) {
  aclinfostruct* copy = nullptr;
  int rc = DupAclInfoStruct(&copy, info);
  if (rc || !copy) return rc ? rc : 90;
  copy->srceid = eid;
  return add(&gat->acl_cache, copy);
}

int OwnerCacheAddEntry(int eid, ownerinfostruct* info, gatstruct* gat) {
  ownerinfostruct* copy = nullptr;
  int rc = DupOwnerInfoStruct(&copy, info);
  if (rc || !copy) return rc ? rc : 90;
  copy->srceid = eid;
  return add(&gat->owner_cache, copy);
}

int SourceCacheAddEntry(int eid, int ownerSource, int aclSource, int aclType, gatstruct* gat) {
  sourcestruct* copy = nullptr;
  // The ACL source goes before the owner source here, the reverse of this function's own parameter
  // order.
  if (CreateSourceInfoStruct(&copy, aclSource, ownerSource, aclType, eid)) return 90;
  return add(&gat->source_cache, copy);
}

// Hands out a duplicate, since the cached record may be evicted as soon as the mutex is dropped.
int AclCacheFindEntry(int eid, aclinfostruct** out, gatstruct* gat) {
  return find<aclinfostruct>(&gat->acl_cache, eid, [&](aclinfostruct* r) {
    aclinfostruct* copy = nullptr;
    int rc = DupAclInfoStruct(&copy, r);
    if (rc) return rc;
    // The caller's old list is freed only after the duplication succeeded, so a miss or a failure
    // leaves *out as it was.
    FreeAclInfoList(out);
    *out = copy;
    return 0;
  });
}

int OwnerCacheFindEntry(int eid, ownerinfostruct** out, gatstruct* gat) {
  return find<ownerinfostruct>(&gat->owner_cache, eid, [&](ownerinfostruct* r) {
    ownerinfostruct* copy = nullptr;
    int rc = DupOwnerInfoStruct(&copy, r);
    if (rc) return rc;
    FreeOwnerInfoStruct(*out);
    *out = copy;
    return 0;
  });
}

// On a miss the result is 32 and the three outputs keep their old values.
int SourceCacheFindEntry(int eid, int* ownerSource, int* aclSource, int* aclType, gatstruct* gat) {
  return find<sourcestruct>(&gat->source_cache, eid, [&](sourcestruct* r) {
    *ownerSource = r->ownsrc;
    *aclSource = r->aclsrc;
    *aclType = r->acltype;
    return 0;
  });
}

int AclCacheDeleteEntry(int eid, gatstruct* gat) { return remove<aclinfostruct>(&gat->acl_cache, eid); }
int OwnerCacheDeleteEntry(int eid, gatstruct* gat) { return remove<ownerinfostruct>(&gat->owner_cache, eid); }
int SourceCacheDeleteEntry(int eid, gatstruct* gat) { return remove<sourcestruct>(&gat->source_cache, eid); }

int InvalidateAclCache(gatstruct* gat) { return invalidate<aclinfostruct>(&gat->acl_cache); }
int InvalidateOwnerCache(gatstruct* gat) { return invalidate<ownerinfostruct>(&gat->owner_cache); }
int InvalidateSourceCache(gatstruct* gat) { return invalidate<sourcestruct>(&gat->source_cache); }

void TrimAclCache(gatstruct* gat) { trim<aclinfostruct>(&gat->acl_cache); }
int TrimOwnerCache(gatstruct* gat) { return trim<ownerinfostruct>(&gat->owner_cache); }
int TrimSourceCache(gatstruct* gat) { return trim<sourcestruct>(&gat->source_cache); }

int InvalidateAllAclCaches(gatstruct* gat) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Invalidating all caches\n");
  int rc = InvalidateSourceCache(gat);
  if (rc == 0) rc = InvalidateOwnerCache(gat);
  if (rc == 0) rc = InvalidateAclCache(gat);
  return rc;
}

int DeleteEntryFromAllAclCaches(int eid, gatstruct* gat) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Removing entry %d from caches \n", eid);
  int rc = SourceCacheDeleteEntry(eid, gat);
  if (rc == 0) rc = OwnerCacheDeleteEntry(eid, gat);
  if (rc == 0) rc = AclCacheDeleteEntry(eid, gat);
  return rc;
}

void setACLCacheMaxSize(gatstruct* gat, int size) {
  // A negative maximum would put the trim mark below zero and ask for more records than exist: -4
  // gives a mark of -3, so 5 records would yield a count of 8.
  if (size < 0) size = 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Setting acl cache size to %d ", size);
  gat->acl_cache.max_size = gat->owner_cache.max_size = gat->source_cache.max_size = size;
  // trim() does not lock, so each cache is trimmed under its own mutex, one at a time. Lowering
  // the size to 40 with 80 records cached leaves 30.
  pthread_mutex_lock(&gat->acl_cache.mutex);
  trim<aclinfostruct>(&gat->acl_cache);
  pthread_mutex_unlock(&gat->acl_cache.mutex);
  pthread_mutex_lock(&gat->owner_cache.mutex);
  trim<ownerinfostruct>(&gat->owner_cache);
  pthread_mutex_unlock(&gat->owner_cache.mutex);
  pthread_mutex_lock(&gat->source_cache.mutex);
  trim<sourcestruct>(&gat->source_cache);
  pthread_mutex_unlock(&gat->source_cache.mutex);
}

void Print_AclLRU_List(aclcache* c) { printList<aclinfostruct>(c, "ACL"); }
void Print_OwnerLRU_List(aclcache* c) { printList<ownerinfostruct>(c, "OWNER"); }
void Print_SourceLRU_List(aclcache* c) { printList<sourcestruct>(c, "SOURCE"); }
