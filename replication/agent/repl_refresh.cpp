// The post hooks: after the store has committed an update, the in-memory
// model (contexts, subentries, agreements, schedules, credentials) follows
// the replication entries without a restart, and agents with new work are
// woken. The store only logs a non-zero result.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

using DropTableFn = int (*)(_Backend*, const char*);

bool internalOp(Operation* op) {
  void* mark = nullptr;
  return op->o_pb && slapi_pblock_get(op->o_pb, SLAPI_CONN_SASL, &mark) == 0 && mark == SLAPI_INTERNAL_CONN_MARK;
}

bool hasClass(entry* e, const char* name) { return repl::hasValue(e, "objectclass", name); }

bool credentialsEntry(entry* e) {
  return hasClass(e, "orv-replicationCredentialsSimple") || hasClass(e, "orv-replicationCredentialsKerberos") ||
         hasClass(e, "orv-replicationCredentialsExternal");
}

const char* ndnOf(entry* e, const char* dn) { return e && e->e_ndn ? e->e_ndn : dn; }

// Schedule and credentials entries: the agreements that name them re-read
// them. -1 when the entry is neither.
int scheduleOrCredentials(_Backend* be, entry* e, const char* dn, bool credentials) {
  if (credentials && credentialsEntry(e)) return markReplAgmtChanged(be, "orv-replicacredentialsdn", ndnOf(e, dn));
  if (hasClass(e, "orv-replicationWeeklySchedule"))
    return markReplAgmtChanged(be, "orv-replicascheduledn", ndnOf(e, dn));
  if (hasClass(e, "orv-replicationDailySchedule")) return markAllReplAgmtChanged(be, RA_CHANGED_SCHEDULE);
  return -1;
}

bool running(_Backend* be) { return be->be_replInfoCB && be->be_replInfoCB->running == 1; }

void notify(replCtxt* c) {
  if (!c) return;
  pthread_mutex_lock(&c->mutex);
  pthread_cond_broadcast(&c->cond);
  pthread_mutex_unlock(&c->mutex);
}

// A context whose entry went or lost the class: marked deleted, its
// referral URLs and its cache detached under its mutex. No agent holds
// the cache at this point (the agents take it under the same mutex), so
// it is freed here.
void retireContext(replCtxt* c) {
  pthread_mutex_lock(&c->mutex);
  c->deleted = 1;
  free(c->referralUrls);
  c->referralUrls = nullptr;
  replChangeDataCache* cache = c->changeDataCache;
  c->changeDataCache = nullptr;
  pthread_mutex_unlock(&c->mutex);
  delete cache;
}

// Value i of a modification (NUL-terminated as the store and host give
// them), or null past the last.
const char* modValue(const LDAPMod* m, int i) {
  const char* v = nullptr;
  size_t len = 0;
  return repl::modValue(m, i, &v, &len) ? v : nullptr;
}

unsigned capabilityBits(const char* oid) {
  if (oid && strcmp(oid, "1.3.6.1.4.1.32473.1.32.5") == 0) return 0x50;
  if (oid && strcmp(oid, "1.3.6.1.4.1.32473.1.32.4") == 0) return 0x8;
  return 0;
}

