// The plug-in as the server runs it on the relational store: libsqlstore.so
// and libreplica.so loaded through newPlugin, the store started on a
// database of the shared PostgreSQL cluster with its replication words
// bound, the topology entries added through the store and the
// configuration entries through the host's in-memory back end; then the
// library's own start function and look-up slot. The model's look-ups the
// test asks directly are the plug-in's sources linked into the test: they
// read the records the loaded library built.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/tests/testbe.h"
#include "support/include/catmsg.h"
#include "replication/include/repl_migrate.h"
#include "security/include/pwd_format.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"
#include "replication/tests/replica_model.h"
#include "replication/tests/replica_store_add.h"
#include "store/core/include/opattrs.h"
#include "store/search/tests/search_host_env.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Rows = std::vector<std::vector<std::string>>;
using LookUpFn = int (*)(_Backend*, const char*, char**, uint32_t*, int*, char**, int*, int*);

template <typename F>
F fn(void* p) {
  return reinterpret_cast<F>(p);
}

int add(const std::string& dn, const Attrs& attrs) {
  TestMods m;
  for (const auto& [type, values] : attrs) m.add(LDAP_MOD_ADD, type, values);
  TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
  return r.rc();
}

class ReplicaOnStore : public ::testing::Test {
 protected:
  ReplicaOnStore() : host_("replstore", "o=Test") {
    _Backend* be = host_.be();
    host_.storeHost().bindReplicationWords();
    // The host's replication record of the back end, with the slots the
    // library's registration set.
    cb_ = static_cast<ReplInfoCB*>(calloc(1, sizeof(ReplInfoCB)));
    cb_->replCtxts = static_cast<void**>(calloc(REPL_CTXT_SLOTS, sizeof(void*)));
    cb_->running = 1;
    pthread_mutex_init(&cb_->mutex, nullptr);
    be->be_replInfoCB = cb_;
    // The host keeps a plug-in's library for the life of the process; so
    // does the test, so that the configuration and error log the library
    // keeps process-wide stay reachable after its plug-in record goes.
    nodelete_ = dlopen(WEV_REPLICA_PATH, RTLD_NOW | RTLD_NODELETE);
    EXPECT_NE(nodelete_, nullptr) << dlerror();
    char* noArgs[] = {nullptr};
    plugin_ = newPlugin(SLAPI_PLUGIN_REPLICATION, WEV_REPLICA_PATH, "replInit", 0, noArgs);
    EXPECT_NE(plugin_, nullptr) << WEV_REPLICA_PATH;
    if (plugin_) {
      EXPECT_EQ(slapi_pblock_get(plugin_->plg_pb, SLAPI_PLUGIN_START_FN, &start_), 0);
      void* slot = nullptr;
      EXPECT_EQ(slapi_pblock_get(plugin_->plg_pb, -61, &slot), 0);
      cb_->getReplCtxtNameAndType = reinterpret_cast<SlapiFunc>(slot);
      EXPECT_EQ(slapi_pblock_get(plugin_->plg_pb, -77, &slot), 0);
      cb_->dumpReplCtxt = reinterpret_cast<SlapiFunc>(slot);
    }
    // The configuration back end's entries on the host's test back end,
    // ahead of the store in the list.
    savedList_ = g_backends;
    be->be_next = g_backends;
    g_backends = be;
    config_ = testbe_attach(WEV_TESTBE_PATH, {"CN=CONFIGURATION"});
    EXPECT_NE(config_.be, nullptr);
    // Suffixes as the host gives them; the store rewrote its own one.
    suffixes_ = {strdup(be->be_suffix[0]), strdup("CN=LOCALHOST"), strdup("O=MISSING"), nullptr};
    storeSuffixes_ = be->be_suffix;
    be->be_suffix = suffixes_.data();
    free(g_serverId);
    g_serverId = strdup("SERVER-A");
    // The server's error log, with every message class.
    syslog_ = read_ldap_syslog();
    write_ldap_syslog(0xff);
    write_g_errorFile((errorsDir_ + "/errors.log").c_str());
  }
  ~ReplicaOnStore() override {
    // The agents of the test's agreements end before their records go,
    // as at the server's stop: the clean-up slot's run while stopping.
    void* cleanup = nullptr;
    if (plugin_ && slapi_pblock_get(plugin_->plg_pb, -126, &cleanup) == 0 && cleanup) {
      const int state = g_server_state;
      g_server_state = 2;
      fn<int (*)(_Backend*)>(cleanup)(host_.be());
      g_server_state = state;
    }
    unsetenv("ORVSLAPD_REPL_OPEN_ACCESS");
    unsetenv("ORVSLAPD_REPL_RESTRICTED_ACCESS");
    write_g_errorFile(nullptr);
    write_ldap_syslog(syslog_);
    wevtest::removeTree(errorsDir_);
    _Backend* be = host_.be();
    testbe_detach(config_);
    g_backends = savedList_;
    be->be_next = nullptr;
    be->be_suffix = storeSuffixes_;
    for (char* s : suffixes_) free(s);
    be->be_replInfoCB = nullptr;
    freeReplModel(cb_);
    if (plugin_) slapi_plugin_free(plugin_);
    if (nodelete_) dlclose(nodelete_);
    free(g_serverId);
    g_serverId = nullptr;
  }

  void configuration(const std::string& lostAndFound = "/tmp/lostandfound.log") {
    ASSERT_EQ(add("CN=CONFIGURATION", {{"objectclass", {"top", "container"}}, {"cn", {"configuration"}}}), 0);
    ASSERT_EQ(add("CN=REPLICATION,CN=CONFIGURATION",
                  {{"objectclass", {"top", "orv-slapdReplicationConfiguration"}}, {"cn", {"replication"}}}),
              0);
    ASSERT_EQ(add("CN=LOG MANAGEMENT,CN=CONFIGURATION",
                  {{"objectclass", {"top", "container"}}, {"cn", {"log management"}}}),
              0);
    ASSERT_EQ(add("CN=REPLICATION,CN=LOG MANAGEMENT,CN=CONFIGURATION",
                  {{"objectclass", {"top", "orv-slapdLogConfig"}},
                   {"cn", {"replication"}},
                   {"orv-slapdLog", {lostAndFound}}}),
              0);
  }
  void organization() {
    ASSERT_EQ(add("o=Test", {{"objectclass", {"top", "organization"}}, {"o", {"Test"}}}), 0);
  }
  void context(const std::string& dn) {
    const std::string value = dn.substr(dn.find('=') + 1, dn.find(',') - dn.find('=') - 1);
    ASSERT_EQ(add(dn, {{"objectclass", {"top", "organizationalUnit", "orv-replicationContext"}}, {"ou", {value}}}), 0)
        << dn;
  }
  void group(const std::string& under) {
    ASSERT_EQ(add("orv-replicaGroup=default," + under,
                  {{"objectclass", {"top", "orv-replicaGroup"}}, {"orv-replicaGroup", {"default"}}}),
              0)
        << under;
  }
  void subentry(const std::string& under, const std::string& id, const char* master) {
    ASSERT_EQ(add("cn=" + id + ",orv-replicaGroup=default," + under,
                  {{"objectclass", {"top", "orv-replicaSubentry"}},
                   {"cn", {id}},
                   {"orv-replicaServerId", {id}},
                   {"orv-replicationServerIsMaster", {master}}}),
              0)
        << id << " " << under;
  }
  void agreement(const std::string& dn, const Attrs& extra) {
    Attrs a = {{"objectclass", {"top", "orv-replicationAgreement"}}, {"cn", {dn.substr(3, dn.find(',') - 3)}}};
    a.insert(a.end(), extra.begin(), extra.end());
    ASSERT_EQ(add(dn, a), 0) << dn;
  }
  int start() { return start_ ? fn<int (*)(slapi_pblock*)>(start_)(nullptr) : -1; }
  // The context the library's look-up slot finds for a DN ("" for none).
  std::string contextOf(const char* ndn) {
    char* name = nullptr;
    uint32_t eid = 0;
    int type = -1;
    EXPECT_EQ(fn<LookUpFn>(reinterpret_cast<void*>(cb_->getReplCtxtNameAndType))(host_.be(), ndn, &name, &eid,
                                                                                   &type, nullptr, nullptr, nullptr),
              0);
    std::string out = name ? name : "";
    free(name);
    return out;
  }
  std::string storeSchema() const {
    std::string s = host_.db().user().substr(0, 8);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // The entry ID the store gave a DN (the test's DNs normalise to upper case).
  uint32_t eidOf(std::string ndn) {
    for (char& c : ndn) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Rows r = host_.db().rows("SELECT eid FROM " + storeSchema() + ".ldap_entry WHERE dn = '" + ndn + "'");
    return r.size() == 1 ? static_cast<uint32_t>(std::stoul(r[0][0])) : 0;
  }

  std::string errors() const { return wevtest::readFile(errorsDir_ + "/errors.log"); }

  // The start with the lost-and-found log at log: the library's slot
  // -127 (null when something failed).
  void* startWithLostAndFound(const std::string& log) {
    configuration(log);
    organization();
    EXPECT_EQ(start(), 0) << logs_.debug();
    void* slot = nullptr;
    EXPECT_EQ(slapi_pblock_get(plugin_->plg_pb, -127, &slot), 0);
    return slot;
  }

  // The change, pre-check and end-of-transaction hooks of the loaded
  // library in the back end's record, as the host binds them.
  void bindHooks() {
    ASSERT_NE(plugin_, nullptr);
    const struct {
      int slot;
      SlapiFunc ReplInfoCB::*field;
    } hooks[] = {{-49, &ReplInfoCB::addAddChangeEntry},       {-52, &ReplInfoCB::addDeleteChangeEntry},
                 {-55, &ReplInfoCB::addModifyChangeEntry},    {-58, &ReplInfoCB::addModRdnChangeEntry},
                 {-50, &ReplInfoCB::addAddChangeEntryPre},    {-53, &ReplInfoCB::addDeleteChangeEntryPre},
                 {-56, &ReplInfoCB::addModifyChangeEntryPre}, {-59, &ReplInfoCB::addModRdnChangeEntryPre},
                 {-51, &ReplInfoCB::addAddChangeEntryPost},   {-54, &ReplInfoCB::addDeleteChangeEntryPost},
                 {-57, &ReplInfoCB::addModifyChangeEntryPost}, {-60, &ReplInfoCB::addModRdnChangeEntryPost}};
    for (const auto& h : hooks) {
      void* slot = nullptr;
      ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, h.slot, &slot), 0) << h.slot;
      ASSERT_NE(slot, nullptr) << h.slot;
      cb_->*h.field = reinterpret_cast<SlapiFunc>(slot);
    }
    void* done = nullptr;
    ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, -128, &done), 0);
    cb_->replDBTransactionDone = reinterpret_cast<int (*)(Connection*, int)>(done);
  }
  // The rows of a context's change table in ID order: ID, DN, type, flags,
  // source, schema level, change data (its new lines as "~").
  Rows changeRows(const replCtxt* c) {
    if (!c || !c->changeTableName) return {};
    return host_.db().rows("SELECT id, dn, type, flags, COALESCE(source, ''), schema_level, "
                           "replace(data_long, chr(10), '~') FROM " +
                           storeSchema() + "." + c->changeTableName + " ORDER BY id");
  }
  // A topology of this server's master context ou=Outer with one agreement
  // (so that it supplies it from the start) and a second context whose
  // own subentry has none yet; then the start and the hooks.
  void suppliedTopology() {
    configuration();
    organization();
    for (const char* c : {"ou=Outer,o=Test", "ou=Second,o=Test"}) {
      context(c);
      group(c);
      subentry(c, "SERVER-A", "TRUE");
    }
    ASSERT_EQ(
        add("cn=Creds,o=Test", {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"Creds"}}}), 0);
    agreement("cn=Ag1,cn=SERVER-A,orv-replicaGroup=default,ou=Outer,o=Test",
              {{"orv-replicaUrl", {"ldap://consumer.example:389"}}, {"orv-replicaCredentialsDn", {"cn=Creds,o=Test"}}});
    ASSERT_EQ(start(), 0) << logs_.debug();
    bindHooks();
    // The test's internal updates are no administrator's: the store's
    // access control decides who changes replication entries.
    setenv("ORVSLAPD_REPL_OPEN_ACCESS", "1", 1);
  }

  storetest::Logs logs_;
  std::string errorsDir_ = wevtest::makeTempDir("replmsg-");
  unsigned syslog_ = 0;
  searchtest::SearchHost host_;
  ReplInfoCB* cb_ = nullptr;
  Slapi_Plugin* plugin_ = nullptr;
  void* nodelete_ = nullptr;
  void* start_ = nullptr;
  TestBackend config_;
  _Backend* savedList_ = nullptr;
  std::vector<char*> suffixes_;
  char** storeSuffixes_ = nullptr;
};

