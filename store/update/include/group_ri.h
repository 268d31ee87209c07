/*
 * group_ri.h - group referential integrity: the groups that name a deleted
 * or renamed entry in member, uniquemember or orv-memberGroup lose the old
 * value (and, for a rename, get the new one) in memory.
 *
 * Each group is taken for update under its group DN state and stays
 * write-locked in the entry cache; the calling operation writes the rows,
 * completes the states and frees the three lists (free_groupEntries). A
 * group found for an earlier attribute is reused, so the operation never
 * waits for itself. Nothing is done outside the server (the loaders).
 */
#ifndef WEV_STORE_UPDATE_GROUP_RI_H
#define WEV_STORE_UPDATE_GROUP_RI_H

#include "platform/host/include/slap_objects.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"
#include "store/update/include/entry_rewrite.h"

extern const char BASE_SELECT[];
extern const char ONE_OC_CLAUSE[];
extern const char MEMBER_OC_CLAUSE[];
extern const char USE_FULL_DN_CLAUSE[];

int RemoveFromGroups(int eid, _RDBMRequest* req, char* old_ndn, Group_Entries** member_list,
                     Group_Entries** uniquemember_list, Group_Entries** membergroup_list, ChangeList** changes);
int ModRdnGroups(int eid, _RDBMRequest* req, ldap_escDN* new_dn, char* old_ndn, Group_Entries** member_list,
                 Group_Entries** uniquemember_list, Group_Entries** membergroup_list, ChangeList** changes);
int handle_group_RI(int eid, _RDBMRequest* req, ldap_escDN* new_dn, char* old_ndn, Group_Entries** member_list,
                    Group_Entries** uniquemember_list, Group_Entries** membergroup_list, ChangeList** changes);
// Sets the entry's flags for member and uniquemember rows that wait in
// their tables (values not held in memory). 0 or an LDAP code.
int refresh_member_flags(_RDBMRequest* req, entry* e);
// A group entry for update under its group DN state (dn: its DN when known).
int GetGroupEntry(entry** out, int eid, _RDBMRequest* req, char* dn);

#endif
