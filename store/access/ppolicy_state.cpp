// The password-policy state tables: one (EID, value) table per state
// attribute, read and written row by row on the request's pooled
// connection; the UTC time texts and their arithmetic; DN to EID.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_tables.h"
#include "store/access/ppolicy_sql.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"

const char* const PWD_ATTR_NAMES[PWD_ATTR_COUNT] = {"PWDFAILURETIME",       "PWDCHANGEDTIME",  "PWDRESET",
                                                    "PWDACCOUNTLOCKEDTIME", "PWDGRACEUSETIME", "PWDEXPIRATIONWARNED",
                                                    "PWDHISTORY",           "ORV-PWDACCOUNTLOCKED"};

namespace pwdsql {

enum { kIntParam = 0, kTimeParam = 1, kTextParam = 2 };

int resolve(const char* name, AttrTable* out) {
  asyntaxinfo* info = name ? attr_get_info(name) : nullptr;
  if (!info || !info->asi_value_column || !info->asi_value_column->col_name) return 92;
  if (!info->asi_table_name) return RDBM_LDAP_NO_MEMORY;
  out->info = info;
  out->table = rdbm_quoted_table(info);
  out->column = rdbm_quoted_column(info);
  const std::string trunc =
      info->asi_trunc_column && info->asi_trunc_column->col_name ? info->asi_trunc_column->col_name : "";
  out->trunc = trunc.empty() ? "" : rdbm_quoted(trunc);
  out->reversedTrunc = trunc.empty() ? "" : rdbm_quoted(("R" + trunc).substr(0, 24));
  // The names come from the schema: one that is no plain identifier never
  // reaches the SQL text.
  if (out->table.empty() || out->column.empty() || (!trunc.empty() && (out->trunc.empty() || out->reversedTrunc.empty())))
    return RDBM_LDAP_CONFIG_ERROR;
  return 0;
}

int result_of(int rc) {
  if (dbx_ok(rc)) return 0;
  if (rc == DBX_NO_DATA) return PWD_RESULT_NO_ROW;
  if (rc == DBX_NO_MEMORY) return RDBM_LDAP_NO_MEMORY;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXFetch failed\n");
  return RDBM_LDAP_CONFIG_ERROR;
}

Stmt::Stmt(_RDBMRequest* req, SQLHSTMT* kept) : kept_(kept) {
  if (kept_ && *kept_ != SQL_NULL_HSTMT) {
    h_ = *kept_;
    prepared_ = true;
    // The cursor was closed after the last use; bindings go now.
    DBXFreeStmt(h_, SQL_CLOSE);
    reset_hstmt(h_);
    return;
  }
  if (req && req->hdbc_entry && dbx_ok(DBXAllocStmt(req->hdbc_entry->hdbc, &h_))) {
    if (kept_) *kept_ = h_;
  } else {
    h_ = SQL_NULL_HSTMT;
  }
}

Stmt::~Stmt() {
  if (h_ == SQL_NULL_HSTMT) return;
  if (kept_) {
    DBXFreeStmt(h_, SQL_CLOSE);
  } else {
    DBXFreeStmt(h_, SQL_DROP);
  }
}

int Stmt::prepare(const std::string& text) {
  if (h_ == SQL_NULL_HSTMT) return DBX_ERROR;
  if (prepared_) return DBX_SUCCESS;
  int rc = DBXPrepare(h_, (SQLCHAR*)text.c_str(), SQL_NTS);
  if (!dbx_ok(rc) && kept_) {
    // A kept handle that failed its preparation is not kept.
    DBXFreeStmt(h_, SQL_DROP);
    *kept_ = h_ = SQL_NULL_HSTMT;
  }
  prepared_ = dbx_ok(rc);
  return rc;
}

void Stmt::addInt(long v) { params_.push_back(Param{kIntParam, static_cast<SQLINTEGER>(v), {}, {}, 0}); }
void Stmt::addTime(const TIMESTAMP_STRUCT& t) { params_.push_back(Param{kTimeParam, 0, t, {}, 0}); }
void Stmt::addText(const std::string& v) { params_.push_back(Param{kTextParam, 0, {}, v, SQL_NTS}); }

int Stmt::execute() {
  if (h_ == SQL_NULL_HSTMT) return DBX_ERROR;
  for (size_t i = 0; i < params_.size(); ++i) {
    Param& p = params_[i];
    const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
    int rc;
    if (p.kind == kIntParam) {
      rc = DBXBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p.i, 0, nullptr);
    } else if (p.kind == kTimeParam) {
      rc = DBXBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &p.t, 0, nullptr);
    } else {
      rc = DBXBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                            static_cast<SQLUINTEGER>(p.s.size() + 1), 0, (SQLPOINTER)p.s.c_str(),
                            static_cast<SQLINTEGER>(p.s.size() + 1), &p.ind);
    }
    if (!dbx_ok(rc)) return dropKeptAfter(rc);
  }
  return dropKeptAfter(DBXExecute(h_));
}

