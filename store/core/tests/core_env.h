// core_env.h - a back-end record with the store's private block, served
// by the test's thread, and pooled connections to the test's database
// made with the SQL layer.
#ifndef WEV_STORE_CORE_TESTS_CORE_ENV_H
#define WEV_STORE_CORE_TESTS_CORE_ENV_H

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/rdbm.h"
#include "store/core/tests/store_db_setup.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"
#include "tests/support/read_file.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_util.h"

namespace storetest {

class Backend {
 public:
  explicit Backend(be_callers mode = BE_CALLER_SERVER) {
    be_ = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
    be_->be_caller = mode;
    EXPECT_EQ(rdbm_back_init(be_), 0);
    svrthread_key_init();
    tsd_.be = be_;
    pthread_setspecific(svrthread_key, &tsd_);
  }
  ~Backend() {
    if (be_->be_private) rdbm_back_close(be_);
    pthread_setspecific(svrthread_key, nullptr);
    free(be_);
  }
  _Backend* be() const { return be_; }
  rdbminfo* ri() const { return rdbm_info(be_); }

  // The database the store connects to (its alias, name and user) and the
  // entry and descendant tables under the schema LDAPS.
  void useDatabase(const wevtest::StoreDatabase& db) { pointAtDatabase(ri(), db); }

  // An environment and n pooled connections to db through the SQL layer,
  // autocommit off, as the store keeps them.
  void connect(const wevtest::StoreDatabase& db, int n) {
    rdbminfo* r = ri();
    ASSERT_TRUE(dbx_ok(DBXAllocEnv(&r->henv)));
    r->connections = static_cast<connection_entry*>(calloc(n, sizeof(connection_entry)));
    r->nconnections = n;
    for (int i = 0; i < n; ++i) {
      connection_entry& ce = r->connections[i];
      ASSERT_TRUE(dbx_ok(DBXAllocConnect(r->henv, &ce.hdbc)));
      ASSERT_TRUE(dbx_ok(DBXConnect(ce.hdbc, (SQLCHAR*)db.alias(), SQL_NTS, (SQLCHAR*)db.user().c_str(), SQL_NTS,
                                    (SQLCHAR*)db.password().c_str(), SQL_NTS)))
          << wevtest::cliFirstDiagnostic(SQL_HANDLE_DBC, ce.hdbc);
      ASSERT_TRUE(dbx_ok(DBXSetConnectOption(ce.hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)));
      ce.allOpInfo = static_cast<allOpStruct*>(calloc(1, sizeof(allOpStruct)));
    }
    r->connected = 1;
  }

 private:
  _Backend* be_;
  ThreadBackend tsd_;
};

#ifdef WEV_SCHEMA_DIR
// The shipped schema, read afresh as a starting server reads it.
inline void loadShippedSchema() {
  static const char* const files[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                      "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};
  ASSERT_EQ(ldcf_api_schema_init(), 0);
  ldcf_api_set_table_schema(nullptr);
  for (const char* f : files)
    ASSERT_EQ(ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str()), 0) << f;
  ASSERT_EQ(ldcf_api_schema_complete(), 0);
}
#endif

// The server process behind a connection (to end it from outside).
inline std::string backendPid(SQLHDBC hdbc) {
  SQLHSTMT st = 0;
  EXPECT_TRUE(dbx_ok(DBXAllocStmt(hdbc, &st)));
  EXPECT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"SELECT pg_backend_pid()", SQL_NTS)));
  SQLINTEGER v = 0, ind = 0;
  DBXBindCol(st, 1, SQL_C_LONG, &v, sizeof v, &ind);
  EXPECT_EQ(DBXFetch(st), DBX_SUCCESS);
  DBXFreeStmt(st, SQL_DROP);
  return std::to_string(v);
}

// Ends the server process pid of a session and waits until it has gone:
// the server ends it on its own time, and the connection's next use must
// find it ended. False when it did not go.
inline bool endSession(const wevtest::StoreDatabase& db, const std::string& pid) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wevtest::scaled(std::chrono::seconds(30)));
  std::string out;
  return db.psql("SELECT pg_terminate_backend(" + pid + ", " + std::to_string(ms.count()) + ")", &out) &&
         out.rfind("t", 0) == 0;
}

// The sessions of the test's database other than psql's own.
inline int sessions(const wevtest::StoreDatabase& db) {
  auto rows = db.rows("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db.dbname() +
                      "' AND pid <> pg_backend_pid() AND application_name <> 'qx7adm'");
  return rows.empty() ? -1 : atoi(rows[0][0].c_str());
}

// The database-call error log and the debug log of the test, in a
// directory of its own.
class Logs {
 public:
  Logs() : dir_(wevtest::makeTempDir("storelogs-")) {
    write_g_cliErrorFile((dir_ + "/cli.log").c_str());
    setDebugFileName((dir_ + "/debug.log").c_str());
    write_ldap_debug(LDAP_DEBUG_ANY);
  }
  ~Logs() {
    write_ldap_debug(0);
    ldap_debug_file_close();
    write_g_cliErrorFile(nullptr);
    wevtest::removeTree(dir_);
  }
  std::string cli() const { return wevtest::readFile(dir_ + "/cli.log"); }
  std::string debug() const {
    fflush(nullptr);
    return wevtest::readFile(dir_ + "/debug.log");
  }
  void clearCli() const { remove((dir_ + "/cli.log").c_str()); }

 private:
  std::string dir_;
};

}  // namespace storetest

#endif
