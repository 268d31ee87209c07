// The server-wide globals, defined once here.
#include "platform/host/include/srv_globals.h"

#include <atomic>

#include "support/include/debuglog.h"

extern "C" {

int g_server_state = 0;
int g_safe_mode = 0;
int g_srvType = 0;
char* g_serverId = nullptr;
char* g_configFile = nullptr;
void* g_cfgKeyData = nullptr;
_Backend* g_backends = nullptr;
ThreadControl g_threadControl = {{'L', 'D', 'A', 'P', 'T', 'H', 'C', ' '}, 75000, 75000, 0, 0, 0,
                                 PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};
char** g_ipAddressList = nullptr;
int g_ipAddressListSize = 0;
int g_InternalSearchLimit = -1;
int g_MaxSearchFilterLevel = 400;
int g_repl_conflict_res_for_groups = 0;
_MasterSrvInfo* g_masterSrvInfoList = nullptr;
pthread_key_t svrthread_key;

namespace {
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
std::atomic<int> g_aliasOpt{-1};
}  // namespace

int svrthread_key_init(void) {
  pthread_once(&g_keyOnce, [] { pthread_key_create(&svrthread_key, nullptr); });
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
  int v = g_aliasOpt;
  return v == -1 ? requested : v;
}

}  // extern "C"
