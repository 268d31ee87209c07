// The plug-in's registration, start-up and model on the host's in-memory
// test back end: the configuration entries, contexts, subentries and
// agreements are added through the host; the store's replication words of
// the back end are the test's own, which record what they are asked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"
#include "replication/tests/replica_model.h"
#include "platform/host/include/host_operation.h"

namespace {

// The store's words of the back end, as the test answers them.
struct StoreWords {
  // These defaults describe a store without any status row: 16 is returned for the last change id,
  // so the start-up code has to insert a row for each agreement.
  int lastChangeIdRc = 16;  // no status row
  uint32_t lastChangeId = 0;
  uint32_t tableMax = 0;
  std::vector<uint32_t> statusInserted;
  std::vector<std::vector<int32_t>> fixups;
  std::vector<std::string> authAsked;  // "dn kind"
  int authFirst = 32;
  int authSecond = 0;
};
// The hooks are plain functions without a context argument, so answers and records have to live in
// a global. attach() resets it, which keeps one test's records out of the next.
StoreWords g_words;

int replInitWord(_Backend*) { return 0; }
// The table name is made from the entry id, so id 0 gives REPLCHG0. It is allocated with strdup
// and handed to the caller together with the highest change id the test has set for the table.
int initChangeTable(_Backend*, uint32_t eid, char** name, uint32_t* maxId) {
  *name = strdup(("REPLCHG" + std::to_string(eid)).c_str());
  *maxId = g_words.tableMax;
  return 0;
}
int lastChangeId(_Backend*, int32_t, uint32_t* id) {
  *id = g_words.lastChangeId;
  return g_words.lastChangeIdRc;
}
int insertStatus(_Backend*, Connection*, int32_t eid, uint32_t id) {
  // A row created at start-up has to begin at change id 0.
  EXPECT_EQ(id, 0u);
  g_words.statusInserted.push_back(static_cast<uint32_t>(eid));
  return 0;
}
int fixup(_Backend*, const int32_t* eids, int n) {
  // The ids are copied, so the record stays valid after the caller's array is gone. One inner
  // vector stands for one call.
  g_words.fixups.emplace_back(eids, eids + n);
  return 0;
}
uint32_t g_errorMax = 0;
int errorInit(_Backend*, uint32_t* max) {
  *max = g_errorMax;
  return 0;
}
// The in-memory back end has nothing to migrate: the migration counts as
// finished.
int migrationDone(_Backend*, const char*, int32_t* state) {
  *state = 60;
  return 0;
}
int testAuth(_Backend*, Connection*, Operation*, const char* dn, int kind, char** attrs) {
  // The record is the DN, the kind and, if attributes are passed, the first of them, as in
  // "ORV-REPLICAGROUP=DEFAULT,OU=REPL,O=TEST 8 orv-replicagroup". A list that is not null must
  // therefore hold at least one name.
  g_words.authAsked.push_back(std::string(dn) + " " + std::to_string(kind) + (attrs ? std::string(" ") + attrs[0] : ""));
  // The question has been recorded by now, so a size of 1 means the first question and later ones
  // get the second answer. Clearing authAsked starts the sequence again.
  return g_words.authAsked.size() == 1 ? g_words.authFirst : g_words.authSecond;
}

template <typename F>
SlapiFunc word(F f) {
  // The back end keeps its hooks as one generic function pointer type. The cast drops the
  // signature, so the compiler no longer checks it, and a stub has to be declared exactly as its
  // caller will call it.
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

class Replica : public ::testing::Test {
 protected:
  void SetUp() override { attach({"O=TEST", "CN=CONFIGURATION"}); }
  // Kept apart from SetUp so that a test can call TearDown and attach again with other suffixes.
  // The assertion on the back end leaves only this function when it fails, not the test that
  // called it.
  void attach(std::initializer_list<const char*> suffixes) {
    g_words = StoreWords{};
    g_errorMax = 0;
    free(g_serverId);
    // Subentries with the server id SERVER-A are this server's own in the tests below; another id,
    // such as SERVER-B, stands for a different server.
    g_serverId = strdup("SERVER-A");
    t_ = testbe_attach(WEV_TESTBE_PATH, suffixes);
    ASSERT_NE(t_.be, nullptr);
    _Backend* be = t_.be;
    be->be_first_rdbm = 1;
    free(be->be_type);
    be->be_type = strdup("rdbm");
    cb_ = static_cast<ReplInfoCB*>(calloc(1, sizeof(ReplInfoCB)));
    // The slots start as null pointers, an empty context table. The test allocates both the block
    // and the table, and freeReplModel gets them back in TearDown.
    cb_->replCtxts = static_cast<void**>(calloc(REPL_CTXT_SLOTS, sizeof(void*)));
    pthread_mutex_init(&cb_->mutex, nullptr);
    be->be_replInfoCB = cb_;
    be->be_repl_init = word(replInitWord);
    be->be_repl_init_change_table = word(initChangeTable);
    be->be_repl_get_lastChangeId = word(lastChangeId);
    be->be_repl_insert_to_status = word(insertStatus);
    be->be_repl_fixup_replstatus = word(fixup);
    be->be_replerror_init = word(errorInit);
    be->be_test_authority = word(testAuth);
    be->be_repl_check_migration_complete = word(migrationDone);
  }
  // The order matters: the singletons go first, then the back end loses its pointer to the model
  // before it is detached, and the model is freed last. Some tests call this themselves, so the
  // pointer is cleared to keep a later call from freeing the same model again.
  void TearDown() override {
    ReplConfig::destroyInstance();
    ReplErrorLog::destroyInstance();
    if (t_.be) t_.be->be_replInfoCB = nullptr;
    testbe_detach(t_);
    freeReplModel(cb_);
    cb_ = nullptr;
  }

  // Goes through the host's internal add, so entries take the path of a real add and the LDAP
  // result code comes back, 0 for success. A parent has to be added before its children.
  int add(const std::string& dn, const Attrs& attrs) {
    TestMods m;
    for (const auto& [type, values] : attrs) m.add(LDAP_MOD_ADD, type, values);
    TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
    return r.rc();
  }
  // Adds the configuration tree from the top down. main goes into the replication entry as extra
  // attributes; with log false the log entry exists but names no file.
  void configuration(const Attrs& main = {}, bool log = true) {
    ASSERT_EQ(add("CN=CONFIGURATION", {{"objectclass", {"top", "container"}}, {"cn", {"configuration"}}}), 0);
    Attrs m = {{"objectclass", {"top", "orv-slapdReplicationConfiguration"}}, {"cn", {"replication"}}};
    m.insert(m.end(), main.begin(), main.end());
    ASSERT_EQ(add("CN=REPLICATION,CN=CONFIGURATION", m), 0);
    ASSERT_EQ(add("CN=LOG MANAGEMENT,CN=CONFIGURATION", {{"objectclass", {"top", "container"}}, {"cn", {"log management"}}}), 0);
    Attrs l = {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"replication"}}};
    if (log) l.push_back({"orv-slapdLog", {"/tmp/lostandfound.log"}});
    ASSERT_EQ(add("CN=REPLICATION,CN=LOG MANAGEMENT,CN=CONFIGURATION", l), 0);
  }
  void context(const std::string& dn, const char* rdnType = "ou") {
    // Cuts the value of the first RDN out of the DN. For OU=INNER,OU=OUTER,O=TEST the equals sign
    // is at 2 and the comma at 8, so 5 characters from position 3 give INNER, which has to agree
    // with the naming attribute of the entry.
    std::string value = dn.substr(dn.find('=') + 1, dn.find(',') - dn.find('=') - 1);
    ASSERT_EQ(add(dn, {{"objectclass", {"top", "organizationalUnit", "orv-replicationContext"}}, {rdnType, {value}}}), 0);
  }
  void group(const std::string& under) {
    ASSERT_EQ(add("ORV-REPLICAGROUP=DEFAULT," + under,
                  {{"objectclass", {"top", "orv-replicaGroup"}}, {"orv-replicagroup", {"default"}}}),
              0);
  }
  // The id serves as the cn and as the server id, and the group has to exist under the context
  // already. The gateway role is expressed by an additional object class.
  void subentry(const std::string& under, const std::string& id, const char* master, bool gateway = false) {
    std::vector<std::string> oc = {"top", "orv-replicaSubentry"};
    if (gateway) oc.push_back("orv-replicaGateway");
    ASSERT_EQ(add("CN=" + id + ",ORV-REPLICAGROUP=DEFAULT," + under,
                  {{"objectclass", oc}, {"cn", {id}}, {"orv-replicaServerId", {id}},
                   {"orv-replicationServerIsMaster", {master}}}),
              0);
  }
  void agreement(const std::string& dn, Attrs extra) {
    // The cn is taken from position 3 up to the first comma, so the DN has to start with a
    // three-character "CN=". CN=AG1,... gives AG1.
    Attrs a = {{"objectclass", {"top", "orv-replicationAgreement"}}, {"cn", {dn.substr(3, dn.find(',') - 3)}}};
    a.insert(a.end(), extra.begin(), extra.end());
    ASSERT_EQ(add(dn, a), 0);
  }
  replCtxt* ctxt(const char* dn) { return getReplCtxt(t_.be, dn); }

