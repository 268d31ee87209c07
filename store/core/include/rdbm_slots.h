/*
 * rdbm_slots.h - the functions rdbm_backend_init stores in the host's
 * parameter block, with the signatures the host calls them with.
 */
#ifndef WEV_STORE_CORE_RDBM_SLOTS_H
#define WEV_STORE_CORE_RDBM_SLOTS_H

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"

// The slots' functions have C names: the offline programs bind them by
// name as well (the store linked in-process).
#include "include/wev_export.h"

extern "C" {
#pragma GCC visibility push(default)

// Operations (int f(slapi_pblock*)).
int rdbm_back_bind(slapi_pblock* pb);
int rdbm_back_search(slapi_pblock* pb);
int rdbm_back_compare(slapi_pblock* pb);
int rdbm_back_modify(slapi_pblock* pb);
int rdbm_back_modrdn(slapi_pblock* pb);
int rdbm_back_add(slapi_pblock* pb);
int rdbm_back_delete(slapi_pblock* pb);
int rdbm_back_config32(slapi_pblock* pb);
int rdbm_update_config(slapi_pblock* pb);

// The replication tables' functions are declared in
// store/repltables/include/repl_tables.h.

// Schema hooks, authorisation test, caches, transactions, settings.
#pragma GCC visibility pop
}  // extern "C"
int rdbm_schema_modify_attrtype(_Backend* be, int change, int phase, void* element);
int rdbm_schema_modify_objclass(_Backend* be, int change, int phase, void* element);
int rdbm_test_auth(_Backend* be, Connection* conn, Operation* op, const char* dn, int kind, char** attrs);
extern "C" {
#pragma GCC visibility push(default)
int rdbm_update_attr_cache_config(_Backend* be);
int rdbm_tran_commit(_Backend* be, Connection* conn);
int rdbm_tran_rollback(_Backend* be, Connection* conn);
int tran_fr_do_tran_repl_ops(Connection* conn, Operation* op, int post);
int rdbm_set_sql_type(asyntaxinfo* info);
const char* rdbm_set_creator_name(_Backend* be);
const char* rdbm_set_ldap_entry_name(_Backend* be);
struct rdbm_local_settings;
int rdbm_init_localConfig_vals(_Backend* be, rdbm_local_settings* settings);
int rdbm_set_running_flag(_Backend* be, int flag);
int rdbm_restore_running_flag(_Backend* be);
int rdbm_set_transaction_flag(_Backend* be, int flag);
int rdbm_set_candidates_globals(_Backend* be, int** first, int** second);
int rdbm_set_monitor_globals(_Backend* be);
int rdbm_poll(_Backend* be);

#pragma GCC visibility pop
}  // extern "C"

#endif
