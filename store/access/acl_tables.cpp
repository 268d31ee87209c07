// The six access-control tables: keys, writers, readers and their creation.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/host_connection.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_tables.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"

// The statements prepared per call, one handle slot each.
enum PerCall {
  PC_DELETE_DN,  // [kind]: ACL, owner
  PC_DELETE_DN_OWNER,
  PC_BLANK,
  PC_BLANK_OWNER,
  PC_REMOVE_ALL_DN,
  PC_REMOVE_ALL_DN_OWNER,
  PC_MODRDN,
  PC_MODRDN_OWNER,
  PC_REMOVE_EID,
  PC_FLAG_WRITE,
  PC_CHECK_PROP,
  PC_OWNER_INSERT,
  PC_DESCENDANTS,
  PC_PARENT,
  PC_COUNT
};

struct aclStmtStruct {
  // Kept prepared.
  SQLHSTMT perm_insert;
  SQLHSTMT src_insert;
  SQLHSTMT src_select;
  SQLHSTMT acl_select;
  SQLHSTMT filter_select;
  SQLHSTMT owner_select;
  SQLHSTMT per_call[PC_COUNT];
  // ACLPERM insert.
  SQLINTEGER p_dntype, p_perms, p_deny, p_eid, p_class;
  char* p_attrname;  // ACL_KEY_MAX + 1, allocated on first use
  SQLINTEGER p_attrname_ind;
  char* p_filter;
  SQLINTEGER p_filter_ind;
  char dn[ACL_DN_MAX + 1];
  SQLINTEGER dn_ind;
  char key[ACL_KEY_MAX + 1];
  SQLINTEGER key_ind;
  // SRC insert.
  SQLINTEGER s_eid, s_ownsrc, s_aclsrc, s_acltype;
  // Readers: parameter and result columns.
  SQLINTEGER r_eid;
  SQLINTEGER r_prop, r_dntype, r_class, r_perms, r_deny, r_ownsrc, r_aclsrc, r_acltype;
  SQLINTEGER r_ind[9];
  char* r_attrname;  // ACL_KEY_MAX + 1
  SQLINTEGER r_attrname_ind;
  char* r_filter;
  SQLINTEGER r_filter_ind;
  char r_dn[ACL_DN_MAX + 1];
  SQLINTEGER r_dn_ind;
};

void free_aclStmtStruct(aclStmtStruct* s) {
  if (!s) return;
  for (SQLHSTMT* h : {&s->perm_insert, &s->src_insert, &s->src_select, &s->acl_select, &s->filter_select,
                      &s->owner_select})
    drop_stmt(*h);
  for (SQLHSTMT& h : s->per_call) drop_stmt(h);
  free(s->p_attrname);
  free(s->p_filter);
  free(s->r_attrname);
  free(s->r_filter);
  free(s);
}

namespace {

const char* tableOf(int selector) {
  switch (selector) {
    case ACL_TABLE_ACLPROP: return "ACLPROP";
    case ACL_TABLE_ACLPERM: return "ACLPERM";
    case ACL_TABLE_OWNERPROP: return "OWNERPROP";
    case ACL_TABLE_ENTRYOWNER: return "ENTRYOWNER";
    case ACL_TABLE_SRC: return "SRC";
    case ACL_TABLE_ACLINHERIT: return "ACLINHERIT";
    default: return nullptr;
  }
}

std::string table(const rdbminfo* ri, int selector) {
  char buf[RDBM_SYS_TABLE_LEN + 16];
  return acl_table_name(ri, selector, buf, sizeof buf) == 0 ? buf : "";
}

std::string format(const char* fmt, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

aclStmtStruct* stmts(connection_entry* ce) {
  if (!ce) return nullptr;
  if (!ce->aclStmts) {
    aclStmtStruct* s = static_cast<aclStmtStruct*>(calloc(1, sizeof(aclStmtStruct)));
    if (!s) return nullptr;
    s->p_attrname = static_cast<char*>(calloc(1, ACL_KEY_MAX + 1));
    s->p_filter = static_cast<char*>(calloc(1, ACL_KEY_MAX + 1));
    s->r_attrname = static_cast<char*>(calloc(1, ACL_KEY_MAX + 1));
    s->r_filter = static_cast<char*>(calloc(1, ACL_KEY_MAX + 1));
    if (!s->p_attrname || !s->p_filter || !s->r_attrname || !s->r_filter) {
      free_aclStmtStruct(s);
      return nullptr;
    }
    ce->aclStmts = s;
  }
  return ce->aclStmts;
}

// LDAP code of a statement whose "no row" is a success.
int toLdapNoDataOk(int rc) { return rc == DBX_NO_DATA ? 0 : dbx_to_ldap(rc); }

// One parameter of a statement prepared per call.
struct Param {
  bool isInt;
  const SQLINTEGER* i;
  const char* s;  // null binds the null-data indicator
};
Param P(const SQLINTEGER& v) { return {true, &v, nullptr}; }
Param P(const char* s) { return {false, nullptr, s}; }

int bindInt(SQLHSTMT st, int n, SQLINTEGER* v) {
  return DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0, nullptr);
}
int bindText(SQLHSTMT st, int n, char* s, int cap, SQLINTEGER* ind) {
  return DBXBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, cap, 0, s, cap + 1, ind);
}

