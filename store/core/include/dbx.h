/*
 * dbx.h - the store's SQL access layer.
 *
 * Every statement of the store goes through these wrappers of the
 * call-level interface (libqx7). Each calls its CLI function once and
 * turns the result into a DBX code, reading and logging the database's
 * diagnostics when the call failed. Callers treat DBX_SUCCESS,
 * DBX_SUCCESS_WITH_INFO and DBX_INDEX_EXISTS as "the call worked"
 * (dbx_ok). The statement map records which connection every statement
 * belongs to, so that a connection with too many handles drops them at
 * its next check-in. The change-log plug-in and the offline loaders call
 * the same exported functions.
 *
 * The trailing int arguments of some wrappers are accepted for the
 * callers' sake and ignored.
 */
#ifndef WEV_STORE_CORE_DBX_H
#define WEV_STORE_CORE_DBX_H

#include "include/wev_export.h"
#include "platform/qx7/include/sqlcli.h"

struct rdbminfo;

enum {
  DBX_SUCCESS = -100,
  DBX_SUCCESS_WITH_INFO = -101,
  DBX_NO_DATA = -102,
  DBX_ERROR = -103,
  DBX_NULL_ARGUMENT = -104,
  DBX_STILL_EXECUTING = -105,
  DBX_NEED_DATA = -106,
  DBX_INTEGRITY = -107,
  DBX_NO_MEMORY = -108,
  DBX_TABLE_EXISTS = -109,
  DBX_INDEX_EXISTS = -110,
  DBX_CONNECT_FAILED = -111,
  DBX_BUSY = -112,
  DBX_INDEX_NOT_FOUND = -113,
  DBX_PRIMARY_KEY_EXISTS = -114,
  DBX_NO_PRIMARY_KEY = -115,
  DBX_OBJECT_NOT_FOUND = -116,
  DBX_TOO_COMPLEX = -117,
  DBX_DUPLICATE_KEY = -118,
  DBX_DUPLICATE_NAME = -119,
  DBX_TIMEOUT = -120,
  DBX_CONNECTION_LOST = -121,
  DBX_DEADLOCK = -122,
  DBX_TRUNCATED = -123,
};

inline bool dbx_ok(int rc) { return rc == DBX_SUCCESS || rc == DBX_SUCCESS_WITH_INFO || rc == DBX_INDEX_EXISTS; }

WEV_EXTERN_C_BEGIN

WEV_EXPORT int dbx_to_ldap(int dbxrc);

WEV_EXPORT int DBXAllocEnv(SQLHENV* phenv);
WEV_EXPORT int DBXAllocConnect(SQLHENV henv, SQLHDBC* phdbc);
WEV_EXPORT int DBXAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt);
WEV_EXPORT int DBXBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                          SQLINTEGER cbValueMax, SQLINTEGER* pcbValue, int unused = 0);
WEV_EXPORT int DBXBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                SQLSMALLINT fSqlType, SQLUINTEGER cbColDef, SQLSMALLINT ibScale,
                                SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue,
                                int unused = 0);
WEV_EXPORT int DBXConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN, SQLCHAR* szUID, SQLSMALLINT cbUID,
                          SQLCHAR* szAuthStr, SQLSMALLINT cbAuthStr);
WEV_EXPORT int DBXDisconnect(SQLHDBC hdbc);
WEV_EXPORT int DBXExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr, int unused = 0);
WEV_EXPORT int DBXExecute(SQLHSTMT hstmt, int unused = 0);
WEV_EXPORT int DBXExtendedPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr, SQLINTEGER cPars,
                                  SQLSMALLINT sStmtType, SQLINTEGER cStmtAttrs, SQLINTEGER* piStmtAttr,
                                  SQLPOINTER* pvParams);
WEV_EXPORT int DBXFetch(SQLHSTMT hstmt, int unused = 0);
WEV_EXPORT int DBXFreeConnect(SQLHDBC hdbc);
WEV_EXPORT int DBXFreeEnv(SQLHENV henv);
WEV_EXPORT int DBXFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption);
WEV_EXPORT int DBXGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                          SQLINTEGER cbValueMax, SQLINTEGER* pcbValue);
WEV_EXPORT int DBXPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr);
WEV_EXPORT int DBXSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption, SQLUINTEGER vParam);
WEV_EXPORT int DBXSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption, SQLUINTEGER vParam);
WEV_EXPORT int DBXTables(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                         SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName,
                         SQLCHAR* szTableType, SQLSMALLINT cbTableType);
WEV_EXPORT int DBXTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType);
WEV_EXPORT int DBXSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
WEV_EXPORT int DBXNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* pccol);
WEV_EXPORT int DBXColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc, SQLINTEGER* pfDesc);

// The statement map of the back end the calling thread serves.
WEV_EXPORT int maptbl_lock(rdbminfo** out);
WEV_EXPORT int maptbl_unlock(rdbminfo* ri);
WEV_EXPORT int connection_map_add_stmt(SQLHDBC hdbc, SQLHSTMT hstmt, rdbminfo* ri);
WEV_EXPORT int connection_map_rmv_stmt(SQLHSTMT hstmt, rdbminfo* ri);

WEV_EXTERN_C_END

// Adds delta to the statement count of the pool entry of hdbc; at 400 or
// more handles the entry drops its statements at its next check-in. 0.
int count_stmt_handles(rdbminfo* ri, SQLHDBC hdbc, int delta);
int hstmt_cmp(const void* a, const void* b);
// Frees the map records of a statement map's tree.
void stmt_map_free(rdbminfo* ri);

// Microseconds since the first call (call timing).
long rdbm_current_time();

#endif
