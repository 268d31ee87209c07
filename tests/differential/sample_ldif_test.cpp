// scripts/sample_ldif.py: the generated sample directory is exactly the
// number of entries asked for, the same for the same seed, and a slapd with
// the standard schema accepts every entry of it (each names a parent added
// before it, and each follows its object classes), under any suffix kind,
// also with the large group of --group-members.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/peer_skip.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

std::string generate(const std::string& args, const std::string& file) {
  std::string out;
  EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " WEV_SAMPLE_SCRIPT " " + args + " -o " + file + " 2>&1", &out), 0)
      << out;
  return out;
}

TEST(SampleLdif, SlapdAcceptsEveryGeneratedEntry) {
  struct Case {
    std::string suffix;
    int entries;
    int groupMembers;  // the one group more of --group-members
  };
  const Case cases[] = {{"o=sample", 10000, 0}, {"dc=example,dc=com", 137, 0}, {"ou=unit", 11, 50}};
  const std::string dir = wevtest::makeTempDir("sample-ldif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    wevtest::SlapdPeer::Options o;
    o.suffix = c.suffix;
    o.rootDn = "cn=admin," + c.suffix;
    o.addSuffixEntry = false;
    o.extraDatabaseConfig = "dbnosync\n";
    wevtest::SlapdPeer slapd(o);
    WEV_REQUIRE_SLAPD(slapd);
    const std::string file = dir + "/sample.ldif";
    generate("--entries " + std::to_string(c.entries) + " --suffix " + c.suffix +
                 (c.groupMembers ? " --group-members " + std::to_string(c.groupMembers) : ""),
             file);
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd -x -H " + slapd.url() + " -D '" + o.rootDn + "' -w secret -f " + file +
                                      " 2>&1 >/dev/null",
                                  &out),
              0)
        << out;
    out.clear();
    ASSERT_EQ(slapd.ldapSearch("-b '" + c.suffix + "' -s sub '(objectClass=*)' 1.1", &out), 0) << out;
    size_t dns = 0;
    for (size_t at = out.find("dn: "); at != std::string::npos; at = out.find("\ndn: ", at + 1)) ++dns;
    EXPECT_EQ(dns, static_cast<size_t>(c.entries + (c.groupMembers ? 1 : 0)));
    if (c.groupMembers) {
      out.clear();
      ASSERT_EQ(slapd.ldapSearch("-b 'cn=big, ou=Groups, " + c.suffix + "' -s base member", &out), 0) << out;
      size_t members = 0;
      for (size_t at = out.find("\nmember: "); at != std::string::npos; at = out.find("\nmember: ", at + 1)) ++members;
      EXPECT_EQ(members, static_cast<size_t>(c.groupMembers)) << out;
    }
  }
  // The same seed gives the same file; another seed another one.
  generate("--entries 500 --seed 3", dir + "/a");
  generate("--entries 500 --seed 3", dir + "/b");
  generate("--entries 500 --seed 4", dir + "/c");
  EXPECT_EQ(wevtest::runCommand("cmp -s " + dir + "/a " + dir + "/b"), 0);
  EXPECT_NE(wevtest::runCommand("cmp -s " + dir + "/a " + dir + "/c"), 0);
  // Fewer entries than the fixed units is refused.
  std::string out;
  EXPECT_NE(wevtest::runCommand("/usr/bin/python3 " WEV_SAMPLE_SCRIPT " --entries 5 2>&1", &out), 0);
  EXPECT_NE(out.find("--entries must be at least"), std::string::npos) << out;
  wevtest::removeTree(dir);
}

}  // namespace
