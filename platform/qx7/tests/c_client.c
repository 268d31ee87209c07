/*
 * c_client.c - a small C program on libqx7: connects through a catalogued
 * alias (argv[1]) as argv[2] with the password in the environment variable
 * QX7_TEST_PASSWORD, and runs a prepared statement with a parameter.
 * Prints the answer and exits 0 when every call did what it should.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/qx7/include/sqlcli.h"

/* Asks SQLError for the diagnostic of stmt, or of the connection when stmt is 0, as it is for
   failures before a statement exists. The buffers start empty, so the output stays well formed
   even if SQLError fills nothing in. The result is always 1, which lets main report and exit in
   one return. */
static int fail(const char* what, SQLHSTMT stmt, SQLHDBC dbc) {
  SQLCHAR state[6] = "", msg[1025] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLError(0, dbc, stmt, state, &native, msg, sizeof msg, &len);
  fprintf(stderr, "c_client: %s failed: %s %d %s\n", what, (char*)state, (int)native, (char*)msg);
  return 1;
}

/* Exits 2 on bad usage, 1 on a failed check or wrong count, and 0 otherwise. */
int main(int argc, char** argv) {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  SQLHSTMT stmt = 0;
  const char* password = getenv("QX7_TEST_PASSWORD");
  SQLINTEGER eid = 0, count = 0, ind = 0;
  char dn[64];
  int i;
  if (argc != 3 || !password) {
    fprintf(stderr, "usage: QX7_TEST_PASSWORD=... c_client ALIAS USER\n");
    return 2;
  }
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 1;
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 1;
  if (SQLConnect(dbc, (SQLCHAR*)argv[1], SQL_NTS, (SQLCHAR*)argv[2], SQL_NTS, (SQLCHAR*)password, SQL_NTS) !=
      SQL_SUCCESS)
    return fail("SQLConnect", 0, dbc);
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return fail("SQLAllocHandle", 0, dbc);
  if (SQLExecDirect(stmt, (SQLCHAR*)"CREATE TABLE CCLIENT (EID INTEGER NOT NULL, DN VARCHAR(64), PRIMARY KEY (EID))",
                    SQL_NTS) != SQL_SUCCESS)
    return fail("CREATE TABLE", stmt, dbc);
  if (SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO CCLIENT (EID, DN) VALUES (?, ?)", SQL_NTS) != SQL_SUCCESS)
    return fail("SQLPrepare", stmt, dbc);
  /* Binding stores the addresses of eid and dn, not their values. Each SQLExecute in the loop
     reads what they hold then, so one prepare and one bind insert three different rows. */
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, NULL);
  /* With no length pointer, dn is read up to its terminating zero. */
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0, dn, sizeof dn, NULL);
  for (i = 1; i <= 3; ++i) {
    eid = i;
    snprintf(dn, sizeof dn, "CN=C%d", i);
    if (SQLExecute(stmt) != SQL_SUCCESS) return fail("SQLExecute", stmt, dbc);
  }
  if (SQLPrepare(stmt, (SQLCHAR*)"SELECT COUNT(*) FROM CCLIENT WHERE EID >= ? FOR FETCH ONLY", SQL_NTS) != SQL_SUCCESS)
    return fail("SQLPrepare", stmt, dbc);
  /* Drops both INSERT bindings, since the SELECT has a single marker. */
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  /* Of the EIDs 1, 2 and 3, two are >= 2, so the count must be 2. */
  eid = 2;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, NULL);
  SQLBindCol(stmt, 1, SQL_C_LONG, &count, 0, &ind);
  if (SQLExecute(stmt) != SQL_SUCCESS || SQLFetch(stmt) != SQL_SUCCESS) return fail("SELECT", stmt, dbc);
  printf("count=%d\n", (int)count);
  /* SQL_DROP frees the handle itself, and the rest is released child before parent: disconnect,
     connection, environment. */
  SQLFreeStmt(stmt, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return count == 2 ? 0 : 1;
}
