// Upkeep of the nested-group closure LDAP_GRP_DESC inside an update's
// transaction. The seven statements are prepared once per pooled
// connection and bound to the connection's own buffers, which they read
// at execute time.
#include <stdlib.h>
#include <string.h>

#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/update/include/nested_groups.h"
#include "support/include/strfmt.h"

namespace {

// These values index both the connection's stmts slots and the arrays below, so the order must
// agree everywhere. ST_PARENTS has a slot but no entry in those arrays: nested_grp_get_parents
// builds its statement itself, and handing it to kept_stmt would read past their ends.
enum { ST_ANC, ST_DESC, ST_INSERT, ST_DELETE, ST_USAGE, ST_UPDATE, ST_PARENTS };

// AEID is the containing group, DEID a group nested below it at some depth, and USAGE the number
// of paths that join the two. The table name is formatted in because a parameter marker cannot
// stand for one.
const char* const kTexts[] = {
    "SELECT DISTINCT AEID, USAGE FROM %s WHERE DEID = ? FOR FETCH ONLY",
    "SELECT DISTINCT DEID, USAGE FROM %s WHERE AEID = ? FOR FETCH ONLY",
    "INSERT INTO %s (AEID, DEID, USAGE) VALUES (?,?,?)",
    "DELETE FROM %s WHERE AEID = ? AND DEID = ?",
    "SELECT USAGE FROM %s WHERE AEID = ? AND DEID = ?",
    "UPDATE %s SET USAGE = ? WHERE AEID = ? AND DEID = ?",
};
const int kParams[] = {1, 1, 3, 2, 2, 3};
// A nonzero count also tells run_kept that the statement is a query whose rows have to be fetched.
const int kCols[] = {2, 2, 0, 0, 1, 0};
const char* const kNames[] = {"nested_grp_get_ancestors", "nested_grp_get_descendants", "nested_grp_insert_row",
                              "nested_grp_remove_row",    "nested_grp_get_usage",       "nested_grp_update_usage"};

nestedGrpStruct* state_of(_RDBMRequest* req) {
  if (!req || !req->hdbc_entry || !req->hdbc_entry->updateInfo) return nullptr;
  return req->hdbc_entry->updateInfo->nested_grp;
}

// The kept statement `which`, prepared and bound on first use. 0 or an
// LDAP code; a failure leaves the slot empty for the next call.
int kept_stmt(_RDBMRequest* req, int which, SQLHSTMT* out) {
  nestedGrpStruct* s = state_of(req);
  if (!s) return RDBM_LDAP_OTHER;
  SQLHSTMT& st = s->stmts[which];
  if (st) {
    *out = st;
    return 0;
  }
  char sql[1024];
  int n = wev_snprintf(sql, sizeof sql, kTexts[which], grp_desc_table(rdbm_info(req->be)));
  if (n < 0 || n >= static_cast<int>(sizeof sql)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: wev_snprintf failed. rc = %d\n", kNames[which], 1);
    return RDBM_LDAP_OTHER;
  }
  const char* step = "DBXAllocStmt";
  int rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  if (dbx_ok(rc)) {
    step = "DBXPrepare";
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  }
  for (int i = 0; dbx_ok(rc) && i < kParams[which]; ++i) {
    step = "DBXBindParameter";
    // The driver keeps these addresses and reads them at each execute, so the nestedGrpStruct must
    // not move while its statements live. The statements share params and cols: a caller sets its
    // params just before running, and uses a row before the next query overwrites it.
    rc = DBXBindParameter(st, i + 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &s->params[i], 0, nullptr);
  }
  for (int i = 0; dbx_ok(rc) && i < kCols[which]; ++i) {
    step = "DBXBindCol";
    rc = DBXBindCol(st, i + 1, SQL_C_LONG, &s->cols[i], 0, &s->inds[i]);
  }
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: %s failed. rc = %d\n", kNames[which], step, rc);
    // A half-prepared handle left in the slot would be handed out as ready by the test at the top.
    drop_stmt(st);
    return dbx_to_ldap(rc);
  }
  *out = st;
  return 0;
}

