/*
 * xlat_filter.h - LDAP search filters as SQL over the attribute tables,
 * the statements that apply scope and sort around them, and the binding
 * of their values.
 *
 * Every attribute type has a table of its own (EID and value columns), so
 * a simple filter becomes one sub-select over that table; AND becomes
 * INTERSECT, OR UNION, NOT a NOT IN over the entry table or a correlated
 * NOT EXISTS. The SQL text never holds a filter value: each value is a
 * parameter, kept in order in the record's value list and bound with
 * bindSearchParm.
 */
#ifndef WEV_STORE_SEARCH_XLAT_FILTER_H
#define WEV_STORE_SEARCH_XLAT_FILTER_H

#include <stdbool.h>

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// One value to bind, in the order of the parameter markers.
struct ValueStructure {
  ValueStructure* next;
  char* value;            // escaped text ("%" for wildcards)
  unsigned syntaxFlags;   // the attribute's syntax bits, 1 for a language tag
  char* converted;        // the bound bytes, once bound
  int convertedLen;
  int reversed;           // bound reversed (reversed-value column)
  short cType;
};

// A table taking part in the sort statement (alias "A" + aliasIndex).
struct _expression_struct {
  char* tableName;
  char* aliasIndex;
  int usageCount;
  char* usageText;
  char present;  // a presence test guarantees a row in this table
};

// The attribute types a filter touches, each once, newest first.
struct xlat_attr {
  char* name;  // canonical name
  asyntaxinfo* info;
  xlat_attr* next;
  int langTag;  // a description of it carried a language tag (translation only)
};

enum { XLAT_MAX_EXPRS = 100 };

struct xlat_filter_data {
  int filterType;
  int rc;
  int scope;
  const char* entryTable;
  unsigned exprSize;
  char* expression;
  xlat_attr* attrs;
  ValueStructure* values;
  unsigned syntaxFlags;
  // The current attribute's table and columns, quoted for the SQL text.
  char* tableName;
  char* column;
  char* truncColumn;
  char* reversedColumn;  // of the column conditions go to
  int objectclassColumn;
  unsigned short columnLength;
  short truncLength;
  int matchIndicator;
  short cType;
  char baseEid[12];
  _SortKey** sortKeys;
  int exprCount;
  _expression_struct exprs[XLAT_MAX_EXPRS];
  char* langTag;
  char* tableList;
  const char* currentType;  // attribute description being translated
  // Where the expression and the value list end, so that a long filter
  // grows them in linear time.
  size_t exprLen;
  ValueStructure** valuesTail;
  unsigned valueCount;
  // Why the filter was refused (rc 53), for the client; static text.
  const char* rcText;
};

// The most values one translated filter binds: the database library reads
// a prepared statement's parameter description only up to about 7,500
// parameters, and the statements add a few of their own.
enum { XLAT_MAX_VALUES = 7000 };

xlat_filter_data* rdbm_newXlatFilter(rdbminfo* ri);
void rdbm_deleteXlatFilter(xlat_filter_data* x);
void rdbm_setBaseEID(xlat_filter_data* x, unsigned long eid);
void rdbm_setSearchScope(xlat_filter_data* x, int scope);
void rdbm_setSortKeyList(xlat_filter_data* x, _SortKey** keys);
_SortKey** rdbm_getSortKeyList(xlat_filter_data* x);
const char* rdbm_getExpression(xlat_filter_data* x);
ValueStructure* rdbm_getValues(xlat_filter_data* x);
xlat_attr* rdbm_getAttributes(xlat_filter_data* x);
_expression_struct* rdbm_getExpressionStruct(xlat_filter_data* x);
int rdbm_getTableCount(xlat_filter_data* x);
const char* rdbm_getTableList(xlat_filter_data* x);

// Translates f into the record's expression and values. An LDAP code; on
// failure the expression is empty.
int rdbm_xlatFilter(xlat_filter_data* x, filter* f);
// The attribute types of the simple components of f (caller frees with
// xlat_free_attrs).
xlat_attr* rdbm_getFilterAttributes(filter* f, bool* hasLangTag, bool* usesObjectclass);
void xlat_free_attrs(xlat_attr* list);
// The sort-key part of a filter-cache key, new text, or null without keys.
int buildSortKeyString(_SortKey** keys, char** out);

// The truncated column filters and sorts use, or null: a reversed-syntax
// table keeps only the value and its reversal, whatever its length.
const dbcolumn* xlat_trunc_column(const asyntaxinfo* info);

// Test hooks: re-read OC_ALIAS and USE_OLD_SQL at the next translation.
void xlat_reset_env_switches();

// ---- Statements (new text, freed with free(); null on failure) ----
char* generateStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable);
char* generateSortStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable);
// The unsorted statement's identifiers with their entries' rows: text
// (for the first `withText` rows only, null after), EID, size and the two
// time stamps, as the entry cache reads them.
char* generateEntryRowsStatement(xlat_filter_data* x, int scope, const char* entryTable, const char* descTable,
                                 int withText);
char* genAliasStmt(int* rc, const char* entryTable, int scope, const char* descTable, rdbminfo* ri);

int allocAndPrepStmt(const char* sql, SQLHSTMT* hstmt, int paramCount, SQLHDBC hdbc, int setOption9, int resetParams,
                     int timeLimit);
int bindSearchParm(ValueStructure* v, SQLHSTMT hstmt, int paramNumber);
int reverse_str(const char* text, char** out, int length);

#endif
