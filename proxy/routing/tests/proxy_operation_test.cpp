// The client-operation handler: how server answers merge into the one
// result a client gets, the identity and trail its requests carry, and the
// release of the host operation.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "client/include/ldap_controls.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_audit.h"
#include "platform/host/include/srv_globals.h"
#include "proxy/routing/include/proxy_handlers.h"
#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_search.h"
#include "proxy/routing/include/server_group.h"

using namespace ProxyBackend;

namespace {

struct Sent {
  int rc;
  std::string matched;
  std::string text;
};
std::vector<Sent> g_sent;

// Null strings are stored as empty ones, so a test that expects "" accepts either from the
// handler.
int recordResult(Connection*, Operation*, int rc, const char* matched, const char* text, char**) {
  g_sent.push_back({rc, matched ? matched : "", text ? text : ""});
  return 0;
}

// A request that no server ever sees: its answer is put in with setResult. The creator is the
// handler under test, which must outlive the request's use of it.
class Request : public LDAPOperation {
 public:
  explicit Request(LDAPCallback& creator, bool primary = true)
      : LDAPOperation(creator, OP_MODIFY, "cn=x,o=sample", nullptr, primary) {}
  int execute() override { return 0; }
  bool requiresWrite() override { return true; }
};

// The two strings stand in the order setResult takes them, text before matched, which is the
// reverse of Sent and recordResult. Swapping them in a table row would still compile.
struct Answer {
  int rc;
  const char* text;
  const char* matched;
};

class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    conn = Ldap::RefPtr<Connection>(new Connection);
    conn->c_send_ldap_result = recordResult;
    conn->c_connid = 5;
    op = Ldap::RefPtr<Operation>(new Operation);
    op->o_connid = 5;
  }
  // A handler given one request per answer, the answers arriving in order
  // after sending finished.
  void run(const std::vector<Answer>& answers, int hardCode = -1) {
    Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
    // Declared after h, so this vector drops its references to the requests before the handler's
    // own reference goes.
    std::vector<Ldap::RefPtr<Request>> reqs;
    for (size_t i = 0; i < answers.size(); ++i) {
      reqs.emplace_back(new Request(*h.get()));
      h->addLdapOperation(reqs.back().get());
    }
    // -1 means that no hard code is set; another value is given to the handler before any answer
    // arrives.
    if (hardCode != -1) h->setServerErrorReturnCode(hardCode);
    // Sending is closed before the first answer, so the handler can tell that the last outstanding
    // answer completes the operation. With an empty answer list nothing is left to wait for.
    h->doneSendingOps();
    for (size_t i = 0; i < answers.size(); ++i) {
      reqs[i]->setResult(answers[i].rc, answers[i].text, answers[i].matched, nullptr);
      // 0x67 is the LDAP tag of a modify response, matching the OP_MODIFY that Request is built
      // with.
      EXPECT_EQ(h->handleResult(0x67, *reqs[i].get()), 0);
    }
    EXPECT_EQ(h->outstanding(), 0u);
  }

  // Members are destroyed in reverse order, so the operation reference goes before the
  // connection's and the router goes last. Each test gets a new fixture, hence a router without
  // partitions.
  ProxyRouter router;
  Ldap::RefPtr<Connection> conn;
  Ldap::RefPtr<Operation> op;
};

TEST_F(Handler, ServerAnswersMergeIntoOneClientResult) {
  // The rows fix the order of precedence. A success beats an ordinary error such as 32 in either
  // order, and of two ordinary errors the later one wins, so 32 then 68 gives 68. Codes 81 and 9
  // are not hidden by a success: 81 reaches the client as 1, 9 as itself. A hard code of 52
  // overrides two successes, and a handler without requests answers 1.
  struct Case {
    std::vector<Answer> answers;
    int hard;
    int want;
    const char* wantText;  // null: not checked
  } cases[] = {
      {{{0, nullptr, nullptr}, {32, "no such", "o=sample"}}, -1, 0, ""},
      {{{32, "no such", "o=sample"}, {0, nullptr, nullptr}}, -1, 0, nullptr},
      {{{32, "first", "o=sample"}, {68, "second", "o=other"}}, -1, 68, "second"},
      {{{81, nullptr, nullptr}, {0, nullptr, nullptr}}, -1, 1, ""},
      {{{0, nullptr, nullptr}, {81, nullptr, nullptr}}, -1, 1, ""},
      {{{9, nullptr, nullptr}, {0, nullptr, nullptr}}, -1, 9, ""},
      {{{0, nullptr, nullptr}, {0, nullptr, nullptr}}, 52, 52, ""},
      {{}, -1, 1, ""},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    run(c.answers, c.hard);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].rc, c.want);
    if (c.wantText) {
      EXPECT_EQ(g_sent[0].text, c.wantText);
    }
  }
  // The table does not look at the matched DN. This run shows that it comes from the same answer
  // as the code and text, here the second one, and is not kept from the first.
  g_sent.clear();
  run({{32, "first", "o=sample"}, {68, "second", "o=other"}});
  EXPECT_EQ(g_sent.at(0).matched, "o=other");
}

