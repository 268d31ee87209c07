// orv-allMembers on read: a group's own member values, the members of the
// static groups nested below it and the entries its dynamic groups' member
// URLs select, each as far as the requester may read it.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_groups.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/group_access.h"
#include "store/update/include/group_compare.h"
#include "store/update/include/group_eval.h"
#include "support/include/strfmt.h"

namespace {

// Each source below merges its values into this one type of the entry in memory, so members from
// several groups gather in a single attribute.
constexpr char kAllMembers[] = "orv-allmembers";

// attr_merge takes a null-terminated list, so the DN is wrapped as a list of one value. The length
// leaves out the closing NUL, and any failure is reported as out of memory.
int merge_dn(entry* e, char* dn) {
  berval bv{static_cast<ber_len_t>(strlen(dn)), dn};
  berval* vals[] = {&bv, nullptr};
  return attr_merge(e, kAllMembers, vals, 1, 0, nullptr) == 0 ? 0 : RDBM_LDAP_NO_MEMORY;
}

// One member URL as it stood under the registry lock: the group may
// change once the lock is given up, the copy does not.
struct UrlCopy {
  std::string base, filter;
  int scope;
  // An absent filter and an empty one are both stored as an empty string; this flag tells them
  // apart when the pointer for the search is rebuilt.
  bool hasFilter;
};

}  // namespace

// A type the entry lacks, one without values or one unknown to the schema gives 0, so callers need
// not test for it first.
int merge_members(_RDBMRequest* req, entry* e, const char* attr_name) {
  attr* a = attr_find(e, attr_name, 0, nullptr);
  asyntaxinfo* info = ldcf_api_attr_get_info(attr_name, 0);
  if (!a || !a->a_vals || !info) return 0;
  int rc = rdbm_access_allowed(req, e, info, GRP_ACCESS_READ, 0);
  // A denial is no failure of the read: the values are left out and the caller goes on with the
  // next source. Other nonzero codes do end the work.
  if (rc == 50) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "merge_members: access denied for entry %ul, attr %s\n", e->e_id, attr_name);
    return 0;
  }
  if (rc) return rc;
  return attr_merge(e, kAllMembers, a->a_vals, 1, 0, nullptr) == 0 ? 0 : RDBM_LDAP_NO_MEMORY;
}

int add_static_members_to_entry(_RDBMRequest* req, entry* e, int has_members, int has_uniquemembers) {
  int rc = has_members ? merge_members(req, e, "member") : 0;
  if (rc == 0 && has_uniquemembers) rc = merge_members(req, e, "uniquemember");
  return rc;
}

