// Client transactions on the host: updates kept until the end, applied in
// order with one commit, rolled back on request, on close and past the
// limits, with the plug-in answering the start and end requests.
#include "platform/host/include/txn_flow.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "client/include/ldap_controls.h"
#include "client/include/ldap_dircontrols.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "platform/host/include/host_operation.h"
#include "txn/include/tran_api.h"
#include "txn/include/tran_extop.h"

namespace {

_Backend* g_be = nullptr;

// The calls of the test back end's commit (-105), rollback (-106) and
// transaction-replication (-107) hooks.
struct Hooks {
  int commits = -1, rollbacks = -1, recorded = -1;
};

// ---- A client ----
struct Sent {
  int rc;
  std::string text;
};
// The connection's results (in c_sender_data), one per operation.
int recordResult(Connection* c, Operation* op, int rc, const char*, const char* text, char**) {
  if (op && !slapi_claim_final_result(op)) return 0;
  static_cast<std::vector<Sent>*>(c->c_sender_data)->push_back({rc, text ? text : ""});
  return 0;
}

time_t g_now = 1766800000;
time_t testClock() { return g_now; }

// One request: its operation and block.
struct Request {
  Request(Connection& c, int tag) : op(new Operation()), pb(slapi_pblock_new()) {
    op->o_tag = tag;
    slapi_pblock_set(pb, SLAPI_BACKEND, g_be);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c);
    slapi_pblock_set(pb, SLAPI_OPERATION, op.get());
  }
  ~Request() {
    char* oid = nullptr;
    struct berval* v = nullptr;
    if (slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &oid) == 0) free(oid);
    if (slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &v) == 0) ber_bvfree(v);
    if (ctrl) ldap_control_free(ctrl);
    if (e) entry_free(e);
    slapi_pblock_destroy(pb);
  }
  Ldap::RefPtr<Operation> op;
  slapi_pblock* pb;
  LDAPControl* ctrl = nullptr;
  LDAPControl* ctrls[2] = {nullptr, nullptr};
  struct berval bv {};
  std::string value;
  std::string dn;
  entry* e = nullptr;
};

