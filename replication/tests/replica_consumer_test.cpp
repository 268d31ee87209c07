// The supplier's wire towards a consumer, against private slapd servers on
// loopback with a test CA: simple binds over ldaps, EXTERNAL with a client
// certificate, plain ldap:// refused for a password, refused and failed
// binds, a wrong CA or host; the root DSE's capabilities and server ID
// (slapd serving our root DSE attributes from a file), the four updates
// and their results, and the conflict re-add of an entry of the host's
// in-memory test back end.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/include/ldap_controls.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"
#include "security/include/aes_keydata.h"
#include "support/include/catmsg.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

const char kSuffix[] = "dc=example,dc=com";
// Simple binds use this DN, and the demanding server maps the client certificate to it as well, so
// a session bound by either method may write to the consumer.
const char kAdmin[] = "cn=admin,dc=example,dc=com";

// Our root DSE attributes in slapd's schema, their names in mixed case.
const char kRootDseSchema[] =
    "attributetype ( 1.3.6.1.4.1.32473.1.99.1 NAME 'ORV-SupportedCapabilities' "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
    "attributetype ( 1.3.6.1.4.1.32473.1.99.2 NAME 'ORV-ServerId' "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
    "attributetype ( 1.3.6.1.4.1.32473.1.99.3 NAME 'orv-slapdCryptoSync' "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
    "attributetype ( 1.3.6.1.4.1.32473.1.99.4 NAME 'orv-slapdCryptoSalt' "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n";

// An agreement towards host:port; the test owns it.
struct Agreement {
  // Tests use connection slot 0 only, hence one connection in force. The limits are seconds and
  // microseconds (10 s for searches, 60 s for updates), and a test that wants a timeout replaces
  // them. Fields later passed to set() must hold null or strdup memory, because set() frees the
  // old value.
  Agreement(int port, bool ssl, int method) : ra(newReplAgmt()) {
    ra->ra_dn = strdup("cn=agmt,cn=consumer,orv-replicagroup=default,dc=example,dc=com");
    ra->ra_host = strdup("127.0.0.1");
    ra->port = port;
    ra->useSsl = ssl;
    ra->bindMethod = method;
    ra->searchTimeLimit = {10, 0};
    ra->updateTimeLimit = {60, 0};
    ra->connectionsInForce = 1;
  }
  // The sessions are closed first, while the agreement they belong to still exists. The loop also
  // visits slots that were never opened. The filter is deleted here because the tests create it
  // with new.
  ~Agreement() {
    for (int i = 0; i < REPL_MAX_CONNECTIONS; ++i) unbindFromReplica(ra, i);
    ldap_controls_free(ra->bindControls);
    delete ra->filter;
    freeReplAgmt(ra);
    free(ra);
  }
  // Null clears the field. The old value is freed before the copy is made, so v must not point
  // into the field's present text.
  void set(char** field, const char* v) {
    free(*field);
    *field = v ? strdup(v) : nullptr;
  }
  // A failed connect returns its own code and skips the bind. A caller that must know which of the
  // two steps failed calls them one by one, as BindsByMethodAndTransport does.
  int connectAndBind() {
    int rc = connectToReplica(ra, 0);
    return rc != 0 ? rc : bindToReplica(ra, nullptr, 0);
  }
  // Owned, and freed in the destructor. Hand an Agreement on by reference or unique_ptr: a copy
  // would release the same agreement twice.
  replAgmt* ra;
};

