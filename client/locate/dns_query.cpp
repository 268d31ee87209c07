// dns_query.cpp - talking to one name server: the connection (UDP, or TCP
// for long answers), sending a query, receiving and checking its answer,
// and the locator step that asks for the records of one query name and the
// description of each host found.
//
// The locator asks for SRV, then locator TXT, then CNAME records, one type
// at a time, rather than for all records at once (servers may answer such
// a query minimally). Each query carries a fresh random identifier, and an
// answer counts only when it repeats the identifier and the whole question
// (name, type, class) and, over UDP, comes from the name server's address;
// anything else is dropped and the wait goes on until the time-out.
#include "client/common/debug.h"
#include "client/locate/locate_internal.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace dirclient::locate {

namespace {

constexpr size_t kUdpMax = 512;
constexpr unsigned kFlagResponse = 0x8000;
constexpr unsigned kFlagTruncated = 0x0200;

using Clock = std::chrono::steady_clock;

struct Deadline {
  bool limited;
  Clock::time_point at;
  explicit Deadline(int seconds)
      : limited(seconds > 0), at(Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0)) {}
  // Milliseconds left for poll (-1: no limit), 0 when passed.
  int left() const {
    if (!limited)
      return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }
};

// Waits for the descriptor: 1 ready, 0 timed out, -1 error.
int waitFor(int fd, short events, const Deadline &d) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, d.left());
    if (n < 0 && errno == EINTR)
      continue;
    return n > 0 ? 1 : n;
  }
}

