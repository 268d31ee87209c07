/*
 * clpbackend.cpp - the back end's commands (see clpbackend.h).
 */
#include "platform/qx7/admin/src/clpbackend.h"

#include <libpq-fe.h>
#include <strings.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/qx7/admin/src/load.h"
#include "platform/qx7/include/sqlcli.h"
#include "platform/qx7/src/instdir.h"
#include "platform/qx7/src/notice.h"

namespace qx7adm {

namespace {

// Answers the requests of a command-line session on one database connection, held in a
// process-wide Session that outlives the single request. serveClp() picks the handler: connect
// replaces the connection, exec needs one and goes to commit or rollback, a load or plain SQL, and
// terminate drops it and sets the caller's end flag. Alias, user and password are kept because a
// load opens its own libpq connection and must log in again. The exit codes set here are 0 for
// success, 1 for no row, 2 for success with a warning, 4 for a failure and 8 for a malformed
// request; a load returns runLoad()'s code.
struct Session {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  bool connected = false;
  std::string alias, user, password;
};
// Has no lock of its own, so requests must be served one after another.
Session& session() {
  static Session s;
  return s;
}

// Joins the handle's diagnostic records, numbered from 1, one line each; `native` gets the code of
// the first. Call it before the handle is freed, since the records belong to it.
std::string diag(SQLSMALLINT type, SQLHANDLE h, int* native = nullptr) {
  std::string out;
  SQLCHAR state[6], text[1024];
  SQLINTEGER nat = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, h, i, state, &nat, text, sizeof text, &len) == SQL_SUCCESS; ++i) {
    if (native && i == 1) *native = nat;
    out += "SQLSTATE=" + std::string(reinterpret_cast<char*>(state)) + " (" + std::to_string(nat) + ") " +
           std::string(reinterpret_cast<char*>(text)) + "\n";
  }
  return out;
}

// Also fits a half-built session, such as handles allocated but the connect refused. The
// connection goes before the environment it was made in, and the reset at the end makes a second
// call harmless.
void disconnect(Session& s) {
  if (s.connected) SQLDisconnect(s.dbc);
  if (s.dbc) SQLFreeConnect(s.dbc);
  if (s.env) SQLFreeEnv(s.env);
  // Credentials leave memory with the connection.
  std::fill(s.password.begin(), s.password.end(), '\0');
  s = Session();
}

ClpReply doConnect(const ClpRequest& req) {
  Session& s = session();
  // The old connection goes first, so a failed connect leaves no session rather than the previous
  // one.
  disconnect(s);
  ClpReply rep;
  const std::string alias = req.parts[2], user = req.parts[3], password = req.parts[4];
  SQLAllocEnv(&s.env);
  SQLAllocConnect(s.env, &s.dbc);
  SQLRETURN rc = SQLConnect(s.dbc, (SQLCHAR*)alias.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(), SQL_NTS,
                            (SQLCHAR*)password.c_str(), SQL_NTS);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // The diagnostics are read before disconnect() frees their handle.
    rep.output = "QXL1031N The connection to \"" + alias + "\" failed.\n" + diag(SQL_HANDLE_DBC, s.dbc);
    rep.exitCode = 4;
    disconnect(s);
    return rep;
  }
  s.connected = true;
  s.alias = alias;
  s.user = user;
  s.password = password;
  rep.output = "\n   Database Connection Information\n\n Database server        = QX7 9.1.0\n"
               " SQL authorization ID   = " + user + "\n Local database alias   = " + alias + "\n\n";
  return rep;
}

// Expects a connected session; serveClp() checks that. An error, no data and success are told
// apart by the return code, and a query from another statement by its column count.
ClpReply doSql(const std::string& text) {
  Session& s = session();
  ClpReply rep;
  SQLHSTMT st = 0;
  SQLAllocStmt(s.dbc, &st);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)text.c_str(), SQL_NTS);
  if (rc == SQL_ERROR) {
    rep.output = "QXL0004E The SQL statement failed.\n" + diag(SQL_HANDLE_STMT, st);
    rep.exitCode = 4;
  } else if (rc == SQL_NO_DATA) {
    rep.output = "QXL0100W No row was found for FETCH, UPDATE or DELETE; or the result of a query is an empty table.\n";
    rep.exitCode = 1;
  } else {
    SQLSMALLINT cols = 0;
    // Zero columns means the statement has no result set to fetch.
    SQLNumResultCols(st, &cols);
    if (cols > 0) {
      std::ostringstream o;
      for (SQLSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nl = 0, type = 0, scale = 0, nullable = 0;
        SQLUINTEGER def = 0;
        SQLDescribeCol(st, c, name, sizeof name, &nl, &type, &def, &scale, &nullable);
        o << (c > 1 ? " " : "") << name;
      }
      o << "\n";
      long rows = 0;
      while (SQLFetch(st) == SQL_SUCCESS) {
        ++rows;
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
          char buf[4096];
          SQLINTEGER ind = 0;
          SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind);
          // For a null only the indicator is set, so it is tested before buf is used.
          o << (c > 1 ? " " : "") << (ind == SQL_NULL_DATA ? "-" : buf);
        }
        o << "\n";
      }
      o << "\n  " << rows << " record(s) selected.\n";
      rep.output = o.str();
    } else {
      rep.output = "QXL0001I The SQL command completed successfully.\n";
    }
    if (rc == SQL_SUCCESS_WITH_INFO) rep.exitCode = 2;
  }
  // Reached on all three paths, after diag() has read the handle.
  SQLFreeStmt(st, SQL_DROP);
  return rep;
}

