// The DN states of a modify-DN on the real database: which states a rename
// or move reserves, the move below itself, completion of exactly what was
// held, and two renames that exchange names.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/host_operation.h"
#include "store/search/tests/dn_env.h"
#include "store/update/include/modrdn_states.h"
#include "tests/support/test_util.h"

namespace {

using namespace std::chrono_literals;

// The DNs of one modify-DN ("" for none) and the record pointing at them.
struct Request {
  Request(std::string t, std::string tp, std::string n, std::string np)
      : target(std::move(t)), targetParent(std::move(tp)), newDn(std::move(n)), newParent(std::move(np)) {}
  std::string target, targetParent, newDn, newParent;
  ModrdnStates s;
  ModrdnStates& states() {
    auto text = [](std::string& v) { return v.empty() ? nullptr : v.data(); };
    s.target = text(target);
    s.target_parent = text(targetParent);
    s.new_dn = text(newDn);
    s.new_parent = text(newParent);
    return s;
  }
};

class ModrdnStatesTest : public dntest::StoreEnv {
 protected:
  ModrdnStatesTest() {
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=A,O=X");
    addEntry(3, 1, "CN=B,O=X");
    addEntry(4, 1, "OU=P,O=X");
  }
  int stateOf(const std::string& dn) {
    dn_entry* e = cached(dn);
    return e ? e->state : -100;
  }
  int refsOf(const std::string& dn) {
    dn_entry* e = cached(dn);
    return e ? e->refcnt : 0;
  }
  // The row renamed as the modify-DN's database work renames it.
  void renameRow(unsigned eid, const std::string& ndn) {
    ASSERT_TRUE(db_.psql("UPDATE ldaps.ldap_entry SET dn = '" + ndn + "', dn_trunc = '" + ndn +
                         "' WHERE eid = " + std::to_string(eid)));
  }
};

TEST_F(ModrdnStatesTest, ReservesWhatTheRenameTouches) {
  const struct {
    const char* name;
    Request req;
    int rc;
    const char* failed;  // null: none
    bool target, targetParent, newDn, newParent;
  } cases[] = {
      {"to itself", {"CN=A,O=X", "", "CN=A,O=X", ""}, 0, nullptr, true, false, false, false},
      {"same parent", {"CN=A,O=X", "O=X", "CN=Z,O=X", "O=X"}, 0, nullptr, true, false, true, false},
      {"move", {"CN=A,O=X", "O=X", "CN=A,OU=P,O=X", "OU=P,O=X"}, 0, nullptr, true, true, true, true},
      {"new DN exists", {"CN=A,O=X", "", "CN=B,O=X", ""}, 68, "CN=B,O=X", true, false, false, false},
      {"missing target", {"CN=Q,O=X", "", "CN=Y,O=X", ""}, 32, "CN=Q,O=X", false, false, false, false},
      {"missing new parent", {"CN=A,O=X", "O=X", "CN=A,OU=Q,O=X", "OU=Q,O=X"}, 32, "OU=Q,O=X", false, false, true,
       false},
      {"below itself", {"CN=A,O=X", "O=X", "CN=Y,CN=A,O=X", "CN=A,O=X"}, 32, "CN=A,O=X", true, false, true, false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    _RDBMRequest r = request(0);
    ModrdnStates& s = c.req.states();
    EXPECT_EQ(request_dn_state(&r, s), c.rc);
    if (c.failed) {
      ASSERT_NE(s.failed, nullptr);
      EXPECT_STREQ(s.failed, c.failed);
    } else {
      EXPECT_EQ(s.failed, nullptr);
    }
    EXPECT_EQ(s.target_held, c.target);
    EXPECT_EQ(s.target_parent_held, c.targetParent);
    EXPECT_EQ(s.new_dn_held, c.newDn);
    EXPECT_EQ(s.new_parent_held, c.newParent);
    if (c.target) {
      EXPECT_EQ(stateOf(c.req.target), delete_pending);
    }
    if (c.newParent) {
      EXPECT_EQ(s.new_parent_eid, 4u);
    }
    complete_dn_state(&r, 1, s);
    free(s.matched);
    // A failed rename leaves nothing reserved and no new DN behind.
    for (const char* dn : {"O=X", "CN=A,O=X", "CN=B,O=X", "OU=P,O=X"}) {
      EXPECT_EQ(refsOf(dn), 0) << dn;
      if (cached(dn)) {
        EXPECT_EQ(stateOf(dn), idle) << dn;
      }
    }
    if (!c.req.newDn.empty() && c.req.newDn != c.req.target && c.rc != 68) {
      EXPECT_EQ(cached(c.req.newDn), nullptr);
    }
  }
}

// Moving cn=a below itself: 32 while the new DN does not exist, 66 once it
// does.
TEST_F(ModrdnStatesTest, MoveBelowItself) {
  addEntry(5, 2, "CN=Y,CN=A,O=X");
  _RDBMRequest r = request(0);
  Request req{"CN=A,O=X", "O=X", "CN=Y,CN=A,O=X", "CN=A,O=X"};
  EXPECT_EQ(request_dn_state(&r, req.states()), 66);
  complete_dn_state(&r, 1, req.s);
  EXPECT_EQ(refsOf("CN=A,O=X"), 0);
  EXPECT_EQ(refsOf("CN=Y,CN=A,O=X"), 0);
}

// Success moves the EID from the old DN to the new one; the parents' child
// holds are given back.
TEST_F(ModrdnStatesTest, CompletionMovesTheEid) {
  _RDBMRequest r = request(0);
  Request req{"CN=A,O=X", "O=X", "CN=A,OU=P,O=X", "OU=P,O=X"};
  ASSERT_EQ(request_dn_state(&r, req.states()), 0);
  EXPECT_EQ(req.s.target_eid, 2u);
  EXPECT_EQ(cached("O=X")->delete_child_count, 1);
  EXPECT_EQ(cached("OU=P,O=X")->add_child_count, 1);
  renameRow(2, "CN=A,OU=P,O=X");
  complete_dn_state(&r, 0, req.s);
  EXPECT_EQ(cached("CN=A,O=X"), nullptr);
  ASSERT_NE(cached("CN=A,OU=P,O=X"), nullptr);
  EXPECT_EQ(cached("CN=A,OU=P,O=X")->eid, 2u);
  EXPECT_EQ(stateOf("CN=A,OU=P,O=X"), idle);
  EXPECT_EQ(cached("O=X")->delete_child_count, 0);
  EXPECT_EQ(cached("OU=P,O=X")->add_child_count, 0);
  uint32_t eid = 0;
  _RDBMRequest look = request(1);
  EXPECT_EQ(dn_cache_map_eid("CN=A,OU=P,O=X", &eid, nullptr, &look), 0);
  EXPECT_EQ(eid, 2u);
}

// Inside a client transaction the old side stays held for the
// transaction's end; the new DN is completed at once.
TEST_F(ModrdnStatesTest, TransactionKeepsTheOldSide) {
  Operation op;
  op.o_txn = 1;
  _RDBMRequest r = request(0, &op);
  Request req{"CN=A,O=X", "", "CN=Z,O=X", ""};
  ASSERT_EQ(request_dn_state(&r, req.states()), 0);
  complete_dn_state(&r, 0, req.s);
  EXPECT_EQ(stateOf("CN=A,O=X"), delete_pending);
  EXPECT_EQ(dn_cache_complete_transaction(0, ri()), 0);
  EXPECT_EQ(cached("CN=A,O=X"), nullptr);
}

// cn=a -> cn=b while cn=b -> cn=a is asked: the second is refused at once
// (its new DN still exists) holding nothing, and succeeds once the first
// has completed.
TEST_F(ModrdnStatesTest, ExchangedNamesAreSerialised) {
  ASSERT_TRUE(db_.psql("DELETE FROM ldaps.ldap_entry WHERE eid = 3"));
  _RDBMRequest r1 = request(0);
  Request first{"CN=A,O=X", "", "CN=B,O=X", ""};
  ASSERT_EQ(request_dn_state(&r1, first.states()), 0);

  Request second{"CN=B,O=X", "", "CN=A,O=X", ""};
  auto other = std::async(std::launch::async, [&] {
    _RDBMRequest r2 = request(1);
    return request_dn_state(&r2, second.states());
  });
  ASSERT_EQ(other.wait_for(wevtest::scaled(30s)), std::future_status::ready);
  EXPECT_EQ(other.get(), 68);
  EXPECT_FALSE(second.s.target_held);
  EXPECT_FALSE(second.s.new_dn_held);

  renameRow(2, "CN=B,O=X");
  complete_dn_state(&r1, 0, first.s);
  _RDBMRequest r2 = request(1);
  Request again{"CN=B,O=X", "", "CN=A,O=X", ""};
  ASSERT_EQ(request_dn_state(&r2, again.states()), 0);
  EXPECT_EQ(again.s.target_eid, 2u);
  renameRow(2, "CN=A,O=X");
  complete_dn_state(&r2, 0, again.s);
  EXPECT_EQ(cached("CN=A,O=X")->eid, 2u);
  EXPECT_EQ(cached("CN=B,O=X"), nullptr);
}

// Two threads keep renaming the one entry back and forth between cn=a and
// cn=b: neither hangs, and the DN cache ends in step with the row.
TEST_F(ModrdnStatesTest, ConcurrentExchangesStayConsistent) {
  ASSERT_TRUE(db_.psql("DELETE FROM ldaps.ldap_entry WHERE eid = 3"));
  auto renamer = [&](int conn, const std::string& from, const std::string& to) {
    int done = 0;
    for (int i = 0; i < 10; ++i) {
      _RDBMRequest r = request(conn);
      Request req{from, "", to, ""};
      int rc = request_dn_state(&r, req.states());
      if (rc == 0) renameRow(2, to);
      complete_dn_state(&r, rc == 0 ? 0 : 1, req.s);
      free(req.s.matched);
      if (rc == 0) ++done;
    }
    return done;
  };
  auto ab = std::async(std::launch::async, [&] { return renamer(0, "CN=A,O=X", "CN=B,O=X"); });
  auto ba = std::async(std::launch::async, [&] { return renamer(1, "CN=B,O=X", "CN=A,O=X"); });
  ASSERT_EQ(ab.wait_for(wevtest::scaled(60s)), std::future_status::ready);
  ASSERT_EQ(ba.wait_for(wevtest::scaled(60s)), std::future_status::ready);
  const int forward = ab.get(), back = ba.get();
  EXPECT_GE(forward, 1);
  EXPECT_TRUE(forward == back || forward == back + 1) << forward << " " << back;
  const std::string now = forward == back ? "CN=A,O=X" : "CN=B,O=X";
  const std::string gone = forward == back ? "CN=B,O=X" : "CN=A,O=X";
  EXPECT_EQ(db_.rows("SELECT dn FROM ldaps.ldap_entry WHERE eid = 2"), (std::vector<std::vector<std::string>>{{now}}));
  _RDBMRequest r = request(2);
  uint32_t eid = 0;
  EXPECT_EQ(dn_cache_map_eid(now.c_str(), &eid, nullptr, &r), 0);
  EXPECT_EQ(eid, 2u);
  EXPECT_EQ(dn_cache_map_eid(gone.c_str(), &eid, nullptr, &r), 32);
  EXPECT_EQ(refsOf(now), 0);
}

TEST_F(ModrdnStatesTest, MissingArgumentsGiveOne) {
  _RDBMRequest r = request(0);
  char* matched = nullptr;
  char* failed = nullptr;
  unsigned long eid = 0;
  bool held = false;
  std::string target = "CN=A,O=X";
  EXPECT_EQ(request_dn_state(nullptr, &matched, &failed, target.data(), &eid, &held, nullptr, &eid, &held, nullptr,
                             &held, nullptr, &eid, &held),
            1);
  EXPECT_EQ(request_dn_state(&r, &matched, &failed, nullptr, &eid, &held, nullptr, &eid, &held, nullptr, &held,
                             nullptr, &eid, &held),
            1);
  EXPECT_EQ(request_target_state(&r, &matched, &failed, target.data(), nullptr, &held, nullptr, &eid, &held), 1);
  EXPECT_EQ(refsOf(target), 0);
}

}  // namespace
