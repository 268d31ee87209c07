// kit_home.h - test helpers of the password and key library: an
// installation directory holding the crypto kit where the loader's second
// candidate location looks for it, and a capture of the debug texts.
#ifndef SECURITY_TESTS_KIT_HOME_H
#define SECURITY_TESTS_KIT_HOME_H

#include <string>
#include <vector>

namespace sectest {

// Makes <tmp>/lib/krx/krxlib/libvkt7krxs.so (a link to the built kit, or
// nothing when withKit is false) and points WEV_LDAP_HOME at <tmp>.
class KitHome {
public:
  explicit KitHome(bool withKit = true);
  ~KitHome();
  const std::string &home() const { return home_; }
  std::string libDir() const { return home_ + "/lib"; }
  std::string kitPath() const { return home_ + "/lib/krx/krxlib/libvkt7krxs.so"; }
  // Links `library` (a path) as the kit.
  void install(const std::string &library) const;
  static std::string builtKit();

private:
  std::string home_;
};

// Collects every debug text written while it lives.
class DebugCapture {
public:
  DebugCapture();
  ~DebugCapture();
  std::vector<std::string> texts() const;
  bool has(const std::string &fragment) const;
};

std::string readFile(const std::string &path);

} // namespace sectest

#endif
