/*
 * qx7_test_env.cpp - see qx7_test_env.h.
 */
#include "platform/qx7/tests/qx7_test_env.h"

#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qx7test {

namespace {
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}
}  // namespace

TestDatabase::TestDatabase(const std::string& tag) : facts_(wevtest::PgCluster::shared()) {
  dbname_ = "QX7T_";
  for (char c : tag) dbname_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  dbname_ += "_" + std::to_string(getpid());
  if (!wevtest::PgCluster::createDatabase(facts_, dbname_)) ADD_FAILURE() << "cannot create " << dbname_;
  char tmpl[] = "/tmp/qx7env-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  dir_ = tmpl;
  const std::string home = dir_ + "/home";
  for (const std::string& d : {dir_ + "/qx7", dir_ + "/qx7/cfg", home, home + "/qxhome", home + "/qxhome/cfg",
                               home + "/qxhome/run"})
    mkdir(d.c_str(), 0755);
  writeFile(dir_ + "/qx7/cfg/instances", "qxtest\t" + home + "\n");
  writeFile(home + "/qxhome/cfg/dbdir", std::string("# alias\tdbname\ttype\tnode\tpath\tauth\tcodepage\tcomment\n") +
                                            kLocalAlias + "\t" + dbname_ + "\tindirect\t\t/tmp\tserver\t1208\t\n" +
                                            kTcpAlias + "\t" + dbname_ + "\tremote\tQXNODE\t\tserver\t1208\t\n");
  writeFile(home + "/qxhome/cfg/nodes", "QXNODE\ttcpip\t127.0.0.1\t" + std::to_string(facts_.port) + "\t\n");
  writeFile(home + "/qxhome/run/instance.state", "port=" + std::to_string(facts_.port) +
                                                     "\nsocket=" + facts_.socketDir +
                                                     "\npid=" + std::to_string(facts_.pid) + "\n");
  setenv("WEV_LDAP_HOME", dir_.c_str(), 1);
  setenv("QX7INSTANCE", "qxtest", 1);
}

TestDatabase::~TestDatabase() {
  wevtest::PgCluster::psql(facts_, "postgres", "DROP DATABASE IF EXISTS \"" + dbname_ + "\" WITH (FORCE)");
  if (dir_.rfind("/tmp/qx7env-", 0) == 0) wevtest::removeTree(dir_);
}

bool TestDatabase::psql(const std::string& sql, std::string* out) const {
  return wevtest::PgCluster::psql(facts_, dbname_, sql, out);
}

bool TestDatabase::endSession(long pid) const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wevtest::scaled(std::chrono::seconds(30)));
  std::string out;
  return psql("SELECT pg_terminate_backend(" + std::to_string(pid) + ", " + std::to_string(ms.count()) + ")", &out) &&
         out.rfind("t", 0) == 0;
}

std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0}, msg[1025] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len) != SQL_SUCCESS) break;
    all += std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
           reinterpret_cast<char*>(msg) + "\n";
  }
  return all;
}

std::string firstState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  if (SQLGetDiagRec(type, h, 1, state, &native, nullptr, 0, nullptr) == SQL_NO_DATA) return "";
  return reinterpret_cast<char*>(state);
}

SQLINTEGER firstNative(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLGetDiagRec(type, h, 1, state, &native, nullptr, 0, nullptr);
  return native;
}

std::string rowText(SQLHSTMT h) {
  SQLSMALLINT cols = 0;
  SQLNumResultCols(h, &cols);
  std::string out;
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    char buf[2048];
    SQLINTEGER ind = 0;
    SQLRETURN rc = SQLGetData(h, c, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (c > 1) out += "|";
    if (rc != SQL_SUCCESS) return out + "<GetData " + std::to_string(rc) + ">";
    out += ind == SQL_NULL_DATA ? "NULL" : buf;
  }
  return out;
}

Session::Session(const char* alias, bool autocommit) {
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const wevtest::PgClusterFacts& f = wevtest::PgCluster::shared();
  SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)alias, SQL_NTS, (SQLCHAR*)f.superuser.c_str(), SQL_NTS,
                            (SQLCHAR*)f.password.c_str(), SQL_NTS);
  EXPECT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_DBC, dbc);
  if (!autocommit) {
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  }
}

Session::~Session() {
  SQLTransact(env, dbc, SQL_ROLLBACK);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

SQLHSTMT Session::stmt() {
  SQLHSTMT s = 0;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS) << diagnostics(SQL_HANDLE_DBC, dbc);
  return s;
}

SQLRETURN Session::exec(const std::string& sql, std::string* diag) {
  SQLHSTMT s = stmt();
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (diag) *diag = diagnostics(SQL_HANDLE_STMT, s);
  SQLFreeStmt(s, SQL_DROP);
  return rc;
}

}  // namespace qx7test
