// adminsvcd - the administration daemon of one directory server instance:
// parses its command line, validates the instance, stops a running daemon
// (-k) or reads the configuration, listens, detaches, writes its pid file,
// takes the instance owner's identity and runs the engine until shutdown.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/instutils.h"
#include "admind/include/adm_audit.h"
#include "admind/include/adm_daemon.h"
#include "admind/include/adm_engine.h"
#include "ossupport/include/osusers.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_sockets.h"
#include "security/include/aes_keydata.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

int g_mainPort = 0, g_mainSSLPort = 0, g_MainOverridePort = 0, g_MainOverrideSSLPort = 0;
bool g_consoleMode = false, g_StopDaemon = false;

using namespace WEVInstanceUtils;

namespace {

const char kVersion[] = "ORV Melvar Directory (SSL), 6.0";
char g_pathBuf[2048];
// The write end of the readiness pipe of the detached child (-1 in the
// foreground): one status byte, 0 once the daemon listens and has written
// its pid file, else its (non-zero) exit status.
int g_readyFd = -1;

[[noreturn]] void finish(int status) {
  if (g_readyFd >= 0) {
    // 0 means ready; a status that would read as 0 is sent as 1.
    const unsigned char b = static_cast<unsigned char>(status & 0xff ? status : 1);
    ssize_t w = write(g_readyFd, &b, 1);
    (void)w;
  }
  exit(status);
}

// The debug levels of -h.
void DebugUsage() {
  PrintMessageCmdLine(11, 1, 49, 1, 0);
  static const struct {
    const char *format;
    int level;
  } levels[] = {{"\tLDAP_DEBUG_TRACE\t%d\n", 1},      {"\tLDAP_DEBUG_PACKETS\t%d\n", 2},
                {"\tLDAP_DEBUG_ARGS\t\t%d\n", 4},     {"\tLDAP_DEBUG_CONNS\t%d\n", 8},
                {"\tLDAP_DEBUG_BER\t\t%d\n", 16},     {"\tLDAP_DEBUG_FILTER\t%d\n", 32},
                {"\tLDAP_DEBUG_MESSAGE\t%d\n", 64},    {"\tLDAP_DEBUG_ACL\t\t%d\n", 128},
                {"\tLDAP_DEBUG_STATS\t%d\n", 256},     {"\tLDAP_DEBUG_THREAD\t%d\n", 512},
                {"\tLDAP_DEBUG_REPL\t\t%d\n", 1024},  {"\tLDAP_DEBUG_PARSE\t%d\n", 2048},
                {"\tLDAP_DEBUG_PERF\t\t%d\n", 4096},  {"\tLDAP_DEBUG_RDBM\t\t%d\n", 8192},
                {"\tLDAP_DEBUG_REFERRAL\t%d\n", 16384}, {"\tLDAP_DEBUG_ERROR\t%d\n", 32768},
                {"\tLDAP_DEBUG_ANY\t\t%d\n", 65535}};
  for (const auto &l : levels) fprintf(stderr, l.format, l.level);
}

// A port option: 0 and the port, or the exit status after the message.
int parsePort(const char *text, bool secure, const char *prog, int *port) {
  for (const char *p = text; *p; ++p)
    if (*p < '0' || *p > '9') {
      if (secure)
        PrintMessageCmdLine(11, 1, 23, 1, 0);
      else
        PrintMessageCmdLine(11, 1, 22, 1, 0);
      printUsage(3, 1, prog);
      return 1;
    }
  const long v = strlen(text) > 6 ? 999999 : strtol(text, nullptr, 10);
  if (v < 1 || v > 65535) {
    PrintMessageCmdLine(11, 1, 52, 1, 0, static_cast<int>(v));
    return 1;
  }
  *port = static_cast<int>(v);
  return 0;
}

int parseCommandArguments(int argc, char **argv) {
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, ":H:h:F:f:I:P:p:S:s:c?kVv")) != -1) {
    if (c == ':' || (optarg && !optarg[0] && strchr("HhFfIPpSs", c))) {
      fprintf(stderr, "Missing option on flag %c \n", c == ':' ? optopt : c);
      return 1;
    }
    switch (c) {
      case 'I': case 'i':
        free(g_srvInstanceName);
        g_srvInstanceName = strdup(optarg);
        break;
      case 'f': case 'F':
        free(g_configFile);
        g_configFile = strdup(realpath(optarg, g_pathBuf) ? g_pathBuf : optarg);
        break;
      case 'p': case 'P':
        if (int rc = parsePort(optarg, false, argv[0], &g_mainPort)) return rc;
        g_MainOverridePort = g_mainPort;
        PrintDebug(LDAP_DEBUG_TRACE, "Port Override cmdline parm == %d\n", g_mainPort);
        break;
      case 's': case 'S':
        if (int rc = parsePort(optarg, true, argv[0], &g_mainSSLPort)) return rc;
        g_MainOverrideSSLPort = g_mainSSLPort;
        PrintDebug(LDAP_DEBUG_TRACE, "SSL Override cmdline parm == %d\n", g_mainSSLPort);
        break;
      case 'c': g_consoleMode = true; break;
      case 'k': g_StopDaemon = true; break;
      case 'h': case 'H':
        // traceSetLevelFromString gives 1 for a level it took.
        if (optarg[0] == '?' || traceSetLevelFromString(optarg) != 1) {
          DebugUsage();
          return 1;
        }
        // Level 0 asks for no trace; switching it on would give every level.
        if (traceMessageLevel() != 0) traceEnable(1);
        break;
      case 'v': case 'V':
        PrintMessageCmdLine(11, 1, 6, 1, 0, kVersion, __DATE__, __TIME__);
        exit(0);
      case '?':
        if (optopt == '?' || optopt == 0) {
          printUsage(3, 0, argv[0]);
          exit(0);
        }
        printUsage(3, 1, argv[0]);
        return 1;
      default:
        printUsage(3, 1, argv[0]);
        return 1;
    }
  }
  return 0;
}

