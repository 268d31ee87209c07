// The request context, check-out and check-in of pooled connections, and
// the per-connection statement records.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <initializer_list>
#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_misc.h"
#include "store/access/include/acl_tables.h"
#include "store/access/include/ppolicy.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/update/include/attr_values.h"
#include "store/search/include/filter_resolve.h"
#include "store/update/include/nested_groups.h"
#include "support/include/catmsg.h"

// Clearing the slot makes a second call harmless, which the clean-up routines rely on when they
// run at check-in and again at the end.
void drop_stmt(SQLHSTMT& slot) {
  if (slot != SQL_NULL_HSTMT) DBXFreeStmt(slot, SQL_DROP);
  slot = SQL_NULL_HSTMT;
}

// Releases the statements but keeps the struct and its buffers, so a pooled connection can go on
// and prepare anew.
void free_allOpStruct_stmt_handles(allOpStruct* a) {
  if (!a) return;
  for (SQLHSTMT& s : a->lookup_stmts) drop_stmt(s);
  a->cur_search_stmt = SQL_NULL_HSTMT;
  for (auto& c : a->search_stmt_cache) {
    // The text goes together with its statement, so no cache entry is left naming a statement that
    // is gone.
    free(c.text);
    c.text = nullptr;
    drop_stmt(c.stmt);
  }
  for (SQLHSTMT& s : a->search_stmts) drop_stmt(s);
  drop_stmt(a->page_stmt);
  a->page_slot = nullptr;
}

// Like its counterpart for allOpStruct, this leaves the struct usable; free_updateStruct goes on
// to release the memory.
void free_updateStruct_stmt_handles(updateStruct* u) {
  if (!u) return;
  for (SQLHSTMT* s : {&u->entry_insert_stmt, &u->desc_select_ancestors_stmt, &u->desc_insert_stmt,
                      &u->desc_delete_stmt, &u->entry_update_modifier_stmt, &u->entry_update_creator_stmt,
                      &u->entry_touch_stmt})
    drop_stmt(*s);
  for (auto& row : u->entry_rename_stmt)
    for (SQLHSTMT& s : row) drop_stmt(s);
  free_nestedGrp_stmt_handles(u->nested_grp);
  free_attr_stmt_trees(u);
  free_pwdStmt_handles(u->pwd_stmts);
}

// The statements go first, because their slots lie inside the struct that the last line frees.
void free_allOpStruct(allOpStruct* a) {
  if (!a) return;
  free_allOpStruct_stmt_handles(a);
  rdbm_search_state_free(a);
  free_pwdSearchAttrs(a->pwd_attrs);
  free(a->d2e_result_buffer);
  free(a->page_buf);
  free(a);
}

void free_updateStruct(updateStruct* u) {
  if (!u) return;
  free_updateStruct_stmt_handles(u);
  free_nestedGrpStruct(u->nested_grp);
  free_pwdStmtStruct(u->pwd_stmts);
  free(u->entrydata_buf);
  free(u->modifier_buf);
  free(u->creator_buf);
  free(u->create_ts);
  free(u->modify_ts);
  free(u);
}

// Sets these two fields and leaves the others as the caller prepared them. Returns 1 for null.
int init_updateStruct(updateStruct* u) {
  if (!u) return 1;
  u->init_flag = 1;
  u->peid_param = -1;
  return 0;
}

void free_commonBufStruct(commonBufStruct* c) {
  if (!c) return;
  free(c->dn);
  free(c->dn_trunc);
  free(c);
}

// The pointers are cleared because the entry itself outlives its records; a second call then finds
// nothing to free. Must run while the connection is still open, since it drops statements on it.
void free_connection_records(connection_entry& ce) {
  free_updateStruct(ce.updateInfo);
  free_allOpStruct(ce.allOpInfo);
  free_commonBufStruct(ce.commonBuf);
  free_aclStmtStruct(ce.aclStmts);
  ce.aclStmts = nullptr;
  ce.updateInfo = nullptr;
  ce.allOpInfo = nullptr;
  ce.commonBuf = nullptr;
}

