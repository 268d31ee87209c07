/*
 * cl_trim.cpp - keeping the change log within its maximum number of
 * entries and its maximum age.
 *
 * Both trims delete entries through the host's internal delete, so that
 * the change-log store removes them from all its tables; an entry already
 * gone (32) is repaired by deleting the row that still carries its change
 * number or change time, so that the count and the range stay right. The
 * class lock is never held while an entry is deleted. Each statement runs
 * on a connection borrowed from the change-log store's pool for that call
 * only; the age query's rows are read in full and the connection given
 * back before the first delete, which takes a connection of its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "plugins/changelog/changelog.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm.h"

using changelog::clInfo;
using changelog::debug;

namespace {

rdbminfo* clStore() { return clInfo ? rdbm_info(clInfo->getBackend()) : nullptr; }

// The internal delete of one change-log entry; its LDAP result.
int deleteEntry(const char* dn) {
  slapi_pblock* res = slapi_delete_internal(dn, nullptr, 0);
  if (!res) return 90;
  int rc = 80;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_destroy(res);
  return rc;
}

void publishCounters() {
  clInfo->lockClass();
  const int first = clInfo->getActualBeginChNum();
  slapi_update_changelog_counters(static_cast<int>(clInfo->getChNumberl()), first);
  clInfo->unlockClass();
}

}  // namespace

extern "C" {

void getUnderMaxEntries(int n) {
  if (!clInfo) return;
  for (int i = 0; i < n; ++i) {
    clInfo->lockClass();
    const int number = clInfo->getBeginChNum();
    const bool take = clInfo->trimmable(number);
    if (take) clInfo->incrBeginChNum();
    clInfo->unlockClass();
    // The oldest change is still being written: the log stays above its
    // maximum by the changes in flight until the next trim.
    if (!take) break;
    char dn[4096];
    const int len = snprintf(dn, sizeof dn, "changenumber=%d,%s", number, changelog::suffix());
    if (len < 0 || static_cast<size_t>(len) >= sizeof dn) return;
    int rc = deleteEntry(dn);
    const int deleted = rc;
    if (rc == 32) rc = fixChangetable(0, number);
    debug("getUnderMaxEntries: change number %d: delete %d, result %d\n", number, deleted, rc);
    if (rc == 0) {
      clInfo->lockClass();
      clInfo->decrNumEntries();
      clInfo->unlockClass();
    }
  }
  publishCounters();
}

void CLCleanup(void) {
  if (!clInfo || clInfo->getMaxAge() <= 0) return;
  const time_t cutoff = time(nullptr) - static_cast<time_t>(clInfo->getMaxAge()) * 3600;
  struct tm tm;
  char text[50];
  if (!gmtime_r(&cutoff, &tm)) return;
  const int len = snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (len < 0 || static_cast<size_t>(len) >= sizeof text) return;
  int rc = 0;
  TIMESTAMP_STRUCT* ts = str2timestamp(text, 128, &rc);
  if (rc || !ts) {
    debug("Error - CLCleanup: str2timestamp failed rc=%d\n", rc);
    free(ts);
    return;
  }
  rdbminfo* ri = clStore();
  connection_entry* ce = ri ? getODBCConnectionForThread(ri, 0) : nullptr;
  if (!ce) {
    debug("CLCleanup: getODBCConnectionForThread failed!\n");
    free(ts);
    return;
  }
  const char* entryTable = ri->sys_tables[RDBM_SYS_LDAP_ENTRY];
  const char* schema = ri->schema;
  char sql[300];
  const int n = snprintf(sql, sizeof sql,
                         "SELECT %s.DN, %s.EID FROM %s.CHANGETIME, %s WHERE %s.CHANGETIME.CHANGETIME < ? AND "
                         "%s.CHANGETIME.EID = %s.EID ORDER BY %s.EID",
                         entryTable, entryTable, schema, entryTable, schema, schema, entryTable, entryTable);
  // The old entries, oldest entry ID first: (DN, entry ID).
  std::vector<std::pair<std::string, int>> old;
  SQLHSTMT st = 0;
  char dnBuf[4001];
  char eidBuf[128];
  SQLINTEGER dnInd = 0, eidInd = 0, tsInd = 0;
  TIMESTAMP_STRUCT param = *ts;
  bool fetched = false;
  rc = n > 0 && static_cast<size_t>(n) < sizeof sql ? DBXAllocStmt(ce->hdbc, &st) : DBX_ERROR;
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_CHAR, dnBuf, sizeof dnBuf, &dnInd);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_CHAR, eidBuf, sizeof eidBuf, &eidInd);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &param,
                          sizeof param, &tsInd);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) {
    fetched = true;
    while (dbx_ok(rc = DBXFetch(st))) old.emplace_back(dnBuf, atoi(eidBuf));
    if (rc != DBX_NO_DATA) debug("CLCleanup: DBXFetch failed! rc=%d\n", rc);
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  free(ts);
  if (!fetched) return;
  if (old.empty()) {
    debug("CLCleanup: DBXFetch determined there were no old change log entries.\n");
    return;
  }
  for (const auto& [dn, eid] : old) {
    clInfo->lockClass();
    clInfo->incrBeginChNum();
    clInfo->unlockClass();
    int drc = deleteEntry(dn.c_str());
    if (drc == 32) drc = fixChangetable(1, eid);
    if (drc == 0) {
      clInfo->lockClass();
      clInfo->decrNumEntries();
      clInfo->unlockClass();
    }
  }
  debug("CLCleanup: %zu change log entries older than %s handled\n", old.size(), text);
  publishCounters();
}

int fixChangetable(int kind, int value) {
  if (kind < 0 || kind > 1) return 1;
  rdbminfo* ri = clStore();
  connection_entry* ce = ri ? getODBCConnectionForThread(ri, 0) : nullptr;
  if (!ce) return 1;
  char sql[300];
  const int n = kind == 0 ? snprintf(sql, sizeof sql, "DELETE from %s.CHANGENUMBER WHERE %s.CHANGENUMBER.CHANGENUMBER=?",
                                     ri->schema, ri->schema)
                          : snprintf(sql, sizeof sql, "DELETE from %s.CHANGETIME WHERE %s.CHANGETIME.EID=?", ri->schema,
                                     ri->schema);
  SQLHSTMT st = 0;
  SQLINTEGER param = value, ind = 0;
  int rc = n > 0 && static_cast<size_t>(n) < sizeof sql ? DBXAllocStmt(ce->hdbc, &st) : DBX_ERROR;
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, &ind);
  // A delete that finds no row gives no data: a failure here.
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  const bool ok = dbx_ok(rc);
  const int trc = DBXTransact(ri->henv, ce->hdbc, ok ? SQL_COMMIT : SQL_ROLLBACK);
  if (!dbx_ok(trc)) debug("Error - fixChangetable: DBXTransact failed rc=%d\n", trc);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  clInfo->lockClass();
  clInfo->putBeginChNum(clInfo->getActualBeginChNum());
  clInfo->unlockClass();
  return ok && dbx_ok(trc) ? 0 : 1;
}

}  // extern "C"
