// The front end against unmodified LDAP clients: ldap-utils and
// python3-ldap talk to fe_test_server (the in-memory test back end) and to
// a slapd holding the same entries, and their answers are compared; then
// the updates of every kind on both, the host's own answers (root DSE,
// who-am-I, paged results and sort records, critical controls, bind
// rules), the local socket and a clean stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/include/ldap_client.h"
#include "client/include/ldap_dircontrols.h"
#include "server/frontend/tests/fe_server.h"
#include "server/frontend/tests/txn_client.h"
#include "tests/support/raw_client.h"
#include "tests/support/peer_skip.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"

namespace {

using fetest::FeServer;
using fetest::ldapTool;

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A deadline in milliseconds, stretched as the build's tests are.
int ms(int n) { return static_cast<int>(wevtest::scaled(std::chrono::milliseconds(n)).count()); }

// A server's time-out in whole seconds, stretched the same way.
std::string seconds(int n) { return std::to_string(n * wevtest::timeScale()); }

// True while the server has neither sent anything on the connection nor
// ended it.
bool still_open(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// True when the server ends the connection within ms milliseconds (what
// it sent before, such as a notice of disconnection, is read past).
bool ended_within(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  char buf[512];
  for (int waited = 0; waited < ms; waited += 50) {
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return true;
    }
  }
  return false;
}


std::string user(int i) {
  std::string n = std::to_string(i);
  return "dn: cn=user" + n + ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: user" +
         n + "\nsn: Surname" + n + "\nuid: user" + n + "\nmail: user" + n +
         "@example.com\nuserPassword: pw" + n + "\n" + (i % 2 ? "description: odd\n" : "") + "\n";
}

std::string sample() {
  std::string s =
      "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: Example\n\n"
      "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
      "dn: ou=groups,dc=example,dc=com\nobjectClass: organizationalUnit\nou: groups\n\n";
  for (int i = 1; i <= 6; ++i) s += user(i);
  s += "dn: cn=staff,ou=groups,dc=example,dc=com\nobjectClass: groupOfNames\ncn: staff\n"
       "member: cn=user1,ou=people,dc=example,dc=com\nmember: cn=user2,ou=people,dc=example,dc=com\n\n";
  return s;
}

// The entries of ldapsearch -LLL output: DN to its sorted lines.
std::map<std::string, std::vector<std::string>> entries(const std::string& out) {
  std::map<std::string, std::vector<std::string>> m;
  std::istringstream in(out);
  std::string line, dn;
  while (std::getline(in, line)) {
    if (line.empty()) {
      dn.clear();
      continue;
    }
    if (line.rfind("dn: ", 0) == 0) {
      dn = line.substr(4);
      std::transform(dn.begin(), dn.end(), dn.begin(), ::tolower);
      m[dn];
      continue;
    }
    size_t colon = line.find(':');
    if (!dn.empty() && colon != std::string::npos) {
      std::string type = line.substr(0, colon);
      std::transform(type.begin(), type.end(), type.begin(), ::tolower);
      m[dn].push_back(type + line.substr(colon));
    }
  }
  for (auto& kv : m) std::sort(kv.second.begin(), kv.second.end());
  return m;
}

class Clients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fe_ = new FeServer({"--write-timeout", seconds(5)});
    wevtest::SlapdPeer::Options o;
    o.addSuffixEntry = false;
    slapd_ = new wevtest::SlapdPeer(o);
  }
  static void TearDownTestSuite() {
    // A clean stop (under the sanitizers: no leak, no error).
    EXPECT_EQ(fe_->stop(), 0);
    delete fe_;
    delete slapd_;
    fe_ = nullptr;
    slapd_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fe_->ok());
    WEV_REQUIRE_SLAPD(slapd_);
  }
  // The same LDIF through ldapadd (or ldapmodify) on both servers; the
  // exit statuses.
  std::pair<int, int> both(const std::string& tool, const std::string& args,
                           const std::string& input = "", std::string* feOut = nullptr,
                           std::string* sdOut = nullptr) {
    std::string a, b;
    int ra = ldapTool(tool, fe_->url(), args, &a, input);
    int rb = ldapTool(tool, slapd_->url(), args, &b, input);
    if (feOut) *feOut = a;
    if (sdOut) *sdOut = b;
    return {ra, rb};
  }
  void load() {
    static bool loaded = false;
    if (loaded) return;
    auto rc = both("ldapadd", "", sample());
    ASSERT_EQ(rc.first, 0);
    ASSERT_EQ(rc.second, 0);
    loaded = true;
  }
  static FeServer* fe_;
  static wevtest::SlapdPeer* slapd_;
};

