// Referrals and continuation references followed across two slapd
// instances: updates and compares below a referral object on server A are
// carried out on server B under the caller's message id, a subtree search
// on A collects B's entries (the same DNs ldapsearch -C finds), the hop
// limit counts nested referrals, URLs that cannot be followed end the
// request with the referral text, and abandoning a followed search takes
// its rows on B's connection with it.
#include "tests/support/sasl_peer.h"
#include "client/include/ldap_update.h"
#include "client/referral/referral_internal.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kSuffix[] = "dc=example,dc=com";

// Anybody may write, except below ou=locked, where only the root DN may.
wevtest::SlapdPeer::Options writable() {
  wevtest::SlapdPeer::Options o;
  o.extraGlobalConfig = "allow update_anon bind_v2\n";
  o.extraDatabaseConfig = "access to dn.subtree=\"ou=locked,dc=example,dc=com\" by * read\n"
                          "access to * by * write\n";
  return o;
}

std::string at(const wevtest::SlapdPeer &p, const std::string &dn) {
  return "ldap://127.0.0.1:" + std::to_string(p.port()) + "/" + dn;
}

int sendSearch(LDAP *ld, const std::string &base, int scope, int *msgid) {
  static const char *const attrs[] = {"1.1", nullptr};
  return dirclient::sendRequest(
      ld, 0x63,
      [&](BerElement *b) {
        return fber_printf(b, "{seeiibts{v}}", base.c_str(), scope, 0, 0, 0, 0, 0x87, "objectClass",
                           attrs) == -1;
      },
      msgid);
}

// The DNs of a search's entries, collected one message at a time; every
// message carries the search's own id.
std::set<std::string> collectOneByOne(LDAP *ld, int id, int *finalCode, int *references) {
  std::set<std::string> dns;
  *references = 0;
  for (;;) {
    LDAPMessage *m = nullptr;
    int type = ldap_result(ld, id, LDAP_MSG_ONE, nullptr, &m);
    if (type <= 0)
      return dns;
    EXPECT_EQ(ldap_msgid(m), id);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      BerElement *b = dirclient::privateCopy(m);
      char *dn = nullptr;
      if (fber_scanf(b, "{a", &dn) != LBER_DEFAULT)
        dns.insert(dn);
      std::free(dn);
      fber_free(b);
    } else if (type == LDAP_RES_SEARCH_REFERENCE) {
      ++*references;
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      EXPECT_EQ(ldap_parse_result(ld, m, finalCode, nullptr, nullptr, nullptr, nullptr, 1), 0);
      return dns;
    }
    ldap_msgfree(m);
  }
}

std::set<std::string> toolDns(const std::string &out) {
  std::set<std::string> dns;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("dn: ", 0) == 0)
      dns.insert(line.substr(4));
  return dns;
}

