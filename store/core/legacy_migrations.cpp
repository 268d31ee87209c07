/*
 * legacy_migrations.cpp - the steps that bring tables written by earlier
 * releases to the current layout: the permission rows of the system and
 * restricted attribute classes, the REF table's layout, the long names of
 * attribute tables and their indexes, and wider security tables. Each
 * step finds out from the catalog or the history table whether it is
 * still needed, so a second start changes nothing.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/schema_change.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// The insert count is tested against kCommitEvery after a whole source row, not after each insert.
// A row adds 0, 2 or 4 inserts, so a batch can end at 502 (498 + 4) rather than exactly 500.
enum { kCommitEvery = 500, kClassSystem = 16, kClassRestricted = 8, kPerms = 13, kShortName = 18, kOldName = 16 };

const char kAnybody[] = "CN=ANYBODY";
const char kAnyFilter[] = "(objectClass=*)";
const char kLongNames[] = "Increase QX7 Table Names to 128";
const char kColumnLengths[] = "Modify database column lengths";

// One row of the legacy permission table and the buffers the two insert
// statements read.
struct AclRow {
  // The statements are bound to the addresses of these fields, so one AclRow must stay in place
  // from the binding until the last execute. A fetch overwrites eid, type and the texts; perms and
  // deny keep their initial values, so each inserted row gets the same permissions whatever the
  // source row had.
  SQLINTEGER eid = 0, type = 0, cls = 0, perms = kPerms, deny = 0;
  char dn[4001] = {0}, trunc[241] = {0}, filter[241] = {0};
  // name_ind stays SQL_NULL_DATA throughout, which makes ATTRNAME null in each inserted row: these
  // rows speak for a class, not for a single attribute.
  SQLINTEGER dn_ind = 0, trunc_ind = 0, filter_ind = 0, name_ind = SQL_NULL_DATA;
  SQLINTEGER nts = SQL_NTS;
};

// Binds the nine parameters of the insert: the row's subject (copy) or
// CN=ANYBODY with its filter (group row).
int bind_insert(SQLHSTMT st, AclRow& r, bool group, SQLINTEGER* anyType, SQLINTEGER* filterInd) {
  // Static because the driver keeps the addresses and reads the texts at execute time, long after
  // this function has returned.
  static char anybody[] = "CN=ANYBODY", anyfilter[] = "(objectClass=*)";
  auto text = [&](SQLUSMALLINT n, char* buf, SQLUINTEGER size, SQLINTEGER* ind) {
    return DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0, buf, size, ind);
  };
  auto num = [&](SQLUSMALLINT n, SQLINTEGER* v) {
    return DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0, nullptr);
  };
  // The parameter numbers follow the column list of the insert text in UpdateLegacyAclPermTable; a
  // change to one needs the same change in the other. The first failing bind stops the chain and
  // its code is returned.
  int rc = group ? text(1, anybody, sizeof anybody, &r.nts) : text(1, r.dn, sizeof r.dn, &r.dn_ind);
  if (dbx_ok(rc)) rc = num(2, group ? anyType : &r.type);
  if (dbx_ok(rc)) rc = num(3, &r.perms);
  if (dbx_ok(rc)) rc = num(4, &r.deny);
  if (dbx_ok(rc)) rc = num(5, &r.eid);
  if (dbx_ok(rc)) rc = num(6, &r.cls);
  // The buffer is only a placeholder here, since the null indicator keeps the driver from reading
  // it.
  if (dbx_ok(rc)) rc = text(7, r.dn, 1, &r.name_ind);
  if (dbx_ok(rc)) rc = group ? text(8, anybody, sizeof anybody, &r.nts) : text(8, r.trunc, sizeof r.trunc, &r.trunc_ind);
  if (dbx_ok(rc)) rc = group ? text(9, anyfilter, sizeof anyfilter, filterInd) : text(9, r.filter, sizeof r.filter, filterInd);
  return rc;
}

// The per-attribute step of the long-name migration, as the schema's
// apply call hands it over.
int long_name_step(asyntaxinfo* info, void* be) {
  return migrate_attr_table_and_index_name(info, static_cast<_Backend*>(be));
}

}  // namespace

// Adds rows of both classes for each entry that has permission rows: one CN=ANYBODY pair per entry
// and one pair per distinct subject. Unlike the other steps here it returns a DBX code, not an
// LDAP one. It commits in batches and leaves the last, partial batch in the caller's open
// transaction, as it does whatever is uncommitted when it fails.
int UpdateLegacyAclPermTable(rdbminfo* ri, SQLHDBC hdbc) {
  const std::string perm = ri->sys_tables[RDBM_SYS_ACLPERM];
  // Rows of the two classes exist only once this step made them: a start
  // that stopped midway left some, which go so that none is made twice.
  int rc = rdbm_exec_direct(hdbc, "DELETE FROM " + perm + " WHERE ATTRCLASS = 8 OR ATTRCLASS = 16");
  // DBX_NO_DATA only means that there was nothing to delete, which is the normal case on a first
  // run.
  if (!dbx_ok(rc) && rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXExecDirect(delete) failed with rc: %d. \n", rc);
    return rc;
  }
  Stmt read(hdbc), copy(hdbc), group(hdbc);
  if (!read.ok() || !copy.ok() || !group.ok()) return DBX_NO_MEMORY;
  AclRow r;
  SQLINTEGER any_type = 2;
  const std::string insert = "INSERT INTO " + perm +
                             " (ACLDN, ACLDNTYPE, PERMS, DENYPERMS, EID, ATTRCLASS, ATTRNAME, ACLDN_TRUNC, ACLFILTER) "
                             "VALUES (?,?,?,?,?,?,?,?,?)";
  // The class and the permissions are not selected, so DISTINCT folds rows of one subject that
  // differ only in those into one. The order by EID is what lets the loop notice a new entry by
  // comparing with the previous row alone.
  rc = DBXPrepare(read.h(), (SQLCHAR*)("SELECT DISTINCT EID, ACLDN, ACLDN_TRUNC, ACLDNTYPE, ACLFILTER FROM " + perm +
                                       " WHERE EID > 0 ORDER BY EID FOR FETCH ONLY")
                                .c_str(),
                  SQL_NTS);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXPrepare(read_hstmt) failed with rc: %d. \n", rc);
    return rc;
  }
  // The fetch writes into the same buffers that the two inserts read, so a row is copied without
  // moving its texts.
  if (dbx_ok(rc)) rc = DBXBindCol(read.h(), 1, SQL_C_LONG, &r.eid, sizeof r.eid, nullptr);
  if (dbx_ok(rc)) rc = read.bindText(2, r.dn, sizeof r.dn, &r.dn_ind);
  if (dbx_ok(rc)) rc = read.bindText(3, r.trunc, sizeof r.trunc, &r.trunc_ind);
  if (dbx_ok(rc)) rc = DBXBindCol(read.h(), 4, SQL_C_LONG, &r.type, sizeof r.type, nullptr);
  if (dbx_ok(rc)) rc = read.bindText(5, r.filter, sizeof r.filter, &r.filter_ind);
  // The inserts have filter indicators of their own, set again for each row, because the group row
  // carries a fixed text and needs only to know whether the filter is null.
  SQLINTEGER copy_filter = 0, group_filter = SQL_NTS;
  if (dbx_ok(rc)) rc = DBXPrepare(copy.h(), (SQLCHAR*)insert.c_str(), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXPrepare(group.h(), (SQLCHAR*)insert.c_str(), SQL_NTS);
  if (dbx_ok(rc)) rc = bind_insert(copy.h(), r, false, &any_type, &copy_filter);
  if (dbx_ok(rc)) rc = bind_insert(group.h(), r, true, &any_type, &group_filter);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXBindParameter failed with rc: %d. \n", rc);
    return rc;
  }
  if (!dbx_ok(rc = DBXExecute(read.h()))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXExecute(read_hstmt) failed with rc: %d. \n", rc);
    return rc;
  }
  // Zero can't match a fetched row, as the query asks for EID > 0, so the first row always starts
  // a new entry.
  SQLINTEGER previous = 0;
  int inserted = 0;
  while (fetched(rc = read.fetch())) {
    const bool null_filter = r.filter_ind == SQL_NULL_DATA;
    // A null filter stays null in the copies. The entry's CN=ANYBODY rows follow the first row
    // fetched for that entry: null if its filter is null, otherwise the fixed filter text.
    copy_filter = null_filter ? SQL_NULL_DATA : SQL_NTS;
    group_filter = null_filter ? SQL_NULL_DATA : SQL_NTS;
    // After a fetch the indicator holds the text's length; SQL_NTS makes the insert read up to the
    // terminator instead. SQL_NULL_DATA is negative, so the test leaves a null value null.
    if (r.dn_ind >= 0 && r.dn_ind < static_cast<SQLINTEGER>(sizeof r.dn)) r.dn_ind = SQL_NTS;
    if (r.trunc_ind >= 0) r.trunc_ind = SQL_NTS;
    if (r.eid != previous) {
      previous = r.eid;
      for (SQLINTEGER cls : {kClassSystem, kClassRestricted}) {
        r.cls = cls;
        if (!dbx_ok(rc = DBXExecute(group.h()))) {
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXExecute(glob_hstmt) failed with rc: %d. \n", rc);
          return rc;
        }
        ++inserted;
      }
    }
    // The entry's own CN=ANYBODY row is not copied, because the group rows above already stand for
    // it and a copy would double them. For example, an entry with that row and one other subject
    // gets four new rows: two from the group insert and two from the copy.
    if (!(r.type == 2 && strcmp(r.dn, kAnybody) == 0)) {
      for (SQLINTEGER cls : {kClassSystem, kClassRestricted}) {
        r.cls = cls;
        if (!dbx_ok(rc = DBXExecute(copy.h()))) {
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXExecute(updt_hstmt) failed with rc: %d. \n", rc);
          return rc;
        }
        ++inserted;
      }
    }
    // A commit may fall between two subjects of one entry. That does no harm to a later run, which
    // begins by deleting all rows of both classes and makes them afresh.
    if (inserted >= kCommitEvery) {
      if (!dbx_ok(rc = DBXTransact(ri->henv, hdbc, SQL_COMMIT))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXTransact(beinfo->aclPerm, hdbc, SQL_COMMIT) failed with rc: %d. \n", rc);
        return rc;
      }
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Migration of UpdateLegacyAclPermTable() committed %i entries\n", inserted);
      inserted = 0;
    }
  }
  // The loop condition assigns rc anew on each pass, so here it is the last fetch's code, and only
  // DBX_NO_DATA means that all rows were read.
  if (rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXFetch(read_hstmt) failed with rc: %d. \n", rc);
    return rc;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Finished migrating legacy ACLs in the ACLPERM table. \n");
  return DBX_SUCCESS;
}

// Rebuilds REF through a temporary table, since the columns change names as well as lengths. The
// caller must know that the old layout is there: the copy reads the column RREF, which the new
// table lacks, so a second run would fail at that step and be rolled back. Returns 0 or an LDAP
// code.
int migrate_ref_table(rdbminfo* ri, SQLHDBC hdbc) {
  asyntaxinfo* info = attr_get_info("REF");
  if (!info || !info->asi_value_column) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_ref_table: no ai was found for attribute type ref in file %s near line %d\n",
               __FILE__, __LINE__);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  const std::string s = rdbm_quoted(ri->schema);
  const std::string len = std::to_string(info->asi_value_column->col_length);
  const struct {
    std::string sql;
    const char* failure;
  } steps[] = {
      {"Create Table " + s + ".TEMPREF (EID Integer NOT NULL, REF VARCHAR(" + len +
           ") NOT NULL, RREF_T VARCHAR(240) NOT NULL,REF_T VARCHAR(240) NOT NULL)",
       "Failed to create the destination table for migration of ref attribute"},
      {"Insert into " + s + ".TEMPREF select EID,REF,RREF,REF from " + s + ".REF",
       "Failed to copy table over for migration of ref attribute"},
      {"Drop Index " + s + ".REFI", "Failed to drop index of original table for migration of ref attribute"},
      {"Drop Table " + s + ".REF", "Failed to drop the original table for migration of ref attribute"},
      {"Rename " + s + ".TEMPREF to REF", "migrate_ref_table:Failed to rename new table for migration of ref attribute"},
      {"Create Index " + s + ".REFI on " + s + ".REF(EID) MINPCTUSED 10 ALLOW REVERSE SCANS",
       "Failed to create the index of the new table for migration of ref attribute"},
  };
  // Ends the caller's earlier work first, so that the rollback below can undo only the steps of
  // this rebuild. If this commit fails, the loop stops before its first statement.
  int rc = DBXTransact(ri->henv, hdbc, SQL_COMMIT);
  for (const auto& step : steps) {
    if (!dbx_ok(rc)) break;
    rc = rdbm_exec_direct(hdbc, step.sql);
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;  // an empty table copies nothing
    if (!dbx_ok(rc)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s in file %s near line %d\n", step.failure, __FILE__, __LINE__);
  }
  if (dbx_ok(rc)) rc = DBXTransact(ri->henv, hdbc, SQL_COMMIT);
  if (dbx_ok(rc)) return 0;
  DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
  return dbx_to_ldap(rc);
}

// Works on a pooled connection of its own and commits there, so each attribute is a transaction by
// itself: a failure keeps the attributes already renamed, and a later run doesn't find their old
// names and passes over them.
int migrate_attr_table_and_index_name(asyntaxinfo* info, _Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!info || !ri) return 1;
  connection_entry* ce = getODBCConnectionForThread(ri, 0);
  if (!ce) return 1;
  // Gives the connection back on every return below.
  struct Back {
    rdbminfo* ri;
    connection_entry* ce;
    ~Back() { give_thread_connection_back_to_pool(ri, ce); }
  } back{ri, ce};
  const std::string table = rdbm_after_point(info->asi_table_name), index = rdbm_after_point(info->asi_index_name);
  if (table.empty() || index.empty()) return RDBM_LDAP_CONFIG_ERROR;
  if (table.size() < kShortName) return 0;
  std::string old = table.substr(0, kOldName);
  if (old[kOldName - 1] == 'I') old[kOldName - 1] = 'X';
  int exists = 0;
  if (!dbx_ok(rdbm_table_exists(ri, ce->hdbc, old.c_str(), &exists))) return RDBM_LDAP_CONFIG_ERROR;
  // No table under the old name means nothing to rename, either because it was never made or
  // because an earlier run renamed it.
  if (!exists) return 0;
  const char* name = info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
  PrintMessage(RDBM_CATALOG, 1, 79, name, old.c_str(), table.c_str());
  // The old release's names have at most 18 characters; the new ones are
  // whole (cut alike, a value index and its EID index would collide).
  auto cut = [](const std::string& s) { return s.substr(0, kShortName); };
  const std::pair<std::string, std::string> indexes[] = {
      {cut(old), index}, {cut(old + "I"), index + "I"}, {cut("R" + old), "R" + index}};
  // The indexes go before the table because index_existed looks them up under the table's old
  // name. One that is not found is passed over, not treated as an error.
  for (const auto& [from, to] : indexes) {
    if (index_existed(ri, from.c_str(), ri->schema, old.c_str(), ce->hdbc) != 1) continue;
    if (int rc = rename_table_or_index(ri->schema, from.c_str(), to.c_str(), 1, ce->hdbc)) {
      PrintMessage(RDBM_CATALOG, 4, 87, from.c_str(), to.c_str());
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_attr_table_and_index_name: rename_table_or_index failed.\n");
      // Also undoes the index renames already made for this attribute, so its table and indexes
      // keep matching names.
      DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK);
      return rc;
    }
  }
  if (int rc = rename_table_or_index(ri->schema, old.c_str(), table.c_str(), 2, ce->hdbc)) {
    PrintMessage(RDBM_CATALOG, 4, 86, old.c_str(), table.c_str());
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_attr_table_and_index_name: rename_table_or_index failed.\n");
    DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK);
    return rc;
  }
  int rc = DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_attr_table_and_index_name: DBXTransact failed.  rc=%d\n", rc);
    return dbx_to_ldap(rc);
  }
  return 0;
}

// The history row is written only after the step has succeeded for every attribute type. A failure
// leaves no row, so the next start goes through the attributes again.
int migrate_tables_for_long_table_names(_Backend* be, rdbminfo* ri, SQLHDBC hdbc) {
  if (!be || !ri) return 1;
  int found = 0;
  if (int rc = check_rdbm_history(ri, hdbc, RDBM_RELEASE, kLongNames, nullptr, &found)) return rc;
  if (found) return 0;
  if (int rc = ldcf_api_attrtype_apply(long_name_step, be)) return rc;
  return insert_rdbm_history(ri, hdbc, RDBM_RELEASE, kLongNames, nullptr);
}

int migrate_column_lengths(_Backend* be, rdbminfo* ri, SQLHDBC hdbc) {
  if (!be || !ri) return 1;
  int found = 0;
  if (int rc = check_rdbm_history(ri, hdbc, RDBM_RELEASE, kColumnLengths, nullptr, &found)) return rc;
  if (found) return 0;
  // The counting and table routines called below work on ri->schema_conn, so it must be set before
  // them. A connection that was already there is used but not given back.
  const bool own_conn = ri->schema_conn == nullptr;
  if (own_conn && !(ri->schema_conn = getODBCConnectionForThread(ri, 0))) return 1;
  SQLHDBC work = ri->schema_conn->hdbc;
  struct Release {
    rdbminfo* ri;
    bool own;
    // Runs on every later return. The called table routines may have taken the table mutex, so it
    // is released here, before the connection goes back to the pool.
    ~Release() {
      rdbm_schema_table_unlock(ri);
      if (own && ri->schema_conn) {
        give_thread_connection_back_to_pool(ri, ri->schema_conn);
        ri->schema_conn = nullptr;
      }
    }
  } release{ri, own_conn};

  static const struct {
    const char* attr;
    const char* table;
  } kSecurity[] = {{"SECDN", "SECDN"},
                   {"SECCERTDN", "SECCERTDN"},
                   {"SECCERTSERIALNUMBER", "SECCERTSERIALNUMB"},
                   {"SECTODACCESS", "SECTODACCESS"},
                   {"SECPWDMGMTBIND", "SECPWDMGMTBIND"}};
  for (const auto& s : kSecurity) {
    int exists = 0;
    int rc = rdbm_table_exists(ri, work, s.table, &exists);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_column_lengths: rdbm_table_exists failed. rc=%d\n", rc);
      return dbx_to_ldap(rc);
    }
    // A table that doesn't exist needs no widening.
    if (!exists) continue;
    asyntaxinfo* info = attr_get_info(s.attr);
    ldcf_attrtype* type = ldcf_api_get_attrtype_from_schema_g(s.attr);
    if (!info || !type || !info->asi_value_column || !info->asi_value_column->col_name) continue;
    const std::string icol = attr_index_column(info);
    // The index column belongs to the new layout only, so finding it means the table is done. A
    // failed lookup gives a code other than 0 and also skips the table.
    if (column_existed(ri, icol.c_str(), ri->schema, s.table, work) != 0) continue;

    // The old layout: the same table with 240-character columns.
    dbcolumn value = *info->asi_value_column, index = {};
    value.col_length = 240;
    std::string old_col = value.col_name;
    if (strcmp(s.table, "SECCERTSERIALNUMB") == 0 &&
        column_existed(ri, "SECCERTSERIALNUM", ri->schema, s.table, work) == 1)
      old_col = "SECCERTSERIALNUM";
    value.col_name = const_cast<char*>(old_col.c_str());
    index.col_name = const_cast<char*>(icol.c_str());
    index.col_length = 240;
    index.col_sqltype = 12;
    asyntaxinfo old = *info;
    old.asi_value_column = &value;
    old.asi_trunc_column = &index;
    // The copy must not share the per-database state records of the real attribute.
    old.asi_backend_states = nullptr;

    const bool langtag = column_existed(ri, "LANG_TAG", ri->schema, s.table, work) == 1;
    const int estimate = strcmp(s.table, "SECPWDMGMTBIND") == 0 ? 33184 : 1484;
    // Mode 1 counts distinct entries. Zero means an empty table, which can be dropped and made
    // anew without copying rows.
    const int count = rdbm_entries_using_this_attrtype(be, type, 1);
    if (count == -1) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_column_lengths: rdbm_entries_using_this_attrtype failed. rc=%d\n", count);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    // If the drop fails, rc keeps its code and no branch after it replaces it, so the test below
    // still sees the failure. Negative counts such as -2, no table, end as a configuration error.
    if (count > 0)
      rc = rdbm_create_new_table_with_increased_column(info, &old, ri, type, type, langtag ? 1 : 0, estimate);
    else if (count == 0 && (rc = rdbm_drop_attr_table(info, ri)) == 0)
      rc = create_attr_table(info, ri, work, -1);
    else if (count < 0)
      rc = RDBM_LDAP_CONFIG_ERROR;
    if (rc) {
      DBXTransact(ri->henv, work, SQL_ROLLBACK);
      set_attr_table_flag(ri, 0);
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "migrate_column_lengths: rdbm_create_new_table_with_increased_column failed. rc=%d\n", rc);
      return rc;
    }
    // Each table is committed by itself. After a stop midway, the next start finds the index
    // column on the finished tables and goes on with the rest.
    rc = DBXTransact(ri->henv, work, SQL_COMMIT);
    set_attr_table_flag(ri, dbx_ok(rc) ? 1 : 0);
    if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  }
  // Recorded only once the loop has passed all five tables, skipped ones included; from then on
  // the history check at the top returns at once.
  if (int rc = insert_rdbm_history(ri, hdbc, RDBM_RELEASE, kColumnLengths, nullptr)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_column_lengths: insert_rdbm_history failed.  rc=%d\n", rc);
    return rc;
  }
  return 0;
}
