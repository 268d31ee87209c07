// orvslapd -I instance [-f configfile]: the directory server's start-up
// and shutdown. The listener comes in through slapd_listener().
#include <dlfcn.h>
#include <errno.h>
#include <getopt.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "offline/hostrt/cfg_common.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/txn_flow.h"
#include "server/slapd/include/slapd_listener.h"
#include "server/slapd/src/slapd_internal.h"
#include "security/include/aes_keydata.h"
#include "support/include/debuglog.h"

namespace {

const int kPollSeconds = 600;

std::string g_home;  // the instance's home directory

int usage(const char* why) {
  if (why) fprintf(stderr, "orvslapd: %s\n", why);
  fprintf(stderr, "usage: orvslapd -I instance [-f configfile] [-a | -n]\n");
  return 2;
}

int fail(const std::string& text) {
  fprintf(stderr, "orvslapd: %s\n", text.c_str());
  HRT_ERROR("orvslapd: %s\n", text.c_str());
  return 1;
}

char* errorLogPath(const char*) { return strdup((g_home + "/logs/orvslapd.log").c_str()); }
char* instanceLocation(const char*, int* rc) {
  *rc = 0;
  size_t slash = g_home.rfind('/');
  return strdup(slash == std::string::npos ? "" : g_home.substr(0, slash).c_str());
}

// The key data of the configuration file and of the directory, from the
// instance's key stash files when they exist.
int loadKeyData() {
  struct {
    const char* file;
    int (*set)(const char*);
  } const stashes[] = {{"/etc/orvslapdcfg.ksf", setCfgKeyDataGlobal},
                       {"/etc/orvslapddir.ksf", setDirKeyDataGlobal}};
  for (const auto& s : stashes) {
    std::string path = g_home + s.file;
    if (access(path.c_str(), F_OK) != 0) {
      HRT_TRACE("orvslapd: no key stash file %s\n", path.c_str());
      continue;
    }
    if (s.set(path.c_str()) != 0) return fail("the key stash file " + path + " cannot be read");
  }
  g_cfgKeyData = getCfgKeyDataGlobal();
  return 0;
}

// Who the server becomes when started as the super-user: the instance
// owner, whose account has the instance's name.
int setOwner(const char* instance) {
  g_rootUID = 0;
  struct passwd* pw = getpwnam(instance);
  if (!pw) {
    if (geteuid() == 0) return fail(std::string("the instance owner ") + instance + " does not exist");
    return 0;
  }
  g_serverInstanceUID = static_cast<int>(pw->pw_uid);
  g_serverInstanceGID = static_cast<int>(pw->pw_gid);
  struct group* gr = getgrgid(pw->pw_gid);
  g_primaryGroup = gr ? strdup(gr->gr_name) : nullptr;
  return 0;
}

// Started as root, the server becomes the instance owner before it reads
// anything the owner can change (configuration, key stashes, plug-in
// libraries): of root it keeps only the right to bind ports below 1024.
int becomeOwner(const char* instance) {
  if (geteuid() != 0) return 0;
  const uid_t uid = static_cast<uid_t>(g_serverInstanceUID);
  const gid_t gid = static_cast<gid_t>(g_serverInstanceGID);
  if (uid == 0 || gid == 0)
    return fail(std::string("the instance owner ") + instance + " is the super-user or its group");
  if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0 ||
      prctl(PR_SET_KEEPCAPS, 0) != 0)
    return fail(std::string("the server could not take the identity of the instance owner ") + instance + ": " +
                strerror(errno));
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  if (syscall(SYS_capset, &header, data) != 0)
    return fail(std::string("the server could not keep the right to bind low ports: ") + strerror(errno));
  if (getuid() == 0 || geteuid() == 0 || getgid() == 0 || getegid() == 0 || setuid(0) == 0)
    return fail(std::string("the server could not give up the super-user's identity"));
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit looks at the process through ptrace, which a
  // change of user forbids.
  prctl(PR_SET_DUMPABLE, 1);
#endif
  HRT_TRACE("orvslapd: running as the instance owner %s (%d)\n", instance, static_cast<int>(uid));
  return 0;
}

