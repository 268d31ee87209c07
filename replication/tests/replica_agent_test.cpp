// An agreement's agent: which changes may go to a consumer, the DN test,
// the handled changes of a list, the clean-up's low-water marks; and the
// agent thread itself on a back end whose change table the test holds in
// memory, sending to a private slapd: the four updates in order, a change
// never sent, a gap in flight waited on and a given-up one passed, and the
// consumer's refusals by the maximum of logged errors.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_multi.h"
#include "replication/include/replica.h"
#include "support/include/catmsg.h"
#include "tests/support/ldap_wire.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

// The agents' threads read the state word as it changes.
void setServerState(int state) { __atomic_store_n(&g_server_state, state, __ATOMIC_RELEASE); }

// ---- Selection ----

TEST(AgentSelection, WhichChangesAConsumerMayHave) {
  const char* kPlain = "cn=a,cn=s,orv-replicagroup=default,o=x";
  const char* kPolicy = "cn=a,cn=s,orv-replicagroup=default,cn=orvpolicies";
  struct Case {
    unsigned flags;
    unsigned caps;
    unsigned excluded;
    const char* agreement;
    bool ok;
  } cases[] = {
      {0, 0, 0, kPlain, true},
      {RO_FLAG_NEVER_SENT, ~0u, 0, kPlain, false},
      {RO_FLAG_TOPOLOGY, 0, 0, kPlain, false},
      {RO_FLAG_TOPOLOGY, REPL_CAP_TOPOLOGY, 0, kPlain, true},
      {RO_FLAG_TOPOLOGY, REPL_CAP_TOPOLOGY, 0, kPolicy, false},
      {RO_FLAG_TOPOLOGY, REPL_CAP_TOPOLOGY | REPL_CAP_POLICY_TOPOLOGY, 0, kPolicy, true},
      {RO_FLAG_PWD_POLICY, ~0u, 0x10, kPlain, false},
      {RO_FLAG_PWD_POLICY, 0, 0, kPlain, true},
      {RO_FLAG_POLICY_ENTRY, 0, 0, kPlain, false},
      {RO_FLAG_POLICY_ENTRY, REPL_CAP_POLICY_ENTRIES, 0, kPlain, true},
      {RO_FLAG_GROUP, 0, 0, kPlain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.caps) + " " + c.agreement);
    replAgmt ra{};
    ra.ra_dn = const_cast<char*>(c.agreement);
    ra.supportedCapabilities = c.caps;
    ra.excludedCapabilities = c.excluded;
    replOperation ro{};
    ro.ro_flags = c.flags;
    EXPECT_EQ(entry_acceptable(&ro, &ra), c.ok);
  }
}

TEST(AgentSelection, GatewayRoutingByOrigin) {
  struct Case {
    unsigned char checkConsumer;
    const char* source;
    replication_server_types kind;
    bool sent;
  } cases[] = {
      {0, "local", REPL_SERVER_NON_GATEWAY, true},        // not bound as a gateway
      {1, "", REPL_SERVER_NON_GATEWAY, true},             // a client of this server
      {1, "", REPL_SERVER_GATEWAY, true},
      {1, "local", REPL_SERVER_GATEWAY, true},
      {1, "local", REPL_SERVER_NON_GATEWAY, false},
      {1, "server-b", REPL_SERVER_GATEWAY, false},        // from another server
      {1, "server-b", REPL_SERVER_NON_GATEWAY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.kind));
    replAgmt ra{};
    ra.checkConsumer = c.checkConsumer;
    replOperation ro{};
    strcpy(ro.ro_source, c.source);
    EXPECT_EQ(is_update_to_be_sent(&ro, &ra, c.kind), c.sent);
  }
}

TEST(AgentSelection, DescendantsOnRdnBoundaries) {
  struct Case {
    const char* dn;
    const char* ancestor;
    bool below;
  } cases[] = {
      {"cn=a,o=b", "o=b", true},
      {"o=b", "o=b", true},
      {"O=B", "o=b", true},                 // normal forms compared
      {"cn=a, o=b", "o=b", true},
      {"cn=a,dc=us", "c=us", false},        // not on an RDN boundary
      {"o=b", "cn=a,o=b", false},
      {"cn=a,o=bb", "o=b", false},
      {nullptr, "o=b", false},
      {"o=b", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dn ? c.dn : "null") + " / " + (c.ancestor ? c.ancestor : "null"));
    EXPECT_EQ(is_descendant(c.dn, c.ancestor), c.below);
  }
}

replOperation* listOf(std::vector<uint32_t> ids) {
  replOperation* head = nullptr;
  replOperation** tail = &head;
  for (uint32_t id : ids) {
    auto* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
    ro->ro_id = id;
    ro->ro_dn = strdup("cn=x");
    *tail = ro;
    tail = &ro->ro_next;
  }
  return head;
}

