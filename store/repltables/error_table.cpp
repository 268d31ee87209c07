// REPLERROR: the replication updates that failed on a consumer, kept for
// listing, retrying and removal. Errors are rare, so each call prepares
// its statements afresh on its pool entry.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/repltables/include/repl_tables.h"

namespace {

// Stores, reads, counts and deletes failed replication updates as rows of one table, keyed by ID
// and grouped by replication agreement. An operation formats its SQL, checks out a pool entry,
// runs its statements in an inner scope so that they are dropped first, then ends the transaction,
// checks the entry in and turns the DBX code into an LDAP one. Steps are chained on rc, so the
// first failure skips the rest and is what the caller sees. Insert and get must agree on column
// order and on the size rule that places a value in its LONG or BLOB column.
const char kTable[] = "REPLERROR";

// One statement of this call on e: formatted with the schema (and a limit
// where the text has one), prepared, its integer parameters bound.
struct Stmt {
  SQLHSTMT st = 0;
  // Dropping the handle here lets callers end the Stmt's scope before they commit or roll back and
  // before the entry returns to the pool.
  ~Stmt() {
    if (st) DBXFreeStmt(st, SQL_DROP);
  }
  int prepare(repl_db_conn_entry_t* e, const char* sql) {
    int rc = DBXAllocStmt(e->hdbc, &st);
    if (!dbx_ok(rc)) {
      // A failed allocation may leave no usable handle, so it is zeroed to keep the destructor
      // from dropping it.
      st = 0;
      return rc;
    }
    return DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  }
  // A query with one integer parameter and one integer column, executed.
  int open_int_query(repl_db_conn_entry_t* e, const char* sql, SQLINTEGER* param, SQLINTEGER* col) {
    // The driver keeps the addresses of param and col, not their values, so both must outlive the
    // last fetch. The column is bound without an indicator, which suits only a column that cannot
    // be NULL, such as ID or a COUNT.
    int rc = prepare(e, sql);
    if (dbx_ok(rc)) rc = repl_bind_int(st, 1, param);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, col, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    return rc;
  }
};

// The text f takes the schema and the table name, plus a number when limit is not 0. buf must hold
// REPL_SQL_LEN bytes; a text of 1023 characters still fits, while one of 1024 would be cut short
// and gives false.
bool fmt(char* buf, const char* f, const char* schema, int limit = 0) {
  int n = limit ? snprintf(buf, REPL_SQL_LEN, f, schema, kTable, limit) : snprintf(buf, REPL_SQL_LEN, f, schema, kTable);
  return n >= 0 && n < REPL_SQL_LEN;
}

// Runs one statement with one integer parameter; a delete that found no
// row reports "no data".
int run_one(rdbminfo* ri, const char* f, SQLINTEGER v) {
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, f, ri->schema)) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  int rc;
  {
    Stmt s;
    rc = s.prepare(e, sql);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 1, &v);
    if (dbx_ok(rc)) rc = DBXExecute(s.st);
  }
  // No data is not a failure of the statement, but nothing was changed, so the transaction is
  // rolled back and the code is kept for the caller instead of passing through repl_end_txn.
  if (rc == DBX_NO_DATA) {
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
  } else {
    rc = repl_end_txn(ri, e, rc);
  }
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

}  // namespace