// One modification of an agreement, under its mutex: 0 or 90.
int applyToAgreement(replAgmt* ra, const LDAPMod* m) {
  const int op = m->mod_op & ~0x80;
  const char* t = m->mod_type ? m->mod_type : "";
  const char* first = modValue(m, 0);
  auto copyInto = [&](char** field, unsigned mark) {
    if (op != 2) return 0;
    char* v = first ? strdup(first) : nullptr;
    if (first && !v) return 90;
    free(*field);
    *field = v;
    ra->changed |= mark;
    return 0;
  };
  pthread_mutex_lock(&ra->ra_mutex);
  int rc = 0;
  if (ra->ra_deleted != 0) {
    debug("Error - _AddModifyChangeEntryPost: replication agreement has been deleted.\n");
  } else if (strcasecmp(t, "orv-replicaconsumerid") == 0) {
    rc = copyInto(&ra->consumerId, RA_CHANGED_CONSUMERID);
  } else if (strcasecmp(t, "orv-replicaurl") == 0) {
    rc = copyInto(&ra->url, RA_CHANGED_URL);
  } else if (strcasecmp(t, "orv-replicacredentialsdn") == 0) {
    rc = copyInto(&ra->credentialsDn, RA_CHANGED_CREDS);
  } else if (strcasecmp(t, "orv-replicamethod") == 0) {
    ra->method = op == 1 ? 1 : first ? atoi(first) : ra->method;
  } else if (strcasecmp(t, "orv-replicaconsumerconnections") == 0) {
    ra->consumerConnections = op == 1 ? 1 : first ? atoi(first) : ra->consumerConnections;
  } else if (strcasecmp(t, "orv-replicascheduledn") == 0) {
    char* v = op != 1 && first ? strdup(first) : nullptr;
    if (op != 1 && first && !v) {
      rc = 90;
    } else {
      free(ra->scheduleDn);
      ra->scheduleDn = v;
      ra->changed |= RA_CHANGED_SCHEDULE;
      pthread_cond_signal(&ra->cond);
    }
  } else if (strcasecmp(t, "orv-replicationonhold") == 0) {
    ra->onHold = op != 1 && first && strcasecmp(first, "true") == 0 ? 1 : 0;
    ra->changed |= RA_CHANGED_ONHOLD;
    pthread_cond_signal(&ra->cond);
  } else if (strcasecmp(t, "orv-replicationexcludedcapability") == 0) {
    if (op == 1) {
      ra->excludedCapabilities = 0;
    } else if (op == 2) {
      ra->excludedCapabilities = capabilityBits(first);
      for (int i = 1; modValue(m, i); ++i)
        debug("Error - _AddModifyChangeEntryPost:replaced with invalid OID=%s\n", modValue(m, i));
    } else {
      for (int i = 0; const char* v = modValue(m, i); ++i) {
        if (!capabilityBits(v)) debug("Error - _AddModifyChangeEntryPost: added invalid OID=%s\n", v);
        ra->excludedCapabilities |= capabilityBits(v);
      }
    }
    ra->changed |= RA_CHANGED_FILTER;
  }
  pthread_mutex_unlock(&ra->ra_mutex);
  return rc;
}

}  // namespace

extern "C" int _AddAddChangeEntryPost(_Backend* be, Connection*, Operation* op, const char* dn, entry* e) {
  if (!dn || !be) return 0;
  int rc = 0;
  if (e) {
    if (!attr_find(e, "objectclass", 0, nullptr)) return 1;
    rc = scheduleOrCredentials(be, e, dn, true);
    if (rc < 0) rc = 0;
  }
  if (!op) return rc;
  const int kind = op->o_repl_state.entry_kind;
  if (internalOp(op) && kind > 0) {
    debug("_AddAddChangeEntryPost: internal add should not update the repl internal info!\n");
    return 0;
  }
  if (e && rc == 0) {
    if (kind == 1) {
      replCtxt* c = createReplCtxt(be, e);
      if (!c) return 90;
      insertReplCtxt(be, c);
      if (running(be) && op->o_repl_state.change_recorded) {
        debug("_AddAddChangeEntryPost: notify all replication contexts - new RC\n");
        broadcastAllReplCtxts(be);
      }
      return 0;
    }
    if (kind == 3) {
      replCtxt* c = getReplCtxtByEntry(be, dn);
      if (!c) return 1;
      if (const char* id = repl::firstValue(attr_find(e, "orv-replicaserverid", 0, nullptr)))
        rc = fillReplCtxt(be, e, g_serverId && strcasecmp(id, g_serverId) == 0 ? -2 : c->numSubentries == 0 ? 1 : -1);
    } else if (kind == 4) {
      replCtxt* c = getReplCtxtByEntry(be, dn);
      if (!c) return 1;
      if (repl::underOwnSubentry(c, ndnOf(e, dn))) {
        replAgmt* ra = createReplAgmt(c, e);
        if (!ra) return 90;
        c->isSupplier = 1;
        ra->lastChangeId = static_cast<uint32_t>(op->o_repl_state.change_id);
        insertReplAgmt(c, ra);
        if (running(be)) rc = createReplThread(be, ra);
      }
    }
  }
  if (rc == 0 && running(be) && op->o_repl_state.change_recorded) notify(getReplCtxtByEntry(be, dn));
  return rc;
}