TEST(AgentSelection, HandledChangesLeaveTheList) {
  struct Case {
    uint32_t last;
    std::vector<uint32_t> ids;
    uint32_t first;  // 0: nothing left
  } cases[] = {{5, {4, 5, 6}, 6}, {5, {4, 5}, 0}, {5, {6, 7}, 6}, {0, {1}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    replAgmt ra{};
    ra.lastChangeId = c.last;
    ra.lastSentChangeId = 99;
    replOperation* rest = get_next_change_in_list(&ra, listOf(c.ids));
    EXPECT_EQ(ra.lastSentChangeId, c.last);
    EXPECT_EQ(rest ? rest->ro_id : 0u, c.first);
    freeReplOperationList(rest);
  }
}

TEST(AgentSelection, ResultsThatCountAsDone) {
  struct Case {
    int result;
    uint32_t type;
    bool done;
  } cases[] = {{68, 0x68, true}, {16, 0x66, true}, {20, 0x66, true}, {32, 0x66, false},
               {32, 0x4A, true}, {32, 0x6C, true}, {65, 0x68, false}, {53, 0x4A, false}};
  for (const Case& c : cases) EXPECT_EQ(replResultCountsAsDone(c.result, c.type), c.done) << c.result << " " << c.type;
}

TEST(AgentSelection, DependentChangesByTheEntriesTheyTouch) {
  auto change = [](uint32_t type, const char* dn, const char* newrdn = nullptr, const char* superior = nullptr) {
    replOperation ro{};
    ro.ro_type = type;
    ro.ro_dn = const_cast<char*>(dn);
    ro.ro_newrdn = const_cast<char*>(newrdn);
    ro.ro_newsuperior = const_cast<char*>(superior);
    return replTouchedDns(&ro);
  };
  struct Case {
    std::vector<std::string> a, b;
    bool dependent;
  } cases[] = {
      {change(0x68, "cn=a,o=x"), change(0x66, "CN=A, O=X"), true},
      {change(0x68, "ou=p,o=x"), change(0x68, "cn=a,ou=p,o=x"), true},
      {change(0x68, "cn=a,dc=us"), change(0x68, "c=us"), false},
      {change(0x68, "cn=a,o=x"), change(0x68, "cn=b,o=x"), false},
      {change(0x6C, "cn=a,o=x", "cn=b"), change(0x66, "cn=b,o=x"), true},
      {change(0x6C, "cn=a,o=x", "cn=a", "ou=new,o=x"), change(0x68, "cn=k,cn=a,ou=new,o=x"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a[0] + " / " + c.b[0]);
    EXPECT_EQ(replDependent(c.a, c.b), c.dependent);
    EXPECT_EQ(replDependent(c.b, c.a), c.dependent);
  }
}

std::vector<uint32_t> g_written;
int recordStatus(_Backend*, int32_t, uint32_t id) {
  g_written.push_back(id);
  return 0;
}

TEST(AgentSelection, TheLowWaterMarkOfAnsweredChanges) {
  _Backend be{};
  be.be_repl_update_to_status = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(recordStatus));
  replAgmt* ra = newReplAgmt();
  ra->lastChangeId = 6;
  g_written.clear();
  for (uint32_t id : {7u, 8u, 9u}) mtHanded(ra, id);
  // Answers 9, then 7, then 8: the mark never passes an unanswered change.
  struct Step {
    uint32_t answered, mark;
  } steps[] = {{9, 6}, {7, 7}, {8, 9}};
  for (const Step& s : steps) {
    mtAnswered(&be, ra, s.answered);
    EXPECT_EQ(ra->lastChangeId, s.mark) << s.answered;
    replSaveLastChangeId(&be, ra);
  }
  // The status row follows the mark, written only when it moved.
  EXPECT_EQ(g_written, (std::vector<uint32_t>{7, 9}));
  freeReplAgmt(ra);
  free(ra);
}

TEST(AgentWakeUp, ByWhatTheAgentWaitsOn) {
  replAgmt* ra = newReplAgmt();
  ra->waitingOn = 0;
  EXPECT_EQ(activateReplica(nullptr, ra), 0);
  ra->waitingOn = 2;
  EXPECT_EQ(activateReplica(nullptr, ra), 0);
  ra->waitingOn = 1;
  EXPECT_EQ(activateReplica(nullptr, ra), -1);  // no back end: no context to wake
  ra->waitingOn = 7;
  EXPECT_EQ(activateReplica(nullptr, ra), -1);
  // Every call left its mark: a wait that begins after it returns at once.
  EXPECT_EQ(ra->wakeMark, 1);
  freeReplAgmt(ra);
  free(ra);
}

// ---- Clean-up ----

TEST(ChangeTableCleanUp, TheLowWaterMarkOfAnAgreement) {
  struct Case {
    uint32_t initial;
    std::vector<uint32_t> sent;
    uint32_t minimum;
  } cases[] = {{1000, {1000, 1000}, 999}, {1000, {1200, 1100}, 1099}, {1000, {900, 1000}, 899},
               {0, {0, 0}, 0},          {1000, {}, 999},            {1, {1}, 0}};
  for (const Case& c : cases) {
    replAgmt ra{};
    ra.ra_initial_statusID = c.initial;
    ra.connectionsInForce = static_cast<int>(c.sent.size());
    for (size_t i = 0; i < c.sent.size(); ++i) ra.ra_statusID[i] = c.sent[i];
    EXPECT_EQ(get_minimum(&ra), c.minimum) << c.initial;
  }
}

std::vector<std::pair<uint32_t, std::string>> g_deletes;
int fakeDeleteFromChange(_Backend*, uint32_t ceiling, const char* table) {
  g_deletes.emplace_back(ceiling, table);
  return 0;
}

struct CleanUp : ::testing::Test {
  _Backend be{};
  ReplInfoCB cb{};
  void* slots[REPL_CTXT_SLOTS] = {};
  std::vector<replCtxt*> ctxts;
  std::vector<replAgmt*> agmts;

  void SetUp() override {
    g_deletes.clear();
    pthread_mutex_init(&cb.mutex, nullptr);
    cb.replCtxts = slots;
    be.be_replInfoCB = &cb;
    be.be_type = const_cast<char*>("RDBM");
    be.be_repl_delete_from_change = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(fakeDeleteFromChange));
  }
  void TearDown() override {
    for (replAgmt* ra : agmts) {
      freeReplAgmt(ra);
      free(ra);
    }
    for (replCtxt* c : ctxts) {
      free(c->changeTableName);
      freeReplCtxt(c);
    }
    pthread_mutex_destroy(&cb.mutex);
  }
  replCtxt* context(const char* name, uint32_t eid) {
    replCtxt* c = newReplCtxt();
    c->name = strdup(name);
    c->rdnCount = 1;
    c->eid = eid;
    c->isSupplier = 1;
    c->changeTableName = strdup(("REPLCHG" + std::to_string(eid)).c_str());
    insertReplCtxt(&be, c);
    ctxts.push_back(c);
    return c;
  }
  // An agreement that started at initial and sent up to sent on one
  // connection.
  replAgmt* agreement(replCtxt* c, uint32_t initial, uint32_t sent, int deleted = 0) {
    replAgmt* ra = newReplAgmt();
    ra->ra_initial_statusID = initial;
    ra->connectionsInForce = 1;
    ra->ra_statusID[0] = sent;
    ra->lastChangeId = sent;  // one connection: what it sent is answered
    ra->ra_deleted = deleted;
    ra->next = c->agreements;
    c->agreements = ra;
    agmts.push_back(ra);
    return ra;
  }
};

