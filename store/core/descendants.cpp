// The descendant table: a row (AEID, DEID) for an entry and each of its
// ancestors, the entry itself included.
#include <stdio.h>

#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"

namespace {

// Allocates, binds (by the caller's function) and prepares a statement of
// the descendant table into slot; a DBX code.
template <typename Bind>
int prepare(connection_entry* ce, rdbminfo* ri, SQLHSTMT& slot, const char* fmt, Bind bind) {
  char sql[1025];
  // A text may name the table twice.
  const char* table = ri->sys_tables[RDBM_SYS_LDAP_DESC];
  // A format with a single %s simply ignores the second argument.
  int n = snprintf(sql, sizeof sql, fmt, table, table);
  // A result of 1025 or more means the text was cut off; it is rejected before a statement is
  // allocated, so there is nothing to drop.
  if (n < 0 || n >= static_cast<int>(sizeof sql)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_add_to_desc: wev_snprintf failed.\n");
    return DBX_ERROR;
  }
  int rc = DBXAllocStmt(ce->hdbc, &slot);
  // Each step runs only if the one before it succeeded, and rc keeps the first failure. Binding
  // ahead of the prepare is allowed because the CLI ties parameters to the statement handle, not
  // to its text.
  if (dbx_ok(rc)) rc = bind(slot);
  if (dbx_ok(rc)) rc = DBXPrepare(slot, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_add_to_desc: DBXPrepare failed at line %d. rc=%d.\n", __LINE__, rc);
    drop_stmt(slot);
  }
  return rc;
}

// Stores the address, not the value, so v must outlive the statement; the callers pass fields of
// the updateStruct. The null indicator means the value is never an SQL null.
int bindInt(SQLHSTMT st, int n, SQLINTEGER* v) {
  return DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0, nullptr);
}

}  // namespace

// The caller sets desc_deid to the new entry and peid_param to its parent, or -1 for none. For
// entry 7 under 3, which is under 1, the self row (7,7) goes in first, and then the parent's rows
// (1,3) and (3,3) yield (1,7) and (3,7). The parent's own rows must therefore exist already, its
// self row above all.
int rdbm_add_to_desc(_RDBMRequest* req) {
  connection_entry* ce = req->hdbc_entry;
  rdbminfo* ri = rdbm_info(req->be);
  updateStruct* u = ce->updateInfo;
  // The statement is prepared once and kept in the updateStruct. Later calls only change the bound
  // fields and execute again.
  if (u->desc_insert_stmt == SQL_NULL_HSTMT) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_add_to_desc: preparing insert to LDAP_DESC stmt.\n");
    int rc = prepare(ce, ri, u->desc_insert_stmt, "INSERT INTO %s (AEID, DEID) VALUES ( ? , ? )", [&](SQLHSTMT st) {
      int r = bindInt(st, 1, &u->desc_aeid);
      return dbx_ok(r) ? bindInt(st, 2, &u->desc_deid) : r;
    });
    if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  }
  // Both markers are bound to these fields, so equal values make the self row.
  u->desc_aeid = u->desc_deid;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_add_to_desc: insert self-ref to ldap_desc. (AEID,DEID)=(%ld,%ld)\n",
             static_cast<long>(u->desc_aeid), static_cast<long>(u->desc_deid));
  int rc = DBXExecute(u->desc_insert_stmt);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_add_to_desc: insert self-ref failed. eid =%ld rc=%d\n",
               static_cast<long>(u->desc_deid), rc);
    drop_stmt(u->desc_insert_stmt);
    return dbx_to_ldap(rc);
  }
  // An entry without a parent has no ancestors beyond itself, so the self row is all it needs.
  if (u->peid_param == -1) {
    DBXFreeStmt(u->desc_insert_stmt, SQL_CLOSE);
    return 0;
  }
  // The parent's ancestors become the entry's in one statement (the
  // database copies the rows; no round trip per ancestor).
  if (u->desc_select_ancestors_stmt == SQL_NULL_HSTMT) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_add_to_desc: preparing insert of the parent's ancestors to LDAP_DESC stmt.\n");
    rc = prepare(ce, ri, u->desc_select_ancestors_stmt,
                 "INSERT INTO %s (AEID, DEID) SELECT AEID, CAST(? AS INTEGER) FROM %s WHERE DEID = ?",
                 [&](SQLHSTMT st) {
                   // The first marker stands in the select list and supplies the new entry's id
                   // for each copied row; the second picks the parent's rows. The cast is there
                   // because a bare marker in a select list has no type.
                   int r = bindInt(st, 1, &u->desc_deid);
                   if (dbx_ok(r)) r = bindInt(st, 2, &u->peid_param);
                   // Its answer is success either way: an add may send it
                   // with the inserts it keeps.
                   return dbx_ok(r) ? DBXSetStmtAttr(st, SQL_ATTR_QX7_DEFER,
                                                     reinterpret_cast<SQLPOINTER>(SQL_QX7_DEFER_ON), 0)
                                    : r;
                 });
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_add_to_desc: prepare insert of ancestors failed rc=%d.\n", rc);
      drop_stmt(u->desc_insert_stmt);
      return dbx_to_ldap(rc);
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_add_to_desc: insert the ancestors of %ld for %ld.\n",
             static_cast<long>(u->peid_param), static_cast<long>(u->desc_deid));
  rc = DBXExecute(u->desc_select_ancestors_stmt);
  // Closed before the result is examined, so success and failure both pass through here; rc still
  // holds the result of the execute.
  DBXFreeStmt(u->desc_insert_stmt, SQL_CLOSE);
  if (dbx_ok(rc) || rc == DBX_NO_DATA) return 0;  // a parent without rows gives none
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_add_to_desc: insert of ancestors failed. eid=%ld rc=%d\n",
             static_cast<long>(u->peid_param), rc);
  drop_stmt(u->desc_select_ancestors_stmt);
  drop_stmt(u->desc_insert_stmt);
  return dbx_to_ldap(rc);
}

