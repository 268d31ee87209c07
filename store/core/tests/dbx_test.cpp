// The SQL access layer on real statements: the classification of the
// database's states, the error log, the statement map.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/tests/core_env.h"

namespace {

using storetest::Backend;
using storetest::Logs;

// Runs real SQL through the DBX calls and checks the result codes, their LDAP equivalents, the
// error log, bound parameters and the count of statement handles. The fixture opens two pooled
// connections with autocommit off; run() works on connection 0, and nothing is permanent until
// commit(). Connection 1 is the one whose session gets ended, and the one whose count must stay at
// zero while connection 0 fills up. Tests that look at the error log clear it just before the step
// they check, so that earlier statements cannot satisfy or spoil the check.
class DbxTest : public ::testing::Test {
 protected:
  DbxTest() : db_("dbx") { be_.connect(db_, 2); }

  SQLHDBC hdbc(int i = 0) const { return be_.ri()->connections[i].hdbc; }
  SQLHENV henv() const { return be_.ri()->henv; }

  // Prepares and runs one statement on connection 0; the DBX result of the
  // first failing step.
  int run(const std::string& sql) {
    SQLHSTMT st = 0;
    int rc = DBXAllocStmt(hdbc(), &st);
    if (!dbx_ok(rc)) return rc;
    rc = DBXExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS, 1);
    // The handle is dropped on failure too, which keeps the connection's statement count level,
    // and the result of the drop is ignored so that rc still tells how the SQL went.
    DBXFreeStmt(st, SQL_DROP);
    return rc;
  }
  int commit() { return DBXTransact(henv(), hdbc(), SQL_COMMIT); }

  // Members are destroyed in reverse order: the logs first, then the back end with its
  // connections, and the database object last, when nothing of the fixture uses it any more.
  wevtest::StoreDatabase db_;
  Backend be_;
  Logs logs_;
};