TEST_F(CleanUp, RowsGoOnlyBelowEveryLiveAgreement) {
  replCtxt* a = context("o=a", 11);
  agreement(a, 100, 301);
  agreement(a, 100, 201);
  agreement(a, 100, 90, 1);  // deleted: does not hold the table back
  replCtxt* zero = context("o=z", 12);
  agreement(zero, 0, 0);  // needs everything
  agreement(zero, 0, 501);
  replCtxt* none = context("o=n", 13);
  (void)none;
  replCtxt* gone = context("o=g", 14);
  agreement(gone, 100, 301);
  gone->deleted = 1;
  replCtxt* consumerOnly = context("o=c", 15);
  agreement(consumerOnly, 100, 301);
  consumerOnly->isSupplier = 0;
  // Several connections: change 151 may still be in flight on the one
  // that last sent 300, so nothing above the low-water mark 150 goes.
  replCtxt* multi = context("o=m", 16);
  replAgmt* ra = agreement(multi, 100, 200);
  ra->connectionsInForce = 2;
  ra->ra_statusID[1] = 300;
  ra->lastChangeId = 150;
  EXPECT_EQ(_CleanupReplicationChangeTables(&be), 0);
  std::sort(g_deletes.begin(), g_deletes.end());
  EXPECT_EQ(g_deletes, (std::vector<std::pair<uint32_t, std::string>>{{150, "REPLCHG16"}, {200, "REPLCHG11"}}));

  // Another back-end type, or no back end.
  g_deletes.clear();
  be.be_type = const_cast<char*>("ldcf");
  EXPECT_EQ(_CleanupReplicationChangeTables(&be), 0);
  EXPECT_TRUE(g_deletes.empty());
  EXPECT_EQ(_CleanupReplicationChangeTables(nullptr), 1);
}

// ---- The agent thread against slapd ----

const char kSuffix[] = "dc=example,dc=com";

// The change table of context 5, in memory.
struct Row {
  uint32_t id;
  uint32_t type;
  std::string dn, data;
  uint32_t flags;
};
std::mutex g_mutex;
std::vector<Row> g_rows;
std::map<int32_t, uint32_t> g_status;
// How many lists the agent read held each change ID.
std::map<uint32_t, int> g_listed;

replOperation* recordOf(const Row& r) {
  auto* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
  ro->ro_id = r.id;
  ro->ro_type = r.type;
  ro->ro_dn = strdup(r.dn.c_str());
  ro->ro_flags = r.flags;
  ro->ro_data_size = static_cast<uint32_t>(r.data.size());
  return ro;
}

int fakeGetChanges(_Backend*, uint32_t, uint32_t fromId, replOperation** list, unsigned limit, const char*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  replOperation** tail = list;
  unsigned n = 0;
  for (const Row& r : g_rows)
    if (r.id > fromId && n++ < limit) {
      ++g_listed[r.id];
      *tail = recordOf(r);
      tail = &(*tail)->ro_next;
    }
  return 0;
}
int fakeCountChanges(_Backend*, uint32_t, uint32_t fromId, int32_t* count, const char*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  *count = static_cast<int32_t>(std::count_if(g_rows.begin(), g_rows.end(), [&](const Row& r) { return r.id > fromId; }));
  return 0;
}
int fakeGetChangeData(_Backend*, replOperation* ro, const char*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Row& r : g_rows)
    if (r.id == ro->ro_id) {
      free(ro->ro_data);
      ro->ro_data = strdup(r.data.c_str());
      ro->ro_data_size = static_cast<uint32_t>(r.data.size());
      free(ro->ro_control_data);
      ro->ro_control_data = strdup("");
      return 0;
    }
  return 1;
}
int fakeUpdateStatus(_Backend*, int32_t eid, uint32_t id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status[eid] = id;
  return 0;
}
int fakeDeleteStatus(_Backend*, Connection*, int32_t eid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status.erase(eid);
  return 0;
}
int fakeErrorInit(_Backend*, uint32_t* last) {
  *last = 0;
  return 0;
}
int fakeErrorCount(_Backend*, uint32_t, int32_t* n) {
  *n = 0;
  return 0;
}
int g_logged = 0;
int fakeErrorInsert(_Backend*, replError*) {
  ++g_logged;
  return 0;
}