class Chase : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    b_ = new wevtest::SlapdPeer(writable());
    if (!b_->ok())
      return;
    // A sends what lies outside its naming context to B.
    wevtest::SlapdPeer::Options ao = writable();
    ao.extraGlobalConfig += "referral ldap://127.0.0.1:" + std::to_string(b_->port()) + "/\n";
    a_ = new wevtest::SlapdPeer(ao);
    if (!a_->ok())
      return;
    dead_ = wevtest::freeLoopbackPort();
    std::string out;
    // ou=aside keeps what single tests add out of the searches of others.
    std::string bl =
        "dn: ou=aside,dc=example,dc=com\nobjectClass: organizationalUnit\nou: aside\n\n"
        "dn: ou=tree,dc=example,dc=com\nobjectClass: organizationalUnit\nou: tree\n\n"
        "dn: ou=remote,ou=tree,dc=example,dc=com\nobjectClass: organizationalUnit\nou: remote\n\n"
        "dn: cn=b1,ou=remote,ou=tree,dc=example,dc=com\nobjectClass: person\ncn: b1\nsn: B\n\n"
        "dn: cn=b2,ou=remote,ou=tree,dc=example,dc=com\nobjectClass: person\ncn: b2\nsn: B\n\n"
        "dn: ou=second,ou=tree,dc=example,dc=com\nobjectClass: organizationalUnit\nou: second\n\n"
        "dn: cn=c1,ou=second,ou=tree,dc=example,dc=com\nobjectClass: person\ncn: c1\nsn: C\n\n"
        "dn: ou=hop1,dc=example,dc=com\nobjectClass: referral\nobjectClass: extensibleObject\n"
        "ou: hop1\nref: " +
        at(*a_, "ou=hop2,dc=example,dc=com") +
        "\n\n"
        "dn: ou=locked,dc=example,dc=com\nobjectClass: organizationalUnit\nou: locked\n\n"
        "dn: cn=l1,ou=locked,dc=example,dc=com\nobjectClass: person\ncn: l1\nsn: L\n\n";
    if (b_->ldapAdd(bl, &out) != 0)
      error_ = "B: " + out;
    std::string al =
        "dn: ou=aside,dc=example,dc=com\nobjectClass: organizationalUnit\nou: aside\n\n"
        "dn: ou=tree,dc=example,dc=com\nobjectClass: organizationalUnit\nou: tree\n\n"
        "dn: cn=a1,ou=tree,dc=example,dc=com\nobjectClass: person\ncn: a1\nsn: A\n\n"
        "dn: cn=a2,ou=tree,dc=example,dc=com\nobjectClass: person\ncn: a2\nsn: A\n\n"
        "dn: ou=remote,ou=tree,dc=example,dc=com\nobjectClass: referral\nobjectClass: "
        "extensibleObject\n"
        "ou: remote\nref: " +
        at(*b_, "ou=remote,ou=tree,dc=example,dc=com") +
        "\n\n"
        "dn: ou=second,ou=tree,dc=example,dc=com\nobjectClass: referral\nobjectClass: "
        "extensibleObject\n"
        "ou: second\nref: ldap://127.0.0.1:" +
        std::to_string(dead_) +
        "/ou=second,ou=tree,dc=example,dc=com\n"
        "ref: " +
        at(*b_, "ou=second,ou=tree,dc=example,dc=com") +
        "\n\n"
        "dn: ou=hop1,dc=example,dc=com\nobjectClass: referral\nobjectClass: extensibleObject\n"
        "ou: hop1\nref: " +
        at(*b_, "ou=hop1,dc=example,dc=com") +
        "\n\n"
        "dn: ou=hop2,dc=example,dc=com\nobjectClass: organizationalUnit\nou: hop2\n\n"
        "dn: ou=nowhere,dc=example,dc=com\nobjectClass: referral\nobjectClass: extensibleObject\n"
        "ou: nowhere\nref: ldap://127.0.0.1:" +
        std::to_string(dead_) +
        "/ou=nowhere,dc=example,dc=com\n\n"
        "dn: ou=locked,dc=example,dc=com\nobjectClass: referral\nobjectClass: extensibleObject\n"
        "ou: locked\nref: " +
        at(*b_, "ou=locked,dc=example,dc=com") + "\n\n";
    if (error_.empty() && a_->ldapAdd(al, &out) != 0)
      error_ = "A: " + out;
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    a_ = b_ = nullptr;
  }
  void SetUp() override {
    WEV_REQUIRE_SLAPD(b_);
    WEV_REQUIRE_SLAPD(a_);
    ASSERT_TRUE(error_.empty()) << error_;
    ld_ = ldap_init("127.0.0.1", a_->port());
    ASSERT_NE(ld_, nullptr);
  }
  void TearDown() override {
    if (ld_)
      ldap_unbind(ld_);
  }
  void setHops(int n) { ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRAL_HOP_LIMIT, &n), 0); }
  // The connections the session opened for referrals, after the first.
  std::vector<LDAPConn *> referralConnections() const {
    std::vector<LDAPConn *> v;
    for (LDAPConn *c = ld_->ld_servers ? ld_->ld_servers->lconn_next : nullptr; c;
         c = c->lconn_next)
      v.push_back(c);
    return v;
  }
  bool allIdsFree() const {
    for (LDAPConn *c = ld_->ld_servers; c; c = c->lconn_next)
      if (c->lconn_msgtable->mt_free != c->lconn_msgtable->mt_size)
        return false;
    return true;
  }
  std::string onB(const std::string &base) const {
    std::string out;
    b_->ldapSearch("-b " + base + " -s base dn sn", &out);
    return out;
  }

  static inline wevtest::SlapdPeer *a_ = nullptr, *b_ = nullptr;
  static inline std::string error_;
  static inline int dead_ = 0;
  LDAP *ld_ = nullptr;
};