// The DNs below the suffix, by an internal search.
std::vector<std::string> stored() {
  slapi_pblock* r = slapi_search_internal("o=txn", 1, "(objectclass=*)", nullptr, nullptr, 0);
  entry** es = nullptr;
  slapi_pblock_get(r, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  std::vector<std::string> out;
  for (entry** e = es; e && *e; ++e) out.emplace_back((*e)->e_ndn);
  slapi_free_search_results_internal(r);
  slapi_pblock_destroy(r);
  std::sort(out.begin(), out.end());
  return out;
}

// One client connection and its requests, which live until it closes (a
// kept update's request lives on until the transaction ends).
struct Client {
  Client(int id, int port) {
    conn.c_connid = id;
    conn.c_client_ip = strdup("192.0.2.7");
    conn.c_client_port = port;
    conn.c_send_ldap_result = recordResult;
    conn.c_sender_data = &sent;
  }
  ~Client() { close(); }
  void close() {
    txn_flow_connection_closed(&conn);
    requests.clear();
  }

  // The start request as the host runs it; the transaction identifier.
  std::string start() {
    Request r(conn, OP_TAG_EXTENDED);
    slapi_pblock_set(r.pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(TRAN_START_OID));
    slapi_pblock_set(r.pb, SLAPI_EXT_OP_REQ_VALUE, nullptr);
    int rc = txn_flow_extended(&conn, r.op.get(), r.pb, tranOps(r.pb));
    EXPECT_EQ(rc, 0);
    return conn.c_txn_id ? conn.c_txn_id : "";
  }
  // An update through the host's call, with or without the control: 0
  // when it was applied or kept (kept ones are not in the store yet).
  int update(int slot, const std::string& dn, const char* controlId = nullptr) {
    int tag = slot == SLAPI_PLUGIN_DB_ADD_FN ? OP_TAG_ADD : slot == SLAPI_PLUGIN_DB_DELETE_FN ? OP_TAG_DELETE
                                                                                            : OP_TAG_MODIFY;
    auto r = std::make_unique<Request>(conn, tag);
    r->dn = dn;
    slapi_pblock_set(r->pb, SLAPI_TARGET_DN, const_cast<char*>(r->dn.c_str()));
    if (tag == OP_TAG_ADD) {
      size_t eq = dn.find('='), comma = dn.find(',');
      std::string text = "dn: " + dn + "\nobjectclass: top\nobjectclass: organizationalUnit\n" + dn.substr(0, eq) +
                         ": " + dn.substr(eq + 1, comma - eq - 1) + "\n";
      r->e = str2entry(text.c_str(), 1, 0);
      slapi_pblock_set(r->pb, SLAPI_ADD_ENTRY, r->e);
    }
    if (controlId) {
      r->ctrl = ldap_create_transaction_control(controlId);
      r->ctrls[0] = r->ctrl;
      slapi_pblock_set(r->pb, SLAPI_REQCONTROLS, r->ctrls);
    }
    slapi_pblock* pb = r->pb;
    requests.push_back(std::move(r));
    return slapi_call_backend(g_be, slot, pb);
  }
  // The end request; what the host goes on with.
  int end(bool commit, const std::string& id, std::string* answer = nullptr) {
    Request r(conn, OP_TAG_EXTENDED);
    r.value = std::string(1, commit ? '\x01' : '\x00') + id;
    r.bv.bv_len = static_cast<ber_len_t>(r.value.size());
    r.bv.bv_val = r.value.data();
    slapi_pblock_set(r.pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(TRAN_END_OID));
    slapi_pblock_set(r.pb, SLAPI_EXT_OP_REQ_VALUE, &r.bv);
    int rc = txn_flow_extended(&conn, r.op.get(), r.pb, tranOps(r.pb));
    struct berval* v = nullptr;
    if (answer && slapi_pblock_get(r.pb, SLAPI_EXT_OP_RET_VALUE, &v) == 0 && v)
      *answer = std::string(v->bv_val, v->bv_len);
    return rc;
  }
  Connection conn;
  std::vector<std::unique_ptr<Request>> requests;
  std::vector<Sent> sent;
};

using Dns = std::vector<std::string>;

class TxnFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(txn_flow_init(), 0);
    txn_flow_set_clock(testClock);
    tran_api_set_maxop(5);
    tran_api_set_tlimit(300);
    t_ = testbe_attach(WEV_TESTBE_PATH, {"o=txn"});
    ASSERT_NE(t_.be, nullptr);
    counts_ = reinterpret_cast<void (*)(_Backend*, int*, int*, int*)>(
        dlsym(t_.plugin->plg_handle, "testbe_tran_counts"));
    ASSERT_NE(counts_, nullptr);
    g_be = t_.be;
    ASSERT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "o=txn"), 0);
    sent_.clear();
  }
  void TearDown() override {
    client_.close();
    txn_flow_set_clock(nullptr);
    testbe_detach(t_);
  }
  std::string start() { return client_.start(); }
  int update(int slot, const std::string& dn, const char* controlId = nullptr) {
    return client_.update(slot, dn, controlId);
  }
  int end(bool commit, const std::string& id, std::string* answer = nullptr) {
    return client_.end(commit, id, answer);
  }
  // The end is refused with rc, nothing stored, and no transaction left.
  void expectEndRefused(const std::string& id, int rc) {
    sent_.clear();
    EXPECT_EQ(end(true, id), -1);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].rc, rc);
    EXPECT_EQ(stored(), Dns{});
    expectNoTransaction();
  }
  void expectNoTransaction() {
    EXPECT_EQ(conn_.c_in_txn, 0);
    EXPECT_EQ(conn_.c_txn_id, nullptr);
    EXPECT_EQ(txn_flow_count(), 0);
    EXPECT_EQ(tran_api_delete_transaction(conn_.c_connid), 0);
  }

  Hooks hooks() {
    Hooks h;
    counts_(t_.be, &h.commits, &h.rollbacks, &h.recorded);
    return h;
  }

  TestBackend t_;
  void (*counts_)(_Backend*, int*, int*, int*) = nullptr;
  Client client_{7, 389};
  Connection& conn_ = client_.conn;
  std::vector<Sent>& sent_ = client_.sent;
};

