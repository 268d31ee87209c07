/*
 * acl_groups.h - the groups a DN belongs to: static groups naming it in
 * member or uniquemember, their nested ancestors, and the dynamic groups
 * whose member URLs select its entry.
 *
 * One walk hands each group DN to a callback (add_group_dn_fn_t of
 * group_sets.h). The access checks gather the requester's groups once per
 * host connection into the connection's group list (c_groupList, under
 * c_groupListLock, refilled after c_groupListStale was set by the host's
 * connection set-up or the store's unbind); an operation whose identity
 * came with the request (o_groups_own) keeps them in its own list instead.
 * Functions return an LDAP result code unless said otherwise.
 */
#ifndef WEV_STORE_ACCESS_ACL_GROUPS_H
#define WEV_STORE_ACCESS_ACL_GROUPS_H

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "store/access/include/acl.h"
#include "store/search/include/dn_cache.h"
#include "store/update/include/group_sets.h"

// Static-group test of an entry from its object classes (case-blind):
// *is_group, and whether it carries member / uniquemember values; then
// the EIDs of the groups nested below it. 32 without object classes.
int entry_is_group(_RDBMRequest* req, entry* e, int* is_group, int* has_members, int* has_uniquemembers,
                   EID_Set& nested);

// Adds every group of dn to the request's connection group list, without
// access checks; e is an entry the request already holds (used instead
// of locking dn's entry again when its normalised DN is dn).
int GetAccessGroups(char* dn, _RDBMRequest* req, entry* e);

// Makes sure the connection group list holds the requester's groups
// (subject DN, and its alias when set); gathered once until the list is
// marked stale again.
int CheckAccessGroups(accessrequestinfo* ari);
// Whether the connection's group list holds the normalised group DN; read
// under c_groupListLock, which an unbind or a new bind frees the list under.
bool InAccessGroups(Connection* conn, const char* dn);
// The same for a request: the operation's own group list when it carries
// one (o_groups_own), else its connection's.
bool InRequesterGroups(_RDBMRequest* req, const char* dn);
// Copies of the group DNs the access checks use for the request.
std::vector<std::string> RequesterGroups(_RDBMRequest* req);

// The walk: static groups of dn (with their nested ancestors), then, when
// e is given, the dynamic groups selecting e.
int add_groups(char* dn, entry* e, _RDBMRequest* req, add_group_dn_fn_t fn, void* arg, bool check_acls,
               entry* held);
int add_static_groups(_RDBMRequest* req, char* dn, add_group_dn_fn_t fn, void* arg, unsigned long eid,
                      entry* held);
int add_dynamic_groups(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg, bool check_acls);

// The EID of group_dn when the request already holds its entry (it is the
// member itself, the held entry, or in the connection's group-state
// list), else all bits set.
unsigned long group_is_already_locked(const char* group_dn, const char* member_dn, unsigned long eid, entry* held,
                                      additional_dn_cache_struct* list);

// Adds the normalised form of dn to a group list unless it is there
// already (case-blind); new DNs go to the head. 0, the normaliser's code,
// or 90.
int AddGroup(const char* dn, ConnListNode** list);
// The callback of the access checks: arg is the host connection.
int add_group_dn_to_connection(_RDBMRequest* req, char* group_dn, int kind, void* arg);

#endif
