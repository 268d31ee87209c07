/*
 * tables.cpp - SQLTables: the tables and views whose schema and name match
 * the patterns, as a result set (TABLE_CAT, TABLE_SCHEM, TABLE_NAME,
 * TABLE_TYPE, REMARKS), names upper case. The patterns are bound values.
 */
#include <cctype>

#include "platform/qx7/src/internal.h"

using namespace qx7;

namespace qx7 {
// Defined in statement.cpp; the parameter types here must stay the same as there, or the link
// fails.
SQLRETURN execInternal(Conn& c, Stmt& s, const std::string& pgSql, const std::vector<std::string>& params);
}

namespace {
// $1 and $2 are LIKE patterns compared with upper-cased names, so a pattern in lower case finds
// nothing. An empty $3 switches the type filter off. The ORDER BY positions mean type, then
// schema, then name.
const char kTablesSql[] =
    "SELECT CAST(NULL AS varchar(128)) AS table_cat, upper(n.nspname)::varchar(128) AS table_schem, "
    "upper(c.relname)::varchar(128) AS table_name, "
    "(CASE WHEN c.relkind IN ('v','m') THEN 'VIEW' ELSE 'TABLE' END)::varchar(128) AS table_type, "
    "CAST(NULL AS varchar(254)) AS remarks "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r','p','v','m','f') "
    "AND n.nspname NOT IN ('pg_catalog','information_schema','pg_toast') "
    "AND upper(n.nspname) LIKE $1 AND upper(c.relname) LIKE $2 "
    "AND ($3 = '' OR (CASE WHEN c.relkind IN ('v','m') THEN 'VIEW' ELSE 'TABLE' END) = "
    "ANY(string_to_array($3, ','))) ORDER BY 4, 2, 3";

// An empty argument becomes "%", which matches every name; other text is passed on with its case
// unchanged.
std::string pattern(SQLCHAR* text, SQLSMALLINT len) {
  std::string p = argText(text, len);
  if (p.empty()) return "%";
  return p;
}

// "'TABLE','VIEW'" or "TABLE, VIEW" as "TABLE,VIEW".
std::string typeList(SQLCHAR* text, SQLSMALLINT len) {
  // Empty items vanish: "'TABLE', ,view" gives "TABLE,VIEW", and blank input gives "", which the
  // query reads as all types.
  std::string in = argText(text, len), out, cur;
  auto flush = [&] {
    if (!cur.empty()) {
      if (!out.empty()) out += ',';
      out += cur;
    }
    cur.clear();
  };
  for (char ch : in) {
    if (ch == ',') flush();
    else if (ch != '\'' && !std::isspace(static_cast<unsigned char>(ch)))
      cur += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  // The last item has no comma after it, so it is added here.
  flush();
  return out;
}
}  // namespace

// Runs as an ordinary query on the caller's own statement: execInternal closes its open cursor and
// replaces its plan, so a text prepared there earlier is gone. The catalog argument is ignored.
extern "C" SQLRETURN SQLTables(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR* schema, SQLSMALLINT schemaLen,
                               SQLCHAR* table, SQLSMALLINT tableLen, SQLCHAR* type, SQLSMALLINT typeLen) {
  Stmt* s = stmtOf(hstmt);
  if (!s) return SQL_INVALID_HANDLE;
  Conn* c = connOf(s->dbc);
  if (!c) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  s->diag.clear();
  return execInternal(*c, *s, kTablesSql,
                      {pattern(schema, schemaLen), pattern(table, tableLen), typeList(type, typeLen)});
}
