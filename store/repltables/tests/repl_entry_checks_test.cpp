// The checks of replication-configuration entries: the nesting of the
// replication classes, read from the parent's stored entry, and the
// access-control settings a replication context must carry.
#include <gtest/gtest.h>

#include <string>

#include "store/access/include/acl.h"
#include "store/repltables/include/repl_tables.h"
#include "store/search/tests/dn_env.h"

namespace {

class ReplEntryChecks : public dntest::StoreEnv {
 protected:
  ReplEntryChecks() {
    addEntry(1, -1, "O=X", "objectclass: orv-replicationcontext\n");
    addEntry(2, 1, "CN=G,O=X", "objectclass: orv-replicagroup\n");
    addEntry(3, 2, "CN=S,CN=G,O=X", "objectclass: orv-replicaSubentry\n");
    addEntry(4, 1, "CN=PLAIN,O=X");
  }
  int verify(const char* classes, int32_t parent) {
    std::string text = "dn: cn=new,o=x\nobjectclass: top\n";
    for (const char* c = classes; *c;) {
      const char* end = strchr(c, ' ');
      std::string one = end ? std::string(c, end) : std::string(c);
      text += "objectclass: " + one + "\n";
      c = end ? end + 1 : c + one.size();
    }
    entry* e = str2entry(text.c_str(), 0, 0);
    _RDBMRequest req = request(0);
    int rc = verify_repl_parent_objectclass(be_.be(), &req, e, parent);
    entry_free(e);
    return rc;
  }
};

TEST_F(ReplEntryChecks, EachReplicationClassUnderTheNextHigherOne) {
  const struct {
    const char* classes;
    int32_t parent;
    int rc;
  } cases[] = {
      {"orv-replicationAgreement", 3, 0},   // under a subentry
      {"ORV-REPLICATIONAGREEMENT", 2, 19},  // under a group
      {"orv-replicasubentry", 2, 0},
      {"orv-replicasubentry", 1, 19},
      {"orv-replicagroup", 1, 0},
      {"orv-replicagroup", 4, 19},          // under an entry of no replication class
      {"orv-replicationcontext", 4, 0},     // no check, the parent is not read
      {"container", 99, 0},                 // no replication class: not read either
      {"orv-replicagroup", -1, 0},          // a suffix
      {"orv-replicagroup", 99, 32},         // the parent is not there
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.classes, c.parent), c.rc) << c.classes << " under " << c.parent;
}

// The modifications decide when they settle the three settings.
TEST_F(ReplEntryChecks, ContextAclSettingsFromTheModifications) {
  char* suffixes[] = {const_cast<char*>("O=X"), nullptr};
  be_.be()->be_suffix = suffixes;
  struct Mod {
    const char* name;
    const char* value;
    int op;
  };
  auto check = [&](std::vector<Mod> mods) {
    std::vector<attrstruct> list(mods.size());
    for (size_t i = 0; i < mods.size(); ++i) {
      list[i] = attrstruct{};
      list[i].name = const_cast<char*>(mods[i].name);
      list[i].value = const_cast<char*>(mods[i].value);
      list[i].op = mods[i].op;
      list[i].next = i + 1 < mods.size() ? &list[i + 1] : nullptr;
    }
    _RDBMRequest req = request(0);
    accessrequestinfo info{};
    info.targeteid = 2;
    info.req = &req;
    return checkReplCtxtAcls(be_.be(), "CN=G,O=X", list.empty() ? nullptr : list.data(), &info);
  };
  const struct {
    const char* what;
    std::vector<Mod> mods;
    int rc;
  } cases[] = {
      {"propagation replaced by false", {{"aclPropagate", "FALSE", 2}}, 53},
      {"owner propagation false", {{"aclPropagate", "TRUE", 0}, {"ownerPropagate", "false", 0x82}}, 53},
      {"both true, nothing else", {{"aclPropagate", "TRUE", 2}, {"ownerPropagate", "TRUE", 2}}, 0},
      {"a deleted value does not settle", {{"aclPropagate", "FALSE", 1}, {"aclPropagate", "TRUE", 0},
                                           {"ownerPropagate", "TRUE", 0}}, 0},
      {"filter inheritance false only", {{"orv-filterAclInherit", "FALSE", 2}}, 0},
      {"filter inheritance true", {{"orv-filterAclInherit", "TRUE", 2}}, 53},
      {"filter inheritance true, both settled", {{"ACLPROPAGATE", "TRUE", 2}, {"OWNERPROPAGATE", "TRUE", 2},
                                                  {"ORV-FILTERACLINHERIT", "true", 2}}, 0},
      // Nothing settled: the stored settings decide, and this entry has none.
      {"no access-control modification", {}, 53},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.mods), c.rc) << c.what;
  EXPECT_EQ(checkReplCtxtAcls(be_.be(), "O=X", nullptr, nullptr), 0);  // a suffix: nothing looked at
  be_.be()->be_suffix = nullptr;
}

}  // namespace