// Runs a statement prepared per call in its slot: the handle is reused
// after a reset, the parameters bound to the caller's values; fetch, when
// given, reads the rows. The cursor is closed, the handle stays. A DBX code.
template <typename Fetch>
int perCall(connection_entry* ce, SQLHSTMT& slot, const std::string& sql, std::initializer_list<Param> params,
            Fetch fetch) {
  int rc;
  if (slot != SQL_NULL_HSTMT) {
    rc = reset_hstmt(slot);
    if (!dbx_ok(rc)) return rc;
  } else {
    rc = DBXAllocStmt(ce->hdbc, &slot);
    if (!dbx_ok(rc)) {
      slot = SQL_NULL_HSTMT;
      return rc;
    }
  }
  SQLINTEGER inds[16];
  int n = 0;
  for (const Param& p : params) {
    if (p.isInt) {
      rc = bindInt(slot, n + 1, const_cast<SQLINTEGER*>(p.i));
    } else {
      inds[n] = p.s ? SQL_NTS : SQL_NULL_DATA;
      rc = bindText(slot, n + 1, const_cast<char*>(p.s ? p.s : ""), ACL_DN_MAX, &inds[n]);
    }
    if (!dbx_ok(rc)) return rc;
    ++n;
  }
  rc = DBXPrepare(slot, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXExecute(slot);
  if (dbx_ok(rc)) rc = fetch(slot);
  DBXFreeStmt(slot, SQL_CLOSE);
  return rc;
}
int perCall(connection_entry* ce, SQLHSTMT& slot, const std::string& sql, std::initializer_list<Param> params) {
  return perCall(ce, slot, sql, params, [](SQLHSTMT) { return DBX_SUCCESS; });
}

// Makes a kept-prepared statement ready in its slot: allocated, parameters
// bound (bind), prepared, columns bound (cols). A failure drops the handle
// so that the next use prepares again.
template <typename Bind, typename Cols>
int keepPrepared(connection_entry* ce, SQLHSTMT& slot, const std::string& sql, Bind bind, Cols cols) {
  if (slot != SQL_NULL_HSTMT) return DBX_SUCCESS;
  int rc = DBXAllocStmt(ce->hdbc, &slot);
  if (dbx_ok(rc)) rc = bind(slot);
  if (dbx_ok(rc)) rc = DBXPrepare(slot, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (dbx_ok(rc)) rc = cols(slot);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - preparing \"%s\" failed rc=%d\n", sql.c_str(), rc);
    drop_stmt(slot);
  }
  return rc;
}
int noCols(SQLHSTMT) { return DBX_SUCCESS; }

// The request's connection, taking one from the pool when it has none
// (*taken then set). Null when none is available.
connection_entry* requestConnection(_RDBMRequest* req, bool* taken) {
  if (taken) *taken = false;
  if (!req) return nullptr;
  if (req->hdbc_entry) return req->hdbc_entry;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Entering getODBCConnectionForConnection\n");
  connection_entry* ce = getODBCConnectionForThread(rdbm_info(req->be), 0);
  if (!ce) return nullptr;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "getODBCConnectionForConnection: using hdbc=0x%x\n", ce->hdbc);
  req->hdbc_entry = ce;
  if (req->conn) req->conn->hdbc_entry = ce;
  if (taken) *taken = true;
  return ce;
}

// The key of dn with its allocation flag, released at scope end.
struct Key {
  char* key = nullptr;
  int len = 0;
  int allocated = 0;
  int rc;
  explicit Key(const char* dn) { rc = getDnTrunc(dn, &key, &len, &allocated); }
  ~Key() { freeDnTrunc(key, allocated); }
};

bool isAclKind(int kind) { return (kind & ACL_KIND_ACL) != 0; }

void raiseAclFlag(_RDBMRequest* req) { SetACLinGAT(req->be, 1); }

}  // namespace

int acl_table_name(const rdbminfo* ri, int selector, char* buf, size_t size) {
  const char* name = tableOf(selector);
  if (!ri || !name) return 1;
  std::string schema = ri->schema;
  for (char& c : schema) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  int n = snprintf(buf, size, "%s.%s", schema.c_str(), name);
  return n < 0 || static_cast<size_t>(n) >= size ? 1 : 0;
}

