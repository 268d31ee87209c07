// table_stmt.h - a statement of the table code's own: allocated on a
// connection, dropped when it goes out of scope, with the text's values
// bound as character parameters.
#ifndef WEV_STORE_CORE_TABLE_STMT_H
#define WEV_STORE_CORE_TABLE_STMT_H

#include <string>
#include <vector>

#include "store/core/include/dbx.h"

namespace rdbm_tables {

class Stmt {
 public:
  explicit Stmt(SQLHDBC hdbc) { rc_ = DBXAllocStmt(hdbc, &h_); }
  ~Stmt() {
    if (h_ != SQL_NULL_HSTMT) DBXFreeStmt(h_, SQL_DROP);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return dbx_ok(rc_); }
  int rc() const { return rc_; }
  SQLHSTMT h() const { return h_; }

  // Prepares text, binds values (character data, in order) and runs it.
  int run(const std::string& text, const std::vector<std::string>& values = {}) {
    vals_ = values;
    lens_.assign(vals_.size(), SQL_NTS);
    if (vals_.empty()) return rc_ = DBXExecDirect(h_, (SQLCHAR*)text.c_str(), SQL_NTS);
    rc_ = DBXPrepare(h_, (SQLCHAR*)text.c_str(), SQL_NTS);
    if (!dbx_ok(rc_)) return rc_;
    for (size_t i = 0; i < vals_.size(); ++i) {
      rc_ = DBXBindParameter(h_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             static_cast<SQLUINTEGER>(vals_[i].size() + 1), 0, (SQLPOINTER)vals_[i].c_str(),
                             static_cast<SQLINTEGER>(vals_[i].size() + 1), &lens_[i]);
      if (!dbx_ok(rc_)) return rc_;
    }
    return rc_ = DBXExecute(h_);
  }
  int bindText(SQLUSMALLINT col, char* buf, int size, SQLINTEGER* ind) {
    return rc_ = DBXBindCol(h_, col, SQL_C_CHAR, buf, size, ind);
  }
  int fetch() { return rc_ = DBXFetch(h_); }
  int close() { return rc_ = DBXFreeStmt(h_, SQL_CLOSE); }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
  int rc_ = DBX_SUCCESS;
  std::vector<std::string> vals_;
  std::vector<SQLINTEGER> lens_;
};

// Looks a name up in a catalog view (NAME, TBCREATOR, TBNAME): 1 found,
// 0 not there, mismatch when a row of another spelling came back, else the
// failing call's DBX code.
int catalog_name_found(SQLHDBC hdbc, const char* view, const char* name, const char* creator, const char* table,
                       int mismatch);

inline bool fetched(int rc) { return rc == DBX_SUCCESS || rc == DBX_SUCCESS_WITH_INFO; }

}  // namespace rdbm_tables

#endif
