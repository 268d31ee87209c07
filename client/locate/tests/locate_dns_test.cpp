// Server location against a real name server: dnsmasq with a test zone in
// a private network namespace, the resolver configuration bind-mounted in
// a private mount namespace. SRV, locator TXT and CNAME records, host
// descriptions, the DN filter, TCP after truncated UDP answers, discovery
// of name servers and domains, the cache file before DNS, the e-network
// domain, sessions opened on (and a bind to) located servers, and forged
// answers dropped.
#include "client/include/ldap_bind.h"
#include "client/include/ldap_locate.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_userinfo.h"
#include "tests/support/dns_peer.h"
#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"
#include "tests/support/peer_skip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> testZone() {
  std::vector<std::string> z = {
      // example.com: SRV records (under the underscore names only), with
      // a locator TXT record beside them that must not be used.
      "--srv-host=_ldap._tcp.example.com,ds1.example.com,389,10,60",
      "--srv-host=_ldap._tcp.example.com,ds2.example.com,1389,10,40",
      "--srv-host=_ldap._tcp.example.com,ds0.example.com,636,0,0",
      "--txt-record=_ldap._tcp.example.com,0 0 389 decoy",
      "--txt-record=ds1.example.com,service: ldap://ds1.example.com/o=acme,ldaptype: master,"
      "ldapvendor: Acme Directory,ldapinfo: first floor",
      "--txt-record=ds2.example.com,service: ldap://ds2.example.com:1389/o=other,ldaptype: replica",
      "--txt-record=ds0.example.com,service: ldaps://ds0.example.com/o=acme",
      // With an e-network domain.
      "--srv-host=_ldap.corp._tcp.example.com,corp1.example.com,389,0,0",
      // example.org: locator TXT records, one string and four strings.
      "--txt-record=ldap.tcp.example.org,5 0 389 ldap1",
      "--txt-record=ldap.tcp.example.org,1,0,3389,ldap2.example.net.",
      // example.net: a CNAME, whose target describes itself.
      "--cname=ldap.tcp.example.net,dsc.example.net",
      "--host-record=dsc.example.net,127.0.0.9",
      "--txt-record=dsc.example.net,service: ldaps://dsc.example.net:1636/o=acme",
  };
  // big.example: more SRV records than a 512-byte answer holds.
  for (int i = 1; i <= 40; ++i)
    z.push_back("--srv-host=_ldap._tcp.big.example,server" + std::to_string(i) +
                ".big.example,389,0,1");
  return z;
}

const char *kLoopback[] = {"127.0.0.1", nullptr};

struct Located {
  int rc = -100;
  std::vector<LDAPServerEntry> entries; // texts point into `list`
  LDAPServerEntry *list = nullptr;
  ~Located() { ldap_server_free_list(list); }
  std::vector<std::string> hosts() const {
    std::vector<std::string> h;
    for (auto &e : entries)
      h.push_back(e.host);
    return h;
  }
  const LDAPServerEntry *find(const std::string &host) const {
    for (auto &e : entries)
      if (host == e.host)
        return &e;
    return nullptr;
  }
};

void locate(LDAPLocateRequest &req, Located &out) {
  out.rc = ldap_server_locate(&req, &out.list);
  for (LDAPServerEntry *e = out.list; e; e = e->next)
    out.entries.push_back(*e);
}

LDAPLocateRequest dnsRequest(const char **domains, int transport = LDAP_LOCATE_UDP_THEN_TCP) {
  LDAPLocateRequest r{};
  r.source = LDAP_LOCATE_DNS;
  r.nameserver_list = kLoopback;
  r.domain_list = domains;
  r.transport = transport;
  r.timeout = 5 * wevtest::timeScale(); // seconds the test's name server has to answer
  r.enetwork_domain = "";
  return r;
}

// Points the resolver configuration at a file of these contents.
void useResolvConf(const std::string &text) {
  std::string dir = wevtest::makeTempDir("wev-resolv");
  std::string file = dir + "/resolv.conf";
  std::ofstream(file) << text;
  ASSERT_EQ(0, mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr))
      << std::strerror(errno);
}