// Does no access check itself, so the caller passes only groups the requester may read. It runs
// one query for each member type and batch of groups, joined with the object class table so that a
// row counts only if its group has a class that fits the type.
int add_static_nested_group_members_no_acls(_RDBMRequest* req, entry* e, const EID_Set& nested) {
  connection_entry* ce = req->hdbc_entry;
  if (!ce && req->conn) ce = getODBCConnectionForConnection(rdbm_info(req->be), req->conn, 0);
  if (!ce) return RDBM_LDAP_OTHER;
  if (nested.size() == 0) return 0;
  asyntaxinfo* oc = ldcf_api_attr_get_info("objectclass", 0);
  if (!oc || !oc->asi_value_column) return RDBM_LDAP_OTHER;
  const std::string ocTable = rdbm_quoted_table(oc), ocColumn = rdbm_quoted_column(oc);
  if (ocTable.empty() || ocColumn.empty()) return RDBM_LDAP_NO_MEMORY;
  const char* occ = ocColumn.c_str();
  SQLHSTMT st = SQL_NULL_HSTMT;
  int dbrc = DBXAllocStmt(ce->hdbc, &st);
  if (!dbx_ok(dbrc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_static_nested_group_members_no_acls(DBXAllocStmt): failed, rc=%d\n",
               dbrc);
    return dbx_to_ldap(dbrc);
  }
  int rc = 0;
  // One buffer takes the value of each row. The statement writes to its address, so it must not be
  // resized while a query is open.
  std::vector<char> value(32701);
  for (const GroupMemberAttr& m : kGroupMemberAttrs) {
    if (rc) break;
    asyntaxinfo* info = ldcf_api_attr_get_info(m.name, 0);
    if (!info || !info->asi_value_column) continue;
    // The column asked for with "O" holds the value's LDIF line as the insert wrote it, so the
    // member comes back as it was given and not in its normalized form.
    const std::string at = rdbm_quoted_table(info), given = rdbm_quoted_column(info, "O");
    if (at.empty() || given.empty()) {
      rc = RDBM_LDAP_NO_MEMORY;
      break;
    }
    char cond[1024];
    if (wev_snprintf(cond, sizeof cond, m.classCondition, occ, occ, occ, occ, occ) < 0) {
      rc = RDBM_LDAP_OTHER;
      break;
    }
    const EID_Attrs_t* cur = nested.begin();
    const EID_Attrs_t* const end = nested.end();
    char list[600];
    // The mask picks the groups whose values of this type are wanted. With 65 such groups the
    // batches hold 30, 30 and 5. A 32-bit EID has at most 10 digits, so 30 of them take 300 of the
    // 600 bytes and leave the rest for separators.
    while (rc == 0 && format_eid_list(30, list, sizeof list, cur, end, m.mask) > 0) {
      char sql[1024];
      int n = wev_snprintf(sql, sizeof sql,
                           "SELECT %s.%s FROM %s, %s WHERE %s.EID IN ( %s ) AND %s AND %s.EID = %s.EID FOR FETCH ONLY",
                           at.c_str(), given.c_str(), at.c_str(), ocTable.c_str(), at.c_str(), list,
                           cond, at.c_str(), ocTable.c_str());
      // A statement cut off by the buffer is refused, since running it could select the wrong
      // rows.
      if (n < 0 || n >= static_cast<int>(sizeof sql)) {
        rc = RDBM_LDAP_OTHER;
        break;
      }
      SQLINTEGER lengths[5];
      SQLINTEGER ind = 0;
      dbrc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
      if (dbx_ok(dbrc)) dbrc = bindObjectclassParams(st, m.kind, 1, lengths);
      if (dbx_ok(dbrc))
        dbrc = DBXBindCol(st, 1, SQL_C_CHAR, value.data(), static_cast<SQLINTEGER>(value.size()), &ind);
      if (dbx_ok(dbrc)) dbrc = DBXExecute(st);
      while (dbx_ok(dbrc) && rc == 0) {
        dbrc = DBXFetch(st);
        if (!dbx_ok(dbrc)) break;
        // The merge's own result is not checked: a value already there is
        // not added again.
        int mrc = 0;
        int prc = merge_written_value(value.data(), e, kAllMembers, 1, 0, nullptr, &mrc);
        // This code leaves out the one row; other nonzero codes end the whole read.
        if (prc == -2) continue;
        if (prc) {
          rc = prc == DBX_ERROR ? RDBM_LDAP_OTHER : prc;
          break;
        }
      }
      // Running out of rows ends the fetch loop with DBX_NO_DATA, which is the normal end and not
      // an error.
      if (rc == 0 && dbrc != DBX_NO_DATA && !dbx_ok(dbrc)) rc = dbx_to_ldap(dbrc);
      // The cursor must be closed on success and failure alike, because the next batch prepares
      // its own text on the same handle.
      DBXFreeStmt(st, SQL_CLOSE);
    }
  }
  DBXFreeStmt(st, SQL_DROP);
  if (rc)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_static_nested_group_members_no_acls: failed. e = %s, rc = %d\n",
               e->e_dn ? e->e_dn : "", rc);
  return rc;
}

// A superuser skips the check. For others the set is first narrowed to what they may read, and
// only that narrowed set reaches the query.
int add_static_nested_group_members(_RDBMRequest* req, entry* e, const EID_Set& nested) {
  if (caller_is_superuser(req)) return add_static_nested_group_members_no_acls(req, e, nested);
  EID_Set readable;
  if (int rc = check_static_mbr_attr_access(req, nested, readable, GRP_ACCESS_READ)) return rc;
  return add_static_nested_group_members_no_acls(req, e, readable);
}

