// The store's tables on the real database: a new store's system tables,
// history and attribute tables; a second start that runs no DDL; the
// release check; attribute-table layouts; foreign schemas; a failure
// midway that leaves the database as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/tables.h"
#include "store/core/tests/core_env.h"

namespace {

using storetest::Backend;

// Runs the start of a relational directory store against a PostgreSQL database and checks what it
// leaves behind. TablesTest holds the database, the schema name and the logs; its start() fills a
// Backend's private block, connects the pool and lets create_tables work on the first connection.
// The result is then read from two sides: the store's own records, such as next_eid and
// table_state, and the catalog, read through db_ and flattened into strings that compare in one
// step. Tests that expect no change take a catalogSnapshot() before and after the start. A test
// that starts a Backend closes its pool itself with disconnect_db.
void loadSchema() { storetest::loadShippedSchema(); }

// The end of a debug log, for failure messages.
std::string tail(const std::string& s) { return s.size() > 3000 ? s.substr(s.size() - 3000) : s; }

// Works on its own copy, so the caller's string stays as it is. The cast to unsigned char is
// needed because toupper is undefined for negative values, which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// GoogleTest builds a new fixture object for each TEST_F, so db_, schema_ and logs_ are not
// carried from one test to the next. What one test does to the catalog has to be set up again by
// another that needs it.
class TablesTest : public ::testing::Test {
 protected:
  // The tag goes to the database object; the derived fixtures differ from this one in nothing
  // else. ODBCCONN is removed from the environment so that a value set outside the test run cannot
  // take part.
  explicit TablesTest(const char* tag = "tables") : db_(tag) {
    unsetenv("ODBCCONN");
    // The schema expected from the store: the user name in lower case, cut to eight characters, so
    // a user ABCDEFGHIJ gives abcdefgh. Lower case is how PostgreSQL keeps unquoted names;
    // upperSchema() gives the form in the store's own records.
    schema_ = lower(db_.user()).substr(0, 8);
    // The database as the instance's database creation leaves it: its
    // 32K buffer pool is made (making one forces every application off
    // the instance, which the shared cluster cannot have).
    wevtest::StoreSession s(db_);
    EXPECT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS)
        << wevtest::cliFirstDiagnostic(SQL_HANDLE_DBC, s.dbc());
  }
  // The two ldcf_api calls take no object: they act on state of the process, which outlives this
  // fixture and would otherwise reach the next test. The members are destroyed after this body has
  // run, so db_.dbname() is still valid here.
  ~TablesTest() override {
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
  }

  // A store's phase-1 start: private block, pool, schema, create_tables.
  int start(Backend& be, const char* user = nullptr) {
    // The schema is loaded before create_tables, which makes tables for the attribute types it
    // describes. A pool that does not connect gives -1, which keeps that case apart from
    // create_tables' own results, such as 80. A given user replaces the login name but not the
    // password.
    loadSchema();
    rdbminfo* ri = be.ri();
    snprintf(ri->dbalias, RDBM_NAME_LEN + 1, "%s", db_.alias());
    snprintf(ri->dbname, RDBM_NAME_LEN + 1, "%s", db_.dbname().c_str());
    snprintf(ri->dbuserid, sizeof ri->dbuserid, "%s", user ? user : db_.user().c_str());
    snprintf(ri->dbuserpw, sizeof ri->dbuserpw, "%s", db_.password().c_str());
    if (initialize_db(be.be()) != 0) return -1;
    ri->connected = 1;
    return create_tables(be.be(), &ri->connections[0]);
  }

  // One whole start of a store, its pool closed again.
  void startAndStop() {
    Backend be;
    // A failed ASSERT returns from this helper but not from the test that called it, which is why
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(start(be), 0) << tail(logs_.debug());
    disconnect_db(be.ri(), 1);
  }