int reset_d2e_result_buffer(connection_entry* ce, rdbminfo*) {
  allOpStruct* a = ce ? ce->allOpInfo : nullptr;
  // Buffers under the shrink limit are kept, so ordinary requests do not pay for a new allocation
  // at each check-in.
  if (!a || a->d2e_result_size < RDBM_RESULT_BUF_SHRINK) return DBX_SUCCESS;
  // Freed before the new one is allocated: the old contents are not needed, and the two never take
  // up memory together.
  free(a->d2e_result_buffer);
  a->d2e_result_size = RDBM_RESULT_BUF;
  a->d2e_result_buffer = static_cast<char*>(malloc(RDBM_RESULT_BUF));
  if (!a->d2e_result_buffer) {
    // Size and pointer must agree: no buffer, size 0.
    a->d2e_result_size = 0;
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - reset_d2e_result_buffer: dn2entry(malloc allOpInfo->d2e_result_buffer): failed!\n");
    return DBX_NO_MEMORY;
  }
  // The statements that read entries into the buffer bind it at their own
  // preparation; they are prepared again after a reset.
  drop_stmt(a->lookup_stmts[4]);
  drop_stmt(a->lookup_stmts[7]);
  return DBX_SUCCESS;
}

// Closes the cursors with SQL_CLOSE, which keeps the statements prepared for later use, unlike
// drop_stmt. The page buffer and the search state are released.
void do_page_state_cleanup_allOpInfo(allOpStruct* a) {
  if (!a) return;
  free(a->page_buf);
  a->page_buf = nullptr;
  if (a->page_stmt) DBXFreeStmt(a->page_stmt, SQL_CLOSE);
  if (a->page_slot && *a->page_slot) DBXFreeStmt(*a->page_slot, SQL_CLOSE);
  if (a->cur_search_stmt) DBXFreeStmt(a->cur_search_stmt, SQL_CLOSE);
  rdbm_search_state_free(a);
  a->page_state = 9;
}

namespace {

// True when every pooled connection is dead: the server is asked to end
// (the caller fails its operation). exit() from a worker thread would run
// the process's destructors under the other threads and abort; without a
// server in the process (a tool) it is still the way out.
bool stop_when_all_dead(rdbminfo* ri) {
  // One living connection is enough to go on waiting, even if it is in use now.
  for (int i = 0; i < ri->nconnections; ++i)
    if (!ri->connections[i].dead) return false;
  static std::atomic<bool> reported{false};
  // exchange lets only the first thread through, so the message appears once however many threads
  // find the pool dead.
  if (!reported.exchange(true)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - getODBCConnectionForThread: All %d connections have been terminated - server shutting down...\n",
               ri->nconnections);
    PrintMessage(2, 8, 45);
  }
  const std::string cause = "all " + std::to_string(ri->nconnections) + " connections to the database are lost";
  if (!slapi_end_server(SLAPI_END_DATABASE_LOST, cause.c_str())) exit(-1);
  pthread_cond_broadcast(&ri->conn_cond);  // the other waiters fail too
  return true;
}

thread_local _Backend* t_nested_be = nullptr;  // see NestedCheckout
thread_local bool t_read_operation = false;    // see ReadOperation

// The checked-out connection's reads as the thread's request wants them.
connection_entry* with_read_mode(connection_entry* ce) {
  // The option is set only when it differs from what the connection has. reads_alone changes only
  // after success, so a failed attempt is made again at the next check-out. A null ce passes
  // straight through.
  const int want = t_read_operation ? 1 : 0;
  if (ce && ce->reads_alone != want &&
      dbx_ok(DBXSetConnectOption(ce->hdbc, SQL_ATTR_QX7_READS, want ? SQL_QX7_READS_ALONE : SQL_QX7_READS_IN_TXN)))
    ce->reads_alone = want;
  return ce;
}

