// repl_ctxt.cpp - the replication contexts of a back end: one record per
// context entry in the back end's table, chained by RDN count, filled from
// the replica subentries; records are marked deleted, never unlinked.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {

replCtxt* head(ReplInfoCB* cb, int level) {
  return cb && cb->replCtxts && level >= 0 && level < REPL_CTXT_SLOTS ? static_cast<replCtxt*>(cb->replCtxts[level])
                                                                       : nullptr;
}

int rdnCountOf(const char* dn) {
  if (!dn) return -1;
  ldap_escDN* d = parse_escDN(dn, 98, 0);
  int n = d && d->errcode == 0 ? d->rdn_count : -1;
  free_ldap_escDN(&d);
  return n;
}

// dn lies at or below the context's DN (normalised suffix test).
bool holds(const replCtxt* c, const char* ndn) {
  char* cn = repl::normalize(c->name);
  bool r = cn && ndn && dn_issuffix_norm(ndn, cn);
  free(cn);
  return r;
}

// The deepest live context holding dn, highest level first.
replCtxt* deepest(_Backend* be, const char* dn) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  char* ndn = repl::normalize(dn);
  if (!cb || !ndn) {
    free(ndn);
    return nullptr;
  }
  replCtxt* found = nullptr;
  for (int level = cb->levels - 1; !found && level >= 0; --level)
    for (replCtxt* c = head(cb, level); c; c = c->next)
      if (!c->deleted && holds(c, ndn)) {
        found = c;
        break;
      }
  free(ndn);
  return found;
}

}  // namespace

replCtxt* newReplCtxt() {
  auto* c = static_cast<replCtxt*>(calloc(1, sizeof(replCtxt)));
  if (!c) return nullptr;
  pthread_mutex_init(&c->mutex, nullptr);
  pthread_cond_init(&c->cond, nullptr);
  return c;
}

void freeReplCtxt(replCtxt* c) {
  if (!c) return;
  delete c->changeDataCache;
  delete c->inFlight;
  free(c->name);
  free(c->referralUrls);
  free(c);
}

replCtxt* createReplCtxt(_Backend* be, entry* e) {
  if (!e || !e->e_dn) return nullptr;
  replCtxt* c = newReplCtxt();
  if (!c) return nullptr;
  c->type = 0;
  c->eid = e->e_id;
  c->name = strdup(e->e_dn);
  c->rdnCount = rdnCountOf(e->e_dn);
  bool ok = c->name && c->rdnCount >= 0;
  for (attr* a = e->e_attrs; ok && a; a = a->a_next)
    if (a->a_type && strcasecmp(a->a_type, "orv-replicareferralurl") == 0 && repl::firstValue(a)) {
      c->referralUrls = strdup(repl::firstValue(a));
      ok = c->referralUrls != nullptr;
      break;
    }
  // The running server keeps the parsed data of recent changes per context.
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (ok && cb && cb->running) {
    long limit = g_repl_config ? g_repl_config->getContextCacheSize() : ReplConfig::DEFAULT_REPL_CONTEXT_CACHE_SIZE;
    if (limit < 0) limit = ReplConfig::DEFAULT_REPL_CONTEXT_CACHE_SIZE;
    c->changeDataCache = new (std::nothrow) replChangeDataCache(c, static_cast<uint32_t>(limit));
    if (!c->changeDataCache || c->changeDataCache->init_failed) {
      debug("Error - newReplCtxt: failed to initialize data cache.\n");
      ok = false;
    }
  }
  if (!ok) {
    freeReplCtxt(c);
    return nullptr;
  }
  return c;
}

void insertReplCtxt(_Backend* be, replCtxt* c) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (!cb || !cb->replCtxts || !c || c->rdnCount < 1 || c->rdnCount > REPL_CTXT_SLOTS) return;
  pthread_mutex_lock(&cb->mutex);
  void** slot = &cb->replCtxts[c->rdnCount - 1];
  replCtxt* last = static_cast<replCtxt*>(*slot);
  if (!last) {
    *slot = c;
  } else {
    while (last->next) last = last->next;
    last->next = c;
  }
  if (cb->levels < c->rdnCount) cb->levels = c->rdnCount;
  pthread_mutex_unlock(&cb->mutex);
}

