/*
 * fetch.cpp - result sets: bound columns, SQLFetch, SQLGetData in pieces,
 * and the description of result columns.
 *
 * Column names are reported upper case, as the vendor's catalog keeps
 * ordinary names. Before a prepared statement has run, its columns are
 * described from the server's description of the prepared text.
 */
#include <cctype>
#include <cstring>

#include "platform/qx7/src/convert.h"
#include "platform/qx7/src/internal.h"

using namespace qx7;

namespace {


// The result whose columns the statement has: its rows, or its description.
const PGresult* columnsOf(const Stmt& s) {
  if (s.result) return s.result.get();
  if (s.server && s.server->described) return s.server->described.get();
  return nullptr;
}

std::string upperName(const char* n) {
  std::string s = n ? n : "";
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

SQLRETURN truncated(Stmt& s) {
  s.diag.add("01004", 0, "[QX7] string data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

extern "C" {

SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT cType, SQLPOINTER value, SQLINTEGER bufLen,
                     SQLINTEGER* ind) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (icol < 1) return addError(l.s->diag, "07009", -1, "invalid column number");
  if (l.s->cols.size() < icol) l.s->cols.resize(icol);
  ColBinding& b = l.s->cols[icol - 1];
  b.bound = value != nullptr;
  b.cType = cType;
  b.value = value;
  b.bufLen = bufLen;
  b.ind = ind;
  return SQL_SUCCESS;
}

SQLRETURN SQLFetch(SQLHSTMT hstmt) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  Stmt& s = *l.s;
  if (!s.result) return addError(s.diag, "24000", -501, "the cursor is not open");
  if (s.row + 1 >= PQntuples(s.result.get())) {
    if (s.cursorOpen) {
      // The batch is used up: the next one from the server.
      SQLRETURN rc = fetchBatch(*l.c, s);
      if (rc != SQL_SUCCESS) return rc;
    } else {
      s.row = PQntuples(s.result.get());
      return SQL_NO_DATA;
    }
  }
  ++s.row;
  s.getDataCol = 0;
  bool trunc = false;
  const int ncols = PQnfields(s.result.get());
  for (size_t i = 0; i < s.cols.size() && static_cast<int>(i) < ncols; ++i) {
    const ColBinding& b = s.cols[i];
    if (!b.bound) continue;
    size_t offset = 0;
    const char* state = nullptr;
    std::string message;
    OutStatus st = columnValue(s.result.get(), s.row, static_cast<int>(i), b.cType, b.value, b.bufLen, b.ind, offset,
                               state, message);
    if (st == OutStatus::Error)
      return addError(s.diag, state, -1, "column " + std::to_string(i + 1) + ": " + message);
    if (st == OutStatus::Truncated) trunc = true;
  }
  return trunc ? truncated(s) : SQL_SUCCESS;
}

SQLRETURN SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT cType, SQLPOINTER value, SQLINTEGER bufLen,
                     SQLINTEGER* ind) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  Stmt& s = *l.s;
  if (!s.result || s.row < 0 || s.row >= PQntuples(s.result.get()))
    return addError(s.diag, "24000", -501, "no current row");
  if (icol < 1 || icol > PQnfields(s.result.get())) return addError(s.diag, "07009", -1, "invalid column number");
  if (s.getDataCol != icol) {
    s.getDataCol = icol;
    s.getDataOffset = 0;
    s.getDataDone = false;
  }
  if (s.getDataDone) return SQL_NO_DATA;
  const int col = icol - 1;
  if (PQftype(s.result.get(), col) == kByteaOid && !PQgetisnull(s.result.get(), s.row, col) &&
      (cType == SQL_C_BINARY || cType == SQL_BLOB || cType == SQL_C_CHAR || cType == SQL_C_DEFAULT)) {
    // Decoded once, on the first piece, not once per piece.
    if (s.getDataOffset == 0)
      s.getDataBytes = decodeBytea(PQgetvalue(s.result.get(), s.row, col),
                                   static_cast<size_t>(PQgetlength(s.result.get(), s.row, col)));
    OutStatus st = copyPiece(s.getDataBytes.data(), s.getDataBytes.size(), cType == SQL_C_CHAR, value, bufLen, ind,
                             s.getDataOffset);
    if (st == OutStatus::Truncated) return truncated(s);
    s.getDataDone = true;
    std::string().swap(s.getDataBytes);
    return SQL_SUCCESS;
  }
  const char* state = nullptr;
  std::string message;
  OutStatus st = columnValue(s.result.get(), s.row, icol - 1, cType, value, bufLen, ind, s.getDataOffset, state,
                             message);
  if (st == OutStatus::Error) return addError(s.diag, state, -1, message);
  if (st == OutStatus::Truncated) return truncated(s);
  s.getDataDone = true;
  return SQL_SUCCESS;
}