TEST_F(ReplicaOnStore, TheModelFromTheStoresEntries) {
  configuration();
  organization();
  context("ou=Outer,o=Test");
  context("ou=Inner,ou=Outer,o=Test");
  context("ou=Other,o=Test");
  context("ou=Gone,o=Test");
  for (const char* c : {"ou=Outer,o=Test", "ou=Inner,ou=Outer,o=Test", "ou=Other,o=Test"}) group(c);
  // This server: a master of the outer context, a read-only replica of the
  // inner one; only another server holds the third.
  subentry("ou=Outer,o=Test", "SERVER-A", "TRUE");
  subentry("ou=Inner,ou=Outer,o=Test", "SERVER-A", "FALSE");
  subentry("ou=Other,o=Test", "SERVER-B", "TRUE");
  // The store's own suffix is not searched, whatever it holds.
  ASSERT_EQ(add("ou=Local,cn=localhost",
                {{"objectclass", {"top", "organizationalUnit", "orv-replicationContext"}}, {"ou", {"Local"}}}),
            0);
  ASSERT_EQ(add("cn=Creds,o=Test", {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"Creds"}}}),
            0);
  const std::string sub = "cn=SERVER-A,orv-replicaGroup=default,ou=Outer,o=Test";
  agreement("cn=Ag1," + sub, {{"orv-replicaUrl", {"ldaps://consumer.example:636"}},
                              {"orv-replicationExcludedCapability",
                               {"1.3.6.1.4.1.32473.1.32.4", "1.3.6.1.4.1.32473.1.32.5", "1.2.3"}}});
  agreement("cn=Ag2," + sub, {{"orv-replicaUrl", {"ldap://second.example:389"}},
                              {"orv-replicaConsumerId", {"second"}},
                              {"orv-replicaCredentialsDn", {"cn=Missing,o=Test"}}});
  agreement("cn=Ag3," + sub, {{"orv-replicaUrl", {"ldap://third.example"}},
                              {"orv-replicaCredentialsDn", {"cn=Creds,o=Test"}}});
  gSocketConfig.keyRingFile = strdup("/tmp/server.kdb");
  gSocketConfig.keyRingPassword = strdup("kdbpw");
  gSocketConfig.certLabel = strdup("serverlabel");

  ASSERT_EQ(start(), 0) << logs_.debug();

  // The deeper context holds what lies below it; the look-up slot agrees.
  replCtxt* outer = getReplCtxt(host_.be(), "OU=OUTER,O=TEST");
  replCtxt* inner = getReplCtxt(host_.be(), "OU=INNER,OU=OUTER,O=TEST");
  replCtxt* other = getReplCtxt(host_.be(), "OU=OTHER,O=TEST");
  ASSERT_TRUE(outer && inner && other);
  EXPECT_EQ(getReplCtxtByEntry(host_.be(), "CN=X,OU=INNER,OU=OUTER,O=TEST"), inner);
  // Names as the entries give them.
  EXPECT_EQ(contextOf("CN=X,OU=INNER,OU=OUTER,O=TEST"), "ou=Inner,ou=Outer,o=Test");
  EXPECT_EQ(contextOf("CN=X,OU=OUTER,O=TEST"), "ou=Outer,o=Test");
  EXPECT_EQ(contextOf("CN=X,O=TEST"), "");
  EXPECT_EQ(outer->eid, eidOf("OU=OUTER,O=TEST"));
  EXPECT_EQ(getReplCtxt(host_.be(), "OU=LOCAL,CN=LOCALHOST"), nullptr);
  // Another server's subentry: read-only, no server identifier of ours;
  // the own ones as they say.
  EXPECT_EQ(other->type, 1);
  EXPECT_EQ(other->serverId, nullptr);
  EXPECT_EQ(inner->type, 1);
  EXPECT_STREQ(inner->serverId, "SERVER-A");
  EXPECT_EQ(outer->type, 0);
  EXPECT_EQ(outer->isSupplier, 1);
  EXPECT_EQ(inner->isSupplier, 0);
  // The supplier's change table, made by the store.
  ASSERT_NE(outer->changeTableName, nullptr);
  EXPECT_EQ(outer->nextChangeId, 0u);

  ASSERT_EQ(outer->numAgreements, 3);
  replAgmt* ag1 = getReplAgmt(outer, "CN=AG1,CN=SERVER-A,ORV-REPLICAGROUP=DEFAULT,OU=OUTER,O=TEST");
  replAgmt* ag2 = getReplAgmt(outer, "CN=AG2,CN=SERVER-A,ORV-REPLICAGROUP=DEFAULT,OU=OUTER,O=TEST");
  replAgmt* ag3 = getReplAgmt(outer, "CN=AG3,CN=SERVER-A,ORV-REPLICAGROUP=DEFAULT,OU=OUTER,O=TEST");
  ASSERT_TRUE(ag1 && ag2 && ag3);
  // A DN written with blanks names the same agreement.
  EXPECT_EQ(getReplAgmt(outer, "cn=ag2, cn=Server-A, orv-replicagroup=default, ou=outer, o=test"), ag2);
  // No consumer ID given: none (the store refuses an empty value, which
  // the in-memory back end's tests give "UNKNOWN").
  EXPECT_EQ(ag1->consumerId, nullptr);
  EXPECT_STREQ(ag2->consumerId, "second");
  EXPECT_EQ(ag1->excludedCapabilities, 0x8u | 0x10u | 0x40u);
  EXPECT_EQ(ag1->useSsl, 1);
  EXPECT_EQ(ag1->port, 636);
  // A missing credentials entry: message 3, the agreement kept without
  // credentials.
  EXPECT_NE(errors().find("QMZRPL003W"), std::string::npos) << errors();
  EXPECT_EQ(ag2->bindMethod, 0);
  EXPECT_EQ(ag2->bindDn, nullptr);
  EXPECT_EQ(ag2->useSsl, 0);
  // External credentials without key attributes: the server's key database.
  EXPECT_EQ(ag3->bindMethod, 3);
  EXPECT_EQ(ag3->useSsl, 1);
  EXPECT_STREQ(ag3->keyFile, "/tmp/server.kdb");
  EXPECT_STREQ(ag3->ra_keypwd, "kdbpw");
  EXPECT_STREQ(ag3->keyLabel, "serverlabel");
  // Each agreement got its status row at 0 in the store's table.
  std::vector<std::string> eids;
  for (replAgmt* ra : {ag1, ag2, ag3}) {
    EXPECT_EQ(ra->eid, eidOf(ra->ra_dn)) << ra->ra_dn;
    EXPECT_EQ(ra->lastChangeId, 0u);
    eids.push_back(std::to_string(ra->eid));
  }
  std::sort(eids.begin(), eids.end());
  Rows status = host_.db().rows("SELECT eid, lastchangeid FROM " + storeSchema() + ".replstatus ORDER BY eid::text");
  ASSERT_EQ(status.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(status[i], (std::vector<std::string>{eids[i], "0"}));

  // A later plain URL clears what the LDAPS one set.
  free(ag1->url);
  ag1->url = strdup("ldap://consumer.example:389");
  EXPECT_EQ(getReplAgmtURL(ag1), 0);
  EXPECT_EQ(ag1->useSsl, 0);
  EXPECT_EQ(ag1->port, 389);

  // An agreement under no context is skipped.
  ASSERT_EQ(add("cn=Loose,o=Test", {{"objectclass", {"top", "container"}}, {"cn", {"Loose"}}}), 0);
  agreement("cn=Ag9,cn=Loose,o=Test", {{"orv-replicaUrl", {"ldap://nine.example"}}});
  EXPECT_EQ(searchInsertReplAgmtInternal(host_.be(), "CN=LOOSE,O=TEST"), 0);
  EXPECT_EQ(outer->numAgreements, 3);
  EXPECT_EQ(host_.db().rows("SELECT count(*) FROM " + storeSchema() + ".replstatus"), (Rows{{"3"}}));

  // A deleted context is invisible; its entries fall to the context above.
  EXPECT_EQ(deleteReplCtxt(host_.be(), const_cast<char*>("OU=INNER,OU=OUTER,O=TEST")), 0);
  EXPECT_EQ(getReplCtxt(host_.be(), "OU=INNER,OU=OUTER,O=TEST"), nullptr);
  EXPECT_EQ(contextOf("CN=X,OU=INNER,OU=OUTER,O=TEST"), "ou=Outer,o=Test");

  for (char** f : {&gSocketConfig.keyRingFile, &gSocketConfig.keyRingPassword, &gSocketConfig.certLabel}) {
    free(*f);
    *f = nullptr;
  }
}

// A context of 51 RDNs lies beyond the table: it is not kept, and the
// start goes on.
TEST_F(ReplicaOnStore, AContextOf51RdnsIsNotKept) {
  configuration();
  organization();
  std::string dn = "o=Test";
  for (int i = 0; i < 49; ++i) {
    dn = "ou=L" + std::to_string(i) + "," + dn;
    ASSERT_EQ(add(dn, {{"objectclass", {"top", "organizationalUnit"}}, {"ou", {"L" + std::to_string(i)}}}), 0);
  }
  context("ou=Deep," + dn);  // 51 RDNs
  context("ou=L48x," + dn.substr(dn.find(',') + 1));  // 50 RDNs
  ASSERT_EQ(start(), 0) << logs_.debug();
  char** all = nullptr;
  ASSERT_EQ(getAllReplCtxts(host_.be(), 1, &all), 0);
  std::vector<std::string> names;
  for (char** n = all; n && *n; ++n) names.push_back(*n);
  charray_free(all);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("ou=L48x,", 0), 0u) << names[0];
}

// The authority rule with the store's access test: a master server of the
// context is admitted without asking, an ordinary user gets 50, and an
// administrator is judged on the context entry when there is no default
// replica group.
TEST_F(ReplicaOnStore, TheAuthorityRuleAsksTheStore) {
  configuration();
  organization();
  context("ou=Outer,o=Test");
  ASSERT_EQ(start(), 0);
  replCtxt* c = getReplCtxt(host_.be(), "OU=OUTER,O=TEST");
  ASSERT_NE(c, nullptr);
  _MasterSrvInfo m{};
  m.dn = const_cast<char*>("cn=supplier,o=test");
  g_masterSrvInfoList = &m;
  Connection conn;
  conn.initialize();
  const struct {
    const char* dn;
    int userType;
    int rc;
  } cases[] = {
      {"CN=SUPPLIER,O=TEST", 0, 0},
      {"CN=USER,O=TEST", 0, 50},
      {"CN=ADMIN", 0x4, 0},
      {"CN=ADMIN", 0x4 | 0x20, 50},
  };
  for (const auto& k : cases) {
    Operation op;
    op.o_dn = strdup(k.dn);
    op.o_user_type = k.userType;
    op.o_tag = OP_TAG_EXTENDED;
    EXPECT_EQ(replExtopCheckAuthority(host_.be(), &conn, &op, c), k.rc) << k.dn << " " << k.userType;
    op.cleanUp();
  }
  // Without the context's entry the store's answer is for the entry it was
  // asked about.
  replCtxt missing{};
  missing.name = const_cast<char*>("OU=NOWHERE,O=TEST");
  Operation op;
  op.o_dn = strdup("CN=ADMIN");
  op.o_user_type = 0x4;
  op.o_tag = OP_TAG_EXTENDED;
  EXPECT_EQ(replExtopCheckAuthority(host_.be(), &conn, &op, &missing), 32);
  op.cleanUp();
  g_masterSrvInfoList = nullptr;
  conn.cleanUp();
}