// The certificates and the three servers are static and started once per suite, while the error
// log and the saved globals belong to one test. ConflictReAdd inherits the suite functions, so
// googletest runs them again for it with fresh servers. Entries written to a server stay until its
// suite ends, so tests of one suite must use DNs that do not clash.
class Consumer : public ::testing::Test {
 protected:
  // Nothing is asserted here: the first step that fails leaves its reason in why_ and returns, and
  // SetUp hands that reason to WEV_REQUIRE_PEER before each test. Servers not reached by then stay
  // null, which the deletes in TearDownTestSuite accept.
  static void SetUpTestSuite() {
    pki_ = new wevtest::TestPki();
    if (!pki_->ok()) {
      why_ = pki_->error();
      return;
    }
    dir_ = pki_->dir();
    using Entries = std::vector<wevtest::TestPki::Entry>;
    // good.kdb trusts the test CA and also holds the client certificate under the label "client",
    // the name the tests put into keyLabel for EXTERNAL. other.kdb knows only the other CA, so a
    // server certificate issued by the test CA fails against it.
    Entries withClient = {{"Test CA", pki_->caCert(), ""}, {"client", pki_->clientCert(), pki_->clientKey()}};
    // The certificate for wrong.example has to be issued before the third server starts, which
    // reads wrong.pem and wrong.key from the same directory.
    if (!pki_->issue("wrong", "wrong.example", "DNS:wrong.example") ||
        !pki_->makeKeyDatabase(dir_ + "/good.kdb", "pw", withClient) ||
        !pki_->makeKeyDatabase(dir_ + "/other.kdb", "pw", {{"Other CA", pki_->otherCaCert(), ""}})) {
      why_ = pki_->error();
      return;
    }
    FILE* f = fopen((dir_ + "/rootdse.ldif").c_str(), "w");
    if (!f) {
      why_ = "no root DSE file";
      return;
    }
    // The second capability has a trailing blank (base64 keeps it).
    fputs("dn:\n"
          "ORV-SupportedCapabilities: 1.3.6.1.4.1.32473.1.32.39\n"
          "ORV-SupportedCapabilities:: MS4zLjYuMS40LjEuMzI0NzMuMS4zMi4zIA==\n"
          "ORV-SupportedCapabilities: 1.3.6.1.4.1.32473.1.32.42\n"
          "ORV-SupportedCapabilities: 1.3.6.1.4.1.32473.1.32.999\n"
          "ORV-ServerId: consumer-a\n",
          f);
    fclose(f);
    wevtest::SlapdPeer::Options secure = tlsOnly();
    // slapd reads its configuration from top to bottom, so the attribute types must be defined
    // before the rootDSE line loads a file that uses them.
    secure.extraGlobalConfig = std::string(kRootDseSchema) + "rootDSE " + dir_ + "/rootdse.ldif\n";
    // A second database holds the consumer's key data entry.
    const std::string localDb = dir_ + "/localhost-db";
    // slapd does not create a database directory itself and would not start without it.
    mkdir(localDb.c_str(), 0700);
    // This database has no root DN of its own. Its access rule therefore lets every bound user
    // write, which the ldapAdd below relies on, and everybody else read.
    secure.extraDatabaseConfig = "database mdb\nmaxsize 16777216\nsuffix \"cn=localhost\"\ndirectory " + localDb +
                                 "\naccess to * by users write by * read\n";
    secure_ = new wevtest::SlapdPeer(secure);
    // A server that did not start skips the add; its own error is picked up by the loop at the
    // end. The class extensibleObject lets the crypto entry carry the orv- attributes, which no
    // object class in slapd's schema allows.
    if (secure_->ok() &&
        secure_->ldapAdd("dn: cn=localhost\nobjectClass: organizationalRole\ncn: localhost\n\n"
                         "dn: cn=crypto,cn=localhost\nobjectClass: organizationalRole\nobjectClass: extensibleObject\n"
                         "cn: crypto\norv-slapdCryptoSync: c3luYy12YWx1ZQ==\n"
                         "orv-slapdCryptoSalt: SALTSALT1234\n") != 0) {
      why_ = "the key data entry was not added";
      return;
    }
    // This server insists on a client certificate. For SASL EXTERNAL the identity is the
    // certificate's subject, and the authz-regexp turns cn=client into the administrator. It has
    // neither the root DSE attributes nor the cn=localhost database, so it also serves as the
    // consumer that lacks them.
    wevtest::SlapdPeer::Options demand = tlsOnly();
    demand.tlsCACertificateFile = pki_->caCert();
    demand.tlsVerifyClient = "demand";
    demand.extraGlobalConfig = std::string("authz-regexp \"^cn=client$\" \"") + kAdmin + "\"\n";
    demand_ = new wevtest::SlapdPeer(demand);
    // Built without tlsOnly() because it presents the other certificate. The issuer is the trusted
    // test CA, so only the check of the host can fail.
    wevtest::SlapdPeer::Options wrong;
    wrong.tlsCertificateFile = dir_ + "/wrong.pem";
    wrong.tlsCertificateKeyFile = dir_ + "/wrong.key";
    wrong_ = new wevtest::SlapdPeer(wrong);
    for (wevtest::SlapdPeer* p : {secure_, demand_, wrong_})
      if (!p->ok()) {
        why_ = p->error();
        return;
      }
  }
  // The servers go before the PKI object, whose directory holds their certificates and the second
  // database. The pointers are cleared because the suite set-up runs again for ConflictReAdd.
  static void TearDownTestSuite() {
    delete secure_;
    delete demand_;
    delete wrong_;
    delete pki_;
    secure_ = demand_ = wrong_ = nullptr;
    pki_ = nullptr;
  }
  void SetUp() override {
    WEV_REQUIRE_PEER(why_.empty(), wevtest::SlapdPeer::available(), "slapd", why_);
    errors_ = wevtest::makeTempDir("replconsumer-");
    InitPrintMessage();
    syslog_ = read_ldap_syslog();
    write_ldap_syslog(0xff);
    write_g_errorFile((errors_ + "/errors.log").c_str());
    state_ = g_server_state;
    g_server_state = 1;
    unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
  }
  void TearDown() override {
    // The directory is still unnamed when SetUp ended early. No globals were saved then, so
    // restoring them would write the members' initial zeros.
    if (errors_.empty()) return;
    g_server_state = state_;
    // The log is closed before the directory that holds it is removed.
    write_g_errorFile(nullptr);
    write_ldap_syslog(syslog_);
    wevtest::removeTree(errors_);
    unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
  }
  // Reads the file anew at each call, so a wait loop can poll it. Messages pile up during a test;
  // a check that a message is absent, or belongs to one case, needs the log restarted first.
  std::string errors() const { return wevtest::readFile(errors_ + "/errors.log"); }

  // An agreement bound as slapd's root DN over ldaps (port 0: the
  // suite's secure server).
  std::unique_ptr<Agreement> adminOverLdaps(int port = 0) {
    auto a = std::make_unique<Agreement>(port ? port : secure_->ldapsPort(), true, 1);
    a->set(&a->ra->keyFile, (dir_ + "/good.kdb").c_str());
    a->set(&a->ra->ra_keypwd, "pw");
    a->set(&a->ra->bindDn, kAdmin);
    a->set(&a->ra->bindCredentials, "secret");
    return a;
  }

  // A private server of one test, with the test CA's certificate.
  static wevtest::SlapdPeer::Options tlsOnly() {
    wevtest::SlapdPeer::Options o;
    o.tlsCertificateFile = pki_->serverCert();
    o.tlsCertificateKeyFile = pki_->serverKey();
    return o;
  }

  static wevtest::TestPki* pki_;
  // secure_ carries the root DSE attributes and the key data entry, demand_ asks for a client
  // certificate and has neither, and wrong_ shows a certificate for another host. Tests that stop
  // or kill a server start a private one, since later tests still need these.
  static wevtest::SlapdPeer *secure_, *demand_, *wrong_;
  // why_ stays empty when the whole set-up succeeded. dir_ is the PKI's directory and is usable
  // only while pki_ lives.
  static std::string why_, dir_;
  // Doubles as the sign that SetUp got far enough for TearDown to have something to restore.
  std::string errors_;
  unsigned syslog_ = 0;
  int state_ = 0;
};
wevtest::TestPki* Consumer::pki_ = nullptr;
wevtest::SlapdPeer* Consumer::secure_ = nullptr;
wevtest::SlapdPeer* Consumer::demand_ = nullptr;
wevtest::SlapdPeer* Consumer::wrong_ = nullptr;
std::string Consumer::why_;
std::string Consumer::dir_;

