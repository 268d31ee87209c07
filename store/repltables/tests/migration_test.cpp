// Migration of the earlier release's replication tables, over entries the
// DN cache finds: CHANGE rows become REPLCHANGE rows with IDs one higher,
// PROGRESS gives the agreement its status row; a rerun changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/core/include/dbx.h"
#include "store/core/include/tables.h"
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

// A pool of one entry copies the same rows, on the entry it reads with,
// instead of waiting for itself.
TEST_F(Migration, ChangeCopyWithAPoolOfOne) {
  rdbm_repl_teardown(be_.be());
  ri()->repl_db_conns = 1;
  ASSERT_EQ(0, rdbm_repl_init(be_.be()));
  ASSERT_TRUE(db_.psql("CREATE TABLE ldaps.change (id INTEGER, ldif BYTEA, din VARCHAR(1000), type INTEGER, "
                       "entrysize INTEGER); INSERT INTO ldaps.change VALUES (1, NULL, 'cn=a,o=x', 74, 0),"
                       "(2, convert_to(E'replace: sn\\nsn: b\\n', 'UTF8'), 'cn=a, o=x', 102, 18)"));
  const Rows want{{"2", "CN=A,O=X", "1", "74", "0"}, {"3", "CN=A,O=X", "1", "102", "18"}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(0, rdbm_repl_migrate_change_table(be_.be(), 2));
    EXPECT_EQ(rows("SELECT id, dn, subtreeeid, type, data_size FROM ldaps.replchange ORDER BY id"), want);
  }
}

// With one entry the copy is one transaction: a commit the database
// refuses is the copy's failure, not a success with nothing copied.
TEST_F(Migration, ARefusedCommitOfTheCopyFailsIt) {
  rdbm_repl_teardown(be_.be());
  ri()->repl_db_conns = 1;
  ASSERT_EQ(0, rdbm_repl_init(be_.be()));
  // Every REPLCHANGE made from now on refuses its rows at commit.
  ASSERT_TRUE(db_.psql(
      "CREATE TABLE ldaps.change (id INTEGER, ldif BYTEA, din VARCHAR(1000), type INTEGER, entrysize INTEGER);"
      "INSERT INTO ldaps.change VALUES (1, NULL, 'cn=a,o=x', 74, 0);"
      "CREATE FUNCTION ldaps.refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
      "CREATE FUNCTION ldaps.arm() RETURNS event_trigger LANGUAGE plpgsql AS $$BEGIN "
      "IF EXISTS (SELECT 1 FROM pg_tables WHERE schemaname = 'ldaps' AND tablename = 'replchange') AND NOT EXISTS "
      "(SELECT 1 FROM pg_trigger WHERE tgname = 'refuse_at_commit') THEN "
      "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON ldaps.replchange DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION ldaps.refuse(); END IF; END$$;"
      "CREATE EVENT TRIGGER arm_replchange ON ddl_command_end WHEN TAG IN ('CREATE TABLE') EXECUTE FUNCTION "
      "ldaps.arm()"));
  const int rc = rdbm_repl_migrate_change_table(be_.be(), 2);
  ASSERT_TRUE(db_.psql("DROP EVENT TRIGGER arm_replchange"));
  EXPECT_NE(0, rc);
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replchange"), (Rows{{"0"}}));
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

namespace {

// The migration's bookkeeping: the state of each suffix as the plug-in's
// migration moves it along, and the end that drops the old tables.
TEST_F(Migration, SuffixStatesFromNothingToDone) {
  ASSERT_EQ(0, create_migration_table(ri(), conn(0)->hdbc));
  addEntry(4, -1, "CN=LOCALHOST");
  int32_t state = -1;
  // No table yet: made, with rows for CN=LOCALHOST and the suffix.
  ASSERT_EQ(0, rdbm_repl_check_migration_complete(be_.be(), "O=X", &state));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(rows("SELECT eid, dn, migrate_timestamp IS NULL FROM ldaps.replmigrate ORDER BY eid"),
            (Rows{{"1", "O=X", "t"}, {"4", "CN=LOCALHOST", "t"}}));
  // A suffix without an entry has nothing to migrate.
  ASSERT_EQ(0, rdbm_repl_check_migration_complete(be_.be(), "O=NONE", &state));
  EXPECT_EQ(state, 51);
  // Asking again inserts nothing twice.
  ASSERT_EQ(0, rdbm_repl_check_migration_complete(be_.be(), "O=X", &state));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(20, rdbm_repl_insert_migration_suffix(be_.be(), "O=X"));
  EXPECT_EQ(DBX_NO_DATA, rdbm_repl_insert_migration_suffix(be_.be(), "O=NONE"));

  ASSERT_EQ(0, rdbm_repl_update_migration_suffix(be_.be(), "O=X"));
  ASSERT_EQ(0, rdbm_repl_check_migration_complete(be_.be(), "O=X", &state));
  EXPECT_EQ(state, 51);
  EXPECT_EQ(0, rdbm_repl_update_migration_suffix(be_.be(), "O=NOROW"));  // nothing to stamp

  // CN=LOCALHOST drops CHANGE and PROGRESS; CN=ORVPOLICIES the last two
  // old tables, and writes the end.
  ASSERT_TRUE(db_.psql("CREATE TABLE ldaps.change (id integer); CREATE TABLE ldaps.progress (id integer);"
                       " CREATE TABLE ldaps.replcstat (id integer); CREATE TABLE ldaps.replchange (id integer)"));
  ASSERT_EQ(0, rdbm_repl_update_migration_suffix(be_.be(), "CN=LOCALHOST"));
  auto tables = [&] {
    return rows("SELECT tablename FROM pg_tables WHERE schemaname = 'ldaps' AND tablename IN ('change', "
                "'progress', 'replcstat', 'replchange') ORDER BY 1");
  };
  EXPECT_EQ(tables(), (Rows{{"replchange"}, {"replcstat"}}));
  EXPECT_EQ(rows("SELECT migrate_timestamp IS NOT NULL FROM ldaps.replmigrate WHERE eid = 4"), (Rows{{"t"}}));
  ASSERT_EQ(0, rdbm_repl_update_migration_suffix(be_.be(), "CN=ORVPOLICIES"));
  EXPECT_EQ(tables(), Rows{});
  for (const char* s : {"O=X", "O=NONE", "CN=LOCALHOST"}) {
    ASSERT_EQ(0, rdbm_repl_check_migration_complete(be_.be(), s, &state));
    EXPECT_EQ(state, 60) << s;
  }
}

// The table made for a suffix that has no entry: state 1.
TEST_F(Migration, NewTableAndASuffixWithoutEntry) {
  ASSERT_EQ(0, create_migration_table(ri(), conn(0)->hdbc));
  addEntry(4, -1, "CN=LOCALHOST");
  int32_t state = -1;
  ASSERT_EQ(0, rdbm_repl_check_migration_complete(be_.be(), "O=EXAMPLE", &state));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(rows("SELECT dn FROM ldaps.replmigrate"), (Rows{{"CN=LOCALHOST"}}));
}

}  // namespace
