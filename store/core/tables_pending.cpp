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

std::string acl_inherit_table_sql(const rdbminfo* ri) {
  return std::string("CREATE TABLE ") + ri->sys_tables[RDBM_SYS_ACLINHERIT] +
         "(    EID INTEGER ,    ACLINHERIT INTEGER WITH DEFAULT 1)";
}

// The six access-control tables and their indexes in the open transaction,
// then their seed rows.
RDBM_WEAK int create_acl_tables(_RDBMRequest* req) {
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  if (!ri || !req->hdbc_entry) return 1;
  auto t = [&](int slot) { return std::string(ri->sys_tables[slot]); };
  auto ix = [](const char* name, const std::string& table, const char* cols) {
    return std::string("CREATE INDEX ") + name + " ON " + table + cols + " MINPCTUSED 10 ALLOW REVERSE SCANS";
  };
  const std::string texts[] = {
      "CREATE TABLE " + t(RDBM_SYS_ACLPROP) + "(    EID INTEGER ,    ACLPROP INTEGER )",
      acl_inherit_table_sql(ri),
      "CREATE TABLE " + t(RDBM_SYS_SRC) +
          "(    EID INTEGER ,    ACLSRC INTEGER ,    OWNSRC INTEGER,    ACLTYPE INTEGER WITH DEFAULT 1)",
      "CREATE TABLE " + t(RDBM_SYS_ACLPERM) +
          "(    EID INTEGER, ACLDN VARCHAR(1000), ACLDN_TRUNC VARCHAR(240), ACLDNTYPE INTEGER,    ATTRCLASS "
          "INTEGER,    PERMS INTEGER, attrname VARCHAR (240) with default '', denyperms INTEGER with default 0, "
          "aclfilter VARCHAR (240) with default '') ",
      "CREATE TABLE " + t(RDBM_SYS_OWNERPROP) + "(    EID INTEGER ,    OWNERPROP INTEGER )",
      "CREATE TABLE " + t(RDBM_SYS_ENTRYOWNER) +
          "(    EID INTEGER, OWNERDN VARCHAR(1000) , OWNERDN_TRUNC VARCHAR(240), OWNERDNTYPE INTEGER)",
      ix("aclPerm_index", t(RDBM_SYS_ACLPERM), "(EID)"),
      ix("owner_index", t(RDBM_SYS_ENTRYOWNER), "(EID)"),
      ix("ownerProp_index", t(RDBM_SYS_OWNERPROP), "(EID)"),
      ix("aclProp_index", t(RDBM_SYS_ACLPROP), "(EID)"),
      ix("aclInherit_index", t(RDBM_SYS_ACLINHERIT), "(EID)"),
      ix("src_index", t(RDBM_SYS_SRC), "(EID)"),
      ix("acldn_t_index", t(RDBM_SYS_ACLPERM), " (ACLDN_TRUNC)"),
      ix("ownerdn_t_index", t(RDBM_SYS_ENTRYOWNER), " (OWNERDN_TRUNC)"),
  };
  for (const std::string& sql : texts) {
    int rc = rdbm_exec_direct(req->hdbc_entry->hdbc, sql);
    if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  }
  return InitializeAclTables(req);
}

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