TEST_F(TxnFlow, CommitAppliesTheKeptUpdatesInOrderWithOneCommit) {
  std::string id = start();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(txn_flow_count(), 1);
  // In order: the delete needs the add before it.
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_DELETE_FN, "OU=A,O=TXN"), 0);  // the control is optional
  // Answered, but nothing applied yet.
  ASSERT_EQ(sent_.size(), 3u);
  for (const Sent& s : sent_) EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(stored(), Dns{});

  std::string answer;
  EXPECT_EQ(end(true, id, &answer), 0);
  EXPECT_EQ(answer, id);
  EXPECT_EQ(stored(), Dns{"OU=B,O=TXN"});
  EXPECT_EQ(hooks().commits, 1);
  EXPECT_EQ(hooks().recorded, 3);
  EXPECT_EQ(hooks().rollbacks, 0);
  EXPECT_EQ(sent_.size(), 3u);  // the applied updates did not answer twice
  EXPECT_EQ(conn_.c_txn_result, 0);
  EXPECT_EQ(tran_api_get_completed() > 0, true);
  expectNoTransaction();
  // Outside a transaction updates run at once.
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=c,o=txn"), 0);
  EXPECT_EQ(stored(), (Dns{"OU=B,O=TXN", "OU=C,O=TXN"}));
}

TEST_F(TxnFlow, RollbackAppliesNothing) {
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 0);
  std::string answer;
  EXPECT_EQ(end(false, id, &answer), 0);
  EXPECT_EQ(answer, id);
  EXPECT_EQ(stored(), Dns{});
  EXPECT_EQ(hooks().commits, 0);
  EXPECT_EQ(hooks().rollbacks, 1);
  expectNoTransaction();
  // A new transaction can start on the connection.
  EXPECT_FALSE(start().empty());
}

TEST_F(TxnFlow, ClosingTheConnectionRollsBack) {
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  txn_flow_connection_closed(&conn_);
  EXPECT_EQ(stored(), Dns{});
  EXPECT_EQ(hooks().rollbacks, 1);
  expectNoTransaction();
}

TEST_F(TxnFlow, TooManyOperationsRollBackAndTellTheClient) {
  tran_api_set_maxop(2);
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=c,o=txn", id.c_str()), 11);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].rc, 11);
  EXPECT_EQ(sent_[2].text, "The transaction exceeded its limit of 2 operations and was rolled back");
  EXPECT_EQ(stored(), Dns{});
  EXPECT_EQ(hooks().rollbacks, 1);
  EXPECT_EQ(conn_.c_txn_result, 11);
  expectNoTransaction();
  // Its end finds nothing to commit and says so.
  expectEndRefused(id, 53);
}

TEST_F(TxnFlow, TimeLimitRollsBackAtTheNextRequest) {
  tran_api_set_tlimit(60);
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  g_now += 61;
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 3);
  EXPECT_EQ(sent_.back().text, "The transaction exceeded its time limit of 60 seconds and was rolled back");
  EXPECT_EQ(hooks().rollbacks, 1);
  expectNoTransaction();
  // At the end: the commit is refused with the same result.
  id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=c,o=txn", id.c_str()), 0);
  g_now += 61;
  expectEndRefused(id, 3);
}

TEST_F(TxnFlow, IdleAndShutdownRollbacksTellTheClientLater) {
  tran_api_set_tlimit(60);
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(txn_flow_expire(g_now + 30), 0);
  EXPECT_EQ(txn_flow_expire(g_now + 61), 1);
  EXPECT_EQ(hooks().rollbacks, 1);
  EXPECT_EQ(txn_flow_count(), 0);
  // Its table entry is gone at once: the slot is free for others.
  Connection other;
  other.c_connid = conn_.c_connid;
  EXPECT_EQ(tran_api_create_transaction(&other), 0);
  tran_api_delete_transaction(other.c_connid);
  expectEndRefused(id, 3);
  // At shutdown every open one goes, whatever its age.
  id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 0);
  EXPECT_EQ(txn_flow_shutdown(), 1);
  EXPECT_EQ(hooks().rollbacks, 2);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=c,o=txn", id.c_str()), 80);
  EXPECT_EQ(sent_.back().text, "The server is shutting down; the transaction was rolled back");
  EXPECT_EQ(stored(), Dns{});
  expectNoTransaction();
}

TEST_F(TxnFlow, AFailingUpdateRollsTheTransactionBackAndTellsTheClient) {
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);  // exists by then
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=c,o=txn", id.c_str()), 0);
  sent_.clear();
  EXPECT_EQ(end(true, id), -1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].rc, 68);
  EXPECT_EQ(sent_[0].text, "The transaction was rolled back: update 2 of 3 failed with result 68");
  EXPECT_EQ(hooks().commits, 0);
  EXPECT_EQ(hooks().recorded, 0);
  EXPECT_EQ(hooks().rollbacks, 1);
  // The third was never applied (undoing the first is the back end's
  // rollback; this one keeps nothing in a transaction of its own).
  EXPECT_EQ(stored(), Dns{"OU=A,O=TXN"});
  expectNoTransaction();
}