int Stmt::dropKeptAfter(int rc) {
  // A kept statement that failed is prepared afresh at its next use.
  if (kept_ && !dbx_ok(rc) && rc != DBX_NO_DATA) {
    DBXFreeStmt(h_, SQL_DROP);
    *kept_ = h_ = SQL_NULL_HSTMT;
  }
  return rc;
}

int Stmt::bindText(int col, char* buf, int size, SQLINTEGER* ind) {
  return DBXBindCol(h_, static_cast<SQLUSMALLINT>(col), SQL_C_CHAR, buf, size, ind);
}
int Stmt::bindInt(int col, SQLINTEGER* v, SQLINTEGER* ind) {
  return DBXBindCol(h_, static_cast<SQLUSMALLINT>(col), SQL_C_LONG, v, sizeof *v, ind);
}
int Stmt::bindTime(int col, TIMESTAMP_STRUCT* t, SQLINTEGER* ind) {
  return DBXBindCol(h_, static_cast<SQLUSMALLINT>(col), SQL_C_TYPE_TIMESTAMP, t, sizeof *t, ind);
}
int Stmt::fetch() { return dropKeptAfter(DBXFetch(h_)); }

pwdStmtStruct* kept(_RDBMRequest* req) {
  updateStruct* u = req && req->hdbc_entry ? req->hdbc_entry->updateInfo : nullptr;
  if (!u) return nullptr;
  if (!u->pwd_stmts) u->pwd_stmts = static_cast<pwdStmtStruct*>(calloc(1, sizeof(pwdStmtStruct)));
  return u->pwd_stmts;
}

TimeValue::TimeValue(const char* text) { ts = str2timestamp(text, 128, &rc); }
TimeValue::~TimeValue() { free(ts); }

const berval* first_value(const entry* e, const char* type) {
  attr* a = e ? attr_find(e, type, 0, nullptr) : nullptr;
  return a && a->a_vals && a->a_vals[0] ? a->a_vals[0] : nullptr;
}

int mod_value_count(const LDAPMod* m) {
  int n = 0;
  if (!m || !m->mod_bvalues) return 0;
  if (m->mod_op & LDAP_MOD_BVALUES) {
    while (m->mod_bvalues[n]) ++n;
  } else {
    while (m->mod_values[n]) ++n;
  }
  return n;
}

std::string mod_first(const LDAPMod* m, bool* has) {
  const bool any = mod_value_count(m) > 0;
  if (has) *has = any;
  if (!any) return std::string();
  if (m->mod_op & LDAP_MOD_BVALUES) {
    const berval* v = m->mod_bvalues[0];
    return std::string(v->bv_val ? v->bv_val : "", v->bv_len);
  }
  return m->mod_values[0];
}

bool mod_is_delete(const LDAPMod* m) { return (m->mod_op & ~LDAP_MOD_BVALUES) == LDAP_MOD_DELETE; }
bool mod_is_replace(const LDAPMod* m) { return (m->mod_op & ~LDAP_MOD_BVALUES) == LDAP_MOD_REPLACE; }
bool mod_is_add(const LDAPMod* m) { return (m->mod_op & ~LDAP_MOD_BVALUES) == LDAP_MOD_ADD; }