  TestBackend t_;
  ReplInfoCB* cb_ = nullptr;
};

TEST_F(Replica, RegistrationStoresTheBuiltSlotsAndTheSixOperations) {
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_PREOPERATION, nullptr, nullptr, 0, nullptr);
  slapi_pblock* pb = slapi_pblock_new();
  int argc = 0;
  char* argv[] = {nullptr};
  slapi_pblock_set(pb, SLAPI_PLUGIN_ARGC, &argc);
  slapi_pblock_set(pb, SLAPI_PLUGIN_ARGV, argv);
  ASSERT_EQ(replInit(pb), 0);
  // A slot passes if the get succeeds and yields a function that is not null; which function it is
  // does not matter here.
  for (int slot : {-26, -77, -78, -79, -80, -61, -133}) {
    void* fn = nullptr;
    EXPECT_EQ(slapi_pblock_get(pb, slot, &fn), 0) << slot;
    EXPECT_NE(fn, nullptr) << slot;
  }
  // What this server takes as a consumer goes into the root DSE's
  // capabilities.
  ORVFeature* features = nullptr;
  ASSERT_EQ(slapi_get_supported_features(&features), 0);
  std::vector<std::string> consumer;
  for (ORVFeature* f = features; f; f = f->next)
    if (strncmp(f->oid, "1.3.6.1.4.1.32473.1.32.", 23) == 0 && replCapabilityBit(f->oid) != 0) consumer.push_back(f->oid);
  slapi_destroyORVFeatures(features);
  // Sorted as text, so .32.18 comes before .32.3. The eight OIDs left are those for which
  // replCapabilityBit returns a bit, which ties what this server announces to what it recognises
  // in a consumer.
  std::sort(consumer.begin(), consumer.end());
  EXPECT_EQ(consumer, (std::vector<std::string>{"1.3.6.1.4.1.32473.1.32.1", "1.3.6.1.4.1.32473.1.32.18",
                                                "1.3.6.1.4.1.32473.1.32.3", "1.3.6.1.4.1.32473.1.32.39",
                                                "1.3.6.1.4.1.32473.1.32.42", "1.3.6.1.4.1.32473.1.32.44",
                                                "1.3.6.1.4.1.32473.1.32.52", "1.3.6.1.4.1.32473.1.32.54"}));
  ASSERT_EQ(replExOpInit(pb), 0);
  char** oids = nullptr;
  ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids), 0);
  std::vector<std::string> got;
  for (char** o = oids; o && *o; ++o) got.push_back(*o);
  // Not sorted before the comparison, so the order of registration counts too.
  EXPECT_EQ(got, (std::vector<std::string>{"1.3.6.1.4.1.32473.1.12.15", "1.3.6.1.4.1.32473.1.12.16",
                                           "1.3.6.1.4.1.32473.1.12.17", "1.3.6.1.4.1.32473.1.12.19",
                                           "1.3.6.1.4.1.32473.1.12.54", "1.3.6.1.4.1.32473.1.12.56"}));
  charray_free(oids);
  slapi_pblock_destroy(pb);
  if (p) slapi_plugin_free(p);
}