  // Takes the schema and gives the table names as pg_tables holds them, in lower case. Callers
  // have to lower a name taken from the store's records before they look it up.
  std::set<std::string> tables(const std::string& schema) {
    std::set<std::string> out;
    for (auto& r : db_.rows("SELECT tablename FROM pg_tables WHERE schemaname = '" + schema + "'"))
      out.insert(r[0]);
    return out;
  }
  // Every relation of the store's schema with its columns and indexes.
  std::string catalogSnapshot() {
    // The oid is part of each row, so a table dropped and made again with the same columns still
    // changes the snapshot. Indexes appear as well, since pg_class lists them as relations. A
    // schema that does not exist gives an empty string.
    std::string out;
    for (auto& r : db_.rows("SELECT c.oid, c.relname, c.relkind, (SELECT string_agg(a.attname || ':' || "
                            "format_type(a.atttypid, a.atttypmod) || ':' || a.attnotnull, ',' ORDER BY a.attnum) "
                            "FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT "
                            "a.attisdropped) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                            "WHERE n.nspname = '" + schema_ + "' ORDER BY c.oid"))
      for (auto& f : r) out += f + "|";
    return out;
  }
  // Sorted by feature and not by time of insertion, so tests can address rows by position: r[0] is
  // the release, r[1] the feature and r[2] the comments.
  std::vector<std::vector<std::string>> history() {
    return db_.rows("SELECT release, feature, comments FROM " + schema_ + ".qrlsrdbmhistory ORDER BY feature");
  }
  // name:type:nullable of each column of an attribute table.
  std::string columns(const std::string& table) {
    // Columns come in table order, each followed by a space, so the order is compared too. An
    // integer column that refuses nulls reads "eid:integer:NO ", and the trailing space belongs to
    // the expected text.
    std::string out;
    for (auto& r : db_.rows("SELECT column_name, CASE WHEN data_type = 'character varying' THEN 'varchar(' || "
                            "character_maximum_length || ')' ELSE data_type END, is_nullable FROM "
                            "information_schema.columns WHERE table_schema = '" + schema_ +
                            "' AND table_name = '" + lower(table) + "' ORDER BY ordinal_position"))
      out += r[0] + ":" + r[1] + ":" + r[2] + " ";
    return out;
  }
  // NAME(cols)U of each index of a table, as the store's catalog shows it.
  std::string indexes(const std::string& table) {
    // Name, column list and unique rule are joined without a separator: TINTI on +TINT+EID with
    // rule D reads "TINTI+TINT+EIDD ". The last letter is therefore the rule and not part of a
    // column name; a unique index ends in U, the primary key in P. Unlike columns(), this needs
    // the table name in upper case.
    std::string out;
    for (auto& r : db_.rows("SELECT name, colnames, uniquerule FROM sysorv.sysindexes WHERE tbcreator = '" +
                            std::string(upperSchema()) + "' AND tbname = '" + table + "' ORDER BY name"))
      out += r[0] + r[1] + r[2] + " ";
    return out;
  }
  std::string upperSchema() {
    std::string s = schema_;
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }

  wevtest::StoreDatabase db_;
  std::string schema_;
  storetest::Logs logs_;
};

// Spelled in lower case to match what tables() returns.
const char* const kSystemTables[] = {"ldap_entry", "ldap_desc",  "ldap_grp_desc", "register",
                                     "aclprop",    "aclinherit", "src",           "aclperm",
                                     "ownerprop",  "entryowner", "wev_sysres_acl_migrated", "qrlsrdbmhistory"};

// Two starts on one database. The first is checked for what it makes; the second must make
// nothing, which is shown both by the server's statement log and by an unchanged catalog snapshot.
TEST_F(TablesTest, NewStoreGetsItsTablesAndASecondStartRunsNoDDL) {
  std::set<std::string> expectedAttrTables;
  {
    Backend be;
    ASSERT_EQ(start(be), 0) << tail(logs_.debug());
    EXPECT_EQ(be.ri()->schema, upperSchema());
    EXPECT_STREQ(be.ri()->sys_tables[RDBM_SYS_ENTRY], (upperSchema() + ".LDAP_ENTRY").c_str());
    EXPECT_STREQ(be.ri()->sys_tables[RDBM_SYS_REGISTER], (upperSchema() + ".REGISTER").c_str());
    EXPECT_EQ(be.ri()->next_eid, 3);  // after cn=localhost (EID 2)
    std::set<std::string> have = tables(schema_);
    for (const char* t : kSystemTables) EXPECT_TRUE(have.count(t)) << t;
    // One table for each start-up attribute type of the shipped schema
    // (binary types too), none for those without a table of their own.
    int made = 0, listed = 0;
    // The list ends with a null pointer. Because listed is counted in the loop header, it also
    // includes the names that the continue below passes over, while made counts those that got a
    // table of their own.
    for (const char* const* name = rdbm_startup_attr_list(true); *name; ++name, ++listed) {
      asyntaxinfo* a = attr_get_info(*name);
      ASSERT_NE(a, nullptr) << *name << " is missing from the shipped schema";
      // Table names are stored as SCHEMA.TABLE; the part after the dot is taken, so LDAPDB.CN
      // becomes cn.
      std::string t = lower(strchr(a->asi_table_name, '.') + 1);
      if (a->asi_access_class == ACCESS_RESTRICTED || t == "ldap_entry") {
        // LDAP_ENTRY exists as a system table, so an attribute kept there rightly finds it; the
        // second half of the condition lets that case pass and holds the check to restricted
        // attributes.
        EXPECT_FALSE(have.count(t) && t != "ldap_entry") << *name;
        continue;
      }
      EXPECT_TRUE(have.count(t)) << *name << " -> " << t;
      backendAttrStruct* st = find_backendAttrStruct(a, be.ri()->dbname);
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(st->table_state, 1) << *name;
      // The index on EID alone is named after the value index with one more I. For a value index
      // TINTI the text looked for is "TINTII+EIDD".
      EXPECT_NE(indexes(upper(t)).find(upper(strchr(a->asi_index_name, '.') + 1) + "I+EIDD"), std::string::npos)
          << *name << ": " << indexes(upper(t));
      expectedAttrTables.insert(t);
      ++made;
    }
    EXPECT_EQ(listed, 57);
    EXPECT_GE(made, 50);
    // Tables made in a transaction that is still open are kept on this list, as the rollback case
    // in AttrTablesTest shows. An empty list after the start means that none is waiting for its
    // outcome.
    EXPECT_EQ(be.ri()->attr_table_list, nullptr);
    std::vector<std::vector<std::string>> rows = history();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][1], "Audit Settings Consolidation");
    EXPECT_EQ(rows[1][1], "CREATE_TABLES");
    EXPECT_EQ(rows[2][1], "GRP_DESC_CORRECTION_DONE");
    EXPECT_EQ(rows[3][1], "RDBM_MIGRATION_DONE");
    for (auto& r : rows) {
      EXPECT_EQ(r[0], "6.0");
      EXPECT_EQ(r[2], "");
    }
    // Compared as a whole, so an additional index on LDAP_ENTRY fails here as well. The checks
    // that use find() accept other indexes beside the one they name.
    EXPECT_EQ(indexes("LDAP_ENTRY"),
              "LDAP_ENTRY_PEID+EID+PEIDD LDAP_ENTRY_PEID2+PEIDD LDAP_ENTRY_PKEY+EIDP LDAP_ENTRY_TRUNC+DN_TRUNCD ");
    EXPECT_EQ(indexes("LDAP_GRP_DESC").find("LDAP_GRP_DESC_DEID+AEID+DEIDD") != std::string::npos, true)
        << indexes("LDAP_GRP_DESC");
    EXPECT_EQ(indexes("ACLPERM"), "ACLDN_T_INDEX+ACLDN_TRUNCD ACLPERM_INDEX+EIDD ");
    EXPECT_EQ(indexes("ACLINHERIT"), "ACLINHERIT_INDEX+EIDD ");
    // objectclass always has its value index.
    EXPECT_NE(indexes("OBJECTCLASS").find("+OBJECTCLASS+EIDD"), std::string::npos) << indexes("OBJECTCLASS");
    EXPECT_EQ(disconnect_db(be.ri(), 1), 0);
  }

