// pwchange against a slapd with the ppolicy overlay: each state of the
// password policy (success, too short, in history, too young, must change
// after a reset, grace logins, a locked account) with the texts the tool
// joins, and its exit code beside ldapmodify -e ppolicy doing the same
// delete and add on a twin user; the command line's refusals; and a
// referral to another host, which gets no credentials.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/ppolicy_binder.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

using xoptest::Outcome;
using xoptest::runTool;
using xoptest::slurp;

// One policy per state, beside the binder's: a minimum length (with the
// quality check that enforces it), a history and a minimum age.
std::string statePolicies() {
  using pptest::policyEntry;
  using pptest::policyUser;
  std::string ldif = policyEntry("short", "pwdMinLength: 8\npwdCheckQuality: 2\n") +
                     policyEntry("history", "pwdInHistory: 3\n") + policyEntry("young", "pwdMinAge: 3600\n");
  for (const char* twin : {"", "-lm"}) {
    ldif += policyUser(std::string("ok") + twin, "lock") + policyUser(std::string("short") + twin, "short") +
            policyUser(std::string("hist") + twin, "history") + policyUser(std::string("young") + twin, "young") +
            policyUser(std::string("locked2") + twin, "lock");
  }
  return ldif;
}

std::string dnOf(const std::string& uid) { return "uid=" + uid + ",dc=example,dc=com"; }

class PwchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wevtest::SlapdPeer::available()) WEV_SKIP_PEER_ABSENT("slapd");
    dir_ = wevtest::makeTempDir("pwchange");
  }
  void TearDown() override {
    if (!dir_.empty()) wevtest::removeTree(dir_);
  }
  Outcome pwchange(std::vector<std::string> args, const std::string& input = "") {
    return runTool(dir_, args, input, "", WEV_PWCHANGE);
  }
  // ldapmodify -e ppolicy doing the tool's delete and add: its exit code.
  int ldapmodify(const std::string& url, const std::string& dn, const std::string& pw, const std::string& newPw) {
    std::ofstream(dir_ + "/change.ldif") << "dn: " << dn << "\nchangetype: modify\ndelete: userPassword\nuserPassword: "
                                         << pw << "\n-\nadd: userPassword\nuserPassword: " << newPw << "\n-\n";
    std::string out;
    return wevtest::runCommand("ldapmodify -x -e ppolicy -H " + url + " -D '" + dn + "' -w '" + pw + "' -f " + dir_ +
                                   "/change.ldif 2>&1",
                               &out);
  }
  std::string dir_;
};