TEST_F(TxnFlow, ACommitFailureRecordedAsTextReachesTheClient) {
  t_.be->be_tran_commit = [](_Backend*, Connection*) {
    tran_api_set_err("tran_fr_commit: Database commit failed! be type rdbm , be suffix[0]  o=x, DBX rc = -1");
    return 0;
  };
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  sent_.clear();
  EXPECT_EQ(end(true, id), -1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].rc, 80);
  EXPECT_EQ(sent_[0].text.rfind("tran_fr_commit: Database commit failed!", 0), 0u);
  expectNoTransaction();
}

TEST_F(TxnFlow, ForeignIdentifiersAreRefused) {
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", "17668000001.2.3.4389"), 53);
  EXPECT_EQ(sent_.back().text, "The transaction control does not name this connection's transaction");
  EXPECT_EQ(end(true, "17668000001.2.3.4389"), -1);
  EXPECT_EQ(sent_.back().rc, 53);
  // The transaction is still open and the refused update was not kept.
  EXPECT_EQ(conn_.c_in_txn, 1);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 0);
  EXPECT_EQ(end(true, id), 0);
  EXPECT_EQ(stored(), Dns{"OU=B,O=TXN"});
}

TEST_F(TxnFlow, AControlWithoutATransactionIsRefused) {
  Request r(conn_, OP_TAG_ADD);
  LDAPControl* ctrl = ldap_create_transaction_control("17668000001.2.3.4389");
  LDAPControl* ctrls[] = {ctrl, nullptr};
  slapi_pblock_set(r.pb, SLAPI_REQCONTROLS, ctrls);
  EXPECT_EQ(txn_flow_update(g_be, &conn_, r.op.get(), r.pb, SLAPI_PLUGIN_DB_ADD_FN), 53);
  EXPECT_EQ(sent_.back().text, "No transaction is open on this connection");
  ldap_control_free(ctrl);
  // Nor is an end accepted for a transaction that is not open.
  EXPECT_EQ(end(true, "x"), -1);
  EXPECT_EQ(sent_.back().rc, 53);
  EXPECT_EQ(stored(), Dns{});
}

TEST_F(TxnFlow, ConnectionsEndTheirTransactionsSideBySide) {
  constexpr int kThreads = 8, kRounds = 10, kUpdates = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      Client c(100 + t, 1000 + t);
      for (int round = 0; round < kRounds; ++round) {
        std::string id = c.start();
        for (int k = 0; k < kUpdates; ++k) {
          std::string dn = "ou=t" + std::to_string(t) + "r" + std::to_string(round) + "u" + std::to_string(k) + ",o=txn";
          EXPECT_EQ(c.update(SLAPI_PLUGIN_DB_ADD_FN, dn, id.c_str()), 0);
        }
        EXPECT_EQ(c.end(round % 2 == 0, id), 0);
        EXPECT_EQ(c.conn.c_in_txn, 0);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(stored().size(), static_cast<size_t>(kThreads * kRounds / 2 * kUpdates));
  EXPECT_EQ(hooks().commits, kThreads * kRounds / 2);
  EXPECT_EQ(hooks().rollbacks, kThreads * kRounds / 2);
  EXPECT_EQ(hooks().recorded, kThreads * kRounds / 2 * kUpdates);
  EXPECT_EQ(txn_flow_count(), 0);
}

TEST_F(TxnFlow, PostOperationPluginsFollowOnlyAppliedUpdates) {
  TestbePostopCounts counts = testbe_insert_postop(WEV_TESTBE_PATH, t_.be);
  ASSERT_NE(counts, nullptr);
  int adds0, dels0, adds, dels;
  counts(&adds0, &dels0);
  // Kept and rolled back: nothing to follow.
  std::string id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(end(false, id), 0);
  counts(&adds, &dels);
  EXPECT_EQ(adds, adds0);
  // Committed: each applied update once, the failed one not at all.
  id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=b,o=txn", id.c_str()), 0);
  EXPECT_EQ(end(true, id), 0);
  counts(&adds, &dels);
  EXPECT_EQ(adds - adds0, 2);
  id = start();
  EXPECT_EQ(update(SLAPI_PLUGIN_DB_ADD_FN, "ou=a,o=txn", id.c_str()), 0);  // exists
  EXPECT_EQ(end(true, id), -1);
  counts(&adds, &dels);
  EXPECT_EQ(adds - adds0, 2);
}

}  // namespace
