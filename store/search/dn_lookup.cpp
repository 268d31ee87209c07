// dn_lookup.cpp - DN to row and DN to EID over LDAP_ENTRY.
#include "store/search/include/dn_lookup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/entry_cache.h"

namespace {

constexpr int kDnToEntry = 4, kLongEntry = 5, kDnToEid = 6, kEidToEntry = 7;

// The per-thread result words bound to the lookup statements.
struct LookupWords {
  SQLINTEGER eid = -1, size = 0, cind = 0, mind = 0;
  char cts[32] = "", mts[32] = "";
};
thread_local LookupWords t_words;

connection_entry* connOf(_RDBMRequest* req, connection_entry* fallback) {
  return req && req->hdbc_entry ? req->hdbc_entry : fallback;
}

bool ensureBuffers(connection_entry* ce) {
  if (!ce->commonBuf) ce->commonBuf = static_cast<commonBufStruct*>(calloc(1, sizeof(commonBufStruct)));
  if (!ce->commonBuf) return false;
  if (!ce->commonBuf->dn) ce->commonBuf->dn = static_cast<char*>(malloc(RDBM_DN_LEN + 1));
  if (!ce->commonBuf->dn_trunc) ce->commonBuf->dn_trunc = static_cast<char*>(malloc(RDBM_DN_TRUNC_LEN + 1));
  allOpStruct* a = ce->allOpInfo;
  if (a && !a->d2e_result_buffer) {
    a->d2e_result_buffer = static_cast<char*>(calloc(1, RDBM_RESULT_BUF));
    a->d2e_result_size = a->d2e_result_buffer ? RDBM_RESULT_BUF : 0;
  }
  return ce->commonBuf->dn && ce->commonBuf->dn_trunc && a && a->d2e_result_buffer;
}

// Copies and converts the DN into the connection's buffers; binds both
// parameters. 0, 19 for a DN too long, or a failure code.
int prepareDn(connection_entry* ce, SQLHSTMT st, const char* ndn) {
  commonBufStruct* cb = ce->commonBuf;
  int rc = xlate_using_utf8toDB(ndn, cb->dn, &cb->dn_len, cb->dn_trunc, &cb->dn_trunc_len);
  if (rc) return rc;
  rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_TRUNC_LEN, 0, cb->dn_trunc,
                        RDBM_DN_TRUNC_LEN + 1, &cb->dn_trunc_len);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0, cb->dn, RDBM_DN_LEN + 1,
                          &cb->dn_len);
  return dbx_ok(rc) ? 0 : rc;
}

int prepareOnce(connection_entry* ce, SQLHSTMT& st, const char* fmt, const char* table) {
  if (st) return DBX_SUCCESS;
  char sql[1024];
  int n = snprintf(sql, sizeof sql, fmt, table);
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return 1;
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (!dbx_ok(rc)) {
    st = 0;
    return rc;
  }
  rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (!dbx_ok(rc)) drop_stmt(st);
  return rc;
}

int mapped(int rc) { return rc < 0 ? dbx_to_ldap(rc) : rc; }

// The nearest existing ancestor of ndn, climbing parent by parent.
int matchedAncestor(_RDBMRequest* req, const char* ndn, char** matched, connection_entry* ce) {
  char* parent = dn_parent_norm(req ? req->be : nullptr, ndn);
  while (parent && *parent) {
    int eid = -1;
    int rc = dn_cache_dn2id(req, parent, &eid, ce);
    if (rc) {
      free(parent);
      return rc;
    }
    if (eid != -1) {
      if (matched)
        *matched = parent;
      else
        free(parent);
      return 0;
    }
    char* up = dn_parent_norm(req ? req->be : nullptr, parent);
    free(parent);
    parent = up;
  }
  free(parent);
  return 0;
}

}  // namespace

