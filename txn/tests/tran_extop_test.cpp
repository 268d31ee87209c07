// The start and end operations of the plug-in on real parameter blocks and
// connection records: registration, the connection's transaction state,
// the table limit, duplicates and the echo of the end request.
#include "txn/include/tran_extop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "txn/include/tran_api.h"

namespace {

struct Sent {
  Connection* conn;
  int rc;
  std::string text;
};
std::vector<Sent> g_sent;

// A client's result sender, keeping the one-result rule.
int recordResult(Connection* c, Operation* op, int rc, const char*, const char* text, char**) {
  if (op && !slapi_claim_final_result(op)) return 0;
  g_sent.push_back({c, rc, text ? text : ""});
  return 0;
}

// One client connection with its requests.
struct Client {
  explicit Client(int id, const char* ip = "192.0.2.7", int port = 389) {
    conn.c_connid = id;
    conn.c_client_ip = strdup(ip);
    conn.c_client_port = port;
    conn.c_send_ldap_result = recordResult;
  }
  ~Client() { tran_api_delete_transaction(conn.c_connid); }
  Connection conn;
};

// One extended request: its block and what the plug-in answered.
struct Request {
  Request(Client& c, const char* oid, const std::string* value = nullptr) {
    op.reset(new Operation());
    pb = slapi_pblock_new();
    if (value) {
      bv.bv_len = static_cast<ber_len_t>(value->size());
      bv.bv_val = const_cast<char*>(value->data());
    }
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, value ? &bv : nullptr);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, op.get());
  }
  ~Request() {
    free(retOid());
    ber_bvfree(retValue());
    slapi_pblock_destroy(pb);
  }
  int run() { return tranOps(pb); }
  char* retOid() {
    char* v = nullptr;
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &v);
    return v;
  }
  struct berval* retValue() {
    struct berval* v = nullptr;
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &v);
    return v;
  }
  std::string value() {
    struct berval* v = retValue();
    return v ? std::string(v->bv_val, v->bv_len) : std::string("<none>");
  }
  int result166() {
    int v = -99;
    slapi_pblock_get(pb, SLAPI_EXT_OP_RESULT, &v);
    return v;
  }
  Ldap::RefPtr<Operation> op;
  slapi_pblock* pb;
  struct berval bv {};
};

class TranExtOp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tran_api_system_init(), 0);
    tran_api_set_maxnum(20);
    g_sent.clear();
  }
  void TearDown() override { tran_api_set_maxnum(20); }
};

TEST_F(TranExtOp, InitialisationTakesExactlyTheTwoIdentifiers) {
  struct Case {
    std::vector<const char*> args;
    int rc;
  } cases[] = {
      {{TRAN_START_OID, TRAN_END_OID}, 0},
      {{TRAN_END_OID, TRAN_START_OID}, 0},
      {{TRAN_START_OID, TRAN_START_OID}, 0},
      {{TRAN_START_OID}, -1},
      {{TRAN_START_OID, TRAN_END_OID, TRAN_END_OID}, -1},
      {{TRAN_START_OID, "1.3.6.1.4.1.4203.1.11.3"}, -1},
  };
  for (const Case& k : cases) {
    slapi_pblock* pb = slapi_pblock_new();
    int argc = static_cast<int>(k.args.size());
    std::vector<char*> argv;
    for (const char* a : k.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    slapi_pblock_set(pb, SLAPI_PLUGIN_ARGC, &argc);
    slapi_pblock_set(pb, SLAPI_PLUGIN_ARGV, argv.data());
    EXPECT_EQ(tranExtOpInit(pb), k.rc) << argc;
    void* fn = nullptr;
    char** oids = nullptr;
    int gotFn = slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_FN, &fn);
    int gotOids = slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids);
    if (k.rc == 0) {
      EXPECT_EQ(fn, reinterpret_cast<void*>(&tranOps));
      ASSERT_EQ(gotOids, 0);
      EXPECT_STREQ(oids[0], k.args[0]);
      EXPECT_STREQ(oids[1], k.args[1]);
      EXPECT_EQ(oids[2], nullptr);
      for (char** o = oids; *o; ++o) free(*o);
      free(oids);
      // The updates may carry the transaction control as critical.
      EXPECT_EQ(slapi_get_supported_control_mask(TRAN_CONTROL_OID) & 120, 120);
    } else {
      EXPECT_NE(gotFn, 0);
      EXPECT_NE(gotOids, 0);
    }
    slapi_pblock_destroy(pb);
  }
}

