// Group sets, the closure queries, member-URL tests and member values
// read on demand.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_reads.h"
#include "store/update/include/eid_lookup.h"
#include "store/update/include/group_sets.h"
#include "store/update/include/nested_groups.h"
#include "support/include/strfmt.h"

namespace {

// The array sizes must agree with objectclassParamCount, which bindObjectclassParams uses as its
// loop limit over these lists.
const char* const kMemberClasses[] = {"GROUPOFNAMES", "ACCESSGROUP", "ACCESSROLE", "ORV-STATICGROUP",
                                      "ORV-GLOBALADMINGROUP"};
const char* const kUniqueClasses[] = {"GROUPOFUNIQUENAMES"};
const char* const kNestedClasses[] = {"ORV-NESTEDGROUP"};

// One closure direction: the EIDs in `col` of rows whose other column is
// eid.
int closure_query(_RDBMRequest* req, unsigned long* eid, EID_Set& set, const char* fmt, const char* fn) {
  if (!req || !eid) return RDBM_LDAP_OTHER;
  connection_entry* ce = request_connection(req);
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: Failed to get a connection.\n", fn);
    return RDBM_LDAP_OTHER;
  }
  char sql[1024];
  int n = wev_snprintf(sql, sizeof sql, fmt, grp_desc_table(rdbm_info(req->be)));
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER param = static_cast<SQLINTEGER>(*eid), col = 0, ind = 0;
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &col, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) set.add({static_cast<uint32_t>(col), GRP_ATTR_BOTH});
  if (st) DBXFreeStmt(st, SQL_DROP);
  // The fetch loop normally ends with DBX_NO_DATA, so an empty result also counts as success.
  if (rc == DBX_NO_DATA || dbx_ok(rc)) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: query failed. rc = %d\n", fn, rc);
  return dbx_to_ldap(rc);
}

// The schema record of a membership attribute and its qualified table:
// 0, 1 (unknown attribute) or -108 (no table).
int member_table(const char* attr, asyntaxinfo** info, std::string* table) {
  // A record supplied by the caller is kept; the look-up by name runs only when *info is null.
  if (!*info) *info = attr ? ldcf_api_attr_get_info(attr, 0) : nullptr;
  if (!*info || !(*info)->asi_value_column || !(*info)->asi_value_column->col_name) return RDBM_LDAP_OTHER;
  *table = rdbm_quoted_table(*info);
  return table->empty() ? DBX_NO_MEMORY : 0;
}

}  // namespace

// Only raises flags and never clears them, so calls over a list of attributes accumulate. A null
// record is ignored.
void DynamicGroupAttributeInfo::checkAttr(const asyntaxinfo* a) {
  if (!a) return;
  if (a->asi_wellknown == ATTR_WK_ALLMEMBERS) allMembers = 1;
  if (a->asi_wellknown == ATTR_WK_ALLGROUPS) allGroups = 1;
}

// Needs a non-empty bind DN and a non-null rdbm_gat result before either mark counts. The type is
// tested as a bit: 6 passes because 6 & 4 is 4, while 3 does not.
bool caller_is_superuser(_RDBMRequest* req) {
  if (!req || !req->op || !req->op->o_dn || !*req->op->o_dn) return false;
  if (!rdbm_gat(req->be)) return false;
  return (req->op->o_user_type & 4) != 0 || req->op->o_admin_group_mark == 1;
}

// Gives the number of parameter markers a statement must reserve for a kind. An unknown kind gives
// 0, so bindObjectclassParams then binds nothing.
int objectclassParamCount(int kind) {
  switch (kind) {
    case 0: return 5;
    case 1:
    case 2: return 1;
    default: return 0;
  }
}

