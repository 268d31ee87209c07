// The rows a new store starts with (cn=localhost), and two small queries
// of the start: whether any alias entry exists, and a row count.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "store/core/include/startup_services.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// Lets "no data" pass as success, so that a statement which touches no row, such as an INSERT ...
// SELECT whose WHERE matches nothing, does not stop the steps that follow it.
bool data_ok(int rc) { return dbx_ok(rc) || rc == DBX_NO_DATA; }

}  // namespace

// Writes one entry in a fixed order: its source row, its descendant rows, the entry row, then the
// values of each attribute. A step runs only while rc is still acceptable, so the first failure
// decides the result. Nothing here commits or rolls back; that is left to the caller.
int rdbm_insert_start_entry(_Backend* be, SQLHDBC hdbc, entry* e, int eid, int peid, const char* ndn) {
  rdbminfo* ri = rdbm_info(be);
  const char* admin = be->be_root_dn ? be->be_root_dn : "";
  const std::string id = std::to_string(eid);
  int rc = DBX_SUCCESS;
  {
    Stmt st(hdbc);
    rc = st.rc();
    if (data_ok(rc))
      rc = st.run(std::string("INSERT INTO ") + ri->sys_tables[RDBM_SYS_SRC] + " (EID, OWNSRC, ACLSRC) VALUES ( " +
                  id + ", -1, -1)");
    if (data_ok(rc)) st.close();
    // Each entry counts as its own descendant: entry 2 gets the row (2, 2).
    if (data_ok(rc))
      rc = st.run(std::string("INSERT INTO ") + ri->sys_tables[RDBM_SYS_DESC] + " (AEID, DEID) VALUES (" + id + ", " +
                  id + ")");
    // Copies the parent's ancestors to the new entry. If parent 5 has the rows (1, 5) and (5, 5),
    // a new entry 9 gains (1, 9) and (5, 9) beside its own (9, 9). A parent of 0 or less means
    // there is none, and the copy is skipped.
    if (data_ok(rc) && peid > 0) {
      st.close();
      rc = st.run(std::string("INSERT INTO ") + ri->sys_tables[RDBM_SYS_DESC] +
                  " (AEID, DEID) SELECT AEID, " + id + " FROM " + ri->sys_tables[RDBM_SYS_DESC] + " WHERE DEID = " +
                  std::to_string(peid));
    }
  }
  if (data_ok(rc)) {
    // The mutex is needed only for the entry2str call: the returned text belongs to this function,
    // which frees it after the insert.
    lockEnt2StrMutex();
    int len = 0;
    char* text = entry2str(e, &len, 0);
    unlockEnt2StrMutex();
    if (!text) return RDBM_LDAP_NO_MEMORY;
    // The DN and the entry text are bound like the administrator's DN: no
    // value is ever part of the statement text.
    std::string dn_trunc(ndn, strnlen(ndn, 240));
    Stmt st(hdbc);
    // The five markers take, in order, the full DN, its prefix of at most 240 bytes, creator,
    // modifier and entry text. Subtracting CURRENT TIMEZONE turns the local time into UTC.
    rc = st.run(std::string("insert into ") + ri->sys_tables[RDBM_SYS_ENTRY] +
                    " (eid, peid, dn, dn_trunc, creator, modifier, entrydata, create_timestamp, modify_timestamp, "
                    "entryblob, entrysize) values ( " + id + ", " + std::to_string(peid) +
                    ", ?, ?, ?, ?, ?,CURRENT TIMESTAMP - CURRENT TIMEZONE, CURRENT TIMESTAMP - CURRENT TIMEZONE, "
                    "NULL, " + std::to_string(len) + ")",
                {ndn, dn_trunc, admin, admin, std::string(text, static_cast<size_t>(len))});
    free(text);
  }
  for (attr* a = e->e_attrs; a && data_ok(rc); a = a->a_next) {
    int arc = rdbm_attr_add_values(ri, hdbc, e, a);
    // A positive code is replaced by DBX_ERROR, while a negative one is kept, because the return
    // line translates rc as a database code.
    if (arc != 0) rc = arc > 0 ? DBX_ERROR : arc;
  }
  return data_ok(rc) ? 0 : dbx_to_ldap(rc);
}