// The extended operations as the host calls them through the library's
// registration: an OID outside the table is answered with 53, a known one
// without a request value with 2, and the dispatcher reports that it
// answered (-1).
TEST_F(ReplicaOnStore, TheDispatcherOfTheLoadedLibrary) {
  char* noArgs[] = {nullptr};
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_EXTENDEDOP, WEV_REPLICA_PATH, "replExOpInit", 0, noArgs);
  ASSERT_NE(p, nullptr);
  void* dispatch = nullptr;
  ASSERT_EQ(slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_EXT_OP_FN, &dispatch), 0);
  ASSERT_NE(dispatch, nullptr);
  searchtest::Client client;
  Operation op;
  for (const char* oid : {"1.3.6.1.4.1.32473.1.12.99", "1.3.6.1.4.1.32473.1.12.17"}) {
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_CONNECTION, &client.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
    EXPECT_EQ(fn<int (*)(slapi_pblock*)>(dispatch)(pb), -1) << oid;
    slapi_pblock_destroy(pb);
  }
  EXPECT_EQ(client.sent.results, (std::vector<int>{53, 2}));
  // The OID list is the host's to keep (its table of extended operations).
  char** oids = nullptr;
  ASSERT_EQ(slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids), 0);
  charray_free(oids);
  slapi_plugin_free(p);
}

}  // namespace

TEST_F(ReplicaOnStore, UpdatesBelowASuppliedContextBecomeNumberedChanges) {
  suppliedTopology();
  replCtxt* outer = getReplCtxt(host_.be(), "OU=OUTER,O=TEST");
  ASSERT_TRUE(outer && outer->isSupplier);
  ASSERT_EQ(outer->nextChangeId, 0u);
  const uint32_t outerEid = eidOf("OU=OUTER,O=TEST");

  // Each update in turn, and the row it leaves (none outside the context):
  // an ordinary add carries the store's change-flag word (0x2, an add), a
  // topology entry the kind bit; no source for a local change.
  struct Case {
    const char* what;
    std::function<int()> run;
    std::vector<std::string> row;  // id, dn, type, flags, source, schema level
    const char* data;              // what the change data holds
  };
  TestMods description;
  description.add(LDAP_MOD_REPLACE, "description", {"first"});
  const std::vector<Case> cases = {
      {"add", [] { return add("cn=A,ou=Outer,o=Test", {{"objectclass", {"top", "person"}}, {"cn", {"A"}}, {"sn", {"a"}}}); },
       {"1", "cn=A,ou=Outer,o=Test", "104", "2", "", "0"}, "sn: a"},
      {"modify", [&] { return TestResult(slapi_modify_internal("cn=A,ou=Outer,o=Test", description.get(), nullptr, 0)).rc(); },
       {"2", "CN=A,OU=OUTER,O=TEST", "102", "0", "", "0"}, "replace: description~description: first~-~"},
      {"rename", [] { return TestResult(slapi_modrdn_internal("cn=A,ou=Outer,o=Test", "cn=B", 1, nullptr, nullptr, 0)).rc(); },
       {"3", "CN=A,OU=OUTER,O=TEST", "108", "0", "", "0"}, "newrdn: cn=B~deleteoldrdn: 1~"},
      {"delete", [] { return TestResult(slapi_delete_internal("cn=B,ou=Outer,o=Test", nullptr, 0)).rc(); },
       {"4", "CN=B,OU=OUTER,O=TEST", "74", "0", "", "0"}, "delete: CN=B,OU=OUTER,O=TEST~"},
      {"outside any context", [] { return add("cn=Out,o=Test", {{"objectclass", {"top", "container"}}, {"cn", {"Out"}}}); },
       {}, nullptr},
      {"a replica subentry of the context", [] { return add("cn=SERVER-C,orv-replicaGroup=default,ou=Outer,o=Test",
                                                   {{"objectclass", {"top", "orv-replicaSubentry"}}, {"cn", {"SERVER-C"}},
                                                    {"orv-replicaServerId", {"SERVER-C"}},
                                                    {"orv-replicationServerIsMaster", {"FALSE"}}}); },
       {"5", "cn=SERVER-C,orv-replicaGroup=default,ou=Outer,o=Test", "104", "1", "", "0"}, "orv-replicaServerId"},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(c.run(), 0) << c.what << logs_.debug();
    Rows rows = changeRows(outer);
    if (c.row.empty()) {
      EXPECT_EQ(rows.size(), expected) << c.what;
      continue;
    }
    ASSERT_EQ(rows.size(), ++expected) << c.what;
    std::vector<std::string> got(rows.back().begin(), rows.back().begin() + 6);
    EXPECT_EQ(got, c.row) << c.what;
    EXPECT_NE(rows.back()[6].find(c.data), std::string::npos) << c.what << ": " << rows.back()[6];
  }
  EXPECT_EQ(outer->nextChangeId, 5u);
  EXPECT_EQ(replCtxtFirstInFlight(outer), 0u);  // every transaction reported its end
  // The committed changes wait in the context's cache for its agreement.
  ASSERT_NE(outer->changeDataCache, nullptr);
  for (uint32_t id = 1; id <= 5; ++id) EXPECT_TRUE(outer->changeDataCache->contains(id)) << id;
  // Every row names the context's entry.
  EXPECT_EQ(host_.db().rows("SELECT DISTINCT subtreeeid FROM " + storeSchema() + "." + outer->changeTableName),
            (Rows{{std::to_string(outerEid)}}));

  // A change whose row cannot be written fails the update: no entry, no
  // row, and its ID is not used again.
  SlapiFunc insert = host_.be()->be_repl_insert_to_change;
  host_.be()->be_repl_insert_to_change = reinterpret_cast<SlapiFunc>(
      +[](_Backend*, Connection*, const char*, uint32_t, int, const char*, int, const char*, int, int, const char*,
          uint32_t, const char*, uint32_t) { return 80; });
  EXPECT_EQ(add("cn=Lost,ou=Outer,o=Test", {{"objectclass", {"top", "container"}}, {"cn", {"Lost"}}}), 80);
  host_.be()->be_repl_insert_to_change = insert;
  EXPECT_EQ(eidOf("CN=LOST,OU=OUTER,O=TEST"), 0u);
  EXPECT_EQ(changeRows(outer).size(), expected);
  EXPECT_FALSE(outer->changeDataCache->contains(6));
  EXPECT_EQ(replCtxtFirstInFlight(outer), 0u);
  ASSERT_EQ(add("cn=After,ou=Outer,o=Test", {{"objectclass", {"top", "container"}}, {"cn", {"After"}}}), 0);
  Rows rows = changeRows(outer);
  ASSERT_EQ(rows.size(), expected + 1);
  EXPECT_EQ(rows.back()[0], "7");
}

TEST_F(ReplicaOnStore, TheFirstOwnAgreementMakesTheChangeTableAndAStatusRow) {
  suppliedTopology();
  replCtxt* second = getReplCtxt(host_.be(), "OU=SECOND,O=TEST");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->isSupplier, 0);
  ASSERT_EQ(second->changeTableName, nullptr);
  const std::string dn = "cn=Ag2,cn=SERVER-A,orv-replicaGroup=default,ou=Second,o=Test";
  agreement(dn, {{"orv-replicaUrl", {"ldap://second.example:389"}}});
  ASSERT_NE(second->changeTableName, nullptr);
  // The status row at the counter; no change row for the agreement.
  Rows status = host_.db().rows("SELECT lastchangeid FROM " + storeSchema() + ".replstatus WHERE eid = " +
                                std::to_string(eidOf(dn)));
  EXPECT_EQ(status, (Rows{{std::to_string(second->nextChangeId)}}));
  EXPECT_TRUE(changeRows(second).empty());
}

TEST_F(ReplicaOnStore, ConcurrentWritersGetUniqueRisingChangeIds) {
  suppliedTopology();
  replCtxt* outer = getReplCtxt(host_.be(), "OU=OUTER,O=TEST");
  ASSERT_TRUE(outer);
  constexpr int kWriters = 8, kEach = 4;
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([w, &failures] {
      for (int i = 0; i < kEach; ++i) {
        const std::string cn = "W" + std::to_string(w) + "-" + std::to_string(i);
        if (add("cn=" + cn + ",ou=Outer,o=Test", {{"objectclass", {"top", "container"}}, {"cn", {cn}}}) != 0)
          ++failures[w];
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  Rows rows = changeRows(outer);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kWriters * kEach));
  std::set<std::string> dns;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    dns.insert(rows[i][1]);
  }
  EXPECT_EQ(dns.size(), rows.size());
  EXPECT_EQ(replCtxtFirstInFlight(outer), 0u);
}