// Binds consecutive markers from first: kind 0 with first = 3 fills markers 3 to 7. The driver
// reads lengths at execution, so the array needs a slot per value and must live until then.
int bindObjectclassParams(SQLHSTMT st, int kind, int first, SQLINTEGER* lengths) {
  const char* const* values = kind == 0 ? kMemberClasses : kind == 1 ? kUniqueClasses : kNestedClasses;
  int rc = DBX_SUCCESS;
  for (int i = 0; dbx_ok(rc) && i < objectclassParamCount(kind); ++i) {
    lengths[i] = static_cast<SQLINTEGER>(strlen(values[i]));
    // The indicator holds the length without the terminator and the sizes include it: "ACCESSROLE"
    // gives 10 and 11.
    rc = DBXBindParameter(st, first + i, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, lengths[i] + 1, 0,
                          const_cast<char*>(values[i]), lengths[i] + 1, &lengths[i]);
  }
  return rc;
}

// Returns the position of the terminating null, where the next piece of text can start, and lowers
// *room by the digits written. For 42 with room 10 it returns buf + 2 and leaves 8; with room 2
// the terminator does not fit, so it returns null and *room is unchanged.
char* eid2str(const unsigned long& eid, char* buf, int* room) {
  int n = snprintf(buf, *room > 0 ? *room : 0, "%lu", eid);
  if (n < 0 || n >= *room) return nullptr;
  *room -= n;
  return buf + n;
}

// Writes up to max EIDs whose attrs share a bit with mask. cur is a reference, so a further call
// resumes where this one stopped: 7, 12, 30 with max 2 give "7, 12", return 2 and leave cur at 30.
// A result of 0 means either that nothing matched or that the buffer was too small; in the second
// case cur stays on the EID that did not fit.
int format_eid_list(int max, char* buf, int size, const EID_Attrs_t*& cur, const EID_Attrs_t* const& end, int mask) {
  int written = 0, room = size;
  char* at = buf;
  if (size > 0) *buf = '\0';
  for (; cur != end && written < max; ++cur) {
    if (!(cur->attrs & mask)) continue;
    if (written) {
      // Three bytes cover the comma, the space and the terminator; at then moves only two, so the
      // next number overwrites the terminator.
      if (room < 3) return 0;
      memcpy(at, ", ", 3);
      at += 2;
      room -= 2;
    }
    unsigned long eid = cur->eid;
    char* next = eid2str(eid, at, &room);
    if (!next) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - format_eid_list: eid2str ran out of room.\n");
      return 0;
    }
    at = next;
    ++written;
  }
  return written;
}

// Fixes the EID as AEID and collects DEID, the reverse of nested_grp_all_groups.
int nested_grp_all_members(_RDBMRequest* req, unsigned long* eid, EID_Set& set) {
  return closure_query(req, eid, set, "SELECT DEID FROM %s WHERE AEID = ? FOR FETCH ONLY", "nested_grp_all_members");
}

int nested_grp_all_groups(_RDBMRequest* req, unsigned long* eid, EID_Set& set) {
  return closure_query(req, eid, set, "SELECT AEID FROM %s WHERE DEID = ? FOR FETCH ONLY", "nested_grp_all_groups");
}

// With NO_EID the group is resolved from group_dn and its entry stays locked until the closure
// query has finished. With a real eid, group_dn is not used and no lock is taken.
int get_nested_group_eids(_RDBMRequest* req, char* group_dn, EID_Set& set, bool include_self,
                          membership_attribute_type type, unsigned long eid) {
  if (type != MEMBERSHIP_MEMBERS && type != MEMBERSHIP_GROUPS) return RDBM_LDAP_OTHER;
  entry* locked = nullptr;
  if (eid == NO_EID) {
    uint32_t e32 = static_cast<uint32_t>(NO_EID);
    int rc = dn_cache_map_entry_locked(group_dn, &e32, &locked, nullptr, req, nullptr);
    if (rc) return rc;
    // The sentinel is narrowed to 32 bits for the comparison because e32 was seeded with the
    // narrowed value.
    if (e32 == static_cast<uint32_t>(NO_EID) || !locked) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_nested_group_eids: returning NO_SUCH_OBJECT\n");
      if (locked) entry_cache_release_entry_lock(rdbm_info(req->be), e32, &locked, 0);
      return 32;
    }
    eid = e32;
  }
  // Self is added before the query, so it is in the set even when the query fails.
  if (include_self) set.add({static_cast<uint32_t>(eid), GRP_ATTR_BOTH});
  int rc = type == MEMBERSHIP_MEMBERS ? nested_grp_all_members(req, &eid, set) : nested_grp_all_groups(req, &eid, set);
  if (locked) entry_cache_release_entry_lock(rdbm_info(req->be), static_cast<uint32_t>(eid), &locked, 0);
  return rc;
}

