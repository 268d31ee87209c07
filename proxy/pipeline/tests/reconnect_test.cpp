// A thousand reconnections while the result thread waits in ldap_result on
// the session being replaced: no handle is released under it (the
// sanitizer build sees every use after free and every leak), every request
// of a replaced session fails once with 81, and the last session works.
#include <string>
#include <vector>

#include "proxy/pipeline/tests/wire_fixtures.h"

namespace {

using namespace wiretest;

class Reconnect : public WireTest {};

TEST_F(Reconnect, AThousandWhileTheResultThreadWaits) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  TestServer* owner = nullptr;
  BackendConnection* session = connectToPeer(&owner);
  ASSERT_NE(session, nullptr);
  TestServer& srv = *owner;
  BackendConnection& conn = *session;

  Ldap::RefPtr<Creator> creator(new Creator);
  constexpr int kRounds = 1000;
  constexpr int kEvery = 50;  // rounds between two waits inside ldap_result
  size_t pendings = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (i % kEvery == 0) {
      // A connected session with a request on it: the result thread goes
      // into ldap_result with the handle, and the reconnection below
      // replaces the handle under it.
      ASSERT_TRUE(waitState(conn, SERVER_CONNECTED)) << "round " << i;
      Ldap::RefPtr<LDAPOperation> pending = pendingOn(conn, *creator.get(), (1 << 30) + i);
      ++pendings;
      ASSERT_TRUE(eventually([&] { return conn.wrapper().currentUsers() > 0; })) << "round " << i;
    }
    ASSERT_EQ(conn.reConnect(), 0) << "round " << i;
  }
  // Every request of a replaced session came back once, as a lost one.
  ASSERT_TRUE(creator->waitOutcomes(pendings));
  std::vector<Outcome> outcomes = creator->outcomes();
  EXPECT_EQ(outcomes.size(), pendings);
  for (const Outcome& o : outcomes) ASSERT_EQ(o, (Outcome{-1, 81}));

  ASSERT_TRUE(waitState(conn, SERVER_CONNECTED));
  // The unbind of a handle the result thread was inside the client library
  // with waited for it, and no replaced handle is left over.
  EXPECT_GE(conn.wrapper().deferredUnbinds(), pendings);
  EXPECT_TRUE(eventually([&] { return conn.wrapper().retiredHandles() == 0 && conn.getUseCount() == 0; }));
  EXPECT_EQ(conn.resultThread()->missedMessages(), 0u);

  Ldap::RefPtr<LDAPOperation> cmp(new LDAPCompare(*creator.get(), "cn=e3,ou=people,dc=example,dc=com", "sn", "three",
                                                   nullptr));
  srv.execute(*cmp.get());
  ASSERT_TRUE(creator->waitOutcomes(pendings + 1));
  EXPECT_EQ(creator->outcomes().back(), (Outcome{0x6f, 6}));
  // Only the current session's bind reached the server's bind handling.
  for (int rc : srv.binds()) EXPECT_EQ(rc, 0);
}

}  // namespace
