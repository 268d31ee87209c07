// The change hooks: every update the store applies below a context this
// server supplies becomes a numbered row of the context's change table,
// written on the update's own database transaction, and is handed to the
// context's change-data cache. Also the classification the pre-check
// hooks leave in the operation for the change hooks, and the change
// counter with its IDs in flight.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "support/include/debuglog.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"
#include "support/include/strfmt.h"

using repl::debug;

namespace {

using InsertChangeFn = int (*)(_Backend*, Connection*, const char*, uint32_t, int, const char*, int, const char*, int,
                               int, const char*, uint32_t, const char*, uint32_t);
using InitChangeTableFn = int (*)(_Backend*, uint32_t, char**, uint32_t*);
using InsertStatusFn = int (*)(_Backend*, Connection*, int32_t, uint32_t);
using DeleteStatusFn = int (*)(_Backend*, Connection*, int32_t);
using ResetPwEntryFn = int (*)(_Backend*, Connection*, Operation*, int, entry**);
using ResetPwModsFn = int (*)(_Backend*, Connection*, Operation*, int, LDAPMod**);

template <typename F>
F word(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

bool under(const char* ndn, const char* suffix) { return ndn && dn_issuffix_norm(ndn, suffix); }

using repl::modValue;

bool valueIs(const char* v, size_t len, const char* want) {
  return v && strlen(want) == len && strncasecmp(v, want, len) == 0;
}

// The kind, DN and change-flag word of an add or modify: one of them, in
// this order, then the marks of the request.
int addModifyFlags(Operation* op, const char* dn, bool contextChange) {
  const int kind = op->o_repl_state.entry_kind;
  int flags;
  if (kind == 1 || contextChange) flags = 0x20;
  else if (kind >= 2 && kind <= 4) flags = 0x1;
  else if (strcasecmp(dn, "cn=pwdpolicy") == 0) flags = 0x40;
  else if (strcasecmp(dn, "cn=schema") == 0) flags = 0x4;
  else if (under(dn, "CN=ORVPOLICIES")) flags = 0x80;
  else flags = op->o_update_flags;
  if (op->o_repl) flags |= 0x100;
  return flags;
}

int deleteRenameFlags(Operation* op, const char* dn) {
  int flags = op->o_repl_state.entry_kind > 0 ? 0x1 : 0;
  if (under(dn, "CN=ORVPOLICIES")) flags |= 0x80;
  if (op->o_repl) flags |= 0x100;
  return flags;
}

// What the common gate decided: record (ctxt set), or return rc.
struct Gate {
  replCtxt* ctxt = nullptr;
  const char* source = nullptr;
  bool record = false;
};

// Gates 1 to 3: the context, that this server supplies it, and whether a
// change replicated to this server is recorded (only on a gateway).
Gate gate(_Backend* be, Connection* conn, Operation* op) {
  Gate g;
  g.ctxt = op->o_repl_ctx_dn ? getReplCtxt(be, op->o_repl_ctx_dn) : nullptr;
  if (!g.ctxt || !g.ctxt->isSupplier) return g;
  if (g.ctxt->type == 0 && op->o_repl_state.master_server == 1) {
    if (g.ctxt->isGateway != 1) return g;
    g.source = conn && conn->c_repl_origin ? conn->c_repl_origin : "local";
  }
  g.record = true;
  return g;
}

// The connection's record of what its transaction's end must settle.
replTxnData* txnData(Connection* conn) {
  if (!conn) return nullptr;
  auto* d = static_cast<replTxnData*>(conn->c_repl_txn_data);
  if (!d) {
    d = new (std::nothrow) replTxnData;
    conn->c_repl_txn_data = d;
  }
  return d;
}

void releaseInFlight(replCtxt* ctxt, uint32_t id) {
  if (!ctxt || pthread_mutex_lock(&ctxt->mutex) != 0) return;
  if (ctxt->inFlight) {
    auto it = ctxt->inFlight->find(id);
    if (it != ctxt->inFlight->end()) ctxt->inFlight->erase(it);
  }
  // The agents waiting for this change, or past its gap, go on.
  ++ctxt->settled;
  pthread_cond_broadcast(&ctxt->cond);
  pthread_mutex_unlock(&ctxt->mutex);
}

// Gates 4 to 7 for a change whose data text is made: the controls text,
// the thread's back end, a change ID and the row. 0 with *id, or the
// failure's code. The ID stays in flight until the transaction's end is
// reported, or leaves it at once when its row was not written.
int writeRow(_Backend* be, Connection* conn, Operation* op, const Gate& g, const char* hook, const char* dn, int type,
             const char* data, int flags, uint32_t* id, uint32_t* ctrlLen) {
  if (!be->be_repl_insert_to_change) {
    debug("Error - %s: NULL backend function pointer\n", hook);
    return 53;
  }
  char* controls = nullptr;
  int controlsLen = 0;
  if (op->o_ctrls && *op->o_ctrls) {
    if (control2stringarray(op->o_ctrls, &controls, &controlsLen) != 0 || !controls) {
      free(controls);
      return 90;
    }
  }
  slapi_set_thread_backend(be);
  *id = get_next_change_ID(g.ctxt);
  if (*id == 0) {
    free(controls);
    return 1;
  }
  int rc = word<InsertChangeFn>(be->be_repl_insert_to_change)(
      be, conn, dn, op->o_repl_state.ctx_id > 0 ? static_cast<uint32_t>(op->o_repl_state.ctx_id) : g.ctxt->eid, type,
      data, static_cast<int>(strlen(data)), controls ? controls : "", controls ? controlsLen : 0, flags, g.source, *id,
      g.ctxt->changeTableName, static_cast<uint32_t>(get_schema_level(be)));
  *ctrlLen = controls ? static_cast<uint32_t>(controlsLen) : 0;
  free(controls);
  // Only a back end that reports its transactions' ends keeps IDs in flight.
  const bool reported = be->be_replInfoCB && be->be_replInfoCB->replDBTransactionDone;
  replTxnData* d = rc == 0 && reported ? txnData(conn) : nullptr;
  if (rc != 0) {
    debug("Error - %s: insert of change %u failed rc=%d\n", hook, *id, rc);
    releaseInFlight(g.ctxt, *id);
    return rc;
  }
  if (d) d->inFlight.emplace_back(g.ctxt, *id);
  else releaseInFlight(g.ctxt, *id);  // nothing will report the end: the row is written
  op->o_repl_state.change_recorded = 1;
  return 0;
}

// Gate 8: the cache takes a change recorded outside a client transaction.
// Under the context's mutex, which a context's retirement takes to detach
// the cache.
template <typename F>
int toCache(Operation* op, const Gate& g, F f) {
  if (op->o_txn || pthread_mutex_lock(&g.ctxt->mutex) != 0) return 0;
  int rc = g.ctxt->changeDataCache ? f(g.ctxt->changeDataCache) : 0;
  pthread_mutex_unlock(&g.ctxt->mutex);
  return rc;
}

// The access-control settings a new context needs so that it can be
// replicated: 0 or 53.
int newContextAcls(_Backend* be, Operation* op, const char* dn, entry* e) {
  if (op->o_repl_state.entry_kind != 1 || op->o_repl_state.suffix_check) return 0;
  for (char** s = be->be_suffix; s && *s; ++s)
    if (strcmp(*s, dn) == 0) return 0;
  auto first = [&](const char* type) { return repl::firstValue(attr_find(e, type, 0, nullptr)); };
  if (attr* f = attr_find(e, "ORV-FILTERACLINHERIT", 0, nullptr)) {
    const char* v = repl::firstValue(f);
    if (v && strcasecmp(v, "TRUE") == 0) {
      debug("_AddAddChangeEntry: orv-filterAclInherit can not be True!\n");
      return 53;
    }
    return 0;
  }
  const char* v = first("ACLPROPAGATE");
  if (v && strcasecmp(v, "FALSE") == 0) {
    debug("_AddAddChangeEntry:aclpropagate can not be False!\n");
    return 53;
  }
  if (!attr_find(e, "ACLENTRY", 0, nullptr)) {
    debug("_AddAddChangeEntry:aclentry can not be NULL!\n");
    slapi_printmessage(5, 8, 86, "aclentry", e->e_dn ? e->e_dn : dn);
    return 53;
  }
  v = first("OWNERPROPAGATE");
  if (v && strcasecmp(v, "FALSE") == 0) {
    debug("_AddAddChangeEntry:ownerpropagate can not be False!\n");
    return 53;
  }
  if (!attr_find(e, "ENTRYOWNER", 0, nullptr)) {
    debug("_AddAddChangeEntry:entryowner can not be NULL!\n");
    slapi_printmessage(5, 8, 86, "entryowner", e->e_dn ? e->e_dn : dn);
    return 53;
  }
  return 0;
}

// An agreement of this server's own subentry: the context's change table
// (the first agreement makes it) and the consumer's status row at the
// counter, so that the consumer starts after the last change so far.
int agreementStatus(_Backend* be, Connection* conn, Operation* op, entry* e) {
  replCtxt* c = op->o_repl_ctx_dn ? getReplCtxt(be, op->o_repl_ctx_dn) : nullptr;
  const char* adn = e->e_ndn ? e->e_ndn : e->e_dn;
  if (!c || op->o_repl_state.entry_kind != 4 || !repl::underOwnSubentry(c, adn)) return 0;
  if (int lrc = pthread_mutex_lock(&c->mutex)) {
    slapi_printmessage(0, 8, 97, lrc);
    return 0;
  }
  int rc = 0;
  if (!c->isSupplier) {
    char* table = nullptr;
    uint32_t next = 0;
    rc = word<InitChangeTableFn>(be->be_repl_init_change_table)(be, c->eid, &table, &next);
    if (rc == 0) {
      free(c->changeTableName);
      c->changeTableName = table;
      if (next > c->nextChangeId) c->nextChangeId = next;
    } else {
      debug("Error - _AddAddChangeEntry: be_repl_init_change_table failed rc=%d\n", rc);
      debug("Error - _AddAddChangeEntry: insert to STATUS table skipped because of prior error\n");
    }
  }
  if (rc == 0) {
    rc = word<InsertStatusFn>(be->be_repl_insert_to_status)(be, conn, static_cast<int32_t>(e->e_id), c->nextChangeId);
    if (rc == 0) op->o_repl_state.change_id = static_cast<int32_t>(c->nextChangeId);
    else debug("Error - _AddAddChangeEntry: insert (%s) to STATUS table failed rc=%d\n", adn, rc);
  }
  if (int urc = pthread_mutex_unlock(&c->mutex)) slapi_printmessage(0, 8, 97, urc);
  return rc;
}

// A context entry that loses its class: refused while subentries or
// replica groups remain below it; else the operation is marked for the
// post hook. 0 or 53.
int contextRemoval(_Backend* be, Operation* op, const char* dn, entry* e) {
  // Class names match without regard to case, as the client wrote them.
  if (op->o_repl_state.entry_kind != 1 || !e ||
      verify_attribute(e, "objectclass", "orv-replicationcontext", SYNTAX_CIS))
    return 0;
  replCtxt* c = getReplCtxt(be, dn);
  if (c && c->numSubentries > 0) return 53;
  slapi_pblock* res =
      slapi_search_internal(dn, 2, "(objectclass=ORV-REPLICAGROUP)", repl::manageDsaItControls, nullptr, 0);
  int rc = 53;
  int src = -1, n = 0;
  if (res && slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &src) == 0) {
    entry** es = nullptr;
    slapi_pblock_get(res, SLAPI_NENTRIES, &n);
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
    if (src == 32 || (src == 0 && (n == 0 || !es || !es[0]))) rc = 0;
    else if (src == 0)
      debug("Error - _AddModifyChangeEntry:Invalid modification. rc=%d                        ReplCtxt entry is no "
            "longer a ReplCtxt entry!\n",
            53);
  }
  repl::freeResult(res);
  if (rc == 0) {
    op->o_repl_state.ctx_change = 2;
    debug("_AddModifyChangeEntry: Valid modification - deleting replication context\n");
  }
  return rc;
}

// The change data of a modify: one block per modification.
int modifyData(LDAPMod* mods, std::string* out) {
  static const char* const kOps[] = {"add:", "delete:", "replace:"};
  char* buf = nullptr;
  size_t used = 0, cap = 0;
  int rc = 0;
  for (LDAPMod* m = mods; rc == 0 && m; m = m->mod_next) {
    const int opType = m->mod_op & ~0x80;
    if (opType < 0 || opType > 2 || !m->mod_type) {
      debug("Error - _AddModifyChangeEntry: operations error-opType is null\n");
      rc = 1;
      break;
    }
    out->append(kOps[opType]).append(" ").append(m->mod_type).append("\n");
    const char* v = nullptr;
    size_t len = 0;
    for (int i = 0; rc == 0 && modValue(m, i, &v, &len); ++i) {
      used = 0;
      if (put_type_and_value(&buf, &used, &cap, m->mod_type, v, static_cast<int>(len)) != 0) rc = 90;
      else out->append(buf, used);
    }
    out->append("-\n");
  }
  free(buf);
  return rc;
}

}  // namespace