const berval* new_password(const LDAPMod* mods) {
  const berval* out = nullptr;
  for (const LDAPMod* m = mods; m; m = m->mod_next) {
    if (!m->mod_type || strcasecmp(m->mod_type, "USERPASSWORD") != 0) continue;
    if (mod_is_delete(m)) continue;
    // A later add or replace without values leaves no new password.
    out = nullptr;
    if (mod_value_count(m) > 0 && (m->mod_op & LDAP_MOD_BVALUES)) out = m->mod_bvalues[0];
    if (mod_value_count(m) > 0 && !(m->mod_op & LDAP_MOD_BVALUES)) {
      static thread_local berval v;
      v.bv_val = m->mod_values[0];
      v.bv_len = strlen(m->mod_values[0]);
      out = &v;
    }
  }
  return out;
}

bool same_dn(const char* a, const char* b) {
  if (!a || !b) return false;
  ldap_escDN* na = dn_normalize_esc(a);
  ldap_escDN* nb = dn_normalize_esc(b);
  bool same = false;
  if (na && nb && !na->errcode && !nb->errcode && na->ndn && nb->ndn)
    same = strcasecmp(na->ndn, nb->ndn) == 0;
  else
    same = strcasecmp(a, b) == 0;
  free_ldap_escDN(&na);
  free_ldap_escDN(&nb);
  return same;
}

const char* requester_dn(const _RDBMRequest* req) {
  const char* dn = req && req->op ? req->op->o_dn : nullptr;
  return dn && *dn ? dn : nullptr;
}

}  // namespace pwdsql

using pwdsql::AttrTable;
using pwdsql::result_of;
using pwdsql::Stmt;

void free_pwdStmt_handles(pwdStmtStruct* s) {
  if (!s) return;
  for (SQLHSTMT& st : s->remove_all) drop_stmt(st);
  drop_stmt(s->reset_query);
  drop_stmt(s->lock_query);
}

void free_pwdStmtStruct(pwdStmtStruct* s) {
  free_pwdStmt_handles(s);
  free(s);
}

int pwd_request_connection(_RDBMRequest* req) {
  if (!req || !req->be) return RDBM_LDAP_OTHER;
  if (req->hdbc_entry) return 0;
  rdbminfo* ri = rdbm_info(req->be);
  if (!ri || !ri->connections) return RDBM_LDAP_OTHER;
  req->hdbc_entry = getODBCConnectionForConnection(ri, req->conn, 0);
  return req->hdbc_entry ? 0 : RDBM_LDAP_OTHER;
}

namespace {

// The table of attr with the request's connection ready. 0 or a code.
int start(_RDBMRequest* req, const char* attr, AttrTable* t) {
  if (pwd_request_connection(req)) return RDBM_LDAP_OTHER;
  return pwdsql::resolve(attr, t);
}

// The first row of a one-column query of the entry into the bound
// column. 0, 94 no row, or a code.
int first_row(Stmt& s) {
  int rc = s.execute();
  if (!dbx_ok(rc)) return result_of(rc);
  rc = s.fetch();
  if (rc == DBX_NO_DATA) return PWD_RESULT_NO_ROW;
  return result_of(rc);
}

}  // namespace

int pwdGetTimeAttribute(_RDBMRequest* req, unsigned long eid, TIMESTAMP_STRUCT* out, const char* attr) {
  AttrTable t;
  if (int rc = start(req, attr, &t)) return rc;
  Stmt s(req);
  int rc = s.prepare("SELECT " + t.column + " FROM " + t.table + " WHERE EID = ? FOR FETCH ONLY");
  if (!dbx_ok(rc)) return result_of(rc);
  SQLINTEGER ind = 0;
  s.addInt(static_cast<long>(eid));
  s.bindTime(1, out, &ind);
  return first_row(s);
}

