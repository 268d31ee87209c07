// The end of a client transaction: the database transaction of its
// pooled connection committed or rolled back, and what its updates changed
// in memory (caches, attribute-table states, the lists the store keeps)
// kept after a commit and undone after a rollback. A commit the database
// refuses is settled as a rollback and reported as the failure it is.
#include "store/core/include/tran_completion.h"
#include "store/core/include/unique_attrs.h"

#include <stdio.h>
#include <stdlib.h>
#include <stdarg.h>
#include <string.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srv_registries.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/ppolicy.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/referral_list.h"
#include "store/update/include/dyn_groups.h"
#include "txn/include/tran_api.h"

// Services of the start (startup_services.h, whose stand-in declarations
// clash with the entry cache's header).
int buildGSLList(_Backend* be);
int GetProxyGroupMembers(_Backend* be, int where);
int build_global_admin_group_list(_Backend* be);

namespace {

template <typename F>
F hook(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

using DnEntryHook = int (*)(_Backend*, Connection*, Operation*, const char*, entry*);
using ModifyHook = int (*)(_Backend*, Connection*, Operation*, const char*, LDAPMod*, entry*);
using ModRdnHook = int (*)(_Backend*, Connection*, Operation*, const char*, int, const char*, const char*,
                           const char*, entry*);
// The modify-DN post hook has no new superior.
using ModRdnPostHook = int (*)(_Backend*, Connection*, Operation*, const char*, int, const char*, const char*, entry*);

// The copies the transaction's updates left in their parameter blocks, per
// transaction connection.
struct Kept {
  std::vector<entry*> entries;
  std::vector<char*> texts;
  std::vector<ChangeList*> changes;
};
std::mutex g_kept_mutex;
std::map<connection_entry*, Kept>& kept_copies() {
  static std::map<connection_entry*, Kept> m;
  return m;
}

void free_kept(connection_entry* ce) {
  Kept k;
  {
    std::lock_guard<std::mutex> hold(g_kept_mutex);
    auto it = kept_copies().find(ce);
    if (it == kept_copies().end()) return;
    k = std::move(it->second);
    kept_copies().erase(it);
  }
  for (entry* e : k.entries) entry_free(e);
  for (char* t : k.texts) free(t);
  for (ChangeList* c : k.changes) delete c;
}

connection_entry* transaction_connection(_Backend* be, Connection* conn, rdbminfo* ri) {
  return be->be_caller == BE_CALLER_SERVER ? static_cast<connection_entry*>(conn->hdbc_entry) : ri->txn_conn;
}

// Report to the transaction system; a text longer than the report holds
// (a long suffix) is cut, so that the end of the transaction goes on.
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - wev_snprintf failed.\n");
    return;
  }
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - msg=%s\n", text);
  tran_api_set_err(text);
}

// The attribute tables the transaction made: kept or gone.
void settle_tables(rdbminfo* ri, connection_entry* ce, int kept) {
  if (ce->attr_table_flag != 1) return;
  set_attr_table_flag(ri, kept);
  pthread_mutex_unlock(&ri->tableList_Mutex);
  ce->attr_table_flag = 0;
}

void reset_table_count(rdbminfo* ri) {
  pthread_mutex_lock(&ri->table_lock_mutex);
  ri->table_locked_count = 0;
  pthread_cond_broadcast(&ri->table_lock_cond);
  pthread_mutex_unlock(&ri->table_lock_mutex);
}

// The in-memory lists a rolled-back transaction changed, loaded again from
// the tables. The last failure, or 0.
int rebuild_lists(_Backend* be, rdbminfo* ri, connection_entry* ce) {
  int result = 0;
  auto step = [&](int32_t* flag, const char* what, auto&& rebuild) {
    if (!*flag) return;
    int rc = rebuild();
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_tran_rollback: %s failed, rc2=%d\n", what, rc);
      result = rc;
    }
    *flag = 0;
  };
  step(&ri->tran_referrals_changed, "Build_Ref_List()", [&] {
    _RDBMRequest req{be, nullptr, nullptr, ce, 0};
    return Build_Ref_List(&req);
  });
  step(&ri->tran_ejx_domains_changed, "createEJXDomainList", [&] {
    freeEJXDomainList(be);
    return createEJXDomainList(be);
  });
  int32_t dyn = ri->tran_dyngroups_changed;
  step(&dyn, "dynamic groups initialize", [&] { return rdbm_dyn_grps_transaction_end(be, ce, 1); });
  ri->tran_dyngroups_changed = 0;
  step(&ri->tran_gsl_changed, "build group search limits list", [&] {
    if (GSLInfoCB* g = getGSLInfoCB()) {
      pthread_mutex_lock(&g->mutex);
      freeGSLEntryList(g->localhost);
      freeGSLEntryList(g->policies);
      g->localhost = g->policies = nullptr;
      pthread_mutex_unlock(&g->mutex);
    }
    return be->be_caller == BE_CALLER_SERVER ? buildGSLList(be) : 0;
  });
  step(&ri->tran_proxygroup_changed, "build proxy authorization list", [&] {
    int rc = GetProxyGroupMembers(be, 1);
    return rc ? rc : GetProxyGroupMembers(be, 2);
  });
  step(&ri->tran_uniqueattr_changed, "build unique attribute list", [&] {
    freeUALists();
    return buildUAList();
  });
  if (ri->tran_gag_locked) {
    if (int rc = build_global_admin_group_list(be)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "build global admin group list failed in transaction,rc2=%d\n", rc);
      result = rc;
    }
    ri->tran_gag_locked = 0;
    pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
  }
  return result;
}