template <typename F>
SlapiFunc slot(F f) {
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

class AgentToSlapd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new wevtest::SlapdPeer(wevtest::SlapdPeer::Options{}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    WEV_REQUIRE_SLAPD(peer_);
    errors_ = wevtest::makeTempDir("replagent-");
    InitPrintMessage();
    syslog_ = read_ldap_syslog();
    write_ldap_syslog(0xff);
    write_g_errorFile((errors_ + "/errors.log").c_str());
    setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
    g_rows.clear();
    g_status.clear();
    g_listed.clear();
    g_logged = 0;
    retry_ = g_repl_retry_seconds;
    resend_ = g_repl_resend_seconds;
    g_repl_retry_seconds = g_repl_resend_seconds = 1;
    // The configuration's look-ups need a back end to search.
    t_ = testbe_attach(WEV_TESTBE_PATH, {"O=NONE", "CN=CONFIGURATION"});
    ASSERT_NE(t_.be, nullptr);
    if (!ReplConfig::_instance) ReplConfig::_instance = new ReplConfig();
    g_repl_config = ReplConfig::_instance;
    ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplMaxErrors", "0"));

    pthread_mutex_init(&cb_.mutex, nullptr);
    cb_.replCtxts = slots_;
    cb_.running = 1;
    be_.be_replInfoCB = &cb_;
    be_.be_type = const_cast<char*>("rdbm");
    be_.be_repl_get_changes = slot(fakeGetChanges);
    be_.be_repl_count_changes = slot(fakeCountChanges);
    be_.be_repl_get_change_data = slot(fakeGetChangeData);
    be_.be_repl_update_to_status = slot(fakeUpdateStatus);
    be_.be_repl_delete_from_status = slot(fakeDeleteStatus);
    be_.be_replerror_init = slot(fakeErrorInit);
    be_.be_replerror_count = slot(fakeErrorCount);
    be_.be_replerror_insert = slot(fakeErrorInsert);
    errorLog_ = new ReplErrorLog(&be_);
    g_repl_error_log = errorLog_;

    ctxt_ = newReplCtxt();
    ctxt_->name = strdup("DC=EXAMPLE,DC=COM");
    ctxt_->rdnCount = 2;
    ctxt_->eid = 5;
    ctxt_->isSupplier = 1;
    ctxt_->numAgreements = 1;
    ctxt_->changeTableName = strdup("REPLCHG5");
    ctxt_->changeDataCache = new replChangeDataCache(ctxt_, 1 << 20);
    insertReplCtxt(&be_, ctxt_);
    ra_ = newReplAgmt();
    ra_->ra_dn = strdup("cn=agmt,cn=supplier,orv-replicagroup=default,dc=example,dc=com");
    ra_->ra_ctxt_dn = strdup("DC=EXAMPLE,DC=COM");
    ra_->eid = 77;
    ra_->ra_host = strdup("127.0.0.1");
    ra_->port = peer_->port();
    ra_->bindMethod = 1;
    ra_->bindDn = strdup("cn=admin,dc=example,dc=com");
    ra_->bindCredentials = strdup("secret");
    ra_->scheduleDn = nullptr;
    ctxt_->agreements = ra_;
    state_ = repl::serverState();
    setServerState(1);
  }
  void TearDown() override {
    if (errors_.empty()) return;
    if (ctxt_) {
      setServerState(2);
      replStopAgents(&be_, 30);
      EXPECT_EQ(replRunningAgents(), 0);
      freeReplAgmt(ra_);
      free(ra_);
      free(ctxt_->changeTableName);
      freeReplCtxt(ctxt_);
    }
    g_repl_error_log = nullptr;
    delete errorLog_;
    pthread_mutex_destroy(&cb_.mutex);
    if (t_.be) testbe_detach(t_);
    setServerState(state_);
    g_repl_retry_seconds = retry_;
    g_repl_resend_seconds = resend_;
    write_g_errorFile(nullptr);
    write_ldap_syslog(syslog_);
    wevtest::removeTree(errors_);
    unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
  }

  // A change recorded as the hooks record one: its ID taken, its row
  // written, its transaction ended (rolled back: no row).
  uint32_t takeId() { return get_next_change_ID(ctxt_); }
  void settle(uint32_t id) {
    replTxnData d;
    d.inFlight.emplace_back(ctxt_, id);
    Connection conn;
    conn.c_repl_txn_data = &d;
    replSettleInFlight(&conn);
    conn.c_repl_txn_data = nullptr;
  }
  void write(uint32_t id, uint32_t type, const std::string& dn, const std::string& data, uint32_t flags = 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_rows.push_back({id, type, dn, data, flags});
  }
  uint32_t record(uint32_t type, const std::string& dn, const std::string& data, uint32_t flags = 0) {
    uint32_t id = takeId();
    write(id, type, dn, data, flags);
    settle(id);
    return id;
  }
  uint32_t status() {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_status.find(77);
    return it == g_status.end() ? 0 : it->second;
  }
  // Waits (up to a minute, scaled) for what must come.
  bool eventually(const std::function<bool()>& f) { return wevtest::waitFor(f, std::chrono::seconds(60)); }
  int listed(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_listed.find(id);
    return it == g_listed.end() ? 0 : it->second;
  }
  // The agent read a list holding id and held it back: woken, it reads
  // its list again, which it does only once it decided on the first. The
  // lists read so far, 0 when that did not come.
  int heldBack(uint32_t id) {
    if (!eventually([&] { return listed(id) > 0; })) return 0;
    const int seen = listed(id);
    activateReplica(ra_);
    return eventually([&] { return listed(id) > seen; }) ? listed(id) : 0;
  }
  std::string onConsumer(const std::string& filter) {
    std::string out;
    peer_->ldapSearch("-b " + std::string(kSuffix) + " '" + filter + "' cn sn", &out);
    return out;
  }
  std::string errors() const { return wevtest::readFile(errors_ + "/errors.log"); }
  // A field the agent writes under the agreement's mutex, read so.
  template <typename F>
  auto underAgreement(F f) {
    pthread_mutex_lock(&ra_->ra_mutex);
    auto v = f();
    pthread_mutex_unlock(&ra_->ra_mutex);
    return v;
  }

  static wevtest::SlapdPeer* peer_;
  _Backend be_{};
  ReplInfoCB cb_{};
  void* slots_[REPL_CTXT_SLOTS] = {};
  replCtxt* ctxt_ = nullptr;
  replAgmt* ra_ = nullptr;
  ReplErrorLog* errorLog_ = nullptr;
  TestBackend t_;
  std::string errors_;
  unsigned syslog_ = 0;
  int state_ = 0, retry_ = 0, resend_ = 0;
};
wevtest::SlapdPeer* AgentToSlapd::peer_ = nullptr;

std::string person(const std::string& cn, const std::string& sn) {
  return "dn: cn=" + cn + ",dc=example,dc=com\nobjectclass: person\ncn: " + cn + "\nsn: " + sn + "\n";
}

