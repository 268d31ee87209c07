/*
 * group_refs.h - the values of other groups that name an entry, when the
 * entry is deleted or renamed: member, uniquemember and orv-memberGroup
 * rows (and the orv-memberGroup values in the groups' entry rows), and
 * the ancestry of a nested group that goes.
 */
#ifndef WEV_STORE_UPDATE_GROUP_REFS_H
#define WEV_STORE_UPDATE_GROUP_REFS_H

#include <stdint.h>

#include <vector>

#include "store/core/include/rdbm.h"

// Every group value naming old_ndn is removed (new_dn null: the entry
// goes, a nested group leaves its parents' ancestry) or replaced by
// new_dn (the entry's EID stays, so does the ancestry). The groups
// changed are appended to *changed: the caller drops them from the entry
// cache once its transaction ended. entry_stays: only the groups forget
// the entry (a group naming itself forgets itself too); eid may then be
// DN_CACHE_NO_EID for an entry not held here, whose ancestry is not
// touched. An LDAP code.
int replace_group_refs(_RDBMRequest* req, const char* old_ndn, const char* new_dn, uint32_t eid,
                       std::vector<uint32_t>* changed, bool entry_stays = false);

#endif