int stopDaemon(const char *instance) {
  ServerInstanceRepository repo;
  const int st = repo.statusInstance(instance, false);
  if (st == INST_RUNNING) {
    const int rc = repo.stopInstance(instance, false);
    PrintMessageCmdLine(11, 1, rc == 0 ? 34 : 35, 1, 0, instance);
    return rc;
  }
  if (st == INST_NOT_RUNNING) {
    PrintMessageCmdLine(11, 1, 37, 1, 0, instance);
    return 0;
  }
  PrintMessageCmdLine(11, 1, 36, 1, 0, instance);
  return 80;
}

// The process may start the daemon: root, the instance owner, or a member
// of the owner's primary group.
bool userMayStart(const char *instance) {
  const uid_t uid = getuid();
  if (uid == 0) return true;
  struct passwd *pw = getpwnam(instance);
  if (pw && pw->pw_uid == uid) return true;
  char *group = getUsersPrimaryGroup(instance);
  struct group *gr = group ? getgrnam(group) : nullptr;
  const bool ok = gr && gr->gr_gid == getgid();
  free(group);
  return ok;
}

// The pid file, never through a symbolic link: 0, or 1 after message 25.
int writePidFile(const char *instance) {
  ServerInstanceRepository repo;
  char *path = nullptr;
  if (repo.getInstanceFilePath(instance, INST_FILE_ADMIN_PID, &path) != 0 || !path) {
    PrintDebug(LDAP_DEBUG_TRACE, "adm_main:  Unable to get the instance specific adminsvcd.pid file path.\n");
    PrintMessageCmdLine(11, 1, 25, 1, 0);
    return 1;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "adm_main:  Unable to get the instance specific adminsvcd.pid file path.\n");
    PrintMessageCmdLine(11, 1, 25, 1, 0);
    free(path);
    return 1;
  }
  struct passwd *pw = getpwnam(instance);
  if (getuid() == 0 && pw && fchown(fd, pw->pw_uid, pw->pw_gid) != 0)
    PrintDebug(LDAP_DEBUG_TRACE, "adm_main: pid file owner not set\n");
  const std::string text = std::to_string(getpid()) + "\n";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  free(path);
  if (!ok) {
    PrintMessageCmdLine(11, 1, 25, 1, 0);
    return 1;
  }
  return 0;
}