TEST_F(ReplicaOnStore, TheLostAndFoundLogKeepsDisplacedEntriesAsLdif) {
  const std::string dir = wevtest::makeTempDir("lostfound-");
  const std::string log = dir + "/lost.ldif";
  // The store keeps its own encryption entry, cn=crypto,cn=localhost.
  void* slot = startWithLostAndFound(log);
  auto logEntry = fn<int (*)(Connection*, Operation*, int, entry*, int)>(slot);
  ASSERT_NE(logEntry, nullptr);

  Connection conn;
  conn.initialize();
  conn.c_client_ip = strdup("192.0.2.7");
  Operation op;
  op.o_create_timestamp = strdup("20260102030405Z");
  op.o_modify_timestamp = strdup("20260102030406Z");
  entry* e = str2entry("dn: cn=Old,o=Test\nobjectclass: person\ncn: Old\nsn: old\nuserPassword: {SSHA}c3RvcmVk\n", 0, 0);
  ASSERT_NE(e, nullptr);
  snprintf(e->e_create_ts, sizeof e->e_create_ts, "%s", "20250101000000Z");
  snprintf(e->e_modify_ts, sizeof e->e_modify_ts, "%s", "20250601000000Z");

  // Missing arguments, an unknown operation or action: -1.
  EXPECT_EQ(logEntry(nullptr, &op, 0x68, e, 1), -1);
  EXPECT_EQ(logEntry(&conn, &op, 0x68, nullptr, 1), -1);
  // A replaced add, then a rejected modify: the header once, each record
  // with the time stamps its action names.
  const int first = logEntry(&conn, &op, 0x68, e, 1);
  EXPECT_GT(first, 0);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<off_t>(first), st.st_size);
  EXPECT_GT(logEntry(&conn, &op, 0x66, e, 2), 0);
  const std::string text = wevtest::readFile(log);
  EXPECT_EQ(text.rfind("version: 1\n\ndn: cn=crypto,cn=localhost\n", 0), 0u) << text;
  EXPECT_EQ(text.find("version: 1", 1), std::string::npos) << text;
  for (const char* line :
       {"#Entry DN: cn=Old,o=Test\n#Operation type:Add\n#Corrective action:Replace\n"
        "#Entry createTimestamp: 20250101000000Z\n#Entry modifyTimestamp: 20250601000000Z\n"
        "#Supplier address: 192.0.2.7\ndn: cn=Old,o=Test\n",
        "#Operation type:Modify\n#Corrective action:Reject\n#Entry createTimestamp: 20250101000000Z\n"
        "#Entry modifyTimestamp: 20260102030406Z\n",
        "userPassword: {SSHA}c3RvcmVk\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  // The file parses as LDIF, comments and all.
  const std::string check = "/usr/bin/python3 -c \"import sys, ldif; p = ldif.LDIFRecordList(open(sys.argv[1])); p.parse(); "
                            "sys.exit(0 if [d for d, _ in p.all_records] == ['cn=crypto,cn=localhost', 'cn=Old,o=Test', "
                            "'cn=Old,o=Test'] else 1)\" " + log;
  EXPECT_EQ(system(check.c_str()), 0) << text;
  // A full disk: -94 (the configured name now leads to /dev/full).
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", log.c_str()), 0);
  EXPECT_EQ(logEntry(&conn, &op, 0x68, e, 1), -94);
  entry_free(e);
  wevtest::removeTree(dir);
}

// A supplier's add of an entry that exists here replaces it when the
// supplier's time stamp is not older; once that modify has committed the
// store hands the entry as it was to the lost-and-found log. A log that
// cannot be written is reported and the replacement stays.
TEST_F(ReplicaOnStore, AReplacedEntryGoesToTheLostAndFoundLogAfterTheCommit) {
  const std::string dir = wevtest::makeTempDir("lostfound-");
  const std::string log = dir + "/lost.ldif";
  void* slot = startWithLostAndFound(log);
  ASSERT_NE(slot, nullptr);
  cb_->logLostAndFoundEntry = reinterpret_cast<SlapiFunc>(slot);
  searchtest::Client supplier;

  // The supplier's add as the host hands it over: a replicated operation
  // whose time stamps come in the operational-attribute control.
  auto replicatedAdd = [&](const std::string& description) {
    Operation op;
    op.o_tag = OP_TAG_ADD;
    op.o_repl = 1;
    const std::string ldif = "dn: cn=Old,o=Test\nobjectclass: top\nobjectclass: person\ncn: Old\nsn: old\n"
                             "description: " + description + "\n";
    BerElement* ber = ber_alloc_t(1);
    ber_printf(ber, "{{i{s[s]}}{i{s[s]}}}", 2, "modifyTimestamp", "20990101000000Z", 2, "modifiersName",
               "CN=SUPPLIER");
    berval* bv = nullptr;
    ber_flatten(ber, &bv);
    LDAPControl ctrl{};
    ctrl.ldctl_oid = const_cast<char*>(RDBM_OPATTRS_CONTROL);
    ctrl.ldctl_value = *bv;
    LDAPControl* ctrls[] = {&ctrl, nullptr};
    const int rc = storeAdd(host_.be(), &supplier.conn, &op, ldif, ctrls);
    ber_free(ber, 1);
    ber_bvfree(bv);
    op.cleanUp();
    return rc;
  };
  // The stored value, in its normal form.
  auto description = [&] {
    Rows r = host_.db().rows("SELECT a.description FROM " + storeSchema() + ".description a, " + storeSchema() +
                             ".ldap_entry e WHERE a.eid = e.eid AND e.dn = 'CN=OLD,O=TEST'");
    return r.size() == 1 ? r[0][0] : std::string();
  };

  ASSERT_EQ(add("cn=Old,o=Test", {{"objectclass", {"top", "person"}}, {"cn", {"Old"}}, {"sn", {"old"}},
                                  {"description", {"before"}}}),
            0);
  EXPECT_EQ(replicatedAdd("first"), 0) << logs_.debug();
  EXPECT_EQ(description(), "FIRST");
  const std::string text = wevtest::readFile(log);
  EXPECT_NE(text.find("#Entry DN: cn=Old,o=Test\n#Operation type:Add\n#Corrective action:Replace\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("description: before\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("description: first"), std::string::npos) << text;

  // The log now leads to a full disk: the replacement is kept, the failure
  // reported.
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", log.c_str()), 0);
  EXPECT_EQ(replicatedAdd("second"), 0);
  EXPECT_EQ(description(), "SECOND");
  EXPECT_NE(logs_.debug().find("LogLostAndFoundEntry failed, rc=-94"), std::string::npos);
  wevtest::removeTree(dir);
}

// Who may change replication entries: administrators (0x4 without 0x20)
// and master servers; others only under open access, which the
// restricted setting overrides.
TEST_F(ReplicaOnStore, OnlyAdministratorsAndSuppliersChangeReplicationEntries) {
  suppliedTopology();
  unsetenv("ORVSLAPD_REPL_OPEN_ACCESS");
  void* slot = nullptr;
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, -50, &slot), 0);
  auto pre = fn<int (*)(_Backend*, Connection*, Operation*, const char*, entry*)>(slot);
  entry* group = str2entry("dn: orv-replicaGroup=g2,ou=Outer,o=Test\nobjectclass: orv-replicaGroup\n", 1, 0);
  entry* plain = str2entry("dn: cn=P,ou=Outer,o=Test\nobjectclass: person\n", 1, 0);
  ASSERT_TRUE(group && plain);
  const struct {
    const char* env;  // the setting made, or null
    int userType, master;
    entry* e;
    int rc;
  } cases[] = {
      {nullptr, 0, 0, group, 50},
      {nullptr, 0x4, 0, group, 0},
      {nullptr, 0x4 | 0x20, 0, group, 50},
      {nullptr, 0, 1, group, 0},
      {nullptr, 0, 0, plain, 0},
      {"ORVSLAPD_REPL_RESTRICTED_ACCESS", 0, 0, group, 50},
      {"ORVSLAPD_REPL_RESTRICTED_ACCESS", 0x4, 0, group, 0},
      {"ORVSLAPD_REPL_OPEN_ACCESS", 0, 0, group, 0},
  };
  for (const auto& c : cases) {
    if (c.env) setenv(c.env, "1", 1);
    Operation op;
    op.o_user_type = c.userType;
    op.o_repl_state.master_server = c.master;
    EXPECT_EQ(pre(host_.be(), nullptr, &op, c.e->e_ndn, c.e), c.rc) << (c.env ? c.env : "-") << " " << c.userType;
    if (c.env) unsetenv(c.env);
  }
  // Open access never overrides the restricted setting.
  setenv("ORVSLAPD_REPL_RESTRICTED_ACCESS", "1", 1);
  setenv("ORVSLAPD_REPL_OPEN_ACCESS", "1", 1);
  Operation op;
  EXPECT_EQ(pre(host_.be(), nullptr, &op, group->e_ndn, group), 50);
  // The context class on a special entry, by add.
  entry* local = str2entry("dn: CN=LOCALHOST\nobjectclass: orv-replicationContext\n", 1, 0);
  ASSERT_NE(local, nullptr);
  op.o_user_type = 0x4;
  EXPECT_EQ(pre(host_.be(), nullptr, &op, "CN=LOCALHOST", local), 53);
  for (entry* e : {group, plain, local}) entry_free(e);
  // Through the store: an ordinary writer is refused before any write.
  unsetenv("ORVSLAPD_REPL_OPEN_ACCESS");
  EXPECT_EQ(add("orv-replicaGroup=g2,ou=Outer,o=Test", {{"objectclass", {"top", "orv-replicaGroup"}},
                                                         {"orv-replicaGroup", {"g2"}}}),
            50);
  EXPECT_EQ(eidOf("ORV-REPLICAGROUP=G2,OU=OUTER,O=TEST"), 0u);
}

TEST_F(ReplicaOnStore, UpdatesThatWouldBreakTheTopologyAreRefused) {
  suppliedTopology();
  const std::string outerGroup = "orv-replicaGroup=default,ou=Outer,o=Test";
  // A credentials entry that an agreement uses: 53 and message 5.
  EXPECT_EQ(TestResult(slapi_delete_internal("cn=Creds,o=Test", nullptr, 0)).rc(), 53);
  EXPECT_NE(errors().find("QMZRPL005E"), std::string::npos) << errors();
  EXPECT_NE(eidOf("CN=CREDS,O=TEST"), 0u);
  // A second agreement with the same consumer URL below this server's own
  // subentry: 53; below another server's: allowed.
  Attrs sameUrl = {{"objectclass", {"top", "orv-replicationAgreement"}},
                   {"cn", {"Dup"}},
                   {"orv-replicaUrl", {"ldap://consumer.example:389"}}};
  EXPECT_EQ(add("cn=Dup,cn=SERVER-A," + outerGroup, sameUrl), 53);
  subentry("ou=Outer,o=Test", "SERVER-B", "TRUE");
  EXPECT_EQ(add("cn=Dup,cn=SERVER-B," + outerGroup, sameUrl), 0);
  // The context class on CN=LOCALHOST by modify (the modify pre-check as
  // the store calls it: the entry before the change).
  void* slot = nullptr;
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, -56, &slot), 0);
  auto modifyPre = fn<int (*)(_Backend*, Connection*, Operation*, const char*, LDAPMod*, entry*)>(slot);
  TestMods becomeContext;
  becomeContext.add(LDAP_MOD_ADD, "objectclass", {"orv-replicationContext"});
  entry* local = str2entry("dn: CN=LOCALHOST\nobjectclass: container\ncn: localhost\n", 1, 0);
  ASSERT_NE(local, nullptr);
  Operation admin;
  admin.o_user_type = 0x4;
  EXPECT_EQ(modifyPre(host_.be(), nullptr, &admin, "CN=LOCALHOST", becomeContext.get()[0], local), 53);
  EXPECT_EQ(modifyPre(host_.be(), nullptr, &admin, "CN=OTHER", becomeContext.get()[0], local), 0);
  EXPECT_EQ(admin.o_repl_state.ctx_change, 1);  // the entry becomes a context
  entry_free(local);
  // Renames stay inside their context.
  ASSERT_EQ(add("cn=Mover,ou=Outer,o=Test", {{"objectclass", {"top", "container"}}, {"cn", {"Mover"}}}), 0);
  EXPECT_EQ(TestResult(slapi_modrdn_internal("cn=Mover,ou=Outer,o=Test", "cn=Moved", 1, nullptr, nullptr, 0)).rc(), 0);
  EXPECT_EQ(TestResult(slapi_modrdn_internal("cn=Moved,ou=Outer,o=Test", "cn=Moved", 1, "o=Test", nullptr, 0)).rc(),
            53);
  EXPECT_NE(errors().find("QMZRPL063E"), std::string::npos) << errors();
  EXPECT_NE(eidOf("CN=MOVED,OU=OUTER,O=TEST"), 0u);
  // A context's owner cannot be replaced by nothing.
  TestMods noOwner;
  noOwner.add(LDAP_MOD_REPLACE, "entryowner", {});
  EXPECT_EQ(TestResult(slapi_modify_internal("ou=Outer,o=Test", noOwner.get(), nullptr, 0)).rc(), 53);
}

