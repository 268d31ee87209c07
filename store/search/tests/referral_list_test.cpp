// The referral list loaded from the tables, and what operations and
// searches get from it: referrals with the target's DN mapped onto the
// URL's, continuation references per scope, the LDAP v2 text.
#include "store/search/include/referral_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "offline/include/host_connection.h"
#include "platform/host/include/slap_list.h"
#include "platform/host/include/slap_objects.h"
#include "store/search/tests/directory_fixture.h"

namespace {

struct Sent {
  std::string kind;  // "result" or "reference"
  int rc;
  std::vector<std::string> urls;
};
std::vector<Sent> g_sent;

std::vector<std::string> strings(char** a) {
  std::vector<std::string> v;
  for (; a && *a; ++a) v.push_back(*a);
  return v;
}
int sendResult(Connection*, Operation*, int rc, const char*, const char*, char** refs) {
  g_sent.push_back({"result", rc, strings(refs)});
  return 0;
}
int sendReference(Connection*, Operation*, char** urls) {
  g_sent.push_back({"reference", 0, strings(urls)});
  return 0;
}

class ReferralList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    list_ = new List<RefObject*>();
    dir_ = new searchtest::Directory("reflist");
    dir_->be()->be_ref_list = list_;
    searchtest::Directory& d = *dir_;
    d.add(10, -1, "o=test", "objectclass: organization\no: test\n");
    d.add(40, 10, "ou=ref1,o=test",
          "objectclass: referral\nobjectclass: extensibleObject\nou: ref1\nref: ldap://one.example:1389/OU=Ref1,  "
          "O=Test\n");
    d.add(41, 10, "ou=ref2,o=test",
          "objectclass: referral\nobjectclass: extensibleObject\nou: ref2\nref: ldap://two.example/ou=remote,o=far\n"
          "ref: ldap://three.example/\n");
    d.add(20, 10, "ou=sub,o=test", "objectclass: organizationalUnit\nou: sub\n");
    d.add(42, 20, "ou=ref3,ou=sub,o=test",
          "objectclass: referral\nobjectclass: extensibleObject\nou: ref3\nref: ldap://four.example/ou=ref3,ou=sub,o=test\n");
    d.flush();
  }
  static void TearDownTestSuite() {
    delete dir_;  // the store's close empties the list
    delete list_;
    dir_ = nullptr;
  }
  void SetUp() override {
    _RDBMRequest req{dir_->be(), nullptr, nullptr, dir_->conn(), 0};
    ASSERT_EQ(0, Build_Ref_List(&req));
    DBXTransact(dir_->ri()->henv, dir_->conn()->hdbc, SQL_ROLLBACK);
    conn_.c_send_ldap_result = sendResult;
    conn_.c_send_ldap_search_reference = sendReference;
    g_sent.clear();
  }
  int v3(const char* dn, int scope) { return scan_ref_list_v3(dir_->be(), &conn_, nullptr, dn, scope, nullptr, 0xA0); }

  static searchtest::Directory* dir_;
  static List<RefObject*>* list_;
  Connection conn_;
};

searchtest::Directory* ReferralList::dir_ = nullptr;
List<RefObject*>* ReferralList::list_ = nullptr;

TEST_F(ReferralList, LoadsReferralEntriesWithNormalisedUrls) {
  ASSERT_EQ(3u, list_->countEntries());
  // A reload (as after a rollback) replaces the list instead of adding.
  _RDBMRequest req{dir_->be(), nullptr, nullptr, dir_->conn(), 0};
  ASSERT_EQ(0, Build_Ref_List(&req));
  EXPECT_EQ(3u, list_->countEntries());
  RefObject* ref1 = nullptr;
  for (auto* n = list_->m_first; n; n = n->m_next)
    if (strcasecmp(n->m_item->dn, "OU=REF1,O=TEST") == 0) ref1 = n->m_item;
  ASSERT_NE(nullptr, ref1);
  ASSERT_NE(nullptr, ref1->urls);
  std::string url = ref1->urls[0];
  EXPECT_EQ("ldap://one.example:1389/OU=REF1,O=TEST", url);
  ASSERT_NE(nullptr, ref1->referrals.m_first);
  EXPECT_EQ(url, ref1->referrals.m_first->m_item->url);

  // Add and delete as the update operations call them.
  entry* noRef = str2entry("dn: ou=x,o=test\nobjectclass: referral\nou: x\n", 0, 0);
  EXPECT_EQ(16, Add_to_Ref_List(dir_->be(), noRef, 1));
  entry_free(noRef);
  entry* gone = str2entry("dn: OU=REF3, OU=SUB, O=TEST\nobjectclass: referral\n", 0, 0);
  dir_->ri()->tran_referrals_changed = 0;
  EXPECT_EQ(0, Delete_from_Ref_List(dir_->be(), gone, 1));
  entry_free(gone);
  EXPECT_EQ(2u, list_->countEntries());
  EXPECT_EQ(1, dir_->ri()->tran_referrals_changed);
}