// As root: the instance owner's groups, group and user, each verified;
// any failure ends start-up. 0, 80 (no primary group) or 1.
int switchUser(const char *instance, _portList *ports) {
  char *group = getUsersPrimaryGroup(instance);
  struct group *gr = group ? getgrnam(group) : nullptr;
  struct passwd *pw = getpwnam(instance);
  if (!gr || !pw) {
    PrintDebug(LDAP_DEBUG_TRACE, "failed to get primary group of user%s\n", instance);
    free(group);
    return 80;
  }
  const gid_t gid = gr->gr_gid;
  const uid_t uid = pw->pw_uid;
  if (getuid() != 0 && geteuid() != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "adminsvcd was not set to a new user id.\n");
    free(group);
    return 0;
  }
  int rc = 0;
  for (_portList *p = ports; p && p->sd != -2 && rc == 0; ++p)
    if ((p->flags & 1) && p->socketPath && chown(p->socketPath, uid, gid) != 0) {
      PrintDebug(LDAP_DEBUG_TRACE, "adminsvcd failed to chown for local socket files.\n");
      rc = 1;
    }
  if (rc == 0 && (initgroups(instance, gid) != 0 || set_gid(group) != 0 || getgid() != gid || getegid() != gid)) {
    PrintDebug(LDAP_DEBUG_TRACE, "adminsvcd failed to be set to a new group id : %s\n", group);
    rc = 1;
  } else if (rc == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "adminsvcd was set to a new group id : %s\n", group);
  }
  if (rc == 0 && (set_uid(instance) != 0 || getuid() != uid || geteuid() != uid || setuid(0) == 0)) {
    PrintDebug(LDAP_DEBUG_TRACE, "adminsvcd failed to be set to a new user id : %s\n", instance);
    rc = 1;
  } else if (rc == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "adminsvcd was set to a new user id : %s\n", instance);
  }
  free(group);
  return rc;
}