FeServer* Clients::fe_ = nullptr;
wevtest::SlapdPeer* Clients::slapd_ = nullptr;

TEST_F(Clients, SearchesAnswerAsSlapdDoes) {
  load();
  struct Case {
    const char* args;
    bool countOnly;  // which entries a size limit lets through is the server's choice
  } cases[] = {
      {"-b dc=example,dc=com -s base '(objectClass=*)'", false},
      {"-b ou=people,dc=example,dc=com -s one '(objectClass=*)'", false},
      {"-b dc=example,dc=com -s sub '(uid=user3)'", false},
      {"-b dc=example,dc=com '(&(objectClass=inetOrgPerson)(|(uid=user1)(uid=user2)))'", false},
      {"-b dc=example,dc=com '(&(objectClass=inetOrgPerson)(!(uid=user1)))'", false},
      {"-b dc=example,dc=com '(cn=user*)'", false},
      {"-b dc=example,dc=com '(cn=*ser*)'", false},
      {"-b dc=example,dc=com '(mail=*@example.com)'", false},
      {"-b dc=example,dc=com '(description=*)'", false},
      {"-b dc=example,dc=com '(member=cn=user2,ou=people,dc=example,dc=com)'", false},
      {"-b dc=example,dc=com '(uid=user1)' cn mail", false},
      {"-b dc=example,dc=com -A '(uid=user1)'", false},
      {"-b dc=example,dc=com '(uid=user1)' 1.1", false},
      {"-b ou=people,dc=example,dc=com -s base '(objectClass=organizationalUnit)'", false},
      {"-b ou=people,dc=example,dc=com -s base '(objectClass=person)'", false},
      {"-b ou=missing,dc=example,dc=com '(objectClass=*)'", false},
      {"-b dc=example,dc=com -z 2 '(objectClass=inetOrgPerson)'", true},
      {"-b dc=example,dc=com -E pr=2/noprompt '(objectClass=inetOrgPerson)' cn", false},
  };
  for (const auto& c : cases) {
    std::string a, b;
    auto rc = both("ldapsearch", std::string("-LLL -o ldif-wrap=no ") + c.args, "", &a, &b);
    EXPECT_EQ(rc.first, rc.second) << c.args << "\n" << a << "\n---\n" << b;
    auto ea = entries(a), eb = entries(b);
    if (c.countOnly)
      EXPECT_EQ(ea.size(), eb.size()) << c.args;
    else
      EXPECT_EQ(ea, eb) << c.args << "\n" << a << "\n---\n" << b;
  }
}

