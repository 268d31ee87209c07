// The change tables REPLCHG<eid>: creation, recording of one change
// (small values through a statement kept per entry, large ones through a
// fresh statement with large-object parameters), the readers and the
// clean-up in batches of 100 identifiers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/repltables/include/repl_tables.h"

namespace {

// Keeps replication changes in tables, one per identifier, and reads, counts and purges them by
// ascending ID. Most calls check an entry out of the pool, ready a statement through kept, put
// their inputs into the entry's fields, whose addresses are bound, execute, end the transaction
// and check the entry in. The pool's data_limit and control_limit decide whether a value lives in
// a LONG or a BLOB column, and writer and reader must apply the same rule. A kept statement that
// fails is dropped, so the next call builds it anew.
const char kCols[] = "ID, DATA_SIZE, CONTROL_SIZE, FLAGS, DN, TYPE, SOURCE, SCHEMA_LEVEL";

}  // namespace

// Ends the operation's transaction; a failed commit becomes the result.
int repl_end_txn(rdbminfo* ri, repl_db_conn_entry_t* e, int rc) {
  // DBX_NO_DATA commits like a success but is returned unchanged, so a caller that does not want
  // to report it must turn it into DBX_SUCCESS first. After a failure the original code is
  // returned and the outcome of the rollback is ignored.
  if (dbx_ok(rc) || rc == DBX_NO_DATA) {
    int c = DBXTransact(ri->henv, e->hdbc, SQL_COMMIT);
    return dbx_ok(c) ? rc : c;
  }
  DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
  return rc;
}

namespace {

// Makes k ready for the text of (table, limit): allocated and bound on
// first use, prepared again on the same handle when the key changed.
template <class Bind>
int kept(repl_db_conn_entry_t* e, repl_kept_stmt& k, const char* table, int limit, const char* sql, Bind bind) {
  // The handle outlives this call, and so must the addresses that bind gives it: they have to
  // belong to the pool entry, not to the caller's stack. A name too long for k.table is refused,
  // because a cut copy could later match a different table.
  if (strlen(table) > REPL_TABLE_NAME_LEN) return DBX_ERROR;
  // The SQL text itself is not compared. Table and limit stand for it, so a text that varies in
  // any other way needs a kept statement of its own.
  if (k.st && k.limit == limit && strcmp(k.table, table) == 0) return DBX_SUCCESS;
  int rc = DBX_SUCCESS;
  if (!k.st) {
    rc = DBXAllocStmt(e->hdbc, &k.st);
    if (!dbx_ok(rc)) {
      k.st = SQL_NULL_HSTMT;
      return rc;
    }
    // bind runs only for a new handle. When just the table or limit changes, the bindings stay on
    // the handle and only the text is prepared again.
    rc = bind(k.st);
  }
  if (dbx_ok(rc)) rc = DBXPrepare(k.st, (SQLCHAR*)sql, SQL_NTS);
  // A handle with half its bindings or without a valid text must not survive, since the next call
  // looks only at k.st and the key to decide what is still to do.
  if (!dbx_ok(rc)) {
    drop_kept(k);
    return rc;
  }
  snprintf(k.table, sizeof k.table, "%s", table);
  k.limit = limit;
  return DBX_SUCCESS;
}

// buf must hold REPL_SQL_LEN bytes. A text of exactly REPL_SQL_LEN characters is refused as well,
// because the terminator would have pushed out its last character. A format with a single %s
// ignores the second argument.
bool fmt(char* buf, const char* f, const char* a, const char* b) {
  int n = snprintf(buf, REPL_SQL_LEN, f, a, b);
  return n >= 0 && n < REPL_SQL_LEN;
}

}  // namespace

// The driver reads v and ind when the statement executes, not now, so both must stay valid and
// hold their values until then.
int repl_bind_int(SQLHSTMT st, int n, SQLINTEGER* v, SQLINTEGER* ind) {
  return DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0, ind);
}

// Binds one value of a LONG/BLOB pair: the column the size rule picks gets
// the value with its real length, the other NULL.
int repl_bind_pair(SQLHSTMT st, int n, const char* v, int size, uint32_t limit, SQLINTEGER* lens, SQLINTEGER* nullInd) {
  // With a limit of 100, a size of 99 goes to the LONG column at n and a size of 100 to the BLOB
  // column at n + 1. size must not be negative, as the cast would make it huge and pick the BLOB.
  // v, both slots of lens and nullInd must live until the statement executes.
  bool blob = (uint32_t)size >= limit;
  lens[0] = v ? size : 0;
  lens[1] = lens[0];
  static char empty[1] = {0};
  char* p = v ? const_cast<char*>(v) : empty;
  int rc = blob ? DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, limit, 0, nullptr, 0, nullInd)
                : DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, limit, 0, p, size + 1, &lens[0]);
  if (!dbx_ok(rc)) return rc;
  return blob ? DBXBindParameter(st, n + 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BLOB, RDBM_BLOB_MAX, 0, p, size, &lens[1])
              : DBXBindParameter(st, n + 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BLOB, RDBM_BLOB_MAX, 0, nullptr, 0, nullInd);
}

