/*
 * history.cpp - the history table of the store's migrations, the release
 * check, the release-6.0 driver, the audit consolidation and the catalog
 * routines (index existence, index creation, renames) the table set-up
 * and the migrations share.
 *
 * History texts and catalog names are bound, never pasted into the text;
 * names that do go into DDL (creator, index, table) are quoted.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/plugapi.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// *out is written only when both names could be quoted.
bool quoted_pair(const char* schema, const char* name, std::string* out) {
  std::string s, n;
  if (!rdbm_quote_name(schema, &s) || !rdbm_quote_name(name, &n)) return false;
  *out = s + "." + n;
  return true;
}

// An empty string stands for a name that could not be quoted; callers must test for it before
// building SQL.
std::string history_table(rdbminfo* info) {
  std::string q;
  if (!quoted_pair(info->schema, RDBM_HISTORY_TABLE, &q)) return "";
  return q;
}

// One history row, in the connection's open transaction.
int insert_row(rdbminfo* info, SQLHDBC hdbc, const char* release, const char* feature, const char* comments) {
  std::string table = history_table(info);
  if (table.empty()) return RDBM_LDAP_CONFIG_ERROR;
  Stmt st(hdbc);
  if (!st.ok()) return dbx_to_ldap(st.rc());
  // The values follow the table's column order: RELEASE, FEATURE, COMMENTS. A null comment is
  // stored as an empty text because the column is NOT NULL.
  int rc = st.run("INSERT INTO " + table + " VALUES (?, ?, ?)", {release, feature, comments ? comments : ""});
  if (!dbx_ok(rc)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "insert_rdbm_history: DBXExecute failed.  rc=%d\n", rc);
  return dbx_to_ldap(rc);
}

}  // namespace

// A null ri is accepted and gives a null environment handle, leaving hdbc to name the transaction;
// create_index relies on this.
int rdbm_end_transaction(rdbminfo* ri, SQLHDBC hdbc, int type) {
  return DBXTransact(ri ? ri->henv : SQL_NULL_HENV, hdbc, static_cast<SQLUSMALLINT>(type));
}

// *isGreater becomes 1 when b is the later version, not a. The parts are compared as numbers, so
// "5.10" is later than "5.9". With a "6.0" and b "6.0.1" the first two parts match, a runs out
// while b still has "1", and the result is 1. Returns 1 only for a null argument.
int is_version_number_greater_than(const char* a, const char* b, int* isGreater) {
  if (!a || !b || !isGreater) return 1;
  for (;;) {
    // An empty a is earlier than any non-empty b; get_latest_release starts from "" and depends on
    // it.
    if (!*a) {
      *isGreater = *b ? 1 : 0;
      return 0;
    }
    if (!*b) {
      *isGreater = 0;
      return 0;
    }
    char *ea = nullptr, *eb = nullptr;
    long na = strtol(a, &ea, 10), nb = strtol(b, &eb, 10);
    if (na < nb) {
      *isGreater = 1;
      return 0;
    }
    if (nb < na) {
      *isGreater = 0;
      return 0;
    }
    // A text that holds no number here cannot move on: it compares as equal
    // from here.
    if (ea == a && eb == b) {
      *isGreater = 0;
      return 0;
    }
    // Steps over one separator, whatever character it is, but stays on the terminator so the tests
    // at the top of the loop can see the end.
    a = *ea ? ea + 1 : ea;
    b = *eb ? eb + 1 : eb;
  }
}

// Finds the highest release by comparing each row with the best so far, so the order of the rows
// does not matter. *out becomes a heap string the caller must free, also when a later step fails;
// it is "" when there is no table or no row.
int get_latest_release(rdbminfo* info, SQLHDBC hdbc, char** out) {
  if (!info || !out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_latest_release: be, beinfo and/or req cannot be NULL.\n");
    return RDBM_LDAP_OTHER;
  }
  *out = strdup("");
  if (!*out) return RDBM_LDAP_NO_MEMORY;
  int exists = 0;
  int rc = rdbm_table_exists(info, hdbc, RDBM_HISTORY_TABLE, &exists);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_table_exists failed at %s, DBX rc = %d\n", "get_latest_release", rc);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // A store without the history table is not an error: the caller gets 0 and the empty release.
  if (!exists) return 0;
  std::string table = history_table(info);
  if (table.empty()) return RDBM_LDAP_CONFIG_ERROR;
  Stmt st(hdbc);
  if (!st.ok()) return dbx_to_ldap(st.rc());
  if (!dbx_ok(rc = st.run("SELECT RELEASE FROM " + table + " FOR FETCH ONLY"))) return dbx_to_ldap(rc);
  // Ten characters, the width of the RELEASE column, and the terminator.
  char release[11] = {0};
  SQLINTEGER ind = 0;
  if (!dbx_ok(rc = st.bindText(1, release, sizeof release, &ind))) return dbx_to_ldap(rc);
  while (fetched(rc = st.fetch())) {
    int later = 0;
    if (is_version_number_greater_than(*out, release, &later) == 0 && later) {
      free(*out);
      *out = strndup(release, 10);
      if (!*out) return RDBM_LDAP_NO_MEMORY;
    }
  }
  // The loop stops on any failed fetch; only DBX_NO_DATA means that the rows were read to the end.
  if (rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_latest_release: DBXFetch failed. rc = %d\n", rc);
    return dbx_to_ldap(rc);
  }
  return 0;
}

// Looks for a row that matches the given texts; null ones are left out of the condition, but at
// least one must be given. The history table must exist, as a failing SELECT is returned as an
// error and not as "not found".
int check_rdbm_history(rdbminfo* info, SQLHDBC hdbc, const char* release, const char* feature,
                       const char* comments, int* found) {
  if (found) *found = 0;
  if (!info || !found || (!release && !feature && !comments)) return RDBM_LDAP_OTHER;
  std::string cond;
  std::vector<std::string> values;
  const char* cols[3] = {"RELEASE", "FEATURE", "COMMENTS"};
  const char* given[3] = {release, feature, comments};
  // Builds the condition and the values in step, so the markers and texts line up. A release and a
  // feature without comments give "RELEASE = ? AND FEATURE = ?" and two values.
  for (int i = 0; i < 3; ++i) {
    if (!given[i]) continue;
    if (!cond.empty()) cond += " AND ";
    cond += std::string(cols[i]) + " = ?";
    values.push_back(given[i]);
  }
  std::string table = history_table(info);
  if (table.empty()) return RDBM_LDAP_CONFIG_ERROR;
  Stmt st(hdbc);
  if (!st.ok()) return dbx_to_ldap(st.rc());
  int rc = st.run("SELECT FEATURE FROM " + table + " WHERE (" + cond + ") for FETCH ONLY", values);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  char buf[51];
  SQLINTEGER ind = 0;
  if (!dbx_ok(rc = st.bindText(1, buf, sizeof buf, &ind))) return dbx_to_ldap(rc);
  // One row is enough; the fetched text itself is not looked at.
  rc = st.fetch();
  if (fetched(rc)) *found = 1;
  else if (rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "check_rdbm_history: DBXFetch failed. rc = %d\n", rc);
    return dbx_to_ldap(rc);
  }
  return 0;
}

// Adds one row and ends the transaction. Other uncommitted work on hdbc is committed or rolled
// back with it, which is how the migrations make their changes and their record permanent
// together.
int insert_rdbm_history(rdbminfo* info, SQLHDBC hdbc, const char* release, const char* feature,
                        const char* comments) {
  if (!info || !release || !feature) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "insert_rdbm_history: beinfo, releaseInfo and featureInfo cannot be NULL.\n");
    return RDBM_LDAP_OTHER;
  }
  int rc = insert_row(info, hdbc, release, feature, comments);
  int trc = rdbm_end_transaction(info, hdbc, rc == 0 ? SQL_COMMIT : SQL_ROLLBACK);
  // A failure to end the transaction outranks the insert's own result.
  if (!dbx_ok(trc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "insert_rdbm_history:: DBXTransact failed.  rc=%d\n", trc);
    return dbx_to_ldap(trc);
  }
  return rc;
}

// The history table and its first rows in the open transaction: the new
// store's tables and their records become visible together.
int create_history_uncommitted(rdbminfo* info, SQLHDBC hdbc, const char* const* features, int n) {
  std::string table = history_table(info);
  if (table.empty()) return RDBM_LDAP_CONFIG_ERROR;
  // Table and rows are left uncommitted, so the caller must end the transaction, with a rollback
  // after an error. The column widths match the buffers used for reading: 11 bytes for RELEASE and
  // 51 for FEATURE.
  int rc = rdbm_exec_direct(
      hdbc, "CREATE TABLE " + table +
                " (RELEASE VARCHAR(10) NOT NULL, FEATURE VARCHAR(50) NOT NULL, COMMENTS VARCHAR(256) NOT NULL)");
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_tables: create_migration_table failed!\n");
    return dbx_to_ldap(rc);
  }
  for (int i = 0; i < n; ++i)
    if (int irc = insert_row(info, hdbc, RDBM_RELEASE, features[i], nullptr)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_tables: insert_rdbm_history failed.  rc=%d\n", irc);
      return irc;
    }
  return 0;
}

// Makes the table without rows and commits it. With a count of 0 the null feature list is not
// read.
int create_migration_table(rdbminfo* info, SQLHDBC hdbc) {
  if (!info) return RDBM_LDAP_OTHER;
  int rc = create_history_uncommitted(info, hdbc, nullptr, 0);
  int trc = rdbm_end_transaction(info, hdbc, rc == 0 ? SQL_COMMIT : SQL_ROLLBACK);
  if (!dbx_ok(trc)) return dbx_to_ldap(trc);
  return rc;
}

// Runs the two migration steps once per store. The done record is written last, so after a failure
// in either step the next call runs both again, including one that had succeeded.
int v60_migration(_Backend* be, rdbminfo* info, SQLHDBC hdbc) {
  int found = 0;
  int rc = check_rdbm_history(info, hdbc, RDBM_RELEASE, "RDBM_MIGRATION_DONE", nullptr, &found);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "v60_migration: check_rdbm_history failed.  rc=%d\n", rc);
    return rc;
  }
  if (found) return 0;
  if ((rc = migrate_tables_for_long_table_names(be, info, hdbc))) {
    PrintMessage(RDBM_CATALOG, 4, 85);
    return rc;
  }
  if ((rc = migrate_column_lengths(be, info, hdbc))) {
    PrintMessage(RDBM_CATALOG, 4, 54, "migrate_column_lengths");
    return rc;
  }
  return insert_rdbm_history(info, hdbc, RDBM_RELEASE, "RDBM_MIGRATION_DONE", nullptr);
}

// Removes the CN=AUDIT,CN=LOCALHOST entry of the directory back end and records that this was
// done. Other back ends only get the record. If the delete fails nothing is recorded, so the next
// call tries again.
int migrate_audit_consolidation(_Backend* be, rdbminfo* info, SQLHDBC hdbc) {
  static const char kFeature[] = "Audit Settings Consolidation";
  int found = 0;
  int rc = check_rdbm_history(info, hdbc, RDBM_RELEASE, kFeature, nullptr, &found);
  if (rc) return rc;
  if (found) return 0;
  if (!rdbm_is_directory_backend(be))
    return insert_rdbm_history(info, hdbc, RDBM_RELEASE, kFeature, nullptr);
  slapi_pblock* pb = slapi_search_internal("CN=AUDIT,CN=LOCALHOST", 0 /* base */, "(objectclass=*)", nullptr,
                                           nullptr, 0);
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_audit_consolidation:internal search failed,pblock is null!\n");
    return RDBM_LDAP_OTHER;
  }
  int src = 0, count = 0;
  entry** entries = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &src);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
  for (entry** e = entries; e && *e; ++e) ++count;
  // A search that succeeds but returns nothing is treated like a missing entry: the delete is
  // skipped and the feature is still recorded.
  if (src == 0 && count == 0) src = 32;
  int result = 0;
  if (src == 0) {
    slapi_pblock* dpb = slapi_delete_internal("CN=AUDIT,CN=LOCALHOST", nullptr, 0);
    // Starts as a failure, so a null parameter block from the delete counts as one.
    int drc = 1;
    if (dpb) slapi_pblock_get(dpb, SLAPI_PLUGIN_INTOP_RESULT, &drc);
    if (dpb) slapi_pblock_destroy(dpb);
    if (drc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "migrate_audit_consolidation: Delete internal failed with rc=%d for dn=%s\n", drc,
                 "CN=AUDIT,CN=LOCALHOST");
      result = drc;
    }
  }
  // The entries belong to the search's parameter block and must be released before the block
  // itself.
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
  if (result) return result;
  return insert_rdbm_history(info, hdbc, RDBM_RELEASE, kFeature, nullptr);
}

