// The environment and the connection pool on the real database: pool
// sizes, connection options, dead connections, the request context.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/tests/core_env.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

namespace {

using storetest::Backend;

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : db_("pool") { unsetenv("ODBCCONN"); }
  ~PoolTest() override { unsetenv("ODBCCONN"); }

  // The configured database of the store: the test's alias and user.
  void configure(Backend& be, bool badAlias = false) {
    rdbminfo* ri = be.ri();
    snprintf(ri->dbalias, RDBM_NAME_LEN + 1, "%s", badAlias ? "NOSUCHDB" : db_.alias());
    snprintf(ri->dbname, RDBM_NAME_LEN + 1, "%s", db_.dbname().c_str());
    snprintf(ri->dbuserid, sizeof ri->dbuserid, "%s", db_.user().c_str());
    snprintf(ri->dbuserpw, sizeof ri->dbuserpw, "%s", db_.password().c_str());
  }
 public:
  void configurePublic(Backend& be) { configure(be); }

 protected:
  // The pool of the configured store, opened as configuration opens it.
  void open(Backend& be, int running = 0) {
    configure(be);
    be.ri()->running = running;
    ASSERT_EQ(initialize_db(be.be()), 0);
    be.ri()->connected = 1;
  }
  // A statement on the entry's connection; its DBX result.
  int runOn(connection_entry* ce, const char* sql) {
    SQLHSTMT st = 0;
    int rc = DBXAllocStmt(ce->hdbc, &st);
    if (dbx_ok(rc)) rc = DBXExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
    DBXFreeStmt(st, SQL_DROP);
    DBXTransact(0, ce->hdbc, SQL_ROLLBACK);
    return rc;
  }

  wevtest::StoreDatabase db_;
};

TEST_F(PoolTest, ConfigurationPhaseOpensTwoConnections) {
  Backend be;
  configure(be);
  be.be()->be_first_rdbm = 1;
  be.be()->be_db_connections = 20;
  ASSERT_EQ(initialize_db(be.be()), 0);
  EXPECT_EQ(be.ri()->nconnections, 2);
  EXPECT_EQ(storetest::sessions(db_), 2);
  EXPECT_EQ(getenv("ODBCCONN"), nullptr);
  for (int i = 0; i < 2; ++i) {
    connection_entry& ce = be.ri()->connections[i];
    EXPECT_NE(ce.allOpInfo, nullptr);
    EXPECT_NE(ce.updateInfo, nullptr);
    EXPECT_EQ(ce.updateInfo->init_flag, 1);
    ASSERT_NE(ce.commonBuf, nullptr);
    EXPECT_EQ(ce.in_use + ce.dead + ce.stmt_count, 0);
    SQLUINTEGER autocommit = 1;
    SQLGetConnectOption(ce.hdbc, SQL_AUTOCOMMIT, &autocommit);
    EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
  }
  be.ri()->connected = 1;
  EXPECT_EQ(disconnect_db(be.ri(), 1), 0);
  EXPECT_EQ(be.ri()->connected, 0);
  EXPECT_TRUE(wevtest::waitFor([&] { return storetest::sessions(db_) == 0; })) << storetest::sessions(db_);
}

// Reconnecting opens the environment and the pool once; a disconnect that
// keeps the environment leaves it for the next reconnect.
TEST_F(PoolTest, ReconnectAndDisconnect) {
  Backend be;
  configure(be);
  ASSERT_EQ(reconnect_db(be.be()), 0);
  EXPECT_EQ(be.ri()->connected, 1);
  EXPECT_EQ(be.ri()->nconnections, 2);
  const SQLHENV henv = be.ri()->henv;
  ASSERT_EQ(reconnect_db(be.be()), 0);  // already connected: nothing new
  EXPECT_EQ(be.ri()->henv, henv);
  EXPECT_EQ(disconnect_db(be.ri(), 0), 0);
  EXPECT_EQ(be.ri()->connected, 0);
  EXPECT_EQ(be.ri()->connections, nullptr);
  EXPECT_EQ(be.ri()->henv, henv);
  EXPECT_EQ(SQLFreeEnv(henv), SQL_SUCCESS);
  be.ri()->henv = 0;
}

