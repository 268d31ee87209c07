// dns_peer.cpp - the private dnsmasq name server of the tests (see
// dns_peer.h).
#include "tests/support/dns_peer.h"
#include "tests/support/test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace wevtest {

namespace {

const char kDnsmasq[] = "/usr/sbin/dnsmasq";

bool answersOnTcp() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

} // namespace

bool DnsPeer::available() { return access(kDnsmasq, X_OK) == 0; }

bool DnsPeer::start(const std::vector<std::string> &zone, std::string *why) {
  std::vector<std::string> args = {kDnsmasq,          "--keep-in-foreground", "--conf-file=/dev/null",
                                   "--no-resolv",     "--no-hosts",           "--no-poll",
                                   "--port=53",       "--listen-address=127.0.0.1",
                                   "--bind-interfaces", "--user=root",        "--group=root",
                                   "--pid-file",      "--log-facility=/dev/null"};
  args.insert(args.end(), zone.begin(), zone.end());
  const pid_t self = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    if (why)
      *why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    endWithParent(self);
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDnsmasq, argv.data());
    _exit(127);
  }
  bool exited = false;
  int status = 0;
  bool up = waitFor(
      [&] {
        if (waitpid(pid_, &status, WNOHANG) == pid_)
          return exited = true;
        return answersOnTcp();
      },
      std::chrono::seconds(30));
  if (exited) {
    pid_ = -1;
    if (why)
      *why = "dnsmasq exited at once (status " + std::to_string(status) + ")";
    return false;
  }
  if (up)
    return true;
  if (why)
    *why = "dnsmasq did not start listening";
  stop();
  return false;
}

void DnsPeer::stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

} // namespace wevtest
