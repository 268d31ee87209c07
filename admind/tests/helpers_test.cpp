// The daemon's exported helpers: the naming-context list, the environment
// and log-file helpers of its configuration, users and groups by name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "admind/include/adm_daemon.h"
#include "tests/support/test_util.h"

namespace {

std::vector<std::string> listed(const nameContext_list *l) {
  std::vector<std::string> out;
  for (; l; l = l->next) out.push_back(l->dn);
  return out;
}

// No context is kept beside one of its ancestors; DNs are compared with
// case; a new unrelated context goes in front.
TEST(NamingContexts, KeepOnlyTheTopmostContexts) {
  struct Case {
    std::vector<std::string> added, expected;
  } cases[] = {
      {{"ou=b,o=a", "o=a"}, {"o=a"}},
      {{"o=a", "ou=b,o=a"}, {"o=a"}},
      {{"o=a", "ou=b,o=a", "o=c"}, {"o=c", "o=a"}},
      {{"o=a", "o=a"}, {"o=a"}},
      // Both contexts below the new one go, not only the first.
      {{"ou=b,o=a", "o=c", "ou=d,o=a", "o=a"}, {"o=a", "o=c"}},
      {{"o=ab", "b"}, {"b", "o=ab"}},
      {{"O=A", "ou=b,o=a"}, {"ou=b,o=a", "O=A"}},
  };
  for (const Case &c : cases) {
    nameContext_list *l = nullptr;
    for (const std::string &dn : c.added) ASSERT_EQ(add_to_namecontext_list(&l, strdup(dn.c_str())), 0);
    EXPECT_EQ(listed(l), c.expected) << c.added.back();
    free_name_context_list(l);
  }
  nameContext_list *l = nullptr;
  EXPECT_EQ(add_to_namecontext_list(&l, nullptr), 89);
  EXPECT_EQ(add_to_namecontext_list(nullptr, strdup("o=a")), 89);
}

TEST(ConfigurationHelpers, EnvironmentAndLogFiles) {
  // The whole assignment, value included, in upper case.
  EXPECT_EQ(setEnvVariable("wevt_adm_helper=Mixed Value"), 0);
  ASSERT_NE(getenv("WEVT_ADM_HELPER"), nullptr);
  EXPECT_STREQ(getenv("WEVT_ADM_HELPER"), "MIXED VALUE");
  EXPECT_EQ(setEnvVariable("no assignment"), 80);
  char *up = nullptr;
  EXPECT_EQ(dupAndUpperCase(&up, "cn=x"), 0);
  EXPECT_STREQ(up, "CN=X");
  free(up);

  const std::string dir = wevtest::makeTempDir("admhelpers");
  g_srvInstanceName = strdup("root");
  // Created for the owner; a file two missing folders down is not.
  EXPECT_EQ(processErrorLogPath((dir + "/errors.log").c_str()), 0);
  struct stat st;
  EXPECT_EQ(stat((dir + "/errors.log").c_str(), &st), 0);
  EXPECT_EQ(processErrorLogPath((dir + "/no/such/errors.log").c_str()), 50);
  EXPECT_EQ(processErrorLogPath(nullptr), 90);
  wevtest::removeTree(dir);
}

TEST(ConfigurationHelpers, UsersAndGroupsByName) {
  EXPECT_EQ(get_uid("root"), 0);
  EXPECT_EQ(get_gid("root"), 0);
  EXPECT_EQ(get_uid("no-such-user-here"), -99);
  EXPECT_EQ(get_gid("no-such-group-here"), -99);
  EXPECT_EQ(set_uid("no-such-user-here"), -99);
  EXPECT_EQ(set_gid("no-such-group-here"), -99);
}

}  // namespace
