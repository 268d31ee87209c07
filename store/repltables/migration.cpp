// Migration of the earlier release's replication tables: CHANGE rows
// become rows of REPLCHANGE (IDs one higher), PROGRESS gives each
// agreement its status row.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/repltables/include/repl_tables.h"
#include "store/search/include/dn_cache.h"

int rdbm_repl_get_eid(_Backend* be, const char* ndn, uint32_t* eid) {
  rdbminfo* ri = rdbm_info(be);
  _RDBMRequest req{be, nullptr, nullptr, nullptr, 0};
  req.hdbc_entry = getODBCConnectionForThread(ri, 0);
  if (!req.hdbc_entry) return RDBM_LDAP_OTHER;
  int rc = dn_cache_map_eid(ndn, eid, nullptr, &req);
  give_thread_connection_back_to_pool(ri, req.hdbc_entry);
  // A failed look-up is reported, not taken for a missing entry.
  return rc == 32 ? DBX_NO_DATA : rc;
}

namespace {

struct Suffix {
  std::string ndn;
  uint32_t eid;
};

// The subtree a change belongs to: the suffix that ends the DN at an RDN
// boundary, the longest one when suffixes nest.
uint32_t subtree_of(const std::string& ndn, const std::vector<Suffix>& suffixes) {
  uint32_t eid = 0;
  size_t best = 0;
  for (const Suffix& s : suffixes) {
    if (s.ndn.size() > ndn.size() || s.ndn.size() < best) continue;
    size_t at = ndn.size() - s.ndn.size();
    if (strcasecmp(ndn.c_str() + at, s.ndn.c_str()) != 0) continue;
    if (at != 0 && ndn[at - 1] != ',') continue;
    best = s.ndn.size();
    eid = s.eid;
  }
  return eid;
}

}  // namespace

int rdbm_repl_migrate_change_table(_Backend* be, int nsuffixes) {
  rdbminfo* ri = rdbm_info(be);
  // The copy reads on one entry and records each change on another. A pool
  // of one entry would wait for itself there: the changes are recorded on
  // the reading entry then, in its transaction.
  repl_db_conn_pool_t* p = repl_pool(ri);
  const bool oneEntry = p && p->size < 2;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  bool exists = false;
  int rc = repl_table_exists(ri, e->hdbc, "CHANGE", &exists);
  if (!dbx_ok(rc) || !exists) {
    checkin_repl_db_conn(ri, e);
    return dbx_ok(rc) ? 0 : dbx_to_ldap(rc);
  }
  uint32_t maxSize = 0;
  rc = get_max_tbl_changeid(be, e->hdbc, "CHANGE", "ENTRYSIZE", &maxSize);
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  std::vector<Suffix> suffixes;
  uint32_t policiesEid = 0;
  for (int i = 0; dbx_ok(rc) && i < nsuffixes && be->be_suffix && be->be_suffix[i]; ++i) {
    char* ndn = slapi_dn_normalize_v3(be->be_suffix[i]);
    if (!ndn) continue;
    uint32_t eid = 0;
    int grc = rdbm_repl_get_eid(be, ndn, &eid);
    if (grc == 0) {
      suffixes.push_back({ndn, eid});
      if (strcmp(ndn, "CN=ORVPOLICIES") == 0) policiesEid = eid;
    } else if (grc != DBX_NO_DATA) {
      rc = grc;
    }
    free(ndn);
  }
  if (!dbx_ok(rc)) {
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
    checkin_repl_db_conn(ri, e);
    return rc < 0 ? dbx_to_ldap(rc) : rc;
  }
  if (suffixes.empty()) {
    const int trc = DBXTransact(ri->henv, e->hdbc, SQL_COMMIT);
    checkin_repl_db_conn(ri, e);
    return dbx_ok(trc) ? 0 : dbx_to_ldap(trc);
  }
  // The new table is built afresh, so a rerun gives the same rows.
  if (int trc = DBXTransact(ri->henv, e->hdbc, SQL_COMMIT); !dbx_ok(trc)) {
    checkin_repl_db_conn(ri, e);
    return dbx_to_ldap(trc);
  }
  // The drop takes a pool entry of its own.
  checkin_repl_db_conn(ri, e);
  int lrc = rdbm_repl_drop_table(be, "REPLCHANGE");
  if (lrc != 0) return lrc;
  if (!(e = checkout_repl_db_conn(ri))) return RDBM_LDAP_OTHER;
  lrc = create_replchange_tbl(be, e->hdbc, "REPLCHANGE");
  if (lrc != 0) {
    checkin_repl_db_conn(ri, e);
    return lrc;
  }
  // With one entry, the inserts go to the reading entry as to a caller's
  // own connection.
  connection_entry reading{};
  reading.hdbc = e->hdbc;
  Connection onReading;
  onReading.hdbc_entry = &reading;
  Connection* recordOn = oneEntry ? &onReading : nullptr;
  char sql[REPL_SQL_LEN];
  snprintf(sql, sizeof sql, "SELECT ID, LDIF, DIN, TYPE, ENTRYSIZE  FROM %s.%s FOR FETCH ONLY", ri->schema, "CHANGE");
  std::vector<char> data(maxSize + 1);
  std::vector<char> dn(RDBM_DN_LEN + 1);
  SQLINTEGER id = 0, type = 0, size = 0, dataInd = 0, dnInd = 0;
  SQLHSTMT st = 0;
  rc = DBXAllocStmt(e->hdbc, &st);
  if (dbx_ok(rc)) {
    rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &id, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_BINARY, data.data(), (SQLINTEGER)data.size(), &dataInd);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 3, SQL_C_CHAR, dn.data(), (SQLINTEGER)dn.size(), &dnInd);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 4, SQL_C_LONG, &type, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 5, SQL_C_LONG, &size, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    lrc = 0;
    while (dbx_ok(rc) && lrc == 0) {
      memset(data.data(), 0, data.size());
      rc = DBXFetch(st);
      if (!dbx_ok(rc)) break;
      ldap_escDN* n = dn_normalize_esc(dnInd == SQL_NULL_DATA ? "" : dn.data());
      if (!n) {
        lrc = RDBM_LDAP_NO_MEMORY;
        break;
      }
      if (n->errcode) {
        lrc = n->errcode;
        free_ldap_escDN(&n);
        break;
      }
      std::string ndn = n->ndn;
      free_ldap_escDN(&n);
      uint32_t subtree = ndn == "CN=SCHEMA" ? policiesEid : subtree_of(ndn, suffixes);
      const char* d = data.data();
      int len = size < 0 ? 0 : (size > (SQLINTEGER)maxSize ? (int)maxSize : size);
      if (type == 104) {
        // An add's first line (its DN) is not part of the change data.
        const char* nl = static_cast<const char*>(memchr(d, '\n', len));
        int skip = nl ? (int)(nl - d) + 1 : len;
        d += skip;
        len -= skip;
      }
      lrc = rdbm_repl_insert_change(be, recordOn, ndn.c_str(), subtree, type, d, len, "", 0, 0, nullptr,
                                    (uint32_t)id + 1, "REPLCHANGE", 0);
    }
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
    DBXFreeStmt(st, SQL_DROP);
  }
  const bool commit = dbx_ok(rc) && lrc == 0;
  const int trc = DBXTransact(ri->henv, e->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
  // A refused commit loses what the copy recorded on this connection.
  if (commit && !dbx_ok(trc)) {
    DBXTransact(ri->henv, e->hdbc, SQL_ROLLBACK);
    rc = trc;
  }
  checkin_repl_db_conn(ri, e);
  return lrc ? lrc : dbx_to_ldap(rc);
}