// Frees a list built by rdbm_repl_get_changes together with the buffers rdbm_repl_get_change_data
// adds. The link is read before its node goes. An empty list and nodes without loaded data need no
// special case, since free accepts null.
void rdbm_repl_free_changes(replOperation* list) {
  while (list) {
    replOperation* next = list->ro_next;
    free(list->ro_dn);
    free(list->ro_data);
    free(list->ro_control_data);
    free(list);
    list = next;
  }
}

// The 13 columns must keep this order: the INSERT texts name no columns and fill them by position,
// for example 6 and 7 for DATA_LONG and DATA_BLOB. The transaction on hdbc is ended here, so
// anything the caller has pending on it is committed or rolled back with the CREATE.
int create_replchange_tbl(_Backend* be, SQLHDBC hdbc, const char* table) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  int n = snprintf(sql, sizeof sql,
                   "CREATE TABLE %s.%s ( ID INTEGER NOT NULL, DN VARCHAR(1000), SUBTREEEID INTEGER NOT NULL, TYPE "
                   "INTEGER NOT NULL, DATA_SIZE INTEGER NOT NULL, DATA_LONG VARCHAR(%d),  DATA_BLOB BLOB(1G) LOGGED, "
                   "CONTROL_SIZE INTEGER NOT NULL, CONTROL_LONG VARCHAR(%d),  CONTROL_BLOB BLOB(1G) LOGGED, FLAGS "
                   "INTEGER NOT NULL, SOURCE VARCHAR(%d), SCHEMA_LEVEL INTEGER NOT NULL, PRIMARY KEY (ID) )",
                   ri->schema, table, REPL_COL_LIMIT, REPL_COL_LIMIT, REPL_SOURCE_LEN + 1);
  if (n < 0 || n >= (int)sizeof sql) return RDBM_LDAP_OTHER;
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  DBXFreeStmt(st, SQL_DROP);
  int trc = DBXTransact(ri->henv, hdbc, dbx_ok(rc) ? SQL_COMMIT : SQL_ROLLBACK);
  // An error from the CREATE takes precedence; the transaction's code counts only when the
  // statement itself went well.
  return dbx_to_ldap(dbx_ok(rc) ? trc : rc);
}

// Each update skips rows that already hold the wanted figure, so repeating the call rewrites
// nothing. The result is true when at least one of the three statements succeeded. The transaction
// is left open for the caller to end.
bool rdbm_repl_reset_card(SQLHDBC hdbc, const char* name) {
  if (!name) return false;
  static const char* const kTexts[] = {
      "update sysstat.tables set card=9E18 where tabname='%s' and card<>9E18",
      "update sysstat.columns set high2key='2147483646' where tabname='%s' and colname='ID' and "
      "high2key<>'2147483646'",
      "update sysstat.columns set colcard=9E18 where tabname='%s' and colname='ID' and colcard<>9E18"};
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    // The name is the store's own REPLCHG<eid>, checked by the caller.
    char sql[REPL_SQL_LEN];
    if (!fmt(sql, kTexts[i], name, nullptr)) return changed;
    SQLHSTMT st = 0;
    int rc = DBXAllocStmt(hdbc, &st);
    if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    if (st) DBXFreeStmt(st, SQL_DROP);
    if (dbx_ok(rc))
      changed = true;
    else if (i == 0)
      changed = false;
  }
  return changed;
}

