// ACL and owner values: what the parsers accept and refuse, the canonical
// text they write back, and the sorting of restricted-attribute changes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/access/tests/access_env.h"

namespace {

using acltest::joined;
using acltest::parse;

// Loads the schema before each test, because at.<name> classes and the lookups by attribute name
// need known attribute types.
class Syntax : public ::testing::Test {
 protected:
  void SetUp() override { acltest::loadSchema(); }
};

// Canonical values of a list, in list order.
std::vector<std::string> written(aclstruct* list, int typebits = 9) {
  attrstruct* vals = nullptr;
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a vector.
  EXPECT_EQ(0, GetCompleteAclVal(list, &vals, nullptr, typebits));
  std::vector<std::string> out;
  // Inserting at the front turns the returned list round, so the vector runs in the opposite
  // order.
  for (attrstruct* a = vals; a; a = a->next) out.insert(out.begin(), a->value);
  FreeAttrStruct(vals);
  return out;
}

// One value with its expected outcome. The record reads type|DN|filter|class:grant/deny, where "-"
// stands for no filter. Letters add up as bits: r is 1, w is 2, s is 4 and c is 8, so normal:rsc
// becomes 1:13/0. The object letters a and d together make 48.
struct Case {
  const char* value;
  unsigned typebits;
  int mode;
  int rc;
  const char* record;  // lines of the parsed subject (accepted values)
};

// Refusals differ by cause: -4 for an unknown subject type, 89 for a special DN under a type it
// may not have, -3 for malformed text, and 21 when mode 10 is given a subject without a class. In
// the other modes tried, such a subject gets the placeholder 0:0/0. Parts apply from left to
// right, so grant:r followed by deny:r ends as 0/1. Expected lines stand in plain text order,
// which puts class 16 before class 1 because "6" sorts before ":".
const Case kCases[] = {
    // Subjects: normalised, special DNs checked by type.
    {"group:cn=anybody:normal:rsc", 9, 1, 0, "2|CN=ANYBODY|-|1:13/0"},
    {"access-id:CN=ANYBODY:normal:r", 9, 1, 89, nullptr},
    {"access-id:cn=authenticated:normal:r", 9, 1, 89, nullptr},
    {"group:CN=THIS:normal:r", 9, 1, 89, nullptr},
    {"role:cn=this:normal:r", 9, 1, 89, nullptr},
    {"access-id:cn=this:normal:r", 9, 1, 0, "1|CN=THIS|-|1:1/0"},
    {"user:cn=x:normal:r", 9, 1, -4, nullptr},
    {":cn=x:normal:r", 9, 1, -3, nullptr},
    {"access-id", 9, 1, -3, nullptr},
    {"access-id::normal:r", 9, 1, -3, nullptr},
    // Case-blind keywords and blanks around tokens; letters are lower case only.
    {"GROUP :cn=x: NORMAL : Grant : rs", 9, 1, 0, "2|CN=X|-|1:5/0"},
    {"access-id:cn=x:normal:RS", 9, 1, -3, nullptr},
    {"access-id:cn=x:normal:r s\tc", 9, 1, 0, "1|CN=X|-|1:13/0"},
    // Class and permission parts.
    {"access-id:cn=x:normal", 9, 1, -3, nullptr},
    {"access-id:cn=x:normal:r:sensitive", 9, 1, 0, "1|CN=X|-|1:1/0"},
    {"access-id:cn=x:normal:r:", 9, 1, 0, "1|CN=X|-|1:1/0"},
    {"access-id:cn=x:normal:", 9, 1, 0, "1|CN=X|-|1:0/0"},
    {"access-id:cn=x::r", 9, 1, -3, nullptr},
    {"access-id:cn=x:normal:r::w", 9, 1, -3, nullptr},
    {"access-id:cn=x:bogus:r", 9, 1, -3, nullptr},
    {"access-id:cn=x:object:r", 9, 1, -3, nullptr},
    {"access-id:cn=x:object:ad", 9, 1, 0, "1|CN=X|-|32:48/0"},
    {"access-id:cn=x:normal:a", 9, 1, -3, nullptr},
    {"access-id:cn=x:system:w", 9, 1, -3, nullptr},
    {"access-id:cn=x:system:rsc", 9, 1, 0, "1|CN=X|-|16:13/0"},
    {"access-id:cn=x:at.aclSource:w", 9, 1, -3, nullptr},
    {"access-id:cn=x:AT.CN:r", 9, 1, 0, "1|CN=X|-|256.cn:1/0"},
    {"access-id:cn=x:at.:r", 9, 1, -3, nullptr},
    {"access-id:cn=x:at.noSuchType:r", 9, 1, -3, nullptr},
    {"access-id:cn=x:normal:x", 9, 1, -3, nullptr},
    {"access-id:cn=x:normal:grant:r:normal:deny:r", 9, 1, 0, "1|CN=X|-|1:0/1"},
    {"access-id:CN=ADMIN,O=EXAMPLE:object:ad:normal:grant:rwsc:sensitive:deny:w", 9, 1, 0,
     "1|CN=ADMIN,O=EXAMPLE|-|1:15/0 ; 1|CN=ADMIN,O=EXAMPLE|-|2:0/2 ; 1|CN=ADMIN,O=EXAMPLE|-|32:48/0"},
    {"group:CN=ANYBODY:normal:rsc:system:rsc:restricted:rsc", 9, 1, 0,
     "2|CN=ANYBODY|-|16:13/0 ; 2|CN=ANYBODY|-|1:13/0 ; 2|CN=ANYBODY|-|8:13/0"},
    // Quoted DNs.
    {"access-id:\"cn=a:b,o=x\":at.cn:r", 9, 1, 0, "1|CN=A:B,O=X|-|256.cn:1/0"},
    {"access-id:  \"cn=x\"  :normal:r", 9, 1, 0, "1|CN=X|-|1:1/0"},
    {"access-id:\"cn=x:normal:r", 9, 1, -3, nullptr},
    {"access-id:\"cn=x\\", 9, 1, -3, nullptr},
    {"access-id:\"cn=x\" y:normal:r", 9, 1, -3, nullptr},
    // No class: what the mode makes of it.
    {"access-id:cn=x", 9, 1, 0, "1|CN=X|-|0:0/0"},
    {"access-id:cn=x", 9, 12, 0, "1|CN=X|-|0:0/0"},
    {"access-id:cn=x", 9, 9, 0, "1|CN=X|-|0:0/0"},
    {"access-id:cn=x", 9, 10, 21, nullptr},
    // Filter ACLs.
    {"group:CN=STAFF,O=EXAMPLE:(objectclass=person):normal:rs", 3, 1, 0,
     "2|CN=STAFF,O=EXAMPLE|(objectclass=person)|1:5/0"},
    {"group:CN=STAFF,O=EXAMPLE:objectclass=person:normal:rs", 3, 1, -3, nullptr},
    {"group:CN=STAFF,O=EXAMPLE:(objectclass=person:normal:rs", 3, 1, -3, nullptr},
    {"group:CN=STAFF,O=EXAMPLE", 3, 1, -3, nullptr},
};

TEST_F(Syntax, ValuesAcceptedAndRefused) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // A refused value leaves the list it was to go into as it was.
    aclstruct* out = nullptr;
    ASSERT_EQ(0, parse("access-id:cn=keep:normal:r", &out, 1, c.typebits & 2 ? 1 : 9));
    // Filter values need a parenthesised filter between DN and class, so for them the list is
    // started again with a subject of that form.
    if (c.typebits & 2) {
      FreeAclStruct(out);
      out = nullptr;
      ASSERT_EQ(0, parse("access-id:cn=keep:(cn=k):normal:r", &out, 1, c.typebits));
    }
    std::string before = joined(out);
    // The value goes into a list that already holds cn=keep. Parsing into an empty list could not
    // show that a refusal leaves earlier subjects untouched.
    int rc = parse(c.value, &out, c.mode, c.typebits);
    EXPECT_EQ(c.rc, rc);
    if (rc != 0) {
      EXPECT_EQ(before, joined(out));
    } else {
      aclstruct* mine = nullptr;
      // Parsed a second time into an empty list, because the expected record covers this subject
      // alone and not cn=keep.
      ASSERT_EQ(0, parse(c.value, &mine, c.mode, c.typebits));
      EXPECT_EQ(c.record, joined(mine));
      // Written canonically and read back: the same record.
      aclstruct* again = nullptr;
      for (const std::string& v : written(mine, c.typebits)) {
        SCOPED_TRACE(v);
        // The mode has to accept a subject without a class, because a placeholder is written as
        // the bare subject and must come back as 0:0/0.
        EXPECT_EQ(0, parse(v, &again, ACL_MODE_ADD_ENTRY, c.typebits));
      }
      EXPECT_EQ(joined(mine), joined(again));
      FreeAclStruct(mine);
      FreeAclStruct(again);
    }
    FreeAclStruct(out);
  }
}

