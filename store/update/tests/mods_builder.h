// mods_builder.h - a modification list of a test, built from (operation,
// type, values) in request order and freed with the object.
#ifndef WEV_STORE_UPDATE_TESTS_MODS_BUILDER_H
#define WEV_STORE_UPDATE_TESTS_MODS_BUILDER_H

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/include/srvutil.h"

namespace updtest {

class Mods {
 public:
  Mods(std::initializer_list<std::tuple<int, std::string, std::vector<std::string>>> list) {
    for (const auto& [op, type, values] : list) {
      auto* m = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
      m->mod_op = op | LDAP_MOD_BVALUES;
      m->mod_type = strdup(type.c_str());
      if (!values.empty()) {
        m->mod_bvalues = static_cast<berval**>(calloc(values.size() + 1, sizeof(berval*)));
        for (size_t i = 0; i < values.size(); ++i) {
          berval bv{static_cast<ber_len_t>(values[i].size()), const_cast<char*>(values[i].data())};
          m->mod_bvalues[i] = ber_bvdup(&bv);
        }
      }
      mods_.push_back(m);
    }
    for (size_t i = 0; i + 1 < mods_.size(); ++i) mods_[i]->mod_next = mods_[i + 1];
  }
  Mods(const Mods&) = delete;
  Mods& operator=(const Mods&) = delete;
  ~Mods() {
    for (LDAPMod* m : mods_) {
      for (berval** v = m->mod_bvalues; v && *v; ++v) ber_bvfree(*v);
      free(m->mod_bvalues);
      free(m->mod_type);
      free(m);
    }
  }
  LDAPMod* head() const { return mods_.empty() ? nullptr : mods_[0]; }
  LDAPMod* at(size_t i) const { return mods_[i]; }

 private:
  std::vector<LDAPMod*> mods_;
};

}  // namespace updtest

#endif