int index_existed(rdbminfo*, const char* index, const char* creator, const char* table, SQLHDBC hdbc) {
  return rdbm_tables::catalog_name_found(hdbc, "SYSORV.SYSINDEXES", index, creator, table, 0);
}

// Ends the transaction on hdbc either way, so uncommitted work done before the call is committed
// or rolled back together with the index.
int create_index(_Backend*, const char* index, const char* creator, const char* table, const char* columns,
                 SQLHDBC hdbc) {
  std::string ix, tb;
  if (!rdbm_quote_name(index, &ix) || !quoted_pair(creator, table, &tb)) return RDBM_LDAP_CONFIG_ERROR;
  // The column lists are the store's own fixed texts.
  int rc = rdbm_exec_direct(hdbc, "CREATE INDEX " + ix + " ON " + tb + "(" + columns +
                                      ") MINPCTUSED 10 ALLOW REVERSE SCANS");
  return dbx_to_ldap(rdbm_end_transaction(nullptr, hdbc, dbx_ok(rc) ? SQL_COMMIT : SQL_ROLLBACK));
}

// kind 1 renames an index and 2 a table. The transaction stays open for the caller to end, unlike
// in create_index.
int rename_table_or_index(const char* creator, const char* oldname, const char* newname, int kind, SQLHDBC hdbc) {
  if (!creator || !oldname || !newname) return RDBM_LDAP_OTHER;
  if (kind != 1 && kind != 2) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rename_table_or_index: Unknown type.\n");
    return RDBM_LDAP_OTHER;
  }
  std::string from, to;
  // Only the old name is qualified with the creator; a rename leaves the object in its schema.
  if (!quoted_pair(creator, oldname, &from) || !rdbm_quote_name(newname, &to)) return RDBM_LDAP_CONFIG_ERROR;
  int rc = rdbm_exec_direct(hdbc, std::string(kind == 1 ? "RENAME INDEX " : "RENAME TABLE ") + from + " TO " + to);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rename_table_or_index: DBXExecDirect failed.  rc=%d\n", rc);
    return dbx_to_ldap(rc);
  }
  return 0;
}