int rdbm_replerror_init(_Backend* be, uint32_t* maxId) {
  *maxId = 0;
  // An LDIF import leaves the table alone: it is neither looked up nor created, and the maximum
  // stays 0.
  if (be->be_caller == BE_CALLER_LDIF_IMPORT) return 0;
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  bool exists = false;
  int rc = repl_table_exists(ri, e->hdbc, kTable, &exists);
  if (dbx_ok(rc) && !exists) {
    char sql[REPL_SQL_LEN];
    // The column order is a contract with rdbm_replerror_insert, which names no columns and binds
    // by position. SOURCE is one character wider than REPL_SOURCE_LEN, 37 against 36.
    int n = snprintf(sql, sizeof sql,
                     "CREATE TABLE %s.%s (  ID INTEGER NOT NULL, RESULTCODE INTEGER NOT NULL, NUMATTEMPTS INTEGER NOT "
                     "NULL, RESULT_TIMESTAMP TIMESTAMP, DN VARCHAR( 1000 ), RPLAGMTEID INTEGER NOT NULL, RPLCHNGID "
                     "INTEGER NOT NULL, TYPE INTEGER NOT NULL, DATA_SIZE INTEGER NOT NULL, DATA_LONG VARCHAR( %d ),  "
                     "DATA_BLOB BLOB( 1G ) LOGGED, CONTROL_SIZE INTEGER NOT NULL, CONTROL_LONG VARCHAR( %d ),  "
                     "CONTROL_BLOB BLOB( 1G ) LOGGED, FLAGS INTEGER NOT NULL, SOURCE VARCHAR( %d ), PRIMARY KEY ( ID ) )",
                     ri->schema, kTable, REPL_COL_LIMIT, REPL_COL_LIMIT, REPL_SOURCE_LEN + 1);
    if (n < 0 || n >= (int)sizeof sql) {
      rc = DBX_ERROR;
    } else {
      Stmt s;
      rc = s.prepare(e, sql);
      if (dbx_ok(rc)) rc = DBXExecute(s.st);
    }
  } else {
    rc = get_max_tbl_changeid(be, e->hdbc, kTable, "ID", maxId);
    // Finding no highest ID is a normal start, not an error.
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  }
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

int rdbm_replerror_count(_Backend* be, uint32_t agmtEid, int32_t* count) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "SELECT COUNT ( ID ) FROM %s.%s WHERE ( RPLAGMTEID = ? ) FOR FETCH ONLY", ri->schema))
    return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  // An EID above 2147483647 is bound as a negative number, just as the insert stores it, so the
  // comparison still matches.
  SQLINTEGER key = (SQLINTEGER)agmtEid, v = 0;
  int rc;
  {
    Stmt s;
    rc = s.open_int_query(e, sql, &key, &v);
    if (dbx_ok(rc)) rc = DBXFetch(s.st);
    if (rc == DBX_NO_DATA) {
      v = 0;
      rc = DBX_SUCCESS;
    }
  }
  // A failed query leaves the caller's count untouched.
  if (dbx_ok(rc)) *count = v;
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

// Returns up to limit error IDs of one agreement, lowest stored value first. Once the query has
// been attempted the array belongs to the caller, who releases it with free, even when n is 0 or
// the query failed.
int rdbm_replerror_get_IDs(_Backend* be, uint32_t agmtEid, uint32_t** ids, int limit, int* n) {
  *ids = nullptr;
  *n = 0;
  // The outputs are already cleared, so early returns hand back no array. A limit of 0 must not
  // get further, since fmt would take it to mean a text without a limit.
  if (limit <= 0) return RDBM_LDAP_OTHER;
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "SELECT ID FROM %s.%s WHERE (RPLAGMTEID = ? ) ORDER BY ID FETCH FIRST %d ROWS ONLY", ri->schema,
           limit))
    return RDBM_LDAP_OTHER;
  auto* arr = static_cast<uint32_t*>(calloc((size_t)limit, sizeof(uint32_t)));
  if (!arr) return RDBM_LDAP_NO_MEMORY;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) {
    free(arr);
    return RDBM_LDAP_OTHER;
  }
  SQLINTEGER key = (SQLINTEGER)agmtEid, v = 0;
  int rc;
  {
    Stmt s;
    rc = s.open_int_query(e, sql, &key, &v);
    // Ends on the last row, on an error or when the array is full. With limit 2 and three matching
    // rows, two fetches fill the array and rc stays a success.
    while (dbx_ok(rc) && *n < limit) {
      rc = DBXFetch(s.st);
      if (dbx_ok(rc)) arr[(*n)++] = (uint32_t)v;
    }
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  }
  *ids = arr;
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