// Runs a kept statement with params already set. A query appends its
// rows to `into` (no data: nothing appended); `found` receives whether a
// row was fetched. The cursor is closed in every case.
int run_kept(_RDBMRequest* req, int which, grp_info_list* into, bool* found = nullptr) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  int rc = kept_stmt(req, which, &st);
  if (rc) return rc;
  nestedGrpStruct* s = state_of(req);
  if (found) *found = false;
  const char* step = "DBXExecute";
  rc = DBXExecute(st);
  if (dbx_ok(rc) && kCols[which]) {
    step = "DBXFetch";
    while (dbx_ok(rc = DBXFetch(st))) {
      if (found) *found = true;
      // Without a list one row is enough: nested_grp_get_usage takes it from cols[0], which keeps
      // its value after the cursor is closed.
      if (!into) break;
      if (grp_list_append(into, static_cast<uint32_t>(s->cols[0]), s->cols[1])) {
        rc = DBX_NO_MEMORY;
        break;
      }
    }
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  }
  DBXFreeStmt(st, SQL_CLOSE);
  // No data from the execute of a query is an empty result like any other; only a DELETE or UPDATE
  // goes on to the 16 below.
  if (rc == DBX_NO_DATA && kCols[which]) rc = DBX_SUCCESS;
  if (dbx_ok(rc)) return 0;
  if (rc == DBX_NO_MEMORY) return RDBM_LDAP_NO_MEMORY;
  // A searched DELETE or UPDATE that touched nothing reports no data.
  if (rc == DBX_NO_DATA) return 16;
  int lrc = dbx_to_ldap(rc);
  // Code 20 is not traced, since nested_grp_table_add expects it from an insert whenever a pair of
  // groups gains a further path.
  if (lrc != 20) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: %s failed. rc = %d\n", kNames[which], step, rc);
  return lrc;
}

// The connection's closure state with empty work lists (made on first
// use).
int reset_lists(_RDBMRequest* req) {
  updateStruct* u = req->hdbc_entry ? req->hdbc_entry->updateInfo : nullptr;
  if (!u) return RDBM_LDAP_OTHER;
  if (!u->nested_grp) {
    u->nested_grp = static_cast<nestedGrpStruct*>(calloc(1, sizeof(nestedGrpStruct)));
    if (!u->nested_grp) return RDBM_LDAP_NO_MEMORY;
  }
  nestedGrpStruct* s = u->nested_grp;
  if (!s->ancestors.items && grp_list_init(&s->ancestors)) return RDBM_LDAP_NO_MEMORY;
  if (!s->descendants.items && grp_list_init(&s->descendants)) return RDBM_LDAP_NO_MEMORY;
  // Only the counts go back; the arrays keep their grown capacity for the connection's next
  // update.
  s->ancestors.count = s->descendants.count = 0;
  return 0;
}

}  // namespace

const char* grp_desc_table(const rdbminfo* ri) { return ri->sys_tables[RDBM_SYS_GRP_DESC]; }
const char* membergroup_table(const rdbminfo* ri) { return ri->sys_tables[RDBM_SYS_MEMBERGROUP]; }

int grp_list_init(grp_info_list* l) {
  l->capacity = 128;
  l->count = 0;
  l->items = static_cast<_grp_info*>(malloc(sizeof(_grp_info) * l->capacity));
  return l->items ? 0 : RDBM_LDAP_NO_MEMORY;
}

// A full array is doubled, so the 129th item takes a fresh list from 128 to 256. If realloc fails,
// the old array and its items stay valid. Growth may move the items, so no reference to one may be
// held across an append.
int grp_list_append(grp_info_list* l, uint32_t eid, int32_t usage) {
  if (l->count == l->capacity) {
    void* p = realloc(l->items, sizeof(_grp_info) * l->capacity * 2);
    if (!p) return RDBM_LDAP_NO_MEMORY;
    l->items = static_cast<_grp_info*>(p);
    l->capacity *= 2;
  }
  l->items[l->count++] = _grp_info{eid, usage};
  return 0;
}

void grp_list_free(grp_info_list* l) {
  if (!l) return;
  free(l->items);
  l->items = nullptr;
  l->count = l->capacity = 0;
}

void free_nestedGrp_stmt_handles(nestedGrpStruct* s) {
  if (!s) return;
  for (SQLHSTMT& st : s->stmts) drop_stmt(st);
}

void free_nestedGrpStruct(nestedGrpStruct* s) {
  if (!s) return;
  // The statements go first, because they are bound to buffers inside the block freed last.
  free_nestedGrp_stmt_handles(s);
  grp_list_free(&s->ancestors);
  grp_list_free(&s->descendants);
  free(s);
}

