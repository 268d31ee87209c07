// sandbox.cpp - private mount and IPC namespaces for tests (see sandbox.h).
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wevtest {
namespace {

bool isDir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string &p) {
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0)
    return "/";
  return p.substr(0, slash);
}

bool mkdirs(const std::string &p) {
  if (isDir(p))
    return true;
  if (!mkdirs(parentOf(p)))
    return false;
  return mkdir(p.c_str(), 0755) == 0 || errno == EEXIST;
}

// Makes `dir` copy-on-write inside the current mount namespace. `scratch`
// is a private directory of the sandbox (itself on a tmpfs).
bool makeCopyOnWrite(const std::string &dir, const std::string &scratch, int n, std::string *why) {
  std::string upper = scratch + "/u" + std::to_string(n);
  std::string work = scratch + "/w" + std::to_string(n);
  mkdir(upper.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  std::string opts = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", dir.c_str(), "overlay", 0, opts.c_str()) == 0)
    return true;
  // No overlay here: copy the tree and put the copy in its place.
  std::string copy = scratch + "/c" + std::to_string(n);
  std::string out;
  if (runCommand("cp -a '" + dir + "' '" + copy + "'", &out) != 0) {
    *why = "cannot copy " + dir + ": " + out;
    return false;
  }
  if (mount(copy.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *why = "cannot bind a copy over " + dir + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool loopbackUp(std::string *why) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (!ok)
    *why = std::string("bringing up lo: ") + strerror(errno);
  close(fd);
  return ok;
}

bool setUp(const Sandbox &box, const std::string &scratch, std::string *why) {
  int flags = CLONE_NEWNS | (box.privateIpc ? CLONE_NEWIPC : 0) |
              (box.privateNet ? CLONE_NEWNET : 0);
  if (unshare(flags) != 0) {
    *why = std::string("unshare: ") + strerror(errno);
    return false;
  }
  if (box.privateNet && !loopbackUp(why))
    return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("making mounts private: ") + strerror(errno);
    return false;
  }
  // Scratch space for upper layers and copies, on a tmpfs of its own so it
  // vanishes with the namespace.
  if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
    *why = std::string("tmpfs for scratch: ") + strerror(errno);
    return false;
  }
  int n = 0;
  for (const auto &dir : box.copyOnWrite) {
    if (!isDir(dir)) {
      *why = dir + " is not a directory";
      return false;
    }
    if (!makeCopyOnWrite(dir, scratch, n++, why))
      return false;
  }
  for (const auto &dir : box.empty) {
    if (!isDir(dir)) {
      std::string ancestor = parentOf(dir);
      while (!isDir(ancestor))
        ancestor = parentOf(ancestor);
      if (!makeCopyOnWrite(ancestor, scratch, n++, why))
        return false;
      if (!mkdirs(dir)) {
        *why = "cannot create " + dir + ": " + strerror(errno);
        return false;
      }
    }
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      *why = "tmpfs over " + dir + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

} // namespace

bool Sandbox::available() { return geteuid() == 0; }

int Sandbox::runStatus(const std::function<void()> &body, std::string *why) const {
  // The mount point of the scratch tmpfs, made here so that it can be
  // removed once the sandbox is gone.
  const std::string scratch = makeTempDir("wev-sandbox");
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    if (why)
      *why = std::string("fork: ") + strerror(errno);
    rmdir(scratch.c_str());
    return -1;
  }
  if (pid == 0) {
    std::string reason;
    if (!setUp(*this, scratch, &reason)) {
      fprintf(stderr, "sandbox: %s\n", reason.c_str());
      fflush(stderr);
      _exit(3);
    }
    body();
    fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  rmdir(scratch.c_str());
  if (WIFEXITED(status)) {
    int rc = WEXITSTATUS(status);
    if (why && rc == 3)
      *why = "the sandbox could not be set up (see its message above)";
    else if (why && rc != 0)
      *why = "the sandboxed body failed";
    return rc;
  }
  if (why)
    *why = "the sandboxed body died of signal " + std::to_string(WTERMSIG(status));
  return 128 + WTERMSIG(status);
}

void Sandbox::run(const std::function<void()> &body) const {
  if (!available())
    GTEST_FAIL() << "the sandbox needs root";
  std::string why;
  int rc = runStatus(body, &why);
  EXPECT_EQ(0, rc) << why;
}

Sandbox instanceScriptSandbox(const std::string &buildDir) {
  Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV", buildDir + "/qx7/cfg"};
  return box;
}

void privateInstanceOwner(const std::string &name) {
  // The lines of the private copies only: no account tool runs (userdel
  // refuses an account whose processes run, and may touch its home).
  for (const char *file : {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"})
    runCommand("[ ! -e " + std::string(file) + " ] || sed -i '/^" + name + ":/d' " + file);
  // The database instance's services: free ports (the network is the
  // machine's, where other tests' instances run), not the first free
  // entries of the private table, which every sandbox would choose alike.
  runCommand("sed -i '/^" + name + "svcwevi\\?[[:space:]]/d' /etc/services && printf '" + name + "svcwev %d/tcp\\n" +
             name + "svcwevi %d/tcp\\n' " + std::to_string(freeLoopbackPort()) + " " +
             std::to_string(freeLoopbackPort()) + " >> /etc/services");
}

} // namespace wevtest