struct Answers {
  std::vector<int> results;
};
// Stands in for the connection's result sender and notes the code, so the test sees each answer
// that would have gone to the client.
int recordResult(Connection* c, Operation*, int rc, const char*, const char*, char**) {
  static_cast<Answers*>(c->c_sender_data)->results.push_back(rc);
  return 0;
}

TEST_F(Replica, TheDispatcherAnswersEveryRequestItself) {
  Connection conn;
  conn.initialize();
  Answers answers;
  conn.c_send_ldap_result = recordResult;
  conn.c_sender_data = &answers;
  Operation op;
  for (const char* oid : {"1.3.6.1.4.1.32473.1.12.99", "1.3.6.1.4.1.32473.1.12.56", "1.3.6.1.4.1.32473.1.12.54"}) {
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
    // -1 is returned for the unknown OID as well as for the known ones, since the answer has
    // already gone out through the connection. The result slot is set to 0 and does not repeat the
    // error code.
    EXPECT_EQ(replExOpStartFn(pb), -1) << oid;
    int sent = -1;
    slapi_pblock_get(pb, SLAPI_EXT_OP_RESULT, &sent);
    EXPECT_EQ(sent, 0);
    slapi_pblock_destroy(pb);
  }
  // Outside the table, then two handlers without their request value.
  EXPECT_EQ(answers.results, (std::vector<int>{53, 2, 2}));
  // The answers are a local of this test, so the connection lets go of them before it is cleaned
  // up.
  conn.c_sender_data = nullptr;
  conn.cleanUp();
}

