// The groups of a DN on the real tables: static groups by member and
// uniquemember, nested ancestors, dynamic groups, long DNs, and the
// requester's list kept on the host connection until unbind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "store/core/include/rdbm.h"
#include "store/access/include/acl_groups.h"
#include "store/access/tests/acl_env.h"

namespace {

using Names = std::vector<std::string>;

class Groups : public acltest::AclEnv {
 protected:
  Groups() {
    EXPECT_EQ(put(1, -1, "O=X"), 0);
    EXPECT_EQ(put(2, 1, "CN=U1,O=X", {"person"}, "sn: one\n"), 0);
    EXPECT_EQ(put(3, 1, "CN=U2,O=X", {"person"}, "sn: two\n"), 0);
    EXPECT_EQ(put(4, 1, "CN=U3,O=X", {"person"}, "sn: three\n"), 0);
    EXPECT_EQ(put(10, 1, "CN=G1,O=X", {"groupOfNames"}, "member: cn=u1,o=x\nmember: cn=ghost,o=x\n"), 0);
    EXPECT_EQ(put(11, 1, "CN=G2,O=X", {"groupOfUniqueNames"}, "uniquemember: cn=u2,o=x\nuniquemember: cn=u1,o=x\n"),
              0);
    // Named through both attributes.
    EXPECT_EQ(put(12, 1, "CN=BOTH,O=X", {"groupOfNames", "groupOfUniqueNames"},
                  "member: cn=u1,o=x\nuniquemember: cn=u1,o=x\n"),
              0);
    // Holds G1 and G2: u1 reaches it twice.
    EXPECT_EQ(put(13, 1, "CN=OUTER,O=X", {"orv-nestedGroup"}), 0);
    EXPECT_EQ(link(13, 10), 0);
    EXPECT_EQ(link(13, 11), 0);
    EXPECT_EQ(put(14, 1, "CN=DYN,O=X", {"groupOfURLs"}, "memberurl: ldap:///o=x??sub?(sn=three)\n"), 0);
    // A class that is no static group does not make member values count.
    EXPECT_EQ(put(15, 1, "CN=NOTAGROUP,O=X", {"organizationalUnit"}, "member: cn=u1,o=x\n"), 0);
    commit();
    EXPECT_EQ(dyn_.dyn_grps_initialize(be_.be(), conn(1)), 0);
  }

