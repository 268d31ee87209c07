// The shared host objects: reference counting, the operation's reset and
// clean-up, the connection's life cycle and the thread wrapper.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_thread.h"
#include "platform/host/include/host_operation.h"
#include "tests/support/test_util.h"

namespace {

// Counts its own deletions in an int owned by the test, which can still be read once the object is
// gone.
struct Counted : Ldap::RefCounted {
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }
  int* deleted_;
};

TEST(RefPtr, LastReferenceDeletes) {
  int deleted = 0;
  auto* obj = new Counted(&deleted);
  {
    // A new object starts with no references. The first RefPtr makes it one and the copy two, and
    // leaving each scope takes one away.
    Ldap::RefPtr<Counted> a(obj);
    {
      Ldap::RefPtr<Counted> b(a);
      EXPECT_EQ(obj->refCount().get(), 2);
    }
    EXPECT_EQ(deleted, 0);  // one reference still held
    EXPECT_EQ(obj->refCount().get(), 1);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(AtomicValue, AddReturnsPrevious) {
  Ldap::AtomicValue v(5);
  EXPECT_EQ(v.add(3), 5);
  EXPECT_EQ(v.get(), 8);
}

TEST(Operation, InitializeAndCleanUp) {
  Operation op;
  // Code 0 means success in LDAP, so a fresh record holds -99 and cannot be taken for a finished
  // operation.
  EXPECT_EQ(op.o_result, -99);
  EXPECT_EQ(op.o_opid, -1);
  EXPECT_EQ(op.o_superuser, 1);
  op.cleanUp();  // nothing to free on a fresh record
  EXPECT_EQ(op.o_dn, nullptr);
  EXPECT_EQ(op.o_ctrls, nullptr);
  op.o_dn = strdup("CN=A");
  op.o_modify_timestamp = strdup("20240101000000Z");
  // Two zeroed slots make a list of one control and its null terminator. The record takes over
  // this memory and the texts above.
  op.o_ctrls = static_cast<LDAPControl**>(calloc(2, sizeof(LDAPControl*)));
  op.o_ctrls[0] = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  op.o_ctrls[0]->ldctl_oid = strdup("1.2.3");
  op.o_result = 0;
  op.cleanUp();
  EXPECT_EQ(op.o_dn, nullptr);
  EXPECT_EQ(op.o_modify_timestamp, nullptr);
  EXPECT_EQ(op.o_ctrls, nullptr);
  EXPECT_EQ(op.initialize(), 0);
  EXPECT_EQ(op.o_result, -99);
}

TEST(Operation, DropsItsConnectionReference) {
  auto* conn = new Connection();
  // This reference keeps the connection alive when the operation's own one goes; without it the
  // count could not be read afterwards.
  Ldap::RefPtr<Connection> keep(conn);
  {
    Operation op;
    op.o_connref.reset(conn);
    EXPECT_EQ(conn->refCount().get(), 2);
  }
  EXPECT_EQ(conn->refCount().get(), 1);  // still alive through keep
}

TEST(Connection, FreshStateAndCleanUp) {
  Connection c;
  EXPECT_EQ(memcmp(c.c_eyecatcher, "LDAP_CON", 8), 0);
  EXPECT_EQ(c.c_connid, -1);
  EXPECT_EQ(c.c_user_type, 3);
  EXPECT_NE(c.c_starttime, 0);
  EXPECT_EQ(c.c_activitytime, c.c_starttime);
  c.c_dn = strdup("CN=X");
  // The zeroed node has no successor, so it forms a list of one.
  auto* n = static_cast<ConnListNode*>(calloc(1, sizeof(ConnListNode)));
  n->item = strdup("item");
  c.c_groupList = n;
  // A SASL exchange still pending when the connection ends.
  c.c_sasl_bind_state = strdup("DIGEST-MD5 1 realm=\"r\"");
  c.cleanUp();
  EXPECT_EQ(c.c_groupList, nullptr);
  EXPECT_EQ(c.c_dn, nullptr);
  EXPECT_EQ(c.c_sasl_bind_state, nullptr);
  // Clean-up leaves 0 here and not the 3 of a fresh connection, so initialize must run before the
  // object is used again.
  EXPECT_EQ(c.c_user_type, 0);
  c.initialize();  // usable again; the destructor cleans up once more
  EXPECT_EQ(c.c_user_type, 3);
}

TEST(Connection, InitializeDropsLastHeldReference) {
  int deleted = 0;
  Connection c;
  c.c_ref.reset(new Counted(&deleted));
  c.cleanUp();
  c.initialize();
  // The count is read while the connection still exists, so its destructor cannot be what dropped
  // the reference.
  EXPECT_EQ(deleted, 1);
}

struct Job : Runnable {
  // Atomic because the new thread writes it while the test polls it.
  std::atomic<int>* ran;
  explicit Job(std::atomic<int>* r) : Runnable("job"), ran(r) {}
  void Run() override { ++*ran; }
};

TEST(Thr, RunsDetachedWithDefaultStack) {
  std::atomic<int> ran{0};
  Job job(&ran);
  // A stack size of 0 asks for the default. The job and its counter are declared first, so they
  // outlive the Thr object.
  Thr t(&job, 0, 0, "t");
  t.Start();
  // A detached thread cannot be joined, so the test polls for its effect.
  EXPECT_TRUE(wevtest::waitFor([&] { return ran.load() != 0; }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_GT(t.stack_size_, 0u);  // the default size, written back
  Thr empty(0, 0, "e", false);
  empty.Run();  // no Runnable: returns at once
}

}  // namespace