extern "C" int _AddDeleteChangeEntryPost(_Backend* be, Connection*, Operation* op, const char* dn, entry* e) {
  if (!dn || !be || !op || (!e && op->o_repl_state.delete_mode != 1)) return 0;
  int rc = 0;
  if (e) {
    if (!attr_find(e, "objectclass", 0, nullptr)) return 1;
    rc = scheduleOrCredentials(be, e, dn, false);
    if (rc < 0) rc = 0;
  }
  replCtxt* c = op->o_repl_ctx_dn ? getReplCtxt(be, op->o_repl_ctx_dn) : nullptr;
  if (!c) {
    if (op->o_repl_state.delete_mode == 1) broadcastAllReplCtxts(be);
    return rc;
  }
  const int kind = op->o_repl_state.entry_kind;
  if (kind == 1) {
    retireContext(c);
  } else if (kind == 3 && e) {
    if (const char* id = repl::firstValue(attr_find(e, "orv-replicaserverid", 0, nullptr)))
      unfillReplCtxt(be, dn, g_serverId && strcasecmp(id, g_serverId) == 0 ? -2 : -1);
  } else if (kind == 4) {
    if (replAgmt* ra = getReplAgmt(c, ndnOf(e, dn))) {
      if (op->o_repl_state.subtree_delete != 1) {
        ra->ra_deleted = 1;
        debug("_AddDeleteChangeEntryPost: replication agreement deleted, ra_deleted is set to 1.\n");
      }
      activateReplica(ra);
    }
    const bool wasSupplier = c->isSupplier != 0;
    const bool supplier = isReplCtxtSupplier(c);
    if (wasSupplier && !supplier && be->be_repl_drop_table && c->changeTableName) {
      debug("_AddDeleteChangeEntryPost: No longer a supplier for replication context, drop %s\n", c->changeTableName);
      rc = reinterpret_cast<DropTableFn>(reinterpret_cast<void*>(be->be_repl_drop_table))(be, c->changeTableName);
      if (rc == 0) {
        free(c->changeTableName);
        c->changeTableName = nullptr;
      }
    }
    c->isSupplier = supplier ? 1 : 0;
  }
  if (rc == 0 && op->o_repl_state.change_recorded) notify(c);
  return rc;
}

