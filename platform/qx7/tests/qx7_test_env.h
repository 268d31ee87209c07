/*
 * qx7_test_env.h - a database of the shared test cluster, catalogued in a
 * throw-away instance directory, for tests of libqx7.
 *
 * TestDatabase makes the database (named after the test and the process),
 * writes the instance files SQLConnect reads (WEV_LDAP_HOME, QX7INSTANCE)
 * with two aliases for it: kLocalAlias over the socket and kTcpAlias at a
 * TCP node on 127.0.0.1; and offers small helpers that fail the test with
 * the diagnostics of a failed call.
 */
#ifndef QX7_TESTS_QX7_TEST_ENV_H
#define QX7_TESTS_QX7_TEST_ENV_H

#include <string>
#include <vector>

#include "platform/qx7/include/sqlcli.h"
#include "tests/support/pg_cluster.h"

namespace qx7test {

inline const char kLocalAlias[] = "QXLOCAL";
inline const char kTcpAlias[] = "QXTCP";

class TestDatabase {
 public:
  explicit TestDatabase(const std::string& tag);
  ~TestDatabase();
  const std::string& dbname() const { return dbname_; }
  const wevtest::PgClusterFacts& cluster() const { return facts_; }
  // Runs SQL as the superuser through psql.
  bool psql(const std::string& sql, std::string* out = nullptr) const;
  // Ends the server process pid of a session and waits until it has gone
  // (the server ends it on its own time); false when it did not go.
  bool endSession(long pid) const;

 private:
  wevtest::PgClusterFacts facts_;
  std::string dbname_, dir_;
};

// The state, native code and text of every diagnostic of a handle.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h);
std::string firstState(SQLSMALLINT type, SQLHANDLE h);
SQLINTEGER firstNative(SQLSMALLINT type, SQLHANDLE h);

// The current row of a statement, its columns as text joined by '|'
// (NULL for a null).
std::string rowText(SQLHSTMT h);

// An environment and a connection through kLocalAlias as the superuser.
struct Session {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  explicit Session(const char* alias = kLocalAlias, bool autocommit = true);
  ~Session();
  SQLHSTMT stmt();
  // ExecDirect on a new statement, freed after; returns the CLI result.
  SQLRETURN exec(const std::string& sql, std::string* diag = nullptr);
};

}  // namespace qx7test

#endif
