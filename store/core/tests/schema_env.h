// schema_env.h - a started store on a database of the test's own, with the
// shipped schema loaded, its tables made and its pool connected; a way to
// read and change the tables through psql; and proposals of a changed
// schema made from the shipped files plus the test's own definitions.
#ifndef WEV_STORE_CORE_TESTS_SCHEMA_ENV_H
#define WEV_STORE_CORE_TESTS_SCHEMA_ENV_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "store/core/include/pool.h"
#include "store/core/include/tables.h"
#include "store/core/tests/core_env.h"

namespace storetest {

inline const char* const kShippedSchemaFiles[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                                  "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};

class StartedStore : public ::testing::Test {
 public:
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }

 protected:
  explicit StartedStore(const char* tag) : db_(tag) {
    unsetenv("ODBCCONN");
    schema_ = upper(db_.user()).substr(0, 8);
    wevtest::StoreSession s(db_);
    EXPECT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
  }
  void SetUp() override {
    loadShippedSchema();
    rdbminfo* ri = be_.ri();
    snprintf(ri->dbalias, RDBM_NAME_LEN + 1, "%s", db_.alias());
    snprintf(ri->dbname, RDBM_NAME_LEN + 1, "%s", db_.dbname().c_str());
    snprintf(ri->dbuserid, sizeof ri->dbuserid, "%s", db_.user().c_str());
    snprintf(ri->dbuserpw, sizeof ri->dbuserpw, "%s", db_.password().c_str());
    ASSERT_EQ(initialize_db(be_.be()), 0);
    ri->connected = 1;
    ASSERT_EQ(create_tables(be_.be(), &ri->connections[0]), 0) << logs_.debug();
    ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri, ri->connections[0].hdbc, SQL_COMMIT)));
  }
  void TearDown() override {
    ldcf_api_proposed_schema_discard();
    disconnect_db(be_.ri(), 1);
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
    if (!pdir_.empty()) wevtest::removeTree(pdir_);
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
  }

  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  }
  rdbminfo* ri() { return be_.ri(); }
  SQLHDBC hdbc(int i = 0) { return ri()->connections[i].hdbc; }

  // One value of a query through psql ("" when no row).
  std::string value(const std::string& sql) {
    auto r = db_.rows(sql);
    return r.empty() || r[0].empty() ? std::string() : r[0][0];
  }
  // Runs SQL through psql in the store's schema.
  void psql(const std::string& sql) {
    std::string out;
    ASSERT_TRUE(db_.psql("SET search_path TO " + lower(schema_) + "; " + sql, &out)) << sql << "\n" << out;
  }
  // "name:type" of each column of a table, in order.
  std::string columns(const std::string& table) {
    std::string out;
    for (auto& r : db_.rows("SELECT column_name || ':' || format_type(a.atttypid, a.atttypmod) FROM "
                            "information_schema.columns c JOIN pg_attribute a ON a.attrelid = (quote_ident(" +
                            q(lower(schema_)) + ") || '.' || quote_ident(" + q(lower(table)) +
                            "))::regclass AND a.attname = c.column_name WHERE table_schema = " + q(lower(schema_)) +
                            " AND table_name = " + q(lower(table)) + " ORDER BY ordinal_position"))
      out += r[0] + " ";
    return out;
  }
  // The table's identity in the catalog (a rebuilt table gets a new one).
  std::string tableOid(const std::string& table) {
    return value("SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
                 q(lower(schema_)) + " AND c.relname = " + q(lower(table)));
  }
  // Every row of a table as text, ordered, for byte-for-byte comparisons.
  std::string dump(const std::string& table, const std::string& cols) {
    std::string out;
    for (auto& r : db_.rows("SELECT " + cols + " FROM " + lower(schema_) + "." + lower(table) + " ORDER BY " + cols))
      for (auto& f : r) out += f + "|";
    return out;
  }
  static std::string q(const std::string& s) { return "'" + s + "'"; }

  // A proposal: the shipped files, with extra text appended to some of
  // them and replacements made in others.
  void propose(const std::vector<std::pair<std::string, std::string>>& append,
               const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& replace = {}) {
    if (pdir_.empty()) pdir_ = wevtest::makeTempDir("proposal-");
    for (const char* f : kShippedSchemaFiles) {
      std::string text = wevtest::readFile(std::string(WEV_SCHEMA_DIR) + "/" + f);
      for (auto& [file, extra] : append)
        if (file == f) text += extra;
      for (auto& [file, r] : replace)
        if (file == f) {
          size_t at = text.find(r.first);
          ASSERT_NE(at, std::string::npos) << r.first;
          text.replace(at, r.first.size(), r.second);
        }
      std::ofstream(pdir_ + "/" + f) << text;
    }
    ldcf_api_proposed_schema_discard();
    ASSERT_EQ(ldcf_api_proposed_schema_begin(), 0);
    for (const char* f : kShippedSchemaFiles) ASSERT_EQ(ldcf_api_proposed_schema_parse((pdir_ + "/" + f).c_str()), 0) << f;
  }
  // The shipped definitions with extra ones, loaded as the current schema
  // (as a server started with them would have it), names qualified.
  void loadWith(const std::vector<std::pair<std::string, std::string>>& append) {
    propose(append);
    ASSERT_EQ(ldcf_api_proposed_schema_commit(), 0);
  }

  wevtest::StoreDatabase db_;
  std::string schema_, pdir_;
  Logs logs_;
  Backend be_;
};

}  // namespace storetest

#endif
