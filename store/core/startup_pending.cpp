/*
 * startup_pending.cpp - the start-up's calls into parts of the store whose
 * code lives elsewhere. Each definition here is weak and does what a store
 * without that part's data needs: nothing to load, nothing to trim. The
 * owning code replaces it by defining the same function.
 */
#include <pthread.h>
#include <time.h>

#include "platform/host/include/srv_globals.h"
#include "store/core/include/startup_services.h"

#define RDBM_WEAK __attribute__((weak))

RDBM_WEAK int rdbm_dyn_groups_initialize(_Backend*, connection_entry*) { return 0; }
RDBM_WEAK int addORVpoliciesRootEntry(_Backend*) { return 0; }
RDBM_WEAK int build_global_admin_group_list(_Backend*) { return 0; }
RDBM_WEAK int build_pwdpolicy_info(_Backend*) { return 0; }
RDBM_WEAK int buildGSLList(_Backend*) { return 0; }
RDBM_WEAK int GetProxyGroupMembers(_Backend*, int) { return 0; }
RDBM_WEAK int checkforUniqueConstraints(_Backend*, connection_entry*) { return 0; }
RDBM_WEAK void cleanUpFilterCache(rdbminfo*) {}
RDBM_WEAK void cleanUpEntryCache(rdbminfo*) {}
RDBM_WEAK int rdbm_attr_add_values(rdbminfo*, SQLHDBC, entry*, attr*) { return 0; }

// The loader waits until the server has started (the host's state leaves
// 0, starting); with no attribute cache configured it then has nothing to
// load. A state of 2 (a reload asked for while it ran) makes it look once
// more; at the end the state is 0 again, so a later change starts a loader.
RDBM_WEAK void* rdbm_attr_cache_loader_thread(void* arg) {
  _Backend* be = static_cast<_Backend*>(arg);
  rdbminfo* ri = rdbm_info(be);
  pthread_mutex_lock(&be->be_attr_cache_mutex);
  while (__atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE) == 0) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50 * 1000 * 1000;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&be->be_attr_cache_cond, &be->be_attr_cache_mutex, &until);
  }
  while (ri->attr_cache_config_state == 2) ri->attr_cache_config_state = 1;
  ri->attr_cache_config_state = 0;
  pthread_cond_broadcast(&be->be_attr_cache_cond);
  pthread_mutex_unlock(&be->be_attr_cache_mutex);
  return nullptr;
}
