/*
 * loadrun_test.cpp - the load utility's run on a database of the shared
 * cluster, called directly: column names that need quoting, restarts that
 * must not skip records of changed input, and batches COPY refuses.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/qx7/admin/src/load.h"
#include "platform/qx7/tests/qx7_test_env.h"

namespace {

class LoadRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new qx7test::TestDatabase("loadrun");
    const auto& f = db_->cluster();
    std::string conninfo = "host=" + f.socketDir + " port=" + std::to_string(f.port) + " dbname=" + db_->dbname() +
                           " user=" + f.superuser;
    pg_ = PQconnectdb(conninfo.c_str());
  }
  static void TearDownTestSuite() {
    PQfinish(pg_);
    delete db_;
  }
  void SetUp() override {
    ASSERT_EQ(PQstatus(pg_), CONNECTION_OK) << PQerrorMessage(pg_);
    char tmpl[] = "/tmp/qx7loadrunXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Runs a load command; its output in *out.
  int load(const std::string& text, std::string* out = nullptr) {
    qx7adm::LoadCommand cmd;
    std::string err, o;
    if (!qx7adm::parseLoadCommand(text, dir_, cmd, err)) {
      ADD_FAILURE() << err;
      return -1;
    }
    int rc = qx7adm::runLoad(pg_, cmd, o);
    if (out) *out = o;
    return rc;
  }
  std::string query(const std::string& sql) {
    std::string out;
    EXPECT_TRUE(db_->psql(sql, &out)) << sql;
    return out;
  }

  static qx7test::TestDatabase* db_;
  static PGconn* pg_;
  std::string dir_;
};
qx7test::TestDatabase* LoadRun::db_ = nullptr;
PGconn* LoadRun::pg_ = nullptr;

TEST_F(LoadRun, ColumnNamesWithQuotesAreQuotedWhole) {
  ASSERT_TRUE(db_->psql("CREATE TABLE quoted (\"E\"\"ID\" integer PRIMARY KEY, \"d n\" text)"));
  file("q.del", "1,\"a\"\n2,\"b\"\n");
  std::string out;
  EXPECT_EQ(load("load from q.del of del insert into quoted", &out), 0) << out;
  EXPECT_EQ(query("SELECT string_agg(\"E\"\"ID\" || '=' || \"d n\", ',' ORDER BY 1) FROM quoted"), "1=a,2=b\n");
}

// The first load stops at record 6 (its key is taken), after the
// consistency point at record 4; once the key is free again, a restart
// resumes at record 5, but only over the very same input files.
TEST_F(LoadRun, RestartIsRefusedWhenAnInputFileChanged) {
  ASSERT_TRUE(db_->psql("CREATE TABLE restarted (eid integer PRIMARY KEY, v text); INSERT INTO restarted VALUES (6, 'x')"));
  const std::string one = "1,a\n2,b\n3,c\n4,d\n", two = "5,e\n6,f\n7,g\n8,h\n";
  const std::string f1 = file("one.del", one), f2 = file("two.del", two);
  struct stat st1, st2;
  ASSERT_EQ(stat(f1.c_str(), &st1), 0);
  ASSERT_EQ(stat(f2.c_str(), &st2), 0);
  const std::string head = "load from one.del,two.del of del savecount 2 warningcount 1 ";
  std::string out;
  ASSERT_EQ(load(head + "insert into restarted", &out), 4) << out;
  ASSERT_TRUE(db_->psql("DELETE FROM restarted WHERE eid = 6"));
  ASSERT_EQ(query("SELECT count(*) FROM restarted"), "4\n");

  auto restore = [&] {
    file("one.del", one);
    file("two.del", two);
    struct timespec t1[2] = {st1.st_atim, st1.st_mtim}, t2[2] = {st2.st_atim, st2.st_mtim};
    utimensat(AT_FDCWD, f1.c_str(), t1, 0);
    utimensat(AT_FDCWD, f2.c_str(), t2, 0);
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    std::string files;
  } changes[] = {
      {"first file grown", [&] { file("one.del", one + "9,i\n"); }, "one.del,two.del"},
      {"second file touched", [&] {
         struct timespec t[2] = {st2.st_atim, {st2.st_mtim.tv_sec + 5, 0}};
         utimensat(AT_FDCWD, f2.c_str(), t, 0);
       }, "one.del,two.del"},
      {"second file left out", [] {}, "one.del"},
      {"files swapped", [] {}, "two.del,one.del"},
  };
  for (const Change& c : changes) {
    restore();
    c.make();
    EXPECT_EQ(load("load from " + c.files + " of del savecount 2 restartcount 4 restart into restarted", &out), 4)
        << c.what << "\n" << out;
    EXPECT_NE(out.find("QXL0109E"), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(query("SELECT count(*) FROM restarted"), "4\n") << c.what;
  }
  restore();
  EXPECT_EQ(load(head + "restartcount 4 restart into restarted", &out), 0) << out;
  EXPECT_EQ(query("SELECT string_agg(v, '' ORDER BY eid) FROM restarted"), "abcdefgh\n");
}

// Records COPY refuses (keys already taken) are found by halving the
// batch: a sequence counts the COPY statements (its values outlive the
// rolled-back attempts).
TEST_F(LoadRun, RefusedRecordsAreFoundByHalvingTheBatch) {
  ASSERT_TRUE(db_->psql(
      "CREATE TABLE halved (eid integer PRIMARY KEY); INSERT INTO halved VALUES (3), (700), (998);"
      "CREATE SEQUENCE copies; CREATE FUNCTION count_copy() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN PERFORM nextval('copies'); RETURN NULL; END$$;"
      "CREATE TRIGGER count_copy BEFORE INSERT ON halved FOR EACH STATEMENT EXECUTE FUNCTION count_copy()"));
  std::string rows;
  for (int i = 1; i <= 1000; ++i) rows += std::to_string(i) + "\n";
  file("halved.del", rows);
  std::string out;
  EXPECT_EQ(load("load from halved.del of del insert into halved", &out), 2) << out;
  for (const char* rec : {"\"3\"", "\"700\"", "\"998\""})
    EXPECT_NE(out.find(std::string("QXL0201W Row ") + rec + " rejected"), std::string::npos) << rec << "\n" << out;
  EXPECT_EQ(query("SELECT count(*), sum(eid) FROM halved"), "1000|500500\n");
  std::string copies = query("SELECT last_value FROM copies");
  // Three bad records in 1,000: at most 1 + 3 * 2 * 10 COPYs (one by one: 1,001).
  EXPECT_LE(std::stoi(copies), 61) << copies;
}

}  // namespace