SQLRETURN SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  if (!pccol) return addError(l.s->diag, "HY009", -1, "null output");
  const PGresult* r = columnsOf(*l.s);
  *pccol = r ? static_cast<SQLSMALLINT>(PQnfields(r)) : 0;
  return SQL_SUCCESS;
}

SQLRETURN SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLCHAR* name, SQLSMALLINT nameMax,
                         SQLSMALLINT* nameLen, SQLSMALLINT* sqlType, SQLUINTEGER* colDef, SQLSMALLINT* scale,
                         SQLSMALLINT* nullable) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  const PGresult* r = columnsOf(*l.s);
  if (!r || icol < 1 || icol > PQnfields(r)) return addError(l.s->diag, "07009", -1, "invalid column number");
  int c = icol - 1;
  bool fits = putText(upperName(PQfname(r, c)), name, nameMax, nameLen);
  if (sqlType) *sqlType = sqlTypeOf(PQftype(r, c));
  if (colDef) *colDef = static_cast<SQLUINTEGER>(declaredLength(PQftype(r, c), PQfmod(r, c)));
  if (scale) *scale = 0;
  if (nullable) *nullable = SQL_NULLABLE;
  return fits || !name ? SQL_SUCCESS : truncated(*l.s);
}

SQLRETURN SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT type, SQLPOINTER desc,
                           SQLSMALLINT descMax, SQLSMALLINT* descLen, SQLINTEGER* number) {
  LockedStmt l;
  if (!lockStmt(hstmt, l)) return SQL_INVALID_HANDLE;
  const PGresult* r = columnsOf(*l.s);
  if (type == SQL_COLUMN_COUNT || type == SQL_DESC_COUNT) {
    if (number) *number = r ? PQnfields(r) : 0;
    return SQL_SUCCESS;
  }
  if (!r || icol < 1 || icol > PQnfields(r)) return addError(l.s->diag, "07009", -1, "invalid column number");
  const int c = icol - 1;
  const Oid t = PQftype(r, c);
  const int mod = PQfmod(r, c);
  std::string text;
  bool isText = false;
  SQLINTEGER n = 0;
  switch (type) {
    case SQL_COLUMN_NAME: case SQL_COLUMN_LABEL: case SQL_DESC_NAME:
      text = upperName(PQfname(r, c));
      isText = true;
      break;
    case SQL_COLUMN_TYPE_NAME:
      text = typeName(t);
      isText = true;
      break;
    case SQL_COLUMN_TYPE: case SQL_DESC_TYPE: n = sqlTypeOf(t); break;
    case SQL_COLUMN_LENGTH: case SQL_COLUMN_PRECISION: case SQL_DESC_LENGTH: case SQL_DESC_OCTET_LENGTH:
    case SQL_COLUMN_DISPLAY_SIZE:
      n = declaredLength(t, mod);
      break;
    case SQL_COLUMN_SCALE: n = 0; break;
    case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: n = SQL_NULLABLE; break;
    default: return addError(l.s->diag, "HY091", -1, "descriptor type not supported");
  }
  if (isText) {
    bool fits = putText(text, static_cast<SQLCHAR*>(desc), descMax, descLen);
    return fits || !desc ? SQL_SUCCESS : truncated(*l.s);
  }
  if (number) *number = n;
  return SQL_SUCCESS;
}

}  // extern "C"
