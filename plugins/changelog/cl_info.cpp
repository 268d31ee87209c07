/*
 * cl_info.cpp - the counters of the change log and the queries that read
 * them from the change-log store's CHANGENUMBER table.
 *
 * The queries borrow a connection of the change-log store's main pool for
 * the one statement and give it back at once; their texts go through the
 * store's SQL layer like the store's own.
 */
#include <stdio.h>
#include <stdlib.h>

#include "plugins/changelog/changelog.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm.h"

namespace {

// One row of 32-bit integers from a query on the change-log store; a null
// column leaves its output as the caller preset it.
int queryInts(_Backend* be, const char* format, size_t limit, int* out, int columns, bool countQuery) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !out) return 1;
  char sql[128];
  int n = snprintf(sql, sizeof sql, format, ri->schema);
  if (n < 0 || static_cast<size_t>(n) > limit || static_cast<size_t>(n) >= sizeof sql) return 1;
  connection_entry* ce = getODBCConnectionForThread(ri, 0);
  if (!ce) return 1;
  SQLHSTMT st = 0;
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) {
    rc = DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (!dbx_ok(rc) && countQuery) changelog::debug("ChangeNumber table not found\n");
  }
  SQLINTEGER values[2] = {0, 0};
  SQLINTEGER ind[2] = {SQL_NULL_DATA, SQL_NULL_DATA};
  for (int i = 0; i < columns && dbx_ok(rc); ++i)
    rc = DBXBindCol(st, static_cast<SQLUSMALLINT>(i + 1), SQL_C_LONG, &values[i], sizeof values[i], &ind[i]);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  // A read-only statement: its transaction ends here, so that the
  // connection goes back to the pool clean.
  DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, 0);
  if (dbx_ok(rc))
    for (int i = 0; i < columns; ++i)
      if (ind[i] != SQL_NULL_DATA) out[i] = values[i];
  return dbx_to_ldap(rc);
}

}  // namespace

void cl_info::putMaxAge(int hours) {
  maxAge_ = hours;
  if (hours > 0) slapi_set_supported_feature_enabled(CL_AGE_FEATURE_OID, 1);
}

char* cl_info::getChNumber() const {
  char text[32];
  snprintf(text, sizeof text, "%ld", static_cast<long>(chNumber_));
  return slapi_ch_strdup(text);
}

void cl_info::lockClass() {
  if (be_) pthread_mutex_lock(&be_->be_cl_mutex);
}

void cl_info::unlockClass() {
  if (be_) pthread_mutex_unlock(&be_->be_cl_mutex);
}

int cl_info::getChangeNumberCount(int* count) {
  if (!count || !be_) return 1;
  return queryInts(be_, "SELECT COUNT(CHANGENUMBER) FROM %s.CHANGENUMBER", 59, count, 1, true);
}

int cl_info::getChangeNumberRange(int* min, int* max) {
  if (!min || !max || !be_) return 1;
  int out[2] = {*min, *max};
  int rc = queryInts(be_, "SELECT MIN(CHANGENUMBER),MAX(CHANGENUMBER) FROM %s.CHANGENUMBER", 79, out, 2, false);
  *min = out[0];
  *max = out[1];
  return rc;
}

int cl_info::getActualBeginChNum() {
  int min = 0, max = 0;
  return getChangeNumberRange(&min, &max) == 0 ? min : 0;
}

int cl_info::initChangeNumbers() {
  if (!be_ || !rdbm_info(be_)) return 1;
  int count = 0;
  if (int rc = getChangeNumberCount(&count)) return rc;
  if (count < 1) {
    numEntries_ = 0;
    beginChNum_ = 1;
    chNumber_ = 1;
  } else {
    int min = 0, max = 0;
    if (int rc = getChangeNumberRange(&min, &max)) return rc;
    numEntries_ = count;
    beginChNum_ = min;
    chNumber_ = max + 1;
    if (maxEntries_ > 0 && count >= maxEntries_) getUnderMaxEntries(count - maxEntries_);
  }
  slapi_update_changelog_counters(chNumber_, beginChNum_);
  changelog::debug("initChangeNumbers: next change number %d, first %d, %d entries\n", chNumber_, beginChNum_,
                   numEntries_);
  return 0;
}
