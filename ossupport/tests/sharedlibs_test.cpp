// Loading shared libraries: the default flags resolve everything at once
// and put the library into the global scope for libraries loaded later.
#include "ossupport/include/oslibs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(SharedLib, DefaultFlagsResolveAtOnceAndShareSymbols) {
  EXPECT_EQ(0x102u, defFlags);
  // Alone, the library's reference cannot be resolved: the load fails at
  // once instead of at the first call.
  EXPECT_EQ(nullptr, loadSharedLib(OSTEST_NEEDS, 0));

  SharedLibHandle *provider = loadSharedLib(OSTEST_PROVIDER, 0);
  ASSERT_NE(nullptr, provider);
  SharedLibHandle *needs = loadSharedLib(OSTEST_NEEDS, 0);
  ASSERT_NE(nullptr, needs);
  auto call = reinterpret_cast<int (*)()>(getSymAddress(needs, "ostest_needs_call"));
  ASSERT_NE(nullptr, call);
  EXPECT_EQ(42, call());
  EXPECT_EQ(nullptr, getSymAddress(needs, "ostest_not_defined"));
  EXPECT_EQ(nullptr, getSymAddress(needs, nullptr));
  EXPECT_EQ(nullptr, getSymAddress(nullptr, "ostest_needs_call"));
  EXPECT_EQ(0, unloadSharedLib(needs));
  EXPECT_EQ(0, unloadSharedLib(provider));
  EXPECT_EQ(80, unloadSharedLib(nullptr));
  EXPECT_EQ(nullptr, loadSharedLib(nullptr, 0));
}

TEST(SharedLib, ExplicitFlagsAreUsedAsGiven) {
  // A library opened into the local scope lends nothing to later ones;
  // lazy binding lets the dependent library load all the same.
  SharedLibHandle *provider = loadSharedLib(OSTEST_PROVIDER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, provider);
  EXPECT_EQ(nullptr, loadSharedLib(OSTEST_NEEDS, RTLD_NOW));
  SharedLibHandle *lazy = loadSharedLib(OSTEST_NEEDS, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(nullptr, lazy);
  EXPECT_NE(nullptr, getSymAddress(lazy, "ostest_needs_call"));
  EXPECT_EQ(0, unloadSharedLib(lazy));
  EXPECT_EQ(0, unloadSharedLib(provider));
}

} // namespace
