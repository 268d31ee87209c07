/*
 * group_ri.h - group entries for update: each is taken under its group DN
 * state and stays write-locked in the entry cache, with its member flags
 * read from the tables. The values of groups that name a deleted or
 * renamed entry are kept by replace_group_refs (group_refs.h).
 */
#ifndef WEV_STORE_UPDATE_GROUP_RI_H
#define WEV_STORE_UPDATE_GROUP_RI_H

#include "platform/host/include/slap_objects.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"
#include "store/update/include/entry_rewrite.h"

// Sets the entry's flags for member and uniquemember rows that wait in
// their tables (values not held in memory). 0 or an LDAP code.
int refresh_member_flags(_RDBMRequest* req, entry* e);
// A group entry for update under its group DN state (dn: its DN when known).
int GetGroupEntry(entry** out, int eid, _RDBMRequest* req, char* dn);

#endif
