// The TLS policy from the environment and the SSL set-up: the word tests of
// protocol lists; what the variables make of the process's lists and FIPS
// mode; and the attributes the set-up gives the SSL kit's environment
// (protocol switches that never go below TLS 1.2, cipher lists, CBC padding
// checks, session time-out, key database), its refusals (second set-up,
// time-out range, unusable protocol list, FIPS the kit refuses); the abort
// guard of the handshake; and, in a process without any set-up, no SSL
// session and no StartTLS request.
//
// The policy and the set-up happen once per process, so every case that
// reaches them runs in a child process of its own; this binary's own
// process never sets anything up.
#include "client/ssl/ssl_internal.h"
#include "client/ssl/tls_policy.h"
#include "client/exop/exop_internal.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vars = std::vector<std::pair<const char *, const char *>>;

// Shows a child's failed expectations on its standard error, which the
// parent prints when the child fails.
class ToStderr : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult &r) override {
    if (r.failed())
      std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                   r.message());
  }
};

// Runs body in a child process with the variables set; the child's
// expectations decide its exit status.
void inChild(const Vars &vars, const std::function<void()> &body) {
  EXPECT_EXIT(
      {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ToStderr);
        for (const auto &v : vars)
          setenv(v.first, v.second, 1);
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Who-am-I over the session: the server's result code.
int whoAmI(LDAP *ld) {
  struct berval *value = nullptr;
  int rc = ldap_extended_operation_s(ld, "1.3.6.1.4.1.4203.1.11.3", nullptr, nullptr, nullptr,
                                     nullptr, &value);
  ber_bvfree(value);
  return rc;
}

int envEnum(int id) {
  int v = -1;
  EXPECT_EQ(pVktAttributeGetEnum(g_pCurrentVktEnv->env, id, &v), 0) << id;
  return v;
}

std::string envText(int id) {
  char *t = nullptr;
  int len = 0;
  EXPECT_EQ(pVktAttributeGetBuffer(g_pCurrentVktEnv->env, id, &t, &len), 0) << id;
  return t ? std::string(t, len) : std::string();
}

TEST(TlsPolicy, WholeWordsOfAProtocolList) {
  struct Case {
    const char *text, *name;
    int want;
  };
  const Case cases[] = {
      {"SSLV3 TLS10", "TLS10", 1},  {"SSLV3,TLS10", "SSLV3", 1}, {"SSLV3,TLS10", "TLS10", 1},
      {"TLS10X", "TLS10", 2},       {"TLS10X TLS10", "TLS10", 1}, {"TLS11", "TLS10", 0},
      {"XTLS10", "TLS10", 1}, // the character before is not examined
      {nullptr, "TLS10", 0},        {"TLS10", nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ldap_ssl_isStrValue(c.text, c.name), c.want)
        << (c.text ? c.text : "null") << " / " << (c.name ? c.name : "null");

  struct ListCase {
    const char *text;
    int recognised, counted;
  };
  const ListCase lists[] = {{"SSLV3 TLS10", 2, 2}, {"SSLV3,TLS10", 2, 2}, {"TLS10", 1, 1},
                            {"TLS11", 0, 1},       {"TLS10X", 0, 1},      {"", 0, 0}};
  for (const ListCase &l : lists) {
    int count = -1;
    EXPECT_EQ(ldap_ssl_isValidProtocolList(l.text, &count), l.recognised) << l.text;
    EXPECT_EQ(count, l.counted) << l.text;
  }
  EXPECT_EQ(ldap_ssl_isValidProtocolList("SSLV3", nullptr), 1);
}

TEST(TlsPolicy, ListsAndFipsFromTheEnvironment) {
  inChild({}, [] {
    ASSERT_EQ(loadClientControlEnvVars(), 0);
    EXPECT_EQ(g_ClientSecurityProtocol, g_ClientDefaultSecurityProtocol);
    EXPECT_STREQ(g_sslV3Ciphers, "352F0A");
    EXPECT_STREQ(g_tls10Ciphers, "352F0A");
    EXPECT_EQ(g_SSL_FIPS_processing_mode_env, -1);
    EXPECT_EQ(ldap_ssl_set_fips_mode_np(5), 0);
    EXPECT_EQ(g_SSL_FIPS_processing_mode, 1);
  });
  // The suite's own variable comes before the generic one; an empty value
  // counts as unset.
  inChild({{"WEV_SSL_CLIENT_SECURITY_PROTOCOL", "TLS10"}, {"LDAP_OPT_SECURITY_PROTOCOL", "SSLV3"},
           {"LDAP_OPT_SSL_CIPHER", "2F"}},
          [] {
            ASSERT_EQ(loadClientControlEnvVars(), 0);
            EXPECT_STREQ(g_ClientSecurityProtocol, "TLS10");
            EXPECT_STREQ(g_sslV3Ciphers, "2F");
            EXPECT_STREQ(g_tls10Ciphers, "2F");
            EXPECT_NE(g_sslV3Ciphers, g_tls10Ciphers);
          });
  inChild({{"WEV_SSL_CLIENT_SECURITY_PROTOCOL", ""}, {"LDAP_OPT_SECURITY_PROTOCOL", "SSLV3,TLS10"}},
          [] {
            ASSERT_EQ(loadClientControlEnvVars(), 0);
            EXPECT_STREQ(g_ClientSecurityProtocol, "SSLV3,TLS10");
          });
  // No usable protocol: refused, and still refused when asked again.
  inChild({{"WEV_SSL_CLIENT_SECURITY_PROTOCOL", "TLS11"}}, [] {
    EXPECT_EQ(loadClientControlEnvVars(), 1);
    EXPECT_EQ(loadClientControlEnvVars(), 1);
  });
  // FIPS from the environment, in any case of letters, and then fixed.
  inChild({{"LDAP_OPT_SSL_FIPS_PROCCESSING_MODE", "on"}}, [] {
    ASSERT_EQ(loadClientControlEnvVars(), 0);
    EXPECT_EQ(g_SSL_FIPS_processing_mode, 1);
    EXPECT_EQ(g_SSL_FIPS_processing_mode_env, 1);
    ldap_ssl_set_fips_mode_np(0);
    EXPECT_EQ(g_SSL_FIPS_processing_mode, 1);
  });
  inChild({{"LDAP_OPT_SSL_FIPS_PROCCESSING_MODE", "yes"}}, [] {
    ldap_ssl_set_fips_mode_np(1);
    ASSERT_EQ(loadClientControlEnvVars(), 0);
    EXPECT_EQ(g_SSL_FIPS_processing_mode, 0);
    EXPECT_EQ(g_SSL_FIPS_processing_mode_env, 0);
  });
}

class KitSetUp : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    pki_ = new wevtest::TestPki();
    if (pki_->ok() &&
        !pki_->makeKeyDatabase(pki_->dir() + "/ca.kdb", "pw", {{"Test CA", pki_->caCert(), ""}}))
      why_ = pki_->error();
    if (!pki_->ok())
      why_ = pki_->error();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(why_.empty()) << why_;
    g_vktLibrary = WEV_TEST_VKT_LIBRARY;
    ASSERT_TRUE(kitWorks()) << "the SSL kit opens no environment";
  }
  // Whether the built kit opens environments (loading it changes nothing
  // of the policy or the set-up).
  static bool kitWorks() {
    if (loadSkitShared() != 0)
      return false;
    vkt_handle env = nullptr;
    if (pVktEnvOpen(&env) != 0)
      return false;
    pVktEnvClose(&env);
    return true;
  }
  static std::string kdb() { return pki_->dir() + "/ca.kdb"; }
  // Sets SSL up and gives an SSL session and a socket buffer on one end of
  // a socket pair (*peer: the other end); null when the set-up fails.
  static Sockbuf *setUpPair(LDAP **ld, int *peer) {
    int fds[2];
    if (ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr) != 0 ||
        !(*ld = ldap_ssl_init("127.0.0.1", 636, nullptr)) ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
      return nullptr;
    Sockbuf *sb = ber_sockbuf_alloc();
    sb->sd = fds[0];
    *peer = fds[1];
    return sb;
  }
  static wevtest::TestPki *pki_;
  static std::string why_;
};
wevtest::TestPki *KitSetUp::pki_ = nullptr;
std::string KitSetUp::why_;

TEST_F(KitSetUp, DefaultsNeverGoBelowTls12) {
  inChild({}, [] {
    EXPECT_EQ(ldap_ssl_init("127.0.0.1", 636, nullptr), nullptr); // nothing set up yet
    int reason = -1;
    ASSERT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 0, &reason), 0) << getVktError(reason);
    EXPECT_EQ(reason, 0);
    // The default list names SSL 3.0 and TLS 1.0: both stay off, TLS 1.2 on.
    EXPECT_EQ(envEnum(VKT_PROTOCOL_SSLV3), VKT_PROTOCOL_SSLV3_OFF);
    EXPECT_EQ(envEnum(VKT_PROTOCOL_TLSV1), VKT_PROTOCOL_TLSV1_OFF);
    EXPECT_EQ(envEnum(VKT_PROTOCOL_TLSV11), VKT_PROTOCOL_TLSV11_OFF);
    EXPECT_EQ(envEnum(VKT_PROTOCOL_TLSV12), VKT_PROTOCOL_TLSV12_ON);
    EXPECT_EQ(envEnum(VKT_FIPS_MODE_PROCESSING), VKT_FIPS_MODE_PROCESSING_OFF);
    EXPECT_EQ(envEnum(VKT_STRICTCHECK_CBCPADBYTES), VKT_TRUE);
    EXPECT_EQ(envEnum(VKT_STRICTCHECK_CBCPADBYTES_SSL), VKT_TRUE);
    int timeout = 0;
    EXPECT_EQ(pVktAttributeGetNumericValue(g_pCurrentVktEnv->env, VKT_V3_SESSION_TIMEOUT, &timeout), 0);
    EXPECT_EQ(timeout, 43200);
    EXPECT_EQ(envText(VKT_KEYRING_FILE), kdb());
    // 352F0A: the two AES families; the 3DES code has no modern suite.
    EXPECT_EQ(envText(VKT_V3_CIPHER_SPECS), "352F");
    // A second set-up is refused and changes nothing.
    VktEnvRef *before = g_pCurrentVktEnv;
    EXPECT_EQ(ldap_ssl_client_init(nullptr, nullptr, 0, &reason), LDAP_SSL_ALREADY_INITIALIZED);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(g_pCurrentVktEnv, before);
  });
}