// The plug-in's own update of a replication entry: the right holds for an
// identity-less internal operation on that entry, on the thread that
// made the update, while the update lasts; never for another entry the
// update sets off, another thread, or a client's request.
TEST_F(Replica, TheOwnUpdateRightIsBoundToItsEntryAndThread) {
  slapi_pblock* pb = slapi_pblock_new();
  Operation op;
  op.o_internal = 1;
  op.o_pb = pb;
  auto target = [&](const char* ndn) { slapi_pblock_set(pb, SLAPI_TARGET_DN, const_cast<char*>(ndn)); };
  target("CN=AG1,CN=S,OU=REPL,O=TEST");
  EXPECT_FALSE(repl::isOwnUpdate(&op));
  {
    // The DN is given in mixed case while the target is in upper case, so the match must not
    // depend on the spelling. The right lasts as long as this object.
    repl::OwnUpdate own("cn=Ag1,cn=S,ou=Repl,o=Test");
    EXPECT_TRUE(repl::isOwnUpdate(&op));
    // Starts as true, so a false afterwards can only have been written by the other thread. The
    // join ends that thread before the value is read.
    bool elsewhere = true;
    std::thread([&] { elsewhere = repl::isOwnUpdate(&op); }).join();
    EXPECT_FALSE(elsewhere);
    target("CN=AG2,CN=S,OU=REPL,O=TEST");
    EXPECT_FALSE(repl::isOwnUpdate(&op));
    {
      // Rights nest: the inner one covers AG2 for its own scope, and when it ends the outer one
      // for AG1 is in force again.
      repl::OwnUpdate inner("cn=Ag2,cn=S,ou=Repl,o=Test");
      EXPECT_TRUE(repl::isOwnUpdate(&op));
    }
    EXPECT_FALSE(repl::isOwnUpdate(&op));
    target("CN=AG1,CN=S,OU=REPL,O=TEST");
    EXPECT_TRUE(repl::isOwnUpdate(&op));
    op.o_internal = 0;  // a client's request on the same entry
    EXPECT_FALSE(repl::isOwnUpdate(&op));
    op.o_internal = 1;
  }
  EXPECT_FALSE(repl::isOwnUpdate(&op));
  // The operation outlives the parameter block, so its pointer is cleared before the block is
  // destroyed.
  op.o_pb = nullptr;
  slapi_pblock_destroy(pb);
}

TEST_F(Replica, TheAuthorityRuleAdmitsMastersAndAdministratorsOnly) {
  replCtxt c{};
  c.name = const_cast<char*>("OU=REPL,O=TEST");
  _MasterSrvInfo m{};
  m.dn = const_cast<char*>("cn=supplier,cn=configuration");
  // The global list points at a local here and has to be reset before the test returns. The checks
  // are EXPECTs, which do not leave the function early, so the reset at the end is reached.
  g_masterSrvInfoList = &m;
  Operation op;
  op.o_dn = strdup("CN=SUPPLIER,CN=CONFIGURATION");
  EXPECT_EQ(replExtopCheckAuthority(t_.be, nullptr, &op, &c), 0);
  // A bind DN found in the master list is enough, whatever its case, and marks the operation as
  // coming from a master. The back end is not asked about access rights.
  EXPECT_EQ(op.o_repl_state.master_server, 1);
  EXPECT_TRUE(g_words.authAsked.empty());

  free(op.o_dn);
  op.o_dn = strdup("CN=USER,O=TEST");
  op.o_user_type = 0;
  EXPECT_EQ(replExtopCheckAuthority(t_.be, nullptr, &op, &c), 50);
  EXPECT_TRUE(g_words.authAsked.empty());

  // An administrator: without a default replica group the context entry
  // itself is asked about.
  op.o_user_type = 0x4;
  // The first answer stays at 32, so the check moves on from the group entry to the context entry,
  // and the 50 given there becomes the result.
  g_words.authSecond = 50;
  EXPECT_EQ(replExtopCheckAuthority(t_.be, nullptr, &op, &c), 50);
  EXPECT_EQ(g_words.authAsked, (std::vector<std::string>{"ORV-REPLICAGROUP=DEFAULT,OU=REPL,O=TEST 8 orv-replicagroup",
                                                         "OU=REPL,O=TEST 16"}));
  // The restricted administrator bit takes the right away.
  g_words.authAsked.clear();
  op.o_user_type = 0x4 | 0x20;
  EXPECT_EQ(replExtopCheckAuthority(t_.be, nullptr, &op, &c), 50);
  EXPECT_TRUE(g_words.authAsked.empty());
  g_masterSrvInfoList = nullptr;
}