TEST_F(DbxTest, StatesClassifyAndOnlyTheLoggedOnesReachTheErrorLog) {
  ASSERT_EQ(run("CREATE TABLE T1 (EID INTEGER NOT NULL, V VARCHAR(20), PRIMARY KEY (EID))"), DBX_SUCCESS);
  ASSERT_EQ(run("CREATE INDEX T1I ON T1 (EID, V) MINPCTUSED 10 ALLOW REVERSE SCANS"), DBX_SUCCESS);
  ASSERT_EQ(run("INSERT INTO T1 (EID, V) VALUES (1, 'a')"), DBX_SUCCESS);
  // With autocommit off, a rollback after one of the failing cases would take the table, its index
  // and its row away if they were not committed here.
  ASSERT_EQ(commit(), DBX_SUCCESS);
  logs_.clearCli();

  // dbx is the code the layer returns, ldap what dbx_to_ldap makes of it. The two are checked
  // apart because several codes share an LDAP result: a missing table and an existing one both
  // become 1.
  struct Case {
    const char* sql;
    int dbx;
    int ldap;
    bool logged;
  };
  const Case cases[] = {
      // An existing index is success and never logged.
      {"CREATE INDEX T1I ON T1 (EID, V) MINPCTUSED 10 ALLOW REVERSE SCANS", DBX_INDEX_EXISTS, 0, false},
      // A duplicate key ends the reader at once, unlogged.
      {"INSERT INTO T1 (EID, V) VALUES (1, 'b')", DBX_DUPLICATE_KEY, 20, false},
      // A missing column or table: the same.
      {"SELECT NOSUCH FROM T1", DBX_OBJECT_NOT_FOUND, 1, false},
      {"SELECT EID FROM NOSUCHTABLE", DBX_OBJECT_NOT_FOUND, 1, false},
      // An existing table is not success and is logged.
      {"CREATE TABLE T1 (EID INTEGER)", DBX_TABLE_EXISTS, 1, true},
      // A state outside the table.
      {"SELEKT 1", DBX_ERROR, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    logs_.clearCli();
    int rc = run(c.sql);
    EXPECT_EQ(rc, c.dbx);
    EXPECT_EQ(dbx_to_ldap(rc), c.ldap);
    // Works in both directions: an unlogged case fails if anything at all is written, a logged one
    // if the file stays empty.
    EXPECT_EQ(!logs_.cli().empty(), c.logged) << logs_.cli();
  }
}

// A warning (01000, outside the table) before a lost-connection state:
// both records are logged, and the first classified one decides.
TEST_F(DbxTest, FirstClassifiedDiagnosticDecides) {
  ASSERT_TRUE(db_.psql(
      "CREATE FUNCTION warn_then_fail() RETURNS integer LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE WARNING 'first a warning'; RAISE EXCEPTION 'then the connection' USING ERRCODE = '08003'; "
      "RETURN 0; END $$"));
  logs_.clearCli();
  // The function is called once per selected row, so the statement needs a table that has at least
  // one. The exception is raised with 08003 but shows up in the log as 40003, so the searches
  // below use the translated state.
  EXPECT_EQ(run("SELECT warn_then_fail() FROM SYSORV.SYSTABLES FETCH FIRST 1 ROWS ONLY"), DBX_CONNECTION_LOST);
  const std::string log = logs_.cli();
  const size_t first = log.find("state = \"01000\"");
  const size_t second = log.find("state = \"40003\"");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  // Their positions in the text show that the records are logged in the order in which they were
  // reported, warning first.
  EXPECT_LT(first, second) << log;
}

TEST_F(DbxTest, ErrorLogLineFormat) {
  logs_.clearCli();
  ASSERT_EQ(run("SELEKT 1"), DBX_ERROR);
  const std::string log = logs_.cli();
  // regex_match has to cover the whole file, so exactly one line may be there. As "." does not
  // match a line break, the message itself must be on one line too.
  const std::regex line(
      R"(^\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\.native retcode = -?\d+; state = "42601"; message = ".*"\n$)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(DbxTest, ALostConnectionIsClassifiedAndLogged) {
  std::string pid;
  {
    SQLHSTMT st = 0;
    // The query must run on connection 1 itself, since pg_backend_pid() names the process of the
    // session that asks.
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(hdbc(1), &st)));
    ASSERT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"SELECT pg_backend_pid()", SQL_NTS)));
    SQLINTEGER v = 0, ind = 0;
    ASSERT_TRUE(dbx_ok(DBXBindCol(st, 1, SQL_C_LONG, &v, sizeof v, &ind)));
    ASSERT_EQ(DBXFetch(st), DBX_SUCCESS);
    pid = std::to_string(v);
    DBXFreeStmt(st, SQL_DROP);
    DBXTransact(henv(), hdbc(1), SQL_ROLLBACK);
  }
  ASSERT_TRUE(storetest::endSession(db_, pid));
  logs_.clearCli();
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc(1), &st);
  // The loss may surface when the handle is allocated or only when the statement runs; either is
  // accepted, as rc keeps the first failure.
  if (dbx_ok(rc)) rc = DBXExecDirect(st, (SQLCHAR*)"SELECT 1 FROM SYSORV.SYSTABLES", SQL_NTS);
  // If the allocation failed, st is still 0, the null handle, and dropping that is harmless
  // (NullArgumentsAndNullStatement checks it).
  DBXFreeStmt(st, SQL_DROP);
  EXPECT_EQ(rc, DBX_CONNECTION_LOST);
  EXPECT_EQ(dbx_to_ldap(rc), 91);
  EXPECT_NE(logs_.cli().find("state = \"40003\""), std::string::npos) << logs_.cli();
}

TEST_F(DbxTest, FailedCallWithoutDiagnosticsIsAnError) {
  // A handle that was never allocated: the call fails with no record.
  EXPECT_EQ(DBXExecute(987654), DBX_ERROR);
  EXPECT_EQ(DBXFetch(987654), DBX_ERROR);
}

TEST_F(DbxTest, TruncatedColumnIsReportedAndLogged) {
  ASSERT_EQ(run("CREATE TABLE T2 (V VARCHAR(40))"), DBX_SUCCESS);
  ASSERT_EQ(run("INSERT INTO T2 (V) VALUES ('a text longer than eight')"), DBX_SUCCESS);
  logs_.clearCli();
  SQLHSTMT st = 0;
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(hdbc(), &st)));
  ASSERT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"SELECT V FROM T2", SQL_NTS)));
  // Eight bytes hold seven characters and the terminating zero, while the stored text has 24, so
  // the fetch has to cut it.
  char buf[8];
  SQLINTEGER ind = 0;
  ASSERT_TRUE(dbx_ok(DBXBindCol(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind)));
  EXPECT_EQ(DBXFetch(st), DBX_TRUNCATED);
  DBXFreeStmt(st, SQL_DROP);
  EXPECT_NE(logs_.cli().find("state = \"01004\""), std::string::npos) << logs_.cli();
}

TEST_F(DbxTest, NullArgumentsAndNullStatement) {
  EXPECT_EQ(DBXAllocStmt(hdbc(), nullptr), DBX_NULL_ARGUMENT);
  EXPECT_EQ(DBXFreeStmt(SQL_NULL_HSTMT, SQL_DROP), DBX_SUCCESS);
  EXPECT_NE(logs_.debug().find("DBXAllocStmt input param phstmt is NULL"), std::string::npos);
}

