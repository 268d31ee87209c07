// The private block: made by the back-end initialisation hook, torn down by
// close; unbind and abandon.
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/slap_list.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/access/include/acl_cache.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "platform/host/include/plugapi.h"
#include "store/core/include/rdbm.h"
#include "store/repltables/include/repl_tables.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/update/include/dyn_groups.h"
#include "store/search/include/entry_cache.h"

namespace {

// A cache size from the environment: the variable's value when it is set,
// else dflt. Offline modes keep their caches off.
int cacheSize(const char* var, bool server, int dflt) {
  if (!server) return 0;
  char* v = ldap_getenv(var);
  if (!v) return dflt;
  int n = atoi(v);
  free(v);
  return n;
}

// Rolls every pooled connection back (the store never commits at close);
// only a connection whose rollback worked is disconnected and freed.
// Returns the last SQL-layer result, or the last failure when a connection
// stayed open (then the environment must stay too).
int close_pool(rdbminfo* ri) {
  int rc = DBX_SUCCESS, failed = 0;
  for (int i = 0; i < ri->nconnections; ++i) {
    connection_entry& ce = ri->connections[i];
    free_connection_records(ce);
    if (ce.hdbc == SQL_NULL_HDBC) continue;
    rc = DBXTransact(ri->henv, ce.hdbc, SQL_ROLLBACK);
    if (dbx_ok(rc)) rc = DBXDisconnect(ce.hdbc);
    if (dbx_ok(rc)) rc = DBXFreeConnect(ce.hdbc);
    if (dbx_ok(rc))
      ce.hdbc = SQL_NULL_HDBC;
    else
      failed = rc;
  }
  if (failed) rc = failed;
  free(ri->connections);
  ri->connections = nullptr;
  ri->nconnections = 0;
  return rc;
}

void destroy_locks(rdbminfo* ri) {
  pthread_mutex_destroy(&ri->eid_mutex);
  pthread_cond_destroy(&ri->ecache.cond);
  pthread_mutex_destroy(&ri->ecache.mutex);
  pthread_cond_destroy(&ri->dncache.state_cond);
  pthread_mutex_destroy(&ri->dncache.state_mutex);
  pthread_mutex_destroy(&ri->dncache.mutex);
  rdbm_lock_destroy(&ri->dncache.lock);
  pthread_mutex_destroy(&ri->search_copy_mutex);
  pthread_cond_destroy(&ri->conn_cond);
  pthread_mutex_destroy(&ri->conn_mutex);
  pthread_mutex_destroy(&ri->tableList_Mutex);
  pthread_mutex_destroy(&ri->fcache.mutex);
  if (ri->stmt_map) pthread_mutex_destroy(&ri->stmt_map->mutex);
}

void free_global_admin_group() {
  pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
  while (_Global_admin_group_member* m = g_GlobalAdminGroupMembers) {
    g_GlobalAdminGroupMembers = m->next;
    free(m);  // the DN lives in the member's own block
  }
  pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
}

}  // namespace

// setECacheMax is the entry cache's own (store/search/entry_cache.cpp).

void setFCacheMax(rdbminfo* ri, int max) { ri->fcache.max_size = max < 0 ? 0 : max; }

int rdbm_back_init(_Backend* be) {
  rdbminfo* ri = static_cast<rdbminfo*>(calloc(1, sizeof(rdbminfo)));
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_init: malloc for beinfo failed. Out of memory\n");
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "      - in file %s near line %d\n", __FILE__, __LINE__);
    return RDBM_LDAP_NO_MEMORY;
  }
  ri->dbname = ri->dbname_buf;
  ri->dbalias = ri->dbalias_buf;
  rdbm_lock_init(&ri->acl_lock, "rdbm_acl_lock");
  rdbm_lock_init(&ri->dncache.lock, "rdbm_dn_cache_lock");
  {
    // Every read of an entry takes this mutex twice for a few loads: a
    // waiter spins a little before it sleeps (32 searching connections spent
    // more time in the futex calls of its hand-overs than in the searches).
    pthread_mutexattr_t spin;
    pthread_mutexattr_init(&spin);
    pthread_mutexattr_settype(&spin, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&ri->ecache.mutex, &spin);
    pthread_mutexattr_destroy(&spin);
  }
  pthread_mutex_init(&ri->fcache.mutex, nullptr);

  const bool server = be->be_caller == BE_CALLER_SERVER;
  setECacheMax(ri, cacheSize("RDBM_CACHE_SIZE", server, RDBM_DEFAULT_CACHE_SIZE));
  setDNCacheMaxSize(ri, ri->ecache.max_size);
  setFCacheMax(ri, cacheSize("RDBM_FCACHE_SIZE", server, ri->ecache.max_size));
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_init: entry_cache=%d,filter_cache=%d\n", ri->ecache.max_size,
             ri->fcache.max_size);
  ri->fcache.bypass_limit = cacheSize("RDBM_CACHE_BYPASS_LIMIT", true, RDBM_DEFAULT_BYPASS_LIMIT);

  ri->num_entry_cache_hit = ri->num_filter_cache_hit = 0;
  ri->num_entry_cache_miss = ri->num_filter_cache_miss = 0;
  be->be_private = ri;
  // The administrator table and the ACL caches, sized after the entry cache.
  if (InitializeGat(be) != 0) return RDBM_LDAP_NO_MEMORY;

  ri->stmt_map = static_cast<stmt_map_t*>(calloc(1, sizeof(stmt_map_t)));
  if (!ri->stmt_map) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_init: malloc for stmt map failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  pthread_mutex_init(&ri->stmt_map->mutex, nullptr);

  pthread_mutex_init(&ri->tableList_Mutex, nullptr);
  pthread_mutex_init(&ri->conn_mutex, nullptr);
  pthread_cond_init(&ri->conn_cond, nullptr);
  ri->fcache.generation = 0;
  pthread_mutex_init(&ri->eid_mutex, nullptr);
  pthread_mutex_init(&ri->dncache.state_mutex, nullptr);
  pthread_mutex_init(&ri->dncache.mutex, nullptr);
  pthread_cond_init(&ri->dncache.state_cond, nullptr);
  pthread_cond_init(&ri->ecache.cond, nullptr);
  pthread_mutex_init(&ri->search_copy_mutex, nullptr);
  pthread_mutex_init(&ri->attr_cache_mutex, nullptr);
  pthread_cond_init(&ri->attr_cache_cond, nullptr);
  pthread_mutex_init(&ri->candidates_mutex, nullptr);
  pthread_mutex_init(&ri->table_lock_mutex, nullptr);
  pthread_cond_init(&ri->table_lock_cond, nullptr);
  return 0;
}