extern "C" int _AddModifyChangeEntryPost(_Backend* be, Connection*, Operation* op, const char* dn, LDAPMod* mods,
                                         entry* e) {
  if (!dn || !op || !be) return 0;
  const int kind = op->o_repl_state.entry_kind;
  if (internalOp(op) && kind > 0 && op->o_tag != OP_TAG_BIND) {
    debug("_AddModifyChangeEntryPost: internal modify should not update the repl internal info!\n");
    return 0;
  }
  int rc = 0;
  if (e) {
    if (!attr_find(e, "objectclass", 0, nullptr)) return 1;
    if (!hasClass(e, "orv-replicaGateway")) {
      rc = scheduleOrCredentials(be, e, dn, true);
      if (rc > 0) return rc;
      rc = 0;
    }
  }
  replCtxt* c = op->o_repl_ctx_dn ? getReplCtxt(be, op->o_repl_ctx_dn) : nullptr;
  const int mark = op->o_repl_state.ctx_change;
  if (kind == 1 || mark > 0) {
    for (LDAPMod* m = mods; rc == 0 && m; m = m->mod_next) {
      if (!m->mod_type || strcasecmp(m->mod_type, "objectclass") != 0) continue;
      if (mark == 2) {
        if (!c) {
          debug("Error - _AddModifyChangeEntryPost: Can't find replication context\n");
          rc = 1;
        } else {
          retireContext(c);
        }
      } else if (mark == 1 && e) {
        replCtxt* made = createReplCtxt(be, e);
        if (!made) return 90;
        insertReplCtxt(be, made);
      }
    }
    for (LDAPMod* m = mods; rc == 0 && m; m = m->mod_next) {
      if (!m->mod_type || strcasecmp(m->mod_type, "orv-replicareferralurl") != 0) continue;
      replCtxt* holder = getReplCtxtByEntry(be, ndnOf(e, dn));
      if (!holder) {
        rc = 1;
        break;
      }
      c = holder;
      if (holder->deleted) continue;
      const int opType = m->mod_op & ~0x80;
      const char* first = modValue(m, 0);
      char* v = opType != 1 && first ? strdup(first) : nullptr;
      if (opType != 1 && first && !v) return 90;
      pthread_mutex_lock(&holder->mutex);
      free(holder->referralUrls);
      holder->referralUrls = v;
      pthread_mutex_unlock(&holder->mutex);
    }
  } else if (kind == 3 && e) {
    const char* id = repl::firstValue(attr_find(e, "orv-replicaserverid", 0, nullptr));
    if (!c) return 1;
    if (!id) {
      debug("Error - _AddModifyChangeEntryPost:repl subentry does not have required server id field!\n");
      return 1;
    }
    char* own = repl::normalize(ndnOf(e, dn));
    char* sub = c->subtreeDn ? repl::normalize(c->subtreeDn) : nullptr;
    const bool mine = c->numSubentries > 0 && own && sub && strcasecmp(own, sub) == 0 && g_serverId &&
                      strcasecmp(id, g_serverId) == 0;
    free(own);
    free(sub);
    if (mine) {
      pthread_mutex_lock(&c->mutex);
      for (LDAPMod* m = mods; m; m = m->mod_next)
        if (m->mod_type && (m->mod_op & ~0x80) == 2 && strcasecmp(m->mod_type, "orv-replicationserverismaster") == 0)
          c->type = modValue(m, 0) && strcasecmp(modValue(m, 0), "true") == 0 ? 0 : 1;
      c->isGateway = hasClass(e, "orv-replicaGateway") ? 1 : 0;
      pthread_mutex_unlock(&c->mutex);
    } else {
      debug("_AddModifyChangeEntryPost: change gateway attribute unrelated to this server, notify replication "
            "threads.\n");
      rc = markAllReplAgmtChanged(be, RA_CHANGED_GATEWAY);
    }
  } else if (kind == 4 && e) {
    if (!c) return 1;
    replAgmt* ra = getReplAgmt(c, ndnOf(e, dn));
    if (!ra) {
      if (op->o_repl_state.change_recorded) notify(c);
      return 0;
    }
    for (LDAPMod* m = mods; rc == 0 && m; m = m->mod_next) rc = applyToAgreement(ra, m);
  }
  if (rc == 0 && op->o_repl_state.change_recorded) notify(c);
  return rc;
}

extern "C" int _AddModRdnChangeEntryPost(_Backend* be, Connection*, Operation* op, const char* dn, int, const char*,
                                         const char*, entry* e) {
  if (!dn || !be) return 0;
  int rc = 0;
  if (e && attr_find(e, "objectclass", 0, nullptr) && hasClass(e, "orv-replicationWeeklySchedule"))
    debug("_AddModRdnChangeEntryPost: Weekly schedule entry referenced by replagmt has been renamed\n");
  if (e) {
    rc = scheduleOrCredentials(be, e, dn, false);
    if (rc < 0) rc = 0;
  }
  if (!op) return rc;
  replCtxt* c = op->o_repl_ctx_dn ? getReplCtxt(be, op->o_repl_ctx_dn) : nullptr;
  if (!c && op->o_repl_state.delete_mode == 1) broadcastAllReplCtxts(be);
  else if (c && rc == 0 && op->o_repl_state.change_recorded) notify(c);
  return rc;
}
