// The SQL access layer: one wrapper per CLI call, the classification of
// the database's diagnostics, the database-call error log and the
// statement map.
#include "store/core/include/dbx.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <climits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

// The indicators given to the database for columns bound without one, by
// statement and column: the database writes one at every fetch, so one
// shared by all statements was written by every thread that fetched. A
// map's nodes stay in place while others come and go; a statement's go
// when it is dropped. Never destroyed: a thread may still fetch at exit.
std::mutex& scratchMutex() {
  static auto* m = new std::mutex;
  return *m;
}
using ScratchKey = std::pair<SQLHSTMT, unsigned>;
std::map<ScratchKey, SQLINTEGER>& scratchIndicators() {
  static auto* m = new std::map<ScratchKey, SQLINTEGER>;
  return *m;
}

// Repeated calls for one statement and column give the same address, so binding a column again
// reuses its slot; a slot that does not exist yet is created as 0. The lock covers the lookup
// only. The database writes through the pointer later, without the lock, which holds up because
// the slot belongs to that one statement and column.
SQLINTEGER* scratchIndicator(SQLHSTMT hstmt, SQLUSMALLINT icol) {
  std::lock_guard<std::mutex> lock(scratchMutex());
  return &scratchIndicators()[{hstmt, icol}];
}

// Keys sort by statement first and column second, so one range from column 0 to UINT_MAX covers
// exactly this statement's slots. It must run after the database has let go of the statement,
// since a bound column still points at its slot until then.
void dropScratchIndicators(SQLHSTMT hstmt) {
  std::lock_guard<std::mutex> lock(scratchMutex());
  auto& m = scratchIndicators();
  m.erase(m.lower_bound({hstmt, 0}), m.upper_bound({hstmt, UINT_MAX}));
}

struct StateClass {
  const char* state;
  int code;
  bool immediate;  // ends the reader at once, unlogged
};

// In the order the reader compares them.
const StateClass kStates[] = {
    {"23000", DBX_INTEGRITY, false},        {"HY001", DBX_NO_MEMORY, false},
    {"42710", DBX_DUPLICATE_NAME, false},   {"S0001", DBX_TABLE_EXISTS, false},
    {"S0011", DBX_INDEX_EXISTS, false},     {"S0012", DBX_INDEX_NOT_FOUND, false},
    {"42889", DBX_PRIMARY_KEY_EXISTS, true}, {"42888", DBX_NO_PRIMARY_KEY, false},
    {"S1014", DBX_BUSY, false},             {"08001", DBX_CONNECT_FAILED, false},
    {"S0022", DBX_OBJECT_NOT_FOUND, true},  {"42S22", DBX_OBJECT_NOT_FOUND, true},
    {"42S02", DBX_OBJECT_NOT_FOUND, true},  {"S1010", DBX_BUSY, false},
    {"54001", DBX_TOO_COMPLEX, true},       {"23505", DBX_DUPLICATE_KEY, true},
    {"HYT00", DBX_TIMEOUT, true},           {"S1008", DBX_TIMEOUT, true},
    {"40001", DBX_DEADLOCK, true},          {"08003", DBX_CONNECTION_LOST, false},
    {"40003", DBX_CONNECTION_LOST, false},
};

// Compares five characters, the full length of an SQLSTATE, and returns a pointer into the static
// table, or null for a state not listed. For example "42S02" gives the entry with
// DBX_OBJECT_NOT_FOUND, which two other states share.
const StateClass* classify(const char* state) {
  for (const StateClass& s : kStates)
    if (strncmp(state, s.state, 5) == 0) return &s;
  return nullptr;
}

struct Diag {
  // Five characters of state and the terminator.
  SQLCHAR state[6];
  SQLINTEGER native;
  SQLCHAR msg[1025];
};

// SQLError hands out a record once and then discards it, so callers loop until this returns false
// and a second pass would find nothing. The message size is passed as 1024 of the 1025 bytes,
// which leaves the last zero from the memset in place as a terminator. A return other than the two
// success codes, such as no more data, ends the loop.
bool nextDiag(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, Diag& d) {
  memset(&d, 0, sizeof d);
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLError(henv, hdbc, hstmt, d.state, &d.native, d.msg, sizeof d.msg - 1, &len);
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

void logPrefix(char* buf, size_t size, const char* fmt) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  // A return of 0 means the text did not fit, and the buffer's content is then unspecified, so it
  // is made an empty string.
  if (strftime(buf, size, fmt, &tmv) == 0) buf[0] = '\0';
}