int reset_hstmt(SQLHSTMT hstmt) {
  int rc = DBXFreeStmt(hstmt, SQL_UNBIND);
  if (dbx_ok(rc)) rc = DBXFreeStmt(hstmt, SQL_RESET_PARAMS);
  if (!dbx_ok(rc)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXFreeStmt SQL_UNBIND: failed! rc = %d\n", rc);
  return rc;
}

// ---- Keys ----

int getDnTrunc(const char* dn, char** key, int* keylen, int* allocated) {
  *allocated = 0;
  if (!dn) return 80;
  size_t n = strlen(dn);
  if (n <= ACL_KEY_MAX) {
    *key = const_cast<char*>(dn);
    *keylen = static_cast<int>(n);
    return 0;
  }
  char* buf = static_cast<char*>(malloc(ACL_KEY_MAX + 1));
  if (!buf) return 90;
  size_t used = 0;
  while (dn[used]) {
    int l = char_len(dn + used);
    if (l <= 0) {
      free(buf);
      *key = nullptr;
      return 2;
    }
    if (used + l > ACL_KEY_MAX) break;
    used += l;
  }
  memcpy(buf, dn, used);
  buf[used] = '\0';
  *key = buf;
  *keylen = static_cast<int>(used);
  *allocated = 1;
  return 0;
}

void freeDnTrunc(char* key, int allocated) {
  if (allocated && key) free(key);
}

// ---- Writers ----

int InsertAclEntry(int eid, aclstruct* subject, permstruct* perm, _RDBMRequest* req) {
  if (!subject || !perm || !req) return 89;
  const char* dn = subject->dn ? subject->dn : "";
  if (strlen(dn) > ACL_DN_MAX) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InsertAclEntry: distinguished name too long.\n");
    return 53;
  }
  Key k(dn);
  if (k.rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InsertAclEntry: getDnTrunc() failed. Out of memory\n");
    return k.rc;
  }
  const char* attrname = perm->attrclass == ACL_CLASS_ATTR ? perm->attrname : nullptr;
  if (attrname && strlen(attrname) > ACL_KEY_MAX) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InsertAclEntry: attribute name too long.\n");
    return 53;
  }
  if (subject->filter && strlen(subject->filter) > ACL_KEY_MAX) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InsertAclEntry: ACL filter name too long.\n");
    return 53;
  }
  connection_entry* ce = req->hdbc_entry;
  if (!ce) return 1;
  aclStmtStruct* s = stmts(ce);
  if (!s) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InsertAclEntry: calloc failed. Out of memory\n");
    return 90;
  }
  std::string sql = format(
      "INSERT INTO %s(ACLDN, ACLDNTYPE, PERMS, DENYPERMS, EID, ATTRCLASS, ATTRNAME, ACLDN_TRUNC, ACLFILTER) "
      "VALUES(?,?,?,?,?,?,?,?,?)",
      {table(rdbm_info(req->be), ACL_TABLE_ACLPERM)});
  int rc = keepPrepared(
      ce, s->perm_insert, sql,
      [&](SQLHSTMT st) {
        int r = bindText(st, 1, s->dn, ACL_DN_MAX, &s->dn_ind);
        SQLINTEGER* ints[] = {&s->p_dntype, &s->p_perms, &s->p_deny, &s->p_eid, &s->p_class};
        for (int i = 0; i < 5 && dbx_ok(r); ++i) r = bindInt(st, i + 2, ints[i]);
        if (dbx_ok(r)) r = bindText(st, 7, s->p_attrname, ACL_KEY_MAX, &s->p_attrname_ind);
        if (dbx_ok(r)) r = bindText(st, 8, s->key, ACL_KEY_MAX, &s->key_ind);
        if (dbx_ok(r)) r = bindText(st, 9, s->p_filter, ACL_KEY_MAX, &s->p_filter_ind);
        return r;
      },
      noCols);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  snprintf(s->dn, sizeof s->dn, "%s", dn);
  s->dn_ind = SQL_NTS;
  snprintf(s->key, sizeof s->key, "%s", k.key);
  s->key_ind = SQL_NTS;
  s->p_dntype = static_cast<SQLINTEGER>(subject->dntype);
  s->p_perms = perm->grant;
  s->p_deny = perm->deny;
  s->p_eid = eid;
  s->p_class = static_cast<SQLINTEGER>(perm->attrclass);
  snprintf(s->p_attrname, ACL_KEY_MAX + 1, "%s", attrname ? attrname : "");
  s->p_attrname_ind = attrname ? SQL_NTS : SQL_NULL_DATA;
  snprintf(s->p_filter, ACL_KEY_MAX + 1, "%s", subject->filter ? subject->filter : "");
  s->p_filter_ind = subject->filter ? SQL_NTS : SQL_NULL_DATA;
  rc = DBXExecute(s->perm_insert);
  DBXFreeStmt(s->perm_insert, SQL_CLOSE);
  return dbx_to_ldap(rc);
}

int InsertAclValues(aclstruct* acl, accessrequestinfo* ari, int mode) {
  if (!ari) return 89;
  int eid = ari->targeteid;
  for (aclstruct* s = acl; s; s = s->next) {
    if (mode == 5 && ari->aclinfo && ari->aclinfo->acltype != 2) {
      int rc = DeleteDnEidRows(eid, ACL_KIND_ACL, ari->req, s->dn);
      if (rc) return rc;
    }
    for (permstruct* p = s->perms; p; p = p->next) {
      int rc = InsertAclEntry(eid, s, p, ari->req);
      if (rc) return rc;
    }
  }
  return 0;
}

int CreateOwnerDn(int eid, const char* dn, int dntype, _RDBMRequest* req) {
  if (!req || !req->hdbc_entry || !dn) return 1;
  if (strlen(dn) > ACL_DN_MAX) return 53;
  Key k(dn);
  if (k.rc) return k.rc;
  aclStmtStruct* s = stmts(req->hdbc_entry);
  if (!s) return 90;
  SQLINTEGER type = dntype, id = eid;
  int rc = perCall(req->hdbc_entry, s->per_call[PC_OWNER_INSERT],
                   format("INSERT INTO %s (OWNERDN, OWNERDNTYPE, EID, OWNERDN_TRUNC) VALUES( ?, ?, ?, ?)",
                          {table(rdbm_info(req->be), ACL_TABLE_ENTRYOWNER)}),
                   {P(dn), P(type), P(id), P(k.key)});
  return dbx_to_ldap(rc);
}

namespace {

int flagWrite(int selector, const char* column, int eid, int value, _RDBMRequest* req, int insert) {
  if (!req || !req->hdbc_entry) return 1;
  aclStmtStruct* s = stmts(req->hdbc_entry);
  if (!s) return 90;
  std::string t = table(rdbm_info(req->be), selector);
  std::string sql;
  if (insert == 1) {
    sql = std::string("INSERT INTO ") + t + "(" + column + ", EID) VALUES(?, ?)";
  } else {
    sql = std::string("UPDATE ") + t + " SET " + column + " = ? WHERE EID = ?";
  }
  SQLINTEGER v = value, id = eid;
  return dbx_to_ldap(perCall(req->hdbc_entry, s->per_call[PC_FLAG_WRITE], sql, {P(v), P(id)}));
}

}  // namespace

