// orvslapd with the relational store against clients that try to hold it
// up: TLS handshakes begun and never ended, clients that send searches and
// never read the answers, and thousands of idle connections from one
// address. Each time a new client (and the administrator) is still served.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;
using namespace rawldap;

int ms(int n) { return static_cast<int>(wevtest::scaled(std::chrono::milliseconds(n)).count()); }

class SlapdDos : public SlapdStoreFixture {
 protected:
  // The configuration with the store, the plain port, the front-end
  // settings given and, with tls, ldaps on the secure port (a key database
  // for 127.0.0.1 with its stash; the clients trust dir/cert.pem).
  void configure(const Attrs& frontEnd, bool tls, const Attrs& general = {}) {
    port = wevtest::freeLoopbackPort();
    Variation v = storeConfig(db_.user());
    Attrs top = general;
    top.push_back({"orv-slapdPort", {std::to_string(port)}});
    v.add.push_back({"cn=Configuration", top});
    if (!frontEnd.empty()) v.add.push_back({"cn=Front End, cn=Configuration", frontEnd});
    if (tls) {
      securePort = wevtest::freeLoopbackPort();
      const std::string etc = home + "/etc";
      std::string out;
      ASSERT_EQ(wevtest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + dir +
                                        "/key.pem -out " + dir + "/cert.pem -subj /CN=127.0.0.1 -addext "
                                        "subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:TRUE 2>&1",
                                    &out),
                0)
          << out;
      ASSERT_EQ(wevtest::runCommand("openssl pkcs12 -export -name server -inkey " + dir + "/key.pem -in " + dir +
                                        "/cert.pem -out " + etc + "/server.p12 -passout pass:kdb-secret 2>&1",
                                    &out),
                0)
          << out;
      std::ofstream(etc + "/server.sth") << "kdb-secret\n";
      ASSERT_EQ(chmod((etc + "/server.sth").c_str(), 0600), 0);
      v.extra.push_back({"cn=SSL, cn=Configuration",
                         {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                          {"cn", {"SSL"}},
                          {"orv-slapdSecurity", {"SSLTLS"}},
                          {"orv-slapdSecurePort", {std::to_string(securePort)}},
                          {"orv-slapdSslAuth", {"ServerAuth"}},
                          {"orv-slapdSslCertificate", {"server"}},
                          {"orv-slapdSslKeyDatabase", {etc + "/server.p12"}}}});
    }
    writeConfig(v);
    // Thousands of connections would fill the trace.
    extraEnv = {{"LDAP_DEBUG", "0"}};
  }

  // A command with a time limit (and an environment): its exit status.
  int run(const std::string& command, int limitMs, std::string* out, const std::string& env = "") {
    return wevtest::runCommand(env + "timeout " + std::to_string(limitMs / 1000 + 1) + " " + command + " 2>&1", out);
  }

  // o=Example with n people of about 8 KB each.
  std::string bigDirectory(int n) {
    std::string path = dir + "/big.ldif";
    std::ofstream f(path);
    f << "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n";
    const std::string filler(1000, 'x');
    for (int i = 0; i < n; ++i) {
      f << "dn: uid=p" << i << ", o=Example\nobjectclass: top\nobjectclass: person\nobjectclass: "
        << "organizationalPerson\nobjectclass: inetOrgPerson\nuid: p" << i << "\ncn: Person " << i << "\nsn: P"
        << i << "\n";
      for (int d = 0; d < 8; ++d) f << "description: " << d << filler << "\n";
      f << "\n";
    }
    return path;
  }

  std::string url() const { return " -H ldap://127.0.0.1:" + std::to_string(port); }
  std::string ldapsUrl() const { return " -H ldaps://127.0.0.1:" + std::to_string(securePort); }
  std::string tlsEnv() const { return "LDAPTLS_CACERT=" + dir + "/cert.pem LDAPTLS_REQCERT=demand "; }

  int port = 0, securePort = 0;
};

// Clients that send a TLS record header and stop hold no thread: with two,
// then fifty such handshakes open a new ldaps client and the administrator
// over StartTLS are served at once, long before the handshakes' deadline
// (set far off here) would have freed anything.
TEST_F(SlapdDos, StalledHandshakesLeaveNewTlsClientsServed) {
  configure({{"orv-slapdWriteTimeout", {"600"}}}, true);
  if (HasFatalFailure()) return;
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on ldaps://", pid)) << log("plain.err");
    std::vector<int> stalled;
    for (int count : {2, 50}) {
      SCOPED_TRACE(count);
      while (static_cast<int>(stalled.size()) < count) {
        int fd = connect_from(securePort);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, std::string("\x16\x03\x01\x02\x00\x01", 6)));
        stalled.push_back(fd);
      }
      ASSERT_TRUE(wevtest::waitAccepted(securePort, ms(30000)));
      const int limit = ms(10000);
      std::string out;
      EXPECT_EQ(run("ldapwhoami -x" + ldapsUrl() + " -D cn=root -w secret", limit, &out, tlsEnv()), 0) << out;
      EXPECT_TRUE(contains(out, "dn:cn=root")) << out;
      out.clear();
      EXPECT_EQ(run("ldapsearch -x -ZZ -LLL" + url() + " -b '' -s base namingcontexts", limit, &out, tlsEnv()), 0)
          << out;
      // The stalled handshakes are still waiting (their deadline is far).
      for (int fd : stalled) {
        char c;
        EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), -1);
      }
    }
    for (int fd : stalled) close(fd);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

