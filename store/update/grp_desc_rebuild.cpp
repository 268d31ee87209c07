// The one-time recomputation of LDAP_GRP_DESC from the orv-memberGroup
// links, for databases whose path counts were kept by older rules. The
// emptied table is committed first; the new rows are committed only with
// the history marker, so a failed rebuild runs again at the next start.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/update/include/grp_desc_rebuild.h"
#include "store/update/include/nested_groups.h"
#include "support/include/strfmt.h"

namespace {

// Recomputes the table of group ancestors and descendants from the direct links between groups.
// rebuild_ldap_grp_desc drives the work: it looks for this marker in the history, empties the
// table, has the links read into a list, computes the rows in memory, inserts them and then
// records the marker. Each row pairs an ancestor (aeid) with a descendant (deid), and its usage
// counts the link paths between them. The lists are singly linked, grow at the head and are freed
// by correct_and_add_grp_desc_table, whether or not a step failed.
const char kFeature[] = "GRP_DESC_CORRECTION_DONE";

// Formats one statement on a table into a 1024-byte text; false when it
// does not fit.
bool format_sql(char (&sql)[1024], const char* fmt, const char* table) {
  int n = wev_snprintf(sql, sizeof sql, fmt, table);
  return n >= 0 && n < static_cast<int>(sizeof sql);
}

}  // namespace

void free_member_grp_list(_member_grp* l) {
  while (l) {
    _member_grp* next = l->next;
    free(l);
    l = next;
  }
}

void free_nested_grp_list(_nested_grp* l) {
  while (l) {
    _nested_grp* next = l->next;
    free(l);
    l = next;
  }
}

// Puts the link at the head, so the list runs in reverse order of the calls; compute_grp_desc_rows
// reaches the same counts in any order. NO_EID at either end is refused, as it names no entry.
int member_grp_list_add(_member_grp** list, unsigned long peid, unsigned long ceid) {
  if (!list || peid == NO_EID || ceid == NO_EID) return RDBM_LDAP_OTHER;
  _member_grp* n = static_cast<_member_grp*>(malloc(sizeof(_member_grp)));
  if (!n) return RDBM_LDAP_NO_MEMORY;
  *n = _member_grp{static_cast<uint32_t>(peid), static_cast<uint32_t>(ceid), *list};
  *list = n;
  return 0;
}

// Puts a copy {aeid|deid, usage} at the head of out for every row whose
// other end is eid.
static int collect(_nested_grp* rows, _nested_grp** out, unsigned long eid, bool ancestors) {
  if (eid == NO_EID || !out) return RDBM_LDAP_OTHER;
  if (!rows) RDBM_DEBUG(RDBM_LEVEL_TRACE, "nest_grp_get_%s: Nested group list is NULL.\n", ancestors ? "ancestors" : "descendants");
  for (_nested_grp* r = rows; r; r = r->next) {
    if ((ancestors ? r->deid : r->aeid) != eid) continue;
    // Only the far end is filled in; calloc leaves the near end 0. If memory runs out, the copies
    // made so far stay in *out for the caller to free.
    _nested_grp* n = static_cast<_nested_grp*>(calloc(1, sizeof(_nested_grp)));
    if (!n) return RDBM_LDAP_NO_MEMORY;
    if (ancestors)
      n->aeid = r->aeid;
    else
      n->deid = r->deid;
    n->usage = r->usage;
    n->next = *out;
    *out = n;
  }
  return 0;
}

int nest_grp_get_ancestors(_nested_grp* rows, _nested_grp** out, unsigned long deid) {
  return collect(rows, out, deid, true);
}

int nest_grp_get_descendants(_nested_grp* rows, _nested_grp** out, unsigned long aeid) {
  return collect(rows, out, aeid, false);
}

// Keeps one row per pair: a known pair has the product of the two usages added to its count, and a
// new pair gets a row at the head. The caller passes the paths above and below a link, which
// multiply because each upper path can be joined to each lower one.
int group_desc_list_add(_nested_grp** rows, unsigned long aeid, int aeid_usage, unsigned long deid, int deid_usage) {
  for (_nested_grp* r = *rows; r; r = r->next)
    if (r->aeid == aeid && r->deid == deid) {
      r->usage += aeid_usage * deid_usage;
      return 0;
    }
  _nested_grp* n = static_cast<_nested_grp*>(malloc(sizeof(_nested_grp)));
  if (!n) return RDBM_LDAP_NO_MEMORY;
  *n = _nested_grp{static_cast<uint32_t>(aeid), static_cast<uint32_t>(deid), aeid_usage * deid_usage, *rows};
  *rows = n;
  return 0;
}