int rebind_d2e_hstmts(rdbminfo*, connection_entry* ce) {
  allOpStruct* a = ce->allOpInfo;
  int rc = DBX_SUCCESS;
  if (a->lookup_stmts[kDnToEntry]) {
    rc = DBXBindCol(a->lookup_stmts[kDnToEntry], 1, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, &a->d2e_ind);
    if (!dbx_ok(rc)) return rc;
  }
  if (a->lookup_stmts[kLongEntry]) {
    rc = DBXBindCol(a->lookup_stmts[kLongEntry], 1, SQL_C_BINARY, a->d2e_result_buffer, a->d2e_result_size,
                    &a->long_data_ind);
    if (!dbx_ok(rc)) return rc;
  }
  if (a->lookup_stmts[kEidToEntry]) {
    rc = DBXBindCol(a->lookup_stmts[kEidToEntry], 1, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, &a->d2e_ind);
  }
  return rc;
}

int dn_cache_dn2entry(_RDBMRequest* req, const char* ndn, char** matched, entry** e, int parseFlags,
                      connection_entry* fallback) {
  if (matched) *matched = nullptr;
  if (e) *e = nullptr;
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: rdbm backend info is null!");
    return 1;
  }
  connection_entry* ce = connOf(req, fallback);
  if (!ce || !ndn || !ensureBuffers(ce)) return 1;
  allOpStruct* a = ce->allOpInfo;
  SQLHSTMT& st = a->lookup_stmts[kDnToEntry];
  auto fail = [&](int rc) {
    drop_stmt(st);
    drop_stmt(a->lookup_stmts[kLongEntry]);
    return mapped(rc);
  };
  int len = static_cast<int>(strlen(ndn));
  if (len > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: DN too long %d > %d", len, RDBM_DN_LEN);
    drop_stmt(st);
    drop_stmt(a->lookup_stmts[kLongEntry]);
    return 19;
  }
  // A grown result buffer shrinks back first (it drops the statements
  // that read into it, so it comes before the preparation).
  int rc = reset_d2e_result_buffer(ce, ri);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry:  rebind_d2e_result_buffer failed rc=%d", rc);
    return fail(rc);
  }
  rc = prepareOnce(ce, st,
                       "SELECT ENTRYDATA, EID, ENTRYSIZE, CREATE_TIMESTAMP, MODIFY_TIMESTAMP FROM %s WHERE (DN_TRUNC = ?) "
                       "AND (DN = ?) FOR FETCH ONLY",
                       ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: DBXPrepare failed rc=%d", rc);
    return fail(rc);
  }
  if ((rc = prepareDn(ce, st, ndn)) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: xlate_using_utf8toDB failed rc=%d", rc);
    return fail(rc);
  }
  LookupWords& w = t_words;
  if (!dbx_ok(rc = DBXBindCol(st, 1, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, &a->d2e_ind)) ||
      !dbx_ok(rc = DBXBindCol(st, 2, SQL_C_LONG, &a->d2e_eid, sizeof a->d2e_eid, nullptr)) ||
      !dbx_ok(rc = DBXBindCol(st, 3, SQL_C_LONG, &w.size, sizeof w.size, nullptr)) ||
      !dbx_ok(rc = DBXBindCol(st, 4, SQL_C_CHAR, w.cts, sizeof w.cts, &w.cind)) ||
      !dbx_ok(rc = DBXBindCol(st, 5, SQL_C_CHAR, w.mts, sizeof w.mts, &w.mind))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: DBXBindCol 1 failed rc=%d", rc);
    return fail(rc);
  }
  if (!dbx_ok(rc = DBXExecute(st))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: DBXExecute failed rc=%d", rc);
    return fail(rc);
  }
  rc = DBXFetch(st);
  if (dbx_ok(rc)) {
    if (a->d2e_ind == SQL_NULL_DATA) a->d2e_result_buffer[0] = 0;
    DBXFreeStmt(st, SQL_CLOSE);
    if (w.size > RDBM_ENTRYDATA_LEN) {
      int id = static_cast<int>(a->d2e_eid);
      _RDBMRequest r = *req;
      r.hdbc_entry = ce;
      rc = rdbm_select_entryblob(&r, &id, w.size, &a->d2e_result_buffer, &a->d2e_result_size, 0, nullptr,
                                 &a->lookup_stmts[kLongEntry], 2, &a->long_data_ind);
      if (rc == DBX_NO_DATA) return 32;
      if (!dbx_ok(rc)) return fail(rc);
    }
    if (e) {
      *e = str2entry(a->d2e_result_buffer, 0, parseFlags);
      if (*e) {
        (*e)->e_id = a->d2e_eid;
      } else {
        // A row that does not parse is a failure, not a found entry.
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2entry: rdbm_select_longentry failed rc=%d", 1);
        return 1;
      }
    }
    return 0;
  }
  DBXFreeStmt(st, SQL_CLOSE);
  if (rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "dn_cache_dn2entry: DBXFetch returned rc=%d DBX_NO_DATA=%d", rc, DBX_NO_DATA);
    return fail(rc);
  }
  if (matched) {
    int mrc = matchedAncestor(req, ndn, matched, ce);
    if (mrc) return mrc;
  }
  return 32;
}