int pwdGetTimeAttributeString(_RDBMRequest* req, unsigned long eid, char* buf, SQLINTEGER* len, const char* attr) {
  AttrTable t;
  if (int rc = start(req, attr, &t)) return rc;
  Stmt s(req);
  int rc = s.prepare("SELECT " + t.column + " FROM " + t.table + " WHERE EID = ? FOR FETCH ONLY");
  if (!dbx_ok(rc)) return result_of(rc);
  s.addInt(static_cast<long>(eid));
  s.bindText(1, buf, PWD_TIME_TEXT_BUF, len);
  return first_row(s);
}

int pwdsql::read_values(_RDBMRequest* req, unsigned long eid, const char* attr, const TIMESTAMP_STRUCT* olderThan,
                        char** values, int* count, long* lengths, int capacity, int form) {
  if (!values || !count || capacity < 0) return RDBM_LDAP_OTHER;
  *count = 0;
  values[0] = nullptr;
  AttrTable t;
  if (int rc = start(req, attr, &t)) return rc;
  Stmt s(req);
  std::string sql = "SELECT " + t.column + " FROM " + t.table + " WHERE EID = ?";
  if (olderThan) sql += " AND " + t.column + " < ?";
  int rc = s.prepare(sql);
  if (!dbx_ok(rc)) return result_of(rc);
  s.addInt(static_cast<long>(eid));
  if (olderThan) s.addTime(*olderThan);
  std::vector<char> buf(PWD_VALUE_BUF + 1);
  SQLINTEGER ind = 0;
  s.bindText(1, buf.data(), PWD_VALUE_BUF, &ind);
  rc = s.execute();
  if (!dbx_ok(rc)) return result_of(rc);
  rc = s.fetch();
  if (rc == DBX_NO_DATA) return PWD_RESULT_NO_ROW;
  int n = 0;
  while (fetched(rc) && n < capacity) {
    size_t len = strnlen(buf.data(), PWD_VALUE_BUF);
    if (form == kHistoryValue) {
      // A history value's extent is its length field, never a separator.
      const int full = pwdGetHistoryLength(buf.data());
      if (full >= 0) len = static_cast<size_t>(full);
    }
    char* v = static_cast<char*>(malloc(len + 1));
    if (!v) {
      for (int i = 0; i < n; ++i) free(values[i]);
      values[0] = nullptr;
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "No Memory\n");
      return RDBM_LDAP_NO_MEMORY;
    }
    memcpy(v, buf.data(), len);
    v[len] = 0;
    if (form == kGeneralizedTime) removeDashesFromTimeFormat(v, nullptr, nullptr);
    if (lengths) lengths[n] = ind >= 0 ? static_cast<long>(ind) : static_cast<long>(len);
    values[n++] = v;
    rc = s.fetch();
  }
  values[n] = nullptr;
  *count = n;
  return 0;
}

int pwdGetMultipleTimeAttributeStrings(_RDBMRequest* req, unsigned long eid, const char* attr, char** values,
                                       int* count, int older, TIMESTAMP_STRUCT* limit, int capacity) {
  if (older && !limit) return RDBM_LDAP_OTHER;
  return pwdsql::read_values(req, eid, attr, older ? limit : nullptr, values, count, nullptr, capacity,
                             pwdsql::kGeneralizedTime);
}

namespace {

int set_time(_RDBMRequest* req, unsigned long eid, const char* attr, const char* time, int mode, bool fallback) {
  AttrTable t;
  if (int rc = start(req, attr, &t)) return rc;
  pwdsql::TimeValue tv(time);
  if (!tv.ts) return tv.rc ? tv.rc : RDBM_LDAP_OTHER;
  Stmt s(req);
  int rc;
  if (mode == PWD_TS_INSERT) {
    rc = s.prepare("INSERT INTO " + t.table + " (EID, " + t.column + ") VALUES (?, ?)");
    s.addInt(static_cast<long>(eid));
    s.addTime(*tv.ts);
  } else {
    rc = s.prepare("UPDATE " + t.table + " SET " + t.column + "=? WHERE EID=?");
    s.addTime(*tv.ts);
    s.addInt(static_cast<long>(eid));
  }
  if (!dbx_ok(rc)) return result_of(rc);
  rc = result_of(s.execute());
  if (rc == PWD_RESULT_NO_ROW && fallback && mode == PWD_TS_UPDATE_OR_INSERT)
    return set_time(req, eid, attr, time, PWD_TS_INSERT, false);
  return rc;
}

}  // namespace