// The error reader: the first classified diagnostic decides; every record
// is logged except those of an existing index and those of the states that
// end the reader at once.
int map_rc_fnc(int clirc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, const char* fname, const char* extra) {
  // Stays DBX_ERROR when none of the records has a listed state, or when there are no records at
  // all.
  int cls = DBX_ERROR;
  Diag d;
  while (nextDiag(henv, hdbc, hstmt, d)) {
    const char* state = reinterpret_cast<const char*>(d.state);
    const char* msg = reinterpret_cast<const char*>(d.msg);
    // Once a class is set, later records can no longer change it or end the loop. With 23000
    // followed by 40001 the result is DBX_INTEGRITY and both records are logged; with 40001 first
    // the function returns DBX_DEADLOCK at once and never reads the second.
    if (cls == DBX_ERROR) {
      if (const StateClass* c = classify(state)) {
        if (c->immediate) {
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "henv=%x,hdbc=%x,native retcode = %d; state = \"%s\"; message = \"%s\"\n",
                     henv, hdbc, d.native, state, msg);
          // Leaves before both logCLIError and the catalog message below, so such a state shows up
          // in the debug log only. Records after it stay unread.
          return c->code;
        }
        cls = c->code;
      }
    }
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - map_rc_fnc: henv=%x,hdbc=%x,native retcode = %d; state = \"%s\"; message = \"%s\"\n", henv,
               hdbc, d.native, state, msg);
    // Tests the class, not the record's own state: after an S0011 the records that follow are kept
    // out of the error log too, while those read before it have already been written.
    if (cls == DBX_INDEX_EXISTS) continue;
    char prefix[64];
    logPrefix(prefix, sizeof prefix, "%Y-%m-%d-%H:%M:%S.");
    logCLIError(prefix, d.native, state, msg);
  }
  if (cls != DBX_INDEX_EXISTS) PrintMessage(2, 2, 1, clirc, fname, extra ? extra : "");
  return cls;
}

// The with-info reader: a truncation is logged and reported as such.
int show_info(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  // All records are read even after a truncation is found, so each reaches the debug log, and one
  // 01004 anywhere among them is enough to turn the result into DBX_TRUNCATED.
  int result = DBX_SUCCESS_WITH_INFO;
  Diag d;
  while (nextDiag(henv, hdbc, hstmt, d)) {
    const char* state = reinterpret_cast<const char*>(d.state);
    const char* msg = reinterpret_cast<const char*>(d.msg);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "henv=%x,hdbc=%x,native retcode = %d; state = [%s]; message = [%s]\n", henv, hdbc,
               d.native, state, msg);
    if (strncmp(state, "01004", 5) == 0) {
      char prefix[64];
      logPrefix(prefix, sizeof prefix, "%x %X ");
      logCLIError(prefix, d.native, state, msg);
      result = DBX_TRUNCATED;
    }
  }
  return result;
}

// The handles a wrapper reads its diagnostics with.
struct Handles {
  // A wrapper sets at most the one handle its call works on. The others stay 0, the null handle,
  // so that SQLError reads the records of the handle that was set.
  SQLHENV henv = 0;
  SQLHDBC hdbc = 0;
  SQLHSTMT hstmt = 0;
};

// Translates the raw CLI return code into the DBX code callers test. Diagnostics are fetched only
// for the with-info case and the default case, which takes SQL_ERROR and SQL_INVALID_HANDLE; no
// data, need data and still executing are ordinary outcomes and are neither read nor logged.
int map_cli_result(int clirc, const Handles& h, const char* fname, const char* extra) {
  switch (clirc) {
    case SQL_SUCCESS: return DBX_SUCCESS;
    case SQL_SUCCESS_WITH_INFO: return show_info(h.henv, h.hdbc, h.hstmt);
    case SQL_STILL_EXECUTING: return DBX_STILL_EXECUTING;
    case SQL_NEED_DATA: return DBX_NEED_DATA;
    case SQL_NO_DATA: return DBX_NO_DATA;
    default: return map_rc_fnc(clirc, h.henv, h.hdbc, h.hstmt, fname, extra);
  }
}