extern "C" uint32_t get_next_change_ID(replCtxt* ctxt) {
  if (!ctxt) return 0;
  if (int lrc = pthread_mutex_lock(&ctxt->mutex)) {
    slapi_printmessage(0, 8, 97, lrc);
    return 0;
  }
  const uint32_t id = ++ctxt->nextChangeId;
  if (!ctxt->inFlight) ctxt->inFlight = new (std::nothrow) std::multiset<uint32_t>;
  if (ctxt->inFlight) ctxt->inFlight->insert(id);
  if (int urc = pthread_mutex_unlock(&ctxt->mutex)) slapi_printmessage(0, 8, 97, urc);
  return id;
}

uint32_t replCtxtFirstInFlight(replCtxt* ctxt, uint32_t above) {
  if (!ctxt || pthread_mutex_lock(&ctxt->mutex) != 0) return 0;
  uint32_t id = 0;
  if (ctxt->inFlight) {
    auto it = ctxt->inFlight->upper_bound(above);
    if (it != ctxt->inFlight->end()) id = *it;
  }
  pthread_mutex_unlock(&ctxt->mutex);
  return id;
}

extern "C" unsigned long get_schema_level(_Backend* be) {
  replCtxt* c = getReplCtxt(be, "CN=ORVPOLICIES");
  return c ? c->nextChangeId : 0;
}