TEST_F(Replica, ConfigurationDefaultsAndResets) {
  EXPECT_EQ(_Repl_Reset_Configuration("orv-slapdReplMaxErrors", "5"), 1);  // no configuration yet
  configuration();
  ASSERT_EQ(startReplFn(nullptr), 0);
  // No context anywhere: no subentry search, no status fix-up.
  EXPECT_TRUE(g_words.fixups.empty());
  ASSERT_NE(g_repl_config, nullptr);
  // None of these attributes is in the configuration entry, so the values are the built-in
  // defaults.
  EXPECT_EQ(g_repl_config->getMaxErrors(), -2);
  EXPECT_EQ(g_repl_config->getMaxPendingChangesDisplayed(), 200);
  EXPECT_EQ(g_repl_config->getContextCacheSize(), 100000);
  EXPECT_EQ(g_repl_config->getConflictMaxEntrySize(), 0);
  EXPECT_FALSE(g_repl_config->getSuspendAllAtStart());
  // The caller gets its own copy of the file name and has to free it.
  char* log = g_repl_config->getLogFile();
  EXPECT_STREQ(log, "/tmp/lostandfound.log");
  free(log);
  EXPECT_EQ(_Repl_Reset_Configuration("orv-slapdReplMaxErrors", "5"), 0);
  // A refused value returns 1 and leaves the setting as it was: the limit is still 5 after "-5",
  // and the cache size still 100000 after "10".
  EXPECT_EQ(_Repl_Reset_Configuration("orv-slapdReplMaxErrors", "-5"), 1);
  EXPECT_EQ(g_repl_config->getMaxErrors(), 5);
  EXPECT_EQ(_Repl_Reset_Configuration("orv-slapdReplContextCacheSize", "10"), 1);
  EXPECT_EQ(_Repl_Reset_Configuration("orv-slapdMaxPendingChangesDisplayed", nullptr), 1);
  EXPECT_EQ(g_repl_config->getContextCacheSize(), 100000);
}

TEST_F(Replica, OnHoldTrueInAnyCaseButNotYes) {
  for (const char* v : {"true", "yes"}) {
    // Both values run in one test, so the fixture is rebuilt by hand. The entries of the first
    // pass would otherwise be in the way of the second, and the configuration is a singleton.
    TearDown();
    SetUp();
    configuration({{"orv-replicationOnHold", {v}}, {"orv-slapdReplMaxErrors", {"7"}}});
    ASSERT_EQ(startReplFn(nullptr), 0) << v;
    // "yes" counts as false and is no error: the start succeeds, and the other setting of the same
    // entry is still read.
    EXPECT_EQ(g_repl_config->getSuspendAllAtStart(), strcmp(v, "true") == 0) << v;
    EXPECT_EQ(g_repl_config->getMaxErrors(), 7);
  }
}

TEST_F(Replica, WithoutTheLostAndFoundFileTheStartFails) {
  configuration({}, false);
  EXPECT_EQ(startReplFn(nullptr), 1);
  // A failed start leaves neither the global pointer nor the instance behind, so nothing can use a
  // half-read configuration.
  EXPECT_EQ(g_repl_config, nullptr);
  EXPECT_EQ(ReplConfig::_instance, nullptr);
}

TEST_F(Replica, NoConfigurationEntryFailsTheStart) {
  EXPECT_EQ(startReplFn(nullptr), 1);
  EXPECT_EQ(g_repl_config, nullptr);
}