// Quotes, backslashes, percent and underscore are data: converted for the
// database with their 240-byte prefix, bound, stored and read back byte
// for byte, and compared by equality, never as patterns.
TEST_F(DbxTest, ValuesAreBoundNeverPasted) {
  ASSERT_EQ(run("CREATE TABLE T3 (EID INTEGER NOT NULL, DN VARCHAR(1000), DN_TRUNC VARCHAR(240))"), DBX_SUCCESS);
  // Each value would do harm or match too much if it were pasted or used as a pattern: A_B as a
  // LIKE pattern would also match AXB, and the DROP TABLE value would close the string and the
  // statement. The last one is 3 + 250 + 7 = 260 bytes long, so it is the only one whose prefix
  // differs from the whole DN.
  const std::vector<std::string> values = {
      "CN=O'BRIEN,O=X", "CN=A\\2C B,O=X", "CN=100%,O=X", "CN=A_B,O=X", "CN=AXB,O=X",
      "CN=x'); DROP TABLE T3; --", "CN=" + std::string(250, '%') + "'\\_,O=X"};
  SQLHSTMT ins = 0;
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(hdbc(), &ins)));
  ASSERT_TRUE(dbx_ok(DBXPrepare(ins, (SQLCHAR*)"INSERT INTO T3 (EID, DN, DN_TRUNC) VALUES (?, ?, ?)", SQL_NTS)));
  for (size_t i = 0; i < values.size(); ++i) {
    SQLINTEGER eid = static_cast<SQLINTEGER>(i + 1);
    char dn[1001], trunc[RDBM_DN_TRUNC_LEN + 1];
    int dnlen = 0, tlen = 0;
    ASSERT_EQ(xlate_using_utf8toDB(values[i].c_str(), dn, &dnlen, trunc, &tlen), 0);
    // Binding stores addresses, and the values are read when the statement executes. The buffers
    // live only for one round of the loop, so all three parameters are bound again each time. The
    // null indicator means that character data ends at its zero byte.
    ASSERT_TRUE(dbx_ok(DBXBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr)));
    ASSERT_TRUE(dbx_ok(DBXBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1000, 0, dn, 0, nullptr)));
    ASSERT_TRUE(dbx_ok(DBXBindParameter(ins, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 240, 0, trunc, 0, nullptr)));
    ASSERT_EQ(DBXExecute(ins, 1), DBX_SUCCESS);
  }
  DBXFreeStmt(ins, SQL_DROP);
  // psql reads in a session of its own and sees only committed rows.
  ASSERT_EQ(commit(), DBX_SUCCESS);

  auto rows = db_.rows("SELECT eid, dn, dn_trunc FROM t3 ORDER BY eid");
  ASSERT_EQ(rows.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(rows[i][1], values[i]);
    // All values are ASCII, so the cut at 240 bytes never falls inside a character and a plain
    // substr gives the expected prefix.
    EXPECT_EQ(rows[i][2], values[i].substr(0, RDBM_DN_TRUNC_LEN));
  }

  SQLHSTMT sel = 0;
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(hdbc(), &sel)));
  ASSERT_TRUE(dbx_ok(DBXPrepare(sel, (SQLCHAR*)"SELECT EID FROM T3 WHERE DN = ? FOR FETCH ONLY", SQL_NTS)));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    char dn[1001];
    snprintf(dn, sizeof dn, "%s", values[i].c_str());
    ASSERT_TRUE(dbx_ok(DBXBindParameter(sel, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1000, 0, dn, 0, nullptr)));
    ASSERT_TRUE(dbx_ok(DBXExecute(sel)));
    SQLINTEGER eid = 0, ind = 0;
    ASSERT_TRUE(dbx_ok(DBXBindCol(sel, 1, SQL_C_LONG, &eid, sizeof eid, &ind)));
    ASSERT_EQ(DBXFetch(sel), DBX_SUCCESS);
    EXPECT_EQ(eid, static_cast<SQLINTEGER>(i + 1));
    EXPECT_EQ(DBXFetch(sel), DBX_NO_DATA);  // "_" and "%" matched nothing else
    // SQL_CLOSE ends the cursor but keeps the prepared statement for the next round; SQL_DROP
    // would free it.
    DBXFreeStmt(sel, SQL_CLOSE);
  }
  DBXFreeStmt(sel, SQL_DROP);
  // The table still being there with all its rows shows that the DROP TABLE text was stored as
  // data.
  EXPECT_EQ(db_.rows("SELECT count(*) FROM t3")[0][0], std::to_string(values.size()));
}

