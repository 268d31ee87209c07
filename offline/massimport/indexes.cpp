// Dropping the entry table's primary key and the indexes of the loaded
// tables before a load, and making them again afterwards, from the work
// table INDEX_INFO that keeps the dropped definitions between the two
// (and across runs: a drop that finds it keeps its rows). Only plain
// indexes are saved: the primary key has its own statements, and unique
// indexes stand for constraints a plain index would not restore. Names
// read from the catalog reach SQL text quoted, values as parameters.
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/ldcf_api.h"
#include "store/core/include/dbx.h"

// Saves the definitions of plain indexes in INDEX_INFO, drops those indexes along with the entry
// table's primary key, and later builds them again from the saved rows. drop_indexes fills the
// table from the system catalog, with insert_attr_index called back for the attribute tables, and
// create_indexes reads it and removes it at the end. Both work on the shared connection hdbc,
// which starts at 0 and must be connected before they are called. Schema changes are committed one
// by one, so a repeated call meets steps already done and passes over them.
SQLHDBC hdbc = 0;

namespace {

const char kIndexInfo[] = "INDEX_INFO";

// DBX_NO_DATA does not count as ok: the fetch loops end on it, and the inserts below turn it into
// success themselves.
bool ok(int rc) { return rc == DBX_SUCCESS || rc == DBX_SUCCESS_WITH_INFO || rc == DBX_INDEX_EXISTS; }

int exec(SQLHSTMT st, const std::string& sql) {
  return DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

int commit(rdbminfo* ri) { return DBXTransact(ri->henv, hdbc, SQL_COMMIT); }

// The empty string means the name is refused, and callers must test for it before building SQL. A
// name with a dot, such as A.B, is refused here; the others are left to mi_quoted.
std::string quoted(const char* name) { return strchr(name, '.') ? std::string() : mi_quoted(name); }

// "+A+B-C" as "(A,B,C DESC)" with each column quoted; "" when a column is
// not a plain name.
std::string columnList(const char* list) {
  std::string out = "(";
  const char* p = list;
  while (*p == '+' || *p == '-') {
    const bool desc = *p == '-';
    const char* start = ++p;
    while (*p && *p != '+' && *p != '-') ++p;
    const std::string name(start, p - start);
    const std::string q = quoted(name.c_str());
    if (q.empty()) return "";
    // The text starts as "(", so a length above 1 means a column is already in it and a comma is
    // due.
    if (out.size() > 1) out += ',';
    out += q;
    if (desc) out += " DESC";
  }
  // Text that does not start with a sign, such as "A+B", never enters the loop and leaves p on a
  // character; an empty list leaves only "(". Both are refused.
  if (*p || out.size() == 1) return "";
  return out + ")";
}

// Trailing blanks of a fixed-length column are not part of the name.
void trim(char* s) {
  size_t n = strlen(s);
  while (n && s[n - 1] == ' ') s[--n] = 0;
}

}  // namespace

// Callback for ldcf_api_attrtype_apply, with the rdbminfo as arg. Types without a written load
// file return 0 and so keep their indexes. The rows are not committed here: drop_indexes commits
// them together once all types have been visited.
int insert_attr_index(asyntaxinfo* info, void* arg) {
  auto* ri = static_cast<rdbminfo*>(arg);
  if (!info || !ri) return 80;
  if (mi_status(info) != LOAD_WRITTEN) return 0;
  const char* qualified = info->asi_table_name;
  const char* dot = qualified ? strchr(qualified, '.') : nullptr;
  // The name has to be qualified, because its two halves become the two parameters: "S.CN" gives
  // schema "S" and table "CN".
  if (!dot) return -1;
  std::string schema(qualified, dot - qualified), table(dot + 1);
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!ok(rc)) return dbx_to_ldap(rc);
  // A binding keeps the addresses of the value and of its length and reads them at execution, so
  // these variables must live until DBXExecute.
  SQLINTEGER len = SQL_NTS;
  rc = DBXPrepare(st,
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                      "INSERT INTO INDEX_INFO SELECT INDNAME, TABNAME, COLNAMES FROM SYSCAT.INDEXES WHERE DEFINER = ? "
                      "AND TABNAME = ? AND UNIQUERULE = 'D'")),
                  SQL_NTS);
  if (ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0, schema.data(), 0, &len);
  SQLINTEGER len2 = SQL_NTS;
  if (ok(rc)) rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0, table.data(), 0, &len2);
  if (ok(rc)) rc = DBXExecute(st);
  // A table with no plain index gives no row to insert, which is not a failure.
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  DBXFreeStmt(st, SQL_DROP);
  return dbx_to_ldap(rc);
}