  // The second start: every DDL statement of the database's sessions is
  // logged by the server; none may come from the store's connections.
  ASSERT_TRUE(db_.psql("ALTER DATABASE \"" + db_.dbname() + "\" SET log_statement = 'ddl'"));
  const std::string before = catalogSnapshot();
  // The end of the log is noted before the second start. Reading later from this offset leaves out
  // the first start, whose DDL would otherwise be in the way.
  const std::string logPath = db_.cluster().baseDir + "/server.log";
  std::ifstream log(logPath);
  log.seekg(0, std::ios::end);
  const std::streamoff offset = log.tellg();
  {
    // ALTER DATABASE ... SET applies to sessions opened after it, so the setting had to be made
    // before this start connects its pool.
    Backend be;
    ASSERT_EQ(start(be), 0) << tail(logs_.debug());
    EXPECT_EQ(be.ri()->next_eid, 3);
    std::vector<std::string> pids;
    // Collects the server process of each pooled connection while the pool is still open, because
    // the log is searched by process once it has been closed. The rollback ends any transaction
    // the question opened.
    for (int i = 0; i < be.ri()->nconnections; ++i) {
      pids.push_back(storetest::backendPid(be.ri()->connections[i].hdbc));
      DBXTransact(be.ri()->henv, be.ri()->connections[i].hdbc, SQL_ROLLBACK);
    }
    EXPECT_EQ(history().size(), 4u);
    asyntaxinfo* cn = attr_get_info("cn");
    ASSERT_NE(find_backendAttrStruct(cn, be.ri()->dbname), nullptr);
    EXPECT_EQ(find_backendAttrStruct(cn, be.ri()->dbname)->table_state, 1);
    EXPECT_EQ(disconnect_db(be.ri(), 1), 0);
    // A statement of our own marks the end of what the server logged.
    db_.psql("CREATE TABLE public.log_marker (x int)");
    // Opens the log afresh at the noted offset. The stream named tail hides the function tail()
    // until the end of this block.
    std::ifstream again(logPath);
    again.seekg(offset);
    std::stringstream tail;
    tail << again.rdbuf();
    std::istringstream lines(tail.str());
    std::string line;
    // Guards the loop against proving nothing: if the server did not log DDL, or did not print the
    // process number in brackets, no line could match a pid and the check would pass idly. The
    // marker's own line must show both.
    bool marker = false;
    for (int n = 0; std::getline(lines, line) && n < 200000; ++n) {
      // The server names each line's process, so lines of the store's
      // connections can be told apart.
      if (line.find("log_marker") != std::string::npos)
        marker = std::regex_search(line, std::regex("\\[[0-9]+\\].*statement:"));
      if (line.find("statement:") == std::string::npos) continue;
      // The brackets are part of the text searched for, so pid 471 does not match a line of
      // process [4711].
      for (const std::string& p : pids) EXPECT_EQ(line.find("[" + p + "]"), std::string::npos) << line;
    }
    EXPECT_TRUE(marker) << "the server log does not show DDL statements";
  }
  db_.psql("DROP TABLE public.log_marker");
  EXPECT_EQ(catalogSnapshot(), before);
}

// The suffix cn=changelog, set before the start, makes the store choose the other list of start-up
// attributes. The table of pwdMinAge must not appear, which shows that the ordinary list was not
// used as well.
TEST_F(TablesTest, ChangeLogStoreMakesItsOwnAttributeTables) {
  Backend be;
  charray_add(&be.be()->be_suffix, strdup("cn=changelog"));
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  std::set<std::string> have = tables(schema_);
  for (const char* const* name = rdbm_startup_attr_list(false); *name; ++name) {
    asyntaxinfo* a = attr_get_info(*name);
    ASSERT_NE(a, nullptr) << *name;
    std::string t = lower(strchr(a->asi_table_name, '.') + 1);
    if (a->asi_access_class != ACCESS_RESTRICTED && t != "ldap_entry") EXPECT_TRUE(have.count(t)) << *name;
  }
  EXPECT_FALSE(have.count(lower(strchr(attr_get_info("pwdMinAge")->asi_table_name, '.') + 1)));
  EXPECT_EQ(history().size(), 4u);  // the audit step is recorded without a search
  disconnect_db(be.ri(), 1);
  // The suffix array was built by charray_add from a strdup'd string and is released here by the
  // test. Clearing the pointer keeps later code, the Backend's own teardown included, from finding
  // freed memory.
  charray_free(be.be()->be_suffix);
  be.be()->be_suffix = nullptr;
}

