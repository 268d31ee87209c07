// The database environment of the process, the instance's start program,
// and the pool of connections opened at configuration time.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dbadmin/include/dbadmin.h"
#include "ossupport/include/osusers.h"
#include "platform/qx7/admin/include/qx7adm.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "support/include/catmsg.h"

namespace {

enum { kMinPool = 5, kMaxPool = 50, kOfflinePool = 2 };

// The loader check runs once per process.
bool g_loaders_checked = false;

// Puts NAME=value into the environment (which keeps the text). 0 or 1.
int put_env(const std::string& assignment) {
  // The copy outlives this call because the environment goes on pointing at it; it is freed only
  // when ldap_putenv refuses it.
  char* text = strdup(assignment.c_str());
  if (!text) return 1;
  if (int rc = ldap_putenv(text)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - set_qx7_env: ldap_putenv(%s) failed rc=%d\n", text, rc);
    free(text);
    return 1;
  }
  return 0;
}

// A search path extended by dirs; an unset or empty path gets no leading
// separator (an empty element would mean the current directory).
std::string extend_path(const char* var, const std::string& dirs) {
  // ldap_getenv hands out a copy that the caller frees, unlike getenv. With PATH at "/bin" and
  // dirs "/x", the result is "PATH=/bin:/x"; a repeated call appends the directories again.
  char* old = ldap_getenv(var);
  std::string value = old && *old ? std::string(old) + ":" + dirs : dirs;
  free(old);
  return std::string(var) + "=" + value;
}

// Runs the start program by its full path with an argument vector of its
// own (no shell); its exit status, or -1 when it could not be run.
int run_program(const char* path) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(path), nullptr};
    execv(path, argv);
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, which would otherwise run or be written twice. The parent sees status 127.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so EINTR waits again. A child
  // killed by a signal gives -1, not an exit status.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Refuses the start while one of the two import programs is reported at work on the database.
// g_loaders_checked is set only when the check passes, so a refused start is checked again the
// next time.
int check_loaders(rdbminfo* ri) {
  int apps = 0;
  if (int rc = get_apps(ri, &apps)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - initialize_odbc_conn: get_apps() failed, rc=%d\n", rc);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (apps & RDBM_APP_MASSIMPORT) {
    PrintMessage(6, 2, 14, "Slapd");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (apps & RDBM_APP_LDIFIMPORT) {
    PrintMessage(27, 2, 6, "Slapd");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  g_loaders_checked = true;
  return 0;
}

// The pool size: 2 before the store runs and offline; the configured count
// clamped to 5..50 for the directory back end of the server (published in
// ODBCCONN unless that already holds a value from 5 to the count); the
// configured count, or 2, for any other back end of the server.
int pool_size(_Backend* be, rdbminfo* ri) {
  if (!ri->running || be->be_caller != BE_CALLER_SERVER) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: backend configured for %d database connections.\n",
               kOfflinePool);
    return kOfflinePool;
  }
  if (!be->be_first_rdbm) {
    // A count below 1 becomes 2. No upper limit applies on this path.
    int n = be->be_db_connections < 1 ? kOfflinePool : be->be_db_connections;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: changelog backend configured for %d database connections.\n",
               n);
    return n;
  }
  int n = be->be_db_connections;
  // A configured 3 becomes 5, and 80 becomes 50. The result is written back to the back end, so
  // later readers see the size in use.
  n = n < kMinPool ? kMinPool : n > kMaxPool ? kMaxPool : n;
  be->be_db_connections = n;
  char* old = ldap_getenv("ODBCCONN");
  const int have = old ? atoi(old) : 0;
  // With a count of 20, an ODBCCONN of 10 is kept while 30 or 4 is replaced by 20. The size
  // returned is the count in either case.
  if (old && have >= kMinPool && have <= n) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ODBCCONN already set; using that value (%d)\n", have);
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE,
               old ? "ODBCCONN out of range; correcting by using orv-slapdDbConnections (%d)\n"
                   : "ODBCCONN will be set to same as orv-slapdDbConnections (%d)\n",
               n);
    put_env("ODBCCONN=" + std::to_string(n));
  }
  free(old);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: primary backend configured for %d database connections.\n", n);
  return n;
}