int rdbm_replerror_delete_error(_Backend* be, uint32_t id) {
  return run_one(rdbm_info(be), "DELETE FROM %s.%s WHERE ID = ?", (SQLINTEGER)id);
}

// Removes all errors of the agreement with one statement; an agreement without errors yields the
// no-data result.
int rdbm_replerror_delete_agreement(_Backend* be, uint32_t agmtEid) {
  return run_one(rdbm_info(be), "DELETE FROM %s.%s WHERE RPLAGMTEID = ?", (SQLINTEGER)agmtEid);
}

// Adds one row from re and the change it points to, neither of which is modified. The caller
// chooses re_id, which must be new because ID is the primary key.
int rdbm_replerror_insert(_Backend* be, replError* re) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !re || !re->re_repl_op) return RDBM_LDAP_OTHER;
  // The limits are needed before binding, because repl_bind_pair uses them to choose between the
  // LONG and BLOB columns.
  if (p->data_limit == 0 || p->control_limit == 0) get_col_sizes(be, 0, kTable);
  replOperation* ro = re->re_repl_op;
  const char* dn = ro->ro_dn ? ro->ro_dn : "";
  // ro_source has 37 bytes, so a length above 36 means that it holds no terminator at all; such a
  // record is refused.
  if (strlen(dn) > RDBM_DN_LEN || strnlen(ro->ro_source, sizeof ro->ro_source) > REPL_SOURCE_LEN)
    return RDBM_LDAP_OTHER;
  char sql[REPL_SQL_LEN];
  if (!fmt(sql, "INSERT INTO %s.%s VALUES (  ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?  )", ri->schema))
    return RDBM_LDAP_OTHER;
  int trc = 0;
  TIMESTAMP_STRUCT* ts = str2timestamp(re->re_timestamp, 128, &trc);
  if (!ts || trc) {
    free(ts);
    // A code from the timestamp conversion is returned as it is, without going through
    // dbx_to_ldap.
    return trc ? trc : RDBM_LDAP_OTHER;
  }
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) {
    free(ts);
    return RDBM_LDAP_OTHER;
  }
  char source[REPL_SOURCE_LEN + 1] = {0};
  memcpy(source, ro->ro_source, strnlen(ro->ro_source, REPL_SOURCE_LEN));
  // Parameters are read from these variables at execution, not at binding, so they are declared
  // outside the statement's scope.
  SQLINTEGER id = (SQLINTEGER)re->re_id, result = re->re_result, attempts = re->re_attempts,
             agmt = (SQLINTEGER)re->re_replagmt_eid, chg = (SQLINTEGER)ro->ro_id, type = ro->ro_type,
             ds = (SQLINTEGER)ro->ro_data_size, cs = (SQLINTEGER)ro->ro_control_size, flags = ro->ro_flags,
             nts = SQL_NTS, nts2 = SQL_NTS, tsInd = 0, nullInd = SQL_NULL_DATA;
  SQLINTEGER dlens[2], clens[2];
  int rc;
  {
    Stmt s;
    rc = s.prepare(e, sql);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 1, &id);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 2, &result);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 3, &attempts);
    if (dbx_ok(rc))
      rc = DBXBindParameter(s.st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, ts, 0, &tsInd);
    if (dbx_ok(rc)) rc = DBXBindParameter(s.st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0,
                                          const_cast<char*>(dn), 0, &nts);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 6, &agmt);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 7, &chg);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 8, &type);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 9, &ds);
    // Takes positions 10 and 11, DATA_LONG and DATA_BLOB, which is why the next binding is 12; the
    // control pair likewise fills 13 and 14.
    if (dbx_ok(rc)) rc = repl_bind_pair(s.st, 10, ro->ro_data, (int)ro->ro_data_size, p->data_limit, dlens, &nullInd);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 12, &cs);
    if (dbx_ok(rc))
      rc = repl_bind_pair(s.st, 13, ro->ro_control_data, (int)ro->ro_control_size, p->control_limit, clens, &nullInd);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 15, &flags);
    if (dbx_ok(rc)) rc = DBXBindParameter(s.st, 16, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, REPL_SOURCE_LEN, 0,
                                          source, 0, &nts2);
    if (dbx_ok(rc)) rc = DBXExecute(s.st);
  }
  // The timestamp is bound by address, so it can be freed only after the execution.
  free(ts);
  rc = repl_end_txn(ri, e, rc);
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}