void replSettleInFlight(Connection* conn) {
  auto* d = conn ? static_cast<replTxnData*>(conn->c_repl_txn_data) : nullptr;
  if (!d) return;
  for (const auto& [ctxt, id] : d->inFlight) releaseInFlight(ctxt, id);
  d->inFlight.clear();
}

extern "C" int _AddAddChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e) {
  debug("=> _AddAddChangeEntry\n");
  if (!e || !dn || !be || !op || dn_issuffix(dn, "cn=localhost")) return 0;
  if (int rc = newContextAcls(be, op, dn, e)) return rc;
  if (!op->o_repl_ctx_dn || !getReplCtxt(be, op->o_repl_ctx_dn)) return 0;
  if (!be->be_repl_insert_to_change || !be->be_repl_init_change_table || !be->be_repl_insert_to_status) {
    debug("Error - _AddAddChangeEntry: NULL backend function pointer\n");
    return 53;
  }
  int rc = agreementStatus(be, conn, op, e);
  Gate g = gate(be, conn, op);
  if (rc || !g.record || be->be_no_repl) return rc;
  int flags = addModifyFlags(op, dn, false);
  if (op->o_no_conflict == 1) flags |= 0x1000;
  entry* given = e;
  entry* written = e;
  if (be->be_repl_store_rst_pw) {
    if ((rc = word<ResetPwEntryFn>(be->be_repl_store_rst_pw)(be, conn, op, 0, &written))) return rc;
    if (be->be_no_repl) {
      if (written != given) entry_free(written);
      return 0;
    }
  }
  const char* edn = written->e_dn ? written->e_dn : dn;
  // The text is the caller's own copy: the mutex covers its making only,
  // not the row's insert, which may wait on the database (other writers
  // would wait behind it with their change IDs not yet taken).
  lockEnt2StrMutex();
  int len = 0;
  char* text = entry2str(written, &len, 0);
  unlockEnt2StrMutex();
  uint32_t id = 0, ctrlLen = 0;
  if (!text) rc = 90;
  else rc = writeRow(be, conn, op, g, "_AddAddChangeEntry", edn, 104, text, flags, &id, &ctrlLen);
  if (rc == 0) {
    op->o_repl_state.change_id = static_cast<int32_t>(id);
    const uint32_t dataLen = static_cast<uint32_t>(strlen(text));
    rc = toCache(op, g, [&](replChangeDataCache* cache) {
      return cache->add_add_change_entry(conn, id, given, dataLen, op->o_ctrls, ctrlLen, flags);
    });
  }
  free(text);
  if (written != given) entry_free(written);
  debug("<= _AddAddChangeEntry rc=%d\n", rc);
  return rc;
}

