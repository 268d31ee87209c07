/*
 * store_fixture.cpp - see store_fixture.h.
 */
#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_util.h"

namespace wevtest {

namespace {

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream out(path);
  out << text;
  out.close();
  // Set explicitly after writing, since the mode of a newly created file depends on the umask.
  chmod(path.c_str(), mode);
}

// The role of the instance's administrative connection (the configuration
// queries); made once per cluster, by whichever test comes first.
void ensureAdminRole(const PgClusterFacts& f) {
  // duplicate_object means the role was there already; unique_violation arises when two tests
  // create it at the same moment. Both count as success.
  PgCluster::psql(f, "postgres",
                  "DO $$ BEGIN CREATE ROLE qx7adm LOGIN; "
                  "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
  // It reads the sessions of every user (the loader check), as the
  // instance's own administrative user does.
  PgCluster::psql(f, "postgres", "GRANT pg_read_all_stats TO qx7adm");
}

// The instance is named after the account that runs the cluster, since the
// database's administrative calls need an owner of the instance's name.
std::string instanceName(const PgClusterFacts& f) {
  struct stat st;
  // The owner of the data directory is taken as the account that runs the cluster. "postgres" is
  // the fallback when the directory cannot be examined or its owner has no passwd entry.
  if (stat(f.dataDir.c_str(), &st) == 0)
    if (struct passwd* pw = getpwuid(st.st_uid)) return pw->pw_name;
  return "postgres";
}

}  // namespace

StoreDatabase::StoreDatabase(const std::string& tag, bool shortName) : facts_(PgCluster::shared()) {
  if (shortName) {
    // The process id keeps test programs running side by side apart. With process 4711, the tag
    // "slapd" gives "STORE_SLAPD_4711", while the short form ignores the tag and gives "D4711".
    dbname_ = "D" + std::to_string(getpid());
  } else {
    dbname_ = "STORE_";
    for (char c : tag) dbname_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dbname_ += "_" + std::to_string(getpid());
  }
  // This records a failure without leaving the constructor, so the directory and environment are
  // still set up.
  if (!PgCluster::createDatabase(facts_, dbname_)) ADD_FAILURE() << "cannot create " << dbname_;
  ensureAdminRole(facts_);
  dir_ = makeTempDir("storedb-");
  const std::string home = dir_ + "/home";
  // Parents come before their children in this list, because mkdir creates a single level at a
  // time.
  for (const std::string& d :
       {dir_ + "/qx7", dir_ + "/qx7/cfg", home, home + "/qxhome", home + "/qxhome/cfg", home + "/qxhome/run",
        home + "/qxhome/data"})
    mkdir(d.c_str(), 0755);
  const std::string instance = instanceName(facts_);
  writeFile(dir_ + "/qx7/cfg/instances", instance + "\t" + home + "\n");
  // The fields are separated by tabs and follow the header's order. The two tabs after "indirect"
  // hold the place of the empty node column; without them the later values would move one column
  // to the left.
  writeFile(home + "/qxhome/cfg/dbdir", std::string("# alias\tdbname\ttype\tnode\tpath\tauth\tcodepage\tcomment\n") +
                                            kStoreAlias + "\t" + dbname_ + "\tindirect\t\t/tmp\tserver\t1208\t\n");
  writeFile(home + "/qxhome/run/instance.state", "port=" + std::to_string(facts_.port) +
                                                     "\nsocket=" + facts_.socketDir +
                                                     "\npid=" + std::to_string(facts_.pid) + "\n");
  // The instance runs: its server is the shared cluster.
  writeFile(home + "/qxhome/data/postmaster.pid", std::to_string(facts_.pid) + "\n");
  // Owner-only, unlike the other files: libpq ignores a password file that group or others can
  // read.
  writeFile(home + "/qxhome/cfg/adm.pgpass", "*:*:*:qx7adm:unused\n", 0600);
  // These variables belong to the whole process and replace earlier values, so the StoreDatabase
  // constructed last determines them. Child processes started afterwards inherit them.
  setenv("WEV_LDAP_HOME", dir_.c_str(), 1);
  setenv("QX7INSTANCE", instance.c_str(), 1);
}

StoreDatabase::~StoreDatabase() {
  // Sent through "postgres" because a session cannot drop the database it is connected to. FORCE
  // ends sessions still open there, which would otherwise make the drop fail.
  PgCluster::psql(facts_, "postgres", "DROP DATABASE IF EXISTS \"" + dbname_ + "\" WITH (FORCE)");
  if (!dir_.empty()) removeTree(dir_);
}

bool StoreDatabase::psql(const std::string& sql, std::string* out) const {
  return PgCluster::psql(facts_, dbname_, sql, out);
}

std::string StoreDatabase::shareAdminPassword() const {
  // The role is shared by the whole cluster, so the password is fixed: tests that set it at the
  // same time do not invalidate each other's.
  static const char kPassword[] = "slapd-store-adm";
  // Tests beside this one alter the same role: a concurrent update fails
  // and is tried again.
  bool set = waitFor([this] {
    if (psql(std::string("ALTER ROLE qx7adm PASSWORD '") + kPassword + "'")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  });
  // An empty string tells the caller that no attempt succeeded in the time allowed.
  return set ? kPassword : "";
}

// A failed query is recorded as a test failure and returns no rows, the same result as a query
// that finds none. Values must not contain '|' or line breaks, since the output is split at both.
std::vector<std::vector<std::string>> StoreDatabase::rows(const std::string& sql) const {
  std::string out;
  std::vector<std::vector<std::string>> result;
  if (!psql(sql, &out)) {
    ADD_FAILURE() << "psql failed: " << sql << "\n" << out;
    return result;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t bar = line.find('|', start);
      // For "12||ab" the bars at 2 and 3 give "12" and an empty field, and the rest of the line
      // gives "ab". Empty columns thus keep their position.
      fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    result.push_back(fields);
  }
  return result;
}

StoreSession::StoreSession(const StoreDatabase& db, bool autocommit) {
  EXPECT_EQ(SQLAllocEnv(&env_), SQL_SUCCESS);
  EXPECT_EQ(SQLAllocConnect(env_, &dbc_), SQL_SUCCESS);
  SQLRETURN rc = SQLConnect(dbc_, (SQLCHAR*)db.alias(), SQL_NTS, (SQLCHAR*)db.user().c_str(), SQL_NTS,
                            (SQLCHAR*)db.password().c_str(), SQL_NTS);
  EXPECT_EQ(rc, SQL_SUCCESS) << cliFirstDiagnostic(SQL_HANDLE_DBC, dbc_);
  // CLI connections start with autocommit on, so only the other mode has to be set.
  if (!autocommit) EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
}

StoreSession::~StoreSession() {
  // SQLDisconnect refuses to close a connection with an open transaction, so uncommitted work is
  // rolled back first. The handles are then freed in reverse order of allocation.
  SQLTransact(env_, dbc_, SQL_ROLLBACK);
  SQLDisconnect(dbc_);
  SQLFreeConnect(dbc_);
  SQLFreeEnv(env_);
}

SQLRETURN StoreSession::exec(const std::string& sql) {
  SQLHSTMT s = 0;
  if (SQLAllocStmt(dbc_, &s) != SQL_SUCCESS) return SQL_ERROR;
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
  // Dropping the statement discards its result set and diagnostics, so callers get the return code
  // alone.
  SQLFreeStmt(s, SQL_DROP);
  return rc;
}

std::string cliFirstDiagnostic(SQLSMALLINT type, SQLHANDLE h) {
  // Room for a five-character SQLSTATE and a message of up to 1024 characters, each with its
  // terminator. Zeroed, so that without a diagnostic record the result is just the separating
  // space.
  SQLCHAR state[6] = {0}, msg[1025] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
}

}  // namespace wevtest