// The alias has precedence over the database name. With use_process_id no user or password is
// passed, which leaves the identity to the database client.
int connect_entry(connection_entry& ce, rdbminfo* ri) {
  const char* dsn = ri->dbalias && *ri->dbalias ? ri->dbalias : ri->dbname;
  if (ri->use_process_id) return DBXConnect(ce.hdbc, (SQLCHAR*)dsn, SQL_NTS, nullptr, SQL_NTS, nullptr, SQL_NTS);
  return DBXConnect(ce.hdbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)ri->dbuserid, SQL_NTS, (SQLCHAR*)ri->dbuserpw,
                    SQL_NTS);
}

}  // namespace

// Prepares the process environment for an instance: its name first, then its program directories
// at the end of PATH. The home directory is that of the user named like the instance. Returns 1 at
// the first step that fails, and what was already set stays set.
int set_qx7_env(const char* instance) {
  if (!instance) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - set_qx7_env: value for instance name cannot be NULL\n");
    return 1;
  }
  if (put_env(std::string("QX7INSTANCE=") + instance)) return 1;
  char* home = wev_getpwnam_homedir(instance);
  if (!home) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - set_qx7_env: unable to locate password entry for instance owner=%s\n",
               instance);
    return 1;
  }
  const std::string h = home;
  free(home);
  return put_env(extend_path("PATH", h + "/qxhome/bin:" + h + "/qxhome/adm:" + h + "/qxhome/misc"));
}

// Returns the path of the start program, which the caller frees, or null without an instance or
// its home directory. It also changes the process: the instance's lib directory is added to
// LD_LIBRARY_PATH, where the program started from here inherits it.
char* get_fully_qualified_qx7start(const char* instance) {
  char* home = instance ? wev_getpwnam_homedir(instance) : nullptr;
  if (!home) return nullptr;
  const std::string h = home;
  free(home);
  char* path = strdup((h + "/qxhome/adm/qx7start").c_str());
  if (!path) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_fully_qualified_qx7start(): strdup failed \n");
    return nullptr;
  }
  if (put_env(extend_path("LD_LIBRARY_PATH", h + "/qxhome/lib"))) {
    free(path);
    return nullptr;
  }
  return path;
}

namespace {

// The database logs a failed statement with its whole text: a search's
// statement can be long, and its values are a client's. The store's
// sessions keep failed statements out of the log (the error itself is
// still logged). A session that may not change the setting goes on
// without it.
void keep_failed_statements_out_of_log(SQLHDBC hdbc) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  int rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) rc = DBXExecDirect(st, (SQLCHAR*)"SET log_min_error_statement = PANIC", SQL_NTS);
  // The statement is dropped before the transaction ends, whether or not the SET worked.
  if (st != SQL_NULL_HSTMT) DBXFreeStmt(st, SQL_DROP);
  // Autocommit is off, and a SET that is rolled back loses its effect, so success must be
  // committed for the setting to last for the session. After a failure the rollback clears the
  // failed transaction, so the connection can be used again.
  DBXTransact(SQL_NULL_HENV, hdbc, dbx_ok(rc) ? SQL_COMMIT : SQL_ROLLBACK);
  if (!dbx_ok(rc))
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "establish_connection_entry: failed statements stay in the database log (rc=%d)\n", rc);
}

}  // namespace

