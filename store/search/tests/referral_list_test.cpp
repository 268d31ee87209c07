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

#include "platform/host/include/host_connection.h"
#include "platform/host/include/slap_list.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/search/tests/directory_fixture.h"

namespace {

struct Sent {
  std::string kind;  // "result" or "reference"
  int rc;
  std::vector<std::string> urls;
  std::string matched;
};
std::vector<Sent> g_sent;

std::vector<std::string> strings(char** a) {
  std::vector<std::string> v;
  for (; a && *a; ++a) v.push_back(*a);
  return v;
}
int sendResult(Connection*, Operation*, int rc, const char* matched, const char*, char** refs) {
  g_sent.push_back({"result", rc, strings(refs), matched ? matched : ""});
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
          "objectclass: referral\nobjectclass: extensibleObject\nou: ref2\nref: ldap://two.example/ou=Remote,o=Far\n"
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
  int v3(const char* dn, int scope, filter* f = nullptr) {
    return scan_ref_list_v3(dir_->be(), &conn_, nullptr, dn, scope, f, 0xA0);
  }

  static searchtest::Directory* dir_;
  static List<RefObject*>* list_;
  Connection conn_;
};

searchtest::Directory* ReferralList::dir_ = nullptr;
List<RefObject*>* ReferralList::list_ = nullptr;

TEST_F(ReferralList, LoadsReferralEntriesWithTheirUrlsAsStored) {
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
  // The URL names an entry of another server: its DN keeps its spelling;
  // only the normal form kept beside it is compared.
  std::string url = ref1->urls[0];
  EXPECT_EQ("ldap://one.example:1389/OU=Ref1,  O=Test", url);
  ASSERT_NE(nullptr, ref1->referrals.m_first);
  EXPECT_EQ(url, ref1->referrals.m_first->m_item->url);
  EXPECT_STREQ("OU=REF1,O=TEST", ref1->referrals.m_first->m_item->dn);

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
  struct Case {
    const char* target;
    const char* asSent;  // the DN as the client wrote it, or null
    int rc;
    std::vector<std::string> urls;
    const char* matched;  // the referral entry
  } cases[] = {
      // Below ou=ref2: the trailing part of the target becomes the URL's DN
      // as stored; a URL without a DN gets the target.
      {"CN=X,OU=REF2,O=TEST", nullptr, 10,
       {"ldap://two.example/CN=X,ou=Remote,o=Far", "ldap://three.example/CN=X,OU=REF2,O=TEST"}, "OU=REF2,O=TEST"},
      // The target's own RDNs as the client wrote them.
      {"CN=X Y,OU=REF2,O=TEST", "cn=x y, ou=Ref2,o=test", 10,
       {"ldap://two.example/cn=x%20y,ou=Remote,o=Far", "ldap://three.example/cn=x%20y,%20ou=Ref2,o=test"},
       "OU=REF2,O=TEST"},
      // At the referral entry itself: its URLs as stored.
      {"OU=REF2,O=TEST", nullptr, 10, {"ldap://two.example/ou=Remote,o=Far", "ldap://three.example/"},
       "OU=REF2,O=TEST"},
      // A URL naming the referral entry itself (in another spelling): the target.
      {"CN=A,OU=REF1,O=TEST", nullptr, 10, {"ldap://one.example:1389/CN=A,OU=REF1,O=TEST"}, "OU=REF1,O=TEST"},
      // Elsewhere, and above for an operation other than search: nothing.
      {"OU=SUB,O=TEST", nullptr, 0, {}, nullptr},
      {"O=TEST", nullptr, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    g_sent.clear();
    Operation op;
    ldap_escDN* esc = c.asSent ? dn_normalize_esc(c.asSent) : nullptr;
    if (esc) {
      ASSERT_STREQ(c.target, esc->ndn);
      op.o_pb = slapi_pblock_new();
      slapi_pblock_set(op.o_pb, SLAPI_TARGET_ESCDN, esc);
    }
    EXPECT_EQ(c.rc, scan_ref_list_v3(dir_->be(), &conn_, esc ? &op : nullptr, c.target, -1, nullptr, 0xA0));
    if (esc) {
      slapi_pblock_destroy(op.o_pb);
      op.o_pb = nullptr;
      free_ldap_escDN(&esc);
    }
    if (!c.matched) {
      EXPECT_TRUE(g_sent.empty());
      continue;
    }
    ASSERT_EQ(1u, g_sent.size());
    EXPECT_EQ(10, g_sent[0].rc);
    EXPECT_EQ(c.urls, g_sent[0].urls);
    EXPECT_EQ(c.matched, g_sent[0].matched);
  }
}

TEST_F(ReferralList, SearchesGetContinuationReferencesByScope) {
  // The references' URLs: the stored DN (the referral entry's for a URL
  // without one), the scope (base for one level) and no filter, so that
  // the client goes on with its own.
  const std::string one = "ldap://one.example:1389/OU=Ref1,%20%20O=Test", two = "ldap://two.example/ou=Remote,o=Far",
                    three = "ldap://three.example/OU=REF2,O=TEST", four = "ldap://four.example/ou=ref3,ou=sub,o=test";
  struct Case {
    const char* base;
    int scope;
    int rc;
    std::set<std::string> references;
  } cases[] = {
      {"O=TEST", 2, 10, {one + "??sub", two + "??sub", three + "??sub", four + "??sub"}},
      {"O=TEST", 1, 10, {one + "??base", two + "??base", three + "??base"}},
      {"O=TEST", 0, 0, {}},
      {"OU=SUB,O=TEST", 1, 10, {four + "??base"}},
      {"", 2, 10, {one + "??sub", two + "??sub", three + "??sub", four + "??sub"}},
  };
  filter* f = slapi_str2filter("(uid=Someone)");
  ASSERT_NE(nullptr, f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + std::to_string(c.scope));
    g_sent.clear();
    EXPECT_EQ(c.rc, v3(c.base, c.scope, f));
    std::set<std::string> got;
    size_t references = 0;
    for (const Sent& s : g_sent) {
      if (s.kind != "reference") continue;
      ASSERT_FALSE(s.urls.empty());
      ++references;
      got.insert(s.urls.begin(), s.urls.end());
    }
    EXPECT_EQ(c.references, got);
    // One reference per referral entry.
    std::set<std::string> hosts;
    for (const std::string& u : c.references)
      if (u.find("three.example") == std::string::npos) hosts.insert(u.substr(0, u.find('/', 8)));
    EXPECT_EQ(hosts.size(), references);
    if (c.rc == 10) {
      ASSERT_FALSE(g_sent.empty());
      EXPECT_EQ("result", g_sent.back().kind);
      EXPECT_EQ(0, g_sent.back().rc);
    }
  }
  filter_free(f);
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
