// A back-end server's settings before the reader fills them, and the
// root-DSE hook.
#include <gtest/gtest.h>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srvutil.h"
#include "proxy/routing/include/server_options.h"

namespace {

// Checks the values a ServerOptions has straight after construction, then the return codes of
// proxy_add_rootdse_info. The hook gives 1 when the back end, the entry or be_private is null, and
// 0 otherwise.
TEST(ServerOptions, Defaults) {
  ProxyBackend::ServerOptions o;
  EXPECT_EQ(o.poolSize, 1);
  EXPECT_EQ(o.port, 389);
  EXPECT_EQ(o.host.get(), nullptr);
  EXPECT_EQ(o.credentials.bindMethod, ProxyBackend::ServerCredentials::kSimple);
  EXPECT_EQ(o.credentials.bindDn, nullptr);
  EXPECT_EQ(o.referrals.size(), 0u);
  EXPECT_EQ(o.extraNames.size(), 0u);
}

TEST(ServerOptions, RootDseHookAddsNothing) {
  _Backend be{};
  entry* e = slapi_entry_alloc();
  slapi_entry_set_dn(e, "");
  char* attrs[] = {const_cast<char*>("proxiedcontexts"), nullptr};
  EXPECT_EQ(proxy_add_rootdse_info(nullptr, e, attrs), 1);
  EXPECT_EQ(proxy_add_rootdse_info(&be, nullptr, attrs), 1);
  EXPECT_EQ(proxy_add_rootdse_info(&be, e, attrs), 1) << "no proxy manager yet";
  int manager = 0;
  // The address of a plain int is enough, since the hook is only expected to find be_private set.
  be.be_private = &manager;
  EXPECT_EQ(proxy_add_rootdse_info(&be, e, attrs), 0);
  EXPECT_EQ(proxy_add_rootdse_info(&be, e, nullptr), 0);
  // Even the successful calls leave the entry without attributes, although proxiedcontexts was
  // asked for.
  EXPECT_EQ(e->e_attrs, nullptr);
  slapi_entry_free(e);
}

}  // namespace
