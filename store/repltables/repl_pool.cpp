// The replication connection pool: entry 0 connected at start, the others
// when a check-out first needs them; an entry whose connect failed is
// never used again.
#include <stdio.h>

#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/repltables/include/repl_tables.h"

// Lends database connections to threads, one holder at a time. rdbm_repl_init must come first; a
// check-out then scans the entries under the mutex, connects an unused one if needed, or waits
// until a check-in wakes it. The bad and in_use flags with hdbc hold an entry's state: no hdbc and
// not bad means not yet connected. During an LDIF import the pool has no entries, and check-outs
// give null. Teardown frees the entries without waiting for holders, so all must be checked in by
// then.
void drop_kept(repl_kept_stmt& k) {
  drop_stmt(k.st);
  k.table[0] = 0;
  k.limit = 0;
}

int initialize_repl_db_conn(rdbminfo* ri, repl_db_conn_entry_t* e) {
  const char* db = (ri->dbalias && *ri->dbalias) ? ri->dbalias : ri->dbname;
  SQLHDBC h = 0;
  int rc = DBXAllocConnect(ri->henv, &h);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  // Wipes the whole entry, so call this only for one that holds no connection, statements or
  // buffers; they would be lost.
  memset(e, 0, sizeof *e);
  e->hdbc = h;
  // With autocommit off, work stays open until DBXTransact, which callers rely on to commit or
  // roll back several statements together.
  rc = DBXSetConnectOption(h, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  if (dbx_ok(rc)) rc = DBXSetConnectOption(h, SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED);
  if (dbx_ok(rc)) {
    if (ri->use_process_id)
      rc = DBXConnect(h, (SQLCHAR*)db, SQL_NTS, nullptr, 0, nullptr, 0);
    else
      rc = DBXConnect(h, (SQLCHAR*)db, SQL_NTS, (SQLCHAR*)ri->dbuserid, SQL_NTS, (SQLCHAR*)ri->dbuserpw, SQL_NTS);
  }
  if (!dbx_ok(rc)) {
    // The handle of a failed connect is released here: the entry stays
    // empty and its caller marks it bad.
    DBXFreeConnect(h);
    e->hdbc = 0;
    return dbx_to_ldap(rc);
  }
  return 0;
}

// Statements go before their connection, and the rollback before the disconnect, which an open
// transaction would make fail. The entry ends up bad even on success, so a check-out skips it.
int cleanup_repl_db_conn(repl_db_conn_entry_t* e) {
  if (!e) return 0;
  int result = 0;
  if (e->hdbc) {
    drop_stmt(e->status_insert);
    drop_stmt(e->status_update);
    drop_stmt(e->status_delete);
    for (repl_kept_stmt* k : {&e->chg_insert, &e->chg_list, &e->chg_count, &e->chg_min, &e->chg_delete}) drop_kept(*k);
    for (repl_kept_stmt& k : e->chg_data) drop_kept(k);
    free(e->dn_buf);
    free(e->data_buf);
    free(e->ctl_buf);
    free(e->r_dn);
    e->dn_buf = e->data_buf = e->ctl_buf = e->r_dn = nullptr;
    DBXTransact(0, e->hdbc, SQL_ROLLBACK);
    int rc = DBXDisconnect(e->hdbc);
    if (dbx_ok(rc)) {
      rc = DBXFreeConnect(e->hdbc);
      if (dbx_ok(rc)) e->hdbc = 0;
    }
    result = dbx_to_ldap(rc);
  }
  e->bad = 1;
  return result;
}

int initialize_repl_db_conns(_Backend* be, int n) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  pthread_mutex_init(&p->mutex, nullptr);
  pthread_cond_init(&p->cond, nullptr);
  // calloc leaves hdbc and bad at 0 in each entry, which is what lets a check-out connect the
  // later ones on demand. n must be at least 1, as entry 0 is connected right away.
  p->entries = static_cast<repl_db_conn_entry_t*>(calloc(n, sizeof(repl_db_conn_entry_t)));
  if (!p->entries) return RDBM_LDAP_NO_MEMORY;
  p->size = n;
  int rc = initialize_repl_db_conn(ri, &p->entries[0]);
  if (rc != 0) {
    cleanup_repl_db_conn(&p->entries[0]);
    return rc;
  }
  p->made++;
  return 0;
}

repl_db_conn_entry_t* checkout_repl_db_conn(rdbminfo* ri) {
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !p->entries) return nullptr;
  repl_db_conn_entry_t* got = nullptr;
  pthread_mutex_lock(&p->mutex);
  for (;;) {
    // Tells whether a live connection exists that a check-in could free. Without one, waiting
    // would not end.
    bool seen = false;
    for (int i = 0; i < p->size && !got; ++i) {
      repl_db_conn_entry_t* e = &p->entries[i];
      if (e->bad) continue;
      if (e->hdbc) {
        seen = true;
        if (!e->in_use) got = e;
        continue;
      }
      // A connect runs under the mutex: other check-outs wait meanwhile.
      if (initialize_repl_db_conn(ri, e) != 0) {
        e->bad = 1;
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "checkout_repl_db_conn: database connection for index=%d is bad\n", i);
        pthread_mutex_unlock(&p->mutex);
        // A failed connect ends this check-out at once, even if other entries are merely busy; the
        // next call skips the bad one.
        return nullptr;
      }
      p->made++;
      got = e;
    }
    if (got) break;
    if (!seen) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "checkout_repl_db_conn: All replica connections are bad.\n");
      break;
    }
    // After waking, the scan starts over, since another thread may have taken the entry first. A
    // thread that holds the sole usable entry and asks for a second waits here for itself.
    pthread_cond_wait(&p->cond, &p->mutex);
  }
  if (got) got->in_use = 1;
  pthread_mutex_unlock(&p->mutex);
  return got;
}

