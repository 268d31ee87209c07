// test_env.cpp - every configuration-library test runs under a UTF-8
// locale (the library converts text under the process locale, which a
// handle takes from the environment) with the crypto kit installed, so
// that AES key data can be derived.
#include "config/tests/test_env.h"

#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

namespace {

class ConfigEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
    kit_ = std::make_unique<wevtest::CryptoKitHome>();
  }
  void TearDown() override { kit_.reset(); }

private:
  std::unique_ptr<wevtest::CryptoKitHome> kit_;
};

const auto *gEnv = ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

} // namespace

namespace cfgtest {

KeyData::KeyData(const char *seed) {
  if (genTmpKeyDataVal(seed, "abcdefghijkl", &data_) != 0 || !data_)
    ADD_FAILURE() << "cannot derive AES key data";
}

KeyData::~KeyData() { freeAesKeyData(data_); }

} // namespace cfgtest