TEST_F(KitSetUp, VariablesSetTheKitsAttributes) {
  inChild({{"WEV_SSL_CLIENT_SECURITY_PROTOCOL", "SSLV3"},
           {"LDAP_OPT_SSL_CIPHER", "2F"},
           {"VKT_STRICTCHECK_CBCPADBYTES", "VKT_FALSE"},
           {"VKT_STRICTCHECK_CBCPADBYTES_SSL", "VKT_FALSE_AS_WELL"}},
          [] {
            ASSERT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 86400, nullptr), 0);
            // SSL 3.0 alone is still not enabled: TLS 1.2 serves it.
            EXPECT_EQ(envEnum(VKT_PROTOCOL_SSLV3), VKT_PROTOCOL_SSLV3_OFF);
            EXPECT_EQ(envEnum(VKT_PROTOCOL_TLSV12), VKT_PROTOCOL_TLSV12_ON);
            EXPECT_EQ(envText(VKT_V3_CIPHER_SPECS), "2F");
            EXPECT_EQ(envEnum(VKT_STRICTCHECK_CBCPADBYTES), VKT_FALSE);
            EXPECT_EQ(envEnum(VKT_STRICTCHECK_CBCPADBYTES_SSL), VKT_FALSE);
            int timeout = 0;
            pVktAttributeGetNumericValue(g_pCurrentVktEnv->env, VKT_V3_SESSION_TIMEOUT, &timeout);
            EXPECT_EQ(timeout, 86400);
          });
  // An invalid padding value leaves its attribute alone; the other is
  // still applied and the set-up goes on.
  inChild({{"VKT_STRICTCHECK_CBCPADBYTES", "maybe"}, {"VKT_STRICTCHECK_CBCPADBYTES_SSL", "VKT_FALSE"}},
          [] {
            ASSERT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr), 0);
            EXPECT_EQ(envEnum(VKT_STRICTCHECK_CBCPADBYTES), VKT_TRUE); // the kit's default
            EXPECT_EQ(envEnum(VKT_STRICTCHECK_CBCPADBYTES_SSL), VKT_FALSE);
          });
  // Weak suites cannot come back through the environment: a list with no
  // modern suite is refused, not used.
  inChild({{"LDAP_OPT_SSL_CIPHER", "0104"}, {"LDAP_OPT_ALLOW_WEAK_CIPHER", "TRUE"}}, [] {
    EXPECT_NE(ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr), 0);
    EXPECT_EQ(g_initialized_vktit, 0);
  });
}