// Every statement of a pooled connection is counted; the 400th makes the
// next check-in drop them all; dropping one counts down.
TEST_F(DbxTest, FourHundredthHandleFlagsTheConnection) {
  connection_entry& ce = be_.ri()->connections[0];
  // Starts from the present count instead of assuming zero, so handles the connection already
  // holds are included in the 399.
  const int base = ce.stmt_count;
  std::vector<SQLHSTMT> handles;
  for (int i = base; i < 399; ++i) {
    SQLHSTMT st = 0;
    ASSERT_EQ(DBXAllocStmt(ce.hdbc, &st), DBX_SUCCESS);
    handles.push_back(st);
  }
  EXPECT_EQ(ce.stmt_count, 399);
  // At 399 the flag is still off; the next allocation alone must set it.
  EXPECT_EQ(ce.allOpInfo->free_stmts_at_checkin, 0);
  EXPECT_EQ(be_.ri()->connections[1].stmt_count, 0);
  SQLHSTMT st = 0;
  ASSERT_EQ(DBXAllocStmt(ce.hdbc, &st), DBX_SUCCESS);
  handles.push_back(st);
  EXPECT_EQ(ce.stmt_count, 400);
  EXPECT_EQ(ce.allOpInfo->free_stmts_at_checkin, 1);
  for (SQLHSTMT h : handles) ASSERT_EQ(DBXFreeStmt(h, SQL_DROP), DBX_SUCCESS);
  EXPECT_EQ(ce.stmt_count, base);
  // Dropping a handle must also remove it from the statement map, not just lower the count; with
  // all of them gone the map has no root.
  EXPECT_EQ(be_.ri()->stmt_map->root, nullptr);
}

// A thread that serves no back end still gets its statement, uncounted.
TEST_F(DbxTest, StatementOfAThreadWithoutBackendIsUncounted) {
  connection_entry& ce = be_.ri()->connections[0];
  const int before = ce.stmt_count;
  void* saved = pthread_getspecific(svrthread_key);
  // The layer finds its back end through this thread-specific pointer. It is put back right after
  // the call, before any check can fail, so the rest of the test and the fixture's teardown find
  // the back end again.
  pthread_setspecific(svrthread_key, nullptr);
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(ce.hdbc, &st);
  pthread_setspecific(svrthread_key, saved);
  EXPECT_TRUE(rc == DBX_SUCCESS_WITH_INFO || rc == DBX_SUCCESS) << rc;
  EXPECT_NE(st, 0);
  EXPECT_EQ(ce.stmt_count, before);
  // The handle was never counted, so it is released with the CLI call itself and not with the
  // layer's own, which counts down.
  EXPECT_EQ(SQLFreeStmt(st, SQL_DROP), SQL_SUCCESS);
}

// A code the table does not know, such as -999, becomes the general error 1, while 32 and 80 come
// back unchanged, so a value that is already an LDAP result can go through the function again.
TEST(DbxToLdap, Table) {
  const std::pair<int, int> cases[] = {
      {DBX_SUCCESS, 0},          {DBX_SUCCESS_WITH_INFO, 0}, {DBX_INDEX_EXISTS, 0},    {DBX_NO_DATA, 16},
      {DBX_ERROR, 1},            {DBX_NULL_ARGUMENT, 1},     {DBX_STILL_EXECUTING, 1}, {DBX_NEED_DATA, 1},
      {DBX_INTEGRITY, 1},        {DBX_NO_MEMORY, 90},        {DBX_TABLE_EXISTS, 1},    {DBX_CONNECT_FAILED, 1},
      {DBX_BUSY, 51},            {DBX_INDEX_NOT_FOUND, 1},   {DBX_PRIMARY_KEY_EXISTS, 1}, {DBX_NO_PRIMARY_KEY, 1},
      {DBX_OBJECT_NOT_FOUND, 1}, {DBX_TOO_COMPLEX, 92},      {DBX_DUPLICATE_KEY, 20},  {DBX_DUPLICATE_NAME, 1},
      {DBX_TIMEOUT, 3},          {DBX_CONNECTION_LOST, 91},  {DBX_DEADLOCK, 85},       {DBX_TRUNCATED, 1},
      {-999, 1},                 {0, 0},                     {32, 32},                 {80, 80},
  };
  for (auto [dbx, ldap] : cases) EXPECT_EQ(dbx_to_ldap(dbx), ldap) << dbx;
}

}  // namespace
