// cm_test.h - what the tests of libconfmigrate share: an installation
// directory whose etc is the build's (the installed configuration schema
// and the shipped defaults of every release) with the crypto kit, files
// written from LDIF text, and reads of values and of whole files.
#ifndef WEV_ADMIN_CONFMIGRATE_TESTS_CM_TEST_H
#define WEV_ADMIN_CONFMIGRATE_TESTS_CM_TEST_H

#include "admin/confmigrate/include/configfile.h"

#include "tests/support/crypto_kit.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace cmtest {

using Strings = std::vector<std::string>;

// Installed once per test program, before the library first reads the
// configuration schema.
class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    home_ = wevtest::makeTempDir("confmigrate-home");
    ASSERT_EQ(symlink(WEV_ETC_DIR, (home_ + "/etc").c_str()), 0);
    kit_ = std::make_unique<wevtest::CryptoKitHome>(home_);
    setenv("WEV_LDAP_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    kit_.reset();
    wevtest::removeTree(home_);
  }

private:
  std::string home_;
  std::unique_ptr<wevtest::CryptoKitHome> kit_;
};

inline void writeText(const std::string &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
}

// Every value of attr, or "<rc N>" when the read fails.
inline Strings values(ConfigFile &f, const char *dn, const char *attr) {
  char **list = nullptr;
  int count = 0;
  int rc = f.getCfgUtils()->getParamArrayValueInfo(dn, attr, &list, &count);
  if (rc != 0)
    return {"<rc " + std::to_string(rc) + ">"};
  Strings out(list, list + count);
  f.freeParamVals(list);
  return out;
}

inline bool hasEntry(ConfigFile &f, const char *dn) { return f.getCfgUtils()->doesEntryExists(dn); }

// The file as the configuration interface shows it: entries in file order,
// attributes in the interface's order, one line per value.
inline std::string dump(ConfigFile &f) {
  WEVConfigUtils::CfgUtils *cu = f.getCfgUtils();
  char **dns = nullptr;
  int count = 0;
  std::string out;
  if (cu->getSubordinates("CN=CONFIGURATION", 2, &dns, &count) != 0)
    return "<unreadable>";
  for (int i = 0; i < count; ++i) {
    out += "dn: " + std::string(dns[i]) + "\n";
    _CFGMessage *entry = nullptr;
    if (cu->getFirstEntry(dns[i], &entry) == 0) {
      char *name = nullptr;
      char ***pos = nullptr;
      cu->getFirstAttribute(entry, &name, &pos);
      while (name) {
        for (const std::string &v : values(f, dns[i], name))
          out += std::string(name) + ": " + v + "\n";
        free(name);
        cu->getNextAttribute(entry, &name, pos);
      }
      if (pos)
        cfg_ber_free(pos);
      cfg_msgfree(entry);
    }
    out += "\n";
    free(dns[i]);
  }
  free(dns);
  return out;
}

// A ConfigFile on path, loaded.
inline std::unique_ptr<ConfigFile> load(const std::string &path, aes_key_data *key = nullptr) {
  auto f = std::make_unique<ConfigFile>(path, key);
  EXPECT_EQ(f->getDns(), 0) << path;
  return f;
}

} // namespace cmtest

#endif