extern "C" int _AddDeleteChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e) {
  debug("=> _AddDeleteChangeEntry\n");
  if (!dn || !be || !op || (!e && op->o_repl_state.delete_mode != 1) || dn_issuffix(dn, "cn=localhost")) return 0;
  Gate g = gate(be, conn, op);
  if (!g.record) return 0;
  const int kind = op->o_repl_state.entry_kind;
  if (kind == 4 && op->o_repl_state.status_removal == 1) {
    if (!be->be_repl_delete_from_status) return 53;
    int rc = word<DeleteStatusFn>(be->be_repl_delete_from_status)(be, conn, e ? static_cast<int32_t>(e->e_id) : -1);
    if (rc) debug("Error - _AddDeleteChangeEntry: delete (%s) from status table failed\n", dn);
    return rc;
  }
  if (op->o_repl_state.subtree_delete == 1) return 0;  // a descendant: the target's row covers it
  std::string data = std::string("delete: ") + dn + "\n";
  uint32_t id = 0, ctrlLen = 0;
  const int flags = deleteRenameFlags(op, dn);
  int rc = writeRow(be, conn, op, g, "_AddDeleteChangeEntry", dn, 74, data.c_str(), flags, &id, &ctrlLen);
  if (rc == 0) {
    if (kind == 4 && !g.ctxt->deleted)
      if (replAgmt* ra = getReplAgmt(g.ctxt, dn); ra && ra->ra_deleted == 0) ra->deletedAtChangeId = id;
    rc = toCache(op, g, [&](replChangeDataCache* cache) {
      return cache->add_delete_change_entry(conn, id, static_cast<uint32_t>(data.size()), op->o_ctrls, ctrlLen, flags);
    });
  }
  debug("<= _AddDeleteChangeEntry rc=%d\n", rc);
  return rc;
}

