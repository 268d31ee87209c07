// The groups of a DN: static groups from the member and uniquemember
// tables, their nested ancestors from the closure, and the dynamic groups
// of the registry; the requester's groups cached on the host connection.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_groups.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/tables.h"
#include "store/search/include/entry_reads.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/nested_groups.h"
#include "support/include/strfmt.h"

namespace {

// Collects the groups a DN belongs to by handing each one to a callback, and keeps the requester's
// own set ready for access checks. CheckAccessGroups starts the work when a list is marked stale:
// gatherGroups finds the subject's entry, add_groups runs the static lookup and then the dynamic
// one, and the callback ends in AddGroup, which drops duplicates. The result lives in the
// connection's list, guarded by c_groupListLock, or in the operation's own list, used without a
// lock. InRequesterGroups and RequesterGroups only read what is there, so CheckAccessGroups has to
// run before them.
const char* const kMemberClasses[] = {"GROUPOFNAMES", "ACCESSGROUP", "ACCESSROLE", "ORV-GLOBALADMINGROUP",
                                      "ORV-STATICGROUP"};
// Kept apart from the classes above because its members sit in the uniquemember table, which has
// its own query with a single class marker.
const char kUniqueClass[] = "GROUPOFUNIQUENAMES";

// The DNs of the groups that name `value` in one membership table.
// member: the five member classes, else the uniquemember class. A DBX or
// LDAP failure code, 0 on success.
int fetchGroups(connection_entry* ce, bool member, const std::string& entryTable,
                const std::string& ocTable, const std::string& mTable, const char* trunc, int trunclen,
                const char* full, int fulllen, std::vector<std::string>* out) {
  // Names the full-value column; the queries below test the key column, the same name with _T
  // added.
  const char* col = member ? "MEMBER" : "UNIQUEMEMBER";
  const char* e = entryTable.c_str();
  const char* o = ocTable.c_str();
  const char* m = mTable.c_str();
  // Only table names are formatted into the text. The DN and the class names go in as parameter
  // markers, so their content cannot change the statement.
  char sql[1024];
  int n;
  if (member)
    n = wev_snprintf(sql, sizeof sql,
                     "SELECT DN FROM %s, %s, %s WHERE (%s.EID = %s.EID) AND  %s.MEMBER_T=? AND (%s.OBJECTCLASS = ? OR "
                     "%s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ?) AND "
                     "(%s.EID = %s.EID)",
                     e, o, m, e, m, m, o, o, o, o, o, m, o);
  else
    n = wev_snprintf(sql, sizeof sql,
                     "SELECT DN FROM %s, %s, %s WHERE (%s.EID = %s.EID) AND  %s.UNIQUEMEMBER_T=? AND (%s.OBJECTCLASS = "
                     "?) AND (%s.EID = %s.EID)",
                     e, o, m, e, m, m, o, m, o);
  // A result equal to or above the buffer size means the text was cut short, so it is refused
  // rather than run as half a statement.
  if (n < 0 || n >= static_cast<int>(sizeof sql)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_static_groups: wev_snprintf failed at line %d. rc=%d.\n", __LINE__, n);
    return RDBM_LDAP_OTHER;
  }
  // The key column alone would also match longer values that begin with
  // a DN of 240 bytes: the full value is compared too, for every DN ("="
  // takes the bound value as a literal).
  std::string text = sql;
  // This marker comes last in the text, so it takes the highest parameter number: 7 for member
  // (key 1, classes 2 to 6) and 3 for uniquemember (key 1, class 2).
  text += std::string(" AND ") + m + "." + col + " = ?";
  text += " FOR FETCH ONLY";
  std::vector<char> buf(5001);
  // The bindings below hold the addresses of these lengths, so they must stay in scope until the
  // statement has run.
  SQLINTEGER lens[5], tlen = trunclen, flen = fulllen, ind = 0;
  SQLHSTMT st = SQL_NULL_HSTMT;
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_TRUNC_LEN, 0,
                          const_cast<char*>(trunc), tlen + 1, &tlen);
  if (dbx_ok(rc)) rc = bindObjectclassParams(st, member ? 0 : 1, 2, lens);
  // The first class marker is number 2, so the full value follows the last class. The class count
  // must match the markers written above: five give 7, one gives 3.
  int next = 2 + objectclassParamCount(member ? 0 : 1);
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, next, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, flen + 1, 0, const_cast<char*>(full),
                          flen + 1, &flen);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_CHAR, buf.data(), 5000, &ind);
  if (dbx_ok(rc)) rc = DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  // Every row is read before the callbacks run their own statements.
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) {
    char* utf8 = nullptr;
    int ulen = 0, allocated = 0;
    // The scan is bounded by the bound column size, so it stops inside the buffer even if no
    // terminator is found.
    int len = static_cast<int>(strnlen(buf.data(), 5000));
    if (DBtoutf8(buf.data(), len, &utf8, &ulen, &allocated) || !utf8) {
      rc = RDBM_LDAP_CHAR_CONVERSION;
      break;
    }
    // The string is copied before the converted buffer is freed, and that buffer is freed only
    // when the conversion reports that it allocated one.
    out->emplace_back(utf8, ulen);
    if (allocated) free(utf8);
  }
  // Reached on success, on failure and after a conversion error alike, so the statement handle is
  // dropped on each path once it exists.
  if (st) DBXFreeStmt(st, SQL_DROP);
  // This code is already an LDAP result and must not go through dbx_to_ldap with the database
  // codes.
  if (rc == RDBM_LDAP_CHAR_CONVERSION) return rc;
  // Running out of rows is the normal end of the loop, and a DN in no group simply leaves the
  // vector empty.
  if (rc == DBX_NO_DATA || dbx_ok(rc)) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_static_groups(DBXFetch): failed, rc=%d\n", rc);
  return dbx_to_ldap(rc);
}