// Each row builds a fresh agreement, connects and binds, and checks both codes separately. A row
// that binds must then also be able to add an entry, which shows that it is bound as the
// administrator and not anonymously.
TEST_F(Consumer, BindsByMethodAndTransport) {
  struct Case {
    const char* what;
    wevtest::SlapdPeer* peer;
    bool ldaps;
    int method;
    const char* keyDb;
    const char* label;
    const char* password;
    bool allowPlain;
    // The expected codes of the two steps. Connecting gives 0 even where the certificate is
    // refused: the TLS failure comes out of the bind as 81. A bind gives 4 when the consumer
    // refuses the password, 7 when there is no password or it may not travel in clear, 5 for
    // Kerberos and 3 for an unknown method.
    int connect, bind;
  } cases[] = {
      {"simple over ldaps", secure_, true, 1, "good.kdb", nullptr, "secret", false, 0, 0},
      {"wrong password", secure_, true, 1, "good.kdb", nullptr, "nope", false, 0, 4},
      {"no password", secure_, true, 1, "good.kdb", nullptr, nullptr, false, 0, 7},
      {"simple over ldap:// without the switch", secure_, false, 1, nullptr, nullptr, "secret", false, 0, 7},
      {"simple over ldap:// with the switch", secure_, false, 1, nullptr, nullptr, "secret", true, 0, 0},
      {"Kerberos never binds", secure_, true, 2, "good.kdb", nullptr, "secret", false, 0, 5},
      {"unknown method", secure_, true, 7, "good.kdb", nullptr, "secret", false, 0, 3},
      {"EXTERNAL with the client certificate", demand_, true, 3, "good.kdb", "client", nullptr, false, 0, 0},
      {"a CA nobody trusts", secure_, true, 1, "other.kdb", nullptr, "secret", false, 0, 81},
      {"a certificate for another host", wrong_, true, 1, "good.kdb", nullptr, "secret", false, 0, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.allowPlain)
      setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
    else
      unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
    Agreement a(c.ldaps ? c.peer->ldapsPort() : c.peer->port(), c.ldaps, c.method);
    if (c.keyDb) a.set(&a.ra->keyFile, (dir_ + "/" + c.keyDb).c_str());
    a.set(&a.ra->ra_keypwd, "pw");
    a.set(&a.ra->keyLabel, c.label);
    // Only a simple bind names its DN; with EXTERNAL the identity comes from the certificate.
    if (c.method == 1) a.set(&a.ra->bindDn, kAdmin);
    a.set(&a.ra->bindCredentials, c.password);
    ASSERT_EQ(connectToReplica(a.ra, 0), c.connect);
    EXPECT_EQ(bindToReplica(a.ra, nullptr, 0), c.bind);
    // 49 is LDAP's invalidCredentials, the consumer's own answer, kept in lastResult beside the 4
    // that bindToReplica returns.
    if (c.bind == 4) EXPECT_EQ(a.ra->lastResult, 49);
    if (c.bind == 0) {
      // Bound as the administrator: it may write.
      LDAPMod oc = {LDAP_MOD_ADD, const_cast<char*>("objectClass"), {}};
      char* ocv[] = {const_cast<char*>("organizationalUnit"), nullptr};
      oc.mod_values = ocv;
      // The row's index makes the name unique. Rows 0 and 4 both write to the secure server, as
      // ou=b0 and ou=b4; with one shared name the second add would fail with 68.
      std::string dn = std::string("ou=b") + std::to_string(&c - cases) + "," + kSuffix;
      LDAPMod* mods[] = {&oc, nullptr};
      EXPECT_EQ(ldap_add_ext_s(a.ra->ld[0], dn.c_str(), mods, nullptr, nullptr), 0);
    }
  }
  // The log runs on over all the rows, so this shows that the message came at least once, not
  // which row caused it.
  EXPECT_NE(errors().find("QMZRPL054E"), std::string::npos) << errors();
}