// Reads the error whose ID is in re_id into re and its re_repl_op. The pointers ro_dn, ro_data and
// ro_control_data are overwritten without being freed, so the record must not own such buffers on
// entry. An unknown ID ends as no data.
int rdbm_replerror_get(_Backend* be, replError* re) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !re || !re->re_repl_op) return RDBM_LDAP_OTHER;
  if (p->data_limit == 0 || p->control_limit == 0) get_col_sizes(be, 0, kTable);
  replOperation* ro = re->re_repl_op;
  char sql[REPL_SQL_LEN];
  if (!fmt(sql,
           "SELECT RESULTCODE, NUMATTEMPTS, RESULT_TIMESTAMP, DN, RPLAGMTEID, RPLCHNGID, TYPE, DATA_SIZE, "
           "CONTROL_SIZE, FLAGS, SOURCE FROM %s.%s WHERE ID = ? FOR FETCH ONLY",
           ri->schema))
    return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  SQLINTEGER key = (SQLINTEGER)re->re_id, result = 0, attempts = 0, agmt = 0, chg = 0, type = 0, ds = 0, cs = 0,
             flags = 0, dnInd = 0, srcInd = 0, tsInd = 0;
  TIMESTAMP_STRUCT ts{};
  char* dn = static_cast<char*>(calloc(1, RDBM_DN_LEN + 1));
  // Has room for the column's full 37 characters and a terminator, so an overlong value arrives
  // whole and can be detected after the fetch.
  char source[REPL_SOURCE_LEN + 2] = {0};
  int rc = dn ? DBX_SUCCESS : DBX_NO_MEMORY;
  {
    Stmt s;
    if (dbx_ok(rc)) rc = s.prepare(e, sql);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 1, &key);
    SQLINTEGER* ints[] = {&result, &attempts};
    for (int i = 0; i < 2 && dbx_ok(rc); ++i) rc = DBXBindCol(s.st, i + 1, SQL_C_LONG, ints[i], 0, nullptr);
    if (dbx_ok(rc)) rc = DBXBindCol(s.st, 3, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &tsInd);
    if (dbx_ok(rc)) rc = DBXBindCol(s.st, 4, SQL_C_CHAR, dn, RDBM_DN_LEN + 1, &dnInd);
    SQLINTEGER* more[] = {&agmt, &chg, &type, &ds, &cs, &flags};
    // Columns 5 to 10 follow the select list, from RPLAGMTEID to FLAGS; a change to that list must
    // be matched in these arrays and offsets.
    for (int i = 0; i < 6 && dbx_ok(rc); ++i) rc = DBXBindCol(s.st, i + 5, SQL_C_LONG, more[i], 0, nullptr);
    if (dbx_ok(rc)) rc = DBXBindCol(s.st, 11, SQL_C_CHAR, source, sizeof source, &srcInd);
    if (dbx_ok(rc)) rc = DBXExecute(s.st);
    if (dbx_ok(rc)) rc = DBXFetch(s.st);
  }
  // ro_source can take 36 characters and a terminator, so a longer value is an error, not cut. A
  // NULL source becomes an empty one.
  if (dbx_ok(rc) && srcInd != SQL_NULL_DATA && strlen(source) > REPL_SOURCE_LEN) rc = DBX_ERROR;
  if (dbx_ok(rc)) {
    re->re_result = result;
    re->re_attempts = attempts;
    re->re_replagmt_eid = (uint32_t)agmt;
    ro->ro_id = (uint32_t)chg;
    ro->ro_type = type;
    ro->ro_data_size = (uint32_t)ds;
    ro->ro_control_size = (uint32_t)cs;
    ro->ro_flags = flags;
    memset(ro->ro_source, 0, sizeof ro->ro_source);
    if (srcInd != SQL_NULL_DATA) memcpy(ro->ro_source, source, strlen(source));
    // For example, 5 March 2024 at 07:08:09 becomes 20240305070809Z, 15 characters in a field of
    // 20.
    int n = snprintf(re->re_timestamp, sizeof re->re_timestamp, "%04d%02d%02d%02d%02d%02dZ", ts.year, ts.month,
                     ts.day, ts.hour, ts.minute, ts.second);
    if (n < 0 || n >= (int)sizeof re->re_timestamp) rc = DBX_ERROR;
  }
  if (dbx_ok(rc)) {
    // The record now owns the DN and keeps it even if reading the data fails below; clearing dn
    // turns the later free into a no-op.
    ro->ro_dn = dn;
    dn = nullptr;
    // Data and controls in the same transaction, from the columns their
    // sizes choose.
    bool dblob = ro->ro_data_size >= p->data_limit, cblob = ro->ro_control_size >= p->control_limit;
    char dsql[REPL_SQL_LEN];
    // The choice must match the insert's, because the other column of each pair is NULL. With a
    // limit of 12002, 12001 bytes are read from DATA_LONG and 12002 from DATA_BLOB.
    int n = snprintf(dsql, sizeof dsql, "SELECT DATA_%s, CONTROL_%s FROM %s.%s WHERE ID = ? FOR FETCH ONLY",
                     dblob ? "BLOB" : "LONG", cblob ? "BLOB" : "LONG", ri->schema, kTable);
    // The extra byte holds the terminator, so a size of 0 still gives a valid empty string.
    ro->ro_data = static_cast<char*>(calloc(1, (size_t)ro->ro_data_size + 1));
    ro->ro_control_data = static_cast<char*>(calloc(1, (size_t)ro->ro_control_size + 1));
    if (n < 0 || n >= (int)sizeof dsql) rc = DBX_ERROR;
    else if (!ro->ro_data || !ro->ro_control_data) rc = DBX_NO_MEMORY;
    SQLINTEGER dind = 0, cind = 0;
    Stmt s;
    if (dbx_ok(rc)) rc = s.prepare(e, dsql);
    if (dbx_ok(rc)) rc = repl_bind_int(s.st, 1, &key);
    if (dbx_ok(rc))
      rc = DBXBindCol(s.st, 1, dblob ? SQL_C_BINARY : SQL_C_CHAR, ro->ro_data, ro->ro_data_size + 1, &dind);
    if (dbx_ok(rc))
      rc = DBXBindCol(s.st, 2, cblob ? SQL_C_BINARY : SQL_C_CHAR, ro->ro_control_data, ro->ro_control_size + 1, &cind);
    if (dbx_ok(rc)) rc = DBXExecute(s.st);
    if (dbx_ok(rc)) rc = DBXFetch(s.st);
    if (dbx_ok(rc)) {
      // A binary fetch from a BLOB writes no terminator, so it is set here for both kinds of
      // column.
      ro->ro_data[ro->ro_data_size] = 0;
      ro->ro_control_data[ro->ro_control_size] = 0;
    } else {
      // Either buffer may be null if its allocation failed, which free accepts. Clearing the
      // pointers keeps the record's later clean-up from freeing them again.
      free(ro->ro_data);
      free(ro->ro_control_data);
      ro->ro_data = ro->ro_control_data = nullptr;
    }
  }
  free(dn);
  if (dbx_ok(rc)) {
    rc = repl_end_txn(ri, e, rc);
  } else {
    // The rollback's own result is ignored, so the caller gets the original cause.
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
  }
  checkin_repl_db_conn(ri, e);
  return dbx_to_ldap(rc);
}