// Scopes follow LDAP: 0 is the base itself, 1 its direct children, 2 the whole subtree. Comparison
// ignores case but not spacing, so both DNs should be in the same normalized form. A null DN or
// unknown scope never matches.
bool match_scope(const char* base, int scope, const char* dn) {
  if (!base || !dn) return false;
  switch (scope) {
    case 0: return strcasecmp(base, dn) == 0;
    case 1: {
      char* parent = dn_parent_norm(nullptr, dn);
      bool m = parent && strcasecmp(parent, base) == 0;
      free(parent);
      return m;
    }
    case 2: return dn_issuffix_norm(dn, base) != 0;
    default:
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - match_scope: invalid scope\n");
      return false;
  }
}

// Returns 0 for a match, -1 when the filter text cannot be parsed, and otherwise the result of
// test_filter.
int match_filter(const char* text, entry* e) {
  if (!text || !*text) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "match_filter: empty filter matches everything!\n");
    return 0;
  }
  filter* f = slapi_str2filter(text);
  if (!f) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - match_filter: slapi_str2filter failed. filter = %s\n", text);
    return -1;
  }
  int rc = test_filter(e, f);
  filter_free(f);
  return rc;
}

// Stops at the first failed look-up or callback, without undoing earlier callbacks. Each DN is
// freed right after fn returns, so fn must copy what it wants to keep.
int add_eid_set(_RDBMRequest* req, const EID_Set& set, add_group_dn_fn_t fn, void* arg) {
  for (const EID_Attrs_t& g : set) {
    char* dn = nullptr;
    int rc = rdbm_eid2dn(req, g.eid, &dn);
    if (!rc) rc = fn(req, dn, GRP_KIND_NESTED, arg);
    free(dn);
    if (rc) return rc;
  }
  return 0;
}

// Reports through two channels: the return value covers parsing and conversion, while *merge_rc
// carries the attr_merge result and is set only when 0 is returned.
int merge_written_value(char* text, entry* e, const char* attr, int skipdup, int normalize, asyntaxinfo* info,
                        int* merge_rc) {
  char* next = text;
  char* l = str_getline(&next);
  if (!l) return RDBM_LDAP_OTHER;
  char *type = nullptr, *value = nullptr;
  int len = 0;
  int prc = str_parse_line(l, &type, &value, &len);
  if (prc) return prc;
  char* utf8 = nullptr;
  int ulen = 0, allocated = 0;
  if (DBtoutf8(value, len, &utf8, &ulen, &allocated) || !utf8) return DBX_ERROR;
  berval bv{static_cast<ber_len_t>(ulen), utf8};
  berval* vals[] = {&bv, nullptr};
  *merge_rc = attr_merge(e, attr, vals, skipdup, normalize, info);
  // The converted text is freed only if the conversion reports an allocation; otherwise the buffer
  // is not this function's to release.
  if (allocated) free(utf8);
  return 0;
}

