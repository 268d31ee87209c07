// The README's replication walkthrough run as written: the indented
// block after its marker, as a bash script from the source tree, in the
// instance sandbox, on ports and a work folder of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/readme_walkthrough.h"

namespace {

TEST(ReplicaReadme, TheReplicationWalkthroughRunsAsWritten) {
  const std::string script =
      e2e::walkthrough(e2e::readFile(e2e::sourceTree() + "/README.md"), "<!-- replication walkthrough -->");
  ASSERT_NE(script.find("scripts/instance.py"), std::string::npos) << script;
  e2e::sandboxed("replreadme", [&](const std::string& dir, int) {
    wevtest::privateInstanceOwner("insta");
    wevtest::privateInstanceOwner("instb");
    std::string out;
    const int rc = e2e::runWalkthrough(dir, script, e2e::freePorts({"PORT_A", "SECURE_A", "PORT_B", "SECURE_B"}),
                                       600, {"a", "b"}, &out);
    EXPECT_EQ(rc, 0) << out << "\nA:\n" << e2e::readFile(dir + "/work/a.log") << "\nB:\n"
                     << e2e::readFile(dir + "/work/b.log");
    // What the script's last searches printed: the entry made on A is on
    // B, and the agreement is ready with nothing pending or failed.
    EXPECT_NE(out.find("dn: cn=first,o=sample\nsn: one"), std::string::npos) << out;
    EXPECT_NE(out.find("orv-replicationState: ready"), std::string::npos) << out;
  });
}

}  // namespace