TEST_F(Chase, UpdatesAndComparesBelowAReferralAreCarriedOutOnTheReferredServer) {
  const std::string dn = "cn=new,ou=remote,ou=tree,dc=example,dc=com";
  char oc[] = "person", cn[] = "new", sn[] = "First";
  char *ocv[] = {oc, nullptr}, *cnv[] = {cn, nullptr}, *snv[] = {sn, nullptr};
  LDAPMod m1{0, const_cast<char *>("objectClass"), {ocv}, nullptr};
  LDAPMod m2{0, const_cast<char *>("cn"), {cnv}, nullptr};
  LDAPMod m3{0, const_cast<char *>("sn"), {snv}, nullptr};
  LDAPMod *attrs[] = {&m1, &m2, &m3, nullptr};
  ASSERT_EQ(ldap_add_ext_s(ld_, dn.c_str(), attrs, nullptr, nullptr), 0);
  EXPECT_NE(onB(dn).find("sn: First"), std::string::npos) << onB(dn);

  // The asynchronous form: the response comes under the caller's own id.
  char sn2[] = "Second";
  char *sn2v[] = {sn2, nullptr};
  LDAPMod rep{LDAP_MOD_REPLACE, const_cast<char *>("sn"), {sn2v}, nullptr};
  LDAPMod *mods[] = {&rep, nullptr};
  int id = ldap_modify(ld_, dn.c_str(), mods);
  ASSERT_GT(id, 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_MODIFY);
  EXPECT_EQ(ldap_msgid(res), id);
  EXPECT_EQ(ldap_count_messages(ld_, res), 1); // the referral itself is not handed out
  EXPECT_EQ(ldap_result2error(ld_, res, 1), 0);
  EXPECT_NE(onB(dn).find("sn: Second"), std::string::npos);

  EXPECT_EQ(ldap_compare_s(ld_, dn.c_str(), "sn", "Second"), LDAP_COMPARE_TRUE);
  EXPECT_EQ(ldap_compare_s(ld_, dn.c_str(), "sn", "First"), LDAP_COMPARE_FALSE);
  ASSERT_EQ(ldap_rename_s(ld_, dn.c_str(), "cn=renamed", nullptr, 1, nullptr, nullptr), 0);
  EXPECT_NE(onB("cn=renamed,ou=remote,ou=tree,dc=example,dc=com").find("sn: Second"),
            std::string::npos);
  EXPECT_EQ(ldap_delete_s(ld_, "cn=renamed,ou=remote,ou=tree,dc=example,dc=com"), 0);
  EXPECT_EQ(onB("cn=renamed,ou=remote,ou=tree,dc=example,dc=com").find("dn:"), std::string::npos);
  // An error on the referred server is the caller's result.
  EXPECT_EQ(ldap_delete_s(ld_, "cn=renamed,ou=remote,ou=tree,dc=example,dc=com"), 32);

  // One connection to B, reused for every referral; all ids free again.
  EXPECT_EQ(referralConnections().size(), 1u);
  EXPECT_TRUE(allIdsFree());
}

TEST_F(Chase, TheFirstServersDefaultReferralIsFollowed) {
  // Outside A's naming context: A refers to B, which answers for itself.
  const char *dn = "cn=x,dc=example,dc=net";
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF), 0);
  EXPECT_EQ(ldap_compare_s(ld_, dn, "cn", "x"), LDAP_REFERRAL);
  EXPECT_TRUE(referralConnections().empty());
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_ON), 0);
  EXPECT_EQ(ldap_compare_s(ld_, dn, "cn", "x"), 32);
  EXPECT_EQ(referralConnections().size(), 1u);
  EXPECT_TRUE(allIdsFree());
}