TEST_F(Clients, UpdatesOfEveryKindAnswerAsSlapdDoes) {
  load();
  struct Case {
    const char* tool;
    const char* args;
    std::string input;
  } cases[] = {
      {"ldapadd", "", "dn: ou=moved,dc=example,dc=com\nobjectClass: organizationalUnit\nou: moved\n\n"},
      {"ldapadd", "", user(20)},
      {"ldapadd", "", user(20)},  // exists: 68
      {"ldapadd", "", "dn: cn=x,ou=nowhere,dc=example,dc=com\nobjectClass: person\ncn: x\nsn: x\n\n"},
      {"ldapmodify", "",
       "dn: cn=user20,ou=people,dc=example,dc=com\nchangetype: modify\nadd: description\n"
       "description: first\ndescription: second\n-\nreplace: mail\nmail: new@example.com\n-\n"
       "delete: description\ndescription: first\n-\nadd: telephoneNumber\ntelephoneNumber: 123\n-\n"
       "delete: telephoneNumber\n-\n\n"},
      {"ldapmodify", "",  // a value that is not there: 16, nothing changed
       "dn: cn=user20,ou=people,dc=example,dc=com\nchangetype: modify\nreplace: sn\nsn: Changed\n-\n"
       "delete: description\ndescription: absent\n-\n\n"},
      {"ldapmodify", "", "dn: cn=nobody,dc=example,dc=com\nchangetype: modify\nreplace: sn\nsn: x\n-\n\n"},
      {"ldapmodrdn", "-r 'cn=user20,ou=people,dc=example,dc=com' cn=user21", ""},
      {"ldapmodrdn", "-s ou=moved,dc=example,dc=com 'cn=user21,ou=people,dc=example,dc=com' cn=user21",
       ""},
      {"ldapmodrdn", "'cn=user1,ou=people,dc=example,dc=com' cn=user2", ""},  // taken: 68
      {"ldapdelete", "ou=moved,dc=example,dc=com", ""},                      // not a leaf: 66
      {"ldapdelete", "cn=user21,ou=moved,dc=example,dc=com", ""},
      {"ldapdelete", "cn=user21,ou=moved,dc=example,dc=com", ""},  // gone: 32
      {"ldapcompare", "cn=user2,ou=people,dc=example,dc=com sn:Surname2", ""},
      {"ldapcompare", "cn=user2,ou=people,dc=example,dc=com sn:Other", ""},
      {"ldapcompare", "cn=missing,ou=people,dc=example,dc=com sn:Other", ""},
  };
  for (const auto& c : cases) {
    std::string a, b;
    auto rc = both(c.tool, c.args, c.input, &a, &b);
    EXPECT_EQ(rc.first, rc.second) << c.tool << " " << c.args << c.input << "\n" << a << "\n---\n" << b;
  }
  std::string a, b;
  auto rc = both("ldapsearch", "-LLL -o ldif-wrap=no -b dc=example,dc=com '(objectClass=*)'", "", &a, &b);
  EXPECT_EQ(rc.first, 0);
  EXPECT_EQ(rc.second, 0);
  EXPECT_EQ(entries(a), entries(b)) << a << "\n---\n" << b;
  ldapTool("ldapdelete", fe_->url(), "ou=moved,dc=example,dc=com", &a);
  ldapTool("ldapdelete", slapd_->url(), "ou=moved,dc=example,dc=com", &b);
}

TEST_F(Clients, BindRulesAndWhoAmI) {
  load();
  std::string out;
  const std::string u1 = "cn=user1,ou=people,dc=example,dc=com";
  struct Case {
    std::string args;
    bool bindAsAdmin;
  } cases[] = {
      {"-D " + wevtest::shellQuote(u1) + " -w pw1", false},
      {"-D " + wevtest::shellQuote(u1) + " -w wrong", false},
      {"-D 'cn=nobody,dc=example,dc=com' -w x", false},
      {"", false},  // anonymous
      {"", true},
  };
  for (const auto& c : cases) {
    std::string a, b;
    int ra = ldapTool("ldapwhoami", fe_->url(), c.args, &a, "", c.bindAsAdmin);
    int rb = ldapTool("ldapwhoami", slapd_->url(), c.args, &b, "", c.bindAsAdmin);
    EXPECT_EQ(ra, rb) << c.args << "\n" << a << "\n---\n" << b;
    if (ra == 0) {
      EXPECT_EQ(a, b) << c.args;
    }
  }
  // A name with an empty password is not an anonymous bind.
  EXPECT_EQ(ldapTool("ldapwhoami", fe_->url(), "-D " + wevtest::shellQuote(u1) + " -w ''", &out, "", false), 53)
      << out;
  // The local socket serves the same directory.
  EXPECT_EQ(ldapTool("ldapwhoami", fe_->ldapiUrl(), "", &out), 0) << out;
  EXPECT_NE(out.find("dn:cn=admin,dc=example,dc=com"), std::string::npos) << out;
}

