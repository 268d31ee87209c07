// The global administration group's cache and its refresh thread over our
// servers: cn=orvpolicies, where the group lives, and the member's entry on
// A and B; the group searched every two seconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "proxy/routing/include/global_admin_group.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/tests/three_servers.h"

namespace {

using namespace ProxyBackend;
using namespace pxytest;

constexpr int A = 0, B = 1, C = 2;
const char kGroup[] = "globalGroupName=GlobalAdminGroup,cn=orvpolicies";

void setMembers(ThreeServers& s, const std::string& change) {
  for (int i : {A, B}) {
    int rc = 0;
    std::string out = s.tool(i, "printf 'dn: " + std::string(kGroup) + "\\nchangetype: modify\\n" + change +
                                    "' | ldapmodify",
                             "", &rc);
    EXPECT_EQ(rc, 0) << out;
  }
}

TEST(GlobalAdminGroupOnOurServers, MembersFollowTheGroupAndAreAdmittedWithTheirPassword) {
  e2e::sandboxed("pxy-gag", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    const std::string member = "dn: cn=gadmin,o=sample\nobjectclass: top\nobjectclass: person\ncn: gadmin\n"
                               "sn: gadmin\nuserpassword: gag-secret-1\n";
    const std::string locked = "dn: cn=glocked,o=sample\nobjectclass: top\nobjectclass: person\ncn: glocked\n"
                               "sn: glocked\nuserpassword: gag-secret-3\n";
    for (int i : {A, B}) {
      ASSERT_TRUE(s.load(i, member));
      ASSERT_TRUE(s.load(i, locked));
    }
    // The store keeps the password salted and hashed, not as given.
    std::string stored = s.tool(A, "ldapsearch -LLL", "-b cn=gadmin,o=sample -s base userpassword");
    EXPECT_EQ(stored.find("gag-secret-1"), std::string::npos) << stored;
    setMembers(s, "add: member\\nmember: cn=gadmin,o=sample\\nmember: cn=glocked,o=sample\\n");
    ASSERT_TRUE(s.connect());

    ProxyRouter router;
    ASSERT_EQ(router.createHashedPartition("CN=ORVPOLICIES", 1), 0);
    ASSERT_EQ(router.addHashedTarget("CN=ORVPOLICIES", 1, s.server(A), false), 0);
    ASSERT_EQ(router.addHashedTarget("CN=ORVPOLICIES", 1, s.server(B), false), 0);
    Ldap::RefPtr<GlobalAdminGroup> group(new GlobalAdminGroup(router));
    setenv("PROXY_GLOBAL_GROUP_PERIOD", "2", 1);
    GlobalAdminGroupThread refresh(router, *group.get());
    unsetenv("PROXY_GLOBAL_GROUP_PERIOD");
    std::vector<IBackendServer*> all = {&s.server(A), &s.server(B), &s.server(C)};
    refresh.setAllServers(all);
    refresh.start();

    const char* dn = "CN=GADMIN,O=SAMPLE";
    EXPECT_TRUE(waitUntil([&] { return group->checkCredentials(dn, "gag-secret-1"); }, 30));
    EXPECT_FALSE(group->checkCredentials(dn, "gag-secret-2"));
    EXPECT_FALSE(group->checkCredentials("cn=gadmin,o=sample", "gag-secret-1"));
    EXPECT_TRUE(waitUntil([&] { return group->checkCredentials("CN=GLOCKED,O=SAMPLE", "gag-secret-3"); }, 30));

    // Locked by the store's password policy after failed binds: out, and
    // kept out by every later refresh.
    for (int i : {A, B}) {
      int rc = 0;
      std::string out = s.tool(i, "printf 'dn: cn=pwdpolicy\\nchangetype: modify\\nreplace: orv-pwdPolicy\\n"
                                  "orv-pwdPolicy: TRUE\\n-\\nreplace: pwdLockout\\npwdLockout: TRUE\\n-\\n"
                                  "replace: pwdMaxFailure\\npwdMaxFailure: 2\\n-\\nreplace: pwdLockoutDuration\\n"
                                  "pwdLockoutDuration: 0\\n' | ldapmodify",
                               "", &rc);
      ASSERT_EQ(rc, 0) << out;
      for (int n = 0; n < 3; ++n)
        wevtest::runCommand("ldapwhoami -x -H " + s.instance(i).url() + " -D cn=glocked,o=sample -w wrong", &out);
    }
    EXPECT_TRUE(waitUntil([&] { return !group->checkCredentials("CN=GLOCKED,O=SAMPLE", "gag-secret-3"); }, 30));
    // Three refreshes more.
    for (int n = 0; n < 60; ++n) {
      EXPECT_FALSE(group->checkCredentials("CN=GLOCKED,O=SAMPLE", "gag-secret-3")) << n;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Still a member (back at the next refresh should a loaded machine
    // have made one status request fail, which keeps a member out).
    EXPECT_TRUE(waitUntil([&] { return group->checkCredentials(dn, "gag-secret-1"); }, 30));
    setMembers(s, "delete: member\\nmember: cn=glocked,o=sample\\n");
    EXPECT_TRUE(waitUntil([&] { return group->cachedMembers() == 1; }, 30));

    // Out of the group on the back ends: out of the cache at the next
    // refresh.
    setMembers(s, "delete: member\\nmember: cn=gadmin,o=sample\\n");
    EXPECT_TRUE(waitUntil([&] { return group->cachedMembers() == 0; }, 30));
    EXPECT_FALSE(group->checkCredentials(dn, "gag-secret-1"));

    // A killed server: the connection check finds its sessions closed.
    s.kill(C);
    EXPECT_TRUE(waitUntil([&] { return s.server(C).getState(true) == SERVER_DISCONNECTED; }, 30));
    refresh.stop();
  });
}

}  // namespace
