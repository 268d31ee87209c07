// The store's small services for the host and the tools: the poll that
// keeps the optimiser's figure for the descendant table pinned, row counts
// and hash-size estimates, the programs connected to the database, the
// trace clock, and the settings the host reads and sets through its
// internal slots.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "platform/host/include/srv_globals.h"
#include "platform/qx7/admin/include/qx7adm.h"
#include "store/access/include/acl_cache.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// The poll runs on the host's one poll thread.
bool g_poll_first = true;
// Turned on by the first poll when LDAP_MAXCARD is YES. While it is false, polls after the first
// do nothing.
bool g_poll_repeat = false;
// Counts polls after the first, and only while g_poll_repeat is on.
unsigned g_poll_calls = 0;
// Holds one value for all backends, so a set and its restore must pair up. A second
// rdbm_set_running_flag before the restore replaces what the first one saved.
int g_saved_running = 0;

// The test on card leaves the row alone once the figure stands, so repeated polls do not rewrite
// it. rdbm_tune_stats therefore takes DBX_NO_DATA as success.
const char kTuneStats[] = "update sysstat.tables set card=9E18 where tabname='LDAP_DESC' and card<>9E18";

// A failed administrative call: its message into the database-call log.
// 0 to go on, 80 for a negative SQL code.
int check_sqlca(const struct sqlca* ca, const char* what) {
  // 100 is SQL's "no row" code and passes without a log entry. Other positive codes are warnings:
  // they are logged below, but the result is still 0.
  if (ca->sqlcode == 0 || ca->sqlcode == 100) return 0;
  // Zeroed first, so that the log gets an empty string if no message text is written.
  char text[1024] = {0};
  qxmsgtext(text, sizeof text, 80, "qx7sql.mo", ca);
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "test_sql: %s sclca->sqlcode=%d buff=[%s]\n", what, ca->sqlcode, text);
  char stamp[64] = {0};
  time_t now = time(nullptr);
  struct tm tmv;
  strftime(stamp, sizeof stamp, "%x %X ", localtime_r(&now, &tmv));
  logCLIError(stamp, ca->sqlcode, "", text);
  return ca->sqlcode < 0 ? RDBM_LDAP_CONFIG_ERROR : 0;
}

}  // namespace

// The label is fixed, so an error checked through here is logged under "get_apps" whoever calls.
int test_sql(struct sqlca* ca) { return check_sqlca(ca, "get_apps"); }

// The name comes from a fixed-width field that may fill all len bytes without a terminator, hence
// strnlen. It is cut at the first blank, so "qx7ldif   " is compared as "qx7ldif"; with no blank,
// find gives npos and the whole name stays. Case is ignored.
int rdbm_app_bit(const char* name, size_t len) {
  std::string n(name, strnlen(name, len));
  n = n.substr(0, n.find(' '));
  if (strcasecmp(n.c_str(), "orvslapd") == 0) return RDBM_APP_SERVER;
  if (strcasecmp(n.c_str(), "massimport") == 0) return RDBM_APP_MASSIMPORT;
  if (strcasecmp(n.c_str(), "ldifimport") == 0) return RDBM_APP_LDIFIMPORT;
  if (strcasecmp(n.c_str(), "qx7ldif") == 0) return RDBM_APP_QX7LDIF;
  return RDBM_APP_OTHER;
}