// Changes one link, from group *aeid to the group *deid nested in it. The work lists are emptied
// before the dispatch because add and delete append to whatever they hold; entering at
// nested_grp_table_modify would mix in an earlier link's items. NO_EID as *deid is taken for a
// delete only and means every link out of *aeid.
int process_nested_group(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid, int op) {
  if (!req || !aeid || !deid || !req->hdbc_entry || (*deid == NO_EID && op != NESTED_GRP_DEL)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - process_nested_group: Invalid parameter. rc = %d\n", 1);
    return RDBM_LDAP_OTHER;
  }
  if (*deid == *aeid) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - process_nested_group: Failed cycle detection. rc = %d\n", 19);
    return 19;
  }
  int rc = reset_lists(req);
  if (rc) return rc;
  return nested_grp_table_modify(req, aeid, deid, op);
}

int nested_grp_table_modify(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid, int op) {
  if (op == NESTED_GRP_ADD) return nested_grp_table_add(req, aeid, deid);
  if (op == NESTED_GRP_DEL) return nested_grp_table_del(req, aeid, deid);
  return RDBM_LDAP_OTHER;
}

// Appends without clearing, so the group's own item, put in beforehand, stays. Each usage read is
// the number of paths from that ancestor down to *eid.
int nested_grp_get_ancestors(_RDBMRequest* req, unsigned long* eid) {
  nestedGrpStruct* s = state_of(req);
  if (!s || !eid) return RDBM_LDAP_OTHER;
  s->params[0] = static_cast<SQLINTEGER>(*eid);
  return run_kept(req, ST_ANC, &s->ancestors);
}

int nested_grp_get_descendants(_RDBMRequest* req, unsigned long* eid) {
  nestedGrpStruct* s = state_of(req);
  if (!s || !eid) return RDBM_LDAP_OTHER;
  s->params[0] = static_cast<SQLINTEGER>(*eid);
  return run_kept(req, ST_DESC, &s->descendants);
}

// a->usage counts the paths from a down to the link's upper end, d->usage those from its lower end
// down to d. Each of the first continues into each of the second, so 2 and 3 make a row with usage
// 6.
int nested_grp_insert_row(_RDBMRequest* req, const _grp_info* a, const _grp_info* d) {
  nestedGrpStruct* s = state_of(req);
  if (!s) return RDBM_LDAP_OTHER;
  s->params[0] = static_cast<SQLINTEGER>(a->eid);
  s->params[1] = static_cast<SQLINTEGER>(d->eid);
  s->params[2] = a->usage * d->usage;
  return run_kept(req, ST_INSERT, nullptr);
}

int nested_grp_get_usage(_RDBMRequest* req, const _grp_info* a, const _grp_info* d, int* usage) {
  nestedGrpStruct* s = state_of(req);
  if (!s || !usage) return RDBM_LDAP_OTHER;
  *usage = 0;
  s->params[0] = static_cast<SQLINTEGER>(a->eid);
  s->params[1] = static_cast<SQLINTEGER>(d->eid);
  bool found = false;
  int rc = run_kept(req, ST_USAGE, nullptr, &found);
  if (rc) return rc;
  // An empty result counts as success in run_kept, so only found separates a missing row from a
  // usage.
  if (!found) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - nested_grp_get_usage: no row (%u, %u). rc = %d\n", a->eid, d->eid, 16);
    return 16;
  }
  *usage = s->cols[0];
  return 0;
}

// *usage comes in as the row's present figure and goes out as the new one, even if the UPDATE then
// fails. With usages 2 and 1, a row at 3 becomes 5 on adding and 1 on subtracting.
int nested_grp_update_usage(_RDBMRequest* req, const _grp_info* a, const _grp_info* d, int* usage, int op) {
  nestedGrpStruct* s = state_of(req);
  if (!s || !usage || *usage <= 0 || (op != NESTED_GRP_USAGE_ADD && op != NESTED_GRP_USAGE_SUB)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - nested_grp_update_usage: Invalid parameter. rc = %d\n", 1);
    return RDBM_LDAP_OTHER;
  }
  const int paths = a->usage * d->usage;
  *usage = op == NESTED_GRP_USAGE_ADD ? *usage + paths : *usage - paths;
  // The usage is bound first because SET precedes the keys in this statement; the other row
  // functions start with the keys.
  s->params[0] = *usage;
  s->params[1] = static_cast<SQLINTEGER>(a->eid);
  s->params[2] = static_cast<SQLINTEGER>(d->eid);
  return run_kept(req, ST_UPDATE, nullptr);
}

