// The bind a referred server gets after the session's last bind was
// CRAM-MD5: the same mechanism, answered with the rebind procedure's
// password, never with the credentials the session's own bind used.
#include "client/bind/tests/bind_fixture.h"
#include "tests/support/sasl_peer.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_update.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// RFC 2195's example exchange.
const char kChallenge[] = "<1896.697170952@postoffice.reston.mci.net>";
const char kUser[] = "tim";
const char kKey[] = "tanstaaftanstaaf";

TEST(ReferralSasl, CramMd5SessionRebindsWithTheProceduresPassword) {
  wevtest::pluginConfDir();
  wevtest::ScriptedSaslPeer peer(kChallenge, kUser, kKey);
  ASSERT_TRUE(peer.ok());
  wevtest::SlapdPeer::Options o;
  o.extraGlobalConfig = "allow update_anon\n";
  o.extraDatabaseConfig = "access to * by * write\n";
  wevtest::SlapdPeer a(o);
  WEV_REQUIRE_SLAPD(a);
  std::string out;
  ASSERT_EQ(a.ldapAdd("dn: ou=cram,dc=example,dc=com\nobjectClass: referral\n"
                      "objectClass: extensibleObject\nou: cram\nref: ldap://127.0.0.1:" +
                          std::to_string(peer.port()) + "/ou=cram,dc=example,dc=com\n",
                      &out),
            0)
      << out;

  LDAP *ld = ldap_init("127.0.0.1", a.port());
  ASSERT_NE(ld, nullptr);
  // What a CRAM-MD5 bind of the session leaves: its mechanism and secret.
  const berval stored{13, const_cast<char *>("stored-secret")};
  ld->ld_bind_method = 2;
  ld->ld_bind_mech = strdup("CRAM-MD5");
  ld->ld_bind_cred = ber_bvdup(&stored);
  ldap_set_rebind_proc(ld, [](LDAP *, char **dn, char **pw, int *method, int freeit) {
    if (!freeit) {
      *dn = const_cast<char *>(kUser);
      *pw = const_cast<char *>(kKey);
      *method = 0x80;
    }
    return 0;
  });
  // The peer only binds; the compare itself goes nowhere.
  EXPECT_NE(ldap_compare_s(ld, "cn=x,ou=cram,dc=example,dc=com", "cn", "x"), LDAP_COMPARE_TRUE);
  ldap_unbind(ld);

  auto binds = peer.binds();
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0].mechanism, "CRAM-MD5");
  EXPECT_FALSE(binds[0].hasCredentials);
  EXPECT_EQ(binds[1].mechanism, "CRAM-MD5");
  EXPECT_EQ(binds[1].credentials, "tim b913a602c7eda7a495b4e6e7334d3890");
}

} // namespace