// Identifier 7 gives the table REPLCHG7. *name is handed over as soon as a connection is found and
// stays set when a later step fails, so the caller must free it on either outcome. A newly created
// table leaves *maxId at 0.
int rdbm_repl_init_change_table(_Backend* be, uint32_t eid, char** name, uint32_t* maxId) {
  *name = nullptr;
  *maxId = 0;
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p) return RDBM_LDAP_OTHER;
  char* buf = static_cast<char*>(calloc(1, REPL_TABLE_NAME_LEN + 1));
  if (!buf) return RDBM_LDAP_NO_MEMORY;
  snprintf(buf, REPL_TABLE_NAME_LEN + 1, "REPLCHG%lu", (unsigned long)eid);
  bool import = be->be_caller == BE_CALLER_LDIF_IMPORT;
  repl_db_conn_entry_t* e = nullptr;
  SQLHDBC hdbc = 0;
  // An import runs on the first store connection and leaves e null. The tests of e below then keep
  // this function from ending the transaction or checking anything in, although
  // create_replchange_tbl still ends its own.
  if (import) {
    hdbc = ri->connections ? ri->connections[0].hdbc : 0;
  } else if ((e = checkout_repl_db_conn(ri))) {
    hdbc = e->hdbc;
  }
  if (!hdbc) {
    free(buf);
    return RDBM_LDAP_OTHER;
  }
  *name = buf;
  bool exists = false;
  int rc = repl_table_exists(ri, hdbc, buf, &exists);
  int result = dbx_ok(rc) ? 0 : dbx_to_ldap(rc);
  // If the existence check itself fails, the table is taken as present and the read of the highest
  // ID decides the result. A failed check therefore does not lead to a CREATE.
  if (exists || !dbx_ok(rc)) {
    int mrc = get_max_tbl_changeid(be, hdbc, buf, "ID", maxId);
    result = dbx_ok(mrc) || mrc == DBX_NO_DATA ? 0 : dbx_to_ldap(mrc);
    // While the server starts, the optimiser is told the table is large,
    // whatever it holds now.
    if (!import && __atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE) == 0) {
      if (rdbm_repl_reset_card(hdbc, buf))
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_repl_init_change_table: updated cardinality for table %s\n", buf);
      else
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_repl_init_change_table: cardinality not updated for table %s\n", buf);
    }
  } else {
    result = create_replchange_tbl(be, hdbc, buf);
  }
  if (result != 0) {
    if (e) DBXTransact(ri->henv, hdbc, SQL_ROLLBACK);
  } else {
    // The column sizes are looked up only while a limit is still 0, on the same connection and
    // before the commit that ends this work.
    if (p->data_limit == 0 || p->control_limit == 0) get_col_sizes(be, hdbc, buf);
    if (e) result = dbx_to_ldap(DBXTransact(ri->henv, hdbc, SQL_COMMIT));
  }
  if (e) checkin_repl_db_conn(ri, e);
  return result;
}

int rdbm_repl_insert_change(_Backend* be, Connection* conn, const char* dn, uint32_t subtreeEid, int type,
                            const char* data, int dataSize, const char* controls, int controlSize, int flags,
                            const char* source, uint32_t changeId, const char* table, uint32_t schemaLevel) {
  repl_db_conn_pool_t* p = repl_pool(rdbm_info(be));
  if (!p) return RDBM_LDAP_OTHER;
  if (p->data_limit == 0 || p->control_limit == 0) get_col_sizes(be, 0, table);
  // Negative sizes must be stopped before the casts below, which would turn -1 into 4294967295.
  if (dataSize < 0 || controlSize < 0) return RDBM_LDAP_OTHER;
  // The kept statements belong to pool entries; on the caller's own
  // update connection each change takes a statement of its own.
  const bool bound = conn && conn->hdbc_entry;
  // Both values must be below their limits for the kept statement, because it writes NULL to both
  // BLOB columns. With limits of 100 and 50, sizes 99 and 49 take it, while 99 and 50 take the
  // fresh one.
  auto route = (!bound && (uint32_t)dataSize < p->data_limit && (uint32_t)controlSize < p->control_limit)
                   ? rdbm_repl_insert_change_cached
                   : rdbm_repl_insert_change_noncached;
  return route(be, conn, dn, subtreeEid, type, data, dataSize, controls, controlSize, flags, source, changeId, table,
               schemaLevel);
}