replCtxt* getReplCtxt(_Backend* be, const char* dn) {
  int n = rdnCountOf(dn);
  if (n < 1) return nullptr;
  for (replCtxt* c = head(be ? be->be_replInfoCB : nullptr, n - 1); c; c = c->next)
    if (!c->deleted && strcasecmp(c->name, dn) == 0) return c;
  return nullptr;
}

replCtxt* getReplCtxtByEntry(_Backend* be, const char* dn) { return deepest(be, dn); }

int fillReplCtxt(_Backend* be, entry* sub, int mode) {
  replCtxt* c = sub ? deepest(be, sub->e_dn) : nullptr;
  if (!c) return 1;
  c->numSubentries++;
  if (mode != -1) {
    char* copy = strdup(sub->e_dn);
    if (!copy) return 90;
    free(c->subtreeDn);
    c->subtreeDn = copy;
  }
  for (attr* a = sub->e_attrs; a; a = a->a_next) {
    if (!a->a_type) continue;
    if (mode == -2 && strcasecmp(a->a_type, "objectclass") == 0) {
      for (berval** v = a->a_vals; v && *v; ++v)
        if ((*v)->bv_val && strcasecmp((*v)->bv_val, "orv-replicaGateway") == 0) c->isGateway = 1;
      continue;
    }
    const char* v = repl::firstValue(a);
    if (strcasecmp(a->a_type, "orv-replicaserverid") == 0) {
      if (mode == -2 && v) {
        char* copy = strdup(v);
        if (!copy) return 90;
        free(c->serverId);
        c->serverId = copy;
      }
    } else if (strcasecmp(a->a_type, "orv-replicationserverismaster") == 0) {
      if (mode == -2) {
        if (v && strcasecmp(v, "TRUE") == 0)
          c->type = 0;
        else if (v && strcasecmp(v, "FALSE") == 0)
          c->type = 1;
        else
          debug("set_ReplCtxt_Field:replica type in error\n");
      } else if (mode == 1) {
        // The first subentry, not this server's: a consumer's context
        // until this server's own says otherwise. Another server's
        // subentry after that changes nothing here.
        c->type = 1;
      }
    }
  }
  return 0;
}

int unfillReplCtxt(_Backend* be, const char* subentryDn, int mode) {
  replCtxt* c = deepest(be, subentryDn);
  if (!c || c->deleted) return 0;
  if (c->numSubentries > 0) c->numSubentries--;
  if (mode == -1) {
    if (c->numSubentries == 0) c->type = 0;
  } else if (mode == -2) {
    free(c->subtreeDn);
    c->subtreeDn = nullptr;
    free(c->serverId);
    c->serverId = nullptr;
    c->type = c->numSubentries > 0 ? 1 : 0;
    c->isGateway = 0;
  } else if (mode == 1) {
    free(c->subtreeDn);
    c->subtreeDn = nullptr;
    if (c->numSubentries == 0) c->type = 0;
  }
  return 0;
}

int deleteReplCtxt(_Backend* be, char* dn) {
  int n = rdnCountOf(dn);
  if (n < 1) return 21;
  bool live = false;
  for (replCtxt* c = head(be ? be->be_replInfoCB : nullptr, n - 1); c; c = c->next) {
    if (c->deleted) continue;
    live = true;
    if (strcasecmp(c->name, dn) == 0) {
      c->deleted = 1;
      return 0;
    }
  }
  return live ? 1 : 0;
}

bool isReplCtxtSupplier(replCtxt* c) {
  if (!c || c->deleted || !c->serverId || !g_serverId || strcasecmp(c->serverId, g_serverId) != 0) return false;
  for (replAgmt* ra = c->agreements; ra; ra = ra->next)
    if (ra->ra_deleted == 0) return true;
  return false;
}

bool isAnyReplCtxtSupplier(_Backend* be) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  for (int level = 0; cb && level < cb->levels; ++level)
    for (replCtxt* c = head(cb, level); c; c = c->next)
      if (isReplCtxtSupplier(c)) return true;
  return false;
}

void broadcastAllReplCtxts(_Backend* be) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  for (int level = 0; cb && level < cb->levels; ++level)
    for (replCtxt* c = head(cb, level); c; c = c->next)
      if (!c->deleted) pthread_cond_broadcast(&c->cond);
}

