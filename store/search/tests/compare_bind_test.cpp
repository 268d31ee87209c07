// Compare and simple bind through the host's interface, with passwords
// stored in every format the password encodings write.
#include <gtest/gtest.h>

#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "store/search/tests/search_host_env.h"
#include "tests/support/test_util.h"

namespace {

using searchtest::Client;
using searchtest::SearchHost;

// The stored form of the clear password for a format.
std::string stored(int format, const char* clear) {
  char* out = nullptr;
  int n = format_password(format, "ab", g_DirKeyData, clear, static_cast<int>(strlen(clear)), &out);
  std::string s = n > 0 && out ? std::string(out, static_cast<size_t>(n)) : "";
  free(out);
  return s;
}

// Every format the encodings write (the AES ones with the directory key).
constexpr int kFormats[] = {PWD_FORMAT_CLEAR,  PWD_FORMAT_IMASK,  PWD_FORMAT_SHA,   PWD_FORMAT_CRYPT,
                            PWD_FORMAT_AES256, PWD_FORMAT_AES192, PWD_FORMAT_AES128};

class CompareBind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("cmpbind");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->add(101, 100, "ou=People,o=Test", "objectclass: organizationalUnit\nou: People\n");
    for (int f : kFormats) {
      std::string pw = stored(f, "secret-pw");
      ASSERT_FALSE(pw.empty()) << f;
      host_->add(110 + f, 101, "cn=User" + std::to_string(f) + ",ou=People,o=Test",
                 "objectclass: person\ncn: User" + std::to_string(f) + "\nsn: Format\ndescription: first\n" +
                     "description: second\nuserPassword: " + pw + "\n");
    }
    host_->add(130, 101, "cn=NoPassword,ou=People,o=Test", "objectclass: person\ncn: NoPassword\nsn: None\n");
    host_->add(131, 101, "cn=Phone,ou=People,o=Test",
               "objectclass: person\nobjectclass: organizationalPerson\ncn: Phone\nsn: Line\n"
               "telephoneNumber: +1 555 0001\nseeAlso: cn=User1,ou=People,o=Test\nx121Address: 12 34\n");
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void TearDown() override { EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back"; }
  static SearchHost* host_;
};
SearchHost* CompareBind::host_ = nullptr;

// The password policy with lockout after maxFailure failed binds, for the
// life of the object.
struct LockoutPolicy {
  explicit LockoutPolicy(int maxFailure) {
    pwdpolicy_info policy{};
    policy.pwdPolicy = 1;
    policy.pwdLockout = 1;
    policy.pwdMaxFailure = maxFailure;
    policy.pwdLockoutDuration = 0;
    pwdSetPolicyInfo(&policy);
  }
  ~LockoutPolicy() {
    pwdFreePolicyInfo();
    pwdpolicy_info off{};
    pwdSetPolicyInfo(&off);
  }
};

TEST_F(CompareBind, CompareAnswersOnceWithTheRightCode) {
  struct Case {
    std::string dn;
    const char* type;
    std::string value;
    int sent;
  } cases[] = {
      {"cn=User1,ou=People,o=Test", "sn", "Format", 6},
      {"cn=User1,ou=People,o=Test", "sn", "format", 6},  // case-ignore match
      {"cn=User1,ou=People,o=Test", "sn", "Other", 5},
      {"cn=User1,ou=People,o=Test", "description", "second", 6},
      {"cn=User1,ou=People,o=Test", "telephoneNumber", "1", 16},  // attribute the entry lacks
      {"cn=User1,ou=People,o=Test", "noSuchType", "x", 16},       // type the schema lacks
      {"cn=Ghost,ou=People,o=Test", "sn", "x", 32},
      {"ou=People,o=Test", "hasSubordinates", "TRUE", 6},
      {"cn=User1,ou=People,o=Test", "hasSubordinates", "TRUE", 5},
      {"cn=User1,ou=People,o=Test", "hasSubordinates", "FALSE", 6},
      {"cn=User1,ou=People,o=Test", "numSubordinates", "0", 6},
      {"cn=orv-capabilities,o=Test", "objectclass", "top", 53},
      {"cn=User1,ou=People,o=Test", "userPassword", "secret-pw", 16},  // not for anybody to compare
  };
  for (const Case& k : cases) {
    Client c;
    int rc = host_->compare(c, k.dn, k.type, k.value);
    ASSERT_EQ(1u, c.sent.results.size()) << k.dn << " " << k.type;
    EXPECT_EQ(k.sent, c.sent.results[0]) << k.dn << " " << k.type << "=" << k.value;
    EXPECT_EQ(k.sent == 6 || k.sent == 5 ? 0 : k.sent, rc) << k.dn << " " << k.type;
    if (k.sent == 32) {
      EXPECT_EQ("ou=People,o=Test", c.sent.matched);  // as written
    }
  }
}

// A compare applies the type's equality rule, and finds what a search for
// the same assertion finds.
TEST_F(CompareBind, CompareAppliesTheEqualityRuleAsSearchDoes) {
  const struct {
    const char* type;
    const char* value;
    int sent;
  } cases[] = {
      {"telephoneNumber", "+15550001", 6},  // telephoneNumberMatch: spaces and hyphens
      {"telephoneNumber", "+1-555-0001", 6},
      {"telephoneNumber", "+1 555 0002", 5},
      {"seeAlso", "CN=user1, OU=people, O=test", 6},  // distinguishedNameMatch
      {"seeAlso", "cn=User1,ou=People,o=Test", 6},
      {"seeAlso", "cn=User2,ou=People,o=Test", 5},
      {"x121Address", "1234", 6},  // numericStringMatch
      {"x121Address", "1235", 5},
      {"telephoneNumber", "555#1", 21},  // an assertion the syntax refuses
      {"seeAlso", "not a dn", 21},
  };
  for (const auto& k : cases) {
    Client c;
    host_->compare(c, "cn=Phone,ou=People,o=Test", k.type, k.value);
    ASSERT_EQ(1u, c.sent.results.size()) << k.type;
    EXPECT_EQ(k.sent, c.sent.results[0]) << k.type << "=" << k.value;
    Client s;
    searchtest::SearchArgs a;
    a.base = "ou=People,o=Test";
    a.filter = std::string("(") + k.type + "=" + k.value + ")";
    EXPECT_EQ(host_->search(s, a), 0) << a.filter;
    if (k.sent != 21) EXPECT_EQ(s.sent.entries.size(), k.sent == 6 ? 1u : 0u) << a.filter;
  }
  // Substrings of a telephone number ignore its spaces and hyphens too.
  for (const char* f : {"(telephoneNumber=*555 0001)", "(telephoneNumber=+1-555*)", "(telephoneNumber=*5-5*)"}) {
    Client s;
    searchtest::SearchArgs a;
    a.base = "ou=People,o=Test";
    a.filter = f;
    EXPECT_EQ(host_->search(s, a), 0) << f;
    EXPECT_EQ(s.sent.entries.size(), 1u) << f;
  }
}

// The presented clear password is checked against the stored value in
// whatever format it is kept, by compare and by bind.
TEST_F(CompareBind, PasswordsInEveryStoredFormat) {
  for (int f : kFormats) {
    const std::string dn = "cn=User" + std::to_string(f) + ",ou=People,o=Test";
    struct Case {
      const char* presented;
      int compare, bind;
    } cases[] = {{"secret-pw", 6, 0}, {"wrong-pw", 5, 49}, {"", 5, 49}};
    for (const Case& k : cases) {
      Client c("CN=ADMIN", 0xC);  // passwords are critical: the administrator compares them
      host_->compare(c, dn, "userPassword", k.presented);
      EXPECT_EQ((std::vector<int>{k.compare}), c.sent.results) << f << " " << k.presented;
      Client b;
      EXPECT_EQ(k.bind, host_->bind(b, dn, k.presented)) << f << " " << k.presented;
      EXPECT_EQ((std::vector<int>{k.bind}), b.sent.results) << f << " " << k.presented;
    }
  }
  // The stored form itself is no password.
  Client c;
  EXPECT_EQ(49, host_->bind(c, "cn=User2,ou=People,o=Test", stored(PWD_FORMAT_SHA, "secret-pw")));
}

TEST_F(CompareBind, BindResults) {
  LDAPControl refused{};
  refused.ldctl_oid = const_cast<char*>("1.3.6.1.4.1.32473.1.10.15");
  refused.ldctl_iscritical = 1;
  LDAPControl notCritical = refused;
  notCritical.ldctl_iscritical = 0;
  struct Case {
    const char* name;
    std::string dn;
    int method;
    std::vector<LDAPControl*> controls;
    int rc;
    int sent;  // -1: none
  } cases[] = {
      {"right password", "cn=User1,ou=People,o=Test", 128, {}, 0, 0},
      {"unknown DN", "cn=Ghost,ou=People,o=Test", 128, {}, 49, 49},
      {"unknown suffix part", "cn=Ghost,ou=Nowhere,o=Test", 128, {}, 49, 49},
      {"no password attribute", "cn=NoPassword,ou=People,o=Test", 128, {}, 48, 48},
      {"SASL", "cn=User1,ou=People,o=Test", 163, {}, 48, 80},
      {"capabilities subentry", "cn=orv-capabilities,o=Test", 128, {}, 53, 53},
      {"refused control", "cn=User1,ou=People,o=Test", 128, {&refused}, 50, 50},
      {"refused control not critical", "cn=User1,ou=People,o=Test", 128, {&notCritical}, 0, 0},
  };
  for (const Case& k : cases) {
    Client c;
    ConnListNode* n = static_cast<ConnListNode*>(calloc(1, sizeof(ConnListNode)));
    n->item = strdup("kept for the old identity");
    c.conn.c_str_list = n;
    EXPECT_EQ(k.rc, host_->bind(c, k.dn, "secret-pw", k.method, k.controls)) << k.name;
    EXPECT_EQ(k.sent < 0 ? std::vector<int>{} : std::vector<int>{k.sent}, c.sent.results) << k.name;
    EXPECT_EQ(k.rc == 0, c.conn.c_str_list == nullptr) << k.name;
  }
}

// Without the password policy a bind writes nothing and does not wait for
// the end of its read: no pooled session is left inside a transaction (it
// would hold the tables it read), and the connection serves the next
// binds, right and wrong, with the answers of before.
TEST_F(CompareBind, BindWithoutThePolicyEndsItsRead) {
  host_->add(140, 101, "cn=Fresh,ou=People,o=Test",
             "objectclass: person\ncn: Fresh\nsn: Uncached\nuserPassword: " + stored(PWD_FORMAT_SHA, "fresh-pw") +
                 "\n");
  const std::string dn = "cn=Fresh,ou=People,o=Test";
  const std::string open = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + host_->db().dbname() +
                           "' AND state LIKE 'idle in transaction%'";
  struct Case {
    const char* presented;
    int rc;
  } cases[] = {{"fresh-pw", 0}, {"wrong-pw", 49}, {"fresh-pw", 0}};
  for (const Case& k : cases) {
    Client c;
    EXPECT_EQ(k.rc, host_->bind(c, dn, k.presented)) << k.presented;
    EXPECT_EQ((std::vector<int>{k.rc}), c.sent.results) << k.presented;
    // The rollback is on its way: the server ends the transaction when it
    // arrives.
    std::string n;
    EXPECT_TRUE(wevtest::waitFor([&] {
      auto rows = host_->db().rows(open);
      n = rows.empty() || rows[0].empty() ? "?" : rows[0][0];
      return n == "0";
    })) << k.presented << ": " << n << " still open";
  }
}

// With the password policy on, failed binds are counted and lock the
// account; the locked account's bind gets 53 with the policy response.
TEST_F(CompareBind, LockoutUnderThePasswordPolicy) {
  LockoutPolicy policy(2);
  const std::string dn = "cn=User4,ou=People,o=Test";
  {
    Client c;
    EXPECT_EQ(49, host_->bind(c, dn, "wrong-pw"));
    Client locking;
    EXPECT_NE(0, host_->bind(locking, dn, "wrong-pw"));  // the failure that locks
  }
  Client c;
  EXPECT_EQ(53, host_->bind(c, dn, "secret-pw"));
  EXPECT_EQ((std::vector<int>{53}), c.sent.results);
  EXPECT_EQ(1u, host_->respControls().count("1.3.6.1.4.1.42.2.27.8.5.1"));
  Client cmp("CN=ADMIN", 0xC);
  host_->compare(cmp, dn, "userPassword", "secret-pw");
  EXPECT_EQ((std::vector<int>{5}), cmp.sent.results);
  // Another account is not touched.
  Client other;
  EXPECT_EQ(0, host_->bind(other, "cn=User2,ou=People,o=Test", "secret-pw"));
}

// A right password whose bind cannot do the policy's bookkeeping (the
// failure times cannot be cleared) is no successful bind: 80, the state
// left as it was; once the bookkeeping works again the bind succeeds.
TEST_F(CompareBind, BindFailsWhenThePolicyBookkeepingFails) {
  LockoutPolicy policy(5);
  asyntaxinfo* info = ldcf_api_attr_get_info("pwdFailureTime", 0);
  ASSERT_NE(info, nullptr);
  host_->ensureTable(info);
  const std::string table = info->asi_table_name;
  ASSERT_TRUE(host_->db().psql(
      "CREATE FUNCTION refuse_delete() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE "
      "plpgsql; CREATE TRIGGER refuse BEFORE DELETE ON " + table + " FOR EACH STATEMENT EXECUTE FUNCTION "
      "refuse_delete()"));
  const std::string dn = "cn=User2,ou=People,o=Test";
  {
    Client c;
    EXPECT_EQ(80, host_->bind(c, dn, "secret-pw"));
    EXPECT_EQ((std::vector<int>{80}), c.sent.results);
  }
  ASSERT_TRUE(host_->db().psql("DROP TRIGGER refuse ON " + table + "; DROP FUNCTION refuse_delete()"));
  Client c;
  EXPECT_EQ(0, host_->bind(c, dn, "secret-pw"));
}

// The policy state a bind changes goes to replication: the context look-up
// gets its outputs in their own places (DN, entry ID, type; nothing for
// the referral URLs, quiesce and supplier words), then the change hook.
struct ReplCalls {
  std::vector<std::string> lookups, changes;
  bool outputsInPlace = true;
};
ReplCalls g_repl;
int lookUp(_Backend*, const char* ndn, char** contextDn, uint32_t* contextEid, int* type, char** urls, int* quiesced,
           int* supplier) {
  g_repl.lookups.push_back(ndn ? ndn : "");
  g_repl.outputsInPlace = g_repl.outputsInPlace && contextDn && contextEid && type && !urls && !quiesced && !supplier;
  if (contextDn) *contextDn = strdup("O=TEST");
  if (contextEid) *contextEid = 100;
  if (type) *type = 0;
  return 0;
}
int modifyChange(_Backend*, Connection*, Operation*, const char* ndn, LDAPMod*, entry*) {
  g_repl.changes.push_back(ndn ? ndn : "");
  return 0;
}

TEST_F(CompareBind, APolicyStateChangeAsksTheContextLookUpRightly) {
  LockoutPolicy policy(5);
  ReplInfoCB cb{};
  cb.getReplCtxtNameAndType = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(lookUp));
  cb.addModifyChangeEntry = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(modifyChange));
  g_repl = ReplCalls{};
  host_->be()->be_replInfoCB = &cb;
  {
    Client c;
    EXPECT_EQ(49, host_->bind(c, "cn=User5,ou=People,o=Test", "wrong-pw"));
  }
  host_->be()->be_replInfoCB = nullptr;
  EXPECT_EQ(g_repl.lookups, (std::vector<std::string>{"CN=USER5,OU=PEOPLE,O=TEST"}));
  EXPECT_TRUE(g_repl.outputsInPlace);
  EXPECT_EQ(g_repl.changes, g_repl.lookups);
  // The failure time goes again with the next right bind.
  Client c;
  EXPECT_EQ(0, host_->bind(c, "cn=User5,ou=People,o=Test", "secret-pw"));
}

}  // namespace
