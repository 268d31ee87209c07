// Server groups on recording server stand-ins with programmed answers, and
// the hashed partition's choice of a group.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "client/include/dnhash.h"
#include "proxy/routing/include/hashed_routing.h"
#include "proxy/routing/include/server_group.h"
#include "proxy/routing/tests/stand_in.h"

namespace {

using namespace ProxyBackend;
using pxytest::StandIn;

// Requests go through a ServerGroup to StandIn servers that log their names and answer with a
// programmed code, so log_ shows which servers were tried and in what order. The tests cover
// rotation, failover, exhaustion, masters and resending, and the last one covers how
// HashedRoutingInfo picks a group for a DN. A Request says only whether it needs a write server;
// its own execute does nothing, since the group does the sending. Server states and answers
// persist within a test, so later steps build on earlier ones.
class Request : public LDAPOperation {
 public:
  Request(LDAPCallback& creator, bool write) : LDAPOperation(creator, OP_SEARCH, "cn=x,o=a", nullptr, true), write_(write) {}
  int execute() override { return 0; }
  bool requiresWrite() override { return write_; }

 private:
  bool write_;
};

class Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NLSPATH", WEV_TEST_NLSPATH, 1);  // the messages come from the build's catalogs
    for (const char* n : {"A", "B", "C"}) {
      servers_.emplace_back(new StandIn(n, &log_));
      // The id differs from the name so that a test can tell which of the two the code used.
      servers_.back()->id = std::string("id-") + n;
    }
  }
  StandIn& s(int i) { return *servers_[i]; }
  // sent lists the servers that already had the request; null means no such list is kept.
  int send(ServerGroup& g, bool write, std::vector<IBackendServer*>* sent = nullptr) {
    Ldap::RefPtr<LDAPOperation> op(new Request(*creator_.get(), write));
    return g.execute(sent, *op.get());
  }

  std::vector<std::string> log_;
  std::vector<std::unique_ptr<StandIn>> servers_;
  Ldap::RefPtr<LDAPCallback> creator_{new LDAPCallback};
};

TEST_F(Groups, ReadsGoRoundRobinWritesStayAndFailOver) {
  ServerGroup g("o=a", 0);
  for (int i = 0; i < 3; ++i) g.add(s(i), false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(send(g, false), 0);
  // The fourth read wraps round to A.
  EXPECT_EQ(log_, (std::vector<std::string>{"A", "B", "C", "A"}));

  log_.clear();
  EXPECT_EQ(send(g, true), 0);
  EXPECT_EQ(send(g, true), 0);
  // 81 makes the group mark A as disconnected and pass the same request on to the next server.
  s(0).answer = 81;
  testing::internal::CaptureStderr();
  EXPECT_EQ(send(g, true), 0);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s(0).state, SERVER_DISCONNECTED);
  EXPECT_NE(printed.find("QMZPXY004E Connection to backend server A:389 is down."), std::string::npos) << printed;
  EXPECT_NE(printed.find("QMZPXY025I The request for backend server A was sent to backend server id-B instead."),
            std::string::npos)
      << printed;
  EXPECT_EQ(send(g, true), 0);
  // Two writes stay on A, the third tries A and then B, and the fourth goes on to C instead of
  // staying with B.
  EXPECT_EQ(log_, (std::vector<std::string>{"A", "A", "A", "B", "C"}));

  // With [A, B]: A not ready, the next write goes to B.
  log_.clear();
  ServerGroup two("o=a", 1);
  // A is still disconnected from the steps above, as the state belongs to the server and not to
  // the group.
  two.add(s(0), false);
  two.add(s(1), false);
  EXPECT_EQ(send(two, true), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"B"}));
}