namespace {

// The entries one member URL selects, searched with the requester's
// identity: an anonymous requester searches as anonymous, never with the
// host's own rights.
int members_from_url(_RDBMRequest* req, entry* e, const char* base, int scope, const char* filter) {
  const char* text = filter && *filter ? filter : "objectclass=*";
  // In LDAP "1.1" asks for no attributes; the DNs of the entries found are enough here.
  char* attrs[] = {const_cast<char*>("1.1"), nullptr};
  LDAPControl mdsa{};
  // This is the ManageDsaIT control, which has referral entries returned as ordinary entries.
  mdsa.ldctl_oid = const_cast<char*>("2.16.840.1.113730.3.4.2");
  LDAPControl* ctrls[] = {&mdsa, nullptr};
  const char* bound = req->op && req->op->o_dn ? req->op->o_dn : "";
  const char* second = req->op ? req->op->o_dn_alt : nullptr;
  // This request holds its pooled connection while the search runs.
  slapi_pblock* pb = nullptr;
  {
    NestedCheckout nested(req->be);
    pb = slapi_search_internal_bind_sizelimit(bound, second, base ? base : "", scope, text, ctrls, attrs, 0, -1);
  }
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - add_members_from_url: slapi_search_internal_bind failed! bind dn = %s, lud_dn = %s, lud_scope = "
               "%d, lud_filter = %s.\n",
               bound, base ? base : "", scope, text);
    // A search that could not be started adds no members and lets the read go on.
    return 0;
  }
  int result = 0;
  entry** found = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &result);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &found);
  int rc = 0;
  // Result 4 is LDAP's size limit exceeded: the entries that did arrive are merged, then 4 is
  // returned so that the caller stops. Other failures add nothing and return 0.
  if (result == 0 || result == 4) {
    for (entry** f = found; f && *f && rc == 0; ++f)
      if ((*f)->e_dn) rc = merge_dn(e, (*f)->e_dn);
    if (result == 4) rc = 4;
  }
  // The DNs merged above belong to these results, so they are freed only after the loop.
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
  return rc;
}

}  // namespace

int add_members_from_url(_RDBMRequest* req, entry* e, LDAPURLDesc* url) {
  return members_from_url(req, e, url->lud_dn, url->lud_scope, url->lud_filter);
}

int dyn_groups_add_all_members(DynamicGroups* reg, _RDBMRequest* req, const EID_Set& groups, entry* e) {
  // The URLs of the registered groups among them, copied under the
  // registry lock; the group entries are locked only once it is given up
  // (an update holding a group entry waits for the registry's write lock).
  struct Group {
    uint32_t eid;
    std::vector<UrlCopy> urls;
  };
  std::vector<Group> found;
  reg->read_lock(req);
  for (const EID_Attrs_t& g : groups) {
    DynamicGroup* group = reg->findGroup(g.eid);
    // Groups that are not registered as dynamic have no URLs to run and drop out here.
    if (!group) continue;
    Group copy{g.eid, {}};
    for (LDAPURLDesc* u : group->urls())
      copy.urls.push_back({u->lud_dn ? u->lud_dn : "", u->lud_filter ? u->lud_filter : "", u->lud_scope,
                           u->lud_filter != nullptr});
    found.push_back(std::move(copy));
  }
  reg->read_unlock(req);
  int rc = 0;
  for (const Group& g : found) {
    // The group's entry is held locked while its URLs run, in a lock of
    // this request's own (the group record is shared by every request).
    entry* held = nullptr;
    if ((rc = entry_cache_get_entry(g.eid, req, &held, 1, EntryCacheOptions::Default())) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroups::addAllMembers  lock_entry failed.  rc=%d\n", rc);
      break;
    }
    for (const UrlCopy& u : g.urls)
      if ((rc = members_from_url(req, e, u.base.c_str(), u.scope, u.hasFilter ? u.filter.c_str() : nullptr)) != 0)
        break;
    // The lock is given up before rc is looked at, so a failed search does not leave the group
    // entry locked.
    entry_cache_release_entry_lock(rdbm_info(req->be), g.eid, &held, 0);
    if (rc) break;
  }
  return rc;
}

// The entry's own values come first, then those of the nested static groups, then the dynamic
// ones. Each step runs only if the earlier ones returned 0.
int add_all_members_to_entry(entry* e, _RDBMRequest* req) {
  int is_group = 0, has_members = 0, has_uniquemembers = 0;
  EID_Set nested;
  int rc = entry_is_group(req, e, &is_group, &has_members, &has_uniquemembers, nested);
  if (rc == 0 && is_group) rc = add_static_members_to_entry(req, e, has_members, has_uniquemembers);
  if (rc == 0) rc = add_static_nested_group_members(req, e, nested);
  if (rc == 0) {
    // The entry joins the set only now: its own static values were merged above under their own
    // access check, but its own member URLs still have to run.
    nested.add({static_cast<uint32_t>(e->e_id), GRP_ATTR_BOTH});
    if (DynamicGroups* reg = rdbm_dyn_groups(req->be)) rc = dyn_groups_add_all_members(reg, req, nested, e);
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "add_all_members_to_entry: leaving.  eid = %ul, static_group = %d, rc= %d\n", e->e_id,
             is_group, rc);
  return rc;
}