extern "C" int _AddModifyChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, LDAPMod* mods,
                                     entry* e) {
  debug("=> _AddModifyChangeEntry\n");
  if (!dn || !be || !op || dn_issuffix(dn, "cn=localhost")) return 0;
  if (int rc = contextRemoval(be, op, dn, e)) return rc;
  if (op->o_repl_state.entry_kind == 3 && e && verify_attribute(e, "objectclass", "orv-replicaGateway", SYNTAX_CIS)) {
    const char* master = repl::firstValue(attr_find(e, "orv-replicationserverismaster", 0, nullptr));
    if (master && strcasecmp(master, "TRUE") != 0) {
      debug("_AddModifyChangeEntry:Gateway server has to be a Master server!\n");
      return 53;
    }
  }
  Gate g = gate(be, conn, op);
  if (!g.record) return 0;
  const int flags = addModifyFlags(op, dn, op->o_repl_state.ctx_change == 1);
  LDAPMod* written = mods;
  if (be->be_repl_store_rst_pw && op->o_repl_state.ctx_id != -2) {
    if (word<ResetPwModsFn>(be->be_repl_store_rst_pw)(be, conn, op, 0, &written)) return 53;
  }
  std::string data;
  int rc = modifyData(written, &data);
  uint32_t id = 0, ctrlLen = 0;
  if (rc == 0) rc = writeRow(be, conn, op, g, "_AddModifyChangeEntry", dn, 102, data.c_str(), flags, &id, &ctrlLen);
  if (rc == 0)
    rc = toCache(op, g, [&](replChangeDataCache* cache) {
      return cache->add_modify_change_entry(conn, id, written, static_cast<uint32_t>(data.size()), op->o_ctrls,
                                            ctrlLen, flags);
    });
  if (written != mods) free_ldmll(written);
  debug("<= _AddModifyChangeEntry rc=%d\n", rc);
  return rc;
}