int pwdSetTimeStamp(_RDBMRequest* req, unsigned long eid, const char* attr, const char* time, int mode) {
  return set_time(req, eid, attr, time, mode, true);
}

int pwdSetTimeStampInternal(_RDBMRequest* req, unsigned long eid, const char* attr, const char* time, int mode) {
  return set_time(req, eid, attr, time, mode, false);
}

int pwdGetNumberofAttributes(_RDBMRequest* req, unsigned long eid, int* count, const char* attr, int mode,
                             TIMESTAMP_STRUCT* limit) {
  if (!count || (mode && !limit)) return RDBM_LDAP_OTHER;
  *count = 0;
  AttrTable t;
  if (int rc = start(req, attr, &t)) return rc;
  std::string sql = "SELECT COUNT(*) FROM " + t.table + " WHERE EID = ?";
  if (mode > 0) sql += " AND " + t.column + " > ?";
  if (mode < 0) sql += " AND " + t.column + " < ?";
  Stmt s(req);
  int rc = s.prepare(sql);
  if (!dbx_ok(rc)) return result_of(rc);
  s.addInt(static_cast<long>(eid));
  if (mode) s.addTime(*limit);
  SQLINTEGER n = 0, ind = 0;
  s.bindInt(1, &n, &ind);
  rc = first_row(s);
  if (rc == 0) *count = n;
  return rc == PWD_RESULT_NO_ROW ? 0 : rc;
}

int pwdRemoveTimes(_RDBMRequest* req, unsigned long eid, int index, int mode, TIMESTAMP_STRUCT* time) {
  if (index < 0 || index >= PWD_ATTR_COUNT) return 92;
  if (mode && !time) return RDBM_LDAP_OTHER;
  AttrTable t;
  if (int rc = start(req, PWD_ATTR_NAMES[index], &t)) return rc;
  if (mode == 0) {
    pwdStmtStruct* k = pwdsql::kept(req);
    if (!k) return RDBM_LDAP_NO_MEMORY;
    Stmt s(req, &k->remove_all[index]);
    int rc = s.prepare("DELETE FROM " + t.table + " WHERE EID = ?");
    if (!dbx_ok(rc)) return result_of(rc);
    s.addInt(static_cast<long>(eid));
    return result_of(s.execute());
  }
  Stmt s(req);
  int rc = s.prepare("DELETE FROM " + t.table + " WHERE EID = ? AND " + t.column + (mode < 0 ? " < ?" : " = ?"));
  if (!dbx_ok(rc)) return result_of(rc);
  s.addInt(static_cast<long>(eid));
  s.addTime(*time);
  return result_of(s.execute());
}

namespace {

int flag_query(_RDBMRequest* req, unsigned long eid, int* value, int index) {
  if (!value) return RDBM_LDAP_OTHER;
  *value = 0;
  AttrTable t;
  if (int rc = start(req, PWD_ATTR_NAMES[index], &t)) return rc;
  pwdStmtStruct* k = pwdsql::kept(req);
  if (!k) return RDBM_LDAP_NO_MEMORY;
  Stmt s(req, index == PWD_IDX_RESET ? &k->reset_query : &k->lock_query);
  int rc = s.prepare("SELECT " + t.column + " FROM " + t.table + " WHERE EID = ? FOR FETCH ONLY");
  if (!dbx_ok(rc)) return result_of(rc);
  s.addInt(static_cast<long>(eid));
  SQLINTEGER v = 0, ind = 0;
  s.bindInt(1, &v, &ind);
  rc = first_row(s);
  if (rc == 0) *value = v;
  return rc;
}

int flag_set(_RDBMRequest* req, unsigned long eid, int value, int index) {
  AttrTable t;
  if (int rc = start(req, PWD_ATTR_NAMES[index], &t)) return rc;
  Stmt s(req);
  int rc = s.prepare("INSERT INTO " + t.table + " (EID, " + t.column + ") VALUES (?, ?)");
  if (!dbx_ok(rc)) return result_of(rc);
  s.addInt(static_cast<long>(eid));
  s.addInt(value);
  rc = s.execute();
  return dbx_ok(rc) ? 0 : (result_of(rc), RDBM_LDAP_CONFIG_ERROR);
}

}  // namespace