// Runs the body in a sandbox with its own network and the test zone
// served on 127.0.0.1:53. /root is emptied, so that no user-information
// file of the machine's gives an e-network domain.
void withZone(const std::function<void()> &body) {
  if (!wevtest::DnsPeer::available())
    WEV_SKIP_PEER_ABSENT("dnsmasq");
  wevtest::Sandbox box;
  box.privateNet = true;
  box.empty = {"/root"};
  box.run([&] {
    wevtest::DnsPeer dns;
    std::string why;
    ASSERT_TRUE(dns.start(testZone(), &why)) << why;
    body();
  });
}

TEST(ServerLocate, FindsSrvServersWithTheirHostDescriptions) {
  withZone([] {
    const char *domains[] = {"example.com", nullptr};
    LDAPLocateRequest req = dnsRequest(domains);
    Located all;
    locate(req, all);
    ASSERT_EQ(0, all.rc);
    // Priority 0 first; the SRV records win over the locator TXT record.
    ASSERT_EQ(3u, all.entries.size());
    EXPECT_STREQ("ds0.example.com", all.entries[0].host);
    std::set<std::string> rest = {all.entries[1].host, all.entries[2].host};
    EXPECT_EQ((std::set<std::string>{"ds1.example.com", "ds2.example.com"}), rest);

    const LDAPServerEntry *ds0 = all.find("ds0.example.com");
    EXPECT_EQ(636, ds0->port);
    EXPECT_EQ(2, ds0->sec_flag);
    EXPECT_STREQ("o=acme", ds0->suffix);
    const LDAPServerEntry *ds1 = all.find("ds1.example.com");
    EXPECT_EQ(389, ds1->port);
    EXPECT_EQ(1, ds1->sec_flag);
    EXPECT_EQ(1, ds1->replica);
    EXPECT_EQ(10, ds1->priority);
    EXPECT_EQ(60, ds1->weight);
    EXPECT_STREQ("Acme Directory", ds1->vendor);
    EXPECT_STREQ("first floor", ds1->info);
    EXPECT_STREQ("_ldap", ds1->service); // the second attempt found it
    EXPECT_STREQ("example.com", ds1->domain);
    const LDAPServerEntry *ds2 = all.find("ds2.example.com");
    EXPECT_EQ(1389, ds2->port); // the SRV port stays
    EXPECT_EQ(2, ds2->replica);
    EXPECT_STREQ("o=other", ds2->suffix);

    req.dn_filter = "ou=people,o=acme";
    Located none;
    locate(req, none);
    EXPECT_EQ(LDAP_DNS_NO_SERVERS, none.rc);
    req.dn_filter = "O=ACME";
    Located acme;
    locate(req, acme);
    ASSERT_EQ(0, acme.rc);
    EXPECT_EQ((std::vector<std::string>{"ds0.example.com", "ds1.example.com"}), acme.hosts());
  });
}

TEST(ServerLocate, ReadsLocatorTxtAndCnameRecords) {
  withZone([] {
    const char *domains[] = {"example.org", "example.net", "nowhere.example", nullptr};
    LDAPLocateRequest req = dnsRequest(domains, LDAP_LOCATE_UDP_ONLY);
    Located l;
    locate(req, l);
    ASSERT_EQ(0, l.rc);
    EXPECT_EQ((std::vector<std::string>{"ldap2.example.net", "ldap1.example.org", "dsc.example.net"}),
              l.hosts());
    EXPECT_EQ(3389, l.entries[0].port);
    EXPECT_EQ(1, l.entries[0].priority);
    EXPECT_EQ(389, l.entries[1].port); // no description: the default port
    EXPECT_EQ(0, l.entries[1].sec_flag);
    EXPECT_STREQ("ldap", l.entries[1].service);
    EXPECT_STREQ("example.org", l.entries[1].domain);
    const LDAPServerEntry &c = l.entries[2];
    EXPECT_EQ(1636, c.port);
    EXPECT_EQ(2, c.sec_flag);
    EXPECT_STREQ("o=acme", c.suffix);
    EXPECT_STREQ("example.net", c.domain);
  });
}

