// The server-wide globals, defined once here.
#include "platform/host/include/srv_globals.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "support/include/debuglog.h"

extern "C" {

// Provides storage with C linkage for process-wide state, most of it starting as null or zero,
// along with a few functions that manage parts of it. Those functions create the thread key once,
// reset a socket configuration while releasing its strings, trace the master server list, and keep
// an alias setting that can override a caller's request.
int g_server_state = 0;
int g_safe_mode = 0;
int g_srvType = 0;
char* g_serverId = nullptr;
char* g_configFile = nullptr;
void* g_cfgKeyData = nullptr;
_Backend* g_backends = nullptr;
// The static initialisers make the mutex and condition usable without a setup call.
ThreadControl g_threadControl = {{'L', 'D', 'A', 'P', 'T', 'H', 'C', ' '}, 75000, 75000, 0, 0, 0,
                                 PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
char** g_ipAddressList = nullptr;
int g_ipAddressListSize = 0;
int g_InternalSearchLimit = -1;
int g_MaxSearchFilterLevel = 400;
int g_repl_conflict_res_for_groups = 0;
_MasterSrvInfo* g_masterSrvInfoList = nullptr;
// Holds no usable key until svrthread_key_init has run.
pthread_key_t svrthread_key;
SlapiGlobal slapi_global = {nullptr, nullptr, nullptr};
// Starts with the standard LDAP and LDAPS ports. initSocketConfigValues restores the same values,
// so change both together.
SocketConfig gSocketConfig = {389, 636, SOCKET_SECURITY_NONE, 0, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, nullptr, {0}, 1};
int* g_num_filter_cache_hit_p = nullptr;
int* g_num_entry_cache_hit_p = nullptr;
int* g_num_filter_cache_miss_p = nullptr;
int* g_num_entry_cache_miss_p = nullptr;
int* g_entry_cache_size_p = nullptr;
int* g_filter_cache_size_p = nullptr;
int* g_filter_cache_bypass_limit_p = nullptr;
int* g_entry_cache_current_size_p = nullptr;
int* g_filter_cache_current_size_p = nullptr;
int* g_acl_cache_p = nullptr;
int* g_acl_cache_size_p = nullptr;
void* g_attr_cache_cached_attributes_p = nullptr;
pthread_mutex_t* g_attr_cache_cached_attributes_mutex_p = nullptr;
void* g_attr_cache_candidates_p = nullptr;
pthread_mutex_t* g_attr_cache_candidates_mutex_p = nullptr;
long* g_attr_cache_total_size_p = nullptr;
long* g_attr_cache_requested_size_p = nullptr;
void* g_attr_cache_cached_attributes_cl_p = nullptr;
pthread_mutex_t* g_attr_cache_cached_attributes_mutex_cl_p = nullptr;
void* g_attr_cache_candidates_cl_p = nullptr;
pthread_mutex_t* g_attr_cache_candidates_mutex_cl_p = nullptr;
long* g_attr_cache_total_size_cl_p = nullptr;
long* g_attr_cache_requested_size_cl_p = nullptr;

namespace {
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
// -1 means that no override is set.
std::atomic<int> g_aliasOpt{-1};
}  // namespace

int svrthread_key_init(void) {
  // pthread_once keeps repeated or concurrent calls from creating a second key. With a null
  // destructor, whatever a thread stores under the key is not freed when it exits.
  pthread_once(&g_keyOnce, [] { pthread_key_create(&svrthread_key, nullptr); });
  return 0;
}

// This is a reset, not a first set-up of raw memory: each text and password pointer must be null
// or heap-allocated, because it is freed here. The pointers end up null, so a repeated call is
// harmless.
int initSocketConfigValues(SocketConfig* cfg) {
  if (!cfg) return 89;
  for (char* text : {cfg->keyRingFile, cfg->certLabel, cfg->crlHost, cfg->crlUserDn}) free(text);
  for (char* secret : {cfg->keyRingPassword, cfg->crlPassword})
    if (secret) {
      // The wipe must come before free, and explicit_bzero is not optimised away as a plain memset
      // might be.
      explicit_bzero(secret, strlen(secret));
      free(secret);
    }
  *cfg = SocketConfig{389, 636, SOCKET_SECURITY_NONE, 0, nullptr, nullptr, nullptr, 0,
                      nullptr, 0, nullptr, nullptr, {0}, 1};
  return 0;
}

void dumpMasterSrvInfo(void) {
  for (_MasterSrvInfo* m = g_masterSrvInfoList; m; m = m->next)
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "master server %s, referral %s\n", m->dn ? m->dn : "",
               m->referral ? m->referral : "");
}

void setAliasOptGlobal(int value) { g_aliasOpt = value; }
int getAliasOptGlobal(void) { return g_aliasOpt; }
int updateDerefOpt(int requested) {
  // A single read keeps the test and the result consistent if another thread changes the setting.
  // With -1 a request of 3 stays 3; with 0 stored, the result is 0 whatever was requested.
  int v = g_aliasOpt;
  return v == -1 ? requested : v;
}

}  // extern "C"