// Attaches to the instance, asks how large the snapshot will be, fetches it, and ORs one bit per
// application record into *apps. Two programs of the same kind give the same bit, so the result
// tells which kinds are connected, not how many.
int get_apps(const rdbminfo* ri, int* apps) {
  *apps = 0;
  // A store configured by its alias alone is asked for by the alias.
  const char* dbname = ri->dbname && *ri->dbname ? ri->dbname : ri->dbalias;
  if (!dbname || !*dbname) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_apps: databasename is NULL");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  qx7_snap_request req = {};
  req.version = 1;
  req.kind = QX7_SNAP_APPL_INFO;
  // ">=" keeps room for the terminator, which is what lets the strcpy below fit.
  if (strlen(dbname) >= sizeof req.dbname) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_apps: wev_strlcpy failed!");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  strcpy(req.dbname, dbname);
  struct sqlca ca = {};
  // A configured instance wins over the environment. getenv may give null, so each use below
  // substitutes an empty string.
  const char* instance = ri->dbinstance ? ri->dbinstance : getenv("QX7INSTANCE");
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_apps: attach to instance %s\n", instance ? instance : "");
  qxjoin(instance ? instance : "", nullptr, nullptr, &ca);
  // Nothing is attached yet, so this failure may return at once. Failures after this point only
  // set rc, so that control still reaches the free and the detach.
  if (check_sqlca(&ca, "attach")) return RDBM_LDAP_CONFIG_ERROR;
  uint32_t size = 0;
  int rc = 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_apps: snapshot size\n");
  qxsnapsize(1, &req, &size, &ca);
  if (check_sqlca(&ca, "snapshot size")) rc = RDBM_LDAP_CONFIG_ERROR;
  char* buf = nullptr;
  uint32_t got = 0;
  // A size of 0 skips the snapshot: the call then succeeds with *apps at 0.
  if (rc == 0 && size > 0) {
    buf = static_cast<char*>(calloc(1, size));
    if (!buf) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_apps: allocation for snapshot buffer failed in file %s near line %d",
                 __FILE__, __LINE__);
      rc = RDBM_LDAP_NO_MEMORY;
    } else {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_apps: snapshot\n");
      qxsnap(&req, buf, size, &got, &ca);
      if (check_sqlca(&ca, "snapshot")) rc = RDBM_LDAP_CONFIG_ERROR;
    }
  }
  // The header must have arrived whole before its count is read.
  if (rc == 0 && buf && got >= 16) {
    uint32_t count = 0;
    memcpy(&count, buf + 4, 4);
    // Records follow the 16-byte header, each starting with its own size.
    uint32_t at = 16;
    // Both limits are needed: the count comes from the buffer itself, while got bounds what was
    // really delivered. A last record that does not fit whole is left out.
    for (uint32_t i = 0; i < count && at + sizeof(qx7_snap_appl) <= got; ++i) {
      qx7_snap_appl rec;
      memcpy(&rec, buf + at, sizeof rec);
      *apps |= rdbm_app_bit(rec.appl_name, sizeof rec.appl_name);
      // Stepping by the record's own size passes over any bytes beyond the struct. A size of 0
      // falls back to the struct's size, so the loop always moves forward.
      at += rec.size ? rec.size : sizeof rec;
    }
  }
  free(buf);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_apps: detach\n");
  qxleave(&ca);
  // check_sqlca runs first, so a failed detach is logged even when an earlier error keeps its
  // place in rc.
  if (check_sqlca(&ca, "detach") && rc == 0) rc = RDBM_LDAP_CONFIG_ERROR;
  return rc;
}

// Returns 0 whatever happens: a failed update is logged and the poll goes on. The connection is
// taken, committed or rolled back, and returned within this one call.
int rdbm_tune_stats(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_tune_stats: Update statistics for LDAP_DESC tables");
  connection_entry* ce = getODBCConnectionForThread(ri, 0);
  if (!ce) return 0;
  // Run afresh each time: a kept statement belongs to one connection, and
  // the next poll may check out another.
  int rc;
  {
    // The inner block ends the statement's life before the transaction is closed and the
    // connection goes back to the pool.
    Stmt st(ce->hdbc);
    if (!st.ok()) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_tune_stats: DBXAllocStmt failed rc=%d", st.rc());
    rc = st.ok() ? st.run(kTuneStats) : st.rc();
    if (st.ok() && !dbx_ok(rc) && rc != DBX_NO_DATA)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_tune_stats: DBXExecute failed rc=%d", rc);
  }
  // An update that found nothing to change is committed like a successful one; other failures roll
  // back.
  int trc = DBXTransact(ri->henv, ce->hdbc, dbx_ok(rc) || rc == DBX_NO_DATA ? SQL_COMMIT : SQL_ROLLBACK);
  if (!dbx_ok(trc)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_tune_stats: DBXTransact failed rc=%d", trc);
  give_thread_connection_back_to_pool(ri, ce);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_tune_stats: statistics updated for LDAP_DESC table");
  return 0;
}

// The first call updates the figure unless LDAP_MAXCARD is NO. Only YES makes later calls repeat
// it, at the 6th, 12th, 18th and so on after the first. Unset or any other value means once only.
int rdbm_poll(_Backend* be) {
  if (g_poll_first) {
    g_poll_first = false;
    char* v = ldap_getenv("LDAP_MAXCARD");
    if (!v || strcasecmp(v, "NO") != 0) rdbm_tune_stats(be);
    if (v && strcasecmp(v, "YES") == 0) g_poll_repeat = true;
    free(v);
  } else if (g_poll_repeat && ++g_poll_calls % 6 == 0) {
    rdbm_tune_stats(be);
  }
  return 0;
}

// A missing table is not an error: the call returns 0 with *exists and *count at 0, so callers
// must look at *exists to tell it from an empty table.
int count_rows_in_table(_Backend* be, const char* table, int* exists, int* count) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> count_rows_in_table n");
  rdbminfo* ri = rdbm_info(be);
  *count = 0;
  *exists = 0;
  if (!ri) return RDBM_LDAP_CONFIG_ERROR;
  connection_entry* ce = getODBCConnectionForThread(ri, 1);
  if (!ce) return RDBM_LDAP_OTHER;
  int rc = 0;
  // For "schema.table" the part after the first dot is looked up. A bare name is taken to exist
  // without a lookup.
  if (const char* dot = strchr(table, '.')) {
    int drc = rdbm_table_exists(ri, ce->hdbc, dot + 1, exists);
    if (!dbx_ok(drc)) {
      rc = dbx_to_ldap(drc);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - count_rows_in_table: table_exists() failed rc=%d", rc);
    }
  } else {
    *exists = 1;
  }
  std::string quoted;
  if (rc == 0 && *exists) {
    if (!rdbm_quote_name(table, &quoted)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - count_rows_in_table: wev_snprintf failed.");
      rc = dbx_to_ldap(DBX_ERROR);
    } else {
      rc = count_rows(ce->hdbc, "EID", count, quoted.c_str());
    }
  }
  // Reached on failure as well, so the connection does not go back with a transaction open.
  DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  // rc also decides the connection's fate: DBX_CONNECTION_LOST or 91 marks it dead instead of
  // free.
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, rc);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= count_rows_in_table %d", rc);
  return rc;
}

