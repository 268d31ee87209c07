/*
 * group_eval.h - the groups an entry belongs to, as a read shows them
 * (orv-allGroups, each group checked against the requester's rights), and
 * the extended operation that asks it for an entry that need not exist;
 * and the members of a group as a read shows them (orv-allMembers).
 *
 * Request 1.3.6.1.4.1.32473.1.12.50: SEQUENCE { entryDN OCTET STRING,
 * attributeValues SEQUENCE OF OCTET STRING ("type=value") }. Response
 * 1.3.6.1.4.1.32473.1.12.52: SEQUENCE { ENUMERATED 1 (normalised),
 * SEQUENCE OF OCTET STRING group DNs }. Administrators only.
 */
#ifndef WEV_STORE_UPDATE_GROUP_EVAL_H
#define WEV_STORE_UPDATE_GROUP_EVAL_H

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"
#include "store/update/include/group_sets.h"

#define GROUP_EVAL_REQUEST_OID "1.3.6.1.4.1.32473.1.12.50"
#define GROUP_EVAL_RESPONSE_OID "1.3.6.1.4.1.32473.1.12.52"

// Fills the computed attributes a read asked for: orv-allMembers first (a
// failure stops; 4, members cut short by a member URL's size limit, does
// not), then orv-allGroups. 4 when the members were cut short.
int GetAndPopulateDynamicGroupAttrs(entry* e, const DynamicGroupAttributeInfo& info, _RDBMRequest* req);
// Every member of group e the requester may read, into its orv-allmembers:
// its own member and uniquemember values, the members of the static groups
// nested below it, and the entries the member URLs of the dynamic groups
// among them (e included) select. 4 when a URL's search hit the size limit
// (its entries are added).
int add_all_members_to_entry(entry* e, _RDBMRequest* req);
// Every group that names e (static, nested, dynamic) that the requester
// may see, into e's orv-allgroups.
int add_groups_to_entry(entry* e, _RDBMRequest* req);
// The group callback of add_groups_to_entry; 50 skips the group.
int add_group_dn_to_entry(_RDBMRequest* req, char* group_dn, int kind, void* e);

WEV_EXTERN_C_BEGIN
// Registration as an extended-operation plug-in: 0 or -1.
WEV_EXPORT int initGroupEval(slapi_pblock* pb);
// The operation: an LDAP result (2 bad request, 50 not an administrator,
// 94 no group, 21 an attribute string without "=").
WEV_EXPORT int groupEvalFN(slapi_pblock* pb);
// The transient entry of dn with "type=value" strings (built value by
// value, never parsed as text). 0, 1, 21 or 90.
int createEntryFromDNandAttrs(entry** out, const char* dn, char** attrs);
// The normalised values of e's orv-allgroups (a new null-terminated array
// the caller frees; unset when e has none). 0 or 90.
int getGroupsFromEntry(entry* e, char*** groups);
WEV_EXTERN_C_END

int doGroupEvalRequest(slapi_pblock* pb);
int getGroupValues(Connection* conn, Operation* op, _Backend* be, char* dn, char** attrs, char*** groups);

#endif
