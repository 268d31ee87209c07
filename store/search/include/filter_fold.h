// filter_fold.h - a search filter with its undefined assertions and its
// absolute true and false sets decided before it becomes SQL.
#ifndef WEV_STORE_SEARCH_FILTER_FOLD_H
#define WEV_STORE_SEARCH_FILTER_FOLD_H

#include "platform/host/include/slap_records.h"

enum {
  RDBM_FOLD_FILTER = 0,  // the folded filter decides
  RDBM_FOLD_ALL = 1,     // every entry in scope matches
  RDBM_FOLD_NONE = 2,    // no entry matches
  RDBM_FOLD_NO_MEMORY = 3,
};

// True when the assertion cannot be evaluated by the store: its type is
// unknown to the schema, it is an extensible match, it asks for an
// ordering the type has no rule for, or its value is one the type's syntax
// cannot match.
bool rdbm_filter_item_undefined(const filter* f);

// An assertion that is undefined can never make an entry match, nor make
// a NOT above it match: it folds to false where the filter asks for a
// match and to true beneath an odd number of NOTs. "(&)" is true and "(|)"
// false. The result is a new tree of nodes over f's assertion values (f
// stays as it is; free it with rdbm_free_folded), or null with the verdict
// ALL, NONE or NO_MEMORY.
filter* rdbm_fold_filter(const filter* f, int* verdict);
void rdbm_free_folded(filter* f);

#endif
