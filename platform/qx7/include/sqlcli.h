/*
 * sqlcli.h - the call-level interface of libqx7, the relational database
 * client of the directory server.
 *
 * ODBC 2 names, argument orders and return codes (0, 1, 2, 99, 100 and
 * negative errors). Handles, lengths and indicators are 32-bit integers;
 * a handle of 0 is the null handle. SQL text is in the database vendor's
 * dialect and is translated by the library; every value reaches the
 * database as a bound parameter. The header compiles as C.
 */
#ifndef QX7_SQLCLI_H
#define QX7_SQLCLI_H

#include <stdint.h>
#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef int32_t SQLINTEGER;
typedef uint32_t SQLUINTEGER;
typedef int16_t SQLSMALLINT;
typedef uint16_t SQLUSMALLINT;
typedef unsigned char SQLCHAR;
typedef void *SQLPOINTER;
typedef SQLSMALLINT SQLRETURN;
typedef SQLINTEGER SQLHANDLE;
typedef SQLHANDLE SQLHENV;
typedef SQLHANDLE SQLHDBC;
typedef SQLHANDLE SQLHSTMT;
typedef SQLINTEGER SQLLEN;
typedef SQLUINTEGER SQLULEN;
typedef double SQLDOUBLE;
typedef int64_t SQLBIGINT;

/* ODBC 2 spellings. */
typedef SQLCHAR UCHAR;
typedef SQLSMALLINT SWORD;
typedef SQLUSMALLINT UWORD;
typedef SQLINTEGER SDWORD;
typedef SQLUINTEGER UDWORD;
typedef SQLPOINTER PTR;
typedef SQLHENV HENV;
typedef SQLHDBC HDBC;
typedef SQLHSTMT HSTMT;

/* The host's records (platform/host/include/slap_records.h) have the same one. */
#ifndef WEV_TIMESTAMP_STRUCT_DEFINED
#define WEV_TIMESTAMP_STRUCT_DEFINED
typedef struct tagTIMESTAMP_STRUCT {
  SQLSMALLINT year;
  SQLUSMALLINT month;
  SQLUSMALLINT day;
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction; /* nanoseconds */
} TIMESTAMP_STRUCT;
#endif
typedef TIMESTAMP_STRUCT SQL_TIMESTAMP_STRUCT;

/* Return codes. */
#define SQL_SUCCESS 0
#define SQL_SUCCESS_WITH_INFO 1
#define SQL_STILL_EXECUTING 2
#define SQL_NEED_DATA 99
#define SQL_NO_DATA_FOUND 100
#define SQL_NO_DATA 100
#define SQL_ERROR (-1)
#define SQL_INVALID_HANDLE (-2)

#define SQL_NULL_HANDLE 0
#define SQL_NULL_HENV 0
#define SQL_NULL_HDBC 0
#define SQL_NULL_HSTMT 0

/* Lengths and indicators. */
#define SQL_NTS (-3)
#define SQL_NULL_DATA (-1)
#define SQL_DATA_AT_EXEC (-2)
#define SQL_NO_TOTAL (-4)
#define SQL_MAX_MESSAGE_LENGTH 1024
#define SQL_SQLSTATE_SIZE 5

/* Handle types. */
#define SQL_HANDLE_ENV 1
#define SQL_HANDLE_DBC 2
#define SQL_HANDLE_STMT 3

/* Diagnostic fields. */
#define SQL_DIAG_RETURNCODE 1
#define SQL_DIAG_NUMBER 2
#define SQL_DIAG_ROW_COUNT 3
#define SQL_DIAG_SQLSTATE 4
#define SQL_DIAG_NATIVE 5
#define SQL_DIAG_MESSAGE_TEXT 6

/* SQL data types. */
#define SQL_UNKNOWN_TYPE 0
#define SQL_CHAR 1
#define SQL_NUMERIC 2
#define SQL_DECIMAL 3
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_DATE 9
#define SQL_TIME 10
#define SQL_TIMESTAMP 11
#define SQL_VARCHAR 12
#define SQL_TYPE_DATE 91
#define SQL_TYPE_TIME 92
#define SQL_TYPE_TIMESTAMP 93
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_BIGINT (-5)
#define SQL_GRAPHIC (-95)
#define SQL_VARGRAPHIC (-96)
#define SQL_LONGVARGRAPHIC (-97)
#define SQL_BLOB (-98)
#define SQL_CLOB (-99)