int getAllReplCtxts(_Backend* be, int ascending, char*** names) {
  *names = nullptr;
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (!cb) return 0;
  char** out = nullptr;
  int n = 0;
  for (int i = 0; i < cb->levels; ++i) {
    int level = ascending ? i : cb->levels - 1 - i;
    for (replCtxt* c = head(cb, level); c; c = c->next) {
      if (c->deleted) continue;
      char* copy = strdup(c->name);
      char** grown = copy ? static_cast<char**>(realloc(out, sizeof(char*) * static_cast<size_t>(n + 2))) : nullptr;
      if (!grown) {
        free(copy);
        for (int k = 0; k < n; ++k) free(out[k]);
        free(out);
        return 90;
      }
      out = grown;
      out[n++] = copy;
      out[n] = nullptr;
    }
  }
  *names = out;
  return 0;
}

extern "C" int _GetReplCtxtNameAndType(_Backend* be, const char* ndn, char** contextDn, uint32_t* contextEid,
                                       int* type, char** referralUrls, int* quiesced, int* isSupplier) {
  if (contextDn) *contextDn = nullptr;
  if (contextEid) *contextEid = 0;
  if (type) *type = 0;
  if (referralUrls) *referralUrls = nullptr;
  if (quiesced) *quiesced = 0;
  if (isSupplier) *isSupplier = 0;
  if (!ndn) return 0;
  const char* dn = strcmp(ndn, "CN=SCHEMA") == 0 || strcmp(ndn, "CN=PWDPOLICY") == 0 ? "CN=ORVPOLICIES" : ndn;
  replCtxt* c = deepest(be, dn);
  if (!c) return 0;
  char* name = contextDn ? strdup(c->name) : nullptr;
  char* urls = referralUrls && c->referralUrls ? strdup(c->referralUrls) : nullptr;
  if ((contextDn && !name) || (referralUrls && c->referralUrls && !urls)) {
    free(name);
    free(urls);
    return 90;
  }
  if (contextDn) *contextDn = name;
  if (referralUrls) *referralUrls = urls;
  if (type) *type = c->type;
  if (contextEid) *contextEid = c->eid;
  if (quiesced) *quiesced = c->quiesceState == 2 ? 1 : 0;
  if (isSupplier) *isSupplier = c->isSupplier;
  return 0;
}

extern "C" void _DumpReplCtxt(_Backend*) {
  debug("**************** Replication contexts *******************\n");
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (!be->be_type || strcasecmp(be->be_type, "rdbm") != 0 || !be->be_replInfoCB) continue;
    ReplInfoCB* cb = be->be_replInfoCB;
    for (int level = 0; level < cb->levels; ++level) {
      replCtxt* c = head(cb, level);
      if (!c) debug("Context:level %d****** No Repl Context\n", level);
      for (; c; c = c->next) {
        debug("Context:level %d***%s***, eid=%u, %s\n", level, c->name, c->eid, c->deleted ? "Deleted" : "Not deleted");
        debug("------>Context:Type:%d,numSubentries:%d,isSupplier:%d\n", c->type, c->numSubentries, c->isSupplier);
        debug("------>Context:isGateway:%d\n", c->isGateway);
        debug("------>serverId:%s\n", c->serverId ? c->serverId : "");
        debug("------>subtreeDn:%s\n", c->subtreeDn ? c->subtreeDn : "NULLDN");
        debug("------>ReferralURLs:%s\n", c->referralUrls ? c->referralUrls : "");
        debug("------>Change table name:%s\n", c->changeTableName ? c->changeTableName : "NULL");
        debug("------>Next change ID:%u\n", c->nextChangeId);
        for (replAgmt* ra = c->agreements; ra; ra = ra->next) {
          debug("Agreements:%s,eid=%u\n", ra->ra_dn, ra->eid);
          debug(ra->ra_deleted == 0   ? "---------->RA not deleted\n"
                : ra->ra_deleted == 1 ? "---------->Ra deleted\n"
                                      : "---------->Ra cleanup finished\n");
          debug("---------->lastChangeId:%u,state:%d\n", ra->lastChangeId, ra->state);
          debug("---------->consumerId:%s\n", ra->consumerId ? ra->consumerId : "");
          debug("---------->CredsDn:%s\n", ra->credentialsDn ? ra->credentialsDn : "");
          debug("---------->ExcludedCapability:%u\n", ra->excludedCapabilities);
        }
      }
    }
  }
}