int UpdateOwnerAttr(int eid, int ownerprop, _RDBMRequest* req, int insert) {
  return flagWrite(ACL_TABLE_OWNERPROP, "OWNERPROP", eid, ownerprop, req, insert);
}
int CreateEntryInOwnerPropTable(int eid, int ownerprop, _RDBMRequest* req) {
  return UpdateOwnerAttr(eid, ownerprop, req, 1);
}
int UpdateAclAttr(int eid, int aclprop, _RDBMRequest* req, int insert) {
  return flagWrite(ACL_TABLE_ACLPROP, "ACLPROP", eid, aclprop, req, insert);
}
int CreateEntryInAclPropTable(int eid, int aclprop, _RDBMRequest* req) { return UpdateAclAttr(eid, aclprop, req, 1); }
int UpdateAclInheritAttr(int eid, int inherit, _RDBMRequest* req, int insert) {
  return flagWrite(ACL_TABLE_ACLINHERIT, "ACLINHERIT", eid, inherit, req, insert);
}
int CreateEntryInAclInheritTable(int eid, int inherit, _RDBMRequest* req) {
  return UpdateAclInheritAttr(eid, inherit, req, 1);
}

int AddToSrcTable(int eid, int ownsrc, int aclsrc, int acltype, _RDBMRequest* req) {
  if (!req || !req->hdbc_entry) return 1;
  connection_entry* ce = req->hdbc_entry;
  aclStmtStruct* s = stmts(ce);
  if (!s) return 90;
  int rc = keepPrepared(
      ce, s->src_insert,
      format("INSERT INTO %s(EID, OWNSRC, ACLSRC, ACLTYPE) VALUES (?, ?, ?, ?) ",
             {table(rdbm_info(req->be), ACL_TABLE_SRC)}),
      [&](SQLHSTMT st) {
        SQLINTEGER* ints[] = {&s->s_eid, &s->s_ownsrc, &s->s_aclsrc, &s->s_acltype};
        int r = DBX_SUCCESS;
        for (int i = 0; i < 4 && dbx_ok(r); ++i) r = bindInt(st, i + 1, ints[i]);
        return r;
      },
      noCols);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  s->s_eid = eid;
  s->s_ownsrc = ownsrc;
  s->s_aclsrc = aclsrc;
  s->s_acltype = acltype;
  rc = DBXExecute(s->src_insert);
  DBXFreeStmt(s->src_insert, SQL_CLOSE);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  if (ownsrc != -1 || (aclsrc != -1 && aclsrc != -2)) raiseAclFlag(req);
  gatstruct* gat = rdbm_gat(req->be);
  if (gat && gat->cache_on) return SourceCacheAddEntry(eid, ownsrc, aclsrc, acltype, gat);
  return 0;
}

int RemoveAllEidRows(int eid, int selector, _RDBMRequest* req) {
  if (!req || !req->hdbc_entry || !tableOf(selector)) return 1;
  aclStmtStruct* s = stmts(req->hdbc_entry);
  if (!s) return 90;
  SQLINTEGER id = eid;
  return toLdapNoDataOk(perCall(req->hdbc_entry, s->per_call[PC_REMOVE_EID],
                                format("DELETE FROM %s WHERE EID = ? ", {table(rdbm_info(req->be), selector)}),
                                {P(id)}));
}

namespace {

// The DN-row statements: ACL or owner form of one of four operations.
int dnRows(int perCallSlot, int kind, _RDBMRequest* req, const char* dn, const char* newdn, int eid) {
  if (!req || !req->hdbc_entry || !dn) return 1;
  aclStmtStruct* s = stmts(req->hdbc_entry);
  if (!s) return 90;
  bool acl = isAclKind(kind);
  Key k(dn);
  if (k.rc) return k.rc;
  rdbminfo* ri = rdbm_info(req->be);
  std::string t = table(ri, acl ? ACL_TABLE_ACLPERM : ACL_TABLE_ENTRYOWNER);
  const char* col = acl ? "ACLDN" : "OWNERDN";
  const std::string c = col, ck = c + "_TRUNC";
  SQLHSTMT& slot = s->per_call[perCallSlot + (acl ? 0 : 1)];
  SQLINTEGER id = eid;
  int rc;
  switch (perCallSlot) {
    case PC_DELETE_DN:
      rc = perCall(req->hdbc_entry, slot,
                   "DELETE FROM " + t + " WHERE " + c + " = ? AND EID = ? AND " + ck + " = ?", {P(dn), P(id), P(k.key)});
      break;
    case PC_BLANK:
      rc = acl ? perCall(req->hdbc_entry, slot,
                         "UPDATE " + t +
                             " SET ACLDN = ?, ACLDN_TRUNC = ?, ATTRNAME = ?, ACLFILTER = ?, PERMS = 0, ATTRCLASS = 0, "
                             "ACLDNTYPE = 2 WHERE ACLDN = ? AND EID = ? AND ACLDN_TRUNC = ?",
                         {P(""), P(""), P(""), P(""), P(dn), P(id), P(k.key)})
               : perCall(req->hdbc_entry, slot,
                         "UPDATE " + t +
                             " SET OWNERDN = ?, OWNERDN_TRUNC = ?, OWNERDNTYPE = 2 WHERE OWNERDN = ? AND EID = ? AND "
                             "OWNERDN_TRUNC = ?",
                         {P(""), P(""), P(dn), P(id), P(k.key)});
      break;
    case PC_REMOVE_ALL_DN:
      rc = acl ? perCall(req->hdbc_entry, slot,
                         "UPDATE " + t +
                             " SET ACLDN = ?, ACLDN_TRUNC = ?, ACLFILTER = ?, PERMS = 0, ATTRCLASS = 0, ACLDNTYPE = 2 "
                             "WHERE ACLDN = ? AND ACLDN_TRUNC = ?",
                         {P(""), P(""), P(""), P(dn), P(k.key)})
               : perCall(req->hdbc_entry, slot,
                         "UPDATE " + t +
                             " SET OWNERDN = ?, OWNERDN_TRUNC = ?, OWNERDNTYPE = 1 WHERE OWNERDN = ? AND "
                             "OWNERDN_TRUNC = ?",
                         {P(""), P(""), P(dn), P(k.key)});
      break;
    default: {  // PC_MODRDN
      if (strlen(newdn) > ACL_DN_MAX) return 53;
      Key nk(newdn);
      if (nk.rc) return nk.rc;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Dn:  %s \n NewDn : %s \n", dn, newdn);
      rc = perCall(req->hdbc_entry, slot,
                   "UPDATE " + t + " SET " + c + " = ?, " + ck + " = ? WHERE " + c + " = ? AND " + ck + " = ?",
                   {P(newdn), P(nk.key), P(dn), P(k.key)});
    }
  }
  return toLdapNoDataOk(rc);
}

}  // namespace