TEST_F(Handler, HandlerReleasedUnusedSendsOneResultAndSignalsCompletion) {
  // Lives outside the inner scope because the handler keeps a pointer to it and signals it while
  // being released.
  Ldap::CondFlag completion;
  {
    Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
    h->setCompletionSignal(&completion);
    EXPECT_FALSE(completion.isSet());
  }
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rc, 1);
  EXPECT_EQ(g_sent[0].matched, "");
  EXPECT_TRUE(completion.isSet());
}

TEST_F(Handler, ResultAndAuditRecordGoOutOnce) {
  // audit_init_header leaves the record pending on the operation, which is why o_audit_pending can
  // later show whether it has gone out.
  audit_record* rec = nullptr;
  ASSERT_EQ(audit_init_header(conn.get(), op.get(), &rec, nullptr, 3, 0, 0), 0);
  {
    Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
    h->done(0, nullptr, nullptr);
    EXPECT_EQ(h->getStatus(), 1);
    EXPECT_EQ(op->o_audit_pending, nullptr);  // sent
    // Once done has sent 0, a second done, a direct sendResult and the release at the end of the
    // scope must all stay silent. The single entry checked below covers all three.
    h->done(32, "again", nullptr);
    h->sendResult(50, "", "");
  }
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rc, 0);
}

// The id is the server id, the connection's start time and socket, and its count of completed
// operations: 977, 12 and 7 give "srv1#977:12#7". Without a connection, NONE follows the server id
// with no separator.
TEST_F(Handler, UniqueIdNamesServerConnectionAndCount) {
  char id[] = "srv1";
  char* saved = g_serverId;
  g_serverId = id;
  conn->c_starttime = 977;
  conn->c_sb.sb_sd = 12;
  conn->c_ops_completed = 7;
  Ldap::RefPtr<ProxyOperation> withConn(new ProxyOperation(router, conn.get(), op.get()));
  Ldap::RefPtr<ProxyOperation> without(new ProxyOperation(router, nullptr, nullptr));
  EXPECT_EQ(withConn->getUniqueId(), "srv1#977:12#7");
  EXPECT_EQ(without->getUniqueId(), "srv1NONE");
  // Without a connection there are no default controls at all, not an empty list, so callers must
  // expect null.
  EXPECT_EQ(without->createDefaultControls(true), nullptr);
  // g_serverId is global and points at the local array until here, so leaving it would give later
  // tests a dangling pointer. The checks above are EXPECTs, which do not return early and skip
  // this line.
  g_serverId = saved;
}

// Each group goes to the head of the list, so the order given is reversed: X then Y before an
// existing A ends as Y, X, A.
TEST_F(Handler, GroupsArePushedInFront) {
  auto node = [](const char* dn, ConnListNode* next) {
    auto* n = static_cast<ConnListNode*>(calloc(1, sizeof(ConnListNode)));
    n->item = strdup(dn);
    n->next = next;
    return n;
  };
  conn->c_groupList = node("CN=A", nullptr);
  Ldap::RefPtr<Connection> empty(new Connection);
  char x[] = "CN=X", y[] = "CN=Y";
  char* groups[] = {x, y, nullptr};
  // Covers both a list that already has an entry and a null one. The null group array passed
  // afterwards must add nothing.
  for (Connection* c : {conn.get(), empty.get()}) {
    Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, c, nullptr));
    h->addGroups(groups);
    h->addGroups(nullptr);
  }
  auto names = [](ConnListNode* n) {
    std::vector<std::string> out;
    for (; n; n = n->next) out.push_back(static_cast<char*>(n->item));
    return out;
  };
  EXPECT_EQ(names(conn->c_groupList), (std::vector<std::string>{"CN=Y", "CN=X", "CN=A"}));
  EXPECT_EQ(names(empty->c_groupList), (std::vector<std::string>{"CN=Y", "CN=X"}));
}

