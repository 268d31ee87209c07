// The Kerberos ticket calls through the plug-in registered for "GSSAPI":
// the values pass through unchanged both ways, a failing initialisation
// stops the ticket call with its code, and without a GSSAPI entry in the
// configuration the ticket call gives 12 and the releases 0.
#include "client/bind/tests/bind_fixture.h"
#include "client/plugin/tests/test_plugin_seen.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

void *w(intptr_t n) { return reinterpret_cast<void *>(n); }

TEST(Kerberos, ValuesPassThroughThePlugin) {
  wevtest::pluginConfDir();
  LDAP *ld = ldap_init("127.0.0.1", 389);
  ASSERT_NE(ld, nullptr);
  ldap_set_lderrno(ld, 5, nullptr, nullptr);
  void *cache = nullptr, *context = nullptr;
  EXPECT_EQ(ldap_krb_init_tkt(ld, w(10), w(20), &cache, &context), 0);
  EXPECT_EQ(ldap_get_errno(ld), 0); // cleared
  EXPECT_EQ(cache, w(11));
  EXPECT_EQ(context, w(21));
  WevtestSeen *seen = wevtestSeen(2);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(ldap_krb_cc_destroy(ld, cache, context), 21);
  EXPECT_EQ(seen->ccache, cache);
  EXPECT_EQ(seen->context, context);
  EXPECT_EQ(ldap_krb_ctx_destroy(ld, w(77)), 22);
  EXPECT_EQ(seen->context, w(77));

  // A failing initialisation: its code, and no ticket asked for.
  int tickets = seen->tickets;
  setenv("WEVTEST_PLUGIN_INIT_FAIL", "9", 1);
  cache = context = nullptr;
  EXPECT_EQ(ldap_krb_init_tkt(ld, w(1), w(2), &cache, &context), 9);
  EXPECT_EQ(seen->tickets, tickets);
  EXPECT_EQ(cache, nullptr);
  // The releases go on, but find no function to call.
  EXPECT_EQ(ldap_krb_cc_destroy(ld, w(1), w(2)), 0);
  EXPECT_EQ(ldap_krb_ctx_destroy(ld, w(2)), 0);
  unsetenv("WEVTEST_PLUGIN_INIT_FAIL");
  ldap_unbind(ld);
}

TEST(Kerberos, WithoutAGssapiEntry) {
  std::string dir = wevtest::makeTempDir("wevkrbconf");
  std::ofstream(dir + "/orvldap_r.conf")
      << "plugin sasl CRAM-MD5 " << WEVTEST_PLUGIN_DIR << "/wevtest_saslplug1.so\n";
  // In a new process, whose first plug-in look-up reads this file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [&] {
    setenv("ORVLDAP_CONF", dir.c_str(), 1);
    void *cache = w(1);
    void *context = w(1);
    int rc = ldap_krb_init_tkt(nullptr, w(1), w(2), &cache, &context);
    int cc = ldap_krb_cc_destroy(nullptr, w(1), w(2));
    int ctx = ldap_krb_ctx_destroy(nullptr, w(2));
    std::_Exit(rc == LDAP_UNAVAILABLE_CRITICAL_EXTENSION && cc == 0 && ctx == 0 ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  wevtest::removeTree(dir);
}

} // namespace