int DeleteDnEidRows(int eid, int kind, _RDBMRequest* req, const char* dn) {
  return dnRows(PC_DELETE_DN, kind, req, dn, nullptr, eid);
}
int BlankoutDnEidRows(int eid, int kind, _RDBMRequest* req, const char* dn) {
  return dnRows(PC_BLANK, kind, req, dn, nullptr, eid);
}
int RemoveAllDnRows(int, int kind, _RDBMRequest* req, const char* dn) {
  return dnRows(PC_REMOVE_ALL_DN, kind, req, dn, nullptr, 0);
}
int ModRdnUpdate(_RDBMRequest* req, int, const char* newdn, int kind, const char* olddn) {
  if (!newdn) return 1;
  return dnRows(PC_MODRDN, kind, req, olddn, newdn, 0);
}

int UpdateDescendants(int aeid, int newsrc, int newtype, _RDBMRequest* req, int kind, int scope, int oldsrc) {
  if (!req || !req->hdbc_entry) return 1;
  aclStmtStruct* s = stmts(req->hdbc_entry);
  if (!s) return 90;
  rdbminfo* ri = rdbm_info(req->be);
  std::string src = table(ri, ACL_TABLE_SRC), desc = ri->sys_tables[RDBM_SYS_LDAP_DESC];
  const char* ending = scope == -1 ? " AND (AEID = DEID))" : scope == 0 ? " AND (AEID<>DEID))" : ")";
  SQLINTEGER ns = newsrc, nt = newtype, os = oldsrc, a = aeid;
  std::string sql;
  int rc;
  if (isAclKind(kind)) {
    sql = format("UPDATE %s SET %s = ?, %s = ? WHERE %s = ? AND %s.EID IN (SELECT DEID FROM %s WHERE (AEID= ?)",
                 {src, "ACLSRC", "ACLTYPE", "ACLSRC", src, desc}) +
          ending;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Stmt %s  Params : %d  %d   %d.\n", sql.c_str(), newsrc, oldsrc, aeid);
    rc = perCall(req->hdbc_entry, s->per_call[PC_DESCENDANTS], sql, {P(ns), P(nt), P(os), P(a)});
  } else {
    sql = format("UPDATE %s SET %s = ? WHERE %s = ? AND %s.EID IN (SELECT DEID FROM %s WHERE (AEID= ?)",
                 {src, "OWNSRC", "OWNSRC", src, desc}) +
          ending;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Stmt %s  Params : %d  %d   %d.\n", sql.c_str(), newsrc, oldsrc, aeid);
    rc = perCall(req->hdbc_entry, s->per_call[PC_DESCENDANTS], sql, {P(ns), P(os), P(a)});
  }
  rc = toLdapNoDataOk(rc);
  if (rc == 0 && newsrc != -1 && newsrc != -2) raiseAclFlag(req);
  return rc;
}

// ---- Readers ----

int checkProp(int* value, int which, _RDBMRequest* req, int eid) {
  static const struct { int selector; const char* column; } kWhich[] = {
      {ACL_TABLE_ACLPROP, "ACLPROP"}, {ACL_TABLE_OWNERPROP, "OWNERPROP"}, {ACL_TABLE_ACLINHERIT, "ACLINHERIT"}};
  if (which < 0 || which > 2) return 1;
  connection_entry* ce = requestConnection(req, nullptr);
  aclStmtStruct* s = stmts(ce);
  if (!s) return DBX_ERROR;
  std::string t = table(rdbm_info(req->be), kWhich[which].selector);
  SQLINTEGER id = eid;
  return perCall(ce, s->per_call[PC_CHECK_PROP],
                 format("SELECT %s FROM %s WHERE %s.EID = ? FOR FETCH ONLY", {kWhich[which].column, t, t}), {P(id)},
                 [&](SQLHSTMT st) {
                   SQLINTEGER v = 0, ind = 0;
                   int rc = DBXBindCol(st, 1, SQL_C_LONG, &v, sizeof v, &ind);
                   if (dbx_ok(rc)) rc = DBXFetch(st);
                   if (dbx_ok(rc)) *value = ind == SQL_NULL_DATA ? 0 : v;
                   return rc;
                 });
}

int checkOwnerProp(ownerinfostruct* info, _RDBMRequest* req, int eid) {
  int rc = checkProp(&info->ownerprop, 1, req, eid);
  if (rc == DBX_SUCCESS) info->srceid = eid;
  return rc;
}
int checkAclProp(aclinfostruct* info, _RDBMRequest* req, int eid) {
  int rc = checkProp(&info->aclprop, 0, req, eid);
  if (rc == DBX_SUCCESS) info->srceid = eid;
  return rc;
}
int checkAclInherit(aclinfostruct* info, _RDBMRequest* req, int eid) {
  int rc = checkProp(&info->inherit, 2, req, eid);
  if (rc == DBX_SUCCESS) info->srceid = eid;
  return rc;
}

int GetSrcTableInfo(int* aclsrc, int* ownsrc, int* acltype, int eid, _RDBMRequest* req) {
  std::string t = table(req ? rdbm_info(req->be) : nullptr, ACL_TABLE_SRC);
  if (t.size() > 1023) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetSrcTableInfo: ACL source name too long\n");
    return 53;
  }
  connection_entry* ce = requestConnection(req, nullptr);
  aclStmtStruct* s = stmts(ce);
  if (!s) return 1;
  int rc = keepPrepared(
      ce, s->src_select, format("SELECT OWNSRC, ACLSRC, ACLTYPE FROM %s WHERE EID = ? FOR FETCH ONLY ", {t}),
      [&](SQLHSTMT st) { return bindInt(st, 1, &s->r_eid); },
      [&](SQLHSTMT st) {
        int r = DBXBindCol(st, 1, SQL_C_LONG, &s->r_ownsrc, sizeof(SQLINTEGER), &s->r_ind[0]);
        if (dbx_ok(r)) r = DBXBindCol(st, 2, SQL_C_LONG, &s->r_aclsrc, sizeof(SQLINTEGER), &s->r_ind[1]);
        if (dbx_ok(r)) r = DBXBindCol(st, 3, SQL_C_LONG, &s->r_acltype, sizeof(SQLINTEGER), &s->r_ind[2]);
        return r;
      });
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  s->r_eid = eid;
  rc = DBXExecute(s->src_select);
  if (dbx_ok(rc)) rc = DBXFetch(s->src_select);
  if (dbx_ok(rc)) {
    *ownsrc = s->r_ownsrc;
    *aclsrc = s->r_aclsrc;
    *acltype = s->r_ind[2] == SQL_NULL_DATA ? 1 : s->r_acltype;
  }
  DBXFreeStmt(s->src_select, SQL_CLOSE);
  return toLdapNoDataOk(rc);
}

namespace {

// Binds the reader columns shared by the three joined readers, from
// column first on: DN, type, class, grant, deny, attribute name.
int bindAclColumns(SQLHSTMT st, aclStmtStruct* s, int first) {
  int r = DBXBindCol(st, first, SQL_C_CHAR, s->r_dn, sizeof s->r_dn, &s->r_dn_ind);
  SQLINTEGER* ints[] = {&s->r_dntype, &s->r_class, &s->r_perms, &s->r_deny};
  for (int i = 0; i < 4 && dbx_ok(r); ++i)
    r = DBXBindCol(st, first + 1 + i, SQL_C_LONG, ints[i], sizeof(SQLINTEGER), &s->r_ind[3 + i]);
  if (dbx_ok(r)) r = DBXBindCol(st, first + 5, SQL_C_CHAR, s->r_attrname, ACL_KEY_MAX + 1, &s->r_attrname_ind);
  return r;
}

int intCol(const aclStmtStruct* s, SQLINTEGER v, int ind) { return s->r_ind[ind] == SQL_NULL_DATA ? 0 : v; }

// The attribute name of a fetched row: "" for none, the schema's own name,
// or null for a type the schema no longer knows (the row is skipped).
char* rowAttrName(aclStmtStruct* s) {
  static char kEmpty[] = "";
  if (s->r_attrname_ind == SQL_NULL_DATA || !s->r_attrname[0]) return kEmpty;
  asyntaxinfo* info = ldcf_api_attr_get_info(s->r_attrname, 0);
  return info && info->asi_names ? info->asi_names[0] : nullptr;
}

// Runs a reader: executes with srceid and hands each row to row(); 0 or
// an LDAP code. *rows counts the rows.
template <typename Row>
int readRows(aclStmtStruct* s, SQLHSTMT st, int srceid, int* rows, Row row) {
  s->r_eid = srceid;
  s->r_attrname[0] = '\0';
  s->r_filter[0] = '\0';
  *rows = 0;
  int rc = DBXExecute(st);
  int lrc = 0;
  while (dbx_ok(rc)) {
    rc = DBXFetch(st);
    if (!dbx_ok(rc)) break;
    if (s->r_dn_ind == SQL_NULL_DATA) s->r_dn[0] = '\0';
    lrc = row((*rows)++ == 0);
    if (lrc) break;
  }
  DBXFreeStmt(st, SQL_CLOSE);
  return lrc ? lrc : toLdapNoDataOk(rc);
}

}  // namespace

namespace {

// The connection and statement record of a joined reader; 0, 1 without a
// connection, 90 without memory.
int readerSetUp(_RDBMRequest* req, connection_entry** ce, aclStmtStruct** s) {
  *ce = requestConnection(req, nullptr);
  if (!*ce) return 1;
  *s = stmts(*ce);
  return *s ? 0 : 90;
}

}  // namespace

int GetAclTableInfo(aclinfostruct* info, _RDBMRequest* req, int srceid) {
  if (!info) return -10;
  connection_entry* ce = nullptr;
  aclStmtStruct* s = nullptr;
  if (int rc = readerSetUp(req, &ce, &s)) return rc;
  rdbminfo* ri = rdbm_info(req->be);
  std::string perm = table(ri, ACL_TABLE_ACLPERM), prop = table(ri, ACL_TABLE_ACLPROP);
  int rc = keepPrepared(
      ce, s->acl_select,
      format("SELECT ACLPROP, ACLDN, ACLDNTYPE, ATTRCLASS, PERMS, DENYPERMS, ATTRNAME FROM %s, %s  WHERE %s.EID = ? "
             "AND %s.EID = %s.EID  FOR FETCH ONLY",
             {perm, prop, prop, perm, prop}),
      [&](SQLHSTMT st) { return bindInt(st, 1, &s->r_eid); },
      [&](SQLHSTMT st) {
        int r = DBXBindCol(st, 1, SQL_C_LONG, &s->r_prop, sizeof(SQLINTEGER), &s->r_ind[8]);
        return dbx_ok(r) ? bindAclColumns(st, s, 2) : r;
      });
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  aclstruct* list = nullptr;
  int rows = 0;
  rc = readRows(s, s->acl_select, srceid, &rows, [&](bool first) {
    if (first) {
      info->aclprop = intCol(s, s->r_prop, 8);
      info->srceid = srceid;
    }
    char* name = rowAttrName(s);
    if (!name) return 0;
    return AddAclValue(s->r_dn, intCol(s, s->r_dntype, 3), intCol(s, s->r_class, 4), intCol(s, s->r_perms, 5),
                       intCol(s, s->r_deny, 6), &list, name, nullptr);
  });
  if (rc == 0 && rows == 0) checkAclProp(info, req, srceid);
  FreeAclStruct(info->acls);
  info->acls = list;
  return rc;
}

int GetFilterAclTableInfo(aclinfostruct* info, _RDBMRequest* req, int srceid) {
  if (!info) return -10;
  bool taken = false;
  connection_entry* ce = requestConnection(req, &taken);
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetFilterAclTableInfo: getODBCConnectionForThread() failed.\n");
    return 1;
  }
  aclStmtStruct* s = stmts(ce);
  int rc = s ? 0 : 90;
  aclstruct* list = nullptr;
  if (rc == 0) {
    rc = keepPrepared(
        ce, s->filter_select,
        format("SELECT ACLDN, ACLDNTYPE, ATTRCLASS, PERMS, DENYPERMS, ATTRNAME, ACLFILTER FROM %s WHERE EID = ? FOR "
               "FETCH ONLY",
               {table(rdbm_info(req->be), ACL_TABLE_ACLPERM)}),
        [&](SQLHSTMT st) { return bindInt(st, 1, &s->r_eid); },
        [&](SQLHSTMT st) {
          int r = bindAclColumns(st, s, 1);
          if (dbx_ok(r)) r = DBXBindCol(st, 7, SQL_C_CHAR, s->r_filter, ACL_KEY_MAX + 1, &s->r_filter_ind);
          return r;
        });
    rc = dbx_to_ldap(rc);
  }
  if (rc == 0) {
    int rows = 0;
    rc = readRows(s, s->filter_select, srceid, &rows, [&](bool first) {
      if (first) info->srceid = srceid;
      char* name = rowAttrName(s);
      if (!name) return 0;
      const char* f = s->r_filter_ind == SQL_NULL_DATA ? nullptr : s->r_filter;
      return AddAclValue(s->r_dn, intCol(s, s->r_dntype, 3), intCol(s, s->r_class, 4), intCol(s, s->r_perms, 5),
                         intCol(s, s->r_deny, 6), &list, name, f);
    });
    if (rc == 0) checkAclInherit(info, req, srceid);
  }
  FreeAclStruct(info->acls);
  info->acls = list;
  if (taken) give_connection_back_to_pool(rdbm_info(req->be), ce, req->conn, req, rc);
  return rc;
}

int GetOwnerTableInfo(ownerinfostruct* info, _RDBMRequest* req, int srceid) {
  if (!info) return -10;
  connection_entry* ce = nullptr;
  aclStmtStruct* s = nullptr;
  if (int rc = readerSetUp(req, &ce, &s)) return rc;
  rdbminfo* ri = rdbm_info(req->be);
  std::string owner = table(ri, ACL_TABLE_ENTRYOWNER), prop = table(ri, ACL_TABLE_OWNERPROP);
  int rc = keepPrepared(
      ce, s->owner_select,
      format("SELECT OWNERPROP, OWNERDN, OWNERDNTYPE FROM %s, %s WHERE %s.EID = ? AND %s.EID = %s.EID  FOR FETCH ONLY",
             {owner, prop, prop, owner, prop}),
      [&](SQLHSTMT st) { return bindInt(st, 1, &s->r_eid); },
      [&](SQLHSTMT st) {
        int r = DBXBindCol(st, 1, SQL_C_LONG, &s->r_prop, sizeof(SQLINTEGER), &s->r_ind[8]);
        if (dbx_ok(r)) r = DBXBindCol(st, 2, SQL_C_CHAR, s->r_dn, sizeof s->r_dn, &s->r_dn_ind);
        if (dbx_ok(r)) r = DBXBindCol(st, 3, SQL_C_LONG, &s->r_dntype, sizeof(SQLINTEGER), &s->r_ind[3]);
        return r;
      });
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  gatstruct* gat = rdbm_gat(req->be);
  int rows = 0;
  rc = readRows(s, s->owner_select, srceid, &rows, [&](bool first) {
    if (first) {
      info->ownerprop = intCol(s, s->r_prop, 8);
      info->srceid = srceid;
    }
    // An empty owner is the administrator.
    if (s->r_dn[0]) return AddOwnerDn(&info->owners, s->r_dn, intCol(s, s->r_dntype, 3));
    return AddOwnerDn(&info->owners, gat ? gat->admin : nullptr, ACL_DNTYPE_ACCESSID);
  });
  if (rc == 0 && rows == 0) checkOwnerProp(info, req, srceid);
  return rc;
}

int AclsDefinedinDB(_Backend* be, int* defined, SQLHDBC hdbc) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  int rc = DBXAllocStmt(hdbc, &st);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  std::string sql = format("SELECT EID FROM %s WHERE OWNSRC<>-1 OR (ACLSRC<>-1 AND ACLSRC<>-2) FETCH FIRST 2 ROWS ONLY",
                           {table(rdbm_info(be), ACL_TABLE_SRC)});
  rc = DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  int count = 0;
  while (dbx_ok(rc)) {
    rc = DBXFetch(st);
    if (dbx_ok(rc)) ++count;
  }
  DBXFreeStmt(st, SQL_DROP);
  if (count > 0) {
    *defined = 1;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "acls are defined in DB, count=%d\n", count);
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "acls are not defined in DB\n");
  }
  return toLdapNoDataOk(rc);
}

int acl_parent_eid(_RDBMRequest* req, int eid, int* peid) {
  connection_entry* ce = requestConnection(req, nullptr);
  aclStmtStruct* s = stmts(ce);
  if (!s) return 1;
  SQLINTEGER id = eid, parent = -1, ind = 0;
  int rc = perCall(ce, s->per_call[PC_PARENT],
                   format("SELECT PEID FROM %s WHERE EID = ? FOR FETCH ONLY",
                          {rdbm_info(req->be)->sys_tables[RDBM_SYS_LDAP_ENTRY]}),
                   {P(id)}, [&](SQLHSTMT st) {
                     int r = DBXBindCol(st, 1, SQL_C_LONG, &parent, sizeof parent, &ind);
                     return dbx_ok(r) ? DBXFetch(st) : r;
                   });
  if (rc == DBX_NO_DATA) return 32;
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  *peid = ind == SQL_NULL_DATA ? -1 : parent;
  return 0;
}

// ---- Creation ----

int create_acl_tables(_RDBMRequest* req) {
  if (!req || !req->hdbc_entry) return 1;
  rdbminfo* ri = rdbm_info(req->be);
  std::string perm = table(ri, ACL_TABLE_ACLPERM), owner = table(ri, ACL_TABLE_ENTRYOWNER);
  char create[512];
  std::string texts[16];
  int n = 0;
  snprintf(create, sizeof create,
           "CREATE TABLE %s(    EID INTEGER, ACLDN VARCHAR(%d), ACLDN_TRUNC VARCHAR(%d), ACLDNTYPE INTEGER,    "
           "ATTRCLASS INTEGER,    PERMS INTEGER, attrname VARCHAR (%d) with default '', denyperms INTEGER with "
           "default 0, aclfilter VARCHAR (%d) with default '') ",
           perm.c_str(), 1000, ACL_KEY_MAX, ACL_KEY_MAX, ACL_KEY_MAX);
  texts[n++] = create;
  texts[n++] = format("CREATE TABLE %s(    EID INTEGER ,    ACLPROP INTEGER )", {table(ri, ACL_TABLE_ACLPROP)});
  texts[n++] = format("CREATE TABLE %s(    EID INTEGER ,    ACLINHERIT INTEGER WITH DEFAULT 1)",
                      {table(ri, ACL_TABLE_ACLINHERIT)});
  snprintf(create, sizeof create,
           "CREATE TABLE %s(    EID INTEGER, OWNERDN VARCHAR(%d) , OWNERDN_TRUNC VARCHAR(%d), OWNERDNTYPE INTEGER)",
           owner.c_str(), 1000, ACL_KEY_MAX);
  texts[n++] = create;
  texts[n++] = format("CREATE TABLE %s(    EID INTEGER ,    OWNERPROP INTEGER )", {table(ri, ACL_TABLE_OWNERPROP)});
  texts[n++] = format("CREATE TABLE %s(    EID INTEGER ,    ACLSRC INTEGER ,    OWNSRC INTEGER,    ACLTYPE INTEGER "
                      "WITH DEFAULT 1)",
                      {table(ri, ACL_TABLE_SRC)});
  static const struct { const char* name; int selector; const char* column; } kIndexes[] = {
      {"aclPerm_index", ACL_TABLE_ACLPERM, "EID"},        {"owner_index", ACL_TABLE_ENTRYOWNER, "EID"},
      {"ownerProp_index", ACL_TABLE_OWNERPROP, "EID"},    {"aclProp_index", ACL_TABLE_ACLPROP, "EID"},
      {"aclInherit_index", ACL_TABLE_ACLINHERIT, "EID"},  {"src_index", ACL_TABLE_SRC, "EID"},
      {"acldn_t_index", ACL_TABLE_ACLPERM, "ACLDN_TRUNC"}, {"ownerdn_t_index", ACL_TABLE_ENTRYOWNER, "OWNERDN_TRUNC"}};
  for (auto& ix : kIndexes)
    texts[n++] = strcmp(ix.column, "EID") == 0
                     ? format("CREATE INDEX %s ON %s(EID) MINPCTUSED 10 ALLOW REVERSE SCANS", {ix.name, table(ri, ix.selector)})
                     : format("CREATE INDEX %s ON %s (%s) MINPCTUSED 10 ALLOW REVERSE SCANS",
                              {ix.name, table(ri, ix.selector), ix.column});
  for (int i = 0; i < n; ++i) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    int rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
    if (dbx_ok(rc)) rc = DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(texts[i].c_str())), SQL_NTS);
    if (st != SQL_NULL_HSTMT) DBXFreeStmt(st, SQL_DROP);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_acl_tables: \"%s\" failed rc=%d\n", texts[i].c_str(), rc);
      return dbx_to_ldap(rc);
    }
  }
  return InitializeAclTables(req);
}
