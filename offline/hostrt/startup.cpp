// The offline start-up: the server-wide globals in the state the server
// gives them, with the choices of a single-threaded offline run; and the
// privilege functions of a server started as the super-user.
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/instance.h"
#include "ossupport/include/osusers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "support/include/catmsg.h"

// Provided by the host once it keeps the administrator's password policy.
extern "C" int allocateAdminPwdPolicyGlobals(void) __attribute__((weak));
// Both policy functions are weak: with no definition linked in, their address is null, so init
// tests the address before each call and skips a function that is absent.
extern "C" int addServerIPToPwdPolicyGlobal(void) __attribute__((weak));

extern "C" {
FrontEnd* g_fe = nullptr;
void* g_connections = nullptr;
int g_maxConnections = 0;
pthread_mutex_t g_connMutex;
pthread_mutex_t g_kerberos_get_TGT;
pthread_mutex_t num_sent_mutex;
pthread_t g_null_tid;
slapi_pblock* g_pb = nullptr;
int g_rootUID = 0;
// The -1 in the uid and gid means not set yet. Passed to chown, an id of -1 leaves that owner or
// group as it is.
int g_serverInstanceUID = -1;
int g_serverInstanceGID = -1;
char* g_primaryGroup = nullptr;
char* g_srvInstanceName = nullptr;
}

List<Referral*> g_default_referrals(0);

namespace {

// The record and its arrays start zeroed. The mutexes are only storage here; init initialises them
// later and skips that when the record or the mutex array is null.
void makeFrontEnd() {
  g_fe = static_cast<FrontEnd*>(calloc(1, sizeof(FrontEnd)));
  if (!g_fe) {
    HRT_ERROR("init: front-end record allocation failed\n");
    return;
  }
  g_fe->words1 = static_cast<long*>(calloc(FE_SLOTS, sizeof(long)));
  g_fe->mutexes = static_cast<pthread_mutex_t*>(calloc(FE_SLOTS, sizeof(pthread_mutex_t)));
  g_fe->words3 = static_cast<long*>(calloc(FE_SLOTS, sizeof(long)));
}

void nullCachePointers() {
  g_filter_cache_size_p = g_entry_cache_size_p = nullptr;
  g_num_filter_cache_hit_p = g_num_entry_cache_hit_p = nullptr;
  g_num_filter_cache_miss_p = g_num_entry_cache_miss_p = nullptr;
  g_entry_cache_current_size_p = g_filter_cache_current_size_p = nullptr;
  g_attr_cache_cached_attributes_p = g_attr_cache_candidates_p = nullptr;
  g_attr_cache_cached_attributes_mutex_p = g_attr_cache_candidates_mutex_p = nullptr;
  g_attr_cache_total_size_p = g_attr_cache_requested_size_p = nullptr;
  g_attr_cache_cached_attributes_cl_p = g_attr_cache_candidates_cl_p = nullptr;
  g_attr_cache_cached_attributes_mutex_cl_p = g_attr_cache_candidates_mutex_cl_p = nullptr;
  g_attr_cache_total_size_cl_p = g_attr_cache_requested_size_cl_p = nullptr;
  // The address list is owned, so it is freed before its pointer and size are cleared. The cache
  // pointers above are only dropped; nothing they pointed at is freed.
  charray_free(g_ipAddressList);
  g_ipAddressList = nullptr;
  g_ipAddressListSize = 0;
}

}  // namespace

// Returns nothing: a failed step is at most logged and the start-up goes on. g_srvInstanceName
// must be set beforehand, because the error-log path is looked up by it.
void init() {
  g_server_state = 0;
  makeFrontEnd();
  initNumErrorLogMessages();
  initNumCliLogMessages();
  nullCachePointers();
  initEnt2StrMutex();
  pthread_mutex_init(&num_sent_mutex, nullptr);
  InitRegex();
  wev_strerror_init();

  // Exactly eight bytes, the trailing blank included; no terminating null is copied.
  memcpy(g_threadControl.eyecatcher, "LDAPTHC ", 8);
  g_threadControl.maxThreads = 75000;
  g_threadControl.maxThreadsLimit = 75000;
  g_threadControl.count = 0;
  g_threadControl.waiting = 0;
  pthread_mutex_init(&g_threadControl.mutex, nullptr);
  pthread_cond_init(&g_threadControl.cond, nullptr);
  // pthread_t is opaque and has no portable null value, so the marker is made by setting every
  // byte to 0xff.
  memset(&g_null_tid, 0xff, sizeof g_null_tid);
  g_connections = nullptr;

  struct rlimit lim;
  // A process may raise its soft limit up to the hard one without privilege.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);  // a refusal is no reason to stop
  }
  long maxFiles = sysconf(_SC_OPEN_MAX);
  // Read again because the raise may have been refused; the limit now in force replaces the
  // sysconf figure.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) maxFiles = static_cast<long>(lim.rlim_cur);
  if (maxFiles > 0x7fffffffL) maxFiles = 0x7fffffffL;
  // Twenty descriptors are held back from connections: a limit of 1024 gives 1004. A limit of 20
  // or less is used whole, as subtracting would leave nothing.
  g_maxConnections = static_cast<int>(maxFiles > 20 ? maxFiles - 20 : maxFiles);

  pthread_mutex_init(&g_connMutex, nullptr);
  pthread_mutex_init(&g_kerberos_get_TGT, nullptr);
  if (g_fe && g_fe->mutexes)
    for (int i = 0; i < FE_SLOTS; ++i) pthread_mutex_init(&g_fe->mutexes[i], nullptr);
  pthread_mutex_init(&g_GlobalAdminGroupMembersMutex, nullptr);
  g_GlobalAdminGroupMembers = nullptr;

  initProxyGroup();
  // The path is a text owned here and freed after use; a null one skips the step.
  if (char* log = hostrt::instanceErrorLogPath(g_srvInstanceName)) {
    processErrorLogPath(log, FILE_TYPE_ERROR_LOG);
    free(log);
  }

  g_pb = slapi_pblock_new();
  if (!g_pb)
    HRT_ERROR("init: slapi_pblock_new failed\n");
  else
    setGlobalPBlock(g_pb);

  if (allocateAdminPwdPolicyGlobals && allocateAdminPwdPolicyGlobals() != 0)
    HRT_ERROR("init: global password policy creation failed\n");
  if (addServerIPToPwdPolicyGlobal && addServerIPToPwdPolicyGlobal() != 0)
    HRT_ERROR("init: server IP address in global password policy creation failed\n");

  g_InternalSearchLimit = -1;
  g_MaxSearchFilterLevel = 400;
}