int delete_ldap_grp_desc_table(_Backend* be, rdbminfo* li, SQLHDBC hdbc) {
  if (!be || !li) return RDBM_LDAP_OTHER;
  char sql[1024];
  if (!format_sql(sql, "DELETE FROM %s", grp_desc_table(li))) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  int rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  // A DELETE on an empty table reports no data. That counts as success here, so a database without
  // rows still goes on to the commit and the rebuild.
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  if (dbx_ok(rc)) rc = DBXTransact(li->henv, hdbc, SQL_COMMIT);
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (dbx_ok(rc)) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - delete_ldap_grp_desc_table: failed. rc = %d\n", rc);
  return dbx_to_ldap(rc);
}

int build_member_grp_list(_RDBMRequest* req, _Backend* be, SQLHDBC hdbc, _member_grp** list) {
  rdbminfo* li = rdbm_info(be);
  if (!li || !list) return RDBM_LDAP_OTHER;
  char sql[1024];
  if (!format_sql(sql, "SELECT EID, MEMBERGROUP FROM %s FOR FETCH ONLY", membergroup_table(li))) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER eid = 0, eid_ind = 0, val_ind = 0;
  // Values are DNs of up to RDBM_DN_LEN bytes in the database's code page.
  char value[RDBM_DN_LEN + 1];
  int rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &eid_ind);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_CHAR, value, sizeof value, &val_ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  int lrc = 0;
  while (dbx_ok(rc)) {
    memset(value, 0, sizeof value);
    rc = DBXFetch(st);
    if (!dbx_ok(rc)) break;
    char* utf8 = nullptr;
    int utf8len = 0, allocated = 0;
    if (DBtoutf8(value, static_cast<int>(strlen(value)), &utf8, &utf8len, &allocated) || !utf8) {
      lrc = RDBM_LDAP_CHAR_CONVERSION;
      break;
    }
    // The text is copied before the buffer is freed, and the buffer is freed only when the
    // conversion says it allocated one.
    std::string dn(utf8, utf8len);
    if (allocated) free(utf8);
    uint32_t ceid = static_cast<uint32_t>(NO_EID);
    int mrc = dn_cache_map_eid(dn.c_str(), &ceid, nullptr, req);
    // A value naming no entry is no link yet: it becomes one when the named
    // group is added.
    if (mrc == 32) continue;
    if (mrc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - group_entry_dn2id: dn_cache_dn2id failed. rc = %d\n", mrc);
      lrc = mrc;
      break;
    }
    if (ceid == static_cast<uint32_t>(NO_EID)) continue;
    if ((lrc = member_grp_list_add(list, static_cast<uint32_t>(eid), ceid))) break;
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  // A failure inside the loop leaves rc at the last successful fetch, so lrc has to be tested
  // first. Links already added stay in *list for the caller to free.
  if (lrc) return lrc;
  if (rc == DBX_NO_DATA || dbx_ok(rc)) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - build_member_grp_list: failed. rc = %d\n", rc);
  return dbx_to_ldap(rc);
}

