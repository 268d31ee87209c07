// The values of other groups that name a deleted or renamed entry.
#include "store/update/include/group_refs.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/entry_rewrite.h"
#include "store/update/include/nested_groups.h"
#include "support/include/strfmt.h"

namespace {

// A group whose entry text holds the value (orv-memberGroup): the value
// is dropped or replaced in the entry and its row rewritten; the cache
// forgets the group, so that the next read sees the committed row.
int rewrite_group_row(_RDBMRequest* req, uint32_t g, const char* type, const char* ndn, const char* new_dn) {
  rdbminfo* ri = rdbm_info(req->be);
  entry* ge = nullptr;
  EntryCacheOptions o;
  o.backend = ri;
  o.txnFlag = req->op && req->op->o_txn;
  int rc = entry_cache_get_entry(g, req, &ge, ENTRY_WRITE_LOCK, o);
  if (rc || !ge) return rc == 32 ? 0 : rc;
  std::vector<berval*> keep;
  if (attr* a = attr_find(ge, type, 0, nullptr)) {
    for (berval** v = a->a_vals; v && *v; ++v) {
      ldap_escDN* n = dn_normalize_esc((*v)->bv_val);
      const bool names = n && n->errcode == 0 && strcasecmp(n->ndn, ndn) == 0;
      free_ldap_escDN(&n);
      if (!names) {
        keep.push_back(ber_bvdup(*v));
      } else if (new_dn) {
        berval nv{static_cast<ber_len_t>(strlen(new_dn)), const_cast<char*>(new_dn)};
        keep.push_back(ber_bvdup(&nv));
      }
    }
    attr_delete(ge, type, 0);
    keep.push_back(nullptr);
    if (keep.size() > 1 && attr_merge(ge, type, keep.data(), 0, 0, nullptr) != 0) rc = RDBM_LDAP_NO_MEMORY;
    for (berval* v : keep) ber_bvfree(v);
  }
  if (!rc) rc = UpdateEntryTables(req, ge);
  entry_cache_release_entry_lock(ri, g, &ge, 1);
  return rc;
}

// The EIDs of the groups whose attr holds the DN.
int groups_naming(_RDBMRequest* req, asyntaxinfo* info, const char* ndn, std::vector<uint32_t>& out) {
  if (!info || !info->asi_value_column) return 0;
  const std::string table = rdbm_quoted_table(info), col = rdbm_quoted_column(info),
                    truncated = rdbm_quoted_column(info, "", "_T");
  if (table.empty() || col.empty() || truncated.empty()) return RDBM_LDAP_OTHER;
  char full[RDBM_DN_LEN + 1], trunc[241];
  int len = 0, tlen = 0;
  if (strlen(ndn) > RDBM_DN_LEN) return 19;
  int rc = xlate_using_utf8toDB(ndn, full, &len, trunc, &tlen);
  char sql[1024];
  if (!rc && wev_snprintf(sql, sizeof sql, "SELECT EID FROM %s WHERE %s = ? AND %s = ? FOR FETCH ONLY", table.c_str(),
                          truncated.c_str(), col.c_str()) < 0)
    rc = RDBM_LDAP_OTHER;
  if (rc) return rc;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER l1 = tlen, l2 = len, eid = 0, ind = 0;
  int drc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  if (dbx_ok(drc)) drc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(drc))
    drc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 240, 0, trunc, sizeof trunc, &l1);
  if (dbx_ok(drc))
    drc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, RDBM_DN_LEN, 0, full, sizeof full, &l2);
  if (dbx_ok(drc)) drc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &ind);
  if (dbx_ok(drc)) drc = DBXExecute(st);
  while (dbx_ok(drc) && dbx_ok(drc = DBXFetch(st))) out.push_back(static_cast<uint32_t>(eid));
  if (st) DBXFreeStmt(st, SQL_DROP);
  return drc == DBX_NO_DATA || dbx_ok(drc) ? 0 : dbx_to_ldap(drc);
}

}  // namespace

int replace_group_refs(_RDBMRequest* req, const char* old_ndn, const char* new_dn, uint32_t eid,
                       std::vector<uint32_t>* changed, bool entry_stays) {
  if (!req || !req->hdbc_entry || !old_ndn) return RDBM_LDAP_OTHER;
  // The loaders write whole entries: only the server keeps the groups.
  if (req->be && req->be->be_caller != BE_CALLER_SERVER) return 0;
  for (const char* a : {"member", "uniquemember", "orv-membergroup"}) {
    asyntaxinfo* info = ldcf_api_attr_get_info(a, 0);
    if (!info) continue;
    std::vector<uint32_t> groups;
    if (int rc = groups_naming(req, info, old_ndn, groups)) return rc;
    berval bv{static_cast<ber_len_t>(strlen(old_ndn)), const_cast<char*>(old_ndn)};
    berval* vals[] = {&bv, nullptr};
    berval nbv{static_cast<ber_len_t>(new_dn ? strlen(new_dn) : 0), const_cast<char*>(new_dn ? new_dn : "")};
    berval* nvals[] = {&nbv, nullptr};
    const bool nested = info->asi_wellknown == ATTR_WK_MEMBERGROUP;
    for (uint32_t g : groups) {
      // A group that names itself goes with its own rows, held by the
      // delete.
      if (!new_dn && g == eid && !entry_stays) continue;
      // The value names the entry this update holds: its ancestry is kept
      // (rename) or taken out here (delete), not through the value, which
      // would map the DN again.
      updateStruct* upd = req->hdbc_entry->updateInfo;
      const int upkeep = upd->init_flag;
      if (nested) upd->init_flag = 0;
      int rc = rdbm_attr_del_value(req, a, g, vals, info, nullptr);
      if ((rc == 0 || rc == 16) && new_dn)
        rc = rdbm_attr_add_values(req, a, g, nvals, nested ? ATTR_ADD_PLAIN : ATTR_ADD_MEMBERS, nullptr, info, nullptr);
      upd->init_flag = upkeep;
      // Without its EID the ancestry stays: the link removal would take
      // every link below the parent.
      if (nested && !new_dn && eid != DN_CACHE_NO_EID && (rc == 0 || rc == 16)) {
        unsigned long anc = g, desc = eid;
        rc = process_nested_group(req, &anc, &desc, NESTED_GRP_DEL);
        if (rc)
          RDBM_DEBUG(RDBM_LEVEL_ERROR,
                     "Error - rdbm_back_delete: nested_grp_remove_from_parents() failed on membergroup_groups,rc=%d!\n", rc);
      }
      if (nested && rc == 0) rc = rewrite_group_row(req, g, a, old_ndn, new_dn);
      if (rc && rc != 16) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - remove_member_from_group_attrs: failed for group %u, rc=%d\n", g, rc);
        return rc;
      }
      if (changed) changed->push_back(g);
    }
  }
  return 0;
}
