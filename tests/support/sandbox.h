// sandbox.h - runs a piece of a test inside private namespaces, so that code
// working on fixed system paths (/etc/services, /etc/passwd, /opt/ORV/...,
// /var/wevldap/...) and on System V IPC can be tested for real without
// changing the machine.
//
// The body runs in a forked child that has its own mount namespace (all
// mounts private, so nothing propagates back) and, when asked, its own IPC,
// network and PID namespaces. The child ends when the test process ends,
// however it ends. Inside it:
//   - every directory in `copyOnWrite` shows its real contents, but whatever
//     the body writes there stays private (an overlay, or a private copy
//     where the kernel refuses an overlay);
//   - every directory in `empty` is a fresh private tmpfs; when it does not
//     exist on the machine, its nearest existing ancestor is made
//     copy-on-write first so that the mount point can be created privately.
// Users added by the body with useradd/groupadd land in private copies of
// /etc/passwd, /etc/group and /etc/shadow when "/etc" is copy-on-write.
//
// GoogleTest assertions work inside the body; the child's failures make
// runInSandbox() fail the calling test:
//
//   TEST(EtcServices, AddsAnEntry) {
//     wevtest::Sandbox box;
//     box.copyOnWrite = {"/etc"};
//     box.empty = {"/var/wevldap"};
//     box.run([] { ... EXPECT_...; });
//   }
//
// Needs root (CI runs as root); without it run() skips the test.
#ifndef WEV_TESTS_SUPPORT_SANDBOX_H
#define WEV_TESTS_SUPPORT_SANDBOX_H

#include <functional>
#include <string>
#include <vector>

namespace wevtest {

struct Sandbox {
  std::vector<std::string> copyOnWrite;
  std::vector<std::string> empty;
  bool privateIpc = false;
  // A network namespace of its own with only the loopback interface, up:
  // servers on fixed ports (such as a name server on port 53) can run there.
  bool privateNet = false;
  // A PID namespace of its own, with /proc showing it: whatever the body
  // starts (servers that detach, their children) ends with the body, also
  // when the test is killed, since the namespace dies with its first
  // process. For bodies that start servers; not for those that must see
  // the machine's processes (the shared PostgreSQL cluster's pid).
  bool privatePids = false;

  // Runs `body` in the sandbox and records a test failure when the body
  // failed, crashed or the sandbox could not be set up.
  void run(const std::function<void()> &body) const;

  // The same, returning the child's status instead: 0 when the body ran
  // without a failure, else non-zero (for use outside GoogleTest).
  int runStatus(const std::function<void()> &body, std::string *why = nullptr) const;

  // Whether this process may create namespaces at all.
  static bool available();
};

// The sandbox of a test that makes instances with scripts/instance.py:
// /etc copy-on-write, /opt/ORV (the instance repository) and the build's
// table of database instances (<buildDir>/qx7/cfg, the installation's
// one written part) private, and its own PID namespace (the instances'
// servers and clusters end with the body).
Sandbox instanceScriptSandbox(const std::string &buildDir);

// Inside a sandbox with /etc copy-on-write, before the script makes the
// instance `name`: the machine's account and group of that name (an
// instance made on the machine) taken out of the private copies, so that
// the script makes the test's own owner with a password it knows; and the
// services of its database instance on ports free on the machine's network.
// Nothing outside the sandbox changes.
void privateInstanceOwner(const std::string &name);

} // namespace wevtest

#endif