TEST_F(Clients, RootDseControlsAndPagedRecords) {
  load();
  std::string out;
  ASSERT_EQ(ldapTool("ldapsearch", fe_->url(), "-LLL -b '' -s base '(objectClass=*)' +", &out, "", false), 0);
  for (const char* want : {"namingContexts: dc=example,dc=com", "supportedControl: 1.2.840.113556.1.4.319",
                           "supportedControl: 1.2.840.113556.1.4.473",
                           "supportedExtension: 1.3.6.1.4.1.4203.1.11.3", "supportedLDAPVersion: 3"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // An unknown critical control: 12 from both servers; not critical: ignored.
  std::string a, b;
  auto rc = both("ldapsearch", "-b dc=example,dc=com -e '!1.2.3.4.5' '(uid=user1)'", "", &a, &b);
  EXPECT_EQ(rc.first, 12) << a;
  EXPECT_EQ(rc.second, 12) << b;
  rc = both("ldapsearch", "-b dc=example,dc=com -e '1.2.3.4.5' '(uid=user1)'", "", &a, &b);
  EXPECT_EQ(rc.first, 0) << a;
  // Paged and sorted searches carry their response controls.
  ASSERT_EQ(ldapTool("ldapsearch", fe_->url(), "-b dc=example,dc=com -E pr=3/noprompt '(uid=*)' dn", &out), 0);
  EXPECT_NE(out.find("pagedresults: cookie="), std::string::npos) << out;
  ASSERT_EQ(ldapTool("ldapsearch", fe_->url(), "-b dc=example,dc=com -E sss=cn '(uid=*)' dn", &out), 0);
  EXPECT_NE(out.find("sortResult: (0) Success"), std::string::npos) << out;
  // More sort keys than allowed, critical: 53.
  EXPECT_EQ(ldapTool("ldapsearch", fe_->url(), "-b dc=example,dc=com -E '!sss=cn/sn/uid/mail' '(uid=*)' dn", &out),
            53) << out;
  // Many paged searches one after another: each record ends with its last
  // page, so the per-connection limit is never reached.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ldapTool("ldapsearch", fe_->url(), "-b dc=example,dc=com -E pr=2/noprompt '(uid=*)' dn", &out), 0)
        << out;
}

TEST_F(Clients, Python) {
  load();
  std::string out;
  std::string cmd = std::string("/usr/bin/python3 ") + WEV_FE_PYCLIENTS + " " + fe_->url() + " " +
                    wevtest::shellQuote(fe_->ldapiUrl());
  EXPECT_EQ(wevtest::runCommand(cmd + " 2>&1", &out), 0) << out;
}

TEST(FrontEnd, StopsCleanlyWithConnectionsOpen) {
  FeServer fe;
  ASSERT_TRUE(fe.ok());
  // A client still connected (and idle) when the stop comes.
  int fd = connect_to(fe.port());
  ASSERT_GE(fd, 0);
  std::string out;
  ASSERT_EQ(ldapTool("ldapwhoami", fe.url(), "", &out), 0) << out;
  EXPECT_EQ(fe.stop(), 0);
  // The server ended the connection.
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0);
  close(fd);
}

}  // namespace

namespace {

// The hostile client (hostile_client.py) against a server with a small
// maximum message size, a short write timeout and two workers (fewer than
// its clients that do not read or read slowly); the server stops cleanly
// afterwards. The script opens and drops 10,000 connections.
TEST(FrontEnd, SurvivesHostileClients) {
  FeServer fe({"--max-pdu", "65536", "--write-timeout", seconds(2), "--max-queued", "8", "--workers", "2"});
  ASSERT_TRUE(fe.ok());
  std::string out;
  std::string cmd = std::string("/usr/bin/python3 ") + WEV_FE_HOSTILE + " 127.0.0.1 " +
                    std::to_string(fe.port()) + " " + std::to_string(fe.pid()) + " 65536 10000";
  EXPECT_EQ(wevtest::runCommand(cmd + " 2>&1", &out), 0) << out;
  std::cout << out;
  EXPECT_EQ(fe.stop(), 0);
}

}  // namespace

