/*
 * cache_test.cpp - translations kept by text, and the prepared statements
 * a connection keeps on the server: eviction, use from many threads,
 * table changes between uses, and a lost connection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/qx7/src/internal.h"
#include "platform/qx7/src/plan_cache.h"
#include "platform/qx7/tests/qx7_test_env.h"

using namespace qx7test;

namespace {

#define SOK(call, h) ASSERT_EQ((call), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, h)

std::string text(int i) { return "SELECT EID FROM T" + std::to_string(i) + " WHERE EID = ? FOR FETCH ONLY"; }

TEST(PlanCache, KeepsTheRecentlyUsedAndTranslatesTheEvictedAgain) {
  qx7::PlanCache cache(1, 3, 1000);
  auto a = cache.get(text(1), false), b = cache.get(text(2), false), c = cache.get(text(3), false);
  EXPECT_EQ(cache.get(text(1), false), a);  // a hit hands out the kept plan; text 2 is now the oldest
  auto d = cache.get(text(4), false);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get(text(1), false), a);
  EXPECT_EQ(cache.get(text(3), false), c);
  EXPECT_EQ(cache.get(text(4), false), d);
  auto b2 = cache.get(text(2), false);  // evicted: translated again, to the same
  EXPECT_NE(b2, b);
  EXPECT_TRUE(*b2 == *b);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_NE(cache.get(text(1), false), a);  // the oldest when text 2 came back
}

// The escape-clause option is part of the key; failures are kept like any
// translation; texts beyond the size limit are translated each time.
TEST(PlanCache, KeysOnTheEscapeOptionKeepsFailuresAndSkipsLongTexts) {
  qx7::PlanCache cache(4, 8, 200);
  const std::string longText = "SELECT EID FROM T WHERE CN IN ('" + std::string(300, 'x') + "')";
  struct Case {
    std::string text;
    bool noscan;
    bool kept;
  };
  const Case cases[] = {
      {"SELECT {fn UCASE(CN)} FROM T", false, true},
      {"SELECT {fn UCASE(CN)} FROM T", true, true},
      {"SELECT 'unterminated FROM T", false, true},
      {"SELECT 1 FROM T; SELECT 2 FROM T", false, true},
      {"", false, true},
      {longText, false, false},
  };
  for (const Case& k : cases) {
    auto first = cache.get(k.text, k.noscan);
    auto again = cache.get(k.text, k.noscan);
    EXPECT_TRUE(*first == qx7::translate(k.text, k.noscan)) << k.text;
    EXPECT_TRUE(*again == *first) << k.text;
    EXPECT_EQ(again == first, k.kept) << k.text;
  }
  EXPECT_NE(cache.get(cases[0].text, false)->sql, cache.get(cases[1].text, true)->sql);
  EXPECT_FALSE(cache.get(cases[2].text, false)->error.empty());
}

// Threads look up and add at once while the cache, smaller than the set of
// texts, evicts all the time: every plan handed out is the text's own.
TEST(PlanCache, ThreadsShareItWhileItEvicts) {
  constexpr int kTexts = 64, kThreads = 8, kRounds = 3000;
  std::vector<std::string> texts;
  std::vector<qx7::Plan> expected;
  for (int i = 0; i < kTexts; ++i) {
    texts.push_back(i % 7 == 0 ? "SELECT 'broken" + std::to_string(i) : text(i));
    expected.push_back(qx7::translate(texts.back(), false));
  }
  qx7::PlanCache cache(4, 6, 1000);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Some texts often (hits), the others now and then (misses).
        const int i = r % 3 == 0 ? (r * 7 + t) % kTexts : (r + t) % 5;
        auto p = cache.get(texts[static_cast<size_t>(i)], false);
        if (!(*p == expected[static_cast<size_t>(i)])) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.size(), 24u);
}

class KeptStatements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new TestDatabase("kept"); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static TestDatabase* db_;
};
TestDatabase* KeptStatements::db_ = nullptr;

// The texts of the statements the session has prepared on the server.
std::vector<std::string> serverStatements(Session& s) {
  std::vector<std::string> out;
  SQLHSTMT h = s.stmt();
  EXPECT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT statement FROM pg_prepared_statements", SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, h);
  char buf[2048];
  SQLINTEGER ind = 0;
  SQLBindCol(h, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
  while (SQLFetch(h) == SQL_SUCCESS) out.push_back(buf);
  SQLFreeStmt(h, SQL_DROP);
  return out;
}

// Prepares sql on a new handle, runs it with one integer marker and
// returns its first row ("" for none); the handle is freed.
std::string prepareAndRun(Session& s, const std::string& sql, SQLINTEGER key, std::string* diag = nullptr) {
  SQLHSTMT h = s.stmt();
  std::string row;
  SQLRETURN rc = SQLPrepare(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
  SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  if (rc == SQL_SUCCESS) rc = SQLExecute(h);
  if (rc == SQL_SUCCESS && SQLFetch(h) == SQL_SUCCESS) row = rowText(h);
  if (rc != SQL_SUCCESS) row = "error " + firstState(SQL_HANDLE_STMT, h);
  if (diag) *diag = diagnostics(SQL_HANDLE_STMT, h);
  SQLFreeStmt(h, SQL_DROP);
  return row;
}

TEST_F(KeptStatements, HandlesPreparingOneTextShareItsServerStatement) {
  Session s;
  ASSERT_EQ(s.exec("CREATE TABLE SHARED (EID INTEGER, CN VARCHAR(20))"), SQL_SUCCESS);
  ASSERT_EQ(s.exec("INSERT INTO SHARED VALUES (1, 'one'), (2, 'two'), (3, 'three')"), SQL_SUCCESS);
  const char* sql = "SELECT EID, CN FROM SHARED WHERE EID >= ? ORDER BY EID FOR FETCH ONLY";
  const char* const names[] = {"one", "two", "three"};
  for (SQLINTEGER key = 1; key <= 3; ++key)
    EXPECT_EQ(prepareAndRun(s, sql, key), std::to_string(key) + "|" + names[key - 1]);
  EXPECT_EQ(serverStatements(s).size(), 1u);
  // Two handles of the text open at once read their own rows, interleaved.
  SQLHSTMT a = s.stmt(), b = s.stmt();
  SQLINTEGER ka = 1, kb = 2;
  SOK(SQLPrepare(a, (SQLCHAR*)sql, SQL_NTS), a);
  SOK(SQLPrepare(b, (SQLCHAR*)sql, SQL_NTS), b);
  SQLSMALLINT cols = 0;
  SOK(SQLNumResultCols(b, &cols), b);
  EXPECT_EQ(cols, 2);
  SQLBindParameter(a, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &ka, 0, nullptr);
  SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &kb, 0, nullptr);
  SOK(SQLExecute(a), a);
  SOK(SQLExecute(b), b);
  std::vector<std::string> rows;
  for (int i = 0; i < 2; ++i) {
    SOK(SQLFetch(a), a);
    rows.push_back(rowText(a));
    SOK(SQLFetch(b), b);
    rows.push_back(rowText(b));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1|one", "2|two", "2|two", "3|three"}));
  // Freeing one leaves the other's statement in place.
  SQLFreeStmt(a, SQL_DROP);
  SQLFreeStmt(b, SQL_CLOSE);
  SOK(SQLExecute(b), b);
  SOK(SQLFetch(b), b);
  EXPECT_EQ(rowText(b), "2|two");
  SQLFreeStmt(b, SQL_DROP);
  EXPECT_EQ(serverStatements(s).size(), 1u);
}

// A prepare that fails leaves the handle with nothing to run, not with
// the statement it had before (which stays kept for other handles).
TEST_F(KeptStatements, AFailedPrepareLeavesNothingToExecute) {
  Session s;
  const char* good = "SELECT ? + 100";
  EXPECT_EQ(prepareAndRun(s, good, 1), "101");
  struct Case {
    const char* text;
    const char* state;
  };
  const Case cases[] = {{"SELECT 'unterminated", "42601"}, {"SELECT NOSUCH FROM NOWHERE WHERE A = ?", "42S02"}};
  for (const Case& k : cases) {
    SQLHSTMT h = s.stmt();
    SQLINTEGER key = 1;
    SOK(SQLPrepare(h, (SQLCHAR*)good, SQL_NTS), h);
    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
    EXPECT_EQ(SQLPrepare(h, (SQLCHAR*)k.text, SQL_NTS), SQL_ERROR) << k.text;
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), k.state) << k.text;
    EXPECT_EQ(SQLExecute(h), SQL_ERROR) << k.text;
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, h), "S1010") << k.text;
    SQLFreeStmt(h, SQL_DROP);
  }
  EXPECT_EQ(prepareAndRun(s, good, 2), "102");
  EXPECT_EQ(serverStatements(s), std::vector<std::string>{"SELECT $1 + 100"});
}

TEST_F(KeptStatements, EvictedStatementsAreDeallocatedOnceNoHandleUsesThem) {
  Session s;
  auto sqlOf = [](int i) { return "SELECT ? + " + std::to_string(i); };
  auto pgOf = [](int i) { return "SELECT $1 + " + std::to_string(i); };
  const int cap = static_cast<int>(qx7::Conn::kKeptStatements);
  // A handle holds the first statement, the least recently used, through
  // its eviction.
  SQLHSTMT held = s.stmt();
  SQLINTEGER key = 10;
  SOK(SQLPrepare(held, (SQLCHAR*)sqlOf(0).c_str(), SQL_NTS), held);
  SQLBindParameter(held, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  for (int i = 1; i < cap + 12; ++i) ASSERT_EQ(prepareAndRun(s, sqlOf(i), 1), std::to_string(1 + i)) << i;
  std::vector<std::string> on = serverStatements(s);
  EXPECT_EQ(on.size(), static_cast<size_t>(cap) + 1);  // the kept ones and the held one
  EXPECT_EQ(std::count(on.begin(), on.end(), pgOf(0)), 1);
  EXPECT_EQ(std::count(on.begin(), on.end(), pgOf(1)), 0);
  EXPECT_EQ(std::count(on.begin(), on.end(), pgOf(cap + 11)), 1);
  SOK(SQLExecute(held), held);
  SOK(SQLFetch(held), held);
  EXPECT_EQ(rowText(held), "10");
  SQLFreeStmt(held, SQL_DROP);
  on = serverStatements(s);
  EXPECT_EQ(on.size(), static_cast<size_t>(cap));
  EXPECT_EQ(std::count(on.begin(), on.end(), pgOf(0)), 0);
  // An evicted text comes back as a new statement.
  EXPECT_EQ(prepareAndRun(s, sqlOf(1), 5), "6");
}

// A table changes between two handles' use of one text: by the same
// connection, by another of the process, or by another program. The
// second handle sees the table as it is now.
TEST_F(KeptStatements, SurviveTableChangesBetweenUses) {
  struct Case {
    const char* name;
    std::vector<std::string> change;  // %T is the table; in words both dialects have
    const char* row;                  // row of key 1 after the change
    SQLSMALLINT cols;
  };
  const Case cases[] = {
      {"column added", {"ALTER TABLE %T ADD COLUMN W INTEGER DEFAULT 7"}, "1|one|7", 3},
      {"column widened", {"ALTER TABLE %T ALTER COLUMN V SET DATA TYPE VARCHAR (200)"}, "1|one", 2},
      {"recreated alike",
       {"DROP TABLE %T", "CREATE TABLE %T (K INTEGER, V VARCHAR(20))", "INSERT INTO %T VALUES (1, 'new')"},
       "1|new", 2},
      {"recreated with other types",
       {"DROP TABLE %T", "CREATE TABLE %T (K VARCHAR(10), V VARCHAR(20), X INTEGER)",
        "INSERT INTO %T VALUES ('1', 'uno', 5)"},
       "1|uno|5", 3},
      {"dropped", {"DROP TABLE %T"}, "error 42S02", 0},
  };
  enum By { SameConnection, OtherConnection, OtherProgram };
  int n = 0;
  for (const Case& k : cases) {
    for (By by : {SameConnection, OtherConnection, OtherProgram}) {
      SCOPED_TRACE(std::string(k.name) + " by " + std::to_string(by));
      const std::string table = "CHG" + std::to_string(++n);
      auto fill = [&](std::string t) {
        for (size_t at; (at = t.find("%T")) != std::string::npos;) t.replace(at, 2, table);
        return t;
      };
      Session s(kLocalAlias, false), other;
      ASSERT_EQ(s.exec(fill("CREATE TABLE %T (K INTEGER, V VARCHAR(20))")), SQL_SUCCESS);
      ASSERT_EQ(s.exec(fill("INSERT INTO %T VALUES (1, 'one')")), SQL_SUCCESS);
      ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
      const std::string sql = fill("SELECT * FROM %T WHERE K = ? FOR FETCH ONLY");
      EXPECT_EQ(prepareAndRun(s, sql, 1), "1|one");
      ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
      for (const std::string& c : k.change) {
        if (by == SameConnection) ASSERT_EQ(s.exec(fill(c)), SQL_SUCCESS) << c;
        else if (by == OtherConnection) ASSERT_EQ(other.exec(fill(c)), SQL_SUCCESS) << c;
        else ASSERT_TRUE(db_->psql(fill(c))) << c;
      }
      ASSERT_EQ(SQLTransact(s.env, s.dbc, SQL_COMMIT), SQL_SUCCESS);
      SQLHSTMT h = s.stmt();
      SQLINTEGER key = 1;
      SQLRETURN rc = SQLPrepare(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
      std::string row = rc == SQL_SUCCESS ? "" : "error " + firstState(SQL_HANDLE_STMT, h);
      SQLSMALLINT cols = -1;
      if (rc == SQL_SUCCESS) {
        SQLNumResultCols(h, &cols);
        // This process's changes are known before the statement runs.
        if (by != OtherProgram) {
          EXPECT_EQ(cols, k.cols);
        }
        SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
        rc = SQLExecute(h);
        if (rc != SQL_SUCCESS) row = "error " + firstState(SQL_HANDLE_STMT, h);
      }
      if (rc == SQL_SUCCESS) {
        EXPECT_EQ(SQLFetch(h), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, h);
        row = rowText(h);
        SQLNumResultCols(h, &cols);
        EXPECT_EQ(cols, k.cols);
      }
      EXPECT_EQ(row, k.row) << diagnostics(SQL_HANDLE_STMT, h);
      SQLFreeStmt(h, SQL_DROP);
      // The transaction is still usable.
      EXPECT_EQ(prepareAndRun(s, "SELECT ? + 1", 1), "2");
      SQLTransact(s.env, s.dbc, SQL_COMMIT);
      // The kept statement is the table's current one: runs again alike.
      if (k.cols) {
        EXPECT_EQ(prepareAndRun(s, sql, 1), k.row);
      }
    }
  }
}

SQLINTEGER backendPid(Session& s) {
  SQLHSTMT h = s.stmt();
  SQLINTEGER pid = 0;
  if (SQLExecDirect(h, (SQLCHAR*)"SELECT pg_backend_pid()", SQL_NTS) == SQL_SUCCESS && SQLFetch(h) == SQL_SUCCESS)
    SQLGetData(h, 1, SQL_C_LONG, &pid, 0, nullptr);
  SQLFreeStmt(h, SQL_DROP);
  return pid;
}

TEST_F(KeptStatements, ALostConnectionForgetsThem) {
  Session s;
  const char* sql = "SELECT ? * 2";
  EXPECT_EQ(prepareAndRun(s, sql, 4), "8");
  SQLHSTMT before = s.stmt();
  SOK(SQLPrepare(before, (SQLCHAR*)sql, SQL_NTS), before);
  const SQLINTEGER pid = backendPid(s);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(db_->endSession(pid));
  EXPECT_EQ(prepareAndRun(s, sql, 4), "error 40003");
  ASSERT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS);
  const auto& f = db_->cluster();
  ASSERT_EQ(SQLConnect(s.dbc, (SQLCHAR*)kLocalAlias, SQL_NTS, (SQLCHAR*)f.superuser.c_str(), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  // The new session prepares the text anew; the handle prepared in the
  // old one must be prepared again.
  std::string diag;
  EXPECT_EQ(prepareAndRun(s, sql, 5, &diag), "10") << diag;
  EXPECT_EQ(serverStatements(s), std::vector<std::string>{"SELECT $1 * 2"});
  EXPECT_EQ(SQLExecute(before), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, before), "S1010");
  SQLFreeStmt(before, SQL_DROP);
  // Disconnected cleanly, likewise.
  ASSERT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLConnect(s.dbc, (SQLCHAR*)kLocalAlias, SQL_NTS, (SQLCHAR*)f.superuser.c_str(), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(prepareAndRun(s, sql, 6), "12");
  EXPECT_EQ(serverStatements(s).size(), 1u);
}

// Threads with connections of their own, and two threads on one shared
// connection, prepare the same texts over and over.
TEST_F(KeptStatements, ThreadsPrepareTheSameTextsAtOnce) {
  {
    Session setup;
    ASSERT_EQ(setup.exec("CREATE TABLE MANY (EID INTEGER, CN VARCHAR(20))"), SQL_SUCCESS);
    ASSERT_EQ(setup.exec("INSERT INTO MANY SELECT g, 'cn' || g FROM generate_series(1, 50) g"), SQL_SUCCESS);
  }
  const std::vector<std::string> texts = {"SELECT EID, CN FROM MANY WHERE EID = ? FOR FETCH ONLY",
                                          "SELECT CN, EID FROM MANY WHERE EID = ?",
                                          "SELECT COUNT(*) FROM MANY WHERE EID <= ?"};
  auto expect = [](size_t t, SQLINTEGER k) {
    const std::string cn = "cn" + std::to_string(k), e = std::to_string(k);
    return t == 0 ? e + "|" + cn : t == 1 ? cn + "|" + e : e;
  };
  std::atomic<int> wrong{0};
  Session shared;
  auto work = [&](Session& s, int t) {
    for (int r = 0; r < 150; ++r) {
      const size_t which = static_cast<size_t>(r + t) % texts.size();
      const SQLINTEGER key = 1 + (r * 7 + t) % 50;
      if (prepareAndRun(s, texts[which], key) != expect(which, key)) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      Session own(kLocalAlias, t % 2 == 0);
      work(own, t);
    });
  for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { work(shared, 10 + t); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(serverStatements(shared).size(), texts.size());
}

}  // namespace
