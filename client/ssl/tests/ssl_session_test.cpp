// Secure sessions against private slapd instances with a test CA: ldaps://
// and StartTLS with the right CA, refused with a CA nobody trusts and with a
// server certificate that names another host; a failed StartTLS leaves no
// secure record and no plain connection behind, a server without TLS
// leaves the clear connection as it was; the environment replaced while
// older sessions keep theirs; session cipher lists, a client certificate
// chosen by label, and the deprecated conversion of an open session.
#include "client/exop/exop_internal.h"
#include "client/ssl/ssl_internal.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kWhoAmI[] = "1.3.6.1.4.1.4203.1.11.3";

// Who-am-I over the session: the server's result code.
int whoAmI(LDAP *ld, std::string *identity = nullptr) {
  struct berval *value = nullptr;
  int rc = ldap_extended_operation_s(ld, kWhoAmI, nullptr, nullptr, nullptr, nullptr, &value);
  if (identity && value)
    identity->assign(value->bv_val, value->bv_len);
  ber_bvfree(value);
  return rc;
}

bool isSecure(LDAP *ld) { return ld->ld_defconn->lconn_sb->secure != nullptr; }

wevtest::SlapdPeer::Options tlsOptions(const std::string &cert, const std::string &key) {
  wevtest::SlapdPeer::Options o;
  o.tlsCertificateFile = cert;
  o.tlsCertificateKeyFile = key;
  return o;
}

class SslSession : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    g_vktLibrary = WEV_TEST_VKT_LIBRARY;
    vkt_handle env = nullptr;
    if (loadSkitShared() != 0 || pVktEnvOpen(&env) != 0) {
      why_ = "the SSL kit has no environments yet";
      return;
    }
    pVktEnvClose(&env);
    pki_ = new wevtest::TestPki();
    if (!pki_->ok()) {
      why_ = pki_->error();
      return;
    }
    const std::string dir = pki_->dir();
    using Entries = std::vector<wevtest::TestPki::Entry>;
    const Entries trustTest = {{"Test CA", pki_->caCert(), ""}};
    const Entries trustOther = {{"Other CA", pki_->otherCaCert(), ""}};
    Entries withClient = trustTest;
    withClient.push_back({"client", pki_->clientCert(), pki_->clientKey()});
    if (!pki_->issue("wrong", "wrong.example", "DNS:wrong.example") ||
        !pki_->makeKeyDatabase(dir + "/good.kdb", "pw", trustTest) ||
        !pki_->makeKeyDatabase(dir + "/other.kdb", "pw", trustOther) ||
        !pki_->makeKeyDatabase(dir + "/client.kdb", "pw", withClient)) {
      why_ = pki_->error();
      return;
    }
    good_ = new wevtest::SlapdPeer(tlsOptions(pki_->serverCert(), pki_->serverKey()));
    wrongName_ = new wevtest::SlapdPeer(tlsOptions(dir + "/wrong.pem", dir + "/wrong.key"));
    plain_ = new wevtest::SlapdPeer();
    wevtest::SlapdPeer::Options demand = tlsOptions(pki_->serverCert(), pki_->serverKey());
    demand.tlsCACertificateFile = pki_->caCert();
    demand.tlsVerifyClient = "demand";
    demanding_ = new wevtest::SlapdPeer(demand);
    for (wevtest::SlapdPeer *p : {good_, wrongName_, plain_, demanding_})
      if (!p->ok()) {
        why_ = p->error();
        return;
      }
    int reason = -5;
    setUpRc_ = ldap_ssl_client_init((dir + "/good.kdb").c_str(), "pw", 0, &reason);
    setUpReason_ = reason;
  }
  static void TearDownTestSuite() {
    delete good_;
    delete wrongName_;
    delete plain_;
    delete demanding_;
    delete pki_;
    good_ = wrongName_ = plain_ = demanding_ = nullptr;
    pki_ = nullptr;
  }
  void SetUp() override {
    WEV_REQUIRE_PEER(why_.empty(), wevtest::SlapdPeer::available(), "slapd", why_);
    ASSERT_EQ(setUpRc_, 0) << "kit status " << setUpReason_ << " " << getVktError(setUpReason_);
  }
  // Makes the good or the untrusting key database current.
  static int useKeyDatabase(const char *name) {
    int reason = 0;
    return ldap_ssl_environment_init((pki_->dir() + "/" + name).c_str(), "pw", 0, &reason);
  }
  static wevtest::TestPki *pki_;
  static wevtest::SlapdPeer *good_, *wrongName_, *plain_, *demanding_;
  static std::string why_;
  static int setUpRc_, setUpReason_;
};
wevtest::TestPki *SslSession::pki_ = nullptr;
wevtest::SlapdPeer *SslSession::good_ = nullptr;
wevtest::SlapdPeer *SslSession::wrongName_ = nullptr;
wevtest::SlapdPeer *SslSession::plain_ = nullptr;
wevtest::SlapdPeer *SslSession::demanding_ = nullptr;
std::string SslSession::why_;
int SslSession::setUpRc_ = -1;
int SslSession::setUpReason_ = 0;

