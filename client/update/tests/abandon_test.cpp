// Abandon against a private slapd: an outstanding search is dropped and its
// late responses thrown away, the ids of the request and of the abandon
// itself are free again, a finished row with unread responses is cleared,
// the refusals, and a request followed on a second connection (a child row)
// is abandoned there too.
#include "client/update/tests/update_fixture.h"
#include "tests/support/test_util.h"

#include <chrono>
#include <fstream>
#include <string>

namespace {

const char kBulk[] = "ou=bulk,dc=example,dc=com";

int sendSearch(LDAP *ld, const char *base, int scope, int *msgid) {
  static const char *const none[] = {nullptr};
  return dirclient::sendRequest(
      ld, 0x63,
      [&](BerElement *b) {
        return fber_printf(b, "{seeiibts{v}}", base, scope, 0, 0, 0, 0, 0x87, "objectClass",
                           none) == -1;
      },
      msgid);
}

class Abandon : public updatetest::Writable {
protected:
  static void SetUpTestSuite() {
    Writable::SetUpTestSuite();
    if (!peer_ || !peer_->ok() || !addError_.empty())
      return;
    std::string ldif =
        "dn: ou=bulk,dc=example,dc=com\nobjectClass: organizationalUnit\nou: bulk\n\n"
        "dn: cn=ref,ou=bulk,dc=example,dc=com\nobjectClass: referral\n"
        "objectClass: extensibleObject\ncn: ref\nref: ldap://elsewhere.invalid/o=x\n\n";
    for (int i = 0; i < 200; ++i)
      ldif += "dn: cn=u" + std::to_string(i) +
              ",ou=bulk,dc=example,dc=com\nobjectClass: person\ncn: u" + std::to_string(i) +
              "\nsn: " + std::string(200, 's') + "\n\n";
    std::string out;
    if (peer_->ldapAdd(ldif, &out) != 0)
      addError_ = out;
  }
  // A compare on the same connection answers: the connection is in step.
  void expectConnectionUsable() {
    berval bv{4, const_cast<char *>("bulk")};
    EXPECT_EQ(ldap_compare_ext_s(ld_, kBulk, "ou", &bv, nullptr, nullptr), LDAP_COMPARE_TRUE);
  }
};

TEST_F(Abandon, OutstandingSearchIsDroppedAndIdsAreFreeAgain) {
  int id = 0;
  ASSERT_EQ(sendSearch(ld_, kBulk, 2, &id), 0);
  EXPECT_EQ(table()->mt_free, table()->mt_size - 1);
  ASSERT_EQ(ldap_abandon(ld_, id), 0);
  // Both the search's id and the abandon request's own id are free.
  EXPECT_EQ(table()->mt_free, table()->mt_size);
  LDAPMessage *res = nullptr;
  EXPECT_EQ(ldap_result(ld_, id, LDAP_MSG_ONE, nullptr, &res), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_abandon_ext(ld_, id, nullptr, nullptr), LDAP_PARAM_ERROR); // twice
  // Whatever the server still sends for the old id is thrown away.
  expectConnectionUsable();
  expectConnectionUsable();
  EXPECT_EQ(table()->mt_free, table()->mt_size);
  // The server got one abandon, naming the search's id (once its log
  // shows it).
  auto abandons = [&] {
    std::ifstream in(peer_->dir() + "/slapd.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("ABANDON msg=" + std::to_string(id)) != std::string::npos)
        ++n;
    return n;
  };
  wevtest::waitFor([&] { return abandons() > 0; });
  EXPECT_EQ(abandons(), 1) << [&] {
    std::ifstream all(peer_->dir() + "/slapd.log");
    return std::string(std::istreambuf_iterator<char>(all), {});
  }();
}

TEST_F(Abandon, FinishedRowWithUnreadResponsesIsClearedOnceHandedOutItIsRefused) {
  int search = 0;
  ASSERT_EQ(sendSearch(ld_, kBulk, 1, &search), 0);
  // Waiting on later requests reads the search's responses too: they are
  // filed into the search's row, complete but not handed out.
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(30));
  while (!(table()->mt_rows[search].row_flags & kRowComplete) && std::chrono::steady_clock::now() < end)
    expectConnectionUsable();
  ASSERT_TRUE(table()->mt_rows[search].row_flags & kRowComplete);
  ASSERT_NE(table()->mt_rows[search].row_next_out, nullptr);
  EXPECT_EQ(ldap_abandon(ld_, search), 0);
  EXPECT_EQ(table()->mt_free, table()->mt_size);
  LDAPMessage *res = nullptr;
  EXPECT_EQ(ldap_result(ld_, search, LDAP_MSG_ALL, nullptr, &res), -1);

  // A request whose final response was handed out: nothing to abandon.
  int del = 0;
  ASSERT_EQ(ldap_delete_ext(ld_, "cn=nobody,dc=example,dc=com", nullptr, nullptr, &del), 0);
  ASSERT_EQ(ldap_result(ld_, del, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_DELETE);
  EXPECT_EQ(ldap_abandon_ext(ld_, del, nullptr, nullptr), LDAP_PARAM_ERROR);
  EXPECT_EQ(table()->mt_free, table()->mt_size - 1); // nothing sent: no id taken
  ldap_msgfree(res);
  EXPECT_EQ(ldap_abandon_ext(ld_, del, nullptr, nullptr), LDAP_PARAM_ERROR); // released now
}

TEST_F(Abandon, BadIdsAreRefused) {
  EXPECT_EQ(ldap_abandon(ld_, 0), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_abandon(ld_, -3), -1);
  EXPECT_EQ(ldap_abandon_ext(ld_, 0, nullptr, nullptr), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_abandon_ext(ld_, table()->mt_size, nullptr, nullptr), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_abandon_ext(ld_, 5, nullptr, nullptr), LDAP_PARAM_ERROR); // not in use
  EXPECT_EQ(ldap_abandon(nullptr, 1), -1);
  EXPECT_EQ(ldap_abandon_ext(nullptr, 1, nullptr, nullptr), LDAP_PARAM_ERROR);
}

TEST_F(Abandon, ChildRowOnAnotherConnectionGoesWithItsParent) {
  // The rows are linked here by hand, as the referral logic would.
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF), 0);
  int id = 0;
  ASSERT_EQ(sendSearch(ld_, kBulk, 1, &id), 0);
  LDAPMessage *m = nullptr, *ref = nullptr;
  while (!ref) {
    int type = ldap_result(ld_, id, LDAP_MSG_ONE, nullptr, &m);
    ASSERT_GT(type, 0);
    ASSERT_NE(type, LDAP_RES_SEARCH_RESULT) << "the reference comes before the result";
    if (type == LDAP_RES_SEARCH_REFERENCE)
      ref = m;
    else
      ldap_msgfree(m);
  }
  // The request repeated on a connection of its own, linked as the child
  // of the row the reference came in.
  LDAPConn *lc = ldap_lc_init(("127.0.0.1:" + std::to_string(peer_->port())).c_str(), 389, 8);
  ASSERT_NE(lc, nullptr);
  lc->lconn_ld = ld_;
  ld_->ld_defconn->lconn_next = lc; // freed with the session
  ASSERT_EQ(set_default_connection(ld_, lc), 0);
  int cid = 0;
  ASSERT_EQ(sendSearch(ld_, kBulk, 2, &cid), 0);
  ASSERT_EQ(set_default_connection(ld_, nullptr), 0);
  ASSERT_EQ(set_parent_child_pointers(ref, lc->lconn_msgtable, cid), 0);
  ASSERT_EQ(lc->lconn_msgtable->mt_free, 7);

  // The reference that led to the child goes with the rows.
  ASSERT_EQ(ldap_abandon(ld_, id), 0);
  EXPECT_EQ(table()->mt_free, table()->mt_size);
  EXPECT_EQ(lc->lconn_msgtable->mt_free, 8);
  EXPECT_TRUE(lc->lconn_msgtable->mt_rows[cid].row_flags & kRowAbandoned);
  EXPECT_EQ(ldap_result(ld_, id, LDAP_MSG_ONE, nullptr, &m), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  expectConnectionUsable();
}

} // namespace
