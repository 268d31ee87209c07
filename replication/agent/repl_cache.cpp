// repl_cache.cpp - the change-data cache of a context: the change hooks
// put a change's parsed data in right after writing it, the agents of the
// context's agreements take it from here (the first one that misses loads
// it from the store and parses it for all), and the last agreement's
// release drops it.
//
// An entry written inside a database transaction stays "loading" until the
// store reports the end of that transaction; a rollback marks it bad. The
// size bound counts bytes of change text; only entries nobody holds are
// evicted, oldest use first, and an empty cache takes any change.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "client/include/ldap_controls.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {

char kManageDsaItOid[] = "2.16.840.1.113730.3.4.2";

using GetChangeDataFn = int (*)(_Backend*, replOperation*, const char*);

// ManageDsaIT, then copies of the operation's controls; null on no memory.
LDAPControl** setup_controls(LDAPControl** ctrls) {
  size_t n = 0;
  while (ctrls && ctrls[n]) ++n;
  auto** out = static_cast<LDAPControl**>(calloc(n + 2, sizeof(LDAPControl*)));
  if (!out) return nullptr;
  out[0] = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  if (!out[0] || !(out[0]->ldctl_oid = strdup(kManageDsaItOid))) {
    ldap_controls_free(out);
    return nullptr;
  }
  out[0]->ldctl_iscritical = 1;
  for (size_t i = 0; i < n; ++i) {
    auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
    out[i + 1] = c;
    if (!c || !(c->ldctl_oid = strdup(ctrls[i]->ldctl_oid ? ctrls[i]->ldctl_oid : ""))) {
      ldap_controls_free(out);
      return nullptr;
    }
    c->ldctl_iscritical = ctrls[i]->ldctl_iscritical;
    const berval& v = ctrls[i]->ldctl_value;
    if (v.bv_val) {
      c->ldctl_value.bv_val = static_cast<char*>(malloc(v.bv_len + 1));
      if (!c->ldctl_value.bv_val) {
        ldap_controls_free(out);
        return nullptr;
      }
      memcpy(c->ldctl_value.bv_val, v.bv_val, v.bv_len);
      c->ldctl_value.bv_val[v.bv_len] = 0;
      c->ldctl_value.bv_len = v.bv_len;
    }
  }
  return out;
}

// Copies of a linked modification list; null for an empty list or when a
// copy fails (*failed tells which).
LDAPMod** mod_list_to_mod_array(LDAPMod* mods, bool* failed) {
  *failed = false;
  size_t n = 0;
  for (LDAPMod* m = mods; m; m = m->mod_next) ++n;
  if (n == 0) return nullptr;
  auto** out = static_cast<LDAPMod**>(calloc(n + 1, sizeof(LDAPMod*)));
  if (!out) {
    *failed = true;
    return nullptr;
  }
  size_t i = 0;
  for (LDAPMod* m = mods; m; m = m->mod_next, ++i) {
    out[i] = duplicateBVMod(m);
    if (!out[i]) {
      FreeMods(out);
      *failed = true;
      return nullptr;
    }
    out[i]->mod_next = nullptr;
  }
  return out;
}

}  // namespace

replop_cache_entry_t::~replop_cache_entry_t() {
  if (in_use != 0) {
    debug("Error - replop_cache_entry_t::~replop_cache_entry_t: MEMORY LEAK!!! %d\n", in_use);
    return;
  }
  if (mods) ldap_mods_free(mods, 1);
  if (controls) ldap_controls_free(controls);
  free(newrdn);
  free(newsuperior);
}

replChangeDataCache::replChangeDataCache(replCtxt* ctxt, uint32_t maxSize) : ctxt_(ctxt), max_size_(maxSize) {
  const bool m = pthread_mutex_init(&mutex_, nullptr) == 0;
  const bool l = m && pthread_cond_init(&loaded_, nullptr) == 0;
  const bool r = l && pthread_cond_init(&room_, nullptr) == 0;
  if (!r) {
    if (l) pthread_cond_destroy(&loaded_);
    if (m) pthread_mutex_destroy(&mutex_);
    init_failed = true;
  }
}