TEST_F(SslSession, LdapsWithTheRightCaAndHost) {
  int reason = -1;
  EXPECT_EQ(ldap_ssl_client_init(nullptr, nullptr, 0, &reason), LDAP_SSL_ALREADY_INITIALIZED);
  EXPECT_EQ(reason, 0);
  for (const char *host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    LDAP *ld = ldap_ssl_init(host, good_->ldapsPort(), nullptr);
    ASSERT_NE(ld, nullptr);
    std::string identity = "x";
    EXPECT_EQ(whoAmI(ld, &identity), 0);
    EXPECT_EQ(identity, "");
    ASSERT_TRUE(isSecure(ld));
    int on = 0;
    EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_SSL_ACTIVE, &on), 0);
    EXPECT_EQ(on, 1);
    char *cn = nullptr;
    ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_SSL_CERT_COMMON_NAME, &cn), 0);
    EXPECT_STREQ(cn, "localhost");
    ldap_memfree(cn);
    char *alt = nullptr;
    ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_SSL_CERT_ALT_NAME, &alt), 0);
    EXPECT_STREQ(alt, "localhost"); // the first of localhost and 127.0.0.1
    ldap_memfree(alt);
    // The kit checked the certificate against the host connected to.
    char *checked = nullptr;
    int len = 0;
    ASSERT_EQ(pVktAttributeGetBuffer(ldap_ssl_socket(ld->ld_defconn->lconn_sb), VKT_PEER_HOST_NAME,
                                     &checked, &len),
              0);
    EXPECT_STREQ(checked, host);
    // A second request on the same secure connection.
    EXPECT_EQ(whoAmI(ld), 0);
    EXPECT_EQ(ldap_unbind(ld), 0);
  }
}

TEST_F(SslSession, LdapsRefusesAWrongHostNameAndAWrongCa) {
  // The certificate names wrong.example, not the host connected to.
  LDAP *ld = ldap_ssl_init("127.0.0.1", wrongName_->ldapsPort(), nullptr);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(whoAmI(ld), LDAP_SERVER_DOWN);
  EXPECT_EQ(ldap_get_exterror(ld), LDAP_SSL_HANDSHAKE_FAILED);
  EXPECT_FALSE(isSecure(ld));
  ldap_unbind(ld);

  // A key database that trusts only another CA.
  LDAP *before = ldap_ssl_init("127.0.0.1", good_->ldapsPort(), nullptr);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(useKeyDatabase("other.kdb"), 0);
  ld = ldap_ssl_init("127.0.0.1", good_->ldapsPort(), nullptr);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(whoAmI(ld), LDAP_SERVER_DOWN);
  EXPECT_EQ(ldap_get_exterror(ld), LDAP_SSL_HANDSHAKE_FAILED);
  EXPECT_FALSE(isSecure(ld));
  ldap_unbind(ld);
  // The session made before the replacement keeps the old environment.
  EXPECT_EQ(whoAmI(before), 0);
  EXPECT_TRUE(isSecure(before));
  ldap_unbind(before);
  ASSERT_EQ(useKeyDatabase("good.kdb"), 0);
}