// Returns an LDAP code, 80 without a backend. Failures break out to the common end, which commits
// or rolls back and frees both statements.
int drop_indexes(_Backend* be) {
  fputs("==> drop_indexes\n", stderr);
  rdbminfo* ri = be ? rdbm_info(be) : nullptr;
  if (!ri) return 80;
  SQLHSTMT st = 0, st2 = 0;
  // Tells a work table made by this call from one an earlier run left, whose rows must survive a
  // failure here.
  bool created = false;
  int rc = DBXAllocStmt(hdbc, &st);
  if (ok(rc)) {
    rc = DBXAllocStmt(hdbc, &st2);
    if (!ok(rc)) MI_ERROR("Error - drop_indexes: DBXAllocStmt() failed.\n");
  }
  // Not a real loop: the body ends in a break and runs at most once, so that a break can serve as
  // the error exit.
  while (ok(rc)) {
    char sql[512];
    snprintf(sql, sizeof sql, "CREATE TABLE %s  (INDNAME  VARCHAR(%d),TABNAME  VARCHAR(%d),COLNAMES VARCHAR(%d))",
             kIndexInfo, 18, 128, 320);
    rc = exec(st, sql);
    if (rc == DBX_TABLE_EXISTS) {
      // The definitions an earlier run saved stay as they are.
      DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
      // The inserts are skipped too, so the drops below go by the saved rows alone; a plain index
      // added since then stays in place.
      rc = DBX_SUCCESS;
    } else if (!ok(rc)) {
      MI_ERROR("Error - drop_indexes: DBXExecDirect() failed.\n");
      break;
    } else {
      created = true;
      // After this commit a rollback no longer removes the table, only the rows inserted into it.
      rc = commit(ri);
      if (!ok(rc)) {
        MI_ERROR("Error - drop_indexes (DBXTransact()): Commit for insert failed.\n");
        break;
      }
      SQLINTEGER len = SQL_NTS;
      // These fixed tables do not belong to an attribute type, so the callback would not reach
      // them. UNIQUERULE 'D' marks indexes that allow duplicates, which keeps primary-key and
      // unique indexes out.
      rc = DBXPrepare(st,
                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                          "INSERT INTO INDEX_INFO SELECT INDNAME, TABNAME, COLNAMES FROM SYSCAT.INDEXES WHERE  "
                          "INDSCHEMA= ? AND (TABNAME='LDAP_ENTRY' OR TABNAME='LDAP_DESC' OR TABNAME='SRC') AND "
                          "UNIQUERULE = 'D'")),
                      SQL_NTS);
      if (ok(rc))
        rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0, ri->schema, 0, &len);
      if (ok(rc)) rc = DBXExecute(st);
      if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
      if (!ok(rc)) {
        MI_ERROR("Error - drop_indexes (DBXExecDirect()): add index info failed.\n");
        break;
      }
      DBXFreeStmt(st, SQL_CLOSE);
      if (ldcf_api_attrtype_apply(insert_attr_index, ri) != 0) {
        rc = DBX_ERROR;
        MI_ERROR("Error - drop_indexes (ldcf_api_attrtype_apply()): add index info failed.\n");
        break;
      }
      // The definitions must be committed before the first index goes, since the drops commit one
      // at a time and the column lists are held nowhere else.
      rc = commit(ri);
      if (!ok(rc)) {
        MI_ERROR("Error - drop_indexes (DBXTransact()): Commit the insertion failed.\n");
        break;
      }
    }
    MI_TRACE("Start to %s\n", "ALTER TABLE LDAP_ENTRY DROP PRIMARY KEY");
    rc = exec(st, "ALTER TABLE LDAP_ENTRY DROP PRIMARY KEY");
    if (rc == DBX_SUCCESS) {
      rc = commit(ri);
      if (!ok(rc)) break;
      MI_TRACE("Drop Primary Key of LDAP_ENTRY ==> succeeded.\n");
    } else if (rc == DBX_NO_PRIMARY_KEY) {
      // A missing key is what a repeated run finds, so it counts as dropped.
      DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
      MI_TRACE("Drop Primary Key of LDAP_ENTRY ==> not exist,ignored.\n");
      rc = DBX_SUCCESS;
    } else {
      MI_TRACE("Drop Primary Key of LDAP_ENTRY ==> failed.\n");
      break;
    }
    DBXFreeStmt(st, SQL_CLOSE);
    rc = exec(st, "SELECT INDNAME,TABNAME FROM INDEX_INFO");
    if (!ok(rc)) {
      MI_ERROR("Error - drop_indexes (DBXExecDirect()): retrieve all indexes failed.\n");
      break;
    }
    // Sized for the columns of INDEX_INFO plus the terminating null: 18 + 1 and 128 + 1.
    char index[19] = "", table[129] = "";
    SQLINTEGER n1 = 0, n2 = 0;
    rc = DBXBindCol(st, 1, SQL_C_CHAR, index, sizeof index, &n1);
    if (!ok(rc)) {
      MI_ERROR("Error - drop_indexes (DBXBindCol()): bind returned index failed.\n");
      break;
    }
    rc = DBXBindCol(st, 2, SQL_C_CHAR, table, sizeof table, &n2);
    if (!ok(rc)) {
      MI_ERROR("Error - drop_indexes (DBXBindCol()): bind returned index name failed.\n");
      break;
    }
    // Every row first: each drop commits, which ends the cursor.
    std::vector<std::pair<std::string, std::string>> rows;
    while (ok(rc = DBXFetch(st))) {
      trim(index);
      trim(table);
      rows.emplace_back(index, table);
    }
    // Only DBX_NO_DATA means the list is complete; after another code no index is dropped.
    if (rc != DBX_NO_DATA) break;
    rc = DBX_SUCCESS;
    DBXFreeStmt(st, SQL_CLOSE);
    for (const auto& [idx, tab] : rows) {
      const std::string name = quoted(idx.c_str());
      if (name.empty()) {
        MI_ERROR("drop_indexes: the index name %s is not plain\n", idx.c_str());
        rc = DBX_ERROR;
        break;
      }
      const std::string drop = "DROP INDEX " + name;
      MI_TRACE("Start to %s of table %s\n", drop.c_str(), tab.c_str());
      int drc = exec(st2, drop);
      if (drc == DBX_SUCCESS) {
        drc = commit(ri);
        if (!ok(drc)) {
          MI_ERROR("Error - drop_indexes (DBXTransact()): drop index failed.\n");
          rc = drc;
          break;
        }
        MI_TRACE("%s of table %s ==> succeeded.\n", drop.c_str(), tab.c_str());
      } else if (drc == DBX_INDEX_NOT_FOUND) {
        // An index already gone counts as dropped. The rollback clears the failed statement before
        // the next one.
        DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
        MI_TRACE("%s of table %s ==> not exists,ignored.\n", drop.c_str(), tab.c_str());
      } else {
        MI_TRACE("%s of table %s ==> failed.\n", drop.c_str(), tab.c_str());
        rc = drc;
        break;
      }
      DBXFreeStmt(st2, SQL_CLOSE);
      fflush(stderr);
    }
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
    break;
  }
  if (ok(rc))
    commit(ri);
  else
    DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
  if (!ok(rc) && created && st2) {
    DBXFreeStmt(st2, SQL_CLOSE);
    exec(st2, "DROP TABLE INDEX_INFO");
    commit(ri);
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (st2) DBXFreeStmt(st2, SQL_DROP);
  const int mapped = dbx_to_ldap(ok(rc) ? DBX_SUCCESS : rc);
  MI_TRACE("<== drop_indexes. rc = %d\n", mapped);
  fflush(stderr);
  return mapped;
}