replChangeDataCache::~replChangeDataCache() {
  if (init_failed) return;
  for (auto& [id, e] : tree_) {
    e->in_use = 0;
    delete e;
  }
  tree_.clear();
  pthread_cond_destroy(&room_);
  pthread_cond_destroy(&loaded_);
  pthread_mutex_destroy(&mutex_);
}

replop_cache_entry_t* replChangeDataCache::locate(uint32_t id) {
  auto it = tree_.find(id);
  return it == tree_.end() ? nullptr : it->second;
}

void replChangeDataCache::add_to_notused(replop_cache_entry_t* e) {
  e->next = nullptr;
  e->prev = notusedTail_;
  if (notusedTail_)
    notusedTail_->next = e;
  else
    notusedHead_ = e;
  notusedTail_ = e;
}

void replChangeDataCache::remove_from_notused(replop_cache_entry_t* e) {
  const bool listed = e->prev || notusedHead_ == e;
  if (!listed) return;
  if (e->prev)
    e->prev->next = e->next;
  else
    notusedHead_ = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    notusedTail_ = e->prev;
  e->next = e->prev = nullptr;
}

void replChangeDataCache::remove_cache_entry(replop_cache_entry_t* e) {
  remove_from_notused(e);
  tree_.erase(e->id);
  size_ -= e->size;
  --count_;
  delete e;
}

void replChangeDataCache::letGo(replop_cache_entry_t* e, bool keep) {
  if (keep)
    add_to_notused(e);
  else
    remove_cache_entry(e);
  pthread_cond_broadcast(&room_);
}

int replChangeDataCache::make_room_for(replop_cache_entry_t* e) {
  while (!can_start_loading(e->size)) {
    if (notusedHead_) {
      remove_cache_entry(notusedHead_);
      continue;
    }
    pthread_cond_wait(&room_, &mutex_);  // a failed wait counts as a wake-up
  }
  return 0;
}

int replChangeDataCache::set_max_size(uint32_t maxSize) {
  if (pthread_mutex_lock(&mutex_) != 0) return 1;
  while (maxSize < size_ && notusedHead_) remove_cache_entry(notusedHead_);
  max_size_ = maxSize;
  return pthread_mutex_unlock(&mutex_) == 0 ? 0 : 1;
}

int replChangeDataCache::store_db_xact_data(Connection* conn, uint32_t id) {
  auto* d = static_cast<replTxnData*>(conn->c_repl_txn_data);
  if (!d && !(d = new (std::nothrow) replTxnData)) return 90;
  conn->c_repl_txn_data = d;
  d->ctxt = ctxt_;
  d->id = id;
  return 0;
}

template <typename Build>
int replChangeDataCache::addFromHook(Connection* conn, uint32_t id, uint32_t size, LDAPControl** ctrls, Build build) {
  if (pthread_mutex_trylock(&mutex_) != 0) return 0;  // busy: not cached
  if (locate(id)) {
    debug("replChangeDataCache: change %u is cached already\n", id);
  } else if (!can_start_loading(size)) {
    debug("replChangeDataCache: the cache is full, change %u is not cached\n", id);
  } else {
    auto* e = new (std::nothrow) replop_cache_entry_t(id, ctxt_ ? ctxt_->numAgreements : 0, size);
    bool ok = e != nullptr;
    if (ok) {
      e->controls = setup_controls(ctrls);
      ok = e->controls && build(e);
    }
    if (!ok) {
      if (e) e->in_use = 0;
      delete e;
    } else {
      tree_[id] = e;
      size_ += size;
      ++count_;
      if (conn && conn->hdbc_entry) {
        if (store_db_xact_data(conn, id) != 0) {
          e->in_use = 0;
          remove_cache_entry(e);
        }
      } else {
        e->loading = 0;
        e->in_use = 0;
        add_to_notused(e);
      }
    }
  }
  return pthread_mutex_unlock(&mutex_) == 0 ? 0 : 1;
}