TEST_F(PwchangeTest, PolicyStatesAgainstSlapd) {
  wevtest::SlapdPeer::Options o = pptest::policySlapdOptions();
  o.extraDatabaseConfig += pptest::kSlapdSelfChangeAcl;
  o.extraGlobalConfig += "allow bind_v2\n";
  wevtest::SlapdPeer slapd(o);
  WEV_REQUIRE_SLAPD(slapd);
  std::string out;
  ASSERT_EQ(slapd.ldapAdd(statePolicies(), &out), 0) << out;
  ASSERT_TRUE(pptest::loadPolicyStates(slapd));
  const std::string port = std::to_string(slapd.port());
  const std::string url = "ldap://127.0.0.1:" + port;

  struct Step {
    std::string uid, pw, newPw;
    std::string err;  // standard error, exactly
    int status;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // the last step is compared with ldapmodify
  };
  const std::string tooShort = "Constraint violation --- Error, Password too short\n";
  const std::string inHistory = "Constraint violation --- Error, Password in History\n";
  const std::string tooYoung = "Constraint violation --- Error, Password too young\n";
  const std::string locked = "ldap_simple_bind:  Invalid credentials --- Error, Account is locked\n";
  const std::string wrong = "ldap_simple_bind:   Invalid credentials \n";
  const std::vector<Case> cases = {
      {"success", {{"ok", "secret", "changed-1", "", 0}}},
      {"too short", {{"short", "secret", "abc", tooShort, 19}}},
      {"in history", {{"hist", "secret", "other-1", "", 0}, {"hist", "other-1", "secret", inHistory, 19}}},
      // The minimum age counts from the add.
      {"too young", {{"young", "secret", "other-1", tooYoung, 19}}},
      {"locked",
       {{"locked2", "nope", "x", wrong, 49},
        {"locked2", "nope", "x", wrong, 49},
        {"locked2", "nope", "x", wrong, 49},
        {"locked2", "secret", "x", locked, 49}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int last = -1;
    for (const Step& s : c.steps) {
      Outcome r = pwchange({"-h", "127.0.0.1", "-p", port, "-D", dnOf(s.uid), "-w", s.pw, "-n", s.newPw});
      EXPECT_EQ(r.err, s.err);
      EXPECT_EQ(r.status, s.status) << r.err;
      if (s.status != 49) EXPECT_EQ(r.out, "changing password for entry " + dnOf(s.uid) + "\n\n");
      last = ldapmodify(url, dnOf(s.uid + "-lm"), s.pw, s.newPw);
      EXPECT_EQ(last, r.status);
    }
  }

  // Must change after a reset: the bind reports it and the change is made.
  Outcome r = pwchange({"-h", "127.0.0.1", "-p", port, "-D", dnOf("reset"), "-w", "secret", "-n", "changed-1"});
  EXPECT_EQ(r.err, "ldap_simple_bind:  Error, Password must be changed after reset\n");
  EXPECT_EQ(r.status, 0);
  // A grace login: the warning with its count after "ldap_simple_bind:  ".
  r = pwchange({"-h", "127.0.0.1", "-p", port, "-D", dnOf("grace"), "-w", "secret", "-n", "changed-1"});
  EXPECT_EQ(r.err, "ldap_simple_bind:  Warning, 1 grace logins remain\n");
  EXPECT_EQ(r.status, 0);
  // The new passwords bind.
  EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D " + dnOf("ok") + " -w changed-1 >/dev/null 2>&1"), 0);
  EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D " + dnOf("reset") + " -w changed-1 >/dev/null 2>&1"),
            0);

  // Prompts: "?" asks for each password.
  r = pwchange({"-h", "127.0.0.1", "-p", port, "-D", dnOf("ok"), "-w", "?", "-n", "?"}, "changed-1\nchanged-2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enter Old password ==> \nEnter New password ==> \nchanging password for entry " + dnOf("ok") +
                       "\n\n");
  // Version 2: no control with the bind nor the change, which is made.
  r = pwchange({"-V", "2", "-h", "127.0.0.1", "-p", port, "-D", dnOf("ok"), "-w", "changed-2", "-n", "changed-3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Verbose mode lists the modifications, never the passwords.
  r = pwchange({"-v", "-h", "127.0.0.1", "-p", port, "-D", dnOf("ok"), "-w", "changed-3", "-n", "changed-4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("delete userpassword:\nadd userpassword:\npwchange complete\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("changed-"), std::string::npos) << r.out;
}

// A password typed at the prompt is taken whole up to 254 characters and
// refused beyond (a cut one would be another password); the tool then
// tries no connection.
TEST_F(PwchangeTest, PromptedPasswordThatDoesNotFitIsRefused) {
  const std::vector<std::string> args = {"-h", "127.0.0.1", "-p", "1", "-D", "cn=a", "-w", "?", "-n", "new"};
  Outcome r = pwchange(args, std::string(255, 'p') + "\n");
  EXPECT_EQ(r.status, 89) << r.err;
  EXPECT_NE(r.err.find("The password is longer than 254 characters."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Enter Old password ==> \n") << "nothing after the refusal";
  for (const std::string& input : {std::string(254, 'p') + "\n", std::string(254, 'p')}) {
    r = pwchange(args, input);
    EXPECT_EQ(r.err.find("longer than"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 89) << "a password of 254 characters goes on to the connection: " << r.err;
  }
}

// The command line: each refusal prints its text and the usage, exit 1.
TEST_F(PwchangeTest, CommandLine) {
  const std::vector<std::string> base = {"-D", "cn=a", "-w", "old", "-n", "new", "-p", "1"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string text;  // standard error begins with it
  };
  const std::string usage = "\nSends modify password requests to an LDAP server.\nusage:\n    pwchange -D binddn";
  const std::vector<Case> cases = {
      {"no -D", {"-w", "old", "-n", "new"}, usage},
      {"no -w", {"-D", "cn=a", "-n", "new"}, usage},
      {"an empty -n", {"-D", "cn=a", "-w", "old", "-n", ""}, usage},
      {"an operand", {"-D", "cn=a", "-w", "old", "-n", "new", "extra"}, usage},
      {"port 0", {"-D", "cn=a", "-w", "old", "-n", "new", "-p", "0"}, "Incorrect ldap port.\n" + usage},
      {"port -5", {"-D", "cn=a", "-w", "old", "-n", "new", "-p", "-5"}, "Incorrect ldap port.\n" + usage},
      {"port abc", {"-D", "cn=a", "-w", "old", "-n", "new", "-p", "abc"}, "Incorrect ldap port.\n" + usage},
      {"hop count -1", {"-D", "cn=a", "-w", "old", "-n", "new", "-O", "-1"}, "Incorrect hop count.\n" + usage},
      {"version 4", {"-D", "cn=a", "-w", "old", "-n", "new", "-V", "4"}, "Unsupported version level supplied.\n" + usage},
      {"debug level x", {"-D", "cn=a", "-w", "old", "-n", "new", "-d", "x"}, "Incorrect debug level.\n" + usage},
      {"-Y after -Z", {"-Z", "-Y", "-D", "cn=a", "-w", "old", "-n", "new"},
       "Cannot use both SSL and TLS at the same time.\n" + usage},
      {"-y with version 2", {"-V", "2", "-y", "cn=p", "-D", "cn=a", "-w", "old", "-n", "new"},
       "-y option requires version 3.\n" + usage},
      {"-?", {"-?"}, usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = pwchange(c.args);
    EXPECT_EQ(r.err.substr(0, c.text.size()), c.text) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
  }
  // -M with version 2 warns and goes on (here to a port nobody serves).
  Outcome r = pwchange({"-M", "-V", "2", "-h", "127.0.0.1", "-D", "cn=a", "-w", "old", "-n", "new", "-p",
                        std::to_string(wevtest::freeLoopbackPort())});
  EXPECT_EQ(r.err.substr(0, 44), "\n-M option requires version 3. -M ignored.\n\n") << r.err;
  EXPECT_NE(r.status, 0);
}

// The scripted peer answers the modify with a referral; the library follows
// it and binds there with what the rebind procedure handed out: the user's
// credentials on the first server's host only. The -y control goes with the
// modify, with "dn:" put before a DN that has none.
TEST_F(PwchangeTest, ReferralsAndProxiedAuthorisation) {
  const std::string python = wevtest::pythonWith("pyasn1");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3-pyasn1");
  struct Peer {
    pid_t pid = -1;
    std::string dir, port;
    ~Peer() {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  };
  auto start = [&](Peer& p, const std::string& name, const std::string& host) {
    p.dir = dir_ + "/" + name;
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + p.dir), 0);
    std::ofstream(p.dir + "/replies.json") << "{}";
    p.pid = fork();
    if (p.pid == 0) {
      const std::string script = std::string(WEV_SOURCE_DIR_TOOLS) + "/xop_peer.py";
      execl(python.c_str(), python.c_str(), script.c_str(), (p.dir + "/port").c_str(), (p.dir + "/peer.log").c_str(),
            (p.dir + "/replies.json").c_str(), host.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The peer writes its port file once it listens.
    ASSERT_TRUE(wevtest::waitFor([&] { return !(p.port = slurp(p.dir + "/port")).empty(); })) << "peer " << name;
  };
  Peer first, sameHost, otherHost;
  ASSERT_NO_FATAL_FAILURE(start(first, "first", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(start(sameHost, "same", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(start(otherHost, "other", "127.0.0.2"));
  std::ofstream(sameHost.dir + "/replies.json") << R"({"modify": {"rc": 0}})";
  std::ofstream(otherHost.dir + "/replies.json") << R"({"modify": {"rc": 0}})";
  auto referTo = [&](const std::string& url) {
    std::ofstream(first.dir + "/replies.json") << R"({"modify": {"rc": 10, "ref": [")" << url << R"("]}})";
    std::ofstream(sameHost.dir + "/peer.log").flush();
    std::ofstream(otherHost.dir + "/peer.log").flush();
  };
  const std::vector<std::string> args = {"-h", "127.0.0.1", "-p", first.port, "-D", "cn=u,o=x", "-w", "pw-1",
                                         "-n", "pw-2"};
  referTo("ldap://127.0.0.2:" + otherHost.port + "/cn=u,o=x");
  Outcome r = pwchange(args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string modify = "modify 'cn=u,o=x' ctl=1.3.6.1.4.1.42.2.27.8.5.1:F:-\n";
  EXPECT_EQ(slurp(otherHost.dir + "/peer.log"), modify) << "the other host got credentials";
  referTo("ldap://127.0.0.1:" + sameHost.port + "/cn=u,o=x");
  r = pwchange(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(sameHost.dir + "/peer.log"), "bind 'cn=u,o=x' 'pw-1'\n" + modify);
  // -R: the referral is not followed.
  referTo("ldap://127.0.0.1:" + sameHost.port + "/cn=u,o=x");
  std::vector<std::string> noChase = args;
  noChase.push_back("-R");
  r = pwchange(noChase);
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_EQ(slurp(sameHost.dir + "/peer.log"), "");

  // The proxied-authorisation control, critical, with the prefix added
  // only where it is missing (in any letter case).
  std::ofstream(first.dir + "/replies.json") << R"({"modify": {"rc": 0}})";
  for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"cn=p,o=x", "dn:cn=p,o=x"}, {"DN:cn=p,o=x", "DN:cn=p,o=x"}}) {
    std::ofstream(first.dir + "/peer.log").flush();
    std::vector<std::string> a = args;
    a.insert(a.end(), {"-y", given});
    r = pwchange(a);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = slurp(first.dir + "/peer.log");
    EXPECT_NE(log.find("modify 'cn=u,o=x' ctl=2.16.840.1.113730.3.4.18:T:'" + sent + "'"), std::string::npos) << log;
  }
}

// Secured connections to slapd: SSL by -Z or by a key file alone,
// StartTLS by -Y, and version 2 with -Z (connected at once, then secured).
TEST_F(PwchangeTest, SecureConnections) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  const std::string kdb = dir_ + "/client.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "client-pw", {{"Test CA", pki.caCert(), ""}})) << pki.error();
  wevtest::SlapdPeer::Options o;
  o.extraDatabaseConfig = pptest::kSlapdSelfChangeAcl;
  o.extraGlobalConfig = "allow bind_v2\n";
  o.tlsCACertificateFile = pki.caCert();
  o.tlsCertificateFile = pki.serverCert();
  o.tlsCertificateKeyFile = pki.serverKey();
  wevtest::SlapdPeer slapd(o);
  WEV_REQUIRE_SLAPD(slapd);
  std::string out;
  ASSERT_EQ(slapd.ldapAdd("dn: " + dnOf("sec") + "\nobjectClass: inetOrgPerson\nuid: sec\ncn: s\nsn: s\n"
                          "userPassword: pw-0\n",
                          &out),
            0)
      << out;
  const std::string ldaps = std::to_string(slapd.ldapsPort()), plain = std::to_string(slapd.port());
  const std::string init = "ldap_ssl_client_init( " + kdb + ", *****, 0, &failureReasonCode )\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string trace;  // the verbose lines of the connection
  } cases[] = {
      {"-Z", {"-Z", "-p", ldaps}, init + "ldap_ssl_init( 127.0.0.1, " + ldaps + ", NULL )\n"},
      {"a key file alone", {"-p", ldaps}, init + "ldap_ssl_init( 127.0.0.1, " + ldaps + ", NULL )\n"},
      {"-Y", {"-Y", "-p", plain}, init + "ldap_init(127.0.0.1, " + plain + ") \n"},
      {"-V 2 -Z", {"-V", "2", "-Z", "-p", ldaps},
       "ldap_open( 127.0.0.1, " + ldaps + " )\nldap_ssl_start( ld, " + kdb + ", *****, NULL )\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-v", "-h", "127.0.0.1", "-K", kdb, "-P", "client-pw", "-D", dnOf("sec"),
                                     "-w", "pw-" + std::to_string(n), "-n", "pw-" + std::to_string(n + 1)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = pwchange(args);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    if (r.status == 0) ++n;
    EXPECT_EQ(r.out.substr(0, c.trace.size()), c.trace);
    EXPECT_EQ(r.out.find("client-pw"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pw-"), std::string::npos) << r.out;
  }
  EXPECT_EQ(n, 4);
  // Without a port SSL goes to 636, where nobody answers here.
  Outcome r = pwchange({"-Z", "-h", "127.0.0.1", "-K", kdb, "-P", "client-pw", "-D", dnOf("sec"), "-w", "x", "-n", "y"});
  EXPECT_NE(r.status, 0);
}

}  // namespace
