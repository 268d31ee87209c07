// Registering a plug-in that is registered already initialises it again,
// in its own library: with a second plug-in library loaded later, the
// first plug-in's initialisation is still the one called.
#include "client/plugin/plugin_internal.h"
#include "client/plugin/tests/test_plugin_seen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Registry, ReinitialisesInTheEntrysOwnLibrary) {
  std::string one = std::string(WEVTEST_PLUGIN_DIR) + "/wevtest_saslplug1.so";
  std::string two = std::string(WEVTEST_PLUGIN_DIR) + "/wevtest_saslplug2.so";
  char sasl[] = "sasl", m1[] = "RE-ONE", m2[] = "RE-TWO";
  LDAPPluginInfo first = {sasl, m1, one.data(), nullptr, nullptr};
  LDAPPluginInfo second = {sasl, m2, two.data(), nullptr, nullptr};
  ASSERT_EQ(ldap_register_plugin(&first), 0);
  ASSERT_EQ(ldap_register_plugin(&second), 0); // now the most recently loaded
  WevtestSeen *s1 = wevtestSeen(1), *s2 = wevtestSeen(2);
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  int before1 = s1->inits, before2 = s2->inits;
  EXPECT_EQ(ldap_register_plugin_direct(&first, 0), 0);
  EXPECT_EQ(s1->inits, before1 + 1);
  EXPECT_EQ(s2->inits, before2);
  GptKey key{"sasl", "RE-ONE"};
  GptEntry *e = ldap_gpt_get(&key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->path, one);
  EXPECT_NE(e->bind, nullptr);
  EXPECT_EQ(ldap_is_plugin_registered(&key), 1);
  GptKey none{"sasl", "RE-NONE"};
  EXPECT_EQ(ldap_is_plugin_registered(&none), 0);
}

} // namespace