int replChangeDataCache::add_add_change_entry(Connection* conn, uint32_t id, entry* ent, uint32_t dataLen,
                                              LDAPControl** ctrls, uint32_t ctrlLen, int flags) {
  if (!ent) {
    debug("Error - replChangeDataCache::add_add_change_entry: no entry\n");
    return 1;
  }
  return addFromHook(conn, id, dataLen + ctrlLen, ctrls, [&](replop_cache_entry_t* e) {
    e->deleteoldrdn = flags;
    e->mods = EntryToLDAPMod(ent->e_attrs);
    return e->mods != nullptr || !ent->e_attrs;
  });
}

int replChangeDataCache::add_delete_change_entry(Connection* conn, uint32_t id, uint32_t dataLen, LDAPControl** ctrls,
                                                 uint32_t ctrlLen, int flags) {
  return addFromHook(conn, id, dataLen + ctrlLen, ctrls, [&](replop_cache_entry_t* e) {
    e->deleteoldrdn = flags;
    return true;
  });
}

int replChangeDataCache::add_modify_change_entry(Connection* conn, uint32_t id, LDAPMod* mods, uint32_t dataLen,
                                                 LDAPControl** ctrls, uint32_t ctrlLen, int flags) {
  return addFromHook(conn, id, dataLen + ctrlLen, ctrls, [&](replop_cache_entry_t* e) {
    e->deleteoldrdn = flags;
    bool failed = false;
    e->mods = mod_list_to_mod_array(mods, &failed);
    return !failed;
  });
}

int replChangeDataCache::add_modrdn_change_entry(Connection* conn, uint32_t id, const char* newrdn, int deleteoldrdn,
                                                 const char* newsuperior, uint32_t dataLen, LDAPControl** ctrls,
                                                 uint32_t ctrlLen) {
  if (!newrdn) {
    debug("Error - replChangeDataCache::add_modrdn_change_entry: no new RDN\n");
    return 1;
  }
  return addFromHook(conn, id, dataLen + ctrlLen, ctrls, [&](replop_cache_entry_t* e) {
    e->deleteoldrdn = deleteoldrdn;
    e->newrdn = strdup(newrdn);
    e->newsuperior = newsuperior ? strdup(newsuperior) : nullptr;
    return e->newrdn && (!newsuperior || e->newsuperior);
  });
}

int replChangeDataCache::db_xact_done(uint32_t id, bool rolledBack) {
  if (pthread_mutex_lock(&mutex_) != 0) return 1;
  int rc = 0;
  replop_cache_entry_t* e = locate(id);
  if (!e) {
    debug("replChangeDataCache::db_xact_done: change %u is not cached\n", id);
  } else if (!e->loading || e->in_use == 0) {
    debug("repl - replChangeDataCache::db_xact_done: cache entry is in a funny state. loading=%d, in_use=%d\n",
          e->loading, e->in_use);
    rc = 1;
  } else {
    e->loading = 0;
    pthread_cond_broadcast(&loaded_);
    if (rolledBack) e->bad = 1;
    if (--e->in_use == 0) letGo(e, !rolledBack);
  }
  pthread_mutex_unlock(&mutex_);
  return rc;
}

