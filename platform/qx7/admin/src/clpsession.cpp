/*
 * clpsession.cpp - the session socket, its framing and the back end's
 * serving loop (see clpsession.h).
 */
#include "platform/qx7/admin/src/clpsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qx7adm {

namespace {

constexpr int kIdleMs = 3600 * 1000;

// Field `n` (1-based) of /proc/<pid>/stat, counted after the command name.
std::string statField(pid_t pid, int n) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(in, s);
  size_t close = s.rfind(')');
  if (close == std::string::npos) return "";
  std::string rest = s.substr(close + 2);
  int field = 3;
  size_t at = 0;
  while (field < n) {
    at = rest.find(' ', at);
    if (at == std::string::npos) return "";
    ++at;
    ++field;
  }
  return rest.substr(at, rest.find(' ', at) - at);
}

std::string nameFor(pid_t parent) {
  return "qx7clp." + std::to_string(getuid()) + "." + std::to_string(parent) + "." + statField(parent, 22);
}

socklen_t address(const std::string& name, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof a.sun_path - 2);
  std::memcpy(a.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n) {
    ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool sendMessage(int fd, const std::vector<std::string>& parts) {
  std::string body;
  for (const auto& p : parts) {
    uint32_t n = static_cast<uint32_t>(p.size());
    body.append(reinterpret_cast<const char*>(&n), 4);
    body += p;
  }
  uint32_t total = static_cast<uint32_t>(body.size());
  return writeAll(fd, &total, 4) && writeAll(fd, body.data(), body.size());
}

bool readMessage(int fd, std::vector<std::string>& parts) {
  uint32_t total;
  if (!readAll(fd, &total, 4) || total > (64u << 20)) return false;
  std::string body(total, '\0');
  if (!readAll(fd, body.data(), total)) return false;
  parts.clear();
  size_t at = 0;
  while (at + 4 <= body.size()) {
    uint32_t n;
    std::memcpy(&n, body.data() + at, 4);
    at += 4;
    if (at + n > body.size()) return false;
    parts.push_back(body.substr(at, n));
    at += n;
  }
  return at == body.size();
}

std::string exeOf(const std::string& pid) {
  char buf[4096];
  ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The listener behind a client's socket is a session back end: this user's
// process running this program. The name is predictable, so another user
// may hold it first.
bool listenerIsBackend(int fd) {
  struct ucred cr;
  socklen_t len = sizeof cr;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || cr.pid <= 0) return false;
  if (cr.uid != getuid()) return false;
  const std::string mine = exeOf("self");
  return !mine.empty() && exeOf(std::to_string(cr.pid)) == mine;
}

bool peerAllowed(int fd, pid_t parent) {
  struct ucred cr;
  socklen_t len = sizeof cr;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return false;
  if (cr.uid != getuid()) return false;
  return statField(cr.pid, 4) == std::to_string(parent);
}

}  // namespace

std::string sessionName() { return nameFor(getppid()); }
std::string sessionNameFor(pid_t parent) { return nameFor(parent); }

SessionCall sessionCall(const ClpRequest& req, ClpReply& reply) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SessionCall::NoSession;
  sockaddr_un a;
  socklen_t len = address(sessionName(), a);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    close(fd);
    return SessionCall::NoSession;
  }
  if (!listenerIsBackend(fd)) {
    close(fd);
    return SessionCall::Refused;
  }
  std::vector<std::string> back;
  bool ok = sendMessage(fd, req.parts) && readMessage(fd, back) && back.size() == 2;
  if (ok && req.parts[0] == "terminate") {
    // The back end hangs up as it exits: terminate returns once it is gone.
    char c;
    for (ssize_t r; (r = read(fd, &c, 1)) != 0;) {
      if (r < 0 && errno != EINTR) break;
    }
  }
  close(fd);
  if (!ok) return SessionCall::NoSession;
  reply.exitCode = atoi(back[0].c_str());
  reply.output = back[1];
  return SessionCall::Done;
}

bool startSession(const std::function<ClpReply(const ClpRequest&, bool& end)>& serve) {
  const pid_t parent = getppid();
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return false;
  sockaddr_un a;
  socklen_t len = address(nameFor(parent), a);
  int ready[2];
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), len) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
    close(lfd);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(lfd);
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (pid > 0) {
    close(lfd);
    close(ready[1]);
    // The back end is a grandchild; reap the intermediate child, then wait
    // until the back end listens (or is gone).
    int st;
    waitpid(pid, &st, 0);
    char c = 0;
    ssize_t r;
    while ((r = read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 && r == 1;
  }
  close(ready[0]);
  setsid();
  if (fork() != 0) _exit(0);
  // The back end itself listens, so that clients see its credentials.
  if (listen(lfd, 16) != 0) _exit(1);
  while (write(ready[1], "1", 1) < 0 && errno == EINTR) {
  }
  close(ready[1]);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  if (devnull > 2) close(devnull);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  int pfd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  for (;;) {
    struct pollfd fds[2] = {{lfd, POLLIN, 0}, {pfd, POLLIN, 0}};
    int r = poll(fds, pfd >= 0 ? 2 : 1, pfd >= 0 ? kIdleMs : 5000);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && (pfd >= 0 || kill(parent, 0) != 0)) break;  // idle, or the parent is gone
    if (pfd >= 0 && (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    bool end = false;
    std::vector<std::string> parts;
    if (peerAllowed(cfd, parent) && readMessage(cfd, parts) && !parts.empty()) {
      ClpReply rep = serve(ClpRequest{parts}, end);
      // An ending session gives up its name before it answers, so the
      // script's next connect starts a new one instead of reaching this.
      if (end) close(lfd);
      sendMessage(cfd, {std::to_string(rep.exitCode), rep.output});
    }
    // The caller of terminate waits for the hang-up, which comes only
    // when this process is gone.
    if (end) _exit(0);
    close(cfd);
  }
  ClpRequest bye{{"terminate"}};
  bool end = true;
  serve(bye, end);
  _exit(0);
}

}  // namespace qx7adm
