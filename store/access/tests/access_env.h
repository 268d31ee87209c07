// access_env.h - what the access-control tests share: the shipped schema
// in the host's schema facility, and readable forms of the records.
#ifndef WEV_STORE_ACCESS_TESTS_ACCESS_ENV_H
#define WEV_STORE_ACCESS_TESTS_ACCESS_ENV_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "store/access/include/acl.h"

namespace acltest {

// Loads the shipped schema files once per process.
inline void loadSchema() {
  static bool loaded = false;
  if (loaded) return;
  ASSERT_EQ(0, ldcf_api_schema_init());
  for (const char* f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc",
                        "V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    ASSERT_EQ(0, ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str())) << f;
  ASSERT_EQ(0, ldcf_api_schema_complete());
  loaded = true;
}

// A subject list as sorted lines "type|dn|filter|class[.name]:grant/deny",
// so that lists equal up to order compare equal.
inline std::vector<std::string> lines(const aclstruct* list) {
  std::vector<std::string> out;
  for (const aclstruct* s = list; s; s = s->next) {
    std::string head = std::to_string(s->dntype) + "|" + s->dn + "|" + (s->filter ? s->filter : "-");
    if (!s->perms) out.push_back(head + "|none");
    for (const permstruct* p = s->perms; p; p = p->next)
      out.push_back(head + "|" + std::to_string(p->attrclass) + (p->attrname ? std::string(".") + p->attrname : "") +
                    ":" + std::to_string(p->grant) + "/" + std::to_string(p->deny));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string joined(const aclstruct* list) {
  std::string s;
  for (const std::string& l : lines(list)) s += (s.empty() ? "" : " ; ") + l;
  return s;
}

// Parses value (copied) into *out; the parser's result.
inline int parse(const std::string& value, aclstruct** out, int mode = ACL_MODE_ADD_ENTRY, unsigned typebits = 9,
                 accessrequestinfo* ari = nullptr, int* emptied = nullptr) {
  std::vector<char> buf(value.begin(), value.end());
  buf.push_back('\0');
  int e = 0;
  return ParseAclEntry(buf.data(), typebits, out, mode, ari ? ari->aclinfo->acls : nullptr, emptied ? emptied : &e,
                       ari);
}

}  // namespace acltest

#endif
