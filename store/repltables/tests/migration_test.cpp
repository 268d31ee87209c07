// Migration of the earlier release's replication tables, over entries the
// DN cache finds: CHANGE rows become REPLCHANGE rows with IDs one higher,
// PROGRESS gives the agreement its status row; a rerun changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/repltables/include/repl_tables.h"
#include "store/search/tests/dn_env.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class Migration : public dntest::StoreEnv {
 protected:
  Migration() {
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=A,O=X");
    addEntry(3, 1, "CN=AGMT,O=X");
    suffixes_[0] = const_cast<char*>("o=x");
    suffixes_[1] = const_cast<char*>("cn=localhost");
    suffixes_[2] = nullptr;
    be_.be()->be_suffix = suffixes_;
    EXPECT_EQ(0, rdbm_repl_init(be_.be()));
  }
  ~Migration() override { be_.be()->be_suffix = nullptr; }
  Rows rows(const std::string& sql) { return db_.rows(sql); }
  char* suffixes_[3];
};

TEST_F(Migration, ChangeRowsBecomeReplchangeRowsOneHigher) {
  EXPECT_EQ(0, rdbm_repl_migrate_change_table(be_.be(), 2));  // no CHANGE: nothing made
  EXPECT_EQ(rows("SELECT count(*) FROM pg_tables WHERE tablename = 'replchange'")[0][0], "0");
  ASSERT_TRUE(db_.psql(
      "CREATE TABLE ldaps.change (id INTEGER, ldif BYTEA, din VARCHAR(1000), type INTEGER, entrysize INTEGER);"
      "INSERT INTO ldaps.change VALUES (1, convert_to(E'dn: cn=a,o=x\\nobjectclass: top\\n', 'UTF8'), 'cn=a,o=x', 104, 30),"
      "(2, convert_to(E'replace: sn\\nsn: b\\n', 'UTF8'), 'cn=a, o=x', 102, 18),"
      "(3, convert_to('', 'UTF8'), 'cn=a,o=x', 74, 0)"));
  const Rows want{{"2", "CN=A,O=X", "1", "104", "objectclass: top~", "17"},
                  {"3", "CN=A,O=X", "1", "102", "replace: sn~sn: b~", "18"},
                  {"4", "CN=A,O=X", "1", "74", "", "0"}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(0, rdbm_repl_migrate_change_table(be_.be(), 2));
    EXPECT_EQ(rows("SELECT id, dn, subtreeeid, type, replace(data_long, E'\\n', '~'), data_size FROM ldaps.replchange "
                   "ORDER BY id"), want);
  }
}

TEST_F(Migration, ChangeCopyRefusesAPoolOfOneInsteadOfWaitingForItself) {
  rdbm_repl_teardown(be_.be());
  ri()->repl_db_conns = 1;
  ASSERT_EQ(0, rdbm_repl_init(be_.be()));
  ASSERT_TRUE(db_.psql("CREATE TABLE ldaps.change (id INTEGER, ldif BYTEA, din VARCHAR(1000), type INTEGER, "
                       "entrysize INTEGER); INSERT INTO ldaps.change VALUES (1, NULL, 'cn=a,o=x', 74, 0)"));
  EXPECT_EQ(53, rdbm_repl_migrate_change_table(be_.be(), 2));
}

TEST_F(Migration, ProgressGivesTheAgreementItsStatusRow) {
  EXPECT_EQ(0, rdbm_repl_migrate_status_tables(be_.be(), "cn=agmt,o=x", "cons", "ldap://c"));  // no PROGRESS
  EXPECT_EQ(rows("SELECT eid, lastchangeid FROM ldaps.replstatus"), (Rows{{"3", "0"}}));
  ASSERT_TRUE(db_.psql("CREATE TABLE ldaps.progress (id INTEGER, prg VARCHAR(200));"
                       "INSERT INTO ldaps.progress VALUES (5, 'cons'), (9, 'cons'), (12, 'other')"));
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(0, rdbm_repl_migrate_status_tables(be_.be(), "cn=agmt,o=x", "cons", "ldap://c"));
    EXPECT_EQ(rows("SELECT eid, lastchangeid FROM ldaps.replstatus"), (Rows{{"3", "9"}}));
  }
  ASSERT_EQ(0, rdbm_repl_migrate_status_tables(be_.be(), "cn=agmt,o=x", "nobody'; --", "ldap://c"));
  EXPECT_EQ(rows("SELECT eid, lastchangeid FROM ldaps.replstatus"), (Rows{{"3", "0"}}));
}

}  // namespace