TEST_F(AgentToSlapd, ChangesArriveInOrderAcrossGapsAndRefusals) {
  record(0x68, "cn=ann,dc=example,dc=com", person("ann", "one"));
  record(0x66, "cn=ann,dc=example,dc=com", "replace: sn\nsn: two\n-\n");
  record(0x6C, "cn=ann,dc=example,dc=com", "newrdn: cn=anne\ndeleteoldrdn: 1\n");
  record(0x68, "cn=never,dc=example,dc=com", person("never", "x"), RO_FLAG_NEVER_SENT);
  record(0x68, "cn=bob,dc=example,dc=com", person("bob", "b"));
  const uint32_t last = record(0x4A, "cn=bob,dc=example,dc=com", "");
  ASSERT_EQ(createAgentThread(&be_, ra_), 0);
  ASSERT_TRUE(eventually([&] { return status() == last; })) << status() << "\n" << errors();
  std::string out = onConsumer("(objectclass=person)");
  EXPECT_NE(out.find("dn: cn=anne,dc=example,dc=com"), std::string::npos) << out;
  EXPECT_NE(out.find("sn: two"), std::string::npos) << out;
  EXPECT_EQ(out.find("cn=never"), std::string::npos) << out;
  EXPECT_EQ(out.find("cn=bob"), std::string::npos) << out;
  EXPECT_EQ(ra_->updatesSent, 5);
  EXPECT_EQ(ra_->updatesSkipped, 1);
  EXPECT_NE(errors().find("QMZRPL017I"), std::string::npos);

  // A lower ID still in flight holds the change above it back; once its
  // transaction rolls back, the gap is passed at once.
  const uint32_t held = takeId();
  const uint32_t after = record(0x68, "cn=carl,dc=example,dc=com", person("carl", "c"));
  const int reads = heldBack(after);
  ASSERT_GT(reads, 0) << status() << "\n" << errors();
  EXPECT_EQ(status(), last);
  EXPECT_EQ(onConsumer("(cn=carl)").find("cn=carl"), std::string::npos);
  settle(held);
  ASSERT_TRUE(eventually([&] { return status() == after; })) << status();
  // Held, the woken agent read its list once more and waited again (once
  // more after the roll-back), not over and over.
  EXPECT_LE(listed(after), reads + 2);
  EXPECT_NE(onConsumer("(cn=carl)").find("cn=carl"), std::string::npos);

  // With no error logged, a modify of a missing entry (32) is repeated and
  // blocks; a delete of a missing entry and an add of an existing one
  // count as done (message 43); logging allowed, the modify goes to the
  // error log (message 42) and replication goes on.
  const uint32_t blocked = record(0x66, "cn=ghost,dc=example,dc=com", "replace: sn\nsn: x\n-\n");
  ASSERT_TRUE(eventually([&] { return underAgreement([&] { return ra_->updateFailures; }) >= 2; })) << errors();
  EXPECT_EQ(underAgreement([&] { return ra_->blocked; }), 1);
  EXPECT_EQ(status(), after);
  ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplMaxErrors", "5"));
  ASSERT_TRUE(eventually([&] { return status() == blocked; })) << errors();
  EXPECT_EQ(g_logged, 1);
  // The message follows the status row (printed after the unlock).
  EXPECT_TRUE(eventually([&] { return errors().find("QMZRPL042W") != std::string::npos; })) << errors();
  ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplMaxErrors", "0"));
  record(0x4A, "cn=ghost,dc=example,dc=com", "");
  const uint32_t again = record(0x68, "cn=carl,dc=example,dc=com", person("carl", "c"));
  ASSERT_TRUE(eventually([&] { return status() == again; })) << errors();
  EXPECT_EQ(g_logged, 1);
  EXPECT_TRUE(eventually([&] { return errors().find("after skipping add for entry 'cn=carl") != std::string::npos; }));
  const std::string log = errors();
  EXPECT_NE(log.find("QMZRPL043W"), std::string::npos) << log;
  EXPECT_NE(log.find("after skipping add for entry 'cn=carl,dc=example,dc=com'"), std::string::npos) << log;
  EXPECT_NE(log.find("after skipping delete for entry 'cn=ghost"), std::string::npos) << log;
  EXPECT_EQ(underAgreement([&] { return ra_->blocked; }), 0);
}

// An agreement made while a change ID was in flight starts above it; a
// later ID in flight inside a gap still holds the change above it back.
TEST_F(AgentToSlapd, AnIdInFlightBelowTheStartHidesNoGap) {
  const uint32_t early = takeId();
  ra_->lastChangeId = early;
  const uint32_t held = takeId();
  const uint32_t after = record(0x68, "cn=dora,dc=example,dc=com", person("dora", "c"));
  ASSERT_EQ(createAgentThread(&be_, ra_), 0);
  const int reads = heldBack(after);
  ASSERT_GT(reads, 0) << status() << "\n" << errors();
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(onConsumer("(cn=dora)").find("cn=dora"), std::string::npos);
  settle(held);
  ASSERT_TRUE(eventually([&] { return status() == after; })) << status() << "\n" << errors();
  EXPECT_LE(listed(after), reads + 2);
  EXPECT_NE(onConsumer("(cn=dora)").find("cn=dora"), std::string::npos);
  settle(early);
}