// The model follows committed updates of topology entries, as the store
// calls the post hooks for a client's update (an internal one leaves the
// model alone).
TEST_F(ReplicaOnStore, TheModelFollowsTopologyUpdatesWithoutRestart) {
  suppliedTopology();
  _Backend* be = host_.be();
  replCtxt* outer = getReplCtxt(be, "OU=OUTER,O=TEST");
  replCtxt* second = getReplCtxt(be, "OU=SECOND,O=TEST");
  ASSERT_TRUE(outer && second);
  auto post = [&](int slotNo) {
    void* p = nullptr;
    EXPECT_EQ(slapi_pblock_get(plugin_->plg_pb, slotNo, &p), 0);
    return p;
  };
  auto addPost = fn<int (*)(_Backend*, Connection*, Operation*, const char*, entry*)>(post(-51));
  auto deletePost = fn<int (*)(_Backend*, Connection*, Operation*, const char*, entry*)>(post(-54));
  auto modifyPost = fn<int (*)(_Backend*, Connection*, Operation*, const char*, LDAPMod*, entry*)>(post(-57));
  // The stored entry as the store hands it over.
  auto stored = [&](const std::string& ldif) {
    entry* e = str2entry(ldif.c_str(), 1, 0);
    EXPECT_NE(e, nullptr) << ldif;
    if (e) e->e_id = eidOf(e->e_ndn);
    return e;
  };
  auto clientOp = [](Operation& op, const char* context, int kind) {
    free(op.o_repl_ctx_dn);
    op.o_repl_ctx_dn = strdup(context);
    op.o_repl_state.entry_kind = kind;
  };

  // An internal add of an agreement below the own subentry: no model change.
  const std::string ag2 = "cn=Ag2,cn=SERVER-A,orv-replicaGroup=default,ou=Second,o=Test";
  agreement(ag2, {{"orv-replicaUrl", {"ldap://second.example:389"}}});
  EXPECT_EQ(second->numAgreements, 0);
  EXPECT_EQ(second->isSupplier, 0);
  // A client's: the context becomes a supplier.
  entry* e2 = stored("dn: " + ag2 + "\nobjectclass: top\nobjectclass: orv-replicationAgreement\ncn: Ag2\n"
                     "orv-replicaUrl: ldap://second.example:389\n");
  Operation op;
  clientOp(op, "ou=Second,o=Test", 4);
  ASSERT_EQ(addPost(be, nullptr, &op, e2->e_ndn, e2), 0);
  EXPECT_EQ(second->isSupplier, 1);
  replAgmt* ra2 = getReplAgmt(second, e2->e_ndn);
  ASSERT_NE(ra2, nullptr);
  // One below another server's subentry changes nothing.
  subentry("ou=Second,o=Test", "SERVER-B", "TRUE");
  const std::string foreign = "cn=AgB,cn=SERVER-B,orv-replicaGroup=default,ou=Second,o=Test";
  agreement(foreign, {{"orv-replicaUrl", {"ldap://b.example:389"}}});
  entry* eb = stored("dn: " + foreign + "\nobjectclass: top\nobjectclass: orv-replicationAgreement\ncn: AgB\n");
  EXPECT_EQ(addPost(be, nullptr, &op, eb->e_ndn, eb), 0);
  EXPECT_EQ(getReplAgmt(second, eb->e_ndn), nullptr);

  // Modifications of the agreement, one at a time.
  struct Mod {
    int op;
    const char* type;
    std::vector<std::string> values;
    std::function<bool(const replAgmt*)> holds;
  };
  const std::vector<Mod> mods = {
      {LDAP_MOD_REPLACE, "orv-replicationOnHold", {"TRUE"}, [](const replAgmt* r) { return r->onHold == 1 && (r->changed & 0x10); }},
      {LDAP_MOD_DELETE, "orv-replicationOnHold", {}, [](const replAgmt* r) { return r->onHold == 0; }},
      {LDAP_MOD_REPLACE, "orv-replicationExcludedCapability", {"1.3.6.1.4.1.32473.1.32.4", "1.3.6.1.4.1.32473.1.32.5"},
       [](const replAgmt* r) { return r->excludedCapabilities == 0x8; }},
      {LDAP_MOD_ADD, "orv-replicaMethod", {"2"}, [](const replAgmt* r) { return r->method == 2; }},
      {LDAP_MOD_DELETE, "orv-replicaMethod", {}, [](const replAgmt* r) { return r->method == 1; }},
      {LDAP_MOD_REPLACE, "orv-replicaUrl", {"ldap://moved.example:389"},
       [](const replAgmt* r) { return r->url && strcmp(r->url, "ldap://moved.example:389") == 0 && (r->changed & 0x8); }},
      {LDAP_MOD_REPLACE, "orv-replicaScheduleDn", {"cn=Weekly,o=Test"},
       [](const replAgmt* r) { return r->scheduleDn && strcmp(r->scheduleDn, "cn=Weekly,o=Test") == 0; }},
  };
  for (const Mod& m : mods) {
    TestMods list;
    list.add(m.op, m.type, m.values);
    EXPECT_EQ(modifyPost(be, nullptr, &op, e2->e_ndn, list.get()[0], e2), 0) << m.type;
    EXPECT_TRUE(m.holds(ra2)) << m.type << " " << m.op;
  }
  // Schedules: a weekly one marks the agreements naming it, a daily one all.
  replAgmt* ra1 = getReplAgmt(outer, "CN=AG1,CN=SERVER-A,ORV-REPLICAGROUP=DEFAULT,OU=OUTER,O=TEST");
  ASSERT_NE(ra1, nullptr);
  ra1->changed = ra2->changed = 0;
  TestMods touch;
  touch.add(LDAP_MOD_REPLACE, "description", {"x"});
  entry* weekly = str2entry("dn: cn=Weekly,o=Test\nobjectclass: orv-replicationWeeklySchedule\n", 1, 0);
  entry* daily = str2entry("dn: cn=Monday,o=Test\nobjectclass: orv-replicationDailySchedule\n", 1, 0);
  Operation plain;
  EXPECT_EQ(modifyPost(be, nullptr, &plain, weekly->e_ndn, touch.get()[0], weekly), 0);
  EXPECT_EQ(ra1->changed & 0x2, 0u);
  EXPECT_EQ(ra2->changed & 0x2, 0x2u);
  ra2->changed = 0;
  EXPECT_EQ(modifyPost(be, nullptr, &plain, daily->e_ndn, touch.get()[0], daily), 0);
  EXPECT_EQ(ra1->changed & 0x2, 0x2u);
  EXPECT_EQ(ra2->changed & 0x2, 0x2u);

  // Deleting one of two own agreements keeps the change table; the last
  // one drops it.
  const std::string ag3 = "cn=Ag3,cn=SERVER-A,orv-replicaGroup=default,ou=Second,o=Test";
  agreement(ag3, {{"orv-replicaUrl", {"ldap://third.example:389"}}});
  entry* e3 = stored("dn: " + ag3 + "\nobjectclass: top\nobjectclass: orv-replicationAgreement\ncn: Ag3\n"
                     "orv-replicaUrl: ldap://third.example:389\n");
  ASSERT_EQ(addPost(be, nullptr, &op, e3->e_ndn, e3), 0);
  ASSERT_NE(second->changeTableName, nullptr);
  const std::string table = second->changeTableName;
  auto tableExists = [&] {
    return host_.db().rows("SELECT 1 FROM information_schema.tables WHERE upper(table_name) = upper('" + table + "')")
               .size() == 1;
  };
  ASSERT_TRUE(tableExists());
  EXPECT_EQ(deletePost(be, nullptr, &op, e3->e_ndn, e3), 0);
  EXPECT_EQ(second->isSupplier, 1);
  EXPECT_TRUE(tableExists());
  EXPECT_EQ(deletePost(be, nullptr, &op, e2->e_ndn, e2), 0);
  EXPECT_EQ(second->isSupplier, 0);
  EXPECT_FALSE(tableExists());
  for (entry* e : {e2, eb, e3, weekly, daily}) entry_free(e);
}

// The hooks as the store calls them, with the operation fields a client's
// update carries: flags by target, the schema level, replicated changes on
// a gateway, subtree deletes, client transactions and the ID in flight
// until the transaction's end is reported.
TEST_F(ReplicaOnStore, TheHooksRecordByTheOperationsMarks) {
  suppliedTopology();
  _Backend* be = host_.be();
  replCtxt* outer = getReplCtxt(be, "OU=OUTER,O=TEST");
  ASSERT_TRUE(outer && outer->changeDataCache);
  // The policy context's counter is every row's schema level.
  replCtxt* policies = newReplCtxt();
  policies->name = strdup("CN=ORVPOLICIES");
  policies->rdnCount = 1;
  policies->nextChangeId = 41;
  insertReplCtxt(be, policies);
  void* p = nullptr;
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, -49, &p), 0);
  auto addHook = fn<int (*)(_Backend*, Connection*, Operation*, const char*, entry*)>(p);
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, -52, &p), 0);
  auto deleteHook = fn<int (*)(_Backend*, Connection*, Operation*, const char*, entry*)>(p);
  entry* e = str2entry("dn: cn=Target,ou=Outer,o=Test\nobjectclass: container\ncn: Target\n", 1, 0);
  ASSERT_NE(e, nullptr);
  Connection conn;
  conn.initialize();
  const struct {
    const char* what;
    bool add;
    const char* dn;
    int master, gateway, subtree, txn;
    const char* origin;
    std::vector<std::string> row;  // flags, source; empty: no row
    bool cached;
  } cases[] = {
      {"schema", true, "cn=schema", 0, 0, 0, 0, nullptr, {"4", ""}, true},
      {"password policy", true, "cn=pwdpolicy", 0, 0, 0, 0, nullptr, {"64", ""}, true},
      {"below the policies", true, "cn=x,cn=orvpolicies", 0, 0, 0, 0, nullptr, {"128", ""}, true},
      {"replicated to a master", true, "cn=target,ou=outer,o=test", 1, 0, 0, 0, nullptr, {}, false},
      {"replicated to a gateway", true, "cn=target,ou=outer,o=test", 1, 1, 0, 0, nullptr, {"0", "local"}, true},
      {"from a named source", true, "cn=target,ou=outer,o=test", 1, 1, 0, 0, "SERVER-B", {"0", "SERVER-B"}, true},
      {"a subtree's descendant", false, "CN=TARGET,OU=OUTER,O=TEST", 0, 0, 1, 0, nullptr, {}, false},
      {"a subtree's target", false, "CN=TARGET,OU=OUTER,O=TEST", 0, 0, 2, 0, nullptr, {"0", ""}, true},
      {"in a client transaction", false, "CN=TARGET,OU=OUTER,O=TEST", 0, 0, 0, 1, nullptr, {"0", ""}, false},
  };
  size_t rows = changeRows(outer).size();
  for (const auto& c : cases) {
    Operation op;
    op.o_repl_ctx_dn = strdup("ou=Outer,o=Test");
    op.o_repl_state.master_server = c.master;
    op.o_repl_state.subtree_delete = static_cast<unsigned char>(c.subtree);
    op.o_txn = c.txn;
    outer->isGateway = c.gateway;
    free(conn.c_repl_origin);
    conn.c_repl_origin = c.origin ? strdup(c.origin) : nullptr;
    const uint32_t before = outer->nextChangeId;
    ASSERT_EQ(c.add ? addHook(be, &conn, &op, c.dn, e) : deleteHook(be, &conn, &op, c.dn, e), 0) << c.what;
    Rows got = changeRows(outer);
    if (c.row.empty()) {
      EXPECT_EQ(got.size(), rows) << c.what;
      EXPECT_EQ(outer->nextChangeId, before) << c.what;
      continue;
    }
    ASSERT_EQ(got.size(), ++rows) << c.what;
    EXPECT_EQ((std::vector<std::string>{got.back()[3], got.back()[4], got.back()[5]}),
              (std::vector<std::string>{c.row[0], c.row[1], "41"}))
        << c.what;
    const uint32_t id = outer->nextChangeId;
    EXPECT_EQ(op.o_repl_state.change_recorded, 1) << c.what;
    // In flight until the store reports the end of the transaction.
    EXPECT_EQ(replCtxtFirstInFlight(outer), id) << c.what;
    EXPECT_EQ(cb_->replDBTransactionDone(&conn, 0), 0) << c.what;
    EXPECT_EQ(replCtxtFirstInFlight(outer), 0u) << c.what;
    EXPECT_EQ(outer->changeDataCache->contains(id), c.cached) << c.what;
  }
  outer->isGateway = 0;
  entry_free(e);
}