// A connection made beyond the pool for a nested check-out: it is not one
// of the pool's entries.
bool beyond_pool(const rdbminfo* ri, const connection_entry* ce) {
  // Compared as integers, because ordering pointers that do not belong to the same array is not
  // defined by the language. The range is half open: the address just past the last entry is
  // already outside.
  const auto at = reinterpret_cast<uintptr_t>(ce), first = reinterpret_cast<uintptr_t>(ri->connections);
  return at < first || at >= first + sizeof(connection_entry) * static_cast<size_t>(ri->nconnections);
}

// The new entry starts zeroed, so a failed set-up can be undone by the same release routines,
// whatever part of it was reached. The caller gets an entry marked in use, or null.
connection_entry* connection_beyond_pool(rdbminfo* ri, _Backend* be) {
  auto* ce = static_cast<connection_entry*>(calloc(1, sizeof(connection_entry)));
  if (!ce) return nullptr;
  if (establish_connection_entry(ce, ri, be) == 0) {
    ce->in_use = 1;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "getODBCConnectionForThread: pool taken, nested check-out makes hdbc=0x%x\n",
               ce->hdbc);
    return ce;
  }
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getODBCConnectionForThread: no connection for a nested check-out.\n");
  free_connection_records(*ce);
  // The set-up may have failed before there was a handle.
  if (ce->hdbc != SQL_NULL_HDBC) {
    DBXDisconnect(ce->hdbc);
    DBXFreeConnect(ce->hdbc);
  }
  free(ce);
  return nullptr;
}

void close_beyond_pool(rdbminfo* ri, connection_entry* ce) {
  // Ends the transaction first; then the statements go with the records, then the connection, and
  // the entry last, since each step still needs what the next one removes.
  DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK);  // it only read
  free_connection_records(*ce);
  DBXDisconnect(ce->hdbc);
  DBXFreeConnect(ce->hdbc);
  free(ce);
}

// Work before a connection goes back: a grown result buffer shrinks, and
// a connection with too many statement handles drops them all.
void prepare_checkin(connection_entry* ce, rdbminfo* ri) {
  // Runs before the pool's mutex is taken: the entry is still marked in use, so no other thread
  // touches it, and the driver calls do not hold up other check-outs.
  reset_d2e_result_buffer(ce, ri);
  // The flag lives in allOpInfo but covers the update statements as well.
  if (ce->allOpInfo && ce->allOpInfo->free_stmts_at_checkin == 1) {
    free_allOpStruct_stmt_handles(ce->allOpInfo);
    free_updateStruct_stmt_handles(ce->updateInfo);
    ce->allOpInfo->free_stmts_at_checkin = 0;
  }
}

}  // namespace

// Upper limit, in seconds, for the whole wait of one check-out.
int g_pool_wait_seconds = 30;

// Mode 1 searches from the last entry down, other modes from the first up: with four entries, 3 2
// 1 0 against 0 1 2 3. The caller owns the entry until it gives it back. Null means that the wait
// ran out, all connections are dead, or a nested connection could not be made.
connection_entry* getODBCConnectionForThread(rdbminfo* ri, int mode) {
  struct timespec deadline = {0, 0};
  pthread_mutex_lock(&ri->conn_mutex);
  for (;;) {
    const int n = ri->nconnections;
    for (int k = 0; k < n; ++k) {
      const int i = mode == 1 ? n - 1 - k : k;
      connection_entry& ce = ri->connections[i];
      // A dead entry keeps in_use set, so this test alone also passes over the dead ones.
      if (ce.in_use == 0) {
        ce.in_use = 1;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "getODBCConnectionForThread: checked out connection=%d hdbc=0x%x\n", i,
                   ce.hdbc);
        pthread_mutex_unlock(&ri->conn_mutex);
        // Called after the unlock: the entry is already this thread's, and the driver call need
        // not hold the mutex.
        return with_read_mode(&ce);
      }
    }
    // A nested check-out does not wait, since its own thread may hold the connection it would be
    // waiting for.
    if (t_nested_be && rdbm_info(t_nested_be) == ri) {
      pthread_mutex_unlock(&ri->conn_mutex);
      return with_read_mode(connection_beyond_pool(ri, t_nested_be));
    }
    if (stop_when_all_dead(ri)) {
      pthread_mutex_unlock(&ri->conn_mutex);
      return nullptr;
    }
    // A check-out that finds the pool taken waits a bounded time: the
    // holders may be clients that never come back (an open paged search),
    // and the request then fails (80) instead of holding its thread for good.
    if (deadline.tv_sec == 0) {
      // Set once, at the first wait. Later wake-ups keep the same deadline, so losing the race for
      // a freed entry does not start the time again. CLOCK_REALTIME is the clock
      // pthread_cond_timedwait uses by default.
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += g_pool_wait_seconds;
    }
    // Any other return goes round the loop and searches again, because a wake-up does not promise
    // a free entry.
    if (pthread_cond_timedwait(&ri->conn_cond, &ri->conn_mutex, &deadline) == ETIMEDOUT) {
      pthread_mutex_unlock(&ri->conn_mutex);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getODBCConnectionForThread: no pooled connection within %d s.\n",
                 g_pool_wait_seconds);
      return nullptr;
    }
  }
}