int rdbm_repl_migrate_status_tables(_Backend* be, const char* agreementDn, const char* consumerName,
                                    const char*) {
  rdbminfo* ri = rdbm_info(be);
  uint32_t eid = 0;
  char* ndn = agreementDn ? slapi_dn_normalize_v3(agreementDn) : nullptr;
  int grc = ndn ? rdbm_repl_get_eid(be, ndn, &eid) : DBX_NO_DATA;
  free(ndn);
  // Without the agreement's entry there is no status row to give it.
  if (grc != 0) return grc == DBX_NO_DATA ? 0 : grc;
  char sql[REPL_SQL_LEN];
  int n = snprintf(sql, sizeof sql,
                   "SELECT ID FROM %s.%s WHERE ID = (SELECT MAX(ID) FROM %s.%s WHERE PRG = ?) FOR FETCH ONLY",
                   ri->schema, "PROGRESS", ri->schema, "PROGRESS");
  if (n < 0 || n >= (int)sizeof sql) return RDBM_LDAP_OTHER;
  repl_db_conn_entry_t* e = checkout_repl_db_conn(ri);
  if (!e) return RDBM_LDAP_OTHER;
  bool exists = false;
  SQLINTEGER last = 0;
  int rc = repl_table_exists(ri, e->hdbc, "PROGRESS", &exists);
  if (dbx_ok(rc) && exists) {
    SQLHSTMT st = 0;
    SQLINTEGER nts = SQL_NTS, ind = 0;
    rc = DBXAllocStmt(e->hdbc, &st);
    if (dbx_ok(rc)) {
      rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1000, 0,
                            const_cast<char*>(consumerName ? consumerName : ""), 0, &nts);
      if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql, SQL_NTS);
      if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &last, 0, &ind);
      if (dbx_ok(rc)) rc = DBXExecute(st);
      if (dbx_ok(rc)) rc = DBXFetch(st);
      if (rc == DBX_NO_DATA || ind == SQL_NULL_DATA) last = 0;
      if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
      DBXFreeStmt(st, SQL_DROP);
    }
  }
  const int trc = DBXTransact(ri->henv, e->hdbc, SQL_COMMIT);
  checkin_repl_db_conn(ri, e);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  if (!dbx_ok(trc)) return dbx_to_ldap(trc);
  int result = rdbm_repl_insert_to_status(be, nullptr, (int32_t)eid, (uint32_t)last);
  if (result == 20) result = rdbm_repl_update_status(be, (int32_t)eid, (uint32_t)last);
  return result;
}