// The running server's directory back end: the configured count clamped to
// 5..50, and ODBCCONN kept when it holds 5 to the count, else replaced.
TEST_F(PoolTest, ServerPoolSizeAndOdbcconn) {
  struct Case {
    int configured;
    const char* odbcconn;  // null: unset
    int pool;
    const char* after;
  };
  const Case cases[] = {
      {3, nullptr, 5, "5"}, {3, "5", 5, "5"}, {10, "4", 10, "10"}, {10, "8", 10, "8"}, {12, "30", 12, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + " " + (c.odbcconn ? c.odbcconn : "-"));
    if (c.odbcconn)
      setenv("ODBCCONN", c.odbcconn, 1);
    else
      unsetenv("ODBCCONN");
    Backend be;
    configure(be);
    be.ri()->running = 1;
    be.be()->be_first_rdbm = 1;
    be.be()->be_db_connections = c.configured;
    ASSERT_EQ(initialize_db(be.be()), 0);
    be.ri()->connected = 1;
    EXPECT_EQ(be.ri()->nconnections, c.pool);
    EXPECT_EQ(be.be()->be_db_connections, c.pool);
    ASSERT_NE(getenv("ODBCCONN"), nullptr);
    EXPECT_STREQ(getenv("ODBCCONN"), c.after);
    // Running connections carry their entry-text buffer.
    EXPECT_EQ(be.ri()->connections[0].allOpInfo->d2e_result_size, static_cast<unsigned>(RDBM_RESULT_BUF));
  }
}

TEST_F(PoolTest, ClampedCountIsStoredEvenWhenNoConnectionCanBeMade) {
  Backend be;
  configure(be, true);
  be.ri()->running = 1;
  be.be()->be_first_rdbm = 1;
  be.be()->be_db_connections = 80;
  EXPECT_EQ(initialize_db(be.be()), 1);  // not even the first connection
  EXPECT_EQ(be.ri()->nconnections, 0);
  EXPECT_EQ(be.be()->be_db_connections, 50);
  EXPECT_STREQ(getenv("ODBCCONN"), "50");
}

TEST_F(PoolTest, NoscanOptionOnRequest) {
  setenv("QX7_NOSCAN", "on", 1);
  Backend be(BE_CALLER_BULKLOAD);
  configure(be);
  ASSERT_EQ(initialize_db(be.be()), 0);
  unsetenv("QX7_NOSCAN");
  SQLUINTEGER noscan = 0;
  ASSERT_EQ(SQLGetConnectOption(be.ri()->connections[0].hdbc, SQL_NOSCAN, &noscan), SQL_SUCCESS);
  EXPECT_EQ(noscan, SQL_NOSCAN_ON);
  be.ri()->connected = 1;
}

// A connection lost under a request is marked dead at its check-in and
// never handed out again; the others go on serving.
TEST_F(PoolTest, DeadConnectionIsNeverHandedOutAgain) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  connection_entry* top = getODBCConnectionForThread(ri, 1);
  EXPECT_EQ(top, &ri->connections[1]);
  ASSERT_TRUE(storetest::endSession(db_, storetest::backendPid(top->hdbc)));
  const int rc = runOn(top, "SELECT 1 FROM SYSORV.SYSTABLES FETCH FIRST 1 ROWS ONLY");
  EXPECT_EQ(rc, DBX_CONNECTION_LOST);
  give_connection_back_to_pool(ri, top, nullptr, nullptr, rc);
  EXPECT_EQ(top->dead, 1);
  for (int i = 0; i < 20; ++i) {
    connection_entry* ce = getODBCConnectionForThread(ri, i % 2);
    ASSERT_EQ(ce, &ri->connections[0]);
    EXPECT_TRUE(dbx_ok(runOn(ce, "SELECT 1 FROM SYSORV.SYSTABLES FETCH FIRST 1 ROWS ONLY")));
    give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  }
}

// When every connection is dead the server ends (status -1).
TEST_F(PoolTest, AllConnectionsDeadEndsTheProcess) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  // The child runs the test afresh, so that the process's exit handlers
  // (a cluster of its own, when run alone) are the child's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2; ++i) give_connection_back_to_pool(ri, getODBCConnectionForThread(ri, 0), nullptr, nullptr, 91);
        getODBCConnectionForThread(ri, 0);
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