int rdbm_repl_insert_change_cached(_Backend* be, Connection*, const char* dn, uint32_t subtreeEid, int type,
                                   const char* data, int dataSize, const char* controls, int controlSize, int flags,
                                   const char* source, uint32_t changeId, const char* table, uint32_t schemaLevel) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !table) return RDBM_LDAP_OTHER;
  if (!source) source = "";
  // The size test is repeated because a direct call skips the routing, and a larger value would
  // run past the entry's buffers.
  if ((uint32_t)dataSize >= p->data_limit || (uint32_t)controlSize >= p->control_limit) return RDBM_LDAP_OTHER;
  if (!dn) dn = "";
  // Values that do not fit their buffers are refused before anything runs.
  if (strlen(dn) > RDBM_DN_LEN || strlen(source) > REPL_SOURCE_LEN || strlen(table) > REPL_TABLE_NAME_LEN)
    return RDBM_LDAP_OTHER;
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "INSERT INTO %s.%s VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", ri->schema, table))
    return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  // The buffers are allocated once per entry and must not move afterwards, as the kept statement
  // holds their addresses. They have to exist before kept is called, since that is where they are
  // bound.
  if (!e->dn_buf) e->dn_buf = static_cast<char*>(calloc(1, RDBM_DN_LEN + 1));
  if (!e->data_buf) e->data_buf = static_cast<char*>(calloc(1, p->data_limit + 1));
  if (!e->ctl_buf) e->ctl_buf = static_cast<char*>(calloc(1, p->control_limit + 1));
  if (!e->dn_buf || !e->data_buf || !e->ctl_buf) {
    checkin_repl_db_conn(ri, e);
    return RDBM_LDAP_NO_MEMORY;
  }
  // The lambda runs only when the entry has no insert statement yet. Parameters 7 and 10, the BLOB
  // columns, share null_ind, which stays SQL_NULL_DATA for this statement.
  int rc = kept(e, e->chg_insert, table, 0, sql, [&](SQLHSTMT st) {
    e->null_ind = SQL_NULL_DATA;
    int r = repl_bind_int(st, 1, &e->change_id);
    if (dbx_ok(r)) r = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0, e->dn_buf,
                                        RDBM_DN_LEN + 1, &e->dn_ind);
    if (dbx_ok(r)) r = repl_bind_int(st, 3, &e->eid);
    if (dbx_ok(r)) r = repl_bind_int(st, 4, &e->type);
    if (dbx_ok(r)) r = repl_bind_int(st, 5, &e->data_size);
    if (dbx_ok(r)) r = DBXBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, p->data_limit, 0,
                                        e->data_buf, p->data_limit + 1, &e->data_ind);
    if (dbx_ok(r)) r = DBXBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BLOB, RDBM_BLOB_MAX, 0, nullptr, 0,
                                        &e->null_ind);
    if (dbx_ok(r)) r = repl_bind_int(st, 8, &e->ctl_size);
    if (dbx_ok(r)) r = DBXBindParameter(st, 9, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, p->control_limit, 0,
                                        e->ctl_buf, p->control_limit + 1, &e->ctl_ind);
    if (dbx_ok(r)) r = DBXBindParameter(st, 10, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BLOB, RDBM_BLOB_MAX, 0, nullptr,
                                        0, &e->null_ind);
    if (dbx_ok(r)) r = repl_bind_int(st, 11, &e->flags);
    if (dbx_ok(r)) r = DBXBindParameter(st, 12, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, REPL_SOURCE_LEN, 0,
                                        e->source, REPL_SOURCE_LEN + 1, &e->src_ind);
    if (dbx_ok(r)) r = repl_bind_int(st, 13, &e->schema_level);
    return r;
  });
  if (!dbx_ok(rc)) {
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
    checkin_repl_db_conn(ri, e);
    return dbx_to_ldap(rc);
  }
  // The bound fields are read at DBXExecute, so filling them here is all a further change needs;
  // nothing is bound again.
  e->change_id = (SQLINTEGER)changeId;
  e->eid = (SQLINTEGER)subtreeEid;
  e->type = type;
  e->data_size = dataSize;
  e->ctl_size = controlSize;
  e->flags = flags;
  e->schema_level = (SQLINTEGER)schemaLevel;
  snprintf(e->dn_buf, RDBM_DN_LEN + 1, "%s", dn);
  e->dn_ind = SQL_NTS;
  snprintf(e->source, sizeof e->source, "%s", source);
  e->src_ind = SQL_NTS;
  // The values are texts of the sizes the caller gives: the bytes are
  // copied as they stand.
  if (data && dataSize) memcpy(e->data_buf, data, dataSize);
  // dataSize is below data_limit, so the terminator stays inside: with a limit of 100 the buffer
  // has 101 bytes and the highest index written here is 99. The indicator carries the length, so
  // the tail of an earlier, longer value is not sent.
  e->data_buf[dataSize] = 0;
  e->data_ind = dataSize;
  if (controls && controlSize) memcpy(e->ctl_buf, controls, controlSize);
  e->ctl_buf[controlSize] = 0;
  e->ctl_ind = controlSize;
  rc = DBXExecute(e->chg_insert.st);
  // SQL_CLOSE keeps the bindings and the prepared text for the next change. After a failure the
  // statement is dropped instead, and repl_end_txn then rolls back.
  if (dbx_ok(rc)) rc = DBXFreeStmt(e->chg_insert.st, SQL_CLOSE);
  if (!dbx_ok(rc)) drop_kept(e->chg_insert);
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