// Example: 1000 rows, initial 256, maximum 4096, divisor 4, per_entry 10. The target is 1100, so
// 256 doubles to 2048 buckets. Bytes are 16000 + 40 + 1 * 16388 + 36 = 32464. initial must be
// positive for the doubling to reach a positive target, and divisor must not be 0.
void hash_size_for_rows(int rows, int initial, int maximum, int divisor, int per_entry, int* bytes, int* buckets) {
  // Ten percent of headroom in whole numbers: 1000 gives 1100, but 9 stays 9.
  const long target = rows + rows / 10;
  long b = initial;
  if (target > maximum) {
    b = maximum;
  } else {
    while (b < target) b *= 2;
  }
  // Once the buckets are capped, the surplus shows up as further blocks. With a target of 11000,
  // 4096 buckets and divisor 1, 11000 / 4096 is 2, plus 1 makes 3 blocks of 32772 bytes.
  const long base = target > initial ? target : initial;
  *buckets = static_cast<int>(b);
  *bytes = static_cast<int>(rows * 16L + per_entry * 4L + ((base / b) / divisor + 1) * (8 * b + 4) + 36);
}

// A table that does not exist is sized as one with no rows, with *rows and *exists at 0. *exists
// is not written when the backend or its info is null.
int estimate_hash_size(_Backend* be, const char* table, int initial, int maximum, int divisor, int* bytes,
                       int* buckets, int* rows, int* exists, int per_entry) {
  *bytes = *buckets = *rows = 0;
  if (!be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - estimate_hash_size: be is null");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (!rdbm_info(be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - estimate_hash_size: beinfo is null");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  int n = 0;
  if (int rc = count_rows_in_table(be, table, exists, &n)) return rc;
  hash_size_for_rows(n, initial, maximum, divisor, per_entry, bytes, buckets);
  *rows = n;
  return 0;
}

// The returned value is the start mark to hand to rdbm_elapsed_time later.
int rdbm_get_time(const char* label) {
  // The clock wraps in 32 bits.
  int t = static_cast<int>(static_cast<uint32_t>(rdbm_current_time()));
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "%10ld %10ld usec %s", static_cast<long>(t), 0L, label);
  return t;
}

// start must come from rdbm_get_time, because both cut the clock to 32 bits in the same way before
// the subtraction.
void rdbm_elapsed_time(const char* label, int start) {
  int t = static_cast<int>(static_cast<uint32_t>(rdbm_current_time()));
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "%10ld %10ld usec %s", static_cast<long>(t), static_cast<long>(t - start), label);
}

// ---- The host's setters and getters ----

