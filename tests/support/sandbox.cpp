// sandbox.cpp - private mount and IPC namespaces for tests (see sandbox.h).
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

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

// The exit code that carries a child's wait status up one more level.
int exitCodeOf(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 2;
}

// The processes of this PID namespace but its first, as "pid command line"
// lines (read before they are killed, to name what the body left running).
std::string othersInNamespace() {
  std::string list;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    int pid = atoi(e->d_name);
    if (pid <= 1)
      continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char &c : cmd)
      if (c == '\0')
        c = ' ';
    list += "  " + std::to_string(pid) + " " + cmd + "\n";
  }
  if (d)
    closedir(d);
  return list;
}

// The first process of the sandbox's PID namespace: runs the body in a
// child of its own (the first process ignores signals it has no handler
// for, which a body must not), reaps whatever is handed to it as init,
// and once the body ended ends the rest. Its own end ends every process
// left in the namespace; it ends when the sandbox's outer child does.
[[noreturn]] void runAsInit(const std::function<void()> &body, int outerAlive) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The outer child gone before the line above: its end of the pipe is
  // closed, and nobody would end this namespace.
  char c;
  if (read(outerAlive, &c, 1) == 0)
    _exit(2);
  close(outerAlive);
  // /proc of this namespace, so that pids the body sees and reads agree.
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    fprintf(stderr, "sandbox: mounting /proc: %s\n", strerror(errno));
    fflush(stderr);
    _exit(3);
  }
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "sandbox: fork: %s\n", strerror(errno));
    fflush(stderr);
    _exit(3);
  }
  if (child == 0) {
    body();
    fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0, bodyStatus = 0;
  for (;;) {
    pid_t p = wait(&status);
    if (p == child) {
      bodyStatus = status;
      break;
    }
    if (p < 0 && errno != EINTR)
      break;
  }
  std::string left = othersInNamespace();
  if (!left.empty()) {
    fprintf(stderr, "sandbox: the body left these running, now killed:\n%s", left.c_str());
    fflush(stderr);
    kill(-1, SIGKILL);
    while (wait(&status) > 0 || errno == EINTR) {
    }
  }
  _exit(exitCodeOf(bodyStatus));
}

// The sandbox's outer child, once set up: with its own PID namespace the
// body runs under that namespace's first process; else here.
[[noreturn]] void runBody(const Sandbox &box, const std::function<void()> &body) {
  if (!box.privatePids) {
    body();
    fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  // After the mounts: their copies fork, and the first child made after
  // this call is the namespace's first process.
  if (unshare(CLONE_NEWPID) != 0) {
    fprintf(stderr, "sandbox: unshare of the PID namespace: %s\n", strerror(errno));
    fflush(stderr);
    _exit(3);
  }
  int alive[2];
  if (pipe2(alive, O_CLOEXEC | O_NONBLOCK) != 0)
    _exit(3);
  fflush(nullptr);
  pid_t init = fork();
  if (init < 0) {
    fprintf(stderr, "sandbox: fork: %s\n", strerror(errno));
    fflush(stderr);
    _exit(3);
  }
  if (init == 0) {
    close(alive[1]);
    runAsInit(body, alive[0]);
  }
  close(alive[0]);
  int status = 0;
  while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(exitCodeOf(status));
}

} // namespace

bool Sandbox::available() { return geteuid() == 0; }

int Sandbox::runStatus(const std::function<void()> &body, std::string *why) const {
  // The mount point of the scratch tmpfs, made here so that it can be
  // removed once the sandbox is gone.
  const std::string scratch = makeTempDir("wev-sandbox");
  fflush(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    if (why)
      *why = std::string("fork: ") + strerror(errno);
    rmdir(scratch.c_str());
    return -1;
  }
  if (pid == 0) {
    // Ends with the test process, also when that is killed (a time-out).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(2);
    std::string reason;
    if (!setUp(*this, scratch, &reason)) {
      fprintf(stderr, "sandbox: %s\n", reason.c_str());
      fflush(stderr);
      _exit(3);
    }
    runBody(*this, body);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  rmdir(scratch.c_str());
  if (WIFEXITED(status)) {
    int rc = WEXITSTATUS(status);
    if (why && rc == 3)
      *why = "the sandbox could not be set up (see its message above)";
    else if (why && rc > 128)
      *why = "the sandboxed body died of signal " + std::to_string(rc - 128);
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
  box.privatePids = true;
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