// The proxied identity each kind of client gets: none for the proxy's own
// administrators and internal operations, the empty one for anonymous.
TEST_F(Handler, RequestsCarryTheClientsIdentity) {
  // The user type decides, not the DN text: CONN_USER_NEW yields the bare "dn:" although the
  // connection has a DN. The first and last rows differ only in the internal flag, and that alone
  // removes the control.
  struct Case {
    const char* dn;
    int userType;
    int internal;
    const char* want;  // null: no proxied-authorisation control
  } cases[] = {
      {"CN=USER1,O=SAMPLE", 0x1, 0, "dn:CN=USER1,O=SAMPLE"},
      {"cn=anybody", CONN_USER_NEW, 0, "dn:"},
      {"CN=ROOT", CONN_USER_PRIMARY_ADMIN, 0, nullptr},
      {"CN=LOCALADMIN", CONN_USER_ADMIN_GROUP, 0, nullptr},
      {"CN=USER1,O=SAMPLE", 0x1, 1, nullptr},
  };
  for (const Case& c : cases) {
    free(conn->c_dn);
    conn->c_dn = strdup(c.dn);
    conn->c_user_type = c.userType;
    op->o_internal = c.internal;
    Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
    LDAPControl** list = h->createDefaultControls(true);
    ASSERT_NE(list, nullptr);
    // This OID is the proxied authorization control. It is expected to be critical, so a server
    // that cannot honour it must refuse instead of acting under the proxy's own identity.
    LDAPControl** proxied = rdbm_find_control(list, "2.16.840.1.113730.3.4.18");
    if (!c.want) {
      EXPECT_EQ(proxied, nullptr) << c.dn;
    } else {
      ASSERT_NE(proxied, nullptr) << c.dn;
      EXPECT_TRUE((*proxied)->ldctl_iscritical);
      // A control value is counted bytes with no promised terminator, so the string is built from
      // pointer and length.
      std::string value((*proxied)->ldctl_value.bv_val, (*proxied)->ldctl_value.bv_len);
      EXPECT_NE(value.find(c.want), std::string::npos) << value;
    }
    EXPECT_NE(rdbm_find_control(list, "1.3.6.1.4.1.32473.1.10.21"), nullptr);
    EXPECT_NE(rdbm_find_control(list, "1.3.6.1.4.1.32473.1.10.22"), nullptr);
    LDAPControl** manage = rdbm_find_control(list, "2.16.840.1.113730.3.4.2");
    ASSERT_NE(manage, nullptr);
    EXPECT_TRUE((*manage)->ldctl_iscritical);
    // rdbm_find_control returns a position inside the null-terminated list, so the next slot being
    // null proves that this control is the last.
    EXPECT_EQ(manage[1], nullptr);  // the last one
    ldap_controls_free(list);

    // Passing false leaves out the proxied identity and the control ending in 10.21. The two group
    // controls are then added to the same list and freed along with it.
    LDAPControl** plain = h->createDefaultControls(false);
    EXPECT_EQ(rdbm_find_control(plain, "2.16.840.1.113730.3.4.18"), nullptr);
    EXPECT_EQ(rdbm_find_control(plain, "1.3.6.1.4.1.32473.1.10.21"), nullptr);
    h->addOmitGroupRiControl(plain);
    h->addModifyGroupsOnlyControl(plain);
    EXPECT_NE(rdbm_find_control(plain, "1.3.6.1.4.1.32473.1.10.26"), nullptr);
    EXPECT_NE(rdbm_find_control(plain, "1.3.6.1.4.1.32473.1.10.25"), nullptr);
    ldap_controls_free(plain);
  }
}

