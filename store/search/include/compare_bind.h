/*
 * compare_bind.h - what compare asks of the group code (store/update):
 * membership of a group, directly or through nested and dynamic groups.
 * search_pending.cpp holds the simplest forms until the group code
 * defines them.
 */
#ifndef WEV_STORE_SEARCH_COMPARE_BIND_H
#define WEV_STORE_SEARCH_COMPARE_BIND_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// 6 when value is among the member (or uniquemember) values of the group
// ndn, 5 when not, else the code to send (32 no such entry, 50 no compare
// access).
int rdbm_compare_member(_RDBMRequest* req, char* group_dn, asyntaxinfo* attr, berval* value);
// Whether member is among all members of the group (nested and dynamic
// ones included), or the group among all groups of member: 6, 5, or a
// failure code.
int rdbm_compare_allMembers(_RDBMRequest* req, char* group_dn, char* member_dn);
int rdbm_compare_allGroups(_RDBMRequest* req, char* member_dn, char* group_dn);

#endif