namespace {

// One change row on a statement of its own on hdbc; the DBX code. Ends no
// transaction.
int insert_fresh(repl_db_conn_pool_t* p, SQLHDBC hdbc, const char* sql, const char* dn, uint32_t subtreeEid, int type,
                 const char* data, int dataSize, const char* controls, int controlSize, int flags, const char* source,
                 uint32_t changeId, uint32_t schemaLevel) {
  // Locals may be bound here because the statement is executed and dropped before they go out of
  // scope. That is the difference from kept, where the handle lives on.
  SQLINTEGER id = (SQLINTEGER)changeId, seid = (SQLINTEGER)subtreeEid, ty = type, ds = dataSize, cs = controlSize,
             fl = flags, lvl = (SQLINTEGER)schemaLevel, nts = SQL_NTS, nts2 = SQL_NTS, nullInd = SQL_NULL_DATA;
  SQLINTEGER dlens[2], clens[2];
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) {
    rc = repl_bind_int(st, 1, &id);
    if (dbx_ok(rc)) rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0,
                                          const_cast<char*>(dn), 0, &nts);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 3, &seid);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 4, &ty);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 5, &ds);
    // A pair uses up two parameter numbers, 6 and 7 here and 9 and 10 for the controls, so the
    // next single value is 8 and then 11.
    if (dbx_ok(rc)) rc = repl_bind_pair(st, 6, data, dataSize, p->data_limit, dlens, &nullInd);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 8, &cs);
    if (dbx_ok(rc)) rc = repl_bind_pair(st, 9, controls, controlSize, p->control_limit, clens, &nullInd);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 11, &fl);
    if (dbx_ok(rc)) rc = DBXBindParameter(st, 12, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, REPL_SOURCE_LEN, 0,
                                          const_cast<char*>(source), 0, &nts2);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 13, &lvl);
    if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    // The handle is dropped after a failure too, and rc still holds the code of the first step
    // that failed.
    DBXFreeStmt(st, SQL_DROP);
  }
  return rc;
}

}  // namespace

int rdbm_repl_insert_change_noncached(_Backend* be, Connection* conn, const char* dn, uint32_t subtreeEid, int type,
                                      const char* data, int dataSize, const char* controls, int controlSize,
                                      int flags, const char* source, uint32_t changeId, const char* table,
                                      uint32_t schemaLevel) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !table) return RDBM_LDAP_OTHER;
  if (!source) source = "";
  if (!dn) dn = "";
  if (strlen(dn) > RDBM_DN_LEN || strlen(source) > REPL_SOURCE_LEN) return RDBM_LDAP_OTHER;
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "INSERT INTO %s.%s VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )", ri->schema, table))
    return RDBM_LDAP_OTHER;
  // On the caller's update connection the row commits or rolls back with
  // the update itself.
  auto* bound = conn ? static_cast<connection_entry*>(conn->hdbc_entry) : nullptr;
  // This path neither commits nor rolls back, so after an error the caller has to end the
  // transaction. Without a bound connection the row gets a transaction of its own on a pool entry
  // below.
  if (bound && bound->hdbc)
    return dbx_to_ldap(insert_fresh(p, bound->hdbc, sql, dn, subtreeEid, type, data, dataSize, controls, controlSize,
                                    flags, source, changeId, schemaLevel));
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  int rc = insert_fresh(p, e->hdbc, sql, dn, subtreeEid, type, data, dataSize, controls, controlSize, flags, source,
                        changeId, schemaLevel);
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

int rdbm_repl_drop_table(_Backend* be, const char* table) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  // A table name cannot be a parameter marker in SQL, so it is written into the text, and a text
  // that does not fit is refused before a connection is taken.
  if (!table || !fmt(sql, "DROP TABLE %s.%s", ri->schema, table)) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  // Only a table that is not there counts as dropped; any other failure
  // is reported.
  bool exists = false;
  int rc = repl_table_exists(ri, e->hdbc, table, &exists);
  if (dbx_ok(rc) && exists) {
    SQLHSTMT st = 0;
    rc = DBXAllocStmt(e->hdbc, &st);
    if (dbx_ok(rc)) {
      rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
      if (dbx_ok(rc)) rc = DBXExecute(st);
      DBXFreeStmt(st, SQL_DROP);
    }
  }
  // The existence check opened a transaction as well, so it is ended here even when there was no
  // table to drop; rc is then still good and the call succeeds.
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