// In a server the process does not end under its threads: the server is
// asked once to end with status 75, and every check-out fails meanwhile.
int g_endStatus = 0, g_endCalls = 0;
void recordEnd(int status, const char*) {
  g_endStatus = status;
  ++g_endCalls;
}

TEST_F(PoolTest, AllConnectionsDeadAsksTheServerToEnd) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        slapi_set_server_end_handler(recordEnd);
        for (int i = 0; i < 2; ++i) give_connection_back_to_pool(ri, getODBCConnectionForThread(ri, 0), nullptr, nullptr, 91);
        bool none = getODBCConnectionForThread(ri, 0) == nullptr && getODBCConnectionForThread(ri, 1) == nullptr;
        const char* cause = nullptr;
        bool recorded = slapi_server_end_status(&cause) == 75 && cause && strstr(cause, "database");
        _exit(none && recorded && g_endStatus == 75 && g_endCalls == 1 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// A failed statement goes into the database's log without its text (a
// search's statement can be long, its values a client's): every pooled
// session has log_min_error_statement at its highest level.
TEST_F(PoolTest, FailedStatementsStayOutOfTheDatabaseLog) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  for (int i = 0; i < ri->nconnections; ++i) {
    SQLHSTMT st = 0;
    char value[64] = "";
    SQLLEN len = 0;
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(ri->connections[i].hdbc, &st)));
    EXPECT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"SELECT current_setting('log_min_error_statement')", SQL_NTS)));
    EXPECT_TRUE(dbx_ok(DBXBindCol(st, 1, SQL_C_CHAR, value, sizeof value, &len)));
    EXPECT_TRUE(dbx_ok(DBXFetch(st)));
    DBXFreeStmt(st, SQL_DROP);
    DBXTransact(0, ri->connections[i].hdbc, SQL_ROLLBACK);
    EXPECT_STREQ(value, "panic") << "connection " << i;
  }
}

TEST_F(PoolTest, RequestContextByOperation) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  Connection conn;
  Operation op;
  _RDBMRequest req;

  for (int tag : {OP_TAG_SEARCH, OP_TAG_BIND, OP_TAG_COMPARE}) {
    op.o_tag = tag;
    ASSERT_EQ(FillRDBMRequest(&req, be.be(), &conn, &op), 1);
    EXPECT_EQ(req.hdbc_entry, nullptr) << tag;
  }
  // An update takes the top entry and keeps it on the client connection.
  op.o_tag = OP_TAG_MODIFY;
  ASSERT_EQ(FillRDBMRequest(&req, be.be(), &conn, &op), 1);
  EXPECT_EQ(req.hdbc_entry, &ri->connections[1]);
  EXPECT_EQ(conn.hdbc_entry, req.hdbc_entry);
  // A second update on the same client connection reuses it inside a
  // client transaction only; outside one it takes a connection of its own.
  Operation txn;
  txn.o_tag = OP_TAG_MODIFY;
  txn.o_txn = 1;
  _RDBMRequest again;
  ASSERT_EQ(FillRDBMRequest(&again, be.be(), &conn, &txn), 1);
  EXPECT_EQ(again.hdbc_entry, req.hdbc_entry);
  connection_entry* first = req.hdbc_entry;
  _RDBMRequest other;
  ASSERT_EQ(FillRDBMRequest(&other, be.be(), &conn, &op), 1);
  EXPECT_NE(other.hdbc_entry, first);
  give_connection_back_to_pool(ri, other.hdbc_entry, &conn, &other, 0);
  conn.hdbc_entry = first;
  give_connection_back_to_pool(ri, first, &conn, &req, 0);
  EXPECT_EQ(conn.hdbc_entry, nullptr);
  EXPECT_EQ(req.hdbc_entry, nullptr);

  // A search of a client connection with an open paged search gets the
  // paged search's connection, which stays the search's own (an update of
  // the client does not find it on the client connection).
  connection_entry* kept = getODBCConnectionForThread(ri, 0);
  PagedResults pr = {};
  pr.pr_connection_entry = kept;
  conn.c_paged = &pr;
  op.o_tag = OP_TAG_SEARCH;
  ASSERT_EQ(FillRDBMRequest(&req, be.be(), &conn, &op), 1);
  EXPECT_EQ(req.hdbc_entry, kept);
  EXPECT_EQ(conn.hdbc_entry, nullptr);
  conn.c_paged = nullptr;
  give_connection_back_to_pool(ri, kept, nullptr, nullptr, 0);

  EXPECT_EQ(FillRDBMRequest(&req, nullptr, &conn, &op), 0);
  EXPECT_EQ(FillRDBMRequest(&req, be.be(), &conn, nullptr), 0);
}

