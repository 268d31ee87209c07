// crypto_kit.h - an installation directory that holds the built crypto
// kit where the password and key library looks for it under the install
// path (<WEV_LDAP_HOME>/lib/krx/krxlib/libvkt7krxs.so). Tests that derive
// or use AES key data create one before the kit is first loaded:
//
//   wevtest::CryptoKitHome kit; // sets WEV_LDAP_HOME; removed with the object
//
// The kit itself is the build's lib/libvkt7krxs.so (WEV_BUILD_LIB).
#ifndef WEV_TESTS_SUPPORT_CRYPTO_KIT_H
#define WEV_TESTS_SUPPORT_CRYPTO_KIT_H

#include <string>

namespace wevtest {

class CryptoKitHome {
public:
  CryptoKitHome();
  // The kit linked into an installation directory of the caller's (such as
  // a store database's instance directory), which stays when the object
  // goes.
  explicit CryptoKitHome(const std::string &home);
  ~CryptoKitHome();
  CryptoKitHome(const CryptoKitHome &) = delete;
  CryptoKitHome &operator=(const CryptoKitHome &) = delete;
  const std::string &home() const { return home_; }

private:
  std::string home_;
  bool owned_ = true;
};

} // namespace wevtest

#endif
