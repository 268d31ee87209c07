// test_env.h - helpers shared by the configuration-library tests.
#ifndef CONFIG_TESTS_TEST_ENV_H
#define CONFIG_TESTS_TEST_ENV_H

#include "config/model/ldif_exception.h"
#include "security/include/aes_keydata.h"

#include <gtest/gtest.h>

namespace cfgtest {

// AES key data derived from a seed and a fixed salt, freed with the object.
class KeyData {
public:
  explicit KeyData(const char *seed = "configuration-test-seed");
  ~KeyData();
  KeyData(const KeyData &) = delete;
  KeyData &operator=(const KeyData &) = delete;
  aes_key_data *get() const { return data_; }

private:
  aes_key_data *data_ = nullptr;
};

// Runs body and returns the LDIF_Exception it raised; a test failure when
// it raised none.
template <typename Body> LDIF_Exception raised(Body body) {
  try {
    body();
  } catch (const LDIF_Exception &e) {
    return e;
  }
  ADD_FAILURE() << "no LDIF_Exception raised";
  return LDIF_Exception("", 0, 0, 0, "(none)");
}

// The innermost cause of a chain: the raiser's own exception.
inline const LDIF_Exception &innermost(const LDIF_Exception &e) {
  return e.cause ? innermost(*e.cause) : e;
}

} // namespace cfgtest

#endif
