// Binds against real peers: simple binds and SASL EXTERNAL against a
// private slapd (EXTERNAL over its ldapi:// socket, mapped to the root
// DN), plug-in binds through the test plug-in (a simple exchange against
// slapd, a CRAM-MD5 exchange against the scripted peer, the GSSAPI keys),
// the checks made before anything is sent, and what a bind leaves in the
// session.
#include "client/bind/tests/bind_fixture.h"
#include "tests/support/sasl_peer.h"
#include "client/include/ldap_plugin.h"
#include "client/plugin/tests/test_plugin_seen.h"
#include "tests/support/test_util.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using wevtest::kBinDn;
using wevtest::kRootDn;
using wevtest::kRootPw;

// RFC 2195's example exchange.
const char kChallenge[] = "<1896.697170952@postoffice.reston.mci.net>";
const char kCramUser[] = "tim";
const char kCramKey[] = "tanstaaftanstaaf";

struct Session {
  LDAP *ld;
  explicit Session(const std::string &host, int port = 0) : ld(ldap_init(host.c_str(), port)) {}
  ~Session() {
    if (ld)
      ldap_unbind(ld);
  }
};

// The session's last bind, as referral chasing sees it: SASL with this
// mechanism.
void expectLastSaslBind(LDAP *ld, const char *mechanism) {
  int method = 0;
  char *mech = nullptr;
  ASSERT_EQ(dirclient::copyLastBind(ld, &method, &mech), 0);
  EXPECT_EQ(method, kBindMethodSasl);
  EXPECT_STREQ(mech, mechanism);
  std::free(mech);
}

class SlapdBind : public ::testing::Test {
protected:
  void SetUp() override {
    peer_ = wevtest::bindSlapd();
    WEV_REQUIRE_PEER(peer_, wevtest::SlapdPeer::available(), "slapd", "see its log");
  }
  wevtest::SlapdPeer *peer_ = nullptr;
};