/* C data types. */
#define SQL_C_CHAR SQL_CHAR
#define SQL_C_LONG SQL_INTEGER
#define SQL_C_SHORT SQL_SMALLINT
#define SQL_C_DOUBLE SQL_DOUBLE
#define SQL_C_DEFAULT 99
#define SQL_C_SLONG (-16)
#define SQL_C_ULONG (-18)
#define SQL_C_SSHORT (-15)
#define SQL_C_SBIGINT (-25)
#define SQL_C_BINARY SQL_BINARY
#define SQL_C_TIMESTAMP SQL_TIMESTAMP
#define SQL_C_TYPE_TIMESTAMP SQL_TYPE_TIMESTAMP

/* Parameter directions. */
#define SQL_PARAM_INPUT 1
#define SQL_PARAM_INPUT_OUTPUT 2
#define SQL_PARAM_OUTPUT 4

/* SQLFreeStmt options. */
#define SQL_CLOSE 0
#define SQL_DROP 1
#define SQL_UNBIND 2
#define SQL_RESET_PARAMS 3

/* SQLTransact completion types. */
#define SQL_COMMIT 0
#define SQL_ROLLBACK 1
/* libqx7's own: a rollback sent without waiting for the server's answer,
 * which the next use of the connection reads (a finished read, whose
 * failure would change nothing). */
#define SQL_ROLLBACK_NOWAIT 2

/* Connection options (SQLSetConnectOption / SQLSetConnectAttr). */
#define SQL_ACCESS_MODE 101
#define SQL_AUTOCOMMIT 102
#define SQL_LOGIN_TIMEOUT 103
#define SQL_TXN_ISOLATION 108
#define SQL_ATTR_AUTOCOMMIT SQL_AUTOCOMMIT
#define SQL_ATTR_TXN_ISOLATION SQL_TXN_ISOLATION
#define SQL_AUTOCOMMIT_OFF 0UL
#define SQL_AUTOCOMMIT_ON 1UL
#define SQL_TXN_READ_UNCOMMITTED 1UL
#define SQL_TXN_READ_COMMITTED 2UL
#define SQL_TXN_REPEATABLE_READ 4UL
#define SQL_TXN_SERIALIZABLE 8UL

/* Statement options (also settable on a connection as the default). */
#define SQL_QUERY_TIMEOUT 0
#define SQL_MAX_ROWS 1
#define SQL_NOSCAN 2
#define SQL_MAX_LENGTH 3
#define SQL_ROWSET_SIZE 9
#define SQL_ATTR_QUERY_TIMEOUT SQL_QUERY_TIMEOUT
#define SQL_ATTR_NOSCAN SQL_NOSCAN
#define SQL_NOSCAN_OFF 0UL
#define SQL_NOSCAN_ON 1UL

/* How a SELECT keeps its rows (statement attribute of libqx7):
 * SQL_QX7_CURSOR_HELD - all rows come back with the execution (one round
 *   trip; the statement holds them);
 * SQL_QX7_CURSOR_SERVER - a server-side cursor fetched in batches (inside
 *   a transaction, that is with autocommit off; else as HELD);
 * SQL_QX7_CURSOR_AUTO (default) - a server-side cursor for a SELECT with no
 *   parameter markers and no FETCH FIRST clause run inside a transaction
 *   (the table scans), held rows otherwise (the look-ups). */
#define SQL_ATTR_QX7_CURSOR 1290
#define SQL_QX7_CURSOR_HELD 0UL
#define SQL_QX7_CURSOR_SERVER 1UL
#define SQL_QX7_CURSOR_AUTO 2UL