// Each group to fn, followed by its nested ancestors. 0, or what stopped
// the walk.
int deliver(_RDBMRequest* req, std::vector<std::string>& groups, int kind, const char* member_dn,
            unsigned long member_eid, entry* held, connection_entry* ce, add_group_dn_fn_t fn, void* arg) {
  for (std::string& g : groups) {
    int rc = fn(req, g.data(), kind, arg);
    if (rc == 0) {
      // Passes on the entry id when the group is one the caller already holds, else NO_EID.
      unsigned long eid = group_is_already_locked(g.c_str(), member_dn, member_eid, held,
                                                  static_cast<additional_dn_cache_struct*>(ce->group_dn_list));
      EID_Set above;
      // Ancestors are looked up only after fn accepted the group itself; a nonzero result from fn
      // skips them.
      rc = get_nested_group_eids(req, g.data(), above, false, MEMBERSHIP_GROUPS, eid);
      if (rc == 0) rc = add_eid_set(req, above, fn, arg);
    }
    // A result of 50 drops only the current group and the walk goes on with the next. Any other
    // nonzero code ends the walk and goes back to the caller.
    if (rc != 0 && rc != 50) return rc;
  }
  return 0;
}

}  // namespace

// Classifies an entry by its objectclass values and fills nested with the result of the membership
// lookup. An absent entry or objectclass gives 32 with no output written, so callers must check
// the result before reading the flags.
int entry_is_group(_RDBMRequest* req, entry* e, int* is_group, int* has_members, int* has_uniquemembers,
                   EID_Set& nested) {
  attr* oc = e ? attr_find(e, "objectclass", 0, nullptr) : nullptr;
  if (!oc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - entry_is_group: no objectclass oc\n");
    return 32;
  }
  *is_group = 0;
  // -1 means no class of that kind has been seen, 0 that the class is there without the attribute,
  // 1 that both are. The loop can stop once both are settled, and both -1 and 0 end up as 0 in the
  // outputs.
  int members = -1, uniques = -1;
  for (berval** v = oc->a_vals; v && *v && (members < 0 || uniques < 0); ++v) {
    bool matched = false;
    if (members < 0)
      for (const char* c : kMemberClasses)
        if (strcasecmp((*v)->bv_val, c) == 0) {
          matched = true;
          *is_group = 1;
          members = attr_find(e, "member", 0, nullptr) ? 1 : 0;
          break;
        }
    if (uniques < 0 && !matched && strcasecmp((*v)->bv_val, kUniqueClass) == 0) {
      *is_group = 1;
      uniques = attr_find(e, "uniquemember", 0, nullptr) ? 1 : 0;
    }
  }
  *has_members = members > 0 ? 1 : 0;
  *has_uniquemembers = uniques > 0 ? 1 : 0;
  // Runs even when no group class matched, so nested is not filled for groups alone, and its
  // return code becomes the result.
  return get_nested_group_eids(req, e->e_ndn, nested, false, MEMBERSHIP_MEMBERS, e->e_id);
}

