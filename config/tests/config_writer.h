// config_writer.h - configuration files for the reader's tests, written
// through the cfg_ interface entry by entry (parents first).
#ifndef WEV_OFFLINE_TESTS_CONFIG_WRITER_H
#define WEV_OFFLINE_TESTS_CONFIG_WRITER_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/include/cfg_api.h"

namespace hostrttest {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

class ConfigWriter {
 public:
  // fresh: start from an empty file; else add to the file as it is.
  explicit ConfigWriter(const std::string& path, bool fresh = true) {
    if (fresh) std::ofstream(path).flush();
    h_ = cfg_init();
    cfg_set_option(h_, CFG_OPT_CONFIG_FILE, path.c_str());
    int rc = cfg_bind_s(h_, nullptr, nullptr, 128);
    EXPECT_EQ(rc, 0) << "bind to " << path;
  }
  ~ConfigWriter() { cfg_unbind(h_); }
  ConfigWriter(const ConfigWriter&) = delete;
  ConfigWriter& operator=(const ConfigWriter&) = delete;

  void add(const std::string& dn, const Attrs& attrs) {
    std::vector<LDAPMod> mods(attrs.size());
    std::vector<std::vector<char*>> values(attrs.size());
    std::vector<LDAPMod*> list;
    for (size_t i = 0; i < attrs.size(); ++i) {
      for (const std::string& v : attrs[i].second) values[i].push_back(const_cast<char*>(v.c_str()));
      values[i].push_back(nullptr);
      mods[i].mod_op = LDAP_MOD_ADD;
      mods[i].mod_type = const_cast<char*>(attrs[i].first.c_str());
      mods[i].mod_values = values[i].data();
      list.push_back(&mods[i]);
    }
    list.push_back(nullptr);
    int rc = cfg_add_s(h_, dn.c_str(), list.data());
    EXPECT_EQ(rc, 0) << "adding " << dn;
  }

 private:
  CFG* h_ = nullptr;
};

}  // namespace hostrttest

#endif