int rdbm_repl_get_changes(_Backend* be, uint32_t, uint32_t fromId, replOperation** list, unsigned limit,
                          const char* table) {
  *list = nullptr;
  rdbminfo* ri = rdbm_info(be);
  // Returns the changes above fromId in ID order: with IDs 41, 43 and 44, fromId 40 and limit 2
  // give 41 and 43. A limit of 0 means no limit. Only the sizes of data and controls are filled
  // in; rdbm_repl_get_change_data loads the bytes. An error in mid-fetch leaves the rows already
  // read in *list, so the caller must free it whatever the result.
  if (!table || strlen(table) > REPL_TABLE_NAME_LEN) return RDBM_LDAP_OTHER;
  char sql[REPL_SQL_LEN];
  char tail[64];
  if (limit) snprintf(tail, sizeof tail, "ORDER BY ID FETCH FIRST %u ROWS ONLY", limit);
  else snprintf(tail, sizeof tail, "ORDER BY ID FOR FETCH ONLY");
  int n = snprintf(sql, sizeof sql, "SELECT %s FROM %s.%s WHERE ID > ? %s", kCols, ri->schema, table, tail);
  if (n < 0 || n >= (int)sizeof sql) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  if (!e->r_dn && !(e->r_dn = static_cast<char*>(calloc(1, RDBM_DN_LEN + 1)))) {
    checkin_repl_db_conn(ri, e);
    return RDBM_LDAP_NO_MEMORY;
  }
  // The limit is part of the text and so part of the key: another limit on the same table prepares
  // the statement again.
  int rc = kept(e, e->chg_list, table, (int)limit, sql, [&](SQLHSTMT st) {
    int r = repl_bind_int(st, 1, &e->change_id);
    SQLINTEGER* ints[] = {&e->r_id, &e->r_data_size, &e->r_ctl_size, &e->r_flags};
    // Column numbers follow kCols: four integers as 1 to 4, then DN, TYPE, SOURCE and SCHEMA_LEVEL
    // as 5 to 8. A change to kCols must be matched here.
    for (int i = 0; i < 4 && dbx_ok(r); ++i) r = DBXBindCol(st, i + 1, SQL_C_LONG, ints[i], 0, nullptr);
    if (dbx_ok(r)) r = DBXBindCol(st, 5, SQL_C_CHAR, e->r_dn, RDBM_DN_LEN + 1, &e->r_dn_ind);
    if (dbx_ok(r)) r = DBXBindCol(st, 6, SQL_C_LONG, &e->r_type, 0, nullptr);
    if (dbx_ok(r)) r = DBXBindCol(st, 7, SQL_C_CHAR, e->r_source, sizeof e->r_source, &e->r_src_ind);
    if (dbx_ok(r)) r = DBXBindCol(st, 8, SQL_C_LONG, &e->r_level, 0, nullptr);
    return r;
  });
  if (!dbx_ok(rc)) {
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
    checkin_repl_db_conn(ri, e);
    return dbx_to_ldap(rc);
  }
  e->change_id = (SQLINTEGER)fromId;
  rc = DBXExecute(e->chg_list.st);
  // tailp points at the link to fill next, first *list and then the last node's ro_next, so rows
  // are appended in order without walking the list.
  replOperation** tailp = list;
  unsigned got = 0;
  while (dbx_ok(rc)) {
    rc = DBXFetch(e->chg_list.st);
    if (!dbx_ok(rc)) break;
    // calloc leaves ro_next null, so the list is properly ended after each append, and the data
    // pointers null until they are loaded.
    auto* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
    if (ro) ro->ro_dn = strdup(e->r_dn_ind == SQL_NULL_DATA ? "" : e->r_dn);
    if (!ro || !ro->ro_dn) {
      // ro is not linked yet, so freeing the list would miss it. Its ro_dn is null at this point,
      // hence a plain free is enough.
      free(ro);
      rdbm_repl_free_changes(*list);
      *list = nullptr;
      drop_kept(e->chg_list);
      DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
      checkin_repl_db_conn(ri, e);
      return RDBM_LDAP_NO_MEMORY;
    }
    ro->ro_id = (uint32_t)e->r_id;
    ro->ro_data_size = (uint32_t)e->r_data_size;
    ro->ro_control_size = (uint32_t)e->r_ctl_size;
    ro->ro_flags = e->r_flags;
    ro->ro_type = e->r_type;
    ro->ro_schema_level = (uint32_t)e->r_level;
    if (e->r_src_ind != SQL_NULL_DATA) memcpy(ro->ro_source, e->r_source, strnlen(e->r_source, REPL_SOURCE_LEN));
    *tailp = ro;
    tailp = &ro->ro_next;
    // A full list stops without fetching one row more and borrows DBX_NO_DATA, so it leaves by the
    // same path as an exhausted cursor.
    if (limit && ++got >= limit) {
      rc = DBX_NO_DATA;
      break;
    }
  }
  // The cursor must be closed before the statement can execute again. The close's own code
  // replaces DBX_NO_DATA, so a normal end is reported as success.
  if (rc == DBX_NO_DATA) rc = DBXFreeStmt(e->chg_list.st, SQL_CLOSE);
  if (!dbx_ok(rc)) drop_kept(e->chg_list);
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

int rdbm_repl_count_changes(_Backend* be, uint32_t, uint32_t fromId, int32_t* count, const char* table) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!table || !fmt(sql, "SELECT COUNT (ID) FROM %s.%s WHERE ID > ? FOR FETCH ONLY", ri->schema, table))
    return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  int rc = kept(e, e->chg_count, table, 0, sql, [&](SQLHSTMT st) {
    int r = repl_bind_int(st, 1, &e->change_id);
    if (dbx_ok(r)) r = DBXBindCol(st, 1, SQL_C_LONG, &e->r_count, 0, &e->r_count_ind);
    return r;
  });
  if (dbx_ok(rc)) {
    e->change_id = (SQLINTEGER)fromId;
    rc = DBXExecute(e->chg_count.st);
    if (dbx_ok(rc)) rc = DBXFetch(e->chg_count.st);
    // DBX_NO_DATA becomes a success so that the cursor is still closed and the statement kept. On
    // a real error *count is left untouched.
    if (rc == DBX_NO_DATA) {
      *count = 0;
      rc = DBX_SUCCESS;
    } else if (dbx_ok(rc)) {
      *count = e->r_count;
    }
    if (dbx_ok(rc)) rc = DBXFreeStmt(e->chg_count.st, SQL_CLOSE);
    if (!dbx_ok(rc)) drop_kept(e->chg_count);
  }
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