int insert_ldap_grp_desc_table(_Backend* be, SQLHDBC hdbc, _nested_grp* rows) {
  rdbminfo* li = rdbm_info(be);
  if (!li || !rows) return RDBM_LDAP_OTHER;
  char sql[1024];
  if (!format_sql(sql, "INSERT INTO %s (AEID, DEID, USAGE) VALUES (?,?,?)", grp_desc_table(li)))
    return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER p[3] = {0, 0, 0};
  int rc = DBXAllocStmt(hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  // The parameters are bound once to the addresses in p. Each execute then reads the values the
  // loop below has just stored there, so p must outlive the statement.
  for (int i = 0; dbx_ok(rc) && i < 3; ++i)
    rc = DBXBindParameter(st, i + 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p[i], 0, nullptr);
  for (_nested_grp* r = rows; dbx_ok(rc) && r; r = r->next) {
    p[0] = static_cast<SQLINTEGER>(r->aeid);
    p[1] = static_cast<SQLINTEGER>(r->deid);
    p[2] = r->usage;
    rc = DBXExecute(st);
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  // Nothing is committed here; on failure rebuild_ldap_grp_desc rolls back the rows already
  // inserted.
  if (dbx_ok(rc)) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - insert_ldap_grp_desc_table: DBXExecute failed. rc = %d\n", rc);
  return dbx_to_ldap(rc);
}

// Adds the links one at a time, keeping rows complete for the links seen so far. A new link joins
// the parent and its ancestors to the child and its descendants, and each such pair gains the
// product of its path counts. For links 1-2, 2-4, 1-3 and 3-4 in that order, pair 1-4 has usage 1
// after the second link and 2 after the fourth, since 4 is then reached through both 2 and 3. No
// links give null rows and 0.
int compute_grp_desc_rows(const _member_grp* links, _nested_grp** out) {
  _nested_grp* rows = nullptr;
  int rc = 0;
  for (const _member_grp* l = links; !rc && l; l = l->next) {
    _nested_grp* anc = nullptr;
    _nested_grp* desc = nullptr;
    // The parent counts as its own ancestor with one path, which yields the row for the link
    // itself. The add stores 1 * 0 = 0, so the usage is set to 1 afterwards. This must happen
    // before the ancestors are fetched, because they are put in front and anc would then point to
    // another node. The child is treated alike in desc.
    rc = group_desc_list_add(&anc, l->peid, 1, 0, 0);
    if (!rc) anc->usage = 1;
    if (!rc) rc = nest_grp_get_ancestors(rows, &anc, l->peid);
    if (!rc) rc = group_desc_list_add(&desc, 0, 0, l->ceid, 1);
    if (!rc) desc->usage = 1;
    if (!rc) rc = nest_grp_get_descendants(rows, &desc, l->ceid);
    // The link closes a cycle when its child is already the parent or one of the parent's
    // ancestors. With 1-2 stored, link 2-1 gives ancestors 2 and 1, and the child 1 matches. The
    // check precedes the adds because path counts have no finite value in a cycle.
    for (_nested_grp* a = anc; !rc && a; a = a->next)
      if (a->aeid == l->ceid || l->peid == l->ceid) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - group_desc_list_add: Failed cycle detection. rc = %d\n", 19);
        rc = 19;
      }
    // Both lists are copies, so rows may change during the walk without feeding back into it. An
    // ancestor with 2 paths to the parent and a descendant with 3 paths from the child add 6 to
    // their pair.
    for (_nested_grp* a = anc; !rc && a; a = a->next)
      for (_nested_grp* d = desc; !rc && d; d = d->next)
        rc = group_desc_list_add(&rows, a->aeid, a->usage, d->deid, d->usage);
    free_nested_grp_list(anc);
    free_nested_grp_list(desc);
  }
  if (rc) {
    free_nested_grp_list(rows);
    return rc;
  }
  *out = rows;
  return 0;
}

int correct_and_add_grp_desc_table(_RDBMRequest* req, _Backend* be, rdbminfo*, SQLHDBC hdbc) {
  _member_grp* links = nullptr;
  int rc = build_member_grp_list(req, be, hdbc, &links);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "correct_and_add_grp_desc_table: build_member_grp_list failed.  rc=%d\n", rc);
    free_member_grp_list(links);
    return rc;
  }
  _nested_grp* rows = nullptr;
  rc = compute_grp_desc_rows(links, &rows);
  if (!rc && !rows) RDBM_DEBUG(RDBM_LEVEL_TRACE, "correct_and_add_grp_desc_table: No data to add in LDAP_GRP_DESC\n");
  // The insert refuses an empty list, so a directory without links between groups skips it and
  // still returns 0, which lets the marker be written.
  if (!rc && rows) rc = insert_ldap_grp_desc_table(be, hdbc, rows);
  free_member_grp_list(links);
  free_nested_grp_list(rows);
  return rc;
}

int rebuild_ldap_grp_desc(_RDBMRequest* req) {
  rdbminfo* li = req ? rdbm_info(req->be) : nullptr;
  if (!li || !req->hdbc_entry) return RDBM_LDAP_OTHER;
  SQLHDBC hdbc = req->hdbc_entry->hdbc;
  int found = 0;
  int rc = check_rdbm_history(li, hdbc, RDBM_RELEASE, kFeature, nullptr, &found);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: rebuild_ldap_grp_desc: check_rdbm_history failed.  rc=%d\n", rc);
    return rc;
  }
  if (found) return 0;
  if ((rc = delete_ldap_grp_desc_table(req->be, li, hdbc))) return rc;
  if ((rc = correct_and_add_grp_desc_table(req, req->be, li, hdbc))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rebuild_ldap_grp_desc: correct_and_add_grp_desc_table failed.  rc=%d\n", rc);
    // Rows inserted before the failure must not be committed later by
    // someone else's commit on this connection.
    DBXTransact(li->henv, hdbc, SQL_ROLLBACK);
    return rc;
  }
  // The marker goes in only after all rows were inserted, since a later start that finds it
  // returns without looking at the table.
  rc = insert_rdbm_history(li, hdbc, RDBM_RELEASE, kFeature, nullptr);
  if (rc) DBXTransact(li->henv, hdbc, SQL_ROLLBACK);
  return rc;
}