// An offline tool in transaction mode runs every update on one connection.
TEST_F(PoolTest, OfflineTransactionModeKeepsOneConnection) {
  Backend be(BE_CALLER_BULKLOAD);
  open(be);
  be.ri()->txn_flag = 1;
  Operation op;
  op.o_tag = OP_TAG_ADD;
  connection_entry* first = nullptr;
  for (int i = 0; i < 3; ++i) {
    Connection conn;
    _RDBMRequest req;
    ASSERT_EQ(FillRDBMRequest(&req, be.be(), &conn, &op), 1);
    if (!first) first = req.hdbc_entry;
    EXPECT_EQ(req.hdbc_entry, first);
    EXPECT_EQ(be.ri()->txn_conn, first);
  }
}

// Ten threads check connections out and in; none is lost, none is handed
// to two threads at once.
TEST_F(PoolTest, ConcurrentCheckOutsLoseNothing) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  std::atomic<int> holders[2] = {0, 0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        connection_entry* ce = getODBCConnectionForThread(ri, (t + i) % 2);
        const int idx = static_cast<int>(ce - ri->connections);
        if (holders[idx].fetch_add(1) != 0) overlap = true;
        holders[idx].fetch_sub(1);
        give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
  for (int i = 0; i < ri->nconnections; ++i) EXPECT_EQ(ri->connections[i].in_use, 0);
}

// A check-out that finds every pooled connection taken, and none given
// back, ends at its deadline with null (the request fails) instead of
// waiting for good; one given back in time is still taken.
TEST_F(PoolTest, CheckOutFromATakenPoolEndsAtItsDeadline) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  std::vector<connection_entry*> held;
  for (int i = 0; i < ri->nconnections; ++i) held.push_back(getODBCConnectionForThread(ri, 0));
  const int saved = g_pool_wait_seconds;
  g_pool_wait_seconds = 1;
  std::atomic<int> state{0};  // 1 null, 2 a connection
  std::thread waiter([&] {
    connection_entry* ce = getODBCConnectionForThread(ri, 0);
    state = ce ? 2 : 1;
    if (ce) give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  });
  EXPECT_TRUE(wevtest::waitFor([&] { return state != 0; })) << "the check-out did not end at its deadline";
  EXPECT_EQ(state.load(), 1);
  // Unblock a waiter that never ended, so the test itself ends.
  if (state == 0) give_connection_back_to_pool(ri, held.back(), nullptr, nullptr, 0), held.pop_back();
  waiter.join();
  // Waiting already or about to, the check-out takes the connection given
  // back well before its deadline.
  g_pool_wait_seconds = static_cast<int>(wevtest::scaled(std::chrono::seconds(30)).count());
  state = 0;
  std::atomic<bool> asking{false};
  std::thread second([&] {
    asking = true;
    connection_entry* ce = getODBCConnectionForThread(ri, 0);
    state = ce ? 2 : 1;
    if (ce) give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  });
  EXPECT_TRUE(wevtest::waitFor([&] { return asking.load(); }));
  give_connection_back_to_pool(ri, held.back(), nullptr, nullptr, 0);
  held.pop_back();
  second.join();
  EXPECT_EQ(state.load(), 2);
  for (auto* ce : held) give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  g_pool_wait_seconds = saved;
}

