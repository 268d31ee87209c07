// Entry copies for an add at another server: inherited access control and
// ownership leave the copy, its own stays; the creator, modifier and times
// move into the operation, all four or none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"
#include "replication/include/repl_entrycopy.h"
#include "platform/host/include/host_operation.h"

namespace {

// Owns the entry parsed from the LDIF text and frees it at the end of the scope. Pass it by
// reference: a copied Entry would free the same pointer twice.
struct Entry {
  explicit Entry(const std::string& ldif) : e(str2entry(ldif.c_str(), 1, 0)) {}
  ~Entry() { slapi_entry_free(e); }
  bool has(const char* type) const { return attr_find(e, type, 0, nullptr) != nullptr; }
  entry* e;
};

// Each line ends in a newline, so further attribute lines can be appended directly.
const char kAclAttrs[] = "ACLENTRY: access-id:cn=x\nACLPROPAGATE: TRUE\norv-filteraclentry: f\norv-filteraclinherit: TRUE\n";

TEST(EntryCopy, AccessControlAndOwnershipKeptOnlyWhereTheEntrySetsThem) {
  struct Case {
    const char* what;
    // The source lines are the only input that differs between the cases; the entry itself is
    // cn=a,o=test throughout. "CN=A, O=Test" must therefore count as the entry's own DN, while
    // "o=test" alone means inherited.
    std::string sources;
    bool keepsAcl, keepsOwner;
  } cases[] = {
      {"own sources, other case and spacing", "ACLSOURCE: CN=A, O=Test\nOWNERSOURCE: cn=a,o=test\n", true, true},
      {"inherited from the parent", "ACLSOURCE: o=test\nOWNERSOURCE: o=test\n", false, false},
      {"one of several ACL sources is the entry", "ACLSOURCE: o=test\nACLSOURCE: cn=a,o=test\n", true, true},
      {"no sources at all", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry x("dn: cn=a,o=test\nobjectclass: person\ncn: a\nsn: a\n" + std::string(kAclAttrs) +
            "ENTRYOWNER: access-id:cn=o\nOWNERPROPAGATE: TRUE\n" + c.sources);
    ASSERT_NE(x.e, nullptr);
    // Works on the entry in place. The two source attributes go in each case, even where the
    // access control they describe is kept.
    getExplicitACLs(x.e);
    EXPECT_FALSE(x.has("ACLSOURCE"));
    EXPECT_FALSE(x.has("OWNERSOURCE"));
    for (const char* t : {"ACLENTRY", "ACLPROPAGATE", "orv-filteraclentry", "orv-filteraclinherit"})
      EXPECT_EQ(x.has(t), c.keepsAcl) << t;
    EXPECT_EQ(x.has("ENTRYOWNER"), c.keepsOwner);
    EXPECT_EQ(x.has("OWNERPROPAGATE"), c.keepsOwner);
    EXPECT_TRUE(x.has("cn"));
  }
  // Nothing to compare here: the call only has to return when there is no entry.
  getExplicitACLs(nullptr);
}

TEST(EntryCopy, OperationalValuesMoveIntoTheOperation) {
  const std::string base = "dn: cn=a,o=test\nobjectclass: person\ncn: a\nsn: a\n";
  Entry full(base +
             "creatorsName: cn=maker\nmodifiersName: cn=changer\ncreateTimestamp: 20260101000000Z\n"
             "modifyTimestamp: 20260102000000Z\n");
  Operation op;
  op.initialize();
  // A value already in the operation must give way to the entry's own.
  op.o_creators_name = strdup("left over");
  ASSERT_EQ(getOpAttrsFromEntry(full.e, &op), 0);
  EXPECT_STREQ(op.o_creators_name, "cn=maker");
  EXPECT_STREQ(op.o_modifiers_name, "cn=changer");
  EXPECT_STREQ(op.o_create_timestamp, "20260101000000Z");
  EXPECT_STREQ(op.o_modify_timestamp, "20260102000000Z");
  for (const char* t : {"creatorsName", "modifiersName", "createTimestamp", "modifyTimestamp"})
    EXPECT_FALSE(full.has(t)) << t;

  // Without modifyTimestamp: nothing kept in the operation; the three
  // found before stay removed from the copy.
  Entry partial(base + "creatorsName: cn=maker\nmodifiersName: cn=changer\ncreateTimestamp: 20260101000000Z\n");
  // The operation still holds the four values of the first call, so the null checks below show
  // that a failure clears old values too and does not merely skip storing new ones.
  EXPECT_EQ(getOpAttrsFromEntry(partial.e, &op), 1);
  EXPECT_EQ(op.o_creators_name, nullptr);
  EXPECT_EQ(op.o_modifiers_name, nullptr);
  EXPECT_EQ(op.o_create_timestamp, nullptr);
  EXPECT_EQ(op.o_modify_timestamp, nullptr);
  EXPECT_FALSE(partial.has("creatorsName"));
  EXPECT_TRUE(partial.has("cn"));

  // A missing entry or a missing operation gives the same code as a missing attribute.
  EXPECT_EQ(getOpAttrsFromEntry(nullptr, &op), 1);
  EXPECT_EQ(getOpAttrsFromEntry(full.e, nullptr), 1);
  op.cleanUp();
}

}  // namespace
