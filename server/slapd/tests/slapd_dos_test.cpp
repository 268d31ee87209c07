// orvslapd with the relational store against clients that try to hold it
// up: TLS handshakes begun and never ended, clients that send searches and
// never read the answers, and thousands of idle connections from one
// address. Each time a new client (and the administrator) is still served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
  void configure(const Attrs& frontEnd, bool tls) {
    port = wevtest::freeLoopbackPort();
    Variation v = storeConfig(db_.user());
    v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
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

}  // namespace
