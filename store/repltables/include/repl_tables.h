/*
 * repl_tables.h - the replication tables of the store: the replication
 * connection pool, the change tables (REPLCHG<eid>) and the status table
 * REPLSTATUS.
 *
 * The replication plug-in reaches these through the back end's function
 * table. Each operation takes a pool entry of its own (connected lazily)
 * and ends its own transaction on it; statements that run on every change
 * stay prepared on the entry with the key (table name, row limit) their
 * text depends on.
 */
#ifndef WEV_STORE_REPLTABLES_REPL_TABLES_H
#define WEV_STORE_REPLTABLES_REPL_TABLES_H

#include "include/wev_export.h"

#include <pthread.h>
#include <stdint.h>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "platform/qx7/include/sqlcli.h"
#include "store/core/include/rdbm.h"
#include "store/repltables/include/repl_operation.h"

enum {
  REPL_POOL_DEFAULT = 10,
  REPL_COL_LIMIT = 12002,   // DATA_LONG / CONTROL_LONG: below this in LONG, else BLOB
  REPL_TABLE_NAME_LEN = 128,
  REPL_SQL_LEN = 1024,
};

// A statement kept prepared on a pool entry, with the key of its text.
struct repl_kept_stmt {
  SQLHSTMT st;
  char table[REPL_TABLE_NAME_LEN + 1];
  int limit;
};

// Drops a kept statement and forgets its key, so that its next use
// prepares it anew.
void drop_kept(repl_kept_stmt& k);

struct repl_db_conn_entry_t {
  SQLHDBC hdbc;
  int in_use;
  int bad;
  SQLHSTMT status_insert, status_update, status_delete;
  repl_kept_stmt chg_insert, chg_list, chg_data[4], chg_count, chg_min, chg_delete;
  // Parameter buffers.
  SQLINTEGER eid, change_id, schema_level, type, data_size, ctl_size, flags;
  char* dn_buf;   // RDBM_DN_LEN + 1
  char* data_buf;  // data limit + 1
  char* ctl_buf;   // control limit + 1
  char source[REPL_SOURCE_LEN + 1];
  SQLINTEGER dn_ind, data_ind, ctl_ind, src_ind, null_ind;
  // Result buffers of the change reader.
  SQLINTEGER r_id, r_data_size, r_ctl_size, r_flags, r_type, r_level, r_count;
  char* r_dn;  // RDBM_DN_LEN + 1
  char r_source[REPL_SOURCE_LEN + 2];
  SQLINTEGER r_dn_ind, r_src_ind, r_count_ind;
};

struct repl_db_conn_pool_t {
  repl_db_conn_entry_t* entries;
  int size;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t made;  // connections made so far
  uint32_t data_limit, control_limit;
};

// Frees a list of changes as the store's readers made them (columns and
// texts only), for the store's own failure paths and tests.
void rdbm_repl_free_changes(replOperation* list);

// One failed replication update of the replication error log.
struct replError {
  uint32_t re_id;
  uint32_t re_replagmt_eid;
  int32_t re_result;
  int32_t re_attempts;
  char re_timestamp[20];  // "YYYYMMDDhhmmssZ", UTC
  replOperation* re_repl_op;
};

inline repl_db_conn_pool_t* repl_pool(rdbminfo* ri) {
  return ri ? static_cast<repl_db_conn_pool_t*>(ri->repl_pool) : nullptr;
}

// ---- Pool ----
extern "C" WEV_EXPORT int rdbm_repl_init(_Backend* be);
extern "C" WEV_EXPORT int rdbm_repl_teardown(_Backend* be);
repl_db_conn_entry_t* checkout_repl_db_conn(rdbminfo* ri);
void checkin_repl_db_conn(rdbminfo* ri, repl_db_conn_entry_t* e);
int initialize_repl_db_conns(_Backend* be, int n);
int initialize_repl_db_conn(rdbminfo* ri, repl_db_conn_entry_t* e);
int cleanup_repl_db_conn(repl_db_conn_entry_t* e);
int get_col_sizes(_Backend* be, SQLHDBC hdbc, const char* table);
int get_max_tbl_changeid(_Backend* be, SQLHDBC hdbc, const char* table, const char* column, uint32_t* max);
// Whether schema.table exists: DBX_SUCCESS and *exists, or the DBX code.
int repl_table_exists(rdbminfo* ri, SQLHDBC hdbc, const char* table, bool* exists);

// Shared by the change and error tables: a 32-bit integer parameter; the
// LONG/BLOB pair of one value at n and n + 1 (the size rule picks the
// column, the other is NULL; lens holds two lengths); the end of an
// operation's own transaction (commit after success, a failed commit
// becoming the result; rollback otherwise).
int repl_bind_int(SQLHSTMT st, int n, SQLINTEGER* v, SQLINTEGER* ind = nullptr);
int repl_bind_pair(SQLHSTMT st, int n, const char* v, int size, uint32_t limit, SQLINTEGER* lens, SQLINTEGER* nullInd);
int repl_end_txn(rdbminfo* ri, repl_db_conn_entry_t* e, int rc);

// ---- Change tables ----
extern "C" WEV_EXPORT int rdbm_repl_init_change_table(_Backend* be, uint32_t eid, char** name, uint32_t* maxId);
extern "C" WEV_EXPORT int rdbm_repl_insert_change(_Backend* be, Connection* conn, const char* dn, uint32_t subtreeEid, int type,
                            const char* data, int dataSize, const char* controls, int controlSize, int flags,
                            const char* source, uint32_t changeId, const char* table, uint32_t schemaLevel);