// Below the maximum of logged errors every refused change is logged
// (message 42 each) and replication goes on; an entry below the policy
// container (0x80) is skipped for a consumer without that capability.
TEST_F(AgentToSlapd, RefusalsLoggedAndPolicyEntriesSkipped) {
  ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplMaxErrors", "5"));
  for (int i = 0; i < 3; ++i)
    record(0x66, "cn=ghost" + std::to_string(i) + ",dc=example,dc=com", "replace: sn\nsn: x\n-\n");
  record(0x68, "cn=pol,dc=example,dc=com", person("pol", "p"), RO_FLAG_POLICY_ENTRY);
  const uint32_t last = record(0x68, "cn=dan,dc=example,dc=com", person("dan", "d"));
  ASSERT_EQ(createAgentThread(&be_, ra_), 0);
  ASSERT_TRUE(eventually([&] { return status() == last; })) << status() << "\n" << errors();
  EXPECT_EQ(g_logged, 3);
  EXPECT_TRUE(eventually([&] { return errors().find("for entry 'cn=ghost2") != std::string::npos; }));
  const std::string log = errors();
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(log.find("after logging modify for entry 'cn=ghost" + std::to_string(i)), std::string::npos) << log;
  EXPECT_EQ(underAgreement([&] { return ra_->updatesSkipped; }), 1);
  EXPECT_EQ(underAgreement([&] { return ra_->blocked; }), 0);
  EXPECT_EQ(onConsumer("(cn=pol)").find("cn=pol"), std::string::npos);
  EXPECT_NE(onConsumer("(cn=dan)").find("cn=dan"), std::string::npos);
  setServerState(2);
  replStopAgents(&be_, 30);
  EXPECT_EQ(replRunningAgents(), 0);
  setServerState(1);
  ASSERT_TRUE(g_repl_config->resetConfiguredValue("orv-slapdReplMaxErrors", "0"));
}

// An entry added to the host's in-memory test back end: its result code.
int addEntry(const std::string& dn, const std::vector<std::pair<std::string, std::vector<std::string>>>& attrs) {
  TestMods m;
  for (const auto& [type, values] : attrs) m.add(LDAP_MOD_ADD, type, values);
  TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
  return r.rc();
}

// The schedules' clock, shifted from the real one by the test.
std::atomic<long> g_clockShift{0};
time_t shiftedClock(time_t* out) {
  const time_t t = ::time(nullptr) + g_clockShift.load();
  if (out) *out = t;
  return t;
}

// A batch schedule (UTC) whose next start is seconds ahead: the
// changes wait for it; then the changes counted at the start go, in
// chunks, and a change made after them waits for the next start.
TEST_F(AgentToSlapd, BatchScheduleHoldsChangesUntilItsStart) {
  ASSERT_EQ(addEntry("O=NONE", {{"objectclass", {"top", "organization"}}, {"o", {"none"}}}), 0);
  ASSERT_EQ(addEntry("cn=week,o=none", {{"objectclass", {"top", "orv-replicationWeeklySchedule"}},
                                   {"cn", {"week"}},
                                   {"orv-scheduleMonday", {"cn=mon,o=none"}}}),
            0);
  ASSERT_EQ(addEntry("cn=mon,o=none", {{"objectclass", {"top", "orv-replicationDailySchedule"}},
                                  {"cn", {"mon"}},
                                  {"orv-replicationBatchStart", {"T000000", "T090000"}},
                                  {"orv-replicationImmediateStart", {"T170000"}},
                                  {"orv-replicationTimesUtc", {"TRUE"}}}),
            0);
  // Monday 2026-12-28 shortly before 09:00 UTC (ten seconds, scaled): in
  // the batch from midnight, the next start at nine.
  const long lead = 10L * wevtest::timeScale();
  g_clockShift = 1798448400L - lead - ::time(nullptr);
  ReplSchedule::clock = shiftedClock;
  setenv("ORVSLAPD_REPL_CHUNK_SIZE", "2", 1);
  ra_->scheduleDn = strdup("cn=week,o=none");
  uint32_t last = 0;
  for (int i = 0; i < 5; ++i) last = record(0x68, "cn=b" + std::to_string(i) + ",dc=example,dc=com", person("b" + std::to_string(i), "b"));
  ASSERT_EQ(createAgentThread(&be_, ra_), 0);
  // Nothing goes in the first part of the wait (what is checked is that
  // nothing happens: the window only has to end before the start).
  std::this_thread::sleep_for(std::chrono::seconds(lead / 5));
  ASSERT_LT(shiftedClock(nullptr), 1798448400L) << "the check came after the start";
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(onConsumer("(cn=b0)").find("cn=b0"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return status() == last; })) << status() << "\n" << errors();
  EXPECT_NE(onConsumer("(cn=b4)").find("cn=b4"), std::string::npos);
  const uint32_t later = record(0x68, "cn=b5,dc=example,dc=com", person("b5", "b"));
  // The next start is hours ahead: a window in which nothing may go.
  std::this_thread::sleep_for(wevtest::scaled(std::chrono::milliseconds(1500)));
  EXPECT_EQ(status(), last);
  EXPECT_EQ(onConsumer("(cn=b5)").find("cn=b5"), std::string::npos);
  EXPECT_GT(later, last);
  unsetenv("ORVSLAPD_REPL_CHUNK_SIZE");
  setServerState(2);
  replStopAgents(&be_, 30);
  EXPECT_EQ(replRunningAgents(), 0);
  setServerState(1);
  ReplSchedule::clock = ::time;
}