TEST_F(KitSetUp, RefusedSetUps) {
  inChild({{"WEV_SSL_CLIENT_SECURITY_PROTOCOL", "TLS11"}}, [] {
    EXPECT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr), LDAP_SSL_INITIALIZE_FAILED);
    EXPECT_EQ(ldap_ssl_init("127.0.0.1", 636, nullptr), nullptr);
  });
  inChild({}, [] {
    EXPECT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 86401, nullptr), LDAP_PARAM_ERROR);
    // Nothing counted: the next set-up runs from the start.
    EXPECT_EQ(g_initialized_vktit, 0);
    EXPECT_EQ(ldap_ssl_client_init(kdb().c_str(), "wrong password", 0, nullptr),
              LDAP_SSL_INITIALIZE_FAILED);
    EXPECT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr), 0);
  });
  // FIPS processing asked for: either the kit runs it, or the set-up fails
  // with the kit's refusal; it never goes on without it.
  inChild({}, [] {
    ldap_ssl_set_fips_mode_np(1);
    int reason = 0;
    int rc = ldap_ssl_client_init(kdb().c_str(), "pw", 0, &reason);
    if (rc == 0) {
      EXPECT_EQ(envEnum(VKT_FIPS_MODE_PROCESSING), VKT_FIPS_MODE_PROCESSING_ON);
    } else {
      EXPECT_EQ(rc, LDAP_SSL_INITIALIZE_FAILED);
      EXPECT_EQ(reason, VKT_FIPS_MODE_NOT_AVAILABLE);
      EXPECT_EQ(g_initialized_vktit, 0);
    }
  });
}