TEST_F(Chase, SubtreeSearchCollectsTheReferencedEntriesLikeLdapsearchC) {
  std::string out;
  ASSERT_EQ(a_->ldapSearch("-C -b ou=tree,dc=example,dc=com dn", &out), 0) << out;
  std::set<std::string> expected = toolDns(out);
  ASSERT_EQ(expected.size(), 8u) << out; // ou=tree, a1, a2; B's remote, b1, b2, second, c1

  int id = 0;
  ASSERT_EQ(sendSearch(ld_, "ou=tree,dc=example,dc=com", 2, &id), 0);
  int code = -1, refs = -1;
  EXPECT_EQ(collectOneByOne(ld_, id, &code, &refs), expected);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(refs, 0);
  EXPECT_TRUE(allIdsFree());

  // The same with the whole exchange at once: entries, one result.
  ASSERT_EQ(sendSearch(ld_, "ou=tree,dc=example,dc=com", 2, &id), 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(ldap_count_entries(ld_, res), 8);
  EXPECT_EQ(ldap_count_references(ld_, res), 0);
  EXPECT_EQ(ldap_count_messages(ld_, res), 9);
  EXPECT_EQ(ldap_result2error(ld_, res, 1), 0);
  EXPECT_TRUE(allIdsFree());
}

TEST_F(Chase, FirstFailedReferencedSearchIsTheSearchResult) {
  // Two references whose searches fail on B, one with 32 (no such base),
  // then one with 34 (not a DN): the first failure is the final result.
  std::string out;
  ASSERT_EQ(
      a_->ldapAdd("dn: ou=failing,ou=aside,dc=example,dc=com\nobjectClass: organizationalUnit\n"
                  "ou: failing\n\n"
                  "dn: ou=bad1,ou=failing,ou=aside,dc=example,dc=com\nobjectClass: referral\n"
                  "objectClass: extensibleObject\nou: bad1\nref: " +
                      at(*b_, "ou=missing,dc=example,dc=com") +
                      "\n\n"
                      "dn: ou=bad2,ou=failing,ou=aside,dc=example,dc=com\nobjectClass: referral\n"
                      "objectClass: extensibleObject\nou: bad2\nref: " +
                      at(*b_, "notadn") + "\n\n",
                  &out),
      0)
      << out;
  int id = 0;
  ASSERT_EQ(sendSearch(ld_, "ou=failing,ou=aside,dc=example,dc=com", 2, &id), 0);
  int code = -1, refs = -1;
  auto dns = collectOneByOne(ld_, id, &code, &refs);
  EXPECT_EQ(dns, (std::set<std::string>{"ou=failing,ou=aside,dc=example,dc=com"}));
  EXPECT_EQ(code, 32);
  EXPECT_EQ(refs, 0);
  EXPECT_TRUE(allIdsFree());
}

TEST_F(Chase, HopLimitCountsNestedReferralsAndZeroGivesTheReferralText) {
  // ou=hop1 on A refers to B, whose ou=hop1 refers back to A's ou=hop2:
  // two referrals before the compare is answered.
  const char *dn = "ou=hop1,dc=example,dc=com";
  setHops(2);
  EXPECT_EQ(ldap_compare_s(ld_, dn, "ou", "hop2"), LDAP_COMPARE_TRUE);
  setHops(1);
  EXPECT_EQ(ldap_compare_s(ld_, dn, "ou", "hop2"), kReferralLimitExceeded);
  char *matched = nullptr, *text = nullptr;
  ldap_get_lderrno(ld_, &matched, &text);
  EXPECT_EQ(std::string(text ? text : ""),
            "Referral:\n" + at(*a_, "ou=hop2,dc=example,dc=com") + "\n");
  ldap_memfree(matched);
  ldap_memfree(text);

  // Two referral objects naming each other: followed until the default
  // limit (10) runs out, then the last URL is the text.
  setHops(10);
  std::string out;
  ASSERT_EQ(a_->ldapAdd("dn: ou=loop,ou=aside,dc=example,dc=com\nobjectClass: referral\n"
                        "objectClass: extensibleObject\nou: loop\nref: " +
                            at(*b_, "ou=loop,ou=aside,dc=example,dc=com") + "\n",
                        &out),
            0)
      << out;
  ASSERT_EQ(b_->ldapAdd("dn: ou=loop,ou=aside,dc=example,dc=com\nobjectClass: referral\n"
                        "objectClass: extensibleObject\nou: loop\nref: " +
                            at(*a_, "ou=loop,ou=aside,dc=example,dc=com") + "\n",
                        &out),
            0)
      << out;
  EXPECT_EQ(ldap_compare_s(ld_, "ou=loop,ou=aside,dc=example,dc=com", "ou", "loop"),
            kReferralLimitExceeded);
  ldap_get_lderrno(ld_, &matched, &text);
  // Eleven referrals: the tenth was followed, the eleventh (back to B) not.
  EXPECT_EQ(std::string(text ? text : ""),
            "Referral:\n" + at(*b_, "ou=loop,ou=aside,dc=example,dc=com") + "\n");
  ldap_memfree(matched);
  ldap_memfree(text);
  EXPECT_TRUE(allIdsFree());

  // With chasing off, the referral itself is the result.
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF), 0);
  int id = ldap_compare(ld_, "cn=x,ou=remote,ou=tree,dc=example,dc=com", "cn", "x");
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_COMPARE);
  int code = -1;
  char **urls = nullptr;
  ASSERT_EQ(ldap_parse_result(ld_, res, &code, nullptr, nullptr, &urls, nullptr, 1), 0);
  EXPECT_EQ(code, LDAP_REFERRAL);
  ASSERT_EQ(ldap_count_values(urls), 1);
  std::string url = urls[0];
  ldap_value_free(urls);

  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_ON), 0);
  setHops(0);
  id = ldap_compare(ld_, "cn=x,ou=remote,ou=tree,dc=example,dc=com", "cn", "x");
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_COMPARE);
  EXPECT_EQ(ldap_count_messages(ld_, res), 1);
  ASSERT_EQ(ldap_parse_result(ld_, res, &code, nullptr, &text, nullptr, nullptr, 1), 0);
  EXPECT_EQ(code, kReferralLimitExceeded);
  EXPECT_EQ(std::string(text), "Referral:\n" + url + "\n");
  ldap_memfree(text);
  EXPECT_TRUE(referralConnections().empty() || allIdsFree());
  EXPECT_TRUE(allIdsFree());
}