int dn_cache_dn2id(_RDBMRequest* req, const char* ndn, int* eid, connection_entry* fallback) {
  if (eid) *eid = -1;
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id: rdbm backend info is null!");
    return 1;
  }
  connection_entry* ce = connOf(req, fallback);
  if (!ce || !ndn || !eid || !ensureBuffers(ce)) return 1;
  SQLHSTMT& st = ce->allOpInfo->lookup_stmts[kDnToEid];
  if (strlen(ndn) > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id(): DN too long ");
    drop_stmt(st);
    return 19;
  }
  int rc = prepareOnce(ce, st,
                       "SELECT EID  FROM %s                         WHERE (DN_TRUNC=?)              AND (DN = ?) FOR "
                       "FETCH ONLY",
                       ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id: (DBXPrepare): failed! ");
    return rc == DBX_CONNECTION_LOST ? 91 : mapped(rc);
  }
  if ((rc = prepareDn(ce, st, ndn)) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "xlate_using_utf8toDB() failed, rc = %d", rc);
    drop_stmt(st);
    return mapped(rc);
  }
  LookupWords& w = t_words;
  w.eid = -1;
  if (!dbx_ok(rc = DBXBindCol(st, 1, SQL_C_LONG, &w.eid, sizeof w.eid, nullptr)) || !dbx_ok(rc = DBXExecute(st))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id: (rc = DBXExecute): failed! ");
    drop_stmt(st);
    return mapped(rc);
  }
  rc = DBXFetch(st);
  if (rc != DBX_NO_DATA && !dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id: (DBXFetch): failed! ");
    drop_stmt(st);
    return mapped(rc);
  }
  *eid = rc == DBX_NO_DATA ? -1 : w.eid;
  DBXFreeStmt(st, SQL_CLOSE);
  return 0;
}

int dn_cache_dn2id_ext(_RDBMRequest* req, const char* ndn, char** matched, int* eid, connection_entry* fallback) {
  if (matched) *matched = nullptr;
  int rc = dn_cache_dn2id(req, ndn, eid, fallback);
  if (rc != 0 && rc != 32) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - dn_cache_dn2id_ext: dn_cache_dn2id() failed.");
    return rc;
  }
  if (rc == 32 || *eid == -1) {
    *eid = -1;
    int mrc = matchedAncestor(req, ndn, matched, connOf(req, fallback));
    return mrc ? mrc : 32;
  }
  return 0;
}

int dn_lookup_entry_locked(_RDBMRequest* req, const char* ndn, int* eid, entry** e, char** matched) {
  *e = nullptr;
  int rc = dn_cache_dn2id_ext(req, ndn, matched, eid, nullptr);
  if (rc) return rc;
  return entry_cache_get_entry(static_cast<uint32_t>(*eid), req, e, ENTRY_READ_LOCK);
}