TEST_F(Handler, AuditControlsIdentifierIsTheRecords) {
  audit_record* rec = nullptr;
  ASSERT_EQ(audit_init_header(conn.get(), op.get(), &rec, nullptr, 3, 0, 0), 0);
  Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
  LDAPControl* audit = h->createAuditControl();
  ASSERT_NE(audit, nullptr);
  EXPECT_FALSE(audit->ldctl_iscritical);
  // Checked with ASSERT because comparing a std::string with a null char pointer in the next line
  // would be undefined.
  ASSERT_NE(rec->uniqueId, nullptr);
  EXPECT_EQ(h->getUniqueId(), rec->uniqueId);
  ldap_control_free(audit);
  // Takes the record off the operation before h is released at the end of the test, since that
  // release sends a result and a pending audit record goes out with the result.
  audit_set_pending(op.get(), nullptr);
}

TEST_F(Handler, CompletionReleasesTheHostOperationOnce) {
  // Placed ahead of op in the connection's list, so that removing op has to repair a predecessor's
  // link and not just the list head.
  Ldap::RefPtr<Operation> other(new Operation);
  conn->c_ops = other.get();
  other->o_next = op.get();
  conn->c_ops_pending = 2;
  conn->c_opsActive.set(2);
  op->o_hostCleanup = 1;
  Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
  // The constructor takes over the clean-up duty by clearing the flag, which leaves the release of
  // the operation to the handler.
  EXPECT_EQ(op->o_hostCleanup, 0);
  h->done(0, nullptr, nullptr);
  // done has already released the operation. This second call must change nothing: pending and
  // active each go from 2 to 1, not 0, and completed ends at 1.
  h->freeOperation();
  EXPECT_EQ(conn->c_ops, other.get());
  EXPECT_EQ(other->o_next, nullptr);
  EXPECT_EQ(conn->c_ops_pending, 1);
  EXPECT_EQ(conn->c_ops_completed, 1);
  EXPECT_EQ(conn->c_opsActive.get(), 1);
  // The connection holds only a raw pointer to other, whose reference is dropped at the end of
  // this test, before the fixture lets go of the connection.
  conn->c_ops = nullptr;
}

// A primary request no server of its group could take decides the client's
// result, whatever the other servers answer.
TEST_F(Handler, RefusedPrimaryRequestSetsTheHardCode) {
  // The group has no servers, so execute below cannot place the request and returns a positive
  // code.
  ServerGroup group("o=sample", 1);
  {
    Ldap::RefPtr<ProxyOperation> h(new ProxyOperation(router, conn.get(), op.get()));
    Ldap::RefPtr<Request> refused(new Request(*h.get()));
    Ldap::RefPtr<Request> other(new Request(*h.get(), false));
    // The refused request is never added to the handler. Its failure reaches the handler through
    // the group, and the success of the other, non-primary request must not hide it.
    EXPECT_GT(group.execute(nullptr, *refused.get()), 0);
    h->addLdapOperation(other.get());
    h->doneSendingOps();
    other->setResult(0, nullptr, nullptr, nullptr);
    h->handleResult(0x67, *other.get());
  }
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_GT(g_sent[0].rc, 0);
}

// A server that records what it is handed and refuses it with its code.
class Refusing : public IBackendServer {
 public:
  // A non-zero return is the refusal itself: no answer follows through handleResult. The recorded
  // targets let a test count how often the server was tried.
  int execute(LDAPOperation& op) override {
    targets.push_back(op.getTargetDn() ? op.getTargetDn() : "");
    return answer;
  }
  // Reports a connected server whatever setState was told, so a refusal never takes it out of use
  // between cases.
  BackendServerState getState(bool) override { return SERVER_CONNECTED; }
  void setState(BackendServerState) override {}
  const char* getName() const override { return "refusing"; }
  int getPort() const override { return 389; }
  const char* getServerId() override { return "refusing"; }
  void checkConnections() override {}
  void notFirstAttempt() override {}

  std::vector<std::string> targets;
  int answer = 52;
};