// Clients that pipeline subtree searches and never read the answers hold
// no worker: the answers wait in each connection's bounded output, and a
// probe search is answered meanwhile. A client that then reads gets every
// answer it asked for, whole.
TEST_F(SlapdDos, ClientsThatNeverReadLeaveAProbeAnswered) {
  configure({{"orv-slapdWriteTimeout", {"600"}}}, false, {{"orv-slapdWorkers", {"4"}}});
  const std::string ldif = bigDirectory(200);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd -x" + url() + " -D cn=root -w secret -f " + ldif + " > /dev/null 2>&1", &out),
              0)
        << out;
    std::string requests;
    for (int i = 0; i < 20; ++i) requests += search_request(2 + i, "o=Example", 2);
    std::vector<int> readers;
    for (int i = 0; i < 16; ++i) {
      int fd = connect_from(port, nullptr, 4096);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send_all(fd, requests));
      readers.push_back(fd);
    }
    ASSERT_TRUE(wevtest::waitAccepted(port, ms(30000)));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      out.clear();
      EXPECT_EQ(run("ldapsearch -x -LLL" + url() + " -b uid=p7,o=Example -s base uid", ms(10000), &out), 0) << out;
      EXPECT_TRUE(contains(out, "uid: p7")) << out;
    }
    // The first client reads at last: 20 searches of 201 entries each.
    std::string bytes;
    size_t off = 0;
    int entries = 0, results = 0, failed = 0;
    const double end = seconds_now() + ms(120000) / 1000.0;
    char buf[65536];
    while (results < 20 && seconds_now() < end) {
      struct pollfd p = {readers[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(readers[0], buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      Element e;
      for (size_t at = off; read_element(bytes, &off, &e); at = off) {
        for (const Answer& a : parse_answers(bytes.substr(at, off - at))) {
          if (a.op == 0x64) ++entries;
          if (a.op == 0x65) {
            ++results;
            if (a.rc != 0) ++failed;
          }
        }
      }
      bytes.erase(0, off);
      off = 0;
    }
    EXPECT_EQ(results, 20);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(entries, 20 * 201);
    for (int fd : readers) close(fd);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

// Thousands of idle connections lock no one out: one address gets only its
// share (its idlest anonymous connections make room for its new ones), past
// the reaping threshold the idlest anonymous connections of any address are
// closed, and a new client and the administrator are served either way.
TEST_F(SlapdDos, IdleConnectionsLeaveNewClientsAndTheAdministratorServed) {
  struct Case {
    const char* what;
    std::vector<const char*> sources;
    int perSource;
    const char* reapAt;  // orv-slapdAnonReapingThreshold, or none
  };
  const Case cases[] = {
      {"5000 from the clients' own address", {"127.0.0.1"}, 5000, nullptr},
      {"4800 from eight addresses, reaping past 300",
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"},
       600,
       "300"},
  };
  // Every connection is a descriptor of this process too.
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // A machine that allows fewer open files cannot hold the attack: that is
  // a failure of the set-up, said as such.
  ASSERT_TRUE(lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= 5200)
      << "the open-files hard limit is " << lim.rlim_max << "; this test needs 5,200 (raise it, e.g. ulimit -Hn)";
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? 65536 : lim.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attrs frontEnd;
    if (c.reapAt) frontEnd.push_back({"orv-slapdAnonReapingThreshold", {c.reapAt}});
    configure(frontEnd, false);
    // Each start its own log: the last one's says it listened already.
    const std::string tag = c.reapAt ? "reaping" : "share";
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, tag, WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      ASSERT_TRUE(waitFor(tag + ".err", "listening on", pid)) << log(tag + ".err");
      std::vector<int> idle;
      for (const char* source : c.sources)
        for (int i = 0; i < c.perSource; ++i) {
          int fd = connect_from(port, source);
          ASSERT_GE(fd, 0) << source << " " << i << ": " << strerror(errno);
          idle.push_back(fd);
        }
      ASSERT_TRUE(wevtest::waitAccepted(port, ms(60000)));
      const int limit = ms(10000);
      std::string out;
      EXPECT_EQ(run("ldapsearch -x -LLL" + url() + " -b '' -s base namingcontexts", limit, &out), 0) << out;
      EXPECT_TRUE(contains(out, "namingContexts: o=Example")) << out;
      out.clear();
      EXPECT_EQ(run("ldapwhoami -x" + url() + " -D cn=root -w secret", limit, &out), 0) << out;
      EXPECT_TRUE(contains(out, "dn:cn=root")) << out;
      for (int fd : idle) close(fd);
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log(tag + ".err");
    });
  }
}

}  // namespace