TEST_F(Syntax, EmptyValues) {
  aclstruct* out = nullptr;
  int emptied = 7;
  char empty[] = "";
  EXPECT_EQ(0, ParseAclEntry(empty, 9, &out, ACL_MODE_ADD, nullptr, &emptied, nullptr));
  EXPECT_EQ(nullptr, out);
  // A null value in replace mode is not a no-op: it leaves a type 1 subject that carries only the
  // placeholder. The owner parser below, given null, adds nothing.
  EXPECT_EQ(0, ParseAclEntry(nullptr, 9, &out, ACL_MODE_REPLACE, nullptr, &emptied, nullptr));
  EXPECT_EQ("1|||0:0/0", joined(out));
  FreeAclStruct(out);
  out = nullptr;
  EXPECT_EQ(0, ParseEntryOwner(nullptr, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(Syntax, ValuesOfOneModifyMergeOnTheirSubject) {
  aclstruct* out = nullptr;
  for (const char* v : {"access-id:cn=a:normal:r", "access-id:cn=b:normal:r", "access-id:cn=a:sensitive:w",
                        "access-id:cn=a:normal:deny:w"})
    ASSERT_EQ(0, parse(v, &out, ACL_MODE_ADD)) << v;
  // Three of the four values name CN=A and collapse into one subject. Its normal record collects r
  // from the first value and the denied w from the last, giving 1/2, while sensitive stays a
  // record of its own.
  EXPECT_EQ("1|CN=A|-|1:1/2 ; 1|CN=A|-|2:2/0 ; 1|CN=B|-|1:1/0", joined(out));
  FreeAclStruct(out);
}

// Plays several values of one modify against an ACL in force. That ACL lives in
// ari_->aclinfo->acls, and subjects being changed move from there into out_. A subject is thus in
// one list or the other, which is why TearDown can free both.
class Modify : public Syntax {
 protected:
  void SetUp() override {
    Syntax::SetUp();
    ASSERT_EQ(0, CreateAccessRequestStruct(&ari_));
  }
  void TearDown() override {
    FreeAclStruct(out_);
    FreeAccessRequestInfoStruct(ari_);
  }
  void inForce(const char* v) { ASSERT_EQ(0, parse(v, &ari_->aclinfo->acls)); }
  // Repeated calls share out_ and ari_, so they act as successive values of the same modify. The
  // result in out_ of one call is the starting point of the next.
  int remove(const char* v, int* emptied) {
    return parse(v, &out_, ACL_MODE_DELETE_VALUES, 9, ari_, emptied);
  }
  accessrequestinfo* ari_ = nullptr;
  aclstruct* out_ = nullptr;
};

TEST_F(Modify, AddMergesWithTheAclInForce) {
  inForce("access-id:cn=a:normal:r");
  inForce("access-id:cn=b:normal:r");
  // Only the subject named is taken out of the ACL in force. CN=A arrives in out_ with its old
  // normal:r beside the new sensitive:w, and CN=B stays where it was.
  ASSERT_EQ(0, parse("access-id:cn=a:sensitive:w", &out_, ACL_MODE_ADD, 9, ari_));
  EXPECT_EQ("1|CN=A|-|1:1/0 ; 1|CN=A|-|2:2/0", joined(out_));
  EXPECT_EQ("1|CN=B|-|1:1/0", joined(ari_->aclinfo->acls));
}

TEST_F(Modify, RemovingTheLastPermissionEmptiesTheAcl) {
  inForce("access-id:cn=a:normal:rw");
  int emptied = -1;
  // Holding rw is 3, and taking r away leaves 2, so the ACL is not yet empty and the flag is set
  // to 0.
  ASSERT_EQ(0, remove("access-id:cn=a:normal:r", &emptied));
  EXPECT_EQ(0, emptied);
  EXPECT_EQ("1|CN=A|-|1:2/0", joined(out_));
  // A second value of the same modify names the subject already taken out
  // of the ACL in force.
  ASSERT_EQ(0, remove("access-id:cn=a:normal:w", &emptied));
  // The flag turns to 1 with the last permission, yet the subject itself stays in out_ with no
  // permission records. Callers must go by the flag and not by an empty list.
  EXPECT_EQ(1, emptied);
  EXPECT_EQ("1|CN=A|-|none", joined(out_));
}

TEST_F(Modify, RemovalOfWhatIsNotThere) {
  inForce("access-id:cn=a:normal:r");
  int emptied = -1;
  // 16 means that the subject, the class or the placeholder is not there; 89 means that the class
  // is there but a named bit is not held. Removal is all or nothing: asking for rw when only r is
  // held does not take r either.
  EXPECT_EQ(16, remove("access-id:cn=nobody:normal:r", &emptied));
  EXPECT_EQ(16, remove("access-id:cn=a:sensitive:r", &emptied));
  EXPECT_EQ(89, remove("access-id:cn=a:normal:rw", &emptied));
  EXPECT_EQ(16, remove("access-id:cn=a", &emptied));  // no placeholder to remove
  // Nothing moved out of the ACL in force.
  EXPECT_EQ("1|CN=A|-|1:1/0", joined(ari_->aclinfo->acls));
  EXPECT_EQ(nullptr, out_);
}

TEST_F(Syntax, Owners) {
  // An unquoted owner DN takes the rest of the value, colons included, as no class part can
  // follow. A quoted DN ends at its closing quote, after which one colon and blanks are tolerated
  // but other text is not. An accepted owner has no permission records, hence "none".
  struct {
    const char* value;
    int rc;
    const char* record;
  } cases[] = {
      {"access-id:cn=owner,o=x", 0, "1|CN=OWNER,O=X|-|none"},
      {"group: cn=g:with:colons", 0, "2|CN=G:WITH:COLONS|-|none"},  // a plain DN runs to the end
      {"role:\"cn=a:b\"", 0, "4|CN=A:B|-|none"},
      {"role:\"cn=a:b\" :  ", 0, "4|CN=A:B|-|none"},
      {"role:\"cn=a:b\" :x", -3, nullptr},
      {"role:\"cn=a:b", -3, nullptr},
      {"access-id:cn=anybody", 89, nullptr},
      {"group:cn=this", 89, nullptr},
      {"person:cn=x", -4, nullptr},
      {"access-id:", -3, nullptr},
      {"access-id", -3, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    aclstruct* out = nullptr;
    // The parser takes non-const text, so each literal is copied into a writable buffer; the extra
    // 1 brings the terminating zero along.
    std::vector<char> buf(c.value, c.value + strlen(c.value) + 1);
    int rc = ParseEntryOwner(buf.data(), &out);
    EXPECT_EQ(c.rc, rc);
    if (c.record) {
      EXPECT_EQ(c.record, joined(out));
    }
    if (c.rc) {
      EXPECT_EQ(nullptr, out);
    }
    FreeAclStruct(out);
  }
}

TEST_F(Syntax, CanonicalText) {
  char* s = nullptr;
  // A colon in the DN would end it too early on reading, so the DN is put in quotes. Inside them
  // every backslash and every quote gets a backslash in front: the two characters \" become \\\"
  // and \, becomes \\, in the value. The names without a colon further down are written bare.
  ASSERT_EQ(0, GetSubjectVal(&s, "CN=A:B\\\"C\\,D", ACL_DNTYPE_ACCESSID));
  EXPECT_STREQ("access-id:\"CN=A:B\\\\\\\"C\\\\,D\"", s);
  // Read back, the DN is the one written.
  char* dn = nullptr;
  char* rest = nullptr;
  // Reading starts at the opening quote, just past the type word and its colon, and takes off the
  // one layer of escaping that writing added.
  ASSERT_EQ(0, getDnValue(s + strlen("access-id:"), &dn, &rest));
  EXPECT_STREQ("CN=A:B\\\"C\\,D", dn);
  free(s);
  ASSERT_EQ(0, GetSubjectVal(&s, "CN=R", 4));
  EXPECT_STREQ("role:CN=R", s);
  free(s);
  ASSERT_EQ(0, GetSubjectVal(&s, "CN=G", 2));
  EXPECT_STREQ("group:CN=G", s);
  free(s);

  aclstruct* acl = nullptr;
  ASSERT_EQ(0, parse("access-id:cn=x:normal:grant:rw:normal:deny:s", &acl));
  // Grants and denials of one class are written as two parts, each naming the class again. The
  // word grant is left out, since letters straight after a class are read as granted.
  EXPECT_EQ(std::vector<std::string>{"access-id:CN=X:normal:rw:normal:deny:s"}, written(acl));
  // A filter ACL subject without a filter has no canonical form.
  attrstruct* vals = nullptr;
  EXPECT_EQ(1, GetCompleteAclVal(acl, &vals, nullptr, 3));
  EXPECT_EQ(nullptr, vals);
  FreeAclStruct(acl);
  // A null ACL still yields a value: the group CN=ANYBODY without a class.
  EXPECT_EQ(std::vector<std::string>{"group:CN=ANYBODY"}, written(nullptr));

  permstruct bad{};
  bad.attrclass = 64;
  // Starts as null so that the free below is harmless even if the refused class left nothing
  // allocated.
  char* buf = nullptr;
  EXPECT_EQ(80, GetClassPerms(&buf, &bad));
  free(buf);

  ownerinfostruct* info = nullptr;
  ASSERT_EQ(0, CreateOwnerInfoStruct(&info, 1));
  attrstruct* owners = nullptr;
  // With no owner recorded, the DN passed last is written as an access-id owner. Once an owner
  // exists, as below, that fallback is no longer added and the recorded owner is the single value.
  ASSERT_EQ(0, GetCompleteOwnerValue(info, &owners, nullptr, "CN=ROOT"));
  ASSERT_NE(nullptr, owners);
  EXPECT_STREQ("access-id:CN=ROOT", owners->value);
  FreeAttrStruct(owners);
  ASSERT_EQ(0, AddOwnerDn(&info->owners, "CN=G:1", 2));
  ASSERT_EQ(0, GetCompleteOwnerValue(info, &owners, nullptr, "CN=ROOT"));
  EXPECT_STREQ("group:\"CN=G:1\"", owners->value);
  EXPECT_EQ(nullptr, owners->next);
  FreeAttrStruct(owners);
  FreeOwnerInfoStruct(info);
}

TEST_F(Syntax, RestrictedAttributeTypes) {
  struct {
    const char* name;
    int type;
  } cases[] = {{"aclEntry", 9},          {"ORV-FILTERACLENTRY", 3}, {"orv-effectiveAcl", 1025},
               {"orv-filterAclInherit", 129}, {"aclPropagate", 5},   {"aclSource", 257},
               {"entryOwner", 48},        {"ownerPropagate", 80},   {"ownerSource", 528},
               {"cn", -1}};
  for (auto& c : cases) {
    EXPECT_EQ(c.type, AttrToAclType(c.name, nullptr)) << c.name;
    // Schema info takes precedence over the name: "other" gets the right type as long as the info
    // belongs to the restricted attribute. The hand-made info below shows the same, with cn
    // turning into entryOwner's 48.
    if (asyntaxinfo* info = ldcf_api_attr_get_info(c.name, 0)) {
      EXPECT_EQ(c.type, AttrToAclType("other", info)) << c.name;
    }
  }
  asyntaxinfo builtin{};
  builtin.asi_wellknown = -17;
  EXPECT_EQ(48, AttrToAclType("cn", &builtin));

  attrstruct* mods = nullptr;
  ASSERT_EQ(0, AddAttribute(&mods, "aclEntry", "access-id:cn=x:normal:r", ACL_MODE_DELETE, 0, nullptr, 0));
  ASSERT_EQ(0, AddAttribute(&mods, "entryOwner", nullptr, ACL_MODE_REPLACE, 0, nullptr, 0));
  ASSERT_EQ(0, AddAttribute(&mods, "aclPropagate", "TRUE", ACL_MODE_ADD, 0, nullptr, 0));
  ASSERT_EQ(0, AddAttribute(&mods, "ownerPropagate", nullptr, ACL_MODE_DELETE, 0, nullptr, 0));
  int all, added, deleted, modified;
  // The sorting looks at the values as well as the operation. Deleting aclEntry with a value
  // counts as modified, while replacing entryOwner with no value counts as deleted, like the
  // ownerPropagate delete. The codes share bits and are ORed, not added: 48 | 80 is 112, and all
  // four give 125.
  ASSERT_EQ(0, GetTypes(mods, &all, &added, &deleted, &modified));
  EXPECT_EQ(9 | 48 | 5 | 80, all);
  EXPECT_EQ(5, added);
  EXPECT_EQ(48 | 80, deleted);
  EXPECT_EQ(9, modified);
  // GetTypes rewrites the list it is given. New items go to the head, so aclEntry, added first, is
  // the fourth item, and its plain delete has been narrowed to a delete of values.
  EXPECT_EQ(ACL_MODE_DELETE_VALUES, mods->next->next->next->op);  // a delete of values
  ASSERT_EQ(0, AddAttribute(&mods, "cn", "x", ACL_MODE_ADD, 0, nullptr, 0));
  // One attribute outside the restricted set, here cn, makes the whole call fail, even though the
  // other four are valid.
  EXPECT_EQ(-1, GetTypes(mods, &all, &added, &deleted, &modified));
  FreeAttrStruct(mods);
}

TEST_F(Syntax, AttributeClassText) {
  int c = 0;
  asyntaxinfo* info = nullptr;
  EXPECT_EQ(0, ParseAttributeClass("SeNsItIvE", &c, &info));
  EXPECT_EQ(2, c);
  // Both the at. prefix and the attribute name are matched without regard to case. The class
  // number says only that a single attribute is meant; which one comes back through info.
  EXPECT_EQ(0, ParseAttributeClass("aT.Cn", &c, &info));
  EXPECT_EQ(256, c);
  ASSERT_NE(nullptr, info);
  EXPECT_STREQ("cn", info->asi_names[0]);
  EXPECT_EQ(-1, ParseAttributeClass("at.", &c, &info));
  EXPECT_EQ(-1, ParseAttributeClass("at.noSuchType", &c, &info));
  // A class word must match in full, so extra characters after normal are refused rather than
  // ignored.
  EXPECT_EQ(-1, ParseAttributeClass("normalx", &c, &info));
}

// The RDN types the access check reads straight from a plain RDN are the
// parser's; an RDN the reading cannot vouch for goes to the parser.
TEST(PlainRdnTypes, AreTheParsersTypes) {
  // Covers several types joined by +, a value containing a second =, an empty value, a numeric
  // type, and ; as separator. The comparison is exact, so the quick reading must also spell each
  // type as the parser does.
  const char* plain[] = {"UID=LOAD7,OU=PEOPLE,O=BENCH", "cn=a+sn=b,o=x", "CN=A=B,O=X", "2.5.4.3=x", "CN=,O=X",
                         "o=x", "CN=A;O=X", "mail-Alt=a b c"};
  for (const char* dn : plain) {
    std::vector<std::string> fast;
    ASSERT_TRUE(acl_plain_rdn_types(dn, &fast)) << dn;
    ldap_escDN* parsed = dn_normalize_esc(dn);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(parsed->errcode, 0) << dn;
    std::vector<std::string> slow;
    // Only the first RDN is walked, since that is the part the quick reading reports;
    // cn=a+sn=b,o=x must give two types and no o.
    for (int i = 0; i < parsed->elems->ava_count; ++i) slow.emplace_back(parsed->elems->avas[i].type);
    free_ldap_escDN(&parsed);
    EXPECT_EQ(fast, slow) << dn;
  }
  // Escapes, quotes, blanks around a token, # values and odd or missing types all make the quick
  // reading decline. False does not mean that the DN is invalid, only that the types in fast must
  // not be relied on.
  const char* others[] = {"CN=Smith\\, J,O=X", "cn=\"q, v\",o=x", " cn=a", "cn =a", "cn=#0401", "cn= a",
                          "cn=a ", "oid.2.5.4.3=x", "2.5.4.=x", "=x", "cn", "cn+sn=b", "1cn=x", "c.n=x", ""};
  for (const char* dn : others) {
    std::vector<std::string> fast;
    EXPECT_FALSE(acl_plain_rdn_types(dn, &fast)) << dn;
  }
}

}  // namespace