// What every end of a transaction does after the database's answer:
// tables, table count, caches, the ACL lock, the connection back.
int settle(_Backend* be, Connection* conn, rdbminfo* ri, connection_entry* ce, bool committed, int dbxrc) {
  int result = 0;
  settle_tables(ri, ce, committed ? 1 : 0);
  reset_table_count(ri);
  if (committed) {
    if (ri->tran_gag_locked) {
      ri->tran_gag_locked = 0;
      pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
    }
    if (ri->tran_dyngroups_changed) rdbm_dyn_grps_transaction_end(be, ce, 0);
  } else {
    result = rebuild_lists(be, ri, ce);
  }
  if (int rc = entry_cache_complete_transaction(committed ? 0 : 1, ri, be)) result = rc;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DN_CACHE:  Returned from lock request.\n");
  if (int rc = dn_cache_complete_transaction(committed ? 0 : 1, ri)) result = rc;
  _RDBMRequest req{be, conn, nullptr, ce, 0};
  ReleaseAclWriteLock(&req);
  if (!committed && ri->tran_pwdpolicy_changed) build_pwdpolicy_info(be);
  // The change IDs the transaction took leave flight.
  if (ReplInfoCB* r = be->be_replInfoCB; r && r->replDBTransactionDone)
    if (int drc = r->replDBTransactionDone(conn, committed ? 0 : 1))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - tran_completion: ReplDBTransactDone failed, rc=%d\n", drc);
  free_kept(ce);  // before the connection can serve another transaction
  give_connection_back_to_pool(ri, ce, be->be_caller == BE_CALLER_SERVER ? conn : nullptr, nullptr,
                               dbx_ok(dbxrc) ? 0 : dbxrc);
  if (be->be_caller != BE_CALLER_SERVER) ri->txn_conn = nullptr;
  ri->tran_referrals_changed = ri->tran_dyngroups_changed = ri->tran_ejx_domains_changed = 0;
  ri->tran_pwdpolicy_changed = 0;
  return result;
}

}  // namespace

void set_table_locked_state(rdbminfo* info, int* locked) {
  if (*locked == 1) return;  // counted once per update
  pthread_mutex_lock(&info->table_lock_mutex);
  ++info->table_locked_count;
  pthread_mutex_unlock(&info->table_lock_mutex);
  *locked = 1;
}

void release_table_locked_state(rdbminfo* info, Operation* op, int* locked) {
  if (*locked != 1 || (op && op->o_txn)) return;
  pthread_mutex_lock(&info->table_lock_mutex);
  if (info->table_locked_count > 0) --info->table_locked_count;
  pthread_cond_signal(&info->table_lock_cond);
  pthread_mutex_unlock(&info->table_lock_mutex);
  *locked = 0;
}

namespace {
// Held for the transaction of ce, or freed at once without one.
template <typename T, typename Free>
void keep(connection_entry* ce, T* v, std::vector<T*> Kept::*list, Free release) {
  if (!v) return;
  if (!ce) {
    release(v);
    return;
  }
  std::lock_guard<std::mutex> hold(g_kept_mutex);
  (kept_copies()[ce].*list).push_back(v);
}
}  // namespace

void tran_keep_entry(connection_entry* ce, entry* e) { keep(ce, e, &Kept::entries, entry_free); }
void tran_keep_text(connection_entry* ce, char* text) { keep(ce, text, &Kept::texts, free); }
void tran_keep_changes(connection_entry* ce, ChangeList* changes) {
  keep(ce, changes, &Kept::changes, [](ChangeList* c) { delete c; });
}