// Saves the previous backend and puts it back at the end, so these scopes can lie inside one
// another. They affect only the thread that creates them.
NestedCheckout::NestedCheckout(_Backend* be) : saved_(t_nested_be) { t_nested_be = be; }
NestedCheckout::~NestedCheckout() { t_nested_be = saved_; }

// Applies to check-outs made during its life; a connection already checked out keeps its mode.
ReadOperation::ReadOperation(bool on) : saved_(t_read_operation) { t_read_operation = on; }
ReadOperation::~ReadOperation() { t_read_operation = saved_; }

// conn->hdbc_entry is overwritten even with null, so a failed check-out leaves no old entry
// behind.
connection_entry* getODBCConnectionForConnection(rdbminfo* ri, Connection* conn, int mode) {
  connection_entry* ce = getODBCConnectionForThread(ri, mode);
  if (conn) conn->hdbc_entry = ce;
  return ce;
}

// Clears the references to the entry before it goes back, so that neither the client connection
// nor the request can use it once another thread has it. ce must not be used after this call.
void give_connection_back_to_pool(rdbminfo* ri, connection_entry* ce, Connection* conn, _RDBMRequest* req, int rc) {
  if (!ce) return;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "give_connection_back_to_pool: check in hdbc=0x%x\n", ce->hdbc);
  // The client may by now refer to a different entry, which must stay.
  if (conn && conn->hdbc_entry == ce) conn->hdbc_entry = nullptr;
  if (req) req->hdbc_entry = nullptr;
  // Such an entry is closed and freed, with no waiter to wake, since it never belonged to the
  // pool.
  if (beyond_pool(ri, ce)) return close_beyond_pool(ri, ce);
  prepare_checkin(ce, ri);
  pthread_mutex_lock(&ri->conn_mutex);
  // A lost connection is marked dead and stays in use, which keeps it from being handed out again.
  if (rc == DBX_CONNECTION_LOST || rc == 91)
    ce->dead = 1;
  else
    ce->in_use = 0;
  // Sent for a dead entry too: the waiters must look again, as this may have been the last living
  // connection.
  pthread_cond_broadcast(&ri->conn_cond);
  pthread_mutex_unlock(&ri->conn_mutex);
}

// For work with no client connection or request. It takes no result code, so a pooled entry always
// goes back as free.
void give_thread_connection_back_to_pool(rdbminfo* ri, connection_entry* ce) {
  if (!ce) return;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Entering give_thread_connection_back_to_pool for hdbc = %d\n", ce->hdbc);
  if (beyond_pool(ri, ce)) return close_beyond_pool(ri, ce);
  prepare_checkin(ce, ri);
  pthread_mutex_lock(&ri->conn_mutex);
  ce->in_use = 0;
  pthread_cond_broadcast(&ri->conn_cond);
  pthread_mutex_unlock(&ri->conn_mutex);
}

