// The look-ups of LDAP_ENTRY by DN and by EID, and the entry calls of the
// DN states. Until entries are kept between requests, every read is the
// caller's own copy (nothing is shared, so there is nothing to lock) and
// a release frees it.
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_reads.h"
#include "support/include/strfmt.h"

namespace {

// Statement slots of allOpStruct.lookup_stmts.
enum { kDnToEntry = 4, kLongEntry = 5, kDnToEid = 6, kEidToEntry = 7 };

// The connection a look-up runs on (the request's, else the fallback);
// null, traced, without a private block or connection records.
connection_entry* lookup_on(_RDBMRequest* req, connection_entry* fallback, const char* fn, rdbminfo** ri) {
  *ri = req ? rdbm_info(req->be) : nullptr;
  connection_entry* ce = req && req->hdbc_entry ? req->hdbc_entry : fallback;
  if (*ri && ce && ce->allOpInfo) return ce;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: rdbm backend info is null!", fn);
  return nullptr;
}

// Copies the DN into the connection's DN buffers in the database code
// page (the full DN and its first whole characters of at most 240 bytes).
int put_dn(connection_entry* ce, const char* ndn) {
  commonBufStruct* cb = ce->commonBuf;
  if (!cb || !cb->dn || !cb->dn_trunc) return RDBM_LDAP_OTHER;
  int len = 0, tlen = 0;
  int rc = xlate_using_utf8toDB(ndn, cb->dn, &len, cb->dn_trunc, &tlen);
  if (rc != 0) return rc;
  cb->dn_len = len;
  cb->dn_trunc_len = tlen;
  return 0;
}

// The DN parameters: the truncated key by equality and the whole DN as a
// literal (an equality, so that no character of a DN is a wildcard).
int bind_dn_params(SQLHSTMT st, commonBufStruct* cb) {
  int rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_TRUNC_LEN, 0, cb->dn_trunc,
                            RDBM_DN_TRUNC_LEN + 1, &cb->dn_trunc_len);
  if (!dbx_ok(rc)) return rc;
  return DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, RDBM_DN_LEN, 0, cb->dn,
                          RDBM_DN_LEN + 1, &cb->dn_len);
}

int ensure_result_buffer(allOpStruct* a) {
  if (a->d2e_result_buffer) return 0;
  a->d2e_result_buffer = static_cast<char*>(malloc(RDBM_RESULT_BUF));
  if (!a->d2e_result_buffer) return RDBM_LDAP_NO_MEMORY;
  a->d2e_result_size = RDBM_RESULT_BUF;
  return 0;
}

// Prepares one of the entry-text statements: column 1 the text into the
// result buffer, then ENTRYSIZE and the two time stamps from first_extra.
int prepare_entry_stmt(rdbminfo* ri, connection_entry* ce, int slot, const char* fmt, int eid_column,
                       SQLINTEGER* text_ind) {
  allOpStruct* a = ce->allOpInfo;
  SQLHSTMT& st = a->lookup_stmts[slot];
  if (st) return DBX_SUCCESS;
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (!dbx_ok(rc)) {
    st = SQL_NULL_HSTMT;
    return rc;
  }
  const char* t = ri->sys_tables[RDBM_SYS_LDAP_ENTRY];
  char sql[1024];
  int n = slot == kEidToEntry ? wev_snprintf(sql, sizeof sql, fmt, t, t, t, t, t, t) : wev_snprintf(sql, sizeof sql, fmt, t);
  if (n < 0 || n >= static_cast<int>(sizeof sql)) {
    drop_stmt(st);
    return RDBM_LDAP_OTHER;
  }
  int col = 1;
  rc = DBXBindCol(st, col++, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, text_ind);
  if (dbx_ok(rc) && eid_column) rc = DBXBindCol(st, col++, SQL_C_ULONG, &a->d2e_eid, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, col++, SQL_C_ULONG, &a->d2e_entry_size, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, col++, SQL_C_CHAR, a->d2e_create_ts, sizeof a->d2e_create_ts, &a->d2e_create_ind);
  if (dbx_ok(rc)) rc = DBXBindCol(st, col++, SQL_C_CHAR, a->d2e_modify_ts, sizeof a->d2e_modify_ts, &a->d2e_modify_ind);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (!dbx_ok(rc)) drop_stmt(st);
  return rc;
}

