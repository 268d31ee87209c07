// The routing table: its order, and which groups each search returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_util.h"

namespace {

using namespace ProxyBackend;

// These tests build a ProxyRouter table with createHashedPartition, attach servers with
// addHashedTarget, and compare what the searches return. Groups are compared by pointer: groupsOf
// reads them from the table entry, and take turns a filled GroupList into vectors and empties it
// so the next search can reuse it. The Id server carries only a name, which is also its server id,
// because no request is sent here.
class Id : public IBackendServer {
 public:
  explicit Id(std::string id) : id_(std::move(id)) {}
  int execute(LDAPOperation&) override { return 0; }
  BackendServerState getState(bool) override { return SERVER_CONNECTED; }
  void setState(BackendServerState) override {}
  const char* getName() const override { return id_.c_str(); }
  int getPort() const override { return 389; }
  const char* getServerId() override { return id_.c_str(); }
  void checkConnections() override {}
  void notFirstAttempt() override {}

 private:
  std::string id_;
};

// The groups of a partition, in order.
std::vector<ServerGroup*> groupsOf(ProxyRouter& r, const char* base) {
  Ldap::Vector<ServerGroup*> all;
  // The table entry is used unchecked, so base must name a partition already created. Element 0 of
  // the result is partition 1.
  r.getTableEntry(base)->getInfo()->getAllServerGroups(all);
  std::vector<ServerGroup*> out;
  for (unsigned i = 0; i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

// What a find put in the list, as vectors; the list is emptied.
std::vector<std::vector<ServerGroup*>> take(GroupList& list) {
  std::vector<std::vector<ServerGroup*>> out;
  for (unsigned i = 0; i < list.size(); ++i) {
    out.emplace_back();
    for (unsigned j = 0; j < list[i]->size(); ++j) out.back().push_back((*list[i])[j]);
  }
  // Copy first, then clean up: the tests pass the same list on to the next search.
  cleanupGroupListList(list);
  return out;
}

// Copies the bases into strings so that comparisons look at text rather than at pointers.
std::vector<std::string> bases(ProxyRouter& r) {
  Ldap::Vector<char*> out;
  r.getPartitionBases(out);
  std::vector<std::string> v;
  for (unsigned i = 0; i < out.size(); ++i) v.push_back(out[i]);
  return v;
}

TEST(Router, TableOrderAndBuilding) {
  ProxyRouter r;
  EXPECT_EQ(r.createHashedPartition("ou=x,o=a", 1), 0);
  EXPECT_EQ(r.createHashedPartition("o=a", 2), 0);
  EXPECT_EQ(r.createHashedPartition("o=b", 1), 0);
  // The same spelling twice is refused with 80, while O=B on the next line counts as a new
  // partition: creation is case-sensitive.
  EXPECT_EQ(r.createHashedPartition("o=b", 1), 80);
  EXPECT_EQ(r.createHashedPartition("O=B", 1), 0);
  // Shallower bases come first, and at equal depth the later one leads: o=a, o=b and O=B were
  // created in that order and are listed in reverse, with ou=x,o=a last although it was created
  // first.
  EXPECT_EQ(bases(r), (std::vector<std::string>{"O=B", "o=b", "o=a", "ou=x,o=a"}));

  Id s1("s1"), s2("s2");
  EXPECT_EQ(r.addHashedTarget("o=c", 1, s1, true), 80);
  // o=a has two groups, so index 3 is out of range; a missing partition gives the same 80.
  EXPECT_EQ(r.addHashedTarget("o=a", 3, s1, true), 80);
  EXPECT_EQ(r.addHashedTarget("o=a", 1, s1, true), 0);
  EXPECT_EQ(r.addHashedTarget("o=a", 2, s2, true), 0);
  EXPECT_FALSE(r.addMasterTarget("o=c", "s1"));
  EXPECT_TRUE(r.addMasterTarget("o=a", "s1"));
  // The result tells whether the partition exists, not whether a server matched the id.
  EXPECT_TRUE(r.addMasterTarget("o=a", "nobody"));
  std::vector<ServerGroup*> g = groupsOf(r, "o=a");
  // s1 was added to group 1 only, so naming it master leaves group 2, which holds s2, without a
  // writer.
  EXPECT_EQ(g[0]->writeList(), (std::vector<IBackendServer*>{&s1}));
  EXPECT_TRUE(g[1]->writeList().empty());

  int n = 0;
  EXPECT_TRUE(r.isHashedPartition("o=a", n));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(r.isPartition("OU=X,O=A"));
  EXPECT_FALSE(r.isPartition("cn=x,o=a"));
  EXPECT_FALSE(r.isHashedPartition("o=c", n));
  // A failed lookup leaves n as it was.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(r.createHashedPartition("cn=pwdpolicy", 1), 0);
  EXPECT_FALSE(r.isPartition("CN=PwdPolicy"));
  EXPECT_FALSE(r.isHashedPartition("cn=PWDPOLICY", n));
  // The answer for this base is false, yet n has received its group count of 1.
  EXPECT_EQ(n, 1);
}

TEST(Router, FindingGroups) {
  ProxyRouter r;
  ASSERT_EQ(r.createHashedPartition("o=a", 1), 0);
  ASSERT_EQ(r.createHashedPartition("ou=x,o=a", 1), 0);
  ServerGroup* a = groupsOf(r, "o=a")[0];
  ServerGroup* x = groupsOf(r, "ou=x,o=a")[0];
  GroupList list;

  r.findBaseGroup(list, "cn=e,ou=x,o=a");
  // Both partitions contain the entry; the deepest one wins.
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{x}}));
  r.findBaseGroup(list, "cn=e,o=a");
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{a}}));
  try {
    r.findBaseGroup(list, "o=elsewhere");
    ADD_FAILURE() << "no exception";
  } catch (DnMatchException& e) {
    EXPECT_STREQ(e.getDn(), "");
    EXPECT_STREQ(e.what(), "The DN specified did not match any of the held containers.");
  }
  EXPECT_THROW(r.findParentGroups(list, "o=elsewhere"), DnMatchException);
  r.findParentGroups(list, "cn=e,ou=x,o=a");
  // One list for each partition on the path, from the top down.
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{a}, {x}}));
  r.findAllBaseGroups(list, "ou=x,o=a");
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{x}}));

  // o=a is a partition: only the partitions at or below it.
  r.findChildGroups(list, "o=a");
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{a}, {x}}));
  // Inside a partition: its group first, then the partitions below.
  r.findChildGroups(list, "cn=e,o=a");
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{a}}));
  EXPECT_THROW(r.findChildGroups(list, "o=elsewhere"), DnMatchException);
  EXPECT_EQ(list.size(), 0u);

  r.getAllGroups(list);
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{{a}, {x}}));
  r.findTreeGroups(list, "o=a");
  EXPECT_EQ(take(list).size(), 2u);

  EXPECT_FALSE(r.isSameServer("cn=e,o=a", "o=elsewhere"));
  // Neither partition has a server here, so two DNs in one partition count as the same even
  // without one.
  EXPECT_TRUE(r.isSameServer("cn=e,o=a", "cn=f,o=a"));
}

TEST(Router, ChildGroupsAbovePartitions) {
  ProxyRouter r;
  ASSERT_EQ(r.createHashedPartition("ou=1,o=a", 2), 0);
  ASSERT_EQ(r.createHashedPartition("ou=2,o=a", 1), 0);
  std::vector<ServerGroup*> one = groupsOf(r, "ou=1,o=a"), two = groupsOf(r, "ou=2,o=a");
  GroupList list;
  // No partition holds o=a, but two lie below it, so this does not throw as o=elsewhere did above.
  r.findChildGroups(list, "o=a");
  // Equal depth: the later partition comes first.
  EXPECT_EQ(take(list), (std::vector<std::vector<ServerGroup*>>{two, one}));

  Id s("s");
  ASSERT_EQ(r.addHashedTarget("ou=2,o=a", 1, s, false), 0);
  ServerGroup probe("o=a", 0);
  // The probe group is not in the table. It shares server s, in the same role, with the group of
  // ou=2,o=a, while the groups of ou=1,o=a are empty, so one base is reported.
  probe.add(s, false);
  Ldap::Vector<char*> out;
  r.findChildPartitions(out, probe, "o=a");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(out[0], "ou=2,o=a");
}

}  // namespace