// The parts a switch of the environment turns off, said at every start.
// The replication plug-in, not built yet, has its place taken by the
// placeholder beside the program's libraries, which serves and advertises
// nothing.
int announceParts() {
  if (ldap_chkenv("SLAPD_NO_CRAM"))
    fprintf(stderr, "orvslapd: off: SASL CRAM-MD5 logons (SLAPD_NO_CRAM is set: libsasldefault.so is not loaded)\n");
  if (ldap_chkenv("SLAPD_NO_DIGEST"))
    fprintf(stderr, "orvslapd: off: SASL DIGEST-MD5 logons (SLAPD_NO_DIGEST is set: libsasldigest.so is not loaded)\n");
  if (!ldap_chkenv("SLAPD_NO_REPLICATION")) return 0;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return fail("the program's own path cannot be read");
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  std::string placeholder = dir.substr(0, dir.rfind('/')) + "/lib/placeholder/libreplica.so";
  if (!dlopen(placeholder.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    const char* why = dlerror();
    return fail("the replication placeholder " + placeholder + " cannot be loaded: " + (why ? why : ""));
  }
  fprintf(stderr,
          "orvslapd: off: replication (SLAPD_NO_REPLICATION is set; no libreplica.so: its extended "
          "operations are neither served nor advertised)\n");
  return 0;
}

// The server's own choices beyond the offline start-up.
void serverInit() {
  init();
  initFeatureRegistration();
  initSocketConfigValues(&gSocketConfig);
  if (txn_flow_init() != 0) HRT_ERROR("orvslapd: the transaction system could not be set up\n");
}

const SlapdListener* listener() { return slapd_listener ? slapd_listener() : nullptr; }

// A back end that cannot go on (its database lost) ends the server the
// way SIGTERM does; main then exits with the status the back end gave.
void endServer(int, const char*) { kill(getpid(), SIGTERM); }

int waitForStop(const sigset_t& set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace

int slapd_main(int argc, char** argv) {
  InitDebug();
  const char* instance = nullptr;
  const char* configFile = nullptr;
  // -a: configuration-only mode; -n: not (the default), as the script
  // runner passes them.
  bool configOnly = false, notConfigOnly = false;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "I:f:an")) != -1) {
    switch (c) {
      case 'a':
        configOnly = true;
        break;
      case 'n':
        notConfigOnly = true;
        break;
      case 'I':
        instance = optarg;
        break;
      case 'f':
        configFile = optarg;
        break;
      default:
        return usage("unknown option or missing value");
    }
  }
  if (optind < argc) return usage("unexpected argument");
  if (configOnly && notConfigOnly) return usage("-a and -n exclude each other");
  if (!instance || !*instance) return usage("the instance (-I) is required");

  switch (slapd::findInstance(instance, &g_home)) {
    case 0:
      break;
    case 89:
      return fail(std::string("\"") + instance + "\" is not an instance name");
    case 32:
      return fail(std::string("the instance ") + instance + " is not registered in " +
                  slapd::kRepositoryFile);
    default:
      return fail(std::string("the instance repository ") + slapd::kRepositoryFile +
                  " cannot be read");
  }
  if (setOwner(instance) != 0) return 1;
  const bool startedAsRoot = geteuid() == 0;
  if (becomeOwner(instance) != 0) return 1;
  std::string config = configFile ? configFile : g_home + "/etc/orvslapd.conf";
  if (access(config.c_str(), R_OK) != 0)
    return fail("the configuration file " + config + " cannot be read: " + strerror(errno));
  if (loadKeyData() != 0) return 1;

  // A second server on the instance is refused before anything changes.
  slapd::InstanceLock lock;
  long holder = 0;
  std::string pidFile = g_home + "/tmp/slapd.pid";
  int lrc = lock.acquire(pidFile, &holder);
  if (lrc == 51)
    return fail(std::string("the instance ") + instance + " is already served" +
                (holder ? " by process " + std::to_string(holder) : std::string()));
  if (lrc != 0) return fail("the process-id file " + pidFile + " cannot be written");

  // Every thread made from here on inherits the blocked stop signals; the
  // main thread takes them with sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  slapi_set_server_end_handler(endServer);
  g_srvInstanceName = strdup(instance);
  g_configFile = strdup(config.c_str());
  static const InstanceLookup lookup = {errorLogPath, instanceLocation};
  setInstanceLookup(&lookup);

  if (announceParts() != 0) return 1;
  serverInit();
  if (configOnly) setSafeMode();
  // The configuration file is in the local code page of the server's
  // locale; the host works in UTF-8.
  set_cfg_xlate_on();
  int readerRc = read_config32(1, 0, BE_CALLER_SERVER);
  slapd::startBackends(readerRc);

  const SlapdListener* l = listener();
  bool listening = false;
  int exitCode = 0;
  if (l && l->start && (!g_safe_mode || l->startInSafeMode)) {
    std::string why;
    if (slapd::readSslSettings(config, &why) != 0 || slapd::applyListenerSettings(g_home, g_port, &why) != 0) {
      fail(why);
      exitCode = 1;
      l = nullptr;
    }
  }
  if (l && l->start && (!g_safe_mode || l->startInSafeMode)) {
    int rc = l->start();
    if (rc != 0) {
      HRT_ERROR("orvslapd: the listener did not start, rc = %d\n", rc);
      fprintf(stderr, "orvslapd: the listener did not start (%d)\n", rc);
      exitCode = 1;
    } else {
      listening = true;
    }
  }
  if (exitCode == 0) {
    // The owner's identity was taken before anything was read; step_down
    // has nothing left to do then.
    step_down(listening && l->ports ? l->ports() : nullptr);
    if (startedAsRoot && (geteuid() == 0 || getegid() == 0)) {
      fail(std::string("the server could not take the identity of the instance owner ") + instance);
      exitCode = 1;
    }
  }
  if (exitCode == 0) {
    g_server_state = 1;
    slapd::startPolling(kPollSeconds);
    HRT_TRACE("orvslapd: instance %s running%s\n", instance,
              g_safe_mode ? " in configuration only mode" : "");
    int sig = waitForStop(stopSignals);
    HRT_TRACE("orvslapd: signal %d, shutting down\n", sig);
  }

  g_server_state = 2;
  if (listening && l->stop) l->stop();
  slapd::stopPolling();
  ENQuiesce();  // the event plug-in's thread searches the back ends
  slapd::closeBackends();
  slapd::sendServerEvent(1, "Server stopped.\n");
  HRT_TRACE("orvslapd: instance %s stopped\n", instance);
  const char* cause = nullptr;
  if (int status = slapi_server_end_status(&cause)) {
    // Whoever restarts the server sees the cause and the status; the
    // process-id file goes, since nothing serves the instance any more.
    fail(std::string("the server ended: ") + (cause ? cause : "a back end cannot go on") +
         " (exit status " + std::to_string(status) + ")");
    unlink(pidFile.c_str());
    exitCode = status;
  }
  lock.release();
  return exitCode;
}