int rdbm_set_sql_type(asyntaxinfo* info) {
  if (!info || !info->asi_value_column) return 0;
  const unsigned bits = info->asi_syntax;
  dbcolumn* v = info->asi_value_column;
  // The first matching branch wins, so a syntax with both a string bit and a later one is stored
  // as a string. With no match the column keeps its type.
  if (bits & (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_CIS)) {
    // A col_length of 3516 gives exactly 4000 and stays SQL_VARCHAR; 3517 becomes SQL_LONGVARCHAR.
    v->col_sqltype = v->col_length + 484 <= 4000 ? SQL_VARCHAR : SQL_LONGVARCHAR;
    // The truncated column stays SQL_VARCHAR even when the full value needs the long type.
    if (info->asi_trunc_column) info->asi_trunc_column->col_sqltype = SQL_VARCHAR;
  } else if (bits & SYNTAX_REV) {
    v->col_sqltype = SQL_VARCHAR;
  } else if (bits & SYNTAX_BIN) {
    v->col_sqltype = 0;
  } else if (bits & (SYNTAX_INT | SYNTAX_BOOL)) {
    v->col_sqltype = SQL_INTEGER;
  } else if (bits & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    v->col_sqltype = SQL_TIMESTAMP;
  }
  return 0;
}

// Sets nothing: it hands out the store's own string, which the caller must not free.
const char* rdbm_set_creator_name(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  return ri ? ri->schema : nullptr;
}

const char* rdbm_set_ldap_entry_name(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  return ri ? ri->sys_tables[RDBM_SYS_ENTRY] : nullptr;
}

// Copies the values as they are now; later changes do not reach s. Without a gatstruct the two ACL
// fields keep what the caller put there.
int rdbm_init_localConfig_vals(_Backend* be, rdbm_local_settings* s) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !s) return 0;
  if (gatstruct* gat = rdbm_gat(be)) {
    s->acl_cache_on = gat->cache_on;
    s->acl_cache_size = gat->acl_cache.max_size;
  }
  s->filter_cache_size = ri->fcache.max_size;
  s->filter_cache_bypass_limit = ri->fcache.bypass_limit;
  s->entry_cache_size = ri->ecache.max_size;
  return 0;
}

// Keeps the old flag in g_saved_running for rdbm_restore_running_flag.
int rdbm_set_running_flag(_Backend* be, int flag) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 0;
  g_saved_running = ri->running;
  ri->running = flag;
  return 0;
}

// With no earlier set, this writes the initial 0.
int rdbm_restore_running_flag(_Backend* be) {
  if (rdbminfo* ri = rdbm_info(be)) ri->running = g_saved_running;
  return 0;
}

// FillRDBMRequest reads this flag: while it is nonzero, updates whose caller is not the server
// share one connection.
int rdbm_set_transaction_flag(_Backend* be, int flag) {
  if (rdbminfo* ri = rdbm_info(be)) ri->txn_flag = flag;
  return 0;
}

// Gives out addresses inside rdbminfo, so the host reads and writes the live counters. The
// pointers hold only as long as that rdbminfo does.
int rdbm_set_candidates_globals(_Backend* be, int** first, int** second) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !first || !second) return 0;
  *first = &ri->num_candidates[0];
  *second = &ri->num_candidates[1];
  return 0;
}

// Points the host's globals at live fields, so the monitor needs no further call to see new
// figures. There is one set of globals: the backend passed last is the one shown.
int rdbm_set_monitor_globals(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 0;
  g_num_filter_cache_hit_p = &ri->num_filter_cache_hit;
  g_num_entry_cache_hit_p = &ri->num_entry_cache_hit;
  g_num_filter_cache_miss_p = &ri->num_filter_cache_miss;
  g_num_entry_cache_miss_p = &ri->num_entry_cache_miss;
  g_entry_cache_size_p = &ri->ecache.max_size;
  g_filter_cache_size_p = &ri->fcache.max_size;
  g_filter_cache_bypass_limit_p = &ri->fcache.bypass_limit;
  g_entry_cache_current_size_p = &ri->ecache.count;
  g_filter_cache_current_size_p = &ri->fcache.size;
  // Without a gatstruct the two ACL pointers keep their earlier targets.
  if (gatstruct* gat = rdbm_gat(be)) {
    g_acl_cache_p = &gat->cache_on;
    g_acl_cache_size_p = &gat->acl_cache.max_size;
  }
  return 0;
}
