// The debug output of binds, with every category on, shows "pw(***)" and
// never the password: not as text, not in the dumps of the requests.
#include "client/include/ldap_bind.h"
#include "client/tests/debug_log_file.h"
#include "tests/support/sasl_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BindDebug, PasswordsNeverShown) {
  wevtest::ScriptedSaslPeer peer("c", "u", "k");
  ASSERT_TRUE(peer.ok());
  char path[] = "/tmp/dirclient-bind-debug-XXXXXX";
  ASSERT_NO_FATAL_FAILURE(dirclienttest::startDebugLog(path, LDAP_DEBUG_ANY));

  LDAP *ld = ldap_init("127.0.0.1", peer.port());
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(ldap_simple_bind_s(ld, "cn=someone", "Sup3rS3cret"), 0);
  struct berval cred = {11, const_cast<char *>("Sup3rS3cret")};
  EXPECT_EQ(ldap_sasl_bind_s(ld, "cn=someone", nullptr, &cred, nullptr, nullptr, nullptr), 0);
  int id = ldap_simple_bind(ld, "cn=someone", "Sup3rS3cret");
  EXPECT_GT(id, 0);
  LDAPMessage *res = nullptr;
  EXPECT_EQ(ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  ldap_msgfree(res);
  ldap_unbind(ld);

  std::string log = dirclienttest::stopDebugLog(path);
  EXPECT_NE(log.find("ldap_simple_bind: entering with"), std::string::npos) << log;
  EXPECT_NE(log.find("pw(***)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sup3rS3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("53757033"), std::string::npos) << log; // "Sup3" in hex
  ASSERT_EQ(peer.binds().size(), 3u);
  EXPECT_EQ(peer.binds()[1].credentials, "Sup3rS3cret");
}

} // namespace