// A consumer whose certificate the supplier does not accept: the bind
// fails as "server down" and is tried again later, and the log names the
// certificate problem (OpenSSL's verification error) and where it was met.
TEST_F(Consumer, ARefusedCertificateIsNamedInTheLog) {
  struct Case {
    const char* what;
    wevtest::SlapdPeer* peer;
    const char* keyDb;
    // Fragments that must all stand on the one line of the message, together with the consumer's
    // address.
    std::vector<std::string> said;
  } cases[] = {
      {"a CA the supplier does not trust", secure_, "other.kdb",
       {"certificate verify failed: ", "issued by CN=Test CA"}},
      {"a certificate for another host", wrong_, "good.kdb",
       {"certificate verify failed: IP address mismatch", "CN=wrong"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log starts afresh for each case, so the message found below is this case's own. The
    // writer lets go of the file before it is unlinked, and opening it again creates a new one.
    write_g_errorFile(nullptr);
    unlink((errors_ + "/errors.log").c_str());
    write_g_errorFile((errors_ + "/errors.log").c_str());
    auto a = adminOverLdaps(c.peer->ldapsPort());
    a->set(&a->ra->keyFile, (dir_ + "/" + c.keyDb).c_str());
    EXPECT_EQ(a->connectAndBind(), 81);
    const std::string log = errors();
    const size_t at = log.find("QMZRPL123E");
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts out the message from its ID to the end of the line. Without a newline the length
    // becomes huge, and substr stops at the end of the text.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("127.0.0.1:" + std::to_string(c.peer->ldapsPort())), std::string::npos) << line;
    for (const std::string& s : c.said) EXPECT_NE(line.find(s), std::string::npos) << line;
  }
  // A consumer that is not there at all is no certificate problem.
  wevtest::SlapdPeer gone(tlsOnly());
  ASSERT_TRUE(gone.ok()) << gone.error();
  auto a = adminOverLdaps(gone.ldapsPort());
  // The agreement took its port while the server was up; from here on that port refuses
  // connections, so no TLS handshake takes place and there is no certificate to complain about.
  gone.stop();
  write_g_errorFile(nullptr);
  unlink((errors_ + "/errors.log").c_str());
  write_g_errorFile((errors_ + "/errors.log").c_str());
  EXPECT_EQ(a->connectAndBind(), 81);
  EXPECT_EQ(errors().find("QMZRPL123E"), std::string::npos) << errors();
}

// With the server stopped, 81 (server down) is both the returned code and the one kept in
// lastResult. Closing the slot clears its handle, so the closing done by the Agreement's
// destructor finds nothing left.
TEST_F(Consumer, AStoppedConsumerIsDown) {
  wevtest::SlapdPeer gone(tlsOnly());
  ASSERT_TRUE(gone.ok()) << gone.error();
  auto agreement = adminOverLdaps(gone.ldapsPort());
  Agreement& a = *agreement;
  gone.stop();
  EXPECT_EQ(a.connectAndBind(), 81);
  EXPECT_EQ(a.ra->lastResult, 81);
  // Closing a connection that never bound says nothing.
  EXPECT_EQ(unbindFromReplica(a.ra, 0), 0);
  EXPECT_EQ(a.ra->ld[0], nullptr);
  EXPECT_EQ(errors().find("QMZRPL028I"), std::string::npos) << errors();
}

// The wait after a consumer could not be reached: it ends soon after the
// consumer's port, refused during the wait, takes connections again (a
// restarted consumer), and lasts its whole length for a consumer that
// took connections all along (its sessions fail for another reason).
TEST_F(Consumer, TheReconnectWaitEndsWhenTheConsumerIsBack) {
  const int saved = g_repl_retry_seconds;
  // Well above both waits of this test, 256 s and 3 s. The variable is global, so the old value is
  // put back at the end.
  g_repl_retry_seconds = 600;
  const int port = wevtest::freeLoopbackPort();
  Agreement a(port, false, 1);
  // The back-off at 256 s, reached after many failures.
  a.ra->retryDelay = 256;
  a.ra->retryStepAt = time(nullptr);
  // Set by the waiting thread and polled by the test's own thread, hence atomic.
  std::atomic<bool> returned{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    wait_to_reconnect(a.ra, "test");
    returned = true;
  });
  // The port refuses the wait's first probes (one a second), then listens.
  wevtest::waitFor([&] { return std::chrono::steady_clock::now() - start > wevtest::scaled(std::chrono::seconds(3)); },
                   std::chrono::seconds(10));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // No code ever accepts: the kernel completes connections into the listen queue by itself, which
  // is enough for a probe to see the port as open.
  ASSERT_EQ(listen(listener, 8), 0);
  // Far sooner than the 256 s of the back-off.
  EXPECT_TRUE(wevtest::waitFor([&] { return returned.load(); }, std::chrono::seconds(60)));
  if (!returned) a.ra->ra_deleted = 1;  // ends the wait within its next second
  waiter.join();
  // The flag was set only if the first wait failed to end within its 60 s. Left set, it would cut
  // the second wait short.
  a.ra->ra_deleted = 0;

  // Listening from the start: the wait (3 s here) is not cut short.
  a.ra->retryDelay = 3;
  a.ra->retryStepAt = time(nullptr);
  const auto before = std::chrono::steady_clock::now();
  wait_to_reconnect(a.ra, "test");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2900));
  close(listener);
  g_repl_retry_seconds = saved;
}

// The key data of the consumer's "cn=crypto,cn=localhost" against ours.
TEST_F(Consumer, KeyDataCompared) {
  aes_key_data* saved = g_DirKeyData;
  aes_key_data mine{};
  // The comparison reads our side of the key data through this global. Only the two string fields
  // are filled, and they point at literals that must not be freed.
  g_DirKeyData = &mine;
  struct Case {
    const char* sync;
    const char* salt;
    unsigned char matched;
  } cases[] = {
      {"c3luYy12YWx1ZQ==", "SALTSALT1234", 1},
      {"c3luYy12YWx1ZQ==", "OTHERSALT123", 0},
      {"b3RoZXI=", "SALTSALT1234", 0},
  };
  auto a = adminOverLdaps();
  ASSERT_EQ(a->connectAndBind(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sync) + " " + c.salt);
    mine.cryptoSync = const_cast<char*>(c.sync);
    mine.cryptoSalt = const_cast<char*>(c.salt);
    // Starts at the opposite of the expected value (0 where a match is expected, 1 where not), so
    // the check below shows that the comparison really wrote the flag.
    a->ra->cryptoMatched = 1 - c.matched;
    // The return code tells only whether the consumer's entry could be read, so a mismatch gives 0
    // too. The outcome is in cryptoMatched, and the value pair must agree in both parts: either
    // one alone gives 0.
    EXPECT_EQ(compare_aes_crypto_entry(a->ra, 0), 0);
    EXPECT_EQ(a->ra->cryptoMatched, c.matched);
  }
  // A consumer without the entry: its search's code, no match.
  Agreement plain(demand_->ldapsPort(), true, 3);
  plain.set(&plain.ra->keyFile, (dir_ + "/good.kdb").c_str());
  plain.set(&plain.ra->ra_keypwd, "pw");
  plain.set(&plain.ra->keyLabel, "client");
  ASSERT_EQ(plain.connectAndBind(), 0);
  // Preset to a match, to show that a failed search clears the flag instead of leaving an earlier
  // answer. The 32 is LDAP's noSuchObject.
  plain.ra->cryptoMatched = 1;
  EXPECT_EQ(compare_aes_crypto_entry(plain.ra, 0), 32);
  EXPECT_EQ(plain.ra->cryptoMatched, 0);
  g_DirKeyData = saved;
}

