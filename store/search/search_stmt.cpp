// search_stmt.cpp - the statements around a translated filter (scope,
// sort, aliases), their preparation and the binding of filter values.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/xlat_filter.h"

// Builds the SQL text of a search around a translated filter and readies it for execution.
// scopeStatement joins the filter's expression to the base, one-level or subtree condition;
// generateStatement returns that text as it is, while generateEntryRowsStatement and
// generateSortStatement nest it in a larger query. allocAndPrepStmt then prepares a text, and
// bindSearchParm converts and binds a filter value. A generated text is heap memory that the
// caller frees, and null reports failure. Where the scope condition has a parameter marker, it
// precedes the filter expression, so parameter numbers must follow that order.
void xlat_register_sort_keys(xlat_filter_data* x);
const char* xlat_table_alias(xlat_filter_data* x, const char* table);

namespace {

const char* traceText(const std::string& s) { return s.size() >= 4000 ? "stmt too long to trace" : s.c_str(); }

char* dupString(const std::string& s) { return strdup(s.c_str()); }

// printf into a std::string; false on a formatting failure.
template <typename... A>
bool format(std::string& out, const char* fmt, A... a) {
  // The first call only measures; the second writes. A 40-character text is sized to 41 for the
  // terminator and then cut back to 40.
  int n = snprintf(nullptr, 0, fmt, a...);
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n) + 1);
  snprintf(&out[0], out.size(), fmt, a...);
  out.resize(static_cast<size_t>(n));
  return true;
}

// The scope statement; tail " FOR FETCH ONLY" unless nested in a sort.
// Inside an IN list (inList) the identifiers need not be distinct: IN
// tests membership, and the database's sort for DISTINCT was a quarter
// of a one-entry search's time there.
char* scopeStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable, bool tail,
                     bool inList = false) {
  const char* expr = rdbm_getExpression(x);
  if (!expr || !rdbm_getTableList(x)) return nullptr;
  // An empty expression means no filter condition and leaves the scope alone to select entries; a
  // null one has already been refused as a failure.
  bool has = *expr != 0;
  const char* t = tail ? " FOR FETCH ONLY" : "";
  const char* select = inList ? "SELECT" : "SELECT distinct";
  std::string s;
  bool ok;
  const char* trace;
  switch (scope) {
    // The expression follows IN directly, and in the whole-directory case below it is the entire
    // statement, so a non-empty one must be able to stand in both places.
    case 0:
      ok = format(s, "%s E.EID FROM %s AS E WHERE (E.EID=?) %s %s %s", select, entryTable,
                  has ? "AND E.EID IN " : "", expr, t);
      trace = "generateStatement: search LDAP_SCOPE_BASE SQL : %s \n";
      break;
    // The entry table is joined to itself so that the parent id in PEID can be tested; the marker
    // takes the base entry's id.
    case 1:
      ok = format(s, "%s E.EID FROM %s AS E, %s as pchild WHERE E.EID=pchild.EID AND pchild.PEID=? %s %s %s", select,
                  entryTable, entryTable, has ? "AND E.EID IN " : "", expr, t);
      trace = "search LDAP_SCOPE_ONELEVEL SQL : %s \n";
      break;
    case 2:
      // Base id "0" takes in the whole directory, so no ancestor test is made and no marker for
      // the base is written. The filter's first value is then parameter 1 instead of 2.
      if (strcmp(x->baseEid, "0") == 0)
        ok = has ? format(s, "%s %s", expr, t) : format(s, "SELECT DISTINCT %s.EID FROM %s %s", entryTable, entryTable, t);
      else
        ok = format(s, "%s D.DEID FROM %s AS D WHERE D.AEID=? %s %s %s", select, descTable,
                    has ? "AND D.DEID IN " : "", expr, t);
      trace = "search LDAP_SCOPE_SUBTREE SQL : %s \n";
      break;
    default:
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - generateStatement: Illegal scope - shouldn't get here!\n");
      return nullptr;
  }
  if (!ok) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - generateStatement: wev_asprintf failed!\n");
    return nullptr;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, trace, traceText(s));
  return dupString(s);
}

}  // namespace

char* generateStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable) {
  if (!x) return nullptr;
  // With sort keys present, the text is returned without its closing FOR FETCH ONLY.
  bool sorted = x->sortKeys && *x->sortKeys;
  return scopeStatement(x, scope, entryTable, descTable, !sorted);
}

char* generateEntryRowsStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable,
                                 int withText) {
  if (!x) return nullptr;
  // Asked for without the FOR FETCH ONLY tail, because the text goes inside the IN parentheses and
  // the outer query ends with its own.
  char* inner = scopeStatement(x, scope, entryTable, descTable, false, true);
  if (!inner) return nullptr;
  // The texts beyond the first rows stay behind: a result of the whole
  // directory is not held in memory as text.
  std::string s;
  // With withText 100, row 101 and later rows have a null ENTRYDATA but still carry the id, size
  // and timestamps, so a reader must be ready to fetch those texts separately.
  bool ok = format(s,
                   "SELECT CASE WHEN ROW_NUMBER() OVER () <= %d THEN ENTRYDATA END, EID, ENTRYSIZE, "
                   "CREATE_TIMESTAMP, MODIFY_TIMESTAMP FROM %s WHERE EID IN (%s) FOR FETCH ONLY",
                   withText, entryTable, inner);
  free(inner);
  if (!ok) return nullptr;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "generateEntryRowsStatement: SQL : %s \n", traceText(s));
  return dupString(s);
}

char* generateSortStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable) {
  if (!x) return nullptr;
  char* inner = scopeStatement(x, scope, entryTable, descTable, false);
  if (!inner) return nullptr;
  // For an empty expression the sort keys are registered here, before exprCount is read and the
  // aliases are looked up for the select list and joins.
  if (!*x->expression) xlat_register_sort_keys(x);
  // One row per entry: a key of a multi-valued attribute sorts by its least
  // value ascending and by its greatest descending.
  std::string s = "SELECT A.EID ";
  _SortKey** keys = x->sortKeys;
  int nkeys = 0;
  for (_SortKey** k = keys; k && *k; ++k) ++nkeys;
  // Room for the grouping and each key's aggregate besides the joins.
  size_t limit = 244 + 719 * static_cast<size_t>(x->exprCount) + strlen(inner) + 16 + 12 * static_cast<size_t>(nkeys);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "generateSortStatement: Length of total_stmt_length is %d\n", static_cast<int>(limit));
  // Alias "3" and column SN give " A3.SN". The joins below name their tables by aliasIndex in the
  // same form, which is what makes this reference resolve; a key without an alias falls back to
  // A0.
  auto aliasOf = [&](_SortKey* k) -> std::string {
    const char* i = k->sk_table ? xlat_table_alias(x, k->sk_table) : nullptr;
    return std::string(" A") + (i ? i : "0") + "." + (k->sk_column ? k->sk_column : "");
  };
  auto keyOf = [&](_SortKey* k, const std::string& column) {
    return std::string(k->sk_reverseorder ? "MAX(" : "MIN(") + column + ")";
  };
  // Only a single descending key gets the sentinel and the name ORDERKEY; any other set of keys is
  // named K0, K1 and so on. The ORDER BY part must make the same choice.
  bool singleDesc = nkeys == 1 && keys[0]->sk_reverseorder;
  if (singleDesc) {
    asyntaxinfo* info = ldcf_api_attr_get_info(keys[0]->sk_attrtype, 0);
    // Entries without the key sort first: the sentinel lies above every
    // value of the column's type (an integer column takes no string).
    const char* sentinel = info && info->asi_syntax == SYNTAX_TIME                  ? "'9999-12-31 23:59:59')"
                           : info && (info->asi_syntax & (SYNTAX_INT | SYNTAX_BOOL)) ? "2147483648)"
                                                                                     : "X'FFFFFFFF')";
    s += std::string(", ") + keyOf(keys[0], " VALUE(" + aliasOf(keys[0]) + ", " + sentinel) + " AS ORDERKEY ";
  } else {
    for (int i = 0; i < nkeys; ++i) s += std::string(", ") + keyOf(keys[i], aliasOf(keys[i])) + " AS K" + std::to_string(i);
  }
  s += std::string(" FROM ") + entryTable + " A";
  for (int i = 0; i < x->exprCount; ++i) {
    const _expression_struct& e = x->exprs[i];
    std::string a = std::string(" A") + e.aliasIndex;
    // An inner join drops entries without a row in the table; the outer join keeps them, with a
    // null key.
    s += e.present ? " INNER JOIN " : " LEFT OUTER JOIN ";
    s += std::string(e.tableName) + a + " ON (A.EID=" + a + ".EID";
    size_t n = strlen(e.tableName);
    // The quoted name is 13 characters long, so comparing the last 13 finds the table whatever
    // schema precedes it. The TOP test belongs in the ON clause: in WHERE it would also remove
    // entries that the outer join keeps.
    if (n >= 13 && strcasecmp(e.tableName + n - 13, "\"OBJECTCLASS\"") == 0)
      s += " AND " + a + "." + "OBJECTCLASS <> 'TOP') ";
    else
      s += ")";
  }
  s += std::string(" WHERE ") + " A" + ".EID     IN " + "(" + inner + ")";
  free(inner);
  // Joins to multi-valued attributes repeat an entry once per value; the grouping brings it back
  // to one row and lets MIN or MAX choose its key.
  s += " GROUP BY A.EID";
  if (nkeys) {
    s += " ORDER BY ";
    if (singleDesc) {
      s += " ORDERKEY DESC";
    } else {
      // Each key carries its own direction: an ascending key followed by a descending one gives
      // "K0, K1 DESC", before the id is added.
      for (int i = 0; i < nkeys; ++i) {
        if (i) s += ", ";
        s += "K" + std::to_string(i);
        if (keys[i]->sk_reverseorder) s += " DESC";
      }
    }
    // Entries with equal keys keep the order they were added in.
    s += ", A.EID";
  }
  s += " FOR FETCH ONLY";
  // A text that would not fit the bound, terminator included, is given up and null returned; with
  // the 2010 above, 2009 characters is the longest accepted.
  if (s.size() + 1 > limit) return nullptr;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "search LDAP_SCOPE_SUBTREE SQL : %s \n", traceText(s));
  return dupString(s);
}