// A pool whose third connection is refused (the user may hold two) runs
// with the two it has; the failed entry leaves nothing behind.
TEST_F(PoolTest, PoolRunsWithTheConnectionsItGot) {
  const std::string role = "storeu" + std::to_string(getpid());
  ASSERT_TRUE(db_.psql("CREATE ROLE " + role + " LOGIN PASSWORD 'Pw1' CONNECTION LIMIT 2"));
  {
    Backend be;
    configure(be);
    snprintf(be.ri()->dbuserid, sizeof be.ri()->dbuserid, "%s", role.c_str());
    snprintf(be.ri()->dbuserpw, sizeof be.ri()->dbuserpw, "Pw1");
    be.ri()->running = 1;
    be.be()->be_first_rdbm = 1;
    be.be()->be_db_connections = 10;
    EXPECT_EQ(initialize_db(be.be()), 0);
    be.ri()->connected = 1;
    EXPECT_EQ(be.ri()->nconnections, 2);
    EXPECT_EQ(be.ri()->connections[2].hdbc, 0);
    EXPECT_EQ(be.ri()->connections[2].allOpInfo, nullptr);
    EXPECT_EQ(be.ri()->connections[2].updateInfo, nullptr);
  }
  db_.psql("DROP ROLE " + role);
}

// The server does not start while the bulk loader works on its database.
// The check runs once per process: the case runs in a process of its own
// and exits with 0 when the start was refused.
void loaderCase(const wevtest::StoreDatabase& db, PoolTest* t) {
  const wevtest::PgClusterFacts& f = db.cluster();
  // The loader's session outlasts the start (it is ended after it).
  const std::string sleepSql =
      "SELECT pg_sleep(" + std::to_string(wevtest::scaled(std::chrono::seconds(120)).count()) + ")";
  pid_t loader = fork();
  if (loader == 0) {
    setenv("PGAPPNAME", "massimport", 1);
    const std::string psql = f.binDir + "/psql";
    const std::string port = std::to_string(f.port);
    execl(psql.c_str(), "psql", "-q", "-h", f.socketDir.c_str(), "-p", port.c_str(), "-U", f.superuser.c_str(), "-d",
          db.dbname().c_str(), "-c", sleepSql.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string loaderSession =
      "FROM pg_stat_activity WHERE application_name = 'massimport' AND datname = current_database()";
  const bool seen = wevtest::waitFor([&] {
    auto rows = db.rows("SELECT count(*) " + loaderSession);
    return !rows.empty() && rows[0][0] == "1";
  });
  int rc = -1;
  {
    Backend be;
    t->configurePublic(be);
    rc = initialize_db(be.be());
    be.ri()->connected = 1;
  }
  kill(loader, SIGTERM);
  waitpid(loader, nullptr, 0);
  // Its session would sleep on without its client.
  db.psql("SELECT pg_terminate_backend(pid) " + loaderSession);
  exit(!seen ? 2 : rc == 80 ? 0 : 1);
}

TEST_F(PoolTest, ServerRefusesADatabaseTheLoaderUses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(loaderCase(db_, this), ::testing::ExitedWithCode(0), "");
}

// The entry-text buffer shrinks back at check-in once it grew past 32768.
TEST_F(PoolTest, CheckInShrinksAGrownResultBuffer) {
  Backend be;
  open(be, 1);
  rdbminfo* ri = be.ri();
  for (auto [size, after] : {std::pair{32768u, 32768u}, std::pair{32769u, 24005u}}) {
    connection_entry* ce = getODBCConnectionForThread(ri, 0);
    allOpStruct* a = ce->allOpInfo;
    a->d2e_result_buffer = static_cast<char*>(realloc(a->d2e_result_buffer, size));
    a->d2e_result_size = size;
    give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
    EXPECT_EQ(a->d2e_result_size, after);
    EXPECT_NE(a->d2e_result_buffer, nullptr);
  }
}

// A connection flagged for too many statement handles drops every
// prepared statement at its check-in and starts counting afresh.
TEST_F(PoolTest, FlaggedConnectionDropsItsStatementsAtCheckIn) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  connection_entry* ce = getODBCConnectionForThread(ri, 1);
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(ce->hdbc, &ce->updateInfo->desc_insert_stmt)));
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(ce->hdbc, &ce->allOpInfo->lookup_stmts[7])));
  const int before = ce->stmt_count;
  EXPECT_EQ(before, 2);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  EXPECT_NE(ce->updateInfo->desc_insert_stmt, 0);  // not flagged: kept
  ce = getODBCConnectionForThread(ri, 1);
  ce->allOpInfo->free_stmts_at_checkin = 1;
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  EXPECT_EQ(ce->updateInfo->desc_insert_stmt, 0);
  EXPECT_EQ(ce->allOpInfo->lookup_stmts[7], 0);
  EXPECT_EQ(ce->allOpInfo->free_stmts_at_checkin, 0);
  EXPECT_EQ(ce->stmt_count, 0);
}

