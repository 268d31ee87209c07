/*
 * dbprops.cpp - questions about one database of the current instance
 * (listed, UTF-8, where it lives, can one connect), the installed RDBMS
 * level, and the two call-level helpers the tablespace set-up uses.
 */
#include <ctype.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/osusers.h"
#include "platform/qx7/include/sqlcli.h"
#include "support/include/strfmt.h"

using namespace dbadm;

namespace dbadm {

// A directory field may fill its whole width without a terminator, so the length is bounded by
// width. Trailing white space is then cut: "SAMPLE  " in eight bytes gives "SAMPLE", and an
// all-blank field gives an empty string.
std::string trimmedField(const char* field, size_t width) {
  std::string s(field, strnlen(field, width));
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Finds the major level in the program's output, or 0 if there is none. It handles the product
// name and version on one line as well as a version that follows on a later line. The last line
// that matches sets the result.
int parseQX7Level(const std::string& output) {
  auto numberAfter = [](const std::string& line, size_t at) {
    int n = 0;
    bool any = false;
    // The bound is tested before each digit, so at most six digits are taken and n can't overflow.
    // Reading stops at the first non-digit: "10.5" gives 10.
    for (size_t i = at; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && n < 100000; ++i) {
      n = n * 10 + (line[i] - '0');
      any = true;
    }
    return any ? n : 0;
  };
  int level = 0;
  bool namedBefore = false;
  size_t from = 0;
  while (from < output.size()) {
    size_t nl = output.find('\n', from);
    // A last line without a newline still counts; from then passes the end and the loop stops.
    if (nl == std::string::npos) nl = output.size();
    const std::string line = output.substr(from, nl - from);
    from = nl + 1;
    if (line.size() < 2) continue;
    // The searched text is six characters long, so at + 6 is the first character after the v.
    if (size_t at = line.find("\"QX7 v"); at != std::string::npos) {
      level = numberAfter(line, at + 6);
    } else if (!namedBefore) {
      // Remembers that the name was seen without its version, which lets a later line supply it.
      // With "QX7 ending one line and v9.7 on the next, the level becomes 9.
      namedBefore = line.find("\"QX7") != std::string::npos;
    } else if (size_t v = line.find('v'); v != std::string::npos) {
      level = numberAfter(line, v + 1);
    }
  }
  return level;
}

}  // namespace dbadm

namespace {

// Scans the system database directory of the current instance; `visit`
// returns true to stop. Texts name `op`; false when the scan failed.
template <typename Visit>
bool scanDirectory(ldtr_formater_local& fmt, const char* op, Visit visit) {
  sqlca ca;
  uint16_t handle = 0, count = 0;
  // Nothing is open when this fails, so the early return has no handle to close.
  int rc = qxdiropen(nullptr, &handle, &count, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode < 0) {
    if (trcEventsOn(0x4000000))
      fmt.debug(kDebugLevel, "%s:qxdiropen() failed with rc=%d and sqlca.sqlcode=%d.\n", op, rc, ca.sqlcode);
    return false;
  }
  bool ok = true;
  for (uint16_t i = 0; i < count; ++i) {
    qx7_dbdir_entry* e = nullptr;
    rc = qxdirnext(handle, &e, &ca);
    checkSQLStatus(&ca);
    // A missing entry is treated like an error code, because visit receives a reference and needs
    // a real entry.
    if (ca.sqlcode < 0 || !e) {
      if (trcEventsOn(0x4000000))
        fmt.debug(kDebugLevel, "%s: qxdirnext() failed with rc=%d and sqlca.sqlcode=%d.\n", op, rc, ca.sqlcode);
      ok = false;
      break;
    }
    if (visit(*e)) break;
  }
  // Reached after a full scan, an early stop and a failed step alike, so an opened scan is closed.
  // The outcome is already in ok, and the status of the close doesn't change it.
  qxdirclose(handle, &ca);
  return ok;
}

}  // namespace

// The instance must be in the instance list, but the scan itself reads the directory of the
// current instance. The database name is compared without regard to case, and false also covers a
// failed scan.
extern "C" bool doesDatabaseExist(const char* instance, const char* database) {
  DBA_TRACE(0x41030100);
  if (!instance || !database) {
    DBA_DEBUG("doesDatabaseExist: passed a null pointer.\n");
    return false;
  }
  if (!doesQX7InstanceExist(instance)) return false;
  ldtr_formater_local fmt(dbaScope.traceId(), kDebugWord, nullptr);
  bool found = false;
  bool ok = scanDirectory(fmt, "doesDatabaseExist", [&](const qx7_dbdir_entry& e) {
    // Assigning on each entry is enough: a match returns true and ends the scan, so no later entry
    // can overwrite it.
    found = strcasecmp(trimmedField(e.dbname, sizeof e.dbname).c_str(), database) == 0;
    return found;
  });
  return ok && found;
}

extern "C" char* getDatabaseLocation(const char* instance, const char* database) {
  DBA_TRACE(0x41030400);
  if (!instance || !database) {
    DBA_DEBUG("getDatabaseLocation: passed a null pointer.\n");
    return nullptr;
  }
  ldtr_formater_local fmt(dbaScope.traceId(), kDebugWord, nullptr);
  std::string path;
  bool found = false;
  bool ok = scanDirectory(fmt, "getDatabaseLocation", [&](const qx7_dbdir_entry& e) {
    const std::string name = trimmedField(e.dbname, sizeof e.dbname);
    DBA_DEBUG("getDatabaseLocation: searching - db=[%s] and upperNodename=[%s]\n", database, name.c_str());
    // An entry of the right name but with a blank path is passed over, so a later one that has a
    // path can still be found.
    if (e.drive[0] != ' ' && e.drive[0] != '\0' && strcasecmp(name.c_str(), database) == 0) {
      path = trimmedField(e.drive, sizeof e.drive);
      found = true;
    }
    return found;
  });
  if (!ok) return nullptr;
  if (!found) {
    DBA_DEBUG("getDatabaseLocation: could not find location for db=%s\n", database);
    return nullptr;
  }
  // The buffer is zeroed and at most 215 of its 216 bytes are filled, so the string is terminated
  // even when a long path is cut.
  char* result = static_cast<char*>(calloc(216, 1));
  if (!result) {
    DBA_DEBUG("getDatabaseLocation: ran out of memory.\n");
    return nullptr;
  }
  std::memcpy(result, path.data(), path.size() < 215 ? path.size() : 215);
  DBA_DEBUG("getDatabaseLocation: db location = %s.\n", result);
  return result;
}

// Any failure answers false as well, so false doesn't prove another code page. The name may have
// up to 59 characters.
extern "C" bool isDatabaseUTF8(const char* database) {
  DBA_TRACE(0x41030300);
  if (!database) {
    DBA_DEBUG("isDatabaseUTF8: passed a null pointer.\n");
    return false;
  }
  char name[60];
  int n = wev_snprintf(name, sizeof name, "%s", database);
  if (n < 0 || n >= static_cast<int>(sizeof name)) {
    DBA_DEBUG("isDatabaseUTF8: wev_snprintf failed.\n");
    return false;
  }
  int32_t codepage = 0;
  qx7_cfg_item item{101, &codepage};
  sqlca ca;
  int rc = qxdbcfgdef(name, 1, &item, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode != 0) {
    DBA_DEBUG("isDatabaseUTF8: qxdbcfgdef() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
    return false;
  }
  // 1208 is the code page number of UTF-8.
  return codepage == 1208;
}

// Tries a real connection with the given credentials and gives it up at once. Starting and
// attaching comes first, so a stopped instance or a refused attachment ends the test early.
extern "C" bool connectToDatabase(const char* instance, const char* database, const char* user,
                                  const char* password) {
  DBA_TRACE(0x41030200);
  if (!instance || !database || !user || !password) {
    DBA_DEBUG("connectToDatabase: passed a null pointer.\n");
    return false;
  }
  if (!startAndAttach(dbaScope.traceId(), "connectToDatabase", instance, user, password)) return false;
  sqlca ca;
  // The attachment has served its purpose once it succeeded; it is left before the call-level
  // connection is tried.
  qxleave(&ca);
  // Kept as long, starting at 0, because sqlReleaseHandles takes them so and skips those still 0.
  // No statement is allocated here.
  long env = 0, dbc = 0, stmt = 0;
  SQLHANDLE h = 0;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h);
  if (rc != SQL_SUCCESS) {
    DBA_DEBUG("connectToDatabase: SQLAllocHandle(1) call failed with rc='%d'.\n", rc);
    return false;
  }
  env = h;
  rc = SQLAllocHandle(SQL_HANDLE_DBC, static_cast<SQLHANDLE>(env), &h);
  if (rc != SQL_SUCCESS) {
    DBA_DEBUG("connectToDatabase: SQLAllocHandle(2) call failed with rc='%d'.\n", rc);
    sqlReleaseHandles(&stmt, &dbc, &env);
    return false;
  }
  dbc = h;
  rc = SQLConnect(static_cast<SQLHDBC>(dbc), (SQLCHAR*)database, SQL_NTS, (SQLCHAR*)user, SQL_NTS,
                  (SQLCHAR*)password, SQL_NTS);
  // A connection must be closed before its handle can be freed. rc still holds the result of
  // SQLConnect, which is tested after the clean-up, so both outcomes release the handles.
  SQLDisconnect(static_cast<SQLHDBC>(dbc));
  sqlReleaseHandles(&stmt, &dbc, &env);
  if (rc != SQL_SUCCESS) {
    DBA_DEBUG("connectToDatabase: SQLConnect() call failed with rc='%d'.\n", rc);
    return false;
  }
  return true;
}

// Runs the level program and parses what it prints. A null level gives 89; the other failures, a
// null instance among them, give 80.
extern "C" int getQX7Level(int* level, const char* instance) {
  DBA_TRACE(0x41031400);
  if (!instance) {
    DBA_DEBUG("getQX7Level: instance name is NULL.\n");
    DBA_RETURN(80);
  }
  if (!level) {
    DBA_DEBUG("getQX7Level: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  const std::string install = installPath();
  if (install.empty()) {
    DBA_DEBUG("getQX7Level: Unabel to get qx7 install location.\n");
    DBA_RETURN(80);
  }
  if (!programValueOk(instance)) {
    DBA_DEBUG_AT(kErrorLevel, "getQX7Level: refused an instance name that is not a plain name.\n");
    DBA_RETURN(80);
  }
  // Root runs the program as the instance owner; another user may run it
  // only when it is the owner or no user of that name exists.
  Program p;
  p.argv = {install + "/bin/qx7level"};
  if (geteuid() == 0) {
    p.owner = instance;
  } else if (doesUserExist(instance) && static_cast<uid_t>(wev_get_uid(instance)) != geteuid()) {
    DBA_DEBUG_AT(kErrorLevel, "getQX7Level: this user is not allowed to use this utility. \n ");
    DBA_RETURN(80);
  }
  std::string out;
  p.output = &out;
  p.failureText = nullptr;  // any exit status will do: the output decides
  // Only -1 means the program could not be run.
  if (runProgram(dbaScope.traceId(), "getQX7Level", p) == -1) {
    DBA_DEBUG_AT(kErrorLevel, "getQX7Level: failed to execute qx7level command.\n");
    DBA_RETURN(80);
  }
  const int found = parseQX7Level(out);
  DBA_DEBUG("getQX7Level: qx7version is : %d\n", found);
  *level = found;
  // *level is written even when no level was recognised: it is then 0 and the result is 80.
  DBA_RETURN(found != 0 ? 0 : 80);
}

// Every return code other than SQL_SUCCESS, warnings included, is explained from the diagnostic
// records. If reading those fails, the call-level return code comes back in place of a native one.
int sqlExecDirect(long statement, char* sql) {
  DBA_TRACE(0x41030E00);
  SQLHSTMT st = static_cast<SQLHSTMT>(statement);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  if (rc == SQL_SUCCESS) DBA_RETURN(0);
  SQLINTEGER records = 0;
  // Record number 0 addresses the diagnostic header, which holds the number of records; the
  // records themselves count from 1.
  SQLRETURN drc = SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_NUMBER, &records, 0, nullptr);
  if (drc != SQL_SUCCESS) DBA_RETURN(drc);
  if (records < 1) DBA_RETURN(-1);
  int result = -1;
  for (SQLINTEGER i = 1; i <= records; ++i) {
    SQLCHAR state[6];
    SQLCHAR message[1024];
    std::memset(state, 0, sizeof state);
    std::memset(message, 0, sizeof message);
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // One byte less than the buffer is offered, so the final zero from memset stays as a
    // terminator.
    drc = SQLGetDiagRec(SQL_HANDLE_STMT, st, static_cast<SQLSMALLINT>(i), state, &native, message, sizeof message - 1,
                        &length);
    if (drc != SQL_SUCCESS) DBA_RETURN(drc);
    DBA_DEBUG("sqlExecDirect: SQLExecDirect failed sqlState[%d] = '%s' sqlError[%d]   = '%d' sqlMessage[%d] = '%s'\n.",
              static_cast<int>(i), reinterpret_cast<char*>(state), static_cast<int>(i), static_cast<int>(native),
              static_cast<int>(i), reinterpret_cast<char*>(message));
    // Each record overwrites the one before: native codes -601 and then -204 return -204.
    result = native;
  }
  DBA_RETURN(result);
}

// Frees children before parents, as the call-level interface requires: statement, connection,
// environment. Null pointers and zero handles are skipped, so it can clean up after a partial
// set-up and be called again.
void sqlReleaseHandles(long* statement, long* connection, long* environment) {
  DBA_TRACE(0x41030F00);
  if (statement && *statement) {
    SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHANDLE>(*statement));
    *statement = 0;
  }
  if (connection && *connection) {
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHANDLE>(*connection));
    *connection = 0;
  }
  if (environment && *environment) {
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHANDLE>(*environment));
    *environment = 0;
  }
}