TEST_F(ReferralList, OperationsAtOrBelowAReferralGetIt) {
  // Below ou=ref2: the trailing part of the target becomes the URL's DN;
  // a URL without a DN gets the target.
  EXPECT_EQ(10, v3("CN=X,OU=REF2,O=TEST", -1));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(10, g_sent[0].rc);
  ASSERT_EQ(2u, g_sent[0].urls.size());
  EXPECT_EQ("ldap://two.example/CN=X,OU=REMOTE,O=FAR", g_sent[0].urls[0]);
  EXPECT_EQ("ldap://three.example/CN=X,OU=REF2,O=TEST", g_sent[0].urls[1]);
  // At the referral entry itself: its URLs as stored.
  g_sent.clear();
  EXPECT_EQ(10, v3("OU=REF2,O=TEST", -1));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ((std::vector<std::string>{"ldap://two.example/OU=REMOTE,O=FAR", "ldap://three.example/"}),
            g_sent[0].urls);
  // Elsewhere, and above for an operation other than search: nothing.
  g_sent.clear();
  EXPECT_EQ(0, v3("OU=SUB,O=TEST", -1));
  EXPECT_EQ(0, v3("O=TEST", -1));
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(ReferralList, SearchesGetContinuationReferencesByScope) {
  struct Case {
    const char* base;
    int scope;
    int rc;
    std::set<std::string> references;  // scheme and host of each reference's first URL
  } cases[] = {
      {"O=TEST", 2, 10, {"ldap://one.example:1389/", "ldap://two.example/", "ldap://four.example/"}},
      {"O=TEST", 1, 10, {"ldap://one.example:1389/", "ldap://two.example/"}},
      {"O=TEST", 0, 0, {}},
      {"OU=SUB,O=TEST", 1, 10, {"ldap://four.example/"}},
      {"", 2, 10, {"ldap://one.example:1389/", "ldap://two.example/", "ldap://four.example/"}},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    EXPECT_EQ(c.rc, v3(c.base, c.scope)) << c.base << " " << c.scope;
    std::set<std::string> got;
    size_t references = 0;
    for (const Sent& s : g_sent) {
      if (s.kind != "reference") continue;
      ASSERT_FALSE(s.urls.empty());
      ++references;
      got.insert(s.urls[0].substr(0, s.urls[0].find('/', 8) + 1));
      if (c.scope == 1) {
        EXPECT_NE(std::string::npos, s.urls[0].find("?base")) << s.urls[0];
      }
    }
    EXPECT_EQ(c.references, got) << c.base << " " << c.scope;
    EXPECT_EQ(c.references.size(), references) << c.base << " " << c.scope;
    if (c.rc == 10) {
      ASSERT_FALSE(g_sent.empty());
      EXPECT_EQ("result", g_sent.back().kind);
      EXPECT_EQ(0, g_sent.back().rc);
    }
  }
}

TEST_F(ReferralList, VersionTwoGetsOneText) {
  int count = 0;
  char* text = nullptr;
  EXPECT_EQ(9, scan_referrals_list("OU=SUB,O=TEST", 2, dir_->be(), &count, &text));
  EXPECT_EQ(1, count);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(0u, std::string(text).find("Referral:ldap://four.example/")) << text;
  free(text);
  EXPECT_EQ(9, scan_referrals_list("O=TEST", 2, dir_->be(), &count, &text));
  EXPECT_EQ(3, count);
  std::string all = text;
  free(text);
  // The first URL right after "Referral:", every further one after a line feed.
  EXPECT_EQ(0u, all.find("Referral:ldap://")) << all;
  EXPECT_EQ(4, std::count(all.begin(), all.end(), '\n') + 1) << all;
  for (const char* host : {"one.example:1389/", "two.example/", "three.example/", "four.example/"})
    EXPECT_NE(std::string::npos, all.find(std::string("ldap://") + host)) << all;
  // One level reaches the base's children only; base scope nothing below.
  EXPECT_EQ(9, scan_referrals_list("O=TEST", 1, dir_->be(), &count, &text));
  EXPECT_EQ(2, count);
  free(text);
  EXPECT_EQ(0, scan_referrals_list("O=TEST", 0, dir_->be(), &count, &text));
  EXPECT_EQ(nullptr, text);
  // A base below a referral entry gets it.
  EXPECT_EQ(9, scan_referrals_list("CN=A,OU=REF1,O=TEST", 0, dir_->be(), &count, &text));
  EXPECT_EQ(1, count);
  free(text);
}

}  // namespace
