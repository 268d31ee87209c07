// tls_server.cpp - see tls_server.h.
#include "tests/support/tls_server.h"

#include "tests/support/read_file.h"

#include "tests/support/test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace wevtest {

TlsServer::TlsServer(const std::vector<std::string> &args) {
  try {
    dir_ = makeTempDir("wev-tls");
  } catch (const std::exception &e) {
    error_ = e.what();
    return;
  }
  port_ = freeLoopbackPort();
  std::string accept = "127.0.0.1:" + std::to_string(port_);
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", accept};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string log = dir_ + "/s_server.log";
  const pid_t self = getpid();
  pid_t child = fork();
  if (child < 0) {
    error_ = "fork failed";
    return;
  }
  if (child == 0) {
    endWithParent(self);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (in >= 0)
      dup2(in, 0);
    std::vector<char *> v;
    for (auto &a : argv)
      v.push_back(a.data());
    v.push_back(nullptr);
    execvp("openssl", v.data());
    _exit(127);
  }
  pid_ = child;
  // s_server prints "ACCEPT" once it listens.
  bool exited = false;
  bool up = waitFor(
      [&] {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
          return exited = true;
        return this->log().find("ACCEPT") != std::string::npos;
      },
      std::chrono::seconds(30));
  if (exited) {
    pid_ = 0;
    error_ = "openssl s_server exited: " + this->log();
    return;
  }
  if (up)
    return;
  error_ = "openssl s_server did not start: " + this->log();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

TlsServer::~TlsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!dir_.empty())
    removeTree(dir_);
}

std::string TlsServer::log() const { return readFile(dir_ + "/s_server.log"); }

int TlsServer::connect() const {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace wevtest
