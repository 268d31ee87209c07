// Look-ups from an entry identifier: its parent from the entry table, its
// DN through the entry reads.
#include <stdlib.h>
#include <string.h>

#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/entry_reads.h"
#include "store/update/include/eid_lookup.h"
#include "support/include/strfmt.h"

// Runs a one-row query for the parent EID, and leaves DN look-ups to the entry cache except for
// two reserved sources. In the query every DBX call runs only while rc is still good, so the first
// failure falls through to one shared clean-up. The two functions share no state, and both return
// 0 or an error code, with the answer in the last argument.
int rdbm_eid_get_peid(_RDBMRequest* req, long eid, long* peid) {
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  if (!ri || !req->hdbc_entry || !peid) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER eid_param = static_cast<SQLINTEGER>(eid), peid_col = 0, peid_ind = 0;
  // Names the call about to run, so that the single error message at the end can tell which one
  // failed.
  const char* step = "DBXAllocStmt";
  int rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  if (dbx_ok(rc)) {
    step = "DBXBindCol";
    rc = DBXBindCol(st, 1, SQL_C_LONG, &peid_col, 0, &peid_ind);
  }
  if (dbx_ok(rc)) {
    char sql[1024];
    int n = wev_snprintf(sql, sizeof sql, "SELECT PEID FROM %s WHERE EID = ? FOR FETCH ONLY",
                         ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
    if (n < 0 || n >= static_cast<int>(sizeof sql)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_eid_get_peid: wev_snprintf failed.\n");
      // This return skips the shared clean-up below, so the statement has to be dropped here.
      DBXFreeStmt(st, SQL_DROP);
      return RDBM_LDAP_OTHER;
    }
    step = "DBXPrepare";
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  }
  if (dbx_ok(rc)) {
    step = "DBXBindParameter";
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid_param, 0, nullptr);
  }
  if (dbx_ok(rc)) {
    step = "DBXExecute";
    rc = DBXExecute(st);
  }
  if (dbx_ok(rc)) {
    step = "DBXFetch";
    rc = DBXFetch(st);
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (dbx_ok(rc)) {
    // An entry at the top of the tree has no parent row value.
    *peid = peid_ind == SQL_NULL_DATA ? -1 : static_cast<long>(peid_col);
    return 0;
  }
  // No row for this EID becomes 32, the LDAP code for no such object, and *peid stays untouched.
  if (rc == DBX_NO_DATA) return 32;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_eid_get_peid: %s() failed, rc=%d\n", step, rc);
  return dbx_to_ldap(rc);
}

// Clears *dn first, so a caller may free it on any outcome. The two default sources stand for no
// real entry and get an allocated "default", which the caller frees like any other DN.
int rdbm_eid2dn(_RDBMRequest* req, long eid, char** dn) {
  *dn = nullptr;
  if (eid == RDBM_DEFAULT_ACL_SOURCE || eid == RDBM_DEFAULT_OWNER_SOURCE) {
    *dn = strdup("default");
    if (!*dn) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_eid2dn: ch_malloc failed. Out of memory\n");
      return RDBM_LDAP_NO_MEMORY;
    }
    return 0;
  }
  int rc = entry_cache_get_dn_by_eid(static_cast<uint32_t>(eid), req, dn, 0);
  // Success without a DN is turned into an error, so 0 guarantees a usable string.
  if (rc == 0 && !*dn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_eid2dn:entry_cache_get_dn_by_eid() failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  return rc;
}