// Rows of earlier releases must not disturb a start, while one row of a later release must end the
// process. The dropped aclinherit table gives the refused start something to create, so an
// unchanged snapshot proves that the check comes first.
TEST_F(TablesTest, HistoryOfALaterReleaseStopsTheProcessBeforeAnyChange) {
  ASSERT_NO_FATAL_FAILURE(startAndStop());
  // Earlier releases and this one: the start goes on.
  ASSERT_TRUE(db_.psql("INSERT INTO " + schema_ + ".qrlsrdbmhistory VALUES ('5.2','X',''),('5.1','Y','')"));
  {
    Backend be;
    ASSERT_EQ(start(be), 0) << tail(logs_.debug());
    char* latest = nullptr;
    EXPECT_EQ(get_latest_release(be.ri(), be.ri()->connections[0].hdbc, &latest), 0);
    EXPECT_STREQ(latest, "6.0");
    free(latest);
    disconnect_db(be.ri(), 1);
  }
  ASSERT_TRUE(db_.psql("INSERT INTO " + schema_ + ".qrlsrdbmhistory VALUES ('6.1','LATER','')"));
  ASSERT_TRUE(db_.psql("DROP TABLE " + schema_ + ".aclinherit"));  // would be made again by a start
  const std::string before = catalogSnapshot();
  // The fast style forks the child from this point, with the database already prepared. The
  // threadsafe style would run the test from its beginning again in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  write_ldap_syslog(0xFF);  // every message class reaches the terminal
  // The child must leave with 255 from within start(). If start() returned instead, _exit(0) would
  // give the wrong code and the test would fail; _exit also keeps the child from running the
  // parent's exit handlers.
  EXPECT_EXIT(
      {
        Backend be;
        start(be);
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "QMZRDB083E");
  write_ldap_syslog(9);
  EXPECT_NE(logs_.debug().find("Newer version of LDAP is already on the system!"), std::string::npos);
  EXPECT_EQ(catalogSnapshot(), before);
  // Four rows from the first start and the three inserted by hand: 5.2, 5.1 and 6.1. The starts in
  // between added none.
  EXPECT_EQ(history().size(), 7u);
}

// The third result says whether the second release is later than the first. Parts are compared as
// numbers, so 10.0 is later than 6.0 although it sorts before it as text. With equal leading parts
// the longer one is later, as 6.0.1 is to 6.0, and an empty release comes before any other in the
// table.
TEST(ReleaseNumbers, ComparedComponentByComponent) {
  struct {
    const char *a, *b;
    int later;
  } cases[] = {{"6.0", "6.0.1", 1}, {"6.0", "10.0", 1}, {"6.0", "6.0", 0}, {"6.0", "5.2", 0},
               {"6.0", "6.1", 1},   {"", "5.1", 1},     {"6.0", "", 0},    {"6.0", "7", 1}};
  for (auto& c : cases) {
    // Starts at neither possible answer, so a call that returns 0 without setting the result is
    // noticed.
    int later = -1;
    EXPECT_EQ(is_version_number_greater_than(c.a, c.b, &later), 0);
    EXPECT_EQ(later, c.later) << c.a << " vs " << c.b;
  }
  int later = 0;
  EXPECT_EQ(is_version_number_greater_than(nullptr, "6.0", &later), 1);
  EXPECT_EQ(rename_table_or_index("S", "A", "B", 3, 0), 1);
}

class HistoryTest : public TablesTest {
 protected:
  HistoryTest() : TablesTest("history") {}
};

TEST_F(HistoryTest, LookUpsAndInsertsBindTheirTexts) {
  Backend be;
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  rdbminfo* ri = be.ri();
  SQLHDBC h = ri->connections[0].hdbc;
  // Holds what would go wrong if the text were pasted into SQL or used as a pattern: a quote that
  // ends a literal, the wildcards % and _, and a backslash.
  const char* odd = "it's 100% a_b\\c";
  EXPECT_EQ(insert_rdbm_history(ri, h, "6.0", odd, odd), 0);
  int found = -1;
  // A null argument leaves that column out of the search, and the answer comes back through found.
  // The return value tells whether the question could be asked: with all three null there is
  // nothing to search for, and the call returns 1.
  EXPECT_EQ(check_rdbm_history(ri, h, nullptr, odd, nullptr, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(check_rdbm_history(ri, h, "6.0", nullptr, odd, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(check_rdbm_history(ri, h, "6.0", "it's 100% aXb\\c", nullptr, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(check_rdbm_history(ri, h, nullptr, nullptr, nullptr, &found), 1);
  EXPECT_EQ(insert_rdbm_history(ri, h, "6.0", nullptr, nullptr), 1);
  // Only the store's own schema answers, and names are taken literally.
  ASSERT_TRUE(db_.psql("CREATE SCHEMA other; CREATE TABLE other.qrlsrdbmhistory (release varchar(10)); "
                       "INSERT INTO other.qrlsrdbmhistory VALUES ('7.0'); CREATE TABLE " + schema_ +
                       ".ldapxentry (x int); CREATE TABLE other.onlythere (x int)"));
  int exists = -1;
  // The call succeeds whether or not the table exists; the answer is in exists. ONLYTHERE stands
  // in the schema other, so the store must not see it.
  EXPECT_EQ(rdbm_table_exists(ri, h, "ONLYTHERE", &exists), DBX_SUCCESS);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(rdbm_table_exists(ri, h, "LDAPXENTRY", &exists), DBX_SUCCESS);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(rdbm_table_exists(ri, h, "LDAP_ENTRY", &exists), DBX_SUCCESS);
  EXPECT_EQ(exists, 1);
  EXPECT_TRUE(db_.psql("DROP TABLE " + schema_ + ".ldapxentry"));
  // With LDAP_ENTRY renamed, LDAPXENTRY is the near match left. In a LIKE pattern the underscore
  // would match the X and report the table as present. The test's own ldapxentry was dropped first
  // to free the name.
  ASSERT_TRUE(db_.psql("ALTER TABLE " + schema_ + ".ldap_entry RENAME TO ldapxentry"));
  EXPECT_EQ(rdbm_table_exists(ri, h, "LDAP_ENTRY", &exists), DBX_SUCCESS);
  EXPECT_EQ(exists, 0);
  ASSERT_TRUE(db_.psql("ALTER TABLE " + schema_ + ".ldapxentry RENAME TO ldap_entry"));
  char* latest = nullptr;
  // The schema other holds a release 7.0, so 6.0 shows that only the store's own history was read.
  // The caller owns the returned string and frees it.
  EXPECT_EQ(get_latest_release(ri, h, &latest), 0);
  EXPECT_STREQ(latest, "6.0");
  free(latest);
  // Rolled back before the row is looked up, so the insert can be found below only if it had been
  // committed earlier.
  DBXTransact(ri->henv, h, SQL_ROLLBACK);
  // Committed by the insert itself.
  auto rows = db_.rows("SELECT comments FROM " + schema_ + ".qrlsrdbmhistory WHERE feature = 'it''s 100% a_b\\c'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], odd);
  disconnect_db(ri, 1);
}

// Attribute records as the host's schema builds them, for layouts the
// shipped schema does not all have.
struct FakeAttr {
  // Builds SCHEMA.NAME for the table and SCHEMA.NAMEI for the value index. A text syntax longer
  // than 240 also gets a truncated column NAME_T of length 240: length 240 has none, length 241
  // has one. Other syntaxes get none at any length.
  explicit FakeAttr(const char* name, unsigned syntax, unsigned len, int indexed = 1, const char* schema = "") {
    names[0] = strdup(name);
    std::string up = name;
    for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string s = schema;
    info.asi_names = names;
    info.asi_syntax = syntax;
    info.asi_index_flag = indexed;
    info.asi_wellknown = ATTR_WK_NONE;
    info.asi_access_class = ACCESS_NORMAL;
    info.asi_table_name = strdup((s + "." + up).c_str());
    info.asi_index_name = strdup((s + "." + up + "I").c_str());
    value.col_name = strdup(up.c_str());
    value.col_length = static_cast<unsigned short>(len);
    info.asi_value_column = &value;
    if ((syntax & (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_CIS)) && len > 240) {
      trunc.col_name = strdup((up + "_T").c_str());
      trunc.col_length = 240;
      info.asi_trunc_column = &trunc;
    }
  }
  // Frees the strings, then the chain of state records that the store attached to this attribute,
  // reading next before each record goes. For an attribute without a truncated column
  // trunc.col_name is still null, which free accepts.
  ~FakeAttr() {
    free(names[0]);
    free(info.asi_table_name);
    free(info.asi_index_name);
    free(value.col_name);
    free(trunc.col_name);
    for (backendAttrStruct* s = info.asi_backend_states; s;) {
      backendAttrStruct* n = s->next;
      free(s);
      s = n;
    }
  }
  char* names[2] = {nullptr, nullptr};
  // Points into its own object, at names, value and trunc. A copy of a FakeAttr would point into
  // the original and free the same strings a second time, so it is built in place and not copied.
  asyntaxinfo info = {};
  dbcolumn value = {}, trunc = {};
};

class AttrTablesTest : public TablesTest {
 protected:
  AttrTablesTest() : TablesTest("attrtables") {}
};

// The lengths sit on both sides of each limit. Up to 240 the value itself is indexed and reversed;
// from 241 the indexes use the truncated columns. A value of 32216 is still a varchar, and 32217
// becomes text. TBIN gets no value column, and TTIME, with its index flag off, gets no value
// index.
TEST_F(AttrTablesTest, LayoutsFollowSyntaxAndLength) {
  Backend be;
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  rdbminfo* ri = be.ri();
  const std::string S = upperSchema();
  struct {
    const char* name;
    unsigned syntax, len;
    int indexed;
    const char* columns;
    const char* indexes;
  } cases[] = {
      {"tcis240", SYNTAX_CIS, 240, 1, "eid:integer:NO tcis240:varchar(240):NO rtcis240:varchar(240):YES ",
       "RTCIS240I+RTCIS240+EIDD TCIS240I+TCIS240+EIDD TCIS240II+EIDD "},
      {"tcis241", SYNTAX_CIS, 241, 1,
       "eid:integer:NO tcis241:varchar(241):NO tcis241_t:varchar(240):NO rtcis241_t:varchar(240):NO ",
       "RTCIS241I+RTCIS241_T+EIDD TCIS241I+TCIS241_T+EIDD TCIS241II+EIDD "},
      {"tces32216", SYNTAX_CES, 32216, 1,
       "eid:integer:NO tces32216:varchar(32216):NO tces32216_t:varchar(240):NO rtces32216_t:varchar(240):NO ",
       "RTCES32216I+RTCES32216_T+EIDD TCES32216I+TCES32216_T+EIDD TCES32216II+EIDD "},
      {"tces32217", SYNTAX_CES, 32217, 1,
       "eid:integer:NO tces32217:text:NO tces32217_t:varchar(240):NO rtces32217_t:varchar(240):NO ",
       "RTCES32217I+RTCES32217_T+EIDD TCES32217I+TCES32217_T+EIDD TCES32217II+EIDD "},
      {"tbin", SYNTAX_BIN, 1000, 1, "eid:integer:NO ", "TBINII+EIDD "},
      {"trev50", SYNTAX_REV, 50, 1, "eid:integer:NO trev50:varchar(50):NO rtrev50:varchar(50):NO ",
       "RTREV50I+RTREV50+EIDD TREV50I+TREV50+EIDD TREV50II+EIDD "},
      {"tint", SYNTAX_INT, 11, 1, "eid:integer:NO tint:integer:NO ", "TINTI+TINT+EIDD TINTII+EIDD "},
      {"ttime", SYNTAX_TIME, 30, 0, "eid:integer:NO ttime:timestamp without time zone:NO ", "TTIMEII+EIDD "},
  };
  for (auto& c : cases) {
    FakeAttr a(c.name, c.syntax, c.len, c.indexed, S.c_str());
    // With 0 as the last argument the call completes its transaction, so the new table can be read
    // through db_ and its state is 1. A later case passes -1 and finds state 2 instead.
    ASSERT_EQ(create_attr_table(&a.info, ri, ri->connections[0].hdbc, 0), 0) << c.name << tail(logs_.debug());
    std::string up = c.name;
    for (char& ch : up) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(columns(up), c.columns) << c.name;
    EXPECT_EQ(indexes(up), c.indexes) << c.name;
    EXPECT_EQ(find_backendAttrStruct(&a.info, ri->dbname)->table_state, 1);
  }
  // The shipped member table: the ordering column and the unique index.
  EXPECT_NE(columns("MEMBER").find("omember:"), std::string::npos) << columns("MEMBER");
  EXPECT_NE(indexes("MEMBER").find("+EIDU"), std::string::npos) << indexes("MEMBER");
  disconnect_db(ri, 1);
}

// Each block makes its own FakeAttr, even for the same table. A new one has no state records, so
// create_attr_table has to learn from the database what is already there.
TEST_F(AttrTablesTest, ExistingTablesAreCompletedAndIndexesFollowTheFlag) {
  Backend be;
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  rdbminfo* ri = be.ri();
  SQLHDBC h = ri->connections[0].hdbc;
  const std::string S = upperSchema();
  // An older member-like table: no ordering column, a plain value index.
  {
    FakeAttr m("member", SYNTAX_CES, 1000, 1, S.c_str());
    ASSERT_TRUE(db_.psql("DROP TABLE " + schema_ + ".member"));
    ASSERT_TRUE(db_.psql("CREATE TABLE " + schema_ + ".member (eid integer NOT NULL, member varchar(1000) NOT NULL, "
                         "member_t varchar(240) NOT NULL, rmember_t varchar(240) NOT NULL)"));
    ASSERT_TRUE(db_.psql("CREATE INDEX \"memberi$i\" ON " + schema_ + ".member (member_t, eid)"));
    ASSERT_EQ(create_attr_table(&m.info, ri, h, 0), 0) << tail(logs_.debug());
    EXPECT_NE(columns("MEMBER").find("omember:varchar(1000):YES"), std::string::npos) << columns("MEMBER");
    // The index MEMBERI was made above as a plain one and must now end in U: an index with the
    // right name but the wrong rule is replaced. The EID index and the reversed index, which were
    // absent, are added.
    EXPECT_EQ(indexes("MEMBER"), "MEMBERI+MEMBER_T+EIDU MEMBERII+EIDD RMEMBERI+RMEMBER_T+EIDD ");
  }
  // The index flag turned off drops the value and reversed indexes; on
  // again, they come back; a lost EID index is made again.
  {
    FakeAttr a("tflag", SYNTAX_CIS, 100, 1, S.c_str());
    ASSERT_EQ(create_attr_table(&a.info, ri, h, 0), 0);
  }
  {
    FakeAttr a("tflag", SYNTAX_CIS, 100, 0, S.c_str());
    ASSERT_EQ(create_attr_table(&a.info, ri, h, 0), 0);
    EXPECT_EQ(indexes("TFLAG"), "TFLAGII+EIDD ");
  }
  // In PostgreSQL the index carries the suffix $i and lower case; the store's catalog shows the
  // same index as TFLAGII.
  ASSERT_TRUE(db_.psql("DROP INDEX " + schema_ + ".\"tflagii$i\""));
  {
    FakeAttr a("tflag", SYNTAX_CIS, 100, 1, S.c_str());
    ASSERT_EQ(create_attr_table(&a.info, ri, h, 0), 0);
    EXPECT_EQ(indexes("TFLAG"), "RTFLAGI+RTFLAG+EIDD TFLAGI+TFLAG+EIDD TFLAGII+EIDD ");
    EXPECT_EQ(find_backendAttrStruct(&a.info, ri->dbname)->table_state, 1);
  }
  // With the caller's transaction left open, a rollback forgets the table.
  {
    FakeAttr a("topen", SYNTAX_CIS, 100, 1, S.c_str());
    // With -1 the caller keeps the transaction. The table is marked 2, made but not settled, and
    // is put on attr_table_list. The caller has to end the transaction first and then report the
    // outcome through set_attr_table_flag, with 0 after a rollback and 1 after a commit.
    ASSERT_EQ(create_attr_table(&a.info, ri, h, -1), 0);
    EXPECT_EQ(find_backendAttrStruct(&a.info, ri->dbname)->table_state, 2);
    ASSERT_NE(ri->attr_table_list, nullptr);
    DBXTransact(ri->henv, h, SQL_ROLLBACK);
    set_attr_table_flag(ri, 0);
    EXPECT_EQ(find_backendAttrStruct(&a.info, ri->dbname)->table_state, 0);
    EXPECT_FALSE(tables(schema_).count("topen"));
  }
  // An objectclass table of an older release, indexed (EID, OBJECTCLASS).
  {
    asyntaxinfo* oc = attr_get_info("objectclass");
    ASSERT_NE(oc, nullptr);
    const std::string ix = lower(strchr(oc->asi_index_name, '.') + 1);
    ASSERT_TRUE(db_.psql("DROP INDEX " + schema_ + ".\"" + ix + "$i\"; CREATE INDEX \"" + ix + "$i\" ON " +
                         schema_ + ".objectclass (eid, objectclass)"));
    // The start has already marked this table as present. The state is put back to 0 so that the
    // call looks at the table again and finds the old index.
    find_backendAttrStruct(oc, ri->dbname)->table_state = 0;
    ASSERT_EQ(create_attr_table(oc, ri, h, 0), 0) << tail(logs_.debug());
    // Both checks are needed: the value must now come first in the index, and the index that began
    // with EID must be gone.
    EXPECT_NE(indexes("OBJECTCLASS").find("I+OBJECTCLASS+EIDD"), std::string::npos) << indexes("OBJECTCLASS");
    EXPECT_EQ(indexes("OBJECTCLASS").find("+EID+OBJECTCLASS"), std::string::npos) << indexes("OBJECTCLASS");
  }
  // Access classes without a table of their own.
  {
    FakeAttr a("trestricted", SYNTAX_CIS, 100, 1, S.c_str());
    a.info.asi_access_class = ACCESS_RESTRICTED;
    EXPECT_EQ(create_attr_table(&a.info, ri, h, 0), 0);
    EXPECT_FALSE(tables(schema_).count("trestricted"));
  }
  // A name that is not a plain identifier never reaches the database.
  {
    FakeAttr a("bad", SYNTAX_CIS, 100, 1, S.c_str());
    // The old name is released before it is replaced, since the destructor frees whatever the
    // pointer holds at the end.
    free(a.info.asi_table_name);
    a.info.asi_table_name = strdup((S + ".X\"; DROP TABLE LDAP_ENTRY; --").c_str());
    EXPECT_EQ(create_attr_table(&a.info, ri, h, 0), 80);
    EXPECT_TRUE(tables(schema_).count("ldap_entry"));
  }
  disconnect_db(ri, 1);
}

TEST_F(AttrTablesTest, TableInAForeignSchemaIsRefused) {
  ASSERT_TRUE(db_.psql("CREATE SCHEMA other; CREATE TABLE other.tforeign (eid integer)"));
  Backend be;
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  rdbminfo* ri = be.ri();
  FakeAttr a("tforeign", SYNTAX_CIS, 100, 1, upperSchema().c_str());
  // The table is found by its name in another schema. The store neither uses it nor makes a second
  // one of its own, and the refusal leaves the attribute record fit for the next call.
  EXPECT_EQ(create_attr_table(&a.info, ri, ri->connections[0].hdbc, 0), 80);
  EXPECT_FALSE(tables(schema_).count("tforeign"));
  EXPECT_NE(logs_.debug().find("attr table existed with incorrect creators name. found:OTHER.TFOREIGN"),
            std::string::npos);
  // The same name in two schemas.
  ASSERT_TRUE(db_.psql("CREATE TABLE " + schema_ + ".tforeign (eid integer)"));
  // A table in the store's own schema does not help as long as the other one exists: two owners
  // for one name are refused in the same way.
  EXPECT_EQ(create_attr_table(&a.info, ri, ri->connections[0].hdbc, 0), 80);
  disconnect_db(ri, 1);
}

// Follows the column through its states: refused without a state record, 2 once added in the open
// transaction, 1 after the commit has been reported. A further call then returns 0 without adding
// it again.
TEST_F(AttrTablesTest, LanguageTagColumnOncePerDatabaseAndNotPastTheRowLimit) {
  Backend be;
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  rdbminfo* ri = be.ri();
  SQLHDBC h = ri->connections[0].hdbc;
  // Zeroed first, then given the back end and the connection on which the column is to be added.
  _RDBMRequest req = {};
  req.be = be.be();
  req.hdbc_entry = &ri->connections[0];
  FakeAttr a("tlang", SYNTAX_CIS, 100, 1, upperSchema().c_str());
  a.info.asi_langtag_class = 9;
  EXPECT_EQ(allows_LT_column(&a.info), 1);
  EXPECT_EQ(create_langtag_column(ri, &req, &a.info, nullptr, nullptr, nullptr), 1);  // no state record yet
  ASSERT_EQ(create_attr_table(&a.info, ri, h, 0), 0);
  ASSERT_EQ(create_langtag_column(ri, &req, &a.info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(find_backendAttrStruct(&a.info, ri->dbname)->langtag_state, 2);
  EXPECT_EQ(ri->connections[0].attr_table_flag, 1);
  ASSERT_TRUE(dbx_ok(DBXTransact(ri->henv, h, SQL_COMMIT)));
  // The commit alone does not change the store's records; this call moves the state from 2 to 1.
  set_attr_table_flag(ri, 1);
  EXPECT_EQ(find_backendAttrStruct(&a.info, ri->dbname)->langtag_state, 1);
  EXPECT_NE(columns("TLANG").find("lang_tag:varchar(240):YES"), std::string::npos) << columns("TLANG");
  EXPECT_EQ(create_langtag_column(ri, &req, &a.info, nullptr, nullptr, nullptr), 0);
  // A row already at its limit refuses the column.
  FakeAttr wide("twide", SYNTAX_CES, 32216, 1, upperSchema().c_str());
  wide.info.asi_langtag_class = 9;
  ASSERT_EQ(create_attr_table(&wide.info, ri, h, 0), 0);
  // At 32216 the value column is the longest that the layout test finds kept as a varchar. The 240
  // characters of lang_tag no longer fit in the row, so the call answers 53 and leaves the table
  // as it was.
  EXPECT_EQ(create_langtag_column(ri, &req, &wide.info, nullptr, nullptr, nullptr), 53);
  EXPECT_EQ(columns("TWIDE").find("lang_tag"), std::string::npos);
  DBXTransact(ri->henv, h, SQL_ROLLBACK);
  disconnect_db(ri, 1);
}

class SystemTablesTest : public TablesTest {
 protected:
  SystemTablesTest() : TablesTest("systables") {}
};

TEST_F(SystemTablesTest, FoundTablesDecideTheSchemaOrRefuseTheStart) {
  // Both in one other schema: that schema is used and nothing is created
  // in the user's.
  ASSERT_NO_FATAL_FAILURE(startAndStop());
  ASSERT_TRUE(db_.psql("ALTER SCHEMA " + schema_ + " RENAME TO ldapx"));
  {
    Backend be;
    ASSERT_EQ(start(be), 0) << tail(logs_.debug());
    EXPECT_STREQ(be.ri()->schema, "LDAPX");
    EXPECT_STREQ(be.ri()->sys_tables[RDBM_SYS_ENTRY], "LDAPX.LDAP_ENTRY");
    EXPECT_TRUE(tables(schema_).empty());
    disconnect_db(be.ri(), 1);
  }
  // The cases build on each other. The first leaves three tables where two are expected. The
  // second removes the additional one and moves ldap_desc, so the number is right again but the
  // two tables lie in different schemas.
  struct {
    const char* sql;
    const char* trace;
  } cases[] = {
      {"CREATE TABLE public.ldap_entry (eid int)", "Number of existing tables are incorrect"},
      {"DROP TABLE public.ldap_entry; ALTER TABLE ldapx.ldap_desc SET SCHEMA public",
       "ldap_entry and ldap_desc have different creator name"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(db_.psql(c.sql));
    // Reads the user's schema, which the rename left without tables, so equality means that the
    // refused start made nothing there.
    const std::string before = catalogSnapshot();
    Backend be;
    EXPECT_EQ(start(be), 80);
    EXPECT_NE(logs_.debug().find(c.trace), std::string::npos) << c.trace;
    EXPECT_EQ(catalogSnapshot(), before);
    disconnect_db(be.ri(), 1);
  }
}

TEST_F(SystemTablesTest, LongUserIdGivesAnEightCharacterSchema) {
  // The process number keeps runs on a shared cluster apart. With pid 1234 the role is
  // tblusr1234longname and the schema must be TBLUSR12.
  const std::string role = "tblusr" + std::to_string(getpid()) + "longname";
  ASSERT_TRUE(db_.psql("CREATE ROLE " + role + " LOGIN SUPERUSER"));
  {
    Backend be;
    EXPECT_EQ(start(be, upper(role).c_str()), 0) << tail(logs_.debug());
    EXPECT_STREQ(be.ri()->schema, upper(role).substr(0, 8).c_str());
    EXPECT_TRUE(tables(role.substr(0, 8)).count("ldap_entry"));
    disconnect_db(be.ri(), 1);
  }
  // Roles belong to the whole cluster and would outlast the test's database. What the role owns
  // goes first, because PostgreSQL does not drop a role that still owns something.
  db_.psql("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// With neither ldap_entry nor ldap_desc present the store counts as new, and its creation then
// runs into the aclperm table. The tables made before that point must vanish again, while the
// foreign aclperm stays untouched.
TEST_F(SystemTablesTest, FailureMidwayLeavesTheDatabaseAsItWas) {
  // A table in the way of the new store's creation, after LDAP_ENTRY and
  // its neighbours have been made.
  ASSERT_TRUE(db_.psql("CREATE SCHEMA " + schema_ + "; CREATE TABLE " + schema_ + ".aclperm (x int)"));
  const std::string before = catalogSnapshot();
  {
    Backend be;
    EXPECT_EQ(start(be), 80);
    disconnect_db(be.ri(), 1);
  }
  EXPECT_EQ(catalogSnapshot(), before);
  EXPECT_EQ(tables(schema_), std::set<std::string>{"aclperm"});
  // Out of the way, the next start makes the store.
  ASSERT_TRUE(db_.psql("DROP TABLE " + schema_ + ".aclperm"));
  Backend be;
  ASSERT_EQ(start(be), 0) << tail(logs_.debug());
  EXPECT_EQ(history().size(), 4u);
  disconnect_db(be.ri(), 1);
}

}  // namespace

namespace {

// Takes a current store apart until it resembles an older one, then starts it twice: the first
// start repairs it, and the second must leave the catalog and the history alone.
TEST_F(SystemTablesTest, OlderLayoutIsBroughtUpToDateOnce) {
  ASSERT_NO_FATAL_FAILURE(startAndStop());
  const std::string S = schema_;
  ASSERT_TRUE(db_.psql("ALTER TABLE " + S + ".aclperm DROP COLUMN aclfilter; ALTER TABLE " + S +
                       ".src DROP COLUMN acltype; DROP TABLE " + S + ".aclinherit; DROP INDEX " + S +
                       ".\"ldap_entry_peid2$i\"; ALTER TABLE " + S + ".ldap_entry DROP CONSTRAINT ldap_entry_pkey; "
                       "DROP TABLE " + S + ".qrlsrdbmhistory; DROP TABLE " + S + ".wev_sysres_acl_migrated; "
                       "INSERT INTO " + S + ".ldap_entry (eid, peid) VALUES (6, -1)"));
  {
    Backend be;
    ASSERT_EQ(start(be), 0) << tail(logs_.debug());
    // One more than the highest entry found, the row with EID 6 inserted above.
    EXPECT_EQ(be.ri()->next_eid, 7);
    disconnect_db(be.ri(), 1);
  }
  std::set<std::string> have = tables(S);
  for (const char* t : {"aclinherit", "wev_sysres_acl_migrated", "qrlsrdbmhistory"}) EXPECT_TRUE(have.count(t)) << t;
  EXPECT_NE(columns("ACLPERM").find("aclfilter:varchar(240):YES"), std::string::npos);
  EXPECT_NE(columns("SRC").find("acltype:integer:YES"), std::string::npos);
  EXPECT_NE(indexes("LDAP_ENTRY").find("LDAP_ENTRY_PEID2+PEIDD"), std::string::npos) << indexes("LDAP_ENTRY");
  EXPECT_NE(indexes("LDAP_ENTRY").find("+EIDP"), std::string::npos) << indexes("LDAP_ENTRY");
  // An existing store records the migrations it ran and the closure
  // rebuild, not its creation.
  auto rows = history();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][1], "Audit Settings Consolidation");
  EXPECT_EQ(rows[1][1], "GRP_DESC_CORRECTION_DONE");
  EXPECT_EQ(rows[2][1], "Increase QX7 Table Names to 128");
  EXPECT_EQ(rows[3][1], "Modify database column lengths");
  EXPECT_EQ(rows[4][1], "RDBM_MIGRATION_DONE");
  const std::string before = catalogSnapshot();
  ASSERT_NO_FATAL_FAILURE(startAndStop());
  EXPECT_EQ(catalogSnapshot(), before);
  EXPECT_EQ(history().size(), 5u);
}

}  // namespace

#include "platform/host/tests/testbe.h"

namespace {

// An entry as the old configuration left it, added through the host.
int addEntry(const std::string& dn) {
  TestMods m;
  m.add(LDAP_MOD_ADD, "objectclass", {"top", "container"});
  // Takes the value between "cn=" and the first comma: for CN=AUDIT,CN=LOCALHOST the comma is at
  // 8, and 8 - 3 = 5 characters give AUDIT. Without a comma the length becomes huge and substr
  // stops at the end of the string, so cn=localhost gives localhost.
  m.add(LDAP_MOD_ADD, "cn", {dn.substr(3, dn.find(',') - 3)});
  TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
  return r.rc();
}

class AuditTest : public TablesTest {
 protected:
  AuditTest() : TablesTest("audit") {}
};

TEST_F(AuditTest, OldAuditEntryGoesOnceAndAFailedDeletionStopsTheStart) {
  // The host's test back end holds cn=localhost, so the store's internal deletion of the audit
  // entry works on entries this test has added. Parents are added before their children.
  TestBackend host = testbe_attach(WEV_TESTBE_PATH, {"cn=localhost"});
  ASSERT_NE(host.be, nullptr);
  ASSERT_EQ(addEntry("cn=localhost"), 0);
  ASSERT_EQ(addEntry("CN=AUDIT,CN=LOCALHOST"), 0);
  ASSERT_EQ(addEntry("cn=child,CN=AUDIT,CN=LOCALHOST"), 0);  // the deletion is refused (66)
  {
    Backend be;
    EXPECT_EQ(start(be), 80);
    disconnect_db(be.ri(), 1);
  }
  EXPECT_NE(logs_.debug().find("Delete internal failed with rc=66 for dn=CN=AUDIT,CN=LOCALHOST"), std::string::npos);
  // The three other steps were recorded even though the start returned 80, so the next start has
  // just this one left.
  EXPECT_EQ(history().size(), 3u);  // the step is not recorded: the next start tries again
  {
    TestResult r(slapi_delete_internal("cn=child,CN=AUDIT,CN=LOCALHOST", nullptr, 0));
    ASSERT_EQ(r.rc(), 0);
  }
  // With the child gone, the audit entry can be deleted and the fourth row is written.
  ASSERT_NO_FATAL_FAILURE(startAndStop());
  EXPECT_EQ(history().size(), 4u);
  {
    TestResult r(slapi_search_internal("CN=AUDIT,CN=LOCALHOST", 0, "(objectclass=*)", nullptr, nullptr, 0));
    EXPECT_EQ(r.rc(), 32);
  }
  testbe_detach(host);
}

}  // namespace