TEST(ServerLocate, RepeatsTruncatedAnswersOverTcp) {
  withZone([] {
    const char *domains[] = {"big.example", nullptr};
    struct {
      int transport;
      int rc;
      bool all;
    } cases[] = {
        {LDAP_LOCATE_UDP_THEN_TCP, 0, true},
        {LDAP_LOCATE_UDP_ONLY, LDAP_DNS_TRUNCATED, false}, // the part that fitted
        {LDAP_LOCATE_TCP_ONLY, 0, true},
    };
    for (auto &c : cases) {
      LDAPLocateRequest req = dnsRequest(domains, c.transport);
      Located l;
      locate(req, l);
      EXPECT_EQ(c.rc, l.rc) << c.transport;
      if (c.all) {
        EXPECT_EQ(40u, l.entries.size()) << c.transport;
      } else {
        EXPECT_GT(l.entries.size(), 0u);
        EXPECT_LT(l.entries.size(), 40u);
      }
      std::vector<std::string> h = l.hosts();
      std::set<std::string> distinct(h.begin(), h.end());
      EXPECT_EQ(l.entries.size(), distinct.size());
    }
  });
}

TEST(ServerLocate, DiscoversNameServersAndDomains) {
  withZone([] {
    LDAPLocateRequest req{};
    req.source = LDAP_LOCATE_DNS;
    req.timeout = 5 * wevtest::timeScale();
    req.enetwork_domain = "";
    // The last domain or search line wins.
    useResolvConf("# test\nnameserver 127.0.0.1\ndomain example.net\nsearch example.org "
                  "example.com\n");
    Located l;
    locate(req, l);
    ASSERT_EQ(0, l.rc);
    // Only the "ldap" attempt is made: it found servers (under example.org).
    EXPECT_EQ((std::vector<std::string>{"ldap2.example.net", "ldap1.example.org"}), l.hosts());

    // LOCALDOMAIN is the one domain, taken whole.
    setenv("LOCALDOMAIN", "example.com", 1);
    Located env;
    locate(req, env);
    ASSERT_EQ(0, env.rc);
    EXPECT_STREQ("example.com", env.entries.at(0).domain);
    // (A name with a blank is no query name: nothing is sent.)
    setenv("LOCALDOMAIN", "example.org example.com", 1);
    Located whole;
    locate(req, whole);
    EXPECT_EQ(LDAP_DNS_INVALID_DATA, whole.rc);
    unsetenv("LOCALDOMAIN");

    // No domain line, no dot in the host name: no domain to search.
    useResolvConf("nameserver 127.0.0.1\n");
    ASSERT_EQ(0, unshare(CLONE_NEWUTS));
    ASSERT_EQ(0, sethostname("alpha", 5));
    Located nodomain;
    locate(req, nodomain);
    EXPECT_EQ(LDAP_DNS_RESOLV_ERROR, nodomain.rc);
    ASSERT_EQ(0, sethostname("alpha.example.org", 17));
    Located fromHost;
    locate(req, fromHost);
    EXPECT_EQ(0, fromHost.rc);
    EXPECT_EQ(2u, fromHost.entries.size());

    // Without any name server line there is nobody to ask.
    useResolvConf("search example.org\n");
    Located noserver;
    locate(req, noserver);
    EXPECT_EQ(LDAP_DNS_RESOLV_ERROR, noserver.rc);
  });
}

TEST(ServerLocate, UsesTheCacheFileBeforeDns) {
  withZone([] {
    std::string cache = wevtest::makeTempDir("wev-cache") + "/sub/servers.conf";
    const char *com[] = {"example.com", nullptr};
    LDAPLocateRequest req = dnsRequest(com);
    Located found;
    locate(req, found);
    ASSERT_EQ(0, found.rc);
    // Mark the entries so that their origin shows.
    for (LDAPServerEntry *e = found.list; e; e = e->next) {
      std::string h = std::string("cached-") + e->host;
      free(e->host);
      e->host = strdup(h.c_str());
    }
    ASSERT_EQ(0, ldap_server_conf_save(cache.c_str(), 3600, found.list));

    req.source = LDAP_LOCATE_CONF_FILE;
    req.config_path = cache.c_str();
    Located fromFile;
    locate(req, fromFile);
    ASSERT_EQ(0, fromFile.rc);
    ASSERT_EQ(3u, fromFile.entries.size());
    EXPECT_STREQ("cached-ds0.example.com", fromFile.entries[0].host);
    const LDAPServerEntry *ds1 = fromFile.find("cached-ds1.example.com");
    ASSERT_NE(nullptr, ds1);
    EXPECT_STREQ("Acme Directory", ds1->vendor);
    EXPECT_EQ(60, ds1->weight);

    // Cache first, DNS for what the cache does not have.
    const char *both[] = {"example.org", "example.com", nullptr};
    req.source = LDAP_LOCATE_DEFAULT;
    req.domain_list = both;
    req.service_key = "_ldap";
    req.protocol = "_tcp";
    Located mixed;
    locate(req, mixed);
    ASSERT_EQ(0, mixed.rc);
    EXPECT_EQ(3u, mixed.entries.size());
    for (auto &e : mixed.entries)
      EXPECT_EQ(0, std::strncmp(e.host, "cached-", 7)) << e.host;

    // The file only: a domain it does not list finds nothing.
    const char *org[] = {"example.org", nullptr};
    req.source = LDAP_LOCATE_CONF_FILE;
    req.domain_list = org;
    Located missing;
    locate(req, missing);
    EXPECT_EQ(LDAP_DNS_NO_SERVERS, missing.rc);
    req.config_path = "/nonexistent/servers.conf";
    Located nofile;
    locate(req, nofile);
    EXPECT_EQ(LDAP_DNS_CONF_FILE_ERROR, nofile.rc);
  });
}