TEST_F(Chase, UnreachableUrlsAreSkippedOrEndTheRequestWithTheirText) {
  // ou=second lists a dead server first: B answers through the second URL.
  EXPECT_EQ(ldap_compare_s(ld_, "cn=c1,ou=second,ou=tree,dc=example,dc=com", "sn", "C"),
            LDAP_COMPARE_TRUE);
  // ou=nowhere names only the dead server.
  EXPECT_EQ(ldap_delete_s(ld_, "cn=x,ou=nowhere,dc=example,dc=com"), LDAP_SERVER_DOWN);
  char *text = nullptr;
  ldap_get_lderrno(ld_, nullptr, &text);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(
      std::string(text).rfind("Referral:\nldap://127.0.0.1:" + std::to_string(dead_) + "/", 0), 0u)
      << text;
  ldap_memfree(text);
  // A search whose reference cannot be followed still ends with a result,
  // carrying the reference's URL.
  int id = 0;
  ASSERT_EQ(sendSearch(ld_, kSuffix, 1, &id), 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  EXPECT_EQ(ldap_count_references(ld_, res), 0);
  int code = -1;
  char *msg = nullptr;
  ASSERT_EQ(ldap_parse_result(ld_, res, &code, nullptr, &msg, nullptr, nullptr, 1), 0);
  EXPECT_EQ(code, LDAP_SERVER_DOWN);
  EXPECT_NE(std::string(msg).find("ou=nowhere"), std::string::npos) << msg;
  ldap_memfree(msg);
  EXPECT_TRUE(allIdsFree());
}

TEST_F(Chase, OnlyTheRebindProcedureGivesCredentialsToTheReferredServer) {
  // The session remembers a last bind with its credentials (as a SASL bind
  // leaves them). Without a rebind procedure nothing of it goes to B, which
  // lets only its root DN write below ou=locked: the update goes
  // anonymously and B refuses it.
  const char *dn = "cn=l1,ou=locked,dc=example,dc=com";
  berval secret{6, const_cast<char *>("secret")};
  ld_->ld_bind_method = 2;
  ld_->ld_bind_mech = strdup("CRAM-MD5");
  ld_->ld_bind_cred = ber_bvdup(&secret);
  EXPECT_EQ(ldap_delete_s(ld_, dn), 50);
  EXPECT_NE(onB(dn).find("dn:"), std::string::npos);
  // The application's procedure names B's root DN: then the delete is done.
  ld_->ld_bind_method = 0;
  LDAPRebindProc proc = [](LDAP *, char **d, char **pw, int *method, int freeit) {
    if (!freeit) {
      *d = const_cast<char *>("cn=admin,dc=example,dc=com");
      *pw = const_cast<char *>("secret");
      *method = 0x80;
    }
    return 0;
  };
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REBIND_PROC, reinterpret_cast<void *>(proc)), 0);
  EXPECT_EQ(ldap_delete_s(ld_, dn), 0);
  EXPECT_EQ(onB(dn).find("dn:"), std::string::npos);
}