TEST_F(SslSession, StartTlsWithTheRightCa) {
  LDAP *ld = ldap_init("127.0.0.1", good_->port());
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(whoAmI(ld), 0); // connected in clear first
  EXPECT_FALSE(isSecure(ld));
  // slapd refuses StartTLS with 1 while it still counts the request before
  // as running, which it may for a moment after answering it.
  const int operationsError = 1;
  // Each refused request is one more to count, so the retries are spaced.
  int started = operationsError;
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(10));
  while ((started = ldap_start_tls_s_np(ld, nullptr)) == operationsError && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(started, 0);
  EXPECT_TRUE(isSecure(ld));
  int on = 0;
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_TLS_ACTIVE, &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(whoAmI(ld), 0);
  // Secure already: refused without a request.
  int lastId = ld->ld_defconn->lconn_msgtable->mt_last_id;
  EXPECT_EQ(ldap_start_tls_s_np(ld, nullptr), LDAP_SSL_ALREADY_INITIALIZED);
  EXPECT_EQ(ld->ld_defconn->lconn_msgtable->mt_last_id, lastId);
  EXPECT_EQ(ldap_stop_tls_s_np(ld), 0); // closes the layer and ends the session

  // StartTLS as the session's first request connects first.
  ld = ldap_init("localhost", good_->port());
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(ldap_start_tls_s_np(ld, nullptr), 0);
  EXPECT_TRUE(isSecure(ld));
  EXPECT_EQ(whoAmI(ld), 0);
  ldap_unbind(ld);
}

TEST_F(SslSession, SecureSessionsOnSeveralThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      LDAP *ld = t % 2 ? ldap_ssl_init("127.0.0.1", good_->ldapsPort(), nullptr)
                       : ldap_init("127.0.0.1", good_->port());
      if (!ld || (t % 2 == 0 && ldap_start_tls_s_np(ld, nullptr) != 0))
        ++failures;
      for (int i = 0; ld && i < 3; ++i)
        if (whoAmI(ld) != 0)
          ++failures;
      if (ld)
        ldap_unbind(ld);
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(SslSession, FailedStartTlsLeavesNothingSecureAndNothingInClear) {
  struct Case {
    const char *what;
    wevtest::SlapdPeer *peer;
    const char *kdb;
    int kitStatus;
  };
  const Case cases[] = {{"wrong host name", wrongName_, "good.kdb", VKT_ERROR_BAD_PEER},
                        {"untrusted CA", good_, "other.kdb", VKT_ERROR_CERT_VALIDATION}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(useKeyDatabase(c.kdb), 0);
    LDAP *ld = ldap_init("127.0.0.1", c.peer->port());
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(ldap_start_tls_s_np(ld, nullptr), LDAP_SSL_HANDSHAKE_FAILED);
    EXPECT_EQ(ldap_get_errno(ld), LDAP_SSL_HANDSHAKE_FAILED);
    EXPECT_EQ(ldap_get_exterror(ld), c.kitStatus); // the kit's reason
    EXPECT_FALSE(isSecure(ld));
    int on = 0;
    ldap_get_option(ld, LDAP_OPT_TLS_ACTIVE, &on);
    EXPECT_EQ(on, 0);
    // The connection is closed: nothing more goes out, in clear or not.
    EXPECT_EQ(whoAmI(ld), LDAP_SERVER_DOWN);
    ldap_unbind(ld);
  }
  ASSERT_EQ(useKeyDatabase("good.kdb"), 0);
}

TEST_F(SslSession, ServerWithoutTlsRefusesStartTlsAndStaysUsable) {
  LDAP *ld = ldap_init("127.0.0.1", plain_->port());
  ASSERT_NE(ld, nullptr);
  int rc = ldap_start_tls_s_np(ld, nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, LDAP_SSL_HANDSHAKE_FAILED); // the server's own refusal
  EXPECT_EQ(ldap_get_errno(ld), rc);
  EXPECT_FALSE(isSecure(ld));
  EXPECT_EQ(whoAmI(ld), 0); // still the clear connection, as before
  ldap_unbind(ld);
}

TEST_F(SslSession, SessionCipherLists) {
  // A modern suite family of its own.
  LDAP *ld = ldap_ssl_init("127.0.0.1", good_->ldapsPort(), nullptr);
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_SSL_CIPHER, "2F"), 0);
  EXPECT_EQ(whoAmI(ld), 0);
  char *agreed = nullptr;
  int len = 0;
  ASSERT_EQ(pVktAttributeGetBuffer(ldap_ssl_socket(ld->ld_defconn->lconn_sb), VKT_CONNECT_CIPHER_SPEC,
                                   &agreed, &len),
            0);
  EXPECT_EQ(std::string(agreed, len), "2F");
  ldap_unbind(ld);
  // Only a weak suite: no connection at all.
  ld = ldap_ssl_init("127.0.0.1", good_->ldapsPort(), nullptr);
  ASSERT_EQ(ldap_set_cipher(ld, "0A"), 0);
  EXPECT_EQ(whoAmI(ld), LDAP_SERVER_DOWN);
  EXPECT_FALSE(isSecure(ld));
  ldap_unbind(ld);
}

