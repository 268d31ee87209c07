/*
 * attr_tables.cpp - the value table of each attribute type.
 *
 * The column types and indexes follow the attribute's syntax and length;
 * an existing table is completed to the current layout. Per store database
 * the attribute record remembers whether its table and its LANG_TAG column
 * exist (states 0 unknown, 1 exists, 2 made by the open transaction), so
 * that only the first use of an attribute asks the catalog. Every name
 * taken from the schema goes through qx7QuoteIdentifier.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "platform/host/include/ldcf_api.h"
#include "platform/qx7/admin/include/qx7adm.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// Values longer than kTruncLen are indexed through a shortened column, and the VARCHAR(240) in
// make_layout has to agree with it. The last two bound the row: a LANG_TAG column is added only
// while the other columns take at most 32700 - 240 = 32460.
enum { kTruncLen = 240, kMaxVarchar = 32216, kRowLimit = 32700, kLangTagLen = 240 };

bool is_char_syntax(unsigned bits) { return (bits & (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_CIS)) != 0; }

// What one attribute's table looks like, all names quoted.
struct Layout {
  // These carry the schema and go straight into SQL text.
  std::string table, index, eid_index, rev_index;  // quoted names
  // Without schema and quotes, as the catalog look-ups compare them as plain values.
  std::string bare_table, bare_index, bare_eid_index;
  std::string create;            // creation statement
  // The value column itself, or its shortened column when values may be longer than 240.
  std::string indexed_column;    // quoted
  std::string value_type;
  // binary means no value index, reversed means a second index on the R column, and member means
  // an extra O column and a unique value index.
  bool binary = false, reversed = false, member = false;
};

// 0, or 80 (a syntax or name that cannot be made into a table).
int make_layout(asyntaxinfo* info, rdbminfo* rdbm, const char* qualified, Layout* l) {
  const unsigned bits = info->asi_syntax;
  const char* first = info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
  dbcolumn* vc = info->asi_value_column;
  l->bare_table = rdbm_after_point(qualified);
  l->bare_index = rdbm_after_point(info->asi_index_name);
  l->table = rdbm_quoted(qualified);
  // An empty quoted name means that the name could not be quoted, so it must not reach any SQL
  // text.
  if (l->table.empty() || l->bare_index.empty() || !vc || !vc->col_name) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_attr_table: attribute %s has no usable table, index or column name\n",
               first);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // The indexes go into the store's schema, whatever prefix the index name had. A bare name CN in
  // schema S gives S.CN for values, S.CNI for EIDs and S.RCN for reversed values.
  l->index = rdbm_quoted(std::string(rdbm->schema) + "." + l->bare_index);
  l->bare_eid_index = l->bare_index + "I";
  l->eid_index = rdbm_quoted(std::string(rdbm->schema) + "." + l->bare_eid_index);
  l->rev_index = rdbm_quoted(std::string(rdbm->schema) + ".R" + l->bare_index);
  const std::string col = vc->col_name;
  const std::string qcol = rdbm_quoted(col), rcol = rdbm_quoted("R" + col);
  if (qcol.empty() || rcol.empty() || l->index.empty() || l->eid_index.empty() || l->rev_index.empty())
    return RDBM_LDAP_CONFIG_ERROR;
  const unsigned len = vc->col_length;
  l->indexed_column = qcol;
  // The syntax is a set of bits, so the order of these tests decides when several are set: binary
  // wins over all others. Such a table is created with the EID column alone.
  if (bits & SYNTAX_BIN) {
    l->binary = true;
    l->create = "CREATE TABLE " + l->table + " (EID INTEGER NOT NULL)";
  } else if (bits & (SYNTAX_BOOL | SYNTAX_INT)) {
    l->value_type = "INTEGER";
    l->create = "CREATE TABLE " + l->table + " (EID INTEGER NOT NULL, " + qcol + " INTEGER NOT NULL)";
  } else if (bits & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    l->value_type = "TIMESTAMP";
    l->create = "CREATE TABLE " + l->table + " (EID INTEGER NOT NULL, " + qcol + " TIMESTAMP NOT NULL)";
  } else if (bits & SYNTAX_REV) {
    // Both columns have the full length and are NOT NULL, and no shortened column is made however
    // long the values may be.
    l->reversed = true;
    l->value_type = "VARCHAR(" + std::to_string(len) + ")";
    l->create = "CREATE TABLE " + l->table + " (EID INTEGER NOT NULL, " + qcol + " " + l->value_type + " NOT NULL," +
                rcol + " " + l->value_type + " NOT NULL)";
  } else if (is_char_syntax(bits)) {
    l->reversed = true;
    // Beyond the VARCHAR limit the value goes into a LONG VARCHAR; it is then the shortened column
    // that gets indexed.
    l->value_type = len > kMaxVarchar ? "LONG VARCHAR" : "VARCHAR(" + std::to_string(len) + ")";
    std::string part1, part2;
    // Short values are indexed as they are and get a reversed column of the same type, which may
    // be NULL.
    if (len <= kTruncLen) {
      part1 = " ";
      part2 = " , " + rcol + " " + l->value_type;
    } else {
      // Long values get two extra columns of 240. With column DESCRIPTION of length 1000 these are
      // DESCRIPTION_T and RDESCRIPTION_T, and the value index is on DESCRIPTION_T. There is no
      // reversed copy of the full value.
      std::string tcol = attr_index_column(info);
      std::string qt = rdbm_quoted(tcol), qrt = rdbm_quoted("R" + tcol);
      if (qt.empty() || qrt.empty()) return RDBM_LDAP_CONFIG_ERROR;
      part1 = ", " + qt + " VARCHAR(240) NOT NULL";
      part2 = ", " + qrt + " VARCHAR(240) NOT NULL";
      l->indexed_column = qt;
    }
    // Decided by the name of the value column, not by that of the attribute, and only among the
    // character syntaxes.
    l->member = strcasecmp(col.c_str(), "member") == 0 || strcasecmp(col.c_str(), "uniquemember") == 0;
    l->create = "CREATE TABLE " + l->table + " (EID INTEGER NOT NULL, " + qcol + " " + l->value_type + " NOT NULL" +
                part1 + part2;
    if (l->member) {
      // The ordering column may be NULL, which also allows it to be added later to a table that
      // already has rows.
      std::string ocol = rdbm_quoted("O" + col);
      if (ocol.empty()) return RDBM_LDAP_CONFIG_ERROR;
      l->create += ", " + ocol + " " + l->value_type;
    }
    l->create += ")";
  } else {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Invalid Syntax 0x%x, attr: %s\n", bits, first);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  return 0;
}

// The reversed column of the indexed column: R + its name.
std::string reversed_of(const std::string& quoted) { return "\"R" + quoted.substr(1); }

// Serves access by entry, so it is made for every attribute table, the binary ones included.
std::string eid_index_sql(const Layout& l) {
  return "CREATE INDEX " + l.eid_index + " ON " + l.table + "(EID) MINPCTUSED 10 ALLOW REVERSE SCANS";
}
// The value comes first so that a search by value can use the index, and the EID it is after can
// be read from the index itself.
std::string value_index_sql(const Layout& l) {
  return "CREATE INDEX " + l.index + " ON " + l.table + "(" + l.indexed_column +
         ", EID) MINPCTUSED 10 ALLOW REVERSE SCANS";
}
// A condition on the end of a value becomes one on the start of the reversed value, which an index
// can serve.
std::string rev_index_sql(const Layout& l) {
  return "CREATE INDEX " + l.rev_index + " ON " + l.table + "(" + reversed_of(l.indexed_column) +
         ", EID) MINPCTUSED 10 ALLOW REVERSE SCANS";
}
// Unique over value and EID together: an entry cannot hold the same member twice, while different
// entries may share a member. The storage options are given only when the index is added to an
// existing table.
std::string unique_index_sql(const Layout& l, bool upgrade) {
  return "CREATE UNIQUE INDEX " + l.index + " ON " + l.table + "(" + l.indexed_column + ", EID)" +
         (upgrade ? " MINPCTUSED 10 ALLOW REVERSE SCANS" : "");
}

// How many tables of that bare name exist, and the schema of the last.
int find_attr_table(SQLHDBC hdbc, const std::string& bare, int* count, std::string* schema) {
  // The catalog call takes a pattern, in which _ stands for any character. Unescaped, A_B would
  // also match a table AXB and be counted as a duplicate.
  std::string pattern;
  for (char c : bare) {
    if (c == '_' || c == '%' || c == '\\') pattern += '\\';
    pattern += c;
  }
  Stmt st(hdbc);
  if (!st.ok()) return RDBM_LDAP_CONFIG_ERROR;
  // Every schema is searched, so that a table of that name under another creator is noticed and
  // not silently doubled.
  int rc = DBXTables(st.h(), nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)pattern.c_str(), SQL_NTS,
                     (SQLCHAR*)"TABLE", SQL_NTS);
  if (!dbx_ok(rc)) return RDBM_LDAP_CONFIG_ERROR;
  char buf[129] = {0};
  SQLINTEGER ind = 0;
  if (!dbx_ok(st.bindText(2, buf, sizeof buf, &ind))) return RDBM_LDAP_CONFIG_ERROR;
  *count = 0;
  // The last fetch code is kept in rc: after the loop it tells the normal end of the rows from a
  // failure, which would make the count unreliable.
  while (fetched(rc = st.fetch())) {
    ++*count;
    *schema = buf;
  }
  if (rc != DBX_NO_DATA || !dbx_ok(st.close())) return RDBM_LDAP_CONFIG_ERROR;
  return 0;
}

// Lists an attribute whose state was changed by the open transaction, at most once, so that the
// state can be settled when the transaction ends. The node only points to the attribute and does
// not own it.
int push_pending(rdbminfo* rdbm, asyntaxinfo* info) {
  for (attr_table_node* n = rdbm->attr_table_list; n; n = n->next)
    if (n->attr == info) return 0;
  auto* n = static_cast<attr_table_node*>(calloc(1, sizeof(attr_table_node)));
  if (!n) return RDBM_LDAP_NO_MEMORY;
  n->attr = info;
  n->next = rdbm->attr_table_list;
  rdbm->attr_table_list = n;
  return 0;
}

// Logs the DBX code and folds every such failure into the one LDAP code that the callers see.
int failed(const char* what, int rc) {
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_attr_table: %s failed, DBX rc = %d\n", what, rc);
  return RDBM_LDAP_CONFIG_ERROR;
}

// Brings one attribute's table to the current layout: find or make the state record, build the
// layout, look for the table, then create or complete it. With completion -1 the transaction is
// left open for the caller; any other value ends it here.
int create_attr_table_wrapped(asyntaxinfo* info, rdbminfo* rdbm, SQLHDBC hdbc, int completion) {
  backendAttrStruct* state = find_backendAttrStruct(info, rdbm->dbname);
  if (!state) {
    char* name = rdbm->dbname;
    if (create_backendAttrStruct(&state, info, &name)) return RDBM_LDAP_NO_MEMORY;
  }
  char* qualified = get_qualified_table_name(info);
  if (!qualified) return RDBM_LDAP_NO_MEMORY;
  std::unique_ptr<char, void (*)(char*)> guard(qualified, free_qualified_table_name);
  // The entry table and the restricted attributes have no value table to be made here, so this
  // counts as success without touching the database.
  if ((info->asi_access_class == ACCESS_SYSTEM && strcmp(qualified, rdbm->sys_tables[RDBM_SYS_ENTRY]) == 0) ||
      info->asi_access_class == ACCESS_RESTRICTED)
    return 0;
  if (!strchr(qualified, '.')) return RDBM_LDAP_OTHER;
  Layout l;
  if (int rc = make_layout(info, rdbm, qualified, &l)) return rc;
  const char* first = info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "In create_attr_table, attrtype %s, table name %s, column name %s, trunc col name %s\n", first,
             qualified, info->asi_value_column->col_name,
             info->asi_trunc_column ? info->asi_trunc_column->col_name : "NULL");

  int count = 0;
  std::string found_schema;
  if (find_attr_table(hdbc, l.bare_table, &count, &found_schema)) return RDBM_LDAP_CONFIG_ERROR;
  if (count > 1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: more than one attr table in the database ?.%s\n", l.bare_table.c_str());
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // A table under another schema is an error, not a reason to create a second one: the statements
  // below all use the configured name.
  if (count == 1 && strcasecmp(found_schema.c_str(), rdbm->schema) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error:attr table existed with incorrect creators name. found:%s.%s, expected:%s\n",
               found_schema.c_str(), l.bare_table.c_str(), rdbm->schema);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  const bool exists = count == 1;
  if (exists) RDBM_DEBUG(RDBM_LEVEL_TRACE, "attr table existed : %s.%s\n", found_schema.c_str(), l.bare_table.c_str());

  int rc = DBX_SUCCESS;
  // An objectclass table of older releases is indexed (EID, OBJECTCLASS):
  // that index goes so the value index below is made in the current order.
  bool old_oc_index_dropped = false;
  if (exists && strcasecmp(info->asi_value_column->col_name, "objectclass") == 0) {
    Stmt st(hdbc);
    // In COLNAMES each column has a leading +, so this matches only an index that starts with EID.
    // One in the current order, value first, is left alone.
    int frc = st.ok() ? st.run("SELECT colnames FROM SYSORV.SYSINDEXES                      WHERE NAME = ? AND "
                               "TBCREATOR = ? AND COLNAMES = ? FOR FETCH ONLY",
                               {l.bare_index, rdbm->schema, "+EID+OBJECTCLASS"})
                         : st.rc();
    if (dbx_ok(frc)) frc = st.fetch();
    if (frc != DBX_NO_DATA) {
      // The cursor is closed first, as the DROP runs on the same connection.
      st.close();
      // This has to come before the index checks further down: they then find no value index and
      // make it again in the current order if the attribute is indexed.
      if (!dbx_ok(rc = rdbm_exec_direct(hdbc, "DROP INDEX " + l.index))) return failed("DROP INDEX", rc);
      old_oc_index_dropped = true;
    }
  }
  if (l.member) {
    // Member attributes are indexed whatever the schema says. The flag is set in the attribute's
    // own record, so it holds for later users of that record too.
    info->asi_index_flag = 1;
    if (exists) {
      // An older member table: the ordering column and a unique value index.
      const std::string ocol = "O" + std::string(info->asi_value_column->col_name);
      if (column_existed(rdbm, ocol.c_str(), rdbm->schema, l.bare_table.c_str(), hdbc) == 0)
        rdbm_exec_direct(hdbc, "ALTER TABLE " + l.table + " ADD " + rdbm_quoted(ocol) + " " + l.value_type);
      Stmt st(hdbc);
      char name[129] = {0}, rule[2] = {0};
      SQLINTEGER i1 = 0, i2 = 0;
      bool unique = false, other = false;
      if (st.ok() && dbx_ok(st.run("SELECT name, uniquerule FROM SYSORV.SYSINDEXES                        WHERE "
                                   "NAME = ? AND TBCREATOR = ? AND TBNAME = ?",
                                   {l.bare_index, rdbm->schema, l.bare_table})) &&
          dbx_ok(st.bindText(1, name, sizeof name, &i1)) && dbx_ok(st.bindText(2, rule, sizeof rule, &i2)) &&
          fetched(st.fetch()) && l.bare_index == name) {
        // Any rule other than U means an index that has the right name but does not enforce
        // uniqueness.
        unique = rule[0] == 'U';
        other = !unique;
      }
      if (!unique) {
        // The old index has the same name as the new one, so it has to go first. With no index at
        // all there is nothing to drop.
        if (other) rdbm_exec_direct(hdbc, "DROP INDEX " + l.index);
        rdbm_exec_direct(hdbc, unique_index_sql(l, true));
        state->table_state = 2;
      }
    }
  }

  if (!exists) {
    // The table comes first as the indexes refer to it. All statements run in the same
    // transaction, which is why the state becomes 2 and not 1.
    if (!dbx_ok(rc = rdbm_exec_direct(hdbc, l.create))) return failed("CREATE TABLE", rc);
    if (!dbx_ok(rc = rdbm_exec_direct(hdbc, eid_index_sql(l)))) return failed("CREATE INDEX", rc);
    state->table_state = 2;
    if (l.member) {
      if (!dbx_ok(rc = rdbm_exec_direct(hdbc, unique_index_sql(l, false)))) return failed("CREATE UNIQUE INDEX", rc);
      if (!dbx_ok(rc = rdbm_exec_direct(hdbc, rev_index_sql(l)))) return failed("CREATE INDEX", rc);
    } else if (info->asi_index_flag == 1 && !l.binary) {
      // A binary table has no value column to index, and other attributes get this index only when
      // the schema asks for it.
      if (!dbx_ok(rc = rdbm_exec_direct(hdbc, value_index_sql(l)))) return failed("CREATE INDEX", rc);
      if (l.reversed && !dbx_ok(rc = rdbm_exec_direct(hdbc, rev_index_sql(l)))) return failed("CREATE INDEX", rc);
    }
  } else {
    if (l.bare_eid_index.size() > 128) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "wev_snprintf returned a bad length\n");
      return RDBM_LDAP_CONFIG_ERROR;
    }
    // Kept aside until the state has gone from 0 to 1 below. Setting state 2 at once would skip
    // that branch, and with it the look-up of the LANG_TAG column.
    bool eid_made = false;
    if (index_existed(rdbm, l.bare_eid_index.c_str(), rdbm->schema, l.bare_table.c_str(), hdbc) == 0) {
      if (!dbx_ok(rc = rdbm_exec_direct(hdbc, eid_index_sql(l)))) return failed("CREATE INDEX", rc);
      eid_made = true;
    }
    // First use of this attribute for this database: the table was found in the catalog, so it is
    // known to exist.
    if (state->table_state == 0) {
      state->table_state = 1;
      // Only a column the catalog shows counts; a failed look-up is asked again.
      state->langtag_state = column_existed(rdbm, "LANG_TAG", rdbm->schema, l.bare_table.c_str(), hdbc) == 1 ? 1 : 0;
    }
    if (eid_made) state->table_state = 2;
    if (l.member) {
      // Unlike the other attributes, a member table always needs its reversed index, so it is made
      // whenever it is missing.
      if (index_existed(rdbm, ("R" + l.bare_index).c_str(), rdbm->schema, l.bare_table.c_str(), hdbc) == 0) {
        if (!dbx_ok(rc = rdbm_exec_direct(hdbc, rev_index_sql(l)))) return failed("CREATE INDEX", rc);
        state->table_state = 2;
      }
    } else if (!l.binary) {
      int has = index_existed(rdbm, l.bare_index.c_str(), rdbm->schema, l.bare_table.c_str(), hdbc);
      // The schema now wants an index that the table lacks. The look-up is for the value index
      // only; the reversed one is made along with it.
      if (info->asi_index_flag == 1 && has == 0) {
        if (!dbx_ok(rc = rdbm_exec_direct(hdbc, value_index_sql(l)))) return failed("CREATE INDEX", rc);
        if (l.reversed && !dbx_ok(rc = rdbm_exec_direct(hdbc, rev_index_sql(l)))) return failed("CREATE INDEX", rc);
        state->table_state = 2;
      } else if (info->asi_index_flag != 1 && has != 0) {
        // The schema no longer wants the index, so both are dropped.
        if (!dbx_ok(rc = rdbm_exec_direct(hdbc, "DROP INDEX " + l.index))) return failed("DROP INDEX", rc);
        if (l.reversed && !dbx_ok(rc = rdbm_exec_direct(hdbc, "DROP INDEX " + l.rev_index)))
          return failed("DROP INDEX", rc);
        state->table_state = 2;
      }
    }
  }

  // Only changes of this transaction are listed. A table that was merely found has state 1 and
  // does not depend on how the transaction ends.
  if (state->table_state == 2 && (rc = push_pending(rdbm, info))) return rc;
  if (completion != -1) {
    int trc = rdbm_end_transaction(rdbm, hdbc, completion);
    // The listed states are settled by what really happened: 1 only if the transaction was to be
    // committed and that succeeded, 0 after a rollback or a failed commit.
    set_attr_table_flag(rdbm, dbx_ok(trc) && completion == SQL_COMMIT ? 1 : 0);
    if (!dbx_ok(trc)) return dbx_to_ldap(trc);
  }
  if (old_oc_index_dropped) {
    // The optimiser learns the new index at once; a failure only costs speed.
    sqlca ca;
    if (qxstats(qualified, 0, nullptr, 'Y', 'R', &ca) < 0 || ca.sqlcode < 0)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "create_attr_table: statistics of %s failed, sqlcode %d\n", qualified,
                 static_cast<int>(ca.sqlcode));
    return dbx_to_ldap(rdbm_end_transaction(rdbm, hdbc, SQL_COMMIT));
  }
  return 0;
}

}  // namespace

asyntaxinfo* attr_get_info(const char* name) { return ldcf_api_attr_get_info(name, 0); }

std::string attr_index_column(const asyntaxinfo* info) {
  // The name has at most 18 characters either way: a configured one is cut to 18, a derived one is
  // 16 characters plus _T. DEPARTMENTNUMBERX, for example, becomes DEPARTMENTNUMBER_T.
  if (info->asi_trunc_column && info->asi_trunc_column->col_name)
    return std::string(info->asi_trunc_column->col_name).substr(0, 18);
  return std::string(info->asi_value_column && info->asi_value_column->col_name ? info->asi_value_column->col_name : "")
             .substr(0, 16) +
         "_T";
}

// One attribute may serve several store databases and has one record for each, found by exact
// name. Null arguments give null.
backendAttrStruct* find_backendAttrStruct(asyntaxinfo* info, const char* dbname) {
  for (backendAttrStruct* s = info ? info->asi_backend_states : nullptr; s; s = s->next)
    if (dbname && s->name && strcmp(s->name, dbname) == 0) return s;
  return nullptr;
}

int create_backendAttrStruct(backendAttrStruct** out, asyntaxinfo* info, char** dbname) {
  // The record is zeroed, so both states start as 0, unknown, and the first use asks the catalog.
  auto* s = static_cast<backendAttrStruct*>(calloc(1, sizeof(backendAttrStruct)));
  if (!s) return RDBM_LDAP_NO_MEMORY;
  snprintf(s->name_buf, 32, "%s", dbname && *dbname ? *dbname : "");
  s->name = s->name_buf;
  // Appended at the end, so records already in the list stay where they are. From here on the
  // record belongs to the attribute's list.
  backendAttrStruct** tail = &info->asi_backend_states;
  while (*tail) tail = &(*tail)->next;
  *tail = s;
  *out = s;
  return 0;
}

// The objectclass attribute is excluded even if its class would allow the column. A null attribute
// gives 0.
int allows_LT_column(asyntaxinfo* info) {
  return info && info->asi_wellknown != ATTR_WK_OBJECTCLASS && info->asi_langtag_class == 9 ? 1 : 0;
}

int create_attr_table(asyntaxinfo* info, rdbminfo* rdbm, SQLHDBC hdbc, int completion) {
  if (!info || !rdbm) return RDBM_LDAP_OTHER;
  // With a connection from the caller the work joins the caller's transaction. Otherwise a
  // connection is borrowed for this one call and returned whatever the result code.
  if (hdbc != SQL_NULL_HDBC) return create_attr_table_wrapped(info, rdbm, hdbc, completion);
  connection_entry* ce = getODBCConnectionForThread(rdbm, 0);
  if (!ce) return RDBM_LDAP_CONFIG_ERROR;
  int rc = create_attr_table_wrapped(info, rdbm, ce->hdbc, completion);
  give_thread_connection_back_to_pool(rdbm, ce);
  return rc;
}

// Adds the LANG_TAG column on the request's own connection and leaves the commit to the caller.
// Returns 0 also when the column is already there, and 1 when the attribute has no state record
// for this database.
int create_langtag_column(rdbminfo* rdbm, _RDBMRequest* req, asyntaxinfo* info, SQLHDBC* hdbc_out,
                          connection_entry** ce_out, updateStruct** upd_out) {
  backendAttrStruct* state = find_backendAttrStruct(info, rdbm ? rdbm->dbname : nullptr);
  if (!state) return 1;
  // 1 and 2 both mean that the column can be used on this path. The output arguments are not
  // filled in this case.
  if (state->langtag_state != 0) return 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "creating language tag column for attribute %s\n",
             info->asi_names && info->asi_names[0] ? info->asi_names[0] : "");
  if (!req || !req->hdbc_entry) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_search_connection failed\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  connection_entry* ce = req->hdbc_entry;
  // Filled before the work starts, so the caller also has the connection when a later step fails.
  if (hdbc_out) *hdbc_out = ce->hdbc;
  if (ce_out) *ce_out = ce;
  if (upd_out) *upd_out = ce->updateInfo;
  char* qualified = get_qualified_table_name(info);
  if (!qualified) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - create_langtag_column: get_qualified_table_name() failed. Out of memory\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  std::string table = rdbm_quoted(qualified);
  free_qualified_table_name(qualified);
  if (table.empty()) return RDBM_LDAP_CONFIG_ERROR;
  long width = 0;
  {
    Stmt st(ce->hdbc);
    SQLSMALLINT cols = 0;
    // Run only for its column descriptions; no row is fetched.
    if (!st.ok() || !dbx_ok(st.run("SELECT * FROM " + table + " FOR FETCH ONLY")) ||
        !dbx_ok(DBXNumResultCols(st.h(), &cols))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "SQL statement failed\n");
      return RDBM_LDAP_CONFIG_ERROR;
    }
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      SQLINTEGER len = 0;
      if (!dbx_ok(DBXColAttributes(st.h(), c, 1003, nullptr, 0, nullptr, &len))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "SQL statement failed\n");
        return RDBM_LDAP_CONFIG_ERROR;
      }
      width += len;
    }
    // The cursor is closed before the ALTER TABLE on the same table and connection.
    st.close();
  }
  // Checked beforehand to give a clear message instead of a failed ALTER. A width of 32460 still
  // passes, 32461 is refused.
  if (width + kLangTagLen > kRowLimit) {
    PrintMessage(RDBM_CATALOG, 4, 33, info->asi_names && info->asi_names[0] ? info->asi_names[0] : "");
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  int rc = rdbm_exec_direct(ce->hdbc, "ALTER TABLE " + table + " ADD COLUMN LANG_TAG VARCHAR(" +
                                          std::to_string(kLangTagLen) + ") DEFAULT NULL");
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "SQL statement failed\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // Not 1 yet, since the column disappears again if the open transaction is rolled back. Listing
  // the attribute lets the end of the transaction settle the state.
  state->langtag_state = 2;
  if (push_pending(rdbm, info)) return RDBM_LDAP_NO_MEMORY;
  ce->attr_table_flag = 1;
  return 0;
}