bool timingOn() { return (read_ldap_debug() & levelmap[13]) != 0; }

// Runs one CLI call with the layer's common behaviour: timing, the timing
// line (written by the caller's line function with the end time and the
// elapsed microseconds), the mapping of the result and, when asked, the
// catalog message for an exception that escapes the call.
template <typename Call, typename Line>
int run(const char* wrapper, const char* fname, const char* extra, const Handles& h, bool catchAll, Call call,
        Line line) {
  // Read once, so that a debug level changed during the call cannot pair a real end time with a
  // start of 0.
  const bool timing = timingOn();
  long start = timing ? rdbm_current_time() : 0;
  int clirc;
  if (catchAll) {
    try {
      clirc = call();
    } catch (...) {
      char text[96];
      snprintf(text, sizeof text, "%s caught EXCEPTION", wrapper);
      PrintMessage(2, 1, 59, text);
      // An exception is treated as a failed call: the mapping below still reads whatever
      // diagnostics the handle has and returns a DBX error code to the caller.
      clirc = SQL_ERROR;
    }
  } else {
    clirc = call();
  }
  long end = timing ? rdbm_current_time() : 0;
  // Called whether timing is on or not, with zeros when it is off; the level given to PrintDebug
  // decides what is written. It comes after the call, so the line functions may print handles the
  // call has just filled in, and they get the raw CLI code, not the DBX code.
  line(end, timing ? end - start : 0, clirc);
  return map_cli_result(clirc, h, fname, extra);
}

// Limits the SQL text put into a timing line: 3999 characters are printed whole, 4000 or more are
// replaced by a fixed note. The result may point into the caller's buffer, so it is good only as
// long as that buffer is.
const char* traceText(const SQLCHAR* sql) {
  const char* s = reinterpret_cast<const char*>(sql);
  if (!s) return "";
  return strnlen(s, 4000) >= 4000 ? "szSqlStr too long to trace" : s;
}

const char* text(const SQLCHAR* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

constexpr unsigned kTimingLevel = RDBM_LEVEL_TIMING;

}  // namespace

// Microseconds since the first call in this process, which sets the base, so only differences
// between two results mean something. From a base of 10 s 900000 us, a call at 12 s 100000 us
// gives 2 * 1000000 - 800000 = 1200000. It follows the wall clock, so a clock change shifts the
// result.
long rdbm_current_time() {
  static struct timeval first = [] {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
  }();
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (now.tv_sec - first.tv_sec) * 1000000L + (now.tv_usec - first.tv_usec);
}

int dbx_to_ldap(int rc) {
  // A value of zero or more is taken as a result code already and passes through, so converting
  // twice does no harm: 20 stays 20.
  if (rc >= 0) return rc;
  switch (rc) {
    case DBX_SUCCESS:
    case DBX_SUCCESS_WITH_INFO:
    case DBX_INDEX_EXISTS: return 0;
    // No data is an error here. A caller for whom an empty result is normal has to test for
    // DBX_NO_DATA before converting, as rdbm_delete_from_desc does.
    case DBX_NO_DATA: return 16;
    case DBX_NO_MEMORY: return 90;
    case DBX_BUSY: return 51;
    case DBX_TOO_COMPLEX: return 92;
    case DBX_DUPLICATE_KEY: return 20;
    case DBX_TIMEOUT: return 3;
    case DBX_CONNECTION_LOST: return 91;
    case DBX_DEADLOCK: return 85;
    // Negative codes without a case of their own, DBX_INTEGRITY for example, all become 1.
    default: return 1;
  }
}

// The handles stay null, because there is no environment to read diagnostics from until this call
// has succeeded.
int DBXAllocEnv(SQLHENV* phenv) {
  Handles h;
  return run(
      "DBXAllocEnv", "SQLAllocEnv", "", h, true, [&] { return SQLAllocEnv(phenv); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLAllocEnv() => %d, henv = %x\n", end, used, rc,
                   phenv ? *phenv : 0);
      });
}

// Diagnostics are read through the environment, as the connection handle does not exist if the
// call fails.
int DBXAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  Handles h;
  h.henv = henv;
  return run(
      "DBXAllocConnect", "SQLAllocConnect", "", h, true, [&] { return SQLAllocConnect(henv, phdbc); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLAllocConnect() => %d,henv = %x, hdbc = %x\n", end, used, rc,
                   henv, phdbc ? *phdbc : 0);
      });
}