// Builds the query that finds alias entries in a scope. *rc is 0 on success, 1 when attribute
// information is missing, 90 when memory or formatting fails and 80 for an unknown scope. The
// scopes share one marker order, the base id and then two object class values, so binding is the
// same for each.
char* genAliasStmt(int* rc, const char* entryTable, int scope, const char* descTable, rdbminfo* ri) {
  int dummy;
  int& r = rc ? *rc : dummy;
  r = 0;
  asyntaxinfo* oc = ldcf_api_attr_get_info("objectclass", 0);
  asyntaxinfo* al = ldcf_api_attr_get_info("aliasedObjectName", 0);
  if (!oc || !al) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - igenAliasStmt: attr_get_info() for rdbm_attr_info failed.\n");
    r = 1;
    return nullptr;
  }
  char* o = get_qualified_table_name(oc);
  char* a = get_qualified_table_name(al);
  if (!o || !a) {
    free_qualified_table_name(o);
    free_qualified_table_name(a);
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - genAliasStmt: get_qualified_table_name() failed. Out of memory in file %s near line %d\n",
               __FILE__, __LINE__);
    r = 90;
    return nullptr;
  }
  const char* schema = ri ? ri->schema : "";
  std::string s;
  bool ok = false;
  // Base and subtree take the same arguments; one level reads the parent
  // from the entry table.
  const char* viaDesc =
      scope == 0 ? "SELECT  %s.OBJECTCLASS.EID , ALIASEDOBJECT FROM %s, %s, %s  WHERE %s.AEID = ?  AND %s.DEID = %s.EID "
                   "AND %s.DEID = %s.AEID AND  ( %s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ?) AND %s.EID = %s.EID"
                 : "SELECT  %s.OBJECTCLASS.EID , ALIASEDOBJECT FROM %s, %s, %s WHERE %s.AEID=?  AND %s.DEID = %s.EID "
                   "AND %s.DEID <> %s.AEID AND ( %s.OBJECTCLASS=? OR %s.OBJECTCLASS=?)  AND %s.EID = %s.EID";
  // The scopes differ in one comparison. Base keeps rows where DEID equals AEID, the entry itself;
  // subtree keeps those where they differ, so an alias at the base is not among its results.
  if (scope == 0 || scope == 2)
    ok = format(s, viaDesc, schema, o, a, descTable, descTable, descTable, o, descTable, descTable, o, o, o, a);
  else if (scope == 1)
    ok = format(s,
                "SELECT  %s.OBJECTCLASS.EID , ALIASEDOBJECT FROM %s, %s, %s  WHERE  %s.PEID = ?  AND %s.EID = %s.EID "
                "AND ( %s.OBJECTCLASS =? OR %s.OBJECTCLASS = ?) AND %s.EID = %s.EID",
                schema, o, a, entryTable, entryTable, entryTable, o, o, o, o, a);
  else
    r = 80;
  // Both names are released before the error checks, so the failure returns below need no cleanup
  // of their own.
  free_qualified_table_name(o);
  free_qualified_table_name(a);
  if (r) return nullptr;
  if (!ok) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - genAliasStmt: wev_asprintf() failed. Assuming out of memory\n");
    r = 90;
    return nullptr;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "genAliasStmt: Alias SQLStmt: %s\n", traceText(s));
  return dupString(s);
}

// Prepares sql on *hstmt, allocating a handle first if it is null. A handle allocated here is left
// in *hstmt even when a later step fails, so freeing it is up to the caller.
int allocAndPrepStmt(const char* sql, SQLHSTMT* hstmt, int paramCount, SQLHDBC hdbc, int setOption9, int resetParams,
                     int timeLimit) {
  int rc;
  if (!*hstmt) {
    rc = DBXAllocStmt(hdbc, hstmt);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - allocAndPrepStmt: DBXAllocStmt() failed rc=%d Stmt=%s.\n", rc,
                 traceText(sql));
      return rc;
    }
    if (setOption9 == 1) {
      rc = DBXSetStmtOption(*hstmt, 9, 1);
      if (!dbx_ok(rc)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - allocAndPrepStmt: DBXSetStmtOption() failed rc=%d.\n", rc);
        return rc;
      }
    }
  } else if (resetParams) {
    // Drops the bindings of the handle's previous use, which would otherwise still point at that
    // use's value buffers.
    rc = DBXFreeStmt(*hstmt, SQL_RESET_PARAMS);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - allocAndPrepStmt: DBXFreeStmt SQL_RESET_PARAMS failed rc=%d.\n", rc);
      return rc;
    }
  }
  // Set on reused handles too, so that an earlier search's limit does not linger. -1 is sent as 0,
  // because cast to unsigned it would become a huge number.
  DBXSetStmtOption(*hstmt, 0, timeLimit == -1 ? 0 : static_cast<SQLUINTEGER>(timeLimit));
  rc = DBXExtendedPrepare(*hstmt, (SQLCHAR*)sql, SQL_NTS, paramCount, 31, 0, nullptr, nullptr);
  if (!dbx_ok(rc))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - allocAndPrepStmt: DBXPrepareStmt() failed rc=%d Stmt=%s.\n", rc,
               traceText(sql));
  return rc;
}

