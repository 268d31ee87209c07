// filter_cache.cpp - identifier lists of earlier searches, by search key.
#include "store/search/include/filter_cache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup_services.h"
#include "support/include/catmsg.h"

namespace {

// Keeps the identifier lists of earlier searches so that a search with the same key can reuse
// them. Each cached record sits in an AVL tree ordered by key and in a list ordered by last use,
// and one mutex guards both. cache_find_fidl_key lends a record by raising refcnt, and
// cache_return_fidl takes it back. A record dropped while lent leaves the tree marked
// FIDL_REMOVED, and its last return frees it. flush_filter_cache raises a generation number, and
// add_to_filter_cache caches nothing from a search that brings an older one.
int keyCmp(const void* a, const void* b) {
  return strcmp(static_cast<const filter_eid_list*>(a)->key, static_cast<const filter_eid_list*>(b)->key);
}

filter_eid_list*& head(filter_cache* c) { return reinterpret_cast<filter_eid_list*&>(c->lru_head); }
filter_eid_list*& tail(filter_cache* c) { return reinterpret_cast<filter_eid_list*&>(c->lru_tail); }

void unlinkLru(filter_cache* c, filter_eid_list* f) {
  if (f->lru_prev)
    f->lru_prev->lru_next = f->lru_next;
  else if (head(c) == f)
    head(c) = f->lru_next;
  if (f->lru_next)
    f->lru_next->lru_prev = f->lru_prev;
  else if (tail(c) == f)
    tail(c) = f->lru_prev;
  f->lru_next = f->lru_prev = nullptr;
}

void linkHead(filter_cache* c, filter_eid_list* f) {
  f->lru_prev = nullptr;
  f->lru_next = head(c);
  if (head(c)) head(c)->lru_prev = f;
  head(c) = f;
  if (!tail(c)) tail(c) = f;
}

bool lockCache(filter_cache* c, const char* what) {
  if (pthread_mutex_lock(&c->mutex) == 0) return true;
  PrintMessage(0, 1, 106, what);
  return false;
}

void unlockCache(filter_cache* c, const char* what) {
  if (pthread_mutex_unlock(&c->mutex) != 0) PrintMessage(0, 1, 106, what);
}

// A usable record for a request under sizeLimit (-1 none)?
bool usable(const filter_eid_list* f, int sizeLimit) {
  if (f->state == FIDL_REMOVED) return false;
  // A mark of -1 stands for a complete list, another value for the count found under a size limit.
  // A list marked 50 serves a limit of 20, but not one of 100, nor an unlimited search.
  if (sizeLimit >= 0 && f->mark >= 0 && f->mark < sizeLimit) return false;
  if (sizeLimit < 0 && f->mark > 0) return false;
  return true;
}

}  // namespace

// The filter and the base carry their lengths, so text cannot slide from one part into the next
// and still give the same key. Filter (a=b), scope 2, base o=x, deref 0 and no sort keys give
// 5:(a=b)23:o=x0. The caller owns the key until a record takes it over.
char* filterkey_new(const char* filterText, int scope, const char* base, int deref, const char* sortKeys) {
  const char* ft = filterText ? filterText : "";
  const char* b = base ? base : "";
  const char* sk = sortKeys ? sortKeys : "";
  // Every search builds one; made by hand, it costs a copy of its parts.
  char lens[2][12];
  const size_t fl = strlen(ft), bl = strlen(b), kl = strlen(sk);
  const int fn = snprintf(lens[0], sizeof lens[0], "%zu:", fl), bn = snprintf(lens[1], sizeof lens[1], "%zu:", bl);
  char* key = static_cast<char*>(malloc(fn + fl + 1 + bn + bl + 1 + kl + 1));
  if (!key) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - filterkey_new: wev_asprintf failed.\n");
    return nullptr;
  }
  char* p = key;
  auto put = [&p](const char* s, size_t n) {
    memcpy(p, s, n);
    p += n;
  };
  put(lens[0], fn);
  put(ft, fl);
  *p++ = static_cast<char>('0' + (scope >= 0 && scope <= 9 ? scope : 0));
  put(lens[1], bn);
  put(b, bl);
  *p++ = static_cast<char>('0' + (deref >= 0 && deref <= 9 ? deref : 0));
  put(sk, kl);
  *p = 0;
  return key;
}

filter_eid_list* fidl_new() {
  auto* f = static_cast<filter_eid_list*>(calloc(1, sizeof(filter_eid_list)));
  if (!f) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - fidl_new: ch_malloc failed. Out of memory\n");
  return f;
}