TEST_F(TranExtOp, OtherRequestsAreNotHandled) {
  Client c(1);
  Request other(c, "1.3.6.1.4.1.4203.1.11.3");
  EXPECT_EQ(other.run(), -2);
  slapi_pblock* empty = slapi_pblock_new();
  EXPECT_EQ(tranOps(empty), 1);
  slapi_pblock_destroy(empty);
}

TEST_F(TranExtOp, StartAnswersWithTheNewIdentifier) {
  Client c(11, "198.51.100.4", 50123);
  Request start(c, TRAN_START_OID);
  ASSERT_EQ(start.run(), 0);
  EXPECT_STREQ(start.retOid(), TRAN_START_OID);
  ASSERT_NE(c.conn.c_txn_id, nullptr);
  EXPECT_EQ(start.value(), c.conn.c_txn_id);
  EXPECT_EQ(std::string(c.conn.c_txn_id).find("198.51.100.450123"), std::string(c.conn.c_txn_id).size() - 17);
  EXPECT_EQ(c.conn.c_in_txn, 1);
  EXPECT_EQ(c.conn.c_txn_result, 0);
  EXPECT_TRUE(g_sent.empty());

  // A second start is refused; only the connection's result changes.
  std::string id = c.conn.c_txn_id;
  Request again(c, TRAN_START_OID);
  EXPECT_EQ(again.run(), 53);
  EXPECT_EQ(again.value(), "<none>");
  EXPECT_EQ(c.conn.c_txn_id, id);
  EXPECT_EQ(c.conn.c_in_txn, 1);
  EXPECT_EQ(c.conn.c_txn_result, 53);
  EXPECT_STREQ(tran_api_system_err(), "Multiple StartTransactions issued before EndTransaction is done!\n");
  // The entry is still there: the same identifier is a duplicate.
  Client twin(11);
  Request dup(twin, TRAN_START_OID);
  EXPECT_EQ(dup.run(), -1);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].rc, 68);
  EXPECT_EQ(g_sent[0].text.rfind("Duplicate StartTransactions with ", 0), 0u);
  EXPECT_EQ(g_sent[0].text.substr(g_sent[0].text.size() - 7), " issued");
  EXPECT_EQ(dup.result166(), 68);
  EXPECT_EQ(twin.conn.c_txn_id, nullptr);
  EXPECT_EQ(twin.conn.c_in_txn, 0);
}

TEST_F(TranExtOp, StartPastTheLimitIsRefusedAndLeavesNoTransaction) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 21; ++i) clients.push_back(std::make_unique<Client>(100 + i, "10.0.0.1", 1000 + i));
  for (int i = 0; i < 20; ++i) {
    Request start(*clients[i], TRAN_START_OID);
    ASSERT_EQ(start.run(), 0) << i;
  }
  Client& last = *clients[20];
  {
    Request start(last, TRAN_START_OID);
    EXPECT_EQ(start.run(), -1);
    EXPECT_EQ(start.result166(), 4);
    EXPECT_EQ(start.value(), "<none>");
  }
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].conn, &last.conn);
  EXPECT_EQ(g_sent[0].rc, 4);
  EXPECT_EQ(g_sent[0].text, "The number of transaction exceeds limit\n");
  EXPECT_EQ(last.conn.c_txn_id, nullptr);
  EXPECT_EQ(last.conn.c_in_txn, 0);
  // Once another transaction has ended there is room again.
  EXPECT_EQ(tran_api_delete_transaction(clients[3]->conn.c_connid), 0);
  Request retry(last, TRAN_START_OID);
  EXPECT_EQ(retry.run(), 0);
  EXPECT_EQ(last.conn.c_in_txn, 1);
}