int replChangeDataCache::get_data(_Backend* be, const replAgmt* ra, replOperation* ro) {
  if (!be || !ra || !ro) return 1;
  if (pthread_mutex_lock(&mutex_) != 0) return 1;
  replop_cache_entry_t* mine = nullptr;
  for (;;) {
    replop_cache_entry_t* e = locate(ro->ro_id);
    if (!e && !mine) {
      // Not cached: this agent loads it, the others wait for it. Making
      // room may wait; another agent may have started the load meanwhile.
      mine = new (std::nothrow) replop_cache_entry_t(ro->ro_id, ctxt_ ? ctxt_->numAgreements : 0,
                                                     ro->ro_data_size + ro->ro_control_size);
      if (!mine) {
        pthread_mutex_unlock(&mutex_);
        return 1;
      }
      make_room_for(mine);
      continue;
    }
    if (!e) break;
    if (mine) {
      mine->in_use = 0;
      delete mine;
      mine = nullptr;
    }
    if (e->in_use > 0) {
      ++e->in_use;
      while (e->loading) pthread_cond_wait(&loaded_, &mutex_);
      if (e->bad) {
        if (--e->in_use == 0) letGo(e, false);
        pthread_mutex_unlock(&mutex_);
        debug("Error - replChangeDataCache::get_data: load from other thread failed.\n");
        return 1;
      }
    } else {
      if (e->bad) {
        pthread_mutex_unlock(&mutex_);
        debug("Error - replChangeDataCache::get_data: encountered a bad cache entry\n");
        return 1;
      }
      remove_from_notused(e);
      e->in_use = 1;
    }
    ro->ro_mods = e->mods;
    ro->ro_controls = e->controls;
    ro->ro_newrdn = e->newrdn;
    ro->ro_deleteoldrdn = static_cast<uint32_t>(e->deleteoldrdn);
    ro->ro_newsuperior = e->newsuperior;
    ro->ro_parsed = 1;
    pthread_mutex_unlock(&mutex_);
    return 0;
  }
  replop_cache_entry_t* e = mine;
  tree_[e->id] = e;
  size_ += e->size;
  ++count_;
  if (pthread_mutex_unlock(&mutex_) != 0) {
    pthread_mutex_lock(&mutex_);
    e->in_use = 0;
    remove_cache_entry(e);
    pthread_mutex_unlock(&mutex_);
    return 1;
  }
  int rc = 1;
  auto read = be->be_repl_get_change_data ? reinterpret_cast<GetChangeDataFn>(
                                                reinterpret_cast<void*>(be->be_repl_get_change_data))
                                          : nullptr;
  const char* table = ctxt_ ? ctxt_->changeTableName : nullptr;
  // Text the agent read ahead (while the consumer worked on the change
  // before) is not read again.
  const bool readAhead = ro->ro_data && ro->ro_control_data;
  if (!readAhead && (!read || read(be, ro, table) != 0)) {
    slapi_printmessage(5, 8, 24, ra->ra_dn ? ra->ra_dn : "NULL", static_cast<int>(ro->ro_id),
                       ro->ro_dn ? ro->ro_dn : "NULL");
  } else if (parseReplOperation(ro) != 0) {
    slapi_printmessage(5, 2, 27, static_cast<int>(ro->ro_id), ra->ra_dn ? ra->ra_dn : "NULL");
  } else {
    rc = 0;
  }
  pthread_mutex_lock(&mutex_);
  if (rc != 0) {
    e->bad = 1;
    e->loading = 0;
    pthread_cond_broadcast(&loaded_);
    if (--e->in_use == 0) letGo(e, false);
  } else {
    e->mods = ro->ro_mods;
    e->controls = ro->ro_controls;
    e->newrdn = ro->ro_newrdn;
    e->deleteoldrdn = static_cast<int>(ro->ro_deleteoldrdn);
    e->newsuperior = ro->ro_newsuperior;
    e->loading = 0;
    pthread_cond_broadcast(&loaded_);
  }
  pthread_mutex_unlock(&mutex_);
  return rc;
}