TEST_F(KitSetUp, EnvironmentReplacementAndReferences) {
  inChild({}, [] {
    ASSERT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr), 0);
    VktEnvRef *first = g_pCurrentVktEnv;
    LDAP *ld = ldap_ssl_init("127.0.0.1", 636, "label");
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(ld->ld_ssl_env, first);
    EXPECT_EQ(first->refcount, 1);
    EXPECT_STREQ(ld->ssl_cert_label, "label");
    char *keydb = nullptr;
    ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_SSL_KEYDB, &keydb), 0);
    EXPECT_EQ(keydb, kdb());
    ldap_memfree(keydb);
    char *ciphers = nullptr;
    ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_SSL_ENV_CIPHER, &ciphers), 0);
    EXPECT_STREQ(ciphers, "352F");
    ldap_memfree(ciphers);
    char *cn = reinterpret_cast<char *>(1);
    EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_SSL_CERT_COMMON_NAME, &cn), LDAP_PARAM_ERROR); // no connection
    // A new environment; the session keeps the first one.
    ASSERT_EQ(ldap_ssl_environment_init(kdb().c_str(), "pw", 0, nullptr), 0);
    EXPECT_NE(g_pCurrentVktEnv, first);
    EXPECT_EQ(ld->ld_ssl_env, first);
    LDAP *later = ldap_ssl_init("127.0.0.1", 636, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->ld_ssl_env, g_pCurrentVktEnv);
    ldap_unbind(ld); // the first environment goes with its last session
    ldap_unbind(later);
    EXPECT_EQ(g_pCurrentVktEnv->refcount, 0);
    // Cipher lists of a session.
    LDAP *third = ldap_ssl_init("127.0.0.1", 636, nullptr);
    EXPECT_EQ(ldap_set_cipher(third, nullptr), LDAP_NO_MEMORY);
    EXPECT_EQ(ldap_set_cipher(third, "2F35"), 0);
    EXPECT_EQ(ldap_set_cipher(third, nullptr), 0);
    EXPECT_STREQ(third->ld_ssl_cipher, "2F35");
    ldap_unbind(third);
  });
}

