// The bookkeeping of the replication-table migration: REPLMIGRATE holds a
// row per suffix (its EID, its DN and, once migrated, when), and the
// history row REPLICATION_DONE says that the whole directory is done.
// Every step commits on its own; values are bound.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/repltables/include/repl_tables.h"

namespace {

// Keeps the account of which suffixes the migration has dealt with. The check call creates the
// table on first use, writes an unstamped row for a suffix it doesn't know and reports a state
// number. The update call, meant to follow the suffix's own migration, stamps that row, or for
// CN=ORVPOLICIES writes the history row that makes later checks answer 60. Each operation takes
// its connection through Work, so a caller gives its own back before it calls another operation
// that needs one.
const char kTable[] = "REPLMIGRATE";
const char kLocalhost[] = "CN=LOCALHOST";
const char kPolicies[] = "CN=ORVPOLICIES";
const char kDone[] = "REPLICATION_DONE";

enum { kAlreadyThere = 20 };

// The connection an operation works on: in the LDIF import the main
// pool's first, else a replication pool entry of its own.
class Work {
 public:
  // During an import rdbm_repl_init leaves the replication pool without entries, so a check-out
  // would give null; the main pool's first connection is borrowed instead. e_ stays null then,
  // which keeps release() from checking in what was not checked out.
  Work(rdbminfo* ri, _Backend* be, bool importRule = true) : ri_(ri) {
    if (importRule && be && be->be_caller == BE_CALLER_LDIF_IMPORT && ri->nconnections > 0) {
      hdbc_ = ri->connections[0].hdbc;
    } else if ((e_ = checkout_repl_db_conn(ri))) {
      hdbc_ = e_->hdbc;
    }
  }
  ~Work() { release(); }
  // Clearing e_ lets the destructor run after an explicit release without a second check-in. hdbc_
  // keeps its old value, so ok() still says true afterwards: don't use the connection past this
  // point.
  void release() {
    if (e_) checkin_repl_db_conn(ri_, e_);
    e_ = nullptr;
  }
  bool ok() const { return hdbc_ != SQL_NULL_HDBC; }
  SQLHDBC hdbc() const { return hdbc_; }
  // Returns the outcome of the commit or rollback, not rc, so callers report a failed rc first.
  // Passing DBX_ERROR is the way to ask for a rollback.
  int end(int rc) { return DBXTransact(ri_->henv, hdbc_, dbx_ok(rc) ? SQL_COMMIT : SQL_ROLLBACK); }

 private:
  rdbminfo* ri_;
  repl_db_conn_entry_t* e_ = nullptr;
  SQLHDBC hdbc_ = SQL_NULL_HDBC;
};

std::string table_name(const rdbminfo* ri) { return std::string(ri->schema) + "." + kTable; }

// The commit belongs here because the rows are inserted through another Work, usually on a
// different connection, which needs to find the table.
int create_replmigrate_tbl(rdbminfo* ri, SQLHDBC hdbc) {
  int rc = rdbm_exec_direct(hdbc, "CREATE TABLE " + table_name(ri) +
                                      " ( EID INTEGER NOT NULL, DN VARCHAR(1000), MIGRATE_TIMESTAMP TIMESTAMP, "
                                      "PRIMARY KEY(EID) )");
  int trc = DBXTransact(ri->henv, hdbc, dbx_ok(rc) ? SQL_COMMIT : SQL_ROLLBACK);
  return dbx_to_ldap(dbx_ok(rc) ? trc : rc);
}

// The time stamp of a suffix's row: 1 stamped, 0 not (or no stamp yet),
// DBX_NO_DATA no row, or the failing call's code.
int read_stamp(SQLHDBC hdbc, const rdbminfo* ri, const char* dn) {
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!dbx_ok(rc)) return rc;
  TIMESTAMP_STRUCT ts{};
  SQLINTEGER ind = 0, nts = SQL_NTS;
  const std::string sql = "SELECT MIGRATE_TIMESTAMP FROM " + table_name(ri) + " WHERE DN = ? FOR FETCH ONLY";
  rc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0, (SQLPOINTER)dn,
                          static_cast<SQLINTEGER>(strlen(dn) + 1), &nts);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  DBXFreeStmt(st, SQL_DROP);
  // A null stamp and one whose fields down to the minute are zero both count as not migrated. The
  // row's insert writes NULL, so a fresh row gives 0.
  if (rc == DBX_SUCCESS || rc == DBX_SUCCESS_WITH_INFO)
    return ind != SQL_NULL_DATA && (ts.year || ts.month || ts.day || ts.hour || ts.minute) ? 1 : 0;
  return rc;
}

// Drops each table that exists; 0 or the first failure's code.
int drop_existing(_Backend* be, rdbminfo* ri, SQLHDBC hdbc, std::initializer_list<const char*> tables) {
  // A table already gone is passed over, so a call that failed halfway can be repeated.
  for (const char* t : tables) {
    bool exists = false;
    int rc = repl_table_exists(ri, hdbc, t, &exists);
    if (!dbx_ok(rc)) return dbx_to_ldap(rc);
    if (exists && (rc = rdbm_repl_drop_table(be, t))) return rc;
  }
  return 0;
}

}  // namespace