int setnonblocking(LocateState &st, bool on) {
  if (st.timeout <= 0)
    return 0;
  int fl = fcntl(st.dns.fd, F_GETFL);
  if (fl < 0)
    return -1;
  return fcntl(st.dns.fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
}

// Reads exactly n bytes over TCP: 0, 1 at the end of the stream, or 91.
int readFull(LocateState &st, unsigned char *p, size_t n, const Deadline &d) {
  while (n > 0) {
    int w = waitFor(st.dns.fd, POLLIN, d);
    if (w == 0) {
      CL_DEBUG(kLevelError, "ldapdns: connection has timed out\n");
      return kConnectError;
    }
    ssize_t got = w > 0 ? recv(st.dns.fd, p, n, MSG_DONTWAIT) : -1;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got < 0) {
      CL_DEBUG(kLevelError, "ldapdns: error receiving response: rc = %d\n", errno);
      return kConnectError;
    }
    if (got == 0)
      return 1;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

bool sameAddress(const sockaddr_storage &a, const sockaddr_storage &b) {
  if (a.ss_family != b.ss_family)
    return false;
  if (a.ss_family == AF_INET) {
    auto &x = reinterpret_cast<const sockaddr_in &>(a);
    auto &y = reinterpret_cast<const sockaddr_in &>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
  auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
  return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
}

std::string withoutDot(const std::string &n) {
  return !n.empty() && n.back() == '.' ? n.substr(0, n.size() - 1) : n;
}

} // namespace

int connect_to_nameserver(LocateState &st, const char *nameserver, int transport) {
  close_dns_connection(st);
  bool tcp = transport == LDAP_LOCATE_TCP_ONLY;
  CL_DEBUG(kLevelTrace, "ldapdns: connecting to %s using %s\n", nameserver, tcp ? "TCP" : "UDP");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(nameserver, "53", &hints, &res);
  if (rc != 0) {
    CL_DEBUG(kLevelError, "ldapdns: can't open socket: rc = %d\n", rc);
    return kLocalError;
  }
  const addrinfo *use = nullptr;
  for (const addrinfo *a = res; a && !use; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
      use = a;
  if (!use) {
    freeaddrinfo(res);
    CL_DEBUG(kLevelError, "ldapdns: no PF_INET or PF_INET6 addr configured\n");
    return kLocalError;
  }
  std::memcpy(&st.dns.server, use->ai_addr, use->ai_addrlen);
  st.dns.serverLen = use->ai_addrlen;
  int family = use->ai_family;
  freeaddrinfo(res);
  st.dns.fd = socket(family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (st.dns.fd < 0) {
    CL_DEBUG(kLevelError, "ldapdns: can't open socket: rc = %d\n", errno);
    return kLocalError;
  }
  st.dns.tcp = tcp;
  st.dns.transport = transport;
  if (!tcp) {
    // The wildcard address and a port the kernel picks at random.
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(family);
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (bind(st.dns.fd, reinterpret_cast<sockaddr *>(&any), len) != 0) {
      CL_DEBUG(kLevelError, "ldapdns: can't bind socket: rc = %d\n", errno);
      close_dns_connection(st);
      return kConnectError;
    }
    return 0;
  }
  setnonblocking(st, true);
  Deadline d(st.timeout);
  if (connect(st.dns.fd, reinterpret_cast<sockaddr *>(&st.dns.server), st.dns.serverLen) != 0) {
    if (errno != EINPROGRESS || st.timeout <= 0) {
      CL_DEBUG(kLevelError, "ldapdns: can't connect to server: rc = %d\n", errno);
      close_dns_connection(st);
      return kConnectError;
    }
    if (waitFor(st.dns.fd, POLLOUT, d) <= 0) {
      CL_DEBUG(kLevelError, "ldapdns: connection has time out\n");
      close_dns_connection(st);
      return kConnectError;
    }
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(st.dns.fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0) {
      CL_DEBUG(kLevelError, "ldapdns: can't get peer name: rc = %d\n", errno);
      close_dns_connection(st);
      return kConnectError;
    }
  }
  setnonblocking(st, false);
  return 0;
}

void close_dns_connection(LocateState &st) {
  if (st.dns.fd >= 0)
    close(st.dns.fd);
  st.dns.fd = -1;
}

int sendQuery(LocateState &st, uint16_t type, const std::string &name) {
  if (type != kTypeSrv && type != kTypeTxt && type != kTypeCname)
    return kInvalidData;
  uint16_t id;
  randomBytes(&id, sizeof id);
  Packer p;
  if (st.dns.tcp)
    p.packShort(0); // the length, filled in below
  p.packShort(id);
  p.packShort(0x0100);
  p.packShort(1);
  p.packShort(0);
  p.packShort(0);
  p.packShort(0);
  if (int rc = p.packDomain(name))
    return rc;
  p.packShort(type);
  p.packShort(1);
  if (st.dns.tcp) {
    size_t len = p.out.size() - 2;
    p.out[0] = static_cast<unsigned char>(len >> 8);
    p.out[1] = static_cast<unsigned char>(len);
  }
  st.dns.id = id;
  st.dns.qtype = type;
  st.dns.qname = withoutDot(name);
  ssize_t sent;
  do {
    sent = st.dns.tcp ? send(st.dns.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL)
                      : sendto(st.dns.fd, p.out.data(), p.out.size(), 0,
                               reinterpret_cast<sockaddr *>(&st.dns.server), st.dns.serverLen);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(p.out.size())) {
    CL_DEBUG(kLevelError, "ldapdns: unable to send query: rc = %d\n", sent < 0 ? errno : 0);
    return kConnectError;
  }
  return 0;
}

int acceptResponse(LocateState &st, const unsigned char *msg, size_t len) {
  Unpacker u(msg, len);
  unsigned id, flags, qd, an;
  if (u.unpackShort(&id) || u.unpackShort(&flags) || u.unpackShort(&qd) || u.unpackShort(&an) ||
      u.skipBytes(4))
    return 1;
  if (id != st.dns.id || !(flags & kFlagResponse) || qd != 1)
    return 1;
  std::string qname;
  unsigned qtype, qclass;
  if (u.unpackDomain(&qname) || u.unpackShort(&qtype) || u.unpackShort(&qclass))
    return 1;
  if (qtype != st.dns.qtype || qclass != 1 || strcasecmp(qname.c_str(), st.dns.qname.c_str()) != 0)
    return 1;
  st.dns.rcode = static_cast<int>(flags & 0xF);
  if (st.dns.rcode != 0) {
    CL_DEBUG(kLevelTrace, "ldapdns: DNS response code = %d\n", st.dns.rcode);
    return kDnsErrorAnswer;
  }
  if (flags & kFlagTruncated) {
    CL_DEBUG(kLevelTrace, "ldapdns: message has been truncated\n");
    if (st.dns.transport == LDAP_LOCATE_UDP_THEN_TCP)
      return kTruncated;
    ++st.truncated;
  }
  st.dns.msg.assign(msg, msg + len);
  st.dns.answerCount = an;
  st.dns.answers = u.pos;
  return 0;
}

int recvResponse(LocateState &st) {
  Deadline d(st.timeout);
  while (true) {
    std::vector<unsigned char> buf;
    if (st.dns.tcp) {
      unsigned char lb[2];
      int rc = readFull(st, lb, 2, d);
      if (rc == kConnectError)
        return rc;
      size_t len = rc == 0 ? (size_t(lb[0]) << 8 | lb[1]) : 0;
      if (len == 0)
        return kInvalidData;
      buf.resize(len);
      rc = readFull(st, buf.data(), len, d);
      if (rc == 1)
        return kInvalidData;
      if (rc != 0)
        return rc;
    } else {
      int w = waitFor(st.dns.fd, POLLIN, d);
      if (w == 0) {
        CL_DEBUG(kLevelError, "ldapdns: connection has timed out\n");
        return kConnectError;
      }
      buf.resize(kUdpMax);
      sockaddr_storage from{};
      socklen_t flen = sizeof from;
      ssize_t got = w > 0 ? recvfrom(st.dns.fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &flen)
                          : -1;
      if (got < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (got < 0) {
        CL_DEBUG(kLevelError, "ldapdns: error receiving response: rc = %d\n", errno);
        return kConnectError;
      }
      buf.resize(static_cast<size_t>(got));
      if (!sameAddress(from, st.dns.server)) {
        CL_DEBUG(kLevelTrace, "ldapdns: Oops, wrong packet\n");
        continue;
      }
    }
    int rc = acceptResponse(st, buf.data(), buf.size());
    if (rc != 1)
      return rc;
    CL_DEBUG(kLevelTrace, "ldapdns: Oops, wrong packet\n");
  }
}

int retrieve(LocateState &st, const char *nameserver, int transport) {
  freeList(st.found);
  if (st.dns.fd < 0)
    if (int rc = connect_to_nameserver(st, nameserver, transport))
      return rc;
  int rc = 0;
  bool answered = false;
  for (uint16_t type : {kTypeSrv, kTypeTxt, kTypeCname}) {
    // A name server may refuse one type and know another (it answers
    // names of its own zone data and refuses to go further), so an error
    // answer only ends the look-up when every type got one.
    if ((rc = sendQuery(st, type, st.queryName)) == 0 && (rc = recvResponse(st)) == 0)
      rc = parseResponse(st, nullptr, type);
    if (rc == kDnsErrorAnswer)
      continue;
    if (rc != 0) {
      freeList(st.found);
      return rc;
    }
    answered = true;
    if (!st.found.empty())
      break;
  }
  if (!answered)
    return kDnsErrorAnswer;
  if (st.found.empty()) {
    CL_DEBUG(kLevelTrace, "ldapdns: no LDAP servers found\n");
    return kNoServers;
  }
  for (LDAPServerEntry *e = st.found.head; e;) {
    LDAPServerEntry *next = e->next;
    CL_DEBUG(kLevelTrace, "ldapdns: requesting host information for %s\n", e->host);
    rc = sendQuery(st, kTypeTxt, e->host);
    if (rc == 0)
      rc = recvResponse(st);
    if (rc == 0)
      rc = parseResponse(st, e, kTypeTxt) == kNoMemory ? kNoMemory : 0;
    if (rc != 0 && rc != kDnsErrorAnswer) {
      freeList(st.found);
      return rc;
    }
    if (e->port == 0)
      e->port = 389;
    if (!filterCmp(st.dnFilter, e->suffix)) {
      CL_DEBUG(kLevelTrace, "ldapdns: non-matching suffix, removing %s from list\n", e->host);
      unlinkEntry(st.found, e);
      freeEntry(e);
    }
    e = next;
  }
  redistributeLoad(st);
  appendDomainList(st);
  return 0;
}

} // namespace dirclient::locate