// Ends a paged search: takes it off the backend's list, gives back the connection its pages were
// read on, and clears the client's reference before the memory goes.
void paged_results_delete(PagedResults* pr) {
  if (!pr) return;
  _Backend* be = pr->pr_be;
  if (be) {
    // p points at the link itself, so removing the first item needs no special case.
    for (PagedResults** p = reinterpret_cast<PagedResults**>(&be->be_paged_results); *p; p = &(*p)->pr_next) {
      if ((*p)->pr_cookie && pr->pr_cookie && strcmp((*p)->pr_cookie, pr->pr_cookie) == 0) {
        *p = (*p)->pr_next;
        --be->be_total_paged_res;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "paged_results_delete:  be->be_total_paged_res--, cookie is %s\n",
                   pr->pr_cookie);
        break;
      }
    }
  }
  if (auto* ce = static_cast<connection_entry*>(pr->pr_connection_entry)) {
    // Cursors left open would be passed on to the next holder of the connection.
    do_page_state_cleanup_allOpInfo(ce->allOpInfo);
    give_connection_back_to_pool(rdbm_info(be), ce, pr->pr_conn, nullptr, 0);
  }
  if (pr->pr_conn) pr->pr_conn->c_paged = nullptr;
  free(pr->pr_filter_key);
  free(pr->pr_cookie);
  free(pr);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "paged_results_delete: paged results info and database connection freed\n");
}

// Returns 1 for success and 0 for failure, the reverse of most functions here. Searches, binds and
// compares succeed without a check-out; other operations need a connection before they start.
int FillRDBMRequest(_RDBMRequest* req, _Backend* be, Connection* conn, Operation* op) {
  if (!req || !be || !be->be_private || !op) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - FillRDBMRequest failed, null input parm: be=%p, be->be_private=%p, conn=%p, op=%p\n",
               static_cast<void*>(be), be ? be->be_private : nullptr, static_cast<void*>(conn),
               static_cast<void*>(op));
    return 0;
  }
  rdbminfo* ri = rdbm_info(be);
  req->be = be;
  req->conn = conn;
  req->op = op;
  req->dyngroup_lock_count = 0;
  // Cleared first, so the operations that return early below do not carry over an entry from
  // earlier use.
  req->hdbc_entry = nullptr;
  switch (op->o_tag) {
    case OP_TAG_SEARCH: {
      // A paged search reads on the connection its first page kept; it
      // stays the search's own, never the client connection's, so that an
      // update on the same client cannot take it.
      auto* pr = conn ? static_cast<PagedResults*>(conn->c_paged) : nullptr;
      // Without a kept connection the entry stays null, and the search still counts as prepared.
      if (pr && pr->pr_connection_entry) req->hdbc_entry = static_cast<connection_entry*>(pr->pr_connection_entry);
      return 1;
    }
    case OP_TAG_BIND:
    case OP_TAG_COMPARE: return 1;
    default: break;
  }
  // The flag comes from rdbm_set_transaction_flag. The shared connection stays in ri->txn_conn
  // across requests, so their changes fall into one transaction.
  if (ri->txn_flag && be->be_caller != BE_CALLER_SERVER) {
    // Checked out by the first request that needs it. If that fails the field stays null, and the
    // next request tries again.
    if (!ri->txn_conn) ri->txn_conn = getODBCConnectionForConnection(ri, conn, 1);
    req->hdbc_entry = ri->txn_conn;
  } else if (conn && conn->hdbc_entry && op->o_txn) {
    // Only a client transaction keeps its database connection between
    // requests.
    req->hdbc_entry = static_cast<connection_entry*>(conn->hdbc_entry);
  } else {
    // Updates search the pool from its last entry down.
    req->hdbc_entry = getODBCConnectionForConnection(ri, conn, 1);
  }
  // One test for all three branches: a failed check-out, or an entry without a handle.
  if (!req->hdbc_entry || req->hdbc_entry->hdbc == SQL_NULL_HDBC) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - FillRDBMRequest failed.\n");
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "FillRDBMRequest: using hdbc=0x%x\n", req->hdbc_entry->hdbc);
  return 1;
}