// Allocates the statement and then enters it in the statement map under the map's lock, so that
// statements are counted per connection. DBXFreeStmt with SQL_DROP takes the entry out again, so a
// statement made here has to be dropped through that wrapper to keep the count right.
int DBXAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  // Tested before the call because both the timing line and the map insert read *phstmt.
  if (!phstmt) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXAllocStmt input param phstmt is NULL\n");
    return DBX_NULL_ARGUMENT;
  }
  Handles h;
  h.hdbc = hdbc;
  int rc = run(
      "DBXAllocStmt", "SQLAllocStmt", "", h, true, [&] { return SQLAllocStmt(hdbc, phstmt); },
      [&](long end, long used, int clirc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLAllocStmt() => %d, hdbc = %x, hstmt = %x\n", end, used,
                   clirc, hdbc, *phstmt);
      });
  // A failed allocation leaves no handle to record, so the map is not touched.
  if (rc != DBX_SUCCESS && rc != DBX_SUCCESS_WITH_INFO) return rc;
  rdbminfo* ri = nullptr;
  int lrc = maptbl_lock(&ri);
  if (lrc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DBXAllocStmt: DBXAllocStmt maptbl_lock failed: rc=%d hdbc=%x\n", lrc,
               hdbc);
    return map_cli_result(lrc, h, "SQLAllocStmt", "maptbl_lock failed");
  }
  int arc = connection_map_add_stmt(hdbc, *phstmt, ri);
  if (int urc = maptbl_unlock(ri))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DBXAllocStmt: DBXAllocStmt maptbl_unlock rc=%d\n", urc);
  // A failure to record the statement is logged but does not change the result, which remains that
  // of the allocation.
  if (arc != 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DBXAllocStmt: DBXAllocStmt final rc=%d rcm=%d hdbc=%x\n", rc, arc, hdbc);
  return rc;
}

// The database keeps the addresses and writes to them at each fetch, so the value buffer and the
// indicator must live until the column is unbound or the statement dropped. The unnamed last
// argument is ignored.
int DBXBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
               SQLINTEGER* pcbValue, int) {
  Handles h;
  h.hstmt = hstmt;
  // A caller who passes no indicator cannot tell a null column from a value, because the scratch
  // slot is never handed back.
  SQLINTEGER* ind = pcbValue ? pcbValue : scratchIndicator(hstmt, icol);
  return run(
      "DBXBindCol", "SQLBindCol", "", h, true,
      [&] { return SQLBindCol(hstmt, icol, fCType, rgbValue, cbValueMax, ind); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLBindCol() => %d, hstmt=%x\n", end, used, rc, hstmt);
      });
}

// Binding stores addresses; the value and its indicator are read when the statement is executed.
// That lets callers bind once, change the variable and execute again. Unlike in DBXBindCol, a null
// pcbValue goes through unchanged, since an input indicator is read and not written.
int DBXBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
                     SQLSMALLINT fSqlType, SQLUINTEGER cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                     SQLINTEGER cbValueMax, SQLINTEGER* pcbValue, int) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXBindParameter", "SQLBindParameter", "", h, true,
      [&] {
        return SQLBindParameter(hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax,
                                pcbValue);
      },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLBindParameter() => %d, hstmt=%x\n", end, used, rc, hstmt);
      });
}

// The data source name is the only argument passed on for the error message; user id and
// authentication string are not. No timing line is written either.
int DBXConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN, SQLCHAR* szUID, SQLSMALLINT cbUID,
               SQLCHAR* szAuthStr, SQLSMALLINT cbAuthStr) {
  Handles h;
  h.hdbc = hdbc;
  return run(
      "DBXConnect", "SQLConnect", text(szDSN), h, true,
      [&] { return SQLConnect(hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr); },
      [](long, long, int) {});
}

int DBXDisconnect(SQLHDBC hdbc) {
  Handles h;
  h.hdbc = hdbc;
  return run(
      "DBXDisconnect", "SQLDisconnect", "", h, true, [&] { return SQLDisconnect(hdbc); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLDisconnect() => %d, hdbc=%x\n", end, used, rc, hdbc);
      });
}

