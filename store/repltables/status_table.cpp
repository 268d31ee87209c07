// REPLSTATUS: the last change each agreement's consumer has received,
// one row per agreement entry.
#include <stdio.h>

#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/repltables/include/repl_tables.h"

namespace {

// Both %s in f are filled in order, schema then table, while row values stay as ? markers.
// snprintf returns the length it wanted, so a result of REPL_SQL_LEN or more means the text was
// cut, and the caller gets false instead of a shortened statement.
bool fmt(char* buf, const char* f, const char* schema) {
  int n = snprintf(buf, REPL_SQL_LEN, f, schema, "REPLSTATUS");
  return n >= 0 && n < REPL_SQL_LEN;
}

// Prepares a status statement once on the entry, its parameters bound to
// the entry's buffers in the order given.
int prepare_once(repl_db_conn_entry_t* e, SQLHSTMT& slot, const char* sql, std::initializer_list<SQLINTEGER*> params) {
  // A filled slot is reused with its first text and bindings and sql is ignored, so each slot must
  // be given the same statement and parameters every time.
  if (slot) return DBX_SUCCESS;
  int rc = DBXAllocStmt(e->hdbc, &slot);
  if (!dbx_ok(rc)) {
    slot = SQL_NULL_HSTMT;
    return rc;
  }
  int i = 1;
  for (SQLINTEGER* p : params) {
    if (!dbx_ok(rc)) break;
    // The driver keeps the address and reads the value at execute time. That is why callers set
    // e->eid and e->change_id only after this returns, and why the list must follow the order of
    // the ? markers.
    rc = DBXBindParameter(slot, i++, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, p, 0, nullptr);
  }
  if (dbx_ok(rc)) rc = DBXPrepare(slot, (SQLCHAR*)sql, SQL_NTS);
  // A statement that failed half-way must not stay in the slot, where the next call would take it
  // for ready.
  if (!dbx_ok(rc)) drop_stmt(slot);
  return rc;
}

// Executes a kept statement; closes it after success, drops it after a
// failure (an update or delete that found no row included).
int run(SQLHSTMT& slot) {
  int rc = DBXExecute(slot);
  // SQL_CLOSE keeps the prepared text and the bindings for the next run. A failed close counts as
  // a failure of the run.
  if (dbx_ok(rc)) rc = DBXFreeStmt(slot, SQL_CLOSE);
  if (!dbx_ok(rc)) drop_stmt(slot);
  return rc;
}

// Ends the transaction before the entry goes back, so the next holder does not inherit pending
// work. A failed commit becomes the result, while a rollback's own result is dropped in favour of
// the error that led to it. The entry must not be used afterwards.
int finish(rdbminfo* ri, repl_db_conn_entry_t* e, int rc) {
  if (dbx_ok(rc)) {
    rc = DBXTransact(ri->henv, e->hdbc, SQL_COMMIT);
  } else {
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
  }
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

// Neither commits nor checks the entry in. The caller does both through finish, which lets the
// fix-up delete many rows in one transaction.
int remove_consumer_from_replstatus(rdbminfo* ri, repl_db_conn_entry_t* e, int32_t eid) {
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "DELETE FROM %s.%s WHERE EID = ?", ri->schema)) return DBX_ERROR;
  int rc = prepare_once(e, e->status_delete, sql, {&e->eid});
  if (!dbx_ok(rc)) return rc;
  e->eid = eid;
  return run(e->status_delete);
}

}  // namespace

// Works on the caller's connection and ends its transaction, so anything pending there is
// committed or rolled back too.
int create_replstatus_tbl(_Backend* be, SQLHDBC hdbc) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "CREATE TABLE %s.%s ( EID INTEGER NOT NULL, LASTCHANGEID INTEGER NOT NULL, PRIMARY KEY(EID) )",
           ri->schema))
    return RDBM_LDAP_OTHER;
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  rc = DBXExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  DBXFreeStmt(st, SQL_DROP);
  int trc = DBXTransact(ri->henv, hdbc, dbx_ok(rc) ? SQL_COMMIT : SQL_ROLLBACK);
  return dbx_to_ldap(dbx_ok(rc) ? trc : rc);
}

int rdbm_repl_insert_to_status(_Backend* be, Connection*, int32_t eid, uint32_t changeId) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!ri || !fmt(sql, "INSERT INTO %s.%s VALUES (?,?)", ri->schema)) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  int rc = prepare_once(e, e->status_insert, sql, {&e->eid, &e->change_id});
  if (dbx_ok(rc)) {
    e->eid = eid;
    // An ID above 2147483647 is stored as a negative INTEGER and cast back when read: 4294967295
    // is kept as -1.
    e->change_id = (SQLINTEGER)changeId;
    rc = run(e->status_insert);
  }
  return finish(ri, e, rc);
}