TEST_F(KitSetUp, StashFilesBesideTheKeyDatabase) {
  const std::string stash = pki_->dir() + "/ca.sth";
  ASSERT_TRUE(wevtest::TestPki::writeStash(stash, "pw"));
  // No password: the stash file next to the key database.
  inChild({}, [&] {
    ASSERT_EQ(ldap_ssl_client_init(kdb().c_str(), "", 0, nullptr), 0);
    EXPECT_EQ(envText(VKT_KEYRING_STASH_FILE), stash);
  });
  // A stash others may read is refused.
  ASSERT_TRUE(wevtest::TestPki::writeStash(stash, "pw", 0644));
  inChild({}, [] {
    int reason = 0;
    EXPECT_EQ(ldap_ssl_client_init(kdb().c_str(), nullptr, 0, &reason), LDAP_SSL_INITIALIZE_FAILED);
    EXPECT_NE(reason, 0);
  });
  // Neither key database nor password: the default key database and its
  // stash under the installation root.
  inChild({}, [] {
    EXPECT_NE(ldap_ssl_client_init(nullptr, nullptr, 0, nullptr), 0);
    ASSERT_NE(g_pCurrentVktEnv, nullptr);
    EXPECT_EQ(envText(VKT_KEYRING_FILE), "/opt/ORV/ldap/V6.0/etc/ldapkey.kdb");
    EXPECT_EQ(envText(VKT_KEYRING_STASH_FILE), "/opt/ORV/ldap/V6.0/etc/ldapkey.sth");
  });
  // A password: no stash file is named.
  inChild({}, [] {
    ASSERT_EQ(ldap_ssl_client_init(kdb().c_str(), "pw", 0, nullptr), 0);
    EXPECT_EQ(envText(VKT_KEYRING_STASH_FILE), "");
  });
}

// A kit that aborts inside the handshake: the handshake fails with 414 and
// the process goes on; an abort anywhere else still ends the process.
int abortingHandshake(vkt_handle) {
  std::abort();
  return 0;
}

TEST_F(KitSetUp, AbortInsideTheHandshakeIsCaught) {
  EXPECT_EXIT(
      {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ToStderr);
        int peer = -1;
        LDAP *ld = nullptr;
        Sockbuf *sb = setUpPair(&ld, &peer);
        ASSERT_NE(sb, nullptr);
        pVktSecureSocInit = abortingHandshake;
        dirclient::SecureOutcome r = dirclient::secureSocket(
            ld, sb, g_pCurrentVktEnv->env, "localhost", "test");
        EXPECT_EQ(r.failed, dirclient::SecureStep::Handshake);
        EXPECT_EQ(r.kitStatus, VKT_ERROR_BAD_CERT);
        EXPECT_EQ(sb->secure, nullptr);
        // The kit's socket is abandoned, not closed: end without the leak
        // check.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        int peer = -1;
        LDAP *ld = nullptr;
        Sockbuf *sb = setUpPair(&ld, &peer);
        ASSERT_NE(sb, nullptr);
        close(peer); // the handshake fails at once, the guard installed
        dirclient::secureSocket(ld, sb, g_pCurrentVktEnv->env, "localhost", "test");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST(TlsPolicy, DefaultKeyDatabaseName) {
  char *name = nullptr;
  ASSERT_EQ(getDefaultKeyName("ldapkey.kdb", '/', &name), 0);
  EXPECT_STREQ(name, "/opt/ORV/ldap/V6.0/etc/ldapkey.kdb");
  std::free(name);
  EXPECT_EQ(getDefaultKeyName(nullptr, '/', &name), LDAP_PARAM_ERROR);
}


// In a process without any SSL set-up: ldap_ssl_init gives no session and
// StartTLS is refused before anything is sent, leaving the clear
// connection usable.
TEST(SslFresh, NothingBeforeTheSetUp) {
  wevtest::SlapdPeer peer;
  WEV_REQUIRE_SLAPD(peer);
  inChild({}, [&] {
        EXPECT_EQ(ldap_ssl_init("127.0.0.1", peer.port(), nullptr), nullptr);
        LDAP *ld = ldap_init("127.0.0.1", peer.port());
        EXPECT_EQ(whoAmI(ld), 0);
        int lastId = ld->ld_defconn->lconn_msgtable->mt_last_id;
        EXPECT_EQ(ldap_start_tls_s_np(ld, nullptr), LDAP_SSL_CLIENT_INIT_NOT_CALLED);
        EXPECT_EQ(ld->ld_defconn->lconn_msgtable->mt_last_id, lastId);
        EXPECT_EQ(whoAmI(ld), 0);
        ldap_unbind(ld);
  });
}

} // namespace
