/*
 * tables.h - the store's tables: the system tables and their start-up
 * routine, the value table of each attribute type, the history table and
 * the migrations it records, and the small catalog routines they share.
 *
 * All DDL runs on a connection of the pool with autocommit off, so a
 * failure can be rolled back whole. Names made from the schema (table,
 * column and index names of attribute types) go into SQL text only
 * through qx7QuoteIdentifier; values (history texts, catalog names asked
 * for) are bound.
 */
#ifndef WEV_STORE_CORE_TABLES_H
#define WEV_STORE_CORE_TABLES_H

#include <string>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// Slots of rdbminfo.sys_tables (0-based).
enum {
  RDBM_SYS_ENTRY = 0,
  RDBM_SYS_DESC = 1,
  RDBM_SYS_GRP_DESC = 2,
  RDBM_SYS_MEMBERGROUP = 3,
  RDBM_SYS_GRP_DESC_AEID = 4,
  RDBM_SYS_GRP_DESC_DEID = 5,
  RDBM_SYS_ATTR_INDEX = 7,
  RDBM_SYS_ACLPERM = 8,
  RDBM_SYS_ENTRYOWNER = 9,
  RDBM_SYS_OWNERPROP = 10,
  RDBM_SYS_ACLPROP = 11,
  RDBM_SYS_ACLINHERIT = 12,
  RDBM_SYS_SRC = 14,
  RDBM_SYS_PROGRESS = 15,
  RDBM_SYS_REGISTER = 16,
  RDBM_SYS_CHANGE = 17,
};

inline constexpr char RDBM_HISTORY_TABLE[] = "QRLSRDBMHISTORY";
inline constexpr char RDBM_RELEASE[] = "6.0";
inline constexpr char RDBM_ACL_MIGRATED_TABLE[] = "WEV_SYSRES_ACL_MIGRATED";

// Store catalog (catalog 2) messages of the table set-up.
enum { RDBM_CATALOG = 2 };

// ---- Store tables ----
int create_tables(_Backend* be, connection_entry* conn);
void create_system_table_names(rdbminfo* info);
// The attribute types whose tables every start makes: of the directory
// back end, or of the change-log store. Null-terminated.
const char* const* rdbm_startup_attr_list(bool directory);
// Whether a table of that name exists in the store's schema (any schema
// while the schema is not settled). A DBX code (-100), or 80.
WEV_EXPORT int rdbm_table_exists(rdbminfo* info, SQLHDBC hdbc, const char* name, int* exists);
// 1 when the column exists on schema.table, 0 when not, else the DBX code.
int column_existed(rdbminfo* info, const char* column, const char* schema, const char* table, SQLHDBC hdbc);

// ---- Attribute tables ----
WEV_EXPORT asyntaxinfo* attr_get_info(const char* name);
// The column of a long-valued attribute's table that holds its value cut
// to 240 characters (and, with "R" before it, that prefix reversed).
std::string attr_index_column(const asyntaxinfo* info);
WEV_EXPORT int create_attr_table(asyntaxinfo* info, rdbminfo* rdbm, SQLHDBC hdbc, int completion);
int create_backendAttrStruct(backendAttrStruct** out, asyntaxinfo* info, char** dbname);
WEV_EXPORT int create_langtag_column(rdbminfo* rdbm, _RDBMRequest* req, asyntaxinfo* info, SQLHDBC* hdbc_out,
                          connection_entry** ce_out, updateStruct** upd_out);
int allows_LT_column(asyntaxinfo* info);
// The state record of an attribute for a database (null when none).
WEV_EXPORT backendAttrStruct* find_backendAttrStruct(asyntaxinfo* info, const char* dbname);

// ---- History and migrations ----
WEV_EXTERN_C_BEGIN
WEV_EXPORT int check_rdbm_history(rdbminfo* info, SQLHDBC hdbc, const char* release, const char* feature,
                                  const char* comments, int* found);
WEV_EXPORT int insert_rdbm_history(rdbminfo* info, SQLHDBC hdbc, const char* release, const char* feature,
                                   const char* comments);
WEV_EXTERN_C_END
int create_migration_table(rdbminfo* info, SQLHDBC hdbc);
int is_version_number_greater_than(const char* a, const char* b, int* isGreater);
int get_latest_release(rdbminfo* info, SQLHDBC hdbc, char** out);
int v60_migration(_Backend* be, rdbminfo* info, SQLHDBC hdbc);
int migrate_audit_consolidation(_Backend* be, rdbminfo* info, SQLHDBC hdbc);
int index_existed(rdbminfo* info, const char* index, const char* creator, const char* table, SQLHDBC hdbc);
int create_index(_Backend* be, const char* index, const char* creator, const char* table, const char* columns,
                 SQLHDBC hdbc);
int rename_table_or_index(const char* creator, const char* oldname, const char* newname, int kind, SQLHDBC hdbc);

// ---- Shared by the table code ----
// The directory back end, as opposed to the change-log store (the back end
// whose suffix is cn=changelog).
bool rdbm_is_directory_backend(const _Backend* be);
// A name as qx7QuoteIdentifier writes it, "A"."B" for a qualified name;
// false (and nothing written) when a part is not an ordinary identifier.
bool rdbm_quote_name(const char* name, std::string* out);
// The same, "" when a part is not an ordinary identifier.
std::string rdbm_quoted(const std::string& name);
// The names of a schema record as SQL text carries them: its qualified
// table, and its value column (with a prefix or suffix, the columns named
// after it: "R" reversed, "_T" truncated, "O" as given). "" without one or
// for a name that is no ordinary identifier, which never reaches SQL.
std::string rdbm_quoted_table(const asyntaxinfo* info);
std::string rdbm_quoted_column(const asyntaxinfo* info, const char* prefix = "", const char* suffix = "");
// The part of a qualified name after its first '.', "" without one.
std::string rdbm_after_point(const char* qualified);
// Runs one statement text on a statement of its own on hdbc; the DBX code.
int rdbm_exec_direct(SQLHDBC hdbc, const std::string& sql);
// Commits (type 0) or rolls back (1) hdbc's transaction; the DBX code.
int rdbm_end_transaction(rdbminfo* ri, SQLHDBC hdbc, int type);

// ---- What other parts of the store provide to the table set-up ----
// The access-control tables of a new store with their indexes and seed
// rows, in the caller's open transaction. An LDAP result code.
int create_acl_tables(_RDBMRequest* req);
int InitializeAclTables(_RDBMRequest* req);
// The creation statement of the ACL inheritance table.
std::string acl_inherit_table_sql(const rdbminfo* ri);
int RdbmReplInit(_Backend* be, connection_entry* conn);
int Build_Ref_List(_RDBMRequest* req);
int rebuild_ldap_grp_desc(_RDBMRequest* req);
int UpdateLegacyAclPermTable(rdbminfo* info, SQLHDBC hdbc);
int migrate_ref_table(rdbminfo* info, SQLHDBC hdbc);
int migrate_tables_for_long_table_names(_Backend* be, rdbminfo* info, SQLHDBC hdbc);
int migrate_column_lengths(_Backend* be, rdbminfo* info, SQLHDBC hdbc);
int CreateSysResAclMigrationTable(rdbminfo* info, SQLHDBC hdbc);
// The long-name migration of one attribute's table and indexes (the
// schema's apply call runs it for every attribute type). 0, 1, or an LDAP
// result code.
WEV_EXTERN_C_BEGIN
WEV_EXPORT int migrate_attr_table_and_index_name(asyntaxinfo* info, _Backend* be);
WEV_EXTERN_C_END

#endif