TEST_F(Chase, VersionTwoReferralTextsAreFollowedLineByLine) {
  // A version-2 session learns of referrals from the error text of its
  // results; each URL line is tried in turn, after an anonymous bind.
  int two = 2;
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &two), 0);
  ASSERT_EQ(ldap_bind_s(ld_, "", "", 0x80), 0);
  EXPECT_EQ(ldap_compare_s(ld_, "cn=b1,ou=remote,ou=tree,dc=example,dc=com", "sn", "B"),
            LDAP_COMPARE_TRUE);
  EXPECT_EQ(ldap_compare_s(ld_, "cn=c1,ou=second,ou=tree,dc=example,dc=com", "sn", "C"),
            LDAP_COMPARE_TRUE);
  EXPECT_TRUE(allIdsFree());
  // Not followed, the result shows what was followed: the two URL lines.
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF), 0);
  EXPECT_EQ(ldap_compare_s(ld_, "cn=c1,ou=second,ou=tree,dc=example,dc=com", "sn", "C"), 9);
  char *text = nullptr;
  ldap_get_lderrno(ld_, nullptr, &text);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "Referral:\nldap://127.0.0.1:" + std::to_string(dead_) +
                                   "/cn=c1,ou=second,ou=tree,dc=example,dc=com\n" +
                                   at(*b_, "cn=c1,ou=second,ou=tree,dc=example,dc=com"));
  ldap_memfree(text);
}

TEST_F(Chase, TheReferredServerSeesOnlyWhatTheRebindProcedureGives) {
  // A server that records the binds it gets (and ends a connection on
  // anything else), named by a referral object on A.
  wevtest::ScriptedSaslPeer peer("<1@peer>", "user", "secret");
  ASSERT_TRUE(peer.ok());
  std::string out;
  ASSERT_EQ(a_->ldapAdd("dn: ou=recorder,ou=aside,dc=example,dc=com\nobjectClass: referral\n"
                        "objectClass: extensibleObject\nou: recorder\nref: ldap://127.0.0.1:" +
                            std::to_string(peer.port()) +
                            "/ou=recorder,ou=aside,dc=example,dc=com\n",
                        &out),
            0)
      << out;
  const berval stored{13, const_cast<char *>("stored-secret")};
  static const LDAPRebindProc proc = [](LDAP *, char **dn, char **pw, int *method, int freeit) {
    if (!freeit) {
      *dn = const_cast<char *>("cn=proc");
      *pw = const_cast<char *>("proc-pw");
      *method = 0x80;
    }
    return 0;
  };
  struct Case {
    const char *what;
    int lastBind; // 2: a SASL bind
    const char *mechanism;
    bool withProc;
  };
  const std::vector<Case> cases = {
      {"no rebind procedure, a SASL bind remembered", 2, "DIGEST-MD5", false},
      {"rebind procedure, a simple bind remembered", 0x80, nullptr, true},
      {"rebind procedure, an EXTERNAL bind remembered", 2, "EXTERNAL", true},
  };
  size_t seen = 0;
  for (const Case &c : cases) {
    LDAP *ld = ldap_init("127.0.0.1", a_->port());
    ASSERT_NE(ld, nullptr);
    ld->ld_bind_method = c.lastBind;
    ld->ld_bind_mech = c.mechanism ? strdup(c.mechanism) : nullptr;
    ld->ld_bind_cred = ber_bvdup(&stored);
    if (c.withProc) {
      ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_REBIND_PROC, reinterpret_cast<void *>(proc)), 0);
    }
    // The peer does not carry out the compare; only its bind matters.
    EXPECT_NE(ldap_compare_s(ld, "cn=x,ou=recorder,ou=aside,dc=example,dc=com", "cn", "x"),
              LDAP_COMPARE_TRUE);
    ldap_unbind(ld);
    auto binds = peer.binds();
    for (const auto &b : binds)
      EXPECT_EQ(b.credentials.find("stored-secret"), std::string::npos) << c.what;
    if (!c.withProc) {
      EXPECT_EQ(binds.size(), seen) << c.what << ": anonymous, no bind at all";
      continue;
    }
    ASSERT_EQ(binds.size(), seen + 1) << c.what;
    const auto &b = binds.back();
    seen = binds.size();
    if (c.mechanism) {
      EXPECT_TRUE(b.sasl) << c.what;
      EXPECT_EQ(b.mechanism, c.mechanism) << c.what;
      EXPECT_FALSE(b.hasCredentials) << c.what;
      EXPECT_EQ(b.dn, "") << c.what;
    } else {
      EXPECT_FALSE(b.sasl) << c.what;
      EXPECT_EQ(b.dn, "cn=proc") << c.what;
      EXPECT_EQ(b.credentials, "proc-pw") << c.what;
    }
  }
}

