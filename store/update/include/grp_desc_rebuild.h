/*
 * grp_desc_rebuild.h - the records and steps of the one-time
 * recomputation of LDAP_GRP_DESC (rebuild_ldap_grp_desc, nested_groups.h).
 */
#ifndef WEV_STORE_UPDATE_GRP_DESC_REBUILD_H
#define WEV_STORE_UPDATE_GRP_DESC_REBUILD_H

#include <stdint.h>

#include "store/core/include/rdbm.h"

// One orv-memberGroup link: group peid names entry ceid.
struct _member_grp {
  uint32_t peid;
  uint32_t ceid;
  _member_grp* next;
};

// One computed closure row (also a work list of ancestors or descendants).
struct _nested_grp {
  uint32_t aeid;
  uint32_t deid;
  int32_t usage;
  _nested_grp* next;
};

void free_member_grp_list(_member_grp* l);
void free_nested_grp_list(_nested_grp* l);
int member_grp_list_add(_member_grp** list, unsigned long peid, unsigned long ceid);
int nest_grp_get_ancestors(_nested_grp* rows, _nested_grp** out, unsigned long deid);
int nest_grp_get_descendants(_nested_grp* rows, _nested_grp** out, unsigned long aeid);
int group_desc_list_add(_nested_grp** rows, unsigned long aeid, int aeid_usage, unsigned long deid, int deid_usage);
// The closure rows of a set of links (the caller frees them); 19 for a
// cycle, 90 without memory, and then nothing is returned.
int compute_grp_desc_rows(const _member_grp* links, _nested_grp** out);

int delete_ldap_grp_desc_table(_Backend* be, rdbminfo* li, SQLHDBC hdbc);
int build_member_grp_list(_RDBMRequest* req, _Backend* be, SQLHDBC hdbc, _member_grp** list);
int insert_ldap_grp_desc_table(_Backend* be, SQLHDBC hdbc, _nested_grp* rows);
int correct_and_add_grp_desc_table(_RDBMRequest* req, _Backend* be, rdbminfo* li, SQLHDBC hdbc);

#endif