// Executes a prepared entry-text statement and fetches its row, reading a
// long text from ENTRYBLOB. 0, 32 without a row, or an LDAP code; the
// statements are dropped after a failure.
int fetch_entry_text(_RDBMRequest* req, connection_entry* ce, int slot, SQLINTEGER* text_ind) {
  allOpStruct* a = ce->allOpInfo;
  SQLHSTMT st = a->lookup_stmts[slot];
  auto fail = [&](int rc) {
    drop_stmt(a->lookup_stmts[slot]);
    drop_stmt(a->lookup_stmts[kLongEntry]);
    return dbx_to_ldap(rc);
  };
  int rc = DBXExecute(st);
  if (!dbx_ok(rc)) return fail(rc);
  rc = DBXFetch(st);
  if (rc == DBX_NO_DATA) {
    DBXFreeStmt(st, SQL_CLOSE);
    a->d2e_result_buffer[0] = 0;
    return 32;
  }
  if (!dbx_ok(rc)) return fail(rc);
  DBXFreeStmt(st, SQL_CLOSE);
  if (a->d2e_entry_size > RDBM_ENTRYDATA_LEN) {
    _RDBMRequest r = *req;
    r.hdbc_entry = ce;
    rc = rdbm_select_entryblob(&r, reinterpret_cast<const int*>(&a->d2e_eid), static_cast<int>(a->d2e_entry_size),
                               &a->d2e_result_buffer, &a->d2e_result_size, a->lookup_stmts[slot], text_ind,
                               &a->lookup_stmts[kLongEntry], 2, nullptr);
    if (rc == DBX_NO_DATA) return 32;
    if (!dbx_ok(rc)) return fail(rc);
  }
  return 0;
}

// The entry parsed from the connection's result buffer, with its EID.
entry* parse_buffer(connection_entry* ce, uint32_t eid, int normalize) {
  entry* e = str2entry(ce->allOpInfo->d2e_result_buffer, normalize, 0);
  if (e) e->e_id = eid;
  return e;
}

// The nearest existing ancestor of ndn, through the DN cache: 0 with
// *matched set, or the mapping's result.
int matched_ancestor(_RDBMRequest* req, const char* ndn, char** matched, connection_entry* fallback) {
  char* parent = dn_parent_norm(req ? req->be : nullptr, ndn);
  if (!parent) return 32;
  const bool lent = req->hdbc_entry == nullptr;
  if (lent) req->hdbc_entry = fallback;
  uint32_t peid = DN_CACHE_NO_EID;
  int rc = dn_cache_map_eid(parent, &peid, matched, req);
  if (lent) req->hdbc_entry = nullptr;
  if (rc == 0 && peid != DN_CACHE_NO_EID) {
    free(*matched);
    *matched = parent;
    return 32;
  }
  free(parent);
  return rc == 0 ? 32 : rc;
}

}  // namespace

connection_entry* request_connection(_RDBMRequest* req) {
  if (req->hdbc_entry) return req->hdbc_entry;
  rdbminfo* ri = rdbm_info(req->be);
  connection_entry* ce = getODBCConnectionForConnection(ri, req->conn, 0);
  if (ce && ce->hdbc == SQL_NULL_HDBC) {
    // A pool entry whose connection was never made cannot read.
    give_connection_back_to_pool(ri, ce, req->conn, nullptr, 0);
    ce = nullptr;
  }
  req->hdbc_entry = ce;
  return ce;
}