// Looks for the group among entries whose ids are at hand: the member itself, the held entry, then
// the connection's list. The compare is exact, so the DNs must be in the same normalized form to
// match.
unsigned long group_is_already_locked(const char* group_dn, const char* member_dn, unsigned long eid, entry* held,
                                      additional_dn_cache_struct* list) {
  if (!group_dn) return NO_EID;
  if (member_dn && strcmp(group_dn, member_dn) == 0) return eid;
  if (held && held->e_ndn && strcmp(held->e_ndn, group_dn) == 0) return held->e_id;
  for (additional_dn_cache_struct* n = list; n; n = n->next)
    if (n->element && n->element->dn && strcmp(n->element->dn, group_dn) == 0) return n->element->eid;
  return NO_EID;
}

int add_static_groups(_RDBMRequest* req, char* dn, add_group_dn_fn_t fn, void* arg, unsigned long eid,
                      entry* held) {
  connection_entry* ce = req ? request_connection(req) : nullptr;
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_static_groups: Failed to get a connection.\n");
    return RDBM_LDAP_OTHER;
  }
  // The objectclass table is joined in both queries, so a schema without it is an error, while a
  // missing member or uniquemember only skips its pass.
  asyntaxinfo* oc = ldcf_api_attr_get_info("objectclass", 0);
  if (!oc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_static_groups: required attribute objectclass not defined in schema\n");
    return RDBM_LDAP_OTHER;
  }
  asyntaxinfo* member = ldcf_api_attr_get_info("member", 0);
  asyntaxinfo* unique = ldcf_api_attr_get_info("uniquemember", 0);
  // A null DN belongs to no group and counts as success, but only after the connection and schema
  // checks have passed.
  if (!dn) return 0;
  // Leaves four database bytes for each UTF-8 byte plus the terminator: a DN of 10 bytes gets 41.
  std::vector<char> dbdn(strlen(dn) * 4 + 1);
  char trunc[RDBM_DN_TRUNC_LEN + 1];
  // dblen goes in as the buffer's capacity and is used afterwards as the length of the converted
  // DN.
  int dblen = static_cast<int>(dbdn.size()), trunclen = 0;
  int rc = xlate_using_utf8toDB(dn, dbdn.data(), &dblen, trunc, &trunclen);
  // Code 2 is passed through unchanged; other conversion failures are folded into one code.
  if (rc) return rc == 2 ? 2 : RDBM_LDAP_CHAR_CONVERSION;
  const std::string entryTable = rdbm_info(req->be)->sys_tables[RDBM_SYS_LDAP_ENTRY];
  const std::string ocTable = rdbm_quoted_table(oc);
  if (ocTable.empty()) return RDBM_LDAP_OTHER;
  // The first pass reads member and the second uniquemember. A group found by both reaches fn
  // twice, so a callback that needs distinct groups must filter them, as AddGroup does.
  for (int pass = 0; pass < 2; ++pass) {
    asyntaxinfo* info = pass == 0 ? member : unique;
    if (!info) continue;
    const std::string memberTable = rdbm_quoted_table(info);
    if (memberTable.empty()) return RDBM_LDAP_OTHER;
    std::vector<std::string> groups;
    rc = fetchGroups(ce, pass == 0, entryTable, ocTable, memberTable, trunc, trunclen, dbdn.data(), dblen, &groups);
    if (rc == 0)
      rc = deliver(req, groups, pass == 0 ? GRP_KIND_MEMBER : GRP_KIND_UNIQUEMEMBER, dn, eid, held, ce, fn, arg);
    if (rc) return rc;
  }
  return 0;
}