void fidl_free(filter_eid_list* f) {
  if (!f) return;
  free(f->key);
  free(f->list);
  free(f);
}

filter_eid_list* cache_find_fidl_key(filter_cache* c, const char* key, int sizeLimit) {
  if (!c || !key) return nullptr;
  if (!lockCache(c, "bad mutex_lock in cache_find_fidl_key")) return nullptr;
  filter_eid_list probe{};
  probe.key = const_cast<char*>(key);
  auto* f = static_cast<filter_eid_list*>(avl_find(c->root, &probe, keyCmp));
  if (f && !usable(f, sizeLimit)) {
    unlockCache(c, "bad mutex_unlock in cache_find_fidl_key");
    return nullptr;
  }
  if (f) {
    // The reference is taken under the same lock as the lookup, so a trim cannot free the record
    // before the caller has it.
    ++f->refcnt;
    unlinkLru(c, f);
    linkHead(c, f);
  }
  if (pthread_mutex_unlock(&c->mutex) != 0) {
    PrintMessage(0, 1, 106, "bad mutex_unlock(2) in cache_find_fidl_key");
    return nullptr;
  }
  return f;
}

filter_eid_list* get_fidl_from_fcache(rdbminfo* ri, const char* key, int sizeLimit) {
  return ri ? cache_find_fidl_key(&ri->fcache, key, sizeLimit) : nullptr;
}

void cache_return_fidl(filter_cache* c, filter_eid_list* f) {
  if (!c || !f) return;
  bool locked = lockCache(c, "bad mutex_lock in cache_return_fidl");
  bool release = true;
  // A record outside the cache belongs to its caller alone and is freed now. One still in the
  // cache stays for later searches even at refcnt 0; a removed one is freed by its last user.
  if (f->flags & FIDL_CACHE_OWNED) {
    --f->refcnt;
    release = f->refcnt <= 0 && f->state == FIDL_REMOVED;
  }
  if (locked) unlockCache(c, "bad mutex_unlock in cache_return_fidl");
  if (release) fidl_free(f);
}

// The caller holds the mutex. An unreferenced record is freed here, so f must not be used
// afterwards without a reference of one's own. dropRef gives up the caller's reference in the same
// step.
int cache_delete_fidl_internal(filter_cache* c, filter_eid_list* f, int dropRef) {
  if (!avl_delete(&c->root, f, keyCmp)) return -1;
  unlinkLru(c, f);
  if (dropRef) --f->refcnt;
  --c->size;
  if (f->refcnt > 0) {
    f->state = FIDL_REMOVED;
    return 0;
  }
  if (f->refcnt < 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - cache_delete_fidl_internal: filterkey %s has negative refcnt %d\n", f->key,
               f->refcnt);
  fidl_free(f);
  return 0;
}

int cleanUpFilterCache(filter_cache* c) {
  if (!c) return 0;
  int rc = 0;
  // Held records move to the front instead of being freed. The visit count taken at the start ends
  // the loop when all are held: three held records with a maximum of 2 give three moves, and the
  // size stays 3.
  for (int visits = c->size; visits > 0 && c->size > c->max_size && tail(c); --visits) {
    filter_eid_list* f = tail(c);
    if (f->refcnt > 0) {
      unlinkLru(c, f);
      linkHead(c, f);
      continue;
    }
    rc = cache_delete_fidl_internal(c, f, 0);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - cleanUpFilterCache: delete fidl failed\n");
      break;
    }
  }
  return rc;
}

// Start-up and the run-time settings trim with the back end's block.
void cleanUpFilterCache(rdbminfo* ri) {
  if (ri) cleanUpFilterCache(&ri->fcache);
}