// The SQL text serves twice: in full as the extra text of the catalog message on failure, and cut
// off by traceText in the timing line.
int DBXExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr, int) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXExecDirect", "SQLExecDirect", text(szSqlStr), h, true,
      [&] { return SQLExecDirect(hstmt, szSqlStr, cbSqlStr); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec DBXExecDirect: SQLExecDirect(%s) => %d, hstmt=%x\n", end, used,
                   traceText(szSqlStr), rc, hstmt);
      });
}

// Returns DBX_NO_DATA when a searched update or delete touches no row, so callers must decide
// whether that counts as a failure.
int DBXExecute(SQLHSTMT hstmt, int) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXExecute", "SQLExecute", "", h, true, [&] { return SQLExecute(hstmt); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLExecute => %d, hstmt=%x\n", end, used, rc, hstmt);
      });
}

int DBXExtendedPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr, SQLINTEGER cPars,
                       SQLSMALLINT sStmtType, SQLINTEGER cStmtAttrs, SQLINTEGER* piStmtAttr, SQLPOINTER* pvParams) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXExtendedPrepare", "SQLExtendedPrepare", text(szSqlStr), h, true,
      [&] {
        return SQLExtendedPrepare(hstmt, szSqlStr, cbSqlStr, cPars, sStmtType, cStmtAttrs, piStmtAttr, pvParams);
      },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLExtendedPrepare(%s) => %d, hstmt=%x\n", end, used,
                   traceText(szSqlStr), rc, hstmt);
      });
}

// DBX_NO_DATA marks the end of the result set and is not logged. A column cut to fit its buffer
// comes back as DBX_TRUNCATED instead of DBX_SUCCESS_WITH_INFO, so a loop that accepts only the
// latter stops there.
int DBXFetch(SQLHSTMT hstmt, int) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXFetch", "SQLFetch", "", h, true, [&] { return SQLFetch(hstmt); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLFetch => %d, hstmt=%x\n", end, used, rc, hstmt);
      });
}

// The CLI refuses to free a connection that is still open, so DBXDisconnect has to come first.
int DBXFreeConnect(SQLHDBC hdbc) {
  Handles h;
  h.hdbc = hdbc;
  return run(
      "DBXFreeConnect", "SQLFreeConnect", "", h, true, [&] { return SQLFreeConnect(hdbc); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLFreeConnect() => %d, hdbc = %x\n", end, used, rc, hdbc);
      });
}

// Connections of the environment must be freed before it, or the CLI reports an error.
int DBXFreeEnv(SQLHENV henv) {
  Handles h;
  h.henv = henv;
  return run(
      "DBXFreeEnv", "SQLFreeEnv", "", h, true, [&] { return SQLFreeEnv(henv); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLFreeEnv() => %d, henv = %x\n", end, used, rc, henv);
      });
}

int DBXFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption) {
  // Lets cleanup code pass a handle that was never allocated.
  if (hstmt == SQL_NULL_HSTMT) return DBX_SUCCESS;
  Handles h;
  h.hstmt = hstmt;
  // Run without the catch-all, so an exception from the call goes on to the caller and the map
  // clean-up below is skipped.
  int rc = run(
      "DBXFreeStmt", "SQLFreeStmt", "", h, false, [&] { return SQLFreeStmt(hstmt, fOption); },
      [&](long end, long used, int clirc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLFreeStmt(%d) => %d, hstmt = %x\n", end, used, fOption, clirc,
                   hstmt);
      });
  // On failure the statement may still exist, so its scratch indicators and map entry are kept.
  if (rc != DBX_SUCCESS && rc != DBX_SUCCESS_WITH_INFO) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DBXFreeStmt: rc=%d\n", rc);
    return rc;
  }
  // Other options, such as SQL_CLOSE, leave the statement allocated, and it must stay in the map.
  // After a drop the handle is no longer valid for the CLI and serves below only as a key.
  if (fOption == SQL_DROP) {
    dropScratchIndicators(hstmt);
    rdbminfo* ri = nullptr;
    // Trouble with the map is logged and does not alter the result, because the database has
    // dropped the statement by then.
    int lrc = maptbl_lock(&ri);
    if (lrc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DBXFreeStmt: DBXFreeStmt maptbl_lock failed: rc_lock=%d hstmt=%x\n",
                 lrc, hstmt);
    } else {
      if (int mrc = connection_map_rmv_stmt(hstmt, ri))
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DBXFreeStmt: DBXFreeStmt map rmv stmt rc=%d hstmt=%x\n", mrc, hstmt);
      maptbl_unlock(ri);
    }
  }
  return rc;
}