TEST(ServerLocate, AddsTheENetworkDomainOfTheUserFile) {
  withZone([] {
    ASSERT_EQ(0, ldap_enetwork_domain_set("corp", nullptr)); // ~/ldap_user_info
    const char *com[] = {"example.com", nullptr};
    LDAPLocateRequest req = dnsRequest(com);
    req.enetwork_domain = nullptr;
    Located l;
    locate(req, l);
    ASSERT_EQ(0, l.rc);
    EXPECT_EQ((std::vector<std::string>{"corp1.example.com"}), l.hosts());
    EXPECT_STREQ("_ldap.corp", l.entries[0].service);

    // Nothing under the e-network domain: the plain service name.
    const char *org[] = {"example.org", nullptr};
    req.domain_list = org;
    Located plain;
    locate(req, plain);
    ASSERT_EQ(0, plain.rc);
    EXPECT_STREQ("ldap", plain.entries.at(0).service);
    // The request's own e-network domain gets no second try.
    req.enetwork_domain = "corp";
    Located own;
    locate(req, own);
    EXPECT_EQ(LDAP_DNS_NO_SERVERS, own.rc);
  });
}

TEST(ServerLocate, OpensSessionsOnLocatedServers) {
  withZone([] {
    useResolvConf("nameserver 127.0.0.1\nsearch example.com\n");
    LDAPLocateRequest req{};
    req.source = LDAP_LOCATE_DNS;
    req.dn_filter = "o=acme";
    char *plain = auto_server_locate(&req, 0);
    ASSERT_NE(nullptr, plain);
    EXPECT_STREQ("ds1.example.com:389", plain);
    free(plain);
    char *secure = auto_server_locate(&req, 1);
    ASSERT_NE(nullptr, secure);
    EXPECT_STREQ("ds0.example.com:636", secure);
    free(secure);

    struct {
      const char *url;
      const char *hosts;
    } cases[] = {
        {"ldap:///o=acme", "ds1.example.com:389"},
        {"LDAPS:///o=acme", "ds0.example.com:636"},
    };
    for (auto &c : cases) {
      LDAP *ld = ldap_init(c.url, 0);
      ASSERT_NE(nullptr, ld) << c.url;
      char *host = nullptr;
      ASSERT_EQ(0, ldap_get_option(ld, LDAP_OPT_HOST_NAME, &host));
      EXPECT_STREQ(c.hosts, host) << c.url;
      ldap_memfree(host);
      ldap_unbind(ld);
    }
    // Nothing to locate: no session.
    EXPECT_EQ(nullptr, ldap_init("ldap:///o=nobody", 0));
  });
}