int nested_grp_remove_row(_RDBMRequest* req, const _grp_info* a, const _grp_info* d) {
  nestedGrpStruct* s = state_of(req);
  if (!s) return RDBM_LDAP_OTHER;
  s->params[0] = static_cast<SQLINTEGER>(a->eid);
  s->params[1] = static_cast<SQLINTEGER>(d->eid);
  return run_kept(req, ST_DELETE, nullptr);
}

// Lists both ends of the link with usage 1, then their stored ancestors and descendants, and gives
// each pair its new paths. With A above B, linking B to C lists B and A against C and writes (B,C)
// and (A,C) with usage 1. Direct links are not marked in the table, so passing a link already
// counted would count its paths twice.
int nested_grp_table_add(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid) {
  nestedGrpStruct* s = state_of(req);
  if (!s) return RDBM_LDAP_OTHER;
  int rc = grp_list_append(&s->ancestors, static_cast<uint32_t>(*aeid), 1);
  if (!rc) rc = nested_grp_get_ancestors(req, aeid);
  if (!rc) rc = grp_list_append(&s->descendants, static_cast<uint32_t>(*deid), 1);
  if (!rc) rc = nested_grp_get_descendants(req, deid);
  if (rc) return rc;
  // A cycle is refused before any row is written, so a refused link leaves
  // the table as it was even without the caller's rollback.
  for (int i = 0; i < s->ancestors.count; ++i)
    if (s->ancestors.items[i].eid == static_cast<uint32_t>(*deid)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - nested_grp_table_add: Failed cycle detection. rc = %d\n", 19);
      return 19;
    }
  for (int i = 0; i < s->ancestors.count; ++i) {
    const _grp_info& x = s->ancestors.items[i];
    for (int j = 0; j < s->descendants.count; ++j) {
      const _grp_info& d = s->descendants.items[j];
      rc = nested_grp_insert_row(req, &x, &d);
      // 20 means that other paths already join the pair, so the new ones are added to its usage.
      // If A already reached C by one path, linking B to C takes (A,C) from 1 to 2.
      if (rc == 20) {
        int usage = 0;
        rc = nested_grp_get_usage(req, &x, &d, &usage);
        if (!rc) rc = nested_grp_update_usage(req, &x, &d, &usage, NESTED_GRP_USAGE_ADD);
      }
      if (rc) return rc;
    }
  }
  return 0;
}

// Both lists are read before any row changes, while the usages still describe the table with the
// link in place. When all links go, the descendants are those of *aeid itself, and their usages
// already cover each of its links; rows with *aeid as the lower group stay. A failure stops midway
// with some rows changed, so the transaction must then be rolled back.
int nested_grp_table_del(_RDBMRequest* req, unsigned long* aeid, unsigned long* deid) {
  nestedGrpStruct* s = state_of(req);
  if (!s) return RDBM_LDAP_OTHER;
  const bool all = *deid == NO_EID;
  int rc = grp_list_append(&s->ancestors, static_cast<uint32_t>(*aeid), 1);
  if (!rc) rc = nested_grp_get_ancestors(req, aeid);
  if (!rc && !all) rc = grp_list_append(&s->descendants, static_cast<uint32_t>(*deid), 1);
  if (!rc) rc = nested_grp_get_descendants(req, all ? aeid : deid);
  for (int i = 0; !rc && i < s->ancestors.count; ++i) {
    const _grp_info& x = s->ancestors.items[i];
    for (int j = 0; !rc && j < s->descendants.count; ++j) {
      const _grp_info& d = s->descendants.items[j];
      // Every path from the group itself runs through one of its links.
      if (all && x.eid == static_cast<uint32_t>(*aeid)) {
        rc = nested_grp_remove_row(req, &x, &d);
        continue;
      }
      int usage = 0;
      rc = nested_grp_get_usage(req, &x, &d, &usage);
      if (rc) break;
      // If the paths through the link are all the row counts, the row goes, so none is left at
      // usage 0. Losing 1 * 1 path turns a usage of 2 into 1 and deletes a row at 1.
      rc = x.usage * d.usage == usage ? nested_grp_remove_row(req, &x, &d)
                                      : nested_grp_update_usage(req, &x, &d, &usage, NESTED_GRP_USAGE_SUB);
    }
  }
  return rc;
}