namespace {

// TLS over the SSL kit: StartTLS on the plain port and ldaps, with the
// clients verifying the server's certificate; an untrusted CA fails; a
// client that opens an ldaps connection and says nothing holds nobody up.
TEST(FrontEnd, StartTlsAndLdapsWithVerification) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  std::string kdb = pki.dir() + "/server.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()},
                                                 {"Test CA", pki.caCert(), ""}}));
  std::ofstream(pki.dir() + "/kdbpw") << "kdbpw\n";
  FeServer fe({"--keydb", kdb, "--keydb-pw-file", pki.dir() + "/kdbpw", "--label", "server", "--ldaps", "1",
               "--sslkit", WEV_SSLKIT_PATH, "--write-timeout", seconds(3), "--workers", "2"});
  ASSERT_TRUE(fe.ok());
  ASSERT_GT(fe.ldapsPort(), 0);
  std::string ldaps = "ldaps://127.0.0.1:" + std::to_string(fe.ldapsPort());
  std::string trust = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.caCert()) + " ";
  std::string untrusted = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.otherCaCert()) + " ";
  std::string out;

  // Silent clients on the ldaps port, more than workers, while the others
  // are served.
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(connect_to(fe.ldapsPort()));
    ASSERT_GE(silent.back(), 0);
  }

  EXPECT_EQ(ldapTool(trust + "ldapwhoami", fe.url(), "-ZZ", &out), 0) << out;
  EXPECT_NE(out.find("dn:cn=admin,dc=example,dc=com"), std::string::npos) << out;
  EXPECT_EQ(ldapTool(trust + "ldapwhoami", ldaps, "", &out), 0) << out;
  EXPECT_NE(out.find("dn:cn=admin,dc=example,dc=com"), std::string::npos) << out;
  EXPECT_NE(ldapTool(untrusted + "ldapwhoami", fe.url(), "-ZZ", &out), 0) << out;
  EXPECT_NE(ldapTool(untrusted + "ldapwhoami", ldaps, "", &out), 0) << out;
  // The root DSE names StartTLS; the plain port still serves in the clear.
  ASSERT_EQ(ldapTool("ldapsearch", fe.url(), "-LLL -b '' -s base", &out, "", false), 0) << out;
  EXPECT_NE(out.find("supportedExtension: 1.3.6.1.4.1.1466.20037"), std::string::npos) << out;
  // Larger answers over TLS, and StartTLS from python3-ldap.
  std::string ldif = "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: E\n"
                     "description: " + std::string(100000, 'x') + "\n\n";
  EXPECT_EQ(ldapTool(trust + "ldapadd", ldaps, "", &out, ldif), 0) << out;
  EXPECT_EQ(ldapTool(trust + "ldapsearch", ldaps, "-LLL -o ldif-wrap=no -b dc=example,dc=com -s base description", &out), 0);
  EXPECT_NE(out.find(std::string(1000, 'x')), std::string::npos);
  std::string py = "/usr/bin/python3 -c " + wevtest::shellQuote(
      "import ldap,sys\n"
      "l = ldap.initialize(sys.argv[1])\n"
      "l.set_option(ldap.OPT_X_TLS_CACERTFILE, sys.argv[2])\n"
      "l.set_option(ldap.OPT_X_TLS_NEWCTX, 0)\n"
      "l.start_tls_s()\n"
      "l.simple_bind_s('cn=admin,dc=example,dc=com', 'secret')\n"
      "r = l.search_s('dc=example,dc=com', ldap.SCOPE_BASE, '(objectClass=*)', ['o'])\n"
      "assert r[0][1]['o'] == [b'E'], r\n"
      "print(l.whoami_s())\n") + " " + fe.url() + " " + wevtest::shellQuote(pki.caCert());
  EXPECT_EQ(wevtest::runCommand(py + " 2>&1", &out), 0) << out;
  for (int fd : silent) close(fd);
  EXPECT_EQ(fe.stop(), 0);
}

}  // namespace

