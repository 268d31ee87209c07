// The differential test: one seeded script of LDAP operations
// (ldap_diff.py) runs against our server with the relational store and
// against a slapd with back_mdb holding the same schema, suffix and data;
// their answers must agree, but for the differences listed in
// intended.tsv with what this system means to do.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

// Two RDNs, the common layout, in mixed case: the root DSE names it as given.
const char* const kSuffix = "dc=Example,dc=com";

TEST(Differential, OurServerAnswersTheScriptAsSlapdDoes) {
  wevtest::SlapdPeer::Options o;
  o.suffix = kSuffix;
  o.rootDn = std::string("cn=admin,") + kSuffix;
  // nis: the integer types (uidNumber, gidNumber) the sorted searches use.
  o.schemas = {"core", "cosine", "inetorgperson", "nis"};
  o.modules = {"sssvlv"};
  o.extraDatabaseConfig = "overlay sssvlv\n";
  wevtest::SlapdPeer slapd(o);
  WEV_REQUIRE_SLAPD(slapd);

  e2e::sandboxed("differential", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, kSuffix);
    ASSERT_TRUE(ours.start()) << ours.output();
    std::string out;
    if (!e2e::addEntries(ours, std::string("dn: ") + kSuffix +
                                   "\nobjectclass: dcObject\nobjectclass: organization\ndc: Example\no: Example\n",
                         &out))
      return;
    out.clear();
    const std::string command = std::string("/usr/bin/python3 ") + WEV_DIFF_SCRIPT + " --a " + ours.url() +
                                " --a-dn cn=admin --a-pw secret --b " + slapd.url() +
                                " --b-dn " + o.rootDn + " --b-pw secret --suffix " + kSuffix + " --users " + std::to_string(WEV_DIFF_USERS) + " --seed 7" +
                                " --details --intended " + WEV_DIFF_INTENDED + " 2>&1";
    int rc = wevtest::runCommand(command, &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(" operations, 0 differences"), std::string::npos) << out;
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
