/*
 * nested_groups.h - the nested-group closure LDAP_GRP_DESC: its upkeep as
 * orv-memberGroup links come and go, and its one-time rebuild from the
 * links.
 *
 * Every row (AEID, DEID, USAGE) counts the chains of links from the
 * ancestor group down to the descendant group, so removing one link takes
 * away exactly the paths through it. All changes run in the caller's
 * database transaction on the request's pooled connection; the caller
 * rolls back on any failure.
 */
#ifndef WEV_STORE_UPDATE_NESTED_GROUPS_H
#define WEV_STORE_UPDATE_NESTED_GROUPS_H

#include <stdint.h>

#include "store/core/include/rdbm.h"

// One group of a work list and its path count to the group the list is
// about.
struct _grp_info {
  uint32_t eid;
  int32_t usage;
};

// A growable list of groups (capacity 128, doubled when full).
struct grp_info_list {
  int capacity;
  int count;
  _grp_info* items;
};

// The closure's statements and work lists of one pooled connection,
// hanging on its updateStruct (null until the first use).
struct nestedGrpStruct {
  grp_info_list ancestors;
  grp_info_list descendants;
  // ancestors, descendants, insert, delete, usage, update, parents
  SQLHSTMT stmts[7];
  SQLINTEGER params[3];
  SQLINTEGER cols[2];
  SQLINTEGER inds[2];
};

enum { NESTED_GRP_ADD = 1, NESTED_GRP_DEL = 2, NESTED_GRP_USAGE_ADD = 3, NESTED_GRP_USAGE_SUB = 4 };
// The EID that names no entry (with NESTED_GRP_DEL: every member group).
inline constexpr unsigned long NO_EID = 0xFFFFFFFFul;

// The qualified closure and orv-memberGroup table names.
const char* grp_desc_table(const rdbminfo* ri);
const char* membergroup_table(const rdbminfo* ri);

int grp_list_init(grp_info_list* l);
int grp_list_append(grp_info_list* l, uint32_t eid, int32_t usage);
void grp_list_free(grp_info_list* l);

// The link aeid -> deid is added (op 1) or removed (op 2; deid NO_EID:
// every link below aeid). 0, 1 bad arguments, 19 a group containing itself
// or a cycle, 16 rows out of step, 90 no memory, or the database's code.
int process_nested_group(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid, int op);
int nested_grp_table_modify(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid, int op);
int nested_grp_table_add(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid);
int nested_grp_table_del(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid);
int nested_grp_get_ancestors(_RDBMRequest* req, unsigned long* eid);
int nested_grp_get_descendants(_RDBMRequest* req, unsigned long* eid);
int nested_grp_insert_row(_RDBMRequest* req, const _grp_info* a, const _grp_info* d);
int nested_grp_get_usage(_RDBMRequest* req, const _grp_info* a, const _grp_info* d, int* usage);
int nested_grp_update_usage(_RDBMRequest* req, const _grp_info* a, const _grp_info* d, int* usage, int op);
int nested_grp_remove_row(_RDBMRequest* req, const _grp_info* a, const _grp_info* d);
// The groups whose orv-memberGroup holds the normalised DN, as a new list
// (usage unset) that the caller frees with grp_list_free and free.
int nested_grp_get_parents(_RDBMRequest* req, const char* dn, grp_info_list** out);

// Drops the connection's closure statements (the work lists stay).
void free_nestedGrp_stmt_handles(nestedGrpStruct* s);
void free_nestedGrpStruct(nestedGrpStruct* s);

// Recomputes LDAP_GRP_DESC from the orv-memberGroup links once per
// database, on the request's connection, and records that it did so.
int rebuild_ldap_grp_desc(_RDBMRequest* req);

#endif
