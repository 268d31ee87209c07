/*
 * delete.cpp - the store's delete operation.
 *
 * One leaf entry, or with the subtree-delete control (administrators
 * only) a whole subtree leaves first: per entry the DN's delete state and
 * its parent's, the entry write-locked, the access check (which also drops
 * the entry's ACL and owner rows), then in one database transaction the
 * entry row, its value rows (a nested group also leaves its parents'
 * ancestry), its password-policy rows and its descendant rows; a deadlock
 * repeats the work (five attempts at most). After the commit the caches
 * and registries forget the entry.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/ppolicy.h"
#include "store/access/include/matched_dn.h"
#include "store/core/include/tran_completion.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/core/include/rdbm_slots.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/referral_list.h"
#include "store/update/include/admin_groups.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/deferred.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/entry_rewrite.h"
#include "store/update/include/group_refs.h"
#include "store/update/include/nested_groups.h"
#include "store/update/include/update_common.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

namespace {

constexpr char kSubtreeControl[] = "1.2.840.113556.1.4.805";

struct DeleteCall {
  slapi_pblock* pb = nullptr;
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* target = nullptr;
  LDAPControl** ctrls = nullptr;
  int manage_dsa_it = 0;
  _RDBMRequest req{};
  bool in_txn = false, subtree = false;
  int table_locked = 0;
  std::deque<long> order;
  char* matched = nullptr;
  int upkeep = 0;
  std::vector<uint32_t> changed_groups;  // groups whose values named the entry
  rdbminfo* ri() const { return rdbm_info(be); }
};

// One statement with one bound EID, run on the request's connection.
int run_eid_statement(DeleteCall& c, const char* fmt, const char* table, long eid, SQLINTEGER* count = nullptr) {
  char sql[1024];
  if (wev_snprintf(sql, sizeof sql, fmt, table, table) < 0) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER param = static_cast<SQLINTEGER>(eid), ind = 0;
  int rc = DBXAllocStmt(c.req.hdbc_entry->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
  if (dbx_ok(rc) && count) rc = DBXBindCol(st, 1, SQL_C_LONG, count, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc) && count) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  return dbx_ok(rc) || (!count && rc == DBX_NO_DATA) ? 0 : dbx_to_ldap(rc);
}

}  // namespace

// Every entry of the subtree (the target included), each after its
// parent, whatever the order of the EIDs.
int rdbm_select_leaf_entries(char* target_ndn, std::deque<long>& out, _RDBMRequest* req) {
  rdbminfo* ri = rdbm_info(req->be);
  const char* e = ri->sys_tables[RDBM_SYS_LDAP_ENTRY];
  const char* d = ri->sys_tables[RDBM_SYS_LDAP_DESC];
  char sql[1024];
  if (wev_snprintf(sql, sizeof sql,
                   "SELECT %s.EID, %s.PEID FROM %s, %s WHERE %s.AEID = ? AND %s.EID = %s.DEID ORDER BY %s.EID FOR FETCH "
                   "ONLY",
                   e, e, e, d, d, e, d, e) < 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_select_leaf_entries: wev_snprintf failed. rc = %d\n", 1);
    return RDBM_LDAP_OTHER;
  }
  uint32_t top = DN_CACHE_NO_EID;
  if (int rc = dn_cache_map_base_entry(target_ndn, &top, nullptr, req)) return rc;
  if (!req->hdbc_entry) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER param = static_cast<SQLINTEGER>(top), eid = 0, peid = 0, i1 = 0, i2 = 0;
  int rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &i1);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_LONG, &peid, 0, &i2);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  deferred_t waiting;
  std::vector<long> placed;
  auto place = [&](long x) {
    std::deque<std::vector<long>*> queue;
    out.push_back(x);
    placed.push_back(x);
    if (auto* l = waiting.get_and_remove_deferred_for(x)) queue.push_back(l);
    while (!queue.empty()) {
      std::vector<long>* l = queue.front();
      queue.pop_front();
      for (long child : *l) {
        out.push_back(child);
        if (auto* more = waiting.get_and_remove_deferred_for(child)) queue.push_back(more);
      }
      delete l;
    }
  };
  auto seen = [&](long p) {
    for (long x : out)
      if (x == p) return true;
    return false;
  };
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) {
    if (peid == -1 || static_cast<uint32_t>(eid) == top || (peid <= eid && seen(peid)) || seen(peid)) place(eid);
    else waiting.add(peid, eid);
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (rc != DBX_NO_DATA) return dbx_to_ldap(rc);
  return out.empty() ? 32 : 0;
}

namespace {

// The change record of one deleted entry (none for a groups-only delete):
// left for the transaction's end, or written now by the change writer,
// whose result is the attempt's.
int record_change(DeleteCall& c, entry* e) {
  if (c.in_txn) {
    slapi_pblock_set(c.pb, SLAPI_TXN_DELETED_ENTRY, e);
    return 0;
  }
  auto writer = repl_hook<ReplDnEntryHook>(c.be, &ReplInfoCB::addDeleteChangeEntry);
  int rc = writer ? writer(c.be, c.conn, c.op, e ? e->e_ndn : c.target, e) : 0;
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: AddDeleteChangeEntry failed,rc=%d!\n", rc);
  return rc;
}

// After the commit of a delete, outside a transaction: the post hook (its
// failure is only traced).
void post_change(DeleteCall& c, const char* ndn, entry* e) {
  if (c.in_txn) return;
  if (auto post = repl_hook<ReplDnEntryHook>(c.be, &ReplInfoCB::addDeleteChangeEntryPost))
    if (int rc = post(c.be, c.conn, c.op, ndn, e))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: AddDeleteChangeEntryPost failed, rc= %d\n", rc);
}

// The database work for one entry.
int delete_rows(DeleteCall& c, entry* e, uint32_t eid) {
  rdbminfo* ri = c.ri();
  int rc = run_eid_statement(c, "DELETE FROM %s WHERE EID = ?", ri->sys_tables[RDBM_SYS_LDAP_ENTRY], eid);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: DBXExecute() failed,rc=%d!\n", rc);
    return rc;
  }
  // The change-log store keeps no password-policy state (it has no such
  // tables).
  if (c.be->be_caller == BE_CALLER_SERVER && rdbm_is_directory_backend(c.be) &&
      (rc = pwdDeleteEntryProcess(&c.req, eid))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: pwdDeleteEntryProcess() failed,rc=%d!\n", rc);
    return rc;
  }
  // The groups that name the entry lose those values (a nested group also
  // leaves their ancestry).
  if (c.op->o_flags[0] != 2 && (rc = replace_group_refs(&c.req, e->e_ndn, nullptr, eid, &c.changed_groups)))
    return rc;
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
    if (!info) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_del_attributes: Attribute not found in schema: '%s'.\n", a->a_type);
      continue;
    }
    rc = rdbm_attr_del_values(&c.req, a->a_type, eid, info);
    if (rc == 16) rc = 0;
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_del_attributes: handle_one_del_attribute() failed.\n");
      return rc;
    }
  }
  // Member values kept only in the tables.
  for (const char* m : {"member", "uniquemember"}) {
    const unsigned char flag = strcmp(m, "member") == 0 ? ENTRY_FLAG_MEMBERS : ENTRY_FLAG_UNIQUEMEMBERS;
    if ((e->e_flags & flag) && !attr_find(e, m, 0, nullptr)) {
      rc = rdbm_attr_del_values(&c.req, m, eid, ldcf_api_attr_get_info(m, 0));
      if (rc == 16) rc = 0;
      if (rc) return rc;
    }
  }
  c.req.hdbc_entry->updateInfo->desc_deid_param = static_cast<SQLINTEGER>(eid);
  if ((rc = rdbm_delete_from_desc(&c.req))) return rc;
  return record_change(c, e);
}

// The end of one attempt: outside a client transaction its database
// transaction commits (rc 0) or rolls back. The attempt's result.
int end_attempt(DeleteCall& c, int rc) {
  return c.in_txn ? rc : end_update_attempt(&c.req, c.be, c.conn, rc, nullptr);
}

// After a successful attempt: the changed groups are named to the
// post-operation plug-ins, the filter cache is flushed and the groups are
// read again from their rows. The delete is written: a failure here is
// traced, not answered.
void after_groups_changed(DeleteCall& c) {
  rdbminfo* ri = c.ri();
  hand_changed_groups(c.pb, &c.req, c.changed_groups, c.in_txn);
  if (flush_filter_cache(&ri->fcache)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: flush_filter_cache failed\n");
  for (uint32_t g : c.changed_groups) {
    entry* cached = nullptr;  // given: the cache frees its copy
    entry_cache_release_entry_lock(ri, g, &cached, 1);
  }
}

// Groups only: every group value naming dn goes, and the entry stays (it
// need not even be held here). The entry is not changed, so no DN state is
// taken for it; the groups are written in one database transaction.
int groups_only(DeleteCall& c, char* dn) {
  rdbminfo* ri = c.ri();
  // A nested group that stays leaves the ancestry of the groups that named
  // it: that needs its EID, when the entry is here.
  uint32_t eid = DN_CACHE_NO_EID;
  if (dn_cache_map_base_entry(dn, &eid, nullptr, &c.req) != 0) eid = DN_CACHE_NO_EID;
  int rc = 0;
  for (int attempt = 0;; ++attempt) {
    c.changed_groups.clear();
    set_table_locked_state(c.ri(), &c.table_locked);
    rc = replace_group_refs(&c.req, dn, nullptr, eid, &c.changed_groups, true);
    if (rc == 0) rc = record_change(c, nullptr);  // no entry goes
    rc = end_attempt(c, rc);
    if (rc != kDeadlock || c.in_txn || attempt + 1 >= kUpdateAttempts) break;
  }
  if (rc == kDeadlock) rc = 51;
  if (rc == 0 && !c.changed_groups.empty()) {
    after_groups_changed(c);
    remove_global_admin_group_member(dn, ri, c.in_txn);
  }
  if (rc == 0) post_change(c, dn, nullptr);
  if (!c.in_txn) dn_cache_complete_groups(&c.req, rc != 0);
  return rc;
}

// One entry: states, checks, attempts, upkeep.
int delete_one(DeleteCall& c, char* dn, bool is_target) {
  if (c.op->o_flags[0] == 1) return groups_only(c, dn);
  rdbminfo* ri = c.ri();
  uint32_t eid = DN_CACHE_NO_EID, peid = DN_CACHE_NO_EID;
  free(c.matched);
  c.matched = nullptr;
  int rc = dn_cache_request_state(dn, &eid, delete_pending, &c.req, &c.matched, nullptr);
  if (rc) {
    if (rc == 32 && (!c.subtree || is_target)) PrintMessage(2, 2, 62, dn);
    if (rc == 91) return rc;
    const bool v3 = !c.conn || c.conn->c_version >= 3;
    if (v3 && !c.manage_dsa_it && scan_ref_list_v3(c.be, c.conn, c.op, dn, -1, nullptr, 0xa0) == 10) return 10;
    return 32;
  }
  bool state_held = true, parent_held = false, locked = false;
  char* parent = nullptr;
  entry* e = nullptr;
  const bool v3 = !c.conn || c.conn->c_version >= 3;
  if (v3 && !c.manage_dsa_it && (rc = scan_ref_list_v3(c.be, c.conn, c.op, dn, -1, nullptr, 0xa0)))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: scan_ref_list_v3:rc=%d returned\n", rc);
  if (!rc) {
    if (!strcasecmp(dn, "CN=LOCALHOST") || !strcasecmp(dn, "CN=CRYPTO,CN=LOCALHOST") || !strcasecmp(dn, "CN=PWDPOLICY")) {
      rc = 64;
    } else if (!strcasecmp(dn, "GLOBALGROUPNAME=GLOBALADMINGROUP,CN=ORVPOLICIES")) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: attempt to delete global admin group not allowed.\n");
      rc = (c.op->o_user_type & 4) ? 53 : 50;
    }
  }
  SQLINTEGER children = 0;
  if (!rc)
    rc = run_eid_statement(c, "SELECT COUNT(*) FROM %s WHERE PEID = ? FOR FETCH ONLY", ri->sys_tables[RDBM_SYS_LDAP_ENTRY],
                           eid, &children);
  if (!rc && children > 0) rc = 66;
  if (!rc) {
    EntryCacheOptions opts;
    opts.backend = ri;
    opts.txnFlag = c.in_txn;
    if ((rc = entry_cache_get_entry(eid, &c.req, &e, ENTRY_WRITE_LOCK, opts)))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: entry_cache_get_entry_with_buffer() failed.\n");
    locked = rc == 0 && e;
  }
  if (!rc && dn_get_parent_norm(c.be, e->e_ndn, &parent, 1) == 0 && parent && *parent) {
    if (dn_cache_request_state(parent, &peid, delete_child_pending, &c.req, nullptr, nullptr) == 0) parent_held = true;
    else peid = DN_CACHE_NO_EID;  // the parent's count is only a hint
  }
  accessrequestinfo* ari = nullptr;
  if (!rc && !(rc = CreateAccessRequestStruct(&ari))) {
    ari->targeteid = static_cast<int>(eid);
    ari->targetdn = e->e_ndn;
    ari->req = &c.req;
    ari->entry_ = e;
    rc = set_access_req_info_vals(ari, c.op);
  }
  if (!rc) rc = repl_context_of(c.be, c.op, e->e_ndn);
  if (!rc)
    if (auto pre = repl_hook<ReplDnEntryHook>(c.be, &ReplInfoCB::addDeleteChangeEntryPre))
      rc = pre(c.be, c.conn, c.op, e->e_ndn, e);
  for (int attempt = 0; !rc; ++attempt) {
    c.changed_groups.clear();
    rc = ProcessAcls(ari, ACL_OP_DELETE, nullptr, nullptr, e);
    if (!rc) set_table_locked_state(c.ri(), &c.table_locked);
    if (!rc) rc = delete_rows(c, e, eid);
    rc = end_attempt(c, rc);
    if (rc != kDeadlock || c.in_txn || attempt + 1 >= kUpdateAttempts) break;
    rc = 0;
  }
  if (rc == kDeadlock) rc = 51;
  FreeAccessRequestInfoStruct(ari);
  if (rc == 0) {
    after_groups_changed(c);
    if (e) {
      remove_global_admin_group_member(e->e_ndn, ri, c.in_txn);
      Delete_from_Ref_List(c.be, e, c.in_txn);
      if (auto* reg = rdbm_dyn_groups(c.be)) {
        int changed = 0;
        reg->removeGroup(e->e_ndn, &changed);
        if (changed && c.in_txn) ri->tran_dyngroups_changed = 1;
      }
    }
  }
  if (rc == 0 && e) post_change(c, e->e_ndn, e);
  if (rc == 0 && e && !c.in_txn)
    if (int urc = attr_caches_follow_entry(c.be, e, peid, 1))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: cache upkeep failed, rc=%d\n", urc);
  if (locked) {
    if (rc == 0 && c.in_txn) {
      entry_cache_delete_entry(ri, eid, true);  // recorded for the transaction's end
    } else if (rc == 0) {
      entry_cache_release_entry_lock(ri, eid, nullptr, 1);  // the cache gives the entry back
      entry_free(e);
    } else {
      entry_cache_release_entry_lock(ri, eid, &e, 1);
    }
  }
  if (!c.in_txn) {
    if (state_held) dn_cache_complete_state(dn, delete_pending, rc != 0, eid, ri, 0);
    if (parent_held) dn_cache_complete_state(parent, delete_child_pending, rc != 0, peid, ri, 0);
    dn_cache_complete_groups(&c.req, rc != 0);
  }
  free(parent);
  return rc;
}

int run(DeleteCall& c) {
  if (!FillRDBMRequest(&c.req, c.be, c.conn, c.op) || !c.req.hdbc_entry) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: could not fill RDBMRequest.\n");
    return RDBM_LDAP_OTHER;
  }
  c.in_txn = c.op->o_txn != 0;
  if (pwdIsPolicyOn() && pwdMustReset() && c.op->o_admin_group_mark != 1 &&
      ((c.op->o_user_type & 0x03) || ((c.op->o_user_type & 0x04) && (c.op->o_user_type & 0x20))))
    if (int rc = pwdPreDeleteProcess(&c.req)) return rc;
  int capabilities = 0;
  ldap_escDN* esc = nullptr;
  if (is_capabilities_rdn(&esc, c.target, &capabilities, 0) == 0 && capabilities) return 53;
  int mode = 0;
  if (int rc = checked_group_control_mode(c.op, c.ctrls, &mode)) {
    if (rc == 53) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: both group controls given.\n");
    return rc;
  }
  int select_rc = 0;
  if (rdbm_find_control(c.ctrls, kSubtreeControl)) {
    if (!(c.op->o_user_type & 4) && !c.op->o_admin_group_mark) return 50;
    select_rc = rdbm_select_leaf_entries(c.target, c.order, &c.req);
    c.subtree = select_rc == 0;
  }
  if (!c.subtree) return delete_one(c, c.target, true);
  int rc = 0;
  while (rc == 0 && !c.order.empty()) {
    const long eid = c.order.back();
    char* dn = nullptr;
    if ((rc = entry_cache_get_dn_by_eid(static_cast<uint32_t>(eid), &c.req, &dn, true))) break;
    const bool is_target = strcasecmp(dn, c.target) == 0;
    c.op->o_repl_state.subtree_delete = is_target ? 2 : 1;
    rc = delete_one(c, dn, is_target);
    free(dn);
    if (rc == 32 && !is_target) rc = 0;  // gone meanwhile
    if (rc == 0) {
      c.order.pop_back();
    } else if (rc == 66) {
      // A child appeared meanwhile: order the subtree again.
      c.order.clear();
      rc = rdbm_select_leaf_entries(c.target, c.order, &c.req);
    }
  }
  return rc;
}

}  // namespace

int rdbm_back_delete(slapi_pblock* pb) {
  DeleteCall c;
  c.pb = pb;
  int rc = 0;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &c.be) || slapi_pblock_get(pb, SLAPI_CONNECTION, &c.conn) ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &c.op) || slapi_pblock_get(pb, SLAPI_TARGET_DN, &c.target) ||
      !c.be || !c.op || !c.target || !c.ri()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_delete: slapi_pblock_get() failed.\n");
    rc = RDBM_LDAP_OTHER;
  }
  if (!rc) {
    if (slapi_pblock_get(pb, SLAPI_REQCONTROLS, &c.ctrls)) c.ctrls = nullptr;  // may be unset
    int mdsa = 0;  // an int slot: read into an int
    if (slapi_pblock_get(pb, SLAPI_MANAGEDSAIT, &mdsa) == 0) c.manage_dsa_it = mdsa;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> rdbm_back_delete() target=[%s]\n", c.target);
    rc = run(c);
  }
  rdbminfo* ri = c.ri();
  if (rc == 32) matched_dn_for_requester(&c.req, &c.matched);
  release_table_locked_state(c.ri(), c.op, &c.table_locked);
  if (ri && c.req.hdbc_entry && !c.in_txn) give_connection_back_to_pool(ri, c.req.hdbc_entry, c.conn, &c.req, rc);
  if (rc != 10 && c.conn && c.conn->c_send_ldap_result)
    c.conn->c_send_ldap_result(c.conn, c.op, rc, rc == 32 ? c.matched : nullptr, nullptr, nullptr);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= rdbm_back_delete %d\n", rc);
  free(c.matched);
  return rc;
}