// The store's search gives an agreement entry the status attributes the
// request names ("+" all of them, some to the administrator only), and
// no other entry any.
TEST_F(ReplicaOnStore, AgreementEntriesShowTheirStatusInTheStoresSearch) {
  suppliedTopology();
  const struct {
    int slot;
    SlapiFunc ReplInfoCB::*field;
  } slots[] = {{-78, &ReplInfoCB::replAgmtSupplied},
               {-79, &ReplInfoCB::replAgmtIsOperationalAttr},
               {-80, &ReplInfoCB::replAgmtAppendStatus}};
  for (const auto& s : slots) {
    void* fnp = nullptr;
    ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, s.slot, &fnp), 0) << s.slot;
    ASSERT_NE(fnp, nullptr) << s.slot;
    cb_->*s.field = reinterpret_cast<SlapiFunc>(fnp);
  }
  // The store's change readers, as the host binds them.
  host_.be()->be_repl_get_changes = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(rdbm_repl_get_changes));
  host_.be()->be_repl_count_changes = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(rdbm_repl_count_changes));
  int count = 0;
  const ReplStatusAttr* all = replStatusAttrs(&count);
  auto statusOf = [&](const searchtest::Sent::Entry& e) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i)
      if (e.has(all[i].name)) names.insert(all[i].name);
    return names;
  };
  std::set<std::string> everything, forUsers;
  for (int i = 0; i < count; ++i) {
    everything.insert(all[i].name);
    if (!all[i].adminOnly) forUsers.insert(all[i].name);
  }
  // Nothing pending and nothing failed: the two lists have no values.
  everything.erase("orv-replicationpendingchanges");
  everything.erase("orv-replicationfailedchanges");
  const std::string agreementDn = "cn=Ag1,cn=SERVER-A,orv-replicaGroup=default,ou=Outer,o=Test";
  struct Case {
    const char* what;
    std::string base;
    std::vector<std::string> attrs;
    int userType;  // 4: the directory administrator
    std::set<std::string> status;
  } cases[] = {
      {"all user attributes", agreementDn, {"*"}, 4, {}},
      {"the state alone", agreementDn, {"orv-replicationState"}, 0, {"orv-replicationstate"}},
      {"by OID", agreementDn, {"1.3.6.1.4.1.32473.1.4.2336"}, 0, {"orv-replicationstate"}},
      {"all, the administrator", agreementDn, {"*", "+"}, 4, everything},
      {"all, a user", agreementDn, {"+"}, 0, forUsers},
      {"the change LDIF, a user", agreementDn, {"orv-replicationChangeLdif"}, 0, {}},
      {"not an agreement", "ou=Outer,o=Test", {"+"}, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    searchtest::Client client(c.userType == 4 ? "CN=ROOT" : "CN=USER", c.userType);
    searchtest::SearchArgs a;
    a.base = c.base;
    a.scope = 0;
    a.attrs = c.attrs;
    a.attrsGiven = true;
    ASSERT_EQ(host_.search(client, a), 0);
    ASSERT_EQ(client.sent.entries.size(), 1u);
    std::set<std::string> got = statusOf(client.sent.entries[0]);
    EXPECT_EQ(got, c.status);
    if (got.count("orv-replicationstate"))
      EXPECT_EQ(client.sent.entries[0].values("orv-replicationstate"), std::vector<std::string>{"connecting"});
  }
}

namespace {

// An extended response as the client would read it: the response name and
// the "{is}" value of a control operation.
struct ExtAnswer {
  std::string oid;
  int result = -1;
  std::string message, failed;
};
int recordPlain(Connection* c, Operation*, int rc, const char*, const char*, char**);
int recordExt(Connection* c, Operation*, int rc, const char* oid, struct berval* value) {
  auto* out = static_cast<std::vector<ExtAnswer>*>(c->c_sender_data);
  ExtAnswer a;
  a.oid = oid ? oid : "";
  EXPECT_EQ(rc, 0);
  BerElement* ber = value ? ber_init2(value) : nullptr;
  char *text = nullptr, *third = nullptr;
  long result = -1;
  // "{is}", or "{iss}" for the agreement control.
  const char* fmt = a.oid == "1.3.6.1.4.1.32473.1.12.16" ? "{iaa}" : "{ia}";
  if (ber && ber_scanf(ber, fmt, &result, &text, &third) != LBER_ERROR) {
    a.message = text ? text : "";
    a.failed = third ? third : "";
  }
  a.result = static_cast<int>(result);
  free(text);
  free(third);
  if (ber) ber_free(ber, 1);
  out->push_back(a);
  return 0;
}

// One control request through the dispatcher, as an administrator
// (userType 4) or an ordinary user: the answers sent.
using Dispatch = int (*)(slapi_pblock*);
std::vector<ExtAnswer> control(const char* oid, berval* value, int userType, Dispatch dispatch = replExOpStartFn) {
  Connection conn;
  conn.initialize();
  std::vector<ExtAnswer> got;
  conn.c_send_ldap_result_ext = recordExt;
  conn.c_send_ldap_result = recordPlain;
  conn.c_sender_data = &got;
  Operation op;
  op.o_dn = strdup(userType ? "CN=ADMIN" : "CN=USER,O=TEST");
  op.o_user_type = userType;
  op.o_tag = OP_TAG_EXTENDED;
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
  if (value) slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, value);
  EXPECT_EQ(dispatch(pb), -1);
  slapi_pblock_destroy(pb);
  conn.c_sender_data = nullptr;
  op.cleanUp();
  conn.cleanUp();
  return got;
}
int recordPlain(Connection* c, Operation*, int rc, const char*, const char*, char**) {
  static_cast<std::vector<ExtAnswer>*>(c->c_sender_data)->push_back({"", rc, "plain"});
  return 0;
}

}  // namespace

// Quiesce through the dispatcher: each answer of the table inside the
// response (or, for an unreadable request, as the plain result), and the
// state on the context entry.
TEST_F(ReplicaOnStore, QuiesceAnswersAndTheContextEntryShowsTheState) {
  suppliedTopology();
  void* lookup = nullptr;
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, -61, &lookup), 0);
  cb_->getReplCtxtNameAndType = reinterpret_cast<SlapiFunc>(lookup);
  replCtxt* outer = getReplCtxt(host_.be(), "OU=OUTER,O=TEST");
  ASSERT_NE(outer, nullptr);
  auto quiescedOnEntry = [&] {
    searchtest::Client client("CN=ROOT", 4);
    searchtest::SearchArgs a;
    a.base = "ou=Outer,o=Test";
    a.scope = 0;
    a.attrs = {"orv-replicationIsQuiesced"};
    a.attrsGiven = true;
    EXPECT_EQ(host_.search(client, a), 0);
    if (client.sent.entries.size() != 1) return std::vector<std::string>{"no entry"};
    return client.sent.entries[0].values("orv-replicationisquiesced");
  };
  EXPECT_EQ(quiescedOnEntry(), std::vector<std::string>{"FALSE"});
  auto encode = [](const char* fmt, int flag, const char* dn) {
    BerElement* ber = ber_alloc_t(1);
    if (std::string(fmt) == "{is}") ber_printf(ber, "{is}", flag, dn);
    else if (std::string(fmt) == "s") ber_printf(ber, "s", dn);
    else ber_printf(ber, "{bs}", flag, dn);
    berval* v = nullptr;
    ber_flatten(ber, &v);
    ber_free(ber, 1);
    return v;
  };
  const std::string ok = ldap_err2string(0);
  struct Case {
    const char* what;
    const char* fmt;  // the request value's form; null: no value
    int flag;
    const char* dn;
    int userType;
    ExtAnswer answer;
    int state;  // quiesceState afterwards
  } cases[] = {
      {"quiesce", "{bs}", 1, "ou=Outer,o=Test", 4, {"1.3.6.1.4.1.32473.1.12.19", 0, ok}, 2},
      {"quiesce again", "{bs}", 1, "OU=OUTER, O=TEST", 4,
       {"1.3.6.1.4.1.32473.1.12.19", 257, "Replication context is already quiesced."}, 2},
      {"an ordinary user", "{bs}", 0, "ou=Outer,o=Test", 0, {"1.3.6.1.4.1.32473.1.12.19", 50, ""}, 2},
      {"unquiesce, an integer flag", "{is}", 0, "ou=Outer,o=Test", 4, {"1.3.6.1.4.1.32473.1.12.19", 0, ok}, 0},
      {"unquiesce again", "{bs}", 0, "ou=Outer,o=Test", 4,
       {"1.3.6.1.4.1.32473.1.12.19", 257, "Replication context is already unquiesced."}, 0},
      {"below the context", "{bs}", 1, "cn=x,ou=Outer,o=Test", 4,
       {"1.3.6.1.4.1.32473.1.12.19", 53, "Dn is not a replication context."}, 0},
      {"not a DN", "{bs}", 1, "not a dn", 4,
       {"1.3.6.1.4.1.32473.1.12.19", 1, "Operations error - repl_quiesce_req: dn_normalize_esc returned 34"}, 0},
      {"not a sequence", "s", 1, "ou=Outer,o=Test", 4, {"", 84, "plain"}, 0},
      {"no value", nullptr, 1, "ou=Outer,o=Test", 4, {"", 2, "plain"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    berval* value = c.fmt ? encode(c.fmt, c.flag, c.dn) : nullptr;
    std::vector<ExtAnswer> got = control("1.3.6.1.4.1.32473.1.12.19", value, c.userType);
    if (value) ber_bvfree(value);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].oid, c.answer.oid);
    EXPECT_EQ(got[0].result, c.answer.result);
    EXPECT_EQ(got[0].message, c.answer.message);
    EXPECT_EQ(outer->quiesceState, c.state);
    if (c.what == std::string("quiesce")) {
      EXPECT_EQ(quiescedOnEntry(), std::vector<std::string>{"TRUE"});
    }
  }
  EXPECT_EQ(quiescedOnEntry(), std::vector<std::string>{"FALSE"});
}

// A context-wide suspend whose third agreement's entry cannot be changed:
// the two suspended before are resumed again, entry and agent alike, and
// the answer names the third's consumer.
TEST_F(ReplicaOnStore, AContextWideSuspendThatFailsIsTakenBack) {
  configuration();
  organization();
  context("ou=Outer,o=Test");
  group("ou=Outer,o=Test");
  subentry("ou=Outer,o=Test", "SERVER-A", "TRUE");
  ASSERT_EQ(
      add("cn=Creds,o=Test", {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"Creds"}}}), 0);
  const std::string under = "cn=SERVER-A,orv-replicaGroup=default,ou=Outer,o=Test";
  for (const char* ag : {"Ag1", "Ag2", "Ag3"})
    agreement(std::string("cn=") + ag + "," + under,
              {{"orv-replicaUrl", {std::string("ldap://") + ag + ".example:3890"}},
               {"orv-replicaCredentialsDn", {"cn=Creds,o=Test"}}});
  ASSERT_EQ(start(), 0) << logs_.debug();
  bindHooks();
  replCtxt* outer = getReplCtxt(host_.be(), "OU=OUTER,O=TEST");
  ASSERT_NE(outer, nullptr);
  std::vector<replAgmt*> agmts;
  for (replAgmt* ra = outer->agreements; ra; ra = ra->next) agmts.push_back(ra);
  ASSERT_EQ(agmts.size(), 3u);
  // The loaded library's dispatcher: its own update passes its own hooks.
  char* noArgs[] = {nullptr};
  Slapi_Plugin* exop = newPlugin(SLAPI_PLUGIN_EXTENDEDOP, WEV_REPLICA_PATH, "replExOpInit", 0, noArgs);
  ASSERT_NE(exop, nullptr);
  void* dispatch = nullptr;
  ASSERT_EQ(slapi_pblock_get(exop->plg_pb, SLAPI_PLUGIN_EXT_OP_FN, &dispatch), 0);
  auto request = [&](int action, int scope, const std::string& dn) {
    BerElement* ber = ber_alloc_t(1);
    ber_printf(ber, "{iis}", action, scope, dn.c_str());
    berval* v = nullptr;
    ber_flatten(ber, &v);
    ber_free(ber, 1);
    std::vector<ExtAnswer> got = control("1.3.6.1.4.1.32473.1.12.16", v, 4, fn<Dispatch>(dispatch));
    ber_bvfree(v);
    return got.size() == 1 ? got[0] : ExtAnswer{};
  };
  auto stored = [&](replAgmt* ra) {
    searchtest::Client client("CN=ROOT", 4);
    searchtest::SearchArgs a;
    a.base = ra->ra_dn;
    a.scope = 0;
    a.attrs = {"orv-replicationOnHold"};
    a.attrsGiven = true;
    EXPECT_EQ(host_.search(client, a), 0);
    std::vector<std::string> v = client.sent.entries.empty()
                                     ? std::vector<std::string>{}
                                     : client.sent.entries[0].values("orv-replicationonhold");
    return v.empty() ? std::string() : v[0];
  };
  // Replicate now marks each agreement and leaves the hold alone.
  ExtAnswer now = request(2, 1, "ou=Outer,o=Test");
  EXPECT_EQ(now.result, 0) << now.message;
  // The third agreement's entry gone underneath: its modify fails.
  replAgmt* third = agmts[2];
  const std::string host = std::string(third->ra_host ? third->ra_host : "") + ":" + std::to_string(third->port);
  ASSERT_TRUE(host_.db().psql("DELETE FROM " + storeSchema() + ".ldap_entry WHERE eid = " +
                              std::to_string(eidOf(third->ra_dn))));
  ExtAnswer a = request(0, 1, "ou=Outer,o=Test");
  EXPECT_NE(a.result, 0);
  EXPECT_EQ(a.message, std::string("suspend_resume_repl: ") + ldap_err2string(a.result));
  EXPECT_EQ(a.failed, host);
  for (replAgmt* ra : {agmts[0], agmts[1]}) {
    EXPECT_EQ(ra->onHold, 0) << ra->ra_dn;
    EXPECT_EQ(stored(ra), "FALSE") << ra->ra_dn;  // suspended, then resumed
  }
  EXPECT_EQ(third->onHold, 0);
  char** oids = nullptr;
  slapi_pblock_get(exop->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids);
  charray_free(oids);
  slapi_plugin_free(exop);
}

