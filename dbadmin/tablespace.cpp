/*
 * tablespace.cpp - the 32K buffer pool "LDAPBP" and the tablespace
 * "LDAPSPACE" of a directory database, with the tablespace's container
 * directory beside the database.
 *
 * A buffer pool that exists already does not end the set-up: a database
 * left with the pool but without the tablespace (an earlier run that
 * stopped half-way) gets its tablespace, and an existing tablespace counts
 * as done. The applications of the instance are forced off only when a new
 * pool was made, as a new pool needs.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "platform/qx7/include/sqlcli.h"
#include "support/include/strfmt.h"

using namespace dbadm;

namespace {

constexpr int kExists = -601;

bool poolCreated(int rc) { return rc == 0 || rc == 1 || rc == 20189; }

// The handles of one call; whatever is still held is freed at the end.
struct Handles {
  long env = 0, dbc = 0, stmt = 0;
  ~Handles() { release(); }
  void release() {
    if (dbc) SQLDisconnect(static_cast<SQLHDBC>(dbc));
    sqlReleaseHandles(&stmt, &dbc, &env);
  }
  // A connection and a statement on the environment (made when missing).
  bool connect(const char* database, const char* user, const char* password) {
    SQLHANDLE h = 0;
    if (!env) {
      if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h) != SQL_SUCCESS) return false;
      env = h;
    }
    if (SQLAllocHandle(SQL_HANDLE_DBC, static_cast<SQLHANDLE>(env), &h) != SQL_SUCCESS) return false;
    dbc = h;
    if (SQLConnect(static_cast<SQLHDBC>(dbc), (SQLCHAR*)database, SQL_NTS, (SQLCHAR*)user, SQL_NTS,
                   (SQLCHAR*)password, SQL_NTS) != SQL_SUCCESS) {
      sqlReleaseHandles(&stmt, &dbc, nullptr);
      return false;
    }
    if (SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHANDLE>(dbc), &h) != SQL_SUCCESS) return false;
    stmt = h;
    return true;
  }
  // Commit, free the statement, disconnect and free the connection.
  bool finish() {
    if (SQLTransact(static_cast<SQLHENV>(env), static_cast<SQLHDBC>(dbc), SQL_COMMIT) != SQL_SUCCESS) return false;
    if (SQLFreeStmt(static_cast<SQLHSTMT>(stmt), SQL_DROP) != SQL_SUCCESS) return false;
    stmt = 0;
    if (SQLDisconnect(static_cast<SQLHDBC>(dbc)) != SQL_SUCCESS) return false;
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHANDLE>(dbc));
    dbc = 0;
    return true;
  }
};

// The container path as one SQL string literal's content.
std::string doubledQuotes(const char* path) {
  std::string s;
  for (const char* p = path; *p; ++p) {
    s += *p;
    if (*p == '\'') s += '\'';
  }
  return s;
}

}  // namespace

extern "C" char* form32kContDir(const char* instance, const char* database) {
  DBA_TRACE(0x41031000);
  if (!instance || !database) {
    DBA_DEBUG("form32kContDir: passed a null pointer.\n");
    return nullptr;
  }
  char* location = getDatabaseLocation(instance, database);
  if (!location) {
    DBA_DEBUG("form32kContDir: ran out of memory.\n");
    return nullptr;
  }
  char* path = nullptr;
  int n = wev_asprintf(&path, "%s/%s_%s", location, "ldap32kcont", database);
  free(location);
  if (n < 0 || !path) {
    DBA_DEBUG("form32kContDir: wev_asprintf failed.\n");
    return nullptr;
  }
  DBA_DEBUG("form32kContDir: The directory is =%s.\n", path);
  return path;
}

extern "C" bool create32kTablespace(const char* instance, const char* database, const char* user,
                                    const char* password, bool large) {
  DBA_TRACE(0x41031100);
  if (!instance || !database || !user || !password) {
    DBA_DEBUG("create32kTablespace: passed a null pointer.\n");
    return false;
  }
  Handles h;
  if (!h.connect(database, user, password)) {
    DBA_DEBUG("create32kTablespace: cannot connect to database %s.\n", database);
    return false;
  }
  char sql[1024];
  int n = wev_snprintf(sql, sizeof sql, "CREATE BUFFERPOOL \"%s\" SIZE %d PAGESIZE 32K NOT EXTENDED STORAGE",
                       "LDAPBP", large ? 1230 : 100);
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return false;
  int rc = sqlExecDirect(h.stmt, sql);
  const bool poolExisted = rc == kExists;
  if (!poolExisted && !poolCreated(rc)) return false;
  if (large) {
    n = wev_snprintf(sql, sizeof sql, "ALTER BUFFERPOOL %s SIZE %d", "ORVDEFAULTBP", 29500);
    if (n < 0 || n >= static_cast<int>(sizeof sql)) return false;
    rc = sqlExecDirect(h.stmt, sql);
    if (!poolCreated(rc) && rc != kExists) return false;
  }
  if (!h.finish()) return false;
  if (!poolExisted) {
    sqlca ca;
    int frc = qxforce(-1, nullptr, 0, &ca);
    checkSQLStatus(&ca);
    if (frc != 0 && ca.sqlcode != -1032) return false;
    usleep(5000);
  }
  char* container = form32kContDir(instance, database);
  if (!container) {
    // Without its location (a database known here only by a remote alias)
    // an existing pool is taken as the finished set-up, as it always was.
    if (poolExisted) DBA_DEBUG("create32kTablespace: no location for %s; the buffer pool exists.\n", database);
    return poolExisted;
  }
  std::unique_ptr<char, decltype(&free)> guard(container, &free);
  if (!doesFileExist(container) && !createDirectory(container, user, nullptr, 0700)) {
    DBA_DEBUG("create32kTablespace: failed to create directory %s.\n", container);
    return false;
  }
  if (!h.connect(database, user, password)) return false;
  n = wev_snprintf(sql, sizeof sql, "CREATE TABLESPACE %s PAGESIZE 32K MANAGED BY SYSTEM USING ('%s') BUFFERPOOL %s",
                   "LDAPSPACE", doubledQuotes(container).c_str(), "LDAPBP");
  if (n < 0 || n >= static_cast<int>(sizeof sql)) {
    DBA_DEBUG("create32kTablespace: wev_snprintf failed.\n");
    return false;
  }
  rc = sqlExecDirect(h.stmt, sql);
  if (rc == kExists) {
    DBA_DEBUG("create32kTablespace: tablespace %s exists.\n", "LDAPSPACE");
  } else if (rc != 0 && rc != 1) {
    return false;
  }
  if (!h.finish()) return false;
  h.release();
  return true;
}