extern "C" int _AddModRdnChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, int deleteOldRdn,
                                     const char* newRdn, const char*, const char* newSuperior, entry* e) {
  debug("=> _AddModRdnChangeEntry\n");
  if (!dn || !be || !op || !newRdn) return 0;
  if (e && under(e->e_ndn ? e->e_ndn : dn, "CN=LOCALHOST")) return 0;
  Gate g = gate(be, conn, op);
  if (!g.record) return 0;
  char* data = nullptr;
  int n = newSuperior ? wev_asprintf(&data, "newrdn: %s\ndeleteoldrdn: %d\nnewSuperior: %s\n", newRdn, deleteOldRdn,
                                     newSuperior)
                      : wev_asprintf(&data, "newrdn: %s\ndeleteoldrdn: %d\n", newRdn, deleteOldRdn);
  if (n < 0 || !data) return 90;
  // The row names the target in normal form, whichever form the caller gave.
  char* ndn = repl::normalize(dn);
  if (!ndn) {
    free(data);
    return 90;
  }
  uint32_t id = 0, ctrlLen = 0;
  int rc = writeRow(be, conn, op, g, "_AddModRdnChangeEntry", ndn, 108, data, deleteRenameFlags(op, ndn), &id, &ctrlLen);
  free(ndn);
  if (rc == 0)
    rc = toCache(op, g, [&](replChangeDataCache* cache) {
      return cache->add_modrdn_change_entry(conn, id, newRdn, deleteOldRdn, newSuperior,
                                            static_cast<uint32_t>(strlen(data)), op->o_ctrls, ctrlLen);
    });
  free(data);
  debug("<= _AddModRdnChangeEntry rc=%d\n", rc);
  return rc;
}

// The pre-check hooks: each classifies the target for the change and
// post hooks and refuses updates that would break the topology or that
// the caller may not make; the store fails the update with a non-zero
// result before any write.
namespace {

// The kind into the operation: 0, or 1 for an entry without object
// classes.
int classify(Operation* op, entry* e) {
  int kind = 0;
  int rc = checkReplResObjClass(e, &kind, nullptr);
  op->o_repl_state.entry_kind = kind;
  return rc;
}

bool specialEntry(const char* dn, bool withPolicy) {
  return strcmp(dn, "CN=LOCALHOST") == 0 || strcmp(dn, "CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION") == 0 ||
         (withPolicy && strcmp(dn, "CN=PWDPOLICY") == 0);
}

using repl::hasValue;

bool gatewayNotMaster(entry* e) {
  if (!hasValue(e, "objectclass", "orv-replicaGateway")) return false;
  const char* master = repl::firstValue(attr_find(e, "orv-replicationserverismaster", 0, nullptr));
  return master && strcasecmp(master, "TRUE") != 0;
}

// The first value of a modification.
bool hasFirst(const LDAPMod* m) {
  const char* v = nullptr;
  size_t len = 0;
  return modValue(m, 0, &v, &len);
}
bool firstIs(const LDAPMod* m, const char* value) {
  const char* v = nullptr;
  size_t len = 0;
  return modValue(m, 0, &v, &len) && valueIs(v, len, value);
}
bool emptyValue(const LDAPMod* m) {
  const char* v = nullptr;
  size_t len = 0;
  return !modValue(m, 0, &v, &len) || !v || len == 0;
}

// A modification of a context entry: 0, 1 or 53.
int contextModification(_Backend* be, Operation* op, const LDAPMod* m) {
  const int opType = m->mod_op & ~0x80;
  const char* t = m->mod_type ? m->mod_type : "";
  auto refuse = [](const char* trace) {
    debug("%s", trace);
    return 53;
  };
  if (strcasecmp(t, "objectclass") == 0) {
    if (!firstIs(m, "orv-replicationcontext")) return 0;
    if (opType == 0) op->o_repl_state.ctx_change = 1;
    if (opType == 1) {
      if (!op->o_repl_ctx_dn || !getReplCtxt(be, op->o_repl_ctx_dn)) {
        debug("Error - _AddModifyChangeEntryPre:  Can't find replication context\n");
        return 1;
      }
      op->o_repl_state.ctx_change = 2;
    }
    return 0;
  }
  if (strcasecmp(t, "OWNERPROPAGATE") == 0) {
    if (opType == 1) return refuse("Error - _AddModifyChangeEntryPre: owenerpropagate can't be deleted!\n");
    if (firstIs(m, "false")) return refuse("Error - _AddModifyChangeEntryPre: owenerpropagate can't be False!\n");
  } else if (strcasecmp(t, "ACLPROPAGATE") == 0) {
    if (opType != 1 && firstIs(m, "false"))
      return refuse("Error - _AddModifyChangeEntryPre: aclpropagate can't be False!\n");
  } else if (strcasecmp(t, "ORV-FILTERACLINHERIT") == 0) {
    if (opType == 1) return refuse("Error - _AddModifyChangeEntryPre: orv-filterAclInherit can't be deleted!\n");
    if (firstIs(m, "true")) return refuse("Error - _AddModifyChangeEntryPre: orv-filterAclInherit can't be true!\n");
  } else if (strcasecmp(t, "ENTRYOWNER") == 0) {
    if (opType == 1) return refuse("Error - _AddModifyChangeEntryPre: entryowner can't be deleted!\n");
    if (opType == 2 && emptyValue(m)) return refuse("Error - _AddModifyChangeEntryPre: entryowner can't be a NULL value!\n");
  } else if (strcasecmp(t, "ACLENTRY") == 0) {
    if (opType == 1 && !hasFirst(m)) return refuse("Error - _AddModifyChangeEntryPre:aclentry can't be deleted!\n");
    if (opType == 1) op->o_repl_state.ctx_change = 1;
    if (opType == 2 && emptyValue(m)) return refuse("Error - _AddModifyChangeEntryPre: aclentry can't be a NULL value!\n");
  }
  return 0;
}

}  // namespace

