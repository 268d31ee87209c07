// The plug-in parameter block: values stored, replaced, missing, and a
// block emptied by free but still usable.
#include "client/include/ldap_plugin.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

void *w(intptr_t n) { return reinterpret_cast<void *>(n); }

TEST(PBlock, SetGetReplaceAndFree) {
  LDAPPluginPBlock *pb = ldap_plugin_pblock_new();
  ASSERT_NE(pb, nullptr);
  void *v = w(99);
  EXPECT_EQ(ldap_plugin_pblock_get(pb, LDAP_PLUGIN_TYPE, &v), 1);
  EXPECT_EQ(v, w(99)); // untouched when not found

  char type[] = "sasl";
  EXPECT_EQ(ldap_plugin_pblock_set(pb, LDAP_PLUGIN_TYPE, type), 0);
  EXPECT_EQ(ldap_plugin_pblock_set(pb, LDAP_PLUGIN_ARGC, w(3)), 0);
  EXPECT_EQ(ldap_plugin_pblock_set(pb, LDAP_PLUGIN_ARGC, w(7)), 0);
  EXPECT_EQ(ldap_plugin_pblock_set(pb, LDAP_PLUGIN_SASL_BIND_DN, nullptr), 0);
  EXPECT_EQ(ldap_plugin_pblock_get(pb, LDAP_PLUGIN_TYPE, &v), 0);
  EXPECT_EQ(v, type);
  EXPECT_EQ(ldap_plugin_pblock_get(pb, LDAP_PLUGIN_ARGC, &v), 0);
  EXPECT_EQ(v, w(7)); // the second value
  v = w(1);
  EXPECT_EQ(ldap_plugin_pblock_get(pb, LDAP_PLUGIN_SASL_BIND_DN, &v), 0); // a null value is found
  EXPECT_EQ(v, nullptr);

  ldap_plugin_pblock_free(pb); // empties it; the block stays
  EXPECT_EQ(ldap_plugin_pblock_get(pb, LDAP_PLUGIN_ARGC, &v), 1);
  EXPECT_EQ(ldap_plugin_pblock_set(pb, LDAP_PLUGIN_ARGC, w(5)), 0);
  EXPECT_EQ(ldap_plugin_pblock_get(pb, LDAP_PLUGIN_ARGC, &v), 0);
  EXPECT_EQ(v, w(5));
  ldap_plugin_pblock_destroy(pb);

  EXPECT_EQ(ldap_plugin_pblock_set(nullptr, 1, nullptr), 82);
  EXPECT_EQ(ldap_plugin_pblock_get(nullptr, 1, &v), 1);
  ldap_plugin_pblock_free(nullptr);
  ldap_plugin_pblock_destroy(nullptr);
}

} // namespace
