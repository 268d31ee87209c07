// main_env.cpp - the main test program of the password and key library
// runs with the crypto kit installed in a private installation directory.
#include "security/tests/kit_home.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
class KitEnvironment : public ::testing::Environment {
public:
  void SetUp() override { home_ = std::make_unique<sectest::KitHome>(true); }
  void TearDown() override { home_.reset(); }

private:
  std::unique_ptr<sectest::KitHome> home_;
};
const auto *gEnv = ::testing::AddGlobalTestEnvironment(new KitEnvironment);
} // namespace
