// ldap_wire.h - reading whole LDAP messages off a socket, for the scripted
// LDAP servers of the tests.
#ifndef WEV_TESTS_SUPPORT_LDAP_WIRE_H
#define WEV_TESTS_SUPPORT_LDAP_WIRE_H

#include <unistd.h>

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

} // namespace wevtest

#endif
