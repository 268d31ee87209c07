/*
 * create_tables.cpp - the start-up routine of the store's tables.
 *
 * It finds out from the catalog whether the store's tables exist and in
 * which schema, creates them in a new database (one transaction: a failure
 * leaves the database as it was) or brings an existing one up to date
 * through its guarded migration steps, and creates the value tables of the
 * attribute types every store needs. A second start finds everything in
 * the catalog and the history table and runs no DDL.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cctype>

#include "dbadmin/include/dbadmin.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

int create_history_uncommitted(rdbminfo* info, SQLHDBC hdbc, const char* const* features, int n);

namespace {

const char* const kStartupAttrs[] = {
    "objectclass", "c", "o", "ou", "cn", "dc", "sn", "member", "memberurl", "orv-membergroup", "uniquemember", "uid",
    "publisherName", "ref", "replicaBindDN", "replicaHost", "replicaCredentials", "description", "givenName",
    "departmentNumber", "title", "telephoneNumber", "facsimileTelephoneNumber", "roomNumber", "registeredAddress",
    "mail", "aliasedObjectName", "userPassword", "orv-pwdPolicy", "pwdAttribute", "pwdMinAge", "pwdMaxAge",
    "pwdInHistory", "pwdCheckSyntax", "pwdMinLength", "pwdExpireWarning", "pwdGraceLoginLimit", "pwdLockout",
    "pwdLockoutDuration", "pwdMaxFailure", "pwdFailureCountInterval", "pwdMustChange", "pwdAllowUserChange",
    "pwdSafeModify", "passwordMinAlphaChars", "passwordMinOtherChars", "passwordMaxRepeatedChars",
    "passwordMinDiffChars", "pwdChangedTime", "pwdAccountLockedTime", "pwdExpirationWarned", "pwdFailureTime",
    "pwdHistory", "pwdGraceUseTime", "pwdReset", "secretKey", "orv-pwdAccountLocked", nullptr};

const char* const kChangelogAttrs[] = {"objectclass", "cn", "aliasedObjectName", "changeNumber",
                                       "orv-changeInitiatorsName", "changes", "changetime", "changetype", "member",
                                       "memberurl", "orv-membergroup", "uniquemember", nullptr};

// The index every start checks: name, bare table, column list.
struct CheckedIndex {
  const char* name;
  const char* table;
  const char* columns;
};
const CheckedIndex kCheckedIndexes[] = {
    {"LDAP_ENTRY_PEID", "LDAP_ENTRY", "EID,PEID"},   {"LDAP_ENTRY_TRUNC", "LDAP_ENTRY", "DN_TRUNC"},
    {"LDAP_DESC_AEID", "LDAP_DESC", "DEID,AEID"},    {"LDAP_GRP_DESC_AEID", "LDAP_GRP_DESC", "DEID,AEID"},
    {"LDAP_ENTRY_PEID2", "LDAP_ENTRY", "PEID"},      {"ACLPERM_INDEX", "ACLPERM", "EID"},
    {"ACLPROP_INDEX", "ACLPROP", "EID"},             {"OWNER_INDEX", "ENTRYOWNER", "EID"},
    {"OWNERPROP_INDEX", "OWNERPROP", "EID"},         {"SRC_INDEX", "SRC", "EID"},
    {"ACLDN_T_INDEX", "ACLPERM", "ACLDN_TRUNC"},     {"OWNERDN_T_INDEX", "ENTRYOWNER", "OWNERDN_TRUNC"},
};

std::string upper8(const char* s) {
  std::string out;
  for (int i = 0; s && s[i] && i < RDBM_SCHEMA_LEN; ++i)
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return out;
}

int fail(const char* where, int rc) {
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "In %s:%d\n", __FILE__, __LINE__);
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "SQL fail at %s, DBX rc = %d\n", where, rc);
  return RDBM_LDAP_CONFIG_ERROR;
}

// The CREATE statements of a new database's own tables, in their order;
// the access-control tables follow (create_acl_tables).
std::vector<std::string> new_database_statements(rdbminfo* ri) {
  auto t = [&](int slot) { return std::string(ri->sys_tables[slot]); };
  auto ix = [](const char* name, const std::string& table, const char* cols) {
    return std::string("CREATE INDEX ") + name + " ON " + table + cols + " MINPCTUSED 10 ALLOW REVERSE SCANS";
  };
  const std::string acl = std::string(ri->schema) + "." + RDBM_ACL_MIGRATED_TABLE;
  return {
      "CREATE TABLE " + t(RDBM_SYS_ENTRY) +
          " (   EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC VARCHAR(240),    DN VARCHAR(1000),    CREATOR "
          "VARCHAR(1000),    MODIFIER VARCHAR(1000), MODIFY_TIMESTAMP TIMESTAMP,    CREATE_TIMESTAMP TIMESTAMP, "
          "ENTRYDATA VARCHAR(24004), ENTRYBLOB BLOB(1G) LOGGED, ENTRYSIZE INTEGER, PRIMARY KEY (EID))",
      ix("ldap_entry_peid", t(RDBM_SYS_ENTRY), " (EID, PEID)"),
      ix("ldap_entry_trunc", t(RDBM_SYS_ENTRY), " (DN_TRUNC)"),
      "CREATE TABLE " + t(RDBM_SYS_DESC) + " (DEID INTEGER, AEID INTEGER)",
      ix("ldap_desc_aeid", t(RDBM_SYS_DESC), "(DEID, AEID)"),
      "CREATE TABLE " + t(RDBM_SYS_GRP_DESC) +
          " (AEID INTEGER NOT NULL, DEID INTEGER NOT NULL, USAGE INTEGER NOT NULL, PRIMARY KEY (AEID,DEID))",
      ix("ldap_grp_desc_aeid", t(RDBM_SYS_GRP_DESC), "(DEID, AEID)"),
      ix("ldap_grp_desc_deid", t(RDBM_SYS_GRP_DESC), "(AEID, DEID)"),
      "CREATE TABLE " + t(RDBM_SYS_REGISTER) + "( srv VARCHAR(125), id INTEGER )",
      "CREATE TABLE " + acl + " (MIGRATED INTEGER)",
  };
}

// A: which schema holds LDAP_ENTRY and LDAP_DESC. 0 and *existing set, or 80.
int find_tables(rdbminfo* ri, SQLHDBC hdbc, bool* existing) {
  Stmt st(hdbc);
  if (!st.ok()) return fail("DBXAllocStmt", st.rc());
  int rc = DBXTables(st.h(), nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS);
  char schema[129] = {0}, name[129] = {0};
  SQLINTEGER i1 = 0, i2 = 0;
  if (!dbx_ok(rc = st.bindText(2, schema, sizeof schema, &i1))) return fail("DBXBindCol", rc);
  if (!dbx_ok(rc = st.bindText(3, name, sizeof name, &i2))) return fail("DBXBindCol", rc);
  int entries = 0, descs = 0;
  std::string entry_schema, desc_schema;
  while (fetched(rc = st.fetch())) {
    if (strcasecmp(name, "LDAP_ENTRY") == 0) {
      ++entries;
      entry_schema = schema;
    } else if (strcasecmp(name, "LDAP_DESC") == 0) {
      ++descs;
      desc_schema = schema;
    }
  }
  if (rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "SQLFetch error, %s, %d\n", __FILE__, __LINE__);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (!dbx_ok(rc = st.close())) return fail("DBXFreeStmt", rc);
  std::string chosen;
  if (entries || descs) {
    if (entries != 1 || descs != 1) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - create_tables: Number of existing tables are incorrect, ldap_entry_count=%d, "
                 "ldap_desc_count=%d\n",
                 entries, descs);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    if (strcasecmp(entry_schema.c_str(), desc_schema.c_str()) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - create_tables: ldap_entry and ldap_desc have different creator name "
                 "ldap_entry_creator=%s, ldap_desc_creator=%s\n",
                 entry_schema.c_str(), desc_schema.c_str());
      return RDBM_LDAP_CONFIG_ERROR;
    }
    chosen = upper8(entry_schema.c_str());
    *existing = true;
  } else {
    chosen = upper8(ri->dbuserid);
    *existing = false;
  }
  // The schema goes into every statement of the store: it must be a plain name.
  std::string quoted;
  if (!rdbm_quote_name(chosen.c_str(), &quoted)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: schema name %s is not a valid identifier\n",
               chosen.c_str());
    return RDBM_LDAP_CONFIG_ERROR;
  }
  snprintf(ri->schema, sizeof ri->schema, "%s", chosen.c_str());
  return 0;
}

// B: an existing database.
int existing_database(_Backend* be, rdbminfo* ri, SQLHDBC hdbc) {
  char* release = nullptr;
  int rc = get_latest_release(ri, hdbc, &release);
  if (rc) {
    free(release);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: get_latest_release failed!\n");
    return rc;
  }
  if (*release) {
    int later = 0;
    if ((rc = is_version_number_greater_than(RDBM_RELEASE, release, &later))) {
      free(release);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: is_version_number_greater_than failed!\n");
      return rc;
    }
    if (later) {
      free(release);
      // A store of a later release: no older code may write to it.
      PrintMessage(RDBM_CATALOG, 4, 83);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: Newer version of LDAP is already on the system!\n");
      rdbm_end_transaction(ri, hdbc, SQL_ROLLBACK);
      exit(-1);
    }
  }
  free(release);

  // The primary key of LDAP_ENTRY, added only where an older layout lacks it.
  if (rdbm_is_directory_backend(be)) {
    Stmt st(hdbc);
    int found = 0;
    if (st.ok() && dbx_ok(st.run("SELECT name FROM SYSORV.SYSINDEXES WHERE TBCREATOR = ? AND TBNAME = ? AND "
                                 "UNIQUERULE = 'P' FOR FETCH ONLY",
                                 {ri->schema, "LDAP_ENTRY"})))
      found = fetched(st.fetch());
    if (!found) {
      rc = rdbm_exec_direct(hdbc, std::string("alter table ") + ri->sys_tables[RDBM_SYS_ENTRY] +
                                      " add primary key (eid)");
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "add primary key rc = %d\n", rc);
    }
  }

  // The ACL filter and source type columns of older layouts.
  struct Column {
    const char* name;
    const char* table;
    int slot;
    const char* add;
  } columns[] = {{"ACLFILTER", "ACLPERM", RDBM_SYS_ACLPERM, " ADD COLUMN aclfilter VARCHAR (240) with default '' "},
                 {"ACLTYPE", "SRC", RDBM_SYS_SRC, " ADD COLUMN acltype INTEGER with default 1 "}};
  for (const Column& c : columns) {
    if (column_existed(ri, c.name, ri->schema, c.table, hdbc) != 0) continue;
    rc = rdbm_exec_direct(hdbc, std::string("ALTER TABLE ") + ri->sys_tables[c.slot] + c.add);
    if (!dbx_ok(rc)) return fail("ALTER TABLE", rc);
  }

  int exists = 0;
  if (!dbx_ok(rc = rdbm_table_exists(ri, hdbc, "ACLINHERIT", &exists))) return fail("rdbm_table_exists", rc);
  if (!exists) {
    rc = rdbm_exec_direct(hdbc, acl_inherit_table_sql(ri));
    if (!dbx_ok(rc)) return fail("CREATE TABLE", rc);
  }

  rc = rdbm_table_exists(ri, hdbc, RDBM_ACL_MIGRATED_TABLE, &exists);
  if (rc == DBX_SUCCESS && !exists) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Creating legacy system/restricted ACL perms in %s\n",
               ri->sys_tables[RDBM_SYS_ACLPERM]);
    rc = UpdateLegacyAclPermTable(ri, hdbc);
    if (rc == DBX_SUCCESS) rc = CreateSysResAclMigrationTable(ri, hdbc);
  }
  if (!dbx_ok(rc)) return fail("legacy ACL permissions", rc);

  if (column_existed(ri, "RREF", ri->schema, "REF", hdbc) == 1 && migrate_ref_table(ri, hdbc) != 0)
    PrintMessage(RDBM_CATALOG, 8, 30);

  Stmt st(hdbc);
  if (!st.ok()) return fail("DBXAllocStmt", st.rc());
  if (!dbx_ok(rc = st.run(std::string("SELECT MAX(EID) FROM ") + ri->sys_tables[RDBM_SYS_ENTRY] + " ")))
    return fail("SELECT MAX(EID)", rc);
  SQLINTEGER max = 0, ind = 0;
  if (!dbx_ok(rc = DBXBindCol(st.h(), 1, SQL_C_LONG, &max, sizeof max, &ind))) return fail("DBXBindCol", rc);
  rc = st.fetch();
  if (!fetched(rc)) return fail("DBXFetch", rc);
  if (ind != SQL_NULL_DATA) ri->next_eid = max;
  ri->next_eid += 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "NEXT EID = %d \n", ri->next_eid);
  return 0;
}

// N: a new database. *hdbc becomes the reopened pool's first connection.
int new_database(_Backend* be, rdbminfo* ri, SQLHDBC* hdbc) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "create_tables: commit and drop the database connections but not the QX7 environment\n");
  rdbm_end_transaction(ri, *hdbc, SQL_COMMIT);
  disconnect_db(ri, 0);
  const char* instance = ri->dbinstance ? ri->dbinstance : getenv("QX7INSTANCE");
  if (!create32kTablespace(instance ? instance : "", ri->dbname, ri->dbuserid, ri->dbuserpw,
                           rdbm_is_directory_backend(be))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: create32kTablespace failed\n");
    return RDBM_LDAP_OTHER;
  }
  if (int rc = initialize_odbc_conn(be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: initialize_odbc_connections() failed rc=%d\n", rc);
    return rc;
  }
  ri->connected = 1;
  *hdbc = ri->connections[0].hdbc;

  // Everything below is one transaction: tables, indexes, the ACL seed and
  // the history rows that say the store is new appear together or not at all.
  int rc = DBX_SUCCESS;
  for (const std::string& sql : new_database_statements(ri)) {
    rc = rdbm_exec_direct(*hdbc, sql);
    if (!dbx_ok(rc)) {
      rdbm_end_transaction(ri, *hdbc, SQL_ROLLBACK);
      return fail("CREATE", rc);
    }
  }
  ri->next_eid = 0;
  _RDBMRequest req = {};
  req.be = be;
  req.hdbc_entry = &ri->connections[0];
  rc = create_acl_tables(&req);
  if (rc != 0 && !dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "InitializeAclTables failed at %s, %d, rc = %d\n", __FILE__, __LINE__, rc);
    rdbm_end_transaction(ri, *hdbc, SQL_ROLLBACK);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  static const char* const kDone[] = {"CREATE_TABLES", "RDBM_MIGRATION_DONE", "GRP_DESC_CORRECTION_DONE"};
  if ((rc = create_history_uncommitted(ri, *hdbc, kDone, 3))) {
    rdbm_end_transaction(ri, *hdbc, SQL_ROLLBACK);
    return rc;
  }
  if (!dbx_ok(rc = rdbm_end_transaction(ri, *hdbc, SQL_COMMIT))) return fail("DBXTransact", rc);
  return 0;
}

}  // namespace

const char* const* rdbm_startup_attr_list(bool directory) { return directory ? kStartupAttrs : kChangelogAttrs; }

bool rdbm_is_directory_backend(const _Backend* be) {
  if (!be) return false;
  for (char** s = be->be_suffix; s && *s; ++s)
    if (strcasecmp(*s, "cn=changelog") == 0) return false;
  return true;
}

std::string rdbm_quoted(const std::string& name) {
  std::string out;
  return rdbm_quote_name(name.c_str(), &out) ? out : std::string();
}

std::string rdbm_quoted_table(const asyntaxinfo* info) {
  char* q = info ? get_qualified_table_name(info) : nullptr;
  std::string out = q ? rdbm_quoted(q) : std::string();
  free_qualified_table_name(q);
  return out;
}

std::string rdbm_quoted_column(const asyntaxinfo* info, const char* prefix, const char* suffix) {
  const dbcolumn* c = info ? info->asi_value_column : nullptr;
  return c && c->col_name ? rdbm_quoted(std::string(prefix) + c->col_name + suffix) : std::string();
}

std::string rdbm_after_point(const char* qualified) {
  const char* dot = qualified ? strchr(qualified, '.') : nullptr;
  return dot ? std::string(dot + 1) : std::string();
}

bool rdbm_quote_name(const char* name, std::string* out) {
  if (!name) return false;
  std::string result;
  const char* part = name;
  for (;;) {
    const char* dot = strchr(part, '.');
    std::string piece = dot ? std::string(part, dot) : std::string(part);
    char buf[300];
    if (qx7QuoteIdentifier(piece.c_str(), buf, sizeof buf) < 0) return false;
    result += buf;
    if (!dot) break;
    result += '.';
    part = dot + 1;
  }
  *out = result;
  return true;
}

int rdbm_exec_direct(SQLHDBC hdbc, const std::string& sql) {
  Stmt st(hdbc);
  if (!st.ok()) return st.rc();
  return st.run(sql);
}

void create_system_table_names(rdbminfo* info) {
  for (char* p = info->schema; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  static const struct {
    int slot;
    const char* name;
  } kNames[] = {{RDBM_SYS_ENTRY, "LDAP_ENTRY"},          {RDBM_SYS_DESC, "LDAP_DESC"},
                {RDBM_SYS_GRP_DESC, "LDAP_GRP_DESC"},    {RDBM_SYS_MEMBERGROUP, "MEMBERGROUP"},
                {RDBM_SYS_GRP_DESC_AEID, "LDAP_GRP_DESC_AEID"}, {RDBM_SYS_GRP_DESC_DEID, "LDAP_GRP_DESC_DEID"},
                {RDBM_SYS_ATTR_INDEX, "LDAP_ATTR_INDEX"}, {RDBM_SYS_ACLPERM, "ACLPERM"},
                {RDBM_SYS_ENTRYOWNER, "ENTRYOWNER"},     {RDBM_SYS_OWNERPROP, "OWNERPROP"},
                {RDBM_SYS_ACLPROP, "ACLPROP"},           {RDBM_SYS_ACLINHERIT, "ACLINHERIT"},
                {RDBM_SYS_SRC, "SRC"},                   {RDBM_SYS_REGISTER, "REGISTER"},
                {RDBM_SYS_PROGRESS, "PROGRESS"},         {RDBM_SYS_CHANGE, "CHANGE"}};
  for (const auto& n : kNames) snprintf(info->sys_tables[n.slot], RDBM_SYS_TABLE_LEN, "%s.%s", info->schema, n.name);
}

int rdbm_table_exists(rdbminfo* info, SQLHDBC hdbc, const char* name, int* exists) {
  if (!name || !exists) return RDBM_LDAP_CONFIG_ERROR;
  // The store's own schema only, and the name taken literally: a second
  // store in the database, or a table named like this one with another
  // character for '_', must not answer for this store.
  std::string pattern;
  for (const char* p = name; *p; ++p) {
    if (*p == '_' || *p == '%' || *p == '\\') pattern += '\\';
    pattern += *p;
  }
  const char* schema = info && info->schema[0] ? info->schema : "%";
  Stmt st(hdbc);
  if (!st.ok()) return RDBM_LDAP_CONFIG_ERROR;
  int rc = DBXTables(st.h(), nullptr, 0, (SQLCHAR*)schema, SQL_NTS, (SQLCHAR*)pattern.c_str(), SQL_NTS,
                     (SQLCHAR*)"TABLE", SQL_NTS);
  if (!dbx_ok(rc)) return RDBM_LDAP_CONFIG_ERROR;
  rc = st.fetch();
  if (fetched(rc)) *exists = 1;
  else if (rc == DBX_NO_DATA) *exists = 0;
  else return RDBM_LDAP_CONFIG_ERROR;
  return DBX_SUCCESS;
}

namespace rdbm_tables {

int catalog_name_found(SQLHDBC hdbc, const char* view, const char* name, const char* creator, const char* table,
                       int mismatch) {
  if (!name || !creator || !table) return DBX_NULL_ARGUMENT;
  Stmt st(hdbc);
  if (!st.ok()) return st.rc();
  int rc = st.run(std::string("SELECT name FROM ") + view +
                      "                        WHERE NAME = ? AND TBCREATOR = ? AND TBNAME = ? FOR FETCH ONLY",
                  {name, creator, table});
  if (!dbx_ok(rc)) return rc;
  char found[129] = {0};
  SQLINTEGER ind = 0;
  if (!dbx_ok(rc = st.bindText(1, found, sizeof found, &ind))) return rc;
  rc = st.fetch();
  if (fetched(rc)) return strcmp(found, name) == 0 ? 1 : mismatch;
  if (rc == DBX_NO_DATA) return 0;
  return rc;
}

}  // namespace rdbm_tables

int column_existed(rdbminfo*, const char* column, const char* schema, const char* table, SQLHDBC hdbc) {
  return rdbm_tables::catalog_name_found(hdbc, "SYSORV.SYSCOLUMNS", column, schema, table, DBX_SUCCESS);
}

int create_tables(_Backend* be, connection_entry* conn) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !conn) return RDBM_LDAP_CONFIG_ERROR;
  SQLHDBC hdbc = conn->hdbc;
  bool existing = false;
  if (int rc = find_tables(ri, hdbc, &existing)) return rc;
  create_system_table_names(ri);
  ldcf_api_set_table_schema(ri->schema);
  if (ldcf_api_schema_complete_db_names() != 0) return RDBM_LDAP_CONFIG_ERROR;
  for (char** s = be->be_suffix; s && *s; ++s)
    if (int rc = replace_DN(s, 0)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_tables: renormalize_dn failed ! rc = %d\n", rc);
      return RDBM_LDAP_CONFIG_ERROR;
    }

  int rc = existing ? existing_database(be, ri, hdbc) : new_database(be, ri, &hdbc);
  if (rc) {
    if (ri->connections) rdbm_end_transaction(ri, hdbc, SQL_ROLLBACK);
    return rc;
  }
  connection_entry* work = &ri->connections[0];

  // C: every pooled connection's entry buffer.
  for (int i = 0; i < ri->nconnections; ++i) {
    allOpStruct* a = ri->connections[i].allOpInfo;
    if (!a || a->d2e_result_buffer) continue;
    a->d2e_result_buffer = static_cast<char*>(malloc(RDBM_RESULT_BUF));
    a->d2e_result_size = a->d2e_result_buffer ? RDBM_RESULT_BUF : 0;
    if (!a->d2e_result_buffer) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Out of memory at %s, DBX rc = %d\n", "create_tables", DBX_NO_MEMORY);
      return RDBM_LDAP_CONFIG_ERROR;
    }
  }
  // Work of the existing-database path ends here; the index checks below
  // commit one by one.
  if (!dbx_ok(rc = rdbm_end_transaction(ri, hdbc, SQL_COMMIT))) return fail("DBXTransact", rc);
  for (const CheckedIndex& ix : kCheckedIndexes)
    if (index_existed(ri, ix.name, ri->schema, ix.table, hdbc) == 0)
      create_index(be, ix.name, ri->schema, ix.table, ix.columns, hdbc);

  if (asyntaxinfo* oc = attr_get_info("objectclass")) oc->asi_index_flag = 1;

  _RDBMRequest req = {};
  req.be = be;
  req.hdbc_entry = work;
  if (existing) {
    int exists = 0;
    if (!dbx_ok(rc = rdbm_table_exists(ri, hdbc, RDBM_HISTORY_TABLE, &exists))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_table_exists failed at %s, DBX rc = %d\n", "create_tables", rc);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    if (!exists && (rc = create_migration_table(ri, hdbc))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_tables: create_migration_table failed!\n");
      return rc;
    }
    if ((rc = v60_migration(be, ri, hdbc))) {
      PrintMessage(RDBM_CATALOG, 1, 84);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_tables: v60_migration failed!\n");
      return rc;
    }
    if ((rc = rebuild_ldap_grp_desc(&req))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_tables: rebuild_ldap_grp_desc failed!\n");
      return rc;
    }
  }

  for (const char* const* name = rdbm_startup_attr_list(rdbm_is_directory_backend(be)); *name; ++name) {
    asyntaxinfo* info = attr_get_info(*name);
    if (!info) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "attribute %s not defined in schema, table not created\n", *name);
      continue;
    }
    if ((rc = create_attr_table(info, ri, hdbc, 0))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: create_attr_tables failed ! rc = %d\n", rc);
      rdbm_end_transaction(ri, hdbc, SQL_ROLLBACK);
      set_attr_table_flag(ri, 0);
      return RDBM_LDAP_CONFIG_ERROR;
    }
  }
  if ((rc = set_attr_table_flag(ri, 1))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error:set_attr_table_flag failed ! rc = %d\n", rc);
    return RDBM_LDAP_CONFIG_ERROR;
  }

  if ((rc = migrate_audit_consolidation(be, ri, hdbc))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_tables: migrate_audit_consolidation failed.  rc=%d\n", rc);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "create_tables: tables for %s completed rc=%d\n", ri->dbname, 80);
    return RDBM_LDAP_CONFIG_ERROR;
  }

  {
    Stmt st(hdbc);
    if (!st.ok()) return fail("DBXAllocStmt", st.rc());
    if (!dbx_ok(rc = st.run(std::string("SELECT EID FROM ") + ri->sys_tables[RDBM_SYS_ENTRY] + " WHERE EID=2 ")))
      return fail("SELECT EID", rc);
    rc = st.fetch();
    if (fetched(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "create_tables: Skip Replication Backend init. It has been called successfully.\n");
    } else if (rc == DBX_NO_DATA) {
      st.close();
      if (int rrc = RdbmReplInit(be, work)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Replication Backend init failed , rc=%d\n", rrc);
        return RDBM_LDAP_CONFIG_ERROR;
      }
    } else {
      return fail("DBXFetch", rc);
    }
  }
  if (Build_Ref_List(&req) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Build_Ref_List Fail at %s, %d\n", __FILE__, __LINE__);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  rdbm_end_transaction(ri, hdbc, SQL_COMMIT);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "create_tables: tables for %s completed rc=%d\n", ri->dbname, 0);
  return 0;
}

std::string acl_inherit_table_sql(const rdbminfo* ri) {
  return std::string("CREATE TABLE ") + ri->sys_tables[RDBM_SYS_ACLINHERIT] +
         "(    EID INTEGER ,    ACLINHERIT INTEGER WITH DEFAULT 1)";
}

// The marker that the legacy system and restricted ACL rows are converted.
int CreateSysResAclMigrationTable(rdbminfo* info, SQLHDBC hdbc) {
  return rdbm_exec_direct(hdbc, std::string("CREATE TABLE ") + info->schema + "." + RDBM_ACL_MIGRATED_TABLE +
                                    " (MIGRATED INTEGER)");
}