// A consumer that stops answering, and one that goes away after the bind.
TEST_F(Consumer, ResultTimedOutOrConsumerGone) {
  wevtest::SlapdPeer peer(tlsOnly());
  ASSERT_TRUE(peer.ok()) << peer.error();
  const int pid = atoi(wevtest::readFile(peer.dir() + "/slapd.pid").c_str());
  // atoi gives 0 for an empty or missing pid file, and kill(0, ...) would signal the whole process
  // group of the test, so this check must come before the first kill.
  ASSERT_GT(pid, 0);
  auto agreement = adminOverLdaps(peer.ldapsPort());
  Agreement& a = *agreement;
  ASSERT_EQ(a.connectAndBind(), 0);
  replOperation ro{};
  ro.ro_type = 74;
  ro.ro_dn = const_cast<char*>("cn=nobody,dc=example,dc=com");
  // Stands for the text of an earlier attempt. getLdapResult has to free and clear it when no
  // answer comes, hence the heap copy.
  ro.ro_result_msg = strdup("an earlier text");
  // 300000 microseconds: the result is given up after 0.3 s instead of 60 s.
  a.ra->updateTimeLimit = {0, 300000};
  // A stopped process keeps its sockets open and the kernel still takes data for it. The request
  // can thus be sent with success while no answer arrives, which is the timeout wanted here (85).
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // The stop is delivered asynchronously: the request goes once it holds.
  auto state = [&] {
    std::string stat = wevtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain one, so the last one is
    // searched. In "123 (slapd) T 1" it is at index 10 and the state letter two further, at 12. An
    // unreadable file gives '?', and the wait goes on.
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  };
  EXPECT_TRUE(wevtest::waitFor([&] { return state() == 'T'; })) << state();
  ASSERT_EQ(sendUpdate(a.ra, &ro, 0), 0);
  EXPECT_EQ(getLdapResult(a.ra, &ro, 0), 85);
  EXPECT_EQ(ro.ro_result, 85);
  EXPECT_EQ(ro.ro_result_msg, nullptr);
  kill(pid, SIGCONT);
  peer.kill();
  ro.ro_result_msg = strdup("an earlier text");
  // The request may still be written; its answer never comes.
  int sent = sendUpdate(a.ra, &ro, 0);
  if (sent == 0) sent = getLdapResult(a.ra, &ro, 0);
  EXPECT_EQ(sent, 81);
  free(ro.ro_result_msg);
}

// get_connected does the whole start of a session: it connects, binds, reads the root DSE and
// extends the filter by what the consumer lacks. Here the consumer announces no capability, so the
// filter must name the attributes, the object class and the control that a foreign server would
// refuse.
TEST_F(Consumer, SlapdOffersNoCapabilities) {
  // The demanding server has none of our root DSE attributes.
  Agreement a(demand_->ldapsPort(), true, 3);
  a.set(&a.ra->keyFile, (dir_ + "/good.kdb").c_str());
  a.set(&a.ra->ra_keypwd, "pw");
  a.set(&a.ra->keyLabel, "client");
  a.ra->filter = new ReplFilteredTypes();
  // Expected back at 0 once the session is up. AnotherServerThanAgreedGetsNothing shows the
  // opposite, where the session is dropped and the value stays 1.
  a.ra->started = 1;
  get_connected(a.ra, 0);
  ASSERT_NE(a.ra->ld[0], nullptr);
  // 3 is the state of a usable connection; a dropped one goes back to 0.
  EXPECT_EQ(a.ra->bindState[0], 3);
  EXPECT_EQ(a.ra->supportedCapabilities, 0u);
  EXPECT_EQ(a.ra->started, 0);
  EXPECT_EQ(a.ra->supportedCapabilities & REPL_CAP_POLICY_ENTRIES, 0u);
  // Both the name and the OID are looked up, because an update may spell a type either way and the
  // filter has to catch both.
  for (const char* oc : {"orv-replicationcontext", "1.3.6.1.4.1.32473.1.6.484"})
    EXPECT_TRUE(a.ra->filter->includesObjectclass(oc)) << oc;
  for (const char* at : {"orv-entryuuid", "1.3.6.1.4.1.32473.1.4.1780", "orv-pwdaccountlocked", "orv-replicamethod",
                         "1.3.6.1.4.1.32473.1.4.3150", "orv-replicaconsumerconnections", "1.3.6.1.4.1.32473.1.4.3151"})
    EXPECT_TRUE(a.ra->filter->includesAttribute(at)) << at;
  EXPECT_TRUE(a.ra->filter->includesControl("1.3.6.1.4.1.32473.1.10.27"));
  EXPECT_NE(errors().find("QMZRPL030I"), std::string::npos) << errors();
  // A second call finds the connection up.
  get_connected(a.ra, 0);
  EXPECT_EQ(a.ra->bindState[0], 3);
}