int dn_cache_dn2id(_RDBMRequest* req, const char* ndn, uint32_t* eid, connection_entry* fallback) {
  *eid = DN_CACHE_NO_EID;
  rdbminfo* ri = nullptr;
  connection_entry* ce = lookup_on(req, fallback, "dn_cache_dn2id", &ri);
  if (!ce) return RDBM_LDAP_OTHER;
  allOpStruct* a = ce->allOpInfo;
  SQLHSTMT& st = a->lookup_stmts[kDnToEid];
  if (strlen(ndn) > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id(): DN too long ");
    drop_stmt(st);
    return 19;
  }
  if (int rc = put_dn(ce, ndn); rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "xlate_using_utf8toDB() failed, rc = %d", rc);
    drop_stmt(st);
    return rc;
  }
  int rc = DBX_SUCCESS;
  if (!st) {
    rc = DBXAllocStmt(ce->hdbc, &st);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id: (DBXAllocStmt): failed! ");
      st = SQL_NULL_HSTMT;
      return rc == DBX_CONNECTION_LOST ? 91 : RDBM_LDAP_OTHER;
    }
    char sql[1024];
    int n = wev_snprintf(sql, sizeof sql,
                         "SELECT EID  FROM %s                         WHERE (DN_TRUNC=?)              AND (DN = ?) "
                         "FOR FETCH ONLY",
                         ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
    if (n < 0 || n >= static_cast<int>(sizeof sql)) {
      drop_stmt(st);
      return RDBM_LDAP_OTHER;
    }
    rc = bind_dn_params(st, ce->commonBuf);
    if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &a->d2id_eid, 0, nullptr);
  }
  if (dbx_ok(rc)) {
    a->d2id_eid = -1;
    rc = DBXExecute(st);
  }
  if (dbx_ok(rc)) {
    rc = DBXFetch(st);
    if (dbx_ok(rc)) *eid = static_cast<uint32_t>(a->d2id_eid);
    if (dbx_ok(rc) || rc == DBX_NO_DATA) {
      DBXFreeStmt(st, SQL_CLOSE);
      return 0;
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id: (DBXFetch): failed! ");
  drop_stmt(st);
  return dbx_to_ldap(rc);
}

int dn_cache_dn2id_ext(_RDBMRequest* req, const char* ndn, char** matched, uint32_t* eid,
                       connection_entry* fallback) {
  if (matched) *matched = nullptr;
  int rc = dn_cache_dn2id(req, ndn, eid, fallback);
  if (rc != 0 && rc != 32) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id_ext: dn_cache_dn2id() failed.");
    return rc;
  }
  if (rc == 0 && *eid != DN_CACHE_NO_EID) return 0;
  *eid = DN_CACHE_NO_EID;
  char* found = nullptr;
  matched_ancestor(req, ndn, &found, fallback);
  if (matched)
    *matched = found;
  else
    free(found);
  return 32;
}

int dn_cache_dn2entry(_RDBMRequest* req, const char* ndn, char** matched, entry** out, int normalize,
                      connection_entry* fallback) {
  if (matched) *matched = nullptr;
  if (out) *out = nullptr;
  rdbminfo* ri = nullptr;
  connection_entry* ce = lookup_on(req, fallback, "dn_cache_dn2entry", &ri);
  if (!ce) return RDBM_LDAP_OTHER;
  allOpStruct* a = ce->allOpInfo;
  if (strlen(ndn) > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: DN too long %d > %d", static_cast<int>(strlen(ndn)),
               RDBM_DN_LEN);
    drop_stmt(a->lookup_stmts[kDnToEntry]);
    drop_stmt(a->lookup_stmts[kLongEntry]);
    return 19;
  }
  if (int rc = put_dn(ce, ndn); rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: xlate_using_utf8toDB failed rc=%d", rc);
    return rc;
  }
  if (a->lookup_stmts[kDnToEntry]) reset_d2e_result_buffer(ce, ri);
  if (ensure_result_buffer(a) != 0) return RDBM_LDAP_NO_MEMORY;
  const bool first = !a->lookup_stmts[kDnToEntry];
  int rc = prepare_entry_stmt(ri, ce, kDnToEntry,
                              "SELECT ENTRYDATA, EID, ENTRYSIZE, CREATE_TIMESTAMP, MODIFY_TIMESTAMP FROM %s WHERE "
                              "(DN_TRUNC = ?) AND (DN = ?) FOR FETCH ONLY",
                              1, &a->d2e_ind);
  if (dbx_ok(rc) && first) rc = bind_dn_params(a->lookup_stmts[kDnToEntry], ce->commonBuf);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: DBXPrepare failed rc=%d", rc);
    drop_stmt(a->lookup_stmts[kDnToEntry]);
    return dbx_to_ldap(rc);
  }
  rc = fetch_entry_text(req, ce, kDnToEntry, &a->d2e_ind);
  if (rc == 0) {
    if (!out) return 0;
    // A row whose text does not parse is a failure, not a found entry.
    *out = parse_buffer(ce, a->d2e_eid, normalize);
    return *out ? 0 : RDBM_LDAP_OTHER;
  }
  if (rc != 32 || !matched) return rc;  // busy and out of memory end here too
  return matched_ancestor(req, ndn, matched, fallback);
}

