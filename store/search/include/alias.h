/*
 * alias.h - whether an entry is an alias, and the real entry at the end of
 * a chain of aliases.
 */
#ifndef WEV_STORE_SEARCH_ALIAS_H
#define WEV_STORE_SEARCH_ALIAS_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// 1 when the entry's object classes hold "aliasObject" or "alias", else 0.
int isAliasObjectClass(const entry* e);
// Follows aliases from ndn (or from aliasEntry, an alias the caller holds)
// to the first entry that is not one. 0 with its EID; 36 a missing entry
// in the chain; 33 a chain that comes back to an entry already visited;
// 16 an alias without a target; 90 a target that does not parse. *matched
// (freed first) gets the matched DN of the last lookup.
int derefAlias(_RDBMRequest* req, const char* ndn, int* eid, char** matched, entry* aliasEntry);

#endif