TEST_F(Replica, TheModelOfContextsSubentriesAndAgreements) {
  configuration();
  ASSERT_EQ(add("O=TEST", {{"objectclass", {"top", "organization"}}, {"o", {"test"}}}), 0);
  context("OU=OUTER,O=TEST");
  context("OU=INNER,OU=OUTER,O=TEST");
  context("OU=OTHER,O=TEST");
  group("OU=OUTER,O=TEST");
  group("OU=INNER,OU=OUTER,O=TEST");
  group("OU=OTHER,O=TEST");
  // The inner context: this server a read-only replica, another server's
  // subentry too; the outer one: this server a master with agreements.
  subentry("OU=INNER,OU=OUTER,O=TEST", "SERVER-A", "FALSE", true);
  subentry("OU=OTHER,O=TEST", "SERVER-B", "TRUE");
  subentry("OU=OUTER,O=TEST", "SERVER-A", "TRUE");
  const std::string sub = "CN=SERVER-A,ORV-REPLICAGROUP=DEFAULT,OU=OUTER,O=TEST";
  ASSERT_EQ(add("CN=CREDS,O=TEST", {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"creds"}}}),
            0);
  // AG1 covers the odd values: a scheme in capitals, an empty consumer id, and an excluded OID
  // that no capability has.
  agreement("CN=AG1," + sub, {{"orv-replicaurl", {"LDAPS://consumer.example:636"}},
                              {"orv-replicaconsumerid", {""}},
                              {"orv-replicationExcludedCapability",
                               {"1.3.6.1.4.1.32473.1.32.4", "1.3.6.1.4.1.32473.1.32.5", "1.2.3"}}});
  agreement("CN=AG2," + sub, {{"orv-replicaurl", {"ldap://second.example:389"}},
                              {"orv-replicaconsumerid", {"second"}},
                              {"orv-replicacredentialsdn", {"cn=missing,o=test"}}});
  agreement("CN=AG3," + sub, {{"orv-replicaurl", {"ldap://third.example"}},
                              {"orv-replicacredentialsdn", {"cn=creds,o=test"}}});
  // Set before the start, because AG3's credentials entry names no key file and its key data have
  // to come from here. They are heap strings, released at the end of the test.
  gSocketConfig.keyRingFile = strdup("/tmp/server.kdb");
  gSocketConfig.keyRingPassword = strdup("kdbpw");
  gSocketConfig.certLabel = strdup("serverlabel");
  // The change table already reaches 3 while the agreements start at 0, so the context has to go
  // on from 3.
  g_words.tableMax = 3;

  ASSERT_EQ(startReplFn(nullptr), 0);

  replCtxt* outer = ctxt("OU=OUTER,O=TEST");
  replCtxt* inner = ctxt("OU=INNER,OU=OUTER,O=TEST");
  replCtxt* other = ctxt("OU=OTHER,O=TEST");
  ASSERT_TRUE(outer && inner && other);
  // The deeper context holds what lies below it.
  EXPECT_EQ(getReplCtxtByEntry(t_.be, "cn=x,ou=inner,ou=outer,o=test"), inner);
  EXPECT_EQ(getReplCtxtByEntry(t_.be, "cn=x,ou=outer,o=test"), outer);
  EXPECT_EQ(getReplCtxtByEntry(t_.be, "cn=x,o=test"), nullptr);
  // Another server's subentry: read-only; the own one: as it says.
  EXPECT_EQ(other->type, 1);
  EXPECT_EQ(other->serverId, nullptr);
  EXPECT_EQ(inner->type, 1);
  EXPECT_STREQ(inner->serverId, "SERVER-A");
  EXPECT_EQ(inner->isGateway, 1);
  EXPECT_EQ(outer->type, 0);
  EXPECT_EQ(outer->isSupplier, 1);
  EXPECT_EQ(inner->isSupplier, 0);
  EXPECT_EQ(outer->nextChangeId, 3u);
  EXPECT_STREQ(outer->changeTableName, "REPLCHG0");

  ASSERT_EQ(outer->numAgreements, 3);
  replAgmt* ag1 = getReplAgmt(outer, ("cn=ag1," + sub).c_str());
  replAgmt* ag2 = getReplAgmt(outer, ("CN=AG2," + sub).c_str());
  replAgmt* ag3 = getReplAgmt(outer, ("CN=AG3," + sub).c_str());
  ASSERT_TRUE(ag1 && ag2 && ag3);
  EXPECT_STREQ(ag1->consumerId, "UNKNOWN");
  // The two known OIDs set three bits, 0x58 in all, so one of them stands for two bits; 1.2.3 adds
  // none and does not make the agreement fail.
  EXPECT_EQ(ag1->excludedCapabilities, 0x8u | 0x10u | 0x40u);
  EXPECT_EQ(ag1->useSsl, 1);
  EXPECT_STREQ(ag1->ra_host, "consumer.example");
  EXPECT_EQ(ag1->port, 636);
  // A missing credentials entry: the agreement stays, without credentials.
  EXPECT_EQ(ag2->bindMethod, 0);
  EXPECT_EQ(ag2->bindDn, nullptr);
  EXPECT_EQ(ag2->useSsl, 0);
  // External credentials without key attributes: the server's key database.
  EXPECT_EQ(ag3->bindMethod, 3);
  // The URL of AG3 is a plain ldap one, so SSL is switched on by the external credentials.
  EXPECT_EQ(ag3->useSsl, 1);
  EXPECT_STREQ(ag3->keyFile, "/tmp/server.kdb");
  EXPECT_STREQ(ag3->ra_keypwd, "kdbpw");
  EXPECT_STREQ(ag3->keyLabel, "serverlabel");
  // Each agreement without a status row got one at 0; the fix-up keeps them.
  EXPECT_EQ(g_words.statusInserted.size(), 3u);
  for (replAgmt* ra : {ag1, ag2, ag3}) EXPECT_EQ(ra->lastChangeId, 0u);
  // One call carries the ids of the three agreements together. Separate calls would each name just
  // a part of the rows to keep.
  ASSERT_EQ(g_words.fixups.size(), 1u);
  EXPECT_EQ(g_words.fixups[0].size(), 3u);

  // A URL change to a plain scheme clears useSsl; external credentials keep it.
  free(ag1->url);
  // The URL belongs to the agreement, so the old string is freed and the new one is a heap copy.
  ag1->url = strdup("ldap://consumer.example:389");
  EXPECT_EQ(getReplAgmtURL(ag1), 0);
  EXPECT_EQ(ag1->useSsl, 0);
  EXPECT_EQ(ag1->port, 389);
  free(ag3->url);
  ag3->url = strdup("ldap://third.example:389");
  EXPECT_EQ(getReplAgmtURL(ag3), 0);
  EXPECT_EQ(ag3->useSsl, 1);

  // An agreement under no context is skipped.
  ASSERT_EQ(add("CN=LOOSE,O=TEST", {{"objectclass", {"top", "container"}}, {"cn", {"loose"}}}), 0);
  agreement("CN=AG9,CN=LOOSE,O=TEST", {{"orv-replicaurl", {"ldap://nine.example"}}});
  // Called directly, since the start-up search is already over. The skipped agreement is no error:
  // 0 is returned and the count stays at 3.
  EXPECT_EQ(searchInsertReplAgmtInternal(t_.be, "CN=LOOSE,O=TEST"), 0);
  EXPECT_EQ(outer->numAgreements, 3);

  // The context look-up of the store's hook.
  char* name = nullptr;
  uint32_t eid = 7;
  int type = -1, quiesced = -1, supplier = -1;
  char* urls = nullptr;
  EXPECT_EQ(_GetReplCtxtNameAndType(t_.be, "CN=X,OU=OUTER,O=TEST", &name, &eid, &type, &urls, &quiesced, &supplier), 0);
  EXPECT_STREQ(name, "OU=OUTER,O=TEST");
  EXPECT_EQ(supplier, 1);
  free(name);
  // Finding no context is also a success, told apart by the null name. The variable still holds
  // the freed pointer from before, so the null has to be written by the call.
  EXPECT_EQ(_GetReplCtxtNameAndType(t_.be, "CN=X,O=TEST", &name, &eid, &type, &urls, &quiesced, &supplier), 0);
  EXPECT_EQ(name, nullptr);

  // A deleted context is invisible; a new one of the same DN comes after it.
  EXPECT_EQ(deleteReplCtxt(t_.be, const_cast<char*>("OU=INNER,OU=OUTER,O=TEST")), 0);
  EXPECT_EQ(ctxt("OU=INNER,OU=OUTER,O=TEST"), nullptr);
  // With the inner context deleted, an entry below it falls to the next context above.
  EXPECT_EQ(getReplCtxtByEntry(t_.be, "cn=x,ou=inner,ou=outer,o=test"), outer);
  char** all = nullptr;
  ASSERT_EQ(getAllReplCtxts(t_.be, 1, &all), 0);
  std::vector<std::string> names;
  for (char** n = all; n && *n; ++n) names.push_back(*n);
  charray_free(all);
  // Sorted so that the comparison does not depend on the order in which the table hands out its
  // contexts.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OU=OTHER,O=TEST", "OU=OUTER,O=TEST"}));

  for (char** f : {&gSocketConfig.keyRingFile, &gSocketConfig.keyRingPassword, &gSocketConfig.certLabel}) {
    free(*f);
    *f = nullptr;
  }
}