namespace {

bool hasValueIn(const std::map<std::string, std::vector<std::string>>& e, const char* type, const char* value) {
  auto it = e.find(type);
  if (it == e.end()) return false;
  for (const std::string& v : it->second)
    if (strcasecmp(v.c_str(), value) == 0) return true;
  return false;
}

// The migration of an instance as the earlier release left it: its role in
// the pending-migration marker of the configuration, one replica object
// per consumer below cn=localhost, the consumers' progress in the old
// PROGRESS table; the suffixes O=A and O=B, and the policy container.
class ReplicaMigration : public ReplicaOnStore {
 protected:
  ReplicaMigration() {
    for (char* s : suffixes_) free(s);
    suffixes_ = {strdup("O=A"), strdup("O=B"), strdup("CN=LOCALHOST"), strdup("CN=ORVPOLICIES"), nullptr};
    host_.be()->be_suffix = suffixes_.data();
  }
  void earlierRelease(const char* info, bool withObjects = true) {
    // The checks on updates of replication entries see the migration's
    // writes, as in the server.
    bindHooks();
    configuration();
    for (const char* o : {"A", "B"})
      ASSERT_EQ(add(std::string("o=") + o, {{"objectclass", {"top", "organization"}}, {"o", {o}}}), 0);
    Attrs master = {{"objectclass", {"top", "orv-slapdConfigEntry", "orv-slapdReplication", "orv-slapdPendingMigration"}},
                    {"cn", {"Master Server"}},
                    {"orv-slapdMasterDN", {"cn=master"}},
                    {"orv-slapdMasterPW", {"masterpw"}},
                    {"orv-slapdMasterReferral", {"ldap://master:389"}},
                    {"description", {"left by the earlier release"}}};
    if (info) master.push_back({"orv-slapdMigrationInfo", {info}});
    ASSERT_EQ(add("cn=Master Server, cn=configuration", master), 0);
    if (!withObjects) return;
    ASSERT_EQ(add("cn=r1,cn=localhost", {{"objectclass", {"top", "replicaObject"}},
                                         {"cn", {"r1"}},
                                         {"replicaHost", {"host1"}},
                                         {"replicaPort", {"389"}},
                                         {"replicaBindDN", {"cn=supplier"}},
                                         {"replicaCredentials", {"secret-one"}}}),
              0);
    ASSERT_EQ(add("cn=r2,cn=localhost", {{"objectclass", {"top", "replicaObject"}},
                                         {"cn", {"r2"}},
                                         {"replicaHost", {"host2"}},
                                         {"replicaPort", {"636"}},
                                         {"replicaUseSSL", {"TRUE"}},
                                         {"replicaBindDN", {"cn=supplier"}},
                                         {"replicaCredentials", {"secret-two"}}}),
              0);
    const std::string s = storeSchema();
    ASSERT_TRUE(host_.db().psql("CREATE TABLE " + s + ".progress (id INTEGER, prg VARCHAR(200)); INSERT INTO " + s +
                                ".progress VALUES (40, 'CN=R1,CN=LOCALHOST'), (42, 'CN=R1,CN=LOCALHOST'), "
                                "(40, 'cn=r1,cn=localhost'), (42, 'cn=r1,cn=localhost'), (7, 'CN=R2,CN=LOCALHOST'), "
                                "(7, 'cn=r2,cn=localhost')"));
  }
  // The first values of each attribute of an entry ("" keys: none).
  std::map<std::string, std::vector<std::string>> read(const std::string& dn) {
    std::map<std::string, std::vector<std::string>> out;
    // The access-control values only when asked for.
    char all[] = "*", acl[] = "aclEntry", owner[] = "entryOwner", op[] = "ownerPropagate", ap[] = "aclPropagate";
    char* attrs[] = {all, acl, owner, op, ap, nullptr};
    slapi_pblock* res = slapi_search_internal(dn.c_str(), 0, "objectclass=*", repl::manageDsaItControls, attrs, 0);
    int rc = 1, n = 0;
    entry** es = nullptr;
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
    slapi_pblock_get(res, SLAPI_NENTRIES, &n);
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
    for (attr* a = rc == 0 && n == 1 && es ? es[0]->e_attrs : nullptr; a; a = a->a_next) {
      std::string type = a->a_type;
      for (char& c : type) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      for (berval** v = a->a_vals; v && *v; ++v) out[type].emplace_back((*v)->bv_val, (*v)->bv_len);
    }
    repl::freeResult(res);
    return out;
  }
  // DNs below base matching filter, normalised, sorted.
  std::vector<std::string> below(const std::string& base, const char* filter) {
    std::vector<std::string> out;
    slapi_pblock* res = slapi_search_internal(base.c_str(), 2, filter, repl::manageDsaItControls, nullptr, 0);
    int n = 0;
    entry** es = nullptr;
    slapi_pblock_get(res, SLAPI_NENTRIES, &n);
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
    for (int i = 0; es && i < n; ++i) out.push_back(es[i]->e_ndn ? es[i]->e_ndn : "");
    repl::freeResult(res);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every entry row of the store with its modify time: what a run touched.
  Rows entryRows() {
    return host_.db().rows("SELECT dn, modify_timestamp, replace(entrydata, chr(10), '~') FROM " + storeSchema() +
                           ".ldap_entry ORDER BY dn");
  }
  Rows stamps() {
    return host_.db().rows("SELECT dn, CASE WHEN migrate_timestamp IS NULL THEN 'no' ELSE 'yes' END FROM " +
                           storeSchema() + ".replmigrate ORDER BY dn");
  }
  uint32_t statusOf(const std::string& agreement) {
    uint32_t id = 0;
    _Backend* be = host_.be();
    EXPECT_EQ(fn<int (*)(_Backend*, int32_t, uint32_t*)>(reinterpret_cast<void*>(be->be_repl_get_lastChangeId))(
                  be, static_cast<int32_t>(eidOf(agreement)), &id),
              0)
        << agreement;
    return id;
  }
  // The migration as the start runs it, after the store readied its
  // replication tables.
  int migrate() {
    _Backend* be = host_.be();
    if (!replInit_) {
      replInit_ = true;
      EXPECT_EQ(fn<int (*)(_Backend*)>(reinterpret_cast<void*>(be->be_repl_init))(be), 0);
    }
    // The loaded library's migration, whose writes its own checks see.
    auto run = fn<int (*)(_Backend*)>(dlsym(nodelete_, "replicationMigration"));
    return run ? run(be) : -1;
  }
  int globalTopology() {
    auto run = fn<int (*)()>(dlsym(nodelete_, "createGlobalReplicationTopology"));
    return run ? run() : -1;
  }
  bool replInit_ = false;
  std::string configText() {
    std::string out;
    for (const auto& [type, values] : read("cn=Master Server, cn=configuration"))
      for (const std::string& v : values) out += type + ": " + v + "\n";
    return out;
  }
};

const char* const kAgmt1 = "CN=HOST1:389,ORV-REPLICASERVERID=SERVER-A,ORV-REPLICAGROUP=DEFAULT,O=A";
const char* const kAgmt2 = "CN=HOST2:636,ORV-REPLICASERVERID=SERVER-A,ORV-REPLICAGROUP=DEFAULT,O=A";

TEST_F(ReplicaMigration, APeerOfTheEarlierReleaseGetsItsTopologyOnce) {
  earlierRelease("Migrated from 4.1 as a peer");
  ASSERT_EQ(add("cn=orvpolicies", {{"objectclass", {"top", "container"}}, {"cn", {"orvpolicies"}}}), 0);
  // Credentials kept masked: the store hands them to the migration
  // decoded, and they come out encrypted like the clear ones.
  char* masked = nullptr;
  ASSERT_GT(format_password(PWD_FORMAT_IMASK, nullptr, g_DirKeyData, "secret-three", 12, &masked), 0);
  const std::string maskedValue = masked;
  free(masked);
  ASSERT_EQ(add("cn=masked,cn=localhost", {{"objectclass", {"top", "orv-replicationCredentials",
                                                            "orv-replicationCredentialsSimple"}},
                                           {"cn", {"masked"}},
                                           {"replicaBindDN", {"cn=supplier"}},
                                           {"replicaCredentials", {maskedValue}}}),
            0);
  auto maskedRow = [&] {
    Rows r = host_.db().rows("SELECT replace(entrydata, chr(10), '~') FROM " + storeSchema() +
                             ".ldap_entry WHERE dn = 'CN=MASKED,CN=LOCALHOST'");
    return r.size() == 1 ? r[0][0] : std::string();
  };
  const std::string maskedBefore = maskedRow();
  host_.be()->be_readonly = 1;
  ASSERT_EQ(start(), 0) << logs_.debug();
  EXPECT_EQ(host_.be()->be_readonly, 1);
  EXPECT_NE(errors().find("QMZRPL012W"), std::string::npos) << errors();

  EXPECT_TRUE(hasValueIn(read("o=A"), "objectclass", "orv-replicationContext"));
  auto group = read("ORV-REPLICAGROUP=DEFAULT,O=A");
  EXPECT_EQ(group["aclentry"], std::vector<std::string>{"group:CN=ANYBODY"});  // as the store keeps it
  EXPECT_EQ(group["description"], std::vector<std::string>{"Created automatically by initial startup migration."});
  EXPECT_EQ(group["ownerpropagate"], std::vector<std::string>{"TRUE"});
  EXPECT_EQ(read("ORV-REPLICASERVERID=SERVER-A,ORV-REPLICAGROUP=DEFAULT,O=A")["orv-replicationserverismaster"],
            std::vector<std::string>{"TRUE"});
  EXPECT_EQ(below("o=A", "objectclass=orv-replicationAgreement"), (std::vector<std::string>{kAgmt1, kAgmt2}));
  for (const auto& [dn, url] : {std::pair{kAgmt1, "ldap://host1:389"}, std::pair{kAgmt2, "ldaps://host2:636"}}) {
    auto a = read(dn);
    EXPECT_EQ(a["orv-replicaurl"], std::vector<std::string>{url}) << dn;
    EXPECT_EQ(a["orv-replicationonhold"], std::vector<std::string>{"TRUE"}) << dn;
    EXPECT_EQ(a["orv-replicaconsumerid"], std::vector<std::string>{"unknown"}) << dn;
  }
  EXPECT_EQ(read(kAgmt1)["orv-replicacredentialsdn"],
            std::vector<std::string>{"CN=HOST1:389,CN=REPLICACREDENTIALS,CN=LOCALHOST"});
  // O=B comes after the replica objects were converted: nothing for it.
  EXPECT_FALSE(hasValueIn(read("o=B"), "objectclass", "orv-replicationContext"));
  EXPECT_TRUE(below("o=B", "objectclass=orv-replicaGroup").empty());
  EXPECT_TRUE(below("cn=localhost", "objectclass=replicaObject").empty());
  EXPECT_EQ(statusOf(kAgmt1), 42u);
  EXPECT_EQ(statusOf(kAgmt2), 7u);
  EXPECT_EQ(stamps(), (Rows{{"CN=LOCALHOST", "yes"}, {"O=A", "yes"}, {"O=B", "yes"}}));
  // The global topology reaches the same consumers, on hold.
  const std::string global = "ORV-REPLICASERVERID=SERVER-A,ORV-REPLICAGROUP=DEFAULT,CN=ORVPOLICIES";
  EXPECT_EQ(below("cn=orvpolicies", "objectclass=orv-replicationAgreement"),
            (std::vector<std::string>{"CN=HOST1:389," + global, "CN=HOST2:636," + global}));
  EXPECT_EQ(read("CN=HOST2:636," + global)["orv-replicaurl"], std::vector<std::string>{"ldaps://host2:636"});
  // The configuration entry without the marker, keeping the four.
  EXPECT_EQ(configText(),
            "cn: Master Server\nobjectclass: top\nobjectclass: orv-slapdConfigEntry\nobjectclass: orv-slapdReplication\n"
            "orv-slapdmasterdn: cn=master\norv-slapdmasterpw: masterpw\norv-slapdmasterreferral: ldap://master:389\n");
  // The credentials are stored encrypted, never in clear.
  for (const char* cred : {"CN=HOST1:389,CN=REPLICACREDENTIALS,CN=LOCALHOST", "CN=HOST2:636,CN=REPLICACREDENTIALS,CN=LOCALHOST"}) {
    Rows r = host_.db().rows("SELECT replace(entrydata, chr(10), '~') FROM " + storeSchema() +
                             ".ldap_entry WHERE dn = '" + cred + "'");
    ASSERT_EQ(r.size(), 1u) << cred;
    EXPECT_NE(r[0][0].find("{AES256}"), std::string::npos) << r[0][0];
    EXPECT_EQ(r[0][0].find("secret-"), std::string::npos) << r[0][0];
  }

  EXPECT_NE(maskedRow().find("replicaCredentials: {AES256}"), std::string::npos) << maskedRow();
  EXPECT_EQ(maskedRow().find("secret-three"), std::string::npos);

  // A second start touches nothing, the read-only flag included.
  const Rows before = entryRows();
  host_.be()->be_readonly = 1;
  EXPECT_EQ(migrate(), 0);
  EXPECT_EQ(host_.be()->be_readonly, 1);
  EXPECT_EQ(entryRows(), before);
}

TEST_F(ReplicaMigration, AStartFailingPartWayResumesWithoutDuplicates) {
  earlierRelease("4.1 MASTER");
  // Something else already holds the second consumer's credential DN:
  // the add of its credentials is refused.
  ASSERT_EQ(add("cn=replicaCredentials,cn=localhost", {{"objectclass", {"top", "container"}}, {"cn", {"replicaCredentials"}}}),
            0);
  ASSERT_EQ(add("cn=host2:636,cn=replicaCredentials,cn=localhost", {{"objectclass", {"top", "container"}}, {"cn", {"host2:636"}}}),
            0);
  host_.be()->be_readonly = 1;
  EXPECT_EQ(migrate(), 68);
  EXPECT_EQ(host_.be()->be_readonly, 1);
  // The first consumer converted; the second kept its replica object.
  EXPECT_EQ(below("o=A", "objectclass=orv-replicationAgreement"), std::vector<std::string>{kAgmt1});
  EXPECT_EQ(below("cn=localhost", "objectclass=replicaObject"), std::vector<std::string>{"CN=R2,CN=LOCALHOST"});
  EXPECT_EQ(stamps(), (Rows{{"CN=LOCALHOST", "no"}, {"O=A", "no"}}));

  {
    TestResult r(slapi_delete_internal("cn=host2:636,cn=replicaCredentials,cn=localhost", nullptr, 0));
    ASSERT_EQ(r.rc(), 0);
  }
  EXPECT_EQ(migrate(), 0) << logs_.debug();
  EXPECT_EQ(below("o=A", "objectclass=orv-replicationAgreement"), (std::vector<std::string>{kAgmt1, kAgmt2}));
  EXPECT_EQ(below("o=A", "objectclass=orv-replicaGroup").size(), 1u);
  EXPECT_EQ(below("o=A", "objectclass=orv-replicaSubentry").size(), 1u);
  EXPECT_EQ(below("cn=localhost", "objectclass=orv-replicationCredentials").size(), 2u);
  EXPECT_EQ(hasValueIn(read("o=A"), "objectclass", "orv-replicationContext") ? 1 : 0, 1);
  EXPECT_TRUE(below("cn=localhost", "objectclass=replicaObject").empty());
  EXPECT_EQ(statusOf(kAgmt1), 42u);
  EXPECT_EQ(statusOf(kAgmt2), 7u);
  EXPECT_EQ(stamps(), (Rows{{"CN=LOCALHOST", "yes"}, {"O=A", "yes"}, {"O=B", "yes"}}));
}

TEST_F(ReplicaMigration, AReplicaGetsSubentriesAndNoAgreements) {
  earlierRelease("4.1 replica");
  EXPECT_EQ(migrate(), 0) << logs_.debug();
  for (const char* o : {"O=A", "O=B"}) {
    EXPECT_EQ(read(std::string("ORV-REPLICASERVERID=SERVER-A,ORV-REPLICAGROUP=DEFAULT,") + o)
                  ["orv-replicationserverismaster"],
              std::vector<std::string>{"FALSE"})
        << o;
    EXPECT_TRUE(below(o, "objectclass=orv-replicationAgreement").empty()) << o;
  }
  EXPECT_EQ(below("cn=localhost", "objectclass=replicaObject").size(), 2u);
}

TEST_F(ReplicaMigration, MarkerValuesWithoutReleaseOrRoleAreRefused) {
  const struct {
    const char* info;
    const char* message;
  } cases[] = {{"5.0 MASTER", "QMZRPL049E"}, {"4.1", "QMZRPL50E"}, {nullptr, "QMZRPL013E"}};
  earlierRelease(cases[0].info, false);
  for (const auto& c : cases) {
    if (c.info != cases[0].info) {
      TestMods m;
      if (c.info)
        m.add(LDAP_MOD_REPLACE, "orv-slapdMigrationInfo", {c.info});
      else
        m.add(LDAP_MOD_DELETE, "orv-slapdMigrationInfo", {});
      TestResult r(slapi_modify_internal("cn=Master Server, cn=configuration", m.get(), nullptr, 0));
      ASSERT_EQ(r.rc(), 0);
    }
    host_.be()->be_readonly = 1;
    EXPECT_EQ(migrate(), 53) << (c.info ? c.info : "no value");
    EXPECT_EQ(host_.be()->be_readonly, 1);
    EXPECT_NE(errors().find(c.message), std::string::npos) << c.message << "\n" << errors();
    EXPECT_TRUE(below("o=A", "objectclass=orv-replicaGroup").empty());
  }
  // The import tool refuses while a migration waits for the server.
  TestMods m;
  m.add(LDAP_MOD_REPLACE, "orv-slapdMigrationInfo", {"4.1 master"});
  TestResult r(slapi_modify_internal("cn=Master Server, cn=configuration", m.get(), nullptr, 0));
  ASSERT_EQ(r.rc(), 0);
  host_.be()->be_caller = BE_CALLER_LDIF_IMPORT;
  EXPECT_EQ(migrate(), 53);
  EXPECT_NE(errors().find("QMZRPL011E"), std::string::npos) << errors();
  host_.be()->be_caller = BE_CALLER_SERVER;
  EXPECT_EQ(migrate(), 0) << logs_.debug();
}

// Two contexts of this server, each with an agreement to the same
// consumer, one more with a schedule, one whose URL cannot be parsed.
TEST_F(ReplicaMigration, TheGlobalTopologyCopiesEachConsumerOnce) {
  configuration();
  ASSERT_EQ(add("cn=orvpolicies", {{"objectclass", {"top", "container"}}, {"cn", {"orvpolicies"}}}), 0);
  for (const char* o : {"A", "B"}) {
    const std::string suffix = std::string("o=") + o;
    ASSERT_EQ(add(suffix, {{"objectclass", {"top", "organization", "orv-replicationContext"}}, {"o", {o}}}), 0);
    group(suffix);
    subentry(suffix, "SERVER-A", "TRUE");
  }
  ASSERT_EQ(
      add("cn=Creds,o=A", {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"Creds"}}}), 0);
  const std::string subA = "cn=SERVER-A,orv-replicaGroup=default,o=A", subB = "cn=SERVER-A,orv-replicaGroup=default,o=B";
  agreement("cn=c1," + subA, {{"orv-replicaUrl", {"ldap://c1"}},
                              {"orv-replicaCredentialsDn", {"cn=Creds,o=A"}},
                              {"orv-replicaScheduleDn", {"cn=weekly,o=A"}},
                              {"description", {"first", "second"}},
                              {"orv-replicationOnHold", {"FALSE"}}});
  agreement("cn=c2," + subA, {{"orv-replicaUrl", {"ldap://c2:1389"}}, {"orv-replicaCredentialsDn", {"cn=Creds,o=A"}}});
  agreement("cn=c1," + subB, {{"orv-replicaUrl", {"ldap://c1:389"}}, {"orv-replicaCredentialsDn", {"cn=Creds,o=A"}}});
  // A context whose only agreement cannot be copied: the others still are.
  context("ou=Sub,o=A");
  group("ou=Sub,o=A");
  subentry("ou=Sub,o=A", "SERVER-A", "TRUE");
  agreement("cn=bad,cn=SERVER-A,orv-replicaGroup=default,ou=Sub,o=A",
            {{"orv-replicaUrl", {"ldap://c3:notaport"}}, {"orv-replicaCredentialsDn", {"cn=Creds,o=A"}}});
  bindHooks();
  EXPECT_EQ(globalTopology(), 0) << logs_.debug();
  const std::string global = "ORV-REPLICASERVERID=SERVER-A,ORV-REPLICAGROUP=DEFAULT,CN=ORVPOLICIES";
  EXPECT_TRUE(hasValueIn(read("cn=orvpolicies"), "objectclass", "orv-replicationcontext"));
  EXPECT_EQ(read(global)["orv-replicationserverismaster"], std::vector<std::string>{"TRUE"});
  EXPECT_EQ(below("cn=orvpolicies", "objectclass=orv-replicationAgreement"),
            (std::vector<std::string>{"CN=C1:389," + global, "CN=C2:1389," + global}));
  auto c1 = read("CN=C1:389," + global);
  EXPECT_EQ(c1["description"], std::vector<std::string>{"Added by V6.0 migration"});
  EXPECT_EQ(c1["orv-replicationonhold"], std::vector<std::string>{"TRUE"});
  EXPECT_EQ(c1.count("orv-replicascheduledn"), 0u);
  EXPECT_EQ(c1["orv-replicaurl"], std::vector<std::string>{"ldap://c1"});
  EXPECT_EQ(c1["orv-replicacredentialsdn"], std::vector<std::string>{"cn=Creds,o=A"});
  // A run again adds and changes nothing.
  const Rows before = entryRows();
  EXPECT_EQ(globalTopology(), 0);
  EXPECT_EQ(entryRows(), before);
}

}  // namespace
