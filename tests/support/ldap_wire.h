// ldap_wire.h - the listening socket, the sessions and the reading of whole
// LDAP messages of the scripted LDAP servers of the tests.
#ifndef WEV_TESTS_SUPPORT_LDAP_WIRE_H
#define WEV_TESTS_SUPPORT_LDAP_WIRE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace wevtest {

inline bool readFull(int fd, char *buf, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, buf, n);
    if (r <= 0)
      return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One whole LDAP message (tag, length and contents), or empty at the end.
inline std::string readLdapMessage(int fd) {
  char head[2];
  if (!readFull(fd, head, 2))
    return {};
  std::string msg(head, 2);
  size_t len = static_cast<unsigned char>(head[1]);
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4)
      return {};
    std::string lenBytes(n, '\0');
    if (!readFull(fd, lenBytes.data(), n))
      return {};
    msg += lenBytes;
    len = 0;
    for (unsigned char c : lenBytes)
      len = (len << 8) | c;
  }
  std::string body(len, '\0');
  if (len && !readFull(fd, body.data(), len))
    return {};
  return msg + body;
}

// A socket listening on a free loopback port (*port), or -1.
inline int listenOnLoopback(int backlog, int *port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Hands every connection accepted on listener to onAccept until stop is set.
template <typename OnAccept>
void acceptEach(int listener, const std::atomic<bool> &stop, OnAccept onAccept) {
  while (!stop) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0)
      continue;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0)
      onAccept(fd);
  }
}

// Answers the session's messages with answer(message) until the client
// goes, stop is set, or an answer is empty (the session ends); closes fd.
template <typename Answer>
void serveSession(int fd, const std::atomic<bool> &stop, Answer answer) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0)
      continue;
    std::string msg = readLdapMessage(fd);
    if (msg.empty())
      break;
    std::string reply = answer(msg);
    if (reply.empty())
      break;
    if (::write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
      break;
  }
  ::close(fd);
}

} // namespace wevtest

#endif
