/*
 * restore_test.cpp - the swap that ends a restore, on the shared cluster:
 * the restored copy takes the database's place; when a rename fails (a
 * database in use) the old one is back in place, whole; a swap stopped
 * half-way is settled by the next one.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <string>

#include "platform/qx7/admin/src/restore.h"
#include "tests/support/pg_cluster.h"

namespace {

class RestoreSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    f_ = wevtest::PgCluster::shared();
    db_ = "QXSWAP" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    restored_ = db_ + "__QX7RST";
    c_ = open("postgres");
    ASSERT_EQ(PQstatus(c_), CONNECTION_OK) << PQerrorMessage(c_);
  }
  void TearDown() override {
    for (const std::string& d : {db_, restored_, qx7adm::asideName(db_)}) psql("postgres", "DROP DATABASE IF EXISTS \"" + d + "\" WITH (FORCE)");
    PQfinish(c_);
  }
  PGconn* open(const std::string& db) {
    std::string conninfo = "host=" + f_.socketDir + " port=" + std::to_string(f_.port) + " dbname='" + db +
                           "' user=" + f_.superuser;
    return PQconnectdb(conninfo.c_str());
  }
  bool psql(const std::string& db, const std::string& sql, std::string* out = nullptr) {
    return wevtest::PgCluster::psql(f_, db, sql, out);
  }
  // A database whose one row says which copy it is.
  void make(const std::string& db, const std::string& mark) {
    ASSERT_TRUE(psql("postgres", "CREATE DATABASE \"" + db + "\" TEMPLATE template0"));
    ASSERT_TRUE(psql(db, "CREATE TABLE mark (v text); INSERT INTO mark VALUES ('" + mark + "')"));
  }
  std::string markOf(const std::string& db) {
    std::string out, exists;
    psql("postgres", "SELECT count(*) FROM pg_database WHERE datname = '" + db + "'", &exists);
    if (exists != "1\n") return "(none)";
    psql(db, "SELECT v FROM mark", &out);
    return out.empty() ? "" : out.substr(0, out.size() - 1);
  }

  wevtest::PgClusterFacts f_;
  std::string db_, restored_;
  PGconn* c_ = nullptr;
};

TEST_F(RestoreSwap, TheRestoredCopyTakesThePlaceAndTheOldOneGoes) {
  make(db_, "old");
  make(restored_, "new");
  std::string err;
  EXPECT_EQ(qx7adm::placeRestored(c_, db_, restored_, err), 0) << err;
  EXPECT_EQ(markOf(db_), "new");
  EXPECT_EQ(markOf(restored_), "(none)");
  EXPECT_EQ(markOf(qx7adm::asideName(db_)), "(none)");
  // A target that does not exist yet.
  ASSERT_TRUE(psql("postgres", "DROP DATABASE \"" + db_ + "\""));
  make(restored_, "newer");
  EXPECT_EQ(qx7adm::placeRestored(c_, db_, restored_, err), 0) << err;
  EXPECT_EQ(markOf(db_), "newer");
}

// The server refuses to rename a database someone is connected to: first
// the target (nothing changes), then the restored copy (after the old one
// went aside: it must come back).
TEST_F(RestoreSwap, AFailedRenameLeavesTheOldDatabaseInPlace) {
  for (const std::string* busy : {&db_, &restored_}) {
    make(db_, "old");
    make(restored_, "new");
    PGconn* user = open(*busy);
    ASSERT_EQ(PQstatus(user), CONNECTION_OK) << PQerrorMessage(user);
    std::string err;
    EXPECT_EQ(qx7adm::placeRestored(c_, db_, restored_, err), -1035) << *busy;
    PQfinish(user);
    EXPECT_EQ(markOf(db_), "old") << *busy << ": " << err;
    EXPECT_EQ(markOf(restored_), "new") << *busy;
    EXPECT_EQ(markOf(qx7adm::asideName(db_)), "(none)") << *busy;
    for (const std::string& d : {db_, restored_}) ASSERT_TRUE(psql("postgres", "DROP DATABASE \"" + d + "\" WITH (FORCE)"));
  }
}

TEST_F(RestoreSwap, AHalfDoneSwapIsSettled) {
  const std::string aside = qx7adm::asideName(db_);
  std::string err;
  // Stopped after the old one went aside: it is the only copy, and comes back.
  make(aside, "old");
  EXPECT_EQ(qx7adm::settleSwap(c_, db_, err), 0) << err;
  EXPECT_EQ(markOf(db_), "old");
  EXPECT_EQ(markOf(aside), "(none)");
  // Stopped before the old one was dropped: the swap is finished.
  make(aside, "older");
  EXPECT_EQ(qx7adm::settleSwap(c_, db_, err), 0) << err;
  EXPECT_EQ(markOf(db_), "old");
  EXPECT_EQ(markOf(aside), "(none)");
}

}  // namespace
