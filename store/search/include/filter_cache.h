/*
 * filter_cache.h - the identifier lists that search filters produced, kept
 * per back end and keyed by filter, scope, base, dereferencing and sort
 * keys.
 *
 * Records are found through an AVL tree and aged in an LRU list; a record
 * a search still uses lives on after it leaves the cache (state 1) until
 * its last return. Every update empties the cache and advances its
 * generation; a list is admitted only when no update came between the
 * start of its search and its admission.
 */
#ifndef WEV_STORE_SEARCH_FILTER_CACHE_H
#define WEV_STORE_SEARCH_FILTER_CACHE_H

#include "store/core/include/rdbm.h"
#include "store/search/include/eid_list.h"

enum { FIDL_REMOVED = 1, FIDL_CACHED = 2 };
enum { FIDL_CACHE_OWNED = 1 };

struct filter_eid_list {
  char* key;
  int mark;         // -1 every match; otherwise the count gathered under a size limit
  eid_list* list;   // one allocation
  int state;
  int flags;
  int refcnt;
  filter_eid_list* lru_next;
  filter_eid_list* lru_prev;
};

// The key of a search (caller frees), or null. The filter and base are
// written with their lengths, so no two searches share a key.
char* filterkey_new(const char* filterText, int scope, const char* base, int deref, const char* sortKeys);
filter_eid_list* fidl_new();
void fidl_free(filter_eid_list* f);

// A referenced record usable under the size limit (-1 none), or null.
filter_eid_list* cache_find_fidl_key(filter_cache* c, const char* key, int sizeLimit);
filter_eid_list* get_fidl_from_fcache(rdbminfo* ri, const char* key, int sizeLimit);
void cache_return_fidl(filter_cache* c, filter_eid_list* f);

// The caller holds the cache mutex for these three.
// 0 added, 68 already present (the new record stays private), 1 failure.
int cache_add_fidl(filter_cache* c, filter_eid_list* f, int state, int mark);
// 0, or -1 when the record was not in the tree.
int cache_delete_fidl_internal(filter_cache* c, filter_eid_list* f, int dropRef);
int cleanUpFilterCache(filter_cache* c);

// Empties the cache and advances the generation; every update of the
// directory calls it. 0.
int flush_filter_cache(filter_cache* c);
int filtertree_free(void* record);
void setFCacheMax(filter_cache* c, int max);
// The generation to pass to add_to_filter_cache, read at search start.
unsigned long filter_cache_generation(filter_cache* c);

// Offers the search's identifiers for the cache. The vector becomes the
// record's list (*list then points at it; *vec is null); the record comes
// back in *out for cache_return_fidl at the end of the search. *keyKept
// and *listKept tell whether key and list are still the caller's to
// free. 0, 1 (bad argument or lock failure), 90.
int add_to_filter_cache(vec_base** vec, rdbminfo* ri, unsigned long generation, filter_eid_list** out, int* keyKept,
                        int* listKept, eid_list** list, int sizeLimit, char* key);

#endif