// Reverses text by whole characters, filling buf from its end, so that the bytes within a
// multibyte character keep their order. "abc" puts a at 479, b at 478 and c at 477, which reads
// "cba". The new string is the caller's to free; on failure *out is null, and the code is 2 for a
// bad character or 90 for no memory.
int reverse_str(const char* text, char** out, int length) {
  if (!out) return 1;
  *out = nullptr;
  char buf[481];
  int room = length < 480 ? length : 480;
  int n = static_cast<int>(strlen(text));
  int used = 0;
  for (int i = 0; i < n;) {
    int l = char_len(text + i);
    if (l <= 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reverse_str: Bad UTF8 characters are found\n");
      return 2;
    }
    // Text beyond the room is cut at a character boundary: with 479 bytes used and a two-byte
    // character next, the result stays at 479.
    if (used + l > room) break;
    memcpy(buf + 480 - used - l, text + i, l);
    used += l;
    i += l;
  }
  char* r = static_cast<char*>(malloc(used + 1));
  if (!r) return 90;
  memcpy(r, buf + 480 - used, used);
  r[used] = 0;
  *out = r;
  return 0;
}

// Converts the value into v->converted and binds that buffer by address. v must therefore stay
// alive and not be bound again until the statement has run, since the next call frees the buffer.
int bindSearchParm(ValueStructure* v, SQLHSTMT hstmt, int paramNumber) {
  int rc = 0;
  free(v->converted);
  v->converted = nullptr;
  void* norm = str2syntaxvalue(v->value, static_cast<int>(v->syntaxFlags), &rc);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "bindSearchParm: %s not valid for syntax %d\n", v->value, v->syntaxFlags);
    free(norm);
    return rc;
  }
  v->converted = static_cast<char*>(norm);
  int dbx;
  if (v->syntaxFlags & (SYNTAX_INT | SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME)) {
    // syntaxFlags may carry more than one bit, so one syntax is picked in the order integer,
    // boolean, time, UTC time before the type lookups.
    int syntax = (v->syntaxFlags & SYNTAX_INT) ? 32 : (v->syntaxFlags & SYNTAX_BOOL) ? 64
                 : (v->syntaxFlags & SYNTAX_TIME) ? 128 : 256;
    dbx = DBXBindParameter(hstmt, paramNumber, SQL_PARAM_INPUT, syntax_map_ctype(syntax), syntax_map_sqltype(syntax), 0,
                           0, v->converted, 0, nullptr);
  } else {
    // Every character value: in the database's code page, reversed for a
    // reversed-value column.
    char* db = nullptr;
    int dblen = 0, allocated = 0;
    int len = static_cast<int>(strlen(v->converted));
    // The length includes the terminator, because the converted text is measured with strlen
    // afterwards.
    int crc = utf8toDB(v->converted, len + 1, &db, &dblen, &allocated);
    if (crc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bindSearchParm: utf8toDB() failed, rc=%d\n", crc);
      return crc;
    }
    if (allocated) {
      free(v->converted);
      v->converted = db;
    }
    if (v->reversed == 1) {
      char* rev = nullptr;
      crc = reverse_str(v->converted, &rev, 480);
      if (crc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bindSearchParm(): utf8toDB() failed, rc=%d\n", crc);
        return crc;
      }
      free(v->converted);
      v->converted = rev;
    }
    // Measured last, since both the code page conversion and the reversal, which cuts at 480
    // bytes, can change the length.
    v->convertedLen = static_cast<int>(strlen(v->converted));
    dbx = DBXBindParameter(hstmt, paramNumber, SQL_PARAM_INPUT, SQL_C_CHAR, v->cType ? v->cType : SQL_VARCHAR,
                           v->convertedLen, 0, v->converted, v->convertedLen, nullptr);
  }
  // A binding failure is returned as an LDAP code, while the conversion failures above return
  // their own codes unchanged.
  rc = dbx_to_ldap(dbx);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "bindSearchParams: rc=%d\n", rc);
  return rc;
}
