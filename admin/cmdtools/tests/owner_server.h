// owner_server.h - what the tests with a real database instance share: the
// command-line processor run as the instance's caller, and the server of
// instance inst1 started through its runner copy by its owner, as the
// owner's shell would, and stopped with the guard.
#ifndef WEV_ADMIN_CMDTOOLS_TESTS_OWNER_SERVER_H
#define WEV_ADMIN_CMDTOOLS_TESTS_OWNER_SERVER_H

#include "admin/instance/include/instutils.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/test_util.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ownertest {

inline std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The command-line processor's output for words, run as inst1's caller.
inline std::string qx7(const std::vector<std::string> &words) {
  std::string out;
  std::vector<std::string> argv{std::string(qx7admtest::kInstall) + "/bin/qx7"};
  argv.insert(argv.end(), words.begin(), words.end());
  qx7admtest::run(argv, qx7admtest::instanceEnv("inst1"), &out);
  return out;
}

// The runner copy of inst1 run by its owner; output and debug output go
// to /var/wevldap/slapd.out.
inline int runAsOwner(const std::vector<std::string> &args) {
  const passwd *pw = getpwnam("inst1");
  if (pw == nullptr) return -1;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const std::string runner = "/home/inst1/wevslapd-inst1/etc/scriptrunner";
  std::ofstream("/var/wevldap/slapd.out", std::ios::app).flush();
  if (chown("/var/wevldap/slapd.out", uid, gid) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (initgroups("inst1", gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    setenv("QX7INSTANCE", "inst1", 1);
    setenv("HOME", "/home/inst1", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime opens the plug-ins on behalf of the server,
    // so only LD_LIBRARY_PATH leads it to them (the capability is taken off below).
    // The store's client library first, as the server's own search path has it.
    const std::string lib = getenv("WEV_BUILD_LIB");
    setenv("LD_LIBRARY_PATH", (lib + "/rdbm:" + lib).c_str(), 1);
#endif
    setenv("LDAP_DEBUG", "-1", 1);
    setenv("LDAP_DEBUG_FILE", "/var/wevldap/slapd.out", 1);
    if (!freopen("/var/wevldap/slapd.out", "a", stdout) || !freopen("/var/wevldap/slapd.out", "a", stderr)) _exit(97);
    std::vector<char *> argv{const_cast<char *>(runner.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(runner.c_str(), argv.data());
    _exit(98);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The server of inst1 ends with the object, whatever the test's outcome.
struct StopServer {
  ~StopServer() { WEVInstanceUtils::ServerInstanceRepository().stopInstance("inst1", true); }
};

inline bool waitServing() {
  return wevtest::waitFor(
      [] {
        std::string out;
        return wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:1389 -b '' -s base namingcontexts", &out) ==
               0;
      },
      std::chrono::seconds(60));
}

} // namespace ownertest

#endif