int replChangeDataCache::release(replOperation* ro) {
  if (!ro) return 1;
  if (pthread_mutex_lock(&mutex_) != 0) return 1;
  int rc = 0;
  replop_cache_entry_t* e = locate(ro->ro_id);
  if (!e) {
    debug("Error - replChangeDataCache::release: failed to locate.\n");
    rc = 1;
  } else {
    if (e->readers > 0) --e->readers;
    if (e->in_use > 0) {
      if (--e->in_use == 0) letGo(e, e->readers > 0);
    } else {
      debug("Error - replChangeDataCache::release: cache entry in funny state. %d\n", e->in_use);
    }
  }
  // The data belong to the entry.
  ro->ro_mods = nullptr;
  ro->ro_controls = nullptr;
  ro->ro_newrdn = nullptr;
  ro->ro_newsuperior = nullptr;
  ro->ro_parsed = 0;
  if (pthread_mutex_unlock(&mutex_) != 0) rc = 1;
  return rc;
}

int replChangeDataCache::done_with(uint32_t id) {
  int lrc = pthread_mutex_trylock(&mutex_);
  if (lrc == EBUSY) return 0;
  if (lrc != 0) return 1;
  for (replop_cache_entry_t* e = notusedHead_; e;) {
    replop_cache_entry_t* next = e->next;
    if (e->id <= id) remove_cache_entry(e);
    e = next;
  }
  return pthread_mutex_unlock(&mutex_) == 0 ? 0 : 1;
}

uint32_t replChangeDataCache::sizeInUse() {
  pthread_mutex_lock(&mutex_);
  uint32_t s = size_;
  pthread_mutex_unlock(&mutex_);
  return s;
}

uint32_t replChangeDataCache::entryCount() {
  pthread_mutex_lock(&mutex_);
  uint32_t n = count_;
  pthread_mutex_unlock(&mutex_);
  return n;
}

bool replChangeDataCache::contains(uint32_t id) {
  pthread_mutex_lock(&mutex_);
  bool found = locate(id) != nullptr;
  pthread_mutex_unlock(&mutex_);
  return found;
}

extern "C" int _Repl_DB_Transaction_Done(Connection* conn, int rolledBack) {
  if (!conn) return 1;
  auto* d = static_cast<replTxnData*>(conn->c_repl_txn_data);
  if (!d) return 0;
  replSettleInFlight(conn);
  conn->c_repl_txn_data = nullptr;
  int rc = 0;
  if (d->ctxt && pthread_mutex_lock(&d->ctxt->mutex) == 0) {
    // The context's mutex keeps a retiring context from freeing the cache meanwhile.
    if (d->ctxt->changeDataCache) rc = d->ctxt->changeDataCache->db_xact_done(d->id, rolledBack != 0);
    pthread_mutex_unlock(&d->ctxt->mutex);
  }
  delete d;
  return rc;
}

extern "C" int _Repl_Set_Context_Cache_Size(_Backend* be, unsigned long size) {
  if (!be) return 1;
  ReplInfoCB* cb = be->be_replInfoCB;
  if (!cb || !cb->replCtxts) return 0;
  if (pthread_mutex_lock(&cb->mutex) != 0) {
    debug("Error - _Repl_Set_Context_Cache_Size: the replication information cannot be locked\n");
    return 0;
  }
  int rc = 0;
  const uint32_t limit = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  for (int level = 0; rc == 0 && level < cb->levels && level < REPL_CTXT_SLOTS; ++level)
    for (replCtxt* c = static_cast<replCtxt*>(cb->replCtxts[level]); rc == 0 && c; c = c->next) {
      if (pthread_mutex_lock(&c->mutex) != 0) {
        rc = 1;
        break;
      }
      if (!c->deleted && c->changeDataCache && c->changeDataCache->set_max_size(limit) != 0) rc = 1;
      if (pthread_mutex_unlock(&c->mutex) != 0) rc = 1;
    }
  if (pthread_mutex_unlock(&cb->mutex) != 0)
    debug("Error - _Repl_Set_Context_Cache_Size: the replication information cannot be unlocked\n");
  return rc;
}