bool has_repl_restricted_access(Operation* op) {
  if (!op) return false;
  if (op->o_repl_state.master_server || repl::isOwnUpdate(op) ||
      ((op->o_user_type & 0x4) && !(op->o_user_type & 0x20))) {
    debug("has_repl_restricted_access: Admin and Master create/update repl entries\n");
    return true;
  }
  // Open access hands replication entries to the store's access control;
  // the restricted setting, when present, always wins.
  char* restricted = ldap_getenv("ORVSLAPD_REPL_RESTRICTED_ACCESS");
  char* open = restricted ? nullptr : ldap_getenv("ORVSLAPD_REPL_OPEN_ACCESS");
  const bool allowed = open != nullptr;
  free(restricted);
  free(open);
  if (!allowed)
    debug("has_repl_restricted_access: Error: Only Admin and Master are allowed to create/update repl entries !\n");
  return allowed;
}

extern "C" int _AddAddChangeEntryPre(_Backend* be, Connection*, Operation* op, const char* dn, entry* e) {
  if (!op || !e || !dn) return 0;
  if (classify(op, e)) return 1;
  const int kind = op->o_repl_state.entry_kind;
  if (kind == 0) return 0;
  if (!has_repl_restricted_access(op)) return 50;
  if (kind == 4)
    if (const char* url = repl::firstValue(attr_find(e, "orv-replicaurl", 0, nullptr)))
      if (checkReplAgmtForConsumerId(be, e->e_ndn ? e->e_ndn : dn, url)) return 53;
  if (kind == 1 && specialEntry(dn, true)) {
    debug("_AddAddChangeEntryPre: This special entry can not be a replication context!\n");
    return 53;
  }
  if (kind == 3 && gatewayNotMaster(e)) {
    debug("_AddAddChangeEntryPre: Gateway server has to be a Master server!\n");
    return 53;
  }
  return 0;
}

extern "C" int _AddDeleteChangeEntryPre(_Backend* be, Connection*, Operation* op, const char* dn, entry* e) {
  if (!op || !e || !dn) return 0;
  attr* classes = attr_find(e, "objectclass", 0, nullptr);
  if (!classes) return 1;
  for (const char* c : {"orv-replicationCredentialsSimple", "orv-replicationCredentialsKerberos",
                        "orv-replicationCredentialsExternal"})
    if (hasValue(e, "objectclass", c)) {
      if (!checkReplAgmtForCredsDn(be, e->e_ndn ? e->e_ndn : dn)) return 0;
      slapi_printmessage(5, 2, 5, dn);
      debug("AddDeleteChangeEntryPre: Credential dn is in use, can not be deleted\n");
      return 53;
    }
  if (classify(op, e)) return 1;
  return op->o_repl_state.entry_kind > 0 && !has_repl_restricted_access(op) ? 50 : 0;
}