// Replaces the attribute's values in the entry with those stored in its table. The old values go
// before the query runs, so a later failure can leave the entry with none or only some of them.
int GetAdditionalValues(_RDBMRequest* req, SQLHDBC* hdbc, allOpStruct** all_op, updateStruct** update, entry* e,
                        const char* attr, int eid, long deadline, int* found, int merge_flag) {
  asyntaxinfo* info = nullptr;
  std::string table;
  int rc = member_table(attr, &info, &table);
  if (rc == RDBM_LDAP_OTHER) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetAdditionalValues: attr_get_info() failed.\n");
    return rc;
  }
  if (rc) return rc;
  const int drc = attr_delete(e, attr, 0);
  // Both 0 and 1 are accepted from attr_delete; anything else stops the reload.
  if (drc < 0 || drc > 1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetAdditionalValues: attr_delete of member-type attr failed!\n");
    return DBX_ERROR;
  }
  const std::string given = rdbm_quoted_column(info, "O");
  if (given.empty()) return DBX_ERROR;
  char sql[200];
  int n = wev_snprintf(sql, sizeof sql, "SELECT %s FROM %s WHERE EID = ? FOR FETCH ONLY", given.c_str(), table.c_str());
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return DBX_ERROR;
  connection_entry* ce = req ? request_connection(req) : nullptr;
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "GetAdditionalValues: Could not get a connection!\n");
    return DBX_ERROR;
  }
  // The connection handles are passed out before the query, so the caller has them even if it
  // fails.
  if (hdbc) *hdbc = ce->hdbc;
  if (all_op) *all_op = ce->allOpInfo;
  if (update) *update = ce->updateInfo;
  if (found) *found = 0;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER param = eid, ind = 0;
  std::vector<char> line(32701);
  rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_CHAR, line.data(), static_cast<SQLINTEGER>(line.size()), &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  while (dbx_ok(rc)) {
    // Checked before each fetch; a deadline of 0 means no limit. A deadline of 100 still allows a
    // fetch at time 100 and stops at 101 with 3, the LDAP time limit code.
    if (deadline && deadline < time(nullptr)) {
      rc = 3;
      break;
    }
    rc = DBXFetch(st);
    if (!dbx_ok(rc)) break;
    // Set as soon as a row arrives, so it is 1 even if that row is then skipped.
    if (found) *found = 1;
    int mrc = 0;
    int prc = merge_written_value(line.data(), e, attr, merge_flag, 1, info, &mrc);
    // A parse result of -2 skips this row only; other non-zero results end the read.
    if (prc == -2) continue;
    if (prc) {
      rc = prc;
      break;
    }
    if (mrc) {
      rc = mrc;
      break;
    }
  }
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  if (st) {
    int drc = DBXFreeStmt(st, SQL_DROP);
    // A failed drop is reported only when there is no earlier error to hide.
    if (rc == DBX_SUCCESS && !dbx_ok(drc)) rc = drc;
  }
  return rc;
}

// Brings the entry's flag into line with the table: one fetched row sets the bit, no row clears
// it, and an error leaves e_flags as it was. Only well-known numbers 0 and 1 have a bit; other
// attributes are refused before any SQL runs.
int SetMemberFlagFromDB(SQLHDBC hdbc, entry* e, const char* attr, asyntaxinfo* info) {
  std::string table;
  int rc = member_table(attr, &info, &table);
  if (rc) return rc;
  const unsigned char bit = info->asi_wellknown == 0 ? ENTRY_FLAG_MEMBERS
                            : info->asi_wellknown == 1 ? ENTRY_FLAG_UNIQUEMEMBERS
                                                       : 0;
  if (!bit) return RDBM_LDAP_OTHER;
  char sql[1024];
  int n = wev_snprintf(sql, sizeof sql, "SELECT EID FROM %s WHERE EID = ? FOR FETCH ONLY", table.c_str());
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER param = static_cast<SQLINTEGER>(e->e_id), col = 0, ind = 0;
  rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &col, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (dbx_ok(rc)) {
    e->e_flags |= bit;
    return 0;
  }
  if (rc == DBX_NO_DATA) {
    // The complement is computed as an int, so it is cast back to the width of the flags; the
    // other bits are kept.
    e->e_flags &= static_cast<unsigned char>(~bit);
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - SetMemberFlagFromDB: fetch failed. rc = %d\n", rc);
  return dbx_to_ldap(rc);
}