// What is decided before anything reaches a server: a split's base is not
// changed, a DN no partition holds fails; a server's refusal is the result.
TEST_F(Handler, CompareAndModifyRefusalsReachTheClientOnce) {
  Refusing server;
  // Both halves of the split lead to the same server, so the test does not depend on which half a
  // DN hashes to.
  ASSERT_EQ(router.createHashedPartition("O=SAMPLE", 2), 0);
  ASSERT_EQ(router.addHashedTarget("O=SAMPLE", 1, server, false), 0);
  ASSERT_EQ(router.addHashedTarget("O=SAMPLE", 2, server, false), 0);
  ASSERT_EQ(router.createHashedPartition("O=ONE", 1), 0);
  ASSERT_EQ(router.addHashedTarget("O=ONE", 1, server, false), 0);
  // The last column counts requests that reached the server. The base of the two-way split is
  // refused with 53 and nothing sent, while O=ONE, which has a single target, lets its base
  // through and gets the server's 52. A DN outside the partitions gives 1 for both operations.
  struct Case {
    bool modify;
    const char* dn;
    int want;
    size_t sent;
  } cases[] = {
      {true, "O=SAMPLE", 53, 0},        {true, "O=ELSEWHERE", 1, 0},  {false, "CN=X,O=ELSEWHERE", 1, 0},
      {true, "CN=X,O=SAMPLE", 52, 1},   {false, "CN=X,O=SAMPLE", 52, 1}, {true, "O=ONE", 52, 1},
  };
  char sn[] = "sn";
  ldapmod mod{};
  mod.mod_op = 2;
  mod.mod_type = sn;
  for (const Case& c : cases) {
    g_sent.clear();
    server.targets.clear();
    int rc;
    // The handler is gone before the checks below, so a second result sent on its release would be
    // counted.
    if (c.modify) {
      Ldap::RefPtr<ProxyModify> h(new ProxyModify(router, conn.get(), op.get()));
      rc = h->doModify(c.dn, &mod);
    } else {
      Ldap::RefPtr<ProxyCompare> h(new ProxyCompare(router, conn.get(), op.get()));
      rc = h->doCompare(c.dn, "sn", "v");
    }
    EXPECT_EQ(rc, c.want) << c.dn;
    ASSERT_EQ(g_sent.size(), 1u) << c.dn;
    EXPECT_EQ(g_sent[0].rc, c.want) << c.dn;
    EXPECT_EQ(server.targets.size(), c.sent) << c.dn;
  }
}

// A server that keeps what it is handed, for the test to answer later.
class Keeping : public Refusing {
 public:
  explicit Keeping(const char* name) : name_(name) { answer = 0; }
  int execute(LDAPOperation& op) override {
    // The reference keeps the request alive after execute returns, until the test answers it or
    // clears the list. As this replaces the base's execute, targets stays empty here.
    kept.emplace_back(&op);
    return 0;
  }
  const char* getName() const override { return name_; }
  const char* getServerId() override { return name_; }
  std::vector<Ldap::RefPtr<LDAPOperation>> kept;

 private:
  const char* name_;
};

bool carries(LDAPOperation& op, const char* oid) { return rdbm_find_control(op.getControls(), oid) != nullptr; }

// The result must be on the request before the callback runs, because the handler reads it from
// there. The callback may send follow-up requests at once, so kept lists can grow during this
// call.
void answer(LDAPOperation& op, int rc) {
  op.setResult(rc, nullptr, nullptr, nullptr);
  op.getCreatorCallback().handleResult(0x6b, op);
}

