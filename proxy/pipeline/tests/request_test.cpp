// Requests, their results and callbacks: what a result keeps and shares,
// what a request owns, where a failed send goes, and how long a creator
// lives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/include/ldap_controls.h"
#include "platform/host/include/slap_objects.h"
#include "proxy/pipeline/include/pxy_request.h"
#include "proxy/pipeline/tests/pipeline_fixtures.h"

namespace {

using ProxyBackend::LDAPResult;
using pxytest::EventLog;
using pxytest::RecordingCallback;
using pxytest::RecordingResultThread;
using pxytest::TestRequest;
using Strings = std::vector<std::string>;

// Builds a one-entry, null-terminated control list allocated by the LDAP library. The caller owns
// it and must either free it with ldap_controls_free or hand it to a request, which then frees it.
// The check is EXPECT because ASSERT cannot be used in a function that returns a value.
LDAPControl** makeControls(const char* oid) {
  LDAPControl** list = nullptr;
  EXPECT_EQ(ldap_add_control(oid, 0, nullptr, 0, &list), 0);
  return list;
}

TEST(LDAPResult, NullTextsKeepAndCopySharesControls) {
  LDAPResult empty;
  EXPECT_EQ(empty.getRc(), 0);
  EXPECT_EQ(empty.getErrorMsg(), nullptr);
  EXPECT_EQ(empty.getMatchedDn(), nullptr);
  EXPECT_EQ(empty.getControls(), nullptr);

  LDAPControl** controls = makeControls("1.2.3");
  // A local array gives the text an address of its own, so the pointer comparison below can tell a
  // copy from a kept pointer.
  char text[] = "no such entry";
  LDAPResult a(32, text, "o=acme", controls);
  EXPECT_STREQ(a.getErrorMsg(), "no such entry");
  EXPECT_NE(a.getErrorMsg(), text);  // a copy
  a.setErrorMsg(nullptr);            // ignored
  a.setMatchedDn(nullptr);
  EXPECT_STREQ(a.getErrorMsg(), "no such entry");
  EXPECT_STREQ(a.getMatchedDn(), "o=acme");

  // Starts with a message and no matched DN, so the copy has to replace one text and leave a
  // result independent of its source.
  LDAPResult b(0, "kept", nullptr, nullptr);
  b.copy(a);
  EXPECT_EQ(b.getRc(), 32);
  EXPECT_STREQ(b.getErrorMsg(), "no such entry");
  EXPECT_NE(b.getErrorMsg(), a.getErrorMsg());
  EXPECT_EQ(b.getControls(), controls);  // shared, not duplicated

  // The code is taken over even when the texts are not: rc goes from 1 to 0 while "mine" stays.
  // After such a copy, the code and the texts can come from different results.
  LDAPResult c(1, "mine", "o=mine", nullptr);
  c.copy(empty);  // the texts empty lacks stay
  EXPECT_EQ(c.getRc(), 0);
  EXPECT_STREQ(c.getErrorMsg(), "mine");
  EXPECT_STREQ(c.getMatchedDn(), "o=mine");

  // Since the setters ignore null, reset is what brings the texts back to null. Both results hold
  // the same control list, so a reset that freed it would lead to a double free here.
  a.reset();
  b.reset();
  EXPECT_EQ(a.getRc(), 0);
  EXPECT_EQ(a.getErrorMsg(), nullptr);
  EXPECT_EQ(a.getMatchedDn(), nullptr);
  EXPECT_EQ(a.getControls(), nullptr);
  // Neither result released the controls: their owner still can.
  ldap_controls_free(controls);
}

TEST(LDAPOperation, OwnsItsControlsTextsAndReferrals) {
  EventLog log;
  Ldap::RefPtr<RecordingCallback> creator(new RecordingCallback(&log, "creator"));
  // Declared outside the inner scope because the request sets it while being destroyed.
  std::atomic<bool> deleted{false};
  {
    char dn[] = "cn=a,o=acme";
    // The control list passes to the request here, unlike with LDAPResult, so the test keeps no
    // pointer to it and must not free it.
    Ldap::RefPtr<TestRequest> op(new TestRequest(*creator.get(), dn, makeControls("1.2.3.4"), &deleted));
    EXPECT_STREQ(op->getTargetDn(), "cn=a,o=acme");
    EXPECT_NE(op->getTargetDn(), dn);
    EXPECT_EQ(op->getType(), ProxyBackend::OP_SEARCH);
    EXPECT_EQ(op->getMsgId(), 0);
    EXPECT_EQ(op->getResult(), nullptr);
    EXPECT_EQ(op->getHandle(), nullptr);
    EXPECT_EQ(op->getThread(), nullptr);
    EXPECT_EQ(op->getRetries(), 0);
    EXPECT_TRUE(op->isPrimary());
    EXPECT_FALSE(op->isProxyOp());
    // With no connection-down callback set, both getters give the creator.
    EXPECT_EQ(&op->getCallback(), creator.get());
    EXPECT_EQ(&op->getCreatorCallback(), creator.get());
    ASSERT_NE(op->getControls(), nullptr);
    EXPECT_STREQ(op->getControls()[0]->ldctl_oid, "1.2.3.4");

    // Null is ignored in both states: before a server is named the name stays null, and afterwards
    // the old name stays.
    op->setServer(nullptr);
    EXPECT_EQ(op->getServer(), nullptr);
    op->setServer("ldap://b1:389");
    op->setServer(nullptr);  // ignored
    EXPECT_STREQ(op->getServer(), "ldap://b1:389");
    op->setTargetDn(nullptr);
    EXPECT_STREQ(op->getTargetDn(), "cn=a,o=acme");

    op->setResult(10, "referral", "o=acme", nullptr);
    // A new result takes the place of the old one as a whole, so the null message does not leave
    // "referral" behind as LDAPResult::copy would.
    op->setResult(0, nullptr, nullptr, nullptr);  // replaces the first
    EXPECT_EQ(op->getResult()->getRc(), 0);
    EXPECT_EQ(op->getResult()->getErrorMsg(), nullptr);

    op->getReferrals().add(new Referral);
    op->getReferrals().add(new Referral);
    // Leaving the scope drops the last reference: the controls, result,
    // referrals and texts go with the request (the leak check sees any).
  }
  EXPECT_TRUE(deleted);
}

TEST(LDAPOperation, NullTargetStaysNull) {
  EventLog log;
  RecordingCallback creator(&log, "creator");
  // The creator is on the stack. Without this extra count, the request's release would bring the
  // count to zero and delete an object that was not allocated with new.
  creator.refCount().add(1);  // owned by this test, not by references
  {
    TestRequest op(creator, nullptr);
    EXPECT_EQ(op.getTargetDn(), nullptr);
  }
  // Back at 1: the request took one reference and gave it back.
  EXPECT_EQ(creator.refCount().get(), 1);
}

TEST(LDAPOperation, ConnOkSetsTheMessageIdBeforeRegistering) {
  EventLog log;
  Ldap::RefPtr<RecordingCallback> creator(new RecordingCallback(&log, "creator"));
  Ldap::RefPtr<TestRequest> op(new TestRequest(*creator.get()));
  op->connOk(7);  // no result thread: only the id
  EXPECT_EQ(op->getMsgId(), 7);
  RecordingResultThread thread(&log);
  op->setThread(&thread);
  // The event must show 12, not the 7 left by the first call, so the new id is in place when the
  // result thread is called.
  op->connOk(12);
  EXPECT_EQ(log.events(), (Strings{"getResults msgId=12"}));
}

// requestFailed, one row per case: where the failure goes, in what order,
// and what the request's result says when it gets there.
TEST(LDAPOperation, RequestFailedGoesWhereItsCaseSays) {
  struct Case {
    const char* what;
    bool connected;
    int rc;
    // Whether a connection-down callback is set. It gets the failure only when the connection is
    // missing or rc is 81, and only while fewer than five retries are used.
    bool downCallback;
    int priorRetries;
    bool resultThread;
    Strings events;
    // Goes up only when the failure reaches the fail-over; a failure told to the creator leaves it
    // as it was.
    int retriesAfter;
  } cases[] = {
      {"not connected, nothing sent", false, 1, false, 0, true, {"creator -1 rc=1", "decUseCount"}, 0},
      {"not connected, with a fail-over", false, 1, true, 0, true, {"failover -1 rc=1", "decUseCount"}, 1},
      {"server down, with a fail-over", true, 81, true, 0, true,
       {"sigCheckConnection", "failover -1 rc=81", "decUseCount"}, 1},
      {"server down, no fail-over", true, 81, false, 0, true, {"creator -1 rc=81", "sigCheckConnection", "decUseCount"},
       0},
      {"server down, retries used up", true, 81, true, 5, true,
       {"creator -1 rc=81", "sigCheckConnection", "decUseCount"}, 5},
      {"refused while connected", true, 53, true, 0, true, {"creator -1 rc=53", "decUseCount"}, 0},
      {"refused, no result thread", true, 2, false, 0, false, {"creator -1 rc=2"}, 0},
      {"not connected, no result thread", false, 81, true, 0, false, {"failover -1 rc=81"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog log;
    Ldap::RefPtr<RecordingCallback> creator(new RecordingCallback(&log, "creator"));
    Ldap::RefPtr<RecordingCallback> failover(new RecordingCallback(&log, "failover"));
    RecordingResultThread thread(&log);
    Ldap::RefPtr<TestRequest> op(new TestRequest(*creator.get()));
    if (c.resultThread) op->setThread(&thread);
    if (c.downCallback) op->setConnectionDownCallback(*failover.get());
    // Use up the retries the row asks for, then look only at the last call.
    for (int i = 0; i < c.priorRetries; ++i) op->requestFailed(c.connected, c.rc);
    // Earlier calls log events too: in the row with five prior retries each logs three, so the
    // first 15 are skipped.
    size_t skip = log.events().size();
    op->requestFailed(c.connected, c.rc);
    Strings all = log.events();
    EXPECT_EQ(Strings(all.begin() + static_cast<long>(skip), all.end()), c.events);
    EXPECT_EQ(op->getRetries(), c.retriesAfter);
    // Fatal because the next line dereferences the result; a failure here also ends the remaining
    // rows.
    ASSERT_NE(op->getResult(), nullptr);
    EXPECT_EQ(op->getResult()->getRc(), c.rc);
  }
}

TEST(LDAPOperation, FiveFailuresGoToTheFailOverAndTheSixthToTheCreator) {
  EventLog log;
  Ldap::RefPtr<RecordingCallback> creator(new RecordingCallback(&log, "creator"));
  Ldap::RefPtr<RecordingCallback> failover(new RecordingCallback(&log, "failover"));
  Ldap::RefPtr<TestRequest> op(new TestRequest(*creator.get()));
  op->setConnectionDownCallback(*failover.get());
  for (int i = 1; i <= 5; ++i) {
    op->requestFailed(false, 1);
    EXPECT_EQ(op->getRetries(), i);
  }
  // Five retries are used up, so this call goes to the creator although the fail-over is still
  // set.
  op->requestFailed(false, 1);
  Strings want(5, "failover -1 rc=1");
  want.push_back("creator -1 rc=1");  // with the failure code, never 0
  EXPECT_EQ(log.events(), want);
}

TEST(LDAPOperation, CreatorLivesUntilItsLastRequestIsReleased) {
  EventLog log;
  bool creatorDeleted = false;
  // The raw pointer lets the test read the count and make requests; it is valid only while some
  // reference remains.
  auto* creator = new RecordingCallback(&log, "creator", &creatorDeleted);
  Ldap::RefPtr<RecordingCallback> creatorRef(creator);
  Ldap::RefPtr<TestRequest> first(new TestRequest(*creator));
  Ldap::RefPtr<TestRequest> second(new TestRequest(*creator));
  // One reference from creatorRef and one from each of the two requests.
  EXPECT_EQ(creator->refCount().get(), 3);
  creatorRef.release();
  EXPECT_FALSE(creatorDeleted);
  first.release();
  EXPECT_FALSE(creatorDeleted);
  second->requestFailed(true, 53);  // the creator is still there to be told
  second.release();
  // Checked through the flag, since the creator's own count can no longer be read once it is
  // deleted.
  EXPECT_TRUE(creatorDeleted);
  EXPECT_EQ(log.events(), (Strings{"creator -1 rc=53"}));
}

TEST(LDAPCallback, DefaultsHandleNothing) {
  EventLog log;
  ProxyBackend::LDAPCallback plain;
  // Keeps the count above zero for this stack object, which is declared before the request so that
  // it outlives the request's reference.
  plain.refCount().add(1);
  Ldap::RefPtr<TestRequest> op(new TestRequest(plain));
  EXPECT_EQ(plain.handleResult(0x65, *op.get()), 0);
  List<Referral*> refs(0);
  // Returns nothing to check; the call only has to accept an empty list.
  plain.handleReferral(refs);
  EXPECT_FALSE(plain.isProxyOp());
  // The request's own defaults are the callback's.
  EXPECT_EQ(op->handleResult(0x65, *op.get()), 0);
}

}  // namespace