// Ends no transaction: commit or roll back first, or the next holder inherits the open work.
void checkin_repl_db_conn(rdbminfo* ri, repl_db_conn_entry_t* e) {
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p || !e) return;
  pthread_mutex_lock(&p->mutex);
  e->in_use = 0;
  pthread_cond_broadcast(&p->cond);
  pthread_mutex_unlock(&p->mutex);
}

int get_col_sizes(_Backend* be, SQLHDBC, const char*) {
  repl_db_conn_pool_t* p = repl_pool(rdbm_info(be));
  if (p) p->data_limit = p->control_limit = REPL_COL_LIMIT;
  return 0;
}

int get_max_tbl_changeid(_Backend* be, SQLHDBC hdbc, const char* table, const char* column, uint32_t* max) {
  rdbminfo* ri = rdbm_info(be);
  char sql[REPL_SQL_LEN];
  int n = snprintf(sql, sizeof sql, "SELECT MAX(%s) FROM %s.%s FOR FETCH ONLY", column, ri->schema, table);
  if (n < 0 || n >= (int)sizeof sql) return DBX_ERROR;
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!dbx_ok(rc)) return rc;
  SQLINTEGER v = 0, ind = 0;
  rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &v, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) {
    rc = DBXFetch(st);
    // MAX over an empty table gives a row with null, and max is then left untouched, so callers
    // set it beforehand.
    if (dbx_ok(rc) && ind != SQL_NULL_DATA) *max = (uint32_t)v;
  }
  DBXFreeStmt(st, SQL_DROP);
  return rc;
}

int repl_table_exists(rdbminfo* ri, SQLHDBC hdbc, const char* table, bool* exists) {
  *exists = false;
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!dbx_ok(rc)) return rc;
  rc = DBXTables(st, nullptr, 0, (SQLCHAR*)ri->schema, SQL_NTS, (SQLCHAR*)table, SQL_NTS, nullptr, 0);
  if (dbx_ok(rc)) {
    rc = DBXFetch(st);
    if (dbx_ok(rc)) *exists = true;
    // No row is the answer "not there", not a failure; exists is still false from the start.
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  }
  DBXFreeStmt(st, SQL_DROP);
  return rc;
}

int rdbm_repl_init(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return RDBM_LDAP_OTHER;
  if (ri->repl_pool) return 0;  // the host calls it once; a repeat keeps the pool
  auto* p = static_cast<repl_db_conn_pool_t*>(calloc(1, sizeof(repl_db_conn_pool_t)));
  if (!p) return RDBM_LDAP_NO_MEMORY;
  // Set before the connections are made, because initialize_repl_db_conns finds the pool through
  // ri. The failure path below takes it back, so a later call can start afresh.
  ri->repl_pool = p;
  SQLHDBC hdbc = 0;
  if (be->be_caller == BE_CALLER_LDIF_IMPORT) {
    if (!ri->connections || ri->nconnections < 1) return RDBM_LDAP_OTHER;
    hdbc = ri->connections[0].hdbc;
  } else {
    if (ri->repl_db_conns < 1) {
      ri->repl_db_conns = REPL_POOL_DEFAULT;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_repl_init: use %d database connections for the replication pool\n",
                 ri->repl_db_conns);
    }
    int rc = initialize_repl_db_conns(be, ri->repl_db_conns);
    if (rc != 0) {
      if (p->entries) {
        pthread_mutex_destroy(&p->mutex);
        pthread_cond_destroy(&p->cond);
      }
      free(p->entries);
      free(p);
      ri->repl_pool = nullptr;
      return rc;
    }
    // Entry 0 is used without a check-out, so this must finish before other threads use the pool.
    hdbc = p->entries[0].hdbc;
  }
  bool exists = false;
  int rc = repl_table_exists(ri, hdbc, "REPLSTATUS", &exists);
  int result = 0;
  if (dbx_ok(rc) && !exists) result = create_replstatus_tbl(be, hdbc);
  int trc = DBXTransact(ri->henv, hdbc, result ? SQL_ROLLBACK : SQL_COMMIT);
  if (result == 0) result = dbx_to_ldap(trc);
  return result;
}

int rdbm_repl_teardown(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  repl_db_conn_pool_t* p = repl_pool(ri);
  if (!p) return 0;
  if (p->entries) {
    for (int i = 0; i < p->size; ++i) cleanup_repl_db_conn(&p->entries[i]);
    free(p->entries);
    pthread_mutex_destroy(&p->mutex);
    pthread_cond_destroy(&p->cond);
  }
  free(p);
  ri->repl_pool = nullptr;
  return 0;
}