// ro must carry the ID and both sizes, as rdbm_repl_get_changes fills them in. On success ro owns
// two new buffers; if a step after their allocation fails, both pointers are null. Earlier buffers
// are not freed, so call it once per node.
int rdbm_repl_get_change_data(_Backend* be, replOperation* ro, const char* table) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !ro || !table) return RDBM_LDAP_OTHER;
  if (p->data_limit == 0 || p->control_limit == 0) get_col_sizes(be, 0, table);
  // This must mirror the rule in repl_bind_pair. With other limits than those used at the insert,
  // the query would read the column that holds NULL.
  bool dblob = ro->ro_data_size >= p->data_limit, cblob = ro->ro_control_size >= p->control_limit;
  char sql[REPL_SQL_LEN];
  int n = snprintf(sql, sizeof sql, "SELECT DATA_%s, CONTROL_%s FROM %s.%s WHERE ID = ? FOR FETCH ONLY",
                   dblob ? "BLOB" : "LONG", cblob ? "BLOB" : "LONG", ri->schema, table);
  if (n < 0 || n >= (int)sizeof sql) return RDBM_LDAP_OTHER;
  // The size is widened before 1 is added, so with a 64-bit size_t the largest 32-bit size does
  // not wrap to 0. The extra byte holds the terminator.
  ro->ro_data = static_cast<char*>(calloc(1, (size_t)ro->ro_data_size + 1));
  ro->ro_control_data = static_cast<char*>(calloc(1, (size_t)ro->ro_control_size + 1));
  auto release = [&] {
    free(ro->ro_data);
    free(ro->ro_control_data);
    ro->ro_data = ro->ro_control_data = nullptr;
  };
  if (!ro->ro_data || !ro->ro_control_data) {
    release();
    return RDBM_LDAP_NO_MEMORY;
  }
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) {
    release();
    return RDBM_LDAP_OTHER;
  }
  // The four possible texts need four slots, because the key in kept cannot tell them apart: 0 is
  // LONG for both, 1 has only the controls as BLOB, 2 only the data, and 3 both.
  repl_kept_stmt& k = e->chg_data[(dblob ? 2 : 0) + (cblob ? 1 : 0)];
  int rc = kept(e, k, table, 0, sql, [&](SQLHSTMT st) { return repl_bind_int(st, 1, &e->change_id); });
  SQLINTEGER dind = 0, cind = 0;
  if (dbx_ok(rc)) {
    // The buffers are new on every call, so the columns are bound each time.
    rc = DBXBindCol(k.st, 1, dblob ? SQL_C_BINARY : SQL_C_CHAR, ro->ro_data, ro->ro_data_size + 1, &dind);
    if (dbx_ok(rc))
      rc = DBXBindCol(k.st, 2, cblob ? SQL_C_BINARY : SQL_C_CHAR, ro->ro_control_data, ro->ro_control_size + 1, &cind);
    e->change_id = (SQLINTEGER)ro->ro_id;
    if (dbx_ok(rc)) rc = DBXExecute(k.st);
    if (dbx_ok(rc)) rc = DBXFetch(k.st);
    if (dbx_ok(rc)) {
      ro->ro_data[ro->ro_data_size] = 0;
      ro->ro_control_data[ro->ro_control_size] = 0;
      rc = DBXFreeStmt(k.st, SQL_CLOSE);
    }
    if (!dbx_ok(rc)) drop_kept(k);
  }
  if (!dbx_ok(rc)) release();
  // On failure the comma expression rolls back and still yields rc. repl_end_txn would commit on
  // DBX_NO_DATA, which here means that the change was not found.
  rc = dbx_ok(rc) ? repl_end_txn(ri, e, rc) : (DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK), rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