// Detaches: the parent waits on the readiness pipe and exits 0 only once
// the child is ready, else with the child's status.
void DaemonInit() {
  const char *debugFile = getDebugFileName();
  if (traceEnabled() && traceMessageLevel() > 0 && (!debugFile || !*debugFile || strcmp(debugFile, "stderr") == 0)) {
    // The trace goes to the terminal: the daemon keeps it.
    PrintDebug(LDAP_DEBUG_TRACE, "DaemonInit: admin daemon not forked trace=%s debug=%x file=%s\n", "T",
               traceMessageLevel(), "stderr");
    return;
  }
  umask(0);
  for (int s : {SIGCHLD, SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGHUP}) signal(s, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);  // the parent waits for a failed child
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) exit(1);
  const pid_t pid = fork();
  if (pid < 0) exit(1);
  if (pid > 0) {
    close(fds[1]);
    unsigned char b = 0;
    ssize_t n;
    while ((n = read(fds[0], &b, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(b);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) _exit(WEXITSTATUS(status) ? WEXITSTATUS(status) : 1);
    _exit(1);
  }
  close(fds[0]);
  g_readyFd = fds[1];
  setsid();
}

void closeDescriptors() {
  if (read_ldap_debug()) return;
  if (!freopen("/dev/null", "a+", stderr)) return;
  if (!freopen("/dev/null", "r", stdin)) return;
  if (!freopen("/dev/null", "a+", stdout)) return;
}

bool hasUnsafeCipher(const char *s) {
  for (size_t i = 0; s[i] && s[i + 1]; i += 2)
    if (strncmp(s + i, "35", 2) != 0 && strncmp(s + i, "2F", 2) != 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  for (int fd = 3; fd < 20; ++fd) close(fd);
  initCommandLineUtility();
  if (int rc = parseCommandArguments(argc, argv)) return rc;
  g_auditManager = new AdminAuditManager();

  if (int rc = validateCmdUtility(&g_srvInstanceName, &g_configFile, true, false, !g_StopDaemon, true)) {
    PrintMessageCmdLine(11, 1, 24, 1, 0);
    return rc;
  }
  const char *instance = g_srvInstanceName;
  if (g_StopDaemon) return stopDaemon(instance);

  aes_key_data *keyData = nullptr;
  if (int rc = loadCfgKeyStashfile(instance, &keyData)) return rc;
  g_cfgKeyData = keyData;

  if (!userMayStart(instance)) {
    // Refused: a failure, whatever the caller's script expects of 0.
    PrintMessageCmdLine(11, 1, 26, 1, 0, instance);
    return 1;
  }
  admin_init();
  // Messages go to the server's error log until the configuration names
  // the daemon's own.
  {
    ServerInstanceRepository repo;
    char *log = nullptr;
    if (repo.getInstanceLogFilePath(INST_LOG_SLAPD, &log, instance) == 0 && log) write_g_errorFile(log);
    free(log);
  }
  if (int rc = initFeatureRegistration()) {
    PrintMessage(11, 2, 3);
    PrintDebug(LDAP_DEBUG_TRACE, "function initFeatureRegistration failed, rc=%d,errno=%d\n", rc, errno);
    return 1;
  }
  initSocketConfigValues(&gSocketConfig);
  signal(SIGPIPE, SIG_IGN);
  if (read_admin_config() != 0) return 1;
  PrintMessage(11, 4, 17);

  if (g_MainOverridePort && gSocketConfig.securityMode != SOCKET_SECURITY_SSLONLY) {
    PrintMessage(11, 4, 15, g_MainOverridePort);
    g_mainPort = gSocketConfig.port = g_MainOverridePort;
  }
  if (g_MainOverrideSSLPort && gSocketConfig.securityMode != SOCKET_SECURITY_NONE) {
    PrintMessage(28, 4, 25, g_MainOverrideSSLPort);
    g_mainSSLPort = gSocketConfig.securePort = g_MainOverrideSSLPort;
  }
  SocketConfig listen = gSocketConfig;
  if (listen.securityMode == SOCKET_SECURITY_SSLONLY) listen.port = -1;
  _portList *ports = nullptr;
  const char *address = g_ipAddressList && g_ipAddressList[0] ? g_ipAddressList[0] : "0.0.0.0";
  int rc = srv_make_port_list(&ports, &listen, address, nullptr);
  if (rc != 0) {
    // Which ports, and why (a port another program holds, say): the
    // terminating line alone tells nothing.
    std::string which;
    if (listen.port > 0) which = "port " + std::to_string(listen.port);
    if (gSocketConfig.securityMode & 2) {
      if (!which.empty()) which += " or ";
      which += "secure port " + std::to_string(gSocketConfig.securePort);
    }
    PrintMessage(11, 1, 54, which.c_str(), address, strerror(rc));
  }

  g_auditManager->writeStartupRecord();
  if (!g_consoleMode) DaemonInit();
  if (rc == 0 && (gSocketConfig.securityMode & 6) && gSocketConfig.keyRingFile) {
    // The kit is never offered export, RC4 or DES suites.
    if (hasUnsafeCipher(gSocketConfig.cipherString)) PrintMessage(11, 1, 53, gSocketConfig.cipherString);
    SocketConfig tls = gSocketConfig;
    adm_safe_cipher_string(gSocketConfig.cipherString, tls.cipherString, sizeof tls.cipherString);
    const char *kit = getenv("ADMINSVCD_SSLKIT");
    rc = srv_tls_start(&tls, kit && kit[0] ? kit : nullptr);
  }
  if (rc != 0) {
    PrintMessage(11, 8, 41);
    finish(rc > 255 || rc < 0 ? 1 : rc);
  }
  // Stop signals are watched before the pid file names this process: a stop
  // sent as soon as the file appears then ends the daemon cleanly.
  if (srv_watch_shutdown_signals() != 0) finish(1);
  if (writePidFile(instance) != 0) finish(1);
  if (switchUser(instance, ports) != 0) finish(1);
  adm_install_handlers();
  PrintMessage(11, 4, 4, kVersion);
  closeDescriptors();
  if (g_readyFd >= 0) {
    const unsigned char ok = 0;
    ssize_t w = write(g_readyFd, &ok, 1);
    (void)w;
    close(g_readyFd);
    g_readyFd = -1;
  }
  // A stop signal may have come since the watcher started: running only from
  // the initial state, so that it is not lost.
  int initial = 0;
  __atomic_compare_exchange_n(&g_server_state, &initial, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  rc = Daemon(ports);
  PrintMessage(11, 8, 41);
  g_auditManager->writeShutdownRecord();
  signal(SIGSEGV, SIG_DFL);
  if (rc != 0) PrintDebug(LDAP_DEBUG_TRACE, "Error in configuration, rc=%d \n", rc);
  if (adm_threads_left() > 0) {
    // A request outlasted the grace period: its thread may still read the
    // ports and the statics, which neither the port list's release nor
    // exit's destructors may take from under it.
    fflush(nullptr);
    _exit(rc);
  }
  srv_free_port_list(ports);
  return rc;
}