// Several connections: the changes of separate subtrees spread over the
// connections, those of one entry stay in order; the consumer ends equal
// and the status row at the last change.
TEST_F(AgentToSlapd, ManyConnectionsKeepDependentChangesInOrder) {
  for (int connections : {4, 32}) {
    SCOPED_TRACE(connections);
    const std::string ou = "ou=c" + std::to_string(connections);
    record(0x68, ou + ",dc=example,dc=com",
           "dn: " + ou + ",dc=example,dc=com\nobjectclass: organizationalUnit\nou: c" + std::to_string(connections) +
               "\n");
    uint32_t last = 0;
    for (int i = 0; i < 60; ++i) {
      const std::string cn = "p" + std::to_string(i);
      const std::string dn = "cn=" + cn + "," + ou + ",dc=example,dc=com";
      record(0x68, dn, "dn: " + dn + "\nobjectclass: person\ncn: " + cn + "\nsn: s\n");
      last = record(0x66, dn, "replace: sn\nsn: v" + std::to_string(i) + "\n-\n");
      if (i % 3 == 0) last = record(0x4A, dn, "");
    }
    if (connections == 4) {
      ra_->method = 2;
      ra_->consumerConnections = 4;
      ASSERT_EQ(createAgentThread(&be_, ra_), 0);
    } else {
      // A new agent with 32 connections takes over from the mark.
      setServerState(2);
      replStopAgents(&be_, 30);
      ASSERT_EQ(replRunningAgents(), 0);
      setServerState(1);
      ra_->consumerConnections = 40;  // capped
      ASSERT_EQ(createAgentThread(&be_, ra_), 0);
    }
    ASSERT_TRUE(eventually([&] { return status() == last; })) << status() << " of " << last << "\n" << errors();
    std::string out;
    peer_->ldapSearch("-b " + ou + ",dc=example,dc=com '(cn=*)' sn", &out);
    for (int i = 0; i < 60; ++i) {
      const std::string dn = "dn: cn=p" + std::to_string(i) + "," + ou + ",dc=example,dc=com\nsn: v" +
                             std::to_string(i) + "\n";
      EXPECT_EQ(out.find(dn) != std::string::npos, i % 3 != 0) << dn << out;
    }
  }
  EXPECT_EQ(ra_->connectionsInForce, 32);
  EXPECT_NE(errors().find("QMZRPL111W"), std::string::npos);
  EXPECT_NE(errors().find("QMZRPL114I"), std::string::npos);
}

// A consumer that takes the agent's binds (and answers its root DSE
// search with no entry) and answers the n-th update it gets with the
// n-th of the given result codes, the updates past them never.
class ScriptedConsumer {
 public:
  explicit ScriptedConsumer(std::vector<int> answers = {}) : answers_(std::move(answers)) {
    listener_ = wevtest::listenOnLoopback(64, &port_);
    if (listener_ >= 0)
      accepter_ = std::thread([this] {
        wevtest::acceptEach(listener_, stop_, [this](int fd) {
          std::lock_guard<std::mutex> lock(mutex_);
          sessions_.emplace_back([this, fd] { serve(fd); });
        });
      });
  }
  ~ScriptedConsumer() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (std::thread& t : sessions_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }
  int updates() const { return updates_; }
  // Seconds between the arrivals of the first and the second update.
  double secondsToSecondUpdate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size() < 2 ? -1 : std::chrono::duration<double>(arrivals_[1] - arrivals_[0]).count();
  }

 private:
  void serve(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const std::string m = wevtest::readLdapMessage(fd);
      if (m.size() < 5) break;
      const size_t at = 2 + ((m[1] & 0x80) ? (m[1] & 0x7F) : 0);
      if (at + 2 >= m.size()) break;
      const size_t idLen = static_cast<unsigned char>(m[at + 1]);
      if (at + 2 + idLen >= m.size()) break;
      const unsigned char op = static_cast<unsigned char>(m[at + 2 + idLen]);
      int code = 0;
      unsigned char answer = op == 0x60 ? 0x61 : 0x65;  // bindResponse, searchResultDone
      if (op != 0x60 && op != 0x63) {
        size_t n = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          n = arrivals_.size();
          arrivals_.push_back(std::chrono::steady_clock::now());
        }
        ++updates_;
        if (n >= answers_.size()) continue;
        code = answers_[n];
        answer = op == 0x4A ? 0x6B : static_cast<unsigned char>(op + 1);  // the request's response
      }
      std::string body = m.substr(at, 2 + idLen);
      body += static_cast<char>(answer);
      body += std::string("\x07\x0a\x01", 3) + static_cast<char>(code) + std::string("\x04\x00\x04\x00", 4);
      const std::string reply = std::string("\x30", 1) + static_cast<char>(body.size()) + body;
      if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
    }
    close(fd);
  }
  const std::vector<int> answers_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> updates_{0};
  std::mutex mutex_;
  std::thread accepter_;
  std::vector<std::thread> sessions_;
};

// A stop while the agent waits for the answer to an update (a read that
// may take a minute) ends the agent within the stop's wait, one
// connection or several.
TEST_F(AgentToSlapd, StopEndsTheWaitForAnAnswer) {
  ScriptedConsumer consumer;
  ASSERT_GT(consumer.port(), 0);
  ra_->port = consumer.port();
  record(0x68, "cn=ann,dc=example,dc=com", person("ann", "one"));
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    ra_->method = method;
    ra_->consumerConnections = 3;
    const int before = consumer.updates();
    ASSERT_EQ(createAgentThread(&be_, ra_), 0);
    ASSERT_TRUE(eventually([&] { return consumer.updates() > before; })) << errors();
    // Most likely in its read of the answer by then; the stop must end the
    // agent wherever it is.
    std::this_thread::sleep_for(wevtest::scaled(std::chrono::milliseconds(200)));
    setServerState(2);
    replStopAgents(&be_, 10);
    EXPECT_EQ(replRunningAgents(), 0);
    setServerState(1);
    EXPECT_EQ(status(), 0u);  // not answered: sent again by the next agent
  }
}

// An update that timed out at the consumer (85) is sent again after the
// resend delay, a value of its own (not the retry wait of the other
// results, nor the update time limit, which cannot go below a minute),
// then done; one connection or several.
TEST_F(AgentToSlapd, TimedOutUpdateSentAgainAfterTheResendDelay) {
  g_repl_resend_seconds = 5;
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    ScriptedConsumer consumer({85, 0});
    ASSERT_GT(consumer.port(), 0);
    ra_->port = consumer.port();
    ra_->method = method;
    ra_->consumerConnections = 2;
    const uint32_t id = record(0x68, "cn=slow" + std::to_string(method) + ",dc=example,dc=com",
                               person("slow" + std::to_string(method), "s"));
    ASSERT_EQ(createAgentThread(&be_, ra_), 0);
    ASSERT_TRUE(eventually([&] { return status() == id; })) << status() << "\n" << errors();
    EXPECT_EQ(consumer.updates(), 2);
    // The wait is a timed wait on the real clock: a little slack.
    EXPECT_GE(consumer.secondsToSecondUpdate(), 4.8);
    EXPECT_EQ(underAgreement([&] { return ra_->blocked; }), 0);
    setServerState(2);
    replStopAgents(&be_, 30);
    EXPECT_EQ(replRunningAgents(), 0);
    setServerState(1);
  }
}