// Without a registry or an entry there is nothing to match, and that is success, not an error.
int add_dynamic_groups(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg, bool check_acls) {
  DynamicGroups* dg = req ? rdbm_dyn_groups(req->be) : nullptr;
  if (!dg || !e) return 0;
  // A requester listing an entry's groups sees a dynamic group only when
  // it may search the entry with the group's URL filters; administrators
  // and the access checks' own group gathering skip that test.
  if (check_acls && !caller_is_superuser(req)) return dg->addMatchingGroups_with_acls(req, e, fn, arg);
  return dg->addMatchingGroups(req, e, fn, arg);
}

// Static groups come first and a failure there keeps the dynamic ones from running. Without an
// entry only the static groups are gathered, since the dynamic match needs the entry.
int add_groups(char* dn, entry* e, _RDBMRequest* req, add_group_dn_fn_t fn, void* arg, bool check_acls,
               entry* held) {
  int rc = add_static_groups(req, dn, fn, arg, e ? e->e_id : NO_EID, held);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_groups: add_static_groups returns %d.\n", rc);
    return rc;
  }
  return e ? add_dynamic_groups(req, e, fn, arg, check_acls) : 0;
}

// Puts the normalized form of dn at the head of the list unless it is there already, ignoring
// case. The list owns both the node and its string. Returns 90 when memory runs out, or the error
// code of the normalization.
int AddGroup(const char* dn, ConnListNode** list) {
  ldap_escDN* d = dn_normalize_esc(dn);
  if (!d) return 90;
  int rc = d->errcode;
  if (rc == 0) {
    const char* ndn = d->ndn ? d->ndn : "";
    bool known = false;
    for (ConnListNode* n = *list; n && !known; n = n->next) known = strcasecmp(static_cast<char*>(n->item), ndn) == 0;
    if (!known) {
      ConnListNode* node = static_cast<ConnListNode*>(malloc(sizeof(ConnListNode)));
      char* copy = node ? strdup(ndn) : nullptr;
      // One test covers both failed allocations: copy is null when node is, and free accepts null.
      if (!copy) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - AddGroup: no memory for newGrp\n");
        free(node);
        rc = 90;
      } else {
        node->item = copy;
        node->next = *list;
        *list = node;
      }
    }
  }
  // Reached whether the DN was added, known or refused, so the normalized DN is released each
  // time.
  free_ldap_escDN(&d);
  return rc;
}

// Changes the list without taking c_groupListLock; CheckAccessGroups holds it around the whole
// gathering.
int add_group_dn_to_connection(_RDBMRequest*, char* group_dn, int, void* arg) {
  Connection* conn = static_cast<Connection*>(arg);
  return conn ? AddGroup(group_dn, &conn->c_groupList) : RDBM_LDAP_OTHER;
}

namespace {

int add_group_dn_to_list(_RDBMRequest*, char* group_dn, int, void* arg) {
  return AddGroup(group_dn, static_cast<ConnListNode**>(arg));
}

// The groups of dn into list (the connection's or the operation's).
int gatherGroups(char* dn, _RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* list) {
  if (!dn || !req || !req->conn) return RDBM_LDAP_OTHER;
  entry* use = nullptr;
  entry* locked = nullptr;
  uint32_t eid = static_cast<uint32_t>(NO_EID);
  // The caller's entry is used directly when it is the subject's own, which saves the cache lookup
  // and its lock.
  if (e && e->e_ndn && strcmp(e->e_ndn, dn) == 0) {
    use = e;
  } else {
    int rc = dn_cache_map_entry_locked(dn, &eid, &locked, nullptr, req, nullptr);
    // 32 is tolerated: a subject with no entry here can still be named in static groups, so the
    // work goes on with a null entry.
    if (rc && rc != 32) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetAccessGroups: dn_cache returns %d\n", rc);
      return rc;
    }
    use = locked;
  }
  // The access check's own gathering passes false for check_acls, and hands over e as the held
  // entry even when it is not the subject's.
  int rc = add_groups(dn, use, req, fn, list, false, e);
  // Done after a failed add_groups too, so the cache entry does not stay locked.
  if (locked) entry_cache_release_entry_lock(rdbm_info(req->be), eid, &locked, 0);
  return rc;
}

