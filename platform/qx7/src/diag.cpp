/*
 * diag.cpp - SQLError, SQLGetDiagRec and SQLGetDiagField.
 */
#include <cstring>

#include "platform/qx7/src/internal.h"

using namespace qx7;

namespace {

// The diagnostic area of a handle, with the lock that guards it (a
// connection's mutex for connections and statements).
struct Area {
  DiagArea* diag = nullptr;
  std::unique_lock<std::recursive_mutex> lock;
};

bool areaOf(SQLSMALLINT type, SQLHANDLE h, Area& a) {
  if (type == SQL_HANDLE_ENV) {
    if (Env* e = envOf(h)) {
      a.lock = std::unique_lock<std::recursive_mutex>(e->mu);
      a.diag = &e->diag;
    }
  } else if (type == SQL_HANDLE_DBC) {
    if (Conn* c = connOf(h)) {
      a.lock = std::unique_lock<std::recursive_mutex>(c->mu);
      a.diag = &c->diag;
    }
  } else if (type == SQL_HANDLE_STMT) {
    if (Stmt* s = stmtOf(h)) {
      if (Conn* c = connOf(s->dbc)) a.lock = std::unique_lock<std::recursive_mutex>(c->mu);
      a.diag = &s->diag;
    }
  }
  return a.diag != nullptr;
}

SQLRETURN putRecord(const DiagRecord& r, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT msgMax,
                    SQLSMALLINT* msgLen) {
  if (state) {
    memcpy(state, r.state.c_str(), 5);
    state[5] = 0;
  }
  if (native) *native = r.native;
  bool fits = putText(r.message, msg, msgMax, msgLen);
  return fits || !msg ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

}  // namespace

extern "C" {

SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* msg,
                   SQLSMALLINT msgMax, SQLSMALLINT* msgLen) {
  Area a;
  bool ok = hstmt ? areaOf(SQL_HANDLE_STMT, hstmt, a)
            : hdbc ? areaOf(SQL_HANDLE_DBC, hdbc, a)
                   : areaOf(SQL_HANDLE_ENV, henv, a);
  if (!ok) return SQL_INVALID_HANDLE;
  DiagArea& d = *a.diag;
  if (d.nextUnread >= d.records.size()) {
    if (state) memcpy(state, "00000", 6);
    if (native) *native = 0;
    if (msg && msgMax > 0) msg[0] = 0;
    if (msgLen) *msgLen = 0;
    return SQL_NO_DATA;
  }
  return putRecord(d.records[d.nextUnread++], state, native, msg, msgMax, msgLen);
}

SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native,
                        SQLCHAR* msg, SQLSMALLINT msgMax, SQLSMALLINT* msgLen) {
  Area a;
  if (!areaOf(type, h, a)) return SQL_INVALID_HANDLE;
  if (rec < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec) > a.diag->records.size()) return SQL_NO_DATA;
  return putRecord(a.diag->records[static_cast<size_t>(rec) - 1], state, native, msg, msgMax, msgLen);
}

SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER info,
                          SQLSMALLINT infoMax, SQLSMALLINT* infoLen) {
  Area a;
  if (!areaOf(type, h, a)) return SQL_INVALID_HANDLE;
  const DiagArea& d = *a.diag;
  if (field == SQL_DIAG_NUMBER) {
    SQLINTEGER n = static_cast<SQLINTEGER>(d.records.size());
    if (info) memcpy(info, &n, sizeof n);
    return SQL_SUCCESS;
  }
  if (rec < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec) > d.records.size()) return SQL_NO_DATA;
  const DiagRecord& r = d.records[static_cast<size_t>(rec) - 1];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return putText(r.state, static_cast<SQLCHAR*>(info), infoMax, infoLen) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    case SQL_DIAG_MESSAGE_TEXT:
      return putText(r.message, static_cast<SQLCHAR*>(info), infoMax, infoLen) ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    case SQL_DIAG_NATIVE:
      if (info) memcpy(info, &r.native, sizeof r.native);
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

}  // extern "C"