namespace {

int get_min_changeid(rdbminfo* ri, repl_db_conn_entry_t* e, const char* table, uint32_t* minId, bool* any) {
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "SELECT MIN(ID) FROM %s.%s FOR FETCH ONLY", ri->schema, table)) return DBX_ERROR;
  *any = false;
  int rc = kept(e, e->chg_min, table, 0, sql,
                [&](SQLHSTMT st) { return DBXBindCol(st, 1, SQL_C_LONG, &e->r_id, 0, &e->r_count_ind); });
  if (!dbx_ok(rc)) return rc;
  rc = DBXExecute(e->chg_min.st);
  if (dbx_ok(rc)) rc = DBXFetch(e->chg_min.st);
  // MIN over an empty table still returns one row, holding NULL, so emptiness shows in the
  // indicator and not in the fetch code. *minId is written only when *any becomes true.
  if (dbx_ok(rc) && e->r_count_ind != SQL_NULL_DATA) {
    *any = true;
    *minId = (uint32_t)e->r_id;
  }
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  if (dbx_ok(rc)) rc = DBXFreeStmt(e->chg_min.st, SQL_CLOSE);
  if (!dbx_ok(rc)) drop_kept(e->chg_min);
  return rc;
}

int delete_from_change(rdbminfo* ri, repl_db_conn_entry_t* e, uint32_t bound, const char* table) {
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "DELETE FROM %s.%s WHERE ID <= ?", ri->schema, table)) return DBX_ERROR;
  int rc = kept(e, e->chg_delete, table, 0, sql, [&](SQLHSTMT st) { return repl_bind_int(st, 1, &e->change_id); });
  if (!dbx_ok(rc)) return rc;
  e->change_id = (SQLINTEGER)bound;
  rc = DBXExecute(e->chg_delete.st);
  // A DELETE that matches no row may answer DBX_NO_DATA. That is normal when the IDs have a gap
  // wider than one batch, so it counts as success.
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  if (dbx_ok(rc)) rc = DBXFreeStmt(e->chg_delete.st, SQL_CLOSE);
  if (!dbx_ok(rc)) drop_kept(e->chg_delete);
  return rc;
}

}  // namespace

// Works upward from the lowest ID: with 5 as the lowest and a ceiling of 250, the bounds are 105,
// 205 and 250. If a batch fails, those committed before it stay deleted and a later call goes on
// from the new minimum. The transactions are ended here, not by the caller.
int cleanup_changes(rdbminfo* ri, repl_db_conn_entry_t* e, uint32_t ceiling, const char* table) {
  uint32_t minId = 0;
  bool any = false;
  int rc = get_min_changeid(ri, e, table, &minId, &any);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - cleanup_changes: get_min_changeid ID rc=%d\n", rc);
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
    return rc;
  }
  if (!any || minId >= ceiling) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "cleanup_changes: nothing to delete in table %s ID=%ld LASTCHANGEID=%ld\n", table,
               (long)minId, (long)ceiling);
    DBXTransact(ri->henv, e->hdbc, SQL_COMMIT);
    return DBX_SUCCESS;
  }
  // Each batch of 100 identifiers is its own transaction.
  uint64_t bound = minId;
  do {
    // The sum needs 64 bits near the top of the range: 4294967250 + 100 is 4294967350 and is cut
    // to the ceiling, while in 32 bits it would wrap to 54 and stay below the ceiling.
    bound = bound + 100 > ceiling ? ceiling : bound + 100;
    rc = delete_from_change(ri, e, (uint32_t)bound, table);
    if (!dbx_ok(rc)) {
      DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error in cleanup_changes: delete_from_change rc=%d, rolling back\n", rc);
      return rc;
    }
    rc = DBXTransact(ri->henv, e->hdbc, SQL_COMMIT);
    if (!dbx_ok(rc)) return rc;
  } while (bound < ceiling);
  return rc;
}

int rdbm_repl_delete_from_change(_Backend* be, uint32_t ceiling, const char* table) {
  rdbminfo* ri = rdbm_info(be);
  // Without a replication pool the call deletes nothing and reports success.
  if (!repl_pool(ri)) return 0;
  if (!table || strlen(table) > REPL_TABLE_NAME_LEN) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  int rc = cleanup_changes(ri, e, ceiling, table);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}