// A maximum of logged errors of -2 (no limit) logs every refused change
// (message 42 each, more of them than any small maximum would take) and
// replication goes on; one connection or several.
TEST_F(AgentToSlapd, NoMaximumLogsEveryRefusal) {
  ASSERT_EQ(addEntry("CN=CONFIGURATION", {{"objectclass", {"top", "container"}}, {"cn", {"configuration"}}}), 0);
  ASSERT_EQ(addEntry("cn=replication,cn=configuration", {{"objectclass", {"top", "orv-slapdReplicationConfiguration"}},
                                                    {"cn", {"replication"}},
                                                    {"orv-slapdReplMaxErrors", {"-2"}}}),
            0);
  ASSERT_EQ(addEntry("cn=log management,cn=configuration", {{"objectclass", {"top", "container"}}, {"cn", {"log management"}}}),
            0);
  ASSERT_EQ(addEntry("cn=replication,cn=log management,cn=configuration",
                {{"objectclass", {"top", "orv-slapdLogConfig"}},
                 {"cn", {"replication"}},
                 {"orv-slapdLog", {errors_ + "/lostandfound.log"}}}),
            0);
  ReplConfig unlimited;
  ASSERT_TRUE(unlimited.isValid());
  ASSERT_EQ(unlimited.getMaxErrors(), -2);
  g_repl_config = &unlimited;
  constexpr int kRefusals = 12;
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    const int before = g_logged;
    for (int i = 0; i < kRefusals; ++i)
      record(0x66, "cn=nobody" + std::to_string(method) + "x" + std::to_string(i) + ",dc=example,dc=com",
             "replace: sn\nsn: x\n-\n");
    const std::string cn = "after" + std::to_string(method);
    const uint32_t last = record(0x68, "cn=" + cn + ",dc=example,dc=com", person(cn, "a"));
    ra_->method = method;
    ra_->consumerConnections = 3;
    ASSERT_EQ(createAgentThread(&be_, ra_), 0);
    EXPECT_TRUE(eventually([&] { return status() == last; })) << status() << "\n" << errors();
    EXPECT_EQ(g_logged - before, kRefusals);
    EXPECT_NE(onConsumer("(cn=" + cn + ")").find("cn=" + cn), std::string::npos);
    EXPECT_EQ(underAgreement([&] { return ra_->blocked; }), 0);
    setServerState(2);
    replStopAgents(&be_, 30);
    EXPECT_EQ(replRunningAgents(), 0);
    setServerState(1);
    auto printed = [&] {
      const std::string log = errors();
      int n = 0;
      for (size_t at = log.find("QMZRPL042W"); at != std::string::npos; at = log.find("QMZRPL042W", at + 1)) ++n;
      return n;
    };
    EXPECT_TRUE(eventually([&] { return printed() == method * kRefusals; })) << printed();
    const std::string log = errors();
    for (int i = 0; i < kRefusals; ++i) {
      const std::string dn = "cn=nobody" + std::to_string(method) + "x" + std::to_string(i) + ",";
      EXPECT_NE(log.find("after logging modify for entry '" + dn), std::string::npos) << dn << "\n" << log;
    }
  }
  g_repl_config = ReplConfig::_instance;
}

// Several connections, each entry added, modified, renamed and moved; the
// consumer stopped in mid-stream and started again: what was in flight on
// the lost connections is sent again on the new ones (never read against
// a later connection's requests), renames and moves stay in order, and
// the consumer ends with every entry under its last name.
TEST_F(AgentToSlapd, LostConnectionsResendWhatWasInFlight) {
  record(0x68, "ou=from,dc=example,dc=com", "dn: ou=from,dc=example,dc=com\nobjectclass: organizationalUnit\nou: from\n");
  record(0x68, "ou=to,dc=example,dc=com", "dn: ou=to,dc=example,dc=com\nobjectclass: organizationalUnit\nou: to\n");
  const int n = 150;
  uint32_t last = 0;
  for (int i = 0; i < n; ++i) {
    const std::string p = "p" + std::to_string(i), q = "q" + std::to_string(i);
    const std::string dn = "cn=" + p + ",ou=from,dc=example,dc=com";
    record(0x68, dn, "dn: " + dn + "\nobjectclass: person\ncn: " + p + "\nsn: s\n");
    record(0x66, dn, "replace: sn\nsn: v" + std::to_string(i) + "\n-\n");
    record(0x6C, dn, "newrdn: cn=" + q + "\ndeleteoldrdn: 1\n");
    last = record(0x6C, "cn=" + q + ",ou=from,dc=example,dc=com",
                  "newrdn: cn=" + q + "\ndeleteoldrdn: 0\nnewsuperior: ou=to,dc=example,dc=com\n");
  }
  ra_->method = 2;
  ra_->consumerConnections = 4;
  ASSERT_EQ(createAgentThread(&be_, ra_), 0);
  ASSERT_TRUE(eventually([&] { return status() > 40; })) << status() << "\n" << errors();
  peer_->stop();
  // An outage of a moment (any length does).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(peer_->startAgain());
  ASSERT_TRUE(eventually([&] { return status() == last; })) << status() << " of " << last << "\n" << errors();
  std::string out;
  peer_->ldapSearch("-b dc=example,dc=com -s sub '(objectclass=person)' sn", &out);
  for (int i = 0; i < n; ++i) {
    const std::string dn =
        "dn: cn=q" + std::to_string(i) + ",ou=to,dc=example,dc=com\nsn: v" + std::to_string(i) + "\n";
    EXPECT_NE(out.find(dn), std::string::npos) << dn;
  }
  EXPECT_EQ(out.find("ou=from"), std::string::npos) << out;
}

}  // namespace