// Removes the rows that tie the entry in desc_deid_param to its ancestors, its self row included.
// For entry 7 under 3 and 1 that is (1,7), (3,7) and (7,7). Rows with 7 as the ancestor, such as
// (7,9), are not touched, so an entry's descendants have to be dealt with separately.
int rdbm_delete_from_desc(_RDBMRequest* req) {
  // The order matters: each test dereferences only pointers that the tests before it found to be
  // set.
  const char* missing = !req                           ? "req is NULL."
                        : !req->be                     ? "req->be is NULL."
                        : !req->be->be_private         ? "req->be->be_private is NULL."
                        : !req->hdbc_entry             ? "req->hdbc_entry is NULL."
                        : !req->hdbc_entry->updateInfo ? "req->hdbc_entry->updateInfo is NULL."
                                                       : nullptr;
  if (missing) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_delete_from_desc: %s\n", missing);
    return 1;
  }
  connection_entry* ce = req->hdbc_entry;
  updateStruct* u = ce->updateInfo;
  if (u->desc_delete_stmt == SQL_NULL_HSTMT) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_delete_from_desc: preparing delete from desc.\n");
    int rc = prepare(ce, rdbm_info(req->be), u->desc_delete_stmt, "DELETE FROM %s WHERE DEID = ?",
                     [&](SQLHSTMT st) { return bindInt(st, 1, &u->desc_deid_param); });
    if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_delete_from_desc: deleting all from desc with deid=%ld\n",
             static_cast<long>(u->desc_deid_param));
  int rc = DBXExecute(u->desc_delete_stmt);
  // Needed before the conversion at the end, which would turn DBX_NO_DATA into 16.
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;  // an entry without rows
  if (!dbx_ok(rc))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_delete_from_desc: exec failed. deid=%ld rc=%d\n",
               static_cast<long>(u->desc_deid_param), rc);
  // The close is done after a failed delete as well, so the kept statement is ready for its next
  // execution.
  int crc = DBXFreeStmt(u->desc_delete_stmt, SQL_CLOSE);
  if (!dbx_ok(crc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_delete_from_desc: DBXFreeStmt(CLOSE) failed. rc=%d\n", crc);
    drop_stmt(u->desc_delete_stmt);
    // A failed close is reported only if the delete itself went well; otherwise the first error is
    // the one returned.
    if (dbx_ok(rc)) rc = crc;
  }
  return dbx_to_ldap(rc);
}