  // The connection list after gathering the groups of subject.
  Names gathered(const std::string& subject) {
    accessrequestinfo* ari = record(0, "", -1);
    std::string s = subject;
    ari->subjectdn = s.data();
    int rc = CheckAccessGroups(ari);
    FreeAccessRequestInfoStruct(ari);
    EXPECT_EQ(rc, 0) << subject;
    return list();
  }
  Names list() {
    Names out;
    for (ConnListNode* n = conn_.c_groupList; n; n = n->next) out.push_back(static_cast<char*>(n->item));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Groups, StaticNestedAndDynamicGroupsOfARequester) {
  const struct {
    const char* subject;
    Names groups;
  } cases[] = {
      // Each group once, although found through both attributes and as
      // the ancestor of two groups.
      {"CN=U1,O=X", {"CN=BOTH,O=X", "CN=G1,O=X", "CN=G2,O=X", "CN=OUTER,O=X"}},
      {"CN=U2,O=X", {"CN=G2,O=X", "CN=OUTER,O=X"}},
      {"CN=U3,O=X", {"CN=DYN,O=X"}},
      // No entry: static groups and their ancestors, no dynamic ones.
      {"CN=GHOST,O=X", {"CN=G1,O=X", "CN=OUTER,O=X"}},
      {"CN=NOBODY,O=X", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    unbind();
    EXPECT_EQ(gathered(c.subject), c.groups);
  }
}

TEST_F(Groups, TheListIsGatheredOncePerConnectionUntilUnbind) {
  EXPECT_EQ(gathered("CN=U2,O=X"), (Names{"CN=G2,O=X", "CN=OUTER,O=X"}));
  EXPECT_EQ(conn_.c_groupListStale, 0);
  // A new membership is not seen by the list in use ...
  exec("INSERT INTO " + table("member") + " (eid, member, member_t, rmember_t, omember) VALUES (10, 'CN=U2,O=X', "
       "'CN=U2,O=X', '', 'member: cn=u2,o=x')");
  commit();
  EXPECT_EQ(gathered("CN=U2,O=X"), (Names{"CN=G2,O=X", "CN=OUTER,O=X"}));
  // ... nor by another requester on the same connection: the list is the
  // connection's.
  EXPECT_EQ(gathered("CN=U3,O=X"), (Names{"CN=G2,O=X", "CN=OUTER,O=X"}));
  // Unbind, or the stale mark, makes the next check gather afresh.
  unbind();
  EXPECT_EQ(conn_.c_groupList, nullptr);
  EXPECT_EQ(gathered("CN=U2,O=X"), (Names{"CN=G1,O=X", "CN=G2,O=X", "CN=OUTER,O=X"}));
  conn_.c_groupListStale = 1;
  EXPECT_EQ(gathered("CN=U3,O=X"), (Names{"CN=DYN,O=X", "CN=G1,O=X", "CN=G2,O=X", "CN=OUTER,O=X"}));
}

TEST_F(Groups, ConcurrentChecksOnOneConnectionGatherOnce) {
  // Operations of one client connection on their own pooled connections.
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 1; i <= 4; ++i)
    threads.emplace_back([&, i] {
      accessrequestinfo* ari = nullptr;
      if (CreateAccessRequestStruct(&ari) != 0) {
        ++failed;
        return;
      }
      _RDBMRequest r = req(i);
      char subject[] = "CN=U1,O=X";
      ari->req = &r;
      ari->subjectdn = subject;
      if (CheckAccessGroups(ari) != 0) ++failed;
      FreeAccessRequestInfoStruct(ari);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(conn_.c_groupListStale, 0);
  EXPECT_EQ(list(), (Names{"CN=BOTH,O=X", "CN=G1,O=X", "CN=G2,O=X", "CN=OUTER,O=X"}));
}

TEST_F(Groups, LongDnsMatchOnlyTheirOwnMemberValues) {
  const std::string dn240 = "CN=" + std::string(233, 'A') + ",O=X";  // 240 bytes
  const std::string dn241 = "CN=" + std::string(234, 'A') + ",O=X";
  const std::string prefix = "CN=" + std::string(240, 'B');
  const std::string wild = prefix + "%_,O=X", tame = prefix + "XY,O=X";
  ASSERT_EQ(dn240.size(), 240u);
  // The 240-byte DN is also the key of a longer value.
  const std::string longer = dn240 + "Z";
  struct G {
    unsigned eid;
    const char* dn;
    std::string member;
  } groups[] = {{20, "CN=S240,O=X", dn240}, {21, "CN=S241,O=X", dn241}, {22, "CN=SLONGER,O=X", longer},
                {23, "CN=WILD,O=X", wild},  {24, "CN=TAME,O=X", tame}};
  for (const G& g : groups) ASSERT_EQ(put(g.eid, 1, g.dn, {"groupOfNames"}, "member: " + g.member + "\n"), 0);
  const struct {
    std::string subject;
    Names groups;
  } cases[] = {
      {dn240, {"CN=S240,O=X"}},
      {dn241, {"CN=S241,O=X"}},
      {wild, {"CN=WILD,O=X"}},
      {tame, {"CN=TAME,O=X"}},
      {prefix + "Q,O=X", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject.size());
    unbind();
    EXPECT_EQ(gathered(c.subject), c.groups);
  }
}

int collect(_RDBMRequest*, char* dn, int kind, void* arg) {
  auto* seen = static_cast<std::vector<std::pair<std::string, int>>*>(arg);
  seen->emplace_back(dn, kind);
  // The callback may pass over a group (50) or stop the walk.
  if (std::string(dn) == "CN=G1,O=X") return 50;
  if (std::string(dn) == "CN=DYN,O=X") return 53;
  return 0;
}

TEST_F(Groups, TheWalkHandsEachGroupToItsCallbackWithItsKind) {
  _RDBMRequest r = req(0);
  std::vector<std::pair<std::string, int>> seen;
  char dn[] = "CN=U1,O=X";
  ASSERT_EQ(add_groups(dn, nullptr, &r, collect, &seen, false, nullptr), 0);
  std::sort(seen.begin(), seen.end());
  // G1 was passed over: its ancestor comes only through G2.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"CN=BOTH,O=X", GRP_KIND_MEMBER},
                                                             {"CN=BOTH,O=X", GRP_KIND_UNIQUEMEMBER},
                                                             {"CN=G1,O=X", GRP_KIND_MEMBER},
                                                             {"CN=G2,O=X", GRP_KIND_UNIQUEMEMBER},
                                                             {"CN=OUTER,O=X", GRP_KIND_NESTED}}));
  entry* e = str2entry("dn: cn=u3,o=x\nobjectclass: person\nsn: three\n", 1, 0);
  ASSERT_NE(e, nullptr);
  e->e_id = 4;
  seen.clear();
  char dn3[] = "CN=U3,O=X";
  EXPECT_EQ(add_groups(dn3, e, &r, collect, &seen, false, e), 53);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"CN=DYN,O=X", GRP_KIND_DYNAMIC}}));
  entry_free(e);
}