TEST_F(TranExtOp, EndEchoesTheIdentifierInEveryState) {
  Client fresh(21);
  Client started(22);
  Request start(started, TRAN_START_OID);
  ASSERT_EQ(start.run(), 0);
  std::string id = started.conn.c_txn_id;
  for (Client* c : {&fresh, &started}) {
    for (const std::string& value : {std::string("\x01" "abc", 4), std::string("\x00" "abc", 4)}) {
      Request end(*c, TRAN_END_OID, &value);
      EXPECT_EQ(end.run(), 0);
      EXPECT_STREQ(end.retOid(), TRAN_END_OID);
      EXPECT_EQ(end.value(), "abc");
    }
  }
  // The end changes nothing of the connection.
  EXPECT_EQ(started.conn.c_txn_id, id);
  EXPECT_EQ(started.conn.c_in_txn, 1);
  EXPECT_EQ(fresh.conn.c_txn_id, nullptr);
  // No value, or one without its flag byte: a protocol error.
  const std::string empty;
  Request none(fresh, TRAN_END_OID);
  EXPECT_EQ(none.run(), 2);
  Request flagless(fresh, TRAN_END_OID, &empty);
  EXPECT_EQ(flagless.run(), 2);
  EXPECT_EQ(flagless.value(), "<none>");
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(TranExtOp, UnreadableRequestsFailWithoutATransaction) {
  Client c(31);
  slapi_pblock* pb = slapi_pblock_new();
  Ldap::RefPtr<Operation> op(new Operation());
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(TRAN_START_OID));
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, nullptr);
  slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
  // No operation slot: the connection was read, so its result becomes 1.
  EXPECT_EQ(tranOps(pb), 1);
  EXPECT_EQ(c.conn.c_txn_result, 1);
  EXPECT_EQ(c.conn.c_txn_id, nullptr);
  EXPECT_STREQ(tran_api_system_err(), "StartTransaction: slapi_pblock_get failed!\n");
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(TRAN_END_OID));
  EXPECT_EQ(tranOps(pb), 1);
  slapi_pblock_destroy(pb);
}

TEST_F(TranExtOp, LoadsAsTheHostLoadsIt) {
  char start[] = TRAN_START_OID, end[] = TRAN_END_OID;
  char* argv[] = {start, end, nullptr};
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_EXTENDEDOP, WEV_TXNEXT_PATH, "tranExtOpInit", 2, argv);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(newExtendedOp(nullptr, pGExtendedOps, p, 0), 0);
  SlapiPbFunc* funcs = nullptr;
  ASSERT_EQ(getExtendedOpFuncs(pGExtendedOps, nullptr, TRAN_START_OID, &funcs), 0);
  ASSERT_NE(funcs[0], nullptr);
  Client c(41);
  Request r(c, TRAN_START_OID);
  EXPECT_EQ(funcs[0](r.pb), 0);
  EXPECT_EQ(r.value(), c.conn.c_txn_id);
  free(funcs);
  ASSERT_EQ(getExtendedOpFuncs(pGExtendedOps, nullptr, TRAN_END_OID, &funcs), 0);
  const std::string value = std::string("\x01", 1) + c.conn.c_txn_id;
  Request e(c, TRAN_END_OID, &value);
  EXPECT_EQ(funcs[0](e.pb), 0);
  EXPECT_EQ(e.value(), c.conn.c_txn_id);
  free(funcs);
  clearExtendedOps(pGExtendedOps);
  // The identifier list the host took over at registration.
  char** oids = nullptr;
  ASSERT_EQ(slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids), 0);
  charray_free(oids);
  slapi_pblock_delete(p->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST);
  slapi_plugin_free(p);
}

TEST_F(TranExtOp, ConcurrentStartsOnOneConnectionGiveOneTransaction) {
  Client c(51);
  constexpr int kThreads = 8;
  std::vector<int> rc(kThreads);
  std::vector<std::string> answered(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      Request start(c, TRAN_START_OID);
      rc[i] = start.run();
      answered[i] = start.value();
    });
  for (auto& t : threads) t.join();
  int started = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (rc[i] == 0) {
      ++started;
      ASSERT_NE(c.conn.c_txn_id, nullptr);
      EXPECT_EQ(answered[i], c.conn.c_txn_id);
    } else {
      EXPECT_EQ(rc[i], 53);
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(c.conn.c_in_txn, 1);
}

}  // namespace