// For a long value the CLI returns the next piece at each call for the same column, with
// DBX_TRUNCATED while more remains and DBX_NO_DATA after the end.
int DBXGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
               SQLINTEGER* pcbValue) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXGetData", "SQLGetData", "", h, true,
      [&] { return SQLGetData(hstmt, icol, fCType, rgbValue, cbValueMax, pcbValue); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLGetData => %d, hstmt=%x\n", end, used, rc, hstmt);
      });
}

// Only the text is handed over here. Values bound with DBXBindParameter are read at DBXExecute, so
// one prepared statement can be executed many times.
int DBXPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXPrepare", "SQLPrepare", text(szSqlStr), h, true, [&] { return SQLPrepare(hstmt, szSqlStr, cbSqlStr); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLPrepare(%s) => %d, hstmt=%x\n", end, used,
                   traceText(szSqlStr), rc, hstmt);
      });
}

int DBXSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption, SQLUINTEGER vParam) {
  Handles h;
  h.hdbc = hdbc;
  return run(
      "DBXSetConnectOption", "SQLSetConnectOption", "", h, true,
      [&] { return SQLSetConnectOption(hdbc, fOption, vParam); }, [](long, long, int) {});
}

int DBXSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption, SQLUINTEGER vParam) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXSetStmtOption", "SQLSetStmtOption", "", h, true, [&] { return SQLSetStmtOption(hstmt, fOption, vParam); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLSetStmtOption => %d, hstmt=%x\n", end, used, rc, hstmt);
      });
}

int DBXTables(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
              SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName, SQLCHAR* szTableType,
              SQLSMALLINT cbTableType) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXTables", "SQLTables", "", h, true,
      [&] {
        return SQLTables(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                         szTableType, cbTableType);
      },
      [](long, long, int) {});
}

int DBXTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType) {
  Handles h;
  h.hdbc = hdbc;
  return run(
      "DBXTransact", "SQLTransact", "", h, true, [&] { return SQLTransact(henv, hdbc, fType); },
      [&](long end, long used, int rc) {
        PrintDebug(kTimingLevel, "%10ld %10ld usec SQLTransact(%d) => %d, henv=%x,hdbc=%x\n", end, used, fType, rc,
                   henv, hdbc);
      });
}

// Like DBXFreeStmt, this runs without the catch-all. Its line goes out at trace level and carries
// no times.
int DBXSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXSetStmtAttr", "DBXSetStmtAttr", "", h, false, [&] { return SQLSetStmtAttr(hstmt, attr, value, len); },
      [&](long, long, int rc) { RDBM_DEBUG(RDBM_LEVEL_TRACE, "SQLSetStmtAttr => %d, hstmt = %x\n", rc, hstmt); });
}

int DBXNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXNumResultCols", "SQLNumResultCols", "", h, true, [&] { return SQLNumResultCols(hstmt, pccol); },
      [](long, long, int) {});
}

int DBXColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                     SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc, SQLINTEGER* pfDesc) {
  Handles h;
  h.hstmt = hstmt;
  return run(
      "DBXColAttributes", "SQLColAttributes", "", h, true,
      [&] { return SQLColAttributes(hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc); },
      [](long, long, int) {});
}

// ---- The statement map ----

int hstmt_cmp(const void* a, const void* b) {
  // Looks at the statement handle only, so a key needs no connection to find its record. Comparing
  // instead of subtracting avoids a wrong sign when the difference overflows.
  const SQLHSTMT x = static_cast<const _Stmt2Hdl*>(a)->hstmt;
  const SQLHSTMT y = static_cast<const _Stmt2Hdl*>(b)->hstmt;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Finds the calling thread's backend through thread-specific data and locks that backend's
// statement map. On 0 the caller holds the mutex and must give the same rdbminfo to maptbl_unlock.
// On any other result, 1 for no map or the pthread error, the mutex is not held and must not be
// unlocked.
int maptbl_lock(rdbminfo** out) {
  svrthread_key_init();
  void* tsd = pthread_getspecific(svrthread_key);
  // The thread's slot holds a pointer to the backend pointer, hence the second dereference.
  _Backend* be = tsd ? *static_cast<_Backend**>(tsd) : nullptr;
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ri->stmt_map) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - maptbl_lock: pthread_getspecific() failed.\n");
    return 1;
  }
  *out = ri;
  if (int rc = pthread_mutex_lock(&ri->stmt_map->mutex)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - maptbl_lock: pthread_mutex_lock error %d on stmt mutex.\n", rc);
    return rc;
  }
  return 0;
}