// The entry delete goes to its holder alone, with group references left
// to the proxy; after it, each server gets one groups-only delete.
TEST_F(Handler, DeleteCleansUpGroupReferencesOncePerServer) {
  // A holds O=SAMPLE, and C holds both OU=GROUPS,O=SAMPLE and O=OTHER. The deleted entry is A's
  // alone, while C appears in two partitions, so asking once per partition would reach it twice.
  Keeping a("A"), c("C");
  ASSERT_EQ(router.createHashedPartition("O=SAMPLE", 1), 0);
  ASSERT_EQ(router.addHashedTarget("O=SAMPLE", 1, a, false), 0);
  ASSERT_EQ(router.createHashedPartition("OU=GROUPS,O=SAMPLE", 1), 0);
  ASSERT_EQ(router.addHashedTarget("OU=GROUPS,O=SAMPLE", 1, c, false), 0);
  ASSERT_EQ(router.createHashedPartition("O=OTHER", 1), 0);
  ASSERT_EQ(router.addHashedTarget("O=OTHER", 1, c, false), 0);
  {
    Ldap::RefPtr<ProxyDelete> h(new ProxyDelete(router, conn.get(), op.get()));
    EXPECT_EQ(h->doDelete("CN=LEAF,O=SAMPLE"), 0);
    ASSERT_EQ(a.kept.size(), 1u);
    EXPECT_TRUE(c.kept.empty());
    // Refers to the request and not to the vector slot, so it stays valid when answering it makes
    // a.kept grow.
    LDAPOperation& entry = *a.kept[0].get();
    EXPECT_TRUE(entry.isPrimary());
    EXPECT_TRUE(carries(entry, "1.3.6.1.4.1.32473.1.10.26"));
    EXPECT_FALSE(carries(entry, "1.3.6.1.4.1.32473.1.10.25"));
    answer(entry, 0);
    EXPECT_TRUE(g_sent.empty());  // not before the clean-up is answered
    ASSERT_EQ(a.kept.size(), 2u);
    ASSERT_EQ(c.kept.size(), 1u);  // in two partitions, asked once
    for (LDAPOperation* clean : {a.kept[1].get(), c.kept[0].get()}) {
      EXPECT_FALSE(clean->isPrimary());
      EXPECT_STREQ(clean->getTargetDn(), "CN=LEAF,O=SAMPLE");
      EXPECT_TRUE(carries(*clean, "1.3.6.1.4.1.32473.1.10.25"));
      EXPECT_FALSE(carries(*clean, "2.16.840.1.113730.3.4.18"));  // the proxy's own identity
    }
    // Clean-up failures do not touch the client's result: the entry delete answered 0, and 0 is
    // sent despite 50 and 81 here.
    answer(*a.kept[1].get(), 50);
    answer(*c.kept[0].get(), 81);
    EXPECT_EQ(h->getState(), ProxyDelete::DELETE_DONE);
  }
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rc, 0);

  // A missing entry: its 32, and no clean-up.
  g_sent.clear();
  a.kept.clear();
  c.kept.clear();
  {
    Ldap::RefPtr<ProxyDelete> h(new ProxyDelete(router, conn.get(), op.get()));
    h->doDelete("CN=GONE,O=SAMPLE");
    ASSERT_EQ(a.kept.size(), 1u);
    answer(*a.kept[0].get(), 32);
  }
  // Still one: 32 on the entry delete ends the operation, so the second step never starts.
  EXPECT_EQ(a.kept.size(), 1u);
  EXPECT_TRUE(c.kept.empty());
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rc, 32);
}

// A rename stays within its server group and its partition base stays put;
// a refusal is decided before anything is sent. Within a group it goes in
// two steps like a delete.
TEST_F(Handler, RenameRefusalsAndTheTwoSteps) {
  Keeping a("A"), c("C");
  ASSERT_EQ(router.createHashedPartition("O=SAMPLE", 1), 0);
  ASSERT_EQ(router.addHashedTarget("O=SAMPLE", 1, a, false), 0);
  ASSERT_EQ(router.createHashedPartition("O=OTHER", 1), 0);
  ASSERT_EQ(router.addHashedTarget("O=OTHER", 1, c, false), 0);
  // Renaming a partition base gives 53. A new superior in another group, or in no partition, gives
  // 71. A new RDN with two components gives 34, and a DN that cannot be parsed gives 1.
  struct Case {
    const char* dn;
    const char* rdn;
    const char* superior;
    int want;
  } cases[] = {
      {"o=sample", "o=renamed", nullptr, 53},
      {"cn=x,o=sample", "cn=y", "o=other", 71},
      {"cn=x,o=sample", "cn=y", "o=nowhere", 71},
      {"cn=x,o=sample", "cn=y,ou=z", nullptr, 34},
      {"not a dn", "cn=y", nullptr, 1},
  };
  for (const Case& k : cases) {
    g_sent.clear();
    {
      Ldap::RefPtr<ProxyModRdn> h(new ProxyModRdn(router, conn.get(), op.get()));
      EXPECT_EQ(h->doModRdn(k.dn, k.rdn, k.superior), k.want) << k.dn << " " << k.rdn;
    }
    ASSERT_EQ(g_sent.size(), 1u) << k.dn;
    EXPECT_EQ(g_sent[0].rc, k.want) << k.dn;
    EXPECT_TRUE(a.kept.empty() && c.kept.empty()) << k.dn;
  }
  g_sent.clear();
  {
    Ldap::RefPtr<ProxyModRdn> h(new ProxyModRdn(router, conn.get(), op.get()));
    EXPECT_EQ(h->doModRdn("cn=x,o=sample", "cn=y", nullptr), 0);
    ASSERT_EQ(a.kept.size(), 1u);
    EXPECT_TRUE(carries(*a.kept[0].get(), "1.3.6.1.4.1.32473.1.10.26"));
    answer(*a.kept[0].get(), 0);
    ASSERT_EQ(a.kept.size(), 2u);
    // C holds no part of O=SAMPLE but is asked too, since a group on any server may refer to the
    // renamed entry. Its 32 below leaves the client's 0 unchanged.
    ASSERT_EQ(c.kept.size(), 1u);
    EXPECT_TRUE(carries(*c.kept[0].get(), "1.3.6.1.4.1.32473.1.10.25"));
    answer(*a.kept[1].get(), 0);
    answer(*c.kept[0].get(), 32);
    EXPECT_EQ(h->getState(), ProxyModRdn::MODRDN_DONE);
  }
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rc, 0);
}