TEST_F(Groups, ExhaustionAndRecovery) {
  ServerGroup g("o=a", 0);
  for (int i = 0; i < 3; ++i) g.add(s(i), false);
  for (int i = 0; i < 3; ++i) s(i).state = SERVER_DISCONNECTED;
  // With every server down nothing is sent, and the result is 1.
  EXPECT_EQ(send(g, false), 1);
  EXPECT_EQ(g.getState(true), SERVER_CONNECTED) << "no server tried: no exhaustion";

  // The chosen server answers 81 and no other is ready: 1, then state 5.
  s(0).state = SERVER_CONNECTED;
  s(0).answer = 81;
  testing::internal::CaptureStderr();
  EXPECT_EQ(send(g, false), 1);
  EXPECT_EQ(g.getState(true), GROUP_READS_EXHAUSTED);
  s(1).state = SERVER_CONNECTED;
  s(1).answer = 81;
  // Reads were used up on A, and now writes are on B. Only with both exhausted does the group
  // report itself as disconnected.
  EXPECT_EQ(send(g, true), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.getState(true), SERVER_DISCONNECTED);
  EXPECT_EQ(send(g, false), 1);

  // Its servers come back: the group sends again.
  log_.clear();
  // Only the servers are reset; nothing is called on the group, which has to notice the recovery
  // by itself.
  for (int i = 0; i < 3; ++i) {
    s(i).state = SERVER_CONNECTED;
    s(i).answer = 0;
  }
  EXPECT_EQ(send(g, false), 0);
  EXPECT_EQ(send(g, true), 0);
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(Groups, WriteListsSentListsAndMasters) {
  ServerGroup g("o=a", 0);
  // Added as read-only, the servers join the read list but not the write list, so writes find no
  // target.
  g.add(s(0), true);
  g.add(s(1), true);
  EXPECT_EQ(send(g, true), 1) << "no master yet";
  EXPECT_EQ(send(g, false), 0);

  std::vector<IBackendServer*> sent{&s(1)};
  // A took the last read, so it is B's turn, and B is already in the list. The result is -101 even
  // though A is ready and not listed.
  EXPECT_EQ(send(g, false, &sent), -101);
  std::vector<IBackendServer*> other{&s(2)};
  log_.clear();
  EXPECT_EQ(send(g, false, &other), 0);
  // The server that took the request has been appended after C.
  EXPECT_EQ(other.size(), 2u);

  EXPECT_FALSE(g.makeMaster(nullptr));
  // An unknown id still returns true and changes nothing; only a null id gives false.
  EXPECT_TRUE(g.makeMaster("id-unknown"));
  EXPECT_TRUE(g.writeList().empty());
  EXPECT_TRUE(g.makeMaster("id-B"));
  // Naming the same master twice must not list it twice.
  EXPECT_TRUE(g.makeMaster("id-B"));
  EXPECT_EQ(g.writeList(), (std::vector<IBackendServer*>{&s(1)}));
  // An identifier not known yet ("") is never matched.
  s(0).id = "";
  EXPECT_TRUE(g.makeMaster(""));
  EXPECT_EQ(g.writeList().size(), 1u);

  g.incWriteNdx(false);
  // With a single writer the index wraps back to 0, while the two readers below make the read
  // index move.
  EXPECT_EQ(g.getWriteIndex(), 0u);
  unsigned r = g.getReadIndex();
  g.incReadNdx(false);
  EXPECT_NE(g.getReadIndex(), r);
}

TEST_F(Groups, EqualityIgnoresOrder) {
  ServerGroup a("o=a", 0), b("o=a", 1);
  a.add(s(0), false);
  a.add(s(1), true);
  b.add(s(1), true);
  b.add(s(0), false);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(b == a);
  EXPECT_TRUE(a == a);
  b.add(s(2), false);
  // The extra server is in b only, so looking for a's servers in b would not be enough to tell
  // them apart.
  EXPECT_FALSE(a == b);
}

TEST_F(Groups, ConnectionDownSendsAgain) {
  ServerGroup g("o=a", 0);
  g.add(s(0), false);
  g.add(s(1), false);
  Ldap::RefPtr<LDAPOperation> op(new Request(*creator_.get(), false));
  // A lost response makes the group send the request again itself, here to A. The ordinary result
  // type 0x65 does not, so the log keeps a single entry.
  EXPECT_EQ(g.handleResult(kNoResponse, *op.get()), 0);
  EXPECT_EQ(g.handleResult(0x65, *op.get()), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"A"}));

  // Sent again with no server to take it (one down, one found down): the
  // creator hears of it once, with 1, rather than waiting for it for ever.
  struct Creator : LDAPCallback {
    int handleResult(int type, LDAPOperation& op) override {
      // -999 marks a call that came without a result, so it cannot be mistaken for a real code.
      calls.push_back({type, op.getResult() ? op.getResult()->getRc() : -999});
      return 0;
    }
    std::vector<std::pair<int, int>> calls;
  };
  Ldap::RefPtr<Creator> creator(new Creator);
  Ldap::RefPtr<LDAPOperation> lost(new Request(*creator.get(), false));
  s(0).state = SERVER_DISCONNECTED;
  s(1).answer = 81;
  testing::internal::CaptureStderr();
  // A is down and B answers 81, so the resend fails. The creator learns this through its callback,
  // while the return value stays 0.
  EXPECT_EQ(g.handleResult(kNoResponse, *lost.get()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(creator->calls, (std::vector<std::pair<int, int>>{{kNoResponse, 1}}));
  EXPECT_EQ(log_, (std::vector<std::string>{"A", "B"}));

  NoMoreServersException e;
  EXPECT_EQ(e.getDn(), nullptr);
  EXPECT_STREQ(e.what(), "No servers are reachable via the network.");
  e.setDn("o=a");
  // Setting null keeps the earlier DN, as the copy shows.
  e.setDn(nullptr);
  NoMoreServersException copy(e);
  EXPECT_STREQ(copy.getDn(), "o=a");
}

// Deletes the partition's groups when the test ends, even if an ASSERT returns early. Declare it
// after the partition so that it is destroyed first.
struct PartitionGroups {
  explicit PartitionGroups(HashedRoutingInfo& p) { p.getAllServerGroups(all); }
  ~PartitionGroups() {
    for (unsigned i = 0; i < all.size(); ++i) delete all[i];
  }
  Ldap::Vector<ServerGroup*> all;
};

TEST_F(Groups, HashedPartitions) {
  HashedRoutingInfo p("o=a", 3);
  PartitionGroups groups(p);
  ASSERT_EQ(groups.all.size(), 3u);
  EXPECT_EQ(p.getSize(), 3);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(groups.all[i]->getPartition(), static_cast<int>(i) + 1);

  EXPECT_TRUE(p.matches("o=a"));
  EXPECT_EQ(p.getServerGroup("o=a"), groups.all[0]);
  EXPECT_FALSE(p.matches("o=b"));
  EXPECT_EQ(p.getServerGroup("o=b"), nullptr);
  EXPECT_EQ(p.getServerGroup(nullptr), nullptr);
  // The component directly below the base decides the group, so everything under ou=p,o=a stays
  // together with it.
  EXPECT_EQ(p.getServerGroup("cn=x,ou=p,o=a"), p.getServerGroup("ou=p,o=a"));
  EXPECT_EQ(p.getServerGroup("cn=y,ou=p,o=a"), p.getServerGroup("ou=p,o=a"));
  for (const char* dn : {"ou=p,o=a", "ou=q,o=a", "cn=z,ou=r,o=a", "uid=u1,o=a", "uid=u2,o=a", "o=a"}) {
    int h = get_hash_value_from_dn(dn, "o=a", 3);
    ASSERT_GE(h, 1) << dn;
    // The hash runs from 1 to 3 and the vector from 0, so hash 1 means groups.all[0], which is
    // also where the base itself goes.
    EXPECT_EQ(p.getServerGroup(dn), groups.all[h - 1]) << dn;
  }

  // Partition numbers run from 1 to 3. Both 0 and 4 are refused, and the loop below checks that no
  // group took the server.
  EXPECT_EQ(p.addTarget(s(0), 0, false), 80);
  EXPECT_EQ(p.addTarget(s(0), 4, false), 80);
  for (unsigned i = 0; i < 3; ++i) EXPECT_TRUE(groups.all[i]->readList().empty());
  EXPECT_EQ(p.addTarget(s(0), 3, false), 0);
  EXPECT_EQ(groups.all[2]->readList(), (std::vector<IBackendServer*>{&s(0)}));
  EXPECT_EQ(groups.all[2]->writeList(), (std::vector<IBackendServer*>{&s(0)}));

  Ldap::Vector<ServerGroup*> out;
  // One group is put in beforehand to show that getAllServerGroups appends, skips what is already
  // there and keeps the order of the rest.
  out.add(groups.all[1]);
  p.getAllServerGroups(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], groups.all[1]);
  EXPECT_EQ(out[1], groups.all[0]);
  EXPECT_EQ(out[2], groups.all[2]);
}

}  // namespace