/* Reads outside a transaction (connection attribute of libqx7): with
 * autocommit off, no transaction begun and the isolation read committed
 * (or uncommitted), a query that only reads runs as a transaction of its
 * own, with no BEGIN; the transaction begins with the first statement that
 * is not such a read (or that scans through a cursor). A commit or
 * rollback with none begun sends nothing. Under read committed each
 * statement sees what was committed as it began either way; what differs
 * is that the read's table locks end with the read. For a read-only
 * operation: one command to the server for its one statement, in place
 * of BEGIN, the statement and ROLLBACK. */
#define SQL_ATTR_QX7_READS 1291
#define SQL_QX7_READS_IN_TXN 0UL
#define SQL_QX7_READS_ALONE 1UL

/* Writes sent with the next command (connection attribute of libqx7):
 * while SQL_QX7_DEFER_ON, an INSERT ... VALUES run through a prepared
 * statement inside a begun transaction is not sent at once: SQLExecute
 * keeps it (with its parameter values as they are then) and returns
 * SQL_SUCCESS, its row count unknown (-1). The kept inserts go to the
 * server in one pipeline with the connection's next command (any
 * statement, a commit), or when the attribute is set to
 * SQL_QX7_DEFER_OFF; a rollback drops them. If one of them fails, the
 * transaction is rolled back whole, the call that sent it fails with its
 * state (the kept statement's handle gets its records too), every
 * statement after it fails with 25000 until the caller ends the
 * transaction (a commit fails, a rollback succeeds), and
 * SQL_ATTR_QX7_DEFER_FAILED reads 1 until deferral is switched on again:
 * a caller that must report a failure where it happened runs its work
 * again with deferral off. */
#define SQL_ATTR_QX7_DEFER 1292
#define SQL_QX7_DEFER_OFF 0UL
#define SQL_QX7_DEFER_ON 1UL
#define SQL_ATTR_QX7_DEFER_FAILED 1293
/* Set on a statement, SQL_ATTR_QX7_DEFER = SQL_QX7_DEFER_ON lets deferral
 * keep its INSERT ... SELECT too: its caller takes success for an answer,
 * whether it inserts rows or none. */

/* Environment attributes. */
#define SQL_ATTR_ODBC_VERSION 200
#define SQL_OV_ODBC2 2UL
#define SQL_OV_ODBC3 3UL

/* SQLColAttributes descriptor types. */
#define SQL_COLUMN_COUNT 0
#define SQL_COLUMN_NAME 1
#define SQL_COLUMN_TYPE 2
#define SQL_COLUMN_LENGTH 3
#define SQL_COLUMN_PRECISION 4
#define SQL_COLUMN_SCALE 5
#define SQL_COLUMN_DISPLAY_SIZE 6
#define SQL_COLUMN_NULLABLE 7
#define SQL_COLUMN_TYPE_NAME 14
#define SQL_COLUMN_LABEL 18
#define SQL_DESC_COUNT 1001
#define SQL_DESC_TYPE 1002
#define SQL_DESC_LENGTH 1003
#define SQL_DESC_NAME 1011
#define SQL_DESC_NULLABLE 1008
#define SQL_DESC_OCTET_LENGTH 1013
#define SQL_NO_NULLS 0
#define SQL_NULLABLE 1

/* SQLExtendedPrepare statement types. */
#define SQL_CLI_STMT_UNDEFINED 0
#define SQL_CLI_STMT_SELECT 31

/* Environments, connections, statements. */
WEV_EXPORT SQLRETURN SQLAllocEnv(SQLHENV *phenv);
WEV_EXPORT SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC *phdbc);
WEV_EXPORT SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT *phstmt);
WEV_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT fHandleType, SQLHANDLE hInput, SQLHANDLE *phOutput);
WEV_EXPORT SQLRETURN SQLFreeEnv(SQLHENV henv);
WEV_EXPORT SQLRETURN SQLFreeConnect(SQLHDBC hdbc);
WEV_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT fOption);
WEV_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT fHandleType, SQLHANDLE handle);
WEV_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);

/* SQLConnect resolves the data source through the current instance's
 * database directory (alias, node, database) to a server; a null or
 * empty user connects with the identity of the process. */
