// Request controls and the count of updates under way.
#include "store/update/include/update_common.h"

#include <string.h>
#include <strings.h>

#include <new>

#include "store/access/include/acl_eval.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_objects.h"
#include "store/core/include/tran_completion.h"
#include "store/search/include/entry_cache.h"

// Shared steps of the update operations: reading the group controls, ending a database attempt,
// noting the replication context and passing changed group names on. State travels in the
// Operation and the parameter block rather than in this code. The group mode stays in o_flags[0],
// and repl_context_of stores the context name that repl_attach_opattrs tests, so the lookup has to
// run before the attach. Failures in attaching the control or collecting group names are logged
// and do not reach the caller.
int group_control_mode(Operation* op, LDAPControl** ctrls) {
  const bool groups_only = rdbm_find_control(ctrls, "1.3.6.1.4.1.32473.1.10.25") != nullptr;
  const bool no_groups = rdbm_find_control(ctrls, "1.3.6.1.4.1.32473.1.10.26") != nullptr;
  // The two controls contradict each other, so -1 is returned before o_flags[0] is touched.
  if (groups_only && no_groups) return -1;
  if (groups_only) op->o_flags[0] = 1;
  else if (no_groups) op->o_flags[0] = 2;
  // With neither control present, a mode set earlier in o_flags[0] stands; a value other than 1 or
  // 2 reads as 0.
  return op->o_flags[0] == 1 || op->o_flags[0] == 2 ? op->o_flags[0] : 0;
}

int checked_group_control_mode(Operation* op, LDAPControl** ctrls, int* mode) {
  *mode = group_control_mode(op, ctrls);
  if (*mode < 0) return 53;
  // Only mode 1 needs a privilege, either the o_user_type bit or the admin group mark. *mode is
  // already filled in when this refuses, so the return value decides.
  if (*mode == 1 && !(op->o_user_type & 4) && !op->o_admin_group_mark) return 50;
  return 0;
}

int end_update_attempt(_RDBMRequest* req, _Backend* be, Connection* conn, int rc, const char* hook_failed) {
  int trc = DBXTransact(rdbm_info(be)->henv, req->hdbc_entry->hdbc, rc == 0 ? SQL_COMMIT : SQL_ROLLBACK);
  // The lock is released after the transaction has ended, on commit and rollback alike.
  ReleaseAclWriteLock(req);
  // A failed commit turns success into an error, while a failed rollback leaves the first error in
  // place.
  if (rc == 0 && !dbx_ok(trc)) rc = dbx_to_ldap(trc);
  // The hook runs last so that its flag reflects the commit's real outcome. Its own error is only
  // logged, through hook_failed as a format taking one int, and never changes rc.
  if (ReplInfoCB* r = be->be_replInfoCB; r && r->replDBTransactionDone)
    if (int drc = r->replDBTransactionDone(conn, rc != 0); drc && hook_failed) RDBM_DEBUG(RDBM_LEVEL_ERROR, hook_failed, drc);
  return rc;
}

int repl_context_of(_Backend* be, Operation* op, const char* ndn) {
  using LookUp = int (*)(_Backend*, const char*, char**, uint32_t*, int*, char**, int*, int*);
  ReplInfoCB* r = be ? be->be_replInfoCB : nullptr;
  if (!r || !r->getReplCtxtNameAndType || !op) return 0;
  char* name = nullptr;
  uint32_t eid = 0;
  int type = 0;
  int rc = reinterpret_cast<LookUp>(reinterpret_cast<void*>(r->getReplCtxtNameAndType))(be, ndn, &name, &eid, &type,
                                                                                        nullptr, nullptr, nullptr);
  if (rc) {
    free(name);
    return rc;
  }
  // The operation owns this name, so the old one is freed before being replaced. A successful
  // lookup without a name clears the context and sets ctx_id to 0; a failed lookup leaves both as
  // they were.
  free(op->o_repl_ctx_dn);
  op->o_repl_ctx_dn = name;
  op->o_repl_state.ctx_id = name ? static_cast<int32_t>(eid) : 0;
  return 0;
}

void repl_attach_opattrs(slapi_pblock* pb, Operation* op, int mode) {
  if (!op || !op->o_repl_ctx_dn || op->o_repl_state.master_server == 1) return;
  LDAPControl** before = op->o_ctrls;
  if (int rc = createOpAttribControl(op, mode))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - createOpAttribControl failed, rc=%d\n", rc);
  // If the call replaced the control array, the parameter block is moved to the new one, but only
  // if it still held the old array; a different list there is left alone.
  if (pb && op->o_ctrls != before) {
    LDAPControl** held = nullptr;
    if (slapi_pblock_get(pb, SLAPI_REQCONTROLS, &held) == 0 && held == before)
      slapi_pblock_set(pb, SLAPI_REQCONTROLS, op->o_ctrls);
  }
}

int defer_inserts(connection_entry* ce, bool on) {
  return DBXSetConnectOption(ce->hdbc, SQL_ATTR_QX7_DEFER, on ? SQL_QX7_DEFER_ON : SQL_QX7_DEFER_OFF);
}

bool deferred_insert_failed(connection_entry* ce) {
  SQLUINTEGER failed = 0;
  return SQLGetConnectOption(ce->hdbc, SQL_ATTR_QX7_DEFER_FAILED, &failed) == SQL_SUCCESS && failed == 1;
}

void hand_changed_groups(slapi_pblock* pb, _RDBMRequest* req, const std::vector<uint32_t>& groups, bool in_txn) {
  if (!pb || !req || groups.empty()) return;
  ChangeList* list = nullptr;
  // A list left by an earlier call is extended, so names gather across calls.
  if (slapi_pblock_get(pb, SLAPI_CHANGED_GROUPS, &list) != 0) list = nullptr;
  const bool made = list == nullptr;
  if (made && !(list = new (std::nothrow) ChangeList)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - hand_changed_groups: out of memory for the change list\n");
    return;
  }
  for (uint32_t g : groups) {
    char* dn = nullptr;
    if (int rc = entry_cache_get_written_dn(g, req, &dn); rc || !dn) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - hand_changed_groups: no DN for group %u, rc=%d\n", g, rc);
      free(dn);
      continue;
    }
    // A group may name the entry through several types, and a subtree
    // delete changes a group once per member it held.
    bool listed = false;
    for (const ChangeList::changes* c = list->head; c && !listed; c = c->next) listed = strcasecmp(c->dn, dn) == 0;
    if (!listed && list->add(dn) != 0)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - hand_changed_groups: out of memory for group %u\n", g);
    free(dn);
  }
  // An existing list is already in the parameter block, so only a new one is stored.
  if (made) {
    if (in_txn) tran_keep_changes(req->hdbc_entry, list);
    slapi_pblock_set(pb, SLAPI_CHANGED_GROUPS, list);
  }
}
