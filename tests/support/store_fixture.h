/*
 * store_fixture.h - what the relational store's tests share.
 *
 * StoreDatabase makes a database of the test's own on the shared
 * PostgreSQL cluster (tests/support/pg_cluster.h) and a throw-away
 * database instance around it, as libqx7 reads it: the instance
 * directory (WEV_LDAP_HOME, QX7INSTANCE) with the alias kStoreAlias for
 * the database and the instance's administrative connection, so that the
 * store connects and asks the database's configuration as it does in an
 * installation. Tables are read back through psql (rows) or through a
 * libqx7 session of the test (StoreSession).
 *
 * Each test process makes its own database (named after the tag and the
 * process), so tests run in parallel. Link wev_testsupport and libqx7, and
 * declare the test with PROPERTIES FIXTURES_REQUIRED pg_cluster.
 */
#ifndef WEV_TESTS_SUPPORT_STORE_FIXTURE_H
#define WEV_TESTS_SUPPORT_STORE_FIXTURE_H

#include <string>
#include <vector>

#include "platform/qx7/include/sqlcli.h"
#include "tests/support/pg_cluster.h"

namespace wevtest {

inline const char kStoreAlias[] = "LDAPDB";

class StoreDatabase {
 public:
  // shortName: a name that fits a configuration file's database name (at
  // most 8 characters: "D" and the process id), for a test whose server
  // reads it there; one such database per process at a time.
  explicit StoreDatabase(const std::string& tag, bool shortName = false);
  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  const std::string& dbname() const { return dbname_; }
  const char* alias() const { return kStoreAlias; }
  // The database user the store connects as (the cluster's superuser).
  const std::string& user() const { return facts_.superuser; }
  const std::string& password() const { return facts_.password; }
  const PgClusterFacts& cluster() const { return facts_; }
  const std::string& instanceDir() const { return dir_; }

  // Runs SQL as the superuser through psql; true when it succeeded.
  bool psql(const std::string& sql, std::string* out = nullptr) const;
  // The rows of a query, each field as text ("" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) const;
  // Gives the cluster's administrative role (qx7adm) the one password every
  // test uses, and returns it ("" when it could not be set). The role is
  // the cluster's, not the database's: tests side by side must agree on it,
  // and one may find the role being updated by another.
  std::string shareAdminPassword() const;

 private:
  PgClusterFacts facts_;
  std::string dbname_, dir_;
};

// A libqx7 connection of the test to the store's database.
class StoreSession {
 public:
  explicit StoreSession(const StoreDatabase& db, bool autocommit = true);
  ~StoreSession();
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

  SQLHENV env() const { return env_; }
  SQLHDBC dbc() const { return dbc_; }
  // ExecDirect on a statement of its own; the CLI result.
  SQLRETURN exec(const std::string& sql);

 private:
  SQLHENV env_ = 0;
  SQLHDBC dbc_ = 0;
};

// The first diagnostic record of a handle ("state text").
std::string cliFirstDiagnostic(SQLSMALLINT type, SQLHANDLE h);

}  // namespace wevtest

#endif