namespace {

// The client library's transaction calls over the wire: updates inside a
// transaction are kept until its end; commit applies them in order, roll
// back drops them; a connection that goes away rolls its transaction back.
class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    fe_ = std::make_unique<FeServer>(std::vector<std::string>{"--txnext", WEV_TXNEXT_PATH});
    ASSERT_TRUE(fe_->ok());
    std::string out;
    ASSERT_EQ(ldapTool("ldapadd", fe_->url(), "", &out,
                       "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: E\n\n"),
              0)
        << out;
  }
  void TearDown() override { EXPECT_EQ(fe_->stop(), 0); }
  LDAP* session() {
    LDAP* ld = ldap_init("127.0.0.1", fe_->port());
    int v = 3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v);
    EXPECT_EQ(ldap_simple_bind_s(ld, fetest::kAdminDn, fetest::kAdminPw), LDAP_SUCCESS);
    return ld;
  }
  int add(LDAP* ld, const std::string& ou, LDAPControl* ctrl) {
    char* oc[] = {const_cast<char*>("organizationalUnit"), nullptr};
    char* ouv[] = {const_cast<char*>(ou.c_str()), nullptr};
    LDAPMod m1 = {LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}, nullptr};
    LDAPMod m2 = {LDAP_MOD_ADD, const_cast<char*>("ou"), {ouv}, nullptr};
    LDAPMod* mods[] = {&m1, &m2, nullptr};
    LDAPControl* ctrls[] = {ctrl, nullptr};
    return ldap_add_ext_s(ld, ("ou=" + ou + ",dc=example,dc=com").c_str(), mods, ctrl ? ctrls : nullptr, nullptr);
  }
  bool exists(const std::string& ou) {
    std::string out;
    return ldapTool("ldapsearch", fe_->url(), "-LLL -b ou=" + ou + ",dc=example,dc=com -s base dn", &out) == 0;
  }
  std::string start(LDAP* ld) { return txnclient::start(ld); }
  std::unique_ptr<FeServer> fe_;
};

TEST_F(Transactions, CommitAppliesAndRollbackDrops) {
  LDAP* ld = session();
  std::string id = start(ld);
  ASSERT_FALSE(id.empty());
  LDAPControl* ctrl = ldap_create_transaction_control(id.c_str());
  EXPECT_EQ(add(ld, "t1", ctrl), LDAP_SUCCESS);
  EXPECT_EQ(add(ld, "t2", nullptr), LDAP_SUCCESS);
  EXPECT_FALSE(exists("t1"));  // kept, not applied yet
  EXPECT_EQ(ldap_end_transaction_s(ld, id.c_str(), 1, nullptr, nullptr), LDAP_SUCCESS);
  EXPECT_TRUE(exists("t1"));
  EXPECT_TRUE(exists("t2"));

  id = start(ld);
  EXPECT_EQ(add(ld, "t3", nullptr), LDAP_SUCCESS);
  EXPECT_EQ(ldap_end_transaction_s(ld, id.c_str(), 0, nullptr, nullptr), LDAP_SUCCESS);
  EXPECT_FALSE(exists("t3"));

  // A commit whose update fails (the entry is there already) applies none
  // of it and reports the failure.
  id = start(ld);
  EXPECT_EQ(add(ld, "t4", nullptr), LDAP_SUCCESS);
  EXPECT_EQ(add(ld, "t1", nullptr), LDAP_SUCCESS);
  EXPECT_NE(ldap_end_transaction_s(ld, id.c_str(), 1, nullptr, nullptr), LDAP_SUCCESS);
  ldap_control_free(ctrl);
  ldap_unbind(ld);

  // Unbinding with a transaction open rolls it back.
  ld = session();
  id = start(ld);
  EXPECT_EQ(add(ld, "t5", nullptr), LDAP_SUCCESS);
  ldap_unbind(ld);
  EXPECT_TRUE(wevtest::waitFor([&] { return !exists("t5"); }));
}

}  // namespace