WEV_EXPORT SQLRETURN SQLConnect(SQLHDBC hdbc, SQLCHAR *szDSN, SQLSMALLINT cbDSN,
                                SQLCHAR *szUID, SQLSMALLINT cbUID,
                                SQLCHAR *szAuthStr, SQLSMALLINT cbAuthStr);
WEV_EXPORT SQLRETURN SQLDisconnect(SQLHDBC hdbc);
WEV_EXPORT SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption, SQLUINTEGER vParam);
WEV_EXPORT SQLRETURN SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam);
WEV_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
WEV_EXPORT SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT fType);
WEV_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT fType);

/* Statements. */
WEV_EXPORT SQLRETURN SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT fOption, SQLUINTEGER vParam);
WEV_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
WEV_EXPORT SQLRETURN SQLPrepare(SQLHSTMT hstmt, SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr);
WEV_EXPORT SQLRETURN SQLExtendedPrepare(SQLHSTMT hstmt, SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr,
                                        SQLINTEGER cPars, SQLSMALLINT sStmtType,
                                        SQLINTEGER cStmtAttrs, SQLINTEGER *piStmtAttr,
                                        SQLPOINTER *pvParams);
WEV_EXPORT SQLRETURN SQLExecute(SQLHSTMT hstmt);
WEV_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT hstmt, SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr);
WEV_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                      SQLSMALLINT fCType, SQLSMALLINT fSqlType,
                                      SQLUINTEGER cbColDef, SQLSMALLINT ibScale,
                                      SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                      SQLINTEGER *pcbValue);
WEV_EXPORT SQLRETURN SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT *pcpar);
WEV_EXPORT SQLRETURN SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER *pcbValue);
WEV_EXPORT SQLRETURN SQLFetch(SQLHSTMT hstmt);
WEV_EXPORT SQLRETURN SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER *pcbValue);
WEV_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT *pccol);
WEV_EXPORT SQLRETURN SQLRowCount(SQLHSTMT hstmt, SQLINTEGER *pcrow);
WEV_EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLCHAR *szColName,
                                    SQLSMALLINT cbColNameMax, SQLSMALLINT *pcbColName,
                                    SQLSMALLINT *pfSqlType, SQLUINTEGER *pcbColDef,
                                    SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable);
WEV_EXPORT SQLRETURN SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                                      SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax,
                                      SQLSMALLINT *pcbDesc, SQLINTEGER *pfDesc);
WEV_EXPORT SQLRETURN SQLTables(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                               SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName,
                               SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                               SQLCHAR *szTableType, SQLSMALLINT cbTableType);

/* Diagnostics. SQLError hands out each record once; SQLGetDiagRec and
 * SQLGetDiagField read the records of the last call without using them up. */
WEV_EXPORT SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR *szSqlState,
                              SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg,
                              SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg);
WEV_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                   SQLCHAR *szSqlState, SQLINTEGER *pfNativeError,
                                   SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                   SQLSMALLINT *pcbErrorMsg);
WEV_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                     SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo,
                                     SQLSMALLINT cbDiagInfoMax, SQLSMALLINT *pcbDiagInfo);

/* qx7QuoteIdentifier: the one way to put a name (a schema, table or
 * column name made from configuration) into SQL text. It accepts an
 * ordinary identifier (a letter or '_' first, then letters, digits, '_',
 * at most 128 bytes), writes it upper-case and delimited ("NAME") into
 * out with a terminating NUL, and returns its length; anything else, or
 * an out buffer too small, gives -1 and writes nothing. */
WEV_EXPORT int qx7QuoteIdentifier(const char *name, char *out, int outSize);

/* qx7RoundTrips: how many times this process's connections have sent
 * work to the server and waited for its answer (a pipeline of commands
 * is one), since the library was loaded; qx7CommandsSent: the commands
 * (statements, savepoints, transaction ends) in them. For measuring what
 * an operation costs the server, not for flow control. */
WEV_EXPORT unsigned long long qx7RoundTrips(void);
WEV_EXPORT unsigned long long qx7CommandsSent(void);

WEV_EXTERN_C_END

#endif /* QX7_SQLCLI_H */
