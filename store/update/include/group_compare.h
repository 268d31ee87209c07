/*
 * group_compare.h - is a DN a member of a group, asked on behalf of a
 * requester: the compares of member and uniquemember on one group entry,
 * of the computed orv-allMembers (static, nested and member-URL
 * membership) and of orv-allGroups, and the access checks on the way. A
 * requester who may not compare a group's member attributes learns nothing
 * about that group's members.
 *
 * Results: 6 compare true, 5 compare false, 32 no such group, 16 no such
 * attribute, 19 a DN of more than 4000 bytes, 50 no access, 90 no memory,
 * 1 other failures, and the SQL layer's mapped codes.
 */
#ifndef WEV_STORE_UPDATE_GROUP_COMPARE_H
#define WEV_STORE_UPDATE_GROUP_COMPARE_H

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"
#include "store/update/include/group_sets.h"

// Access types of the checks here: read and compare.
enum { GRP_ACCESS_READ = 6, GRP_ACCESS_SEARCH = 7, GRP_ACCESS_COMPARE = 8 };

// May the requester access attr of e (with_entry 1: the decision sees e
// itself). 0 or 50, or a failure code.
int rdbm_access_allowed(_RDBMRequest* req, entry* e, asyntaxinfo* attr, int access, int with_entry);
// Sets bit in *mask when the requester may access attr_name of e; 0, or a
// failure code.
int bound_dn_has_access(_RDBMRequest* req, entry* e, int* mask, const char* attr_name, int bit, int access);
// The groups of in whose member attributes the requester may access, each
// with the mask of those attributes.
int check_static_mbr_attr_access(_RDBMRequest* req, const EID_Set& in, EID_Set& out, int access);

int compare_static_without_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn);
int compare_static_with_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn);
int compare_dynamic_without_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn);
int compare_dynamic_with_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn);
int compare_allMembers_without_ACLs(_RDBMRequest* req, char* group_dn, char* member_dn);
int compare_allMembers_with_ACLs(_RDBMRequest* req, char* group_dn, char* member_dn);
int compare_allMembers(_RDBMRequest* req, char* group_dn, char* member_dn);

// The compare operation's three group cases (DNs normalised, except the
// asserted value of orv-allGroups, which is normalised here).
int rdbm_compare_allMembers(_RDBMRequest* req, char* group_dn, char* member_dn);
int rdbm_compare_allGroups(_RDBMRequest* req, char* member_dn, char* group_dn);
int find_member(_RDBMRequest* req, int eid, asyntaxinfo* attr, char* dn, int* found);
int rdbm_compare_member(_RDBMRequest* req, char* group_dn, asyntaxinfo* attr, berval* value);

#endif