extern "C" int _AddModifyChangeEntryPre(_Backend* be, Connection*, Operation* op, const char* dn, LDAPMod* mods,
                                        entry* e) {
  if (!op || !dn) return 0;
  if (classify(op, e)) return 1;
  const int kind = op->o_repl_state.entry_kind;
  if (kind > 0 && !has_repl_restricted_access(op)) return 50;
  if (kind == 1) {
    for (LDAPMod* m = mods; m; m = m->mod_next)
      if (int rc = contextModification(be, op, m)) return rc;
    return 0;
  }
  for (LDAPMod* m = mods; m; m = m->mod_next) {
    const int opType = m->mod_op & ~0x80;
    if (!m->mod_type || strcasecmp(m->mod_type, "objectclass") != 0 || (opType != 0 && opType != 2)) continue;
    bool becomes = false;
    const char* v = nullptr;
    size_t len = 0;
    for (int i = 0; !becomes && modValue(m, i, &v, &len); ++i) becomes = valueIs(v, len, "orv-replicationcontext");
    if (!becomes) continue;
    if (specialEntry(dn, true)) {
      debug("_AddModifyChangeEntryPre: add orv-replctxt to this entry is not allowed!\n");
      return 53;
    }
    if (!has_repl_restricted_access(op)) {
      debug("Error - _AddModifyChangeEntryPre: only admin/master has access to add replctxt!\n");
      return 50;
    }
    op->o_repl_state.ctx_change = 1;
  }
  return 0;
}

extern "C" int _AddModRdnChangeEntryPre(_Backend* be, Connection*, Operation* op, const char* dn, int, const char*,
                                        const char* newDn, entry* e) {
  if (!op || !dn || !e) return 0;
  if (classify(op, e)) return 1;
  const int kind = op->o_repl_state.entry_kind;
  if (kind > 0 && !has_repl_restricted_access(op)) return 50;
  if (kind == 1 || kind == 3 || kind == 4) return 53;
  char* name = nullptr;
  uint32_t eid = 0;
  int type = 0;
  int rc = _GetReplCtxtNameAndType(be, newDn, &name, &eid, &type, nullptr, nullptr, nullptr);
  const bool inContext = op->o_repl_ctx_dn != nullptr;
  int result = 0;
  if (rc != 0 && !inContext) result = rc;
  else if (inContext ? (rc != 0 || !name || static_cast<int32_t>(eid) != op->o_repl_state.ctx_id) : name != nullptr) {
    slapi_printmessage(5, 8, 63, e->e_dn ? e->e_dn : dn);
    result = 53;
  }
  free(name);
  return result;
}

namespace repl {

bool modValue(const LDAPMod* m, int i, const char** v, size_t* len) {
  if (m->mod_op & 0x80) {
    berval** b = m->mod_bvalues;
    for (int k = 0; b && k < i; ++k)
      if (!b[k]) return false;
    if (!b || !b[i]) return false;
    *v = b[i]->bv_val;
    *len = b[i]->bv_len;
    return true;
  }
  char** t = m->mod_values;
  for (int k = 0; t && k < i; ++k)
    if (!t[k]) return false;
  if (!t || !t[i]) return false;
  *v = t[i];
  *len = strlen(t[i]);
  return true;
}

bool hasValue(entry* e, const char* type, const char* value) {
  attr* a = e ? attr_find(e, type, 0, nullptr) : nullptr;
  for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v)
    if ((*v)->bv_val && strlen(value) == (*v)->bv_len && strncasecmp((*v)->bv_val, value, (*v)->bv_len) == 0)
      return true;
  return false;
}

bool underOwnSubentry(const replCtxt* c, const char* ndn) {
  if (!c || !c->serverId || !g_serverId || strcasecmp(c->serverId, g_serverId) != 0 || !c->subtreeDn) return false;
  char* sub = normalize(c->subtreeDn);
  char* own = normalize(ndn);
  const bool below = sub && own && dn_issuffix_norm(own, sub);
  free(sub);
  free(own);
  return below;
}

}  // namespace repl