TEST_F(Chase, RebindProcedureAskedForAnonymousSkipsTheBindAndIsReleased) {
  static int asked, released;
  asked = released = 0;
  LDAPRebindProc proc = [](LDAP *, char **dn, char **pw, int *method, int freeit) {
    if (freeit) {
      ++released;
      return 0;
    }
    ++asked;
    *dn = nullptr;
    *pw = nullptr;
    *method = 0x80;
    return 0;
  };
  ldap_set_rebind_proc(ld_, proc);
  EXPECT_EQ(ldap_compare_s(ld_, "cn=b1,ou=remote,ou=tree,dc=example,dc=com", "sn", "B"),
            LDAP_COMPARE_TRUE);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(released, 1);
  // A procedure that fails stops the referral with its code.
  LDAPRebindProc failing = [](LDAP *, char **, char **, int *, int freeit) {
    return freeit ? 0 : 49;
  };
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REBIND_PROC, reinterpret_cast<void *>(failing)), 0);
  EXPECT_EQ(ldap_compare_s(ld_, "cn=b1,ou=remote,ou=tree,dc=example,dc=com", "sn", "B"), 49);
}

TEST_F(Chase, AbandoningAFollowedSearchTakesItsRowsOnTheReferredConnection) {
  int id = 0;
  ASSERT_EQ(sendSearch(ld_, "ou=remote,ou=tree,dc=example,dc=com", 2, &id), 0);
  // The search's base is the referral object: its result is a referral,
  // followed to B; the first of B's entries arrives.
  LDAPMessage *m = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ONE, nullptr, &m), LDAP_RES_SEARCH_ENTRY);
  EXPECT_EQ(ldap_msgid(m), id);
  auto conns = referralConnections();
  ASSERT_EQ(conns.size(), 1u);
  LDAPMsgTable *bt = conns[0]->lconn_msgtable;
  EXPECT_EQ(bt->mt_free, bt->mt_size - 1); // the child row on B's connection
  ASSERT_EQ(ldap_abandon(ld_, id), 0);
  EXPECT_TRUE(allIdsFree());
  LDAPMessage *x = nullptr;
  EXPECT_EQ(ldap_result(ld_, id, LDAP_MSG_ONE, nullptr, &x), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  ldap_msgfree(m); // handed out before the abandon: still the caller's
  EXPECT_EQ(ldap_compare_s(ld_, "cn=b1,ou=remote,ou=tree,dc=example,dc=com", "sn", "B"),
            LDAP_COMPARE_TRUE);
}

} // namespace
