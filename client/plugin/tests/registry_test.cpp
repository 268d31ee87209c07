// The plug-in registry through its public calls, with the test plug-in
// libraries: registering (a library named ".a" or without extension loads
// the ".so"), the failures of loading and initialisation, a second
// registration of a key keeping the first, and the query.
#include "client/include/ldap_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string lib(const std::string &name) { return std::string(WEVTEST_PLUGIN_DIR) + "/" + name; }

struct Info {
  std::string type, mech, path, init, params;
  bool hasInit = false;
  LDAPPluginInfo raw() {
    return {type.data(), mech.data(), path.data(), hasInit ? init.data() : nullptr,
            params.empty() ? nullptr : params.data()};
  }
};

int registerPlugin(const char *mech, const std::string &path, const char *init = nullptr,
                   const char *params = nullptr) {
  Info i{"sasl", mech, path, init ? init : "", params ? params : "", init != nullptr};
  LDAPPluginInfo raw = i.raw();
  return ldap_register_plugin(&raw);
}

// Runs first in a fresh process: nothing is registered yet.
TEST(Registry, QueryOfNothingAndFreeingNothing) {
  LDAPPluginInfo **list = reinterpret_cast<LDAPPluginInfo **>(1);
  EXPECT_EQ(ldap_query_plugin(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(ldap_free_query_plugin(&list), 0);
  EXPECT_EQ(ldap_free_query_plugin(nullptr), 0);
  // The registry lock was left free: a registration goes through.
  EXPECT_EQ(registerPlugin("REG-AFTER-FREE", lib("wevtest_saslplug1.so")), 0);
}

TEST(Registry, RegistersQueriesAndKeepsTheFirstEntry) {
  EXPECT_EQ(registerPlugin("REG-A", lib("wevtest_saslplug1.a"), nullptr, "mode=simple x y"), 0);
  EXPECT_EQ(registerPlugin("REG-B", lib("wevtest_saslplug2"), "ldap_plugin_init"), 0);
  // The same key again, from the other library: the first entry stays.
  EXPECT_EQ(registerPlugin("REG-A", lib("wevtest_saslplug2.so")), 0);

  LDAPPluginInfo **list = nullptr;
  ASSERT_EQ(ldap_query_plugin(&list), 0);
  ASSERT_NE(list, nullptr);
  int a = 0, b = 0;
  for (LDAPPluginInfo **p = list; *p; ++p) {
    if (std::strcmp((*p)->lpi_mechanism, "REG-A") == 0) {
      ++a;
      EXPECT_STREQ((*p)->lpi_type, "sasl");
      EXPECT_EQ((*p)->lpi_path, lib("wevtest_saslplug1.a"));
      EXPECT_EQ((*p)->lpi_init, nullptr);
      EXPECT_STREQ((*p)->lpi_params, "mode=simple x y");
    } else if (std::strcmp((*p)->lpi_mechanism, "REG-B") == 0) {
      ++b;
      EXPECT_STREQ((*p)->lpi_init, "ldap_plugin_init");
      EXPECT_EQ((*p)->lpi_params, nullptr);
    }
  }
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(ldap_free_query_plugin(&list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST(Registry, FailuresOfLoadingAndInitialisation) {
  struct Case {
    const char *mech;
    std::string path;
    const char *init;
    int want;
  } cases[] = {
      {"REG-NOLIB", lib("no_such_plugin.sl"), nullptr, LDAP_PLUGIN_NOT_LOADED},
      {"REG-NOSYM", lib("wevtest_saslplug1.so"), "no_such_init", LDAP_PLUGIN_FUNC_NOT_RESOLVED},
      {"REG-FAIL", lib("wevtest_saslplug1.so"), "wevtest_init_failing", LDAP_PLUGIN_NOT_INITIALIZED},
      // An initialisation that stores no bind function: 1, nothing kept.
      {"REG-NOBIND", lib("wevtest_saslplug1.so"), "wevtest_init_without_bind", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(registerPlugin(c.mech, c.path, c.init), c.want) << c.mech;

  LDAPPluginInfo **list = nullptr;
  ASSERT_EQ(ldap_query_plugin(&list), 0);
  for (LDAPPluginInfo **p = list; list && *p; ++p)
    for (const Case &c : cases)
      EXPECT_STRNE((*p)->lpi_mechanism, c.mech);
  ldap_free_query_plugin(&list);

  LDAPPluginInfo incomplete = {nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(ldap_register_plugin(&incomplete), 89);
  EXPECT_EQ(ldap_register_plugin(nullptr), 89);
}

TEST(Registry, QueryRefusesSixtyFourPlugins) {
  // In a child, so that the full registry stays there.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 64; ++i)
          registerPlugin(("REG-MANY-" + std::to_string(i)).c_str(), lib("wevtest_saslplug1.so"));
        LDAPPluginInfo **list = nullptr;
        int rc = ldap_query_plugin(&list);
        std::_Exit(rc == 89 && list == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
