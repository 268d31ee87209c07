// Controls of binds through the shared library, against the scripted
// peer: server controls on the wire, the session's default controls for
// an asynchronous bind given none, a critical client control refused
// before anything is sent, and the response controls of a synchronous
// bind kept as the connection's bind controls.
#include "tests/support/sasl_peer.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_controls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kChallenge[] = "<1896.697170952@postoffice.reston.mci.net>";
const char kCramUser[] = "tim";
const char kCramKey[] = "tanstaaftanstaaf";

struct Session {
  LDAP *ld;
  Session(const std::string &host, int port) : ld(ldap_init(host.c_str(), port)) {}
  ~Session() {
    if (ld)
      ldap_unbind(ld);
  }
};

TEST(BindControls, SentCheckedAndKept) {
  wevtest::ScriptedSaslPeer peer(kChallenge, kCramUser, kCramKey);
  ASSERT_TRUE(peer.ok());
  Session s("127.0.0.1", peer.port());
  char oid[] = "1.2.3.4";
  LDAPControl c = {oid, {0, nullptr}, 0};
  LDAPControl *list[] = {&c, nullptr};
  LDAPControl critical = {oid, {0, nullptr}, 1};
  LDAPControl *criticalList[] = {&critical, nullptr};

  peer.setResponseControl("1.3.6.1.4.1.42.2.27.8.5.1", std::string("\x30\x00", 2));
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, nullptr, "EXTERNAL", nullptr, list, nullptr, nullptr), 0);
  LDAPControl **got = nullptr;
  ASSERT_EQ(ldap_get_bind_controls(s.ld, &got), 0);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got[0], nullptr);
  EXPECT_STREQ(got[0]->ldctl_oid, "1.3.6.1.4.1.42.2.27.8.5.1");
  EXPECT_EQ(got[0]->ldctl_value.bv_len, 2u);
  ldap_controls_free(got);

  int id = -1;
  EXPECT_EQ(ldap_sasl_bind(s.ld, nullptr, "EXTERNAL", nullptr, nullptr, criticalList, &id),
            LDAP_UNAVAILABLE_CRITICAL_EXTENSION);
  EXPECT_EQ(id, -1);
  ASSERT_EQ(ldap_set_option(s.ld, LDAP_OPT_SERVER_CONTROLS, list), 0);
  ASSERT_EQ(ldap_sasl_bind(s.ld, nullptr, "EXTERNAL", nullptr, nullptr, nullptr, &id), 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(s.ld, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_BIND);
  ldap_msgfree(res);

  // A synchronous bind with no response controls clears what was kept.
  peer.setResponseControl("", "");
  EXPECT_EQ(ldap_sasl_bind_s(s.ld, nullptr, "EXTERNAL", nullptr, nullptr, nullptr, nullptr), 0);
  got = reinterpret_cast<LDAPControl **>(1);
  ASSERT_EQ(ldap_get_bind_controls(s.ld, &got), 0);
  EXPECT_EQ(got, nullptr);

  auto binds = peer.binds();
  ASSERT_EQ(binds.size(), 3u); // the critical client control sent nothing
  EXPECT_TRUE(binds[0].hasControls);
  EXPECT_TRUE(binds[1].hasControls); // the session's defaults
  EXPECT_FALSE(binds[2].hasControls);
}

} // namespace
