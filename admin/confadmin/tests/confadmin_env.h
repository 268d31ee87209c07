// confadmin_env.h - what the typed configuration tests share: AES key
// data, a configuration file written through the cfg_ interface with that
// key data, raw reads of it through a handle of its own (what another
// program sees in the file), and the debug log every test writes at full
// level (checked after each test for the passwords the tests use).
#ifndef WEV_ADMIN_CONFADMIN_TESTS_CONFADMIN_ENV_H
#define WEV_ADMIN_CONFADMIN_TESTS_CONFADMIN_ENV_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admin/confadmin/include/cfgadmin.h"
#include "config/include/cfg_api.h"
#include "security/include/aes_keydata.h"

namespace catest {

// The passwords the tests write; neither may reach the debug log.
inline const char kAdminSecret[] = "Adm1nSecret-q7";
inline const char kDbSecret[] = "DbSecret-k3";
inline const char kClogSecret[] = "ClogSecret-z9";

// The debug log of the running test (it holds every debug line written
// since the test began).
std::string debugText();

// AES key data derived from a fixed seed, freed with the object.
class KeyData {
 public:
  KeyData();
  ~KeyData();
  KeyData(const KeyData&) = delete;
  KeyData& operator=(const KeyData&) = delete;
  aes_key_data* get() const { return data_; }

 private:
  aes_key_data* data_ = nullptr;
};

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Entries = std::vector<std::pair<std::string, Attrs>>;

// The configuration of a new instance as far as the class touches it
// (without a change log), in the spellings a configuration file uses.
Entries sampleEntries();

// A private directory with a configuration file; entries are added
// through the cfg_ interface with the key data.
class ConfigFile {
 public:
  explicit ConfigFile(const Entries& entries = sampleEntries(), aes_key_data* keyData = nullptr);
  ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  char* cpath() { return path_.data(); }
  std::string text() const;

  // The values of an attribute as a fresh handle reads them (passwords
  // decoded with the key data, or in their stored form); {"rc=N"} when
  // the search fails.
  std::vector<std::string> values(const std::string& dn, const std::string& attr, bool stored = false) const;
  // Every attribute of an entry with its values, for comparisons; {} when
  // the entry is missing.
  std::vector<std::pair<std::string, std::vector<std::string>>> entry(const std::string& dn) const;
  bool exists(const std::string& dn) const;
  // Adds, replaces or deletes through a handle of its own.
  int add(const std::string& dn, const Attrs& attrs) const;
  int replace(const std::string& dn, const std::string& attr, const std::vector<std::string>& values) const;

 private:
  CFG* open(bool stored) const;
  std::string dir_, path_;
  aes_key_data* keyData_;
};

// A CfgAdmin on a file, with the key data.
inline std::unique_ptr<WEVConfigAdmin::CfgAdmin> adminOn(ConfigFile& f, aes_key_data* kd) {
  return std::make_unique<WEVConfigAdmin::CfgAdmin>(f.cpath(), kd);
}

// A string the class handed out, freed with the object; "(null)" for none.
struct Out {
  char* p = nullptr;
  ~Out() { free(p); }
  char** operator&() { return &p; }
  std::string str() const { return p ? p : "(null)"; }
};

// A list the class handed out (strings freed by the class's free
// operation, the array here).
struct OutList {
  char** p = nullptr;
  int count = -1;
  ~OutList();
  std::vector<std::string> strs() const;
};

inline const char kRdbm[] = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
inline const char kClog[] = "cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
inline const char kSchemaDb[] = "cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
inline const char kSchemas[] = "cn=ORV Directory, cn=Schemas, cn=Configuration";
inline const char kFrontEnd[] = "cn=Front End, cn=Configuration";

}  // namespace catest

#endif