namespace {

// Connections past the maximum are closed at once; a connection that
// sends nothing for the idle timeout is closed; the others are served;
// after clients that unbound the maximum still holds (the limit alone: no
// share per address, no reaping, no administrator's room).
TEST(FrontEnd, ConnectionLimitAndIdleTimeout) {
  const std::vector<std::string> limitOnly = {"--max-per-address", "100", "--reap-at", "1000", "--admin-reserve", "0"};
  std::vector<std::string> args = {"--max-conns", "3", "--idle-timeout", seconds(2)};
  args.insert(args.end(), limitOnly.begin(), limitOnly.end());
  FeServer fe(args);
  ASSERT_TRUE(fe.ok());
  int a = connect_to(fe.port()), b = connect_to(fe.port()), c = connect_to(fe.port());
  ASSERT_GE(a, 0);
  ASSERT_TRUE(wevtest::waitAccepted(fe.port(), ms(10000)));
  int d = connect_to(fe.port());
  ASSERT_GE(d, 0);
  // The fourth is ended while the idle ones, older, are still there: at
  // once, not for being idle.
  EXPECT_TRUE(ended_within(d, ms(10000)));
  EXPECT_TRUE(still_open(a)) << "the fourth connection was ended only with the idle ones";
  close(d);
  // The idle ones go after the idle timeout; then there is room again.
  EXPECT_TRUE(ended_within(a, ms(10000)));
  EXPECT_TRUE(ended_within(b, ms(10000)));
  EXPECT_TRUE(ended_within(c, ms(10000)));
  close(a);
  close(b);
  close(c);
  // The server counts a connection until its end has run, a moment after
  // the client saw it closed.
  std::string out;
  EXPECT_TRUE(wevtest::waitFor([&] {
    out.clear();
    return ldapTool("ldapwhoami", fe.url(), "", &out) == 0;
  })) << out;
  EXPECT_EQ(fe.stop(), 0);

  // Clients that unbind and close (as ldapwhoami does) leave the count
  // right: once they are gone, three connections are taken and a fourth
  // is not.
  args = {"--max-conns", "3"};
  args.insert(args.end(), limitOnly.begin(), limitOnly.end());
  FeServer limited(args);
  ASSERT_TRUE(limited.ok());
  for (int i = 0; i < 10; ++i) ldapTool("ldapwhoami", limited.url(), "", &out);
  // A connection is held when it is answered (one past the limit is
  // ended unanswered).
  std::vector<int> held;
  wevtest::waitFor([&] {
    int fd = connect_to(limited.port());
    if (fd < 0) return false;
    rawldap::send_all(fd, rawldap::root_dse_search(1));
    auto answers = rawldap::read_answers(fd, 2, ms(10000));
    if (!answers.empty() && answers.back().op == 0x65)
      held.push_back(fd);
    else
      close(fd);
    return held.size() == 3;
  });
  EXPECT_EQ(held.size(), 3u);
  int e = connect_to(limited.port());
  EXPECT_TRUE(ended_within(e, ms(10000))) << "a fourth connection past the limit of 3";
  close(e);
  for (int fd : held) close(fd);
  EXPECT_EQ(limited.stop(), 0);
}

}  // namespace

namespace {

// Every client operation reaches the audit functions before (phase 1) and
// after (phase 2, with its result); the bind password appears nowhere.
TEST(FrontEnd, AuditRecordsWithoutSecrets) {
  std::string dir = wevtest::makeTempDir("fe_audit");
  std::string log = dir + "/audit.out";
  {
    FeServer fe({"--audit-out", log});
    ASSERT_TRUE(fe.ok());
    std::string out;
    ASSERT_EQ(ldapTool("ldapadd", fe.url(), "", &out,
                       "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: E\n"
                       "userPassword: pw-of-the-entry\n\n"),
              0)
        << out;
    EXPECT_EQ(ldapTool("ldapwhoami", fe.url(), "-D dc=example,dc=com -w pw-of-the-entry", &out, "", false), 0)
        << out;
    EXPECT_EQ(ldapTool("ldapwhoami", fe.url(), "-D dc=example,dc=com -w wrong-secret", &out, "", false), 49);
    EXPECT_EQ(ldapTool("ldapsearch", fe.url(), "-b dc=example,dc=com -s base dn", &out), 0);
    EXPECT_EQ(fe.stop(), 0);
  }
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* want : {"op=1 phase=2 rc=0 dn=\n",                       // the administrator's bind
                           "op=4 phase=1 rc=0 dn=CN=ADMIN,DC=EXAMPLE,DC=COM",  // the add, before
                           "op=4 phase=2 rc=0 dn=CN=ADMIN,DC=EXAMPLE,DC=COM",  // and after
                           "op=1 phase=2 rc=49", "op=3 phase=2 rc=0"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("pw-of-the-entry"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << text;
  wevtest::removeTree(dir);
}

}  // namespace