// Finds the groups that name dn as a nested group. The caller owns the returned list and releases
// it with grp_list_free and then free. No parents gives an empty list rather than null, and the
// items carry usage 0 because no paths are counted here.
int nested_grp_get_parents(_RDBMRequest* req, const char* dn, grp_info_list** out) {
  nestedGrpStruct* s = state_of(req);
  if (!req || !dn || !out || !req->hdbc_entry) return RDBM_LDAP_OTHER;
  *out = nullptr;
  if (strlen(dn) > RDBM_DN_LEN) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - nested_grp_get_parents: Group DN exceeds max length. rc = %d\n", 19);
    return 19;
  }
  if (!s) {
    int rc = reset_lists(req);
    if (rc) return rc;
    s = state_of(req);
  }
  // The DN in the database's code page may grow: room for four bytes a
  // character.
  const size_t room = strlen(dn) * 4 + 1;
  char* full = static_cast<char*>(malloc(room));
  char trunc[RDBM_DN_TRUNC_LEN + 1];
  if (!full) return RDBM_LDAP_NO_MEMORY;
  int full_len = 0, trunc_len = 0;
  int rc = xlate_using_utf8toDB(dn, full, &full_len, trunc, &trunc_len);
  if (rc) {
    free(full);
    return rc;
  }
  // Up to this length the truncated form is the whole DN and decides alone. Longer DNs can share
  // their first RDBM_DN_TRUNC_LEN bytes, so the full column has to match as well.
  const bool longdn = full_len > RDBM_DN_TRUNC_LEN;
  char sql[1024];
  const rdbminfo* ri = rdbm_info(req->be);
  // The whole value is compared with "=", so no character of a DN acts as
  // a wildcard.
  int n = longdn ? wev_snprintf(sql, sizeof sql,
                                "SELECT DISTINCT EID FROM %s WHERE (MEMBERGROUP_T=?) AND (MEMBERGROUP=?) FOR FETCH ONLY",
                                membergroup_table(ri))
                 : wev_snprintf(sql, sizeof sql, "SELECT DISTINCT EID FROM %s WHERE (MEMBERGROUP_T=?) FOR FETCH ONLY",
                                membergroup_table(ri));
  // Only the handle is kept between calls. The text depends on longdn and the bindings point at
  // this call's locals and heap buffer, so the statement is prepared and bound anew each time and
  // must not be executed from elsewhere.
  SQLHSTMT& st = s->stmts[ST_PARENTS];
  SQLINTEGER eid = 0, ind = 0;
  SQLINTEGER tlen = trunc_len, flen = full_len;
  const char* step = "wev_snprintf";
  rc = n < 0 || n >= static_cast<int>(sizeof sql) ? DBX_ERROR : DBX_SUCCESS;
  if (dbx_ok(rc) && !st) {
    step = "DBXAllocStmt";
    rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  }
  if (dbx_ok(rc)) {
    step = "DBXPrepare";
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  }
  if (dbx_ok(rc)) {
    step = "DBXBindParameter";
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_TRUNC_LEN, 0, trunc,
                          trunc_len + 1, &tlen);
  }
  if (dbx_ok(rc) && longdn) {
    rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_LEN, 0, full, full_len + 1,
                          &flen);
  }
  if (dbx_ok(rc)) {
    step = "DBXBindCol";
    rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &ind);
  }
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - nested_grp_get_parents: %s failed. rc = %d\n", step, rc);
    drop_stmt(st);
    free(full);
    // The letter w picks out the wev_snprintf step, whose DBX_ERROR was set above and not by the
    // database, so there is nothing for dbx_to_ldap to map. Renaming the step strings would break
    // this test.
    return rc == DBX_ERROR && step[0] == 'w' ? RDBM_LDAP_OTHER : dbx_to_ldap(rc);
  }
  grp_info_list* list = static_cast<grp_info_list*>(calloc(1, sizeof(grp_info_list)));
  if (!list || grp_list_init(list)) {
    free(list);
    free(full);
    return RDBM_LDAP_NO_MEMORY;
  }
  rc = DBXExecute(st);
  // A failed append sets rc, which ends the loop before another fetch.
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st)))
    if (grp_list_append(list, static_cast<uint32_t>(eid), 0)) rc = DBX_NO_MEMORY;
  DBXFreeStmt(st, SQL_CLOSE);
  free(full);
  if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - nested_grp_get_parents: DBXExecute failed. rc = %d\n", rc);
    grp_list_free(list);
    free(list);
    return rc == DBX_NO_MEMORY ? RDBM_LDAP_NO_MEMORY : dbx_to_ldap(rc);
  }
  *out = list;
  return 0;
}
