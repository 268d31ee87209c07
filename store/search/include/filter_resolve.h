/*
 * filter_resolve.h - a translated filter run against the tables and turned
 * into entry identifiers, in chunks.
 *
 * ResolveFilterToEids keeps its position in the pooled connection's search
 * state (allOpStruct.page_state and .srch), so the search core can take
 * the result a chunk at a time and a paged search page by page, even
 * across requests on the kept connection. States: 1 start, 2 next base,
 * 5 rows pending, 6/7 alias targets, 8 done, 9 released. The search core
 * sets 1 before the first call of a search.
 *
 * createTablesInFilter runs first: every attribute table and LANG_TAG
 * column the SQL refers to is made (and committed) before the query.
 */
#ifndef WEV_STORE_SEARCH_FILTER_RESOLVE_H
#define WEV_STORE_SEARCH_FILTER_RESOLVE_H

#include <time.h>

#include <vector>

#include "store/core/include/rdbm.h"
#include "store/search/include/eid_list.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/xlat_filter.h"

enum {
  RDBM_CHUNK_UNLIMITED = 100,    // identifiers per call without a size limit
  RDBM_CHUNK_OVER_LIMIT = 10,    // added to the size limit for the chunk
  RDBM_TIME_CHECK_EVERY = 1024,  // identifiers between two looks at the clock
  RDBM_STMT_CACHE_VALUE = 99,    // longest value a cached statement takes
};

// Adds the filter's identifiers to *vec, at most one chunk per call;
// *more is set when rows are still pending (call again). *out is the
// vector's chain. An LDAP result code; 1 for a null argument, 3 when the
// stop time passed. With rows, an unsorted, unpaged one-level or subtree
// search that follows no aliases reads the first kEntryPrefetchBatch
// entries' rows in the same statement and appends them to *rows (the
// entries' texts the caller hands to the entry cache): one round trip
// where the identifiers and then their entries took two.
int ResolveFilterToEids(eid_list** out, xlat_filter_data* x, int scope, _RDBMRequest* req, const char* base,
                        int deref, unsigned long baseEid, SQLHDBC hdbc, int timeLimit, time_t stopTime,
                        int sizeLimit, vec_base** vec, int* more, std::vector<EntryRow>* rows = nullptr);

// Makes the missing attribute tables and LANG_TAG columns of the
// translation and its sort keys on the search's connection, under
// tableList_Mutex, and commits them (or rolls back after a failure). The
// connection outputs may be null. An LDAP result code.
int createTablesInFilter(xlat_filter_data* x, rdbminfo* ri, _RDBMRequest* req, SQLHDBC* hdbc, allOpStruct** a,
                         updateStruct** u);
// One attribute's table, when the back end has none yet; *held tells
// whether tableList_Mutex is held (taken here when not). *created is set
// when the table was made.
int createOneTable(int* held, rdbminfo* ri, asyntaxinfo* info, int* created, _RDBMRequest* req, SQLHDBC* hdbc,
                   allOpStruct** a, updateStruct** u);

// Frees the identifier lists of a connection's search state (called when
// the state is released and when the record goes).
void rdbm_search_state_free(allOpStruct* a);

#endif
