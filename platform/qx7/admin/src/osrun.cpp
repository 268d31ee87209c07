/*
 * osrun.cpp - programs and file work as an instance owner (see osrun.h).
 */
#include "platform/qx7/admin/src/osrun.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx7adm {

bool lookupOwner(const std::string& name, Owner& out) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
  out.name = res->pw_name;
  out.uid = res->pw_uid;
  out.gid = res->pw_gid;
  out.home = res->pw_dir ? res->pw_dir : "";
  return true;
}

bool mayActFor(const Owner& o) { return geteuid() == 0 || geteuid() == o.uid; }

namespace {
// Becoming the owner, in two steps. The group list is looked up before the
// fork: the child of a threaded caller may only make plain system calls,
// since a lock another thread held at the fork (the allocator's, the name
// service's, the dynamic loader's) stays taken in it for good.
struct Becoming {
  const Owner& o;
  bool allowed = true;
  std::vector<gid_t> groups;
  explicit Becoming(const Owner& owner) : o(owner) {
    if (geteuid() == o.uid) return;
    allowed = geteuid() == 0;
    if (!allowed) return;
    int n = 32;
    for (;;) {
      groups.resize(static_cast<size_t>(n));
      int want = n;
      if (getgrouplist(o.name.c_str(), o.gid, groups.data(), &want) >= 0) {
        groups.resize(static_cast<size_t>(want));
        break;
      }
      n = want > n ? want : n * 2;
    }
  }
  // In the child (one thread): system calls only.
  bool apply() const {
    if (geteuid() == o.uid) return true;
    return allowed && syscall(SYS_setgroups, groups.size(), groups.data()) == 0 && setgid(o.gid) == 0 &&
           setuid(o.uid) == 0;
  }
};

void drain(int fd, std::string* to) {
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (to) to->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}
}  // namespace

int runAs(const Owner& o, const std::vector<std::string>& argv, const std::vector<std::string>& env,
          std::string* out, std::string* err) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  int po[2], pe[2];
  if (pipe2(po, O_CLOEXEC) != 0) return -1;
  if (pipe2(pe, O_CLOEXEC) != 0) {
    close(po[0]);
    close(po[1]);
    return -1;
  }
  const Becoming become(o);
  const char* home = o.home.empty() ? "/" : o.home.c_str();
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {po[0], po[1], pe[0], pe[1]}) close(fd);
    return -1;
  }
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(po[1], 1);
    dup2(pe[1], 2);
    // A failed drop never runs the program as the caller.
    if (!become.apply()) _exit(126);
    if (chdir(home) != 0 && chdir("/") != 0) _exit(126);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  close(po[1]);
  close(pe[1]);
  // Read both pipes without letting either fill up.
  struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::string* to = i == 0 ? out : err;
        if (to) to->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {
// The calling thread's file access as the owner's, for the life of the
// object; no other thread is touched and nothing is forked, so the work may
// allocate and take locks like any code of the caller. Linux keeps
// credentials per thread: setfsuid and setfsgid, and the raw setgroups
// call, change the calling thread's only (the C library's setgroups
// changes them all). A file system uid other than 0 also drops the file
// capabilities, so the owner's permissions apply and new files are the
// owner's.
class ThreadAsOwner {
 public:
  explicit ThreadAsOwner(const Becoming& b) {
    int n = getgroups(0, nullptr);
    saved_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n < 0 || getgroups(n, saved_.data()) != n) return;
    savedGid_ = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    savedUid_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    if (syscall(SYS_setgroups, b.groups.size(), b.groups.data()) != 0) return;
    changed_ = true;
    setfsgid(b.o.gid);
    setfsuid(b.o.uid);
    ok_ = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == b.o.gid &&
          static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == b.o.uid;
  }
  ~ThreadAsOwner() {
    if (!changed_) return;
    setfsuid(savedUid_);
    setfsgid(savedGid_);
    syscall(SYS_setgroups, saved_.size(), saved_.data());
  }
  bool ok() const { return ok_; }

 private:
  std::vector<gid_t> saved_;
  uid_t savedUid_ = 0;
  gid_t savedGid_ = 0;
  bool changed_ = false, ok_ = false;
};
}  // namespace

bool asOwner(const Owner& o, const std::function<bool()>& work) {
  return asOwnerInt(o, 0, [&] { return work() ? 1 : 0; }) == 1;
}

int asOwnerInt(const Owner& o, int failed, const std::function<int()>& work) {
  if (geteuid() == o.uid) return work();
  if (geteuid() != 0) return failed;
  const Becoming become(o);
  if (!become.allowed) return failed;
  ThreadAsOwner as(become);
  return as.ok() ? work() : failed;
}

bool writeFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::string tmpl = dir + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  size_t off = 0;
  while (ok && off < content.size()) {
    ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(name.data(), path.c_str()) == 0;
  if (!ok) unlink(name.data());
  return ok;
}

bool readFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  drain(fd, &out);
  close(fd);
  return true;
}

bool makeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash), mode)) return false;
  return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

namespace {
int removeOne(const char* p, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(p) : unlink(p);
}
}  // namespace

bool removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  return nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::vector<std::string> ownerEnv(const Owner& o) {
  std::vector<std::string> env = {"HOME=" + o.home, "USER=" + o.name, "LOGNAME=" + o.name,
                                  "PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
  if (const char* i = getenv("QX7INSTANCE")) env.push_back(std::string("QX7INSTANCE=") + i);
  return env;
}

}  // namespace qx7adm