TEST_F(Replica, AStatusRowKeepsItsChangeId) {
  configuration();
  ASSERT_EQ(add("O=TEST", {{"objectclass", {"top", "organization"}}, {"o", {"test"}}}), 0);
  context("OU=OUTER,O=TEST");
  group("OU=OUTER,O=TEST");
  subentry("OU=OUTER,O=TEST", "SERVER-A", "TRUE");
  agreement("CN=AG1,CN=SERVER-A,ORV-REPLICAGROUP=DEFAULT,OU=OUTER,O=TEST", {{"orv-replicaurl", {"ldap://c.example"}}});
  g_words.lastChangeIdRc = 0;
  g_words.lastChangeId = 41;
  g_words.tableMax = 12;
  ASSERT_EQ(startReplFn(nullptr), 0);
  replCtxt* c = ctxt("OU=OUTER,O=TEST");
  ASSERT_TRUE(c && c->agreements);
  EXPECT_EQ(c->agreements->lastChangeId, 41u);
  // The status row is at 41 and the change table at 12, and the higher one wins. The table must
  // not restart below an id an agreement has already passed.
  EXPECT_EQ(c->nextChangeId, 41u);
  EXPECT_TRUE(g_words.statusInserted.empty());
}

TEST_F(Replica, SkippedSuffixesAndAMissingOne) {
  TearDown();
  // O=MISSING gets no entry, and the start still succeeds. Localhost2 shows that a longer name
  // beginning like a skipped suffix is searched.
  attach({"CN=CONFIGURATION", "CN=LOCALHOST", "cn=Localhost2", "O=MISSING"});
  configuration();
  ASSERT_EQ(add("CN=LOCALHOST", {{"objectclass", {"top", "container", "orv-replicationContext"}}, {"cn", {"localhost"}}}),
            0);
  ASSERT_EQ(add("cn=Localhost2", {{"objectclass", {"top", "container", "orv-replicationContext"}}, {"cn", {"localhost2"}}}),
            0);
  EXPECT_EQ(startReplFn(nullptr), 0);
  EXPECT_EQ(ctxt("CN=LOCALHOST"), nullptr);
  EXPECT_NE(ctxt("cn=Localhost2"), nullptr);
}