// Compares exactly, so dn must be spelled as AddGroup stored it, in normalized form.
bool listHolds(const ConnListNode* list, const char* dn) {
  for (const ConnListNode* n = list; n; n = n->next)
    if (n->item && strcmp(static_cast<char*>(n->item), dn) == 0) return true;
  return false;
}

// Whether the operation carries its requester's groups itself.
Operation* groupsOwner(_RDBMRequest* req) { return req && req->op && req->op->o_groups_own ? req->op : nullptr; }

}  // namespace

// Expects the caller to hold c_groupListLock, since neither it nor its callback takes it.
int GetAccessGroups(char* dn, _RDBMRequest* req, entry* e) {
  return gatherGroups(dn, req, e, add_group_dn_to_connection, req ? req->conn : nullptr);
}

// Takes c_groupListLock itself, so it must not be called by code that already holds it.
bool InAccessGroups(Connection* conn, const char* dn) {
  if (!conn || !dn) return false;
  pthread_mutex_lock(&conn->c_groupListLock);
  bool found = listHolds(conn->c_groupList, dn);
  pthread_mutex_unlock(&conn->c_groupListLock);
  return found;
}

// The operation's own list wins when there is one, and the connection's list is then not
// consulted.
bool InRequesterGroups(_RDBMRequest* req, const char* dn) {
  if (Operation* op = groupsOwner(req)) return dn && listHolds(op->o_groupList, dn);
  return InAccessGroups(req ? req->conn : nullptr, dn);
}

// Returns copies, so the caller can use the names after the lock is released and the list changes.
std::vector<std::string> RequesterGroups(_RDBMRequest* req) {
  std::vector<std::string> out;
  auto copy = [&out](const ConnListNode* list) {
    for (const ConnListNode* n = list; n; n = n->next)
      if (n->item) out.emplace_back(static_cast<char*>(n->item));
  };
  if (Operation* op = groupsOwner(req)) {
    copy(op->o_groupList);
  } else if (Connection* c = req ? req->conn : nullptr) {
    pthread_mutex_lock(&c->c_groupListLock);
    copy(c->c_groupList);
    pthread_mutex_unlock(&c->c_groupListLock);
  }
  return out;
}

int CheckAccessGroups(accessrequestinfo* ari) {
  _RDBMRequest* req = ari ? ari->req : nullptr;
  Connection* conn = req ? req->conn : nullptr;
  if (!conn || !ari->subjectdn) return RDBM_LDAP_OTHER;
  // An operation with groups of its own gathers them once for itself (one
  // thread uses it), never into the connection's list.
  if (Operation* op = groupsOwner(req)) {
    // The flag falls only after a complete gathering; after a failure the next call tries again,
    // and AddGroup skips what was already added.
    if (!op->o_groupListStale) return 0;
    int rc = gatherGroups(ari->subjectdn, req, ari->entry_, add_group_dn_to_list, &op->o_groupList);
    if (rc == 0 && ari->subjectalias && *ari->subjectalias)
      rc = gatherGroups(ari->subjectalias, req, ari->entry_, add_group_dn_to_list, &op->o_groupList);
    if (rc == 0) op->o_groupListStale = 0;
    return rc;
  }
  // Held across the database reads, so a second thread on the same connection waits and then finds
  // the list filled instead of gathering it again.
  pthread_mutex_lock(&conn->c_groupListLock);
  int rc = 0;
  if (!conn->c_groupListStale) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "CheckAccessGroups: already have groups.");
  } else {
    rc = GetAccessGroups(ari->subjectdn, req, ari->entry_);
    const int mode = req->be ? static_cast<int>(req->be->be_caller) : 0;
    if (rc == 0 && mode != 0 && ari->subjectalias && *ari->subjectalias)
      rc = GetAccessGroups(ari->subjectalias, req, ari->entry_);
    // With mode 0 the flag stays up, so each call gathers again, and the alias is left out.
    if (rc == 0 && mode != 0) conn->c_groupListStale = 0;
  }
  pthread_mutex_unlock(&conn->c_groupListLock);
  return rc;
}
