// test_util.cpp - small helpers shared by the test fixtures: commands,
// free ports and temporary directories.
#include "tests/support/test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace wevtest {

int timeScale() {
  static const int scale = [] {
    const char *v = std::getenv("WEV_TEST_TIME_SCALE");
    int n = v ? std::atoi(v) : 1;
    return n < 1 ? 1 : n;
  }();
  return scale;
}

void sleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

int runCommand(const std::string &command, std::string *out) {
  std::string line = command + " 2>&1";
  FILE *p = popen(line.c_str(), "r");
  if (!p)
    return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out)
      out->append(buf, n);
  int status = pclose(p);
  if (status == -1)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// The lowest port of the kernel's range for outgoing connections: a port
// picked inside it can be handed to some client's connect() before the
// server that was meant to listen there starts.
int ephemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (!(in >> low >> high))
    return 32768;
  return low;
}

// A port handed out is marked for a while in a directory every test and
// the instance script share: a port picked but not yet listened on is not
// handed to a test running beside it.
bool reserve(int port) {
  static const char kDir[] = "/tmp/wev-test-ports";
  if (mkdir(kDir, 01777) == 0)
    chmod(kDir, 01777);
  const std::string path = std::string(kDir) + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
  if (fd < 0) {
    if (errno != EEXIST)
      return true; // no marks to be had: the bind check alone
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < 600)
      return false;
    // Left by a run long gone: taken over.
    utimes(path.c_str(), nullptr);
    return true;
  }
  close(fd);
  return true;
}

bool bindable(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

} // namespace

int freeLoopbackPort() {
  // Below the outgoing range, at random: tests running side by side and
  // their clients' connections then rarely meet on one port.
  static const int kLow = 10000;
  int high = ephemeralLow();
  if (high - kLow >= 1000) {
    static thread_local unsigned seed =
        static_cast<unsigned>(getpid()) * 2654435761u ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int tries = 0; tries < 200; ++tries) {
      int port = kLow + static_cast<int>(rand_r(&seed) % static_cast<unsigned>(high - kLow));
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0)
        return -1;
      bool ok = bindable(fd, port);
      close(fd);
      if (ok && reserve(port))
        return port;
    }
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int port = -1;
  if (bindable(fd, 0) && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

int connectLoopback(int port, int readTimeoutSeconds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval limit{static_cast<time_t>(readTimeoutSeconds) * timeScale(), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// The row of /proc/net/tcp of the socket listening on port: its accept
// queue's length (a listening socket shows it as the receive queue) and
// its inode. False when nothing listens there.
static bool listenerRow(int port, unsigned long *acceptQueue, unsigned long *inode) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    // sl: local remote st tx:rx tr:when retrnsmt uid timeout inode
    unsigned slot, laddr, lport, raddr, rport, state;
    unsigned long txq, rxq, tr, when, retr, uid, timeout, ino;
    if (sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx %lx:%lx %lx %lu %lu %lu", &slot, &laddr, &lport, &raddr,
               &rport, &state, &txq, &rxq, &tr, &when, &retr, &uid, &timeout, &ino) == 14 &&
        state == 0x0A && static_cast<int>(lport) == port) {
      *acceptQueue = rxq;
      *inode = ino;
      return true;
    }
  }
  return false;
}

bool processListensOn(int pid, int port) {
  unsigned long queued, ino;
  if (!listenerRow(port, &queued, &ino))
    return false;
  const std::string inode = "socket:[" + std::to_string(ino) + "]";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(fds.c_str());
  if (!d)
    return false;
  bool found = false;
  char target[64];
  for (dirent *e; !found && (e = readdir(d));) {
    ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      found = inode == target;
    }
  }
  closedir(d);
  return found;
}

bool waitAccepted(int port, int timeoutMs) {
  return waitFor(
      [port] {
        unsigned long queued, ino;
        return listenerRow(port, &queued, &ino) && queued == 0;
      },
      std::chrono::milliseconds(timeoutMs));
}

void endWithParent(int parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent gone already: nobody would end this one.
  if (getppid() != parent)
    _exit(127);
}

std::string makeTempDir(const std::string &prefix) {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed for " + tmpl);
  return tmpl;
}

static int removeOne(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

void removeTree(const std::string &path) {
  if (!path.empty())
    nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace wevtest