// The two suffixes are skipped as spelt exactly; another spelling of the
// same names is searched.
TEST_F(Replica, OtherSpellingsOfTheSkippedSuffixesAreSearched) {
  for (const char* audit : {"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "cn=Audit,cn=Log Management,cn=Configuration"}) {
    for (const char* local : {"CN=LOCALHOST", "cn=localhost"}) {
      SCOPED_TRACE(std::string(audit) + " " + local);
      TearDown();
      attach({local, audit});
      // The configuration on a back end of its own, which is no store.
      TestBackend cfg = testbe_attach(WEV_TESTBE_PATH, {"CN=CONFIGURATION"});
      ASSERT_NE(cfg.be, nullptr);
      configuration();
      ASSERT_EQ(add(local, {{"objectclass", {"top", "container", "orv-replicationContext"}}, {"cn", {"localhost"}}}), 0);
      ASSERT_EQ(add(audit, {{"objectclass", {"top", "container", "orv-replicationContext"}}, {"cn", {"audit"}}}), 0);
      EXPECT_EQ(startReplFn(nullptr), 0);
      // Only the exact capital spelling is skipped, but the lookup ignores case, so the capital DN
      // also finds a context that was added in small letters.
      EXPECT_EQ(ctxt("CN=LOCALHOST") != nullptr, strcmp(local, "CN=LOCALHOST") != 0);
      EXPECT_EQ(ctxt("CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION") != nullptr,
                strcmp(audit, "CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION") != 0);
      testbe_detach(cfg);
    }
  }
}

TEST_F(Replica, ContextsDeeperThanTheTableAreNotKept) {
  std::string dn = "O=TEST";
  // Fifty OU levels on top of O=TEST make 51 RDNs, one more than the number of rounds.
  for (int i = 0; i < 50; ++i) dn = "OU=L" + std::to_string(i) + "," + dn;
  entry e{};
  // The entry borrows the string's buffer, so the string has to outlive it and must not change
  // from here on.
  e.e_dn = const_cast<char*>(dn.c_str());
  replCtxt* c = createReplCtxt(t_.be, &e);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rdnCount, 51);
  insertReplCtxt(t_.be, c);
  EXPECT_EQ(cb_->levels, 0);
  EXPECT_EQ(getReplCtxt(t_.be, dn.c_str()), nullptr);
  // The table did not take the context, so it still belongs to the test and freeing the model
  // would not reach it.
  freeReplCtxt(c);
}

TEST(ReplicaClasses, ClassificationByObjectClass) {
  const struct {
    // When several classes are present the highest kind wins, wherever it stands in the list:
    // context with subentry gives 3, and an agreement among them gives 4. Names are compared whole
    // and without regard to case.
    std::vector<std::string> classes;
    int kind;
  } cases[] = {
      {{"top", "orv-replicationcontext"}, 1},
      {{"ORV-REPLICAGROUP"}, 2},
      {{"orv-replicationContext", "orv-replicaSubentry"}, 3},
      {{"orv-replicaSubentry", "orv-replicationAgreement", "orv-replicationcontext"}, 4},
      {{"orv-replicationcontextX"}, 0},
      {{"person"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<berval> bv;
    std::vector<berval*> ptrs;
    for (const auto& s : c.classes) bv.push_back({static_cast<ber_len_t>(s.size()), const_cast<char*>(s.c_str())});
    // Pointers are taken in a second loop, after the vector is complete, because growing it could
    // move its elements.
    for (auto& b : bv) ptrs.push_back(&b);
    ptrs.push_back(nullptr);
    attr a{};
    a.a_type = const_cast<char*>("objectclass");
    a.a_vals = ptrs.data();
    int kind = -1;
    EXPECT_EQ(checkReplResObjClass(nullptr, &kind, &a), 0);
    EXPECT_EQ(kind, c.kind) << c.classes.back();
  }
  entry bare{};
  int kind = -1;
  // An entry without an object class attribute is reported as 1, and the kind is still set, to 0.
  EXPECT_EQ(checkReplResObjClass(&bare, &kind, nullptr), 1);
  EXPECT_EQ(kind, 0);
}

}  // namespace