// Makes the primary key first, then the saved indexes. st serves the key and the catalog query,
// st2 reads INDEX_INFO, and st3 creates the indexes and drops the work table.
int create_indexes(_Backend* be) {
  MI_TRACE("==> create_indexes\n");
  rdbminfo* ri = be ? rdbm_info(be) : nullptr;
  if (!ri) return 80;
  SQLHSTMT st = 0, st2 = 0, st3 = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (ok(rc)) rc = DBXAllocStmt(hdbc, &st2);
  if (ok(rc)) rc = DBXAllocStmt(hdbc, &st3);
  while (ok(rc)) {
    MI_TRACE("Start to %s\n", "ALTER TABLE LDAP_ENTRY ADD PRIMARY KEY(EID)");
    rc = exec(st, "ALTER TABLE LDAP_ENTRY ADD PRIMARY KEY(EID)");
    if (rc == DBX_SUCCESS) {
      rc = commit(ri);
      if (!ok(rc)) break;
      MI_TRACE("Create Primary Key of LDAP_ENTRY ==> succeeded.\n");
    } else if (rc == DBX_PRIMARY_KEY_EXISTS) {
      DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
      MI_TRACE("Create Primary Key of LDAP_ENTRY ==> exists,ignored.\n");
      rc = DBX_SUCCESS;
    } else {
      MI_TRACE("Create Primary Key of LDAP_ENTRY ==> failed.\n");
      break;
    }
    fflush(stderr);
    DBXFreeStmt(st, SQL_CLOSE);
    SQLINTEGER count = 0, ncount = 0;
    rc = DBXBindCol(st, 1, SQL_C_LONG, &count, sizeof count, &ncount);
    if (ok(rc)) rc = exec(st, "SELECT COUNT(*) FROM SYSCAT.TABLES WHERE TABNAME='INDEX_INFO'");
    if (ok(rc)) rc = DBXFetch(st);
    if (!ok(rc)) break;
    DBXFreeStmt(st, SQL_CLOSE);
    // Without the work table there is nothing to restore, and selecting from it would fail; the
    // call still succeeds with the key alone.
    if (count == 0) {
      MI_TRACE("Their are no dropped indexes to re-create.\nIndex creation will be skipped.\n");
      break;
    }
    rc = exec(st2, "SELECT INDNAME,TABNAME,COLNAMES FROM INDEX_INFO");
    if (!ok(rc)) break;
    char index[19] = "", table[129] = "", cols[322] = "";
    SQLINTEGER n1 = 0, n2 = 0, n3 = 0;
    rc = DBXBindCol(st2, 1, SQL_C_CHAR, index, sizeof index, &n1);
    if (ok(rc)) rc = DBXBindCol(st2, 2, SQL_C_CHAR, table, sizeof table, &n2);
    // The column holds up to 320 characters, so the 321 bytes passed here take the longest list
    // and its null.
    if (ok(rc)) rc = DBXBindCol(st2, 3, SQL_C_CHAR, cols, sizeof cols - 1, &n3);
    if (!ok(rc)) break;
    // Rows are copied out before the first CREATE INDEX because the commit after each one would
    // end the cursor.
    struct Saved {
      std::string index, table, cols;
    };
    std::vector<Saved> rows;
    while (ok(rc = DBXFetch(st2))) {
      trim(index);
      trim(table);
      trim(cols);
      rows.push_back({index, table, cols});
    }
    if (rc != DBX_NO_DATA) break;
    // Kept apart from rc, which still holds DBX_NO_DATA from the fetch loop.
    int crc = DBX_SUCCESS;
    for (const Saved& r : rows) {
      const std::string name = quoted(r.index.c_str()), tab = quoted(r.table.c_str()), list = columnList(r.cols.c_str());
      // One unusable definition stops the run instead of being skipped, so INDEX_INFO is kept with
      // that row in it.
      if (name.empty() || tab.empty() || list.empty()) {
        MI_ERROR("create_indexes: the index %s of table %s (%s) is not plain\n", r.index.c_str(), r.table.c_str(),
                 r.cols.c_str());
        crc = DBX_ERROR;
        break;
      }
      // A saved list "+A-B" gives an index on A ascending and B descending.
      const std::string create = "CREATE INDEX " + name + " ON " + tab + list;
      MI_TRACE("Start to %s \n", create.c_str());
      crc = exec(st3, create);
      if (crc == DBX_SUCCESS) {
        crc = commit(ri);
        if (!ok(crc)) break;
        MI_TRACE("%s ==> succeeded.\n", create.c_str());
      } else if (crc == DBX_INDEX_EXISTS) {
        // An index made by an earlier, interrupted call is accepted as it stands.
        DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
        MI_TRACE("%s ==> already exists,ignored.\n", create.c_str());
        crc = DBX_SUCCESS;
      } else {
        MI_TRACE("%s ==> failed.\n", create.c_str());
        break;
      }
      DBXFreeStmt(st3, SQL_CLOSE);
      fflush(stderr);
    }
    // Leaving here keeps INDEX_INFO for another call; the indexes made so far are committed and
    // will be found to exist.
    if (!ok(crc)) {
      rc = crc;
      break;
    }
    // The cursor reads the very table that is dropped next, so it is closed first.
    rc = DBXFreeStmt(st2, SQL_CLOSE);
    if (!ok(rc)) break;
    // The saved definitions go only once every one of them was made.
    rc = exec(st3, "DROP TABLE INDEX_INFO");
    break;
  }
  if (ok(rc))
    commit(ri);
  else
    DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (st2) DBXFreeStmt(st2, SQL_DROP);
  if (st3) DBXFreeStmt(st3, SQL_DROP);
  const int mapped = dbx_to_ldap(ok(rc) ? DBX_SUCCESS : rc);
  MI_TRACE("<== create_indexes. rc = %d\n", mapped);
  fflush(stderr);
  return mapped;
}