// A subtree search over two partitions: each server searched once, and a
// limit one of them ran into is the client's result in either order.
TEST_F(Handler, SearchFansOutAndKeepsALimitResult) {
  Keeping a("A"), c("C");
  ASSERT_EQ(router.createHashedPartition("O=SAMPLE", 1), 0);
  ASSERT_EQ(router.addHashedTarget("O=SAMPLE", 1, a, false), 0);
  ASSERT_EQ(router.createHashedPartition("OU=GROUPS,O=SAMPLE", 1), 0);
  ASSERT_EQ(router.addHashedTarget("OU=GROUPS,O=SAMPLE", 1, c, false), 0);
  for (bool limitFirst : {true, false}) {
    g_sent.clear();
    a.kept.clear();
    c.kept.clear();
    {
      Ldap::RefPtr<ProxySearch> h(new ProxySearch(router, conn.get(), op.get()));
      EXPECT_EQ(h->doSearch("O=SAMPLE", 2, "(objectclass=*)", nullptr, false, nullptr, 0, 0, 0), 0);
      ASSERT_EQ(a.kept.size(), 1u);
      ASSERT_EQ(c.kept.size(), 1u);
      // 4 is the size limit code. In the general merge a success replaces an ordinary error, so
      // the search has to keep this one specially, whichever server answers first.
      answer(*(limitFirst ? a : c).kept[0].get(), 4);
      answer(*(limitFirst ? c : a).kept[0].get(), 0);
    }
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].rc, 4) << limitFirst;
  }
  // Scope 3 lies outside base, one level and subtree (0 to 2) and fails with 1, as does a base no
  // partition holds. Asking for orv-allgroups is refused with 53 at scopes 1 and 2, whatever the
  // attribute's case.
  struct Case {
    const char* base;
    int scope;
    const char* attr;
    int want;
  } refused[] = {{"O=SAMPLE", 3, nullptr, 1},
                 {"O=ELSEWHERE", 2, nullptr, 1},
                 {"O=SAMPLE", 1, "orv-allgroups", 53},
                 {"O=SAMPLE", 2, "ORV-ALLGROUPS", 53}};
  for (const Case& k : refused) {
    g_sent.clear();
    a.kept.clear();
    c.kept.clear();
    char* attrs[] = {const_cast<char*>(k.attr), nullptr};
    {
      Ldap::RefPtr<ProxySearch> h(new ProxySearch(router, conn.get(), op.get()));
      // A row without an attribute passes a null list, not an array whose first element is null.
      EXPECT_EQ(h->doSearch(k.base, k.scope, "(objectclass=*)", k.attr ? attrs : nullptr, false, nullptr, 0, 0, 0),
                k.want);
    }
    ASSERT_EQ(g_sent.size(), 1u) << k.base;
    EXPECT_EQ(g_sent[0].rc, k.want) << k.base << " " << k.scope;
    EXPECT_TRUE(a.kept.empty() && c.kept.empty()) << k.base;
  }
}

}  // namespace