// Closing a paged search returns its connection, whether or not its
// record is still on the back end's list.
TEST_F(PoolTest, PagedSearchCloseReturnsItsConnection) {
  Backend be;
  open(be);
  rdbminfo* ri = be.ri();
  Connection conn;
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    auto* pr = static_cast<PagedResults*>(calloc(1, sizeof(PagedResults)));
    pr->pr_cookie = strdup("cookie-1");
    pr->pr_filter_key = strdup("(cn=*)");
    pr->pr_be = be.be();
    pr->pr_conn = &conn;
    pr->pr_connection_entry = getODBCConnectionForConnection(ri, &conn, 0);
    conn.c_paged = pr;
    be.be()->be_total_paged_res = 1;
    be.be()->be_paged_results = listed ? pr : nullptr;
    paged_results_delete(pr);
    EXPECT_EQ(be.be()->be_total_paged_res, listed ? 0 : 1);
    EXPECT_EQ(be.be()->be_paged_results, nullptr);
    EXPECT_EQ(conn.c_paged, nullptr);
    EXPECT_EQ(conn.hdbc_entry, nullptr);
    EXPECT_EQ(ri->connections[0].in_use, 0);
    EXPECT_EQ(ri->connections[0].allOpInfo->page_state, 9);
  }
}

// Program mode 3 reads committed data; every other mode uncommitted.
TEST_F(PoolTest, IsolationByProgramMode) {
  for (auto [mode, isolation] : {std::pair{3, SQL_TXN_READ_COMMITTED}, std::pair{4, SQL_TXN_READ_UNCOMMITTED}}) {
    Backend be(static_cast<be_callers>(mode));
    open(be);
    SQLUINTEGER got = 0;
    ASSERT_EQ(SQLGetConnectOption(be.ri()->connections[0].hdbc, SQL_TXN_ISOLATION, &got), SQL_SUCCESS);
    EXPECT_EQ(got, isolation) << mode;
  }
}

// A check-out under a ReadOperation runs the connection's reads outside a
// transaction; the next check-out of it elsewhere (a write's) takes the
// reads back into the transaction, and a nested scope switched off wins.
TEST_F(PoolTest, ReadOperationSetsTheReadsOfItsCheckOuts) {
  Backend be(BE_CALLER_SERVER);
  open(be, 1);
  rdbminfo* ri = be.ri();
  auto reads = [](connection_entry* ce) {
    SQLUINTEGER v = 9;
    EXPECT_EQ(SQLGetConnectOption(ce->hdbc, SQL_ATTR_QX7_READS, &v), SQL_SUCCESS);
    return v;
  };
  connection_entry* ce = nullptr;
  {
    ReadOperation reading;
    ce = getODBCConnectionForThread(ri, 0);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(reads(ce), SQL_QX7_READS_ALONE);
    EXPECT_TRUE(dbx_ok(runOn(ce, "SELECT 1 FROM SYSORV.SYSTABLES FETCH FIRST 1 ROWS ONLY")));
    {
      ReadOperation writing(false);
      connection_entry* other = getODBCConnectionForThread(ri, 0);
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(reads(other), SQL_QX7_READS_IN_TXN);
      give_connection_back_to_pool(ri, other, nullptr, nullptr, 0);
    }
    give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  }
  connection_entry* again = getODBCConnectionForThread(ri, 0);
  ASSERT_EQ(again, ce);  // the first free one
  EXPECT_EQ(reads(again), SQL_QX7_READS_IN_TXN);
  give_connection_back_to_pool(ri, again, nullptr, nullptr, 0);
}