int rdbm_repl_get_lastChangeId(_Backend* be, int32_t eid, uint32_t* changeId) {
  *changeId = 4294967295u;
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!ri || !fmt(sql, "SELECT LASTCHANGEID FROM %s.%s WHERE EID = ? FOR FETCH ONLY", ri->schema))
    return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = nullptr;
  SQLHDBC hdbc = 0;
  // The import reads on the first ordinary connection and takes no pool entry, so e stays null and
  // the check-in below is skipped.
  if (be->be_caller == BE_CALLER_LDIF_IMPORT)
    hdbc = ri->connections ? ri->connections[0].hdbc : 0;
  else if ((e = checkout_repl_db_conn(ri)))
    hdbc = e->hdbc;
  if (!hdbc) return RDBM_LDAP_OTHER;
  SQLHSTMT st = 0;
  SQLINTEGER key = eid, value = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) {
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &value, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    // No row makes the fetch fail with DBX_NO_DATA, so *changeId keeps 4294967295 and the caller
    // gets an error.
    if (dbx_ok(rc)) rc = DBXFetch(st);
    if (dbx_ok(rc)) *changeId = (uint32_t)value;
    DBXFreeStmt(st, SQL_DROP);
  }
  // Only a read: the entry's next operation ends the transaction.
  if (e) checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

int rdbm_repl_update_status(_Backend* be, int32_t eid, uint32_t changeId) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!ri || !fmt(sql, "UPDATE %s.%s SET LASTCHANGEID=? WHERE EID=?", ri->schema)) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  // The SET marker comes before the WHERE marker, so change_id is bound first.
  int rc = prepare_once(e, e->status_update, sql, {&e->change_id, &e->eid});
  if (dbx_ok(rc)) {
    e->change_id = (SQLINTEGER)changeId;
    e->eid = eid;
    rc = run(e->status_update);
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_repl_update_status: set eid %ld to changeId %lu rc=%d\n", (long)eid,
             (unsigned long)changeId, rc);
  return finish(ri, e, rc);
}

int rdbm_repl_delete_from_status(_Backend* be, Connection*, int32_t eid) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  return finish(ri, e, remove_consumer_from_replstatus(ri, e, eid));
}

// Deletes the rows whose EID is not in eids, all in one transaction. A count of 0 deletes every
// row, and eids may then be null.
int rdbm_repl_fixup_replstatus(_Backend* be, const int32_t* eids, int count) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_entry_t* e = ri ? checkout_repl_db_conn(ri) : nullptr;
  if (!e) return RDBM_LDAP_OTHER;
  char sql[REPL_SQL_LEN];
  // A failure here is kept in rc instead of returned, because the entry is already checked out and
  // has to reach finish.
  int rc = fmt(sql, "SELECT EID FROM %s.%s", ri->schema) ? DBX_SUCCESS : DBX_ERROR;
  // The rows to delete are collected first and deleted after the list
  // statement is closed, not under its open cursor.
  int32_t* gone = nullptr;
  int ngone = 0, cap = 0;
  SQLHSTMT st = 0;
  if (dbx_ok(rc)) rc = DBXAllocStmt(e->hdbc, &st);
  if (dbx_ok(rc)) {
    SQLINTEGER v = 0;
    rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &v, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    while (dbx_ok(rc)) {
      rc = DBXFetch(st);
      if (!dbx_ok(rc)) break;
      bool keep = false;
      for (int i = 0; i < count && !keep; ++i) keep = eids[i] == v;
      if (keep) continue;
      if (ngone == cap) {
        cap = cap ? cap * 2 : 16;
        // The array grows 16, 32, 64. The result goes to g first, so that a failed realloc leaves
        // gone valid for the free below.
        auto* g = static_cast<int32_t*>(realloc(gone, cap * sizeof *gone));
        if (!g) {
          rc = DBX_NO_MEMORY;
          break;
        }
        gone = g;
      }
      gone[ngone++] = v;
    }
    // Running out of rows is the normal end. Any other error stays in rc and skips the deletes, so
    // a partly read list is not acted on.
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
    DBXFreeStmt(st, SQL_DROP);
  }
  for (int i = 0; i < ngone && dbx_ok(rc); ++i) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_repl_fixup_replstatus: deleting consumer eid [%d] from replstatus\n", gone[i]);
    rc = remove_consumer_from_replstatus(ri, e, gone[i]);
  }
  free(gone);
  int result = finish(ri, e, rc);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<-- rdbm_repl_fixup_replstatus: %d\n", result);
  return result;
}
