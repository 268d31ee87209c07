// instance_env.h - server instances in a sandbox for the tool-library
// tests: private /etc (accounts made with useradd), an empty /opt/ORV,
// /home and /var/wevldap; each instance registered under /home/<name>, its
// etc, logs and tmp owned by it, its two key stash files, and a
// configuration file written through the cfg_ interface with the
// instance's own key data and crypto synchronisation value.
#ifndef WEV_ADMIN_CMDTOOLS_TESTS_INSTANCE_ENV_H
#define WEV_ADMIN_CMDTOOLS_TESTS_INSTANCE_ENV_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace insttest {

// Runs body in a new sandbox with the repository's directory made and the
// message library set up; with privateNet in a network of its own (servers
// on fixed ports, such as a database instance's registered service, then
// meet no other test's).
void inSandbox(const std::function<void()> &body, bool privateNet = false);

struct InstanceSpec {
  std::string name;
  int port = 389, securePort = 636, adminPort = 3538, adminSecurePort = 3539;
  std::vector<std::string> addresses; // none: all addresses
  std::string dbInstance;             // none: not configured
  std::string version = "6.0";
  std::string serverBackend = "rdbm";
};

inline InstanceSpec named(const std::string &name, int port = 389, int securePort = 636, int adminPort = 3538,
                          int adminSecurePort = 3539) {
  InstanceSpec s;
  s.name = name;
  s.port = port;
  s.securePort = securePort;
  s.adminPort = adminPort;
  s.adminSecurePort = adminSecurePort;
  return s;
}

// The owner (added when missing), the registration, the tree, the stashes
// and the configuration file.
void makeInstance(const InstanceSpec &spec);

std::string homeOf(const std::string &name);
std::string etcOf(const std::string &name);

// A process whose name is `program` (as the process table shows it),
// ended with the object.
class NamedProcess {
public:
  explicit NamedProcess(const char *program);
  ~NamedProcess();
  NamedProcess(const NamedProcess &) = delete;
  NamedProcess &operator=(const NamedProcess &) = delete;
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

struct Owners {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
Owners ownersOf(const std::string &path);
uid_t uidOf(const char *user);
gid_t primaryGidOf(const char *user);

} // namespace insttest

#endif
