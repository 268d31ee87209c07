/*
 * pool.h - the database environment, the connection pool and the request
 * context.
 *
 * The store opens one CLI environment and a fixed array of connections at
 * configuration time. Updates take their connection at once, from the top
 * of the pool; searches take theirs at their first statement, from the
 * bottom; bind and compare start without one. A connection found lost is
 * marked dead and never handed out again; when every connection is dead
 * the server stops.
 */
#ifndef WEV_STORE_CORE_POOL_H
#define WEV_STORE_CORE_POOL_H

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// ---- Environment and connections ----
int set_qx7_env(const char* instance);
// The instance's start program by its full path (allocated), or null.
char* get_fully_qualified_qx7start(const char* instance);
int initialize_db(_Backend* be);
int establish_connection_entry(connection_entry* ce, rdbminfo* ri, _Backend* be);
int reestablish_connection_entry(rdbminfo* ri, connection_entry* ce, _Backend* be);

WEV_EXTERN_C_BEGIN
WEV_EXPORT int initialize_odbc_conn(_Backend* be);
WEV_EXPORT int reconnect_db(_Backend* be);
WEV_EXPORT int disconnect_db(rdbminfo* ri, int free_env);
WEV_EXTERN_C_END

// ---- Request context and check-out/in ----
WEV_EXTERN_C_BEGIN
WEV_EXPORT int FillRDBMRequest(_RDBMRequest* req, _Backend* be, Connection* conn, Operation* op);
WEV_EXPORT connection_entry* getODBCConnectionForThread(rdbminfo* ri, int mode);
WEV_EXPORT connection_entry* getODBCConnectionForConnection(rdbminfo* ri, Connection* conn, int mode);
WEV_EXPORT void give_connection_back_to_pool(rdbminfo* ri, connection_entry* ce, Connection* conn,
                                             _RDBMRequest* req, int rc);
WEV_EXPORT void give_thread_connection_back_to_pool(rdbminfo* ri, connection_entry* ce);
// How long a check-out waits for a pooled connection when all are taken
// (30 s); then it gives null.
WEV_EXPORT extern int g_pool_wait_seconds;
WEV_EXTERN_C_END

// While one lives on a thread, a check-out there from be's pool that
// finds every pooled connection taken makes a connection of its own
// instead of waiting, closed again when it is given back: the thread
// already holds a pooled connection that it gives back only after the
// nested operation (an internal search run while a request is under way),
// so with every pooled connection held that way no one would give one
// back. Null from the check-out when that connection cannot be made.
class NestedCheckout {
 public:
  explicit NestedCheckout(_Backend* be);
  ~NestedCheckout();
  NestedCheckout(const NestedCheckout&) = delete;
  NestedCheckout& operator=(const NestedCheckout&) = delete;

 private:
  _Backend* saved_;
};

// While one lives on a thread (a request that only reads, outside an LDAP
// transaction: a search, a bind that writes no policy state), the
// connections checked out there run their reads outside a database
// transaction (libqx7's SQL_ATTR_QX7_READS): a one-statement read costs
// the database one command, not BEGIN, the statement and ROLLBACK. A write
// among them still begins a transaction, as always. Check-outs elsewhere
// keep every read inside the transaction.
class ReadOperation {
 public:
  explicit ReadOperation(bool on = true);
  ~ReadOperation();
  ReadOperation(const ReadOperation&) = delete;
  ReadOperation& operator=(const ReadOperation&) = delete;

 private:
  bool saved_;
};

int reset_d2e_result_buffer(connection_entry* ce, rdbminfo* ri);
void do_page_state_cleanup_allOpInfo(allOpStruct* a);
void paged_results_delete(PagedResults* pr);

// ---- The per-connection records ----
void free_allOpStruct_stmt_handles(allOpStruct* a);
void free_updateStruct_stmt_handles(updateStruct* u);
void free_allOpStruct(allOpStruct* a);
void free_updateStruct(updateStruct* u);
int init_updateStruct(updateStruct* u);
void free_commonBufStruct(commonBufStruct* c);
// The three records of a pooled connection (its statements included).
void free_connection_records(connection_entry& ce);

// Drops a statement (null tolerated) and clears its slot.
void drop_stmt(SQLHSTMT& slot);

#endif