int tran_fr_do_tran_repl_ops(Connection* conn, Operation* op, int post) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "connection 0x%p, operation 0x%p\n", static_cast<void*>(conn), static_cast<void*>(op));
  slapi_pblock* pb = op ? op->o_pb : nullptr;
  _Backend* be = nullptr;
  if (!pb || slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || !be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - tran_fr_do_tran_repl_ops: slapi_pblock_get failed to get slapi backend!\n");
    return 1;
  }
  ReplInfoCB* r = be->be_replInfoCB;
  char* dn = nullptr;
  entry* e = nullptr;
  switch (op->o_tag) {
    case 74:
    case 106: {
      SlapiFunc f = r ? (post ? r->addDeleteChangeEntryPost : r->addDeleteChangeEntry) : nullptr;
      if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) || slapi_pblock_get(pb, SLAPI_TXN_DELETED_ENTRY, &e)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "Error - tran_fr_do_tran_repl_ops: slapi_pblock_get failed to get dn or entry to be deleted\n");
        return 1;
      }
      return f ? hook<DnEntryHook>(f)(be, conn, op, dn, e) : 0;
    }
    case OP_TAG_MODIFY: {
      SlapiFunc f = r ? (post ? r->addModifyChangeEntryPost : r->addModifyChangeEntry) : nullptr;
      LDAPMod* mods = nullptr;
      if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) || slapi_pblock_get(pb, SLAPI_TXN_MODS, &mods) ||
          slapi_pblock_get(pb, SLAPI_TXN_MODIFIED_ENTRY, &e)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "Error - tran_fr_do_tran_repl_ops: slapi_pblock_get failed to get either the dn to modify,the "
                   "entry to modify,or the list of modifications\n");
        return 1;
      }
      return f ? hook<ModifyHook>(f)(be, conn, op, dn, mods, e) : 0;
    }
    case OP_TAG_ADD: {
      SlapiFunc f = r ? (post ? r->addAddChangeEntryPost : r->addAddChangeEntry) : nullptr;
      if ((slapi_pblock_get(pb, SLAPI_TXN_ADDED_ENTRY, &e) || !e) && (slapi_pblock_get(pb, SLAPI_ADD_ENTRY, &e) || !e)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "Error - tran_fr_do_tran_repl_ops: slapi_pblock_get failed to get the entry to be added\n");
        return 1;
      }
      return f ? hook<DnEntryHook>(f)(be, conn, op, e->e_ndn, e) : 0;
    }
    case OP_TAG_MODRDN: {
      SlapiFunc f = r ? (post ? r->addModRdnChangeEntryPost : r->addModRdnChangeEntry) : nullptr;
      char *newRdn = nullptr, *newDn = nullptr, *newSuperior = nullptr;
      int deleteOld = 0;
      if (slapi_pblock_get(pb, SLAPI_MODRDN_TARGET, &dn) || slapi_pblock_get(pb, SLAPI_MODRDN_NEWRDN, &newRdn) ||
          slapi_pblock_get(pb, SLAPI_TXN_NEW_DN, &newDn) || slapi_pblock_get(pb, SLAPI_TXN_MODRDN_ENTRY, &e) ||
          slapi_pblock_get(pb, SLAPI_MODRDN_DELOLDRDN, &deleteOld)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "Error - tran_fr_do_tran_repl_ops: slapi_pblock_get failed while trying to do a modrdn, possible "
                   "reasons :\n 1) could not get modrdn dn.\n2) could not get a modrdn normalized dn.\n3)could not "
                   "get modrdn entry.\n4)could not get a modrdn delete_old_rdn.\n occured  in file %s near line %d\n",
                   __FILE__, __LINE__);
        return 1;
      }
      slapi_pblock_get(pb, SLAPI_MODRDN_NEWSUPERIOR, &newSuperior);
      if (!f) return 0;
      return post ? hook<ModRdnPostHook>(f)(be, conn, op, dn, deleteOld, newRdn, newDn, e)
                  : hook<ModRdnHook>(f)(be, conn, op, dn, deleteOld, newRdn, newDn, newSuperior, e);
    }
    default:
      return RDBM_LDAP_CONFIG_ERROR;
  }
}

int rdbm_tran_commit(_Backend* be, Connection* conn) {
  rdbminfo* ri = rdbm_info(be);
  if (!be || !conn || !ri) return RDBM_LDAP_OTHER;
  connection_entry* ce = transaction_connection(be, conn, ri);
  if (!ce) return 0;
  int rc = DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  const bool committed = dbx_ok(rc);
  if (committed && be->be_caller == BE_CALLER_SERVER) {
    for (Operation* op = conn->c_ops; op; op = op->o_next) {
      if (!op->o_txn) continue;
      if (tran_fr_do_tran_repl_ops(conn, op, 1) != 0) {
        report("Replication of op 0x%x msgid %d post failed!", op->o_tag, op->o_msgid);
        break;
      }
    }
  }
  if (!committed) {
    // The database kept nothing: neither do the caches.
    const char* type = be->be_type ? be->be_type : "unknown";
    const char* suffix = be->be_suffix && be->be_suffix[0] ? be->be_suffix[0] : "unknown";
    report("tran_fr_commit: Database commit failed! be type %s , be suffix[0]  %s, DBX rc = %d", type, suffix, rc);
    DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK);
  }
  int settled = settle(be, conn, ri, ce, committed, rc);
  if (!committed) return dbx_to_ldap(rc);
  return settled ? dbx_to_ldap(DBX_ERROR) : 0;
}

int rdbm_tran_rollback(_Backend* be, Connection* conn) {
  rdbminfo* ri = rdbm_info(be);
  if (!be || !conn || !ri) return RDBM_LDAP_OTHER;
  connection_entry* ce = transaction_connection(be, conn, ri);
  if (!ce) return 0;
  int rc = DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK);
  int result = 0;
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_tran_rollback: DBXTransact failed, dbx rc=%d\n", rc);
    result = dbx_to_ldap(rc);
  }
  if (int r = settle(be, conn, ri, ce, false, rc)) result = r;
  return result;
}