TEST(ServerLocate, BindsToALocatedServer) {
  if (!wevtest::DnsPeer::available())
    WEV_SKIP_PEER_ABSENT("dnsmasq");
  wevtest::Sandbox box;
  box.privateNet = true;
  box.empty = {"/root"};
  box.run([] {
    // A suffix without commas: the zone's text options split at them.
    wevtest::SlapdPeer::Options opt;
    opt.suffix = "o=live";
    opt.rootDn = "cn=admin,o=live";
    wevtest::SlapdPeer slapd(opt);
    ASSERT_TRUE(slapd.ok()) << slapd.error();
    std::string port = std::to_string(slapd.port());
    std::vector<std::string> zone = testZone();
    zone.push_back("--srv-host=_ldap._tcp.live.example,dir.live.example," + port + ",0,0");
    zone.push_back("--txt-record=dir.live.example,service: ldap://dir.live.example:" + port +
                   "/o=live");
    zone.push_back("--host-record=dir.live.example,127.0.0.1");
    wevtest::DnsPeer dns;
    std::string why;
    ASSERT_TRUE(dns.start(zone, &why)) << why;
    useResolvConf("nameserver 127.0.0.1\nsearch live.example\n");
    LDAP *ld = ldap_init("ldap:///o=live", 0);
    ASSERT_NE(nullptr, ld);
    char *host = nullptr;
    ASSERT_EQ(0, ldap_get_option(ld, LDAP_OPT_HOST_NAME, &host));
    EXPECT_EQ("dir.live.example:" + port, std::string(host));
    ldap_memfree(host);
    EXPECT_EQ(0, ldap_simple_bind_s(ld, "cn=admin,o=live", "secret"));
    ldap_unbind(ld);
  });
}

// A name server of the test's own that answers every locator query first
// with forged answers (another identifier, another name, another type),
// then with the right one.
void forgingServer(int fd, std::atomic<bool> *stop, std::vector<unsigned> *ids) {
  while (!*stop) {
    unsigned char q[512];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n < 17)
      continue;
    unsigned id = unsigned(q[0]) << 8 | q[1];
    ids->push_back(id);
    size_t qend = 12;
    while (qend < size_t(n) && q[qend])
      qend += q[qend] + 1;
    unsigned qtype = unsigned(q[qend + 1]) << 8 | q[qend + 2];
    std::string question(reinterpret_cast<char *>(q + 12), qend + 5 - 12);
    auto answer = [&](unsigned aid, const std::string &qsec, unsigned rcode, const char *target) {
      std::string m;
      auto s16 = [&](unsigned v) {
        m += char(v >> 8);
        m += char(v & 0xFF);
      };
      s16(aid);
      s16(0x8180 | rcode);
      s16(1);
      s16(target ? 1 : 0);
      s16(0);
      s16(0);
      m += qsec;
      if (target) {
        s16(0xC00C);
        s16(33);
        s16(1);
        s16(0);
        s16(60);
        std::string t;
        for (const char *p = target; *p;) {
          const char *dot = std::strchr(p, '.');
          size_t len = dot ? size_t(dot - p) : std::strlen(p);
          t += char(len);
          t.append(p, len);
          p += len + (dot ? 1 : 0);
        }
        t += '\0';
        s16(6 + t.size());
        s16(0);
        s16(0);
        s16(389);
        m += t;
      }
      sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&from), flen);
    };
    if (qtype != 33) {
      answer(id, question, 3, nullptr); // no such name
      continue;
    }
    std::string otherName = question;
    otherName[1] = 'x';
    std::string otherType = question;
    otherType[otherType.size() - 3] = 16;
    answer(id ^ 1, question, 0, "evil1.example.com");
    answer(id, otherName, 0, "evil2.example.com");
    answer(id, otherType, 0, "evil3.example.com");
    answer(id, question, 0, "good.example.com");
  }
}

TEST(ServerLocate, DropsAnswersThatDoNotMatchTheQuestion) {
  wevtest::Sandbox box;
  box.privateNet = true;
  box.empty = {"/root"};
  box.run([] {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<bool> stop{false};
    std::vector<unsigned> ids;
    std::thread server(forgingServer, fd, &stop, &ids);
    const char *domains[] = {"example.com", nullptr};
    LDAPLocateRequest req = dnsRequest(domains, LDAP_LOCATE_UDP_ONLY);
    req.service_key = "_ldap";
    req.protocol = "_tcp";
    Located l;
    locate(req, l);
    stop = true;
    server.join();
    close(fd);
    ASSERT_EQ(0, l.rc);
    EXPECT_EQ((std::vector<std::string>{"good.example.com"}), l.hosts());
    // Identifiers are not a counter from 0.
    ASSERT_EQ(2u, ids.size());
    EXPECT_FALSE(ids[0] == 0 && ids[1] == 1);
  });
}

} // namespace