// Fills one pool entry: handle, options, login, then the work buffers. On failure the entry may be
// left partly filled and nothing is undone here; initialize_odbc_conn releases its records and
// handle.
int establish_connection_entry(connection_entry* ce, rdbminfo* ri, _Backend* be) {
  int rc = DBXAllocConnect(ri->henv, &ce->hdbc);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  ce->stmt_count = ce->in_use = ce->dead = ce->reads_alone = 0;

  // Caller 3 reads committed rows only; other callers may also see changes not yet committed.
  const SQLUINTEGER isolation = be->be_caller == 3 ? SQL_TXN_READ_COMMITTED : SQL_TXN_READ_UNCOMMITTED;
  // With autocommit off, statements gather in a transaction until it is ended explicitly with
  // DBXTransact.
  rc = DBXSetConnectOption(ce->hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  if (dbx_ok(rc)) rc = DBXSetConnectOption(ce->hdbc, SQL_TXN_ISOLATION, isolation);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - establish_connection_entry: DBXSetConnectOption() failed.\n");
    return dbx_to_ldap(rc);
  }
  // With QX7_NOSCAN at ON, in upper or lower case, the driver does not scan statement texts for
  // escape sequences. Any other value leaves the driver's default.
  if (char* noscan = ldap_getenv("QX7_NOSCAN")) {
    const bool on = strcasecmp(noscan, "ON") == 0;
    free(noscan);
    if (on) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "establish_connection_entry: QX7_NOSCAN environment variable has been set\n");
      rc = DBXSetConnectOption(ce->hdbc, SQL_NOSCAN, SQL_NOSCAN_ON);
      if (!dbx_ok(rc)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - establish_connection_entry: DBXSetConnectOption() failed rc=%d\n", rc);
        return dbx_to_ldap(rc);
      }
    }
  }

  rc = connect_entry(*ce, ri);
  if (rc == DBX_CONNECT_FAILED) {
    // The instance is not started: start it once, then try again. The
    // program runs by its full path only, never through a shell or PATH.
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - establish_connection_entry: Run \"qx7start\" and try to reconnect again!\n");
    // getenv returns a pointer into the environment, so instance must not be freed, unlike path.
    const char* instance = ri->dbinstance ? ri->dbinstance : getenv("QX7INSTANCE");
    char* path = get_fully_qualified_qx7start(instance);
    const int status = path ? run_program(path) : -1;
    free(path);
    // Covers a missing path and a failed fork or wait (-1), a program that could not be executed
    // (127) and its own failure codes.
    if (status != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - establish_connection_entry: system ( \"qx7start \") failed\n");
      PrintMessage(2, 8, 4);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    // The second attempt is the last: if it fails too, the error goes to the caller.
    rc = connect_entry(*ce, ri);
  }
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - establish_connection_entry: DBXConnect() failed.\n");
    return dbx_to_ldap(rc);
  }
  // Needs an open session, so it can only come after the login.
  keep_failed_statements_out_of_log(ce->hdbc);

  // The allocations are tested together further down. Zeroed memory leaves pointers not yet filled
  // at null, so that test and the later release can tell what exists.
  ce->allOpInfo = static_cast<allOpStruct*>(calloc(1, sizeof(allOpStruct)));
  ce->updateInfo = static_cast<updateStruct*>(calloc(1, sizeof(updateStruct)));
  ce->commonBuf = static_cast<commonBufStruct*>(calloc(1, sizeof(commonBufStruct)));
  if (ce->commonBuf) {
    ce->commonBuf->dn = static_cast<char*>(malloc(RDBM_DN_LEN + 1));
    ce->commonBuf->dn_trunc = static_cast<char*>(malloc(RDBM_DN_TRUNC_LEN + 1));
  }
  // Only a running store gets the result buffer. d2e_result_size is 0 whenever the buffer could
  // not be had, so size and buffer agree.
  if (ce->allOpInfo && ri->running) {
    ce->allOpInfo->d2e_result_buffer = static_cast<char*>(malloc(RDBM_RESULT_BUF));
    ce->allOpInfo->d2e_result_size = ce->allOpInfo->d2e_result_buffer ? RDBM_RESULT_BUF : 0;
  }
  if (!ce->allOpInfo || !ce->updateInfo || !ce->commonBuf || !ce->commonBuf->dn || !ce->commonBuf->dn_trunc ||
      (ri->running && !ce->allOpInfo->d2e_result_buffer)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - establish_connection_entry: calloc failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  if (int irc = init_updateStruct(ce->updateInfo)) return irc;
  return dbx_to_ldap(rc);
}

// Replaces a connection in place, so pointers to the pool entry stay valid. The old records and
// handle go first, as establish_connection_entry overwrites their pointers without freeing them.
int reestablish_connection_entry(rdbminfo* ri, connection_entry* ce, _Backend* be) {
  free_connection_records(*ce);
  DBXDisconnect(ce->hdbc);
  DBXFreeConnect(ce->hdbc);
  // Cleared so that the freed handle is not left in the entry.
  ce->hdbc = SQL_NULL_HDBC;
  return establish_connection_entry(ce, ri, be);
}