// The instance's directories join the search paths without an empty
// element (which would mean the current directory).
TEST(InstanceEnvironment, PathsGainTheInstanceDirectories) {
  const char* owner = "root";
  char* saved = getenv("PATH") ? strdup(getenv("PATH")) : nullptr;
  char* savedLd = getenv("LD_LIBRARY_PATH") ? strdup(getenv("LD_LIBRARY_PATH")) : nullptr;
  char* savedInst = getenv("QX7INSTANCE") ? strdup(getenv("QX7INSTANCE")) : nullptr;
  unsetenv("PATH");
  unsetenv("LD_LIBRARY_PATH");
  ASSERT_EQ(set_qx7_env(owner), 0);
  EXPECT_STREQ(getenv("QX7INSTANCE"), owner);
  EXPECT_STREQ(getenv("PATH"), "/root/qxhome/bin:/root/qxhome/adm:/root/qxhome/misc");
  char* start = get_fully_qualified_qx7start(owner);
  EXPECT_STREQ(start, "/root/qxhome/adm/qx7start");
  free(start);
  EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/root/qxhome/lib");
  setenv("PATH", "/usr/bin", 1);
  ASSERT_EQ(set_qx7_env(owner), 0);
  EXPECT_STREQ(getenv("PATH"), "/usr/bin:/root/qxhome/bin:/root/qxhome/adm:/root/qxhome/misc");
  EXPECT_EQ(set_qx7_env("nosuchuser"), 1);
  EXPECT_EQ(set_qx7_env(nullptr), 1);
  EXPECT_EQ(get_fully_qualified_qx7start("nosuchuser"), nullptr);
  if (saved) setenv("PATH", saved, 1);
  if (savedLd) setenv("LD_LIBRARY_PATH", savedLd, 1); else unsetenv("LD_LIBRARY_PATH");
  if (savedInst) setenv("QX7INSTANCE", savedInst, 1);
  free(saved);
  free(savedLd);
  free(savedInst);
}

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  FILE* f = fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
  chmod(path.c_str(), mode);
}

// A stopped instance (08001) is started by its start program, run once by
// its full path with no arguments and no shell, and the connection is made
// again; a start program that fails ends the connection attempt.
TEST_F(PoolTest, StoppedInstanceIsStartedOnceByItsProgram) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  const std::string dir = db_.instanceDir();
  box.run([&] {
    for (auto [name, rc] : {std::pair{"qxsa", 0}, std::pair{"qxsb", 3}}) {
      SCOPED_TRACE(name);
      const std::string home = dir + "/" + name;
      ASSERT_EQ(system(("useradd -M -d " + home + " " + name).c_str()), 0);
      for (const std::string& d : {home, home + "/qxhome", home + "/qxhome/adm", home + "/qxhome/cfg",
                                   home + "/qxhome/run"})
        mkdir(d.c_str(), 0755);
      writeText(dir + "/qx7/cfg/instances", std::string(name) + "\t" + home + "\n");
      writeText(home + "/qxhome/cfg/dbdir", "QXSDB\t" + db_.dbname() + "\tindirect\t\t/tmp\tserver\t1208\t\n");
      writeText(home + "/qxhome/adm/qx7start",
                "#!/bin/sh\necho \"$#\" >> " + home + "/started\ncp " + dir + "/home/qxhome/run/instance.state " +
                    home + "/qxhome/run/instance.state\nexit " + std::to_string(rc) + "\n",
                0755);
      setenv("QX7INSTANCE", name, 1);
      Backend be(BE_CALLER_BULKLOAD);
      configure(be);
      snprintf(be.ri()->dbalias, RDBM_NAME_LEN + 1, "QXSDB");
      be.ri()->dbinstance = strdup(name);
      EXPECT_EQ(initialize_db(be.be()), rc == 0 ? 0 : 1);
      EXPECT_EQ(be.ri()->nconnections, rc == 0 ? 2 : 0);
      EXPECT_EQ(wevtest::readFile(home + "/started"), "0\n");
      be.ri()->connected = 1;
    }
  });
}

}  // namespace