int maptbl_unlock(rdbminfo* ri) {
  if (int rc = pthread_mutex_unlock(&ri->stmt_map->mutex)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - maptbl_unlock: pthread_mutex_unlock error %d on stmt mutex.\n", rc);
    return rc;
  }
  return 0;
}

// The caller must hold the map's lock. The record comes from malloc and belongs to the map once
// inserted; connection_map_rmv_stmt and stmt_map_free release it with free, so it cannot be
// allocated with new.
int connection_map_add_stmt(SQLHDBC hdbc, SQLHSTMT hstmt, rdbminfo* ri) {
  _Stmt2Hdl* rec = static_cast<_Stmt2Hdl*>(malloc(sizeof(_Stmt2Hdl)));
  if (!rec) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - connection_map_add_stmt: map malloc failed in file %s near line %d\n",
               __FILE__, __LINE__);
    return 90;
  }
  rec->hstmt = hstmt;
  rec->hdbc = hdbc;
  // avl_dup_error makes a second insert of the same handle fail, so the record is freed here and
  // the connection's count is left alone.
  if (int rc = avl_insert(&ri->stmt_map->root, rec, hstmt_cmp, avl_dup_error)) {
    free(rec);
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - connection_map_add_stmt: Add Stmt Failed on stmt %d inserting handles rc=%d\n", hstmt, rc);
    return rc;
  }
  // Map and count have to agree: if counting fails, the record comes out of the tree before it is
  // freed, or the tree would keep a dangling pointer.
  if (int rc = count_stmt_handles(ri, hdbc, 1)) {
    avl_delete(&ri->stmt_map->root, rec, hstmt_cmp);
    free(rec);
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - connection_map_add_stmt: Add Stmt Failed on stmt %d incrementing handles rc=%d\n", hstmt, rc);
    return rc;
  }
  return 0;
}

// The caller must hold the map's lock. The count goes down on the connection stored in the record,
// which is why the caller need not know it.
int connection_map_rmv_stmt(SQLHSTMT hstmt, rdbminfo* ri) {
  _Stmt2Hdl key = {hstmt, 0};
  _Stmt2Hdl* rec = static_cast<_Stmt2Hdl*>(avl_delete(&ri->stmt_map->root, &key, hstmt_cmp));
  // A handle not in the map is logged but gives 0, and no count changes.
  if (!rec) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - connection_map_rmv_stmt: Rmv Stmt Failed on stmt = %d, thread=%d\n", hstmt,
               ldap_get_thread_id());
    return 0;
  }
  int rc = count_stmt_handles(ri, rec->hdbc, -1);
  free(rec);
  return rc;
}

// Adjusts the open-statement count of the first entry with this connection handle. Each path
// returns 0, also when there is no connection table or no entry matches. The callers here run it
// under the statement map's lock.
int count_stmt_handles(rdbminfo* ri, SQLHDBC hdbc, int delta) {
  if (!ri || !ri->connections) return 0;
  for (int i = 0; i < ri->nconnections; ++i) {
    connection_entry& ce = ri->connections[i];
    if (ce.hdbc != hdbc) continue;
    ce.stmt_count += delta;
    // The count is tested after the change, so the statement that brings it to the limit sets the
    // flag, and so does each one beyond it. Removing a statement does not clear the flag here.
    if (ce.stmt_count >= RDBM_STMT_HANDLE_LIMIT && delta > 0 && ce.allOpInfo) ce.allOpInfo->free_stmts_at_checkin = 1;
    break;
  }
  return 0;
}

// Frees the records but not the map structure or its mutex. It takes no lock itself, so no other
// thread may be using the map at the time.
void stmt_map_free(rdbminfo* ri) {
  if (!ri->stmt_map) return;
  avl_free(ri->stmt_map->root, free);
  // With an empty root the map can be filled again, and a second call finds nothing to free twice.
  ri->stmt_map->root = nullptr;
}
