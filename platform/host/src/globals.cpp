// The server-wide globals, defined once here.
#include "platform/host/include/srv_globals.h"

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

}  // extern "C"