int RdbmReplInit(_Backend* be, connection_entry* conn) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> Replication init of cn=localhost \n");
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !conn) return RDBM_LDAP_OTHER;
  entry* e = str2entry("dn: cn=localhost\ncn: localhost\nobjectclass: container\nobjectclass: top\n", 0, 0);
  if (!e) return RDBM_LDAP_NO_MEMORY;
  // The entry takes EID 2. The parent -1 keeps the ancestor copy from running.
  int rc = rdbm_insert_start_entry(be, conn->hdbc, e, 2, -1, "CN=LOCALHOST");
  entry_free(e);
  // EID 2 is now used, so numbering goes on at 3. After a failure next_eid stays as it was.
  if (rc == 0) ri->next_eid = 3;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= Repl Init %d\n", rc);
  return rc;
}

int AliasesExist(_Backend* be, int* flag, SQLHDBC hdbc) {
  *flag = 0;
  asyntaxinfo* info = attr_get_info("aliasedObjectName");
  // If the schema does not know the attribute there can be no alias entries: success, with the
  // flag still 0.
  if (!info) return 0;
  char* qualified = get_qualified_table_name(info);
  std::string table;
  // The quoted name is written to table, so the qualified name can be released before the result
  // is tested, on both outcomes.
  const bool named = qualified && rdbm_quote_name(qualified, &table);
  if (qualified) free_qualified_table_name(qualified);
  if (!named) return RDBM_LDAP_OTHER;
  (void)be;
  Stmt st(hdbc);
  int rc = st.run("SELECT EID FROM " + table + " FETCH FIRST 1 ROWS ONLY ");
  SQLINTEGER eid = 0, ind = 0;
  if (dbx_ok(rc)) rc = DBXBindCol(st.h(), 1, SQL_C_LONG, &eid, sizeof eid, &ind);
  int count = 0;
  while (dbx_ok(rc) && fetched(rc = st.fetch())) ++count;
  // Only a fetch loop that ran to its end counts as an answer. A failed statement, bind or fetch
  // leaves the flag at 0 and returns an error.
  if (rc != DBX_NO_DATA) return dbx_to_ldap(rc);
  *flag = count > 0;
  if (count)
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "aliases are defined in DB, count=%d\n", count);
  else
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "aliases are not defined in DB\n");
  return 0;
}

// Both names go into the statement text as given, so they must already be valid SQL. COUNT of a
// column leaves out rows where that column is null.
int count_rows(SQLHDBC hdbc, const char* column, int* count, const char* table) {
  *count = 0;
  char sql[1024];
  int n = snprintf(sql, sizeof sql, "SELECT COUNT(%s) FROM %s FOR FETCH ONLY", column, table);
  // snprintf returns the length it needed: 1023 fits with its terminator, 1024 does not. A cut
  // statement is never run.
  if (n < 0 || n >= static_cast<int>(sizeof sql)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "count_rows: wev_snprintf() failed. rc2 = %d\n", n);
    return RDBM_LDAP_NO_MEMORY;
  }
  Stmt st(hdbc);
  if (!st.ok()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "count_rows: DBXAllocStmt failed rc=%d\n", st.rc());
    return dbx_to_ldap(st.rc());
  }
  SQLINTEGER value = 0, ind = 0;
  int rc = DBXBindCol(st.h(), 1, SQL_C_LONG, &value, sizeof value, &ind);
  if (dbx_ok(rc)) rc = st.run(sql);
  if (dbx_ok(rc)) rc = st.fetch();
  if (dbx_ok(rc) || rc == DBX_NO_DATA || rc == -110) {
    *count = rc == DBX_NO_DATA ? 0 : value;
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "count_rows: statement on %s failed rc=%d\n", table, rc);
  return dbx_to_ldap(rc);
}