// Builds the pool. Fewer connections than asked for is still a success as long as there is one;
// with none, the array is freed and 1 is returned.
int initialize_odbc_conn(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  const int n = pool_size(be, ri);
  ri->connections = static_cast<connection_entry*>(calloc(n, sizeof(connection_entry)));
  if (!ri->connections) {
    ri->nconnections = 0;
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - initialize_odbc_conn: allocation failed in file %s near line %d\n",
               __FILE__, __LINE__);
    return RDBM_LDAP_NO_MEMORY;
  }
  if (ri->dbalias && *ri->dbalias)
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: Make connections using database alias: %s\n", ri->dbalias);
  else
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: Make connections using database name: %s\n", ri->dbname);
  const char* instance = ri->dbinstance ? ri->dbinstance : getenv("QX7INSTANCE");
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: call startQX7Instance(%s) to start QX7 instance\n",
             instance ? instance : "");
  // The result is not looked at: if the instance is still down, establish_connection_entry meets
  // the failed login and runs the start program itself.
  if (instance) startQX7Instance(instance);

  int established = 0;
  while (established < n && establish_connection_entry(&ri->connections[established], ri, be) == 0) ++established;
  // Counts only the complete entries, so loops over the pool stop before the one that failed and
  // the untouched ones after it.
  ri->nconnections = established;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_odbc_conn: established %d database connections\n", established);
  if (established == n) {
    // The check waits until connections exist and runs only for the server.
    if (be->be_caller == BE_CALLER_SERVER && !g_loaders_checked) return check_loaders(ri);
    return 0;
  }
  // The entry that failed: its records and its handle go.
  connection_entry& bad = ri->connections[established];
  free_connection_records(bad);
  if (bad.hdbc != SQL_NULL_HDBC) {
    DBXDisconnect(bad.hdbc);
    DBXFreeConnect(bad.hdbc);
    bad.hdbc = SQL_NULL_HDBC;
  }
  // If 20 were wanted and the eighth failed, the store runs with 7.
  if (established > 0) return 0;
  free(ri->connections);
  ri->connections = nullptr;
  return 1;
}

// The order matters: connections are allocated from the environment handle, and the code page
// comes after them, so its failure is reported with the pool already open.
int initialize_db(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_db: allocate QX7 environment.\n");
  int rc = DBXAllocEnv(&ri->henv);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - initialize_db: Either DBXAllocEnv() or DBXSetEnvAttr() failed with %d, rc=%d\n",
               rc, dbx_to_ldap(rc));
    return dbx_to_ldap(rc);
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_db: initialize database connections\n");
  if (int crc = initialize_odbc_conn(be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - initialize_db: initialize_odbc_conn() failed rc=%d\n", crc);
    return crc;
  }
  rc = setDBcodepage(ri);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "initialize_db: setDBcodepage() rc=%d\n", rc);
  return rc;
}

// Does nothing when already connected, so it can be called before any work that needs the
// database. Whatever went wrong, the caller gets the same configuration error.
int reconnect_db(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return RDBM_LDAP_CONFIG_ERROR;
  if (!ri->connected && initialize_db(be) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reconnect_db failed |\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  ri->connected = 1;
  return 0;
}

// Closes what initialize_db opened. It goes through all the connections even after a failure, and
// the array is released in any case, so no pointer to a pool entry may be used afterwards.
int disconnect_db(rdbminfo* ri, int free_env) {
  int rc = DBX_SUCCESS;
  for (int i = 0; i < ri->nconnections; ++i) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "disconnect_db: connection=%d of %d\n", i, ri->nconnections);
    connection_entry& ce = ri->connections[i];
    free_connection_records(ce);
    // An entry without a handle has nothing to close, but its records were still released above.
    if (ce.hdbc == SQL_NULL_HDBC) continue;
    int drc = DBXDisconnect(ce.hdbc);
    if (!dbx_ok(drc)) {
      // An open transaction keeps the connection: ended, then again.
      DBXTransact(ri->henv, ce.hdbc, SQL_ROLLBACK);
      drc = DBXDisconnect(ce.hdbc);
    }
    // The handle is freed only once the disconnect has worked, since a handle that is still
    // connected cannot be freed.
    if (dbx_ok(drc)) {
      DBXFreeConnect(ce.hdbc);
      ce.hdbc = SQL_NULL_HDBC;
    } else if (dbx_ok(rc)) {
      rc = drc;  // the first failure is the answer
    }
  }
  free(ri->connections);
  ri->connections = nullptr;
  ri->nconnections = 0;
  if (free_env) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "disconnect_db: Free QX7 environment\n");
    // The environment can be freed only when no connection is left in it, so one failed disconnect
    // keeps it, and connected stays set.
    if (dbx_ok(rc)) {
      rc = DBXFreeEnv(ri->henv);
      if (dbx_ok(rc)) {
        ri->henv = SQL_NULL_HENV;
        ri->connected = 0;
      }
    }
  } else if (dbx_ok(rc)) {
    // Without free_env the environment handle is kept and only the connected mark is cleared.
    ri->connected = 0;
  }
  return dbx_to_ldap(rc);
}