TEST_F(Consumer, RootDseCapabilitiesAndServerId) {
  struct Case {
    // Null means that the agreement names no consumer, so the connected server's ID is not
    // compared with it.
    const char* consumerId;
    int rc;
    bool message39;
  } cases[] = {
      {"consumer-a", 0, false},
      {"CONSUMER-A", 0, false},  // server IDs compare in any case
      {nullptr, 0, false},
      {"UNKNOWN", 0, true},  // warned, but any server will do
      {"consumer-b", REPL_RC_WRONG_CONSUMER, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consumerId ? c.consumerId : "(none)");
    // Every case gets a new directory and log, so a message of the case before cannot satisfy or
    // spoil its check. errors_ is moved along because errors() and TearDown go by it.
    write_g_errorFile(nullptr);
    wevtest::removeTree(errors_);
    errors_ = wevtest::makeTempDir("replconsumer-");
    write_g_errorFile((errors_ + "/errors.log").c_str());
    auto a = adminOverLdaps();
    a->set(&a->ra->consumerId, c.consumerId);
    ASSERT_EQ(a->connectAndBind(), 0);
    EXPECT_EQ(getRootDSE(a->ra, 0), c.rc);
    // Each listed OID its bit; a trailing blank or an unknown OID none.
    EXPECT_EQ(a->ra->supportedCapabilities, unsigned(REPL_CAP_AES | REPL_CAP_MULTI_THREADED));
    EXPECT_EQ(errors().find("QMZRPL039W") != std::string::npos, c.message39) << errors();
  }
  // A consumer with this supplier's own server ID is refused, with or
  // without a consumer ID in the agreement.
  struct OwnId {
    char* saved = g_serverId;
    // Written in capitals while the server says consumer-a, so the refusal also proves that this
    // comparison ignores case. The destructor restores the global even when a failed assertion
    // leaves the test early.
    OwnId() { g_serverId = const_cast<char*>("CONSUMER-A"); }
    ~OwnId() { g_serverId = saved; }
  } ownId;
  // The cast gives both list elements the type const char*; with a bare nullptr the type of the
  // list could not be deduced.
  for (const char* consumerId : {"consumer-a", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(consumerId ? consumerId : "(none)");
    write_g_errorFile(nullptr);
    wevtest::removeTree(errors_);
    errors_ = wevtest::makeTempDir("replconsumer-");
    write_g_errorFile((errors_ + "/errors.log").c_str());
    auto a = adminOverLdaps();
    a->set(&a->ra->consumerId, consumerId);
    ASSERT_EQ(a->connectAndBind(), 0);
    EXPECT_EQ(getRootDSE(a->ra, 0), REPL_RC_WRONG_CONSUMER);
    EXPECT_NE(errors().find("QMZRPL121E Replica agreement 'cn=agmt,cn=consumer,orv-replicagroup=default,dc=example,"
                            "dc=com' connected to server with ID 'consumer-a', which is the ID of this supplier "
                            "'CONSUMER-A'"),
              std::string::npos)
        << errors();
  }
  // A closed connection reads nothing.
  Agreement closed(secure_->ldapsPort(), true, 1);
  // A slot without a session gives 0 as well, so the code alone does not tell that a root DSE was
  // read.
  EXPECT_EQ(getRootDSE(closed.ra, 0), 0);
  EXPECT_EQ(closed.ra->supportedCapabilities, 0u);
}

TEST_F(Consumer, AnotherServerThanAgreedGetsNothing) {
  auto a = adminOverLdaps();
  a->set(&a->ra->consumerId, "consumer-b");
  a->ra->started = 1;
  // On a thread of its own because get_connected does not return while it keeps retrying a
  // consumer it has refused.
  std::thread agent([&] { get_connected(a->ra, 0); });
  // The session is dropped after the warning; the agent then waits for
  // its retry, which the deletion of the agreement ends.
  EXPECT_TRUE(wevtest::waitFor([&] { return errors().find("QMZRPL028I") != std::string::npos; })) << errors();
  // The flag is set under the agreement's mutex and the agent woken afterwards. Woken first, it
  // could find nothing changed and go back to waiting, and the join would hang.
  pthread_mutex_lock(&a->ra->ra_mutex);
  a->ra->ra_deleted = 1;
  pthread_mutex_unlock(&a->ra->ra_mutex);
  activateReplica(a->ra);
  agent.join();
  EXPECT_NE(errors().find("QMZRPL039W Replica agreement 'cn=agmt,cn=consumer,orv-replicagroup=default,dc=example,"
                          "dc=com' has consumer server ID 'consumer-b', but connected to server with ID "
                          "'consumer-a'."),
            std::string::npos)
      << errors();
  EXPECT_EQ(a->ra->ld[0], nullptr);
  EXPECT_EQ(a->ra->bindState[0], 0);
  EXPECT_EQ(a->ra->started, 1);
}

// Text modifications owned by the test.
struct Mods {
  // Copies the values and builds the null-terminated pointer array that an LDAPMod wants: {"u1"}
  // becomes a pointer to "u1" and a null. The type is not copied, so it must outlive this object.
  // mod_values stays unset until get().
  void add(int op, const char* type, std::vector<std::string> values) {
    texts.push_back(std::move(values));
    auto& t = texts.back();
    std::vector<char*> v;
    for (auto& s : t) v.push_back(s.data());
    v.push_back(nullptr);
    ptrs.push_back(std::move(v));
    mods.push_back(LDAPMod{op, const_cast<char*>(type), {}});
  }
  // Links each modification to its pointer array and returns a null-terminated list that this
  // object owns. A second call without an add() between writes the same pointers into the same
  // storage, as clear() keeps the capacity; that is why the steps of UpdatesAndTheirResults can
  // hold the result of two calls at once.
  LDAPMod** get() {
    list.clear();
    auto p = ptrs.begin();
    for (auto& m : mods) {
      m.mod_values = (p++)->data();
      list.push_back(&m);
    }
    list.push_back(nullptr);
    return list.data();
  }
  // The three deques run in parallel: element i of each belongs to the same modification. Growing
  // a deque at its end leaves the earlier elements where they are, so pointers to them stay valid.
  std::deque<std::vector<std::string>> texts;
  std::deque<std::vector<char*>> ptrs;
  std::deque<LDAPMod> mods;
  std::vector<LDAPMod*> list;
};

// The steps build on one another and must keep their order. The entry is added, then added again
// (68, already exists); one without sn is refused (65, object class violation); the first is
// modified, renamed to u2 and deleted under that name, and a second delete finds nothing (32).
TEST_F(Consumer, UpdatesAndTheirResults) {
  auto a = adminOverLdaps();
  ASSERT_EQ(a->connectAndBind(), 0);
  Mods entry;
  entry.add(LDAP_MOD_ADD, "objectClass", {"person"});
  entry.add(LDAP_MOD_ADD, "cn", {"u1"});
  entry.add(LDAP_MOD_ADD, "sn", {"one"});
  Mods change;
  change.add(LDAP_MOD_REPLACE, "sn", {"uno"});
  Mods incomplete;
  incomplete.add(LDAP_MOD_ADD, "objectClass", {"person"});
  incomplete.add(LDAP_MOD_ADD, "cn", {"nosn"});
  struct Step {
    // The tag of the LDAP request: 104 (0x68) is an add, 102 (0x66) a modify, 108 (0x6c) a rename
    // and 74 (0x4a) a delete.
    int type;
    const char* dn;
    LDAPMod** mods;
    const char* newrdn;
    int rc;
  } steps[] = {
      {104, "cn=u1,dc=example,dc=com", entry.get(), nullptr, 0},
      {104, "cn=u1,dc=example,dc=com", entry.get(), nullptr, 68},
      {104, "cn=nosn,dc=example,dc=com", incomplete.get(), nullptr, 65},
      {102, "cn=u1,dc=example,dc=com", change.get(), nullptr, 0},
      {108, "cn=u1,dc=example,dc=com", nullptr, "cn=u2", 0},
      {74, "cn=u2,dc=example,dc=com", nullptr, nullptr, 0},
      {74, "cn=u2,dc=example,dc=com", nullptr, nullptr, 32},
  };
  // Each step gets its own ID, 101 for the first. ra_statusID must follow it after every result,
  // so a refused change counts as dealt with just like an accepted one.
  uint32_t id = 100;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.type) + " " + s.dn);
    replOperation ro{};
    ro.ro_id = ++id;
    ro.ro_type = s.type;
    ro.ro_dn = const_cast<char*>(s.dn);
    // What goes out is the filtered list; ro_mods stays null here.
    ro.ro_filtered_mods = s.mods;
    ro.ro_newrdn = const_cast<char*>(s.newrdn);
    ro.ro_deleteoldrdn = 1;
    ASSERT_EQ(sendUpdate(a->ra, &ro, 0), 0);
    ASSERT_NE(ro.ro_msgid, 0);
    EXPECT_EQ(getLdapResult(a->ra, &ro, 0), s.rc);
    EXPECT_EQ(ro.ro_result, s.rc);
    EXPECT_EQ(a->ra->ra_statusID[0], id);
    if (s.rc == 0) EXPECT_EQ(ro.ro_result_msg, nullptr);
    // The consumer's own words come with a refusal.
    if (s.rc == 65) EXPECT_NE(ro.ro_result_msg, nullptr);
    // The text of a refusal is left to the caller to free, and is null after a success.
    free(ro.ro_result_msg);
  }
  EXPECT_NE(a->ra->lastSendTime, 0);
  // Nothing to send: no request, 0; an unknown type: 1.
  replOperation empty{};
  empty.ro_type = 102;
  empty.ro_dn = const_cast<char*>("cn=u1,dc=example,dc=com");
  EXPECT_EQ(sendUpdate(a->ra, &empty, 0), 0);
  // Since sendUpdate also gives 0 when there was nothing to send, a message ID of 0 is the sign
  // that no result may be awaited.
  EXPECT_EQ(empty.ro_msgid, 0);
  empty.ro_type = 0x42;
  EXPECT_EQ(sendUpdate(a->ra, &empty, 0), 1);
  // The subtree delete goes on connection 0 without waiting.
  ASSERT_EQ(secure_->ldapAdd("dn: ou=sub,dc=example,dc=com\nobjectClass: organizationalUnit\nou: sub\n"), 0);
  replOperation sub{};
  sub.ro_type = 74;
  sub.ro_dn = const_cast<char*>("ou=sub,dc=example,dc=com");
  EXPECT_EQ(sendSubtreeDelete(a->ra, &sub), 0);
  EXPECT_EQ(sendSubtreeDelete(nullptr, &sub), 1);
}