// Works on its own connection and so outside the session's transaction: a rollback in the session
// does not undo a load.
ClpReply doLoad(const std::string& cwd, const std::string& text) {
  Session& s = session();
  ClpReply rep;
  LoadCommand cmd;
  std::string err;
  if (!parseLoadCommand(text, cwd, cmd, err)) {
    rep.output = "QXL0104E " + err + "\n";
    rep.exitCode = 4;
    return rep;
  }
  qx7::DbTarget t;
  if (qx7::resolveDatabase(s.alias, t, err) != qx7::Resolve::Ok) {
    rep.output = "QXL0102E " + err + "\n";
    rep.exitCode = 4;
    return rep;
  }
  // The load's own connection logs in as the session's did.
  const qx7::Login login = qx7::loginFor(t, s.user);
  // The two arrays run in parallel and borrow their strings from t, login and the session, which
  // must outlive the connect call.
  std::vector<const char*> keys = {"host", "port", "dbname", "user", "application_name", "options"};
  std::vector<const char*> vals = {t.host.c_str(), t.port.c_str(), t.dbname.c_str(), login.role.c_str(), "qx7load",
                                   "-c DateStyle=ISO,YMD"};
  // Optional settings are added only when present, and to both arrays, so that each key keeps its
  // value.
  if (!s.password.empty()) keys.push_back("password"), vals.push_back(s.password.c_str());
  if (!login.passfile.empty()) keys.push_back("passfile"), vals.push_back(login.passfile.c_str());
  // libpq reads the keys up to a null pointer.
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), vals.data(), 0);
  if (PQstatus(c) != CONNECTION_OK) {
    rep.output = std::string("QXL0102E ") + PQerrorMessage(c);
    rep.exitCode = 4;
    // A failed connection still has an object to free, after its message was copied.
    PQfinish(c);
    return rep;
  }
  qx7::routeNotices(c);
  if (const std::string sql = qx7::sessionRoleSql(login); !sql.empty()) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    // The message is copied before PQclear() frees it.
    if (!ok) rep.output = std::string("QXL0102E ") + PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) {
      rep.exitCode = 4;
      PQfinish(c);
      return rep;
    }
  }
  rep.exitCode = runLoad(c, cmd, rep.output);
  PQfinish(c);
  return rep;
}

}  // namespace

// Needs at least one part in the request. A connect with the wrong number of parts falls through
// to the test for exec and ends as malformed, with code 8.
ClpReply serveClp(const ClpRequest& req, bool& end) {
  Session& s = session();
  ClpReply rep;
  const std::string& kind = req.parts[0];
  if (kind == "terminate") {
    disconnect(s);
    end = true;
    rep.output = "QXL0001I The TERMINATE command completed successfully.\n";
    return rep;
  }
  if (kind == "connect" && req.parts.size() == 5) return doConnect(req);
  if (kind != "exec" || req.parts.size() != 3) {
    rep.exitCode = 8;
    return rep;
  }
  const std::string& text = req.parts[2];
  if (!s.connected) {
    rep.output = "QXL1024N A database connection does not exist.\n";
    rep.exitCode = 4;
    return rep;
  }
  // Transaction ends go through SQLTransact() instead of being run as statements. Only these four
  // spellings match, in either case; other text goes on to the tests below.
  if (strcasecmp(text.c_str(), "commit") == 0 || strcasecmp(text.c_str(), "commit work") == 0 ||
      strcasecmp(text.c_str(), "rollback") == 0 || strcasecmp(text.c_str(), "rollback work") == 0) {
    // Six characters are enough, as the text is already known to be one of the four.
    bool commit = strncasecmp(text.c_str(), "commit", 6) == 0;
    SQLRETURN rc = SQLTransact(s.env, s.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    rep.exitCode = rc == SQL_SUCCESS ? 0 : 4;
    rep.output = rc == SQL_SUCCESS ? "QXL0001I The SQL command completed successfully.\n" : diag(SQL_HANDLE_DBC, s.dbc);
    return rep;
  }
  // Tested after the connection check because a load takes its alias and login from the session.
  if (isLoadCommand(text)) return doLoad(req.parts[1], text);
  return doSql(text);
}

}  // namespace qx7adm
