/*
 * pg_cluster.h - a private PostgreSQL 15 cluster for tests.
 *
 * Use: a test asks for wevtest::PgCluster::shared() and connects to
 * facts().socketDir / facts().port as facts().superuser (trust over the
 * socket; facts().password over TCP on 127.0.0.1). One cluster serves a
 * whole ctest run: declare the test with
 *     wev_gtest(name SOURCES ... LIBS wev_testsupport ...
 *               PROPERTIES FIXTURES_REQUIRED pg_cluster)
 * and ctest first runs the test "pg_cluster.start" (the program
 * wev_pg_cluster_ctl), which starts the cluster and writes its facts to
 * <build>/tests/pg_cluster.facts; "pg_cluster.stop" stops it at the end.
 * A test binary run on its own (no facts file, or a dead cluster) starts a
 * cluster of its own and stops it when the process exits.
 *
 * Each test should make its own database (createDatabase with a name of
 * its own), since ctest runs test cases in parallel.
 *
 * The cluster runs as the "postgres" system account when the tests run as
 * root (PostgreSQL refuses root), in a temporary directory that account
 * owns, on a free loopback port with its socket in that directory.
 */
#ifndef WEV_TESTS_SUPPORT_PG_CLUSTER_H
#define WEV_TESTS_SUPPORT_PG_CLUSTER_H

#include <string>
#include <vector>

namespace wevtest {

struct PgClusterFacts {
  std::string baseDir;    // temporary directory holding everything
  std::string dataDir;
  std::string socketDir;
  std::string binDir;     // PostgreSQL's programs
  int port = 0;
  std::string superuser = "postgres";
  std::string password;   // of the superuser, for TCP connections
  long pid = 0;           // postmaster
};

class PgCluster {
 public:
  // The cluster of this test run (see above). Aborts the test program when
  // no cluster can be started.
  static const PgClusterFacts& shared();

  // Starts a new cluster; false with a reason on failure.
  static bool start(PgClusterFacts& out, std::string& error);
  // Stops a cluster and removes its directory.
  static void stop(const PgClusterFacts& facts);

  static bool writeFacts(const std::string& path, const PgClusterFacts& facts);
  static bool readFacts(const std::string& path, PgClusterFacts& facts);
  static bool alive(const PgClusterFacts& facts);
  // <build>/tests/pg_cluster.facts, from the build's lib folder the test
  // runner names in WEV_BUILD_LIB (or WEV_PG_CLUSTER_FACTS when set).
  static std::string factsPath();

  // Runs SQL through psql as the superuser on database db; true when psql
  // exits 0. The output (rows unaligned, '|' between fields) goes to *out.
  static bool psql(const PgClusterFacts& facts, const std::string& db, const std::string& sql,
                   std::string* out = nullptr);
  // Creates a database (UTF8, from template0), dropping an old one of the
  // name first.
  static bool createDatabase(const PgClusterFacts& facts, const std::string& name);
};

}  // namespace wevtest

#endif
