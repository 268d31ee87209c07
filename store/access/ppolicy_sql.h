// ppolicy_sql.h - what the password-policy files share: the table and
// column of a state attribute, one statement with its bound values, the
// mapping of SQL-layer codes, and small entry and modification helpers.
#ifndef WEV_STORE_ACCESS_PPOLICY_SQL_H
#define WEV_STORE_ACCESS_PPOLICY_SQL_H

#include <string>
#include <vector>

#include "store/access/include/ppolicy.h"
#include "store/core/include/dbx.h"

namespace pwdsql {

// The table of a state attribute as the schema names it, every name
// quoted for the SQL text.
struct AttrTable {
  asyntaxinfo* info = nullptr;
  std::string table, column, trunc, reversedTrunc;
};
// 0, 92 (unknown), 90 (no table name), 80 (a name that cannot be quoted).
int resolve(const char* name, AttrTable* out);

// SQL-layer code to the policy's result: 0, 94 no row, 90, else 80.
int result_of(int dbxrc);

// One statement: on a handle of its own (dropped at the end) or on a kept
// handle of the connection (closed, unbound and reset before each use).
class Stmt {
 public:
  Stmt(_RDBMRequest* req, SQLHSTMT* kept = nullptr);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Prepares text (or re-uses the kept handle's preparation). DBX code.
  int prepare(const std::string& text);
  // Parameters, bound in the order added; the values are kept here.
  void addInt(long v);
  void addTime(const TIMESTAMP_STRUCT& t);
  void addText(const std::string& v);
  int execute();  // binds and runs; DBX code
  // Result columns.
  int bindText(int col, char* buf, int size, SQLINTEGER* ind);
  int bindInt(int col, SQLINTEGER* v, SQLINTEGER* ind);
  int bindTime(int col, TIMESTAMP_STRUCT* t, SQLINTEGER* ind);
  int fetch();
  SQLHSTMT h() const { return h_; }

 private:
  struct Param {
    int kind;
    SQLINTEGER i;
    TIMESTAMP_STRUCT t;
    std::string s;
    SQLINTEGER ind;
  };
  int dropKeptAfter(int rc);
  SQLHSTMT h_ = SQL_NULL_HSTMT;
  SQLHSTMT* kept_;
  bool prepared_ = false;
  std::vector<Param> params_;
};

inline bool fetched(int rc) { return rc == DBX_SUCCESS || rc == DBX_SUCCESS_WITH_INFO; }

// The connection's kept statements (made on first use), or null.
pwdStmtStruct* kept(_RDBMRequest* req);

// An allocated TIMESTAMP_STRUCT of a generalized time text, freed at the
// end of scope. rc is str2timestamp's code when it fails.
struct TimeValue {
  TIMESTAMP_STRUCT* ts = nullptr;
  int rc = 0;
  explicit TimeValue(const char* text);
  ~TimeValue();
  TimeValue(const TimeValue&) = delete;
  TimeValue& operator=(const TimeValue&) = delete;
};

// Reads every value of a state attribute of eid (those earlier than
// olderThan when given) into values, at most capacity of them, null after
// the last; each allocated. form: how a value is taken.
enum { kText = 0, kHistoryValue = 1, kGeneralizedTime = 2 };
int read_values(_RDBMRequest* req, unsigned long eid, const char* attr, const TIMESTAMP_STRUCT* olderThan,
                char** values, int* count, long* lengths, int capacity, int form);

// Entry and modification helpers.
// The first value of type in e (or null) and its length.
const berval* first_value(const entry* e, const char* type);
// The first value of a modification as text (empty when it has none);
// has is set when it has one.
std::string mod_first(const LDAPMod* m, bool* has = nullptr);
int mod_value_count(const LDAPMod* m);
bool mod_is_delete(const LDAPMod* m);
bool mod_is_replace(const LDAPMod* m);
bool mod_is_add(const LDAPMod* m);
// The last add or replace of userPassword with a value; null when the
// modifications set none.
const berval* new_password(const LDAPMod* mods);
// Case-insensitive comparison of two DNs after normalisation.
bool same_dn(const char* a, const char* b);
// The requester's bound DN of the request (null when anonymous).
const char* requester_dn(const _RDBMRequest* req);

}  // namespace pwdsql

#endif
