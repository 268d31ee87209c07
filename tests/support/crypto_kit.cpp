// crypto_kit.cpp - see crypto_kit.h.
#include "tests/support/crypto_kit.h"

#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace wevtest {

CryptoKitHome::CryptoKitHome() : CryptoKitHome(makeTempDir("kithome")) { owned_ = true; }

CryptoKitHome::CryptoKitHome(const std::string &home) : home_(home), owned_(false) {
  std::string dir = home_ + "/lib/krx/krxlib";
  for (const std::string &p : {home_ + "/lib", home_ + "/lib/krx", dir})
    mkdir(p.c_str(), 0755);
  const char *lib = getenv("WEV_BUILD_LIB");
  std::string kit = std::string(lib ? lib : ".") + "/libvkt7krxs.so";
  if (symlink(kit.c_str(), (dir + "/libvkt7krxs.so").c_str()) != 0)
    ADD_FAILURE() << "cannot link the crypto kit into " << dir;
  setenv("WEV_LDAP_HOME", home_.c_str(), 1);
}

CryptoKitHome::~CryptoKitHome() {
  if (owned_) removeTree(home_);
}

} // namespace wevtest