// Adds the supplier's side to the fixture: an in-memory back end with the entry that
// reAddEntryToResolveConflict reads and sends to the consumer.
class ConflictReAdd : public Consumer {
 protected:
  void SetUp() override {
    Consumer::SetUp();
    // Leaving the base SetUp by a skip or a fatal failure returns only from that function, so it
    // has to be asked here before going on without servers.
    if (IsSkipped() || HasFatalFailure()) return;
    t_ = testbe_attach(WEV_TESTBE_PATH, {"DC=EXAMPLE,DC=COM"});
    ASSERT_NE(t_.be, nullptr);
    // The suffix entry comes first, as the parent under which the conflict entry is added.
    TestMods top;
    top.add(LDAP_MOD_ADD, "objectclass", {"top", "domain"});
    top.add(LDAP_MOD_ADD, "dc", {"example"});
    ASSERT_EQ(TestResult(slapi_add_internal("DC=EXAMPLE,DC=COM", top.get(), nullptr, 0)).rc(), 0);
    TestMods m;
    m.add(LDAP_MOD_ADD, "objectclass", {"top", "person"});
    m.add(LDAP_MOD_ADD, "cn", {"conflict"});
    m.add(LDAP_MOD_ADD, "sn", {"a rather long surname that takes the entry over a small limit"});
    // slapd does not know this attribute. Sent unfiltered it makes the re-add fail with 17, LDAP's
    // undefinedAttributeType; with the consumer's filter it is left out.
    m.add(LDAP_MOD_ADD, "orv-entryuuid", {"0b1e7c5e-0000-4000-8000-000000000001"});
    m.add(LDAP_MOD_ADD, "creatorsName", {"cn=maker"});
    m.add(LDAP_MOD_ADD, "modifiersName", {"cn=changer"});
    m.add(LDAP_MOD_ADD, "createTimestamp", {"20260101000000Z"});
    m.add(LDAP_MOD_ADD, "modifyTimestamp", {"20260102000000Z"});
    TestResult r(slapi_add_internal("CN=CONFLICT,DC=EXAMPLE,DC=COM", m.get(), nullptr, 0));
    ASSERT_EQ(r.rc(), 0);
    // The configuration object is made once and kept for later tests. The global must point at it,
    // since the tests change the size limit through that pointer.
    if (!ReplConfig::_instance) ReplConfig::_instance = new ReplConfig();
    g_repl_config = ReplConfig::_instance;
  }
  void TearDown() override {
    // Null when SetUp stopped before the back end was attached.
    if (t_.be) testbe_detach(t_);
    Consumer::TearDown();
  }
  // Looks the entry up with a base search; false covers a failed search as well as a missing
  // entry. The DN is placed between single quotes, so it must not contain one.
  bool onConsumer(const char* dn) {
    std::string out;
    return secure_->ldapSearch(std::string("-b '") + dn + "' -s base dn", &out) == 0;
  }
  TestBackend t_;
};

// A scripted consumer for what no real server answers on demand: every
// modify gets 80, with the response controls of its turn (none, another
// control, another control and then the conflict control).
const char kScriptedConsumer[] = R"PY(
import socket, sys
def tlv(tag, body):
    n = len(body)
    if n < 128:
        return bytes([tag, n]) + body
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b + body
def read(conn, n):
    data = b''
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            raise EOFError
        data += more
    return data
def message(conn):
    head = read(conn, 2)
    n = head[1]
    if n & 0x80:
        n = int.from_bytes(read(conn, n & 0x7f), 'big')
    body = read(conn, n)
    msgid = int.from_bytes(body[2:2 + body[1]], 'big')
    return msgid, body[2 + body[1]]
def result(tag, code):
    return tlv(tag, tlv(0x0a, bytes([code])) + tlv(0x04, b'') + tlv(0x04, b'scripted'))
