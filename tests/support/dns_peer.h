// dns_peer.h - a private name server for tests: Debian's dnsmasq serving a
// small test zone from its command line (SRV, TXT, CNAME and address
// records), with no upstream servers, no hosts file and no configuration
// file, listening on 127.0.0.1 port 53.
//
// Port 53 is the machine's own, so the peer belongs inside a sandbox with
// a private network namespace (wevtest::Sandbox with privateNet), where it
// is the only name server there is:
//
//   box.privateNet = true;
//   box.run([] {
//     wevtest::DnsPeer dns;
//     ASSERT_TRUE(dns.start({"--srv-host=_ldap._tcp.example.com,ds1.example.com,389,0,10"}));
//     ...
//   });
#ifndef WEV_TESTS_SUPPORT_DNS_PEER_H
#define WEV_TESTS_SUPPORT_DNS_PEER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace wevtest {

class DnsPeer {
public:
  DnsPeer() = default;
  DnsPeer(const DnsPeer &) = delete;
  DnsPeer &operator=(const DnsPeer &) = delete;
  ~DnsPeer() { stop(); }

  // Starts dnsmasq with the zone options given and waits until it answers
  // on TCP; false (with *why) when it cannot be started.
  bool start(const std::vector<std::string> &zone, std::string *why = nullptr);
  void stop();

  static bool available();

private:
  pid_t pid_ = -1;
};

} // namespace wevtest

#endif