int rdbm_repl_insert_migration_suffix(_Backend* be, const char* dn) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !dn) return RDBM_LDAP_OTHER;
  const std::string sql = "INSERT INTO " + table_name(ri) + " VALUES (?,?, NULL)";
  if (sql.size() >= REPL_SQL_LEN) return RDBM_LDAP_OTHER;
  uint32_t eid = 0;
  // The EID is looked up before Work takes its connection. DBX_NO_DATA, meaning no entry has this
  // DN, goes back unconverted because the check call tests for it.
  int rc = rdbm_repl_get_eid(be, dn, &eid);
  if (rc) return rc;
  Work w(ri, be);
  if (!w.ok()) return RDBM_LDAP_OTHER;
  SQLHSTMT st = 0;
  SQLINTEGER id = static_cast<SQLINTEGER>(eid), nts = SQL_NTS;
  rc = DBXAllocStmt(w.hdbc(), &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (dbx_ok(rc)) rc = repl_bind_int(st, 1, &id);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0, (SQLPOINTER)dn,
                          static_cast<SQLINTEGER>(strlen(dn) + 1), &nts);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  // st is still 0 when the allocation failed; the transaction is ended in either case.
  if (st) DBXFreeStmt(st, SQL_DROP);
  int trc = w.end(rc);
  return dbx_to_ldap(dbx_ok(rc) ? trc : rc);
}

// On return 0, state is 60 when the history row exists; 51 when the suffix is stamped or has no
// entry to record; 0 when its row waits for a stamp. A first call, which creates the table,
// differs: it gives 51 if CN=LOCALHOST has no entry, and 1 if the suffix itself has none.
int rdbm_repl_check_migration_complete(_Backend* be, const char* suffix, int32_t* state) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !suffix || !state) return RDBM_LDAP_OTHER;
  Work w(ri, be);
  if (!w.ok()) return RDBM_LDAP_OTHER;
  int found = 0;
  if (int rc = check_rdbm_history(ri, w.hdbc(), RDBM_RELEASE, kDone, nullptr, &found)) return rc;
  if (found) {
    *state = 60;
    return 0;
  }
  bool exists = false;
  int rc = repl_table_exists(ri, w.hdbc(), kTable, &exists);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  // A suffix row that is already there counts as written.
  auto insert = [&](const char* dn, int32_t absent) {
    int r = rdbm_repl_insert_migration_suffix(be, dn);
    if (r == DBX_NO_DATA) {
      *state = absent;
      return 0;
    }
    return r == kAlreadyThere ? 0 : r;
  };
  *state = 0;
  if (exists) {
    int stamp = read_stamp(w.hdbc(), ri, suffix);
    // The entry goes back before insert() checks out its own; in a pool of one, insert() would
    // otherwise wait for this very entry.
    w.end(DBX_SUCCESS);
    w.release();
    if (stamp == 1 || stamp == 0) {
      *state = stamp ? 51 : 0;
      return 0;
    }
    if (stamp != DBX_NO_DATA) return dbx_to_ldap(stamp);
    return insert(suffix, 51);
  }
  if ((rc = create_replmigrate_tbl(ri, w.hdbc()))) return rc;
  w.release();
  // A state other than 0 means CN=LOCALHOST has no entry. The suffix gets no row then; a later
  // call finds the table and writes it.
  if ((rc = insert(kLocalhost, 51)) || *state != 0) return rc;
  if (strcmp(suffix, kLocalhost) != 0) rc = insert(suffix, 1);
  return rc;
}

int rdbm_repl_update_migration_suffix(_Backend* be, const char* suffix) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !suffix) return RDBM_LDAP_OTHER;
  Work w(ri, be, false);
  if (!w.ok()) return RDBM_LDAP_OTHER;
  if (strcmp(suffix, kPolicies) == 0) {
    // The drops come before the history row, so a failed drop leaves the directory not marked as
    // done.
    if (int rc = drop_existing(be, ri, w.hdbc(), {"REPLCSTAT", "REPLCHANGE"})) return rc;
    int rc = insert_rdbm_history(ri, w.hdbc(), RDBM_RELEASE, kDone, nullptr);
    int trc = w.end(rc == 0 ? DBX_SUCCESS : DBX_ERROR);
    return rc ? rc : dbx_to_ldap(trc);
  }
  if (strcmp(suffix, kLocalhost) == 0)
    if (int rc = drop_existing(be, ri, w.hdbc(), {"CHANGE", "PROGRESS"})) return rc;
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char text[32];
  // struct tm counts years from 1900 and months from 0: tm_year 100 with tm_mon 0 prints as
  // 200001.
  snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  int trc = 0;
  TIMESTAMP_STRUCT* ts = str2timestamp(text, 0, &trc);
  if (trc || !ts) {
    free(ts);
    return trc ? trc : RDBM_LDAP_NO_MEMORY;
  }
  SQLHSTMT st = 0;
  SQLINTEGER nts = SQL_NTS, tsInd = 0;
  const std::string sql = "UPDATE " + table_name(ri) + " SET MIGRATE_TIMESTAMP=? WHERE DN = ?";
  int rc = DBXAllocStmt(w.hdbc(), &st);
  // Parameters are numbered by their place in the SQL text, so the DN is 2 although it is bound
  // first. ts is read at execution and may be freed only after it.
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0, (SQLPOINTER)suffix,
                          static_cast<SQLINTEGER>(strlen(suffix) + 1), &nts);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, ts, 0, &tsInd);
  if (dbx_ok(rc)) rc = DBXExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (st) DBXFreeStmt(st, SQL_DROP);
  free(ts);
  // No row to stamp is no failure; nothing was changed either.
  if (rc == DBX_NO_DATA) {
    w.end(DBX_ERROR);
    return 0;
  }
  trc = w.end(rc);
  return dbx_to_ldap(dbx_ok(rc) ? trc : rc);
}