int rdbm_repl_insert_change_cached(_Backend* be, Connection* conn, const char* dn, uint32_t subtreeEid, int type,
                                   const char* data, int dataSize, const char* controls, int controlSize,
                                   int flags, const char* source, uint32_t changeId, const char* table,
                                   uint32_t schemaLevel);
int rdbm_repl_insert_change_noncached(_Backend* be, Connection* conn, const char* dn, uint32_t subtreeEid,
                                      int type, const char* data, int dataSize, const char* controls,
                                      int controlSize, int flags, const char* source, uint32_t changeId,
                                      const char* table, uint32_t schemaLevel);
int rdbm_repl_drop_table(_Backend* be, const char* table);
// The catalog statistics of a reopened change table (table and ID
// cardinality 9E18, ID high key 2147483646); true when one changed. No
// commit: the caller's makes them durable.
bool rdbm_repl_reset_card(SQLHDBC hdbc, const char* name);
int create_replchange_tbl(_Backend* be, SQLHDBC hdbc, const char* table);
extern "C" WEV_EXPORT int rdbm_repl_get_changes(_Backend* be, uint32_t eid, uint32_t fromId, replOperation** list, unsigned limit,
                          const char* table);
extern "C" WEV_EXPORT int rdbm_repl_count_changes(_Backend* be, uint32_t eid, uint32_t fromId, int32_t* count, const char* table);
extern "C" WEV_EXPORT int rdbm_repl_get_change_data(_Backend* be, replOperation* ro, const char* table);
extern "C" WEV_EXPORT int rdbm_repl_delete_from_change(_Backend* be, uint32_t ceiling, const char* table);
int cleanup_changes(rdbminfo* ri, repl_db_conn_entry_t* e, uint32_t ceiling, const char* table);

// ---- REPLSTATUS ----
int create_replstatus_tbl(_Backend* be, SQLHDBC hdbc);
extern "C" WEV_EXPORT int rdbm_repl_insert_to_status(_Backend* be, Connection* conn, int32_t eid, uint32_t changeId);
extern "C" WEV_EXPORT int rdbm_repl_get_lastChangeId(_Backend* be, int32_t eid, uint32_t* changeId);
extern "C" WEV_EXPORT int rdbm_repl_update_status(_Backend* be, int32_t eid, uint32_t changeId);
extern "C" WEV_EXPORT int rdbm_repl_delete_from_status(_Backend* be, Connection* conn, int32_t eid);
int rdbm_repl_fixup_replstatus(_Backend* be, const int32_t* eids, int count);

// ---- Migration of the earlier release's tables ----
// The EID of a normalised DN: 0, DBX_NO_DATA when there is no such
// entry, or the look-up's LDAP code.
int rdbm_repl_get_eid(_Backend* be, const char* ndn, uint32_t* eid);
extern "C" WEV_EXPORT int rdbm_repl_migrate_change_table(_Backend* be, int nsuffixes);
extern "C" WEV_EXPORT int rdbm_repl_migrate_status_tables(_Backend* be, const char* agreementDn, const char* consumerName,
                                    const char* consumerUrl);
// REPLMIGRATE: the state of a suffix (60 all done, 51 migrated or nothing
// to migrate, 1 the table was made and the suffix has no entry, 0 still to
// migrate), a suffix's row, and its stamp once migrated (the policies
// suffix ends the migration: the old tables go, the history says done).
extern "C" WEV_EXPORT int rdbm_repl_check_migration_complete(_Backend* be, const char* suffix, int32_t* state);
extern "C" WEV_EXPORT int rdbm_repl_insert_migration_suffix(_Backend* be, const char* dn);
extern "C" WEV_EXPORT int rdbm_repl_update_migration_suffix(_Backend* be, const char* suffix);

// ---- Replication entries ----
// An entry of a lower replication class must sit directly under an entry
// of the next higher one: 0, 19, 1, or the entry cache's code.
int verify_repl_parent_objectclass(_Backend* be, _RDBMRequest* req, entry* e, int32_t parentEid);
// The access-control settings of a replication context (propagation of
// ACLs and owners on, filter-ACL inheritance off): 0 or 53.
struct attrstruct;
struct accessrequestinfo;
int checkReplCtxtAcls(_Backend* be, const char* dn, attrstruct* restrList, accessrequestinfo* accessInfo);

// ---- REPLERROR ----
extern "C" WEV_EXPORT int rdbm_replerror_init(_Backend* be, uint32_t* maxId);
extern "C" WEV_EXPORT int rdbm_replerror_count(_Backend* be, uint32_t agmtEid, int32_t* count);
extern "C" WEV_EXPORT int rdbm_replerror_insert(_Backend* be, replError* re);
extern "C" WEV_EXPORT int rdbm_replerror_get(_Backend* be, replError* re);
extern "C" WEV_EXPORT int rdbm_replerror_get_IDs(_Backend* be, uint32_t agmtEid, uint32_t** ids, int limit, int* n);
extern "C" WEV_EXPORT int rdbm_replerror_delete_error(_Backend* be, uint32_t id);
extern "C" WEV_EXPORT int rdbm_replerror_delete_agreement(_Backend* be, uint32_t agmtEid);

#endif
