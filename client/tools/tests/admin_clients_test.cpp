// The administration daemon's clients against adminsvcd run in a sandbox
// with an instance of its own: xoprequest's user type for the primary
// administrator and a member of the administration group, servctl and
// tracecmd with the daemon's present answers (the server control it
// serves: its own stop; the others and trace control refused), plain, over
// StartTLS and over SSL with a key file, and a refused password.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/slapd_fixture.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

using slapdtest::Variation;
using xoptest::Outcome;

class AdminClients : public slapdtest::SlapdFixture {
 public:
  void stopDaemon() {
    if (!daemonAlive()) return;
    kill(daemon, SIGTERM);
    wevtest::waitFor([&] { return !daemonAlive(); });
  }

 protected:
  // The sample configuration with the daemon's ports, an administration
  // group member cn=m1 (password pw1) and what the test adds.
  void writeAdmin(Variation v) {
    const std::string etc = home + "/etc";
    char* sync = nullptr;
    ASSERT_EQ(createKeyStashFiles((etc + "/orvslapdcfg.ksf").c_str(), (etc + "/orvslapddir.ksf").c_str(),
                                  "seed-for-the-admin-clients", &sync),
              0);
    v.add.push_back({"cn=Configuration", {{"orv-slapdCryptoSync", {sync}}, {"orv-slapdAdminGroupEnabled", {"TRUE"}}}});
    free(sync);
    extraEnv = {{"NLSPATH", WEV_TEST_NLSPATH}, {"LANG", "C.UTF-8"}};
    port = wevtest::freeLoopbackPort();
    securePort = wevtest::freeLoopbackPort();
    v.extra.push_back({"cn=Admin, cn=Configuration",
                       {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                        {"cn", {"Admin"}},
                        {"orv-slapdPort", {std::to_string(port)}},
                        {"orv-slapdSecurePort", {std::to_string(securePort)}}}});
    v.extra.push_back(
        {"cn=AdminGroup, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"AdminGroup"}}}});
    v.extra.push_back({"cn=m1, cn=AdminGroup, cn=Configuration",
                       {{"objectclass", {"top", "orv-slapdAdminGroupMember"}},
                        {"cn", {"m1"}},
                        {"orv-slapdAdminDN", {"cn=m1"}},
                        {"orv-slapdAdminPW", {"pw1"}}}});
    writeConfig(v);
    ASSERT_EQ(wevtest::runCommand("chown -R " + std::string(slapdtest::kInstance) + ": " + dir + " 2>/dev/null || true"),
              0);
  }
  // Starts the daemon (its parent returns once it listens), with the
  // build's tracectl in its installation, which the trace facility
  // requests run as the instance's owner (the trace buffer is the
  // sandbox's own).
  void startDaemon() {
    ASSERT_EQ(wevtest::runCommand("chmod 0711 " + kit.home() + " && mkdir -p " + kit.home() + "/bin && ln -sf "
                                  WEV_TRACECTL " " + kit.home() + "/bin/tracectl"),
              0);
    pid_t pid = launch({"-I", slapdtest::kInstance}, "adm", WEV_ADMINSVCD);
    ASSERT_EQ(waitExit(pid, 60), 0) << log("adm.err");
    std::ifstream(home + "/tmp/adminsvcd.pid") >> daemon;
    ASSERT_GT(daemon, 0);
  }
  bool daemonAlive() const { return daemon > 0 && kill(daemon, 0) == 0; }
  Outcome tool(const char* program, const std::vector<std::string>& args) {
    return xoptest::runTool(dir, args, "", "", program);
  }

  void SetUp() override {
    slapdtest::SlapdFixture::SetUp();
    privateIpc = true;
  }

  wevtest::CryptoKitHome kit;
  int port = 0, securePort = 0;
  int daemon = 0;
};

TEST_F(AdminClients, PlainConnections) {
  sandboxed([&] {
    writeAdmin({});
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    struct Stop {
      AdminClients* t;
      ~Stop() { t->stopDaemon(); }
    } stop{this};
    const std::vector<std::string> at = {"-h", "127.0.0.1", "-p", std::to_string(port)};
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> a = at;
      a.insert(a.end(), more.begin(), more.end());
      return a;
    };

    // The user type of the primary administrator and of a group member.
    Outcome o = tool(WEV_XOPREQUEST, with({"-D", "cn=root", "-w", "secret", "-op", "getusertype"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("User    : root_administrator"), std::string::npos) << o.out;
    o = tool(WEV_XOPREQUEST, with({"-D", "cn=m1", "-w", "pw1", "-op", "getusertype"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("User    : admin_group_member"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Role(s) : "), std::string::npos) << o.out;
    o = tool(WEV_XOPREQUEST, with({"-D", "cn=m1", "-w", "wrong", "-op", "getusertype"}));
    EXPECT_EQ(o.status, 49) << o.err;

    // No server runs in this sandbox: a stop has nothing to do, the status
    // says so, a start finds no instance to run; the trace facility answers.
    o = tool(WEV_XOPREQUEST, with({"-D", "cn=root", "-w", "secret", "-op", "stopserver"}));
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const std::vector<std::string> root = {"-D", "cn=root", "-w", "secret"};
    auto servctl = [&](std::vector<std::string> more) {
      std::vector<std::string> a = with(root);
      a.insert(a.end(), more.begin(), more.end());
      return tool(WEV_SERVCTL, a);
    };
    o = servctl({"status"});
    EXPECT_EQ(o.err, "orvslapd process is not running.\n");
    EXPECT_EQ(o.status, 0);
    o = servctl({"statusreturn"});
    EXPECT_EQ(o.status, 2);
    o = servctl({"start", "--", "-a"});
    EXPECT_NE(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("Operation failed: rc="), std::string::npos) << o.err;
    o = tool(WEV_SERVCTL, with({"-D", "cn=root", "-w", "nope", "status"}));
    EXPECT_EQ(o.err, "Invalid credentials.\n");
    EXPECT_EQ(o.status, 49);
    // The trace facility through the daemon: what tracectl does not carry
    // out (an answer about a trace that is off, a second dump to the
    // default file, which the first made) is a failure, whatever the
    // daemon's answer to the operation.
    auto trace = [&](const char* option) {
      return tool(WEV_TRACECMD,
                  {"-h", "127.0.0.1", "-a", std::to_string(port), "-D", "cn=root", "-w", "secret", "-l", option});
    };
    const std::string failed = "Extended operation for trace facility request failed.\nTrace facility operation returned ";
    o = trace("info");
    EXPECT_EQ(o.status, 80) << o.out << o.err;
    EXPECT_NE(o.err.find(failed + "1\nTrace is off."), std::string::npos) << o.err;
    for (const char* done : {"on", "dump"}) {
      o = trace(done);
      EXPECT_EQ(o.status, 0) << done << ": " << o.out << o.err;
      EXPECT_NE(o.out.find("Extended operation for trace facility request succeeded.\nTrace facility operation "
                           "returned 0\n"),
                std::string::npos)
          << done << ": " << o.out;
    }
    o = trace("dump");
    EXPECT_EQ(o.status, 80) << o.out << o.err;
    EXPECT_NE(o.err.find(failed), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("succeeded"), std::string::npos) << o.out;
    EXPECT_EQ(trace("off").status, 0);
    // Anonymously the daemon refuses the bind itself.
    o = tool(WEV_TRACECMD, {"-h", "127.0.0.1", "-a", std::to_string(port), "-l", "info"});
    EXPECT_EQ(o.status, 49) << o.err;

    // The daemon's own stop: no answer, the daemon gone.
    ASSERT_TRUE(daemonAlive());
    o = servctl({"admstop"});
    EXPECT_EQ(o.err, "Admin stop operation succeeded\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(wevtest::waitFor([&] { return !daemonAlive(); }));
  });
}

TEST_F(AdminClients, SecureConnections) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  const std::string kdb = pki.dir() + "/server.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()},
                                                 {"Test CA", pki.caCert(), ""}}));
  const std::string clientKdb = pki.dir() + "/client.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(clientKdb, "client-pw", {{"Test CA", pki.caCert(), ""}})) << pki.error();
  ASSERT_EQ(wevtest::runCommand("chmod -R a+rX " + pki.dir()), 0);
  Variation v;
  v.extra.push_back({"cn=SSL, cn=Configuration",
                     {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                      {"cn", {"SSL"}},
                      {"orv-slapdSecurity", {"ssltls"}},
                      {"orv-slapdSslKeyDatabase", {kdb}},
                      {"orv-slapdSslKeyDatabasePW", {"kdbpw"}},
                      {"orv-slapdSslCertificate", {"server"}}}});
  sandboxed([&] {
    writeAdmin(v);
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    struct Stop {
      AdminClients* t;
      ~Stop() { t->stopDaemon(); }
    } stop{this};
    const std::vector<std::string> keys = {"-K", clientKdb, "-P", "client-pw", "-D", "cn=root", "-w", "secret"};
    auto servctl = [&](std::vector<std::string> args) {
      args.insert(args.begin(), keys.begin(), keys.end());
      return tool(WEV_SERVCTL, args);
    };
    // A key file alone: SSL to the secure port.
    Outcome o = servctl({"-h", "127.0.0.1", "-p", std::to_string(securePort), "status"});
    EXPECT_EQ(o.err, "orvslapd process is not running.\n");
    EXPECT_EQ(o.status, 0);
    // SSL to the plain port fails before the bind.
    o = servctl({"-h", "127.0.0.1", "-p", std::to_string(port), "status"});
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.err.find("is not running"), std::string::npos) << o.err;
    // StartTLS on the plain port.
    o = servctl({"-Y", "-h", "127.0.0.1", "-p", std::to_string(port), "-v", "status"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "orvslapd process is not running.\n");
    EXPECT_NE(o.out.find("ldap_ssl_client_init( " + clientKdb + ", *****, 0, &failureReasonCode )\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("client-pw"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("secret"), std::string::npos) << o.out;
    // tracecmd with a key file: SSL to the daemon's secure port.
    // (The trace is off: tracectl's answer, a failure, shows the request
    // arrived.)
    o = tool(WEV_TRACECMD, {"-K", clientKdb, "-P", "client-pw", "-h", "127.0.0.1", "-a", std::to_string(securePort),
                            "-D", "cn=root", "-w", "secret", "-l", "info"});
    EXPECT_NE(o.err.find("Trace facility operation returned 1\nTrace is off."), std::string::npos) << o.err;
    // Without -p: a key file goes to 3539 over SSL, -Y to 3538 (whatever
    // answers there; only the connection's trace is looked at).
    o = servctl({"-v", "-h", "127.0.0.1", "status"});
    EXPECT_NE(o.out.find("ldap_ssl_init( 127.0.0.1, 3539, NULL )\n"), std::string::npos) << o.out;
    o = servctl({"-v", "-Y", "-h", "127.0.0.1", "status"});
    EXPECT_NE(o.out.find("ldap_init(127.0.0.1, 3538) \n"), std::string::npos) << o.out;
    o = tool(WEV_TRACECMD, {"-v", "-K", clientKdb, "-P", "client-pw", "-h", "127.0.0.1", "-l", "info"});
    EXPECT_NE(o.out.find("ldap_ssl_init( 127.0.0.1, 3539, NULL )\n"), std::string::npos) << o.out;
    // The daemon's stop over StartTLS.
    o = servctl({"-Y", "-h", "127.0.0.1", "-p", std::to_string(port), "admstop"});
    EXPECT_EQ(o.err, "Admin stop operation succeeded\n");
    EXPECT_EQ(o.status, 0);
  });
}

}  // namespace
