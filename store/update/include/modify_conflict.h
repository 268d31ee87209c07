/*
 * modify_conflict.h - whether a replicated modify may be applied.
 *
 * Three time stamps decide (their first 14 characters, year to seconds):
 * T0 the entry's modify time at the supplier before the change, T1 the time
 * of the change, T2 the consumer entry's modify time. Group-membership
 * changes are exempt while g_repl_conflict_res_for_groups is off.
 */
#ifndef WEV_STORE_UPDATE_MODIFY_CONFLICT_H
#define WEV_STORE_UPDATE_MODIFY_CONFLICT_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

enum { MODIFY_CONFLICT_APPLY = 0, MODIFY_CONFLICT_REFRESH = 80, MODIFY_CONFLICT_DISCARD = 82 };

// strncmp(entry_timestamp, op_timestamp, 14); 1 when op_timestamp is null
// or empty. Positive: the entry's time is later.
int compare_timestamp_strs(const char* op_timestamp, const char* entry_timestamp);
// 1 when the modifications need resolution; *all_replaced is set when a
// checked membership modification replaces.
int is_conflict_res_reqd(const entry* e, const LDAPMod* mods, int* all_replaced);
// 0 apply, 80 refresh needed, 82 discard, 1 bad arguments.
int resolve_modify_conflict(_Backend* be, Connection* conn, Operation* op, const entry* e);

#endif
