// Search limits: the precedence of group limits over the client's, and
// which limits a search gets by who asks and which groups they are in.
#include "store/search/include/search_limits.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/host_operation.h"
#include "store/core/tests/core_env.h"

namespace {

// Checks search limits at two levels: first the function that combines a client's and a group's
// numbers, then the lookup that picks group or server limits for a requester. The fixture
// registers two group entries in a table outside itself and removes them on destruction. Its tests
// set the requester with who() and then call ask(), which runs the lookup against the same
// connection and operation, so whatever one call keeps on the connection affects the next.
TEST(SearchLimits, GroupLimitsWinWhereTheClientAskedForMoreOrNone) {
  struct Case {
    int client, group, result;
  } cases[] = {
      {100, 50, 50}, {20, 50, 20}, {0, 50, 50}, {-1, 50, 50},  // none asked: the group's
      {0, 0, -1},    {30, 0, 30},  {0, -1, -1},
  };
  Operation op;
  op.o_time = 1000000;
  _RDBMRequest req{nullptr, nullptr, &op, nullptr, 0};
  for (const Case& c : cases) {
    // Both limits are read and overwritten in place, so each case needs fresh copies. Zero or less
    // means no limit: client 20 under group 50 gives 20 and stop 1000020, while 0 against 0 gives
    // -1 and leaves stop at 0.
    int s = c.client, t = c.client;
    long stop = 0;
    determine_final_search_limits(&req, &s, &t, &stop, c.group, c.group);
    EXPECT_EQ(c.result, s) << c.client << " " << c.group;
    EXPECT_EQ(c.result, t) << c.client << " " << c.group;
    EXPECT_EQ(c.result > 0 ? 1000000 + c.result : 0, stop) << c.client << " " << c.group;
  }
}

class GroupLimits : public ::testing::Test {
 protected:
  GroupLimits() {
    // The defaults differ from both groups' numbers, so a result shows which source supplied it.
    be_.be()->be_size_limit = 500;
    be_.be()->be_time_limit = 60;
    createGSLInfoCB();
    add("CN=G50,CN=LOCALHOST", 50, 10);
    add("CN=G70,CN=ORVPOLICIES", 70, 20);
    op_.o_time = time(nullptr);
  }
  ~GroupLimits() override {
    for (const char* g : {"CN=G50,CN=LOCALHOST", "CN=G70,CN=ORVPOLICIES"}) deleteGSLEntry(g);
    dropGroups();
    free(op_.o_dn);
    op_.o_dn = nullptr;
  }
  void dropGroups() {
    for (ConnListNode* n = conn_.c_groupList; n;) {
      // Read before the node is freed, since the link lives inside it.
      ConnListNode* next = n->next;
      free(n->item);
      free(n);
      n = next;
    }
    conn_.c_groupList = nullptr;
  }
  static void add(const char* dn, int size, int time) {
    auto* g = static_cast<GSLEntry*>(calloc(1, sizeof(GSLEntry)));
    g->groupDn = strdup(dn);
    g->sizeLimit = size;
    g->timeLimit = time;
    // ASSERT_EQ returns from the enclosing function, which must be void; a constructor cannot hold
    // it directly.
    ASSERT_EQ(0, insertGSLEntry(g));
  }
  // The requester and the groups the connection knows for it.
  void who(const char* dn, int userType, std::vector<const char*> groups) {
    free(op_.o_dn);
    op_.o_dn = dn ? strdup(dn) : nullptr;
    op_.o_user_type = userType;
    dropGroups();
    for (const char* g : groups) {
      auto* n = static_cast<ConnListNode*>(calloc(1, sizeof(ConnListNode)));
      n->item = strdup(g);
      n->next = conn_.c_groupList;
      conn_.c_groupList = n;
    }
    // Marks the list just built as current. c_gsl_set is left alone, so limits already kept on the
    // connection survive a change of requester.
    conn_.c_groupListStale = 0;
  }
  struct Limits {
    int size, time;
  };
  Limits ask(int size, int time) {
    _RDBMRequest req{be_.be(), &conn_, &op_, nullptr, 0};
    accessrequestinfo* ari = nullptr;
    long stop = 0;
    EXPECT_EQ(0, determine_search_tlimit_slimit(&req, &ari, &time, &size, &stop));
    if (time > 0) {
      EXPECT_GE(stop, op_.o_time + time);
      // The stop time may count from the operation's start or from the clock during the call, so a
      // range is accepted. The parameter hides time(), hence the :: prefix.
      EXPECT_LE(stop, ::time(nullptr) + time);
    }
    FreeAccessRequestInfoStruct(ari);
    return {size, time};
  }

  storetest::Backend be_;
  Connection conn_;
  Operation op_;
};

TEST_F(GroupLimits, BoundMembersGetTheirGroupsLimitsOncePerConnection) {
  who("CN=U,O=X", 3, {"CN=G50,CN=LOCALHOST"});
  Limits l = ask(100, 0);
  EXPECT_EQ(50, l.size);
  EXPECT_EQ(10, l.time);
  EXPECT_EQ(1, conn_.c_gsl_set);
  // Kept on the connection: later changes of the limit entries are not seen.
  deleteGSLEntry("CN=G50,CN=LOCALHOST");
  EXPECT_EQ(20, ask(20, 5).size);
  EXPECT_EQ(50, ask(0, 0).size);
}

TEST_F(GroupLimits, OrvpoliciesLimitsApplyWhenLocalhostHasNone) {
  who("CN=U,O=X", 3, {"CN=G70,CN=ORVPOLICIES"});
  Limits l = ask(0, 0);
  EXPECT_EQ(70, l.size);
  EXPECT_EQ(20, l.time);
}

// Without group limits for the requester the server's defaults apply, and
// the connection asks again next time.
TEST_F(GroupLimits, OthersGetTheServerDefaults) {
  struct Case {
    const char* dn;
    int userType;
    const char* group;
  } cases[] = {
      {nullptr, 0, "CN=G50,CN=LOCALHOST"},       // anonymous
      {"CN=ANYBODY", 3, "CN=G50,CN=LOCALHOST"},  // the anonymous identity
      {"CN=U,O=X", 3, "CN=OTHER,O=X"},           // no group with limits
  };
  for (const Case& c : cases) {
    who(c.dn, c.userType, {c.group});
    Limits l = ask(1000, 0);
    EXPECT_EQ(500, l.size) << (c.dn ? c.dn : "anonymous");
    EXPECT_EQ(60, l.time) << (c.dn ? c.dn : "anonymous");
    // The cases share one connection; limits kept by one would decide the next.
    EXPECT_EQ(0, conn_.c_gsl_set);
    EXPECT_EQ(200, ask(200, 0).size);
  }
}

}  // namespace