TEST_F(SlapdBind, SimpleBindsSynchronousAndAsynchronous) {
  Session s(peer_->host(), peer_->port());
  ASSERT_NE(s.ld, nullptr);
  EXPECT_EQ(ldap_simple_bind_s(s.ld, kRootDn, "wrong"), LDAP_INVALID_CREDENTIALS);
  EXPECT_EQ(ldap_get_errno(s.ld), LDAP_INVALID_CREDENTIALS);
  EXPECT_EQ(ldap_simple_bind_s(s.ld, kRootDn, kRootPw), 0);
  EXPECT_EQ(wevtest::whoAmI(s.ld), std::string("dn:") + kRootDn);

  // Asynchronous, through ldap_bind with the simple method.
  int id = ldap_bind(s.ld, nullptr, nullptr, LDAP_AUTH_SIMPLE);
  ASSERT_GT(id, 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(s.ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  EXPECT_EQ(ldap_result2error(s.ld, res, 1), 0);
  EXPECT_EQ(wevtest::whoAmI(s.ld), ""); // anonymous again

  id = ldap_simple_bind(s.ld, kRootDn, kRootPw);
  ASSERT_GT(id, 0);
  ASSERT_EQ(ldap_result(s.ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  EXPECT_EQ(ldap_result2error(s.ld, res, 1), 0);
  EXPECT_EQ(ldap_bind_s(s.ld, kRootDn, kRootPw, LDAP_AUTH_SIMPLE), 0);

  // Only the simple method.
  EXPECT_EQ(ldap_bind(s.ld, kRootDn, kRootPw, LDAP_AUTH_SASL), -1);
  EXPECT_EQ(ldap_get_errno(s.ld), LDAP_AUTH_UNKNOWN);
  EXPECT_EQ(ldap_bind_s(s.ld, kRootDn, kRootPw, LDAP_AUTH_SASL), LDAP_AUTH_UNKNOWN);
  // Simple binds leave no bind information behind.
  int method = -1;
  char *mech = nullptr;
  EXPECT_EQ(dirclient::copyLastBind(s.ld, &method, &mech), 0);
  EXPECT_EQ(method, 0);
  EXPECT_EQ(mech, nullptr);
  EXPECT_EQ(ldap_simple_bind(nullptr, kRootDn, kRootPw), -1);
  EXPECT_EQ(ldap_simple_bind_s(nullptr, kRootDn, kRootPw), LDAP_PARAM_ERROR);
}

// A SASL bind without a mechanism is a simple bind whose password is the
// credentials' bytes, every one of them: this entry's password holds a
// zero byte.
TEST_F(SlapdBind, NoMechanismBindsWithTheWholeCredentials) {
  Session s(peer_->host(), peer_->port());
  char bytes[] = {'a', 'b', '\0', 'c', 'd'};
  struct berval whole = {5, bytes};
  struct berval cut = {2, bytes};
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kBinDn, nullptr, &whole, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(wevtest::whoAmI(s.ld), std::string("dn:") + kBinDn);
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kBinDn, "", &cut, nullptr, nullptr, nullptr),
            LDAP_INVALID_CREDENTIALS);
  EXPECT_EQ(ldap_simple_bind_s(s.ld, kBinDn, "ab"), LDAP_INVALID_CREDENTIALS);
}

TEST_F(SlapdBind, ExternalOverLdapiBindsAsTheMappedIdentity) {
  Session s(peer_->ldapiPath());
  ASSERT_NE(s.ld, nullptr);
  // Default server controls of the session: a SASL bind without controls
  // clears them.
  char oid[] = "1.3.6.1.4.1.42.2.27.8.5.1";
  LDAPControl c = {oid, {0, nullptr}, 0};
  LDAPControl *list[] = {&c, nullptr};
  ASSERT_EQ(ldap_set_option(s.ld, LDAP_OPT_SERVER_CONTROLS, list), 0);

  EXPECT_EQ(ldap_sasl_bind_s(s.ld, nullptr, "external", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(wevtest::whoAmI(s.ld), std::string("dn:") + kRootDn);
  LDAPControl **after = reinterpret_cast<LDAPControl **>(1);
  ASSERT_EQ(ldap_get_option(s.ld, LDAP_OPT_SERVER_CONTROLS, &after), 0);
  EXPECT_EQ(after, nullptr);

  // What referral chasing may copy: the method and mechanism.
  ASSERT_NO_FATAL_FAILURE(expectLastSaslBind(s.ld, "EXTERNAL"));

  // EXTERNAL takes neither a DN nor credentials.
  struct berval cred = {1, const_cast<char *>("x")};
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kRootDn, "EXTERNAL", nullptr, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, nullptr, "EXTERNAL", &cred, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  // Asynchronously the exchange is the caller's: slapd asks for the
  // response that the request without credentials left out.
  int id = -1;
  EXPECT_EQ(ldap_sasl_bind(s.ld, nullptr, "EXTERNAL", nullptr, nullptr, nullptr, &id), 0);
  ASSERT_GT(id, 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(s.ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  EXPECT_EQ(ldap_parse_sasl_bind_result(s.ld, res, nullptr, 1), LDAP_SASL_BIND_IN_PROGRESS);
}

// The EXTERNAL request carries no credentials element; a server that
// accepts it at once gets no second request.
TEST(ExternalBind, RequestWithoutCredentials) {
  wevtest::ScriptedSaslPeer peer(kChallenge, kCramUser, kCramKey);
  ASSERT_TRUE(peer.ok());
  Session s("127.0.0.1", peer.port());
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, "", "External", nullptr, nullptr, nullptr, nullptr), 0);
  auto binds = peer.binds();
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_TRUE(binds[0].sasl);
  EXPECT_EQ(binds[0].mechanism, "EXTERNAL");
  EXPECT_FALSE(binds[0].hasCredentials);
  EXPECT_EQ(binds[0].dn, "");
  EXPECT_FALSE(binds[0].hasControls);
}

// The test plug-in's simple exchange, driven through
// ldap_plugin_sasl_bind_s against slapd.
TEST_F(SlapdBind, PluginDrivesItsExchangeAgainstSlapd) {
  WevtestSeen before{};
  {
    Session s(peer_->host(), peer_->port());
    struct berval pw = {6, const_cast<char *>(kRootPw)};
    struct berval bad = {5, const_cast<char *>("wrong")};
    EXPECT_EQ(ldap_sasl_bind_s(s.ld, kRootDn, "DIGEST-MD5", &bad, nullptr, nullptr, nullptr),
              LDAP_INVALID_CREDENTIALS);
    WevtestSeen *seen = wevtestSeen(1);
    ASSERT_NE(seen, nullptr);
    before = *seen;
    EXPECT_EQ(ldap_sasl_bind_s(s.ld, kRootDn, "digest-md5", &pw, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(wevtest::whoAmI(s.ld), std::string("dn:") + kRootDn);
    EXPECT_EQ(seen->binds, before.binds + 1);
    EXPECT_EQ(seen->argc, 3); // "mode=simple extra words"
    EXPECT_STREQ(seen->argv0, "mode=simple");
    EXPECT_STREQ(seen->mech, "DIGEST-MD5");
    EXPECT_STREQ(seen->dn, kRootDn);
    EXPECT_EQ(seen->hadDn, 1);
    EXPECT_EQ(seen->host, peer_->host());
    // The first bind's block went when the second replaced it.
    EXPECT_EQ(seen->cleanups, before.cleanups + 1);
  }
  // The last block's clean-up ran when the session was freed.
  EXPECT_EQ(wevtestSeen(1)->cleanups, before.cleanups + 2);
}

TEST(PluginBind, ChallengeResponseAgainstTheScriptedPeer) {
  wevtest::pluginConfDir();
  wevtest::ScriptedSaslPeer peer(kChallenge, kCramUser, kCramKey);
  ASSERT_TRUE(peer.ok());
  Session s("127.0.0.1", peer.port());
  struct berval key = {16, const_cast<char *>(kCramKey)};
  struct berval wrong = {5, const_cast<char *>("wrong")};
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kCramUser, "CRAM-MD5", &key, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kCramUser, "CRAM-MD5", &wrong, nullptr, nullptr, nullptr),
            LDAP_INVALID_CREDENTIALS);
  auto binds = peer.binds();
  ASSERT_EQ(binds.size(), 4u);
  EXPECT_TRUE(binds[0].sasl);
  EXPECT_EQ(binds[0].mechanism, "CRAM-MD5");
  EXPECT_FALSE(binds[0].hasCredentials);
  EXPECT_EQ(binds[0].version, 3);
  EXPECT_EQ(binds[1].credentials, "tim b913a602c7eda7a495b4e6e7334d3890"); // RFC 2195
  EXPECT_FALSE(binds[3].credentials == binds[1].credentials);

  // DN and credentials are required, and nothing is sent without them.
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, nullptr, "CRAM-MD5", &key, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kCramUser, "CRAM-MD5", nullptr, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, kCramUser, "PLAIN", &key, nullptr, nullptr, nullptr),
            LDAP_STRONG_AUTH_NOT_SUPPORTED);
  EXPECT_EQ(peer.binds().size(), 4u);
}

// An asynchronous bind of a conversational mechanism is sent by the library
// itself; its credentials are kept whole for binding again, but referral
// chasing can learn only the mechanism.
TEST(PluginBind, AsynchronousSaslBindIsSentDirectly) {
  wevtest::ScriptedSaslPeer peer(kChallenge, kCramUser, kCramKey);
  ASSERT_TRUE(peer.ok());
  Session s("127.0.0.1", peer.port());
  char bytes[] = {'k', '\0', 'e', 'y'};
  struct berval cred = {4, bytes};
  int id = -1;
  ASSERT_EQ(ldap_sasl_bind(s.ld, "u", "DIGEST-MD5", &cred, nullptr, nullptr, &id), 0);
  ASSERT_GT(id, 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(s.ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  EXPECT_EQ(ldap_parse_sasl_bind_result(s.ld, res, nullptr, 1), LDAP_STRONG_AUTH_NOT_SUPPORTED);
  auto binds = peer.binds();
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].mechanism, "DIGEST-MD5");
  EXPECT_EQ(binds[0].credentials, std::string(bytes, 4));
  EXPECT_FALSE(binds[0].hasControls);

  ASSERT_NE(s.ld->ld_bind_cred, nullptr);
  EXPECT_EQ(s.ld->ld_bind_cred->bv_len, 4u);
  EXPECT_EQ(std::memcmp(s.ld->ld_bind_cred->bv_val, bytes, 4), 0);
  ASSERT_NO_FATAL_FAILURE(expectLastSaslBind(s.ld, "DIGEST-MD5"));

  EXPECT_EQ(ldap_sasl_bind(s.ld, "u", "DIGEST-MD5", &cred, nullptr, nullptr, nullptr),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_sasl_bind(nullptr, "u", "DIGEST-MD5", &cred, nullptr, nullptr, &id),
            LDAP_PARAM_ERROR);
}

// In a new process whose configuration has no entry for DIGEST-MD5 and a
// CRAM-MD5 entry naming a library that does not exist.
TEST(PluginBind, MissingEntryOrLibrary) {
  std::string dir = wevtest::makeTempDir("wevbindnoplug");
  std::ofstream(dir + "/orvldap_r.conf") << "plugin sasl CRAM-MD5 " << dir << "/missing.sl\n";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [&] {
    setenv("ORVLDAP_CONF", dir.c_str(), 1);
    LDAP *ld = ldap_init("127.0.0.1", 389);
    struct berval cred = {1, const_cast<char *>("k")};
    int digest = ldap_sasl_bind_s(ld, "u", "DIGEST-MD5", &cred, nullptr, nullptr, nullptr);
    int cram = ldap_sasl_bind_s(ld, "u", "CRAM-MD5", &cred, nullptr, nullptr, nullptr);
    int recorded = ldap_get_errno(ld);
    ldap_unbind(ld);
    std::_Exit(digest == LDAP_UNAVAILABLE_CRITICAL_EXTENSION && cram == LDAP_PLUGIN_NOT_LOADED &&
                       recorded == LDAP_PLUGIN_NOT_LOADED
                   ? 0
                   : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  wevtest::removeTree(dir);
}

int rebind(LDAP *, char **, char **, int *, int) { return 0; }

TEST(Rebind, ProcedureIsTheSessionsOption) {
  Session s("127.0.0.1", 389);
  LDAP_REBINDPROC_CALLBACK got = nullptr;
  ldap_set_rebind_proc(s.ld, rebind);
  ASSERT_EQ(ldap_get_option(s.ld, LDAP_OPT_REBIND_PROC, &got), 0);
  EXPECT_EQ(got, &rebind);
  ldap_set_rebind_proc(s.ld, nullptr);
  ASSERT_EQ(ldap_get_option(s.ld, LDAP_OPT_REBIND_PROC, &got), 0);
  EXPECT_EQ(got, nullptr);
  ldap_set_rebind_proc(nullptr, rebind); // nothing happens
}

TEST(PluginBind, GssapiGetsItsOwnKeysAndReportsAnExtendedError) {
  wevtest::pluginConfDir();
  wevtest::ScriptedSaslPeer peer(kChallenge, kCramUser, kCramKey);
  Session s("127.0.0.1", peer.port());
  int mode = 3;
  ASSERT_EQ(ldap_set_option(s.ld, LDAP_OPT_SASL_MODE, &mode), 0);
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, nullptr, "GSSAPI", nullptr, nullptr, nullptr, nullptr),
            LDAP_INVALID_CREDENTIALS);
  WevtestSeen *seen = wevtestSeen(2);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->id, 2);
  EXPECT_EQ(seen->hadDn, 0);
  EXPECT_STREQ(seen->host, "127.0.0.1"); // the connection's host list
  EXPECT_EQ(seen->saslMode, 3);
  EXPECT_STREQ(seen->argv0, "mode=gssapi");
  // The plug-in set the SASL state to 2 and key 210.
  EXPECT_EQ(ldap_get_exterror(s.ld), 1234);
  EXPECT_TRUE(peer.binds().empty());
}

} // namespace