int rdbm_back_close(_Backend* be) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "calling rdbm_close...\n");
  if (!be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_close> An invalid Backend (NULL) is encountered\n");
    return RDBM_LDAP_NO_BACKEND;
  }
  rdbminfo* ri = rdbm_info(be);
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_close> The Backend private pointer has not been initialized\n");
    return RDBM_LDAP_NO_BACKEND;
  }
  int rc = DBX_SUCCESS;
  // A running attribute-cache loader uses the pool and this record: it ends
  // (the server no longer running) before either goes. One still waiting
  // for the server to come up has touched neither and finds no record.
  pthread_mutex_lock(&be->be_attr_cache_mutex);
  while (ri->attr_cache_config_state != 0 && __atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE) != 0)
    pthread_cond_wait(&be->be_attr_cache_cond, &be->be_attr_cache_mutex);
  pthread_mutex_unlock(&be->be_attr_cache_mutex);
  // The replication pool's connections go before the environment does.
  rdbm_repl_teardown(be);
  if (ri->connected) {
    rc = close_pool(ri);
    stmt_map_free(ri);
    if (dbx_ok(rc) && ri->henv != SQL_NULL_HENV) {
      rc = DBXFreeEnv(ri->henv);
      if (dbx_ok(rc)) ri->henv = SQL_NULL_HENV;
    }
    ri->connected = 0;
  }
  stmt_map_free(ri);
  dn_cache_clear(ri);
  clear_entry_cache(ri);
  flush_filter_cache(&ri->fcache);
  remove_attribute_caching(be);
  destroy_locks(ri);

  // Referral objects of the back end's list.
  if (be->be_ref_list) static_cast<List<RefObject*>*>(be->be_ref_list)->clear(true);
  while (attr_table_node* n = ri->attr_table_list) {
    ri->attr_table_list = n->next;
    free(n);
  }
  free_objclass_list();
  rdbm_dyn_grps_destroy(be);
  free(ri->dbinstance);
  ri->dbinstance = nullptr;
  rdbm_lock_destroy(&ri->acl_lock);

  pthread_mutex_destroy(&ri->attr_cache_mutex);
  pthread_cond_destroy(&ri->attr_cache_cond);
  pthread_mutex_destroy(&ri->candidates_mutex);
  pthread_mutex_destroy(&ri->table_lock_mutex);
  pthread_cond_destroy(&ri->table_lock_cond);

  free_global_admin_group();
  pwdFreePolicyInfo();

  FreeGAT(be);
  free(ri->stmt_map);
  free(ri);
  be->be_private = nullptr;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "leaving rdbm_close...\n");
  return dbx_to_ldap(rc);
}

int rdbm_back_unbind(slapi_pblock* pb) {
  Connection* conn = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 || !conn) return 0;
  pthread_mutex_lock(&conn->c_groupListLock);
  while (ConnListNode* n = conn->c_groupList) {
    conn->c_groupList = n->next;
    free(n->item);
    free(n);
  }
  conn->c_groupListStale = 1;
  pthread_mutex_unlock(&conn->c_groupListLock);
  return 0;
}

// Requests are not abandoned inside the store.
int rdbm_back_abandon(slapi_pblock*) { return 0; }