TEST_F(SslSession, ClientCertificateByLabel) {
  ASSERT_EQ(useKeyDatabase("client.kdb"), 0);
  // The label names the certificate the session presents; the server
  // demands one.
  LDAP *ld = ldap_ssl_init("127.0.0.1", demanding_->ldapsPort(), "client");
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(whoAmI(ld), 0);
  EXPECT_TRUE(isSecure(ld));
  ldap_unbind(ld);
  // StartTLS presents it too.
  ld = ldap_init("127.0.0.1", demanding_->port());
  ld->ssl_cert_label = strdup("client");
  EXPECT_EQ(ldap_start_tls_s_np(ld, nullptr), 0);
  EXPECT_EQ(whoAmI(ld), 0);
  ldap_unbind(ld);
  // A label the key database does not hold.
  ld = ldap_ssl_init("127.0.0.1", demanding_->ldapsPort(), "nobody");
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(whoAmI(ld), LDAP_SERVER_DOWN);
  EXPECT_FALSE(isSecure(ld));
  ldap_unbind(ld);
  ASSERT_EQ(useKeyDatabase("good.kdb"), 0);
}

TEST_F(SslSession, DeprecatedConversionOfAnOpenSession) {
  // Opened in clear to the ldaps:// port, then converted.
  LDAP *ld = ldap_open("127.0.0.1", good_->ldapsPort());
  ASSERT_NE(ld, nullptr);
  int three = 3;
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &three), 0);
  EXPECT_EQ(ldap_ssl_start(ld, nullptr, nullptr, nullptr), 0); // set up already: tolerated
  EXPECT_TRUE(isSecure(ld));
  EXPECT_EQ(ld->ld_ssl, 0); // later connections of the handle stay plain
  EXPECT_EQ(whoAmI(ld), 0);
  EXPECT_EQ(ldap_ssl_start(ld, nullptr, nullptr, nullptr), LDAP_SSL_ALREADY_INITIALIZED);
  ldap_unbind(ld);
  EXPECT_EQ(ldap_ssl_start(nullptr, nullptr, nullptr, nullptr), LDAP_PARAM_ERROR);

  // The locked entry points, with a cipher list for this open only.
  ld = ldap_open("127.0.0.1", good_->ldapsPort());
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &three), 0);
  ASSERT_EQ(ldap_ssl_take_env_ref(ld), 0);
  EXPECT_EQ(ssl_connection(ld, ld->ld_defconn, "35"), 0);
  EXPECT_EQ(ld->ld_ssl_cipher, nullptr);
  EXPECT_EQ(whoAmI(ld), 0);
  ssl_close(ld, ld->ld_defconn);
  EXPECT_FALSE(isSecure(ld));
  ldap_unbind(ld);
  EXPECT_EQ(ssl_connection(nullptr, nullptr, nullptr), LDAP_PARAM_ERROR);
  alignas(LDAP) char notAHandle[sizeof(LDAP)] = "not a handle";
  EXPECT_EQ(ssl_connection(reinterpret_cast<LDAP *>(notAHandle), nullptr, nullptr), LDAP_PARAM_ERROR);
}

TEST_F(SslSession, LdapsSessionRefusesStartTls) {
  LDAP *ld = ldap_ssl_init("127.0.0.1", good_->ldapsPort(), nullptr);
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(whoAmI(ld), 0);
  EXPECT_EQ(ldap_start_tls_s_np(ld, nullptr), LDAP_SSL_ALREADY_INITIALIZED);
  EXPECT_EQ(whoAmI(ld), 0);
  ldap_unbind(ld);
}

} // namespace