turns = [[], [b'1.2.3.4'], [b'1.2.3.4', b'1.3.6.1.4.1.32473.1.10.24']]
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', int(sys.argv[1])))
srv.listen(1)
open(sys.argv[2], 'w').close()
conn, _ = srv.accept()
turn = 0
try:
    while True:
        msgid, op = message(conn)
        mid = tlv(0x02, msgid.to_bytes(4, 'big').lstrip(b'\0') or b'\0')
        if op == 0x42:
            break
        if op == 0x60:
            conn.sendall(tlv(0x30, mid + result(0x61, 0)))
        elif op == 0x66:
            ctrls = b''.join(tlv(0x30, tlv(0x04, oid)) for oid in turns[turn % 3])
            turn += 1
            conn.sendall(tlv(0x30, mid + result(0x67, 80) + (tlv(0xa0, ctrls) if ctrls else b'')))
except EOFError:
    pass
)PY";

// The script answers three modifies with 80 and the controls of their turn: none, a foreign one,
// then the foreign one followed by the conflict control. The first two stay 80. Only the third
// starts the conflict handling, which finds no such entry at the supplier and turns the result
// into 0.
TEST_F(ConflictReAdd, OnlyTheConflictControlAsksForTheEntry) {
  const std::string script = dir_ + "/scripted.py", ready = errors_ + "/ready";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(kScriptedConsumer, f);
  fclose(f);
  const int port = wevtest::freeLoopbackPort();
  // Declared before the thread that writes to it, so that it is destroyed after the join.
  std::string log;
  // Joined however the test ends: the script ends with the session.
  struct Joined {
    std::thread t;
    // Destroying a std::thread that is still joinable ends the whole program, and a failed
    // assertion may leave the test before the explicit join below.
    ~Joined() {
      if (t.joinable()) t.join();
    }
  } consumer{std::thread([&] {
    wevtest::runCommand("/usr/bin/python3 " + script + " " + std::to_string(port) + " " + ready + " 2>&1", &log);
  })};
  // The script creates this file only after it listens, so the connect below cannot come too
  // early.
  ASSERT_TRUE(wevtest::waitFor([&] { return access(ready.c_str(), F_OK) == 0; }));
  setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
  {
    // The block ends the agreement's life before the join. Its destructor closes the session, at
    // which the script leaves its loop; otherwise the join would wait for ever.
    Agreement a(port, false, 1);
    a.set(&a.ra->bindDn, "cn=supplier");
    a.set(&a.ra->bindCredentials, "pw");
    ASSERT_EQ(a.connectAndBind(), 0);
    Mods change;
    change.add(LDAP_MOD_REPLACE, "sn", {"x"});
    for (int expected : {80, 80, 0}) {
      replOperation ro{};
      ro.ro_type = 102;
      ro.ro_dn = const_cast<char*>("cn=gone,dc=example,dc=com");
      ro.ro_filtered_mods = change.get();
      ASSERT_EQ(sendUpdate(a.ra, &ro, 0), 0);
      // The last: the conflict control as second control; the entry is
      // gone at the supplier, so nothing is re-added and the change is done.
      EXPECT_EQ(getLdapResult(a.ra, &ro, 0), expected);
      // The log is not restarted between the turns, which works because only the last one may
      // write this message.
      EXPECT_EQ(errors().find("QMZRPL080I") != std::string::npos, expected == 0) << errors();
      if (expected == 80) EXPECT_STREQ(ro.ro_result_msg, "scripted");
      free(ro.ro_result_msg);
    }
  }
  consumer.t.join();
  EXPECT_EQ(errors().find("QMZRPL081I"), std::string::npos) << errors();
}

TEST_F(ConflictReAdd, GoneTooLargeOrAdded) {
  auto a = adminOverLdaps();
  ASSERT_EQ(a->connectAndBind(), 0);
  replOperation entry{};
  entry.ro_dn = const_cast<char*>("cn=conflict,dc=example,dc=com");
  // Unfiltered, the entry UUID goes and slapd knows no such attribute.
  EXPECT_EQ(reAddEntryToResolveConflict(a->ra, &entry, 0), 17);
  // The consumer's filter as slapd's root DSE leaves it.
  a->ra->filter = new ReplFilteredTypes();
  set_filters_based_on_consumer(a->ra);
  replOperation ro{};
  ro.ro_type = 102;

  ro.ro_dn = const_cast<char*>("cn=gone,dc=example,dc=com");
  // 0 says that the conflict is settled, not that an entry was sent, which is why the consumer is
  // searched as well.
  EXPECT_EQ(reAddEntryToResolveConflict(a->ra, &ro, 0), 0);
  EXPECT_FALSE(onConsumer("cn=gone,dc=example,dc=com"));

  ro.ro_dn = const_cast<char*>("cn=conflict,dc=example,dc=com");
  // The entry's long surname alone is over 20 bytes, so the limit stops the re-add. That too
  // returns 0, and only the message and the search tell it from a real re-add.
  ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplConflictMaxEntrySize", "20"));
  EXPECT_EQ(reAddEntryToResolveConflict(a->ra, &ro, 0), 0);
  EXPECT_NE(errors().find("QMZRPL084E"), std::string::npos) << errors();
  EXPECT_FALSE(onConsumer("cn=conflict,dc=example,dc=com"));

  // No limit: the entry goes, without what the consumer cannot take.
  ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplConflictMaxEntrySize", "0"));
  EXPECT_EQ(reAddEntryToResolveConflict(a->ra, &ro, 0), 0);
  EXPECT_NE(errors().find("QMZRPL081I"), std::string::npos) << errors();
  EXPECT_NE(errors().find("QMZRPL082I"), std::string::npos) << errors();
  EXPECT_TRUE(onConsumer("cn=conflict,dc=example,dc=com"));
  // Again: the consumer has it now.
  EXPECT_EQ(reAddEntryToResolveConflict(a->ra, &ro, 0), 68);
  EXPECT_NE(errors().find("QMZRPL083W"), std::string::npos) << errors();
  EXPECT_EQ(reAddEntryToResolveConflict(nullptr, &ro, 0), 1);
  EXPECT_EQ(reAddEntryToResolveConflict(a->ra, nullptr, 0), 1);
}

}  // namespace