int get_uid(const char* user) {
  HRT_TRACE("get_uid: name %s\n", user ? user : "");
  if (!user || !*user) return OS_ID_NOT_FOUND;
  return wev_getpwnam_uid(user);
}

int get_gid(const char* group) {
  HRT_TRACE("get_gid: name %s\n", group ? group : "");
  if (!group || !*group) return OS_ID_NOT_FOUND;
  return wev_getgrnam_gid(group);
}

// Gives OS_ID_NOT_FOUND for an unknown name, otherwise setuid's own result: 0, or -1 with errno
// set. For a privileged process setuid changes the real, effective and saved ids together, so
// there is no way back to root.
int set_uid(const char* user) {
  int uid = get_uid(user);
  if (uid == OS_ID_NOT_FOUND) return OS_ID_NOT_FOUND;
  return setuid(static_cast<uid_t>(uid));
}

int set_gid(const char* group) {
  int gid = get_gid(group);
  if (gid == OS_ID_NOT_FOUND) return OS_ID_NOT_FOUND;
  return setgid(static_cast<gid_t>(gid));
}

// Reports failure only through the log and returns early, possibly with the group already changed
// and the user not. A caller that must know has to look at the process ids afterwards, as
// become_instance_owner does.
void step_down(_portList* ports) {
  if (geteuid() != static_cast<uid_t>(g_rootUID)) {
    HRT_TRACE("step_down: process %d was not set to a new user id\n", getpid());
    return;
  }
  for (_portList* p = ports; p && p->sd != -2; ++p) {  // the third word -2 ends it
    // Only entries with flag bit 1 and a path have a socket file to hand over. This comes before
    // the id changes, since giving a file to another user needs root.
    if (!(p->flags & 1) || !p->socketPath) continue;
    if (chown(p->socketPath, static_cast<uid_t>(g_serverInstanceUID),
              static_cast<gid_t>(g_serverInstanceGID)) != 0) {
      HRT_ERROR("Error - step_down: failed to chown for local socket files rc=%d, errno=%d\n", -1,
                errno);
      return;
    }
  }
  // The group first: once the user is changed the group can no longer be.
  if (set_gid(g_primaryGroup) != 0) {
    HRT_ERROR("Error - step_down: process failed to be set to a new group id=%s\n",
              g_primaryGroup ? g_primaryGroup : "");
    return;
  }
  HRT_TRACE("step_down: process %d was set to a new group id=%s %d\n", getpid(), g_primaryGroup,
            g_serverInstanceGID);
  // Supplementary groups of root would otherwise stay with the process.
  gid_t gid = getgid();
  // The list becomes just the new primary group, which getgid returns because set_gid has already
  // run. It must also precede set_uid, since setgroups needs the privilege that set_uid gives up.
  setgroups(1, &gid);
  if (set_uid(g_srvInstanceName) != 0) {
    HRT_ERROR("Error - step_down: process failed to be set to a new user id=%s\n",
              g_srvInstanceName ? g_srvInstanceName : "");
    return;
  }
  HRT_TRACE("step_down: process %d was set to a new user id=%s %d\n", getpid(), g_srvInstanceName,
            g_serverInstanceUID);
}

// Fills the identity globals that step_down reads. The user switched to comes from
// g_srvInstanceName, not from this argument, so both must name the same account.
int become_instance_owner(const char* instance) {
  if (geteuid() != 0) return 0;
  struct passwd* pw = instance ? getpwnam(instance) : nullptr;
  if (!pw || pw->pw_uid == 0) return 1;
  g_rootUID = 0;
  g_serverInstanceUID = static_cast<int>(pw->pw_uid);
  g_serverInstanceGID = static_cast<int>(pw->pw_gid);
  struct group* gr = getgrgid(pw->pw_gid);
  free(g_primaryGroup);
  // Copied because getgrgid returns static storage. If the group has no entry the name stays null,
  // set_gid finds no id, and the check below still sees root's group and returns 1.
  g_primaryGroup = gr ? strdup(gr->gr_name) : nullptr;
  step_down(nullptr);
  // step_down returns nothing, so the outcome is read from the process itself. An account whose
  // primary group is 0 is refused here too, even though its user id did change.
  if (geteuid() == 0 || getuid() == 0 || getegid() == 0 || getgid() == 0) return 1;
  // The working directory of a root start may be closed to the owner.
  if (const char* home = pw->pw_dir) (void)!chdir(home);
  return 0;
}