int cache_add_fidl(filter_cache* c, filter_eid_list* f, int state, int mark) {
  if (c->max_size < 1) {
    // With caching off the record stays the caller's, and without the flag cache_return_fidl frees
    // it outright.
    f->flags &= ~FIDL_CACHE_OWNED;
    return cleanUpFilterCache(c);
  }
  if (avl_insert(&c->root, f, keyCmp, avl_dup_error) != 0) {
    filter_eid_list probe{};
    probe.key = f->key;
    auto* old = static_cast<filter_eid_list*>(avl_find(c->root, &probe, keyCmp));
    if (!old) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "cache_add_fidl: filter [%s] could not be inserted and then could not be found.\n",
                 f->key);
      return 1;
    }
    // A complete list, or one at least as long, stays. Against a cached mark of 50, a new mark of
    // 40 returns 68, while 80 or -1 replaces the old record.
    if (old->mark < 0 || (mark >= 0 && old->mark >= mark)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "cache_add_fidl: filter [%s] already in filter cache\n", f->key);
      f->flags &= ~FIDL_CACHE_OWNED;
      return 68;
    }
    // The new list holds more than the cached one: it takes its place.
    if (cache_delete_fidl_internal(c, old, 0) != 0)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - cache_add_fidl: delete fidl failed\n");
    if (avl_insert(&c->root, f, keyCmp, avl_dup_error) != 0) return 1;
  }
  f->state = state;
  f->flags |= FIDL_CACHE_OWNED;
  // The adding search holds this first reference, which also keeps the trim below from evicting
  // the new record.
  f->refcnt = 1;
  f->mark = mark;
  linkHead(c, f);
  ++c->size;
  return cleanUpFilterCache(c);
}

int filtertree_free(void* record) {
  auto* f = static_cast<filter_eid_list*>(record);
  if (f->refcnt > 0) {
    f->state = FIDL_REMOVED;
    // The whole use list is being discarded, so a lent record must not keep pointers to neighbours
    // that may be freed.
    f->lru_next = f->lru_prev = nullptr;
  } else {
    fidl_free(f);
  }
  return 0;
}

int flush_filter_cache(filter_cache* c) {
  if (!c) return 0;
  pthread_mutex_lock(&c->mutex);
  if (c->root) {
    avl_free(c->root, [](void* r) { filtertree_free(r); });
    c->root = nullptr;
    c->size = 0;
    head(c) = tail(c) = nullptr;
  }
  // Raised even when the tree is empty, because a search now running may be about to add a list
  // read before the flush. add_to_filter_cache compares under the same mutex, so such a list is
  // either flushed or refused.
  __atomic_add_fetch(&c->generation, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&c->mutex);
  return 0;
}

// The number has to be taken before the search reads its data, or the check in add_to_filter_cache
// would miss a flush in between.
unsigned long filter_cache_generation(filter_cache* c) { return __atomic_load_n(&c->generation, __ATOMIC_ACQUIRE); }

void setFCacheMax(filter_cache* c, int max) {
  if (!c) return;
  pthread_mutex_lock(&c->mutex);
  c->max_size = max;
  cleanUpFilterCache(c);
  pthread_mutex_unlock(&c->mutex);
}

int add_to_filter_cache(vec_base** vec, rdbminfo* ri, unsigned long generation, filter_eid_list** out, int* keyKept,
                        int* listKept, eid_list** list, int sizeLimit, char* key) {
  if (!vec || !ri || !out || !keyKept || !listKept || !list || !key) return 1;
  *out = nullptr;
  *keyKept = *listKept = 1;
  filter_cache* c = &ri->fcache;
  const int length = *vec ? (*vec)->count : 0;
  if (c->bypass_limit != 0 && length > c->bypass_limit) return 0;
  int err = pthread_mutex_lock(&c->mutex);
  if (err) {
    PrintMessage(0, 8, 97, err);
    return 1;
  }
  int rc = 0;
  if (c->generation == generation) {
    filter_eid_list* f = fidl_new();
    if (!f) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache(fidl_new): failed!\n");
      rc = 90;
    } else if (separate_eid_list_and_free_base(vec, &f->list) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache(separate_eid_list_and_free_base): failed!\n");
      free(f);
      rc = 90;
    } else {
      // From here the record owns key and list, even with caching off, and cache_return_fidl frees
      // them with it. The refusal codes 68 and 1 below hand both back.
      f->key = key;
      *keyKept = 0;
      *list = f->list;
      int arc = cache_add_fidl(c, f, FIDL_CACHED, sizeLimit < 0 ? -1 : length);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "level_search_cache(cache_add_fidl): rc=%d\n", arc);
      if (arc == 68 || arc == 1) {
        // The search keeps its own key and list; only the shell goes.
        f->key = nullptr;
        f->list = nullptr;
        free(f);
        *keyKept = 1;
        rc = arc == 68 ? 0 : 1;
      } else {
        *listKept = 0;
        *out = f;
        rc = arc;
      }
    }
  }
  err = pthread_mutex_unlock(&c->mutex);
  if (err) {
    PrintMessage(0, 8, 97, err);
    return 1;
  }
  return rc;
}
