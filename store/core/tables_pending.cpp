/*
 * tables_pending.cpp - the table set-up's calls into parts of the store
 * that have their own code elsewhere (access control, groups, referrals,
 * the cn=localhost rows, the legacy-layout migrations). Each definition
 * here is weak and does what a store made by this release needs: the
 * owning code replaces it by defining the same function.
 */
#include "store/core/include/dbx.h"
#include "store/core/include/tables.h"

#define RDBM_WEAK __attribute__((weak))

// The ACL tables of a new store start empty; their seed rows belong to the
// access-control code.
RDBM_WEAK int InitializeAclTables(_RDBMRequest*) { return 0; }

// The cn=localhost rows are written by the configuration's finishing step.
RDBM_WEAK int RdbmReplInit(_Backend*, connection_entry*) { return 0; }

// The referral list starts empty until the referral code builds it.
RDBM_WEAK int Build_Ref_List(_RDBMRequest*) { return 0; }

// The group-descendant correction checks and records its own history row.
RDBM_WEAK int rebuild_ldap_grp_desc(_RDBMRequest*) { return 0; }

// Legacy layouts: a store of this release has nothing to convert.
RDBM_WEAK int UpdateLegacyAclPermTable(rdbminfo*, SQLHDBC) { return DBX_SUCCESS; }
RDBM_WEAK int migrate_ref_table(rdbminfo*, SQLHDBC) { return 0; }
RDBM_WEAK int migrate_tables_for_long_table_names(_Backend*, rdbminfo*, SQLHDBC) { return 0; }
RDBM_WEAK int migrate_column_lengths(_Backend*, rdbminfo*, SQLHDBC) { return 0; }

// The marker that the legacy system and restricted ACL rows are converted.
RDBM_WEAK int CreateSysResAclMigrationTable(rdbminfo* info, SQLHDBC hdbc) {
  return rdbm_exec_direct(hdbc, std::string("CREATE TABLE ") + info->schema + "." + RDBM_ACL_MIGRATED_TABLE +
                                    " (MIGRATED INTEGER)");
}