int pwdIsPasswordResetOn(_RDBMRequest* req, unsigned long eid, int* value) {
  return flag_query(req, eid, value, PWD_IDX_RESET);
}

int pwdIsAccountLockedOn(_RDBMRequest* req, unsigned long eid, int* value) {
  return flag_query(req, eid, value, PWD_IDX_ADMINLOCK);
}

int pwdSetPasswordResetOn(_RDBMRequest* req, unsigned long eid, int value) {
  return flag_set(req, eid, value, PWD_IDX_RESET);
}

int pwdSetAccountLockedOn(_RDBMRequest* req, unsigned long eid) { return flag_set(req, eid, 1, PWD_IDX_ADMINLOCK); }

int pwdGetEIDFromDN(const char* ndn, _RDBMRequest* req, unsigned long* eid) {
  if (!eid) return RDBM_LDAP_OTHER;
  *eid = 0;
  if (!ndn || !*ndn || strcasecmp(ndn, "CN=ANYBODY") == 0) return PWD_RESULT_NO_ROW;
  uint32_t id = 0;
  int rc = dn_cache_map_eid(ndn, &id, nullptr, req);
  if (rc == 0) {
    *eid = id;
    return 0;
  }
  return rc == 32 ? PWD_RESULT_NO_ROW : rc;
}

int pwdCheckForChangedTime(_Backend* be, const char* dn, _RDBMRequest* req, const char* time) {
  (void)be;
  ldap_escDN* n = dn_normalize_esc(dn);
  if (!n) return RDBM_LDAP_NO_MEMORY;
  if (n->errcode) {
    int rc = n->errcode;
    free_ldap_escDN(&n);
    return rc;
  }
  std::string ndn = n->ndn ? n->ndn : "";
  free_ldap_escDN(&n);
  unsigned long eid = 0;
  int rc = pwdGetEIDFromDN(ndn.c_str(), req, &eid);
  if (rc) return rc;
  if (eid == 0) return 0;
  TIMESTAMP_STRUCT ts{};
  rc = pwdGetTimeAttribute(req, eid, &ts, "PWDCHANGEDTIME");
  if (rc == PWD_RESULT_NO_ROW) return pwdSetTimeStamp(req, eid, "PWDCHANGEDTIME", time, PWD_TS_INSERT);
  return rc;
}

int pwdGetCurrentTime(char* buf, TIMESTAMP_STRUCT** out, int offset) {
  if (!buf) return 1;
  time_t now = ::time(nullptr) + offset;
  struct tm tm;
  if (!gmtime_r(&now, &tm)) return 1;
  int n = snprintf(buf, PWD_TIME_BUF, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n != 15) return 1;
  if (!out) return 0;
  int rc = 0;
  *out = str2timestamp(buf, 128, &rc);
  return *out ? 0 : (rc ? rc : 1);
}

int pwdGetTimeDifference(const TIMESTAMP_STRUCT* first, const TIMESTAMP_STRUCT* second, long* seconds) {
  if (!first || !second || !seconds) return RDBM_LDAP_OTHER;
  auto secs = [](const TIMESTAMP_STRUCT* t) {
    struct tm tm {};
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    // Both stamps are UTC: read them as UTC, so that no zone or daylight
    // saving rule enters the difference.
    return timegm(&tm);
  };
  const time_t a = secs(first), b = secs(second);
  *seconds = static_cast<long>(a - b);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "pwdGetTimeDifference: first_t = %ld, second_t = %ld, difftime = %ld\n",
             static_cast<long>(a), static_cast<long>(b), *seconds);
  return 0;
}

int isLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }
