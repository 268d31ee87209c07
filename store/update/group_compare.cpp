// Group compare: member and uniquemember of one group, orv-allMembers and
// orv-allGroups, and the access checks they make.
#include "store/update/include/group_compare.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_reads.h"
#include "store/search/include/xlat_filter.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/eid_lookup.h"
#include "store/update/include/group_access.h"
#include "store/update/include/nested_groups.h"
#include "support/include/strfmt.h"

namespace {

constexpr int kTrunc = 240;

// The database forms of a member DN: its first at most 240 bytes and the
// whole text; long when over 240 bytes.
struct DbDn {
  char full[RDBM_DN_LEN + 1];
  char trunc[kTrunc + 1];
  SQLINTEGER fullLen = 0, truncLen = 0;
  bool isLong() const { return fullLen > kTrunc; }
};

int to_db(const char* fn, const char* dn, DbDn& out) {
  if (strlen(dn) > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s(): DN too long \n", fn);
    return 19;
  }
  int len = 0, tlen = 0;
  if (int rc = xlate_using_utf8toDB(dn, out.full, &len, out.trunc, &tlen); rc != 0) return rc;
  out.fullLen = len;
  out.truncLen = tlen;
  return 0;
}

int bind_text(SQLHSTMT st, int n, char* text, SQLINTEGER* len) {
  return DBXBindParameter(st, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, *len + 1, 0,
                          text, *len + 1, len);
}

// A stand-in entry record for access checks on a group known by EID.
struct TempEntry {
  entry e{};
  ~TempEntry() {
    free(e.e_dn);
    free(e.e_ndn);
  }
  int set(unsigned eid, const char* dn) {
    e.e_id = eid;
    e.e_dn = strdup(dn);
    e.e_ndn = strdup(dn);
    return e.e_dn && e.e_ndn ? 0 : RDBM_LDAP_NO_MEMORY;
  }
};

}  // namespace

int rdbm_access_allowed(_RDBMRequest* req, entry* e, asyntaxinfo* attr, int access, int with_entry) {
  if (!req || !e) return RDBM_LDAP_OTHER;
  attrstruct* list = nullptr;
  if (attr) {
    const char* name = attr->asi_names && attr->asi_names[0] ? attr->asi_names[0] : "";
    if (int rc = AddAttribute(&list, name, nullptr, 8, static_cast<unsigned>(attr->asi_access_class), attr, 0))
      return rc;
  }
  accessrequestinfo* ari = nullptr;
  int rc = CreateAccessRequestStruct(&ari);
  if (rc == 0) {
    ari->targeteid = static_cast<int>(e->e_id);
    ari->targetdn = e->e_ndn;
    ari->req = req;
    ari->entry_ = with_entry == 1 ? e : nullptr;
    if ((rc = set_access_req_info_vals(ari, req->op)) != 0)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_access_allowed: => set_access_req_info_vals failed!\n");
  }
  if (rc == 0) {
    rc = ProcessAcls(ari, access, nullptr, list, e);
    if (rc == 0 && list && list->denied == 1) rc = 50;
  }
  FreeAccessRequestInfoStruct(ari);
  FreeAttrStruct(list);
  return rc;
}

int bound_dn_has_access(_RDBMRequest* req, entry* e, int* mask, const char* attr_name, int bit, int access) {
  asyntaxinfo* info = ldcf_api_attr_get_info(attr_name, 0);
  if (!info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bound_dn_has_access: no attr info for %s\n", attr_name);
    return 0;
  }
  int rc = rdbm_access_allowed(req, e, info, access, 0);
  if (rc == 0) *mask |= bit;
  return rc == 0 || rc == 16 || rc == 50 ? 0 : rc;
}

int check_static_mbr_attr_access(_RDBMRequest* req, const EID_Set& in, EID_Set& out, int access) {
  for (const EID_Attrs_t& g : in) {
    char* dn = nullptr;
    int rc = rdbm_eid2dn(req, g.eid, &dn);
    if (rc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - check_static_mbr_attr_access: eid2dn failed rc=%d.\n", rc);
      return rc;
    }
    TempEntry t;
    rc = t.set(g.eid, dn);
    free(dn);
    int mask = 0;
    if (rc == 0) rc = bound_dn_has_access(req, &t.e, &mask, "member", GRP_ATTR_MEMBER, access);
    if (rc == 0) rc = bound_dn_has_access(req, &t.e, &mask, "uniquemember", GRP_ATTR_UNIQUEMEMBER, access);
    if (rc != 0) return rc;
    if (mask) out.add({g.eid, mask});
  }
  return 0;
}

int compare_static_without_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn) {
  if (groups.size() == 0) return 32;
  DbDn db;
  if (int rc = to_db("compare_static_without_ACLs", dn, db)) return rc;
  connection_entry* ce = request_connection(req);
  if (!ce) return RDBM_LDAP_OTHER;
  asyntaxinfo* oc = ldcf_api_attr_get_info("objectclass", 0);
  if (!oc || !oc->asi_value_column) return RDBM_LDAP_OTHER;
  const std::string ocTable = rdbm_quoted_table(oc), ocColumn = rdbm_quoted_column(oc);
  if (ocTable.empty() || ocColumn.empty()) return RDBM_LDAP_NO_MEMORY;
  const char* occ = ocColumn.c_str();
  SQLHSTMT st = SQL_NULL_HSTMT;
  int dbrc = DBXAllocStmt(ce->hdbc, &st);
  if (!dbx_ok(dbrc)) return dbx_to_ldap(dbrc);
  int rc = 5;
  for (const GroupMemberAttr& m : kGroupMemberAttrs) {
    if (rc != 5) break;
    char cond[1024];
    if (wev_snprintf(cond, sizeof cond, m.classCondition, occ, occ, occ, occ, occ) < 0) {
      rc = RDBM_LDAP_OTHER;
      break;
    }
    asyntaxinfo* info = ldcf_api_attr_get_info(m.name, 0);
    if (!info || !info->asi_value_column) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "compare_static_without_ACLs: no attr info for %s\n", m.name);
      continue;
    }
    const std::string at = rdbm_quoted_table(info), column = rdbm_quoted_column(info),
                      truncated = rdbm_quoted_column(info, "", "_T");
    if (at.empty() || column.empty() || truncated.empty()) {
      rc = RDBM_LDAP_NO_MEMORY;
      break;
    }
    const EID_Attrs_t* cur = groups.begin();
    const EID_Attrs_t* const end = groups.end();
    char list[600];
    bool first = true;
    while (rc == 5 && format_eid_list(30, list, sizeof list, cur, end, m.mask) > 0) {
      if (!first) DBXFreeStmt(st, SQL_CLOSE);
      first = false;
      char sql[1024];
      std::string longCond = db.isLong() ? " AND " + at + "." + column + " = ?" : "";
      int n = wev_snprintf(sql, sizeof sql,
                           "SELECT COUNT(%s.EID) FROM %s, %s WHERE %s.EID in ( %s ) AND %s.%s=?%s AND %s AND %s.EID = "
                           "%s.EID FOR FETCH ONLY",
                           at.c_str(), at.c_str(), ocTable.c_str(), at.c_str(), list, at.c_str(), truncated.c_str(),
                           longCond.c_str(), cond, at.c_str(), ocTable.c_str());
      if (n < 0 || n >= static_cast<int>(sizeof sql)) {
        rc = RDBM_LDAP_OTHER;
        break;
      }
      SQLINTEGER lengths[5];
      SQLINTEGER count = 0, ind = 0;
      dbrc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
      if (dbx_ok(dbrc)) dbrc = bind_text(st, 1, db.trunc, &db.truncLen);
      if (dbx_ok(dbrc) && db.isLong()) dbrc = bind_text(st, 2, db.full, &db.fullLen);
      if (dbx_ok(dbrc)) dbrc = bindObjectclassParams(st, m.kind, db.isLong() ? 3 : 2, lengths);
      if (dbx_ok(dbrc)) dbrc = DBXBindCol(st, 1, SQL_C_LONG, &count, 0, &ind);
      if (dbx_ok(dbrc)) dbrc = DBXExecute(st);
      if (dbx_ok(dbrc)) dbrc = DBXFetch(st);
      if (!dbx_ok(dbrc)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - compare_static_without_ACLs: query failed, rc=%d\n", dbrc);
        rc = dbx_to_ldap(dbrc);
      } else if (count > 0) {
        rc = 6;
      }
    }
  }
  DBXFreeStmt(st, SQL_DROP);
  return rc;
}

int compare_static_with_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn) {
  if (groups.size() == 0) return 32;
  if (caller_is_superuser(req)) return compare_static_without_ACLs(req, groups, dn);
  EID_Set visible;
  if (int rc = check_static_mbr_attr_access(req, groups, visible, GRP_ACCESS_COMPARE)) return rc;
  return compare_static_without_ACLs(req, visible, dn);
}

namespace {

int compare_dynamic(_RDBMRequest* req, const EID_Set& groups, char* dn, bool acls) {
  if (groups.size() == 0) return 32;
  DynamicGroups* reg = rdbm_dyn_groups(req->be);
  if (!reg) return 5;
  uint32_t eid = DN_CACHE_NO_EID;
  entry* e = nullptr;
  int rc = dn_cache_map_entry_locked(dn, &eid, &e, nullptr, req, &DnCacheOptions::Default());
  if (rc == 32) return 5;
  if (rc != 0 || !e) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - compare_dynamic_without_ACLs: qx7entry failed. rc=%d\n", rc);
    return rc ? rc : RDBM_LDAP_OTHER;
  }
  rc = acls ? reg->is_member_with_acls(req, groups, e) : reg->is_member(req, groups, e);
  entry_cache_release_entry_lock(rdbm_info(req->be), eid, &e, 0);
  return rc;
}

int compare_all(_RDBMRequest* req, char* group_dn, char* member_dn, bool acls) {
  EID_Set set;
  if (int rc = get_nested_group_eids(req, group_dn, set, true, MEMBERSHIP_MEMBERS, NO_EID)) return rc;
  int rc = acls ? compare_static_with_ACLs(req, set, member_dn) : compare_static_without_ACLs(req, set, member_dn);
  if (rc == 5) rc = acls ? compare_dynamic_with_ACLs(req, set, member_dn) : compare_dynamic_without_ACLs(req, set, member_dn);
  return rc;
}

}  // namespace

int compare_dynamic_without_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn) {
  return compare_dynamic(req, groups, dn, false);
}

int compare_dynamic_with_ACLs(_RDBMRequest* req, const EID_Set& groups, char* dn) {
  return compare_dynamic(req, groups, dn, true);
}

int compare_allMembers_without_ACLs(_RDBMRequest* req, char* group_dn, char* member_dn) {
  return compare_all(req, group_dn, member_dn, false);
}

int compare_allMembers_with_ACLs(_RDBMRequest* req, char* group_dn, char* member_dn) {
  return compare_all(req, group_dn, member_dn, true);
}

int compare_allMembers(_RDBMRequest* req, char* group_dn, char* member_dn) {
  return compare_all(req, group_dn, member_dn, !caller_is_superuser(req));
}

int rdbm_compare_allMembers(_RDBMRequest* req, char* group_dn, char* member_dn) {
  return compare_allMembers(req, group_dn, member_dn);
}

int rdbm_compare_allGroups(_RDBMRequest* req, char* member_dn, char* group_dn) {
  ldap_escDN* n = dn_normalize_esc(member_dn);
  if (!n) return RDBM_LDAP_NO_MEMORY;
  int rc = n->errcode;
  if (rc == 0) rc = compare_allMembers(req, group_dn, n->ndn);
  free_ldap_escDN(&n);
  return rc;
}

int find_member(_RDBMRequest* req, int eid, asyntaxinfo* attr, char* dn, int* found) {
  *found = 0;
  if (strlen(dn) > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - find_member(): DN too long \n");
    return 19;
  }
  const std::string table = rdbm_quoted_table(attr), column = rdbm_quoted_column(attr),
                    truncated = rdbm_quoted_column(attr, "", "_T");
  if (table.empty() || column.empty() || truncated.empty()) return RDBM_LDAP_NO_MEMORY;
  connection_entry* ce = request_connection(req);
  if (!ce) return RDBM_LDAP_OTHER;
  const char* t = table.c_str();
  char sql[1024];
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER eidParam = eid, count = 0, ind = 0;
  wev_snprintf(sql, sizeof sql, "SELECT COUNT(EID) FROM %s WHERE (%s.EID = ?) FOR FETCH ONLY", t, t);
  int dbrc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(dbrc)) dbrc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(dbrc))
    dbrc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eidParam, 0, nullptr);
  if (dbx_ok(dbrc)) dbrc = DBXBindCol(st, 1, SQL_C_LONG, &count, 0, &ind);
  if (dbx_ok(dbrc)) dbrc = DBXExecute(st);
  if (dbx_ok(dbrc)) dbrc = DBXFetch(st);
  int rc = 0;
  DbDn db;
  if (dbx_ok(dbrc) && count < 1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "find_member() eid %d is not a group\n", eid);
    rc = 16;
  } else if (dbx_ok(dbrc)) {
    DBXFreeStmt(st, SQL_CLOSE);
    rc = to_db("find_member", dn, db);
  }
  if (rc == 0 && dbx_ok(dbrc)) {
    std::string longCond = db.isLong() ? std::string(" AND ") + t + "." + column + " = ?" : "";
    wev_snprintf(sql, sizeof sql, "SELECT EID FROM %s WHERE (%s.EID = ?) AND  %s.%s=?%s FOR FETCH ONLY", t, t, t,
                 truncated.c_str(), longCond.c_str());
    SQLINTEGER got = 0;
    dbrc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (dbx_ok(dbrc)) dbrc = bind_text(st, 2, db.trunc, &db.truncLen);
    if (dbx_ok(dbrc) && db.isLong()) dbrc = bind_text(st, 3, db.full, &db.fullLen);
    if (dbx_ok(dbrc)) dbrc = DBXBindCol(st, 1, SQL_C_LONG, &got, 0, &ind);
    if (dbx_ok(dbrc)) dbrc = DBXExecute(st);
    if (dbx_ok(dbrc)) dbrc = DBXFetch(st);
    if (dbx_ok(dbrc)) *found = 1;
    if (dbrc == DBX_NO_DATA) dbrc = DBX_SUCCESS;
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (rc == 0 && !dbx_ok(dbrc)) rc = dbx_to_ldap(dbrc);
  return rc;
}

int rdbm_compare_member(_RDBMRequest* req, char* group_dn, asyntaxinfo* attr, berval* value) {
  uint32_t eid = DN_CACHE_NO_EID;
  int rc = dn_cache_map_eid(group_dn, &eid, nullptr, req);
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_compare_member: qx7id_ext faild. rc = %d group_dn=%s\n", rc, group_dn);
    return rc;
  }
  TempEntry t;
  if (t.set(eid, group_dn) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_compare_member: failed to calloc entry.\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  if ((rc = rdbm_access_allowed(req, &t.e, attr, GRP_ACCESS_COMPARE, 0)) != 0) return rc;
  // The tables hold normalised DNs: an asserted value written in another
  // case or spacing must still match.
  ldap_escDN* n = value && value->bv_val ? dn_normalize_esc(value->bv_val) : nullptr;
  if (!n) return RDBM_LDAP_NO_MEMORY;
  int found = 0;
  if (n->errcode == 0) rc = find_member(req, static_cast<int>(eid), attr, n->ndn, &found);
  free_ldap_escDN(&n);
  if (rc != 0) return rc;
  return found ? 6 : 5;
}

int DynamicGroup::checkURLaccess(_RDBMRequest* req, char* filter_text, entry* e) {
  if (!req || !e) return RDBM_LDAP_OTHER;
  filter* f = nullptr;
  if (filter_text && !(f = slapi_str2filter(filter_text))) return 0;  // matches nothing anyway
  accessrequestinfo* ari = nullptr;
  int rc = CreateAccessRequestStruct(&ari);
  if (rc == 0 && (rc = set_access_req_info_vals(ari, req->op)) != 0)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroup::checkURLaccess: set_access_req_info_vals failed!\n");
  xlat_filter_data* x = nullptr;
  attrstruct* attrs = nullptr;
  if (rc == 0) {
    ari->req = req;
    ari->targeteid = static_cast<int>(e->e_id);
    ari->targetdn = e->e_ndn;
    ari->entry_ = e;
    if (f) {
      x = rdbm_newXlatFilter(rdbm_info(req->be));
      if (!x) rc = RDBM_LDAP_NO_MEMORY;
      else rc = rdbm_xlatFilter(x, f);
      xlat_attr* used = rc == 0 ? rdbm_getAttributes(x) : nullptr;
      if (rc == 0 && !used) rc = RDBM_LDAP_NO_MEMORY;
      for (; rc == 0 && used; used = used->next)
        rc = AddAttribute(&attrs, used->name, nullptr, GRP_ACCESS_SEARCH,
                          used->info ? static_cast<unsigned>(used->info->asi_access_class) : unsigned{ACL_CLASS_NORMAL},
                          used->info, 1);
    }
  }
  if (rc == 0) {
    rc = ProcessAcls(ari, GRP_ACCESS_SEARCH, attrs, nullptr, e);
    for (attrstruct* a = attrs; rc == 0 && a; a = a->next)
      if (a->denied == 1) rc = 50;
  }
  FreeAttrStruct(attrs);
  rdbm_deleteXlatFilter(x);
  if (f) filter_free(f);
  FreeAccessRequestInfoStruct(ari);
  return rc;
}