TEST_F(Groups, EntryIsGroupFromItsClassesAndValues) {
  const struct {
    const char* ldif;
    int rc, is_group, members, uniques;
  } cases[] = {
      {"dn: cn=a,o=x\ncn: a\n", 32, 0, 0, 0},
      {"dn: cn=a,o=x\nobjectclass: person\n", 0, 0, 0, 0},
      {"dn: cn=a,o=x\nobjectclass: GroupOfNames\n", 0, 1, 0, 0},
      {"dn: cn=a,o=x\nobjectclass: accessRole\nmember: cn=u1,o=x\n", 0, 1, 1, 0},
      {"dn: cn=a,o=x\nobjectclass: groupofuniquenames\nuniquemember: cn=u1,o=x\n", 0, 1, 0, 1},
      {"dn: cn=a,o=x\nobjectclass: orv-staticGroup\nobjectclass: groupOfUniqueNames\nmember: cn=u1,o=x\n", 0, 1, 1,
       0},
  };
  _RDBMRequest r = req(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ldif);
    entry* e = str2entry(c.ldif, 1, 0);
    ASSERT_NE(e, nullptr);
    e->e_id = 99;
    int is_group = -1, members = -1, uniques = -1;
    EID_Set nested;
    ASSERT_EQ(entry_is_group(&r, e, &is_group, &members, &uniques, nested), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(is_group, c.is_group);
      EXPECT_EQ(members, c.members);
      EXPECT_EQ(uniques, c.uniques);
      EXPECT_EQ(nested.size(), 0u);
    }
    entry_free(e);
  }
  // The groups nested below a group come from the closure.
  entry* outer = str2entry("dn: cn=outer,o=x\nobjectclass: orv-nestedGroup\n", 1, 0);
  ASSERT_NE(outer, nullptr);
  outer->e_id = 13;
  int is_group = 0, members = 0, uniques = 0;
  EID_Set nested;
  ASSERT_EQ(entry_is_group(&r, outer, &is_group, &members, &uniques, nested), 0);
  EXPECT_EQ(is_group, 0);
  EXPECT_TRUE(nested.contains(10) && nested.contains(11));
  EXPECT_EQ(nested.size(), 2u);
  entry_free(outer);
}

TEST(GroupList, AddGroupKeepsEachNormalisedDnOnce) {
  ConnListNode* list = nullptr;
  for (const char* dn : {"cn=g1,o=x", "CN=G1, O=X", "cn=g2,o=x"}) EXPECT_EQ(AddGroup(dn, &list), 0) << dn;
  EXPECT_NE(AddGroup("not a dn", &list), 0);
  Names got;
  for (ConnListNode* n = list; n; n = n->next) got.push_back(static_cast<char*>(n->item));
  EXPECT_EQ(got, (Names{"CN=G2,O=X", "CN=G1,O=X"}));  // new ones at the head
  while (list) {
    ConnListNode* next = list->next;
    free(list->item);
    free(list);
    list = next;
  }
  additional_dn_cache_struct* none = nullptr;
  EXPECT_EQ(group_is_already_locked("CN=G,O=X", "CN=G,O=X", 7, nullptr, none), 7u);
  EXPECT_EQ(group_is_already_locked("CN=G,O=X", "CN=U,O=X", 7, nullptr, none), NO_EID);
}

}  // namespace
