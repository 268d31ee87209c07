// The slapd fixture itself: it starts, answers, takes entries and stops.
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>
#include <signal.h>

TEST(SlapdPeer, StartsAnswersAndStops) {
  std::string dir;
  {
    wevtest::SlapdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error();
    dir = peer.dir();
    std::string out;
    ASSERT_EQ(0, peer.ldapAdd("dn: cn=Babs,dc=example,dc=com\nobjectClass: person\n"
                              "cn: Babs\nsn: Jensen\n", &out)) << out;
    out.clear();
    ASSERT_EQ(0, peer.ldapSearch("-b dc=example,dc=com '(sn=Jensen)' cn", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("cn: Babs")) << out;
  }
  // The directory is gone with the peer.
  EXPECT_NE(0, access(dir.c_str(), F_OK));
}
